/*
 * Implements the "menu" commands. Menus and their items are MenuEntry resources in the shared
 * ResourceTable, addressed by the page as [rid, kind] pairs and nested through each entry's items
 * list. Commands dispatch through a name-to-method table, and most resolve their target with
 * entry(), which reads rid and kind, checks that the stored kind matches and that the command
 * applies to that kind. Helpers turn kind names, predefined item names and accelerator texts into
 * enums and GDK key values. After each successful command that may change entries, MenuWidgets
 * rebuilds the menus it shows; it also draws popups and window menus and is given the EventHub.
 */
#include "window_shell/services/menu_service.h"

#include <algorithm>
#include <cctype>

#include <gtk/gtk.h>

#include "window_shell/services/menu_widgets.h"
#include "window_shell/services/resources_service.h"
#include "window_shell/services/text.h"

namespace kemro::shell::services {

namespace {

struct KindName {
  MenuKind kind;
  std::string_view name;
};

// Maps page-side kind names to MenuKind in both directions; menu_kind_name relies on every kind
// having a row here.
constexpr KindName kKindNames[] = {
    {MenuKind::kMenu, "Menu"},   {MenuKind::kSubmenu, "Submenu"},
    {MenuKind::kMenuItem, "MenuItem"}, {MenuKind::kCheck, "Check"},
    {MenuKind::kIcon, "Icon"},   {MenuKind::kPredefined, "Predefined"},
};

struct PredefinedName {
  PredefinedItem item;
  std::string_view name;
};

// Predefined item names are matched exactly and case-sensitively, as written here.
constexpr PredefinedName kPredefinedNames[] = {
    {PredefinedItem::kSeparator, "Separator"},     {PredefinedItem::kCopy, "Copy"},
    {PredefinedItem::kCut, "Cut"},                 {PredefinedItem::kPaste, "Paste"},
    {PredefinedItem::kSelectAll, "SelectAll"},     {PredefinedItem::kUndo, "Undo"},
    {PredefinedItem::kRedo, "Redo"},               {PredefinedItem::kMinimize, "Minimize"},
    {PredefinedItem::kMaximize, "Maximize"},       {PredefinedItem::kFullscreen, "Fullscreen"},
    {PredefinedItem::kCloseWindow, "CloseWindow"}, {PredefinedItem::kQuit, "Quit"},
};

// Predefined items of other platforms: named, but not offered here.
constexpr std::string_view kForeignPredefined[] = {"About", "Hide", "HideOthers", "ShowAll",
                                                  "Services", "BringAllToFront"};

// Lowercases ASCII only, so modifier and key names match in any case. The unsigned char parameter
// keeps tolower defined for bytes above 127.
std::string lower(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

// Accepts a bare name or a one-key object whose key is the name; that key's value is ignored.
Result<PredefinedItem> parse_predefined(const Json& value) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1) {
    name = value.begin().key();  // {"About": {...}} and the like
  } else {
    return fail("predefined item must be a name");
  }
  auto known = std::ranges::find(kPredefinedNames, name, &PredefinedName::name);
  if (known != std::end(kPredefinedNames)) return known->item;
  // Items offered only on other platforms get their own message instead of "unknown".
  if (std::ranges::find(kForeignPredefined, name) != std::end(kForeignPredefined)) {
    return fail(format("predefined item \"{}\" is not supported on this platform", name));
  }
  return fail(format("unknown predefined item \"{}\"", name));
}

}  // namespace

// Only exact, case-sensitive kind names from kKindNames are accepted.
Result<MenuKind> parse_menu_kind(const Json& value) {
  if (!value.is_string()) return fail("menu kind must be a text");
  auto text = value.get<std::string>();
  auto known = std::ranges::find(kKindNames, text, &KindName::name);
  if (known == std::end(kKindNames)) return fail(format("unknown menu kind \"{}\"", text));
  return known->kind;
}

std::string_view menu_kind_name(MenuKind kind) {
  // There is no end check here; every MenuKind value must appear in kKindNames.
  return std::ranges::find(kKindNames, kind, &KindName::kind)->name;
}

// Splits the text at each '+'. Every part but the last is a modifier and the last is the key, so
// "Ctrl+Shift+S" gives Control|Shift with the keyval of 's'. "Ctrl++" splits into "Ctrl", "" and
// "" and fails on the empty modifier, so "Ctrl+Plus" must be used instead.
Result<Accelerator> parse_accelerator(std::string_view text) {
  auto invalid = [&] { return fail(format("invalid accelerator \"{}\"", text)); };
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    // substr with npos takes the rest of the text, so the last part needs no separate case.
    parts.emplace_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator accelerator;
  // CmdOrCtrl maps to Control here, while Cmd, Command and Meta map to Super; a repeated modifier
  // only sets its bit again.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string modifier = lower(parts[i]);
    if (modifier == "ctrl" || modifier == "control" || modifier == "cmdorctrl" ||
        modifier == "commandorcontrol") {
      accelerator.modifiers |= GDK_CONTROL_MASK;
    } else if (modifier == "shift") {
      accelerator.modifiers |= GDK_SHIFT_MASK;
    } else if (modifier == "alt" || modifier == "option") {
      accelerator.modifiers |= GDK_MOD1_MASK;
    } else if (modifier == "super" || modifier == "meta" || modifier == "cmd" ||
               modifier == "command") {
      accelerator.modifiers |= GDK_SUPER_MASK;
    } else {
      return invalid();
    }
  }
  const std::string& key = parts.back();
  if (key.empty()) return invalid();
  // A single printable character other than space becomes the keyval of its lowercase form, so "S"
  // and "s" give the same key and Shift has to be a modifier.
  if (key.size() == 1) {
    if (!std::isprint(static_cast<unsigned char>(key[0])) || key[0] == ' ') return invalid();
    accelerator.key = gdk_unicode_to_keyval(std::tolower(static_cast<unsigned char>(key[0])));
    return accelerator;
  }
  static const std::pair<std::string_view, unsigned> kNamedKeys[] = {
      {"enter", GDK_KEY_Return},   {"return", GDK_KEY_Return},  {"space", GDK_KEY_space},
      {"tab", GDK_KEY_Tab},        {"escape", GDK_KEY_Escape},  {"esc", GDK_KEY_Escape},
      {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete}, {"del", GDK_KEY_Delete},
      {"insert", GDK_KEY_Insert},  {"home", GDK_KEY_Home},      {"end", GDK_KEY_End},
      {"pageup", GDK_KEY_Page_Up}, {"pagedown", GDK_KEY_Page_Down},
      {"up", GDK_KEY_Up},          {"down", GDK_KEY_Down},      {"left", GDK_KEY_Left},
      {"right", GDK_KEY_Right},    {"arrowup", GDK_KEY_Up},     {"arrowdown", GDK_KEY_Down},
      {"arrowleft", GDK_KEY_Left}, {"arrowright", GDK_KEY_Right},
      {"plus", GDK_KEY_plus},      {"minus", GDK_KEY_minus},
  };
  // Named keys are compared lowercased, so "PageUp" and "pageup" match.
  std::string name = lower(key);
  for (const auto& [known, value] : kNamedKeys) {
    if (name == known) {
      accelerator.key = value;
      return accelerator;
    }
  }
  // Function keys run from "F1" to "F24", e.g. "f12" gives GDK_KEY_F1 + 11. "f0", "f25" and "fx"
  // fall through to invalid, and a lone "f" was already handled as a single character.
  if (name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) {
      accelerator.key = GDK_KEY_F1 + static_cast<unsigned>(number - 1);
      return accelerator;
    }
  }
  return invalid();
}

// True when other is this entry or lies anywhere below it. It is used to refuse adding a menu into
// its own subtree, which would make the tree a cycle.
bool MenuEntry::contains(const MenuEntry* other) const {
  if (this == other) return true;
  return std::ranges::any_of(items, [&](const auto& item) { return item->contains(other); });
}

// The {rid, id, kind} shape answered for an item by items, get and remove_at.
Json describe(const MenuEntry& entry) {
  return Json{{"rid", entry.rid}, {"id", entry.id}, {"kind", menu_kind_name(entry.kind)}};
}

MenuService::MenuService(std::shared_ptr<ResourceTable> resources, std::shared_ptr<EventHub> events)
    : resources_(std::move(resources)), events_(events),
      widgets_(std::make_unique<MenuWidgets>(std::move(events))) {}

MenuService::~MenuService() = default;

// Gives MenuWidgets the application handle; nothing is read from the settings argument.
Result<void> MenuService::setup(AppHandle& app, const nlohmann::json&) {
  widgets_->set_app(&app);
  return {};
}

Result<Json> MenuService::call(std::string_view command, const Call& call) {
  // append, prepend and insert share add_items, which tells them apart by reading the command name
  // again. The two nsapp commands share one method that only validates its argument.
  static const CommandTable<MenuService> table = {
      {"new", &MenuService::create},
      {"append", &MenuService::add_items},
      {"prepend", &MenuService::add_items},
      {"insert", &MenuService::add_items},
      {"remove", &MenuService::remove},
      {"remove_at", &MenuService::remove_at},
      {"items", &MenuService::items},
      {"get", &MenuService::get},
      {"popup", &MenuService::popup},
      {"create_default", &MenuService::create_default},
      {"set_as_app_menu", &MenuService::set_as_app_menu},
      {"set_as_window_menu", &MenuService::set_as_window_menu},
      {"set_as_windows_menu_for_nsapp", &MenuService::set_as_macos_menu},
      {"set_as_help_menu_for_nsapp", &MenuService::set_as_macos_menu},
      {"text", &MenuService::text},
      {"set_text", &MenuService::set_text},
      {"is_enabled", &MenuService::is_enabled},
      {"set_enabled", &MenuService::set_enabled},
      {"set_accelerator", &MenuService::set_accelerator},
      {"is_checked", &MenuService::is_checked},
      {"set_checked", &MenuService::set_checked},
      {"set_icon", &MenuService::set_icon},
  };
  auto answer = run_from_table(*this, table, command, call);
  // A change may show in a menu bar: rebuild them after every command that
  // succeeded and could have changed an entry.
  static constexpr std::string_view kReadOnly[] = {"items", "get", "text", "is_enabled",
                                                   "is_checked", "popup"};
  if (answer && std::ranges::find(kReadOnly, command) == std::end(kReadOnly)) {
    widgets_->refresh(call.host);
  }
  return answer;
}

// Fetches a MenuEntry by id and requires its stored kind to equal the kind the page sent. For
// example, a Check's id sent with "MenuItem" fails with "resource id N is a Check, not a
// MenuItem".
Result<std::shared_ptr<MenuEntry>> MenuService::lookup(ResourceTable::Id id,
                                                       MenuKind kind) const {
  auto found = resources_->get<MenuEntry>(id, "a menu or menu item");
  if (!found) return fail(found.error());
  if ((*found)->kind != kind) {
    return fail(format("resource id {} is a {}, not a {}", id, menu_kind_name((*found)->kind),
                       menu_kind_name(kind)));
  }
  return found;
}

// Shared target resolution for commands on one entry. The lookup runs before the applicability
// check, so a bad id or a mismatched kind is reported ahead of "does not apply".
Result<std::shared_ptr<MenuEntry>> MenuService::entry(const Call& call,
                                                      std::initializer_list<MenuKind> kinds,
                                                      std::string_view rid_name,
                                                      std::string_view kind_name) const {
  auto id = resource_id(call.args, rid_name);
  if (!id) return fail(id.error());
  const Json* kind_value = call.args.find(kind_name);
  if (kind_value == nullptr) return fail(call.args.missing(kind_name));
  auto kind = parse_menu_kind(*kind_value);
  if (!kind) return fail(call.args.invalid(kind_name, "a menu kind"));
  auto found = lookup(*id, *kind);
  if (!found) return fail(found.error());
  if (std::ranges::find(kinds, *kind) == kinds.end()) {
    return fail(format("command \"{}\" does not apply to a {}", call.args.command(),
                       menu_kind_name(*kind)));
  }
  return found;
}

namespace {

// Kinds that hold items, kinds that can be items, and kinds that take a key accelerator.
constexpr std::initializer_list<MenuKind> kContainers = {MenuKind::kMenu, MenuKind::kSubmenu};
constexpr std::initializer_list<MenuKind> kItems = {MenuKind::kSubmenu, MenuKind::kMenuItem,
                                                    MenuKind::kCheck, MenuKind::kIcon,
                                                    MenuKind::kPredefined};
constexpr std::initializer_list<MenuKind> kWithAccelerator = {MenuKind::kMenuItem,
                                                              MenuKind::kCheck, MenuKind::kIcon};

}  // namespace

Result<std::shared_ptr<MenuEntry>> MenuService::item_reference(const Args& args,
                                                               std::string_view name,
                                                               const Json& value) const {
  // A reference must be exactly [rid, kind]. An id beyond the range of the table's id type is
  // refused before the cast.
  if (!value.is_array() || value.size() != 2) return fail(args.invalid(name, "[rid, kind] pairs"));
  auto rid = as_whole_number(value[0]);
  auto kind = parse_menu_kind(value[1]);
  if (!rid || *rid > std::numeric_limits<ResourceTable::Id>::max() || !kind) {
    return fail(args.invalid(name, "[rid, kind] pairs"));
  }
  return lookup(static_cast<ResourceTable::Id>(*rid), *kind);
}

Result<std::vector<std::shared_ptr<MenuEntry>>> MenuService::item_list(
    const Call& call, const MenuEntry& parent) const {
  auto list = call.args.array("items");
  if (!list) return fail(list.error());
  std::vector<std::shared_ptr<MenuEntry>> items;
  for (const Json& value : **list) {
    auto item = item_reference(call.args, "items", value);
    if (!item) return fail(item.error());
    // A Menu can only be a root. An item that already contains the parent would close a cycle, so
    // it is refused.
    if ((*item)->kind == MenuKind::kMenu) return fail("a Menu cannot be an item of another menu");
    if ((*item)->contains(&parent)) return fail("a menu cannot contain itself");
    items.push_back(std::move(*item));
  }
  return items;
}

Result<std::shared_ptr<MenuEntry>> MenuService::make_entry(MenuKind kind, const Json& options,
                                                           std::string_view command) {
  static const Json kNoOptions = Json::object();
  // A null or absent options value reads as an empty object, so every option takes its default.
  Args args(command, options.is_null() ? kNoOptions : options);
  if (!options.is_null() && !options.is_object()) {
    return fail(format("command \"{}\": argument \"options\" must be an object", command));
  }
  auto entry = std::make_shared<MenuEntry>();
  entry->kind = kind;
  auto id = args.optional_string("id");
  if (!id) return fail(id.error());
  auto text = args.optional_string("text");
  if (!text) return fail(text.error());
  auto enabled = args.optional_boolean("enabled");
  if (!enabled) return fail(enabled.error());
  auto checked = args.optional_boolean("checked");
  if (!checked) return fail(checked.error());
  auto accelerator = args.optional_string("accelerator");
  if (!accelerator) return fail(accelerator.error());
  if (*accelerator) {
    // The accelerator is checked here but stored as the original text.
    if (auto parsed = parse_accelerator(**accelerator); !parsed) return fail(parsed.error());
    entry->accelerator = *accelerator;
  }
  entry->text = text->value_or("");
  entry->enabled = enabled->value_or(true);
  entry->checked = checked->value_or(false);
  if (kind == MenuKind::kPredefined) {
    const Json* item = args.find("item");
    if (item == nullptr) return fail(args.missing("item"));
    auto predefined_item = parse_predefined(*item);
    if (!predefined_item) return fail(predefined_item.error());
    entry->predefined = *predefined_item;
  }
  if (kind == MenuKind::kIcon && args.find("icon") != nullptr) {
    auto icon_id = resource_id(args, "icon");
    if (!icon_id) return fail(icon_id.error());
    auto icon = resources_->get<Image>(*icon_id, "an image");
    if (!icon) return fail(icon.error());
    entry->icon = std::move(*icon);
  }
  // A new entry cannot yet lie below any existing item, so only the Menu-as-item rule is checked
  // here.
  if (entry->holds_items() && args.find("items") != nullptr) {
    auto list = args.array("items");
    if (!list) return fail(list.error());
    for (const Json& value : **list) {
      auto item = item_reference(args, "items", value);
      if (!item) return fail(item.error());
      if ((*item)->kind == MenuKind::kMenu) return fail("a Menu cannot be an item of another menu");
      entry->items.push_back(std::move(*item));
    }
  }
  // The rid exists only after the table stores the entry. A missing id defaults to the rid as
  // text, e.g. rid 7 gives id "7".
  entry->rid = resources_->add(entry);
  entry->id = id->value_or(format("{}", entry->rid));
  return entry;
}

Result<Json> MenuService::create(const Call& call) {
  const Json* kind_value = call.args.find("kind");
  if (kind_value == nullptr) return fail(call.args.missing("kind"));
  auto kind = parse_menu_kind(*kind_value);
  if (!kind) return fail(call.args.invalid("kind", "a menu kind"));
  const Json* options = call.args.find("options");
  // "options" is optional, and its absence is passed on as null.
  auto made = make_entry(*kind, options == nullptr ? Json(nullptr) : *options, "new");
  if (!made) return fail(made.error());
  // Answers [rid, id] so the page learns both the table id and the item id.
  return Json::array({(*made)->rid, (*made)->id});
}

Result<Json> MenuService::add_items(const Call& call) {
  auto parent = entry(call, kContainers);
  if (!parent) return fail(parent.error());
  auto items = item_list(call, **parent);
  if (!items) return fail(items.error());
  auto& children = (*parent)->items;
  // append starts at the end, while prepend and insert start at 0 unless insert reads "position".
  // A position equal to the size appends, e.g. 3 in a menu of 3 items.
  std::size_t position = call.args.command() == "append" ? children.size() : 0;
  if (call.args.command() == "insert") {
    auto at = call.args.whole_number("position");
    if (!at) return fail(at.error());
    if (*at > children.size()) {
      return fail(format("position {} is past the end of a menu of {} items", *at, children.size()));
    }
    position = static_cast<std::size_t>(*at);
  }
  // The items go in as one block, in the order given.
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), items->begin(),
                  items->end());
  return Json(nullptr);
}

Result<Json> MenuService::remove(const Call& call) {
  auto parent = entry(call, kContainers);
  if (!parent) return fail(parent.error());
  const Json* value = call.args.find("item");
  if (value == nullptr) return fail(call.args.missing("item"));
  auto item = item_reference(call.args, "item", *value);
  if (!item) return fail(item.error());
  auto& children = (*parent)->items;
  // Matches by pointer identity, so only the first occurrence of that entry is removed.
  auto found = std::ranges::find(children, *item);
  if (found == children.end()) {
    return fail(format("resource id {} is not an item of this menu", (*item)->rid));
  }
  children.erase(found);
  return Json(nullptr);
}

Result<Json> MenuService::remove_at(const Call& call) {
  auto parent = entry(call, kContainers);
  if (!parent) return fail(parent.error());
  auto position = call.args.whole_number("position");
  if (!position) return fail(position.error());
  auto& children = (*parent)->items;
  // Unlike insert, the position here must be below the size: a menu of 3 items accepts 0 to 2.
  if (*position >= children.size()) {
    return fail(format("position {} is past the end of a menu of {} items", *position,
                       children.size()));
  }
  auto removed = children.begin() + static_cast<std::ptrdiff_t>(*position);
  // The item is described before erase, while the iterator is still valid.
  Json description = describe(**removed);
  children.erase(removed);
  return description;
}

Result<Json> MenuService::items(const Call& call) {
  auto parent = entry(call, kContainers);
  if (!parent) return fail(parent.error());
  Json list = Json::array();
  for (const auto& item : (*parent)->items) list.push_back(describe(*item));
  return list;
}

namespace {

// Depth-first search by item id through nested submenus. The first match in item order wins, and
// the menu's own id is not compared.
const MenuEntry* find_by_id(const MenuEntry& menu, std::string_view id) {
  for (const auto& item : menu.items) {
    if (item->id == id) return item.get();
    if (const MenuEntry* below = find_by_id(*item, id)) return below;
  }
  return nullptr;
}

}  // namespace

Result<Json> MenuService::get(const Call& call) {
  auto parent = entry(call, kContainers);
  if (!parent) return fail(parent.error());
  auto id = call.args.string("id");
  if (!id) return fail(id.error());
  const MenuEntry* found = find_by_id(**parent, *id);
  // An unknown id answers null instead of failing.
  return found == nullptr ? Json(nullptr) : describe(*found);
}

Result<Json> MenuService::popup(const Call& call) {
  auto menu = entry(call, kContainers);
  if (!menu) return fail(menu.error());
  auto label = call.window_label("window");
  if (!label) return fail(label.error());
  // Stays empty when "at" is absent; when given, it must be an object with numeric x and y.
  std::optional<std::pair<double, double>> at;
  if (call.args.find("at") != nullptr) {
    auto place = call.args.object("at");
    if (!place) return fail(place.error());
    Args point(call.args.command(), **place);
    auto x = point.number("x");
    if (!x) return fail(x.error());
    auto y = point.number("y");
    if (!y) return fail(y.error());
    at.emplace(*x, *y);
  }
  widgets_->popup(call.host, *label, *menu, at);
  return Json(nullptr);
}

// Creates a predefined item and registers it, so it has a rid and a default id like any entry the
// page makes.
std::shared_ptr<MenuEntry> MenuService::predefined(PredefinedItem item) {
  auto entry = std::make_shared<MenuEntry>();
  entry->kind = MenuKind::kPredefined;
  entry->predefined = item;
  entry->rid = resources_->add(entry);
  entry->id = format("{}", entry->rid);
  return entry;
}

Result<Json> MenuService::create_default(const Call&) {
  // Each submenu and each predefined item inside it is registered, so the page can address them
  // later.
  auto submenu = [&](std::string text, std::initializer_list<PredefinedItem> items) {
    auto entry = std::make_shared<MenuEntry>();
    entry->kind = MenuKind::kSubmenu;
    entry->text = std::move(text);
    for (PredefinedItem item : items) entry->items.push_back(predefined(item));
    entry->rid = resources_->add(entry);
    entry->id = format("{}", entry->rid);
    return entry;
  };
  using enum PredefinedItem;
  auto menu = std::make_shared<MenuEntry>();
  menu->kind = MenuKind::kMenu;
  // File holds Close Window and Quit; Edit holds the editing actions, split into groups by
  // separators.
  menu->items.push_back(submenu("File", {kCloseWindow, kQuit}));
  menu->items.push_back(
      submenu("Edit", {kUndo, kRedo, kSeparator, kCut, kCopy, kPaste, kSeparator, kSelectAll}));
  menu->rid = resources_->add(menu);
  menu->id = format("{}", menu->rid);
  return Json::array({menu->rid, menu->id});
}

Result<Json> MenuService::set_as_app_menu(const Call& call) {
  auto menu = entry(call, {MenuKind::kMenu});
  if (!menu) return fail(menu.error());
  // Sets the same menu on each window the host lists at the time of this call.
  for (const std::string& label : call.host.labels()) {
    widgets_->set_window_menu(call.host, label, *menu);
  }
  return Json(nullptr);
}

Result<Json> MenuService::set_as_window_menu(const Call& call) {
  auto menu = entry(call, {MenuKind::kMenu});
  if (!menu) return fail(menu.error());
  auto label = call.window_label("window");
  if (!label) return fail(label.error());
  widgets_->set_window_menu(call.host, *label, *menu);
  return Json(nullptr);
}

// Only checks that the id names a Submenu and answers null; no entry is changed.
Result<Json> MenuService::set_as_macos_menu(const Call& call) {
  auto menu = entry(call, {MenuKind::kSubmenu});
  if (!menu) return fail(menu.error());
  return Json(nullptr);
}

Result<Json> MenuService::text(const Call& call) {
  auto item = entry(call, kItems);
  if (!item) return fail(item.error());
  return Json((*item)->text);
}

Result<Json> MenuService::set_text(const Call& call) {
  auto item = entry(call, kItems);
  if (!item) return fail(item.error());
  auto text_value = call.args.string("text");
  if (!text_value) return fail(text_value.error());
  (*item)->text = std::move(*text_value);
  return Json(nullptr);
}

// flag and set_flag share the kind check and reach one bool field through a member pointer, so the
// enabled and checked commands need no code of their own.
Result<Json> MenuService::flag(const Call& call, std::initializer_list<MenuKind> kinds,
                               bool MenuEntry::*member) {
  auto item = entry(call, kinds);
  if (!item) return fail(item.error());
  return Json((**item).*member);
}

Result<Json> MenuService::set_flag(const Call& call, std::initializer_list<MenuKind> kinds,
                                   std::string_view name, bool MenuEntry::*member) {
  auto item = entry(call, kinds);
  if (!item) return fail(item.error());
  // optional_boolean reports a wrongly typed value as an error, and an absent value is turned into
  // a missing-argument error here.
  auto value = call.args.optional_boolean(name);
  if (!value) return fail(value.error());
  if (!*value) return fail(call.args.missing(name));
  (**item).*member = **value;
  return Json(nullptr);
}

Result<Json> MenuService::is_enabled(const Call& call) {
  return flag(call, kItems, &MenuEntry::enabled);
}

Result<Json> MenuService::set_enabled(const Call& call) {
  return set_flag(call, kItems, "enabled", &MenuEntry::enabled);
}

Result<Json> MenuService::set_accelerator(const Call& call) {
  auto item = entry(call, kWithAccelerator);
  if (!item) return fail(item.error());
  // An absent accelerator clears the stored one. A given one must parse before it replaces the
  // stored text.
  auto accelerator = call.args.optional_string("accelerator");
  if (!accelerator) return fail(accelerator.error());
  if (*accelerator) {
    if (auto parsed = parse_accelerator(**accelerator); !parsed) {
      return fail(format("command \"set_accelerator\": {}", parsed.error().message()));
    }
  }
  (*item)->accelerator = *accelerator;
  return Json(nullptr);
}

Result<Json> MenuService::is_checked(const Call& call) {
  return flag(call, {MenuKind::kCheck}, &MenuEntry::checked);
}

Result<Json> MenuService::set_checked(const Call& call) {
  return set_flag(call, {MenuKind::kCheck}, "checked", &MenuEntry::checked);
}

Result<Json> MenuService::set_icon(const Call& call) {
  auto item = entry(call, {MenuKind::kIcon});
  if (!item) return fail(item.error());
  const Json* icon = call.args.find("icon");
  // Leaving out the icon argument removes the item's icon.
  if (icon == nullptr) {
    (*item)->icon.reset();
    return Json(nullptr);
  }
  // Text or object icons are refused before resource_id is tried, so they get this message instead
  // of a type error.
  if (icon->is_string() || icon->is_object()) {
    return fail("command \"set_icon\": native icons are not supported on this platform");
  }
  auto icon_id = resource_id(call.args, "icon");
  if (!icon_id) return fail(icon_id.error());
  auto image = resources_->get<Image>(*icon_id, "an image");
  if (!image) return fail(image.error());
  (*item)->icon = std::move(*image);
  return Json(nullptr);
}

}  // namespace kemro::shell::services
