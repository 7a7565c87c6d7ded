// Named objects under attack and under failure: objects of other users, a full /dev/shm, every
// system call of create, open and close failing in turn, processes killed while they churn a
// mutex, and a poster killed before it wakes the waiters.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "common/base/syscalls.h"
#include "peer.h"
#include "services/shm/sharedkey.h"
#include "tests/support/smallshm.h"
#include "tests/support/syscallguard.h"

namespace {

using Clock = std::chrono::steady_clock;

class Hardening : public ShmTest {};

const char *kindWord(QSXNamedKind k) {
  return k == QSXNamedKind::mapping ? "mapping" : k == QSXNamedKind::mutex ? "mutex" : "event";
}

const QSXNamedKind kKinds[] = {QSXNamedKind::mapping, QSXNamedKind::mutex, QSXNamedKind::event};

// Uses an open object of this process the way its kind is used: 0 when everything worked.
int useObject(QSXNamedKind kind, QSXObjHandle h) {
  if (kind == QSXNamedKind::mapping) {
    uint64_t size = 0;
    unsigned char *p = static_cast<unsigned char *>(qsxNamedMappingBase(h, &size));
    if (!p || size == 0) return -1;
    p[0] = 1;
    p[size - 1] = 2;
    return 0;
  }
  if (kind == QSXNamedKind::mutex) {
    bool abandoned = false;
    int rc = qsxMutexLock(h, 1000, &abandoned);
    return rc ? rc : qsxMutexUnlock(h);
  }
  int rc = qsxEventPost(h);
  return rc ? rc : qsxEventWait(h, 1000);
}

// ---- fault injection: the Nth routed system call fails ----------------------------------------

bool failNow() { return KovFailNthOwnCall::failNow(); }

void installInjector() {
  CoSysCalls &t = coSysCalls();
  t.shm_open = [](const char *n, int f, unsigned m) {
    if (failNow()) return errno = EIO, -1;
    return coRealSysCalls().shm_open(n, f, m);
  };
  // A close that fails has still released the descriptor, as on Linux.
  t.close = [](int fd) {
    int rc = coRealSysCalls().close(fd);
    if (failNow()) return errno = EIO, -1;
    return rc;
  };
  t.flock = [](int fd, int op) {
    if (failNow()) return errno = EIO, -1;
    return coRealSysCalls().flock(fd, op);
  };
  t.fcntl = [](int fd, int cmd, struct flock *l) {
    if (failNow()) return errno = EIO, -1;
    return coRealSysCalls().fcntl(fd, cmd, l);
  };
  t.fstat = [](int fd, struct stat *st) {
    if (failNow()) return errno = EIO, -1;
    return coRealSysCalls().fstat(fd, st);
  };
  t.stat = [](const char *p, struct stat *st) {
    if (failNow()) return errno = EIO, -1;
    return coRealSysCalls().stat(p, st);
  };
  t.fchmod = [](int fd, unsigned m) {
    if (failNow()) return errno = EIO, -1;
    return coRealSysCalls().fchmod(fd, m);
  };
  t.ftruncate = [](int fd, int64_t n) {
    if (failNow()) return errno = ENOSPC, -1;
    return coRealSysCalls().ftruncate(fd, n);
  };
  t.posix_fallocate = [](int fd, int64_t o, int64_t n) {
    if (failNow()) return ENOSPC;
    return coRealSysCalls().posix_fallocate(fd, o, n);
  };
  t.mmap = [](void *a, size_t n, int p, int f, int fd, int64_t o) {
    if (failNow()) return errno = ENOMEM, MAP_FAILED;
    return coRealSysCalls().mmap(a, n, p, f, fd, o);
  };
  t.munmap = [](void *a, size_t n) {
    int rc = coRealSysCalls().munmap(a, n);
    if (failNow()) return errno = EINVAL, -1;
    return rc;
  };
  t.unlink = [](const char *p) {
    if (failNow()) return errno = EIO, -1;
    return coRealSysCalls().unlink(p);
  };
}

// Runs `op` with the Nth routed call failing; tells whether the failure was reached.
template <typename Op> bool withFailure(int n, Op op) { return KovFailNthOwnCall::run(n, installInjector, op); }

}  // namespace

TEST_F(Hardening, EveryFailingStepOfCreateOpenAndCloseIsReportedAndLeavesNothing) {
  for (QSXNamedKind kind : kKinds) {
    SCOPED_TRACE(kindWord(kind));
    const std::string name = std::string(kindWord(kind)) + token_ + "fault";

    // Create: each failure is an error and leaves no object; a success is a usable object.
    bool hit = true;
    for (int n = 1; hit && n < 200; ++n) {
      SCOPED_TRACE("create, failing call " + std::to_string(n));
      QSXObjHandle h = 0;
      int rc = 0;
      hit = withFailure(n, [&] { rc = qsxNamedOpen(kind, name, QSXOpenMode::create, 8192, &h); });
      if (rc != 0) {
        EXPECT_TRUE(hit) << rc;
        EXPECT_EQ(qsxNamedOpenObjectCount(), 0u);
        EXPECT_EQ(leftovers(), "");
        continue;
      }
      EXPECT_EQ(useObject(kind, h), 0);
      EXPECT_EQ(qsxNamedClose(h), 0);
      EXPECT_EQ(leftovers(), "");
    }
    EXPECT_FALSE(hit) << "create never got through";

    // Close as the last holder: an error may leave the object without a holder, but the handle
    // is gone and the next open of the name removes it.
    hit = true;
    for (int n = 1; hit && n < 200; ++n) {
      SCOPED_TRACE("close, failing call " + std::to_string(n));
      QSXObjHandle h = 0;
      ASSERT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::create, 8192, &h), 0);
      int rc = 0;
      hit = withFailure(n, [&] { rc = qsxNamedClose(h); });
      EXPECT_EQ(qsxNamedOpenObjectCount(), 0u);
      EXPECT_EQ(qsxNamedClose(h), EBADF);
      if (rc == 0) {
        EXPECT_EQ(leftovers(), "");
      } else {
        EXPECT_TRUE(hit);
        QSXObjHandle again = 0;
        EXPECT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::open, 0, &again), ENOENT);
        EXPECT_EQ(leftovers(), "");
      }
    }
    EXPECT_FALSE(hit) << "close never got through";

    // Open of an object a peer holds: an error leaves the peer's object as it was.
    Peer holder;
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.cmd("nhold create " + std::string(kindWord(kind)) + " " + name + " 8192"),
              "0");
    hit = true;
    for (int n = 1; hit && n < 200; ++n) {
      SCOPED_TRACE("open, failing call " + std::to_string(n));
      QSXObjHandle h = 0;
      int rc = 0;
      hit = withFailure(n, [&] { rc = qsxNamedOpen(kind, name, QSXOpenMode::open, 0, &h); });
      if (rc != 0) {
        EXPECT_TRUE(hit) << rc;
        EXPECT_EQ(qsxNamedOpenObjectCount(), 0u);
      } else {
        EXPECT_EQ(useObject(kind, h), 0);
        EXPECT_EQ(qsxNamedClose(h), 0);
      }
      EXPECT_TRUE(exists(name));
      EXPECT_EQ(holder.cmd("nuse"), "0");
    }
    EXPECT_FALSE(hit) << "open never got through";
    EXPECT_EQ(holder.cmd("nrelease"), "0");
    EXPECT_EQ(leftovers(), "");
  }
}

TEST_F(Hardening, ObjectsOpenToOthersAreRefused) {
  for (QSXNamedKind kind : kKinds) {
    SCOPED_TRACE(kindWord(kind));
    const std::string name = std::string(kindWord(kind)) + token_ + "mode";
    Peer owner;
    ASSERT_TRUE(owner.started());
    ASSERT_EQ(owner.cmd("nhold create " + std::string(kindWord(kind)) + " " + name), "0");
    // Another user could write into it: nobody joins it.
    ASSERT_EQ(chmod(qsxSystemObjectPath(name).c_str(), 0666), 0);
    QSXObjHandle h = 0;
    EXPECT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::open, 0, &h), EACCES);
    EXPECT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::createOrOpen, 4096, &h), EACCES);
    EXPECT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::create, 4096, &h), EACCES);
    EXPECT_EQ(qsxNamedOpenObjectCount(), 0u);
    EXPECT_TRUE(exists(name));
    EXPECT_EQ(owner.cmd("nrelease"), "0");
  }
}

TEST_F(Hardening, ObjectsOfAnotherUserAreRefusedAndLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const uid_t other = 65534;
  for (QSXNamedKind kind : kKinds) {
    SCOPED_TRACE(kindWord(kind));
    const std::string name = std::string(kindWord(kind)) + token_ + "uid";
    {
      // Held by a live process of another user.
      Peer owner;
      ASSERT_TRUE(owner.started());
      ASSERT_EQ(owner.cmd("setuid " + std::to_string(other)), "0");
      ASSERT_EQ(owner.cmd("nhold create " + std::string(kindWord(kind)) + " " + name), "0");
      QSXObjHandle h = 0;
      EXPECT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::open, 0, &h), EACCES);
      EXPECT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::createOrOpen, 4096, &h), EACCES);
      EXPECT_EQ(qsxNamedOpenObjectCount(), 0u);
      EXPECT_EQ(owner.cmd("nuse"), "0");
      EXPECT_EQ(owner.cmd("nrelease"), "0");
    }
    EXPECT_EQ(leftovers(), "");
    // Left behind by another user, nobody holding it: neither removed nor taken over.
    const std::string path = qsxSystemObjectPath(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(fchown(fd, other, other), 0);
    close(fd);
    QSXObjHandle h = 0;
    EXPECT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::create, 4096, &h), EACCES);
    EXPECT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::open, 0, &h), EACCES);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other);
    EXPECT_EQ(st.st_size, 4096);
    unlink(path.c_str());
  }
}

TEST_F(Hardening, FullShmIsAnErrorNeverABusFault) {
  const std::string token = token_;
  int status = inSmallShm([token]() -> int {
    QSXObjHandle big = 0, fits = 0, lock = 0, late = 0;
    // 2 MB do not fit 1 MB: refused at creation, and nothing is left.
    if (qsxNamedOpen(QSXNamedKind::mapping, "SHMEM32" + token + "big", QSXOpenMode::create,
                     2 << 20, &big) != ENOSPC)
      return 10;
    if (access(qsxSystemObjectPath("SHMEM32" + token + "big").c_str(), F_OK) == 0) return 11;
    // What fits is backed: every byte can be written.
    if (qsxNamedOpen(QSXNamedKind::mapping, "SHMEM32" + token + "fits", QSXOpenMode::create,
                     512 << 10, &fits) != 0)
      return 12;
    uint64_t size = 0;
    unsigned char *p = static_cast<unsigned char *>(qsxNamedMappingBase(fits, &size));
    for (uint64_t i = 0; i < size; i += 4096) p[i] = 1;
    if (qsxNamedOpen(QSXNamedKind::mutex, "SEM32" + token + "lock", QSXOpenMode::create, 0,
                     &lock) != 0)
      return 13;
    // The rest of the tmpfs is too small for another 768 KB.
    if (qsxNamedOpen(QSXNamedKind::mapping, "SHMEM32" + token + "late", QSXOpenMode::create,
                     768 << 10, &late) != ENOSPC)
      return 14;
    if (qsxNamedClose(fits) != 0 || qsxNamedClose(lock) != 0) return 15;
    return 0;
  });
  if (status == -1) GTEST_SKIP() << "no private mount namespace on this machine";
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Hardening, PosterKilledBeforeItsWakeLeavesNoWaiterAsleep) {
  const std::string name = QSXSharedKey(key().c_str(), 'W').semaphoreName();
  QSXObjHandle own = 0;
  ASSERT_EQ(qsxNamedOpen(QSXNamedKind::event, name, QSXOpenMode::create, 0, &own), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Peer waiter, poster;
    ASSERT_TRUE(waiter.started() && poster.started());
    ASSERT_EQ(waiter.cmd("event open " + key() + " W"), "0");
    ASSERT_EQ(poster.cmd("event open " + key() + " W"), "0");
    // Without limit in round 0, with a long limit in round 1.
    waiter.send(round == 0 ? "wait -1" : "wait 30000");
    EXPECT_EQ(waiter.reply(300), "<timeout>");  // asleep
    poster.send("postdie");
    EXPECT_EQ(poster.reply(5000), "<eof>");  // killed between setting the flag and the wake
    poster.kill9();                          // reaps it (it is ours and not reaped yet)
    // The waiter looks at the flag again within its slice of one second.
    EXPECT_EQ(waiter.reply(3000), "0");
    if (HasFailure()) (void)qsxEventPost(own);  // never leave the waiter asleep
  }
  EXPECT_EQ(qsxNamedClose(own), 0);
}

TEST_F(Hardening, FourProcessesChurnOneMutexUnderRandomKills) {
  const std::string name = "SEM32" + token_ + "churn";
  unsigned seed = static_cast<unsigned>(std::random_device()());
  if (const char *s = std::getenv("KOV_TEST_SEED")) seed = static_cast<unsigned>(std::atol(s));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with KOV_TEST_SEED)");
  std::mt19937 random(seed);
  std::unique_ptr<Peer> peers[4];
  for (auto &p : peers) {
    p.reset(new Peer);
    ASSERT_TRUE(p->started());
    p->send("churn " + name + " 1000000");
  }
  for (int round = 0; round < 12; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    auto &victim = peers[random() % 4];
    victim->kill9();  // possibly while it holds the mutex, or inside create or close
    victim.reset(new Peer);
    ASSERT_TRUE(victim->started());
    victim->send("churn " + name + " 1000000");
  }
  for (auto &p : peers) p->kill9();
  // Whatever the kills left, the mutex works for the next processes and vanishes after them.
  for (auto &p : peers) {
    p.reset(new Peer);
    ASSERT_TRUE(p->started());
    p->send("churn " + name + " 200");
  }
  for (auto &p : peers) EXPECT_EQ(p->reply(60000), "0");
  for (auto &p : peers) p.reset();
  EXPECT_FALSE(exists(name));
}

// A child forked (without exec) while this process held an object shares the open file
// descriptions of its holds. After this process closes, the other holder's close and every new
// create and open go through at once, while the child still sleeps.
TEST_F(Hardening, ForkedChildBlocksNoOpenOrClose) {
  for (QSXNamedKind kind : kKinds) {
    SCOPED_TRACE(kindWord(kind));
    const std::string word = kindWord(kind);
    const std::string name = word + token_ + "fork";
    QSXObjHandle own = 0;
    ASSERT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::create, 4096, &own), 0);
    Peer other;
    ASSERT_TRUE(other.started());
    ASSERT_EQ(other.cmd("nhold open " + word + " " + name), "0");
    struct Child {
      pid_t pid = fork();
      ~Child() {
        if (pid > 0) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
      }
    } child;
    if (child.pid == 0) {
      for (;;) pause();  // sleeps until the test kills it
    }
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(qsxNamedClose(own), 0);
    EXPECT_EQ(other.cmd("nuse", 5000), "0");
    EXPECT_EQ(other.cmd("nrelease", 5000), "0");
    EXPECT_FALSE(exists(name));
    // The name is free again for a new object and its second holder.
    ASSERT_EQ(qsxNamedOpen(kind, name, QSXOpenMode::create, 4096, &own), 0);
    EXPECT_EQ(other.cmd("nhold open " + word + " " + name, 5000), "0");
    EXPECT_EQ(other.cmd("nrelease", 5000), "0");
    EXPECT_EQ(qsxNamedClose(own), 0);
    EXPECT_FALSE(exists(name));
  }
}
