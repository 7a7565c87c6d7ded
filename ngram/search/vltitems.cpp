// Numeric item searches: a range of values and a set of values of one numeric item.
//
// Design: numeric item values are word patterns of an item index part, keyed by the item's head
// character and the value's order-preserving bytes, so the directory's word region is sorted by
// value within an item. The first entry at or after a key is located (vlt_DirLocate) by binary
// search on single entries read from the key file until at most 3276 entries remain, then that
// window is read in one piece and searched in memory. A range search walks the entries from there
// up to the high key, reading the directory in windows of 3276 entries; a set search sorts its
// keys and locates each one in the part of the directory after the previous key's place. The
// documents of every matching entry go to the pair sorter as (document, 1) pairs (in a blocked
// part (block, offset)), which spills to run files in the set's work directory beyond 0x20000
// pairs; the sorted pairs are written once per distinct pair.
// Invariants: (1) only first slots ('V') are compared; anything else where a first slot must be is
// 17/355 in a walk, 17/363 in the narrowing and 17/367 in a window; (2) hits are written in
// ascending document order, at most the set's occurrence limit (the stop flag is set when there
// were more); (3) a directory window never holds more than 3276 entries.
// Errors: 17/355, 17/363, 17/367 (directory inconsistencies), 4/366 (a window read), 11/352 and
// 11/354 (memory), the pair sorter's and the storage layer's.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "ngram/search/vltmix.h"

namespace {

enum { kWindow = 3276 };

// Key order: bytes over the shorter length, then length.
int compareKey(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen) {
  int c = std::memcmp(a, b, std::min(alen, blen));
  if (c != 0) return c;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// A window of at most 3276 consecutive directory slots of the word region, read in one piece.
class DirWindow {
public:
  explicit DirWindow(VLT_OPENPART *p) : p_(p), end_(p->hdr.fixedSlots + p->hdr.varSlots) {}
  int32_t end() const { return end_; }
  // Reads slots [first, min(first + 3276, last)).
  int load(int32_t first, int32_t last, VLT_STATUS *gsp) {
    const int32_t count = std::max(0, std::min<int32_t>(kWindow, std::min(last, end_) - first));
    if (vlt_ReadPattEntries(&p_->files, &win_, first, count, p_->hdr, gsp) != 0) {
      std::string name = gsp->errfname1;
      return vlt_SetError(gsp, 4, 366, name.c_str());
    }
    first_ = first;
    return 0;
  }
  // The first slot at `slot` as a whole entry (continuation slots gathered) and its key; the
  // window moves to start there when the entry does not lie inside it. `bad` is the errcode of a
  // slot that is not a first slot.
  int entry(int32_t slot, VltPattEntry *e, std::vector<uint8_t> *key, int bad, VLT_STATUS *gsp) {
    if (!inside(slot, 1) && load(slot, end_, gsp) != 0) return gsp->retcode;
    if (!inside(slot, 1)) return vlt_SetError(gsp, 17, bad);
    const VltPattEntry &f = at(slot);
    if (f.kind != 'V' || f.slots < 1 || f.slots > VLT_MAX_SLOTS) return vlt_SetError(gsp, 17, bad);
    if (!inside(slot, f.slots)) {
      if (load(slot, end_, gsp) != 0) return gsp->retcode;
      if (!inside(slot, f.slots)) return vlt_SetError(gsp, 17, bad);
    }
    *e = at(slot);
    for (int s = 1; s < e->slots; ++s) {
      const VltPattEntry &c = at(slot + s);
      if (c.kind != 'C') return vlt_SetError(gsp, 17, bad);
      std::memcpy(e->cont[s - 1], c.cont[0], VLT_ENTRY_SIZE);
    }
    vlt_PattKey(*e, key);
    return 0;
  }

private:
  bool inside(int32_t slot, int slots) const {
    return slot >= first_ && static_cast<int64_t>(slot) + slots <= first_ + static_cast<int64_t>(win_.size());
  }
  const VltPattEntry &at(int32_t slot) const { return win_[static_cast<size_t>(slot - first_)]; }

  VLT_OPENPART *p_;
  int32_t end_;
  int32_t first_ = 0;
  std::vector<VltPattEntry> win_;
};

// The first slot of the word entry covering slot `s` (single read).
int firstSlot(VLT_OPENPART *p, int32_t s, int32_t *first, VLT_STATUS *gsp) {
  VltPattEntry e;
  if (vlt_ReadPattEntry(&p->files, &e, s, p->hdr, gsp) != 0) return gsp->retcode;
  if (e.kind == 'C') s -= e.key[0];
  if (s < p->hdr.fixedSlots) return vlt_SetError(gsp, 17, 363);
  *first = s;
  return 0;
}

}  // namespace

int vlt_DirLocate(VLT_OPENPART *p, const uint8_t *key, size_t len, int32_t from, int32_t *out, VLT_STATUS *gsp) {
  DirWindow win(p);
  int32_t lo = std::max(from, p->hdr.fixedSlots), hi = win.end();
  std::vector<uint8_t> k;
  VltPattEntry e;
  // Narrow by single reads; lo and hi always sit at first slots (or the end).
  while (hi - lo > kWindow) {
    int32_t mid = lo + (hi - lo) / 2, first = 0;
    if (firstSlot(p, mid, &first, gsp) != 0) return gsp->retcode;
    if (first < lo) return vlt_SetError(gsp, 17, 363);
    if (vlt_ReadPattEntry(&p->files, &e, first, p->hdr, gsp) != 0) return gsp->retcode;
    if (e.kind != 'V') return vlt_SetError(gsp, 17, 363);
    if (vlt_VocabWord(p, first, &k, &e, gsp) != 0) return gsp->retcode;
    if (compareKey(k.data(), k.size(), key, len) < 0) lo = first + std::max<int>(1, e.slots);
    else hi = first;
  }
  // The remaining window in one piece, searched in memory: first slots in order, then a binary
  // search over them.
  if (lo < hi && win.load(lo, hi, gsp) != 0) return gsp->retcode;
  std::vector<int32_t> firsts;
  for (int32_t s = lo; s < hi;) {
    if (win.entry(s, &e, &k, 367, gsp) != 0) return gsp->retcode;
    firsts.push_back(s);
    s += e.slots;
  }
  size_t a = 0, b = firsts.size();
  while (a < b) {
    size_t mid = (a + b) / 2;
    if (win.entry(firsts[mid], &e, &k, 367, gsp) != 0) return gsp->retcode;
    if (compareKey(k.data(), k.size(), key, len) < 0) a = mid + 1;
    else b = mid;
  }
  *out = a < firsts.size() ? firsts[a] : hi;
  return 0;
}

int vlt_PairSortCollect(VLT_OPENPART *p, const VltPattEntry &e, VLT_PAIRSORT *ps, VLT_STATUS *gsp) {
  VLT_POSTCURSOR c;
  if (vlt_PostCurOpen(&p->files, &c, e, 0, gsp) != 0) return gsp->retcode;
  for (;;) {
    if (vlt_PostCurSeekDoc(&p->files, &c, c.doc + 1, gsp) != 0) return gsp->retcode;
    if (c.end) return 0;
    if (p->hdr.blockLength <= 0) {
      if (vlt_PairSortAdd(ps, c.doc, 1, gsp) != 0) return gsp->retcode;
      continue;
    }
    // A blocked part: the block and the offsets of the values (one per document's value).
    int r;
    while ((r = vlt_PostCurReadOne(&p->files, &c, false, gsp)) == 1)
      if (vlt_PairSortAdd(ps, c.doc, static_cast<int32_t>(c.value), gsp) != 0) return gsp->retcode;
    if (r < 0) return gsp->retcode;
  }
}

int vlt_PairSortEmit(VLT_TERM *t, VLT_PAIRSORT *ps, VLT_RESSET *set, VLT_STATUS *gsp) {
  if (vlt_PairSortFinish(ps, gsp) != 0) return gsp->retcode;
  VltMixWriter out(set, t->termNumber);
  VltPair prev{-1, -1}, pr;
  bool have = false;
  for (;;) {
    if (vlt_PairSortNext(ps, &pr, &have, gsp) != 0) return gsp->retcode;
    if (!have) break;
    if (pr == prev) continue;
    prev = pr;
    int r = out.hit(pr.first, pr.second, 0, 100, gsp);
    if (r < 0) return gsp->retcode;
    if (r == 0) break;
  }
  return out.finish(gsp);
}

namespace {

bool itemPart(const VLT_OPENPART *p) { return p->hdr.documents > 0 && p->hdr.varSlots > 0; }

const char *tempDir(const VLT_RESSET *set) { return set->workDir.empty() ? nullptr : set->workDir.c_str(); }

}  // namespace

int vlt_TermNumRange(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  if (!itemPart(p) || !t->keys[0] || !t->keys[1]) return 0;
  const size_t lowLen = static_cast<size_t>(std::max(0, std::min(t->keyLen[0], 12)));
  const size_t highLen = static_cast<size_t>(std::max(0, std::min(t->keyLen[1], 12)));
  const bool lowIncl = t->inclusion[0] != 'X', highIncl = t->inclusion[1] != 'X';
  int32_t slot = 0;
  if (vlt_DirLocate(p, t->keys[0], lowLen, p->hdr.fixedSlots, &slot, gsp) != 0) return gsp->retcode;
  VLT_PAIRSORT ps;
  vlt_PairSortInit(&ps, tempDir(set));
  DirWindow win(p);
  std::vector<uint8_t> k;
  VltPattEntry e;
  while (slot < win.end()) {
    if (win.entry(slot, &e, &k, 355, gsp) != 0) return gsp->retcode;
    int lc = compareKey(k.data(), k.size(), t->keys[0], lowLen);
    int hc = compareKey(k.data(), k.size(), t->keys[1], highLen);
    if (hc > 0 || (hc == 0 && !highIncl)) break;
    if ((lc > 0 || (lc == 0 && lowIncl)) && vlt_PairSortCollect(p, e, &ps, gsp) != 0) return gsp->retcode;
    slot += e.slots;
  }
  return vlt_PairSortEmit(t, &ps, set, gsp);
}

int vlt_TermNumSet(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  if (!itemPart(p) || !t->keyList || !t->keyLenList || t->keyCount <= 0) return 0;
  std::vector<int32_t> order;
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
  VLT_PAIRSORT ps;
  vlt_PairSortInit(&ps, tempDir(set));
  DirWindow win(p);
  int32_t from = p->hdr.fixedSlots;
  std::vector<uint8_t> k;
  VltPattEntry e;
  for (int32_t i : order) {
    int32_t slot = 0;
    if (vlt_DirLocate(p, t->keyList[i], lenOf(i), from, &slot, gsp) != 0) return gsp->retcode;
    from = slot;
    if (slot >= win.end()) break;
    if (win.entry(slot, &e, &k, 355, gsp) != 0) return gsp->retcode;
    if (compareKey(k.data(), k.size(), t->keyList[i], lenOf(i)) == 0 && vlt_PairSortCollect(p, e, &ps, gsp) != 0)
      return gsp->retcode;
  }
  return vlt_PairSortEmit(t, &ps, set, gsp);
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

struct SegOcc {
  int32_t doc, pos, len;
};

int segmentOccs(VLT_TERM *t, const std::vector<vlt_uchar> &text, int w, const VltTermSeg &s, bool maskBefore,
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
int32_t placeSegs(const std::vector<VltTermSeg> &segs, const std::vector<std::vector<SegOcc>> &occ,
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
  std::vector<VltTermSeg> segs;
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
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 302);
  }
  return vlt_JoinTermSegments(t, text, segs, addHead ? 1 : 0, addTail ? 1 : 0, p, x, set, gsp);
}

int vlt_JoinTermSegments(VLT_TERM *t, const std::vector<vlt_uchar> &text, const std::vector<VltTermSeg> &segs,
                         int32_t head, int32_t tail, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set,
                         VLT_STATUS *gsp) {
  const int w = p->hdr.charWidth;
  if (segs.empty()) return 0;
  std::vector<std::vector<SegOcc>> occ;
  try {
    occ.resize(segs.size());
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 302);
  }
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
      int32_t start = o.pos + head;
      int32_t len = end - o.pos - head - tail;
      int r = out.hit(doc, start, std::max(0, len), 100, gsp);
      if (r < 0) return gsp->retcode;
      if (r == 0) return out.finish(gsp);
      lastEnd = end;
    }
  }
}
