/*
 * Answers the web-view commands. get_all_webviews lists the host's labels, using each one as both
 * the web view's and its window's label. The other commands first pass the known-command check,
 * then webview_of picks the WebKitWebView by label or caller. Position and size come from the
 * widget's allocation, moved to toplevel coordinates and scaled to physical pixels by the shared
 * helpers from the window service.
 */
#include "window_shell/services/webview_service.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window_shell/services/text.h"
#include "window_shell/services/window_service.h"

namespace kemro::shell::services {

namespace {

// A wrong-typed label fails with the argument error. A missing label means the caller's own web
// view. A label the host has no web view for gives "webview \"ghost\" not found".
Result<WebKitWebView*> webview_of(const Call& call) {
  auto label = call.args.optional_string("label");
  if (!label) return fail(label.error());
  std::string chosen = label->value_or(call.invocation.caller.webview_label);
  WebKitWebView* webview = call.host.native_webview(chosen);
  if (webview == nullptr) return fail(format("webview \"{}\" not found", chosen));
  return webview;
}

// The web view's allocation relative to its toplevel window.
GtkAllocation placement(WebKitWebView* webview) {
  GtkWidget* widget = GTK_WIDGET(webview);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  // When the widget is its own toplevel, or the translation fails, the allocation keeps its own x
  // and y.
  if (toplevel != widget && gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) {
    allocation.x = x;
    allocation.y = y;
  }
  return allocation;
}

}  // namespace

Result<Json> WebviewService::call(std::string_view command, const Call& call) {
  if (command == "get_all_webviews") {
    Json list = Json::array();
    for (const std::string& label : call.host.labels()) {
      list.push_back(Json{{"label", label}, {"windowLabel", label}});
    }
    return list;
  }
  bool known = command == "webview_position" || command == "webview_size" ||
               command == "internal_toggle_devtools";
  if (!known) return fail(unknown_command(command));
  auto webview = webview_of(call);
  if (!webview) return fail(webview.error());
  // GTK works in logical pixels, so the answers are multiplied by this scale: a width of 800 at
  // scale 2 answers 1600.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(*webview));
  if (command == "webview_position") {
    GtkAllocation place = placement(*webview);
    return physical_position(place.x, place.y, scale);
  }
  if (command == "webview_size") {
    GtkAllocation place = placement(*webview);
    return physical_size(place.width, place.height, scale);
  }
  // internal_toggle_devtools: the inspector needs the developer extras.
  WebKitSettings* settings = webkit_web_view_get_settings(*webview);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(*webview);
  // The inspector has a web view of its own only while it is open, so this toggles it.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return Json(nullptr);
}

}  // namespace kemro::shell::services
