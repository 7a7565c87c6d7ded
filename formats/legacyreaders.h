// The readers of the legacy structured formats: EBCDIC document content (final form and
// revisable form), dot-command text, item-stream documents and RTF.
#pragma once
#include <cstdint>

class QSXBuffer;
class QSXParserBuffer;

// Every entry takes the arguments of the reader contract (formats/rdrsupport.h): the input at the
// document's first byte, the output, the cursor, the scratch cell, the parser's CCSID and
// language, the section name and its length, and the parser's five-byte reason field. A failed
// read writes its reason there (no terminator) and returns the family's broken-document result;
// no entry ever returns a failure with the reason left at "CD000".

// EBCDIC final-form text (format 0x0002): a stream of characters and controls read with the
// final-form control table. The CCSID must be a code page of the document code-page table (else
// 6 with "CD250"). Returns 0, or 6 with a reason: "CD250" a character while no code page is
// active, "CD252" the data ends inside a control, "CD253" a bad control.
int readFinalFormDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                          unsigned char **scratch, uint16_t ccsid, uint16_t language,
                          const char *sectionName, int sectionNameLength, char *reason);

// EBCDIC revisable-form document (format 0x000B): structured fields whose text units are read
// with the revisable-form control table. `ccsid` is the parser's CCSID on entry (code-page set 1
// when the table knows it) and the document's active CCSID after a successful read. Returns 0,
// or 6 with one of the reasons "CD202", "CD250"-"CD256".
int readRevisableFormDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                              unsigned char **scratch, uint16_t &ccsid, uint16_t language,
                              const char *sectionName, int sectionNameLength, char *reason);

// Dot-command text (format 0x1003): ".SO" header lines, then text lines of a fixed maximum length
// with property escapes. Paragraphs carry CCSID 850 (the CCSID argument is not used). Returns 0,
// or 8 with a reason "CD450"-"CD462", or "CD463" when the data ends inside a header line.
int readDotCommandDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                           unsigned char **scratch, uint16_t ccsid, uint16_t language,
                           const char *sectionName, int sectionNameLength, char *reason);

// Item-stream document (format 0x1005): data-stream items checked against the transition table,
// text copied paragraph by paragraph with each paragraph's CCSID and language. Returns 0, or 6
// with a reason "CD201"-"CD205" (or "CD250" for a CCSID item the code-page table lacks).
int readItemStreamDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                           unsigned char **scratch, uint16_t ccsid, uint16_t language,
                           const char *sectionName, int sectionNameLength, char *reason);

// RTF (format 0x1004). Groups of any depth are read without recursion. Returns 0, or 8 with a
// reason: "CD900" not RTF, "CD902" a control word of 50 or more characters, "CD904" the Macintosh
// character set, "CD905" an RTF version other than 1, "CD463" the data ends inside a group.
int readRtfDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                    unsigned char **scratch, uint16_t ccsid, uint16_t language,
                    const char *sectionName, int sectionNameLength, char *reason);
