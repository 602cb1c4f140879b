#include "base/leak_check.h"

// GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KEMRO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEMRO_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(KEMRO_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace kemro {

void check_for_leaks() {
#if defined(KEMRO_ADDRESS_SANITIZER)
  __lsan_do_leak_check();
#endif
}

}  // namespace kemro
