// Printable forms of an address and of a hex-dump line (CoClStrepAddress, CoClStrepHexDump),
// and the tagged console print co_tprintf.
#pragma once

// A printable text of up to 80 characters.
class CoClStrepABase {
public:
  virtual ~CoClStrepABase() = default;
  // The text, terminated; valid while the object lives.
  virtual const char *getString() const { return text_; }
  const char *c_str() const { return getString(); }

protected:
  char text_[81] = {};
};

// An address as an output stream writes a pointer ("0x7ffd..."; "0" for null).
class CoClStrepAddress : public CoClStrepABase {
public:
  explicit CoClStrepAddress(const void *address);
};

// One hex-dump line of up to 16 bytes (more are not shown): optionally the offset as 8
// lower-case hex digits and ": ", then 16 positions of two hex digits or "__" each followed by a
// blank, "| " after the 8th and 16th, then one character per position (printable ASCII itself,
// '.' otherwise, '_' beyond the count). Example, three bytes 41 42 0A at offset 0x10:
// "00000010: 41 42 0a __ __ __ __ __ | __ __ __ __ __ __ __ __ | AB._____________".
class CoClStrepHexDump : public CoClStrepABase {
public:
  CoClStrepHexDump(const void *data, unsigned int count);
  CoClStrepHexDump(unsigned int offset, const void *data, unsigned int count);

private:
  void build(const unsigned int *offset, const void *data, unsigned int count);
};

extern "C" {
// Writes "[", tag, "] " and the formatted text to standard output, a new line when the format
// holds none, and flushes standard output.
void co_tprintf(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
}
