// Tokparm: the token cursor of the query text, shared by the query set-up, the parse and the
// attribute-condition parse.
#pragma once
#include <cstdint>

#include "engine/kernel/dbar.h"
#include "services/buffer/zebsyscb.h"

// A cursor over the bytes [base, limit) scanned with the kernel token scanner. Positions are
// one-based from base. The current token's start, end, next-scan position, kind and value are
// mirrored into the search control block (offsets 132 to 143). The cursor never reads outside
// [base, limit).
class Tokparm {
public:
  static constexpr uint8_t kEnd = 0xFF;

  Tokparm(Zebsyscb *cb, QSXSearchControl *sc) : cb_(cb), sc_(sc) {}

  // Starts on [base, limit): start and next-scan position 1, no token yet.
  void start(const char *base, const char *limit);
  // Scans the next token from the next-scan position; at the end of the text (or when the
  // previous scan ended there) the cursor is at end: first ' ', class 0xFF.
  void next();

  bool atEnd() const { return cls_ == kEnd; }
  char first() const { return first_; }
  uint8_t cls() const { return cls_; }
  char kind() const { return kind_; }
  int32_t value() const { return value_; }
  int32_t tokenStart() const { return start_; }
  int32_t tokenEnd() const { return end_; }
  int32_t nextPosition() const { return next_; }
  // base + start - 1 and end - start + 1 (0 for an empty quoted token).
  const char *pointer() const { return base_ + start_ - 1; }
  int32_t length() const { return end_ - start_ + 1; }
  // True when the current token is exactly `text`.
  bool is(const char *text) const;

  // next-scan position := start + k (the rest of the token is scanned again).
  void skip(int32_t k);
  // start := start + k; end := start + k - 1.
  void advanceStart(int32_t k) { start_ += k; mirror(); }
  void cut(int32_t k) { end_ = start_ + k - 1; mirror(); }
  // The byte at one-based position pos, or -1 outside the text.
  int byteAt(int32_t pos) const;
  // The little-endian int16 at one-based position pos; false when its two bytes are not both
  // inside the text.
  [[nodiscard]] bool read16(int32_t pos, uint16_t *value) const;

  const char *base() const { return base_; }
  const char *limit() const { return limit_; }
  int32_t textLength() const { return static_cast<int32_t>(limit_ - base_); }
  Zebsyscb *cb() const { return cb_; }
  QSXSearchControl *sc() const { return sc_; }

private:
  void setEnd();
  void mirror();

  Zebsyscb *cb_;
  QSXSearchControl *sc_;
  const char *base_ = nullptr;
  const char *limit_ = nullptr;
  int32_t start_ = 0, end_ = 0, next_ = 0;
  int32_t value_ = 0;
  char kind_ = ' ';
  char first_ = ' ';
  uint8_t cls_ = kEnd;
};
