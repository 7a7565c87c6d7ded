// Ranking data of "(XR)" queries: the collection of term frequencies into the ranking lists
// "RANKOCCL", their read-back per result document, and the session's ranking area.
#pragma once
#include <cstdint>
#include <vector>

#include "services/buffer/zebsyscb.h"

// "RANKOCCL" records: one list per slice of 2,048 documents (list number = slice), records
// numbered from 0 of at most 8,292 bytes; a 34-byte header (used length 0, list number 8, name
// 10, record number 18), then entries {int32 document, int32 n, n items of 8 bytes {int16 term
// id, int16 word list number, int32 occurrences}} in ascending document order. An entry never
// spans records.
constexpr int QSX_RANK_RECORD = 8292;
constexpr int QSX_RANK_HEADER = 34;
constexpr int QSX_RANK_ITEM = 8;
constexpr int QSX_RANK_MAX_TERMS = 127;   // entries a document keeps
constexpr int QSX_RANK_TABLE_TERMS = 1024; // terms the term table collects

// One term of the query's term table.
struct QSXRankTerm {
  int16_t term;      // id of the query argument (or of the expanded word)
  int16_t wordList;  // list number of the term's word document list "SQRYOCCL"
  char kind;         // 'A' plain argument, 'W' word expanded from a masked or range argument
};

// The session's ranking area (cb->rankingCache; cb->rankingData points at its term table while
// the current query has ranking data). Memory only; owned by the runtime: made on first use,
// freed by qsxsr_release_ranking (the browse's SOFF calls it).
struct QSXRankArea {
  // The term table of the current query.
  std::vector<QSXRankTerm> terms;
  // Ranking list access: the slice and record in hand, the next entry, the end of the entries.
  int32_t slice = -1;
  int16_t sequence = 0;
  uint32_t next = 0;
  uint32_t end = 0;
  uint32_t lastDocument = 0;
  uint8_t record[QSX_RANK_RECORD] = {};
  // Collection: the frequency table (2,048 slots of 1,024 bytes), made on first use, and the
  // slots the slice in hand has touched.
  uint8_t *frequencies = nullptr;
  std::vector<uint16_t> touched;
  // Slices whose "RANKOCCL" records the last collection wrote, with their record counts.
  std::vector<std::pair<int32_t, int16_t>> written;
  // Handles of the item blocks given out (released with the area).
  std::vector<uint32_t> handles;
};

// The ranking area of cb, made when absent (null when storage is short).
[[nodiscard]] QSXRankArea *qsxsr_rank_area(Zebsyscb *cb);
// Frees the ranking area with its tables and the item blocks it gave out; their handles then
// name no block. cb->rankingData becomes null. Safe to call without an area.
void qsxsr_release_ranking(Zebsyscb *cb);

// The ranking items of a result document: *handle receives the handle (kind QSX_BLOCK_RANKING)
// of a new block of (n + 1) x 8 bytes holding the document's n items and a zero item as end
// mark, or 0 when the query has no ranking data (search control offset 64 not 'Y', or no term
// table) or the document has no items. Documents are best asked in ascending order within a
// slice (the walk continues); a lower one restarts the slice. Returns 0, or 12 when storage
// for the block is short (*handle 0). Issues no message.
[[nodiscard]] int qsxsr_get_rank_items(Zebsyscb *cb, uint32_t document, uint32_t *handle);
// True when qsxsr_get_rank_items may give a document items: the query asked for ranking data
// ("(XR)") and the collection wrote them; false means every document's handle is 0.
[[nodiscard]] bool qsxsr_rank_items_wanted(Zebsyscb *cb);
// Reads record `sequence` of the "RANKOCCL" list of `slice` into the area's record buffer (a
// sequence with bit 15 set: the record after the one in hand); notes the slice and the end of
// the record's entries. Answers the offset of the first entry (34), or 0 when the record is
// missing, damaged or holds no entry.
[[nodiscard]] uint32_t qsxsr_read_rank_record(Zebsyscb *cb, QSXRankArea *area, int32_t slice,
                                              uint16_t sequence);

// The ranking data collection of the query just evaluated: reads the query result list
// "QURYOCCL" (list number 1) and writes the "RANKOCCL" lists, releasing first the records an
// earlier ranked query left. A failed read of a term's lists, occurrences or positions ends the
// request with an error message ("SR43R", severity 8) and leaves no ranking data.
void qsxsr43r_collect_ranking_data(Zebsyscb *cb);
