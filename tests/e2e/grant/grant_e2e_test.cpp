// The grant as pages meet it: the real program shows the test backend's page,
// which calls commands through the page-call bridge and then goes on to a
// page of the same server under another host name ("localhost"), which calls
// too. Each page posts its answers to the backend, whose record the test
// reads.
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture_backend/record.h"
#include "harness.h"
#include "platform/test_folder.h"

namespace kemro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Calls every command of `calls` in order and posts {"page", "answers"} to
// REPORT, the backend's report address at 127.0.0.1 (a simple request: no
// preflight, no reply read).
constexpr std::string_view kCallScript = R"js(
  'use strict';
  var REPORT = typeof REPORT_TO === 'string' ? REPORT_TO :
      'http://127.0.0.1:' + location.port + '/report';
  function callAll(page, calls) {
    var answers = [];
    var chain = Promise.resolve();
    calls.forEach(function (call) {
      chain = chain.then(function () {
        if (!window.__KEMRO__) {
          answers.push({ cmd: call[0], ok: false, error: 'no page-call bridge in this frame' });
          return;
        }
        return window.__KEMRO__.invoke(call[0], call[1]).then(
          function (value) { answers.push({ cmd: call[0], ok: true, value: value }); },
          function (error) { answers.push({ cmd: call[0], ok: false, error: String(error) }); });
      });
    });
    return chain.then(function () {
      return fetch(REPORT, {
        method: 'POST', mode: 'no-cors', body: JSON.stringify({ page: page, answers: answers }) });
    });
  }
)js";

// A page that runs kCallScript and then `script`.
std::string call_page(std::string_view script) {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"></head><body>"
         "<script id=\"calls\">" +
         std::string(kCallScript) + "</script><script>" + std::string(script) +
         "</script></body></html>\n";
}

constexpr std::string_view kBackendCalls = R"js(
  callAll('backend', [
    ['plugin:app|name', {}],
    ['plugin:app|version', {}],
    ['plugin:app|identifier', {}],
    ['plugin:app|shell_version', {}],
    ['plugin:window|is_maximized', {}],
    ['plugin:event|listen', { event: 'grant-test', target: { kind: 'Any' }, handler: 1 }],
    ['plugin:shell|execute', { program: 'sh', args: ['-c', 'true'] }],
    ['plugin:shell|spawn', {}],
    ['plugin:window|close', {}],
    ['plugin:window|set_title', { value: 'changed' }],
    ['plugin:core:window|title', {}],
    ['plugin:app|app_hide', {}],
    ['plugin:tray|new', {}],
    ['plugin:opener|open_url', { url: 'file:///etc/passwd' }],
    ['plugin:opener|open_path', { path: '/etc/passwd' }]
  ]).then(function () {
    location.href = 'http://localhost:' + location.port + '/foreign.html';
  });
)js";

constexpr std::string_view kForeignCalls = R"js(
  callAll('foreign', [
    ['plugin:app|name', {}],
    ['plugin:opener|open_url', { url: 'https://example.org/' }]
  ]);
)js";

// A backend page that builds a document of its own, with the call script
// and a call of plugin:app|name, and sends the window to it as a blob:
// address. (The engine does not let a page send the window to a data:
// address; the shell's own tests open one.)
constexpr std::string_view kMadeDocumentCalls = R"js(
  var made = '<!doctype html><meta charset="utf-8"><script>var REPORT_TO = ' +
      JSON.stringify(REPORT) + ';' + document.getElementById('calls').textContent +
      'callAll("blob", [["plugin:app|name", {}]]);</' + 'script>';
  location.href = URL.createObjectURL(new Blob([made], { type: 'text/html' }));
)js";

// How the program's pages reach the shell: through the page bridge's
// web-process extension beside the program (as shipped), or, without it,
// through the bridge scheme.
enum class Bridge { kExtension, kScheme };

class GrantEndToEndTest : public testing::TestWithParam<std::tuple<Bridge, e2e::DisplayKind>> {
 protected:
  void SetUp() override {
    auto display = e2e::Display::start(std::get<e2e::DisplayKind>(GetParam()));
    ASSERT_TRUE(display.has_value()) << display.error().message();
    display_ = std::move(*display);
    std::filesystem::copy_file(KEMRO_PROGRAM, folder_ / "kemro");
    if (std::get<Bridge>(GetParam()) == Bridge::kExtension) {
      const std::string extension = "libkemro-page-bridge.so";
      std::filesystem::copy_file(std::filesystem::path(KEMRO_PROGRAM).parent_path() / extension,
                                 folder_ / extension);
    }
    std::filesystem::copy_file(KEMRO_FIXTURE_BACKEND, folder_ / "ormel-backend");
    folder_.write_file("pages/index.html", call_page(kBackendCalls));
    folder_.write_file("pages/foreign.html", call_page(kForeignCalls));
    folder_.write_file("pages/made.html", call_page(kMadeDocumentCalls));
  }

  // Starts the program; `first_page` replaces the backend's index page.
  std::unique_ptr<e2e::Process> start_program(std::string_view first_page = "") {
    if (!first_page.empty()) {
      folder_.write_file("pages/index.html",
                         "<!doctype html><script>location.replace('" + std::string(first_page) +
                             "');</script>\n");
    }
    e2e::Environment environment = display_->environment();
    environment["KEMRO_FIXTURE_RECORD"] = (folder_ / "record.jsonl").string();
    environment["KEMRO_FIXTURE_PAGES"] = (folder_ / "pages").string();
    auto program = e2e::Process::start(folder_ / "kemro", {}, environment);
    if (!program) {
      ADD_FAILURE() << program.error().message();
      return nullptr;
    }
    return std::move(*program);
  }

  // The answers a page posted, by command, once it has posted them.
  std::optional<std::map<std::string, json>> wait_for_answers(const std::string& page,
                                                              std::chrono::milliseconds limit) {
    auto report = fixture::wait_for_report(
        folder_ / "record.jsonl",
        [&](const json& body) { return body.is_object() && body.value("page", "") == page; }, limit);
    if (!report) return std::nullopt;
    std::map<std::string, json> answers;
    for (const json& answer : (*report)["answers"]) answers[answer["cmd"]] = answer;
    return answers;
  }

  platform::TestFolder folder_;
  std::unique_ptr<e2e::Display> display_;
};

std::string refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

TEST_P(GrantEndToEndTest, BackendPagesGetExactlyTheGrantedCommands) {
  auto program = start_program();
  ASSERT_TRUE(program);
  auto answers = wait_for_answers("backend", 40s);
  ASSERT_TRUE(answers.has_value()) << program->stderr_text();

  enum class Expect { kValue, kAnyValue, kError, kRefusedByService };
  struct Case {
    std::string key;
    Expect expect;
    json detail;  // the value, or the error text
  };
  const Case cases[] = {
      {"plugin:app|name", Expect::kValue, "Kemro"},
      {"plugin:app|version", Expect::kValue, "0.2.1"},
      {"plugin:app|identifier", Expect::kValue, "com.tavlo.kemro"},
      {"plugin:app|shell_version", Expect::kAnyValue, nullptr},
      {"plugin:window|is_maximized", Expect::kValue, false},
      {"plugin:event|listen", Expect::kAnyValue, nullptr},
      {"plugin:shell|execute", Expect::kError, refusal("plugin:shell|execute")},
      {"plugin:shell|spawn", Expect::kError, refusal("plugin:shell|spawn")},
      {"plugin:window|close", Expect::kError, refusal("plugin:window|close")},
      {"plugin:window|set_title", Expect::kError, refusal("plugin:window|set_title")},
      {"plugin:core:window|title", Expect::kError, refusal("plugin:core:window|title")},
      {"plugin:app|app_hide", Expect::kError, refusal("plugin:app|app_hide")},
      // Granted, but the program registers no tray service.
      {"plugin:tray|new", Expect::kError, "plugin tray not found"},
      // Granted: the opener's own scopes refuse these.
      {"plugin:opener|open_url", Expect::kRefusedByService, nullptr},
      {"plugin:opener|open_path", Expect::kRefusedByService, nullptr},
  };
  ASSERT_EQ(answers->size(), std::size(cases));
  for (const Case& c : cases) {
    ASSERT_TRUE(answers->contains(c.key)) << c.key;
    const json& answer = answers->at(c.key);
    switch (c.expect) {
      case Expect::kValue:
        EXPECT_EQ(answer, json({{"cmd", c.key}, {"ok", true}, {"value", c.detail}})) << c.key;
        break;
      case Expect::kAnyValue:
        EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
        break;
      case Expect::kError:
        EXPECT_EQ(answer, json({{"cmd", c.key}, {"ok", false}, {"error", c.detail}})) << c.key;
        break;
      case Expect::kRefusedByService:
        EXPECT_FALSE(answer.value("ok", true)) << answer.dump();
        EXPECT_NE(answer.value("error", ""), refusal(c.key)) << answer.dump();
        EXPECT_NE(answer.value("error", ""), "") << answer.dump();
        break;
    }
  }
}

TEST_P(GrantEndToEndTest, PagesOfAnotherHostAreRefusedEvenOnTheBackendsPort) {
  auto program = start_program();
  ASSERT_TRUE(program);
  auto answers = wait_for_answers("foreign", 40s);
  ASSERT_TRUE(answers.has_value()) << program->stderr_text();
  for (std::string key : {"plugin:app|name", "plugin:opener|open_url"}) {
    ASSERT_TRUE(answers->contains(key)) << key;
    EXPECT_EQ(answers->at(key), json({{"cmd", key}, {"ok", false}, {"error", refusal(key)}}))
        << key;
  }
}

// A document the backend's page made itself has no http address of its own:
// its calls are refused like those of any page the pattern does not match,
// although it shares its creator's origin.
TEST_P(GrantEndToEndTest, ABlobDocumentMadeByABackendPageIsRefused) {
  auto program = start_program("made.html");
  ASSERT_TRUE(program);
  auto answers = wait_for_answers("blob", 40s);
  ASSERT_TRUE(answers.has_value()) << program->stderr_text();
  const std::string key = "plugin:app|name";
  ASSERT_TRUE(answers->contains(key));
  EXPECT_EQ(answers->at(key), json({{"cmd", key}, {"ok", false}, {"error", refusal(key)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Bridges, GrantEndToEndTest,
    testing::Combine(testing::Values(Bridge::kExtension, Bridge::kScheme),
                     testing::Values(e2e::DisplayKind::x11, e2e::DisplayKind::wayland)),
    [](const testing::TestParamInfo<std::tuple<Bridge, e2e::DisplayKind>>& bridge) {
      return std::string(std::get<Bridge>(bridge.param) == Bridge::kExtension ? "Extension"
                                                                              : "Scheme") +
             "On" + std::string(e2e::display_kind_name(std::get<e2e::DisplayKind>(bridge.param)));
    });

}  // namespace
}  // namespace kemro
