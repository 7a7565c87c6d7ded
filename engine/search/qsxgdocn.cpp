// qsxgdocn: the deletion-candidate request GDOC and the rebuild of the session's deletion list.
//
// Purpose: the caller names, in batches over several GDOC calls, the document ids that still
// exist. Every accessible document that no call names becomes a deletion candidate; the last call
// merges the candidates into the session's deletion list "ACCSDELS", so that later queries only
// see the named documents that the access list "ACCSOCCL" allows.
//
// Design and states: the first call ('Y' first-call flag) creates the candidate list "CANDDELS"
// with one directory entry per slice of 2,048 documents; every call looks its ids up in the
// document id index, creates a slice's candidate bitmap (all bits set) when a named document
// falls into it and clears the named document's bit; the last call ('Y' last-call flag) builds
// "NEWSDELS" from the access list, the old deletion list and the candidates, copies it over
// "ACCSDELS" and drops "CANDDELS" and "NEWSDELS".
//
// Invariants:
//   (1) The parameter block is reached only through its handle, for its own kind and full
//       length; a handle that names none is GDA60, never followed.
//   (2) Identifier records are read only within the caller's stated data length and copied only
//       where they fit the batch buffer with room for their document number.
//   (3) Every record read back from "CANDDELS" is checked (used length, directory entries,
//       bitmap positions) before a byte of it is used.
//   (4) "ACCSDELS" is replaced whole or not at all: its old records are kept in memory while the
//       new ones are copied over it, and a failed write puts them back and removes the extra new
//       records.
//
// Layouts (little-endian; list record header: used length 0, list number 8, name 10, sequence
// 18, highest sequence 28):
//   CANDDELS (1,104-byte records, list number of the access lists)
//     record 0   32 'F', 36 value 1, 40 value 2; 28 the highest record number
//     directory records 0 .. D-1: at 50 {int16 entries, int16 0, int16 next record, int16 50},
//                entries of 12 bytes from 58, 87 a record: {int32 first document of the slice,
//                int16 record, int16 offset of its bitmap (0: none), 4 zero bytes}
//     bitmap records D ..: from 50, bitmaps of 268 bytes {12 zero bytes, 256 bytes of bits}
//   NEWSDELS: see qsxgdocn_encode_deletions (gdoc.h).
//
// Errors: one held error (group and point); a pending error ends the request with an abend
// after the clean-up. A failure while rebuilding leaves the old deletion list in place.
#include "engine/search/gdoc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/error/reqparms.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxgdocn";
constexpr int kCandRecord = 1104;
constexpr int kDirHeader = 50;
constexpr int kDirEntries = 58;
constexpr int kEntriesPerRecord = 87;
constexpr int kBitmap = 268;
constexpr uint32_t kBatchBuffer = 8192;
const char kCand[8] = {'C', 'A', 'N', 'D', 'D', 'E', 'L', 'S'};
const char kNews[8] = {'N', 'E', 'W', 'S', 'D', 'E', 'L', 'S'};
const char kDels[8] = {'A', 'C', 'C', 'S', 'D', 'E', 'L', 'S'};
const char kOccl[8] = {'A', 'C', 'C', 'S', 'O', 'C', 'C', 'L'};

QSXGdocPutRecord gPut = nullptr;

int putRecord(Zebsyscb *cb, const uint8_t *record) {
  return gPut ? gPut(cb, record) : qsxsd03_put_record(cb, record);
}

// The held error: group and point.
struct Held {
  char group[6] = {};
  char point[6] = {};
  bool pending() const { return group[0] != 0; }
  void set(const char *g, const char *p) {
    std::memcpy(group, g, 5);
    std::memcpy(point, p, 5);
  }
  bool in(const char *g) const { return pending() && std::memcmp(group, g, 5) == 0; }
};

// The records of "CANDDELS" that a call touches, read on first use and written when changed.
class CandList {
public:
  CandList(Zebsyscb *cb, int16_t list) : cb_(cb), list_(list) {}

  // The record `seq`, read from the dataset when not in hand; null when the read failed or the
  // record is damaged (invariant 3).
  uint8_t *get(int16_t seq) {
    auto it = recs_.find(seq);
    if (it != recs_.end()) return it->second.bytes;
    Rec &r = recs_[seq];
    uint8_t key[12];
    qsx_list_key(key, list_, kCand, seq);
    uint8_t *buf = r.bytes;
    int rc = qsxsd02_get_record(cb_, key, &buf, kCandRecord, 24);
    uint16_t used = load_u16le(r.bytes);
    if (rc != 0 || used < kDirHeader || used > kCandRecord) {
      recs_.erase(seq);
      return nullptr;
    }
    return r.bytes;
  }
  // A new empty record `seq` (used length 50), marked changed.
  uint8_t *make(int16_t seq) {
    Rec &r = recs_[seq];
    std::memset(r.bytes, 0, kCandRecord);
    qsx_list_header(r.bytes, list_, kCand, seq, kDirHeader);
    r.dirty = true;
    return r.bytes;
  }
  void touch(int16_t seq) { recs_[seq].dirty = true; }
  // Writes the changed records; false when a write failed.
  bool flush() {
    for (auto &e : recs_) {
      if (!e.second.dirty) continue;
      if (putRecord(cb_, e.second.bytes) > 4) return false;
      e.second.dirty = false;
    }
    return true;
  }

private:
  struct Rec {
    uint8_t bytes[kCandRecord] = {};
    bool dirty = false;
  };
  Zebsyscb *cb_;
  int16_t list_;
  std::map<int16_t, Rec> recs_;
};

struct Request {
  Zebsyscb *cb;
  QSXDBAR *dbar;
  int16_t list;
  int32_t highest;     // highest document number of the index
  int32_t slices;
  int16_t dirRecords;  // directory records 0 .. dirRecords - 1
  Held held;
};

int32_t sliceCount(int32_t highest) { return (highest >> 11) + 1; }

// First call: record 0 and the directory records; the first bitmap record is empty.
void createList(Request &r, CandList &c, const QSXGdocParms &p) {
  int32_t left = r.slices;
  for (int16_t seq = 0; seq < r.dirRecords; ++seq) {
    uint8_t *rec = c.make(seq);
    int n = left < kEntriesPerRecord ? left : kEntriesPerRecord;
    store_u16le(rec + kDirHeader, static_cast<uint16_t>(n));
    store_u16le(rec + kDirHeader + 4, static_cast<uint16_t>(seq + 1 < r.dirRecords ? seq + 1 : 0));
    store_u16le(rec + kDirHeader + 6, kDirHeader);
    for (int k = 0; k < n; ++k)
      store_u32le(rec + kDirEntries + 12 * k,
                  static_cast<uint32_t>((seq * kEntriesPerRecord + k)) * QSX_PAGE_DOCS);
    store_u16le(rec, static_cast<uint16_t>(kDirEntries + 12 * n));
    left -= n;
  }
  uint8_t *r0 = c.get(0);
  r0[32] = 'F';
  store_u32le(r0 + 36, static_cast<uint32_t>(p.value1));
  store_u32le(r0 + 40, static_cast<uint32_t>(p.value2));
  (void)c.make(r.dirRecords);
  store_u16le(r0 + 28, static_cast<uint16_t>(r.dirRecords));
}

// The directory entry of a slice, or null (GDA40/GD406) when its record cannot be had.
uint8_t *entryOf(Request &r, CandList &c, int32_t slice, int16_t *seq) {
  *seq = static_cast<int16_t>(slice / kEntriesPerRecord);
  uint8_t *rec = c.get(*seq);
  const int off = kDirEntries + 12 * (slice % kEntriesPerRecord);
  if (!rec || off + 12 > load_u16le(rec) ||
      load_u32le(rec + off) != static_cast<uint32_t>(slice) * QSX_PAGE_DOCS) {
    r.held.set("GDA40", "GD406");
    return nullptr;
  }
  return rec + off;
}

// The bitmap an entry names, checked against its record (invariant 3); null when none is named
// (*bad false) or the position is damaged (*bad true).
uint8_t *bitmapOf(Request &r, CandList &c, const uint8_t *entry, int16_t highest, bool *bad) {
  *bad = false;
  const int16_t seq = static_cast<int16_t>(load_u16le(entry + 4));
  const int off = load_u16le(entry + 6);
  if (off == 0) return nullptr;
  uint8_t *rec = seq >= r.dirRecords && seq <= highest ? c.get(seq) : nullptr;
  if (!rec || off < kDirHeader || off + kBitmap > load_u16le(rec)) {
    *bad = true;
    return nullptr;
  }
  c.touch(seq);
  return rec + off;
}

// Clears the bits of the batch's document numbers (sorted) in their slices' bitmaps.
void clearNumbers(Request &r, CandList &c, const int32_t *numbers, uint32_t n, int16_t *current) {
  for (uint32_t i = 0; i < n && !r.held.pending(); ++i) {
    const int32_t d = numbers[i];
    if (d == 0) {
      g_trace_write(r.cb, "GD111", &d, 4, kModule, __LINE__, 0);
      continue;
    }
    if (d < 0 || d > r.highest) {
      g_trace_write(r.cb, "GD801", &d, 4, kModule, __LINE__, 137);
      r.held.set("GDA80", "GD801");
      return;
    }
    int16_t dirSeq = 0;
    uint8_t *entry = entryOf(r, c, d / QSX_PAGE_DOCS, &dirSeq);
    if (!entry) return;
    uint8_t *r0 = c.get(0);
    bool bad = false;
    uint8_t *map = bitmapOf(r, c, entry, static_cast<int16_t>(load_u16le(r0 + 28)), &bad);
    if (bad) {
      r.held.set("GDA40", "GD406");
      return;
    }
    if (!map) {
      uint8_t *rec = c.get(*current);
      if (!rec) {
        r.held.set("GDA20", "GD202");
        return;
      }
      if (kCandRecord - load_u16le(rec) < kBitmap) {
        ++*current;
        rec = c.make(*current);
        store_u16le(c.get(0) + 28, static_cast<uint16_t>(*current));
      }
      const uint16_t off = load_u16le(rec);
      map = rec + off;
      std::memset(map, 0, 12);
      std::memset(map + 12, 0xFF, QSX_PAGE_BYTES);
      store_u16le(rec, static_cast<uint16_t>(off + kBitmap));
      c.touch(*current);
      store_u16le(entry + 4, static_cast<uint16_t>(*current));
      store_u16le(entry + 6, off);
      c.touch(dirSeq);
    }
    const int32_t k = d % QSX_PAGE_DOCS;
    map[12 + k / 8] &= static_cast<uint8_t>(~(0x80 >> (k % 8)));
  }
}

// One batch: copies identifier records into the buffer while each leaves room for its number,
// looks them up and clears their bits. Advances the parameter block.
void runBatch(Request &r, CandList &c, QSXGdocParms &p, QSXKBlockHeader *buf, int16_t *current) {
  uint8_t *data = nullptr, *trailer = nullptr;
  qsx_block_bounds(buf, &data, &trailer);
  buf->count = 0;
  uint8_t *at = data;
  while (p.count > 0) {
    if (p.length < 2 || !p.identifiers) {
      r.held.set("GDA50", "GD556");
      return;
    }
    const uint16_t l = load_u16le(p.identifiers);
    if (l < 2 || l - 2 > QSX_DOC_ID_MAX || l > p.length) { // invariant (2)
      r.held.set("GDA50", "GD556");
      return;
    }
    const uint8_t *slotLow = trailer - 4 * static_cast<int64_t>(buf->count);
    if (slotLow - at < static_cast<int64_t>(l)) break; // the batch is full
    std::memcpy(at, p.identifiers, l);
    store_u32le(trailer - 4 * static_cast<int64_t>(buf->count), 0);
    at += l;
    ++buf->count;
    p.identifiers += l;
    p.length -= l;
    --p.count;
  }
  if (buf->count == 0) { // a record that cannot fit even an empty buffer
    r.held.set("GDA50", "GD556");
    return;
  }
  buf->fill = static_cast<uint32_t>(at - reinterpret_cast<uint8_t *>(buf));
  uint8_t rc = 0;
  qsxdsa31_read_dex(r.cb, "XDEX", &rc, nullptr, buf, 'N');
  if (rc != 0) {
    g_trace_write(r.cb, "GD555", data, 32, kModule, __LINE__, 137);
    r.held.set("GDA50", "GD555");
    return;
  }
  std::vector<int32_t> numbers(buf->count);
  for (uint32_t i = 0; i < buf->count; ++i)
    numbers[i] = static_cast<int32_t>(load_u32le(trailer - 4 * static_cast<int64_t>(i)));
  qsxgdocn_sort_numbers(numbers.data(), static_cast<int32_t>(numbers.size()));
  clearNumbers(r, c, numbers.data(), buf->count, current);
}

// Reads a whole page list of the session into pages indexed by page number; false on failure.
bool readPages(Zebsyscb *cb, int16_t list, const char *name, int32_t slices,
               std::vector<QSXGdocPage> *out) {
  out->assign(static_cast<size_t>(slices), QSXGdocPage());
  for (int32_t s = 0; s < slices; ++s) (*out)[static_cast<size_t>(s)].page = s;
  try {
    QSXPageListReader reader(cb, list, name);
    QSXPageEntry e;
    while (reader.next(&e) == 0) {
      if (e.page >= slices) continue;
      QSXGdocPage &p = (*out)[static_cast<size_t>(e.page)];
      p.state = e.state;
      if (e.state == 'X') p.bytes.assign(e.bytes, e.bytes + e.count + 1);
    }
  } catch (const QSXException &) {
    return false;
  }
  return true;
}

// Reads the records 0 .. highest of a list; false when one is missing.
bool readRecords(Zebsyscb *cb, int16_t list, const char *name,
                 std::vector<std::vector<uint8_t>> *out) {
  out->clear();
  int16_t highest = 0;
  for (int16_t seq = 0; seq <= highest; ++seq) {
    uint8_t key[12];
    qsx_list_key(key, list, name, seq);
    std::vector<uint8_t> rec(QSX_LIST_RECORD, 0);
    uint8_t *buf = rec.data();
    if (qsxsd02_get_record(cb, key, &buf, QSX_LIST_RECORD, 24) != 0) return false;
    const uint16_t used = load_u16le(rec.data());
    if (used < QSX_LIST_DATA || used > QSX_LIST_RECORD) return false;
    if (seq == 0) highest = static_cast<int16_t>(load_u16le(rec.data() + 28));
    if (highest < 0) return false;
    rec.resize(used);
    out->push_back(std::move(rec));
  }
  return true;
}

void releaseList(Zebsyscb *cb, int16_t list, const char *name, int16_t fromSeq) {
  if (fromSeq == 0) {
    uint8_t key[12];
    qsx_list_key(key, list, name, 0);
    (void)qsxsd04_release_records(cb, key, 10); // 4: nothing left to release
    return;
  }
  for (int16_t seq = fromSeq;; ++seq) {
    uint8_t key[12];
    qsx_list_key(key, list, name, seq);
    if (qsxsd04_release_records(cb, key, 12) != 0) return;
  }
}

// The new deletion pages of every slice from the access list, the old deletion list and the
// candidates.
bool mergeSlices(Request &r, CandList &c, std::vector<QSXGdocPage> *pages) {
  std::vector<QSXGdocPage> access, dels;
  if (!readPages(r.cb, r.list, kOccl, r.slices, &access)) {
    r.held.set("GDA20", "GD206");
    return false;
  }
  if (!readPages(r.cb, r.list, kDels, r.slices, &dels)) {
    r.held.set("GDA20", "GD207");
    return false;
  }
  uint8_t *r0 = c.get(0);
  if (!r0) {
    r.held.set("GDA20", "GD201");
    return false;
  }
  const int16_t highest = static_cast<int16_t>(load_u16le(r0 + 28));
  pages->assign(static_cast<size_t>(r.slices), QSXGdocPage());
  uint8_t map[QSX_PAGE_BYTES];
  for (int32_t s = 0; s < r.slices; ++s) {
    const QSXGdocPage &a = access[static_cast<size_t>(s)];
    QSXGdocPage &out = (*pages)[static_cast<size_t>(s)];
    out.page = s;
    if (a.state == '0') continue;
    int16_t dirSeq = 0;
    uint8_t *entry = entryOf(r, c, s, &dirSeq);
    if (!entry) {
      r.held.set("GDA40", "GD403");
      return false;
    }
    bool bad = false;
    const uint8_t *cand = bitmapOf(r, c, entry, highest, &bad);
    if (bad) {
      r.held.set("GDA40", "GD404");
      return false;
    }
    if (!cand) { // no named document in the slice: every accessible one is excluded
      out.state = a.state;
      out.bytes = a.bytes;
      continue;
    }
    std::memcpy(map, cand + 12, QSX_PAGE_BYTES);
    if (a.state == 'X') {
      for (int j = 0; j < QSX_PAGE_BYTES; ++j)
        map[j] &= j < static_cast<int>(a.bytes.size()) ? a.bytes[static_cast<size_t>(j)] : 0;
    }
    const QSXGdocPage &old = dels[static_cast<size_t>(s)];
    if (old.state == '1') {
      out.state = '1';
      continue;
    }
    if (old.state == 'X')
      for (size_t j = 0; j < old.bytes.size(); ++j) map[j] |= old.bytes[j];
    int last = QSX_PAGE_BYTES - 1;
    while (last >= 0 && map[last] == 0) --last;
    if (last >= 0) {
      out.state = 'X';
      out.bytes.assign(map, map + last + 1);
    }
  }
  return true;
}

// Puts every record of `recs` under the name `name`; answers how many went in.
size_t putAll(Zebsyscb *cb, std::vector<std::vector<uint8_t>> &recs, const char *name) {
  for (size_t i = 0; i < recs.size(); ++i) {
    std::memcpy(recs[i].data() + 10, name, 8);
    if (putRecord(cb, recs[i].data()) > 4) return i;
  }
  return recs.size();
}

// The rebuild: NEWSDELS from the lists, copied over ACCSDELS (invariant 4).
void buildNewDeletions(Request &r, CandList &c) {
  std::vector<QSXGdocPage> pages;
  if (!mergeSlices(r, c, &pages)) return;
  std::vector<std::vector<uint8_t>> recs =
      qsxgdocn_encode_deletions(r.list, reinterpret_cast<const char *>(r.dbar->listKey + 2), pages);
  releaseList(r.cb, r.list, kNews, 0);
  if (putAll(r.cb, recs, kNews) != recs.size()) {
    r.held.set("GDA30", "GD307");
    return;
  }
  std::vector<std::vector<uint8_t>> old;
  if (!readRecords(r.cb, r.list, kDels, &old)) {
    r.held.set("GDA20", "GD209");
    return;
  }
  const size_t done = putAll(r.cb, recs, kDels);
  if (done != recs.size()) {
    // Put the old list back: its records over the ones replaced, then drop the new extra ones.
    (void)putAll(r.cb, old, kDels);
    if (recs.size() > old.size()) releaseList(r.cb, r.list, kDels, static_cast<int16_t>(old.size()));
    r.held.set("GDA30", "GD310");
    return;
  }
  if (old.size() > recs.size()) releaseList(r.cb, r.list, kDels, static_cast<int16_t>(recs.size()));
  uint8_t key[12];
  qsx_list_key(key, r.list, kNews, 0);
  if (qsxsd04_release_records(r.cb, key, 10) > 4) r.held.set("GDA10", "GD101");
}

// The parameter block of the request (invariant 1), or null.
QSXGdocParms *parmsOf(Zebsyscb *cb) {
  const ReqParms *d = cb->dataArea;
  if (!d) return nullptr;
  const uint16_t l = d->length;
  if (l < 6 || l > ReqParms::textSize) return nullptr;
  const uint8_t *area = reinterpret_cast<const uint8_t *>(d);
  const uint32_t handle = load_u32le(area + l - 4);
  return static_cast<QSXGdocParms *>(
      qsx_block_of(cb, handle, QSX_BLOCK_GDOC_PARMS, sizeof(QSXGdocParms)));
}

} // namespace

void qsxgdocn_set_record_writer(QSXGdocPutRecord put) { gPut = put; }

void qsxgdocn_sort_numbers(int32_t *a, int32_t n) {
  struct Range {
    uint16_t lo, hi;
  } stack[16];
  int top = 0;
  if (n < 2 || n > 65535) {
    if (n > 65535) std::sort(a, a + n);
    return;
  }
  int32_t lo = 0, hi = n - 1;
  for (;;) {
    while (lo < hi) {
      const int32_t pivot = a[lo + (hi - lo) / 2];
      int32_t i = lo, j = hi;
      while (i <= j) {
        while (a[i] < pivot) ++i;
        while (a[j] > pivot) --j;
        if (i <= j) std::swap(a[i++], a[j--]);
      }
      // [lo, j] and [i, hi]: the smaller one next, the larger one stacked.
      if (j - lo < hi - i) {
        if (i < hi) stack[top++] = {static_cast<uint16_t>(i), static_cast<uint16_t>(hi)};
        hi = j;
      } else {
        if (lo < j) stack[top++] = {static_cast<uint16_t>(lo), static_cast<uint16_t>(j)};
        lo = i;
      }
    }
    if (top == 0) return;
    --top;
    lo = stack[top].lo;
    hi = stack[top].hi;
  }
}

std::vector<std::vector<uint8_t>> qsxgdocn_encode_deletions(int16_t listNumber,
                                                            const char indexId8[8],
                                                            const std::vector<QSXGdocPage> &pages) {
  std::vector<std::vector<uint8_t>> recs;
  std::vector<uint16_t> used;
  auto newRecord = [&] {
    recs.emplace_back(QSX_LIST_RECORD, 0);
    used.push_back(QSX_LIST_DATA0);
    return static_cast<int16_t>(recs.size() - 1);
  };
  int16_t cur = newRecord();
  int16_t prevSeq = -1, prevOff = 0;
  size_t i = 0;
  do {
    const size_t k = pages.size() - i < static_cast<size_t>(QSX_DIR_ITEMS) ? pages.size() - i
                                                                           : QSX_DIR_ITEMS;
    const size_t dirSize = 8 + 12 * k;
    if (used[static_cast<size_t>(cur)] + dirSize > static_cast<size_t>(QSX_LIST_RECORD)) cur = newRecord();
    const int16_t dirSeq = cur;
    const int16_t dirOff = static_cast<int16_t>(used[static_cast<size_t>(cur)]);
    store_u16le(recs[static_cast<size_t>(dirSeq)].data() + dirOff, static_cast<uint16_t>(k));
    used[static_cast<size_t>(cur)] = static_cast<uint16_t>(dirOff + dirSize);
    if (prevSeq >= 0) {
      uint8_t *prev = recs[static_cast<size_t>(prevSeq)].data() + prevOff;
      store_u16le(prev + 2, static_cast<uint16_t>(dirSeq));
      store_u16le(prev + 4, static_cast<uint16_t>(dirOff));
    }
    for (size_t j = 0; j < k; ++j) {
      const QSXGdocPage &p = pages[i + j];
      const size_t size = 12 + (p.state == 'X' ? p.bytes.size() : 0);
      if (used[static_cast<size_t>(cur)] + size > static_cast<size_t>(QSX_LIST_RECORD)) cur = newRecord();
      const int16_t off = static_cast<int16_t>(used[static_cast<size_t>(cur)]);
      uint8_t *e = recs[static_cast<size_t>(cur)].data() + off;
      e[10] = static_cast<uint8_t>(p.state);
      if (p.state == 'X' && !p.bytes.empty()) {
        e[11] = static_cast<uint8_t>(p.bytes.size() - 1);
        std::memcpy(e + 12, p.bytes.data(), p.bytes.size());
      }
      used[static_cast<size_t>(cur)] = static_cast<uint16_t>(off + size);
      uint8_t *item = recs[static_cast<size_t>(dirSeq)].data() + dirOff + 8 + 12 * j;
      store_u32le(item, static_cast<uint32_t>(p.page) * QSX_PAGE_DOCS);
      store_u16le(item + 4, static_cast<uint16_t>(cur));
      store_u16le(item + 6, static_cast<uint16_t>(off));
    }
    prevSeq = dirSeq;
    prevOff = dirOff;
    i += k;
  } while (i < pages.size());
  for (size_t r = 0; r < recs.size(); ++r) {
    uint8_t *rec = recs[r].data();
    uint8_t keep[QSX_LIST_RECORD];
    std::memcpy(keep, rec, QSX_LIST_RECORD);
    qsx_list_header(rec, listNumber, kNews, static_cast<int16_t>(r), used[r]);
    std::memcpy(rec + QSX_LIST_DATA, keep + QSX_LIST_DATA, QSX_LIST_RECORD - QSX_LIST_DATA);
    recs[r].resize(used[r]);
  }
  uint8_t *r0 = recs[0].data();
  store_u16le(r0 + 28, static_cast<uint16_t>(recs.size() - 1));
  r0[32] = 'F';
  std::memcpy(r0 + 36, indexId8, 8);
  store_u16le(r0 + 46, 0);
  store_u16le(r0 + 48, QSX_LIST_DATA0);
  return recs;
}

int qsxgdocn_get_document(Zebsyscb *cb) {
  QSXGdocParms *p = parmsOf(cb);
  uint8_t t[20] = {};
  if (p) {
    store_u32le(t, static_cast<uint32_t>(p->count));
    store_u32le(t + 4, static_cast<uint32_t>(p->value1));
    store_u32le(t + 8, static_cast<uint32_t>(p->value2));
    t[12] = static_cast<uint8_t>(p->firstCall);
    t[13] = static_cast<uint8_t>(p->lastCall);
    store_u32le(t + 14, p->length);
  }
  g_trace_write(cb, "GD000", t, sizeof t, kModule, __LINE__, 0);

  Request r{cb, cb->dbar, 0, 0, 0, 0, Held()};
  if (!r.dbar) {
    g_abend_func(cb, "GDA60", "GD601", kModule, __LINE__);
  }
  r.list = r.dbar->accessListNumber;
  r.highest = r.dbar->updateHighest > r.dbar->primaryHighest ? r.dbar->updateHighest
                                                             : r.dbar->primaryHighest;
  if (r.highest < 0) r.highest = 0;
  r.slices = sliceCount(r.highest);
  r.dirRecords = static_cast<int16_t>((r.slices + kEntriesPerRecord - 1) / kEntriesPerRecord);
  const bool last = p && p->lastCall == 'Y';

  CandList cand(cb, r.list);
  QSXKBlockHeader *buf = nullptr;
  if (!p || p->count <= 0) {
    r.held.set("GDA60", "GD600");
  } else {
    int16_t current = 0; // the bitmap record being filled
    if (p->firstCall == 'Y') {
      releaseList(cb, r.list, kCand, 0);
      createList(r, cand, *p);
      current = r.dirRecords;
    } else {
      uint8_t *r0 = cand.get(0);
      if (!r0) {
        r.held.set("GDA20", "GD201");
      } else {
        current = static_cast<int16_t>(load_u16le(r0 + 28));
        if (current < r.dirRecords || !cand.get(current)) r.held.set("GDA20", "GD202");
      }
    }
    if (!r.held.pending() &&
        qsx_get_block(cb, &buf, kBatchBuffer, "*DSAGEXINBUFFER*", 'N', 1, "GDOCBUFF") != 0)
      buf = nullptr;
    if (!r.held.pending() && !buf) r.held.set("GDA50", "GD555");
    while (!r.held.pending() && p->count > 0) runBatch(r, cand, *p, buf, &current);
    if (!r.held.pending() && !cand.flush()) r.held.set("GDA30", "GD300");
    if (buf) {
      rel_stor(cb, buf);
      buf = nullptr;
    }
    if (!r.held.pending() && last) buildNewDeletions(r, cand);
  }
  // Step of the clean-up: the candidates go after a good last call and after the errors that
  // make them useless.
  if ((last && !r.held.pending()) || r.held.in("GDA50") || r.held.in("GDA60") || r.held.in("GDA80"))
    releaseList(cb, r.list, kCand, 0);
  if (r.held.pending()) g_abend_func(cb, r.held.group, r.held.point, kModule, __LINE__);
  cb->requestBlock->setRc(0);
  g_trace_write(cb, "GD999", nullptr, 0, kModule, __LINE__, 255);
  return 0;
}
