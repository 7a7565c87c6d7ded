// Shared by the word-processor readers: a byte reader over the segmented input that counts the
// document offset and never reads past the data, and the code page 850 forms of ISO 8859-1 and
// UCS-2 characters taken from the common code-page tables. Internal to the format library.
#pragma once
#include <cstdint>

#include "formats/textinput.h"

// Reads the input from its position one byte or one bounded look-ahead at a time. Every read
// answers whether the bytes are there, so a reader never reads past the data; offset() is the
// number of bytes consumed since construction (the document offset when the reader started at
// the document's first byte). Bytes are handed out as they are: the closing zero byte a library
// adds is a byte like any other here. One thread.
class WpInput {
public:
  explicit WpInput(QSXBuffer &input) : input_(input), in_(input, false) {}
  WpInput(const WpInput &) = delete;
  WpInput &operator=(const WpInput &) = delete;

  // The next byte, or -1 at the end of the data.
  int get() {
    int c = in_.get();
    if (c >= 0) ++offset_;
    return c;
  }
  // The current byte without consuming it, or -1.
  int peek() { return in_.peek(); }
  // The address of n (> 0) readable bytes from the current one, or null when fewer remain. The
  // bytes stay valid until the next read.
  const unsigned char *need(unsigned long n) {
    unsigned long avail = 0;
    const unsigned char *p = in_.lookAhead(n, &avail);
    return p && avail >= n ? p : nullptr;
  }
  // Consumes n bytes that a need() of at least n has shown to be there.
  void consume(unsigned long n) {
    in_.skip(n);
    offset_ += n;
  }
  // Consumes n bytes; false when the data ends first (everything up to the end is consumed).
  bool skip(uint64_t n) {
    for (; n; --n)
      if (get() < 0) return false;
    return true;
  }
  uint64_t offset() const { return offset_; }
  // Moves the input's position to the reader's and points the reader-contract cursor at it.
  void finish(unsigned char **cursor);

private:
  QSXBuffer &input_;
  QSXTextInput in_;
  uint64_t offset_ = 0;
};

// The code page 850 byte of an ISO 8859-1 byte: 0xA0-0xFF by the 819 to 850 table built from
// the common code-page tables (a character that code page 850 lacks becomes a blank); every
// other byte is returned unchanged.
unsigned char wpIsoTo850(unsigned char c);
// The code page 850 byte of a UCS-2 character, or 0 when code page 850 has none.
unsigned char wpUcs2To850(uint16_t u);
