// The search driver of the n-gram engine: opening an index behind a reusable search handle, the
// search itself (term evaluation over both parts, combination under the operators, ranking,
// frequency file), the result-handle operations on memory results, and the search exports.
#pragma once
#include <cstdint>

#include "ngram/query/vltquery.h"
#include "ngram/search/vltsearch.h"

// What vlt_OpenSearch reports of the primary part (68 bytes in the interface; only the fields the
// search uses are kept here).
struct VLT_SEARCHINFO {
  uint8_t codepage;  // code-page index of the index
  uint8_t purpose;   // 0 text index, 3 item index
  uint8_t disable;   // bit 0: the index folds case
  uint8_t wordRule;  // 0 letters, 1 letters and digits
  int16_t ngram;
  int32_t documents;
  int32_t lastDoc;
};

// Creates the handle when *h is null (11/128), checks the name (1 to 8 characters, 29/101) and
// the work directory (at most 127 characters, 35/104), keeps the work directory and opens the
// index parts. A missing primary part is 20/0. *h holds the handle after every call, also after a
// failure, so that the caller can release it. `info` is cleared first and filled on success.
[[nodiscard]] int vlt_OpenSearch(VLT_SEARCHHANDLE **h, const char *name, const char *dir, const char *letters,
                                 const char *workDir, VLT_SEARCHINFO *info, VLT_STATUS *gsp);
// Closes the index files of the handle; the cached sparse indexes stay. Null is ignored.
void vlt_CloseSearchFiles(VLT_SEARCHHANDLE *h, VLT_STATUS *gsp);
// Frees the handle with its cache and sets *h to null. Null is ignored.
void vlt_ReleaseSearch(VLT_SEARCHHANDLE **h, VLT_STATUS *gsp);

// The process's kept handles: a search made without a handle of its caller takes the one kept
// for its index (null when none), and gives it back after a clean search with its parts parked
// (vlt_ParkSearchIndex), so the next search of the index reuses the open files while they are
// unchanged. At most kKeptHandles stay (the longest unused goes first), each holding at most the
// read-ahead blocks of its four parts (2 x VltAheadBuf::kBytes a part); any thread may call.
constexpr int kKeptHandles = 8;
VLT_SEARCHHANDLE *vlt_TakeKeptSearch(const char *name, const char *dir, const char *letters);
void vlt_GiveKeptSearch(VLT_SEARCHHANDLE *h);
// Closes and frees every kept handle (their files close).
void vlt_DropKeptSearches();
// Closes and frees the kept handles whose files are no longer their index's (deleted, replaced
// by an update or a reorganisation), so that no process holds a deleted index's files open until
// a search of it that never comes.
void vlt_DropChangedKeptSearches();

// Leaves an empty result of the kind `res` asks for (an empty result file for res_type 1).
[[nodiscard]] int vlt_WriteEmptyResult(const char *workDir, VLT_RESULT *res, VLT_STATUS *gsp);

// One search over the open index of `h`: `terms` and `ops` are the search program (terms numbered
// first, operator results after them, the last operator the root), `rank` the prepared ranking or
// null, `scope` an earlier unranked memory result or null. Fills result_docnum, result_occnum,
// term_num, the caller's per-term counters, the result file or body, each term's total, and
// retrieve_status. REQUIRES: the terms were prepared for the index's code page.
[[nodiscard]] int VLT_Search(VLT_SEARCHHANDLE *h, VLT_RESULT *res, int termCount, VLT_TERM *terms, int opCount,
                             VLT_OPNODE *ops, const VLT_RANKSET *rank, VLT_RESULT *scope, int32_t discon,
                             int32_t expLimit, int32_t termLimit, const char *freqName, VLT_STATUS *gsp);

// ---- Result handle operations on a memory result's body ----------------------------------------
// Each clears the status first. Errors leave the body as it was.
[[nodiscard]] int vlt_ResultOpen(VLT_RESULTHANDLE *b, VLT_STATUS *gsp);
// Returns the current hit offset, or -1 on failure.
int32_t vlt_ResultGet(VLT_RESULTHANDLE *b, int32_t occ_offset, int32_t occnum, VLT_OCC *buf, VLT_STATUS *gsp);
// Returns the current document offset, or -1 on failure. *hits points into the body's document
// buffer until the next read.
int32_t vlt_ResultLookDoc(VLT_RESULTHANDLE *b, int32_t doc_offset, VLT_OCC **hits, int32_t *count, float *score,
                          VLT_STATUS *gsp);
[[nodiscard]] int vlt_ResultClose(VLT_RESULTHANDLE *b, VLT_STATUS *gsp);
// Closes, deletes the spill file (8/146) and frees the body. Null is ignored.
[[nodiscard]] int vlt_ResultRelease(VLT_RESULTHANDLE *b, VLT_STATUS *gsp);

// The scope reader: walks an earlier memory result document by document without disturbing the
// caller's own reading of it.
struct VLT_SCOPEREADER {
  const VLT_RESULTHANDLE *body = nullptr;
  VLT_RESULTCURSOR cur;
  bool open = false;
  bool exhausted = false;
  int32_t doc = -1;  // document number of the current scope document
};
[[nodiscard]] int vlt_ScopeOpen(VLT_SCOPEREADER *r, const VLT_RESULTHANDLE *body, VLT_STATUS *gsp);
// Moves to the first scope document not below `doc`; sets `exhausted` at the end.
[[nodiscard]] int vlt_ScopeSeekDoc(VLT_SCOPEREADER *r, int32_t doc, VLT_STATUS *gsp);
void vlt_ScopeClose(VLT_SCOPEREADER *r);

// ---- Exports -----------------------------------------------------------------------------------
extern "C" {
void VLTsearchIndex(VLT_SEARCHHANDLE **search_handle_ptr, const char *idxname, const char *idxdir,
                    const char *outdir, VLT_COND cond, VLT_RANKINFO *rinfp, void *rsv_ptr1, void *rsv_ptr2,
                    VLT_RESULT *resp, VLT_STATUS *gsp) noexcept;
void VLTsearchIndex_Release(VLT_SEARCHHANDLE **search_handle_ptr, VLT_STATUS *gsp) noexcept;

void VLTsearchIndex_OpenResult(void *result_handle, void *rsv_ptr, VLT_STATUS *gsp) noexcept;
int32_t VLTsearchIndex_GetResult(void *result_handle, int32_t occ_offset, int32_t occnum, VLT_OCC *occ,
                                 void *rsv_ptr1, void *rsv_ptr2, VLT_STATUS *gsp) noexcept;
int32_t VLTsearchIndex_LookResult_Doc(void *result_handle, int32_t doc_offset, VLT_OCC **occ, int32_t *occnum,
                                      float *score, void *rsv_ptr1, VLT_STATUS *gsp) noexcept;
void VLTsearchIndex_CloseResult(void *result_handle, void *rsv_ptr, VLT_STATUS *gsp) noexcept;
void VLTsearchIndex_ReleaseResult(void *result_handle, VLT_STATUS *gsp) noexcept;

// Whole-call searches: each writes its hits to the result file outpath/outfn.
void VLTsearch(int32_t wordnum, VLT_STRUCTWORD *orgword, const char *order, const char *idxname,
               const char *idxpath, const char *outfn, const char *frqfn, const char *outpath, int32_t codepage,
               VLT_RANKINFO *rinfp, int32_t discon_count, void *rsvptr, int32_t *ansdocnum, int32_t *ansoccnum,
               VLT_STATUS *gsp) noexcept;
void VLTsimpleSearch(const char *query, VLT_OPTION options, const char *idxname, const char *idxpath,
                     const char *outfn, const char *outpath, int32_t codepage, VLT_RANKINFO *rinfp,
                     int32_t *ansdocnum, int32_t *ansoccnum, VLT_STATUS *gsp) noexcept;
void VLTsearchQuery(const char *query, const char *idxname, const char *idxpath, const char *outfn,
                    const char *outpath, int32_t codepage, VLT_RANKINFO *rinfp, int32_t discon_count,
                    int32_t *ansdocnum, int32_t *ansoccnum, VLT_STATUS *gsp) noexcept;
void VLTitemSearch(int32_t item_num, VLT_CONDITEM *item, const char *order, void *rsvptr, const char *idxname,
                   const char *idxpath, const char *outfn, const char *outpath, int32_t codepage,
                   int32_t discon_count, int32_t *ansdocnum, VLT_STATUS *gsp) noexcept;
void VLTretrieve(int32_t wordnum, const VLT_STRUCTWORD *wordinfo, VLT_OPERATOR Operator, int casesens,
                 const char *idxname, const char *idxpath, const char *outfn, const char *outpath,
                 int32_t codepage, int32_t *ansdocnum, int32_t *ansoccnum, VLT_STATUS *gsp) noexcept;
}
