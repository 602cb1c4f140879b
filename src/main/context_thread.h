// The thread on which the application context is built.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace kemro::app {

// 8 MiB: the context is built on a thread of its own with this stack, not on
// the main thread with its smaller one.
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
// The thread's name as the system sees it (at most 15 characters).
inline constexpr std::string_view kContextThreadName = "gen-app-context";

// Runs `work` on a new thread with `stack_size` bytes of stack and the name
// `name`, and waits until it has finished. Fails with the system's error
// when the thread cannot be started; the work has then not run.
Result<void> run_on_thread(std::string_view name, std::size_t stack_size,
                           std::function<void()> work);

}  // namespace kemro::app
