// Helpers of the file-system tests: a temporary directory that is removed with its contents.
#pragma once
#include <string>

#include "tests/support/testutil.h"

// A unique directory under the temporary folder; the destructor removes it with everything in it.
class FsTempDir : public KovTempDir {
public:
  FsTempDir() : KovTempDir("kovfstest.") {}
  // path() + name.
  std::string operator/(const std::string &name) const { return file(name); }
};

// Writes a file with the given contents; true on success.
bool fsWriteFile(const std::string &path, const std::string &contents, unsigned mode = 0644);
// The contents of a file, or "<missing>".
std::string fsReadFile(const std::string &path);
// Changes the current directory for a scope and restores it.
class FsChdir {
public:
  explicit FsChdir(const std::string &dir);
  ~FsChdir();

private:
  std::string old_;
};
