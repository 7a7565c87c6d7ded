// readBinaryWpDocument: binary word-processor documents whose header gives the text's start
// and length, and whose text is single-byte characters and control bytes.
//
// Variants by the first four bytes: 0 (31 BE 00 00) older layout; 1 (DB DB 00 00) refused with
// "CD405"; 2, 3, 4 (9C A5 21 00, 9B A5 21 00, DB A5 2D 00) newer layout at offset 0; 5 (D0 CF
// 11 E0) compound file: the newer header is found by searching for DC A5 65 00.
//
// Header layouts (little-endian; offsets from the header start):
//   older:  14 u32 text end (document offset; the text starts at 128), 126 u16 code page (0:
//           437); 128 bytes are needed.
//   newer:  10 u8 flags (bit 2: incremental form, "CD403"), 11 and 18 u8 (compound: must be 0,
//           else "CD405"), 24 u32 text start, 52/56/60 u32 three lengths whose sum is the text
//           length; 64 bytes are needed.
//
// Output: the newer layout writes code page 850 (ISO 8859-1 bytes 0xA0-0xFF through the common
// 819 to 850 table), or passes every byte unchanged when the parser's CCSID is 1381 (the
// paragraphs then carry 1381); the older layout keeps the bytes of the document's code page and
// closes its paragraphs with that code page.
//
// Invariants:
//   (1) The text's end is computed in 64 bits (start + the three 32-bit lengths cannot wrap),
//       and no byte past it is read as text: the compound variant's 512-byte skip and an IMPORT
//       field's argument (at most 100 characters) stop at the text's end.
//   (2) Every early end of the data (header, search, skip to the text, the text) is "CD401".
//   (3) A line never holds more than 3,000 characters: a line feed breaks it.
//   (4) Table cells start every 30 columns; a cell mark right after a cell mark ends the row
//       (its paragraph is closed) and leaves cell mode, where line feeds and paragraph marks are
//       blanks, so a row stays one paragraph.
//   (5) A field whose code, or whose result, is still open at the text's end is "CD404".
//
// Paragraph marks: a paragraph end writes two line feeds and closes the paragraph; right after a
// paragraph end (no character since) it writes one line feed into the next paragraph instead, and
// a page break there writes its line feed without closing anything.
#include <cstring>

#include "common/base/coding.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "formats/wpreaders.h"
#include "formats/wpsupport.h"

const char QSX_BINARY_WP_EARLY_END[6] = "CD401";

namespace {

const unsigned char kMagics[6][4] = {{0x31, 0xBE, 0x00, 0x00}, {0xDB, 0xDB, 0x00, 0x00},
                                     {0x9C, 0xA5, 0x21, 0x00}, {0x9B, 0xA5, 0x21, 0x00},
                                     {0xDB, 0xA5, 0x2D, 0x00}, {0xD0, 0xCF, 0x11, 0xE0}};
const unsigned char kCompoundHeader[4] = {0xDC, 0xA5, 0x65, 0x00};
const unsigned kOldTextStart = 128;
const unsigned kNewHeaderLength = 64;
const unsigned kWrapAfter = 50;
const unsigned long kMaxLine = 3000;
const unsigned kCellWidth = 30;
const unsigned kMaxImportArgument = 100;
const uint64_t kCompoundSkip = 512;
const uint16_t kCcsidGb = 1381;

enum : int { kCellMark = 0x07, kFieldBegin = 0x13, kFieldSeparator = 0x14, kFieldEnd = 0x15 };

struct Reader {
  WpInput in;
  QSXParserBuffer &out;
  char *reason;
  uint16_t language;
  uint16_t ccsid = 850;
  bool older = false, compound = false, gb = false;
  uint64_t left = 0;         // text bytes not yet read
  unsigned long column = 0;  // characters on the current output line
  bool justEnded = true;     // no character since the last paragraph end
  bool wroteSinceEnd = false;
  bool inCell = false, afterCellMark = false;
  unsigned depth = 0;        // open fields

  Reader(QSXBuffer &input, QSXParserBuffer &output, char *r, uint16_t lang)
      : in(input), out(output), reason(r), language(lang) {}

  int fail(const char *r) {
    std::memcpy(reason, r, 5);
    return QSX_RDR_BROKEN;
  }
  // The next text byte, or -1 at the text's end; 4 in rc when the data ends inside the text.
  int next(int &rc) {
    if (!left) return -1;
    int c = in.get();
    if (c < 0) {
      rc = QSX_RDR_END_OF_DATA;
      return -1;
    }
    --left;
    return c;
  }
  int peekText() { return left ? in.peek() : -1; }

  void put(unsigned char c) {
    if (column >= kMaxLine) {
      out.putChar(0x0A);
      column = 0;
    }
    out.putChar(c);
    ++column;
    justEnded = false;
    wroteSinceEnd = true;
  }
  void lineFeed() {
    if (inCell) {
      put(' ');
      return;
    }
    out.putChar(0x0A);
    column = 0;
    wroteSinceEnd = true;
  }
  void blank() {
    if (column <= kWrapAfter) put(' ');
    else lineFeed();
  }
  void endParagraph() {
    rdrEndParagraph(out, language, ccsid);
    justEnded = true;
    wroteSinceEnd = false;
    column = 0;
  }
  void paragraphMark() {
    if (inCell) {
      put(' ');
    } else if (justEnded) {
      lineFeed();
    } else {
      out.putChar(0x0A);
      out.putChar(0x0A);
      endParagraph();
    }
  }
  void pageBreak() {
    lineFeed();
    if (!inCell && !justEnded) endParagraph();
  }
  unsigned char convert(unsigned char c) const {
    if (older) return c >= 0x20 ? c : c == 0x1F ? 0xF0 : 0x20;
    if (gb) return c;
    if (c >= 0x20 && c < 0x80) return c;
    if (c >= 0xA0) return wpIsoTo850(c);
    return c == 0x1F ? 0xF0 : 0x20;
  }

  int readHeader();
  int cellMark();
  int field();
  int skipFieldCode();
  int readOlderText();
  int readNewerText();
};

int Reader::readHeader() {
  const unsigned char *p = in.need(4);
  if (!p) return QSX_RDR_END_OF_DATA;
  int variant = -1;
  for (int v = 0; v < 6 && variant < 0; ++v)
    if (std::memcmp(p, kMagics[v], 4) == 0) variant = v;
  if (variant < 0) return fail("CD400");
  if (variant == 1) return fail("CD405");
  if (variant == 0) {
    if (!(p = in.need(kOldTextStart))) return QSX_RDR_END_OF_DATA;
    uint32_t end = load_u32le(p + 14);
    uint16_t cp = load_u16le(p + 126);
    older = true;
    ccsid = cp ? cp : 437;
    left = end > kOldTextStart ? end - kOldTextStart : 0;
    in.consume(kOldTextStart);
    return 0;
  }
  if (variant == 5) { // the newer header inside the compound file
    compound = true;
    for (;;) {
      if (!(p = in.need(4))) return QSX_RDR_END_OF_DATA;
      if (std::memcmp(p, kCompoundHeader, 4) == 0) break;
      in.consume(1);
    }
  }
  if (!(p = in.need(kNewHeaderLength))) return QSX_RDR_END_OF_DATA;
  if (p[10] & 0x04) return fail("CD403");
  if (compound && (p[11] != 0 || p[18] != 0)) return fail("CD405");
  uint64_t start = load_u32le(p + 24);
  left = static_cast<uint64_t>(load_u32le(p + 52)) + load_u32le(p + 56) + load_u32le(p + 60);
  if (!in.skip(start)) return QSX_RDR_END_OF_DATA; // from the header start
  return 0;
}

int Reader::cellMark() {
  if (!afterCellMark) {
    unsigned n = kCellWidth - column % kCellWidth;
    for (unsigned i = 0; i < n; ++i) put(' ');
    inCell = true;
    afterCellMark = true;
    return 0;
  }
  // A row end: the row's trailing "\r\a" pairs are skipped.
  int rc = 0;
  for (;;) {
    if (left < 2) break;
    const unsigned char *p = in.need(2);
    if (!p || p[0] != 0x0D || p[1] != kCellMark) break;
    in.consume(2);
    left -= 2;
  }
  inCell = false;
  afterCellMark = false;
  endParagraph();
  return rc;
}

// Skips a field's code up to its separator or its end (nested fields counted); at its end the
// field is closed. A code that runs past the text is "CD404".
int Reader::skipFieldCode() {
  unsigned nested = 0;
  for (;;) {
    int rc = 0;
    int c = next(rc);
    if (rc) return rc;
    if (c < 0) return fail("CD404");
    if (c == kFieldBegin) {
      ++nested;
    } else if (c == kFieldEnd) {
      if (!nested) {
        --depth;
        return 0;
      }
      --nested;
    } else if (c == kFieldSeparator && !nested) {
      return 0;
    }
  }
}

// A field begin was read: an IMPORT field's argument becomes "<*UNKNOWN: argument*>"; every
// field's code is skipped and its result is then read as text.
int Reader::field() {
  ++depth;
  if (left >= 6) {
    const unsigned char *p = in.need(6);
    if (p && std::memcmp(p, "IMPORT", 6) == 0) {
      in.consume(6);
      left -= 6;
      int rc = 0;
      while (peekText() == ' ') (void)next(rc);
      unsigned char arg[sizeof "UNKNOWN: " - 1 + kMaxImportArgument];
      unsigned n = sizeof "UNKNOWN: " - 1;
      std::memcpy(arg, "UNKNOWN: ", n);
      for (;;) {
        int c = peekText();
        if (c < 0 && left) return QSX_RDR_END_OF_DATA;
        if (c < 0) return fail("CD402");
        if (c <= 0x20 || n == sizeof arg) break;
        arg[n++] = static_cast<unsigned char>(next(rc));
      }
      rdrPutProperty(out, arg, static_cast<uint16_t>(n));
      justEnded = false;
      wroteSinceEnd = true;
    }
  }
  return skipFieldCode();
}

int Reader::readOlderText() {
  for (;;) {
    int rc = 0;
    int c = next(rc);
    if (c < 0) return rc;
    switch (c) {
    case 0x0D:
      if (peekText() == 0x0A) {
        (void)next(rc);
        paragraphMark();
      } else {
        put(' ');
      }
      break;
    case 0x0B:
      lineFeed();
      break;
    case 0x0C:
    case 0x0E:
      pageBreak();
      break;
    case 0x09:
    case 0x1F:
    case 0x20:
    case 0xFF:
      blank();
      break;
    case 0x0F:
    case 0xC4:
      put('-');
      break;
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x07: case 0x08:
      break;
    default:
      put(convert(static_cast<unsigned char>(c)));
    }
  }
}

int Reader::readNewerText() {
  for (;;) {
    int rc = 0;
    if (compound && left >= 2) {
      const unsigned char *p = in.need(2);
      if (p && p[1] == 0x00 && p[0] == 0x5F) return fail("CD407");
      if (p && p[1] == 0x00 && p[0] == 0x81) { // skip 512 bytes, not past the text
        uint64_t n = left < kCompoundSkip ? left : kCompoundSkip;
        if (!in.skip(n)) return QSX_RDR_END_OF_DATA;
        left -= n;
        continue;
      }
    }
    int c = next(rc);
    if (c < 0) return rc;
    if (c != kCellMark) afterCellMark = false;
    switch (c) {
    case 0x0D:
      if (!compound && peekText() == 0x0A) (void)next(rc);
      paragraphMark();
      break;
    case 0x0B:
      lineFeed();
      break;
    case 0x0C:
      pageBreak();
      break;
    case kCellMark:
      if ((rc = cellMark()) != 0) return rc;
      break;
    case 0x09:
    case 0x20:
      blank();
      break;
    case 0x1F: // an optional hyphen shows only where the line wraps
      if (column > kWrapAfter) {
        put(0xF0);
        lineFeed();
      }
      break;
    case 0x1E:
      put('-');
      break;
    case kFieldBegin:
      if ((rc = field()) != 0) return rc;
      break;
    case kFieldSeparator:
      break;
    case kFieldEnd:
      if (depth) --depth;
      break;
    case 0x92:
      put(gb ? 0x92 : '\'');
      break;
    case 0xA0:
      put(gb ? 0xA0 : ' ');
      break;
    default:
      if (c == 0x00 || c == 0x11 || c == 0x12 || c > 0x20) put(convert(static_cast<unsigned char>(c)));
    }
    if (rc) return rc;
  }
}

} // namespace

int readBinaryWpDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                         unsigned char **, uint16_t ccsid, uint16_t language, const char *, int,
                         char *reason) {
  Reader r(input, output, reason, language);
  if (ccsid == kCcsidGb) {
    r.gb = true;
    r.ccsid = kCcsidGb;
  }
  int rc = r.readHeader();
  if (!rc) rc = r.older ? r.readOlderText() : r.readNewerText();
  if (!rc && r.depth) rc = r.fail("CD404"); // a field still open at the text's end
  if (!rc && r.wroteSinceEnd) r.endParagraph();
  r.in.finish(cursor);
  if (rc == QSX_RDR_END_OF_DATA) return r.fail(QSX_BINARY_WP_EARLY_END);
  return rc;
}
