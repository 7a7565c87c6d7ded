// Combination of one index part: the terms' hits, already in the intermediate set, are merged
// document by document, restricted by ranges and fields, evaluated under the operators, ranked,
// and the matching documents' hits appended to the output set.
//
// Design: every term state reads its own hit range of the intermediate set (memory hits directly,
// spilled hits through its share of one read buffer of at most 4096 hits). The active terms are
// kept in a heap ordered by their current hit (document, position, length, term); the loop takes
// the first active term's document, gathers every hit of that document into one hit list (the
// owner of a hit is the number of the term or operator that holds it, in the owner field at
// offset 12), then
//   Boolean evaluation   operators in program order on the operands' values;
//   filtered evaluation  'A', 'O', 'N' and option 'F' take their operands' hits over, 'D' looks
//                        for units of its boundary number holding all operands; a filtering
//                        operator keeps only the hits owned by the root;
//   ranking              term scores from frequency factors, operator scores in program order,
//                        the document offered to the rank list before it is stored.
// With plain hits (no restriction, no blocks) each term's run of a document is read where its
// reader holds it (the set's memory or the reader's window) and merged into the hit list in one
// pass; a program decided by the Boolean evaluation alone merges and cleans the runs of a
// matching document on their way to the output set and passes over other documents untouched.
// In a blocked part the hits are (block, offset): the block map gives the first active hit's
// document and its extent in the block, the hits inside that extent are the document's, and their
// positions are made relative to its start before restrictions, evaluation and output.
// Every evaluated document gets a frequency record when a frequency file is open (20-byte header
// {document, score, 0, 0, n} and n pairs {structured word number, hits as float32}, little-endian).
// Invariants: (1) each operand belongs to exactly one operator (the program is a tree), so
// `parent` maps an owner to the one operator that can take its hits over; (2) hits are appended to
// the output set one document at a time, after the limits were checked, so a stopped search holds
// whole documents; (3) a hit index is read only inside the term's own range, which lies inside the
// intermediate set's hits.
// Errors: 11/140 nodes, 11/701 document hit list, 17/154 operand counts, 17/703 and 17/705 unknown
// operators, 5/705 frequency write ("FREQUENCY_FILE"), 16/260 a block missing from the map, 6/263 and 4/264
// reads of the spill file, 11/262 read buffer, 11/259 readers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "common/base/coding.h"
#include "ngram/search/vltcombine.h"
#include "ngram/store/vltcodes.h"

// ---- Rank list ---------------------------------------------------------------------------------

namespace {

bool rankBefore(const VLT_RANKENTRY &a, const VLT_RANKENTRY &b) {
  if (a.score != b.score) return a.score > b.score;
  return a.doc < b.doc;
}

}  // namespace

void vlt_RankSort(VltRankList *r) {
  std::sort(r->e.begin(), r->e.end(), rankBefore);
  r->sorted = true;
}

void vlt_RankFinish(VltRankList *r) {
  if (!r->sorted) vlt_RankSort(r);
  if (static_cast<int64_t>(r->e.size()) > r->n) r->e.resize(static_cast<size_t>(r->n));
}

int vlt_RankAdd(VltRankList *r, const VLT_RANKENTRY &entry, bool *taken, VLT_STATUS *gsp) {
  *taken = false;
  if (r->cap == 0) {
    r->cap = 8192;
    if (r->n < r->cap - 100) r->cap = static_cast<int64_t>(r->n) + 100;
  }
  const int64_t size = static_cast<int64_t>(r->e.size());
  if (size >= r->n && !(entry.score > r->e[static_cast<size_t>(r->n) - 1].score)) return 0;
  try {
    r->e.push_back(entry);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 124);
  }
  *taken = true;
  r->sorted = false;
  const int64_t now = size + 1;
  if (now == r->n) {
    vlt_RankSort(r);
  } else if (now > r->n && now >= r->cap) {
    vlt_RankSort(r);
    r->e.resize(static_cast<size_t>(r->n));
    r->cap += 4096;
  }
  return 0;
}

// ---- Combination -------------------------------------------------------------------------------

namespace {

enum : int { kSumO = 0x40, kSumA = 0x80, kSumD = 0x20, kSumN = 0x10, kSumF = 0x08 };

// Drops filtered hits (owned by other than `root` when `filtered`), zero-length hits beside real
// ones, and repeats; clears the owners.
void dedupHits(std::vector<VLT_OCC> *list, bool filtered, int32_t root) {
  std::vector<VLT_OCC> &hits = *list;
  size_t w = 0;
  bool anyLength = false;
  for (const VLT_OCC &h : hits) {
    if (h.occ_term < 0 || (filtered && h.occ_term != root)) continue;
    if (h.occ_len > 0) {
      anyLength = true;
      break;
    }
  }
  if (anyLength && !filtered) {
    // The common case in one tight pass: hits of a length, dropped ones (owner -1) and repeats
    // skipped; nothing is written until the first hit is skipped.
    VLT_OCC *const h = hits.data();
    const size_t n = hits.size();
    size_t i = 0;
    for (; i < n; ++i) {
      if (h[i].occ_term < 0 || h[i].occ_len == 0) break;
      if (i > 0 && h[i - 1].occ_doc == h[i].occ_doc && h[i - 1].occ_pos == h[i].occ_pos &&
          h[i - 1].occ_len == h[i].occ_len && h[i - 1].occ_weight == h[i].occ_weight)
        break;
      h[i].occ_term = 0;
    }
    w = i;
    for (; i < n; ++i) {
      if (h[i].occ_term < 0 || h[i].occ_len == 0) continue;
      if (w > 0 && h[w - 1].occ_doc == h[i].occ_doc && h[w - 1].occ_pos == h[i].occ_pos &&
          h[w - 1].occ_len == h[i].occ_len && h[w - 1].occ_weight == h[i].occ_weight)
        continue;
      h[w] = h[i];
      h[w++].occ_term = 0;
    }
    hits.resize(w);
    return;
  }
  for (size_t i = 0; i < hits.size(); ++i) {
    VLT_OCC h = hits[i];
    if (h.occ_term < 0 || (filtered && h.occ_term != root)) continue;
    if (anyLength && h.occ_len == 0) continue;
    if (!anyLength && w > 0) break;
    h.occ_term = 0;
    if (w > 0) {
      const VLT_OCC &p = hits[w - 1];
      if (p.occ_doc == h.occ_doc && p.occ_pos == h.occ_pos && p.occ_len == h.occ_len &&
          p.occ_weight == h.occ_weight)
        continue;
    }
    hits[w++] = h;
  }
  hits.resize(w);
}

struct Combiner {
  VLT_COMBINE *c;
  VLT_STATUS *gsp;
  std::vector<VLT_TERMSTATE> &st;
  VLT_OPENPART *part;
  std::vector<int32_t> active;  // term indexes with a current hit, a heap (smallest hit first)
  std::vector<VLT_OCC> hits;    // the current document's hits
  std::vector<int32_t> touched; // terms present in the current document
  std::vector<int32_t> parent;  // owner number -> operator index (-1 none)
  std::vector<int32_t> slotOf;  // owner number -> its place among its operator's operands
  std::vector<float> sums;      // 'D' evaluation: per operand, weights met in the current unit
  std::vector<uint32_t> seen;   // and the unit it was last met in (a number of `unitStamp`)
  uint32_t unitStamp = 0;       // counts the units evaluated, so that `seen` needs no clearing
  // A program of one proximity over two word terms without ranking (pairDocument): whether it
  // is one, and for the current document whether pairOut decided it, its match and hits written.
  bool pairProgram = false;
  bool pairDone = false, pairMatch = false;
  size_t pairHits = 0;
  int maskOp = -1;              // evalUnitMask: the operator it evaluated last in this document,
  size_t maskLeft = 0;          // and its operands' hits it left with their owner
  VLT_HITREADERS readers;
  VLT_BLOCKMAP docMap;                    // blocked parts: the document of the first active hit
  std::vector<VLT_BLOCKMAP> backrefMaps;  // blocked parts: one per term, for BACKREF terms
  VLT_UNITREADER units[33];  // one per boundary number, opened on first use
  VLT_DOCANSWER where{0, 0, 0x3FFFFFFF, -1, 0};  // the current document's place (blocked parts)
  std::vector<VLT_FIELDREADER> fields;
  std::vector<int32_t> fieldOf;  // term -> field reader index, -1 none
  int summary = 0;
  bool filteredFlag = false;
  std::vector<uint8_t> freqBuf;
  std::vector<std::pair<int32_t, float>> freqPairs;
  std::vector<int32_t> docTerms;  // gatherRuns: the terms with hits in the current document
  // Terms over the same hits as an earlier term (a repeated word): with plain hits they get no
  // reader of their own and copy the earlier term's run of each document. leaderOf: -1 or the
  // earlier term; followers: per term, the later terms that follow it; runAt: per term, where
  // its run of the current document starts in `hits` and how long it is.
  std::vector<int32_t> leaderOf;
  std::vector<std::vector<int32_t>> followers;
  std::vector<std::pair<size_t, size_t>> runAt;
  std::vector<size_t> bounds;       // mergeRuns: where each run starts, then the end
  std::vector<VLT_OCC> mergeBuf;    // mergeRuns: the other half of each merge round
  // Documents gathered run by run (gatherRuns, boolDocument): per term, its run of the current
  // document where it lies (the set's memory or the reader's window, else a copy in `copies`),
  // the index after it in the set, and its weights, longest hit and order (runStats).
  struct RunView {
    const VLT_OCC *p = nullptr;
    int32_t n = 0;
    int32_t after = 0;
    bool copied = false;
    bool ordered = true;  // by position, then length
    int64_t weights = 0;
    int32_t longest = 0;
  };
  std::vector<RunView> views;
  std::vector<std::vector<VLT_OCC>> copies;
  std::vector<int32_t> docLeaders;  // the terms of the document with readers of their own
  std::unique_ptr<VLT_OCC[]> merged;  // mergeOut's output
  size_t mergedCap = 0;

  Combiner(VLT_COMBINE *cc, VLT_STATUS *g) : c(cc), gsp(g), st(*cc->states), part(cc->part) {}
  ~Combiner() {
    vlt_HitReadersClose(&readers);
    vlt_BlockMapClose(&docMap);
    for (VLT_BLOCKMAP &m : backrefMaps) vlt_BlockMapClose(&m);
  }

  bool less(int32_t a, int32_t b) const {
    const VLT_OCC &x = st[static_cast<size_t>(a)].reader.cur, &y = st[static_cast<size_t>(b)].reader.cur;
    if (x.occ_doc != y.occ_doc) return x.occ_doc < y.occ_doc;
    if (x.occ_pos != y.occ_pos) return x.occ_pos < y.occ_pos;
    if (x.occ_len != y.occ_len) return x.occ_len < y.occ_len;
    return a < b;
  }

  static void clearDocState(VLT_TERMSTATE &t) {
    t.inDoc = 0;
    t.value = 0;
    t.longest = 0;
    t.allZeroLength = true;
  }

  // The active terms form a heap whose front holds the smallest current hit, so that taking a
  // hit costs the logarithm of the term count, not the count (long queries have many terms).
  struct After {
    const Combiner *c;
    bool operator()(int32_t a, int32_t b) const { return c->less(b, a); }
  };
  After after() const { return After{this}; }

  // ---- Hit readers (invariant 3) ----
  int advance(VLT_TERMSTATE &t) { return vlt_HitReaderNext(&readers, &t.reader, 1, 0, 0, gsp); }

  // First hit at or after (doc, pos).
  int seek(VLT_TERMSTATE &t, uint32_t doc, int32_t pos) {
    if (t.reader.atEnd || !(t.reader.cur.occ_doc < doc || (t.reader.cur.occ_doc == doc && t.reader.cur.occ_pos < pos)))
      return 0;
    return vlt_HitReaderNext(&readers, &t.reader, 2, static_cast<int32_t>(doc), pos, gsp);
  }

  // REQUIRES: plain hits (plainHits()) when `share` is set.
  int openReaders(bool share) {
    std::vector<VLT_HITREADER> r(static_cast<size_t>(c->termCount));
    leaderOf.assign(static_cast<size_t>(c->termCount), -1);
    followers.assign(static_cast<size_t>(c->termCount), {});
    runAt.assign(static_cast<size_t>(c->termCount), {0, 0});
    for (int i = 0; i < c->termCount; ++i) {
      const VLT_TERMSTATE &t = st[static_cast<size_t>(i)];
      r[static_cast<size_t>(i)].first = t.first[c->partNo];
      r[static_cast<size_t>(i)].end = t.end[c->partNo];
      if (!share || t.kind != 'W' || t.end[c->partNo] <= t.first[c->partNo]) continue;
      for (int j = 0; j < i; ++j) {
        const VLT_TERMSTATE &o = st[static_cast<size_t>(j)];
        if (o.kind == 'W' && leaderOf[static_cast<size_t>(j)] < 0 && o.first[c->partNo] == t.first[c->partNo] &&
            o.end[c->partNo] == t.end[c->partNo]) {
          leaderOf[static_cast<size_t>(i)] = j;
          followers[static_cast<size_t>(j)].push_back(i);
          r[static_cast<size_t>(i)].end = r[static_cast<size_t>(i)].first;  // no reader of its own
          break;
        }
      }
    }
    if (vlt_HitReadersOpen(&readers, r.data(), c->termCount, c->inter, gsp) != 0) return gsp->retcode;
    const bool blocked = part->hdr.blockLength > 0;
    if (blocked) backrefMaps.resize(static_cast<size_t>(c->termCount));  // never resized again
    active.clear();
    for (int i = 0; i < c->termCount; ++i) {
      VLT_TERMSTATE &t = st[static_cast<size_t>(i)];
      t.reader = r[static_cast<size_t>(i)];
      if (blocked && t.kind == 'B') {
        // Document numbers of BACKREF hits come out at their documents' block offsets.
        t.reader.blockedPart = part;
        t.reader.blockMap = &backrefMaps[static_cast<size_t>(i)];
      }
      if (advance(t) != 0) return gsp->retcode;
      if (!t.reader.atEnd) active.push_back(i);
    }
    std::make_heap(active.begin(), active.end(), after());
    return 0;
  }


  // Puts active[0] back in order after it moved (or removes it at its end).
  void resortFirst() {
    std::pop_heap(active.begin(), active.end(), after());
    if (st[static_cast<size_t>(active.back())].reader.atEnd) {
      active.pop_back();
      return;
    }
    std::push_heap(active.begin(), active.end(), after());
  }

  void resortAll() {
    active.erase(std::remove_if(active.begin(), active.end(),
                                [this](int32_t t) { return st[static_cast<size_t>(t)].reader.atEnd; }),
                 active.end());
    std::make_heap(active.begin(), active.end(), after());
  }

  // ---- Unit and field readers ----
  // The unit of boundary number `number` around a hit of the current document (document space):
  // vlt_UnitBounds, given the hit's place in its block in a blocked part.
  int unitBounds(int number, const VLT_OCC &h, VLT_UNITREADER **out) {
    if (number < 0 || number > 32) return vlt_SetError(gsp, 17, 259);
    VLT_UNITREADER &r = units[number];
    if (!r.open && vlt_UnitReaderOpen(part, &r, number, gsp) != 0) return gsp->retcode;
    if (part->hdr.blockLength == 0 && r.doc == static_cast<int32_t>(h.occ_doc) && r.after <= r.values.size() &&
        (r.after == 0 || r.values[r.after - 1] <= h.occ_pos)) {
      // The answer vlt_UnitBounds gives, for a position at or past the last one asked in the
      // same document (the usual case: hits come in position order): the boundaries at or before
      // the position are counted a few steps on, or by halving past them.
      size_t k = r.after;
      const size_t stop = std::min(r.values.size(), k + 8);
      while (k < stop && r.values[k] <= h.occ_pos) ++k;
      if (k == stop && k < r.values.size())
        k = static_cast<size_t>(std::upper_bound(r.values.begin() + static_cast<std::ptrdiff_t>(k), r.values.end(),
                                                 h.occ_pos) -
                                r.values.begin());
      r.after = k;
      r.unit = static_cast<int32_t>(k) + 1;
      r.start = k > 0 ? r.values[k - 1] : 1;
      r.end = k < r.values.size() ? std::min(r.values[k], 0x3FFFFFFF) : 0x3FFFFFFF;
      *out = &r;
      return 0;
    }
    VLT_OCC at = h;
    VLT_DOCANSWER a = where;
    if (part->hdr.blockLength > 0) {
      at.occ_doc = static_cast<uint32_t>(where.block);
      at.occ_pos = h.occ_pos + where.start;
      a.pos = h.occ_pos;
    }
    if (vlt_UnitBounds(part, &r, at, &a, gsp) != 0) return gsp->retcode;
    *out = &r;
    return 0;
  }

  int openFieldReaders() {
    fieldOf.assign(static_cast<size_t>(c->termCount), -1);
    for (int i = 0; i < c->termCount; ++i) {
      const VLT_TERM *t = st[static_cast<size_t>(i)].term;
      if (!t || t->type != 'W' || t->fld_number == 0) continue;
      for (size_t k = 0; k < fields.size(); ++k)
        if (fields[k].field == t->fld_number) fieldOf[static_cast<size_t>(i)] = static_cast<int32_t>(k);
      if (fieldOf[static_cast<size_t>(i)] >= 0) continue;
      try {
        fields.emplace_back();
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 259);
      }
      if (vlt_FieldReaderOpen(part, &fields.back(), t->fld_number, gsp) != 0) return gsp->retcode;
      fieldOf[static_cast<size_t>(i)] = static_cast<int32_t>(fields.size()) - 1;
    }
    return 0;
  }

  // Range and field restrictions of a 'W' term: *pass, else the skip point (doc, pos).
  int restrict(int32_t ti, const VLT_OCC &h, bool *pass, uint32_t *skipDoc, int32_t *skipPos) {
    const VLT_TERMSTATE &t = st[static_cast<size_t>(ti)];
    const VLT_TERM *term = t.term;
    *pass = true;
    *skipDoc = h.occ_doc;
    *skipPos = h.occ_pos + 1;
    if (!term || term->type != 'W') return 0;
    if (term->rangenum != 0) {
      VLT_UNITREADER *u = nullptr;
      if (unitBounds(term->range_dlmno, h, &u) != 0) return gsp->retcode;
      bool ok;
      if (term->rangenum == -1) {
        ok = u->unit % 2 == 0;
      } else if (u->unit < t.rangeLo || u->unit > t.rangeHi) {
        ok = false;
      } else {
        ok = false;
        for (int32_t k = 0; k < term->rangenum && !ok; ++k) {
          const VLT_RANGE &r = term->range[k];
          ok = r.end >= r.start && u->unit >= r.start && u->unit <= r.end;
        }
      }
      if (ok && static_cast<int64_t>(h.occ_pos) + h.occ_len > u->end) ok = false;
      if (!ok) {
        *pass = false;
        if (term->rangenum > 0 && u->unit > t.rangeHi) {
          *skipDoc = h.occ_doc + 1;
          *skipPos = 0;
        } else {
          *skipPos = std::max(u->end, h.occ_pos + 1);
        }
        return 0;
      }
    }
    if (fieldOf[static_cast<size_t>(ti)] >= 0) {
      if (vlt_FieldCheck(part, &fields[static_cast<size_t>(fieldOf[static_cast<size_t>(ti)])], h, pass, gsp) != 0)
        return gsp->retcode;
    }
    return 0;
  }

  // ---- Evaluations ----
  int evalBoolean(bool *match) {
    float v = 0;
    for (int k = 0; k < c->opCount; ++k) {
      const VLT_OPNODE &n = c->ops[k];
      bool any = false, all = true;
      for (int32_t j = 0; j < n.count; ++j) {
        float x = st[static_cast<size_t>(n.operandNo[j])].value;
        any = any || x > 0;
        all = all && x != 0;
      }
      if (n.Operator.op == 'O' || n.rankMode == 'F')
        v = any ? 1.0f : 0.0f;
      else if (n.Operator.op == 'A' || n.Operator.op == 'D')
        v = all ? 1.0f : 0.0f;
      else
        return vlt_SetError(gsp, 17, 703);
      st[static_cast<size_t>(n.number)].value = v;
    }
    *match = v != 0;
    return 0;
  }

  void takeOver(int k) {
    const int32_t number = c->ops[k].number;
    for (VLT_OCC &h : hits)
      if (h.occ_term >= 0 && parent[static_cast<size_t>(h.occ_term)] == k) h.occ_term = number;
  }

  int evalUnit(int k) {
    const VLT_OPNODE &n = c->ops[k];
    VLT_TERMSTATE &me = st[static_cast<size_t>(n.number)];
    const bool option = n.rankMode != 0 && n.rankMode != 'S';
    int32_t present = 0;
    for (int32_t j = 0; j < n.count; ++j) {
      VLT_TERMSTATE &o = st[static_cast<size_t>(n.operandNo[j])];
      if (o.value != 0) ++present;
      o.value = 0;
    }
    me.value = 0;
    me.largest = 0;
    if (option ? present == 0 : present < n.count) {
      if (!option && present > 0) filteredFlag = true;
      return 0;
    }
    if (!c->rank && !option && n.count <= 64 && part->hdr.blockLength == 0) return evalUnitMask(k);
    VLT_UNITREADER *u = nullptr;
    const int32_t width = n.count;
    try {
      if (sums.size() < static_cast<size_t>(width)) sums.resize(static_cast<size_t>(width)), seen.resize(sums.size());
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 140);
    }
    size_t i = 0;
    while (i < hits.size()) {
      VLT_OCC &h = hits[i];
      if (h.occ_len == 0 || h.occ_term < 0 || parent[static_cast<size_t>(h.occ_term)] != k) {
        ++i;
        continue;
      }
      if (unitBounds(n.Operator.op_dlmno, h, &u) != 0) return gsp->retcode;
      if (u->end < static_cast<int64_t>(h.occ_pos) + h.occ_len) {
        ++i;
        continue;
      }
      float *sum = sums.data();
      uint32_t *met = seen.data();
      if (++unitStamp == 0) {  // the stamps went round: start them again
        std::fill(seen.begin(), seen.end(), 0u);
        unitStamp = 1;
      }
      const uint32_t stamp = unitStamp;
      int32_t numPresent = 0;
      // The unit's hits of the operands become the operator's (no hit of the operator's own
      // number exists before this operator: its hits get it only here).
      const int32_t *par = parent.data(), *slots = slotOf.data();
      const int32_t ustart = u->start, uend = u->end, number = n.number;
      VLT_OCC *const base = hits.data();
      const size_t count = hits.size();
      size_t j = i;
      for (; j < count && base[j].occ_pos < uend; ++j) {
        VLT_OCC &x = base[j];
        if (x.occ_term < 0 || par[x.occ_term] != k) continue;
        if (x.occ_pos < ustart || static_cast<int64_t>(x.occ_pos) + x.occ_len > uend) continue;
        const int32_t slot = slots[x.occ_term];
        if (met[slot] != stamp) met[slot] = stamp, sum[slot] = 0.0f, ++numPresent;
        sum[slot] += x.occ_weight;
        x.occ_term = number;
      }
      // An operand not met in the unit adds nothing (its sum would be 0).
      if (option) {
        for (int32_t s = 0; s < width; ++s)
          if (met[s] == stamp) st[static_cast<size_t>(n.operandNo[s])].value += sum[s] * numPresent / n.count;
      } else if (numPresent == n.count) {
        for (int32_t s = 0; s < width; ++s) st[static_cast<size_t>(n.operandNo[s])].value += sum[s];
      } else {
        for (size_t m = i; m < j; ++m)
          if (base[m].occ_term == number) base[m].occ_term = -1;
        filteredFlag = true;
      }
      me.largest = std::max(me.largest, numPresent);
      i = std::max(j, i + 1);
    }
    me.value = option ? 1.0f : (me.largest == n.count ? 1.0f : 0.0f);
    return 0;
  }

  // evalUnit where only whether each unit holds every operand matters (no ranking, no option,
  // at most 64 operands, an unblocked part): one pass over the hits beside the document's
  // boundaries, each unit's operands noted as bits. The hits end with the owners evalUnit gives:
  // the operands' hits inside a unit with every operand become the operator's, those inside any
  // other unit -1; hits crossing their unit's end, and zero-length hits before the first hit of a
  // length in their unit, keep their owner. The operands' values stay 0 (only ranking reads them).
  int evalUnitMask(int k) {
    const VLT_OPNODE &n = c->ops[k];
    VLT_TERMSTATE &me = st[static_cast<size_t>(n.number)];
    const int32_t *par = parent.data(), *slots = slotOf.data();
    VLT_OCC *const base = hits.data();
    const size_t count = hits.size();
    const int32_t number = n.number;
    const uint64_t full = n.count == 64 ? ~uint64_t{0} : (uint64_t{1} << n.count) - 1;
    auto mine = [&](const VLT_OCC &x) { return x.occ_term >= 0 && par[x.occ_term] == k; };
    size_t i = 0;
    while (i < count && (base[i].occ_len == 0 || !mine(base[i]))) ++i;
    if (i == count) return 0;
    VLT_UNITREADER *u = nullptr;
    if (unitBounds(n.Operator.op_dlmno, base[i], &u) != 0) return gsp->retcode;
    const int32_t *vals = u->values.data();
    const size_t nv = u->values.size();
    size_t b = u->after;  // the first boundary past the position of hit i
    constexpr size_t kNone = ~size_t{0};
    size_t unit = kNone, unitFirst = 0;  // the open unit (its closing boundary) and its first hit
    int64_t unitEnd = 0;
    uint64_t met = 0;
    int32_t largest = 0;
    auto close = [&](size_t endHit) {
      if (met == full) {
        largest = n.count;
        return;
      }
      int32_t operands = 0;
      for (uint64_t m = met; m != 0; m &= m - 1) ++operands;
      largest = std::max(largest, operands);
      for (size_t m = unitFirst; m < endHit; ++m)
        if (base[m].occ_term == number) base[m].occ_term = -1;
      filteredFlag = true;
    };
    size_t left = i;  // operand hits left with their owner (the zero-length ones before i)
    for (size_t m = 0; m < i; ++m) left -= !mine(base[m]);
    for (; i < count; ++i) {
      VLT_OCC &x = base[i];
      if (!mine(x)) continue;
      if (x.occ_len == 0) {
        // Joins the open unit when it lies inside it.
        if (unit != kNone && x.occ_pos < unitEnd) {
          met |= uint64_t{1} << slots[x.occ_term];
          x.occ_term = number;
        } else {
          ++left;
        }
        continue;
      }
      while (b < nv && vals[b] <= x.occ_pos) ++b;
      const int64_t end = b < nv ? std::min(vals[b], 0x3FFFFFFF) : 0x3FFFFFFF;
      if (end < static_cast<int64_t>(x.occ_pos) + x.occ_len) {  // crosses its unit's end
        ++left;
        continue;
      }
      if (b != unit) {
        if (unit != kNone) close(i);
        unit = b;
        unitFirst = i;
        unitEnd = end;
        met = 0;
      }
      met |= uint64_t{1} << slots[x.occ_term];
      x.occ_term = number;
    }
    if (unit != kNone) close(count);
    maskOp = k;
    maskLeft = left;
    u->after = b;
    me.largest = largest;
    me.value = largest == n.count ? 1.0f : 0.0f;
    return 0;
  }

  // The hits a one-proximity program over two word terms keeps of the current document, merged
  // from the two runs straight into `merged` in one pass beside the unit boundaries: those of the
  // units holding both terms, by position, then length, the first term's first among equal ones,
  // repeats dropped, owners cleared, the word rule set; what gathering, evalUnit and dedupHits
  // give. A unit's hits are written as they come and dropped again at its end unless both terms
  // met in it. Sets pairDone, pairMatch (some unit holds both) and pairHits; leaves pairDone
  // false (for the general way) at a run out of order, a hit without length or one crossing
  // its unit's end. REQUIRES: pairProgram, both terms in the document (docTerms).
  int pairOut(uint8_t rule) {
    pairDone = false;
    const VLT_OPNODE &n = c->ops[0];
    const int32_t ta = docTerms[0], tb = docTerms[1];
    const RunView &a = views[static_cast<size_t>(ta)], &b = views[static_cast<size_t>(tb)];
    const size_t need = static_cast<size_t>(a.n) + static_cast<size_t>(b.n);
    if (need > mergedCap) {
      try {
        merged.reset(new VLT_OCC[std::max(need, 2 * mergedCap)]);
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 701);
      }
      mergedCap = std::max(need, 2 * mergedCap);
    }
    VLT_OCC *const out = merged.get();
    constexpr uint64_t kEnd = ~uint64_t{0};
    const VLT_OCC *x = a.p, *const xe = a.p + a.n, *y = b.p, *const ye = b.p + b.n;
    uint64_t kx = x != xe ? posKey(*x) : kEnd, ky = y != ye ? posKey(*y) : kEnd;
    if (kx == kEnd || ky == kEnd) return 0;
    VLT_UNITREADER *u = nullptr;
    if (unitBounds(n.Operator.op_dlmno, kx <= ky ? *x : *y, &u) != 0) return gsp->retcode;
    const int32_t *vals = u->values.data();
    const size_t nv = u->values.size();
    size_t bi = u->after;
    const uint64_t bitA = uint64_t{1} << slotOf[static_cast<size_t>(ta)];
    const uint64_t bitB = uint64_t{1} << slotOf[static_cast<size_t>(tb)];
    constexpr size_t kNone = ~size_t{0};
    size_t unit = kNone, w = 0, unitW = 0;
    uint64_t met = 0, lastKey = kEnd, unitKey = kEnd;
    uint8_t lastWeight = 0, unitWeight = 0;
    bool any = false;
    auto close = [&]() {
      if (met == (bitA | bitB)) {
        any = true;
      } else {
        w = unitW, lastKey = unitKey, lastWeight = unitWeight;
      }
    };
    while (kx != kEnd || ky != kEnd) {
      const bool fromA = kx <= ky;
      const VLT_OCC &h = fromA ? *x : *y;
      const uint64_t key = fromA ? kx : ky;
      if (fromA) {
        ++x;
        kx = x != xe ? posKey(*x) : kEnd;
        if (kx < key) return 0;
      } else {
        ++y;
        ky = y != ye ? posKey(*y) : kEnd;
        if (ky < key) return 0;
      }
      if ((key & 0xFFFF) == 0) return 0;
      while (bi < nv && vals[bi] <= h.occ_pos) ++bi;
      const int64_t end = bi < nv ? std::min(vals[bi], 0x3FFFFFFF) : 0x3FFFFFFF;
      if (end < static_cast<int64_t>(h.occ_pos) + h.occ_len) return 0;
      if (bi != unit) {
        if (unit != kNone) close();
        unit = bi, met = 0, unitW = w, unitKey = lastKey, unitWeight = lastWeight;
      }
      met |= fromA ? bitA : bitB;
      if (key == lastKey && h.occ_weight == lastWeight) continue;
      out[w] = h;
      out[w].occ_term = 0;
      out[w].occ_rule = rule;
      ++w;
      lastKey = key;
      lastWeight = h.occ_weight;
    }
    if (unit != kNone) close();
    u->after = bi;
    pairDone = true;
    pairMatch = any;
    pairHits = any ? w : 0;
    return 0;
  }

  int evalFiltered(bool *match) {
    float v = 0;
    for (int k = 0; k < c->opCount; ++k) {
      const VLT_OPNODE &n = c->ops[k];
      VLT_TERMSTATE &me = st[static_cast<size_t>(n.number)];
      if (n.Operator.op == 'D') {
        if (evalUnit(k) != 0) return gsp->retcode;
        // Nothing to take over when the one-pass evaluation left no operand hit with its owner.
        if (me.value != 0 && !(maskOp == k && maskLeft == 0)) takeOver(k);
        maskOp = -1;
        v = me.value;
        continue;
      }
      bool any = false, all = true, firstAbove = false, otherAbove = false;
      for (int32_t j = 0; j < n.count; ++j) {
        float x = st[static_cast<size_t>(n.operandNo[j])].value;
        any = any || x != 0;
        all = all && x != 0;
        if (j == 0) firstAbove = x > 0;
        else otherAbove = otherAbove || x > 0;
      }
      if (n.rankMode == 'F') {
        v = 1;
      } else if (n.Operator.op == 'A') {
        v = all ? 1.0f : 0.0f;
        if (!all) filteredFlag = true;
      } else if (n.Operator.op == 'O') {
        v = any ? 1.0f : 0.0f;
      } else if (n.Operator.op == 'N') {
        v = firstAbove && !otherAbove ? 1.0f : 0.0f;
        if (otherAbove) filteredFlag = true;
      } else {
        return vlt_SetError(gsp, 17, 703);
      }
      me.value = v;
      if (v != 0) takeOver(k);
    }
    *match = v != 0;
    return 0;
  }

  // ---- Ranking ----
  float scoreDocument() {
    const uint8_t opt = c->rank->weight_option;
    int64_t lastEnd = 0;
    for (const VLT_OCC &h : hits) lastEnd = std::max<int64_t>(lastEnd, static_cast<int64_t>(h.occ_pos) + h.occ_len);
    const double f = 0.3 * static_cast<double>(lastEnd + 1024) / 1024.0;
    for (int i = 0; i < c->termCount; ++i) {
      VLT_TERMSTATE &t = st[static_cast<size_t>(i)];
      double s = 0;
      if (t.value > 0) {
        if ((t.kind == 'B' && t.allZeroLength) || t.kind == 'D') {
          s = 1.0;
        } else if (opt & 0x10) {
          double tf = t.value / 100.0;
          double norm = 0.3 + 0.7 * tf / (tf + f);
          s = 0.35 + t.idf * 0.65 * norm;
        } else {
          s = 0.35 + 0.65 * t.idf;
        }
        if (opt & 0x01) s *= t.weight;
      }
      t.score = static_cast<float>(s);
    }
    float last = 0;
    for (int k = 0; k < c->opCount; ++k) {
      const VLT_OPNODE &n = c->ops[k];
      VLT_TERMSTATE &me = st[static_cast<size_t>(n.number)];
      double mn = 1e30, sum = 0, mx = -1e30;
      for (int32_t j = 0; j < n.count; ++j) {
        double s = st[static_cast<size_t>(n.operandNo[j])].score;
        if (n.Operator.op == 'N' && j > 0) s = 1.0 - s;
        mn = std::min(mn, s);
        mx = std::max(mx, s);
        sum += s;
      }
      double avg = me.sumWeights > 0 ? sum / me.sumWeights : 0;
      double s;
      switch (n.Operator.op) {
        case 'O': s = 0.01 * avg + 0.99 * mx; break;
        case 'D':
          s = avg;
          if (me.largest < n.count) s = (avg + avg * me.largest / n.count) / 2;
          break;
        default: s = 0.99 * avg + 0.01 * mn; break;
      }
      me.score = static_cast<float>(std::max(0.0, s));
      last = me.score;
    }
    return last;
  }

  // ---- Output ----
  void dedup(bool filtered) { dedupHits(&hits, filtered, c->ops[c->opCount - 1].number); }

  int writeFrequency(uint32_t doc, float score) {
    VLT_RESSET *out = c->out;
    freqPairs.clear();
    for (int32_t ti : touched) {
      const VLT_TERMSTATE &t = st[static_cast<size_t>(ti)];
      if (t.term && t.term->structWordNo >= 0 && t.inDoc > 0)
        freqPairs.push_back({t.term->structWordNo, static_cast<float>(t.inDoc)});
    }
    std::stable_sort(freqPairs.begin(), freqPairs.end(),
                     [](const std::pair<int32_t, float> &a, const std::pair<int32_t, float> &b) {
                       return a.first < b.first;
                     });
    freqBuf.assign(20 + 8 * freqPairs.size(), 0);
    uint8_t *p = freqBuf.data();
    uint32_t bits = 0;
    float sc = std::max(score, 0.0f);
    std::memcpy(&bits, &sc, 4);
    store_u32le(p, doc);
    store_u32le(p + 4, bits);
    store_u32le(p + 16, static_cast<uint32_t>(freqPairs.size()));
    for (size_t k = 0; k < freqPairs.size(); ++k) {
      std::memcpy(&bits, &freqPairs[k].second, 4);
      store_u32le(p + 20 + 8 * k, static_cast<uint32_t>(freqPairs[k].first));
      store_u32le(p + 24 + 8 * k, bits);
    }
    if (!out->freq.file.writeAt(freqBuf.data(), freqBuf.size(), out->freq.offset))
      return vlt_SetError(gsp, 5, 705, "FREQUENCY_FILE");
    out->freq.offset += static_cast<int64_t>(freqBuf.size());
    return 0;
  }

  // Whether every hit of a document can be taken as it is: no term has a range or field
  // restriction (which may reject a hit and move its reader) and the part is not blocked.
  bool plainHits() const {
    if (part->hdr.blockLength > 0) return false;
    for (int i = 0; i < c->termCount; ++i) {
      const VLT_TERM *term = st[static_cast<size_t>(i)].term;
      if (term && term->type == 'W' && (term->rangenum != 0 || fieldOf[static_cast<size_t>(i)] >= 0)) return false;
    }
    return true;
  }

  // Orders the current document's hits by position, then length, keeping term order among equal
  // ones (a stable sort): the terms' runs, each in that order already, are merged pairwise in
  // rounds through one reused buffer, without the allocation and comparisons of a sort. A run out
  // of that order (equal positions with falling lengths) falls back to the stable sort.
  int mergeRuns() {
    auto before = [](const VLT_OCC &a, const VLT_OCC &b) {
      return a.occ_pos != b.occ_pos ? a.occ_pos < b.occ_pos : a.occ_len < b.occ_len;
    };
    try {
      bounds.clear();
      for (int32_t ti : docTerms) bounds.push_back(runAt[static_cast<size_t>(ti)].first);
      bounds.push_back(hits.size());
      for (size_t r = 0; r + 1 < bounds.size(); ++r) {
        if (!std::is_sorted(hits.begin() + static_cast<std::ptrdiff_t>(bounds[r]),
                            hits.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]), before)) {
          std::stable_sort(hits.begin(), hits.end(), before);
          return 0;
        }
      }
      mergeBuf.resize(hits.size());
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 701);
    }
    while (bounds.size() > 2) {
      size_t kept = 0;
      for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
        const auto a = hits.begin() + static_cast<std::ptrdiff_t>(bounds[r]);
        const auto m = hits.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]);
        const auto e = r + 2 < bounds.size() ? hits.begin() + static_cast<std::ptrdiff_t>(bounds[r + 2]) : m;
        std::merge(a, m, m, e, mergeBuf.begin() + static_cast<std::ptrdiff_t>(bounds[r]), before);
        bounds[kept++] = bounds[r];
      }
      bounds[kept++] = hits.size();
      bounds.resize(kept);
      hits.swap(mergeBuf);
    }
    return 0;
  }

  // Gathers the hits of document `doc` term by term, each term's run of hits in one go, in the
  // order the one-hit-at-a-time merge gives: by position, then length, then term number (runs are
  // taken in term order and merged stably). REQUIRES: plainHits(), active[0] on `doc`.
  // *decided (when given): the Boolean evaluation is done first, and a document it rejects is
  // passed over without gathering its hits (left empty).
  int gatherRuns(uint32_t doc, uint8_t rule, bool item, bool *decided) {
    if (takeDocument(doc) != 0) return gsp->retcode;
    // Without ranking the evaluations ask of a term's value only whether it is 0 (buildHits
    // then checks the runs' order as it merges them).
    bool anyLength = false, ordered = true;
    if (c->rank) noteRuns(&anyLength, &ordered);
    else notePresence(&anyLength);
    if (decided) {
      if (evalBoolean(decided) != 0) return gsp->retcode;
      if (!*decided) return releaseDocument();
      if (pairProgram && docTerms.size() == 2) {
        if (pairOut(rule) != 0) return gsp->retcode;
        if (pairDone) return releaseDocument();
      }
    }
    bool plainKinds = true;
    for (int32_t ti : docTerms) {
      const uint8_t kind = st[static_cast<size_t>(ti)].kind;
      if (kind != 'W' && kind != 'B') plainKinds = false;
    }
    if (buildHits(rule, ordered) != 0) return gsp->retcode;
    if (releaseDocument() != 0) return gsp->retcode;
    if (item && hits.size() > 1) hits.resize(1);
    // Hits of kinds other than words and document lists stand for their whole document (after the
    // merge: their positions order them among the others).
    if (!plainKinds) {
      for (VLT_OCC &h : hits) {
        const uint8_t kind = st[static_cast<size_t>(h.occ_term)].kind;
        if (kind != 'W' && kind != 'B') h.occ_pos = 1, h.occ_len = 0;
      }
    }
    return 0;
  }

  // The current document's hits from its runs (takeDocument), each with its term as owner and the
  // word rule set for word terms, by position, then length, then term. `ordered` false: a run may
  // be out of position order (the runs are then sorted as mergeRuns does); true: the merge of one
  // or two runs checks their order as it goes and starts again that way when one is not.
  int buildHits(uint8_t rule, bool ordered) {
    try {
      if (docTerms.size() <= 2 && ordered) {
        // One or two runs in order: merged straight into the hit list, owners and rules set.
        const int32_t ta = docTerms[0], tb = docTerms.size() > 1 ? docTerms[1] : -1;
        const RunView &a = views[static_cast<size_t>(ta)];
        const RunView *b = tb >= 0 ? &views[static_cast<size_t>(tb)] : nullptr;
        const bool ruleA = st[static_cast<size_t>(ta)].kind != 'B';
        const bool ruleB = tb >= 0 && st[static_cast<size_t>(tb)].kind != 'B';
        hits.resize(static_cast<size_t>(a.n) + (b ? static_cast<size_t>(b->n) : 0));
        VLT_OCC *out = hits.data();
        const VLT_OCC *x = a.p, *const xe = a.p + a.n;
        const VLT_OCC *y = b ? b->p : nullptr, *const ye = b ? b->p + b->n : nullptr;
        uint64_t lastA = 0, lastB = 0;  // keys of the hits last taken from each run
        while (x != xe || y != ye) {
          const uint64_t kx = x != xe ? posKey(*x) : ~uint64_t{0}, ky = y != ye ? posKey(*y) : ~uint64_t{0};
          const bool fromA = kx <= ky;
          if (fromA ? kx < lastA : ky < lastB) return buildHits(rule, false);  // a run out of order
          (fromA ? lastA : lastB) = fromA ? kx : ky;
          *out = fromA ? *x++ : *y++;
          out->occ_term = fromA ? ta : tb;
          if (fromA ? ruleA : ruleB) out->occ_rule = rule;
          ++out;
        }
      } else {
        hits.clear();
        for (int32_t ti : docTerms) {
          const RunView &v = views[static_cast<size_t>(ti)];
          const size_t from = hits.size();
          hits.insert(hits.end(), v.p, v.p + v.n);
          runAt[static_cast<size_t>(ti)] = {from, static_cast<size_t>(v.n)};
          const bool setRule = st[static_cast<size_t>(ti)].kind != 'B';
          for (size_t i = from; i < hits.size(); ++i) {
            hits[i].occ_term = ti;
            if (setRule) hits[i].occ_rule = rule;
          }
        }
        if (docTerms.size() > 1 && mergeRuns() != 0) return gsp->retcode;
      }
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 701);
    }
    return 0;
  }

  // Takes the terms whose current hit lies in document `doc` off the active heap and sees their
  // runs (viewRun): the leaders in docLeaders, they and the terms that follow them in docTerms,
  // in term order.
  int takeDocument(uint32_t doc) {
    docTerms.clear();
    while (!active.empty() && st[static_cast<size_t>(active[0])].reader.cur.occ_doc == doc) {
      std::pop_heap(active.begin(), active.end(), after());
      docTerms.push_back(active.back());
      active.pop_back();
    }
    docLeaders.assign(docTerms.begin(), docTerms.end());
    for (int32_t ti : docLeaders) {
      if (viewRun(ti) != 0) return gsp->retcode;
      for (int32_t f : followers[static_cast<size_t>(ti)]) {
        docTerms.push_back(f);
        views[static_cast<size_t>(f)] = views[static_cast<size_t>(ti)];
      }
    }
    std::sort(docTerms.begin(), docTerms.end());
    return 0;
  }

  // Counts the runs of the current document into their terms' states (presence, hits, value,
  // longest hit); *anyLength: some hit has a length; *ordered: every run is in position order.
  void noteRuns(bool *anyLength, bool *ordered) {
    for (int32_t ti : docTerms) {
      VLT_TERMSTATE &t = st[static_cast<size_t>(ti)];
      RunView &v = views[static_cast<size_t>(ti)];
      runStats(&v);
      if (t.inDoc == 0) {
        touched.push_back(ti);
        ++t.docsInPart;
      }
      t.inDoc += v.n;
      // The run's weights summed as integers: the same value as adding them to the float one by
      // one while the sum stays below 2^24, where every step is exact.
      if (t.value + static_cast<double>(v.weights) < 16777216.0) {
        t.value += static_cast<float>(v.weights);
      } else {
        for (int32_t i = 0; i < v.n; ++i) t.value += v.p[i].occ_weight;
      }
      t.longest = std::max(t.longest, v.longest);
      if (v.longest > 0) t.allZeroLength = false, *anyLength = true;
      *ordered = *ordered && v.ordered;
    }
  }

  // Moves the document's leaders past their runs and back onto the active heap.
  int releaseDocument() {
    for (int32_t ti : docLeaders) {
      if (passRun(ti) != 0) return gsp->retcode;
      if (!st[static_cast<size_t>(ti)].reader.atEnd) {
        active.push_back(ti);
        std::push_heap(active.begin(), active.end(), after());
      }
    }
    return 0;
  }

  // The run of leader term `ti` in the current document, seen where the reader holds it: in the
  // set's memory or in the reader's window. A run that goes on past the window is copied (the
  // reader then stands after it). The reader is moved past an in-place run by passRun, once the
  // run is no longer looked at (a refill of the window would overwrite it).
  int viewRun(int32_t ti) {
    VLT_HITREADER &r = st[static_cast<size_t>(ti)].reader;
    RunView &v = views[static_cast<size_t>(ti)];
    const VLT_RESSET *set = readers.set;
    const uint32_t doc = r.cur.occ_doc;
    const int32_t at = r.next - 1;  // the current hit's index
    const VLT_OCC *p = nullptr;
    int32_t room = 0;  // hits in place from `at` on
    if (at >= r.first && at < set->inMemory) {
      p = set->mem.data() + at;
      room = std::min(r.end, set->inMemory) - at;
    } else if (at >= r.winFirst && at < r.winEnd) {
      p = readers.buf.data() + r.winOff + (at - r.winFirst);
      room = std::min(r.end, r.winEnd) - at;
    }
    int32_t n = runLength(p, room, doc);
    v.copied = !(n > 0 && (n < room || at + n == r.end));
    if (v.copied) {
      std::vector<VLT_OCC> &copy = copies[static_cast<size_t>(ti)];
      copy.clear();
      try {
        if (vlt_HitReaderDocRun(&readers, &r, &copy, gsp) != 0) return gsp->retcode;
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 701);
      }
      p = copy.data();
      n = static_cast<int32_t>(copy.size());
    }
    v.p = p;
    v.n = n;
    v.after = at + n;
    return 0;
  }

  // Orders hits by position, then length, as one number.
  static uint64_t posKey(const VLT_OCC &h) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(h.occ_pos) ^ 0x80000000u) << 16) | h.occ_len;
  }

  // The length of the run of document `doc` at the start of p[0, room) (p[0] in it): the hits
  // of a term come in document order, so the run's end is found by galloping and halving, not by
  // looking at every hit.
  static int32_t runLength(const VLT_OCC *p, int32_t room, uint32_t doc) {
    if (room <= 0 || p[0].occ_doc != doc) return 0;
    int32_t lo = 0, step = 1;  // p[lo] in the run
    while (lo + step < room && p[lo + step].occ_doc == doc) lo += step, step *= 2;
    int32_t hi = std::min(lo + step, room);  // past the run, or the room's end
    while (hi - lo > 1) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (p[mid].occ_doc == doc) lo = mid;
      else hi = mid;
    }
    return hi;
  }

  // A run's weights, longest hit and order, for the evaluations that use them.
  static void runStats(RunView *v) {
    const VLT_OCC *p = v->p;
    int64_t weights = 0;
    int32_t longest = 0;
    bool unordered = false;
    for (int32_t i = 0; i < v->n; ++i) {
      weights += p[i].occ_weight;
      longest = std::max<int32_t>(longest, p[i].occ_len);
      if (i > 0 && (p[i].occ_pos < p[i - 1].occ_pos ||
                    (p[i].occ_pos == p[i - 1].occ_pos && p[i].occ_len < p[i - 1].occ_len)))
        unordered = true;
    }
    v->weights = weights;
    v->longest = longest;
    v->ordered = !unordered;
  }

  // Moves the reader of leader term `ti` past its run of the current document.
  int passRun(int32_t ti) {
    VLT_TERMSTATE &t = st[static_cast<size_t>(ti)];
    VLT_HITREADER &r = t.reader;
    const RunView &v = views[static_cast<size_t>(ti)];
    if (v.copied) return 0;
    const VLT_RESSET *set = readers.set;
    const int32_t i = v.after;
    r.next = i;
    if (i >= r.end) {
      r.atEnd = true;
      r.cur = VLT_OCC{};
    } else if (i < set->inMemory) {
      r.cur = set->mem[static_cast<size_t>(i)];
      r.next = i + 1;
    } else if (i >= r.winFirst && i < r.winEnd) {
      r.cur = readers.buf[static_cast<size_t>(r.winOff + (i - r.winFirst))];
      r.next = i + 1;
    } else if (advance(t) != 0) {
      return gsp->retcode;
    }
    return 0;
  }

  // Whether mergeOut would write run `v` alone unchanged: in order, every hit with a length,
  // owner 0 and (for a word term, `setRule`) the word rule, none repeating the one before it.
  static bool readyRun(const RunView &v, bool setRule, uint8_t rule) {
    const VLT_OCC *p = v.p;
    uint64_t last = 0;
    for (int32_t i = 0; i < v.n; ++i) {
      const VLT_OCC &h = p[i];
      const uint64_t key = posKey(h);
      if (h.occ_len == 0 || h.occ_term != 0 || (setRule && h.occ_rule != rule)) return false;
      if (i > 0 && (key < last || (key == last && h.occ_weight == p[i - 1].occ_weight))) return false;
      last = key;
    }
    return true;
  }

  // Writes the hits of one or two runs (a before b in term order), some of which have a length,
  // to `merged` as gathering, merging and dedupHits would leave them: by position, then length,
  // a's hit first among equal ones; zero-length hits and repeats dropped; owners cleared; the
  // word rule set for word terms. Returns the hits written, or kDisorder when a run is not in
  // position order (the caller then sorts).
  static constexpr size_t kDisorder = ~size_t{0};
  size_t mergeOut(const RunView &a, bool ruleA, const RunView *b, bool ruleB, uint8_t rule) {
    const size_t nb = b ? static_cast<size_t>(b->n) : 0;
    const size_t need = static_cast<size_t>(a.n) + nb;
    if (need > mergedCap) {
      merged.reset(new VLT_OCC[std::max(need, 2 * mergedCap)]);  // no per-hit initialisation
      mergedCap = std::max(need, 2 * mergedCap);
    }
    VLT_OCC *const out = merged.get();
    size_t w = 0;
    constexpr uint64_t kEnd = ~uint64_t{0};  // above every key (keys have 48 bits)
    // The key and weight of the hit kept last: a hit is kept unless it has no length (its key's
    // low 16 bits) or repeats that one (same key, same weight).
    uint64_t lastKey = kEnd;
    uint8_t lastWeight = 0;
    // `setRule` is a compile-time flag (std::true_type or std::false_type): no test per hit.
    auto keep = [&](const VLT_OCC &h, uint64_t key, auto setRule) {
      if ((key & 0xFFFF) == 0 || (key == lastKey && h.occ_weight == lastWeight)) return;
      out[w] = h;
      out[w].occ_term = 0;
      if (decltype(setRule)::value) out[w].occ_rule = rule;
      ++w;
      lastKey = key;
      lastWeight = h.occ_weight;
    };
    const VLT_OCC *x = a.p, *const xe = a.p + a.n;
    uint64_t kx = x != xe ? posKey(*x) : kEnd;
    // One run alone is the merge with an empty second one.
    const VLT_OCC *y = b ? b->p : nullptr, *const ye = y + nb;
    uint64_t ky = y != ye ? posKey(*y) : kEnd;
    auto two = [&](auto ra, auto rb) {
      while (kx != kEnd || ky != kEnd) {
        if (kx <= ky) {
          const VLT_OCC &h = *x++;
          const uint64_t key = kx;
          kx = x != xe ? posKey(*x) : kEnd;
          if (kx < key) return kDisorder;
          keep(h, key, ra);
        } else {
          const VLT_OCC &h = *y++;
          const uint64_t key = ky;
          ky = y != ye ? posKey(*y) : kEnd;
          if (ky < key) return kDisorder;
          keep(h, key, rb);
        }
      }
      return w;
    };
    if (ruleA && ruleB) return two(std::true_type(), std::true_type());
    if (ruleA) return two(std::true_type(), std::false_type());
    if (ruleB) return two(std::false_type(), std::true_type());
    return two(std::false_type(), std::false_type());
  }

  // The Boolean evaluation asks of a term only whether its value in the document is above 0, so
  // its runs are noted as present (in the term's count of documents and hits) with the weight of
  // their first hit that has one as value, not summed. *anyLength: some hit has a length.
  void notePresence(bool *anyLength) {
    for (int32_t ti : docTerms) {
      VLT_TERMSTATE &t = st[static_cast<size_t>(ti)];
      const RunView &v = views[static_cast<size_t>(ti)];
      if (t.inDoc == 0) {
        touched.push_back(ti);
        ++t.docsInPart;
      }
      t.inDoc += v.n;
      int32_t i = 0;
      while (i < v.n && v.p[i].occ_weight == 0) ++i;
      if (i < v.n) t.value += v.p[i].occ_weight;
      if (!*anyLength) {
        for (int32_t k = 0; k < v.n && !*anyLength; ++k) *anyLength = v.p[k].occ_len > 0;
      }
    }
  }

  // One document of a program decided by the Boolean evaluation alone, over plain word and
  // document-list terms: the runs are read in place, a document that does not match is passed
  // over without copying them, and a matching one is merged and cleaned in one pass on its way to
  // the output set. The result is the one gatherRuns, evalBoolean and dedup give. *stop: a
  // limit was reached (the output set's stop flag is raised).
  int boolDocument(uint32_t doc, uint8_t rule, bool *stop) {
    *stop = false;
    if (takeDocument(doc) != 0) return gsp->retcode;
    bool anyLength = false;
    notePresence(&anyLength);
    bool match = false;
    if (evalBoolean(&match) != 0) return gsp->retcode;
    VLT_RESSET *out = c->out;
    if (match) {
      if (c->docCount >= out->docLimit || c->occCount >= out->occLimit) {
        out->stop = 'Y';
        *stop = true;
        return 0;
      }
      size_t n = kDisorder;
      const VLT_OCC *keep = nullptr;
      try {
        if (docTerms.size() == 1 && anyLength &&
            readyRun(views[static_cast<size_t>(docTerms[0])], st[static_cast<size_t>(docTerms[0])].kind != 'B', rule)) {
          // One run already as the output wants it: stored from where the reader holds it.
          keep = views[static_cast<size_t>(docTerms[0])].p;
          n = static_cast<size_t>(views[static_cast<size_t>(docTerms[0])].n);
        } else if (docTerms.size() <= 2 && anyLength) {
          const int32_t a = docTerms[0];
          const int32_t b = docTerms.size() > 1 ? docTerms[1] : -1;
          n = mergeOut(views[static_cast<size_t>(a)], st[static_cast<size_t>(a)].kind != 'B',
                       b >= 0 ? &views[static_cast<size_t>(b)] : nullptr, b >= 0 && st[static_cast<size_t>(b)].kind != 'B',
                       rule);
          keep = merged.get();  // (re)allocated by mergeOut
        }
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 701);
      }
      if (n == kDisorder) {
        // More runs, a run out of order, or no hit of a length: gathered as gatherRuns does, then
        // sorted where needed and cleaned.
        if (buildHits(rule, false) != 0) return gsp->retcode;
        dedup(false);
        keep = hits.data();
        n = hits.size();
      }
      if (n > 0) {
        if (vlt_ResSetAdd(out, keep, static_cast<int32_t>(n), gsp) != 0) return gsp->retcode;
        ++c->docCount;
        c->occCount += static_cast<int64_t>(n);
      }
    }
    return releaseDocument();
  }

  int run() {
    const bool oneTerm = c->termCount == 1;
    if (!oneTerm) {
      for (int k = 0; k < c->opCount; ++k) {
        switch (c->ops[k].Operator.op) {
          case 'O': summary |= kSumO; break;
          case 'A': summary |= kSumA; break;
          case 'D': summary |= kSumD; break;
          case 'N': summary |= kSumN; break;
          default: return vlt_SetError(gsp, 17, 705);
        }
        if (c->ops[k].rankMode == 'F') summary |= kSumF;
      }
    }
    const bool filterPass = (summary & (kSumA | kSumO)) == (kSumA | kSumO) || (summary & (kSumD | kSumN)) != 0;
    if (c->rank && (c->rank->weight_option & 0x20)) {
      double cc = std::max(1.0, c->textLength * 0.0001);
      for (int i = 0; i < c->termCount; ++i) {
        VLT_TERMSTATE &t = st[static_cast<size_t>(i)];
        t.idf = t.kind == 'B' ? 1.0f : static_cast<float>(0.5 + 0.5 * cc / (t.hitsBoth + cc));
      }
    }
    // Per-document state starts clean in every part: a term met in the previous part's last
    // document is in no document of this one until its hits say so.
    for (int i = 0; i < c->termCount; ++i) clearDocState(st[static_cast<size_t>(i)]);
    touched.clear();
    const bool runs = plainHits();
    if (openReaders(runs) != 0) return gsp->retcode;
    const bool item = oneTerm && (st[0].kind == 'F' || st[0].kind == 'S');
    const uint8_t rule = part->hdr.wordRule;
    VLT_RESSET *out = c->out;
    const bool blocked = part->hdr.blockLength > 0;
    // Documents decided by the Boolean evaluation alone, of word and document-list terms, without
    // ranking or frequency records: boolDocument.
    bool boolean = runs && !oneTerm && !c->rank && !out->freqOpen && !filterPass && (summary & kSumN) == 0;
    for (int i = 0; i < c->termCount && boolean; ++i) boolean = st[static_cast<size_t>(i)].kind == 'W' || st[static_cast<size_t>(i)].kind == 'B';
    if (runs) {
      try {
        views.assign(static_cast<size_t>(c->termCount), RunView());
        copies.resize(static_cast<size_t>(c->termCount));
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 701);
      }
    }
    if (runs && !c->rank && !out->freqOpen && c->termCount == 2 && c->opCount == 1 && !blocked) {
      const VLT_OPNODE &n = c->ops[0];
      pairProgram = n.Operator.op == 'D' && (n.rankMode == 0 || n.rankMode == 'S') && n.count == 2 &&
                    st[0].kind == 'W' && st[1].kind == 'W';
    }
    while (!active.empty()) {
      // The document of the first active hit; in a blocked part hits are (block, offset) and the
      // block map gives the document and its extent in the block.
      const VLT_OCC first = st[static_cast<size_t>(active[0])].reader.cur;
      const uint32_t block = first.occ_doc;
      uint32_t doc = first.occ_doc;
      int32_t start = 0, end = 0x7FFFFFFF;
      if (blocked) {
        VLT_DOCANSWER a;
        if (vlt_DocLocate(part, &docMap, first, &a, gsp) != 0) return gsp->retcode;
        doc = static_cast<uint32_t>(a.doc);
        start = a.start;
        end = a.end;
        where = a;
      }
      // A blocked document runs from its base to its last position `end` (inclusive).
      auto inDoc = [&](const VLT_OCC &h) {
        return h.occ_doc == block && (!blocked || (h.occ_pos >= start && h.occ_pos <= end));
      };
      // The first hit always lies in its document (vlt_DocLocate refuses one in the gap between
      // documents), so every round takes at least one hit and the loop ends.
      if (!inDoc(first)) return vlt_SetError(gsp, 16, 260);
      if (c->scope) {
        if (vlt_ScopeSeekDoc(c->scope, static_cast<int32_t>(doc), gsp) != 0) return gsp->retcode;
        if (c->scope->exhausted) break;
        if (static_cast<uint32_t>(c->scope->doc) != doc) {
          for (int32_t ti : active) {
            VLT_TERMSTATE &t = st[static_cast<size_t>(ti)];
            int rc = blocked ? seek(t, block, end + 1) : seek(t, static_cast<uint32_t>(c->scope->doc), 0);
            if (rc != 0) return gsp->retcode;
          }
          resortAll();
          continue;
        }
      }
      // Gather the document's hits.
      for (int32_t ti : touched) clearDocState(st[static_cast<size_t>(ti)]);
      touched.clear();
      for (int k = 0; k < c->opCount; ++k) {
        VLT_TERMSTATE &n = st[static_cast<size_t>(c->ops[k].number)];
        n.value = 0;
        n.score = 0;
        n.largest = c->ops[k].count;
      }
      if (boolean) {
        bool stop = false;
        if (boolDocument(doc, rule, &stop) != 0) return gsp->retcode;
        if (stop) break;
        continue;
      }
      hits.clear();
      bool firstKept = false;
      // Without ranking, frequency records and NOT, the Boolean evaluation decides first which
      // documents need their hits gathered.
      bool match = false;
      const bool early = runs && !oneTerm && !c->rank && !out->freqOpen && (summary & kSumN) == 0;
      if (runs && gatherRuns(doc, rule, item, early ? &match : nullptr) != 0) return gsp->retcode;
      if (early && !match) continue;
      if (pairDone) {
        pairDone = false;
        if (!pairMatch) continue;
        if (c->docCount >= out->docLimit || c->occCount >= out->occLimit) {
          out->stop = 'Y';
          break;
        }
        if (pairHits > 0) {
          if (vlt_ResSetAdd(out, merged.get(), static_cast<int32_t>(pairHits), gsp) != 0) return gsp->retcode;
          ++c->docCount;
          c->occCount += static_cast<int64_t>(pairHits);
        }
        continue;
      }
      while (!runs && !active.empty() && inDoc(st[static_cast<size_t>(active[0])].reader.cur)) {
        const int32_t ti = active[0];
        VLT_TERMSTATE &t = st[static_cast<size_t>(ti)];
        VLT_OCC h = t.reader.cur;
        h.occ_doc = doc;
        h.occ_pos -= start;  // relative to the document's start
        if (t.inDoc++ == 0) {
          touched.push_back(ti);
          ++t.docsInPart;
        }
        bool pass = true;
        uint32_t skipDoc = 0;
        int32_t skipPos = 0;
        if (restrict(ti, h, &pass, &skipDoc, &skipPos) != 0) return gsp->retcode;
        if (pass) {
          t.value += h.occ_weight;
          t.longest = std::max<int32_t>(t.longest, h.occ_len);
          if (h.occ_len > 0) t.allZeroLength = false;
          if (!(item && firstKept)) {
            VLT_OCC o = h;
            if (t.kind != 'W' && t.kind != 'B') o.occ_pos = 1, o.occ_len = 0;
            if (t.kind != 'B') o.occ_rule = rule;
            o.occ_term = ti;
            try {
              if (hits.size() == hits.capacity()) hits.reserve(hits.size() + 128);
              hits.push_back(o);
            } catch (const std::bad_alloc &) {
              return vlt_SetError(gsp, 11, 701);
            }
            firstKept = true;
          }
          if (advance(t) != 0) return gsp->retcode;
        } else if (!blocked) {
          if (seek(t, skipDoc, skipPos) != 0) return gsp->retcode;
        } else {
          int rc = skipDoc == doc ? seek(t, block, start + skipPos) : seek(t, block, end + 1);
          if (rc != 0) return gsp->retcode;
        }
        resortFirst();
      }
      // Decide.
      filteredFlag = false;
      if (oneTerm) {
        match = !hits.empty();
      } else if ((summary & kSumN) == 0) {
        if (!early && evalBoolean(&match) != 0) return gsp->retcode;
        if (match && filterPass && evalFiltered(&match) != 0) return gsp->retcode;
      } else {
        if (evalFiltered(&match) != 0) return gsp->retcode;
      }
      float score = 0;
      if (match) {
        if (c->docCount >= out->docLimit || c->occCount >= out->occLimit) {
          out->stop = 'Y';
          break;
        }
        if (c->rank) score = scoreDocument();
        dedup(filteredFlag);
        if (!hits.empty()) {
          bool store = true;
          if (c->rank) {
            VLT_RANKENTRY e{static_cast<int32_t>(doc), score, out->hits, static_cast<int32_t>(hits.size())};
            if (vlt_RankAdd(c->ranks, e, &store, gsp) != 0) return gsp->retcode;
          }
          if (store) {
            if (vlt_ResSetAdd(out, hits.data(), static_cast<int32_t>(hits.size()), gsp) != 0) return gsp->retcode;
            ++c->docCount;
            c->occCount += static_cast<int64_t>(hits.size());
          }
        }
      }
      if (out->freqOpen && writeFrequency(doc, score) != 0) return gsp->retcode;
    }
    return 0;
  }
};

}  // namespace

int vlt_EvalWeights(VLT_COMBINE *c, VLT_STATUS *gsp) {
  std::vector<VLT_TERMSTATE> &st = *c->states;
  // Weights.
  float divisor = 100.0f;
  const bool useWeights = c->rank && (c->rank->weight_option & 0x01);
  if (useWeights) {
    divisor = 0;
    for (int i = 0; i < c->termCount; ++i) {
      const VLT_TERM *t = st[static_cast<size_t>(i)].term;
      divisor = std::max<float>(divisor, t && t->weight >= 1 ? t->weight : 100);
    }
  }
  for (int i = 0; i < c->termCount; ++i) {
    VLT_TERMSTATE &t = st[static_cast<size_t>(i)];
    const VLT_TERM *term = t.term;
    t.weight = useWeights ? (term && term->weight >= 1 ? term->weight : 100) / divisor : 1.0f;
    t.rangeLo = 0x7FFFFFFE;
    t.rangeHi = 1;
    if (term && term->type == 'W' && term->rangenum > 0 && term->range) {
      for (int32_t k = 0; k < term->rangenum; ++k) {
        const VLT_RANGE &r = term->range[k];
        if (r.end < r.start) continue;
        t.rangeLo = std::min(t.rangeLo, r.start);
        t.rangeHi = std::max(t.rangeHi, r.end);
      }
    }
  }
  Combiner cb(c, gsp);
  // Operator nodes: operand states, result state, weight sums; every operand has one operator.
  const size_t slots = st.size();
  try {
    cb.parent.assign(slots, -1);
    cb.slotOf.assign(slots, 0);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 140);
  }
  for (int k = 0; k < c->opCount; ++k) {
    const VLT_OPNODE &n = c->ops[k];
    if (n.count < 1 || n.number < c->termCount || static_cast<size_t>(n.number) >= slots)
      return vlt_SetError(gsp, 17, 154);
    VLT_TERMSTATE &me = st[static_cast<size_t>(n.number)];
    me.weight = 1.0f;
    me.sumWeights = 0;
    for (int32_t j = 0; j < n.count; ++j) {
      int32_t o = n.operandNo[j];
      if (o < 0 || o >= n.number || cb.parent[static_cast<size_t>(o)] != -1) return vlt_SetError(gsp, 17, 154);
      cb.parent[static_cast<size_t>(o)] = k;
      cb.slotOf[static_cast<size_t>(o)] = j;
      me.sumWeights += st[static_cast<size_t>(o)].weight;
    }
  }
  if (cb.openFieldReaders() != 0) return gsp->retcode;
  return cb.run();
}

// ---- One plain word term -------------------------------------------------------------------------

int VltOneTermSink::take(const VLT_OCC *in, int32_t count, bool docEnds, bool plain, VLT_STATUS *gsp) {
  if (docEnds && doc_.empty() && count > 0 && in[0].occ_doc == in[count - 1].occ_doc) {
    // One whole document: stored straight from the writer's buffer when its hits are as the
    // output wants them already (word rule of the part, owner 0, no zero-length hit, no repeat).
    // Hits the writer marks plain are so when the part's word rule is 0; others are checked.
    if (plain && rule == 0) return store(in, count, gsp);
    bool ready = true;
    for (int32_t i = 0; i < count && ready; ++i) {
      const VLT_OCC &h = in[i];
      ready = h.occ_rule == rule && h.occ_term == 0 && h.occ_len != 0 &&
              !(i > 0 && in[i - 1].occ_pos == h.occ_pos && in[i - 1].occ_len == h.occ_len &&
                in[i - 1].occ_weight == h.occ_weight);
    }
    if (ready) return store(in, count, gsp);
  }
  try {
    for (int32_t i = 0; i < count;) {
      // The hits of one document, as the combination reads them: consecutive hits of a document.
      if (!doc_.empty() && doc_.front().occ_doc != in[i].occ_doc && flush(gsp) != 0) return gsp->retcode;
      int32_t e = i + 1;
      while (e < count && in[e].occ_doc == in[i].occ_doc) ++e;
      // Copied with the word rule set and the owner cleared (the one term's number), noting
      // whether anything is left for dedupHits to drop: a zero-length hit or a repeat.
      doc_.reserve(doc_.size() + static_cast<size_t>(e - i));
      for (; i < e; ++i) {
        const VLT_OCC &h = in[i];
        if (h.occ_len == 0 || (!doc_.empty() && doc_.back().occ_pos == h.occ_pos &&
                               doc_.back().occ_len == h.occ_len && doc_.back().occ_weight == h.occ_weight))
          clean_ = false;
        doc_.push_back(h);
        doc_.back().occ_rule = rule;
        doc_.back().occ_term = 0;
      }
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 701);
  }
  return 0;
}

int VltOneTermSink::flush(VLT_STATUS *gsp) {
  if (doc_.empty()) return 0;
  if (!clean_ && out_->stop != 'Y' && !(docCount >= out_->docLimit || occCount >= out_->occLimit))
    dedupHits(&doc_, false, 0);
  clean_ = true;
  const int rc = store(doc_.data(), static_cast<int32_t>(doc_.size()), gsp);
  doc_.clear();
  return rc;
}

int VltOneTermSink::store(const VLT_OCC *hits, int32_t count, VLT_STATUS *gsp) {
  if (out_->stop == 'Y') return 0;  // the combination ends at the first document past a limit
  ++docsInPart;
  if (docCount >= out_->docLimit || occCount >= out_->occLimit) {
    out_->stop = 'Y';
    return 0;
  }
  if (count > 0) {
    if (vlt_ResSetAdd(out_, hits, count, gsp) != 0) return gsp->retcode;
    ++docCount;
    occCount += count;
  }
  return 0;
}
