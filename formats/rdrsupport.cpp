// Format-reader support: cursor routines over the segmented input and output routines into the
// parser buffer.
//
// Design. A reader keeps a cursor into the input's current segment; the buffer's position moves
// in step with it. rdrSkip answers from the segment view when the move stays inside it, and asks
// the buffer to move across segments otherwise; the buffer loads blocks on demand (its loadMore
// hook) and serves joined segments for look-aheads (joinSegments), so a k-byte look-ahead reads
// the same bytes whatever the segment size.
//
// Invariant (1): after any routine returns 0, *cursor addresses the byte at the input's position
// and at least one byte (or `need` bytes) is readable from it.
#include "formats/rdrsupport.h"

#include "formats/parser.h"
#include "formats/parserbuffer.h"
#include "services/buffer/buffer.h"

const char QSX_RDR_SECTION_NAME[21] = "TEXT                ";

namespace {

// Moves the position n bytes forward, loading as needed; 0, or 4 when no byte follows.
int moveForward(QSXBuffer &input, unsigned long n) {
  unsigned long want = n + 1;
  unsigned long avail = input.makeAvailable(want);
  if (avail < want) {
    input.skip(avail);
    return QSX_RDR_END_OF_DATA;
  }
  input.skip(n);
  return 0;
}

} // namespace

int rdrSkip(QSXBuffer &input, unsigned char **cursor, long n) {
  if (n <= 0) return 0;
  unsigned char *p = nullptr;
  unsigned long len = 0;
  input.getSegmentAtPosition(p, len);
  if (p && len > static_cast<unsigned long>(n)) {
    input.skip(static_cast<unsigned long>(n));
    *cursor += n;
    return 0;
  }
  if (moveForward(input, static_cast<unsigned long>(n)) != 0) return QSX_RDR_END_OF_DATA;
  input.getSegmentAtPosition(p, len);
  if (!p || len == 0) return QSX_RDR_END_OF_DATA;
  *cursor = p;
  return 0;
}

int rdrSkipAndNeed(QSXBuffer &input, unsigned char **cursor, long skip, long need) {
  if (skip > 0 && moveForward(input, static_cast<unsigned long>(skip)) != 0)
    return QSX_RDR_END_OF_DATA;
  int rc = 0;
  if (need > 0 && input.joinSegments(static_cast<unsigned long>(need)) != 0) rc = QSX_RDR_END_OF_DATA;
  unsigned char *p = nullptr;
  unsigned long len = 0;
  input.getSegmentAtPosition(p, len);
  if (p) *cursor = p;
  else rc = QSX_RDR_END_OF_DATA;
  return rc;
}

int rdrPutChar(QSXParserBuffer &output, unsigned char c) {
  output.putChar(c);
  return 0;
}

int rdrPutScratch(QSXParserBuffer &output, unsigned char **scratch) {
  output.putChar(**scratch);
  return 0;
}

int rdrPutNewline(QSXParserBuffer &output, unsigned char **) {
  output.putChar(0x0A);
  return 0;
}

int rdrPutFramed(QSXParserBuffer &output, const unsigned char *text, uint16_t length,
                 unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4) {
  output.putChar(b1);
  output.putChar(b2);
  if (length) output.Put(reinterpret_cast<const char *>(text), length);
  output.putChar(b3);
  output.putChar(b4);
  return 0;
}

int rdrPutProperty(QSXParserBuffer &output, const unsigned char *text, uint16_t length) {
  return rdrPutFramed(output, text, length, '<', '*', '*', '>');
}

int rdrEndParagraph(QSXParserBuffer &output, uint16_t language, uint16_t ccsid) {
  output.endParagraph(static_cast<QSXEnumLanguage>(language), static_cast<QSXEnumCCSID>(ccsid), 1);
  return 0;
}

unsigned char *rdrStartCursor(QSXBuffer &input) {
  // getCurrentSegment moves the position behind the segment: keep it where the reader starts.
  QSXBufferLength saved = input.get_position();
  unsigned char *p = nullptr;
  unsigned long len = 0;
  input.getCurrentSegment(p, len);
  input.set_position(saved);
  return p;
}

void rdrFinish(int result, QSXParser &parser, const char *earlyEndReason) {
  if (result == 0) {
    parser.set_reason(QSX_REASON_DONE);
  } else if (parser.isUsable() && earlyEndReason) {
    parser.set_reason(earlyEndReason);
  }
}

int rdrRunReader(QSXReaderEntry entry, QSXBuffer &input, QSXParserBuffer &output,
                 QSXParser &parser, const char *earlyEndReason) {
  return rdrRunBody(
      [&](unsigned char **cursor, unsigned char **scratch) {
        return entry(input, output, cursor, scratch, parser.get_CCSID(), parser.get_language(),
                     QSX_RDR_SECTION_NAME, 20, parser.reasonField());
      },
      input, parser, earlyEndReason);
}
