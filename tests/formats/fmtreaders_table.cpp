// The readers that kovfmtdump, the fuzz entry and the golden prints run: one row per reader.
#include "tests/formats/fmtreaders.h"
#include "tests/formats/fmtrows.h"

const FmtReaderRow kFmtReaders[] = {
    {"lines", 0x0000, 819, fmtRunLines},
};
const unsigned kFmtReaderCount = sizeof kFmtReaders / sizeof kFmtReaders[0];
