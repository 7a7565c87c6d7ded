// The block map of a blocked index part: from block-space hits to documents and back.
//
// Design: a blocked part stores the positions of words, n-grams and BACKREF-free terms under
// (block number, base + position); the block map (special slot 40) lists per block the pairs
// (document, base) in ascending order. The reader keeps one cursor on the map and the pairs of
// the block it is on; a hit's document is the last pair whose base is at or below the hit's
// offset, and its last position the next document's base less the gap of 32; a hit in that gap
// lies in no document and is index damage. A search's part, whose files stay as they are while
// it is open, decodes its whole map once and keeps it (VLT_BLOCKCACHE): the searches that follow
// look blocks up there instead of decoding them again.
// Invariants: (1) [first, last) holds exactly the pairs of block `block`, ascending by base, in
// `docs` or in the part's kept map; (2) every pair read is checked (document 0..0xFFFFFFF, base
// not negative, bases ascending), a bad one being index damage 16/260.
#include <algorithm>
#include <new>

#include "ngram/search/vltsearch.h"

namespace {

typedef std::pair<int32_t, int32_t> Pair;

// The pairs a kept block map holds at most (8 bytes each, 512 KB; a process keeps at most
// kKeptHandles handles of four parts): a larger map is read block by block, as a part that keeps
// none reads it.
const size_t kMaxKeptPairs = size_t(1) << 16;

// Appends the pairs of the record the cursor is on to *out, each checked (invariant 2) against
// those appended from index `from` on.
int readPairs(VLT_OPENPART *p, VLT_POSTCURSOR *cur, std::vector<Pair> *out, size_t from, VLT_STATUS *gsp) {
  int r;
  while ((r = vlt_PostCurReadOne(&p->files, cur, true, gsp)) == 1) {
    int64_t doc = cur->value, base = cur->second;
    if (doc < 0 || doc > 0xFFFFFFF || base < 0 || base > 0x7FFFFFFF ||
        (out->size() > from && base < out->back().second))
      return vlt_SetError(gsp, 16, 260);
    try {
      out->push_back({static_cast<int32_t>(doc), static_cast<int32_t>(base)});
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 276);
    }
  }
  return r < 0 ? gsp->retcode : 0;
}

int loadBlock(VLT_OPENPART *p, VLT_BLOCKMAP *bm, VLT_STATUS *gsp) {
  bm->docs.clear();
  bm->block = bm->cur.doc;
  bm->cached = -1;
  const int rc = readPairs(p, &bm->cur, &bm->docs, 0, gsp);
  bm->first = bm->docs.data();
  bm->last = bm->first + bm->docs.size();
  return rc;
}

// Decodes the whole block map of a part that keeps it, once: true when the kept map serves. A map
// too large, not in block order or damaged is not kept; read block by block, its damage is then
// reported where a search meets it, as before.
bool keptMap(VLT_OPENPART *p) {
  VLT_BLOCKCACHE &c = p->blockCache;
  if (!p->keepBlockMap) return false;
  if (c.tried) return c.usable();
  c.tried = true;
  VLT_STATUS local;
  vlt_StatusClear(&local);
  VLT_POSTCURSOR cur;
  bool ok = vlt_PostCurOpen(&p->files, &cur, p->hdr.special[40], 0, &local) == 0;
  try {
    while (ok) {
      if (vlt_PostCurSeekDoc(&p->files, &cur, cur.doc + 1, &local) != 0) {
        ok = false;
        break;
      }
      if (cur.end) break;
      if (!c.blocks.empty() && cur.doc <= c.blocks.back()) {
        ok = false;
        break;
      }
      c.blocks.push_back(cur.doc);
      c.starts.push_back(static_cast<uint32_t>(c.pairs.size()));
      ok = readPairs(p, &cur, &c.pairs, c.pairs.size(), &local) == 0 && c.pairs.size() <= kMaxKeptPairs;
    }
    if (ok) c.starts.push_back(static_cast<uint32_t>(c.pairs.size()));
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  if (!ok) {
    c = VLT_BLOCKCACHE();  // what was read goes back
    c.tried = true;
  }
  return ok;
}

// Puts the map on the kept block at index i.
void viewKept(VLT_OPENPART *p, VLT_BLOCKMAP *bm, size_t i) {
  const VLT_BLOCKCACHE &c = p->blockCache;
  bm->block = c.blocks[i];
  bm->cached = static_cast<int32_t>(i);
  bm->first = c.pairs.data() + c.starts[i];
  bm->last = c.pairs.data() + c.starts[i + 1];
}

// Moves the map to block `block`; *found false when the map has no such block.
int seekBlock(VLT_OPENPART *p, VLT_BLOCKMAP *bm, int32_t block, bool *found, VLT_STATUS *gsp) {
  *found = false;
  if (bm->block == block) {
    *found = true;
    return 0;
  }
  if (keptMap(p)) {
    const std::vector<int32_t> &blocks = p->blockCache.blocks;
    auto it = std::lower_bound(blocks.begin(), blocks.end(), block);
    if (it == blocks.end() || *it != block) return 0;
    viewKept(p, bm, static_cast<size_t>(it - blocks.begin()));
    *found = true;
    return 0;
  }
  if (!bm->open || bm->cur.doc > block) {
    if (vlt_BlockMapOpen(p, bm, gsp) != 0) return gsp->retcode;
  }
  if (vlt_PostCurSeekDoc(&p->files, &bm->cur, block, gsp) != 0) return gsp->retcode;
  if (bm->cur.end || bm->cur.doc != block) return 0;
  if (loadBlock(p, bm, gsp) != 0) return gsp->retcode;
  *found = true;
  return 0;
}

}  // namespace

int vlt_BlockMapOpen(VLT_OPENPART *p, VLT_BLOCKMAP *bm, VLT_STATUS *gsp) {
  bm->open = false;
  bm->block = -1;
  bm->cached = -1;
  bm->docs.clear();
  bm->first = bm->last = nullptr;
  if (vlt_PostCurOpen(&p->files, &bm->cur, p->hdr.special[40], 0, gsp) != 0) return gsp->retcode;
  bm->open = true;
  return 0;
}

void vlt_BlockMapClose(VLT_BLOCKMAP *bm) {
  bm->open = false;
  bm->block = -1;
  bm->cached = -1;
  bm->first = bm->last = nullptr;
  std::vector<Pair>().swap(bm->docs);
}

int vlt_DocLocate(VLT_OPENPART *p, VLT_BLOCKMAP *bm, const VLT_OCC &hit, VLT_DOCANSWER *a, VLT_STATUS *gsp) {
  if (p->hdr.blockLength <= 0) {
    *a = {0, 0, 0x3FFFFFFF, static_cast<int32_t>(hit.occ_doc), hit.occ_pos};
    return 0;
  }
  bool found = false;
  if (hit.occ_doc > 0x7FFFFFFFu) return vlt_SetError(gsp, 16, 260);
  int32_t block = static_cast<int32_t>(hit.occ_doc);
  if (seekBlock(p, bm, block, &found, gsp) != 0) return gsp->retcode;
  if (!found || bm->first == bm->last) return vlt_SetError(gsp, 16, 260);
  const Pair *it = std::upper_bound(bm->first, bm->last, hit.occ_pos,
                                    [](int32_t off, const Pair &d) { return off < d.second; });
  if (it == bm->first) return vlt_SetError(gsp, 16, 260);
  const Pair &d = *(it - 1);
  a->block = block;
  a->start = d.second;
  a->end = it == bm->last ? 0x3FFFFFFF : it->second - 32;
  // The gap of 32 positions before the next document's base holds no hit of any document.
  if (hit.occ_pos > a->end) return vlt_SetError(gsp, 16, 260);
  a->doc = d.first;
  a->pos = hit.occ_pos - d.second;
  return 0;
}

namespace {

// The block of `doc` in the current block, *done when the search ends here: found, or passed.
void findInBlock(const VLT_BLOCKMAP *bm, int32_t doc, bool *done, bool *found, int32_t *block, int32_t *base) {
  *done = false;
  for (const Pair *d = bm->first; d != bm->last; ++d) {
    if (d->first == doc) {
      *done = *found = true;
      *block = bm->block;
      *base = d->second;
      return;
    }
  }
  if (bm->first != bm->last && (bm->last - 1)->first > doc) *done = true;  // not in the map
}

}  // namespace

int vlt_BlockMapFindDoc(VLT_OPENPART *p, VLT_BLOCKMAP *bm, int32_t doc, bool *found, int32_t *block, int32_t *base,
                        VLT_STATUS *gsp) {
  *found = false;
  bool done = false;
  if (keptMap(p)) {
    // Documents ascend through the blocks: the search goes on from the current block unless the
    // document lies before it.
    size_t i = 0;
    if (bm->cached >= 0 && bm->first != bm->last && bm->first->first <= doc) i = static_cast<size_t>(bm->cached);
    for (; i < p->blockCache.blocks.size(); ++i) {
      viewKept(p, bm, i);
      findInBlock(bm, doc, &done, found, block, base);
      if (done) return 0;
    }
    return 0;
  }
  if (!bm->open || (bm->block >= 0 && bm->first != bm->last && bm->first->first > doc)) {
    if (vlt_BlockMapOpen(p, bm, gsp) != 0) return gsp->retcode;
  }
  for (;;) {
    if (bm->block >= 0) {
      findInBlock(bm, doc, &done, found, block, base);
      if (done) return 0;
    }
    if (vlt_PostCurSeekDoc(&p->files, &bm->cur, bm->cur.doc + 1, gsp) != 0) return gsp->retcode;
    if (bm->cur.end) return 0;
    if (loadBlock(p, bm, gsp) != 0) return gsp->retcode;
  }
}
