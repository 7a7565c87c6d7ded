// readPrefixedWpDocument: documents with a 16-byte prefix that points to a document area of
// characters and function codes, in two generations (variants 1 and 2).
//
// Prefix (little-endian):
//   0  4  FF 57 50 43                 else "CD300"
//   4  4  document-area offset        at least 16 ("CD306" otherwise)
//   8  1  product type 0x01, 9 1 file type 0x0A      else "CD301"
//   10 1  major, 11 1 minor version   (0,0) (0,1) (0,2) variant 1; (2,0) variant 2; else "CD302"
//   12 2  encryption key              must be 0, else "CD303"
//
// Function codes of the document area (tables of our own: see prefixedwptables.cpp):
//   variant 1: 0x20-0x7F characters; 0x00-0x1F and 0x80-0xBF one-byte functions; 0xC0-0xC7
//     fixed-length functions (length from the fixed-length table; 0xC0: number, set: an
//     extended character); 0xC8-0xCF "CD305"; 0xD0-0xFF variable-length functions.
//   variant 2: 0x21-0x7F characters; 0x00-0x20 characters of the low-character table;
//     0x80-0xCF one-byte functions (0xB4-0xCF through the action table); 0xD0-0xEF
//     variable-length functions; 0xF0-0xFE fixed-length functions; 0xFF "CD305".
//   A variable-length function: code, subfunction, 16-bit length of the whole function (its
//   4-byte header included), then its data; variant 2 puts a flag byte at offset 4, and when
//   its bit 0x80 is set an extra block (a 16-bit length at offset 5 and that many bytes)
//   precedes the data.
//
// Data offsets inside the functions that are acted on (from the function's first byte):
//   variant 1: D3/11 language letters at 4-5; D6 note text from 4 to the end (read as a
//   variant-1 stream); DA/00 figure: object kind at 4, description from 5 up to a zero byte or
//   the end; DC/00 cell: column count at 6. Variant 2: D4/1C language letters and D0 cell column
//   count at the data start.
//
// Invariants:
//   (1) Every function is wholly inside the data (and inside the note that holds it) before any
//       of its bytes is used; a length below 4, or a function, extra block or fixed-length
//       function that runs past its bound is "CD306". The data may end only between functions.
//   (2) A line never holds more than 3,000 characters; a paragraph end is a line feed and a
//       paragraph end unless one was just written.
//   (3) Notes are read in place one level deep: a note inside a note is skipped by its length.
#include <cstring>

#include "common/base/coding.h"
#include "formats/parserbuffer.h"
#include "formats/prefixedwptables.h"
#include "formats/rdrsupport.h"
#include "formats/wpreaders.h"
#include "formats/wpsupport.h"

const char QSX_PREFIXED_WP_EARLY_END[6] = "CD306";

namespace {

const uint16_t kCcsid = 850;
const unsigned kPrefixLength = 16;
const unsigned long kMaxLine = 3000;
const unsigned kCellWidth = 30;
const unsigned kMaxDescription = 21;
const uint64_t kNoLimit = ~static_cast<uint64_t>(0);

enum State { kInLine = 2, kAfterLineEnd = 3, kAfterParagraph = 4 };

struct Reader {
  WpInput in;
  QSXParserBuffer &out;
  char *reason;
  uint16_t language;
  int variant = 1;
  State state = kAfterParagraph;
  unsigned long column = 0;
  unsigned long tabColumn = 0;
  bool table = false;

  Reader(QSXBuffer &input, QSXParserBuffer &output, char *r, uint16_t lang)
      : in(input), out(output), reason(r), language(lang) {}

  int fail(const char *r) {
    std::memcpy(reason, r, 5);
    return QSX_RDR_BROKEN;
  }
  int early() { return fail(QSX_PREFIXED_WP_EARLY_END); }

  void put(unsigned char c) {
    if (column >= kMaxLine) {
      out.putChar(0x0A);
      column = 0;
    }
    out.putChar(c);
    ++column;
    state = kInLine;
  }
  void lineFeed() {
    out.putChar(0x0A);
    column = 0;
    state = kAfterLineEnd;
  }
  // A line end: a blank in table mode.
  void lineEnd() {
    if (table) put(' ');
    else lineFeed();
  }
  void paragraphEnd() {
    if (state == kAfterParagraph) return;
    out.putChar(0x0A);
    rdrEndParagraph(out, language, kCcsid);
    column = 0;
    state = kAfterParagraph;
  }
  void putText(const char *s) {
    while (*s) put(static_cast<unsigned char>(*s++));
  }
  void fillTo(unsigned long target) {
    while (column < target && column < kMaxLine) put(' ');
  }
  void cell(unsigned columns) {
    fillTo(tabColumn);
    tabColumn += static_cast<unsigned long>(kCellWidth) * columns;
  }
  void rowEnd(bool tableEnd) {
    paragraphEnd();
    tabColumn = 0;
    if (tableEnd) table = false;
  }
  void setLanguage(const unsigned char *code) {
    uint16_t value = wpPrefixedLanguage(code);
    if (!value || value == language) return;
    paragraphEnd();
    language = value;
  }
  void action(WpLineAction a, unsigned columns) {
    switch (a) {
    case WpLineAction::kLineEnd:
      lineEnd();
      break;
    case WpLineAction::kParagraphEnd:
      paragraphEnd();
      break;
    case WpLineAction::kTab:
      do put(' '); while (column % 8);
      break;
    case WpLineAction::kTableStart:
      table = true;
      tabColumn = 0;
      break;
    case WpLineAction::kCell:
      cell(columns);
      break;
    case WpLineAction::kRowEnd:
      rowEnd(false);
      break;
    case WpLineAction::kTableEnd:
      rowEnd(true);
      break;
    case WpLineAction::kNone:
      break;
    }
  }

  // A fixed- or variable-length function of `length` bytes at the current byte: its bytes, or
  // null after setting "CD306" when it runs past the data or `limit`.
  const unsigned char *whole(unsigned long length, uint64_t limit) {
    if (limit != kNoLimit && in.offset() + length > limit) return nullptr;
    return in.need(length);
  }

  int readPrefix();
  int oneByte1(int c);
  int variable1(uint64_t limit, bool inNote);
  int stream1(uint64_t limit, bool inNote);
  int variable2();
  int stream2();
};

int Reader::readPrefix() {
  const unsigned char *p = in.need(kPrefixLength);
  if (!p) {
    p = in.need(4);
    return p && std::memcmp(p, "\xFF" "WPC", 4) != 0 ? fail("CD300") : early();
  }
  if (std::memcmp(p, "\xFF" "WPC", 4) != 0) return fail("CD300");
  if (p[8] != 0x01 || p[9] != 0x0A) return fail("CD301");
  if (p[10] == 0 && p[11] <= 2) variant = 1;
  else if (p[10] == 2 && p[11] == 0) variant = 2;
  else return fail("CD302");
  if (load_u16le(p + 12) != 0) return fail("CD303");
  uint32_t area = load_u32le(p + 4);
  if (area < kPrefixLength) return early();
  in.consume(kPrefixLength);
  return in.skip(area - kPrefixLength) ? 0 : early();
}

int Reader::oneByte1(int c) {
  switch (c) {
  case 0x0A: case 0x0C: case 0x8C: case 0x90: case 0x91: case 0x99:
    paragraphEnd();
    break;
  case 0x0B:
  case 0x0D:
    lineEnd();
    break;
  case 0xA0:
    put(' ');
    break;
  case 0xA9:
    put('-');
    break;
  case 0xAA:
  case 0xAB:
    put('-');
    lineFeed();
    break;
  case 0xAE:
    put(0xF0);
    lineFeed();
    break;
  case 0xAD:
    put(0xF0);
    if (!table) lineFeed();
    break;
  default:
    break;
  }
  return 0;
}

// A variable-length function of variant 1 at the current byte.
int Reader::variable1(uint64_t limit, bool inNote) {
  const unsigned char *p = whole(4, limit);
  if (!p) return early();
  unsigned long length = load_u16le(p + 2);
  if (length < 4 || !(p = whole(length, limit))) return early();
  unsigned code = p[0], sub = p[1];
  if (code == 0xD2 && sub == 0x0B) {
    table = true;
    tabColumn = 0;
  } else if (code == 0xD3 && sub == 0x11 && length >= 6) {
    setLanguage(p + 4);
  } else if (code == 0xDA && sub == 0) { // a figure
    const char *kind = wpPrefixedObjectKind(length > 4 ? p[4] : -1);
    unsigned long n = 0;
    while (5 + n < length && p[5 + n] != 0) ++n;
    if (n > kMaxDescription) return fail("CD304");
    unsigned char text[32 + kMaxDescription];
    size_t k = std::strlen(kind);
    std::memcpy(text, kind, k);
    text[k++] = ':';
    text[k++] = ' ';
    std::memcpy(text + k, p + 5, n);
    rdrPutProperty(out, text, static_cast<uint16_t>(k + n));
    state = kInLine;
  } else if (code == 0xDC && sub <= 2) {
    if (sub == 0) cell(length > 6 ? p[6] : 1);
    else rowEnd(sub == 2);
  } else if (code == 0xD6 && !inNote) { // a note, read in place
    uint64_t end = in.offset() + length;
    in.consume(4);
    lineEnd();
    int rc = stream1(end, true);
    if (rc) return rc;
    lineEnd();
    return 0;
  }
  in.consume(length);
  return 0;
}

// The variant-1 stream up to `limit` (the document: up to the end of the data).
int Reader::stream1(uint64_t limit, bool inNote) {
  while (in.offset() < limit) {
    int c = in.peek();
    if (c < 0) return inNote ? early() : 0;
    if (c >= 0x20 && c < 0x80) {
      in.get();
      put(static_cast<unsigned char>(c));
    } else if (c < 0xC0) {
      in.get();
      oneByte1(c);
    } else if (c < 0xC8) {
      unsigned long length = wpPrefixedFixedLength(1, static_cast<unsigned char>(c));
      const unsigned char *p = whole(length, limit);
      if (!p) return early();
      if (c == 0xC0) {
        unsigned char number = p[1], set = p[2];
        if (set == 2 && number == 6 && table) put(0xF2);
        else put(wpPrefixedExtended(set, number));
      } else if (c == 0xC1) {
        put(' ');
      }
      in.consume(length);
    } else if (c < 0xD0) {
      return fail("CD305");
    } else {
      int rc = variable1(limit, inNote);
      if (rc) return rc;
    }
  }
  return 0;
}

// A variable-length function of variant 2 at the current byte.
int Reader::variable2() {
  const unsigned char *p = whole(4, kNoLimit);
  if (!p) return early();
  unsigned long length = load_u16le(p + 2);
  if (length < 4 || !(p = whole(length, kNoLimit))) return early();
  unsigned code = p[0], sub = p[1];
  unsigned long data = length > 4 ? 5 : 4;
  if (length > 4 && (p[4] & 0x80)) { // an extra block precedes the data
    if (length < 7) return early();
    data = 7 + static_cast<unsigned long>(load_u16le(p + 5));
    if (data > length) return early();
  }
  if (code == 0xD0 && sub <= 28) {
    action(wpPrefixedAction(sub), data < length ? p[data] : 1);
  } else if (code == 0xD4 && sub == 28 && data + 2 <= length) {
    setLanguage(p + data);
  } else if (code == 0xD7 && sub <= 3) {
    static const char *const kNoteMarks[4] = {" (", ") ", " [", "] "};
    putText(kNoteMarks[sub]);
  } else if (code == 0xE0) {
    action(WpLineAction::kTab, 1);
  }
  in.consume(length);
  return 0;
}

int Reader::stream2() {
  for (;;) {
    int c = in.peek();
    if (c < 0) return 0;
    if (c <= 0x7F) {
      in.get();
      unsigned char ch = c > 0x20 ? static_cast<unsigned char>(c) : wpPrefixedLowCharacter(c);
      if (ch) put(ch);
    } else if (c < 0xD0) {
      in.get();
      if (c == 0x80 || c == 0x81) put(' ');
      else if (c == 0x83 || c == 0x85) put(0xF0);
      else if (c == 0x84 || c == 0x97) put('-');
      else if (c >= 0xB4) action(wpPrefixedAction(static_cast<unsigned>(c - 0xB4)), 1);
    } else if (c < 0xF0) {
      int rc = variable2();
      if (rc) return rc;
    } else if (c == 0xFF) {
      return fail("CD305");
    } else {
      unsigned long length = wpPrefixedFixedLength(2, static_cast<unsigned char>(c));
      const unsigned char *p = whole(length, kNoLimit);
      if (!p) return early();
      if (c == 0xF0) put(wpPrefixedExtended(p[2], p[1]));
      else if (c == 0xF1) table = p[1] != 0;
      in.consume(length);
    }
  }
}

} // namespace

int readPrefixedWpDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                           unsigned char **, uint16_t, uint16_t language, const char *, int,
                           char *reason) {
  Reader r(input, output, reason, language);
  int rc = r.readPrefix();
  if (!rc) rc = r.variant == 1 ? r.stream1(kNoLimit, false) : r.stream2();
  if (!rc && r.state != kAfterParagraph) rdrEndParagraph(output, r.language, kCcsid);
  r.in.finish(cursor);
  return rc;
}
