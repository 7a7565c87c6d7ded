// Helpers of the record tests: a private temporary directory, file bytes, hex dumps, the
// exception matchers and a little-endian reader.
#pragma once
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

class TempDir : public KovTempDir {
public:
  TempDir() : KovTempDir("kovrec") {}
};

inline uint32_t le32(const std::string &b, size_t off) {
  return uint32_t(uint8_t(b[off])) | uint32_t(uint8_t(b[off + 1])) << 8 |
         uint32_t(uint8_t(b[off + 2])) << 16 | uint32_t(uint8_t(b[off + 3])) << 24;
}
