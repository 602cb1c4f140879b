// The leak check of builds with AddressSanitizer, for processes that end
// with _exit and so skip the check LeakSanitizer runs at normal exit.
#pragma once

namespace kemro {

// In a build with AddressSanitizer (and leak detection not switched off in
// ASAN_OPTIONS), runs LeakSanitizer's check now: when it finds leaks it
// reports them on the standard error stream and ends the process with its
// failure status. Does nothing in other builds. Call it once, just before the
// process ends, from the thread that ends it.
void check_for_leaks();

}  // namespace kemro
