// Pattern extraction and the creation pool.
//
// Documents become occurrences (pattern, document, position) recorded as 16-byte records in one
// pool array; when the pool is full the records of earlier documents are written as one sorted
// run (a small index part in the work directory, part code 4 + n) and the current document's
// records move to the pool's start, so a document stays in one run unless it alone overflows the
// pool. Sorting moves only references.
// Blocks: with a block length, a run packs its documents into numbered blocks as it is written:
// each document gets a base (0 for the first of a block, else 32 past the highest position of
// the one before), and every record except those of kind 'D' (number patterns, and special
// patterns of a new index) is stored under (block, base + position). The block map (special slot
// 40) lists per block its pairs (document, base). The state (last document, block, offset, base)
// carries over to the next run, so a document or block that continues in the next run keeps its
// base there and is listed and counted once; the merge joins such records (vltmerge.cpp).
// Invariants: (1) pool sizes are computed in 64 bits and the pool never grows to 0xA00000 bytes
// or more; (2) document numbers recorded never fall and stay above the index's current maximum;
// (3) positions are 1..0x3FFFFFFF, so base + position stays below 2^31 (bases stay below the
// block length + 32); (4) a run counts (header offset 72) only the documents it starts.
#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <type_traits>

#include "ngram/build/vltcreate.h"

#include <cstdio>

#include "common/base/coding.h"
#include "ngram/store/vltcodes.h"
#include "ngram/text/vltnorm.h"

namespace {

int32_t docOf(const VltPoolRec &r) { int32_t v; std::memcpy(&v, r.b + 8, 4); return v; }
int32_t posOf(const VltPoolRec &r) { int32_t v; std::memcpy(&v, r.b + 12, 4); return v; }
void setDocPos(VltPoolRec &r, int32_t d, int32_t p) {
  std::memcpy(r.b + 8, &d, 4);
  std::memcpy(r.b + 12, &p, 4);
}

// Room for `need` records (step 4 of recording).
int makeRoom(VLT_CREATWRK *cw, size_t need, VLT_STATUS *gsp) {
  while (cw->pool.size() + need > cw->poolCap) {
    if (cw->curDocStart == 0 || cw->curDocStart > cw->pool.size()) {
      uint64_t bytes = static_cast<uint64_t>(cw->poolCap) * 16, step = static_cast<uint64_t>(cw->growStep) * 16;
      if (cw->growStep > 0 && 2 * bytes + step < static_cast<uint64_t>(VLT_WORK_LIMIT)) {
        cw->poolCap += cw->growStep;
        continue;
      }
      if (vlt_PattFlush(cw, cw->pool.size(), gsp) != 0) return gsp->retcode;
      cw->pool.clear();
      cw->curDocStart = 0;
      if (need > cw->poolCap) cw->poolCap = need;
      continue;
    }
    size_t k = cw->curDocStart;
    if (vlt_PattFlush(cw, k, gsp) != 0) return gsp->retcode;
    cw->pool.erase(cw->pool.begin(), cw->pool.begin() + static_cast<ptrdiff_t>(k));
    cw->curDocStart = 0;
  }
  return 0;
}

}  // namespace

int vlt_AddPattern(VLT_CREATWRK *cw, int kind, const uint8_t *key, int chars, int32_t doc, int32_t pos,
                   VLT_STATUS *gsp) {
  bool special = kind >= 0 && kind <= 32;
  if (!special && kind != '&' && kind != ')' && kind != '*') return vlt_SetError(gsp, 2, 14);
  if (doc < cw->lastRecorded || doc <= cw->currMax) return vlt_SetError(gsp, 15, 15);
  if (doc < 0 || doc > 0xFFFFFFF) return vlt_SetError(gsp, 30, doc);
  if (pos < 1 || pos > 0x3FFFFFFF) return vlt_SetError(gsp, 31, pos);
  VltPoolRec first;
  std::memset(&first, 0, sizeof first);
  // At most VLT_MAX_SLOTS records, built on the stack (no allocation per occurrence).
  VltPoolRec recs[VLT_MAX_SLOTS];
  size_t nrecs = 0;
  if (special || kind == '&') {
    first.b[0] = static_cast<uint8_t>(cw->specialKind);
    first.b[7] = static_cast<uint8_t>(special ? kind : 38);
    recs[nrecs++] = first;
  } else if (chars == 0) {
    first.b[0] = kind == ')' ? 'F' : 'D';
    std::memcpy(first.b + 1, key, static_cast<size_t>(kind == ')' ? std::min(cw->keyLen, 6) : 6));
    first.b[7] = ')';
    recs[nrecs++] = first;
  } else {
    int width = kind == ')' ? cw->info.charWidth : 2;
    if (chars < 0 || chars > 2 * VLT_MAX_WORD_CHARS) return vlt_SetError(gsp, 2, 14);
    // Words of 3-byte characters are packed into 2 bytes a character.
    uint8_t k[4 * VLT_MAX_WORD_CHARS * 3];
    size_t L = 0;
    if (kind == ')' && width == 3) {
      for (int i = 0; i < chars; ++i) {
        const uint8_t *c = key + 3 * i;
        k[L++] = c[0];
        k[L++] = static_cast<uint8_t>(((c[2] % 6) * 64 + (c[1] & 0x3F)) & 0xFF);
      }
    } else {
      L = static_cast<size_t>(chars) * static_cast<size_t>(width);
      std::memcpy(k, key, L);
    }
    size_t n = L <= 6 ? 1 : 1 + (L - 6 + 13) / 14;
    if (n > VLT_MAX_SLOTS) return vlt_SetError(gsp, 2, 14);
    first.b[0] = 'V';
    std::memcpy(first.b + 1, k, std::min<size_t>(6, L));
    first.b[7] = static_cast<uint8_t>(n);
    recs[nrecs++] = first;
    for (size_t off = 6; off < L; off += 14) {
      VltPoolRec &c = recs[nrecs++];
      std::memset(&c, 0, sizeof c);
      c.b[0] = 'C';
      size_t m = std::min<size_t>(14, L - off);
      c.b[1] = static_cast<uint8_t>(m);
      std::memcpy(c.b + 2, k + off, m);
    }
  }
  setDocPos(recs[0], doc, pos);
  if (doc != cw->lastRecorded) cw->curDocStart = cw->pool.size();
  if (makeRoom(cw, nrecs, gsp) != 0) return gsp->retcode;
  if (doc != cw->lastRecorded) cw->curDocStart = cw->pool.size();
  cw->pool.insert(cw->pool.end(), recs, recs + nrecs);
  cw->lastRecorded = doc;
  return 0;
}

int vlt_AddNumberPattern(VLT_CREATWRK *cw, int number, int32_t doc, int32_t pos, VLT_STATUS *gsp) {
  uint8_t key[6];
  vlt_MakeNumberKey(number, key);
  return vlt_AddPattern(cw, '*', key, 0, doc, pos, gsp);
}

// ---- Writing a run --------------------------------------------------------------------------

namespace {

int category(const VltPoolRec &r) {
  if (r.b[7] < 41 && r.b[0] != 'F' && r.b[0] != 'V' && !(r.b[0] == 'D' && r.b[7] == ')')) return 0;
  if (r.b[0] == 'D') return 1;
  if (r.b[0] == 'F') return 2;
  return 3;
}

// The whole key of a 'V' record and its continuations.
std::vector<uint8_t> fullKey(const std::vector<VltPoolRec> &pool, size_t i) {
  std::vector<uint8_t> k(pool[i].b + 1, pool[i].b + 7);
  int n = pool[i].b[7];
  if (n <= 1) {
    while (!k.empty() && k.back() == 0) k.pop_back();
    return k;
  }
  for (int j = 1; j < n && i + static_cast<size_t>(j) < pool.size(); ++j) {
    const VltPoolRec &c = pool[i + static_cast<size_t>(j)];
    k.insert(k.end(), c.b + 2, c.b + 2 + std::min<int>(c.b[1], 14));
  }
  return k;
}

// Compares the whole keys of two 'V' records in place: bytewise, a key that is a prefix of the
// other first (trailing zero bytes of a one-record key are not part of it).
// The length of the whole key of 'V' record `i`: its first six bytes (without trailing zeros when
// it has no continuation), then up to 14 bytes from each continuation record present in the pool.
size_t keyLength(const std::vector<VltPoolRec> &pool, size_t count, size_t i) {
  const VltPoolRec &r = pool[i];
  int n = r.b[7];
  size_t l = 6;
  if (n <= 1) {
    while (l > 0 && r.b[l] == 0) --l;
    return l;
  }
  for (int j = 1; j < n && i + static_cast<size_t>(j) < count; ++j)
    l += std::min<int>(pool[i + static_cast<size_t>(j)].b[1], 14);
  return l;
}

// Key byte `at` (six or more) lies in continuation 1 + (at - 6) / 14 of the record, at
// 2 + (at - 6) % 14; keyLength keeps every such byte inside the first `count` records.
int compareKeys(const std::vector<VltPoolRec> &pool, size_t count, size_t a, size_t b) {
  size_t la = keyLength(pool, count, a), lb = keyLength(pool, count, b);
  size_t n = std::min(la, lb);
  size_t head = std::min<size_t>(n, 6);
  int c = head ? std::memcmp(pool[a].b + 1, pool[b].b + 1, head) : 0;
  for (size_t at = 6, rec = 1; c == 0 && at < n; at += 14, ++rec)
    c = std::memcmp(pool[a + rec].b + 2, pool[b + rec].b + 2, std::min<size_t>(14, n - at));
  if (c) return c < 0 ? -1 : 1;
  return la < lb ? -1 : la > lb ? 1 : 0;
}

}  // namespace

int vlt_PattFlush(VLT_CREATWRK *cw, size_t count, VLT_STATUS *gsp) {
  if (!cw || (std::memcmp(cw->eye, "CREATWRK", 8) != 0 && std::memcmp(cw->eye, "MERGEWRK", 8) != 0))
    return vlt_SetError(gsp, 1, 16);
  if (count == 0) return 0;
  cw->built = 'Y';
  std::vector<VltPoolRec> &pool = cw->pool;
  char msg[64];
  std::snprintf(msg, sizeof msg, "Flush <DOC :%6ld><%2ldM>", static_cast<long>(docOf(pool[0])),
                static_cast<long>((count * 16 + 0xFFFFF) >> 20));
  vlt_StepTimer(&cw->timer, msg, 1, 'T', cw->displaylog);
  // The run's file set: work file number = the merge list's length. The list is merged into one
  // entry when full, so the numbers 00 to the capacity are reused from run to run and creation
  // takes any number of runs.
  const int part = 4 + static_cast<int>(cw->runs.size());
  if (part >= 4 + std::max(cw->mergeCap, 1) || part >= 104) return vlt_SetError(gsp, 17, 21);
  VLT_INDEXFILES f;
  if (vlt_SetIndexName(&f, cw->name, cw->wrkdir, 0, cw->sets[cw->target].variant, cw->letters, gsp) != 0)
    return gsp->retcode;
  f.part = static_cast<uint8_t>(part);
  cw->runs.push_back(part);
  if (vlt_OpenIndexFiles(&f, 'w', gsp) != 0) return gsp->retcode;
  VltHeader h = cw->hdr;
  const bool blocked = h.blockLength > 0;
  h.blockOffset = 0;
  h.fixedEntries = h.fixedSlots = h.varPatterns = h.varSlots = h.sparseEntries = 0;
  h.numItemPatterns = h.numberEntries = h.skipEntries = 0;
  h.documents = h.occurrences = h.totalLength = 0;
  h.lastPostDoc = h.lastDoc = -1;
  h.postLength = 0;
  for (int i = 0; i < VLT_SPECIALS; ++i) {
    std::memset(&h.special[i], 0, sizeof h.special[i]);
    h.special[i].kind = static_cast<uint8_t>(cw->specialKind);
    h.special[i].lastdoc = -1;
  }
  // Documents of the run in pool order (ascending): counted, and with blocks mapped. Mapping
  // rewrites the pool in place, so a run that then fails leaves the creation failed (only its
  // termination is allowed): its records could not be flushed again.
  struct FailGuard {
    VLT_CREATWRK *cw;
    bool armed;
    ~FailGuard() {
      if (armed) cw->failed = true;
    }
  } guard{cw, blocked};
  int32_t documents = 0, prevDoc = -1;
  std::vector<std::pair<int32_t, std::vector<int64_t>>> blockMap;  // block, (document, base) pairs
  int32_t block = cw->runBlock;
  int64_t offset = cw->runOffset, base = cw->runBase;
  for (size_t i = 0; i < count; ++i) {
    VltPoolRec &r = pool[i];
    if (r.b[0] == 'C') continue;
    int32_t d = docOf(r);
    if (d != prevDoc) {
      bool continued = i == 0 && d == cw->runLastDoc;
      if (!continued) {
        ++documents;
        if (blocked) {
          if (offset >= h.blockLength) {
            ++block;
            offset = -32;
          }
          base = offset + 32;
          if (blockMap.empty() || blockMap.back().first != block) blockMap.push_back({block, {}});
          blockMap.back().second.push_back(d);
          blockMap.back().second.push_back(base);
        }
      }
      prevDoc = d;
    }
    if (!blocked) continue;
    int64_t at = base + posOf(r);  // below 2^31: invariant (3)
    if (at > 0x7FFFFFFF) return vlt_SetError(gsp, 17, 23);
    if (r.b[0] != 'D') setDocPos(r, block, static_cast<int32_t>(at));
    offset = std::max(offset, at);
  }
  cw->runLastDoc = prevDoc;
  if (blocked) {
    cw->runBlock = block;
    cw->runOffset = offset;
    cw->runBase = base;
  }
  // Classify and sort the references: by category, then by class (category 0), the six key bytes
  // (categories 1 and 2) or the whole key (category 3), then document, position and pool order.
  // Each reference carries what its comparison needs, so the sort reads no pool record: the
  // category in the top byte of `key`, then the class or the first six key bytes (zero-padded, as
  // stored); for category 3 also key bytes 6 to 13 (zero-padded) in `key2` and the whole key's
  // length (15 standing for any length above 14). Padding zeros stand where a key has ended, so
  // keys that differ in their first fourteen bytes are ordered by them alone, and keys equal there
  // by their lengths; only keys longer than fourteen bytes with equal first fourteen bytes compare
  // their whole keys in the pool.
  // Records of categories 0 to 2 whose documents (or blocks) of the run span fewer than 2^20 and
  // whose pool indexes stay below 2^20 (every run of the default pools) get 16-byte compact
  // references that hold the whole order and all the pattern writer needs of the record (category
  // 0: its class and kind; 1 and 2: its six key bytes). They are made in place: the category-3
  // records and their continuations are set aside, every other record becomes its compact reference
  // at the front of the pool (never past its own place), and the records set aside follow them in
  // pool order. The run then needs no second array of its size, only the (smaller) one of the full
  // references of its category-3 records; a run outside those bounds gets full references for all.
  // The pool's records are gone once this is done, so a run that fails after it leaves the creation
  // failed, as the block mapping does.
  using SortRef = VltSortRef;
  auto &order = cw->sortRefs;
  order.clear();
  uint32_t lowDoc = 0xFFFFFFFFu, highDoc = 0;
  size_t compactCount = 0;
  for (size_t i = 0; i < count; ++i) {
    const VltPoolRec &r = pool[i];
    if (r.b[0] == 'C' || category(r) == 3) continue;
    const uint32_t d = static_cast<uint32_t>(docOf(r));
    lowDoc = std::min(lowDoc, d);
    highDoc = std::max(highDoc, d);
    if (posOf(r) < 0) lowDoc = 0, highDoc = 0xFFFFFFFFu;  // not expected; keeps the full sort
    ++compactCount;
  }
  const bool useCompact = compactCount > 0 && count < (size_t{1} << 20) && highDoc - lowDoc < (1u << 20);
  // The full references get the room of this run: a vector that must grow gives its old block back
  // first (never both blocks at once), and one more than an eighth too large gives its memory back
  // too, so that a flush holds the pool and this run's references, not the largest that earlier
  // runs needed (runs differ in their share of word patterns).
  auto fit = [](auto &v, size_t need) {
    if (need <= v.capacity() && need >= v.capacity() - v.capacity() / 8) return;
    std::remove_reference_t<decltype(v)>().swap(v);
    v.reserve(need);
  };
  // Pool records [0, compactEnd) hold the compact references, [fullFrom, count) the records of the
  // full sort.
  size_t compactEnd = 0, fullFrom = 0;
  VltSortRef16 *compact = nullptr;
  if (useCompact) {
    std::vector<VltPoolRec, CoBulkAllocator<VltPoolRec>> aside;
    try {
      fit(order, 0);
      aside.reserve(count - compactCount);
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 19);
    }
    guard.armed = true;
    for (size_t i = 0; i < count; ++i) {
      const VltPoolRec r = pool[i];
      const uint64_t cat = r.b[0] == 'C' ? 3 : static_cast<uint64_t>(category(r));
      if (cat == 3) {
        aside.push_back(r);
        continue;
      }
      // The class and kind (category 0) or the six key bytes, in 48 bits.
      uint64_t key48 = 0;
      if (cat == 0) {
        key48 = static_cast<uint64_t>(r.b[7]) << 40 | static_cast<uint64_t>(r.b[0]) << 32;
      } else {
        for (int j = 0; j < 6; ++j) key48 |= static_cast<uint64_t>(r.b[1 + j]) << (40 - 8 * j);
      }
      const uint64_t rel = static_cast<uint32_t>(docOf(r)) - lowDoc;  // below 2^20
      new (pool[compactEnd++].b) VltSortRef16{
          cat << 62 | key48 << 14 | rel >> 6,
          (rel & 63) << 58 | static_cast<uint64_t>(static_cast<uint32_t>(posOf(r))) << 27 | i};
    }
    std::copy(aside.begin(), aside.end(), pool.begin() + static_cast<ptrdiff_t>(compactEnd));
    fullFrom = compactEnd;
    compact = std::launder(reinterpret_cast<VltSortRef16 *>(pool.data()));
  }
  // Makes the full references of the pool records [fullFrom, count).
  auto makeRefs = [&]() {
    for (size_t i = fullFrom; i < count; ++i) {
      const VltPoolRec &r = pool[i];
      if (r.b[0] == 'C') continue;
      const uint64_t cat = static_cast<uint64_t>(category(r));
      uint64_t key = cat << 56;
      if (cat == 0) {
        key |= static_cast<uint64_t>(r.b[7]) << 48;
      } else {
        for (int j = 0; j < 6; ++j) key |= static_cast<uint64_t>(r.b[1 + j]) << (40 - 8 * j);
      }
      SortRef s;
      s.key = key;
      s.key2 = 0;
      s.len = 0;
      if (cat == 3) {
        const size_t len = keyLength(pool, count, i);
        s.len = static_cast<uint32_t>(std::min<size_t>(len, 15));
        if (len > 6) {
          const uint8_t *c = pool[i + 1].b + 2;  // present: keyLength counts only records inside the pool
          const size_t m = std::min<size_t>(len - 6, 8);
          for (size_t j = 0; j < m; ++j) s.key2 |= static_cast<uint64_t>(c[j]) << (56 - 8 * j);
        }
      }
      s.docPos = static_cast<uint64_t>(static_cast<uint32_t>(docOf(r))) << 32 | static_cast<uint32_t>(posOf(r));
      s.index = static_cast<uint32_t>(i);
      order.push_back(s);
    }
  };
  // Same key: equal sort keys, and equal whole keys where those are longer than fourteen bytes.
  auto compareKey = [&](const SortRef &a, const SortRef &b) -> int {
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    if (a.key2 != b.key2) return a.key2 < b.key2 ? -1 : 1;
    if (a.len != b.len) return a.len < b.len ? -1 : 1;
    return a.len == 15 ? compareKeys(pool, count, a.index, b.index) : 0;
  };
  std::sort(compact, compact + compactEnd,
            [](const VltSortRef16 &a, const VltSortRef16 &b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; });
  // What the pattern writer needs of a compact reference: its category and key, the record it
  // stands for (kind, key bytes and class as recorded), its document and position.
  auto compactKey = [](const VltSortRef16 &c) { return c.hi >> 14; };
  auto compactHead = [](const VltSortRef16 &c) {
    VltPoolRec h;
    std::memset(&h, 0, sizeof h);
    const uint64_t cat = c.hi >> 62, key48 = (c.hi >> 14) & 0xFFFFFFFFFFFFull;
    if (cat == 0) {
      h.b[0] = static_cast<uint8_t>(key48 >> 32);
      h.b[7] = static_cast<uint8_t>(key48 >> 40);
    } else {
      h.b[0] = cat == 1 ? 'D' : 'F';
      for (int j = 0; j < 6; ++j) h.b[1 + j] = static_cast<uint8_t>(key48 >> (40 - 8 * j));
      h.b[7] = ')';
    }
    return h;
  };
  auto compactDocPos = [&](const VltSortRef16 &c) {
    const uint64_t rel = (c.hi & 0x3FFF) << 6 | c.lo >> 58;
    return static_cast<uint64_t>(lowDoc + static_cast<uint32_t>(rel)) << 32 | ((c.lo >> 27) & 0x7FFFFFFF);
  };
  if (vlt_StartPart(&f, &h, gsp) != 0) return gsp->retcode;
  if (!blockMap.empty()) {
    // The block map first, at posting offset 0.
    VltPattEntry e;
    std::memset(&e, 0, sizeof e);
    e.pos = static_cast<uint32_t>(f.postPos);
    int32_t prevBlock = -1;
    VLT_POSTBUF buf;
    for (const auto &b : blockMap) {
      vlt_PostBufReset(&buf);
      for (size_t k = 0; k + 1 < b.second.size(); k += 2)
        if (vlt_PutPosting(&buf, b.second[k], b.second[k + 1], gsp) != 0) return gsp->retcode;
      if (vlt_PutPostingRecord(&f, &buf, static_cast<uint32_t>(b.first - prevBlock), gsp) != 0) return gsp->retcode;
      prevBlock = b.first;
    }
    e.len = static_cast<uint32_t>(f.postPos - e.pos);
    e.lastdoc = prevBlock;
    e.kind = h.special[40].kind;
    if (vlt_PutPattEntry(&f, &h, e, 40, gsp) != 0) return gsp->retcode;
  }
  int64_t occurrences = 0, lengths = 0;
  VLT_POSTBUF buf;  // reused by every pattern: its bytes stay allocated
  // Writes the pattern of refs [i, j) of one sorted array: `head` is the group's first record
  // (for category 3 the one at pool index `head_`), docPos(k) the document and position of ref k.
  auto writePattern = [&](size_t i, size_t j, const VltPoolRec &head, size_t head_, auto docPos) -> int {
    int cat = category(head);
    VltPattEntry e;
    std::memset(&e, 0, sizeof e);
    e.pos = static_cast<uint32_t>(f.postPos);
    int32_t prevDoc = -1;
    vlt_PostBufReset(&buf);
    int32_t curDoc = -1;
    int64_t lastPos = -1;
    auto flushDoc = [&]() -> int {
      if (curDoc < 0) return 0;
      if (vlt_PutPostingRecord(&f, &buf, static_cast<uint32_t>(curDoc - prevDoc), gsp) != 0) return gsp->retcode;
      prevDoc = curDoc;
      vlt_PostBufReset(&buf);
      return 0;
    };
    for (size_t k = i; k < j; ++k) {
      const uint64_t dp = docPos(k);
      const int32_t d = static_cast<int32_t>(dp >> 32);
      const int32_t p = static_cast<int32_t>(dp & 0xFFFFFFFFu);
      if (d != curDoc) {
        if (flushDoc() != 0) return gsp->retcode;
        curDoc = d;
        lastPos = -1;
      }
      if (p == lastPos) continue;  // a repeated occurrence
      if (vlt_PutPosition(&buf, p, gsp) != 0) return gsp->retcode;
      lastPos = p;
      if (cat > 0) ++occurrences;
      if (cat == 0 && head.b[7] == 38) lengths += p;
    }
    if (flushDoc() != 0) return gsp->retcode;
    e.len = static_cast<uint32_t>(f.postPos - e.pos);
    e.lastdoc = prevDoc;
    int cls = 41;
    if (cat == 0) {
      cls = head.b[7];
      e.kind = head.b[0];
    } else if (cat == 1 || cat == 2) {
      e.kind = cat == 1 ? 'D' : 'F';
      e.slots = 1;
      std::memcpy(e.key, head.b + 1, 6);
    } else {
      const std::vector<uint8_t> k = fullKey(pool, head_);
      int n = head.b[7];
      e.kind = 'V';
      e.slots = static_cast<uint8_t>(n);
      std::memcpy(e.key, k.data(), std::min<size_t>(6, k.size()));
      for (int s = 1; s < n; ++s) {
        uint8_t *c = e.cont[s - 1];
        std::memset(c, 0, VLT_ENTRY_SIZE);
        c[0] = 'C';
        c[1] = static_cast<uint8_t>(n);
        c[2] = static_cast<uint8_t>(s);
        if (s == 1) store_u16be(c + 4, static_cast<uint16_t>(k.size()));
        size_t off = 6 + 14 * static_cast<size_t>(s - 1);
        if (off < k.size()) std::memcpy(c + 6, k.data() + off, std::min<size_t>(14, k.size() - off));
      }
    }
    return vlt_PutPattEntry(&f, &h, e, cls, gsp);
  };
  // Categories 0 to 2 of the compact sort come before everything of the full sort (category 3,
  // or every category when the run is not compact): the patterns go out in key order.
  for (size_t i = 0; i < compactEnd;) {
    size_t j = i;
    const uint64_t key = compactKey(compact[i]);
    while (j < compactEnd && compactKey(compact[j]) == key) ++j;
    if (writePattern(i, j, compactHead(compact[i]), 0, [&](size_t k) { return compactDocPos(compact[k]); }) != 0)
      return gsp->retcode;
    i = j;
  }
  try {
    fit(order, useCompact ? count - compactCount : count);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 19);
  }
  makeRefs();
  std::sort(order.begin(), order.end(), [&](const SortRef &a, const SortRef &b) {
    int c = compareKey(a, b);
    if (c) return c < 0;
    if (a.docPos != b.docPos) return a.docPos < b.docPos;
    return a.index < b.index;
  });
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j < order.size() && compareKey(order[j], order[i]) == 0) ++j;
    if (writePattern(i, j, pool[order[i].index], order[i].index, [&](size_t k) { return order[k].docPos; }) != 0)
      return gsp->retcode;
    i = j;
  }
  h.documents = documents;
  h.occurrences = static_cast<int32_t>(occurrences);
  h.totalLength = static_cast<int32_t>(lengths);
  h.lastDoc = prevDoc;
  if (blocked) {
    h.lastPostDoc = block;
    h.blockOffset = static_cast<int32_t>(offset + 32);
  } else {
    h.lastPostDoc = prevDoc;
  }
  if (vlt_CheckPartSizes(&f, &h, gsp) != 0) return gsp->retcode;
  if (vlt_WriteIndexHeader(&f, &h, gsp) != 0) return gsp->retcode;
  vlt_CloseIndexFiles(&f, gsp);
  if (gsp->retcode) return gsp->retcode;
  guard.armed = false;
  vlt_StepTimer(&cw->timer, " . ", 1, 0, cw->displaylog);
  // A full merge list is merged into one work file.
  if (static_cast<int>(cw->runs.size()) >= cw->mergeCap) {
    VLT_INDEXFILES out;
    if (vlt_SetIndexName(&out, cw->name, cw->wrkdir, 0, cw->sets[cw->target].variant, cw->letters, gsp) != 0)
      return gsp->retcode;
    // Work file 00, or the number after the list's last one when the first entry is 00.
    const int merged = cw->runs.front() == 4 ? 4 + cw->mergeCap : 4;
    if (merged >= 104) return vlt_SetError(gsp, 17, 21);
    out.part = static_cast<uint8_t>(merged);
    if (vlt_MergeRuns(cw, &out, false, gsp) != 0) return gsp->retcode;
    cw->runs.assign(1, out.part);
  }
  return 0;
}

// ---- Text documents -----------------------------------------------------------------------------

int vlt_TextPatterns(VLT_CREATWRK *cw, const vlt_uchar *text, int len, int32_t docno, int32_t start,
                     const std::vector<const vlt_uchar *> &delims, const std::vector<int> &delimNos,
                     const std::vector<std::pair<const vlt_uchar *, int>> &fieldPoints, int mode, int32_t *last,
                     VLT_STATUS *gsp) {
  const int w = cw->info.charWidth, n = cw->info.ngram;
  VLT_CPDESC desc = vlt_MakeCpDesc(cw->info.codepage);
  vlt_DefaultDelims(&desc);
  vlt_uchar dq[6], dx[6], dp[6], db[6];
  vlt_PutCpChar(desc, dq, '?');
  vlt_PutCpChar(desc, dx, '!');
  vlt_PutCpChar(desc, dp, '.');
  vlt_PutCpChar(desc, db, ' ');
  const vlt_uchar *end = text + len;
  VltScanFn scan = cw->info.wordRule == 1 ? vlt_ScanAlnum : vlt_ScanLetters;
  VltHangulKindFn hangul = vlt_HangulKindFunc(desc);
  int32_t K = start + 1;
  size_t di = 0, fi = 0;
  const vlt_uchar *p = text;
  std::vector<uint8_t> key(static_cast<size_t>(VLT_MAX_WORD_CHARS) * 3 + 8);
  auto eq = [&](const vlt_uchar *c, const vlt_uchar *ref) { return std::memcmp(c, ref, static_cast<size_t>(w)) == 0; };
  while (p < end) {
    const vlt_uchar *rs, *re, *nx;
    int word = scan(p, end, w, &rs, &re, &nx);
    int32_t O = K;
    if (word) {
      int q = static_cast<int>((re - rs) / w);
      std::memcpy(key.data(), rs, static_cast<size_t>(re - rs));
      if (cw->info.disable & 1) vlt_IgnoreCase(key.data(), static_cast<int>(re - rs), w);
      if (vlt_AddPattern(cw, ')', key.data(), q, docno, K, gsp) != 0) return gsp->retcode;
      K += q;
    } else if (re > rs) {
      int chars = static_cast<int>((re - rs) / w);
      if (!(cw->info.disable & 2)) {
        for (int i = 0; i < chars; ++i) {
          vlt_uchar *c = const_cast<vlt_uchar *>(rs + i * w);
          bool endMark = false;
          if (c[w - 1] == VLT_CLS_SENTENCE_END) {
            std::memcpy(c, dp, static_cast<size_t>(w));
            endMark = true;
          } else if (eq(c, dq) || eq(c, dx) || vlt_IsFullStop(desc, c)) {
            endMark = true;
          } else if (eq(c, dp)) {
            endMark = (i + 1 < chars && eq(c + w, db)) || (i + 1 == chars && re < nx);
          }
          if (endMark && vlt_AddPattern(cw, 0, nullptr, 0, docno, K + i + 1, gsp) != 0) return gsp->retcode;
        }
      }
      uint8_t k[6];
      if (rs != text) {
        for (int m = 1; m < n && m < chars; ++m) {
          std::memset(k, 0, 6);
          std::memcpy(k, rs, static_cast<size_t>(m * w));
          if (vlt_AddPattern(cw, ')', k, 0, docno, K, gsp) != 0) return gsp->retcode;
        }
      }
      for (int i = 0; i < chars; ++i) {
        std::memset(k, 0, 6);
        int m = std::min(n, chars - i);
        std::memcpy(k, rs + i * w, static_cast<size_t>(m * w));
        if (vlt_AddPattern(cw, ')', k, 0, docno, K + i, gsp) != 0) return gsp->retcode;
        if (hangul && mode == 0 && hangul(desc, text, rs + i * w) == 'M') {
          std::memset(k, 0, 6);
          k[0] = cw->info.classes[2];
          std::memcpy(k + w, rs + i * w, static_cast<size_t>(w));
          if (vlt_AddPattern(cw, ')', k, 0, docno, K + i, gsp) != 0) return gsp->retcode;
        }
      }
      K += chars;
    }
    const vlt_uchar *runEnd = re > rs ? re : nx;
    while (di < delims.size() && delims[di] <= runEnd) {
      const vlt_uchar *d = delims[di] < rs ? rs : delims[di];
      int32_t pos = O + static_cast<int32_t>((d - rs) / w);
      if (delimNos[di] == 39) {
        if (delims[di] < end) {
          uint8_t k[6];
          std::memset(k, 0, 6);
          k[0] = cw->info.classes[2];
          std::memcpy(k + w, delims[di], static_cast<size_t>(w));
          if (vlt_AddPattern(cw, ')', k, 0, docno, std::max(pos, 1), gsp) != 0) return gsp->retcode;
        }
      } else if (vlt_AddPattern(cw, delimNos[di], nullptr, 0, docno, std::max(pos, 1), gsp) != 0) {
        return gsp->retcode;
      }
      ++di;
    }
    while (fi < fieldPoints.size() && fieldPoints[fi].first <= runEnd && fieldPoints[fi].first < end) {
      const vlt_uchar *d = fieldPoints[fi].first < rs ? rs : fieldPoints[fi].first;
      int32_t pos = O + static_cast<int32_t>((d - rs) / w);
      if (vlt_AddNumberPattern(cw, fieldPoints[fi].second, docno, std::max(pos, 1), gsp) != 0) return gsp->retcode;
      ++fi;
    }
    if (nx <= p) break;
    p = nx;
  }
  for (; fi < fieldPoints.size(); ++fi)
    if (vlt_AddNumberPattern(cw, fieldPoints[fi].second, docno, K, gsp) != 0) return gsp->retcode;
  *last = K - 1;
  return 0;
}
