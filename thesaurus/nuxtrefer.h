// Lookup of a word with its related words through the dictionary's n-gram word index, the list
// of top words, and the expansion of an n-gram search condition by related words.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ngram/base/vltrecords.h"
#include "ngram/search/vltdriver.h"
#include "thesaurus/nuxtdict.h"
#include "thesaurus/nuxtstatus.h"

// 80 bytes: the word to look up.
struct NUXT_WORD {
  char text[64];        // in the dictionary's code page
  uint16_t length;      // 1-64
  uint16_t precision;   // 100
  uint8_t mask[2];      // mask characters of the word-index search, 0 for none
  uint8_t reserved[10];
};
static_assert(sizeof(NUXT_WORD) == 80, "NUXT_WORD layout");

// 2 bytes: a user relation to follow.
struct NUXT_CUSTOMREL {
  uint8_t kind;    // 5 class 3, 6 class 1, 7 class 2
  uint8_t number;  // 1-128
};

// What to follow. A 48-byte record with a 4-byte pointer at 20 in its byte layout; this 64-bit
// build keeps the fields' order and widths, puts the pointer at its natural alignment and names
// the padding, so callers fill the same fields under the same names.
struct NUXT_PATH {
  uint8_t relations;      // 0x80 synonym, 0x40 related, 0x20 higher, 0x10 lower
  uint8_t userRelations;  // 0x40 class 3, 0x20 class 1, 0x10 class 2
  uint8_t reserved2[14];
  int32_t customCount;
  uint8_t pad20[4];       // not examined
  const NUXT_CUSTOMREL *custom;
  uint32_t maxWords;
  int32_t maxDepth;
  uint8_t minStrength;
  uint8_t reserved41[15];
};
static_assert(sizeof(NUXT_PATH) == 56 && offsetof(NUXT_PATH, custom) == 24 &&
                  offsetof(NUXT_PATH, minStrength) == 40,
              "NUXT_PATH layout");

enum : uint8_t {
  NUXT_PATH_SYNONYM = 0x80,
  NUXT_PATH_RELATED = 0x40,
  NUXT_PATH_HIGHER = 0x20,
  NUXT_PATH_LOWER = 0x10,
  NUXT_PATH_USER3 = 0x40,
  NUXT_PATH_USER1 = 0x20,
  NUXT_PATH_USER2 = 0x10,
};

// 16 bytes: the relation through which a word was reached.
struct NUXT_RELITEM {
  uint8_t kind;    // 1 synonym, 2 related, 3 higher, 4 lower, 5-7 user relation; 0 matched
  uint8_t number;  // user number for kinds 5-7
  uint8_t reserved[14];
};

// 192 bytes: one found word.
struct NUXT_WORDENTRY {
  char text[128];
  uint16_t length;
  uint8_t reserved130[2];
  uint32_t depth;
  uint8_t strength;
  uint8_t reserved137[7];
  NUXT_RELITEM relation;
  int32_t parent;  // entry it was reached from; -1 for the searched word or none
  uint8_t reserved164[28];
};
static_assert(sizeof(NUXT_WORDENTRY) == 192 && offsetof(NUXT_WORDENTRY, depth) == 132 &&
                  offsetof(NUXT_WORDENTRY, relation) == 144 &&
                  offsetof(NUXT_WORDENTRY, parent) == 160,
              "NUXT_WORDENTRY layout");

struct NUXT_WORDINF {
  NUXT_WORDENTRY *entries;  // room for the path's maximum number of words
  uint32_t count;
  uint8_t reserved[4];
};

// The search state kept behind the caller's handle slot between lookups.
struct NUXT_SEARCHBUF {
  VLT_SEARCHHANDLE *engine;
  VLT_COND cond;
  VLT_RESULT result;
  VLT_CONDITEM item;
};

// 32 bytes: byte 0 must be 1.
struct NUXT_EXPANDOPT {
  uint8_t version;
  uint8_t reserved[31];
};

struct NUXT_EXPANDINFO {
  NUXT_WORDENTRY *entries;
  uint32_t count;
  uint8_t reserved[4];
};

// Owned by the caller's handle slot: what the new condition points into.
struct NUXT_EXPANDHANDLE;

// A relation code as a relation item.
NUXT_RELITEM nuxt_RelItem(NUXT_RELCODE code);
// The 96-byte relation mask of a path: 0, or 503/309 (user number 0 or above 128) or 503/310
// (a kind other than 5-7).
uint32_t nuxt_RelationMask(const NUXT_PATH *path, uint8_t mask[96], NUXT_STATUS *st);
// True when `code` is selected by `mask`.
bool nuxt_Followed(const uint8_t mask[96], NUXT_RELCODE code);

extern "C" {
void vltNUXTrefer(NUXT_SEARCHBUF **slot, const char *name, const char *directory,
                  const NUXT_WORD *word, const NUXT_PATH *path, void *reserved,
                  NUXT_WORDINF *result, NUXT_STATUS *st) noexcept;
void vltNUXTrefer_Release(NUXT_SEARCHBUF **slot, NUXT_STATUS *st) noexcept;
void vltNUXTexpandSearchCond(NUXT_EXPANDHANDLE **slot, const char *name, const char *directory,
                             const VLT_COND *cond, const NUXT_PATH *path,
                             const NUXT_EXPANDOPT *options, void *reserved, VLT_COND *newCond,
                             NUXT_EXPANDINFO **info, NUXT_STATUS *st) noexcept;
void vltNUXTexpandSearchCond_Release(NUXT_EXPANDHANDLE **slot, NUXT_STATUS *st) noexcept;
}
