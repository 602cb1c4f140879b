// Message texts for the services' answers: "{}" in a pattern is replaced by
// the next part (texts as they are, numbers in decimal).
#pragma once

#include <array>
#include <concepts>
#include <string>
#include <string_view>

namespace kemro::shell::services {

inline std::string to_text(std::string_view text) { return std::string(text); }
inline std::string to_text(const char* text) { return std::string(text); }
template <std::integral T>
std::string to_text(T number) {
  return std::to_string(number);
}

template <typename... Parts>
std::string format(std::string_view pattern, const Parts&... parts) {
  std::array<std::string, sizeof...(Parts)> pieces{to_text(parts)...};
  std::string result;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
        next < pieces.size()) {
      result += pieces[next++];
      ++i;
    } else {
      result += pattern[i];
    }
  }
  return result;
}

}  // namespace kemro::shell::services
