// Run function of the record-structured document reader's row.
#include "tests/formats/fmtrows_record.h"

#include "formats/rdrsupport.h"
#include "formats/recorddoc.h"
#include "tests/formats/fmtreaders.h"

int fmtRunRecordDocument(FmtReaderArgs &a) {
  return rdrRunReader(readRecordDocument, a.input, a.output, a.parser, "CD803");
}
