#include "window_shell/page_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "window_shell/bridge.h"

namespace kemro::shell {
namespace {

// A service's own entry form of a scope: its allow values as text.
struct Texts {
  std::vector<std::string> values;
};

acl::ResolvedEntry main_window_entry(std::optional<std::uint64_t> scope) {
  auto main = acl::LabelPattern::compile("main");
  EXPECT_TRUE(main.has_value());
  return {.context = acl::LocalContext{}, .windows = {*main}, .webviews = {}, .scope_id = scope};
}

acl::Scope allowing(std::initializer_list<std::string_view> values) {
  acl::Scope scope;
  for (std::string_view value : values) scope.allow.emplace_back(std::string(value));
  return scope;
}

// An authority as the bridge holds it. "plugin:demo|twice" is admitted by
// three entries that name scope 2, none and scope 1, in that order;
// "plugin:demo|one" names scope 1 alone; "plugin:demo|orphan" names scope 1
// and the missing scope 7. The services "demo" and "other" each have a
// global scope; "plain" has none.
std::shared_ptr<GuardedAuthority> guarded() {
  auto guarded = std::make_shared<GuardedAuthority>();
  acl::Authority& authority = guarded->authority;
  authority.allowed_commands["plugin:demo|twice"] = {main_window_entry(2), main_window_entry({}),
                                                     main_window_entry(1)};
  authority.allowed_commands["plugin:demo|one"] = {main_window_entry(1)};
  authority.allowed_commands["plugin:demo|orphan"] = {main_window_entry(1), main_window_entry(7)};
  authority.allowed_commands["plugin:other|run"] = {main_window_entry({})};
  authority.allowed_commands["plugin:plain|run"] = {main_window_entry({})};
  authority.command_scopes[1] = allowing({"first"});
  authority.command_scopes[2] = allowing({"second", "more"});
  authority.global_scopes["demo"] = allowing({"demo:*"});
  authority.global_scopes["other"] = allowing({"other:*"});
  return guarded;
}

// The scopes a page call hands its service: decided by the bridge, then
// looked up by the scope numbers the decision carries.
CallScopes scopes_of_call(const std::shared_ptr<GuardedAuthority>& authority,
                          std::string_view key) {
  Caller caller{"main", "main", {acl::Origin::Kind::kLocal, ""}};
  bridge::Decision decision =
      bridge::decide(key, caller, *authority, [](std::string_view) { return true; });
  EXPECT_EQ(decision.kind, bridge::Decision::Kind::kInvoke) << key << ": " << decision.message;
  return CallScopes(authority, decision.scope_ids, decision.name.service);
}

class CallScopesTest : public testing::Test {
 protected:
  std::function<Texts(const acl::Scope&)> to_texts = [this](const acl::Scope& scope) {
    ++conversions;
    Texts texts;
    for (const auto& value : scope.allow) texts.values.push_back(value.get<std::string>());
    return texts;
  };
  int conversions = 0;
  std::shared_ptr<GuardedAuthority> authority = guarded();
};

std::vector<std::vector<std::string>> values_of(
    const std::vector<std::shared_ptr<const Texts>>& forms) {
  std::vector<std::vector<std::string>> values;
  for (const auto& form : forms) values.push_back(form->values);
  return values;
}

TEST_F(CallScopesTest, CommandScopesComeInEntryOrderConvertedOncePerScope) {
  auto twice = scopes_of_call(authority, "plugin:demo|twice").command<Texts>(to_texts);
  EXPECT_EQ(values_of(twice), (std::vector<std::vector<std::string>>{{"second", "more"},
                                                                     {"first"}}));
  EXPECT_EQ(conversions, 2);
  // Later calls, of this command or another naming the same scope, are
  // served the cached forms.
  EXPECT_EQ(scopes_of_call(authority, "plugin:demo|twice").command<Texts>(to_texts), twice);
  auto one = scopes_of_call(authority, "plugin:demo|one").command<Texts>(to_texts);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], twice[1]);
  EXPECT_EQ(conversions, 2);
  // A command whose entries name no scope gets none.
  EXPECT_TRUE(scopes_of_call(authority, "plugin:other|run").command<Texts>(to_texts).empty());
}

TEST_F(CallScopesTest, EachServiceGetsItsOwnGlobalScope) {
  struct Case {
    std::string_view key;
    std::vector<std::string> values;  // empty: no global scope
  };
  const Case cases[] = {
      {"plugin:demo|one", {"demo:*"}},
      {"plugin:other|run", {"other:*"}},
      {"plugin:demo|twice", {"demo:*"}},
      {"plugin:plain|run", {}},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      auto global = scopes_of_call(authority, c.key).global<Texts>(to_texts);
      if (c.values.empty()) {
        EXPECT_EQ(global, nullptr) << c.key;
      } else {
        ASSERT_NE(global, nullptr) << c.key;
        EXPECT_EQ(global->values, c.values) << c.key << " round " << round;
      }
    }
  }
  EXPECT_EQ(conversions, 2);  // once per service that has one
}

TEST_F(CallScopesTest, ScopesOfNoAuthorityAreEmpty) {
  CallScopes none;
  EXPECT_TRUE(none.command<Texts>(to_texts).empty());
  EXPECT_EQ(none.global<Texts>(to_texts), nullptr);
  EXPECT_EQ(conversions, 0);
}

using CallScopesDeathTest = CallScopesTest;

TEST_F(CallScopesDeathTest, MissingCommandScopeIsAFatalStop) {
  CallScopes orphan = scopes_of_call(authority, "plugin:demo|orphan");
  EXPECT_DEATH(orphan.command<Texts>(to_texts), "^missing command scope for key 7\n$");
}

TEST_F(CallScopesDeathTest, AnExceptionUnderTheLockPoisonsItAndStops) {
  std::function<Texts(const acl::Scope&)> failing = [](const acl::Scope&) -> Texts {
    throw std::runtime_error("bad scope value");
  };
  std::function<Texts(const acl::Scope&)> failing_oddly = [](const acl::Scope&) -> Texts {
    throw 7;
  };
  CallScopes one = scopes_of_call(authority, "plugin:demo|one");
  EXPECT_DEATH(one.command<Texts>(failing),
               "^permission authority lock poisoned: bad scope value\n$");
  EXPECT_DEATH(one.global<Texts>(failing),
               "^permission authority lock poisoned: bad scope value\n$");
  EXPECT_DEATH(one.global<Texts>(failing_oddly), "^permission authority lock poisoned\n$");
  EXPECT_DEATH(authority->locked([](acl::Authority&) -> int { throw std::bad_alloc(); }),
               "^permission authority lock poisoned: std::bad_alloc\n$");
}

}  // namespace
}  // namespace kemro::shell
