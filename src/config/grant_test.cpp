/*
 * Checks the grant's resolution and the granted-command table against a written-out list of the
 * command keys the window "main" may call. Resolution tests use the compiled-in manifest
 * catalogue, or a small hand-built one that shows how identifiers split and how self-containing
 * sets fail. Table and access tests share one authority, built on first use, and check its entries
 * by key, order, window pattern, origin pattern and scope, then ask it to decide whole calls.
 */
#include "config/grant.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/authority.h"
#include "config/manifests.h"

namespace kemro::config {
namespace {

using shell::acl::CommandTable;
using shell::acl::ManifestCatalogue;
using shell::acl::Origin;
using shell::acl::RemoteUrlPattern;

// The commands the window "main" may call, written out by service.
const std::vector<std::string> kGrantedKeys = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows", "plugin:app|version", "plugin:event|emit",
    "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size", "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get",
    "plugin:menu|insert", "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items",
    "plugin:menu|new", "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:opener|open_path", "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname",
    "plugin:path|is_absolute", "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory", "plugin:resources|close", "plugin:shell|open",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
    "plugin:tray|set_visible", "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size", "plugin:window|activity_name",
    "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows",
    "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
    "plugin:window|title",
};

// Built on first call and kept for the program's life, so every test reads one catalogue and the
// pointers inside ResolvedPermission results stay valid.
const ManifestCatalogue& catalogue() {
  static const ManifestCatalogue built = manifest_catalogue();
  return built;
}

// Built once on first use. A build failure is reported in whichever test asks first. Later calls
// return the same object, so its table entries keep stable addresses that access decisions are
// compared against.
const shell::acl::Authority& authority() {
  static const shell::acl::Authority built = [] {
    auto result = build_authority();
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return std::move(*result);
  }();
  return built;
}

// The command keys a resolution reaches, each once, with how often.
std::map<std::string, int> reached_keys(std::string_view qualified) {
  auto resolved = resolve_identifier(catalogue(), qualified);
  EXPECT_TRUE(resolved.has_value()) << qualified << ": " << resolved.error().message();
  std::map<std::string, int> keys;
  // On a failed resolution the expectation above records it and the loop runs over an empty list,
  // so the caller gets an empty map.
  for (const auto& permission : resolved.value_or(std::vector<ResolvedPermission>{})) {
    // Only commands_allow is counted, so a deny permission adds nothing. A permission reached
    // twice adds its commands twice, which shows up as a count of 2.
    for (const auto& command : permission.permission->commands_allow) {
      ++keys[command_key(permission.manifest_key, command)];
    }
  }
  return keys;
}

// The map yields keys in sorted order, so kGrantedKeys must be written in that order. Only
// opener's open_path carries a scope, the home-folder scope 1.
TEST(Grant, ResolvedKeysEqualTheWrittenOutTable) {
  auto keys = granted_command_keys(catalogue());
  ASSERT_TRUE(keys.has_value()) << keys.error().message();
  std::vector<std::string> names;
  for (const auto& [key, scope] : *keys) {
    names.push_back(key);
    EXPECT_EQ(scope, key == "plugin:opener|open_path" ? std::optional<std::uint64_t>(1)
                                                      : std::nullopt)
        << key;
  }
  EXPECT_EQ(names, kGrantedKeys);
}

// The nine core default sets hold 8+4+5+22+8+1+12+4+28 = 92 allow permissions of one command each,
// so 92 keys that all have count 1 means no command is reached through two sets. The expected list
// is kGrantedKeys without the opener and shell keys, and filtering keeps its sorted order.
TEST(Grant, CoreSetReachesNinetyTwoDistinctCommandsOfTheNineServices) {
  auto keys = reached_keys("core:default");
  EXPECT_EQ(keys.size(), 92u);
  std::vector<std::string> core_granted;
  for (const auto& key : kGrantedKeys) {
    if (!key.starts_with("plugin:opener|") && !key.starts_with("plugin:shell|")) {
      core_granted.push_back(key);
    }
  }
  std::vector<std::string> reached;
  for (const auto& [key, count] : keys) {
    reached.push_back(key);
    EXPECT_EQ(count, 1) << key << " reached more than once";
  }
  EXPECT_EQ(reached, core_granted);
}

TEST(Grant, EachDefaultSetReachesItsServicesGrantedCommands) {
  struct Case {
    std::string_view identifier;
    std::size_t commands;
  };
  // Each identifier's reached keys must all occur exactly once in the grant. opener:default
  // expects 2 for three members because allow-default-urls carries link patterns and no command.
  // With open_path and shell's 1, that gives 92 + 3 + 1 = 96 keys.
  const Case cases[] = {
      {"core:app:default", 8},      {"core:event:default", 4},  {"core:image:default", 5},
      {"core:menu:default", 22},    {"core:path:default", 8},   {"core:resources:default", 1},
      {"core:tray:default", 12},    {"core:webview:default", 4}, {"core:window:default", 28},
      {"opener:default", 2},        {"shell:default", 1},
  };
  for (const Case& c : cases) {
    auto keys = reached_keys(c.identifier);
    EXPECT_EQ(keys.size(), c.commands) << c.identifier;
    for (const auto& [key, count] : keys) {
      EXPECT_EQ(std::ranges::count(kGrantedKeys, key), 1) << c.identifier << " reaches " << key;
    }
  }
}

TEST(Grant, ResolvesSetsMembersAndSinglePermissions) {
  // A set resolves to its members in the set's written order, not key order, each tagged with the
  // set's own manifest.
  auto opener = resolve_identifier(catalogue(), "opener:default");
  ASSERT_TRUE(opener.has_value());
  std::vector<std::string> identifiers;
  for (const auto& permission : *opener) {
    EXPECT_EQ(permission.manifest_key, "opener");
    identifiers.push_back(permission.permission->identifier);
  }
  EXPECT_EQ(identifiers, (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                                   "allow-default-urls"}));
  // The link patterns come along with the set.
  EXPECT_TRUE((*opener)[2].permission->scope_allow.has_value());

  // An identifier that names no set resolves to that one permission alone, tagged with the text
  // before the last colon.
  auto single = resolve_identifier(catalogue(), "core:window:deny-close");
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ((*single)[0].manifest_key, "core:window");
  EXPECT_EQ((*single)[0].permission->commands_deny, std::vector<std::string>{"close"});
  // Nothing the deny side names is granted by resolving it.
  EXPECT_TRUE(reached_keys("core:window:deny-close").empty());
}

TEST(Grant, RefusesIdentifiersTheCatalogueLacks) {
  // Each entry fails for its own reason: no colon, a manifest with no permissions, an unknown
  // identifier in a known manifest, an unknown manifest, a trailing hyphen that only a prefix
  // match would accept, an empty identifier, an empty manifest key, or empty input.
  const std::string_view cases[] = {
      "default",                  // names no manifest
      "allow-open-path",
      "core:allow-version",       // "core" has no permissions
      "core:app:allow-nothing",
      "core:application:default", // no such manifest
      "core:window:allow-set-size-",
      "opener:",
      ":default",
      "",
  };
  for (std::string_view identifier : cases) {
    EXPECT_FALSE(resolve_identifier(catalogue(), identifier).has_value()) << identifier;
  }
}

TEST(Grant, SplitsAtTheLastColonAndResolvesBareMembersInTheirOwnManifest) {
  ManifestCatalogue custom;
  shell::acl::Permission go;
  go.identifier = "allow-go";
  go.commands_allow = {"go"};
  // emplace stores a copy of go, so changing go.commands_allow below leaves a:b with "go" while c
  // gets "other_go". That difference tells the two apart after resolution.
  custom["a:b"].permissions.emplace("allow-go", go);
  go.commands_allow = {"other_go"};
  custom["c"].permissions.emplace("allow-go", go);
  // The bare member resolves within a:b and the qualified one within c, so a:b:default yields two
  // permissions from two manifests.
  custom["a:b"].default_set = shell::acl::PermissionSet{"default", "", {"allow-go", "c:allow-go"}};
  // Sets that contain themselves, directly and through another set.
  custom["c"].default_set = shell::acl::PermissionSet{"default", "", {"allow-go", "default"}};
  custom["x"].default_set = shell::acl::PermissionSet{"default", "", {"y:default"}};
  custom["y"].default_set = shell::acl::PermissionSet{"default", "", {"x:default"}};

  auto inner = resolve_identifier(custom, "a:b:allow-go");
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ((*inner)[0].manifest_key, "a:b");
  auto through_set = resolve_identifier(custom, "a:b:default");
  ASSERT_TRUE(through_set.has_value());
  ASSERT_EQ(through_set->size(), 2u);
  EXPECT_EQ((*through_set)[0].permission->commands_allow, std::vector<std::string>{"go"});
  EXPECT_EQ((*through_set)[1].manifest_key, "c");
  // c:default names itself as its bare member "default", and x:default reaches itself through
  // y:default. Both must fail with "contains itself" in the message rather than recurse.
  for (std::string_view looping : {"c:default", "x:default"}) {
    auto cycle = resolve_identifier(custom, looping);
    ASSERT_FALSE(cycle.has_value()) << looping;
    EXPECT_NE(cycle.error().message().find("contains itself"), std::string::npos)
        << cycle.error().message();
  }
}

TEST(Grant, CommandKeysUseTheBareServiceName) {
  // core:window and core:app appear in keys by their bare names, opener and shell by their whole
  // keys, and "core" alone comes back unchanged.
  EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(command_key("core:app", "shell_version"), "plugin:app|shell_version");
  EXPECT_EQ(command_key("opener", "open_url"), "plugin:opener|open_url");
  EXPECT_EQ(command_key("shell", "open"), "plugin:shell|open");
  EXPECT_EQ(service_name("core"), "core");
}

TEST(GrantedCommands, TwoEntriesPerKeyLocalFirst) {
  const CommandTable& table = authority().allowed_commands;
  std::vector<std::string> keys;
  // Holds the address of each remote entry's compiled pattern. It ends with one element only if
  // all remote entries share it.
  std::set<const url_pattern::UrlPattern*> patterns;
  for (const auto& [key, entries] : table) {
    keys.push_back(key);
    ASSERT_EQ(entries.size(), 2u) << key;
    std::optional<std::uint64_t> scope;
    if (key == "plugin:opener|open_path") scope = 1;
    EXPECT_TRUE(std::holds_alternative<shell::acl::LocalContext>(entries[0].context)) << key;
    ASSERT_TRUE(std::holds_alternative<RemoteUrlPattern>(entries[1].context)) << key;
    const auto& remote = std::get<RemoteUrlPattern>(entries[1].context);
    EXPECT_EQ(remote.text, "http://127.0.0.1:*") << key;
    ASSERT_NE(remote.pattern, nullptr) << key;
    patterns.insert(remote.pattern.get());
    for (const auto& entry : entries) {
      ASSERT_EQ(entry.windows.size(), 1u) << key;
      EXPECT_EQ(entry.windows[0].text(), "main") << key;
      EXPECT_TRUE(entry.webviews.empty()) << key;
      EXPECT_EQ(entry.scope_id, scope) << key;
    }
  }
  EXPECT_EQ(keys, kGrantedKeys);
  // The 96 remote entries share one compiled pattern.
  EXPECT_EQ(patterns.size(), 1u);
}

TEST(GrantedCommands, LeavesOutWhatTheGrantDoesNotReach) {
  // Near misses of granted keys: commands outside the default sets, the manifest key in place of
  // the service name, another case, a trailing space, no command part, and no "plugin:" prefix.
  // Each must fail an exact-key lookup.
  const std::string_view missing[] = {
      "plugin:shell|execute",     "plugin:shell|spawn",         "plugin:window|close",
      "plugin:window|set_title",  "plugin:core:window|title",   "plugin:app|app_hide",
      "plugin:app|set_app_theme", "plugin:webview|create_webview", "plugin:window|Title",
      "plugin:window|title ",     "plugin:window",              "window|title",
  };
  for (std::string_view key : missing) {
    EXPECT_FALSE(authority().allowed_commands.contains(std::string(key))) << key;
  }
}

// A local origin carries an empty URL, so only its kind marks it as the application's own page.
Origin local() { return {.kind = Origin::Kind::kLocal, .url = ""}; }
Origin remote(std::string url) { return {.kind = Origin::Kind::kRemote, .url = std::move(url)}; }

TEST(GrantedCommands, AdmitOnlyTheMainWindowOnLocalOrLoopbackPages) {
  enum class Outcome { kLocalEntry, kRemoteEntry, kRefused };
  struct Case {
    std::string_view key;
    std::string_view window;
    std::string_view webview;
    Origin origin;
    Outcome outcome;
  };
  const Case cases[] = {
      {"plugin:opener|open_url", "main", "main", local(), Outcome::kLocalEntry},
      {"plugin:opener|open_url", "main", "main", remote("http://127.0.0.1:1420/"),
       Outcome::kRemoteEntry},
      {"plugin:opener|open_url", "main", "main", remote("http://127.0.0.1/"), Outcome::kRemoteEntry},
      {"plugin:window|title", "main", "main", remote("http://127.0.0.1:65535/a/b?c=d#e"),
       Outcome::kRemoteEntry},
      {"plugin:window|title", "main", "main", remote("http://user:pw@127.0.0.1:9/"),
       Outcome::kRemoteEntry},
      {"plugin:tray|new", "main", "main", local(), Outcome::kLocalEntry},
      {"plugin:shell|open", "main", "", remote("http://127.0.0.1:8000/"), Outcome::kRemoteEntry},
      // Only the label "main" itself.
      {"plugin:opener|open_url", "main2", "main", local(), Outcome::kRefused},
      {"plugin:opener|open_url", "Main", "main", local(), Outcome::kRefused},
      {"plugin:opener|open_url", "mai", "main", local(), Outcome::kRefused},
      {"plugin:opener|open_url", "", "main", local(), Outcome::kRefused},
      {"plugin:opener|open_url", "other", "main", remote("http://127.0.0.1:1/"), Outcome::kRefused},
      // Remote pages other than plain http on 127.0.0.1.
      {"plugin:opener|open_url", "main", "main", remote("https://127.0.0.1:1/"), Outcome::kRefused},
      {"plugin:opener|open_url", "main", "main", remote("http://localhost:1/"), Outcome::kRefused},
      {"plugin:opener|open_url", "main", "main", remote("http://127.0.0.1.evil.test/"),
       Outcome::kRefused},
      {"plugin:opener|open_url", "main", "main", remote("http://127.0.0.1:1@evil.test/"),
       Outcome::kRefused},
      {"plugin:opener|open_url", "main", "main", remote("http://[::1]:1/"), Outcome::kRefused},
      {"plugin:opener|open_url", "main", "main", remote("http://127.0.0.10/"), Outcome::kRefused},
      {"plugin:opener|open_url", "main", "main", remote("http://127.0.0.2:1/"), Outcome::kRefused},
      {"plugin:opener|open_url", "main", "main", remote("ws://127.0.0.1:1/"), Outcome::kRefused},
      {"plugin:opener|open_url", "main", "main", remote(""), Outcome::kRefused},
      {"plugin:opener|open_url", "main", "main", remote("not a url"), Outcome::kRefused},
      // An address that looks like the application's own pages is still remote.
      {"plugin:opener|open_url", "main", "main", remote("kemro://localhost/index.html"),
       Outcome::kRefused},
      // Keys the grant does not hold, from the best-placed caller.
      {"plugin:shell|execute", "main", "main", local(), Outcome::kRefused},
      {"plugin:window|close", "main", "main", local(), Outcome::kRefused},
      {"plugin:core:window|title", "main", "main", local(), Outcome::kRefused},
  };
  for (const Case& c : cases) {
    auto decision = authority().resolve_access({.command_key = c.key, .window_label = c.window,
                                                .webview_label = c.webview, .origin = c.origin});
    // Names the key, window, URL and origin kind in failure messages, since one key recurs across
    // many cases.
    std::string what = std::string(c.key) + " window \"" + std::string(c.window) + "\" page \"" +
                       c.origin.url + "\" " + (c.origin.kind == Origin::Kind::kLocal ? "local" : "remote");
    if (c.outcome == Outcome::kRefused) {
      EXPECT_FALSE(decision.has_value()) << what;
      continue;
    }
    ASSERT_TRUE(decision.has_value()) << what;
    // The decision must be exactly one pointer to the table's own entry, at position 0 for local
    // or 1 for remote. So it is compared by address, not by value.
    const auto& entries = authority().allowed_commands.at(std::string(c.key));
    std::size_t position = c.outcome == Outcome::kLocalEntry ? 0 : 1;
    EXPECT_EQ(*decision, std::vector<const shell::acl::ResolvedEntry*>{&entries[position]}) << what;
  }
}

}  // namespace
}  // namespace kemro::config
