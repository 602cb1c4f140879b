// The link scripts and the two page services in a real WebKitGTK window: real
// clicks (XTEST, with modifier keys held) on the links of a test page, with a
// recorder as the desktop's default handler for http, https, mailto and tel.
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "support/open_default_recorder.h"

namespace kemro::e2e {
namespace {

using kemro::platform::testing::HandlerRecorder;
using nlohmann::json;

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Display::start();
    ASSERT_TRUE(started) << started.error().message();
    display_ = std::move(*started);
    recorder_.emplace(HandlerRecorder::install(display_->home() / "handlers"));
    environment_ = display_->environment();
    for (const auto& [name, value] : recorder_->environment()) environment_[name] = value;
  }

  void start_app(const std::string& page) {
    auto started = Process::start(KEMRO_LINKS_TEST_APP, {"--page", page}, environment_);
    ASSERT_TRUE(started) << started.error().message();
    app_ = std::move(*started);
  }

  // The first report of the app for which `matches` holds.
  std::optional<json> wait_for_report(const std::function<bool(const json&)>& matches,
                                      std::chrono::milliseconds limit = 15s) {
    auto line = app_->wait_for_line(
        [&matches](std::string_view text) {
          if (!text.starts_with("report ")) return false;
          json fact = json::parse(text.substr(7), nullptr, false);
          return !fact.is_discarded() && matches(fact);
        },
        limit);
    if (!line) return std::nullopt;
    return json::parse(line->substr(7));
  }
  std::optional<json> wait_for_event(const std::string& event, const std::string& id = "",
                                     std::chrono::milliseconds limit = 15s) {
    return wait_for_report(
        [&](const json& fact) {
          return fact.value("event", "") == event && (id.empty() || fact.value("id", "") == id);
        },
        limit);
  }
  // The navigations the web view was asked to decide, as "KIND ADDRESS".
  std::vector<std::string> web_view_decisions() const {
    std::vector<std::string> decisions;
    std::istringstream out(app_->stdout_text());
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with("web-view ")) decisions.push_back(line.substr(9));
    }
    return decisions;
  }

  std::string failure_details() const {
    return "\nstdout:\n" + app_->stdout_text() + "\nstderr:\n" + app_->stderr_text();
  }

  std::unique_ptr<Display> display_;
  std::optional<HandlerRecorder> recorder_;
  Environment environment_;
  std::unique_ptr<Process> app_;
};

struct ClickCase {
  std::string id;  // what to click
  int button;
  std::vector<std::string> modifiers;
  std::optional<std::string> opens;     // what reaches the default handler
  bool cancelled;                       // whether the click's default action is cancelled
  std::string seen_as = "click";        // the page's report that the click arrived
  std::optional<std::string> web_view = std::nullopt;  // what the web view itself then does
};

TEST_F(LinksTest, ClicksOnLinksGoToTheDefaultHandlerExactlyAsTheScriptsRule) {
  start_app("links.html");
  std::optional<json> loaded = wait_for_event("loaded");
  ASSERT_TRUE(loaded) << failure_details();
  const json& links = (*loaded)["links"];

  auto x = XClient::open(display_->name());
  ASSERT_TRUE(x) << x.error().message();
  auto window = (*x)->wait_for_window("Kemro links", 10s);
  ASSERT_TRUE(window) << failure_details();

  // In an order that keeps the page where it is until the last case.
  const ClickCase cases[] = {
      // "_blank" links with one of the four schemes: the process-launch
      // script takes them, whatever the modifiers, and its link check decides.
      {"blank-https", 1, {}, "https://blank.example/page?q=1", true},
      {"blank-alt", 1, {"Alt_L"}, "https://alt.example/", true},
      {"blank-mailto-short", 1, {}, std::nullopt, true},  // fails the link check
      {"blank-mailto", 1, {}, "mailto:someone@example.org", true},
      {"blank-bare-host", 1, {}, "https://h/", true},  // the browser adds the "/"
      {"inner-span", 1, {}, "https://outer.example/", true},  // inside a link
      // Ctrl- or Shift-clicks on other links: the opener script takes them.
      {"backend-ctrl", 1, {"Control_L"}, "http://127.0.0.1:9/own/page", true},
      {"backend-shift", 1, {"Shift_L"}, "http://127.0.0.1:9/own/other", true},
      {"shadow-link", 1, {"Control_L"}, "https://shadow.example/", true},
      // Neither script diverts these: the web view handles them itself.
      {"blank-middle", 2, {}, std::nullopt, false, "mouseup",  // no click event
       "new-window https://middle.example/"},
      {"frame-link", 1, {}, std::nullopt, false, "frame-click",  // no link scripts in frames
       "new-window https://frame.example/"},
      {"caps-blank", 1, {}, std::nullopt, false, "click", "new-window https://caps.example/"},
      {"blank-ftp", 1, {}, std::nullopt, false, "click", "new-window ftp://ftp.example/file"},
      {"plain-ctrl-alt", 1, {"Control_L", "Alt_L"}, std::nullopt, false, "click",
       "navigation https://ctrl-alt.example/"},
  };
  std::vector<std::string> decisions;
  std::vector<std::string> expected;
  for (const ClickCase& test : cases) {
    ASSERT_TRUE(links.contains(test.id)) << test.id;
    int px = links[test.id][0];
    int py = links[test.id][1];
    auto clicked = (*x)->click(*window, px, py, test.button, test.modifiers);
    ASSERT_TRUE(clicked) << test.id << ": " << clicked.error().message();

    const bool in_frame = test.seen_as == "frame-click";
    std::optional<json> seen = wait_for_event(test.seen_as, in_frame ? "" : test.id);
    ASSERT_TRUE(seen) << test.id << failure_details();
    if (test.seen_as != "mouseup") {
      EXPECT_EQ((*seen)["prevented"], test.cancelled) << test.id;
    }
    if (test.opens) {
      expected.push_back(*test.opens);
      EXPECT_EQ(recorder_->wait_for(expected.size()), expected) << test.id;
    } else {
      std::this_thread::sleep_for(400ms);
      EXPECT_EQ(recorder_->recorded(), expected) << test.id;
    }
    // A diverted click leaves the web view where it is.
    if (test.web_view) {
      decisions.push_back(*test.web_view);
      app_->wait_for_line([&](std::string_view line) { return line == "web-view " + *test.web_view; },
                          15s);
    }
    EXPECT_EQ(web_view_decisions(), decisions) << test.id;
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder_->recorded(), expected);
  EXPECT_EQ((*x)->find_windows("Kemro links").size(), 1u);
}

TEST_F(LinksTest, ThePagesCallsAreJudgedByTheScopesAndTheLinkCheck) {
  std::ofstream(display_->home() / "note.txt") << "note";
  start_app("calls.html");
  std::optional<json> calls = wait_for_event("calls");
  ASSERT_TRUE(calls) << failure_details();

  const std::string home = display_->home().string();
  std::vector<std::pair<bool, std::string>> answers;
  for (const json& answer : (*calls)["answers"]) {
    answers.emplace_back(answer["ok"], answer.value("error", ""));
  }
  const std::vector<std::pair<bool, std::string>> expected_answers = {
      {true, ""},
      {false, "not allowed to open url file:///etc/passwd"},
      {true, ""},
      {false, "not allowed to open path " + home + "/../../../../../../../../../../etc/passwd"},
      {true, ""},
      {false, "not allowed to open mailto:a: it does not match the link pattern"},
      {false, "Command plugin:shell|execute not allowed by ACL"},
  };
  EXPECT_EQ(answers, expected_answers) << calls->dump(2);

  recorder_->wait_for(3);
  std::this_thread::sleep_for(500ms);  // and nothing more
  std::vector<std::string> opened = recorder_->recorded();
  std::sort(opened.begin(), opened.end());
  std::vector<std::string> expected = {home + "/note.txt", "https://direct.example/x",
                                       "https://shell.example/"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);

  // Closing the window ends the app cleanly, through the services' exit
  // handlers.
  auto x = XClient::open(display_->name());
  ASSERT_TRUE(x) << x.error().message();
  auto window = (*x)->wait_for_window("Kemro links", 10s);
  ASSERT_TRUE(window);
  ASSERT_TRUE((*x)->close_window(*window));
  Exit exit = app_->wait(10s);
  EXPECT_TRUE(exit.exited && exit.status == 0) << exit.stderr_text;
}

}  // namespace
}  // namespace kemro::e2e
