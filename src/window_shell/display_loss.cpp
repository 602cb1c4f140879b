/*
 * Routes the display to the X11 or Wayland watch by its runtime GDK type. Any other display gets
 * no watch.
 */
#include "window_shell/display_loss.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <utility>

namespace kemro::shell::detail {

void watch_display_loss(GdkDisplay* display, DisplayLossHandler on_lost) {
  if (GDK_IS_X11_DISPLAY(display)) {
    watch_x11_display_loss(display, std::move(on_lost));
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    watch_wayland_display_loss(display, std::move(on_lost));
  }
}

}  // namespace kemro::shell::detail
