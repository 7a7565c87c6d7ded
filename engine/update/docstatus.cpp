// qsxidocs: the document status file of an index.
//
// (1) Purpose. When the index's document library takes indexing results back, every document
//     an update added, replaced or deleted (or that was dropped from the queue) gets an entry
//     in "kovdocst.dat"; at the end of the run the entries are stamped with a commit time and
//     delivered to the library, then the files are deleted.
//
// (2) Byte layout (list files, little-endian):
//
//       offset  width  field
//       0       4      record status 1
//       4       8      header: commit time {year hi, year lo, month, day, h, m, s, 0}, zero
//                      while not committed
//       then per entry:
//       0       4      record status 1
//       4       2      n + 2, n = id length
//       6       n      id
//       6 + n   4      reason (message number, 0 none)
//       10 + n  4      state (16-bit, zero-extended)
//
// (3) States. "kovdocst.dat" is created uncommitted by setup(), gets entries during the run, is
//     committed by setTime() and is delivered and deleted by setDocumentStatus(). A committed
//     file that was not delivered becomes "kovdocst.bak" (renamed, or appended to an existing
//     backup) at the next setup(); an uncommitted one is deleted there.
//
// (4) Invariants.
//     (a) Nothing uncommitted is delivered: only a committed file reaches the backup, and the
//         delivery sends what the committed files hold.
//     (b) Nothing committed is lost: the files are deleted only after every buffer was
//         accepted; a file is moved into the backup before it is deleted.
//     (c) An entry cut short at the end of a file (a kill inside a write) ends the file for
//         every reader, and an append first cuts it (positionForAppend); a header cut short
//         (a kill while the file was created) reads as never committed.
//     (d) A delivery holds whole entries only, at most 65,000 bytes of items, backup first.
//
// (5) One process at a time uses the files, under its function controller.
//
// (6) Kills. During setup: a half-done merge leaves the committed file in place, so the next
//     setup merges it again (entries may be delivered twice, never lost). During a delivery:
//     both files stay; the next setup moves the committed file into the backup and a later
//     delivery repeats the entries.
#include "engine/update/docstatus.h"

#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "common/fs/plainfile.h"
#include "formats/commlib.h"
#include "services/buffer/buffer.h"
#include "services/buffer/dsitem.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxidocs";
const unsigned short kComponent = 14;
const unsigned short kClass = 7;
const char kStatusName[] = "kovdocst.dat";
const char kBackupName[] = "kovdocst.bak";
// Status word and header time.
const long kHeaderSize = 12;

// Data-stream code points of a delivered entry.
enum : unsigned short { kCpDocumentId = 106, kCpTime = 1104, kCpState = 1012, kCpReason = 551 };

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXDocStatEntry

QSXDocStatEntry::QSXDocStatEntry()
    : reason_(0), state_(QSX_DOC_ACCESSED), ownsID_(false), did_(nullptr) {}

QSXDocStatEntry::QSXDocStatEntry(const QSXDocumentID *id, bool ownsID, unsigned short state,
                                 int32_t reason)
    : reason_(reason), state_(state), ownsID_(ownsID), did_(nullptr) {
  if (id) did_ = ownsID ? new QSXDocumentID(*id) : id;
}

QSXDocStatEntry::QSXDocStatEntry(const QSXDocStatEntry &o)
    : QSXPersistency(o), reason_(o.reason_), state_(o.state_), ownsID_(o.ownsID_),
      did_(o.ownsID_ && o.did_ ? new QSXDocumentID(*o.did_) : o.did_) {}

QSXDocStatEntry &QSXDocStatEntry::operator=(const QSXDocStatEntry &o) {
  if (this == &o) return *this;
  const QSXDocumentID *id = o.ownsID_ && o.did_ ? new QSXDocumentID(*o.did_) : o.did_;
  if (ownsID_) delete did_;
  did_ = id;
  ownsID_ = o.ownsID_;
  reason_ = o.reason_;
  state_ = o.state_;
  return *this;
}

QSXDocStatEntry::~QSXDocStatEntry() {
  if (ownsID_) delete did_;
}

void QSXDocStatEntry::setDocumentID(const QSXDocumentID &id, bool ownsID) {
  if (ownsID_) delete did_;
  did_ = nullptr;
  ownsID_ = ownsID;
  did_ = ownsID ? new QSXDocumentID(id) : &id;
}

void QSXDocStatEntry::write(QSXMediaInterface &m) const {
  const unsigned short n = did_ ? did_->get_length() : 0;
  if (n > QSXDocumentID::kMaxStoredLength) { // the length field cannot hold it
    m.clear(m.rdstate() | QSXMediaInterface::failbit);
    return;
  }
  unsigned char head[2], tail[8];
  store_u16le(head, static_cast<uint16_t>(n + 2));
  store_u32le(tail, static_cast<uint32_t>(reason_));
  store_u32le(tail + 4, state_);
  m.write(head, 2);
  if (n) m.write(did_->get_data(), n);
  m.write(tail, 8);
}

void QSXDocStatEntry::read(QSXMediaInterface &m) {
  QSXDocumentID *id = new QSXDocumentID();
  id->read(m);
  if (ownsID_) delete did_;
  did_ = id;
  ownsID_ = true;
  int r = 0, s = 0;
  m >> r >> s;
  reason_ = r;
  state_ = static_cast<unsigned short>(s);
}

// ---------------------------------------------------------------------------------------------
// QSXDocStatFile

QSXDocStatFile::QSXDocStatFile(const QSXLocation &location, const char *fileName)
    : QSXListFile(location, fileName) {}

void QSXDocStatFile::compress() {
  QSXDocStatEntry prototype;
  iCompress(prototype);
}

void QSXDocStatFile::create() {
  header.time.init();
  iCreate(header);
}

void QSXDocStatFile::skipHeader() { iSkipHeader(header); }

void QSXDocStatFile::set_time(const QSXTime &time) {
  header.time = time;
  if (!write(header, 0))
    QSX_THROW(kModule, "QSXDocStatFile::set_time(const QSXTime&)", 1003, stream_.get_name().c_str());
}

QSXTime QSXDocStatFile::get_time() {
  if (!read(header, 0))
    QSX_THROW(kModule, "QSXDocStatFile::get_time()", 1002, stream_.get_name().c_str());
  return header.time;
}

int QSXDocStatFile::append(const QSXDocStatEntry &entry) {
  stream_ << static_cast<int>(QSX_LIST_VALID);
  entry.write(stream_);
  return stream_.fail() ? 0 : 1;
}

void QSXDocStatFile::positionForAppend() {
  static const char *const fn = "QSXDocStatFile::positionForAppend()";
  QSXDocStatEntry entry;
  std::vector<FileEntry> entries;
  if (!iReadEntries(entry, entries)) QSX_THROW(kModule, fn, 1002, stream_.get_name().c_str());
  long end = entries.empty() ? kHeaderSize : entries.back().end;
  long size = stream_.size();
  if (size < 0) QSX_THROW(kModule, fn, 1005, stream_.get_name().c_str());
  if (size > end && !stream_.setFileSize(end)) // invariant (c)
    QSX_THROW(kModule, fn, 1003, stream_.get_name().c_str());
  if (stream_.seekPosition(end) < 0) QSX_THROW(kModule, fn, 1005, stream_.get_name().c_str());
}

// ---------------------------------------------------------------------------------------------
// QSXLibDocStatusHandler

QSXLibDocStatusHandler::QSXLibDocStatusHandler(const QSXLocation &location)
    : location_(location), statusFile_(location, kStatusName), backupFile_(location, kBackupName) {}

void QSXLibDocStatusHandler::setup() {
  static const char *const fn = "QSXLibDocStatusHandler::setup()";
  QSXFunctionTrace trace(kComponent, kClass, "setup");
  const std::string status = statusFile_.get_fstream().get_name();
  const std::string backup = backupFile_.get_fstream().get_name();
  if (CoPlainFile::exists(status.c_str())) {
    statusFile_.openRO();
    bool committed = false;
    if (statusFile_.get_fstream().size() >= kHeaderSize) committed = !statusFile_.get_time().isReseted();
    statusFile_.close();
    if (!committed) {
      if (CoPlainFile::remove(status.c_str()) != 0) QSX_THROW(kModule, fn, 1019, status.c_str());
    } else {
      trace << "file exists; recovery";
      if (CoPlainFile::exists(backup.c_str())) {
        trace << "merge file";
        backupFile_.openRW();
        backupFile_.positionForAppend();
        statusFile_.openRO();
        statusFile_.skipHeader();
        QSXDocStatEntry entry;
        while (statusFile_.read(entry)) {
          if (statusFile_.isValid() && !backupFile_.write(entry)) QSX_THROW(kModule, fn, 1003, status.c_str());
        }
        // A damaged entry is not the end of the file: nothing is deleted then.
        if (!statusFile_.get_fstream().eof()) QSX_THROW(kModule, fn, 1002, status.c_str());
        backupFile_.close();
        statusFile_.close();
        if (CoPlainFile::remove(status.c_str()) != 0) QSX_THROW(kModule, fn, 1019, status.c_str());
      } else {
        if (CoPlainFile::rename(status.c_str(), backup.c_str()) != 0)
          QSX_THROW(kModule, fn, 1006, status.c_str());
        // A rename that the directory sync could not make durable is reported once the new
        // status file exists (the backup holds the entries either way).
        if (coSyncParentDirectory(backup) != 0) {
          statusFile_.create();
          QSX_THROW(kModule, fn, 1003, backup.c_str());
        }
      }
    }
  }
  statusFile_.create();
}

void QSXLibDocStatusHandler::openStatusFileAppend() {
  statusFile_.openRW();
  statusFile_.positionForAppend();
}

void QSXLibDocStatusHandler::writeEntry(const QSXDocStatEntry &entry) {
  if (!statusFile_.append(entry))
    QSX_THROW(kModule, "QSXLibDocStatusHandler::writeEntry(const QSXDocStatEntry&)", 1003,
              statusFile_.get_fstream().get_name().c_str());
}

void QSXLibDocStatusHandler::setTime(const QSXTime &time) { statusFile_.set_time(time); }

QSXTime QSXLibDocStatusHandler::getTime() { return statusFile_.get_time(); }

void QSXLibDocStatusHandler::closeStatusFile() { statusFile_.close(); }

void QSXLibDocStatusHandler::setDocumentStatus(QSXCommLibrary &library, int flag) {
  static const char *const fn = "QSXLibDocStatusHandler::setDocumentStatus(QSXLibrary&,int)";
  QSXFunctionTrace trace(kComponent, kClass, "setDocumentStatus");
  statusFile_.openRO();
  QSXTime commit = statusFile_.get_time();
  statusFile_.close();
  const QSXDsCharItem timeItem(kCpTime, QSX_DS_ATOMIC, commit.get_timeString(), 8, 1);

  QSXNormalBuffer buffer(kBufferSize);
  buffer.resetPosition();
  unsigned long pending = 0;
  auto deliver = [&] {
    buffer.setEndToPosition();
    library.reportIndexStatus(buffer, flag);
    buffer.resetPosition();
    pending = 0;
  };
  for (QSXDocStatFile *file : {&backupFile_, &statusFile_}) {
    const std::string name = file->get_fstream().get_name();
    if (!CoPlainFile::exists(name.c_str())) continue;
    file->openRO();
    try {
      file->skipHeader();
      QSXDocStatEntry entry;
      for (;;) {
        if (!file->read(entry)) {
          if (file->get_fstream().eof()) break; // invariant (c)
          QSX_THROW(kModule, fn, 1002, name.c_str());
        }
        if (!file->isValid()) continue;
        const QSXDocumentID &id = *entry.get_DID();
        if (id.get_length() > 65530) QSX_THROW(kModule, fn, 1002, name.c_str());
        unsigned long size = (id.get_length() + 5UL) + timeItem.length + 7 + (entry.get_reason() ? 9 : 0);
        if (pending && size > kBufferSize - pending) deliver(); // invariant (d)
        buffer.put(QSXDsCharItem(kCpDocumentId, QSX_DS_ATOMIC, id.get_data(), id.get_length(), 1));
        buffer.put(timeItem);
        buffer.put(QSXDsUShortItem(kCpState, QSX_DS_ATOMIC, entry.get_state()));
        if (entry.get_reason())
          buffer.put(QSXDsULongItem(kCpReason, QSX_DS_ATOMIC, static_cast<uint32_t>(entry.get_reason())));
        pending += size;
      }
      if (pending) deliver();
      file->close();
    } catch (const QSXException &) {
      file->get_fstream().clear();
      (void)file->get_fstream().close();
      throw;
    }
  }
  // Invariant (b): every buffer was accepted.
  const std::string backup = backupFile_.get_fstream().get_name();
  const std::string status = statusFile_.get_fstream().get_name();
  if (CoPlainFile::exists(backup.c_str()) && CoPlainFile::remove(backup.c_str()) != 0)
    QSX_THROW(kModule, fn, 1019, backup.c_str());
  if (CoPlainFile::exists(status.c_str()) && CoPlainFile::remove(status.c_str()) != 0)
    QSX_THROW(kModule, fn, 1019, status.c_str());
}
