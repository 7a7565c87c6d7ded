// The run functions of the reader table's rows (each is the parse operation of one reader).
#pragma once

struct FmtReaderArgs;

// A test reader: each line feed ends a paragraph; the data ends at a zero byte.
int fmtRunLines(FmtReaderArgs &args);
// Text (0x000E) as the text parser runs it: double-byte, UCS-2 (the CCSID set to 65500 first),
// UTF-8 or plain single-byte text by the CCSID; success sets "CD099".
int fmtRunText(FmtReaderArgs &args);
// Model text (0x0010) and marker text (0x0011) with the document model.
int fmtRunModelText(FmtReaderArgs &args);
int fmtRunMarkerText(FmtReaderArgs &args);
// HTML (0x1042): the ASCII scanner for ASCII-based and ASCII double-byte code pages, else the
// EBCDIC scanner.
int fmtRunHtml(FmtReaderArgs &args);
