// The readers of the word-processor formats: sectioned documents ("[ver]" header, format
// 0x1006), binary documents (six magics, format 0x1002), prefixed documents (16-byte prefix,
// format 0x1001) and office-suite documents (32-byte signature field, format 0x1007).
//
// Each is a reader entry of the reader contract (formats/rdrsupport.h): it reads the input from
// its position, writes paragraphs into the output and returns 0 (read to its end) or 8 (the
// document breaks the format; its five-character reason is written into `reason`). Data that
// ends where the format needs more bytes is a broken document with the entry's early-end reason
// below, so these entries never return 4 and never leave the reason "CD000" on a failure. The
// section-name arguments are not used. A parse operation runs an entry through rdrRunReader with
// the same early-end reason.
#pragma once
#include <cstdint>

class QSXBuffer;
class QSXParserBuffer;

// Sectioned documents. Writes the description and document-information items of the header, a
// line of 70 hyphens and the body text, all in code page 850 (the CCSID argument is not used).
// Reasons: CD600 no "[ver]", CD601 a section name (over 38), information value (over 261),
// information name (over 21) or number (over 200,000,000) too long, CD602 version not 4, CD603
// no "sty" section before "edoc", CD604 character set not "82", CD605 the data ends early
// (every early end, so this entry never returns 4).
int readSectionedWpDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                            unsigned char **scratch, uint16_t ccsid, uint16_t language,
                            const char *sectionName, int sectionNameLength, char *reason);

// Binary documents. Text in code page 850 (variant 0: the document's own code page; CCSID
// argument 1381: the text passes as code page 1381). Reasons: CD400 no magic, CD401 the data
// ends before the header or the text it gives (every early end), CD402 an IMPORT field's
// argument runs past the text, CD403 incremental form, CD404 a field runs past the text, CD405
// variant 1 or a compound header with non-zero bytes 11 or 18, CD407 the pair 0x5F 0x00 in a
// compound document's text.
int readBinaryWpDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                         unsigned char **scratch, uint16_t ccsid, uint16_t language,
                         const char *sectionName, int sectionNameLength, char *reason);

// Prefixed documents, variants 1 and 2, text in code page 850. Reasons: CD300 no prefix, CD301
// not a document of the product, CD302 a version neither variant reads, CD303 encrypted, CD304
// a figure description over 21 characters, CD305 an undefined function code, CD306 a document
// area offset inside the prefix, a function length below its 4-byte header, or data that ends
// inside the prefix, before the document area or inside a function. The data ending between two
// functions is the normal end.
int readPrefixedWpDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                           unsigned char **scratch, uint16_t ccsid, uint16_t language,
                           const char *sectionName, int sectionNameLength, char *reason);

// Office-suite documents, text in code page 850. Reasons: CD650 format variant 2 or more, CD306
// a text record that runs past the data, or a header shorter than its 424 bytes. The data ending
// between records is the normal end.
int readSuiteWpDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                        unsigned char **scratch, uint16_t ccsid, uint16_t language,
                        const char *sectionName, int sectionNameLength, char *reason);

// The early-end reasons of the four entries, for rdrRunReader.
extern const char QSX_SECTIONED_WP_EARLY_END[6]; // "CD605"
extern const char QSX_BINARY_WP_EARLY_END[6];    // "CD401"
extern const char QSX_PREFIXED_WP_EARLY_END[6];  // "CD306"
extern const char QSX_SUITE_WP_EARLY_END[6];     // "CD306"
