// The document renumbering of a reorganisation (QSXRenumber) and the unit-map bit scans.
//
// Design: the update side is a cursor over the update copy's units {unit, map, scan position}.
// Hole filling moves the position past each live number it hands out and loads the next unit
// when the current one is used up (counting it as emptied); the tail keeps a shift that grows by
// one unit for every all-set unit it loads.
//
// Invariants:
//   (1) Positions only grow within a unit, units only grow: every live update number is handed
//       out at most once, in ascending order.
//   (2) A number above the limit is never consumed by fillHole: it stays at the scan position.
//   (3) The tail shift counts every emptied unit once: the current unit adds to it only when its
//       original map was all set, which a unit that held moved documents never is.
#include "engine/update/renumber.h"

#include "common/base/coding.h"

namespace {
// Bit p of the map as the most significant first order of a big-endian 64-bit word.
inline uint64_t word(const uint8_t *map, uint32_t w) {
  return static_cast<uint64_t>(load_u32be(map + 8 * w)) << 32 | load_u32be(map + 8 * w + 4);
}

uint32_t scan(const uint8_t *map, uint32_t from, bool set) {
  for (uint32_t w = from >> 6; w < QSX_UNIT_DOCS / 64; ++w) {
    uint64_t v = word(map, w);
    if (!set) v = ~v;
    if (w == from >> 6 && (from & 63) != 0) v &= ~0ull >> (from & 63);
    if (v != 0) return w * 64 + static_cast<uint32_t>(__builtin_clzll(v));
  }
  return QSX_UNIT_DOCS;
}
} // namespace

uint32_t qsx_unit_next_set(const uint8_t *map, uint32_t from) {
  return from >= QSX_UNIT_DOCS ? QSX_UNIT_DOCS : scan(map, from, true);
}
uint32_t qsx_unit_next_clear(const uint8_t *map, uint32_t from) {
  return from >= QSX_UNIT_DOCS ? QSX_UNIT_DOCS : scan(map, from, false);
}
uint32_t qsx_unit_count(const uint8_t *map) {
  uint32_t n = 0;
  for (uint32_t w = 0; w < QSX_UNIT_DOCS / 64; ++w) n += static_cast<uint32_t>(__builtin_popcountll(word(map, w)));
  return n;
}

int QSXRenumber::load() {
  int rc = source_.nextUnit(&unit_, map_);
  if (rc != 0) {
    ended_ = true;
    return rc;
  }
  ended_ = false;
  position_ = 0;
  allSet_ = qsx_unit_count(map_) == QSX_UNIT_DOCS;
  return 0;
}

int QSXRenumber::start() { return load(); }

int QSXRenumber::fillHole(uint32_t limit, uint32_t *number) {
  while (!ended_) {
    if (next() > limit) return 1; // invariant (2)
    uint32_t p = qsx_unit_next_clear(map_, position_);
    if (p < QSX_UNIT_DOCS) {
      uint64_t n = static_cast<uint64_t>(unit_) * QSX_UNIT_DOCS + p;
      if (n > limit) return 1;
      position_ = p + 1; // invariant (1)
      *number = static_cast<uint32_t>(n);
      return 0;
    }
    ++emptied_; // every live number of the unit went to a hole
    int rc = load();
    if (rc != 0) return rc;
  }
  return 1;
}

bool QSXRenumber::currentEmptied() const {
  return !ended_ && position_ > 0 && qsx_unit_next_clear(map_, position_) == QSX_UNIT_DOCS;
}

void QSXRenumber::beginTail(uint32_t emptied) {
  for (uint32_t p = 0; p < position_; ++p) qsx_unit_set(map_, p);
  shift_ = emptied * QSX_UNIT_DOCS;
  if (native_ && !ended_ && allSet_) shift_ += QSX_UNIT_DOCS; // invariant (3)
}

int QSXRenumber::nextTailUnit() {
  int rc = load();
  if (rc != 0) return rc;
  if (native_ && allSet_) shift_ += QSX_UNIT_DOCS;
  return 0;
}
