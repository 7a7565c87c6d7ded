// The document error table "kovdocer.dat": indexing messages of one index.
//
// Byte layout (little-endian):
//   offset 0  size 12  "kovdocer.dat" (written at creation, read back, not compared)
//   offset 12 size 4   entry count (kept up to date, never trusted when reading)
//   offset 16 ...      entries back to back, n + 17 bytes each (see QSXDETDocEntry)
//
// Write order and crashes:
//   - Creation (init, append on a missing file) goes through the crash-safe whole-file replace,
//     so a file is either absent or has its whole 16-byte header. A file shorter than the header
//     counts as empty and is re-created.
//   - append: (1) the entries are decoded up to the last whole one; a torn tail (an append killed
//     while writing) is cut off; (2) each pending entry is written behind the last whole one;
//     (3) the count is written at offset 12. A kill during (2) leaves a torn entry that ends the
//     table for readers and is cut by the next append; a kill before (3) leaves a stale count,
//     which readers ignore.
//   - deleteEntries builds the new file in memory and replaces the old one whole (temporary,
//     sync, rename, directory sync): a kill leaves the old or the new table.
//
// Invariants:
//   (1) Every entry's idLength is at most 255; a stored larger one is corruption (1002), an id
//       item over 255 bytes in a data stream is refused (116).
//   (2) Readers stop at the first entry that is not whole; they never read past the file image.
#include "formats/docerrtable.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "services/buffer/buffer.h"
#include "services/buffer/dsitem.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"
#include "services/error/holders.h"
#include "services/error/reason.h"
#include "services/records/documentid.h"
#include "services/trace/trace.h"

namespace {

const char *const kModule = "qsxdet";
const char kFileName[] = "kovdocer.dat";
const unsigned long kNameSize = 12;
// Trace ids: component 18 (format library), class 6 (document error table).
const unsigned short kComponent = 18;
const unsigned short kClass = 6;

// Code points of the data-stream form.
const unsigned short kCpEntry = 550;
const unsigned short kCpMessage = 551;
const unsigned short kCpTime = 552;
const unsigned short kCpId = 106;
const unsigned short kCpIdAd210 = 108;
const unsigned short kCpListEnd = 2007;

// The process's sequence counter: the first entry gets 1, the tenth 0.
unsigned gSequence = 0;

std::string headerBytes(uint32_t count) {
  std::string h(kFileName, kNameSize);
  put_u32le(h, count);
  return h;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXDETDocEntry

QSXDETDocEntry::QSXDETDocEntry() : sequence_(0), idLength_(0) {
  std::memset(reason_, 0, sizeof reason_);
  std::memset(id_, 0, sizeof id_);
}

QSXDETDocEntry::QSXDETDocEntry(const QSXDocumentID &id, const char *reasonCode) : QSXDETDocEntry() {
  time_.refresh();
  idLength_ = id.get_length() > kMaxIdLength ? kMaxIdLength : id.get_length();
  if (idLength_) std::memcpy(id_, id.get_bytes(), idLength_);
  for (int i = 0; reasonCode && i < 5 && reasonCode[i]; ++i) reason_[i] = reasonCode[i];
  gSequence = (gSequence + 1) % 10;
  sequence_ = static_cast<int16_t>(gSequence);
}

QSXDETDocEntry::~QSXDETDocEntry() = default;

bool QSXDETDocEntry::sameFailure(const QSXDETDocEntry &o) const {
  return std::memcmp(time_.get_timeString(), o.time_.get_timeString(), 8) == 0 &&
         idLength_ == o.idLength_ && std::memcmp(id_, o.id_, idLength_) == 0 &&
         std::memcmp(reason_, o.reason_, 5) == 0;
}

bool QSXDETDocEntry::operator==(const QSXDETDocEntry &o) const {
  return sameFailure(o) && sequence_ == o.sequence_;
}

void QSXDETDocEntry::encode(std::string &out) const {
  out.append(reason_, 5);
  out.append(time_.get_timeString(), 8);
  put_u16le(out, static_cast<uint16_t>(sequence_));
  put_u16le(out, idLength_);
  out.append(reinterpret_cast<const char *>(id_), idLength_);
}

int QSXDETDocEntry::decode(CoByteReader &in) {
  if (in.left() < kFixedSize) return 1;
  const uint8_t *p = in.position();
  uint16_t n = load_u16le(p + 15);
  if (n > kMaxIdLength) return 2; // invariant (1)
  if (in.left() < kFixedSize + n) return 1;
  std::memcpy(reason_, p, 5);
  time_.set_timeString(reinterpret_cast<const char *>(p + 5));
  sequence_ = static_cast<int16_t>(load_u16le(p + 13));
  idLength_ = n;
  std::memset(id_, 0, sizeof id_);
  std::memcpy(id_, p + kFixedSize, n);
  (void)in.skip(kFixedSize + n);
  return 0;
}

void QSXDETDocEntry::write(QSXMediaInterface &stream) const {
  std::string bytes;
  encode(bytes);
  stream.write(bytes.data(), static_cast<int>(bytes.size()));
}

void QSXDETDocEntry::read(QSXMediaInterface &stream) {
  char head[kFixedSize];
  stream.read(head, 5);
  if (stream.eof()) return; // the end of the table
  stream.read(head + 5, kFixedSize - 5);
  if (stream.fail()) return;
  uint16_t n = load_u16le(reinterpret_cast<const uint8_t *>(head) + 15);
  if (n > kMaxIdLength) {
    stream.clear(2); // failed state
    return;
  }
  unsigned char id[kMaxIdLength];
  if (n) stream.read(reinterpret_cast<char *>(id), n);
  if (stream.fail()) return;
  std::memcpy(reason_, head, 5);
  time_.set_timeString(head + 5);
  sequence_ = static_cast<int16_t>(load_u16le(reinterpret_cast<const uint8_t *>(head) + 13));
  idLength_ = n;
  std::memset(id_, 0, sizeof id_);
  std::memcpy(id_, id, n);
}

void QSXDETDocEntry::write(QSXBuffer &buffer) const {
  char reason[6];
  std::memcpy(reason, reason_, 5);
  reason[5] = 0;
  buffer.put(QSXDsItemHdr(kCpEntry, QSX_DS_START));
  buffer.put(QSXDsULongItem(kCpMessage, QSX_DS_ATOMIC, reasexc::getExcID(reason)));
  buffer.put(QSXDsCharItem(kCpTime, QSX_DS_ATOMIC, time_.get_timeString(), 8, 1));
  bool ad210 = std::memcmp(reason_, "AD210", 5) == 0;
  buffer.put(QSXDsCharItem(ad210 ? kCpIdAd210 : kCpId, QSX_DS_ATOMIC,
                           reinterpret_cast<const char *>(id_), idLength_, 1));
  buffer.put(QSXDsItemHdr(kCpEntry, QSX_DS_END));
}

bool QSXDETDocEntry::read(QSXBuffer &buffer) {
  static const char *const fn = "QSXDETDocEntry::read(QSXBuffer&)";
  QSXBufferLength begin = buffer.get_position();
  try {
    QSXDsItemHdr hdr;
    buffer.peek(hdr);
    if (hdr.codepoint == kCpListEnd && hdr.type == QSX_DS_END && hdr.length == QSX_DS_HDR_SIZE) {
      buffer.get(hdr);
      return false;
    }
    QSXDETDocEntry e;
    bool ok = hdr.codepoint == kCpEntry && hdr.type == QSX_DS_START;
    if (ok) buffer.get(hdr);
    QSXDsItemHdr next;
    if (ok) ok = buffer.peek(next) && next.codepoint == kCpMessage && next.length == 9;
    if (ok) {
      QSXDsULongItem number;
      buffer.get(number);
      const char *code = reasexc::getReasonCode(number.value);
      for (int i = 0; i < 5 && code[i]; ++i) e.reason_[i] = code[i];
      ok = buffer.peek(next) && next.codepoint == kCpTime && next.length == 13;
    }
    if (ok) {
      QSXDsCharItem t;
      buffer.get(t);
      e.time_.set_timeString(t.data);
      ok = buffer.peek(next) && (next.codepoint == kCpId || next.codepoint == kCpIdAd210) &&
           next.type == QSX_DS_ATOMIC && next.length >= QSX_DS_HDR_SIZE && unsigned(next.length - QSX_DS_HDR_SIZE) <= kMaxIdLength;
    }
    if (ok) {
      QSXDsCharItem id;
      buffer.get(id);
      // Only "AD210" travels under 108; its number is not in the reason table.
      if (id.codepoint == kCpIdAd210) std::memcpy(e.reason_, "AD210", 5);
      e.idLength_ = id.dataLength();
      if (e.idLength_) std::memcpy(e.id_, id.data, e.idLength_);
      ok = buffer.peek(next) && next.codepoint == kCpEntry && next.type == QSX_DS_END;
    }
    if (ok) {
      buffer.get(next);
      *this = e;
      return true;
    }
  } catch (const QSXException &) {
  }
  buffer.set_position(begin);
  QSX_THROW(kModule, fn, 116);
}

std::ostream &operator<<(std::ostream &os, const QSXDETDocEntry &e) {
  const QSXTime &t = e.get_time();
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", t.year(), t.month(), t.day(),
                t.hour(), t.minute(), t.second());
  os << when << ' ';
  os.write(e.get_reason(), 5);
  os << "  ";
  os.write(reinterpret_cast<const char *>(e.get_id()), e.get_idLength());
  os << '\n';
  return os;
}

// ---------------------------------------------------------------------------------------------
// QSXDocumentErrorTable

QSXDocumentErrorTable::QSXDocumentErrorTable() { pending_.reserve(100); }

QSXDocumentErrorTable::QSXDocumentErrorTable(const QSXDocumentErrorTable &o)
    : environment_(o.environment_), fileName_(o.fileName_), pending_(o.pending_),
      addedCount_(o.addedCount_) {}

QSXDocumentErrorTable &QSXDocumentErrorTable::operator=(const QSXDocumentErrorTable &o) {
  environment_ = o.environment_;
  fileName_ = o.fileName_;
  pending_ = o.pending_;
  addedCount_ = o.addedCount_;
  return *this;
}

QSXDocumentErrorTable::~QSXDocumentErrorTable() = default;

bool QSXDocumentErrorTable::loadFile(std::string &bytes, const char *function) {
  bytes.clear();
  QSXFstream f(fileName_.c_str());
  if (!f.exists()) return false;
  if (!f.open(QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL))
    QSX_THROW(kModule, function, 1000, fileName_.c_str());
  long size = f.size();
  if (size < 0) {
    (void)f.close();
    QSX_THROW(kModule, function, 1002, fileName_.c_str());
  }
  bytes.resize(static_cast<size_t>(size));
  if (size > 0) f.read(&bytes[0], static_cast<int>(size));
  if (f.fail()) {
    (void)f.close();
    QSX_THROW(kModule, function, 1002, fileName_.c_str());
  }
  if (f.close() != 0) QSX_THROW(kModule, function, 1009, fileName_.c_str());
  return true;
}

unsigned long QSXDocumentErrorTable::decodeEntries(const std::string &bytes,
                                                   QSXDETDocEntryList *entries,
                                                   const char *function) {
  if (bytes.size() < kHeaderSize) return bytes.size();
  CoByteReader in(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize);
  for (;;) {
    QSXDETDocEntry e;
    int rc = e.decode(in);
    if (rc == 1) break; // a torn last entry ends the table (invariant (2))
    if (rc == 2) QSX_THROW(kModule, function, 1002, fileName_.c_str());
    if (entries) entries->push_back(e);
  }
  return bytes.size() - in.left();
}

void QSXDocumentErrorTable::createEmpty(const char *function, unsigned long createError) {
  std::string h = headerBytes(0);
  const CoReplaceResult r = coReplaceFile(fileName_, h.data(), h.size());
  if (!r.replaced)
    qsxRaise(qsxFileException(createError, fileName_.c_str(), r.error), kModule, function, __LINE__);
}

void QSXDocumentErrorTable::init(QSXSMEnvironment &environment, const QSXLocation &location) {
  static const char *const fn = "QSXDocumentErrorTable::init(QSXSMEnvironment&,const QSXLocation&)";
  QSXFunctionTrace trace(kComponent, kClass, "Init_DocErrTable");
  environment_ = &environment;
  fileName_ = std::string(location.get_value() ? location.get_value() : "") + kFileName;
  trace << "file: " << fileName_.c_str();
  std::string bytes;
  if (!loadFile(bytes, fn) || bytes.size() < kHeaderSize) createEmpty(fn, 1003);
}

void QSXDocumentErrorTable::add(const QSXDocumentID &id, const char *diagnosis,
                                const char *reasonCode) {
  QSXFunctionTrace trace(kComponent, kClass, "add_Doc_Error");
  QSXDETDocEntry e(id, reasonCode);
  trace << "doc error:" << std::string(id.get_data(), id.get_length()).c_str();
  trace << "rc:" << std::string(e.get_reason(), 5).c_str();
  // The trace shows at most the first 16 characters of the diagnosis.
  if (diagnosis) trace << "diag:" << std::string(diagnosis, ::strnlen(diagnosis, 16)).c_str();
  pending_.push_back(e);
  ++addedCount_;
  if (pending_.size() < kPendingLimit) return;
  if (spill_) spill_();
  else (void)append();
}

unsigned long QSXDocumentErrorTable::append() {
  static const char *const fn = "QSXDocumentErrorTable::append()";
  QSXFunctionTrace trace(kComponent, kClass, "append_Doc_Error");
  std::string bytes;
  if (!loadFile(bytes, fn) || bytes.size() < kHeaderSize) {
    createEmpty(fn, 1007);
    bytes = headerBytes(0);
  }
  QSXDETDocEntryList existing;
  unsigned long whole = decodeEntries(bytes, &existing, fn);
  uint32_t count = static_cast<uint32_t>(existing.size());

  QSXFstream f(fileName_.c_str());
  if (!f.open(QSX_FSTREAM_READWRITE | QSX_FSTREAM_BINARY, QSX_SHARE_NONE))
    QSX_THROW(kModule, fn, 1000, fileName_.c_str());
  // Cut a torn tail, then write behind the last whole entry.
  if ((bytes.size() > whole && !f.setFileSize(static_cast<long>(whole))) ||
      f.seekPosition(static_cast<long>(whole)) < 0) {
    (void)f.close();
    QSX_THROW(kModule, fn, 1005, fileName_.c_str());
  }
  unsigned long written = 0;
  unsigned long end = whole;
  bool failed = false;
  for (const QSXDETDocEntry &e : pending_) {
    std::string one;
    e.encode(one);
    f.write(one.data(), static_cast<int>(one.size()));
    f.flush();
    if (f.fail()) {
      failed = true;
      break;
    }
    end += one.size();
    ++written;
  }
  if (failed) {
    // Entries written so far stay; the torn one is cut off. When even that fails, the table is
    // removed rather than left damaged.
    f.clear();
    if (!f.setFileSize(static_cast<long>(end))) {
      (void)f.close();
      if (!f.remove()) QSX_THROW(kModule, fn, 1019, fileName_.c_str());
      pending_.clear();
      addedCount_ = 0;
      QSX_THROW(kModule, fn, 1003);
    }
  }
  count += static_cast<uint32_t>(written);
  f.seekPosition(static_cast<long>(kNameSize));
  f << static_cast<unsigned long>(count);
  f.flush();
  bool countFailed = f.fail();
  if (f.close() != 0 && !countFailed) QSX_THROW(kModule, fn, 1009, fileName_.c_str());
  // A stale count is harmless: readers never trust it.
  trace << "# new errors:" << static_cast<unsigned long>(written);
  pending_.clear();
  addedCount_ = 0;
  return count;
}

void QSXDocumentErrorTable::read(QSXDETDocEntryList &entries) {
  static const char *const fn = "QSXDocumentErrorTable::read(QSXDETDocEntryList&)";
  std::string bytes;
  if (!loadFile(bytes, fn)) return;
  (void)decodeEntries(bytes, &entries, fn);
}

void QSXDocumentErrorTable::deleteAll() {
  QSXFunctionTrace trace(kComponent, kClass, "delete_all_Doc_Errs");
  QSXFstream f(fileName_.c_str());
  if (f.exists() && !f.remove())
    QSX_THROW(kModule, "QSXDocumentErrorTable::deleteAll()", 1019, fileName_.c_str());
  trace << "all deleted";
}

void QSXDocumentErrorTable::deleteEntries(const QSXDETDocEntryEqualityList &toDelete,
                                          unsigned long &remaining) {
  static const char *const fn =
      "QSXDocumentErrorTable::deleteEntries(const QSXDETDocEntryEqualityList&,unsigned long&)";
  QSXFunctionTrace trace(kComponent, kClass, "delete_Doc_Error");
  trace << "# to delete:" << static_cast<unsigned long>(toDelete.size());
  if (toDelete.empty()) QSX_THROW(kModule, fn, 1087);
  std::string bytes;
  remaining = 0;
  if (!loadFile(bytes, fn)) return;
  QSXDETDocEntryList entries;
  (void)decodeEntries(bytes, &entries, fn);
  std::string out;
  uint32_t kept = 0;
  std::string body;
  for (const QSXDETDocEntry &e : entries) {
    bool drop = false;
    for (const QSXDETDocEntry &d : toDelete)
      if (e.sameFailure(d)) {
        drop = true;
        break;
      }
    if (drop) continue;
    e.encode(body);
    ++kept;
  }
  out = headerBytes(kept) + body;
  if (!coReplaceFile(fileName_, out.data(), out.size()).replaced)
    QSX_THROW(kModule, fn, 1003, fileName_.c_str());
  remaining = kept;
}
