// The document renumbering of a reorganisation, shared by the document-list, key-index, word and
// attribute phases, and the bit scans over document-list unit maps.
#pragma once
#include <cstdint>

constexpr uint32_t QSX_UNIT_DOCS = 2048;  // document numbers per unit
constexpr uint32_t QSX_UNIT_MAP = 256;    // bytes of a unit's bit map

// Unit maps: position p (0-2047) is bit 0x80 >> (p & 7) of byte p >> 3; a set bit marks a number
// without a live document. The first position at or after `from` whose bit is set (clear);
// QSX_UNIT_DOCS when there is none.
[[nodiscard]] uint32_t qsx_unit_next_set(const uint8_t *map, uint32_t from);
[[nodiscard]] uint32_t qsx_unit_next_clear(const uint8_t *map, uint32_t from);
// The set bits of a map.
[[nodiscard]] uint32_t qsx_unit_count(const uint8_t *map);
inline bool qsx_unit_bit(const uint8_t *map, uint32_t p) { return (map[p >> 3] & (0x80u >> (p & 7))) != 0; }
inline void qsx_unit_set(uint8_t *map, uint32_t p) { map[p >> 3] |= static_cast<uint8_t>(0x80u >> (p & 7)); }
inline void qsx_unit_clear(uint8_t *map, uint32_t p) { map[p >> 3] &= static_cast<uint8_t>(~(0x80u >> (p & 7))); }

// The update copy's unit images, one after the other in ascending unit order.
class QSXUnitSource {
public:
  virtual ~QSXUnitSource() = default;
  // The next unit: 0 with *unit and its map copied to `map` (256 bytes), 1 when no unit is left,
  // any other value a failure that the caller passes back.
  virtual int nextUnit(uint32_t *unit, uint8_t *map) = 0;
};

// The one renumbering rule of a reorganisation, over the update copy's units:
//   - hole filling: the primary's free numbers, in ascending order, take the live update numbers
//     in ascending order (fillHole, one call per primary hole);
//   - tail: every later live update number n becomes n - 2048 x (emptied units + all-set update
//     units before it), where the emptied units are those whose live documents all went to
//     primary holes (beginTail, nextTailUnit, newNumber).
// The document-list phase decides the renumbering through it from the merged chains; the later
// phases rebuild the same decisions from the published unit records and the phase's outputs
// (emptied count, last moved number), so that every phase gives a document the same new number.
// One thread; the source is borrowed.
class QSXRenumber {
public:
  // `native` false (n-gram index types): all-set update units do not move later units down.
  QSXRenumber(QSXUnitSource &update, bool native) : source_(update), native_(native) {}

  // Reads the first update unit. 0, 1 (no update unit: the side has ended), or the failure.
  [[nodiscard]] int start();
  // The live update number for the next primary hole, not above `limit`: 0 with *number; 1 when
  // there is none (the side ended, or the next live number lies above the limit: it stays for
  // the tail); any other value the source's failure. A unit used up on the way is emptied.
  [[nodiscard]] int fillHole(uint32_t limit, uint32_t *number);
  // Units used up while filling holes.
  uint32_t holesEmptied() const { return emptied_; }
  // Whether the current unit held moved documents and has no live number left after them.
  bool currentEmptied() const;

  // Starts the tail at the current unit with the final emptied count: every number before the
  // scan position is marked free in the current map, and the shift is 2048 x emptied, plus 2048
  // when the current unit's own map was all set (native types).
  void beginTail(uint32_t emptied);
  // Moves to the next update unit; an all-set unit adds 2048 to the shift (native types).
  // 0, 1 (no unit left: the side has ended), or the source's failure.
  [[nodiscard]] int nextTailUnit();
  // The new number of update number n of the current tail unit, and the unit's new number.
  uint32_t newNumber(uint32_t n) const { return n - shift_; }
  uint32_t newUnit() const { return unit_ - shift_ / QSX_UNIT_DOCS; }
  uint32_t shift() const { return shift_; }

  // The current update unit: its number, its map (in the tail: with the moved numbers marked),
  // the scan position (0-2048) and whether the side has ended.
  bool ended() const { return ended_; }
  uint32_t unit() const { return unit_; }
  const uint8_t *map() const { return map_; }
  uint32_t position() const { return position_; }
  // The first number the scan has not passed (unit x 2048 + position).
  uint64_t next() const { return static_cast<uint64_t>(unit_) * QSX_UNIT_DOCS + position_; }
  // Whether the original map of the current unit had every bit set.
  bool allSet() const { return allSet_; }

private:
  int load();
  QSXUnitSource &source_;
  bool native_;
  bool ended_ = true;
  bool allSet_ = false;
  uint32_t unit_ = 0;
  uint32_t position_ = 0;
  uint32_t emptied_ = 0;
  uint32_t shift_ = 0;
  uint8_t map_[QSX_UNIT_MAP] = {};
};
