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

void setReason(char reason[8], const char *id) {
  std::memset(reason, 0, 8);
  std::memcpy(reason, id, 5);
}

// Two records of n bytes as unsigned bytes (as memcmp does), eight at a time; the last piece read
// as the eight bytes ending the record (the bytes it shares with the piece before are equal).
inline int compareBytes(const uint8_t *a, const uint8_t *b, size_t n) {
  size_t i = 0;
  for (;; i += 8) {
    if (i + 8 > n) {
      if (i == n) return 0;
      if (n < 8) return std::memcmp(a + i, b + i, n - i);
      i = n - 8;
    }
    uint64_t u, v;
    std::memcpy(&u, a + i, 8);
    std::memcpy(&v, b + i, 8);
    if (u != v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      u = __builtin_bswap64(u);
      v = __builtin_bswap64(v);
#endif
      return u < v ? -1 : 1;
    }
    if (i + 8 == n) return 0;
  }
}

} // namespace

const char *QSXRunMerger::refill(Run &run) {
  const int32_t n = run.left < perSlice_ ? run.left : perSlice_;
  if (coFileSeek(input_, run.offset, 0) < 0) return "UPS16";
  const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(recordLength_);
  const ptrdiff_t r = coSysReadAll(input_, run.slice, bytes);
  if (r < 0 || static_cast<size_t>(r) != bytes) return "UPS17";
  run.offset += static_cast<int64_t>(bytes);
  run.left -= n;
  run.inSlice = n;
  run.current = 0;
  return nullptr;
}

// Whether run a's current record goes out before run b's: a run at its end goes after every
// other, equal records in run order (invariant 3).
inline bool QSXRunMerger::before(int32_t a, int32_t b) const {
  const Run &x = runs_[static_cast<size_t>(a)], &y = runs_[static_cast<size_t>(b)];
  if (x.current >= x.inSlice) return false;
  if (y.current >= y.inSlice) return true;
  const size_t length = static_cast<size_t>(recordLength_);
  const uint8_t *p = x.slice + static_cast<size_t>(x.current) * length;
  const uint8_t *q = y.slice + static_cast<size_t>(y.current) * length;
  const int c = bytewise_ ? compareBytes(p, q, length) : compare_(p, q);
  return c < 0 || (c == 0 && a < b);
}

// Whether record p of run a goes out before run b's current record (the order of before()).
inline bool QSXRunMerger::recordBefore(const uint8_t *p, int32_t a, int32_t b) const {
  const Run &y = runs_[static_cast<size_t>(b)];
  if (y.current >= y.inSlice) return true;
  const size_t length = static_cast<size_t>(recordLength_);
  const uint8_t *q = y.slice + static_cast<size_t>(y.current) * length;
  const int c = bytewise_ ? compareBytes(p, q, length) : compare_(p, q);
  return c < 0 || (c == 0 && a < b);
}

// The end of the winner's stretch: the first record of its slice from `from` on that does not go
// before the record of the run that comes next (the slice's end when all do). Records of one
// word stand together in a run, so the stretch is found by doubling steps and halving, in a few
// comparisons however long it is.
int32_t QSXRunMerger::stretchEnd(int32_t w, int32_t from) const {
  const Run &x = runs_[static_cast<size_t>(w)];
  if (second_ < 0) return x.inSlice;
  const size_t length = static_cast<size_t>(recordLength_);
  auto goes = [&](int32_t j) { return recordBefore(x.slice + static_cast<size_t>(j) * length, w, second_); };
  if (from >= x.inSlice || !goes(from)) return from;
  int32_t lo = from, hi = from, step = 1; // goes(lo); then !goes(hi)
  for (;;) {
    hi = lo + step < x.inSlice ? lo + step : x.inSlice - 1;
    if (hi == lo) return x.inSlice;
    if (!goes(hi)) break;
    lo = hi;
    if (step < (1 << 29)) step *= 2;
  }
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (goes(mid)) lo = mid;
    else hi = mid;
  }
  return hi;
}

int QSXRunMerger::start(QSXFileHandle input, int32_t runCount, int32_t recordLength,
                        const int32_t *runStart, const int32_t *runRecords, uint8_t *area,
                        size_t areaBytes, QSXRecordCompare compare, bool bytewise, char reason[8]) {
  std::memset(reason, 0, 8);
  input_ = input;
  recordLength_ = recordLength;
  compare_ = compare;
  bytewise_ = bytewise || !compare;
  handedOut_ = -1;
  limit_ = 0;
  failed_ = nullptr;
  runs_.clear();
  tree_.clear();
  if (runCount <= 0) return 0;
  const size_t sliceBytes = areaBytes / static_cast<size_t>(runCount);
  if (recordLength <= 0 || sliceBytes < static_cast<size_t>(recordLength)) {
    setReason(reason, "UPS19");
    return 8;
  }
  perSlice_ = static_cast<int32_t>(std::min<size_t>(sliceBytes / static_cast<size_t>(recordLength), 0x7FFFFFFF));
  try {
    runs_.resize(static_cast<size_t>(runCount));
    tree_.resize(static_cast<size_t>(runCount));
  } catch (const std::bad_alloc &) {
    setReason(reason, "UPS11");
    return 8;
  }
  for (int32_t i = 0; i < runCount; ++i) {
    Run &r = runs_[static_cast<size_t>(i)];
    r.offset = runStart[i];
    r.left = runRecords[i] < 0 ? 0 : runRecords[i];
    r.inSlice = 0;
    r.current = 0;
    r.slice = area + static_cast<size_t>(i) * sliceBytes;
    if (r.left > 0) {
      if (const char *id = refill(r)) {
        setReason(reason, id);
        return 8;
      }
    }
  }
  // The tree over runCount leaves (leaf i at runCount + i, node n above 2n and 2n + 1): each inner
  // node keeps the loser of its match, tree_[0] the overall winner.
  std::vector<int32_t> winner(2 * static_cast<size_t>(runCount));
  for (int32_t i = 0; i < runCount; ++i) winner[static_cast<size_t>(runCount + i)] = i;
  for (int32_t n = runCount - 1; n >= 1; --n) {
    const int32_t a = winner[static_cast<size_t>(2 * n)], b = winner[static_cast<size_t>(2 * n + 1)];
    const bool aWins = before(a, b);
    winner[static_cast<size_t>(n)] = aWins ? a : b;
    tree_[static_cast<size_t>(n)] = aWins ? b : a;
  }
  tree_[0] = runCount > 1 ? winner[1] : 0;
  findSecond();
  return 0;
}

// The run whose record comes next after the winner's: one of those the winner beat on its way
// up the tree.
void QSXRunMerger::findSecond() {
  const int32_t k = static_cast<int32_t>(runs_.size());
  second_ = -1;
  for (int32_t n = (tree_[0] + k) / 2; n >= 1; n /= 2) {
    const int32_t loser = tree_[static_cast<size_t>(n)];
    if (second_ < 0 || before(loser, second_)) second_ = loser;
  }
}

const uint8_t *QSXRunMerger::nextAfterStretch() {
  if (failed_ || runs_.empty()) return nullptr;
  const int32_t k = static_cast<int32_t>(runs_.size());
  if (handedOut_ >= 0) {
    // The record handed out last is passed only now, so that it stayed valid until this call.
    int32_t cur = handedOut_;
    Run &r = runs_[static_cast<size_t>(cur)];
    // Inside the winner's stretch its records go out without a comparison (next() takes those).
    if (++r.current < limit_) return r.slice + static_cast<size_t>(r.current) * static_cast<size_t>(recordLength_);
    handedOut_ = -1;
    if (r.current >= r.inSlice && r.left > 0) {
      if (const char *id = refill(r)) {
        failed_ = id;
        return nullptr;
      }
    }
    // Runs of word records hold a word's records of a range of documents, so the winner tends
    // to stay the winner for a while: it still is when it comes before the run that comes next
    // after it (then every match on its way up has the same loser as before).
    if (second_ < 0 || !before(cur, second_)) {
      for (int32_t n = (cur + k) / 2; n >= 1; n /= 2) {
        int32_t &loser = tree_[static_cast<size_t>(n)];
        if (before(loser, cur)) std::swap(loser, cur);
      }
      tree_[0] = cur;
      findSecond();
    }
  }
  const int32_t w = tree_[0];
  const Run &r = runs_[static_cast<size_t>(w)];
  if (r.current >= r.inSlice) return nullptr; // the winner at its end: every run is
  handedOut_ = w;
  limit_ = stretchEnd(w, r.current + 1);
  return r.slice + static_cast<size_t>(r.current) * static_cast<size_t>(recordLength_);
}

bool qsx_sort_write(QSXFileHandle h, int32_t offset, const uint8_t *data, size_t n) {
  if (h < 0 || offset < -1) return false;
  const int64_t at = offset == -1 ? coFileSeek(h, 0, 2) : coFileSeek(h, offset, 0);
  if (at < 0 || static_cast<uint64_t>(at) + n > 0x7FFFFFFF) return false; // offsets stay 32-bit
  return n == 0 || coSysWriteAll(h, data, n);
}

int qsx_merge_runs(QSXFileHandle output, QSXFileHandle input, int32_t runCount,
                   int32_t recordLength, const int32_t *runStart, const int32_t *runRecords,
                   int32_t bufferSize, uint8_t *inputArea, uint8_t *outputBuffer,
                   QSXRecordCompare compare, char reason[8], bool bytewise) {
  std::memset(reason, 0, 8);
  if (runCount <= 0) return 0;
  if (recordLength <= 0 || bufferSize < recordLength) {
    setReason(reason, "UPS19");
    return 8;
  }
  QSXRunMerger merger;
  if (int rc = merger.start(input, runCount, recordLength, runStart, runRecords, inputArea,
                            static_cast<size_t>(bufferSize), compare, bytewise, reason))
    return rc;
  const size_t length = static_cast<size_t>(recordLength);
  // The output goes out a megabyte at a time: a piece that stays in the cache while it is
  // written, and the rest of the output buffer is never touched.
  const size_t cap = std::min<size_t>(static_cast<size_t>(bufferSize), size_t{1} << 20) / length * length;
  size_t used = 0;
  while (const uint8_t *record = merger.next()) {
    if (used + length > cap) {
      if (!qsx_sort_write(output, -1, outputBuffer, used)) {
        setReason(reason, "UPS18");
        return 8;
      }
      used = 0;
    }
    std::memcpy(outputBuffer + used, record, length);
    used += length;
  }
  if (const char *id = merger.failed()) {
    setReason(reason, id);
    return 8;
  }
  if (used > 0 && !qsx_sort_write(output, -1, outputBuffer, used)) {
    setReason(reason, "UPS18");
    return 8;
  }
  return 0;
}
