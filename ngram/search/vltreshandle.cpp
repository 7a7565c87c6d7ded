// Result handles: reading the hits of a memory result, block by block or document by document,
// and the scope reader that walks an earlier result for a later search.
//
// Design: a result body (made by vlt_ResSetFinish) keeps its first `inMemory` hits in memory and
// the rest, when it spilled, in a temporary file of 16-byte records. The document index holds the
// first hit of documents 0, 16, 32 ...; it is empty when every document has exactly one hit (then
// document k is hit k). A cursor (VLT_RESULTCURSOR) holds all reading state: the spill file open
// for reading, the current hit and document offsets, a window with the hits of one block of 16
// documents and a buffer with the hits of one document; the spill file, when read in order, is
// read ahead in pieces of kSpillAhead bytes. The body's own cursor serves the five
// exports; a scope reader owns a second cursor over the same body, so reading a result as a scope
// never moves the caller's cursor.
// States: closed (no buffers, spill closed) -> open (vlt_ResultOpen) -> closed (vlt_ResultClose)
// -> ... -> released (vlt_ResultRelease, from either state). Release deletes the spill file by
// name; the body's further descriptor of it (see vltresset.cpp) is closed in the background
// afterwards, and that last close frees the file's pages.
// Invariants: (1) every hit index is checked against the total before it is read, and a spill
// hit taken from the spill file lies inside [0, total - inMemory) records, so no hit past the
// spill file's is used;
// (2) a document-index entry is used only after it was checked to lie in [0, total] and not below
// the entry before it; a damaged index is 17/158, never an out-of-bounds read; (3) a failure
// leaves the offsets as they were.
// Errors: 1/141, 125/142, 3/143, 11/144 open; 1/147, 126/148, 2/155, 4/149, 123 get; 1/150,
// 126/151, 2/156, 2/157, 4/152, 17/158, 123 look-doc; 1/145 close; 8/146 release.
#include <algorithm>
#include <cstring>
#include <new>

#include "ngram/base/vlttrace.h"
#include "ngram/search/vltdriver.h"

namespace {

// Hits of the block of 16 documents `block`: first hit index and count; false when the index is
// damaged (invariant 2).
bool blockRange(const VLT_RESULTHANDLE *b, int32_t block, int32_t *first, int32_t *count) {
  const int32_t entries = static_cast<int32_t>(b->docIndex.size());
  if (block < 0 || block >= entries) return false;
  int32_t a = b->docIndex[static_cast<size_t>(block)];
  int32_t e = block + 1 < entries ? b->docIndex[static_cast<size_t>(block) + 1] : b->total;
  if (a < 0 || e < a || e > b->total) return false;
  *first = a;
  *count = e - a;
  return true;
}

// The largest block of 16 documents, in hits (1 when there is no document index).
int32_t largestBlock(const VLT_RESULTHANDLE *b) {
  int32_t most = 1;
  for (int32_t k = 0; k < static_cast<int32_t>(b->docIndex.size()); ++k) {
    int32_t first = 0, count = 0;
    if (blockRange(b, k, &first, &count)) most = std::max(most, count);
  }
  return most;
}

// The spill file read in order (documents or hits in turn) is read kSpillAhead bytes at a time.
constexpr size_t kSpillAhead = size_t{256} << 10;

// The calling thread's spare read-ahead buffer for spill files. It keeps its size, so that the
// next result read here neither allocates nor clears its buffer again.
thread_local std::vector<uint8_t> tSpareAhead;

void takeAhead(std::vector<uint8_t> *v) {
  if (tSpareAhead.size() > v->size()) v->swap(tSpareAhead);
}

void giveAhead(std::vector<uint8_t> *v) {
  if (v->size() <= kSpillAhead && v->size() > tSpareAhead.size()) v->swap(tSpareAhead);
  std::vector<uint8_t>().swap(*v);
}

// The size of the spill file: the records of the hits after those in memory.
int64_t spillBytes(const VLT_RESULTHANDLE *b) { return (static_cast<int64_t>(b->total) - b->inMemory) * 16; }

// Copies `n` hits starting at hit index `at` into `out` (memory first, then the spill file).
int readHits(const VLT_RESULTHANDLE *b, VLT_RESULTCURSOR *c, int32_t at, int32_t n, VLT_OCC *out, int errcode,
             VLT_STATUS *gsp) {
  if (at < 0 || n < 0 || static_cast<int64_t>(at) + n > b->total) return vlt_SetError(gsp, 17, errcode);
  int32_t fromMem = std::max<int32_t>(0, std::min<int32_t>(n, b->inMemory - at));
  if (fromMem > 0) std::copy(b->mem.begin() + at, b->mem.begin() + at + fromMem, out);
  int32_t rest = n - fromMem;
  if (rest == 0) return 0;
  if (!c->spillOpen) return vlt_SetError(gsp, 4, errcode, b->tempFile.c_str());
  // The read-ahead buffer changes: a window read in place there is gone.
  c->winBlock = -1;
  c->hintOcc = -1;
  int64_t offset = (static_cast<int64_t>(at) + fromMem - b->inMemory) * 16;
  for (int32_t done = 0; done < rest;) {
    int32_t k = std::min<int32_t>(rest - done, kSpillAhead / 16);
    const uint8_t *buf = vlt_WfView(&c->spill, offset, static_cast<size_t>(16 * k), kSpillAhead, errcode, gsp, spillBytes(b));
    if (!buf) return gsp->retcode;
    for (int32_t i = 0; i < k; ++i) vlt_DecodeOcc(buf + 16 * i, &out[fromMem + done + i]);
    offset += 16 * k;
    done += k;
  }
  return 0;
}

// The hits [at, at + n) when they all lie in the spill file, read in place in its read-ahead
// buffer, whose bytes are the records' own image on a little-endian machine; null (without error)
// when they do not or cannot be read so, null with the error when the read fails. The pointer is
// valid until the spill file is read again (readHits forgets the window then).
const VLT_OCC *spillInPlace(const VLT_RESULTHANDLE *b, VLT_RESULTCURSOR *c, int32_t at, int32_t n, VLT_STATUS *gsp) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (at < b->inMemory || n <= 0 || static_cast<int64_t>(at) + n > b->total || !c->spillOpen) return nullptr;
  const int64_t offset = (static_cast<int64_t>(at) - b->inMemory) * 16;
  const uint8_t *buf =
      vlt_WfView(&c->spill, offset, static_cast<size_t>(16) * static_cast<size_t>(n), kSpillAhead, 152, gsp, spillBytes(b));
  if (!buf || reinterpret_cast<uintptr_t>(buf) % alignof(VLT_OCC) != 0) return nullptr;
  return reinterpret_cast<const VLT_OCC *>(buf);
#else
  (void)b, (void)c, (void)at, (void)n, (void)gsp;
  return nullptr;
#endif
}

int openCursor(const VLT_RESULTHANDLE *b, VLT_RESULTCURSOR *c, VLT_STATUS *gsp) {
  c->curOcc = c->curDoc = 0;
  c->winBlock = -1;
  c->hintOcc = -1;
  if (b->total <= 0) return 0;
  if (b->inMemory < b->total) {
    if (vlt_WfOpen(&c->spill, b->tempFile.c_str(), 'r', 143, gsp) != 0) return gsp->retcode;
    c->spillOpen = true;
    takeAhead(&c->spill.ahead);
  }
  try {
    const size_t window = static_cast<size_t>(largestBlock(b)), doc = static_cast<size_t>(std::max(b->largestDoc, 1));
    vlt_HitBlockTake(&c->window, window);
    vlt_HitBlockTake(&c->docBuf, doc);
    c->window.resize(window);
    c->docBuf.resize(doc);
  } catch (const std::bad_alloc &) {
    (void)c->spill.file.close();
    c->spillOpen = false;
    return vlt_SetError(gsp, 11, 144);
  }
  c->buffers = true;
  return 0;
}

void closeCursor(VLT_RESULTCURSOR *c) {
  c->curOcc = 0;
  c->winBlock = -1;
  c->winHits = nullptr;
  c->hintOcc = -1;
  if (c->spillOpen) (void)c->spill.file.close();  // read-only: nothing to lose
  c->spillOpen = false;
  giveAhead(&c->spill.ahead);
  vlt_HitBlockGive(&c->window);
  vlt_HitBlockGive(&c->docBuf);
  c->buffers = false;
}

// Loads block `block` into the window unless it is there.
int loadBlock(const VLT_RESULTHANDLE *b, VLT_RESULTCURSOR *c, int32_t block, VLT_STATUS *gsp) {
  if (c->winBlock == block) return 0;
  int32_t first = 0, count = 0;
  if (!blockRange(b, block, &first, &count) || static_cast<size_t>(count) > c->window.size())
    return vlt_SetError(gsp, 17, 158);
  c->winBlock = -1;
  c->hintOcc = -1;
  if (static_cast<int64_t>(first) + count <= b->inMemory) {
    c->winHits = b->mem.data() + first;  // read in place: the body does not change while open
  } else if (const VLT_OCC *in = spillInPlace(b, c, first, count, gsp)) {
    c->winHits = in;
  } else if (vlt_Failed(gsp)) {
    return gsp->retcode;
  } else {
    if (readHits(b, c, first, count, c->window.data(), 152, gsp) != 0) return gsp->retcode;
    c->winHits = c->window.data();
  }
  c->winBlock = block;
  c->winFirst = first;
  c->winCount = count;
  return 0;
}

// The block whose first hit is the last one at or before hit index `occ`.
int32_t blockOfHit(const VLT_RESULTHANDLE *b, int32_t occ) {
  auto it = std::upper_bound(b->docIndex.begin(), b->docIndex.end(), occ);
  return static_cast<int32_t>(it - b->docIndex.begin()) - 1;
}

// The end of the run of hits of document w[i].occ_doc that starts at i (at most `count`): four
// hits compared at a time while the run lasts.
int32_t runEnd(const VLT_OCC *w, int32_t i, int32_t count) {
  const uint32_t d = w[i].occ_doc;
  int32_t j = i + 1;
  while (j + 4 <= count &&
         ((w[j].occ_doc ^ d) | (w[j + 1].occ_doc ^ d) | (w[j + 2].occ_doc ^ d) | (w[j + 3].occ_doc ^ d)) == 0)
    j += 4;
  while (j < count && w[j].occ_doc == d) ++j;
  return j;
}

// Document lookup on a cursor (the body of vlt_ResultLookDoc and of the scope reader).
int32_t lookDoc(const VLT_RESULTHANDLE *b, VLT_RESULTCURSOR *c, int32_t docOffset, VLT_OCC **hits,
                int32_t *count, float *score, VLT_STATUS *gsp) {
  *hits = nullptr;
  *count = 0;
  if (score) *score = 1.0f;
  if (docOffset >= b->documents) {
    vlt_SetError(gsp, 123, 0);
    return c->curDoc;
  }
  if (docOffset == -1 && c->curOcc >= b->total) {
    vlt_SetError(gsp, 123, 0);
    c->curDoc = b->documents;
    return c->curDoc;
  }
  int32_t docNo = 0, start = 0, n = 0;
  if (b->docIndex.empty()) {
    // Every document has exactly one hit: document k is hit k.
    if (b->total != b->documents) return vlt_SetError(gsp, 17, 158), -1;
    docNo = docOffset >= 0 ? docOffset : c->curOcc;
    if (readHits(b, c, docNo, 1, c->docBuf.data(), 152, gsp) != 0) return -1;
    start = docNo;
    n = 1;
  } else {
    int32_t block = docOffset >= 0 ? docOffset / 16 : blockOfHit(b, c->curOcc);
    if (loadBlock(b, c, block, gsp) != 0) return -1;
    // Walk the window counting document changes up to the wanted document (or the one holding
    // the current hit).
    int32_t d = block * 16, i = 0;
    const VLT_OCC *w = c->winHits;
    // Start at the document after the last one looked up when it lies in this window at or
    // before the wanted document: the walk then visits each hit of a block once.
    const int32_t hi = c->hintOcc - c->winFirst;
    if (c->hintOcc >= 0 && hi >= 0 && hi < c->winCount && c->hintDoc / 16 == block &&
        (docOffset >= 0 ? c->hintDoc <= docOffset : c->hintOcc <= c->curOcc)) {
      d = c->hintDoc;
      i = hi;
    }
    bool found = false;
    while (i < c->winCount) {
      const int32_t j = runEnd(w, i, c->winCount);
      bool want = docOffset >= 0 ? d == docOffset : c->winFirst + j > c->curOcc;
      if (want) {
        found = true;
        start = c->winFirst + i;
        n = j - i;
        docNo = d;
        break;
      }
      ++d;
      i = j;
    }
    if (!found || static_cast<size_t>(n) > c->docBuf.size()) return vlt_SetError(gsp, 17, 158), -1;
    std::copy(w + i, w + i + n, c->docBuf.begin());
    c->hintOcc = start + n;
    c->hintDoc = docNo + 1;
  }
  *hits = c->docBuf.data();
  *count = n;
  c->curOcc = start + n;
  c->curDoc = docNo + 1;
  if (score && docNo < static_cast<int32_t>(b->scores.size())) *score = b->scores[static_cast<size_t>(docNo)];
  return c->curDoc;
}

}  // namespace

int vlt_ResultOpen(VLT_RESULTHANDLE *b, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  if (!b) return vlt_SetError(gsp, 1, 141);
  if (b->cur.spillOpen || b->cur.buffers) return vlt_SetError(gsp, 125, 142);
  return openCursor(b, &b->cur, gsp);
}

int32_t vlt_ResultGet(VLT_RESULTHANDLE *b, int32_t occ_offset, int32_t occnum, VLT_OCC *buf, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  if (!b) return vlt_SetError(gsp, 1, 147), -1;
  VLT_RESULTCURSOR *c = &b->cur;
  if (b->total > 0 && !c->buffers) return vlt_SetError(gsp, 126, 148), -1;
  if (occ_offset < -1) return vlt_SetError(gsp, 2, 155), -1;
  if (occ_offset > b->total) {
    vlt_SetError(gsp, 123, 0);
    return c->curOcc;
  }
  if (occ_offset >= 0 && occ_offset != c->curOcc) {
    c->curOcc = occ_offset;
    c->curDoc = 0;  // the document cursor is forgotten
  }
  if (occnum <= 0) return c->curOcc;
  if (!buf) return vlt_SetError(gsp, 2, 155), -1;
  int32_t n = std::min<int32_t>(occnum, b->total - c->curOcc);
  if (n > 0) {
    if (readHits(b, c, c->curOcc, n, buf, 149, gsp) != 0) return -1;
    c->curOcc += n;
    c->curDoc = 0;
  }
  if (c->curOcc >= b->total) vlt_SetError(gsp, 123, 0);
  return c->curOcc;
}

int32_t vlt_ResultLookDoc(VLT_RESULTHANDLE *b, int32_t doc_offset, VLT_OCC **hits, int32_t *count, float *score,
                          VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  if (!b) return vlt_SetError(gsp, 1, 150), -1;
  if (b->total > 0 && !b->cur.buffers) return vlt_SetError(gsp, 126, 151), -1;
  if (!hits || !count) return vlt_SetError(gsp, 2, 156), -1;
  if (doc_offset < -1) return vlt_SetError(gsp, 2, 157), -1;
  return lookDoc(b, &b->cur, doc_offset, hits, count, score, gsp);
}

int vlt_ResultClose(VLT_RESULTHANDLE *b, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  if (!b) return vlt_SetError(gsp, 1, 145);
  closeCursor(&b->cur);
  return 0;
}

int vlt_ResultRelease(VLT_RESULTHANDLE *b, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  if (!b) return 0;
  closeCursor(&b->cur);
  if (!b->tempFile.empty()) (void)vlt_WfDelete(b->tempFile.c_str(), 146, gsp);
  b->tempFile.clear();
  vlt_ResultBodyFree(b);
  return gsp ? gsp->retcode : 0;
}

// ---- Scope reader ------------------------------------------------------------------------------

int vlt_ScopeOpen(VLT_SCOPEREADER *r, const VLT_RESULTHANDLE *body, VLT_STATUS *gsp) {
  r->body = body;
  r->exhausted = body == nullptr || body->documents <= 0;
  r->doc = -1;
  if (r->exhausted) return 0;
  if (openCursor(body, &r->cur, gsp) != 0) return gsp->retcode;
  r->open = true;
  return 0;
}

int vlt_ScopeSeekDoc(VLT_SCOPEREADER *r, int32_t doc, VLT_STATUS *gsp) {
  while (!r->exhausted && r->doc < doc) {
    VLT_OCC *hits = nullptr;
    int32_t n = 0;
    VLT_STATUS local;
    vlt_StatusClear(&local);
    (void)lookDoc(r->body, &r->cur, -1, &hits, &n, nullptr, &local);
    if (local.retcode == 123 || (local.retcode == 0 && n == 0)) {
      r->exhausted = true;
      break;
    }
    if (local.retcode != 0) return vlt_SetError(gsp, local.retcode, local.errcode, local.errfname1);
    r->doc = static_cast<int32_t>(hits[0].occ_doc);
  }
  return 0;
}

void vlt_ScopeClose(VLT_SCOPEREADER *r) {
  if (r->open) closeCursor(&r->cur);
  r->open = false;
}

// ---- Exports -----------------------------------------------------------------------------------
// The reserved-pointer checks come first and set only retcode and errcode; the bodies clear the
// block before their own checks. These calls do not probe the trace switch.

namespace {

VLT_RESULTHANDLE *body(void *h) { return static_cast<VLT_RESULTHANDLE *>(h); }

void traceHandleCall(const char *name, void *h, VLT_STATUS *gsp, bool end) {
  if (!vlt_Tracing()) return;
  vlt_TraceBanner(name, end ? "end" : "start");
  if (!end) vlt_Trace(nullptr, "result_handle", &h, 4);
  if (end && gsp) vlt_TraceStatus(gsp);
}

void reservedPointer(VLT_STATUS *gsp, int errcode) {
  if (!gsp) return;
  gsp->retcode = 115;
  gsp->errcode = errcode;
}

}  // namespace

extern "C" void VLTsearchIndex_OpenResult(void *result_handle, void *rsv_ptr, VLT_STATUS *gsp) noexcept {
  traceHandleCall("VLTsearchIndex_OpenResult", result_handle, gsp, false);
  if (rsv_ptr) {
    reservedPointer(gsp, 1639);
  } else {
    try {
      (void)vlt_ResultOpen(body(result_handle), gsp);
    } catch (...) {
      vlt_SetError(gsp, 11, 144);
    }
  }
  traceHandleCall("VLTsearchIndex_OpenResult", result_handle, gsp, true);
}

extern "C" int32_t VLTsearchIndex_GetResult(void *result_handle, int32_t occ_offset, int32_t occnum, VLT_OCC *occ,
                                            void *rsv_ptr1, void *rsv_ptr2, VLT_STATUS *gsp) noexcept {
  traceHandleCall("VLTsearchIndex_GetResult", result_handle, gsp, false);
  int32_t r = -1;
  if (rsv_ptr1 || rsv_ptr2) {
    reservedPointer(gsp, 1640);
  } else {
    try {
      r = vlt_ResultGet(body(result_handle), occ_offset, occnum, occ, gsp);
    } catch (...) {
      vlt_SetError(gsp, 11, 149);
      r = -1;
    }
  }
  traceHandleCall("VLTsearchIndex_GetResult", result_handle, gsp, true);
  return r;
}

extern "C" int32_t VLTsearchIndex_LookResult_Doc(void *result_handle, int32_t doc_offset, VLT_OCC **occ,
                                                 int32_t *occnum, float *score, void *rsv_ptr1,
                                                 VLT_STATUS *gsp) noexcept {
  traceHandleCall("VLTsearchIndex_LookResult_Doc", result_handle, gsp, false);
  int32_t r = -1;
  if (rsv_ptr1) {
    reservedPointer(gsp, 1642);
  } else {
    try {
      r = vlt_ResultLookDoc(body(result_handle), doc_offset, occ, occnum, score, gsp);
    } catch (...) {
      vlt_SetError(gsp, 11, 152);
      r = -1;
    }
  }
  traceHandleCall("VLTsearchIndex_LookResult_Doc", result_handle, gsp, true);
  return r;
}

extern "C" void VLTsearchIndex_CloseResult(void *result_handle, void *rsv_ptr, VLT_STATUS *gsp) noexcept {
  traceHandleCall("VLTsearchIndex_CloseResult", result_handle, gsp, false);
  if (rsv_ptr)
    reservedPointer(gsp, 1643);
  else
    (void)vlt_ResultClose(body(result_handle), gsp);
  traceHandleCall("VLTsearchIndex_CloseResult", result_handle, gsp, true);
}

extern "C" void VLTsearchIndex_ReleaseResult(void *result_handle, VLT_STATUS *gsp) noexcept {
  traceHandleCall("VLTsearchIndex_ReleaseResult", result_handle, gsp, false);
  if (result_handle) (void)vlt_ResultRelease(body(result_handle), gsp);
  traceHandleCall("VLTsearchIndex_ReleaseResult", result_handle, gsp, true);
}
