// qsxup70: removal of index files by name list and by the "kov" prefix.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/syscalls.h"
#include "common/fs/file.h"
#include "common/fs/filename.h"
#include "engine/update/qsxup70.h"
#include "services/error/holders.h"

namespace {

// Removes one file; 0 or the system error number.
int removeFile(const std::string &path) {
  return coSysCalls().unlink(path.c_str()) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

bool kept(const char *name, const char *const *keep) {
  for (const char *const *k = keep; k && *k; ++k)
    if (std::strcmp(name, *k) == 0) return true;
  return false;
}

} // namespace

int qsxup70_remove_files(const QSXLocation &location, const char *const *names) {
  int first = 0;
  for (const char *const *n = names; n && *n; ++n) {
    const int rc = removeFile(std::string(location.get_value()) + *n);
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

int qsxup70_find_files(const QSXLocation &location, const char *const *keep) {
  std::vector<std::string> doomed;  // collected first: the directory is not changed while read
  {
    OsClDirectoryWalk walk{OsClLocation(location.get_value())};
    if (walk.getError().isError()) return ENOENT;
    for (bool more = walk.isValid(); more; more = walk.setToNext()) {
      const char *name = walk.getNameWithoutPath();
      if (!walk.isRegularFile() || std::strncmp(name, "kov", 3) != 0 || kept(name, keep)) continue;
      doomed.emplace_back(walk.getNameWithPath());
    }
  }
  int last = 0;
  for (const std::string &path : doomed) {
    const int rc = removeFile(path);
    if (rc != 0) last = rc;
  }
  return last;
}
