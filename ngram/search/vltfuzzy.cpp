// Fuzzy word search: a word matched by chains of its n-gram keys.
//
// Design: a key is taken at every character offset of the word; keys with equal bytes share one
// posting cursor (a text position is taken once for all of them). Documents are visited in
// ascending order over all cursors; a document is looked at only when the keys present in it cover
// at least c = ceil(length x precision / 100) characters of the word. Its key occurrences are
// walked in position order, building chains:
//   - a chain starts at an occurrence of a key whose index in the word is at most the allowed
//     misses (length - c);
//   - it extends to a later occurrence of a key of higher index when the gap from the end of the
//     previous key to its start is at most 3 characters; a larger gap ends the chain, and that
//     occurrence may start the next one;
//   - score: 6 per newly covered word character; 2 off per gap character; when keys overlap in
//     the word but not in the text, 1 off per overlapping word character.
// Match level = score x 100 / (6 x length); a chain at or above the precision is a hit from its
// first key's start to its last key's end, weighted with the level, unless the previous hit of
// the document ends at or after it with a level at least as high.
// Invariants: (1) hits are written in ascending (document, position) order; (2) the hits written
// never pass the set's occurrence limit (the stop flag is set instead).
// Errors: memory 11/129 (keys), 11/130 (occurrences), 11/131 (hits).
#include <algorithm>
#include <cstring>
#include <new>

#include "ngram/search/vltsearch.h"

namespace {

struct FuzzKey {
  int group;  // index of the cursor of its bytes
};

struct Occ {
  int32_t pos;
  int group;
};

}  // namespace

int vlt_TermFuzzy(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  const int cw = p->hdr.charWidth, n = p->hdr.ngram;
  const int len = t->wordlen / cw;
  if (len <= n || t->precision >= 100) return vlt_TermExact(t, p, set, gsp);
  const int prec = std::max<int>(t->precision, 1);
  const int need = (len * prec + 99) / 100;
  const int misses = len - need;
  const int keys = len - n + 1;
  std::vector<int> groupOf;           // key index -> group
  std::vector<std::vector<int>> members;  // group -> key indexes ascending
  std::vector<VLT_POSTCURSOR> cur;    // group -> cursor
  std::vector<bool> present;          // group -> has a directory entry
  std::vector<Occ> occ;
  std::vector<VLT_OCC> out;
  try {
    groupOf.assign(static_cast<size_t>(keys), -1);
    for (int i = 0; i < keys; ++i) {
      for (int j = 0; j < i && groupOf[static_cast<size_t>(i)] < 0; ++j)
        if (std::memcmp(t->wordp + i * cw, t->wordp + j * cw, static_cast<size_t>(n * cw)) == 0)
          groupOf[static_cast<size_t>(i)] = groupOf[static_cast<size_t>(j)];
      if (groupOf[static_cast<size_t>(i)] < 0) {
        groupOf[static_cast<size_t>(i)] = static_cast<int>(members.size());
        members.emplace_back();
      }
      members[static_cast<size_t>(groupOf[static_cast<size_t>(i)])].push_back(i);
    }
    cur.resize(members.size());
    present.assign(members.size(), false);
    out.reserve(64);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 129);
  }
  for (size_t g = 0; g < members.size(); ++g) {
    VltPattEntry e;
    int32_t number = -1;
    const uint8_t *key = t->wordp + members[g][0] * cw;
    if (p->keyLen != n * cw || p->keyLen > 6) return 0;
    if (vlt_FindPattern(key, p, &e, &number, gsp) != 0) return gsp->retcode;
    if (number < 0 || e.kind == 0 || e.kind == 'C' || std::memcmp(e.key, key, static_cast<size_t>(p->keyLen)) != 0)
      continue;
    if (vlt_PostCurOpen(&p->files, &cur[g], e, 0, gsp) != 0) return gsp->retcode;
    if (vlt_PostCurSeekDoc(&p->files, &cur[g], 0, gsp) != 0) return gsp->retcode;
    present[g] = !cur[g].end;
  }
  int32_t written = 0;
  for (;;) {
    int32_t doc = -1;
    for (size_t g = 0; g < cur.size(); ++g)
      if (present[g] && (doc < 0 || cur[g].doc < doc)) doc = cur[g].doc;
    if (doc < 0) break;
    // Coverage of the word by the keys present in this document.
    int covered = 0, reach = 0;
    for (int i = 0; i < keys; ++i) {
      size_t g = static_cast<size_t>(groupOf[static_cast<size_t>(i)]);
      if (!present[g] || cur[g].doc != doc) continue;
      covered += std::max(0, i + n - std::max(i, reach));
      reach = std::max(reach, i + n);
    }
    occ.clear();
    for (size_t g = 0; g < cur.size(); ++g) {
      if (!present[g] || cur[g].doc != doc) continue;
      if (covered >= need) {
        int r;
        while ((r = vlt_PostCurReadOne(&p->files, &cur[g], false, gsp)) == 1) {
          try {
            occ.push_back({static_cast<int32_t>(cur[g].value), static_cast<int>(g)});
          } catch (const std::bad_alloc &) {
            return vlt_SetError(gsp, 11, 130);
          }
        }
        if (r < 0) return gsp->retcode;
      }
    }
    std::sort(occ.begin(), occ.end(), [&](const Occ &a, const Occ &b) {
      if (a.pos != b.pos) return a.pos < b.pos;
      return members[static_cast<size_t>(a.group)][0] < members[static_cast<size_t>(b.group)][0];
    });
    // Chains.
    out.clear();
    bool inChain = false;
    int32_t firstPos = 0, lastPos = 0;
    int lastIdx = 0, score = 0;
    auto emit = [&]() {
      int level = score * 100 / (6 * len);
      if (level < prec) return;
      VLT_OCC h{};
      h.occ_doc = static_cast<uint32_t>(doc);
      h.occ_pos = firstPos;
      h.occ_len = static_cast<uint16_t>(lastPos + n - firstPos);
      h.occ_weight = static_cast<uint8_t>(std::min(level, 100));
      h.occ_term = t->termNumber;
      if (!out.empty()) {
        const VLT_OCC &pr = out.back();
        if (h.occ_pos + h.occ_len <= pr.occ_pos + pr.occ_len && h.occ_weight <= pr.occ_weight) return;
      }
      out.push_back(h);
    };
    for (size_t k = 0; k < occ.size(); ++k) {
      const std::vector<int> &idx = members[static_cast<size_t>(occ[k].group)];
      if (inChain) {
        int gap = occ[k].pos - (lastPos + n);
        if (gap > 3) {
          emit();
          inChain = false;
        } else {
          auto it = std::upper_bound(idx.begin(), idx.end(), lastIdx);
          if (it == idx.end()) continue;
          int i = *it;
          int termOverlap = std::max(0, lastIdx + n - i);
          int textOverlap = std::max(0, lastPos + n - occ[k].pos);
          score += 6 * (n - termOverlap);
          if (gap > 0) score -= 2 * gap;
          if (termOverlap > 0 && textOverlap == 0) score -= termOverlap;
          lastIdx = i;
          lastPos = occ[k].pos;
          continue;
        }
      }
      if (idx[0] <= misses) {
        inChain = true;
        firstPos = lastPos = occ[k].pos;
        lastIdx = idx[0];
        score = 6 * n;
      }
    }
    if (inChain) emit();
    // Write the document's hits within the limit.
    int32_t take = static_cast<int32_t>(out.size());
    if (written + static_cast<int64_t>(take) > set->occLimit) {
      take = set->occLimit - written;
      set->stop = 'Y';
    }
    if (take > 0 && vlt_ResSetAdd(set, out.data(), take, gsp) != 0) return gsp->retcode;
    written += take;
    if (set->stop == 'Y') break;
    for (size_t g = 0; g < cur.size(); ++g) {
      if (!present[g] || cur[g].doc != doc) continue;
      if (vlt_PostCurSeekDoc(&p->files, &cur[g], doc + 1, gsp) != 0) return gsp->retcode;
      present[g] = !cur[g].end;
    }
  }
  return 0;
}
