// The real program with the test backend under a private Xvfb display:
//  - listen() -> the web view's first request to the backend, against
//    listen() -> the probe's connection (the baseline: what the backend
//    itself costs before the page is asked for);
//  - closing the window -> the program ended (the backend killed and reaped
//    on the way).
//
//   backend_window_bench [RUNS]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_stats.h"
#include "fixture_backend/record.h"
#include "harness.h"
#include "base/error.h"
#include "platform/clock.h"
#include "run_limit.h"
#include "support/test_folder.h"

namespace {

using namespace kemro;
using namespace std::chrono_literals;
using nlohmann::json;

bool is_browser_request(const json& entry) {
  if (entry.value("event", "") != "request") return false;
  for (const json& header : entry["headers"]) {
    if (header[0] == "User-Agent") return true;
  }
  return false;
}

struct Sample {
  double listen_to_probe_ms;
  double listen_to_page_request_ms;
  double close_to_exit_ms;
};

// Each wait of a run is bounded; a run that does not get to its end says
// where it stopped. The limits are far above what a run takes (about a
// second); kRunLimit, above their sum, ends the benchmark should a run hang
// anywhere else.
constexpr auto kPageLimit = 30s;
constexpr auto kWindowLimit = 10s;
constexpr auto kExitLimit = 30s;
constexpr std::chrono::seconds kRunLimit(180);

Result<Sample> one_run(const e2e::Display& display, e2e::XClient& x) {
  platform::TestFolder folder;
  e2e::place_program(folder.path(), KEMRO_PROGRAM, KEMRO_FIXTURE_BACKEND);
  e2e::Environment environment = display.environment();
  environment["KEMRO_FIXTURE_RECORD"] = (folder / "record.jsonl").string();
  auto program = e2e::Process::start(folder / "kemro", {}, environment);
  if (!program) return fail(program.error().with_context("start the program"));

  std::optional<std::int64_t> listen, probe, page;
  auto deadline = std::chrono::steady_clock::now() + kPageLimit;
  while (!page && std::chrono::steady_clock::now() < deadline) {
    for (const json& entry : fixture::read_records(folder / "record.jsonl")) {
      std::string event = entry.value("event", "");
      if (event == "listen" && !listen) listen = entry["time_ns"];
      if (event == "connection" && !probe) probe = entry["time_ns"];
      if (is_browser_request(entry) && !page) page = entry["time_ns"];
    }
    std::this_thread::sleep_for(2ms);
  }
  if (!listen || !probe || !page) {
    return fail(std::string("did not finish: no ") +
                (!listen ? "listen" : !probe ? "probe connection" : "page request") +
                " within " + std::to_string(kPageLimit.count()) + " s");
  }

  auto window = x.wait_for_window("Kemro", kWindowLimit);
  if (!window) {
    return fail("did not finish: no window within " + std::to_string(kWindowLimit.count()) + " s");
  }
  platform::Instant closing = platform::Instant::now();
  if (!x.close_window(*window)) return fail("the window could not be closed");
  e2e::Exit exit = (*program)->wait(kExitLimit);
  if (exit.timed_out) {
    return fail("did not finish: the program had not ended " + std::to_string(kExitLimit.count()) +
                " s after the close");
  }
  if (exit.status != 0) return fail("the program ended with status " + std::to_string(exit.status));
  return Sample{static_cast<double>(*probe - *listen) / 1e6, static_cast<double>(*page - *listen) / 1e6,
                static_cast<double>(closing.elapsed().count()) / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 8;
  auto display = e2e::Display::start();
  if (!display) {
    std::fprintf(stderr, "no display: %s\n", display.error().message().c_str());
    return 1;
  }
  auto x = e2e::XClient::open((*display)->name());
  if (!x) return 1;
  std::vector<double> probe, page, close;
  int failed = 0;
  for (int run = 0; run < runs; ++run) {
    const std::string name = "run " + std::to_string(run + 1);
    auto sample = bench::watched(name, kRunLimit, [&] { return one_run(**display, **x); });
    if (sample) {
      probe.push_back(sample->listen_to_probe_ms);
      page.push_back(sample->listen_to_page_request_ms);
      close.push_back(sample->close_to_exit_ms);
    } else {
      std::printf("%s: %s\n", name.c_str(), sample.error().message().c_str());
      ++failed;
    }
  }
  bench::print_series("listen -> probe connection (baseline)", probe);
  bench::print_series("listen -> web view's first request", page);
  bench::print_series("window close -> program ended, backend reaped", close);
  if (failed) std::printf("%d of %d run(s) failed or did not finish\n", failed, runs);
  return failed ? 1 : 0;
}
