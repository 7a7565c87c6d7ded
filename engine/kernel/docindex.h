// The document number index (DIX), the document id index (DEX), the document length lookup and
// the small utilities of the result-collection runtime.
#pragma once
#include <cstdint>
#include <cstring>

#include "common/base/coding.h"

#include "engine/kernel/utilities.h"
#include "services/buffer/zebsyscb.h"

// Entry areas are kernel storage blocks: variable parts packed from the data start, 32-bit
// numbers growing downwards from the trailer word (qsx_block_bounds), the header's entry count.
//   DIX front part: {u16 L = 2 + id length, id, u32 companion word}
//   DEX record:     {u16 L = 2 + id length, id}
constexpr int32_t QSX_DOC_BLOCK = 61440;
constexpr int32_t QSX_DOC_ID_MAX = 1024;  // longest id the tables store and the readers decode

// An entry area being filled: entries packed upwards from the data start, a 4-byte number slot
// per entry downwards from the trailer, the count in the header. Memory only; the block is the
// caller's.
struct QSXEntryArea {
  QSXKBlockHeader *block = nullptr;
  uint8_t *data = nullptr, *trailer = nullptr, *write = nullptr, *slot = nullptr;

  // Lays out the block `p` of `size` bytes with its eye-catcher (16 characters), empty.
  void init(void *p, const char *eye, uint32_t size) {
    block = static_cast<QSXKBlockHeader *>(p);
    std::memcpy(block->eye, eye, 16);
    block->size = size;
    qsx_block_bounds(block, &data, &trailer);
    empty();
  }
  void empty() {
    write = data;
    slot = trailer;
    block->count = 0;
    block->fill = QSX_BLOCK_DATA;
  }
  // Bytes between the entries and the number slots.
  uint32_t free() const { return slot > write ? static_cast<uint32_t>(slot - write) : 0; }
  // Appends n entry bytes and their number. REQUIRES: n + 4 bytes free.
  void add(const uint8_t *bytes, uint32_t n, uint32_t number) {
    std::memcpy(write, bytes, n);
    write += n;
    store_u32le(slot, number);
    slot -= 4;
    ++block->count;
    block->fill = static_cast<uint32_t>(write - reinterpret_cast<uint8_t *>(block));
  }
};

// Appends the area's entries to a DIX copy (tag "ADIX", "BDIX", "1DIX", "2DIX") opened for
// writing. *rc 0, or 8 after a trace: DS00A broken copy, DS32A number not ascending (earlier
// entries kept), DS32B block write failed (copy broken), DS32C bad area or fixed id length.
// Ends through g_abend_func: DS001 (tag), DS004 (not open for write).
void qsxdsa32_write_dix(Zebsyscb *cb, const char tag[4], uint8_t *rc, QSXKBlockHeader *area);
// Reads a DIX copy (A, B, 1, 2, P, U, or X = primary and update). Without `start`: translates
// the area's numbers into front parts (L = 2 for a number that is absent); with `start`: returns
// the entries above *start in ascending number order (X merges both copies). Byte 4 of the
// request block 'f' restarts the reader, which sets it to 'n'. An area whose fill word is 1 only
// clears the saved exhausted flags. *rc 0 (also when the area filled: DS33B, DS33C) or 8 (DS00A,
// DS33A failed or damaged block, side broken; DS00B-D stamps). Abends DS001, DS002.
void qsxdsa33_read_dix(Zebsyscb *cb, const char tag[4], uint8_t *rc, const uint32_t *start,
                       QSXKBlockHeader *area);

// Appends the area's ids with their numbers to a DEX copy opened for writing. *rc 0 or 8 (DS00A,
// DS30A order or bad id, DS30B block write failed). Ends through g_abend_func: DS001, DS004,
// DS030 (more than 256 consecutive blocks share one 128-byte key prefix: the copy is marked
// failed and its close removes its files and reports 8).
void qsxdsa30_write_dex(Zebsyscb *cb, const char tag[4], uint8_t *rc, QSXKBlockHeader *area);
// Reads a DEX copy. Without `start`: the number of every id of the area goes to its number word
// (0 when absent; the update copy answers first); `sorted` 'N' sorts the ids first through a
// record sort list. With `start` (a record {L, id}, L = 0 from the beginning): the ids after it
// with their numbers. *rc 0 or 8 (DS00A, DS31A failed or damaged block, DS31B-D sort failures,
// DS00B-D stamps). Abends DS001, DS002.
void qsxdsa31_read_dex(Zebsyscb *cb, const char tag[4], uint8_t *rc, const uint8_t *start,
                       QSXKBlockHeader *area, char sorted);

// Fills the length (the DIX companion word) of every entry {u32 number, u32 length} of the
// lookup area (entries from the data start, count in the header); 1 for a number in no copy.
// The update side is asked first. A fill word of 1 only clears the exhausted flags. `reserved`
// must be 0. *rc 0 or 8 (as the DIX reader). Abends DS001, DS002.
void qsxdsa70_read_doc_lengths(Zebsyscb *cb, const char tag[4], uint8_t *rc, int32_t reserved,
                               QSXKBlockHeader *area);

// Sort callbacks: signed 32-bit numbers; 8-byte occurrences {i32, i16, u8, u8} (little-endian)
// compared field by field. -1, 0, 1.
int qsx_compare_numbers(const void *a, const void *b);
int qsx_compare_occurrences(const void *a, const void *b);
// a := a AND b, a := a XOR b over 256-byte maps, 64 bits at a time.
void qsx_map_and(uint8_t *a, const uint8_t *b);
void qsx_map_xor(uint8_t *a, const uint8_t *b);
// The index identifier (8 bytes) and the 16-bit dataset value (DOX control value 16) of the
// session's dataset access record; null / 0 without one.
[[nodiscard]] const uint8_t *qsx_dbar_index_id(Zebsyscb *cb);
[[nodiscard]] int16_t qsx_dbar_value16(Zebsyscb *cb);
