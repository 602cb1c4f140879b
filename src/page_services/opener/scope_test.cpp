#include "page_services/opener/scope.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_folder.h"

namespace kemro::page_services::opener {
namespace {

namespace fs = std::filesystem;
using kemro::shell::acl::Scope;
using nlohmann::json;

struct WildcardCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

TEST(WildcardTest, StarTakesAnyRunAndQuestionMarkOneCharacter) {
  const WildcardCase cases[] = {
      {"https://*", "https://example.org/a/b?c#d", true},
      {"https://*", "https://", true},
      {"https://*", "http://example.org/", false},
      {"*.org", "https://example.org", true},
      {"*.org", "https://example.org/", false},  // the whole text must match
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a\xC3\xBC" "c", true},  // "?" is one character, not one byte
      {"a??c", "a\xC3\xBC" "c", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"abc", "ABC", false},
  };
  for (const WildcardCase& test : cases) {
    EXPECT_EQ(wildcard_matches(test.pattern, test.text), test.matches)
        << test.pattern << " ~ " << test.text;
  }
}

// The opener's global scope of this program: the four link patterns.
Scopes link_scope() {
  Scope scope;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    scope.allow.push_back(json{{"url", pattern}});
  }
  return {std::make_shared<const OpenerScope>(OpenerScope::from(scope, std::nullopt))};
}

TEST(UrlScopeTest, OnlyTheFourLinkSchemesAreAllowed) {
  struct Case {
    std::string_view address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/", true},
      {"http://127.0.0.1:8080/page", true},
      {"mailto:someone@example.org", true},
      {"tel:+4930123", true},
      {"mailto:", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"HTTPS://x", false},
      {"ftp://example.org/", false},
      {" https://x", false},
      {"", false},
  };
  Scopes scopes = link_scope();
  for (const Case& test : cases) {
    EXPECT_EQ(url_allowed(scopes, test.address), test.allowed) << test.address;
  }
}

TEST(UrlScopeTest, DenyWinsAndNoScopeAllowsNothing) {
  Scope scope;
  scope.allow.push_back(json{{"url", "https://*"}});
  scope.deny.push_back(json{{"url", "https://blocked.example/*"}});
  scope.allow.push_back(json{{"path", "/**"}});  // not a url value
  scope.allow.push_back("https://*");            // not of the {"url": …} form
  Scopes scopes = {std::make_shared<const OpenerScope>(OpenerScope::from(scope, std::nullopt))};
  EXPECT_TRUE(url_allowed(scopes, "https://example.org/"));
  EXPECT_FALSE(url_allowed(scopes, "https://blocked.example/x"));
  EXPECT_FALSE(url_allowed({}, "https://example.org/"));
  Scopes with_deny_elsewhere = link_scope();
  with_deny_elsewhere.push_back(scopes.front());
  EXPECT_FALSE(url_allowed(with_deny_elsewhere, "https://blocked.example/x"));
}

// A home folder with a file, a hidden file, a folder and two links, beside a
// folder outside it.
class PathScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(folder_.path());
    home_ = root_ / "home";
    outside_ = root_ / "outside";
    fs::create_directories(home_ / "docs");
    fs::create_directories(outside_);
    std::ofstream(home_ / "docs" / "note.txt") << "x";
    std::ofstream(home_ / ".hidden") << "x";
    std::ofstream(outside_ / "secret.txt") << "x";
    fs::create_symlink(outside_ / "secret.txt", home_ / "escape.txt");
    fs::create_symlink(home_ / "docs" / "note.txt", outside_ / "into-home.txt");
  }

  Scopes home_scope() const {
    Scope scope;
    scope.allow.push_back(json{{"path", "$HOME/**"}});
    return {std::make_shared<const OpenerScope>(OpenerScope::from(scope, home_))};
  }
  // What `open_path` decides for `path`: resolve, then match.
  bool opens(const Scopes& scopes, const std::string& path) const {
    Result<fs::path> resolved = resolve_path(path);
    return resolved && path_allowed(scopes, *resolved);
  }

  kemro::platform::TestFolder folder_;
  fs::path root_, home_, outside_;
};

TEST_F(PathScopeTest, HomeAndEverythingBelowItIsAllowedWhereverThePathReallyLeads) {
  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {home_ / "docs" / "note.txt", true},
      {home_ / "docs", true},
      {home_, true},
      {home_ / ".hidden", true},
      {(home_ / "docs" / ".." / "docs" / "note.txt").string(), true},
      {outside_ / "into-home.txt", true},  // a link from outside that leads home
      {(home_ / ".." / "outside" / "secret.txt").string(), false},
      {home_ / "escape.txt", false},  // a link in home that leads outside
      {outside_ / "secret.txt", false},
      {"/etc/passwd", false},
      {"/tmp", false},
      {home_ / "missing.txt", false},  // does not exist
      {"", false},
  };
  Scopes scopes = home_scope();
  for (const Case& test : cases) {
    EXPECT_EQ(opens(scopes, test.path), test.opens) << test.path;
  }
}

TEST_F(PathScopeTest, ARelativePathIsTakenFromTheWorkingFolder) {
  fs::path previous = fs::current_path();
  fs::current_path(home_ / "docs");
  EXPECT_TRUE(opens(home_scope(), "note.txt"));
  EXPECT_FALSE(opens(home_scope(), "../../outside/secret.txt"));
  fs::current_path(previous);
}

TEST_F(PathScopeTest, PatternComponentsMatchOneComponentEach) {
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {"$HOME/*", home_ / "docs", true},
      {"$HOME/*", home_ / "docs" / "note.txt", false},  // "*" stays in one component
      {"$HOME/*/*.txt", home_ / "docs" / "note.txt", true},
      {"$HOME/**/*.txt", home_ / "docs" / "note.txt", true},
      {"$HOME/**/*.txt", home_ / ".hidden", false},
      {"$HOME/do?s/**", home_ / "docs" / "note.txt", true},
      {"$HOME", home_, true},
      {"$HOME", home_ / "docs", false},
      {"$HOMEX/**", home_ / "docs", false},  // "$HOME" only as a whole component
      {"docs/**", home_ / "docs", false},    // a relative pattern matches nothing
      {"/**", "/etc/passwd", true},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(PathPattern::parse(test.pattern, home_).matches(test.path), test.matches)
        << test.pattern << " ~ " << test.path;
  }
}

// Runs `match` on a thread of its own and gives its answer, or nothing when it
// has not answered within `limit`. A thread that has not answered is left to
// run until the process ends; it owns everything it uses.
std::optional<bool> answer_within(std::chrono::seconds limit, std::function<bool()> match) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  std::thread([answer, match = std::move(match)] { answer->set_value(match()); }).detach();
  if (answered.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

// Many "**" against a deep path: each "**" may take any number of
// components, so a matcher that tries every split backtracks exponentially
// and does not end in a lifetime, while the matcher's O(pattern * path) steps
// answer each case in well under a millisecond. The bound is far above that
// so that a loaded machine cannot reach it.
TEST(PathPatternTest, ManyRecursiveWildcardsAgainstADeepPathAnswerCorrectly) {
  constexpr std::chrono::seconds kBound(30);
  auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {repeated("/**/*", 4) + "/z", repeated("/a", 400), false},
      {repeated("/**/*", 5) + "/z", repeated("/a", 200), false},
      {repeated("/**/*", 5) + "/z", repeated("/a", 200) + "/z", true},
      {repeated("/**/*", 5) + "/z", repeated("/a", 4) + "/z", false},  // too few for five "*"
      {repeated("/**/*", 5) + "/z", repeated("/a", 5) + "/z", true},
      {repeated("/**", 6) + "/*.txt/**/b", repeated("/a", 300) + "/x.txt/a/b", true},
      {repeated("/**", 6) + "/*.txt/**/b", repeated("/a", 300) + "/x.txt/a/c", false},
  };
  for (const Case& test : cases) {
    const std::optional<bool> matches = answer_within(kBound, [test] {
      return PathPattern::parse(test.pattern, std::nullopt).matches(test.path);
    });
    ASSERT_TRUE(matches.has_value()) << test.pattern << " ~ " << test.path.size()
                                     << " bytes of path: no answer within " << kBound.count()
                                     << " s";
    EXPECT_EQ(*matches, test.matches) << test.pattern << " ~ " << test.path.size()
                                      << " bytes of path";
  }
}

TEST_F(PathScopeTest, WithoutAHomeFolderHomePatternsMatchNothing) {
  EXPECT_FALSE(PathPattern::parse("$HOME/**", std::nullopt).matches(home_ / "docs"));
  EXPECT_FALSE(PathPattern::parse("$HOME/**", std::nullopt).matches("/"));
}

TEST_F(PathScopeTest, DenyWinsOverAllow) {
  Scope scope;
  scope.allow.push_back(json{{"path", "$HOME/**"}});
  scope.deny.push_back(json{{"path", "$HOME/.*"}});
  Scopes scopes = {std::make_shared<const OpenerScope>(OpenerScope::from(scope, home_))};
  EXPECT_TRUE(opens(scopes, home_ / "docs" / "note.txt"));
  EXPECT_FALSE(opens(scopes, home_ / ".hidden"));
  EXPECT_FALSE(opens({}, home_ / "docs" / "note.txt"));
}

TEST_F(PathScopeTest, TheHomeFolderComesFromHomeWithItsLinksResolved) {
  const char* saved = std::getenv("HOME");
  std::string previous = saved != nullptr ? saved : "";
  fs::create_directory_symlink(home_, root_ / "home-link");

  setenv("HOME", (root_ / "home-link").c_str(), 1);
  EXPECT_EQ(home_folder(), std::optional<fs::path>(home_));
  setenv("HOME", (root_ / "missing").c_str(), 1);
  EXPECT_EQ(home_folder(), std::nullopt);
  setenv("HOME", "", 1);
  EXPECT_TRUE(home_folder().has_value());  // from the user database

  if (saved != nullptr) {
    setenv("HOME", previous.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
}  // namespace kemro::page_services::opener
