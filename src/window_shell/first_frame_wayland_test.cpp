/*
 * Tests wayland_drawn_pixels on image surfaces shaped like the buffers GTK hands a view: each case
 * paints the buffer blank, moves to the view's origin, and draws one coloured pixel at each point.
 * The function must read those colours back for every size, scale, offset, view position and
 * colour format. It must answer nothing when a point falls off the buffer, the format is
 * alpha-only, or the target is a recording surface.
 */
#include <cairo.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "window_shell/first_frame_screen.h"

namespace kemro::shell::detail {
namespace {

// Three distinct colours, so reading the blank background or swapping the two points fails the
// checks.
constexpr guint32 kBlank = 0xf6f5f4, kFirst = 0x0b0d10, kSecond = 0x2050a0;

// Deleters let the surface and context be freed even when an ASSERT returns early.
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
using Context = std::unique_ptr<cairo_t, ContextDestroy>;

// Splits 0xRRGGBB into cairo's 0..1 channels: kSecond gives 0x20/255, 0x50/255, 0xa0/255.
void fill(cairo_t* cr, guint32 rgb, double x, double y, double width, double height) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
}

// A window's buffer as GTK hands it to a view's draw: the window painted
// blank, the view placed at `view_x`, `view_y` by the context's transform,
// and the view's drawing one pixel of its own colour at each point.
struct Buffer {
  // The defaults make a 200x150 ARGB32 buffer at scale 1 with the view at its origin.
  cairo_format_t format = CAIRO_FORMAT_ARGB32;
  int width = 200, height = 150;
  double scale = 1, offset_x = 0, offset_y = 0;
  int view_x = 0, view_y = 0;
};

// Printed after each expectation so a failure names its case.
std::ostream& operator<<(std::ostream& out, const Buffer& buffer) {
  return out << "format " << buffer.format << ", " << buffer.width << "x" << buffer.height << ", scale "
             << buffer.scale << ", offset " << buffer.offset_x << "," << buffer.offset_y << ", view at "
             << buffer.view_x << "," << buffer.view_y;
}

// Both points fit the default 200x150 buffer but not a 50x50 one.
constexpr ViewPoints kPoints{{{60, 30}, {30, 90}}};

Context draw_view(const Buffer& buffer, Surface& surface) {
  surface.reset(cairo_image_surface_create(buffer.format, buffer.width, buffer.height));
  cairo_surface_set_device_scale(surface.get(), buffer.scale, buffer.scale);
  cairo_surface_set_device_offset(surface.get(), buffer.offset_x, buffer.offset_y);
  Context cr(cairo_create(surface.get()));
  // The oversized fill covers the buffer whatever its scale and offset.
  fill(cr.get(), kBlank, -1000, -1000, 3000, 3000);
  cairo_translate(cr.get(), buffer.view_x, buffer.view_y);
  fill(cr.get(), kFirst, kPoints[0][0], kPoints[0][1], 1, 1);
  fill(cr.get(), kSecond, kPoints[1][0], kPoints[1][1], 1, 1);
  return cr;
}

TEST(WaylandDrawnPixelsTest, ReadsWhatTheViewDrewAtEachPointWhereverTheBufferPlacesIt) {
  // For the offset case, (60, 30) plus the view's (30, 20) and the centre's 0.5 is (90.5, 50.5);
  // with offset -20, -10 that is column 70, row 40.
  const Buffer cases[] = {
      {},
      {.height = 200, .view_x = 26, .view_y = 60},  // inside a decorated window
      {.width = 400, .height = 300, .scale = 2},  // a scaled output
      {.offset_x = -20, .offset_y = -10, .view_x = 30, .view_y = 20},  // a buffer for part of the window
      {.format = CAIRO_FORMAT_RGB24, .view_x = 5, .view_y = 7},
  };
  for (const Buffer& buffer : cases) {
    Surface surface;
    Context cr = draw_view(buffer, surface);
    const std::optional<ViewPixels> pixels = wayland_drawn_pixels(cr.get(), kPoints);
    ASSERT_TRUE(pixels.has_value()) << buffer;
    EXPECT_EQ((*pixels)[0], kFirst) << buffer;
    EXPECT_EQ((*pixels)[1], kSecond) << buffer;
  }
}

TEST(WaylandDrawnPixelsTest, AnswersNothingForPointsOutsideTheBufferOrABufferThatIsNotMemory) {
  {
    const Buffer outside{.width = 50, .height = 50};
    Surface surface;
    Context cr = draw_view(outside, surface);
    EXPECT_FALSE(wayland_drawn_pixels(cr.get(), kPoints).has_value()) << outside;
  }
  {
    // A8 stores no colour, so the format check refuses it.
    const Buffer alpha_only{.format = CAIRO_FORMAT_A8};
    Surface surface;
    Context cr = draw_view(alpha_only, surface);
    EXPECT_FALSE(wayland_drawn_pixels(cr.get(), kPoints).has_value()) << alpha_only;
  }
  // A recording surface is not an image surface, so there is no memory to read.
  Surface recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR, nullptr));
  Context cr(cairo_create(recording.get()));
  fill(cr.get(), kFirst, 0, 0, 200, 150);
  EXPECT_FALSE(wayland_drawn_pixels(cr.get(), kPoints).has_value()) << "a recording surface";
}

}  // namespace
}  // namespace kemro::shell::detail
