// Exact matcher of word terms with letter words (ExactMix).
//
// Design: the term is cut by its word scanner into runs: letter words ('Y') and runs of other
// characters ('N'). Mask characters at the edges of an 'N' run that touches a letter word move into
// that word (which becomes a masked word); letter words that then touch are joined. Every 'N' run
// is cut into n-gram pieces of the normal part (consecutive pieces of n characters, the last moved
// back to end with the run, its overlap recorded); every letter word becomes a word piece: the
// vocabulary words that match it are found in the X part (exact word, masked word or stem), and
// the piece is the union of their posting lists in the normal part. A document matches where
// every piece sits at its expected position: the previous piece's position plus the length of
// its current pattern, less this piece's overlap.
// Invariants: (1) hits are written in ascending (document, position) order; (2) the hits written
// never pass the set's occurrence limit (the stop flag is raised before a hit that would);
// (3) pieces and working sets are owned by this call and freed on every path.
// Errors: 11/137 and 11/138 (piece arrays), 17/139 (a masked word where a mask allowance
// applies), and those of the pieces and vocabulary searches.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "ngram/search/vltmix.h"
#include "ngram/text/vltchar.h"
#include "ngram/text/vltstem.h"

namespace {

enum { kRunMax = 768 };

struct Run {
  uint8_t kind;                // 'Y' letter word, 'N' other characters
  std::vector<vlt_uchar> text;  // internal form (masks included for a masked word)
  int32_t termOff;             // character offset of the run's first character in the term
  bool masked;
};

// Owns the working sets and pieces of one call (invariant 3).
struct ExactState {
  std::vector<Run> runs;
  std::vector<VLT_PIECE> pieces;
  ~ExactState() {
    for (VLT_PIECE &pc : pieces) vlt_FreePiece(&pc);
  }
};

struct SetGuard {
  VLT_RESSET set;
  ~SetGuard() { vlt_ResSetFree(&set); }
};

int segment(VLT_TERM *t, int w, std::vector<Run> *runs, VLT_STATUS *gsp) {
  VltScanFn scan = t->scanner ? t->scanner : (t->wordRule == 1 ? vlt_ScanAlnum : vlt_ScanLetters);
  const vlt_uchar *pos = t->wordp, *end = t->wordp + (t->wordlen / w) * w;
  try {
    while (pos < end) {
      const vlt_uchar *rs = nullptr, *re = nullptr, *nx = nullptr;
      int word = scan(pos, end, w, &rs, &re, &nx);
      for (const vlt_uchar *a = rs; re && a < re;) {
        const vlt_uchar *b = std::min(re, a + (kRunMax / w) * w);
        runs->push_back({static_cast<uint8_t>(word == 1 ? 'Y' : 'N'), std::vector<vlt_uchar>(a, b),
                         static_cast<int32_t>((a - t->wordp) / w), false});
        a = b;
      }
      if (!nx || nx <= pos) break;
      pos = nx;
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 137);
  }
  return 0;
}

// Moves mask characters at the edges of 'N' runs into the letter words they touch, drops emptied
// runs and joins letter words that touch.
void attachMasks(VLT_TERM *t, int w, std::vector<Run> *runs) {
  std::vector<Run> &r = *runs;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i].kind != 'Y') continue;
    if (i > 0 && r[i - 1].kind == 'N') {
      std::vector<vlt_uchar> &prev = r[i - 1].text;
      size_t k = prev.size();
      while (k >= static_cast<size_t>(w) && vlt_IsMaskChar(t, &prev[k - static_cast<size_t>(w)])) k -= static_cast<size_t>(w);
      if (k < prev.size()) {
        r[i].text.insert(r[i].text.begin(), prev.begin() + static_cast<ptrdiff_t>(k), prev.end());
        r[i].termOff -= static_cast<int32_t>((prev.size() - k) / static_cast<size_t>(w));
        prev.resize(k);
        r[i].masked = true;
      }
    }
    if (i + 1 < r.size() && r[i + 1].kind == 'N') {
      std::vector<vlt_uchar> &next = r[i + 1].text;
      size_t k = 0;
      while (k + static_cast<size_t>(w) <= next.size() && vlt_IsMaskChar(t, &next[k])) k += static_cast<size_t>(w);
      if (k > 0) {
        r[i].text.insert(r[i].text.end(), next.begin(), next.begin() + static_cast<ptrdiff_t>(k));
        next.erase(next.begin(), next.begin() + static_cast<ptrdiff_t>(k));
        r[i + 1].termOff += static_cast<int32_t>(k / static_cast<size_t>(w));
        r[i].masked = true;
      }
    }
  }
  std::vector<Run> out;
  for (Run &x : r) {
    if (x.kind == 'N' && x.text.empty()) continue;
    // Letter words with nothing between them in the term (a mask run moved into them) join.
    if (x.kind == 'Y' && !out.empty() && out.back().kind == 'Y' &&
        out.back().termOff + static_cast<int32_t>(out.back().text.size() / static_cast<size_t>(w)) == x.termOff) {
      out.back().text.insert(out.back().text.end(), x.text.begin(), x.text.end());
      out.back().masked = out.back().masked || x.masked;
      continue;
    }
    out.push_back(std::move(x));
  }
  r.swap(out);
}

// Opens the word piece of letter word `r` (first/last: the word begins/ends the term).
int openWord(VLT_TERM *t, const Run &r, bool first, bool last, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set,
             VLT_PIECE *pc, VLT_STATUS *gsp) {
  const int w = p->hdr.charWidth;
  const bool lead = first && t->maskLead > 0, trail = last && t->maskTrail > 0;
  const int chars = static_cast<int>(r.text.size()) / w;
  std::vector<VLT_XKEYCHAR> key;
  SetGuard vocab;
  if (vlt_ResSetInit(&vocab.set, nullptr, 0, 0, nullptr, nullptr, nullptr, gsp) != 0) return gsp->retcode;
  std::unique_ptr<VLT_STEMWORK> work;
  int stemChars = 0;
  try {
    key.reserve(static_cast<size_t>(chars) + 3);
    if (!lead) key.push_back({{x->hdr.classes[0], 0}, 'L'});
    if (!r.masked && t->stemming == 1 && t->stem && chars >= 3 && r.text.size() <= VLT_STEM_MAX) {
      work.reset(new VLT_STEMWORK());
      std::memcpy(work->word, r.text.data(), r.text.size());
      work->wordLen = static_cast<int16_t>(r.text.size());
      int shortest = 0;
      if (t->stem(work.get(), w, &shortest, nullptr, 0, w == 3, gsp) < 0) return gsp->retcode;
      stemChars = std::max(1, std::min(chars, shortest / w));
      vlt_ToXChars(t, r.text.data(), stemChars, &key);
      key.push_back({{0, 0}, 'A'});
    } else {
      vlt_ToXChars(t, r.text.data(), chars, &key);
    }
    if (!trail) key.push_back({{x->hdr.classes[1], 0}, 'L'});
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 137);
  }
  pc->start = t->wordp + r.termOff * w;
  pc->length = static_cast<int32_t>(r.text.size());
  pc->masked = r.masked ? 'Y' : 'N';
  pc->termStart = r.termOff;
  pc->termEnd = r.termOff + chars;
  if (work) {
    if (vlt_MaskWordSearch(key, x, &vocab.set, INT32_MAX, gsp) != 0) return gsp->retcode;
    return vlt_OpenStemPiece(pc, &vocab.set, p, w, t->stem, work.get(), gsp);
  }
  if (r.masked) {
    int32_t limit = std::max<int32_t>(set->expLimit, 1000);
    if (vlt_MaskWordSearch(key, x, &vocab.set, limit, gsp) != 0) return gsp->retcode;
    if (vocab.set.stop == 'Y') set->stop = 'Y';
    return vlt_OpenWordPiece(pc, &vocab.set, p, 0, 0, true, gsp);
  }
  if (vlt_VocabExact(key, x, &vocab.set, gsp) != 0) return gsp->retcode;
  return vlt_OpenWordPiece(pc, &vocab.set, p, lead ? t->maskLead : 0, trail ? t->maskTrail : 0, false, gsp);
}

inline int32_t keyPos(uint64_t k) { return static_cast<int32_t>(k >> 32); }
inline int32_t keyCursor(uint64_t k) { return static_cast<int32_t>(k & 0xFFFFFFFFu); }

// The positions of a piece on its current document, as its seeks would visit them: ascending,
// each with the first cursor of the piece that holds it. One cursor on the document: its
// positions as decoded (`one` holds them all; a repeat is found by the seeks as the value
// before it). Several: each cursor's positions (from 1 on) are decoded in one go as
// position << 32 | cursor, the cursors' runs merged and repeats dropped.
struct PiecePositions {
  std::vector<int32_t> pos;            // the positions
  std::vector<int32_t> cur;            // the cursor of each position; empty when `one` holds all
  int32_t one = -1;
  std::vector<uint64_t> keys, merged;  // a merge's keys, and the other half of a merge round
  std::vector<size_t> bounds;

  int32_t cursorAt(size_t i) const { return cur.empty() ? one : cur[i]; }

  int read(VLT_PIECE &pc, VLT_OPENPART *p, VLT_STATUS *gsp) {
    pos.clear();
    cur.clear();
    if (pc.onDoc == 1) {
      one = pc.order[0];
      return vlt_PostCurDrainPos(&p->files, &pc.cursors[static_cast<size_t>(one)].cur, 1, &pos, gsp);
    }
    keys.clear();
    bounds.clear();
    for (int32_t k = 0; k < pc.onDoc; ++k) {
      const int32_t ci = pc.order[static_cast<size_t>(k)];
      pos.clear();
      if (vlt_PostCurDrainPos(&p->files, &pc.cursors[static_cast<size_t>(ci)].cur, 1, &pos, gsp) != 0)
        return gsp->retcode;
      bounds.push_back(keys.size());
      for (int32_t at : pos) keys.push_back(uint64_t{static_cast<uint32_t>(at)} << 32 | static_cast<uint32_t>(ci));
    }
    bounds.push_back(keys.size());
    // Pairwise merge rounds of the sorted runs.
    merged.resize(keys.size());
    while (bounds.size() > 2) {
      size_t kept = 0;
      for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
        const size_t a = bounds[r], m = bounds[r + 1], e = r + 2 < bounds.size() ? bounds[r + 2] : m;
        std::merge(keys.begin() + static_cast<ptrdiff_t>(a), keys.begin() + static_cast<ptrdiff_t>(m),
                   keys.begin() + static_cast<ptrdiff_t>(m), keys.begin() + static_cast<ptrdiff_t>(e),
                   merged.begin() + static_cast<ptrdiff_t>(a));
        bounds[kept++] = a;
      }
      bounds[kept++] = keys.size();
      bounds.resize(kept);
      keys.swap(merged);
    }
    // A position held twice keeps its first cursor (the lower key).
    pos.clear();
    for (size_t i = 0; i < keys.size(); ++i)
      if (i == 0 || (keys[i - 1] >> 32) != (keys[i] >> 32)) {
        pos.push_back(keyPos(keys[i]));
        cur.push_back(keyCursor(keys[i]));
      }
    return 0;
  }
};

// Appends the positions from 1 on of a record as span keys: the record's head (document and
// cursor) with the position between them; written through a raw pointer into room made ahead
// (the vector's size runs ahead of the keys written: the caller cuts it back).
struct KeySink {
  std::vector<uint64_t> *out;
  size_t n;
  uint64_t *w;
  uint64_t head;
  int bits;
  uint32_t posOr;
  void room(size_t k) {
    if (n + k > out->size()) out->resize(std::max(n + k, 2 * out->size()));
    w = out->data();
  }
  void put(int64_t value) {
    const uint32_t at = static_cast<uint32_t>(static_cast<int32_t>(value));
    w[n] = head | uint64_t{at} << bits;
    const bool keep = value >= 1;
    n += keep ? 1 : 0;
    posOr |= keep ? at : 0u;
  }
};

// The union of a piece of several cursors (the vocabulary words of a masked word, the forms of a
// stem), read a span of documents at a time: each cursor on a document of the span gives all its
// positions there in one go, and the span's positions are then put in (document, position) order,
// the first cursor holding a position keeping it. A cursor thus costs one heap step per span it
// is on instead of one per document; the span shrinks or widens to keep its positions near
// kSpanWant (memory of about 16 bytes per position of one span).
class SpanUnion {
public:
  // False when the piece has too many cursors for the packed keys (the caller then seeks).
  bool start(VLT_PIECE &pc) {
    bits_ = 0;
    while (bits_ < 31 && (size_t{1} << bits_) < pc.cursors.size()) ++bits_;
    if (bits_ > kCursorBitsMax) return false;
    maxSpan_ = kSpanMax;
    span_ = std::min<int64_t>(kSpanFirst, maxSpan_);
    raw_.reserve(2 * kSpanWant);
    keys_.reserve(2 * kSpanWant);
    heap_.clear();
    for (size_t i = 0; i < pc.cursors.size(); ++i)
      if (!pc.cursors[i].cur.end) heap_.push_back(docKey(pc, static_cast<int32_t>(i)));
    std::make_heap(heap_.begin(), heap_.end(), std::greater<uint64_t>());
    return true;
  }

  // Reads the next span into keys(): 1 read, 0 nothing left, -1 failure.
  int next(VLT_PIECE &pc, VLT_OPENPART *p, VLT_STATUS *gsp) {
    if (heap_.empty()) return 0;
    first_ = static_cast<int32_t>(heap_.front() >> 32);
    const int64_t end = static_cast<int64_t>(first_) + span_;
    const uint64_t below = end > INT32_MAX ? UINT64_MAX : uint64_t{static_cast<uint32_t>(end)} << 32;
    size_t filled = 0;  // keys written into raw_, whose size runs ahead of them
    posOr_ = 0;
    while (!heap_.empty() && heap_.front() < below) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<uint64_t>());
      const int32_t ci = static_cast<int32_t>(heap_.back() & 0xFFFFFFFFu);
      heap_.pop_back();
      VLT_POSTCURSOR &c = pc.cursors[static_cast<size_t>(ci)].cur;
      while (!c.end && c.doc < end) {
        KeySink ks{&raw_, filled, raw_.data(),
                   static_cast<uint64_t>(c.doc - first_) << (32 + bits_) | static_cast<uint64_t>(ci), bits_, 0};
        const int rc = vlt_PostCurDrain(&p->files, &c, ks, gsp);
        filled = ks.n;
        posOr_ |= ks.posOr;
        if (rc != 0) return -1;
        if (vlt_PostCurSeekDoc(&p->files, &c, c.doc + 1, gsp) != 0) return -1;
      }
      if (!c.end) {
        heap_.push_back(docKey(pc, ci));
        std::push_heap(heap_.begin(), heap_.end(), std::greater<uint64_t>());
      }
    }
    n_ = filled;
    sortSpan();
    if (n_ > 4 * kSpanWant) span_ = std::max<int64_t>(1, span_ / 2);
    else if (n_ < kSpanWant / 2) span_ = std::min(maxSpan_, 2 * span_);
    return 1;
  }

  // The span's positions in (document, position) order (count() of them); the cursors holding
  // one position are next to each other in any order.
  const uint64_t *keys() const { return keys_.data(); }
  size_t count() const { return n_; }
  int32_t doc(uint64_t k) const { return first_ + static_cast<int32_t>(k >> (posBits_ + bits_)); }
  int32_t pos(uint64_t k) const { return static_cast<int32_t>(static_cast<uint32_t>(k >> bits_ & posMask_)); }
  int32_t cursor(uint64_t k) const { return static_cast<int32_t>(k & ((uint64_t{1} << bits_) - 1)); }
  // The key of (document, position) alone, to find repeats.
  uint64_t place(uint64_t k) const { return k >> bits_; }

private:
  enum : int64_t { kCursorBitsMax = 20, kSpanFirst = 64, kSpanMax = 4096, kSpanWant = 4096 };
  static uint64_t docKey(const VLT_PIECE &pc, int32_t i) {
    return uint64_t{static_cast<uint32_t>(pc.cursors[static_cast<size_t>(i)].cur.doc)} << 32 | static_cast<uint32_t>(i);
  }
  // Sorts raw_ into keys_ by (document, position). The keys are first packed: the document
  // moves down to just above the bits the span's positions use. Then least significant digit
  // first, in as few passes of at most 11 bits as the packed (document, position) needs, the
  // counts of every digit taken in the packing read; a digit every key shares is passed over.
  void sortSpan() {
    posBits_ = 0;
    while (posBits_ < 32 && (posOr_ >> posBits_) != 0) ++posBits_;
    posMask_ = (uint64_t{1} << posBits_) - 1;
    int docBits = 0;
    while ((int64_t{1} << docBits) < span_) ++docBits;
    const int total = posBits_ + docBits;
    const int passes = (total + 10) / 11, width = passes > 0 ? (total + passes - 1) / passes : 0;
    const size_t n = n_;
    if (keys_.size() < raw_.size()) keys_.resize(raw_.size());
    uint32_t count[4][2048];
    for (int d = 0; d < std::max(passes, 1); ++d) std::fill(count[d], count[d] + (size_t{1} << width), 0u);
    switch (passes) {
      case 0:
      case 1: packAndCount<1>(count, width); break;
      case 2: packAndCount<2>(count, width); break;
      case 3: packAndCount<3>(count, width); break;
      default: packAndCount<4>(count, width); break;
    }
    uint64_t *src = raw_.data(), *dst = keys_.data();
    const uint64_t digit = (uint64_t{1} << width) - 1;
    for (int d = 0; d < passes; ++d) {
      uint32_t *c = count[d];
      const size_t buckets = size_t{1} << width;
      if (std::find(c, c + buckets, static_cast<uint32_t>(n)) != c + buckets) continue;
      uint32_t sum = 0;
      for (size_t i = 0; i < buckets; ++i) {
        const uint32_t here = c[i];
        c[i] = sum;
        sum += here;
      }
      const int shift = bits_ + width * d;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t k = src[i];
        dst[c[k >> shift & digit]++] = k;
      }
      std::swap(src, dst);
    }
    if (src == raw_.data()) raw_.swap(keys_);  // the sorted keys end in keys_
  }
  // Packs the keys of raw_ (document down to just above the positions' bits) and counts the
  // digits of the `P` passes of `width` bits.
  template <int P>
  void packAndCount(uint32_t (*count)[2048], int width) {
    const int low = posBits_ + bits_;
    const uint64_t lowMask = (uint64_t{1} << low) - 1;
    const bool pack = posBits_ < 32;
    const uint64_t digit = (uint64_t{1} << width) - 1;
    uint64_t *r = raw_.data();
    for (size_t i = 0; i < n_; ++i) {
      uint64_t k = r[i];
      if (pack) r[i] = k = (k >> (32 + bits_)) << low | (k & lowMask);
      const uint64_t v = k >> bits_;
      ++count[0][v & digit];
      if (P > 1) ++count[1][v >> width & digit];
      if (P > 2) ++count[2][v >> (2 * width) & digit];
      if (P > 3) ++count[3][v >> (3 * width) & digit];
    }
  }

  int bits_ = 0;
  uint32_t posOr_ = 0;  // the span's positions or-ed together
  int posBits_ = 32;    // the bits the span's positions use
  uint64_t posMask_ = 0xFFFFFFFFu;
  int64_t span_ = 0, maxSpan_ = 0;
  int32_t first_ = 0;
  size_t n_ = 0;  // the keys of the span: the vectors' sizes run ahead of them
  std::vector<uint64_t> heap_, raw_, keys_;
};

// A term of one piece: every position of the piece's union on a document is a hit, in position
// order, as the seek loop of exactCore visits them, without a seek and a reordering of the
// cursors per hit. REQUIRES: the set wants every hit (not firstHitOnly).
int onePiece(VLT_TERM *t, VLT_PIECE &pc, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  VltMixWriter out(set, t->termNumber);
  const bool lead = t->maskLead > 0 && pc.kind == 'Y', trail = t->maskTrail > 0 && pc.kind == 'Y';
  if (pc.cursors.size() > 1) {
    SpanUnion su;
    try {
      if (su.start(pc)) {
        // Per cursor the hit's shift from the position and its length, apart from the cursors
        // (whose state is far larger than these two numbers), and the second half of its hit
        // records (length, weight, rule, term) as the writer would fill it.
        std::vector<std::pair<int32_t, int32_t>> shape(pc.cursors.size());
        std::vector<uint64_t> tail(pc.cursors.size());
        for (size_t i = 0; i < shape.size(); ++i) {
          const VLT_PIECECURSOR &c = pc.cursors[i];
          const int32_t before = lead ? c.before : 0, after = trail ? c.after : 0;
          shape[i] = {before, c.patLen - before - after};
          VLT_OCC proto{};
          proto.occ_len = static_cast<uint16_t>(std::max(0, std::min(shape[i].second, 0xFFFF)));
          proto.occ_weight = 100;
          proto.occ_rule = 0;
          proto.occ_term = out.term();
          std::memcpy(&tail[i], reinterpret_cast<const unsigned char *>(&proto) + 8, 8);
        }
        for (;;) {
          const int r = su.next(pc, p, gsp);
          if (r < 0) return gsp->retcode;
          if (r == 0) break;
          const uint64_t *ks = su.keys();
          const size_t count = su.count();
          for (size_t i = 0; i < count;) {
            // The keys of one document; written in place when the limit cannot fall among them.
            const int32_t d = su.doc(ks[i]);
            size_t e = i + 1;
            while (e < count && su.doc(ks[e]) == d) ++e;
            if (unsigned char *o = reinterpret_cast<unsigned char *>(out.open(d, e - i, gsp))) {
              unsigned char *const from = o;
              while (i < e) {
                // A position held by several cursors keeps the first of them (the lowest key).
                uint64_t k = ks[i];
                for (++i; i < e && su.place(ks[i]) == su.place(k); ++i) k = std::min(k, ks[i]);
                const size_t ci = static_cast<size_t>(su.cursor(k));
                const uint32_t doc = static_cast<uint32_t>(d);
                const int32_t at = su.pos(k) + shape[ci].first;
                std::memcpy(o + offsetof(VLT_OCC, occ_doc), &doc, 4);
                std::memcpy(o + offsetof(VLT_OCC, occ_pos), &at, 4);
                std::memcpy(o + 8, &tail[ci], 8);
                o += sizeof(VLT_OCC);
              }
              out.commit(static_cast<size_t>(o - from) / sizeof(VLT_OCC));
              continue;
            }
            if (vlt_Failed(gsp)) return gsp->retcode;
            while (i < e) {
              uint64_t k = ks[i];
              for (++i; i < e && su.place(ks[i]) == su.place(k); ++i) k = std::min(k, ks[i]);
              const std::pair<int32_t, int32_t> &sh = shape[static_cast<size_t>(su.cursor(k))];
              const int h = out.hit(d, su.pos(k) + sh.first, sh.second, 100, gsp);
              if (h < 0) return gsp->retcode;
              if (h == 0) return out.finish(gsp);
            }
          }
        }
        return out.finish(gsp);
      }
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 138);
    }
  }
  PiecePositions pp;
  int32_t target = 0;
  try {
    for (;;) {
      if (vlt_PieceSeekDoc(&pc, target, p, gsp) != 0) return gsp->retcode;
      if (pc.docEnd == 'Y') break;
      const int32_t d = pc.doc;
      target = d + 1;
      auto emit = [&](int32_t at, int32_t ci) {
        const VLT_PIECECURSOR &c = pc.cursors[static_cast<size_t>(ci)];
        int32_t start = at, end = at + c.patLen;
        if (lead) start += c.before;
        if (trail) end -= c.after;
        return out.hit(d, start, end - start, 100, gsp);
      };
      if (pc.onDoc == 1) {
        // One cursor: its positions are the hits (a repeat once).
        const int32_t ci = pc.order[0];
        VLT_PIECECURSOR &one = pc.cursors[static_cast<size_t>(ci)];
        if (!lead && !trail) {
          // Decoded straight into the writer's buffer.
          const int r = out.drain(d, &p->files, &one.cur, one.patLen, gsp);
          if (r < 0) return gsp->retcode;
          if (r == 0) return out.finish(gsp);
          continue;
        }
        pp.pos.clear();
        if (vlt_PostCurDrainPos(&p->files, &one.cur, 1, &pp.pos, gsp) != 0) return gsp->retcode;
        int32_t last = 0;  // positions start at 1
        for (int32_t at : pp.pos) {
          if (at == last) continue;
          last = at;
          const int r = emit(at, ci);
          if (r < 0) return gsp->retcode;
          if (r == 0) return out.finish(gsp);
        }
        continue;
      }
      if (pp.read(pc, p, gsp) != 0) return gsp->retcode;
      for (size_t i = 0; i < pp.pos.size(); ++i) {
        const int r = emit(pp.pos[i], pp.cursorAt(i));
        if (r < 0) return gsp->retcode;
        if (r == 0) return out.finish(gsp);
      }
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 138);
  }
  return out.finish(gsp);
}

// The join of several pieces on one document, on their positions read in one go: the seek loop
// of exactCore run over arrays (each piece moves forward to the first position at or after its
// target, the first cursor holding it current). Answers 1 to go on, 0 when the hit limit ended
// the term (the writer finished), or -1 on failure.
int joinDocument(VLT_TERM *t, std::vector<VLT_PIECE> &pieces, std::vector<PiecePositions> &pp,
                 std::vector<size_t> &at, int32_t d, int32_t spread, VLT_OPENPART *p, VltMixWriter *out,
                 VLT_STATUS *gsp) {
  const size_t np = pieces.size();
  for (size_t k = 0; k < np; ++k) {
    if (pp[k].read(pieces[k], p, gsp) != 0) return -1;
    if (pp[k].pos.empty()) return 1;
    at[k] = 0;
  }
  auto seek = [&](size_t k, int32_t target) {
    const std::vector<int32_t> &ps = pp[k].pos;
    size_t i = at[k];
    while (i < ps.size() && ps[i] < target) ++i;
    at[k] = i;
    return i < ps.size();
  };
  auto cursor = [&](size_t k) -> const VLT_PIECECURSOR & {
    return pieces[k].cursors[static_cast<size_t>(pp[k].cursorAt(at[k]))];
  };
  auto posOf = [&](size_t k) { return pp[k].pos[at[k]]; };
  int32_t tpos = 1;
  for (;;) {
    if (!seek(0, tpos)) return 1;
    const int32_t p0 = posOf(0);
    bool agree = true;
    for (size_t k = 1; k < np; ++k) {
      const int32_t expect = posOf(k - 1) + cursor(k - 1).patLen - pieces[k].overlap;
      if (!seek(k, expect)) return 1;
      agree = agree && posOf(k) == expect;
    }
    const int32_t lastPos = posOf(np - 1);
    if (agree) {
      int32_t start = p0, end = lastPos + cursor(np - 1).patLen;
      if (t->maskLead > 0 && pieces[0].kind == 'Y') start += cursor(0).before;
      if (t->maskTrail > 0 && pieces[np - 1].kind == 'Y') end -= cursor(np - 1).after;
      const int r = out->hit(d, start, end - start, 100, gsp);
      if (r < 0) return -1;
      if (r == 0) return out->finish(gsp) != 0 ? -1 : 0;
      tpos = p0 + 1;
    } else {
      tpos = std::max(p0 + 1, lastPos - spread);
    }
  }
}

}  // namespace

namespace {

int exactCore(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set, bool needWords, VLT_STATUS *gsp) {
  const int w = p->hdr.charWidth, n = p->hdr.ngram;
  if (!t->wordp || t->wordlen < w || w < 1 || n < 1) return 0;
  if (needWords && p->hdr.varPatterns <= 0) return 0;  // a part without words holds no letter word
  ExactState st;
  if (segment(t, w, &st.runs, gsp) != 0) return gsp->retcode;
  attachMasks(t, w, &st.runs);
  if (st.runs.empty()) return 0;
  const size_t last = st.runs.size() - 1;
  if ((st.runs[0].kind == 'Y' && st.runs[0].masked && t->maskLead > 0) ||
      (st.runs[last].kind == 'Y' && st.runs[last].masked && t->maskTrail > 0))
    return vlt_SetError(gsp, 17, 139);
  // Start option: the first character must be found where a word begins.
  bool startPiece = false;
  if (st.runs[0].kind == 'N' && st.runs[0].termOff == 0) startPiece = vlt_WordStartApplies(t, p, t->wordp);
  // Pieces in term order.
  struct Plan {
    size_t run;
    int32_t off, chars, overlap;
    int mode;
  };
  std::vector<Plan> plan;
  try {
    for (size_t i = 0; i < st.runs.size(); ++i) {
      const Run &r = st.runs[i];
      if (r.kind == 'Y') {
        plan.push_back({i, r.termOff, static_cast<int32_t>(r.text.size()) / w, 0, 'Y'});
        continue;
      }
      int32_t c = static_cast<int32_t>(r.text.size()) / w, from = 0;
      if (i == 0 && startPiece) {
        plan.push_back({i, 0, 1, 0, 'B'});
        from = 1;
      }
      int32_t len = c - from;
      if (len <= 0) continue;
      if (len < n) {
        plan.push_back({i, from, len, 0, 'A'});
        continue;
      }
      for (int32_t o = from; o < c; o += n) {
        int32_t at = std::min(o, c - n);
        plan.push_back({i, at, n, o - at, 'A'});
        if (at != o) break;
      }
    }
    st.pieces.resize(plan.size());
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 138);
  }
  bool anyWord = false;
  for (const Plan &pl : plan) anyWord = anyWord || pl.mode == 'Y';
  if (anyWord && !x) return 0;
  for (size_t k = 0; k < plan.size(); ++k) {
    const Plan &pl = plan[k];
    const Run &r = st.runs[pl.run];
    VLT_PIECE &pc = st.pieces[k];
    pc.overlap = pl.overlap;
    if (pl.mode == 'Y') {
      if (openWord(t, r, pl.run == 0, pl.run == last, p, x, set, &pc, gsp) != 0) return gsp->retcode;
    } else {
      int32_t termOff = r.termOff + pl.off;
      const VLT_ALTENTRY *alts = nullptr;
      if (t->alternatives && termOff + pl.chars <= t->altCount) alts = t->alternatives + termOff;
      pc.kind = 'N';
      pc.start = r.text.data() + pl.off * w;
      pc.length = pl.mode == 'B' ? -1 : pl.chars * w;
      pc.termStart = termOff;
      pc.termEnd = termOff + (pl.mode == 'B' ? 1 : pl.chars);
      if (vlt_OpenPieceKeys(&pc, pc.start, pl.chars, w, alts, p, pl.mode, gsp) != 0) return gsp->retcode;
      if (vlt_PieceStart(&pc, p, gsp) != 0) return gsp->retcode;
    }
    if (pc.docEnd == 'Y') return 0;  // this piece matches nothing
  }
  // Join.
  const size_t np = st.pieces.size();
  if (np == 1 && !set->firstHitOnly) return onePiece(t, st.pieces[0], p, set, gsp);
  int32_t spread = 0;
  // The longest pattern of every cursor, not only of those on the first document: a smaller
  // spread could skip a match whose words are longer.
  for (size_t k = 0; k + 1 < np; ++k) {
    int32_t longest = st.pieces[k].longestPattern;
    for (const VLT_PIECECURSOR &c : st.pieces[k].cursors) longest = std::max(longest, c.patLen);
    spread += longest - st.pieces[k].overlap;
  }
  VltMixWriter out(set, t->termNumber);
  std::vector<PiecePositions> joinPos;  // the join's positions of each piece on the document
  std::vector<size_t> joinAt;
  try {
    joinPos.resize(np);
    joinAt.resize(np);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 138);
  }
  int32_t target = 0;
  for (;;) {
    // All pieces on one document.
    bool done = false;
    for (;;) {
      int32_t top = target;
      for (VLT_PIECE &pc : st.pieces) {
        if (vlt_PieceSeekDoc(&pc, top, p, gsp) != 0) return gsp->retcode;
        if (pc.docEnd == 'Y') {
          done = true;
          break;
        }
        top = std::max(top, pc.doc);
      }
      if (done) break;
      bool same = true;
      for (const VLT_PIECE &pc : st.pieces) same = same && pc.doc == top;
      target = top;
      if (same) break;
    }
    if (done) break;
    const int32_t d = target;
    target = d + 1;
    if (!set->firstHitOnly) {
      int r = -1;
      try {
        r = joinDocument(t, st.pieces, joinPos, joinAt, d, spread, p, &out, gsp);
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 138);
      }
      if (r < 0) return gsp->retcode;
      if (r == 0) return 0;
      continue;
    }
    bool ok = true;
    for (VLT_PIECE &pc : st.pieces) {
      if (vlt_PieceFirstPos(&pc, 1, p, gsp) != 0) return gsp->retcode;
      ok = ok && pc.posEnd == 'N';
    }
    int32_t tpos = 1;
    while (ok) {
      VLT_PIECE &first = st.pieces[0];
      if (vlt_PieceSeekPos(&first, tpos, p, gsp) != 0) return gsp->retcode;
      if (first.posEnd == 'Y') break;
      const int32_t p0 = first.pos;
      bool agree = true;
      for (size_t k = 1; k < np && ok; ++k) {
        const VLT_PIECE &prev = st.pieces[k - 1];
        int32_t expect = prev.pos + vlt_PieceCur(prev).patLen - st.pieces[k].overlap;
        if (vlt_PieceSeekPos(&st.pieces[k], expect, p, gsp) != 0) return gsp->retcode;
        if (st.pieces[k].posEnd == 'Y') ok = false;
        else agree = agree && st.pieces[k].pos == expect;
      }
      if (!ok) break;
      if (agree) {
        const VLT_PIECE &lp = st.pieces[np - 1];
        int32_t start = p0, end = lp.pos + vlt_PieceCur(lp).patLen;
        if (t->maskLead > 0 && first.kind == 'Y') start += vlt_PieceCur(first).before;
        if (t->maskTrail > 0 && lp.kind == 'Y') end -= vlt_PieceCur(lp).after;
        int r = out.hit(d, start, end - start, 100, gsp);
        if (r < 0) return gsp->retcode;
        if (r == 0) return out.finish(gsp);
        break;  // the document is known (firstHitOnly): its other positions are not read
      } else {
        tpos = std::max(p0 + 1, st.pieces[np - 1].pos - spread);
      }
    }
  }
  return out.finish(gsp);
}

}  // namespace

int ExactMix(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set, VLT_STATUS *gsp) {
  return exactCore(t, p, x, set, true, gsp);
}

int vlt_TermExactVar(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  return exactCore(t, p, nullptr, set, false, gsp);
}

// ---- Choice of the search ------------------------------------------------------------------------

bool vlt_TermHasLetters(const VLT_TERM *t) {
  const int w = t->charWidth == 3 ? 3 : 2;
  if (!t->wordp || t->wordlen < w) return false;
  VltScanFn scan = t->scanner ? t->scanner : (t->wordRule == 1 ? vlt_ScanAlnum : vlt_ScanLetters);
  const vlt_uchar *end = t->wordp + (t->wordlen / w) * w, *rs = nullptr, *re = nullptr, *nx = nullptr;
  int word = scan(t->wordp, end, w, &rs, &re, &nx);
  return word == 1 || (nx && nx < end);
}

namespace {

bool useAimai(const VLT_TERM *t) {
  if (t->precision >= 100) return false;
  static const vlt_uchar zero[6] = {0, 0, 0, 0, 0, 0};
  const int w = t->charWidth == 3 ? 3 : 2;
  bool noMasks = std::memcmp(t->maskInternal[0], zero, 6) == 0 && std::memcmp(t->maskInternal[1], zero, 6) == 0;
  if (!(t->optflags & 1) || noMasks) return true;
  VltScanFn scan = t->scanner ? t->scanner : (t->wordRule == 1 ? vlt_ScanAlnum : vlt_ScanLetters);
  const vlt_uchar *begin = t->wordp, *end = t->wordp + (t->wordlen / w) * w, *pos = begin;
  while (pos < end) {
    const vlt_uchar *rs = nullptr, *re = nullptr, *nx = nullptr;
    int word = scan(pos, end, w, &rs, &re, &nx);
    if (word == 1 && rs && re) {
      if (rs > begin && vlt_IsMaskChar(t, rs - w)) return false;
      if (re < end && vlt_IsMaskChar(t, re)) return false;
    }
    if (!nx || nx <= pos) break;
    pos = nx;
  }
  return true;
}

// A character of a script written without word boundaries (Chinese, Japanese): one outside the
// single-byte classes (its last byte is no class: sign, digit, blank, ...) that the term's
// scanner takes into no letter word. The index keeps such text as n-grams only, never as words.
bool unboundedScriptChar(const VLT_TERM *t, const vlt_uchar *c, int w) {
  if (c[w - 1] <= VLT_CLS_NUM_ITEM_HEAD || c[w - 1] == VLT_CLS_NONE) return false;
  VltScanFn scan = t->scanner ? t->scanner : (t->wordRule == 1 ? vlt_ScanAlnum : vlt_ScanLetters);
  const vlt_uchar *rs = nullptr, *re = nullptr, *nx = nullptr;
  return scan(c, c + w, w, &rs, &re, &nx) != 1;
}

// Any-length masks that begin or end a word term next to such a character stand for the rest of
// the run around the sequence, which the sequence alone finds wherever it stands in a run: they
// are dropped (`inner` is the term without them). False when the term keeps all its masks.
bool dropOuterMasks(const VLT_TERM *t, VLT_TERM *inner) {
  static const vlt_uchar zero[6] = {0, 0, 0, 0, 0, 0};
  const int w = t->charWidth == 3 ? 3 : 2;
  if (!t->wordp || std::memcmp(t->maskInternal[0], zero, 6) == 0) return false;
  const vlt_uchar *any = t->maskInternal[0], *b = t->wordp, *e = t->wordp + (t->wordlen / w) * w;
  auto isAny = [&](const vlt_uchar *c) { return std::memcmp(c, any, static_cast<size_t>(w)) == 0; };
  const vlt_uchar *first = b, *last = e;
  while (first < e && isAny(first)) first += w;
  while (last > first && isAny(last - w)) last -= w;
  if (first == last) return false;
  if (first > b && !unboundedScriptChar(t, first, w)) first = b;
  if (last < e && !unboundedScriptChar(t, last - w, w)) last = e;
  if (first == b && last == e) return false;
  *inner = *t;
  inner->wordp = const_cast<vlt_uchar *>(first);
  inner->wordlen = static_cast<int16_t>(last - first);
  const int32_t lead = static_cast<int32_t>((first - b) / w);
  if (inner->alternatives && inner->altCount > lead) {
    inner->alternatives += lead;
    inner->altCount -= lead;
  } else {
    inner->alternatives = nullptr;
    inner->altCount = 0;
  }
  return true;
}

// How far an any-length mask between characters of such a script reaches: the occurrence data
// keeps no run ends (blanks take no position), so the pieces are joined within the distance a
// mask of a text item spans.
constexpr int32_t kScriptMaskReach = 130;

// The pieces of a term whose only masks are runs of masks between characters of such a script:
// each piece as many characters after the one before as one-character masks stand between them,
// up to kScriptMaskReach more where an any-length mask stands among them. False when the term has
// another mask or none.
bool cutAtScriptGaps(const VLT_TERM *t, std::vector<VltTermSeg> *segs) {
  static const vlt_uchar zero[6] = {0, 0, 0, 0, 0, 0};
  const int w = t->charWidth == 3 ? 3 : 2;
  const bool hasOne = std::memcmp(t->maskInternal[1], zero, 6) != 0;
  const bool hasAny = std::memcmp(t->maskInternal[0], zero, 6) != 0;
  if (!t->wordp || (!hasOne && !hasAny)) return false;
  const int32_t n = t->wordlen / w;
  auto at = [&](int32_t i) { return t->wordp + i * w; };
  auto is = [&](int32_t i, const vlt_uchar *m) { return std::memcmp(at(i), m, static_cast<size_t>(w)) == 0; };
  int32_t ones = 0;
  bool any = false;
  for (int32_t i = 0; i < n;) {
    if (!vlt_IsMaskChar(t, at(i))) {
      int32_t j = i;
      while (j < n && !vlt_IsMaskChar(t, at(j))) ++j;
      segs->push_back({i, j - i, ones, any ? ones + kScriptMaskReach : ones});
      i = j;
      continue;
    }
    int32_t j = i;
    ones = 0;
    any = false;
    for (; j < n; ++j) {
      if (hasOne && is(j, t->maskInternal[1])) ++ones;
      else if (hasAny && is(j, t->maskInternal[0])) any = true;
      else break;
    }
    if (j == i || i == 0 || j == n || !unboundedScriptChar(t, at(i - 1), w) || !unboundedScriptChar(t, at(j), w))
      return false;
    i = j;
  }
  return segs->size() > 1;
}

}  // namespace

int vlt_TermSearchMix(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set, VLT_STATUS *gsp) {
  if (t->type == 'E') return vlt_TermTextItem(t, p, x, set, gsp);
  VLT_TERM inner;
  if (t->type == 'W' && dropOuterMasks(t, &inner)) return vlt_TermSearchMix(&inner, p, x, set, gsp);
  if (t->type == 'W') {
    std::vector<VltTermSeg> segs;
    std::vector<vlt_uchar> text;
    try {
      if (cutAtScriptGaps(t, &segs)) {
        text.assign(t->wordp, t->wordp + t->wordlen);
        return vlt_JoinTermSegments(t, text, segs, 0, 0, p, x, set, gsp);
      }
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 302);
    }
  }
  if (t->type != 'W' || !vlt_TermHasLetters(t)) return vlt_TermSearch(t, p, set, gsp);
  return useAimai(t) ? AimaiMix(t, p, x, set, gsp) : ExactMix(t, p, x, set, gsp);
}
