// Buffers on segmented storage: the storage-handler base and its counted link, QSXBuffer and
// QSXNormalBuffer.
//
// Design. A QSXBuffer is a window [start, end) with a current position on a storage handler that
// several buffers may share through QSXStorageLink (an intrusive 16-bit use count). Writes go
// through the handler's put (which makes room first), move the position and raise the end to the
// position rounded up to a segment start. Reads go through the handler's get.
//
// Invariants:
//   (1) No read leaves the window: Get and the item reads check the bytes remaining before the
//       end and raise QSXException 116 with the position unchanged; the handlers check their own
//       extent as well, so a window whose end lies behind the storage is safe too.
//   (2) start never moves after construction; end only grows through writes and is set back
//       only by setEndToPosition().
//   (3) The use count of a handler equals the number of links that hold it; it refuses to pass
//       65535 (QSXException 1) and the handler is deleted when it drops to 0.
//   (4) The open-structure stack holds 0..8 headers (see dsitem.cpp).
//   (5) The joined segment is a copy of loaded bytes [joinStart_, joinStart_ + joinLen_), all
//       before the end when it was made; it is served only while the position lies inside it,
//       and a raw write drops it.
//
// On-demand content: makeAvailable asks the loadMore hook while fewer bytes remain than a read,
// skip or join needs; a hook that answers 1 without adding a byte ends the asking, so no loop
// can spin.
//
// Locks: none; a buffer and its storage are used by one thread at a time.
#include "services/buffer/buffer.h"

#include "services/buffer/bytestream.h"
#include "services/error/exception.h"

namespace {
const char *const kModule = "buffer";
} // namespace

#define BUFFER_ERROR(fn) QSX_THROW(kModule, fn, 116, fn)

// ---------------------------------------------------------------------------------------------
// Storage handler and link

QSXStorageHandler::~QSXStorageHandler() = default;

void QSXStorageHandler::copyAndReset(char *, unsigned long, QSXBufferLength &) {}

void QSXStorageHandler::addUse() {
  if (useCount_ == 0xFFFF)
    QSX_THROW(kModule, "QSXStorageLink::QSXStorageLink(QSXStorageHandler*)", 1);
  ++useCount_;
}

QSXStorageLink::QSXStorageLink(QSXStorageHandler *h) : handler_(nullptr) {
  if (h) {
    h->addUse();
    handler_ = h;
  }
}

QSXStorageLink::QSXStorageLink(const QSXStorageLink &other) : handler_(nullptr) {
  if (other.handler_) {
    other.handler_->addUse();
    handler_ = other.handler_;
  }
}

QSXStorageLink &QSXStorageLink::operator=(const QSXStorageLink &other) {
  QSXStorageHandler *h = other.handler_;
  if (h) h->addUse(); // the new handler first: self-assignment keeps it
  release();
  handler_ = h;
  return *this;
}

QSXStorageLink::~QSXStorageLink() { release(); }

void QSXStorageLink::release() {
  if (handler_ && handler_->removeUse() == 0) delete handler_;
  handler_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// QSXBuffer construction

QSXBuffer::QSXBuffer(unsigned long size)
    : start(0, size), position(0, size), end(0, size), depth_(0) {}

QSXBuffer::QSXBuffer(const QSXBufferLength &e, unsigned long size)
    : start(0, size), position(0, size), end(e), depth_(0) {}

QSXBuffer::QSXBuffer(QSXStorageHandler *h) : storage(h), depth_(0) {
  if (h) {
    unsigned long size = h->getSegmentSize();
    start = QSXBufferLength(0, size);
    position = start;
    end = h->getExtent();
  }
}

QSXBuffer::QSXBuffer(const QSXBuffer &src)
    : storage(src.storage), start(src.start), position(src.position), end(src.end), depth_(0) {}

QSXBuffer::QSXBuffer(const QSXBuffer &src, const QSXBufferLength &p)
    : storage(src.storage), start(p), position(p), end(src.end), depth_(0) {}

QSXBuffer::QSXBuffer(const QSXBuffer &src, const unsigned long n)
    : storage(src.storage), start(src.start), end(src.end), depth_(0) {
  if (storage) storage->getBufferLengthSkip(start, n);
  else start += n;
  position = start;
}

QSXBuffer::QSXBuffer(const QSXBuffer &src, const unsigned long n, const unsigned long len)
    : storage(src.storage), start(src.start), depth_(0) {
  if (storage) storage->getBufferLengthSkip(start, n);
  else start += n;
  position = start;
  end = start;
  if (storage) storage->getBufferLengthSkip(end, len);
  else end += len;
}

QSXBuffer::QSXBuffer(const QSXBuffer &src, const QSXBufferLength &p, const unsigned long len)
    : storage(src.storage), start(p), position(p), end(p), depth_(0) {
  if (storage) storage->getBufferLengthSkip(end, len);
  else end += len;
}

QSXBuffer::~QSXBuffer() = default;

QSXStorageHandler *QSXBuffer::handler(const char *function) const {
  if (!storage) BUFFER_ERROR(function);
  return storage.get();
}

void QSXBuffer::init() {
  set_storage(new QSXBytestream(QSXBufferLength(0, start.segmentSize)));
}

// ---------------------------------------------------------------------------------------------
// Lengths and moves

namespace {
// Bytes from a to b by byte numbers (no storage); 0 when b lies before a.
unsigned long plainLength(const QSXBufferLength &a, const QSXBufferLength &b) {
  uint64_t x = a.getByteNumber(), y = b.getByteNumber();
  return y > x ? static_cast<unsigned long>(y - x) : 0;
}
} // namespace

unsigned long QSXBuffer::getLength() {
  if (end <= start) return 0;
  return storage ? storage->getLengthBetween(start, end) : plainLength(start, end);
}

unsigned long QSXBuffer::getCurrentLength() {
  if (position <= start) return 0;
  return storage ? storage->getLengthBetween(start, position) : plainLength(start, position);
}

unsigned long QSXBuffer::getRemainingLength() {
  if (position >= end) return 0;
  return storage ? storage->getLengthBetween(position, end) : plainLength(position, end);
}

int QSXBuffer::isAtEnd() { return position >= end ? 1 : 0; }
void QSXBuffer::setEndToPosition() { end = position; }
void QSXBuffer::resetPosition() { position = start; }
void QSXBuffer::setPositionToEnd() { position = end; }

void QSXBuffer::skip(unsigned long n) {
  if (n) (void)makeAvailable(n);
  if (storage) storage->getBufferLengthSkip(position, n);
  else position += n;
}

void QSXBuffer::denySwapping() {}
void QSXBuffer::allowSwapping() {}
int QSXBuffer::openItem(const QSXDsItemHdr &) { return 0; }
void QSXBuffer::closeItem() {}
void QSXBuffer::keepEnsured() {}

// ---------------------------------------------------------------------------------------------
// Raw reads and writes

void QSXBuffer::raiseEndAfterWrite() {
  if (position > end) end = position.roundUp();
}

unsigned long QSXBuffer::Put(const char *src, unsigned long n) {
  QSXStorageHandler *h = handler("QSXBuffer::Put(const char*,unsigned long)");
  if (n == 0) return 0;
  dropJoin(); // invariant (5)
  unsigned long rc = h->put(reinterpret_cast<const unsigned char *>(src), n, position);
  raiseEndAfterWrite();
  return rc;
}

void QSXBuffer::putUnits(const char *bytes, const size_t *ends, size_t count) {
  size_t from = 0;
  for (size_t i = 0; i < count; ++i) {
    denySwapping();
    try {
      Put(bytes + from, static_cast<unsigned long>(ends[i] - from));
    } catch (...) {
      allowSwapping();
      throw;
    }
    allowSwapping();
    from = ends[i];
  }
}

void QSXBuffer::Get(char *dst, unsigned long n) {
  static const char *const fn = "QSXBuffer::Get(char*,unsigned long)";
  QSXStorageHandler *h = handler(fn);
  if (n == 0) return;
  if (makeAvailable(n) < n) BUFFER_ERROR(fn); // invariant (1)
  h->get(reinterpret_cast<unsigned char *>(dst), n, position);
}

void QSXBuffer::getSegment(unsigned char *&p) {
  p = handler("QSXBuffer::getSegment(unsigned char*&)")->getAddress(start);
}

void QSXBuffer::getCurrentSegment(unsigned char *&p, unsigned long &len) {
  QSXStorageHandler *h = handler("QSXBuffer::getCurrentSegment(unsigned char*&,unsigned long&)");
  getSegmentAtPosition(p, len);
  if (len) h->getBufferLengthSkip(position, len);
}

// ---------------------------------------------------------------------------------------------
// Reading on demand

int QSXBuffer::loadMore(unsigned long) { return 0; }

unsigned long QSXBuffer::makeAvailable(unsigned long n) {
  unsigned long rem = getRemainingLength();
  while (rem < n) {
    if (!loadMore(n - rem)) break;
    unsigned long now = getRemainingLength();
    if (now <= rem) break; // the hook added nothing: stop asking
    rem = now;
  }
  return rem < n ? rem : n;
}

bool QSXBuffer::positionInJoin(unsigned long &offset) {
  if (joinLen_ == 0 || position < joinStart_) return false;
  offset = storage->getLengthBetween(joinStart_, position);
  return offset < joinLen_;
}

void QSXBuffer::getSegmentAtPosition(unsigned char *&p, unsigned long &len) {
  QSXStorageHandler *h = handler("QSXBuffer::getSegmentAtPosition(unsigned char*&,unsigned long&)");
  p = nullptr;
  len = 0;
  unsigned long remaining = getRemainingLength();
  if (remaining == 0 && (remaining = makeAvailable(1)) == 0) return;
  unsigned long off = 0;
  if (positionInJoin(off)) {
    p = join_.data() + off;
    len = joinLen_ - off;
  } else {
    unsigned char *q = nullptr;
    unsigned long segLen = 0;
    h->getSegment(q, segLen, position);
    if (!q || segLen == 0) return;
    p = q;
    len = segLen;
  }
  if (len > remaining) len = remaining;
}

int QSXBuffer::joinSegments(unsigned long n) {
  QSXStorageHandler *h = handler("QSXBuffer::joinSegments(unsigned long)");
  if (n == 0) return 0;
  if (makeAvailable(n) < n) return 4;
  unsigned char *p = nullptr;
  unsigned long len = 0;
  getSegmentAtPosition(p, len);
  if (len >= n) return 0;
  // A joined segment of one segment size (at least n bytes), from the bytes already loaded.
  unsigned long want = h->getSegmentSize();
  if (want < n) want = n;
  unsigned long have = getRemainingLength();
  if (want > have) want = have;
  if (join_.size() < want) join_.resize(want);
  QSXBufferLength from = position;
  joinLen_ = 0;
  h->get(join_.data(), want, from);
  joinStart_ = position;
  joinLen_ = want;
  return 0;
}

int QSXBuffer::stepBack(unsigned long n) {
  QSXStorageHandler *h = handler("QSXBuffer::stepBack(unsigned long)");
  if (n > getCurrentLength()) return 4;
  if (n) h->getBufferLengthReset(position, n);
  return 0;
}

unsigned long QSXBuffer::getBytes(unsigned char *dst, unsigned long n) {
  QSXStorageHandler *h = handler("QSXBuffer::getBytes(unsigned char*,unsigned long)");
  unsigned long avail = makeAvailable(n);
  if (avail) h->get(dst, avail, position);
  return avail;
}

int QSXBuffer::getByte(unsigned char &c) {
  QSXStorageHandler *h = handler("QSXBuffer::getByte(unsigned char&)");
  if (makeAvailable(1) == 0) return 4;
  h->get(&c, 1, position);
  return 0;
}

void QSXBuffer::Append(QSXBuffer &other) {
  QSXStorageHandler *h = handler("QSXBuffer::Append(QSXBuffer&)");
  unsigned long n = other.getLength();
  if (n == 0) return;
  QSXBufferLength room(0, position.segmentSize);
  h->ensure(position, n, room);
  if (room > end) end = room;
  QSXBufferLength saved = other.position;
  other.resetPosition();
  unsigned long left = n;
  while (left > 0) {
    unsigned char *p = nullptr;
    unsigned long len = 0;
    other.getCurrentSegment(p, len);
    if (len == 0) break; // the other's storage holds no more bytes
    if (len > left) len = left;
    h->put(p, len, position);
    left -= len;
  }
  raiseEndAfterWrite();
  other.position = saved;
}

// ---------------------------------------------------------------------------------------------
// QSXNormalBuffer

QSXNormalBuffer::QSXNormalBuffer(unsigned long size) : QSXBuffer(size) {
  QSXBytestream *s = new QSXBytestream(size);
  set_storage(s);
  end = s->getExtent();
}
