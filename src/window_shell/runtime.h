// The running window shell behind AppHandle: the GLib main loop on the main
// thread, the windows with their web views, the asset and bridge schemes,
// the page services and the run events. Not for use outside the window
// shell; application.cpp is its public face.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_shell/application.h"
#include "window_shell/bridge.h"
#include "window_shell/channel.h"
#include "window_shell/internals.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;
typedef struct _GThreadPool GThreadPool;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace kemro::shell::detail {

class Runtime final : public AppHandle::Internals {
 public:
  // Initialises GTK on this thread, registers the asset and bridge schemes
  // on the default web context, the built-in services, the channel service
  // and `services`, and sets each up in registration order. Fails with a
  // description when GTK cannot start (no display) or a set-up fails.
  static Result<std::unique_ptr<Runtime>> create(Context context,
                                                 std::vector<std::unique_ptr<PageService>> services,
                                                 SetupHook setup_hook);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  AppHandle& handle() { return *handle_; }

  // The run loop (see App::run). Never returns.
  [[noreturn]] void run(RunCallback callback);

  // Creates, shows and starts loading a window from `config`. Fails when the
  // label is taken.
  Result<void> create_window(const WindowConfig& config);
  Result<void> navigate(std::string_view label, const std::string& href);
  Result<std::string> current_url(std::string_view label) const;
  bool has_window(std::string_view label) const;
  // Schedules the exit: the exit events follow from the loop.
  void request_exit(std::optional<int> code);

  // AppHandle::Internals
  GtkWindow* native_window(std::string_view label) override;
  WebKitWebView* native_webview(std::string_view label) override;
  std::vector<std::string> labels() const override;
  void run_page_callback(std::string_view label, std::uint64_t callback_id,
                         const nlohmann::json& payload) override;
  const Context& context() const override { return context_; }
  std::uint64_t open_channel(nlohmann::json payload) override;

 private:
  struct Window;
  struct PendingCall;

  Runtime(Context context, SetupHook setup_hook);
  Result<void> register_schemes();
  void add_service(std::unique_ptr<PageService> service);
  PageService* find_service(std::string_view name);
  Window* find_window(std::string_view label) const;
  Window* find_window_by_view(WebKitWebView* view) const;

  void emit(const RunEvent& event);
  void wait_for_first_paint();
  [[noreturn]] void finish_exit(std::optional<int> code);
  // A fatal failure: ends the windows' web processes, then stops the program
  // with `text` on standard error and a failure status.
  [[noreturn]] void fatal_exit(const std::string& text);
  void on_window_destroyed(Window* window);
  // Ends the web process of `view` at once (see runtime.cpp).
  static void end_web_process(WebKitWebView* view);

  static void on_asset_request(WebKitURISchemeRequest* request, void* self);
  static void on_bridge_request(WebKitURISchemeRequest* request, void* self);
  void read_call_body(std::unique_ptr<PendingCall> call);
  void dispatch_fetched_call(std::unique_ptr<PendingCall> call);
  void on_page_message(Window* window, WebKitUserMessage* message);
  // Adds the bridge's bootstrap (on the scheme path) and the services' page
  // scripts to `window`'s content manager, replacing those it added before.
  void add_page_scripts(Window& window);
  // The first load of a web view came without a word from the extension:
  // says so on stderr and moves every view to the scheme path.
  void extension_did_not_start();
  // The one place every page call passes: checks, decides and invokes.
  // `body` stays valid while `keeper` is held. A body larger than
  // kInlineCheckBytes is checked and parsed on a worker thread, so that a
  // caller that is refused does not hold the main thread; the decision and
  // the invocation are always on the main thread.
  void dispatch_call(const std::string& label, acl::Origin origin, std::string_view body,
                     std::shared_ptr<const void> keeper, Responder::Sink answer);
  struct CheckedCall;
  static void check_call_body(void* call, void* self);  // on a worker of check_pool_
  void decide_call(const std::string& label, acl::Origin origin, Result<bridge::PageCall> parsed,
                   Responder::Sink answer);

  Context context_;
  std::shared_ptr<GuardedAuthority> authority_;
  SetupHook setup_hook_;
  std::unique_ptr<AppHandle> handle_;
  std::vector<std::unique_ptr<PageService>> services_;
  ChannelRegistry channels_;
  std::string page_call_key_;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;  // the default context, not owned
  std::vector<std::unique_ptr<Window>> windows_;  // creation order
  RunCallback callback_;
  bool exit_scheduled_ = false;
  // Which path carries the page calls of every web view. One path at a
  // time: the one not chosen refuses every call, so a page has one bridge.
  enum class BridgePath {
    kScheme,             // no extension beside the program, or it did not start
    kAwaitingExtension,  // the extension is beside the program; no web process has spoken yet
    kExtension,          // the extension said it runs: the web views' user messages
  };
  BridgePath bridge_path_ = BridgePath::kScheme;
  // Why the extension did not start, when its web process said so.
  std::string extension_refusal_;
  std::string extension_file_;  // the extension's path, when it is beside the program
  // Parses large call bodies off the main thread.
  GThreadPool* check_pool_ = nullptr;
  bool waiting_for_first_frames_ = true;  // until the start-up hook is called
};

}  // namespace kemro::shell::detail
