// Fuzzy word search: a word matched by chains of its n-gram keys, plain or with alternatives.
//
// Design: a key is taken at every character offset of the word. Each key is a variant cursor
// (a piece of vltvarcursor.cpp): the key's bytes alone for vlt_TermFuzzy, every combination of
// the term's alternative characters for vlt_TermFuzzyVar. Keys with equal bytes (and equal
// alternatives) share one piece, so a text position is taken once for all of them. Documents are
// visited in ascending order over all pieces; a document is looked at only when the keys present
// in it cover at least c = ceil(length x precision / 100) characters of the word. Its key
// occurrences are walked in position order, building chains:
//   - a chain starts at an occurrence of a key whose index in the word is at most the allowed
//     misses (length - c); with the word-start mark it must also lie where a word begins: the
//     begin-marked first character at the word's first position (the chain's start less the
//     key's index);
//   - it extends to a later occurrence of a key of higher index when the gap from the end of the
//     previous key to its start is at most 3 characters; a larger gap ends the chain, and that
//     occurrence may start the next one;
//   - score: 6 per newly covered word character (times the matched character's weight / 100: 100
//     for the term's own character); 2 off per gap character; when keys overlap in the word but
//     not in the text, 1 off per overlapping word character.
// Match level = score x 100 / (6 x length); a chain at or above the precision is a hit from its
// first key's start to its last key's end, weighted with the level, unless the previous hit of
// the document ends at or after it with a level at least as high.
// Invariants: (1) hits are written in ascending (document, position) order; (2) the hits written
// never pass the set's occurrence limit (the stop flag is set instead); (3) the pieces are owned
// by the call and freed on every path.
// Errors: memory 11/129 (keys), 11/130 (occurrences), 11/131 (hits); with alternatives 11/132 to
// 11/136; and those of the pieces.
#include <algorithm>
#include <cstring>
#include <new>

#include "ngram/search/vltmix.h"

namespace {

struct Occ {
  int32_t pos;
  int group;
  int16_t weight[3];
};

struct Pieces {
  std::vector<VLT_PIECE> v;
  ~Pieces() {
    for (VLT_PIECE &pc : v) vlt_FreePiece(&pc);
  }
};

// Memory errcodes of the two forms: keys, occurrences, hits.
struct Codes {
  int keys, occ, hits;
};

int fuzzyCore(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, bool variants, const Codes &err, VLT_STATUS *gsp) {
  const int cw = p->hdr.charWidth, n = p->hdr.ngram;
  const int len = t->wordlen / cw;
  const int prec = std::max<int>(t->precision, 1);
  const int need = (len * prec + 99) / 100;
  const int misses = len - need;
  const int keys = len - n + 1;
  const VLT_ALTENTRY *alts = variants && t->alternatives && t->altCount >= len ? t->alternatives : nullptr;
  auto sameKey = [&](int i, int j) {
    if (std::memcmp(t->wordp + i * cw, t->wordp + j * cw, static_cast<size_t>(n * cw)) != 0) return false;
    return !alts || std::memcmp(alts + i, alts + j, sizeof(VLT_ALTENTRY) * static_cast<size_t>(n)) == 0;
  };
  std::vector<int> groupOf;               // key index -> group
  std::vector<std::vector<int>> members;  // group -> key indexes ascending
  Pieces pcs;                             // group -> piece
  std::vector<bool> present;              // group -> on a document still
  std::vector<Occ> occ;
  std::vector<VLT_OCC> out;
  std::vector<std::pair<int32_t, int32_t>> starts;  // where words begin (word-start mark)
  try {
    groupOf.assign(static_cast<size_t>(keys), -1);
    for (int i = 0; i < keys; ++i) {
      for (int j = 0; j < i && groupOf[static_cast<size_t>(i)] < 0; ++j)
        if (sameKey(i, j)) groupOf[static_cast<size_t>(i)] = groupOf[static_cast<size_t>(j)];
      if (groupOf[static_cast<size_t>(i)] < 0) {
        groupOf[static_cast<size_t>(i)] = static_cast<int>(members.size());
        members.emplace_back();
      }
      members[static_cast<size_t>(groupOf[static_cast<size_t>(i)])].push_back(i);
    }
    pcs.v.resize(members.size());
    present.assign(members.size(), false);
    out.reserve(64);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, err.keys);
  }
  if (p->keyLen != n * cw || p->keyLen > 6) return 0;
  const bool startMark = variants && vlt_WordStartApplies(t, p, t->wordp);
  if (startMark && vlt_WordStarts(t->wordp, alts, p, &starts, gsp) != 0) return gsp->retcode;
  for (size_t g = 0; g < members.size(); ++g) {
    const int off = members[g][0];
    VLT_PIECE &pc = pcs.v[g];
    if (vlt_OpenPieceKeys(&pc, t->wordp + off * cw, n, cw, alts ? alts + off : nullptr, p, 'A', gsp) != 0)
      return gsp->retcode;
    if (vlt_PieceStart(&pc, p, gsp) != 0) return gsp->retcode;
    present[g] = pc.docEnd == 'N';
  }
  int32_t written = 0;
  for (;;) {
    int32_t doc = -1;
    for (size_t g = 0; g < pcs.v.size(); ++g)
      if (present[g] && (doc < 0 || pcs.v[g].doc < doc)) doc = pcs.v[g].doc;
    if (doc < 0) break;
    // Coverage of the word by the keys present in this document.
    int covered = 0, reach = 0;
    for (int i = 0; i < keys; ++i) {
      size_t g = static_cast<size_t>(groupOf[static_cast<size_t>(i)]);
      if (!present[g] || pcs.v[g].doc != doc) continue;
      covered += std::max(0, i + n - std::max(i, reach));
      reach = std::max(reach, i + n);
    }
    occ.clear();
    for (size_t g = 0; covered >= need && g < pcs.v.size(); ++g) {
      VLT_PIECE &pc = pcs.v[g];
      if (!present[g] || pc.doc != doc) continue;
      if (vlt_PieceFirstPos(&pc, 1, p, gsp) != 0) return gsp->retcode;
      while (pc.posEnd == 'N') {
        const VLT_PIECECURSOR &c = vlt_PieceCur(pc);
        try {
          occ.push_back({pc.pos, static_cast<int>(g), {c.weight[0], c.weight[1], c.weight[2]}});
        } catch (const std::bad_alloc &) {
          return vlt_SetError(gsp, 11, err.occ);
        }
        if (vlt_PieceSeekPos(&pc, pc.pos + 1, p, gsp) != 0) return gsp->retcode;
      }
    }
    std::sort(occ.begin(), occ.end(), [&](const Occ &a, const Occ &b) {
      if (a.pos != b.pos) return a.pos < b.pos;
      return members[static_cast<size_t>(a.group)][0] < members[static_cast<size_t>(b.group)][0];
    });
    // Chains; scores at 100 per character weight point (600 a fully matched character).
    out.clear();
    bool inChain = false;
    int32_t firstPos = 0, lastPos = 0;
    int lastIdx = 0;
    int64_t score = 0;
    auto credit = [&](const Occ &o, int from) {
      int64_t c = 0;
      for (int k = from; k < n; ++k) c += 6 * (k < 3 ? o.weight[k] : 100);
      return c;
    };
    auto emit = [&]() -> int {
      int level = static_cast<int>(std::max<int64_t>(0, score) / (6 * len));
      if (level < prec) return 0;
      VLT_OCC h{};
      h.occ_doc = static_cast<uint32_t>(doc);
      h.occ_pos = firstPos;
      h.occ_len = static_cast<uint16_t>(lastPos + n - firstPos);
      h.occ_weight = static_cast<uint8_t>(std::min(level, 100));
      h.occ_term = t->termNumber;
      if (!out.empty()) {
        const VLT_OCC &pr = out.back();
        if (h.occ_pos + h.occ_len <= pr.occ_pos + pr.occ_len && h.occ_weight <= pr.occ_weight) return 0;
      }
      try {
        out.push_back(h);
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, err.hits);
      }
      return 0;
    };
    for (size_t k = 0; k < occ.size(); ++k) {
      const std::vector<int> &idx = members[static_cast<size_t>(occ[k].group)];
      if (inChain) {
        int gap = occ[k].pos - (lastPos + n);
        if (gap > 3) {
          if (emit() != 0) return gsp->retcode;
          inChain = false;
        } else {
          auto it = std::upper_bound(idx.begin(), idx.end(), lastIdx);
          if (it == idx.end()) continue;
          int i = *it;
          int termOverlap = std::max(0, lastIdx + n - i);
          int textOverlap = std::max(0, lastPos + n - occ[k].pos);
          score += credit(occ[k], std::min(n, termOverlap));
          if (gap > 0) score -= 200 * gap;
          if (termOverlap > 0 && textOverlap == 0) score -= 100 * termOverlap;
          lastIdx = i;
          lastPos = occ[k].pos;
          continue;
        }
      }
      if (idx[0] <= misses) {
        if (startMark && !std::binary_search(starts.begin(), starts.end(),
                                             std::make_pair(doc, occ[k].pos - idx[0])))
          continue;
        inChain = true;
        firstPos = lastPos = occ[k].pos;
        lastIdx = idx[0];
        score = credit(occ[k], 0);
      }
    }
    if (inChain && emit() != 0) return gsp->retcode;
    // Write the document's hits within the limit.
    int32_t take = static_cast<int32_t>(out.size());
    if (written + static_cast<int64_t>(take) > set->occLimit) {
      take = set->occLimit - written;
      set->stop = 'Y';
    }
    if (take > 0 && vlt_ResSetAdd(set, out.data(), take, gsp) != 0) return gsp->retcode;
    written += take;
    if (set->stop == 'Y') break;
    for (size_t g = 0; g < pcs.v.size(); ++g) {
      if (!present[g] || pcs.v[g].doc != doc) continue;
      if (vlt_PieceSeekDoc(&pcs.v[g], doc + 1, p, gsp) != 0) return gsp->retcode;
      present[g] = pcs.v[g].docEnd == 'N';
    }
  }
  return 0;
}

}  // namespace

int vlt_TermFuzzy(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  const int len = t->wordlen / std::max<int>(1, p->hdr.charWidth);
  if (len <= p->hdr.ngram || t->precision >= 100) return vlt_TermExact(t, p, set, gsp);
  return fuzzyCore(t, p, set, false, {129, 130, 131}, gsp);
}

int vlt_TermFuzzyVar(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  const int len = t->wordlen / std::max<int>(1, p->hdr.charWidth);
  if (len <= p->hdr.ngram || t->precision >= 100) return vlt_TermExactVar(t, p, set, gsp);
  return fuzzyCore(t, p, set, true, {132, 133, 134}, gsp);
}
