/*
 * Tests environment changes and the launching, killing and waiting of real child processes on
 * Linux, mostly /bin/sh and /bin/sleep. Shell scripts report what the child saw by writing to a
 * file in a test folder, whose path is passed as an argument; read_file brings that text back for
 * comparison. process_state reads /proc to tell a running process from a zombie or one that is
 * gone. Every test reaps or kills each child it starts, because the failed-launch test expects
 * waitpid to find no child at all.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_folder.h"

namespace kemro::platform {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Runs `script` in /bin/sh with the arguments and waits for it.
ExitStatus run_shell(const std::string& script, std::vector<std::string> arguments = {},
                     std::vector<EnvironmentChange> environment = {},
                     StandardStream streams = StandardStream::kNull) {
  LaunchDescription description;
  description.program = "/bin/sh";
  // sh -c takes the word after the script as $0, so the caller's arguments become $1 onwards.
  description.arguments = {"-c", script, "sh"};
  description.arguments.insert(description.arguments.end(), arguments.begin(), arguments.end());
  description.environment = std::move(environment);
  // Null streams by default give the shell an empty input and drop its output.
  description.standard_input = description.standard_output = description.standard_error = streams;
  Result<ChildProcess> child = ChildProcess::launch(description);
  if (!child) ADD_FAILURE() << child.error().message();
  Result<ExitStatus> status = child->wait();
  if (!status) ADD_FAILURE() << status.error().message();
  return *status;
}

// The process state letter from /proc/<pid>/stat, or 0 when it is gone.
char process_state(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name in parentheses may itself contain ')', so the last one is used; the state
  // letter follows it after one space.
  std::size_t close = line.rfind(')');
  return close + 2 < line.size() ? line[close + 2] : 0;
}

TEST(EnvironmentChangeTest, ReplacesNamesInAnyCaseAndKeepsTheRest) {
  struct Case {
    std::vector<std::string> base;
    std::vector<EnvironmentChange> changes;
    std::vector<std::string> result;
  };
  // The second case shows that only whole names match. The fourth shows that an entry whose value
  // holds '=' still matches on the text before the first '=', and that an entry with no '=' is
  // kept.
  const Case cases[] = {
      {{"PATH=/bin", "kemro_packaged=0", "Kemro_Packaged=2", "HOME=/h"},
       {{"KEMRO_PACKAGED", "1"}},
       {"PATH=/bin", "HOME=/h", "KEMRO_PACKAGED=1"}},
      {{"KEMRO_PACKAGEDX=0", "XKEMRO_PACKAGED=0"},  // whole names only
       {{"KEMRO_PACKAGED", "1"}},
       {"KEMRO_PACKAGEDX=0", "XKEMRO_PACKAGED=0", "KEMRO_PACKAGED=1"}},
      {{"A=1"}, {{"B", "2"}, {"b", "3"}}, {"A=1", "b=3"}},  // a later change wins
      {{"A=x=y", "NOEQUALS"}, {{"a", ""}}, {"NOEQUALS", "a="}},
      {{"PLAYWRIGHT_BROWSERS_PATH=/kept"}, {}, {"PLAYWRIGHT_BROWSERS_PATH=/kept"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_environment_changes(c.base, c.changes), c.result) << testing::PrintToString(c.base);
  }
}

TEST(LaunchTest, ChildGetsTheChangedCopyOfTheWholeEnvironment) {
  TestFolder folder;
  ::setenv("kemro_desktop", "inherited", 1);
  ::setenv("KEMRO_TEST_INHERITED", "kept", 1);
  run_shell("env > \"$1\"", {(folder / "env").string()}, {{"KEMRO_DESKTOP", "1"}});
  ::unsetenv("kemro_desktop");
  ::unsetenv("KEMRO_TEST_INHERITED");
  std::string env = read_file(folder / "env");
  // The leading newline keeps this from matching inside a longer name that ends in the same text.
  EXPECT_NE(env.find("\nKEMRO_DESKTOP=1\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("kemro_desktop="), std::string::npos) << env;
  EXPECT_NE(env.find("KEMRO_TEST_INHERITED=kept\n"), std::string::npos) << env;
}

TEST(LaunchTest, ArgumentsArriveSeparatelyAndAsWritten) {
  TestFolder folder;
  // An embedded space and an empty argument each stay one argument, as the brackets show.
  run_shell("out=$1; shift; printf '[%s]\\n' \"$@\" > \"$out\"",
            {(folder / "args").string(), "a b", "", "--port", "4"});
  EXPECT_EQ(read_file(folder / "args"), "[a b]\n[]\n[--port]\n[4]\n");
}

TEST(LaunchTest, NullStreamsAndInheritedDirectorySessionAndGroup) {
  TestFolder folder;
  // The descriptor links are read before descriptor 3 opens the report, so 0-2 are seen as
  // launched. read fails on the null device, and fields 5 and 6 of the stat line are the process
  // group and the session.
  run_shell(
      "links=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); exec 3> \"$1\"; echo \"$links\" >&3;"
      "if read -r line; then echo data >&3; else echo empty >&3; fi;"
      "pwd >&3; cut -d' ' -f5,6 /proc/$$/stat >&3",
      {(folder / "report").string()});
  std::string expected = "/dev/null\n/dev/null\n/dev/null\nempty\n" +
                         std::filesystem::current_path().string() + "\n" +
                         std::to_string(::getpgrp()) + " " + std::to_string(::getsid(0)) + "\n";
  EXPECT_EQ(read_file(folder / "report"), expected);
}

TEST(LaunchTest, ProgramsThatCannotStartFailInTheParent) {
  TestFolder folder;
  folder.write_file("not-executable", "#!/bin/sh\n", 0644);
  // Starts like an ELF image but is not one, so execve refuses it with the format error.
  folder.write_file("bad-format", "\x7f" "ELF but not really\n", 0755);
  folder.make_folder("a-folder");
  struct Case {
    std::string program;
    std::string message;
  };
  const Case cases[] = {
      {(folder / "missing").string(), "No such file or directory (os error 2)"},
      {(folder / "not-executable").string(), "Permission denied (os error 13)"},
      {(folder / "bad-format").string(), "Exec format error (os error 8)"},
      {(folder / "a-folder").string(), "Permission denied (os error 13)"},
      {"kemro-no-such-program", "No such file or directory (os error 2)"},  // relative: no PATH search
  };
  for (const Case& c : cases) {
    LaunchDescription description;
    description.program = c.program;
    Result<ChildProcess> child = ChildProcess::launch(description);
    ASSERT_FALSE(child.has_value()) << c.program;
    EXPECT_EQ(child.error().message(), c.message) << c.program;
    // errno is cleared so the ECHILD check below cannot pass on a value left by launch.
    errno = 0;
    // With no child at all, waitpid fails with ECHILD: the failed launch has reaped its child and
    // left no zombie.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.program << ": the failed child was reaped";
    EXPECT_EQ(errno, ECHILD) << c.program;
  }
}

TEST(LaunchTest, ChildEndsWithTheThreadThatLaunchedIt) {
  std::optional<ChildProcess> child;
  // The launching thread ends before join returns; the parent-death signal then kills the sleeping
  // child long before its 30 seconds are up.
  std::thread([&child] {
    LaunchDescription description;
    description.program = "/bin/sleep";
    description.arguments = {"30"};
    Result<ChildProcess> launched = ChildProcess::launch(description);
    if (launched) child.emplace(std::move(*launched));
  }).join();
  ASSERT_TRUE(child.has_value());
  Result<ExitStatus> status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->kind, ExitStatus::Kind::kSignalled);
  EXPECT_EQ(status->code, SIGKILL);
}

TEST(KillTest, KillAndWaitLeaveNoZombie) {
  LaunchDescription description;
  description.program = "/bin/sleep";
  description.arguments = {"30"};
  Result<ChildProcess> child = ChildProcess::launch(description);
  ASSERT_TRUE(child.has_value());
  long pid = child->id();
  // A state letter other than 0 and 'Z' means the process exists and is not a zombie.
  EXPECT_NE(process_state(pid), 0);
  EXPECT_NE(process_state(pid), 'Z');
  ASSERT_TRUE(child->kill().has_value());
  Result<ExitStatus> status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->kind, ExitStatus::Kind::kSignalled);
  EXPECT_EQ(status->code, SIGKILL);
  EXPECT_EQ(process_state(pid), 0) << "reaped, not a zombie";
  // Once waited for, the status is stored: kill sends no signal and succeeds, and wait returns the
  // stored status.
  EXPECT_TRUE(child->kill().has_value()) << "an ended process counts as killed";
  EXPECT_EQ(child->wait()->code, SIGKILL);
}

TEST(KillTest, KillingAChildThatHasEndedSucceeds) {
  LaunchDescription description;
  description.program = "/bin/sh";
  description.arguments = {"-c", "exit 3"};
  Result<ChildProcess> child = ChildProcess::launch(description);
  ASSERT_TRUE(child.has_value());
  while (process_state(child->id()) != 'Z') std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(child->kill().has_value());
  Result<ExitStatus> status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->kind, ExitStatus::Kind::kExited);
  EXPECT_EQ(status->code, 3);
}

TEST(KillTest, DestroyingTheHandleLeavesTheProcessRunning) {
  long pid = 0;
  {
    LaunchDescription description;
    description.program = "/bin/sleep";
    description.arguments = {"30"};
    Result<ChildProcess> child = ChildProcess::launch(description);
    ASSERT_TRUE(child.has_value());
    pid = child->id();
  }
  // The handle is gone but the process still runs; the test then kills and reaps it itself.
  EXPECT_NE(process_state(pid), 0);
  EXPECT_NE(process_state(pid), 'Z');
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

}  // namespace
}  // namespace kemro::platform
