// The process's heap and the system.
#pragma once

namespace kemro::platform {

// Gives the free pages of the heap back to the system: memory that was
// allocated and freed again (a start-up's transient work) stops counting as
// the process's resident memory; what is still allocated stays as it is.
// Any thread; it holds the allocator's locks while it walks the heap, so
// allocations on other threads wait for it.
void return_free_memory();

}  // namespace kemro::platform
