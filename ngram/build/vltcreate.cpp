// Index creation calls of the n-gram engine.
//
// States: not started -> started (VLTcreateIndexInit: work area "CREATWRK") -> documents recorded
// (pool and runs) -> finished (VLT_createIndexLast: runs merged into the target, X part built)
// -> ended (VLT_createIndexTerm: 'G' puts the new files in place through the storage layer's
// crash-safe transition, 'C' discards them; the work area is freed either way). A failed check of
// a document call cancels the creation as 'C' does. A failure of VLT_createIndexLast after its
// last flush keeps the work area, marked failed; the terminating call then only discards it.
// Work areas are registered while alive, so a foreign or freed handle is refused (class 1)
// without being read.
// File sets (index into sets): 0 primary, 1 secondary, 2 intermediate copy (work directory), 3
// new copy, 4-7 the same for the X variant. Adding in batch mode (or to a secondary part without
// words, or to an item index) merges the old secondary part with the runs into the new copy and
// rebuilds its X part unless the words are all numeric (outcome 'D') or exactly the old
// secondary's ('N'). Adding online to a text index whose secondary part has words merges the
// runs into the intermediate copy, builds its X part, then merges secondary and intermediate
// into the new copy and their X parts through the renumbering vectors (vltxmerge.cpp). The
// primary/secondary merge merges the X parts the same way, or keeps the primary's ('N'), takes
// the secondary's ('T', '2' after a creation) or drops it ('D'). The merge interface drives the
// merge body of both kinds and runs their 'G' steps as one transition (vlt_MergeFinishSteps).
// Invariant (1): an X part's documents are the first V slots of its normal part's words; every
// transition that replaces a normal part replaces or keeps its X part to match.
#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "ngram/base/vlttrace.h"
#include "ngram/build/vltcreate.h"
#include "ngram/text/vltnorm.h"

namespace {

// Holds the address of each work area between its creation and its release. Creations and merges
// share the one set, and the function-local static is built on first use.
std::set<const void *> &liveAreas() {
  static std::set<const void *> s;
  return s;
}

// Turns a caller's handle into a creation's work area, or null. Membership is tested before the
// eye is compared, because reading the eye of an unregistered address would touch memory that may
// be gone. An area taken over by a merge carries "MERGEWRK", so it gets null here too and the
// document and terminating calls refuse it.
VLT_CREATWRK *areaOf(void *p) {
  if (!p || !liveAreas().count(p)) return nullptr;
  VLT_CREATWRK *cw = static_cast<VLT_CREATWRK *>(p);
  return std::memcmp(cw->eye, "CREATWRK", 8) == 0 ? cw : nullptr;
}

// Errors go into a local status and are dropped. Release paths often run with an error already in
// the caller's status, and a file that cannot be deleted must not replace it.
void deleteSet(VLT_INDEXFILES *f) {
  VLT_STATUS s;
  vlt_StatusClear(&s);
  vlt_IndexExists(f);
  (void)vlt_DeleteIndexFiles(f, &s);
}

// The single way out for a work area: deletes the files of the runs, then the copies unless they
// are to be kept, prints the times and frees the memory. After it returns, the pointer is dangling
// for every holder, so callers must not touch the area again.
void release(VLT_CREATWRK *cw) {
  if (vlt_Tracing()) vlt_TraceItem("RELEASE ALL", nullptr, nullptr, 0, 0);
  // A run is an index part in the work directory whose part number is the run's entry in the list.
  // vlt_SetIndexName prepares the whole record, so the part number has to be stored after that
  // call.
  for (int part : cw->runs) {
    VLT_INDEXFILES f;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    vlt_SetIndexName(&f, cw->name, cw->wrkdir, 0, cw->sets[cw->target].variant, cw->letters, &s);
    f.part = static_cast<uint8_t>(part);
    deleteSet(&f);
  }
  // Sets 2, 3, 6 and 7 are the intermediate and new copies of both variants; the index's own parts
  // 0, 1, 4 and 5 are not touched here. keepCopies is set where the copies must outlive the area,
  // above all when an unfinished transition still takes its files from them.
  if (!cw->keepCopies)
    for (int i : {2, 3, 6, 7}) deleteSet(&cw->sets[i]);
  vlt_StepTimer(&cw->timer, "End", 1, 'T', cw->displaylog);
  vlt_PrintTimes(&cw->timer, cw->displaylog);
  // Unregistered before the memory is freed, so that a later call with the old handle fails the
  // membership test instead of reading the freed block.
  liveAreas().erase(cw);
  std::memset(cw->eye, 0, sizeof cw->eye);
  delete cw;
}

// Writes the "Cancelled." step and then releases the area; the files are handled just as in any
// other release.
void cancel(VLT_CREATWRK *cw) {
  vlt_StepTimer(&cw->timer, "Cancelled.", 1, 'T', cw->displaylog);
  release(cw);
}

}  // namespace

void vlt_ReleaseCreation(VLT_CREATWRK *cw) { release(cw); }

// Looks for the transition's record, the file with the index name and ".VTR" in the index
// directory. The root directory is handled apart to avoid a double slash: "/" and "ABC" give
// "/ABC.VTR", while "/data" gives "/data/ABC.VTR". A null argument counts as nothing pending.
bool vlt_TransitionPending(const char *dir, const char *name) {
  if (!dir || !name) return false;
  std::string rec = std::strcmp(dir, "/") == 0 ? std::string("/") : std::string(dir) + "/";
  rec += std::string(name) + ".VTR";
  return vlt_FileExists(rec.c_str());
}

// Checks the parameters, allocates and registers the area, finishes any pending transition, reads
// the headers of an index being added to, and decides how the runs will later be joined with the
// old secondary part. On success *cwpp receives the area and *currmaxdoc the highest document
// number so far, -1 for a new index. On failure *cwpp stays null and the area, if there was one,
// is released.
extern "C" void VLTcreateIndexInit(void **cwpp, const char *idxname, const char *outdir, const char *wrkdir,
                                   int operation, int batchonline, const VLT_CPARM *hcparmp, const VLT_SYSPARM *sysp,
                                   int32_t *currmaxdoc, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateIndexInit", "start");
    vlt_TraceInitArgs(cwpp, idxname, outdir, wrkdir, operation, batchonline, hcparmp, sysp, currmaxdoc, gsp);
  }
  bool innerTraced = false;
  vlt_StatusClear(gsp);
  if (cwpp) *cwpp = nullptr;
  VLT_CREATWRK *cw = nullptr;
  // Runs once. Each failed check sets the status and breaks to the common exit below, which tests
  // gsp->retcode, so a break without an error in the status would pass for success.
  do {
    vlt_CheckCparmReserved(hcparmp, gsp);
    if (gsp->retcode) break;
    vlt_CheckSysparmReserved(sysp, gsp);
    if (gsp->retcode) break;
    // These defaults stand when the caller gives no parameter record: n-gram length 2, X length 3,
    // code page 1. The block length -1 makes vlt_ReadSysParm keep the value of "VLTSYS" or its own
    // default.
    VLT_CREATEINFO info;
    std::memset(&info, 0, sizeof info);
    info.ngram = 2;
    info.xgram = 3;
    info.codepage = 1;
    info.vvglength = -1;
    if (hcparmp) {
      // Lengths outside 1 to 3 fall back to the defaults without an error: an index_type of 0 or 7
      // gives 2, an xgram_length of 0 or 7 gives 3. The other fields of the record are refused
      // when out of range.
      info.ngram = hcparmp->index_type == 0 || hcparmp->index_type > 3 ? 2 : hcparmp->index_type;
      info.xgram = hcparmp->xgram_length == 0 || hcparmp->xgram_length > 3 ? 3 : hcparmp->xgram_length;
      if (hcparmp->index_purpose != 0 && hcparmp->index_purpose != 3) {
        vlt_SetError(gsp, 2, 1004);
        break;
      }
      if (hcparmp->codepage == 0 || hcparmp->codepage > 36) {
        vlt_SetError(gsp, 108, 1002);
        break;
      }
      if (hcparmp->disable > 3) {
        vlt_SetError(gsp, 2, 1003);
        break;
      }
      info.codepage = hcparmp->codepage;
      info.purpose = hcparmp->index_purpose;
      info.disable = hcparmp->disable;
      // An item index (purpose 3) ignores the caller's word rule, so a bad value there is refused
      // for text indexes alone.
      info.wordRule = info.purpose == 3 ? 0 : hcparmp->word_rule;
      if (info.wordRule > 1) {
        vlt_SetError(gsp, 2, 1507);
        break;
      }
      info.vvglength = hcparmp->vvglength;
    }
    // Bytes per normalized character: 3 for code page 34, otherwise 2. Key sizes, the item key
    // buffer and the n-gram cutting are computed from this width.
    info.charWidth = static_cast<int16_t>(info.codepage == 34 ? 3 : 2);
    info.keyCharWidth = 2;
    info.classes[0] = 0x11;
    info.classes[1] = 0x12;
    info.classes[2] = 0x08;
    info.classes[3] = info.purpose == 3 ? 0x1F : 0;
    // Bit 1 of disable leaves the fold function null. In that case itemDoc folds the words itself
    // before recording them.
    info.fold = (info.disable & 1) ? nullptr : vlt_IgnoreCaseFunc(info.codepage);
    if (vlt_Tracing()) {
      // The creation start with the resolved parameters.
      innerTraced = true;
      vlt_TraceBanner("VLT_createIndexInit", "start");
      vlt_Trace(nullptr, "cwpp", &cwpp, sizeof cwpp);
      vlt_TraceText("idxname", idxname);
      vlt_TraceText("outdir", outdir);
      vlt_TraceText("wrkdir", wrkdir);
      vlt_Trace(nullptr, "operation", &operation, 1);
      vlt_Trace(nullptr, "batchonline", &batchonline, 1);
      vlt_TraceCreateInfo("cparm", info);
      if (sysp) vlt_Trace(nullptr, "sysp", sysp, sizeof *sysp);
      vlt_Trace(nullptr, "currmaxdoc", &currmaxdoc, sizeof currmaxdoc);
      vlt_Trace(nullptr, "gsp", &gsp, sizeof gsp);
    }
    // The nothrow form matters because this function is noexcept and reports failure through the
    // status. The parentheses zero the plain fields, which release depends on when a check fails
    // before they are filled.
    cw = new (std::nothrow) VLT_CREATWRK();
    if (!cw) {
      vlt_SetError(gsp, 11, 1);
      break;
    }
    // Registered right after the allocation, so that from here on each failure can go through
    // release.
    liveAreas().insert(cw);
    std::memcpy(cw->eye, "CREATWRK", 9);
    cw->info = info;
    cw->built = 'N';
    size_t nl = idxname ? std::strlen(idxname) : 0;
    // A name has 1 to 8 characters. The length is checked before the name is copied into the area
    // further down.
    if (nl == 0 || nl >= 9) {
      vlt_SetError(gsp, 29, 2);
      break;
    }
    // The name becomes part of file names such as name.VTR, so a dot or a slash in it would change
    // the file or the directory meant.
    if (std::strchr(idxname, '.') || std::strchr(idxname, '/')) {
      vlt_SetError(gsp, 29, 3);
      break;
    }
    if (operation != 'N' && operation != 'A') {
      vlt_SetError(gsp, 2, 4);
      break;
    }
    if (batchonline != 'B' && batchonline != 'O') {
      vlt_SetError(gsp, 2, 5);
      break;
    }
    // An n-gram key must fit in 6 bytes, the size of the key buffer in itemDoc. Length 3 with
    // 2-byte characters just fits; code page 34 with its 3 bytes allows length 2 (6 bytes) but not
    // length 3 (9 bytes).
    if (info.ngram * info.charWidth < 1 || info.ngram * info.charWidth >= 7) {
      vlt_SetError(gsp, 2, 6);
      break;
    }
    if (info.xgram * 2 >= 7) {
      vlt_SetError(gsp, 2, 39);
      break;
    }
    if (!outdir || std::strlen(outdir) >= VLT_DIR_MAX) {
      vlt_SetError(gsp, 35, 7);
      break;
    }
    if (!wrkdir || std::strlen(wrkdir) >= VLT_DIR_MAX) {
      vlt_SetError(gsp, 35, 8);
      break;
    }
    std::memcpy(cw->name, idxname, nl + 1);
    std::memcpy(cw->outdir, outdir, std::strlen(outdir) + 1);
    std::memcpy(cw->wrkdir, wrkdir, std::strlen(wrkdir) + 1);
    cw->letters = info.purpose == 3 ? vlt_ItemLetters : vlt_TextLetters;
    VLT_SYSPARM res;
    int32_t block = 0;
    vlt_ReadSysParm(batchonline, sysp, &res, info.vvglength, &block);
    cw->displaylog = static_cast<char>(res.displaylog);
    cw->batchonline = static_cast<char>(batchonline);
    cw->operation = static_cast<char>(operation);
    vlt_InitHeader(&cw->hdr);
    cw->hdr.ngram = info.ngram;
    cw->hdr.charWidth = info.charWidth;
    cw->hdr.xgram = info.xgram;
    std::memcpy(cw->hdr.classes, info.classes, 4);
    cw->hdr.codepage = info.codepage;
    cw->hdr.purpose = info.purpose;
    cw->hdr.disable = info.disable;
    cw->hdr.wordRule = info.wordRule;
    cw->hdr.blockLength = block;
    cw->keyLen = info.ngram * info.charWidth;
    vlt_StepTimer(&cw->timer, "Start...", 1, 'T', cw->displaylog);
    // Takes 16/20 of the pool size, rounded down to a multiple of 16, and the next line turns that
    // into 16-byte entries. A pool of 8192 gives 6553, then 6544, so 409 entries. The product is
    // formed in 64 bits because the largest pool, 0x8000000, times 16 no longer fits in an
    // int32_t.
    uint64_t poolBytes = (static_cast<uint64_t>(static_cast<uint32_t>(res.poolsize)) * 16 / 20) & ~uint64_t(15);
    cw->poolCap = std::max<size_t>(static_cast<size_t>(poolBytes / 16), 64);
    cw->growStep = static_cast<size_t>((static_cast<uint32_t>(res.poolsizedelta) & ~15u) / 16);
    // How many parts one merge may read, held between 3 and 99. Each part consists of two files,
    // hence the halving: filemax 8 gives 3 and filemax 200 gives 99.
    cw->mergeCap = std::min(99, std::max(3, (res.filemax - 2) / 2));
    cw->pool.reserve(cw->poolCap);
    // -1 stands for no document yet, which lets 0 be the first document number. pendingDoc and
    // pendingLast follow the document whose length has not been recorded, as its pieces may still
    // be arriving.
    cw->lastRecorded = -1;
    cw->pendingDoc = -1;
    cw->pendingLast = 0;
    cw->pendingLen = 0;
    cw->specialKind = 'D';
    cw->xOutcome = 'N';
    // The index modulo 4 is the part number and indexes from 4 up are the X variant, so set 7 is
    // the X variant of part 3. Part 2 lies in the work directory, the others in the index
    // directory. The break leaves this loop alone, which is why the status is tested again after
    // it.
    for (int i = 0; i < 8; ++i) {
      const char *dir = (i % 4) == 2 ? wrkdir : outdir;
      if (vlt_SetIndexName(&cw->sets[i], idxname, dir, 0, i >= 4, cw->letters, gsp) != 0) break;
      cw->sets[i].part = static_cast<uint8_t>(i % 4);
    }
    if (gsp->retcode) break;
    // Must come before any part is examined or deleted: an interrupted transition may still have
    // parts to replace, and the copies it takes them from are among the sets deleted at the end of
    // this block.
    if (vlt_CompleteTransition(outdir, idxname, gsp) != 0) break;
    // Adding to an index whose parts a search refuses as damaged would leave it so: the
    // creation stops with the error of those searches.
    if (operation == 'A' && vlt_CheckIndexParts(idxname, outdir, cw->letters, gsp) != 0) break;
    cw->primaryExists = cw->secondaryExists = 'N';
    VltHeader ph, sh;
    // For an addition the primary part's header supplies the settings to compare with. When the
    // primary part is missing, the else branch turns the addition into a new creation.
    if (operation == 'A' && vlt_IndexExists(&cw->sets[0]) == 'E') {
      if (vlt_OpenIndexFiles(&cw->sets[0], 'r', gsp) != 0 || vlt_ReadIndexHeader(&cw->sets[0], &ph, nullptr, gsp) != 0)
        break;
      vlt_CloseIndexFiles(&cw->sets[0], gsp);
      if (std::memcmp(ph.version, "V2_4", 4) != 0) {
        vlt_SetError(gsp, 23, 232);
        break;
      }
      cw->primaryExists = 'E';
      cw->specialKind = static_cast<char>(ph.special[0].kind ? ph.special[0].kind : 'D');
      // Copied ahead of the comparison so that the new header carries the special kinds of the
      // existing index rather than the initial ones.
      for (int i = 0; i < VLT_SPECIALS; ++i) cw->hdr.special[i].kind = ph.special[i].kind;
      if (vlt_CompareIndexHeader(ph, cw->hdr, gsp) != 0) break;
      if (vlt_IndexExists(&cw->sets[1]) == 'E') {
        if (vlt_OpenIndexFiles(&cw->sets[1], 'r', gsp) != 0 || vlt_ReadIndexHeader(&cw->sets[1], &sh, nullptr, gsp) != 0)
          break;
        vlt_CloseIndexFiles(&cw->sets[1], gsp);
        // A secondary part whose last document is -1 holds no documents and counts as absent.
        // Numbering then goes on from the primary part, and no merge with the secondary is
        // planned.
        if (sh.lastDoc >= 0) cw->secondaryExists = 'E';
      }
    } else {
      cw->operation = 'N';
    }
    // Defaults for a new index: the runs go straight into the new copy, set 3, and the block
    // position starts at -32. Below, a stored offset is likewise lowered by 32, so a stored 0 and
    // a fresh start come to the same value.
    cw->target = 3;
    cw->blockNo = 0;
    cw->blockOffset = -32;
    int32_t cur = -1;
    // With both parts present the secondary holds the later documents, so its header gives the
    // last document number and the block position to continue from. Its word count is kept for
    // finishParts to compare with.
    if (cw->primaryExists == 'E' && cw->secondaryExists == 'E') {
      cur = sh.lastDoc;
      cw->blockNo = sh.lastPostDoc;
      cw->blockOffset = sh.blockOffset - 32;
      cw->oldSecondaryV = sh.varPatterns;
      if (batchonline == 'B' || sh.varPatterns < 1 || info.purpose == 3) {
        cw->keepFirstInput = true;  // the secondary part is the first input of the runs' merge
      } else {
        cw->target = 2;  // online: the runs become an intermediate part, merged with the secondary
      }
    } else if (cw->primaryExists == 'E') {
      // With a primary part alone, its header gives the starting point. A negative last posting
      // document becomes 0, and without a block length the offset falls back to the fresh start of
      // -32.
      cur = ph.lastDoc;
      cw->blockNo = ph.lastPostDoc < 0 ? 0 : ph.lastPostDoc;
      cw->blockOffset = ph.blockLength > 0 ? ph.blockOffset - 32 : -32;
    }
    cw->currMax = cur;
    cw->runLastDoc = -1;
    cw->runBlock = cw->blockNo;
    cw->runOffset = cw->blockOffset;
    cw->runBase = 0;
    if (currmaxdoc) *currmaxdoc = cur;
    // Clears copies left in the files by an earlier creation, so that a stale one cannot be taken
    // for this creation's result. It comes late because vlt_CompleteTransition may have needed
    // them.
    for (int i : {2, 3, 6, 7}) deleteSet(&cw->sets[i]);
  } while (false);
  // The common exit. cw is set to null after the release because the trace below still looks at
  // it.
  if (gsp->retcode) {
    if (cw) release(cw);
    cw = nullptr;
  } else if (cwpp) {
    *cwpp = cw;
  }
  if (vlt_Tracing()) {
    if (innerTraced) {
      vlt_TraceBanner("VLT_createIndexInit", gsp->retcode ? "error end" : "end");
      vlt_TraceArea("*cwpp", cw, cw);
    }
    vlt_TraceBanner("VLTcreateIndexInit", "end");
    if (currmaxdoc) vlt_Trace(nullptr, "*currmaxdoc", currmaxdoc, 4);
    vlt_TraceStatus(gsp);
  }
}

namespace {

// One text document (or piece); answers the retcode; sets *cancelled when the creation is gone.
int oneDoc(VLT_CREATWRK *cw, const char *docmp, int32_t doclen, int32_t docno, int32_t *startpos,
           const VLT_BOUNDARY *beip, VLT_STATUS *gsp, bool *cancelled) {
  *cancelled = false;
  // Records the error before cancelling. The area is freed when this returns, and *cancelled tells
  // the caller not to release it a second time; nothing after a fail may use cw.
  auto fail = [&](int rc, int ec) {
    vlt_SetError(gsp, rc, ec);
    cancel(cw);
    *cancelled = true;
    return rc;
  };
  vlt_CheckBoundaryReserved(beip, gsp);
  if (gsp->retcode) {
    cancel(cw);
    *cancelled = true;
    return gsp->retcode;
  }
  if (cw->info.purpose == 3) return fail(21, 1005);
  // Held in 64 bits so that adding 1 cannot overflow. Valid start positions run from 0 to
  // 0x3FFFFFFE. A further piece of the same document may not start before the previous one ended:
  // after an end at 120, a start of 120 passes and 119 is refused with 34.
  int64_t sp = startpos ? *startpos : 0;
  if (sp + 1 < 1 || sp + 1 > 0x3FFFFFFF || (docno == cw->pendingDoc && sp < cw->pendingLast)) return fail(34, 1006);
  // A null text is accepted with length 0; such a piece ends as an empty text further down.
  if (doclen < 0 || (!docmp && doclen > 0)) return fail(2, 1009);
  const vlt_uchar *text = reinterpret_cast<const vlt_uchar *>(docmp);
  const vlt_uchar *textEnd = text + doclen;
  std::vector<const vlt_uchar *> dsrc;
  std::vector<int> dnos;
  std::vector<const vlt_uchar *> fsrc;
  std::vector<int> fnos;
  // Boundaries are checked against the caller's text before normalization, while the pointers can
  // still be compared with it. Mode 1 needs a Hangul code page.
  if (beip) {
    if (beip->mode > 1 || (beip->mode == 1 && !vlt_IsHangulCodePage(vlt_MakeCpDesc(cw->info.codepage))))
      return fail(2, 1008);
    if (beip->count < 0 || (beip->count > 0 && (!beip->boundary_ptr || !beip->delimiter_NO))) return fail(2, 1009);
    for (int32_t i = 0; i < beip->count; ++i) {
      const vlt_uchar *b = reinterpret_cast<const vlt_uchar *>(beip->boundary_ptr[i]);
      // A boundary may sit on the end of the text, one past its last byte. The pointers must not
      // go backwards, but two boundaries may share a place.
      if (!b || b < text || b > textEnd) return fail(2, 1009);
      if (i > 0 && b < dsrc.back()) return fail(109, 1010);
      int no = beip->delimiter_NO[i];
      // 0: the caller ends a sentence there (a paragraph end, say), as a full stop does.
      if (!((no >= 0 && no <= 32) || (no == 39 && beip->mode == 1))) return fail(24, 1011);
      dsrc.push_back(b);
      dnos.push_back(no);
    }
    if (beip->fld_count < 0 || (beip->fld_count > 0 && !beip->fld_boundary)) return fail(120, docno);
    for (int32_t i = 0; i < beip->fld_count; ++i) {
      const VLT_FLDBOUNDARY &fb = beip->fld_boundary[i];
      const vlt_uchar *s = reinterpret_cast<const vlt_uchar *>(fb.fld_start_ptr);
      const vlt_uchar *e = reinterpret_cast<const vlt_uchar *>(fb.fld_end_ptr);
      // fsrc holds start and end alternately, so its last entry is the end of the previous field.
      // Fields may touch but not overlap: after a field from 10 to 20, a start at 20 passes and 19
      // is refused.
      if (!s || !e || s < text || e > textEnd || s > e || fb.fld_number == 0 || (!fsrc.empty() && s < fsrc.back()))
        return fail(120, docno);
      fsrc.push_back(s);
      fnos.push_back(fb.fld_number);
      fsrc.push_back(e);
      fnos.push_back(fb.fld_number);
    }
  }
  VLT_CPDESC desc = vlt_MakeCpDesc(cw->info.codepage);
  vlt_DefaultDelims(&desc);
  // The vectors pair each source pointer with a slot for its place in the normalized text, since
  // normalization can move characters. Slots keep the order of the sources, so dnos and fnos still
  // match by index.
  std::vector<vlt_uchar *> dout(dsrc.size()), fout(fsrc.size());
  VLT_OFFVEC v1{static_cast<int32_t>(dsrc.size()), 0, dout.data(), dsrc.data()};
  VLT_OFFVEC v2{static_cast<int32_t>(fsrc.size()), 0, fout.data(), fsrc.data()};
  vlt_uchar *buf = nullptr;
  int len = 0;
  vlt_NormalizeText(text, doclen, desc, VLT_TEXT_FLAGS, &buf, &len, dsrc.empty() ? nullptr : &v1,
                    fsrc.empty() ? nullptr : &v2, gsp);
  // The buffer is released with std::free on this path as well as on success, as it may have been
  // allocated before the error.
  if (gsp->retcode) {
    std::free(buf);
    cancel(cw);
    *cancelled = true;
    return gsp->retcode;
  }
  int rc = 0;
  // A text that normalizes to nothing succeeds without a trace: no pattern is added, *startpos
  // stays, and pendingDoc does not move, so the document before it remains pending.
  if (len > 0) {
    // A higher document number shows that the pending document is complete, so its '&' entry with
    // the total length is written now, before any pattern of the new document. Documents arriving
    // in pieces are why this cannot happen at the end of each call.
    if (docno > cw->pendingDoc && cw->pendingLen > 0) {
      rc = vlt_AddPattern(cw, '&', nullptr, 0, cw->pendingDoc, cw->pendingLen, gsp);
      if (rc == 0) cw->pendingLen = 0;
    }
    if (docno != cw->pendingDoc) cw->pendingLen = 0;
    std::vector<const vlt_uchar *> dints(dout.begin(), dout.end());
    std::vector<std::pair<const vlt_uchar *, int>> fpts;
    for (size_t i = 0; i < fout.size(); ++i) fpts.push_back({fout[i], fnos[i]});
    int32_t last = static_cast<int32_t>(sp);
    if (rc == 0)
      rc = vlt_TextPatterns(cw, buf, len, docno, static_cast<int32_t>(sp), dints, dnos, fpts, beip ? beip->mode : 0,
                            &last, gsp);
    if (rc == 0) {
      // Adds the positions this piece used. Pieces from 0 to 120 and from 120 to 200 give a length
      // of 200. If the second runs from 150 to 230 the length is still 200, because the gap is not
      // counted, while pendingLast becomes 230. *startpos hands the caller the start for the next
      // piece.
      cw->pendingLen += last - static_cast<int32_t>(sp);
      cw->pendingDoc = docno;
      cw->pendingLast = last;
      if (startpos) *startpos = last;
    }
  }
  std::free(buf);
  return rc;
}

}  // namespace

// Records one document or one piece of it. A failed check cancels the whole creation, and later
// calls with that handle then get error 1, 12.
extern "C" void VLTcreateIndexOneDoc(void *voidcwp, const char *docmp, int32_t doclen, int32_t docno,
                                     int32_t *startpos, const VLT_BOUNDARY *beip, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateIndexOneDoc", "start");
    vlt_TraceDocArgs(voidcwp, docmp, doclen, docno, startpos, beip);
  }
  vlt_StatusClear(gsp);
  VLT_CREATWRK *cw = areaOf(voidcwp);
  if (!cw || cw->failed) {
    // Without a usable area a bad reserved field in the boundary record is still reported first;
    // the handle error follows when that record is in order.
    vlt_CheckBoundaryReserved(beip, gsp);
    if (!gsp->retcode) vlt_SetError(gsp, 1, 12);
  } else {
    bool cancelled;
    oneDoc(cw, docmp, doclen, docno, startpos, beip, gsp, &cancelled);
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateIndexOneDoc", "end");
    if (startpos) vlt_Trace(nullptr, "*startpos", startpos, 4);
    vlt_TraceStatus(gsp);
  }
}

static int32_t pluralDocBody(void *voidcwp, int32_t docnum, const VLT_DOCENTRY *docs, int32_t *processed,
                             VLT_STATUS *gsp) {
  // -3 means the arguments themselves are unusable. The status is left untouched then, which is
  // why the traced entry point skips the status lines for -3.
  if (!voidcwp || docnum < 1 || !docs || !processed) return -3;
  vlt_StatusClear(gsp);
  VLT_CREATWRK *cw = areaOf(voidcwp);
  *processed = 0;
  if (!cw || cw->failed) {
    vlt_SetError(gsp, 1, 12);
    return -1;
  }
  int32_t running = 0;
  for (int32_t i = 0; i < docnum; ++i) {
    const VLT_DOCENTRY &d = docs[i];
    // Consecutive entries with the same document number are pieces of one document, each starting
    // where the one before ended; another number starts at 0. With two entries for document 7, the
    // first ending at 120, the second starts at 120.
    int32_t sp = d.docno == cw->pendingDoc ? running : 0;
    const VLT_BOUNDARY *b = d.boundary.count == 0 && d.boundary.fld_count == 0 ? nullptr : &d.boundary;
    bool cancelled = false;
    // One bad document ends the whole creation. Pattern errors leave the area alive, so it is
    // cancelled here, while failed checks have done so already; the flag prevents a double
    // release. *processed becomes the index of the failing entry.
    if (oneDoc(cw, d.docmp, d.doclen, d.docno, &sp, b, gsp, &cancelled) != 0) {
      if (!cancelled) cancel(cw);
      *processed = i;
      return -1;
    }
    running = sp;
  }
  *processed = docnum;
  return 0;
}

namespace {

// Records one item document: all items are checked first, then the numeric items go in, then the
// character items, and last the '&' entry. A failed check cancels the creation, whereas a failure
// in vlt_AddPattern only returns its code with *cancelled still false.
int itemDoc(VLT_CREATWRK *cw, int32_t docno, int32_t itemNum, const VLT_ITEM *items, VLT_STATUS *gsp, bool *cancelled) {
  *cancelled = false;
  auto fail = [&](int rc, int ec) {
    vlt_SetError(gsp, rc, ec);
    cancel(cw);
    *cancelled = true;
    return rc;
  };
  if (cw->info.purpose != 3) return fail(21, 1201);
  // Item documents arrive whole, so a number must be higher than the last one; repeating it is an
  // error here, where a text document would be continued.
  if (docno <= cw->pendingDoc) return fail(15, 1201);
  // A document without items succeeds and leaves pendingDoc as it was, so the same number may
  // still be used by a later call.
  if (!items || itemNum < 1) return 0;
  for (int32_t i = 0; i < itemNum; ++i) {
    vlt_CheckItemReserved(&items[i], gsp);
    if (gsp->retcode) {
      cancel(cw);
      *cancelled = true;
      return gsp->retcode;
    }
    if (items[i].item_type != 'C' && items[i].item_type != 'N') return fail(117, docno);
    // Character items are limited to numbers 1 to 254, which the position formula further down
    // depends on. Numeric items just need a number of at least 1.
    if (items[i].item_type == 'C' ? items[i].item_number < 1 || items[i].item_number > 254 : items[i].item_number < 1)
      return fail(114, docno);
  }
  VLT_CPDESC desc = vlt_MakeCpDesc(cw->info.codepage);
  int w = cw->info.charWidth;
  int64_t highest = 0;
  int32_t pos = 1;
  for (int32_t i = 0; i < itemNum; ++i) {
    if (items[i].item_type != 'N') continue;
    uint8_t key[12];
    int kl = vlt_MakeNumItemKey(&items[i].num_value, items[i].item_number, 2, key);
    // Numeric items take the positions 1, 2, 3 and so on in the caller's order, not by item
    // number. highest keeps one past the last position used.
    if (vlt_AddPattern(cw, '*', key, kl / 2, docno, pos, gsp) != 0) return gsp->retcode;
    highest = std::max<int64_t>(highest, pos + 1);
    ++pos;
  }
  struct CharItem {
    int number, rep;
    int32_t index;
  };
  // Character items with a null or empty text are left out without an error. The index leads back
  // to the caller's record after sorting.
  std::vector<CharItem> chars;
  for (int32_t i = 0; i < itemNum; ++i)
    if (items[i].item_type == 'C' && items[i].char_ptr && items[i].char_len > 0)
      chars.push_back({items[i].item_number, 0, i});
  // Sorting by number brings repeats of an item together, and the stable sort keeps them in the
  // caller's order. Numbers 5, 3, 5 become 3, 5, 5 with rep 0, 0, 1.
  std::stable_sort(chars.begin(), chars.end(), [](const CharItem &a, const CharItem &b) { return a.number < b.number; });
  bool repeated = false;
  for (size_t i = 1; i < chars.size(); ++i)
    if (chars[i].number == chars[i - 1].number) {
      chars[i].rep = chars[i - 1].rep + 1;
      repeated = true;
      if (chars[i].rep >= 1024) return fail(119, docno);
    }
  // With repeats the order changes to rep first and number second. Positions grow with rep before
  // number, so this keeps the start positions ascending; without repeats the first sort already
  // gives that order.
  if (repeated)
    std::stable_sort(chars.begin(), chars.end(),
                     [](const CharItem &a, const CharItem &b) { return a.rep != b.rep ? a.rep < b.rep : a.number < b.number; });
  std::vector<vlt_uchar> key(static_cast<size_t>(130) * w + 16);
  for (const CharItem &c : chars) {
    const VLT_ITEM &it = items[c.index];
    int keylen = 0;
    if (vlt_MakeCharItemKey(c.number, reinterpret_cast<const vlt_uchar *>(it.char_ptr), it.char_len, desc, key.data(),
                            static_cast<int>(key.size()), &keylen, gsp) != 0) {
      // Code 101 from the key builder is turned into 118 with the document number. The status is
      // cleared first so that nothing of the old error is left in it.
      if (gsp->retcode == 101) {
        vlt_StatusClear(gsp);
        return fail(118, docno);
      }
      cancel(cw);
      *cancelled = true;
      return gsp->retcode;
    }
    // At most 130 characters keep an item within its own range of positions, the step between
    // neighbouring item numbers.
    if (keylen / w > 130) return fail(118, docno);
    // Each item number owns 130 positions, and 254 numbers times 130 make the 33020 by which a
    // repeat is moved. Item 5 starts at 521, and its first repeat at 520 + 33020 + 1 = 33541. The
    // largest start, item 254 with rep 1023, is 33812351 and fits easily in an int32_t.
    int32_t K = (c.number - 1) * 130 + c.rep * 33020 + 1;
    const vlt_uchar *p = key.data(), *end = key.data() + keylen;
    while (p < end) {
      const vlt_uchar *rs, *re, *nx;
      int word = vlt_ScanItemWord(p, end, w, &rs, &re, &nx);
      if (word) {
        int q = static_cast<int>((re - rs) / w);
        // The word is copied because folding changes the characters, while the scan goes on over
        // the key buffer. Words are folded here when bit 1 of disable is set, the case in which
        // the area has no fold function.
        std::vector<vlt_uchar> wk(rs, re);
        if (cw->info.disable & 1) vlt_IgnoreCase(wk.data(), static_cast<int>(wk.size()), w);
        if (vlt_AddPattern(cw, ')', wk.data(), q, docno, K, gsp) != 0) return gsp->retcode;
        K += q;
      } else if (re > rs) {
        int n = static_cast<int>((re - rs) / w);
        // Six bytes suffice because the creation call refused any n-gram length times character
        // width of 7 or more. The unused tail is zeroed before each copy.
        uint8_t k[6];
        // A run that does not open the key also gets its shorter beginnings at its first position.
        // With n-gram length 3 and the run ABCD these are A and AB, both at K; with length 2 just
        // A.
        if (rs != key.data())
          for (int m = 1; m < cw->info.ngram && m < n; ++m) {
            std::memset(k, 0, 6);
            std::memcpy(k, rs, static_cast<size_t>(m * w));
            if (vlt_AddPattern(cw, ')', k, 0, docno, K, gsp) != 0) return gsp->retcode;
          }
        // One n-gram starts at each character, and those at the end are shorter and padded with
        // zeros. With length 2 the run ABCD gives AB, BC, CD and D at K to K + 3.
        for (int i = 0; i < n; ++i) {
          std::memset(k, 0, 6);
          std::memcpy(k, rs + i * w, static_cast<size_t>(std::min<int>(cw->info.ngram, n - i) * w));
          if (vlt_AddPattern(cw, ')', k, 0, docno, K + i, gsp) != 0) return gsp->retcode;
        }
        K += n;
      }
      // Stops when the scan makes no progress, which would otherwise repeat the same place without
      // end.
      if (nx <= p) break;
      p = nx;
    }
    highest = std::max<int64_t>(highest, K);
  }
  // highest is 0 when the document had neither a numeric item nor a character item with text, and
  // then no length entry is written. The document number is taken as used all the same.
  if (highest >= 1 && vlt_AddPattern(cw, '&', nullptr, 0, docno, static_cast<int32_t>(highest), gsp) != 0)
    return gsp->retcode;
  cw->pendingDoc = docno;
  // The length entry is already written, so the pending length stays 0 and the last call adds no
  // second one.
  cw->pendingLen = 0;
  cw->pendingLast = 0;
  return 0;
}

}  // namespace

static void itemOneDocBody(void *voidcwp, int32_t docno, int32_t item_num, const VLT_ITEM *item, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  VLT_CREATWRK *cw = areaOf(voidcwp);
  if (!cw || cw->failed) {
    vlt_SetError(gsp, 1, 12);
    return;
  }
  bool cancelled;
  itemDoc(cw, docno, item_num, item, gsp, &cancelled);
}

// Same contract as pluralDocBody: -3 leaves the status alone, and the first failing entry cancels
// the creation and sets *processed to its index. There are no pieces here, so no position is
// carried from entry to entry.
static int32_t itemPluralDocBody(void *voidcwp, int32_t docnum, const VLT_ITEMDOCENTRY *docs, int32_t *processed,
                                 VLT_STATUS *gsp) {
  if (!voidcwp || docnum < 1 || !docs || !processed) return -3;
  vlt_StatusClear(gsp);
  VLT_CREATWRK *cw = areaOf(voidcwp);
  *processed = 0;
  if (!cw || cw->failed) {
    vlt_SetError(gsp, 1, 12);
    return -1;
  }
  for (int32_t i = 0; i < docnum; ++i) {
    bool cancelled = false;
    if (itemDoc(cw, docs[i].docno, docs[i].item_num, docs[i].item, gsp, &cancelled) != 0) {
      if (!cancelled) cancel(cw);
      *processed = i;
      return -1;
    }
  }
  *processed = docnum;
  return 0;
}

namespace {

// Opens, reads and closes one part. The result is whatever the status holds at the end, so the
// caller has to pass a clear status; an older error would be taken for a failure of this part.
int readHeaderOf(VLT_INDEXFILES *f, VltHeader *h, VLT_STATUS *gsp) {
  if (vlt_OpenIndexFiles(f, 'r', gsp) == 0) (void)vlt_ReadIndexHeader(f, h, nullptr, gsp);
  vlt_CloseIndexFiles(f, gsp);
  return gsp->retcode;
}

// After the last flush: the runs become the target part, and the X outcome is decided. Online
// (target is the intermediate part): its X part is built, the secondary part and it are merged
// into the new part with renumbering vectors, and the two X parts are merged through them.
// Batch: the new part already holds the secondary part; its X part is rebuilt unless its words
// are all numeric ('D') or are exactly the old secondary part's ('N': that X part stays valid).
int finishParts(VLT_CREATWRK *cw, VLT_STATUS *gsp) {
  if (vlt_MergeRuns(cw, &cw->sets[cw->target], true, gsp) != 0) return gsp->retcode;
  VltHeader nh;
  if (readHeaderOf(&cw->sets[cw->target], &nh, gsp) != 0) return gsp->retcode;
  if (cw->target == 2) {
    // An intermediate part without words needs no X part, and the secondary's own remains valid.
    // Otherwise its X part is built before the normal parts are merged.
    if (nh.varPatterns == 0) cw->xOutcome = 'N';
    else if (vlt_CreateXIndex(cw, &cw->sets[2], &cw->sets[6], gsp) != 0) return gsp->retcode;
    std::vector<VLT_INDEXFILES *> parts = {&cw->sets[1], &cw->sets[2]};
    // The vectors follow the order of parts: vecs[0] belongs to the secondary, vecs[1] to the
    // intermediate part. vlt_XMerge has to get the X parts in the same order, or documents would
    // be renumbered by the wrong vector.
    VltRenumber vecs[2];
    if (vlt_MergeParts(cw, &parts, &cw->sets[3], true, gsp, vecs) != 0) return gsp->retcode;
    if (cw->xOutcome == 'R' &&
        vlt_XMerge(&cw->sets[5], &cw->sets[6], &vecs[0], &vecs[1], &cw->sets[7], cw->displaylog, gsp) != 0)
      return gsp->retcode;
    // The intermediate copies are used up once both merges succeed. After a failure they stay
    // until the area is released.
    deleteSet(&cw->sets[2]);
    deleteSet(&cw->sets[6]);
    return 0;
  }
  // Comparing counts is enough for 'N': the new part holds all words of the old secondary, so an
  // equal count means that the runs brought no new word.
  if (nh.varPatterns == nh.numItemPatterns) cw->xOutcome = 'D';
  else if (cw->secondaryExists == 'E' && nh.varPatterns == cw->oldSecondaryV) cw->xOutcome = 'N';
  else return vlt_CreateXIndex(cw, &cw->sets[3], &cw->sets[7], gsp);
  return 0;
}

}  // namespace

// Ends the recording: the length of the last document, then the rest of the pool as a final run,
// then the merge of the runs. The area survives this call whatever happens, and
// VLT_createIndexTerm has to follow to free it.
static void createLastBody(void *cwp, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  VLT_CREATWRK *cw = areaOf(cwp);
  if (!cw || cw->failed) {
    vlt_SetError(gsp, 1, 9);
    return;
  }
  // The last text document has no successor to trigger its '&' entry, so it is written here. It
  // must precede the flush, since the entry goes through the pool like other patterns.
  if (cw->pendingLen > 0) {
    if (vlt_AddPattern(cw, '&', nullptr, 0, cw->pendingDoc, cw->pendingLen, gsp) != 0) return;
    cw->pendingLen = 0;
  }
  if (!cw->pool.empty()) {
    if (vlt_PattFlush(cw, cw->pool.size(), gsp) != 0) return;
    cw->pool.clear();
    cw->curDocStart = 0;
  }
  // Fresh objects replace the sort and run buffers, letting go of their contents before the merge
  // starts.
  cw->runSort = VltRunSort();
  cw->runPostBuf = VltByteBuf();
  cw->runKeyBuf = VltByteBuf();
  // No part was written, as when no document was recorded. This is a success, and the terminating
  // call decides what becomes of the files.
  if (cw->built != 'Y') return;
  // Failures from here on keep the work area, marked failed, for the terminating call.
  if (finishParts(cw, gsp) != 0) cw->failed = true;
}

static void createTermBody(void *cwp, int proc, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  VLT_CREATWRK *cw = areaOf(cwp);
  if (!cw) {
    vlt_SetError(gsp, 1, 10);
    return;
  }
  // A failed creation is discarded whatever proc says, and only the reported code differs: 'C'
  // reports success, 'G' gets 21, 10, and any other value gets 2, 11.
  if (proc == 'C' || cw->failed) {
    if (proc != 'C' && proc != 'G') vlt_SetError(gsp, 2, 11);
    else if (proc == 'G') vlt_SetError(gsp, 21, 10);  // nothing to put in place after a failed last call
    cancel(cw);
    return;
  }
  // An unknown proc is an error, but the area and its copies are gone afterwards, so the call
  // cannot be repeated with a right value.
  if (proc != 'G') {
    vlt_SetError(gsp, 2, 11);
    release(cw);
    return;
  }
  // The steps are collected first and carried out in one transition at the end; until then the
  // index itself is unchanged. The order in which they are added is the order in the list.
  std::vector<VltStep> steps;
  // Adds delete steps for both files of a set. The answer of vlt_IndexExists is not used, so a set
  // without files gets its two steps as well.
  auto del = [&](int set) {
    vlt_IndexExists(&cw->sets[set]);
    for (int file = 0; file < 2; ++file) steps.push_back(VltStep{'D', vlt_MakeFileName(&cw->sets[set], file), ""});
  };
  if (cw->built != 'Y') {
    // Nothing was recorded. If no primary part exists, remains of the other parts are removed; an
    // existing index is left as it is, even when a new creation was asked for.
    if (cw->primaryExists != 'E' && cw->operation == 'N' && vlt_IndexExists(&cw->sets[0]) != 'E')
      for (int set : {0, 1, 4, 5}) del(set);
  } else if (cw->primaryExists == 'E') {
    // An addition replaces the secondary part and leaves the primary alone. The X part must follow
    // the same decision, or its documents would no longer match the words of the normal part.
    vlt_AddPartSteps(&cw->sets[3], &cw->sets[1], &steps);
    if (cw->xOutcome == 'R') vlt_AddPartSteps(&cw->sets[7], &cw->sets[5], &steps);
    else if (cw->xOutcome == 'D') del(5);  // 'N': the secondary's X part stays valid
  } else {
    // A new index replaces everything of the old one. An X part left in sets 4 or 5 would describe
    // words that are gone, so without a new X part set 4 is deleted, and set 5 in either case.
    del(1);
    vlt_AddPartSteps(&cw->sets[3], &cw->sets[0], &steps);
    if (cw->xOutcome == 'R') vlt_AddPartSteps(&cw->sets[7], &cw->sets[4], &steps);
    else del(4);
    del(5);
  }
  // The copies are kept only if the failed transition left its record behind. Without a record
  // nothing will use them again, and the release deletes them.
  if (!steps.empty() && vlt_RunTransition(cw->outdir, cw->name, steps, gsp) != 0 &&
      vlt_TransitionPending(cw->outdir, cw->name))
    cw->keepCopies = true;  // the transition left behind completes from these copies
  release(cw);
}

// ---- Traced entry points ------------------------------------------------------------------------

extern "C" int32_t VLTcreateIndexPluralDoc(void *voidcwp, int32_t docnum, const VLT_DOCENTRY *docs,
                                           int32_t *processed, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateIndexOneDoc", "start");
    vlt_Trace(nullptr, "docnum", &docnum, 4);
    if (docs)
      for (int32_t i = 0; i < docnum; ++i) {
        const VLT_BOUNDARY *b = docs[i].boundary.count == 0 && docs[i].boundary.fld_count == 0 ? nullptr : &docs[i].boundary;
        vlt_TraceDocArgs(voidcwp, docs[i].docmp, docs[i].doclen, docs[i].docno, nullptr, b);
      }
  }
  int32_t rc = pluralDocBody(voidcwp, docnum, docs, processed, gsp);
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateIndexOneDoc", "end");
    if (processed) vlt_Trace(nullptr, "*processed", processed, 4);
    if (rc != -3) vlt_TraceStatus(gsp);
  }
  return rc;
}

extern "C" void VLTcreateItemIndexOneDoc(void *voidcwp, int32_t docno, int32_t item_num, const VLT_ITEM *item,
                                         VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateItemIndexOneDoc", "start");
    vlt_TraceItemArgs(voidcwp, item_num, docno, item);
  }
  itemOneDocBody(voidcwp, docno, item_num, item, gsp);
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateItemIndexOneDoc", "end");
    vlt_TraceStatus(gsp);
  }
}

extern "C" int32_t VLTcreateItemIndexPluralDoc(void *voidcwp, int32_t docnum, const VLT_ITEMDOCENTRY *docs,
                                               int32_t *processed, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateItemIndexPluralDoc", "start");
    vlt_Trace(nullptr, "docnum", &docnum, 4);
    if (docs)
      for (int32_t i = 0; i < docnum; ++i) vlt_TraceItemArgs(voidcwp, docs[i].item_num, docs[i].docno, docs[i].item);
  }
  int32_t rc = itemPluralDocBody(voidcwp, docnum, docs, processed, gsp);
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTcreateItemIndexPluralDoc", "end");
    if (processed) vlt_Trace(nullptr, "*processed", processed, 4);
    if (rc != -3) vlt_TraceStatus(gsp);
  }
  return rc;
}

extern "C" void VLT_createIndexLast(void *cwp, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLT_createIndexLast", "");
    vlt_TraceArea("cwp", cwp, areaOf(cwp));
  }
  createLastBody(cwp, gsp);
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLT_createIndexLast", "end");
    vlt_TraceStatus(gsp);
  }
}

extern "C" void VLT_createIndexTerm(void *cwp, int proc, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLT_createIndexTerm", "");
    vlt_TraceArea("cwp", cwp, areaOf(cwp));
    vlt_Trace(nullptr, "proc", &proc, 1);
  }
  createTermBody(cwp, proc, gsp);
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLT_createIndexTerm", "end");
    vlt_TraceStatus(gsp);
  }
}

// ---- Primary/secondary merge --------------------------------------------------------------------

namespace {

// The counterpart of areaOf for merges. The two eyes keep the phases apart: an area in a merge is
// refused by the creation calls, and a creation's area is refused by the merge's finishing calls.
VLT_CREATWRK *mergeAreaOf(void *p) {
  if (!p || !liveAreas().count(p)) return nullptr;
  VLT_CREATWRK *cw = static_cast<VLT_CREATWRK *>(p);
  return std::memcmp(cw->eye, "MERGEWRK", 8) == 0 ? cw : nullptr;
}

void releaseMerge(VLT_CREATWRK *cw) {
  std::memcpy(cw->eye, "CREATWRK", 9);
  release(cw);
}

}  // namespace

// Merges the secondary part into a copy of the primary one and settles the X part, but puts
// nothing in place. Status 1 merges the parts on disk in a new area; status 3 takes over a
// creation's area and uses its new copy as the secondary part. The caller passes a clear status.
// Once the area is marked for the merge, an error releases it, including one taken over from a
// creation.
int vlt_MergeIndexBody(void **mwpp, const char *idxname, const char *idxdir, const char *letters,
                       const char *wrkdir, const VLT_SYSPARM *sysp, int status, void *creation, VLT_STATUS *gsp) {
  if (vlt_Tracing()) vlt_TraceBanner("VLT_mergeIndex", "start");
  if (mwpp) *mwpp = nullptr;
  if (status != 1 && status != 3) return vlt_SetError(gsp, 2, 39);
  size_t nl = idxname ? std::strlen(idxname) : 0;
  if (nl == 0 || nl >= 9) return vlt_SetError(gsp, 29, 25);
  if (!idxdir || std::strlen(idxdir) >= VLT_DIR_MAX) return vlt_SetError(gsp, 35, 26);
  if (!wrkdir || std::strlen(wrkdir) >= VLT_DIR_MAX) return vlt_SetError(gsp, 35, 27);
  VLT_CREATWRK *cw = status == 3 ? areaOf(creation) : nullptr;
  if (status == 3 && !cw) return vlt_SetError(gsp, 1, 12);
  // The X part of the secondary part: after a creation the one its X outcome left in place.
  int secX = 5;
  // Read at this point because xOutcome is reset further down for the merge's own decision. -1
  // means that the secondary part has no X part.
  if (status == 3) secX = cw->xOutcome == 'R' ? 7 : cw->xOutcome == 'N' ? 5 : -1;
  if (!cw) {
    cw = new (std::nothrow) VLT_CREATWRK();
    if (!cw) return vlt_SetError(gsp, 11, 24);
    liveAreas().insert(cw);
    std::memcpy(cw->name, idxname, nl + 1);
    std::memcpy(cw->outdir, idxdir, std::strlen(idxdir) + 1);
    std::memcpy(cw->wrkdir, wrkdir, std::strlen(wrkdir) + 1);
    cw->letters = letters;
    VLT_SYSPARM res;
    vlt_ReadSysParm('B', sysp, &res, -1, nullptr);
    cw->displaylog = static_cast<char>(res.displaylog);
    // Unlike in a creation, all eight sets lie in the index directory, so the merged copy is
    // written beside the parts it will replace.
    for (int i = 0; i < 8; ++i) {
      if (vlt_SetIndexName(&cw->sets[i], idxname, idxdir, 0, i >= 4, letters, gsp) != 0) break;
      cw->sets[i].part = static_cast<uint8_t>(i % 4);
    }
    cw->specialKind = 'D';
    cw->lastRecorded = cw->pendingDoc = cw->currMax = -1;
    cw->poolCap = 64;
    cw->mergeCap = 2;
    vlt_StepTimer(&cw->timer, "Start...", 5, 'T', cw->displaylog);
  }
  // From here on the creation calls refuse this handle, and the merge's release has to free it.
  // The error of the naming loop above is tested after this mark for that reason.
  std::memcpy(cw->eye, "MERGEWRK", 9);
  // A merge records no documents, so the memory of a creation's pool is given up before the parts
  // are read.
  cw->pool.clear();
  cw->pool.shrink_to_fit();
  if (gsp->retcode) {
    releaseMerge(cw);
    return gsp->retcode;
  }
  int secondary = status == 1 ? 1 : 3;
  if (status == 3) {
    // The merged copies of a creation's area belong in the index directory, like its new copy.
    for (int i : {2, 6}) {
      if (vlt_SetIndexName(&cw->sets[i], idxname, idxdir, 0, i >= 4, cw->letters, gsp) != 0) break;
      cw->sets[i].part = 2;
    }
    if (gsp->retcode) {
      releaseMerge(cw);
      return gsp->retcode;
    }
  }
  // A pending transition is finished before the primary part is looked for, since it may be the
  // very thing that puts this part in place. No primary part means error 20.
  if (vlt_CompleteTransition(idxdir, idxname, gsp) != 0 || vlt_IndexExists(&cw->sets[0]) != 'E') {
    if (!gsp->retcode) vlt_SetError(gsp, 20, 0);
    releaseMerge(cw);
    return gsp->retcode;
  }
  cw->runs.clear();
  cw->keepFirstInput = false;
  cw->xOutcome = 'N';
  if (vlt_IndexExists(&cw->sets[secondary]) != 'E') {
    cw->built = 'N';  // an empty merge list: nothing to merge
    if (mwpp) *mwpp = cw;
    return 0;
  }
  VLT_INDEXFILES *target = &cw->sets[2];
  VltHeader ph, sh, mh;
  if (readHeaderOf(&cw->sets[0], &ph, gsp) != 0 || readHeaderOf(&cw->sets[secondary], &sh, gsp) != 0) {
    releaseMerge(cw);
    return gsp->retcode;
  }
  // The settings come from the primary part's header, so the merged part keeps those of the
  // existing index, even where the area brought its own from a creation.
  cw->hdr = ph;
  cw->info.ngram = ph.ngram;
  cw->info.charWidth = ph.charWidth;
  std::memcpy(cw->info.classes, ph.classes, 4);
  cw->info.codepage = ph.codepage;
  cw->info.disable = ph.disable;
  cw->info.fold = (ph.disable & 1) ? nullptr : vlt_IgnoreCaseFunc(ph.codepage);
  cw->keyLen = ph.ngram * ph.charWidth;
  cw->target = 2;
  // Primary first, secondary second; vecs has the same order, and the X merge below depends on it.
  std::vector<VLT_INDEXFILES *> parts = {&cw->sets[0], &cw->sets[secondary]};
  VltRenumber vecs[2];
  if (vlt_MergeParts(cw, &parts, target, true, gsp, vecs) != 0 || readHeaderOf(target, &mh, gsp) != 0) {
    releaseMerge(cw);
    return gsp->retcode;
  }
  // The X outcome: no X part, the primary's or the secondary's as it is, or the two merged.
  bool priWords = ph.varPatterns > ph.numItemPatterns, secWords = sh.varPatterns > sh.numItemPatterns;
  // The merged part has every word of both sides, so an equal count means that the other side
  // added none. Primary 1000, secondary 40, merged 1000: 'N'. Primary 30, secondary 40, merged 40:
  // the secondary's X part is taken. Primary 1000, secondary 40, merged 1010: neither fits and the
  // result is 'R'.
  if (mh.varPatterns == mh.numItemPatterns) cw->xOutcome = 'D';
  else if (mh.varPatterns == ph.varPatterns && priWords) cw->xOutcome = 'N';
  else if (mh.varPatterns == sh.varPatterns && secWords && secX >= 0) cw->xOutcome = status == 1 ? 'T' : '2';
  else cw->xOutcome = 'R';
  if (cw->xOutcome == 'R') {
    // In the merge branch a side without words passes a null set, as it has no X part to
    // contribute.
    if (secWords && secX < 0) {
      // The secondary part has words but no X part to merge: build the merged part's anew.
      if (vlt_CreateXIndex(cw, target, &cw->sets[6], gsp) != 0) {
        releaseMerge(cw);
        return gsp->retcode;
      }
    } else if (vlt_XMerge(priWords ? &cw->sets[4] : nullptr, secWords ? &cw->sets[secX] : nullptr, &vecs[0],
                          &vecs[1], &cw->sets[6], cw->displaylog, gsp) != 0) {
      releaseMerge(cw);
      return gsp->retcode;
    }
  }
  cw->built = 'Y';
  // Remembered for vlt_MergeFinishSteps, which runs in a later call and needs to know which set
  // the secondary's X part is in.
  cw->secondaryX = secX;
  if (mwpp) *mwpp = cw;
  return 0;
}

bool vlt_IsMergeArea(void *mw) { return mergeAreaOf(mw) != nullptr; }

// Only appends steps and changes no file, so a caller can gather the steps of more than one merge
// before running them. An area with nothing merged adds no steps and still answers 0. The area
// must stay alive until the transition has run.
int vlt_MergeFinishSteps(void *mw, std::vector<VltStep> *steps, VLT_STATUS *gsp) {
  VLT_CREATWRK *cw = mergeAreaOf(mw);
  if (!cw) return vlt_SetError(gsp, 1, 29);
  if (cw->built != 'Y') return 0;
  auto del = [&](int set) {
    vlt_IndexExists(&cw->sets[set]);
    for (int file = 0; file < 2; ++file) steps->push_back(VltStep{'D', vlt_MakeFileName(&cw->sets[set], file), ""});
  };
  vlt_AddPartSteps(&cw->sets[2], &cw->sets[0], steps);
  int secX = cw->secondaryX;
  if (cw->xOutcome == 'R') vlt_AddPartSteps(&cw->sets[6], &cw->sets[4], steps);
  else if ((cw->xOutcome == 'T' || cw->xOutcome == '2') && secX >= 0) vlt_AddPartSteps(&cw->sets[secX], &cw->sets[4], steps);
  else if (cw->xOutcome == 'D') del(4);
  // The secondary part is now contained in the merged one and has to go, or its documents would be
  // present twice.
  del(1);
  // When set 5 itself became the primary's X part, its files are the source of the steps added
  // above, so no delete steps may be added for them. If the X part came from set 7, the old set 5
  // is deleted as usual.
  if (!((cw->xOutcome == 'T' || cw->xOutcome == '2') && secX == 5)) del(5);
  return 0;
}

// Frees the area and ignores a handle that is not a merge area. The flag just adds the
// "Cancelled." step; whether the copies are deleted depends on vlt_MergeKeepCopies.
void vlt_MergeRelease(void *mw, bool cancelled) {
  VLT_CREATWRK *cw = mergeAreaOf(mw);
  if (!cw) return;
  if (cancelled) vlt_StepTimer(&cw->timer, "Cancelled.", 1, 'T', cw->displaylog);
  releaseMerge(cw);
}

// Has to be called before vlt_MergeRelease, which is where the mark is looked at.
void vlt_MergeKeepCopies(void *mw) {
  VLT_CREATWRK *cw = mergeAreaOf(mw);
  if (!cw) return;
  cw->keepCopies = true;
}

// Ends a merge on its own: 'G' runs its steps as one transition, 'C' discards the copies. A valid
// area is freed on every path, so the handle is used up whatever the result.
int vlt_MergeIndexFinishBody(void *mw, int proc, VLT_STATUS *gsp) {
  if (vlt_Tracing()) vlt_TraceBanner("VLT_mergeIndexFinish", "start");
  if (!mergeAreaOf(mw)) return vlt_SetError(gsp, 1, 29);
  // An unknown proc reports 2, 30 and frees the area but leaves the merged copies on disk, unlike
  // the terminating call of a creation, which deletes them.
  if (proc != 'C' && proc != 'G') {
    vlt_SetError(gsp, 2, 30);
    vlt_MergeKeepCopies(mw);
    vlt_MergeRelease(mw, false);
    return gsp->retcode;
  }
  if (proc == 'G') {
    std::vector<VltStep> steps;
    VLT_CREATWRK *cw = mergeAreaOf(mw);
    // An empty step list means there was nothing to merge and counts as success. If the transition
    // fails and its record remains, the copies stay for its completion; the mark must be set
    // before the release below.
    if (vlt_MergeFinishSteps(mw, &steps, gsp) == 0 && !steps.empty())
      if (vlt_RunTransition(cw->outdir, cw->name, steps, gsp) != 0 && vlt_TransitionPending(cw->outdir, cw->name))
        vlt_MergeKeepCopies(mw);
  }
  vlt_MergeRelease(mw, proc == 'C');
  return gsp->retcode;
}
