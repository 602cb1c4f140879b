// The supervisor's one piece of state, and how it is emptied at exit.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "platform/process.h"
#include "window_shell/application.h"

namespace kemro::backend {

// The running backend: a lock and the child-process handle it guards,
// present from registration until the exit event takes it out. Owned by the
// application's state registry. Built with the lock free; moving it moves
// the handle and gives the new value a lock of its own (a lock cannot move).
struct BackendProcess {
  explicit BackendProcess(platform::ChildProcess process) : child(std::move(process)) {}
  BackendProcess(BackendProcess&& other) noexcept : child(std::move(other.child)) {}
  BackendProcess& operator=(BackendProcess&&) = delete;

  std::mutex lock;
  std::optional<platform::ChildProcess> child;
};

// Under the lock, takes the handle out of `state`, kills the process, waits
// for it without a time limit and releases the handle; errors of the kill
// and the wait are dropped. Does nothing for a null `state` or an empty
// one, so the backend is stopped once however often this runs.
void stop_backend(BackendProcess* state);

// The run-event handling: on the exit event only, looks up the state with
// `lookup` and stops the backend; every other event passes untouched (an
// exit request is never refused). Main thread.
void handle_run_event(const shell::RunEvent& event, const std::function<BackendProcess*()>& lookup);

}  // namespace kemro::backend
