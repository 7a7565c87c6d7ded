// Producers of document slices: each delivers the documents among 2048 consecutive document
// numbers, slice 0, 1, 2 ... in ascending order, one slice per call, empty slices included.
#pragma once
#include <cstdint>

#include "engine/kernel/occtables.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/utilities.h"
#include "services/buffer/bitstringbuffer.h"
#include "services/buffer/zebsyscb.h"

// A shared, copy-on-write handle on one slice block. A block's refCount counts the handles
// beyond the first (0: one owner).
class QSXBitString {
public:
  QSXBitString();
  QSXBitString(const QSXBitString &other);
  QSXBitString &operator=(const QSXBitString &other);
  ~QSXBitString();

  // A new empty block (base -1).
  void newEmpty();
  // A new block from 256 map bytes with the given first document number.
  void newFromWords(const uint8_t *bits, int32_t base);
  // A new block of the given state ('0', '1') with the given first document number.
  void newFromState(char state, int32_t base);
  // Makes the block this handle's own before a change.
  void unique();
  // Turns the block's flags into an explicit map (own block).
  void materialise();

  const QSXBitStringBuffer &block() const { return *b_; }
  QSXBitStringBuffer &mutableBlock() {
    unique();
    return *b_;
  }
  bool empty() const;
  bool test(int documentInSlice) const;

private:
  void drop();
  QSXBitStringBuffer *b_ = nullptr;
};

class QSXOccurrences {
public:
  virtual ~QSXOccurrences() = default;
  // 1 when a slice was delivered into `span`, 0 when the producer is exhausted.
  virtual int getNextSpan(QSXBitString &span);
  // Bounds of an attribute range; no effect except where a class says so.
  virtual void setRange(float lower, float upper);
  // Makes `slice` the next slice to deliver (each evaluation pass starts the producers at its
  // first slice). No effect except where a class says so.
  virtual void restartAt(int32_t slice);
};

// The slices of a page list: "QURYOCCL" of a query, or the access lists "ACCSOCCL" and
// "ACCSDELS" (any other name ends the request with "CSA2A"). Delivery starts at `firstSlice`;
// pages of the list below it are passed over.
class QSXListOccurrences : public QSXOccurrences {
public:
  QSXListOccurrences(Zebsyscb *cb, int16_t listNumber, const char name8[8], int32_t firstSlice = 0);
  int getNextSpan(QSXBitString &span) override;

private:
  QSXPageListReader reader_;
  QSXPageEntry pending_{};
  bool hasPending_ = false;
  bool ended_ = false;
  int32_t next_ = 0;
};

// '&' keeps the right slice's documents also in the left one, '|' adds the left one's, 'X'
// removes the left one's from the right one (and-not). Owns its operands.
class QSXOperationOccurrences : public QSXOccurrences {
public:
  QSXOperationOccurrences(char op, QSXOccurrences *left, QSXOccurrences *right);
  ~QSXOperationOccurrences() override;
  QSXOperationOccurrences(const QSXOperationOccurrences &) = delete;
  QSXOperationOccurrences &operator=(const QSXOperationOccurrences &) = delete;
  int getNextSpan(QSXBitString &span) override;
  void setRange(float lower, float upper) override;
  void restartAt(int32_t slice) override;

private:
  char op_;
  QSXOccurrences *left_;
  QSXOccurrences *right_;
};

// Replaces the version letter (first byte) of a table tag in place: 'P' becomes the first active
// database letter of the access record ('A' or 'B'; '0' gives 'A'); any other letter becomes
// the second active database letter when the update copy's highest document number is above the
// primary's, else a blank (the index has no update part to read).
void qsx_resolve_version(const QSXDBAR *dbar, char tag[4]);

// The documents of one document occurrence list (one attribute value in one section), slice by
// slice from `sliceBase`. Reads the update copy's table for slices beyond the primary part, the
// primary's otherwise. A table read failure throws QSXException 1811.
class QSXDoxOccurrences : public QSXOccurrences {
public:
  QSXDoxOccurrences(Zebsyscb *cb, uint16_t section, int32_t reference, int32_t sliceBase);
  // 1 and the next slice when the list has documents there; else an empty slice and 0.
  int getNextSpan(QSXBitString &span) override;
  void restartAt(int32_t slice) override { next_ = slice; }
  // 1 when the list has slice `span`: its 256 map bytes are copied to `bits`. Else 0.
  int getSpan(uint8_t *bits, int32_t span);

private:
  static constexpr uint32_t kEntries = 8; // slice records read ahead per table read
  Zebsyscb *cb_;
  uint16_t section_;
  int32_t reference_;
  int32_t next_;
  // The records of the last read: every slice of the list from `from_` up to the last record
  // read (to the list's end when `finished_`).
  char tag_ = 0;
  int32_t from_ = 0;
  bool finished_ = false;
  struct {
    QSXKBlockHeader header;
    uint8_t entries[kEntries * QSX_DOX_ENTRY];
  } area_;
};

// The documents whose attribute value in one section lies in [lower, upper]: the primary part
// of the index from slice 0, then the update part, every slice up to the highest document
// number (empty ones included), then 0. Bounds from setRange (both 0.0 at first).
class QSXAttribRangeOccurrences : public QSXOccurrences {
public:
  QSXAttribRangeOccurrences(Zebsyscb *cb, uint16_t section);
  ~QSXAttribRangeOccurrences() override;
  QSXAttribRangeOccurrences(const QSXAttribRangeOccurrences &) = delete;
  QSXAttribRangeOccurrences &operator=(const QSXAttribRangeOccurrences &) = delete;
  int getNextSpan(QSXBitString &span) override;
  void setRange(float lower, float upper) override;
  void restartAt(int32_t slice) override { next_ = slice; }
  // The '|' of the document occurrence lists of the values in range in one part of the index
  // (null when it has none, or no attribute table). Caller owns it. A table read failure throws
  // QSXException 1811.
  QSXOccurrences *oredList(bool primary);

private:
  Zebsyscb *cb_;
  float lower_ = 0.0f;
  float upper_ = 0.0f;
  uint16_t section_;
  bool primaryDone_ = false;
  bool updateDone_ = false;
  int32_t next_ = 0;
  QSXOccurrences *primary_ = nullptr;
  QSXOccurrences *update_ = nullptr;
};

// The query occurrence list "QURYOCCL" of a query, read after access() found it.
class QSXTextQueryOccurrences : public QSXOccurrences {
public:
  QSXTextQueryOccurrences(Zebsyscb *cb, int16_t listNumber, int32_t firstSlice = 0);
  ~QSXTextQueryOccurrences() override;
  QSXTextQueryOccurrences(const QSXTextQueryOccurrences &) = delete;
  QSXTextQueryOccurrences &operator=(const QSXTextQueryOccurrences &) = delete;
  // 1 when the list exists, 0 when it does not; another read failure throws QSXException 1811.
  int access();
  // The list's slices (none before access() or for a list without slices).
  int getNextSpan(QSXBitString &span) override;

private:
  Zebsyscb *cb_;
  int16_t listNumber_;
  int32_t firstSlice_;
  QSXListOccurrences *inner_ = nullptr;
};

// The accessible documents of the index access ("ACCSOCCL") and its deleted ones ("ACCSDELS").
class QSXAccessListOccurrences : public QSXOccurrences {
public:
  explicit QSXAccessListOccurrences(Zebsyscb *cb);
  int getNextSpan(QSXBitString &span) override { return inner_.getNextSpan(span); }

private:
  QSXListOccurrences inner_;
};
class QSXDeletionListOccurrences : public QSXOccurrences {
public:
  explicit QSXDeletionListOccurrences(Zebsyscb *cb);
  int getNextSpan(QSXBitString &span) override { return inner_.getNextSpan(span); }

private:
  QSXListOccurrences inner_;
};
