// The search driver: the search handle's open, close and release, and VLT_Search, which runs one
// search program over the parts of an open index.
//
// Design and states of one search (VLT_Search):
//   checked    vlt_CheckSearchArgs: the result record, the program and the ranking request;
//   evaluated  every term of the primary, then the secondary part appends its hits to the
//              intermediate set (kind 'N' with a work directory, else 'M'); a term's hits of one
//              part are one contiguous range of that set, which word terms that find the same
//              hits share (evalTerms);
//   combined   per part, vlt_EvalWeights merges the ranges document by document into the output
//              set made for the caller's result record;
//   finished   unranked: the result file is complete or the memory body is handed to the result
//              record (flag bit 0x80: usable as a scope); ranked: the best N documents are
//              written in rank order, their entries copied into the caller's rank array.
// Invariants: (1) the intermediate set's stop flag is cleared before each term, so one term's
// limit never cuts another's search; (2) whatever a search opened or allocated is closed and freed
// on every path, and an unfinished result file or spill file is deleted (the sets own them until
// they are finished); (3) the caller's per-term counters are written only below term_count_max;
// (4) the search handle's cache survives every search, failed ones included.
// Errors: the argument table of vlt_CheckSearchArgs (2/131 ... 127/139), 11/121 term states, and
// those of the term searches, the combination and the result sets.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "ngram/base/vlttrace.h"
#include "ngram/search/vltcombine.h"
#include "ngram/search/vltmix.h"

// ---- Search handle -----------------------------------------------------------------------------

int vlt_OpenSearch(VLT_SEARCHHANDLE **h, const char *name, const char *dir, const char *letters,
                   const char *workDir, VLT_SEARCHINFO *info, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  if (info) std::memset(info, 0, sizeof *info);
  if (!*h) {
    *h = new (std::nothrow) VLT_SEARCHHANDLE();
    if (!*h) return vlt_SetError(gsp, 11, 128);
  }
  VLT_SEARCHHANDLE *hd = *h;
  size_t nameLen = name ? std::strlen(name) : 0;
  if (nameLen < 1 || nameLen > 8) return vlt_SetError(gsp, 29, 101);
  size_t workLen = workDir ? std::strlen(workDir) : 0;
  if (workLen > 127) return vlt_SetError(gsp, 35, 104);
  if (workLen) std::memcpy(hd->outdir, workDir, workLen);
  hd->outdir[workLen] = '\0';
  if (!dir || std::strlen(dir) >= sizeof hd->idxdir) return vlt_SetError(gsp, 35, 238);
  if (vlt_OpenSearchIndex(hd, name, dir, letters, gsp) != 0) return gsp->retcode;
  if (info) {
    const VltHeader &p = hd->part[VLT_PART_PRIM].hdr;
    info->codepage = p.codepage;
    info->purpose = p.purpose;
    info->disable = p.disable;
    info->wordRule = p.wordRule;
    info->ngram = p.ngram;
    info->documents = p.documents + (hd->present[VLT_PART_SEC] ? hd->part[VLT_PART_SEC].hdr.documents : 0);
    info->lastDoc = hd->present[VLT_PART_SEC] ? hd->part[VLT_PART_SEC].hdr.lastDoc : p.lastDoc;
  }
  return 0;
}

void vlt_CloseSearchFiles(VLT_SEARCHHANDLE *h, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  if (h) vlt_CloseSearchIndex(h);
}

void vlt_ReleaseSearch(VLT_SEARCHHANDLE **h, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  if (!h || !*h) return;
  vlt_CloseSearchIndex(*h);
  delete *h;
  *h = nullptr;
}

namespace {

// The kept handles, the most recently given back last; guarded by keptMutex. A handle taken is
// out of the list until it is given back, so no two searches share one.
std::mutex keptMutex;
std::vector<VLT_SEARCHHANDLE *> &keptList() {
  static std::vector<VLT_SEARCHHANDLE *> *list = new std::vector<VLT_SEARCHHANDLE *>();
  return *list;
}

void freeHandle(VLT_SEARCHHANDLE *h) {
  VLT_STATUS s;
  vlt_ReleaseSearch(&h, &s);
}

}  // namespace

VLT_SEARCHHANDLE *vlt_TakeKeptSearch(const char *name, const char *dir, const char *letters) {
  if (!name || !dir || !letters) return nullptr;
  std::lock_guard<std::mutex> g(keptMutex);
  std::vector<VLT_SEARCHHANDLE *> &list = keptList();
  for (size_t i = list.size(); i-- > 0;) {
    VLT_SEARCHHANDLE *h = list[i];
    if (std::strcmp(h->idxname, name) == 0 && std::strcmp(h->idxdir, dir) == 0 && std::strcmp(h->letters, letters) == 0) {
      list.erase(list.begin() + static_cast<ptrdiff_t>(i));
      return h;
    }
  }
  return nullptr;
}

void vlt_GiveKeptSearch(VLT_SEARCHHANDLE *h) {
  if (!h) return;
  if (!h->kept) {
    freeHandle(h);
    return;
  }
  vlt_ParkSearchIndex(h);
  VLT_SEARCHHANDLE *drop = nullptr;
  {
    std::lock_guard<std::mutex> g(keptMutex);
    std::vector<VLT_SEARCHHANDLE *> &list = keptList();
    try {
      list.push_back(h);
    } catch (const std::bad_alloc &) {
      drop = h;
    }
    if (!drop && list.size() > static_cast<size_t>(kKeptHandles)) {
      drop = list.front();
      list.erase(list.begin());
    }
  }
  if (drop) freeHandle(drop);
}

void vlt_DropKeptSearches() {
  std::vector<VLT_SEARCHHANDLE *> all;
  {
    std::lock_guard<std::mutex> g(keptMutex);
    all.swap(keptList());
  }
  for (VLT_SEARCHHANDLE *h : all) freeHandle(h);
}

void vlt_DropChangedKeptSearches() {
  std::vector<VLT_SEARCHHANDLE *> changed;
  {
    std::lock_guard<std::mutex> g(keptMutex);
    std::vector<VLT_SEARCHHANDLE *> &list = keptList();
    for (size_t i = 0; i < list.size();) {
      if (list[i]->keptFiles.unchanged()) {
        ++i;
        continue;
      }
      changed.push_back(list[i]);
      list.erase(list.begin() + static_cast<ptrdiff_t>(i));
    }
  }
  for (VLT_SEARCHHANDLE *h : changed) freeHandle(h);
}

int vlt_WriteEmptyResult(const char *workDir, VLT_RESULT *res, VLT_STATUS *gsp) {
  if (!res) return 0;
  res->result_docnum = res->result_occnum = 0;
  res->res_handle = nullptr;
  VLT_RESSET s;
  int rc = vlt_ResSetInit(&s, workDir, 0, 0, res, nullptr, nullptr, gsp);
  if (rc == 0) rc = vlt_ResSetCloseFile(&s, gsp);
  if (rc == 0) rc = vlt_ResSetFinish(&s, res, gsp);
  vlt_ResSetFree(&s);
  return rc;
}

// ---- Argument checks ---------------------------------------------------------------------------

namespace {

int checkSearchArgs(VLT_RESULT *res, int termCount, const VLT_TERM *terms, int opCount, const VLT_OPNODE *ops,
                    const VLT_RANKSET *rank, const VLT_RESULT *scope, const char *freqName, VLT_STATUS *gsp) {
  if (!res) return vlt_SetError(gsp, 2, 131);
  res->result_docnum = res->result_occnum = 0;
  if (res->res_type == 2) res->res_handle = nullptr;
  if (res->res_type == 1 && res->res_fname[0] == '\0') return vlt_SetError(gsp, 35, 103);
  if (res->res_type != 1 && res->res_type != 2 && res->res_type != 0xFF) return vlt_SetError(gsp, 2, 132);
  if (res->res_dataform != 1) return vlt_SetError(gsp, 2, 133);
  if (freqName && (!*freqName || std::strlen(freqName) > 191)) return vlt_SetError(gsp, 35, 105);
  if (termCount <= 0 || !terms) return vlt_SetError(gsp, 25, 106);
  if (opCount <= 0 || !ops || (termCount == 1 && opCount != 1)) return vlt_SetError(gsp, 28, 134);
  for (int k = 0; k < opCount; ++k) {
    uint8_t op = ops[k].Operator.op;
    if (op != 'A' && op != 'O' && op != 'N' && op != 'D') return vlt_SetError(gsp, 28, 107);
    if (op == 'D' && (ops[k].Operator.op_dlmno > 32 || ops[k].Operator.op_dlmno < 0)) return vlt_SetError(gsp, 28, 108);
  }
  for (int i = 0; i < termCount; ++i) {
    const VLT_TERM &t = terms[i];
    uint8_t k = t.type;
    if (k != 'W' && k != 'B' && k != 'D' && k != 'E' && k != 'F' && k != 'S') return vlt_SetError(gsp, 2, 109);
    if (t.optflags > 1) return vlt_SetError(gsp, 2, 159);
    if (k != 'D' && k != 'F' && k != 'S' && (!t.wordp || t.wordlen <= 0)) return vlt_SetError(gsp, 2, 110);
    // A BACKREF path may be as long as the longest result file name a whole-call search makes.
    if (k == 'B' && t.wordlen > 192) return vlt_SetError(gsp, 35, 110);
    if ((k == 'W' || k == 'E') && (t.precision < 1 || t.precision > 100)) return vlt_SetError(gsp, 26, 111);
    if (k != 'W') continue;
    if (t.rangenum < -1 || (t.rangenum != 0 && (t.range_dlmno < 0 || t.range_dlmno > 32)) ||
        (t.rangenum > 0 && !t.range))
      return vlt_SetError(gsp, 27, 112);
    if (t.start_option != 0 && t.start_option != 'S') return vlt_SetError(gsp, 32, 113);
    if (t.fld_number != 0 && t.rangenum != 0) return vlt_SetError(gsp, 120, i);
  }
  if (rank) {
    if (rank->weight_option & 0xCE) return vlt_SetError(gsp, 2, 114);
    if (rank->howto_operate != 'S' && rank->howto_operate != 'F') return vlt_SetError(gsp, 2, 115);
    if (freqName) return vlt_SetError(gsp, 2, 116);
    if (rank->rankcount <= 0) return vlt_SetError(gsp, 2, 118);
  }
  if (scope) {
    if (scope->result_docnum == 0 && scope->res_type != 2) return vlt_SetError(gsp, 127, 135);
    if (scope->result_docnum != 0 && scope->res_type != 2) return vlt_SetError(gsp, 127, 138);
    if (scope->result_docnum != 0 && !scope->res_handle) return vlt_SetError(gsp, 127, 137);
    if ((scope->flags15 & 0x80) == 0) return vlt_SetError(gsp, 127, 139);
  }
  return 0;
}

// The terms whose hits serve only to tell in which documents they occur: every operand after
// the first of a NOT, and what lies below it through AND and OR, is only asked whether it is
// present (its hits are never stored, a proximity below needs their positions). Only without
// ranking, frequency file and term limit, for word terms without ranges or fields whose hit count
// the caller does not ask for: those use every hit. Empty when no term qualifies.
std::vector<bool> documentOnlyTerms(int termCount, const VLT_TERM *terms, int opCount, const VLT_OPNODE *ops,
                                    bool plain, int32_t counters) {
  std::vector<bool> only;
  if (!plain || opCount <= 0) return only;
  std::vector<bool> need(static_cast<size_t>(termCount + opCount), true);
  bool any = false;
  for (int k = opCount - 1; k >= 0; --k) {
    const VLT_OPNODE &n = ops[k];
    const int32_t me = n.number;
    if (me < termCount || me >= termCount + opCount) return only;
    for (int32_t j = 0; j < n.count; ++j) {
      const int32_t o = n.operandNo[j];
      if (o < 0 || o >= me) return only;
      bool v = need[static_cast<size_t>(me)];
      if (n.Operator.op == 'N' && j > 0) v = false;
      if (n.Operator.op == 'D') v = true;
      need[static_cast<size_t>(o)] = v;
      any = any || !v;
    }
  }
  if (!any) return only;
  only.assign(static_cast<size_t>(termCount), false);
  for (int i = 0; i < termCount; ++i) {
    const VLT_TERM &t = terms[i];
    only[static_cast<size_t>(i)] = !need[static_cast<size_t>(i)] && t.type == 'W' && t.rangenum == 0 &&
                                   t.fld_number == 0 && !(t.termNumber >= 0 && t.termNumber < counters);
  }
  return only;
}

// Whether two word terms find the same hits: every field the matchers read is equal (a term
// with stemming keeps a working area of its own and is never taken as equal).
bool sameMatches(const VLT_TERM &a, const VLT_TERM &b) {
  if (a.type != 'W' || b.type != 'W' || a.stemming != 0 || b.stemming != 0) return false;
  if (a.wordlen != b.wordlen || a.wordlen <= 0 || !a.wordp || !b.wordp ||
      std::memcmp(a.wordp, b.wordp, static_cast<size_t>(a.wordlen)) != 0)
    return false;
  if (a.start_option != b.start_option || a.casesens != b.casesens || a.precision != b.precision ||
      a.optflags != b.optflags || a.partial != b.partial || a.mask[0] != b.mask[0] || a.mask[1] != b.mask[1] ||
      std::memcmp(a.maskInternal, b.maskInternal, sizeof a.maskInternal) != 0 || a.charWidth != b.charWidth ||
      a.wordRule != b.wordRule || a.scanner != b.scanner || a.startCheck != b.startCheck ||
      a.keyBuilder != b.keyBuilder || a.classTest != b.classTest || a.stem != b.stem || a.maskLead != b.maskLead ||
      a.maskTrail != b.maskTrail || a.altCount != b.altCount || (a.alternatives == nullptr) != (b.alternatives == nullptr))
    return false;
  for (int32_t i = 0; a.alternatives && i < a.altCount; ++i) {
    const VLT_ALTENTRY &x = a.alternatives[i], &y = b.alternatives[i];
    if (x.count != y.count) return false;
    for (int k = 0; k < x.count && k < 16; ++k)
      if (std::memcmp(x.slot[k].ch, y.slot[k].ch, 6) != 0 || x.slot[k].weight != y.slot[k].weight) return false;
  }
  return true;
}

// Evaluates every term against part `p` (0 primary, 1 secondary) into the intermediate set. A
// word term that finds the same hits as an earlier one (a word repeated in a long query) is not
// evaluated again: its reader goes over the earlier term's hits.
// `only` (empty or one flag per term): the terms evaluated for their documents alone.
int evalTerms(VLT_SEARCHHANDLE *h, int p, int termCount, VLT_TERM *terms, std::vector<VLT_TERMSTATE> &st,
              const std::vector<bool> &only, VLT_RESSET *inter, bool *stopped, VLT_STATUS *gsp) {
  VLT_OPENPART *normal = &h->part[p];
  VLT_OPENPART *x = h->present[p + 2] ? &h->part[p + 2] : nullptr;
  const bool any = normal->hdr.fixedEntries > 0 || normal->hdr.varPatterns > 0;
  // In a blocked part the matchers' documents are blocks of several documents.
  const bool unblocked = normal->hdr.blockLength <= 0;
  for (int i = 0; i < termCount; ++i) {
    VLT_TERM *t = &terms[i];
    VLT_TERMSTATE &s = st[static_cast<size_t>(i)];
    const bool firstOnly = unblocked && !only.empty() && only[static_cast<size_t>(i)];
    int same = -1;
    for (int j = 0; j < i && same < 0; ++j) {
      // Every hit of the earlier term serves one that needs only its documents, not the reverse.
      const bool jFirstOnly = unblocked && !only.empty() && only[static_cast<size_t>(j)];
      if ((!jFirstOnly || firstOnly) && sameMatches(terms[j], *t)) same = j;
    }
    if (same >= 0) {
      s.first[p] = st[static_cast<size_t>(same)].first[p];
      s.end[p] = st[static_cast<size_t>(same)].end[p];
      continue;
    }
    s.first[p] = inter->hits;
    inter->stop = 0;
    inter->firstHitOnly = firstOnly;
    int rc = 0;
    if (any) rc = vlt_TermSearchMix(t, normal, x, inter, gsp);
    inter->firstHitOnly = false;
    s.end[p] = inter->hits;
    if (rc != 0) return rc;
    if (inter->stop == 'Y') *stopped = true;
  }
  inter->stop = 0;
  return 0;
}

// Everything one search owns; freed on every path (invariant 2).
struct SearchState {
  VLT_RESSET inter;
  VLT_RESSET out;
  VLT_SCOPEREADER scope;
  ~SearchState() {
    vlt_ScopeClose(&scope);
    vlt_ResSetFree(&out);
    vlt_ResSetFree(&inter);
  }
};

int search(VLT_SEARCHHANDLE *h, VLT_RESULT *res, int termCount, VLT_TERM *terms, int opCount, VLT_OPNODE *ops,
           const VLT_RANKSET *rank, VLT_RESULT *scope, int32_t discon, int32_t expLimit, int32_t termLimit,
           const char *freqName, VLT_STATUS *gsp) {
  if (checkSearchArgs(res, termCount, terms, opCount, ops, rank, scope, freqName, gsp) != 0) return gsp->retcode;
  res->flags15 = 0;
  const char *workDir = h->outdir[0] ? h->outdir : nullptr;
  if (scope && scope->result_docnum == 0) {
    if (vlt_WriteEmptyResult(workDir, res, gsp) != 0) return gsp->retcode;
    res->flags15 |= 0x80;
    return 0;
  }
  if (!h->present[VLT_PART_PRIM]) return vlt_SetError(gsp, 20, 0);
  const VltHeader &prim = h->part[VLT_PART_PRIM].hdr;
  const bool sec = h->present[VLT_PART_SEC];
  const int32_t lowWin[2] = {0, prim.lastDoc + 1};
  const int32_t highWin[2] = {sec ? prim.lastDoc : VLT_DOC_LIMIT, VLT_DOC_LIMIT};
  double textLength = static_cast<double>(prim.totalLength) + (sec ? h->part[VLT_PART_SEC].hdr.totalLength : 0);
  if (textLength < 1) textLength = 1;
  std::vector<VLT_TERMSTATE> st;
  try {
    st.resize(static_cast<size_t>(termCount) + static_cast<size_t>(opCount));
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 121);
  }
  for (int i = 0; i < termCount; ++i) {
    st[static_cast<size_t>(i)].term = &terms[i];
    st[static_cast<size_t>(i)].kind = terms[i].type;
  }
  SearchState ss;
  const int32_t interLimit = termLimit > 0 ? termLimit : (termCount == 1 ? discon : 0);
  if (vlt_ResSetInit(&ss.inter, workDir, interLimit, expLimit, nullptr, nullptr, nullptr, gsp) != 0)
    return gsp->retcode;
  for (int i = 0; i < termCount; ++i) terms[i].total = 0;
  const int32_t counters = res->term_count ? std::max(res->term_count_max, 0) : 0;
  for (int32_t k = 0; k < std::min(termCount, counters); ++k) res->term_count[k] = 0;
  res->term_num = termCount;
  bool stopped = false;
  std::vector<bool> only;
  try {
    only = documentOnlyTerms(termCount, terms, opCount, ops, !rank && !freqName && interLimit <= 0, counters);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 121);
  }
  // One plain word term without limits: combined while it is evaluated, its hits going straight
  // to the output set (VltOneTermSink) instead of through the intermediate set.
  bool direct = termCount == 1 && opCount == 1 && !rank && !freqName && !scope && interLimit <= 0 && discon == 0 &&
                terms[0].type == 'W' && terms[0].rangenum == 0 && terms[0].fld_number == 0;
  for (int p = 0; p < 2; ++p) direct = direct && !(h->present[p] && h->part[p].hdr.blockLength > 0);
  VltOneTermSink sink(&ss.out);
  if (direct) {
    if (vlt_ResSetInit(&ss.out, workDir, discon, expLimit, res, nullptr, nullptr, gsp) != 0) return gsp->retcode;
    ss.inter.sink = &sink;
  }
  for (int p = 0; p < 2; ++p) {
    if (!h->present[p]) continue;
    ss.inter.docLow = lowWin[p];
    ss.inter.docHigh = highWin[p];
    sink.rule = h->part[p].hdr.wordRule;
    sink.docsInPart = 0;
    if (evalTerms(h, p, termCount, terms, st, only, &ss.inter, &stopped, gsp) != 0) return gsp->retcode;
    if (direct) {
      if (sink.flush(gsp) != 0) return gsp->retcode;
      terms[0].total += sink.docsInPart;
    }
    for (int i = 0; i < std::min(termCount, counters); ++i) {
      int32_t no = terms[i].termNumber;
      if (terms[i].type != 'W' || no < 0 || no >= counters) continue;
      res->term_count[no] += st[static_cast<size_t>(i)].end[p] - st[static_cast<size_t>(i)].first[p];
    }
  }
  VLT_RANKINFO rinfo;
  std::memset(&rinfo, 0, sizeof rinfo);
  if (rank) {
    rinfo.rankcount = rank->rankcount;
    rinfo.rankdoc = rank->rankdoc;
    rinfo.weight_option = rank->weight_option;
    rinfo.howto_operate = rank->howto_operate;
  }
  if (vlt_ResSetCloseFile(&ss.inter, gsp) != 0) return gsp->retcode;
  if (!direct &&
      vlt_ResSetInit(&ss.out, workDir, discon, expLimit, res, rank ? &rinfo : nullptr, freqName, gsp) != 0)
    return gsp->retcode;
  if (scope && vlt_ScopeOpen(&ss.scope, static_cast<const VLT_RESULTHANDLE *>(scope->res_handle), gsp) != 0)
    return gsp->retcode;
  for (VLT_TERMSTATE &s : st) s.hitsBoth = (s.end[0] - s.first[0]) + (s.end[1] - s.first[1]);
  VltRankList ranks;
  if (rank) ranks.n = rank->rankcount;
  VLT_COMBINE c;
  c.inter = &ss.inter;
  c.out = &ss.out;
  c.res = res;
  c.states = &st;
  c.termCount = termCount;
  c.ops = ops;
  c.opCount = opCount;
  c.rank = rank;
  c.ranks = &ranks;
  c.scope = scope ? &ss.scope : nullptr;
  c.textLength = textLength;
  if (direct) {
    c.docCount = sink.docCount;
    c.occCount = sink.occCount;
    if (ss.out.stop == 'Y') stopped = true;
  }
  for (int p = 0; p < 2 && !direct; ++p) {
    if (!h->present[p]) continue;
    bool any = false;
    for (int i = 0; i < termCount; ++i) any = any || st[static_cast<size_t>(i)].end[p] > st[static_cast<size_t>(i)].first[p];
    if (!any) continue;
    for (VLT_TERMSTATE &s : st) s.docsInPart = 0;
    c.part = &h->part[p];
    c.partNo = p;
    if (vlt_EvalWeights(&c, gsp) != 0) return gsp->retcode;
    for (int i = 0; i < termCount; ++i) terms[i].total += st[static_cast<size_t>(i)].docsInPart;
    if (ss.out.stop == 'Y') stopped = true;
    if (ss.out.stop == 'Y' || (c.scope && c.scope->exhausted)) break;
  }
  if (gsp) gsp->retrieve_status = stopped ? 1 : 0;
  vlt_ScopeClose(&ss.scope);
  if (vlt_ResSetCloseFile(&ss.out, gsp) != 0) return gsp->retcode;
  if (rank) {
    vlt_RankFinish(&ranks);
    ss.out.rank.swap(ranks.e);
    return vlt_ResSetWrite(&ss.out, workDir, res, &rinfo, gsp);
  }
  res->flags15 |= 0x80;
  if (vlt_ResSetFinish(&ss.out, res, gsp) != 0) return gsp->retcode;
  res->result_docnum = static_cast<int32_t>(std::min<int64_t>(c.docCount, 0x7FFFFFFF));
  res->result_occnum = static_cast<int32_t>(std::min<int64_t>(c.occCount, 0x7FFFFFFF));
  return 0;
}

}  // namespace

int VLT_Search(VLT_SEARCHHANDLE *h, VLT_RESULT *res, int termCount, VLT_TERM *terms, int opCount, VLT_OPNODE *ops,
               const VLT_RANKSET *rank, VLT_RESULT *scope, int32_t discon, int32_t expLimit, int32_t termLimit,
               const char *freqName, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  int rc;
  try {
    rc = search(h, res, termCount, terms, opCount, ops, rank, scope, discon, expLimit, termLimit, freqName, gsp);
  } catch (const std::bad_alloc &) {
    rc = vlt_SetError(gsp, 11, 121);
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLT_Search", "end");
    if (res) {
      vlt_Trace(nullptr, "resp->result_docnum", &res->result_docnum, 4);
      vlt_Trace(nullptr, "resp->result_occnum", &res->result_occnum, 4);
    }
    if (gsp) {
      vlt_Trace(nullptr, "(gsp)->retcode", &gsp->retcode, 4);
      vlt_Trace(nullptr, "(gsp)->errcode", &gsp->errcode, 4);
      vlt_TraceText("(gsp)->errfname1", gsp->errfname1);
      vlt_TraceText("(gsp)->errfname2", gsp->errfname2);
      vlt_Trace(nullptr, "(gsp)->retrieve_status", &gsp->retrieve_status, 1);
    }
  }
  return rc;
}
