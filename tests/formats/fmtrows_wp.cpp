// Run functions of the reader table's word-processor rows.
#include "tests/formats/fmtrows_wp.h"

#include "formats/rdrsupport.h"
#include "formats/wpreaders.h"
#include "tests/formats/fmtreaders.h"

// Hands each word-processor reader to rdrRunReader with the row's input, output and parser
// unchanged. The functions differ only in the reader and its early-end reason, so those two must
// be kept paired when a row is added or changed.
int fmtRunSectionedWp(FmtReaderArgs &a) {
  return rdrRunReader(readSectionedWpDocument, a.input, a.output, a.parser,
                      QSX_SECTIONED_WP_EARLY_END);
}

int fmtRunBinaryWp(FmtReaderArgs &a) {
  return rdrRunReader(readBinaryWpDocument, a.input, a.output, a.parser, QSX_BINARY_WP_EARLY_END);
}

int fmtRunPrefixedWp(FmtReaderArgs &a) {
  return rdrRunReader(readPrefixedWpDocument, a.input, a.output, a.parser,
                      QSX_PREFIXED_WP_EARLY_END);
}

int fmtRunSuiteWp(FmtReaderArgs &a) {
  return rdrRunReader(readSuiteWpDocument, a.input, a.output, a.parser, QSX_SUITE_WP_EARLY_END);
}
