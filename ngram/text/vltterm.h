// Preparation of search terms: internal words, case folding, mask characters, Hangul
// alternatives, word scanner, start check and stemmer.
#pragma once
#include <cstdint>

#include "ngram/base/vltrecords.h"

// Builds the Hangul alternatives of a word term on code pages 3, 13 and 34 (one entry per
// character; none at all leaves the list null); clears the list first in every case.
// No memory: 11/1999.
int vlt_HangulPrepare(VLT_CPDESC desc, VLT_TERM *term, VLT_STATUS *gsp);
void vlt_HangulFree(VLT_TERM *term);
void vlt_HangulFreeAll(VLT_TERM *terms, int count);

// Prepares `count` terms for an index whose term options are `opts` (code-page index,
// index_purpose, disable, word_rule). When `wordBuf` is given one zeroed block for every word's
// internal form is allocated into it (the caller frees it with free) and the words are normalised
// into it; otherwise the words are already internal. Failures: 11/1108, 111/1109, 111/1110,
// 11/1999, and those of normalisation.
int vlt_PrepareTerm(VLT_TERM *terms, int count, VLT_CPDESC desc, const uint8_t opts[4],
                    vlt_uchar **wordBuf, VLT_STATUS *gsp);
// Frees the stem work records that vlt_PrepareTerm attached.
void vlt_FreeTermWork(VLT_TERM *terms, int count);
