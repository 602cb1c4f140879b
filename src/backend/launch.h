// The backend's port and its launch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "platform/process.h"

namespace kemro::backend {

// A free TCP port on 127.0.0.1: binds a listener to "127.0.0.1:0" (backlog
// 128), reads the port the system assigned and closes the listener at once,
// so nothing holds the port when this returns. A listener that cannot be
// bound or whose address cannot be read is a fatal stop ("bind ephemeral",
// "local_addr" with the system's error).
std::uint16_t free_port();

// What the backend is started with: `backend_path` with the arguments
// "serve" "--host" "127.0.0.1" "--port" `port`; KEMRO_PACKAGED=1,
// KEMRO_DESKTOP=1 and, only when `browser_folder` is given,
// PLAYWRIGHT_BROWSERS_PATH; every standard stream on the null device.
platform::LaunchDescription launch_description(const std::filesystem::path& backend_path,
                                               std::uint16_t port,
                                               const std::optional<std::filesystem::path>& browser_folder);

// Starts the backend. Fails with "failed to start ormel backend sidecar: "
// followed by the launcher's error text.
Result<platform::ChildProcess> launch_backend(const platform::LaunchDescription& description);

}  // namespace kemro::backend
