// readDotCommandDocument: dot-command text, a header of ".SO" command lines followed by text
// lines of a fixed maximum length with property escapes "<*" name value "*>".
//
// (2) Design. One pass over the bytes (QSXTextInput, with bounded look-aheads). A line that
// begins with ".SO " (S and O in either case) is a header line wherever it stands: PID, LEN, DOC
// and HDE are run, other commands are passed over. Any other line after the header is text: up to
// the line length of bytes are written (bytes below 0x20 as blanks, escapes as property markers
// whose bytes count toward the length), the rest of the line is skipped, and a line feed ends
// the line. All text goes into one paragraph per document part (a later PID closes it), with the
// parser's language and CCSID 850.
//
// (3) Invariants.
//  (1) Every read is bounded: the LEN number text is kept up to its 73 characters (more is
//      "CD452"), an HDE word up to 5 ("CD455"), an escape up to 80 characters ("CD460").
//  (2) The data never ends a read silently: inside a header line it is "CD463", inside an escape
//      "CD459". A text line may end with the data.
//  (3) Every step consumes at least one byte.
#include "formats/legacyreaders.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "formats/textinput.h"

#include <cstring>

namespace {

const int kBroken = 8;
const uint16_t kCcsid = 850;
const unsigned kDefaultLineLength = 69;
const unsigned kMaxLineLength = 79;
const unsigned kMaxNumberText = 73;
const unsigned kMaxWord = 5;
const unsigned kMaxEscape = 80;

int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

bool isHeaderStart(const unsigned char *p, unsigned long avail) {
  return avail >= 4 && p[0] == '.' && upper(p[1]) == 'S' && upper(p[2]) == 'O' && p[3] == ' ';
}

struct DotReader {
  QSXTextInput in;
  QSXParserBuffer &output;
  char *reason;
  uint16_t language;
  unsigned lineLength = kDefaultLineLength;
  unsigned pids = 0, docs = 0;
  char words[2][kMaxWord + 1] = {{0}, {0}};

  DotReader(QSXBuffer &input, QSXParserBuffer &out, char *r, uint16_t lang)
      : in(input), output(out), reason(r), language(lang) {}

  int fail(const char *id) {
    std::memcpy(reason, id, 5);
    return kBroken;
  }
  // True when a line end (LF, or CR LF) stands at the position; consumes nothing.
  bool atLineEnd() {
    int c = in.peek();
    if (c == '\n') return true;
    if (c != '\r') return false;
    unsigned long avail = 0;
    const unsigned char *p = in.lookAhead(2, &avail);
    return avail == 2 && p[1] == '\n';
  }
  void skipBlanks() {
    while (in.peek() == ' ') in.get();
  }
  // Consumes the rest of a header line with its line end; "CD463" when the data ends first.
  int skipHeaderLine() {
    for (int c; (c = in.get()) >= 0;)
      if (c == '\n') return 0;
    return fail("CD463");
  }

  int headerLine();
  int len();
  int hde();
  int escape(unsigned *count);
  int textLine();
};

int DotReader::headerLine() {
  in.skip(4);
  skipBlanks();
  if (in.peek() < 0) return fail("CD463");
  if (atLineEnd()) return fail("CD462");
  char command[4] = {0, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    int c = in.peek();
    if (c < 0 || c == ' ' || atLineEnd()) break;
    command[i] = static_cast<char>(upper(in.get()));
  }
  if (!std::strcmp(command, "PID")) {
    if (++pids > 1) rdrEndParagraph(output, language, kCcsid);
  } else if (!std::strcmp(command, "LEN")) {
    return len();
  } else if (!std::strcmp(command, "DOC")) {
    if (++docs > 1) return fail("CD453");
  } else if (!std::strcmp(command, "HDE")) {
    return hde();
  }
  return skipHeaderLine();
}

// LEN: blanks, then the decimal line length (1 to 79) up to the line end.
int DotReader::len() {
  skipBlanks();
  unsigned long textLength = 0, trailingBlanks = 0;
  unsigned value = 0;
  bool digits = true;
  for (;;) {
    if (in.peek() < 0) return fail("CD463");
    if (atLineEnd()) break;
    int c = in.get();
    if (c == ' ') {
      ++trailingBlanks;
      continue;
    }
    if (trailingBlanks) digits = false; // a blank inside the number
    textLength += trailingBlanks + 1;
    trailingBlanks = 0;
    if (c < '0' || c > '9') digits = false;
    else if (value <= kMaxLineLength) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (skipHeaderLine()) return kBroken;
  if (textLength == 0 || !digits) return fail("CD451");
  if (textLength > kMaxNumberText || value < 1 || value > kMaxLineLength) return fail("CD452");
  lineLength = value;
  return 0;
}

// HDE: two words of at most 5 characters.
int DotReader::hde() {
  for (int w = 0; w < 2; ++w) {
    skipBlanks();
    if (in.peek() < 0) return fail("CD463");
    if (atLineEnd()) return fail(w == 0 ? "CD454" : "CD461");
    unsigned n = 0;
    for (int c; (c = in.peek()) >= 0 && c != ' ' && !atLineEnd(); in.get()) {
      if (n == kMaxWord) return fail("CD455");
      words[w][n++] = static_cast<char>(c);
    }
    words[w][n] = 0;
  }
  return skipHeaderLine();
}

// A property escape at "<*": name, ": ", value, written as a property marker. *count grows by
// the escape's bytes.
int DotReader::escape(unsigned *count) {
  unsigned char text[kMaxEscape + 2];
  unsigned n = 0;     // bytes collected into text
  unsigned inner = 0; // bytes between "<*" and "*>"
  in.skip(2);
  auto take = [&](bool keep) -> int { // one byte between the marks
    int c = in.get();
    if (++inner > kMaxEscape) return fail("CD460");
    if (keep) text[n++] = static_cast<unsigned char>(c < 0x20 ? ' ' : c);
    return 0;
  };
  auto atClose = [&]() {
    unsigned long avail = 0;
    const unsigned char *p = in.lookAhead(2, &avail);
    return avail == 2 && p[0] == '*' && p[1] == '>';
  };
  auto broken = [&]() { return in.peek() < 0 || in.peek() == '\n' || in.peek() == '\r'; };
  while (in.peek() == ' ')
    if (take(false)) return kBroken;
  bool hasValue = false;
  while (!atClose() && in.peek() != ' ') { // the name
    if (broken()) return fail("CD459");
    if (take(true)) return kBroken;
  }
  if (!atClose()) {
    while (in.peek() == ' ')
      if (take(false)) return kBroken;
    unsigned nameEnd = n;
    text[n++] = ':';
    text[n++] = ' ';
    while (!atClose()) { // the value
      if (broken()) return fail("CD459");
      if (take(true)) return kBroken;
    }
    hasValue = n > nameEnd + 2;
    if (!hasValue) n = nameEnd;
  }
  in.skip(2);
  *count += inner + 4;
  if (hasValue) rdrPutProperty(output, text, static_cast<uint16_t>(n));
  return 0;
}

// One text line with its line end (or up to the end of the data), then a line feed.
int DotReader::textLine() {
  unsigned count = 0;
  for (int c; (c = in.peek()) >= 0;) {
    if (atLineEnd()) {
      in.skip(c == '\r' ? 2 : 1);
      break;
    }
    if (count >= lineLength) { // the rest of the line is not written
      while ((c = in.get()) >= 0 && c != '\n') {
      }
      break;
    }
    if (c == '<') {
      unsigned long avail = 0;
      const unsigned char *p = in.lookAhead(2, &avail);
      if (avail == 2 && p[1] == '*') {
        if (escape(&count)) return kBroken;
        continue;
      }
    }
    in.get();
    rdrPutChar(output, static_cast<unsigned char>(c < 0x20 ? ' ' : c));
    ++count;
  }
  rdrPutChar(output, 0x0A);
  return 0;
}

} // namespace

int readDotCommandDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                           unsigned char **, uint16_t, uint16_t language, const char *, int,
                           char *reason) {
  int rc = 0;
  {
    DotReader r(input, output, reason, language);
    unsigned long avail = 0;
    const unsigned char *p = r.in.lookAhead(4, &avail);
    if (!isHeaderStart(p, avail)) return r.fail("CD450");
    bool inHeader = true;
    for (;;) {
      p = r.in.lookAhead(4, &avail);
      if (isHeaderStart(p, avail)) {
        rc = r.headerLine();
        if (rc) return rc;
        continue;
      }
      if (inHeader) {
        if (r.docs == 0) return r.fail("CD456");
        if (r.pids == 0) return r.fail("CD457");
        inHeader = false;
      }
      if (r.in.peek() < 0) break;
      rc = r.textLine();
      if (rc) return rc;
    }
    rdrEndParagraph(output, language, kCcsid);
  }
  unsigned char *q = nullptr;
  unsigned long len = 0;
  input.getSegmentAtPosition(q, len);
  *cursor = q;
  return 0;
}
