// ZylClFilters: the stop-word filters an application section names in its FilterSet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/textanalysis/config.h"
#include "platform/textanalysis/values.h"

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
  void add(const StopWordFilter &filter) { filters_.push_back(filter); }
  void clear() { filters_.clear(); }
  size_t count() const { return filters_.size(); }

  bool shouldBeFiltered(const ZylClUniChar *text, size_t length) const;
  bool shouldBeFiltered(const ZylClUString &text) const {
    return shouldBeFiltered(text.data(), text.length());
  }

private:
  std::vector<StopWordFilter> filters_;
};
