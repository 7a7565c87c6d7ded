// Document deletion: two calls that rewrite the parts of both index kinds without the occurrences
// of given documents.
//
// VLT_deleteDoc writes, per kind, new copies ("!1" for the primary part, "!2" for the secondary
// part, normal and X variant, in the index directory) of the parts whose document range holds a
// number to delete, and answers a handle; VLT_deleteDocFinish with 'G' puts the copies in place,
// with 'C' deletes them. Invariants: (1) until the finish the index files are untouched; (2) a
// failed or cancelled start leaves no copies; (3) the 'G' finish of both kinds is one crash-safe
// transition of the storage layer, so a kill leaves the old or the new index for both kinds;
// (4) a list whose records hold no deleted document is copied byte for byte, and of the other
// lists only the records with deleted documents are decoded and re-encoded (a record after a
// dropped one gets a new header whose delta spans the dropped one); (5) every record is checked
// against its list (a header or data past the list's end is 16/416, a document number past
// 0xFFFFFFF 16/418) before its bytes are used.
// Numbers are signed 32-bit; one outside 0..0xFFFFFFF matches nothing and one given twice is
// deleted once. In an index with blocks, the block map gives the range of positions of each
// deleted document inside its block; lists of kind 'D' (document-numbered) drop whole records.
// The X part of a rewritten part is renumbered through the word map: each word pattern's old
// number maps to its new one (minus the slots of removed words before it) or to nothing.
// Output is staged in a copy buffer of at most 4 MiB and written in pieces of that size.
#include "ngram/build/vltmergeif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "ngram/base/vltsysparm.h"
#include "ngram/base/vlttrace.h"
#include "ngram/build/vltcreate.h"
#include "ngram/store/vltcodes.h"
#include "ngram/store/vltpost.h"
#include "ngram/text/vltchar.h"

namespace {

// kRangeEnd closes the range of a document that has no later start in its block. kDocMax bounds
// both the numbers accepted for deletion and the record numbers decoded from the lists.
enum : int64_t { kCopyMax = 0x400000, kRangeEnd = 0x3FFFFFFF, kDocMax = 0xFFFFFFF };

// State kept between the start and the finish. The set numbers follow a pattern the code relies
// on: adding 2 to a source set gives its new copy, and adding 4 gives the X variant, so the
// primary X part is set 4 and its copy is set 6.
struct VLT_DELETWRK {
  char eye[12];
  VLT_INDEXFILES sets[8];  // 0 primary, 1 secondary, 2 new primary, 3 new secondary; 4-7 the X variant
  // The outcomes steer the finish: 'N' leaves the part as it is, 'R' puts the new copy in its
  // place, and 'D', used for X parts, deletes the old files.
  char priOut, secOut, priX, secX, display;
  char name[16];
  char dir[VLT_DIR_MAX];
};

std::set<const void *> &liveAreas() {
  static std::set<const void *> s;
  return s;
}

VLT_DELETWRK *areaOf(void *p) {
  // Membership is tested before the pointer is dereferenced, so a pointer to an area already
  // released is rejected without reading its memory.
  if (!p || !liveAreas().count(p)) return nullptr;
  VLT_DELETWRK *dw = static_cast<VLT_DELETWRK *>(p);
  return std::memcmp(dw->eye, "DELETWRK", 8) == 0 ? dw : nullptr;
}

void deleteSet(VLT_INDEXFILES *f) {
  // Uses a status of its own, so that a failing cleanup does not overwrite the error the caller is
  // about to report.
  VLT_STATUS s;
  vlt_StatusClear(&s);
  vlt_IndexExists(f);
  (void)vlt_DeleteIndexFiles(f, &s);
}

void show(int display, const char *text) {
  if (display == 'D') {
    std::fputs(text, stdout);
    // Progress text may end without a newline, so it is flushed to appear at once.
    std::fflush(stdout);
  }
}

// A deleted document's positions in its block: start < p <= end.
struct Range {
  int32_t block;
  // With a start of 10 and the next document starting at 25, positions 11 to 25 belong to the
  // document. Position 10 still belongs to the one before.
  int64_t start, end;
};

// The output of one part: records staged in the copy buffer.
struct Out {
  VLT_INDEXFILES *f;
  std::vector<uint8_t> *buf;
  int64_t cap;
  int flush(VLT_STATUS *gsp) {
    if (buf->empty()) return 0;
    // postPos moves on and the buffer is cleared only after a successful write, so pos() stays
    // consistent with what the file holds.
    if (!f->post.writeAt(buf->data(), buf->size(), f->postPos))
      return vlt_SetError(gsp, 5, 23, vlt_MakeFileName(f, 1).c_str());
    f->postPos += static_cast<int64_t>(buf->size());
    buf->clear();
    return 0;
  }
  int put(const uint8_t *p, size_t n, int ec, VLT_STATUS *gsp) {
    // Staged bytes go out before a piece that no longer fits, which keeps the file in order. With
    // a capacity of 100 and 80 bytes staged, a piece of 30 causes a flush and is then staged,
    // while one of 150 causes a flush and is written directly. With a capacity of 0 each non-empty
    // piece is written directly.
    if (static_cast<int64_t>(buf->size() + n) > cap && flush(gsp) != 0) return gsp->retcode;
    if (static_cast<int64_t>(n) > cap) {
      if (!f->post.writeAt(p, n, f->postPos)) return vlt_SetError(gsp, 5, ec, vlt_MakeFileName(f, 1).c_str());
      f->postPos += static_cast<int64_t>(n);
      return 0;
    }
    buf->insert(buf->end(), p, p + n);
    return 0;
  }
  // The position the next byte will get in the file, counting staged bytes as if they were already
  // written.
  int64_t pos() const { return f->postPos + static_cast<int64_t>(buf->size()); }
};

// What the rewrite does with one record.
enum Action { kKeep, kDrop, kReplace };

// Reads an entry's list into `list` (checked against the posting file: 16/416).
int readList(VLT_INDEXFILES *src, const VltPattEntry &e, std::vector<uint8_t> *list, VLT_STATUS *gsp) {
  int64_t size = src->post.size();
  if (size < 0) return vlt_SetError(gsp, 6, 21, vlt_MakeFileName(src, 1).c_str());
  // The sum is formed in 64 bits, because a position and a length of 32 bits each could wrap
  // around and pass the test.
  if (static_cast<int64_t>(e.pos) + e.len > size) return vlt_SetError(gsp, 16, 416, vlt_MakeFileName(src, 1).c_str());
  try {
    list->resize(e.len);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 417);
  }
  // An empty list needs no read. A short read counts as an error just like a failed one.
  if (e.len && src->post.readAt(list->data(), e.len, e.pos) != static_cast<ptrdiff_t>(e.len))
    return vlt_SetError(gsp, 4, 22, vlt_MakeFileName(src, 1).c_str());
  return 0;
}

// Decodes the single values of a record's data into positions (value deltas from 0).
int decodePositions(const uint8_t *p, uint32_t len, std::vector<int64_t> *out, VLT_STATUS *gsp) {
  out->clear();
  int64_t v = 0;
  for (uint32_t at = 0; at < len;) {
    // Each value is added to the running sum: deltas 5, 3, 4 give positions 5, 8, 12. A result of
    // 0 from the decoder means that the remaining bytes hold no complete value.
    uint32_t d;
    int n = vlt_DecodeValue(p + at, len - at, &d);
    if (n == 0) return vlt_SetError(gsp, 16, 416);
    at += static_cast<uint32_t>(n);
    v += d;
    out->push_back(v);
  }
  return 0;
}

// Rewrites one list: `decide(doc, data, len, &newDoc, &buf)` answers an Action (or -1 on failure).
// Kept records whose delta is unchanged are copied with their header; runs of them in one piece.
template <typename Decide>
int rewriteList(VLT_INDEXFILES *src, Out *out, VltPattEntry *e, std::vector<uint8_t> *list, Decide decide,
                VLT_STATUS *gsp) {
  if (readList(src, *e, list, gsp) != 0) return gsp->retcode;
  const uint8_t *p = list->data();
  size_t len = list->size();
  int64_t start = out->pos();
  // Two chains of numbers run in parallel: lastSrc is the base for decoding source deltas,
  // lastKept the base for encoding the output. Both start at -1, so a first delta of 1 stands for
  // document 0.
  int64_t lastSrc = -1, lastKept = -1;
  size_t runStart = 0, runEnd = 0;
  // The pending run lies before the current record in the list, so it must be put out before
  // anything else is written.
  auto flushRun = [&]() -> int {
    if (runEnd > runStart && out->put(p + runStart, runEnd - runStart, 26, gsp) != 0) return gsp->retcode;
    runStart = runEnd = 0;
    return 0;
  };
  VLT_POSTBUF buf;
  for (size_t at = 0; at < len;) {
    uint32_t delta, dlen;
    int n = vlt_DecodeRecordHeader(p + at, len - at, &delta, &dlen);
    // The data length is compared with what is left after the header, so the subtraction cannot go
    // below zero and next never passes the end of the list.
    if (n == 0 || dlen > len - at - static_cast<size_t>(n))
      return vlt_SetError(gsp, 16, 416, vlt_MakeFileName(src, 1).c_str());
    int64_t doc = lastSrc + delta;
    if (doc < 0 || doc > kDocMax) return vlt_SetError(gsp, 16, 418, vlt_MakeFileName(src, 1).c_str());
    const uint8_t *data = p + at + n;
    size_t next = at + static_cast<size_t>(n) + dlen;
    int64_t newDoc = doc;
    vlt_PostBufReset(&buf);
    int act = decide(static_cast<int32_t>(doc), data, dlen, &newDoc, &buf);
    if (act < 0) return gsp->retcode;
    // A header stays valid if the distance to the previous kept record is unchanged. Source
    // documents 3, 5, 9 have deltas 4, 2, 4. If 5 is dropped, 9 needs delta 6 and a new header,
    // but a following document 10 still has delta 1 and is copied again. The test compares
    // distances, so renumbered records can also be copied as they stand.
    if (act == kKeep && newDoc - lastKept == static_cast<int64_t>(delta)) {
      // The record does not follow directly on the pending run, so that run is written and a new
      // one begins here.
      if (runEnd != at) {
        if (flushRun() != 0) return gsp->retcode;
        runStart = at;
      }
      runEnd = next;
      lastKept = newDoc;
    } else if (act == kKeep || (act == kReplace && !buf.data.empty())) {
      // Reached by a kept record with a changed delta and by a replaced record that still has
      // data. A replaced record left without data matches neither branch and so disappears like a
      // dropped one.
      if (flushRun() != 0) return gsp->retcode;
      // Deltas are encoded as unsigned distances, so the new numbers must rise strictly.
      // Renumbering in an X part is what could break this.
      if (newDoc <= lastKept) return vlt_SetError(gsp, 17, 607);
      const uint8_t *d = act == kKeep ? data : buf.data.data();
      size_t dl = act == kKeep ? dlen : buf.data.size();
      uint8_t hdr[12];
      int hn = vlt_EncodeRecordHeader(static_cast<uint32_t>(newDoc - lastKept), static_cast<uint32_t>(dl), hdr);
      if (hn == 0) return vlt_SetError(gsp, 16, 418);
      if (out->put(hdr, static_cast<size_t>(hn), 25, gsp) != 0 || out->put(d, dl, 27, gsp) != 0) return gsp->retcode;
      lastKept = newDoc;
    }
    // Advances for dropped records too, because the next source delta counts from this record
    // whether or not it was kept.
    lastSrc = doc;
    at = next;
  }
  if (flushRun() != 0) return gsp->retcode;
  // The entry is redirected to the rewritten list. If no record was left, its length is 0 and
  // lastdoc is -1, and callers use the zero length to recognise an empty list.
  e->pos = static_cast<uint32_t>(start);
  e->len = static_cast<uint32_t>(out->pos() - start);
  e->lastdoc = static_cast<int32_t>(lastKept);
  return 0;
}

struct PartFiles {
  VLT_OPENPART src;
  VLT_INDEXFILES *dst;
};

int openPair(VLT_INDEXFILES *source, VLT_INDEXFILES *target, VLT_OPENPART *p, VltHeader *h, VLT_STATUS *gsp) {
  // The source is opened through a separate set of names inside p, so the caller's source set is
  // not the one opened.
  if (vlt_SetIndexName(&p->files, source->name, source->dir1, 0, source->variant, source->letters, gsp) != 0)
    return gsp->retcode;
  p->files.part = source->part;
  if (vlt_OpenPart(p, gsp) != 0) return gsp->retcode;
  *h = p->hdr;
  // The new header starts as a copy of the source header, then its counts, last numbers and
  // special entries are reset. The source values remain available in p->hdr.
  h->lastPostDoc = h->lastDoc = -1;
  h->fixedEntries = h->fixedSlots = h->varPatterns = h->varSlots = h->sparseEntries = 0;
  h->numItemPatterns = h->numberEntries = h->skipEntries = 0;
  for (int i = 0; i < VLT_SPECIALS; ++i) {
    h->special[i].pos = h->special[i].len = 0;
    h->special[i].lastdoc = -1;
  }
  vlt_IndexExists(target);
  if (vlt_OpenIndexFiles(target, 'w', gsp) != 0) return gsp->retcode;
  return vlt_StartPart(target, h, gsp);
}

int finishPart(VLT_OPENPART *p, VLT_INDEXFILES *target, VltHeader *h, Out *out, VLT_STATUS *gsp) {
  // Order matters here: staged records must reach the posting file before the sizes are checked,
  // and the header goes out before the files are closed. The key file is finished last, through a
  // fresh set of names for the closed target.
  if (out->flush(gsp) != 0) return gsp->retcode;
  if (vlt_CheckPartSizes(target, h, gsp) != 0) return gsp->retcode;
  if (vlt_WriteIndexHeader(target, h, gsp) != 0) return gsp->retcode;
  vlt_CloseIndexFiles(target, gsp);
  vlt_CloseIndexFiles(&p->files, gsp);
  if (gsp->retcode) return gsp->retcode;
  VLT_INDEXFILES g;
  if (vlt_SetIndexName(&g, target->name, target->dir1, 0, target->variant, target->letters, gsp) != 0)
    return gsp->retcode;
  g.part = target->part;
  return vlt_FinishKeyFile(&g, gsp);
}

// Writes one normal part without the deleted documents; `wordMap` receives per word slot of the
// source (relative to the first word slot) the slots of removed words before it, -1 for a word
// removed, -2 for a continuation slot.
int deleteDocsPart(VLT_INDEXFILES *source, VLT_INDEXFILES *target, const std::vector<int32_t> &numbers,
                   std::vector<int32_t> *wordMap, int display, std::vector<uint8_t> *copy, VLT_STATUS *gsp) {
  VLT_OPENPART p;
  VltHeader h;
  // openPair may fail with one or both sides open, so both are closed here.
  if (openPair(source, target, &p, &h, gsp) != 0) {
    vlt_CloseIndexFiles(&p.files, gsp);
    vlt_CloseIndexFiles(target, gsp);
    return gsp->retcode;
  }
  // From here on sh is the source header, which is only read, and h is the header being built for
  // the target.
  const VltHeader &sh = p.hdr;
  // The capacity reserved by the caller sets the staging limit. It can be 0 if the reservation
  // failed, and put() then writes directly.
  Out out{target, copy, static_cast<int64_t>(copy->capacity())};
  std::vector<uint8_t> list;
  std::vector<char> found(numbers.size(), 0);
  std::vector<Range> ranges;
  std::vector<int64_t> pos, kept;
  bool blocked = sh.blockLength > 0;
  int64_t removedOcc = 0, removedLen = 0, blockFound = 0;
  int32_t highAll = -1, highNonD = -1;
  int rc = 0;
  // Binary search, which relies on the numbers being sorted and free of duplicates. The index it
  // answers also addresses the found flags.
  auto numberIndex = [&](int32_t doc) -> long {
    auto it = std::lower_bound(numbers.begin(), numbers.end(), doc);
    return it != numbers.end() && *it == doc ? static_cast<long>(it - numbers.begin()) : -1;
  };
  // Block map: drop the pairs of deleted documents and note their position ranges.
  if (blocked && sh.special[40].len) {
    // The block map must be rewritten before the other lists, since they depend on the ranges
    // collected here.
    int32_t highKept = -1;
    VltPattEntry e = sh.special[40];
    rc = rewriteList(&p.files, &out, &e, &list, [&](int32_t block, const uint8_t *d, uint32_t len, int64_t *,
                                                    VLT_POSTBUF *b) -> int {
      std::vector<std::pair<int64_t, int64_t>> pairs;
      // Both sums start at -1 and each pair adds a document delta and a start delta. The value
      // pairs (4,1) and (2,30) therefore decode to document 3 starting at 0 and document 5
      // starting at 30.
      int64_t f = -1, s = -1;
      for (uint32_t at = 0; at < len;) {
        uint32_t v1, v2;
        int n1 = vlt_DecodeValue(d + at, len - at, &v1);
        int n2 = n1 ? vlt_DecodeValue(d + at + n1, len - at - static_cast<uint32_t>(n1), &v2) : 0;
        // The error is already recorded in gsp. The -1 is what tells rewriteList to stop.
        if (n1 == 0 || n2 == 0) return vlt_SetError(gsp, 16, 413), -1;
        at += static_cast<uint32_t>(n1 + n2);
        f += v1;
        s += v2;
        pairs.push_back({f, s});
      }
      bool any = false;
      for (auto &pr : pairs) any = any || numberIndex(static_cast<int32_t>(pr.first)) >= 0;
      if (!any) {
        // The record is copied unchanged, but its documents must still count towards the highest
        // one left.
        for (auto &pr : pairs) highKept = std::max<int32_t>(highKept, static_cast<int32_t>(pr.first));
        return kKeep;
      }
      for (auto &pr : pairs) {
        long ix = numberIndex(static_cast<int32_t>(pr.first));
        if (ix < 0) {
          // Surviving pairs keep their old start positions, so the positions of these documents in
          // the other lists need no change.
          if (vlt_PutPosting(b, pr.first, pr.second, gsp) != 0) return -1;
          highKept = std::max<int32_t>(highKept, static_cast<int32_t>(pr.first));
          continue;
        }
        // A range ends at the nearest larger start in the same block, whether or not that document
        // is deleted too. With starts 0, 30 and 70, deleting the second gives 30 < p <= 70, and
        // deleting the third gives 70 < p <= kRangeEnd.
        int64_t next = kRangeEnd;
        for (auto &o : pairs)
          if (o.second > pr.second) next = std::min(next, o.second);
        if (ranges.size() == ranges.capacity()) ranges.reserve(ranges.size() + 512);
        ranges.push_back({block, pr.second, next});
        // A document with parts in several blocks yields several ranges but is counted once.
        if (!found[static_cast<size_t>(ix)]) ++blockFound;
        found[static_cast<size_t>(ix)] = 1;
      }
      // If each document of the block was deleted, the buffer is empty and rewriteList drops the
      // block's record.
      return kReplace;
    }, gsp);
    if (rc == 0) {
      e.kind = sh.special[40].kind;
      // Unlike the other lists, the block map gets its entry even when nothing is left in it.
      rc = vlt_PutPattEntry(target, &h, e, 40, gsp);
    }
    // With blocks, the highest document comes from the map, because the records of ordinary lists
    // carry block numbers.
    h.lastDoc = highKept;
    // Sorted by block so that the ranges of one block lie together and can be found by binary
    // search.
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
      return a.block != b.block ? a.block < b.block : a.start < b.start;
    });
  }
  // One percent of the posting file, but at least 1, so that the division below is defined for
  // short files.
  int64_t handled = 0, shown = -1, step = std::max<int64_t>(sh.postLength / 100, 1);
  // One list: per-document (whole records) or by block ranges.
  auto one = [&](VltPattEntry *e, int special) -> int {
    bool perDoc = !blocked || e->kind == 'D';
    // Special lists are called with a number from 0 up and do not reduce the occurrence count.
    // Ordinary patterns are called with -1 and do.
    bool counts = special < 0;
    // Taken before the rewrite, which overwrites e->len with the new length.
    handled += e->len;
    if (display == 'D' && handled / step > shown) {
      shown = handled / step;
      std::printf("          %3ld%% \r", static_cast<long>(std::min<int64_t>(shown, 100)));
      std::fflush(stdout);
    }
    int r = rewriteList(&p.files, &out, e, &list, [&](int32_t doc, const uint8_t *d, uint32_t len, int64_t *,
                                                      VLT_POSTBUF *b) -> int {
      if (perDoc) {
        long ix = numberIndex(doc);
        if (ix < 0) return kKeep;
        found[static_cast<size_t>(ix)] = 1;
        if (decodePositions(d, len, &pos, gsp) != 0) return -1;
        if (counts) removedOcc += static_cast<int64_t>(pos.size());
        // The values of list 38 make up the total length, so those of a dropped document are added
        // up for the header.
        if (special == 38)
          for (int64_t v : pos) removedLen += v;
        return kDrop;
      }
      // The record number is a block here. The search answers the first range of that block, and a
      // block without ranges is kept without decoding its positions.
      auto it = std::lower_bound(ranges.begin(), ranges.end(), doc,
                                 [](const Range &a, int32_t blk) { return a.block < blk; });
      if (it == ranges.end() || it->block != doc) return kKeep;
      if (decodePositions(d, len, &pos, gsp) != 0) return -1;
      bool changed = false;
      for (int64_t v : pos) {
        const Range *hit = nullptr;
        // A position belongs to a deleted document if it lies after the start and not past the
        // end. Moving either bound by one would take a position from a neighbouring document.
        for (auto r2 = it; r2 != ranges.end() && r2->block == doc; ++r2)
          if (r2->start < v && v <= r2->end) hit = &*r2;
        if (!hit) {
          if (vlt_PutPosition(b, v, gsp) != 0) return -1;
          continue;
        }
        changed = true;
        if (counts) ++removedOcc;
        // With blocks, a length is the distance from the document's start: value 42 in a range
        // starting at 30 removes 12.
        if (special == 38) removedLen += v - hit->start;
      }
      // If no position was hit, the re-encoded buffer is ignored and the original bytes are
      // copied.
      return changed ? kReplace : kKeep;
    }, gsp);
    if (r != 0) return r;
    // Empty lists have lastdoc -1 and are skipped. Kind 'D' is kept apart because its records are
    // numbered by document even in an index with blocks.
    if (e->len) {
      highAll = std::max(highAll, e->lastdoc);
      if (e->kind != 'D') highNonD = std::max(highNonD, e->lastdoc);
    }
    return 0;
  };
  for (int s = 0; s < 40 && rc == 0; ++s) {
    if (sh.special[s].len == 0) continue;
    VltPattEntry e = sh.special[s];
    rc = one(&e, s);
    // A special list that became empty gets no entry, so its slot in the new header keeps the
    // reset values.
    if (rc == 0 && e.len) rc = vlt_PutPattEntry(target, &h, e, s, gsp);
  }
  // Slots at which no entry begins keep the -2. Take word A in one slot, a removed word B in two
  // and word C in one: the map becomes 0, -1, -2, 2, and the old number 3 of C turns into 1.
  wordMap->assign(static_cast<size_t>(std::max(sh.varSlots, 0)), -2);
  int32_t shift = 0;
  for (int32_t slot = 0; rc == 0 && slot < sh.fixedSlots + sh.varSlots;) {
    VltPattEntry e;
    if (vlt_ReadPattEntry(&p.files, &e, slot, sh, gsp) != 0) {
      rc = gsp->retcode;
      break;
    }
    int slots = e.kind == 'V' && e.slots > 1 ? e.slots : 1;
    // Must be computed before slot moves on. It is the word's number relative to the first word
    // slot, the form in which the X part refers to it.
    int32_t d = slot - sh.fixedSlots;
    slot += slots;
    // An entry already empty in the source is not rewritten, but below it is treated as removed
    // and widens the shift, since it gets no entry in the target either.
    if (e.len && (rc = one(&e, -1)) != 0) break;
    if (e.kind == 'V') {
      // A word entry outside the word slots would index past the map, so it ends the rewrite with
      // 17/608.
      if (d < 0 || d >= sh.varSlots) {
        rc = vlt_SetError(gsp, 17, 608);
        break;
      }
      (*wordMap)[static_cast<size_t>(d)] = e.len ? shift : -1;
      // The shift grows after the map entry is set and by the full number of slots, so it applies
      // to later words only.
      if (!e.len) shift += slots;
    }
    if (e.len) rc = vlt_PutPattEntry(target, &h, e, 41, gsp);
  }
  if (rc == 0) {
    show(display, "          100%");
    int64_t foundDocs = 0;
    for (char f : found) foundDocs += f;
    if (blocked) {
      h.lastPostDoc = sh.lastPostDoc;
      // Counts the documents found in the block map and not the found flags, which kind 'D' lists
      // can set as well. The highest block number stays that of the source, even if the last block
      // was emptied.
      h.documents = static_cast<int32_t>(sh.documents - blockFound);
    } else {
      // Without blocks both last numbers are taken from the rewritten lists: lastPostDoc leaves
      // out kind 'D' lists, lastDoc includes them.
      h.lastPostDoc = highNonD;
      h.lastDoc = highAll;
      h.documents = static_cast<int32_t>(sh.documents - foundDocs);
    }
    h.blockOffset = sh.blockOffset;
    // The totals are reduced by what was removed, not counted anew, because unchanged records are
    // never decoded.
    h.occurrences = static_cast<int32_t>(sh.occurrences - removedOcc);
    h.totalLength = static_cast<int32_t>(sh.totalLength - removedLen);
    rc = finishPart(&p, target, &h, &out, gsp);
  }
  vlt_CloseIndexFiles(&p.files, gsp);
  vlt_CloseIndexFiles(target, gsp);
  return rc ? rc : gsp->retcode;
}

// Rewrites an X part through the word map of its normal part: documents renumbered, the
// documents of removed words dropped.
int xDeleteDocs(VLT_INDEXFILES *source, VLT_INDEXFILES *target, const std::vector<int32_t> &wordMap,
                std::vector<uint8_t> *copy, VLT_STATUS *gsp) {
  VLT_OPENPART p;
  VltHeader h;
  if (openPair(source, target, &p, &h, gsp) != 0) {
    vlt_CloseIndexFiles(&p.files, gsp);
    vlt_CloseIndexFiles(target, gsp);
    return gsp->retcode;
  }
  const VltHeader &sh = p.hdr;
  Out out{target, copy, static_cast<int64_t>(copy->capacity())};
  std::vector<uint8_t> list;
  std::vector<int64_t> pos;
  // The document numbers of an X part are word numbers. This marks the new numbers already seen,
  // so that a word occurring in many lists is counted as one document.
  std::vector<bool> seen(wordMap.size(), false);
  int64_t removedOcc = 0, docs = 0;
  int32_t high = -1;
  int rc = 0;
  auto one = [&](VltPattEntry *e, bool counts) -> int {
    int r = rewriteList(&p.files, &out, e, &list, [&](int32_t doc, const uint8_t *d, uint32_t len, int64_t *nd,
                                                      VLT_POSTBUF *) -> int {
      // A number outside the map, or one that points into the middle of a longer word entry, means
      // that the X part does not match its normal part. The rewrite stops with 17/604.
      if (doc < 0 || static_cast<size_t>(doc) >= wordMap.size() || wordMap[static_cast<size_t>(doc)] == -2)
        return vlt_SetError(gsp, 17, 604), -1;
      int32_t m = wordMap[static_cast<size_t>(doc)];
      if (m == -1) {
        // Positions are decoded only where the occurrence total needs them. Special lists drop the
        // record without looking inside.
        if (counts) {
          if (decodePositions(d, len, &pos, gsp) != 0) return -1;
          removedOcc += static_cast<int64_t>(pos.size());
        }
        return kDrop;
      }
      *nd = doc - m;
      // The map value counts the removed slots before the word, so the new numbers keep their
      // order and stay below the size of seen. Words 7 and 9 with two slots removed before both
      // become 5 and 7.
      if (!seen[static_cast<size_t>(*nd)]) ++docs;
      seen[static_cast<size_t>(*nd)] = true;
      return kKeep;
    }, gsp);
    if (r == 0 && e->len) high = std::max(high, e->lastdoc);
    return r;
  };
  for (int s = 0; s < VLT_SPECIALS && rc == 0; ++s) {
    if (sh.special[s].len == 0) continue;
    VltPattEntry e = sh.special[s];
    rc = one(&e, false);
    if (rc == 0 && e.len) rc = vlt_PutPattEntry(target, &h, e, s, gsp);
  }
  for (int32_t slot = 0; rc == 0 && slot < sh.fixedSlots + sh.varSlots;) {
    VltPattEntry e;
    if (vlt_ReadPattEntry(&p.files, &e, slot, sh, gsp) != 0) {
      rc = gsp->retcode;
      break;
    }
    slot += e.kind == 'V' && e.slots > 1 ? e.slots : 1;
    // A list left without records gets no entry in the target, so a pattern found solely in
    // removed words disappears.
    if (e.len && (rc = one(&e, true)) != 0) break;
    if (e.len) rc = vlt_PutPattEntry(target, &h, e, 41, gsp);
  }
  if (rc == 0) {
    h.lastPostDoc = h.lastDoc = high;
    h.documents = static_cast<int32_t>(docs);
    h.blockOffset = sh.blockOffset;
    h.occurrences = static_cast<int32_t>(sh.occurrences - removedOcc);
    rc = finishPart(&p, target, &h, &out, gsp);
  }
  vlt_CloseIndexFiles(&p.files, gsp);
  vlt_CloseIndexFiles(target, gsp);
  return rc ? rc : gsp->retcode;
}

int readHeader(VLT_INDEXFILES *f, VltHeader *h, VLT_STATUS *gsp) {
  if (vlt_OpenIndexFiles(f, 'r', gsp) != 0) return gsp->retcode;
  int rc = vlt_ReadIndexHeader(f, h, nullptr, gsp);
  // The files are closed even if reading failed. The status is returned as well, so that an error
  // while closing is not lost.
  vlt_CloseIndexFiles(f, gsp);
  return rc ? rc : gsp->retcode;
}

// Rewrites part `part` (0 or 1) into its new copy and decides the X outcome.
int rewritePart(VLT_DELETWRK *dw, int part, const std::vector<int32_t> &numbers, std::vector<uint8_t> *copy,
                char *outcome, char *xOutcome, VLT_STATUS *gsp) {
  VltHeader old, fresh;
  if (readHeader(&dw->sets[part], &old, gsp) != 0) return gsp->retcode;
  std::vector<int32_t> wordMap;
  if (deleteDocsPart(&dw->sets[part], &dw->sets[part + 2], numbers, &wordMap, dw->display, copy, gsp) != 0)
    return gsp->retcode;
  *outcome = 'R';
  if (readHeader(&dw->sets[part + 2], &fresh, gsp) != 0) return gsp->retcode;
  // Decides by comparing the pattern counts before and after. With an equal count no word
  // disappeared, so word numbers and the X part remain valid. If just item patterns are left,
  // there is no word to describe and the X part is to be deleted. In the remaining case an
  // existing X part must be renumbered, for example after 500 patterns became 480.
  if (fresh.varPatterns == old.varPatterns) {
    *xOutcome = 'N';
  } else if (fresh.varPatterns == fresh.numItemPatterns) {
    *xOutcome = 'D';
  } else if (vlt_IndexExists(&dw->sets[part + 4]) != 'E') {
    *xOutcome = 'N';
  } else {
    if (xDeleteDocs(&dw->sets[part + 4], &dw->sets[part + 6], wordMap, copy, gsp) != 0) return gsp->retcode;
    *xOutcome = 'R';
  }
  return 0;
}

// Sets 2, 3, 6 and 7 are the new copies. With keep they stay on disk although the area itself goes
// away. The pointer must not be used afterwards.
void releaseArea(VLT_DELETWRK *dw, bool keep) {
  if (!keep)
    for (int i : {2, 3, 6, 7}) deleteSet(&dw->sets[i]);
  liveAreas().erase(dw);
  std::memset(dw->eye, 0, sizeof dw->eye);
  delete dw;
}

}  // namespace

int vlt_DeleteDocBody(void **dwpp, const char *idxname, const char *idxdir, const char *letters, const char *wrkdir,
                      const int32_t *deldoc, int32_t delnum, const VLT_SYSPARM *sysp, VltClassTest,
                      VLT_STATUS *gsp) {
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLT_deleteDoc", "start");
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("outdir", idxdir);
    vlt_Trace(nullptr, "deldocnum", &delnum, sizeof delnum);
    if (sysp) vlt_Trace(nullptr, "*sysp", sysp, 48);
  }
  // Cleared first, so that each failing exit leaves the caller with a null handle.
  if (dwpp) *dwpp = nullptr;
  VLT_DELETWRK *dw = new (std::nothrow) VLT_DELETWRK();
  if (!dw) return vlt_SetError(gsp, 11, 401);
  // Registered before the checks, so the shared exit below can release the area whatever step
  // failed.
  liveAreas().insert(dw);
  std::memcpy(dw->eye, "DELETWRK", 8);
  dw->priOut = dw->secOut = dw->priX = dw->secX = 'N';
  // Runs once and serves as a common exit: each break leads to the status test below, which
  // decides between cleaning up and handing out the area.
  do {
    size_t nl = idxname ? std::strlen(idxname) : 0;
    // The name must have 1 to 8 characters. A null pointer is treated like an empty name.
    if (nl == 0 || nl >= 9) {
      vlt_SetError(gsp, 29, 402);
      break;
    }
    if (!idxdir || std::strlen(idxdir) >= VLT_DIR_MAX) {
      vlt_SetError(gsp, 35, 403);
      break;
    }
    if (!wrkdir || std::strlen(wrkdir) >= VLT_DIR_MAX) {
      vlt_SetError(gsp, 35, 404);
      break;
    }
    if (delnum < 1 || !deldoc) {
      vlt_SetError(gsp, 2, 405);
      break;
    }
    std::memcpy(dw->name, idxname, nl + 1);
    std::memcpy(dw->dir, idxdir, std::strlen(idxdir) + 1);
    VLT_SYSPARM res;
    vlt_ReadSysParm('B', sysp, &res, -1, nullptr);
    dw->display = static_cast<char>(res.displaylog);
    std::vector<uint8_t> copy;
    try {
      // The pool size is limited to the range from 0 to kCopyMax: a negative size gives 0, a size
      // of 1000000 is taken as it is.
      copy.reserve(static_cast<size_t>(std::min<int64_t>(std::max<int32_t>(res.poolsize, 0), kCopyMax)));
    } catch (const std::bad_alloc &) {
      // The rewrite runs without staging then.
    }
    std::vector<int32_t> numbers;
    try {
      numbers.reserve(static_cast<size_t>(delnum));
    } catch (const std::bad_alloc &) {
      vlt_SetError(gsp, 11, 406);
      break;
    }
    // Filtering, sorting and removing repeats turn 7, -1, 3, 7 into 3, 7. The binary search during
    // the rewrite and the use of front and back below depend on this order.
    for (int32_t i = 0; i < delnum; ++i)
      if (deldoc[i] >= 0 && deldoc[i] <= kDocMax) numbers.push_back(deldoc[i]);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (int i = 0; i < 8; ++i) {
      if (vlt_SetIndexName(&dw->sets[i], idxname, idxdir, 0, i >= 4, letters, gsp) != 0) break;
      // The part number is the set number modulo 4, so set 6 is the X variant of part 2.
      dw->sets[i].part = static_cast<uint8_t>(i % 4 == 2 ? 2 : i % 4 == 3 ? 3 : i % 4);
    }
    if (gsp->retcode) break;
    // Completes an exchange of files that an earlier run left unfinished. This must come before
    // the existence test and the header reads, which would otherwise look at a half-changed index.
    if (vlt_CompleteTransition(idxdir, idxname, gsp) != 0) break;
    if (vlt_IndexExists(&dw->sets[0]) != 'E') {
      vlt_SetError(gsp, 20, 0);
      break;
    }
    VltHeader ph, sh;
    if (readHeader(&dw->sets[0], &ph, gsp) != 0) break;
    bool secondary = vlt_IndexExists(&dw->sets[1]) == 'E';
    if (secondary && readHeader(&dw->sets[1], &sh, gsp) != 0) break;
    // No usable number is not an error. The area is handed out with all outcomes at 'N', and the
    // finish has nothing to replace.
    if (numbers.empty()) break;
    int32_t smallest = numbers.front(), largest = numbers.back();
    // A part is rewritten only if its range can contain a given number. With last documents 1000
    // in the primary and 1200 in the secondary part, deleting 50 touches the primary, 1100 the
    // secondary, and both together touch both.
    if (ph.lastDoc >= smallest) {
      show(dw->display, "Delete from primary index...\n");
      if (rewritePart(dw, 0, numbers, &copy, &dw->priOut, &dw->priX, gsp) != 0) break;
    }
    if (secondary && ph.lastDoc < largest && sh.lastDoc >= smallest) {
      show(dw->display, "Delete from secondary index...\n");
      if (vlt_Tracing()) vlt_TraceBanner("DELTA Delete", "");
      if (rewritePart(dw, 1, numbers, &copy, &dw->secOut, &dw->secX, gsp) != 0) break;
    }
    show(dw->display, "Temporary end\n");
  } while (false);
  // Reached by failures of any step above. Releasing without keep deletes the copies written so
  // far.
  if (gsp->retcode) {
    releaseArea(dw, false);
    return gsp->retcode;
  }
  if (dwpp) *dwpp = dw;
  else releaseArea(dw, false);
  if (vlt_Tracing()) vlt_TraceBanner("VLT_deleteDoc", "end");
  return 0;
}

bool vlt_IsDeleteArea(void *dw) { return areaOf(dw) != nullptr; }

int vlt_DeleteFinishSteps(void *p, std::vector<VltStep> *steps, VLT_STATUS *gsp) {
  VLT_DELETWRK *dw = areaOf(p);
  if (!dw) return vlt_SetError(gsp, 1, 407);
  // Adds delete steps for both files of a set.
  auto del = [&](int set) {
    vlt_IndexExists(&dw->sets[set]);
    for (int file = 0; file < 2; ++file) steps->push_back(VltStep{'D', vlt_MakeFileName(&dw->sets[set], file), ""});
  };
  // Nothing is changed here. The steps are collected so that the caller can run them, possibly
  // joined with those of the other index kind, as one transition.
  if (dw->priOut == 'R') vlt_AddPartSteps(&dw->sets[2], &dw->sets[0], steps);
  if (dw->priX == 'D') del(4);
  if (dw->priX == 'R') vlt_AddPartSteps(&dw->sets[6], &dw->sets[4], steps);
  if (dw->secOut == 'R') vlt_AddPartSteps(&dw->sets[3], &dw->sets[1], steps);
  if (dw->secX == 'D') del(5);
  if (dw->secX == 'R') vlt_AddPartSteps(&dw->sets[7], &dw->sets[5], steps);
  return 0;
}

void vlt_DeleteRelease(void *p, bool keep) {
  VLT_DELETWRK *dw = areaOf(p);
  // An unknown or already released area is ignored.
  if (!dw) return;
  show(dw->display, "End\n");
  releaseArea(dw, keep);
}

int vlt_DeleteDocFinishBody(void *p, int proc, VLT_STATUS *gsp) {
  if (vlt_Tracing()) vlt_TraceBanner("VLT_deleteDocFinish", "start");
  VLT_DELETWRK *dw = areaOf(p);
  if (!dw) return vlt_SetError(gsp, 1, 407);
  bool keep = false;
  if (proc == 'C') {
    show(dw->display, "Cancelled.");
  } else if (proc != 'G') {
    // An invalid choice also consumes the handle: the area is released below and the copies are
    // deleted, as with a cancel.
    vlt_SetError(gsp, 2, 408);
  } else {
    std::vector<VltStep> steps;
    // The copies are kept only if the transition failed and is still pending, because completing
    // it later needs them. In all other cases the release may delete whatever is left of them.
    if (vlt_DeleteFinishSteps(dw, &steps, gsp) == 0 && !steps.empty() &&
        vlt_RunTransition(dw->dir, dw->name, steps, gsp) != 0 && vlt_TransitionPending(dw->dir, dw->name))
      keep = true;  // the transition left behind completes from the copies
  }
  vlt_DeleteRelease(dw, keep);
  return gsp->retcode;
}

// ---- The two exported calls over both index kinds -----------------------------------------------

namespace {

struct VltDeleteHandle {
  // One area for each index kind. The flag is 1 if the start for that kind succeeded.
  void *area[2] = {nullptr, nullptr};
  int32_t flag[2] = {0, 0};
};

std::set<const void *> &liveHandles() {
  static std::set<const void *> s;
  return s;
}

// Both tables share their order with the areas of the handle: 0 is the text kind, 1 the item kind.
// The bits report in processed_index which kinds took part.
const char *const kLetters[2] = {vlt_TextLetters, vlt_ItemLetters};
const uint8_t kBits[2] = {0x80, 0x40};

int deleteSteps(void *area, std::vector<VltStep> *steps, VLT_STATUS *gsp) {
  return vlt_DeleteFinishSteps(area, steps, gsp);
}

void deleteWhere(const void *area, std::string *dir, std::string *name) {
  const VLT_DELETWRK *dw = static_cast<const VLT_DELETWRK *>(area);
  *dir = dw->dir;
  *name = dw->name;
}

void deleteRelease(void *area, int proc, bool tookPart, bool keepCopies) {
  // The message must come before the release, which frees the area it reads the display setting
  // from.
  if (tookPart && proc == 'C') show(static_cast<VLT_DELETWRK *>(area)->display, "Cancelled.");
  vlt_DeleteRelease(area, keepCopies);
}

const VltKindFinish kDeleteFinish = {deleteSteps, deleteWhere, deleteRelease, 408};

void finishAll(VltDeleteHandle *h, int proc, VLT_STATUS *gsp) {
  vlt_FinishKinds(h->area, h->flag, proc, kDeleteFinish, gsp);
}

}  // namespace

extern "C" void VLT_deleteDoc(void **voiddwpp, const char *idxname, const char *idxdir, const char *wrkdir,
                              const int32_t *deldoc, int32_t delnum, const VLT_SYSPARM *sysp,
                              VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTdeleteDoc", "start");
    vlt_Trace(nullptr, "voiddwpp", &voiddwpp, sizeof voiddwpp);
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxdir", idxdir);
    vlt_TraceText("wrkdir", wrkdir);
    vlt_Trace(nullptr, "delnum", &delnum, sizeof delnum);
    for (int32_t i = 0; deldoc && i < delnum; ++i) vlt_Trace(nullptr, "deldoc[ix]", &deldoc[i], sizeof deldoc[i]);
    vlt_Trace(nullptr, "gsp", &gsp, sizeof gsp);
  }
  vlt_StatusClear(gsp);
  if (voiddwpp) *voiddwpp = nullptr;
  VltDeleteHandle *h = new (std::nothrow) VltDeleteHandle();
  if (!h) {
    vlt_SetError(gsp, 11, 1628);
  } else {
    // The handle is registered before the work starts, and each path below either hands it out or
    // removes and deletes it.
    liveHandles().insert(h);
    bool any = false;
    try {
      for (int k = 0; k < 2; ++k) {
        // Each kind gets its own status, so that a missing index of one kind (code 20) does not
        // spoil the result of the other.
        VLT_STATUS s;
        vlt_StatusClear(&s);
        if (vlt_DeleteDocBody(&h->area[k], idxname, idxdir, kLetters[k], wrkdir, deldoc, delnum, sysp,
                              vlt_IsCharClass, &s) == 0) {
          h->flag[k] = 1;
          any = true;
          vlt_MarkProcessed(gsp, kBits[k]);
        } else if (s.retcode != 20) {
          *gsp = s;
          // Any error other than 20 ends the loop. A kind already started is then cancelled below.
          break;
        }
      }
    } catch (...) {
      // The function is noexcept, so an exception must be turned into a status here or it would
      // end the program.
      vlt_SetError(gsp, 11, 1628);
    }
    // One missing kind is acceptable. If neither kind has an index, the call reports 20 itself.
    if (!gsp->retcode && !any) vlt_SetError(gsp, 20, 0);
    // Without a place to return the handle, nobody could finish the deletion later, so this case
    // is cancelled like an error.
    if (gsp->retcode || !voiddwpp) {
      VLT_STATUS s;
      // The cancel uses a separate status to preserve the original error in gsp.
      vlt_StatusClear(&s);
      finishAll(h, 'C', &s);
      liveHandles().erase(h);
      delete h;
      gsp->processed_index = 0;
    } else {
      *voiddwpp = h;
    }
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTdeleteDoc", "end");
    if (voiddwpp) vlt_Trace(nullptr, "*voiddwpp", voiddwpp, sizeof *voiddwpp);
    vlt_TraceStatus(gsp);
  }
}

extern "C" void VLT_deleteDocFinish(void *voiddwp, int go_or_cancel, VLT_STATUS *gsp) noexcept {
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTdeleteDocFinish", "start");
    vlt_Trace(nullptr, "voiddwp", &voiddwp, sizeof voiddwp);
    vlt_Trace(nullptr, "go_or_cancel", &go_or_cancel, 1);
    vlt_Trace(nullptr, "gsp", &gsp, sizeof gsp);
  }
  vlt_StatusClear(gsp);
  // The handle is looked up before it is dereferenced. Null, unknown and already finished handles
  // are all answered with 1/1629.
  if (!voiddwp || !liveHandles().count(voiddwp)) {
    vlt_SetError(gsp, 1, 1629);
  } else {
    VltDeleteHandle *h = static_cast<VltDeleteHandle *>(voiddwp);
    try {
      finishAll(h, static_cast<char>(go_or_cancel), gsp);
    } catch (...) {
      // An error already recorded before the exception is kept, as it says more than the general
      // one.
      if (!gsp->retcode) vlt_SetError(gsp, 11, 1629);
    }
    // The handle ends here whatever the outcome, so a failed finish cannot be repeated with it.
    liveHandles().erase(h);
    delete h;
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTdeleteDocFinish", "end");
    vlt_TraceStatus(gsp);
  }
}
