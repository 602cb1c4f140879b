/*
 * Tests launch.h by starting the test backend the way the supervisor does and reading the JSON
 * start record the backend writes. That record holds its arguments, streams, working directory,
 * ignored and blocked signals, open descriptors and environment. launched_start_record passes the
 * record path and mode through this process's own environment, which the child inherits, then
 * unsets them, waits for the child and expects exactly one start record. Other cases check that
 * free_port's port is left unbound and that launch failures carry the system's error text.
 */
#include "backend/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <iterator>

#include <gtest/gtest.h>

#include "support/fixture_run.h"
#include "platform/net.h"

namespace kemro::backend {
namespace {

TEST(FreePortTest, PortIsFreeAndNothingListensOnIt) {
  std::uint16_t port = free_port();
  EXPECT_NE(port, 0);
  auto address = platform::SocketAddress::resolve("127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(address.has_value());
  // The refused connection shows that nothing listens on the port, and the later bind shows that
  // the port is still free for the backend.
  auto connected = platform::TcpStream::connect(*address);
  ASSERT_FALSE(connected.has_value()) << "the listener was closed before returning";
  EXPECT_EQ(connected.error().message(), "Connection refused (os error 111)");
  EXPECT_TRUE(platform::TcpListener::bind(address->to_string(), 128).has_value()) << port;
}

// Starts the test backend the way the supervisor does and reads back what it
// saw: its command line, environment and standard streams.
nlohmann::json launched_start_record(const std::optional<std::filesystem::path>& browser_folder,
                                     std::uint16_t port) {
  platform::TestFolder folder;
  std::filesystem::path record = folder / "record.jsonl";
  ::setenv("KEMRO_FIXTURE_RECORD", record.c_str(), 1);
  ::setenv("KEMRO_FIXTURE_MODE", "exit", 1);
  // The fixture variables are set only around this launch, so the child sees them and later
  // launches do not.
  auto child = launch_backend(launch_description(fixture_backend_program(), port, browser_folder));
  ::unsetenv("KEMRO_FIXTURE_RECORD");
  ::unsetenv("KEMRO_FIXTURE_MODE");
  if (!child) {
    ADD_FAILURE() << child.error().message();
    return {};
  }
  (void)child->wait();
  auto starts = read_records(record, "start");
  // The child has been waited for, so its record is complete; any count other than one fails the
  // test and hands the caller null JSON.
  if (starts.size() != 1) {
    ADD_FAILURE() << "start records: " << starts.size();
    return {};
  }
  return starts[0];
}

TEST(LaunchTest, BackendGetsItsCommandLineAndNullStreams) {
  std::uint16_t port = free_port();
  nlohmann::json start = launched_start_record(std::nullopt, port);
  EXPECT_EQ(start["args"], nlohmann::json({"serve", "--host", "127.0.0.1", "--port", std::to_string(port)}));
  EXPECT_EQ(start["streams"], nlohmann::json({{"stdin", "/dev/null"}, {"stdout", "/dev/null"}, {"stderr", "/dev/null"}}));
  EXPECT_EQ(start["cwd"], std::filesystem::current_path().string());
}

// The window shell runs with signals ignored (SIGPIPE) and descriptors that
// its libraries opened without close-on-exec; none of that reaches the
// backend.
TEST(LaunchTest, BackendStartsWithDefaultSignalsAndOnlyItsStandardStreams) {
  // Changes this process's signal dispositions and mask and leaves an inheritable descriptor open
  // just for the launch, so the record shows whether the launch resets them. Everything is
  // restored before the expectations run, so a failed check cannot leave this process changed.
  const int ignored[] = {SIGPIPE, SIGINT, SIGHUP, SIGUSR2};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved[std::size(ignored)];
  for (std::size_t i = 0; i < std::size(ignored); ++i) ::sigaction(ignored[i], &ignore, &saved[i]);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  // Opened without O_CLOEXEC, so it reaches the child unless the launch closes it.
  int leaked = ::open("/dev/zero", O_RDONLY);  // inheritable

  nlohmann::json start = launched_start_record(std::nullopt, free_port());

  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (std::size_t i = 0; i < std::size(ignored); ++i) ::sigaction(ignored[i], &saved[i], nullptr);
  // The backend must see no ignored and no blocked signal, and only descriptors 0 to 2, each on
  // /dev/null.
  EXPECT_EQ(start["ignored"], nlohmann::json::array());
  EXPECT_EQ(start["blocked"], nlohmann::json::array());
  EXPECT_EQ(start["descriptors"], nlohmann::json({{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
}

TEST(LaunchTest, EnvironmentRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> inherited;
    std::optional<std::filesystem::path> browser_folder;
    nlohmann::json present;            // name -> value the backend must see
    std::vector<std::string> absent;   // names it must not see
  };
  // The names differ only in case: an inherited variant of a product variable is dropped, an
  // inherited browser path stays unless a folder is given, and unrelated variables pass through.
  const Case cases[] = {
      {"product variables set, no browser folder",
       {},
       std::nullopt,
       {{"KEMRO_PACKAGED", "1"}, {"KEMRO_DESKTOP", "1"}},
       {"PLAYWRIGHT_BROWSERS_PATH"}},
      {"inherited variants in any case replaced",
       {{"kemro_packaged", "0"}, {"Kemro_Desktop", "no"}, {"KEMRO_PACKAGED", "x"}},
       std::nullopt,
       {{"KEMRO_PACKAGED", "1"}, {"KEMRO_DESKTOP", "1"}},
       {"kemro_packaged", "Kemro_Desktop"}},
      {"inherited browser path kept when no folder is found",
       {{"PLAYWRIGHT_BROWSERS_PATH", "/inherited/browsers"}},
       std::nullopt,
       {{"PLAYWRIGHT_BROWSERS_PATH", "/inherited/browsers"}},
       {}},
      {"a found folder replaces the inherited browser path",
       {{"playwright_browsers_path", "/inherited/browsers"}},
       "/opt/kemro/ms-playwright",
       {{"PLAYWRIGHT_BROWSERS_PATH", "/opt/kemro/ms-playwright"}},
       {"playwright_browsers_path"}},
      {"everything else inherited", {{"KEMRO_TEST_OTHER", "kept"}}, std::nullopt, {{"KEMRO_TEST_OTHER", "kept"}}, {}},
  };
  for (const Case& c : cases) {
    // Each case's variables exist only for its own launch, so cases do not leak into one another.
    for (const auto& [name, value] : c.inherited) ::setenv(name.c_str(), value.c_str(), 1);
    nlohmann::json start = launched_start_record(c.browser_folder, free_port());
    for (const auto& [name, value] : c.inherited) ::unsetenv(name.c_str());
    for (const auto& [name, value] : c.present.items()) {
      // A missing name reads as "<absent>", which fails the comparison with the expected value.
      EXPECT_EQ(start["env"].value(name, "<absent>"), value) << c.name << ": " << name;
    }
    for (const std::string& name : c.absent) {
      EXPECT_FALSE(start["env"].contains(name)) << c.name << ": " << name;
    }
  }
}

TEST(LaunchTest, FailuresNameTheSystemError) {
  platform::TestFolder folder;
  // Three files fail in different ways: one is absent, one lacks execute permission, and one is
  // executable but its bytes are not a program.
  folder.write_file("not-executable", "#!/bin/sh\n", 0644);
  constexpr char kNotAProgram[] = "\0\1\2\3 not a program";
  folder.write_file("bad-format", std::string(kNotAProgram, sizeof kNotAProgram - 1), 0755);
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"missing", "failed to start ormel backend sidecar: No such file or directory (os error 2)"},
      {"not-executable", "failed to start ormel backend sidecar: Permission denied (os error 13)"},
      {"bad-format", "failed to start ormel backend sidecar: Exec format error (os error 8)"},
  };
  for (const Case& c : cases) {
    // The port does not matter here, because each launch is expected to fail.
    auto child = launch_backend(launch_description(folder / c.file, 1, std::nullopt));
    ASSERT_FALSE(child.has_value()) << c.file;
    EXPECT_EQ(child.error().message(), c.message) << c.file;
  }
}

}  // namespace
}  // namespace kemro::backend
