// Changes (add, merge, document deletion, rename) beside searches of the same index: a search never
// completes a change whose writer is at work, never runs steps of a record that was completed
// meanwhile, and every answer it gives is the index before or after a change.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ngram/build/vltmergeif.h"
#include "ngram/search/vltdriver.h"
#include "ngram/store/vltmaint.h"
#include "tests/ngram/search/searchfix.h"
#include "tests/support/syscallguard.h"

namespace {

// The seams: a call run once right after a rename onto "abc.VTR" (the record is then written and
// its writer at work), or right after the first read of "abc.VTR" closes (the reader has it).
struct Seam {
  static std::function<void()> &atRecordWritten() {
    static std::function<void()> f;
    return f;
  }
  static std::function<void()> &atRecordRead() {
    static std::function<void()> f;
    return f;
  }
  static int &recordFd() {
    static int fd = -1;
    return fd;
  }
  // In a child: the end of a pipe that gets one byte when the child first waits for a lock.
  static int &blockedFd() {
    static int fd = -1;
    return fd;
  }
  static bool endsWithRecord(const char *p) {
    const size_t n = std::strlen(p);
    return n >= 8 && std::strcmp(p + n - 8, "/abc.VTR") == 0;
  }
  static void install() {
    CoSysCalls &t = coSysCalls();
    t.rename = [](const char *a, const char *b) {
      const int rc = coRealSysCalls().rename(a, b);
      if (rc == 0 && endsWithRecord(b) && atRecordWritten()) {
        auto f = std::move(atRecordWritten());
        atRecordWritten() = nullptr;
        f();
      }
      return rc;
    };
    t.open = [](const char *p, int flags, unsigned mode) {
      const int fd = coRealSysCalls().open(p, flags, mode);
      if (fd >= 0 && endsWithRecord(p) && atRecordRead()) recordFd() = fd;
      return fd;
    };
    t.close = [](int fd) {
      const int rc = coRealSysCalls().close(fd);
      if (fd == recordFd() && atRecordRead()) {
        recordFd() = -1;
        auto f = std::move(atRecordRead());
        atRecordRead() = nullptr;
        f();
      }
      return rc;
    };
    t.flock = [](int fd, int op) {
      const int rc = coRealSysCalls().flock(fd, op);
      const int err = errno;
      if (rc != 0 && err == EWOULDBLOCK && blockedFd() >= 0) {
        (void)!write(blockedFd(), "b", 1);
        (void)::close(blockedFd());
        blockedFd() = -1;
      }
      errno = err;
      return rc;
    };
  }
};

// A process running beside the test: `body` runs in a child, and its answer comes back as text.
class Beside {
public:
  // Starts the child and waits until it has ended or waits for a lock (at most 60 s).
  void start(const std::function<std::string()> &body) {
    int blocked[2], result[2];
    ASSERT_EQ(pipe(blocked), 0);
    ASSERT_EQ(pipe(result), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The child shares the open file descriptions of the parent, a lock it holds among them:
      // it closes them, so that it holds nothing of the parent's.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != blocked[1] && fd != result[1]) (void)::close(fd);
      Seam::blockedFd() = blocked[1];
      const std::string r = body();
      (void)!write(result[1], r.data(), r.size());
      _exit(0);
    }
    ::close(blocked[1]);
    ::close(result[1]);
    result_ = result[0];
    pollfd p = {blocked[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 60000), 1);
    ::close(blocked[0]);
  }
  // Waits for the child's end (at most 60 s) and answers its text.
  std::string finish() {
    std::string out;
    char buf[256];
    for (;;) {
      pollfd p = {result_, POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) {
        kill(pid_, SIGKILL);
        out += " (timed out)";
        break;
      }
      const ssize_t n = read(result_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(result_);
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
  }

private:
  pid_t pid_ = -1;
  int result_ = -1;
};

class VltConcurrentChangeTest : public VltSearchFixture {
protected:
  // The documents a search for "1111" in `name` finds, or the failure.
  std::string search(const std::string &res = "c.res", const char *name = "abc") {
    VLT_STATUS s{};
    int32_t docs = 0, occs = 0;
    const std::string d = dir();
    (void)std::remove((d + "/" + res).c_str());
    VLTsearchQuery("1111", name, d.c_str(), res.c_str(), d.c_str(), 7, nullptr, 0, &docs, &occs, &s);
    if (s.retcode != 0) return "failed " + std::to_string(s.retcode) + "/" + std::to_string(s.errcode);
    return resultFileDocs(d + "/" + res);
  }

  static VLT_SYSPARM quiet() {
    VLT_SYSPARM q;
    std::memset(&q, 0, sizeof q);
    q.displaylog = 'N';
    return q;
  }
  std::string merge() {
    const VLT_SYSPARM q = quiet();
    VLT_STATUS s;
    void *mw = nullptr;
    VLT_mergeIndex(&mw, "abc", dir().c_str(), dir().c_str(), &q, &s);
    if (s.retcode == 0) VLT_mergeIndexFinish(mw, 'G', &s);
    return std::to_string(s.retcode) + "/" + std::to_string(s.errcode);
  }
  std::string remove(std::vector<int32_t> gone) {
    const VLT_SYSPARM q = quiet();
    VLT_STATUS s;
    void *dw = nullptr;
    VLT_deleteDoc(&dw, "abc", dir().c_str(), dir().c_str(), gone.data(), static_cast<int32_t>(gone.size()), &q, &s);
    if (s.retcode == 0) VLT_deleteDocFinish(dw, 'G', &s);
    return std::to_string(s.retcode) + "/" + std::to_string(s.errcode);
  }
  std::string add(const std::vector<std::pair<int32_t, std::string>> &docs) {
    build(docs, 'A');
    return HasFailure() ? "failed" : "0/0";
  }
  std::string rename(const char *from, const char *to) {
    VLT_STATUS s;
    VLT_moveIndex('R', from, dir().c_str(), to, &s);
    return std::to_string(s.retcode) + "/" + std::to_string(s.errcode);
  }

  const std::vector<std::pair<int32_t, std::string>> first_ = {{1, "1111 2222"}, {2, "3333"}, {3, "1111"}};
  const std::vector<std::pair<int32_t, std::string>> second_ = {{5, "1111 4444"}, {6, "4444"}};
};

// A search that starts right after a writer wrote its record waits for the writer: the writer's
// change answers 0/0, and the search finds the changed index.
TEST_F(VltConcurrentChangeTest, SearchAtTheWrittenRecordLeavesTheChangeToItsWriter) {
  struct Case {
    const char *name;
    bool secondary;  // the starting index has the secondary part
    std::function<std::string()> change;
    const char *after;
  };
  const Case cases[] = {
      {"add", false, [&] { return add(second_); }, "1 3 5"},
      {"merge", true, [&] { return merge(); }, "1 3 5"},
      {"delete", true, [&] { return remove({3, 5}); }, "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &e : dirEntries(tmp_.path())) (void)std::remove(tmp_.file(e).c_str());
    build(first_);
    if (c.secondary) build(second_, 'A');
    ASSERT_FALSE(HasFatalFailure());
    KovSysCallsGuard guard;
    Seam::install();
    Beside searcher;
    Seam::atRecordWritten() = [&] { searcher.start([&] { return search("beside.res"); }); };
    EXPECT_EQ(c.change(), "0/0");
    EXPECT_FALSE(Seam::atRecordWritten()) << "the change wrote no record";
    EXPECT_EQ(searcher.finish(), c.after);
    guard.restore();
    EXPECT_EQ(search(), c.after);
  }
}

// A record left by a writer that died is read by one search; meanwhile another search and a
// second change (an online add) run. The first search never runs the old record's steps over the
// second change's files: the added documents stay.
TEST_F(VltConcurrentChangeTest, RecordReadBeforeALaterChangeIsNotRunOverIt) {
  build(first_);
  build(second_, 'A');
  ASSERT_FALSE(HasFatalFailure());
  // A merge whose writer dies right after its record is written.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Seam::install();
    Seam::atRecordWritten() = [] { _exit(9); };
    (void)merge();
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  ASSERT_TRUE(fileExists(tmp_.file("abc.VTR")));

  KovSysCallsGuard guard;
  Seam::install();
  Beside other;
  Seam::atRecordRead() = [&] {
    other.start([&] {
      Seam::atRecordRead() = nullptr;
      const std::string seen = search("other.res");
      return seen + " | " + add({{7, "1111"}});
    });
  };
  EXPECT_EQ(search(), "1 3 5");
  EXPECT_FALSE(Seam::atRecordRead()) << "the search read no record";
  EXPECT_EQ(other.finish(), "1 3 5 | 0/0");
  guard.restore();
  EXPECT_EQ(search(), "1 3 5 7");
  EXPECT_FALSE(fileExists(tmp_.file("abc.VTR")));
}

// One writer runs rounds of add, merge, document deletion and a rename there and back while two
// searchers search freely: every answer is a state of the sequence, and the end state is that of
// the same changes run alone.
TEST_F(VltConcurrentChangeTest, WriterAndTwoSearchersSeeOnlyStatesOfTheSequence) {
  const int rounds = 3;
  // Runs the sequence; answers the writer's results, and collects the search answer after each step.
  auto sequence = [&](std::set<std::string> *states) {
    std::string log;
    auto step = [&](const std::string &r) {
      log += r + " ";
      if (states) states->insert(search());
    };
    build(first_);
    if (states) states->insert(search());
    for (int r = 1; r <= rounds; ++r) {
      step(add({{10 * r, "1111"}, {10 * r + 1, "1111 4444"}, {10 * r + 2, "4444"}}));
      step(merge());
      step(remove({10 * r + 1}));
      step(rename("abc", "xyz"));
      step(rename("xyz", "abc"));
    }
    return log;
  };
  std::set<std::string> states;
  const std::string alone = sequence(&states);
  const std::string endAlone = search();
  for (const std::string &e : dirEntries(tmp_.path())) (void)std::remove(tmp_.file(e).c_str());

  // The searchers run until their stop pipe closes.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  std::vector<pid_t> searchers;
  std::vector<int> answers;
  build(first_);
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 2; ++i) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      ::close(stop[1]);
      ::close(out[0]);
      const std::string res = "s" + std::to_string(i) + ".res";
      for (int n = 0; n < 100000; ++n) {
        pollfd pf = {stop[0], POLLIN, 0};
        if (poll(&pf, 1, 0) != 0) break;
        const std::string a = search(res) + "\n";
        if (write(out[1], a.data(), a.size()) != static_cast<ssize_t>(a.size())) break;
      }
      _exit(0);
    }
    ::close(out[1]);
    searchers.push_back(p);
    answers.push_back(out[0]);
  }
  ::close(stop[0]);
  // The writer: the same sequence (its first build is done).
  std::string log;
  for (int r = 1; r <= rounds; ++r) {
    log += add({{10 * r, "1111"}, {10 * r + 1, "1111 4444"}, {10 * r + 2, "4444"}}) + " ";
    log += merge() + " ";
    log += remove({10 * r + 1}) + " ";
    log += rename("abc", "xyz") + " ";
    log += rename("xyz", "abc") + " ";
  }
  ::close(stop[1]);
  int seen = 0;
  for (size_t i = 0; i < searchers.size(); ++i) {
    std::string all;
    char buf[4096];
    for (;;) {
      pollfd p = {answers[i], POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) {
        kill(searchers[i], SIGKILL);
        ADD_FAILURE() << "searcher " << i << " did not stop";
        break;
      }
      const ssize_t n = read(answers[i], buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    ::close(answers[i]);
    int status = 0;
    EXPECT_EQ(waitpid(searchers[i], &status, 0), searchers[i]);
    size_t pos = 0;
    while (pos < all.size()) {
      const size_t eol = all.find('\n', pos);
      if (eol == std::string::npos) break;
      const std::string a = all.substr(pos, eol - pos);
      pos = eol + 1;
      ++seen;
      EXPECT_TRUE(states.count(a)) << "searcher " << i << " answered " << a;
    }
  }
  EXPECT_GT(seen, 0);
  EXPECT_EQ(log, alone);
  EXPECT_EQ(search(), endAlone);
  EXPECT_FALSE(fileExists(tmp_.file("abc.VTR")));
}

}  // namespace
