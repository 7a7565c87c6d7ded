// Helpers of the file-system tests.
#include "fstestutil.h"

#include <cstdlib>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

// Setting the mode after the write makes it exact, whatever the umask.
bool fsWriteFile(const std::string &path, const std::string &contents, unsigned mode) {
  return writeFileBytes(path, contents) && ::chmod(path.c_str(), mode) == 0;
}

std::string fsReadFile(const std::string &path) {
  return fileExists(path) ? readFileBytes(path) : "<missing>";
}

// Aborts if the directory cannot be entered, since the test would otherwise run elsewhere. An
// empty old_ means there is nothing to restore.
FsChdir::FsChdir(const std::string &dir) {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) old_ = buf;
  if (::chdir(dir.c_str()) != 0) std::abort();
}

FsChdir::~FsChdir() {
  if (!old_.empty() && ::chdir(old_.c_str()) != 0) std::abort();
}
