// Producers of document slices: each delivers the documents among 2048 consecutive document
// numbers, slice 0, 1, 2 ... in ascending order, one slice per call, empty slices included.
#pragma once
#include <cstdint>

#include "engine/kernel/pagelist.h"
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
};

// The slices of a page list ("QURYOCCL" of a query, or another list of the same layout).
class QSXListOccurrences : public QSXOccurrences {
public:
  QSXListOccurrences(Zebsyscb *cb, int16_t listNumber, const char name8[8]);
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

private:
  char op_;
  QSXOccurrences *left_;
  QSXOccurrences *right_;
};
