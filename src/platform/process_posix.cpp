// Child processes on Linux: clone + execve, SIGKILL, waitpid.
#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

// A descriptor closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Moves a new close-on-exec descriptor above the standard streams, so that
// placing the child's streams on 0-2 can never overwrite it (it lands on 0-2
// itself when this program runs with a standard stream closed).
Result<void> lift_above_standard_streams(Descriptor& descriptor) {
  if (descriptor.get() > STDERR_FILENO) return {};
  int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return fail_errno("fcntl", errno);
  descriptor = Descriptor(moved);
  return {};
}

// The child's stack: it runs beside the suspended parent in the same memory.
class ChildStack {
 public:
  static constexpr std::size_t kSize = 64 * 1024;
  ChildStack() : base_(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (base_ != MAP_FAILED) ::munmap(base_, kSize);
  }
  bool valid() const { return base_ != MAP_FAILED; }
  void* top() const { return static_cast<char*>(base_) + kSize; }

 private:
  void* base_;
};

// Everything the child needs, prepared by the parent: between clone and
// execve the child calls only async-signal-safe functions and allocates
// nothing.
struct ChildStart {
  const char* program = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  int streams[3] = {-1, -1, -1};  // what goes on descriptors 0-2; -1 keeps ours
  pid_t parent = 0;
  // Set by the child when it cannot start: the errno of the failed step.
  // The parent reads it once clone has returned, that is once the child has
  // either replaced its image (and left it 0) or ended.
  int start_error = 0;
};

// Tells the parent why the child could not start, then ends the child.
[[noreturn]] __attribute__((no_sanitize("address"))) void report_failure(ChildStart& start, int error) {
  start.start_error = error;
  ::_exit(127);
}

// The child's side, from clone to execve. Not instrumented by the address
// sanitizer: the child shares the parent's memory, and the sanitizer's
// book-keeping for this stack would outlive it.
__attribute__((no_sanitize("address"))) int start_child(void* data) {
  ChildStart& start = *static_cast<ChildStart*>(data);

  // Every signal at its default disposition. execve resets caught signals
  // but keeps ignored ones (this program ignores SIGPIPE, for one); and no
  // handler of the parent may run here once the mask is lifted. Setting
  // SIGKILL, SIGSTOP and the C library's own signals fails, as it should.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &default_action, nullptr);

  // Ends with this program: the kernel kills the child when the thread that
  // launched it ends. If the program ended before the request took hold, the
  // child has already been handed to another parent and ends here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_failure(start, errno);
  if (::getppid() != start.parent) ::_exit(127);

  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (start.streams[fd] < 0) continue;
    if (::dup2(start.streams[fd], fd) < 0) report_failure(start, errno);
  }
  // Only 0-2 reach the program: every other descriptor, whatever libraries
  // opened without close-on-exec, is closed.
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
    // Kernels before 5.9: close them one by one.
    rlimit limit{};
    int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                  ? static_cast<int>(limit.rlim_cur)
                  : 65536;
    for (int fd = STDERR_FILENO + 1; fd < top; ++fd) ::close(fd);
  }

  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(start.program, start.argv, start.envp);
  report_failure(start, errno);
}

// Blocks every signal on this thread until destroyed: no handler of this
// program may run in the child while it shares the program's memory.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

}  // namespace

Result<ChildProcess> ChildProcess::launch(const LaunchDescription& description) {
  std::vector<std::string> argument_texts;
  argument_texts.push_back(description.program.native());
  argument_texts.insert(argument_texts.end(), description.arguments.begin(), description.arguments.end());
  std::vector<std::string> environment_texts =
      apply_environment_changes(current_environment(), description.environment);
  std::vector<char*> argv = pointers_to(argument_texts);
  std::vector<char*> envp = pointers_to(environment_texts);

  ChildStart start;
  start.program = description.program.c_str();
  start.argv = argv.data();
  start.envp = envp.data();
  start.parent = ::getpid();

  Descriptor null_device;
  const StandardStream streams[3] = {description.standard_input, description.standard_output,
                                     description.standard_error};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (streams[fd] != StandardStream::kNull) continue;
    if (null_device.get() < 0) {
      null_device = Descriptor(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (null_device.get() < 0) return fail_errno("open", errno);
      if (auto lifted = lift_above_standard_streams(null_device); !lifted) return fail(lifted.error());
    }
    start.streams[fd] = null_device.get();
  }

  ChildStack stack;
  if (!stack.valid()) return fail_errno("mmap", errno);

  // CLONE_VM | CLONE_VFORK, as the C library's posix_spawn does: no copy of
  // this program's (large) address space, and this thread waits until the
  // child has called execve or ended. The parent-death signal that the child
  // asks for follows this very thread, not the process: the program launches
  // its backend from the main thread, which ends only with the process.
  pid_t pid = -1;
  int clone_error = 0;
  {
    SignalsBlocked blocked;
    pid = ::clone(start_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    if (pid < 0) clone_error = errno;
  }
  if (pid < 0) return fail_errno("clone", clone_error);
  // A program that cannot start fails here, in the parent, and never shows
  // up as a child that exits at once.
  if (start.start_error == 0) return ChildProcess(pid);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return fail_errno("execve", start.start_error);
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
