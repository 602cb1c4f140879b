// The menu service ("menu"): menus and menu items that pages build, read
// back, show as a pop-up or as a window's menu bar.
//
// Menus and items are resources (see ResourceTable) of six kinds: "Menu",
// "Submenu", "MenuItem", "Check", "Icon" and "Predefined". An item is named
// in arguments as [rid, kind] and described in answers as {rid, id, kind}.
//
//   new {kind, options {id?, text?, enabled?, checked?, accelerator?, icon?,
//        item?, items?}}                            -> [rid, id]
//   append/prepend {rid, kind, items}, insert {rid, kind, items, position}
//   remove {rid, kind, item}, remove_at {rid, kind, position} -> the item
//   items {rid, kind} -> [item], get {rid, kind, id} -> item or null
//   popup {rid, kind, window?, at? {x, y}}          pop-up at the pointer
//   create_default                                  "File" and "Edit" menus
//   set_as_app_menu {rid}, set_as_window_menu {rid, window?}
//   set_as_windows_menu_for_nsapp, set_as_help_menu_for_nsapp {rid}
//   text/set_text, is_enabled/set_enabled, set_accelerator, is_checked/
//   set_checked, set_icon {rid, kind, ...}
//
// This platform has no global menu bar: the application menu becomes the
// menu bar of every open window, and a window menu that of one window, in a
// box above its web view. The two macOS-only commands succeed and change
// nothing. Activating an item emits the event "kemro://menu" with the item's
// id to the pages' listeners; predefined items do their own work (copy,
// paste, close the window...). Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window_shell/services/command_service.h"
#include "window_shell/services/event_service.h"
#include "window_shell/services/image_service.h"
#include "window_shell/services/resource_table.h"

namespace kemro::shell::services {

enum class MenuKind { kMenu, kSubmenu, kMenuItem, kCheck, kIcon, kPredefined };

Result<MenuKind> parse_menu_kind(const Json& value);
std::string_view menu_kind_name(MenuKind kind);

enum class PredefinedItem {
  kSeparator, kCopy, kCut, kPaste, kSelectAll, kUndo, kRedo,
  kMinimize, kMaximize, kFullscreen, kCloseWindow, kQuit,
};

// A key with modifiers, as GDK names them.
struct Accelerator {
  unsigned key = 0;        // a GDK key value
  unsigned modifiers = 0;  // GdkModifierType bits
};

// "CmdOrCtrl+Shift+S", "Alt+F4", "Ctrl+Plus": modifiers (Ctrl, Control,
// CmdOrCtrl, CommandOrControl, Shift, Alt, Option, Super, Meta, Cmd,
// Command) and one key, joined by "+". Cmd and Command are Super here.
Result<Accelerator> parse_accelerator(std::string_view text);

class MenuEntry final : public Resource {
 public:
  std::string_view kind_name() const override { return "a menu or menu item"; }
  bool holds_items() const { return kind == MenuKind::kMenu || kind == MenuKind::kSubmenu; }
  // Whether `other` is this entry or lies anywhere below it.
  bool contains(const MenuEntry* other) const;

  MenuKind kind = MenuKind::kMenuItem;
  ResourceTable::Id rid = 0;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::shared_ptr<const Image> icon;
  PredefinedItem predefined = PredefinedItem::kSeparator;
  std::vector<std::shared_ptr<MenuEntry>> items;
};

class MenuWidgets;

class MenuService final : public CommandService {
 public:
  MenuService(std::shared_ptr<ResourceTable> resources, std::shared_ptr<EventHub> events);
  ~MenuService() override;
  std::string_view name() const override { return "menu"; }
  Result<void> setup(AppHandle& app, const nlohmann::json& settings) override;

 protected:
  Result<Json> call(std::string_view command, const Call& call) override;

 private:
  using Handler = Result<Json> (MenuService::*)(const Call&);
  Result<std::shared_ptr<MenuEntry>> entry(const Call& call, std::initializer_list<MenuKind> kinds,
                                           std::string_view rid_name = "rid",
                                           std::string_view kind_name = "kind") const;
  Result<std::shared_ptr<MenuEntry>> lookup(ResourceTable::Id id, MenuKind kind) const;
  Result<Json> flag(const Call& call, std::initializer_list<MenuKind> kinds,
                    bool MenuEntry::*member);
  Result<Json> set_flag(const Call& call, std::initializer_list<MenuKind> kinds,
                        std::string_view name, bool MenuEntry::*member);
  Result<std::shared_ptr<MenuEntry>> make_entry(MenuKind kind, const Json& options,
                                                std::string_view command);
  Result<std::vector<std::shared_ptr<MenuEntry>>> item_list(
      const Call& call, const MenuEntry& parent) const;
  Result<std::shared_ptr<MenuEntry>> item_reference(const Args& args, std::string_view name,
                                                    const Json& value) const;
  std::shared_ptr<MenuEntry> predefined(PredefinedItem item);

  Result<Json> create(const Call& call);
  Result<Json> add_items(const Call& call);
  Result<Json> remove(const Call& call);
  Result<Json> remove_at(const Call& call);
  Result<Json> items(const Call& call);
  Result<Json> get(const Call& call);
  Result<Json> popup(const Call& call);
  Result<Json> create_default(const Call& call);
  Result<Json> set_as_app_menu(const Call& call);
  Result<Json> set_as_window_menu(const Call& call);
  Result<Json> set_as_macos_menu(const Call& call);
  Result<Json> text(const Call& call);
  Result<Json> set_text(const Call& call);
  Result<Json> is_enabled(const Call& call);
  Result<Json> set_enabled(const Call& call);
  Result<Json> set_accelerator(const Call& call);
  Result<Json> is_checked(const Call& call);
  Result<Json> set_checked(const Call& call);
  Result<Json> set_icon(const Call& call);

  std::shared_ptr<ResourceTable> resources_;
  std::shared_ptr<EventHub> events_;
  std::unique_ptr<MenuWidgets> widgets_;
};

// An item as answers describe it: {rid, id, kind}.
Json describe(const MenuEntry& entry);

}  // namespace kemro::shell::services
