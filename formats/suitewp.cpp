// readSuiteWpDocument: office-suite word-processor documents: a fixed header with a title, then
// text records, each introduced by a two-byte marker.
//
// Header (little-endian, 424 bytes):
//   0   32  signature field (checked by format recognition, not here)
//   32  4   format variant, signed: 2 or more is "CD650"
//   40  1   a flag byte (not used for the text)
//   48  64  the title, ended by a zero byte or the field's end
//   112 312 further header data (skipped)
// Text record: marker FD FF, FA FF or F9 FF; a 16-bit length 16 bytes after the marker's first
// byte; then that many bytes of text. F9 marks the last record. Bytes between records that are
// not a marker are skipped one at a time.
//
// Output (code page 850, the parser's language): the title, a line feed and a paragraph end (an
// empty title gives a paragraph of only the line feed), one more line feed, then the text of the
// records. Lines wrap at 80 characters at a blank, "-" or 0xF0 (a word is never split) and are
// always broken at 3,000 characters.
//
// Invariants:
//   (1) A record is wholly inside the data before any of its text is written; one that runs past
//       the data (marker, length or text) is "CD306", as is a header cut short.
//   (2) The position only moves forward: every record ends after its marker, and a code inside
//       a record never reaches past the record's end.
//   (3) The data ending between records, or after the F9 record, is the normal end.
#include <cstring>

#include "common/base/coding.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "formats/wpreaders.h"
#include "formats/wpsupport.h"

const char QSX_SUITE_WP_EARLY_END[6] = "CD306";

namespace {

const uint16_t kCcsid = 850;
const unsigned kHeaderLength = 424;
const unsigned kTitleOffset = 48;
const unsigned kTitleLength = 64;
const unsigned kLengthOffset = 16; // from the marker's first byte
const unsigned long kWrapAt = 80;
const unsigned long kMaxLine = 3000;

enum State { kInLine = 2, kAfterLineEnd = 3, kAfterParagraph = 4 };

struct Writer {
  QSXParserBuffer &out;
  uint16_t language;
  unsigned long column = 0;
  State state = kAfterParagraph;

  void lineFeed() {
    out.putChar(0x0A);
    column = 0;
    state = kAfterLineEnd;
  }
  void paragraphEnd() {
    out.putChar(0x0A);
    rdrEndParagraph(out, language, kCcsid);
    column = 0;
    state = kAfterParagraph;
  }
  void put(unsigned char c) {
    bool breakAfter = column >= kWrapAt && (c == ' ' || c == '-' || c == 0xF0);
    out.putChar(c);
    ++column;
    state = kInLine;
    if (breakAfter || column >= kMaxLine) lineFeed();
  }
  void tab() {
    do {
      out.putChar(' ');
      ++column;
    } while (column % 8);
    state = kInLine;
    if (column >= kWrapAt) lineFeed();
  }
};

// Bytes to skip after a code byte of a record's text (the code byte included); 0 for a byte that
// is not a skipped code.
unsigned codeLength(unsigned char c) {
  switch (c) {
  case 0x02: case 0x03: case 0x12: return 4;
  case 0x05: case 0x06: case 0x08: return 3;
  case 0x0B: return 6;
  case 0x0F: case 0x10: case 0x11: return 1;
  default: return 0;
  }
}

void writeText(Writer &w, const unsigned char *p, unsigned long n) {
  for (unsigned long i = 0; i < n;) {
    unsigned char c = p[i];
    if (unsigned skip = codeLength(c)) {
      if (c == 0x12) w.tab();
      i += skip < n - i ? skip : n - i; // never past the record's end
      continue;
    }
    ++i;
    switch (c) {
    case 0x09:
      w.tab();
      break;
    case 0x0A:
      w.paragraphEnd();
      break;
    case 0x0E: // an optional hyphen shows only at the wrap column
      if (w.column >= kWrapAt) w.put(0xF0);
      break;
    case 0x7F:
      w.put(' ');
      break;
    default:
      w.put(c);
    }
  }
}

} // namespace

int readSuiteWpDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                        unsigned char **, uint16_t, uint16_t language, const char *, int,
                        char *reason) {
  WpInput in(input);
  Writer w{output, language};
  auto finish = [&](int rc) {
    in.finish(cursor);
    if (rc == QSX_RDR_BROKEN && std::memcmp(reason, "CD650", 5) != 0)
      std::memcpy(reason, QSX_SUITE_WP_EARLY_END, 5);
    return rc;
  };
  const unsigned char *p = in.need(kHeaderLength);
  if (!p) return finish(QSX_RDR_BROKEN);
  if (static_cast<int32_t>(load_u32le(p + 32)) >= 2) {
    std::memcpy(reason, "CD650", 5);
    return finish(QSX_RDR_BROKEN);
  }
  unsigned long titleLength = 0;
  while (titleLength < kTitleLength && p[kTitleOffset + titleLength] != 0) ++titleLength;
  for (unsigned long i = 0; i < titleLength; ++i) w.put(p[kTitleOffset + i]);
  w.paragraphEnd();
  w.lineFeed();
  in.consume(kHeaderLength);

  for (;;) {
    int c = in.peek();
    if (c < 0) break;
    if (c != 0xFD && c != 0xFA && c != 0xF9) {
      in.get();
      continue;
    }
    const unsigned char *m = in.need(2);
    if (!m || m[1] != 0xFF) {
      in.get();
      continue;
    }
    const unsigned char *h = in.need(kLengthOffset + 2);
    if (!h) return finish(QSX_RDR_BROKEN);
    unsigned long length = load_u16le(h + kLengthOffset);
    unsigned long total = kLengthOffset + 2 + length;
    const unsigned char *r = in.need(total);
    if (!r) return finish(QSX_RDR_BROKEN);
    if ((c == 0xFA || c == 0xF9) && w.state == kInLine) w.lineFeed();
    writeText(w, r + kLengthOffset + 2, length);
    if (w.state != kAfterParagraph) w.paragraphEnd();
    in.consume(total);
    if (c == 0xF9) break;
  }
  if (w.state != kAfterParagraph) rdrEndParagraph(output, language, kCcsid);
  return finish(0);
}
