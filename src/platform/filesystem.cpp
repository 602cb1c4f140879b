#include "platform/filesystem.h"

namespace kemro::platform {

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // Trailing separators do not make a component: "/a/b/" is "/a/b".
  std::size_t end = text.find_last_not_of('/');
  if (end == std::string::npos) return std::nullopt;  // "" or only separators
  std::size_t last_separator = text.find_last_of('/', end);
  if (last_separator == std::string::npos) return std::filesystem::path();
  std::size_t parent_end = text.find_last_not_of('/', last_separator);
  if (parent_end == std::string::npos) return std::filesystem::path(text.substr(0, 1));
  return std::filesystem::path(text.substr(0, parent_end + 1));
}

std::filesystem::path join(const std::filesystem::path& folder, std::string_view piece) {
  return folder / std::filesystem::path(piece);
}

}  // namespace kemro::platform
