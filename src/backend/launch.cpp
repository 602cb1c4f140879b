/*
 * Picks the backend's port, then builds and starts the backend's launch. free_port lets the system
 * choose a port by binding port 0 on loopback, reads that port and closes the listener.
 * launch_description turns that port into the command line, environment and null streams.
 * launch_backend runs the description and puts a fixed prefix before the launcher's error text.
 * Callers take a port first, then a description, then launch.
 */
#include "backend/launch.h"

#include <string>

#include "base/fatal.h"
#include "platform/net.h"

namespace kemro::backend {

std::uint16_t free_port() {
  Result<platform::TcpListener> listener = platform::TcpListener::bind("127.0.0.1:0", 128);
  // Without the listener no port can be chosen, so both failures end the program instead of
  // returning an error.
  if (!listener) fatal_stop(listener.error().with_context("bind ephemeral"));
  Result<platform::SocketAddress> address = listener->local_address();
  if (!address) fatal_stop(address.error().with_context("local_addr"));
  std::uint16_t port = address->port();
  listener->close();
  return port;
}

platform::LaunchDescription launch_description(const std::filesystem::path& backend_path,
                                               std::uint16_t port,
                                               const std::optional<std::filesystem::path>& browser_folder) {
  platform::LaunchDescription description;
  description.program = backend_path;
  description.arguments = {"serve", "--host", "127.0.0.1", "--port", std::to_string(port)};
  // Only these two variables are listed; launch_test expects every other inherited variable to
  // reach the backend, and any inherited spelling of these names in another case to be replaced.
  description.environment = {{"KEMRO_PACKAGED", "1"}, {"KEMRO_DESKTOP", "1"}};
  description.standard_input = platform::StandardStream::kNull;
  description.standard_output = platform::StandardStream::kNull;
  description.standard_error = platform::StandardStream::kNull;
  if (browser_folder) description.environment.push_back({"PLAYWRIGHT_BROWSERS_PATH", browser_folder->string()});
  return description;
}

Result<platform::ChildProcess> launch_backend(const platform::LaunchDescription& description) {
  Result<platform::ChildProcess> child = platform::ChildProcess::launch(description);
  if (!child) return fail("failed to start ormel backend sidecar: " + child.error().message());
  return child;
}

}  // namespace kemro::backend
