// VLTsearchIndex: the engine's one entry into searching, and VLTsearchIndex_Release.
//
// Steps: clear the status; check the records (reserved bytes, reserved pointers, names, code
// page); convert the condition into a postfix program by its kind; give the operators their
// ranking modes; take the ranking request; fold the program and build the terms and operator
// nodes; open the index behind the caller's handle (or one made for this call); check its code
// page and kind against the condition; prepare the terms; run the search; copy each term's total
// into the structured words when a frequency file was asked for; clean up.
// Invariants: (1) a failed call never loses the caller's handle: a failure before the open leaves
// *search_handle_ptr as it was, a failure after it stores the handle back; (2) the clean-up runs
// on every path after the result record was found (files closed, handle kept or released, terms,
// nodes and the converted condition freed, processed_index set); (3) nothing of the search
// outlives the call except the handle (the caller's, or after a clean search the one the process
// keeps for the index, its files open), the result file or body and the frequency file.
#include <cstring>
#include <new>

#include "ngram/base/vlttrace.h"
#include "ngram/query/vltcond.h"
#include "ngram/search/vltdriver.h"
#include "ngram/text/vltterm.h"

namespace {

struct SearchCall {
  VLT_CONVOUT conv{};
  bool converted = false;
  VLT_TERM *terms = nullptr;
  VLT_OPNODE *nodes = nullptr;
  int termCount = 0;
  int nodeCount = 0;
  VLT_SEARCHHANDLE *handle = nullptr;
  bool opened = false;

  ~SearchCall() {
    if (terms) {
      vlt_FreeTermWork(terms, termCount);
      vlt_HangulFreeAll(terms, termCount);
    }
    vlt_FreeIfSet(nodes);  // one block holds the nodes and the terms
    if (converted) vlt_FreeConverted(&conv);
  }
};

void run(SearchCall &sc, VLT_SEARCHHANDLE **search_handle_ptr, const char *idxname, const char *idxdir,
         const char *outdir, VLT_COND &cond, VLT_RANKINFO *rinfp, void *rsv_ptr1, void *rsv_ptr2, VLT_RESULT *resp,
         VLT_STATUS *gsp) {
  vlt_CheckCondReserved(&cond, gsp);
  if (vlt_Failed(gsp)) return;
  if (cond.scope) {
    vlt_CheckResultReserved(cond.scope, gsp);
    if (vlt_Failed(gsp)) return;
  }
  if (cond.cond_type == 4 && rinfp) {
    vlt_SetError(gsp, 2, 1604);
    return;
  }
  vlt_CheckRankReserved(rinfp, gsp);
  if (vlt_Failed(gsp)) return;
  vlt_CheckResultReserved(resp, gsp);
  if (vlt_Failed(gsp)) return;
  if (rsv_ptr1 || rsv_ptr2) {
    vlt_SetError(gsp, 115, 1601);
    return;
  }
  if (!idxname || !idxdir) {
    vlt_SetError(gsp, 2, 1602);
    return;
  }
  if (!vlt_ValidCodePage(cond.codepage)) {
    vlt_SetError(gsp, 108, 1603);
    return;
  }
  const VLT_CPDESC desc = vlt_MakeCpDesc(cond.codepage);
  int rc;
  switch (cond.cond_type) {
    case 1: rc = vlt_ConvSimpleCond(desc, cond.simple_query, &cond.simple_option, &sc.conv, gsp); break;
    case 2: rc = vlt_ConvQueryCond(desc, cond.query, &sc.conv, gsp); break;
    case 3: rc = vlt_ConvStructCond(desc, cond.struct_num, cond.struct_word, cond.struct_order, &sc.conv, gsp); break;
    case 4: rc = vlt_ConvItemCond(desc, cond.item_num, cond.item, cond.item_order, &sc.conv, gsp); break;
    default: vlt_SetError(gsp, 2, 1605); return;
  }
  sc.converted = true;
  if (rc != 0) return;
  vlt_ApplyRankMode(sc.conv.program, sc.conv.count, rinfp);
  VLT_RANKSET rank;
  if (vlt_TakeRankInfo(rinfp, &rank, gsp) != 0) return;
  if (vlt_FoldOperators(sc.conv.program, sc.conv.count, nullptr, gsp) != 0) return;
  if (vlt_BuildOperatorTree(sc.conv.program, sc.conv.count, cond.discon_count, &sc.termCount, &sc.terms,
                            &sc.nodeCount, &sc.nodes, gsp) != 0)
    return;
  VLT_SEARCHINFO info;
  const char *letters = cond.cond_type == 4 ? vlt_ItemLetters : vlt_TextLetters;
  sc.handle = search_handle_ptr ? *search_handle_ptr : vlt_TakeKeptSearch(idxname, idxdir, letters);
  sc.opened = true;
  rc = vlt_OpenSearch(&sc.handle, idxname, idxdir, letters, outdir, &info, gsp);
  if (rc == 20) {
    VLT_STATUS local;
    vlt_StatusClear(&local);
    if (vlt_WriteEmptyResult(outdir, resp, &local) != 0 && !vlt_Failed(gsp))
      vlt_SetError(gsp, local.retcode, local.errcode, local.errfname1);
    return;
  }
  if (rc != 0) return;
  if (info.codepage != cond.codepage) {
    vlt_SetError(gsp, 108, 1606);
    return;
  }
  if (info.purpose != (cond.cond_type == 4 ? 3 : 0)) {
    vlt_SetError(gsp, 108, 1607);
    return;
  }
  const uint8_t opts[4] = {info.codepage, info.purpose, info.disable, info.wordRule};
  if (vlt_PrepareTerm(sc.terms, sc.termCount, vlt_MakeCpDesc(info.codepage), opts, nullptr, gsp) != 0) return;
  const char *freq = cond.cond_type == 3 ? cond.frqfn : nullptr;
  if (VLT_Search(sc.handle, resp, sc.termCount, sc.terms, sc.nodeCount, sc.nodes, rinfp ? &rank : nullptr, cond.scope,
                 cond.discon_count, cond.aux_count, cond.term_discon_count, freq, gsp) != 0)
    return;
  if (cond.cond_type == 3 && freq && cond.struct_word) {
    for (int i = 0; i < sc.termCount; ++i) {
      int no = sc.terms[i].structWordNo;
      if (no >= 0 && no < cond.struct_num) cond.struct_word[no].hitcount = sc.terms[i].total;
    }
  }
}

}  // namespace

extern "C" void VLTsearchIndex(VLT_SEARCHHANDLE **search_handle_ptr, const char *idxname, const char *idxdir,
                               const char *outdir, VLT_COND cond, VLT_RANKINFO *rinfp, void *rsv_ptr1, void *rsv_ptr2,
                               VLT_RESULT *resp, VLT_STATUS *gsp) noexcept {
  VLT_STATUS local;
  if (!gsp) gsp = &local;
  vlt_TraceProbe();
  vlt_no_op(gsp);
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTsearchIndex", "start");
    vlt_Trace(nullptr, "search_handle_ptr", &search_handle_ptr, 4);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxdir", idxdir);
    vlt_TraceText("outdir", outdir);
    vlt_TraceCond(&cond);
    vlt_TraceRankInfo(rinfp);
    vlt_Trace(nullptr, "rsv_ptr1", &rsv_ptr1, 4);
    vlt_Trace(nullptr, "rsv_ptr2", &rsv_ptr2, 4);
    vlt_TraceResult(resp);
  }
  vlt_StatusClear(gsp);
  if (!resp) {
    vlt_SetError(gsp, 2, 1600);
    return;
  }
  resp->result_docnum = resp->result_occnum = 0;
  resp->res_handle = nullptr;
  {
    SearchCall sc;
    try {
      run(sc, search_handle_ptr, idxname, idxdir, outdir, cond, rinfp, rsv_ptr1, rsv_ptr2, resp, gsp);
    } catch (...) {
      vlt_SetError(gsp, 11, 128);
    }
    // Clean-up (invariant 2).
    if (sc.opened) {
      VLT_STATUS priv;
      if (search_handle_ptr) {
        vlt_CloseSearchFiles(sc.handle, &priv);
        if (vlt_Failed(&priv) && !vlt_Failed(gsp)) vlt_SetError(gsp, priv.retcode, priv.errcode, priv.errfname1);
        *search_handle_ptr = sc.handle;
      } else if (!vlt_Failed(gsp) && sc.handle) {
        // A clean search leaves its index open for the next one (the process's kept handles).
        vlt_GiveKeptSearch(sc.handle);
        sc.handle = nullptr;
      } else {
        vlt_ReleaseSearch(&sc.handle, &priv);
        if (vlt_Failed(&priv) && !vlt_Failed(gsp)) vlt_SetError(gsp, priv.retcode, priv.errcode, priv.errfname1);
      }
    }
  }
  gsp->processed_index = cond.cond_type == 4 ? VLT_PROCESSED_ITEM : VLT_PROCESSED_TEXT;
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTsearchIndex", "end");
    if (search_handle_ptr) vlt_Trace(nullptr, "*search_handle_ptr", search_handle_ptr, 4);
    vlt_Trace(nullptr, "*resp", resp, sizeof *resp);
    vlt_TraceStatus(gsp);
  }
}

extern "C" void VLTsearchIndex_Release(VLT_SEARCHHANDLE **search_handle_ptr, VLT_STATUS *gsp) noexcept {
  if (!search_handle_ptr) return;
  vlt_ReleaseSearch(search_handle_ptr, gsp);
}
