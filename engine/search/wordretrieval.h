// Word retrieval GETW, GETX and GETY (module qsxsr20): the index words that a query term matched,
// with their texts and hit counts, read back from the query's argument and word lists.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

// The word retrieval block: one per session, made on first use. Memory only; kernel storage
// chained to the control block, so it is freed with the session's storage.
struct QSXWordRetrieval {
  int16_t queryList;        // list number of the lists read
  int16_t wanted;           // the number wanted by the last request with text
  char letter[2];           // the letter of the argument found
  int16_t words;            // words of the argument found, 0 when none
  int16_t remaining;        // words still to deliver (the continuation counter)
  int16_t items;            // items delivered by the last call
  int16_t continueRecord;   // word-list position where an interrupted copy continues
  int16_t continueOffset;
  char kind;                // the code of the interrupted copy ('W' GETW, 'X' GETX, 'Y' GETY)
  char state;               // the argument's lookup state
  char outLetter;           // header letter of the interrupted copy
  int32_t singleHits;
};

// Output of the three requests, at request block offset 48 (all little-endian):
//   0 int16 output length (16 + 12 × items, + texts), 2 int16 query list number, 4 int32 items,
//   8 letter, 9 lookup state, 10 int16 words of the argument, 12 int16 items (as the search
//   engine reads the count), 14 int16 words still to deliver; then 12-byte items, then the texts.
constexpr int QSX_GETW_HEADER = 16;
constexpr int QSX_GETW_ITEM = 12;

// Runs GETW, GETX or GETY (the request block's code) for the session's current query.
// REQUIRES: the session's query lists exist ("QUARGUML" record 0 of `queryList`, the word list
// written by the word lookup). `queryReady` is false when no query was set up or completed.
// Abends: SR730 ("20.20" no query, "20.21" another code), SR731 (list positioning "20.04" to
// "20.06"), SR732 (no argument carries the wanted number). The output takes at most the
// capacity and at most 32,767 bytes (what its length word states); a full output area is return
// code 4 with the continuation flag and the request's own code as the session's continuation code.
void qsxsr20_retrieve(Zebsyscb *cb, QSXWordRetrieval **block, int16_t queryList, bool queryReady);

// The decimal digits of a text as one number ("a1b2" is 12); digits past 2^31 - 1 give -1.
[[nodiscard]] int32_t qsxsr20_digits(const char *text, int32_t length);
