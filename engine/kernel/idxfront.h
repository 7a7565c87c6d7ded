// The index front end's request-queue entries and queue, document-status entries and handler,
// and the index's document library, as far as the kernel's clear and clean-up scans use them.
#pragma once
#include <cstdint>
#include <vector>

#include "formats/commlib.h"
#include "services/error/persistency.h"
#include "services/error/timestamp.h"
#include "services/records/documentid.h"
#include "services/error/holders.h"

// Schedule statuses of a request (low byte significant); never renumbered.
enum : int32_t { QSX_SCHEDULE_ADD = 0xC6, QSX_SCHEDULE_DELETE = 0xC4 };

// One request as callers see it: a document id (owned copy) and its schedule status. Persistent
// form: uint16 id length + 2, id bytes, int32 status.
class QSXDIDListEntry : public QSXPersistency {
public:
  QSXDIDListEntry(const QSXDocumentID &id, int32_t status);
  QSXDIDListEntry(const QSXDIDListEntry &o);
  QSXDIDListEntry &operator=(const QSXDIDListEntry &o);
  ~QSXDIDListEntry() override = default;
  void set_DID(const QSXDocumentID &id) { did_ = id; }
  const QSXDocumentID &get_DID() const { return did_; }
  int32_t *get_status() { return &status_; }
  int32_t status() const { return status_; }
  void write(QSXMediaInterface &m) const override;
  void read(QSXMediaInterface &m) override;

private:
  int32_t status_;
  QSXDocumentID did_;
};

// A growable list of requests.
class QSXDIDSequence {
public:
  void add(const QSXDIDListEntry &e) { entries_.push_back(e); }
  bool isEmpty() const { return entries_.empty(); }
  unsigned long numberOfElements() const { return static_cast<unsigned long>(entries_.size()); }
  const QSXDIDListEntry &elementAt(unsigned long i) const { return entries_[i]; }

private:
  std::vector<QSXDIDListEntry> entries_;
};

// The request queue "koviq.dat" of an index: header {uint32 count of requests in complete
// batches}; records {int32 type 'B'/'C'/'E', 16-digit time, uint16 id length + 2, id, int32
// status (not in 'E')}; an 'E' record carries ten 0xFF bytes as its id. Throws QSXException
// 1000 (open), 1003 (write), 1086 (empty batch) with the file name.
class QSXScheduledRequests {
public:
  QSXScheduledRequests(const QSXLocation &indexLocation, const QSXLocation &workLocation);
  // Stamps the object with now, opens (creating) the queue file and reads or writes its header.
  void init(const char *fileName, bool keep);
  // Appends one record per element ('B' first for this object, then 'C').
  void schedule(const QSXDIDSequence &requests);
  // Appends the batch's 'E' record and counts the batch in the header.
  void endSchedule();
  unsigned long get_queueEntry() const { return count_; }

private:
  std::string path() const;
  QSXLocation index_;
  QSXLocation work_;
  QSXTime16 time_;
  std::string fileName_;
  uint32_t count_ = 0;
  uint32_t scheduled_ = 0;
  int batchStarted_ = 0;
};

// A document-status entry: the id (owned or borrowed), the state (1501 default, 1502 deleted)
// and the reason. Persistent form: uint16 id length + 2, id, int32 reason, int32 state.
class QSXDocStatEntry : public QSXPersistency {
public:
  QSXDocStatEntry(const QSXDocumentID *id, bool ownsID, unsigned short state, int32_t reason = 0);
  QSXDocStatEntry(const QSXDocStatEntry &) = delete;
  QSXDocStatEntry &operator=(const QSXDocStatEntry &) = delete;
  ~QSXDocStatEntry() override;
  // Deletes an owned id, then copies (ownsID) or borrows the new one.
  void setDocumentID(const QSXDocumentID &id, bool ownsID);
  const QSXDocumentID *get_DID() const { return did_; }
  unsigned short get_state() const { return state_; }
  int32_t get_reason() const { return reason_; }
  void write(QSXMediaInterface &m) const override;
  void read(QSXMediaInterface &m) override;

private:
  int32_t reason_;
  unsigned short state_;
  bool ownsID_;
  const QSXDocumentID *did_;
};

// The writer of the document-status file "kovdocst.dat" (a list file: each record behind a
// uint32 status 1, the first record the header {8-byte commit time, zero while uncommitted}).
class QSXLibDocStatusHandler {
public:
  explicit QSXLibDocStatusHandler(const QSXLocation &location);
  virtual ~QSXLibDocStatusHandler() = default;
  // Appends one entry (the header first when the file is new). Throws 1003 with the file name.
  virtual void writeEntry(const QSXDocStatEntry &entry);

private:
  QSXLocation location_;
};

// The document-library access of one index.
class QSXLibrary : public QSXCommLibrary {
public:
  QSXLibrary() = default;
};
