// readPlainText: single-byte plain text into paragraphs.
//
// State: the paragraph state (1 after a paragraph end, 2 inside a paragraph, 3 after one line
// end that followed a text line), whether the current line has text, blanks held back at the
// start of a line (a line of blanks only is an empty line), and the count of bytes written on
// the current output line (a plain counter: it cannot wrap, so a blank after any long line still
// breaks it).
//
// Line rules: a line end after a text line leaves state 3; the next text byte writes the new
// line character (the lines stay in one paragraph). A line end on an empty line in state 3
// closes the paragraph and, unless the data has ended, writes the new line character into the
// next one; state 1 follows. Property markers "<*" name ": " value "*>" (found within 255
// bytes, not past a carriage return, with ":" and blank within the first 11 bytes; ":" and blank
// are the ASCII bytes in EBCDIC text too) are written whole as text.
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "formats/textinput.h"
#include "formats/textreaders.h"
#include "services/records/string.h"

namespace {

struct Charset {
  unsigned char blank, newline, newline2, open1, open2, close1, close2;
};
const Charset kAscii = {0x20, 0x0A, 0x0A, 0x3C, 0x2A, 0x2A, 0x3E};
const Charset kEbcdic = {0x40, 0x15, 0x25, 0x4C, 0x5C, 0x5C, 0x6E};

const unsigned long kMarkerLookAhead = 255;
const unsigned long kColonWithin = 11;

// The length of the marker at p (avail bytes), or 0 when there is none.
unsigned long markerLength(const unsigned char *p, unsigned long avail, const Charset &cs) {
  if (avail < 4 || p[0] != cs.open1 || p[1] != cs.open2) return 0;
  bool colon = false;
  for (unsigned long j = 2; j + 1 < avail; ++j) {
    if (p[j] == 0x0D) return 0;
    if (!colon) {
      if (j >= kColonWithin) return 0;
      if (p[j] == ':') {
        if (p[j + 1] != 0x20) return 0;
        colon = true;
        ++j;
      }
      continue;
    }
    if (p[j] == cs.close1 && p[j + 1] == cs.close2) return j + 2;
  }
  return 0;
}

} // namespace

int readPlainText(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                  unsigned char **, uint16_t ccsid, uint16_t language, const char *, int,
                  char *) {
  const Charset &cs = QSXString::isCodepageEBCDIC(ccsid) ? kEbcdic : kAscii;
  QSXTextInput in(input);
  int para = 1;
  bool lineHasText = false;
  bool lastWasClose = true; // nothing to close yet
  unsigned long heldBlanks = 0;
  unsigned long column = 0;

  auto close = [&]() {
    rdrEndParagraph(output, language, ccsid);
    lastWasClose = true;
  };
  auto write = [&](unsigned char c) {
    output.putChar(c);
    lastWasClose = false;
  };
  // The first non-blank byte of a line: the break after a previous text line, held blanks.
  auto startText = [&]() {
    if (!lineHasText) {
      if (para == 3) {
        write(cs.newline);
        column = 0;
      }
      para = 2;
      lineHasText = true;
      for (; heldBlanks; --heldBlanks, ++column) write(cs.blank);
    }
  };
  auto lineEnd = [&](bool atEnd) {
    if (lineHasText) {
      para = 3;
    } else if (para == 3) {
      close();
      if (!atEnd) {
        write(cs.newline);
        column = 0;
      }
      para = 1;
    }
    lineHasText = false;
    heldBlanks = 0;
  };

  for (;;) {
    int b = in.peek();
    if (b < 0) break;
    if (b == cs.open1) {
      unsigned long avail = 0;
      const unsigned char *p = in.lookAhead(kMarkerLookAhead, &avail);
      unsigned long n = p ? markerLength(p, avail, cs) : 0;
      if (n) {
        startText();
        rdrPutFramed(output, p + 2, static_cast<uint16_t>(n - 4), cs.open1, cs.open2, cs.close1,
                     cs.close2);
        lastWasClose = false;
        column += n;
        in.skip(n);
        continue;
      }
    }
    in.get();
    if (b == 0x0D) {
      int next = in.peek();
      if (next == cs.newline || next == cs.newline2) {
        in.get();
        lineEnd(in.peek() < 0);
        continue;
      }
    } else if (b == cs.newline || b == cs.newline2) {
      lineEnd(in.peek() < 0);
      continue;
    }
    unsigned char c = static_cast<unsigned char>(b < cs.blank ? cs.blank : b);
    if (c == cs.blank && !lineHasText) {
      ++heldBlanks;
      continue;
    }
    startText();
    if (c == cs.blank && column >= 80) {
      write(cs.newline);
      column = 0;
      continue;
    }
    write(c);
    ++column;
  }
  if (!lastWasClose) close();
  in.sync();
  unsigned char *q = nullptr;
  unsigned long len = 0;
  input.getSegmentAtPosition(q, len);
  *cursor = q;
  return 0;
}
