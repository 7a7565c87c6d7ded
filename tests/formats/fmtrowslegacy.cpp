// Run functions of the legacy structured readers' rows.
#include "tests/formats/fmtrowslegacy.h"

#include "formats/legacyreaders.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "services/records/string.h"
#include "tests/formats/fmtreaders.h"

namespace {

// Replaces an ASCII-based CCSID in the parser and leaves others alone. The final and revisable
// form rows call it before their reader starts; the remaining rows go straight to rdrRunReader
// with the CCSID they were given.
void ebcdicCcsid(QSXParser &parser) {
  if (QSXString::isCodepageASCII(parser.get_CCSID()))
    parser.set_CCSID(QSX_CCSID_EBCDIC_INTERNATIONAL);
}

} // namespace

int fmtRunFinalForm(FmtReaderArgs &a) {
  ebcdicCcsid(a.parser);
  return rdrRunReader(readFinalFormDocument, a.input, a.output, a.parser, nullptr);
}

int fmtRunRevisableForm(FmtReaderArgs &a) {
  ebcdicCcsid(a.parser);
  uint16_t ccsid = a.parser.get_CCSID();
  // This reader takes more arguments than rdrRunReader passes on, so a lambda supplies them. It
  // captures `ccsid` by reference, after the replacement above.
  int rc = rdrRunBody(
      [&](unsigned char **cursor, unsigned char **scratch) {
        return readRevisableFormDocument(a.input, a.output, cursor, scratch, ccsid,
                                         a.parser.get_language(), QSX_RDR_SECTION_NAME, 20,
                                         a.parser.reasonField());
      },
      a.input, a.parser, nullptr);
  // Runs whatever `rc` is, so the parser ends up with the value `ccsid` holds after the reader,
  // even on failure.
  a.parser.set_CCSID(static_cast<QSXEnumCCSID>(ccsid));
  return rc;
}

int fmtRunDotCommand(FmtReaderArgs &a) {
  return rdrRunReader(readDotCommandDocument, a.input, a.output, a.parser, "CD463");
}

int fmtRunItemStream(FmtReaderArgs &a) {
  return rdrRunReader(readItemStreamDocument, a.input, a.output, a.parser, nullptr);
}

int fmtRunRtf(FmtReaderArgs &a) {
  return rdrRunReader(readRtfDocument, a.input, a.output, a.parser, nullptr);
}
