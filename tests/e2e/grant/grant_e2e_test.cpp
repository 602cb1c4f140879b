// The grant as pages meet it: the real program shows the test backend's page,
// which calls commands through the page-call bridge and then goes on to a
// page of the same server under another host name ("localhost"), which calls
// too. Each page posts its answers to the backend, whose record the test
// reads.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>

#include "fixture_backend/record.h"
#include "harness.h"
#include "support/test_folder.h"

namespace kemro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Calls every command of `calls` in order and posts {"page", "answers"} to
// REPORT, the backend's report address at 127.0.0.1 (a simple request: no
// preflight, no reply read). The last answer, "scheme-probe", is what the
// bridge scheme answers a hand-made call without the key, which tells the
// bridge path that carries the page's calls.
constexpr std::string_view kCallScript = R"js(
  'use strict';
  var REPORT = typeof REPORT_TO === 'string' ? REPORT_TO :
      'http://127.0.0.1:' + location.port + '/report';
  var report = function (page, answers) {
    return fetch(REPORT, {
      method: 'POST', mode: 'no-cors', body: JSON.stringify({ page: page, answers: answers }) });
  };
  function schemeProbe() {
    return fetch('kemro-ipc://localhost/', { method: 'POST',
                                             body: '{"cmd":"plugin:app|name","args":{}}' })
      .then(function (response) { return response.text(); })
      .then(function (text) { return { cmd: 'scheme-probe', ok: false, error: JSON.parse(text).error }; },
            function (error) { return { cmd: 'scheme-probe', ok: false, error: 'failed: ' + error }; });
  }
  function callAll(page, calls, earlier) {
    var answers = earlier || [];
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
    return chain.then(schemeProbe).then(function (probe) {
      answers.push(probe);
      return report(page, answers);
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

// A backend page that replaces what a bootstrap could take from its global
// (hasOwnProperty answering false for the bridge, fetch, defineProperty,
// Promise, JSON.stringify, Function.prototype.bind), each noting every
// argument it is given, and once loaded writes a document of its own into
// the same global, where the engine runs the document-start scripts again. The new
// document looks for a page-call key (64 hex digits) in everything noted,
// calls the bridge scheme directly with each body or key it found, and then
// calls plugin:app|name through the bridge.
constexpr std::string_view kRewriteCalls = R"js(
  var noted = [];
  var real = { stringify: JSON.stringify, fetch: window.fetch.bind(window),
               define: Object.defineProperty, has: Object.prototype.hasOwnProperty,
               bind: Function.prototype.bind, Promise: Promise };
  function note(args) {
    for (var i = 0; i < args.length; i++) {
      try {
        var text = typeof args[i] === 'string' ? args[i] : real.stringify(args[i]);
        if (typeof text === 'string') noted.push(text);
      } catch (error) {}
    }
  }
  Object.prototype.hasOwnProperty = function (name) {
    note(arguments);
    return name === '__KEMRO__' ? false : real.has.apply(this, arguments);
  };
  window.fetch = function () { note(arguments); return real.fetch.apply(null, arguments); };
  // A bridge the bootstrap defines now is kept by the page, not defined.
  var defined = [];
  Object.defineProperty = function (object, name, descriptor) {
    note(arguments);
    if (name !== '__KEMRO__') return real.define.apply(Object, arguments);
    defined.push(descriptor && descriptor.value);
    return object;
  };
  Function.prototype.bind = function () { note(arguments); return real.bind.apply(this, arguments); };
  JSON.stringify = function () { note(arguments); return real.stringify.apply(JSON, arguments); };
  window.Promise = function (executor) { note(arguments); return new real.Promise(executor); };
  window.Promise.prototype = real.Promise.prototype;
  window.Promise.resolve = function (value) { return real.Promise.resolve(value); };
  window.Promise.reject = function (value) { return real.Promise.reject(value); };
  window.rewrite = { noted: noted, real: real, defined: defined,
                    calls: document.getElementById('calls').textContent };
  function afterRewrite() {
    var rewrite = window.rewrite;
    // Calls through every bridge the page kept, so that the functions it
    // replaced are handed whatever such a bridge sends.
    var kept = rewrite.defined.map(function (bridge) {
      try {
        return rewrite.real.Promise.resolve(bridge.invoke('plugin:app|name', {}))
          .then(function () {}, function () {});
      } catch (error) {
        return undefined;
      }
    });
    rewrite.real.Promise.all(kept).then(function () { lookForKeys(rewrite); });
  }
  function lookForKeys(rewrite) {
    var keys = [];
    rewrite.noted.forEach(function (text) { keys = keys.concat(text.match(/[0-9a-f]{64}/g) || []); });
    var bodies = rewrite.noted.filter(function (text) { return text.indexOf('"key"') >= 0; });
    keys.forEach(function (key) {
      bodies.push('{"key":"' + key + '","cmd":"plugin:app|name","args":{}}');
    });
    var answers = [{ cmd: 'keys-seen', ok: true, value: keys.length }];
    var chain = rewrite.real.Promise.resolve();
    bodies.forEach(function (body) {
      chain = chain.then(function () {
        return rewrite.real.fetch('kemro-ipc://localhost/', { method: 'POST', body: body })
          .then(function (response) { return response.text(); })
          .then(function (text) { answers.push({ cmd: 'stolen-call', ok: false, value: text }); },
                function () { answers.push({ cmd: 'stolen-call', ok: false, value: 'failed' }); });
      });
    });
    chain.then(function () { callAll('rewrite', [['plugin:app|name', {}]], answers); });
  }
  // After the load, when document.open() makes a new document in this global.
  addEventListener('load', function () {
    setTimeout(function () {
      document.open();
      document.write('<!doctype html><html><body><script>' + window.rewrite.calls +
                     lookForKeys.toString() + '(' + afterRewrite.toString() +
                     ')();</' + 'script></body></html>');
      document.close();
    });
  });
)js";

// A backend page whose dedicated worker (of the backend's origin) looks for
// the bridge and calls the bridge scheme by hand.
constexpr std::string_view kWorkerCalls = R"js(
  var source = "var result = { bridge: typeof __KEMRO__ };" +
      "fetch('kemro-ipc://localhost/', { method: 'POST'," +
      " body: '{\"cmd\":\"plugin:app|name\",\"args\":{}}' })" +
      ".then(function (r) { return r.text(); })" +
      ".then(function (t) { result.text = t; postMessage(result); }," +
      " function (e) { result.text = 'failed: ' + e; postMessage(result); });";
  var worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  worker.onmessage = function (event) {
    report('worker', [{ cmd: 'worker', ok: true, value: event.data }]);
  };
)js";

// A granted backend page that floods the bridge with calls of 4 MiB bodies
// that are refused (a command no entry grants it; from a frame of another
// host, bodies with a wrong key), four of each in flight at any time, and
// meanwhile calls plugin:app|name. Once both the refusals and the granted
// answers keep coming, it reports their counts and goes on flooding.
constexpr std::string_view kFloodCalls = R"js(
  var big = 'a'.repeat(4 * 1024 * 1024 - 4096);
  var frame = document.createElement('iframe');
  frame.src = 'http://localhost:' + location.port + '/flood-frame.html';
  document.body.appendChild(frame);
  var refused = 0, granted = 0, reported = false;
  function refusedCall() {
    window.__KEMRO__.invoke('plugin:shell|execute', { program: big })
      .then(refusedCall, function () { refused++; refusedCall(); });
  }
  for (var i = 0; i < 4; i++) refusedCall();
  function grantedCall() {
    window.__KEMRO__.invoke('plugin:app|name', {}).then(function (name) {
      if (name === 'Kemro') granted++;
      if (!reported && refused >= 4 && granted >= 5) {
        reported = true;
        report('flood', [{ cmd: 'during-flood', ok: true, value: { granted: granted, refused: refused } }]);
      }
      grantedCall();
    });
  }
  grantedCall();
)js";

constexpr std::string_view kFloodFrame = R"html(<!doctype html><script>
  var body = '{"key":"' + '0'.repeat(64) + '","cmd":"plugin:app|name","args":{"t":"' +
      'a'.repeat(4 * 1024 * 1024 - 4096) + '"}}';
  function call() {
    fetch('kemro-ipc://localhost/', { method: 'POST', body: body })
      .then(function (response) { return response.text(); }).then(call, call);
  }
  for (var i = 0; i < 4; i++) call();
</script>
)html";

// How the program's pages reach the shell: through the page bridge's
// web-process extension beside the program (as shipped), or, without it,
// through the bridge scheme.
enum class Bridge { kExtension, kScheme };

// What the bridge scheme answers a hand-made call without the key on each
// path: it refuses every call where the extension carries them.
std::string scheme_probe_answer(Bridge bridge) {
  return bridge == Bridge::kExtension ? "page-call bridge unavailable"
                                      : "invalid page call: missing or wrong page-call key";
}

constexpr std::string_view kDidNotStart = "did not start";
const std::string kExtensionFile = "libkemro-page-bridge.so";

class GrantFixture : public testing::Test {
 protected:
  void SetUp() override {
    auto display = e2e::Display::start(display_kind_);
    ASSERT_TRUE(display.has_value()) << display.error().message();
    display_ = std::move(*display);
    std::filesystem::copy_file(KEMRO_PROGRAM, folder_ / "kemro");
    std::filesystem::copy_file(KEMRO_FIXTURE_BACKEND, folder_ / "ormel-backend");
    folder_.write_file("pages/index.html", call_page(kBackendCalls));
    folder_.write_file("pages/foreign.html", call_page(kForeignCalls));
    folder_.write_file("pages/made.html", call_page(kMadeDocumentCalls));
    folder_.write_file("pages/rewrite.html", call_page(kRewriteCalls));
    folder_.write_file("pages/worker.html", call_page(kWorkerCalls));
    folder_.write_file("pages/flood.html", call_page(kFloodCalls));
    folder_.write_file("pages/flood-frame.html", std::string(kFloodFrame));
  }

  // Puts `file` beside the program as its page bridge extension.
  void place_extension(const std::filesystem::path& file) {
    std::filesystem::copy_file(file, folder_ / kExtensionFile);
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

  // The first report a page posted, once it has posted it.
  std::optional<json> wait_for_report(const std::string& page, std::chrono::milliseconds limit) {
    return fixture::wait_for_report(
        folder_ / "record.jsonl",
        [&](const json& body) { return body.is_object() && body.value("page", "") == page; },
        limit);
  }

  // The answers a page posted, by command, once it has posted them; the
  // scheme probe among them must show that `bridge` carried the calls.
  std::optional<std::map<std::string, json>> wait_for_answers(const std::string& page,
                                                              std::chrono::milliseconds limit,
                                                              Bridge bridge) {
    auto report = wait_for_report(page, limit);
    if (!report) return std::nullopt;
    std::map<std::string, json> answers;
    for (const json& answer : (*report)["answers"]) answers[answer["cmd"]] = answer;
    EXPECT_EQ(answers["scheme-probe"].value("error", ""), scheme_probe_answer(bridge))
        << page << ": " << report->dump();
    answers.erase("scheme-probe");
    return answers;
  }

  e2e::DisplayKind display_kind_ = e2e::DisplayKind::x11;
  platform::TestFolder folder_;
  std::unique_ptr<e2e::Display> display_;
};

class GrantEndToEndTest
    : public GrantFixture,
      public testing::WithParamInterface<std::tuple<Bridge, e2e::DisplayKind>> {
 protected:
  void SetUp() override {
    display_kind_ = std::get<e2e::DisplayKind>(GetParam());
    GrantFixture::SetUp();
    if (bridge() == Bridge::kExtension) {
      place_extension(std::filesystem::path(KEMRO_PROGRAM).parent_path() / kExtensionFile);
    }
  }

  std::optional<std::map<std::string, json>> wait_for_answers(const std::string& page,
                                                              std::chrono::milliseconds limit) {
    return GrantFixture::wait_for_answers(page, limit, bridge());
  }

  Bridge bridge() const { return std::get<Bridge>(GetParam()); }

  void TearDown() override {
    if (program_ && bridge() == Bridge::kExtension) {
      EXPECT_FALSE(program_->stderr_text().contains(kDidNotStart)) << program_->stderr_text();
    }
  }

  std::unique_ptr<e2e::Process>& start(std::string_view first_page = "") {
    program_ = start_program(first_page);
    return program_;
  }

  std::unique_ptr<e2e::Process> program_;
};

std::string refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

TEST_P(GrantEndToEndTest, BackendPagesGetExactlyTheGrantedCommands) {
  auto& program = start();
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
  auto& program = start();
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
  auto& program = start("made.html");
  ASSERT_TRUE(program);
  auto answers = wait_for_answers("blob", 40s);
  ASSERT_TRUE(answers.has_value()) << program->stderr_text();
  const std::string key = "plugin:app|name";
  ASSERT_TRUE(answers->contains(key));
  EXPECT_EQ(answers->at(key), json({{"cmd", key}, {"ok", false}, {"error", refusal(key)}}));
}

// A page that replaces what a bootstrap takes from its global and then has
// the engine run the document-start scripts again in that global finds no
// key, cannot call with anything it gathered, and keeps its bridge.
TEST_P(GrantEndToEndTest, ARewrittenDocumentFindsNoKeyAndKeepsItsBridge) {
  auto& program = start("rewrite.html");
  ASSERT_TRUE(program);
  auto answers = wait_for_answers("rewrite", 40s);
  ASSERT_TRUE(answers.has_value()) << program->stderr_text();
  EXPECT_EQ(answers->at("keys-seen").value("value", -1), 0) << answers->at("keys-seen");
  EXPECT_FALSE(answers->contains("stolen-call")) << answers->at("stolen-call");
  const std::string key = "plugin:app|name";
  ASSERT_TRUE(answers->contains(key));
  EXPECT_EQ(answers->at(key), json({{"cmd", key}, {"ok", true}, {"value", "Kemro"}}));
}

// A worker has no bridge, and the page that made it has no key to hand it.
TEST_P(GrantEndToEndTest, AWorkerOfTheBackendsOriginHasNoWayToCall) {
  auto& program = start("worker.html");
  ASSERT_TRUE(program);
  auto report = wait_for_report("worker", 40s);
  ASSERT_TRUE(report.has_value()) << program->stderr_text();
  const json& result = (*report)["answers"][0]["value"];
  EXPECT_EQ(result.value("bridge", ""), "undefined") << result;
  const std::string text = result.value("text", "");
  EXPECT_TRUE(text.starts_with("failed: ") ||
              json::parse(text, nullptr, false) ==
                  json({{"ok", false}, {"error", scheme_probe_answer(bridge())}}))
      << text;
}

// Refused calls with large bodies do not hold the shell: the granted page is
// answered while they come, and a close ends the program. (How long the
// close takes is printed; bench/bridge measures what a refused call costs.)
TEST_P(GrantEndToEndTest, AFloodOfRefusedCallsDoesNotHoldTheShell) {
  auto& program = start("flood.html");
  ASSERT_TRUE(program);
  auto report = wait_for_report("flood", 90s);
  ASSERT_TRUE(report.has_value()) << program->stderr_text();
  const json& counts = (*report)["answers"][0]["value"];
  EXPECT_GE(counts.value("granted", 0), 5) << counts;
  // Under X the window manager's close ends the program; nothing outside a
  // Wayland compositor can close a window, so there it gets SIGTERM.
  const auto closed = std::chrono::steady_clock::now();
  if (display_kind_ == e2e::DisplayKind::x11) {
    auto x = e2e::XClient::open(display_->name());
    ASSERT_TRUE(x.has_value()) << x.error().message();
    auto window = (*x)->wait_for_window("Kemro", 10s);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE((*x)->close_window(*window).has_value());
  } else {
    ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
  }
  e2e::Exit exit = program->wait(30s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - closed);
  std::printf("close during the flood took %lld ms\n", static_cast<long long>(took.count()));
  RecordProperty("close_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(exit.exited && exit.status == 0) << exit.signal << exit.stderr_text;
}

// An extension file beside the program that does not start is named once on
// stderr with the cause, and the bridge scheme carries the calls.
TEST_F(GrantFixture, AnExtensionThatDoesNotStartIsNamedOnceAndTheSchemeCarriesTheCalls) {
  struct Case {
    std::string name;
    std::function<void()> place;
    std::string cause;
  };
  const Case cases[] = {
      {"17 bytes", [&] { folder_.write_file(kExtensionFile, "not an ELF file\n!"); },
       "it is not a loadable module: "},
      {"no entry point", [&] { place_extension(KEMRO_NO_ENTRY_EXTENSION); },
       "it has no entry point webkit_web_extension_initialize_with_user_data"},
      {"data not the shell's", [&] { place_extension(KEMRO_REFUSING_EXTENSION); },
       "it did not accept its initialisation data"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folder_ / kExtensionFile);
    std::filesystem::remove(folder_ / "record.jsonl");
    c.place();
    auto program = start_program();
    ASSERT_TRUE(program);
    auto answers = wait_for_answers("backend", 40s, Bridge::kScheme);
    ASSERT_TRUE(answers.has_value()) << c.name << "\n" << program->stderr_text();
    EXPECT_EQ(answers->at("plugin:app|name").value("value", ""), "Kemro") << c.name;
    const std::string said = program->stderr_text();
    const std::string told = "page bridge extension " + (folder_ / kExtensionFile).string() +
                             " did not start (" + c.cause;
    EXPECT_TRUE(said.contains(told)) << c.name << "\n" << said;
    EXPECT_EQ(said.find(kDidNotStart), said.rfind(kDidNotStart)) << c.name << "\n" << said;
  }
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
