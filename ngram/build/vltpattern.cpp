// Pattern extraction and the creation pool.
//
// Documents become occurrences (pattern, document, position) recorded as 16-byte records in one
// pool array; when the pool is full the records of earlier documents are written as one sorted
// run (a small index part in the work directory, part code 4 + n) and the current document's
// records move to the pool's start, so a document stays in one run unless it alone overflows the
// pool. A run groups its records by key and sorts only the distinct keys (vlt_PattFlush).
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
  if (nrecs == 1) cw->pool.push_back(recs[0]);
  else cw->pool.insert(cw->pool.end(), recs, recs + nrecs);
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
  // The run's file buffers are the work area's, lent for the run: blocks of 1 MiB that every run
  // would otherwise take afresh from the system, page by page.
  struct BufLend {
    VLT_INDEXFILES &f;
    VLT_CREATWRK *cw;
    ~BufLend() {
      f.postBuf.swap(cw->runPostBuf);
      f.keyBuf.swap(cw->runKeyBuf);
    }
  } lend{f, cw};
  f.postBuf.swap(cw->runPostBuf);
  f.keyBuf.swap(cw->runKeyBuf);
  f.postBuf.clear();
  f.keyBuf.clear();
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
  } guard{cw, blocked};  // armed for every run once its sort starts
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
  // Group and order the records: by category, then by class and kind (category 0), the six key
  // bytes (categories 1 and 2) or the whole word key (category 3), then document, position and
  // pool order. The records are grouped by key through a hash table; the distinct keys (far fewer
  // than the records) are sorted; one counting pass then puts every record's (document, position)
  // into its key's range, in pool order. Pool order ascends in document and, within a document,
  // almost always in position; a range that does not is sorted by (document, position), stably,
  // before it is written.
  // The work happens in the pool's own memory besides one group number (4 bytes) per record: the
  // first pass reads record i and stores its (document, position) as the 8 bytes at k * 8, k <= i
  // counting the records that are not continuations, which never reaches a record not yet read;
  // the counting pass then scatters those into the bytes from R * 8 on (R records), free by then.
  // Everything the writer needs of a record's key is kept in its group. The pool's records are
  // gone once this starts, so a run that fails after it leaves the creation failed, as the block
  // mapping does.
  VltRunSort &rs = cw->runSort;
  rs.groups.clear();
  rs.words.clear();
  if (rs.slots.empty()) {
    try {
      rs.slots.assign(4096, VltRunSlot{});
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 19);
    }
  } else {
    std::fill(rs.slots.begin(), rs.slots.end(), VltRunSlot{});
  }
  // A word key of up to 255 records (keyLength), and room for whole 14-byte pieces and an 8-byte
  // read past its end.
  uint8_t word[6 + 14 * 255 + 16];
  // The key of record i (not a continuation): category in the top byte, then class and kind or the
  // six key bytes; for a word its hash, with its bytes in `word` and their number in *wlen.
  auto keyOf = [&](const VltPoolRec &r, size_t i, size_t *wlen) -> uint64_t {
    const uint64_t cat = static_cast<uint64_t>(category(r));
    if (cat == 0) return static_cast<uint64_t>(r.b[7]) << 8 | r.b[0];
    if (cat < 3) {
      uint64_t k = cat << 56;
      for (int j = 0; j < 6; ++j) k |= static_cast<uint64_t>(r.b[1 + j]) << (40 - 8 * j);
      return k;
    }
    const size_t len = keyLength(pool, count, i);
    std::memcpy(word, r.b + 1, 6);
    for (size_t at = 6, rec = 1; at < len; at += 14, ++rec) std::memcpy(word + at, pool[i + rec].b + 2, 14);
    *wlen = len;
    // Eight bytes at a time, the bytes past the key masked off.
    uint64_t hsh = 0x9E3779B97F4A7C15ull * (len + 1);
    for (size_t j = 0; j < len; j += 8) {
      uint64_t v;
      std::memcpy(&v, word + j, 8);
      if (len - j < 8) v &= (uint64_t{1} << (8 * (len - j))) - 1;
      hsh = (hsh ^ v) * 0xFF51AFD7ED558CCDull;
      hsh ^= hsh >> 32;
    }
    return 3ull << 56 | (hsh & 0xFFFFFFFFFFFFFFull);
  };
  auto slotOf = [](uint64_t key, size_t mask) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask; };
  // Counts a record of a key in its group, made (first record r) when new; answers the group.
  // std::bad_alloc.
  auto countIn = [&](uint64_t key, size_t wlen, const VltPoolRec &r) -> uint32_t {
    const size_t mask = rs.slots.size() - 1;
    size_t s = slotOf(key, mask);
    for (;; s = (s + 1) & mask) {
      VltRunSlot &x = rs.slots[s];
      if (x.group == 0) break;
      if (x.key == key) {
        const VltRunGroup &g = rs.groups[x.group - 1];
        if (key >> 56 != 3 || (g.keyLen == wlen && std::memcmp(rs.words.data() + g.keyAt, word, wlen) == 0)) {
          ++x.count;
          return x.group - 1;
        }
      }
    }
    VltRunGroup x;
    x.key = key;
    x.count = 0;
    x.start = 0;
    x.kind = r.b[0];
    x.byte7 = r.b[7];
    x.keyAt = static_cast<uint32_t>(rs.words.size());
    x.keyLen = static_cast<uint32_t>(key >> 56 == 3 ? wlen : 0);
    rs.words.insert(rs.words.end(), word, word + x.keyLen);
    rs.groups.push_back(x);
    rs.slots[s] = VltRunSlot{key, static_cast<uint32_t>(rs.groups.size()), 1};
    if (rs.groups.size() * 2 > rs.slots.size()) {
      // Twice the slots, the groups placed anew with their counts.
      std::vector<VltRunSlot> old(rs.slots.size() * 2, VltRunSlot{});
      old.swap(rs.slots);
      const size_t m = rs.slots.size() - 1;
      for (const VltRunSlot &o : old) {
        if (o.group == 0) continue;
        size_t t = slotOf(o.key, m);
        while (rs.slots[t].group != 0) t = (t + 1) & m;
        rs.slots[t] = o;
      }
    }
    return static_cast<uint32_t>(rs.groups.size() - 1);
  };
  size_t records = 0;
  for (size_t i = 0; i < count; ++i) records += pool[i].b[0] != 'C';
  try {
    if (records > rs.refs.capacity() || records < rs.refs.capacity() - rs.refs.capacity() / 8) {
      // The group numbers get the room of this run: a larger array gives its old block back first,
      // and one more than an eighth too large gives its memory back too.
      decltype(rs.refs)().swap(rs.refs);
      rs.refs.reserve(records);
    }
    rs.refs.resize(records);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 19);
  }
  uint8_t *const bytes = pool.data()->b;
  auto load64 = [](const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto store64 = [](uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); };
  guard.armed = true;
  try {
    for (size_t i = 0, k = 0; i < count; ++i) {
      const VltPoolRec &r = pool[i];
      if (r.b[0] == 'C') continue;
      size_t wlen = 0;
      const uint64_t key = keyOf(r, i, &wlen);
      rs.refs[k] = countIn(key, wlen, r);
      store64(bytes + 8 * k, static_cast<uint64_t>(static_cast<uint32_t>(docOf(r))) << 32 |
                                 static_cast<uint32_t>(posOf(r)));
      ++k;
    }
    rs.order.resize(rs.groups.size());
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 19);
  }
  for (const VltRunSlot &x : rs.slots)
    if (x.group != 0) rs.groups[x.group - 1].count = x.count;
  for (size_t g = 0; g < rs.groups.size(); ++g) rs.order[g] = static_cast<uint32_t>(g);
  std::sort(rs.order.begin(), rs.order.end(), [&](uint32_t a, uint32_t b) {
    const VltRunGroup &x = rs.groups[a], &y = rs.groups[b];
    const uint64_t ca = x.key >> 56, cb = y.key >> 56;
    if (ca != cb || ca != 3) return x.key < y.key;
    const int c = std::memcmp(rs.words.data() + x.keyAt, rs.words.data() + y.keyAt, std::min(x.keyLen, y.keyLen));
    return c != 0 ? c < 0 : x.keyLen < y.keyLen;
  });
  {
    uint32_t at = 0;
    for (uint32_t g : rs.order) {
      rs.groups[g].start = at;  // the next free place of the group's range; its end once filled
      at += rs.groups[g].count;
    }
  }
  uint8_t *const sorted = bytes + 8 * records;  // (document, position) of the records, key after key
  for (size_t k = 0; k < records; ++k) std::memcpy(sorted + 8 * static_cast<size_t>(rs.groups[rs.refs[k]].start++), bytes + 8 * k, 8);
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
  std::vector<uint64_t> unordered;  // a range out of (document, position) order, while it is sorted
  // Writes the pattern of group g: the (document, position) values of its records are the 8-byte
  // values [i, j) of `sorted`.
  auto writePattern = [&](const VltRunGroup &g, size_t i, size_t j) -> int {
    const int cat = static_cast<int>(g.key >> 56);
    uint8_t *const first = sorted + 8 * i;
    for (size_t k = 1; k < j - i; ++k) {
      if (load64(first + 8 * k) < load64(first + 8 * (k - 1))) {
        try {
          unordered.resize(j - i);
        } catch (const std::bad_alloc &) {
          return vlt_SetError(gsp, 11, 19);
        }
        std::memcpy(unordered.data(), first, 8 * (j - i));
        std::stable_sort(unordered.begin(), unordered.end());
        std::memcpy(first, unordered.data(), 8 * (j - i));
        break;
      }
    }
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
    const bool isLength = cat == 0 && g.byte7 == 38;
    for (size_t k = 0; k < j - i; ++k) {
      const uint64_t dp = load64(first + 8 * k);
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
      if (isLength) lengths += p;
    }
    if (flushDoc() != 0) return gsp->retcode;
    e.len = static_cast<uint32_t>(f.postPos - e.pos);
    e.lastdoc = prevDoc;
    int cls = 41;
    if (cat == 0) {
      cls = g.byte7;
      e.kind = g.kind;
    } else if (cat == 1 || cat == 2) {
      e.kind = cat == 1 ? 'D' : 'F';
      e.slots = 1;
      for (int b = 0; b < 6; ++b) e.key[b] = static_cast<uint8_t>(g.key >> (40 - 8 * b));
    } else {
      const uint8_t *k = rs.words.data() + g.keyAt;
      const size_t kl = g.keyLen;
      int n = g.byte7;
      e.kind = 'V';
      e.slots = static_cast<uint8_t>(n);
      std::memcpy(e.key, k, std::min<size_t>(6, kl));
      for (int s = 1; s < n; ++s) {
        uint8_t *c = e.cont[s - 1];
        std::memset(c, 0, VLT_ENTRY_SIZE);
        c[0] = 'C';
        c[1] = static_cast<uint8_t>(n);
        c[2] = static_cast<uint8_t>(s);
        if (s == 1) store_u16be(c + 4, static_cast<uint16_t>(kl));
        size_t off = 6 + 14 * static_cast<size_t>(s - 1);
        if (off < kl) std::memcpy(c + 6, k + off, std::min<size_t>(14, kl - off));
      }
    }
    return vlt_PutPattEntry(&f, &h, e, cls, gsp);
  };
  for (uint32_t gi : rs.order) {
    const VltRunGroup &g = rs.groups[gi];
    if (writePattern(g, g.start - g.count, g.start) != 0) return gsp->retcode;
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
  int32_t sentenceEnd = 0;  // the position of the last sentence end recorded
  size_t di = 0, fi = 0;
  const vlt_uchar *p = text;
  std::vector<uint8_t> key(static_cast<size_t>(VLT_MAX_WORD_CHARS) * 3 + 8);
  // Characters are 2 or 3 bytes wide (compared without a library call).
  auto eq = [&](const vlt_uchar *c, const vlt_uchar *ref) {
    if (w == 2) return c[0] == ref[0] && c[1] == ref[1];
    if (w == 3) return c[0] == ref[0] && c[1] == ref[1] && c[2] == ref[2];
    return std::memcmp(c, ref, static_cast<size_t>(w)) == 0;
  };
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
          if (endMark) {
            if (vlt_AddPattern(cw, 0, nullptr, 0, docno, K + i + 1, gsp) != 0) return gsp->retcode;
            sentenceEnd = K + i + 1;
          }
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
        const int m = std::min(n, chars - i) * w;  // at most 6 bytes
        const vlt_uchar *src = rs + i * w;
        for (int b = 0; b < 6; ++b) k[b] = b < m ? src[b] : 0;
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
      if (delimNos[di] == 0) {
        // A sentence end of the caller's: once, where no full stop ended the sentence already,
        // and not at all when sentence ends are not recorded.
        const int32_t at = std::max(pos, 1);
        if (!(cw->info.disable & 2) && at != sentenceEnd) {
          if (vlt_AddPattern(cw, 0, nullptr, 0, docno, at, gsp) != 0) return gsp->retcode;
          sentenceEnd = at;
        }
      } else if (delimNos[di] == 39) {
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
