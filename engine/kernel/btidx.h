// B-tree index files under the tables of the native index, and the request block QSXDSARQ
// through which the table modules use them.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/kernel/fileprim.h"
#include "services/buffer/zebsyscb.h"

// Key compare of a request: (a, b, key length) -> negative, 0, positive (interval codes for the
// attribute index).
typedef int (*QSXKeyCompare)(const uint8_t *a, const uint8_t *b, int32_t length);
// Byte order over the key length.
int qsx_key_compare_bytes(const uint8_t *a, const uint8_t *b, int32_t length);
// The attribute index's range comparison of [k1, k2] (first operand) with [a, b]: -2 below,
// 2 above, 0 equal, -3 inside, 3 contains, -1 / 1 overlapping the low / high end. Floats are
// IEEE binary32 little-endian at 0 and 4 of each key; [0, 0] is an ordinary interval.
int qsx_key_compare_interval(const uint8_t *a, const uint8_t *b, int32_t length);

struct QSXBtFcb;
struct QSXBtPageControl;

// The request block from the table modules to the index layer. Memory only; the comments give
// the fields' byte offsets.
struct QSXDSARQ {
  int32_t type;             // 0: 1-14
  char tag[4];              // 4: physical copy letter and kind
  int32_t rc;               // 8: 0, 100 no more, 209 no storage, or a file error code
  char flag;                // 12: a blank
  uint8_t byte13;           // 13
  uint16_t word14;          // 14
  int32_t keyLength;        // 16
  int32_t recordLength;     // 20: on a type 12 read the count read
  int32_t keyAreaLength;    // 24
  QSXBtFcb *fcb;            // 28: owned by the index layer
  QSXBtPageControl *page;   // 32: owned by the index layer (kinds with an index file)
  QSXKeyCompare compare;    // 36
  int32_t recordCount;      // 52: CAN and DOX: records found at open
};

// Request types.
enum : int32_t {
  QSX_BT_READ_KEY = 1, QSX_BT_READ_NEXT = 2, QSX_BT_CLOSE = 3, QSX_BT_WRITE_INDEX = 4,
  QSX_BT_REWRITE = 5, QSX_BT_CREATE = 6, QSX_BT_OPEN_READ = 7, QSX_BT_OPEN_APPEND = 8,
  QSX_BT_OPEN_UPDATE = 9, QSX_BT_READ_FIRST = 10, QSX_BT_APPEND = 11, QSX_BT_READ_AT = 12,
  QSX_BT_APPEND2 = 13, QSX_BT_INDEX_CURRENT = 14
};
// Return codes besides the file error codes.
enum : int32_t { QSX_BT_NONE = 100, QSX_BT_NO_STORAGE = 209, QSX_BT_NOT_FOUND = 23, QSX_BT_NOT_KEPT = 101 };

constexpr int32_t QSX_BT_PAGE = 2048;
constexpr int32_t QSX_BT_ENTRIES = 2028;

// Carries out one request. `key` is the request's key (types 1, 12: a 32-bit record number or
// offset for the kinds that read by number or offset), `data` the record to write, `output` the
// read buffer (record length bytes) or, for the opens 7 and 8, an int32 record count. Returns 0;
// the result is *rc (and rq->rc). Fatal conditions end the request through g_abend_func: "BT100",
// "BT101", "BT102", "BTIKI", and for damaged or unreadable pages "BTRRE", "BTRSR", "BTIRE",
// "BTIWR", "BTCNR", "BTCNN", "BTINS", "BTWSR", "BTWSW", "BTSWR".
int qsxbtidx_request(Zebsyscb *cb, QSXDSARQ *rq, int32_t *rc, const uint8_t *key,
                     const uint8_t *data, void *output);

// Reads by key as request 1 does (the same checks, trace and answers), for a dictionary (DIC, DIL)
// opened for reading: *record points at the table's kept copy of the record instead of a copy in
// a buffer. The copy stays where it is, unchanged, until the next such read of the table or
// qsxbtidx_release_kept; it must not be written. QSX_BT_NOT_KEPT (nothing read, *record null)
// when the table keeps no records or cannot lend this one: the caller then reads by request 1.
[[nodiscard]] int32_t qsxbtidx_read_kept(Zebsyscb *cb, QSXDSARQ *rq, const uint8_t *key,
                                         const uint8_t **record);
// The record lent by qsxbtidx_read_kept is no longer looked at: its slot may take another record.
void qsxbtidx_release_kept(QSXDSARQ *rq);
// The byte offset of the record the table's last read or write request left current (the last
// record read by key, next, first or number); -1 when the table is not open.
[[nodiscard]] int32_t qsxbtidx_current_record(const QSXDSARQ *rq);
// The size in bytes of the open table's data file; -1 when the table is not open or the size
// cannot be had.
[[nodiscard]] int64_t qsxbtidx_data_size(const QSXDSARQ *rq);

// Attribute-index level operations.
// Appends an interval key with a record offset to the level being built (accepted when the last
// key lies below it, or, once the root is no longer page 0, inside it; the first key of a new
// index is accepted by the "no key yet" state).
void qsxbtree_append_level(Zebsyscb *cb, QSXDSARQ *rq, const uint8_t *key, int32_t recordOffset);
// Steps to page *n of the index file, every page but the last: the pages of each level in turn,
// the level above a page being the one built while it is walked (meeting the root makes a new
// root above it); 0 with the page's first and last entries, or 1 past the walk's end (*n reset
// to 0).
int qsxbtree_next_level_page(Zebsyscb *cb, QSXDSARQ *rq, int32_t *n, const uint8_t **first,
                             const uint8_t **last);

// The index file and data file names of a tag for the index family (0 kov, 1 zqn, 2 zqk); false
// when the tag is in no row. The index name is empty for kinds without an index file.
[[nodiscard]] bool qsx_table_files(uint8_t family, const char tag[4], char dataName[16],
                                   char indexName[16], int *fileKind);

// One answer of the attribute index's interval search: an index entry {low, high, record offset}
// and its range code against the query (-1, 0, 1, 3, -3; -2 for the nearest entry below).
struct QSXBtRange {
  float low, high;
  int32_t offset;
  int code;
};
// Interval search of the attribute index for [query low, query high] (8 bytes, two floats
// little-endian): appends to `out` every entry whose interval meets the query and, as code -2,
// the highest entry lying entirely below it (where runs of keyless value records begin). Pages
// are read through the request's page buffer; a bad page ends through "BTRRE". Returns 0, or
// 100 (QSX_BT_NONE) when nothing was appended. Storage short: "NEW01".
int qsxbtree_find_ranges(Zebsyscb *cb, QSXDSARQ *rq, const uint8_t *query,
                         std::vector<QSXBtRange> *out);
