// Position arithmetic in segmented storage.
//
// A position is (segment, offset, segmentSize); byte number = segment * segmentSize + offset.
// Carries and borrows use the segment size of the left operand. Intermediate sums are taken in
// 64 bits, so an offset near 2^32 cannot overflow before it is split. A segment size of 0 never
// divides: the offset alone moves (invariant (1): no operation divides by zero).
#include "services/buffer/bufferlength.h"

namespace {

void normalise(QSXBufferLength &p, uint64_t offset) {
  if (p.segmentSize == 0) {
    p.offset = static_cast<uint32_t>(offset);
    return;
  }
  p.segment += static_cast<uint32_t>(offset / p.segmentSize);
  p.offset = static_cast<uint32_t>(offset % p.segmentSize);
}

} // namespace

QSXBufferLength::QSXBufferLength(unsigned long n) : QSXBufferLength(n, defaultSegmentSize) {}

QSXBufferLength::QSXBufferLength(unsigned long n, unsigned long size)
    : segment(0), offset(0), segmentSize(static_cast<uint32_t>(size)) {
  normalise(*this, n);
}

void QSXBufferLength::carry(uint64_t sum) { normalise(*this, sum); }

QSXBufferLength &QSXBufferLength::operator+=(const QSXBufferLength &other) {
  segment += other.segment;
  const uint64_t sum = uint64_t(offset) + other.offset;
  if (sum < segmentSize) offset = static_cast<uint32_t>(sum);
  else normalise(*this, sum);
  return *this;
}

QSXBufferLength &QSXBufferLength::operator-=(const unsigned long n) {
  if (n <= offset) {
    offset -= static_cast<uint32_t>(n);
    return *this;
  }
  if (segmentSize == 0) {
    offset = 0;
    return *this;
  }
  uint64_t need = uint64_t(n) - offset;  // bytes to take from earlier segments
  uint64_t segs = (need + segmentSize - 1) / segmentSize;
  segment -= static_cast<uint32_t>(segs);
  offset = static_cast<uint32_t>(segs * segmentSize - need);
  return *this;
}

QSXBufferLength &QSXBufferLength::operator-=(const QSXBufferLength &other) {
  if (offset >= other.offset) {
    segment -= other.segment;
    offset -= other.offset;
  } else {
    segment = segment - other.segment - 1;
    offset = offset + segmentSize - other.offset;
  }
  return *this;
}

QSXBufferLength QSXBufferLength::roundDown() const {
  QSXBufferLength r(*this);
  r.offset = 0;
  return r;
}

QSXBufferLength QSXBufferLength::roundUp() const {
  QSXBufferLength r(*this);
  if (r.offset != 0) {
    r.segment += 1;
    r.offset = 0;
  }
  return r;
}

QSXBufferLength operator+(const QSXBufferLength &p, unsigned long n) {
  QSXBufferLength r(p);
  return r += n;
}
QSXBufferLength operator+(unsigned long n, const QSXBufferLength &p) { return p + n; }
QSXBufferLength operator+(const QSXBufferLength &a, const QSXBufferLength &b) {
  QSXBufferLength r(a);
  return r += b;
}
QSXBufferLength operator-(const QSXBufferLength &p, unsigned long n) {
  QSXBufferLength r(p);
  return r -= n;
}
QSXBufferLength operator-(unsigned long n, const QSXBufferLength &p) { return p - n; }
QSXBufferLength operator-(const QSXBufferLength &a, const QSXBufferLength &b) {
  QSXBufferLength r(a);
  return r -= b;
}
