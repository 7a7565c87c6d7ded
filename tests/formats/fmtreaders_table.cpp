// The readers that kovfmtdump, the fuzz entry and the golden prints run: one row per reader
// (name, format code, the CCSID it reads by default, its run function).
#include "tests/formats/fmtreaders.h"
#include "tests/formats/fmtrows.h"
#include "tests/formats/fmtrows_wp.h"
#include "tests/formats/fmtrowslegacy.h"
#include "tests/formats/fmtrows_record.h"
#include "tests/formats/fmtrows_xml.h"

const FmtReaderRow kFmtReaders[] = {
    {"lines", 0x0000, 819, fmtRunLines},
    {"text", 0x000E, 819, fmtRunText},
    {"ebcdictext", 0x000E, 500, fmtRunText},
    {"utf8", 0x000E, 1208, fmtRunText},
    {"ucs2", 0x000E, 13488, fmtRunText},
    {"dbcs", 0x000E, 933, fmtRunText},
    {"model", 0x0010, 819, fmtRunModelText},
    {"marker", 0x0011, 819, fmtRunMarkerText},
    {"html", 0x1042, 819, fmtRunHtml},
    {"ebcdichtml", 0x1042, 500, fmtRunHtml},
    {"sectionedwp", 0x1006, 850, fmtRunSectionedWp},
    {"binarywp", 0x1002, 850, fmtRunBinaryWp},
    {"prefixedwp", 0x1001, 850, fmtRunPrefixedWp},
    {"suitewp", 0x1007, 850, fmtRunSuiteWp},
    {"finalform", 0x0002, 500, fmtRunFinalForm},
    {"revisable", 0x000B, 500, fmtRunRevisableForm},
    {"dotcmd", 0x1003, 850, fmtRunDotCommand},
    {"itemstream", 0x1005, 819, fmtRunItemStream},
    {"rtf", 0x1004, 819, fmtRunRtf},
    {"record", 0x1008, 850, fmtRunRecordDocument},
    {"xml", 0x1043, 819, fmtRunXml},
};
const unsigned kFmtReaderCount = sizeof kFmtReaders / sizeof kFmtReaders[0];
