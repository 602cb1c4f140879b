// Error values shared by every layer of the program.
//
// Fallible operations return `Result<T>`: the value, or an `Error` whose
// message is the text a user or a log would see. System failures are made
// with `Error::from_errno`, which keeps the failing call's name beside the
// system's own description.
#pragma once

#include "base/expected.h"
#include <string>
#include <string_view>
#include <utility>

namespace kemro {

class Error {
 public:
  // A plain error whose whole text is `message`.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A system error: `call` names the operation that failed ("bind",
  // "posix_spawn"), `code` is the errno value. The message is the system's
  // description followed by " (os error N)", e.g.
  // "No such file or directory (os error 2)".
  static Error from_errno(std::string_view call, int code);

  // The error's text (for a system error: description and code only).
  const std::string& message() const { return message_; }
  // The failing call's name, empty for a plain error.
  const std::string& call() const { return call_; }
  // The errno value of a system error, 0 for a plain error.
  int code() const { return code_; }

  // The message prefixed by `context` and ": ", for reports that must say
  // what was being done ("bind ephemeral: Address already in use (os error 98)").
  std::string with_context(std::string_view context) const;

 private:
  std::string message_;
  std::string call_;
  int code_ = 0;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that yields Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail_errno(std::string_view call, int code) {
  return std::unexpected<Error>(Error::from_errno(call, code));
}

}  // namespace kemro
