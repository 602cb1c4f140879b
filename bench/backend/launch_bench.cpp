// Launch -> backend process running, for the program's launch (with its
// clean start and parent-death signal) and for a plain posix_spawn of the
// same program with the same arguments, environment and null streams (the
// baseline). Two figures each: until the launch call has returned (the
// program image is running), and until the test backend's first record.
//
//   backend_launch_bench [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "backend/launch.h"
#include "bench_stats.h"
#include "fixture_backend/record.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "run_limit.h"
#include "support/test_folder.h"

extern char** environ;

namespace {

using namespace kemro;

// Far above what one launch takes (a few milliseconds).
constexpr std::chrono::seconds kRunLimit(60);

struct Sample {
  double returned_ms;
  double started_ms;
};

platform::LaunchDescription description_for(const std::filesystem::path& record) {
  platform::LaunchDescription description =
      backend::launch_description(KEMRO_FIXTURE_BACKEND, backend::free_port(), std::nullopt);
  description.environment.push_back({"KEMRO_FIXTURE_MODE", "exit"});
  description.environment.push_back({"KEMRO_FIXTURE_RECORD", record.string()});
  return description;
}

std::optional<double> start_record_ms(const std::filesystem::path& record, std::int64_t launched_ns) {
  auto starts = fixture::read_records(record, "start");
  if (starts.size() != 1) return std::nullopt;
  return static_cast<double>(starts[0]["time_ns"].get<std::int64_t>() - launched_ns) / 1e6;
}

std::optional<Sample> one_launch() {
  platform::TestFolder folder;
  platform::LaunchDescription description = description_for(folder / "record.jsonl");
  platform::Instant start = platform::Instant::now();
  auto child = backend::launch_backend(description);
  double returned = static_cast<double>(start.elapsed().count()) / 1e6;
  if (!child) return std::nullopt;
  (void)child->wait();
  auto started = start_record_ms(folder / "record.jsonl", start.nanoseconds());
  if (!started) return std::nullopt;
  return Sample{returned, *started};
}

// The same description handed to posix_spawn as it stands: environment
// built the same way, the streams opened by the spawn's file actions.
std::optional<Sample> one_posix_spawn() {
  platform::TestFolder folder;
  platform::LaunchDescription description = description_for(folder / "record.jsonl");
  platform::Instant start = platform::Instant::now();
  std::vector<std::string> words{description.program.string()};
  words.insert(words.end(), description.arguments.begin(), description.arguments.end());
  std::vector<std::string> current;
  for (char** entry = environ; *entry != nullptr; ++entry) current.emplace_back(*entry);
  std::vector<std::string> environment = platform::apply_environment_changes(current, description.environment);
  std::vector<char*> argv, envp;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  double returned = static_cast<double>(start.elapsed().count()) / 1e6;
  if (error != 0) return std::nullopt;
  ::waitpid(pid, nullptr, 0);
  auto started = start_record_ms(folder / "record.jsonl", start.nanoseconds());
  if (!started) return std::nullopt;
  return Sample{returned, *started};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  std::vector<double> launch_returned, launch_started, spawn_returned, spawn_started;
  // Alternating, so both see the same machine state.
  for (int run = 0; run < runs; ++run) {
    const std::string of = ", run " + std::to_string(run + 1);
    if (auto sample = bench::watched("the backend's launch" + of, kRunLimit, one_launch)) {
      launch_returned.push_back(sample->returned_ms);
      launch_started.push_back(sample->started_ms);
    }
    if (auto sample = bench::watched("posix_spawn" + of, kRunLimit, one_posix_spawn)) {
      spawn_returned.push_back(sample->returned_ms);
      spawn_started.push_back(sample->started_ms);
    }
  }
  bench::print_series("launch -> running: the backend's launch", launch_returned);
  bench::print_series("launch -> running: posix_spawn (baseline)", spawn_returned);
  bench::print_series("launch -> first record: the backend's launch", launch_started);
  bench::print_series("launch -> first record: posix_spawn (baseline)", spawn_started);
  return launch_returned.empty() || spawn_returned.empty() ? 1 : 0;
}
