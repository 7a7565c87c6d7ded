// QSXByteArray, a growable table of owned byte segments, and QSXBytestream, the in-memory storage
// handler over it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "services/buffer/storagehandler.h"

// A table of `count` slots, each empty or owning one byte segment (new segments are zeroed).
class QSXByteArray {
public:
  explicit QSXByteArray(unsigned long n);
  // As many empty slots as the source has; no segment is copied.
  QSXByteArray(const QSXByteArray &src);
  QSXByteArray &operator=(const QSXByteArray &) = delete;
  ~QSXByteArray();

  unsigned long getCount() const { return static_cast<unsigned long>(segments_.size()); }
  // Segment i, or null for an empty slot or an index behind the table.
  unsigned char *getSegmentAt(unsigned long i) const {
    return i < segments_.size() ? segments_[i].get() : nullptr;
  }
  // Grows the table by n slots, but by at least 10.
  void enlarge(unsigned long n);
  // Allocates e.segment segments of e.segmentSize bytes into the slots first, first + 1, ... and,
  // when e.offset is not 0, one of e.offset bytes into the next slot (enlarging as needed).
  void allocate(unsigned long first, const QSXBufferLength &e);
  // As allocate, copying in the source's segments 0, 1, ... (whole, then e.offset bytes).
  void allocateAndCopy(unsigned long first, const QSXByteArray &src, const QSXBufferLength &e);
  // Moves the source's segments 0 to e.segment (inclusive) into the slots from first on.
  void allocateAndMove(unsigned long first, QSXByteArray &src, const QSXBufferLength &e);
  // Replaces segment i by a new one of newSize bytes holding the first oldSize bytes of the old.
  void reallocate(unsigned long i, unsigned long oldSize, unsigned long newSize);
  // Takes a segment allocated by the caller with new[] into slot i (enlarging the table when i is
  // behind it); a segment that stood there is freed.
  void insertSegment(unsigned long i, unsigned char *segment);
  // Frees segment i and empties its slot.
  void freeSegment(unsigned long i);
  // Hands segment i to the caller and empties its slot (null for an empty slot).
  std::unique_ptr<unsigned char[]> takeSegment(unsigned long i);

private:
  void ensureSlots(unsigned long needed);
  std::vector<std::unique_ptr<unsigned char[]>> segments_;
};

// The in-memory storage handler: `extent` whole segments of the stream's segment size, plus one
// partial segment of exactly extent.offset bytes when that is not 0. Storage grows by whole
// segments and a segment is never moved, so positions and segment addresses stay valid.
//
// Invariants: (1) slots 0 .. extent.segment - 1 hold whole segments and, when extent.offset is
// not 0, slot extent.segment holds extent.offset bytes — except slots emptied by freeSegments or
// copyAndReset; (2) extent.segmentSize is the stream's segment size. get() and getAddress() check
// both, so no read leaves the held bytes.
class QSXBytestream : public QSXStorageHandler {
public:
  // One whole segment of `size` bytes (extent (1, 0)).
  explicit QSXBytestream(unsigned long size = QSXBufferLength::defaultSegmentSize);
  // Extent e; nothing is allocated for position 0.
  explicit QSXBytestream(const QSXBufferLength &e);
  // The same extent and a copy of all bytes.
  QSXBytestream(const QSXBytestream &src);
  ~QSXBytestream() override;

  unsigned long getSegmentSize() override { return extent.segmentSize; }
  QSXBufferLength getExtent() override { return extent; }
  unsigned char *getAddress(const QSXBufferLength &pos) override;
  void getSegment(unsigned char *&p, unsigned long &len, const QSXBufferLength &pos) const override;
  void ensure(const QSXBufferLength &pos, const unsigned long n, QSXBufferLength &out) override;
  unsigned long put(const unsigned char *src, unsigned long n, QSXBufferLength &pos) override;
  void get(unsigned char *dst, unsigned long n, QSXBufferLength &pos) override;
  unsigned long getLengthBetween(const QSXBufferLength &a, const QSXBufferLength &b) override;
  void getBufferLengthSkip(QSXBufferLength &pos, unsigned long n) override { pos += n; }
  void getBufferLengthReset(QSXBufferLength &pos, unsigned long n) override { pos -= n; }
  void getBufferLengthReset(QSXBufferLength &a, QSXBufferLength &b) override { a -= b; }
  // Copies the bytes from the start up to `len` (at most n, the room of dst) into dst, then keeps
  // only segment 0. Raises QSXException 116 when len lies behind the extent or needs more than n
  // bytes (nothing is copied or freed then).
  void copyAndReset(char *dst, unsigned long n, QSXBufferLength &len) override;
  // Frees the segments from a.roundUp().segment up to, not including, (a + b).segment.
  void freeSegments(const QSXBufferLength a, const QSXBufferLength b) override;

  // Appends a segment allocated by the caller with new[] (at least the segment size when n is
  // the segment size, else n bytes) as slot extent.segment and moves the extent by n bytes.
  // Raises QSXException 116 when the extent ends in a partial segment or n exceeds the segment
  // size.
  void addSegment(unsigned char *segment, unsigned long n);

  QSXByteArray &getByteArray() { return *array_; }

private:
  // The held bytes of segment i from offset 0 (0 for an empty slot or one behind the extent).
  unsigned long heldBytes(unsigned long i) const;
  // Copies between the stream and a flat area, segment by segment from pos.
  void copyOut(unsigned char *dst, unsigned long n, QSXBufferLength pos) const;
  void copyIn(const unsigned char *src, unsigned long n, QSXBufferLength pos);

  QSXBufferLength extent;
  std::unique_ptr<QSXByteArray> array_;
};
