// The in-memory storage handler QSXBytestream over the segment table QSXByteArray.
//
// Design. Storage is a table of owned segments of the stream's segment size; `extent` says how
// much is held: extent.segment whole segments plus, when extent.offset is not 0, one partial
// segment of exactly extent.offset bytes (only a stream built with such an extent has one, until
// it grows). ensure() grows by whole segments; a segment is never moved, so positions and
// segment addresses stay valid while the stream grows. New segments are zero-filled.
//
// Invariants:
//   (1) Every byte that get/put/getAddress touch lies in a held segment below the extent: the
//       copy loops measure each piece against the bytes the segment holds (heldBytes) and raise
//       QSXException 116 at a hole or behind the extent, before the position moves.
//   (2) Positions are measured in the stream's own segment size; a position made with another
//       size is converted by its byte number, so no piece ever runs past a segment.
//   (3) copyAndReset never reads behind the extent nor writes more than the caller's room n.
//
// Locks: none (one thread at a time).
#include "services/buffer/bytestream.h"

#include <algorithm>
#include <cstring>

#include "services/error/exception.h"

namespace {
const char *const kModule = "bytestream";
} // namespace

#define STREAM_ERROR(fn) QSX_THROW(kModule, fn, 116, fn)

// ---------------------------------------------------------------------------------------------
// QSXByteArray

QSXByteArray::QSXByteArray(unsigned long n) : segments_(n) {}

QSXByteArray::QSXByteArray(const QSXByteArray &src) : segments_(src.segments_.size()) {}

QSXByteArray::~QSXByteArray() = default;

void QSXByteArray::enlarge(unsigned long n) { segments_.resize(segments_.size() + std::max(n, 10UL)); }

void QSXByteArray::ensureSlots(unsigned long needed) {
  if (needed > segments_.size()) enlarge(needed - segments_.size());
}

void QSXByteArray::allocate(unsigned long first, const QSXBufferLength &e) {
  ensureSlots(first + e.segment + (e.offset ? 1 : 0));
  for (unsigned long i = 0; i < e.segment; ++i)
    segments_[first + i].reset(new unsigned char[e.segmentSize]());
  if (e.offset) segments_[first + e.segment].reset(new unsigned char[e.offset]());
}

void QSXByteArray::allocateAndCopy(unsigned long first, const QSXByteArray &src,
                                   const QSXBufferLength &e) {
  allocate(first, e);
  for (unsigned long i = 0; i <= e.segment; ++i) {
    unsigned long n = i < e.segment ? e.segmentSize : e.offset;
    unsigned char *from = src.getSegmentAt(i);
    if (n && from) std::memcpy(segments_[first + i].get(), from, n);
  }
}

void QSXByteArray::allocateAndMove(unsigned long first, QSXByteArray &src, const QSXBufferLength &e) {
  ensureSlots(first + e.segment + 1);
  for (unsigned long i = 0; i <= e.segment && i < src.segments_.size(); ++i)
    segments_[first + i] = std::move(src.segments_[i]);
}

void QSXByteArray::reallocate(unsigned long i, unsigned long oldSize, unsigned long newSize) {
  ensureSlots(i + 1);
  std::unique_ptr<unsigned char[]> fresh(new unsigned char[newSize ? newSize : 1]());
  if (segments_[i] && oldSize) std::memcpy(fresh.get(), segments_[i].get(), std::min(oldSize, newSize));
  segments_[i] = std::move(fresh);
}

void QSXByteArray::insertSegment(unsigned long i, unsigned char *segment) {
  ensureSlots(i + 1);
  segments_[i].reset(segment);
}

void QSXByteArray::freeSegment(unsigned long i) {
  if (i < segments_.size()) segments_[i].reset();
}

std::unique_ptr<unsigned char[]> QSXByteArray::takeSegment(unsigned long i) {
  return i < segments_.size() ? std::move(segments_[i]) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// QSXBytestream

QSXBytestream::QSXBytestream(unsigned long size)
    : extent(0, size), array_(new QSXByteArray(1)) {
  extent.segment = 1;
  extent.offset = 0;
  array_->allocate(0, extent);
}

QSXBytestream::QSXBytestream(const QSXBufferLength &e)
    : extent(e), array_(new QSXByteArray(std::max<unsigned long>(1, e.segment + (e.offset ? 1 : 0)))) {
  if (e.segment || e.offset) array_->allocate(0, e);
}

QSXBytestream::QSXBytestream(const QSXBytestream &src)
    : QSXStorageHandler(src), extent(src.extent), array_(new QSXByteArray(*src.array_)) {
  array_->allocateAndCopy(0, *src.array_, extent);
}

QSXBytestream::~QSXBytestream() = default;

unsigned long QSXBytestream::heldBytes(unsigned long i) const {
  if (!array_->getSegmentAt(i)) return 0;
  if (i < extent.segment) return extent.segmentSize;
  if (i == extent.segment) return extent.offset;
  return 0;
}

namespace {
// The position in the stream's own segment size (invariant (2)).
QSXBufferLength inSize(const QSXBufferLength &pos, uint32_t size) {
  if (pos.segmentSize == size) return pos;
  return QSXBufferLength(static_cast<unsigned long>(pos.getByteNumber()), size);
}
} // namespace

unsigned char *QSXBytestream::getAddress(const QSXBufferLength &pos) {
  QSXBufferLength p = inSize(pos, extent.segmentSize);
  if (p.offset >= heldBytes(p.segment)) return nullptr;
  return array_->getSegmentAt(p.segment) + p.offset;
}

void QSXBytestream::getSegment(unsigned char *&p, unsigned long &len, const QSXBufferLength &pos) const {
  QSXBufferLength q = inSize(pos, extent.segmentSize);
  unsigned long held = heldBytes(q.segment);
  if (q.offset >= held) {
    p = nullptr;
    len = 0;
    return;
  }
  p = array_->getSegmentAt(q.segment) + q.offset;
  len = held - q.offset;
}

void QSXBytestream::ensure(const QSXBufferLength &pos, const unsigned long n, QSXBufferLength &out) {
  QSXBufferLength t = inSize(pos, extent.segmentSize) + n;
  if (t <= extent) {
    out = t;
    return;
  }
  if (extent.offset != 0) {
    array_->reallocate(extent.segment, extent.offset, extent.segmentSize);
    extent = extent.roundUp();
    if (t <= extent) {
      out = t;
      return;
    }
  }
  QSXBufferLength d = (t - extent).roundUp();
  if (extent.segmentSize == 0) { // nothing can be held; the copy raises 116
    out = t;
    return;
  }
  array_->allocate(extent.segment, d);
  extent += d;
  out = extent;
}

void QSXBytestream::copyOut(unsigned char *dst, unsigned long n, QSXBufferLength p) const {
  while (n > 0) {
    unsigned long held = heldBytes(p.segment);
    if (p.offset >= held) STREAM_ERROR("QSXBytestream::get(unsigned char*,unsigned long,QSXBufferLength&)");
    unsigned long piece = std::min(n, held - p.offset);
    std::memcpy(dst, array_->getSegmentAt(p.segment) + p.offset, piece);
    dst += piece;
    n -= piece;
    p += piece;
  }
}

void QSXBytestream::copyIn(const unsigned char *src, unsigned long n, QSXBufferLength p) {
  while (n > 0) {
    unsigned long held = heldBytes(p.segment);
    if (p.offset >= held)
      STREAM_ERROR("QSXBytestream::put(const unsigned char*,unsigned long,QSXBufferLength&)");
    unsigned long piece = std::min(n, held - p.offset);
    std::memcpy(array_->getSegmentAt(p.segment) + p.offset, src, piece);
    src += piece;
    n -= piece;
    p += piece;
  }
}

unsigned long QSXBytestream::put(const unsigned char *src, unsigned long n, QSXBufferLength &pos) {
  if (n == 0) return 0;
  // A write that stays inside a whole held segment needs no room and no carry (the common case
  // of a reply written item by item); the same bytes land where the general path puts them.
  if (pos.segmentSize == extent.segmentSize && pos.segment < extent.segment &&
      pos.offset < extent.segmentSize && n < extent.segmentSize - pos.offset) {
    if (unsigned char *seg = array_->getSegmentAt(pos.segment)) {
      std::memcpy(seg + pos.offset, src, n);
      pos.offset += static_cast<uint32_t>(n);
      return 0;
    }
  }
  QSXBufferLength out;
  ensure(pos, n, out);
  copyIn(src, n, inSize(pos, extent.segmentSize));
  pos += n;
  return 0;
}

void QSXBytestream::get(unsigned char *dst, unsigned long n, QSXBufferLength &pos) {
  if (n == 0) return;
  copyOut(dst, n, inSize(pos, extent.segmentSize));
  pos += n;
}

unsigned long QSXBytestream::getLengthBetween(const QSXBufferLength &a, const QSXBufferLength &b) {
  uint64_t x = a.getByteNumber(), y = b.getByteNumber();
  return y > x ? static_cast<unsigned long>(y - x) : 0;
}

void QSXBytestream::copyAndReset(char *dst, unsigned long n, QSXBufferLength &len) {
  static const char *const fn = "QSXBytestream::copyAndReset(char*,unsigned long,QSXBufferLength&)";
  QSXBufferLength l = inSize(len, extent.segmentSize);
  uint64_t total = l.getByteNumber();
  if (total > n || l > extent) STREAM_ERROR(fn); // invariant (3)
  copyOut(reinterpret_cast<unsigned char *>(dst), static_cast<unsigned long>(total),
          QSXBufferLength(0, extent.segmentSize));
  for (unsigned long i = 1; i < array_->getCount(); ++i) array_->freeSegment(i);
  if (extent.segment >= 1) {
    extent.segment = 1;
    extent.offset = 0;
  }
}

void QSXBytestream::freeSegments(const QSXBufferLength a, const QSXBufferLength b) {
  QSXBufferLength from = inSize(a, extent.segmentSize).roundUp();
  QSXBufferLength to = inSize(a, extent.segmentSize) + inSize(b, extent.segmentSize);
  for (unsigned long i = from.segment; i < to.segment && i < array_->getCount(); ++i)
    array_->freeSegment(i);
}

void QSXBytestream::addSegment(unsigned char *segment, unsigned long n) {
  if (extent.offset != 0 || n == 0 || n > extent.segmentSize)
    STREAM_ERROR("QSXBytestream::addSegment(unsigned char*,unsigned long)");
  array_->insertSegment(extent.segment, segment);
  extent += n;
}
