// Pieces (variant cursors) of the matchers, and the vocabulary searches on the X part.
//
// Design: a piece is the union of the posting lists of its cursors. Each cursor is a posting
// cursor of the storage layer on one key: an n-gram of the term with one combination of the
// term's alternative characters, or a vocabulary word (a 'V' directory entry) found through the X
// part. The piece keeps its cursors in three places:
//   order     the cursors on the piece's document (`onDoc` of them), by cursor number;
//   later     the other live cursors, a heap of (document, cursor number), smallest first;
//   posOrder  the cursors of the current document that still have a position, by position.
// vlt_PieceStart positions every cursor on its first document; vlt_PieceSeekDoc advances the
// cursors below the target (those of `order` and the heap's smallest) and takes the cursors of
// the smallest document left out of the heap (a piece of thousands of vocabulary words then moves
// a cursor at the cost of the logarithm of their number, not of the number); vlt_PieceFirstPos starts
// the position search of the current document; vlt_PieceSeekPos advances only the cursors below
// the target (a prefix of `posOrder`), and repairs the order in bulk (sort and merge) when more
// than 19 moved, by binary insertion otherwise.
// Invariants: (1) `order` holds the cursors of the smallest document of all live cursors and
// `later` the others, no ended cursor in either; (2) `posOrder` is sorted by position and holds
// only cursors on the current document with an unread-free current value; (3) docEnd 'Y' means
// `order` (and so `later`) is empty, posEnd 'Y' means `posOrder` is empty.
//
// Vocabulary searches: the X part indexes every word of the normal part as the text
// start-marker, word, end-marker; its documents are the words' vocabulary entries (V slots of the
// normal part counted from 0), positions count the start marker as 1. A key without masks is
// found by the exact word search of the X part; a key with masks is split at its masks into
// literal segments, each found by that search, and the segments of one entry are joined under
// the gaps the masks allow (exactly the one-character masks, or any number with an any-length
// mask; 768 stands for unlimited).
// Errors: 11/253 piece keys, 17/255, 11/256-257 word pieces, 11/146-147 stem pieces, 11/140-148
// masked search, 16/174 a vocabulary entry that is not a word.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "ngram/search/vltmix.h"
#include "ngram/text/vltchar.h"
#include "ngram/text/vltstem.h"

namespace {

enum { kBulkRepair = 19, kUnlimited = 768 };

// The directory entry of a key of the part; false when absent.
bool findKey(VLT_OPENPART *p, const uint8_t *key, VltPattEntry *e, VLT_STATUS *gsp) {
  if (p->keyLen <= 0 || p->keyLen > 6) return false;
  int32_t number = -1;
  if (vlt_FindPattern(key, p, e, &number, gsp) != 0 || number < 0) return false;
  return e->kind != 0 && e->kind != 'C' && std::memcmp(e->key, key, static_cast<size_t>(p->keyLen)) == 0;
}

bool hasPos(const VLT_PIECECURSOR &c) { return !c.cur.recEnd && c.cur.count > 0; }

void noteDoc(VLT_PIECE *pc) {
  pc->posOrder.clear();
  pc->pos = -1;
  pc->cur = -1;
  pc->posEnd = 'N';
  if (pc->order.empty()) {
    pc->docEnd = 'Y';
    pc->doc = -1;
    pc->onDoc = 0;
    return;
  }
  pc->docEnd = 'N';
  pc->doc = pc->cursors[static_cast<size_t>(pc->order[0])].cur.doc;
  pc->onDoc = 0;
  pc->longestWeight = pc->longestPattern = 0;
  for (int32_t i : pc->order) {
    const VLT_PIECECURSOR &c = pc->cursors[static_cast<size_t>(i)];
    if (c.cur.doc != pc->doc) break;
    ++pc->onDoc;
    pc->longestWeight = std::max(pc->longestWeight, c.weightSum);
    pc->longestPattern = std::max(pc->longestPattern, c.patLen);
  }
}

void notePos(VLT_PIECE *pc) {
  if (pc->posOrder.empty()) {
    pc->posEnd = 'Y';
    pc->pos = -1;
    pc->cur = -1;
    return;
  }
  pc->posEnd = 'N';
  pc->cur = pc->posOrder[0];
  pc->pos = static_cast<int32_t>(pc->cursors[static_cast<size_t>(pc->cur)].cur.value);
}

// Puts the moved cursors (sorted by `key`) back into the rest of the order.
template <class Key>
void repair(std::vector<int32_t> *ord, size_t moved, std::vector<int32_t> *scratch, Key key) {
  auto less = [&](int32_t a, int32_t b) { return key(a) < key(b) || (key(a) == key(b) && a < b); };
  if (moved <= kBulkRepair) {
    // Binary insertion of each moved cursor into the sorted rest.
    for (size_t k = moved; k-- > 0;) {
      int32_t v = (*ord)[k];
      auto first = ord->begin() + static_cast<ptrdiff_t>(k) + 1;
      auto at = std::lower_bound(first, ord->end(), v, less);
      std::move(first, at, first - 1);
      *(at - 1) = v;
    }
    return;
  }
  scratch->assign(ord->begin(), ord->begin() + static_cast<ptrdiff_t>(moved));
  std::sort(scratch->begin(), scratch->end(), less);
  std::vector<int32_t> rest(ord->begin() + static_cast<ptrdiff_t>(moved), ord->end());
  ord->clear();
  std::merge(scratch->begin(), scratch->end(), rest.begin(), rest.end(), std::back_inserter(*ord), less);
}

int addCursor(VLT_PIECE *pc, VLT_OPENPART *p, const VltPattEntry &e, int errcode, VLT_STATUS *gsp,
              VLT_PIECECURSOR **out) {
  try {
    pc->cursors.emplace_back();
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, errcode);
  }
  VLT_PIECECURSOR &c = pc->cursors.back();
  if (vlt_PostCurOpen(&p->files, &c.cur, e, 0, gsp) != 0) return gsp->retcode;
  *out = &c;
  return 0;
}

}  // namespace

// ---- Hit writer ----------------------------------------------------------------------------------

bool VltMixWriter::reserve(size_t more, VLT_STATUS *gsp) {
  if (cap_ - size_ >= more) return true;
  const size_t cap = std::max({size_ + more, 2 * cap_, size_t{64}});
  VLT_OCC *grown = new (std::nothrow) VLT_OCC[cap];
  if (!grown) {
    vlt_SetError(gsp, 11, 138);
    return false;
  }
  if (size_ != 0) std::memcpy(grown, buf_.get(), size_ * sizeof(VLT_OCC));
  buf_.reset(grown);
  cap_ = cap;
  return true;
}

int VltMixWriter::hitSlow(int32_t doc, int32_t pos, int32_t len, int weight, VLT_STATUS *gsp) {
  if (written_ >= set_->occLimit) {
    set_->stop = 'Y';
    return 0;
  }
  if (size_ != 0 && doc_ != static_cast<uint32_t>(doc) && finish(gsp) != 0) return -1;
  doc_ = static_cast<uint32_t>(doc);
  if (!reserve(1, gsp)) return -1;
  plain_ = false;
  put(pos, len, weight);
  return 1;
}

int VltMixWriter::run(int32_t doc, const int32_t *pos, size_t n, int32_t len, VLT_STATUS *gsp) {
  if (n == 0) return 1;
  if (static_cast<int64_t>(written_) + static_cast<int64_t>(n) > set_->occLimit) {
    // The limit falls inside the run: hit by hit, as the limit wants.
    int r = 1;
    for (size_t i = 0; i < n; ++i) {
      if (pos[i] == (i > 0 ? pos[i - 1] : 0)) continue;
      if ((r = hit(doc, pos[i], len, 100, gsp)) <= 0) return r;
    }
    return r;
  }
  if (size_ != 0 && doc_ != static_cast<uint32_t>(doc) && finish(gsp) != 0) return -1;
  doc_ = static_cast<uint32_t>(doc);
  if (!reserve(n, gsp)) return -1;
  const size_t from = size_;
  int32_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    if (pos[i] == last) continue;
    last = pos[i];
    put(last, len, 100);
  }
  notePlainRun(from, len);
  return 1;
}

namespace {

// Writes the positions of one record as hits of one document: the record's second half (length,
// weight, rule, term) is made once, and every value is stored with it; the write index moves on
// only for a position above 0 that differs from the one kept before it, as VltMixWriter::run
// keeps them.
struct OccSink {
  unsigned char *at;   // where the next record goes in the writer's buffer of VLT_OCC records
  uint32_t doc;
  uint64_t tail;       // bytes 8 to 15 of every record
  int32_t last = 0;
  void room(size_t) {}  // the caller made room for the whole record
  void put(int64_t value) {
    const int32_t pos = static_cast<int32_t>(value);
    std::memcpy(at + offsetof(VLT_OCC, occ_doc), &doc, 4);
    std::memcpy(at + offsetof(VLT_OCC, occ_pos), &pos, 4);
    std::memcpy(at + 8, &tail, 8);
    const bool keep = value >= 1 && pos != last;
    at += keep ? sizeof(VLT_OCC) : 0;
    last = keep ? pos : last;
  }
};
static_assert(offsetof(VLT_OCC, occ_doc) == 0 && offsetof(VLT_OCC, occ_pos) == 4 && offsetof(VLT_OCC, occ_len) == 8,
              "VLT_OCC halves");

}  // namespace

int VltMixWriter::drain(int32_t doc, VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int32_t len, VLT_STATUS *gsp) {
  // At most one value per byte of the record left; when that many could pass the limit, the
  // positions go through a vector and run().
  const int64_t most = c->recEnd ? 0 : std::max<int64_t>(0, c->recLimit - std::max(c->at, c->recStart));
  if (static_cast<int64_t>(written_) + most > set_->occLimit) {
    std::vector<int32_t> pos;
    try {
      if (vlt_PostCurDrainPos(f, c, 1, &pos, gsp) != 0) return -1;
    } catch (const std::bad_alloc &) {
      vlt_SetError(gsp, 11, 138);
      return -1;
    }
    return run(doc, pos.data(), pos.size(), len, gsp);
  }
  if (size_ != 0 && doc_ != static_cast<uint32_t>(doc) && finish(gsp) != 0) return -1;
  doc_ = static_cast<uint32_t>(doc);
  if (!reserve(static_cast<size_t>(most) + 1, gsp)) return -1;
  VLT_OCC proto{};
  proto.occ_len = static_cast<uint16_t>(std::max(0, std::min(len, 0xFFFF)));
  proto.occ_weight = 100;
  proto.occ_rule = 0;
  proto.occ_term = term_;
  unsigned char *from = reinterpret_cast<unsigned char *>(buf_.get() + size_);
  OccSink sink{from, doc_, 0};
  std::memcpy(&sink.tail, reinterpret_cast<const unsigned char *>(&proto) + 8, 8);
  const int rc = vlt_PostCurDrain(f, c, sink, gsp);
  const size_t added = static_cast<size_t>(sink.at - from) / sizeof(VLT_OCC);
  written_ += static_cast<int32_t>(added);
  const size_t before = size_;
  size_ += added;
  notePlainRun(before, len);
  return rc != 0 ? -1 : 1;
}

VLT_OCC *VltMixWriter::open(int32_t doc, size_t most, VLT_STATUS *gsp) {
  if (static_cast<int64_t>(written_) + static_cast<int64_t>(most) > set_->occLimit) return nullptr;
  if (size_ != 0 && doc_ != static_cast<uint32_t>(doc) && finish(gsp) != 0) return nullptr;
  doc_ = static_cast<uint32_t>(doc);
  if (!reserve(most, gsp)) return nullptr;
  plain_ = false;
  return buf_.get() + size_;
}

int VltMixWriter::finish(VLT_STATUS *gsp) {
  if (vlt_Failed(gsp)) return gsp->retcode;
  if (size_ == 0) return 0;
  // The buffer holds one document, and the writer is done with it: finish is called when the
  // document changes, at the limit and at the end, and matchers go in document order.
  set_->docEnds = true;
  set_->docPlain = plain_ && term_ == 0;
  int rc = vlt_ResSetAdd(set_, buf_.get(), static_cast<int32_t>(size_), gsp);
  set_->docEnds = set_->docPlain = false;
  size_ = 0;
  plain_ = true;
  return rc;
}

// ---- Movement ------------------------------------------------------------------------------------

namespace {

uint64_t laterKey(const VLT_PIECE &pc, int32_t i) {
  return uint64_t{static_cast<uint32_t>(pc.cursors[static_cast<size_t>(i)].cur.doc)} << 32 | static_cast<uint32_t>(i);
}

// Puts a live cursor into the heap of later documents (room reserved by vlt_PieceStart).
void pushLater(VLT_PIECE *pc, int32_t i) {
  pc->later.push_back(laterKey(*pc, i));
  std::push_heap(pc->later.begin(), pc->later.end(), std::greater<uint64_t>());
}

// Takes the cursors of the smallest document out of the heap into `order`, by cursor number.
void takeNextDoc(VLT_PIECE *pc) {
  pc->order.clear();
  if (pc->later.empty()) return;
  const uint64_t doc = pc->later.front() >> 32;
  while (!pc->later.empty() && pc->later.front() >> 32 == doc) {
    std::pop_heap(pc->later.begin(), pc->later.end(), std::greater<uint64_t>());
    pc->order.push_back(static_cast<int32_t>(pc->later.back() & 0xFFFFFFFFu));
    pc->later.pop_back();
  }
}

}  // namespace

int vlt_PieceStart(VLT_PIECE *pc, VLT_OPENPART *p, VLT_STATUS *gsp) {
  try {
    pc->order.clear();
    pc->later.clear();
    pc->order.reserve(pc->cursors.size());
    pc->later.reserve(pc->cursors.size());
    pc->posOrder.reserve(pc->cursors.size());
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 274);
  }
  for (size_t i = 0; i < pc->cursors.size(); ++i) {
    VLT_PIECECURSOR &c = pc->cursors[i];
    if (vlt_PostCurSeekDoc(&p->files, &c.cur, 0, gsp) != 0) return gsp->retcode;
    if (!c.cur.end) pc->later.push_back(laterKey(*pc, static_cast<int32_t>(i)));
  }
  std::make_heap(pc->later.begin(), pc->later.end(), std::greater<uint64_t>());
  takeNextDoc(pc);
  noteDoc(pc);
  return 0;
}

namespace {

// Advances the cursors at the front of `ord` whose key is below `target` (a prefix, the order
// being sorted by key), drops those left without one, and puts the others back in order.
template <class Key, class Move, class Live>
int advancePrefix(VLT_PIECE *pc, std::vector<int32_t> *ord, int64_t target, Key key, Move move, Live live) {
  size_t moved = 0, kept = 0;
  while (moved < ord->size() && key((*ord)[moved]) < target) {
    int32_t i = (*ord)[moved++];
    if (move(pc->cursors[static_cast<size_t>(i)]) != 0) return -1;
    if (live(pc->cursors[static_cast<size_t>(i)])) (*ord)[kept++] = i;
  }
  ord->erase(ord->begin() + static_cast<ptrdiff_t>(kept), ord->begin() + static_cast<ptrdiff_t>(moved));
  repair(ord, kept, &pc->scratch, key);
  return 0;
}

}  // namespace

int vlt_PieceSeekDoc(VLT_PIECE *pc, int32_t doc, VLT_OPENPART *p, VLT_STATUS *gsp) {
  if (pc->docEnd == 'Y' || pc->doc >= doc) return 0;
  // The current document's cursors all lie below the target; so may the heap's smallest.
  for (int32_t i : pc->order) {
    VLT_PIECECURSOR &c = pc->cursors[static_cast<size_t>(i)];
    if (vlt_PostCurSeekDoc(&p->files, &c.cur, doc, gsp) != 0) return gsp->retcode;
    if (!c.cur.end) pushLater(pc, i);
  }
  const uint64_t below = uint64_t{static_cast<uint32_t>(doc)} << 32;
  while (!pc->later.empty() && pc->later.front() < below) {
    std::pop_heap(pc->later.begin(), pc->later.end(), std::greater<uint64_t>());
    const int32_t i = static_cast<int32_t>(pc->later.back() & 0xFFFFFFFFu);
    pc->later.pop_back();
    VLT_PIECECURSOR &c = pc->cursors[static_cast<size_t>(i)];
    if (vlt_PostCurSeekDoc(&p->files, &c.cur, doc, gsp) != 0) return gsp->retcode;
    if (!c.cur.end) pushLater(pc, i);
  }
  takeNextDoc(pc);
  noteDoc(pc);
  return 0;
}

int vlt_PieceFirstPos(VLT_PIECE *pc, int32_t pos, VLT_OPENPART *p, VLT_STATUS *gsp) {
  pc->posOrder.clear();
  if (pc->docEnd == 'Y') {
    notePos(pc);
    return 0;
  }
  for (int32_t k = 0; k < pc->onDoc; ++k) {
    int32_t i = pc->order[static_cast<size_t>(k)];
    VLT_PIECECURSOR &c = pc->cursors[static_cast<size_t>(i)];
    if (!hasPos(c) || c.cur.value < pos) {
      if (vlt_PostCurNextPos(&p->files, &c.cur, pos, gsp) != 0) return gsp->retcode;
    }
    if (hasPos(c)) pc->posOrder.push_back(i);
  }
  std::sort(pc->posOrder.begin(), pc->posOrder.end(), [&](int32_t a, int32_t b) {
    int64_t va = pc->cursors[static_cast<size_t>(a)].cur.value, vb = pc->cursors[static_cast<size_t>(b)].cur.value;
    return va < vb || (va == vb && a < b);
  });
  notePos(pc);
  return 0;
}

int vlt_PieceSeekPos(VLT_PIECE *pc, int32_t pos, VLT_OPENPART *p, VLT_STATUS *gsp) {
  if (pc->posEnd == 'Y' || pc->pos >= pos) return 0;
  if (pc->posOrder.size() == 1) {
    // One cursor left on the document (a single word's list): it moves alone, no order to keep.
    VLT_PIECECURSOR &c = pc->cursors[static_cast<size_t>(pc->cur)];
    if (vlt_PostCurNextPos(&p->files, &c.cur, pos, gsp) != 0) return gsp->retcode;
    if (hasPos(c)) {
      pc->pos = static_cast<int32_t>(c.cur.value);
      return 0;
    }
    pc->posOrder.clear();
    notePos(pc);
    return 0;
  }
  if (advancePrefix(
          pc, &pc->posOrder, pos, [&](int32_t i) { return pc->cursors[static_cast<size_t>(i)].cur.value; },
          [&](VLT_PIECECURSOR &c) { return vlt_PostCurNextPos(&p->files, &c.cur, pos, gsp); }, hasPos) != 0)
    return gsp->retcode;
  notePos(pc);
  return 0;
}

void vlt_FreePiece(VLT_PIECE *pc) {
  std::vector<VLT_PIECECURSOR>().swap(pc->cursors);
  std::vector<int32_t>().swap(pc->order);
  std::vector<uint64_t>().swap(pc->later);
  std::vector<int32_t>().swap(pc->posOrder);
  std::vector<int32_t>().swap(pc->scratch);
  pc->docEnd = pc->posEnd = 'Y';
}

// ---- Opening -------------------------------------------------------------------------------------

int vlt_OpenPieceKeys(VLT_PIECE *pc, const vlt_uchar *chars, int count, int w, const VLT_ALTENTRY *alts,
                      VLT_OPENPART *p, int mode, VLT_STATUS *gsp) {
  const int covered = mode == 'B' ? 1 : count;
  const int keyLen = p->keyLen;
  if (covered < 1 || covered > 3 || keyLen <= 0 || keyLen > 6 || (mode != 'B' && covered * w > keyLen) ||
      (mode == 'B' && 2 * w > keyLen))
    return 0;  // no key of this part can hold it: nothing matches
  int counts[3] = {0, 0, 0};
  int64_t combos = 1;
  for (int i = 0; i < covered; ++i) {
    counts[i] = alts ? std::max<int>(0, std::min<int>(alts[i].count, 16)) : 0;
    combos *= counts[i] + 1;
  }
  try {
    pc->cursors.reserve(pc->cursors.size() + static_cast<size_t>(combos));
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 253);
  }
  int digit[3] = {0, 0, 0};
  int64_t made = 0;
  for (int64_t k = 0; k < combos; ++k) {
    uint8_t key[6] = {0, 0, 0, 0, 0, 0};
    int16_t weight[3] = {100, 100, 100};
    int32_t sum = 0;
    uint8_t *dst = key;
    if (mode == 'B') {
      key[0] = p->hdr.classes[2];
      dst = key + w;
    }
    for (int i = 0; i < covered; ++i) {
      const vlt_uchar *src = chars + i * w;
      if (digit[i] > 0) {
        src = alts[i].slot[digit[i] - 1].ch;
        weight[i] = i == 0 ? 100 : alts[i].slot[digit[i] - 1].weight;
      }
      std::memcpy(dst + i * w, src, static_cast<size_t>(w));
      sum += weight[i];
    }
    // Odometer over the alternatives, first position fastest.
    for (int i = 0; i < covered; ++i) {
      if (++digit[i] <= counts[i]) break;
      digit[i] = 0;
    }
    VltPattEntry e;
    if (!findKey(p, key, &e, gsp)) {
      if (vlt_Failed(gsp)) return gsp->retcode;
      continue;
    }
    if (++made > combos) return vlt_SetError(gsp, 17, 255);
    VLT_PIECECURSOR *c = nullptr;
    if (addCursor(pc, p, e, 253, gsp, &c) != 0) return gsp->retcode;
    c->patLen = covered;
    std::memcpy(c->weight, weight, sizeof weight);
    c->weightSum = sum;
  }
  return 0;
}

int vlt_OpenPiece(VLT_TERM *t, VLT_PIECE *pc, int off, int chars, VLT_OPENPART *p, int mode, VLT_STATUS *gsp) {
  const int w = p->hdr.charWidth;
  pc->kind = 'N';
  pc->start = t->wordp + off * w;
  pc->length = mode == 'B' ? -1 : chars * w;
  const VLT_ALTENTRY *alts = t->alternatives && off < t->altCount ? t->alternatives + off : nullptr;
  if (alts && off + (mode == 'B' ? 1 : chars) > t->altCount) alts = nullptr;
  if (vlt_OpenPieceKeys(pc, pc->start, chars, w, alts, p, mode, gsp) != 0) return gsp->retcode;
  return vlt_PieceStart(pc, p, gsp);
}

bool vlt_WordStartApplies(const VLT_TERM *t, const VLT_OPENPART *p, const vlt_uchar *first) {
  if (t->start_option != 'S') return false;
  if (!t->startCheck) return true;
  return t->startCheck(vlt_MakeCpDesc(p->hdr.codepage), first, first) != 'N';
}

int vlt_WordStarts(const vlt_uchar *ch, const VLT_ALTENTRY *alts, VLT_OPENPART *p,
                   std::vector<std::pair<int32_t, int32_t>> *out, VLT_STATUS *gsp) {
  out->clear();
  VLT_PIECE pc;
  int rc = vlt_OpenPieceKeys(&pc, ch, 1, p->hdr.charWidth, alts, p, 'B', gsp);
  if (rc == 0) rc = vlt_PieceStart(&pc, p, gsp);
  while (rc == 0 && pc.docEnd == 'N') {
    if ((rc = vlt_PieceFirstPos(&pc, 1, p, gsp)) != 0) break;
    while (pc.posEnd == 'N') {
      try {
        out->push_back({pc.doc, pc.pos});
      } catch (const std::bad_alloc &) {
        rc = vlt_SetError(gsp, 11, 253);
        break;
      }
      if ((rc = vlt_PieceSeekPos(&pc, pc.pos + 1, p, gsp)) != 0) break;
    }
    if (rc == 0) rc = vlt_PieceSeekDoc(&pc, pc.doc + 1, p, gsp);
  }
  vlt_FreePiece(&pc);
  return rc;
}

// ---- Vocabulary ------------------------------------------------------------------------------------

void vlt_PattKey(const VltPattEntry &e, std::vector<uint8_t> *key) {
  key->assign(e.key, e.key + 6);
  if (e.slots <= 1) {
    while (key->size() >= 2 && (*key)[key->size() - 1] == 0 && (*key)[key->size() - 2] == 0) key->resize(key->size() - 2);
  } else {
    int total = (e.cont[0][4] << 8) | e.cont[0][5];
    for (int s = 0; s < e.slots - 1; ++s) key->insert(key->end(), e.cont[s] + 6, e.cont[s] + 20);
    if (total >= 6 && static_cast<size_t>(total) <= key->size()) key->resize(static_cast<size_t>(total));
  }
  key->resize(key->size() & ~static_cast<size_t>(1));
}

int vlt_VocabWord(VLT_OPENPART *p, int32_t slot, std::vector<uint8_t> *key, VltPattEntry *e, VLT_STATUS *gsp) {
  if (slot < p->hdr.fixedSlots || slot >= p->hdr.fixedSlots + p->hdr.varSlots) return vlt_SetError(gsp, 16, 174);
  if (vlt_ReadPattEntry(&p->files, e, slot, p->hdr, gsp) != 0) return gsp->retcode;
  if (e->kind != 'V') return vlt_SetError(gsp, 16, 174);
  vlt_PattKey(*e, key);
  return 0;
}

namespace {

// The first hit of every vocabulary entry of a working set, in entry order.
template <class Fn>
int eachEntry(VLT_RESSET *vocab, VLT_STATUS *gsp, Fn fn) {
  int64_t last = -1;
  for (int32_t i = 0; i < vocab->hits; ++i) {
    VLT_OCC o;
    if (vlt_ResSetGet(vocab, i, &o, gsp) != 0) return gsp->retcode;
    if (static_cast<int64_t>(o.occ_doc) == last) continue;
    last = o.occ_doc;
    if (fn(o) != 0) return gsp->retcode;
  }
  return 0;
}

// Directory slots of the normal part read ahead: the words of a working set come in slot order,
// so one read of up to kVocabWindow slots serves many of them instead of a read per word.
enum { kVocabWindow = 2048 };
struct VocabWindow {
  std::vector<uint8_t> raw;
  int64_t first = 0, count = 0;  // the slots held
};

// The vocabulary word of an X-part hit: its directory entry in the normal part and its key, with
// the checks of vlt_VocabWord (a 'V' entry whose continuation slots lie in the directory).
int hitWord(const VLT_OCC &o, VLT_OPENPART *p, VocabWindow *w, std::vector<uint8_t> *key, VltPattEntry *e,
            VLT_STATUS *gsp) {
  const int64_t slot = static_cast<int64_t>(o.occ_doc) + p->hdr.fixedSlots;
  const int64_t total = static_cast<int64_t>(p->hdr.fixedSlots) + p->hdr.varSlots;
  if (slot > INT32_MAX || slot >= total) return vlt_SetError(gsp, 16, 174);
  const uint8_t *at = nullptr;
  for (int pass = 0; pass < 2 && !at; ++pass) {
    if (slot >= w->first && slot + 1 <= w->first + w->count) {
      const uint8_t *first = w->raw.data() + 20 * (slot - w->first);
      const int cont = first[0] == 'V' ? std::max(1, static_cast<int>(first[1])) : 1;
      if (slot + std::min(cont, static_cast<int>(VLT_MAX_SLOTS)) <= w->first + w->count || w->first + w->count >= total)
        at = first;
    }
    if (at) break;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kVocabWindow, total - slot));
    try {
      if (vlt_ReadRawEntries(&p->files, &w->raw, static_cast<int32_t>(slot), n, p->hdr, gsp) != 0) return gsp->retcode;
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 256);
    }
    w->first = slot;
    w->count = n;
  }
  if (!at) return vlt_SetError(gsp, 16, 174);
  vlt_DecodeSlot(at, e);
  if (e->kind != 'V') return vlt_SetError(gsp, 16, 174);
  if (e->slots > 1) {
    if (e->slots > VLT_MAX_SLOTS || slot + e->slots > w->first + w->count) return vlt_SetError(gsp, 16, 209);
    for (int i = 0; i < e->slots - 1; ++i) {
      std::memcpy(e->cont[i], at + 20 * (i + 1), VLT_ENTRY_SIZE);
      if (e->cont[i][0] != 'C') return vlt_SetError(gsp, 16, 209);
    }
  }
  vlt_PattKey(*e, key);
  return 0;
}

}  // namespace

int vlt_OpenWordPiece(VLT_PIECE *pc, VLT_RESSET *vocab, VLT_OPENPART *p, int allowBefore, int allowAfter,
                      bool masked, VLT_STATUS *gsp) {
  pc->kind = 'Y';
  std::vector<uint8_t> key;
  VocabWindow window;
  try {
    pc->cursors.reserve(static_cast<size_t>(std::min<int32_t>(vocab->hits, 65536)));
    key.reserve(64);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 256);
  }
  int rc = eachEntry(vocab, gsp, [&](const VLT_OCC &o) -> int {
    VltPattEntry e;
    if (hitWord(o, p, &window, &key, &e, gsp) != 0) return gsp->retcode;
    int32_t L = static_cast<int32_t>(key.size() / 2);
    int32_t before = std::max(0, o.occ_pos - 2);
    int32_t after = std::max<int32_t>(0, L + 2 - (o.occ_pos + o.occ_len));
    if (!masked && (before > allowBefore || after > allowAfter)) return 0;
    VLT_PIECECURSOR *c = nullptr;
    if (addCursor(pc, p, e, 257, gsp, &c) != 0) return gsp->retcode;
    c->patLen = L;
    c->before = before;
    c->after = after;
    c->weightSum = 100 * std::max(1, L - before - after);
    c->entry = static_cast<int32_t>(o.occ_doc);
    return 0;
  });
  if (rc != 0) return rc;
  return vlt_PieceStart(pc, p, gsp);
}

int vlt_OpenStemPiece(VLT_PIECE *pc, VLT_RESSET *vocab, VLT_OPENPART *p, int width, VltStemFn stem,
                      VLT_STEMWORK *work, VLT_STATUS *gsp) {
  pc->kind = 'Y';
  const int w = width == 3 ? 3 : 2;
  std::vector<uint8_t> key, word;
  VocabWindow window;
  try {
    key.reserve(64);
    word.reserve(3 * 64);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 146);
  }
  int rc = eachEntry(vocab, gsp, [&](const VLT_OCC &o) -> int {
    VltPattEntry e;
    if (hitWord(o, p, &window, &key, &e, gsp) != 0) return gsp->retcode;
    int32_t L = static_cast<int32_t>(key.size() / 2);
    // The word in the stemmer's form: 3-byte characters carry the packed byte in the middle.
    try {
      word.clear();
      for (int32_t i = 0; i < L; ++i) {
        if (w == 3) word.push_back(key[2 * i]), word.push_back(key[2 * i + 1]), word.push_back(0);
        else word.push_back(key[2 * i]), word.push_back(key[2 * i + 1]);
      }
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 146);
    }
    if (word.size() > VLT_STEM_MAX) return 0;
    int shortest = 0;
    int yes = stem ? stem(work, w, &shortest, word.data(), static_cast<int>(word.size()), w == 3, gsp) : 0;
    if (yes < 0) return gsp->retcode;
    if (yes != 1) return 0;
    VLT_PIECECURSOR *c = nullptr;
    if (addCursor(pc, p, e, 147, gsp, &c) != 0) return gsp->retcode;
    c->patLen = L;
    c->weightSum = 100 * std::max(1, L);
    c->entry = static_cast<int32_t>(o.occ_doc);
    return 0;
  });
  if (rc != 0) return rc;
  return vlt_PieceStart(pc, p, gsp);
}

void vlt_ToXChars(const VLT_TERM *t, const vlt_uchar *chars, int count, std::vector<VLT_XKEYCHAR> *out) {
  const int w = t->charWidth == 3 ? 3 : 2;
  static const vlt_uchar zero[6] = {0, 0, 0, 0, 0, 0};
  const bool anyMask = std::memcmp(t->maskInternal[0], zero, static_cast<size_t>(w)) != 0;
  const bool oneMask = std::memcmp(t->maskInternal[1], zero, static_cast<size_t>(w)) != 0;
  for (int i = 0; i < count; ++i) {
    const vlt_uchar *c = chars + i * w;
    VLT_XKEYCHAR k{{c[0], c[1]}, 'L'};
    if (anyMask && std::memcmp(c, t->maskInternal[0], static_cast<size_t>(w)) == 0) k.kind = 'A';
    else if (oneMask && std::memcmp(c, t->maskInternal[1], static_cast<size_t>(w)) == 0) k.kind = 'O';
    else if (w == 3) k.b[1] = static_cast<uint8_t>(((c[2] % 6) << 6) | (c[1] & 0x3F));
    out->push_back(k);
  }
}

bool vlt_IsMaskChar(const VLT_TERM *t, const vlt_uchar *c) {
  const int w = t->charWidth == 3 ? 3 : 2;
  static const vlt_uchar zero[6] = {0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 2; ++k)
    if (std::memcmp(t->maskInternal[k], zero, static_cast<size_t>(w)) != 0 &&
        std::memcmp(c, t->maskInternal[k], static_cast<size_t>(w)) == 0)
      return true;
  return false;
}

int vlt_VocabExact(const std::vector<VLT_XKEYCHAR> &key, VLT_OPENPART *x, VLT_RESSET *out, VLT_STATUS *gsp) {
  std::vector<vlt_uchar> bytes;
  try {
    bytes.reserve(2 * key.size());
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 140);
  }
  for (const VLT_XKEYCHAR &k : key) bytes.push_back(k.b[0]), bytes.push_back(k.b[1]);
  if (bytes.empty() || bytes.size() > 0x7FF0) return 0;
  VLT_TERM t;
  std::memset(&t, 0, sizeof t);
  t.type = 'W';
  t.wordp = bytes.data();
  t.wordlen = static_cast<int16_t>(bytes.size());
  t.precision = 100;
  t.charWidth = 2;
  return vlt_TermExact(&t, x, out, gsp);
}

namespace {

struct Seg {
  size_t first, count;  // literal characters of the key
  int32_t gapMin;       // characters before this segment (after the previous one or the start marker)
  int32_t gapMax;
};

struct SegHit {
  int32_t entry, pos;
};

// Hits {entry, position} of one literal segment, sorted.
int segmentHits(const std::vector<VLT_XKEYCHAR> &key, const Seg &s, bool endOnly, VLT_OPENPART *x,
                std::vector<SegHit> *out, VLT_STATUS *gsp) {
  out->clear();
  VLT_RESSET set;
  if (vlt_ResSetInit(&set, nullptr, 0, 0, nullptr, nullptr, nullptr, gsp) != 0) return gsp->retcode;
  int rc = 0;
  if (endOnly) {
    // The end marker alone: the length records of the X part (one per entry at length + 2).
    VLT_POSTCURSOR c;
    rc = vlt_PostCurOpen(&x->files, &c, x->hdr.special[0], 0, gsp);
    while (rc == 0) {
      if ((rc = vlt_PostCurSeekDoc(&x->files, &c, c.doc + 1, gsp)) != 0 || c.end) break;
      if (vlt_PostCurReadOne(&x->files, &c, false, gsp) < 0) {
        rc = gsp->retcode;
        break;
      }
      try {
        out->push_back({c.doc, static_cast<int32_t>(c.value)});
      } catch (const std::bad_alloc &) {
        rc = vlt_SetError(gsp, 11, 141);
      }
    }
  } else {
    std::vector<VLT_XKEYCHAR> lit(key.begin() + static_cast<ptrdiff_t>(s.first),
                                  key.begin() + static_cast<ptrdiff_t>(s.first + s.count));
    rc = vlt_VocabExact(lit, x, &set, gsp);
    for (int32_t i = 0; rc == 0 && i < set.inMemory; ++i) {
      try {
        out->push_back({static_cast<int32_t>(set.mem[static_cast<size_t>(i)].occ_doc), set.mem[static_cast<size_t>(i)].occ_pos});
      } catch (const std::bad_alloc &) {
        rc = vlt_SetError(gsp, 11, 142);
      }
    }
  }
  vlt_ResSetFree(&set);
  return rc;
}

// Earliest placement of segments k.. of one entry after `prevEnd`; the end of the last one, or -1.
int32_t place(const std::vector<Seg> &segs, const std::vector<std::vector<SegHit>> &hits,
              const std::vector<std::pair<size_t, size_t>> &range, size_t k, int32_t prevEnd, int budget[1]) {
  if (k == segs.size()) return prevEnd;
  const Seg &s = segs[k];
  int64_t lo = static_cast<int64_t>(prevEnd) + s.gapMin;
  int64_t hi = s.gapMax >= kUnlimited ? INT32_MAX : static_cast<int64_t>(prevEnd) + s.gapMax;
  const std::vector<SegHit> &h = hits[k];
  for (size_t i = range[k].first; i < range[k].second; ++i) {
    if (h[i].pos < lo) continue;
    if (h[i].pos > hi || --budget[0] < 0) break;
    int32_t end = place(segs, hits, range, k + 1, h[i].pos + static_cast<int32_t>(s.count), budget);
    if (end >= 0) return end;
  }
  return -1;
}

}  // namespace

int vlt_MaskWordSearch(const std::vector<VLT_XKEYCHAR> &keyIn, VLT_OPENPART *x, VLT_RESSET *out, int32_t limit,
                       VLT_STATUS *gsp) {
  std::vector<VLT_XKEYCHAR> key;
  std::vector<Seg> segs;
  std::vector<std::vector<SegHit>> hits;
  try {
    key = keyIn;
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 143);
  }
  auto isMarker = [&](const VLT_XKEYCHAR &k, int cls) { return k.kind == 'L' && k.b[0] == cls && k.b[1] == 0; };
  const uint8_t startCls = x->hdr.classes[0], endCls = x->hdr.classes[1];
  // The start marker goes when a mask follows it; the end marker when an any-length mask with a
  // literal before it precedes it: the word may then begin or end with other characters.
  bool startFixed = false;
  if (!key.empty() && isMarker(key[0], startCls)) {
    if (key.size() > 1 && key[1].kind != 'L') key.erase(key.begin());
    else startFixed = true;
  }
  size_t n = key.size();
  if (n >= 3 && isMarker(key[n - 1], endCls) && key[n - 2].kind == 'A' && key[n - 3].kind == 'L') key.pop_back();
  // Segments and the gaps before them.
  int32_t ones = 0;
  bool any = !startFixed;  // without the start marker the first segment may start anywhere
  bool leading = true;
  for (size_t i = 0; i < key.size();) {
    if (key[i].kind != 'L') {
      if (key[i].kind == 'O') ++ones;
      else any = true;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < key.size() && key[j].kind == 'L') ++j;
    Seg s{i, j - i, ones, any ? kUnlimited : ones};
    if (leading) {
      // Measured from the position after the start marker (2): masks before it count from there.
      s.gapMin = ones;
      s.gapMax = any ? kUnlimited : ones;
      if (startFixed) s.gapMin = s.gapMax = -1;  // the start marker itself sits at position 1
    }
    try {
      segs.push_back(s);
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 144);
    }
    leading = false;
    ones = 0;
    any = false;
    i = j;
  }
  if (segs.empty()) {
    // Only masks: every vocabulary word.
    try {
      segs.push_back({0, 0, 0, kUnlimited});
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 144);
    }
  }
  try {
    hits.resize(segs.size());
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 145);
  }
  for (size_t k = 0; k < segs.size(); ++k) {
    const Seg &s = segs[k];
    bool endOnly = s.count == 0 || (s.count == 1 && isMarker(key[s.first], endCls));
    if (segmentHits(key, s, endOnly, x, &hits[k], gsp) != 0) return gsp->retcode;
    if (s.count == 0) {
      for (SegHit &h : hits[k]) h.pos = 2;  // every word from its first character
    }
    if (hits[k].empty()) return 0;
  }
  // Join the segments entry by entry (every list is sorted by entry, then position).
  std::vector<std::pair<size_t, size_t>> range;
  std::vector<size_t> at;
  try {
    range.resize(segs.size());
    at.assign(segs.size(), 0);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 146);
  }
  int32_t found = 0;
  for (;;) {
    if (!vlt_NextCommonGroup(hits, at, range, [](const SegHit &h) { return h.entry; })) return 0;
    const int32_t entry = hits[0][range[0].first].entry;
    // Try every placement of the first segment, earliest first.
    const Seg &s0 = segs[0];
    for (size_t i = range[0].first; i < range[0].second; ++i) {
      int32_t p0 = hits[0][i].pos;
      if (s0.gapMin >= 0) {
        if (p0 < 2 + s0.gapMin) continue;
        if (s0.gapMax < kUnlimited && p0 > 2 + s0.gapMax) break;
      }
      int budget[1] = {4096};
      int32_t end = place(segs, hits, range, 1, p0 + static_cast<int32_t>(s0.count), budget);
      if (end < 0) continue;
      if (found >= limit) {
        out->stop = 'Y';
        return 0;
      }
      VLT_OCC o{};
      o.occ_doc = static_cast<uint32_t>(entry);
      o.occ_pos = p0;
      o.occ_len = static_cast<uint16_t>(std::max(0, end - p0));
      o.occ_weight = 100;
      if (vlt_ResSetAdd(out, &o, 1, gsp) != 0) return gsp->retcode;
      ++found;
      break;
    }
  }
}
