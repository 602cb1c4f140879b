// Child processes: launch with arguments, environment changes and standard
// streams; immediate termination; waiting.
//
// A ChildProcess is move-only and used from one thread at a time. Destroying
// it releases the handle only: the process is neither stopped nor waited for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kemro::platform {

// Where a standard stream of the child goes.
enum class StandardStream {
  kInherit,  // shares the launching program's stream
  kNull,     // the system's null device: reads as empty, writes are dropped
};

// One environment variable given to the child, replacing every inherited
// variable of the same name in any letter case.
struct EnvironmentChange {
  std::string name;
  std::string value;
};

// Everything a launch needs.
struct LaunchDescription {
  // The program file. A path without a separator is taken relative to the
  // working directory: no search of PATH is made.
  std::filesystem::path program;
  std::vector<std::string> arguments;           // without the program itself
  std::vector<EnvironmentChange> environment;   // applied in order
  StandardStream standard_input = StandardStream::kInherit;
  StandardStream standard_output = StandardStream::kInherit;
  StandardStream standard_error = StandardStream::kInherit;
};

// `base` ("NAME=value" entries) with `changes` applied in order: each change
// removes every entry whose name equals its own without regard to letter
// case, then adds its own at the end. Entries without "=" are kept as they
// are.
std::vector<std::string> apply_environment_changes(std::vector<std::string> base,
                                                   const std::vector<EnvironmentChange>& changes);

// How a waited-for process ended.
struct ExitStatus {
  enum class Kind { kExited, kSignalled };
  Kind kind = Kind::kExited;
  int code = 0;  // exit code, or the signal number for kSignalled
};

class ChildProcess {
 public:
  // Starts `description.program` with a copy of this program's whole
  // environment changed by `description.environment`, in this program's
  // working directory, in its session and process group. Succeeds only when
  // the program is running; a program that cannot be started (missing,
  // not executable, bad format) fails here with the system's error, e.g.
  // "No such file or directory (os error 2)", and leaves no process behind.
  //
  // The child starts clean, whatever this program has set up: every signal
  // at its default disposition, an empty signal mask, and no descriptor but
  // its standard streams 0-2.
  //
  // The child does not outlive its launcher: on Linux it is killed (SIGKILL)
  // when the THREAD that called launch ends, however it ends (a crash, a
  // kill, the normal exit). Call it from a thread that lives as long as the
  // child may run, such as the main thread.
  static Result<ChildProcess> launch(const LaunchDescription& description);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // The system's process id.
  long id() const { return id_; }

  // Ends the process at once, without notice (the platform's immediate
  // termination). A process that has already ended counts as success.
  Result<void> kill();

  // Blocks without a time limit until the process has ended and releases
  // the system's record of it (no zombie stays). Later calls give the same
  // status again.
  Result<ExitStatus> wait();

 private:
  explicit ChildProcess(long id) : id_(id) {}
  long id_ = -1;
  std::optional<ExitStatus> status_;  // set once waited for
};

}  // namespace kemro::platform
