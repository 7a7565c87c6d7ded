// VLTgetHitOffset: hit offsets of a document handed over in consecutive pieces (exported by
// zprvlh32). The piece's position count comes in and goes out through *startpos; occurrences
// wholly before the piece are passed over with (-1, -1); starthx and endhx tell which occurrences
// this piece handled. When nothing is mapped, *startpos is left unchanged.
#include <cstdio>

#include "ngram/base/vlttrace.h"
#include "ngram/text/vlthit.h"

extern "C" __attribute__((visibility("default"))) void VLTgetHitOffset(const char *docmp, int doclen, int occnum, const VLT_OCC *occs,
                                unsigned char codepage, int32_t *startpos, VLT_HITINFO *hitinfo, int *starthx,
                                int *endhx, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTgetHitinfo", "start");
    vlt_Trace(nullptr, "docmp", &docmp, 4);
    vlt_Trace(nullptr, "doclen", &doclen, 4);
    vlt_Trace(nullptr, "occnum", &occnum, 4);
    vlt_Trace(nullptr, "codepage", &codepage, 1);
    if (startpos) vlt_Trace(nullptr, "startpos", startpos, 4);
    vlt_Trace(nullptr, "gsp", &gsp, 4);
  }
  vlt_StatusClear(gsp);
  int sh = occnum, eh = occnum;
  if (occnum > 0) {
    if (!occs || !hitinfo) {
      vlt_SetError(gsp, 2, 1119);
    } else if (!startpos) {
      vlt_SetError(gsp, 2, 1511);
    } else {
      int64_t s = *startpos;
      int i = 0;
      while (i < occnum && occs[i].occ_pos < s + 1 && static_cast<int64_t>(occs[i].occ_pos) + occs[i].occ_len <= s + 1) {
        hitinfo[i].start = hitinfo[i].end = -1;
        ++i;
      }
      sh = i;
      if (i < occnum) {
        int32_t p = *startpos;
        if (vlt_GetHitinfo(reinterpret_cast<const vlt_uchar *>(docmp), doclen, occnum - i, occs + i, &p,
                           hitinfo + i, codepage, gsp) == 0) {
          eh = i;
          while (eh < occnum && hitinfo[eh].end >= 0) ++eh;
          *startpos = p - 1;
        } else {
          sh = eh = occnum;
        }
      }
    }
  }
  if (starthx) *starthx = sh;
  if (endhx) *endhx = eh;
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTgetHitOffset", "end");
    vlt_Trace(nullptr, "starthx", &sh, 4);
    vlt_Trace(nullptr, "endhx", &eh, 4);
    if (startpos) vlt_Trace(nullptr, "startpos", startpos, 4);
    vlt_TraceStatus(gsp);
    for (int k = sh; hitinfo && k < eh && k < occnum; ++k) {
      char n[32];
      std::snprintf(n, sizeof n, "hitinfo[%d]", k);
      vlt_Trace(nullptr, n, &hitinfo[k], 8);
    }
  }
}
