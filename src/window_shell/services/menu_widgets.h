// The GTK side of the menu service: pop-up menus and window menu bars built
// from the menu entries, and what activating an item does. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "window_shell/services/command_service.h"
#include "window_shell/services/event_service.h"

namespace kemro::shell::services {

class MenuEntry;

// The event pages hear when a menu item is activated; its payload is the
// item's id.
inline constexpr std::string_view kMenuEventName = "kemro://menu";

class MenuWidgets {
 public:
  explicit MenuWidgets(std::shared_ptr<EventHub> events);
  ~MenuWidgets();

  // The application, for the "Quit" item. Not owned; outlives this.
  void set_app(AppHandle* app);

  // Shows `menu` as a pop-up over the window `label`: at `at` (logical
  // pixels from the window's top left) or else at the pointer. A pop-up
  // still open closes first. Shows nothing on a display without a pointer.
  void popup(Host& host, const std::string& label, std::shared_ptr<MenuEntry> menu,
             std::optional<std::pair<double, double>> at);

  // Makes `menu` the menu bar of the window `label`, above its web view.
  void set_window_menu(Host& host, const std::string& label, std::shared_ptr<MenuEntry> menu);

  // Rebuilds the menu bars, after a change to any entry.
  void refresh(Host& host);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kemro::shell::services
