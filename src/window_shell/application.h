// The window shell: application builder, event loop, windows with their web
// views, the application state registry and the run events.
//
// Everything here runs on the main thread (the thread that builds and runs
// the application), except where a declaration says otherwise. GTK and
// WebKitGTK stay behind this interface: the program's own code sees only
// these types.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/error.h"
#include "url/url.h"
#include "window_shell/context.h"
#include "window_shell/page_service.h"

namespace kemro::shell {

enum class RunEventKind {
  kReady,              // the loop has started; configured windows exist
  kResumed,
  kMainEventsCleared,  // all pending events processed
  kExitRequested,      // the last window closed, or exit was asked for
  kExit,               // the loop is ending; the last event
  kWindowEvent,
  kWebviewEvent,
  kMenuEvent,
};

struct RunEvent {
  RunEventKind kind = RunEventKind::kReady;
  std::string label;                 // window/web-view label for those events
  std::optional<int> exit_code;      // for kExitRequested / kExit
};

// What a new web-view window is built from. Everything not named takes the
// window shell's default for a new window.
struct WebviewWindowOptions {
  std::string label;
  WindowUrl url;
  std::string title;
  double width = 800.0;   // inner size, logical pixels
  double height = 600.0;
};

class AppHandle;
namespace detail {
class Runtime;
}

// A window with its one web view, which carries the same label. A light
// handle: it names the window by label, and every call fails cleanly once the
// window is gone.
class WebviewWindow {
 public:
  const std::string& label() const { return label_; }
  // Starts loading `url` in the web view. Fails when the window is gone.
  Result<void> navigate(const url::Url& url) const;
  // The address the web view shows now.
  Result<std::string> current_url() const;

 private:
  friend class AppHandle;
  WebviewWindow(AppHandle* app, std::string label) : app_(app), label_(std::move(label)) {}
  AppHandle* app_;
  std::string label_;
};

// The handle to the running application, given to the start-up hook, to the
// run-event callback and to the page services.
class AppHandle {
 public:
  // State registry, keyed by type. `manage` keeps the value already
  // registered for T (the new one is destroyed) and then returns false.
  // Thread-safe; the registry's lock is held only inside these calls.
  template <typename T>
  bool manage(T value) {
    std::lock_guard lock(state_mutex_);
    auto [_, inserted] = state_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (!inserted) return false;
    state_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
    return true;
  }
  // The registered T, or nullptr. The value lives as long as the application.
  template <typename T>
  T* try_state() {
    std::lock_guard lock(state_mutex_);
    auto found = state_.find(std::type_index(typeid(T)));
    return found == state_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

  // The application's resource directory: on this platform the folder of the
  // running program. Fails when the program's path cannot be read.
  Result<std::filesystem::path> resource_dir() const;

  // The window labelled `label` together with its web view of the same label.
  std::optional<WebviewWindow> get_webview_window(std::string_view label);
  // Builds and shows a new web-view window. Fails when the label is taken or
  // the window cannot be made.
  Result<WebviewWindow> build_webview_window(const WebviewWindowOptions& options);
  std::vector<std::string> window_labels() const;

  // Asks the application to exit with `code`; the exit event follows.
  void request_exit(int code = 0);

  // The application context (configuration, package information, assets).
  const Context& context() const;

  // The window shell's internals, for the built-in services and the page
  // services of this layer.
  struct Internals;
  Internals& internals() { return *internals_; }

 private:
  friend class Builder;
  friend class App;
  friend class WebviewWindow;
  friend class detail::Runtime;
  AppHandle() = default;
  std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  Internals* internals_ = nullptr;
};

using SetupHook = std::function<Result<void>(AppHandle&)>;
using RunCallback = std::function<void(AppHandle&, const RunEvent&)>;

class App;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  // Adds a page service after those already registered; a later service of
  // the same name replaces the earlier one.
  Builder& plugin(std::unique_ptr<PageService> service);
  // Replaces the start-up hook (the default does nothing and succeeds).
  Builder& setup(SetupHook hook);

  // Builds the application: takes over the context, creates the event loop
  // on this thread, registers and sets up the built-in services and then the
  // registered page services. Fails with a description of what failed.
  Result<App> build(Context context) &&;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class App {
 public:
  ~App();
  App(App&&) noexcept;

  // Runs the event loop and never returns: the process ends inside it after
  // the exit event, or through a fatal stop.
  [[noreturn]] void run(RunCallback callback) &&;

  AppHandle& handle();

 private:
  friend class Builder;
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kemro::shell
