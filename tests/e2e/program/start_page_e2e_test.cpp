// The real program's Start page while a slow backend starts, watched on the
// display server's screen from outside (X: the window's pixels; Wayland: the
// compositor's screenshots), with the web engine as it comes (its own
// renderer), on a quiet and on a busy machine.
#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fixture_backend/record.h"
#include "harness.h"
#include "support/test_folder.h"

namespace kemro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr e2e::Rgb kStartBackground{0x0b, 0x0d, 0x10};
constexpr e2e::Rgb kBackendBackground{0x20, 0x50, 0xa0};
constexpr int kRuns = 10;
constexpr auto kBackendDelay = 4s;

// What a strip across the middle of the main window shows. The Start page's
// one line of text is centred, so the strip holds the dark background and
// some of the text's light pixels.
enum class Shown { kOther, kStartPage, kBackendPage };

const char* name(Shown shown) {
  switch (shown) {
    case Shown::kStartPage: return "the Start page";
    case Shown::kBackendPage: return "the backend's page";
    case Shown::kOther: break;
  }
  return "something else";
}

Shown classify(const e2e::Image& strip) {
  const std::size_t all = strip.pixels.size();
  if (strip.count(kBackendBackground, 2) > all * 95 / 100) return Shown::kBackendPage;
  const bool light = std::any_of(strip.pixels.begin(), strip.pixels.end(), [](e2e::Rgb pixel) {
    return pixel.red > 0x80 && pixel.green > 0x80 && pixel.blue > 0x80;
  });
  if (light && strip.count(kStartBackground, 2) > all * 85 / 100) return Shown::kStartPage;
  return Shown::kOther;
}

struct Sample {
  Clock::time_point begun;  // before the image was asked for
  Shown shown;
};

// The strip across the middle of the main window in a screenshot of the
// whole screen, where the compositor placed the window: the bounding box of
// the pixels of either page's background, when that is as large as the
// window; nothing otherwise.
std::optional<e2e::Image> window_strip(const e2e::Image& screen) {
  int left = screen.width, right = -1, top = screen.height, bottom = -1;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      e2e::Rgb pixel = screen.at(x, y);
      const auto near = [pixel](e2e::Rgb colour) {
        return std::abs(pixel.red - colour.red) <= 2 && std::abs(pixel.green - colour.green) <= 2 &&
               std::abs(pixel.blue - colour.blue) <= 2;
      };
      if (near(kStartBackground) || near(kBackendBackground)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (right - left + 1 < 1280 || bottom - top + 1 < 780) return std::nullopt;
  e2e::Image strip;
  strip.width = right - left + 1;
  strip.height = 24;
  const int first_row = (top + bottom) / 2 - 12;
  for (int y = first_row; y < first_row + strip.height; ++y) {
    for (int x = left; x <= right; ++x) strip.pixels.push_back(screen.at(x, y));
  }
  return strip;
}

// Watches the strip on a thread of its own, as fast as the display server
// answers, until destroyed. `look` gives the strip, or nothing once the
// window is gone.
class ScreenWatch {
 public:
  using Look = std::function<std::optional<e2e::Image>()>;
  explicit ScreenWatch(Look look) : look_(std::move(look)), thread_([this] { watch(); }) {}
  ~ScreenWatch() {
    stopping_ = true;
    thread_.join();
  }

  std::vector<Sample> samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  bool saw(Shown shown) const {
    std::lock_guard lock(mutex_);
    return std::any_of(samples_.begin(), samples_.end(),
                       [shown](const Sample& sample) { return sample.shown == shown; });
  }

 private:
  void watch() {
    while (!stopping_) {
      Clock::time_point begun = Clock::now();
      auto strip = look_();
      if (!strip) break;  // the window is gone
      std::lock_guard lock(mutex_);
      samples_.push_back({begun, classify(*strip)});
    }
  }

  Look look_;
  mutable std::mutex mutex_;
  std::vector<Sample> samples_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The verdict on one start: the first look at the screen begun after the
// backend was launched sees the Start page (the start-up hook holds the loop
// from the launch on, so the program cannot draw it later and still pass),
// and from the first sight of the Start page to the first of the backend's
// page the screen shows nothing else. Empty when it holds.
std::string judge(const std::vector<Sample>& samples, Clock::time_point launched) {
  auto after_launch = std::find_if(samples.begin(), samples.end(),
                                   [launched](const Sample& sample) { return sample.begun >= launched; });
  if (after_launch == samples.end()) return "no look at the screen after the backend's launch";
  if (after_launch->shown != Shown::kStartPage) {
    return std::string("when the backend was launched the screen showed ") + name(after_launch->shown);
  }
  auto first = std::find_if(samples.begin(), samples.end(),
                            [](const Sample& sample) { return sample.shown == Shown::kStartPage; });
  for (auto sample = first; sample != samples.end(); ++sample) {
    if (sample->shown == Shown::kBackendPage) return {};
    if (sample->shown != Shown::kStartPage) {
      auto at = std::chrono::duration_cast<std::chrono::milliseconds>(sample->begun - launched);
      return std::string("before the backend's page the screen showed ") + name(sample->shown) +
             " (" + std::to_string(at.count()) + " ms after the launch)";
    }
  }
  return "the backend's page never came";
}

// Keeps every core busy until destroyed.
class CpuLoad {
 public:
  CpuLoad() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      threads_.emplace_back([this] {
        unsigned long spin = 0;
        while (!stopping_) spin = spin * 31 + 7;
        (void)spin;
      });
    }
  }
  ~CpuLoad() {
    stopping_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

enum class Machine { kQuiet, kLoaded };

class StartPageEndToEndTest : public testing::TestWithParam<std::tuple<Machine, e2e::DisplayKind>> {
 protected:
  bool on_x11() const { return std::get<e2e::DisplayKind>(GetParam()) == e2e::DisplayKind::x11; }

  void SetUp() override {
    auto display = e2e::Display::start(std::get<e2e::DisplayKind>(GetParam()));
    ASSERT_TRUE(display.has_value()) << display.error().message();
    display_ = std::move(*display);
    e2e::place_program(folder_.path(), KEMRO_PROGRAM, KEMRO_FIXTURE_BACKEND);
    std::filesystem::create_directories(folder_ / "pages");
    e2e::write_flat_page(folder_ / "pages" / "index.html", kBackendBackground);
    if (!on_x11()) return;
    auto x = e2e::XClient::open(display_->name());
    ASSERT_TRUE(x.has_value()) << x.error().message();
    x_ = std::move(*x);
  }

  // One start of the program; the verdict of judge().
  std::string start_once(int run) {
    const auto record = folder_ / ("record-" + std::to_string(run) + ".jsonl");
    e2e::Environment environment = display_->environment();
    environment["KEMRO_FIXTURE_RECORD"] = record.string();
    environment["KEMRO_FIXTURE_MODE"] = "late";
    environment["KEMRO_FIXTURE_DELAY_MS"] = std::to_string(kBackendDelay / 1ms);
    environment["KEMRO_FIXTURE_PAGES"] = (folder_ / "pages").string();
    environment["KEMRO_FIXTURE_LIFETIME_MS"] = "180000";
    auto program = e2e::Process::start(folder_ / "kemro", {}, environment);
    if (!program) return program.error().message();
    ScreenWatch::Look look;
    if (on_x11()) {
      auto window = x_->wait_for_window("Kemro", 60s);
      if (!window) return "no window; stderr: " + (*program)->stderr_text();
      auto x = e2e::XClient::open(display_->name());
      if (!x) return x.error().message();
      look = [x = std::shared_ptr<e2e::XClient>(std::move(*x)), window = *window] {
        auto strip = x->capture(window, 0, 388, 1280, 24);
        return strip ? std::optional<e2e::Image>(*strip) : std::nullopt;
      };
    } else {
      // The compositor's own screenshots; the window is found in each.
      look = [this]() -> std::optional<e2e::Image> {
        auto screen = display_->screenshot();
        if (!screen) return std::nullopt;
        return window_strip(*screen).value_or(e2e::Image{1280, 24, std::vector<e2e::Rgb>(1280 * 24)});
      };
    }
    std::vector<Sample> samples;
    {
      ScreenWatch watch(std::move(look));
      const auto deadline = Clock::now() + 120s;
      while (!watch.saw(Shown::kBackendPage) && Clock::now() < deadline && (*program)->running()) {
        std::this_thread::sleep_for(20ms);
      }
      samples = watch.samples();
    }
    auto starts = fixture::read_records(record, "start");
    (*program)->kill();
    // The next start begins on a screen without this one's window.
    const auto gone = [&] {
      if (on_x11()) return x_->find_windows("Kemro").empty();
      auto screen = display_->screenshot();
      return screen && !window_strip(*screen);
    };
    for (auto deadline = Clock::now() + 10s; !gone() && Clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
    }
    if (starts.empty()) return "the backend was not launched; stderr: " + (*program)->stderr_text();
    const Clock::time_point launched{std::chrono::nanoseconds(starts.front()["time_ns"].get<std::int64_t>())};
    return judge(samples, launched);
  }

  platform::TestFolder folder_;
  std::unique_ptr<e2e::Display> display_;
  std::unique_ptr<e2e::XClient> x_;
};

TEST_P(StartPageEndToEndTest, StartPageIsOnScreenWhenTheBackendIsLaunchedAndStaysUntilItsPageComes) {
  std::optional<CpuLoad> load;
  if (std::get<Machine>(GetParam()) == Machine::kLoaded) load.emplace();
  for (int run = 0; run < kRuns; ++run) {
    EXPECT_EQ(start_once(run), "") << "run " << run + 1 << " of " << kRuns;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, StartPageEndToEndTest,
    testing::Combine(testing::Values(Machine::kQuiet, Machine::kLoaded),
                     testing::Values(e2e::DisplayKind::x11, e2e::DisplayKind::wayland)),
    [](const testing::TestParamInfo<std::tuple<Machine, e2e::DisplayKind>>& machine) {
      return std::string(std::get<Machine>(machine.param) == Machine::kQuiet ? "Quiet" : "Loaded") +
             "On" + std::string(e2e::display_kind_name(std::get<e2e::DisplayKind>(machine.param)));
    });

}  // namespace
}  // namespace kemro
