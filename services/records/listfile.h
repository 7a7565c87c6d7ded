// QSXListFile: a file of persistent records, each behind a 32-bit status word (1 valid,
// 0 removed), optionally opened by a header record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/error/fstream.h"
#include "services/error/holders.h"
#include "services/error/persistency.h"

// Record status words as stored; never renumbered.
enum : int32_t { QSX_LIST_REMOVED = 0, QSX_LIST_VALID = 1 };

// The abstract list file. Subclasses fill compress(), create() and skipHeader() with the
// protected operations. Record access reports failures by its result; file operations throw
// QSXException (module qsxemlfd) with the file name as insert. One thread per object; files
// shared between processes are guarded by their owners' semaphores.
class QSXListFile {
public:
  QSXListFile(const QSXLocation &dir, const char *name);
  explicit QSXListFile(const char *name);
  // A list file with a new, unnamed, closed stream.
  QSXListFile(const QSXListFile &other);
  // Changes nothing.
  QSXListFile &operator=(const QSXListFile &) { return *this; }
  virtual ~QSXListFile();

  // Moves to `pos` (0 when that fails), then write(r): overwrites the slot and marks it valid.
  virtual int write(const QSXPersistency &r, long pos);
  // Status word 1 and the record at the current position, flushed. 1, or 0 on a stream failure.
  virtual int write(const QSXPersistency &r);
  // Moves to `pos` (0 when that fails), then read(r).
  virtual int read(QSXPersistency &r, long pos);
  // Status word and record at the current position. 1, or 0 on a failure or at the end of the
  // file; a status word other than 0 or 1 (a damaged file) also answers 0 with the stream failed.
  virtual int read(QSXPersistency &r);
  virtual void compress() = 0;
  virtual void create() = 0;
  virtual void skipHeader() = 0;

  // 1 when the record read last is valid, else 0.
  int isValid() const { return status_ == QSX_LIST_VALID ? 1 : 0; }
  // The current file position.
  long get_offset() { return stream_.get_offset(); }
  QSXFstream &get_fstream() { return stream_; }

  // Open for reading (1000), reading and writing (1000), appending at the end (1001).
  void openRO();
  void openRW();
  void openAppend();
  // Closes; 1009 when the stream reports a failure afterwards.
  void close();
  // Marks the record at `pos` removed and leaves the position there (1005, 1003).
  void removeAt(long pos);
  // The file name becomes the directory's path followed by the current name (1006).
  void set_location(const QSXLocation &dir);

protected:
  // An entry collected during compression: the status word, the offset of the record's status
  // word, and the offset behind the record.
  struct FileEntry {
    int32_t status;
    long position;
    long end;
  };

  // Moves to byte 0 (1002).
  void iMoveToStart();
  // iMoveToStart, then reads the header (1002); the position is left at the first record.
  void iSkipHeader(QSXPersistency &header);
  // Creates the empty file and leaves it open: 1011 when it exists, 1007 on failure.
  void iCreate();
  // A new file holding the status word 1 and the header, closed afterwards: 1011, 1007, 1009.
  void iCreate(const QSXPersistency &header);
  // skipHeader(), then one entry per record until the end of the file or a failure; the stream
  // state is cleared afterwards. Returns true when reading ended at the end of the file (a clean
  // end or a record cut short there), false when it stopped at a damaged record.
  bool iReadEntries(QSXPersistency &r, std::vector<FileEntry> &entries);
  // Squeezes out the removed records: the last valid records take the places of the first
  // removed ones and the file is cut behind the last valid record (see the module comment for
  // when nothing is cut). The new contents replace the file through a crash-safe rewrite, so a
  // crash at any moment leaves the old or the new file. 1000, 1002 (also for a damaged record),
  // 1003 (the rewrite failed), 1008. The file is closed afterwards.
  void iCompress(QSXPersistency &r);

  // Set by a file that holds settings: every open refuses it (1000 naming the fault) when it is a
  // link, of another user or writable by others (qsxTrustedFileFault), or, without
  // groupMayWrite_, by its group.
  bool trustedOnly_ = false;
  bool groupMayWrite_ = true;
  // The mode the file is made and rewritten with.
  unsigned fileMode_ = 0660;
  void checkTrusted(const char *function);

  QSXFstream stream_;
  int32_t status_ = QSX_LIST_REMOVED;
};

// libFuzzer-shaped entry of the record reader: the first byte picks the shape of a test record
// (bit 7: the file has a header record; bits 0-6: the width of its raw part); the other bytes
// are the file, read through an in-memory descriptor record by record, again at every remembered
// offset, and through the entry collection of compression. Never crashes; returns 0.
extern "C" int qsxListFileFuzzEntry(const uint8_t *data, size_t size);
