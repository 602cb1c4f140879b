#include "backend/backend_process.h"

namespace kemro::backend {

void stop_backend(BackendProcess* state) {
  if (state == nullptr) return;
  // std::mutex has no poisoned state: a holder that failed cannot leave it
  // marked, and nothing that runs under it here can throw.
  std::lock_guard guard(state->lock);
  std::optional<platform::ChildProcess> child = std::exchange(state->child, std::nullopt);
  if (!child) return;
  (void)child->kill();
  (void)child->wait();
  child.reset();
}

void handle_run_event(const shell::RunEvent& event, const std::function<BackendProcess*()>& lookup) {
  if (event.kind != shell::RunEventKind::kExit) return;
  stop_backend(lookup());
}

}  // namespace kemro::backend
