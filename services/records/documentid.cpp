// Document identifiers: binary byte strings of up to 65535 bytes.
//
// Persistent form on a stream: unsigned 16-bit (length + 2), then the bytes. Identifiers of
// 65534 and 65535 bytes do not fit that counter: write() refuses them (nothing written, the
// stream's failed state set) rather than store a wrapped counter.
//
// Front-compressed index entry (readFromDex): 16-bit little-endian entry length (3 + new bytes),
// one byte of shared-prefix length, then the new bytes. The entry is checked against the end of
// the data it lies in and against the identifier it builds on: an entry that runs past the end,
// a length below 3 or a prefix longer than the held identifier is refused.
//
// The equality operators answer as established by their callers: operator!= is 1 for EQUAL
// identifiers and operator== is 1 for DIFFERENT ones. sameId() is the plainly named test.
#include "services/records/documentid.h"

#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "services/error/exception.h"
#include "services/error/persistency.h"

namespace {
const char kModule[] = "qsxcdocd";
}

void QSXDocumentID::reserve(unsigned long n) {
  if (n <= capacity_ && bytes_) return;
  unsigned char *p = new (std::nothrow) unsigned char[n ? n : 1];
  if (!p) QSX_OUT_OF_STORAGE(kModule, "QSXDocumentID::reserve(unsigned long)");
  delete[] bytes_;
  bytes_ = p;
  capacity_ = n;
}

QSXDocumentID::QSXDocumentID(unsigned short n) {
  if (n) {
    reserve(n);
    std::memset(bytes_, 0, n);
  }
  length_ = n;
}

QSXDocumentID::QSXDocumentID(const char *text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > 0xFFFF) n = 0xFFFF;
  if (n) {
    reserve(n);
    std::memcpy(bytes_, text, n);
  }
  length_ = static_cast<unsigned short>(n);
}

QSXDocumentID::QSXDocumentID(const char *bytes, unsigned short n) {
  if (n) {
    reserve(n);
    if (bytes)
      std::memcpy(bytes_, bytes, n);
    else
      std::memset(bytes_, 0, n);
  }
  length_ = n;
}

QSXDocumentID::QSXDocumentID(const QSXDocumentID &other) : QSXDocumentID() { *this = other; }

QSXDocumentID &QSXDocumentID::operator=(const QSXDocumentID &other) {
  if (this == &other) return *this;
  if (other.length_ == 0) {
    delete[] bytes_;
    bytes_ = nullptr;
    capacity_ = 0;
    length_ = 0;
    return *this;
  }
  reserve(other.length_);
  std::memcpy(bytes_, other.bytes_, other.length_);
  length_ = other.length_;
  return *this;
}

QSXDocumentID::~QSXDocumentID() { delete[] bytes_; }

QSXDocumentID *QSXDocumentID::clone() const { return new QSXDocumentID(*this); }

void QSXDocumentID::write(QSXMediaInterface &stream) const {
  if (length_ > kMaxStoredLength) {
    // length + 2 would wrap the 16-bit counter and the record could not be read back.
    stream.clear(stream.rdstate() | QSXMediaInterface::failbit);
    return;
  }
  stream << static_cast<unsigned short>(length_ + 2);
  if (length_) stream.write(reinterpret_cast<const char *>(bytes_), length_);
}

void QSXDocumentID::read(QSXMediaInterface &stream) {
  unsigned short stored = 0;
  stream >> stored;
  if (stream.fail()) return;
  if (stored < 2) {
    length_ = 0;
    stream.clear(stream.rdstate() | QSXMediaInterface::failbit);
    return;
  }
  unsigned short n = static_cast<unsigned short>(stored - 2);
  if (n) reserve(n);
  length_ = n;
  if (n) stream.read(reinterpret_cast<char *>(bytes_), n);
}

bool QSXDocumentID::readFromDex(unsigned char **cursor, const unsigned char *end) {
  if (!cursor || !*cursor || !end || end < *cursor) return false;
  const unsigned char *p = *cursor;
  size_t avail = static_cast<size_t>(end - p);
  if (avail < 3) return false;
  unsigned entryLength = load_u16le(p);
  unsigned prefix = p[2];
  if (entryLength < 3 || entryLength > avail || prefix > length_) return false;
  unsigned fresh = entryLength - 3;
  unsigned long total = prefix + fresh;
  if (total > 0xFFFF) return false;
  if (total + 1 > capacity_ || !bytes_) {
    // Grow, keeping the shared prefix.
    unsigned char *q = new (std::nothrow) unsigned char[total + 1];
    if (!q) QSX_OUT_OF_STORAGE(kModule,
                             "QSXDocumentID::readFromDex(unsigned char**,const unsigned char*)");
    if (prefix) std::memcpy(q, bytes_, prefix);
    delete[] bytes_;
    bytes_ = q;
    capacity_ = total + 1;
  }
  std::memcpy(bytes_ + prefix, p + 3, fresh);
  bytes_[total] = 0;
  length_ = static_cast<unsigned short>(total);
  *cursor += entryLength;
  return true;
}

bool QSXDocumentID::sameId(const QSXDocumentID &o) const {
  return length_ == o.length_ && (length_ == 0 || std::memcmp(bytes_, o.bytes_, length_) == 0);
}

int QSXDocumentID::operator>(const QSXDocumentID &o) const {
  unsigned short n = length_ < o.length_ ? length_ : o.length_;
  for (unsigned short i = 0; i < n; ++i)
    if (bytes_[i] != o.bytes_[i]) return bytes_[i] > o.bytes_[i] ? 1 : 0;
  return length_ > o.length_ ? 1 : 0;
}
