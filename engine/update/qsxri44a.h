// The key-index phase of a reorganisation: the key list's record layout and its compare routines
// (QSXIndexEngineInterface::reorgDixDex is declared with the engine).
#pragma once
#include <cstdint>

struct QSXSortList;

// Key list record, little-endian: {int32 new document number; DEX entry {uint16 L = key length
// + 2, key (L - 2 bytes)}}, at most 1032 bytes. The DIX entry's bytes after the key stay in the
// DIX.
constexpr uint32_t QSX_KEY_RECORD_MAX = 1032;

// Record sort list compare routines over two key list records, in the order of the document id
// index: the key bytes compared as unsigned bytes, a shorter key first on an equal prefix. With
// the separator (the char the list's caller value points to) each key is cut before its first
// separator byte. Negative, 0, positive.
int reorgKeyCompareSep(const uint8_t *a, const uint8_t *b, QSXSortList *list);
int reorgKeyCompare(const uint8_t *a, const uint8_t *b, QSXSortList *list);
