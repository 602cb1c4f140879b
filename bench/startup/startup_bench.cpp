// Start-up benchmark: Kemro against a bare WebKitGTK window doing the same
// start (bare_window.cpp), timed by one outside observer, an X client that
// polls one pixel of the screen of a private Xvfb display:
//  - exec -> the Start page on screen (its background #0b0d10 at the pixel),
//    while the backend is still starting;
//  - exec -> the backend launched (the test backend's own record of its
//    start) and exec -> the backend's page on screen (its background
//    #2050a0), with a backend that answers at once.
// Each under the web engine's default renderer and, as a second row, with
// WEBKIT_DISABLE_DMABUF_RENDERER=1. The programs take turns run by run; the
// first round warms the caches and is dropped.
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

class Bench {
 public:
  Bench(const e2e::Display& display, e2e::XClient& x, const std::filesystem::path& program)
      : display_(display), x_(x) {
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
    auto seen = wait_for(target, exec + 60s);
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
      auto pixel = x_.screen_pixel(kPixelX, kPixelY);
      if (pixel && !near(*pixel, kStartBackground) && !near(*pixel, kBackendBackground)) break;
    }
    return run;
  }

 private:
  // The time of the first look that saw `colour` at the pixel.
  std::optional<Clock::time_point> wait_for(e2e::Rgb colour, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      auto pixel = x_.screen_pixel(kPixelX, kPixelY);
      const Clock::time_point answered = Clock::now();
      if (pixel && near(*pixel, colour)) return answered;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  const e2e::Display& display_;
  e2e::XClient& x_;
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
      std::printf("    %-12s no samples (%d missing)\n", name, series->missing);
      continue;
    }
    auto [low, high] = std::minmax_element(series->values.begin(), series->values.end());
    std::printf("    %-12s n=%-3zu min %8.1f  median %8.1f  max %8.1f ms", name, series->values.size(), *low,
                series->median(), *high);
    if (series->missing > 0) std::printf("  (%d missing)", series->missing);
    std::printf("\n");
  }
  if (!kemro.values.empty() && !bare.values.empty()) {
    std::printf("    ratio of medians %.2f\n", kemro.median() / bare.median());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  auto display = e2e::Display::start(1920, 1080);
  if (!display) {
    std::fprintf(stderr, "startup_bench: %s\n", display.error().message().c_str());
    return 1;
  }
  auto x = e2e::XClient::open((*display)->name());
  if (!x) return 1;
  Bench bench(**display, **x, argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path(KEMRO_PROGRAM));

  struct Row {
    Series start_page[2], launched[2], backend_page[2], start_page_to_launch;
  };
  std::map<Renderer, Row> rows;
  for (int round = 0; round <= runs; ++round) {
    for (Renderer renderer : {Renderer::kDefault, Renderer::kDmabufDisabled}) {
      Row& row = rows[renderer];
      for (Program program : {Program::kKemro, Program::kBare}) {
        const int index = program == Program::kKemro ? 0 : 1;
        Run late = bench.once(program, Backend::kLate, renderer);
        Run at_once = bench.once(program, Backend::kAtOnce, renderer);
        if (round == 0) continue;
        row.start_page[index].add(late.start_page_ms);
        row.launched[index].add(at_once.launched_ms);
        row.backend_page[index].add(at_once.backend_page_ms);
        if (program == Program::kKemro && late.start_page_ms && late.launched_ms) {
          row.start_page_to_launch.values.push_back(*late.launched_ms - *late.start_page_ms);
        }
      }
    }
  }

  for (Renderer renderer : {Renderer::kDefault, Renderer::kDmabufDisabled}) {
    const Row& row = rows[renderer];
    std::printf("%s\n", renderer == Renderer::kDmabufDisabled ? "WEBKIT_DISABLE_DMABUF_RENDERER=1"
                                                              : "the web engine's default renderer");
    print_pair("exec -> Start page on screen", row.start_page[0], row.start_page[1]);
    print_pair("exec -> backend launched", row.launched[0], row.launched[1]);
    print_pair("exec -> backend's page on screen", row.backend_page[0], row.backend_page[1]);
    if (!row.start_page_to_launch.values.empty()) {
      std::printf("  kemro: Start page on screen -> backend launched, median %.1f ms\n",
                  row.start_page_to_launch.median());
    }
  }
  return 0;
}
