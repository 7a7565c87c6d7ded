// Table control values, and the FIX and CAN tables of the word-pattern search.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "engine/kernel/utilities.h"
#include "services/buffer/zebsyscb.h"

// One (keyword code, address) pair of a control-value list. Codes: 10 index id (8 bytes),
// 11 copy stamp (8), 12, 13, 14, 15, 17, 20 u32 DOX values, 16 u16 DOX value, 19 FIX count and
// table (257 bytes), 21 DEX separator (1 byte); 99 or 0 ends the list. A code a kind does not
// carry leaves its address untouched; any other code takes no address.
struct QSXControlValue {
  int code;
  void *address;
};

// Reads control values of any copy (letters P, U, A, B, 1, 2). The copy must be open (DS003);
// its control record is read and proved (index id, "V03R0101", tag; in index families 1 and 2
// trailing 0xFF bytes of the stored id count as blanks): DS19A otherwise. *rc 0 or 8.
void qsxdsa19_get_values(Zebsyscb *cb, const char tag[4], int *rc,
                         std::initializer_list<QSXControlValue> values);
// Rewrites values of a DOX or FIX copy open for update (DS001 other kinds, DS005 not open for
// update): record 1 is read in the same call and only the given values change. *rc 0 or 8.
void qsxdsa20_set_values(Zebsyscb *cb, const char tag[4], int *rc,
                         std::initializer_list<QSXControlValue> values);

// FIX and CAN tables. Exchange areas are kernel storage blocks: data at QSX_BLOCK_DATA, the data
// length in the header's fill word. Every function sets *rc 0 or 8 (a trace was written).
// Reads FIX record (x, y) of dimension n (x and y below n, else DS021).
void qsxdsa21_read(Zebsyscb *cb, const char tag[4], int *rc, QSXKBlockHeader *area, int32_t n,
                   uint8_t x, uint8_t y);
// Fills a FIX copy open for write with n × n zero records.
void qsxdsa22_write(Zebsyscb *cb, const char tag[4], int *rc, int32_t n);
// Updates FIX record (x, y) of a copy open for update in place: its 3-byte head and m body bytes
// at record offset o + 2 from the source data.
void qsxdsa23_write(Zebsyscb *cb, const char tag[4], int *rc, QSXKBlockHeader *source, uint8_t x,
                    uint8_t y, int32_t recordLength, int32_t o, int32_t m, int32_t n);
// Reads the 16,370 data bytes of CAN block b (from 1).
void qsxdsa24_read_can(Zebsyscb *cb, const char tag[4], int *rc, QSXKBlockHeader *area, int32_t b);
// Appends the source's 16,370 data bytes as the next CAN block.
void qsxdsa25_write_can(Zebsyscb *cb, const char tag[4], int *rc, QSXKBlockHeader *source);

// Where FIX record k (from 1) lies for p records a block: block record number and slot.
void qsx_fix_place(int32_t k, int32_t p, int32_t *block, int32_t *slot);

// Writes the pending block of a DOX table open for write (marker 0xEC at the fill position,
// type 4), so that its writer can start a new block: the block starts again with the new record
// count in its first 4 bytes and 14 bytes used. "DS001" (not a concrete DOX tag), "DS004" (not
// open for write) end the request. Returns 0, or 8 when the write failed (status failed, trace
// "DS03A"); nothing pending or a failed table: 0.
[[nodiscard]] int qsxdsa05_flush_dox(Zebsyscb *cb, const char tag[4]);
