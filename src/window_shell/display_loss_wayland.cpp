// GDK's Wayland event source ends the process at once when the compositor's
// socket reports a hang-up or an error, or when a flush or read on it fails.
// A source of higher priority watches the same socket: GLib prepares and
// checks sources in priority order and, once one of higher priority is
// ready, does not prepare or check those below it, so this one runs first
// and GDK's source does not run in that iteration.
#include <gdk/gdkwayland.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <string>
#include <utility>

#include "window_shell/display_loss.h"

namespace kemro::shell::detail {

namespace {

struct LossSource {
  GSource source;
  int fd;
  DisplayLossHandler* on_lost;  // owned by the source (freed in finalize)
  std::string* name;
};

// Asks the socket itself, without waiting, so that a hang-up is seen in the
// prepare step too, before GDK's prepare flushes into a closed socket.
bool hung_up(int fd) {
  pollfd entry{fd, 0, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

gboolean prepare(GSource* base, gint* timeout) {
  *timeout = -1;
  return hung_up(reinterpret_cast<LossSource*>(base)->fd);
}

gboolean check(GSource* base) { return hung_up(reinterpret_cast<LossSource*>(base)->fd); }

gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
  auto* loss = reinterpret_cast<LossSource*>(base);
  (*loss->on_lost)(*loss->name);
  _exit(1);
}

void finalize(GSource* base) {
  auto* loss = reinterpret_cast<LossSource*>(base);
  delete loss->on_lost;
  delete loss->name;
}

GSourceFuncs loss_source_funcs = {prepare, check, dispatch, finalize, nullptr, nullptr};

}  // namespace

void watch_wayland_display_loss(GdkDisplay* display, DisplayLossHandler on_lost) {
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  GSource* source = g_source_new(&loss_source_funcs, sizeof(LossSource));
  auto* loss = reinterpret_cast<LossSource*>(source);
  loss->fd = wl_display_get_fd(connection);
  loss->on_lost = new DisplayLossHandler(std::move(on_lost));
  const char* name = gdk_display_get_name(display);
  loss->name = new std::string(name == nullptr ? "" : name);
  g_source_add_unix_fd(source, loss->fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_name(source, "display loss");
  g_source_attach(source, nullptr);
  g_source_unref(source);  // the main context keeps it for the life of the process
}

}  // namespace kemro::shell::detail
