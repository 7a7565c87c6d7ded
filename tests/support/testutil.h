// Helpers shared by the test programs: a private temporary directory, whole-file reads and
// writes, and hex dumps.
#pragma once
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// A fresh directory under $TMPDIR (else /tmp), removed with its entries (files and empty
// directories, one level) at the end. path() ends with '/'; it is empty when none could be made.
class KovTempDir {
public:
  explicit KovTempDir(const char *prefix = "kovtest") {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    path_ = mkdtemp(&tmpl[0]) ? tmpl + "/" : std::string();
  }
  ~KovTempDir() {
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
  KovTempDir(const KovTempDir &) = delete;
  KovTempDir &operator=(const KovTempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + name; }
  // The number of entries other than "." and "..".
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

inline bool fileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The whole file ("" when it cannot be read).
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

// "00 07 00 73 C1" style dump.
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
