// The benchmark's walk over the files of a corpus: the order of the sorted full paths, links to
// files in, links to directories not followed, a stop from the visitor honoured.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "bench/benchutil.h"

namespace fs = std::filesystem;

namespace {

class WalkFiles : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kovwalk-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // Names whose byte order differs from the order of whole path strings ("a/..." after "a.c"
    // as strings, before it as paths), upper case before lower, nesting three deep.
    for (const char *f : {"a/b", "a/x/y/z", "a.c", "A", "b", "a-", "a/x/0", "c/d/e"}) {
      fs::create_directories((root_ / f).parent_path());
      std::ofstream(root_ / f) << f;
    }
    fs::create_directories(root_ / "empty");
    fs::create_symlink(root_ / "b", root_ / "link-to-b");
    fs::create_directory_symlink(root_ / "c", root_ / "link-to-c");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The relative paths the walk gives, with the full paths checked against them.
  std::vector<std::string> walk(const fs::path &root, size_t stopAfter = 1000) {
    std::vector<std::string> seen;
    std::error_code ec;
    EXPECT_TRUE(kov_walk_files(
        root,
        [&](const std::string &path, const std::string &relative) {
          EXPECT_EQ(path, (root_ / relative).string());
          seen.push_back(relative);
          return seen.size() < stopAfter;
        },
        ec));
    return seen;
  }

  fs::path root_;
};

TEST_F(WalkFiles, SortedPathOrderAsTheDirectoryIteratorGivesIt) {
  // The reference: every regular file of the recursive iterator (which does not follow directory
  // links), sorted as paths.
  std::vector<fs::path> files;
  for (const auto &e : fs::recursive_directory_iterator(root_))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected;
  for (const fs::path &f : files) expected.push_back(f.lexically_relative(root_).generic_string());
  EXPECT_EQ(walk(root_), expected);
  EXPECT_EQ(expected, (std::vector<std::string>{"A", "a/b", "a/x/0", "a/x/y/z", "a-", "a.c", "b", "c/d/e", "link-to-b"}));
  // A trailing '/' on the root changes nothing.
  EXPECT_EQ(walk(root_.string() + "/"), expected);
}

TEST_F(WalkFiles, VisitorStopsTheWalkAndAMissingRootFails) {
  EXPECT_EQ(walk(root_, 3), (std::vector<std::string>{"A", "a/b", "a/x/0"}));
  std::error_code ec;
  EXPECT_FALSE(kov_walk_files(root_ / "missing", [](const std::string &, const std::string &) { return true; }, ec));
  EXPECT_TRUE(ec);
}

} // namespace
