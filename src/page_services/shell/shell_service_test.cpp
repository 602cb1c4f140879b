#include "page_services/shell/shell_service.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/open_default_recorder.h"
#include "support/test_folder.h"
#include "window_shell/application.h"

namespace kemro::page_services::shell {
namespace {

using kemro::platform::testing::HandlerRecorder;
using nlohmann::json;

// The default handlers of this test process: the recorder, in a private
// folder, installed before anything asks GIO for a handler.
struct Handlers {
  kemro::platform::TestFolder folder;
  HandlerRecorder recorder = HandlerRecorder::install(folder.path());
  Handlers() { recorder.apply(); }
};

const HandlerRecorder& recorder() {
  static const Handlers installed;
  return installed.recorder;
}

struct Answer {
  bool answered = false;
  bool ok = false;
  json payload;
};

Answer call(const ShellService& service, std::string command, json args) {
  Answer answer;
  kemro::shell::Invocation invocation;
  invocation.service = "shell";
  invocation.command = std::move(command);
  invocation.args = std::move(args);
  invocation.responder = kemro::shell::Responder([&answer](bool ok, json payload) {
    answer = Answer{true, ok, std::move(payload)};
  });
  service.handle(invocation);
  return answer;
}

ShellService configured(const json& settings) {
  ShellService service;
  EXPECT_TRUE(service.configure(settings)) << settings;
  return service;
}

class ShellServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { recorder().clear(); }
};

TEST_F(ShellServiceTest, SettingsThatDoNotSwitchOpenOnLeaveItRefused) {
  const json settings[] = {nullptr, json::object(), {{"open", false}}, {{"open", nullptr}}};
  for (const json& setting : settings) {
    ShellService service = configured(setting);
    Answer answer = call(service, "open", {{"path", "https://example.org/"}});
    EXPECT_TRUE(answer.answered && !answer.ok) << setting;
    EXPECT_EQ(answer.payload, "command open is not enabled in the shell settings") << setting;
  }
  EXPECT_TRUE(recorder().wait_for(1, std::chrono::milliseconds(300)).empty());
}

TEST_F(ShellServiceTest, MalformedSettingsFailTheSetUp) {
  const json settings[] = {json::array(), "open", {{"open", "^https://"}}, {{"open", 1}}};
  for (const json& setting : settings) {
    ShellService service;
    EXPECT_FALSE(service.configure(setting)) << setting;
  }
}

TEST_F(ShellServiceTest, OpenHandsAMatchingAddressToTheDefaultHandler) {
  ShellService service = configured({{"open", true}});
  Answer answer = call(service, "open", {{"path", "https://example.org/a?b=c"}});
  EXPECT_TRUE(answer.answered && answer.ok) << answer.payload;
  EXPECT_EQ(recorder().wait_for(1), std::vector<std::string>{"https://example.org/a?b=c"});
}

TEST_F(ShellServiceTest, OpenRefusesWhatTheLinkPatternRejectsAndOpensNothing) {
  ShellService service = configured({{"open", true}});
  const char* addresses[] = {"mailto:a", "ftp://x/y", "file:///etc/passwd", "https://a"};
  for (const char* address : addresses) {
    Answer answer = call(service, "open", {{"path", address}});
    EXPECT_TRUE(answer.answered && !answer.ok) << address;
    EXPECT_EQ(answer.payload, std::string("not allowed to open ") + address +
                                  ": it does not match the link pattern")
        << address;
  }
  EXPECT_TRUE(recorder().wait_for(1, std::chrono::milliseconds(300)).empty());
}

TEST_F(ShellServiceTest, OpenRejectsBadArguments) {
  ShellService service = configured({{"open", true}});
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(), "command open: argument `path` is missing"},
      {{{"path", 7}}, "command open: argument `path` must be a string"},
      {{{"path", "https://example.org/"}, {"with", "firefox"}},
       "command open: argument `with` is not supported: the system's default handler opens it"},
  };
  for (const Case& test : cases) {
    Answer answer = call(service, "open", test.args);
    EXPECT_TRUE(answer.answered && !answer.ok) << test.args;
    EXPECT_EQ(answer.payload, test.error) << test.args;
  }
  EXPECT_TRUE(recorder().wait_for(1, std::chrono::milliseconds(300)).empty());
}

TEST_F(ShellServiceTest, LaunchingCommandsLaunchNothing) {
  ShellService service = configured({{"open", true}});
  for (const char* command : {"execute", "spawn", "stdin_write", "kill"}) {
    Answer answer = call(service, command, {{"program", "sh"}, {"args", {"-c", "true"}}});
    EXPECT_TRUE(answer.answered && !answer.ok) << command;
    EXPECT_EQ(answer.payload, std::string("command ") + command + " is not available") << command;
  }
  Answer unknown = call(service, "open_url", json::object());
  EXPECT_EQ(unknown.payload, "unknown command open_url of plugin shell");
}

TEST(ShellServiceScriptTest, TheLinkScriptRunsInTheTopFrameOnly) {
  ShellService service;
  std::vector<kemro::shell::PageScript> scripts = service.page_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].frames, kemro::shell::PageScript::Frames::kTopFrameOnly);
  EXPECT_EQ(service.name(), "shell");
}

}  // namespace
}  // namespace kemro::page_services::shell
