// The merge interface of the n-gram engine (both index kinds through one handle), the creation
// variants that merge automatically, and document deletion.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ngram/base/vltrecords.h"
#include "ngram/store/vltfiles.h"
#include "ngram/store/vltmaint.h"

extern "C" {
void VLT_mergeIndex(void **voidmwpp, const char *idxname, const char *idxdir, const char *wrkdir,
                    const VLT_SYSPARM *sysp, VLT_STATUS *gsp) noexcept;
void VLT_mergeIndex2(void **voidmwpp, void *cwp, const char *idxname, const char *idxdir, const char *wrkdir,
                     const VLT_SYSPARM *sysp, VLT_STATUS *gsp) noexcept;
void VLT_mergeIndexFinish(void *voidmwp, int go_or_cancel, VLT_STATUS *gsp) noexcept;
void VLTcreateIndexLastMerge(void *cwp, void **mwpp, int32_t mergeON, VLT_STATUS *gsp) noexcept;
void VLTcreateIndexTermMerge(void *cwp, void *mwp, int go_or_cancel, VLT_STATUS *gsp) noexcept;
void VLT_deleteDoc(void **voiddwpp, const char *idxname, const char *idxdir, const char *wrkdir, const int32_t *deldoc,
                   int32_t delnum, const VLT_SYSPARM *sysp, VLT_STATUS *gsp) noexcept;
void VLT_deleteDocFinish(void *voiddwp, int go_or_cancel, VLT_STATUS *gsp) noexcept;
}

// One index kind of a deletion: a deletion work area ("DELETWRK") in *dwpp with the new copies of
// the parts that held deleted documents. 20/0 without a primary part.
int vlt_DeleteDocBody(void **dwpp, const char *idxname, const char *idxdir, const char *letters, const char *wrkdir,
                      const int32_t *deldoc, int32_t delnum, const VLT_SYSPARM *sysp, VltClassTest test,
                      VLT_STATUS *gsp);
// The steps of a deletion area's 'G' finish (1/407 for a foreign area).
int vlt_DeleteFinishSteps(void *dw, std::vector<VltStep> *steps, VLT_STATUS *gsp);
// Releases a deletion area; its new copies are deleted unless `keep`.
void vlt_DeleteRelease(void *dw, bool keep);
bool vlt_IsDeleteArea(void *dw);
// Finishes one kind alone: 'G' puts its copies in place (one transition), 'C' deletes them;
// 1/407 for a foreign area, 2/408 for another letter. The area is released.
int vlt_DeleteDocFinishBody(void *dw, int proc, VLT_STATUS *gsp);

// The finish shared by the handles that span both index kinds (merge and deletion). Per kind
// (0 text, 1 item) `area` holds its work area or null and `flag` 1 when it took part. With 'G'
// the steps of every taking part are gathered and run as one crash-safe transition; a kind whose
// steps failed, or all when the transition failed, report the first failure in `gsp`, the others
// get their processed bit. Then every area is released: a taking part gets 2/`badProc` for a proc
// other than 'G' or 'C', its processed bit on 'C', and `release` is told whether a transition
// left behind still needs its copies. The areas are null afterwards.
struct VltKindFinish {
  int (*steps)(void *area, std::vector<VltStep> *steps, VLT_STATUS *gsp);
  void (*where)(const void *area, std::string *dir, std::string *name);
  void (*release)(void *area, int proc, bool tookPart, bool keepCopies);
  int badProc;
};
void vlt_FinishKinds(void *area[2], const int32_t flag[2], int proc, const VltKindFinish &ops, VLT_STATUS *gsp);
