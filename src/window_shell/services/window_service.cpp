/*
 * Answers window queries about the GtkWindow that the Call selects. queries() maps most commands
 * to functions of that window. call filters out unsupported and unknown commands before looking up
 * the window, so those errors do not depend on which windows exist. Every position and size goes
 * through physical_position or physical_size, which scale GTK's logical pixels by an integer
 * factor. The web-view service uses the same helpers.
 */
#include "window_shell/services/window_service.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <gtk/gtk.h>

#include "window_shell/services/text.h"

namespace kemro::shell::services {

// Logical to physical: x = 100 at scale 2 gives 200.
Json physical_position(int x, int y, int scale) {
  return Json{{"x", x * scale}, {"y", y * scale}};
}

Json physical_size(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

// A null monitor answers JSON null, so a display without a primary monitor answers null for
// primary_monitor. A monitor without a model string gets a null name.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return Json(nullptr);
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  // The work area is the part of the monitor that GDK reports as free of reserved areas such as
  // panels, and it is scaled like the geometry.
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{
      {"name", model == nullptr ? Json(nullptr) : Json(model)},
      {"size", physical_size(geometry.width, geometry.height, scale)},
      {"position", physical_position(geometry.x, geometry.y, scale)},
      {"workArea",
       {{"position", physical_position(work_area.x, work_area.y, scale)},
        {"size", physical_size(work_area.width, work_area.height, scale)}}},
      {"scaleFactor", scale},
  };
}

namespace {

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// The state bits exist only once the window is realized. Before that, every state answers false.
bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return native != nullptr && (gdk_window_get_state(native) & state) != 0;
}

// The window with its frame, in logical pixels; before the window is
// realized, what GTK last placed and sized.
GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle frame{0, 0, 0, 0};
  // The frame extents include the decorations. An unrealized window falls back to GTK's own
  // position and size, which leave them out.
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(native, &frame);
  } else {
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
  }
  return frame;
}

using WindowQuery = std::function<Json(GtkWindow*)>;

// The table is built once, on first use, as a function-local static. Its keys point at string
// literals, so they stay valid for lookups by the command's string_view.
const std::map<std::string_view, WindowQuery>& queries() {
  static const std::map<std::string_view, WindowQuery> table = {
      {"scale_factor", [](GtkWindow* w) { return Json(scale_of(w)); }},
      {"is_fullscreen", [](GtkWindow* w) { return Json(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); }},
      {"is_minimized", [](GtkWindow* w) { return Json(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); }},
      {"is_maximized", [](GtkWindow* w) { return Json(gtk_window_is_maximized(w) != FALSE); }},
      {"is_focused", [](GtkWindow* w) { return Json(gtk_window_is_active(w) != FALSE); }},
      {"is_decorated", [](GtkWindow* w) { return Json(gtk_window_get_decorated(w) != FALSE); }},
      {"is_resizable", [](GtkWindow* w) { return Json(gtk_window_get_resizable(w) != FALSE); }},
      {"is_maximizable", [](GtkWindow* w) { return Json(gtk_window_get_resizable(w) != FALSE); }},
      {"is_minimizable", [](GtkWindow*) { return Json(true); }},
      {"is_closable", [](GtkWindow* w) { return Json(gtk_window_get_deletable(w) != FALSE); }},
      {"is_visible", [](GtkWindow* w) { return Json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE); }},
      {"is_enabled", [](GtkWindow* w) { return Json(gtk_widget_is_sensitive(GTK_WIDGET(w)) != FALSE); }},
      {"is_always_on_top", [](GtkWindow* w) { return Json(has_state(w, GDK_WINDOW_STATE_ABOVE)); }},
      {"title",
       [](GtkWindow* w) {
         const char* title = gtk_window_get_title(w);
         // A window without a title answers "", so title is always a string.
         return Json(title == nullptr ? "" : title);
       }},
      {"inner_size",
       [](GtkWindow* w) {
         int width = 0;
         int height = 0;
         // gtk_window_get_size measures the client area without decorations. That is the
         // difference from outer_size, which uses the frame.
         gtk_window_get_size(w, &width, &height);
         return physical_size(width, height, scale_of(w));
       }},
      {"outer_size",
       [](GtkWindow* w) {
         GdkRectangle frame = frame_of(w);
         return physical_size(frame.width, frame.height, scale_of(w));
       }},
      {"inner_position",
       [](GtkWindow* w) {
         GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w));
         int x = 0;
         int y = 0;
         if (native != nullptr) {
           // The origin is the client area's place on screen. Before realization, GTK's stored
           // position is used instead.
           gdk_window_get_origin(native, &x, &y);
         } else {
           gtk_window_get_position(w, &x, &y);
         }
         return physical_position(x, y, scale_of(w));
       }},
      {"outer_position",
       [](GtkWindow* w) {
         GdkRectangle frame = frame_of(w);
         return physical_position(frame.x, frame.y, scale_of(w));
       }},
      {"current_monitor",
       [](GtkWindow* w) {
         GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w));
         // An unrealized window lies on no monitor, so the answer is null.
         if (native == nullptr) return Json(nullptr);
         return monitor_json(gdk_display_get_monitor_at_window(display_of(w), native));
       }},
      {"primary_monitor",
       [](GtkWindow* w) { return monitor_json(gdk_display_get_primary_monitor(display_of(w))); }},
      {"available_monitors",
       [](GtkWindow* w) {
         GdkDisplay* display = display_of(w);
         Json list = Json::array();
         int count = gdk_display_get_n_monitors(display);
         for (int i = 0; i < count; ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
         return list;
       }},
      {"cursor_position",
       [](GtkWindow* w) {
         GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
         GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
         int x = 0;
         int y = 0;
         // Without a seat or pointer, the answer is position (0, 0).
         if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
         return physical_position(x, y, scale_of(w));
       }},
      {"theme",
       [](GtkWindow* w) {
         GtkSettings* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(w)));
         gboolean prefer_dark = FALSE;
         gchar* theme_name = nullptr;
         // The property list ends with nullptr. The theme name is a copy that must be freed, which
         // g_free does below, and g_free also accepts null.
         g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark,
                      "gtk-theme-name", &theme_name, nullptr);
         std::string name = theme_name == nullptr ? "" : theme_name;
         g_free(theme_name);
         // Dark when the application prefers dark or the theme name ends in "-dark", ":dark" or
         // "-Dark". A name such as "Foo-Darker" counts as light.
         bool dark = prefer_dark != FALSE || name.ends_with("-dark") || name.ends_with(":dark") ||
                     name.ends_with("-Dark");
         return Json(dark ? "dark" : "light");
       }},
  };
  return table;
}

// A monitor at a physical point, or null when no monitor holds it.
Json monitor_at(GtkWindow* window, double x, double y) {
  GdkDisplay* display = display_of(window);
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    // The point is physical, but the geometry is logical, so each monitor is scaled by its own
    // factor. Geometry x = 1920 and width 1920 at scale 2 cover physical x from 3840 up to, but
    // not including, 7680. The right and bottom edges are excluded, so two adjacent monitors never
    // both match, and the first match wins.
    double left = geometry.x * scale;
    double top = geometry.y * scale;
    if (x >= left && y >= top && x < left + geometry.width * scale &&
        y < top + geometry.height * scale) {
      return monitor_json(monitor);
    }
  }
  return Json(nullptr);
}

}  // namespace

Result<Json> WindowService::call(std::string_view command, const Call& call) {
  // This command needs no window and answers the host's labels.
  if (command == "get_all_windows") return Json(call.host.labels());
  if (command == "activity_name" || command == "scene_identifier") {
    // These are known commands, but they get a not-supported error on this platform instead of the
    // unknown-command one.
    return fail(not_supported(command));
  }
  auto query = queries().find(command);
  // Whether the command is known is settled before the window lookup, so an unknown command fails
  // as unknown even when no window matches.
  bool known = query != queries().end() || command == "monitor_from_point" ||
               command == "internal_toggle_maximize";
  if (!known) return fail(unknown_command(command));
  auto window = call.window();
  if (!window) return fail(window.error());
  if (query != queries().end()) return query->second(*window);
  if (command == "monitor_from_point") {
    // Both x and y must be numbers, read as physical pixels, and they are checked in that order.
    auto x = call.args.number("x");
    if (!x) return fail(x.error());
    auto y = call.args.number("y");
    if (!y) return fail(y.error());
    return monitor_at(*window, *x, *y);
  }
  // internal_toggle_maximize: the title bar's double click, for a window
  // that may be maximized at all.
  if (gtk_window_get_resizable(*window)) {
    if (gtk_window_is_maximized(*window)) {
      gtk_window_unmaximize(*window);
    } else {
      gtk_window_maximize(*window);
    }
  }
  // A window that is not resizable is left as it is, yet the command still answers null.
  return Json(nullptr);
}

}  // namespace kemro::shell::services
