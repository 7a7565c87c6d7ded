// Bulk memory: blocks are zero-filled and usable to their last byte; the allocator serves
// containers of any size; a refused mapping is null, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/base/bulkmemory.h"
#include "common/base/syscalls.h"
#include "tests/support/syscallguard.h"

namespace {

TEST(BulkMemory, BlocksAreZeroFilledAndWritableToTheEnd) {
  for (size_t bytes : {size_t{1}, size_t{4096}, (size_t{2} << 20) + 1, size_t{5} << 20}) {
    SCOPED_TRACE(bytes);
    auto *p = static_cast<uint8_t *>(coBulkAllocate(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[bytes - 1], 0);
    p[0] = 1;
    p[bytes - 1] = 2;
    coBulkFree(p, bytes);
  }
  EXPECT_EQ(coBulkAllocate(0), nullptr);
  coBulkFree(nullptr, 10);
}

TEST(BulkMemory, ContainersGrowAcrossTheBulkThreshold) {
  std::vector<uint64_t, CoBulkAllocator<uint64_t>> v;
  for (uint64_t k = 0; k < (3u << 20) / 8; ++k) v.push_back(k);
  uint64_t sum = 0;
  for (uint64_t x : v) sum += x;
  const uint64_t n = v.size();
  EXPECT_EQ(sum, n * (n - 1) / 2);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v.back(), 9u);
}

TEST(BulkMemory, ARefusedMappingIsNullAndTheAllocatorThrows) {
  KovSysCallsGuard guard;
  coSysCalls().mmap = [](void *, size_t, int, int, int, int64_t) -> void * { return reinterpret_cast<void *>(-1); };
  EXPECT_EQ(coBulkAllocate(size_t{4} << 20), nullptr);
  CoBulkAllocator<uint64_t> a;
  EXPECT_THROW((void)a.allocate(size_t{1} << 20), std::bad_alloc);
  uint64_t *small = a.allocate(16); // from the heap
  a.deallocate(small, 16);
}

} // namespace
