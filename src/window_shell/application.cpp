/*
 * Implements the public shell types as thin forwards onto the runtime. AppHandle keeps a pointer
 * to its Internals, which runtime_of downcasts to detail::Runtime. WebviewWindow holds a back
 * pointer to its AppHandle and a label, so each of its calls reaches the runtime by label. Builder
 * gathers page services and the setup hook, and build hands them with the context to
 * Runtime::create. The resulting runtime is wrapped in App, whose handle and run both reach that
 * one runtime.
 */
#include "window_shell/application.h"

#include <system_error>

#include "window_shell/runtime.h"

namespace kemro::shell {

namespace {
detail::Runtime& runtime_of(AppHandle::Internals& internals) {
  // The downcast is unchecked. It relies on each Internals reached through an AppHandle being a
  // Runtime.
  return static_cast<detail::Runtime&>(internals);
}
}  // namespace

// ---- WebviewWindow -------------------------------------------------------------

Result<void> WebviewWindow::navigate(const url::Url& url) const {
  return runtime_of(*app_->internals_).navigate(label_, url.href());
}

Result<std::string> WebviewWindow::current_url() const {
  return runtime_of(*app_->internals_).current_url(label_);
}

// ---- AppHandle -------------------------------------------------------------------

Result<std::filesystem::path> AppHandle::resource_dir() const {
  std::error_code error;
  // On Linux, /proc/self/exe is a symbolic link to the running program, so reading it gives the
  // program's path regardless of the working directory.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // The error_code overload keeps read_symlink from throwing; the code's value is passed on as an
  // errno-style number.
  if (error) return fail_errno("readlink", error.value());
  return program.parent_path();
}

std::optional<WebviewWindow> AppHandle::get_webview_window(std::string_view label) {
  // Only the label's existence is checked here. The handle stores just the label, and later calls
  // go back to the runtime by that label.
  if (!runtime_of(*internals_).has_window(label)) return std::nullopt;
  return WebviewWindow(this, std::string(label));
}

Result<WebviewWindow> AppHandle::build_webview_window(const WebviewWindowOptions& request) {
  WindowConfig config;
  config.label = request.label;
  config.url = request.url;
  config.title = request.title;
  config.width = request.width;
  config.height = request.height;
  // Only label, url, title and size are copied; every other WindowConfig field keeps its default.
  // The returned handle names request.label, the label the runtime was asked to create.
  if (auto created = runtime_of(*internals_).create_window(config); !created) {
    return fail(created.error());
  }
  return WebviewWindow(this, request.label);
}

std::vector<std::string> AppHandle::window_labels() const { return internals_->labels(); }

void AppHandle::request_exit(int code) { runtime_of(*internals_).request_exit(code); }

const Context& AppHandle::context() const { return internals_->context(); }

// ---- Builder -----------------------------------------------------------------------

struct Builder::Impl {
  std::vector<std::unique_ptr<PageService>> services;
  SetupHook setup_hook;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<PageService> service) {
  // Services are matched by name(). A repeat replaces the earlier service in place, so it takes
  // over the earlier one's position in the list.
  for (auto& existing : impl_->services) {
    if (existing->name() == service->name()) {
      existing = std::move(service);
      return *this;
    }
  }
  impl_->services.push_back(std::move(service));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  impl_->setup_hook = std::move(hook);
  return *this;
}

// ---- App ---------------------------------------------------------------------------

struct App::Impl {
  std::unique_ptr<detail::Runtime> runtime;
};

Result<App> Builder::build(Context context) && {
  // Rvalue-qualified: the services and hook are moved out of impl_, so the builder is spent after
  // this call.
  auto runtime = detail::Runtime::create(std::move(context), std::move(impl_->services),
                                         std::move(impl_->setup_hook));
  if (!runtime) return fail(runtime.error());
  auto impl = std::make_unique<App::Impl>();
  impl->runtime = std::move(*runtime);
  return App(std::move(impl));
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;
App::App(App&&) noexcept = default;

void App::run(RunCallback callback) && { impl_->runtime->run(std::move(callback)); }

AppHandle& App::handle() { return impl_->runtime->handle(); }

}  // namespace kemro::shell
