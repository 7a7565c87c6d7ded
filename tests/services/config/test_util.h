// Helpers of the configuration tests: a temporary directory with its location, whole-file reads
// and writes, hex dumps and the exception matchers.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "services/error/holders.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

class TempDir : public KovTempDir {
public:
  TempDir() : KovTempDir("kovcfg") {}
  QSXLocation location() const { return QSXLocation(path().c_str()); }
};

inline std::string readFile(const std::string &path) { return readFileBytes(path); }
inline void writeFile(const std::string &path, const std::string &data) { writeFileBytes(path, data); }
