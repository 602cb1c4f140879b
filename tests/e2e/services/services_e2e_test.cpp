// The built-in services, called through the bridge by a page in the real
// window "main" under Xvfb, with Kemro's own grant; answers checked against
// what the X server reports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <thread>

#include "harness.h"

namespace kemro::e2e {
namespace {

using json = nlohmann::json;

// Path of the built test app, fixed at compile time. start() launches it, and the "resource"
// directory case expects this binary's own folder.
const std::filesystem::path kTestApp = KEMRO_SERVICES_TEST_APP;
// Upper bound for results() to wait for the page's "result " line. It has to cover the longest
// step list, including the menu-choosing test with its two 3000 ms sleeps.
constexpr auto kLimit = 40s;
// The screen is made larger than the app's 1280 x 800 window. That way a monitor answer (1600 x
// 1200 at the origin) can't be mistaken for a window or web view answer.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1200;

// A call step.
json call(std::string key, json args = json::object()) {
  // A key such as "window|title" becomes the command "plugin:window|title". The same form shows up
  // in the ACL error the bad-arguments test expects. Args default to an empty object, so a step
  // with no arguments still carries an "args" key.
  return json{{"cmd", "plugin:" + key}, {"args", std::move(args)}};
}
// The value of step `index` (and the keys below it) as an argument.
json value_of(json path) { return json{{"$", std::move(path)}}; }

// Each test gets its own display. SetUp opens it, a test starts the app through start() or run(),
// and TearDown scans the app's stderr. start() reads display_, so it needs SetUp to have succeeded
// first.
class ServicesEndToEnd : public testing::Test {
 protected:
  // Virtual so the Wayland subclass can swap the display kind. SetUp uses it both to start the
  // display and to decide whether an X client is opened.
  virtual DisplayKind display_kind() const { return DisplayKind::x11; }

  void SetUp() override {
    // Started at kScreenWidth x kScreenHeight. The monitor checks in the tests compare against
    // these two constants.
    auto display = Display::start(display_kind(), kScreenWidth, kScreenHeight);
    ASSERT_TRUE(display) << display.error().message();
    display_ = std::move(*display);
    // Only an X11 display gets an XClient. Under Wayland x_ stays null, so tests on that fixture
    // must not touch x_.
    if (display_kind() != DisplayKind::x11) return;
    // Connects to the display just started, by its name. The window and image checks go through
    // this client to ask the X server directly.
    auto x = XClient::open(display_->name());
    ASSERT_TRUE(x) << x.error().message();
    x_ = std::move(*x);
  }

  // Starts the app on `steps`; it keeps running until the test ends.
  bool start(const json& steps, const Environment& extra = {}) {
    // The app runs with the display's environment. Entries in `extra` replace same-named ones
    // because they are assigned, not inserted.
    Environment environment = display_->environment();
    for (const auto& [name, value] : extra) environment[name] = value;
    // The whole step list is passed as one JSON argument, which is the single argument the app
    // requires.
    auto process = Process::start(kTestApp, {steps.dump()}, environment);
    // EXPECT rather than ASSERT, because this helper returns a bool. The caller then stops through
    // its own ASSERT on that result or on run()'s null.
    EXPECT_TRUE(process) << process.error().message();
    if (!process) return false;
    app_ = std::move(*process);
    // Recorded so results() can check that the page answered every step exactly once. This keeps
    // result indices equal to step indices.
    steps_ = steps.size();
    return true;
  }

  // The page's results, once it is done (null when none came).
  json results() {
    // Blocks for at most kLimit. The app keeps running after printing, so the line is awaited
    // rather than the process's exit.
    auto line = app_->wait_for_line_starting("result ", kLimit);
    if (!line) {
      // Both output streams are dumped so a page that never reported can be diagnosed from the
      // failure message alone.
      ADD_FAILURE() << "no result; stdout:\n" << app_->stdout_text() << "\nstderr:\n"
                    << app_->stderr_text();
      return nullptr;
    }
    // Drops the 7-character "result " prefix. The rest is the JSON list the app printed from the
    // page's "results" argument.
    json list = json::parse(line->substr(std::string_view("result ").size()));
    // A length mismatch would shift every later index check, so it is reported on its own.
    EXPECT_EQ(list.size(), steps_);
    return list;
  }

  json run(const json& steps, const Environment& extra = {}) {
    // Null means either the app could not start or no result arrived. Every test ASSERTs on this
    // before reading results.
    return start(steps, extra) ? results() : json(nullptr);
  }

  // GTK's and GLib's criticals mean a service misused them: none may appear.
  void TearDown() override {
    // Nothing to scan when no app was started, for example when SetUp failed.
    if (!app_) return;
    std::string errors = app_->stderr_text();
    // When KEMRO_SHOW_APP_ERRORS is set, the app's whole stderr is echoed to the test's stderr for
    // debugging, whatever the outcome.
    if (std::getenv("KEMRO_SHOW_APP_ERRORS") != nullptr) std::fputs(errors.c_str(), stderr);
    // Each matching line becomes its own failure, so every critical is listed separately.
    for (const std::string& line : complaints(errors, "-CRITICAL")) ADD_FAILURE() << line;
  }

  // The lines of `errors` that hold `kind`. On a display without a seat
  // (headless weston) GTK's keymap asks for the missing keyboard on its own
  // (in gtk_init, when the web view makes its input method, when a window
  // is mapped); those lines are GTK's, not a call of ours.
  static std::vector<std::string> complaints(const std::string& errors, std::string_view kind) {
    std::vector<std::string> found;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
      // This seatless-keyboard assertion line is skipped before the kind check, so it never counts
      // as a complaint, whichever kind is asked for.
      if (line.ends_with("gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed")) continue;
      // A plain substring match, so "-CRITICAL" matches any library's domain prefix, such as
      // "Gtk-CRITICAL" or "GLib-CRITICAL".
      if (line.find(kind) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // Looks up a variable the way the app would see it: first in the display's environment, then in
  // the test process's own. It returns "" when neither has it, and callers treat that the same as
  // unset.
  std::string variable(const std::string& name) const {
    auto env = display_->environment();
    auto found = env.find(name);
    // An entry that exists but holds no value falls through to the inherited variable, just as a
    // missing entry does.
    if (found != env.end() && found->second) return *found->second;
    const char* inherited = std::getenv(name.c_str());
    return inherited == nullptr ? "" : inherited;
  }

  // Owns the display for one test; it is replaced in every SetUp.
  std::unique_ptr<Display> display_;
  // Null on Wayland (see SetUp).
  std::unique_ptr<XClient> x_;
  // Null until start() succeeds; TearDown reads its stderr.
  std::unique_ptr<Process> app_;
  // Step count of the running app, used by results() to check the answer's length.
  std::size_t steps_ = 0;
};

// Pixels brighter than the dark test page in a rectangle of `image`.
int light_pixels(const Image& image, int left, int top, int width, int height) {
  // Counts pixels with all three channels above 160. The caller must keep the rectangle inside the
  // image, since nothing here clips it. Example: a 40 x 20 box holds 800 pixels, so "> 400" means
  // more than half of it is light.
  int count = 0;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      Rgb pixel = image.at(x, y);
      if (pixel.red > 160 && pixel.green > 160 && pixel.blue > 160) ++count;
    }
  }
  return count;
}

// {"ok": true, "value": V} -> V, failing the test otherwise.
json value(const json& results, std::size_t index) {
  // at() throws on a missing index, so a short result list fails the test instead of reading past
  // the end.
  const json& result = results.at(index);
  // A result without "ok" counts as false, so it is reported as a failed step.
  EXPECT_EQ(result.value("ok", false), true) << "step " << index << ": " << result.dump();
  // Returns null when there is no "value", so the caller's comparison also fails visibly.
  return result.value("value", json());
}

// Asks the window, web view and app services for their state and compares the answers with the X
// server's geometry and the fixed 1280 x 800 window on the 1600 x 1200 screen.
TEST_F(ServicesEndToEnd, WindowWebviewAndAppAnswersMatchTheXServer) {
  json steps = {
      call("window|title"),                       // 0
      call("window|inner_size"),                  // 1
      call("window|scale_factor"),                // 2
      call("window|is_visible"),                  // 3
      call("window|is_focused"),                  // 4
      call("window|is_fullscreen"),               // 5
      call("window|is_maximized"),                // 6
      call("window|is_minimized"),                // 7
      call("window|is_decorated"),                // 8
      call("window|is_resizable"),                // 9
      call("window|get_all_windows"),             // 10
      call("window|inner_position"),              // 11
      call("window|current_monitor"),             // 12
      call("window|available_monitors"),          // 13
      call("window|monitor_from_point", {{"x", 5}, {"y", 5}}),        // 14
      call("window|monitor_from_point", {{"x", 100000}, {"y", 5}}),   // 15
      call("window|theme"),                       // 16
      call("window|is_always_on_top"),            // 17
      call("window|cursor_position"),             // 18
      call("window|activity_name"),               // 19
      call("webview|get_all_webviews"),           // 20
      call("webview|webview_size"),               // 21
      call("webview|webview_position"),           // 22
      call("app|name"),                           // 23
      call("app|version"),                        // 24
      call("app|identifier"),                     // 25
      call("app|shell_version"),                  // 26
      call("app|bundle_type"),                    // 27
      call("app|supports_multiple_windows"),      // 28
      call("window|outer_size"),                  // 29
      call("window|is_closable"),                 // 30
      call("window|is_enabled"),                  // 31
      call("window|title", {{"label", "main"}}),  // 32
  };
  json results = run(steps);
  ASSERT_FALSE(results.is_null());
  // The window is found by its title, the same title step 0 must report.
  auto window = x_->wait_for_window("Kemro", 10s);
  ASSERT_TRUE(window);
  auto geometry = x_->geometry(*window);
  ASSERT_TRUE(geometry) << geometry.error().message();

  EXPECT_EQ(value(results, 0), "Kemro");
  // Step 1 (inner size) and the X server's geometry must both say 1280 x 800.
  EXPECT_EQ(value(results, 1), (json{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 800);
  EXPECT_EQ(value(results, 2), 1);
  EXPECT_EQ(value(results, 3), true);
  EXPECT_EQ(value(results, 4), true);
  EXPECT_EQ(value(results, 5), false);
  EXPECT_EQ(value(results, 6), false);
  EXPECT_EQ(value(results, 7), false);
  EXPECT_EQ(value(results, 8), true);
  EXPECT_EQ(value(results, 9), true);
  EXPECT_EQ(value(results, 10), json::array({"main"}));
  // The inner position must match where the X server reports the window.
  EXPECT_EQ(value(results, 11), (json{{"x", geometry->x}, {"y", geometry->y}}));
  json monitor = value(results, 12);
  // The only monitor is the whole test screen: 1600 x 1200 at the origin, scale 1.
  EXPECT_EQ(monitor["size"], (json{{"width", kScreenWidth}, {"height", kScreenHeight}}));
  EXPECT_EQ(monitor["position"], (json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(monitor["scaleFactor"], 1);
  EXPECT_TRUE(monitor.contains("workArea") && monitor.contains("name")) << monitor.dump();
  // With one monitor, the list is just that monitor, and point (5, 5) falls inside it.
  EXPECT_EQ(value(results, 13), json::array({monitor}));
  EXPECT_EQ(value(results, 14), monitor);
  // x = 100000 lies beyond the 1600-pixel screen. The answer is ok with a null value, not an
  // error.
  EXPECT_EQ(value(results, 15), json(nullptr));
  // The theme depends on the environment, so either answer is accepted.
  EXPECT_TRUE(value(results, 16) == "light" || value(results, 16) == "dark") << results[16];
  EXPECT_EQ(value(results, 17), false);
  json cursor = value(results, 18);
  EXPECT_TRUE(cursor["x"].is_number() && cursor["y"].is_number()) << cursor.dump();
  // Read directly rather than through value(), because this step must fail. value() would report
  // the expected error as a test failure.
  EXPECT_EQ(results[19], (json{{"ok", false},
                               {"error", "command \"activity_name\" is not supported on this platform"}}));
  // A single web view, labelled the same as the window it sits in.
  EXPECT_EQ(value(results, 20), (json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
  EXPECT_EQ(value(results, 21), (json{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(value(results, 22), (json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(value(results, 23), "Kemro");
  EXPECT_EQ(value(results, 24), "0.2.1");
  EXPECT_EQ(value(results, 25), "com.tavlo.kemro");
  EXPECT_EQ(value(results, 26), "0.2.1");
  EXPECT_EQ(value(results, 27), json(nullptr));
  EXPECT_EQ(value(results, 28), true);
  json outer = value(results, 29);
  // The outer size is only bounded from below, since frame decorations may add to the 1280 x 800
  // inner size.
  EXPECT_GE(outer.value("width", 0), 1280) << outer.dump();
  EXPECT_GE(outer.value("height", 0), 800) << outer.dump();
  EXPECT_EQ(value(results, 30), true);
  EXPECT_EQ(value(results, 31), true);
  EXPECT_EQ(value(results, 32), "Kemro");
}

// Three listeners are set up: one plain, one with target "main", and one on another event. Emits
// then go to everyone, to "main", and to the App target, and the test checks who heard what before
// and after the plain listener is removed.
TEST_F(ServicesEndToEnd, EmittedEventReachesListenersUntilUnlisten) {
  json steps = {
      {{"listen", "greeting"}, {"as", "any"}},                           // 0
      {{"listen", "greeting"}, {"as", "main"}, {"target", "main"}},      // 1
      {{"listen", "other"}, {"as", "other"}},                            // 2
      call("event|emit", {{"event", "greeting"}, {"payload", {{"n", 1}}}}),         // 3
      call("event|emit_to", {{"target", "main"}, {"event", "greeting"}, {"payload", 2}}),  // 4
      call("event|emit_to", {{"target", {{"kind", "App"}}}, {"event", "greeting"}, {"payload", 3}}),  // 5
      {{"sleep", 400}},                                                  // 6
      {{"received", "any"}},                                             // 7
      {{"received", "main"}},                                            // 8
      {{"received", "other"}},                                           // 9
      {{"unlisten", "any"}, {"event", "greeting"}},                      // 10
      call("event|emit", {{"event", "greeting"}, {"payload", 4}}),       // 11
      {{"sleep", 400}},                                                  // 12
      {{"received", "any"}},                                             // 13
      {{"received", "main"}},                                            // 14
  };
  json results = run(steps);
  ASSERT_FALSE(results.is_null());
  // Step 0's value is the plain listener's id, and each delivery it receives must carry that id.
  json any_id = value(results, 0);
  json payloads_any = json::array();
  for (const json& delivery : value(results, 7)) {
    EXPECT_EQ(delivery["event"], "greeting") << delivery.dump();
    EXPECT_EQ(delivery["id"], any_id) << delivery.dump();
    payloads_any.push_back(delivery["payload"]);
  }
  // The plain listener hears all three emits, including the App-targeted one (payload 3).
  EXPECT_EQ(payloads_any, (json::array({{{"n", 1}}, 2, 3})));
  json payloads_main = json::array();
  for (const json& delivery : value(results, 8)) payloads_main.push_back(delivery["payload"]);
  // The "main"-targeted listener gets payloads 1 and 2 but not the App-targeted 3.
  EXPECT_EQ(payloads_main, (json::array({{{"n", 1}}, 2})));
  EXPECT_EQ(value(results, 9), json::array());
  // After the unlisten in step 10, the plain listener still holds only its three earlier
  // deliveries. The "main" listener gets a third, carrying payload 4.
  EXPECT_EQ(value(results, 13).size(), 3u) << "a listener heard an event after unlisten";
  EXPECT_EQ(value(results, 14).size(), 3u);
  EXPECT_EQ(value(results, 14).back()["payload"], 4);
}

// A page-made 4 x 3 PNG is decoded, read back, and then closed. A 2 x 2 image is also built from
// raw RGBA and must come back unchanged.
TEST_F(ServicesEndToEnd, ImageFromPngBytesReportsItsSizeAndPixels) {
  // 16 values = 2 x 2 pixels x 4 channels, matching the width and height passed in step 4.
  std::vector<int> two_by_two = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  json steps = {
      {{"png", {4, 3}}},                                                      // 0
      call("image|from_bytes", {{"bytes", value_of(0)}}),                     // 1
      call("image|size", {{"rid", value_of(1)}}),                             // 2
      call("image|rgba", {{"rid", value_of(1)}}),                             // 3
      call("image|new", {{"rgba", two_by_two}, {"width", 2}, {"height", 2}}), // 4
      call("image|rgba", {{"rid", value_of(4)}}),                             // 5
      call("resources|close", {{"rid", value_of(1)}}),                        // 6
      call("image|size", {{"rid", value_of(1)}}),                             // 7
  };
  json results = run(steps);
  ASSERT_FALSE(results.is_null());
  EXPECT_EQ(value(results, 2), (json{{"width", 4}, {"height", 3}}));
  auto rgba = value(results, 3).get<std::vector<int>>();
  // RGBA is 4 entries per pixel: 4 x 3 pixels x 4 = 48 values.
  ASSERT_EQ(rgba.size(), 4u * 3u * 4u);
  // Only the first pixel is blue (0, 0, 255, 255); the loop below requires every other pixel to be
  // opaque red.
  EXPECT_EQ(std::vector<int>(rgba.begin(), rgba.begin() + 4), (std::vector<int>{0, 0, 255, 255}));
  for (std::size_t i = 4; i < rgba.size(); i += 4) {
    EXPECT_EQ(std::vector<int>(rgba.begin() + i, rgba.begin() + i + 4),
              (std::vector<int>{255, 0, 0, 255})) << "pixel " << i / 4;
  }
  EXPECT_EQ(value(results, 5), json(two_by_two));
  EXPECT_EQ(value(results, 6), json(nullptr));
  // After step 6 closed rid R, the same query fails with "resource id R not found", where R is
  // step 1's value.
  EXPECT_EQ(results[7]["ok"], false);
  EXPECT_EQ(results[7]["error"], "resource id " + value(results, 1).dump() + " not found");
}

// Builds an item, a check item, a submenu and a bar, reads them back, installs the bar as the
// window menu and pops the submenu up. It then checks the web view shrinks by the bar's height and
// that both show on screen.
TEST_F(ServicesEndToEnd, MenuIsBuiltReadBackShownAndClosed) {
  json steps = {
      call("webview|webview_position"),                                                   // 0
      call("menu|new", {{"kind", "MenuItem"},
                        {"options", {{"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}}}}),  // 1
      call("menu|new", {{"kind", "Check"},
                        {"options", {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}}}}),  // 2
      call("menu|new", {{"kind", "Submenu"},
                        {"options", {{"id", "file"}, {"text", "File"},
                                     {"items", {{value_of({1, 0}), "MenuItem"},
                                                {value_of({2, 0}), "Check"}}}}}}),          // 3
      call("menu|new", {{"kind", "Menu"},
                        {"options", {{"id", "bar"}, {"items", {{value_of({3, 0}), "Submenu"}}}}}}),  // 4
      call("menu|items", {{"rid", value_of({3, 0})}, {"kind", "Submenu"}}),                // 5
      call("menu|get", {{"rid", value_of({4, 0})}, {"kind", "Menu"}, {"id", "wrap"}}),     // 6
      call("menu|set_text", {{"rid", value_of({1, 0})}, {"kind", "MenuItem"}, {"text", "Open file"}}),  // 7
      call("menu|text", {{"rid", value_of({1, 0})}, {"kind", "MenuItem"}}),                // 8
      call("menu|set_as_window_menu", {{"rid", value_of({4, 0})}, {"kind", "Menu"}}),      // 9
      {{"sleep", 400}},                                                                   // 10
      call("webview|webview_position"),                                                   // 11
      call("webview|webview_size"),                                                       // 12
      call("window|inner_size"),                                                          // 13
      call("menu|popup", {{"rid", value_of({3, 0})}, {"kind", "Submenu"},
                          {"at", {{"x", 100}, {"y", 300}}}}),                              // 14
      call("menu|create_default"),                                                        // 15
      call("menu|items", {{"rid", value_of({15, 0})}, {"kind", "Menu"}}),                  // 16
      call("resources|close", {{"rid", value_of({4, 0})}}),                                // 17
      call("menu|items", {{"rid", value_of({4, 0})}, {"kind", "Menu"}}),                   // 18
      call("menu|is_checked", {{"rid", value_of({2, 0})}, {"kind", "Check"}}),             // 19
      call("menu|set_as_help_menu_for_nsapp", {{"rid", value_of({3, 0})}, {"kind", "Submenu"}}),  // 20
  };
  json results = run(steps);
  ASSERT_FALSE(results.is_null());
  // Before any menu bar, the web view starts at the window's origin.
  EXPECT_EQ(value(results, 0), (json{{"x", 0}, {"y", 0}}));
  // menu|new answers a pair: [0] is the resource id (what value_of({n, 0}) passes on) and [1] is
  // the item's id.
  EXPECT_EQ(value(results, 1)[1], "open");
  json items = value(results, 5);
  ASSERT_EQ(items.size(), 2u) << items.dump();
  EXPECT_EQ(items[0]["id"], "open");
  EXPECT_EQ(items[0]["kind"], "MenuItem");
  EXPECT_EQ(items[1]["id"], "wrap");
  // Looking up "wrap" from the top menu finds the check item nested inside the submenu, under the
  // same rid step 2 returned.
  EXPECT_EQ(value(results, 6)["rid"], value(results, 2)[0]);
  EXPECT_EQ(value(results, 8), "Open file");
  EXPECT_EQ(value(results, 9), json(nullptr));
  // The menu bar sits above the web view, inside the same window.
  int bar_height = value(results, 11).value("y", 0);
  EXPECT_GT(bar_height, 10) << results[11].dump();
  // The web view loses exactly the bar's height while the window's inner size stays 1280 x 800.
  // For example, a 30-pixel bar leaves 1280 x 770.
  EXPECT_EQ(value(results, 12), (json{{"width", 1280}, {"height", 800 - bar_height}}));
  EXPECT_EQ(value(results, 13), (json{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(value(results, 14), json(nullptr));
  EXPECT_EQ(value(results, 16).size(), 2u);
  EXPECT_EQ(value(results, 17), json(nullptr));
  // Step 17 closed the bar's rid, so listing its items now fails.
  EXPECT_EQ(results[18]["ok"], false);
  // Closing the bar leaves the check item's own rid usable, and it is still checked.
  EXPECT_EQ(value(results, 19), true);
  EXPECT_EQ(value(results, 20), json(nullptr));

  auto window = x_->wait_for_window("Kemro", 10s);
  ASSERT_TRUE(window);
  auto geometry = x_->geometry(*window);
  ASSERT_TRUE(geometry) << geometry.error().message();
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 800);

  // On screen: the light menu bar across the top of the dark page, and the
  // light pop-up over the page where it was asked for. (The view is blank
  // until the web process has drawn the page at its new size.)
  auto image = x_->wait_for_image(
      *window,
      [&](const Image& shown) {
        // Three conditions must hold at once. More than half of the bar strip must be light (for a
        // 30-pixel bar, over 19200 of 38400 pixels). The box just right of and below the pop-up
        // point (100, 300) must be more than half light. A mid-page box must stay dark, which
        // shows the page has been redrawn.
        return light_pixels(shown, 0, 0, 1280, bar_height) > 1280 * bar_height / 2 &&
               light_pixels(shown, 105, 305, 40, 20) > 400 &&
               light_pixels(shown, 600, 500, 40, 20) < 10;
      },
      10s);
  ASSERT_TRUE(image) << image.error().message();
  // Repeats the three checks on the image that was accepted, each with its own message, for when
  // the wait timed out.
  EXPECT_GT(light_pixels(*image, 0, 0, 1280, bar_height), 1280 * bar_height / 2) << "no menu bar";
  EXPECT_GT(light_pixels(*image, 105, 305, 40, 20), 400) << "no pop-up";
  EXPECT_LT(light_pixels(*image, 600, 500, 40, 20), 10) << "the page should be dark there";
}

// Pops the same menu up twice and picks its first item, then its second, from the keyboard. The
// chosen ids must reach the menu listener, and choosing the check item must toggle it off.
TEST_F(ServicesEndToEnd, ChosenMenuItemsReachListenersAndToggleChecks) {
  json steps = {
      {{"listen", "kemro://menu"}, {"as", "menu"}},                                        // 0
      call("menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open"}}}}),  // 1
      call("menu|new", {{"kind", "Check"},
                        {"options", {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}}}}),  // 2
      call("menu|new", {{"kind", "Menu"},
                        {"options", {{"items", {{value_of({1, 0}), "MenuItem"},
                                                {value_of({2, 0}), "Check"}}}}}}),          // 3
      call("menu|popup", {{"rid", value_of({3, 0})}, {"kind", "Menu"},
                          {"at", {{"x", 100}, {"y", 300}}}}),                              // 4
      {{"sleep", 3000}},                                                                  // 5
      call("menu|popup", {{"rid", value_of({3, 0})}, {"kind", "Menu"},
                          {"at", {{"x", 100}, {"y", 300}}}}),                              // 6
      {{"sleep", 3000}},                                                                  // 7
      {{"received", "menu"}},                                                             // 8
      call("menu|is_checked", {{"rid", value_of({2, 0})}, {"kind", "Check"}}),             // 9
  };
  // start() rather than run(): the keyboard must drive the pop-ups while the page is still in its
  // 3000 ms sleeps, and results() is read afterwards.
  ASSERT_TRUE(start(steps));
  auto window = x_->wait_for_window("Kemro", 20s);
  ASSERT_TRUE(window);
  // Each pop-up, once it shows over the drawn page, gets its first item
  // chosen, then its second, from the keyboard.
  auto popup_shown = [](const Image& image) {
    return light_pixels(image, 105, 305, 40, 20) > 400 && light_pixels(image, 600, 500, 40, 20) < 10;
  };
  // Pop-up 1 gets one Down before Return and pop-up 2 gets two, matching the expected ids "open"
  // then "wrap".
  for (int item : {1, 2}) {
    auto shown = x_->wait_for_image(*window, popup_shown, 15s);
    ASSERT_TRUE(shown) << shown.error().message();
    ASSERT_TRUE(popup_shown(*shown)) << "pop-up " << item << " not shown";
    for (int step = 0; step < item; ++step) ASSERT_TRUE(x_->key("Down"));
    ASSERT_TRUE(x_->key("Return"));
    // Waits for the pop-up box to go dark, so the next round cannot match the previous pop-up's
    // image.
    auto gone = x_->wait_for_image(
        *window, [](const Image& image) { return light_pixels(image, 105, 305, 40, 20) < 10; },
        10s);
    ASSERT_TRUE(gone) << gone.error().message();
  }
  json list = results();
  ASSERT_FALSE(list.is_null());
  json ids = json::array();
  for (const json& delivery : value(list, 8)) ids.push_back(delivery["payload"]);
  EXPECT_EQ(ids, (json::array({"open", "wrap"})));
  // "wrap" was created checked, so one choice must leave it unchecked.
  EXPECT_EQ(value(list, 9), false) << "choosing the check item should clear it";
}

// Each case pairs one path command with its exact expected value, and all the cases run in one
// app.
TEST_F(ServicesEndToEnd, PathAnswersFollowPosixRulesAndTheXdgFolders) {
  struct Case {
    json step;
    json expected;
  };
  std::string home = variable("HOME");
  // An empty or unset XDG variable falls back to its default under HOME, as the XDG base-directory
  // rules give.
  std::string data = variable("XDG_DATA_HOME").empty() ? home + "/.local/share" : variable("XDG_DATA_HOME");
  std::string config = variable("XDG_CONFIG_HOME").empty() ? home + "/.config" : variable("XDG_CONFIG_HOME");
  // The relative resolve case is expected against the test process's working directory.
  std::string current = std::filesystem::current_path().string();
  // Some cases and why: "a/../../b" keeps one ".." it cannot cancel and gives "../b". join skips
  // "", and "b/../c" collapses to "c". Resolve restarts at the last absolute part, "/c". Directory
  // 21 must give the same answer as "home". The app folders are named by the identifier.
  const Case cases[] = {
      {call("path|normalize", {{"path", "a/../../b"}}), "../b"},
      {call("path|normalize", {{"path", ""}}), "."},
      {call("path|join", {{"paths", {"a", "", "b/", "../c"}}}), "a/c"},
      {call("path|dirname", {{"path", "/a/b/"}}), "/a"},
      {call("path|basename", {{"path", "/"}}), ""},
      {call("path|basename", {{"path", "/x/report.pdf"}, {"ext", ".pdf"}}), "report"},
      {call("path|extname", {{"path", ".bashrc"}}), ""},
      {call("path|extname", {{"path", "a.tar.gz"}}), ".gz"},
      {call("path|is_absolute", {{"path", "/etc"}}), true},
      {call("path|resolve", {{"paths", {"x", "../y"}}}), current + "/y"},
      {call("path|resolve", {{"paths", {"/a", "b", "/c"}}}), "/c"},
      {call("path|resolve_directory", {{"directory", "home"}}), home},
      {call("path|resolve_directory", {{"directory", 21}}), home},
      {call("path|resolve_directory", {{"directory", "appData"}, {"path", "db/main.sqlite"}}),
       data + "/com.tavlo.kemro/db/main.sqlite"},
      {call("path|resolve_directory", {{"directory", "appConfig"}}), config + "/com.tavlo.kemro"},
      {call("path|resolve_directory", {{"directory", "resource"}}),
       std::filesystem::path(kTestApp).parent_path().string()},
  };
  json steps = json::array();
  for (const Case& c : cases) steps.push_back(c.step);
  json results = run(steps);
  ASSERT_FALSE(results.is_null());
  // The whole answer must be {"ok": true, "value": expected}, so an extra or missing key also
  // fails.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(results[i], (json{{"ok", true}, {"value", cases[i].expected}})) << cases[i].step.dump();
  }
}

// Sends malformed or forbidden calls and checks each error message. A final app|name must still
// answer, showing the shell kept running.
TEST_F(ServicesEndToEnd, BadArgumentsAreAnsweredWithErrorsAndTheShellCarriesOn) {
  struct Case {
    json step;
    std::string error;
  };
  // Errors are compared by prefix, so text after a given prefix is free. This covers the decoder's
  // own message after "could not be decoded: ".
  const Case cases[] = {
      {call("path|normalize"), "command \"normalize\": missing argument \"path\""},
      {call("path|resolve_directory", {{"directory", "moon"}}),
       "command \"resolve_directory\": unknown base directory \"moon\""},
      {call("event|listen", {{"event", "no spaces"}, {"handler", 1}}),
       "command \"listen\": invalid event name \"no spaces\": it must not be empty and may hold only "
       "letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {call("event|emit_to", {{"event", "x"}}), "command \"emit_to\": missing argument \"target\""},
      {call("window|title", {{"label", "ghost"}}), "window \"ghost\" not found"},
      {call("window|monitor_from_point", {{"x", "left"}, {"y", 0}}),
       "command \"monitor_from_point\": argument \"x\" must be a number"},
      {call("webview|webview_size", {{"label", "ghost"}}), "webview \"ghost\" not found"},
      {call("app|register_listener", {{"event", "x"}}),
       "command \"register_listener\": missing argument \"handler\""},
      {call("resources|close", {{"rid", 12345}}), "resource id 12345 not found"},
      {call("image|new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}),
       "command \"new\": image of 1 x 1 needs 4 RGBA bytes, got 3"},
      {call("image|from_bytes", {{"bytes", {1, 2, 3, 4}}}),
       "command \"from_bytes\": image bytes could not be decoded: "},
      {call("image|rgba", {{"rid", "one"}}), "command \"rgba\": argument \"rid\" must be a whole number"},
      {call("menu|new", {{"kind", "Rocket"}}), "command \"new\": argument \"kind\" must be a menu kind"},
      {call("menu|items", {{"rid", 999}, {"kind", "Menu"}}), "resource id 999 not found"},
      {call("menu|popup", {{"rid", 999}, {"kind", "Menu"}}), "resource id 999 not found"},
      {call("window|close"), "Command plugin:window|close not allowed by ACL"},
  };
  json steps = json::array();
  for (const Case& c : cases) steps.push_back(c.step);
  // Appended after all the cases, so its index equals the number of cases.
  steps.push_back(call("app|name"));
  json results = run(steps);
  ASSERT_FALSE(results.is_null());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& result = results[i];
    // A missing "ok" defaults to true here, so a result that lacks it is counted as not failing
    // and reported.
    EXPECT_EQ(result.value("ok", true), false) << cases[i].step.dump() << " -> " << result.dump();
    EXPECT_TRUE(result.value("error", "").starts_with(cases[i].error))
        << cases[i].step.dump() << "\n  got:  " << result.dump() << "\n  want: " << cases[i].error;
  }
  EXPECT_EQ(value(results, std::size(cases)), "Kemro");
  // The app process must still be alive after every bad call.
  EXPECT_TRUE(app_->running());
}

// Each toggle is called twice, with a pause between, so the window ends in its starting state.
// Every call must answer null and leave the app running.
TEST_F(ServicesEndToEnd, DevtoolsAndMaximizeTogglesAnswerAndTheShellCarriesOn) {
  json steps = {
      call("webview|internal_toggle_devtools"),  // 0
      {{"sleep", 500}},                          // 1
      call("webview|internal_toggle_devtools"),  // 2
      call("window|internal_toggle_maximize"),   // 3
      {{"sleep", 300}},                          // 4
      call("window|internal_toggle_maximize"),   // 5
      call("app|name"),                          // 6
  };
  json results = run(steps);
  ASSERT_FALSE(results.is_null());
  // Only the toggle steps are checked; the sleep steps 1 and 4 are not.
  for (std::size_t i : {0u, 2u, 3u, 5u}) EXPECT_EQ(value(results, i), json(nullptr)) << i;
  EXPECT_EQ(value(results, 6), "Kemro");
  EXPECT_TRUE(app_->running());
}

// Under a Wayland compositor with no seat (headless weston: no keyboard, no
// pointer), every command of the services answers, and none makes GTK or
// GLib complain: criticals are made fatal, so one would end the app before
// its results.
class ServicesOnWayland : public ServicesEndToEnd {
 protected:
  // The only change from the X11 fixture. With it, SetUp opens no X client, so these tests can't
  // use x_.
  DisplayKind display_kind() const override { return DisplayKind::wayland; }
};

// Runs a wide set of window, web view, menu and toggle commands on a seatless Wayland display.
// Every one must answer ok, and no warning may reach stderr.
TEST_F(ServicesOnWayland, EveryCommandAnswersWithoutAWarning) {
  json steps = {
      call("window|title"),                                          // 0
      call("window|inner_size"),                                     // 1
      call("window|outer_size"),                                     // 2
      call("window|inner_position"),                                 // 3
      call("window|outer_position"),                                 // 4
      call("window|scale_factor"),                                   // 5
      call("window|is_visible"),                                     // 6
      call("window|is_focused"),                                     // 7
      call("window|is_fullscreen"),                                  // 8
      call("window|is_maximized"),                                   // 9
      call("window|is_minimized"),                                   // 10
      call("window|is_decorated"),                                   // 11
      call("window|is_always_on_top"),                               // 12
      call("window|current_monitor"),                                // 13
      call("window|primary_monitor"),                                // 14
      call("window|available_monitors"),                             // 15
      call("window|monitor_from_point", {{"x", 5}, {"y", 5}}),       // 16
      call("window|cursor_position"),                                // 17
      call("window|theme"),                                          // 18
      call("webview|webview_size"),                                  // 19
      call("webview|webview_position"),                              // 20
      call("menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open"}}}}),  // 21
      call("menu|new", {{"kind", "Submenu"},
                        {"options", {{"id", "file"}, {"text", "File"},
                                     {"items", {{value_of({21, 0}), "MenuItem"}}}}}}),  // 22
      call("menu|new", {{"kind", "Menu"},
                        {"options", {{"id", "bar"}, {"items", {{value_of({22, 0}), "Submenu"}}}}}}),  // 23
      call("menu|set_as_window_menu", {{"rid", value_of({23, 0})}, {"kind", "Menu"}}),  // 24
      call("menu|popup", {{"rid", value_of({22, 0})}, {"kind", "Submenu"},
                          {"at", {{"x", 100}, {"y", 300}}}}),         // 25
      call("menu|popup", {{"rid", value_of({22, 0})}, {"kind", "Submenu"}}),  // 26
      call("window|internal_toggle_maximize"),                       // 27
      call("window|internal_toggle_maximize"),                       // 28
      call("webview|internal_toggle_devtools"),                      // 29
      call("webview|internal_toggle_devtools"),                      // 30
      call("app|name"),                                              // 31
  };
  json results = run(steps);
  ASSERT_FALSE(results.is_null());
  // Every step, including pop-ups and toggles, must answer ok rather than an error.
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].value("ok", false), true) << "step " << i << ": " << results[i].dump();
  }
  // The inner size still matches the requested 1280 x 800 on Wayland.
  EXPECT_EQ(value(results, 1), (json{{"width", 1280}, {"height", 800}}));
  // A Wayland client knows no place of its own on the screen, nor the
  // pointer's: GTK answers the origin.
  EXPECT_EQ(value(results, 3), (json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(value(results, 17), (json{{"x", 0}, {"y", 0}}));
  // Monitor answers still report the 1600 x 1200 screen, and the list and point lookup return that
  // same single monitor.
  json monitor = value(results, 13);
  EXPECT_EQ(monitor["size"], (json{{"width", kScreenWidth}, {"height", kScreenHeight}}));
  EXPECT_EQ(value(results, 15), json::array({monitor}));
  EXPECT_EQ(value(results, 16), monitor);
  EXPECT_EQ(value(results, 31), "Kemro");
  // The app must still be running; its stderr is printed if it is not, which would point to a
  // critical made fatal.
  EXPECT_TRUE(app_->running()) << app_->stderr_text();
  // Criticals are checked for every test (TearDown); warnings too here.
  EXPECT_EQ(complaints(app_->stderr_text(), "-WARNING"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kemro::e2e
