// QSXTextInput: the byte-at-a-time view of a reader over the segmented input buffer, with bounded
// look-aheads. Internal to the text readers and markup scanners.
#pragma once
#include <cstdint>

#include "services/buffer/buffer.h"

// Reads the input from its position: get() and peek() cost a compare and an increment while the
// current segment lasts; the buffer's position follows (sync) when a segment is used up and
// before a look-ahead. A look-ahead makes up to n bytes from the current one contiguous (joined
// segments) and answers how many there are, so no reader ever reads past the data.
//
// The last byte of a document read from its library is a zero byte the library adds; with
// `dropClosingZero` a zero byte that is the very last byte is not handed out.
class QSXTextInput {
public:
  QSXTextInput(QSXBuffer &input, bool dropClosingZero = true)
      : in_(input), dropZero_(dropClosingZero) {}
  ~QSXTextInput() { sync(); }
  QSXTextInput(const QSXTextInput &) = delete;
  QSXTextInput &operator=(const QSXTextInput &) = delete;

  // The next byte, or -1 at the end of the data.
  int get() {
    if (!left_ && !refill()) return -1;
    unsigned char c = *p_;
    if (c == 0 && dropZero_ && isLastByte()) return -1;
    ++p_, --left_, ++used_;
    return c;
  }
  // The current byte without consuming it, or -1.
  int peek() {
    if (!left_ && !refill()) return -1;
    if (*p_ == 0 && dropZero_ && isLastByte()) return -1;
    return *p_;
  }
  // Makes up to n bytes from the current one readable at once; *avail gets how many (fewer
  // only at the end of the data). Returns the address of the current byte (null at the end).
  const unsigned char *lookAhead(unsigned long n, unsigned long *avail) {
    if (left_ >= n) {
      *avail = n;
      return p_;
    }
    sync();
    unsigned long have = in_.makeAvailable(n);
    if (have && in_.joinSegments(have) != 0) have = 0;
    unsigned char *q = nullptr;
    unsigned long len = 0;
    in_.getSegmentAtPosition(q, len);
    p_ = q;
    left_ = len;
    if (have > len) have = len;
    if (dropZero_ && have && p_[have - 1] == 0 && have < n) --have; // the closing zero byte
    *avail = have;
    return have ? p_ : nullptr;
  }
  // The bytes readable at once from the current one (the rest of its segment) into p; 0 at the
  // end of the data. The closing zero byte may be among them: callers hand zero bytes to get().
  unsigned long contiguous(const unsigned char *&p) {
    if (!left_ && !refill()) return 0;
    p = p_;
    return left_;
  }
  // Consumes n bytes (n not above what a look-ahead answered).
  void skip(unsigned long n) {
    while (n) {
      if (!left_ && !refill()) return;
      unsigned long k = n < left_ ? n : left_;
      p_ += k, left_ -= k, used_ += k, n -= k;
    }
  }
  // Moves the buffer's position to the reader's.
  void sync() {
    if (used_) in_.skip(used_);
    used_ = 0;
  }

private:
  bool refill() {
    sync();
    unsigned char *q = nullptr;
    unsigned long len = 0;
    in_.getSegmentAtPosition(q, len);
    p_ = q;
    left_ = len;
    return left_ > 0;
  }
  // True when the current byte is the last byte of the data.
  bool isLastByte() {
    if (left_ > 1) return false;
    sync();
    return in_.makeAvailable(2) < 2;
  }

  QSXBuffer &in_;
  bool dropZero_;
  const unsigned char *p_ = nullptr;
  unsigned long left_ = 0;
  unsigned long used_ = 0;
};
