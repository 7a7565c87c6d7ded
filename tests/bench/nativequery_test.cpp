// The benchmark's query mode end to end: queries of the common syntax as query items through the
// query input and the native internal query, over a precise native index of a started instance
// updated from files of the file-serving library module (as the update mode builds it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/querymode.h"
#include "tests/engine/index/indexsteps.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/services/buffer/test_util.h"

namespace {

class NativeQueryTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  void SetUp() override {
    ASSERT_EQ(0, mkdir((dir() + "ling").c_str(), 0700));
    StartedInstanceTest::SetUp();
    const std::string root = dir() + "docs/";
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(createLibraryIndex(*env_, dir(), "IXB", QSX_PREC, root));
    ASSERT_TRUE(writeFileBytes(root + "a.txt", "the page cache holds data.\nmemory is cached here.\n"));
    ASSERT_TRUE(writeFileBytes(root + "b.txt", "cache the page now.\nthe scheduler runs.\n"));
    ASSERT_TRUE(writeFileBytes(root + "c.txt", "a mutex or a spinlock guards the lock.\n"));
    ASSERT_NO_FATAL_FAILURE(indexDocuments(*env_, "IXB", {"a.txt", "b.txt", "c.txt"}));
  }
};

} // namespace

// Every kind of the common syntax finds what its words say: a phrase only in its order, a
// prefix by the mask, NOT as AND NOT, operators from left to right, NEAR within one sentence;
// the found count is the number of documents listed.
TEST_F(NativeQueryTest, EveryQueryKindFindsItsDocuments) {
  struct Case {
    const char *query;
    std::vector<std::string> documents;
  } cases[] = {
      {"page", {"a.txt", "b.txt"}},
      {"mutex", {"c.txt"}},
      {"\"page cache\"", {"a.txt"}},
      {"\"cache page\"", {}},
      {"sched*", {"b.txt"}},
      {"page AND mutex", {}},
      {"mutex OR cache", {"a.txt", "b.txt", "c.txt"}},
      {"lock NOT page", {"c.txt"}},
      {"page NOT memory", {"b.txt"}},
      {"mutex OR page AND cache", {"a.txt", "b.txt"}},
      {"(mutex OR page) NOT scheduler", {"a.txt", "c.txt"}},
      {"NEAR(page cache, 3)", {"a.txt", "b.txt"}},
      {"NEAR(page memory, 3)", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    KovNativeOutcome o = kov_native_search(*env_, "IXB", c.query);
    EXPECT_EQ("", o.failed);
    std::sort(o.documents.begin(), o.documents.end());
    EXPECT_EQ(c.documents, o.documents);
    EXPECT_EQ(c.documents.size(), o.found);
  }
  EXPECT_EQ("NOT before a group or NEAR", kov_native_search(*env_, "IXB", "page NOT (a OR b)").failed);
}
