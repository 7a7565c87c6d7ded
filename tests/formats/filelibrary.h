// The file-serving document library module kovdlfs as the format tests use it.
#pragma once
#include <string>

#include "common/fs/filename.h"
#include "formats/commlib.h"
#include "services/config/docinput.h"
#include "tests/support/testutil.h"

// Writes the access rules `rules` as "kovdlfs.ctl" into the library directory `root` (ending in
// '/'), then loads kovdlfs into `lib` over that directory for index "IDX1", with a default
// document entry of plain text in code page `ccsid`.
inline void openFileLibrary(QSXCommLibrary &lib, const std::string &root, const std::string &rules,
                            unsigned short ccsid = 819) {
  writeFileBytes(root + "kovdlfs.ctl", rules);
  std::string dit = QSXDefaultDitEntry("\xFF\xFF\xFF", 0x000E, ccsid, 2511).encode();
  DIT_info info{dit.data(), dit.size()};
  lib.load(OsClFilename("kovdlfs"));
  lib.init(OsClFilename("kovdlfs"), "IDX1", 4, root.data(), root.size(), nullptr, 0, info);
}
