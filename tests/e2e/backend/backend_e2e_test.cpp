// The program with the test backend: start, navigation, shutdown at exit and
// the start-up failures, seen from outside (X server, the backend's record,
// the program's status and standard error).
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture_backend/record.h"
#include "harness.h"
#include "platform/test_folder.h"

namespace kemro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kProbeRequest = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
// The heading colour of the test backend's page.
constexpr e2e::Rgb kFixtureHeading{0x00, 0x50, 0xc8};

bool process_exists(long pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

class BackendEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    // Orphans of the program come to this process instead of init, so a
    // backend the program did not reap would show up here as a zombie.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto display = e2e::Display::start();
    ASSERT_TRUE(display.has_value()) << display.error().message();
    display_ = std::move(*display);
    std::filesystem::copy_file(KEMRO_PROGRAM, folder_ / "kemro");
  }

  void install_backend() { std::filesystem::copy_file(KEMRO_FIXTURE_BACKEND, folder_ / "ormel-backend"); }

  std::unique_ptr<e2e::Process> start_program(const std::string& mode) {
    e2e::Environment environment = display_->environment();
    environment["KEMRO_FIXTURE_RECORD"] = record_file().string();
    environment["KEMRO_FIXTURE_MODE"] = mode;
    auto program = e2e::Process::start(folder_ / "kemro", {}, environment);
    if (!program) {
      ADD_FAILURE() << program.error().message();
      return nullptr;
    }
    return std::move(*program);
  }

  std::filesystem::path record_file() const { return folder_ / "record.jsonl"; }

  std::vector<json> records(std::string_view event) const {
    return fixture::read_records(record_file(), event);
  }

  // The first request that is not the probe's: the web view's own, which
  // names a user agent.
  std::optional<json> wait_for_browser_request(std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const json& request : records("request")) {
        for (const json& header : request["headers"]) {
          if (header[0] == "User-Agent") return request;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  static std::string header(const json& request, const std::string& name) {
    for (const json& entry : request["headers"]) {
      if (entry[0] == name) return entry[1];
    }
    return "";
  }

  platform::TestFolder folder_;
  std::unique_ptr<e2e::Display> display_;
};

TEST_F(BackendEndToEndTest, StartsTheBackendAndShowsItInTheMainWindowThenKillsItAtExit) {
  install_backend();
  auto program = start_program("serve");
  ASSERT_TRUE(program);

  std::optional<json> request = wait_for_browser_request(30s);
  ASSERT_TRUE(request.has_value()) << program->stderr_text();
  std::vector<json> starts = records("start");
  ASSERT_EQ(starts.size(), 1u);
  const json& start = starts[0];
  const std::string port = start["args"][4];
  EXPECT_EQ(start["args"], json({"serve", "--host", "127.0.0.1", "--port", port}));
  EXPECT_EQ(start["env"].value("KEMRO_PACKAGED", ""), "1");
  EXPECT_EQ(start["env"].value("KEMRO_DESKTOP", ""), "1");
  EXPECT_FALSE(start["env"].contains("PLAYWRIGHT_BROWSERS_PATH"));
  EXPECT_EQ(start["streams"], json({{"stdin", "/dev/null"}, {"stdout", "/dev/null"}, {"stderr", "/dev/null"}}));
  EXPECT_EQ(start["ppid"], program->pid()) << "the program's own child";

  // The probe came first, with its 35 bytes; then the web view asked for "/"
  // on the port of the backend's command line.
  std::vector<json> received = records("received");
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0]["connection"], 0);
  EXPECT_EQ(received[0]["raw"], std::string(kProbeRequest));
  EXPECT_EQ((*request)["method"], "GET");
  EXPECT_EQ((*request)["target"], "/");
  EXPECT_EQ(header(*request, "Host"), "127.0.0.1:" + port);

  auto x = e2e::XClient::open(display_->name());
  ASSERT_TRUE(x.has_value()) << x.error().message();
  std::optional<e2e::XClient::WindowId> window = (*x)->wait_for_window("Kemro", 10s);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ((*x)->find_windows("Kemro").size(), 1u) << "the main window was navigated, no second one";
  auto shown = (*x)->wait_for_image(
      *window, [](const e2e::Image& image) { return image.count(kFixtureHeading, 24) > 50; }, 15s);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_GT(shown->count(kFixtureHeading, 24), 50u) << "the backend's page is on screen";

  long backend = start["pid"];
  ASSERT_TRUE(process_exists(backend));
  ASSERT_TRUE((*x)->close_window(*window).has_value());
  e2e::Exit exit = program->wait(30s);
  ASSERT_FALSE(exit.timed_out) << exit.stderr_text;
  EXPECT_TRUE(exit.exited) << exit.signal;
  EXPECT_EQ(exit.status, 0) << exit.stderr_text;
  // Killed and reaped by the program before it ended: it never reached this
  // process as an orphan.
  EXPECT_FALSE(process_exists(backend)) << "backend " << backend << " still there";
  errno = 0;
  EXPECT_EQ(::waitpid(static_cast<pid_t>(backend), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(BackendEndToEndTest, MissingBackendEndsTheProgramWithTheLaunchError) {
  auto program = start_program("serve");
  ASSERT_TRUE(program);
  e2e::Exit exit = program->wait(30s);
  ASSERT_FALSE(exit.timed_out);
  EXPECT_TRUE(exit.exited);
  EXPECT_NE(exit.status, 0) << "a fatal stop, not the normal exit";
  EXPECT_NE(exit.stderr_text.find("Failed to setup app: error encountered during setup hook: "
                                  "failed to start ormel backend sidecar: "
                                  "No such file or directory (os error 2)"),
            std::string::npos)
      << exit.stderr_text;
  EXPECT_TRUE(records("start").empty());
}

TEST_F(BackendEndToEndTest, SilentBackendEndsTheProgramAfterTheTimeLimitAndKeepsRunning) {
  install_backend();
  auto started = std::chrono::steady_clock::now();
  auto program = start_program("silent");
  ASSERT_TRUE(program);
  e2e::Exit exit = program->wait(120s);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(exit.timed_out);
  EXPECT_TRUE(exit.exited);
  EXPECT_NE(exit.status, 0);
  EXPECT_NE(exit.stderr_text.find("Failed to setup app: error encountered during setup hook: "
                                  "ormel backend did not become ready in time"),
            std::string::npos)
      << exit.stderr_text;
  EXPECT_GE(waited, 60s);
  std::vector<json> starts = records("start");
  ASSERT_EQ(starts.size(), 1u);
  // Every attempt waited for its read and then paused: far fewer than a
  // connect loop without them would make, more than one.
  std::size_t attempts = records("connection").size();
  EXPECT_GT(attempts, 50u);
  EXPECT_LT(attempts, 130u);
  // No exit event: the backend was neither killed nor waited for.
  long backend = starts[0]["pid"];
  EXPECT_TRUE(process_exists(backend));
  ::kill(static_cast<pid_t>(backend), SIGKILL);
  ::waitpid(static_cast<pid_t>(backend), nullptr, 0);
}

}  // namespace
}  // namespace kemro
