// The format-reader contract (the reader entry's arguments and results) and the support routines
// every reader uses to move through the segmented input and to write text.
#pragma once
#include <cstdint>

class QSXBuffer;
class QSXParser;
class QSXParserBuffer;

// Results of a reader entry and of the cursor routines.
enum : int {
  QSX_RDR_OK = 0,        // read to the end
  QSX_RDR_END_OF_DATA = 4, // the data ended where more bytes were needed
  QSX_RDR_BROKEN = 8     // the document breaks its format (6 in some families); reason set
};

// A reader entry. `cursor` is the read position inside the input's current segment, moved only
// through rdrSkip and rdrSkipAndNeed; `scratch` points to a one-byte cell (a blank on entry);
// `sectionName` is "TEXT" and 16 blanks, `sectionNameLength` 20; a reader that fails writes its
// five-character reason into `reason` (no terminator).
typedef int (*QSXReaderEntry)(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                              unsigned char **scratch, uint16_t ccsid, uint16_t language,
                              const char *sectionName, int sectionNameLength, char *reason);

// The section name handed to every reader entry.
extern const char QSX_RDR_SECTION_NAME[21]; // "TEXT" + 16 blanks

// Moves the read position n bytes forward and the cursor with it. 0, or 4 when no byte is left
// at the new position (the data ended; the position then stands at the end and the cursor must
// not be read). Inside the segment this costs a compare and two additions.
int rdrSkip(QSXBuffer &input, unsigned char **cursor, long n);
// Moves `skip` bytes forward (nothing for 0 or less), then makes `need` bytes readable without a
// break at the cursor. 0; or 4 when the data ends before the skip is done or fewer than `need`
// bytes remain (the cursor then still points at the position's byte while one is left).
int rdrSkipAndNeed(QSXBuffer &input, unsigned char **cursor, long skip, long need);

// Output routines; each returns 0.
int rdrPutChar(QSXParserBuffer &output, unsigned char c);
int rdrPutScratch(QSXParserBuffer &output, unsigned char **scratch);
int rdrPutNewline(QSXParserBuffer &output, unsigned char **scratch);
// b1, b2, the text, b3, b4.
int rdrPutFramed(QSXParserBuffer &output, const unsigned char *text, uint16_t length,
                 unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4);
// "<*", the text, "*>".
int rdrPutProperty(QSXParserBuffer &output, const unsigned char *text, uint16_t length);
// endParagraph with the language, the CCSID and section 1 (the whole document).
int rdrEndParagraph(QSXParserBuffer &output, uint16_t language, uint16_t ccsid);

// The parse operation of a reader-based parser: takes the input's current segment as the
// cursor's start (the input's position is kept), sets the scratch cell to a blank, calls the
// entry with the parser's CCSID, language and reason field. Result 0 sets "CD099". A non-zero
// result that leaves the reason "CD000" sets `earlyEndReason`, the reader family's reason for
// data that ends early, so no failed parse looks ready. Returns the entry's result.
int rdrRunReader(QSXReaderEntry entry, QSXBuffer &input, QSXParserBuffer &output,
                 QSXParser &parser, const char *earlyEndReason);
// The same for readers with their own argument list: `body` is called with the cursor and the
// scratch cell prepared and returns the reader's result.
template <class Body>
int rdrRunBody(Body body, QSXBuffer &input, QSXParser &parser, const char *earlyEndReason);

// Internal helpers of rdrRunBody.
unsigned char *rdrStartCursor(QSXBuffer &input);
void rdrFinish(int result, QSXParser &parser, const char *earlyEndReason);

template <class Body>
int rdrRunBody(Body body, QSXBuffer &input, QSXParser &parser, const char *earlyEndReason) {
  unsigned char cell = ' ';
  unsigned char *scratch = &cell;
  unsigned char *cursor = rdrStartCursor(input);
  int rc = body(&cursor, &scratch);
  rdrFinish(rc, parser, earlyEndReason);
  return rc;
}
