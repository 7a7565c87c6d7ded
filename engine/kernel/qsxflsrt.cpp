// qsxflsrt: the file sort.
//
// Purpose: sorts a work file of fixed-length records (behind an optional header) into a second
// work file: loads that fit the caller's buffer are sorted and written back over their place,
// then merged into the output; a single load goes straight to the output.
//
// Invariants:
//   (1) At most 512 runs: a 513th load fails with "UPS19" before anything is merged.
//   (2) A trailing partial record is never counted or written.
//   (3) Both files are closed on every path.
// Failure leaves the input holding whatever sorted loads were written back.
#include "engine/kernel/filesort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/base/bulkmemory.h"
#include "engine/kernel/tempfiles.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxflsrt";
constexpr int kMaxRuns = 512;

// Reads up to n bytes at offset in pieces; the count read, or -1 on a read error.
int64_t readUpTo(QSXFileHandle h, int32_t offset, uint8_t *data, size_t n) {
  size_t done = 0;
  while (done < n) {
    int32_t piece = static_cast<int32_t>(n - done > 0x40000000 ? 0x40000000 : n - done);
    int rc = qsx_file_read(offset + static_cast<int32_t>(done), &piece, data + done, h);
    if (rc == QSX_FILE_EOF) break;
    if (rc != 0 && rc != QSX_FILE_SHORT_READ) return -1;
    done += static_cast<size_t>(piece);
    if (rc == QSX_FILE_SHORT_READ) break;
  }
  return static_cast<int64_t>(done);
}

// A record of a load as its index and 12 bytes of it from `from` on as two big-endian keys (bytes
// past the record read as 0: all records of a file have the same length, so they tie there).
struct KeyedRecord {
  uint64_t key;
  uint32_t key2;
  uint32_t index;
};
static_assert(sizeof(KeyedRecord) == 16, "four keyed records to a cache line");
constexpr int32_t kKeyBytes = 12;

// Bytes read in memory order as the number whose order is their byte order (8 or 4 bytes).
template <class Word>
inline Word bigEndianKey(Word v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(Word) == 8) return __builtin_bswap64(v);
  else return __builtin_bswap32(v);
#else
  return v;
#endif
}

// The keys of record `index` at `r`: 12 bytes from `from` on, zero-padded past `length`.
inline KeyedRecord keyOf(const uint8_t *r, uint32_t index, int32_t from, int32_t length) {
  uint64_t k = 0;
  uint32_t k2 = 0;
  if (length >= from + kKeyBytes) {
    std::memcpy(&k, r + from, 8);
    std::memcpy(&k2, r + from + 8, 4);
  } else {
    uint8_t padded[kKeyBytes] = {};
    if (length > from) std::memcpy(padded, r + from, static_cast<size_t>(length - from));
    std::memcpy(&k, padded, 8);
    std::memcpy(&k2, padded + 8, 4);
  }
  return {bigEndianKey(k), bigEndianKey(k2), index};
}

// Orders two records whose bytes before `from` are equal as unsigned bytes (as memcmp does): the
// keys first, then the bytes behind them eight at a time.
struct KeyLess {
  const uint8_t *base;
  size_t length;
  size_t tail; // first byte behind the keys
  bool operator()(const KeyedRecord &a, const KeyedRecord &b) const {
    if (a.key != b.key) return a.key < b.key;
    if (a.key2 != b.key2) return a.key2 < b.key2;
    const uint8_t *x = base + a.index * length, *y = base + b.index * length;
    size_t i = tail;
    for (; i + 8 <= length; i += 8) {
      uint64_t u, v;
      std::memcpy(&u, x + i, 8);
      std::memcpy(&v, y + i, 8);
      if (u != v) return bigEndianKey(u) < bigEndianKey(v);
    }
    for (; i < length; ++i)
      if (x[i] != y[i]) return x[i] < y[i];
    return false;
  }
};

// Copies the records `order` names to `out`, `Length` bytes each (0: `length`). The records are
// read out of order: the record some places ahead (both its ends) is fetched while the current one
// is copied.
template <size_t Length>
void gatherRecords(const uint32_t *order, int32_t count, size_t length, const uint8_t *buffer, uint8_t *out) {
  constexpr int32_t kAhead = 24;
  const size_t n = Length ? Length : length;
  for (int32_t i = 0; i < count; ++i) {
    if (i + kAhead < count) {
      const uint8_t *ahead = buffer + order[i + kAhead] * n;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + n - 1);
    }
    std::memcpy(out + static_cast<size_t>(i) * n, buffer + order[i] * n, n);
  }
}

void gather(const uint32_t *order, int32_t count, size_t length, const uint8_t *buffer, uint8_t *out) {
  switch (length) { // the word and attribute records: copies of a known length stay inline
  case 10: return gatherRecords<10>(order, count, length, buffer, out);
  case 19: return gatherRecords<19>(order, count, length, buffer, out);
  case 20: return gatherRecords<20>(order, count, length, buffer, out);
  case 21: return gatherRecords<21>(order, count, length, buffer, out);
  case 22: return gatherRecords<22>(order, count, length, buffer, out);
  case 23: return gatherRecords<23>(order, count, length, buffer, out);
  case 24: return gatherRecords<24>(order, count, length, buffer, out);
  case 33: return gatherRecords<33>(order, count, length, buffer, out);
  case 51: return gatherRecords<51>(order, count, length, buffer, out);
  default: return gatherRecords<0>(order, count, length, buffer, out);
  }
}

// Loads of this many records or more are first placed into buckets by their first two bytes.
constexpr size_t kBuckets = 65536;
constexpr size_t kBucketedLoad = 8192;
// Buckets of fewer records are sorted by comparisons even when their records arrived grouped.
constexpr uint32_t kGroupedBucket = 16;
// A bucket's group table has twice as many slots as the bucket has records, at least kFirstSlots
// and at most kMaxSlots; a bucket with more groups than half of them is sorted by comparisons.
constexpr uint32_t kFirstSlots = 64;
constexpr uint32_t kMaxSlots = 1u << 15;

// The bytes that make a record's group, from its third byte up to groupLength, as 8-byte pieces
// read from byte 2 on; the last piece masked to the bytes that belong to the group.
struct GroupBytes {
  int32_t pieces;
  uint64_t lastMask; // in memory order: the piece's first bytes
};

GroupBytes groupBytes(int32_t groupLength) {
  const int32_t n = groupLength - 2, rest = n - (n - 1) / 8 * 8; // 1..8 bytes in the last piece
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t mask = rest == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * rest)) - 1;
#else
  const uint64_t mask = rest == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * rest));
#endif
  return {(n + 7) / 8, mask};
}

inline uint64_t pieceOf(const uint8_t *r, int32_t k) {
  uint64_t v;
  std::memcpy(&v, r + 2 + 8 * k, 8);
  return v;
}

inline uint32_t groupHash(const uint8_t *r, const GroupBytes &g) {
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0;
  int32_t k = 0;
  for (; k + 1 < g.pieces; ++k) h = (h ^ pieceOf(r, k)) * kMix;
  h = (h ^ (pieceOf(r, k) & g.lastMask)) * kMix;
  return static_cast<uint32_t>(h >> 32);
}

inline bool sameGroup(const uint8_t *a, const uint8_t *b, const GroupBytes &g) {
  int32_t k = 0;
  for (; k + 1 < g.pieces; ++k)
    if (pieceOf(a, k) != pieceOf(b, k)) return false;
  return ((pieceOf(a, k) ^ pieceOf(b, k)) & g.lastMask) == 0;
}

// Whether the group bytes of record a come before those of record b as unsigned bytes.
inline bool groupBefore(const uint8_t *a, const uint8_t *b, const GroupBytes &g) {
  for (int32_t k = 0; k < g.pieces; ++k) {
    const uint64_t mask = k + 1 < g.pieces ? ~uint64_t{0} : g.lastMask;
    const uint64_t u = pieceOf(a, k) & mask, v = pieceOf(b, k) & mask;
    if (u != v) return bigEndianKey(u) < bigEndianKey(v);
  }
  return false;
}

// The table of a bucket's groups and the groups' records: `maxSlots` slots of {hash, group number}
// (0: free), and per group number its first record and its count, then its place; the group
// numbers in the order of their bytes. Laid out in room of bytes(maxSlots) behind a bucket's keys.
struct GroupSpace {
  struct Slot {
    uint32_t hash, group;
  };
  Slot *slots = nullptr;
  uint32_t *first = nullptr, *place = nullptr, *sorted = nullptr;
  uint32_t maxSlots = 0; // a power of two

  static size_t bytes(uint32_t slots) { return slots * sizeof(Slot) + 3 * (slots / 2 + 1) * sizeof(uint32_t); }
  void layOut(uint8_t *room, uint32_t slots) {
    maxSlots = room ? slots : 0;
    this->slots = reinterpret_cast<Slot *>(room);
    first = reinterpret_cast<uint32_t *>(room + slots * sizeof(Slot));
    place = first + (slots / 2 + 1);
    sorted = place + (slots / 2 + 1);
  }
};

// Sorts the `m` keys of a bucket (the indexes of its records at `at`, agreeing on their first two
// bytes) whose records arrived in byte order among those of one group (records that agree on their
// first groupLength bytes): each record's group is found in a table of the bucket's groups by a
// hash of its group bytes, the groups are ordered by those bytes, and the records' keys (made from
// the bytes behind the group) are placed group after group in arrival order (in `keys`, m keys, by
// following the cycles of the placing); an insertion pass in each group repairs what arrival order got wrong, handing over
// to a sort by comparisons when the repairs grow beyond a few moves per key. `at` then holds the
// bucket's sorted order, whatever the arrival order was. False, with `at` as it was, when the
// bucket has more groups than half the table's slots.
bool sortGrouped(uint32_t *at, uint32_t m, const uint8_t *buffer, size_t length, int32_t groupLength,
                 const GroupBytes &gb, KeyedRecord *keys, const GroupSpace &space) {
  uint32_t slots = std::min(kFirstSlots, space.maxSlots);
  while (slots < space.maxSlots && slots < 2 * m) slots *= 2;
  if (slots == 0) return false;
  GroupSpace::Slot *table = space.slots;
  uint32_t *first = space.first, *place = space.place;
  std::fill(table, table + slots, GroupSpace::Slot{0, 0});
  const uint32_t mask = slots - 1, most = slots / 2;
  uint32_t groups = 0;
  constexpr uint32_t kAhead = 24;
  for (uint32_t j = 0; j < m; ++j) {
    if (j + kAhead < m) {
      const uint8_t *ahead = buffer + at[j + kAhead] * length;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + length - 1);
    }
    const uint32_t index = at[j];
    const uint8_t *r = buffer + index * length;
    const uint32_t h = groupHash(r, gb);
    uint32_t s = h & mask, group;
    for (;;) {
      const GroupSpace::Slot slot = table[s];
      if (slot.group == 0) {
        if (groups == most) { // too many groups: the bucket is sorted otherwise
          for (uint32_t i = 0; i < j; ++i) at[i] = keys[i].index;
          return false;
        }
        group = ++groups;
        table[s] = {h, group};
        first[group] = index;
        place[group] = 0;
        break;
      }
      if (slot.hash == h && sameGroup(r, buffer + first[slot.group] * length, gb)) {
        group = slot.group;
        break;
      }
      s = (s + 1) & mask;
    }
    ++place[group];
    keys[j] = keyOf(r, index, groupLength, static_cast<int32_t>(length));
    at[j] = group; // the index lives on in the key
  }
  const KeyLess less{buffer, length, static_cast<size_t>(groupLength + kKeyBytes)};
  // One pass of insertion over the keys of one group; a sort by comparisons when it moves too much.
  auto repair = [&](KeyedRecord *k, uint32_t n) {
    size_t moves = 0;
    const size_t limit = static_cast<size_t>(n) * 4;
    for (uint32_t i = 1; i < n; ++i) {
      if (!less(k[i], k[i - 1])) continue;
      const KeyedRecord moving = k[i];
      uint32_t j = i;
      while (j > 0 && less(moving, k[j - 1]) && moves <= limit) {
        k[j] = k[j - 1];
        --j;
        ++moves;
      }
      k[j] = moving;
      if (moves > limit) {
        std::sort(k, k + n, less);
        return;
      }
    }
  };
  if (groups == 1) {
    repair(keys, m);
  } else {
    uint32_t *sorted = space.sorted;
    for (uint32_t g = 0; g < groups; ++g) sorted[g] = g + 1;
    std::sort(sorted, sorted + groups, [&](uint32_t a, uint32_t b) {
      return groupBefore(buffer + first[a] * length, buffer + first[b] * length, gb);
    });
    uint32_t sum = 0;
    for (uint32_t g = 0; g < groups; ++g) {
      const uint32_t n = place[sorted[g]];
      place[sorted[g]] = sum;
      sum += n;
    }
    // at[j] becomes the place of key j (place[g] then the end of group g, the start of the group
    // after it); each key is swapped into its place along the cycles of the placing.
    for (uint32_t j = 0; j < m; ++j) at[j] = place[at[j]]++;
    for (uint32_t j = 0; j < m; ++j) {
      while (at[j] != j) {
        const uint32_t to = at[j];
        std::swap(keys[j], keys[to]);
        std::swap(at[j], at[to]);
      }
    }
    uint32_t begin = 0;
    for (uint32_t g = 0; g < groups; ++g) {
      const uint32_t end = place[sorted[g]];
      if (end - begin > 1) repair(keys + begin, end - begin);
      begin = end;
    }
  }
  for (uint32_t j = 0; j < m; ++j) at[j] = keys[j].index;
  return true;
}

// Room for `need` bytes of keys: in `spare` (free while a load is sorted) when they fit, else in
// `extra`, made or grown as needed. Null when there is no memory.
KeyedRecord *keyRoom(size_t need, uint8_t *spare, size_t spareBytes, std::unique_ptr<CoBulkBlock> &extra,
                     size_t &extraBytes) {
  const size_t lead =
      (alignof(KeyedRecord) - reinterpret_cast<uintptr_t>(spare) % alignof(KeyedRecord)) % alignof(KeyedRecord);
  if (spare && lead + need <= spareBytes) return reinterpret_cast<KeyedRecord *>(spare + lead);
  if (!extra || extraBytes < need) {
    extra.reset();
    extraBytes = 0;
    extra.reset(new (std::nothrow) CoBulkBlock(need));
    if (!extra || !extra->data()) return nullptr;
    extraBytes = need;
  }
  return reinterpret_cast<KeyedRecord *>(extra->data());
}

// Sorts the `count` records of `buffer` (records ordered as unsigned bytes) into `order`: their
// indexes in sorted order. The records of a large load are first placed into 65,536 buckets by
// their first two bytes (a counting pass, then each index written straight to its bucket's place,
// in arrival order); each bucket is then sorted on its own through keys made from its records'
// third byte on, in room for the largest bucket that stays in the cache while it is sorted.
// `histogram` holds 65,537 counters (null: loads are sorted whole). With `groupLength` (3 up to
// recordLength - 7) the records arrived in byte order among those that agree on their first
// groupLength bytes, and buckets are ordered group by group (sortGrouped, its table behind the keys).
// The keys go to `spare` (`spareBytes`) or, when they do not fit there, to `extra`. False when
// there is no memory for them.
bool sortKeyed(uint32_t *order, uint32_t *histogram, const uint8_t *buffer, int32_t count, int32_t recordLength,
               int32_t groupLength, uint8_t *spare, size_t spareBytes, std::unique_ptr<CoBulkBlock> &extra,
               size_t &extraBytes) {
  const size_t length = static_cast<size_t>(recordLength);
  if (static_cast<size_t>(count) < kBucketedLoad || !histogram || recordLength < 2) {
    KeyedRecord *keyed = keyRoom(static_cast<size_t>(count) * sizeof(KeyedRecord), spare, spareBytes, extra, extraBytes);
    if (!keyed) return false;
    for (int32_t i = 0; i < count; ++i)
      keyed[i] = keyOf(buffer + static_cast<size_t>(i) * length, static_cast<uint32_t>(i), 0, recordLength);
    std::sort(keyed, keyed + count, KeyLess{buffer, length, kKeyBytes});
    for (int32_t i = 0; i < count; ++i) order[i] = keyed[i].index;
    return true;
  }
  std::memset(histogram, 0, (kBuckets + 1) * sizeof(uint32_t));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t *r = buffer + static_cast<size_t>(i) * length;
    ++histogram[(static_cast<size_t>(r[0]) << 8 | r[1]) + 1];
  }
  uint32_t largest = 0;
  for (size_t b = 1; b <= kBuckets; ++b) {
    largest = std::max(largest, histogram[b]);
    histogram[b] += histogram[b - 1];
  }
  // histogram[b] is now the start of bucket b; it advances as the bucket fills, ending at the
  // start of bucket b + 1.
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t *r = buffer + static_cast<size_t>(i) * length;
    order[histogram[static_cast<size_t>(r[0]) << 8 | r[1]]++] = static_cast<uint32_t>(i);
  }
  // The group bytes are read eight at a time from the third byte on: the last piece ends inside
  // the record.
  const bool grouped = groupLength > 2 && groupLength + 7 <= recordLength && largest >= kGroupedBucket;
  const GroupBytes gb = groupBytes(grouped ? groupLength : 3);
  // The keys of the largest bucket, and behind them the group table.
  const size_t keyBytes = (static_cast<size_t>(largest) * sizeof(KeyedRecord) + 63) / 64 * 64;
  KeyedRecord *keyed = keyRoom(keyBytes + (grouped ? GroupSpace::bytes(kMaxSlots) : 0), spare, spareBytes, extra,
                               extraBytes);
  if (!keyed) return false;
  GroupSpace space;
  space.layOut(grouped ? reinterpret_cast<uint8_t *>(keyed) + keyBytes : nullptr, kMaxSlots);
  const KeyLess less{buffer, length, 2 + kKeyBytes};
  // The records of a bucket lie anywhere in the load: each one's key bytes (which may cross a cache
  // line) are fetched well ahead of their turn.
  constexpr uint32_t kAhead = 24;
  uint32_t begin = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    const uint32_t end = histogram[b], m = end - begin;
    if (grouped && m >= kGroupedBucket && sortGrouped(order + begin, m, buffer, length, groupLength, gb, keyed, space)) {
      // sorted group by group
    } else if (m > 1) {
      const uint32_t *at = order + begin;
      for (uint32_t j = 0; j < m; ++j) {
        if (j + kAhead < m) {
          const uint8_t *ahead = buffer + at[j + kAhead] * length;
          __builtin_prefetch(ahead + 2);
          __builtin_prefetch(ahead + 2 + kKeyBytes - 1);
        }
        keyed[j] = keyOf(buffer + at[j] * length, at[j], 2, recordLength);
      }
      std::sort(keyed, keyed + m, less);
      for (uint32_t j = 0; j < m; ++j) order[begin + j] = keyed[j].index;
    }
    begin = end;
  }
  return true;
}

// Memory write-backs and output go through: a piece of the work area that stays in the cache
// while the system copies it into the file.
constexpr size_t kChunk = size_t{1} << 20;

// Writes the `count` records of a sorted load in their order at `at` of `h` (-1: its end),
// `gatherInto(first, n, chunk)` copying n of them into `chunk` (`perChunk` records) at a time.
template <class Gather>
bool writeLoad(QSXFileHandle h, int32_t at, int32_t count, int32_t recordLength, uint8_t *chunk,
               int32_t perChunk, Gather gatherInto) {
  const size_t length = static_cast<size_t>(recordLength);
  for (int32_t i = 0; i < count; i += perChunk) {
    const int32_t n = std::min(perChunk, count - i);
    gatherInto(i, n, chunk);
    const int64_t where = at < 0 ? -1 : at + static_cast<int64_t>(i) * recordLength;
    if (where > 0x7FFFFFFF || !qsx_sort_write(h, static_cast<int32_t>(where), chunk, static_cast<size_t>(n) * length))
      return false;
  }
  return true;
}

} // namespace

QSXLoadSorter::QSXLoadSorter(size_t maxRecords) : maxRecords_(maxRecords) { grow(std::min<size_t>(maxRecords, 65536)); }

QSXLoadSorter::~QSXLoadSorter() { coBulkFree(block_, bytes_); }

// The output piece, the bucket counters and an order array for `records` records in one block.
bool QSXLoadSorter::grow(size_t records) {
  const size_t counterBytes = ((kBuckets + 1) * sizeof(uint32_t) + 63) / 64 * 64;
  const size_t bytes = kChunk + counterBytes + std::max<size_t>(records, 1) * sizeof(uint32_t);
  coBulkFree(block_, bytes_);
  block_ = static_cast<uint8_t *>(coBulkAllocate(bytes));
  bytes_ = block_ ? bytes : 0;
  capacity_ = block_ ? records : 0;
  if (!block_) return false;
  chunk_ = block_;
  counters_ = reinterpret_cast<uint32_t *>(block_ + kChunk);
  order_ = reinterpret_cast<uint32_t *>(block_ + kChunk + counterBytes);
  return true;
}

int QSXLoadSorter::appendSorted(QSXFileHandle h, const uint8_t *records, int32_t count, int32_t recordLength,
                                int32_t groupLength) {
  if (count <= 0) return 0;
  if (static_cast<size_t>(count) > maxRecords_ || recordLength < 8) return 10;
  // The order array grows with the loads, a quarter beyond the load that needs it.
  if (static_cast<size_t>(count) > capacity_ &&
      !grow(std::min(maxRecords_, static_cast<size_t>(count) + static_cast<size_t>(count) / 4)))
    return 10;
  // The output piece is free while the load is sorted: the keys of a bucket go there when they fit.
  if (!sortKeyed(order_, counters_, records, count, recordLength, groupLength, chunk_, kChunk, extra_, extraBytes_))
    return 10;
  const size_t length = static_cast<size_t>(recordLength);
  const int32_t perChunk = static_cast<int32_t>(std::max<size_t>(1, kChunk / length));
  const bool written = writeLoad(h, -1, count, recordLength, chunk_, perChunk, [&](int32_t first, int32_t n, uint8_t *to) {
    gather(order_ + first, n, length, records, to);
  });
  return written ? 0 : 11;
}

int qsxflsrt_sort_file(const char *inputName, const char *outputName, int32_t recordLength,
                       int32_t headerLength, int32_t bufferSize, uint8_t *buffer,
                       uint8_t *workArea, Zebsyscb *cb, QSXRecordCompare compare, char *reason,
                       bool bytewise, int32_t groupLength) {
  g_trace_write(cb, "UPS00", nullptr, 0, kModule, __LINE__, 0);
  const char *why = nullptr;
  char mergeReason[8] = {};
  int result = 0;
  QSXFileHandle in = qsx_temp_file_open(inputName, CO_KOPEN_UPDATE, cb);
  QSXFileHandle out = in >= 0 ? qsx_temp_file_open(outputName, CO_KOPEN_CREATE, cb) : -1;
  // Huge-page backed where the system allows: a pointer array of a whole load costs a few page
  // faults, not one per 4 KiB.
  std::vector<uint8_t *, CoBulkAllocator<uint8_t *>> ptrs;
  // The order and bucket counters of a keyed sort: in the work area when they leave a chunk of it
  // free for the output (records of 5 bytes and more), else a block of their own; the keys of a
  // bucket in the rest of the work area or, when they do not fit there, in a block of their own.
  std::unique_ptr<CoBulkBlock> ownOrder, extra;
  size_t extraBytes = 0;
  uint8_t *spare = nullptr; // free while a load is sorted (the output piece is filled after)
  size_t spareBytes = 0;
  uint32_t *order = nullptr;
  uint32_t *counters = nullptr;
  uint8_t *chunk = workArea;
  int32_t perChunk = 0;
  const bool keyedSort = bytewise && recordLength >= 8;
  int32_t starts[kMaxRuns], counts[kMaxRuns];
  int runs = 0;
  int32_t perLoad = recordLength > 0 ? bufferSize / recordLength : 0;
  int32_t size = 0;
  if (in < 0 || out < 0) {
    result = 11;
    why = "UPS13";
  } else if (perLoad <= 0) {
    result = 8;
    why = "UPS19";
  }
  const int sizeRc = why ? 0 : qsx_file_size(&size, in);
  if (!why) {
    // The pointer or key array is only as long as the file's records need: a small file does
    // not pay for clearing an array the size of a whole buffer.
    const int64_t records = (static_cast<int64_t>(size) - headerLength) / recordLength;
    const size_t slots = static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(perLoad, records)));
    const size_t length = static_cast<size_t>(recordLength);
    size_t chunkBytes = std::min<size_t>(static_cast<size_t>(bufferSize), kChunk);
    try {
      if (keyedSort) {
        const size_t keyBytes = slots * sizeof(uint32_t);
        const size_t counterBytes = slots >= kBucketedLoad ? (kBuckets + 1) * sizeof(uint32_t) : 0;
        const size_t lead = (alignof(uint32_t) - reinterpret_cast<uintptr_t>(workArea) % alignof(uint32_t)) %
                            alignof(uint32_t);
        const size_t taken = lead + keyBytes + counterBytes;
        uint8_t *block = nullptr;
        if (taken + length <= static_cast<size_t>(bufferSize)) {
          block = workArea + lead;
          chunk = block + keyBytes + counterBytes;
          chunkBytes = std::min(chunkBytes, static_cast<size_t>(bufferSize) - taken);
          spare = chunk;
          spareBytes = static_cast<size_t>(bufferSize) - taken;
        } else {
          ownOrder.reset(new CoBulkBlock(keyBytes + counterBytes));
          block = ownOrder->data();
          if (!block) throw std::bad_alloc();
          spare = workArea;
          spareBytes = static_cast<size_t>(bufferSize);
        }
        order = reinterpret_cast<uint32_t *>(block);
        counters = counterBytes ? reinterpret_cast<uint32_t *>(block + keyBytes) : nullptr;
      } else {
        ptrs.resize(slots);
      }
    } catch (const std::bad_alloc &) {
      result = 10;
      why = "UPS11";
    }
    perChunk = static_cast<int32_t>(std::max<size_t>(1, chunkBytes / length));
  }
  if (!why && sizeRc != 0) {
    result = 8;
    why = "UPS16";
  }
  if (!why && headerLength > 0) {
    std::vector<uint8_t> header(static_cast<size_t>(headerLength));
    if (readUpTo(in, 0, header.data(), header.size()) != headerLength) {
      result = 8;
      why = "UPS17";
    } else if (!qsx_sort_write(out, 0, header.data(), header.size())) {
      result = 11;
      why = "UPS18";
    }
  }
  int32_t offset = headerLength;
  while (!why && offset < size) {
    if (runs == kMaxRuns) { // invariant (1)
      result = 8;
      why = "UPS19";
      break;
    }
    int64_t got = readUpTo(in, offset, buffer, static_cast<size_t>(perLoad) * static_cast<size_t>(recordLength));
    if (got < 0) {
      result = 8;
      why = "UPS17";
      break;
    }
    int32_t count = static_cast<int32_t>(got / recordLength); // invariant (2)
    if (count == 0) break;
    if (keyedSort) {
      if (!sortKeyed(order, counters, buffer, count, recordLength, groupLength, spare, spareBytes, extra, extraBytes)) {
        result = 10;
        why = "UPS11";
        break;
      }
    } else {
      for (int32_t i = 0; i < count; ++i) ptrs[static_cast<size_t>(i)] = buffer + static_cast<size_t>(i) * recordLength;
      qsx_sort_pointers(ptrs.data(), count, recordLength, compare);
    }
    int64_t next = static_cast<int64_t>(offset) + static_cast<int64_t>(count) * recordLength;
    bool ended = got < static_cast<int64_t>(perLoad) * recordLength || next + recordLength > size;
    starts[runs] = offset;
    counts[runs] = count;
    ++runs;
    // A single load goes to the output; a load of several is written back over its place.
    const bool alone = runs == 1 && ended;
    const size_t length = static_cast<size_t>(recordLength);
    const bool written =
        keyedSort ? writeLoad(alone ? out : in, alone ? -1 : offset, count, recordLength, chunk, perChunk,
                              [&](int32_t first, int32_t n, uint8_t *to) { gather(order + first, n, length, buffer, to); })
                  : writeLoad(alone ? out : in, alone ? -1 : offset, count, recordLength, chunk, perChunk,
                              [&](int32_t first, int32_t n, uint8_t *to) {
                                for (int32_t i = 0; i < n; ++i)
                                  std::memcpy(to + static_cast<size_t>(i) * length, ptrs[static_cast<size_t>(first + i)], length);
                              });
    if (!written) {
      result = 11;
      why = "UPS18";
      break;
    }
    offset = static_cast<int32_t>(next);
    if (ended) break;
  }
  if (!why && runs > 1) {
    decltype(ptrs)().swap(ptrs);
    ownOrder.reset();
    extra.reset();
    result = qsx_merge_runs(out, in, runs, recordLength, starts, counts, bufferSize, buffer,
                            workArea, compare, mergeReason, bytewise);
    if (result != 0) why = mergeReason;
  }
  if (reason) std::memset(reason, 0, 8);
  if (why) {
    if (reason) std::memcpy(reason, why, 5);
    g_trace_write(cb, why, nullptr, 0, kModule, __LINE__, 137);
  }
  (void)qsx_file_close(&in); // invariant (3)
  (void)qsx_file_close(&out);
  g_trace_write(cb, "UPS99", nullptr, 0, kModule, __LINE__, 255);
  return result;
}
