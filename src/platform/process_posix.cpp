// Child processes on POSIX: posix_spawn, SIGKILL, waitpid.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kemro::platform {

namespace {

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's helper objects, destroyed on every way out.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

int connect_stream(SpawnActions& spawn, int fd, StandardStream stream) {
  if (stream == StandardStream::kInherit) return 0;
  int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
  return posix_spawn_file_actions_addopen(&spawn.actions, fd, "/dev/null", flags, 0);
}

}  // namespace

Result<ChildProcess> ChildProcess::launch(const LaunchDescription& description) {
  std::vector<std::string> argument_texts;
  argument_texts.push_back(description.program.native());
  argument_texts.insert(argument_texts.end(), description.arguments.begin(), description.arguments.end());
  std::vector<std::string> environment_texts =
      apply_environment_changes(current_environment(), description.environment);
  std::vector<char*> argv = pointers_to(argument_texts);
  std::vector<char*> envp = pointers_to(environment_texts);

  SpawnActions spawn;
  for (auto [fd, stream] : {std::pair{STDIN_FILENO, description.standard_input},
                            std::pair{STDOUT_FILENO, description.standard_output},
                            std::pair{STDERR_FILENO, description.standard_error}}) {
    if (int error = connect_stream(spawn, fd, stream); error != 0) {
      return fail_errno("posix_spawn_file_actions_addopen", error);
    }
  }

  // glibc's posix_spawn creates the child with CLONE_VFORK and reports a
  // failed exec (ENOENT, EACCES, ENOEXEC, ...) here, in the parent: a program
  // that cannot start never shows up as a child that exits at once. It does
  // not search PATH (posix_spawnp would) and does not fall back to a shell
  // for files of an unknown format.
  pid_t pid = -1;
  int error = posix_spawn(&pid, description.program.c_str(), &spawn.actions, nullptr, argv.data(),
                          envp.data());
  if (error != 0) return fail_errno("posix_spawn", error);
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : id_(other.id_), status_(other.status_) {
  other.id_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    id_ = other.id_;
    status_ = other.status_;
    other.id_ = -1;
  }
  return *this;
}

// A POSIX process id is no handle: nothing to release.
ChildProcess::~ChildProcess() = default;

Result<void> ChildProcess::kill() {
  // Once reaped, the id may belong to another process: never signal it.
  if (status_ || id_ <= 0) return {};
  // Until it is reaped an ended child stays a zombie that still owns its id,
  // so this reaches the right process and counts as success.
  if (::kill(static_cast<pid_t>(id_), SIGKILL) != 0) return fail_errno("kill", errno);
  return {};
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (id_ <= 0) return fail("no process to wait for");
  int raw = 0;
  while (::waitpid(static_cast<pid_t>(id_), &raw, 0) < 0) {
    if (errno != EINTR) return fail_errno("waitpid", errno);
  }
  ExitStatus status;
  if (WIFSIGNALED(raw)) {
    status.kind = ExitStatus::Kind::kSignalled;
    status.code = WTERMSIG(raw);
  } else {
    status.code = WEXITSTATUS(raw);
  }
  status_ = status;
  return status;
}

}  // namespace kemro::platform
