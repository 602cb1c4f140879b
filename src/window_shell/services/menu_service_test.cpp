#include "window_shell/services/menu_service.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "window_shell/services/resources_service.h"
#include "support/stand_in_host.h"

namespace kemro::shell::services {
namespace {

using testing::invocation;
using testing::StandInHost;

// Each test gets a fresh host, table and pair of services, so rids and entries never carry over
// between tests.
class MenuServiceTest : public ::testing::Test {
 protected:
  // Sends one "menu" command through run, the same entry point a page's call would reach.
  Result<Json> call(std::string command, Json args) {
    return menus.run(host, invocation("menu", std::move(command), std::move(args)));
  }
  // Makes an entry and returns [rid, kind] for it.
  Json make(std::string kind, Json options) {
    // The answer to "new" is [rid, id]; only the rid is kept, paired with the kind the caller
    // chose.
    auto made = call("new", {{"kind", kind}, {"options", options}});
    EXPECT_TRUE(made.has_value()) << kind << " " << options.dump() << ": " << made.error().message();
    // On failure the rid falls back to 0, giving [0, kind]: the test keeps running and the later
    // calls that use it fail, while the EXPECT above records the cause.
    return Json::array({made.value_or(Json::array({0}))[0], kind});
  }
  // Writes rid and kind last, so any rid or kind already in `extra` is overwritten by the
  // reference's.
  Json args_for(const Json& reference, Json extra = Json::object()) {
    extra["rid"] = reference[0];
    extra["kind"] = reference[1];
    return extra;
  }
  // Returns ids in the order the menu holds its items, so tests can check positions after insert,
  // remove and prepend.
  std::vector<std::string> item_ids(const Json& reference) {
    std::vector<std::string> ids;
    auto items = call("items", args_for(reference));
    EXPECT_TRUE(items.has_value()) << items.error().message();
    for (const Json& item : items.value_or(Json::array())) {
      ids.push_back(item["id"].get<std::string>());
    }
    return ids;
  }

  // Declared before the services because members are built in declaration order and both services
  // take `table` in their initializers.
  StandInHost host;
  std::shared_ptr<ResourceTable> table = std::make_shared<ResourceTable>();
  MenuService menus{table, std::make_shared<EventHub>()};
  ResourcesService resources{table};
};

// Trace of the item order in "file": created with [open, quit]; insert wrap at 1 gives [open,
// wrap, quit]; remove_at 0 drops open, leaving [wrap, quit]; remove quit leaves [wrap]; prepend
// quit gives [quit, wrap]. A removed entry keeps its rid and can be added again.
TEST_F(MenuServiceTest, MenuIsBuiltReadBackAndClosed) {
  Json open = make("MenuItem", {{"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}});
  Json wrap = make("Check", {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}});
  Json quit = make("Predefined", {{"id", "quit"}, {"item", "Quit"}});
  Json file = make("Submenu", {{"id", "file"}, {"text", "File"}, {"items", {open, quit}}});
  Json bar = make("Menu", {{"id", "bar"}});

  ASSERT_TRUE(call("append", args_for(bar, {{"items", {file}}})).has_value());
  ASSERT_TRUE(call("insert", args_for(file, {{"items", {wrap}}, {"position", 1}})).has_value());
  EXPECT_EQ(item_ids(file), (std::vector<std::string>{"open", "wrap", "quit"}));

  // "get" is asked on "bar", not on "file", and still finds "wrap" inside the submenu, so the
  // search by id reaches nested items.
  auto found = call("get", args_for(bar, {{"id", "wrap"}}));
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ((*found)["rid"], wrap[0]);
  EXPECT_EQ((*found)["kind"], "Check");
  // An id that matches no item answers null rather than an error.
  EXPECT_EQ(call("get", args_for(bar, {{"id", "missing"}})).value(), Json(nullptr));

  EXPECT_EQ(call("text", args_for(open)).value(), "Open");
  ASSERT_TRUE(call("set_text", args_for(open, {{"text", "Open…"}})).has_value());
  EXPECT_EQ(call("text", args_for(open)).value(), "Open…");
  EXPECT_EQ(call("is_checked", args_for(wrap)).value(), true);
  ASSERT_TRUE(call("set_checked", args_for(wrap, {{"checked", false}})).has_value());
  EXPECT_EQ(call("is_checked", args_for(wrap)).value(), false);
  ASSERT_TRUE(call("set_enabled", args_for(open, {{"enabled", false}})).has_value());
  EXPECT_EQ(call("is_enabled", args_for(open)).value(), false);

  auto removed = call("remove_at", args_for(file, {{"position", 0}}));
  ASSERT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_EQ((*removed)["id"], "open");
  ASSERT_TRUE(call("remove", args_for(file, {{"item", quit}})).has_value());
  EXPECT_EQ(item_ids(file), (std::vector<std::string>{"wrap"}));
  ASSERT_TRUE(call("prepend", args_for(file, {{"items", {quit}}})).has_value());
  EXPECT_EQ(item_ids(file), (std::vector<std::string>{"quit", "wrap"}));

  // Closing "bar" removes exactly one table entry; its submenu and items stay in the table as
  // resources of their own.
  std::size_t before = table->size();
  ASSERT_TRUE(resources.run(host, invocation("resources", "close", {{"rid", bar[0]}})).has_value());
  EXPECT_EQ(table->size(), before - 1);
  // Once its rid is closed the menu can no longer be looked up, so commands on it fail.
  EXPECT_FALSE(call("items", args_for(bar)).has_value());
}

// "create_default" answers with the new menu's rid first; the test pairs it with "Menu" to form a
// reference.
TEST_F(MenuServiceTest, DefaultMenuHoldsFileAndEdit) {
  auto made = call("create_default", Json::object());
  ASSERT_TRUE(made.has_value()) << made.error().message();
  Json menu = Json::array({(*made)[0], "Menu"});
  auto items = call("items", args_for(menu)).value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(call("text", {{"rid", items[0]["rid"]}, {"kind", "Submenu"}}).value(), "File");
  EXPECT_EQ(call("text", {{"rid", items[1]["rid"]}, {"kind", "Submenu"}}).value(), "Edit");
  auto edit = call("items", {{"rid", items[1]["rid"]}, {"kind", "Submenu"}}).value();
  // The count fixes how many entries the default Edit submenu holds; changing its contents must
  // change this number.
  EXPECT_EQ(edit.size(), 8u);
}

// "inner" already holds "outer", so appending "inner" to "outer" would close a loop; both the
// direct and the indirect case give the same message.
TEST_F(MenuServiceTest, MenusCannotContainThemselves) {
  Json outer = make("Submenu", {{"text", "Outer"}});
  Json inner = make("Submenu", {{"text", "Inner"}, {"items", {outer}}});
  auto self = call("append", args_for(outer, {{"items", {outer}}}));
  ASSERT_FALSE(self.has_value());
  EXPECT_EQ(self.error().message(), "a menu cannot contain itself");
  auto loop = call("append", args_for(outer, {{"items", {inner}}}));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().message(), "a menu cannot contain itself");
}

// Expected values show the mapping: CmdOrCtrl becomes Control, Alt becomes GDK_MOD1_MASK, Enter
// becomes Return, Plus names the plus key, letters become lower-case key values, and a lone key
// has no modifiers.
TEST(MenuAccelerators, ParseIntoGdkKeys) {
  struct Case {
    std::string_view text;
    unsigned key;
    unsigned modifiers;
  };
  const Case good[] = {
      {"CmdOrCtrl+S", GDK_KEY_s, GDK_CONTROL_MASK},
      {"Ctrl+Shift+K", GDK_KEY_k, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
      {"Super+Enter", GDK_KEY_Return, GDK_SUPER_MASK},
      {"Ctrl+Plus", GDK_KEY_plus, GDK_CONTROL_MASK},
      {"F12", GDK_KEY_F12, 0},
      {"Shift+PageDown", GDK_KEY_Page_Down, GDK_SHIFT_MASK},
      {"Ctrl+1", GDK_KEY_1, GDK_CONTROL_MASK},
  };
  for (const Case& c : good) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->key, c.key) << c.text;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
  }
  // Refused inputs: empty text, a missing key after "+", an unknown modifier, a function key past
  // F24, an unknown key name, "+" alone, and a space used as the key.
  for (std::string_view bad : {"", "Ctrl+", "Hyper+S", "Ctrl+F25", "Ctrl+NoSuchKey", "+", "Ctrl+ "}) {
    EXPECT_FALSE(parse_accelerator(bad).has_value()) << bad;
  }
}

// Each case must fail, and its message must contain the expected text; matching is by substring,
// so some cases give only the distinctive part.
TEST_F(MenuServiceTest, BadArgumentsAreAnsweredWithErrors) {
  Json item = make("MenuItem", {{"text", "Item"}});
  Json menu = make("Menu", Json::object());
  // An Icon entry, used by the set_icon cases that reject a native icon name and a rid that is not
  // an image.
  Json image_like = make("Icon", {{"text", "Icon"}});
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // A "Menu" may not be an item of another menu, while a "Submenu" may; a position equal to the
  // item count is accepted by insert, so 5 fails on an empty menu while 0 would not.
  const Case cases[] = {
      {"new", Json::object(), "command \"new\": missing argument \"kind\""},
      {"new", {{"kind", "Window"}}, "command \"new\": argument \"kind\" must be a menu kind"},
      {"new", {{"kind", "MenuItem"}, {"options", 3}}, "command \"new\": argument \"options\" must be an object"},
      {"new", {{"kind", "MenuItem"}, {"options", {{"text", 3}}}}, "command \"new\": argument \"text\" must be a string"},
      {"new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Hyper+X"}}}}, "invalid accelerator \"Hyper+X\""},
      {"new", {{"kind", "Predefined"}, {"options", Json::object()}}, "command \"new\": missing argument \"item\""},
      {"new", {{"kind", "Predefined"}, {"options", {{"item", "About"}}}}, "predefined item \"About\" is not supported on this platform"},
      {"new", {{"kind", "Predefined"}, {"options", {{"item", "Teleport"}}}}, "unknown predefined item \"Teleport\""},
      {"new", {{"kind", "Icon"}, {"options", {{"icon", 999}}}}, "resource id 999 not found"},
      {"new", {{"kind", "Submenu"}, {"options", {{"items", {menu}}}}}, "a Menu cannot be an item of another menu"},
      {"append", {{"rid", menu[0]}}, "command \"append\": missing argument \"kind\""},
      {"append", args_for(menu), "command \"append\": missing argument \"items\""},
      {"append", args_for(menu, {{"items", {{1}}}}), "command \"append\": argument \"items\" must be [rid, kind] pairs"},
      {"append", args_for(menu, {{"items", {{item[0], "Check"}}}}), "is a MenuItem, not a Check"},
      {"append", args_for(item, {{"items", Json::array()}}), "command \"append\" does not apply to a MenuItem"},
      {"append", {{"rid", 999}, {"kind", "Menu"}}, "resource id 999 not found"},
      {"insert", args_for(menu, {{"items", {item}}, {"position", 5}}), "position 5 is past the end of a menu of 0 items"},
      {"remove", args_for(menu, {{"item", item}}), "is not an item of this menu"},
      {"remove_at", args_for(menu, {{"position", 0}}), "position 0 is past the end of a menu of 0 items"},
      {"get", args_for(menu), "command \"get\": missing argument \"id\""},
      {"text", args_for(menu), "command \"text\" does not apply to a Menu"},
      {"set_text", args_for(item), "command \"set_text\": missing argument \"text\""},
      {"set_enabled", args_for(item, {{"enabled", "yes"}}), "command \"set_enabled\": argument \"enabled\" must be true or false"},
      {"set_checked", args_for(item, {{"checked", true}}), "command \"set_checked\" does not apply to a MenuItem"},
      {"set_accelerator", args_for(item, {{"accelerator", "Ctrl+"}}), "command \"set_accelerator\": invalid accelerator"},
      {"set_icon", args_for(image_like, {{"icon", "NSFolder"}}), "command \"set_icon\": native icons are not supported on this platform"},
      {"set_icon", args_for(image_like, {{"icon", menu[0]}}), "is not an image"},
      {"popup", args_for(menu, {{"window", "ghost"}}), "window \"ghost\" not found"},
      {"set_as_window_menu", args_for(item), "command \"set_as_window_menu\" does not apply to a MenuItem"},
      {"set_as_help_menu_for_nsapp", args_for(menu), "command \"set_as_help_menu_for_nsapp\" does not apply to a Menu"},
      {"destroy", Json::object(), "service \"menu\" has no command \"destroy\""},
  };
  for (const Case& c : cases) {
    std::string shown = c.command + " " + c.args.dump();
    auto answer = call(c.command, c.args);
    // The dereference in the message runs only when the assertion fails, that is, when the answer
    // holds a value.
    ASSERT_FALSE(answer.has_value()) << shown << " answered " << answer->dump();
    EXPECT_NE(answer.error().message().find(c.error), std::string::npos)
        << shown << "\n  got: " << answer.error().message() << "\n  want: " << c.error;
  }
}

}  // namespace
}  // namespace kemro::shell::services
