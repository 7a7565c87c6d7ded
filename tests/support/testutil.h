// Helpers shared by the test programs: a private temporary directory, directory listings,
// whole-file reads and writes, and hex dumps.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

// The names in a directory other than "." and "..", sorted (none when it cannot be read).
inline std::vector<std::string> dirEntries(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A fresh directory under $TMPDIR (else /tmp), removed with everything in it at the end (links
// are removed, never followed). path() ends with '/'; it is empty when none could be made.
class KovTempDir {
public:
  explicit KovTempDir(const char *prefix = "kovtest") {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    path_ = mkdtemp(&tmpl[0]) ? tmpl + "/" : std::string();
  }
  ~KovTempDir() {
    if (!path_.empty()) nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  KovTempDir(const KovTempDir &) = delete;
  KovTempDir &operator=(const KovTempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + name; }
  // The number of entries other than "." and "..".
  int entryCount() const { return static_cast<int>(dirEntries(path_).size()); }

private:
  static int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    return ::remove(path);
  }
  std::string path_;
};

// Creates each of `paths` (empty, exclusively, mode 0644) as the user and group `id` (65534,
// nobody: another user of the machine), in a child process. True when every file was made.
// Needs root.
inline bool createFilesAsUser(unsigned id, const std::vector<std::string> &paths) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setegid(static_cast<gid_t>(id)) != 0 || ::seteuid(static_cast<uid_t>(id)) != 0) ::_exit(2);
    for (const std::string &path : paths) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) ::_exit(3);
      ::close(fd);
    }
    ::_exit(0);
  }
  int status = -1;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

// The files of a fuzz corpus folder (names not starting with '.'), sorted, as dir + name.
// REQUIRES: dir ends with '/'.
inline std::vector<std::string> corpusFiles(const std::string &dir) {
  std::vector<std::string> out;
  for (const std::string &n : dirEntries(dir))
    if (n[0] != '.') out.push_back(dir + n);
  return out;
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

// "0007007373c1" style dump: lower case without blanks, so that a layout reads as one string.
inline std::string compactHex(const void *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string compactHex(const std::string &s) { return compactHex(s.data(), s.size()); }

// The descriptors open in this process now.
inline std::set<int> openDescriptors() {
  std::set<int> out;
  if (DIR *d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) out.insert(fd);
    }
    closedir(d);
  }
  return out;
}

// The descriptors open now that were not open in `before` and that a spawned program would
// inherit (no close-on-exec). Descriptors the test process inherited itself are left out.
inline std::vector<int> newInheritableDescriptors(const std::set<int> &before) {
  std::vector<int> out;
  for (int fd : openDescriptors()) {
    if (before.count(fd)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.push_back(fd);
  }
  return out;
}
