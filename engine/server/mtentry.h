// The master table's records: QSXShMtEntry (one index), QSXShMtFileIndexEntry (where its record
// lies in "kovmastr.dat"), QSXShMtHeaderEntry (the file's header) and the master file QSXMtFile.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "services/error/holders.h"
#include "services/error/persistency.h"
#include "services/error/timestamp.h"
#include "services/records/listfile.h"

#include "services/config/mtindexstatus.h"

// One index of the master table: a plain record (it is the image of a shared-memory slot), with
// the persistent form of one "kovmastr.dat" record (1321 bytes, little-endian):
//   status i32 | entry time 8 | index ID 12 | data path 256 | work path 256 | library ID 254 |
//   title 258 | description 263 | trace flag 1 | trace level 1 | last access time 8
// The access counter, the reload flag and the registration number are not stored; reading sets
// the counter to 0.
class QSXShMtEntry {
public:
  static constexpr unsigned long persistentSize = 1321;
  static const char *shSeqName() { return "QSXShSeq<QSXShMtEntry,QSXIndexID>"; }

  QSXShMtEntry() { init(); }
  // Status 0, access counter 0, trace flag and level '0', reload flag 1, reserved word 100.
  void init();

  const QSXIndexID &get_indexID() const { return indexID_; }
  void set_indexID(const QSXIndexID &v) { indexID_ = v; }
  const QSXLocation &get_dataPath() const { return dataPath_; }
  void set_dataPath(const QSXLocation &v) { dataPath_ = v; }
  const QSXLocation &get_workPath() const { return workPath_; }
  void set_workPath(const QSXLocation &v) { workPath_ = v; }
  const QSXIdxTitle &get_title() const { return title_; }
  void set_title(const QSXIdxTitle &v) { title_ = v; }
  const QSXLibID &get_libID() const { return libID_; }
  void set_libID(const QSXLibID &v) { libID_ = v; }
  const QSXIdxDescription &get_description() const { return description_; }
  void set_description(const QSXIdxDescription &v) { description_ = v; }
  QSXMtIndexStatus get_indexStatus() const { return static_cast<QSXMtIndexStatus>(status_); }
  void set_indexStatus(QSXMtIndexStatus s) { status_ = s; }
  const uint8_t &get_indexStatusByte() const { return status_; }
  const QSXTime &get_entryTime() const { return entryTime_; }
  void set_entryTime(const QSXTime &t) { entryTime_ = t; }
  const QSXTime &get_lastAccessTime() const { return lastAccess_; }
  void set_lastAccessTime(const QSXTime &t) { lastAccess_ = t; }
  unsigned short get_accessCounter() const { return accessCounter_; }
  void set_accessCounter(unsigned short n) { accessCounter_ = n; }
  char get_traceFlag() const { return traceFlag_; }
  void set_traceFlag(char c) { traceFlag_ = c; }
  char get_traceLevel() const { return traceLevel_; }
  void set_traceLevel(char c) { traceLevel_ = c; }
  int get_adminReload() const { return adminReload_; }
  void set_adminReload(int v) { adminReload_ = v; }
  // The registration number the catalog gave the entry when it placed it into its slot (0 before
  // placement). A new number comes with every placement, so index ID and number name one tenure
  // of a slot; not stored in the file.
  uint32_t get_registration() const { return registration_; }
  void set_registration(uint32_t n) { registration_ = n; }
  unsigned short get_reserved() const { return reserved_; }

  // Access counter + 1; 1049 when it would pass 65535.
  void addUser();
  // Access counter - 1; when it was 1 the last access time becomes now. A counter of 0 stays 0.
  void removeUser();

  // Same index ID, data path and work path.
  bool operator==(const QSXShMtEntry &o) const {
    return indexID_ == o.indexID_ && dataPath_ == o.dataPath_ && workPath_ == o.workPath_;
  }
  void shSeqReset() { init(); }
  bool shSeqKeyEquals(const QSXIndexID &id) const { return indexID_ == id; }

  void write(QSXMediaInterface &s) const;
  // Reads one record; a status above 8 or a damaged field leaves the stream failed.
  void read(QSXMediaInterface &s);

private:
  QSXTime entryTime_;
  uint16_t reserved_;
  uint8_t status_;
  uint8_t pad_;
  QSXTime lastAccess_;
  uint16_t accessCounter_;
  char traceFlag_;
  char traceLevel_;
  QSXIndexID indexID_;
  QSXLocation dataPath_;
  QSXLocation workPath_;
  QSXIdxTitle title_;
  QSXLibID libID_;
  QSXIdxDescription description_;
  int32_t adminReload_;
  uint32_t registration_;
};
static_assert(std::is_trivially_copyable<QSXShMtEntry>::value, "shared-memory record");
static_assert(sizeof(QSXShMtEntry) % 4 == 0, "slot alignment");

// Where an index's record lies in "kovmastr.dat". Plain record.
class QSXShMtFileIndexEntry {
public:
  static const char *shSeqName() { return "QSXShSeq<QSXShMtFileIndexEntry,QSXIndexID>"; }
  QSXShMtFileIndexEntry() { reset(); }
  void reset() {
    indicator_ = 0;
    offset_ = 0;
    slot_ = 0;
    pad_ = 0;
  }
  void set_indicator() { indicator_ = 1; }
  void reset_indicator() { indicator_ = 0; }
  int get_indicator() const { return indicator_; }
  // The file position of the record's status word.
  uint32_t get_offset() const { return offset_; }
  void set_offset(uint32_t o) { offset_ = o; }
  const QSXIndexID &get_indexID() const { return indexID_; }
  void set_indexID(const QSXIndexID &id) { indexID_ = id; }
  unsigned short get_slot() const { return slot_; }
  void set_slot(unsigned short s) { slot_ = s; }
  bool operator==(const QSXShMtFileIndexEntry &o) const { return indexID_ == o.indexID_; }
  void shSeqReset() { reset(); }
  bool shSeqKeyEquals(const QSXIndexID &id) const { return indexID_ == id; }

private:
  int32_t indicator_;
  uint32_t offset_;
  QSXIndexID indexID_;
  uint16_t slot_;
  uint16_t pad_;
};
static_assert(std::is_trivially_copyable<QSXShMtFileIndexEntry>::value, "shared-memory record");

// The header of "kovmastr.dat" (and its image in the master base). Persistent form, 20 bytes:
// eye-catcher "KOVMSTER" 8 | version u16 (2) | release u16 (200) | time 8.
class QSXShMtHeaderEntry {
public:
  static constexpr unsigned long persistentSize = 20;
  QSXShMtHeaderEntry() { init(); }
  // Eye-catcher "KOVMSTER", release 200, version 2; the time is left as it is.
  void init();
  // Throws 1004 unless release 200, version 2 and the eye-catcher "KOVMSTER".
  void check() const;
  void get_version(short &version, short &release) const {
    version = static_cast<short>(version_);
    release = static_cast<short>(release_);
  }
  const QSXTime &get_time() const { return time_; }
  void set_time(const QSXTime &t) { time_ = t; }
  const char *get_eyeCatcher() const { return eye_; }
  void write(QSXMediaInterface &s) const;
  void read(QSXMediaInterface &s);

private:
  char eye_[8];
  QSXTime time_;
  uint16_t release_;
  uint16_t version_;
};
static_assert(std::is_trivially_copyable<QSXShMtHeaderEntry>::value, "shared-memory record");

// The master file "kovmastr.dat": a list file whose first record is the header. Compression is
// crash-safe (the list file rewrites through a temporary and a rename).
class QSXMtFile : public QSXListFile {
public:
  QSXMtFile();
  QSXMtFile(const QSXLocation &dir, const char *name);
  // Creates the file with a fresh header record (1011 when it exists, 1007, 1009).
  void create() override;
  // Rewrites the file with the header and the valid records only.
  void compress() override;
  // Moves to the start and reads the header into a temporary (no check).
  void skipHeader() override;
  // Reads the header at the start into `header` (1002 on failure), without check.
  void readHeader(QSXShMtHeaderEntry &header);
  // Entry records through the list file (see QSXListFile::read/write).
  int readEntry(QSXShMtEntry &e);
  int readEntry(QSXShMtEntry &e, long pos);
  int writeEntry(const QSXShMtEntry &e);
  int writeEntry(const QSXShMtEntry &e, long pos);
};

std::ostream &operator<<(std::ostream &os, const QSXShMtEntry &e);
std::ostream &operator<<(std::ostream &os, const QSXShMtFileIndexEntry &e);
std::ostream &operator<<(std::ostream &os, const QSXShMtHeaderEntry &e);
