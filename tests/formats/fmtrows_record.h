// The run function of the record-structured document reader's row in the reader table.
#pragma once

struct FmtReaderArgs;

// Format 0x1008 as its parser runs it: the reader entry with the early-end reason "CD803".
int fmtRunRecordDocument(FmtReaderArgs &args);
