// Trace items of the creation calls: every parameter under its name, the fields of the
// parameter records, and the work area. Written only while the trace is on ("VLTtrc" present).
// Records given by the caller are read only within their stated counts; a document's text is
// dumped up to 800 bytes, never past its given length.
#include <algorithm>
#include <cstdio>

#include "ngram/base/vlttrace.h"
#include "ngram/build/vltcreate.h"

namespace {

// Passes the address of the parameter itself, so the trace shows the pointer's own value and not
// the bytes it points to. A null pointer can therefore be traced like any other value.
void tracePtr(const char *name, const void *p) { vlt_Trace(nullptr, name, &p, sizeof p); }

}  // namespace

void vlt_TraceInitArgs(void **cwpp, const char *idxname, const char *outdir, const char *wrkdir, int operation,
                       int batchonline, const VLT_CPARM *hcparmp, const VLT_SYSPARM *sysp, const int32_t *currmaxdoc,
                       const VLT_STATUS *gsp) {
  // This test comes first in each of these functions, so no caller record is read while the trace
  // is off.
  if (!vlt_Tracing()) return;
  tracePtr("cwpp", cwpp);
  vlt_TraceText("idxname", idxname);
  vlt_TraceText("outdir", outdir);
  vlt_TraceText("wrkdir", wrkdir);
  // One byte of the int is dumped. On a little-endian machine that is the low-order byte, which
  // holds the character code.
  vlt_Trace(nullptr, "operation", &operation, 1);
  vlt_Trace(nullptr, "batchonline", &batchonline, 1);
  tracePtr("hcparmp", hcparmp);
  if (hcparmp) {
    // The record is dumped as a whole first and then field by field, so that the values can be
    // read without knowing the layout. Both need the null test above, while the pointer value is
    // traced in either case.
    vlt_Trace(nullptr, "*hcparmp", hcparmp, sizeof *hcparmp);
    vlt_Trace(nullptr, "hcparmp->index_type", &hcparmp->index_type, 1);
    vlt_Trace(nullptr, "hcparmp->codepage", &hcparmp->codepage, 1);
    vlt_Trace(nullptr, "hcparmp->index_purpose", &hcparmp->index_purpose, 1);
    vlt_Trace(nullptr, "hcparmp->disable", &hcparmp->disable, 1);
    vlt_Trace(nullptr, "hcparmp->vvglength", &hcparmp->vvglength, 4);
    vlt_Trace(nullptr, "hcparmp->word_rule", &hcparmp->word_rule, 1);
  }
  tracePtr("sysp", sysp);
  if (sysp) {
    vlt_Trace(nullptr, "*sysp", sysp, sizeof *sysp);
    vlt_Trace(nullptr, "sysp->poolsize", &sysp->poolsize, 4);
    vlt_Trace(nullptr, "sysp->poolsizedelta", &sysp->poolsizedelta, 4);
    vlt_Trace(nullptr, "sysp->filemax", &sysp->filemax, 4);
    vlt_Trace(nullptr, "sysp->displaylog", &sysp->displaylog, 1);
  }
  tracePtr("currmaxdoc", currmaxdoc);
  tracePtr("gsp", gsp);
}

void vlt_TraceCreateInfo(const char *name, const VLT_CREATEINFO &info) {
  if (!vlt_Tracing()) return;
  // The 68-byte record: lengths and widths, class bytes, code page, purpose, case rule, word
  // rule, 4 zero bytes, block length, then the operation references (traced as none/present).
  uint8_t b[68] = {};
  // The flat record is built by hand from the fields, so its layout does not depend on how the
  // compiler arranges VLT_CREATEINFO.
  const int16_t w[4] = {info.ngram, info.xgram, info.charWidth, info.keyCharWidth};
  // Each 16-bit value is split low byte first, whatever the byte order of the host: 3 becomes 03
  // 00 and 0x0102 becomes 02 01.
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = static_cast<uint8_t>(w[i] & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>((w[i] >> 8) & 0xFF);
  }
  for (int i = 0; i < 4; ++i) b[8 + i] = info.classes[i];
  b[12] = info.codepage;
  b[13] = info.purpose;
  b[14] = info.disable;
  b[15] = info.wordRule;
  // Block length goes into bytes 20 to 23, low byte first: 1000 (0x3E8) gives E8 03 00 00. Bytes
  // 16 to 19 keep the zeros of the initialisation.
  for (int i = 0; i < 4; ++i) b[20 + i] = static_cast<uint8_t>((static_cast<uint32_t>(info.vvglength) >> (8 * i)) & 0xFF);
  b[24] = info.fold ? 1 : 0;
  b[28] = 1;
  b[32] = 1;
  vlt_Trace(nullptr, name, b, sizeof b);
}

void vlt_TraceDocArgs(const void *voidcwp, const char *docmp, int32_t doclen, int32_t docno, const int32_t *startpos,
                      const VLT_BOUNDARY *beip) {
  if (!vlt_Tracing()) return;
  tracePtr("voidcwp", voidcwp);
  tracePtr("docmp", docmp);
  vlt_Trace(nullptr, "doclen", &doclen, 4);
  // A null text or a length of zero or less dumps nothing. Otherwise a length of 120 dumps 120
  // bytes and one of 5000 dumps 800.
  if (docmp && doclen > 0) vlt_Trace(nullptr, "docmp", docmp, std::min<long>(doclen, 800));
  vlt_Trace(nullptr, "docno", &docno, 4);
  if (startpos) vlt_Trace(nullptr, "*startpos", startpos, 4);
  tracePtr("beip", beip);
  if (!beip) return;
  vlt_Trace(nullptr, "*beip", beip, sizeof *beip);
  // Both arrays must be present because the loop reads them side by side. A count of zero or less
  // ends the loop at once.
  if (beip->delimiter_NO && beip->boundary_ptr)
    for (int32_t px = 0; px < beip->count; ++px) {
      vlt_Trace(nullptr, "px", &px, 4);
      vlt_Trace(nullptr, "beip->delimiter_NO[px]", &beip->delimiter_NO[px], 2);
      tracePtr("beip->boundary_ptr[px]", beip->boundary_ptr[px]);
    }
  // The field boundaries have their own count and are traced even if the delimiter arrays above
  // are absent.
  if (beip->fld_boundary)
    for (int32_t fx = 0; fx < beip->fld_count; ++fx) {
      const VLT_FLDBOUNDARY &f = beip->fld_boundary[fx];
      vlt_Trace(nullptr, "fx", &fx, 4);
      vlt_Trace(nullptr, "beip->fld_boundary[fx]", &f, sizeof f);
      vlt_Trace(nullptr, "beip->fld_boundary[fx].fld_number", &f.fld_number, 2);
      tracePtr("beip->fld_boundary[fx].fld_start_ptr", f.fld_start_ptr);
      tracePtr("beip->fld_boundary[fx].fld_end_ptr", f.fld_end_ptr);
    }
}

void vlt_TraceItemArgs(const void *voidcwp, int32_t item_num, int32_t docno, const VLT_ITEM *item) {
  if (!vlt_Tracing()) return;
  tracePtr("voidcwp", voidcwp);
  vlt_Trace(nullptr, "item_num", &item_num, 4);
  vlt_Trace(nullptr, "docno", &docno, 4);
  tracePtr("item", item);
  if (!item) return;
  // The caller's item_num is the sole bound here, so it must not exceed the number of records in
  // the array.
  for (int32_t ix = 0; ix < item_num; ++ix) {
    const VLT_ITEM &it = item[ix];
    vlt_Trace(nullptr, "ix", &ix, 4);
    vlt_Trace(nullptr, "item[ix]", &it, sizeof it);
    vlt_Trace(nullptr, "item[ix].item_number", &it.item_number, 2);
    vlt_Trace(nullptr, "item[ix].item_type", &it.item_type, 1);
    // Records the address of the item's characters, not the characters themselves.
    tracePtr("item[ix].char_ptr", it.char_ptr);
    vlt_Trace(nullptr, "item[ix].char_len", &it.char_len, 2);
    vlt_Trace(nullptr, "item[ix].num_value", &it.num_value, sizeof it.num_value);
  }
}

// Takes the caller's pointer and the area separately: the pointer value is traced in any case, the
// fields only if cw is not null.
void vlt_TraceArea(const char *name, const void *cwp, const VLT_CREATWRK *cw) {
  if (!vlt_Tracing()) return;
  tracePtr(name, cwp);
  if (!cw) return;
  // The area's state (its in-memory form holds containers, so its fields are traced one by one).
  vlt_Trace(nullptr, "cwp->eyecatcher", cw->eye, 8);
  vlt_Trace(nullptr, "cwp->built", &cw->built, 1);
  vlt_Trace(nullptr, "cwp->operation", &cw->operation, 1);
  vlt_Trace(nullptr, "cwp->batchonline", &cw->batchonline, 1);
  vlt_Trace(nullptr, "cwp->primary", &cw->primaryExists, 1);
  vlt_Trace(nullptr, "cwp->secondary", &cw->secondaryExists, 1);
  vlt_Trace(nullptr, "cwp->xoutcome", &cw->xOutcome, 1);
  // The target is traced counting from one, so a stored 0 appears as 1 and a stored -1 as 0. The
  // container sizes are copied into 32-bit locals because the trace calls below dump exactly 4
  // bytes from an address.
  int32_t target = cw->target + 1, runs = static_cast<int32_t>(cw->runs.size());
  int32_t records = static_cast<int32_t>(cw->pool.size()), cap = static_cast<int32_t>(cw->poolCap);
  vlt_Trace(nullptr, "cwp->target", &target, 4);
  vlt_Trace(nullptr, "cwp->currmaxdoc", &cw->currMax, 4);
  vlt_Trace(nullptr, "cwp->pendingdoc", &cw->pendingDoc, 4);
  vlt_Trace(nullptr, "cwp->runs", &runs, 4);
  vlt_Trace(nullptr, "cwp->poolrecords", &records, 4);
  vlt_Trace(nullptr, "cwp->poolcapacity", &cap, 4);
  vlt_TraceText("cwp->wrkdir", cw->wrkdir);
}
