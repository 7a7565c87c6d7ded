// Merging runs into a part, and the X part.
//
// vlt_MergeRuns reads its inputs (the kept secondary part, then the runs in order) directory entry
// by directory entry, in directory order (number patterns, 'F' patterns, 'V' patterns; specials
// by class), and writes every pattern's records once. Runs carry their blocks already
// (vltpattern.cpp), so inputs are joined as they are: a pattern whose lists do not overlap in
// documents (or blocks) is copied byte for byte (copyLists), only the first record of each later
// list getting a new header; where a document or block continues from one input into the next,
// that pattern's records are merged into one record with its positions in order, repeated
// positions of a word or n-gram dropped. The block maps (special slot 40) are joined likewise,
// a block continued across inputs becoming one record. Run work files are deleted after the
// merge; kept parts stay.
#include <endian.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "ngram/build/vltcreate.h"
#include "common/base/coding.h"
#include "ngram/store/vltcodes.h"

namespace {

// A read buffer whose bytes are overwritten by every read: it only grows, and is never cleared.
struct RawBuf {
  std::unique_ptr<uint8_t[]> bytes;
  size_t cap = 0, len = 0;
  // Room for n bytes (std::bad_alloc), now its length.
  uint8_t *take(size_t n) {
    if (n > cap) {
      const size_t c = std::max(n, cap + cap / 2);
      bytes.reset(new uint8_t[c]);
      cap = c;
    }
    len = n;
    return bytes.get();
  }
  uint8_t *data() const { return bytes.get(); }
};

struct Input {
  VLT_OPENPART part;
  int32_t slot = 0;         // next directory slot
  bool have = false;
  VltPattEntry cur;
  int index = -1;     // position in the caller's list of parts (renumbering vectors)
  int order = 0;      // position among the merge's inputs
  int32_t curV = -1;  // first V slot of the current entry, counted over the V region
  uint64_t sortKey = 0;  // rank of the current entry's kind, then its six key bytes (compareCurrent)
  uint64_t contKey = 0;  // a word's first eight key bytes of its first continuation slot
  RawBuf win;  // directory slots read ahead: slots winFirst .. winFirst + winCount - 1
  int32_t winFirst = 0, winCount = 0;
  int64_t postSize = -1;  // size of the part's posting file, taken once (the part is not written)
  RawBuf pwin;            // posting bytes read ahead: file offsets pwinAt .. pwinAt + pwin.len - 1
  int64_t pwinAt = 0;
  size_t postWin = size_t{1} << 16;  // bytes of the posting read-ahead
  int32_t dirWin = 2048;             // slots of the directory read-ahead
};

// Read-ahead of a merge's inputs, whose lists and directories are read in file order: 64 KiB of
// postings and 2048 directory slots each while they are few, shares of a fixed budget once they
// are many, so a merge of a full merge list keeps its buffers (and the cache) small.
constexpr size_t kPostWinBudget = size_t{2} << 20, kPostWinMin = size_t{8} << 10, kPostWinMax = size_t{64} << 10;
constexpr int32_t kDirWinBudget = 64 * 1024, kDirWinMin = 256, kDirWinMax = 2048;
static_assert(kDirWinMin >= VLT_MAX_SLOTS, "a whole entry fits in the read-ahead window");

// The documents met in the lists (0 .. 0xFFFFFFF): a bit each, in pages of 65536 documents made
// when first used.
class DocSet {
 public:
  void add(int32_t d) {
    if (d < 0) return;
    const size_t page = static_cast<uint32_t>(d) >> 16;
    if (page >= pages_.size()) pages_.resize(page + 1);
    std::unique_ptr<uint64_t[]> &p = pages_[page];
    if (!p) p.reset(new uint64_t[1024]());
    p[(static_cast<uint32_t>(d) >> 6) & 1023] |= uint64_t{1} << (d & 63);
  }
  int32_t count() const {
    int64_t n = 0;
    for (const auto &p : pages_)
      if (p)
        for (int i = 0; i < 1024; ++i) n += __builtin_popcountll(p[i]);
    return static_cast<int32_t>(n);
  }
  // The highest document, -1 when none.
  int32_t highest() const {
    for (size_t page = pages_.size(); page-- > 0;) {
      if (!pages_[page]) continue;
      for (int i = 1023; i >= 0; --i)
        if (uint64_t w = pages_[page][i]) return static_cast<int32_t>((page << 16) + (static_cast<size_t>(i) << 6) + 63 - __builtin_clzll(w));
    }
    return -1;
  }

 private:
  std::vector<std::unique_ptr<uint64_t[]>> pages_;
};

// Directory slots are read ahead in blocks of this many.
constexpr int32_t kWinSlots = 2048;
static_assert(kWinSlots >= VLT_MAX_SLOTS, "a whole entry fits in the read-ahead window");

// Loads the read-ahead window from slot `first` (up to the last slot of the directory): 4/208 when
// the key file holds fewer bytes.
int loadWindow(Input &in, int32_t first, int32_t total, VLT_STATUS *gsp) {
  int32_t n = std::min(in.dirWin, total - first);
  const size_t bytes = static_cast<size_t>(n) * VLT_ENTRY_SIZE;
  uint8_t *const to = in.win.take(bytes);
  in.winCount = 0;
  VLT_INDEXFILES &f = in.part.files;
  if (f.key.readAt(to, bytes, VLT_HEADER_SIZE + int64_t{VLT_ENTRY_SIZE} * first) != static_cast<ptrdiff_t>(bytes))
    return vlt_SetError(gsp, 4, 208, vlt_MakeFileName(&f, 0).c_str());
  in.winFirst = first;
  in.winCount = n;
  return 0;
}

// A read-ahead window over a part's directory for reading its entries in slot order.
struct DirWindow {
  std::vector<uint8_t> raw;
  int32_t first = 0, count = 0;
};

// Entry `n` of the part's directory through the window, checked as a single read of the entry is:
// 19/207 outside the directory, 4/208 a short read, 16/209 for continuations past the directory
// or not marked 'C'.
int windowEntry(VLT_INDEXFILES *f, const VltHeader &h, DirWindow *w, int32_t n, VltPattEntry *e, VLT_STATUS *gsp) {
  const int32_t total = h.fixedSlots + h.varSlots;
  if (n < 0 || n >= total) return vlt_SetError(gsp, 19, 207);
  auto load = [&]() -> int {
    w->count = 0;
    const int32_t k = std::min(kWinSlots, total - n);
    w->raw.resize(static_cast<size_t>(k) * VLT_ENTRY_SIZE);
    if (f->key.readAt(w->raw.data(), w->raw.size(), VLT_HEADER_SIZE + int64_t{VLT_ENTRY_SIZE} * n) !=
        static_cast<ptrdiff_t>(w->raw.size()))
      return vlt_SetError(gsp, 4, 208, vlt_MakeFileName(f, 0).c_str());
    w->first = n;
    w->count = k;
    return 0;
  };
  if ((n < w->first || n >= w->first + w->count) && load() != 0) return gsp->retcode;
  vlt_DecodeEntry(&w->raw[static_cast<size_t>(n - w->first) * VLT_ENTRY_SIZE], e);
  if (e->kind == 'V' && e->slots > 1) {
    const int32_t slots = e->slots;
    if (slots > VLT_MAX_SLOTS || n + slots > total) return vlt_SetError(gsp, 16, 209);
    if (n + slots > w->first + w->count && load() != 0) return gsp->retcode;
    const uint8_t *c = &w->raw[static_cast<size_t>(n + 1 - w->first) * VLT_ENTRY_SIZE];
    for (int32_t i = 0; i < slots - 1; ++i, c += VLT_ENTRY_SIZE) {
      if (c[0] != 'C') return vlt_SetError(gsp, 16, 209);
      std::memcpy(e->cont[i], c, VLT_ENTRY_SIZE);
    }
  }
  return 0;
}

int64_t postSizeOf(Input &in) {
  if (in.postSize < 0) in.postSize = in.part.files.post.size();
  return in.postSize;
}

// `n` bytes of the input's posting file at `pos` (inside the file: checked by the caller), through
// its read-ahead window; bytes beyond the window's size are read into `big`. Null on a short read.
const uint8_t *postBytes(Input &in, int64_t pos, size_t n, RawBuf *big) {
  if (pos >= in.pwinAt && pos + static_cast<int64_t>(n) <= in.pwinAt + static_cast<int64_t>(in.pwin.len))
    return in.pwin.data() + (pos - in.pwinAt);
  CoPlainFile &post = in.part.files.post;
  if (n > in.postWin) {
    uint8_t *const to = big->take(n);
    return post.readAt(to, n, pos) == static_cast<ptrdiff_t>(n) ? to : nullptr;
  }
  const int64_t size = postSizeOf(in);
  const size_t len = static_cast<size_t>(std::max<int64_t>(std::min<int64_t>(static_cast<int64_t>(in.postWin), size - pos), static_cast<int64_t>(n)));
  uint8_t *const to = in.pwin.take(len);
  in.pwinAt = pos;
  if (post.readAt(to, len, pos) != static_cast<ptrdiff_t>(len)) {
    in.pwin.len = 0;
    return nullptr;
  }
  return to;
}

int rankOf(const VltPattEntry &e) { return e.kind == 'D' ? 0 : e.kind == 'F' ? 1 : 2; }

uint64_t sortKeyOf(const VltPattEntry &e) {
  uint64_t k = static_cast<uint64_t>(rankOf(e)) << 48;
  for (int i = 0; i < 6; ++i) k |= static_cast<uint64_t>(e.key[i]) << (40 - 8 * i);
  return k;
}

// The order of the inputs' current entries: by kind ('D', 'F', then 'V'), then as
// vlt_ComparePattEntry orders them (six key bytes, the continuation slots' key bytes, then the
// shorter first). The sort keys decide most pairs without it.
int compareCurrent(const Input &a, const Input &b) {
  if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey ? -1 : 1;
  const int sa = a.cur.kind == 'V' ? a.cur.slots : 1, sb = b.cur.kind == 'V' ? b.cur.slots : 1;
  if (sa == 1 && sb == 1) return 0;
  if (sa > 1 && sb > 1 && a.contKey != b.contKey) return a.contKey < b.contKey ? -1 : 1;
  return vlt_ComparePattEntry(a.cur, b.cur);
}

int advance(Input &in, VLT_STATUS *gsp) {
  in.have = false;
  int32_t total = in.part.hdr.fixedSlots + in.part.hdr.varSlots;
  if (in.slot >= total) return 0;
  // The entry and its continuation slots come from the read-ahead window (checked as a single
  // read of the entry is: 16/209 for continuations past the directory or not marked 'C').
  if (in.slot < in.winFirst || in.slot >= in.winFirst + in.winCount) {
    if (loadWindow(in, in.slot, total, gsp) != 0) return gsp->retcode;
  }
  vlt_DecodeEntry(in.win.data() + static_cast<size_t>(in.slot - in.winFirst) * VLT_ENTRY_SIZE, &in.cur);
  if (in.cur.kind == 'V' && in.cur.slots > 1) {
    int32_t slots = in.cur.slots;
    if (slots > VLT_MAX_SLOTS || in.slot + slots > total) return vlt_SetError(gsp, 16, 209);
    if (in.slot + slots > in.winFirst + in.winCount && loadWindow(in, in.slot, total, gsp) != 0) return gsp->retcode;
    const uint8_t *c = in.win.data() + static_cast<size_t>(in.slot + 1 - in.winFirst) * VLT_ENTRY_SIZE;
    for (int32_t i = 0; i < slots - 1; ++i, c += VLT_ENTRY_SIZE) {
      if (c[0] != 'C') return vlt_SetError(gsp, 16, 209);
      std::memcpy(in.cur.cont[i], c, VLT_ENTRY_SIZE);
    }
  }
  in.curV = in.cur.kind == 'V' ? in.slot - in.part.hdr.fixedSlots : -1;
  in.sortKey = sortKeyOf(in.cur);
  const uint8_t *const ck = in.cur.cont[0] + 6;
  in.contKey = in.cur.kind == 'V' && in.cur.slots > 1 ? uint64_t{load_u32be(ck)} << 32 | load_u32be(ck + 4) : 0;
  in.slot += in.cur.kind == 'V' && in.cur.slots > 1 ? in.cur.slots : 1;
  if (in.cur.kind != 'F' && in.cur.kind != 'D' && in.cur.kind != 'V') return vlt_SetError(gsp, 16, 31);
  in.have = true;
  return 0;
}

// Reads all records of a list: (document, values).
int readList(VLT_INDEXFILES *f, const VltPattEntry &e, bool pairs, std::vector<std::pair<int32_t, std::vector<int64_t>>> *out,
             VLT_STATUS *gsp) {
  VLT_POSTCURSOR c;
  if (vlt_PostCurOpen(f, &c, e, 0, gsp) != 0) return gsp->retcode;
  int32_t last = -1;
  while (true) {
    if (vlt_PostCurSeekDoc(f, &c, c.doc + 1, gsp) != 0) return gsp->retcode;
    if (c.end) break;
    std::vector<int64_t> values;
    for (;;) {
      int r = vlt_PostCurReadOne(f, &c, pairs, gsp);
      if (r < 0) return gsp->retcode;
      if (r == 0) break;
      values.push_back(c.value);
      if (pairs) values.push_back(c.second);
    }
    last = c.doc;
    out->push_back({c.doc, std::move(values)});
  }
  if (last != e.lastdoc) return vlt_SetError(gsp, 16, 33);
  return 0;
}

// Copies the lists of one pattern from parts whose documents do not overlap (each list's first
// document above the previous list's last) byte for byte: only the first record of each later
// list gets a new header with the delta from the last document written. Answers 1 when copied,
// 0 when the lists overlap (nothing written; the caller merges them record by record), -1 on a
// failure. Every record is checked against its list (16/33) before its bytes are used; the
// values are only counted (occurrences, and lengths for special slot 38).
int copyLists(const std::vector<std::pair<Input *, const VltPattEntry *>> &srcs, VLT_INDEXFILES *out, bool countOcc,
              int specialClass, RawBuf *buf, int64_t *occurrences, int64_t *lengths, DocSet *docs,
              VltPattEntry *e, VLT_STATUS *gsp) {
  // The first document of each list decides whether the lists can be joined as they are.
  int32_t prevLast = -1;
  for (const auto &s : srcs) {
    if (s.second->len == 0) continue;
    size_t n = std::min<size_t>(12, s.second->len);
    int64_t size = postSizeOf(*s.first);
    if (size < 0 || static_cast<int64_t>(s.second->pos) + s.second->len > size) return vlt_SetError(gsp, 16, 33), -1;
    const uint8_t *head = postBytes(*s.first, s.second->pos, n, buf);
    if (!head) return vlt_SetError(gsp, 4, 33, vlt_MakeFileName(&s.first->part.files, 1).c_str()), -1;
    uint32_t delta, dlen;
    if (vlt_DecodeRecordHeader(head, n, &delta, &dlen) == 0) return vlt_SetError(gsp, 16, 33), -1;
    if (static_cast<int64_t>(delta) - 1 <= prevLast) return 0;
    prevLast = s.second->lastdoc;
  }
  e->pos = static_cast<uint32_t>(out->postPos);
  int64_t lastWritten = -1;
  for (const auto &s : srcs) {
    if (s.second->len == 0) continue;
    const uint8_t *p = postBytes(*s.first, s.second->pos, s.second->len, buf);
    if (!p) return vlt_SetError(gsp, 4, 33, vlt_MakeFileName(&s.first->part.files, 1).c_str()), -1;
    size_t len = s.second->len, firstEnd = 0;
    int64_t doc = -1, first = -1;
    uint32_t firstLen = 0;
    for (size_t at = 0; at < len;) {
      uint32_t delta, dlen;
      int n = vlt_DecodeRecordHeader(p + at, len - at, &delta, &dlen);
      if (n == 0 || dlen > len - at - static_cast<size_t>(n)) return vlt_SetError(gsp, 16, 33), -1;
      doc += delta;
      if (doc < 0 || doc > 0xFFFFFFF) return vlt_SetError(gsp, 16, 33), -1;
      const uint8_t *d = p + at + n;
      if (specialClass == 38) {
        // The values are summed (document lengths): decoded one by one.
        int64_t v = 0;
        for (uint32_t i = 0; i < dlen;) {
          uint32_t x;
          int m = vlt_DecodeValue(d + i, dlen - i, &x);
          if (m == 0) return vlt_SetError(gsp, 16, 33), -1;
          i += static_cast<uint32_t>(m);
          v += x;
          if (countOcc) ++*occurrences;
          *lengths += v;
        }
      } else {
        // Only counted: a value's length is in the top two bits of its first byte. Eight bytes
        // are loaded at a time and the values starting in them walked in a register.
        uint32_t i = 0, values = 0;
        while (i + 8 <= dlen) {
          uint64_t w;
          std::memcpy(&w, d + i, 8);
          w = le64toh(w);
          uint32_t off = 0;
          do {
            off += 4u - static_cast<uint32_t>((w >> (8 * off + 6)) & 3);
            ++values;
          } while (off < 8);
          i += off;
        }
        while (i < dlen) {
          i += 4u - (d[i] >> 6);
          ++values;
        }
        if (i != dlen) return vlt_SetError(gsp, 16, 33), -1;
        if (countOcc) *occurrences += values;
      }
      if (docs) docs->add(static_cast<int32_t>(doc));
      if (first < 0) {
        first = doc;
        firstEnd = at + static_cast<size_t>(n) + dlen;
        firstLen = dlen;
      }
      at += static_cast<size_t>(n) + dlen;
    }
    if (doc != s.second->lastdoc) return vlt_SetError(gsp, 16, 33), -1;
    size_t from = 0;
    if (lastWritten >= 0) {
      // The first record continues from the last document written.
      uint8_t hdr[12];
      int hn = vlt_EncodeRecordHeader(static_cast<uint32_t>(first - lastWritten), firstLen, hdr);
      if (hn == 0) return vlt_SetError(gsp, 16, 33), -1;
      if (!vlt_PostAppend(out, hdr, static_cast<size_t>(hn)))
        return vlt_SetError(gsp, 5, 1, vlt_MakeFileName(out, 1).c_str()), -1;
      from = firstEnd - firstLen;
    }
    if (!vlt_PostAppend(out, p + from, len - from))
      return vlt_SetError(gsp, 5, 2, vlt_MakeFileName(out, 1).c_str()), -1;
    lastWritten = doc;
  }
  e->len = static_cast<uint32_t>(out->postPos - e->pos);
  e->lastdoc = static_cast<int32_t>(lastWritten);
  return 1;
}

}  // namespace

int vlt_RenumberAdd(VltRenumber *v, int32_t old, int32_t shift, VLT_STATUS *gsp) {
  if (!v->empty() && v->back().first == old) {
    v->back().second = shift;
    return 0;
  }
  if (!v->empty() && v->back().second == shift) {
    v->back().first = old;
    return 0;
  }
  try {
    if (v->size() == v->capacity()) v->reserve(v->size() + 1024);
    v->push_back({old, shift});
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 609);
  }
  return 0;
}

bool vlt_RenumberLookup(const VltRenumber &v, int32_t old, int32_t *out) {
  auto it = std::lower_bound(v.begin(), v.end(), old,
                             [](const std::pair<int32_t, int32_t> &p, int32_t x) { return p.first < x; });
  if (it == v.end()) return false;
  *out = old + it->second;
  return true;
}

int vlt_MergeRuns(VLT_CREATWRK *cw, VLT_INDEXFILES *target, bool finalPart, VLT_STATUS *gsp) {
  return vlt_MergeParts(cw, nullptr, target, finalPart, gsp);
}

int vlt_MergeParts(VLT_CREATWRK *cw, const std::vector<VLT_INDEXFILES *> *parts, VLT_INDEXFILES *target,
                   bool finalPart, VLT_STATUS *gsp, VltRenumber *vecs) {
  if (vecs) {
    if (!parts || parts->size() != 2) return vlt_SetError(gsp, 17, 34);
    vecs[0].clear();
    vecs[1].clear();
  }
  // One run that needs no block mapping and no kept input is renamed, not copied.
  if (!parts && cw->runs.size() == 1 && !(finalPart && cw->keepFirstInput)) {
    VLT_INDEXFILES run;
    if (vlt_SetIndexName(&run, cw->name, cw->wrkdir, 0, cw->sets[cw->target].variant, cw->letters, gsp) != 0)
      return gsp->retcode;
    run.part = static_cast<uint8_t>(cw->runs[0]);
    vlt_IndexExists(&run);
    if (vlt_RenameIndexFiles(&run, target, gsp) != 0) return gsp->retcode;
    cw->runs.clear();
    if (!finalPart) return 0;
    VLT_INDEXFILES g;
    if (vlt_SetIndexName(&g, target->name, target->dir1, 0, target->variant, target->letters, gsp) != 0)
      return gsp->retcode;
    g.part = target->part;
    return vlt_FinishKeyFile(&g, gsp);
  }
  vlt_StepTimer(&cw->timer, "- Merge", 5, 'T', cw->displaylog);
  std::vector<std::unique_ptr<Input>> inputs;
  if (parts) {
    int index = 0;
    for (VLT_INDEXFILES *pf : *parts) {
      std::unique_ptr<Input> in(new Input);
      in->index = index++;
      if (vlt_SetIndexName(&in->part.files, pf->name, pf->dir1, 0, pf->variant, pf->letters, gsp) != 0)
        return gsp->retcode;
      in->part.files.part = pf->part;
      if (vlt_OpenPart(&in->part, gsp) != 0) return gsp->retcode;
      if (in->part.hdr.lastDoc < 0) continue;  // holds nothing
      if (!inputs.empty() && in->part.hdr.lastDoc <= inputs.back()->part.hdr.lastDoc) return vlt_SetError(gsp, 16, 38);
      inputs.push_back(std::move(in));
    }
  } else if (finalPart && cw->keepFirstInput) {
    std::unique_ptr<Input> in(new Input);
    if (vlt_SetIndexName(&in->part.files, cw->name, cw->outdir, 1, cw->sets[1].variant, cw->letters, gsp) != 0)
      return gsp->retcode;
    if (vlt_OpenPart(&in->part, gsp) != 0) return gsp->retcode;
    inputs.push_back(std::move(in));
  }
  for (int part : parts ? std::vector<int>() : cw->runs) {
    std::unique_ptr<Input> in(new Input);
    if (vlt_SetIndexName(&in->part.files, cw->name, cw->wrkdir, 0, cw->sets[cw->target].variant, cw->letters, gsp) != 0)
      return gsp->retcode;
    in->part.files.part = static_cast<uint8_t>(part);
    if (vlt_OpenPart(&in->part, gsp) != 0) return gsp->retcode;
    inputs.push_back(std::move(in));
  }
  const size_t postWin = std::clamp(kPostWinBudget / std::max<size_t>(inputs.size(), 1), kPostWinMin, kPostWinMax);
  const int32_t dirWin = std::clamp(kDirWinBudget / std::max<int32_t>(static_cast<int32_t>(inputs.size()), 1), kDirWinMin, kDirWinMax);
  for (auto &in : inputs) {
    in->postWin = postWin;
    in->dirWin = dirWin;
  }
  VltHeader h = cw->hdr;
  h.fixedEntries = h.fixedSlots = h.varPatterns = h.varSlots = h.sparseEntries = 0;
  h.numItemPatterns = h.numberEntries = h.skipEntries = 0;
  h.documents = h.occurrences = h.totalLength = 0;
  h.lastPostDoc = -1;
  h.postLength = 0;
  for (int i = 0; i < VLT_SPECIALS; ++i) {
    uint8_t kind = h.special[i].kind;
    std::memset(&h.special[i], 0, sizeof h.special[i]);
    h.special[i].kind = kind ? kind : 'D';
    h.special[i].lastdoc = -1;
  }
  const bool blocked = h.blockLength > 0;
  int32_t lastDoc = -1;
  VLT_INDEXFILES &out = *target;
  if (vlt_OpenIndexFiles(&out, 'w', gsp) != 0) return gsp->retcode;
  if (vlt_StartPart(&out, &h, gsp) != 0) return gsp->retcode;
  int64_t occurrences = 0, lengths = 0;
  DocSet unblockedDocs;
  RawBuf copyBuf;
  // Writes the merged records of one pattern; `isSpecialD`: records keep document numbers.
  auto writeMerged = [&](std::vector<std::pair<Input *, const VltPattEntry *>> &srcs, bool keepDocs, bool pairList, bool countOcc,
                         bool dedupe, int specialClass, VltPattEntry *e) -> int {
    // Finished parts that do not overlap in this pattern: their lists are joined byte for byte.
    if (!pairList) {
      int r = copyLists(srcs, &out, countOcc, specialClass, &copyBuf, &occurrences, &lengths,
                        !blocked || keepDocs ? &unblockedDocs : nullptr, e, gsp);
      if (r < 0) return gsp->retcode;
      if (r == 1) return 0;
    }
    std::map<int32_t, std::vector<int64_t>> recs;
    for (auto &s : srcs) {
      std::vector<std::pair<int32_t, std::vector<int64_t>>> list;
      if (s.second->len && readList(&s.first->part.files, *s.second, pairList, &list, gsp) != 0) return gsp->retcode;
      for (auto &r : list) {
        std::vector<int64_t> &dst = recs[r.first];
        dst.insert(dst.end(), r.second.begin(), r.second.end());
      }
    }
    e->pos = static_cast<uint32_t>(out.postPos);
    int32_t prev = -1;
    for (auto &r : recs) {
      VLT_POSTBUF buf;
      std::vector<int64_t> &v = r.second;
      if (!pairList) {
        std::sort(v.begin(), v.end());
        if (dedupe) v.erase(std::unique(v.begin(), v.end()), v.end());
        for (int64_t x : v)
          if (vlt_PutPosition(&buf, x, gsp) != 0) return gsp->retcode;
        if (countOcc) occurrences += static_cast<int64_t>(v.size());
        if (specialClass == 38)
          for (int64_t x : v) lengths += x;
      } else {
        for (size_t i = 0; i + 1 < v.size(); i += 2)
          if (vlt_PutPosting(&buf, v[i], v[i + 1], gsp) != 0) return gsp->retcode;
      }
      if (vlt_PutPostingRecord(&out, &buf, static_cast<uint32_t>(r.first - prev), gsp) != 0) return gsp->retcode;
      prev = r.first;
      if (!blocked || keepDocs) unblockedDocs.add(r.first);
    }
    e->len = static_cast<uint32_t>(out.postPos - e->pos);
    e->lastdoc = prev;
    return 0;
  };
  // Block map first (position 0 of the posting file).
  if (blocked) {
    std::map<int32_t, std::vector<int64_t>> recs;
    for (auto &in : inputs) {
      if (in->part.hdr.special[40].len == 0) continue;
      std::vector<std::pair<int32_t, std::vector<int64_t>>> list;
      if (readList(&in->part.files, in->part.hdr.special[40], true, &list, gsp) != 0) return gsp->retcode;
      for (auto &r : list) {
        std::vector<int64_t> &dst = recs[r.first];  // a block continued by a later input joins
        dst.insert(dst.end(), r.second.begin(), r.second.end());
      }
    }
    VltPattEntry e;
    std::memset(&e, 0, sizeof e);
    e.pos = 0;
    int32_t prev = -1;
    for (auto &r : recs) {
      VLT_POSTBUF buf;
      for (size_t i = 0; i + 1 < r.second.size(); i += 2)
        if (vlt_PutPosting(&buf, r.second[i], r.second[i + 1], gsp) != 0) return gsp->retcode;
      if (vlt_PutPostingRecord(&out, &buf, static_cast<uint32_t>(r.first - prev), gsp) != 0) return gsp->retcode;
      prev = r.first;
      h.documents += static_cast<int32_t>(r.second.size() / 2);
      for (size_t i = 0; i < r.second.size(); i += 2) lastDoc = std::max<int32_t>(lastDoc, static_cast<int32_t>(r.second[i]));
    }
    e.len = static_cast<uint32_t>(out.postPos);
    e.lastdoc = prev;
    e.kind = h.special[40].kind;
    if (vlt_PutPattEntry(&out, &h, e, 40, gsp) != 0) return gsp->retcode;
    h.lastPostDoc = prev;
  }
  for (int s = 0; s < 40; ++s) {
    std::vector<std::pair<Input *, const VltPattEntry *>> srcs;
    for (auto &in : inputs)
      if (in->part.hdr.special[s].len) srcs.push_back({in.get(), &in->part.hdr.special[s]});
    if (srcs.empty()) continue;
    VltPattEntry e;
    std::memset(&e, 0, sizeof e);
    bool keep = h.special[s].kind == 'D';
    if (writeMerged(srcs, keep, false, false, false, s, &e) != 0) return gsp->retcode;
    e.kind = h.special[s].kind;
    if (vlt_PutPattEntry(&out, &h, e, s, gsp) != 0) return gsp->retcode;
  }
  // The inputs' current entries in a binary heap, the least entry on top and equal entries in
  // input order, so every pattern is found in about log(inputs) comparisons per input giving it
  // (a scan of every input per pattern costs more than the lists once the runs are many).
  std::vector<Input *> heap;
  heap.reserve(inputs.size());
  auto before = [](const Input *a, const Input *b) {
    const int c = compareCurrent(*a, *b);
    return c != 0 ? c < 0 : a->order < b->order;
  };
  auto push = [&](Input *in) {
    size_t i = heap.size();
    heap.push_back(in);
    while (i > 0) {
      const size_t up = (i - 1) / 2;
      if (!before(in, heap[up])) break;
      heap[i] = heap[up];
      i = up;
    }
    heap[i] = in;
  };
  auto pop = [&]() {
    Input *last = heap.back();
    heap.pop_back();
    const size_t n = heap.size();
    if (n == 0) return;
    size_t i = 0;
    for (;;) {
      size_t c = 2 * i + 1;
      if (c >= n) break;
      if (c + 1 < n && before(heap[c + 1], heap[c])) ++c;
      if (!before(heap[c], last)) break;
      heap[i] = heap[c];
      i = c;
    }
    heap[i] = last;
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    inputs[i]->order = static_cast<int>(i);
    if (advance(*inputs[i], gsp) != 0) return gsp->retcode;
    if (inputs[i]->have) push(inputs[i].get());
  }
  // With renumbering vectors: the output's V slots written so far, and the inputs (index, first
  // V slot) of the pattern being written.
  int32_t outV = 0;
  std::vector<std::pair<int, int32_t>> contributed;
  std::vector<std::pair<Input *, const VltPattEntry *>> srcs;
  while (!heap.empty()) {
    srcs.clear();
    contributed.clear();
    // Every input holding the least pattern, in input order.
    Input *const least = heap.front();
    do {
      Input *in = heap.front();
      pop();
      srcs.push_back({in, &in->cur});
      contributed.push_back({in->index, in->curV});
    } while (!heap.empty() && compareCurrent(*heap.front(), *least) == 0);
    VltPattEntry e = least->cur;
    if (writeMerged(srcs, e.kind == 'D', false, true, e.kind != 'D', -1, &e) != 0) return gsp->retcode;
    if (vlt_PutPattEntry(&out, &h, e, 41, gsp) != 0) return gsp->retcode;
    if (vecs && e.kind == 'V') {
      for (const auto &c : contributed)
        if (c.first >= 0 && c.first < 2 && c.second >= 0 &&
            vlt_RenumberAdd(&vecs[c.first], c.second, outV - c.second, gsp) != 0)
          return gsp->retcode;
      outV += e.slots > 1 ? e.slots : 1;
    }
    for (const auto &src : srcs) {
      if (advance(*src.first, gsp) != 0) return gsp->retcode;
      if (src.first->have) push(src.first);
    }
  }
  if (!blocked) {
    h.documents = unblockedDocs.count();
    h.lastPostDoc = std::max(h.lastPostDoc, unblockedDocs.highest());
  } else {
    for (auto &in : inputs) {
      lastDoc = std::max(lastDoc, in->part.hdr.lastDoc);
      h.blockOffset = in->part.hdr.blockOffset;  // the last input's
    }
    h.lastDoc = lastDoc;
  }
  h.occurrences = static_cast<int32_t>(occurrences);
  h.totalLength = static_cast<int32_t>(lengths);
  for (auto &in : inputs) vlt_CloseIndexFiles(&in->part.files, gsp);
  if (vlt_CheckPartSizes(&out, &h, gsp) != 0) return gsp->retcode;
  if (vlt_WriteIndexHeader(&out, &h, gsp) != 0) return gsp->retcode;
  vlt_CloseIndexFiles(&out, gsp);
  if (gsp->retcode) return gsp->retcode;
  // The runs are gone once merged (the kept parts stay).
  for (int part : parts ? std::vector<int>() : cw->runs) {
    VLT_INDEXFILES f;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    vlt_SetIndexName(&f, cw->name, cw->wrkdir, 0, cw->sets[cw->target].variant, cw->letters, &s);
    f.part = static_cast<uint8_t>(part);
    vlt_IndexExists(&f);
    (void)vlt_DeleteIndexFiles(&f, &s);
  }
  if (!parts) cw->runs.clear();
  if (finalPart) {
    VLT_INDEXFILES g;
    if (vlt_SetIndexName(&g, out.name, out.dir1, 0, out.variant, out.letters, gsp) != 0) return gsp->retcode;
    g.part = out.part;
    if (vlt_FinishKeyFile(&g, gsp) != 0) return gsp->retcode;
  }
  return 0;
}

// ---- X part -------------------------------------------------------------------------------------

int vlt_CreateXIndex(VLT_CREATWRK *cw, VLT_INDEXFILES *normal, VLT_INDEXFILES *xtarget, VLT_STATUS *gsp) {
  VLT_OPENPART p;
  if (vlt_SetIndexName(&p.files, normal->name, normal->dir1, 0, normal->variant, normal->letters, gsp) != 0)
    return gsp->retcode;
  p.files.part = normal->part;
  if (vlt_OpenPart(&p, gsp) != 0) return gsp->retcode;
  cw->xOutcome = p.hdr.varPatterns > p.hdr.numItemPatterns ? 'R' : 'D';
  if (cw->xOutcome == 'D') {
    vlt_CloseIndexFiles(&p.files, gsp);
    return gsp->retcode;
  }
  // Save the creation's state; the X part borrows the pool machinery.
  VltHeader savedHdr = cw->hdr;
  int savedKeyLen = cw->keyLen;
  int32_t savedMax = cw->currMax, savedLast = cw->lastRecorded;
  char savedBuilt = cw->built;
  int savedTarget = cw->target;
  bool savedKeep = cw->keepFirstInput;
  int16_t savedNgram = cw->info.ngram, savedWidth = cw->info.charWidth;
  std::vector<int> savedRuns = cw->runs;
  const int32_t savedRunLast = cw->runLastDoc, savedRunBlock = cw->runBlock;
  const int64_t savedRunOffset = cw->runOffset, savedRunBase = cw->runBase;
  cw->runLastDoc = -1;
  cw->runBlock = 0;
  cw->runOffset = -32;
  cw->runBase = 0;
  // An empty creation pool lends its block to the X part (two pools at once would double the
  // memory); one that still holds records is kept aside and the X part gets a new one.
  std::vector<VltPoolRec> savedPool;
  const bool lent = cw->pool.empty();
  if (!lent) savedPool.swap(cw->pool);
  size_t savedStart = cw->curDocStart;
  int xgram = p.hdr.xgram ? p.hdr.xgram : 3;
  VltHeader xh = p.hdr;
  xh.ngram = static_cast<int16_t>(xgram);
  xh.charWidth = 2;
  xh.xgram = 0;
  xh.blockLength = 0;
  cw->hdr = xh;
  cw->keyLen = xgram * 2;
  cw->info.ngram = static_cast<int16_t>(xgram);
  cw->info.charWidth = 2;
  cw->currMax = -1;
  cw->lastRecorded = -1;
  cw->runs.clear();
  cw->curDocStart = 0;
  cw->keepFirstInput = false;
  cw->target = xtarget == &cw->sets[7] ? 7 : 6;
  vlt_StepTimer(&cw->timer, "X_start...", 1, 'T', cw->displaylog);
  int rc = 0;
  {
    VLT_STATUS s;
    vlt_StatusClear(&s);
    vlt_IndexExists(xtarget);
    (void)vlt_DeleteIndexFiles(xtarget, &s);
  }
  int32_t slot = p.hdr.fixedSlots, d = 0;
  DirWindow window;
  std::vector<uint8_t> k, x;
  while (rc == 0 && slot < p.hdr.fixedSlots + p.hdr.varSlots) {
    VltPattEntry e;
    if (windowEntry(&p.files, p.hdr, &window, slot, &e, gsp) != 0) {
      rc = gsp->retcode;
      break;
    }
    int slots = e.kind == 'V' && e.slots > 1 ? e.slots : 1;
    d = slot - p.hdr.fixedSlots;
    slot += slots;
    if (e.kind != 'V') continue;
    if (p.hdr.classes[3] && e.key[1] == p.hdr.classes[3]) continue;  // numeric items
    // The word's key bytes.
    k.assign(e.key, e.key + 6);
    if (slots == 1) {
      while (k.size() >= 2 && k[k.size() - 1] == 0 && k[k.size() - 2] == 0) k.resize(k.size() - 2);
    } else {
      int total = load_u16be(e.cont[0] + 4);
      for (int s = 0; s < slots - 1; ++s) k.insert(k.end(), e.cont[s] + 6, e.cont[s] + 20);
      if (total >= 6 && static_cast<size_t>(total) <= k.size()) k.resize(static_cast<size_t>(total));
    }
    int L = static_cast<int>(k.size() / 2);
    x.clear();
    x.push_back(cw->info.classes[0]);
    x.push_back(0);
    x.insert(x.end(), k.begin(), k.begin() + 2 * L);
    x.push_back(cw->info.classes[1]);
    x.push_back(0);
    auto add = [&](const uint8_t *src, int chars, int32_t pos) -> int {
      uint8_t key[6];
      std::memset(key, 0, 6);
      std::memcpy(key, src, static_cast<size_t>(chars) * 2);
      if (vlt_AddPattern(cw, ')', key, 0, d, pos, gsp) != 0) return gsp->retcode;
      if (cw->info.fold) {
        uint8_t folded[6];
        std::memcpy(folded, key, 6);
        if (cw->info.fold(folded, 6, 2) == 0 && std::memcmp(folded, key, 6) != 0)
          return vlt_AddPattern(cw, ')', folded, 0, d, pos, gsp);
      }
      return 0;
    };
    for (int j = 0; j <= L && rc == 0; ++j) rc = add(x.data() + 2 * j, std::min(xgram, L + 2 - j), j + 1);
    if (rc == 0) rc = vlt_AddPattern(cw, 0, nullptr, 0, d, L + 2, gsp);
    if (rc == 0 && xgram == 1) rc = add(x.data() + 2 * (L + 1), 1, L + 2);
    if (rc == 0 && L * 2 < cw->keyLen) rc = add(k.data(), L, 2);
  }
  vlt_CloseIndexFiles(&p.files, gsp);
  if (rc == 0 && !cw->pool.empty()) rc = vlt_PattFlush(cw, cw->pool.size(), gsp);
  cw->runSort = VltRunSort();
  cw->runPostBuf = VltByteBuf();
  cw->runKeyBuf = VltByteBuf();
  if (rc == 0 && !cw->runs.empty()) rc = vlt_MergeRuns(cw, xtarget, true, gsp);
  // Runs of the X part that a failure left are deleted here: the restored list no longer names
  // them, so the release of the work area would not find them.
  for (int part : cw->runs) {
    VLT_INDEXFILES f;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    if (vlt_SetIndexName(&f, cw->name, cw->wrkdir, 0, xtarget->variant, cw->letters, &s) != 0) continue;
    f.part = static_cast<uint8_t>(part);
    vlt_IndexExists(&f);
    (void)vlt_DeleteIndexFiles(&f, &s);
  }
  cw->hdr = savedHdr;
  cw->keyLen = savedKeyLen;
  cw->currMax = savedMax;
  cw->lastRecorded = savedLast;
  cw->built = savedBuilt;
  cw->target = savedTarget;
  cw->keepFirstInput = savedKeep;
  cw->info.ngram = savedNgram;
  cw->info.charWidth = savedWidth;
  cw->runs = savedRuns;
  cw->runLastDoc = savedRunLast;
  cw->runBlock = savedRunBlock;
  cw->runOffset = savedRunOffset;
  cw->runBase = savedRunBase;
  if (lent) cw->pool.clear();  // the block comes back empty, as it was lent
  else cw->pool.swap(savedPool);
  cw->curDocStart = savedStart;
  return rc ? rc : gsp->retcode;
}
