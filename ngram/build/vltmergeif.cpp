// The merge interface: one handle over the merge work areas of both index kinds, and the
// creation variants that end a creation with an automatic merge.
//
// A handle lives from a successful VLT_mergeIndex / VLT_mergeIndex2 to its VLT_mergeIndexFinish.
// Handles are registered while alive, so a freed or foreign pointer is refused without being
// read. Invariants: (1) while a handle exists the index's files are untouched and the merged
// copies lie beside them; (2) a failed start leaves no handle and no merged copies; (3) the 'G'
// finish of both kinds is one crash-safe transition of the storage layer (one step list for the
// text and the item kind), so a kill leaves the old index or the merged one for both kinds.
#include "ngram/build/vltmergeif.h"

#include <cstring>
#include <new>
#include <set>

#include "ngram/base/vlttrace.h"
#include "ngram/build/vltautomerge.h"
#include "ngram/build/vltcreate.h"

namespace {

struct VltMergeHandle {
  void *area[2] = {nullptr, nullptr};  // text kind, item kind
  int32_t flag[2] = {0, 0};
};

std::set<const void *> &liveHandles() {
  static std::set<const void *> s;
  return s;
}

const char *const kLetters[2] = {vlt_TextLetters, vlt_ItemLetters};
const uint8_t kBits[2] = {0x80, 0x40};

VltMergeHandle *handleOf(void *p) {
  if (!p || !liveHandles().count(p)) return nullptr;
  return static_cast<VltMergeHandle *>(p);
}

void freeHandle(VltMergeHandle *h) {
  liveHandles().erase(h);
  delete h;
}

int mergeSteps(void *area, std::vector<VltStep> *steps, VLT_STATUS *gsp) {
  return vlt_MergeFinishSteps(area, steps, gsp);
}

void mergeWhere(const void *area, std::string *dir, std::string *name) {
  const VLT_CREATWRK *cw = static_cast<const VLT_CREATWRK *>(area);
  *dir = cw->outdir;
  *name = cw->name;
}

// A refused proc keeps the merged copies, as does a transition left behind.
void mergeRelease(void *area, int proc, bool tookPart, bool keepCopies) {
  if ((tookPart && proc != 'G' && proc != 'C') || keepCopies) vlt_MergeKeepCopies(area);
  vlt_MergeRelease(area, proc == 'C');
}

const VltKindFinish kMergeFinish = {mergeSteps, mergeWhere, mergeRelease, 30};

void finishAll(VltMergeHandle *h, int proc, VLT_STATUS *gsp) { vlt_FinishKinds(h->area, h->flag, proc, kMergeFinish, gsp); }

// Both starting calls: status 1 a requested merge, 3 after a creation whose area `cwp` is taken
// over by the pass of its own kind.
void start(const char *banner, int alloc, void **voidmwpp, void *cwp, const char *idxname, const char *idxdir,
           const char *wrkdir, const VLT_SYSPARM *sysp, VLT_STATUS *gsp) {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner(banner, "start");
    vlt_Trace(nullptr, "voidmwpp", &voidmwpp, sizeof voidmwpp);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxdir", idxdir);
    vlt_TraceText("wrkdir", wrkdir);
    vlt_Trace(nullptr, "sysp", &sysp, sizeof sysp);
    if (sysp) vlt_Trace(nullptr, "*sysp", sysp, 48);
    vlt_Trace(nullptr, "gsp", &gsp, sizeof gsp);
  }
  vlt_StatusClear(gsp);
  if (voidmwpp) *voidmwpp = nullptr;
  VltMergeHandle *h = new (std::nothrow) VltMergeHandle();
  if (!h) {
    vlt_SetError(gsp, 11, alloc);
  } else {
    liveHandles().insert(h);
    const VLT_CREATWRK *cw = static_cast<const VLT_CREATWRK *>(cwp);
    int own = cwp && cw->letters == vlt_ItemLetters ? 1 : 0;
    for (int k = 0; k < 2; ++k) {
      VLT_STATUS s;
      vlt_StatusClear(&s);
      bool takeOver = cwp && k == own;
      if (vlt_MergeIndexBody(&h->area[k], idxname, idxdir, kLetters[k], wrkdir, sysp, takeOver ? 3 : 1,
                             takeOver ? cwp : nullptr, &s) == 0) {
        h->flag[k] = 1;
        vlt_MarkProcessed(gsp, kBits[k]);
      } else if (s.retcode != 20) {
        *gsp = s;
        break;
      }
    }
    if (gsp->retcode) {
      VLT_STATUS s;
      vlt_StatusClear(&s);
      finishAll(h, 'C', &s);
      freeHandle(h);
      gsp->processed_index = 0;
    } else if (voidmwpp) {
      *voidmwpp = h;
    } else {
      finishAll(h, 'C', gsp);
      freeHandle(h);
    }
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner(banner, "end");
    vlt_Trace(nullptr, "voidmwpp", &voidmwpp, sizeof voidmwpp);
    if (voidmwpp) vlt_Trace(nullptr, "*voidmwpp", voidmwpp, sizeof *voidmwpp);
    vlt_TraceStatus(gsp);
  }
}

}  // namespace

extern "C" void VLT_mergeIndex(void **voidmwpp, const char *idxname, const char *idxdir, const char *wrkdir,
                               const VLT_SYSPARM *sysp, VLT_STATUS *gsp) noexcept {
  try {
    start("VLTmergeIndex", 1626, voidmwpp, nullptr, idxname, idxdir, wrkdir, sysp, gsp);
  } catch (...) {
    vlt_SetError(gsp, 11, 1626);
  }
}

extern "C" void VLT_mergeIndex2(void **voidmwpp, void *cwp, const char *idxname, const char *idxdir,
                                const char *wrkdir, const VLT_SYSPARM *sysp, VLT_STATUS *gsp) noexcept {
  try {
    start("VLT_mergeIndex2", 1646, voidmwpp, cwp, idxname, idxdir, wrkdir, sysp, gsp);
  } catch (...) {
    vlt_SetError(gsp, 11, 1646);
  }
}

extern "C" void VLT_mergeIndexFinish(void *voidmwp, int go_or_cancel, VLT_STATUS *gsp) noexcept {
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTmergeIndexFinish", "start");
    vlt_Trace(nullptr, "voidmwp", &voidmwp, sizeof voidmwp);
    vlt_Trace(nullptr, "go_or_cancel", &go_or_cancel, 1);
    vlt_Trace(nullptr, "gsp", &gsp, sizeof gsp);
  }
  vlt_StatusClear(gsp);
  VltMergeHandle *h = handleOf(voidmwp);
  if (!h) {
    vlt_SetError(gsp, 1, 1627);
  } else {
    try {
      finishAll(h, static_cast<char>(go_or_cancel), gsp);
    } catch (...) {
      if (!gsp->retcode) vlt_SetError(gsp, 11, 1627);
    }
    freeHandle(h);
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTmergeIndexFinish", "end");
    vlt_TraceStatus(gsp);
  }
}

// ---- Creation with automatic merge --------------------------------------------------------------

extern "C" void VLTcreateIndexLastMerge(void *cwp, void **mwpp, int32_t mergeON, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateIndexLastMerge", "start");
    vlt_Trace(nullptr, "cwp", &cwp, sizeof cwp);
    vlt_Trace(nullptr, "mergeON", &mergeON, sizeof mergeON);
  }
  if (mwpp) *mwpp = nullptr;
  VLT_createIndexLast(cwp, gsp);
  if (gsp->retcode == 0) {
    const VLT_CREATWRK *cw = static_cast<const VLT_CREATWRK *>(cwp);
    if (cw->secondaryExists == 'E' && mergeON == 1 && mwpp && vltNeedToMerge(cw)) {
      vlt_PrintStep("<< Auto-Merge >> ...", cw->displaylog);
      // The creation's own parameters carry over to the merge.
      VLT_SYSPARM sp;
      std::memset(&sp, 0, sizeof sp);
      uint64_t pool = static_cast<uint64_t>(cw->poolCap) * 16 * 20 / 16;
      sp.poolsize = static_cast<int32_t>(pool > 0x7FFFFFFF ? 0x7FFFFFFF : pool);
      sp.poolsizedelta = static_cast<int32_t>(cw->growStep * 16 > 0x7FFFFFFF ? 0x7FFFFFFF : cw->growStep * 16);
      sp.filemax = cw->mergeCap * 2 + 2;
      sp.displaylog = static_cast<uint8_t>(cw->displaylog);
      std::string name = cw->name, dir = cw->outdir, wrk = cw->wrkdir;
      VLT_mergeIndex2(mwpp, cwp, name.c_str(), dir.c_str(), wrk.c_str(), &sp, gsp);
    }
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateIndexLastMerge", "end");
    vlt_TraceStatus(gsp);
  }
}

extern "C" void VLTcreateIndexTermMerge(void *cwp, void *mwp, int go_or_cancel, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLT_createIndexTermMerge", "start");
    vlt_Trace(nullptr, "cwp", &cwp, sizeof cwp);
    vlt_Trace(nullptr, "mwp", &mwp, sizeof mwp);
    vlt_Trace(nullptr, "go_or_cancel", &go_or_cancel, 1);
  }
  vlt_StatusClear(gsp);
  char proc = static_cast<char>(go_or_cancel);
  if (proc != 'C' && proc != 'G') {
    vlt_SetError(gsp, 2, 41);
  } else if (!mwp) {
    VLT_createIndexTerm(cwp, proc, gsp);
  } else {
    if (proc == 'C' && vlt_Tracing()) {
      vlt_TraceBanner("VLT_createIndexTerm2", "start");
      vlt_TraceBanner("VLT_createIndexTerm2", "end");
    }
    VLT_mergeIndexFinish(mwp, proc, gsp);
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLT_createIndexTermMerge", "end");
    vlt_TraceStatus(gsp);
  }
}

// ---- Finish over both index kinds -----------------------------------------------------------------

void vlt_FinishKinds(void *area[2], const int32_t flag[2], int proc, const VltKindFinish &ops, VLT_STATUS *gsp) {
  bool keep[2] = {false, false};
  if (proc == 'G') {
    std::vector<VltStep> steps;
    std::string dir, name;
    bool done[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
      if (!area[k] || flag[k] != 1) continue;
      VLT_STATUS s;
      vlt_StatusClear(&s);
      if (ops.steps(area[k], &steps, &s) != 0) {
        if (!gsp->retcode) *gsp = s;
        continue;
      }
      ops.where(area[k], &dir, &name);
      done[k] = true;
    }
    VLT_STATUS s;
    vlt_StatusClear(&s);
    if (!steps.empty()) (void)vlt_RunTransition(dir.c_str(), name.c_str(), steps, &s);
    const bool pending = s.retcode != 0 && vlt_TransitionPending(dir.c_str(), name.c_str());
    for (int k = 0; k < 2; ++k) {
      if (!done[k]) continue;
      keep[k] = pending;  // the transition left behind completes from these copies
      if (s.retcode == 0) vlt_MarkProcessed(gsp, kBits[k]);
      else if (!gsp->retcode) *gsp = s;
    }
  }
  for (int k = 0; k < 2; ++k) {
    if (!area[k]) continue;
    const bool tookPart = flag[k] == 1;
    if (tookPart && proc != 'G' && proc != 'C') {
      VLT_STATUS s;
      vlt_StatusClear(&s);
      vlt_SetError(&s, 2, ops.badProc);
      if (!gsp->retcode) *gsp = s;
    }
    if (tookPart && proc == 'C') vlt_MarkProcessed(gsp, kBits[k]);
    ops.release(area[k], proc, tookPart, keep[k]);
    area[k] = nullptr;
  }
}
