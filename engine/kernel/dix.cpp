// qsxdsa32, qsxdsa33, qsxdsa70: the document number index (DIX) and the document length lookup.
//
// Purpose: a DIX copy maps ascending internal document numbers to {external id, companion word}
// (the companion word is the document's length). Writers fill a new copy A, B, 1 or 2 block by
// block; readers translate numbers into entries, page through a copy in number order, or (the
// length lookup, with a read state of its own) answer each number's companion word.
//
// Data block (61,440 bytes, little-endian; the first 8 bytes are the B-tree key):
//   0 u32 1 (data block; a first word above 1 ends a scan)   4 u32 highest number in the block
//   8 u16 61429   10 8 copy stamp   18 2 zero   20 u32 entry count n
//   24 front parts {u16 L, L - 2 id bytes, u32 companion word}, ascending number order
//   61432 - 4(i - 1) u32 number of entry i (the array grows downwards)   61436 4 unused
// Entries and numbers share the 61,412 bytes from 24 up to and including the word at 61432.
//
// Design: the writer keeps the block being filled in the copy's record buffer; each full block
// goes to the B-tree with request type 4 and the last partial block stays pending for the close.
// A copy open for reading keeps the data blocks read from it, checked whole when read
// (invariant 2) and with their numbers unpacked for a binary search (same answer as a halving
// search over ascending numbers), in a cache that lives with the open table (its
// QSXDocTableState), so the searches of a kept session read and check each block once. A read
// by key looks the cache up by number range first (readBlock -> findBlock; a miss reads through
// the B-tree and keepBlock keeps the block). Readers keep per side (primary, update) only which
// kept block they stand in and where: the read state is small and made anew per search. A walk
// to the next block asks by key {1, highest + 1}, so that the reader never depends on the
// request block's cursor, which the length lookup and the number reader share.
//
// Invariants:
//   (1) Numbers are strictly ascending within a block and across the blocks of a copy: the
//       writer refuses any other (DS32A).
//   (2) A block is used only after its count, every L and the number array were found within
//       the block and its numbers ascending; otherwise the read fails (DS33A, side broken).
//   (3) A by-number answer never reaches the area's number array: the answers end below the
//       lowest number word, so no number is overwritten before it is read (DS33B, partial count).
//   (4) The saved exhausted flag never hides an entry: a by-number lookup reads again, and 'f'
//       clears it for a new sequential walk.
//   (5) A kept block read by key n answers a later read by key m exactly when from <= m <= key,
//       key being its highest number (word 4) and from the lowest of n and its lowest number:
//       numbers ascend across blocks (1), so it is the first block whose key is not below m. A
//       block whose key is below n is kept for its reader only (an empty range). A read that
//       finds no block marks every number from n up as past the end. The stamp is checked at
//       every read, kept block or not; a damaged block is never kept, so every read of it
//       fails again (DS33A) as the first did.
//   (6) The kept blocks of a copy cost at most the cache limit (setDixCacheLimit, 4 MB), or one
//       block when a single block is larger; the least recently used one goes first. A side
//       checks at every call that its block is still kept (slot and id) before it uses it.
// Fixed document-id lengths (K != -1) are refused by the writer (DS32C) and by the reader
// (DS33A): the engine front always accesses an index with variable-length ids.
// Crash behaviour: a copy being written is not switched to until the update run ends; a crash
// leaves a copy the run writes again.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/base/coding.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/docsides.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"

namespace {

const char kModule[] = "qsxdsa33";
const char kWriter[] = "qsxdsa32";
const char kLengths[] = "qsxdsa70";
constexpr int32_t kData = 24;
constexpr int32_t kTop = 61432;  // number word of entry 1
constexpr int32_t kMaxEntries = (kTop + 4 - kData) / 6;

using qsxdoc::trace;

} // namespace

// A checked data block kept by its copy (invariant 5): its bytes up to the end of its last
// entry and its numbers and entry offsets unpacked. It answers a read by key of any number from
// `from` to `key` (an empty range when from > key: the block stays only for its reader).
struct QSXDixBlock {
  uint64_t id = 0;          // unique within the cache; 0: the slot is free
  uint64_t use = 0;         // last use, for the least-recently-used choice
  uint32_t from = 0, key = 0;
  uint32_t count = 0, low = 1, high = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> numbers;
  std::vector<uint16_t> offsets;
  size_t cost() const {
    return sizeof *this + bytes.capacity() + 4 * numbers.capacity() + 2 * offsets.capacity();
  }
};

// The blocks a copy open for reading keeps (QSXDocTableState::dixBlocks), and the buffers a
// block is read and checked in.
struct QSXDixBlockCache {
  std::vector<QSXDixBlock> blocks;  // slots; a side names its block by slot and id
  size_t bytes = 0;                 // the kept blocks' cost
  uint64_t nextId = 1, clock = 0;
  uint64_t endFrom = uint64_t(1) << 32;  // a read by key of this number or above finds no block
  std::vector<uint8_t> read;        // QSX_DOC_BLOCK bytes
  // kMaxEntries each, left unfilled: a check writes the entries of the block it reads before
  // any is read, so the room a block with few entries does not reach holds no resident page.
  std::unique_ptr<uint32_t[]> numbers;
  std::unique_ptr<uint16_t[]> offsets;
};

// One side of a DIX read: the kept block it stands in and where the reader stands in it. The
// pointers borrow the block's storage; attach() checks at each call that the block is still
// kept before they are used.
struct QSXDixSide {
  QSXTableControl *table;
  uint32_t serial;
  bool loaded;             // the side stands in a checked data block
  bool exhaustedHere;      // the last read by key found no block
  uint32_t count;
  uint32_t low, high;      // lowest and highest number of the block
  uint32_t pos;            // sequential: next entry
  uint32_t hint;           // by number: where the last lookup ended in the block
  uint32_t slot;           // the block's cache slot and id
  uint64_t blockId;
  const uint8_t *block;
  const uint32_t *numbers;
  const uint16_t *offsets;
};
struct QSXDixReadState {
  QSXKBlockHeader header;
  QSXDixSide side[2];
};

namespace {

std::atomic<size_t> cacheLimit{size_t(4) << 20};

// Puts side s in block b of slot `slot`.
void standIn(QSXDixSide &s, const QSXDixBlock &b, uint32_t slot) {
  s.slot = slot;
  s.blockId = b.id;
  s.block = b.bytes.data();
  s.numbers = b.numbers.data();
  s.offsets = b.offsets.data();
  s.count = b.count;
  s.low = b.low;
  s.high = b.high;
  if (s.hint > s.count) s.hint = 0;
}

// The side's state for table t (a copy reopened since is a new one); a side whose block is no
// longer kept reads again.
void attach(QSXDixSide &s, QSXTableControl *t, QSXDocTableState *st) {
  if (s.table != t || s.serial != st->serial) {
    s.table = t;
    s.serial = st->serial;
    s.loaded = false;
    s.exhaustedHere = false;
    s.pos = 0;
    return;
  }
  if (!s.loaded) return;
  QSXDixBlockCache *c = st->dixBlocks.get();
  if (!c || s.slot >= c->blocks.size() || c->blocks[s.slot].id != s.blockId) s.loaded = false;
  else standIn(s, c->blocks[s.slot], s.slot);
}

QSXDixReadState *readState(Zebsyscb *cb, QSXDixReadState **slot, const char *eye) {
  if (!*slot && qsx_get_block(cb, slot, sizeof(QSXDixReadState), eye, 'n', 1, "QSXDIXRS") != 0)
    *slot = nullptr;
  return *slot;
}

// The block cache of table t, made on first use; abends SV004 when storage is short.
QSXDixBlockCache *cacheOf(Zebsyscb *cb, QSXTableControl *t) {
  QSXDocTableState *st = qsxdoc::stateOf(t);
  if (!st) g_abend_func(cb, "SV004", nullptr, kModule, __LINE__);
  if (!st->dixBlocks) {
    try {
      auto c = std::make_shared<QSXDixBlockCache>();
      c->read.resize(QSX_DOC_BLOCK);
      c->numbers.reset(new uint32_t[kMaxEntries]);
      c->offsets.reset(new uint16_t[kMaxEntries]);
      st->dixBlocks = std::move(c);
    } catch (const std::bad_alloc &) {
      g_abend_func(cb, "SV004", nullptr, kModule, __LINE__);
    }
  }
  return st->dixBlocks.get();
}

// Checks block b (invariant 2), unpacking its numbers and entry offsets: 0 usable (*count
// entries, which end before byte *end), 1 end of the copy, 8 damaged.
int checkBlock(const uint8_t *b, uint32_t *numbers, uint16_t *offsets, uint32_t *count,
               int64_t *end) {
  uint32_t marker = load_u32le(b);
  if (marker > 1) return 1;
  if (marker != 1) return 8;
  uint32_t n = load_u32le(b + 20);
  if (n > static_cast<uint32_t>(kMaxEntries)) return 8;
  int64_t at = kData;
  int64_t floor = kTop + 4 - 4 * static_cast<int64_t>(n);  // lowest number word's start
  for (uint32_t i = 0; i < n; ++i) {
    if (at + 2 > floor) return 8;
    uint16_t l = load_u16le(b + at);
    if (l < 2 || at + l + 4 > floor) return 8;
    offsets[i] = static_cast<uint16_t>(at);
    numbers[i] = load_u32le(b + kTop - 4 * static_cast<int64_t>(i));
    if (i > 0 && numbers[i] <= numbers[i - 1]) return 8;
    at += l + 4;
  }
  if (n > 0 && load_u32le(b + 4) != numbers[n - 1]) return 8;
  *count = n;
  *end = at;
  return 0;
}

// The slot of the kept block that answers a read by key of `number`, or -1.
int64_t findBlock(const QSXDixBlockCache &c, uint32_t number) {
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    const QSXDixBlock &b = c.blocks[i];
    if (b.id && b.from <= number && number <= b.key) return static_cast<int64_t>(i);
  }
  return -1;
}

// Keeps the block just read and checked into c.read (n entries ending before `end`), read by
// key `number`; answers its slot. The least recently used blocks go first while the cache would
// exceed its limit (invariant 6); the block read again from another number widens its range.
uint32_t keepBlock(Zebsyscb *cb, QSXDixBlockCache &c, uint32_t number, uint32_t n, int64_t end) {
  const uint8_t *r = c.read.data();
  uint32_t key = load_u32le(r + 4);
  uint32_t low = n ? c.numbers[0] : 1;
  // A block whose key is below the number it was read by answers no other read (an empty range).
  uint32_t from = n > 0 && key >= number ? std::min(number, low) : number;
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    QSXDixBlock &b = c.blocks[i];
    if (!b.id || b.key != key || b.bytes.size() != static_cast<size_t>(end) ||
        std::memcmp(b.bytes.data(), r, static_cast<size_t>(end)) != 0)
      continue;
    if (from <= key) b.from = std::min(b.from, from);
    return static_cast<uint32_t>(i);
  }
  const size_t need = sizeof(QSXDixBlock) + static_cast<size_t>(end) + 6 * static_cast<size_t>(n);
  const size_t limit = cacheLimit.load(std::memory_order_relaxed);
  while (c.bytes + need > limit) {
    QSXDixBlock *oldest = nullptr;
    for (QSXDixBlock &b : c.blocks)
      if (b.id && (!oldest || b.use < oldest->use)) oldest = &b;
    if (!oldest) break;
    c.bytes -= oldest->cost();
    *oldest = QSXDixBlock();
  }
  size_t slot = 0;
  while (slot < c.blocks.size() && c.blocks[slot].id) ++slot;
  try {
    if (slot == c.blocks.size()) c.blocks.emplace_back();
    QSXDixBlock &b = c.blocks[slot];
    b.bytes.assign(r, r + end);
    b.numbers.assign(c.numbers.get(), c.numbers.get() + n);
    b.offsets.assign(c.offsets.get(), c.offsets.get() + n);
    b.id = c.nextId++;
    b.from = from;
    b.key = key;
    b.count = n;
    b.low = low;
    b.high = n ? c.numbers[n - 1] : 0;
    c.bytes += b.cost();
  } catch (const std::bad_alloc &) {
    if (slot < c.blocks.size()) c.blocks[slot] = QSXDixBlock();
    g_abend_func(cb, "SV004", nullptr, kModule, __LINE__);
  }
  return static_cast<uint32_t>(slot);
}

// Puts side s in the first block whose key is not below {1, number}, kept or read: 0 loaded,
// 1 no such block (side exhausted), 8 failed (traced, side broken).
int readBlock(Zebsyscb *cb, QSXDixSide &s, uint32_t number) {
  s.loaded = false;
  if (cb->dbar->docIdLength != -1) {
    s.table->status = 1;
    trace(cb, "DS33A", s.table, kModule, __LINE__);
    return 8;
  }
  QSXDixBlockCache &c = *cacheOf(cb, s.table);
  if (number >= c.endFrom) {
    s.exhaustedHere = true;
    return 1;
  }
  int64_t found = findBlock(c, number);
  if (found < 0) {
    uint8_t key[8];
    store_u32le(key, 1);
    store_u32le(key + 4, number);
    int32_t rc = qsxdsa_request(cb, s.table, QSX_BT_READ_KEY, key, nullptr, c.read.data());
    if (rc == QSX_BT_NONE) { // the end of the file under a block the index names is damage
      c.endFrom = std::min<uint64_t>(c.endFrom, number);
      s.exhaustedHere = true;
      return 1;
    }
    uint32_t n = 0;
    int64_t end = 0;
    int check = rc == 0 ? checkBlock(c.read.data(), c.numbers.get(), c.offsets.get(), &n, &end) : 8;
    if (check == 8) {
      s.table->status = 1;
      trace(cb, "DS33A", s.table, kModule, __LINE__);
      return 8;
    }
    if (check == 1) {
      s.exhaustedHere = true;
      return 1;
    }
    found = keepBlock(cb, c, number, n, end);
  }
  QSXDixBlock &b = c.blocks[static_cast<size_t>(found)];
  b.use = ++c.clock;
  if (const char *id = qsxdoc::stampFault(cb, s.table, b.bytes.data(), 10)) {
    trace(cb, id, s.table, kModule, __LINE__);
    return 8;
  }
  standIn(s, b, static_cast<uint32_t>(found));
  s.loaded = true;
  s.exhaustedHere = false;
  return 0;
}

// The first of the ascending numbers p..end not below `number`. The next eight are compared at
// once, so that the short step forward of a result list costs no branch per entry passed; a
// number further on is found by a binary search.
const uint32_t *stepTo(const uint32_t *p, const uint32_t *end, uint32_t number) {
#if defined(__SSE2__)
  if (end - p >= 8) {
    // Unsigned order through the signed compare: both sides shifted by 2^31.
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const __m128i key = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(number)), bias);
    const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), bias);
    const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4)), bias);
    const unsigned low = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(a, key))));
    const unsigned high = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(b, key))));
    const unsigned below = low | high << 4;
    // Ascending numbers: the ones below the number are the first ones.
    if (below != 0xFF) return p + __builtin_ctz(~below);
    return std::lower_bound(p + 8, end, number);
  }
#endif
  const uint32_t *stop = std::min(end, p + 8);
  while (p < stop && *p < number) ++p;
  return p < stop || p == end ? p : std::lower_bound(p, end, number);
}

// Looks a number up on a side: 0 found (*index its entry), 4 absent, 8 failed.
int lookup(Zebsyscb *cb, QSXDixSide &s, uint32_t number, uint32_t *index) {
  if (!s.loaded || number < s.low || number > s.high) {
    int r = readBlock(cb, s, number);
    if (r == 1) return 4;
    if (r != 0) return r;
  }
  // Numbers asked in ascending order (a result list) mostly lie a few entries after the last
  // answer: those are found by a short step forward from it, the rest by a binary search.
  const uint32_t *begin = s.numbers, *end = s.numbers + s.count;
  const uint32_t *p = begin;
  uint32_t h = s.hint <= s.count ? s.hint : 0;
  if (h > 0 && begin[h - 1] < number) {
    // The numbers of a block are mostly consecutive: the entry lies as far on as the numbers
    // differ, unless documents between them are gone.
    const uint32_t ahead = number - begin[h - 1];
    if (ahead <= s.count - h && begin[h - 1 + ahead] == number) {
      *index = h - 1 + ahead;
      s.hint = *index + 1;
      return 0;
    }
    p = stepTo(begin + h, end, number);
  } else {
    p = std::lower_bound(begin, end, number);
  }
  s.hint = static_cast<uint32_t>(p - begin);
  if (p == end || *p != number) return 4;
  *index = static_cast<uint32_t>(p - s.numbers);
  s.hint = *index + 1;
  return 0;
}

// Positions a side at its first entry not below `from` for a sequential walk: 0, 1 exhausted,
// 8 failed.
int position(Zebsyscb *cb, QSXDixSide &s, uint32_t from) {
  for (int guard = 0; guard < 1 << 20; ++guard) {
    if (!s.loaded || from < s.low || from > s.high) {
      int r = readBlock(cb, s, from);
      if (r) return r;
      if (s.count > 0 && s.high < from) {  // the block does not match its key: damaged
        s.loaded = false;
        s.table->status = 1;
        trace(cb, "DS33A", s.table, kModule, __LINE__);
        return 8;
      }
    }
    s.pos = static_cast<uint32_t>(std::lower_bound(s.numbers, s.numbers + s.count, from) - s.numbers);
    if (s.pos < s.count) return 0;
    if (s.count == 0 || s.high == 0xFFFFFFFFu) return 1;  // an empty block is a copy's only one
    from = std::max(from, s.high + 1);  // an empty block: ask for the next one
    s.loaded = false;
  }
  return 1;
}

// Tag check, sides and the open checks shared by the number reader and the length lookup.
// Returns false (with *rc 8) when a side is broken.
bool prepare(Zebsyscb *cb, const char tag[4], QSXDixReadState *rs, const char *module, bool open,
             qsxdoc::Sides *sides, QSXDocTableState *st[2], uint8_t *rc) {
  *sides = qsxdoc::resolve(cb, tag, "DIX", module);
  for (int i = 0; i < 2; ++i) {
    st[i] = nullptr;
    if (!sides->use[i]) continue;
    QSXTableControl *t = qsxdsa_table(cb, sides->tag[i]);
    if (!open && !t) {
      sides->use[i] = false;
      continue;
    }
    if (!t || t->mode != 'R') g_abend_func(cb, "DS002", nullptr, module, __LINE__);
    if (open && t->status != 0) {
      trace(cb, "DS00A", t, module, __LINE__);
      *rc = 8;
      return false;
    }
    st[i] = qsxdoc::stateOf(t);
    if (!st[i]) {
      trace(cb, "DS00A", t, module, __LINE__);
      *rc = 8;
      return false;
    }
    attach(rs->side[i], t, st[i]);
  }
  return true;
}

} // namespace

size_t qsxdoc::setDixCacheLimit(size_t bytes) {
  return cacheLimit.exchange(bytes);
}

void qsxdsa32_write_dix(Zebsyscb *cb, const char tag[4], uint8_t *rc, QSXKBlockHeader *area) {
  qsxdoc::WriterStart w;
  if (!qsxdoc::startWriter(cb, tag, "DIX", "DS32C", area, kWriter, rc, &w)) return;
  QSXTableControl *t = w.table;
  QSXDocTableState *st = w.state;
  uint8_t *data = w.data, *trailer = w.trailer;
  uint8_t *b = t->block();
  const uint8_t *stamp = (t->tag[0] == 'A' || t->tag[0] == 'B') ? cb->dbar->primaryStamp
                                                               : cb->dbar->updateStamp;
  auto layHeader = [&] {
    store_u32le(b, 1);
    store_u32le(b + 4, st->count ? load_u32le(b + kTop - 4 * (st->count - 1)) : 0);
    store_u16le(b + 8, 61429);
    std::memcpy(b + 10, stamp, 8);
    b[18] = b[19] = 0;
    store_u32le(b + 20, st->count);
  };
  if (!st->laidOut) {
    std::memset(b, 0, QSX_DOC_BLOCK);
    st->laidOut = true;
    st->used = 0;
    st->count = 0;
    st->anyNumber = false;
  }
  const int64_t room = kTop + 4 - kData;
  int64_t at = 0;  // offset of the next front part in the area
  for (uint32_t i = 0; i < area->count; ++i) {
    int64_t numberAt = (trailer - data) - 4 * static_cast<int64_t>(i);
    if (numberAt < 0 || at + 2 > numberAt) {
      trace(cb, "DS32C", t, kWriter, __LINE__);
      layHeader();
      t->pending = true;
      *rc = 8;
      return;
    }
    uint16_t l = load_u16le(data + at);
    uint32_t number = load_u32le(data + numberAt);
    if (l < 2 || l - 2 > QSX_DOC_ID_MAX || at + l + 4 > numberAt) {
      trace(cb, "DS32C", t, kWriter, __LINE__);
      layHeader();
      t->pending = true;
      *rc = 8;
      return;
    }
    if (st->anyNumber && st->lastNumber >= number) {
      trace(cb, "DS32A", t, kWriter, __LINE__);
      layHeader();  // the entries accepted so far stay and are written by the close
      t->pending = true;
      *rc = 8;
      return;
    }
    if (room - st->used < l + 8) {
      layHeader();
      if (qsxdsa_request(cb, t, QSX_BT_WRITE_INDEX, nullptr, b, nullptr) != 0) {
        t->status = 1;
        trace(cb, "DS32B", t, kWriter, __LINE__);
        t->pending = false;
        *rc = 8;
        return;
      }
      std::memset(b, 0, QSX_DOC_BLOCK);
      st->used = 0;
      st->count = 0;
    }
    std::memcpy(b + kData + (st->used - 4 * static_cast<int64_t>(st->count)), data + at,
                static_cast<size_t>(l) + 4);
    store_u32le(b + kTop - 4 * static_cast<int64_t>(st->count), number);
    ++st->count;
    st->used += l + 8;
    st->lastNumber = number;
    st->anyNumber = true;
    at += l + 4;
  }
  layHeader();
  t->pending = true;
}

void qsxdsa33_read_dix(Zebsyscb *cb, const char tag[4], uint8_t *rc, const uint32_t *start,
                       QSXKBlockHeader *area) {
  *rc = 0;
  QSXDixReadState *rs = readState(cb, &cb->dixRead, "*DIX READ STATE*");
  if (!rs) g_abend_func(cb, "SV004", nullptr, kModule, __LINE__);
  Wubsreqb *rb = cb->requestBlock;
  bool first = rb && rb->bytes[Wubsreqb::kFirstCall] == 'f';
  qsxdoc::Sides sides;
  QSXDocTableState *st[2];
  bool reset = area && area->fill == 1;
  if (!prepare(cb, tag, rs, kModule, !reset, &sides, st, rc)) return;
  if (reset) {
    for (int i = 0; i < 2; ++i)
      if (st[i]) st[i]->exhausted = false;
    return;
  }
  if (first) {
    for (int i = 0; i < 2; ++i) {
      rs->side[i].loaded = false;
      if (st[i]) st[i]->exhausted = false;  // invariant (4)
    }
    rb->bytes[Wubsreqb::kFirstCall] = 'n';
  }
  uint8_t *data = nullptr, *trailer = nullptr;
  int64_t cap = 0;
  if (!qsxdoc::areaBounds(area, &data, &trailer, &cap)) {
    trace(cb, "DS33B", nullptr, kModule, __LINE__, 128);
    return;
  }
  QSXDixSide *ps = sides.use[0] ? &rs->side[0] : nullptr;
  QSXDixSide *us = sides.use[1] ? &rs->side[1] : nullptr;
  uint32_t primaryHighest = static_cast<uint32_t>(cb->dbar->primaryHighest);
  if (!start) {
    uint32_t n = area->count;
    int64_t limit = cap - 4 * static_cast<int64_t>(n);  // invariant (3)
    int64_t used = 0;
    uint32_t answered = 0;
    for (; answered < n; ++answered) {
      uint32_t number = load_u32le(trailer - 4 * static_cast<int64_t>(answered));
      QSXDixSide *found = nullptr;
      uint32_t index = 0;
      if (us && (!ps || number > primaryHighest)) {
        int r = lookup(cb, *us, number, &index);
        if (r == 8) { *rc = 8; return; }
        if (r == 0) found = us;
      }
      if (!found && ps && number <= primaryHighest) {
        int r = lookup(cb, *ps, number, &index);
        if (r == 8) { *rc = 8; return; }
        if (r == 0) found = ps;
      }
      if (found) {
        const uint8_t *e = found->block + found->offsets[index];
        // The entry of the next number most likely lies as far on as the numbers differ (the
        // numbers of a block are mostly consecutive): it is fetched into the cache while this
        // one is copied. A wrong guess costs nothing but the fetch.
        if (answered + 1 < n) {
          const uint32_t next = load_u32le(trailer - 4 * static_cast<int64_t>(answered + 1));
          if (next > number && next - number < found->count - index)
            __builtin_prefetch(found->block + found->offsets[index + (next - number)]);
        }
        uint16_t l = load_u16le(e);
        if (used + l + 4 > limit) {
          trace(cb, "DS33B", nullptr, kModule, __LINE__, 128);
          break;
        }
        std::memcpy(data + used, e, static_cast<size_t>(l) + 4);
        used += l + 4;
      } else {
        if (used + 6 > limit) {
          trace(cb, "DS33B", nullptr, kModule, __LINE__, 128);
          break;
        }
        store_u16le(data + used, 2);
        used += 6;
      }
    }
    area->count = static_cast<uint16_t>(answered);
    return;
  }
  // Sequential: the entries above *start, both sides merged in number order.
  uint64_t from64 = static_cast<uint64_t>(*start) + 1;
  QSXDixSide *side[2] = {ps, us};
  bool live[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    if (!side[i] || st[i]->exhausted || from64 > 0xFFFFFFFFu) continue;
    int r = position(cb, *side[i], static_cast<uint32_t>(from64));
    if (r == 8) { *rc = 8; return; }
    live[i] = r == 0;
    if (r == 1) st[i]->exhausted = true;
  }
  int64_t used = 0;
  uint32_t returned = 0;
  while (returned < 0xFFFF) {
    int pick = -1;
    for (int i = 0; i < 2; ++i) {
      if (!live[i]) continue;
      if (pick < 0 || side[i]->numbers[side[i]->pos] <= side[pick]->numbers[side[pick]->pos]) pick = i;
    }
    if (pick < 0) break;
    QSXDixSide &s = *side[pick];
    uint32_t number = s.numbers[s.pos];
    const uint8_t *e = s.block + s.offsets[s.pos];
    uint16_t l = load_u16le(e);
    if (used + l + 8 > cap) {
      trace(cb, "DS33C", nullptr, kModule, __LINE__, 128);
      break;
    }
    std::memcpy(data + used, e, static_cast<size_t>(l) + 4);
    store_u32le(trailer - 4 * static_cast<int64_t>(returned), number);
    used += l + 4;
    cap -= 4;
    ++returned;
    // Advance every side standing at this number (a number in both copies is answered once,
    // from the update copy, which the pick prefers on a tie).
    for (int i = 0; i < 2; ++i) {
      if (!live[i] || side[i]->numbers[side[i]->pos] != number) continue;
      QSXDixSide &a = *side[i];
      if (++a.pos < a.count) continue;
      int r = a.high == 0xFFFFFFFFu ? 1 : position(cb, a, a.high + 1);
      if (r == 8) { *rc = 8; area->count = static_cast<uint16_t>(returned); return; }
      if (r == 1) {
        live[i] = false;
        st[i]->exhausted = true;
      }
    }
  }
  area->count = static_cast<uint16_t>(returned);
}

void qsxdsa70_read_doc_lengths(Zebsyscb *cb, const char tag[4], uint8_t *rc, int32_t reserved,
                               QSXKBlockHeader *area) {
  *rc = 0;
  QSXDixReadState *rs = readState(cb, &cb->lengthRead, "*DOC LENGTH RS* ");
  if (!rs) g_abend_func(cb, "SV004", nullptr, kLengths, __LINE__);
  qsxdoc::Sides sides;
  QSXDocTableState *st[2];
  bool reset = area && area->fill == 1;
  if (!prepare(cb, tag, rs, kLengths, !reset, &sides, st, rc)) return;
  if (reset) {
    for (int i = 0; i < 2; ++i)
      if (st[i]) st[i]->exhausted = false;
    return;
  }
  if (reserved != 0 || !area || area->size < QSX_BLOCK_DATA) {
    trace(cb, "DS33A", nullptr, kLengths, __LINE__);
    *rc = 8;
    return;
  }
  uint8_t *e = reinterpret_cast<uint8_t *>(area) + QSX_BLOCK_DATA;
  uint32_t n = std::min<uint32_t>(area->count, (area->size - QSX_BLOCK_DATA) / 8);
  for (uint32_t i = 0; i < n; ++i, e += 8) {
    uint32_t number = load_u32le(e);
    uint32_t length = 1;
    for (int s = 1; s >= 0; --s) {  // the update side first
      if (!sides.use[s]) continue;
      uint32_t index = 0;
      int r = lookup(cb, rs->side[s], number, &index);
      if (r == 8) {
        *rc = 8;
        return;
      }
      if (r == 0) {
        const uint8_t *f = rs->side[s].block + rs->side[s].offsets[index];
        length = load_u32le(f + load_u16le(f));
        break;
      }
    }
    store_u32le(e + 4, length);
  }
}
