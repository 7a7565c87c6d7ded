// The in-memory steps of the kernel's file sort: sorting record pointers and merging sorted runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/kernel/fileprim.h"

// Compare routine over two records: negative, 0 or positive.
typedef int (*QSXRecordCompare)(const void *a, const void *b);

// Sorts `count` record pointers by their records (non-recursive quicksort; the larger part is
// stacked and the smaller done first, so the 40-range stack never overflows). Equal records
// terminate; the order among them is not kept.
void qsx_sort_pointers(uint8_t **array, int32_t count, int32_t recordLength,
                       QSXRecordCompare compare);

// Writes n bytes at `offset` (-1: the end) of `h` in one call. False when the write fails or its
// end would reach 2^31 bytes (nothing is written then).
[[nodiscard]] bool qsx_sort_write(QSXFileHandle h, int32_t offset, const uint8_t *data, size_t n);

// The records of sorted runs of fixed-length records of one file, one at a time in merged order:
// a tournament of losers over the runs' current records, each run read through its own slice of
// an area. Equal records come out in run order. Memory: the run table and the tree only; one
// thread.
class QSXRunMerger {
public:
  QSXRunMerger() = default;
  QSXRunMerger(const QSXRunMerger &) = delete;
  QSXRunMerger &operator=(const QSXRunMerger &) = delete;

  // Prepares the merge of `runCount` runs of `input` (run i from byte runStart[i], runRecords[i]
  // records), each read through a slice of areaBytes / runCount bytes of `area`, and reads the
  // first slice of each. `bytewise` says that `compare` orders records as unsigned bytes over
  // their whole length (then compared inline, eight bytes at a time). 0, or 8 with `reason` (8
  // bytes) "UPS11" no storage for the run table, "UPS16" seek failed, "UPS17" read failed or cut
  // short, "UPS19" a slice cannot hold one record.
  [[nodiscard]] int start(QSXFileHandle input, int32_t runCount, int32_t recordLength,
                          const int32_t *runStart, const int32_t *runRecords, uint8_t *area,
                          size_t areaBytes, QSXRecordCompare compare, bool bytewise, char reason[8]);
  // The next record in merged order (valid until the next call), or null: at the end, or when a
  // run's next slice could not be read (failed() then holds the reason, "UPS16" or "UPS17").
  [[nodiscard]] const uint8_t *next() {
    // Inside the winner's stretch its records go out without a comparison (inline: most records).
    if (handedOut_ >= 0) {
      Run &r = runs_[static_cast<size_t>(handedOut_)];
      if (r.current + 1 < limit_) {
        ++r.current;
        return r.slice + static_cast<size_t>(r.current) * static_cast<size_t>(recordLength_);
      }
    }
    return nextAfterStretch();
  }
  [[nodiscard]] const char *failed() const { return failed_; }
  // The records next() would answer from here on without a comparison (the rest of the winner's
  // stretch, one after the other from *first): their count, 0 when the next call compares.
  [[nodiscard]] int32_t stretch(const uint8_t **first) const {
    if (handedOut_ < 0) return 0;
    const Run &r = runs_[static_cast<size_t>(handedOut_)];
    *first = r.slice + static_cast<size_t>(r.current + 1) * static_cast<size_t>(recordLength_);
    return limit_ - r.current - 1 > 0 ? limit_ - r.current - 1 : 0;
  }
  // Takes k (at most stretch()) of those records as k calls of next() would; the last one taken
  // stays valid until the next call.
  void pass(int32_t k) {
    if (k > 0) runs_[static_cast<size_t>(handedOut_)].current += k;
  }

private:
  struct Run {
    int64_t offset;    // file offset of the next record not yet read
    int32_t left;      // records left in the file
    int32_t inSlice;   // records in the slice
    uint8_t *slice;    // slice start
    int32_t current;   // index of the current record in the slice
  };
  const uint8_t *nextAfterStretch();
  inline bool before(int32_t a, int32_t b) const;
  inline bool recordBefore(const uint8_t *p, int32_t a, int32_t b) const;
  int32_t stretchEnd(int32_t w, int32_t from) const;
  const char *refill(Run &run);
  void findSecond();

  QSXFileHandle input_ = -1;
  int32_t recordLength_ = 0;
  int32_t perSlice_ = 0;
  QSXRecordCompare compare_ = nullptr;
  bool bytewise_ = false;
  std::vector<Run> runs_;
  std::vector<int32_t> tree_;  // tree_[0] the winner, tree_[1..] the losers of the inner nodes
  int32_t handedOut_ = -1;     // the run whose current record the last next() answered
  int32_t second_ = -1;        // the run whose record comes after the winner's (-1: one run)
  int32_t limit_ = 0;          // the winner's records before this index of its slice go out before
                               // the second's record
  const char *failed_ = nullptr;
};

// Merges `runCount` sorted runs of fixed-length records of the input file (run i from byte
// runStart[i], runRecords[i] records) into the output file at its end, through `inputArea` of
// `bufferSize` bytes and at most 1 MiB of `outputBuffer` (of `bufferSize` bytes) (QSXRunMerger).
// Equal records come out in run order. Returns 0, or 8 with `reason` (8 bytes) holding "UPS11" no
// storage for the run table, "UPS16" seek failed, "UPS17" read failed or cut short, "UPS18" write
// failed, "UPS19" a run's slice of the input area cannot hold one record.
[[nodiscard]] int qsx_merge_runs(QSXFileHandle output, QSXFileHandle input, int32_t runCount,
                                 int32_t recordLength, const int32_t *runStart,
                                 const int32_t *runRecords, int32_t bufferSize,
                                 uint8_t *inputArea, uint8_t *outputBuffer,
                                 QSXRecordCompare compare, char reason[8], bool bytewise = false);
