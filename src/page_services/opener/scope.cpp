#include "page_services/opener/scope.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kemro::page_services::opener {
namespace {

// The index after the UTF-8 character that starts at `index`.
std::size_t next_character(std::string_view text, std::size_t index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::min(index + length, text.size());
}

std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// The greedy glob match shared by both pattern kinds, linear in the text for
// each star it backs up to, so O(pattern * text) steps at worst. A pattern is
// a sequence of units: stars, which take any run of text units, and the
// others, which `step` matches against the text at one position (giving the
// position after the match, or npos). `advance` gives the position after one
// text unit, for a star that takes one more.
template <typename IsStar, typename Step, typename Advance>
bool glob_matches(std::size_t pattern_size, std::size_t text_size, IsStar is_star, Step step,
                  Advance advance) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = kNone;  // the last star seen in the pattern
  std::size_t star_text = 0;  // where the text stood after it
  while (t < text_size) {
    std::size_t next = kNone;
    if (p < pattern_size && is_star(p)) {
      star = p++;
      star_text = t;
    } else if (p < pattern_size && (next = step(p, t)) != kNone) {
      ++p;
      t = next;
    } else if (star != kNone) {
      // Let the last star take one more unit and try again from there. A
      // match that needs an earlier star to take more also exists with the
      // later one taking more, so backing up further is never needed.
      p = star + 1;
      star_text = advance(star_text);
      t = star_text;
    } else {
      return false;
    }
  }
  while (p < pattern_size && is_star(p)) ++p;
  return p == pattern_size;
}

bool components_match(std::span<const std::string> pattern, std::span<const std::string> path) {
  return glob_matches(
      pattern.size(), path.size(), [&](std::size_t p) { return pattern[p] == "**"; },
      [&](std::size_t p, std::size_t t) {
        return wildcard_matches(pattern[p], path[t]) ? t + 1 : std::string_view::npos;
      },
      [](std::size_t t) { return t + 1; });
}

// The text member `key` of a scope value {"key": "…"}, if it has that form.
std::optional<std::string> member_text(const kemro::shell::acl::ScopeValue& value,
                                       std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::filesystem::path> real_folder(const char* path) {
  if (path == nullptr || *path == '\0') return std::nullopt;
  Result<std::filesystem::path> resolved = resolve_path(path);
  if (!resolved) return std::nullopt;
  return *resolved;
}

}  // namespace

bool wildcard_matches(std::string_view pattern, std::string_view text) {
  return glob_matches(
      pattern.size(), text.size(), [&](std::size_t p) { return pattern[p] == '*'; },
      [&](std::size_t p, std::size_t t) {
        if (pattern[p] == '?') return next_character(text, t);
        return pattern[p] == text[t] ? t + 1 : std::string_view::npos;
      },
      [&](std::size_t t) { return next_character(text, t); });
}

PathPattern PathPattern::parse(std::string_view text,
                               const std::optional<std::filesystem::path>& home) {
  PathPattern pattern;
  std::string expanded(text);
  constexpr std::string_view kHome = "$HOME";
  if (text.starts_with(kHome) && (text.size() == kHome.size() || text[kHome.size()] == '/')) {
    if (!home) {
      pattern.matches_nothing_ = true;
      return pattern;
    }
    expanded = home->string() + std::string(text.substr(kHome.size()));
  }
  if (!expanded.starts_with('/')) {
    pattern.matches_nothing_ = true;
    return pattern;
  }
  pattern.components_ = split_components(expanded);
  return pattern;
}

bool PathPattern::matches(const std::filesystem::path& path) const {
  if (matches_nothing_ || !path.is_absolute()) return false;
  std::vector<std::string> components = split_components(path.native());
  return components_match(components_, components);
}

OpenerScope OpenerScope::from(const kemro::shell::acl::Scope& scope,
                              const std::optional<std::filesystem::path>& home) {
  OpenerScope converted;
  auto add = [&home](const std::vector<kemro::shell::acl::ScopeValue>& values,
                     std::vector<std::string>& urls, std::vector<PathPattern>& paths) {
    for (const auto& value : values) {
      if (auto url = member_text(value, "url")) urls.push_back(std::move(*url));
      if (auto path = member_text(value, "path")) paths.push_back(PathPattern::parse(*path, home));
    }
  };
  add(scope.allow, converted.allowed_urls, converted.allowed_paths);
  add(scope.deny, converted.denied_urls, converted.denied_paths);
  return converted;
}

namespace {

template <typename Entry, typename Value, typename Match>
bool allowed(const Scopes& scopes, std::vector<Entry> OpenerScope::*allow,
             std::vector<Entry> OpenerScope::*deny, const Value& value, Match match) {
  bool any_allows = false;
  for (const auto& scope : scopes) {
    if (!scope) continue;
    for (const Entry& entry : (*scope).*deny) {
      if (match(entry, value)) return false;
    }
    for (const Entry& entry : (*scope).*allow) {
      if (match(entry, value)) any_allows = true;
    }
  }
  return any_allows;
}

}  // namespace

bool url_allowed(const Scopes& scopes, std::string_view address) {
  return allowed(scopes, &OpenerScope::allowed_urls, &OpenerScope::denied_urls, address,
                 [](const std::string& pattern, std::string_view text) {
                   return wildcard_matches(pattern, text);
                 });
}

bool path_allowed(const Scopes& scopes, const std::filesystem::path& resolved_path) {
  return allowed(scopes, &OpenerScope::allowed_paths, &OpenerScope::denied_paths, resolved_path,
                 [](const PathPattern& pattern, const std::filesystem::path& path) {
                   return pattern.matches(path);
                 });
}

std::optional<std::filesystem::path> home_folder() {
  const char* from_environment = std::getenv("HOME");
  if (from_environment != nullptr && *from_environment != '\0') {
    return real_folder(from_environment);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return real_folder(found->pw_dir);
}

Result<std::filesystem::path> resolve_path(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return fail_errno("realpath", EINVAL);
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(text.c_str(), nullptr), &std::free);
  if (!resolved) return fail_errno("realpath", errno);
  return std::filesystem::path(resolved.get());
}

}  // namespace kemro::page_services::opener
