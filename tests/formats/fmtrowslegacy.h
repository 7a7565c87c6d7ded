// Run functions of the reader table's rows for the legacy structured readers (each is the parse
// operation of its parser class).
#pragma once

struct FmtReaderArgs;

// EBCDIC final form (0x0002) and revisable form (0x000B): an ASCII-based CCSID is read as 500;
// the revisable form hands the document's own CCSID back to the parser.
int fmtRunFinalForm(FmtReaderArgs &args);
int fmtRunRevisableForm(FmtReaderArgs &args);
// Dot-command text (0x1003), item-stream documents (0x1005) and RTF (0x1004).
int fmtRunDotCommand(FmtReaderArgs &args);
int fmtRunItemStream(FmtReaderArgs &args);
int fmtRunRtf(FmtReaderArgs &args);
