// Nothing of the program outlives it: the window shell's test app ends while
// its page is busy (a script that never yields, a large body streaming in),
// by each way a program ends, and this process, the subreaper of everything
// the app started, sees every process of the app end with it and none crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace kemro::e2e {
namespace {

const std::filesystem::path kTestApp = KEMRO_SHELL_TEST_APP;
constexpr auto kLimit = 60s;
// The engine's processes must have ended this soon after the app's exit.
constexpr auto kAfterExit = 1s;

// Once its first frame is drawn, the page enters a loop that never yields.
// From inside the loop, the proof that it runs, it calls the probe's echo
// with ROW from its query and sends a beacon to "/busy/ROW" (which arrives
// while the app's loop is held), and with "exit" in its query asks the app
// to exit.
constexpr std::string_view kLoopPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>loop</title></head>
<body style="background:#3070d0"><script>
function busy() {
  const row = new URLSearchParams(location.search).get('row');
  window.__KEMRO__.invoke('plugin:probe|echo', { row });
  navigator.sendBeacon('/busy/' + row, 'busy');
}
function loop() {
  const exitRequested = location.search.includes('exit');
  let reported = false;
  for (;;) {
    if (!reported) {
      reported = true;
      busy();
      if (exitRequested) window.__KEMRO__.invoke('plugin:probe|exit', { code: 0 });
    }
  }
}
addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(loop, 0))));
</script></body></html>
)html";

// The head of a 1 GiB page whose body streams in after it: its script calls
// the probe's echo with ROW from its query and, with "exit" in its query,
// asks the app to exit, while the rest is still to come.
constexpr std::string_view kStreamPageHead = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>stream</title><script>
window.__KEMRO__.invoke('plugin:probe|echo', { row: new URLSearchParams(location.search).get('row') });
if (location.search.includes('exit')) window.__KEMRO__.invoke('plugin:probe|exit', { code: 0 });
</script></head><body style="background:#3070d0"><p>)html";

constexpr std::uint64_t kLargeBody = std::uint64_t{1} << 30;

bool crashed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL; }

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return std::string("signal ") + strsignal(WTERMSIG(status)) +
           (WCOREDUMP(status) ? " (core)" : "");
  }
  return "status " + std::to_string(status);
}

// The scheduler state of a process (R, S, D, Z...; '-' once it is gone) and
// the CPU time it has used, from /proc.
struct Scheduling {
  char state = '-';
  long ticks = 0;
};
Scheduling scheduling(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream fields(text.substr(name_end + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
  if (values.size() < 13) return {};
  return {values[0][0], std::stol(values[11]) + std::stol(values[12])};
}

// A process runs no more once it is a zombie (ended, its wait status not yet
// taken; a large one killed on a loaded machine may stay so for a while) or
// gone.
bool runs(pid_t pid) {
  char state = scheduling(pid).state;
  return state != 'Z' && state != 'X' && state != '-';
}

class EndingsEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    auto reaper = Subreaper::start();
    ASSERT_TRUE(reaper) << reaper.error().message();
    reaper_ = std::move(*reaper);
    auto display = Display::start();
    ASSERT_TRUE(display) << display.error().message();
    display_ = std::move(*display);
    auto server = HttpServer::start();
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    server_->route("/loop.html", "text/html", std::string(kLoopPage));
    server_->route_stream("/stream.html", "text/html", std::string(kStreamPageHead), kLargeBody);
  }

  // Declared first, so it is destroyed last: it ends whatever the other
  // members and the test left running.
  std::unique_ptr<Subreaper> reaper_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<HttpServer> server_;
};

enum class Ending { kWindowManagerClose, kTerminateSignal, kExitRequest, kFailedStart };

TEST_F(EndingsEndToEnd, EveryProcessOfTheAppEndsWithItWhileItsPageIsBusyAndNoneCrashes) {
  struct Case {
    const char* name;
    const char* page;
    Ending ending;
  };
  const Case cases[] = {
      {"endless loop, closed by the window manager", "/loop.html?", Ending::kWindowManagerClose},
      {"endless loop, SIGTERM", "/loop.html?", Ending::kTerminateSignal},
      {"endless loop, exit requested by the page", "/loop.html?exit=1", Ending::kExitRequest},
      {"endless loop, failed start-up hook", "/loop.html?", Ending::kFailedStart},
      {"large body, closed by the window manager", "/stream.html?", Ending::kWindowManagerClose},
      {"large body, SIGTERM", "/stream.html?", Ending::kTerminateSignal},
      {"large body, exit requested by the page", "/stream.html?exit=1", Ending::kExitRequest},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string busy = "/busy/" + std::to_string(++row);
    std::vector<std::string> args = {
        "--url",   server_->origin() + c.page + "&row=" + std::to_string(row),
        "--grant", "plugin:probe|exit@http://127.0.0.1:*",
        "--grant", "plugin:probe|echo@http://127.0.0.1:*"};
    // The hook holds the loop while the page gets busy, then fails.
    if (c.ending == Ending::kFailedStart) {
      args.insert(args.end(), {"--setup-sleep-ms", "5000", "--setup-error", "backend gone"});
    }
    auto started = Process::start(kTestApp, args, display_->environment());
    ASSERT_TRUE(started) << started.error().message();
    std::unique_ptr<Process> app = std::move(*started);

    if (c.ending == Ending::kWindowManagerClose || c.ending == Ending::kTerminateSignal) {
      ASSERT_TRUE(app->wait_for_line_starting("invoke echo", kLimit)) << app->stderr_text();
      if (c.ending == Ending::kWindowManagerClose) {
        auto x = XClient::open(display_->name());
        ASSERT_TRUE(x) << x.error().message();
        auto window = (*x)->wait_for_window("Kemro test", kLimit);
        ASSERT_TRUE(window);
        ASSERT_TRUE((*x)->close_window(*window));
      } else {
        ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
      }
    }
    // The app's own processes, as seen while it runs; the session bus's
    // services it made start are not among them.
    std::map<pid_t, std::string> engine;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (app->running() && std::chrono::steady_clock::now() < deadline) {
      // A process between fork and exec still has the app's name.
      for (pid_t pid : descendant_processes(app->pid())) engine[pid] = process_name(pid);
      std::this_thread::sleep_for(5ms);
    }
    Exit exit = app->wait(0ms);
    const auto exited_at = std::chrono::steady_clock::now();
    ASSERT_FALSE(exit.timed_out) << exit.stderr_text;
    ASSERT_TRUE(exit.exited) << "signal " << exit.signal;
    if (c.ending == Ending::kFailedStart) {
      EXPECT_NE(exit.status, 0);
      EXPECT_TRUE(exit.stderr_text.contains("backend gone")) << exit.stderr_text;
    } else {
      EXPECT_EQ(exit.status, 0) << exit.stderr_text;
      EXPECT_TRUE(exit.stdout_text.contains("callback-event exit")) << exit.stdout_text;
    }
    // The page was busy when the app ended: its exit request came from the
    // loop or the stream, or (while the hook held the app) its beacon did.
    if (c.ending == Ending::kExitRequest) {
      EXPECT_TRUE(exit.stdout_text.contains("invoke exit")) << exit.stdout_text;
    } else if (c.ending == Ending::kFailedStart) {
      EXPECT_TRUE(server_->wait_for_record(busy, kLimit)) << "the page never got busy";
    }
    EXPECT_FALSE(engine.empty()) << "the app's web engine processes were seen";

    // What the app left comes to this process: each must have ended within
    // the limit, by its own exit or by SIGKILL; its wait status follows.
    std::map<pid_t, int> ended;
    const auto reap = [&] {
      std::vector<pid_t> left = child_processes(getpid());
      std::erase_if(left, [&](pid_t pid) { return !engine.contains(pid) || ended.contains(pid); });
      for (pid_t pid : left) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) ended[pid] = status;
      }
      std::erase_if(left, [&ended](pid_t pid) { return ended.contains(pid); });
      return left;
    };
    std::vector<pid_t> running;
    do {
      running = reap();
      std::erase_if(running, [](pid_t pid) { return !runs(pid); });
    } while (!running.empty() && std::chrono::steady_clock::now() - exited_at < kAfterExit &&
             (std::this_thread::sleep_for(5ms), true));
    for (pid_t pid : running) {
      Scheduling seen = scheduling(pid);
      ADD_FAILURE() << engine[pid] << " " << pid << " still runs after the app's exit (state "
                    << seen.state << ", " << seen.ticks << " ticks of CPU)";
    }
    std::vector<pid_t> unreaped;
    while (!(unreaped = reap()).empty() && std::chrono::steady_clock::now() - exited_at < kLimit) {
      std::this_thread::sleep_for(5ms);
    }
    for (pid_t pid : unreaped) ADD_FAILURE() << engine[pid] << " " << pid << " never ended";
    for (const auto& [pid, status] : ended) {
      EXPECT_FALSE(crashed(status)) << engine[pid] << " " << pid << ": " << describe(status);
    }
  }
}

}  // namespace
}  // namespace kemro::e2e
