// The window shell's built-in page services.
#pragma once

#include <memory>
#include <vector>

#include "window_shell/page_service.h"

namespace kemro::shell {

// The built-in services in the order the build registers them: path, event,
// window, webview, app, resources, image, menu. No tray service.
std::vector<std::unique_ptr<PageService>> make_builtin_services();

}  // namespace kemro::shell
