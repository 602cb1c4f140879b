#include <gtk/gtk.h>

#include "window_shell/first_frame_screen.h"

namespace kemro::shell::detail {

// The read is GetImage on GDK's own connection: the server answers it after
// every drawing request sent before it, so no separate sync is needed.
std::optional<ViewPixels> x11_shown_pixels(GtkWidget* view) {
  GdkWindow* window = gtk_widget_get_window(view);
  if (window == nullptr || !gtk_widget_is_drawable(view)) return std::nullopt;
  GtkAllocation area;
  gtk_widget_get_allocation(view, &area);
  if (gtk_widget_get_has_window(view)) area.x = area.y = 0;  // its own window's coordinates
  ViewPixels pixels{};
  const auto points = view_points(view);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(window, area.x + points[i][0], area.y + points[i][1], 1, 1);
    if (pixel == nullptr) return std::nullopt;
    const guchar* rgb = gdk_pixbuf_read_pixels(pixel);
    pixels[i] = (guint32{rgb[0]} << 16) | (guint32{rgb[1]} << 8) | rgb[2];
    g_object_unref(pixel);
  }
  return pixels;
}

}  // namespace kemro::shell::detail
