// The real program under a private display (Xvfb, or a headless weston for
// the cases run under each), with the test backend beside it as
// "ormel-backend".
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture_backend/record.h"
#include "harness.h"
#include "support/open_default_recorder.h"
#include "support/test_folder.h"

namespace kemro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr e2e::Rgb kStartBackground{0x0b, 0x0d, 0x10};
constexpr e2e::Rgb kStartText{0xc8, 0xcd, 0xd4};

class ProgramEndToEndTest : public testing::Test {
 protected:
  virtual e2e::DisplayKind display_kind() const { return e2e::DisplayKind::x11; }

  void SetUp() override {
    auto display = e2e::Display::start(display_kind());
    ASSERT_TRUE(display.has_value()) << display.error().message();
    display_ = std::move(*display);
    e2e::place_program(folder_.path(), KEMRO_PROGRAM, KEMRO_FIXTURE_BACKEND);
    if (display_kind() != e2e::DisplayKind::x11) return;
    auto x = e2e::XClient::open(display_->name());
    ASSERT_TRUE(x.has_value()) << x.error().message();
    x_ = std::move(*x);
  }

  std::unique_ptr<e2e::Process> start_program(e2e::Environment extra) {
    e2e::Environment environment = display_->environment();
    environment["KEMRO_FIXTURE_RECORD"] = (folder_ / "record.jsonl").string();
    for (auto& [name, value] : extra) environment[name] = value;
    auto program = e2e::Process::start(folder_ / "kemro", {}, environment);
    if (!program) {
      ADD_FAILURE() << program.error().message();
      return nullptr;
    }
    return std::move(*program);
  }

  // The body of the first POST /report the backend recorded.
  std::optional<json> wait_for_report(std::chrono::milliseconds limit) {
    return fixture::wait_for_report(
        folder_ / "record.jsonl", [](const json&) { return true; }, limit);
  }

  // Closes the main window as a user does (X: as the window manager does;
  // Wayland, where no one outside the compositor can close a window: SIGTERM,
  // as a session's logout does); the program ends with status 0.
  void close_and_expect_normal_exit(e2e::Process& program) {
    if (x_) {
      auto window = x_->wait_for_window("Kemro", 20s);
      ASSERT_TRUE(window.has_value());
      ASSERT_TRUE(x_->close_window(*window).has_value());
    } else {
      ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    }
    e2e::Exit exit = program.wait(20s);
    EXPECT_TRUE(exit.exited) << exit.stderr_text;
    EXPECT_EQ(exit.status, 0) << exit.stderr_text;
    // The window's settings (place, stacking, taskbar, icon) and the run
    // made GTK complain of nothing.
    for (const char* kind : {"-CRITICAL", "-WARNING"}) {
      EXPECT_EQ(e2e::complaints(exit.stderr_text, kind), std::vector<std::string>{}) << kind;
    }
  }

  platform::TestFolder folder_;
  std::unique_ptr<e2e::Display> display_;
  std::unique_ptr<e2e::XClient> x_;
};

// The same cases under each display server.
class ProgramOnEachDisplayTest : public ProgramEndToEndTest,
                                 public testing::WithParamInterface<e2e::DisplayKind> {
 protected:
  e2e::DisplayKind display_kind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Displays, ProgramOnEachDisplayTest,
                         testing::Values(e2e::DisplayKind::x11, e2e::DisplayKind::wayland),
                         [](const testing::TestParamInfo<e2e::DisplayKind>& kind) {
                           return std::string(e2e::display_kind_name(kind.param));
                         });

// X-only: the window's size, pixels and icon are read from the X server.
TEST_F(ProgramEndToEndTest, TheStartPageFillsTheMainWindowWhileTheBackendStarts) {
  // The backend listens only after 20 s, so the Start page stays up.
  auto program = start_program({{"KEMRO_FIXTURE_MODE", "late"}, {"KEMRO_FIXTURE_DELAY_MS", "20000"}});
  ASSERT_TRUE(program);
  auto window = x_->wait_for_window("Kemro", 20s);
  ASSERT_TRUE(window.has_value()) << program->stderr_text();
  EXPECT_EQ(x_->find_windows("Kemro").size(), 1u);

  auto geometry = x_->geometry(*window);
  ASSERT_TRUE(geometry.has_value()) << geometry.error().message();
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 800);

  // Dark everywhere but for the one light line in the middle.
  auto image = x_->wait_for_image(
      *window,
      [](const e2e::Image& shot) {
        return shot.count(kStartBackground, 2) > shot.pixels.size() * 95 / 100 &&
               shot.count(kStartText, 40) > 0;
      },
      15s);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_GT(image->count(kStartBackground, 2), image->pixels.size() * 95 / 100);
  int light_left = image->width, light_right = -1, light_top = image->height, light_bottom = -1;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      e2e::Rgb pixel = image->at(x, y);
      if (pixel.red > 0x80 && pixel.green > 0x80 && pixel.blue > 0x80) {
        light_left = std::min(light_left, x);
        light_right = std::max(light_right, x);
        light_top = std::min(light_top, y);
        light_bottom = std::max(light_bottom, y);
      }
    }
  }
  ASSERT_GE(light_right, 0) << "no light text on the Start page";
  // The text is one short line, centred both ways.
  EXPECT_NEAR((light_left + light_right) / 2.0, image->width / 2.0, 12.0);
  EXPECT_NEAR((light_top + light_bottom) / 2.0, image->height / 2.0, 12.0);
  EXPECT_LT(light_bottom - light_top, 40);
  EXPECT_LT(light_right - light_left, 300);

  // The window's icon is the program's default window icon.
  auto icon = x_->icon(*window);
  ASSERT_TRUE(icon.has_value()) << icon.error().message();
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
}

// A backend page that calls a command of no service, opens an https link
// and a file through the opener, then reports the answers.
constexpr std::string_view kBackendPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>calls</title></head><body><script>
  'use strict';
  function settle(promise) {
    return promise.then(function (value) { return { ok: true, value: value === undefined ? null : value }; },
                        function (error) { return { ok: false, error: String(error) }; });
  }
  var bridge = window.__KEMRO__;
  Promise.all([
    settle(bridge.invoke('frobnicate', {})),
    settle(bridge.invoke('plugin:opener|open_url', { url: 'https://example.org/from-backend' })),
    settle(bridge.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })),
    settle(bridge.invoke('plugin:shell|open', { path: 'mailto:someone@example.org' }))
  ]).then(function (answers) {
    return fetch('/report', { method: 'POST', body: JSON.stringify(answers) });
  });
</script></body></html>
)html";

TEST_P(ProgramOnEachDisplayTest, BackendPagesReachTheShellAndTheDefaultHandler) {
  auto recorder = platform::testing::HandlerRecorder::install(folder_ / "desktop");
  {
    std::filesystem::create_directories(folder_ / "pages");
    std::ofstream page(folder_ / "pages" / "index.html");
    page << kBackendPage;
  }
  e2e::Environment extra{{"KEMRO_FIXTURE_PAGES", (folder_ / "pages").string()}};
  for (auto& [name, value] : recorder.environment()) extra[name] = value;
  auto program = start_program(extra);
  ASSERT_TRUE(program);

  auto report = wait_for_report(40s);
  ASSERT_TRUE(report.has_value()) << program->stderr_text();
  ASSERT_TRUE(report->is_array() && report->size() == 4) << report->dump();
  EXPECT_EQ((*report)[0], json({{"ok", false}, {"error", "Command frobnicate not found"}}));
  EXPECT_EQ((*report)[1], json({{"ok", true}, {"value", nullptr}})) << report->dump();
  EXPECT_FALSE((*report)[2].value("ok", true)) << report->dump();
  EXPECT_TRUE((*report)[3].value("ok", false)) << report->dump();

  auto opened = recorder.wait_for(2, 10s);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/from-backend",
                                             "mailto:someone@example.org"}));

  close_and_expect_normal_exit(*program);
}

TEST_P(ProgramOnEachDisplayTest, TheBrowserFolderBesideTheProgramReachesTheBackend) {
  std::filesystem::create_directories(folder_ / "ms-playwright");
  auto program = start_program({{"PLAYWRIGHT_BROWSERS_PATH", "/inherited/browsers"}});
  ASSERT_TRUE(program);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<json> starts;
  while (starts.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    starts = fixture::read_records(folder_ / "record.jsonl", "start");
  }
  ASSERT_EQ(starts.size(), 1u) << program->stderr_text();
  EXPECT_EQ(starts[0]["env"].value("PLAYWRIGHT_BROWSERS_PATH", "<absent>"), (folder_ / "ms-playwright").string());

  close_and_expect_normal_exit(*program);
}

}  // namespace
}  // namespace kemro
