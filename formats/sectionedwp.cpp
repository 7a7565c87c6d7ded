// readSectionedWpDocument: documents of bracketed header sections followed by text with inline
// codes in angle brackets.
//
// Layout read (single-byte text, lines end with CR and one more byte, normally LF):
//   "[ver]" CR LF "4" ...        the version section must come first; its content starts "4"
//   "[name]" CR LF content ...   further sections, names of at most 38 bytes
//   "[edoc]" CR LF body ">"      the header ends; the body text ends at a lone ">"
// Sections acted on: sty (noted), charset (content starts "82"), desc (one line of text: a
// paragraph), isd (a value line and a name line: a property marker "<*NAME: value*>" in its own
// paragraph, NAME being the name line without its first byte, upper-cased), txt (text up to its
// ">"), data (table cells: lines of 20-character columns), lang (a language number), edoc (end of
// the header, valid only after sty). Others are skipped to the next "[".
// A table cell entry is a line "row column flags n n n n n" (flags bit 6: a code in angle
// brackets ends the line; bit 0 of the last number: the cell's text, ended by ">", follows on the
// next line); rows and columns count from 0, a new row starts a new output line, and every cell
// is padded to 20 characters. The table ends at "[e]" (or at the next section).
//
// Text is read as tokens (blank, line end, character, note start and end, end of text) in one of
// four modes: 1 body, 2 table cell, 3 "txt" section, 4 "desc" section. A character is written
// in code page 850 (ISO 8859-1 bytes 0xA0-0xFF through the common 819 to 850 table) and counts
// toward the line; a blank after more than 50 characters of a line becomes a line feed (not in
// mode 2); a line end after written characters writes a line feed and closes the paragraph (a
// blank inside a note, nothing in mode 2; in mode 4 it ends the text).
//
// Invariants:
//   (1) Every read is bounded by the data: an early end anywhere is "CD605", result 8.
//   (2) Every value read from the document that sizes a copy or a run of blanks is bounded: a
//       section name by 38 bytes, an information value by 261 and a name by 21 (longer is
//       "CD601"), a number by 200,000,000 ("CD601"), and the blanks written for skipped table
//       columns by 150 columns (3,000 blanks) per gap.
//   (3) Inside a skipped code, "<;>" is consumed whole and lowers the nesting count by two; the
//       code ends only at a ">" that brings the count to zero (or at the end of the data).
#include <cstring>

#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "formats/wpreaders.h"
#include "formats/wpsupport.h"

const char QSX_SECTIONED_WP_EARLY_END[6] = "CD605";

namespace {

const uint16_t kCcsid = 850;
const unsigned kMaxSectionName = 38;
const unsigned kMaxInfoValue = 261;
const unsigned kMaxInfoName = 21;
const uint64_t kMaxNumber = 200000000;
const unsigned kWrapAfter = 50;
const unsigned kCellWidth = 20;
const uint64_t kMaxSkippedColumns = 150;
const unsigned kSeparatorLength = 70;

// The "lang" section's number (index) to a language value; 0 leaves the language unchanged.
const uint16_t kLanguages[24] = {0,     6011, 5997,  7011, 7013, 9771,  6156,  4841,
                                 14034, 14122, 18835, 4714, 16077, 6754, 0,     4839,
                                 5942,  16072, 5997,  0,    17919, 3820, 14134, 0};

enum Mode { kBody = 1, kTableCell = 2, kTxtSection = 3, kDescSection = 4 };
enum Token { kChar, kBlank, kLineEnd, kNoteStart, kNoteEnd, kEnd, kNothing };

struct Reader {
  WpInput in;
  QSXParserBuffer &out;
  char *reason;
  uint16_t language;
  bool sawSty = false;
  unsigned long line = 0;  // characters on the current output line
  bool paraText = false;   // a character was written since the last paragraph end
  bool inNote = false;
  Token prev = kLineEnd;
  uint64_t chars = 0;      // characters written so far

  Reader(QSXBuffer &input, QSXParserBuffer &output, char *r, uint16_t lang)
      : in(input), out(output), reason(r), language(lang) {}

  int fail(const char *r) {
    std::memcpy(reason, r, 5);
    return QSX_RDR_BROKEN;
  }
  void close() {
    rdrEndParagraph(out, language, kCcsid);
    paraText = false;
    line = 0;
  }
  void newline() {
    out.putChar(0x0A);
    line = 0;
  }
  void writeChar(unsigned char c) {
    out.putChar(wpIsoTo850(c));
    ++line;
    ++chars;
    paraText = true;
  }

  // Header helpers; each returns 0 or 4.
  int skipToLineEnd() { // past the next CR and the byte after it
    for (int c; (c = in.get()) >= 0;)
      if (c == '\r') return in.get() < 0 ? QSX_RDR_END_OF_DATA : 0;
    return QSX_RDR_END_OF_DATA;
  }
  int skipBlanks() {
    for (int c; (c = in.peek()) == ' ' || c == '\t';) in.get();
    return in.peek() < 0 ? QSX_RDR_END_OF_DATA : 0;
  }
  int skipLineEndsAndBlanks() {
    for (int c; (c = in.peek()) == ' ' || c == '\t' || c == '\r' || c == '\n';) in.get();
    return in.peek() < 0 ? QSX_RDR_END_OF_DATA : 0;
  }
  // Bytes up to the next CR (not consumed) into buf; more than max is "CD601".
  int readLine(unsigned char *buf, unsigned max, unsigned &length) {
    length = 0;
    for (;;) {
      int c = in.peek();
      if (c < 0) return QSX_RDR_END_OF_DATA;
      if (c == '\r') return 0;
      if (length == max) return fail("CD601");
      buf[length++] = static_cast<unsigned char>(in.get());
    }
  }
  // A decimal number after optional blanks (0 when no digit follows).
  int readNumber(uint64_t &value) {
    value = 0;
    int rc = skipBlanks();
    if (rc) return rc;
    for (int c; (c = in.peek()) >= '0' && c <= '9';) {
      in.get();
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > kMaxNumber) return fail("CD601");
    }
    return in.peek() < 0 ? QSX_RDR_END_OF_DATA : 0;
  }
  // Skips a code whose "<" is consumed, up to its matching ">" (invariant (3)).
  int skipCode() {
    long depth = 1;
    for (;;) {
      int c = in.get();
      if (c < 0) return QSX_RDR_END_OF_DATA;
      if (c == '<') {
        const unsigned char *p = in.need(2);
        if (p && p[0] == ';' && p[1] == '>') {
          in.consume(2);
          depth -= 2;
        } else {
          ++depth;
        }
      } else if (c == '>' && --depth == 0) {
        return 0;
      }
    }
  }

  int nextToken(Mode mode, Token &t, unsigned char &ch);
  int readText(Mode mode, unsigned long *written);
  int readInfoItem();
  int readTable();
  int readHeader();
};

int Reader::nextToken(Mode mode, Token &t, unsigned char &ch) {
  t = kChar;
  int c = in.get();
  if (c < 0) return QSX_RDR_END_OF_DATA;
  ch = static_cast<unsigned char>(c);
  switch (c) {
  case ' ':
  case '\t':
    t = kBlank;
    return 0;
  case '\r':
    (void)in.get(); // the line end's second byte
    t = mode == kDescSection ? kEnd : kLineEnd;
    return 0;
  case '>':
    if (in.peek() == '>') {
      in.get();
      return 0;
    }
    t = inNote ? kNoteEnd : kEnd;
    return 0;
  case '@':
    if (prev != kLineEnd) return 0;
    if (in.peek() == '@') {
      in.get();
      return 0;
    }
    t = kNothing; // a paragraph style name, up to and including the next "@"
    for (;;) {
      int d = in.get();
      if (d < 0) return QSX_RDR_END_OF_DATA;
      if (d == '@') return 0;
    }
  case '<':
    break;
  default:
    return 0;
  }
  int d = in.peek();
  if (d < 0) return QSX_RDR_END_OF_DATA;
  switch (d) {
  case '<':
    in.get();
    return 0;
  case ';':
    in.get();
    ch = '>';
    return 0;
  case '[':
    in.get();
    ch = '[';
    return 0;
  case '*': // "<*" and two more bytes: a blank
    t = kBlank;
    return in.skip(3) ? 0 : QSX_RDR_END_OF_DATA;
  case '/':
  case '\\': {
    const unsigned char *p = in.need(3); // the mark, the byte, the closing byte
    if (!p) return QSX_RDR_END_OF_DATA;
    unsigned char b = p[1];
    in.consume(3);
    if (d == '\\') ch = static_cast<unsigned char>(b + 0x80);
    else if (b >= 0x60) ch = static_cast<unsigned char>(b + 0x40);
    else t = kBlank;
    return 0;
  }
  case ':': {
    const unsigned char *p = in.need(2);
    if (p && (p[1] == 'F' || p[1] == 'N')) { // a note: the rest of its line is skipped
      t = kNoteStart;
      for (int e; (e = in.peek()) != '\r';) {
        if (e < 0) return QSX_RDR_END_OF_DATA;
        in.get();
      }
      return 0;
    }
    break;
  }
  default:
    break;
  }
  t = kNothing;
  return skipCode();
}

// Reads text in `mode` up to its end token; *written (when given) gets the number of bytes
// written (characters, blanks and note marks).
int Reader::readText(Mode mode, unsigned long *written) {
  prev = kLineEnd;
  inNote = false;
  unsigned long count = 0;
  for (;;) {
    Token t;
    unsigned char ch = 0;
    int rc = nextToken(mode, t, ch);
    if (rc) return rc;
    switch (t) {
    case kChar:
      writeChar(ch);
      ++count;
      break;
    case kBlank:
      if (mode != kTableCell && line > kWrapAfter) {
        newline();
      } else {
        out.putChar(' ');
        ++count;
      }
      break;
    case kLineEnd:
      if (inNote) {
        out.putChar(' ');
        ++count;
      } else if (mode != kTableCell && paraText) {
        newline();
        close();
      }
      break;
    case kNoteStart:
      out.putChar(' ');
      out.putChar('(');
      count += 2;
      inNote = true;
      break;
    case kNoteEnd:
      out.putChar(')');
      out.putChar(' ');
      count += 2;
      inNote = false;
      break;
    case kEnd:
      if (mode == kBody && prev != kLineEnd) close();
      if (written) *written = count;
      return 0;
    case kNothing:
      continue; // a skipped code or style name leaves the previous token as it was
    }
    prev = t;
  }
}

// Section "isd": a value line, then after its line end and blanks a name line; written as
// "<*" + the name without its first byte, upper-cased + ": " + the value + "*>".
int Reader::readInfoItem() {
  unsigned char value[kMaxInfoValue], name[kMaxInfoName];
  unsigned valueLength = 0, nameLength = 0;
  int rc = readLine(value, kMaxInfoValue, valueLength);
  if (!rc) rc = skipToLineEnd();
  if (!rc) rc = skipBlanks();
  if (!rc) rc = readLine(name, kMaxInfoName, nameLength);
  if (rc) return rc;
  unsigned char text[kMaxInfoName + 2 + kMaxInfoValue];
  unsigned n = 0;
  for (unsigned i = 1; i < nameLength; ++i) {
    unsigned char c = name[i];
    text[n++] = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : wpIsoTo850(c);
  }
  text[n++] = ':';
  text[n++] = ' ';
  for (unsigned i = 0; i < valueLength; ++i) text[n++] = wpIsoTo850(value[i]);
  rdrPutProperty(out, text, static_cast<uint16_t>(n));
  paraText = true;
  close();
  return 0;
}

// Section "data": cell entries up to "[e]" (or the next section), one output line per row.
int Reader::readTable() {
  bool first = true;
  uint64_t prevRow = 0;
  int64_t prevCol = -1;
  for (;;) {
    int rc = skipLineEndsAndBlanks();
    if (rc) return rc;
    if (in.peek() == '[') {
      const unsigned char *p = in.need(3);
      if (p && p[1] == 'e' && p[2] == ']') in.consume(3);
      newline();
      close();
      return 0;
    }
    // row, column, flags, then five numbers; bit 0 of the last: the cell's text follows.
    uint64_t v[8];
    for (uint64_t &x : v)
      if ((rc = readNumber(x)) != 0) return rc;
    if (v[2] & 0x40) { // a code in angle brackets ends the entry
      if ((rc = skipBlanks()) != 0) return rc;
      if (in.peek() == '<') {
        in.get();
        if ((rc = skipCode()) != 0) return rc;
      }
    }
    if ((rc = skipToLineEnd()) != 0) return rc;
    if (!first && v[0] != prevRow) {
      newline();
      prevCol = -1;
    }
    first = false;
    prevRow = v[0];
    int64_t col = static_cast<int64_t>(v[1]);
    if (col > prevCol + 1) {
      uint64_t skipped = static_cast<uint64_t>(col - prevCol - 1);
      if (skipped > kMaxSkippedColumns) skipped = kMaxSkippedColumns;
      for (uint64_t i = 0; i < skipped * kCellWidth; ++i) out.putChar(' ');
      line += static_cast<unsigned long>(skipped * kCellWidth);
    }
    prevCol = col;
    unsigned long written = 0;
    if ((v[7] & 1) && (rc = readText(kTableCell, &written)) != 0) return rc;
    for (; written < kCellWidth; ++written) out.putChar(' ');
  }
}

int Reader::readHeader() {
  const unsigned char *p = in.need(5);
  if (!p) return QSX_RDR_END_OF_DATA;
  if (std::memcmp(p, "[ver]", 5) != 0) return fail("CD600");
  in.consume(5);
  int rc = skipToLineEnd();
  if (!rc) rc = skipBlanks();
  if (rc) return rc;
  if (in.peek() != '4') return fail("CD602");
  for (;;) {
    if ((rc = skipLineEndsAndBlanks()) != 0) return rc;
    for (int c; (c = in.get()) != '[';)
      if (c < 0) return QSX_RDR_END_OF_DATA;
    char name[kMaxSectionName];
    unsigned n = 0;
    for (;;) {
      int c = in.get();
      if (c < 0) return QSX_RDR_END_OF_DATA;
      if (c == ']') break;
      if (n == kMaxSectionName) return fail("CD601");
      name[n++] = static_cast<char>(c);
    }
    if ((rc = skipToLineEnd()) != 0 || (rc = skipBlanks()) != 0) return rc;
    auto is = [&](const char *s) { return std::strlen(s) == n && std::memcmp(name, s, n) == 0; };
    if (is("ver")) {
      if (in.peek() != '4') return fail("CD602");
    } else if (is("sty")) {
      sawSty = true;
    } else if (is("charset")) {
      const unsigned char *q = in.need(2);
      if (!q) return QSX_RDR_END_OF_DATA;
      if (q[0] != '8' || q[1] != '2') return fail("CD604");
    } else if (is("desc")) {
      uint64_t before = chars;
      if ((rc = readText(kDescSection, nullptr)) != 0) return rc;
      if (chars != before) {
        newline();
        close();
      }
    } else if (is("isd")) {
      if ((rc = readInfoItem()) != 0) return rc;
    } else if (is("txt")) {
      if ((rc = readText(kTxtSection, nullptr)) != 0) return rc;
    } else if (is("data")) {
      if ((rc = readTable()) != 0) return rc;
    } else if (is("lang")) {
      uint64_t number = 0;
      if ((rc = readNumber(number)) != 0) return rc;
      if (number < sizeof kLanguages / sizeof kLanguages[0] && kLanguages[number])
        language = kLanguages[number];
    } else if (is("edoc")) {
      return sawSty ? 0 : fail("CD603");
    }
  }
}

} // namespace

int readSectionedWpDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                            unsigned char **, uint16_t, uint16_t language, const char *, int,
                            char *reason) {
  Reader r(input, output, reason, language);
  int rc = r.readHeader();
  if (!rc) {
    r.newline();
    for (unsigned i = 0; i < kSeparatorLength; ++i) output.putChar('-');
    r.close();
    rc = r.readText(kBody, nullptr);
  }
  r.in.finish(cursor);
  if (rc == QSX_RDR_END_OF_DATA) return r.fail(QSX_SECTIONED_WP_EARLY_END);
  return rc;
}
