// Bulk blocks: private anonymous mappings through the system-call table, rounded up to whole
// 2 MiB units and advised for huge pages (a hint: where the system refuses it, the block stays
// in ordinary pages). Large zeroed blocks: the same mappings in whole ordinary pages, no advice.
#include "common/base/bulkmemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "common/base/syscalls.h"

namespace {

constexpr size_t kHuge = size_t{2} << 20;

size_t rounded(size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }

size_t pageRounded(size_t bytes) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

} // namespace

void *coBulkAllocate(size_t bytes) {
  if (bytes == 0 || bytes > static_cast<size_t>(-1) - kHuge) return nullptr;
  const size_t length = rounded(bytes);
  void *p = coSysCalls().mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  (void)::madvise(p, length, MADV_HUGEPAGE); // a hint only: ordinary pages serve as well
#endif
  return p;
}

void coBulkFree(void *block, size_t bytes) {
  if (block) (void)coSysCalls().munmap(block, rounded(bytes));
}

void *coZeroedAllocate(size_t bytes) {
  if (bytes < kCoZeroedMapped) return std::calloc(bytes ? bytes : 1, 1);
  if (bytes > static_cast<size_t>(-1) - kHuge) return nullptr;
  void *p = coSysCalls().mmap(nullptr, pageRounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void coZeroedFree(void *block, size_t bytes) {
  if (!block) return;
  if (bytes < kCoZeroedMapped) std::free(block);
  else (void)coSysCalls().munmap(block, pageRounded(bytes));
}
