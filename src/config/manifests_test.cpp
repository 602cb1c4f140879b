/*
 * Checks the compiled-in manifest catalogue against written-out expectations: the twelve manifests
 * in key order with their permission counts, and the allow/deny naming rule that ties each
 * identifier to one command. It also checks the written order of every default set and the
 * opener's link patterns. All tests share one catalogue built on first use. find_permission looks
 * identifiers up whole within one manifest, which shows that near names, and equal names in other
 * manifests, are separate records.
 */
#include "config/manifests.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace kemro::config {
namespace {

using shell::acl::Manifest;
using shell::acl::ManifestCatalogue;
using shell::acl::Permission;

// Built once and kept for the program's life, so pointers returned by find_permission stay valid
// across tests.
const ManifestCatalogue& catalogue() {
  static const ManifestCatalogue built = manifest_catalogue();
  return built;
}

// Returns null for an identifier the manifest lacks, so callers can test for absence. The manifest
// itself must exist, since it is fetched with at.
const Permission* find_permission(std::string_view manifest, std::string_view identifier) {
  const Manifest& record = catalogue().at(std::string(manifest));
  auto found = record.permissions.find(std::string(identifier));
  return found == record.permissions.end() ? nullptr : &found->second;
}

// Turns literals into the vector<std::string> form that command lists and set members are compared
// in.
std::vector<std::string> strings(std::initializer_list<std::string_view> list) {
  return {list.begin(), list.end()};
}

TEST(ManifestCatalogue, HoldsTwelveManifestsInKeyOrderWithTheirCounts) {
  struct Row {
    std::string_view key;
    std::size_t permissions;
    std::size_t default_members;
    std::string_view first;  // first and last permission identifiers, key order
    std::string_view last;
  };
  // The rows follow the catalogue's key order. "core" sorts first as a prefix of every "core:"
  // key, and "opener" and "shell" come after "core:window". The permission counts add up to
  // 30+8+10+44+16+2+24+36+156+7+10 = 343. "core" holds no permissions, only the nine service
  // default sets.
  const Row rows[] = {
      {"core", 0, 9, "", ""},
      {"core:app", 30, 8, "allow-app-hide", "deny-version"},
      {"core:event", 8, 4, "allow-emit", "deny-unlisten"},
      {"core:image", 10, 5, "allow-from-bytes", "deny-size"},
      {"core:menu", 44, 22, "allow-append", "deny-text"},
      {"core:path", 16, 8, "allow-basename", "deny-resolve-directory"},
      {"core:resources", 2, 1, "allow-close", "deny-close"},
      {"core:tray", 24, 12, "allow-get-by-id", "deny-set-visible"},
      {"core:webview", 36, 4, "allow-clear-all-browsing-data", "deny-webview-size"},
      {"core:window", 156, 28, "allow-activity-name", "deny-unminimize"},
      {"opener", 7, 3, "allow-default-urls", "deny-reveal-item-in-dir"},
      {"shell", 10, 1, "allow-execute", "deny-stdin-write"},
  };
  ASSERT_EQ(catalogue().size(), std::size(rows));
  std::size_t total = 0;
  // Walks the catalogue in step with the rows, so a missing, extra or misordered manifest fails at
  // the key check.
  auto manifest = catalogue().begin();
  for (const Row& row : rows) {
    ASSERT_EQ(manifest->first, row.key);
    const Manifest& record = manifest->second;
    EXPECT_EQ(record.permissions.size(), row.permissions) << row.key;
    ASSERT_TRUE(record.default_set.has_value()) << row.key;
    EXPECT_EQ(record.default_set->permissions.size(), row.default_members) << row.key;
    EXPECT_TRUE(record.permission_sets.empty()) << row.key;
    EXPECT_FALSE(record.global_scope_schema.has_value()) << row.key;
    // Skipped for "core", whose empty map has no first or last identifier to read.
    if (row.permissions > 0) {
      EXPECT_EQ(record.permissions.begin()->first, row.first) << row.key;
      EXPECT_EQ(record.permissions.rbegin()->first, row.last) << row.key;
    }
    total += record.permissions.size();
    ++manifest;
  }
  EXPECT_EQ(total, 343u);
}

TEST(ManifestCatalogue, EveryPermissionButTheLinkPatternsIsACommandPair) {
  for (const auto& [key, manifest] : catalogue()) {
    // Reset for each manifest. Once a deny- identifier has been seen, any later allow- identifier
    // fails the ordering check below.
    bool deny_seen = false;
    for (const auto& [identifier, permission] : manifest.permissions) {
      std::string where = key + ":" + identifier;
      EXPECT_EQ(permission.identifier, identifier) << where;
      EXPECT_FALSE(permission.version.has_value()) << where;
      EXPECT_FALSE(permission.description.has_value()) << where;
      EXPECT_FALSE(permission.scope_deny.has_value()) << where;
      EXPECT_FALSE(permission.platforms.has_value()) << where;
      // allow-default-urls holds link patterns and no command, so it takes only the checks above
      // and needs no partner.
      if (where == "opener:allow-default-urls") continue;
      EXPECT_FALSE(permission.scope_allow.has_value()) << where;
      bool allow = identifier.starts_with("allow-");
      ASSERT_TRUE(allow || identifier.starts_with("deny-")) << where;
      // Every "allow-" identifier sorts before every "deny-" one.
      if (!allow) deny_seen = true;
      EXPECT_FALSE(allow && deny_seen) << where;
      const auto& named = allow ? permission.commands_allow : permission.commands_deny;
      const auto& other = allow ? permission.commands_deny : permission.commands_allow;
      ASSERT_EQ(named.size(), 1u) << where;
      EXPECT_TRUE(other.empty()) << where;
      // Strips the 6-character "allow-" or 5-character "deny-" prefix and turns hyphens into
      // underscores: "allow-set-size" gives "set_size", and "deny-emit-to" gives "emit_to".
      std::string expected = identifier.substr(allow ? 6 : 5);
      for (char& c : expected) c = c == '-' ? '_' : c;
      EXPECT_EQ(named[0], expected) << where;
      // Its partner is there too.
      std::string partner = (allow ? "deny-" : "allow-") + identifier.substr(allow ? 6 : 5);
      // For "allow-set-size" the partner is "deny-set-size". So opener's 7 permissions are three
      // pairs plus allow-default-urls.
      EXPECT_TRUE(manifest.permissions.contains(partner)) << where;
    }
  }
}

TEST(ManifestCatalogue, DefaultSetsKeepTheirWrittenOrder) {
  struct Row {
    std::string_view key;
    std::vector<std::string> members;
  };
  // Members are compared in written order, not sorted, so core:path:default comes first in "core"
  // and allow-resolve-directory first in "core:path". The "core" set lists the nine service
  // default sets by qualified identifier, while each service set lists bare allow- identifiers of
  // its own manifest.
  const Row rows[] = {
      {"core",
       strings({"core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"})},
      {"core:app",
       strings({"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                "allow-supports-multiple-windows"})},
      {"core:event", strings({"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"})},
      {"core:image", strings({"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                              "allow-size"})},
      {"core:menu",
       strings({"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
                "allow-remove-at", "allow-items", "allow-get", "allow-popup",
                "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
                "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
                "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
                "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked",
                "allow-set-icon"})},
      {"core:path",
       strings({"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"})},
      {"core:resources", strings({"allow-close"})},
      {"core:tray",
       strings({"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon",
                "allow-set-menu", "allow-set-tooltip", "allow-set-title", "allow-set-visible",
                "allow-set-temp-dir-path", "allow-set-icon-as-template",
                "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"})},
      {"core:webview", strings({"allow-get-all-webviews", "allow-webview-position",
                                "allow-webview-size", "allow-internal-toggle-devtools"})},
      {"core:window",
       strings({"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
                "allow-outer-position", "allow-inner-size", "allow-outer-size",
                "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
                "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
                "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable",
                "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
                "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
                "allow-cursor-position", "allow-theme", "allow-is-always-on-top",
                "allow-activity-name", "allow-scene-identifier",
                "allow-internal-toggle-maximize"})},
      {"opener", strings({"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"})},
      {"shell", strings({"allow-open"})},
  };
  ASSERT_EQ(std::size(rows), catalogue().size());  // every manifest's set, in full
  for (const Row& row : rows) {
    const auto& set = *catalogue().at(std::string(row.key)).default_set;
    EXPECT_EQ(set.permissions, row.members) << row.key;
  }
}

TEST(ManifestCatalogue, ServiceDefaultSetsNameOnlyTheirOwnAllowPermissionsOnce) {
  for (const auto& [key, manifest] : catalogue()) {
    const auto& set = *manifest.default_set;
    EXPECT_EQ(set.identifier, "default") << key;
    EXPECT_EQ(set.description, "") << key;  // present and empty
    // "core" is skipped because its members are qualified set identifiers, not entries of its own
    // empty permission map.
    if (key == "core") continue;
    std::set<std::string> seen;
    for (const std::string& member : set.permissions) {
      EXPECT_TRUE(member.starts_with("allow-")) << key << ":" << member;
      EXPECT_TRUE(manifest.permissions.contains(member)) << key << ":" << member;
      // insert reports false for a member already seen, which catches a permission listed twice in
      // one set.
      EXPECT_TRUE(seen.insert(member).second) << key << ":" << member << " twice";
    }
  }
}

TEST(ManifestCatalogue, AbsentFieldsDifferFromEmptyOnes) {
  // Unset optional fields must be absent rather than empty, and the unused command list must be an
  // empty vector. deny-emit-to shows both on a record that names only a denied command.
  const Permission* deny_emit_to = find_permission("core:event", "deny-emit-to");
  ASSERT_NE(deny_emit_to, nullptr);
  EXPECT_EQ(deny_emit_to->commands_deny, strings({"emit_to"}));
  EXPECT_TRUE(deny_emit_to->commands_allow.empty());
  EXPECT_FALSE(deny_emit_to->scope_allow.has_value());
  EXPECT_FALSE(deny_emit_to->scope_deny.has_value());
  EXPECT_FALSE(deny_emit_to->platforms.has_value());
  EXPECT_FALSE(deny_emit_to->version.has_value());
  EXPECT_FALSE(deny_emit_to->description.has_value());
  // The core manifest exists but has no permissions, so find_permission returns null instead of
  // failing the manifest lookup.
  const auto& core = catalogue().at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(find_permission("core", "allow-version"), nullptr);
  EXPECT_EQ(find_permission("core:window", "default"), nullptr);  // a set, not a permission
}

TEST(ManifestCatalogue, IdentifiersAreMatchedWholeAndPerManifest) {
  struct Case {
    std::string_view manifest;
    std::string_view identifier;
    std::vector<std::string> allowed;  // empty: no such permission expected
  };
  // Where one identifier extends another (remove and remove-at, set-size and
  // set-size-constraints), each must find its own record. Truncations, underscores, a capital
  // letter, or a name the manifest lacks must find none, so lookup matches the whole identifier,
  // case included.
  const Case cases[] = {
      {"core:menu", "allow-remove", strings({"remove"})},
      {"core:menu", "allow-remove-at", strings({"remove_at"})},
      {"core:menu", "allow-set-as-window-menu", strings({"set_as_window_menu"})},
      {"core:menu", "allow-set-as-windows-menu-for-nsapp",
       strings({"set_as_windows_menu_for_nsapp"})},
      {"core:webview", "allow-create-webview", strings({"create_webview"})},
      {"core:webview", "allow-create-webview-window", strings({"create_webview_window"})},
      {"core:webview", "allow-webview-position", strings({"webview_position"})},
      {"core:webview", "allow-set-webview-position", strings({"set_webview_position"})},
      {"core:tray", "allow-set-icon", strings({"set_icon"})},
      {"core:tray", "allow-set-icon-as-template", strings({"set_icon_as_template"})},
      {"core:window", "allow-set-size", strings({"set_size"})},
      {"core:window", "allow-set-size-constraints", strings({"set_size_constraints"})},
      {"core:window", "allow-toggle-maximize", strings({"toggle_maximize"})},
      {"core:window", "allow-internal-toggle-maximize", strings({"internal_toggle_maximize"})},
      {"core:app", "allow-shell-version", strings({"shell_version"})},
      {"shell", "allow-stdin-write", strings({"stdin_write"})},
      {"core:menu", "allow-remove-a", {}},
      {"core:webview", "allow-create", {}},
      {"core:window", "allow-set_size", {}},  // "_" stays "-" in identifiers
      {"core:window", "Allow-set-size", {}},
      {"core:window", "allow-new", {}},
      {"shell", "allow-default-urls", {}},
  };
  for (const Case& c : cases) {
    const Permission* permission = find_permission(c.manifest, c.identifier);
    if (c.allowed.empty()) {
      EXPECT_EQ(permission, nullptr) << c.manifest << ":" << c.identifier;
    } else {
      ASSERT_NE(permission, nullptr) << c.manifest << ":" << c.identifier;
      EXPECT_EQ(permission->commands_allow, c.allowed) << c.manifest << ":" << c.identifier;
    }
  }
  // In key order the two neighbours of "allow-set-size-constraints".
  const auto& window = catalogue().at("core:window").permissions;
  // "allow-set-size" sorts just before it as a prefix, and "allow-set-skip-taskbar" follows
  // because the 'i' of "size" sorts before the 'k' of "skip".
  auto at = window.find("allow-set-size-constraints");
  ASSERT_NE(at, window.end());
  EXPECT_EQ(std::prev(at)->first, "allow-set-size");
  EXPECT_EQ(std::next(at)->first, "allow-set-skip-taskbar");
}

TEST(ManifestCatalogue, SameIdentifierInTwoManifestsIsTwoPermissions) {
  struct Case {
    std::string_view identifier;
    std::vector<std::string_view> manifests;
  };
  // Each identifier occurs in several manifests. The pointer set grows by one per manifest only if
  // every lookup yields a separate record.
  const Case cases[] = {
      {"allow-new", {"core:menu", "core:tray", "core:image"}},
      {"deny-new", {"core:menu", "core:tray", "core:image"}},
      {"allow-set-icon", {"core:window", "core:menu", "core:tray"}},
      {"allow-close", {"core:window", "core:resources"}},
      {"allow-is-enabled", {"core:window", "core:menu"}},
      {"allow-set-title", {"core:window", "core:tray"}},
  };
  for (const Case& c : cases) {
    std::set<const Permission*> distinct;
    for (std::string_view manifest : c.manifests) {
      const Permission* permission = find_permission(manifest, c.identifier);
      ASSERT_NE(permission, nullptr) << manifest << ":" << c.identifier;
      distinct.insert(permission);
      // Each names its own service's command: the same name, another service.
      EXPECT_EQ(permission->commands_allow.size() + permission->commands_deny.size(), 1u)
          << manifest << ":" << c.identifier;
    }
    EXPECT_EQ(distinct.size(), c.manifests.size()) << c.identifier;
  }
}

TEST(ManifestCatalogue, DefaultUrlsCarryFourLinkPatternsAndNoCommand) {
  const Permission* urls = find_permission("opener", "allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->commands_allow.empty());
  EXPECT_TRUE(urls->commands_deny.empty());
  EXPECT_FALSE(urls->scope_deny.has_value());
  ASSERT_TRUE(urls->scope_allow.has_value());
  // The patterns must appear in this order, each as a JSON object with the single string member
  // "url".
  const std::string_view expected[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  ASSERT_EQ(urls->scope_allow->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& value = (*urls->scope_allow)[i];
    ASSERT_TRUE(value.is_object()) << value.dump();
    EXPECT_EQ(value.size(), 1u) << value.dump();
    ASSERT_TRUE(value.contains("url") && value["url"].is_string()) << value.dump();
    EXPECT_EQ(value["url"].get<std::string>(), expected[i]) << i;
  }
  // Only "allow-open-url" allows opening links.
  std::vector<std::string> allowing_open_url;
  // Scans every opener permission, deny ones included, for open_url on the allow side.
  for (const auto& [identifier, permission] : catalogue().at("opener").permissions) {
    if (std::ranges::find(permission.commands_allow, "open_url") != permission.commands_allow.end()) {
      allowing_open_url.push_back(identifier);
    }
  }
  EXPECT_EQ(allowing_open_url, strings({"allow-open-url"}));
  // "allow-open-path" carries no scope in the manifest and is not a default.
  const Permission* open_path = find_permission("opener", "allow-open-path");
  ASSERT_NE(open_path, nullptr);
  EXPECT_FALSE(open_path->scope_allow.has_value());
  // allow-open-path is absent from the opener's default set, so opener:default alone never reaches
  // open_path, and the grant names allow-open-path separately.
  const auto& opener_default = catalogue().at("opener").default_set->permissions;
  EXPECT_EQ(std::ranges::count(opener_default, "allow-open-path"), 0);
}

}  // namespace
}  // namespace kemro::config
