#include "backend/supervisor.h"

#include <string>

#include "backend/backend_process.h"
#include "backend/launch.h"
#include "backend/probe.h"
#include "backend/search.h"
#include "base/fatal.h"
#include "platform/filesystem.h"
#include "url/url.h"

namespace kemro::backend {

namespace {

// The supervisor's own copies of the main window's label, title and size,
// for a replacement window.
constexpr const char* kMainLabel = "main";
constexpr const char* kMainTitle = "Kemro";
constexpr double kMainWidth = 1280.0;
constexpr double kMainHeight = 800.0;

url::Url parse_backend_address(const std::string& address) {
  Result<url::Url> parsed = url::parse(address);
  if (!parsed) fatal_stop(parsed.error().with_context("url"));
  return *parsed;
}

// Points the main window at the backend, or builds a replacement window on
// it when "main" is gone.
Result<void> show_backend(shell::AppHandle& app, std::uint16_t port) {
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  if (std::optional<shell::WebviewWindow> window = app.get_webview_window(kMainLabel)) {
    url::Url url = parse_backend_address(address);
    // A failed navigation leaves the start page; the start-up still succeeds.
    (void)window->navigate(url);
    return {};
  }
  url::Url url = parse_backend_address(address);
  shell::WebviewWindowOptions options;
  options.label = kMainLabel;
  options.url = shell::WindowUrl{shell::WindowUrl::Kind::kExternal, url.href()};
  options.title = kMainTitle;
  options.width = kMainWidth;
  options.height = kMainHeight;
  Result<shell::WebviewWindow> built = app.build_webview_window(options);
  if (!built) return fail(built.error());
  return {};
}

}  // namespace

Result<void> setup_backend(shell::AppHandle& app) {
  const std::uint16_t port = free_port();

  const std::filesystem::path backend_path = find_backend(app.resource_dir(), platform::current_executable());
  const std::optional<std::filesystem::path> browser_folder = find_browser_folder(
      [] { return platform::current_executable(); }, backend_path, [&app] { return app.resource_dir(); });

  // The hook runs on the main thread, the event loop's, which ends only with
  // the process (the window shell never returns from its loop). The backend
  // is killed when the thread that launched it ends, so it dies with the
  // program however the program ends.
  Result<platform::ChildProcess> child = launch_backend(launch_description(backend_path, port, browser_folder));
  if (!child) return fail(child.error());
  // Registered before the probe, so the exit event finds it.
  app.manage(BackendProcess(std::move(*child)));

  Result<void> started = probe(port);
  if (started) started = show_backend(app, port);
  // After a failed start the window shell ends the program without the exit
  // event: the backend is stopped here, before the error goes back.
  if (!started) stop_backend(app.try_state<BackendProcess>());
  return started;
}

void on_run_event(shell::AppHandle& app, const shell::RunEvent& event) {
  handle_run_event(event, [&app] { return app.try_state<BackendProcess>(); });
}

}  // namespace kemro::backend
