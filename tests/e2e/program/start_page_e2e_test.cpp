// The real program's Start page while a slow backend starts, watched on the
// X server's screen from outside, with the web engine as it comes (its own
// renderer), on a quiet and on a busy machine.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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

// Watches the strip on a connection and a thread of its own, as fast as the
// X server answers, until destroyed.
class ScreenWatch {
 public:
  ScreenWatch(std::unique_ptr<e2e::XClient> x, e2e::XClient::WindowId window)
      : x_(std::move(x)), thread_([this, window] { watch(window); }) {}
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
  void watch(e2e::XClient::WindowId window) {
    while (!stopping_) {
      Clock::time_point begun = Clock::now();
      auto strip = x_->capture(window, 0, 388, 1280, 24);
      if (!strip) break;  // the window is gone
      std::lock_guard lock(mutex_);
      samples_.push_back({begun, classify(*strip)});
    }
  }

  std::unique_ptr<e2e::XClient> x_;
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

class StartPageEndToEndTest : public testing::TestWithParam<Machine> {
 protected:
  void SetUp() override {
    auto display = e2e::Display::start();
    ASSERT_TRUE(display.has_value()) << display.error().message();
    display_ = std::move(*display);
    auto x = e2e::XClient::open(display_->name());
    ASSERT_TRUE(x.has_value()) << x.error().message();
    x_ = std::move(*x);
    e2e::place_program(folder_.path(), KEMRO_PROGRAM, KEMRO_FIXTURE_BACKEND);
    std::filesystem::create_directories(folder_ / "pages");
    e2e::write_flat_page(folder_ / "pages" / "index.html", kBackendBackground);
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
    auto window = x_->wait_for_window("Kemro", 60s);
    if (!window) return "no window; stderr: " + (*program)->stderr_text();
    auto x = e2e::XClient::open(display_->name());
    if (!x) return x.error().message();
    std::vector<Sample> samples;
    {
      ScreenWatch watch(std::move(*x), *window);
      const auto deadline = Clock::now() + 120s;
      while (!watch.saw(Shown::kBackendPage) && Clock::now() < deadline && (*program)->running()) {
        std::this_thread::sleep_for(20ms);
      }
      samples = watch.samples();
    }
    auto starts = fixture::read_records(record, "start");
    (*program)->kill();
    for (auto deadline = Clock::now() + 10s; !x_->find_windows("Kemro").empty() && Clock::now() < deadline;) {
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
  if (GetParam() == Machine::kLoaded) load.emplace();
  for (int run = 0; run < kRuns; ++run) {
    EXPECT_EQ(start_once(run), "") << "run " << run + 1 << " of " << kRuns;
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, StartPageEndToEndTest,
                         testing::Values(Machine::kQuiet, Machine::kLoaded),
                         [](const testing::TestParamInfo<Machine>& machine) {
                           return machine.param == Machine::kQuiet ? "Quiet" : "Loaded";
                         });

}  // namespace
}  // namespace kemro
