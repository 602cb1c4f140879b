#include "window_shell/first_frame.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace kemro::shell::detail {

namespace {

// The world the report runs in: page script cannot see its message
// handlers, so a page cannot send the report, nor call anything else there.
constexpr char kWorld[] = "kemro-first-frame";
constexpr char kHandler[] = "firstFrame";

// Run when the document has been parsed. A requestAnimationFrame callback
// runs just before the engine renders a frame; the next one runs only after
// that frame has been rendered and handed to the UI process (the engine
// starts no frame while the previous one is unfinished), so the second
// callback means "the page's first frame exists".
constexpr char kReportScript[] =
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.firstFrame.postMessage(0)));";

}  // namespace

FirstFrameWatch::FirstFrameWatch(WebKitWebView* view, WebKitUserContentManager* content,
                                 Scripts scripts)
    : view_(view), content_(content), last_progress_(g_get_monotonic_time()) {
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     static_cast<FirstFrameWatch*>(data)->on_load_changed(event);
                   }),
                   this);
  g_signal_connect(view_, "notify::estimated-load-progress",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     static_cast<FirstFrameWatch*>(data)->advance(Stage::kLoading);
                   }),
                   this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
                     static_cast<FirstFrameWatch*>(data)->advance(Stage::kFailed);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<FirstFrameWatch*>(data)->advance(Stage::kFailed);
                   }),
                   this);
  g_signal_connect_after(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                           static_cast<FirstFrameWatch*>(data)->on_draw();
                           return FALSE;
                         }),
                         this);
  if (scripts == Scripts::kDisabled) return;
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kHandler, kWorld);
  g_signal_connect(content_, (std::string("script-message-received::") + kHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                     static_cast<FirstFrameWatch*>(data)->on_frame_rendered();
                   }),
                   this);
  script_ = webkit_user_script_new_for_world(kReportScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kWorld,
                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script_);
}

FirstFrameWatch::~FirstFrameWatch() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (script_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_remove_script(content_, script_);
  webkit_user_script_unref(script_);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kHandler, kWorld);
}

void FirstFrameWatch::advance(Stage stage) {
  if (finished()) return;
  last_progress_ = g_get_monotonic_time();
  if (stage > stage_) stage_ = stage;
}

void FirstFrameWatch::on_load_changed(int event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED: advance(Stage::kLoading); break;
    case WEBKIT_LOAD_COMMITTED: advance(Stage::kCommitted); break;
    case WEBKIT_LOAD_FINISHED: advance(Stage::kLoaded); break;
    default: break;
  }
}

// The view may already have drawn the frame before the report came; a draw
// asked for now shows it in any case.
void FirstFrameWatch::on_frame_rendered() {
  advance(Stage::kRendered);
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void FirstFrameWatch::on_draw() {
  const bool frame_known = script_ == nullptr ? stage_ >= Stage::kLoaded : stage_ >= Stage::kRendered;
  if (frame_known && !finished()) advance(Stage::kPresented);
}

}  // namespace kemro::shell::detail
