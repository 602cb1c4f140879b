#include "backend/probe.h"

#include <array>
#include <string>

#include "platform/clock.h"
#include "platform/net.h"

namespace kemro::backend {

namespace {

// One attempt. The stream, if any, is closed on every way out.
bool attempt(const std::string& address_text, std::chrono::milliseconds read_timeout) {
  Result<platform::SocketAddress> address = platform::SocketAddress::resolve(address_text);
  if (!address) return false;
  Result<platform::TcpStream> stream = platform::TcpStream::connect(*address);
  if (!stream) return false;
  // Neither failure stops the attempt: without a time-out the read just
  // waits, and a request that did not go out still leaves the read to tell.
  (void)stream->set_read_timeout(read_timeout);
  (void)stream->write_all(kProbeRequest);
  std::array<char, 16> buffer;
  return stream->read_once(buffer).has_value();
}

}  // namespace

bool time_limit_reached(std::chrono::nanoseconds elapsed, std::chrono::seconds time_limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > time_limit.count() - 1;
}

Result<void> probe(std::uint16_t port, const ProbeTimings& timings) {
  const platform::Instant start = platform::Instant::now();
  const std::string address_text = "127.0.0.1:" + std::to_string(port);
  for (;;) {
    if (time_limit_reached(start.elapsed(), timings.time_limit)) return fail(std::string(kNotReadyMessage));
    if (attempt(address_text, timings.read_timeout)) return {};
    platform::sleep_for(timings.pause);
  }
}

}  // namespace kemro::backend
