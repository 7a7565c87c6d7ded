// The administration table's records: QSXShAtEntry (one index's administration entry),
// QSXAtIndexInfo (its committed and working information) and the function records QSXAtCtr,
// QSXAtUpdateCtr, QSXAtQueueCtr, QSXAtAutoCtr, QSXAtPCtr and QSXAtAutoMachine.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "services/config/indextype.h"
#include "services/error/holders.h"
#include "services/error/persistency.h"
#include "services/error/reqparms.h"
#include "services/error/timestamp.h"

// Function codes of the administration object and the commands (never renumbered).
enum QSXEnumFctCode : int {
  QSX_FCT_SEARCH = 1,
  QSX_FCT_QUEUE = 2,
  QSX_FCT_UPDATE = 3,
  QSX_FCT_REORG = 4,
  QSX_FCT_CLEANUP = 5,
};

// The status of one index function. Persistent form 49 bytes: disabled-at, start, error, last
// start, last stop (8 bytes each), reason (4-byte length, 5 bytes). A function is disabled while
// its disabled time is set, running while its start time is set, in error while its error time is
// set.
class QSXAtCtr {
public:
  static constexpr unsigned long persistentSize = 49;
  // All five times unset; the reason keeps its value.
  void reset();
  void write(QSXMediaInterface &s) const;
  void read(QSXMediaInterface &s);

  QSXTime _disableTime;
  QSXTime _startTime;
  QSXTime _errorTime;
  QSXTime _lastStartTime;
  QSXTime _lastStopTime;
  QSXReason _reason;
};

// The update's status plus the continuation time (set between two passes of a continued
// update). Persistent form 57 bytes.
class QSXAtUpdateCtr : public QSXAtCtr {
public:
  static constexpr unsigned long persistentSize = 57;
  void reset();
  void write(QSXMediaInterface &s) const;
  void read(QSXMediaInterface &s);
  QSXTime _contTime;
};

// The queue's status plus the number of scheduled documents. Persistent form 53 bytes.
class QSXAtQueueCtr : public QSXAtCtr {
public:
  static constexpr unsigned long persistentSize = 53;
  void reset();
  void write(QSXMediaInterface &s) const;
  void read(QSXMediaInterface &s);
  int32_t _qsize = 0;
};

// The automatic controller's status plus its flag. Persistent form 53 bytes.
class QSXAtAutoCtr : public QSXAtCtr {
public:
  static constexpr unsigned long persistentSize = 53;
  void reset();
  void write(QSXMediaInterface &s) const;
  void read(QSXMediaInterface &s);
  int32_t _flag = 0;
};

// A periodic controller's status. Persistent form 89 bytes: the status, times A, B, C, D, the
// signed value, the unsigned value.
class QSXAtPCtr : public QSXAtCtr {
public:
  static constexpr unsigned long persistentSize = 89;
  void reset();
  void write(QSXMediaInterface &s) const;
  void read(QSXMediaInterface &s);
  QSXTime _timeA;
  uint32_t _uvalue = 0;
  int32_t _svalue = 0;
  QSXTime _timeB;
  QSXTime _timeC;
  QSXTime _timeD;
};

// The automatic and periodic controllers' records and the running marker (0 none, 1 an update
// kind, 2 reorganisation, 3 clean-up), which lives in shared memory only. Persistent form 409
// bytes: periodic 1, automatic, periodic 2, 3, 4.
class QSXAtAutoMachine {
public:
  static constexpr unsigned long persistentSize = 409;
  void reset();
  void write(QSXMediaInterface &s) const;
  // Reads the five records; the marker keeps its value.
  void read(QSXMediaInterface &s);
  // Periodic record n (1..4): clean-up, reorganisation, update by id, update.
  QSXAtPCtr &periodic(int n);
  const QSXAtPCtr &periodic(int n) const;

  QSXAtPCtr _p1;
  QSXAtAutoCtr _auto;
  QSXAtPCtr _p2;
  QSXAtPCtr _p3;
  QSXAtPCtr _p4;
  uint8_t _running = 0;
  uint8_t pad_[3] = {0, 0, 0};
};

// The administration information of one index. Plain record (it lives in shared memory).
//
// Persistent form, 772 bytes, little-endian:
//   0 primary i32 | 4 secondary i32 | 8 feature i32 | 12 document errors u32 |
//   16 primary documents u32 | 20 secondary documents u32 | 24 type (bits 0-7), flags (16-31) |
//   28 ccsid i32 | 32 reorganisation 49 | 81 update 57 | 138 search 49 | 187 clean-up 49 |
//   236 queue 53 | 289 auto machine 409 | 698 server library service 12 |
//   710 client library service 12 | 722 clear function 49 | 771 reserved byte 0
class QSXAtIndexInfo {
public:
  static constexpr unsigned long persistentSize = 772;
  QSXAtIndexInfo() { reset(); }
  void reset();
  void write(QSXMediaInterface &s) const;
  // Reads the persistent form; an active database outside 0-2 leaves the stream failed.
  void read(QSXMediaInterface &s);

  QSXActiveDB get_primaryDB() const { return static_cast<QSXActiveDB>(_primary); }
  void set_primaryDB(QSXActiveDB d) { _primary = static_cast<uint8_t>(d); }
  QSXActiveDB get_secondaryDB() const { return static_cast<QSXActiveDB>(_secondary); }
  void set_secondaryDB(QSXActiveDB d) { _secondary = static_cast<uint8_t>(d); }
  unsigned char get_feature() const { return _feature; }
  void set_feature(unsigned char f) { _feature = f; }
  unsigned long get_docErrorCount() const { return _docErrorCount; }
  void set_docErrorCount(unsigned long n) { _docErrorCount = static_cast<uint32_t>(n); }
  unsigned long get_primaryDocCount() const { return _primaryDocCount; }
  void set_primaryDocCount(unsigned long n) { _primaryDocCount = static_cast<uint32_t>(n); }
  unsigned long get_secondaryDocCount() const { return _secondaryDocCount; }
  void set_secondaryDocCount(unsigned long n) { _secondaryDocCount = static_cast<uint32_t>(n); }
  QSXIndexType get_indexType() const { return static_cast<QSXIndexType>(_type); }
  void set_indexType(QSXIndexType t) { _type = static_cast<uint8_t>(t); }
  unsigned short get_indexFlags() const { return _indexFlags; }
  void set_indexFlags(unsigned short f) { _indexFlags = f; }
  unsigned short get_ccsid() const { return _ccsid; }
  void set_ccsid(unsigned short c) { _ccsid = c; }
  QSXLibraryService *get_serverLS() { return &_serverLS; }
  QSXLibraryService *get_clientLS() { return &_clientLS; }
  const QSXLibraryService *get_serverLS() const { return &_serverLS; }
  const QSXLibraryService *get_clientLS() const { return &_clientLS; }
  QSXAtUpdateCtr *get_update() { return &_update; }
  QSXAtCtr *get_cleanUp() { return &_cleanUp; }
  QSXAtCtr *get_search() { return &_search; }
  QSXAtCtr *get_reorg() { return &_reorg; }
  QSXAtCtr *get_clear() { return &_clear; }
  QSXAtQueueCtr *get_queue() { return &_queue; }
  QSXAtAutoMachine *get_autoMachine() { return &_autoMachine; }
  const QSXAtAutoMachine *get_autoMachine() const { return &_autoMachine; }
  // The record of a function code (null for another code).
  QSXAtCtr *get_function(QSXEnumFctCode code);

  uint8_t _primary;
  uint8_t _secondary;
  uint8_t _type;
  uint8_t _feature;
  uint32_t _docErrorCount;
  uint32_t _primaryDocCount;
  uint32_t _secondaryDocCount;
  QSXLibraryService _serverLS;
  QSXLibraryService _clientLS;
  QSXAtUpdateCtr _update;
  uint16_t _indexFlags;
  uint16_t _ccsid;
  QSXAtCtr _cleanUp;
  QSXAtCtr _search;
  QSXAtCtr _reorg;
  QSXAtAutoMachine _autoMachine;
  QSXAtQueueCtr _queue;
  QSXAtCtr _clear;
};
static_assert(std::is_trivially_copyable<QSXAtIndexInfo>::value, "shared-memory record");

// One index's administration entry: the committed info (what the file holds; all readers use
// it), the index ID and the working info (what a writer changes under the element lock before it
// saves). Persistent form 784 bytes: the working info, then the index ID; reading fills the
// committed info and the index ID. The named objects of the entry are per process
// (QSXAtOSSemElement in the element handler), never in this shared record.
class QSXShAtEntry {
public:
  static constexpr unsigned long persistentSize = 784;
  static const char *shSeqName() { return "QSXShSeq<QSXShAtEntry,QSXIndexID>"; }
  QSXShAtEntry() { init(); }
  void init();
  // working := committed (start of every change) / committed := working (after a save).
  void copyElement() { working_ = committed_; }
  void commitElement() { committed_ = working_; }
  QSXAtIndexInfo &get_atIndexInfo() { return committed_; }
  const QSXAtIndexInfo &get_atIndexInfo() const { return committed_; }
  QSXAtIndexInfo &get_workInfo() { return working_; }
  const QSXAtIndexInfo &get_workInfo() const { return working_; }
  const QSXIndexID &get_indexID() const { return indexID_; }
  void set_indexID(const QSXIndexID &id) { indexID_ = id; }

  bool operator==(const QSXShAtEntry &o) const { return indexID_ == o.indexID_; }
  void shSeqReset() { init(); }
  bool shSeqKeyEquals(const QSXIndexID &id) const { return indexID_ == id; }

  void write(QSXMediaInterface &s) const;
  void read(QSXMediaInterface &s);

private:
  QSXAtIndexInfo committed_;
  QSXIndexID indexID_;
  QSXAtIndexInfo working_;
};
static_assert(std::is_trivially_copyable<QSXShAtEntry>::value, "shared-memory record");
static_assert(sizeof(QSXShAtEntry) % 4 == 0, "slot alignment");

std::ostream &operator<<(std::ostream &os, const QSXShAtEntry &e);
