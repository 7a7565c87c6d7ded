// Run functions of the reader table's rows.
#include "tests/formats/fmtrows.h"

#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "tests/formats/fmtreaders.h"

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
        rdrEndParagraph(a.output, language, ccsid);
        return 0;
      },
      a.input, a.parser, nullptr);
}
