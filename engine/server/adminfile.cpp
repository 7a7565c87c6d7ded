// qsxeatfd: the administration file of an index.
//
// Layout of "kovadmtb.dat" (little-endian, 788 bytes):
//   0  2    version 200
//   2  2    release 2
//   4  772  administration index info (the working info when written)
//   776 12  index ID (32-bit length, 8 characters)
//
// Write order of a rewrite: (1) "kovadmtb.bak" is created (truncated), the header and the whole
// record are written, flushed and closed; (2) the backup is synced and renamed over
// "kovadmtb.dat"; (3) the directory is synced. So the file is old or new at every moment and is
// never written in place. A crash before (2) leaves the old file and a backup; a backup is read
// back only when the file is missing or damaged (init), never otherwise.
#include "engine/server/adminfile.h"

#include <cerrno>

#include "common/base/syscalls.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxeatfd";
} // namespace

QSXAtFile::QSXAtFile(const QSXLocation &dir, const char *fileName)
    : fileName_(std::string(dir.get_value()) + (fileName ? fileName : "kovadmtb.dat")),
      backupName_(std::string(dir.get_value()) + "kovadmtb.bak"), directory_(dir) {}

bool QSXAtFile::isComplete(const std::string &name) {
  QSXFstream s;
  if (!s.open(name, QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL)) return false;
  bool ok = s.size() == fileSize;
  QSXAtFileHeader h(0, 0);
  if (ok) {
    h.read(s);
    ok = s.good() && h.isValid();
  }
  (void)s.close();
  return ok;
}

int QSXAtFile::init() {
  if (!isComplete(fileName_) && isComplete(backupName_))
    (void)coCommitFile(backupName_, fileName_);
  // Read only: an index whose files can be read is searched, whatever may be written there.
  // Changes never write this file in place (see the write order above).
  QSXFstream s;
  if (!s.open(fileName_, QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL)) {
    // A missing file is an index without administration data; any other refusal is named with
    // the system's reason.
    if (s.lastErrno() != 0 && s.lastErrno() != ENOENT)
      qsxRaise(qsxFileException(1000, fileName_.c_str(), s.lastErrno()), kModule, "QSXAtFile::init()",
               __LINE__);
    return 0;
  }
  QSXAtFileHeader h(0, 0);
  h.read(s);
  if (s.fail()) {
    (void)s.close();
    QSX_THROW(kModule, "QSXAtFile::init()", 1002, fileName_.c_str());
  }
  if (!h.isValid()) {
    (void)s.close();
    return 0;
  }
  long pos = s.get_offset();
  if (pos < 0) {
    (void)s.close();
    QSX_THROW(kModule, "QSXAtFile::init()", 1020, fileName_.c_str());
  }
  recordOffset_ = static_cast<int32_t>(pos);
  if (s.close() != 0) QSX_THROW(kModule, "QSXAtFile::init()", 1009, fileName_.c_str());
  valid_ = 1;
  return 1;
}

void QSXAtFile::create() {
  QSXFstream s;
  if (!s.open(fileName_, QSX_FSTREAM_READWRITE | QSX_FSTREAM_CREATE | QSX_FSTREAM_TRUNCATE, QSX_SHARE_NONE))
    QSX_THROW(kModule, "QSXAtFile::create()", 1007, fileName_.c_str());
  QSXAtFileHeader h;
  h.write(s);
  s.flush();
  if (s.fail()) {
    (void)s.close();
    QSX_THROW(kModule, "QSXAtFile::create()", 1003, fileName_.c_str());
  }
  long pos = s.get_offset();
  if (pos < 0) {
    (void)s.close();
    QSX_THROW(kModule, "QSXAtFile::create()", 1020, fileName_.c_str());
  }
  recordOffset_ = static_cast<int32_t>(pos);
  if (s.close() != 0) QSX_THROW(kModule, "QSXAtFile::create()", 1009, fileName_.c_str());
  valid_ = 1;
}

int QSXAtFile::read(QSXPersistency &record) {
  QSXFstream s;
  if (!s.open(fileName_, QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL)) return 0;
  bool ok = s.seekPosition(recordOffset_) == recordOffset_;
  if (ok) {
    record.read(s);
    ok = s.good();
  }
  if (s.close() != 0) ok = false;
  return ok ? 1 : 0;
}

void QSXAtFile::createBackupFile(QSXFstream &bak) {
  const char *fn = "QSXAtFile::createBackupFile(QSXFstream&)";
  if (!bak.open(backupName_, QSX_FSTREAM_BINARY | QSX_FSTREAM_READWRITE | QSX_FSTREAM_CREATE |
                                 QSX_FSTREAM_TRUNCATE,
                QSX_SHARE_NONE))
    qsxRaise(qsxFileException(1007, backupName_.c_str(), bak.lastErrno()), kModule, fn, __LINE__);
  QSXAtFileHeader h;
  h.write(bak);
  bak.flush();
  if (bak.fail()) {
    const int sys = bak.lastErrno();
    (void)bak.close();
    qsxRaise(qsxFileException(1003, backupName_.c_str(), sys), kModule, fn, __LINE__);
  }
}

int QSXAtFile::write(const QSXPersistency &record) {
  writeErrno_ = 0;
  QSXFstream bak;
  createBackupFile(bak);
  record.write(bak);
  bak.flush();
  bool ok = bak.good();
  if (!ok) writeErrno_ = bak.lastErrno();
  if (bak.close() != 0) {
    ok = false;
    if (writeErrno_ == 0) writeErrno_ = bak.lastErrno();
  }
  if (!ok) return 0;
  if (const int rc = coCommitFile(backupName_, fileName_)) {
    writeErrno_ = rc;
    return 0;
  }
  return 1;
}
