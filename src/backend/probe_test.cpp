/*
 * Tests the readiness probe against a fixture backend started through FixtureRun, whose behaviour
 * is set by KEMRO_FIXTURE_* environment values and which reports what it saw as named records
 * ("start", "listen", "connection", "received") with fields such as "raw", "peer_closed" and
 * "time_ns". Each probe test waits for the fixture's "listen" or "start" record before probing, so
 * the first attempt lands where the case expects. It then checks the probe's result against those
 * records: how many connections came, which bytes arrived and when. time_limit_reached is checked
 * on its own with fixed durations.
 */
#include "backend/probe.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture_run.h"
#include "backend/launch.h"

namespace kemro::backend {
namespace {

using namespace std::chrono_literals;

// Default timings with only the limit replaced, so the read time-out stays 500 ms and the pause
// 150 ms.
ProbeTimings with_limit(std::chrono::seconds limit) {
  ProbeTimings timings;
  timings.time_limit = limit;
  return timings;
}

TEST(TimeLimitTest, CountsWholeElapsedSeconds) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::chrono::seconds limit;
    bool reached;
  };
  // Worked: 59'999'999'999 ns truncates to 59 whole seconds, and 59 > 60 - 1 is false; 60 s gives
  // 60 > 59, true. With a 1 s limit, 999 ms truncates to 0, and 0 > 0 is false.
  const Case cases[] = {
      {0ns, 60s, false},
      {59'999'999'999ns, 60s, false},  // 59.9 s: the attempt is still made
      {60s, 60s, true},
      {61s, 60s, true},
      {999ms, 1s, false},
      {1s, 1s, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_limit_reached(c.elapsed, c.limit), c.reached) << c.elapsed.count() << "ns of " << c.limit.count();
  }
}

// Each connection's received bytes, by connection index.
std::vector<std::string> received_bytes(const FixtureRun& fixture) {
  std::vector<std::string> received;
  // Entries follow the order of the fixture's "received" records.
  for (const nlohmann::json& record : fixture.records("received")) received.push_back(record["raw"]);
  return received;
}

TEST(ProbeTest, AnyCompletedReadCountsAsReady) {
  // The probe counts any completed read, a 0-byte one included, as ready, so whatever each mode
  // sends back, the first attempt must succeed.
  const char* modes[] = {"serve", "close", "http-error"};
  for (const char* mode : modes) {
    // A fresh port and fixture for each mode, so one mode's records never mix with another's.
    std::uint16_t port = free_port();
    FixtureRun fixture(port, {{"KEMRO_FIXTURE_MODE", mode}});
    ASSERT_TRUE(fixture.wait_for("listen")) << mode;
    Result<void> ready = probe(port, with_limit(5s));
    EXPECT_TRUE(ready.has_value()) << mode;
    // The probe's return alone does not show that the fixture has written its "received" record,
    // so that record is waited for before the records are read.
    ASSERT_TRUE(fixture.wait_for("received")) << mode;
    EXPECT_EQ(fixture.records("connection").size(), 1u) << mode << ": ready at the first attempt";
    // The 35 bytes of kProbeRequest, once: the request goes out whole and nothing follows it.
    EXPECT_EQ(received_bytes(fixture), std::vector<std::string>{std::string(kProbeRequest)})
        << mode << ": exactly the 35 request bytes";
  }
}

TEST(ProbeTest, SilenceFailsTheAttemptAndAReconnectFollowsThePause) {
  std::uint16_t port = free_port();
  // The first two connections get no answer for 5000 ms each, far past the 500 ms read time-out,
  // so only the probe's time-out can end them; the third is expected to be answered.
  FixtureRun fixture(port, {{"KEMRO_FIXTURE_MODE", "silent"},
                            {"KEMRO_FIXTURE_SILENT_COUNT", "2"},
                            {"KEMRO_FIXTURE_SILENT_MS", "5000"}});
  ASSERT_TRUE(fixture.wait_for("listen"));
  ASSERT_TRUE(probe(port, with_limit(10s)).has_value());
  ASSERT_TRUE(fixture.wait_for("received", 3));
  auto connections = fixture.records("connection");
  auto received = fixture.records("received");
  ASSERT_EQ(connections.size(), 3u);
  // Connections 0 and 1 are the silent ones.
  for (int silent : {0, 1}) {
    const nlohmann::json& end = received[silent];
    ASSERT_EQ(end["connection"], silent);
    EXPECT_TRUE(end["peer_closed"].get<bool>()) << "the probe gave up and closed";
    EXPECT_EQ(end["raw"], std::string(kProbeRequest));
    // waited runs from the fixture's accept to the probe closing the connection; paused runs from
    // that close to the next connection.
    double waited_ms = (end["time_ns"].get<double>() - connections[silent]["time_ns"].get<double>()) / 1e6;
    double paused_ms = (connections[silent + 1]["time_ns"].get<double>() - end["time_ns"].get<double>()) / 1e6;
    // Loose bounds: only the order of things is checked, not their speed.
    EXPECT_GT(waited_ms, 400) << "read time-out of connection " << silent;
    // Between 400 and 3000 ms: the 500 ms read time-out ended the connection, not the fixture's
    // 5000 ms silence.
    EXPECT_LT(waited_ms, 3000) << "read time-out of connection " << silent;
    // The pause is 150 ms, so a reconnect after more than 100 ms shows it was taken.
    EXPECT_GT(paused_ms, 100) << "pause after connection " << silent;
  }
}

// A signal handled while the probe waits for an answer (as the window
// shell's exit signals are, with SA_RESTART) ends that attempt: the next
// attempt follows the pause, and the interrupted read does not start a fresh
// read time-out on the same connection.
TEST(ProbeTest, InterruptedReadFailsTheAttempt) {
  // An empty handler, so SIGUSR1 only interrupts the blocked read instead of ending the process;
  // the previous disposition is kept in saved and restored after the probe.
  struct sigaction noted {}, saved {};
  noted.sa_handler = [](int) {};
  noted.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &noted, &saved);
  std::uint16_t port = free_port();
  FixtureRun fixture(port, {{"KEMRO_FIXTURE_MODE", "silent"},
                            {"KEMRO_FIXTURE_SILENT_COUNT", "1"},
                            {"KEMRO_FIXTURE_SILENT_MS", "60000"}});
  ASSERT_TRUE(fixture.wait_for("listen"));
  // Signals the probing thread until the probe has given up the silent
  // connection.
  const pthread_t prober = ::pthread_self();
  std::atomic<bool> done{false};
  // Waits for the first connection, then sends SIGUSR1 every 50 ms until the fixture logs a
  // "received" record or the probe has returned.
  std::thread interrupter([&] {
    if (!fixture.wait_for("connection")) return;
    while (!done && fixture.records("received").empty()) {
      ::pthread_kill(prober, SIGUSR1);
      std::this_thread::sleep_for(50ms);
    }
  });
  ProbeTimings timings;
  timings.time_limit = 10s;
  timings.read_timeout = 30s;  // longer than the limit: only the signal ends the first read
  Result<void> ready = probe(port, timings);
  // Set before join, so the interrupter's loop ends even when no "received" record ever appears.
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_TRUE(ready.has_value()) << "the attempt after the interrupted one is answered";
  std::vector<nlohmann::json> received = fixture.records("received");
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0]["connection"], 0);
  EXPECT_TRUE(received[0]["peer_closed"].get<bool>()) << "the probe closed the interrupted connection";
  // At least two: the interrupted attempt and the answered one; the test does not fix how many
  // attempts the signals end.
  EXPECT_GE(fixture.records("connection").size(), 2u);
}

TEST(ProbeTest, BackendThatStartsListeningLateIsFound) {
  std::uint16_t port = free_port();
  // Listening begins 700 ms after start; waiting only for "start" makes the probe's early attempts
  // fail to connect and go round the pause.
  FixtureRun fixture(port, {{"KEMRO_FIXTURE_MODE", "late"}, {"KEMRO_FIXTURE_DELAY_MS", "700"}});
  ASSERT_TRUE(fixture.wait_for("start"));
  ASSERT_TRUE(probe(port, with_limit(10s)).has_value());
  EXPECT_EQ(fixture.records("listen").size(), 1u);
  // Refused attempts never reach the fixture, so only the answered one shows up as a connection.
  EXPECT_EQ(fixture.records("connection").size(), 1u) << "attempts before listen were refused";
}

TEST(ProbeTest, NoAnswerRunsToTheTimeLimit) {
  struct Case {
    const char* name;
    const char* mode;  // nullptr: nothing started at all
  };
  // With no fixture nothing listens; with "exit" the fixture leaves at once. Either way every
  // attempt fails until the limit.
  const Case cases[] = {{"nothing listening", nullptr}, {"backend exits at once", "exit"}};
  for (const Case& c : cases) {
    std::uint16_t port = free_port();
    std::optional<FixtureRun> fixture;
    // An empty optional starts nothing at all for the nullptr case.
    if (c.mode) fixture.emplace(port, std::vector<platform::EnvironmentChange>{{"KEMRO_FIXTURE_MODE", c.mode}});
    auto start = std::chrono::steady_clock::now();
    Result<void> ready = probe(port, with_limit(1s));
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(ready.has_value()) << c.name;
    EXPECT_EQ(ready.error().message(), "ormel backend did not become ready in time") << c.name;
    // With a 1 s limit the probe stops only once the whole-second part of elapsed exceeds 0, that
    // is after at least 1 s.
    EXPECT_GE(waited, 1s) << c.name;
  }
}

}  // namespace
}  // namespace kemro::backend
