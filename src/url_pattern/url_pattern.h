// The URL Pattern facility of the WHATWG URL Pattern Standard: a pattern of
// eight components (protocol, username, password, hostname, port, pathname,
// search, hash), each compiled to a regular expression, and tested against
// URLs.
//
// Every entry point takes any input (malformed, huge, invalid UTF-8, NUL
// bytes) and answers with an error value; it never crashes or hangs. Text is
// taken as UTF-8; ill-formed sequences stand for U+FFFD, as a browser's
// string conversion treats them. Regular expressions follow ECMAScript
// syntax and meaning (flags "v"/"vi"); matching runs under limits, and a
// match that reaches them answers as an error (test(string_view): false). A
// compiled pattern is immutable and safe to share between threads.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kemro::url_pattern {

// The standard's URLPatternInit dictionary: absent members stay nullopt.
struct Init {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
      base_url;
};

struct Options {
  bool ignore_case = false;  // the standard's default: case-sensitive
};

// One component's match: the matched input and the named groups (a group
// that did not take part is nullopt).
struct ComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

// One input as exec() received it: a URL string or an init dictionary.
using PatternInput = std::variant<std::string, Init>;

// A successful exec(): the inputs (the URL string and the base URL string
// when one was given, or the init) and one result per component.
struct MatchResult {
  std::vector<PatternInput> inputs;
  ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// Input to test()/exec(): a URL string with an optional base URL string, or
// an init dictionary.
struct Input {
  std::optional<std::string> url;  // set for the string form
  std::optional<std::string> base_url;
  std::optional<Init> init;        // set for the dictionary form (neither: the empty init)
};

class UrlPattern {
 public:
  // Builds a pattern from a constructor string (with optional base URL).
  // Fails with the standard's TypeError cases as error values.
  static Result<UrlPattern> create(std::string_view pattern,
                                   std::optional<std::string_view> base_url = std::nullopt,
                                   Options options = {});
  // Builds a pattern from an init dictionary.
  static Result<UrlPattern> create(const Init& init, Options options = {});

  // Parses a constructor string into an init without compiling it (the
  // standard's "parse a constructor string"). Components the string does not
  // give stay absent.
  static Result<Init> parse_constructor_string(std::string_view pattern);

  // The standard's test(): true when `input` matches every component,
  // false when it does not or when the input does not parse as a URL (or
  // does not process as an init). Fails when a base URL is given beside an
  // init (the standard's TypeError) and when a match reaches the matching
  // limits. Any thread.
  Result<bool> test(const Input& input) const;
  // Shorthand for the common case: the page address as a string; a failure
  // of any kind answers false.
  bool test(std::string_view url) const;
  // The standard's exec(): the match with its groups, nullopt when there is
  // none. Fails as test() does.
  Result<std::optional<MatchResult>> exec(const Input& input) const;

  // The component pattern strings (the standard's getters).
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

  ~UrlPattern();
  UrlPattern(UrlPattern&&) noexcept;
  UrlPattern& operator=(UrlPattern&&) noexcept;

 private:
  struct Impl;
  explicit UrlPattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kemro::url_pattern
