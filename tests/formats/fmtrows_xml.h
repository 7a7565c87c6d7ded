// The run function of the XML row of the reader table.
#pragma once

struct FmtReaderArgs;

// XML (0x1043) through the module kovxml, with the document model when there is one. Success
// sets "CD099" and answers 0; a warning of the module (2100) leaves the reason and answers
// its message number.
int fmtRunXml(FmtReaderArgs &args);
