#include "platform/memory.h"

#include <malloc.h>

namespace kemro::platform {

// glibc's allocator returns only the top of a heap to the system by itself;
// malloc_trim also releases the free pages between the blocks still in use.
void return_free_memory() { malloc_trim(0); }

}  // namespace kemro::platform
