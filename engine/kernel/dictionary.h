// The dictionary table DIC: block writer, cursors and word lookup.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

struct QSXDicCursor;
struct QSXTableControl;

// A word to put: its text (single-byte with flag 1, two-byte big-endian units with flag 0), its
// length in bytes and its 32-bit value.
struct QSXDicWord {
  const uint8_t *text;
  uint16_t length;
  uint8_t flag;
  uint32_t value;
};

// The word-entry area the cursor positioning fills (caller memory, at least 300 bytes):
//   0 u16 area size, 2 u16 bytes used (268 + 12 a section), 4 u16 word length, 6 text (254),
//   260 width flag, 261 u32 word value, 265 u16 section count, 268 sections of 12 bytes
//   {u16 number, 2 spare, u32 value 1, u32 value 2}.
constexpr int QSX_DIC_AREA_MIN = 300;
constexpr int QSX_DIC_AREA_HEAD = 268;

// Writing (steps 1-4). Each returns 0, or 8 after the trace of its reason (code table of the
// module); fatal conditions (DS001, DS004, DS012, DS013) end the request.
[[nodiscard]] int qsxdsa04_write_header(Zebsyscb *cb, const char tag[4]);
[[nodiscard]] int qsxdsa04_put_word(Zebsyscb *cb, const char tag[4], const QSXDicWord &word);
[[nodiscard]] int qsxdsa04_put_section(Zebsyscb *cb, const char tag[4], uint16_t number,
                                       uint32_t value1, uint32_t value2);
// Appends n list values; answers the number written (fewer after a failure).
[[nodiscard]] int qsxdsa04_put_list(Zebsyscb *cb, const char tag[4], int n, const uint16_t *values);

// Reading (steps 5-8).
// Reads the header block: 0 with the stamp and identifier (8 bytes each, pointing into the
// cursor), or 8 (DS19B, DS19A).
[[nodiscard]] int qsxdsa04_read_header(Zebsyscb *cb, const char tag[4], const uint8_t **stamp,
                                       const uint8_t **identifier);
// Positions the cursor (modes E exact, G first not below, N next, C next as stored, F first not
// below as stored) and fills the word-entry area. Returns 0 (found, all sections delivered),
// 4 (not found: *endFlag 1; more sections than fit: *endFlag 0) or 8.
[[nodiscard]] int qsxdsa04_open_cursor(Zebsyscb *cb, const char tag[4], int keyLength, char reuse,
                                       char mode, const uint8_t *key, char sections,
                                       uint8_t *area, int *endFlag);
// Copies up to n list values of the current word; the number copied, or -1.
[[nodiscard]] int qsxdsa04_read_list(Zebsyscb *cb, const char tag[4], int n, uint16_t *values);

// The dictionary list table DIL: the same blocks and cursor with text entries (I groups: items
// {u16 length counting itself and the flag, width flag, text}) in place of list values.
[[nodiscard]] int qsxdsa06_write_header(Zebsyscb *cb, const char tag[4]);
// Refuses a word below the previous one, comparing whole words (byte order, shorter first).
[[nodiscard]] int qsxdsa06_put_word(Zebsyscb *cb, const char tag[4], const QSXDicWord &word);
[[nodiscard]] int qsxdsa06_put_section(Zebsyscb *cb, const char tag[4], uint16_t number,
                                       uint32_t value1, uint32_t value2);
[[nodiscard]] int qsxdsa06_put_entry(Zebsyscb *cb, const char tag[4], const uint8_t *text,
                                     uint16_t length);
[[nodiscard]] int qsxdsa06_read_header(Zebsyscb *cb, const char tag[4], const uint8_t **stamp,
                                       const uint8_t **identifier);
// Modes E, G, N (C and F: DS001).
[[nodiscard]] int qsxdsa06_open_cursor(Zebsyscb *cb, const char tag[4], int keyLength, char reuse,
                                       char mode, const uint8_t *key, char sections,
                                       uint8_t *area, int *endFlag);
// The next text entry of the current word into `buffer` (at least 256 bytes; single-byte texts
// widened, at most 127 characters): 1 with *length, 0 when the word has no more entries, -1.
[[nodiscard]] int qsxdsa06_read_entries(Zebsyscb *cb, const char tag[4], uint8_t *buffer,
                                        int32_t *length);

// Frame hooks: made after a dictionary table opened (mode 'W' or 'R'); closed (the last block
// written for a writer: false when that failed); freed.
[[nodiscard]] QSXDicCursor *qsx_dic_cursor_create(Zebsyscb *cb, QSXTableControl *table);
[[nodiscard]] bool qsx_dic_cursor_close(Zebsyscb *cb, QSXTableControl *table);
void qsx_dic_cursor_free(QSXDicCursor *cursor);
// True when the copy must lose its files at close (a limit refused a word).
[[nodiscard]] bool qsx_dic_cursor_discard(const QSXDicCursor *cursor);
