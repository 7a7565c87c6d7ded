// Helpers of the file-system tests.
#include "fstestutil.h"

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <limits.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }
} // namespace

FsTempDir::FsTempDir() {
  char templ[] = "/tmp/kovfstest.XXXXXX";
  const char *made = ::mkdtemp(templ);
  path_ = made ? std::string(made) + "/" : std::string();
}

FsTempDir::~FsTempDir() {
  if (!path_.empty()) ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool fsWriteFile(const std::string &path, const std::string &contents, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << contents;
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

std::string fsReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

FsChdir::FsChdir(const std::string &dir) {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) old_ = buf;
  if (::chdir(dir.c_str()) != 0) std::abort();
}

FsChdir::~FsChdir() {
  if (!old_.empty() && ::chdir(old_.c_str()) != 0) std::abort();
}
