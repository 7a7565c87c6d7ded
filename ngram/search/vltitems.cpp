// Numeric item searches: a range of values and a set of values of one numeric item.
//
// Design: numeric item values are word patterns of an item index part, keyed by the item's head
// character and the value's order-preserving bytes, so the directory's word region is sorted by
// value within an item. A range search locates the first entry at or after the low key by binary
// search over the word slots (a continuation slot steps back to its first slot) and walks the
// entries up to the high key; a set search sorts its keys and locates each one after the place
// the previous one was found. The documents of every matching entry are collected as (document,
// 1) pairs, sorted and written once per document.
// Invariants: (1) only first slots ('V') are compared; anything else in the walk is 17/355;
// (2) hits are written in ascending document order, at most the set's occurrence limit (the stop
// flag is set when there were more).
// Errors: 17/355 (a walk that meets something other than a first slot), 11/352 and 11/354
// (memory), and the directory reads of the storage layer.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "ngram/search/vltmix.h"

namespace {

using Pair = std::pair<int32_t, int32_t>;

// Key order: bytes over the shorter length, then length.
int compareKey(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen) {
  int c = std::memcmp(a, b, std::min(alen, blen));
  if (c != 0) return c;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// The first slot of the word entry covering slot `s`.
int firstSlot(VLT_OPENPART *p, int32_t s, int32_t *first, VLT_STATUS *gsp) {
  VltPattEntry e;
  if (vlt_ReadPattEntry(&p->files, &e, s, p->hdr, gsp) != 0) return gsp->retcode;
  if (e.kind == 'C') s -= e.key[0];
  if (s < p->hdr.fixedSlots) return vlt_SetError(gsp, 17, 355);
  *first = s;
  return 0;
}

// The first word slot whose key is not below `key` (inclusive) or above it (exclusive), searched
// from slot `from`; the end of the word region when none.
int locate(VLT_OPENPART *p, const uint8_t *key, size_t len, bool after, int32_t from, int32_t *out,
           VLT_STATUS *gsp) {
  int32_t lo = std::max(from, p->hdr.fixedSlots), hi = p->hdr.fixedSlots + p->hdr.varSlots;
  std::vector<uint8_t> k;
  while (lo < hi) {
    // lo and hi always sit at first slots, so the entry covering mid starts at or after lo.
    int32_t mid = lo + (hi - lo) / 2, first = 0;
    if (firstSlot(p, mid, &first, gsp) != 0) return gsp->retcode;
    if (first < lo) return vlt_SetError(gsp, 17, 355);
    VltPattEntry e;
    if (vlt_VocabWord(p, first, &k, &e, gsp) != 0) return gsp->retcode;
    int c = compareKey(k.data(), k.size(), key, len);
    if (after ? c <= 0 : c < 0) lo = first + (e.slots > 1 ? e.slots : 1);
    else hi = first;
  }
  *out = lo;
  return 0;
}

// Adds (document, 1) of every document of the entry at `slot`.
int collect(VLT_OPENPART *p, const VltPattEntry &e, std::vector<Pair> *pairs, VLT_STATUS *gsp) {
  VLT_POSTCURSOR c;
  if (vlt_PostCurOpen(&p->files, &c, e, 0, gsp) != 0) return gsp->retcode;
  for (;;) {
    if (vlt_PostCurSeekDoc(&p->files, &c, c.doc + 1, gsp) != 0) return gsp->retcode;
    if (c.end) return 0;
    if (p->hdr.blockLength <= 0) {
      try {
        if (pairs->size() == pairs->capacity()) pairs->reserve(pairs->size() + 1024);
        pairs->push_back({c.doc, 1});
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 352);
      }
      continue;
    }
    // A blocked part: the block and the offsets of the values (one per document's value).
    int r;
    while ((r = vlt_PostCurReadOne(&p->files, &c, false, gsp)) == 1) {
      try {
        if (pairs->size() == pairs->capacity()) pairs->reserve(pairs->size() + 1024);
        pairs->push_back({c.doc, static_cast<int32_t>(c.value)});
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 352);
      }
    }
    if (r < 0) return gsp->retcode;
  }
}

// Walks the word entries from `slot` while their key is below `high` (or equal when inclusive).
int walk(VLT_OPENPART *p, int32_t slot, const uint8_t *low, size_t lowLen, bool lowIncl, const uint8_t *high,
         size_t highLen, bool highIncl, std::vector<Pair> *pairs, VLT_STATUS *gsp) {
  std::vector<uint8_t> k;
  const int32_t end = p->hdr.fixedSlots + p->hdr.varSlots;
  while (slot < end) {
    VltPattEntry e;
    if (vlt_ReadPattEntry(&p->files, &e, slot, p->hdr, gsp) != 0) return gsp->retcode;
    if (e.kind != 'V') return vlt_SetError(gsp, 17, 355);
    if (vlt_VocabWord(p, slot, &k, &e, gsp) != 0) return gsp->retcode;
    int lc = compareKey(k.data(), k.size(), low, lowLen);
    int hc = compareKey(k.data(), k.size(), high, highLen);
    if (hc > 0 || (hc == 0 && !highIncl)) return 0;
    if (lc > 0 || (lc == 0 && lowIncl)) {
      if (collect(p, e, pairs, gsp) != 0) return gsp->retcode;
    }
    slot += e.slots > 1 ? e.slots : 1;
  }
  return 0;
}

// Writes one hit per distinct document of the sorted pairs, within the set's limit.
int emit(VLT_TERM *t, std::vector<Pair> *pairs, VLT_RESSET *set, VLT_STATUS *gsp) {
  std::sort(pairs->begin(), pairs->end());
  VltMixWriter out(set, t->termNumber);
  for (size_t i = 0; i < pairs->size(); ++i) {
    if (i > 0 && (*pairs)[i] == (*pairs)[i - 1]) continue;
    int r = out.hit((*pairs)[i].first, (*pairs)[i].second, 0, 100, gsp);
    if (r < 0) return gsp->retcode;
    if (r == 0) break;
  }
  return out.finish(gsp);
}

bool itemPart(const VLT_OPENPART *p) { return p->hdr.documents > 0 && p->hdr.varSlots > 0; }

}  // namespace

int vlt_TermNumRange(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  if (!itemPart(p) || !t->keys[0] || !t->keys[1]) return 0;
  const size_t lowLen = static_cast<size_t>(std::max(0, std::min(t->keyLen[0], 12)));
  const size_t highLen = static_cast<size_t>(std::max(0, std::min(t->keyLen[1], 12)));
  int32_t slot = 0;
  if (locate(p, t->keys[0], lowLen, false, p->hdr.fixedSlots, &slot, gsp) != 0) return gsp->retcode;
  std::vector<Pair> pairs;
  if (walk(p, slot, t->keys[0], lowLen, t->inclusion[0] != 'X', t->keys[1], highLen, t->inclusion[1] != 'X',
           &pairs, gsp) != 0)
    return gsp->retcode;
  return emit(t, &pairs, set, gsp);
}

int vlt_TermNumSet(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  if (!itemPart(p) || !t->keyList || !t->keyLenList || t->keyCount <= 0) return 0;
  std::vector<int32_t> order;
  std::vector<Pair> pairs;
  try {
    order.resize(static_cast<size_t>(t->keyCount));
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 354);
  }
  for (int32_t i = 0; i < t->keyCount; ++i) order[static_cast<size_t>(i)] = i;
  auto lenOf = [&](int32_t i) { return static_cast<size_t>(std::max(0, std::min(t->keyLenList[i], 12))); };
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return compareKey(t->keyList[a], lenOf(a), t->keyList[b], lenOf(b)) < 0;
  });
  int32_t from = p->hdr.fixedSlots;
  std::vector<uint8_t> k;
  for (int32_t i : order) {
    int32_t slot = 0;
    if (locate(p, t->keyList[i], lenOf(i), false, from, &slot, gsp) != 0) return gsp->retcode;
    from = slot;
    if (slot >= p->hdr.fixedSlots + p->hdr.varSlots) break;
    VltPattEntry e;
    if (vlt_VocabWord(p, slot, &k, &e, gsp) != 0) return gsp->retcode;
    if (compareKey(k.data(), k.size(), t->keyList[i], lenOf(i)) == 0 && collect(p, e, &pairs, gsp) != 0)
      return gsp->retcode;
  }
  return emit(t, &pairs, set, gsp);
}

// ---- Text items -------------------------------------------------------------------------------------
//
// The item text is framed with the item's head and tail characters (unless it already has them)
// and cut at its mask characters into literal segments. Each segment is searched as an exact word
// term (through the matchers when it holds letters; a letter word cut by a mask may continue past
// the segment, which the segment allows with an unlimited mask allowance), and the segments of a
// document are joined in order: each at exactly the number of one-character masks after the
// previous one, or at any larger distance up to the slot width (130) when an any-length mask lies
// between. Framed by head and tail and kept within one slot, a match lies inside one value of the
// item. The hit: the first segment's position (plus 1 for an added head), length to the end of the
// last segment (less the added frame characters).

namespace {

enum { kSlotWidth = 130, kUnbounded = 768 };

struct TextSeg {
  int32_t first, chars;  // characters of the framed text
  int32_t gapMin, gapMax;
};

struct SegOcc {
  int32_t doc, pos, len;
};

int segmentOccs(VLT_TERM *t, const std::vector<vlt_uchar> &text, int w, const TextSeg &s, bool maskBefore,
                bool maskAfter, VLT_OPENPART *p, VLT_OPENPART *x, std::vector<SegOcc> *out, VLT_STATUS *gsp) {
  VLT_TERM st = *t;
  st.type = 'W';
  st.wordp = const_cast<vlt_uchar *>(text.data()) + s.first * w;
  st.wordlen = static_cast<int16_t>(s.chars * w);
  st.precision = 100;
  st.stemming = 0;
  st.stem = nullptr;
  st.alternatives = nullptr;
  st.altCount = 0;
  std::memset(st.maskInternal, 0, sizeof st.maskInternal);
  st.mask[0] = st.mask[1] = 0;
  st.maskLead = maskBefore ? kUnbounded : 0;
  st.maskTrail = maskAfter ? kUnbounded : 0;
  if (!st.scanner) st.scanner = vlt_ScanItemWord;
  VLT_RESSET set;
  if (vlt_ResSetInit(&set, nullptr, 0, 0, nullptr, nullptr, nullptr, gsp) != 0) return gsp->retcode;
  int rc = vlt_TermSearchMix(&st, p, x, &set, gsp);
  for (int32_t i = 0; rc == 0 && i < set.inMemory; ++i) {
    const VLT_OCC &o = set.mem[static_cast<size_t>(i)];
    try {
      out->push_back({static_cast<int32_t>(o.occ_doc), o.occ_pos, o.occ_len});
    } catch (const std::bad_alloc &) {
      rc = vlt_SetError(gsp, 11, 303);
    }
  }
  vlt_ResSetFree(&set);
  return rc;
}

// Earliest end of segments k.. placed after `prevEnd` within one document's occurrence ranges.
int32_t placeSegs(const std::vector<TextSeg> &segs, const std::vector<std::vector<SegOcc>> &occ,
                  const std::vector<std::pair<size_t, size_t>> &range, size_t k, int32_t prevEnd, int *budget) {
  if (k == segs.size()) return prevEnd;
  int64_t lo = static_cast<int64_t>(prevEnd) + segs[k].gapMin, hi = static_cast<int64_t>(prevEnd) + segs[k].gapMax;
  for (size_t i = range[k].first; i < range[k].second; ++i) {
    const SegOcc &o = occ[k][i];
    if (o.pos < lo) continue;
    if (o.pos > hi || --*budget < 0) break;
    int32_t end = placeSegs(segs, occ, range, k + 1, o.pos + o.len, budget);
    if (end >= 0) return end;
  }
  return -1;
}

}  // namespace

int vlt_TermTextItem(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set, VLT_STATUS *gsp) {
  const int w = p->hdr.charWidth;
  if (t->slotWidth <= 0 || t->slotCount <= 0) return vlt_SetError(gsp, 17, 301);
  if (!t->wordp || t->wordlen < 0 || w < 1) return 0;
  const int32_t chars = t->wordlen / w;
  std::vector<vlt_uchar> text;
  std::vector<TextSeg> segs;
  std::vector<std::vector<SegOcc>> occ;
  bool addHead = chars < 1 || std::memcmp(t->wordp, t->itemHead, static_cast<size_t>(w)) != 0;
  bool addTail = chars < 2 || std::memcmp(t->wordp + (chars - 1) * w, t->itemTail, static_cast<size_t>(w)) != 0;
  try {
    if (addHead) text.insert(text.end(), t->itemHead, t->itemHead + w);
    text.insert(text.end(), t->wordp, t->wordp + chars * w);
    if (addTail) text.insert(text.end(), t->itemTail, t->itemTail + w);
    // Segments at the mask characters.
    const int32_t n = static_cast<int32_t>(text.size()) / w;
    int32_t ones = 0;
    bool any = false;
    for (int32_t i = 0; i < n;) {
      if (vlt_IsMaskChar(t, &text[static_cast<size_t>(i * w)])) {
        static const vlt_uchar zero[6] = {0, 0, 0, 0, 0, 0};
        bool isAny = std::memcmp(t->maskInternal[0], zero, 6) != 0 &&
                     std::memcmp(&text[static_cast<size_t>(i * w)], t->maskInternal[0], static_cast<size_t>(w)) == 0;
        if (isAny) any = true;
        else ++ones;
        ++i;
        continue;
      }
      int32_t j = i;
      while (j < n && !vlt_IsMaskChar(t, &text[static_cast<size_t>(j * w)])) ++j;
      int32_t most = any ? (segs.empty() ? kUnbounded : kSlotWidth) : ones;
      segs.push_back({i, j - i, ones, most});
      ones = 0;
      any = false;
      i = j;
    }
    occ.resize(segs.size());
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 302);
  }
  if (segs.empty()) return 0;
  for (size_t k = 0; k < segs.size(); ++k) {
    bool maskBefore = k > 0, maskAfter = k + 1 < segs.size();
    if (segmentOccs(t, text, w, segs[k], maskBefore, maskAfter, p, x, &occ[k], gsp) != 0) return gsp->retcode;
    if (occ[k].empty()) return 0;
  }
  // Join the segments document by document.
  VltMixWriter out(set, t->termNumber);
  std::vector<std::pair<size_t, size_t>> range;
  std::vector<size_t> at;
  try {
    range.resize(segs.size());
    at.assign(segs.size(), 0);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 304);
  }
  for (;;) {
    if (!vlt_NextCommonGroup(occ, at, range, [](const SegOcc &o) { return o.doc; })) return out.finish(gsp);
    const int32_t doc = occ[0][range[0].first].doc;
    int32_t lastEnd = -1;
    for (size_t i = range[0].first; i < range[0].second; ++i) {
      const SegOcc &o = occ[0][i];
      if (o.pos < lastEnd) continue;  // inside the previous hit
      int budget = 4096;
      int32_t end = placeSegs(segs, occ, range, 1, o.pos + o.len, &budget);
      if (end < 0) continue;
      int32_t start = o.pos + (addHead ? 1 : 0);
      int32_t len = end - o.pos - (addHead ? 1 : 0) - (addTail ? 1 : 0);
      int r = out.hit(doc, start, std::max(0, len), 100, gsp);
      if (r < 0) return gsp->retcode;
      if (r == 0) return out.finish(gsp);
      lastEnd = end;
    }
  }
}
