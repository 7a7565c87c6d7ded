// A change (add, merge, document deletion) killed at each of its renames, removals and syncs:
// the first search afterwards completes what the change left and finds the documents of the old
// index or of the new one, never an error or a mix.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "ngram/build/vltmergeif.h"
#include "ngram/search/vltdriver.h"
#include "tests/ngram/search/searchfix.h"
#include "tests/support/syscallguard.h"

namespace {

class VltKilledChangeTest : public VltSearchFixture {
protected:
  // The documents the first search finds for "1111" in "abc", or the failure.
  std::string search() {
    VLT_STATUS s{};
    int32_t docs = 0, occs = 0;
    const std::string d = dir();
    (void)std::remove((d + "/kill.res").c_str());
    VLTsearchQuery("1111", "abc", d.c_str(), "kill.res", d.c_str(), 7, nullptr, 0, &docs, &occs, &s);
    if (s.retcode != 0) return "failed " + std::to_string(s.retcode) + "/" + std::to_string(s.errcode);
    return resultFileDocs(d + "/kill.res");
  }

  // Builds the starting index, then runs `change` in a child that dies at call `killAt`; answers
  // whether the change ran to its end.
  bool killed(int killAt, const std::function<void()> &start, const std::function<bool()> &change) {
    for (const std::string &e : dirEntries(tmp_.path())) (void)std::remove(tmp_.file(e).c_str());
    start();
    if (HasFatalFailure()) return true;
    pid_t pid = fork();
    if (pid == 0) {
      KovKillAtNthRename::install(killAt, true);
      _exit(change() ? 0 : 3);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3);
    return WEXITSTATUS(status) != 9;
  }

  void walk(const char *name, const std::function<void()> &start, const std::function<bool()> &change,
            const std::string &before, const std::string &after) {
    bool finished = false;
    int sawOld = 0, sawNew = 0;
    for (int killAt = 1; killAt < 200 && !finished; ++killAt) {
      SCOPED_TRACE(std::string(name) + ": kill at call " + std::to_string(killAt));
      finished = killed(killAt, start, change);
      const std::string found = search();
      if (found == before) ++sawOld;
      else if (found == after) ++sawNew;
      else ADD_FAILURE() << found;
    }
    EXPECT_TRUE(finished) << name;
    EXPECT_GT(sawOld, 0) << name;
    if (before != after) {
      EXPECT_GT(sawNew, 0) << name;
    }
  }

  static VLT_SYSPARM quiet() {
    VLT_SYSPARM q;
    std::memset(&q, 0, sizeof q);
    q.displaylog = 'N';
    return q;
  }

  const std::vector<std::pair<int32_t, std::string>> first_ = {{1, "1111 2222"}, {2, "3333"}, {3, "1111"}};
  const std::vector<std::pair<int32_t, std::string>> second_ = {{5, "1111 4444"}, {6, "4444"}};
};

TEST_F(VltKilledChangeTest, FirstSearchSeesTheOldOrTheNewIndex) {
  auto primary = [&] { build(first_); };
  auto both = [&] {
    build(first_);
    build(second_, 'A');
  };
  walk(
      "add", primary,
      [&] {
        build(second_, 'A');
        return !HasFailure();
      },
      "1 3", "1 3 5");
  walk(
      "merge", both,
      [&] {
        const VLT_SYSPARM q = quiet();
        VLT_STATUS s;
        void *mw = nullptr;
        VLT_mergeIndex(&mw, "abc", dir().c_str(), dir().c_str(), &q, &s);
        if (s.retcode != 0) return false;
        VLT_mergeIndexFinish(mw, 'G', &s);
        return s.retcode == 0;
      },
      "1 3 5", "1 3 5");
  walk(
      "delete", both,
      [&] {
        const VLT_SYSPARM q = quiet();
        VLT_STATUS s;
        void *dw = nullptr;
        const int32_t gone[] = {3, 5};
        VLT_deleteDoc(&dw, "abc", dir().c_str(), dir().c_str(), gone, 2, &q, &s);
        if (s.retcode != 0) return false;
        VLT_deleteDocFinish(dw, 'G', &s);
        return s.retcode == 0;
      },
      "1 3 5", "1");
}

}  // namespace
