// The name table of the result collections: a string-keyed hash table with chained buckets.
//
// Design: items live in one array in insertion order and are never moved between indexes; the
// keys live in one pool of zero-terminated strings; a bucket array of item indexes heads the
// chains. insert() appends at the head of its chain.
//
// Invariants:
//   (1) Every operation first checks the validity mark; without it nothing changes.
//   (2) The bucket of an item is hash mod (bucket count - 1): with a power-of-four bucket count
//       the last bucket stays unused, which is what callers that compare bucket statistics expect.
//   (3) A chain walk longer than the chain limit rebuilds all chains over four times as many
//       buckets (up to the largest allowed count); indexes of items do not change.
//   (4) Growth (items and pool) is by 6/5 of the current size, at least what the insert needs; a
//       failed growth leaves the table as it was and the insert reports -1.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/search/collection.h"

namespace {
constexpr int32_t kMaxBuckets = 67108864;
constexpr int32_t kMaxCapacity = 67108864;

bool allowedBuckets(int32_t n) {
  for (int64_t b = 4; b <= kMaxBuckets; b *= 4)
    if (b == n) return true;
  return false;
}

// Writes the decimal digits of v (non-negative) padded with zeros to `width` digits.
char *putDigits(char *out, int64_t v, int width) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *out++ = tmp[--n];
  return out;
}

void makeKey(char *out, char letter, int32_t number, int width) {
  *out++ = letter;
  int64_t v = number;
  if (v < 0) {
    *out++ = '-';
    v = -v;
    --width;
  }
  out = putDigits(out, v, width);
  *out = 0;
}
} // namespace

uint32_t QSXNameTable::hash(const char *key) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

bool QSXNameTable::create(int32_t capacity, int32_t buckets, int32_t chainLimit) {
  destroy();
  if (!allowedBuckets(buckets)) return false;
  if (capacity < 100) capacity = 100;
  if (capacity > kMaxCapacity) return false;
  if (chainLimit < 1 || chainLimit > 200) chainLimit = 200;
  try {
    items_.reserve(static_cast<size_t>(capacity));
    pool_.assign(static_cast<size_t>(capacity) * 8, 0);
    buckets_.assign(static_cast<size_t>(buckets), -1);
  } catch (const std::bad_alloc &) {
    destroy();
    return false;
  }
  capacity_ = static_cast<size_t>(capacity);
  poolFill_ = 0;
  chainLimit_ = chainLimit;
  longest_ = 0;
  position_ = 0;
  growths_ = rehashes_ = 0;
  mark_ = kValid;
  return true;
}

void QSXNameTable::destroy() {
  mark_ = 0;
  std::vector<Item>().swap(items_);
  std::vector<char>().swap(pool_);
  std::vector<int32_t>().swap(buckets_);
  capacity_ = 0;
  poolFill_ = 0;
  position_ = 0;
}

int32_t QSXNameTable::lookup(const char *key, uint32_t h, int32_t *chain) const {
  const size_t b = h % (buckets_.size() - 1); // invariant (2)
  int32_t length = 0;
  for (int32_t i = buckets_[b]; i >= 0; i = items_[static_cast<size_t>(i)].next) {
    ++length;
    const Item &it = items_[static_cast<size_t>(i)];
    if (it.hash == h && std::strcmp(pool_.data() + it.keyOffset, key) == 0) {
      *chain = length;
      return i;
    }
  }
  *chain = length;
  return -1;
}

bool QSXNameTable::rebuild(size_t newBuckets) {
  std::vector<int32_t> fresh;
  try {
    fresh.assign(newBuckets, -1);
  } catch (const std::bad_alloc &) {
    return false;
  }
  buckets_.swap(fresh);
  longest_ = 0;
  // Relink in item order, each at the head of its chain.
  for (size_t i = 0; i < items_.size(); ++i) {
    const size_t b = items_[i].hash % (buckets_.size() - 1);
    items_[i].next = buckets_[b];
    buckets_[b] = static_cast<int32_t>(i);
  }
  ++rehashes_;
  return true;
}

int32_t QSXNameTable::insert(const char *key, int32_t amount, int32_t value, int32_t value2,
                             int32_t value3, std::vector<uint8_t> *data) {
  if (!valid() || !key) return -1;
  const uint32_t h = hash(key);
  int32_t chain = 0;
  int32_t index = lookup(key, h, &chain);
  if (index < 0) {
    const size_t keyLength = std::strlen(key) + 1;
    try {
      if (items_.size() == capacity_) { // invariant (4)
        size_t grown = std::max(capacity_ + 1, capacity_ * 6 / 5);
        items_.reserve(grown);
        capacity_ = grown;
        ++growths_;
      }
      if (poolFill_ + keyLength > pool_.size()) {
        size_t grown = std::max(poolFill_ + keyLength, pool_.size() * 6 / 5);
        pool_.resize(grown, 0);
      }
    } catch (const std::bad_alloc &) {
      return -1;
    }
    Item it;
    it.keyOffset = static_cast<uint32_t>(poolFill_);
    std::memcpy(pool_.data() + poolFill_, key, keyLength);
    poolFill_ += keyLength;
    it.hash = h;
    const size_t b = h % (buckets_.size() - 1);
    it.next = buckets_[b];
    items_.push_back(std::move(it)); // capacity reserved above: no throw
    index = static_cast<int32_t>(items_.size() - 1);
    buckets_[b] = index;
    ++chain;
  }
  if (chain > longest_) longest_ = chain;
  if (chain > chainLimit_ && buckets_.size() * 4 <= static_cast<size_t>(kMaxBuckets))
    (void)rebuild(buckets_.size() * 4); // invariant (3); a failed rebuild keeps the old chains
  Item &it = items_[static_cast<size_t>(index)];
  it.count += amount;
  it.value = value;
  it.value2 = value2;
  it.value3 = value3;
  if (data) it.data.swap(*data);
  return index;
}

QSXNameTable::Item *QSXNameTable::find(const char *key) {
  return const_cast<Item *>(static_cast<const QSXNameTable *>(this)->find(key));
}

const QSXNameTable::Item *QSXNameTable::find(const char *key) const {
  if (!valid() || !key) return nullptr;
  int32_t chain = 0;
  int32_t i = lookup(key, hash(key), &chain);
  return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

bool QSXNameTable::decrease(const char *key, int32_t amount) {
  Item *it = find(key);
  if (!it) return false;
  it->count = std::max(0, it->count - amount);
  return true;
}

QSXNameTable::Item *QSXNameTable::next() {
  if (!valid()) return nullptr;
  while (position_ < static_cast<int32_t>(items_.size())) {
    Item &it = items_[static_cast<size_t>(position_++)];
    if (it.count != 0) return &it;
  }
  return nullptr;
}

void qsx_document_key(char *out, int32_t document) { makeKey(out, 'D', document, 9); }
void qsx_term_key(char *out, int32_t term) { makeKey(out, 'T', term, 3); }

int32_t qsx_document_length(const QSXNameTable &documents, int32_t document) {
  char key[16];
  qsx_document_key(key, document);
  const QSXNameTable::Item *it = documents.find(key);
  return it ? it->count : 0;
}
