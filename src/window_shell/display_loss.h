// The end of the connection to the display server, seen before GDK's own
// handling, which ends the process at once and says nothing to the
// application. Each display server has its own file (display_loss_x11.cpp,
// display_loss_wayland.cpp); display_loss.cpp picks one by the type of the
// GDK display.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <string>

namespace kemro::shell::detail {

// Called once, on the main thread, with the display's name (":1", "wayland-0")
// when its connection has broken. The loop must not run again after it: the
// handler is expected to end the process; if it returns, the process ends
// with status 1.
using DisplayLossHandler = std::function<void(const std::string& display_name)>;

// Watches `display` for the end of its connection until the process ends.
// Call once, on the main thread, after GTK is initialised. A display of a
// server with no watch here is left to GDK.
void watch_display_loss(GdkDisplay* display, DisplayLossHandler on_lost);

// The watches of each display server (display_loss_*.cpp).
void watch_x11_display_loss(GdkDisplay* display, DisplayLossHandler on_lost);
void watch_wayland_display_loss(GdkDisplay* display, DisplayLossHandler on_lost);

}  // namespace kemro::shell::detail
