// ZylClFilters: the stop-word filters an application section names in its FilterSet.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/textanalysis/config.h"
#include "platform/textanalysis/values.h"

// The small and the capital letters of the basic plane as the Unicode library tells them
// (ZylClUniChar::isLowerCase and isUpperCase), one bit per unit, made on first use.
struct ZylClCaseBits {
  uint64_t lower[0x10000 / 64];
  uint64_t upper[0x10000 / 64];
  bool isLower(char16_t c) const { return lower[c >> 6] >> (c & 63) & 1; }
  bool isUpper(char16_t c) const { return upper[c >> 6] >> (c & 63) & 1; }
};
const ZylClCaseBits &zylCaseBits();

// A text is a stop word when some filter says so. A stop-word filter ("ZYL_FILTER_STW") holds
// MinTokenLength and MinUpperCaseTokenLength: a text shorter than MinTokenLength is a stop word,
// unless all its letters are upper case and it is at least MinUpperCaseTokenLength long. With no
// filter nothing is filtered. One thread uses an object.
class ZylClFilters {
public:
  struct StopWordFilter {
    uint32_t minTokenLength = 0;
    uint32_t minUpperCaseTokenLength = 0;
  };

  // Reads the filters of the application's FilterSet (each from "ZYL_Filter:<name>"), replacing
  // those held before. 0, or 2106 (a named filter has no section), 7001 (its FilterType is not
  // ZYL_FILTER_STW), or the reader's code for a length that is missing or not a number.
  [[nodiscard]] uint32_t init(ZylClConfigCtrl &ctrl);
  void add(const StopWordFilter &filter) {
    filters_.push_back(filter);
    longestMinimum_ = std::max(longestMinimum_, filter.minTokenLength);
  }
  void clear() {
    filters_.clear();
    longestMinimum_ = 0;
  }
  size_t count() const { return filters_.size(); }

  // Only a text shorter than some filter's minimum can be filtered: the others (most tokens)
  // are let through at once.
  bool shouldBeFiltered(const ZylClUniChar *text, size_t length) const {
    return length < longestMinimum_ && isShortStopWord(text, length);
  }
  bool shouldBeFiltered(const ZylClUString &text) const {
    return shouldBeFiltered(text.data(), text.length());
  }

private:
  // A text shorter than the longest minimum: filtered unless every filter it is short for lets
  // it through as upper case (some capital letter and no small one). ASCII letters are told
  // without a table, the others from the case bits.
  bool isShortStopWord(const ZylClUniChar *text, size_t length) const {
    bool anyLower = false, anyUpper = false;
    const ZylClCaseBits *cases = nullptr;
    for (size_t i = 0; i < length && !anyLower; ++i) {
      const char16_t c = text[i].getValue();
      if (c < 0x80) {
        anyLower = static_cast<unsigned>(c - u'a') < 26;
        anyUpper = anyUpper || static_cast<unsigned>(c - u'A') < 26;
      } else {
        if (!cases) cases = &zylCaseBits();
        anyLower = cases->isLower(c);
        anyUpper = anyUpper || cases->isUpper(c);
      }
    }
    const bool allUpper = !anyLower && anyUpper;
    for (const StopWordFilter &f : filters_) {
      if (length >= f.minTokenLength) continue;
      if (allUpper && length >= f.minUpperCaseTokenLength) continue;
      return true;
    }
    return false;
  }

  std::vector<StopWordFilter> filters_;
  uint32_t longestMinimum_ = 0;  // the largest MinTokenLength: every text this long passes
};
