// The reader of the record-structured word-processor format (format 0x1008, "SWG1"/"SWG2").
#pragma once
#include <cstdint>
#include <ctime>

class QSXBuffer;
class QSXParserBuffer;

// The reader entry of the reader contract. Reads the typed records of the document into a tree
// and writes it as text through a small layout engine (recorddoc.cpp describes the layout).
// Returns 0 when the document was read to its end; 8 with the reason "CD800" (no "SWG"),
// "CD801" (version outside 256..523), "CD802" (header byte 6 bit 0x08), "CD804" (header byte 7
// bit 0x80) or "CD803" (a damaged record structure, a bad record or field type, a count that the
// bytes cannot hold, nesting too deep, a loop of parent attribute sets, or storage that could
// not be obtained). Everything it builds is freed before it returns, on every path.
int readRecordDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                       unsigned char **scratch, uint16_t ccsid, uint16_t language,
                       const char *sectionName, int sectionNameLength, char *reason);

// The clock that date and time fields show (the moment of parsing). Null restores the system
// clock. For tests; processes are single-threaded.
void setRecordDocumentClock(std::time_t (*clock)());
