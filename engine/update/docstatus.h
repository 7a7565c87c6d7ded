// The document status file: QSXDocStatHeader, QSXDocStatEntry, QSXDocStatFile and
// QSXLibDocStatusHandler over "kovdocst.dat" and "kovdocst.bak".
#pragma once
#include <cstdint>

#include "services/error/holders.h"
#include "services/error/persistency.h"
#include "services/error/timestamp.h"
#include "services/records/documentid.h"
#include "services/records/listfile.h"

#include "formats/commlib.h"

// Document states written into the status file beside those of formats/commlib.h (1501
// indexed, 1503 failed); stored, never renumbered.
enum : unsigned short {
  QSX_DOCSTAT_DELETED = 1502,
  QSX_DOCSTAT_ADD_DROPPED = 1505,
  QSX_DOCSTAT_DELETE_DROPPED = 1506
};

// The header record: the commit time (8 bytes, all zero while not committed).
class QSXDocStatHeader : public QSXPersistency {
public:
  void write(QSXMediaInterface &m) const override { time.write(m); }
  void read(QSXMediaInterface &m) override { time.read(m); }
  QSXTime time;
};

// An entry: the id (owned or borrowed), the state (1501 by default) and the reason message
// number (0: none). Persistent form: uint16 id length + 2, id, int32 reason, int32 state.
class QSXDocStatEntry : public QSXPersistency {
public:
  QSXDocStatEntry();
  QSXDocStatEntry(const QSXDocumentID *id, bool ownsID, unsigned short state, int32_t reason = 0);
  // Copies reason, state and ownership; an owned id is deep-copied, a borrowed one shared.
  QSXDocStatEntry(const QSXDocStatEntry &o);
  QSXDocStatEntry &operator=(const QSXDocStatEntry &o);
  ~QSXDocStatEntry() override;
  // Deletes an owned id, then copies (ownsID) or borrows the new one.
  void setDocumentID(const QSXDocumentID &id, bool ownsID);
  const QSXDocumentID *get_DID() const { return did_; }
  unsigned short get_state() const { return state_; }
  int32_t get_reason() const { return reason_; }
  void set_state(unsigned short s) { state_ = s; }
  void set_reason(int32_t r) { reason_ = r; }
  void write(QSXMediaInterface &m) const override;
  // The entry then owns a newly read id.
  void read(QSXMediaInterface &m) override;

private:
  int32_t reason_;
  unsigned short state_;
  bool ownsID_;
  const QSXDocumentID *did_;
};

// One of the two status files.
class QSXDocStatFile : public QSXListFile {
public:
  QSXDocStatFile(const QSXLocation &location, const char *fileName);
  // A copy names the same file (with a stream of its own, closed).
  QSXDocStatFile(const QSXDocStatFile &o) : QSXListFile(o), header(o.header) {
    stream_.set_name(o.stream_.get_name());
  }
  void compress() override;
  // A new file holding a header whose time is not set (1011 when it exists).
  void create() override;
  void skipHeader() override;
  // The header time at the start of the open file (1003 / 1002).
  void set_time(const QSXTime &time);
  QSXTime get_time();
  // Appends status word 1 and the entry at the current position into the stream's write
  // buffer: the bytes reach the file when the buffer fills, at the next positioning (set_time)
  // or at the close, whose failure reports a lost write. 0 on a stream failure.
  int append(const QSXDocStatEntry &entry);
  // REQUIRES: the file is open for reading and writing. Cuts an entry cut short at the end by
  // a kill and leaves the position behind the last whole entry. 1002 for a damaged entry.
  void positionForAppend();

  QSXDocStatHeader header;
};

// The status files of one index (see docstatus.cpp for the states and the recovery). Every
// operation throws QSXException with the file name (1000-1011); the library's failure while
// accepting a buffer passes through. One process at a time, under its function controller.
class QSXLibDocStatusHandler {
public:
  explicit QSXLibDocStatusHandler(const QSXLocation &location);
  QSXLibDocStatusHandler(const QSXLibDocStatusHandler &) = default;
  virtual ~QSXLibDocStatusHandler() = default;

  // Recovery, then a fresh uncommitted "kovdocst.dat".
  void setup();
  // Opens "kovdocst.dat" for appending behind its header (and behind whole entries).
  void openStatusFileAppend();
  // Appends one entry to the open status file (1003). The entries of an update run reach the
  // file in blocks, not one write each: an uncommitted file is deleted by the next setup, so
  // entries a kill keeps from the file were never to be delivered.
  virtual void writeEntry(const QSXDocStatEntry &entry);
  void setTime(const QSXTime &time);
  QSXTime getTime();
  void closeStatusFile();
  // Delivers the backup's entries, then the current file's, in buffers of at most 65,000 bytes,
  // each with the current file's commit time; deletes both files after the last delivery.
  void setDocumentStatus(QSXCommLibrary &library, int flag);

  // The largest delivery.
  static constexpr unsigned long kBufferSize = 65000;

private:
  QSXLocation location_;
  QSXDocStatFile statusFile_;
  QSXDocStatFile backupFile_;
};
