/*
 * Checks stop_backend and handle_run_event against real /bin/sh children, judging the result by
 * whether /proc still has an entry for the child's id. start launches the shell with the given
 * arguments and aborts the test program if the launch fails, so every case begins with a live
 * child held in a BackendProcess. The cases cover a repeated stop, a child that has already exited
 * and is a zombie, a child that started a process of its own, and each run-event kind.
 */
#include "backend/backend_process.h"

#include <fstream>
#include <string>

#include <signal.h>

#include <gtest/gtest.h>

#include "support/test_folder.h"

namespace kemro::backend {
namespace {

// A zombie keeps its /proc entry, so false here means the process was reaped as well as ended.
bool process_exists(long pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

platform::ChildProcess start(std::vector<std::string> arguments) {
  platform::LaunchDescription description;
  description.program = "/bin/sh";
  description.arguments = std::move(arguments);
  auto child = platform::ChildProcess::launch(description);
  // Aborts instead of returning an error, because every caller needs a live child to test against.
  if (!child) std::abort();
  return std::move(*child);
}

TEST(StopBackendTest, KillsAndReapsTheBackendOnce) {
  BackendProcess state(start({"-c", "exec sleep 60"}));
  long pid = state.child->id();
  ASSERT_TRUE(process_exists(pid));
  stop_backend(&state);
  EXPECT_FALSE(state.child.has_value());
  EXPECT_FALSE(process_exists(pid)) << "killed and reaped, no zombie";
  stop_backend(&state);  // a second time: nothing left to do
  EXPECT_FALSE(state.child.has_value());
  stop_backend(nullptr);
}

TEST(StopBackendTest, BackendThatHasAlreadyEndedIsReapedWithoutHanging) {
  BackendProcess state(start({"-c", "exit 7"}));
  long pid = state.child->id();
  // Busy-waits until /proc/PID/stat shows state Z, so the child has exited but is not yet reaped
  // when stop_backend runs; the wait in stop_backend must then reap a process that is already
  // dead.
  while (true) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.find(") Z ") != std::string::npos) break;
  }
  stop_backend(&state);
  EXPECT_FALSE(state.child.has_value());
  EXPECT_FALSE(process_exists(pid));
}

TEST(StopBackendTest, OnlyTheBackendIsKilledNotWhatItStarted) {
  platform::TestFolder folder;
  std::string pid_file = (folder / "grandchild").string();
  // The backend starts a process of its own and reports its id.
  BackendProcess state(start({"-c", "sleep 60 & echo $! > " + pid_file + "; wait"}));
  long grandchild = 0;
  // A failed read leaves 0 in grandchild, so this loops until the shell has written the id of its
  // background sleep.
  while (grandchild == 0) {
    std::ifstream(pid_file) >> grandchild;
  }
  stop_backend(&state);
  // The shell's child is still alive, so stopping the backend ends only the shell's own process;
  // the test then kills the grandchild itself.
  EXPECT_TRUE(process_exists(grandchild));
  ::kill(static_cast<pid_t>(grandchild), SIGKILL);
}

shell::RunEvent event_of(shell::RunEventKind kind) {
  shell::RunEvent event;
  event.kind = kind;
  return event;
}

TEST(RunEventTest, OnlyTheExitEventStopsTheBackend) {
  using Kind = shell::RunEventKind;
  struct Case {
    Kind kind;
    bool stops;
  };
  // Lists every event kind with whether it stops the backend; only kExit does.
  const Case cases[] = {
      {Kind::kReady, false},         {Kind::kResumed, false},     {Kind::kMainEventsCleared, false},
      {Kind::kExitRequested, false}, {Kind::kWindowEvent, false}, {Kind::kWebviewEvent, false},
      {Kind::kMenuEvent, false},     {Kind::kExit, true},
  };
  for (const Case& c : cases) {
    BackendProcess state(start({"-c", "exec sleep 60"}));
    long pid = state.child->id();
    int lookups = 0;
    // Counts its calls, so the test also shows that events other than kExit never ask for the
    // state.
    handle_run_event(event_of(c.kind), [&] {
      ++lookups;
      return &state;
    });
    EXPECT_EQ(state.child.has_value(), !c.stops) << static_cast<int>(c.kind);
    EXPECT_EQ(process_exists(pid), !c.stops) << static_cast<int>(c.kind);
    EXPECT_EQ(lookups, c.stops ? 1 : 0) << static_cast<int>(c.kind) << ": state looked up on exit only";
    // Ends the children that the non-exit cases leave running; after kExit there is nothing left
    // to stop.
    stop_backend(&state);
  }
  // No state registered: the exit passes without anything to stop.
  handle_run_event(event_of(Kind::kExit), []() -> BackendProcess* { return nullptr; });
}

}  // namespace
}  // namespace kemro::backend
