// Time limits for benchmark runs.
//
// `watch(name, limit)` starts watching one run; the run has finished when the
// returned object goes. A run that has not finished within its limit is
// reported on stderr ("NAME: did not finish within N s") and the
// benchmark ends at once with status 2: the run's own code cannot be stopped
// from outside, and a benchmark that hangs must end rather than hold whoever
// started it. Only the process's exit ends what the run had started, so runs
// that start other programs bound their own waits and leave this as the last
// resort.
//
// One run is watched at a time (watching a new one replaces the last); any
// thread may call these. The watching thread starts on first use and lives
// as long as the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace kemro::bench {

class WatchedRun {
 public:
  ~WatchedRun();
  WatchedRun(const WatchedRun&) = delete;
  WatchedRun& operator=(const WatchedRun&) = delete;

 private:
  friend WatchedRun watch(std::string name, std::chrono::seconds limit);
  explicit WatchedRun(std::uint64_t id) : id_(id) {}
  std::uint64_t id_;
};

namespace detail {

struct Watcher {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t last_id = 0;
  std::optional<std::uint64_t> watched;  // the id of the run being watched
  std::string name;
  std::chrono::seconds limit{0};
  std::chrono::steady_clock::time_point deadline;

  static Watcher& instance() {
    static Watcher* watcher = [] {
      auto* made = new Watcher;  // lives as long as the process, as its thread does
      std::thread([made] { made->run(); }).detach();
      return made;
    }();
    return *watcher;
  }

  [[noreturn]] void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!watched) {
        changed.wait(lock);
        continue;
      }
      const std::uint64_t id = *watched;
      if (changed.wait_until(lock, deadline, [&] { return watched != id; })) continue;
      std::fflush(stdout);
      std::fprintf(stderr, "%s: did not finish within %lld s\n", name.c_str(),
                   static_cast<long long>(limit.count()));
      std::_Exit(2);
    }
  }
};

}  // namespace detail

inline WatchedRun watch(std::string name, std::chrono::seconds limit) {
  detail::Watcher& watcher = detail::Watcher::instance();
  std::lock_guard lock(watcher.mutex);
  const std::uint64_t id = ++watcher.last_id;
  watcher.watched = id;
  watcher.name = std::move(name);
  watcher.limit = limit;
  watcher.deadline = std::chrono::steady_clock::now() + limit;
  watcher.changed.notify_all();
  return WatchedRun(id);
}

inline WatchedRun::~WatchedRun() {
  detail::Watcher& watcher = detail::Watcher::instance();
  std::lock_guard lock(watcher.mutex);
  if (watcher.watched == id_) watcher.watched.reset();
  watcher.changed.notify_all();
}

// Runs `measure` watched as the run `name` with `limit`; gives what it gives.
template <typename Measure>
auto watched(std::string name, std::chrono::seconds limit, Measure measure) {
  WatchedRun run = watch(std::move(name), limit);
  return measure();
}

}  // namespace kemro::bench
