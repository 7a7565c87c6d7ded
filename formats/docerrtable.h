// The document error table "kovdocer.dat" of an index: QSXDETDocEntry (one failed document) and
// QSXDocumentErrorTable (the file and the entries not yet written).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/error/persistency.h"
#include "services/error/timestamp.h"

class CoByteReader;
class QSXBuffer;
class QSXDocumentID;
class QSXLocation;
class QSXSMEnvironment;

// One indexing message: reason, local time of the failure, a sequence digit and the document id
// (at most 255 bytes kept). File form (little-endian), n + 17 bytes for n id bytes:
//   offset 0 reason (5) | 5 time (8: year high, year low, month, day, hour, minute, second, 0)
//   | 13 sequence (signed 16) | 15 idLength (unsigned 16) | 17 id (n).
// Data-stream form: 550 'S', 551 message number of the reason (32-bit), 552 the 8 time bytes,
// 106 the id (108 for reason "AD210"), 550 'E'; a list ends with the header-only item 2007 'E'.
class QSXDETDocEntry : public QSXPersistency {
public:
  static const unsigned kMaxIdLength = 255;
  static const unsigned kFixedSize = 17;

  // Reason, length and id zero, time unset, sequence 0.
  QSXDETDocEntry();
  // Now, the first min(length, 255) id bytes, the first 5 reason characters, the next value of
  // the process's sequence counter (1, 2, ..., 9, 0, 1, ...).
  QSXDETDocEntry(const QSXDocumentID &id, const char *reasonCode);
  QSXDETDocEntry(const QSXDETDocEntry &) = default;
  QSXDETDocEntry &operator=(const QSXDETDocEntry &) = default;
  ~QSXDETDocEntry() override;

  // Equal time, id, reason and sequence.
  bool operator==(const QSXDETDocEntry &o) const;
  // Equal time, id and reason (the sequence digit does not travel in a data stream, so delete
  // requests match without it).
  bool sameFailure(const QSXDETDocEntry &o) const;

  // The file form through a stream. read stops (stream at end of file) when no reason bytes are
  // left; an idLength above 255 sets the stream's failed state.
  void write(QSXMediaInterface &stream) const override;
  void read(QSXMediaInterface &stream) override;
  // The file form as bytes.
  void encode(std::string &out) const;
  // Decodes one file entry: 0 done, 1 too few bytes left (a torn entry; nothing consumed),
  // 2 an idLength above 255 (corrupt).
  int decode(CoByteReader &in);
  unsigned long fileSize() const { return kFixedSize + idLength_; }

  // The data-stream form.
  void write(QSXBuffer &buffer) const;
  // Reads one entry: true, or false at the end item 2007. Any other item out of place (or an id
  // item over 255 bytes) restores the buffer's position and raises QSXException 116.
  bool read(QSXBuffer &buffer);

  const char *get_reason() const { return reason_; } // 5 characters, no terminator
  const QSXTime &get_time() const { return time_; }
  short get_sequence() const { return sequence_; }
  unsigned short get_idLength() const { return idLength_; }
  const unsigned char *get_id() const { return id_; }
  void set_time(const QSXTime &t) { time_ = t; }
  void set_sequence(short s) { sequence_ = s; }

private:
  char reason_[5];
  QSXTime time_;
  int16_t sequence_;
  uint16_t idLength_;
  unsigned char id_[kMaxIdLength];
};

typedef std::vector<QSXDETDocEntry> QSXDETDocEntryList;
typedef std::vector<QSXDETDocEntry> QSXDETDocEntryEqualityList;

// Prints the time, a blank, the 5 reason characters, two blanks, the id bytes and a line end.
std::ostream &operator<<(std::ostream &os, const QSXDETDocEntry &e);

// The table file: "kovdocer.dat" (12 characters, no terminator), a 32-bit entry count, then the
// entries back to back. Callers serialise processes with the index's indexing-messages mutex.
// Every failure is a QSXException (1000 open, 1002 read or a corrupt entry, 1003 write, 1005
// positioning, 1007 create, 1009 close, 1019 delete, 1087 empty delete list). One thread.
class QSXDocumentErrorTable {
public:
  static const unsigned long kHeaderSize = 16;
  static const unsigned long kPendingLimit = 1000;

  QSXDocumentErrorTable();
  QSXDocumentErrorTable(const QSXDocumentErrorTable &o);
  QSXDocumentErrorTable &operator=(const QSXDocumentErrorTable &o);
  ~QSXDocumentErrorTable();

  // Binds the table to location + "kovdocer.dat" and creates the file (16 bytes) when it is
  // missing or holds no whole header. The environment is only kept.
  void init(QSXSMEnvironment &environment, const QSXLocation &location);
  // Keeps an entry for (id, reason) in memory; 1000 pending entries are written at once, through
  // the spill when one is set, else by append().
  void add(const QSXDocumentID &id, const char *diagnosis, const char *reasonCode);
  // What add calls at the pending limit in place of append(): the owner appends under the lock
  // that guards the file (the indexing-messages mutex) and keeps its count. Copies do not take it.
  void set_spill(std::function<void()> spill) { spill_ = std::move(spill); }
  // Writes the pending entries behind the file's last whole entry (a torn entry left by a
  // killed writer is cut off first), updates the count, empties the pending list and returns
  // the number of entries now in the file.
  unsigned long append();
  // Appends every whole entry of the file to `entries` (a missing file gives none). The stored
  // count is not used; a torn last entry ends the table.
  void read(QSXDETDocEntryList &entries);
  // Deletes the file when it exists.
  void deleteAll();
  // Rewrites the file without the entries that match one of `toDelete` (sameFailure), through
  // the crash-safe whole-file replace; `remaining` gets the entries left.
  void deleteEntries(const QSXDETDocEntryEqualityList &toDelete, unsigned long &remaining);

  const std::string &get_fileName() const { return fileName_; }
  const QSXDETDocEntryList &get_pending() const { return pending_; }
  unsigned long get_addedCount() const { return addedCount_; }

private:
  // The whole file (false when it does not exist); 1000/1002 on failure.
  bool loadFile(std::string &bytes, const char *function);
  // Decodes the entries of a file image; returns the offset behind the last whole entry.
  unsigned long decodeEntries(const std::string &bytes, QSXDETDocEntryList *entries,
                              const char *function);
  void createEmpty(const char *function, unsigned long createError);

  QSXSMEnvironment *environment_ = nullptr;
  std::string fileName_;
  QSXDETDocEntryList pending_;
  uint32_t addedCount_ = 0;
  std::function<void()> spill_;
};
