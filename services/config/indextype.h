// The index type number QSXIndexType.
#pragma once
#include <cstdint>

// The type of an index, stored as one byte and never renumbered: 1 linguistic, 2 dual,
// 3 precise, 7 normalized (the native types), 5 n-gram, 6 case-sensitive n-gram. Any other
// value is invalid; the enum has a fixed underlying type so that such values can be held and
// refused by the code that checks them.
enum QSXIndexType : uint8_t {
  QSX_INDEX_TYPE_NONE = 0,
  QSX_LING = 1,
  QSX_DUAL = 2,
  QSX_PREC = 3,
  QSX_VLT = 5,
  QSX_VLTC = 6,
  QSX_NORM = 7
};
