// Named mutexes and events across processes: time-outs, abandoned mutexes, automatic reset,
// killed waiters, handle misuse, and creation races.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "services/shm/semaphore.h"
#include "tests/services/shm/peer.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

}  // namespace

using MutexTest = ShmTest;
using EventTest = ShmTest;

TEST_F(MutexTest, HeldElsewhereTimesOutAndLeavesOwnerFieldsAlone) {
  QSXSharedKey k(key().c_str(), 'G');
  Peer holder;
  ASSERT_TRUE(holder.started());
  EXPECT_EQ(holder.cmd("mutex create " + key() + " G"), "0");
  EXPECT_EQ(holder.cmd("request 0"), "0");

  QSXOSMutexSem m;
  ASSERT_EQ(m.open(k), 0);
  EXPECT_NE(m.get_ID(), 0u);
  EXPECT_EQ(m.request(0), QSX_WAIT_TIMEOUT);
  EXPECT_EQ(m.get_ownerProcess(), 0u);
  EXPECT_EQ(m.get_ownerThread(), 0u);
  EXPECT_EQ(m.get_requestCount(), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(m.request(300), QSX_WAIT_TIMEOUT);
  long took = msSince(t0);
  EXPECT_GE(took, 250);
  EXPECT_LT(took, 3000);
  unsigned long held = 9;
  EXPECT_EQ(m.query(held), 0);
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(m.get_requestCount(), 0);

  // A finite wait obtains the mutex once the holder releases it.
  holder.send("mquery");
  EXPECT_EQ(holder.reply(), "0 1");  // held by itself with a request outstanding
  EXPECT_EQ(holder.cmd("release"), "0");
  EXPECT_EQ(m.request(5000), 0);
  EXPECT_EQ(m.get_ownerProcess(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(m.get_requestCount(), 1);
  holder.send("request 5000");  // waits for us
  EXPECT_EQ(m.release(), 0);
  EXPECT_EQ(holder.reply(), "0");
  EXPECT_EQ(holder.cmd("release"), "0");
  EXPECT_EQ(m.close(), 0);
}

TEST_F(MutexTest, AbandonedMutexGoesToTheNextRequester) {
  QSXSharedKey k(key().c_str(), 'E');
  QSXOSMutexSem m;
  ASSERT_EQ(m.create(k), 0);
  {
    Peer holder;
    ASSERT_TRUE(holder.started());
    EXPECT_EQ(holder.cmd("mutex open " + key() + " E"), "0");
    EXPECT_EQ(holder.cmd("request -1"), "0");
    EXPECT_EQ(m.request(0), QSX_WAIT_TIMEOUT);
    holder.kill9();
  }
  EXPECT_EQ(m.request(1000), 0);  // abandoned: obtained
  EXPECT_EQ(m.get_requestCount(), 1);
  EXPECT_EQ(m.get_ownerProcess(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(m.release(), 0);
  unsigned long held = 9;
  EXPECT_EQ(m.query(held), 0);
  EXPECT_EQ(held, 0u);

  // query sees the abandoned case (128), says free, and leaves the mutex usable.
  {
    Peer holder;
    ASSERT_TRUE(holder.started());
    EXPECT_EQ(holder.cmd("mutex open " + key() + " E"), "0");
    EXPECT_EQ(holder.cmd("request 0"), "0");
    holder.kill9();
  }
  EXPECT_EQ(m.query(held), QSX_WAIT_ABANDONED);
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(m.get_requestCount(), 0);
  EXPECT_EQ(m.get_ownerProcess(), 0u);
  EXPECT_EQ(m.query(held), 0);
  EXPECT_EQ(held, 0u);
  Peer other;
  ASSERT_TRUE(other.started());
  EXPECT_EQ(other.cmd("mutex open " + key() + " E"), "0");
  EXPECT_EQ(other.cmd("request 0"), "0");
  EXPECT_EQ(other.cmd("release"), "0");
  EXPECT_EQ(m.close(), 0);
}

TEST_F(MutexTest, RecursiveRequestsCountPerObject) {
  QSXSharedKey k(key().c_str());
  QSXOSMutexSem a, b;
  ASSERT_EQ(a.create(k), 0);
  ASSERT_EQ(b.create(k), 0);  // existing and live: opened
  EXPECT_EQ(a.request(0), 0);
  EXPECT_EQ(a.request(-1), 0);
  EXPECT_EQ(a.get_requestCount(), 2);
  unsigned long held = 9;
  EXPECT_EQ(a.query(held), 0);
  EXPECT_EQ(held, 1u);  // this object, this thread, requests outstanding
  EXPECT_EQ(a.get_requestCount(), 2);
  EXPECT_EQ(b.query(held), 0);
  EXPECT_EQ(held, 0u);  // b has no requests of its own
  EXPECT_EQ(a.release(), 0);
  EXPECT_EQ(a.get_requestCount(), 1);
  EXPECT_NE(a.get_ownerThread(), 0u);
  EXPECT_EQ(a.release(), 0);
  EXPECT_EQ(a.get_requestCount(), 0);
  EXPECT_EQ(a.get_ownerProcess(), 0u);
  EXPECT_EQ(a.get_ownerThread(), 0u);
  // Releasing a mutex that is not held fails and changes nothing.
  EXPECT_NE(a.release(), 0);
  EXPECT_EQ(a.get_requestCount(), 0);
  Peer peer;
  ASSERT_TRUE(peer.started());
  EXPECT_EQ(peer.cmd("mutex open " + key() + " A"), "0");
  EXPECT_EQ(peer.cmd("request 0"), "0");  // free after all that
  EXPECT_EQ(peer.cmd("release"), "0");
  EXPECT_EQ(a.close(), 0);
  EXPECT_EQ(b.close(), 0);
}

TEST_F(MutexTest, HandlesAndNames) {
  QSXSharedKey k(key().c_str(), 'M');
  QSXOSMutexSem m;
  EXPECT_EQ(m.open(k), ENOENT);  // missing
  EXPECT_EQ(m.request(0), EBADF);  // no handle
  ASSERT_EQ(m.create(k), 0);
  QSXOSMutexSem copy;
  copy = m;
  EXPECT_TRUE(copy == m);
  EXPECT_EQ(copy.get_ID(), m.get_ID());
  EXPECT_EQ(copy.close(), 0);  // the handle is shared: closing one closes it for both
  EXPECT_EQ(m.request(0), EBADF);
  EXPECT_EQ(m.close(), EBADF);
  EXPECT_FALSE(exists(k.semaphoreName()));

  // One namespace for mutexes and events: the other kind does not open.
  QSXOSEventSem e;
  ASSERT_EQ(e.create(k), 0);
  EXPECT_EQ(m.open(k), EINVAL);
  EXPECT_EQ(m.create(k), EINVAL);
  EXPECT_EQ(e.close(), 0);

  // A mutex left by a killed creator is stale: open fails, create makes a new one.
  {
    Peer creator;
    ASSERT_TRUE(creator.started());
    EXPECT_EQ(creator.cmd("mutex create " + key() + " M"), "0");
    EXPECT_EQ(creator.cmd("request 0"), "0");
    creator.kill9();
  }
  EXPECT_TRUE(exists(k.semaphoreName()));
  EXPECT_EQ(m.open(k), ENOENT);
  {
    Peer creator;
    ASSERT_TRUE(creator.started());
    EXPECT_EQ(creator.cmd("mutex create " + key() + " M"), "0");
    EXPECT_EQ(creator.cmd("request 0"), "0");
    creator.kill9();
  }
  ASSERT_EQ(m.create(k), 0);
  EXPECT_EQ(m.request(0), 0);  // a new mutex, not an abandoned one
  EXPECT_EQ(m.release(), 0);
  EXPECT_EQ(m.close(), 0);
}

// A reference reopens its object only while this process holds it: never after the process's
// last handle closed (the name may then name an object made anew), never in a forked child, and
// never as the other kind.
TEST_F(MutexTest, ReferenceReopensOnlyWhileThisProcessHoldsTheObject) {
  QSXSharedKey k(key().c_str(), 'R');
  QSXOSMutexSem m;
  EXPECT_TRUE(m.ref().empty());  // no handle, no reference
  ASSERT_EQ(m.create(k), 0);
  const QSXNamedRef ref = m.ref();
  ASSERT_FALSE(ref.empty());
  QSXOSMutexSem again;
  ASSERT_EQ(again.reopen(ref), 0);
  EXPECT_NE(again.get_ID(), m.get_ID());  // a handle of its own on the same mutex
  Peer other;
  ASSERT_TRUE(other.started());
  EXPECT_EQ(other.cmd("mutex open " + key() + " R"), "0");
  ASSERT_EQ(again.request(0), 0);
  EXPECT_EQ(other.cmd("request 0"), std::to_string(QSX_WAIT_TIMEOUT));  // held through `again`
  EXPECT_EQ(again.release(), 0);
  EXPECT_EQ(other.cmd("mclose"), "0");
  QSXOSEventSem asEvent;
  EXPECT_EQ(asEvent.reopen(ref), EINVAL);
  {
    pid_t child = fork();
    if (child == 0) {
      QSXOSMutexSem inChild;
      _exit(inChild.reopen(ref) == ENOENT ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child reopened its parent's reference";
  }
  EXPECT_EQ(again.close(), 0);
  EXPECT_EQ(again.reopen(ref), 0);  // one handle of the process left: still held
  EXPECT_EQ(again.close(), 0);
  EXPECT_EQ(m.close(), 0);
  EXPECT_FALSE(exists(k.semaphoreName()));
  EXPECT_EQ(again.reopen(ref), ENOENT);

  // Made anew by another process: the old reference stays dead, the name finds the new mutex.
  Peer owner;
  ASSERT_TRUE(owner.started());
  EXPECT_EQ(owner.cmd("mutex create " + key() + " R"), "0");
  EXPECT_EQ(owner.cmd("request 0"), "0");
  EXPECT_EQ(again.reopen(ref), ENOENT);
  ASSERT_EQ(again.open(k), 0);
  EXPECT_EQ(again.request(0), QSX_WAIT_TIMEOUT);  // the owner's mutex, held there
  EXPECT_EQ(again.close(), 0);
  EXPECT_EQ(owner.cmd("release"), "0");
  EXPECT_EQ(owner.cmd("mclose"), "0");
}

TEST_F(MutexTest, CreateOpenCloseRacesLeaveNothingBehind) {
  std::string name = "SEM32" + token_ + "race";
  // Three processes create, use and close one mutex over and over while a fourth opens it
  // whenever it exists: every call succeeds (or finds it missing), and the last close removes it.
  Peer p1, p2, p3, p4;
  ASSERT_TRUE(p1.started() && p2.started() && p3.started() && p4.started());
  for (Peer *p : {&p1, &p2, &p3}) p->send("churn " + name + " 300");
  p4.send("churnopen " + name + " 600");
  for (Peer *p : {&p1, &p2, &p3, &p4}) EXPECT_EQ(p->reply(60000), "0");
  EXPECT_FALSE(exists(name));
}

TEST_F(EventTest, WaitTimesOutAndAutomaticResetReleasesOneWait) {
  QSXSharedKey k(key().c_str(), 'J');
  QSXOSEventSem e;
  ASSERT_EQ(e.create(k), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(e.wait(100), QSX_WAIT_TIMEOUT);
  long took = msSince(t0);
  EXPECT_GE(took, 90);
  EXPECT_LT(took, 1500);
  EXPECT_EQ(e.wait(0), QSX_WAIT_TIMEOUT);

  EXPECT_EQ(e.post(), 0);
  EXPECT_EQ(e.post(), 0);
  EXPECT_EQ(e.wait(0), 0);
  EXPECT_EQ(e.wait(0), QSX_WAIT_TIMEOUT);  // two posts released one wait

  unsigned long notPosted = 9;
  EXPECT_EQ(e.query(notPosted), 0);
  EXPECT_EQ(notPosted, 1u);
  EXPECT_EQ(e.post(), 0);
  EXPECT_EQ(e.query(notPosted), 0);
  EXPECT_EQ(notPosted, 0u);
  EXPECT_EQ(e.query(notPosted), 0);
  EXPECT_EQ(notPosted, 1u);  // the query reset it

  EXPECT_EQ(e.post(), 0);
  EXPECT_EQ(e.reset(), 0);
  EXPECT_EQ(e.reset(), 0);  // already reset: still success
  EXPECT_EQ(e.wait(0), QSX_WAIT_TIMEOUT);
  EXPECT_EQ(e.close(), 0);
  EXPECT_EQ(e.post(), EBADF);
}

TEST_F(EventTest, PostReleasesOneWaiterInAnotherProcess) {
  QSXSharedKey k(key().c_str(), 'A');
  QSXOSEventSem e;
  ASSERT_EQ(e.open(k), ENOENT);
  ASSERT_EQ(e.create(k), 0);
  Peer w1, w2;
  ASSERT_TRUE(w1.started() && w2.started());
  EXPECT_EQ(w1.cmd("event create " + key() + " A"), "0");  // exists: opened
  EXPECT_EQ(w2.cmd("event open " + key() + " A"), "0");
  w1.send("wait 5000");
  w2.send("wait 5000");
  EXPECT_EQ(w1.reply(300), "<timeout>");  // both are waiting
  EXPECT_EQ(e.post(), 0);
  // Exactly one waiter returns 0; the other then times out or takes a second post.
  std::string r1 = w1.reply(3000);
  std::string r2 = r1 == "0" ? w2.reply(300) : w2.reply(3000);
  EXPECT_TRUE((r1 == "0") != (r2 == "0")) << r1 << " / " << r2;
  EXPECT_EQ(e.post(), 0);
  EXPECT_EQ(r1 == "0" ? w2.reply(3000) : w1.reply(3000), "0");
  EXPECT_EQ(e.close(), 0);
}

TEST_F(EventTest, KilledWaiterDoesNotBlockLaterPostsAndWaits) {
  QSXSharedKey k(key().c_str(), 'B');
  QSXOSEventSem e;
  ASSERT_EQ(e.create(k), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      Peer doomed;
      ASSERT_TRUE(doomed.started());
      EXPECT_EQ(doomed.cmd("event open " + key() + " B"), "0");
      doomed.send("wait -1");
      EXPECT_EQ(doomed.reply(200), "<timeout>");
      doomed.kill9();
    }
    Peer waiter;
    ASSERT_TRUE(waiter.started());
    EXPECT_EQ(waiter.cmd("event open " + key() + " B"), "0");
    waiter.send("wait 5000");
    EXPECT_EQ(waiter.reply(200), "<timeout>");
    auto t0 = Clock::now();
    EXPECT_EQ(e.post(), 0);
    EXPECT_LT(msSince(t0), 1000);
    EXPECT_EQ(waiter.reply(3000), "0");
  }
  EXPECT_EQ(e.close(), 0);
}

TEST_F(EventTest, LastCloseRemovesAndStaleEventIsRecreatedUnsignalled) {
  QSXSharedKey k(key().c_str(), 'J');
  {
    Peer creator;
    ASSERT_TRUE(creator.started());
    EXPECT_EQ(creator.cmd("event create " + key() + " J"), "0");
    EXPECT_EQ(creator.cmd("post"), "0");
    creator.kill9();
  }
  QSXOSEventSem e;
  ASSERT_EQ(e.create(k), 0);
  EXPECT_EQ(e.wait(0), QSX_WAIT_TIMEOUT);  // a new event, not the crashed one's
  Peer user;
  ASSERT_TRUE(user.started());
  EXPECT_EQ(user.cmd("event open " + key() + " J"), "0");
  EXPECT_EQ(e.close(), 0);
  EXPECT_TRUE(exists(k.semaphoreName()));  // the peer still holds it
  EXPECT_EQ(user.cmd("post"), "0");
  EXPECT_EQ(user.cmd("equery"), "0 0");
  EXPECT_EQ(user.cmd("eclose"), "0");
  EXPECT_FALSE(exists(k.semaphoreName()));
}
