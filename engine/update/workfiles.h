// QSXWorkFileDescriptor: one fixed-record work file of an update collection (the word and
// attribute work files) with its sorted form.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/kernel/filesort.h"
#include "engine/kernel/sortruns.h"
#include "engine/kernel/updpath.h"
#include "services/buffer/zebsyscb.h"

// Messages of the work files (every one a QSXException with the file name as its one insert).
enum : unsigned long {
  QSX_MSG_OPEN_WRITE = 632,   // G_BII_OPEN_WRITE_ERR
  QSX_MSG_CLOSE = 633,        // G_BII_CLOSE_ERR
  QSX_MSG_WRITE = 634,        // G_BII_WRITE_ERR
  QSX_MSG_READ = 635,         // G_BII_READ_ERR
  QSX_MSG_OPEN_READ = 636,    // G_BII_OPEN_READ_ERR
  QSX_MSG_SORT_FILE = 687,    // G_UPSRT_FILE_ERROR (the file sort answered 11)
  QSX_MSG_SORT_ALLOC = 688,   // G_UPSRT_ALLOC_ERROR (10)
  QSX_MSG_SORT = 689          // G_UPSRT_SORT_ERROR (anything else)
};

// The mode strings of the work files: records go through a buffer of at least this block size.
extern const char QSX_WORK_WRITE_MODE[]; // "wb, blksize=32756"
extern const char QSX_WORK_READ_MODE[];  // "rb, blksize=32756"

// One work file: in write mode it names the work file, in read mode the sorted file. Records
// are `recordLength` bytes; the first record of both files is the header: the work file's name
// blank-padded to the record length. Memory only; one thread at a time (writeRun may run on
// another while the owner waits for it); every failure is thrown as the QSXException of the
// message above with the name of the file in hand.
class QSXWorkFileDescriptor {
public:
  QSXWorkFileDescriptor(const char *workName, const char *sortedName, uint32_t maxLength,
                        uint32_t recordLength);
  // Closes an open file without a check (an owner that cares calls closeFile first).
  ~QSXWorkFileDescriptor();
  QSXWorkFileDescriptor(const QSXWorkFileDescriptor &) = delete;
  QSXWorkFileDescriptor &operator=(const QSXWorkFileDescriptor &) = delete;

  // Back to write mode with no file open (a new collection).
  void reset();
  // Write mode: creates the work file through the session's registry (632) and writes the
  // header record (634). Read mode: opens the sorted file and reads its header record (636
  // when the file cannot be opened, the header cannot be read or does not name the work file).
  // A file written as sorted runs (runCount() > 0) is read from the work file instead, its runs
  // merged through `mergeArea` (mergeBytes bytes, used until the descriptor is closed).
  void open(Zebsyscb *anchor, uint8_t *mergeArea = nullptr, size_t mergeBytes = 0);
  // Appends one record of recordLength bytes; a failed write, or no work file open for writing,
  // throws 634.
  void write(const uint8_t *record) {
    if (!open_) fail(QSX_MSG_WRITE, __LINE__); // not opened for writing
    if (file_->fill + recordLength_ <= QSXWorkFile::kBuffer) {
      std::memcpy(file_->buffer + file_->fill, record, recordLength_);
      file_->fill += recordLength_;
    } else if (qsx_work_write(file_.get(), record, recordLength_) != 0) {
      fail(QSX_MSG_WRITE, __LINE__);
    }
    written_ += recordLength_;
  }
  // Write mode: sorts the `count` records at `records` (ordered as unsigned bytes) through
  // `sorter` and appends them to the work file as one sorted run behind what it holds (the header
  // and the runs before). A file written this way takes no records through write(). 634 when the
  // write fails, 688 when the sorter has no memory.
  void appendRun(QSXLoadSorter &sorter, const uint8_t *records, int32_t count, int32_t groupLength);
  // appendRun without throwing, for a caller on another thread while the owner leaves the
  // descriptor alone: 0, or the message appendRun would throw (*line: where it arose), which
  // raiseRun then throws on the owner's thread.
  unsigned long writeRun(QSXLoadSorter &sorter, const uint8_t *records, int32_t count, int32_t groupLength,
                         int *line);
  [[noreturn]] void raiseRun(unsigned long message, int line) const { fail(message, line); }
  // After closeFile() of a file written as runs: read mode over its runs, merged as they are read
  // (no sort and no sorted file).
  void readRuns();
  // Read mode: the next record (valid until the next call), or null at the end of the file. A
  // read failure, or a file that ends inside a record, throws 635.
  const uint8_t *next() {
    if (merger_) { // a file read through its runs (inline: every record of the word update)
      if (const uint8_t *r = merger_->next()) return r;
    }
    return nextRecord();
  }
  // A file read through its runs: the records next() would answer without a comparison and
  // their passing (QSXRunMerger::stretch and pass); none for a sorted file.
  [[nodiscard]] int32_t stretch(const uint8_t **first) const { return merger_ ? merger_->stretch(first) : 0; }
  void pass(int32_t k) {
    if (merger_) merger_->pass(k);
  }
  // Closes the open file (its last buffer written first) and answers the bytes written in write
  // mode (header included); a failed write or close throws 633.
  uint64_t closeFile();
  // Closes the descriptor: an open file is closed unchecked, and the file it names is removed.
  // Write mode switches to read mode; read mode stays (the sorted file is consumed).
  void close();
  // Sorts the work file into the sorted file by `compare` over whole records, the header kept
  // first; then close() (removing the work file). 687, 688 or 689 when the sort fails.
  // `bytewise`: `compare` orders the records as unsigned bytes (the sort may key on them);
  // `groupLength`: the file sort's hint on records arriving in order (qsxflsrt_sort_file).
  void sort(int32_t bufferSize, uint8_t *buffer, uint8_t *workArea, QSXRecordCompare compare,
            bool bytewise = false, int32_t groupLength = 0);
  // The sorted runs written to the work file (0: the records go through the file sort).
  [[nodiscard]] int32_t runCount() const { return static_cast<int32_t>(runStart_.size()); }

  const char *name() const { return writeMode_ || !runStart_.empty() ? workName_ : sortedName_; }
  const char *workName() const { return workName_; }
  const char *sortedName() const { return sortedName_; }
  uint32_t maxLength() const { return maxLength_; }
  uint32_t recordLength() const { return recordLength_; }
  bool writeMode() const { return writeMode_; }
  bool isOpen() const { return (file_ && file_->handle >= 0) || runFile_ >= 0; }

private:
  [[noreturn]] void fail(unsigned long message, int line) const;
  // next() past a merge's last record or failure, and for a sorted file.
  const uint8_t *nextRecord();
  const char *workName_;
  const char *sortedName_;
  uint32_t maxLength_;
  uint32_t recordLength_;
  bool writeMode_ = true;
  bool open_ = false;       // a work file is open for writing
  uint64_t written_ = 0;
  Zebsyscb *anchor_ = nullptr;
  std::unique_ptr<QSXWorkFile> file_;
  // The sorted runs of the work file (byte offset and records of each), and while they are read:
  // the work file and their merge.
  std::vector<int32_t> runStart_, runRecords_;
  std::unique_ptr<QSXRunMerger> merger_;
  QSXFileHandle runFile_ = -1;
  void closeRuns();
};

// A comparison of whole records of one of the work files' record lengths (19 to 37, 51, 269)
// as unsigned bytes; null for another length.
[[nodiscard]] QSXRecordCompare qsx_work_record_compare(uint32_t recordLength);
