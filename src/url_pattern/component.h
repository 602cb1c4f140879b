// One compiled component of a URL pattern (the standard's "component"):
// the normalised pattern string, its regular expression and group names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "url_pattern/pattern_parser.h"
#include "url_pattern/regexp.h"

namespace kemro::url_pattern {

// What a component's regular expression amounts to, where that is simple
// enough to decide without running it.
enum class Shape {
  kRegexp,    // run the regular expression
  kAnything,  // a lone "*": any text without a line terminator
  kExact,     // fixed text alone (case-sensitive): that text and nothing else
};

// What is known of a subject text before matching.
enum class SubjectText {
  kAny,             // any bytes
  kPrintableAscii,  // bytes 0x21-0x7E only (a plain URL's components)
};

// A component's regular expression, compiled when first needed: a component
// whose shape answers every match of a plain address never compiles one
// (nor holds its JIT code). Any thread: the first caller compiles, others
// wait for it; the compiled form is then only read.
class LazyRegexp {
 public:
  // Compiles `source` on first use.
  LazyRegexp(std::string source, CaseSensitivity sensitivity);
  // Holds an expression compiled already.
  explicit LazyRegexp(Regexp compiled);

  // The compiled expression, or the error compiling it gave.
  const Result<Regexp>& get() const;
  // As Regexp::matches() and exec(); fail as well when it does not compile.
  Result<bool> matches(std::string_view subject) const;
  Result<std::optional<Regexp::Groups>> exec(std::string_view subject) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Component {
  std::string pattern_string;
  LazyRegexp regexp;
  std::vector<std::string> group_names;
  bool has_regexp_groups = false;
  Shape shape = Shape::kRegexp;
  std::string exact_text;  // the text a kExact component matches

  // Whether `subject` matches, as regexp.matches() answers (errors
  // included), without running the regular expression where the shape
  // decides. Any thread.
  Result<bool> matches(std::string_view subject, SubjectText known = SubjectText::kAny) const {
    if (shape == Shape::kExact && subject == exact_text) return true;
    if (known == SubjectText::kPrintableAscii && shape != Shape::kRegexp) {
      // Printable ASCII holds no line terminator and is UTF-8.
      return shape == Shape::kAnything;
    }
    return matches_slowly(subject);
  }

 private:
  Result<bool> matches_slowly(std::string_view subject) const;
};

// The standard's "compile a component"; fails on a pattern-string error, an
// encoding-callback error or a regular expression that does not compile.
Result<Component> compile_component(std::string_view input, EncodingCallback encoding_callback,
                                    const CompileOptions& options);

// Whether the protocol component matches any special scheme.
bool protocol_component_matches_special_scheme(const Component& protocol);

}  // namespace kemro::url_pattern
