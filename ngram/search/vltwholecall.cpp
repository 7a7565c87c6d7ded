// Whole-call searches: five exports that fill a condition and a file result from their
// parameters, search without a search handle and hand back the counts.
//
// Paths: a result or frequency file is the output directory, '/' and the file name; a directory
// that is exactly "/" adds nothing, so the file lands in the root. The output directory is also
// the directory of temporary files.
// Invariants: (1) the early checks (reserved pointer, missing names, lengths) set retcode and
// errcode of a block that is not cleared first, create no file and write no count; (2) a result
// path is at most 192 characters: it fills res_fname and its terminator is the zero reserved byte
// that follows (never written); (3) VLTretrieve frees its word copies and order buffer on every
// path.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ngram/base/vlttrace.h"
#include "ngram/search/vltdriver.h"

namespace {

std::string joinPath(const char *dir, const char *file) {
  if (std::strcmp(dir, "/") == 0) return std::string("/") + file;
  return std::string(dir) + "/" + file;
}

// Puts a path of at most 192 characters into res_fname (invariant 2).
void putResultName(VLT_RESULT *res, const std::string &path) {
  std::memset(res->res_fname, 0, sizeof res->res_fname);
  std::memcpy(res->res_fname, path.data(), std::min(path.size(), sizeof res->res_fname));
}

void earlyError(VLT_STATUS *gsp, int rc, int ec) {
  if (!gsp) return;
  gsp->retcode = rc;
  gsp->errcode = ec;
}

// The common head of every export that writes a result file: the output names are checked
// (missing: 35/`missing`; output directory and file name, or frequency file name, beyond 191 or
// 192 characters: 35/`tooLong`) and the condition is cleared and given its type, discontinue
// count and code page. False after an early error (invariant 1).
bool startCond(VLT_COND *cond, uint8_t type, const char *outpath, const char *outfn, const char *frqfn, int missing,
               int tooLong, int32_t discon, int32_t codepage, VLT_STATUS *gsp) {
  if (!outpath || !outfn) return earlyError(gsp, 35, missing), false;
  const size_t pathLen = std::strlen(outpath);
  if (pathLen + std::strlen(outfn) > 191 || (frqfn && pathLen + std::strlen(frqfn) > 192))
    return earlyError(gsp, 35, tooLong), false;
  std::memset(cond, 0, sizeof *cond);
  cond->cond_type = type;
  cond->discon_count = discon;
  cond->codepage = static_cast<uint8_t>(codepage >= 0 && codepage <= 255 ? codepage : 0);
  return true;
}

// The common tail: result record, paths, the search, the counts.
void searchToFile(VLT_COND &cond, const char *idxname, const char *idxpath, const char *outfn, const char *outpath,
                  VLT_RANKINFO *rinfp, int32_t *ansdocnum, int32_t *ansoccnum, VLT_STATUS *gsp) {
  VLT_RESULT res;
  std::memset(&res, 0, sizeof res);
  res.res_type = 1;
  res.res_dataform = 1;
  putResultName(&res, joinPath(outpath, outfn));
  VLTsearchIndex(nullptr, idxname, idxpath, outpath, cond, rinfp, nullptr, nullptr, &res, gsp);
  if (ansdocnum) *ansdocnum = res.result_docnum;
  if (ansoccnum) *ansoccnum = res.result_occnum;
}

void traceEnd(const char *name, const int32_t *ansdocnum, const int32_t *ansoccnum, const VLT_STATUS *gsp) {
  if (!vlt_Tracing()) return;
  vlt_TraceBanner(name, "end");
  if (ansdocnum) vlt_Trace(nullptr, "*ansdocnum", ansdocnum, 4);
  if (ansoccnum) vlt_Trace(nullptr, "*ansoccnum", ansoccnum, 4);
  if (gsp) vlt_TraceStatus(gsp);
}

}  // namespace

extern "C" void VLTsearch(int32_t wordnum, VLT_STRUCTWORD *orgword, const char *order, const char *idxname,
                          const char *idxpath, const char *outfn, const char *frqfn, const char *outpath,
                          int32_t codepage, VLT_RANKINFO *rinfp, int32_t discon_count, void *rsvptr,
                          int32_t *ansdocnum, int32_t *ansoccnum, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTsearch", "start");
    vlt_Trace(nullptr, "wordnum", &wordnum, 4);
    if (orgword && wordnum > 0) vlt_Trace(nullptr, "orgword", orgword, static_cast<long>(wordnum) * 60);
    vlt_TraceText("order", order);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxpath", idxpath);
    vlt_TraceText("outfn", outfn);
    vlt_TraceText("frqfn", frqfn);
    vlt_TraceText("outpath", outpath);
    vlt_Trace(nullptr, "codepage", &codepage, 4);
    vlt_TraceRankInfo(rinfp);
    vlt_Trace(nullptr, "rsvptr", &rsvptr, 4);
    vlt_Trace(nullptr, "discon_count", &discon_count, 4);
  }
  if (rsvptr) return earlyError(gsp, 115, 1086);
  VLT_COND cond;
  if (!startCond(&cond, 3, outpath, outfn, frqfn, 1614, 1615, discon_count, codepage, gsp)) return;
  cond.struct_num = wordnum;
  cond.struct_word = orgword;
  cond.struct_order = order;
  std::string freqPath;
  if (frqfn) {
    freqPath = joinPath(outpath, frqfn);
    cond.frqfn = freqPath.c_str();
  }
  searchToFile(cond, idxname, idxpath, outfn, outpath, rinfp, ansdocnum, ansoccnum, gsp);
  traceEnd("VLTsearch", ansdocnum, ansoccnum, gsp);
}

extern "C" void VLTsimpleSearch(const char *query, VLT_OPTION options, const char *idxname, const char *idxpath,
                                const char *outfn, const char *outpath, int32_t codepage, VLT_RANKINFO *rinfp,
                                int32_t *ansdocnum, int32_t *ansoccnum, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTsimpleSearch", "start");
    vlt_TraceText("query", query);
    vlt_Trace(nullptr, "options", &options, sizeof options);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxpath", idxpath);
    vlt_TraceText("outfn", outfn);
    vlt_TraceText("outpath", outpath);
    vlt_Trace(nullptr, "codepage", &codepage, 4);
    vlt_TraceRankInfo(rinfp);
  }
  VLT_COND cond;
  if (!startCond(&cond, 1, outpath, outfn, nullptr, 1612, 1613, options.Operator.discon_count, codepage, gsp))
    return;
  cond.simple_query = query;
  cond.simple_option = options;
  searchToFile(cond, idxname, idxpath, outfn, outpath, rinfp, ansdocnum, ansoccnum, gsp);
  traceEnd("VLTsimpleSearch", ansdocnum, ansoccnum, gsp);
}

extern "C" void VLTsearchQuery(const char *query, const char *idxname, const char *idxpath, const char *outfn,
                               const char *outpath, int32_t codepage, VLT_RANKINFO *rinfp, int32_t discon_count,
                               int32_t *ansdocnum, int32_t *ansoccnum, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTsearchQuery", "start");
    vlt_TraceText("query", query);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxpath", idxpath);
    vlt_TraceText("outfn", outfn);
    vlt_TraceText("outpath", outpath);
    vlt_Trace(nullptr, "codepage", &codepage, 4);
    vlt_TraceRankInfo(rinfp);
    vlt_Trace(nullptr, "discon_count", &discon_count, 4);
  }
  VLT_COND cond;
  if (!startCond(&cond, 2, outpath, outfn, nullptr, 1610, 1611, discon_count, codepage, gsp)) return;
  cond.query = query;
  searchToFile(cond, idxname, idxpath, outfn, outpath, rinfp, ansdocnum, ansoccnum, gsp);
  traceEnd("VLTsearchQuery", ansdocnum, ansoccnum, gsp);
}

extern "C" void VLTitemSearch(int32_t item_num, VLT_CONDITEM *item, const char *order, void *rsvptr,
                              const char *idxname, const char *idxpath, const char *outfn, const char *outpath,
                              int32_t codepage, int32_t discon_count, int32_t *ansdocnum, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTitemSearch", "start");
    vlt_Trace(nullptr, "item_num", &item_num, 4);
    vlt_TraceText("order", order);
    vlt_Trace(nullptr, "rsvptr", &rsvptr, 4);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxpath", idxpath);
    vlt_TraceText("outfn", outfn);
    vlt_TraceText("outpath", outpath);
    vlt_Trace(nullptr, "codepage", &codepage, 4);
    vlt_Trace(nullptr, "discon_count", &discon_count, 4);
  }
  if (rsvptr) return earlyError(gsp, 115, 1209);
  VLT_COND cond;
  if (!startCond(&cond, 4, outpath, outfn, nullptr, 1608, 1609, discon_count, codepage, gsp)) return;
  cond.item_num = item_num;
  cond.item = item;
  cond.item_order = order;
  searchToFile(cond, idxname, idxpath, outfn, outpath, nullptr, ansdocnum, nullptr, gsp);
  traceEnd("VLTitemSearch", ansdocnum, nullptr, gsp);
}

extern "C" void VLTretrieve(int32_t wordnum, const VLT_STRUCTWORD *wordinfo, VLT_OPERATOR Operator, int casesens,
                            const char *idxname, const char *idxpath, const char *outfn, const char *outpath,
                            int32_t codepage, int32_t *ansdocnum, int32_t *ansoccnum, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTretrieve", "start");
    vlt_Trace(nullptr, "wordnum", &wordnum, 4);
    if (wordinfo && wordnum > 0) vlt_Trace(nullptr, "wordinfo", wordinfo, static_cast<long>(wordnum) * 60);
    vlt_Trace(nullptr, "Operator", &Operator, sizeof Operator);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxpath", idxpath);
    vlt_TraceText("outfn", outfn);
    vlt_TraceText("outpath", outpath);
    vlt_Trace(nullptr, "codepage", &codepage, 4);
  }
  if (wordnum <= 0 || !wordinfo) return earlyError(gsp, 2, 1080);
  if (casesens != 'C' && casesens != 'N') return earlyError(gsp, 106, 1084);
  std::string order;
  std::vector<VLT_STRUCTWORD> copies;
  try {
    char sep[32];
    switch (Operator.op) {
      case 'A': std::snprintf(sep, sizeof sep, " * "); break;
      case 'O': std::snprintf(sep, sizeof sep, " + "); break;
      case 'N': std::snprintf(sep, sizeof sep, " - "); break;
      case 'D': std::snprintf(sep, sizeof sep, " *%d ", static_cast<int>(Operator.op_dlmno)); break;
      default: std::snprintf(sep, sizeof sep, " ? "); break;
    }
    order.reserve(static_cast<size_t>(wordnum) * 16);
    for (int32_t i = 1; i <= wordnum; ++i) {
      if (i > 1) order += sep;
      order += std::to_string(i);
    }
  } catch (...) {
    return earlyError(gsp, 11, 1631);
  }
  try {
    copies.assign(wordinfo, wordinfo + wordnum);
  } catch (...) {
    return earlyError(gsp, 11, 1085);
  }
  for (VLT_STRUCTWORD &w : copies) w.casesens = static_cast<uint8_t>(casesens);
  VLTsearch(wordnum, copies.data(), order.c_str(), idxname, idxpath, outfn, nullptr, outpath, codepage, nullptr,
            Operator.discon_count, nullptr, ansdocnum, ansoccnum, gsp);
  traceEnd("VLTretrieve", ansdocnum, ansoccnum, gsp);
}
