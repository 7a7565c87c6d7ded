// Posting lists: writing records and finishing parts, reading them through cursors.
//
// Reader invariants: (1) a cursor's list lies inside the posting file (checked at open); (2) every
// record header and value is decoded from the bytes of the window that belong to the list, and a
// record whose data would run past the list's end is 16/218, so no read leaves the list;
// (3) skip pairs are used only when their offset lies inside the list and ahead of the cursor.
// Writer: records are appended at the posting position through the part's buffer (written in
// blocks of up to 1 MiB; flushed before the sizes are checked, a cursor opens or the files
// close, each failed block write reported as 5/2 by the call that flushed it); the part is finished by
// vlt_FinishKeyFile (sparse index over the pattern entries' first characters, then the skip
// tables of number lists and special 'D' slots appended to the posting file, then the skip
// directory), and the header is rewritten last.
#include "ngram/store/vltpost.h"

#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "ngram/store/vltcodes.h"

void vlt_PostBufReset(VLT_POSTBUF *b) {
  b->data.clear();
  b->prevSingle = 0;
  b->prevFirst = b->prevSecond = -1;
}

bool vlt_PostBufHasData(const VLT_POSTBUF *b) { return !b->data.empty(); }

namespace {

int putValue(VLT_POSTBUF *b, int64_t v, VLT_STATUS *gsp) {
  if (v < 0 || v > 0x3FFFFFFF) return vlt_SetError(gsp, 17, 221);
  if (b->data.size() + 4 >= static_cast<size_t>(VLT_WORK_LIMIT)) return vlt_SetError(gsp, 129, 299);
  b->data.commit(static_cast<size_t>(vlt_EncodeValue(static_cast<uint32_t>(v), b->data.room(4))));
  return 0;
}

}  // namespace

int vlt_PutPosting(VLT_POSTBUF *b, int64_t first, int64_t second, VLT_STATUS *gsp) {
  if (putValue(b, first - b->prevFirst, gsp) != 0 || putValue(b, second - b->prevSecond, gsp) != 0)
    return gsp->retcode;
  b->prevFirst = first;
  b->prevSecond = second;
  return 0;
}

int vlt_PutPostingRecord(VLT_INDEXFILES *f, const VLT_POSTBUF *b, uint32_t delta, VLT_STATUS *gsp) {
  if (b->data.empty()) return 0;
  uint8_t hdr[12];
  int n = vlt_EncodeRecordHeader(delta, static_cast<uint32_t>(b->data.size()), hdr);
  if (n == 0) return vlt_SetError(gsp, 17, 1);
  // Header and data go through the part's buffer; a failed block write surfaces here as the
  // failure of the record write that caused it.
  // Short records (most of them) go to the part's buffer in one piece.
  if (b->data.size() <= 52) {
    uint8_t rec[64];
    std::memcpy(rec, hdr, static_cast<size_t>(n));
    std::memcpy(rec + n, b->data.data(), b->data.size());
    if (!vlt_PostAppend(f, rec, static_cast<size_t>(n) + b->data.size())) return vlt_SetError(gsp, 5, 2, vlt_MakeFileName(f, 1).c_str());
    return 0;
  }
  if (!vlt_PostAppend(f, hdr, static_cast<size_t>(n)) || !vlt_PostAppend(f, b->data.data(), b->data.size()))
    return vlt_SetError(gsp, 5, 2, vlt_MakeFileName(f, 1).c_str());
  return 0;
}

int vlt_StartPart(VLT_INDEXFILES *f, VltHeader *h, VLT_STATUS *gsp) {
  f->postBuf.clear();
  f->postPos = 0;
  f->keyPos = VLT_HEADER_SIZE;
  return vlt_WriteIndexHeader(f, h, gsp);
}

int vlt_CheckPartSizes(VLT_INDEXFILES *f, VltHeader *h, VLT_STATUS *gsp) {
  if (vlt_FlushIndexFiles(f, gsp) != 0) return gsp->retcode;
  int64_t post = f->post.size();
  if (post < 0) return vlt_SetError(gsp, 6, 514, vlt_MakeFileName(f, 1).c_str());
  if (post != f->postPos || post > INT32_MAX) return vlt_SetError(gsp, 16, 515, vlt_MakeFileName(f, 1).c_str());
  h->postLength = static_cast<int32_t>(post);
  int64_t key = f->key.size();
  if (key < 0) return vlt_SetError(gsp, 6, 516, vlt_MakeFileName(f, 0).c_str());
  if (key != vlt_KeyFileLength(*h)) return vlt_SetError(gsp, 16, 517, vlt_MakeFileName(f, 0).c_str());
  return 0;
}

// ---- Cursors ------------------------------------------------------------------------------------

namespace {

// Makes at least `n` bytes from `at` available in the window when the list has them; answers
// the bytes available from `at` (up to the end of the window).
int64_t ensure(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int64_t n, VLT_STATUS *gsp) {
  int64_t have = c->winStart + c->winLen - c->at;
  if (have >= n || c->winStart + c->winLen >= c->listLen) return have;
  int64_t start = c->at;
  int64_t len = std::min<int64_t>(static_cast<int64_t>(c->win.size()), c->listLen - start);
  ptrdiff_t r = vlt_PostRead(f, c->win.data(), static_cast<size_t>(len), c->listPos + start);
  if (r != len) {
    vlt_SetError(gsp, 4, 218, vlt_MakeFileName(f, 1).c_str());
    return -1;
  }
  c->winStart = start;
  c->winLen = len;
  return len;
}

const uint8_t *here(const VLT_POSTCURSOR *c) { return c->win.data() + (c->at - c->winStart); }

}  // namespace

int vlt_PostCurOpen(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, const VltPattEntry &e, int64_t startValue, VLT_STATUS *gsp) {
  // A list just written may still sit in the buffer.
  if (!f->postBuf.empty() && !vlt_PostFlush(f)) return vlt_SetError(gsp, 5, 2, vlt_MakeFileName(f, 1).c_str());
  int64_t postLen = vlt_PostFileSize(f);
  if (postLen < 0 || static_cast<int64_t>(e.pos) + e.len > postLen) return vlt_SetError(gsp, 16, 218);
  c->kind = e.kind;
  c->doc = -1;
  c->value = startValue;
  c->second = -1;
  c->startValue = startValue;
  c->end = e.len == 0;
  c->recEnd = true;
  c->count = 0;
  c->sum = 0;
  c->listPos = e.pos;
  c->listLen = e.len;
  size_t w = std::min<size_t>(std::max<size_t>(e.len, 256), 4096);
  if (c->win.size() < w) c->win.assign(w, 0);
  c->winStart = c->winLen = 0;
  c->at = c->recStart = c->recLimit = c->nextRecord = 0;
  c->skip.clear();
  c->skipNext = 0;
  return 0;
}

int vlt_PostCurLoadSkip(VLT_INDEXFILES *f, const VltHeader &h, int number, int skipSlot, VLT_POSTCURSOR *c,
                        VLT_STATUS *gsp) {
  VltSkipDirEntry s;
  if (vlt_ReadSkipDirEntry(f, h, skipSlot, &s, gsp) != 0) return gsp->retcode;
  if (s.number != number) return vlt_SetError(gsp, 17, 243);
  c->skip.clear();
  c->skipNext = 0;
  if (s.len == 0) return 0;
  if (s.len % 8 || static_cast<int64_t>(s.pos) + s.len > h.postLength) return vlt_SetError(gsp, 16, 245);
  std::vector<uint8_t> raw(s.len);
  if (f->post.readAt(raw.data(), raw.size(), s.pos) != static_cast<ptrdiff_t>(raw.size()))
    return vlt_SetError(gsp, 4, 246, vlt_MakeFileName(f, 1).c_str());
  for (size_t i = 0; i < raw.size(); i += 8)
    c->skip.push_back({static_cast<int32_t>(load_u32be(&raw[i])), load_u32be(&raw[i + 4])});
  return 0;
}

int vlt_PostCurSeekDoc(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int32_t target, VLT_STATUS *gsp) {
  if (c->end) return 0;
  if (c->doc >= 0 && c->doc >= target) return 0;
  if (c->doc >= 0) c->at = c->nextRecord;
  // Skip pairs: the last whose document is below the target, ahead of the cursor (invariant 3).
  while (c->skipNext < c->skip.size() && c->skip[c->skipNext].first < target) {
    const auto &pr = c->skip[c->skipNext++];
    int64_t rel = static_cast<int64_t>(pr.second) - c->listPos;
    if (pr.first > c->doc && rel > c->at && rel <= c->listLen) {
      c->doc = pr.first;
      c->at = rel;
    }
  }
  for (;;) {
    if (c->at >= c->listLen) {
      c->end = true;
      c->recEnd = true;
      return 0;
    }
    int64_t avail = ensure(f, c, 12, gsp);
    if (avail < 0) return gsp->retcode;
    uint32_t d = 0, l = 0;
    const uint8_t *h = here(c);
    int n = 1;
    if (avail >= 1 && (h[0] & 0xF0) != 0 && (h[0] & 0x0F) != 0) {
      // The usual record: a one-byte header, a digit each for the delta and the length.
      d = h[0] >> 4;
      l = h[0] & 0x0Fu;
    } else {
      n = vlt_DecodeRecordHeader(h, static_cast<size_t>(std::min<int64_t>(avail, c->listLen - c->at)), &d, &l);
    }
    if (n == 0) return vlt_SetError(gsp, 16, 218);
    int64_t doc = static_cast<int64_t>(c->doc) + d;
    if (doc > INT32_MAX) return vlt_SetError(gsp, 16, 218);
    c->doc = static_cast<int32_t>(doc);
    c->at += n;
    c->recStart = c->at;
    c->recLimit = c->at + l;
    if (c->recLimit > c->listLen) return vlt_SetError(gsp, 16, 218);  // invariant 2
    c->nextRecord = c->recLimit;
    if (c->doc >= target) {
      c->value = c->startValue;
      c->second = -1;
      c->count = 0;
      c->recEnd = false;
      return 0;
    }
    c->at = c->recLimit;
  }
}

namespace {

int nextValue(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, uint32_t *v, VLT_STATUS *gsp) {
  if (c->at < c->recStart) return vlt_SetError(gsp, 17, 219);
  int64_t avail = ensure(f, c, 4, gsp);
  if (avail < 0) return gsp->retcode;
  int n = vlt_DecodeValue(here(c), static_cast<size_t>(std::min<int64_t>(avail, c->recLimit - c->at)), v);
  if (n == 0) return vlt_SetError(gsp, 16, 218);
  c->at += n;
  return 0;
}

// The next value of the record through the checked path, added to the cursor's value and
// counted: 1 read (the delta in *d), 0 at the record's end (recEnd set), -1 failure.
int stepValue(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, uint32_t *d, VLT_STATUS *gsp) {
  if (c->at >= c->recLimit) {
    c->recEnd = true;
    return 0;
  }
  if (nextValue(f, c, d, gsp) != 0) return -1;
  c->value += *d;
  ++c->count;
  return 1;
}

}  // namespace

int vlt_PostCurNextPos(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int64_t target, VLT_STATUS *gsp) {
  if (!c->recEnd && c->at >= c->recStart) {
    // The values that lie wholly in the window, decoded with the cursor's state in locals (the
    // window's bytes could otherwise alias it and force a reload per value). A value that reaches
    // past the window, or the record's end, is left to the checked loop below.
    const uint8_t *base = c->win.data() - c->winStart;
    const int64_t stop = std::min(c->winStart + c->winLen, c->recLimit) - 4;
    int64_t at = c->at, value = c->value, sum = c->sum;
    int count = c->count;
    bool reached = false;
    while (at <= stop) {
      uint32_t d = 0;
      at += vlt_DecodeValue(base + at, 4, &d);
      value += d;
      if (++count % 2 == 0) sum += d;
      if (value >= target) {
        reached = true;
        break;
      }
    }
    c->at = at;
    c->value = value;
    c->sum = sum;
    c->count = count;
    if (reached) return 0;
  }
  while (!c->recEnd) {
    uint32_t d = 0;
    const int r = stepValue(f, c, &d, gsp);
    if (r < 0) return gsp->retcode;
    if (r == 0) break;
    if (c->count % 2 == 0) c->sum += d;
    if (c->value >= target) break;
  }
  return 0;
}

int vlt_PostCurStep(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, VLT_STATUS *gsp) {
  uint32_t d = 0;
  return stepValue(f, c, &d, gsp);
}

namespace {

// Appends the values that reach `from` to a vector, written through a raw pointer into room made
// ahead (the vector is cut back to what was written at the end).
struct PosSink {
  std::vector<int32_t> *out;
  int64_t from;
  size_t n;
  int32_t *w = nullptr;
  void room(size_t k) {
    if (n + k > out->size()) out->resize(n + k);
    w = out->data();
  }
  void put(int64_t value) {
    w[n] = static_cast<int32_t>(value);
    n += value >= from ? 1 : 0;
  }
};

}  // namespace

int vlt_PostCurDrainPos(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int64_t from, std::vector<int32_t> *out,
                        VLT_STATUS *gsp) {
  PosSink sink{out, from, out->size()};
  const int rc = vlt_PostCurDrain(f, c, sink, gsp);
  out->resize(sink.n);
  return rc;
}

int vlt_PostCurNextPair(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int64_t t1, int64_t t2, VLT_STATUS *gsp) {
  if (c->count == 0) c->value = -1;
  while (!c->recEnd) {
    if (c->at >= c->recLimit) {
      c->recEnd = true;
      break;
    }
    uint32_t d1 = 0, d2 = 0;
    if (nextValue(f, c, &d1, gsp) != 0) return gsp->retcode;
    if (c->at >= c->recLimit) return vlt_SetError(gsp, 17, 220);
    if (nextValue(f, c, &d2, gsp) != 0) return gsp->retcode;
    c->value += d1;
    c->second += d2;
    c->count += 2;
    if (c->value >= t1 && c->second >= t2) break;
  }
  return 0;
}

int vlt_PostCurReadOne(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, bool pair, VLT_STATUS *gsp) {
  if (c->recEnd || c->at >= c->recLimit) {
    c->recEnd = true;
    return 0;
  }
  if (pair && c->count == 0) c->value = -1, c->second = -1;
  uint32_t d1 = 0, d2 = 0;
  if (nextValue(f, c, &d1, gsp) != 0) return -1;
  if (pair) {
    if (c->at >= c->recLimit) return vlt_SetError(gsp, 17, 220), -1;
    if (nextValue(f, c, &d2, gsp) != 0) return -1;
  }
  c->value += d1;
  if (pair) c->second += d2;
  c->count += pair ? 2 : 1;
  return 1;
}

std::vector<std::pair<int32_t, uint32_t>> vlt_SkipPairs(const std::vector<std::pair<int32_t, uint32_t>> &records) {
  std::vector<std::pair<int32_t, uint32_t>> pairs;
  int64_t threshold = 15;
  int count = 0;
  for (const auto &r : records) {
    if (r.first < threshold) {
      ++count;
      continue;
    }
    if (count > 1) {
      pairs.push_back(r);
      count = 0;
    } else {
      ++count;
    }
    threshold += 15;
  }
  return pairs;
}

// ---- Finishing a part -----------------------------------------------------------------------

namespace {

// The records of a list: (document, posting offset of the next record).
int listRecords(VLT_INDEXFILES *f, const VltPattEntry &e, std::vector<std::pair<int32_t, uint32_t>> *out,
                VLT_STATUS *gsp) {
  out->clear();
  VLT_POSTCURSOR c;
  if (vlt_PostCurOpen(f, &c, e, 0, gsp) != 0) return gsp->retcode;
  while (true) {
    if (vlt_PostCurSeekDoc(f, &c, c.doc + 1, gsp) != 0) return gsp->retcode;
    if (c.end) break;
    out->push_back({c.doc, static_cast<uint32_t>(c.listPos + c.nextRecord)});
  }
  return 0;
}

}  // namespace

int vlt_FinishKeyFile(VLT_INDEXFILES *f, VLT_STATUS *gsp) {
  if (vlt_OpenIndexFiles(f, 'u', gsp) != 0) return gsp->retcode;
  VltHeader h;
  if (vlt_ReadIndexHeader(f, &h, nullptr, gsp) != 0) return gsp->retcode;
  int64_t dirEnd = VLT_HEADER_SIZE + 20 * (static_cast<int64_t>(h.fixedSlots) + h.varSlots);
  if (h.fixedEntries < 0 || h.numberEntries < 0 || h.numberEntries > h.fixedEntries || h.fixedEntries > h.fixedSlots)
    return vlt_SetError(gsp, 16, 512);
  // The fixed entries as they stand in the directory; each is decoded where it is used.
  std::vector<uint8_t> entries;
  if (h.fixedEntries > 0 && vlt_ReadRawEntries(f, &entries, 0, h.fixedEntries, h, gsp) != 0) return gsp->retcode;
  auto entryAt = [&](int32_t i) {
    VltPattEntry e;
    vlt_DecodeSlot(&entries[VLT_ENTRY_SIZE * static_cast<size_t>(i)], &e);
    return e;
  };
  if (h.fixedEntries > 0 && h.charWidth <= 3 && h.sparseEntries == 0) {
    if (f->key.size() != dirEnd) return vlt_SetError(gsp, 16, 512, vlt_MakeFileName(f, 0).c_str());
    std::vector<VltSparseEntry> groups;
    for (int32_t i = h.numberEntries; i < h.fixedEntries; ++i) {
      const uint8_t *slot = &entries[VLT_ENTRY_SIZE * static_cast<size_t>(i)];
      const uint8_t *key = slot + 2;  // the entry's key bytes; its list length at byte 12
      if (groups.empty() || std::memcmp(groups.back().prefix, key, static_cast<size_t>(h.charWidth)) != 0) {
        VltSparseEntry g;
        std::memset(&g, 0, sizeof g);
        std::memcpy(g.prefix, key, static_cast<size_t>(h.charWidth));
        g.first = i;
        groups.push_back(g);
      }
      groups.back().total += static_cast<int32_t>(load_u32be(slot + 12));
    }
    std::vector<size_t> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return groups[a].total < groups[b].total; });
    for (size_t r = 0; r < order.size(); ++r) groups[order[r]].rank = static_cast<int32_t>(r);
    std::vector<uint8_t> raw(groups.size() * 16);
    for (size_t i = 0; i < groups.size(); ++i) {
      std::memcpy(&raw[16 * i], groups[i].prefix, 4);
      store_u32be(&raw[16 * i + 4], static_cast<uint32_t>(groups[i].first));
      store_u32be(&raw[16 * i + 8], static_cast<uint32_t>(groups[i].total));
      store_u32be(&raw[16 * i + 12], static_cast<uint32_t>(groups[i].rank));
    }
    if (!raw.empty() && !f->key.writeAt(raw.data(), raw.size(), dirEnd))
      return vlt_SetError(gsp, 5, 513, vlt_MakeFileName(f, 0).c_str());
    h.sparseEntries = static_cast<int32_t>(groups.size());
  }
  if (h.skipEntries == 0) {
    int64_t postEnd = f->post.size();
    if (postEnd < 0 || postEnd != h.postLength) return vlt_SetError(gsp, 16, 525, vlt_MakeFileName(f, 1).c_str());
    f->postPos = postEnd;
    std::vector<uint8_t> skipDir;
    auto addList = [&](int source, int number, const VltPattEntry &e, bool build) -> int {
      uint8_t d[12];
      std::memset(d, 0, sizeof d);
      d[0] = static_cast<uint8_t>(source);
      store_u16be(d + 2, static_cast<uint16_t>(number));
      if (build && e.len > 0) {
        std::vector<std::pair<int32_t, uint32_t>> recs;
        if (listRecords(f, e, &recs, gsp) != 0) return gsp->retcode;
        std::vector<std::pair<int32_t, uint32_t>> pairs = vlt_SkipPairs(recs);
        if (!pairs.empty()) {
          std::vector<uint8_t> raw(pairs.size() * 8);
          for (size_t i = 0; i < pairs.size(); ++i) {
            store_u32be(&raw[8 * i], static_cast<uint32_t>(pairs[i].first));
            store_u32be(&raw[8 * i + 4], pairs[i].second);
          }
          if (!f->post.writeAt(raw.data(), raw.size(), f->postPos))
            return vlt_SetError(gsp, 5, 526, vlt_MakeFileName(f, 1).c_str());
          store_u32be(d + 4, static_cast<uint32_t>(f->postPos));
          store_u32be(d + 8, static_cast<uint32_t>(raw.size()));
          f->postPos += static_cast<int64_t>(raw.size());
        }
      }
      skipDir.insert(skipDir.end(), d, d + 12);
      return 0;
    };
    for (int s = 0; s < VLT_SPECIALS; ++s)
      if (addList(0, s, h.special[s], s != 40 && h.special[s].kind == 'D') != 0) return gsp->retcode;
    for (int32_t i = 0; i < h.numberEntries; ++i) {
      const VltPattEntry e = entryAt(i);
      if (addList(1, vlt_NumberFromKey(e.key), e, true) != 0) return gsp->retcode;
    }
    if (f->postPos > INT32_MAX) return vlt_SetError(gsp, 16, 527);
    h.postLength = static_cast<int32_t>(f->postPos);
    int64_t keyEnd = dirEnd + 16 * static_cast<int64_t>(h.sparseEntries);
    if (f->key.size() != keyEnd) return vlt_SetError(gsp, 16, 512, vlt_MakeFileName(f, 0).c_str());
    if (!f->key.writeAt(skipDir.data(), skipDir.size(), keyEnd))
      return vlt_SetError(gsp, 5, 513, vlt_MakeFileName(f, 0).c_str());
    h.skipEntries = VLT_SPECIALS + h.numberEntries;
  }
  if (vlt_WriteIndexHeader(f, &h, gsp) != 0) return gsp->retcode;
  if (f->key.sync() != 0 || f->post.sync() != 0) return vlt_SetError(gsp, 10, 224, vlt_MakeFileName(f, 0).c_str());
  vlt_CloseIndexFiles(f, gsp);
  return gsp->retcode;
}
