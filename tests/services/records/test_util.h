// Helpers of the record tests: a private temporary directory, file bytes, hex dumps and the
// exception matcher.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "services/error/exception.h"

// A fresh directory under /tmp, removed with its files (one level) at the end.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/kovrecXXXXXX";
    const char *d = mkdtemp(tmpl);
    path_ = d ? std::string(d) + "/" : std::string();
  }
  ~TempDir() {
    if (path_.empty()) return;
    if (DIR *d = opendir(path_.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string full = path_ + n;
        if (unlink(full.c_str()) != 0) rmdir(full.c_str());
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + name; }
  // The names of the directory's entries other than "." and "..".
  int entryCount() const {
    int n = 0;
    if (DIR *d = opendir(path_.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string s = e->d_name;
        if (s != "." && s != "..") ++n;
      }
      closedir(d);
    }
    return n;
  }

private:
  std::string path_;
};

inline std::string readFileBytes(const std::string &path) {
  std::string out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline bool writeFileBytes(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline std::string hexOf(const void *data, size_t n) {
  std::string s;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}
inline std::string hexOf(const std::string &s) { return hexOf(s.data(), s.size()); }

// Runs f and answers the error id of the QSXException it throws (0 when it throws none).
template <class F> unsigned long errorIdOf(F f) {
  try {
    f();
  } catch (const QSXException &e) {
    return e.errorId();
  }
  return 0;
}

// Runs f and answers the exception it throws (error id 0 when none).
template <class F> QSXException exceptionOf(F f) {
  try {
    f();
  } catch (const QSXException &e) {
    return e;
  }
  return QSXException(0);
}

inline uint32_t le32(const std::string &b, size_t off) {
  return uint32_t(uint8_t(b[off])) | uint32_t(uint8_t(b[off + 1])) << 8 |
         uint32_t(uint8_t(b[off + 2])) << 16 | uint32_t(uint8_t(b[off + 3])) << 24;
}
