// Start-up benchmark: Kemro against a bare WebKitGTK window doing the same
// start (bare_window.cpp), timed by one outside observer per display server:
// on a private Xvfb an X client that polls one pixel of the screen, on a
// private headless weston the compositor's own screenshots:
//  - exec -> the Start page on screen (its background #0b0d10), while the
//    backend is still starting;
//  - exec -> the backend launched (the test backend's own record of its
//    start) and exec -> the backend's page on screen (its background
//    #2050a0), with a backend that answers at once.
// Each under the web engine's default renderer and, as a second row, with
// WEBKIT_DISABLE_DMABUF_RENDERER=1, on X and on Wayland. The programs take
// turns run by run; the first round warms the caches and is dropped. Every
// start has a time limit: one that does not get there in time is counted as
// not finished, never waited for.
//
//   startup_bench [RUNS [PROGRAM]]    (PROGRAM: another build of Kemro to time)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture_backend/record.h"
#include "harness.h"
#include "support/test_folder.h"

namespace {

using namespace kemro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr e2e::Rgb kStartBackground{0x0b, 0x0d, 0x10};
constexpr e2e::Rgb kBackendBackground{0x20, 0x50, 0xa0};
// Inside the 1280 × 800 window (placed at the top left: Xvfb has no window
// manager), away from the Start page's centred line.
constexpr int kPixelX = 400, kPixelY = 200;
// The longest a start may take to reach what is waited for.
constexpr auto kStartLimit = 60s;

bool near(e2e::Rgb a, e2e::Rgb b) {
  return std::abs(a.red - b.red) <= 2 && std::abs(a.green - b.green) <= 2 && std::abs(a.blue - b.blue) <= 2;
}

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

enum class Program { kKemro, kBare };
enum class Renderer { kDefault, kDmabufDisabled };
enum class Backend { kLate, kAtOnce };

struct Run {
  std::optional<double> start_page_ms, launched_ms, backend_page_ms;
};

// What the display server shows, asked from outside the programs timed.
class Screen {
 public:
  virtual ~Screen() = default;
  // Whether the window's place shows `colour`; nothing when the server did
  // not answer.
  virtual std::optional<bool> shows(e2e::Rgb colour) = 0;
  // Whether the window's place shows a colour of neither page.
  std::optional<bool> shows_neither() {
    auto start = shows(kStartBackground);
    auto backend = shows(kBackendBackground);
    if (!start || !backend) return std::nullopt;
    return !*start && !*backend;
  }
};

// X: one pixel of the screen, one small request.
class XScreen : public Screen {
 public:
  explicit XScreen(std::unique_ptr<e2e::XClient> x) : x_(std::move(x)) {}
  std::optional<bool> shows(e2e::Rgb colour) override {
    auto pixel = x_->screen_pixel(kPixelX, kPixelY);
    if (!pixel) return std::nullopt;
    return near(*pixel, colour);
  }

 private:
  std::unique_ptr<e2e::XClient> x_;
};

// Wayland: the compositor's screenshot, which shows the window wherever the
// shell placed it: the colour counts when it covers most of a window's area.
class CompositorScreen : public Screen {
 public:
  explicit CompositorScreen(const e2e::Display& display) : display_(display) {}
  std::optional<bool> shows(e2e::Rgb colour) override {
    auto shot = display_.screenshot();
    if (!shot) return std::nullopt;
    return shot->count(colour, 2) > std::size_t{1280} * 700;
  }

 private:
  const e2e::Display& display_;
};

class Bench {
 public:
  Bench(const e2e::Display& display, Screen& screen, const std::filesystem::path& program)
      : display_(display), screen_(screen) {
    e2e::place_program(folder_.path(), program, KEMRO_FIXTURE_BACKEND);
    std::filesystem::create_directories(folder_ / "pages");
    e2e::write_flat_page(folder_ / "pages" / "index.html", kBackendBackground);
  }

  // One start of `program`; the backend listens after 5 s (kLate) or at once.
  Run once(Program program, Backend backend, Renderer renderer) {
    const auto record = folder_ / "record.jsonl";
    std::filesystem::remove(record);
    e2e::Environment environment = display_.environment();
    if (renderer == Renderer::kDmabufDisabled) environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
    environment["KEMRO_FIXTURE_RECORD"] = record.string();
    environment["KEMRO_FIXTURE_PAGES"] = (folder_ / "pages").string();
    environment["KEMRO_FIXTURE_MODE"] = backend == Backend::kLate ? "late" : "serve";
    environment["KEMRO_FIXTURE_DELAY_MS"] = "5000";
    environment["KEMRO_FIXTURE_LIFETIME_MS"] = "60000";
    const bool with_backend = program == Program::kKemro || backend == Backend::kAtOnce;
    std::vector<std::string> args;
    if (program == Program::kBare) {
      args.push_back(KEMRO_START_PAGE);
      if (with_backend) args.push_back((folder_ / "ormel-backend").string());
    }
    const std::filesystem::path executable =
        program == Program::kKemro ? folder_ / "kemro" : std::filesystem::path(KEMRO_BARE_WINDOW);

    const e2e::Rgb target = backend == Backend::kLate ? kStartBackground : kBackendBackground;
    Run run;
    const Clock::time_point exec = Clock::now();
    auto process = e2e::Process::start(executable, args, environment);
    if (!process) return run;
    auto seen = wait_for(target, exec + kStartLimit);
    if (seen) {
      (backend == Backend::kLate ? run.start_page_ms : run.backend_page_ms) = milliseconds_between(exec, *seen);
    }
    if (with_backend) {
      for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(2ms)) {
        auto starts = fixture::read_records(record, "start");
        if (starts.empty()) continue;
        const Clock::time_point launched{std::chrono::nanoseconds(starts.front()["time_ns"].get<std::int64_t>())};
        run.launched_ms = milliseconds_between(exec, launched);
        break;
      }
    }
    (*process)->kill();
    // The next start begins on a screen without this one's window.
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
      if (screen_.shows_neither().value_or(false)) break;
    }
    return run;
  }

 private:
  // The time of the first look that saw `colour` in the window's place.
  std::optional<Clock::time_point> wait_for(e2e::Rgb colour, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      auto shown = screen_.shows(colour);
      const Clock::time_point answered = Clock::now();
      if (shown.value_or(false)) return answered;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  const e2e::Display& display_;
  Screen& screen_;
  platform::TestFolder folder_;
};

struct Series {
  std::vector<double> values;
  int missing = 0;
  void add(const std::optional<double>& value) {
    if (value) {
      values.push_back(*value);
    } else {
      ++missing;
    }
  }
  double median() const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

void print_pair(const char* what, const Series& kemro, const Series& bare) {
  std::printf("  %s\n", what);
  for (const auto& [name, series] : {std::pair{"kemro", &kemro}, std::pair{"bare window", &bare}}) {
    if (series->values.empty()) {
      std::printf("    %-12s no samples (%d did not finish)\n", name, series->missing);
      continue;
    }
    auto [low, high] = std::minmax_element(series->values.begin(), series->values.end());
    std::printf("    %-12s n=%-3zu min %8.1f  median %8.1f  max %8.1f ms", name, series->values.size(), *low,
                series->median(), *high);
    if (series->missing > 0) std::printf("  (%d did not finish)", series->missing);
    std::printf("\n");
  }
  if (!kemro.values.empty() && !bare.values.empty()) {
    std::printf("    ratio of medians %.2f\n", kemro.median() / bare.median());
  }
}

struct Row {
  Series start_page[2], launched[2], backend_page[2], start_page_to_launch;
};

// RUNS rounds (after one to warm the caches) of every program, backend and
// renderer on one display server.
std::map<Renderer, Row> bench_on(e2e::DisplayKind kind, int runs, const std::filesystem::path& program) {
  std::map<Renderer, Row> rows;
  auto display = e2e::Display::start(kind, 1920, 1080);
  if (!display) {
    std::fprintf(stderr, "startup_bench: %s\n", display.error().message().c_str());
    return rows;
  }
  std::unique_ptr<Screen> screen;
  if (kind == e2e::DisplayKind::x11) {
    auto x = e2e::XClient::open((*display)->name());
    if (!x) {
      std::fprintf(stderr, "startup_bench: %s\n", x.error().message().c_str());
      return rows;
    }
    screen = std::make_unique<XScreen>(std::move(*x));
  } else {
    screen = std::make_unique<CompositorScreen>(**display);
  }
  Bench bench(**display, *screen, program);
  for (int round = 0; round <= runs; ++round) {
    for (Renderer renderer : {Renderer::kDefault, Renderer::kDmabufDisabled}) {
      Row& row = rows[renderer];
      for (Program each : {Program::kKemro, Program::kBare}) {
        const int index = each == Program::kKemro ? 0 : 1;
        Run late = bench.once(each, Backend::kLate, renderer);
        Run at_once = bench.once(each, Backend::kAtOnce, renderer);
        if (round == 0) continue;
        row.start_page[index].add(late.start_page_ms);
        row.launched[index].add(at_once.launched_ms);
        row.backend_page[index].add(at_once.backend_page_ms);
        if (each == Program::kKemro && late.start_page_ms && late.launched_ms) {
          row.start_page_to_launch.values.push_back(*late.launched_ms - *late.start_page_ms);
        }
      }
    }
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::filesystem::path program = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path(KEMRO_PROGRAM);
  for (e2e::DisplayKind kind : {e2e::DisplayKind::x11, e2e::DisplayKind::wayland}) {
    const std::map<Renderer, Row> rows = bench_on(kind, runs, program);
    for (Renderer renderer : {Renderer::kDefault, Renderer::kDmabufDisabled}) {
      auto row = rows.find(renderer);
      if (row == rows.end()) {
        std::printf("%s: no display\n", std::string(e2e::display_kind_name(kind)).c_str());
        break;
      }
      std::printf("%s, %s\n", std::string(e2e::display_kind_name(kind)).c_str(),
                  renderer == Renderer::kDmabufDisabled ? "WEBKIT_DISABLE_DMABUF_RENDERER=1"
                                                        : "the web engine's default renderer");
      print_pair("exec -> Start page on screen", row->second.start_page[0], row->second.start_page[1]);
      print_pair("exec -> backend launched", row->second.launched[0], row->second.launched[1]);
      print_pair("exec -> backend's page on screen", row->second.backend_page[0], row->second.backend_page[1]);
      if (!row->second.start_page_to_launch.values.empty()) {
        std::printf("  kemro: Start page on screen -> backend launched, median %.1f ms\n",
                    row->second.start_page_to_launch.median());
      }
    }
  }
  return 0;
}
