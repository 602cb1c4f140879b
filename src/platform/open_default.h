// Handing addresses and files to the desktop's default handlers.
//
// These are the system's own operations: the handler that runs is the one the
// user's desktop chose for the address's scheme or the file's type, never one
// the caller names. Callable from any thread; each call blocks until the
// handler has been started (not until it ends).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kemro::platform {

// Starts the default handler for `uri` ("https://…", "mailto:…",
// "file:///…"), passing it the address as given. Fails when the address has
// no scheme, no handler is registered for it, or the handler cannot be
// started; the error says which.
Result<void> open_with_default_handler(std::string_view uri);

// The "file://" address of the absolute path `path`, with the characters an
// address cannot carry escaped. Fails for a relative path.
Result<std::string> file_uri(const std::filesystem::path& path);

// Shows `items` (absolute paths) selected in the desktop's file manager,
// through the file-manager service of the session bus; when that service
// cannot be reached, opens the folder holding the first item with its default
// handler instead. Fails when `items` is empty, a path is relative, or neither
// way works.
Result<void> reveal_in_file_manager(const std::vector<std::filesystem::path>& items);

}  // namespace kemro::platform
