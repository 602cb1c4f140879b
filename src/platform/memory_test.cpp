#include "platform/memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace kemro::platform {
namespace {

long resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  long pages_total = 0, pages_resident = 0;
  int read = statm == nullptr ? 0 : std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
  if (statm != nullptr) std::fclose(statm);
  return read == 2 ? pages_resident * sysconf(_SC_PAGESIZE) : -1;
}

// 32 MiB in blocks small enough to come from the heap, touched, then freed
// except for the last, which keeps the allocator from trimming the top of
// the heap by itself: the freed pages stay resident until they are returned.
TEST(ReturnFreeMemoryTest, GivesFreedHeapPagesBackButKeepsLiveBlocks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed blocks in its quarantine";
#endif
  constexpr std::size_t kBlock = 16 * 1024, kCount = 2048;
  std::vector<char*> blocks;
  for (std::size_t i = 0; i < kCount; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    std::memset(blocks.back(), static_cast<int>(i), kBlock);
  }
  for (std::size_t i = 0; i + 1 < kCount; ++i) std::free(blocks[i]);
  const long before = resident_bytes();
  return_free_memory();
  const long after = resident_bytes();
  EXPECT_GT(before - after, 16L * 1024 * 1024) << "resident before " << before << ", after " << after;
  // The block still allocated keeps its content.
  for (std::size_t i = 0; i < kBlock; ++i) {
    ASSERT_EQ(blocks.back()[i], static_cast<char>(kCount - 1)) << "byte " << i;
  }
  std::free(blocks.back());
}

}  // namespace
}  // namespace kemro::platform
