// libFuzzer target: the input's first line is a constructor string, the
// rest a URL matched against it. The first byte picks the options.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "url_pattern/url_pattern.h"

using kemro::url_pattern::Init;
using kemro::url_pattern::Input;
using kemro::url_pattern::Options;
using kemro::url_pattern::UrlPattern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte, so it returns before data[0] is read.
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // With no newline, find gives npos and substr(0, npos) keeps all the text as the pattern,
  // leaving the URL empty; for selector then "a\nb" the pattern is "a" and the URL "b".
  const std::size_t line_end = text.find('\n');
  const std::string_view pattern_text = text.substr(0, line_end);
  const std::string_view url =
      line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);

  Options options;
  // Bit 0 of the selector sets ignore_case, bit 1 adds a base URL to the constructor string, and
  // bit 2 adds a base URL to the exec input.
  options.ignore_case = (selector & 1) != 0;
  (void)UrlPattern::parse_constructor_string(pattern_text);
  auto pattern = (selector & 2) != 0
                     ? UrlPattern::create(pattern_text, std::string_view("https://example.com/a/b"),
                                          options)
                     : UrlPattern::create(pattern_text, std::nullopt, options);
  // A failed string form is retried with the same text as all eight components and no base URL.
  if (!pattern) {
    // The same text as every component of an init.
    const std::string part(pattern_text);
    pattern = UrlPattern::create(Init{part, part, part, part, part, part, part, part, std::nullopt},
                                 options);
  }
  if (!pattern) return 0;
  (void)pattern->test(url);
  Input input;
  input.url = std::string(url);
  if ((selector & 4) != 0) input.base_url = "https://example.com/";
  (void)pattern->exec(input);
  Input as_init;
  const std::string part(url);
  // exec runs a second time with the URL text as every component of an init.
  as_init.init = Init{part, part, part, part, part, part, part, part, std::nullopt};
  (void)pattern->exec(as_init);
  (void)pattern->has_regexp_groups();
  return 0;
}
