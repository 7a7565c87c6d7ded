// Sort routines of the kernel's file sort: pointer quicksort and the merge of sorted runs.
//
// Invariants:
//   (1) The quicksort's range stack holds at most 40 ranges: the larger part is stacked, the
//       smaller one continued, so the stack depth stays below log2(count) + 1.
//   (2) The merge reads each run only inside its own slice of the input area and never more
//       records than the run has; a failure frees the run table before returning 8.
//   (3) Ties go to the lower run number: a later run wins only when strictly smaller.
#include "engine/kernel/sortruns.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "common/base/fileops.h"
#include "common/base/syscalls.h"

void qsx_sort_pointers(uint8_t **a, int32_t count, int32_t recordLength, QSXRecordCompare cmp) {
  (void)recordLength; // records stay in place while pointers move, so the pivot is not copied
  if (count < 2) return;
  struct Range {
    int32_t low, high;
  };
  Range stack[40];
  int top = 0;
  stack[top++] = {0, count - 1};
  while (top > 0) {
    Range r = stack[--top];
    while (r.low < r.high) {
      const uint8_t *pivot = a[(r.low + r.high + 1) / 2];
      int32_t i = r.low, j = r.high;
      while (i <= j) {
        while (cmp(a[i], pivot) < 0) ++i;
        while (cmp(a[j], pivot) > 0) --j;
        if (i <= j) {
          uint8_t *t = a[i];
          a[i] = a[j];
          a[j] = t;
          ++i;
          --j;
        }
      }
      // Parts [low, j] and [i, high]: stack the larger, continue with the smaller (invariant 1).
      Range left = {r.low, j}, right = {i, r.high};
      bool leftLarger = (j - r.low) > (r.high - i);
      Range larger = leftLarger ? left : right, smaller = leftLarger ? right : left;
      if (larger.low < larger.high) stack[top++] = larger;
      r = smaller;
    }
  }
}

namespace {

struct Run {
  int64_t offset;    // file offset of the next record not yet read
  int32_t left;      // records left in the file
  int32_t inSlice;   // records in the slice
  uint8_t *slice;    // slice start
  int32_t current;   // index of the current record in the slice
};

void setReason(char reason[8], const char *id) {
  std::memset(reason, 0, 8);
  std::memcpy(reason, id, 5);
}

// Reads as many records as fit or remain into the run's slice. 0, or the reason id.
const char *refill(Run &run, QSXFileHandle input, int32_t recordLength, int32_t perSlice) {
  int32_t n = run.left < perSlice ? run.left : perSlice;
  if (coFileSeek(input, run.offset, 0) < 0) return "UPS16";
  size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(recordLength);
  ptrdiff_t r = coSysReadAll(input, run.slice, bytes);
  if (r < 0 || static_cast<size_t>(r) != bytes) return "UPS17";
  run.offset += static_cast<int64_t>(bytes);
  run.left -= n;
  run.inSlice = n;
  run.current = 0;
  return nullptr;
}

} // namespace

bool qsx_sort_write(QSXFileHandle h, int32_t offset, const uint8_t *data, size_t n) {
  if (h < 0 || offset < -1) return false;
  const int64_t at = offset == -1 ? coFileSeek(h, 0, 2) : coFileSeek(h, offset, 0);
  if (at < 0 || static_cast<uint64_t>(at) + n > 0x7FFFFFFF) return false; // offsets stay 32-bit
  return n == 0 || coSysWriteAll(h, data, n);
}

int qsx_merge_runs(QSXFileHandle output, QSXFileHandle input, int32_t runCount,
                   int32_t recordLength, const int32_t *runStart, const int32_t *runRecords,
                   int32_t bufferSize, uint8_t *inputArea, uint8_t *outputBuffer,
                   QSXRecordCompare compare, char reason[8]) {
  std::memset(reason, 0, 8);
  if (runCount <= 0) return 0;
  int32_t sliceBytes = bufferSize / runCount;
  if (recordLength <= 0 || sliceBytes < recordLength || bufferSize < recordLength) {
    setReason(reason, "UPS19");
    return 8;
  }
  int32_t perSlice = sliceBytes / recordLength;
  std::vector<Run> runs;
  try {
    runs.resize(static_cast<size_t>(runCount));
  } catch (const std::bad_alloc &) {
    setReason(reason, "UPS11");
    return 8;
  }
  for (int32_t i = 0; i < runCount; ++i) {
    Run &r = runs[static_cast<size_t>(i)];
    r.offset = runStart[i];
    r.left = runRecords[i] < 0 ? 0 : runRecords[i];
    r.inSlice = 0;
    r.current = 0;
    r.slice = inputArea + static_cast<size_t>(i) * static_cast<size_t>(sliceBytes);
    if (r.left > 0) {
      if (const char *id = refill(r, input, recordLength, perSlice)) {
        setReason(reason, id);
        return 8;
      }
    }
  }
  size_t used = 0;
  // The output goes out a megabyte at a time: a piece that stays in the cache while it is
  // written, and the rest of the output buffer is never touched.
  const size_t cap = std::min<size_t>(static_cast<size_t>(bufferSize), size_t{1} << 20) /
                     static_cast<size_t>(recordLength) * static_cast<size_t>(recordLength);
  for (;;) {
    int32_t best = -1;
    const uint8_t *bestRec = nullptr;
    for (int32_t i = 0; i < runCount; ++i) {
      Run &r = runs[static_cast<size_t>(i)];
      if (r.current >= r.inSlice && r.left > 0) {
        if (const char *id = refill(r, input, recordLength, perSlice)) {
          setReason(reason, id);
          return 8;
        }
      }
      if (r.current >= r.inSlice) continue;
      const uint8_t *rec = r.slice + static_cast<size_t>(r.current) * recordLength;
      if (best < 0 || compare(rec, bestRec) < 0) { // invariant (3)
        best = i;
        bestRec = rec;
      }
    }
    if (best < 0) break;
    if (used + static_cast<size_t>(recordLength) > cap) {
      if (!qsx_sort_write(output, -1, outputBuffer, used)) {
        setReason(reason, "UPS18");
        return 8;
      }
      used = 0;
    }
    std::memcpy(outputBuffer + used, bestRec, static_cast<size_t>(recordLength));
    used += static_cast<size_t>(recordLength);
    ++runs[static_cast<size_t>(best)].current;
  }
  if (used > 0 && !qsx_sort_write(output, -1, outputBuffer, used)) {
    setReason(reason, "UPS18");
    return 8;
  }
  return 0;
}
