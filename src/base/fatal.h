// The fatal stop: the one way the program reports a failure that ends it.
#pragma once

#include <string_view>

namespace kemro {

// Writes `text` and a line end to the standard error stream and ends the
// process at once with a failure status. No exit handler, destructor or
// clean-up of any kind runs; other threads stop with the process. Safe to
// call from any thread.
[[noreturn]] void fatal_stop(std::string_view text);

}  // namespace kemro
