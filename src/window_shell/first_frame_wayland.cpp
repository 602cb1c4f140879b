/*
 * Wayland side of the first-frame watch: it reads two points of the view from the image buffer a
 * draw paints into, and uses the view's frame clock to learn when a painted frame was shown. Take
 * the number from wayland_frame_being_painted during the paint, then ask wayland_frame_shown with
 * that number.
 */
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstring>

#include "window_shell/first_frame_screen.h"

namespace kemro::shell::detail {

bool is_wayland_display(GdkDisplay* display) { return GDK_IS_WAYLAND_DISPLAY(display); }

// GTK paints a Wayland window into shared memory that the frame's commit
// hands to the compositor, so what the view drew is read from that memory.
std::optional<ViewPixels> wayland_drawn_pixels(cairo_t* cr, const ViewPoints& points) {
  cairo_surface_t* target = cairo_get_target(cr);
  // Only an image surface has memory to read; any other target answers nothing.
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
  // Flush so drawing still queued in cairo reaches the memory before it is read.
  cairo_surface_flush(target);
  const unsigned char* data = cairo_image_surface_get_data(target);
  const cairo_format_t format = cairo_image_surface_get_format(target);
  if (data == nullptr || (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) return std::nullopt;
  double scale_x, scale_y, offset_x, offset_y;
  cairo_surface_get_device_scale(target, &scale_x, &scale_y);
  cairo_surface_get_device_offset(target, &offset_x, &offset_y);
  ViewPixels pixels{};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Adding 0.5 aims at the pixel's centre, so the floor lands inside it at any scale: at scale
    // 2, (60, 30) becomes (121, 61), inside the 1x1 square drawn at device 120..121.
    double x = points[i][0] + 0.5, y = points[i][1] + 0.5;
    cairo_user_to_device(cr, &x, &y);
    // cairo_user_to_device applies only the context's transform; the surface's device scale and
    // offset are applied here.
    const long column = std::lround(std::floor(x * scale_x + offset_x));
    const long row = std::lround(std::floor(y * scale_y + offset_y));
    if (column < 0 || row < 0 || column >= cairo_image_surface_get_width(target) ||
        row >= cairo_image_surface_get_height(target)) {
      return std::nullopt;
    }
    guint32 pixel;
    // Both accepted formats use four bytes per pixel.
    std::memcpy(&pixel, data + row * cairo_image_surface_get_stride(target) + column * 4, sizeof pixel);
    pixels[i] = pixel & 0xffffff;  // native-endian 0xAARRGGBB
  }
  return pixels;
}

gint64 wayland_frame_being_painted(GtkWidget* view) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(view);
  // -1 when there is no frame clock, which wayland_frame_shown answers false for.
  return clock == nullptr ? -1 : gdk_frame_clock_get_frame_counter(clock);
}

bool wayland_frame_shown(GtkWidget* view, gint64 frame) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(view);
  if (clock == nullptr || frame < 0) return false;
  GdkFrameTimings* timings = gdk_frame_clock_get_timings(clock, frame);
  return timings != nullptr && gdk_frame_timings_get_complete(timings);
}

}  // namespace kemro::shell::detail
