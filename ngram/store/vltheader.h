// Header, pattern directory, sparse directory index and skip directory of n-gram index key files,
// read and written through explicit big-endian codecs, and the directory lookup.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "ngram/store/vltfiles.h"

enum { VLT_HEADER_SIZE = 968, VLT_ENTRY_SIZE = 20, VLT_SPECIALS = 41, VLT_SPARSE_SIZE = 16, VLT_SKIPDIR_SIZE = 12,
       VLT_MAX_SLOTS = 32 };

// A pattern entry in host order; a 'V' pattern carries its continuation slots as raw images.
struct VltPattEntry {
  uint8_t kind;   // 'F', 'D', 'V', 'C'
  uint8_t slots;  // slots of the pattern
  uint8_t key[6];
  uint32_t pos;
  uint32_t len;
  int32_t lastdoc;
  uint8_t cont[VLT_MAX_SLOTS - 1][VLT_ENTRY_SIZE];  // continuation slots, as in the file
};

// The header in host order (offsets of the file in the comments).
struct VltHeader {
  char version[4];          // 0 "V2_4"
  int16_t ngram;            // 4
  int16_t charWidth;        // 6
  uint8_t codepage;         // 8
  uint8_t purpose;          // 9
  uint8_t disable;          // 10
  uint8_t wordRule;         // 11
  uint8_t classes[4];       // 16
  int16_t xgram;            // 30
  int32_t lastPostDoc;      // 32
  int32_t lastDoc;          // 36
  int32_t blockOffset;      // 40
  int32_t blockLength;      // 44
  int32_t fixedEntries;     // 48
  int32_t fixedSlots;       // 52
  int32_t varPatterns;      // 56
  int32_t varSlots;         // 60
  int32_t sparseEntries;    // 64
  int32_t postLength;       // 68
  int32_t documents;        // 72
  int32_t occurrences;      // 76
  int32_t totalLength;      // 80
  int32_t numItemPatterns;  // 84
  int32_t numberEntries;    // 88
  int32_t skipEntries;      // 92
  int32_t writeTime;        // 96
  int16_t keyCharWidth;     // 100 (0 in the file, 2 after reading)
  VltPattEntry special[VLT_SPECIALS];  // 148
};

struct VltSparseEntry {
  uint8_t prefix[4];
  int32_t first;
  int32_t total;
  int32_t rank;
};

struct VltSkipDirEntry {
  uint8_t source;  // 0 header slot, 1 directory entry
  uint16_t number;
  uint32_t pos;
  uint32_t len;
};

// The block map of a part (special slot 40) decoded whole, for a part whose files stay as they
// are while it is open (a search's part). Filled at the first need; not usable when the map is
// too large to hold or could not be read whole (the map is then read block by block, as
// without it). Emptied whenever the part's files are opened again.
struct VLT_BLOCKCACHE {
  bool tried = false;
  std::vector<int32_t> blocks;                      // block numbers, ascending
  std::vector<uint32_t> starts;                     // per block its first pair; one more at the end
  std::vector<std::pair<int32_t, int32_t>> pairs;   // (document, base) of every block in turn
  // A filled map ends its starts with the end of its pairs; one that failed holds nothing.
  bool usable() const { return !starts.empty(); }
  void clear() {
    tried = false;
    blocks.clear();
    starts.clear();
    pairs.clear();
  }
};

// An index part opened for reading.
struct VLT_OPENPART {
  VltHeader hdr;
  std::vector<VltSparseEntry> sparse;
  int keyLen;  // n-gram length x character width
  VLT_INDEXFILES files;
  std::vector<uint8_t> dirBuf;  // directory bytes of the last lookup's range (reused)
  // Set by the one who opens the part when its files do not change while it is open: the block
  // map is then decoded once and kept in blockCache.
  bool keepBlockMap = false;
  VLT_BLOCKCACHE blockCache;
};

// Codecs (no struct is cast). Decoders check the bytes they are given.
void vlt_EncodeHeader(const VltHeader &h, uint8_t out[VLT_HEADER_SIZE]);
void vlt_DecodeHeader(const uint8_t in[VLT_HEADER_SIZE], VltHeader *h);
void vlt_EncodeEntry(const VltPattEntry &e, uint8_t out[VLT_ENTRY_SIZE]);  // the first slot
void vlt_DecodeEntry(const uint8_t in[VLT_ENTRY_SIZE], VltPattEntry *e);
void vlt_InitHeader(VltHeader *h);

// The expected key-file length of a header, or -1 when its counts are negative or too large.
int64_t vlt_KeyFileLength(const VltHeader &h);

int vlt_ReadIndexHeader(VLT_INDEXFILES *f, VltHeader *h, std::vector<VltSparseEntry> *sparse, VLT_STATUS *gsp);
int vlt_TakeIndexHeader(VLT_OPENPART *p, const VltHeader &h, VLT_STATUS *gsp);
int vlt_CompareIndexHeader(const VltHeader &a, const VltHeader &b, VLT_STATUS *gsp);
int vlt_WriteIndexHeader(VLT_INDEXFILES *f, VltHeader *h, VLT_STATUS *gsp);
// The checks of a part opened for reading, against its header (taken into p->hdr): the key file
// has exactly the length the header implies and its counts are in order (16/517); the fields of
// fixed meaning hold possible values (code page 1 to 36, purpose 0 or 3, creation flags 0 to 3,
// word rule 0 or 1 and 0 in an item index, last documents not below -1: 16/518); the posting
// file is as long as the header says (16/515) and every special slot's list lies inside it
// (16/518). A part that fails them is damaged: its answers are not to be trusted.
int vlt_CheckPartHeader(VLT_OPENPART *p, VLT_STATUS *gsp);
// Opens a part for reading: files, header (23 for a foreign version), vlt_CheckPartHeader,
// sparse index.
int vlt_OpenPart(VLT_OPENPART *p, VLT_STATUS *gsp);
// Opens and closes the parts of index `name` (file letters `letters`) in `dirs` as a search opens
// them: the primary part, the secondary part when it exists, each followed by its X variant when
// its header counts more variable-length patterns than numeric-item patterns (a missing one:
// 3/223). A change of an index runs it first, so that the damage these checks find (header,
// directory, file lengths) stops the change with the error every search of the index answers.
// Answers 0 also when no file of the primary part exists (a new index).
int vlt_CheckIndexParts(const char *name, const char *dirs, const char *letters, VLT_STATUS *gsp);

int vlt_ReadPattEntry(VLT_INDEXFILES *f, VltPattEntry *e, int32_t number, const VltHeader &h, VLT_STATUS *gsp);
int vlt_ReadPattEntries(VLT_INDEXFILES *f, std::vector<VltPattEntry> *out, int32_t first, int32_t count,
                        const VltHeader &h, VLT_STATUS *gsp);
// The raw directory slots `first` .. `first + count - 1` (first -1: from the key position), 20
// bytes each, with the checks of vlt_ReadPattEntries; decoded one at a time by vlt_DecodeSlot
// (a continuation slot becomes kind 'C' with its image in cont[0]; unset fields are zero).
int vlt_ReadRawEntries(VLT_INDEXFILES *f, std::vector<uint8_t> *raw, int32_t first, int32_t count, const VltHeader &h,
                       VLT_STATUS *gsp);
void vlt_DecodeSlot(const uint8_t in[VLT_ENTRY_SIZE], VltPattEntry *e);
int vlt_ComparePattEntry(const VltPattEntry &a, const VltPattEntry &b);
// Directory lookup: the entry and number of `key` (keyLen bytes), or the insertion point and its
// entry, or number -1 / the sentinel (kind 0, key bytes 0xFF).
int vlt_FindPattern(const uint8_t *key, VLT_OPENPART *p, VltPattEntry *e, int32_t *number, VLT_STATUS *gsp);
int vlt_FindNumberPattern(int number, VLT_OPENPART *p, VltPattEntry *e, int32_t *entryNo, VLT_STATUS *gsp);
int vlt_SearchDirIndex(const uint8_t *key, const VLT_OPENPART *p, int *found);
int vlt_ReadSkipDirEntry(VLT_INDEXFILES *f, const VltHeader &h, int slot, VltSkipDirEntry *e, VLT_STATUS *gsp);

// Writing: stores an entry (class below 41 into the header slot, otherwise written to the
// directory and counted).
int vlt_PutPattEntry(VLT_INDEXFILES *f, VltHeader *h, const VltPattEntry &e, int cls, VLT_STATUS *gsp);
