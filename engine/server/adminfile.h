// QSXAtFile: an index's administration file "kovadmtb.dat" (header and one administration
// entry), rewritten crash-safely through "kovadmtb.bak".
#pragma once
#include <cstdint>
#include <string>

#include "engine/server/atentry.h"
#include "services/error/fstream.h"
#include "services/error/holders.h"
#include "services/error/persistency.h"

// The two header words of the file (written as 16-bit numbers: 200, then 2).
class QSXAtFileHeader : public QSXPersistency {
public:
  QSXAtFileHeader(unsigned short version = 200, unsigned short release = 2)
      : version_(version), release_(release) {}
  void write(QSXMediaInterface &s) const override { s << version_ << release_; }
  void read(QSXMediaInterface &s) override { s >> version_ >> release_; }
  bool isValid() const { return version_ == 200 && release_ == 2; }

private:
  unsigned short version_;
  unsigned short release_;
};

// One thread; callers hold the index's element lock around every rewrite.
class QSXAtFile {
public:
  static constexpr long fileSize = 788;
  // The file `fileName` in `dir` (the index's data path; "kovadmtb.dat"). Nothing is opened.
  QSXAtFile(const QSXLocation &dir, const char *fileName);

  // 1 when the file opens and its header reads 200, 2 (the record offset is then known); else 0.
  // A missing or damaged file beside a complete backup "kovadmtb.bak" is first replaced by the
  // backup. The file is opened for reading only. 1000 (with the system's reason) when it exists
  // but cannot be opened, 1002 when the header cannot be read, 1009 when closing fails.
  int init();
  // Creates (or truncates) the file with the header only: 1007, 1003, 1009.
  void create();
  // Reads the record at the record offset: 1 when every step left the stream good, else 0.
  int read(QSXPersistency &record);
  // Rewrites the record: header and record into "kovadmtb.bak" (1007 / 1003 when it cannot be
  // created or its header written), flushed and closed, then synced and renamed over the file
  // (directory synced). 1 on success; 0 when a later step failed, the file then keeps its old
  // contents and the backup stays (writeErrno() tells the system's reason). Open failures of
  // init and of the backup are named with the file and the system's reason.
  int write(const QSXPersistency &record);
  // The system's error number of the last write that answered 0 (0: none known).
  int writeErrno() const { return writeErrno_; }
  // The same for a whole administration entry.
  int read(QSXShAtEntry &entry) {
    QSXPersistentRef<QSXShAtEntry> ref(entry);
    return read(ref);
  }
  int write(const QSXShAtEntry &entry) {
    QSXPersistentRef<QSXShAtEntry> ref(const_cast<QSXShAtEntry &>(entry));
    return write(static_cast<const QSXPersistency &>(ref));
  }

  const std::string &get_fileName() const { return fileName_; }
  const std::string &get_backupName() const { return backupName_; }
  int isValid() const { return valid_; }

private:
  // True when `name` holds exactly a valid header and a complete record.
  bool isComplete(const std::string &name);
  void createBackupFile(QSXFstream &bak);

  int valid_ = 0;
  int32_t recordOffset_ = 4;
  int writeErrno_ = 0;
  std::string fileName_;
  std::string backupName_;
  QSXLocation directory_;
};
