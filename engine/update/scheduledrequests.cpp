// qsxiqreq: the per-index request queue.
//
// (1) Purpose. Every index keeps its pending document requests (add or replace, delete) in
//     "koviq.dat" in its data directory. Schedulers append batches; an update reads a slice,
//     performs it in document-id order with one request per document, and rewrites the queue
//     without what it performed; the clear reads the whole queue and empties it.
//
// (2) Byte layout (little-endian, nothing padded):
//
//       offset  width  field
//       0       4      header: count of requests in complete batches
//       then records back to back:
//       0       4      type, low byte 'B' first of a batch, 'C' further, 'E' end of a batch
//       4       16     the writer's time stamp, 16 digits YYYYMMDDhhmmsshh
//       20      2      n + 2, n = id length (n <= 250)
//       22      n      id bytes ('E': ten 0xFF bytes)
//       22 + n  4      status, low byte 0xC6 add or replace, 0xC4 delete (not in 'E')
//
//     A batch is the run of records with one time stamp, closed by its 'E' record; the header
//     counts only requests of complete batches and changes only after the 'E' is on disk.
//
// (3) States of one pass. Sort mode (default): read() puts every record of the queue into the
//     batch sort, sort() drops batches without 'E' and orders the rest by id, the request
//     written last first. Sorted-file mode: when the queue starts with the object's own time
//     stamp (the remainder an earlier pass of the same update left), read() copies the queue
//     and getNextDIDListEntry() walks the copy up to the remainder's 'E', unsorted.
//     removePerformedRequests() writes "koviqtmp.dat": the rest of the slice as the new
//     remainder, then every record appended behind the slice; then the renames.
//
//     The slice is what the queue holds when read() reads it (under the queue controller, so
//     no batch is being written then), and requests are ordered by their place in the file,
//     which is the order they were written in: appends go to the end, and a rewrite keeps the
//     order. The stamps are local time, which goes back when the clock is set back or the hour
//     at the end of summer time repeats: ordered by stamp, requests written before such a step
//     would look newer than every update started after it and wait behind them, and a later
//     request for a document could lose to an earlier one. So no stamp orders anything; they
//     tell batches apart and name the remainder.
//
// (4) Invariants.
//     (a) Every record in the file but a last one cut short by a kill parses; an append first
//         cuts such a record (cutTornTail), so records never follow torn bytes.
//     (b) A batch's stamp differs from the stamp of the record the queue ends with when the
//         batch begins: the object's time at init when the queue is empty or ends with an 'E'
//         of another stamp, else a time whose hundredth moved past init's (waited for before
//         the first record; an update pass stamps with its start time and a pass that writes
//         nothing never waits). So under the queue controller a batch's stamp differs from the
//         one written just before it; an 'E' validates only its own batch: the records from the
//         batch's 'B' (or from the 'E' before) on that carry its stamp.
//     (c) The rewrite carries over every record behind the slice, from the offset the slice
//         ended at (the end of the last whole record read, or the remainder's 'E') to the end
//         of the file, whatever the header says; complete batches are counted again, per time
//         stamp.
//     (d) "koviqtmp.dat" and the directory are synced before "koviq.dat" is renamed away.
//
// (5) Concurrency: one thread; the callers hold the index's queue controller around init with
//     schedule and endSchedule, around init with read and sort, and around the rewrite.
//
// (6) Kills. Inside schedule or endSchedule before the 'E': the partial batch is never counted
//     nor returned; a record cut short is cut by the next append. Between the 'E' and the
//     header: the batch is complete, returned by the next read and counted by the next rewrite.
//     Inside a rewrite before the first rename: "koviq.dat" is intact, a stale "koviqtmp.dat"
//     is emptied by the next rewrite. Between the renames: only "koviqold.dat" holds the queue,
//     and the next init renames it back. After the second rename: the new queue is in place and
//     a left "koviqold.dat" is deleted by the next rewrite.
#include "engine/update/scheduledrequests.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/base/coding.h"
#include "common/console/stdstreams.h"
#include "common/fs/file.h"
#include "common/fs/filename.h"
#include "common/fs/plainfile.h"
#include "engine/kernel/filesort.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxiqreq";
const unsigned short kComponent = 14;
const unsigned short kClass = 15;
const char kTmpName[] = "koviqtmp.dat";
const char kOldName[] = "koviqold.dat";
const uint16_t kEndIdLength = 10;

// In the sort units a record's place in the queue stands where its stamp is in the file: the
// number of its batch (bytes 0-3 of the 16) and of the record (bytes 4-7), both counted from the
// head of the queue and big-endian, so that they compare as bytes; the rest is zero.
constexpr size_t kPlace = 2;     // the place's offset in a unit
constexpr size_t kBatchBytes = 4; // the batch's number, the first bytes of the place

// Batch sort: the batches in queue order, then the type descending ('E' before 'C' before 'B').
int batchCompare(const uint8_t *a, const uint8_t *b, QSXSortList *) {
  int c = std::memcmp(a + kPlace, b + kPlace, kBatchBytes);
  if (c) return c;
  return static_cast<int>(b[1]) - static_cast<int>(a[1]);
}

// Document sort: the ids (unsigned bytes, then the shorter first), then the record written last
// first.
int documentCompare(const uint8_t *a, const uint8_t *b, QSXSortList *) {
  uint16_t na = static_cast<uint16_t>(load_u16le(a + 18) - 2);
  uint16_t nb = static_cast<uint16_t>(load_u16le(b + 18) - 2);
  int c = std::memcmp(a + 20, b + 20, na < nb ? na : nb);
  if (c) return c;
  if (na != nb) return na < nb ? -1 : 1;
  return std::memcmp(b + kPlace, a + kPlace, 16);
}

bool isType(uint8_t t) { return t == QSX_REQUEST_FIRST || t == QSX_REQUEST_MORE || t == QSX_REQUEST_END; }
bool isStatus(uint8_t s) { return s == QSX_SCHEDULE_ADD || s == QSX_SCHEDULE_DELETE; }

// True when the 32 bytes are a whole 'E' record.
bool isEndRecord(const uint8_t *p) {
  if (load_u32le(p) != static_cast<uint32_t>(QSX_REQUEST_END)) return false;
  for (int i = 4; i < 20; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  if (load_u16le(p + 20) != kEndIdLength + 2) return false;
  for (int i = 22; i < 32; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

std::string decimal(int v) { return std::to_string(v); }

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXDIDListEntry

QSXDIDListEntry::QSXDIDListEntry(const QSXDocumentID &id, int32_t status) : status_(status), did_(id) {}

QSXDIDListEntry::QSXDIDListEntry(const QSXDIDListEntry &o)
    : QSXPersistency(o), status_(o.status_), did_(o.did_) {}

QSXDIDListEntry &QSXDIDListEntry::operator=(const QSXDIDListEntry &o) {
  status_ = o.status_;
  did_ = o.did_;
  return *this;
}

void QSXDIDListEntry::write(QSXMediaInterface &m) const {
  did_.write(m);
  m << static_cast<int>(status_);
}

void QSXDIDListEntry::read(QSXMediaInterface &m) {
  did_.read(m);
  int s = 0;
  m >> s;
  status_ = s;
}

// ---------------------------------------------------------------------------------------------
// Records and header

QSXScheduledRequests::IQIntern::IQIntern() { std::memset(unit_, 0, sizeof unit_); }

uint16_t QSXScheduledRequests::IQIntern::idLength() const {
  return static_cast<uint16_t>(load_u16le(unit_ + 18) - 2);
}

void QSXScheduledRequests::IQIntern::read(QSXMediaInterface &m) {
  static const char *const fn = "QSXScheduledRequests::IQIntern::read(QSXMediaInterface&)";
  uint8_t b[4];
  m.read(reinterpret_cast<char *>(b), 4);
  if (m.fail()) return;
  uint8_t type = b[0];
  if (!isType(type)) {
    if (isStatus(type)) QSX_THROW(kModule, fn, 972, "Found RequestType instead ScheduleStatus");
    QSX_THROW(kModule, fn, 973);
  }
  m.read(reinterpret_cast<char *>(unit_ + 2), 18);
  if (m.fail()) return;
  uint16_t stored = load_u16le(unit_ + 18);
  if (stored < 2 || stored > kMaxIdLength + 2) { // not a record of ours: damaged, not torn
    m.clear(QSXMediaInterface::failbit);
    return;
  }
  if (stored > 2) m.read(reinterpret_cast<char *>(unit_ + 20), stored - 2);
  if (m.fail()) return;
  uint8_t status = 0;
  if (type != QSX_REQUEST_END) {
    m.read(reinterpret_cast<char *>(b), 4);
    if (m.fail()) return;
    status = b[0];
    if (!isStatus(status)) {
      if (isType(status)) QSX_THROW(kModule, fn, 972, "Found ScheduleStatus instead RequestType");
      QSX_THROW(kModule, fn, 973);
    }
  }
  unit_[0] = status;
  unit_[1] = type;
  length = static_cast<int16_t>(stored + 16);
}

void QSXScheduledRequests::IQIntern::write(QSXMediaInterface &m) const {
  uint8_t out[kUnitMax + 6];
  uint16_t n = idLength();
  store_u32le(out, unit_[1]);
  std::memcpy(out + 4, unit_ + 2, 18 + n); // time, length, id
  size_t size = 22 + n;
  if (unit_[1] != QSX_REQUEST_END) {
    store_u32le(out + size, unit_[0]);
    size += 4;
  }
  m.write(reinterpret_cast<const char *>(out), static_cast<int>(size));
}

void QSXScheduledRequests::IQIntern::setUnit(const uint8_t *unit) {
  std::memcpy(unit_, unit, 20 + (load_u16le(unit + 18) - 2));
}

void QSXScheduledRequests::IQIntern::set(int32_t type, const char *time16, const QSXDocumentID &id,
                                         int32_t status) {
  unit_[0] = static_cast<uint8_t>(status & 0xFF);
  unit_[1] = static_cast<uint8_t>(type & 0xFF);
  std::memcpy(unit_ + 2, time16, 16);
  uint16_t n = id.get_length() > kMaxIdLength ? kMaxIdLength : id.get_length();
  store_u16le(unit_ + 18, static_cast<uint16_t>(n + 2));
  if (n) std::memcpy(unit_ + 20, id.get_bytes(), n);
  length = static_cast<int16_t>(n + 18);
}

void QSXScheduledRequests::IQIntern::setEnd(const char *time16) {
  unit_[0] = 0;
  unit_[1] = QSX_REQUEST_END;
  std::memcpy(unit_ + 2, time16, 16);
  store_u16le(unit_ + 18, kEndIdLength + 2);
  std::memset(unit_ + 20, 0xFF, kEndIdLength);
  length = kEndIdLength + 18;
}

void QSXScheduledRequests::IQHeader::write(QSXMediaInterface &m) const {
  uint8_t b[4];
  store_u32le(b, count);
  m.write(reinterpret_cast<const char *>(b), 4);
}

void QSXScheduledRequests::IQHeader::read(QSXMediaInterface &m) {
  uint8_t b[4];
  m.read(reinterpret_cast<char *>(b), 4);
  if (!m.fail()) count = load_u32le(b);
}

// ---------------------------------------------------------------------------------------------
// The queue

QSXScheduledRequests::QSXScheduledRequests(const QSXLocation &indexLocation,
                                           const QSXLocation &workLocation)
    : indexLocation_(indexLocation), workLocation_(workLocation) {}

QSXScheduledRequests::~QSXScheduledRequests() {
  freeSorts();
  if (sortedCopy_) {
    (void)sortedCopy_->close();
    (void)sortedCopy_->remove();
  }
}

void QSXScheduledRequests::freeSorts() {
  qsx_list_file_free(batchSort_);
  batchSort_ = nullptr;
  qsx_list_file_free(documentSort_);
  documentSort_ = nullptr;
}

std::string QSXScheduledRequests::path(const char *name) const {
  return std::string(indexLocation_.get_value(), indexLocation_.get_length()) + name;
}

void QSXScheduledRequests::readHeader(QSXFstream &f, QSXPersistency &h) {
  if (f.seekPosition(0) < 0)
    QSX_THROW(kModule, "QSXScheduledRequests::readHeader(QSXFstream&,QSXPersistency&)", 1005,
              f.get_name().c_str());
  h.read(f);
  if (f.fail())
    QSX_THROW(kModule, "QSXScheduledRequests::readHeader(QSXFstream&,QSXPersistency&)", 1002,
              f.get_name().c_str());
}

void QSXScheduledRequests::writeHeader(QSXFstream &f, QSXPersistency &h) {
  if (f.seekPosition(0) >= 0) {
    h.write(f);
    f.flush();
  }
  if (f.fail())
    QSX_THROW(kModule, "QSXScheduledRequests::writeHeader(QSXFstream&,QSXPersistency&)", 1003,
              f.get_name().c_str());
}

bool QSXScheduledRequests::readRecord(QSXFstream &f, IQIntern &r, const std::string &name) {
  r.read(f);
  if (!f.fail()) return true;
  if (f.eof()) { // the end of the data, clean or a record cut short by a kill
    f.clear();
    return false;
  }
  QSX_THROW(kModule, "QSXScheduledRequests::read()", 1002, name.c_str());
}

void QSXScheduledRequests::init(const char *fileName, const bool keep) {
  static const char *const fn = "QSXScheduledRequests::init(const char*,const bool)";
  QSXFunctionTrace trace(kComponent, kClass, "init");
  // The time at init; invariant (b) is kept by stampOwnBatch before the first record written.
  time_.refresh();
  stampSet_ = false;
  fileName_ = fileName && *fileName ? fileName : "koviq.dat";
  const std::string queue = path(fileName_.c_str());
  const std::string old = path(kOldName);
  if (!CoPlainFile::exists(queue.c_str()) && CoPlainFile::exists(old.c_str())) {
    // A kill between the rewrite's renames: the old queue is whole.
    trace << "recovery: " << old.c_str();
    if (CoPlainFile::rename(old.c_str(), queue.c_str()) != 0) QSX_THROW(kModule, fn, 1006, old.c_str());
    if (coSyncParentDirectory(queue) != 0) QSX_THROW(kModule, fn, 1003, queue.c_str());
  }
  QSXFstream f;
  int mode = QSX_FSTREAM_READWRITE | QSX_FSTREAM_CREATE | QSX_FSTREAM_BINARY |
             (keep ? 0 : QSX_FSTREAM_TRUNCATE);
  if (!f.open(queue.c_str(), mode, QSX_SHARE_DENY_WRITE)) QSX_THROW(kModule, fn, 1000, queue.c_str());
  if (f.size() < 4) {
    header_.count = 0;
    writeHeader(f, header_);
  } else {
    readHeader(f, header_);
  }
  if (f.close() != 0) QSX_THROW(kModule, fn, 1003, queue.c_str());
}

void QSXScheduledRequests::stampOwnBatch() {
  if (stampSet_) return;
  stampSet_ = true;
  // Invariant (b): a stamp of its own. The time at init differs from a last 'E' of another
  // stamp; only after a record of the same stamp or of a batch cut short by a kill (whose stamp
  // would have to be read from the batch's start) is the next hundredth waited for.
  if (tail_ == Tail::kNothing || (tail_ == Tail::kEnd && !(time_ == tailStamp_))) return;
  const QSXTime16 at = time_;
  for (int i = 0; i < 1000 && time_ == at; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    time_.refresh();
  }
}

void QSXScheduledRequests::init4Read() {
  std::string queue = path(fileName_.c_str());
  queueFile_.reset(new QSXFstream());
  if (!queueFile_->open(queue.c_str(), QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL))
    QSX_THROW(kModule, "QSXScheduledRequests::init4Read()", 1000, queue.c_str());
}

void QSXScheduledRequests::deInit4Read() { queueFile_.reset(); }

void QSXScheduledRequests::init4Write() {
  std::string queue = path(fileName_.c_str());
  queueFile_.reset(new QSXFstream());
  if (!queueFile_->open(queue.c_str(), QSX_FSTREAM_READWRITE | QSX_FSTREAM_BINARY, QSX_SHARE_DENY_WRITE))
    QSX_THROW(kModule, "QSXScheduledRequests::init4Write()", 1001, queue.c_str());
  cutTornTail();
  if (queueFile_->seekPositionRel(0, QSXMediaInterface::end) < 0)
    QSX_THROW(kModule, "QSXScheduledRequests::init4Write()", 1001, queue.c_str());
}

void QSXScheduledRequests::deInit4Write() {
  std::string name = queueFile_ ? queueFile_->get_name() : path(fileName_.c_str());
  bool ok = !queueFile_ || (queueFile_->close() == 0 && !queueFile_->fail());
  queueFile_.reset();
  if (!ok) QSX_THROW(kModule, "QSXScheduledRequests::deInit4Write()", 1003, name.c_str());
}

void QSXScheduledRequests::cutTornTail() {
  static const char *const fn = "QSXScheduledRequests::init4Write()";
  QSXFstream &f = *queueFile_;
  tail_ = Tail::kOther;
  long size = f.size();
  if (size < 4) QSX_THROW(kModule, fn, 1002, f.get_name().c_str());
  if (size == 4) {
    tail_ = Tail::kNothing;
    return;
  }
  if (size >= 4 + static_cast<long>(kEndRecordSize)) { // the usual case: the file ends with an 'E'
    uint8_t last[kEndRecordSize];
    if (f.seekPosition(size - kEndRecordSize) < 0) QSX_THROW(kModule, fn, 1005, f.get_name().c_str());
    f.read(reinterpret_cast<char *>(last), kEndRecordSize);
    if (f.fail()) QSX_THROW(kModule, fn, 1002, f.get_name().c_str());
    if (isEndRecord(last)) {
      tail_ = Tail::kEnd;
      std::memcpy(tailStamp_, last + 4, sizeof tailStamp_);
      return;
    }
  }
  // After a kill: find the end of the last whole record and cut behind it.
  if (f.seekPosition(4) < 0) QSX_THROW(kModule, fn, 1005, f.get_name().c_str());
  IQIntern r;
  long end = 4;
  while (readRecord(f, r, f.get_name())) end = f.get_offset();
  if (end < size && !f.setFileSize(end)) QSX_THROW(kModule, fn, 1003, f.get_name().c_str());
}

void QSXScheduledRequests::schedule(const QSXDIDSequence &requests) {
  static const char *const fn = "QSXScheduledRequests::schedule(const QSXDIDSequence&)";
  QSXFunctionTrace trace(kComponent, kClass, "schedule");
  std::string queue = path(fileName_.c_str());
  if (requests.isEmpty()) QSX_THROW(kModule, fn, 1086, queue.c_str());
  for (unsigned long i = 0; i < requests.numberOfElements(); ++i) {
    unsigned n = requests.elementAt(i).get_DID().get_length();
    if (n > kMaxIdLength) QSX_THROW(kModule, fn, 116, "document id over 250 bytes", decimal(static_cast<int>(n)).c_str());
  }
  init4Write();
  stampOwnBatch();
  IQIntern r;
  for (unsigned long i = 0; i < requests.numberOfElements(); ++i) {
    const QSXDIDListEntry &e = requests.elementAt(i);
    r.set(batchStarted_ ? QSX_REQUEST_MORE : QSX_REQUEST_FIRST, time_.get_timeString16(), e.get_DID(), e.status());
    batchStarted_ = 1;
    r.write(*queueFile_);
    if (queueFile_->fail()) QSX_THROW(kModule, fn, 1003, queue.c_str());
    ++scheduledCount_;
  }
  deInit4Write();
}

void QSXScheduledRequests::endSchedule() {
  static const char *const fn = "QSXScheduledRequests::endSchedule()";
  QSXFunctionTrace trace(kComponent, kClass, "endSchedule");
  init4Write();
  stampOwnBatch();
  IQIntern e;
  e.setEnd(time_.get_timeString16());
  e.write(*queueFile_);
  queueFile_->flush(); // the 'E' reaches the file before the header changes
  if (queueFile_->fail()) QSX_THROW(kModule, fn, 1003, queueFile_->get_name().c_str());
  IQHeader h;
  readHeader(*queueFile_, h);
  h.count += scheduledCount_;
  writeHeader(*queueFile_, h);
  header_ = h;
  scheduledCount_ = 0;
  deInit4Write();
}

void QSXScheduledRequests::read() {
  QSXFunctionTrace trace(kComponent, kClass, "read");
  freeSorts();
  sortMode_ = 1;
  init4Read();
  QSXFstream &f = *queueFile_;
  sizeAtRead_ = f.size();
  IQHeader h;
  readHeader(f, h);
  header_ = h;
  countAtRead_ = h.count;
  IQIntern first;
  if (!readRecord(f, first, f.get_name())) {
    readFirstSlice();
  } else {
    if (f.seekPosition(4) < 0) QSX_THROW(kModule, "QSXScheduledRequests::read()", 1005, f.get_name().c_str());
    if (std::memcmp(first.time(), time_.get_timeString16(), 16) == 0) {
      sortMode_ = 0;
      readFollowingSlice();
    } else {
      readFirstSlice();
    }
  }
  deInit4Read();
}

void QSXScheduledRequests::readFirstSlice() {
  static const char *const fn = "QSXScheduledRequests::readFirstSlice()";
  QSXFunctionTrace trace(kComponent, kClass, "readFirstSlice");
  std::string work(workLocation_.get_value(), workLocation_.get_length());
  batchSort_ = qsx_list_file_open_write(nullptr, false, batchCompare, work.c_str());
  if (!batchSort_) QSX_THROW(kModule, fn, 977);
  QSXFstream &f = *queueFile_;
  IQIntern r;
  uint8_t unit[IQIntern::kUnitMax];
  char stamp[16];
  uint32_t batch = 0, record = 0;
  bool inBatch = false; // records of a batch came, its 'E' not yet
  for (;;) {
    long at = f.get_offset();
    if (!readRecord(f, r, f.get_name())) {
      // The slice ends behind the last whole record: a record cut short there is cut by the
      // next append, whose batch the rewrite then carries over from this offset.
      sizeAtRead_ = at;
      break;
    }
    // A batch ends with its 'E'. A 'B' or another stamp before it starts the next batch: the
    // one before, cut short by a kill, never gets its 'E' and the sort drops it.
    if (!inBatch || r.type() == QSX_REQUEST_FIRST || std::memcmp(r.time(), stamp, 16) != 0) {
      ++batch;
      std::memcpy(stamp, r.time(), 16);
    }
    inBatch = r.type() != QSX_REQUEST_END;
    const uint16_t length = r.unitLength();
    std::memcpy(unit, r.unit(), length);
    std::memset(unit + kPlace, 0, 16);
    store_u32be(unit + kPlace, batch);
    store_u32be(unit + kPlace + kBatchBytes, ++record);
    int rc = qsx_list_file_write(batchSort_, unit, length);
    if (rc != 0) QSX_THROW(kModule, fn, 978, decimal(rc).c_str());
  }
}

void QSXScheduledRequests::sort() {
  static const char *const fn = "QSXScheduledRequests::sort()";
  QSXFunctionTrace trace(kComponent, kClass, "sort");
  if (!sortMode_) return;
  std::string work(workLocation_.get_value(), workLocation_.get_length());
  qsx_list_file_free(documentSort_);
  documentSort_ = qsx_list_file_open_write(nullptr, false, documentCompare, work.c_str());
  if (!documentSort_) QSX_THROW(kModule, fn, 977);
  if (!batchSort_) return;
  uint8_t remembered[kBatchBytes];
  bool any = false, skip = true;
  for (;;) {
    const uint8_t *rec = nullptr;
    int rc = qsx_list_file_read(batchSort_, &rec);
    if (rc == QSX_LIST_END) break;
    if (rc != 0) QSX_THROW(kModule, fn, 979, decimal(rc).c_str());
    const uint8_t *batch = rec + kPlace;
    if (!any || std::memcmp(batch, remembered, kBatchBytes) != 0) {
      std::memcpy(remembered, batch, kBatchBytes);
      any = true;
      skip = rec[1] != QSX_REQUEST_END; // 'E' sorts first within its batch
    }
    if (!skip && rec[1] != QSX_REQUEST_END) {
      uint16_t length = static_cast<uint16_t>(20 + load_u16le(rec + 18) - 2);
      rc = qsx_list_file_write(documentSort_, rec, length);
      if (rc != 0) QSX_THROW(kModule, fn, 978, decimal(rc).c_str());
    }
  }
  qsx_list_file_free(batchSort_);
  batchSort_ = nullptr;
}

void QSXScheduledRequests::readFollowingSlice() {
  static const char *const fn = "QSXScheduledRequests::readFollowingSlice()";
  QSXFunctionTrace trace(kComponent, kClass, "readFirstSlice");
  std::string queue = path(fileName_.c_str());
  std::string work(workLocation_.get_value(), workLocation_.get_length());
  OsClTmpFilename tmp(work.c_str(), "kov");
  std::string copy = tmp.isCreated() ? tmp.getAsCString() : "";
  OsClFile source{OsClFilename(queue.c_str())};
  if (copy.empty() || !source.copyTo(tmp)) {
    if (!copy.empty()) (void)CoPlainFile::remove(copy.c_str());
    QSX_THROW(kModule, fn, 1014, queue.c_str(), copy.c_str());
  }
  sortedCopy_.reset(new QSXFstream(copy));
  remainderCount_ = 0;
  if (!sortedCopy_->open(copy.c_str(), QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL))
    QSX_THROW(kModule, fn, 1000, copy.c_str());
  IQHeader h;
  readHeader(*sortedCopy_, h);
}

bool QSXScheduledRequests::getNextDIDListEntry(QSXDIDListEntry &entry) {
  return sortMode_ ? getNextDIDListEntryFromSort(entry) : getNextDIDListEntryFromSortedFile(entry);
}

bool QSXScheduledRequests::getNextDIDListEntryFromSort(QSXDIDListEntry &entry) {
  static const char *const fn = "QSXScheduledRequests::getNextDIDListEntryFromSort(QSXDIDListEntry&)";
  if (!documentSort_) return false;
  for (;;) {
    const uint8_t *rec = nullptr;
    int rc = qsx_list_file_read(documentSort_, &rec);
    if (rc == QSX_LIST_END) {
      qsx_list_file_free(documentSort_);
      documentSort_ = nullptr;
      return false;
    }
    if (rc != 0) QSX_THROW(kModule, fn, 979, decimal(rc).c_str());
    uint16_t n = static_cast<uint16_t>(load_u16le(rec + 18) - 2);
    const QSXDocumentID &current = entry.get_DID();
    // An older request for the document just returned.
    if (current.get_length() == n && (n == 0 || std::memcmp(current.get_bytes(), rec + 20, n) == 0))
      continue;
    entry.set_DID(QSXDocumentID(reinterpret_cast<const char *>(rec + 20), n));
    entry.set_status(rec[0]);
    return true;
  }
}

bool QSXScheduledRequests::getNextDIDListEntryFromSortedFile(QSXDIDListEntry &entry) {
  static const char *const fn =
      "QSXScheduledRequests::getNextDIDListEntryFromSortedFile(QSXDIDListEntry&)";
  if (!sortedCopy_) return false;
  IQIntern r;
  const std::string name = sortedCopy_->get_name();
  if (!readRecord(*sortedCopy_, r, name)) QSX_THROW(kModule, fn, 1002, name.c_str());
  if (r.type() == QSX_REQUEST_END) {
    // Invariant (c): the slice ends here; everything behind it is carried over by the rewrite.
    countAtRead_ = remainderCount_;
    sizeAtRead_ = sortedCopy_->get_offset();
    (void)sortedCopy_->close();
    (void)sortedCopy_->remove();
    sortedCopy_.reset();
    return false;
  }
  ++remainderCount_;
  entry.set_DID(QSXDocumentID(r.id(), r.idLength()));
  entry.set_status(r.status());
  return true;
}

void QSXScheduledRequests::copyRecords(QSXFstream &in, long from, QSXFstream &out,
                                       const std::string &outName, uint32_t &count) {
  static const char *const fn =
      "QSXScheduledRequests::removePerformedRequests(const QSXDIDListEntry&,const bool)";
  if (in.seekPosition(from) < 0) QSX_THROW(kModule, fn, 1005, in.get_name().c_str());
  IQIntern r;
  char stamp[16];
  bool stamped = false;
  uint32_t running = 0;
  for (;;) {
    if (!readRecord(in, r, in.get_name())) break;
    // A new batch: its 'B', or another stamp (the batch before was cut short by a kill).
    if (!stamped || r.type() == QSX_REQUEST_FIRST || std::memcmp(stamp, r.time(), 16) != 0) {
      std::memcpy(stamp, r.time(), 16);
      stamped = true;
      running = 0;
    }
    r.write(out);
    if (out.fail()) QSX_THROW(kModule, fn, 1003, outName.c_str());
    if (r.type() == QSX_REQUEST_END) {
      count += running;
      running = 0;
    } else {
      ++running;
    }
  }
}

void QSXScheduledRequests::removePerformedRequests(const QSXDIDListEntry &lastPerformed,
                                                   const bool allPerformed) {
  static const char *const fn =
      "QSXScheduledRequests::removePerformedRequests(const QSXDIDListEntry&,const bool)";
  QSXFunctionTrace trace(kComponent, kClass, "removePerformedRequests");
  const std::string queue = path(fileName_.c_str());
  const std::string tmp = path(kTmpName);
  const std::string old = path(kOldName);
  QSXFstream out;
  if (!out.open(tmp.c_str(), QSX_FSTREAM_READWRITE | QSX_FSTREAM_CREATE | QSX_FSTREAM_TRUNCATE | QSX_FSTREAM_BINARY,
                QSX_SHARE_NONE))
    QSX_THROW(kModule, fn, 1000, tmp.c_str());
  IQHeader h;
  writeHeader(out, h);
  if (allPerformed) {
    // The walk of a remainder must reach its 'E', which tells where the slice ends.
    QSXDIDListEntry rest;
    while (!sortMode_ && sortedCopy_ && getNextDIDListEntry(rest)) {
    }
  } else {
    QSXDIDListEntry work(lastPerformed);
    IQIntern r;
    uint32_t n = 0;
    while (getNextDIDListEntry(work)) {
      r.set(n ? QSX_REQUEST_MORE : QSX_REQUEST_FIRST, time_.get_timeString16(), work.get_DID(), work.status());
      r.write(out);
      if (out.fail()) QSX_THROW(kModule, fn, 1003, tmp.c_str());
      ++n;
    }
    r.setEnd(time_.get_timeString16());
    r.write(out);
    if (out.fail()) QSX_THROW(kModule, fn, 1003, tmp.c_str());
    h.count += n;
  }
  QSXFstream in;
  if (!in.open(queue.c_str(), QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL))
    QSX_THROW(kModule, fn, 1000, queue.c_str());
  IQHeader current;
  readHeader(in, current);
  if (in.size() > sizeAtRead_) copyRecords(in, sizeAtRead_, out, tmp, h.count);
  (void)in.close();
  writeHeader(out, h);
  if (out.close() != 0) QSX_THROW(kModule, fn, 1009, tmp.c_str());
  // Invariant (d).
  {
    CoPlainFile synced;
    if (synced.open(tmp.c_str(), CoPlainFile::kRead) != 0 || synced.sync() != 0 || synced.close() != 0 ||
        coSyncParentDirectory(tmp) != 0)
      QSX_THROW(kModule, fn, 1003, tmp.c_str());
  }
  if (CoPlainFile::exists(old.c_str()) && CoPlainFile::remove(old.c_str()) != 0)
    QSX_THROW(kModule, fn, 1019, old.c_str());
  if (CoPlainFile::rename(queue.c_str(), old.c_str()) != 0) QSX_THROW(kModule, fn, 1006, queue.c_str());
  if (CoPlainFile::rename(tmp.c_str(), queue.c_str()) != 0) {
    (void)CoPlainFile::rename(old.c_str(), queue.c_str());
    QSX_THROW(kModule, fn, 1006, tmp.c_str());
  }
  // The new queue is in place; a rename the directory sync could not make durable is an error.
  const int dirSynced = coSyncParentDirectory(queue);
  (void)CoPlainFile::remove(old.c_str());
  header_ = h;
  if (dirSynced != 0) QSX_THROW(kModule, fn, 1003, queue.c_str());
}

void QSXScheduledRequests::removeAll() {
  static const char *const fn = "QSXScheduledRequests::removeAll()";
  QSXFunctionTrace trace(kComponent, kClass, "removeAll");
  const std::string queue = path(fileName_.c_str());
  QSXFstream f(queue);
  if (!f.exists() || f.size() <= 4) QSX_THROW(kModule, fn, 1086, queue.c_str());
  if (!f.open(queue.c_str(), QSX_FSTREAM_WRITE | QSX_FSTREAM_TRUNCATE | QSX_FSTREAM_BINARY, QSX_SHARE_NONE))
    QSX_THROW(kModule, fn, 1003, queue.c_str());
  scheduledCount_ = 0;
  header_.count = 0;
  header_.write(f);
  f.flush();
  if (f.fail()) {
    f.clear();
    (void)f.close();
    if (!f.remove()) QSX_THROW(kModule, fn, 1019, queue.c_str());
    QSX_THROW(kModule, fn, 1003, queue.c_str());
  }
  if (f.close() != 0) QSX_THROW(kModule, fn, 1009, queue.c_str());
}

void QSXScheduledRequests::display() { display(coStdout()); }

void QSXScheduledRequests::display(std::ostream &out) {
  init4Read();
  QSXFstream &f = *queueFile_;
  IQHeader h;
  readHeader(f, h);
  out << "Number of Ladns on queue:" << h.count << '\n';
  IQIntern r;
  while (readRecord(f, r, f.get_name())) {
    out << '\n' << static_cast<char>(r.type()) << '\n' << std::string(r.time(), 16) << '\n';
    if (r.type() != QSX_REQUEST_END) {
      out << (r.status() == QSX_SCHEDULE_DELETE ? "DELETE" : r.status() == QSX_SCHEDULE_ADD ? "ADD" : "Invalid !!!")
          << '\n';
      out << "Len:" << (r.idLength() + 2) << '\n' << std::string(r.id(), r.idLength()) << '\n';
    }
  }
  deInit4Read();
}
