#include "base/error.h"

#include <cstring>

namespace kemro {

Error Error::from_errno(std::string_view call, int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* description = strerror_r(code, buffer, sizeof buffer);
  Error error(std::string(description) + " (os error " + std::to_string(code) + ")");
  error.call_ = std::string(call);
  error.code_ = code;
  return error;
}

std::string Error::with_context(std::string_view context) const {
  std::string text(context);
  text += ": ";
  text += message_;
  return text;
}

}  // namespace kemro
