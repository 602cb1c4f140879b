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
// runs just before the engine renders a frame, the next one once that frame
// has been handed to the engine's compositor: the second callback means
// "the page's first frame is on its way". It may still reach the UI process
// after this report does (the compositor renders on a thread of its own),
// so the screen itself is looked at (check()).
std::string report_script() {
  return std::string("requestAnimationFrame(() => requestAnimationFrame(() => "
                     "window.webkit.messageHandlers.") +
         kHandler + ".postMessage(0)));";
}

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
  script_ = webkit_user_script_new_for_world(report_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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

void FirstFrameWatch::on_frame_rendered() {
  advance(Stage::kRendered);
  check();
}

// The page's frame is on the screen once the X server shows the view other
// than it was before the page's content began to arrive. Where that blank
// could not be seen (no draw before the commit), the next draw after the
// report counts (on_draw). A page that looks like the blank view at both
// pixels is waited for until the wait's limit for a stalled window.
void FirstFrameWatch::check() {
  if (finished()) return;
  if (!blank_ && blank_drawn_ && stage_ < Stage::kCommitted) blank_ = shown_pixels();
  if (stage_ != Stage::kRendered || !blank_) return;
  auto shown = shown_pixels();
  if (shown && *shown != *blank_) advance(Stage::kPresented);
}

void FirstFrameWatch::on_draw() {
  if (finished()) return;
  if (stage_ < Stage::kCommitted) blank_drawn_ = true;
  if (script_ == nullptr ? stage_ >= Stage::kLoaded : (stage_ >= Stage::kRendered && !blank_)) {
    advance(Stage::kPresented);
  }
}

std::optional<std::array<guint32, 2>> FirstFrameWatch::shown_pixels() const {
  GtkWidget* widget = GTK_WIDGET(view_);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !gtk_widget_is_drawable(widget)) return std::nullopt;
  gdk_display_sync(gdk_window_get_display(window));
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  if (gtk_widget_get_has_window(widget)) area.x = area.y = 0;  // its own window's coordinates
  std::array<guint32, 2> pixels{};
  const int points[2][2] = {{area.x + area.width / 2, area.y + area.height / 4},
                            {area.x + area.width / 4, area.y + area.height * 3 / 4}};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(window, points[i][0], points[i][1], 1, 1);
    if (pixel == nullptr) return std::nullopt;
    const guchar* rgb = gdk_pixbuf_read_pixels(pixel);
    pixels[i] = (guint32{rgb[0]} << 16) | (guint32{rgb[1]} << 8) | rgb[2];
    g_object_unref(pixel);
  }
  return pixels;
}

}  // namespace kemro::shell::detail
