/*
 * Tests the assembled authority: its counts of manifests and granted commands, the single
 * home-folder command scope and the opener's global scope, and that every scope number in the
 * table exists. It also checks which scopes admitted calls see for local and remote origins, and
 * that shell::CallScopes converts each scope once and then serves the same object from the
 * authority's caches.
 */
#include "config/authority.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window_shell/page_service.h"

namespace kemro::config {
namespace {

using shell::acl::Origin;
using shell::acl::Scope;
using shell::acl::ScopeValue;

// Uses EXPECT_TRUE because gtest's ASSERT macros only work in functions returning void.
std::shared_ptr<shell::GuardedAuthority> guarded() {
  auto built = build_authority();
  EXPECT_TRUE(built.has_value()) << built.error().message();
  auto result = std::make_shared<shell::GuardedAuthority>();
  result->authority = std::move(*built);
  return result;
}

// Builds {"url": pattern} objects in the given order, matching how global_scopes fills the
// opener's allow list.
std::vector<ScopeValue> urls(std::initializer_list<std::string_view> patterns) {
  std::vector<ScopeValue> values;
  for (auto pattern : patterns) values.push_back(ScopeValue{{"url", std::string(pattern)}});
  return values;
}

TEST(Authority, HoldsTheHomeFolderScopeAndTheOpenersLinkPatterns) {
  auto held = guarded();
  const auto& authority = held->authority;
  EXPECT_EQ(authority.catalogue.size(), 12u);
  EXPECT_EQ(authority.allowed_commands.size(), 96u);
  EXPECT_TRUE(authority.denied_commands.empty());

  ASSERT_EQ(authority.command_scopes.size(), 1u);
  const Scope& home = authority.command_scopes.at(1);
  ASSERT_EQ(home.allow.size(), 1u);
  EXPECT_EQ(home.allow[0], (ScopeValue{{"path", "$HOME/**"}}));
  EXPECT_TRUE(home.allow[0]["path"].is_string());
  EXPECT_TRUE(home.deny.empty());

  ASSERT_EQ(authority.global_scopes.size(), 1u);
  const Scope& opener = authority.global_scopes.at("opener");
  EXPECT_EQ(opener.allow, urls({"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
  // The same values the opener's manifest carries.
  EXPECT_EQ(opener.allow,
            *authority.catalogue.at("opener").permissions.at("allow-default-urls").scope_allow);

  // One empty cache per command scope and one per global scope.
  ASSERT_EQ(authority.command_scope_caches.size(), 1u);
  EXPECT_TRUE(authority.command_scope_caches.at(1).empty());
  ASSERT_EQ(authority.global_scope_caches.size(), 1u);
  EXPECT_TRUE(authority.global_scope_caches.at("opener").empty());
}

TEST(Authority, EveryNamedScopeNumberExists) {
  auto held = guarded();
  const auto& authority = held->authority;
  // Goes through both the local and the remote entry of every granted command. Any scope number an
  // entry names must be a key of command_scopes.
  for (const auto& [key, entries] : authority.allowed_commands) {
    for (const auto& entry : entries) {
      if (entry.scope_id) {
        EXPECT_TRUE(authority.command_scopes.contains(*entry.scope_id)) << key;
      }
    }
  }
}

TEST(Authority, AdmittedCallsSeeTheirScopes) {
  auto held = guarded();
  const auto& authority = held->authority;
  Origin local{.kind = Origin::Kind::kLocal, .url = ""};
  Origin backend{.kind = Origin::Kind::kRemote, .url = "http://127.0.0.1:5000/"};
  struct Case {
    std::string_view key;
    // A reference member bound to local or backend above, both of which outlive the case array.
    const Origin& origin;
    std::size_t command_scopes;
    bool global_scope;
  };
  const Case cases[] = {
      {"plugin:opener|open_path", local, 1, true},
      {"plugin:opener|open_path", backend, 1, true},
      {"plugin:opener|open_url", local, 0, true},
      {"plugin:opener|reveal_item_in_dir", backend, 0, true},
      {"plugin:shell|open", local, 0, false},
      {"plugin:window|title", backend, 0, false},
  };
  for (const Case& c : cases) {
    auto admitted = authority.resolve_access(
        {.command_key = c.key, .window_label = "main", .webview_label = "main", .origin = c.origin});
    ASSERT_TRUE(admitted.has_value()) << c.key << " " << c.origin.url;
    // Only open_path carries scope 1, from the opener:allow-open-path grant line, so it alone sees
    // one command scope.
    auto scopes = authority.command_scopes_for(shell::acl::scope_ids_of(*admitted));
    ASSERT_EQ(scopes.size(), c.command_scopes) << c.key;
    if (!scopes.empty()) {
      EXPECT_EQ(scopes[0], &authority.command_scopes.at(1)) << c.key;
    }
    // Takes the text after the 7-character "plugin:" prefix up to '|'. For example,
    // "plugin:opener|open_path" gives "opener", and "plugin:window|title" gives "window".
    std::string service(c.key.substr(7, c.key.find('|') - 7));
    EXPECT_EQ(authority.global_scope(service) != nullptr, c.global_scope) << service;
  }
}

// A service's own entry form, counting its conversions.
struct UrlList {
  // Two distinct result types: one for the url patterns of the global scope and one for the path
  // patterns of the command scope.
  std::vector<std::string> patterns;
};
struct PathList {
  std::vector<std::string> patterns;
};

TEST(CallScopes, ConvertOnceAndServeFromTheCache) {
  auto held = guarded();
  int conversions = 0;
  // Both converters share one counter, so the totals below count conversions of either kind.
  std::function<UrlList(const Scope&)> to_urls = [&conversions](const Scope& scope) {
    ++conversions;
    UrlList list;
    for (const auto& value : scope.allow) list.patterns.push_back(value["url"]);
    return list;
  };
  std::function<PathList(const Scope&)> to_paths = [&conversions](const Scope& scope) {
    ++conversions;
    PathList list;
    for (const auto& value : scope.allow) list.patterns.push_back(value["path"]);
    return list;
  };

  shell::CallScopes open_url(held, {}, "opener");
  auto first = open_url.global<UrlList>(to_urls);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->patterns,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_FALSE(held->authority.global_scope_caches.at("opener").empty());
  // A later call of another command of the service shares the conversion.
  shell::CallScopes reveal(held, {}, "opener");
  // Equal pointers show the second CallScopes got the object the first one stored, not a new
  // conversion.
  EXPECT_EQ(reveal.global<UrlList>(to_urls), first);
  EXPECT_EQ(conversions, 1);
  // open_url was made with no scope numbers, so it gets no command scopes and converts nothing.
  EXPECT_TRUE(open_url.command<PathList>(to_paths).empty());

  // {1} is the home-folder scope number, the only key of command_scopes.
  shell::CallScopes open_path(held, {1}, "opener");
  auto paths = open_path.command<PathList>(to_paths);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0]->patterns, std::vector<std::string>{"$HOME/**"});
  // The repeated call returns the same pointers and the count only rises to 2, so the path
  // conversion also ran once.
  EXPECT_EQ(open_path.command<PathList>(to_paths), paths);
  EXPECT_EQ(conversions, 2);
  EXPECT_FALSE(held->authority.command_scope_caches.at(1).empty());

  // A service without a global scope gets none and converts nothing.
  shell::CallScopes shell_open(held, {}, "shell");
  EXPECT_EQ(shell_open.global<UrlList>(to_urls), nullptr);
  EXPECT_EQ(conversions, 2);
}

}  // namespace
}  // namespace kemro::config
