// Helpers of the file-system tests: a temporary directory that is removed with its contents.
#pragma once
#include <string>

// Creates a unique directory under /tmp; the destructor removes it with everything in it.
class FsTempDir {
public:
  FsTempDir();
  ~FsTempDir();
  FsTempDir(const FsTempDir &) = delete;
  FsTempDir &operator=(const FsTempDir &) = delete;
  // The directory with a trailing '/'.
  const std::string &path() const { return path_; }
  // path() + name.
  std::string operator/(const std::string &name) const { return path_ + name; }

private:
  std::string path_;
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
