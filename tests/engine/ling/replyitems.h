// The data-stream items of a search reply as the search tests read them back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "services/buffer/dsitem.h"

namespace replytest {

// One item: code point, kind byte, and the data of an atomic item.
struct Item {
  uint16_t cp;
  uint8_t kind;
  std::string data;
  uint32_t number() const {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data.data());
    return data.size() == 2 ? load_u16be(p) : data.size() == 4 ? load_u32be(p) : 0;
  }
};

// The items of `bytes` in order (structure headers without data); the walk stops at an item
// that does not fit.
inline std::vector<Item> itemsOf(const std::string &bytes) {
  std::vector<Item> out;
  size_t at = 0;
  while (at + 5 <= bytes.size()) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data()) + at;
    const uint16_t length = load_u16be(p);
    const bool atomic = p[4] == QSX_DS_ATOMIC;
    if (atomic && (length < 5 || at + length > bytes.size())) break;
    out.push_back({load_u16be(p + 2), p[4], atomic ? bytes.substr(at + 5, length - 5) : ""});
    at += atomic ? length : 5;
  }
  return out;
}

}  // namespace replytest
