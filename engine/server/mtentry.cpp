// qsxemhdd: master table entries, the master-file index entry, the master file header and the
// master file "kovmastr.dat".
//
// File layout (a list file; numbers little-endian; every record behind a 32-bit status word,
// 1 valid, 0 removed):
//   0   4     status word 1
//   4   20    header: "KOVMSTER", version u16 = 2, release u16 = 200, time 8 (0 in a new file)
//   24  ...   records of 4 + 1321 bytes (QSXShMtEntry's persistent form, see the header file)
// Records are appended when an index is registered or created, overwritten in place at the offset
// the master-file index remembers, and marked removed when an index is deregistered. The daemon's
// start compresses the file (crash-safe rewrite of the list file).
#include "engine/server/mtentry.h"

#include <cstring>
#include <ostream>
#include <string>

#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxemhdd";

// Takes the plain number, so 6, which has no case, and values above 8 get the error text.
const char *statusName(unsigned s) {
  switch (s) {
  case 0: return "QSXNOT_USED";
  case 1: return "QSXPREPARED";
  case 2: return "QSXACTIVE";
  case 3: return "QSXQUERIES_YES";
  case 4: return "QSXSUSPENDED";
  case 5: return "QSXACTIVE_SOON";
  case 7: return "QSXFAMILYZQN";
  case 8: return "QSXFAMILYZQK";
  default: return "ERROR Unknown index status";
  }
}

} // namespace

// The constructor and shSeqReset() both come here, so a new object and a reset slot start in the
// same state. The constructor sets nothing else, so a new field needs its start value here.
void QSXShMtEntry::init() {
  entryTime_.init();
  reserved_ = 100;
  status_ = QSXNOT_USED;
  pad_ = 0;
  lastAccess_.init();
  accessCounter_ = 0;
  traceFlag_ = '0';
  traceLevel_ = '0';
  indexID_ = QSXIndexID();
  dataPath_ = QSXLocation();
  workPath_ = QSXLocation();
  title_ = QSXIdxTitle();
  libID_ = QSXLibID();
  description_ = QSXIdxDescription();
  adminReload_ = 1;
  registration_ = 0;
}

void QSXShMtEntry::addUser() {
  // Tested before the increment: the counter has 16 bits, and 65535 + 1 would wrap to 0 and make
  // an index in use look unused. After the throw the counter is unchanged.
  if (accessCounter_ == 0xffff) QSX_THROW(kModule, "QSXShMtEntry::addUser()", 1049, "65535 users");
  ++accessCounter_;
}

void QSXShMtEntry::removeUser() {
  // Going below 0 would wrap the counter to 65535.
  if (accessCounter_ == 0) return;
  // Only the last user to leave stamps the access time: 3 to 2 keeps the old time, 1 to 0 sets a
  // new one.
  if (accessCounter_ == 1) {
    lastAccess_.refresh();
    accessCounter_ = 0;
    return;
  }
  --accessCounter_;
}

// The order of these calls is the record format, and read() must mirror it. It differs from the
// member order: the library ID precedes the title here but follows it in memory.
void QSXShMtEntry::write(QSXMediaInterface &s) const {
  // One byte in memory, four in the file.
  s << static_cast<int>(status_);
  entryTime_.write(s);
  indexID_.write(s);
  dataPath_.write(s);
  workPath_.write(s);
  libID_.write(s);
  title_.write(s);
  description_.write(s);
  s << traceFlag_ << traceLevel_;
  lastAccess_.write(s);
}

// The reload flag, the registration number and the reserved word keep the values they had before
// the call. The other fields are filled even when the status is then refused.
void QSXShMtEntry::read(QSXMediaInterface &s) {
  int status = 0;
  s >> status;
  entryTime_.read(s);
  indexID_.read(s);
  dataPath_.read(s);
  workPath_.read(s);
  libID_.read(s);
  title_.read(s);
  description_.read(s);
  s >> traceFlag_ >> traceLevel_;
  lastAccess_.read(s);
  accessCounter_ = 0;
  // Tested before narrowing to one byte: a stored 257 would otherwise become 1 and pass for a
  // prepared index. The value 6 lies in the range and is accepted.
  if (status < 0 || status > QSXFAMILYZQK) {
    status_ = QSXNOT_USED;
    // clear() replaces the whole stream state, so the bits already set are passed along with
    // failbit. The stream state is how the caller learns of the bad status.
    s.clear(s.rdstate() | QSXMediaInterface::failbit);
  } else {
    status_ = static_cast<uint8_t>(status);
  }
}

void QSXShMtHeaderEntry::init() {
  // Fills all eight bytes and leaves no terminating zero, so users of the eye-catcher must give
  // the length 8.
  std::memcpy(eye_, "KOVMSTER", 8);
  release_ = 200;
  version_ = 2;
}

// read() does not call this, so a caller that needs a valid header must check it after reading.
void QSXShMtHeaderEntry::check() const {
  if (release_ != 200 || version_ != 2 || std::memcmp(eye_, "KOVMSTER", 8) != 0)
    QSX_THROW(kModule, "QSXShMtHeaderEntry::check()", 1004);
}

// Version goes before release, the reverse of the member order, and read() relies on that. The
// sizes add up to 8 + 2 + 2 + 8 = 20 bytes.
void QSXShMtHeaderEntry::write(QSXMediaInterface &s) const {
  s.write(eye_, 8);
  s << static_cast<unsigned short>(version_) << static_cast<unsigned short>(release_);
  time_.write(s);
}

void QSXShMtHeaderEntry::read(QSXMediaInterface &s) {
  // If the stream stores nothing, both stay 0, which check() refuses.
  unsigned short version = 0, release = 0;
  s.read(eye_, 8);
  s >> version >> release;
  time_.read(s);
  version_ = version;
  release_ = release;
}

QSXMtFile::QSXMtFile() : QSXListFile("kovmastr.dat") {}

QSXMtFile::QSXMtFile(const QSXLocation &dir, const char *name) : QSXListFile(dir, name) {}

// The constructor of the local header sets the eye-catcher, version and release, so the new file's
// header satisfies check().
void QSXMtFile::create() {
  QSXShMtHeaderEntry header;
  iCreate(QSXPersistentRef<QSXShMtHeaderEntry>(header));
}

// Dropping removed records moves the later ones forward, so offsets remembered from before no
// longer hold. A record takes 4 + 1321 = 1325 bytes: if the one at 24 was removed, the next moves
// from 1349 to 24.
void QSXMtFile::compress() {
  QSXShMtEntry prototype;
  QSXPersistentRef<QSXShMtEntry> ref(prototype);
  iCompress(ref);
}

// The header read here is thrown away; the call serves to bring the file to its first entry
// record.
void QSXMtFile::skipHeader() {
  QSXShMtHeaderEntry header;
  QSXPersistentRef<QSXShMtHeaderEntry> ref(header);
  iSkipHeader(ref);
}

void QSXMtFile::readHeader(QSXShMtHeaderEntry &header) {
  QSXPersistentRef<QSXShMtHeaderEntry> ref(header);
  iSkipHeader(ref);
}

int QSXMtFile::readEntry(QSXShMtEntry &e) {
  QSXPersistentRef<QSXShMtEntry> ref(e);
  return read(ref);
}

// The position is that of the status word, not of the entry data: the second record is at 24 +
// 1325 = 1349, not 1353.
int QSXMtFile::readEntry(QSXShMtEntry &e, long pos) {
  QSXPersistentRef<QSXShMtEntry> ref(e);
  return read(ref, pos);
}

// The same wrapper type serves reading and so takes a non-const entry. The cast is for that type
// alone, as the entry's own write() is const.
int QSXMtFile::writeEntry(const QSXShMtEntry &e) {
  QSXPersistentRef<QSXShMtEntry> ref(const_cast<QSXShMtEntry &>(e));
  return write(ref);
}

// Overwriting in place works because entry records all have the same length; a longer one would
// run into its neighbour.
int QSXMtFile::writeEntry(const QSXShMtEntry &e, long pos) {
  QSXPersistentRef<QSXShMtEntry> ref(const_cast<QSXShMtEntry &>(e));
  return write(ref, pos);
}

// The IDs, title and description are printed by their stored length, while the two paths are
// streamed as C strings and end at their first zero byte.
std::ostream &operator<<(std::ostream &os, const QSXShMtEntry &e) {
  os << "=============== QSXShMtEntry ==================" << '\n';
  os << " index name          : " << std::string(e.get_indexID().get_value(), e.get_indexID().get_length()) << '\n';
  os << " entry time          : " << e.get_entryTime() << '\n';
  os << " index status        : " << statusName(e.get_indexStatus()) << '\n';
  os << " last AccessTime     : " << e.get_lastAccessTime() << '\n';
  os << " access counter      : " << e.get_accessCounter() << '\n';
  os << " trace flag          : " << e.get_traceFlag() << '\n';
  os << " trace level         : " << e.get_traceLevel() << '\n';
  os << " data path length    : " << e.get_dataPath().get_length() << '\n';
  os << " data path           : " << e.get_dataPath().get_value() << '\n';
  os << " work path length    : " << e.get_workPath().get_length() << '\n';
  os << " work path           : " << e.get_workPath().get_value() << '\n';
  os << " library info length : " << e.get_libID().get_length() << '\n';
  os << " library info        : " << std::string(e.get_libID().get_value(), e.get_libID().get_length()) << '\n';
  os << " title               : " << std::string(e.get_title().get_value(), e.get_title().get_length()) << '\n';
  os << " tilte ccsid         : " << e.get_title().get_ccsid() << '\n';
  os << " tilte descr length  : " << e.get_description().get_length() << '\n';
  os << " title description   : " << std::string(e.get_description().get_value(), e.get_description().get_length()) << '\n';
  os << " title des ccsid     : " << e.get_description().get_ccsid() << '\n';
  return os;
}

std::ostream &operator<<(std::ostream &os, const QSXShMtFileIndexEntry &e) {
  os << "=============== QSXShMtFileIndexEntry ==================" << '\n';
  os << " index name          : " << std::string(e.get_indexID().get_value(), e.get_indexID().get_length()) << '\n';
  os << " indicator           : " << e.get_indicator() << '\n';
  os << " offset              : " << e.get_offset() << '\n';
  os << " slot                : " << e.get_slot() << '\n';
  return os;
}

// Does not call check(), so a header that check() would refuse can still be printed.
std::ostream &operator<<(std::ostream &os, const QSXShMtHeaderEntry &e) {
  short version = 0, release = 0;
  e.get_version(version, release);
  os << "=============== QSXShMtHeaderEntry ==================" << '\n';
  os << "EyeCatcher    : " << std::string(e.get_eyeCatcher(), 8) << '\n';
  os << "Version       : " << version << '\n';
  os << "Release       : " << release << '\n';
  os << "Time          : " << e.get_time() << '\n';
  return os;
}
