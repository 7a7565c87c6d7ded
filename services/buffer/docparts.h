// Document storage: QSXDocPart and QSXDocParts (a storage handler of document parts), and the
// segment array QSXAdvancedByteArray with its index QSXByteArrayIndex and its swap file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/base/syscalls.h"
#include "services/buffer/storagehandler.h"

class QSXLocation;

// Maps logical segment numbers to memory slots: an entry is a slot number (0 or more) while the
// segment is in memory, -1 while it is swapped out or released. Capacity 0 means no index: a
// logical segment number is then its slot number.
class QSXByteArrayIndex {
public:
  QSXByteArrayIndex() : capacity(0), used(0), growth(0) {}
  explicit QSXByteArrayIndex(unsigned long n);

  // The entry of logical segment p (p itself without an index; -1 for a p never handed out).
  long getIndexEntryAtPosition(unsigned long p) const;
  // Appends v and returns its position (v itself without an index).
  unsigned long setNextIndexEntry(long v);
  // Without an index p becomes v; for p 0 a new entry is appended and p becomes its position;
  // otherwise entry p becomes v (entries up to p are handed out first when p is new).
  void setIndexEntryAtPosition(unsigned long &p, long v);
  // The first logical segment from 1 on whose entry is not -1 (1 with fewer than two entries;
  // `used` when every one of them is out of memory).
  unsigned long getFirstSwappablePosition() const;
  // Grows the table by `growth` entries.
  void expand();
  bool hasIndex() const { return capacity != 0; }

  uint32_t capacity;
  uint32_t used;
  uint32_t growth;
  std::vector<int32_t> entries;
};

// One memory slot of the segment array.
struct QSXByteArrayEntry {
  std::unique_ptr<unsigned char[]> memory;
  bool inUse = false;
};

// A fixed number of memory slots of `segmentSize` bytes for logical segments. With a swap
// directory, a full array writes the oldest logical segment after segment 0 to a swap file and
// gives its slot to the new one; without one, the slot table grows instead and nothing is thrown.
//
// Swap file: logical segment k (k >= 1) at byte (k - 1) * segmentSize, segmentSize raw bytes.
// It is created exclusively (O_CREAT | O_EXCL, mode 0600) in the swap directory with a name that
// starts with "kovbuf", at the first swap, and removed when the array is destroyed.
// Errors (QSXException, insert the swap file's name): 1007 create, 1005 position, 1003 write,
// 1002 read (a segment never written also reads as 1002).
class QSXAdvancedByteArray {
public:
  QSXAdvancedByteArray(unsigned long slots, unsigned long segmentSize, const QSXLocation *swapDir);
  // Same, with the swap directory as a path text (null or empty: no swapping).
  QSXAdvancedByteArray(unsigned long slots, unsigned long segmentSize, const char *swapDir);
  QSXAdvancedByteArray(const QSXAdvancedByteArray &) = delete;
  QSXAdvancedByteArray &operator=(const QSXAdvancedByteArray &) = delete;
  ~QSXAdvancedByteArray();

  // The memory of logical segment k (swapped in first when it is out); null for a k that has no
  // memory (never allocated).
  unsigned char *getSegmentAddress(unsigned long k);
  // Gives logical segment k a memory slot; k 0 asks for a new logical segment, whose number is
  // stored in k. Returns 1.
  int allocate(unsigned long &k);
  // Puts memory allocated by the caller with new[] (segmentSize bytes) into a free slot; returns
  // 1 and the slot, or 0 when no slot is free.
  int insertSegment(unsigned long &slot, unsigned char *memory);
  // Frees logical segment k's slot: release 1 frees the memory, 0 keeps it for reuse.
  void freeSegment(unsigned long k, int release);
  // Adds the initial slot count of empty slots.
  void enlarge();
  // Takes memory allocated by the caller with new[] (segmentSize bytes) as a new logical segment
  // (a free slot, or a new one when none is free) and returns its logical number.
  unsigned long adoptSegment(unsigned char *memory);
  int swapOut(unsigned long &k);
  int swapIn(unsigned long k);

  unsigned long getSegmentSize() const { return segmentSize_; }
  unsigned long getSlotCount() const { return slotCount_; }
  // The swap file's name; empty before the first swap.
  const std::string &getSwapFileName() const { return swapName_; }
  const QSXByteArrayIndex &getIndex() const { return index_; }

private:
  void takeSlot(unsigned long slot, unsigned long &k);
  void createSwapFile();
  unsigned long slotOf(unsigned long k) const;

  uint32_t initialSlots_;
  uint32_t slotCount_;
  uint32_t nextSlot_;
  uint32_t segmentSize_;
  std::vector<QSXByteArrayEntry> slots_;
  std::string swapDir_; // ends with '/'; empty: no swapping
  CoUniqueFd swapFd_;
  std::string swapName_;
  QSXByteArrayIndex index_;
};

// One stretch of document text inside one segment of the byte array, with its code page and
// language. The first three fields are the position of its first byte (segment = part number).
class QSXDocPart {
public:
  explicit QSXDocPart(unsigned long segmentSize = QSXBufferLength::defaultSegmentSize)
      : number(0), begin(0), end(static_cast<uint32_t>(segmentSize)), segment(0), ccsid(850),
        language(6011), flag(1), extra(0) {}

  // The part's (number, begin, end) as a position.
  QSXBufferLength asPosition() const;
  unsigned long length() const { return end > begin ? end - begin : 0; }

  uint32_t number;
  uint32_t begin;
  uint32_t end;
  uint32_t segment;
  uint16_t ccsid;
  uint16_t language;
  uint16_t flag;
  uint32_t extra;
};

// Storage handler of document text: a sequence of parts over a QSXAdvancedByteArray. A position
// names a part by its number (segment field), the byte inside that part's segment (offset,
// between begin and end) and has the part's end as its segment size; a number behind the last
// part resolves to the last part. Every address is checked against the segment size, so no
// position reads or writes outside a segment; a read behind the last part raises 116.
class QSXDocParts : public QSXStorageHandler {
public:
  QSXDocParts(unsigned long segmentSize, unsigned long slots, const QSXLocation *swapDir);
  QSXDocParts(unsigned long segmentSize, unsigned long slots, const char *swapDir);
  // One part over the caller's block of `size` bytes (allocated with new[]; owned from now on).
  QSXDocParts(char *block, unsigned long size);
  QSXDocParts(const QSXBufferLength &extent, unsigned long segmentSize, unsigned long slots,
              const QSXLocation *swapDir);
  // Copying document storage is not supported: a copy would address no segment memory.
  QSXDocParts(const QSXDocParts &) = delete;
  ~QSXDocParts() override;

  unsigned long getSegmentSize() override { return array_->getSegmentSize(); }
  QSXBufferLength getExtent() override;
  unsigned char *getAddress(const QSXBufferLength &pos) override;
  void getSegment(unsigned char *&p, unsigned long &len, const QSXBufferLength &pos) const override;
  void ensure(const QSXBufferLength &pos, const unsigned long n, QSXBufferLength &out) override;
  unsigned long put(const unsigned char *src, unsigned long n, QSXBufferLength &pos) override;
  void get(unsigned char *dst, unsigned long n, QSXBufferLength &pos) override;
  unsigned long getLengthBetween(const QSXBufferLength &a, const QSXBufferLength &b) override;
  void getBufferLengthSkip(QSXBufferLength &pos, unsigned long n) override;
  void getBufferLengthReset(QSXBufferLength &pos, unsigned long n) override;
  void getBufferLengthReset(QSXBufferLength &, QSXBufferLength &) override {}
  void copyAndReset(char *, unsigned long, QSXBufferLength &) override {}
  void freeSegments(const QSXBufferLength a, const QSXBufferLength b) override;

  // Writes one byte; a position at its part's end first continues in a new part. Returns 1.
  int put(const unsigned char c, QSXBufferLength &pos);
  // Prepares the part at pos for n more bytes (moves its bytes to a new segment, or cuts it at
  // pos and continues in a new part).
  void moveOrAppendDocPart(QSXBufferLength &pos, const unsigned long n);
  // The part at the position's number, or the last part for a number behind the end.
  QSXDocPart &getDocPart(const QSXBufferLength &pos) const;
  // Normalises pos to the start of its part; a number behind the last part becomes the number
  // after it with the last part's fields.
  void getBufferLength4Buffer(QSXBufferLength &pos);
  // Appends a part over memory allocated by the caller with new[] (segmentSize bytes), of which
  // the first n are the part's bytes.
  void addSegment(unsigned char *memory, unsigned long n);
  // Ends the last part at pos's offset and appends a new part (default fields) that continues in
  // the same segment from there to the old part's end; pos becomes the new part's start. This is
  // how several parts (paragraphs) come to lie one after the other in one segment. A pos that
  // does not address the last part is taken as the last part's end.
  void splitLastPart(QSXBufferLength &pos);

  unsigned long getPartCount() const { return static_cast<unsigned long>(parts_.size()); }
  QSXAdvancedByteArray &getByteArray() { return *array_; }

private:
  void appendPart();
  void writePosition(QSXBufferLength &pos) const;
  unsigned long partIndex(const QSXBufferLength &pos) const;
  // The segment memory of part i, checked; raises 116 when the part has none.
  unsigned char *partMemory(unsigned long i);

  std::unique_ptr<QSXAdvancedByteArray> array_;
  mutable std::vector<QSXDocPart> parts_;
};
