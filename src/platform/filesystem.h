// The few file-system questions the program asks: its own path, path
// arithmetic and whether a path names a file or a folder.
//
// All functions are thread-safe and never throw. Call them qualified
// (platform::is_regular_file): std::filesystem has functions of the same
// names that argument-dependent lookup would also find.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace kemro::platform {

// The full path of the running program's executable file, or the system's
// error when it cannot be read.
Result<std::filesystem::path> current_executable();

// `path` without its last component: "/a/b" -> "/a", "/a" -> "/", "a" -> ""
// (the empty path). Nothing for a path without a last component: the empty
// path and a root.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// `piece` appended to `folder` with the platform's separator between them.
// Nothing is put before a piece joined to the empty path, and a piece that
// itself holds "/" is appended as written. `piece` must be relative.
std::filesystem::path join(const std::filesystem::path& folder, std::string_view piece);

// True only when `path` names an existing file that is not a folder (links
// followed); false on any error.
bool is_regular_file(const std::filesystem::path& path);

// True only when `path` names an existing folder (links followed); false on
// any error.
bool is_folder(const std::filesystem::path& path);

}  // namespace kemro::platform
