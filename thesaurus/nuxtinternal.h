// Steps shared by the reading operations (lookup, expansion, dump): opening a dictionary for
// reading and searching its word index.
#pragma once
#include <cstdint>
#include <vector>

#include "thesaurus/nuxtdict.h"
#include "thesaurus/nuxtlock.h"
#include "thesaurus/nuxtrefer.h"

// An open dictionary and the search state of its word index.
struct NuxtLookupCtx {
  NUXT_FILESET *fs;
  const NUXT_DICTHEADER *header;
  const char *name;
  const char *directory;
  NUXT_SEARCHBUF **slot;  // null: the search state lives only for the call
};

// Settles an unfinished replacement, checks that the dictionary exists (543 with `absentEc`),
// takes lock level 4, opens set 0 and reads its header. *locked tells nuxt_CloseForReading what
// to release.
uint32_t nuxt_OpenForReading(const NUXT_OPTION *options, const char *name, const char *directory,
                             uint32_t absentEc, NuxtLockState *lk, NUXT_FILESET *fs,
                             NUXT_DICTHEADER *h, bool *locked, NUXT_STATUS *st);
// Closes the files and releases lock level 4 (into a scratch status after a failure).
void nuxt_CloseForReading(const NUXT_OPTION *options, const char *name, const char *directory,
                          NuxtLockState *lk, NUXT_FILESET *fs, bool locked, NUXT_STATUS *st);

// Searches the word index for the normalised word: the hits (occ_doc is a word number) sorted by
// weight and word number.
uint32_t nuxt_SearchWord(NuxtLookupCtx *ctx, const uint8_t *key, uint32_t keyLen,
                         uint16_t precision, const uint8_t masks[2], std::vector<VLT_OCC> *hits,
                         NUXT_STATUS *st);
// Normalises the caller's word into `norm` (its length in *normLen) and searches the word index
// for it (nuxt_SearchWord); an empty `hits` means the word is not registered.
uint32_t nuxt_FindWord(NuxtLookupCtx *ctx, const NUXT_WORD *word, uint8_t (&norm)[NUXT_MAX_KEY + 1],
                       int *normLen, std::vector<VLT_OCC> *hits, NUXT_STATUS *st);
// Looks the word up and walks its relations breadth first, appending to out[*count...] up to the
// path's maximum number of words (truncation indicator of the status set when cut).
uint32_t nuxt_Lookup(NuxtLookupCtx *ctx, const NUXT_WORD *word, const NUXT_PATH *path,
                     NUXT_WORDENTRY *out, uint32_t *count, NUXT_STATUS *st);
