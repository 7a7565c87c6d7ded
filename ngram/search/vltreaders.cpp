// Readers of the combination step (term hit readers over the intermediate set, field readers) and
// the ranked output of a result set.
//
// Design: the intermediate set keeps the first hits in memory and the rest in its spill file.
// Each term's hits are a contiguous range of the set; a reader takes hits from memory while their
// index is below the hits in memory, else from its window, a share of one buffer of at most
// VLT_SET_READBUF hits (256 KB: few reads of the file per term) that the readers whose hits reach
// into the file divide among themselves; a window is refilled by one read of the file at
// (index - hits in memory) x 16.
// Invariants: (1) a reader's window [winFirst, winEnd) holds exactly those hits of the file;
// (2) a reader never reads outside its range [first, end); (3) every record read from the spill
// file is taken as the hit codec would decode it, and a short read is an error (4/264), never a partial hit.
// Ranked output: the hits of each ranked document move, in rank order, from the old memory block
// to a new set for the result record; a rank entry whose hits do not lie in the block is 17/279.
#include <algorithm>
#include <cstring>
#include <new>

#include "ngram/search/vltsearch.h"

int vlt_HitReadersOpen(VLT_HITREADERS *rs, VLT_HITREADER *r, int count, VLT_RESSET *set, VLT_STATUS *gsp) {
  rs->set = set;
  int inFile = 0;
  int64_t fileHits = static_cast<int64_t>(set->hits) - set->inMemory;
  for (int i = 0; i < count; ++i) {
    r[i].first = std::max(0, std::min(r[i].first, set->hits));
    r[i].end = std::max(r[i].first, std::min(r[i].end, set->hits));
    r[i].next = r[i].first;
    r[i].winFirst = r[i].winEnd = r[i].winOff = r[i].winCap = 0;
    r[i].cur = VLT_OCC{};
    r[i].cur.occ_doc = 0xFFFFFFFFu;
    r[i].atEnd = false;
    r[i].skipDoc = -1;
    r[i].skipPos = 0;
    if (r[i].end > set->inMemory && r[i].end > r[i].first) ++inFile;
  }
  if (inFile == 0 || fileHits <= 0) return 0;
  int64_t size = std::max<int64_t>(std::min<int64_t>(set->readBufLimit, fileHits), inFile);
  try {
    vlt_HitBlockTake(&rs->buf, static_cast<size_t>(size));
    rs->buf.assign(static_cast<size_t>(size), VLT_OCC{});
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
    rs->raw.assign(16 * static_cast<size_t>(size), 0);
#endif
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 262);
  }
  if (set->fileName.empty()) return vlt_SetError(gsp, 17, 262);
  if (vlt_WfOpen(&rs->file, set->fileName.c_str(), 'r', 262, gsp) != 0) return gsp->retcode;
  rs->fileOpen = true;
  int64_t left = size, off = 0;
  int toServe = inFile;
  for (int i = 0; i < count; ++i) {
    if (!(r[i].end > set->inMemory && r[i].end > r[i].first)) continue;
    int64_t share = std::max<int64_t>(1, left / toServe);
    share = std::min<int64_t>(share, r[i].end - r[i].first);
    r[i].winOff = static_cast<int32_t>(off);
    r[i].winCap = static_cast<int32_t>(share);
    off += share;
    left -= share;
    --toServe;
  }
  return 0;
}

void vlt_HitReadersClose(VLT_HITREADERS *rs) {
  if (rs->fileOpen) (void)rs->file.file.close();
  rs->fileOpen = false;
  vlt_HitBlockGive(&rs->buf);
  std::vector<uint8_t>().swap(rs->raw);
}

namespace {

int readHit(VLT_HITREADERS *rs, VLT_HITREADER *r, int32_t i, VLT_OCC *out, VLT_STATUS *gsp) {
  VLT_RESSET *set = rs->set;
  if (i < set->inMemory) {
    *out = set->mem[static_cast<size_t>(i)];
    return 0;
  }
  if (i < r->winFirst || i >= r->winEnd) {
    if (!rs->fileOpen || r->winCap <= 0) return vlt_SetError(gsp, 17, 264);
    int32_t n = std::min(r->winCap, r->end - i);
    // One read fills the whole window (a window is a share of the hit buffer). On a little-endian
    // host the records are the hits' own image and are read straight into the window; elsewhere
    // through the raw buffer (as many records as the hit buffer) and the codec.
    if (static_cast<size_t>(r->winOff) + static_cast<size_t>(n) > rs->buf.size()) return vlt_SetError(gsp, 17, 264);
    int64_t at = static_cast<int64_t>(i - set->inMemory) * 16;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    void *block = rs->buf.data() + r->winOff;
    if (vlt_WfRead(&rs->file, at, block, 16 * static_cast<size_t>(n), 264, gsp) < 0) return gsp->retcode;
#else
    uint8_t *block = rs->raw.data() + 16 * static_cast<size_t>(r->winOff);
    if (vlt_WfRead(&rs->file, at, block, 16 * static_cast<size_t>(n), 264, gsp) < 0) return gsp->retcode;
    for (int32_t j = 0; j < n; ++j) vlt_DecodeOcc(block + 16 * j, &rs->buf[static_cast<size_t>(r->winOff + j)]);
#endif
    r->winFirst = i;
    r->winEnd = i + n;
  }
  *out = rs->buf[static_cast<size_t>(r->winOff + (i - r->winFirst))];
  return 0;
}

bool before(const VLT_OCC &o, int32_t doc, int32_t pos) {
  int32_t d = static_cast<int32_t>(o.occ_doc);
  return d < doc || (d == doc && o.occ_pos < pos);
}

}  // namespace

int vlt_HitReaderNext(VLT_HITREADERS *rs, VLT_HITREADER *r, int mode, int32_t doc, int32_t pos, VLT_STATUS *gsp) {
  if (mode == 4) doc = r->skipDoc, pos = r->skipPos;
  if (mode == 3) ++doc, pos = 0;
  for (;;) {
    if (r->next >= r->end) {
      r->atEnd = true;
      r->cur = VLT_OCC{};
      return 0;
    }
    if (readHit(rs, r, r->next, &r->cur, gsp) != 0) return gsp->retcode;
    ++r->next;
    if (r->blockedPart && r->blockMap) {
      // A document number of a BACKREF hit: to the block and offset of its document.
      bool found = false;
      int32_t block = 0, base = 0;
      if (vlt_BlockMapFindDoc(r->blockedPart, r->blockMap, static_cast<int32_t>(r->cur.occ_doc), &found, &block,
                              &base, gsp) != 0)
        return gsp->retcode;
      if (!found) continue;  // a document this part does not hold
      r->cur.occ_doc = static_cast<uint32_t>(block);
      r->cur.occ_pos = base + r->cur.occ_pos;
    }
    if (mode == 1 || !before(r->cur, doc, pos)) return 0;
  }
}

int vlt_HitReaderDocRun(VLT_HITREADERS *rs, VLT_HITREADER *r, std::vector<VLT_OCC> *out, VLT_STATUS *gsp) {
  if (r->atEnd) return 0;
  const uint32_t doc = r->cur.occ_doc;
  out->push_back(r->cur);
  const VLT_RESSET *set = rs->set;
  // The hits in memory are scanned in place: no per-hit call.
  if (!r->blockedPart && r->next < set->inMemory) {
    const int32_t stop = std::min(r->end, set->inMemory);
    const VLT_OCC *m = set->mem.data();
    int32_t i = r->next;
    while (i < stop && m[i].occ_doc == doc) ++i;
    out->insert(out->end(), m + r->next, m + i);
    r->next = i;
    if (i < stop) {
      r->cur = m[i];
      r->next = i + 1;
      return 0;
    }
  }
  for (;;) {
    // The hits already in the reader's window, scanned in place.
    if (!r->blockedPart && r->next >= set->inMemory && r->next >= r->winFirst && r->next < r->winEnd) {
      const int32_t stop = std::min(r->end, r->winEnd);
      const VLT_OCC *w = rs->buf.data() + r->winOff;  // hit winFirst
      const int32_t base = r->winFirst;
      int32_t i = r->next;
      while (i < stop && w[i - base].occ_doc == doc) ++i;
      out->insert(out->end(), w + (r->next - base), w + (i - base));
      r->next = i;
      if (i < stop) {
        r->cur = w[i - base];
        r->next = i + 1;
        return 0;
      }
    }
    if (vlt_HitReaderNext(rs, r, 1, 0, 0, gsp) != 0) return gsp->retcode;
    if (r->atEnd || r->cur.occ_doc != doc) return 0;
    out->push_back(r->cur);
  }
}

// ---- Field readers ---------------------------------------------------------------------------------

int vlt_FieldReaderOpen(VLT_OPENPART *p, VLT_FIELDREADER *f, int field, VLT_STATUS *gsp) {
  f->field = field;
  f->absent = 'Y';
  f->doc = -1;
  f->values.clear();
  int32_t number = -1;
  if (vlt_FindNumberPattern(field, p, &f->entry, &number, gsp) != 0) return gsp->retcode;
  if (number < 0 || f->entry.kind == 0) return 0;
  if (vlt_PostCurOpen(&p->files, &f->cur, f->entry, 0, gsp) != 0) return gsp->retcode;
  // The skip table of a directory entry: the skip directory lists the header slots first.
  for (int s = 0; s < p->hdr.skipEntries; ++s) {
    VltSkipDirEntry se;
    if (vlt_ReadSkipDirEntry(&p->files, p->hdr, s, &se, gsp) != 0) return gsp->retcode;
    if (se.source == 1 && se.number == number) {
      if (vlt_PostCurLoadSkip(&p->files, p->hdr, number, s, &f->cur, gsp) != 0) return gsp->retcode;
      break;
    }
  }
  f->absent = 'N';
  return 0;
}

int vlt_FieldCheck(VLT_OPENPART *p, VLT_FIELDREADER *f, const VLT_OCC &hit, bool *pass, VLT_STATUS *gsp) {
  *pass = false;
  if (f->absent == 'Y') return 0;
  const int32_t doc = static_cast<int32_t>(hit.occ_doc);
  if (f->doc != doc) {
    if (f->cur.doc > doc && vlt_PostCurOpen(&p->files, &f->cur, f->entry, 0, gsp) != 0) return gsp->retcode;
    f->values.clear();
    f->doc = doc;
    if (vlt_PostCurSeekDoc(&p->files, &f->cur, doc, gsp) != 0) return gsp->retcode;
    if (!f->cur.end && f->cur.doc == doc) {
      int r;
      while ((r = vlt_PostCurReadOne(&p->files, &f->cur, false, gsp)) == 1) {
        try {
          f->values.push_back(static_cast<int32_t>(f->cur.value));
        } catch (const std::bad_alloc &) {
          return vlt_SetError(gsp, 11, 259);
        }
      }
      if (r < 0) return gsp->retcode;
    }
  }
  auto it = std::upper_bound(f->values.begin(), f->values.end(), hit.occ_pos);
  size_t k = static_cast<size_t>(it - f->values.begin());
  if (it == f->values.end() || k % 2 == 0) return 0;  // the next value is not an end value
  *pass = f->values[k - 1] <= hit.occ_pos && static_cast<int64_t>(hit.occ_pos) + hit.occ_len <= f->values[k];
  return 0;
}

// ---- Ranked output -----------------------------------------------------------------------------------

int vlt_ResSetWrite(VLT_RESSET *s, const char *workDir, VLT_RESULT *res, const VLT_RANKINFO *rank,
                    VLT_STATUS *gsp) {
  if (s->kind != 'M') return vlt_SetError(gsp, 17, 279);
  std::vector<VLT_RANKENTRY> list;
  std::vector<VLT_OCC> old;
  list.swap(s->rank);
  old.swap(s->mem);
  const int32_t oldCount = s->inMemory;
  vlt_ResSetFree(s);
  if (vlt_ResSetInit(s, workDir, 0, 0, res, nullptr, nullptr, gsp) != 0) return gsp->retcode;
  int64_t total = 0;
  for (VLT_RANKENTRY &e : list) {
    if (e.first < 0 || e.count < 0 || static_cast<int64_t>(e.first) + e.count > oldCount)
      return vlt_SetError(gsp, 17, 279);
    int32_t at = s->hits;
    if (e.count > 0 && vlt_ResSetAdd(s, old.data() + e.first, e.count, gsp) != 0) return gsp->retcode;
    e.first = at;
    total += e.count;
  }
  std::vector<VLT_OCC>().swap(old);
  if (vlt_ResSetCloseFile(s, gsp) != 0) return gsp->retcode;
  if (vlt_ResSetFinish(s, res, gsp) != 0) return gsp->retcode;
  res->result_occnum = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  res->result_docnum = static_cast<int32_t>(list.size());
  if (res->res_type == 2 && res->res_handle) {
    VLT_RESULTHANDLE *b = static_cast<VLT_RESULTHANDLE *>(res->res_handle);
    try {
      b->scores.reserve(list.size());
      for (const VLT_RANKENTRY &e : list) b->scores.push_back(e.score);
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 286);
    }
  }
  if (rank && rank->rankdoc) {
    size_t n = list.size();
    if (rank->rankcount > 0) n = std::min(n, static_cast<size_t>(rank->rankcount));
    if (n > 0) std::memcpy(rank->rankdoc, list.data(), n * sizeof(VLT_RANKENTRY));
  }
  return 0;
}
