// The readiness probe: waits until the backend answers on its port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace kemro::backend {

// The request each attempt sends, 35 bytes.
inline constexpr std::string_view kProbeRequest = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
inline constexpr std::string_view kNotReadyMessage = "ormel backend did not become ready in time";

// The probe's times. The program uses these values; tests shorten them.
struct ProbeTimings {
  std::chrono::seconds time_limit{60};        // counted in whole elapsed seconds
  std::chrono::milliseconds read_timeout{500};
  std::chrono::milliseconds pause{150};       // after a failed attempt only
};

// True once `elapsed` holds `time_limit` whole seconds or more (for 60 s:
// the whole-second part of `elapsed` is greater than 59).
bool time_limit_reached(std::chrono::nanoseconds elapsed, std::chrono::seconds time_limit);

// Probes 127.0.0.1:`port` until an attempt succeeds: connect, set the read
// time-out, write kProbeRequest, read once up to 16 bytes. Any completed
// read, 0 bytes included, means ready; the answer is not looked at. A failed
// attempt is followed by the pause. The time limit is checked before every
// attempt, the first included; an attempt once begun runs to its end.
// Fails with kNotReadyMessage. Blocks the calling thread throughout.
Result<void> probe(std::uint16_t port, const ProbeTimings& timings = {});

}  // namespace kemro::backend
