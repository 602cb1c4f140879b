// A compiled component regular expression: ECMAScript syntax translated to
// PCRE2 (UTF mode, JIT-compiled where the machine allows it, the interpreter
// otherwise).
//
// Matching runs under match, depth and heap limits, so a pattern that would
// backtrack catastrophically ends with an error instead of hanging. A
// compiled Regexp is immutable; matching from several threads at once is safe.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kemro::url_pattern {

enum class CaseSensitivity { kSensitive, kInsensitive };

class Regexp {
 public:
  // Compiles an ECMAScript regular expression under the "v" flag (plus "i"
  // for kInsensitive). Fails with the syntax error.
  static Result<Regexp> compile(std::string_view ecmascript_source, CaseSensitivity sensitivity);

  // The capture groups 1..n of a match of the whole `subject` from its start
  // (a group that did not take part is nullopt), nullopt when it does not
  // match. Fails when a limit is reached or `subject` is not UTF-8.
  using Groups = std::vector<std::optional<std::string>>;
  Result<std::optional<Groups>> exec(std::string_view subject) const;
  // Whether `subject` matches; fails as exec() does.
  Result<bool> matches(std::string_view subject) const;

  std::size_t group_count() const { return group_count_; }

 private:
  struct Code;
  Regexp(std::shared_ptr<const Code> code, std::size_t group_count)
      : code_(std::move(code)), group_count_(group_count) {}
  Result<bool> run(std::string_view subject, void* match_data) const;

  std::shared_ptr<const Code> code_;
  std::size_t group_count_ = 0;
};

}  // namespace kemro::url_pattern
