// List files: creation, removal, reading, compression (its slot order and cut), damaged input,
// injected I/O faults and a child killed in the middle of a compression.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <random>
#include <thread>
#include <vector>

#include "common/base/syscalls.h"
#include "services/records/config.h"
#include "services/records/listfile.h"
#include "test_util.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/syscallguard.h"

extern char **environ;

namespace {

// A 20-byte record: its id and 16 filler bytes. With its status word a slot is 24 bytes.
class TestRec : public QSXPersistency {
public:
  int32_t id = 0;
  void write(QSXMediaInterface &s) const override {
    s << static_cast<int>(id);
    char pad[16];
    std::memset(pad, 'a' + (id % 26), sizeof pad);
    s.write(pad, 16);
  }
  void read(QSXMediaInterface &s) override {
    int v = 0;
    s >> v;
    id = v;
    char pad[16];
    s.read(pad, 16);
  }
};

// An 8-byte header record.
class TestHdr : public QSXPersistency {
public:
  void write(QSXMediaInterface &s) const override { s.write("HEADER01", 8); }
  void read(QSXMediaInterface &s) override {
    char b[8];
    s.read(b, 8);
  }
};

class PlainList : public QSXListFile {
public:
  PlainList(const QSXLocation &d, const char *n) : QSXListFile(d, n) {}
  void create() override { iCreate(); }
  void skipHeader() override { iMoveToStart(); }
  void compress() override {
    TestRec r;
    iCompress(r);
  }
};

class HeaderList : public QSXListFile {
public:
  HeaderList(const QSXLocation &d, const char *n) : QSXListFile(d, n) {}
  void create() override {
    TestHdr h;
    iCreate(h);
  }
  void skipHeader() override {
    TestHdr h;
    iSkipHeader(h);
  }
  void compress() override {
    TestRec r;
    iCompress(r);
  }
};

// Builds a file through the list-file operations: record i has id i and is removed where the
// pattern holds 'r'.
void build(QSXListFile &f, const std::string &pattern) {
  f.create();
  f.close();
  f.openAppend();
  std::vector<long> offsets;
  for (size_t i = 0; i < pattern.size(); ++i) {
    TestRec r;
    r.id = static_cast<int32_t>(i);
    offsets.push_back(f.get_offset());
    ASSERT_EQ(1, f.write(r));
  }
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == 'r') f.removeAt(offsets[i]);
  f.close();
}

// "id" for a valid record, "(id)" for a removed one, in file order.
std::string contents(QSXListFile &f) {
  std::string out;
  f.openRO();
  f.skipHeader();
  TestRec r;
  while (f.read(r)) {
    if (!out.empty()) out += ' ';
    out += f.isValid() ? std::to_string(r.id) : "(" + std::to_string(r.id) + ")";
  }
  f.close();
  return out;
}

TEST(ListFile, CreateWithHeaderAndRemove) {
  TempDir dir;
  QSXLocation loc(dir.path().c_str());
  HeaderList f(loc, "kovdocst.dat");
  f.create();
  std::string b = readFileBytes(dir.file("kovdocst.dat"));
  EXPECT_EQ("01 00 00 00 48 45 41 44 45 52 30 31", hexOf(b));

  EXPECT_EQ(1011u, errorIdOf([&] { f.create(); }));
  EXPECT_EQ(b, readFileBytes(dir.file("kovdocst.dat")));

  f.openAppend();
  TestRec r;
  long p = f.get_offset();
  EXPECT_EQ(12, p);
  r.id = 7;
  ASSERT_EQ(1, f.write(r));
  f.removeAt(p);
  EXPECT_EQ(p, f.get_offset());
  TestRec back;
  ASSERT_EQ(1, f.read(back, p));
  EXPECT_EQ(0, f.isValid());
  EXPECT_EQ(7, back.id);
  f.close();
  EXPECT_EQ(0u, le32(readFileBytes(dir.file("kovdocst.dat")), 12));
}

TEST(ListFile, OpenErrors) {
  TempDir dir;
  PlainList f(QSXLocation(dir.path().c_str()), "missing.dat");
  QSXException e = exceptionOf([&] { f.openRO(); });
  EXPECT_EQ(1000u, e.errorId());
  EXPECT_STREQ(dir.file("missing.dat").c_str(), e.insert(1));
  EXPECT_EQ(1000u, errorIdOf([&] { f.openRW(); }));
  EXPECT_EQ(1001u, errorIdOf([&] { f.openAppend(); }));
  EXPECT_EQ(1000u, errorIdOf([&] { f.compress(); }));
  EXPECT_EQ(0, dir.entryCount());
}

// Compression keeps the in-place squeeze's order and cut: the last valid records fill the first
// holes. Slots are 24 bytes; the header is 12.
TEST(ListFile, CompressionTable) {
  struct Case {
    const char *pattern;
    bool header;
    const char *after;
    size_t length;
  } cases[] = {
      {"vrvr", false, "0 2", 48},
      {"rvv", false, "2 1", 48},
      {"vvv", false, "0 1 2", 72},
      {"rrr", false, "(0) (1) (2)", 72},
      {"rrr", true, "", 12},
      {"vr", false, "0", 24},
      {"r", false, "(0)", 24},
      {"vrrvrv", false, "0 5 3", 72},
      {"rvrvrv", true, "5 1 3", 12 + 72},
      {"", true, "", 12},
      {"vvvr", true, "0 1 2", 12 + 72},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.header ? " with header" : ""));
    TempDir dir;
    QSXLocation loc(dir.path().c_str());
    PlainList plain(loc, "list.dat");
    HeaderList withHeader(loc, "list.dat");
    QSXListFile &f = c.header ? static_cast<QSXListFile &>(withHeader) : plain;
    build(f, c.pattern);
    f.compress();
    EXPECT_EQ(c.after, contents(f));
    EXPECT_EQ(c.length, readFileBytes(dir.file("list.dat")).size());
    EXPECT_EQ(1, dir.entryCount()); // no temporary left
  }
}

// A status word that is neither 0 nor 1 ends reading, and compression refuses to cut away the
// records behind it. A record cut short at the end only ends reading.
TEST(ListFile, DamagedAndTornFiles) {
  TempDir dir;
  QSXLocation loc(dir.path().c_str());
  PlainList f(loc, "list.dat");
  build(f, "vrvv");
  std::string good = readFileBytes(dir.file("list.dat"));

  std::string damaged = good;
  damaged[24] = 7; // status word of the second slot
  ASSERT_TRUE(writeFileBytes(dir.file("list.dat"), damaged));
  EXPECT_EQ("0", contents(f));
  EXPECT_EQ(1002u, errorIdOf([&] { f.compress(); }));
  EXPECT_EQ(damaged, readFileBytes(dir.file("list.dat")));

  std::string torn = good + std::string("\x01\x00\x00\x00\x09\x00", 6);
  ASSERT_TRUE(writeFileBytes(dir.file("list.dat"), torn));
  EXPECT_EQ("0 (1) 2 3", contents(f));
  f.compress();
  EXPECT_EQ("0 3 2", contents(f));
  EXPECT_EQ(72u, readFileBytes(dir.file("list.dat")).size());
}

// Fails the Nth system call of a compression, for N = 1, 2, ... until it succeeds: each failure
// throws and leaves the old file (or, when only the directory sync failed, the new one) and no
// temporary.
TEST(ListFile, CompressionFaultLoop) {
  TempDir dir;
  QSXLocation loc(dir.path().c_str());
  HeaderList f(loc, "list.dat");
  build(f, "rvrvvr");
  const std::string old = readFileBytes(dir.file("list.dat"));
  std::string expectedNew;
  {
    TempDir other;
    HeaderList g(QSXLocation(other.path().c_str()), "list.dat");
    build(g, "rvrvvr");
    g.compress();
    expectedNew = readFileBytes(other.file("list.dat"));
  }
  ASSERT_NE(old, expectedNew);

  KovSysCallsGuard saved;
  bool succeeded = false;
  int failures = 0;
  for (int n = 1; n < 200 && !succeeded; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    ASSERT_TRUE(writeFileBytes(dir.file("list.dat"), old));
    KovFailNthCall::install(n);
    unsigned long id = errorIdOf([&] { f.compress(); });
    bool faultHit = KovFailNthCall::fired();
    saved.restore();
    std::string now = readFileBytes(dir.file("list.dat"));
    if (id == 0) {
      EXPECT_EQ(expectedNew, now);
      succeeded = !faultHit;
    } else {
      ++failures;
      EXPECT_TRUE(faultHit);
      EXPECT_TRUE(now == old || now == expectedNew) << hexOf(now);
    }
    EXPECT_EQ(1, dir.entryCount());
  }
  saved.restore();
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 4);
}

// ---------------------------------------------------------------------------------------------
// A child compressing "kovsrv.dat" is killed at a random moment; the file must then hold exactly
// the valid records it held before (in either order), and the next compression must clean up.

class Child {
public:
  explicit Child(const std::string &dir) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string prog = RECORDS_CRASH_CHILD;
    char *argv[] = {&prog[0], const_cast<char *>(dir.c_str()),
                    const_cast<char *>("kovsrv.dat"), nullptr};
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    from_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
  }
  // Waits (10 s at most) for a line.
  std::string line() {
    std::string s;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(from_, &c, 1) != 1) break;
      if (c == '\n') return s;
      s += c;
    }
    return s;
  }
  void killNow() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int wait() {
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  bool started() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
  int from_ = -1;
};

std::multiset<std::string> validNames(const QSXLocation &loc) {
  std::multiset<std::string> names;
  QSXCfgFile f(loc, "kovsrv.dat");
  f.openRO();
  f.skipHeader();
  QSXCfgEntry e;
  while (f.read(e))
    if (f.isValid()) names.insert(e.get_serviceName());
  f.close();
  return names;
}

TEST(ListFileCrash, SurvivesKillDuringCompression) {
  unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  if (const char *s = getenv("RECORDS_CRASH_SEED")) seed = static_cast<unsigned>(std::stoul(s));
  std::cout << "crash test seed: " << seed << " (RECORDS_CRASH_SEED)" << std::endl;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  TempDir dir;
  QSXLocation loc(dir.path().c_str());
  // 3000 records; every third from the second on removed.
  std::string original;
  std::multiset<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    QSXCfgEntry e;
    char name[9];
    std::snprintf(name, sizeof name, "S%05d", i);
    e.set_serviceName(name);
    bool valid = i % 3 != 1;
    if (valid) expected.insert(name);
    std::string slot(4, '\0');
    slot[0] = valid ? 1 : 0;
    slot.append(reinterpret_cast<const char *>(e.get_block()), 584);
    original += slot;
  }
  const size_t compactedSize = expected.size() * 588;

  // Calibrate: how long a compression takes from "ready" to the end.
  ASSERT_TRUE(writeFileBytes(dir.file("kovsrv.dat"), original));
  auto t0 = std::chrono::steady_clock::now();
  {
    Child c(dir.path());
    ASSERT_TRUE(c.started());
    ASSERT_EQ("ready", c.line());
    t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, c.wait());
  }
  long span = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - t0).count());
  ASSERT_EQ(compactedSize, readFileBytes(dir.file("kovsrv.dat")).size());
  ASSERT_EQ(expected, validNames(loc));

  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(writeFileBytes(dir.file("kovsrv.dat"), original));
    Child c(dir.path());
    ASSERT_TRUE(c.started());
    ASSERT_EQ("ready", c.line());
    long delay = std::uniform_int_distribution<long>(0, span + span / 2 + 1)(rng);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    c.killNow();
    size_t size = readFileBytes(dir.file("kovsrv.dat")).size();
    ASSERT_TRUE(size == original.size() || size == compactedSize) << size;
    (size == original.size() ? sawOld : sawNew)++;
    ASSERT_EQ(expected, validNames(loc));
  }
  std::cout << "kills before the switch: " << sawOld << ", after: " << sawNew << std::endl;

  // The next compression removes whatever temporary a kill left behind.
  QSXCfgFile f(loc, "kovsrv.dat");
  f.compress();
  EXPECT_EQ(1, dir.entryCount());
  EXPECT_EQ(expected, validNames(loc));
}

} // namespace

// Replays every file of the list-file reader's fuzz corpus through its fuzz entry, whole and
// cut at every length (run under the sanitizers to catch reads outside the records).
TEST(ListFileFuzz, ReplayCorpus) {
  const std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/listfile/";
  EXPECT_GE(kovReplayCorpus(dir, qsxListFileFuzzEntry, KovReplayCuts::Every), 4u);
}
