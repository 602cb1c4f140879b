// libFuzzer target for URL Pattern. The input's first byte picks the options
// (bit 0: ignore case) and whether the pattern and the input each have a base
// URL (bits 1 and 2). The rest holds up to four lines: the pattern, its base
// URL, the input and the input's base URL. A pattern or input line that is a
// JSON object is an init dictionary (its string members by the standard's
// names: "protocol" ... "hash", "baseURL"), any other line a URL string.
// Checked, beside ASan, UBSan and libFuzzer's time limit (matching must stay
// bounded: a match that reaches the limits answers as an error):
//  - a pattern built from a string equals the one built from the init its
//    constructor string parses to;
//  - a pattern's own component strings build the same pattern again (but
//    for the cases the standard gives otherwise: see expected_rebuild, and
//    patterns with tabs or line breaks);
//  - test and exec agree, on the input as given and in its other form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "url/url.h"
#include "url_pattern/url_pattern.h"

namespace {

using kemro::url_pattern::Init;
using kemro::url_pattern::Input;
using kemro::url_pattern::Options;
using kemro::url_pattern::UrlPattern;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// The next line of `text`, consumed; nothing when `text` is used up.
std::optional<std::string_view> take_line(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

// `line` as an init when it is a JSON object.
std::optional<Init> as_init(std::string_view line) {
  if (!line.starts_with('{')) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  Init init;
  auto member = [&parsed](const char* name, std::optional<std::string>& into) {
    auto found = parsed.find(name);
    if (found != parsed.end() && found->is_string()) into = found->get<std::string>();
  };
  member("protocol", init.protocol);
  member("username", init.username);
  member("password", init.password);
  member("hostname", init.hostname);
  member("port", init.port);
  member("pathname", init.pathname);
  member("search", init.search);
  member("hash", init.hash);
  member("baseURL", init.base_url);
  return init;
}

std::string components(const UrlPattern& pattern) {
  std::string text;
  for (const std::string* part :
       {&pattern.protocol(), &pattern.username(), &pattern.password(), &pattern.hostname(),
        &pattern.port(), &pattern.pathname(), &pattern.search(), &pattern.hash()}) {
    text += *part;
    text += '\x1f';
  }
  return text;
}

// A pattern's components as an init. An init's protocol loses one trailing
// ":", its search one leading "?" and its hash one leading "#", so these
// three get one added to stay as they are.
Init own_components(const UrlPattern& pattern) {
  return Init{pattern.protocol() + ":", pattern.username(), pattern.password(),
              pattern.hostname(),       pattern.port(),     pattern.pathname(),
              "?" + pattern.search(),   "#" + pattern.hash(), std::nullopt};
}

// The components a pattern's own components build. They are the same but in
// one case: a port that canonicalises to the default port of a special
// protocol (the port is canonicalised without the protocol, so "80 " stays
// "80" beside "http"), which an init then gives as the empty port.
std::string expected_rebuild(const UrlPattern& pattern, Options options) {
  const std::optional<std::uint16_t> default_port = kemro::url::default_port(pattern.protocol());
  if (!default_port || pattern.port() != std::to_string(*default_port)) return components(pattern);
  Init init = own_components(pattern);
  init.port = "";
  auto without_port = UrlPattern::create(init, options);
  return without_port ? components(*without_port) : components(pattern);
}

void check_same(const UrlPattern& expected, const UrlPattern& actual, const char* what) {
  if (components(expected) != components(actual)) {
    fail(what, components(expected) + " != " + components(actual));
  }
  if (expected.has_regexp_groups() != actual.has_regexp_groups()) fail(what, "regexp groups");
}

void check_test_agrees_with_exec(const UrlPattern& pattern, const Input& input) {
  auto tested = pattern.test(input);
  auto executed = pattern.exec(input);
  if (tested.has_value() != executed.has_value()) {
    fail("test and exec disagree on failing", components(pattern));
  }
  if (tested && *tested != executed->has_value()) {
    fail("test and exec disagree on matching", components(pattern));
  }
  if (input.url && !input.base_url && pattern.test(*input.url) != (tested && *tested)) {
    fail("test of a string disagrees with test of the input", components(pattern));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view pattern_line = take_line(text).value_or("");
  const std::optional<std::string_view> pattern_base = take_line(text);
  const std::string_view input_line = take_line(text).value_or("");
  const std::optional<std::string_view> input_base = take_line(text);

  Options options;
  options.ignore_case = (selector & 1) != 0;
  const bool with_pattern_base = (selector & 2) != 0 && pattern_base;
  const bool with_input_base = (selector & 4) != 0 && input_base;

  std::optional<UrlPattern> pattern;
  if (std::optional<Init> init = as_init(pattern_line)) {
    auto built = UrlPattern::create(*init, options);
    if (!built) return 0;
    pattern = std::move(*built);
  } else {
    const std::optional<std::string_view> base =
        with_pattern_base ? pattern_base : std::optional<std::string_view>();
    auto built = UrlPattern::create(pattern_line, base, options);
    if (!built) return 0;
    auto parsed = UrlPattern::parse_constructor_string(pattern_line);
    if (!parsed) fail("a pattern string builds but does not parse", std::string(pattern_line));
    if (base) parsed->base_url = std::string(*base);
    auto from_init = UrlPattern::create(*parsed, options);
    if (!from_init) fail("a pattern string's init does not build", std::string(pattern_line));
    check_same(*built, *from_init, "a pattern string and its init build different patterns");
    pattern = std::move(*built);
  }

  // A tab or line break in a pattern's fixed text is dropped by the URL
  // canonicalisation, which leaves an empty fixed part the component string
  // does not show ("*\t*?" gives "**?", which does not build): the standard
  // makes no promise about those.
  // Nor about the hostname "\[": its component string "[" is one character,
  // too short to be taken as an IPv6 address, and so not a valid hostname.
  if (pattern_line.find_first_of("\t\r") == std::string_view::npos &&
      (!pattern_line.starts_with('{') || pattern_line.find('\\') == std::string_view::npos) &&
      pattern->hostname() != "[") {
    auto rebuilt = UrlPattern::create(own_components(*pattern), options);
    if (!rebuilt) fail("a pattern's own components do not build", components(*pattern));
    if (components(*rebuilt) != expected_rebuild(*pattern, options)) {
      fail("a pattern's own components build another pattern",
           components(*pattern) + " -> " + components(*rebuilt));
    }
  }

  Input input;
  if (std::optional<Init> init = as_init(input_line)) {
    input.init = std::move(*init);
  } else {
    input.url = std::string(input_line);
    if (with_input_base) input.base_url = std::string(*input_base);
  }
  check_test_agrees_with_exec(*pattern, input);

  // The input in its other form: a URL string as an init of the same text in
  // every component, an init as its pathname alone.
  Input other;
  if (input.url) {
    const std::string part(*input.url);
    other.init = Init{part, part, part, part, part, part, part, part, std::nullopt};
  } else {
    other.url = input.init->pathname.value_or("");
  }
  check_test_agrees_with_exec(*pattern, other);
  return 0;
}
