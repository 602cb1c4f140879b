#include "config/remote_url_pattern.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kemro::config {
namespace {

constexpr std::string_view kBackendPattern = "http://127.0.0.1:*";

struct AddressCase {
  const char* address;
  bool admitted;
};

// Page addresses against the backend pattern. A prefix or substring test
// would admit the look-alike hosts and the user-info trick below.
constexpr AddressCase kAddresses[] = {
    {"http://127.0.0.1:43123/", true},
    {"http://127.0.0.1:1/", true},
    {"http://127.0.0.1:65535/", true},
    {"http://127.0.0.1:80/", true},  // the default port, which the URL drops
    {"http://127.0.0.1/", true},
    {"http://127.0.0.1", true},
    {"http://127.0.0.1:43123/app/page?x=1#top", true},
    {"http://127.0.0.1:43123/a/b/c/", true},
    {"http://127.0.0.1:43123/?", true},
    {"http://127.0.0.1:43123/#", true},
    {"http://user:secret@127.0.0.1:43123/", true},
    {"HTTP://127.0.0.1:43123/", true},           // the URL lower-cases the scheme
    {"http://0x7f.0.0.1:43123/", true},          // the same IPv4 address, as parsed
    {"https://127.0.0.1:43123/", false},
    {"https://127.0.0.1:1/", false},
    {"http://localhost:1/", false},
    {"http://localhost:43123/", false},
    {"http://127.0.0.2:1/", false},
    {"http://[::1]:1/", false},
    {"http://[::ffff:127.0.0.1]:1/", false},
    {"http://127.0.0.1.evil.test/", false},
    {"http://127.0.0.1:80@evil.test/", false},
    {"http://127.0.0.10/", false},
    {"http://127.0.0.1x/", false},
    {"ws://127.0.0.1:1/", false},
    {"file:///127.0.0.1/", false},
    {"127.0.0.1:1/", false},
    {"http://127.0.0.1:99999/", false},  // does not parse
    {"", false},
    {"not a url", false},
};

TEST(RemoteUrlPattern, AdmitsExactlyTheLoopbackHttpOrigin) {
  auto remote = remote_url_pattern(kBackendPattern);
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  for (const auto& [address, admitted] : kAddresses) {
    EXPECT_EQ(remote->pattern->test(std::string_view(address)), admitted) << address;
  }
}

TEST(RemoteUrlPattern, KeepsTheTextAndCompilesTheWildcardedComponents) {
  auto remote = remote_url_pattern(kBackendPattern);
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  EXPECT_EQ(remote->text, kBackendPattern);
  const auto& pattern = *remote->pattern;
  const std::pair<std::string, std::string> components[] = {
      {pattern.protocol(), "http"}, {pattern.username(), "*"}, {pattern.password(), "*"},
      {pattern.hostname(), "127.0.0.1"}, {pattern.port(), "*"}, {pattern.pathname(), "*"},
      {pattern.search(), "*"}, {pattern.hash(), "*"},
  };
  for (const auto& [actual, expected] : components) EXPECT_EQ(actual, expected) << expected;
  EXPECT_FALSE(pattern.has_regexp_groups());
}

TEST(RemoteUrlPattern, TrailingSlashCompilesToTheSamePattern) {
  const std::string texts[] = {std::string(kBackendPattern) + "/",
                               std::string(kBackendPattern) + "/?#"};
  auto plain = remote_url_pattern(kBackendPattern);
  ASSERT_TRUE(plain.has_value());
  for (const auto& text : texts) {
    auto slashed = remote_url_pattern(text);
    ASSERT_TRUE(slashed.has_value()) << text << ": " << slashed.error().message();
    EXPECT_EQ(slashed->text, text);
    const auto& a = *plain->pattern;
    const auto& b = *slashed->pattern;
    EXPECT_EQ(a.protocol(), b.protocol()) << text;
    EXPECT_EQ(a.username(), b.username()) << text;
    EXPECT_EQ(a.password(), b.password()) << text;
    EXPECT_EQ(a.hostname(), b.hostname()) << text;
    EXPECT_EQ(a.port(), b.port()) << text;
    EXPECT_EQ(a.pathname(), b.pathname()) << text;
    EXPECT_EQ(a.search(), b.search()) << text;
    EXPECT_EQ(a.hash(), b.hash()) << text;
  }
}

TEST(RemoteUrlPattern, OneTextSharesOneCompiledFormWhileItLives) {
  // A text no other test holds a handle for.
  constexpr std::string_view kText = "http://127.0.0.1:4000/shared/*";
  auto first = remote_url_pattern(kText);
  auto second = remote_url_pattern(kText);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->pattern.get(), second->pattern.get());
  EXPECT_NE(first->text.data(), second->text.data());  // each keeps its own text
  // Another text, even one that compiles to the same components, is its own.
  auto slashed = remote_url_pattern(std::string(kText) + "/");
  ASSERT_TRUE(slashed.has_value());
  EXPECT_NE(slashed->pattern.get(), first->pattern.get());
  // The fresh compile is shared with nothing.
  auto fresh = compile_remote_url_pattern(kText);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->get(), first->pattern.get());

  // Once the last handle is gone the pattern is freed, and the next call
  // compiles again.
  std::weak_ptr<const url_pattern::UrlPattern> released = first->pattern;
  first->pattern.reset();
  second->pattern.reset();
  EXPECT_TRUE(released.expired());
  auto again = remote_url_pattern(kText);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->pattern->test(std::string_view("http://127.0.0.1:4000/shared/page")));
}

TEST(RemoteUrlPattern, ThreadsBuildingTheSameTextGetOneCompiledForm) {
  constexpr int kThreads = 8;
  std::vector<shell::acl::RemoteUrlPattern> built(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int index = 0; index < kThreads; ++index) {
      threads.emplace_back([&built, index] {
        auto pattern = remote_url_pattern(kBackendPattern);
        if (pattern) built[static_cast<std::size_t>(index)] = std::move(*pattern);
      });
    }
  }
  for (const auto& pattern : built) {
    ASSERT_NE(pattern.pattern, nullptr);
    EXPECT_EQ(pattern.pattern.get(), built[0].pattern.get());
    EXPECT_EQ(pattern.text, kBackendPattern);
  }
}

TEST(RemoteUrlPattern, RejectsTextsThatDoNotBuild) {
  const char* texts[] = {
      "127.0.0.1:*",           // no protocol, and no base URL to supply one
      "/app/*",                // likewise
      "",                      // likewise
      "http://127.0.0.1:(",    // unclosed regular expression group
      "http://127.0.0.1:*/(\\m)",  // not an ECMAScript regular expression
      "http://[:::1]/",        // no IPv6 address
      "ht^tp://127.0.0.1/",    // no scheme
  };
  for (const char* text : texts) EXPECT_FALSE(remote_url_pattern(text).has_value()) << text;
}

}  // namespace
}  // namespace kemro::config
