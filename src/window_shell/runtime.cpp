#include "window_shell/runtime.h"

#include <glib-unix.h>
#include <gmodule.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fatal.h"
#include "base/leak_check.h"
#include "platform/memory.h"
#include "window_shell/asset_protocol.h"
#include "window_shell/bootstrap_script.h"
#include "window_shell/bridge.h"
#include "window_shell/display_loss.h"
#include "window_shell/first_frame.h"
#include "window_shell/gobject_ptr.h"
#include "window_shell/services/builtin.h"

// Where a page call comes from, as WebKitGTK 2.50 reports it to the bridge
// scheme's handler (seen in the end-to-end tests of tests/e2e/shell):
//  - webkit_uri_scheme_request_get_web_view() is the web view whose page made
//    the request; the window's label follows from it. For a call from a frame
//    it is the frame's web view, and its URI is the top page's.
//  - The Origin header is the origin of the document that called fetch():
//    "kemro://localhost" for pages of the asset scheme, "http://127.0.0.1:PORT"
//    for a page of a local server, the frame's own origin for a frame of
//    another origin ("http://localhost:PORT" inside a local page), "null" for
//    a data: frame. Page script cannot set it (a forbidden header of fetch).
//  - The Referer header is the calling document's full address (without
//    fragment): the bootstrap script's fetch asks for it with the
//    "unsafe-url" referrer policy, which the page cannot change. A page can
//    change its address only within its own origin (history.pushState). A
//    blob: document sends its blob: address with its creator's Origin, a
//    data: document its data: address with the Origin "null".
//  - A call made just before the page navigates away still carries the
//    Origin and Referer of the document that made it, while the web view's
//    URI already names the next page, so the view's URI is never used.
// WebKitGTK's script-message path names neither the frame nor its origin, so
// the bridge does not use it.
//
// Which path carries a view's calls (Runtime::BridgePath): one for the whole
// program, and the other refuses every call, so that a page has one bridge
// and the page-call key is only where that bridge needs it.
//  - Where the page bridge's web-process extension lies beside the program
//    and starts, calls come as user messages of the web view: the extension
//    runs the bootstrap script in each new document of the main frame and
//    sends each call with the address of the document whose script made it
//    (page_bridge/page_bridge_extension.cpp); the engine names the web view.
//    The key stays in the web process's copy of that script; no user script
//    holds it and the bridge scheme refuses every call. This path is
//    preferred because the calling document's address comes from the engine's
//    document in the main frame, not from request headers.
//  - Without the extension, or where it does not start, calls come through
//    the bridge scheme, from the bootstrap added as a user script.
// The extension tells each web view that it runs (kReadyMessage) when the
// view's page is made, before any load event of that page; the first load
// of a view that comes without it means the extension did not start.

namespace kemro::shell::detail {

namespace {

constexpr gint64 kFirstFrameStallMicroseconds = 15 * G_USEC_PER_SEC;
constexpr gsize kBodyChunkBytes = 64 * 1024;
// Bodies up to this size are checked on the main thread (a few microseconds);
// larger ones on a worker thread.
constexpr std::size_t kInlineCheckBytes = 64 * 1024;
constexpr std::string_view kUnavailable = "page-call bridge unavailable";

int logical_pixels(double value) {
  if (!std::isfinite(value) || value < 1.0) return 1;
  if (value > 100000.0) return 100000;
  return static_cast<int>(std::lround(value));
}

std::string window_address(const WindowUrl& url) {
  if (url.kind == WindowUrl::Kind::kExternal) return url.value;
  return application_page_url(url.value);
}

// Answers a scheme request with `status`, `content_type` and `body`; with
// `allow_origin` set, the CORS header that lets that origin read the answer.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    std::string body, std::string_view allow_origin) {
  auto* owned = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned));
  gsize size = g_bytes_get_size(bytes.get());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(allow_origin).c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes `headers`
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

struct RequestUnref {
  void operator()(WebKitURISchemeRequest* request) const { g_object_unref(request); }
};

// SIGTERM, SIGINT and SIGHUP (a session's logout, a service manager, a
// closed terminal, a task manager) end the application through its normal
// exit, so that the exit event reaches the services and the run-event
// callback and the process ends with status 0. GLib's handler only notes
// the signal; its source runs on the main loop, so a signal that comes while
// the start-up hook holds the loop is acted on once the loop runs again. A
// signal the program was started with ignored (nohup, a shell's background
// job) stays ignored.
void add_exit_signal_sources(Runtime& runtime) {
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    g_unix_signal_add(
        number,
        +[](gpointer data) -> gboolean {
          static_cast<Runtime*>(data)->request_exit(std::nullopt);
          return G_SOURCE_CONTINUE;
        },
        &runtime);
  }
}

}  // namespace

struct Runtime::Window {
  Runtime* runtime = nullptr;
  std::string label;
  GtkWidget* window = nullptr;   // owned by GTK's toplevel list until destroyed
  WebKitWebView* webview = nullptr;  // child of `window`
  GObjectPtr<WebKitUserContentManager> content;
  // The scripts add_page_scripts added to `content`.
  std::vector<std::unique_ptr<WebKitUserScript, void (*)(WebKitUserScript*)>> scripts;
  // Set while the shell waits for the first page to reach the screen.
  std::unique_ptr<FirstFrameWatch> first_frame;
};

// A bridge request while its body is read.
struct Runtime::PendingCall {
  Runtime* runtime = nullptr;
  std::shared_ptr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> body_stream;
  std::string body;
  std::optional<std::string> origin;
  std::optional<std::string> referer;
  std::string label;
};

Runtime::Runtime(Context context, SetupHook setup_hook)
    : context_(std::move(context)),
      authority_(std::make_shared<GuardedAuthority>()),
      setup_hook_(std::move(setup_hook)),
      handle_(new AppHandle()) {
  authority_->authority = std::move(context_.authority);
  context_.authority = acl::Authority{};
  handle_->internals_ = this;
}

Runtime::~Runtime() {
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

Result<std::unique_ptr<Runtime>> Runtime::create(Context context,
                                                 std::vector<std::unique_ptr<PageService>> services,
                                                 SetupHook setup_hook) {
  // gtk_init_check would read the program's arguments; the program has none.
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("failed to initialise GTK: no display available");
  }
  std::unique_ptr<Runtime> runtime(new Runtime(std::move(context), std::move(setup_hook)));
  runtime->loop_ = g_main_loop_new(nullptr, FALSE);
  runtime->check_pool_ =
      g_thread_pool_new(&Runtime::check_call_body, runtime.get(), 2, FALSE, nullptr);
  runtime->page_call_key_ = bridge::generate_key();
  if (auto registered = runtime->register_schemes(); !registered) return fail(registered.error());

  const auto setup_one = [&runtime](PageService& service) -> Result<void> {
    const auto& plugins = runtime->context_.config.plugins;
    auto settings = plugins.find(std::string(service.name()));
    static const nlohmann::json kNoSettings;
    auto result = service.setup(runtime->handle(),
                                settings == plugins.end() ? kNoSettings : settings->second);
    if (!result) {
      return fail("failed to set up page service " + std::string(service.name()) + ": " +
                  result.error().message());
    }
    return {};
  };
  for (auto& service : make_builtin_services()) {
    runtime->add_service(std::move(service));
    if (auto done = setup_one(*runtime->services_.back()); !done) return fail(done.error());
  }
  runtime->add_service(std::make_unique<ChannelService>(runtime->channels_));
  std::size_t first_registered = runtime->services_.size();
  for (auto& service : services) runtime->add_service(std::move(service));
  for (std::size_t i = first_registered; i < runtime->services_.size(); ++i) {
    if (auto done = setup_one(*runtime->services_[i]); !done) return fail(done.error());
  }
  return runtime;
}

void Runtime::add_service(std::unique_ptr<PageService> service) {
  for (auto& existing : services_) {
    if (existing->name() == service->name()) {
      existing = std::move(service);
      return;
    }
  }
  services_.push_back(std::move(service));
}

PageService* Runtime::find_service(std::string_view name) {
  for (auto& service : services_) {
    if (service->name() == name) return service.get();
  }
  return nullptr;
}

Result<void> Runtime::register_schemes() {
  web_context_ = webkit_web_context_get_default();
  if (web_context_ == nullptr) return fail("failed to get the default web context");
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (std::string_view scheme : {kAssetScheme, bridge::kBridgeScheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  // The page bridge's extension, when it lies beside the program; it must be
  // named before the first web process starts.
  std::error_code ignored;
  std::filesystem::path program_folder =
      std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
  if (!program_folder.empty() &&
      std::filesystem::is_regular_file(program_folder / bridge::kExtensionFile, ignored)) {
    webkit_web_context_set_web_extensions_directory(web_context_, program_folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        web_context_, g_variant_new("(st)", native_bootstrap_script(page_call_key_).c_str(),
                                    static_cast<guint64>(bridge::kMaxBodyBytes)));
    bridge_path_ = BridgePath::kAwaitingExtension;
    extension_file_ = (program_folder / bridge::kExtensionFile).string();
    g_signal_connect(
        web_context_, "user-message-received",
        G_CALLBACK(+[](WebKitWebContext*, WebKitUserMessage* message, gpointer data) -> gboolean {
          if (std::strcmp(webkit_user_message_get_name(message), bridge::kRefusedMessage.data()) !=
              0) {
            return FALSE;
          }
          GVariant* cause = webkit_user_message_get_parameters(message);
          auto* self = static_cast<Runtime*>(data);
          if (cause != nullptr && g_variant_is_of_type(cause, G_VARIANT_TYPE_STRING) &&
              self->extension_refusal_.empty()) {
            self->extension_refusal_ = g_variant_get_string(cause, nullptr);
          }
          return TRUE;
        }),
        this);
  }
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAssetScheme).c_str(),
                                         &Runtime::on_asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, std::string(bridge::kBridgeScheme).c_str(),
                                         &Runtime::on_bridge_request, this, nullptr);
  return {};
}

void Runtime::add_page_scripts(Window& window) {
  for (const auto& script : window.scripts) {
    webkit_user_content_manager_remove_script(window.content.get(), script.get());
  }
  window.scripts.clear();
  const auto add_script = [&window](const std::string& source, PageScript::Frames frames) {
    window.scripts.emplace_back(
        webkit_user_script_new(source.c_str(),
                               frames == PageScript::Frames::kTopFrameOnly
                                   ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                   : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        webkit_user_script_unref);
    webkit_user_content_manager_add_script(window.content.get(), window.scripts.back().get());
  };
  // The bridge's bootstrap first, then every service's page scripts. Only
  // the scheme path's bootstrap is a user script: the extension runs its own.
  if (bridge_path_ == BridgePath::kScheme) {
    add_script(bootstrap_script(page_call_key_), PageScript::Frames::kTopFrameOnly);
  }
  for (const auto& service : services_) {
    for (const PageScript& script : service->page_scripts()) {
      add_script(script.source, script.frames);
    }
  }
}

// The cause is what the extension's web process said, or else what loading
// the file here shows (WebKit prints its own warning in the web process).
void Runtime::extension_did_not_start() {
  bridge_path_ = BridgePath::kScheme;
  std::string cause = extension_refusal_;
  if (cause.empty()) {
    GModule* module = g_module_open(extension_file_.c_str(),
                                    GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (module == nullptr) {
      const char* error = g_module_error();
      cause = std::string("it is not a loadable module: ") + (error == nullptr ? "" : error);
    } else {
      gpointer entry = nullptr;
      if (!g_module_symbol(module, "webkit_web_extension_initialize_with_user_data", &entry) &&
          !g_module_symbol(module, "webkit_web_extension_initialize", &entry)) {
        cause = "it has no entry point webkit_web_extension_initialize_with_user_data";
      } else {
        cause = "it did not start in the web process";
      }
      g_module_close(module);
    }
  }
  std::fprintf(stderr,
               "page bridge extension %s did not start (%s); page calls go through the "
               "bridge scheme\n",
               extension_file_.c_str(), cause.c_str());
  for (const auto& window : windows_) add_page_scripts(*window);
}

// ---- windows ---------------------------------------------------------------

Runtime::Window* Runtime::find_window(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label == label) return window.get();
  }
  return nullptr;
}

Runtime::Window* Runtime::find_window_by_view(WebKitWebView* view) const {
  for (const auto& window : windows_) {
    if (window->webview == view) return window.get();
  }
  return nullptr;
}

bool Runtime::has_window(std::string_view label) const { return find_window(label) != nullptr; }

Result<void> Runtime::create_window(const WindowConfig& config) {
  if (exit_scheduled_) return fail("the application is exiting");
  if (find_window(config.label) != nullptr) {
    return fail("a window with label `" + config.label + "` already exists");
  }
  auto window = std::make_unique<Window>();
  window->runtime = this;
  window->label = config.label;

  window->content.reset(webkit_user_content_manager_new());
  GObjectPtr<WebKitUserContentManager>& content = window->content;
  add_page_scripts(*window);

  // WebKitGTK binds no zoom shortcuts of its own, so zoom hotkeys stay off
  // without a setting; the default web context keeps the default profile.
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), !config.javascript_disabled);
  if (config.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  if (config.user_agent) webkit_settings_set_user_agent(settings.get(), config.user_agent->c_str());

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content.get(), "settings",
                                            settings.get(), nullptr));
  window->webview = WEBKIT_WEB_VIEW(view);

  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = toplevel;
  GtkWindow* gtk_window = GTK_WINDOW(toplevel);
  gtk_window_set_title(gtk_window, config.title.c_str());
  // The web view is the window's only child, so the default size is the
  // inner size.
  gtk_window_set_default_size(gtk_window, logical_pixels(config.width),
                              logical_pixels(config.height));
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_deletable(gtk_window, config.closable);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_keep_below(gtk_window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (config.x && config.y) {
    gtk_window_move(gtk_window, static_cast<int>(std::lround(*config.x)),
                    static_cast<int>(std::lround(*config.y)));
  }
  if (const auto& icon = context_.default_window_icon;
      icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() >= std::size_t{icon->width} * icon->height * 4) {
    GBytesPtr pixels(g_bytes_new_static(icon->rgba.data(), icon->rgba.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
    gtk_window_set_icon(gtk_window, pixbuf.get());
  }
  gtk_container_add(GTK_CONTAINER(toplevel), view);

  Window* raw = window.get();
  g_signal_connect(toplevel, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     self->runtime->on_window_destroyed(self);
                   }),
                   raw);
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
                     auto* self = static_cast<Window*>(data);
                     Runtime& runtime = *self->runtime;
                     const char* name = webkit_user_message_get_name(message);
                     if (std::strcmp(name, bridge::kReadyMessage.data()) == 0) {
                       if (runtime.bridge_path_ == BridgePath::kAwaitingExtension) {
                         runtime.bridge_path_ = BridgePath::kExtension;
                       }
                       return TRUE;
                     }
                     if (std::strcmp(name, bridge::kCallMessage.data()) != 0) return FALSE;
                     runtime.on_page_message(self, message);
                     return TRUE;
                   }),
                   raw);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gpointer data) {
                     Runtime& runtime = *static_cast<Window*>(data)->runtime;
                     if (runtime.bridge_path_ == BridgePath::kAwaitingExtension) {
                       runtime.extension_did_not_start();
                     }
                   }),
                   raw);
  // A page's window.close() closes the window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_widget_destroy(static_cast<Window*>(data)->window);
                   }),
                   raw);
  if (waiting_for_first_frames_ && config.visible) {
    raw->first_frame = std::make_unique<FirstFrameWatch>(
        raw->webview, content.get(),
        config.javascript_disabled ? FirstFrameWatch::Scripts::kDisabled
                                   : FirstFrameWatch::Scripts::kEnabled);
  }
  windows_.push_back(std::move(window));

  webkit_web_view_load_uri(raw->webview, window_address(config.url).c_str());
  if (config.visible) {
    gtk_widget_show_all(toplevel);
    if (config.maximized) gtk_window_maximize(gtk_window);
    if (config.fullscreen) gtk_window_fullscreen(gtk_window);
    if (config.focus) gtk_window_present(gtk_window);
  } else {
    gtk_widget_show(view);
  }
  return {};
}

// The web view's page goes with its window, so its web process is ended
// here rather than left to end itself: a page whose script never yields (an
// endless loop, a body still streaming in) cannot hear the engine's close,
// and once the program has gone the engine's own watchdog would stop it
// about ten seconds later with a crash. The engine ends the process with
// SIGKILL, which costs a page that yields nothing.
void Runtime::end_web_process(WebKitWebView* view) { webkit_web_view_terminate_web_process(view); }

void Runtime::on_window_destroyed(Window* window) {
  g_signal_handlers_disconnect_by_data(window->webview, window);
  window->first_frame.reset();
  end_web_process(window->webview);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == window) {
      windows_.erase(it);
      break;
    }
  }
  if (windows_.empty()) request_exit(std::nullopt);
}

Result<void> Runtime::navigate(std::string_view label, const std::string& href) {
  Window* window = find_window(label);
  if (window == nullptr) return fail("window `" + std::string(label) + "` not found");
  webkit_web_view_load_uri(window->webview, href.c_str());
  return {};
}

Result<std::string> Runtime::current_url(std::string_view label) const {
  Window* window = find_window(label);
  if (window == nullptr) return fail("window `" + std::string(label) + "` not found");
  const char* uri = webkit_web_view_get_uri(window->webview);
  return std::string(uri == nullptr ? "" : uri);
}

GtkWindow* Runtime::native_window(std::string_view label) {
  Window* window = find_window(label);
  return window == nullptr ? nullptr : GTK_WINDOW(window->window);
}

WebKitWebView* Runtime::native_webview(std::string_view label) {
  Window* window = find_window(label);
  return window == nullptr ? nullptr : window->webview;
}

std::vector<std::string> Runtime::labels() const {
  std::vector<std::string> result;
  for (const auto& window : windows_) result.push_back(window->label);
  return result;
}

void Runtime::run_page_callback(std::string_view label, std::uint64_t callback_id,
                                const nlohmann::json& payload) {
  Window* window = find_window(label);
  if (window == nullptr) return;
  std::string script = page_callback_script(callback_id, payload);
  webkit_web_view_evaluate_javascript(window->webview, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::uint64_t Runtime::open_channel(nlohmann::json payload) {
  return channels_.put(std::move(payload));
}

// ---- run loop and events -----------------------------------------------------

void Runtime::emit(const RunEvent& event) {
  for (auto& service : services_) service->on_run_event(*handle_, event);
  if (callback_) callback_(*handle_, event);
}

// WebKitGTK shows only what the main thread draws: while the start-up hook
// holds the loop nothing new reaches the screen. So before the hook is
// called the loop runs until the first page of every visible window is on
// the screen: the web process has rendered its first frame and the display
// server shows the view changed from blank (FirstFrameWatch), or the page
// cannot get there (its load failed, its web process ended). Each turn of
// the loop is woken by what it waits for (the engine's messages, the
// server's events); the ticker only lets a stall be noticed.
// The wait is bounded by progress, not by a clock: it gives up on a window
// that has taken no step forward (load started or progressed, committed,
// finished, frame rendered) for kFirstFrameStallMicroseconds. A loaded
// machine on which every step is slow is waited for; an engine that is
// stuck is not waited for for ever.
void Runtime::wait_for_first_paint() {
  const guint ticker =
      g_timeout_add(100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto all_shown = [this] {
    const gint64 now = g_get_monotonic_time();
    for (const auto& window : windows_) {
      FirstFrameWatch* watch = window->first_frame.get();
      if (watch != nullptr) watch->check();
      if (watch == nullptr || watch->finished()) continue;
      if (now - watch->last_progress() < kFirstFrameStallMicroseconds) return false;
    }
    return true;
  };
  while (!all_shown()) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(ticker);
  waiting_for_first_frames_ = false;
  for (const auto& window : windows_) window->first_frame.reset();
  // Let what is still queued (another window's paint) reach the display
  // server before the loop is held.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  gdk_display_flush(gdk_display_get_default());
}

void Runtime::run(RunCallback callback) {
  add_exit_signal_sources(*this);  // from here on the runtime lives until the process ends
  // A lost display ends the application through its exit, at once: the loop
  // cannot run again without the display.
  watch_display_loss(gdk_display_get_default(), [this](const std::string& display_name) {
    std::fprintf(stderr, "lost the connection to display %s\n", display_name.c_str());
    finish_exit(1);
  });
  callback_ = std::move(callback);
  for (const WindowConfig& config : context_.config.windows) {
    if (!config.create) continue;
    if (auto created = create_window(config); !created) {
      fatal_exit("Failed to setup app: " + created.error().message());
    }
  }
  wait_for_first_paint();
  if (setup_hook_) {
    if (auto done = setup_hook_(*handle_); !done) {
      fatal_exit("Failed to setup app: error encountered during setup hook: " +
                 done.error().message());
    }
  }
  emit(RunEvent{RunEventKind::kReady, "", std::nullopt});
  // Start-up leaves the heap with much freed memory (the toolkit's and the
  // engine's set-up, the context's build, the first-frame proof's pixel
  // reads and report). It goes back to the system once the loop has nothing
  // else to do: the walk over the heap takes milliseconds, which neither the
  // first frame nor the hook waits for.
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer) -> gboolean {
        platform::return_free_memory();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_main_loop_run(loop_);
  // The loop only ends through finish_exit, which ends the process.
  fatal_exit("Failed to setup app: the event loop ended unexpectedly");
}

void Runtime::fatal_exit(const std::string& text) {
  for (const auto& window : windows_) end_web_process(window->webview);
  fatal_stop(text);
}

void Runtime::request_exit(std::optional<int> code) {
  if (exit_scheduled_) return;
  exit_scheduled_ = true;
  struct Exit {
    Runtime* runtime;
    std::optional<int> code;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* exit = static_cast<Exit*>(data);
        exit->runtime->finish_exit(exit->code);
      },
      new Exit{this, code}, nullptr);
}

void Runtime::finish_exit(std::optional<int> code) {
  emit(RunEvent{RunEventKind::kExitRequested, "", code});
  emit(RunEvent{RunEventKind::kExit, "", code});
  for (const auto& window : windows_) gtk_widget_hide(window->window);
  while (!windows_.empty()) {
    // Destroying a window removes it from the list (on_window_destroyed).
    gtk_widget_destroy(windows_.back()->window);
  }
  services_.clear();
  std::fflush(nullptr);
  check_for_leaks();
  _exit(code.value_or(0));
}

// ---- asset scheme ------------------------------------------------------------

void Runtime::on_asset_request(WebKitURISchemeRequest* request, void* self) {
  auto* runtime = static_cast<Runtime*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  ServedAsset served = serve_asset(runtime->context_.assets, uri == nullptr ? "" : uri);
  finish_request(request, served.status, served.content_type, std::move(served.body), "");
}

// ---- bridge ------------------------------------------------------------------

void Runtime::on_bridge_request(WebKitURISchemeRequest* request, void* self) {
  auto* runtime = static_cast<Runtime*>(self);
  auto call = std::make_unique<PendingCall>();
  call->runtime = runtime;
  call->request = std::shared_ptr<WebKitURISchemeRequest>(
      static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), RequestUnref{});
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr) {
    call->origin = origin;
  }
  if (const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr) {
    call->referer = referer;
  }
  const std::string allow_origin = call->origin.value_or("");
  if (runtime->bridge_path_ != BridgePath::kScheme) {
    finish_request(request, 403, "application/json", bridge::answer_body(false, kUnavailable),
                   allow_origin);
    return;
  }
  Window* window = runtime->find_window_by_view(webkit_uri_scheme_request_get_web_view(request));
  if (window == nullptr) {
    finish_request(request, 403, "application/json",
                   bridge::answer_body(false, "page call from an unknown web view"), allow_origin);
    return;
  }
  call->label = window->label;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    finish_request(request, 405, "application/json",
                   bridge::answer_body(false, "page calls are POST requests"), allow_origin);
    return;
  }
  call->body_stream.reset(webkit_uri_scheme_request_get_http_body(request));
  if (!call->body_stream) {
    runtime->dispatch_fetched_call(std::move(call));
    return;
  }
  runtime->read_call_body(std::move(call));
}

// Reads the body in chunks, without blocking the loop, and stops reading
// once it is longer than the limit. What the stream holds already is read at
// once (the engine's body stream is pollable and a page call's body is in
// memory); only a body that is not yet there waits for the loop.
void Runtime::read_call_body(std::unique_ptr<PendingCall> call) {
  GInputStream* stream = call->body_stream.get();
  // False once the body has passed the limit: then the call is answered.
  const auto within_limit = [](const PendingCall& pending) {
    if (pending.body.size() <= bridge::kMaxBodyBytes) return true;
    finish_request(pending.request.get(), 413, "application/json",
                   bridge::answer_body(false, "invalid page call: body too large"),
                   pending.origin.value_or(""));
    return false;
  };
  if (!within_limit(*call)) return;
  if (G_IS_POLLABLE_INPUT_STREAM(stream) &&
      g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
    char buffer[16 * 1024];
    for (;;) {
      GError* raw_error = nullptr;
      gssize got = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), buffer,
                                                            sizeof buffer, nullptr, &raw_error);
      GErrorPtr error(raw_error);
      if (got == 0) {
        dispatch_fetched_call(std::move(call));
        return;
      }
      if (got < 0) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
        finish_request(call->request.get(), 400, "application/json",
                       bridge::answer_body(false, "page call body could not be read"),
                       call->origin.value_or(""));
        return;
      }
      call->body.append(buffer, static_cast<gsize>(got));
      if (!within_limit(*call)) return;
    }
  }
  g_input_stream_read_bytes_async(
      stream, kBodyChunkBytes, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
        GError* raw_error = nullptr;
        GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw_error));
        GErrorPtr error(raw_error);
        if (error || !chunk) {
          finish_request(pending->request.get(), 400, "application/json",
                         bridge::answer_body(false, "page call body could not be read"),
                         pending->origin.value_or(""));
          return;
        }
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
        if (size == 0) {
          pending->runtime->dispatch_fetched_call(std::move(pending));
          return;
        }
        pending->body.append(bytes, size);
        pending->runtime->read_call_body(std::move(pending));
      },
      call.release());
}

void Runtime::dispatch_fetched_call(std::unique_ptr<PendingCall> call) {
  auto request = call->request;
  std::string allow_origin = call->origin.value_or("");
  acl::Origin origin = bridge::origin_from_headers(call->origin, call->referer);
  auto body = std::make_shared<const std::string>(std::move(call->body));
  std::string_view text = *body;
  dispatch_call(call->label, std::move(origin), text, std::move(body),
                [request, allow_origin](bool ok, const nlohmann::json& payload) {
                  finish_request(request.get(), 200, "application/json",
                                 bridge::answer_body(ok, payload), allow_origin);
                });
}

void Runtime::on_page_message(Window* window, WebKitUserMessage* message) {
  std::shared_ptr<WebKitUserMessage> held(
      static_cast<WebKitUserMessage*>(g_object_ref(message)),
      [](WebKitUserMessage* owned) { g_object_unref(owned); });
  auto answer = [held](bool ok, const nlohmann::json& payload) {
    std::string body = bridge::answer_body(ok, payload);
    webkit_user_message_send_reply(
        held.get(), webkit_user_message_new(bridge::kAnswerMessage.data(),
                                            g_variant_new_string(body.c_str())));
  };
  if (bridge_path_ != BridgePath::kExtension) {
    answer(false, std::string(kUnavailable));
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(say)"))) {
    answer(false, "invalid page call: not a page call message");
    return;
  }
  const char* uri = nullptr;
  GVariant* bytes = nullptr;
  g_variant_get(parameters, "(&s@ay)", &uri, &bytes);
  std::shared_ptr<GVariant> held_bytes(bytes, g_variant_unref);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  std::string_view body(data == nullptr ? "" : data, size);
  dispatch_call(window->label, bridge::origin_from_document(uri), body, std::move(held_bytes),
                answer);
}

// A call whose body is checked on a worker thread.
struct Runtime::CheckedCall {
  std::string label;
  acl::Origin origin;
  std::string_view body;
  std::shared_ptr<const void> keeper;  // holds `body`
  Responder::Sink answer;
  std::optional<Result<bridge::PageCall>> parsed;  // set by the worker
};

void Runtime::check_call_body(void* data, void* self) {
  auto* call = static_cast<CheckedCall*>(data);
  call->parsed.emplace(bridge::parse_call(call->body, static_cast<Runtime*>(self)->page_call_key_));
  // Back to the main thread for the decision; the body is no longer needed.
  call->keeper.reset();
  struct Back {
    Runtime* runtime;
    CheckedCall* call;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer back_data) -> gboolean {
        auto* back = static_cast<Back*>(back_data);
        std::unique_ptr<CheckedCall> checked(back->call);
        back->runtime->decide_call(checked->label, std::move(checked->origin),
                                   std::move(*checked->parsed), std::move(checked->answer));
        return G_SOURCE_REMOVE;
      },
      new Back{static_cast<Runtime*>(self), call},
      +[](gpointer back_data) { delete static_cast<Back*>(back_data); });
}

void Runtime::dispatch_call(const std::string& label, acl::Origin origin, std::string_view body,
                            std::shared_ptr<const void> keeper, Responder::Sink answer) {
  if (body.size() <= kInlineCheckBytes) {
    decide_call(label, std::move(origin), bridge::parse_call(body, page_call_key_),
                std::move(answer));
    return;
  }
  auto* call = new CheckedCall{
      label, std::move(origin), body, std::move(keeper), std::move(answer), std::nullopt};
  g_thread_pool_push(check_pool_, call, nullptr);
}

void Runtime::decide_call(const std::string& label, acl::Origin origin,
                          Result<bridge::PageCall> parsed, Responder::Sink answer) {
  if (!parsed) {
    answer(false, parsed.error().message());
    return;
  }
  Caller caller{label, label, std::move(origin)};
  bridge::Decision decision = bridge::decide(
      parsed->command, caller, *authority_,
      [this](std::string_view name) { return find_service(name) != nullptr; });
  if (decision.kind == bridge::Decision::Kind::kReject) {
    answer(false, decision.message);
    return;
  }
  PageService* service = find_service(decision.name.service);
  if (service == nullptr) {
    answer(false, "plugin " + decision.name.service + " not found");
    return;
  }
  Invocation invocation;
  invocation.service = decision.name.service;
  invocation.command = decision.name.command;
  invocation.args = std::move(parsed->args);
  invocation.caller = std::move(caller);
  if (decision.kind == bridge::Decision::Kind::kInvoke) {
    invocation.scopes = CallScopes(authority_, std::move(decision.scope_ids), decision.name.service);
  }
  invocation.responder = Responder(std::move(answer));
  Responder responder = invocation.responder;
  try {
    service->invoke(*handle_, std::move(invocation));
  } catch (const std::exception& failure) {
    responder.reject(std::string("command failed: ") + failure.what());
  }
}

}  // namespace kemro::shell::detail
