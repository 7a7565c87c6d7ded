// The arena allocator CoClMemoryPool with mark-and-release, and its block header.
#pragma once
#include "common/base/error.h"

// Error ids of the pool (class 200, OUT_OF_MEMORY).
constexpr uint32_t CO_POOL_ERROR_NEW_BLOCK = 1000081;  // a further block could not be allocated
constexpr uint32_t CO_POOL_ERROR_TOO_LARGE = 1000082;  // the request can never fit
constexpr uint16_t CO_POOL_ERROR_CLASS = 200;

// Called with the error record and the user data when an allocation fails.
typedef void (*CoMemoryPoolErrorHandler)(const _VeDuError &error, void *userData);

// One block of a pool: its usable area and the allocation state. Each block counts 24 bytes of
// header against its size, so a 4096-byte block has 4072 usable bytes.
struct CoClMemoryPoolBlock {
  char *start = nullptr;              // first usable byte
  char *last = nullptr;               // last usable byte
  char *free = nullptr;               // next free byte (last + 1 when full)
  CoClMemoryPoolBlock *next = nullptr;
  unsigned long allocations = 0;
  unsigned long number = 0;           // 1 for the first block
  bool owned = true;                  // the pool frees `start`
};

// Arena allocator: allocations are taken from the current block's free position; a mark
// (getCurrentStateHandle) and deleteAt release everything allocated after it at once.
// Not thread-safe: one owner at a time.
class CoClMemoryPool {
public:
  static constexpr unsigned long kBlockHeaderSize = 24;
  static constexpr unsigned long kPageSize = 4096;
  // Allocation sizes are rounded up to this (so that any pointer or 64-bit value stored in an
  // allocation is aligned on the 64-bit host).
  static constexpr unsigned long kAlignment = 8;

  // firstSize and furtherSize are rounded up to multiples of 4096 (at least 4096); furtherSize 0
  // means the pool never grows. threshold is clamped to 256..65536. The first block is allocated
  // at once; when that fails the pool has no block and every allocation answers null.
  CoClMemoryPool(unsigned long firstSize, unsigned long furtherSize, unsigned long threshold);
  // The caller's memory (which outlives the pool) is the only block; the pool never grows.
  CoClMemoryPool(void *memory, unsigned long size);
  CoClMemoryPool(const CoClMemoryPool &) = delete;
  CoClMemoryPool &operator=(const CoClMemoryPool &) = delete;
  ~CoClMemoryPool();

  // Rounds size up (align flag) and allocates from the current block. A size above
  // getLargestPossibleChunk calls the error handler with 1000082 and answers null. The block
  // number that served the request goes to *blockNumber when given.
  void *allocateB(unsigned long size, unsigned long *blockNumber = nullptr);
  // Allocates size bytes from `block` or a later one, adding a block when the pool may grow
  // (failure: error handler with 1000081, null). Null when nothing fits.
  void *allocate(CoClMemoryPoolBlock *block, unsigned long size, unsigned long *blockNumber);

  // A mark: the current block's free position (null for a pool without block).
  void *getCurrentStateHandle() const;
  // Releases everything allocated after `mark` (a value of getCurrentStateHandle); the marked
  // block becomes current. A mark that lies in no block of the pool is ignored.
  void deleteAt(void *mark);
  // Empties `block` and every block after it.
  void reset(CoClMemoryPoolBlock *block);
  // Frees every block after the first and empties the first, which becomes current again.
  void deleteAll();

  unsigned long getCapacityForFirstBlock() const;
  // furtherSize - 24, or 0 when the pool does not grow.
  unsigned long getCapacityForSubsequentBlocks() const;
  // Free bytes of the current block.
  unsigned long getCurrentFreeSize() const;
  // The larger of the first block's free room and the capacity of a further block.
  unsigned long getLargestPossibleChunk() const;
  // size rounded up to kAlignment (unchanged with alignment off); ULONG_MAX when the rounding
  // would wrap, so that such a size is refused rather than served small.
  unsigned long getAlignedSizeFor(unsigned long size) const;
  // size rounded up to a multiple of 4096 (at least 4096), saturating at the largest multiple.
  static unsigned long alignToPageSize(unsigned long size);
  void setErrorHandler(CoMemoryPoolErrorHandler handler, void *userData);
  void setAlign(bool on) { align_ = on; }

  unsigned long getNumberOfBlocks() const { return blockCount_; }
  unsigned long getTotalSizeKB() const { return totalKB_; }
  unsigned long getThreshold() const { return threshold_; }
  CoClMemoryPoolBlock *getFirstBlock() const { return first_; }
  CoClMemoryPoolBlock *getCurrentBlock() const { return current_; }

private:
  CoClMemoryPoolBlock *newBlock(unsigned long size, unsigned long number);
  static void emptyBlock(CoClMemoryPoolBlock *block);
  static unsigned long freeRoom(const CoClMemoryPoolBlock *block);
  void fail(uint32_t errorId);

  CoClMemoryPoolBlock *first_ = nullptr;
  CoClMemoryPoolBlock *current_ = nullptr;
  unsigned long blockCount_ = 0;
  unsigned long totalKB_ = 0;
  unsigned long furtherSize_ = 0;
  unsigned long threshold_ = 256;
  bool align_ = true;
  bool external_ = false;
  CoMemoryPoolErrorHandler handler_ = nullptr;
  void *handlerData_ = nullptr;
};
