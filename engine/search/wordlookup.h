// The dictionary word lookup of a query: the walk over the operator tree with pruning (qsxsr12),
// the lookup of one argument with the query word list and the occurrence lists (qsxsr12a), and
// the list layouts they write.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

struct QSXLookupArea;

// Query word list "QURWORDL": records of at least 1,280 bytes, at most 1,004 of them filled.
//   header 36: common list header; 30 int16 total used length; 32 int16 end of the entry area
//   (the texts follow it); 34 int16 offset of the record's last entry (0 none).
//   argument entry (20): 0 int16 record and 2 int16 offset of the end of the argument's stretch,
//     4 int16 word entries, 6 int16 argument number, 8 kind, 9 '2', 10 int16 end of the entry
//     area when created, 12 operand kind, 14 int16 the argument's list number, 16 int16 record
//     and 18 int16 offset of the operand the rewrite made of it.
//   word entry (20): 0 'W', 1 text length, 2 int16 text offset in the record's text area,
//     4 int32 hit count, 8 int32 total hit count, 12 '1'/'0', 14 int16 occurrence-list number,
//     16 int16 word sequence number.
constexpr int QSX_WORDL_HEADER = 36;
constexpr int QSX_WORDL_ENTRY = 20;
constexpr int QSX_WORDL_FILL = 1004;
constexpr int QSX_WORDL_MIN_RECORD = 1280;

// Word occurrence list "SQRYOCCL": record 0 has a 50-byte header ('S' at 32, 0 at 33, the query
// identification at 36, int16 record 46 and int16 offset 48 of the word's group), later records
// a 32-byte header; no record passes 1,012 bytes. Body: a group {uint16 entries, uint16 0} and
// 12-byte entries {int16 section, 2 bytes 0, int32 primary reference or -1, int32 update
// reference or -1}.
constexpr int QSX_OCCL_HEADER0 = 50;
constexpr int QSX_OCCL_HEADER = 32;
constexpr int QSX_OCCL_FILL = 1012;
constexpr int QSX_OCCL_ENTRY = 12;
// The highest occurrence-list number a query may draw; one more ends the lookup with status 6.
constexpr int QSX_MAX_LISTS = 1024;

// What one query's lookup works with. The query set-up fills it before the walk; the counters
// are updated in place.
struct QSXLookupQuery {
  const uint8_t *text = nullptr;  // the scan base: argument text offsets count from here
  int32_t textLength = 0;         // bytes readable from the scan base
  char queryId[8] = {};           // query identification (copied into every SQRYOCCL)
  int16_t queryList = 0;          // the query's list number (QUARGUML, QURWORDL)
  bool quef = false;              // QUEF: look everything up, prune nothing
  bool expandListWords = false;   // dictionary-list words are expanded whatever the unit level
  int16_t listCounter = 0;        // the last list number drawn
  int32_t wordSequence = 0;       // the last word sequence number given
  // The all-documents argument that a negation made: its QUARGUML position (0, 0 when none).
  int16_t allDocsRecord = 0;
  int16_t allDocsOffset = 0;
  // Results.
  int32_t rootHits = 0;           // the root's hit count after the walk
  uint8_t rootOperand[6] = {};    // the root's operand entry after the walk
  bool wordListWritten = false;   // the walk wrote the word list
};

// Runs the walk of one query over its lists. The three buffers are the record buffers (1,024
// bytes) of "QUROPRTR", "QUARGUML" and "QURYPNDL", each holding a record of its list; they are
// written back when the positioning leaves a record and at the end. The results are in the lists,
// in `query` and in the request block's return code (6: too many words).
// REQUIRES: the parse wrote the lists to the session's query datasets; the dictionary tables of
// the access are open for reading. Abends SR710 to SR718 as the module comment says.
void qsxsr12_walk(Zebsyscb *cb, QSXLookupArea **area, QSXLookupQuery *query,
                          uint8_t *operators, uint8_t *arguments, uint8_t *pending);

// The per-session lookup area (walk area and argument area), made on first use and kept; its
// query buffers are released at the end of every walk. Frees it (null does nothing).
void qsx_lookup_area_free(Zebsyscb *cb, QSXLookupArea *area);

// Looks one argument up. `entry` is its 36-byte QUARGUML entry (changed in place); `unitLevel`
// the node's unit level; `root` true when the query is this one argument. Answers the hit count;
// *status becomes 6 when the occurrence lists passed QSX_MAX_LISTS (the request block's return
// code is then 6 too). `operandKind` receives 'L' when an expansion found hits.
// REQUIRES: the dictionary tables of the access are open for reading; the session has its query
// datasets. Abends SR719 to SR724 as the lookup's errors say.
int32_t qsxsr12a_lookup_argument(Zebsyscb *cb, QSXLookupArea **area, QSXLookupQuery *query,
                                 uint8_t *entry, int unitLevel, bool root, char *operandKind,
                                 int *status, const int16_t *sections, int32_t sectionCount);

// Writes back the word list's current record with its texts (abend SR718) and releases the
// query's work buffers of the area.
void qsxsr12a_finish(Zebsyscb *cb, QSXLookupArea *area, QSXLookupQuery *query);

// True when the index has an update part: the update copy's highest document number is above
// the primary copy's.
[[nodiscard]] bool qsx_has_update_part(const Zebsyscb *cb);
