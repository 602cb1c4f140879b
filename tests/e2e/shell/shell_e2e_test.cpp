// The window shell end to end: the test app in a real WebKitGTK window on a
// private Xvfb display, asked through the X server and its own report lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

#include "harness.h"
#include "pages.h"

namespace kemro::e2e {
namespace {

using nlohmann::json;

const std::filesystem::path kTestApp = KEMRO_SHELL_TEST_APP;
constexpr auto kLimit = 30s;

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The runner page's query for `steps` and optional extras ("then", "frame").
std::string runner_query(const json& steps, const std::vector<std::pair<std::string, std::string>>&
                                                extras = {}) {
  std::string query = "?steps=" + percent_encode(steps.dump());
  for (const auto& [name, value] : extras) query += "&" + name + "=" + percent_encode(value);
  return query;
}

// The path that carries the test app's page calls: the page bridge's
// extension built beside it, or the bridge scheme (a copy of the app without
// the extension).
enum class Bridge { kExtension, kScheme };
constexpr Bridge kBridges[] = {Bridge::kExtension, Bridge::kScheme};
const char* bridge_name(Bridge bridge) {
  return bridge == Bridge::kExtension ? "extension" : "scheme";
}

class ShellEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    auto display = Display::start();
    ASSERT_TRUE(display) << display.error().message();
    display_ = std::move(*display);
    auto x = XClient::open(display_->name());
    ASSERT_TRUE(x) << x.error().message();
    x_ = std::move(*x);
    auto server = HttpServer::start();
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    server_->route("/run.html", "text/html", std::string(pages::kRunner));
    server_->route("/green.html", "text/html", std::string(pages::kGreen));
  }

  std::unique_ptr<Process> start_app(const std::vector<std::string>& args,
                                     Bridge bridge = Bridge::kExtension) {
    std::filesystem::path app = kTestApp;
    if (bridge == Bridge::kScheme) {
      app = display_->home() / "without-extension" / kTestApp.filename();
      std::filesystem::create_directories(app.parent_path());
      std::filesystem::copy_file(kTestApp, app, std::filesystem::copy_options::skip_existing);
    }
    auto process = Process::start(app, args, display_->environment());
    EXPECT_TRUE(process) << process.error().message();
    return process ? std::move(*process) : nullptr;
  }

  // Runs the app on `args` until the main page reports "done"; returns the
  // results, or null when no report came.
  json run_steps(Process& app) {
    auto line = app.wait_for_line_starting("title done ", kLimit);
    if (!line) {
      ADD_FAILURE() << "no report; stdout:\n" << app.stdout_text() << "\nstderr:\n"
                    << app.stderr_text();
      return nullptr;
    }
    return json::parse(line->substr(std::string_view("title done ").size()));
  }

  std::unique_ptr<Display> display_;
  std::unique_ptr<XClient> x_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(ShellEndToEnd, MainWindowHasTheConfiguredTitleAndInnerSize) {
  auto app = start_app({"--title", "Sized window", "--width", "700", "--height", "456"});
  auto window = x_->wait_for_window("Sized window", kLimit);
  ASSERT_TRUE(window) << app->stderr_text();
  auto geometry = x_->geometry(*window);
  ASSERT_TRUE(geometry) << geometry.error().message();
  EXPECT_EQ(geometry->width, 700);
  EXPECT_EQ(geometry->height, 456);
}

TEST_F(ShellEndToEnd, WindowNamingNoIconShowsTheDefaultWindowIcon) {
  auto app = start_app({});
  auto window = x_->wait_for_window("Kemro test", kLimit);
  ASSERT_TRUE(window) << app->stderr_text();
  auto icon = x_->icon(*window);
  ASSERT_TRUE(icon) << icon.error().message();
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  EXPECT_EQ(icon->count(Rgb{0x20, 0x40, 0xe0}, 2), 32u * 32u);
}

TEST_F(ShellEndToEnd, StartPageFromTheAssetTableIsDrawnWhileTheHookHoldsTheLoop) {
  // The hook holds the loop for 6 s; the page must be on screen meanwhile.
  // (The shell calls the hook once the page's first frame is on screen, or
  // once the engine has made no progress towards it for 15 s.)
  auto started = std::chrono::steady_clock::now();
  auto app = start_app({"--setup-sleep-ms", "6000"});
  ASSERT_TRUE(app->wait_for_line_starting("setup", kLimit)) << app->stderr_text();
  auto hook_after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  auto window = x_->wait_for_window("Kemro test", 5s);
  ASSERT_TRUE(window);
  const Rgb green{0x18, 0xc0, 0x50};
  auto image = x_->wait_for_image(
      *window, [&](const Image& shown) { return shown.count(green) > shown.pixels.size() * 9 / 10; },
      2s);
  ASSERT_TRUE(image) << image.error().message();
  std::size_t green_pixels = image->count(green);
  EXPECT_GT(green_pixels, image->pixels.size() * 9 / 10)
      << "green pixels: " << green_pixels << " of " << image->pixels.size()
      << "; the hook began " << hook_after.count() << " ms after the start";
  EXPECT_FALSE(app->stdout_text().contains("callback-event ready")) << "the hook still runs";
}

// The wait for the first page on screen ends when the engine stops making
// progress towards it, so a page that never renders does not stop the start.
TEST_F(ShellEndToEnd, StartUpHookRunsWhenTheFirstPageNeverRenders) {
  auto app = start_app({"--page", "stuck.html"});
  EXPECT_TRUE(app->wait_for_line_starting("setup", 90s)) << app->stderr_text();
}

TEST_F(ShellEndToEnd, ZoomShortcutsDoNotZoomThePage) {
  // The page counts the keys it saw with Ctrl held, so the test knows the
  // shortcuts reached the web view; it answers a moment after the fourth, so
  // that a zoom the keys set off would have taken hold.
  json steps = json::array({{{"eval",
                              "new Promise((done) => { let keys = 0;"
                              " addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control' && ++keys === 4)"
                              "   setTimeout(() => done([innerWidth, devicePixelRatio, keys]), 500); }); })"}}});
  auto app = start_app({"--page", "run.html" + runner_query(steps)});
  ASSERT_TRUE(app->wait_for_line_starting("callback-event ready", kLimit)) << app->stderr_text();
  auto window = x_->wait_for_window("Kemro test", 5s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(x_->click(*window, 320, 240));
  for (const char* keys : {"Control_L+plus", "Control_L+equal", "Control_L+KP_Add", "Control_L+plus"}) {
    ASSERT_TRUE(x_->key(keys)) << keys;
  }
  json results = run_steps(*app);
  ASSERT_EQ(results.size(), 1u);
  json value = results[0]["value"];
  EXPECT_EQ(value[0], 640) << results;
  EXPECT_EQ(value[1], 1) << results;
  EXPECT_EQ(value[2].get<int>(), 4) << results;
}

TEST_F(ShellEndToEnd, ClosingTheLastWindowDeliversExitToServicesThenCallbackAndEndsWithZero) {
  auto app = start_app({});
  ASSERT_TRUE(app->wait_for_line_starting("callback-event ready", kLimit)) << app->stderr_text();
  auto window = x_->wait_for_window("Kemro test", 5s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(x_->close_window(*window));
  Exit exit = app->wait(kLimit);
  ASSERT_TRUE(exit.exited) << exit.stderr_text;
  EXPECT_EQ(exit.status, 0);
  std::string events;
  std::istringstream lines(exit.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("title ") && !line.starts_with("probe-setup ")) events += line + "\n";
  }
  EXPECT_EQ(events,
            "setup\n"
            "service-event ready\n"
            "callback-event ready\n"
            "service-event exit-requested\n"
            "callback-event exit-requested\n"
            "service-event exit\n"
            "callback-event exit\n");
}

TEST_F(ShellEndToEnd, ExitRequestedByAPageServiceEndsWithItsCode) {
  auto app = start_app({"--page", "run.html" + runner_query(json::array(
                                       {{{"cmd", "plugin:probe|exit"}, {"args", {{"code", 7}}}}})),
                        "--grant", "plugin:probe|exit@local"});
  Exit exit = app->wait(kLimit);
  ASSERT_TRUE(exit.exited) << exit.stderr_text;
  EXPECT_EQ(exit.status, 7);
  EXPECT_TRUE(exit.stdout_text.contains("service-event exit code=7\ncallback-event exit code=7\n"))
      << exit.stdout_text;
}

TEST_F(ShellEndToEnd, FailingSetupHookIsAFatalStopWithoutExitEvent) {
  auto app = start_app({"--setup-error", "backend gone"});
  Exit exit = app->wait(kLimit);
  ASSERT_TRUE(exit.exited);
  EXPECT_NE(exit.status, 0);
  EXPECT_EQ(exit.stderr_text,
            "Failed to setup app: error encountered during setup hook: backend gone\n");
  EXPECT_FALSE(exit.stdout_text.contains("event")) << exit.stdout_text;
}

TEST_F(ShellEndToEnd, ServicesAreSetUpWithTheirSettingsAndAFailedSetUpFailsTheBuild) {
  auto app = start_app({"--probe-setup-error", "no device"});
  Exit exit = app->wait(kLimit);
  ASSERT_TRUE(exit.exited);
  EXPECT_NE(exit.status, 0);
  EXPECT_EQ(exit.stdout_text, "probe-setup {\"setting\":1}\n");
  EXPECT_EQ(exit.stderr_text,
            "error while building the test app: failed to set up page service probe: no device\n");
  EXPECT_TRUE(x_->titled_windows().empty()) << "no window after a failed build";
}

TEST_F(ShellEndToEnd, BridgeRoutesCommandsInOrder) {
  json steps = json::array({
      {{"cmd", "missing_command"}, {"args", json::object()}},
      {{"cmd", "plugin:x|y"}, {"args", json::object()}},
      {{"cmd", "plugin:tray|get_by_id"}, {"args", json::object()}},
      {{"cmd", "plugin:probe|echo"}, {"args", {{"text", "hé"}, {"n", 3}}}},
      {{"cmd", "plugin:probe|nothing"}, {"args", json::object()}},
      {{"cmd", "plugin:probe|echo"}, {"args", json::array()}},
  });
  auto app = start_app({"--page", "run.html" + runner_query(steps), "--grant",
                        "plugin:tray|get_by_id@local", "--grant", "plugin:probe|echo@local",
                        "--grant", "plugin:probe|nothing@local"});
  json results = run_steps(*app);
  ASSERT_EQ(results.size(), steps.size()) << results;
  const json expected = json::array({
      {{"ok", false}, {"error", "Command missing_command not found"}},
      {{"ok", false}, {"error", "Command plugin:x|y not allowed by ACL"}},
      {{"ok", false}, {"error", "plugin tray not found"}},
      {{"ok", true}, {"value", {{"text", "hé"}, {"n", 3}}}},
      {{"ok", false}, {"error", "probe has no command nothing"}},
      {{"ok", false}, {"error", "invalid page call: the arguments are not an object"}},
  });
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(results[i], expected[i]) << steps[i];
  }
  EXPECT_TRUE(app->stdout_text().contains("invoke echo origin=local window=main\n"));
}

// On the scheme path, hand-made calls are judged as calls; where the
// extension carries the calls, the scheme refuses every one of them.
TEST_F(ShellEndToEnd, CallsWithoutTheKeyAndGarbageBodiesAreRefusedAndTheShellCarriesOn) {
  for (Bridge bridge : kBridges) {
    json steps = json::array({
        {{"raw", R"({"cmd":"plugin:probe|echo","args":{}})"}},
        {{"raw", R"({"key":"00","cmd":"plugin:probe|echo","args":{}})"}},
        {{"raw", "not json at all"}},
        {{"bytes", {0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d}}},
        {{"repeat", {"[", 200000}}},
        {{"repeat", {"a", 5 * 1024 * 1024}}},
        {{"raw", ""}},
        {{"cmd", "plugin:probe|echo"}, {"args", {{"still", "alive"}}}},
    });
    auto app = start_app(
        {"--page", "run.html" + runner_query(steps), "--grant", "plugin:probe|echo@local"}, bridge);
    json results = run_steps(*app);
    ASSERT_EQ(results.size(), steps.size()) << bridge_name(bridge) << results;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      ASSERT_TRUE(results[i].contains("text")) << steps[i] << " → " << results[i];
      json answer = json::parse(results[i]["text"].get<std::string>(), nullptr, false);
      EXPECT_EQ(answer.value("ok", true), false) << steps[i] << " → " << results[i];
      if (bridge == Bridge::kScheme) {
        EXPECT_TRUE(answer.value("error", "").starts_with("invalid page call"))
            << steps[i] << " → " << results[i];
      } else {
        EXPECT_EQ(results[i],
                  (json{{"status", 403},
                        {"text", R"({"error":"page-call bridge unavailable","ok":false})"}}))
            << steps[i];
      }
    }
    EXPECT_EQ(results.back(), (json{{"ok", true}, {"value", {{"still", "alive"}}}}))
        << bridge_name(bridge);
    // Only the keyed call reached the service.
    std::string out = app->stdout_text();
    EXPECT_EQ(out.find("invoke echo"), out.rfind("invoke echo")) << bridge_name(bridge) << out;
  }
}

TEST_F(ShellEndToEnd, OversizedCallsThroughTheBridgeAreAnsweredAndTheShellCarriesOn) {
  json steps = json::array({
      {{"eval", "window.__KEMRO__.invoke('plugin:probe|echo', {t: 'a'.repeat(5 * 1024 * 1024)})"
                ".catch(String)"}},
      {{"cmd", "plugin:probe|echo"}, {"args", {{"still", "alive"}}}},
  });
  auto app = start_app({"--page", "run.html" + runner_query(steps), "--grant",
                        "plugin:probe|echo@local"});
  EXPECT_EQ(run_steps(*app),
            json::array({{{"ok", true}, {"value", "invalid page call: body too large"}},
                         {{"ok", true}, {"value", {{"still", "alive"}}}}}));
}

// A remote page is judged by its own origin: a grant for one origin admits
// it there and refuses the same page from another origin.
TEST_F(ShellEndToEnd, RemotePagesAreJudgedByTheirOwnOrigin) {
  struct Case {
    std::string page_origin;
    std::string grant;
    bool admitted;
  };
  const std::string loopback = server_->origin();
  const std::string localhost = "http://localhost:" + std::to_string(server_->port());
  const std::vector<Case> cases{
      {loopback, "http://127.0.0.1:*", true},
      {localhost, "http://127.0.0.1:*", false},
      {loopback, "local", false},
      // The page's own address, not only its origin, is matched.
      {loopback, "http://127.0.0.1:*/run.html", true},
      {loopback, "http://127.0.0.1:*/other/*", false},
  };
  json steps = json::array({{{"cmd", "plugin:probe|echo"}, {"args", {{"v", 1}}}}});
  for (const Case& c : cases) {
    auto app = start_app({"--url", c.page_origin + "/run.html" + runner_query(steps), "--grant",
                          "plugin:probe|echo@" + c.grant});
    json results = run_steps(*app);
    ASSERT_EQ(results.size(), 1u) << c.page_origin;
    if (c.admitted) {
      EXPECT_EQ(results[0], (json{{"ok", true}, {"value", {{"v", 1}}}})) << c.page_origin;
      EXPECT_TRUE(app->stdout_text().contains("invoke echo origin=" + c.page_origin +
                                              "/run.html?steps="))
          << app->stdout_text();
    } else {
      EXPECT_EQ(results[0], (json{{"ok", false},
                                  {"error", "Command plugin:probe|echo not allowed by ACL"}}))
          << c.page_origin << " with grant " << c.grant;
    }
  }
}

// A frame of another origin has no bridge, and its hand-made calls to the
// bridge carry neither the key nor its parent's origin.
TEST_F(ShellEndToEnd, FrameOfAnotherOriginCannotCallAsItsParent) {
  json frame_steps = json::array({
      {{"cmd", "plugin:probe|echo"}, {"args", json::object()}},
      {{"raw", R"({"cmd":"plugin:probe|echo","args":{}})"}},
  });
  std::string frame = server_->origin() + "/run.html" + runner_query(frame_steps);
  json parent_steps = json::array({{{"cmd", "plugin:probe|echo"}, {"args", {{"from", "parent"}}}}});
  auto app = start_app({"--page", "run.html" + runner_query(parent_steps, {{"frame", frame}}),
                        "--grant", "plugin:probe|echo@local"});
  auto line = app->wait_for_line_starting("title frame ", kLimit);
  ASSERT_TRUE(line) << app->stdout_text();
  json report = json::parse(line->substr(std::string_view("title frame ").size()));
  EXPECT_EQ(report["top"], json::array({{{"ok", true}, {"value", {{"from", "parent"}}}}}));
  json results = report["frame"];
  ASSERT_EQ(results.size(), 2u) << report;
  EXPECT_EQ(results[0], (json{{"ok", false}, {"error", "no bridge"}}));
  json answer = json::parse(results[1].value("text", "{}"), nullptr, false);
  EXPECT_EQ(answer.value("ok", true), false) << results[1];
  // The parent's own call went through, as local.
  std::string out = app->stdout_text();
  EXPECT_TRUE(out.contains("invoke echo origin=local window=main\n")) << out;
  EXPECT_EQ(out.find("invoke echo"), out.rfind("invoke echo")) << out;
}

// A call is judged by the document that made it, even when the page has
// navigated since: a local page's call stays local after the window moved on
// to a remote page, and the remote page's own call is refused.
TEST_F(ShellEndToEnd, CallIsJudgedByTheDocumentThatMadeIt) {
  json remote_steps = json::array({{{"cmd", "plugin:probe|later"}, {"args", {{"ms", 10}}}}});
  std::string remote = server_->origin() + "/run.html" + runner_query(remote_steps);
  json local_steps =
      json::array({{{"cmd", "plugin:probe|later"}, {"args", {{"ms", 1500}}}, {"nowait", true}}});
  auto app = start_app({"--page", "run.html" + runner_query(local_steps, {{"then", remote}}),
                        "--grant", "plugin:probe|later@local"});
  auto line = app->wait_for_line([](std::string_view text) {
    return text.starts_with("title done ") && text.contains("not allowed");
  }, kLimit);
  ASSERT_TRUE(line) << app->stdout_text();
  EXPECT_EQ(json::parse(line->substr(std::string_view("title done ").size())),
            json::array({{{"ok", false}, {"error", "Command plugin:probe|later not allowed by ACL"}}}));
  std::string out = app->stdout_text();
  EXPECT_TRUE(out.contains("invoke later origin=local window=main\n")) << out;
  EXPECT_FALSE(out.contains("invoke later origin=http")) << out;
}

// A document that calls plugin:probe|echo and shows the answer in its title
// as "made " + {"ok", "value" | "error"}.
constexpr std::string_view kMadeDocument =
    "<!DOCTYPE html><meta charset=\"UTF-8\"><title>made</title><script>"
    "window.__KEMRO__.invoke('plugin:probe|echo', {v: 2}).then("
    "(value) => { document.title = 'made ' + JSON.stringify({ok: true, value}); },"
    "(error) => { document.title = 'made ' + JSON.stringify({ok: false, error}); });"
    "</script>";

// A call is judged by the calling document's own address, whatever referrer
// policy the page chose; a document whose address is not http(s) has none
// that a remote pattern could match, even when it shares its creator's
// origin (blob:) or the shell opened it itself (data:).
TEST_F(ShellEndToEnd, CallsAreJudgedByTheDocumentsOwnAddress) {
  std::string strict(pages::kRunner);
  strict.replace(strict.find("<title>"), 0, "<meta name=\"referrer\" content=\"no-referrer\">");
  server_->route("/strict.html", "text/html", strict);
  const json echo = json::array({{{"cmd", "plugin:probe|echo"}, {"args", {{"v", 1}}}}});
  const json make_blob = json::array({{{"eval",
      "location.href = URL.createObjectURL(new Blob([" + json(kMadeDocument).dump() +
          "], {type: 'text/html'})), 'navigating'"}}});
  const std::string refused = "Command plugin:probe|echo not allowed by ACL";
  struct Case {
    std::string address;
    std::string grant;
    std::string report;  // the title prefix the reporting document sets
    json result;
  };
  const Case cases[] = {
      {server_->origin() + "/strict.html" + runner_query(echo), "http://127.0.0.1:*/strict.html",
       "title done ", json::array({{{"ok", true}, {"value", {{"v", 1}}}}})},
      {server_->origin() + "/run.html" + runner_query(make_blob), "http://127.0.0.1:*",
       "title made ", {{"ok", false}, {"error", refused}}},
      {"data:text/html;charset=utf-8," + percent_encode(kMadeDocument), "http://127.0.0.1:*",
       "title made ", {{"ok", false}, {"error", refused}}},
  };
  for (Bridge bridge : kBridges) {
    for (const Case& c : cases) {
      auto app = start_app({"--url", c.address, "--grant", "plugin:probe|echo@" + c.grant}, bridge);
      auto line = app->wait_for_line_starting(c.report, kLimit);
      ASSERT_TRUE(line) << c.address << "\n" << app->stdout_text() << app->stderr_text();
      EXPECT_EQ(json::parse(line->substr(c.report.size())), c.result)
          << bridge_name(bridge) << " " << c.address;
    }
  }
}

// A document's calls stay its own while it unloads: a page keeps the
// bridge's invoke and calls it from its pagehide and unload handlers as the
// window moves on to a granted page, of another host or of its own origin.
// The grant admits those commands for the leaving page's address only, and
// the shell names the address it judged each call by, so the test waits for
// both handlers' calls, judged as the leaving page's and not the next one's.
TEST_F(ShellEndToEnd, CallsOfAnUnloadingDocumentAreJudgedAsThatDocument) {
  server_->route("/leaving.html", "text/html", std::string(pages::kRunner));
  const json granted_steps = json::array({{{"cmd", "plugin:probe|echo"}, {"args", {{"v", 1}}}}});
  const std::string granted = server_->origin() + "/run.html" + runner_query(granted_steps);
  const json leaving_steps =
      json::array({{{"eval",
                     "(() => { const keep = window.__KEMRO__.invoke;"
                     " for (const name of ['pagehide', 'unload'])"
                     "   addEventListener(name, () => { keep('plugin:probe|' + name, {}); });"
                     " return 'armed'; })()"}}});
  const std::string port = std::to_string(server_->port());
  for (const std::string& leaving_origin : {"http://localhost:" + port, server_->origin()}) {
    const std::string leaving = leaving_origin + "/leaving.html";
    auto app = start_app({"--url", leaving + runner_query(leaving_steps, {{"then", granted}}),
                          "--grant", "plugin:probe|echo@http://127.0.0.1:*", "--grant",
                          "plugin:probe|pagehide@" + leaving_origin + "/leaving.html", "--grant",
                          "plugin:probe|unload@" + leaving_origin + "/leaving.html"});
    for (const std::string_view handler : {"pagehide", "unload"}) {
      const std::string judged =
          "invoke " + std::string(handler) + " origin=" + leaving + "?steps=";
      auto line = app->wait_for_line(
          [&](std::string_view text) { return text.starts_with(judged); }, kLimit);
      ASSERT_TRUE(line) << leaving << " " << handler << "\n" << app->stdout_text();
    }
    auto done = app->wait_for_line(
        [](std::string_view text) {
          return text.starts_with("title done ") && text.contains("\"v\"");
        },
        kLimit);
    ASSERT_TRUE(done) << app->stdout_text() << app->stderr_text();
    EXPECT_EQ(json::parse(done->substr(std::string_view("title done ").size())),
              json::array({{{"ok", true}, {"value", {{"v", 1}}}}}));
  }
}

// A document the window comes back to from the page cache calls as itself,
// through the bridge it kept from its first showing.
TEST_F(ShellEndToEnd, ADocumentBackFromThePageCacheCallsAsItself) {
  server_->route("/first.html", "text/html", R"html(<!DOCTYPE html><title>first</title><script>
const keep = window.__KEMRO__.invoke;
const report = (prefix) => keep('plugin:probe|echo', {}).then(
    () => { document.title = prefix + ' ok'; },
    (error) => { document.title = prefix + ' ' + error; });
addEventListener('pageshow', (event) => { if (event.persisted) report('back'); });
if (sessionStorage.getItem('shown')) {
  report('reloaded');
} else {
  sessionStorage.setItem('shown', '1');
  keep('plugin:probe|echo', {}).then(() => { location.href = 'second.html'; });
}
</script>)html");
  server_->route("/second.html", "text/html",
                 "<!DOCTYPE html><title>second</title><script>"
                 "setTimeout(() => history.back(), 300);</script>");
  auto app = start_app({"--url", server_->origin() + "/first.html", "--grant",
                        "plugin:probe|echo@http://127.0.0.1:*/first.html"});
  auto line = app->wait_for_line([](std::string_view text) {
    return text.starts_with("title back ") || text.starts_with("title reloaded ");
  }, kLimit);
  ASSERT_TRUE(line) << app->stdout_text() << app->stderr_text();
  // The engine keeps such a page in its page cache by default ("reloaded"
  // would mean it loaded the page anew).
  EXPECT_EQ(*line, "title back ok") << app->stdout_text();
}

TEST_F(ShellEndToEnd, ServicePageScriptsRunAfterTheBridgeInTheFramesTheyAskFor) {
  json frame_steps = json::array({{{"eval", "typeof window.__probeTop"}},
                                  {{"eval", "window.__probeAllFrames === true"}}});
  std::string frame = server_->origin() + "/run.html" + runner_query(frame_steps);
  json steps = json::array({{{"eval", "window.__probeTop"}},
                            {{"eval", "window.__probeAllFrames === true"}}});
  auto app = start_app({"--page", "run.html" + runner_query(steps, {{"frame", frame}})});
  auto line = app->wait_for_line_starting("title frame ", kLimit);
  ASSERT_TRUE(line) << app->stdout_text();
  json report = json::parse(line->substr(std::string_view("title frame ").size()));
  EXPECT_EQ(report["top"], json::array({{{"ok", true}, {"value", "object"}},
                                        {{"ok", true}, {"value", true}}}));
  EXPECT_EQ(report["frame"], json::array({{{"ok", true}, {"value", "undefined"}},
                                          {{"ok", true}, {"value", true}}}));
}

TEST_F(ShellEndToEnd, ServicesReachPagesThroughCallbacksAndChannels) {
  json steps = json::array({
      {{"cmd", "plugin:probe|callback"}, {"callback", true}},
      {{"cmd", "plugin:probe|channel"}},
      {{"cmd", "plugin:__channel__|fetch"}, {"idFromPrevious", true}},
      {{"cmd", "plugin:probe|channel"}},
      {{"cmd", "plugin:__channel__|fetch"}, {"args", {{"id", 12345}}}},
  });
  auto app = start_app({"--page", "run.html" + runner_query(steps), "--grant",
                        "plugin:probe|callback@local", "--grant", "plugin:probe|channel@local"});
  json results = run_steps(*app);
  ASSERT_EQ(results.size(), steps.size()) << results;
  EXPECT_EQ(results[0], (json{{"ok", true}, {"value", "called back"}}));
  EXPECT_EQ(results[2], (json{{"ok", true}, {"value", {{"large", "payload"}}}}));
  EXPECT_EQ(results[4], (json{{"ok", false}, {"error", "channel 12345 not found"}}));
}

TEST_F(ShellEndToEnd, HookBuildsAnotherWindowButNotUnderATakenLabel) {
  std::string page = server_->origin() + "/green.html";
  auto app = start_app({"--extra-window", "second@" + page});
  auto window = x_->wait_for_window("Extra", kLimit);
  ASSERT_TRUE(window) << app->stderr_text();
  auto geometry = x_->geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 300);
  EXPECT_EQ(geometry->height, 200);
  EXPECT_TRUE(app->wait_for_line_starting("windows main second", kLimit)) << app->stdout_text();

  auto taken = start_app({"--extra-window", "main@" + page});
  Exit exit = taken->wait(kLimit);
  EXPECT_EQ(exit.stderr_text,
            "Failed to setup app: error encountered during setup hook: a window with label `main` "
            "already exists\n");
}

TEST_F(ShellEndToEnd, MissingAndCorruptAssetsAnswerErrorsWithoutCrashing) {
  for (std::string page : {"nothing-here.html", "corrupt.html", "INDEX.HTML"}) {
    auto app = start_app({"--page", page});
    ASSERT_TRUE(app->wait_for_line_starting("callback-event ready", kLimit))
        << page << app->stderr_text();
    auto window = x_->wait_for_window("Kemro test", 5s);
    ASSERT_TRUE(window);
    ASSERT_TRUE(x_->close_window(*window));
    Exit exit = app->wait(kLimit);
    EXPECT_TRUE(exit.exited && exit.status == 0) << page << exit.stderr_text;
  }
}

TEST_F(ShellEndToEnd, HookNavigatesTheMainWindowToAnExternalAddress) {
  auto app = start_app({"--navigate", server_->origin() + "/run.html" +
                                          runner_query(json::array({{{"cmd", "plain"}}}))});
  json results = run_steps(*app);
  EXPECT_EQ(results, json::array({{{"ok", false}, {"error", "Command plain not found"}}}));
}

}  // namespace
}  // namespace kemro::e2e
