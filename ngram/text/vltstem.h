// The English suffix stemmer of the n-gram engine's word terms.
#pragma once
#include <cstdint>

#include "ngram/base/vltrecords.h"

enum { VLT_STEM_MAX = 768 };

// The stem work record of one query word.
struct VLT_STEMWORK {
  vlt_uchar word[VLT_STEM_MAX];  // the word in internal form
  int16_t wordLen;               // bytes, 1-768
  uint8_t letters[VLT_STEM_MAX];
  int16_t count;
  uint8_t marks[VLT_STEM_MAX];   // per prefix length - 1: 0, 'Y' stem, 'O' stem stripped again
};

// Without a document word: extracts the query's letters, marks its stems and gives the byte
// length of the shortest stem in *shortest; answers 0. With one: answers 1 when the two words
// share a marked stem, else 0. A word of more than 768 bytes (or a query of none): 17/1308, -1.
int vlt_StemMatch(VLT_STEMWORK *work, int width, int *shortest, const vlt_uchar *docWord, int docLen,
                  int utf8, VLT_STATUS *gsp);
// The stripping core over `n` letters; with query letters and marks answers 1 as soon as a shared
// stem is found.
int vlt_StemMarks(const uint8_t *letters, int n, uint8_t *marks, const uint8_t *qLetters, int qCount,
                  const uint8_t *qMarks);
bool vlt_EndsWith(const uint8_t *letters, int count, const char *ending);
int vlt_StemLetters(const vlt_uchar *word, int length, int width, uint8_t *letters);
int vlt_StemLettersU8(const vlt_uchar *word, int length, uint8_t *letters);
