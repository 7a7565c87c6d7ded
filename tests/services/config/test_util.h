// Helpers of the configuration tests: a temporary directory, whole-file reads and writes, hex
// dumps and the exception matcher.
#pragma once
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "services/error/exception.h"
#include "services/error/holders.h"

// A fresh directory under the temporary directory, removed with its files at the end.
class TempDir {
public:
  TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kovcfgXXXXXX";
    path_ = mkdtemp(&tmpl[0]) ? tmpl + "/" : std::string();
  }
  ~TempDir() {
    if (path_.empty()) return;
    if (DIR *d = opendir(path_.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") unlink((path_ + n).c_str());
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  const std::string &path() const { return path_; }
  std::string file(const char *name) const { return path_ + name; }
  QSXLocation location() const { return QSXLocation(path_.c_str()); }

private:
  std::string path_;
};

inline bool fileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// "00 0C 01" style dump.
inline std::string hexOf(const std::string &s) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < s.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", static_cast<unsigned char>(s[i]));
    out += b;
  }
  return out;
}

// Runs f and answers the error id of the QSXException it throws (0 when it throws none).
template <class F> unsigned long errorIdOf(F f) {
  try {
    f();
  } catch (const QSXException &e) {
    return e.errorId();
  }
  return 0;
}

// The first insert of the QSXException f throws ("" when none or no throw).
template <class F> std::string insertOf(F f) {
  try {
    f();
  } catch (const QSXException &e) {
    return e.insert(1) ? e.insert(1) : "";
  }
  return "";
}
