// The per-index request queue "koviq.dat": QSXDIDListEntry, QSXInternalDIDListEntry,
// QSXDIDSequence and QSXScheduledRequests.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "services/error/holders.h"
#include "services/error/persistency.h"
#include "services/error/timestamp.h"
#include "services/records/documentid.h"

class QSXFstream;
struct QSXSortList;

// Schedule statuses of a request (low byte significant); stored, never renumbered.
enum : int32_t { QSX_SCHEDULE_ADD = 0xC6, QSX_SCHEDULE_DELETE = 0xC4 };
// Request types of a queue record (low byte significant); stored, never renumbered.
enum : int32_t { QSX_REQUEST_FIRST = 'B', QSX_REQUEST_MORE = 'C', QSX_REQUEST_END = 'E' };

// One request as callers see it: a document id (owned copy) and its schedule status. Persistent
// form: uint16 id length + 2, id bytes, int32 status.
class QSXDIDListEntry : public QSXPersistency {
public:
  QSXDIDListEntry() : status_(QSX_SCHEDULE_ADD) {}
  QSXDIDListEntry(const QSXDocumentID &id, int32_t status);
  QSXDIDListEntry(const QSXDIDListEntry &o);
  QSXDIDListEntry &operator=(const QSXDIDListEntry &o);
  ~QSXDIDListEntry() override = default;
  // Replaces the id with a copy.
  void set_DID(const QSXDocumentID &id) { did_ = id; }
  const QSXDocumentID &get_DID() const { return did_; }
  int32_t *get_status() { return &status_; }
  int32_t status() const { return status_; }
  void set_status(int32_t s) { status_ = s; }
  void write(QSXMediaInterface &m) const override;
  void read(QSXMediaInterface &m) override;

private:
  int32_t status_;
  QSXDocumentID did_;
};

// A request with its schedule time stamp.
class QSXInternalDIDListEntry : public QSXDIDListEntry {
public:
  QSXInternalDIDListEntry() = default;
  QSXInternalDIDListEntry(const QSXDocumentID &id, int32_t status, const QSXTime16 &time)
      : QSXDIDListEntry(id, status), time_(time) {}
  const QSXTime16 &get_time() const { return time_; }
  void set_time(const QSXTime16 &t) { time_ = t; }

private:
  QSXTime16 time_;
};

// A growable list of requests (QSXDIDList at the index interface).
class QSXDIDSequence {
public:
  void add(const QSXDIDListEntry &e) { entries_.push_back(e); }
  bool isEmpty() const { return entries_.empty(); }
  unsigned long numberOfElements() const { return static_cast<unsigned long>(entries_.size()); }
  const QSXDIDListEntry &elementAt(unsigned long i) const { return entries_[i]; }

private:
  std::vector<QSXDIDListEntry> entries_;
};
using QSXDIDList = QSXDIDSequence;

// The request queue of one index and one caller's pass over it (see the module comment of
// scheduledrequests.cpp for the file layout, the batch protocol and the recovery after a kill).
// Every operation throws QSXException: 116 (an id over 250 bytes), 972/973 (a type or status
// that is neither), 977-979 (record sorts), 1000-1019 (files, with the file name), 1086 (empty
// batch or queue). One thread; callers hold the index's queue controller around each access.
class QSXScheduledRequests {
public:
  // The longest document id a request may have, and the queue record's fixed part.
  static constexpr unsigned kMaxIdLength = 250;
  static constexpr unsigned kRecordFixed = 26;  // type 4, time 16, length 2, status 4
  static constexpr unsigned kEndRecordSize = 32; // type 4, time 16, length 2, ten 0xFF

  // One queue record in memory. The sort unit is the part from `status` on: status, type,
  // time, the 16-bit length (n + 2, little-endian) and the id: n + 20 bytes, at most 270.
  class IQIntern : public QSXPersistency {
  public:
    static constexpr unsigned kUnitMax = 20 + kMaxIdLength;
    IQIntern();
    // Reads one record. A stream that fails on the type (end of file) or inside the record
    // (a record cut short at the end of the file) leaves the stream failed and the record
    // undefined; the caller tells the cases apart with complete(). Raises 972/973 for a type or
    // status that is neither; a stored length below 2 or above 252 fails the stream without
    // the end-of-file bit (the caller raises 1002).
    void read(QSXMediaInterface &m) override;
    // Writes type, time, length, id and (not for 'E') status; stops at a stream failure.
    void write(QSXMediaInterface &m) const override;
    // The unit from `status` on, and its length.
    const uint8_t *unit() const { return unit_; }
    uint16_t unitLength() const { return static_cast<uint16_t>(20 + idLength()); }
    // Fills the record from a sort unit (REQUIRES: a unit made by this class).
    void setUnit(const uint8_t *unit);
    void set(int32_t type, const char *time16, const QSXDocumentID &id, int32_t status);
    void setEnd(const char *time16);
    uint8_t type() const { return unit_[1]; }
    uint8_t status() const { return unit_[0]; }
    const char *time() const { return reinterpret_cast<const char *>(unit_ + 2); }
    uint16_t idLength() const;
    const char *id() const { return reinterpret_cast<const char *>(unit_ + 20); }
    // The bytes the record takes in the file.
    unsigned fileSize() const { return idLength() + (type() == QSX_REQUEST_END ? 22u : 26u); }
    // Set by read: n + 18 (the stored length field + 16).
    int16_t length = 0;

  private:
    uint8_t unit_[kUnitMax];
  };

  // The queue header: one count, 4 raw bytes.
  class IQHeader : public QSXPersistency {
  public:
    void write(QSXMediaInterface &m) const override;
    void read(QSXMediaInterface &m) override;
    uint32_t count = 0;
  };

  QSXScheduledRequests(const QSXLocation &indexLocation, const QSXLocation &workLocation);
  QSXScheduledRequests(const QSXScheduledRequests &) = delete;
  QSXScheduledRequests &operator=(const QSXScheduledRequests &) = delete;
  // Frees the sorts; a sorted copy is closed and its file deleted.
  ~QSXScheduledRequests();

  // Stamps the object with the time of the call (stampOwnBatch keeps batches apart); renames a
  // "koviqold.dat" left by a kill between the rewrite's renames back when the queue is missing;
  // opens (creating; emptying unless `keep`) indexLocation + fileName, writes a header with
  // count 0 into an empty file or reads the header. 1000, 1002, 1003, 1006.
  void init(const char *fileName, const bool keep);
  // The header count last read or written.
  unsigned long get_queueEntry() const { return header_.count; }
  // The object's time stamp; an update sets it to its start time before read(): the stamp of
  // the remainder it leaves, by which the next pass of the same update knows it.
  const QSXTime16 &get_time() const { return time_; }
  void set_time(const QSXTime16 &t) {
    time_ = t;
    stampSet_ = true;
  }

  // Appends one record per element ('B' for the object's first record, 'C' after). 1086 for an
  // empty sequence, 116 for an id over 250 bytes (nothing written), 1001, 1003.
  void schedule(const QSXDIDSequence &requests);
  // Appends the batch's 'E' record, then adds the scheduled count to the header. 1001, 1003.
  void endSchedule();
  // Fixes the slice: every request the queue holds now (into the batch sort), or the sorted
  // remainder when the queue starts with the object's own time stamp.
  void read();
  // Orders the slice by document id, the request written last first, dropping incomplete
  // batches.
  void sort();
  // The next request of the slice (false when exhausted; `entry` is then unchanged).
  bool getNextDIDListEntry(QSXDIDListEntry &entry);
  // Rewrites the queue: the rest of the slice (unless allPerformed) as a sorted remainder
  // stamped with the object's time, then every record appended behind the slice.
  void removePerformedRequests(const QSXDIDListEntry &lastPerformed, const bool allPerformed);
  // Empties the queue: 1086 when it is missing or holds only its header.
  void removeAll();
  // Prints the queue (standard output by default).
  void display();
  void display(std::ostream &out);

  // Positioning helpers of the header.
  void readHeader(QSXFstream &f, QSXPersistency &h);
  void writeHeader(QSXFstream &f, QSXPersistency &h);
  void init4Read();
  void deInit4Read();
  void init4Write();
  void deInit4Write();

private:
  std::string path(const char *name) const;
  void readFirstSlice();
  void readFollowingSlice();
  bool getNextDIDListEntryFromSort(QSXDIDListEntry &entry);
  bool getNextDIDListEntryFromSortedFile(QSXDIDListEntry &entry);
  // Reads one record of `f` (named `name`): true; false at the end of the data (a clean end or
  // a record cut short by a kill). 1002 for a damaged record.
  bool readRecord(QSXFstream &f, IQIntern &r, const std::string &name);
  // Cuts a record cut short at the end of the open queue (a kill inside an append).
  void cutTornTail();
  // Copies the records from `from` to the end into `out`, counting the requests of complete
  // batches into `count`.
  void copyRecords(QSXFstream &in, long from, QSXFstream &out, const std::string &outName,
                   uint32_t &count);
  void freeSorts();
  // Before the first record the object writes with the stamp init took, the queue open for
  // writing: when the queue ends with a record of that stamp, or with a record other than a
  // whole 'E', waits until the clock's hundredth has moved past the stamp and takes the new
  // time. A stamp given by set_time is kept as it is, and an object that writes nothing never
  // waits.
  void stampOwnBatch();

  QSXTime16 time_;
  bool stampSet_ = false; // time_ came from set_time or is the stamp of the object's batches
  // What the queue ended with when it was last opened for writing (cutTornTail).
  enum class Tail { kNothing, kEnd, kOther } tail_ = Tail::kOther;
  char tailStamp_[16] = {}; // the stamp of that 'E'
  std::unique_ptr<QSXFstream> queueFile_;
  QSXLocation indexLocation_;
  std::string fileName_ = "koviq.dat";
  uint32_t scheduledCount_ = 0;
  uint32_t countAtRead_ = 0;
  long sizeAtRead_ = 0;
  int sortMode_ = 1;
  std::unique_ptr<QSXFstream> sortedCopy_;
  uint32_t remainderCount_ = 0;
  QSXSortList *batchSort_ = nullptr;
  QSXSortList *documentSort_ = nullptr;
  int batchStarted_ = 0;
  IQHeader header_;
  QSXLocation workLocation_;
};
