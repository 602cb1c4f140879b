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
#include "platform/clock.h"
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

std::optional<Sample> one_run(const e2e::Display& display, e2e::XClient& x) {
  platform::TestFolder folder;
  e2e::place_program(folder.path(), KEMRO_PROGRAM, KEMRO_FIXTURE_BACKEND);
  e2e::Environment environment = display.environment();
  environment["KEMRO_FIXTURE_RECORD"] = (folder / "record.jsonl").string();
  auto program = e2e::Process::start(folder / "kemro", {}, environment);
  if (!program) return std::nullopt;

  std::optional<std::int64_t> listen, probe, page;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!page && std::chrono::steady_clock::now() < deadline) {
    for (const json& entry : fixture::read_records(folder / "record.jsonl")) {
      std::string event = entry.value("event", "");
      if (event == "listen" && !listen) listen = entry["time_ns"];
      if (event == "connection" && !probe) probe = entry["time_ns"];
      if (is_browser_request(entry) && !page) page = entry["time_ns"];
    }
    std::this_thread::sleep_for(2ms);
  }
  if (!listen || !probe || !page) return std::nullopt;

  auto window = x.wait_for_window("Kemro", 10s);
  if (!window) return std::nullopt;
  platform::Instant closing = platform::Instant::now();
  if (!x.close_window(*window)) return std::nullopt;
  e2e::Exit exit = (*program)->wait(30s);
  if (exit.timed_out || exit.status != 0) return std::nullopt;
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
    if (auto sample = one_run(**display, **x)) {
      probe.push_back(sample->listen_to_probe_ms);
      page.push_back(sample->listen_to_page_request_ms);
      close.push_back(sample->close_to_exit_ms);
    } else {
      ++failed;
    }
  }
  bench::print_series("listen -> probe connection (baseline)", probe);
  bench::print_series("listen -> web view's first request", page);
  bench::print_series("window close -> program ended, backend reaped", close);
  if (failed) std::printf("%d run(s) failed\n", failed);
  return page.empty() ? 1 : 0;
}
