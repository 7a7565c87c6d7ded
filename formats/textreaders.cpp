// The UTF-8, UCS-2 and double-byte text readers.
//
// Common line rule: a line feed right after a line feed closes the paragraph (parser's language
// and CCSID, section 1) and is then written as the first byte of the next one; carriage returns
// are dropped; other control characters become blanks. Every reader closes the last paragraph at
// the end of the data. Reads never pass the data's end: a UTF-8 lead byte at the end is written
// alone, an odd UCS-2 byte at the end is dropped, and a byte-order mark counts only at offset 0.
#include "formats/textreaders.h"

#include <cstdint>

#include "common/base/coding.h"
#include "formats/parser.h"
#include "formats/parserbuffer.h"
#include "formats/textinput.h"
#include "services/records/config.h"
#include "services/records/string.h"

namespace {

const unsigned long kUcs2Chunk = 10000;

// The stop bytes among the eight bytes of x (byte 0 lowest): bytes below 0x20 and bytes from
// 0xC0 up get their top bit set. The lowest set bit marks the first stop exactly; bits above it
// may be set falsely (a borrow), never a bit below.
inline uint64_t stopBits(uint64_t x) {
  const uint64_t high = 0x8080808080808080ULL;
  const uint64_t below = (x - 0x2020202020202020ULL) & ~x & high;
  const uint64_t lead = x & (x << 1) & high;
  return below | lead;
}

// The number of bytes from p[0] (of n) that pass unchanged: 0x20 to 0xBF, and a line feed that
// does not follow another (`previous` is the byte before p[0]). Eight bytes are tested at once;
// only a stop byte is looked at alone.
unsigned long passingRun(const unsigned char *p, unsigned long n, int previous) {
  unsigned long k = 0;
  while (k < n) {
    if (n - k >= 8) {
      const uint64_t stops = stopBits(load_u64le(p + k));
      if (stops == 0) {
        k += 8;
        continue;
      }
      k += static_cast<unsigned long>(__builtin_ctzll(stops)) / 8;
    }
    const unsigned char b = p[k];
    if ((b >= 0x20 && b < 0xC0) || (b == 0x0A && (k ? p[k - 1] : previous) != 0x0A)) ++k;
    else break;
  }
  return k;
}

void close(QSXParser &parser, QSXParserBuffer &output) {
  output.endParagraph(parser.get_language(), parser.get_CCSID(), 1);
}

} // namespace

int readUtf8Text(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output) {
  QSXTextInput in(input);
  int previous = 0;
  for (;;) {
    // Runs of bytes that pass unchanged (0x20 to 0xBF, and a line end that does not follow
    // another) go over in one copy.
    const unsigned char *p = nullptr;
    const unsigned long n = in.contiguous(p);
    const unsigned long k = passingRun(p, n, previous);
    if (k) {
      (void)output.Put(reinterpret_cast<const char *>(p), k);
      previous = p[k - 1];
      in.skip(k);
      continue;
    }
    int c = in.get();
    if (c < 0) break;
    if (c >= 0xC0) { // a lead byte takes the next byte along, unexamined
      output.putChar(static_cast<unsigned char>(c));
      int next = in.get();
      if (next >= 0) output.putChar(static_cast<unsigned char>(next));
      previous = c;
      continue;
    }
    if (c >= 0x80) {
      output.putChar(static_cast<unsigned char>(c));
      previous = c;
      continue;
    }
    if (c == 0x0D) continue;
    if (c == 0x0A && previous == 0x0A) close(parser, output);
    else if (c != 0x0A && (c < 0x20 || c == 0x1A)) c = 0x20;
    output.putChar(static_cast<unsigned char>(c));
    previous = c;
  }
  close(parser, output);
  return 0;
}

int readUcs2Text(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output) {
  unsigned char chunk[kUcs2Chunk + 1];
  bool first = true, little = false;
  unsigned previous = 0;
  unsigned long carry = 0; // an odd byte kept for the next chunk
  for (;;) {
    unsigned long got = input.getBytes(chunk + carry, kUcs2Chunk - carry);
    unsigned long n = carry + got;
    if (n < 2) break; // an odd byte at the end is dropped
    unsigned long at = 0;
    if (first) {
      first = false;
      if (chunk[0] == 0xFE && chunk[1] == 0xFF) {
        parser.set_CCSID(QSX_CCSID_UCS2_BIG_ENDIAN);
        at = 2;
      } else if (chunk[0] == 0xFF && chunk[1] == 0xFE) {
        parser.set_CCSID(QSX_CCSID_UCS2_LITTLE_ENDIAN);
        little = true;
        at = 2;
      } else {
        parser.set_CCSID(QSX_CCSID_UCS2_BIG_ENDIAN);
      }
    }
    for (; at + 1 < n; at += 2) {
      unsigned u = little ? (chunk[at] | chunk[at + 1] << 8) : (chunk[at] << 8 | chunk[at + 1]);
      if (u == 0x0D) continue;
      if (u == 0x0A && previous == 0x0A) close(parser, output);
      else if (u != 0x0A && (u < 0x20 || u == 0x1A)) u = 0x20;
      output.putChar(static_cast<unsigned char>(little ? u & 0xFF : u >> 8));
      output.putChar(static_cast<unsigned char>(little ? u >> 8 : u & 0xFF));
      previous = u;
    }
    carry = n - at;
    if (carry) chunk[0] = chunk[at];
    if (got == 0) break;
  }
  close(parser, output);
  return 0;
}

int readDbcsText(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output) {
  const QSXDbcsCodePage *dbcs = isCodePageDbcs(parser.get_CCSID());
  if (!dbcs) { // a failed read never keeps the ready reason: the code page is unknown here
    parser.set_reason("CD250");
    return 1;
  }
  bool ebcdic = dbcs->ebcdicMixed != 0;
  const int lineEnd = ebcdic ? 0x15 : 0x0A;
  QSXTextInput in(input);
  int previous = ebcdic ? 0x40 : 0x20;
  bool doubleByte = false;
  for (int c; (c = in.get()) >= 0;) {
    if (ebcdic && c == 0x0E) doubleByte = true;
    else if (ebcdic && c == 0x0F) doubleByte = false;
    if (doubleByte || (ebcdic && c == 0x0F)) {
      output.putChar(static_cast<unsigned char>(c));
      continue;
    }
    if (c == 0x0D) {
      output.putChar(static_cast<unsigned char>(c));
      continue;
    }
    if (c == lineEnd && previous == lineEnd) {
      close(parser, output);
      previous = ebcdic ? 0x40 : 0x20;
      continue;
    }
    output.putChar(static_cast<unsigned char>(c));
    previous = c;
  }
  close(parser, output);
  return 0;
}
