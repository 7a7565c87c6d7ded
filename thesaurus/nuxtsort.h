// The registration work-file sorter: records of (occurrence number, key, strength, relation code)
// delivered sorted by key and occurrence, or in input order, within bounded memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/fs/plainfile.h"
#include "thesaurus/nuxtdict.h"
#include "thesaurus/nuxtstatus.h"

// A record header, in memory and in a pair's header file (16 bytes, little-endian):
//   0 u32 occurrence | 4 u32 key offset | 8 u32 key length | 12 u8 strength | 13 zero
//   14 u8 class | 15 u8 sub-code
struct NuxtSortHdr {
  uint32_t occurrence = 0;
  uint32_t keyOffset = 0;
  uint32_t keyLength = 0;
  uint8_t strength = 0;
  NUXT_RELCODE code;
};
enum : uint32_t { NUXT_SORTHDR_SIZE = 16 };
void nuxt_EncodeSortHdr(const NuxtSortHdr &h, uint8_t out[NUXT_SORTHDR_SIZE]);
NuxtSortHdr nuxt_DecodeSortHdr(const uint8_t in[NUXT_SORTHDR_SIZE]);

// A sequential work file with its own buffer (reads or writes, never both at once).
struct NuxtSeqFile {
  CoPlainFile file;
  std::string name;
  std::vector<uint8_t> buf;
  size_t bufPos = 0;
  size_t bufLen = 0;
  int64_t filePos = 0;  // of the next read or buffered write
  int64_t done = 0;     // bytes delivered by reads or accepted by writes
  bool writing = false;
};

// One pair of work files: headers and keys.
struct NuxtSortPair {
  NuxtSeqFile hdr;
  NuxtSeqFile key;
  bool open = false;
  bool end = false;
  int64_t recordedHdrSize = 0;  // at the last close after writing; 0: the pair holds nothing
  NuxtSortHdr cur;
  uint8_t curKey[NUXT_MAX_KEY] = {};
};

struct NUXT_SORTER {
  // Pair 0: sorted run on disk; 1: merge target; 2: all records in input order.
  NuxtSortPair pair[3];
  std::vector<NuxtSortHdr> hdrs;
  std::vector<uint8_t> keys;
  uint32_t count = 0;     // records held in memory
  size_t keyUsed = 0;
  uint32_t pos = 0;       // next memory record to deliver
  bool sorted = true;
  // Memory limits (tests may lower them; production keeps 65,536 headers and 1 MiB of keys).
  uint32_t maxHeaders = 65536;
  uint32_t maxKeyBytes = 1u << 20;
  uint32_t flushes = 0;   // merges into pair 0 so far
};

// Names the six work files: names[p][0] the header file, names[p][1] the key file of pair p.
void nuxt_SortSetNames(NUXT_SORTER *s, const std::string names[3][2]);
// 'W' write: memory (520/300) and pair 2 for writing; 'R' replay: pair 2 for reading; 'S'
// sorted: the memory run sorted, pair 0 for reading. Failures as the pairs' (510/350, 511/354,
// 501/301, 511/355).
uint32_t nuxt_SortOpen(NUXT_SORTER *s, char mode, NUXT_STATUS *st);
// Adds a record (key 1-128 bytes, else 501/309); flushes memory into pair 0 when it is full.
uint32_t nuxt_SortAdd(NUXT_SORTER *s, uint32_t occurrence, const uint8_t *key, uint32_t length,
                      uint8_t strength, NUXT_RELCODE code, NUXT_STATUS *st);
// The next record in sorted order (mode S) or in input order (mode R). *length 0 at the end.
// `key` must hold 128 bytes.
uint32_t nuxt_SortNext(NUXT_SORTER *s, uint32_t *occurrence, uint8_t *key, uint32_t *length,
                       uint8_t *strength, NUXT_RELCODE *code, NUXT_STATUS *st);
uint32_t nuxt_SortNextInput(NUXT_SORTER *s, uint32_t *occurrence, uint8_t *key, uint32_t *length,
                            uint8_t *strength, NUXT_RELCODE *code, NUXT_STATUS *st);
// Sorts the memory run in place.
uint32_t nuxt_SortRun(NUXT_SORTER *s, NUXT_STATUS *st);
// Closes the files of the three pairs (517/351 for the first failed close).
uint32_t nuxt_SortClose(NUXT_SORTER *s, NUXT_STATUS *st);
// Closes and removes the six work files that exist (515/356 when a status is given) and frees the
// memory.
uint32_t nuxt_SortRemove(NUXT_SORTER *s, NUXT_STATUS *st);
