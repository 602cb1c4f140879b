// Knows when a web view's first page is on the screen: loaded, rendered by
// the web process into a frame, and that frame shown by the X server in the
// view's place. Used only while the shell waits before its start-up hook,
// which holds the loop and so lets nothing new reach the screen.
#pragma once

#include <glib.h>

#include <array>
#include <optional>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;

namespace kemro::shell::detail {

class FirstFrameWatch {
 public:
  enum class Scripts { kEnabled, kDisabled };

  // How far the first page has come, in the order the steps happen.
  enum class Stage {
    kWaiting,    // the view exists; nothing has come back from the engine yet
    kLoading,    // the load has started or made progress
    kCommitted,  // the page's content has begun to arrive
    kLoaded,     // the load has finished
    kRendered,   // the page reported its first frame rendered
    kPresented,  // the X server shows the view's pixels changed from blank (the end)
    kFailed,     // the load failed or the web process ended (the end)
  };

  // Watches `view`, whose user content manager is `content`, from now on:
  // call it before the view starts its first load. With scripts enabled it
  // adds a script in a world of its own to `content`, out of reach of page
  // script, that reports the page's first frame through a message handler
  // of that world, after which the watch compares what the X server shows
  // of the view with the blank view it saw before the page's content came;
  // with scripts disabled the first draw after the load counts as
  // presented. The view and `content` must outlive the watch;
  // the destructor removes the script and the handler and disconnects.
  // Main thread only.
  FirstFrameWatch(WebKitWebView* view, WebKitUserContentManager* content, Scripts scripts);
  ~FirstFrameWatch();
  FirstFrameWatch(const FirstFrameWatch&) = delete;
  FirstFrameWatch& operator=(const FirstFrameWatch&) = delete;

  Stage stage() const { return stage_; }
  bool finished() const { return stage_ == Stage::kPresented || stage_ == Stage::kFailed; }
  // The monotonic time (g_get_monotonic_time) of the last step forward,
  // the creation of the watch at first.
  gint64 last_progress() const { return last_progress_; }

  // Looks at what the X server shows of the view; call it after every turn
  // of the loop while waiting. Main thread only.
  void check();

 private:
  void advance(Stage stage);
  void on_load_changed(int event);
  void on_frame_rendered();
  void on_draw();
  // Two pixels of the view as the X server shows them, or nothing.
  std::optional<std::array<guint32, 2>> shown_pixels() const;

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  WebKitUserScript* script_ = nullptr;  // owned; null with scripts disabled
  Stage stage_ = Stage::kWaiting;
  gint64 last_progress_;
  bool blank_drawn_ = false;
  std::optional<std::array<guint32, 2>> blank_;  // the view before any page content
};

}  // namespace kemro::shell::detail
