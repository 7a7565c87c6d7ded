// File removal of deleted indexes: by name list and by the "kov" prefix with a keep list.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/update/qsxup70.h"
#include "services/error/holders.h"
#include "tests/support/testutil.h"

using Names = std::vector<std::string>;

TEST(Up70FilesTest, FindFilesRemovesKovFilesOutsideTheKeepList) {
  KovTempDir dir("kovup70f");
  for (const char *n : {"kovwor1", "kovdocst.dat", "other.dat", "KOVUPPER", "kovdocst.DAT", "kov"})
    ASSERT_TRUE(writeFileBytes(dir.file(n), "x"));
  ASSERT_EQ(::mkdir(dir.file("kovdir").c_str(), 0755), 0);
  ASSERT_TRUE(writeFileBytes(dir.file("kovdir/kovinner"), "x"));
  ASSERT_EQ(::symlink("other.dat", dir.file("kovlink").c_str()), 0);

  const char *keep[] = {"kovdocst.dat", nullptr};
  EXPECT_EQ(qsxup70_find_files(QSXLocation(dir.path().c_str()), keep), 0);
  // Case counts for the prefix and the keep list; a directory and its content, and a link, stay.
  EXPECT_EQ(dirEntries(dir.path()), (Names{"KOVUPPER", "kovdir", "kovdocst.dat", "kovlink", "other.dat"}));
  EXPECT_TRUE(fileExists(dir.file("kovdir/kovinner")));

  // An empty keep list takes every remaining regular "kov" file.
  const char *none[] = {nullptr};
  EXPECT_EQ(qsxup70_find_files(QSXLocation(dir.path().c_str()), none), 0);
  EXPECT_EQ(dirEntries(dir.path()), (Names{"KOVUPPER", "kovdir", "kovlink", "other.dat"}));

  EXPECT_EQ(qsxup70_find_files(QSXLocation(dir.file("missing").c_str()), none), ENOENT);
}

TEST(Up70FilesTest, RemoveFilesReportsTheFirstFailureAndGoesOn) {
  KovTempDir dir("kovup70r");
  for (const char *n : {"kova", "kovb"}) ASSERT_TRUE(writeFileBytes(dir.file(n), "x"));
  ASSERT_EQ(::mkdir(dir.file("kovsub").c_str(), 0755), 0);
  const QSXLocation at(dir.path().c_str());

  const char *names[] = {"kova", "kovsub", "kovgone", "kovb", nullptr};
  EXPECT_EQ(qsxup70_remove_files(at, names), EISDIR);  // the first failure, not ENOENT
  EXPECT_EQ(dirEntries(dir.path()), Names{"kovsub"});

  const char *gone[] = {"kova", nullptr};
  EXPECT_EQ(qsxup70_remove_files(at, gone), ENOENT);
  const char *empty[] = {nullptr};
  EXPECT_EQ(qsxup70_remove_files(at, empty), 0);
}
