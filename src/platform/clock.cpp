#include "platform/clock.h"

#include <thread>

namespace kemro::platform {

// steady_clock is CLOCK_MONOTONIC with GCC on Linux and
// QueryPerformanceCounter on Windows: the standard library is the wrapper.
Instant Instant::now() {
  Instant instant;
  instant.since_epoch_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return instant;
}

std::chrono::nanoseconds Instant::elapsed() const {
  auto difference = now().since_epoch_ - since_epoch_;
  return difference < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero() : difference;
}

// std::this_thread::sleep_for resumes nanosleep after a signal.
void sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace kemro::platform
