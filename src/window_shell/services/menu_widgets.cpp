/*
 * Turns a tree of menu entries into GTK widgets, either as a pop-up over a window or as a menu bar
 * that sits above the window's web view. One shared State holds the host, the app, each window's
 * menu model and bar widget, and the open pop-up. The item handlers reach State only through a
 * weak pointer. Activating an item either runs a built-in window or editing action, or sends the
 * menu event with the entry's id. Widget pointers in State are GObject weak pointers, so GTK
 * clears them when a widget is destroyed. They must be unregistered before State is freed.
 */
#include "window_shell/services/menu_widgets.h"

#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "window_shell/gobject_ptr.h"
#include "window_shell/services/menu_service.h"

namespace kemro::shell::services {

namespace {

// Marks the box that holds a window's menu bar above its web view.
constexpr const char* kBarBoxKey = "kemro-menu-bar-box";

}  // namespace

// Owned only by MenuWidgets. Each item's activate handler holds it weakly, so once MenuWidgets is
// destroyed, clicks on surviving widgets do nothing.
struct MenuWidgets::State {
  std::shared_ptr<EventHub> events;
  // Overwritten by every popup, set_window_menu and refresh call, so events go to whichever host
  // was passed last.
  Host* host = nullptr;
  AppHandle* app = nullptr;
  struct WindowMenu {
    std::shared_ptr<MenuEntry> menu;
    GtkWidget* bar = nullptr;  // cleared by GTK when the bar goes
  };
  // Keyed by window label. A std::map keeps each WindowMenu at a fixed address while other labels
  // are inserted or erased, which `bar` needs because it is registered as a weak-pointer slot.
  std::map<std::string, WindowMenu> window_menus;
  GtkWidget* open_popup = nullptr;  // cleared by GTK when it goes

  void activate(MenuEntry& entry, GtkWidget* widget, const std::string& label);
  void predefined_action(PredefinedItem item, const std::string& label);
};

namespace {

// Carried by an item widget's "activate" handler; freed with the handler.
struct ActivationBox {
  // Weak, so a handler that outlives MenuWidgets finds no State and returns.
  std::weak_ptr<MenuWidgets::State> state;
  // Keeps the entry alive as long as its widget, so activate can still write `checked` into it.
  std::shared_ptr<MenuEntry> entry;
  std::string window_label;
};

// Used only for predefined items whose own text is empty. Separators never get here because
// build_item returns before reading text.
const char* default_text(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::kSeparator: return "";
    case PredefinedItem::kCopy: return "Copy";
    case PredefinedItem::kCut: return "Cut";
    case PredefinedItem::kPaste: return "Paste";
    case PredefinedItem::kSelectAll: return "Select All";
    case PredefinedItem::kUndo: return "Undo";
    case PredefinedItem::kRedo: return "Redo";
    case PredefinedItem::kMinimize: return "Minimize";
    case PredefinedItem::kMaximize: return "Maximize";
    case PredefinedItem::kFullscreen: return "Fullscreen";
    case PredefinedItem::kCloseWindow: return "Close Window";
    case PredefinedItem::kQuit: return "Quit";
  }
  // Reached only by a value outside the listed enumerators.
  return "";
}

// Declared ahead because build_item and build_shell call each other for submenus.
GtkWidget* build_shell(const std::shared_ptr<MenuWidgets::State>& state, const MenuEntry& menu,
                       const std::string& label, GtkAccelGroup* accelerators, bool bar);

GtkWidget* build_item(const std::shared_ptr<MenuWidgets::State>& state,
                      const std::shared_ptr<MenuEntry>& entry, const std::string& label,
                      GtkAccelGroup* accelerators) {
  // A separator gets no label, accelerator or activate handler.
  if (entry->kind == MenuKind::kPredefined && entry->predefined == PredefinedItem::kSeparator) {
    return gtk_separator_menu_item_new();
  }
  std::string text = entry->text;
  if (entry->kind == MenuKind::kPredefined && text.empty()) text = default_text(entry->predefined);
  GtkWidget* item = nullptr;
  if (entry->kind == MenuKind::kCheck) {
    item = gtk_check_menu_item_new_with_label(text.c_str());
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry->checked);
  } else if (entry->kind == MenuKind::kIcon) {
    // Icon items pack an optional image and an accelerator label into a horizontal box. The
    // label's accel widget is the item, so a shortcut bound on the item is shown beside the text.
    item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (entry->icon) {
      GObjectPtr<GdkPixbuf> pixbuf(entry->icon->to_pixbuf());
      gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pixbuf.get()));
    }
    GtkWidget* text_label = gtk_accel_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(text_label), 0.0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(text_label), item);
    gtk_box_pack_start(GTK_BOX(box), text_label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    item = gtk_menu_item_new_with_label(text.c_str());
  }
  // Applied before the submenu branch, so a disabled submenu item cannot be opened either.
  gtk_widget_set_sensitive(item, entry->enabled);
  // Submenu items get neither an accelerator nor an activate handler. Their children are built
  // with the same window label and accelerator group.
  if (entry->kind == MenuKind::kSubmenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item),
                              build_shell(state, *entry, label, accelerators, false));
    return item;
  }
  if (entry->accelerator) {
    // An accelerator that fails to parse is dropped without an error, and the item still works by
    // click.
    if (auto accelerator = parse_accelerator(*entry->accelerator)) {
      auto modifiers = static_cast<GdkModifierType>(accelerator->modifiers);
      // Menu bars pass the window's group, so the shortcut really fires window-wide. Pop-ups pass
      // none, so the shortcut is only drawn on the label and pressing it does nothing.
      if (accelerators != nullptr) {
        gtk_widget_add_accelerator(item, "activate", accelerators, accelerator->key, modifiers,
                                   GTK_ACCEL_VISIBLE);
      } else {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
        // For icon items the child is the box, not a label, so icon items in pop-ups show no
        // shortcut text.
        if (GTK_IS_ACCEL_LABEL(child)) {
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), accelerator->key, modifiers);
        }
      }
    }
  }
  // Freed by the destroy-notify passed below when the handler is disconnected, which happens at
  // the latest when the widget is finalized.
  auto* box = new ActivationBox{state, entry, label};
  g_signal_connect_data(
      item, "activate",
      G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* activation = static_cast<ActivationBox*>(data);
        if (auto live = activation->state.lock()) {
          live->activate(*activation->entry, widget, activation->window_label);
        }
      }),
      box, +[](gpointer data, GClosure*) { delete static_cast<ActivationBox*>(data); },
      GConnectFlags{});
  return item;
}

// `bar` chooses a GtkMenuBar for a window's top level; submenus and pop-ups use GtkMenu.
GtkWidget* build_shell(const std::shared_ptr<MenuWidgets::State>& state, const MenuEntry& menu,
                       const std::string& label, GtkAccelGroup* accelerators, bool bar) {
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  // Gives a bar's submenus the window's group so their shortcuts are bound. A menu bar itself
  // takes no group.
  if (!bar && accelerators != nullptr) gtk_menu_set_accel_group(GTK_MENU(shell), accelerators);
  for (const auto& child : menu.items) {
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_item(state, child, label, accelerators));
  }
  // Shows the whole subtree, so rebuilt widgets appear without further calls.
  gtk_widget_show_all(shell);
  return shell;
}

// The accelerator group of a window's menu bar, made on first use.
GtkAccelGroup* window_accelerators(GtkWindow* window) {
  constexpr const char* kKey = "kemro-menu-accelerators";
  auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), kKey));
  if (group == nullptr) {
    group = gtk_accel_group_new();
    gtk_window_add_accel_group(window, group);
    // The window's data keeps the reference returned by gtk_accel_group_new and drops it when the
    // window is finalized.
    g_object_set_data_full(G_OBJECT(window), kKey, group, g_object_unref);
  }
  return group;
}

// The box above the web view that holds the menu bar, made on first use by
// moving the window's child into it.
GtkWidget* bar_box(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  // The box stores itself as the marker value, so the marker is non-null and a second call returns
  // the same box instead of nesting another one.
  if (child != nullptr && g_object_get_data(G_OBJECT(child), kBarBoxKey) != nullptr) return child;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_set_data(G_OBJECT(box), kBarBoxKey, box);
  if (child != nullptr) {
    // Without this reference, removing the child from the window could drop its last reference and
    // destroy the web view before it is repacked.
    g_object_ref(child);
    gtk_container_remove(GTK_CONTAINER(window), child);
    // Packed at the end with expand and fill, so the web view takes the spare height and bars
    // packed at the start sit above it.
    gtk_box_pack_end(GTK_BOX(box), child, TRUE, TRUE, 0);
    g_object_unref(child);
  }
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);
  return box;
}

// Stores the widget in `slot` and asks GObject to null the slot when the widget is finalized. The
// slot must stay at the same address until stop_watching is called on it.
void forget_when_destroyed(GtkWidget* widget, GtkWidget** slot) {
  *slot = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(slot));
}

// Stops watching the widget in `slot`, clears the slot and hands the
// widget back.
GtkWidget* stop_watching(GtkWidget** slot) {
  // Must run before the slot's memory is freed or reused, or GObject would later write null into
  // it.
  GtkWidget* widget = *slot;
  if (widget != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(slot));
  }
  *slot = nullptr;
  return widget;
}

}  // namespace

// Quit needs only the app. Every other action needs the window of `label`, and the editing actions
// also need its web view.
void MenuWidgets::State::predefined_action(PredefinedItem item, const std::string& label) {
  if (item == PredefinedItem::kQuit) {
    if (app != nullptr) app->request_exit(0);
    return;
  }
  if (host == nullptr) return;
  GtkWindow* window = host->native_window(label);
  WebKitWebView* webview = host->native_webview(label);
  // A missing web view does not stop window actions. It only makes the editing commands below do
  // nothing.
  if (window == nullptr) return;
  const char* editing = nullptr;
  switch (item) {
    case PredefinedItem::kCopy: editing = WEBKIT_EDITING_COMMAND_COPY; break;
    case PredefinedItem::kCut: editing = WEBKIT_EDITING_COMMAND_CUT; break;
    case PredefinedItem::kPaste: editing = WEBKIT_EDITING_COMMAND_PASTE; break;
    case PredefinedItem::kSelectAll: editing = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    case PredefinedItem::kUndo: editing = WEBKIT_EDITING_COMMAND_UNDO; break;
    case PredefinedItem::kRedo: editing = WEBKIT_EDITING_COMMAND_REDO; break;
    case PredefinedItem::kMinimize: gtk_window_iconify(window); return;
    case PredefinedItem::kMaximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return;
    case PredefinedItem::kFullscreen: {
      // A window that is not yet realized has no GdkWindow. It counts as not fullscreen, so the
      // toggle goes fullscreen.
      GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
      bool full = native != nullptr &&
                  (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      if (full) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      return;
    }
    // Same path as the window manager's close button, so close handlers on the window still run.
    case PredefinedItem::kCloseWindow: gtk_window_close(window); return;
    // Neither case reaches here: Quit returned at the top, and separators have no handler.
    case PredefinedItem::kSeparator:
    case PredefinedItem::kQuit: return;
  }
  if (editing != nullptr && webview != nullptr) {
    webkit_web_view_execute_editing_command(webview, editing);
  }
}

// Called only from item handlers, so submenu parents and separators never arrive here.
void MenuWidgets::State::activate(MenuEntry& entry, GtkWidget* widget,
                                  const std::string& label) {
  if (entry.kind == MenuKind::kPredefined) {
    predefined_action(entry.predefined, label);
    return;
  }
  // By the time "activate" fires, GTK has already toggled the check item.
  if (entry.kind == MenuKind::kCheck) {
    // The model follows the check mark GTK has just toggled.
    entry.checked =
        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != FALSE;
  }
  // Sent for normal, check and icon items alike, with only the entry id as payload. For example,
  // an entry with id "save" sends the JSON string "save".
  if (host != nullptr) events->emit(*host, kMenuEventName, Json(entry.id));
}

MenuWidgets::MenuWidgets(std::shared_ptr<EventHub> events) : state_(std::make_shared<State>()) {
  state_->events = std::move(events);
}

MenuWidgets::~MenuWidgets() {
  // Unregisters every weak-pointer slot before State is freed. The widgets themselves stay; only
  // GTK's link back into State is cut.
  for (auto& [label, window_menu] : state_->window_menus) stop_watching(&window_menu.bar);
  stop_watching(&state_->open_popup);
}

void MenuWidgets::set_app(AppHandle* app) { state_->app = app; }

void MenuWidgets::popup(Host& host, const std::string& label, std::shared_ptr<MenuEntry> menu,
                        std::optional<std::pair<double, double>> at) {
  // Recorded so that an item chosen from this pop-up can emit its event.
  state_->host = &host;
  GtkWindow* window = host.native_window(label);
  GdkWindow* native = window == nullptr ? nullptr : gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not realized has no GdkWindow to place the pop-up on, so nothing is shown.
  if (native == nullptr) return;
  // A pop-up grabs the pointer of a seat; a display with none (a Wayland
  // compositor without input devices) has nothing to show one with, and GTK
  // would only complain.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
  GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
  if (pointer == nullptr) return;
  // Destroys a pop-up that is still open before the new one is built, so at most one is tracked in
  // `open_popup`.
  if (GtkWidget* previous = stop_watching(&state_->open_popup)) gtk_widget_destroy(previous);
  GtkWidget* shell = build_shell(state_, *menu, label, nullptr, false);
  forget_when_destroyed(shell, &state_->open_popup);
  // Ties the menu to the window, so it shows on that window's screen and goes away with it.
  gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(window), nullptr);
  // Destroyed once closed, after the chosen item has been activated.
  g_signal_connect(shell, "deactivate", G_CALLBACK(+[](GtkWidget* closed, gpointer) {
                     // The idle source holds its own reference until it runs, so the destroy
                     // happens after GTK has finished the activation and the closed menu cannot
                     // vanish earlier.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         +[](gpointer data) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(data));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(closed), g_object_unref);
                   }),
                   nullptr);
  // A 1×1 rectangle at the chosen point.
  GdkRectangle place{0, 0, 1, 1};
  if (at) {
    // Fractions are truncated toward zero, so (10.7, 4.2) anchors at (10, 4).
    place.x = static_cast<int>(at->first);
    place.y = static_cast<int>(at->second);
  } else {
    // The pointer position is relative to the window's own GdkWindow, which is the same frame as
    // `place`.
    gdk_window_get_device_position(native, pointer, &place.x, &place.y, nullptr);
  }
  // GTK places and grabs for a pop-up from the event that asked for it. A
  // page's call comes with none, so the pop-up gets a button press of its
  // own at the chosen place.
  GdkEvent* trigger = gtk_get_current_event();
  if (trigger == nullptr) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free drops the event's window reference, so the window needs an extra one here.
    trigger->button.window = GDK_WINDOW(g_object_ref(native));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x = place.x;
    trigger->button.y = place.y;
    gdk_event_set_device(trigger, pointer);
  }
  // North-west gravity on both sides puts the menu's top-left corner at the point, and GTK may
  // flip it to keep it on screen.
  gtk_menu_popup_at_rect(GTK_MENU(shell), native, &place, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  // Both the copy returned by gtk_get_current_event and the event made here belong to this
  // function, so either one is freed.
  if (trigger != nullptr) gdk_event_free(trigger);
}

void MenuWidgets::set_window_menu(Host& host, const std::string& label,
                                  std::shared_ptr<MenuEntry> menu) {
  state_->host = &host;
  // operator[] creates the entry for a new label. A later call for the same label replaces the
  // model.
  auto& window_menu = state_->window_menus[label];
  window_menu.menu = std::move(menu);
  // Rebuilds every window's bar, not only this one.
  refresh(host);
}

void MenuWidgets::refresh(Host& host) {
  state_->host = &host;
  // Each pass removes the old bar and packs a new one built from the current model, so changes to
  // any entry show up.
  for (auto it = state_->window_menus.begin(); it != state_->window_menus.end();) {
    auto& [label, window_menu] = *it;
    GtkWindow* window = host.native_window(label);
    // A label the host no longer knows is treated as a closed window, and its entry is dropped.
    if (window == nullptr) {
      stop_watching(&window_menu.bar);
      it = state_->window_menus.erase(it);
      continue;
    }
    GtkWidget* box = bar_box(window);
    if (GtkWidget* previous = stop_watching(&window_menu.bar)) gtk_widget_destroy(previous);
    GtkWidget* bar = build_shell(state_, *window_menu.menu, label, window_accelerators(window), true);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    // Moves the bar to the top of the box, above the web view packed at the end.
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
    forget_when_destroyed(bar, &window_menu.bar);
    ++it;
  }
}

}  // namespace kemro::shell::services
