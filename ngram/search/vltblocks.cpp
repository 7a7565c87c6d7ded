// The block map of a blocked index part: from block-space hits to documents and back.
//
// Design: a blocked part stores the positions of words, n-grams and BACKREF-free terms under
// (block number, base + position); the block map (special slot 40) lists per block the pairs
// (document, base) in ascending order. The reader keeps one cursor on the map and the pairs of
// the block it is on; a hit's document is the last pair whose base is at or below the hit's
// offset, and its last position the next document's base less the gap of 32; a hit in that gap
// lies in no document and is index damage.
// Invariants: (1) `docs` holds exactly the pairs of block `block`, ascending by base; (2) every
// pair read is checked (document 0..0xFFFFFFF, base not negative, bases ascending), a bad one
// being index damage 16/260.
#include <algorithm>

#include "ngram/search/vltsearch.h"

namespace {

int loadBlock(VLT_OPENPART *p, VLT_BLOCKMAP *bm, VLT_STATUS *gsp) {
  bm->docs.clear();
  bm->block = bm->cur.doc;
  int r;
  while ((r = vlt_PostCurReadOne(&p->files, &bm->cur, true, gsp)) == 1) {
    int64_t doc = bm->cur.value, base = bm->cur.second;
    if (doc < 0 || doc > 0xFFFFFFF || base < 0 || base > 0x7FFFFFFF ||
        (!bm->docs.empty() && base < bm->docs.back().second))
      return vlt_SetError(gsp, 16, 260);
    try {
      bm->docs.push_back({static_cast<int32_t>(doc), static_cast<int32_t>(base)});
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 276);
    }
  }
  return r < 0 ? gsp->retcode : 0;
}

// Moves the map to block `block`; *found false when the map has no such block.
int seekBlock(VLT_OPENPART *p, VLT_BLOCKMAP *bm, int32_t block, bool *found, VLT_STATUS *gsp) {
  *found = false;
  if (bm->block == block) {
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
  bm->docs.clear();
  if (vlt_PostCurOpen(&p->files, &bm->cur, p->hdr.special[40], 0, gsp) != 0) return gsp->retcode;
  bm->open = true;
  return 0;
}

void vlt_BlockMapClose(VLT_BLOCKMAP *bm) {
  bm->open = false;
  bm->block = -1;
  std::vector<std::pair<int32_t, int32_t>>().swap(bm->docs);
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
  if (!found || bm->docs.empty()) return vlt_SetError(gsp, 16, 260);
  auto it = std::upper_bound(bm->docs.begin(), bm->docs.end(), hit.occ_pos,
                             [](int32_t off, const std::pair<int32_t, int32_t> &d) { return off < d.second; });
  if (it == bm->docs.begin()) return vlt_SetError(gsp, 16, 260);
  const auto &d = *(it - 1);
  a->block = block;
  a->start = d.second;
  a->end = it == bm->docs.end() ? 0x3FFFFFFF : it->second - 32;
  // The gap of 32 positions before the next document's base holds no hit of any document.
  if (hit.occ_pos > a->end) return vlt_SetError(gsp, 16, 260);
  a->doc = d.first;
  a->pos = hit.occ_pos - d.second;
  return 0;
}

int vlt_BlockMapFindDoc(VLT_OPENPART *p, VLT_BLOCKMAP *bm, int32_t doc, bool *found, int32_t *block, int32_t *base,
                        VLT_STATUS *gsp) {
  *found = false;
  if (!bm->open || (bm->block >= 0 && !bm->docs.empty() && bm->docs.front().first > doc)) {
    if (vlt_BlockMapOpen(p, bm, gsp) != 0) return gsp->retcode;
  }
  for (;;) {
    if (bm->block >= 0) {
      for (const auto &d : bm->docs) {
        if (d.first == doc) {
          *found = true;
          *block = bm->block;
          *base = d.second;
          return 0;
        }
      }
      if (!bm->docs.empty() && bm->docs.back().first > doc) return 0;  // not in the map
    }
    if (vlt_PostCurSeekDoc(&p->files, &bm->cur, bm->cur.doc + 1, gsp) != 0) return gsp->retcode;
    if (bm->cur.end) return 0;
    if (loadBlock(p, bm, gsp) != 0) return gsp->retcode;
  }
}
