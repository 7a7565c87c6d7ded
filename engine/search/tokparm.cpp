// Tokparm: the query text's token cursor over the kernel token scanner.
//
// Invariants:
//   (1) Every byte read lies in [base, limit): the scanner is bounded by the text length, and
//       byteAt/read16 check their positions.
//   (2) At the end the class is 0xFF and the first character ' '; every later next() stays there.
#include "engine/search/tokparm.h"

#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/utilities.h"

void Tokparm::start(const char *base, const char *limit) {
  base_ = base;
  limit_ = limit < base ? base : limit;
  start_ = next_ = 1;
  end_ = 0;
  value_ = 0;
  kind_ = 'S'; // not the end: the first next() scans
  first_ = ' ';
  cls_ = 0;
  mirror();
}

void Tokparm::setEnd() {
  kind_ = ' ';
  first_ = ' ';
  cls_ = kEnd;
  next_ = 0;
  start_ = textLength() + 1; // invariant (2): the token has passed the end
  end_ = start_ - 1;
  value_ = 0;
  mirror();
}

void Tokparm::next() {
  if (kind_ == ' ' || next_ <= 0 || next_ > textLength()) {
    setEnd();
    return;
  }
  int32_t pos = next_;
  QSXScanToken t;
  qsx_scan_token(base_, textLength(), &pos, &t);
  if (t.kind == ' ') {
    setEnd();
    return;
  }
  kind_ = t.kind;
  start_ = t.start;
  end_ = t.end;
  next_ = t.next;
  value_ = t.first;
  int32_t n = length();
  first_ = n > 0 ? base_[start_ - 1] : '\0';
  if (kind_ == 'N') cls_ = 'N';
  else if (kind_ == 'R') cls_ = 'R';
  else if (n == 1) cls_ = 'C';
  else cls_ = 'S';
  mirror();
}

bool Tokparm::is(const char *text) const {
  size_t n = std::strlen(text);
  return !atEnd() && length() == static_cast<int32_t>(n) && std::memcmp(pointer(), text, n) == 0;
}

void Tokparm::skip(int32_t k) {
  next_ = start_ + k;
  mirror();
}

int Tokparm::byteAt(int32_t pos) const {
  if (pos < 1 || pos > textLength()) return -1;
  return static_cast<uint8_t>(base_[pos - 1]);
}

bool Tokparm::read16(int32_t pos, uint16_t *value) const {
  if (pos < 1 || pos + 1 > textLength()) return false;
  *value = load_u16le(reinterpret_cast<const uint8_t *>(base_ + pos - 1));
  return true;
}

void Tokparm::mirror() {
  if (!sc_) return;
  sc_->scanStart = static_cast<uint16_t>(start_);
  sc_->scanEnd = static_cast<uint16_t>(end_);
  sc_->scanNext = static_cast<uint16_t>(next_);
  sc_->scanKind = kind_;
  sc_->scanFirst = value_;
}
