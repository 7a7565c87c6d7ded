// The request queue "koviq.dat": batch layout, slices and their rewrite, the sorted remainder,
// damaged records, recovery after kills at every step of scheduling and of the rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/coding.h"
#include "engine/update/scheduledrequests.h"
#include "tests/support/killstep.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

using Reqs = std::vector<std::string>; // "id+" add, "id-" delete

std::string text(const QSXDIDListEntry &e) {
  return std::string(e.get_DID().get_data(), e.get_DID().get_length()) +
         (e.status() == QSX_SCHEDULE_DELETE ? "-" : e.status() == QSX_SCHEDULE_ADD ? "+" : "?");
}

// A stamp later than every batch written before the call (the clock's hundredth has moved).
QSXTime16 now() {
  QSXTime16 at, t;
  at.refresh();
  for (t = at; t == at; t.refresh()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return t;
}

class QueueTest : public ::testing::Test {
protected:
  void SetUp() override { loc = QSXLocation(dir.path().c_str()); }
  std::string file() { return dir.file("koviq.dat"); }
  void reset() {
    for (const char *f : {"koviq.dat", "koviqtmp.dat", "koviqold.dat"}) std::remove(dir.file(f).c_str());
  }
  static QSXDIDSequence sequence(const Reqs &reqs) {
    QSXDIDSequence s;
    for (const std::string &r : reqs)
      s.add(QSXDIDListEntry(QSXDocumentID(r.substr(0, r.size() - 1).c_str()),
                            r.back() == '-' ? QSX_SCHEDULE_DELETE : QSX_SCHEDULE_ADD));
    return s;
  }
  // One scheduling pass; without `close` the batch stays without its 'E' record.
  void put(const Reqs &reqs, bool close = true) {
    QSXScheduledRequests q(loc, loc);
    q.init("koviq.dat", true);
    q.schedule(sequence(reqs));
    if (close) q.endSchedule();
  }
  // The start of an update pass from `start`: the slice read and sorted.
  static void begin(QSXScheduledRequests &q, const QSXTime16 &start) {
    q.init("koviq.dat", true);
    q.set_time(start);
    q.read();
    q.sort();
  }
  // One update pass from `start`: up to `limit` requests (0: all), then the rewrite.
  Reqs pass(const QSXTime16 &start, size_t limit = 0, bool rewrite = true) {
    QSXScheduledRequests q(loc, loc);
    begin(q, start);
    Reqs got;
    QSXDIDListEntry e, last;
    bool all = true;
    for (;;) {
      if (limit && got.size() == limit) {
        all = false;
        break;
      }
      if (!q.getNextDIDListEntry(e)) break;
      got.push_back(text(e));
      last = e;
    }
    if (rewrite) q.removePerformedRequests(last, all);
    return got;
  }
  Reqs all() { return pass(now(), 0, false); }
  unsigned long count() {
    QSXScheduledRequests q(loc, loc);
    q.init("koviq.dat", true);
    return q.get_queueEntry();
  }
  std::string display() {
    QSXScheduledRequests q(loc, loc);
    q.init("koviq.dat", true);
    std::ostringstream out;
    q.display(out);
    return out.str();
  }

  KovTempDir dir{"kovqueue"};
  QSXLocation loc;
};

TEST_F(QueueTest, BatchLayout) {
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(hexOf(readFileBytes(file())), "00 00 00 00");
  EXPECT_TRUE(all().empty());

  put({"a+", "bb-"});
  EXPECT_EQ(count(), 2u);
  std::string f = readFileBytes(file());
  ASSERT_EQ(f.size(), 4u + (1 + 26) + (2 + 26) + 32);
  EXPECT_EQ(hexOf(f.substr(0, 8)), "02 00 00 00 42 00 00 00");
  const std::string stamp = f.substr(8, 16);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(hexOf(f.substr(24, 7)), "03 00 61 C6 00 00 00");
  EXPECT_EQ(hexOf(f.substr(31, 4)), "43 00 00 00");
  EXPECT_EQ(f.substr(35, 16), stamp);
  EXPECT_EQ(hexOf(f.substr(51, 8)), "04 00 62 62 C4 00 00 00");
  EXPECT_EQ(hexOf(f.substr(59, 4)), "45 00 00 00");
  EXPECT_EQ(f.substr(63, 16), stamp);
  EXPECT_EQ(hexOf(f.substr(79)), "0C 00 FF FF FF FF FF FF FF FF FF FF");

  // The next object stamps a later time and starts with 'B' again; one object's second batch
  // starts with 'C'.
  put({"c+"});
  std::string g = readFileBytes(file());
  EXPECT_EQ(g[f.size()], 'B');
  EXPECT_GT(g.substr(f.size() + 4, 16), stamp);
  QSXScheduledRequests q(loc, loc);
  q.init("koviq.dat", true);
  q.schedule(sequence({"d+"}));
  q.endSchedule();
  q.schedule(sequence({"e+"}));
  q.endSchedule();
  EXPECT_EQ(q.get_queueEntry(), 5u);
  std::string h = readFileBytes(file());
  EXPECT_EQ(h[g.size()], 'B');
  EXPECT_EQ(h[g.size() + 27 + 32], 'C');

  EXPECT_EQ(display().rfind("Number of Ladns on queue:5\n\nB\n" + stamp + "\nADD\nLen:3\na\n", 0), 0u);
  EXPECT_NE(display().find("\nDELETE\nLen:4\nbb\n\nE\n" + stamp + "\n\nB\n"), std::string::npos);
}

TEST_F(QueueTest, SlicesAndRewrites) {
  {
    SCOPED_TRACE("the newest request per document wins; all performed leaves nothing");
    put({"x+", "y+"});
    put({"x-"});
    put({"y-"});
    put({"y+"});
    EXPECT_EQ(count(), 5u);
    EXPECT_EQ(pass(now()), (Reqs{"x-", "y+"}));
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(readFileBytes(file()).size(), 4u);
  }
  {
    SCOPED_TRACE("a batch without 'E' is dropped with its slice");
    reset();
    put({"a+"});
    put({"b+"}, false);
    EXPECT_EQ(count(), 1u);
    put({"c+"});
    EXPECT_EQ(pass(now()), (Reqs{"a+", "c+"}));
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(readFileBytes(file()).size(), 4u);
  }
  {
    SCOPED_TRACE("batches appended while the update works stay, one without 'E' uncounted");
    reset();
    put({"a+"});
    QSXScheduledRequests q(loc, loc);
    begin(q, now());
    put({"b+"}, false);
    put({"c+"});
    QSXDIDListEntry e;
    Reqs performed;
    while (q.getNextDIDListEntry(e)) performed.push_back(text(e));
    EXPECT_EQ(performed, Reqs{"a+"});
    q.removePerformedRequests(e, true);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(readFileBytes(file()).size(), 4u + 27 + 27 + 32);
    EXPECT_EQ(all(), Reqs{"c+"});
  }
  {
    SCOPED_TRACE("a stopped update leaves the rest of its slice sorted at the head");
    reset();
    put({"d5+", "d1+", "d3+"});
    put({"d2+", "d4+", "d2-"});
    QSXTime16 start = now();
    EXPECT_EQ(pass(start, 2), (Reqs{"d1+", "d2-"}));
    EXPECT_EQ(count(), 3u);
    put({"n1+"});
    EXPECT_EQ(count(), 4u);
    std::string f = readFileBytes(file());
    EXPECT_EQ(f.substr(8, 16), std::string(start.get_timeString16(), 16));
    EXPECT_EQ(f.substr(26, 2), "d3");
    EXPECT_EQ(pass(start, 1), Reqs{"d3+"}); // the same update goes on: the remainder in order
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(pass(start), (Reqs{"d4+", "d5+"}));
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(all(), Reqs{"n1+"});
    // A remainder stopped just at its end keeps only its 'E'.
    EXPECT_EQ(pass(now(), 1), Reqs{"n1+"});
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(all().empty());
  }
  {
    SCOPED_TRACE("requeued documents go behind the batches appended meanwhile");
    reset();
    put({"r1+", "r2+"});
    QSXScheduledRequests q(loc, loc);
    begin(q, now());
    put({"n2-"});
    QSXDIDListEntry e;
    Reqs performed;
    while (q.getNextDIDListEntry(e)) performed.push_back(text(e));
    EXPECT_EQ(performed, (Reqs{"r1+", "r2+"}));
    q.removePerformedRequests(e, true);
    q.schedule(sequence({"r1+"}));
    q.endSchedule();
    EXPECT_EQ(q.get_queueEntry(), 2u);
    EXPECT_EQ(all(), (Reqs{"n2-", "r1+"}));
  }
}

// The order of the batches is the order they were written in, whatever their stamps say: a batch
// stamped later than an update's start (written before the clock was set back) is taken by it,
// and of two requests for one document the one written last wins.
TEST_F(QueueTest, BatchesTakeTheirOrderFromTheQueueNotFromTheirStamps) {
  {
    QSXScheduledRequests q(loc, loc);
    q.init("koviq.dat", true);
    q.set_time(QSXTime16("2099123123595999"));
    q.schedule(sequence({"x+", "y+", "z-"}));
    q.endSchedule();
  }
  put({"x-"});
  put({"z+"});
  EXPECT_EQ(pass(now()), (Reqs{"x-", "y+", "z+"}));
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(readFileBytes(file()).size(), 4u);
}

// An object stamps with the time at init and waits for the clock only before a batch that would
// follow a record of that stamp: an update pass (its start time set after init), a pass that
// writes nothing and a batch into an empty queue or behind an 'E' of another stamp take no wait,
// and consecutive batches still carry stamps of their own.
TEST_F(QueueTest, StampsWaitForTheClockOnlyBehindTheirOwnStamp) {
  const auto lastStamp = [&] {
    const std::string f = readFileBytes(file());
    return f.size() < 4 + 32 ? std::string() : f.substr(f.size() - 28, 16);
  };
  // Made at once, some objects and some batches into an empty queue carry the time read before
  // them (a wait for the next hundredth would never let them).
  int sameAtInit = 0, sameInBatch = 0;
  for (int i = 0; i < 200 && (sameAtInit == 0 || sameInBatch == 0); ++i) {
    reset();
    QSXTime16 before;
    before.refresh();
    QSXScheduledRequests q(loc, loc);
    q.init("koviq.dat", true);
    if (q.get_time() == before) ++sameAtInit;
    before.refresh();
    put({"a+"});
    if (lastStamp() == std::string(before.get_timeString16(), 16)) ++sameInBatch;
  }
  EXPECT_GT(sameAtInit, 0);
  EXPECT_GT(sameInBatch, 0);
  // Behind a batch of the same hundredth the next takes a later stamp.
  int behindOwn = 0;
  for (int i = 0; i < 200 && behindOwn < 3; ++i) {
    const std::string previous = lastStamp();
    QSXScheduledRequests q(loc, loc);
    q.init("koviq.dat", true);
    if (!previous.empty() && q.get_time() == previous.c_str()) ++behindOwn;
    q.schedule(sequence({"b+"}));
    q.endSchedule();
    EXPECT_GT(lastStamp(), previous);
  }
  EXPECT_GT(behindOwn, 0);
  // Behind a batch a kill cut short (no 'E'), a batch made in the same hundredth still takes a
  // later stamp: its 'E' must not validate the cut batch's records.
  int behindCut = 0;
  for (int i = 0; i < 200 && behindCut < 3; ++i) {
    reset();
    put({"cut+"}, false);
    const std::string cut = readFileBytes(file()).substr(8, 16);
    QSXScheduledRequests q(loc, loc);
    q.init("koviq.dat", true);
    if (q.get_time() == cut.c_str()) ++behindCut;
    q.schedule(sequence({"c+"}));
    q.endSchedule();
    EXPECT_GT(lastStamp(), cut);
  }
  EXPECT_GT(behindCut, 0);
}

TEST_F(QueueTest, RemoveAll) {
  EXPECT_EQ(errorIdOf([&] {
              QSXScheduledRequests q(loc, loc);
              q.removeAll();
            }),
            1086u);
  EXPECT_EQ(count(), 0u);
  QSXScheduledRequests q(loc, loc);
  q.init("koviq.dat", true);
  EXPECT_EQ(errorIdOf([&] { q.removeAll(); }), 1086u);
  put({"a+", "b-"});
  q.removeAll();
  EXPECT_EQ(q.get_queueEntry(), 0u);
  EXPECT_EQ(hexOf(readFileBytes(file())), "00 00 00 00");
}

TEST_F(QueueTest, DamagedRecordsAndLimits) {
  std::string stamp(now().get_timeString16(), 16);
  auto record = [&](uint32_t type, uint16_t length, const std::string &id, uint32_t status) {
    std::string r;
    put_u32le(r, type);
    r += stamp;
    put_u16le(r, length);
    r += id;
    if (type != 'E') put_u32le(r, status);
    return r;
  };
  std::string header("\x01\0\0\0", 4);
  std::string end = record('E', 12, std::string(10, '\xff'), 0);
  struct Case {
    const char *name;
    std::string body;
    unsigned long error;
    const char *insert;
  } cases[] = {
      {"a status where the type belongs", record(0xC6, 3, "a", 0xC6) + end, 972,
       "Found RequestType instead ScheduleStatus"},
      {"a type where the status belongs", record('B', 3, "a", 'C') + end, 972,
       "Found ScheduleStatus instead RequestType"},
      {"an unknown type", record(0x99, 3, "a", 0xC6) + end, 973, ""},
      {"an unknown status", record('B', 3, "a", 0x01) + end, 973, ""},
      {"a stored length above 252", record('B', 253, std::string(251, 'i'), 0xC6) + end, 1002, ""},
      {"a stored length below 2", record('B', 1, "", 0xC6) + end, 1002, ""},
      {"the longest id", record('B', 252, std::string(250, 'i'), 0xC6) + end, 0, ""},
      {"only the low byte counts", record(0x1242, 3, "a", 0x77C6) + end, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileBytes(file(), header + c.body));
    QSXException e = exceptionOf([&] { all(); });
    EXPECT_EQ(e.errorId(), c.error);
    if (*c.insert) {
      EXPECT_STREQ(e.insert(1), c.insert);
    }
  }

  // An id over 250 bytes is refused before anything is written.
  reset();
  put({"a+"});
  std::string before = readFileBytes(file());
  QSXScheduledRequests q(loc, loc);
  q.init("koviq.dat", true);
  EXPECT_EQ(errorIdOf([&] { q.schedule(sequence({"ok+", std::string(251, 'x') + "+"})); }), 116u);
  EXPECT_EQ(errorIdOf([&] { q.schedule(QSXDIDSequence()); }), 1086u);
  EXPECT_EQ(readFileBytes(file()), before);
  q.schedule(sequence({std::string(250, 'x') + "+"}));
  q.endSchedule();
  EXPECT_EQ(all().size(), 2u);
}

TEST_F(QueueTest, RecoveryOfTornTailsAndRenames) {
  put({"a+"});
  std::string whole = readFileBytes(file());
  // A kill inside an append: part of a record at the end.
  ASSERT_TRUE(writeFileBytes(file(), whole + std::string("\x42\0\0\0" "2026", 8)));
  EXPECT_EQ(all(), Reqs{"a+"});
  put({"b+"});
  EXPECT_EQ(readFileBytes(file()).size(), whole.size() + 27 + 32);
  EXPECT_EQ(all(), (Reqs{"a+", "b+"}));
  // A kill between the renames of a rewrite: only "koviqold.dat" holds the queue.
  ASSERT_EQ(std::rename(file().c_str(), dir.file("koviqold.dat").c_str()), 0);
  ASSERT_TRUE(writeFileBytes(dir.file("koviqtmp.dat"), "stale"));
  EXPECT_EQ(count(), 2u);
  EXPECT_FALSE(fileExists(dir.file("koviqold.dat")));
  EXPECT_EQ(pass(now()), (Reqs{"a+", "b+"}));
  EXPECT_FALSE(fileExists(dir.file("koviqtmp.dat")));

  // A record cut short when an update reads, a batch appended before its rewrite: the batch
  // stays whole.
  put({"d+", "e-"});
  ASSERT_TRUE(writeFileBytes(file(), readFileBytes(file()) + std::string("\x43\0\0", 3)));
  QSXScheduledRequests q(loc, loc);
  begin(q, QSXTime16("2099123123595999")); // an update that takes every batch into its slice
  QSXDIDListEntry e;
  while (q.getNextDIDListEntry(e)) {
  }
  put({"f+", "g-"});
  q.removePerformedRequests(e, true);
  EXPECT_EQ(q.get_queueEntry(), 2u);
  EXPECT_EQ(all(), (Reqs{"f+", "g-"}));
}

// The rewrite's last step, the directory sync after the renames, fails: the caller hears of it
// (1003), and the new queue is in place all the same.
int g_fsyncCalls = 0;
int g_failFsync = 0;
int countedFsync(int fd) {
  if (++g_fsyncCalls == g_failFsync) {
    errno = EIO;
    return -1;
  }
  return coRealSysCalls().fsync(fd);
}

TEST_F(QueueTest, FailedDirectorySyncAfterTheRenamesIsReported) {
  KovSysCallsGuard guard;
  coSysCalls().fsync = countedFsync;
  put({"a+", "b+"});
  g_fsyncCalls = 0;
  g_failFsync = 0;
  EXPECT_EQ(pass(now()), (Reqs{"a+", "b+"}));
  const int last = g_fsyncCalls;
  ASSERT_GE(last, 2);

  put({"c+"});
  g_fsyncCalls = 0;
  g_failFsync = last;
  try {
    pass(now());
    ADD_FAILURE() << "the failed directory sync was not reported";
  } catch (const QSXException &e) {
    EXPECT_EQ(e.errorId(), 1003u);
  }
  g_failFsync = 0;
  guard.restore();
  EXPECT_EQ(count(), 0u);
}

// Kills at every step: the operation runs to its end (0) or is killed (9), never fails.
bool killedAt(int n, const std::function<void()> &op) {
  int rc = kovRunKilledAt(n, op);
  EXPECT_TRUE(rc == 9 || rc == 0) << rc;
  return rc == 9;
}

TEST_F(QueueTest, KillDuringSchedulingLosesNoCompleteBatch) {
  put({"a1+", "a2-"});
  const std::string before = readFileBytes(file());
  // Long ids, so the batch leaves the stream's buffer in several writes.
  Reqs batch;
  for (int i = 0; i < 700; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "b%04d", i);
    batch.push_back(std::string(id) + std::string(100, 'x') + "+");
  }
  Reqs without = {"a1+", "a2-"}, with = without;
  with.insert(with.end(), batch.begin(), batch.end());
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("scheduling killed at call " + std::to_string(n));
    reset();
    ASSERT_TRUE(writeFileBytes(file(), before));
    bool killed = killedAt(n, [&] { put(batch); });
    Reqs got = all();
    EXPECT_TRUE(got == without || got == with) << got.size();
    // The next batch is appended behind whole records and read back with the others.
    put({"z+"});
    Reqs next = all();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back(), "z+");
    next.pop_back();
    EXPECT_EQ(next, got);
    // A rewrite counts what is complete.
    EXPECT_EQ(pass(now(), 1), Reqs{"a1+"});
    EXPECT_EQ(count(), got.size());
    if (!killed) break;
    ASSERT_LT(n, 100);
  }
  EXPECT_GT(n, 4);
}

TEST_F(QueueTest, KillDuringRewriteKeepsTheOldOrTheNewQueue) {
  Reqs slice;
  for (int i = 0; i < 10; ++i) slice.push_back("d" + std::to_string(i) + "+");
  put(slice);
  QSXTime16 start = now();
  put({"n1-"});
  const std::string before = readFileBytes(file());
  Reqs old = slice, rest(slice.begin() + 3, slice.end());
  old.push_back("n1-");
  rest.push_back("n1-");
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("rewrite killed at call " + std::to_string(n));
    reset();
    ASSERT_TRUE(writeFileBytes(file(), before));
    bool killed = killedAt(n, [&] { pass(start, 3); });
    Reqs got = all();
    EXPECT_TRUE(got == old || got == rest) << got.size();
    if (!killed) {
      EXPECT_EQ(got, rest);
      EXPECT_EQ(count(), 8u);
      break;
    }
    ASSERT_LT(n, 100);
  }
  EXPECT_GT(n, 5);
}

} // namespace
