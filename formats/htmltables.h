// The tag and entity tables of the markup scanners, one pair per code page, each sorted in its
// code page's byte order for a binary search with exact comparison.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Start and end tokens of the tag table.
enum : uint16_t {
  QSX_TOK_NOTHING_END = 260, // nothing
  QSX_TOK_NOTHING = 261,
  QSX_TOK_PARAGRAPH_END = 262,
  QSX_TOK_PRE_ON = 263,
  QSX_TOK_PRE_OFF = 265,
  QSX_TOK_INLINE_START = 266,
  QSX_TOK_INLINE_END = 267,
  QSX_TOK_UNKNOWN_TAG = 268,
  QSX_TOK_UNKNOWN_END = 269,
  QSX_TOK_HEADING_START = 270,
  QSX_TOK_HEADING_END = 271,
  QSX_TOK_NEWLINE = 272,
  QSX_TOK_SECTION_START = 274,
  QSX_TOK_SECTION_END = 275
};

struct QSXHtmlTag {
  std::string name; // in the table's code page
  uint16_t start, end;
};

// An entity: the name with "&" and ";" in the table's code page, and the byte it writes;
// `writes` false for the entities that write nothing.
struct QSXHtmlEntity {
  std::string name;
  uint8_t value;
  bool writes;
};

// The tags (each name in upper and in lower case), sorted in ASCII order (upper case first) or
// EBCDIC order (lower case first).
const std::vector<QSXHtmlTag> &qsxHtmlTags(bool ebcdic);
// The 87 ASCII entities (Latin-9 codes) or the 82 EBCDIC entities (codes of CCSID 924).
const std::vector<QSXHtmlEntity> &qsxHtmlEntities(bool ebcdic);
// Binary searches with exact comparison; null when not found.
const QSXHtmlTag *qsxFindHtmlTag(bool ebcdic, const std::string &name);
const QSXHtmlEntity *qsxFindHtmlEntity(bool ebcdic, const std::string &name);
