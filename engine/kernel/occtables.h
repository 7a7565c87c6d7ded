// The occurrence tables of the native index: document occurrence lists (DOX), occurrence
// position lists (COX) and the attribute index (ADX).
#pragma once
#include <cstdint>

#include "engine/kernel/utilities.h"
#include "services/buffer/zebsyscb.h"

// One (code, value) pair of a reader's keyword list; a list ends with code 99 or 0. `map` is the
// value of COX code 7 (the slice's 256-byte bit map), `value` that of every other code.
struct QSXReadOption {
  int32_t code;
  int32_t value;
  const uint8_t *map = nullptr;
};

// Slice entry as exchanged with the DOX writer and reader: {u32 slice, u32 value (0xFFFFFFFF
// none), 256-byte map}, little-endian, at the data start of a storage block.
constexpr uint32_t QSX_DOX_ENTRY = 264;
constexpr uint32_t QSX_DOX_NO_VALUE = 0xFFFFFFFFu;
constexpr uint32_t QSX_DOX_MAX_SLICE = 0x1FFFFF;

// Appends one slice record (the entry at `entry`'s data start; its fill word at least 264) to the
// list being written ('N') or starts a new list with it ('Y'; *address gets the list's file
// address, else 0). *rc 0 or 8 ("DS00A" broken copy, "DS16A" slice not ascending, "DS16B" block
// write failed). Abends: "DS001" tag, flag or entry length; "DS004" copy not open for write;
// "DS016" slice above 0x1FFFFF; "DS017" first write not a new list, value presence differs.
void qsxdsa16_write_dox(Zebsyscb *cb, const char tag[4], int *rc, char newList,
                        QSXKBlockHeader *entry, int32_t *address);

// Reads slice records of the list at `address` into `area` (entries from its data start;
// capacity in the header word `zero`, entries in `count`, bytes in `fill`). 'N' starts at the
// address (-1: no list, empty area, rc 0); 'Y' continues a stream that stopped with 4. Options:
// 2 lowest slice, 3 stream group, 4 stream number. *rc 0 list finished, 4 area full, 8 failed
// ("DS00A", "DS00E", "DS00F", "DS00G", "DS15A" read failed or damaged list, "DS15B", "DS15C",
// "DS00B"/"DS00C"/"DS00D" stamp). Abends: "DS001", "DS006" area below 296 bytes, "DS015"
// continuation of a stream not suspended there, "DS016" lowest slice out of range.
// A restart ('N') of the list a stream stands in with a lowest slice not below the previous
// call's goes on from the stream's checkpoint instead of the list head.
void qsxdsa15_read_dox(Zebsyscb *cb, const char tag[4], int *rc, int32_t address, char cont,
                       QSXKBlockHeader *area, const QSXReadOption *options);

// Appends positions (entries {u16 document, u16 paragraph, u8 sentence, u8 word, 2 unused} from
// the data start, `count` of them; fill at least 8) or, with raw 'Y', encoded groups (fill
// bytes) to the list being written, or starts a new list ('Y'; *address its address, else 0).
// *rc 0 or 8 ("DS00A", "DS17A" document above 0x7FF, "DS17B" not ascending, "DS17C" write
// failed). Abends "DS001", "DS004".
void qsxdsa17_write_cox(Zebsyscb *cb, const char tag[4], int *rc, char newList, char raw,
                        QSXKBlockHeader *input, int32_t *address);

// Reads the position list at `address` into `out`. Options: 2 lowest document (a continuation
// with a higher one skips the documents below it undecoded), 3 group, 4 stream,
// 6 raw 'Y'/'N', 7 the slice's bit map, 8 documents to skip (raw), 9 documents to deliver (raw),
// 10 the documents wanted (a bit map; positions form, first read): the groups of the others are
// passed over undecoded, and the read ends behind the last document wanted; 11 the first place
// wanted in the lowest document (word + 256 x sentence + 65536 x paragraph; positions form): its
// positions below that place are not delivered (a group whose next one in the document begins
// at or below it is passed over undecoded); a continuation seeking within the document it
// stands in stops (4) at the end of the group it delivered from.
// Positions form: entries {u16 document, u8 word, u8 sentence, u16 paragraph, u8 flag, u8 0},
// capacity in `zero` (set by the caller), entries in `count`. Raw form: whole groups, bytes in
// `fill`. *rc 0 done, 4 full (continue with 'Y'), 8 failed ("DS00A", "DS00E"-"DS00G", "DS18A"
// read failed or damaged list, "DS18B", "DS18C", stamp). Abends "DS001", "DS006", "DS015",
// "DS018".
void qsxdsa18_read_cox(Zebsyscb *cb, const char tag[4], int *rc, int32_t address, char cont,
                       QSXKBlockHeader *out, const QSXReadOption *options);
// Whether the position stream (group, number) of the table is suspended in the list at `address`
// (positions form), so that a continuation read goes on where it stopped. Streams are shared:
// a reader that may have lost its stream to another asks before it continues.
[[nodiscard]] bool qsxdsa18_cox_suspended_at(Zebsyscb *cb, const char tag[4], int32_t group, int32_t number,
                                             int32_t address);

// Encodes one position (paragraph s, sentence t, word u, flag g) in 2 to 5 bytes; the width.
[[nodiscard]] int qsx_cox_encode(uint32_t s, uint32_t t, uint32_t u, uint32_t g, uint8_t out[5]);
// Encodes a slice number big-endian in 1 to 3 bytes; the width (0 above 0x1FFFFF).
[[nodiscard]] int qsx_dox_encode_slice(uint32_t slice, uint8_t out[3]);

// ADX descriptor: {tag (version letter + "ADX"), the version letter again}.
struct QSXAdxDescriptor {
  char tag[4];
  char version;
};

// Enters an ADX record with the key {record bytes 2-5, bytes 6-9, keyWord}. *rc 0 or 8.
void qsxdsa26_read_adx(Zebsyscb *cb, const uint8_t *record, const QSXAdxDescriptor *d,
                       uint32_t keyWord, int *rc);
// Appends an ADX record without a key (length word 0: the 2-byte end mark). *rc 0 or 8.
void qsxdsa26_access_adx(Zebsyscb *cb, const uint8_t *record, const QSXAdxDescriptor *d, int *rc);

// Enters the key {low, high, key word} (12 bytes) for the record at `address` in the index (keys
// ascending and disjoint; "BTIKI" otherwise). *rc 0 or 8.
void qsxdsa27_insert_adx(Zebsyscb *cb, const uint8_t key[12], int32_t address,
                         const QSXAdxDescriptor *d, int *rc);

// Appends a range summary record {u16 length 12 + 10 n, f32 low, f32 high, u16 n, items} and
// enters the key {low, high, 0} with the record address `position`: the first value record of
// the range, where a range lookup's walk over the keyless value records begins (the summary
// itself is reached through the record stream). Keys come ascending and disjoint; once an index
// entry walk has begun, a key lies inside the leaf page it stands for. *rc 0 or 8.
void qsxdsa26_write_summary(Zebsyscb *cb, const uint8_t *record, const QSXAdxDescriptor *d,
                            int32_t position, int *rc);
// Steps through the index entries of the ADX tree being written: the pages of the leaf level
// one after the other, then those of each level the walk built above, until one page holds the
// top level (*page from 0; a tree of one leaf page has none). Each step gives the page's first
// key low, the last key's range (low, high) and the first key's record position, and makes the
// next summary key entered the page's entry above it. 0, or 1 at the end.
int qsxdsa27_next_index_entry(Zebsyscb *cb, const QSXAdxDescriptor *d, int32_t *page, float *first,
                              float *low, float *high, int32_t *position);

// Result list of a range lookup: a storage block whose data hold {float low, float high, u16
// section, 2 bytes, u32 highest reference, u32 count, then 12-byte entries {u16 section, 2
// bytes, u32 reference, u32 second word}}. The head is these 20 bytes: the list lives only in
// memory, and every reader steps over it by QSX_ADX_LIST_HEAD.
constexpr uint32_t QSX_ADX_LIST_HEAD = 20;
constexpr uint32_t QSX_ADX_ITEM = 12;

// Collects the items of `section` whose value lies in [low, high]. *list is the caller's result
// list (null or too small: made anew). *rc 0 found, 4 none (*found 1), 8 failed (*found 1).
// Abends "DS001" (descriptor, high below low), "DS157", "DS158", "NEW01".
void qsxdsa27_read_adx(Zebsyscb *cb, int *found, int *rc, float low, float high,
                       const QSXAdxDescriptor *d, uint16_t section, QSXKBlockHeader **list);

// Record stream over the data file: the next record (null at the end of data or on failure,
// *rc then 0 or 8), a view into it (offset 8 or 12) and, for the `free` form, its file address.
const uint8_t *qsxdsa27_first_adx(Zebsyscb *cb, const QSXAdxDescriptor *d, const uint8_t **view,
                                  int32_t *address, int *rc);
const uint8_t *qsxdsa27_next_adx_value(Zebsyscb *cb, const QSXAdxDescriptor *d,
                                       const uint8_t **view, int *rc);
const uint8_t *qsxdsa27_next_adx_key(Zebsyscb *cb, const QSXAdxDescriptor *d,
                                     const uint8_t **view, int *rc);
const uint8_t *qsxdsa27_next_adx_free(Zebsyscb *cb, const QSXAdxDescriptor *d,
                                      const uint8_t **view, int32_t *address, int *rc);
// Positions at a record address first, then as next_adx_key (view 12) or next_adx_value (view 8).
const uint8_t *qsxdsa27_adx_key_at(Zebsyscb *cb, const QSXAdxDescriptor *d, int32_t address,
                                   const uint8_t **view, int *rc);
const uint8_t *qsxdsa27_adx_value_at(Zebsyscb *cb, const QSXAdxDescriptor *d, int32_t address,
                                     const uint8_t **view, int *rc);
