// QSXBufferLength: a position (or a length) in segmented storage, and its arithmetic.
#pragma once
#include <cstdint>

// A position in storage made of equal segments: segment number from 0, byte within the segment
// (always below segmentSize for positions made by the arithmetic below) and the segment size.
// The byte number is segment * segmentSize + offset. Comparisons look at segment and offset only;
// arithmetic carries and borrows with the segment size of the left operand.
//
// A segment size of 0 (a degenerate position, for example of an empty document part) carries
// nothing: the offset alone moves, so no arithmetic ever divides by zero.
class QSXBufferLength {
public:
  static const uint32_t defaultSegmentSize = 65535;

  // Byte 0 with the default segment size.
  QSXBufferLength() : segment(0), offset(0), segmentSize(defaultSegmentSize) {}
  // The position of byte n with the default segment size (65535, not 65536).
  explicit QSXBufferLength(unsigned long n);
  // The position of byte n with segment size `size`.
  QSXBufferLength(unsigned long n, unsigned long size);
  QSXBufferLength(const QSXBufferLength &) = default;
  QSXBufferLength &operator=(const QSXBufferLength &) = default;

  // Moves forward by n bytes, carrying whole segments.
  QSXBufferLength &operator+=(const unsigned long n) {
    // A sum that stays inside the segment needs no division (the common case of a small write).
    const uint64_t sum = uint64_t(offset) + n;
    if (sum < segmentSize) offset = static_cast<uint32_t>(sum);
    else carry(sum);
    return *this;
  }
  // Adds segments and offsets, then carries as above.
  QSXBufferLength &operator+=(const QSXBufferLength &other);
  // Moves back by n bytes, borrowing whole segments when n exceeds the offset.
  QSXBufferLength &operator-=(const unsigned long n);
  // Subtracts segments and offsets; an offset that would go below 0 borrows one segment.
  QSXBufferLength &operator-=(const QSXBufferLength &other);

  // The same segment with offset 0.
  QSXBufferLength roundDown() const;
  // The next segment with offset 0, unless the offset is 0 already.
  QSXBufferLength roundUp() const;

  // The byte number segment * segmentSize + offset (64 bits, so it cannot overflow).
  uint64_t getByteNumber() const {
    return uint64_t(segment) * segmentSize + offset;
  }

  uint32_t segment;
  uint32_t offset;
  uint32_t segmentSize;

private:
  // Sets the offset to `sum` less the whole segments it holds, which go to the segment number.
  void carry(uint64_t sum);
};

QSXBufferLength operator+(const QSXBufferLength &p, unsigned long n);
QSXBufferLength operator+(unsigned long n, const QSXBufferLength &p);
QSXBufferLength operator+(const QSXBufferLength &a, const QSXBufferLength &b);
QSXBufferLength operator-(const QSXBufferLength &p, unsigned long n);
// p moved back by n bytes, as p - n.
QSXBufferLength operator-(unsigned long n, const QSXBufferLength &p);
QSXBufferLength operator-(const QSXBufferLength &a, const QSXBufferLength &b);

inline bool operator==(const QSXBufferLength &a, const QSXBufferLength &b) {
  return a.segment == b.segment && a.offset == b.offset;
}
inline bool operator!=(const QSXBufferLength &a, const QSXBufferLength &b) { return !(a == b); }
inline bool operator<(const QSXBufferLength &a, const QSXBufferLength &b) {
  return a.segment < b.segment || (a.segment == b.segment && a.offset < b.offset);
}
inline bool operator>(const QSXBufferLength &a, const QSXBufferLength &b) { return b < a; }
inline bool operator<=(const QSXBufferLength &a, const QSXBufferLength &b) { return !(b < a); }
inline bool operator>=(const QSXBufferLength &a, const QSXBufferLength &b) { return !(a < b); }
