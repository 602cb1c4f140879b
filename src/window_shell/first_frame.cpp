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
// "the page's first frame is on its way" (a frame the engine makes before
// the page's own, a blank white one say, has been made by then). Its pixels
// may still reach the UI process after the report (the compositor renders
// on a thread of its own), or may already have been drawn, so the view is
// looked at on the report and watched from then on.
std::string report_script() {
  return std::string("requestAnimationFrame(() => requestAnimationFrame(() => "
                     "window.webkit.messageHandlers.") +
         kHandler + ".postMessage(0)));";
}

}  // namespace

ViewPoints view_points(GtkWidget* view) {
  const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  return {{{width / 2, height / 4}, {width / 4, height * 3 / 4}}};
}

FirstFrameWatch::FirstFrameWatch(WebKitWebView* view, WebKitUserContentManager* content,
                                 Scripts scripts)
    : view_(view),
      content_(content),
      server_(is_wayland_display(gtk_widget_get_display(GTK_WIDGET(view))) ? Server::kWayland : Server::kX11),
      last_progress_(g_get_monotonic_time()) {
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
  g_signal_connect_after(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) {
                           static_cast<FirstFrameWatch*>(data)->on_draw(cr);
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
  if (clock_) g_signal_handlers_disconnect_by_data(clock_.get(), this);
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

// The page's frame counts once the view shows other than it did before the
// page's content began to arrive. Where that blank could not be seen (no
// draw before the commit, or pixels that could not be read), the first draw
// after the report counts. A page that looks like the blank view at both
// points is waited for until the wait's limit for a stalled window.
template <class Read>
bool FirstFrameWatch::draw_shows_page(Read read) {
  if (stage_ < Stage::kCommitted) {
    if (!blank_) blank_ = read();
    return false;
  }
  if (script_ == nullptr) return stage_ >= Stage::kLoaded;
  if (stage_ < Stage::kRendered) return false;
  if (!blank_) return true;
  const std::optional<ViewPixels> pixels = read();
  return pixels && *pixels != *blank_;
}

// The frame's pixels may have been drawn before the report came: then they
// are looked at now, as no further draw need come.
void FirstFrameWatch::on_frame_rendered() {
  if (finished()) return;
  advance(Stage::kRendered);
  if (!blank_) return;
  if (server_ == Server::kX11) {
    const std::optional<ViewPixels> shown = x11_shown_pixels(GTK_WIDGET(view_));
    if (shown && *shown != *blank_) advance(Stage::kPresented);
  } else if (!page_frame_ && last_drawn_ && *last_drawn_ != *blank_) {
    page_frame_ = last_drawn_frame_;
  }
}

void FirstFrameWatch::on_draw(cairo_t* cr) {
  if (finished()) return;
  GtkWidget* widget = GTK_WIDGET(view_);
  if (server_ == Server::kX11) {
    // What the view drew reaches the X server when the frame's paint ends.
    drew_ = true;
    if (clock_) return;
    clock_ = add_ref(gtk_widget_get_frame_clock(widget));
    if (!clock_) return;
    g_signal_connect(clock_.get(), "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                       static_cast<FirstFrameWatch*>(data)->on_after_paint();
                     }),
                     this);
    return;
  }
  last_drawn_ = wayland_drawn_pixels(cr, view_points(widget));
  last_drawn_frame_ = wayland_frame_being_painted(widget);
  // A draw after the page's frame that shows the blank view again (the
  // engine can hand over a new, still empty surface) is committed after it:
  // the compositor would show that blank once both are shown, so the wait
  // goes on for the next frame that shows the page.
  if (page_frame_ && blank_ && last_drawn_ && *last_drawn_ == *blank_) page_frame_.reset();
  if (!page_frame_ && draw_shows_page([this] { return last_drawn_; })) page_frame_ = last_drawn_frame_;
}

void FirstFrameWatch::on_after_paint() {
  if (finished() || !drew_) return;
  drew_ = false;
  if (draw_shows_page([this] { return x11_shown_pixels(GTK_WIDGET(view_)); })) advance(Stage::kPresented);
}

void FirstFrameWatch::check() {
  if (finished() || !page_frame_) return;
  if (wayland_frame_shown(GTK_WIDGET(view_), *page_frame_)) advance(Stage::kPresented);
}

}  // namespace kemro::shell::detail
