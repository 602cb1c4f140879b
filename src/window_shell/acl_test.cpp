/*
 * Tests the label pattern matcher and the Authority that decides command calls. Helpers compile
 * label patterns and build ResolvedEntry values for local or remote contexts. fixture() assembles
 * one Authority, and the tests query its allowed, denied and scope tables through resolve_access,
 * scope_ids_of, command_scopes_for, global_scope and not_allowed_message. Expected results name
 * admitting entries by their position in the allowed list. The checks compare pointers into the
 * fixture, so they test identity and order, not just equal contents.
 */
#include "window_shell/acl.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kemro::shell::acl {
namespace {

using namespace std::string_view_literals;

// Compiles text that every caller expects to be a valid pattern; a failed compile is reported as a
// test failure that names the text.
LabelPattern label(std::string_view text) {
  auto pattern = LabelPattern::compile(text);
  EXPECT_TRUE(pattern.has_value()) << text;
  return *pattern;
}

TEST(LabelPattern, MatchesWholeLabelsWithStarAndQuestionMark) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  // The "main\0"sv row uses a string_view literal so the embedded NUL is kept, giving a
  // five-character label that must not match "main". In "a\\*" the backslash is an ordinary
  // character followed by a star, so it matches "a\xyz" but not "a*".
  const Case cases[] = {
      // Plain text matches itself only: whole, case-sensitive.
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "mai", false},
      {"main", "", false},
      {"main", "xmain", false},
      {"main", "main\0"sv, false},
      {"", "", true},
      {"", "main", false},
      // "*": any run of characters, the empty one too.
      {"*", "", true},
      {"*", "any label at all", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"main*", "mai", false},
      {"*-view", "web-view", true},
      {"*-view", "-view", true},
      {"*-view", "webview", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXcYYb", false},
      {"a*b*c", "abcabc", true},
      {"**", "x", true},
      // "?": exactly one character, which may span several bytes.
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"?", "é", true},
      {"?", "€", true},
      {"?", "😀", true},
      {"??", "é", false},
      {"*?", "é", true},
      {"?", "\xff", true},  // a stray byte counts as one character
      {"main?", "main\xc3", true},
      // Everything else is literal: no regular-expression or class syntax.
      {"m.in", "main", false},
      {"m.in", "m.in", true},
      {"[m]ain", "main", false},
      {"[m]ain", "[m]ain", true},
      {"^main$", "main", false},
      {"main|other", "main", false},
      {"a\\*", "a\\xyz", true},
      {"a\\*", "a*", false},
  };
  // The message prints both strings so a failing row can be found in the table without an index.
  for (const Case& c : cases) {
    EXPECT_EQ(label(c.pattern).matches(c.label), c.matches)
        << "pattern \"" << c.pattern << "\" label \"" << c.label << '"';
  }
}

// text() returns exactly what was compiled, wildcards included.
TEST(LabelPattern, KeepsItsText) { EXPECT_EQ(label("ma*n?").text(), "ma*n?"); }

TEST(LabelPattern, ManyStarsOnALongMismatchStillFinish) {
  // A matcher that backtracks into every earlier star takes exponential time
  // here; this one resumes only the last star.
  std::string pattern;
  // Forty "*a" pairs and then "*b". Against 20000 'a' characters the final "b" never appears, so
  // every placement of the stars fails. Appending "b" gives the matching case.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  std::string long_label(20000, 'a');
  EXPECT_FALSE(label(pattern).matches(long_label));
  EXPECT_TRUE(label(pattern).matches(long_label + "b"));
}

std::shared_ptr<const url_pattern::UrlPattern> local_backend_pattern() {
  url_pattern::Init init;
  init.protocol = "http";
  init.hostname = "127.0.0.1";
  // The chained assignment sets all four components to "*", so an address without a port and one
  // with :4000 both match.
  init.port = init.pathname = init.search = init.hash = "*";
  auto pattern = url_pattern::UrlPattern::create(init);
  EXPECT_TRUE(pattern.has_value());
  return std::make_shared<const url_pattern::UrlPattern>(std::move(*pattern));
}

// Builds a local-context entry. windows and webviews hold compiled label patterns, and scope, when
// given, is the id that command_scopes_for later looks up in command_scopes.
ResolvedEntry local_entry(std::vector<std::string_view> windows,
                          std::vector<std::string_view> webviews = {},
                          std::optional<std::uint64_t> scope = std::nullopt) {
  ResolvedEntry entry{.context = LocalContext{}, .windows = {}, .webviews = {}, .scope_id = scope};
  for (auto text : windows) entry.windows.push_back(label(text));
  for (auto text : webviews) entry.webviews.push_back(label(text));
  return entry;
}

ResolvedEntry remote_entry(std::vector<std::string_view> windows,
                           std::optional<std::uint64_t> scope = std::nullopt) {
  // Reuses local_entry for labels and scope and then replaces the context, so remote entries here
  // never carry web-view patterns.
  ResolvedEntry entry = local_entry(std::move(windows), {}, scope);
  entry.context = RemoteUrlPattern{.pattern = local_backend_pattern(), .text = "http://127.0.0.1:*"};
  return entry;
}

// The fold moves each by-value argument into the vector. An initializer list would only allow
// copies, because its elements are const.
template <typename... Entries>
std::vector<ResolvedEntry> entries(Entries... list) {
  std::vector<ResolvedEntry> result;
  (result.push_back(std::move(list)), ...);
  return result;
}

// A small authority: one command granted like the application's (local and
// remote, window "main"), one granted by web-view label only, one with two
// admitting entries, one both granted and denied, and scopes 1 and 2.
Authority fixture() {
  // Each key maps to its entries in insertion order, and the tests address entries by that
  // position.
  Authority authority;
  authority.allowed_commands.emplace("plugin:demo|run",
                                     entries(local_entry({"main"}), remote_entry({"main"})));
  authority.allowed_commands.emplace("plugin:demo|panel", entries(local_entry({}, {"panel"})));
  authority.allowed_commands.emplace(
      "plugin:demo|twice",
      entries(local_entry({"other"}), local_entry({"main"}, {}, 1), local_entry({"m*"}, {}, 2)));
  authority.allowed_commands.emplace("plugin:demo|blocked", entries(local_entry({"main"})));
  // The same key sits in both maps, so resolve_access must consult denied_commands and refuse even
  // though the grant matches.
  authority.denied_commands.emplace("plugin:demo|blocked", entries(local_entry({"main"})));
  authority.allowed_commands.emplace(
      "plugin:demo|orphan", entries(local_entry({"main"}, {}, 1), local_entry({"main"}, {}, 7)));
  authority.allowed_commands.emplace(
      "plugin:demo|unbuilt",
      entries(ResolvedEntry{.context = RemoteUrlPattern{.pattern = nullptr, .text = "x"},
                            .windows = {label("main")}, .webviews = {}, .scope_id = {}}));
  // Scope 1 only allows and scope 2 only denies. The scope test compares pointers, so their
  // contents only serve to tell them apart.
  authority.command_scopes.emplace(1, Scope{.allow = {ScopeValue("one")}, .deny = {}});
  authority.command_scopes.emplace(2, Scope{.allow = {}, .deny = {ScopeValue("two")}});
  authority.global_scopes.emplace("opener", Scope{.allow = {ScopeValue("url")}, .deny = {}});
  return authority;
}

// The call test shows that only the kind decides locality, so local() leaves the address empty.
Origin local() { return {.kind = Origin::Kind::kLocal, .url = ""}; }
Origin remote(std::string url) { return {.kind = Origin::Kind::kRemote, .url = std::move(url)}; }

TEST(Authority, DecidesCallsByKeyLabelAndOrigin) {
  const Authority authority = fixture();
  struct Case {
    std::string_view key;
    std::string_view window;
    std::string_view webview;
    Origin origin;
    std::vector<std::size_t> admitting;  // entry positions; empty: refused
  };
  const Case cases[] = {
      {"plugin:demo|run", "main", "main", local(), {0}},
      {"plugin:demo|run", "main", "main", remote("http://127.0.0.1:4000/"), {1}},
      {"plugin:demo|run", "main", "", remote("http://127.0.0.1/a?b#c"), {1}},
      {"plugin:demo|run", "main", "main", remote("https://127.0.0.1:4000/"), {}},
      {"plugin:demo|run", "other", "main", local(), {}},
      {"plugin:demo|run", "main2", "main", remote("http://127.0.0.1:4000/"), {}},
      // Locality comes from the origin's kind alone, never from its address.
      {"plugin:demo|run", "main", "main", remote("kemro://localhost/index.html"), {}},
      {"plugin:demo|run", "main", "main", {.kind = Origin::Kind::kLocal, .url = "https://evil.test/"}, {0}},
      // Web-view patterns admit by web-view label, whatever the window.
      {"plugin:demo|panel", "anything", "panel", local(), {0}},
      {"plugin:demo|panel", "main", "main", local(), {}},
      // Every admitting entry is kept, in table order.
      {"plugin:demo|twice", "main", "main", local(), {1, 2}},
      {"plugin:demo|twice", "other", "main", local(), {0}},
      // The denied map wins over the grant.
      {"plugin:demo|blocked", "main", "main", local(), {}},
      // Keys are looked up exactly.
      {"plugin:demo|Run", "main", "main", local(), {}},
      {"plugin:demo|run ", "main", "main", local(), {}},
      {"plugin:demo", "main", "main", local(), {}},
      {"", "main", "main", local(), {}},
      // A remote entry without a built pattern admits nothing.
      {"plugin:demo|unbuilt", "main", "main", remote("http://127.0.0.1:1/"), {}},
  };
  for (const Case& c : cases) {
    // The decision is empty when the call is refused. Otherwise it holds the admitting entries as
    // pointers into the allowed table.
    auto decision = authority.resolve_access(
        {.command_key = c.key, .window_label = c.window, .webview_label = c.webview,
         .origin = c.origin});
    std::string what = std::string(c.key) + " from window \"" + std::string(c.window) +
                       "\" webview \"" + std::string(c.webview) + "\" at \"" + c.origin.url + '"';
    if (c.admitting.empty()) {
      EXPECT_FALSE(decision.has_value()) << what;
      continue;
    }
    ASSERT_TRUE(decision.has_value()) << what;
    const auto& table_entries = authority.allowed_commands.at(std::string(c.key));
    std::vector<const ResolvedEntry*> expected;
    // Positions become addresses of the fixture's own entries, so equality checks both which
    // entries admitted and their order.
    for (std::size_t position : c.admitting) expected.push_back(&table_entries[position]);
    EXPECT_EQ(*decision, expected) << what;
  }
}

TEST(Authority, CommandScopesFollowTheAdmittingEntries) {
  const Authority authority = fixture();
  const auto& twice = authority.allowed_commands.at("plugin:demo|twice");
  struct Case {
    std::vector<const ResolvedEntry*> entries;
    std::vector<std::uint64_t> ids;
  };
  // The second row passes entries out of order with a scope-less entry between them. The ids
  // follow the given order (2 then 1), and entries without a scope add nothing.
  const Case cases[] = {
      {{&twice[1], &twice[2]}, {1, 2}},
      {{&twice[2], &twice[0], &twice[1]}, {2, 1}},
      {{&twice[0]}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> ids = scope_ids_of(c.entries);
    EXPECT_EQ(ids, c.ids) << testing::PrintToString(c.ids);
    std::vector<const Scope*> expected;
    // command_scopes_for is expected to return pointers into command_scopes, in the order of the
    // ids.
    for (std::uint64_t id : c.ids) expected.push_back(&authority.command_scopes.at(id));
    EXPECT_EQ(authority.command_scopes_for(ids), expected) << testing::PrintToString(c.ids);
  }
}

TEST(AuthorityDeathTest, MissingCommandScopeIsAFatalStop) {
  const Authority authority = fixture();
  const auto& orphan = authority.allowed_commands.at("plugin:demo|orphan");
  std::vector<std::uint64_t> ids = scope_ids_of({&orphan[0], &orphan[1]});
  // The process must stop with exactly this message, naming the id that has no scope.
  EXPECT_DEATH(authority.command_scopes_for(ids), "^missing command scope for key 7\n$");
}

TEST(Authority, GlobalScopeIsFoundByExactServiceName) {
  const Authority authority = fixture();
  EXPECT_EQ(authority.global_scope("opener"), &authority.global_scopes.at("opener"));
  // Lookup is exact: a different case, a trailing space, the empty name and a prefixed name all
  // miss.
  for (std::string_view service : {"shell"sv, "Opener"sv, "opener "sv, ""sv, "plugin:opener"sv}) {
    EXPECT_EQ(authority.global_scope(service), nullptr) << service;
  }
}

TEST(Authority, RefusalTextNamesTheKeyAsSent) {
  EXPECT_EQ(not_allowed_message("plugin:shell|execute"),
            "Command plugin:shell|execute not allowed by ACL");
  // The key is inserted verbatim, so an empty key leaves two spaces between the words.
  EXPECT_EQ(not_allowed_message(""), "Command  not allowed by ACL");
}

}  // namespace
}  // namespace kemro::shell::acl
