// ZylClUCS2Converter: the framework's one way from code-page bytes to host-order UCS-2, over the
// common library's converters (internal to the framework).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/textanalysis/values.h"

class CoClCodePage2UnicodeConverter;

// Keeps the converter of the last CCSID and its output buffer, so that a run of texts in one
// code page costs no new converter and, once the buffer has grown, no allocation. One thread
// uses an object.
class ZylClUCS2Converter {
public:
  ZylClUCS2Converter();
  ~ZylClUCS2Converter();
  ZylClUCS2Converter(const ZylClUCS2Converter &) = delete;
  ZylClUCS2Converter &operator=(const ZylClUCS2Converter &) = delete;

  // Converts `length` bytes in `ccsid`. 0, or 9001 (the code page cannot be converted), 9002
  // (invalid bytes), 9003 (the input ends inside a character; for UCS-2 an odd byte count),
  // 9004 (more than 2^31 - 1 characters), 1000 (no memory). After a failure the output is
  // empty: a text is converted whole or not at all.
  [[nodiscard]] uint32_t convert(const char *bytes, size_t length, const ZylClCCSID &ccsid);
  const ZylClUniChar *units() const { return units_.data(); }
  size_t unitCount() const { return count_; }
  // Hands the converted characters over without a copy: `other` receives the storage whose
  // first unitCount() entries they are, and the converter keeps the storage `other` held for
  // the next conversion; the count becomes 0.
  void exchangeUnits(std::vector<ZylClUniChar> &other) {
    units_.swap(other);
    count_ = 0;
  }

  // The most characters a document may hold (positions are 32-bit).
  enum : uint32_t { kMaxUnits = 0x7FFFFFFF };

private:
  std::unique_ptr<CoClCodePage2UnicodeConverter> converter_;
  uint16_t ccsid_ = 0;
  std::vector<ZylClUniChar> units_;
  size_t count_ = 0;
};
