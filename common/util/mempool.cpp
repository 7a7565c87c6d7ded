// The arena allocator CoClMemoryPool.
//
// Purpose: many small allocations that are released together, or back to a mark.
// Design: a chain of blocks; each block is a header (CoClMemoryPoolBlock, held apart from the
// block's memory) and a usable area. A block the pool allocates has size - 24 usable bytes, so the
// capacities callers see are those of a 24-byte in-block header. Allocation bumps the free
// position of the current block; when it does not fit, later blocks are tried and, when the pool
// may grow, a new block is chained. When an allocation had to move to a later block and the
// earlier block has less than `threshold` bytes free, the current block moves forward.
// Invariants:
//  (1) for every block: start <= free <= last + 1;
//  (2) blocks are numbered 1, 2, ... along the chain and blockCount_ is the chain's length;
//  (3) current_ is a block of the chain (null only when the pool has no block);
//  (4) a request is never served with fewer bytes than asked: sizes whose alignment or page
//      rounding would wrap are refused (error 1000082), not rounded to a small number.
// Not thread-safe.
#include "common/util/mempool.h"

#include <climits>
#include <cstdlib>
#include <new>

namespace {
constexpr unsigned long kMinThreshold = 256;
constexpr unsigned long kMaxThreshold = 65536;

unsigned long clampThreshold(unsigned long t) {
  return t < kMinThreshold ? kMinThreshold : (t > kMaxThreshold ? kMaxThreshold : t);
}
}  // namespace

unsigned long CoClMemoryPool::alignToPageSize(unsigned long size) {
  if (size < kPageSize) return kPageSize;
  // A size whose rounding would wrap stays at the largest page multiple (no block that large
  // can be allocated, so the pool answers as for any allocation failure).
  if (size > ULONG_MAX - (kPageSize - 1)) return ULONG_MAX / kPageSize * kPageSize;
  return (size + kPageSize - 1) / kPageSize * kPageSize;
}

unsigned long CoClMemoryPool::getAlignedSizeFor(unsigned long size) const {
  if (!align_) return size;
  // Invariant (4): a size whose rounding would wrap answers ULONG_MAX, which no block can hold,
  // never a small wrapped size.
  if (size > ULONG_MAX - (kAlignment - 1)) return ULONG_MAX;
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}

CoClMemoryPool::CoClMemoryPool(unsigned long firstSize, unsigned long furtherSize,
                               unsigned long threshold)
    : furtherSize_(furtherSize == 0 ? 0 : alignToPageSize(furtherSize)),
      threshold_(clampThreshold(threshold)) {
  first_ = current_ = newBlock(alignToPageSize(firstSize), 1);
}

CoClMemoryPool::CoClMemoryPool(void *memory, unsigned long size) : external_(true) {
  if (!memory || size == 0) return;
  CoClMemoryPoolBlock *block = new (std::nothrow) CoClMemoryPoolBlock;
  if (!block) return;
  block->start = static_cast<char *>(memory);
  block->last = block->start + size - 1;
  block->free = block->start;
  block->number = 1;
  block->owned = false;
  first_ = current_ = block;
  blockCount_ = 1;
  totalKB_ = size / 1024;
}

CoClMemoryPool::~CoClMemoryPool() {
  CoClMemoryPoolBlock *b = first_;
  while (b) {
    CoClMemoryPoolBlock *next = b->next;
    if (b->owned) std::free(b->start);
    delete b;
    b = next;
  }
}

CoClMemoryPoolBlock *CoClMemoryPool::newBlock(unsigned long size, unsigned long number) {
  const unsigned long usable = size - kBlockHeaderSize;
  CoClMemoryPoolBlock *block = new (std::nothrow) CoClMemoryPoolBlock;
  if (!block) return nullptr;
  block->start = static_cast<char *>(std::malloc(usable));
  if (!block->start) {
    delete block;
    return nullptr;
  }
  block->last = block->start + usable - 1;
  block->free = block->start;
  block->number = number;
  ++blockCount_;
  totalKB_ += size / 1024;
  return block;
}

void CoClMemoryPool::emptyBlock(CoClMemoryPoolBlock *block) {
  block->free = block->start;
  block->allocations = 0;
}

unsigned long CoClMemoryPool::freeRoom(const CoClMemoryPoolBlock *block) {
  return static_cast<unsigned long>(block->last + 1 - block->free);
}

void CoClMemoryPool::fail(uint32_t errorId) {
  if (!handler_) return;
  _VeDuError error;
  error.set(errorId, CO_POOL_ERROR_CLASS);
  handler_(error, handlerData_);
}

void *CoClMemoryPool::allocateB(unsigned long size, unsigned long *blockNumber) {
  size = getAlignedSizeFor(size);
  if (!current_ || size > getLargestPossibleChunk()) {
    fail(CO_POOL_ERROR_TOO_LARGE);
    return nullptr;
  }
  return allocate(current_, size, blockNumber);
}

void *CoClMemoryPool::allocate(CoClMemoryPoolBlock *block, unsigned long size,
                               unsigned long *blockNumber) {
  CoClMemoryPoolBlock *b = block;
  CoClMemoryPoolBlock *prev = nullptr;
  while (b) {
    if (size <= freeRoom(b)) break;
    prev = b;
    if (!b->next && furtherSize_ != 0 && size <= furtherSize_ - kBlockHeaderSize) {
      CoClMemoryPoolBlock *added = newBlock(furtherSize_, blockCount_ + 1);
      if (!added) {
        fail(CO_POOL_ERROR_NEW_BLOCK);
        return nullptr;
      }
      b->next = added;
    }
    b = b->next;
  }
  if (!b) return nullptr;

  void *result = b->free;
  b->free += size;
  ++b->allocations;
  if (blockNumber) *blockNumber = b->number;
  // The request moved on to a later block: the current block moves forward over every nearly
  // full block up to the one that served the request.
  if (prev && block == current_) {
    while (current_ != b && freeRoom(current_) < threshold_) current_ = current_->next;
  }
  return result;
}

void *CoClMemoryPool::getCurrentStateHandle() const { return current_ ? current_->free : nullptr; }

void CoClMemoryPool::deleteAt(void *mark) {
  char *m = static_cast<char *>(mark);
  for (CoClMemoryPoolBlock *b = first_; b; b = b->next) {
    if (m >= b->start && m <= b->last + 1) {
      if (b->next) reset(b->next);
      b->free = m;
      current_ = b;
      return;
    }
  }
}

void CoClMemoryPool::reset(CoClMemoryPoolBlock *block) {
  for (CoClMemoryPoolBlock *b = block; b; b = b->next) emptyBlock(b);
}

void CoClMemoryPool::deleteAll() {
  if (!first_) return;
  CoClMemoryPoolBlock *b = first_->next;
  while (b) {
    CoClMemoryPoolBlock *next = b->next;
    if (b->owned) std::free(b->start);
    totalKB_ -= (static_cast<unsigned long>(b->last + 1 - b->start) + kBlockHeaderSize) / 1024;
    delete b;
    --blockCount_;
    b = next;
  }
  first_->next = nullptr;
  emptyBlock(first_);
  current_ = first_;
}

unsigned long CoClMemoryPool::getCapacityForFirstBlock() const {
  return first_ ? static_cast<unsigned long>(first_->last + 1 - first_->start) : 0;
}

unsigned long CoClMemoryPool::getCapacityForSubsequentBlocks() const {
  return furtherSize_ == 0 ? 0 : furtherSize_ - kBlockHeaderSize;
}

unsigned long CoClMemoryPool::getCurrentFreeSize() const { return current_ ? freeRoom(current_) : 0; }

unsigned long CoClMemoryPool::getLargestPossibleChunk() const {
  unsigned long firstFree = first_ ? freeRoom(first_) : 0;
  unsigned long further = getCapacityForSubsequentBlocks();
  return firstFree > further ? firstFree : further;
}

void CoClMemoryPool::setErrorHandler(CoMemoryPoolErrorHandler handler, void *userData) {
  handler_ = handler;
  handlerData_ = userData;
}
