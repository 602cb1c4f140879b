// listen() -> ready, for the readiness probe with the program's timings and
// for a bare connect loop (the baseline), against the test backend starting
// to listen a little after the probe began; and the stop at exit (kill and
// wait) of the test backend against that of a plain sleeping process.
//
//   backend_probe_bench [RUNS]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/backend_process.h"
#include "backend/launch.h"
#include "backend/probe.h"
#include "bench_stats.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/process.h"
#include "run_limit.h"
#include "support/test_folder.h"

namespace {

using namespace kemro;
using namespace std::chrono_literals;

std::optional<platform::ChildProcess> start_backend(std::uint16_t port, const std::filesystem::path& record,
                                                    int delay_ms) {
  platform::LaunchDescription description;
  description.program = KEMRO_FIXTURE_BACKEND;
  description.arguments = {"serve", "--host", "127.0.0.1", "--port", std::to_string(port)};
  description.environment = {{"KEMRO_FIXTURE_MODE", "late"},
                             {"KEMRO_FIXTURE_DELAY_MS", std::to_string(delay_ms)},
                             {"KEMRO_FIXTURE_RECORD", record.string()}};
  description.standard_output = description.standard_error = platform::StandardStream::kNull;
  auto child = platform::ChildProcess::launch(description);
  if (!child) return std::nullopt;
  return std::move(*child);
}

std::optional<std::int64_t> listen_time(const std::filesystem::path& record) {
  std::ifstream input(record);
  for (std::string line; std::getline(input, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded() && entry.value("event", "") == "listen") return entry["time_ns"].get<std::int64_t>();
  }
  return std::nullopt;
}

// The baseline: connect until it works, 1 ms apart, nothing sent.
void connect_loop(std::uint16_t port) {
  auto address = platform::SocketAddress::resolve("127.0.0.1:" + std::to_string(port));
  while (!platform::TcpStream::connect(*address)) platform::sleep_for(1ms);
}

enum class Waiter { kProbe, kConnectLoop };

// Far above what one start or stop takes (under a second).
constexpr std::chrono::seconds kRunLimit(60);

// One start: the backend listens after a random 100-400 ms; the waiter runs
// from the launch on. Gives listen -> waiter done, in milliseconds.
std::optional<double> one_start(Waiter waiter, std::mt19937& random) {
  platform::TestFolder folder;
  std::uint16_t port = backend::free_port();
  int delay = std::uniform_int_distribution<int>(100, 400)(random);
  auto child = start_backend(port, folder / "record.jsonl", delay);
  if (!child) return std::nullopt;
  if (waiter == Waiter::kProbe) {
    if (!backend::probe(port)) return std::nullopt;
  } else {
    connect_loop(port);
  }
  std::int64_t done = platform::Instant::now().nanoseconds();
  (void)child->kill();
  (void)child->wait();
  auto listened = listen_time(folder / "record.jsonl");
  if (!listened) return std::nullopt;
  return static_cast<double>(done - *listened) / 1e6;
}

// Launch, let it settle, then time the stop as the exit event does it.
std::optional<double> one_stop(bool fixture) {
  platform::TestFolder folder;
  platform::LaunchDescription description;
  if (fixture) {
    description = backend::launch_description(KEMRO_FIXTURE_BACKEND, backend::free_port(), std::nullopt);
    description.environment.push_back({"KEMRO_FIXTURE_RECORD", (folder / "record.jsonl").string()});
  } else {
    description.program = "/bin/sleep";
    description.arguments = {"60"};
  }
  auto child = platform::ChildProcess::launch(description);
  if (!child) return std::nullopt;
  platform::sleep_for(50ms);
  backend::BackendProcess state(std::move(*child));
  platform::Instant start = platform::Instant::now();
  backend::stop_backend(&state);
  return static_cast<double>(start.elapsed().count()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  std::mt19937 random(42);
  std::vector<double> probe, loop, stop_fixture, stop_sleep;
  // Alternating, so both see the same machine state.
  for (int run = 0; run < runs; ++run) {
    auto limited = [run](const char* what, auto measure) {
      return bench::watched(std::string(what) + ", run " + std::to_string(run + 1), kRunLimit,
                            measure);
    };
    if (auto ms = limited("start, probe", [&] { return one_start(Waiter::kProbe, random); })) {
      probe.push_back(*ms);
    }
    if (auto ms = limited("start, connect loop",
                          [&] { return one_start(Waiter::kConnectLoop, random); })) {
      loop.push_back(*ms);
    }
    if (auto ms = limited("stop, test backend", [] { return one_stop(true); })) {
      stop_fixture.push_back(*ms);
    }
    if (auto ms = limited("stop, sleep", [] { return one_stop(false); })) {
      stop_sleep.push_back(*ms);
    }
  }
  bench::print_series("listen -> probe ready (500 ms / 150 ms timings)", probe);
  bench::print_series("listen -> connected, bare 1 ms connect loop (baseline)", loop);
  bench::print_series("stop: kill + wait of the test backend", stop_fixture);
  bench::print_series("stop: kill + wait of /bin/sleep (baseline)", stop_sleep);
  return probe.empty() || loop.empty() ? 1 : 0;
}
