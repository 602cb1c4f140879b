// The backend supervisor's two entry points, handed to the window shell by
// the program's entry point: the start-up hook and the run-event callback.
// Both run on the main thread (the event loop's).
#pragma once

#include "base/error.h"
#include "window_shell/application.h"

namespace kemro::backend {

// The start-up hook. Picks a free loopback port, finds and starts the
// backend ("serve" "--host" "127.0.0.1" "--port" port), registers its
// process as BackendProcess, waits until it answers (up to 60 s) and shows
// "http://127.0.0.1:<port>/" in the window "main" (building that window when
// it is missing). Fails with "failed to start ormel backend sidecar: ..."
// when the backend cannot be started, "ormel backend did not become ready in
// time" when it does not answer, or the window shell's error when the
// replacement window cannot be built; a backend that was started is then
// killed and waited for before the error is returned. The backend is killed
// by the system if the program ends without its exit event. Blocks the event
// loop throughout.
Result<void> setup_backend(shell::AppHandle& app);

// The run-event callback: on the exit event kills the backend and waits for
// it, once; every other event is left alone.
void on_run_event(shell::AppHandle& app, const shell::RunEvent& event);

}  // namespace kemro::backend
