// Request-queue entries and batches, document-status entries and their file, as far as the
// kernel's clear and clean-up scans write them.
//
// Byte layouts (little-endian):
//   "koviq.dat": offset 0 uint32 count of requests in complete batches; records follow:
//     0 int32 type ('B' first of a batch, 'C' further, 'E' end), 4 16-digit time, 20 uint16
//     id length + 2, 22 id, then int32 status (0xC6 add, 0xC4 delete; not in 'E' records, whose
//     id is ten 0xFF bytes). A batch without its 'E' record is not counted.
//   "kovdocst.dat": list file; uint32 record status 1 before each record; header {8-byte commit
//     time, zero}; entries {uint16 id length + 2, id, int32 reason, int32 state}.
//
// Write order of a batch: the records, the 'E' record, then the header's count: a pass that
// stops early leaves an uncounted batch that readers ignore.
#include "engine/kernel/idxfront.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"

namespace {
const char kModule[] = "qsxidxfr";

void putId(std::vector<uint8_t> &out, const QSXDocumentID &id) {
  size_t at = out.size();
  out.resize(at + 2 + id.get_length());
  store_u16le(out.data() + at, static_cast<uint16_t>(id.get_length() + 2));
  if (id.get_length()) std::memcpy(out.data() + at + 2, id.get_bytes(), id.get_length());
}
void putU32(std::vector<uint8_t> &out, uint32_t v) {
  size_t at = out.size();
  out.resize(at + 4);
  store_u32le(out.data() + at, v);
}
bool writeAll(QSXFstream &f, const std::vector<uint8_t> &bytes) {
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
  return !f.fail();
}
} // namespace

QSXDIDListEntry::QSXDIDListEntry(const QSXDocumentID &id, int32_t status)
    : status_(status), did_(id) {}
QSXDIDListEntry::QSXDIDListEntry(const QSXDIDListEntry &o)
    : QSXPersistency(o), status_(o.status_), did_(o.did_) {}
QSXDIDListEntry &QSXDIDListEntry::operator=(const QSXDIDListEntry &o) {
  status_ = o.status_;
  did_ = o.did_;
  return *this;
}
void QSXDIDListEntry::write(QSXMediaInterface &m) const {
  did_.write(m);
  m << static_cast<int>(status_);
}
void QSXDIDListEntry::read(QSXMediaInterface &m) {
  did_.read(m);
  int s = 0;
  m >> s;
  status_ = s;
}

QSXScheduledRequests::QSXScheduledRequests(const QSXLocation &indexLocation,
                                           const QSXLocation &workLocation)
    : index_(indexLocation), work_(workLocation) {}

std::string QSXScheduledRequests::path() const {
  return std::string(index_.get_value(), index_.get_length()) + fileName_;
}

void QSXScheduledRequests::init(const char *fileName, bool keep) {
  time_.refresh();
  fileName_ = fileName ? fileName : "koviq.dat";
  std::string p = path();
  QSXFstream f;
  int mode = QSX_FSTREAM_READWRITE | QSX_FSTREAM_CREATE | QSX_FSTREAM_BINARY |
             (keep ? 0 : QSX_FSTREAM_TRUNCATE);
  if (!f.open(p.c_str(), mode, QSX_SHARE_DENY_WRITE))
    QSX_THROW(kModule, "QSXScheduledRequests::init(const char*,const bool)", 1000, p.c_str());
  uint8_t h[4] = {};
  if (f.size() < 4) {
    f.write(reinterpret_cast<const char *>(h), 4);
    count_ = 0;
  } else {
    f.read(reinterpret_cast<char *>(h), 4);
    count_ = load_u32le(h);
  }
  bool failed = f.fail();
  f.close();
  if (failed)
    QSX_THROW(kModule, "QSXScheduledRequests::init(const char*,const bool)", 1003, p.c_str());
}

void QSXScheduledRequests::schedule(const QSXDIDSequence &requests) {
  std::string p = path();
  const char *fn = "QSXScheduledRequests::schedule(const QSXDIDSequence&)";
  if (requests.isEmpty()) QSX_THROW(kModule, fn, 1086, p.c_str());
  std::vector<uint8_t> bytes;
  for (unsigned long i = 0; i < requests.numberOfElements(); ++i) {
    const QSXDIDListEntry &e = requests.elementAt(i);
    putU32(bytes, batchStarted_ ? 'C' : 'B');
    batchStarted_ = 1;
    bytes.insert(bytes.end(), time_.get_timeString16(), time_.get_timeString16() + 16);
    putId(bytes, e.get_DID());
    putU32(bytes, static_cast<uint32_t>(e.status()));
  }
  QSXFstream f;
  if (!f.open(p.c_str(), QSX_FSTREAM_READWRITE | QSX_FSTREAM_APPEND | QSX_FSTREAM_BINARY,
              QSX_SHARE_DENY_WRITE))
    QSX_THROW(kModule, fn, 1000, p.c_str());
  bool ok = writeAll(f, bytes);
  ok = f.close() == 0 && ok;
  if (!ok) QSX_THROW(kModule, fn, 1003, p.c_str());
  scheduled_ += static_cast<uint32_t>(requests.numberOfElements());
}

void QSXScheduledRequests::endSchedule() {
  if (!batchStarted_) return;
  std::string p = path();
  const char *fn = "QSXScheduledRequests::endSchedule()";
  std::vector<uint8_t> bytes;
  putU32(bytes, 'E');
  bytes.insert(bytes.end(), time_.get_timeString16(), time_.get_timeString16() + 16);
  putU32(bytes, 0); // room for the length word and two id bytes
  bytes.resize(bytes.size() - 4);
  size_t at = bytes.size();
  bytes.resize(at + 12);
  store_u16le(bytes.data() + at, 12);
  std::memset(bytes.data() + at + 2, 0xFF, 10);
  QSXFstream f;
  if (!f.open(p.c_str(), QSX_FSTREAM_READWRITE | QSX_FSTREAM_BINARY, QSX_SHARE_DENY_WRITE))
    QSX_THROW(kModule, fn, 1000, p.c_str());
  bool ok = f.seekPositionRel(0, QSXMediaInterface::end) >= 0 && writeAll(f, bytes);
  uint8_t h[4] = {};
  ok = ok && f.seekPosition(0) == 0;
  if (ok) {
    f.read(reinterpret_cast<char *>(h), 4);
    count_ = load_u32le(h) + scheduled_;
    store_u32le(h, count_);
    ok = !f.fail() && f.seekPosition(0) == 0;
    if (ok) {
      f.write(reinterpret_cast<const char *>(h), 4);
      f.flush();
      ok = !f.fail();
    }
  }
  ok = f.close() == 0 && ok;
  if (!ok) QSX_THROW(kModule, fn, 1003, p.c_str());
  scheduled_ = 0;
  batchStarted_ = 0;
}

QSXDocStatEntry::QSXDocStatEntry(const QSXDocumentID *id, bool ownsID, unsigned short state,
                                 int32_t reason)
    : reason_(reason), state_(state), ownsID_(ownsID), did_(nullptr) {
  if (id) did_ = ownsID ? new QSXDocumentID(*id) : id;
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
  std::vector<uint8_t> bytes;
  if (did_) putId(bytes, *did_);
  else putId(bytes, QSXDocumentID());
  putU32(bytes, static_cast<uint32_t>(reason_));
  putU32(bytes, state_);
  m.write(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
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

QSXLibDocStatusHandler::QSXLibDocStatusHandler(const QSXLocation &location) : location_(location) {}

void QSXLibDocStatusHandler::writeEntry(const QSXDocStatEntry &entry) {
  std::string p = std::string(location_.get_value(), location_.get_length()) + "kovdocst.dat";
  const char *fn = "QSXLibDocStatusHandler::writeEntry(const QSXDocStatEntry&)";
  QSXFstream f;
  if (!f.open(p.c_str(), QSX_FSTREAM_READWRITE | QSX_FSTREAM_APPEND | QSX_FSTREAM_BINARY,
              QSX_SHARE_DENY_WRITE))
    QSX_THROW(kModule, fn, 1003, p.c_str());
  std::vector<uint8_t> bytes;
  if (f.size() == 0) { // a new file starts with its uncommitted header
    putU32(bytes, 1);
    bytes.resize(bytes.size() + 8, 0);
  }
  putU32(bytes, 1);
  bool ok = writeAll(f, bytes);
  entry.write(f);
  f.flush();
  ok = !f.fail() && ok;
  ok = f.close() == 0 && ok;
  if (!ok) QSX_THROW(kModule, fn, 1003, p.c_str());
}
