#include "page_services/opener/opener_service.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/open_default_recorder.h"
#include "support/test_folder.h"

namespace kemro::page_services::opener {
namespace {

namespace fs = std::filesystem;
using kemro::platform::testing::HandlerRecorder;
using kemro::shell::CallScopes;
using kemro::shell::GuardedAuthority;
using nlohmann::json;

// A private HOME with a text file and a link that leads out of it, and the
// recorder as default handler, set up before anything asks GIO for a handler.
struct World {
  kemro::platform::TestFolder folder;
  // Canonical so the expected paths equal what `resolve_path` yields even when the temporary
  // folder's path goes through a link.
  fs::path root = fs::canonical(folder.path());
  fs::path home = root / "home";
  fs::path outside = root / "outside";
  HandlerRecorder recorder = HandlerRecorder::install(root / "handlers");

  World() {
    fs::create_directories(home / "docs");
    fs::create_directories(outside);
    std::ofstream(home / "docs" / "note.txt") << "x";
    std::ofstream(outside / "secret.txt") << "x";
    // A link inside home that leads outside it, to show that the resolved target is what the scope
    // judges.
    fs::create_symlink(outside / "secret.txt", home / "escape.txt");
    // Set before any call, since `call_scopes` reads the home folder each time it converts a
    // scope.
    setenv("HOME", home.c_str(), 1);
    // No file manager on this bus: revealing falls back to opening the folder.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    recorder.apply();
  }
};

const World& world() {
  // Built on the first call and kept for the whole process, so every test shares one HOME, one
  // file tree and one recorder.
  static const World made;
  return made;
}

// This program's permission data for the opener: the four link patterns as
// its global scope, and the home folder as the command scope number 1.
std::shared_ptr<GuardedAuthority> program_authority() {
  auto guarded = std::make_shared<GuardedAuthority>();
  auto& authority = guarded->authority;
  kemro::shell::acl::Scope paths;
  paths.allow.push_back(json{{"path", "$HOME/**"}});
  authority.command_scopes[1] = paths;
  // `operator[]` default-constructs the cache entry for scope 1 next to the scope itself.
  authority.command_scope_caches[1];
  kemro::shell::acl::Scope links;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    links.allow.push_back(json{{"url", pattern}});
  }
  // Keyed by the service name "opener", the same name the fixture passes to `CallScopes`.
  authority.global_scopes["opener"] = links;
  return guarded;
}

struct Answer {
  bool answered = false;
  bool ok = false;
  json payload;
};

// The responder captures `answer` by reference; `handle` answers before it returns, so `answered`
// stays false only if no answer came.
Answer call(std::string command, json args, CallScopes scopes) {
  Answer answer;
  kemro::shell::Invocation invocation;
  invocation.service = "opener";
  invocation.command = std::move(command);
  invocation.args = std::move(args);
  invocation.scopes = std::move(scopes);
  invocation.responder = kemro::shell::Responder([&answer](bool ok, json payload) {
    answer = Answer{true, ok, std::move(payload)};
  });
  // A fresh service per call suffices: `handle` is const and the service keeps no state between
  // calls.
  OpenerService().handle(invocation);
  return answer;
}

class OpenerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { world().recorder.clear(); }
  // Passes only if the recorder records nothing within 300 ms.
  void expect_nothing_opened() const {
    EXPECT_TRUE(world().recorder.wait_for(1, std::chrono::milliseconds(300)).empty());
  }
  // No command scope ids: only the global link patterns apply.
  CallScopes url_scopes() const { return CallScopes(authority_, {}, "opener"); }
  CallScopes path_scopes() const { return CallScopes(authority_, {1}, "opener"); }

  std::shared_ptr<GuardedAuthority> authority_ = program_authority();
};

TEST_F(OpenerServiceTest, OpenUrlOpensALinkTheGlobalScopeAllows) {
  Answer answer = call("open_url", {{"url", "https://example.org/x"}}, url_scopes());
  EXPECT_TRUE(answer.answered && answer.ok) << answer.payload;
  EXPECT_EQ(world().recorder.wait_for(1), std::vector<std::string>{"https://example.org/x"});
}

TEST_F(OpenerServiceTest, OpenUrlRefusesOtherAddressesAndCallsWithoutScope) {
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x",
                              "HTTPS://x"}) {
    Answer answer = call("open_url", {{"url", address}}, url_scopes());
    EXPECT_TRUE(answer.answered && !answer.ok) << address;
    EXPECT_EQ(answer.payload, std::string("not allowed to open url ") + address) << address;
  }
  // With no scopes nothing allows the address, so even an https link is refused.
  Answer unscoped = call("open_url", {{"url", "https://example.org/"}}, CallScopes());
  EXPECT_EQ(unscoped.payload, "not allowed to open url https://example.org/");
  expect_nothing_opened();
}

TEST_F(OpenerServiceTest, OpenPathOpensAFileInsideHome) {
  const fs::path note = world().home / "docs" / "note.txt";
  Answer answer = call("open_path", {{"path", note.string()}}, path_scopes());
  EXPECT_TRUE(answer.answered && answer.ok) << answer.payload;
  EXPECT_EQ(world().recorder.wait_for(1), std::vector<std::string>{note.string()});
}

TEST_F(OpenerServiceTest, OpenPathRefusesWhatLeadsOutsideHome) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string home = world().home.string();
  // The ".." path and the escape link both resolve outside home; the missing file fails at
  // resolution, so its message is the cannot-open one with the system error rather than
  // not-allowed.
  const Case cases[] = {
      {home + "/../outside/secret.txt", "not allowed to open path " + home + "/../outside/secret.txt"},
      {home + "/escape.txt", "not allowed to open path " + home + "/escape.txt"},
      {"/etc/passwd", "not allowed to open path /etc/passwd"},
      {home + "/missing.txt",
       "cannot open path " + home + "/missing.txt: No such file or directory (os error 2)"},
  };
  for (const Case& test : cases) {
    Answer answer = call("open_path", {{"path", test.path}}, path_scopes());
    EXPECT_TRUE(answer.answered && !answer.ok) << test.path;
    EXPECT_EQ(answer.payload, test.error) << test.path;
  }
  // The link patterns of the global scope do not open paths.
  Answer unscoped = call("open_path", {{"path", home + "/docs/note.txt"}}, url_scopes());
  EXPECT_EQ(unscoped.payload, "not allowed to open path " + home + "/docs/note.txt");
  expect_nothing_opened();
}

TEST_F(OpenerServiceTest, BadArgumentsAreNamed) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::string note = (world().home / "docs" / "note.txt").string();
  // Each case fails at its first failing check: a missing or null argument, a non-string, a `with`
  // argument (refused though the note lies in home), a bad "paths" list, an item that does not
  // exist, or an unknown command.
  const Case cases[] = {
      {"open_url", json::object(), "command open_url: argument `url` is missing"},
      {"open_url", {{"url", {"https://a/"}}}, "command open_url: argument `url` must be a string"},
      {"open_url", {{"url", "https://a/"}, {"with", "firefox"}},
       "command open_url: argument `with` is not supported: the system's default handler opens it"},
      {"open_path", {{"path", nullptr}}, "command open_path: argument `path` is missing"},
      {"open_path", {{"path", note}, {"with", "/bin/sh"}},
       "command open_path: argument `with` is not supported: the system's default handler opens it"},
      {"reveal_item_in_dir", json::object(), "command reveal_item_in_dir: argument `path` is missing"},
      {"reveal_item_in_dir", {{"paths", json::array()}},
       "command reveal_item_in_dir: argument `paths` must be a non-empty list of strings"},
      {"reveal_item_in_dir", {{"paths", {note, 3}}},
       "command reveal_item_in_dir: argument `paths` must be a non-empty list of strings"},
      {"reveal_item_in_dir", {{"path", "/no/such/item"}},
       "cannot reveal /no/such/item: no such file or folder"},
      {"open", {{"path", note}}, "unknown command open of plugin opener"},
  };
  for (const Case& test : cases) {
    Answer answer = call(test.command, test.args, path_scopes());
    EXPECT_TRUE(answer.answered && !answer.ok) << test.command << " " << test.args;
    EXPECT_EQ(answer.payload, test.error) << test.command << " " << test.args;
  }
  expect_nothing_opened();
}

TEST_F(OpenerServiceTest, RevealWithoutAFileManagerOpensTheFolder) {
  const fs::path docs = world().home / "docs";
  // The single "path" form and a one-element "paths" list must give the same result.
  for (const json& args : {json{{"path", (docs / "note.txt").string()}},
                           json{{"paths", {(docs / "note.txt").string()}}}}) {
    // Cleared each round so the wait sees only this round's opening.
    world().recorder.clear();
    // No scopes at all, yet the call succeeds, since revealing consults none.
    Answer answer = call("reveal_item_in_dir", args, CallScopes());
    EXPECT_TRUE(answer.answered && answer.ok) << args << " " << answer.payload;
    // With no file manager on the dead bus, the fallback opens the item's folder, here docs.
    EXPECT_EQ(world().recorder.wait_for(1), std::vector<std::string>{docs.string()})
        << args;
  }
}

}  // namespace
}  // namespace kemro::page_services::opener
