// The program with the test backend: start, navigation, shutdown at exit and
// the start-up failures, seen from outside (X server, the backend's record,
// the program's status and standard error).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// True when the program killed and reaped `backend` itself: it is gone and
// never reached this process (the subreaper) as an orphan.
bool reaped_by_program(long backend) {
  errno = 0;
  return !process_exists(backend) && ::waitpid(static_cast<pid_t>(backend), nullptr, WNOHANG) == -1 &&
         errno == ECHILD;
}

// The wait status of `backend` once it has ended as this process's orphan,
// polled until `limit`; nothing when it still runs then.
std::optional<int> orphan_status(long backend, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    if (::waitpid(static_cast<pid_t>(backend), &status, WNOHANG) == backend) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

class BackendEndToEndTest : public testing::Test {
 protected:
  virtual e2e::DisplayKind display_kind() const { return e2e::DisplayKind::x11; }

  void SetUp() override {
    // Orphans of the program come to this process instead of init, so a
    // backend the program did not reap would show up here as a zombie.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto display = e2e::Display::start(display_kind());
    ASSERT_TRUE(display.has_value()) << display.error().message();
    display_ = std::move(*display);
    e2e::install_program(folder_.path(), KEMRO_PROGRAM);
  }

  void install_backend() { std::filesystem::copy_file(KEMRO_FIXTURE_BACKEND, folder_ / "ormel-backend"); }

  // Starts `program` (the program's copy unless named) from the folder with
  // the test backend in `mode`.
  std::unique_ptr<e2e::Process> start_program(const std::string& mode, e2e::Environment extra = {},
                                              const std::string& program_name = "kemro",
                                              const std::vector<std::string>& arguments = {}) {
    e2e::Environment environment = display_->environment();
    environment["KEMRO_FIXTURE_RECORD"] = record_file().string();
    environment["KEMRO_FIXTURE_MODE"] = mode;
    for (auto& [name, value] : extra) environment[name] = value;
    auto program = e2e::Process::start(folder_ / program_name, arguments, environment);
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

// The same cases under each display server.
class BackendOnEachDisplayTest : public BackendEndToEndTest,
                                 public testing::WithParamInterface<e2e::DisplayKind> {
 protected:
  e2e::DisplayKind display_kind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Displays, BackendOnEachDisplayTest,
                         testing::Values(e2e::DisplayKind::x11, e2e::DisplayKind::wayland),
                         [](const testing::TestParamInfo<e2e::DisplayKind>& kind) {
                           return std::string(e2e::display_kind_name(kind.param));
                         });

// X-only: the window's pixels and its close come through the X server.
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
  // Started clean: nothing of the program's signal set-up or of the
  // descriptors its libraries hold.
  EXPECT_EQ(start["ignored"], json::array());
  EXPECT_EQ(start["blocked"], json::array());
  EXPECT_EQ(start["descriptors"], json({{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));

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
  EXPECT_TRUE(reaped_by_program(backend)) << "backend " << backend;
}

TEST_P(BackendOnEachDisplayTest, EveryWayOfEndingTheProgramEndsTheBackend) {
  install_backend();
  enum class Outcome {
    kNormalExit,  // status 0 after the exit event: the program killed and reaped the backend
    kKilled,      // the program dies of the signal; the system kills the backend
  };
  struct Case {
    const char* name;
    int signal;
    Outcome outcome;
    bool during_start;  // sent while the start-up hook waits for the backend
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, Outcome::kNormalExit, false},
      {"SIGINT", SIGINT, Outcome::kNormalExit, false},
      {"SIGHUP", SIGHUP, Outcome::kNormalExit, false},
      {"SIGTERM during the start-up hook", SIGTERM, Outcome::kNormalExit, true},
      {"SIGKILL", SIGKILL, Outcome::kKilled, false},
      // A crash of the program's own code (abort, std::terminate, a failed
      // check). SIGSEGV sent from outside is no such crash: the web engine
      // keeps a SIGSEGV handler in this process for its own faults, and a
      // signal from kill() that it does not claim is dropped once.
      {"SIGABRT", SIGABRT, Outcome::kKilled, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(record_file());
    auto program = c.during_start ? start_program("late", {{"KEMRO_FIXTURE_DELAY_MS", "3000"}})
                                  : start_program("serve");
    ASSERT_TRUE(program) << c.name;
    if (c.during_start) {
      auto deadline = std::chrono::steady_clock::now() + 30s;
      while (records("start").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
    } else {
      ASSERT_TRUE(wait_for_browser_request(30s).has_value()) << c.name << ": " << program->stderr_text();
    }
    std::vector<json> starts = records("start");
    ASSERT_EQ(starts.size(), 1u) << c.name << ": " << program->stderr_text();
    const long backend = starts[0]["pid"];
    ASSERT_EQ(::kill(program->pid(), c.signal), 0) << c.name;
    e2e::Exit exit = program->wait(30s);
    ASSERT_FALSE(exit.timed_out) << c.name;
    if (c.outcome == Outcome::kNormalExit) {
      EXPECT_TRUE(exit.exited) << c.name << ": signal " << exit.signal;
      EXPECT_EQ(exit.status, 0) << c.name << ": " << exit.stderr_text;
      EXPECT_TRUE(reaped_by_program(backend)) << c.name << ": the exit event stopped the backend";
      if (c.during_start) {
        EXPECT_EQ(records("listen").size(), 1u) << c.name << ": the hook ran to its end first";
        EXPECT_FALSE(records("connection").empty()) << c.name << ": the probe reached the backend";
      }
    } else {
      EXPECT_FALSE(exit.exited) << c.name << ": status " << exit.status;
      EXPECT_EQ(exit.signal, c.signal) << c.name;
      std::optional<int> status = orphan_status(backend, 1s);
      ASSERT_TRUE(status.has_value()) << c.name << ": backend " << backend << " still running";
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << c.name << ": status " << *status;
    }
  }
}

// The display server goes away under the running program: one line names the
// display, the exit event stops the backend (killed and reaped by the
// program itself), and the program ends with a failure status.
TEST_P(BackendOnEachDisplayTest, ALostDisplayIsAnExitThatNamesTheDisplay) {
  install_backend();
  auto program = start_program("serve");
  ASSERT_TRUE(program);
  ASSERT_TRUE(wait_for_browser_request(60s).has_value()) << program->stderr_text();
  std::vector<json> starts = records("start");
  ASSERT_EQ(starts.size(), 1u) << program->stderr_text();
  const long backend = starts[0]["pid"];
  display_->stop_server();
  e2e::Exit exit = program->wait(30s);
  ASSERT_FALSE(exit.timed_out) << exit.stderr_text;
  EXPECT_TRUE(exit.exited) << "signal " << exit.signal;
  EXPECT_EQ(exit.status, 1) << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("lost the connection to display " + display_->name() + "\n"),
            std::string::npos)
      << exit.stderr_text;
  EXPECT_TRUE(reaped_by_program(backend)) << "backend " << backend;
}

// A backend that accepts the probe and then closes every connection: the
// window's load of the backend's address fails, and the start still counts
// as a success.
TEST_F(BackendEndToEndTest, ANavigationThatFailsToLoadStillCountsAsAStart) {
  install_backend();
  auto program = start_program("close");
  ASSERT_TRUE(program);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // The probe's connection and then the web view's.
  while (records("connection").size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(records("connection").size(), 2u) << program->stderr_text();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(program->running()) << program->stderr_text();
  EXPECT_EQ(program->stderr_text().find("Failed to setup app"), std::string::npos) << program->stderr_text();

  auto x = e2e::XClient::open(display_->name());
  ASSERT_TRUE(x.has_value()) << x.error().message();
  std::optional<e2e::XClient::WindowId> window = (*x)->wait_for_window("Kemro", 10s);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE((*x)->close_window(*window).has_value());
  e2e::Exit exit = program->wait(30s);
  EXPECT_TRUE(exit.exited) << exit.signal;
  EXPECT_EQ(exit.status, 0) << exit.stderr_text;
}

// Reports the page's address and its call of the application's name, which
// the grant admits in the window "main" only.
constexpr std::string_view kLabelPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>label</title></head>
<body><script>
  window.__KEMRO__.invoke('plugin:app|name', {}).then(
      function (name) { return { ok: true, value: name }; },
      function (error) { return { ok: false, error: String(error) }; })
    .then(function (answer) {
      answer.href = location.href;
      return fetch('/report', { method: 'POST', body: JSON.stringify(answer) });
    });
</script></body></html>
)html";

TEST_F(BackendEndToEndTest, WithoutTheMainWindowAReplacementOpensOnTheBackend) {
  install_backend();
  std::filesystem::copy_file(KEMRO_SUPERVISOR_APP, folder_ / "supervisor_app");
  std::filesystem::create_directories(folder_ / "pages");
  std::ofstream(folder_ / "pages" / "index.html") << kLabelPage;
  auto program = start_program("serve", {{"KEMRO_FIXTURE_PAGES", (folder_ / "pages").string()}}, "supervisor_app");
  ASSERT_TRUE(program);

  std::optional<json> report = fixture::wait_for_report(record_file(), [](const json&) { return true; }, 40s);
  ASSERT_TRUE(report.has_value()) << program->stderr_text();
  std::vector<json> starts = records("start");
  ASSERT_EQ(starts.size(), 1u);
  const std::string port = starts[0]["args"][4];
  EXPECT_EQ(*report, json({{"ok", true}, {"value", "Kemro"}, {"href", "http://127.0.0.1:" + port + "/"}}))
      << "labelled \"main\", loaded directly at the backend's address";

  auto x = e2e::XClient::open(display_->name());
  ASSERT_TRUE(x.has_value()) << x.error().message();
  std::optional<e2e::XClient::WindowId> window = (*x)->wait_for_window("Kemro", 10s);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ((*x)->titled_windows().size(), 1u);
  auto geometry = (*x)->geometry(*window);
  ASSERT_TRUE(geometry.has_value()) << geometry.error().message();
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 800);

  ASSERT_TRUE((*x)->close_window(*window).has_value());
  e2e::Exit exit = program->wait(30s);
  EXPECT_TRUE(exit.exited) << exit.signal;
  EXPECT_EQ(exit.status, 0) << exit.stderr_text;
  EXPECT_TRUE(reaped_by_program(starts[0]["pid"]));
}

TEST_F(BackendEndToEndTest, AReplacementWindowThatCannotBeBuiltEndsTheStartWithItsErrorAndTheBackend) {
  install_backend();
  std::filesystem::copy_file(KEMRO_SUPERVISOR_APP, folder_ / "supervisor_app");
  auto program = start_program("serve", {}, "supervisor_app", {"--exiting"});
  ASSERT_TRUE(program);
  e2e::Exit exit = program->wait(60s);
  ASSERT_FALSE(exit.timed_out);
  EXPECT_TRUE(exit.exited) << exit.signal;
  EXPECT_NE(exit.status, 0);
  EXPECT_NE(exit.stderr_text.find("Failed to setup app: error encountered during setup hook: "
                                  "the application is exiting"),
            std::string::npos)
      << exit.stderr_text;
  std::vector<json> starts = records("start");
  ASSERT_EQ(starts.size(), 1u) << "the backend was started and answered";
  EXPECT_FALSE(records("connection").empty());
  EXPECT_TRUE(reaped_by_program(starts[0]["pid"])) << "stopped before the error went back";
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

TEST_F(BackendEndToEndTest, SilentBackendEndsTheProgramAfterTheTimeLimitAndIsStopped) {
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
  // No exit event follows a failed start: the hook itself killed and reaped
  // the backend before it returned the error.
  long backend = starts[0]["pid"];
  EXPECT_TRUE(reaped_by_program(backend)) << "backend " << backend;
}

}  // namespace
}  // namespace kemro
