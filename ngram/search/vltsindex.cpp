// Index access of a search: the four index parts behind a search handle, and the unit reader.
//
// Design: vlt_OpenSearchIndex opens the primary part, then the secondary part, each followed by
// its X variant when the normal header counts more variable-length patterns (offset 56) than
// numeric-item patterns (offset 84). For each opened part the header is read and checked the way
// the storage layer opens a part (key-file length rule, posting length), and the sparse directory
// index is taken from the handle's cache when the cached header image of that part equals the
// fresh one byte for byte, else read from the key file. A transition record left by a killed
// change is completed before any part is opened. Parts left open by the search before
// (vlt_ParkSearchIndex) serve again, without any open or read, while keptUsable finds their files
// unchanged (VltKeptFiles).
// Invariants: (1) after every open (also a failed one) the cache names the index just opened and
// holds only sparse indexes that belong to its current headers; a failed open leaves no cache;
// (2) a part is marked present only after its files opened; (3) the unit reader's answers are
// computed from one document's boundary record, read once through the storage layer's cursor (so
// no read leaves the list) and kept while hits of that document are asked for. In a blocked part a
// list of kind 'D' is keyed by document and holds positions in the document; any other list is
// keyed by block and holds block offsets, of which only those inside the hit's document count.
// Crash and error behaviour: nothing is written but what completing a left transition writes; a failed open leaves the handle's files closed
// by vlt_CloseSearchIndex, which the caller always calls.
#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "ngram/search/vltsearch.h"
#include "ngram/store/vltfiles.h"

namespace {

void copyText(char *dst, size_t size, const char *src) {
  size_t n = src ? std::strlen(src) : 0;
  if (n >= size) n = size - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Header and sparse index of an opened part `i`, the sparse index from the cache when allowed.
int takePart(VLT_SEARCHHANDLE *h, int i, bool cacheUsable, uint8_t image[VLT_HEADER_SIZE], VLT_STATUS *gsp) {
  VLT_OPENPART *p = &h->part[i];
  VltHeader hdr;
  if (vlt_ReadIndexHeader(&p->files, &hdr, nullptr, gsp) != 0) return gsp->retcode;
  if (vlt_TakeIndexHeader(p, hdr, gsp) != 0) return gsp->retcode;
  if (vlt_CheckPartHeader(p, gsp) != 0) return gsp->retcode;
  if (p->files.key.readAt(image, VLT_HEADER_SIZE, 0) != VLT_HEADER_SIZE)
    return vlt_SetError(gsp, 4, 202, vlt_MakeFileName(&p->files, 0).c_str());
  if (cacheUsable && h->cacheValid[i] && std::memcmp(image, h->cacheHeader[i], VLT_HEADER_SIZE) == 0) {
    p->sparse = h->cacheSparse[i];
    return 0;
  }
  ++h->sparseReads;
  return vlt_ReadIndexHeader(&p->files, &hdr, &p->sparse, gsp);
}

// Opens part `i` (0 primary, 1 secondary, 2/3 their X variants). Answers 0 with *opened false
// when the part does not exist and may be absent.
int openPart(VLT_SEARCHHANDLE *h, int i, bool cacheUsable, uint8_t image[VLT_HEADER_SIZE], bool *opened,
             VLT_STATUS *gsp) {
  *opened = false;
  VLT_OPENPART *p = &h->part[i];
  if (vlt_SetIndexName(&p->files, h->idxname, h->idxdir, i % 2, i / 2, h->letters, gsp) != 0) return gsp->retcode;
  VLT_STATUS local;
  vlt_StatusClear(&local);
  if (vlt_OpenIndexFiles(&p->files, 'r', &local) != 0) {
    vlt_CloseIndexFiles(&p->files, nullptr);
    // A part with one of its files lost is damaged, not absent.
    if (vlt_IndexExists(&p->files) == 'N' && !vlt_IndexPartLost(&p->files)) {
      if (i == VLT_PART_PRIM) return vlt_SetError(gsp, 20, 0);
      return 0;
    }
    return vlt_SetError(gsp, local.retcode, local.errcode, local.errfname1);
  }
  h->present[i] = true;
  *opened = true;
  return takePart(h, i, cacheUsable, image, gsp);
}

// True when the parts left open behind `h` (vlt_ParkSearchIndex) are still those of index
// `name` in `dir` as it stands (VltKeptFiles). The X parts follow from the headers of the
// unchanged normal parts. Stale views are impossible: a kept file's bytes never change while its
// name is unchanged (index parts are written as new copies and renamed into place).
bool keptUsable(const VLT_SEARCHHANDLE *h, const char *name, const char *dir, const char *letters) {
  return h->kept && std::strcmp(h->idxname, name) == 0 && std::strcmp(h->idxdir, dir) == 0 &&
         std::strcmp(h->letters, letters) == 0 && h->keptFiles.unchanged();
}

// Notes the parts just opened under the shared lock, after h->keptFiles.begin().
void keepOpened(VLT_SEARCHHANDLE *h, const char *dir) {
  h->kept = false;
  if (std::strchr(dir, '\t')) return;
  for (int i = 0; i < 4; ++i) {
    if (h->present[i]) {
      if (!h->keptFiles.notePresent(h->part[i].files)) return;
    } else if (i == VLT_PART_SEC) {
      h->keptFiles.noteAbsent(h->part[i].files);
    }
  }
  h->kept = true;
}

}  // namespace

int vlt_OpenSearchIndex(VLT_SEARCHHANDLE *h, const char *name, const char *dir, const char *letters,
                        VLT_STATUS *gsp) {
  if (keptUsable(h, name, dir, letters)) {
    for (int i = 0; i < 4; ++i) {
      if (!h->present[i]) continue;
      h->part[i].files.keyPos = h->part[i].files.postPos = 0;
    }
    ++h->opensKept;
    return 0;
  }
  h->kept = false;
  bool cacheUsable = std::strcmp(h->cacheName, name) == 0 && std::strcmp(h->cacheDir, dir) == 0 &&
                     std::strcmp(h->cacheLetters, letters) == 0;
  copyText(h->idxname, sizeof h->idxname, name);
  copyText(h->idxdir, sizeof h->idxdir, dir);
  copyText(h->letters, sizeof h->letters, letters);
  for (int i = 0; i < 4; ++i) {
    vlt_CloseIndexFiles(&h->part[i].files, nullptr);
    h->part[i].sparse.clear();
    // A search's parts are read only, and kept only while their files are unchanged.
    h->part[i].keepBlockMap = true;
    h->part[i].blockCache.clear();
    h->present[i] = false;
  }
  uint8_t images[4][VLT_HEADER_SIZE] = {};
  // The parts are opened under the shared lock of the index directories, so no transition runs
  // between the opening of two parts. A record found under it was left by a change whose writer
  // is gone (a live writer holds the lock exclusively until its record is removed): it is
  // completed under the exclusive lock, read again there, and the parts are opened under that one.
  VltDirLock lock;
  int rc = lock.take(dir, false, gsp);
  if (rc == 0 && vlt_TransitionRecorded(dir, name)) {
    rc = lock.take(dir, true, gsp);
    if (rc == 0) rc = vlt_CompleteTransitionHeld(dir, name, gsp);
  }
  // The stamp is taken before any part is opened, under the lock after any record left was
  // completed (VltKeptFiles::begin).
  if (rc == 0) h->keptFiles.begin(dir, name);
  for (int base = 0; base < 2 && rc == 0; ++base) {
    bool opened = false;
    rc = openPart(h, base, cacheUsable, images[base], &opened, gsp);
    if (rc != 0 || !opened) break;
    const VltHeader &hd = h->part[base].hdr;
    if (hd.varPatterns > hd.numItemPatterns) {
      rc = openPart(h, base + 2, cacheUsable, images[base + 2], &opened, gsp);
      if (rc == 0 && !opened) rc = vlt_SetError(gsp, 3, 223, vlt_MakeFileName(&h->part[base + 2].files, 0).c_str());
    }
  }
  if (rc == 0) keepOpened(h, dir);
  // Renew the cache (invariant 1).
  copyText(h->cacheName, sizeof h->cacheName, rc == 0 ? name : "");
  copyText(h->cacheDir, sizeof h->cacheDir, rc == 0 ? dir : "");
  copyText(h->cacheLetters, sizeof h->cacheLetters, rc == 0 ? letters : "");
  for (int i = 0; i < 4; ++i) {
    h->cacheValid[i] = rc == 0 && h->present[i];
    if (h->cacheValid[i]) {
      std::memcpy(h->cacheHeader[i], images[i], VLT_HEADER_SIZE);
      h->cacheSparse[i] = h->part[i].sparse;
    } else {
      h->cacheSparse[i].clear();
    }
  }
  return rc;
}

void vlt_CloseSearchIndex(VLT_SEARCHHANDLE *h) {
  h->kept = false;
  for (int i = 0; i < 4; ++i) {
    vlt_CloseIndexFiles(&h->part[i].files, nullptr);
    h->part[i].sparse.clear();
    h->part[i].blockCache.clear();
    h->present[i] = false;
  }
}

void vlt_ParkSearchIndex(VLT_SEARCHHANDLE *h) {
  // A part that is not kept open gives its read-ahead blocks and its block map back; a kept one
  // holds them, since its files do not change while it serves (keptUsable), so what was read
  // serves the next search.
  if (h->kept) return;
  for (int i = 0; i < 4; ++i) {
    vlt_CloseIndexFiles(&h->part[i].files, nullptr);
    h->part[i].blockCache.clear();
  }
}

// ---- Unit reader -------------------------------------------------------------------------------

int vlt_UnitReaderOpen(VLT_OPENPART *p, VLT_UNITREADER *u, int number, VLT_STATUS *gsp) {
  if (number < 0 || number > 32) return vlt_SetError(gsp, 17, 259);
  u->number = number;
  u->doc = -1;
  u->values.clear();
  u->open = true;
  const VltPattEntry &e = p->hdr.special[number];
  if (vlt_PostCurOpen(&p->files, &u->cur, e, 0, gsp) != 0) return gsp->retcode;
  if (e.kind == 'D' && e.len > 0 && p->hdr.skipEntries > 0) {
    // The skip directory lists the header slots first; find this slot's entry.
    for (int s = 0; s < p->hdr.skipEntries; ++s) {
      VltSkipDirEntry se;
      if (vlt_ReadSkipDirEntry(&p->files, p->hdr, s, &se, gsp) != 0) return gsp->retcode;
      if (se.source == 0 && se.number == number)
        return vlt_PostCurLoadSkip(&p->files, p->hdr, number, s, &u->cur, gsp);
      if (se.source != 0) break;
    }
  }
  return 0;
}

int vlt_UnitBounds(VLT_OPENPART *p, VLT_UNITREADER *u, const VLT_OCC &hit, const VLT_DOCANSWER *where,
                   VLT_STATUS *gsp) {
  if (u->number < 0 || u->number > 32) return vlt_SetError(gsp, 17, 259);
  const bool blocked = p->hdr.blockLength > 0;
  if (blocked && !where) return vlt_SetError(gsp, 17, 260);
  // A list of kind 'D' holds document numbers and positions in the document; in a blocked part
  // any other holds blocks and block offsets.
  const bool byBlock = blocked && p->hdr.special[u->number].kind != 'D';
  const int32_t key = byBlock ? where->block : blocked ? where->doc : static_cast<int32_t>(hit.occ_doc);
  const int32_t pos = byBlock ? hit.occ_pos : blocked ? where->pos : hit.occ_pos;
  if (u->doc != key) {
    // Read the list's positions for the document (block) once; hits of it are then answered
    // from them.
    u->values.clear();
    u->doc = -1;
    if (u->cur.doc > key) {
      // An earlier document than the cursor (callers go in document order; this is rare): start
      // the cursor again, keeping its skip table.
      std::vector<std::pair<int32_t, uint32_t>> skip;
      skip.swap(u->cur.skip);
      if (vlt_PostCurOpen(&p->files, &u->cur, p->hdr.special[u->number], 0, gsp) != 0) return gsp->retcode;
      u->cur.skip.swap(skip);
      u->cur.skipNext = 0;
    }
    if (vlt_PostCurSeekDoc(&p->files, &u->cur, key, gsp) != 0) return gsp->retcode;
    if (!u->cur.end && u->cur.doc == key) {
      try {
        if (vlt_PostCurDrainPos(&p->files, &u->cur, INT64_MIN, &u->values, gsp) != 0) return gsp->retcode;
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 259);
      }
    }
    u->doc = key;
    u->after = 0;
  }
  // Unit number: 1 plus the boundaries at or before the position; the unit runs from the last of
  // them (1 when none) to the first after it (0x3FFFFFFF when none). A document without an entry
  // is unit 1 as a whole. Block offsets count only inside the document's extent and are taken
  // relative to its start.
  auto first = u->values.begin(), last = u->values.end();
  int32_t base = 0, docEnd = 0x3FFFFFFF;
  if (byBlock) {
    base = where->start;
    docEnd = where->end >= 0x3FFFFFFF ? 0x3FFFFFFF : where->end - where->start;
    first = std::upper_bound(first, last, where->start);
    last = std::upper_bound(first, last, where->end);
  }
  auto it = last;
  if (byBlock) {
    it = std::upper_bound(first, last, pos);
  } else {
    // Positions asked come mostly in ascending order: the search starts at the answer before when
    // the position lies past the value before it, and looks ahead in doubling steps.
    size_t lo = u->after <= u->values.size() && u->after > 0 && u->values[u->after - 1] <= pos ? u->after : 0;
    size_t step = 1, hi = lo;
    while (hi < u->values.size() && u->values[hi] <= pos) {
      lo = hi + 1;
      hi = std::min(u->values.size(), hi + step);
      step *= 2;
    }
    it = std::upper_bound(first + static_cast<ptrdiff_t>(lo), first + static_cast<ptrdiff_t>(hi), pos);
    u->after = static_cast<size_t>(it - first);
  }
  const int32_t k = static_cast<int32_t>(it - first);
  u->unit = k + 1;
  u->start = k > 0 ? *(it - 1) - base : 1;
  u->end = it != last ? std::min(*it - base, docEnd) : docEnd;
  return 0;
}
