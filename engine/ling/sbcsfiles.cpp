// qsxsbcsf: the native index file service (see nativeindex.h for its operations).
//
// Invariant: only files of the index's data path are removed, by the native table names, the
// listed work files, the "kov" prefix and the "*.CTN" pattern; the index's catalog files, its
// "kovzyl.tcf" and "kovkeep.it" are spared, so a cleared index stays usable for the next update.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/syscalls.h"
#include "common/fs/file.h"
#include "common/fs/filename.h"
#include "engine/ling/nativeindex.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxsbcsf";
const unsigned short kComponent = 20;
enum : unsigned long { kDeleteFailed = 1019 };

const char *const kFamilies[2] = {"kov", "zqn"};
const char *const kCopies[4] = {"p1", "p2", "u1", "u2"};
const char *const kKinds[14][2] = {{"can", ".dat"}, {"cox", ".dat"}, {"dex", ".dat"}, {"dex", ".idx"},
                                   {"dic", ".dat"}, {"dic", ".idx"}, {"dil", ".dat"}, {"dil", ".idx"},
                                   {"dix", ".dat"}, {"dix", ".idx"}, {"dox", ".dat"}, {"fix", ".dat"},
                                   {"adx", ".dat"}, {"adx", ".idx"}};

// The 8 tables of 14 names (family × copy), each null-terminated, built once.
struct TableNames {
  char text[2][4][14][16];
  const char *list[2][4][15];
  TableNames() {
    for (int f = 0; f < 2; ++f)
      for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 14; ++k) {
          std::snprintf(text[f][c][k], sizeof text[f][c][k], "%s%s%s%s", kFamilies[f], kKinds[k][0],
                        kCopies[c], kKinds[k][1]);
          list[f][c][k] = text[f][c][k];
        }
        list[f][c][14] = nullptr;
      }
  }
};

const TableNames &tables() {
  static const TableNames names;
  return names;
}

const char *const kWorkFiles[] = {"kovdocer.dat", "koviqold.dat", "koviqtmp.dat", "kovde$tm.p$$",
                                  "kovde$sa.v$$", "kovdi$tm.p$$", "kovdi$sa.v$$", nullptr};

// The index's own files that removeOtherFiles spares: the catalog's files, the linguistic
// configuration and the keep file.
const char *const kSpared[] = {"kovdocin.dat", "kovmodel.ini", "koviq.dat", "kovpindx.dat",
                               "kovzyl.tcf", "kovkeep.it", nullptr};
const char *const kSparedStems[] = {"kovdocst.", "kovadmtb.", nullptr};

bool spared(const char *name) {
  for (const char *const *s = kSpared; *s; ++s)
    if (std::strcmp(name, *s) == 0) return true;
  for (const char *const *s = kSparedStems; *s; ++s)
    if (std::strncmp(name, *s, std::strlen(*s)) == 0) return true;
  return false;
}

bool endsWithCTN(const char *name) {
  const size_t n = std::strlen(name);
  return n >= 4 && name[n - 4] == '.' && std::toupper(static_cast<unsigned char>(name[n - 3])) == 'C' &&
         std::toupper(static_cast<unsigned char>(name[n - 2])) == 'T' &&
         std::toupper(static_cast<unsigned char>(name[n - 1])) == 'N';
}

// Removes one file; a missing file is no error.
void removeFile(const std::string &path, const char *fn) {
  if (coSysCalls().unlink(path.c_str()) == 0 || errno == ENOENT) return;
  QSX_THROW(kModule, fn, kDeleteFailed, path.c_str());
}

} // namespace

QSXSBCSIndexFileService::QSXSBCSIndexFileService(const QSXIndexInfo &info, QSXLingServices *services)
    : QSXIndexFileService(info), lingServices_(services) {}

const char *const *QSXSBCSIndexFileService::tableNames(int family, int copy) {
  return tables().list[family & 1][copy & 3];
}

void QSXSBCSIndexFileService::removeListed(const char *const *names) {
  const std::string dir = get_indexInfo().get_dataPath().get_value();
  for (const char *const *n = names; *n; ++n)
    removeFile(dir + *n, "QSXSBCSIndexFileService::removeListed(const char* const*)");
}

void QSXSBCSIndexFileService::removeCopyTables(int first, int selector) {
  if (selector < 0 || selector > 2) return;
  for (int f = 0; f < 2; ++f)
    for (int c = 0; c < 2; ++c)
      if (selector == 0 || selector == c + 1) removeListed(tableNames(f, first + c));
}

void QSXSBCSIndexFileService::removePrimaryDB(int selector) {
  QSXFunctionTrace trace(kComponent, 1, "removePrimaryTables");
  removeCopyTables(0, selector);
}

void QSXSBCSIndexFileService::removeUpdateDB(int selector) {
  QSXFunctionTrace trace(kComponent, 1, "removeUpdateTables");
  removeCopyTables(2, selector);
}

void QSXSBCSIndexFileService::removeAllTables() {
  QSXFunctionTrace trace(kComponent, 1, "removeIndexFiles");
  removePrimaryDB(0);
  removeUpdateDB(0);
  removeIndexFiles();
}

void QSXSBCSIndexFileService::clearFiles(char primary, char secondary, unsigned char) {
  QSXFunctionTrace trace(kComponent, 1, "removeCopies");
  removePrimaryDB(primary);
  removeUpdateDB(secondary);
  removeListed(kWorkFiles);
  removeIndexFiles();
}

void QSXSBCSIndexFileService::removeIndexFiles() {
  static const char fn[] = "QSXSBCSIndexFileService::removeIndexFiles()";
  QSXFunctionTrace trace(kComponent, 1, "removeOtherFiles");
  std::vector<std::string> prefixed, pattern; // collected first: the directory is not changed while read
  {
    OsClDirectoryWalk walk{OsClLocation(get_indexInfo().get_dataPath().get_value())};
    if (walk.getError().isError()) return;
    for (bool more = walk.isValid(); more; more = walk.setToNext()) {
      if (!walk.isRegularFile()) continue;
      const char *name = walk.getNameWithoutPath();
      if (std::strncmp(name, "kov", 3) == 0) {
        if (!spared(name)) prefixed.emplace_back(walk.getNameWithPath());
      } else if (endsWithCTN(name)) {
        pattern.emplace_back(walk.getNameWithPath());
      }
    }
  }
  for (const std::string &p : prefixed) removeFile(p, fn);
  for (const std::string &p : pattern) removeFile(p, fn);
}
