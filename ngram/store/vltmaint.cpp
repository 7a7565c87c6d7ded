// Whole-index maintenance: deleting an index or its secondary parts, moving or copying it to
// another directory, renaming it.
//
// Each call works per index kind (text "KPLQ", item "MRNS") on the parts primary, secondary,
// work copy and new copy, normal and X. A transition record left by an interrupted replacement is
// completed first, so these calls never see half an index. Renames replace their targets (never
// removing them first); a rename onto an existing index of the new name is refused (9/459).
#include <cstring>
#include <string>
#include <vector>

#include "ngram/base/vlttrace.h"
#include "ngram/store/vltfiles.h"
#include "ngram/store/vltmaint.h"

namespace {

// Null counts as length 0, so a length check built on this never crashes on null, but does not
// reject it either.
size_t len(const char *s) { return s ? std::strlen(s) : 0; }

struct Part {
  VLT_INDEXFILES f;
};

// The name is set as part 0 and the wanted part is written into f afterwards, even when the name
// was refused, so callers must test the result before they use f.
int name(VLT_INDEXFILES *f, const char *idx, const char *dir, int part, int variant, const char *letters,
         VLT_STATUS *gsp) {
  int rc = vlt_SetIndexName(f, idx, dir, 0, variant, letters, gsp);
  f->part = static_cast<uint8_t>(part);
  return rc;
}

// Uses a status of its own, so a name that cannot be set simply counts as not there and leaves no
// error with the caller. Any answer of vlt_IndexExists other than 'E' is false as well.
bool exists(const char *idx, const char *dir, int part, int variant, const char *letters) {
  VLT_INDEXFILES f;
  VLT_STATUS s;
  vlt_StatusClear(&s);
  if (name(&f, idx, dir, part, variant, letters, &s) != 0) return false;
  return vlt_IndexExists(&f) == 'E';
}

int deletePart(const char *idx, const char *dir, int part, int variant, const char *letters, VLT_STATUS *gsp) {
  VLT_INDEXFILES f;
  if (name(&f, idx, dir, part, variant, letters, gsp) != 0) return gsp->retcode;
  // The answer is not looked at: the delete is tried either way, and its own result decides.
  vlt_IndexExists(&f);
  return vlt_DeleteIndexFiles(&f, gsp);
}

// For leftovers whose removal must not decide the outcome: a failure goes into a local status and
// is dropped, so the caller's gsp stays as it was.
void quietDelete(const char *idx, const char *dir, int part, int variant, const char *letters) {
  VLT_STATUS s;
  vlt_StatusClear(&s);
  (void)deletePart(idx, dir, part, variant, letters, &s);
}

}  // namespace

// Removes one kind's files in a fixed order: work and new copies, secondary part, its X variant,
// then for 'A' the primary part and its X variant. 'D' ends after the secondary parts. Each
// deletePart runs only if the one before it succeeded, so a failed secondary delete never costs
// the primary part.
int vlt_DeleteIndexBody(int func, const char *idxname, const char *idxdir, const char *letters, VLT_STATUS *gsp) {
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLT_deleteIndex", "start");
    vlt_Trace(nullptr, "func", &func, 1);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxdir", idxdir);
  }
  if (func != 'D' && func != 'A') return vlt_SetError(gsp, 2, 419);
  if (len(idxname) >= 9) return vlt_SetError(gsp, 29, 420);
  if (len(idxdir) >= VLT_DIR_MAX) return vlt_SetError(gsp, 35, 421);
  // Must run before the first delete, and its failure ends the call there. The directory comes
  // before the name in this call, the reverse of the helpers above.
  if (vlt_CompleteTransition(idxdir, idxname, gsp) != 0) return gsp->retcode;
  quietDelete(idxname, idxdir, VLT_PART_WORK, 0, letters);
  quietDelete(idxname, idxdir, VLT_PART_NEW, 0, letters);
  if (deletePart(idxname, idxdir, VLT_PART_SECONDARY, 0, letters, gsp) == 0) {
    quietDelete(idxname, idxdir, VLT_PART_WORK, 1, letters);
    quietDelete(idxname, idxdir, VLT_PART_NEW, 1, letters);
    if (deletePart(idxname, idxdir, VLT_PART_SECONDARY, 1, letters, gsp) == 0 && func == 'A') {
      if (deletePart(idxname, idxdir, VLT_PART_PRIMARY, 0, letters, gsp) == 0)
        (void)deletePart(idxname, idxdir, VLT_PART_PRIMARY, 1, letters, gsp);
    }
  }
  if (vlt_Tracing()) vlt_TraceBanner("VLT_deleteIndex", "end");
  return gsp->retcode;
}

extern "C" void VLT_deleteIndex(int function, const char *idxname, const char *idxdir, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTdeleteIndex", "start");
    vlt_Trace(nullptr, "function", &function, 1);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxdir", idxdir);
  }
  vlt_StatusClear(gsp);
  struct Run {
    const char *letters;
    int func;
    uint8_t bit;
  } runs[2];
  // Counts the filled slots of runs. An unknown function leaves it 0, so the loop below does
  // nothing and 2/1630 is the only result.
  int n = 0;
  switch (function) {
    // 'T' and 'I' pick one kind and delete it whole, as func 'A'; 'A' and 'D' are handed on
    // unchanged to both kinds.
    case 'T': runs[n++] = {vlt_TextLetters, 'A', VLT_PROCESSED_TEXT}; break;
    case 'I': runs[n++] = {vlt_ItemLetters, 'A', VLT_PROCESSED_ITEM}; break;
    case 'A': case 'D':
      runs[n++] = {vlt_TextLetters, function, VLT_PROCESSED_TEXT};
      runs[n++] = {vlt_ItemLetters, function, VLT_PROCESSED_ITEM};
      break;
    default: vlt_SetError(gsp, 2, 1630); break;
  }
  for (int i = 0; i < n; ++i) {
    // A fresh status per kind, so a failure with the text index does not keep the item index from
    // being deleted.
    VLT_STATUS s;
    vlt_StatusClear(&s);
    vlt_DeleteIndexBody(runs[i].func, idxname, idxdir, runs[i].letters, &s);
    // Code 20 is neither success nor error here. If the text run succeeds and the item run answers
    // 20, only the text bit is marked and no error is set.
    if (s.retcode == 0) vlt_MarkProcessed(gsp, runs[i].bit);
    else if (s.retcode != 20) vlt_SetError(gsp, s.retcode, s.errcode, s.errfname1, s.errfname2);
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTdeleteIndex", "end");
    vlt_TraceStatus(gsp);
  }
}

int vlt_MoveIndexBody(int func, const char *idxname, const char *idxdir, const char *letters, const char *targetdir,
                      VLT_STATUS *gsp) {
  if (func != 'M' && func != 'C') return vlt_SetError(gsp, 2, 422);
  if (len(idxname) >= 9) return vlt_SetError(gsp, 29, 423);
  if (len(idxdir) >= VLT_DIR_MAX) return vlt_SetError(gsp, 35, 424);
  // A null target has length 0 and passes the length test, so it needs a test of its own; both
  // cases give 35/425.
  if (len(targetdir) >= VLT_DIR_MAX || !targetdir) return vlt_SetError(gsp, 35, 425);
  if (vlt_CompleteTransition(idxdir, idxname, gsp) != 0) return gsp->retcode;
  // Must come before the deletes below: for a kind that does not exist, the target's files would
  // otherwise be gone with nothing to replace them.
  if (!exists(idxname, idxdir, VLT_PART_PRIMARY, 0, letters)) return vlt_SetError(gsp, 20, 0);
  // Clears all four possible parts, not just those the source has: a secondary or X part of an
  // older index in the target would otherwise stand beside the new primary part.
  for (int part : {VLT_PART_PRIMARY, VLT_PART_SECONDARY})
    for (int variant : {0, 1})
      if (deletePart(idxname, targetdir, part, variant, letters, gsp) != 0) return gsp->retcode;
  bool sec = exists(idxname, idxdir, VLT_PART_SECONDARY, 0, letters);
  // The table is filled before the first file moves, so moving one part cannot change what is
  // found for the next. The secondary X variant counts only together with the secondary part
  // itself.
  struct P {
    int part, variant;
    bool there;
  } parts[] = {{VLT_PART_PRIMARY, 0, true},
               {VLT_PART_PRIMARY, 1, exists(idxname, idxdir, VLT_PART_PRIMARY, 1, letters)},
               {VLT_PART_SECONDARY, 0, sec},
               {VLT_PART_SECONDARY, 1, sec && exists(idxname, idxdir, VLT_PART_SECONDARY, 1, letters)}};
  // A copy leaves the source directory as it is. A move also drops the work and new copies, which
  // the table does not list and which would otherwise stay behind.
  if (func == 'M')
    for (int part : {VLT_PART_WORK, VLT_PART_NEW})
      for (int variant : {0, 1}) quietDelete(idxname, idxdir, part, variant, letters);
  // Parts go over one at a time in table order, primary first. The first failure ends the call,
  // with the earlier parts already in the target.
  for (const P &p : parts) {
    if (!p.there) continue;
    VLT_INDEXFILES from, to;
    if (name(&from, idxname, idxdir, p.part, p.variant, letters, gsp) != 0 ||
        name(&to, idxname, targetdir, p.part, p.variant, letters, gsp) != 0)
      return gsp->retcode;
    vlt_IndexExists(&from);
    int rc = func == 'C' ? vlt_CopyIndexFiles(&from, &to, gsp) : vlt_RenameIndexFiles(&from, &to, gsp);
    if (rc != 0) return gsp->retcode;
  }
  return 0;
}

namespace {

// Checks one kind's rename and adds its steps: the primary part's key file last, since both files
// of the primary part make the index exist, so a crash shows the new name only once every other
// file is there. 29/423, 35/424, 20 (the kind does not exist), 9/459.
int renameSteps(const char *idxname, const char *idxdir, const char *letters, const char *newname,
                std::vector<VltStep> *steps, std::vector<VltStep> *last, VLT_STATUS *gsp) {
  // The null tests stand first, so strchr never gets a null pointer. Names of 1 to 8 characters
  // pass; the new name must be a bare name, without '.' or '/'.
  if (!idxname || !*idxname || !newname || !*newname || len(idxname) > 8 || len(newname) > 8 || !idxdir ||
      std::strchr(newname, '.') || std::strchr(newname, '/'))
    return vlt_SetError(gsp, 29, 423);
  if (len(idxdir) >= VLT_DIR_MAX) return vlt_SetError(gsp, 35, 424);
  if (!exists(idxname, idxdir, VLT_PART_PRIMARY, 0, letters)) return vlt_SetError(gsp, 20, 0);
  bool sec = exists(idxname, idxdir, VLT_PART_SECONDARY, 0, letters);
  struct P {
    int part, variant;
    bool there;
  } parts[] = {{VLT_PART_PRIMARY, 0, true},
               {VLT_PART_PRIMARY, 1, exists(idxname, idxdir, VLT_PART_PRIMARY, 1, letters)},
               {VLT_PART_SECONDARY, 0, sec},
               {VLT_PART_SECONDARY, 1, sec && exists(idxname, idxdir, VLT_PART_SECONDARY, 1, letters)}};
  // Tests all four parts under the new name, even those the old index lacks, before the first step
  // is added, so a refused kind leaves steps and last untouched. Renaming an index to its own name
  // ends here too, because its primary part is found.
  for (const P &p : parts) {
    if (!exists(newname, idxdir, p.part, p.variant, letters)) continue;
    VLT_INDEXFILES from, to;
    name(&from, idxname, idxdir, p.part, p.variant, letters, gsp);
    name(&to, newname, idxdir, p.part, p.variant, letters, gsp);
    return vlt_SetError(gsp, 9, 459, vlt_MakeFileName(&from, 0).c_str(), vlt_MakeFileName(&to, 0).c_str());
  }
  for (const P &p : parts) {
    if (!p.there) continue;
    VLT_INDEXFILES from, to;
    name(&from, idxname, idxdir, p.part, p.variant, letters, gsp);
    name(&to, newname, idxdir, p.part, p.variant, letters, gsp);
    // A fresh vector per part keeps that part's two steps at 0 and 1. With a primary and a
    // secondary part, steps receives primary 1, secondary 1, secondary 0, and last receives
    // primary 0.
    std::vector<VltStep> two;
    vlt_AddPartSteps(&from, &to, &two);
    steps->push_back(two[1]);
    (p.part == VLT_PART_PRIMARY && p.variant == 0 ? last : steps)->push_back(two[0]);
  }
  return 0;
}

// Runs the renames of the kinds gathered as one transition, recorded under the old name.
int runRename(const char *idxname, const char *idxdir, const char *newname, std::vector<VltStep> steps,
              const std::vector<VltStep> &last, VLT_STATUS *gsp) {
  // With both kinds gathered, the two primary key files thus follow every other step of either
  // kind. steps is a by-value copy, so the caller's vector does not change.
  steps.insert(steps.end(), last.begin(), last.end());
  // Serves only to obtain the directory in dir1, so the text letters will do even when item files
  // are renamed.
  VLT_INDEXFILES d;
  if (name(&d, idxname, idxdir, 0, 0, vlt_TextLetters, gsp) != 0) return gsp->retcode;
  return vlt_RunTransition(d.dir1, idxname, steps, gsp, std::strcmp(idxname, newname) != 0 ? newname : nullptr);
}

}  // namespace

int VLT_renameIndex(const char *idxname, const char *idxdir, const char *letters, const char *newname,
                    VLT_STATUS *gsp) {
  // These tests only keep unusable arguments away from vlt_CompleteTransition and report nothing.
  // A null name or one of 9 characters skips the call and then gets 29/423 from renameSteps.
  if (idxname && idxdir && len(idxname) <= 8 && len(idxdir) < VLT_DIR_MAX &&
      vlt_CompleteTransition(idxdir, idxname, gsp) != 0)
    return gsp->retcode;
  std::vector<VltStep> steps, last;
  if (renameSteps(idxname, idxdir, letters, newname, &steps, &last, gsp) != 0) return gsp->retcode;
  return runRename(idxname, idxdir, newname, steps, last, gsp);
}

// An unknown function has no case of its own: it takes the move path, where vlt_MoveIndexBody
// refuses it with 2/422 for each kind.
extern "C" void VLT_moveIndex(int function, const char *idxname, const char *idxdir, const char *targetname,
                              VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTmoveIndex", "start");
    vlt_Trace(nullptr, "function", &function, 1);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxdir", idxdir);
    vlt_TraceText("targetname", targetname);
  }
  vlt_StatusClear(gsp);
  bool done = false;
  struct K {
    const char *letters;
    uint8_t bit;
  } kinds[] = {{vlt_TextLetters, VLT_PROCESSED_TEXT}, {vlt_ItemLetters, VLT_PROCESSED_ITEM}};
  // A rename checks each kind, then renames the kinds that passed in one transition, so a crash
  // never leaves one kind under each name.
  std::vector<VltStep> steps, last;
  uint8_t renamed = 0;
  // Stays false only when a rename could not complete an earlier transition; the loop over the
  // kinds then ends at once. Move and copy start with true because vlt_MoveIndexBody does that
  // completion itself.
  bool checked = function != 'R';
  if (function == 'R') {
    VLT_STATUS s;
    vlt_StatusClear(&s);
    if (idxname && idxdir && len(idxname) <= 8 && len(idxdir) < VLT_DIR_MAX &&
        vlt_CompleteTransition(idxdir, idxname, &s) != 0)
      vlt_SetError(gsp, s.retcode, s.errcode, s.errfname1, s.errfname2);
    else
      checked = true;
  }
  for (const K &k : kinds) {
    if (!checked) break;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    if (function == 'R') {
      if (renameSteps(idxname, idxdir, k.letters, targetname, &steps, &last, &s) == 0) renamed |= k.bit;
    } else {
      vlt_MoveIndexBody(function, idxname, idxdir, k.letters, targetname, &s);
    }
    if (s.retcode == 0) {
      // For a rename, 0 means only that the checks passed and the steps were gathered; marking
      // waits until the transition has run.
      if (function != 'R') vlt_MarkProcessed(gsp, k.bit);
      done = done || function != 'R';
    } else if (s.retcode != 20) {
      vlt_SetError(gsp, s.retcode, s.errcode, s.errfname1, s.errfname2);
    }
  }
  // Skipped when no kind passed, as there are no steps to run. One transition covers the gathered
  // kinds, so their bits are marked together or not at all.
  if (renamed) {
    VLT_STATUS s;
    vlt_StatusClear(&s);
    if (runRename(idxname, idxdir, targetname, steps, last, &s) == 0) {
      for (const K &k : kinds)
        if (renamed & k.bit) vlt_MarkProcessed(gsp, k.bit);
      done = true;
    } else {
      vlt_SetError(gsp, s.retcode, s.errcode, s.errfname1, s.errfname2);
    }
  }
  // Code 20 was passed over silently for each kind above, so an index with neither kind is
  // reported here, once. An error already in gsp is kept.
  if (!done && gsp && gsp->retcode == 0) vlt_SetError(gsp, 20, 0);
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTmoveIndex", "end");
    vlt_TraceStatus(gsp);
  }
}
