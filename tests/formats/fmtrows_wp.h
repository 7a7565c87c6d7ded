// The run functions of the reader table's word-processor rows: each is the parse operation of
// its parser class, the reader entry run through rdrRunReader with its early-end reason.
#pragma once

struct FmtReaderArgs;

int fmtRunSectionedWp(FmtReaderArgs &args); // 0x1006
int fmtRunBinaryWp(FmtReaderArgs &args);    // 0x1002
int fmtRunPrefixedWp(FmtReaderArgs &args);  // 0x1001
int fmtRunSuiteWp(FmtReaderArgs &args);     // 0x1007
