// Index creation of the n-gram engine: the creation calls, the work area, pattern extraction into
// the pool, sorted runs, the merge of runs into a part, and the X part.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/base/bulkmemory.h"
#include "ngram/base/vltrecords.h"
#include "ngram/base/vltsysparm.h"
#include "ngram/store/vltpost.h"

// The resolved creation parameters (68 bytes in the interface; in memory here).
struct VLT_CREATEINFO {
  int16_t ngram;
  int16_t xgram;
  int16_t charWidth;
  int16_t keyCharWidth;
  uint8_t classes[4];  // word start 0x11, word end 0x12, begin marker 8, numeric item 0x1F or 0
  uint8_t codepage, purpose, disable, wordRule;
  int32_t vvglength;  // -1 when no creation parameters were given
  VltIgnoreCaseFn fold;  // case folding of searches and the X part; null when the index folds
};

// One pool record (16 bytes): kind, key (6), byte 7, document, position; a continuation record
// holds 'C', its key byte count and up to 14 key bytes.
struct VltPoolRec {
  uint8_t b[16];
};

// The sort of a run (vltpattern.cpp): its records grouped by key, the groups in key order, and
// each record's group.
struct VltRunGroup {
  uint64_t key;     // category in the top byte; class and kind, the six key bytes, or a word's hash
  uint8_t kind;     // byte 0 and byte 7 (class, or a word's record count) of its first record
  uint8_t byte7;
  uint32_t count;   // records of the group
  uint32_t start;   // where its range of the sort array starts (its end once filled)
  uint32_t keyAt;   // a word: where its key lies in the word bytes, and its length
  uint32_t keyLen;
};
struct VltRunSlot {  // a slot of the hash table of the groups
  uint64_t key;
  uint32_t group;  // group index + 1, 0 for an empty slot
  uint32_t count;  // records counted so far
};
struct VltRunSort {
  std::vector<VltRunGroup> groups;
  std::vector<VltRunSlot> slots;
  std::vector<uint8_t> words;   // the keys of the word groups
  std::vector<uint32_t> order;  // group indexes in key order
  // The group of each record, in a mapping of its own: given back to the system when freed, it
  // never leaves a large free block in the heap that would hold pages between runs.
  std::vector<uint32_t, CoBulkAllocator<uint32_t>> refs;
};

// The creation work area (the caller holds only its address).
struct VLT_CREATWRK {
  char eye[9];  // "CREATWRK" (or "MERGEWRK")
  char built;   // 'Y' once a run was written
  bool failed;  // the last call failed after its last flush: only termination is allowed
  VLT_CREATEINFO info;
  VltHeader hdr;  // header of the part being built
  int keyLen;
  // Pool.
  std::vector<VltPoolRec> pool;
  size_t poolCap;   // records
  size_t growStep;  // records
  size_t curDocStart;
  int32_t lastRecorded;
  VltRunSort runSort;  // the sort of the last run, its memory kept for the next
  VltByteBuf runPostBuf, runKeyBuf;  // the file buffers of the runs, kept from run to run
  // Runs (the merge list) and file sets.
  std::vector<int> runs;  // part codes of the run work files
  int mergeCap;
  char wrkdir[VLT_DIR_MAX];
  char outdir[VLT_DIR_MAX];
  char name[16];
  const char *letters;
  VLT_INDEXFILES sets[8];
  char xOutcome;
  int32_t oldSecondaryV;
  int target;  // index into sets (2 or 3)
  bool keepFirstInput;  // the secondary part is the merge's first input and stays
  char operation;
  char primaryExists, secondaryExists;
  int32_t currMax;
  int32_t blockNo, blockOffset;  // block state continued from the existing part
  // Flush continuation: the last document of the previous run, and its block, offset and base.
  int32_t runLastDoc = -1, runBlock = 0;
  int64_t runOffset = -32, runBase = 0;
  VLT_STEPTIMER timer;
  char displaylog, batchonline;
  int32_t pendingDoc, pendingLast, pendingLen;
  char specialKind;
  bool keepCopies = false;  // released without deleting its new and work copies
  int secondaryX = -1;      // merge: the set holding the merged secondary part's X part, -1 none
};

extern "C" {
void VLTcreateIndexInit(void **cwpp, const char *idxname, const char *outdir, const char *wrkdir, int operation,
                        int batchonline, const VLT_CPARM *hcparmp, const VLT_SYSPARM *sysp, int32_t *currmaxdoc,
                        VLT_STATUS *gsp) noexcept;
void VLTcreateIndexOneDoc(void *voidcwp, const char *docmp, int32_t doclen, int32_t docno, int32_t *startpos,
                          const VLT_BOUNDARY *beip, VLT_STATUS *gsp) noexcept;
int32_t VLTcreateIndexPluralDoc(void *voidcwp, int32_t docnum, const VLT_DOCENTRY *docs, int32_t *processed,
                                VLT_STATUS *gsp) noexcept;
void VLTcreateItemIndexOneDoc(void *voidcwp, int32_t docno, int32_t item_num, const VLT_ITEM *item,
                              VLT_STATUS *gsp) noexcept;
int32_t VLTcreateItemIndexPluralDoc(void *voidcwp, int32_t docnum, const VLT_ITEMDOCENTRY *docs,
                                    int32_t *processed, VLT_STATUS *gsp) noexcept;
void VLT_createIndexLast(void *cwp, VLT_STATUS *gsp) noexcept;
void VLT_createIndexTerm(void *cwp, int proc, VLT_STATUS *gsp) noexcept;
}

// Internal steps (vltpattern.cpp, vltmerge.cpp).
// Records one occurrence: kind a special class (0..32), '&' (38, position = document length),
// ')' (n-gram when chars is 0, else a word of `chars` characters) or '*' (number pattern when chars
// is 0, else a numeric-item key of `chars` key characters).
int vlt_AddPattern(VLT_CREATWRK *cw, int kind, const uint8_t *key, int chars, int32_t doc, int32_t pos,
                   VLT_STATUS *gsp);
int vlt_AddNumberPattern(VLT_CREATWRK *cw, int number, int32_t doc, int32_t pos, VLT_STATUS *gsp);
// Writes the pool (or its first `count` records) as one sorted run.
int vlt_PattFlush(VLT_CREATWRK *cw, size_t count, VLT_STATUS *gsp);
// Records the patterns of one normalised text document / one item document.
int vlt_TextPatterns(VLT_CREATWRK *cw, const vlt_uchar *text, int len, int32_t docno, int32_t start,
                     const std::vector<const vlt_uchar *> &delims, const std::vector<int> &delimNos,
                     const std::vector<std::pair<const vlt_uchar *, int>> &fieldPoints, int mode, int32_t *last,
                     VLT_STATUS *gsp);
// Merges the runs (and the kept first input) into the target part, block-mapping new documents.
int vlt_MergeRuns(VLT_CREATWRK *cw, VLT_INDEXFILES *target, bool finalPart, VLT_STATUS *gsp);
// Renumbering vector of one input of a two-part merge: ascending pairs (highest old word slot,
// shift); a word whose first slot in the V region was x has number x + s in the merged part, s
// of the first pair whose old slot is at least x.
using VltRenumber = std::vector<std::pair<int32_t, int32_t>>;
// Adds a pair: the same old slot as the last pair replaces its shift, the same shift extends it,
// anything else is appended (the list grows by 1024 pairs: 11/609 without memory).
int vlt_RenumberAdd(VltRenumber *v, int32_t old, int32_t shift, VLT_STATUS *gsp);
// The new number of old slot `old`; false when it lies beyond the vector.
bool vlt_RenumberLookup(const VltRenumber &v, int32_t old, int32_t *out);
// Merges finished parts (kept, already block-mapped, in ascending document order; 16/38
// otherwise) into the target part. With `vecs` the list must hold exactly two parts (17/34) and
// vecs[i] receives the renumbering vector of part i's word slots.
int vlt_MergeParts(VLT_CREATWRK *cw, const std::vector<VLT_INDEXFILES *> *parts, VLT_INDEXFILES *target,
                   bool finalPart, VLT_STATUS *gsp, VltRenumber *vecs = nullptr);
// Merges the X parts of two normal parts (either may be null: none) into `xtarget` for their
// merged normal part, renumbering each input's documents (word slots) through its vector; a
// document both inputs give is written once, from the first. 17/605 for an input that is not an
// X part, 11/606 no memory, 17/607 a record beyond its list, 17/608 a document beyond the vector,
// 6/4/5 with 610-613 for seek, read and write failures.
int vlt_XMerge(VLT_INDEXFILES *x1, VLT_INDEXFILES *x2, const VltRenumber *v1, const VltRenumber *v2,
               VLT_INDEXFILES *xtarget, int displaylog, VLT_STATUS *gsp);
// The primary/secondary merge of one index kind: a merge work area ("MERGEWRK") in *mwpp with the
// merged part in the work copy of the index directory (status 1 a requested merge, 3 after a
// creation whose work area `cw` is taken over). 20 without a primary part; without a secondary
// part an empty merge.
int vlt_MergeIndexBody(void **mwpp, const char *idxname, const char *idxdir, const char *letters,
                       const char *wrkdir, const VLT_SYSPARM *sysp, int status, void *cw, VLT_STATUS *gsp);
// Finishes it: 'G' puts the merged part in place of primary and secondary (one transition), 'C'
// discards it; the area is released. 1/29 for a foreign area, 2/30 for another letter.
int vlt_MergeIndexFinishBody(void *mw, int proc, VLT_STATUS *gsp);
// Parts of the finish for the merge interface, which runs both index kinds' steps as one
// transition: whether `mw` is a live merge area; the steps of its 'G' (1/29 for a foreign area);
// its release (with "Cancelled." shown when `cancelled`); marking it to keep its copies on disk.
bool vlt_IsMergeArea(void *mw);
int vlt_MergeFinishSteps(void *mw, std::vector<VltStep> *steps, VLT_STATUS *gsp);
void vlt_MergeRelease(void *mw, bool cancelled);
void vlt_MergeKeepCopies(void *mw);
// Builds the X part of a finished normal part; answers the X outcome in cw->xOutcome.
int vlt_CreateXIndex(VLT_CREATWRK *cw, VLT_INDEXFILES *normal, VLT_INDEXFILES *xtarget, VLT_STATUS *gsp);
// True when a transition record of index `name` is left in `dir`: a 'G' whose step failed
// after the record was written. Its new copies must then stay, for the next open completes it.
bool vlt_TransitionPending(const char *dir, const char *name);
// Releases the work area's pool, runs and files of sets 3, 4, 7 and 8.
void vlt_ReleaseCreation(VLT_CREATWRK *cw);
// Trace items of the creation calls (vltcreatetrace.cpp); nothing while the trace is off. The
// caller's records are read only within their stated counts.
void vlt_TraceInitArgs(void **cwpp, const char *idxname, const char *outdir, const char *wrkdir, int operation,
                       int batchonline, const VLT_CPARM *hcparmp, const VLT_SYSPARM *sysp, const int32_t *currmaxdoc,
                       const VLT_STATUS *gsp);
void vlt_TraceCreateInfo(const char *name, const VLT_CREATEINFO &info);
void vlt_TraceDocArgs(const void *voidcwp, const char *docmp, int32_t doclen, int32_t docno, const int32_t *startpos,
                      const VLT_BOUNDARY *beip);
void vlt_TraceItemArgs(const void *voidcwp, int32_t item_num, int32_t docno, const VLT_ITEM *item);
// The work area's address and state (`cw` null: the address alone).
void vlt_TraceArea(const char *name, const void *cwp, const VLT_CREATWRK *cw);
