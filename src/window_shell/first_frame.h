// Knows when a web view's first page is on the screen: loaded, rendered by
// the web process into a frame, and that frame shown in the view's place.
// On X the X server is asked what it shows of the view after each of its
// paints; on Wayland the buffer the view drew into is read and the
// compositor's word that the frame holding it was shown is waited for.
// Used only while the shell waits before its start-up hook, which holds the
// loop and so lets nothing new reach the screen.
#pragma once

#include <glib.h>

#include <optional>

#include "window_shell/first_frame_screen.h"
#include "window_shell/gobject_ptr.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _GdkFrameClock GdkFrameClock;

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
    kRendered,   // the page reported that its first frame is being rendered
    kPresented,  // the screen shows the view's pixels changed from blank (the end)
    kFailed,     // the load failed or the web process ended (the end)
  };

  // Watches `view`, whose user content manager is `content`, from now on:
  // call it before the view starts its first load. With scripts enabled it
  // adds a script in a world of its own to `content`, out of reach of page
  // script, that reports the page's first frame through a message handler
  // of that world, after which the watch compares the view as shown with
  // the blank view it saw before the page's content came; with scripts
  // disabled the first draw after the load counts, once shown. The view
  // and `content` must outlive the watch; the destructor removes the
  // script and the handler and disconnects. Main thread only.
  FirstFrameWatch(WebKitWebView* view, WebKitUserContentManager* content, Scripts scripts);
  ~FirstFrameWatch();
  FirstFrameWatch(const FirstFrameWatch&) = delete;
  FirstFrameWatch& operator=(const FirstFrameWatch&) = delete;

  Stage stage() const { return stage_; }
  bool finished() const { return stage_ == Stage::kPresented || stage_ == Stage::kFailed; }
  // The monotonic time (g_get_monotonic_time) of the last step forward,
  // the creation of the watch at first.
  gint64 last_progress() const { return last_progress_; }

  // Takes in what came from the display server since the last call; call
  // it after every turn of the loop while waiting. Costs no round trip to
  // the server. Main thread only.
  void check();

 private:
  enum class Server { kX11, kWayland };

  void advance(Stage stage);
  void on_load_changed(int event);
  void on_frame_rendered();
  void on_draw(cairo_t* cr);
  void on_after_paint();
  // Whether a draw of the view now counts as the page's frame; `read` gives
  // the view's pixels and is called only when the answer depends on them.
  template <class Read>
  bool draw_shows_page(Read read);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  Server server_;
  WebKitUserScript* script_ = nullptr;  // owned; null with scripts disabled
  Stage stage_ = Stage::kWaiting;
  gint64 last_progress_;
  std::optional<ViewPixels> blank_;  // the view before any page content
  // X: the frame clock whose paints are followed, and whether the view
  // drew in the paint under way.
  GObjectPtr<GdkFrameClock> clock_;
  bool drew_ = false;
  // Wayland: the view's pixels in the last frame it drew, that frame, and
  // the frame that holds the page's pixels once known.
  std::optional<ViewPixels> last_drawn_;
  gint64 last_drawn_frame_ = -1;
  std::optional<gint64> page_frame_;
};

}  // namespace kemro::shell::detail
