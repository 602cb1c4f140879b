// A monotonic clock and a sleep for the calling thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace kemro::platform {

// A reading of the system's monotonic clock (never goes backwards, not
// changed by setting the time of day). Thread-safe.
class Instant {
 public:
  static Instant now();
  // Time since this reading; never negative.
  std::chrono::nanoseconds elapsed() const;
  // Nanoseconds on the system's monotonic clock (CLOCK_MONOTONIC here), to
  // compare readings taken by different processes of the same machine.
  std::int64_t nanoseconds() const { return since_epoch_.count(); }

 private:
  std::chrono::nanoseconds since_epoch_{};
};

// Blocks the calling thread for at least `duration`; an interruption by a
// signal does not cut it short.
void sleep_for(std::chrono::nanoseconds duration);

}  // namespace kemro::platform
