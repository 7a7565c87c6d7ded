// Bulk memory: blocks are zero-filled and usable to their last byte; the allocator serves
// containers of any size; a refused mapping is null, never a crash. Large zeroed blocks hold no
// resident page until written, even over heap memory used before.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The pages of [p, p + bytes) that are resident.
size_t residentPages(const void *p, size_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(p) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes + page - 1) / page * page;
  std::vector<unsigned char> in((to - from) / page);
  if (::mincore(reinterpret_cast<void *>(from), to - from, in.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

TEST(BulkMemory, ZeroedBlocksAreZeroAndHoldNoPageUntilWritten) {
  for (size_t bytes : {size_t{0}, size_t{1}, kCoZeroedMapped - 1, kCoZeroedMapped, size_t{61472}}) {
    SCOPED_TRACE(bytes);
    auto *p = static_cast<uint8_t *>(coZeroedAllocate(bytes));
    ASSERT_NE(p, nullptr);
    const size_t n = bytes ? bytes : 1;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << i;
    p[0] = 1;
    p[n - 1] = 2;
    coZeroedFree(p, bytes);
  }
  // Heap memory written and given back, then a large zeroed block: only the page written holds
  // memory (calloc would clear the reused area and make all of it resident).
  const size_t bytes = size_t{64} << 10;
  void *used = std::malloc(bytes);
  ASSERT_NE(used, nullptr);
  std::memset(used, 7, bytes);
  std::free(used);
  auto *p = static_cast<uint8_t *>(coZeroedAllocate(bytes));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(residentPages(p, bytes), 0u);
  p[bytes / 2] = 1;
  EXPECT_EQ(residentPages(p, bytes), 1u);
  EXPECT_EQ(p[bytes - 1], 0);
  coZeroedFree(p, bytes);
}

TEST(BulkMemory, ARefusedMappingGivesNoLargeZeroedBlock) {
  KovSysCallsGuard guard;
  coSysCalls().mmap = [](void *, size_t, int, int, int, int64_t) -> void * { return reinterpret_cast<void *>(-1); };
  EXPECT_EQ(coZeroedAllocate(kCoZeroedMapped), nullptr);
  void *small = coZeroedAllocate(kCoZeroedMapped - 1); // from the heap
  EXPECT_NE(small, nullptr);
  coZeroedFree(small, kCoZeroedMapped - 1);
}

} // namespace
