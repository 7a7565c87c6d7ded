// Run functions of the reader table's rows.
#include "tests/formats/fmtrows.h"

#include "formats/htmlscanner.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "formats/textreaders.h"
#include "services/config/docmodel.h"
#include "services/records/config.h"
#include "tests/formats/fmtreaders.h"

// Runs a reader chosen by the row and the parser's CCSID over the row's input and output. Readers
// called directly pass their result through `finish`, which sets the done reason on 0 only, while
// the line reader and plain text run through rdrRunBody and rdrRunReader. The line reader copies
// bytes one at a time and ends a paragraph at each line feed.
int fmtRunLines(FmtReaderArgs &a) {
  uint16_t ccsid = a.parser.get_CCSID(), language = a.parser.get_language();
  return rdrRunBody(
      [&](unsigned char **cursor, unsigned char **) {
        if (rdrSkipAndNeed(a.input, cursor, 0, 1) != 0) return 0; // empty input
        for (;;) {
          unsigned char c = **cursor;
          if (c == 0) break;
          if (c == '\n') rdrEndParagraph(a.output, language, ccsid);
          else rdrPutChar(a.output, c);
          if (rdrSkip(a.input, cursor, 1) != 0) break;
        }
        // Closes the last line, whether a zero byte or the end of the input stopped the loop.
        rdrEndParagraph(a.output, language, ccsid);
        return 0;
      },
      a.input, a.parser, nullptr);
}

namespace {
int finish(FmtReaderArgs &a, int rc) {
  if (rc == 0) a.parser.set_reason(QSX_REASON_DONE);
  return rc;
}
} // namespace

int fmtRunText(FmtReaderArgs &a) {
  uint16_t ccsid = a.parser.get_CCSID();
  if (isCodePageDbcs(ccsid)) return finish(a, readDbcsText(a.parser, a.input, a.output));
  if (ccsid == 13488 || ccsid == 65500 || ccsid == 65501) {
    // Must come before the call: the reader gets the parser, not the local `ccsid`, so all three
    // values reach it as one.
    a.parser.set_CCSID(QSX_CCSID_UCS2_BIG_ENDIAN);
    return finish(a, readUcs2Text(a.parser, a.input, a.output));
  }
  if (ccsid == 1208) return finish(a, readUtf8Text(a.parser, a.input, a.output));
  return rdrRunReader(readPlainText, a.input, a.output, a.parser, nullptr);
}

int fmtRunModelText(FmtReaderArgs &a) {
  // The reader takes a model by reference, so a default-constructed one stands in when the row has
  // none.
  QSXDocumentModel none;
  return finish(a, readModelText(a.parser, a.input, a.output, a.model ? *a.model : none));
}

int fmtRunMarkerText(FmtReaderArgs &a) {
  QSXDocumentModel none;
  return finish(a, readMarkerText(a.parser, a.input, a.output, a.model ? *a.model : none));
}

int fmtRunHtml(FmtReaderArgs &a) {
  uint16_t ccsid = a.parser.get_CCSID();
  const QSXDbcsCodePage *dbcs = isCodePageDbcs(ccsid);
  // `dbcs` is null for a page that is not double-byte, so it is tested before asciiMixed is read.
  bool ascii = QSXString::isCodepageASCII(ccsid) || (dbcs && dbcs->asciiMixed) || ccsid == 1208;
  AsciiHtmlScanner asciiScanner(a.parser.get_language(), a.parser.get_CCSID());
  EbcdicHtmlScanner ebcdicScanner(a.parser.get_language(), a.parser.get_CCSID());
  // Both scanners are constructed but only the chosen one gets the input; the cast gives the two
  // branches a common type.
  HtmlScanner &scanner = ascii ? static_cast<HtmlScanner &>(asciiScanner) : ebcdicScanner;
  scanner.set_input(&a.input);
  scanner.set_model(a.model);
  return finish(a, scanner.scan(a.output));
}
