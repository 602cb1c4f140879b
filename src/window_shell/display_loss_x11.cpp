// Xlib reports a broken connection through the process-wide I/O error
// handler and then the display's exit handler, which by default exits. GDK
// installs an I/O error handler of its own that ends the process inside it,
// with the display still locked. The handler here replaces GDK's and only
// returns; the exit handler, which Xlib calls with the display unlocked and
// every further request on it dropped, runs the application's exit.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <utility>

#include "window_shell/display_loss.h"

namespace kemro::shell::detail {

namespace {

DisplayLossHandler& x11_handler() {
  static DisplayLossHandler handler;
  return handler;
}

int return_from_io_error(::Display*) { return 0; }

void exit_on_io_error(::Display* display, void*) {
  const char* name = DisplayString(display);
  if (x11_handler()) x11_handler()(name == nullptr ? "" : name);
  _exit(1);
}

}  // namespace

void watch_x11_display_loss(GdkDisplay* display, DisplayLossHandler on_lost) {
  x11_handler() = std::move(on_lost);
  XSetIOErrorHandler(return_from_io_error);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), exit_on_io_error, nullptr);
}

}  // namespace kemro::shell::detail
