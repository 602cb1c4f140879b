// How the first-frame watch sees a view's pixels and learns that a frame
// reached the screen, one file per display server (first_frame_x11.cpp,
// first_frame_wayland.cpp), chosen at run time by the display the view is on.
// Main thread only.
#pragma once

#include <glib.h>

#include <array>
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDisplay GdkDisplay;
typedef struct _cairo cairo_t;

namespace kemro::shell::detail {

// Two points of a view, as 0xRRGGBB.
using ViewPixels = std::array<guint32, 2>;

// The two points looked at, in the view's own coordinates (its allocation's
// origin at 0, 0): away from the centre, where a page's one line of text or
// a spinner usually sits.
using ViewPoints = std::array<std::array<int, 2>, 2>;
ViewPoints view_points(GtkWidget* view);

// True when `display` is a Wayland display.
bool is_wayland_display(GdkDisplay* display);

// X: the two points of `view` as the X server shows them now, in one round
// trip that the drawing sent before it reaches the server first; nothing
// when the view is not drawable or the server refuses the read.
std::optional<ViewPixels> x11_shown_pixels(GtkWidget* view);

// Wayland: the two `points` (in the user space of `cr`, where the view
// draws itself) in the buffer `cr` paints into (its target), read after the
// view has drawn into it; the frame's commit hands that buffer to the
// compositor. Nothing when the target is not readable memory or a point
// lies outside it.
std::optional<ViewPixels> wayland_drawn_pixels(cairo_t* cr, const ViewPoints& points);

// Wayland: the number of the frame the view's frame clock is painting.
gint64 wayland_frame_being_painted(GtkWidget* view);

// Wayland: true once the compositor has told that frame `frame` of the
// view's frame clock was shown (its frame callback came: the frame's
// timings are complete).
bool wayland_frame_shown(GtkWidget* view, gint64 frame);

}  // namespace kemro::shell::detail
