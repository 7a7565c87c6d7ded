// qsxessql: the shared-memory sequence template's segment allocator and its exceptions.
//
// Purpose. Every shared table of an instance (master table, master-file index, administration
// table, process table) and the master base live in one named segment each. QSXShSegment
// reserves a segment of the full size the table can reach, hands its bytes out from the front and
// commits memory page by page as the table grows.
//
// Byte layout of the prefix (32-bit words, host order = little-endian):
//   offset 0  reserved size of the segment, prefix included
//   offset 4  bytes in use (offset of the next byte handed out)
//   offset 8  bytes committed, counted from offset 0
//
// Invariants. (1) used <= committed <= reserved <= size of the mapping; (2) a segment opened by
// another process is used only when its reserved size fits the mapping (a damaged or foreign
// prefix is refused).
//
// Crash behaviour. The segment lives while any process maps it (named-object rules of the common
// services); a crash of every holder leaves a stale object that the next create replaces.
#include "engine/server/shseq.h"

#include <string>

#include "services/error/exception.h"

namespace {
constexpr uint32_t kPage = 4096;
constexpr uint32_t kPrefix = sizeof(QSXShSegmentPrefix);
} // namespace

void qsxShSeqThrow(unsigned long errorId, const char *seqName, const char *method,
                   unsigned long line, const char *insert) {
  std::string where = std::string(seqName) + "::" + method;
  qsxRaise(QSXException(errorId, insert), "qsxessql", where.c_str(), line);
}

bool QSXShSegment::create(uint64_t size) {
  close();
  if (size + kPrefix > 0x7fffffffu) return false;
  const uint32_t reserved = static_cast<uint32_t>(size + kPrefix);
  std::unique_ptr<QSXSharedMemory> mem(new QSXSharedMemory(key_, static_cast<long>(reserved)));
  if (mem->get_state() != QSX_SHMEM_OK || mem->pointer() == nullptr ||
      mem->get_size() < reserved)
    return false;
  memory_ = std::move(mem);
  base_ = static_cast<unsigned char *>(memory_->pointer());
  prefix_ = reinterpret_cast<QSXShSegmentPrefix *>(base_);
  // The prefix itself is the first allocation: commit its page, then record the sizes.
  prefix_->reservedSize = reserved;
  prefix_->usedBytes = 0;
  prefix_->committedBytes = 0;
  if (allocate(kPrefix) == nullptr) {
    close();
    return false;
  }
  return true;
}

void *QSXShSegment::allocate(uint32_t n) {
  if (!prefix_) return nullptr;
  const uint32_t reserved = prefix_->reservedSize;
  const uint32_t used = prefix_->usedBytes;
  uint32_t committed = prefix_->committedBytes;
  if (used > reserved || committed > reserved) return nullptr;  // damaged prefix
  const uint64_t newEnd = uint64_t(used) + n;
  if (newEnd > reserved) return nullptr;
  if (newEnd > committed) {
    uint64_t grow;
    if (uint64_t(used) + kPage > reserved)
      grow = reserved - committed;
    else
      grow = ((newEnd - committed) / kPage + 1) * kPage;
    if (committed + grow > reserved) grow = reserved - committed;
    if (memory_->append(static_cast<unsigned long>(grow), committed) == nullptr) return nullptr;
    committed = static_cast<uint32_t>(committed + grow);
    prefix_->committedBytes = committed;
  }
  prefix_->usedBytes = static_cast<uint32_t>(newEnd);
  return base_ + used;
}

void *QSXShSegment::open() {
  close();
  std::unique_ptr<QSXSharedMemory> mem(new QSXSharedMemory(key_));
  if (mem->get_state() != QSX_SHMEM_OK || mem->pointer() == nullptr ||
      mem->get_size() < kPrefix)
    return nullptr;
  auto *prefix = static_cast<QSXShSegmentPrefix *>(mem->pointer());
  if (prefix->reservedSize < kPrefix || prefix->reservedSize > mem->get_size()) return nullptr;
  memory_ = std::move(mem);
  base_ = static_cast<unsigned char *>(memory_->pointer());
  prefix_ = prefix;
  return base_ + kPrefix;
}

void QSXShSegment::close() {
  prefix_ = nullptr;
  base_ = nullptr;
  memory_.reset();
}
