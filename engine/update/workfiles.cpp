// The work files of an update collection: one descriptor per fixed-record file, the work file
// written during the collection and its sorted form read back at the end.
//
// Purpose: the word work files and the attribute work file keep one record per occurrence; this
// module owns what they share: the registered names and mode strings, the header record, the
// buffered writes and reads, the checked close, the file sort and the sorted runs.
//
// Design and states (one descriptor):
//   write mode, closed --open()--> write mode, open --closeFile()--> write mode, closed
//   write mode, closed --sort() or close()--> read mode, closed (the work file removed)
//   write mode, open --appendRun()...--> closeFile() --readRuns()--> read mode over the runs,
//     closed (the records were sorted in memory and written once; no sorted file)
//   read mode, closed --open()--> read mode, open --next() to the end, close()--> removed (the
//     sorted file, or the work file whose runs were read)
// reset() goes back to write mode from any state.
//
// Invariants:
//   (1) Records are written through the 32 KB buffer of the descriptor's QSXWorkFile: one
//       record never costs a system call of its own, and the close writes the last buffer and
//       checks it together with the close itself.
//   (2) A sorted file is read only after its header record named the work file it came from; a
//       file that ends inside a record is a read failure, never a partial record.
//   (3) The file sort is asked for the records behind one header record of the record length.
//
// Byte layout: header record = the work file's name, blanks (0x20) to the record length; the
// records behind it are the owner's (word and attribute records).
//
// Crash or failure: the files are temporary entries of the session's registry; whatever a failed
// collection leaves is removed by the session's clean-up.
#include "engine/update/workfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/os/system.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/fileprim.h"
#include "engine/kernel/tempfiles.h"
#include "services/error/exception.h"

const char QSX_WORK_WRITE_MODE[] = "wb, blksize=32756";
const char QSX_WORK_READ_MODE[] = "rb, blksize=32756";

namespace {
const char kModule[] = "qsxwkfl";
const char kFunction[] = "QSXWorkFileDescriptor";
const unsigned long kFileWriteError = 1003; // G_FILE_WRITE_ERROR: file, error name, its text

template <uint32_t N> int compareRecords(const void *a, const void *b) {
  return std::memcmp(a, b, N);
}
} // namespace

QSXRecordCompare qsx_work_record_compare(uint32_t recordLength) {
  switch (recordLength) {
  case 10: return compareRecords<10>;
  case 19: return compareRecords<19>;
  case 20: return compareRecords<20>;
  case 21: return compareRecords<21>;
  case 22: return compareRecords<22>;
  case 23: return compareRecords<23>;
  case 24: return compareRecords<24>;
  case 25: return compareRecords<25>;
  case 27: return compareRecords<27>;
  case 29: return compareRecords<29>;
  case 33: return compareRecords<33>;
  case 37: return compareRecords<37>;
  case 51: return compareRecords<51>;
  case 269: return compareRecords<269>;
  default: return nullptr;
  }
}

QSXWorkFileDescriptor::QSXWorkFileDescriptor(const char *workName, const char *sortedName,
                                             uint32_t maxLength, uint32_t recordLength)
    : workName_(workName), sortedName_(sortedName), maxLength_(maxLength),
      recordLength_(recordLength) {}

QSXWorkFileDescriptor::~QSXWorkFileDescriptor() {
  if (file_ && file_->handle >= 0) {
    file_->reading = true; // nothing more is written from a destructor
    (void)qsx_work_close(file_.get());
  }
  closeRuns();
}

void QSXWorkFileDescriptor::closeRuns() {
  merger_.reset();
  if (runFile_ >= 0) (void)qsx_file_close(&runFile_);
  runFile_ = -1;
}

void QSXWorkFileDescriptor::fail(unsigned long message, int line) const {
  const int sys = file_ ? file_->sysError : 0;
  if (sys > 0 && (message == QSX_MSG_WRITE || message == QSX_MSG_CLOSE)) {
    // The system refused the write (a full disk, say): the operator needs the file and the
    // system's reason, not the engine's internal name of the work file.
    char path[264];
    if (!anchor_ || qsx_temp_file_path(path, name(), anchor_) != 0)
      std::snprintf(path, sizeof path, "%s", name());
    ::qsxRaise(qsxFileException(kFileWriteError, path, sys), kModule, kFunction,
               static_cast<unsigned long>(line));
  }
  ::qsxRaise(QSXException(message, name()), kModule, kFunction, static_cast<unsigned long>(line));
}

void QSXWorkFileDescriptor::reset() {
  open_ = false;
  if (file_ && file_->handle >= 0) {
    file_->reading = true;
    (void)qsx_work_close(file_.get());
  }
  closeRuns();
  runStart_.clear();
  runRecords_.clear();
  writeMode_ = true;
  written_ = 0;
}

void QSXWorkFileDescriptor::open(Zebsyscb *anchor, uint8_t *mergeArea, size_t mergeBytes) {
  anchor_ = anchor;
  if (!file_) {
    file_.reset(new (std::nothrow) QSXWorkFile());
    if (!file_) QSX_OUT_OF_STORAGE(kModule, kFunction);
  }
  uint8_t header[512]; // the longest record is 269 bytes
  std::memset(header, ' ', recordLength_);
  std::memcpy(header, workName_, std::min<size_t>(std::strlen(workName_), recordLength_));
  if (writeMode_) {
    written_ = 0;
    if (!qsx_work_open(file_.get(), workName_, QSX_WORK_WRITE_MODE, anchor))
      fail(QSX_MSG_OPEN_WRITE, __LINE__);
    open_ = true;
    write(header);
    return;
  }
  if (!runStart_.empty()) { // the sorted runs of the work file, merged as they are read
    closeRuns();
    runFile_ = qsx_temp_file_open(workName_, CO_KOPEN_READ, anchor);
    if (runFile_ < 0) fail(QSX_MSG_OPEN_READ, __LINE__);
    uint8_t head[512];
    int32_t got = static_cast<int32_t>(recordLength_);
    if (qsx_file_read(0, &got, head, runFile_) != 0 || std::memcmp(head, header, recordLength_) != 0)
      fail(QSX_MSG_OPEN_READ, __LINE__); // invariant (2)
    merger_.reset(new (std::nothrow) QSXRunMerger());
    if (!merger_) QSX_OUT_OF_STORAGE(kModule, kFunction);
    char reason[8];
    if (merger_->start(runFile_, runCount(), static_cast<int32_t>(recordLength_), runStart_.data(),
                       runRecords_.data(), mergeArea, mergeBytes, nullptr, true, reason) != 0)
      fail(QSX_MSG_OPEN_READ, __LINE__);
    return;
  }
  if (!qsx_work_open(file_.get(), sortedName_, QSX_WORK_READ_MODE, anchor))
    fail(QSX_MSG_OPEN_READ, __LINE__);
  int rc = 0;
  const uint8_t *h = qsx_work_next(file_.get(), recordLength_, &rc);
  if (!h || std::memcmp(h, header, recordLength_) != 0) fail(QSX_MSG_OPEN_READ, __LINE__); // (2)
}

const uint8_t *QSXWorkFileDescriptor::nextRecord() {
  if (merger_) { // the merge answered no record: at its end, or failed
    if (!merger_->failed()) return nullptr;
    fail(QSX_MSG_READ, __LINE__);
  }
  int rc = 0;
  const uint8_t *r = qsx_work_next(file_.get(), recordLength_, &rc);
  if (r || rc == QSX_FILE_EOF) return r;
  fail(QSX_MSG_READ, __LINE__); // invariant (2)
}

uint64_t QSXWorkFileDescriptor::closeFile() {
  open_ = false;
  if (!isOpen()) return written_;
  if (qsx_work_close(file_.get()) != 0) fail(QSX_MSG_CLOSE, __LINE__); // invariant (1)
  return written_;
}

void QSXWorkFileDescriptor::close() {
  open_ = false;
  if (file_ && file_->handle >= 0) {
    file_->reading = true;
    (void)qsx_work_close(file_.get());
  }
  closeRuns();
  if (anchor_) qsx_temp_file_remove(name(), anchor_); // a file read through its runs: the work file
  runStart_.clear();
  runRecords_.clear();
  writeMode_ = false;
}

void QSXWorkFileDescriptor::appendRun(QSXLoadSorter &sorter, const uint8_t *records, int32_t count,
                                      int32_t groupLength) {
  int line = 0;
  if (const unsigned long message = writeRun(sorter, records, count, groupLength, &line)) fail(message, line);
}

unsigned long QSXWorkFileDescriptor::writeRun(QSXLoadSorter &sorter, const uint8_t *records, int32_t count,
                                              int32_t groupLength, int *line) {
  *line = __LINE__;
  if (!open_) return QSX_MSG_WRITE; // not opened for writing
  if (count <= 0) return 0;
  // What waits in the buffer (the header) goes first: the run is appended behind it.
  if (qsx_work_flush(file_.get()) != 0) return QSX_MSG_WRITE;
  const int64_t at = static_cast<int64_t>(written_);
  if (at > 0x7FFFFFFF) return QSX_MSG_WRITE;
  errno = 0;
  const int rc = sorter.appendSorted(file_->handle, records, count, static_cast<int32_t>(recordLength_), groupLength);
  const int sys = errno;
  *line = __LINE__;
  if (rc == 10) return QSX_MSG_SORT_ALLOC;
  if (rc != 0) {
    file_->error = rc; // the file refuses further writes and its close fails
    if (file_->sysError == 0) file_->sysError = sys;
    return QSX_MSG_WRITE;
  }
  runStart_.push_back(static_cast<int32_t>(at));
  runRecords_.push_back(count);
  written_ += static_cast<uint64_t>(count) * recordLength_;
  return 0;
}

void QSXWorkFileDescriptor::readRuns() {
  open_ = false;
  writeMode_ = false;
}

void QSXWorkFileDescriptor::sort(int32_t bufferSize, uint8_t *buffer, uint8_t *workArea,
                                 QSXRecordCompare compare, bool bytewise, int32_t groupLength) {
  int rc = qsxflsrt_sort_file(workName_, sortedName_, static_cast<int32_t>(recordLength_),
                              static_cast<int32_t>(recordLength_), bufferSize, buffer, workArea,
                              anchor_, compare, nullptr, bytewise, groupLength); // invariant (3)
  if (rc == 0) {
    close();
    return;
  }
  fail(rc == 11 ? QSX_MSG_SORT_FILE : rc == 10 ? QSX_MSG_SORT_ALLOC : QSX_MSG_SORT, __LINE__);
}
