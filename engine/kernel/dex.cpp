// qsxdsa30, qsxdsa31: the document id index (DEX).
//
// Purpose: a DEX copy maps external document ids, in ascending id order, to internal numbers.
// Writers fill a new copy A, B, 1 or 2; readers find the numbers of a list of ids (the update
// copy answers first) or page through the ids in order.
//
// Data block (61,440 bytes, little-endian; the first 130 bytes are the B-tree key):
//   0 u8 1 (data block; above 1 ends a scan)   1 128 key prefix: the block's last id, cut before
//   the separator, at most 128 bytes, zero-padded   129 u8 key sequence   130 u16 61307
//   132 8 copy stamp   140 4 zero   144 u32 entry count n
//   148 entries {u16 S = 3 + new bytes, u8 k shared with the previous id (0 for a block's
//   first entry), S - 3 new bytes}, ascending id order
//   61432 - 4(i - 1) u32 number of entry i (the array grows downwards)
//
// Id order (writer): byte by byte as unsigned bytes, the end of an id counting as a byte 0; a
// new id must be greater at the first byte k where the two differ, except that with a
// separator set an id is accepted after one whose byte at k is the separator. Reader
// comparison: each id cut before its first separator, then byte order, a proper prefix first.
//
// Design: the writer keeps the block being filled in the copy's record buffer and computes the
// pending block's header without remembering its prefix, so a later call simply goes on filling
// it. Readers keep per side a copy of the block last read, checked whole when it is read, and
// a walk position {entry, offset, previous id}; the next block is asked for by key (the current
// key plus one), never through the shared request-block cursor.
//
// Invariants:
//   (1) Within a copy, block keys strictly ascend: equal prefixes get sequences 0, 1, 2, ...; a
//       257th block with one prefix abends DS030, the copy is marked failed and its close removes
//       the copy's files (no half-written table is left).
//   (2) A block is used only after every entry was found within the block (S >= 3, the entries
//       below the number array), every k at most the previous id's length and every id at most
//       1,024 bytes; otherwise the read fails (DS31A, side broken).
//   (3) Ids longer than 1,024 bytes are refused by the writer (DS30A).
//   (4) A sequential read that goes on from the id it returned last resumes the walk where it
//       stopped; other starts are positioned by comparing ids.
//   (5) A data block read by key holds a key not below the key asked for (else DS31A, side
//       broken), so the keys of the blocks a walk reads strictly ascend and a walk reads each
//       block at most once.
// Fixed document-id lengths (K != -1) are refused by writer (DS30A) and reader (DS31A).
// Crash behaviour: as for every table copy being written: the update run writes it again.
#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/docsides.h"
#include "engine/kernel/filesort.h"
#include "engine/kernel/wubsreqb.h"

namespace {

const char kWriter[] = "qsxdsa30";
const char kModule[] = "qsxdsa31";
constexpr int32_t kData = 148;
constexpr int32_t kTop = 61432;
constexpr int32_t kKey = 130;

using qsxdoc::trace;

// Length of the part of an id before its first separator (the whole id without one).
uint32_t cutLength(const uint8_t *id, uint32_t n, char sep) {
  if (!sep) return n;
  const void *p = std::memchr(id, static_cast<unsigned char>(sep), n);
  return p ? static_cast<uint32_t>(static_cast<const uint8_t *>(p) - id) : n;
}

// Reader comparison.
int compareIds(const uint8_t *a, uint32_t la, const uint8_t *b, uint32_t lb, char sep) {
  la = cutLength(a, la, sep);
  lb = cutLength(b, lb, sep);
  int c = std::memcmp(a, b, std::min(la, lb));
  if (c) return c < 0 ? -1 : 1;
  return la < lb ? -1 : la > lb ? 1 : 0;
}

// Plain byte order (sequential positioning and merging).
int compareBytes(const uint8_t *a, uint32_t la, const uint8_t *b, uint32_t lb) {
  int c = std::memcmp(a, b, std::min(la, lb));
  if (c) return c < 0 ? -1 : 1;
  return la < lb ? -1 : la > lb ? 1 : 0;
}

void keyOf(uint8_t key[kKey], const uint8_t *id, uint32_t n, char sep, uint8_t sequence) {
  std::memset(key, 0, kKey);
  key[0] = 1;
  std::memcpy(key + 1, id, std::min<uint32_t>(cutLength(id, n, sep), 128));
  key[129] = sequence;
}

} // namespace

// One side of a DEX read.
struct QSXDexSide {
  QSXTableControl *table;
  uint32_t serial;
  bool loaded;
  uint32_t count;
  uint32_t pos;        // next entry to decode
  uint32_t off;        // its offset
  uint16_t prevLen;    // id of entry pos - 1 (valid when pos > 0)
  uint8_t prev[QSX_DOC_ID_MAX];
  uint16_t firstLen, lastLen;
  uint8_t first[QSX_DOC_ID_MAX];
  uint8_t last[QSX_DOC_ID_MAX];
  uint8_t block[QSX_DOC_BLOCK];
};
struct QSXDexReadState {
  QSXKBlockHeader header;
  QSXDexSide side[2];
  bool resumable;          // invariant (4)
  uint16_t lastLen;        // id returned last by a sequential read
  uint8_t lastId[QSX_DOC_ID_MAX];
  uint8_t peek[QSX_DOC_ID_MAX];
};

namespace {

// Decodes the entry at s.pos into out (length *n, S in *size); false when it is damaged.
bool decode(const QSXDexSide &s, uint32_t pos, uint32_t off, const uint8_t *prev, uint16_t prevLen,
            uint8_t *out, uint16_t *n, uint16_t *size) {
  int64_t floor = kTop + 4 - 4 * static_cast<int64_t>(s.count);
  if (off + 3 > floor) return false;
  uint16_t sz = load_u16le(s.block + off);
  uint8_t k = s.block[off + 2];
  if (sz < 3 || off + sz > floor) return false;
  if (pos == 0 ? k != 0 : k > prevLen) return false;
  uint32_t len = k + static_cast<uint32_t>(sz - 3);
  if (len > static_cast<uint32_t>(QSX_DOC_ID_MAX)) return false;
  if (out != prev) std::memmove(out, prev, k);
  std::memcpy(out + k, s.block + off + 3, sz - 3u);
  *n = static_cast<uint16_t>(len);
  *size = sz;
  return true;
}

// Checks the block read (invariant 2) and records its first and last ids: 0, 1 end, 8 damaged.
int checkBlock(QSXDexSide &s) {
  if (s.block[0] > 1) return 1;
  if (s.block[0] != 1) return 8;
  uint32_t n = load_u32le(s.block + 144);
  if (n > static_cast<uint32_t>((kTop + 4 - kData) / 7)) return 8;
  s.count = n;
  uint32_t off = kData;
  uint16_t len = 0, size = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!decode(s, i, off, s.last, len, s.last, &len, &size)) return 8;
    if (i == 0) {
      std::memcpy(s.first, s.last, len);
      s.firstLen = len;
    }
    off += size;
  }
  s.lastLen = len;
  s.pos = 0;
  s.off = kData;
  s.prevLen = 0;
  return 0;
}

// Reads the first block whose key is not below `key`: 0, 1 none (exhausted), 8 failed.
int readBlock(Zebsyscb *cb, QSXDexSide &s, const uint8_t key[kKey]) {
  s.loaded = false;
  if (cb->dbar->docIdLength != -1) {
    s.table->status = 1;
    trace(cb, "DS31A", s.table, kModule, __LINE__);
    return 8;
  }
  int32_t rc = qsxdsa_request(cb, s.table, QSX_BT_READ_KEY, key, nullptr, s.block);
  if (rc == QSX_BT_NONE) return 1; // the end of the file under a block the index names is damage
  int c = rc == 0 ? checkBlock(s) : 8;
  // A data block whose own key lies below the key asked for does not match its index entry:
  // damaged. Checking it here makes every walk to the next block move forward, so a damaged
  // key can never lead a walk back to an earlier block and round again (invariant 5).
  if (c == 0 && std::memcmp(s.block, key, kKey) < 0) c = 8;
  if (c == 8) {
    s.table->status = 1;
    trace(cb, "DS31A", s.table, kModule, __LINE__);
    return 8;
  }
  if (c == 1) return 1;
  if (const char *id = qsxdoc::stampFault(cb, s.table, s.block, 132)) {
    trace(cb, id, s.table, kModule, __LINE__);
    return 8;
  }
  s.loaded = true;
  return 0;
}

// The block after the loaded one: its key plus one.
int readNext(Zebsyscb *cb, QSXDexSide &s) {
  uint8_t key[kKey];
  std::memcpy(key, s.block, kKey);
  int i = kKey - 1;
  while (i > 0 && key[i] == 0xFF) key[i--] = 0;
  if (i == 0) return 1;
  ++key[i];
  return readBlock(cb, s, key);
}

// Looks an id up on a side: 0 found (*number), 4 absent, 8 failed.
int lookup(Zebsyscb *cb, QSXDexSide &s, const uint8_t *id, uint16_t n, char sep, uint32_t *number,
           uint8_t *scratch) {
  bool inBlock = s.loaded && s.count > 0 && compareIds(id, n, s.last, s.lastLen, sep) <= 0 &&
                 compareIds(id, n, s.first, s.firstLen, sep) >= 0;
  if (!inBlock) {
    uint8_t key[kKey];
    keyOf(key, id, n, sep, 0);
    int r = readBlock(cb, s, key);
    if (r == 1) return 4;
    if (r) return r;
  } else if (s.pos > 0 && compareIds(id, n, s.prev, s.prevLen, sep) <= 0) {
    s.pos = 0;  // behind the walk: start the block again
    s.off = kData;
    s.prevLen = 0;
  }
  for (int guard = 0; guard < 1 << 16; ++guard) {
    while (s.pos < s.count) {
      uint16_t len = 0, size = 0;
      if (!decode(s, s.pos, s.off, s.prev, s.prevLen, scratch, &len, &size)) {
        s.table->status = 1;
        trace(cb, "DS31A", s.table, kModule, __LINE__);
        return 8;
      }
      int c = compareIds(id, n, scratch, len, sep);
      if (c < 0) return 4;
      std::memcpy(s.prev, scratch, len);
      s.prevLen = len;
      ++s.pos;
      s.off += size;
      if (c == 0) {
        *number = load_u32le(s.block + kTop - 4 * static_cast<int64_t>(s.pos - 1));
        return 0;
      }
    }
    int r = readNext(cb, s);
    if (r == 1) return 4;
    if (r) return r;
  }
  return 4;
}

struct SortCtx {
  char sep;
};
int sortCompare(const uint8_t *a, const uint8_t *b, QSXSortList *list) {
  const SortCtx *c = static_cast<const SortCtx *>(qsx_list_file_caller_value(list));
  return compareIds(a + 4, load_u16le(a + 2), b + 4, load_u16le(b + 2), c->sep);
}

} // namespace

void qsxdsa30_write_dex(Zebsyscb *cb, const char tag[4], uint8_t *rc, QSXKBlockHeader *area) {
  qsxdoc::WriterStart w;
  if (!qsxdoc::startWriter(cb, tag, "DEX", "DS30A", area, kWriter, rc, &w)) return;
  QSXTableControl *t = w.table;
  QSXDocTableState *st = w.state;
  uint8_t *data = w.data, *trailer = w.trailer;
  const char sep = cb->docIdSeparator;
  uint8_t *b = t->block();
  const uint8_t *stamp = (t->tag[0] == 'A' || t->tag[0] == 'B') ? cb->dbar->primaryStamp
                                                               : cb->dbar->updateStamp;
  // Lays out the header for the block's last id; `remember` takes the prefix as the last
  // block written's. False when the sequence limit is passed.
  auto layHeader = [&](bool remember) {
    uint8_t key[kKey];
    keyOf(key, st->lastId, st->anyId ? st->lastIdLength : 0, sep, 0);
    uint8_t sequence = 0;
    if (st->anyPrefix && std::memcmp(st->lastPrefix, key + 1, 128) == 0) {
      if (st->lastSequence == 255) return false;
      sequence = static_cast<uint8_t>(st->lastSequence + 1);
    }
    if (remember) {
      std::memcpy(st->lastPrefix, key + 1, 128);
      st->anyPrefix = true;
      st->lastSequence = sequence;
    }
    key[129] = sequence;
    std::memcpy(b, key, kKey);
    store_u16le(b + 130, 61307);
    std::memcpy(b + 132, stamp, 8);
    std::memset(b + 140, 0, 4);
    store_u32le(b + 144, st->count);
    return true;
  };
  auto limit = [&] {
    static const char kText[] = "more than 256 blocks share one 128-byte id prefix";
    g_trace_write(cb, "DS030", kText, sizeof kText - 1, kWriter, __LINE__, 137);
    t->status = 1;
    st->discard = true;
    t->pending = false;
    g_abend_func(cb, "DS030", nullptr, kWriter, __LINE__);
  };
  auto fail = [&](const char *id) {
    if (st->count && layHeader(false)) t->pending = true;  // the accepted ids stay
    trace(cb, id, t, kWriter, __LINE__);
    *rc = 8;
  };
  if (!st->laidOut) {
    std::memset(b, 0, QSX_DOC_BLOCK);
    st->laidOut = true;
    st->used = 0;
    st->count = 0;
    st->firstEntry = true;
    st->anyId = false;
  }
  const int64_t room = kTop + 4 - kData;
  int64_t at = 0;
  for (uint32_t i = 0; i < area->count; ++i) {
    int64_t numberAt = (trailer - data) - 4 * static_cast<int64_t>(i);
    if (numberAt < 0 || at + 2 > numberAt) return fail("DS30A");
    uint16_t l = load_u16le(data + at);
    if (l < 2 || l - 2 > QSX_DOC_ID_MAX || at + l > numberAt) return fail("DS30A");  // (3)
    const uint8_t *id = data + at + 2;
    uint32_t n = l - 2u;
    uint32_t number = load_u32le(data + numberAt);
    uint32_t k = 0;
    if (st->anyId) {
      uint32_t m = std::min<uint32_t>(n, st->lastIdLength);
      while (k < m && id[k] == st->lastId[k]) ++k;
      uint8_t bn = k < n ? id[k] : 0, bp = k < st->lastIdLength ? st->lastId[k] : 0;
      bool sepException = sep && k < st->lastIdLength && st->lastId[k] == static_cast<uint8_t>(sep);
      if (!(bn > bp) && !sepException) return fail("DS30A");
      // With a separator the cut ids must not descend either: block keys and the reader's
      // comparison rely on it ("AB#1" after "AB!" is refused).
      if (sep && compareIds(id, n, st->lastId, st->lastIdLength, sep) < 0) return fail("DS30A");
    }
    if (st->firstEntry) k = 0;
    k = std::min<uint32_t>(k, 255);
    if (room - st->used < static_cast<int64_t>(3 + n - k) + 4 && st->count > 0) {
      if (!layHeader(true)) limit();
      if (qsxdsa_request(cb, t, QSX_BT_WRITE_INDEX, nullptr, b, nullptr) != 0) {
        t->status = 1;
        trace(cb, "DS30B", t, kWriter, __LINE__);
        t->pending = false;
        *rc = 8;
        return;
      }
      std::memset(b, 0, QSX_DOC_BLOCK);
      st->used = 0;
      st->count = 0;
      st->firstEntry = true;
      k = 0;  // a block's first entry shares nothing
    }
    uint32_t size = 3 + (n - k);
    uint8_t *e = b + kData + (st->used - 4 * static_cast<int64_t>(st->count));
    store_u16le(e, static_cast<uint16_t>(size));
    e[2] = static_cast<uint8_t>(k);
    std::memcpy(e + 3, id + k, n - k);
    store_u32le(b + kTop - 4 * static_cast<int64_t>(st->count), number);
    ++st->count;
    st->used += static_cast<int32_t>(size) + 4;
    st->firstEntry = false;
    std::memcpy(st->lastId, id, n);
    st->lastIdLength = static_cast<uint16_t>(n);
    st->anyId = true;
    at += l;
  }
  // The pending block: written by the close. Should it be the 257th block of one prefix, the
  // close removes the copy instead, unless later ids give the block another prefix.
  st->discard = !layHeader(false);
  t->pending = !st->discard;
}

void qsxdsa31_read_dex(Zebsyscb *cb, const char tag[4], uint8_t *rc, const uint8_t *start,
                       QSXKBlockHeader *area, char sorted) {
  *rc = 0;
  if (!cb->dexRead &&
      qsx_get_block(cb, &cb->dexRead, sizeof(QSXDexReadState), "*DEX READ STATE*", 'n', 1, "QSXDEXRS") != 0)
    cb->dexRead = nullptr;
  QSXDexReadState *rs = cb->dexRead;
  if (!rs) g_abend_func(cb, "SV004", nullptr, kModule, __LINE__);
  const char sep = cb->docIdSeparator;
  qsxdoc::Sides sides = qsxdoc::resolve(cb, tag, "DEX", kModule);
  QSXDocTableState *st[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!sides.use[i]) continue;
    QSXTableControl *t = qsxdoc::readTable(cb, sides.tag[i], kModule);
    if (t->status != 0 || !(st[i] = qsxdoc::stateOf(t))) {
      trace(cb, "DS00A", t, kModule, __LINE__);
      *rc = 8;
      return;
    }
    QSXDexSide &s = rs->side[i];
    if (s.table != t || s.serial != st[i]->serial) {
      s.table = t;
      s.serial = st[i]->serial;
      s.loaded = false;
      rs->resumable = false;
    }
  }
  uint8_t *data = nullptr, *trailer = nullptr;
  int64_t cap = 0;
  if (!qsxdoc::areaBounds(area, &data, &trailer, &cap)) {
    trace(cb, "DS31A", nullptr, kModule, __LINE__);
    *rc = 8;
    return;
  }
  QSXDexSide *side[2] = {sides.use[0] ? &rs->side[0] : nullptr, sides.use[1] ? &rs->side[1] : nullptr};
  if (!start) {
    // Lookup: every id of the area gets its number (0 when absent).
    rs->resumable = false;
    uint32_t n = area->count;
    QSXSortList *list = nullptr;
    SortCtx ctx{sep};
    if (sorted == 'N') {
      list = qsx_list_file_open_read(&ctx, false, sortCompare, cb->area61);
      if (!list) {
        trace(cb, "DS31B", nullptr, kModule, __LINE__);
        *rc = 8;
        return;
      }
    }
    struct Guard {
      QSXSortList *l;
      ~Guard() { qsx_list_file_free(l); }
    } guard{list};
    uint8_t record[4 + QSX_DOC_ID_MAX];
    int64_t at = 0;
    const int64_t floor = (trailer - data) - 4 * (static_cast<int64_t>(n) - 1);
    for (uint32_t i = 0; i < n; ++i) {
      uint16_t l = at + 2 <= floor ? load_u16le(data + at) : 0;
      if (l < 2 || l - 2 > QSX_DOC_ID_MAX || at + l > floor) {
        trace(cb, "DS31A", nullptr, kModule, __LINE__);  // a bad area: refused, nothing read past it
        *rc = 8;
        return;
      }
      if (list) {
        store_u16le(record, static_cast<uint16_t>(i));
        store_u16le(record + 2, static_cast<uint16_t>(l - 2));
        std::memcpy(record + 4, data + at + 2, l - 2u);
        if (qsx_list_file_write(list, record, static_cast<uint16_t>(l + 2)) != 0) {
          trace(cb, "DS31C", nullptr, kModule, __LINE__);
          *rc = 8;
          return;
        }
      }
      at += l;
    }
    // Numbers are written after all ids were read, so they never overwrite an id.
    auto answer = [&](uint32_t index, const uint8_t *id, uint16_t len) -> int {
      uint32_t number = 0;
      for (int s = 1; s >= 0; --s) {
        if (!side[s]) continue;
        int r = lookup(cb, *side[s], id, len, sep, &number, rs->peek);
        if (r == 8) return 8;
        if (r == 0) break;
        number = 0;
      }
      store_u32le(trailer - 4 * static_cast<int64_t>(index), number);
      return 0;
    };
    if (list) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *r = nullptr;
        if (qsx_list_file_read(list, &r) != 0) {
          trace(cb, "DS31D", nullptr, kModule, __LINE__);
          *rc = 8;
          return;
        }
        uint32_t index = load_u16le(r);
        uint16_t len = load_u16le(r + 2);
        if (index >= n || len > QSX_DOC_ID_MAX) {
          trace(cb, "DS31D", nullptr, kModule, __LINE__);
          *rc = 8;
          return;
        }
        std::memcpy(record, r + 4, len);  // the id outlives the sort's next read
        if (answer(index, record, len) != 0) { *rc = 8; return; }
      }
    } else {
      at = 0;
      for (uint32_t i = 0; i < n; ++i) {
        uint16_t l = load_u16le(data + at);
        std::memcpy(record, data + at + 2, l - 2u);
        if (answer(i, record, static_cast<uint16_t>(l - 2)) != 0) { *rc = 8; return; }
        at += l;
      }
    }
    return;
  }
  // Sequential: the ids after the start id, both sides merged in byte order.
  uint16_t startLen = load_u16le(start);
  const uint8_t *startId = start + 2;
  if (startLen != 0 && (startLen < 2 || startLen - 2 > QSX_DOC_ID_MAX)) {
    trace(cb, "DS31A", nullptr, kModule, __LINE__);
    *rc = 8;
    return;
  }
  uint16_t sn = startLen ? static_cast<uint16_t>(startLen - 2) : 0;
  bool resume = rs->resumable && startLen != 0 && sn == rs->lastLen &&
                std::memcmp(startId, rs->lastId, sn) == 0;
  bool live[2] = {false, false};
  uint16_t peekLen[2] = {0, 0}, peekSize[2] = {0, 0};
  static thread_local uint8_t peeks[2][QSX_DOC_ID_MAX];
  // Decodes the side's next entry into peeks[i], reading following blocks: 0, 1 end, 8 failed.
  auto next = [&](int i) -> int {
    QSXDexSide &s = *side[i];
    for (int guard = 0; guard < 1 << 16; ++guard) {
      if (s.loaded && s.pos < s.count) {
        if (!decode(s, s.pos, s.off, s.prev, s.prevLen, peeks[i], &peekLen[i], &peekSize[i])) {
          s.table->status = 1;
          trace(cb, "DS31A", s.table, kModule, __LINE__);
          return 8;
        }
        return 0;
      }
      int r = s.loaded ? readNext(cb, s) : 1;
      if (r) return r;
    }
    return 1;
  };
  auto consume = [&](int i) {
    QSXDexSide &s = *side[i];
    std::memcpy(s.prev, peeks[i], peekLen[i]);
    s.prevLen = peekLen[i];
    ++s.pos;
    s.off += peekSize[i];
  };
  for (int i = 0; i < 2; ++i) {
    if (!side[i]) continue;
    if (resume && st[i]->exhausted) continue;
    if (!resume) {
      st[i]->exhausted = false;
      uint8_t key[kKey];
      keyOf(key, startId, sn, sep, 0);
      int r = readBlock(cb, *side[i], key);
      if (r == 8) { *rc = 8; return; }
      if (r == 1) { st[i]->exhausted = true; continue; }
    }
    for (;;) {
      int r = next(i);
      if (r == 8) { *rc = 8; return; }
      if (r == 1) { st[i]->exhausted = true; break; }
      if (resume || startLen == 0 || compareBytes(peeks[i], peekLen[i], startId, sn) > 0) {
        live[i] = true;
        break;
      }
      consume(i);
    }
  }
  int64_t used = 0;
  uint32_t returned = 0;
  while (returned < 0xFFFF) {
    int pick = -1;
    for (int i = 1; i >= 0; --i) {
      if (!live[i]) continue;
      if (pick < 0 || compareBytes(peeks[i], peekLen[i], peeks[pick], peekLen[pick]) < 0) pick = i;
    }
    if (pick < 0) break;
    uint16_t len = peekLen[pick];
    if (used + len + 2 + 4 > cap - 4 * static_cast<int64_t>(returned)) break;
    store_u16le(data + used, static_cast<uint16_t>(len + 2));
    std::memcpy(data + used + 2, peeks[pick], len);
    QSXDexSide &s = *side[pick];
    store_u32le(trailer - 4 * static_cast<int64_t>(returned),
                load_u32le(s.block + kTop - 4 * static_cast<int64_t>(s.pos)));
    used += len + 2;
    ++returned;
    std::memcpy(rs->lastId, peeks[pick], len);
    rs->lastLen = len;
    // An id in both copies is returned once, with the update copy's number.
    for (int i = 0; i < 2; ++i) {
      if (!live[i] || compareBytes(peeks[i], peekLen[i], rs->lastId, len) != 0) continue;
      consume(i);
      int r = next(i);
      if (r == 8) { *rc = 8; area->count = static_cast<uint16_t>(returned); return; }
      if (r == 1) {
        live[i] = false;
        st[i]->exhausted = true;
      }
    }
  }
  rs->resumable = true;
  area->count = static_cast<uint16_t>(returned);
}
