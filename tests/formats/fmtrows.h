// The run functions of the reader table's rows (each is the parse operation of one reader).
#pragma once

struct FmtReaderArgs;

// A test reader: each line feed ends a paragraph; the data ends at a zero byte.
int fmtRunLines(FmtReaderArgs &args);
