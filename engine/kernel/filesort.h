// The kernel's file sort and its record sort lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/base/bulkmemory.h"
#include "engine/kernel/sortruns.h"
#include "services/buffer/zebsyscb.h"

// Sorts the fixed-length records of a registered work file (behind an optional header copied
// unchanged) into a second registered work file. Loads of bufferSize / recordLength records are
// sorted in `buffer` and written back over their place through `workArea` (bufferSize bytes, of
// which the output takes at most 1 MiB at a time: the rest is touched only by keys);
// the runs are then merged; a single load goes to the output directly. At most 512 loads.
// Returns 0; 8 (reading, positioning or more than 512 loads), 10 (no storage for the pointer
// array), 11 (open or write failure), or the merge's result. `reason` (8 bytes, optional) gets
// "UPS11", "UPS13", "UPS16", "UPS17", "UPS18" or "UPS19" (traced when set). `bytewise` says that
// `compare` orders records as unsigned bytes over their whole length (as memcmp does): a load of
// records of at least 8 bytes is then sorted by 12 of their bytes as keys, the bytes behind deciding
// only between equal keys (the same order, fewer and closer memory reads); the keys of records of
// 17 bytes and more are kept in the work area. `groupLength` (3 up to recordLength - 7, else not
// used) says that records mostly arrive in byte order among those that agree on their first
// groupLength bytes (as word records written document by document do): the buckets of large loads
// are then ordered group by group (the groups found by a hash of those bytes), each group's
// records kept in arrival order and repaired where that order was wrong. The hint never changes
// the order the sort gives.
[[nodiscard]] int qsxflsrt_sort_file(const char *inputName, const char *outputName,
                                     int32_t recordLength, int32_t headerLength,
                                     int32_t bufferSize, uint8_t *buffer, uint8_t *workArea,
                                     Zebsyscb *cb, QSXRecordCompare compare,
                                     char *reason = nullptr, bool bytewise = false,
                                     int32_t groupLength = 0);

// Sorts loads of records held in memory and appends each to a file as one sorted run: the sort
// of the file sort's keyed loads (records ordered as unsigned bytes over their whole length, at
// least 8 bytes), without reading the records from a file first. Memory: an order array for
// loads of up to `maxRecords` records, the bucket counters and a 1 MiB output piece in one block;
// the keys of a large bucket (and a grouped bucket's table of groups) that do not fit the piece in
// a block of their own, kept for the
// next loads. The order array is made as large as the loads need (up to `maxRecords`). One
// thread.
class QSXLoadSorter {
public:
  explicit QSXLoadSorter(size_t maxRecords);
  ~QSXLoadSorter();
  QSXLoadSorter(const QSXLoadSorter &) = delete;
  QSXLoadSorter &operator=(const QSXLoadSorter &) = delete;
  // False when there was no memory for the arrays.
  [[nodiscard]] bool ok() const { return block_ != nullptr; }
  // Sorts the `count` records at `records` (left unchanged) and appends them in that order to
  // the end of `h`. `groupLength` as for qsxflsrt_sort_file. 0; 10 no memory (or more than
  // maxRecords records); 11 a write failed or the file would reach 2^31 bytes.
  [[nodiscard]] int appendSorted(QSXFileHandle h, const uint8_t *records, int32_t count, int32_t recordLength,
                                 int32_t groupLength);

private:
  bool grow(size_t records);
  size_t maxRecords_;
  size_t capacity_ = 0; // records the order array holds
  size_t bytes_ = 0;
  uint8_t *block_ = nullptr;
  uint32_t *order_ = nullptr;
  uint32_t *counters_ = nullptr;
  uint8_t *chunk_ = nullptr;
  std::unique_ptr<CoBulkBlock> extra_; // keys that do not fit the piece
  size_t extraBytes_ = 0;
};

struct QSXSortList;
// Compare routine of a record sort list: the two records' data (each with its int16 length,
// counting its own two bytes, in the two bytes before it) and the list; negative, 0, positive.
typedef int (*QSXListCompare)(const uint8_t *a, const uint8_t *b, QSXSortList *list);

// Error codes of the record sort lists.
enum : int {
  QSX_LIST_END = 1,
  QSX_LIST_TOO_LONG = 2,    // a record does not fit in an empty buffer
  QSX_LIST_NO_SCRATCH = 3,  // the scratch file cannot be made
  QSX_LIST_WRITE = 4,
  QSX_LIST_READ = 5,
  QSX_LIST_SEEK = 6,
  QSX_LIST_NO_MEMORY = 7    // no memory for the merge streams
};

constexpr uint32_t QSX_LIST_BUFFER = 1024000;
constexpr uint32_t QSX_LIST_BUFFER_MIN = 102400;

// A new list whose scratch file goes into the work directory of the index of `slot`; null when
// no memory. The buffer is 1,024,000 bytes, halved down to 102,400 while allocation fails
// (`bufferSize` other than the default is for tests). With `order` set records come back in
// writing order, else sorted by `compare`.
[[nodiscard]] QSXSortList *qsx_list_file_open_read(void *callerValue, bool order,
                                                   QSXListCompare compare, uint32_t slot,
                                                   uint32_t bufferSize = QSX_LIST_BUFFER);
// The same with the scratch file in `directory` (ending with '/').
[[nodiscard]] QSXSortList *qsx_list_file_open_write(void *callerValue, bool order,
                                                    QSXListCompare compare, const char *directory,
                                                    uint32_t bufferSize = QSX_LIST_BUFFER);
// Collects a record of `length` bytes. 0 or an error code.
[[nodiscard]] int qsx_list_file_write(QSXSortList *list, const void *data, uint16_t length);
// The next record: 0 with *record its data (length in the two bytes before; valid until the next
// call), QSX_LIST_END at the end, or an error code.
[[nodiscard]] int qsx_list_file_read(QSXSortList *list, const uint8_t **record);
// Closes and deletes the scratch file and frees the list; null does nothing.
void qsx_list_file_free(QSXSortList *list);
// The caller value given at creation.
[[nodiscard]] void *qsx_list_file_caller_value(const QSXSortList *list);
// True when the list has made its scratch file (for tests and traces).
[[nodiscard]] bool qsx_list_file_spilled(const QSXSortList *list);
