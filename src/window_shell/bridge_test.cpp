/*
 * Unit tests for the bridge's functions, the bootstrap script text and the channel registry. Most
 * tests are tables: each row holds an input and its expected result, checked in a loop that
 * streams the input into the failure message. DecideTest builds a small authority in SetUp in
 * which two commands are allowed only to the window labelled main from a local origin, and pairs
 * it with a has_service stub that knows only opener and the channel service, so each routing step
 * can be reached on its own.
 */
#include "window_shell/bridge.h"

#include <gtest/gtest.h>

#include <set>

#include "window_shell/bootstrap_script.h"
#include "window_shell/channel.h"

namespace kemro::shell::bridge {
namespace {

using nlohmann::json;

// Has the generated key's length of 64, so rows differ from it only in content, except the row
// that shortens it.
const std::string kKey(64, 'a');

TEST(PageCallKeyTest, KeysAreFreshHexOfThirtyTwoBytes) {
  std::set<std::string> keys;
  // The set ends with 16 members only if no two of the sixteen draws repeat.
  for (int i = 0; i < 16; ++i) {
    std::string key = generate_key();
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 16u);
}

TEST(ParseCallTest, AcceptsWellFormedCalls) {
  auto call = parse_call(R"({"key":")" + kKey + R"(","cmd":"plugin:a|b","args":{"x":[1,2]}})", kKey);
  ASSERT_TRUE(call) << call.error().message();
  EXPECT_EQ(call->command, "plugin:a|b");
  EXPECT_EQ(call->args, (json{{"x", {1, 2}}}));
  // The empty string leaves out the args member entirely; both that and an explicit null must give
  // an empty object.
  for (std::string args : {"", R"(,"args":null)"}) {
    auto without = parse_call(R"({"key":")" + kKey + R"(","cmd":"c")" + args + "}", kKey);
    ASSERT_TRUE(without) << args;
    EXPECT_EQ(without->args, json::object()) << args;
  }
}

TEST(ParseCallTest, RefusesMalformedBodies) {
  const std::string key_member = R"("key":")" + kKey + R"(")";
  // Rows follow parse_call's checks: trailing text and invalid UTF-8 bytes both fail as "not a
  // JSON object", the shortened key is refused by the length check, 300 nested brackets exceed
  // kMaxNestingDepth, and a body one byte over kMaxBodyBytes is refused first.
  const struct {
    std::string body;
    std::string_view error;
  } cases[] = {
      {"", "not a JSON object"},
      {"not json", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {"{" + key_member + R"(,"cmd":"c"} trailing)", "not a JSON object"},
      {"{" + key_member + ",\"cmd\":\"\xff\xfe\"}", "not a JSON object"},
      {R"({"cmd":"c","args":{}})", "missing or wrong page-call key"},
      {R"({"key":")" + std::string(64, 'b') + R"(","cmd":"c"})", "missing or wrong page-call key"},
      {R"({"key":")" + kKey.substr(1) + R"(","cmd":"c"})", "missing or wrong page-call key"},
      {R"({"key":7,"cmd":"c"})", "missing or wrong page-call key"},
      {"{" + key_member + "}", "the command is not a text"},
      {"{" + key_member + R"(,"cmd":["c"]})", "the command is not a text"},
      {"{" + key_member + R"(,"cmd":"c","args":[1]})", "the arguments are not an object"},
      {"{" + key_member + R"(,"cmd":"c","args":"x"})", "the arguments are not an object"},
      {std::string(300, '[') + std::string(300, ']'), "nested too deeply"},
      {std::string(kMaxBodyBytes + 1, ' '), "body too large"},
  };
  for (const auto& c : cases) {
    auto call = parse_call(c.body, kKey);
    // Only 80 characters go into the failure message, since the oversize row is over four
    // megabytes.
    ASSERT_FALSE(call) << c.body.substr(0, 80);
    EXPECT_EQ(call.error().message(), "invalid page call: " + std::string(c.error))
        << c.body.substr(0, 80);
  }
}

TEST(ParseCallTest, BracketsInsideStringsDoNotCountAsNesting) {
  // A thousand '[' inside a string value, then an escaped quote and one more '[', must count as no
  // nesting; the escaped quote also checks that the scan does not end the string there.
  std::string deep_text(1000, '[');
  auto call = parse_call(R"({"key":")" + kKey + R"(","cmd":"c","args":{"t":")" + deep_text +
                             R"(\"["}})",
                         kKey);
  ASSERT_TRUE(call) << call.error().message();
}

TEST(OriginTest, OnlyTheAssetOriginIsLocal) {
  using Kind = acl::Origin::Kind;
  // Rows pair Origin and Referer headers with the expected kind and address: only the exact asset
  // origin with a Referer under it is local, a blob: Referer fails the prefix check, and an "null"
  // or empty Origin gives remote with no address.
  const struct {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> referer;
    Kind kind;
    std::string_view url;
  } cases[] = {
      {"kemro://localhost", "kemro://localhost/index.html", Kind::kLocal, ""},
      {"kemro://localhost", std::nullopt, Kind::kRemote, ""},
      {"kemro://localhost", "blob:kemro://localhost/0f1e", Kind::kRemote, ""},
      {"kemro://localhost:1", "kemro://localhost:1/", Kind::kRemote, "kemro://localhost:1/"},
      {"kemro://localhostx", std::nullopt, Kind::kRemote, ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", Kind::kRemote, "http://127.0.0.1:8080/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/app/page?q=1", Kind::kRemote,
       "http://127.0.0.1:8080/app/page?q=1"},
      // No Referer: a blob:, data: or about: document of that origin, whose
      // address is not the origin's.
      {"http://127.0.0.1:8080", std::nullopt, Kind::kRemote, ""},
      {"http://127.0.0.1:8080", "", Kind::kRemote, ""},
      // A Referer of another origin (or one merely sharing a prefix) gives
      // no address either.
      {"http://127.0.0.1:8080", "http://127.0.0.1:80801/x", Kind::kRemote, ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", Kind::kRemote, ""},
      {"http://127.0.0.1:8080", "https://evil.example/", Kind::kRemote, ""},
      {"http://127.0.0.1:8080", "blob:http://127.0.0.1:8080/0f1e", Kind::kRemote, ""},
      {"null", "null/x", Kind::kRemote, ""},
      {"", std::nullopt, Kind::kRemote, ""},
      {std::nullopt, "kemro://localhost/index.html", Kind::kRemote, ""},
  };
  for (const auto& c : cases) {
    acl::Origin origin = origin_from_headers(c.origin, c.referer);
    // value_or labels a row without an Origin as "(none)" in the failure message.
    EXPECT_EQ(origin.kind, c.kind) << c.origin.value_or("(none)");
    EXPECT_EQ(origin.url, c.url) << c.origin.value_or("(none)");
  }
}

TEST(OriginTest, DocumentAddressesOfTheAssetOriginAreLocalAndOnlyHttpOnesHaveAnAddress) {
  using Kind = acl::Origin::Kind;
  // Unlike the header rows, the asset origin without a trailing '/' is remote here, since the
  // local check needs the origin followed by '/'; the http row shows the fragment cut while the
  // query stays.
  const struct {
    std::string_view address;
    Kind kind;
    std::string_view url;
  } cases[] = {
      {"kemro://localhost/index.html", Kind::kLocal, ""},
      {"kemro://localhost/", Kind::kLocal, ""},
      {"kemro://localhost", Kind::kRemote, ""},
      {"kemro://localhost:1/", Kind::kRemote, ""},
      {"kemro://localhostx/", Kind::kRemote, ""},
      {"http://127.0.0.1:8080/app/page?q=1#top", Kind::kRemote, "http://127.0.0.1:8080/app/page?q=1"},
      {"https://example.org/", Kind::kRemote, "https://example.org/"},
      {"blob:http://127.0.0.1:8080/0f1e", Kind::kRemote, ""},
      {"blob:kemro://localhost/0f1e", Kind::kRemote, ""},
      {"data:text/html,<p>x</p>", Kind::kRemote, ""},
      {"about:blank", Kind::kRemote, ""},
      {"", Kind::kRemote, ""},
  };
  for (const auto& c : cases) {
    acl::Origin origin = origin_from_document(c.address);
    EXPECT_EQ(origin.kind, c.kind) << c.address;
    EXPECT_EQ(origin.url, c.url) << c.address;
  }
}

TEST(SplitCommandKeyTest, SplitsAtTheFirstBar) {
  // Rows cover the first-bar split, the empty service and command from the bare prefix, and the
  // case-sensitive prefix.
  const struct {
    std::string_view key;
    std::optional<std::pair<std::string_view, std::string_view>> name;
  } cases[] = {
      {"plugin:opener|open_url", std::pair{"opener", "open_url"}},
      {"plugin:a|b|c", std::pair{"a", "b|c"}},
      {"plugin:tray", std::pair{"tray", ""}},
      {"plugin:", std::pair{"", ""}},
      {"open_url", std::nullopt},
      {"Plugin:a|b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto name = split_command_key(c.key);
    ASSERT_EQ(name.has_value(), c.name.has_value()) << c.key;
    if (name) {
      EXPECT_EQ(name->service, c.name->first) << c.key;
      EXPECT_EQ(name->command, c.name->second) << c.key;
    }
  }
}

class DecideTest : public testing::Test {
 protected:
  // Entry local has scope 4 and plain is its copy without a scope; both allow only the window
  // label main in a local context. open_path lists both, tray|new only plain.
  void SetUp() override {
    auto label = acl::LabelPattern::compile("main");
    ASSERT_TRUE(label);
    acl::ResolvedEntry local;
    local.context = acl::LocalContext{};
    local.windows = {*label};
    local.scope_id = 4;
    acl::ResolvedEntry plain = local;
    plain.scope_id.reset();
    authority_->authority.command_scopes[4] = acl::Scope{};
    auto& table = authority_->authority.allowed_commands;
    table["plugin:opener|open_path"] = {local, plain};
    // tray|new is allowed, but the stub does not know tray, which isolates the missing-service
    // step.
    table["plugin:tray|new"] = {plain};
  }

  // The window label is used as the webview label too; the defaults are the allowed window main
  // and a local origin.
  Decision decide_for(std::string_view key, std::string_view window = "main",
                      acl::Origin origin = {acl::Origin::Kind::kLocal, ""}) {
    Caller caller{std::string(window), std::string(window), origin};
    return decide(key, caller, *authority_, [](std::string_view name) {
      return name == "opener" || name == kChannelService;
    });
  }

  std::shared_ptr<GuardedAuthority> authority_ = std::make_shared<GuardedAuthority>();
};

TEST_F(DecideTest, RoutesInTheDocumentedOrder) {
  const acl::Origin remote{acl::Origin::Kind::kRemote, "http://127.0.0.1:1/"};
  // Each refusing row stops at a different step: no prefix, no table entry, wrong window, remote
  // origin, unknown service. The channel fetch passes from window other and a remote origin, while
  // another channel command goes through the authority and is refused.
  const struct {
    std::string_view key;
    std::string_view window;
    acl::Origin origin;
    Decision::Kind kind;
    std::string_view message;
  } cases[] = {
      {"open_url", "main", {}, Decision::Kind::kReject, "Command open_url not found"},
      {"plugin:x|y", "main", {}, Decision::Kind::kReject, "Command plugin:x|y not allowed by ACL"},
      {"plugin:opener|open_path", "other", {}, Decision::Kind::kReject,
       "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:opener|open_path", "main", remote, Decision::Kind::kReject,
       "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:tray|new", "main", {}, Decision::Kind::kReject, "plugin tray not found"},
      {"plugin:__channel__|fetch", "other", remote, Decision::Kind::kChannelFetch, ""},
      {"plugin:__channel__|other", "main", {}, Decision::Kind::kReject,
       "Command plugin:__channel__|other not allowed by ACL"},
      {"plugin:opener|open_path", "main", {}, Decision::Kind::kInvoke, ""},
  };
  for (const auto& c : cases) {
    Decision decision = decide_for(c.key, c.window, c.origin);
    EXPECT_EQ(decision.kind, c.kind) << c.key << " from " << c.window;
    EXPECT_EQ(decision.message, c.message) << c.key << " from " << c.window;
  }
}

TEST_F(DecideTest, AdmittedCallCarriesTheScopesOfItsEntriesInOrder) {
  Decision decision = decide_for("plugin:opener|open_path");
  ASSERT_EQ(decision.kind, Decision::Kind::kInvoke);
  EXPECT_EQ(decision.name.service, "opener");
  EXPECT_EQ(decision.name.command, "open_path");
  // Both entries admit open_path, but only the one with a scope contributes, so the list is {4}.
  EXPECT_EQ(decision.scope_ids, (std::vector<std::uint64_t>{4}));
}

TEST(AnswerBodyTest, AnswersAreJsonEvenForInvalidText) {
  EXPECT_EQ(answer_body(true, json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  // "error" precedes "ok" because nlohmann's default object keeps keys sorted, so dumps are
  // alphabetical; the first row likewise puts ok before value.
  EXPECT_EQ(answer_body(false, "no"), R"({"error":"no","ok":false})");
  // A payload with invalid UTF-8 still dumps to text that parses back as an object.
  json parsed = json::parse(answer_body(true, std::string("bad \xff text")), nullptr, false);
  EXPECT_TRUE(parsed.is_object());
}

TEST(BootstrapScriptTest, KeyAppearsOnlyInTheScriptAndNotInCallbacks) {
  std::string key = generate_key();
  for (const std::string& script : {bootstrap_script(key), native_bootstrap_script(key)}) {
    EXPECT_NE(script.find("var KEY = \"" + key + "\";"), std::string::npos) << script;
    // find and rfind agree only when the key occurs exactly once, in the KEY declaration.
    EXPECT_EQ(script.find(key), script.rfind(key)) << script;
  }
  EXPECT_NE(bootstrap_script(key).find(std::string(kBridgeEndpoint)), std::string::npos);
  EXPECT_TRUE(native_bootstrap_script(key).starts_with("(function (post) {"));
  EXPECT_EQ(page_callback_script(9, json{{"t", "</script>\u2028"}}),
            R"(window.__KEMRO__ && window.__KEMRO__.runCallback(9, {"t":"</script>\u2028"});)");
}

TEST(ChannelRegistryTest, PayloadsAreFetchedOnceUnderRandomIds) {
  ChannelRegistry registry;
  std::uint64_t first = registry.put(json{{"n", 1}});
  std::uint64_t second = registry.put(json{{"n", 2}});
  EXPECT_NE(first, second);
  // Ids are random, so the test checks only that the two differ and that the first stays below
  // 2^53.
  EXPECT_LT(first, std::uint64_t{1} << 53);
  EXPECT_EQ(registry.take(second), (json{{"n", 2}}));
  // take removes the payload, so a second take of the same id finds nothing.
  EXPECT_FALSE(registry.take(second));
  // Taking second before first shows payloads do not depend on put order.
  EXPECT_EQ(registry.take(first), (json{{"n", 1}}));
}

}  // namespace
}  // namespace kemro::shell::bridge
