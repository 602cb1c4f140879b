// Feeds arbitrary page input to the checks that judge it before anything is
// opened: the process-launch service's link pattern, the opener's url scope
// and its path patterns. Beside ASan, UBSan and libFuzzer's time limit (the
// matchers must stay polynomial), each answer is compared with a reference:
// plain recursive matchers with a table of results, too slow for the service
// but obviously right.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_services/opener/scope.h"
#include "page_services/shell/link_pattern.h"

using namespace kemro::page_services;

namespace {

[[noreturn]] void fail(const char* what, std::string_view pattern, std::string_view text) {
  std::fprintf(stderr, "%s\n  pattern %.*s\n  text %.*s\n", what, static_cast<int>(pattern.size()),
               pattern.data(), static_cast<int>(text.size()), text.data());
  std::abort();
}

// The length of the UTF-8 sequence a byte starts: 0 for a byte that cannot
// start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return lead < 0xF8 ? 4 : 0;
}

// The character boundaries of `text` (its size included), or nothing when it
// is not well-formed UTF-8 in structure.
std::optional<std::vector<std::size_t>> boundaries(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    if (length == 0 || i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    i += length;
  }
  starts.push_back(text.size());
  return starts;
}

// Reference for a wildcard on well-formed UTF-8: "*" any run of characters,
// "?" one character, any other character itself. The two texts as
// characters; matched[p][t] says whether pattern[p..] matches text[t..].
bool reference_wildcard(std::string_view pattern, std::string_view text) {
  auto pattern_starts = boundaries(pattern);
  auto text_starts = boundaries(text);
  auto character = [](std::string_view s, const std::vector<std::size_t>& starts, std::size_t i) {
    return s.substr(starts[i], starts[i + 1] - starts[i]);
  };
  const std::size_t pattern_size = pattern_starts->size() - 1;
  const std::size_t text_size = text_starts->size() - 1;
  std::vector<std::vector<char>> matched(pattern_size + 1, std::vector<char>(text_size + 1, 0));
  matched[pattern_size][text_size] = 1;
  for (std::size_t p = pattern_size; p-- > 0;) {
    const std::string_view unit = character(pattern, *pattern_starts, p);
    for (std::size_t t = text_size + 1; t-- > 0;) {
      if (unit == "*") {
        matched[p][t] = matched[p + 1][t] || (t < text_size && matched[p][t + 1]);
      } else if (t < text_size && (unit == "?" || unit == character(text, *text_starts, t))) {
        matched[p][t] = matched[p + 1][t + 1];
      }
    }
  }
  return matched[0][0] != 0;
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Reference for an absolute path pattern without "$HOME" against an absolute
// path: "**" as a whole component any number of components, every other
// component a wildcard for one component.
bool reference_path(std::string_view pattern, std::string_view path) {
  const std::vector<std::string> wanted = components(pattern);
  const std::vector<std::string> given = components(path);
  std::vector<std::vector<char>> matched(wanted.size() + 1,
                                         std::vector<char>(given.size() + 1, 0));
  matched[wanted.size()][given.size()] = 1;
  for (std::size_t p = wanted.size(); p-- > 0;) {
    for (std::size_t t = given.size() + 1; t-- > 0;) {
      if (wanted[p] == "**") {
        matched[p][t] = matched[p + 1][t] || (t < given.size() && matched[p][t + 1]);
      } else if (t < given.size()) {
        matched[p][t] = matched[p + 1][t + 1] && reference_wildcard(wanted[p], given[t]);
      }
    }
  }
  return matched[0][0] != 0;
}

// Reference for the link pattern on printable ASCII: a link scheme, a word
// character, then at least one more character.
bool reference_link(std::string_view address) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (!address.starts_with(scheme) || address.size() < scheme.size() + 2) continue;
    const char next = address[scheme.size()];
    if (std::isalnum(static_cast<unsigned char>(next)) || next == '_') return true;
  }
  return false;
}

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::LinkPattern link_pattern =
      shell::LinkPattern::create(shell::kLinkPattern).value();
  static const opener::Scopes link_scope = [] {
    kemro::shell::acl::Scope scope;
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
      scope.allow.push_back({{"url", pattern}});
    }
    return opener::Scopes{std::make_shared<const opener::OpenerScope>(
        opener::OpenerScope::from(scope, std::filesystem::path("/home/user")))};
  }();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool linked = link_pattern.matches(input);
  if (printable_ascii(input) && linked != reference_link(input)) {
    fail("the link pattern disagrees with the reference", shell::kLinkPattern, input);
  }
  const bool allowed = opener::url_allowed(link_scope, input);
  if (boundaries(input)) {
    bool expected = false;
    for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
      expected = expected || reference_wildcard(pattern, input);
    }
    if (allowed != expected) fail("the url scope disagrees with the reference", "", input);
  }

  // The first line is a pattern (kept short, as patterns are compiled in),
  // the rest the text it is matched against.
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos || line_end > 128) return 0;
  const std::string_view pattern = input.substr(0, line_end);
  const std::string_view text = input.substr(line_end + 1);
  const bool matched = opener::wildcard_matches(pattern, text);
  if (boundaries(pattern) && boundaries(text) && matched != reference_wildcard(pattern, text)) {
    fail("the wildcard disagrees with the reference", pattern, text);
  }

  // The same two as a path pattern and a path. The path is kept in the form
  // a resolved path has: absolute, without empty, "." or ".." components.
  std::string path = "/";
  for (const std::string& part : components(text)) {
    if (part == "." || part == ".." || part.find('\0') != std::string::npos) return 0;
    if (path.size() > 1) path += '/';
    path += part;
  }
  const std::string absolute_pattern = "/" + std::string(pattern);
  const bool path_matched =
      opener::PathPattern::parse(absolute_pattern, std::nullopt).matches(path);
  bool well_formed = boundaries(pattern).has_value();
  for (const std::string& part : components(path)) well_formed = well_formed && boundaries(part);
  if (well_formed && path_matched != reference_path(absolute_pattern, path)) {
    fail("the path pattern disagrees with the reference", absolute_pattern, path);
  }
  return 0;
}
