// Named file mappings: states, lifetime across processes, stale objects, commit.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "common/base/syscalls.h"
#include "services/shm/semaphore.h"
#include "services/shm/sharedmemory.h"
#include "tests/services/shm/peer.h"
#include "tests/support/syscallguard.h"

using SharedMemoryTest = ShmTest;

// A key alone opens an existing mapping, and a key with a size creates one. owner() tells which
// form was used, not whether it worked: the failed create below still reports 1. The state
// separates an empty key from a name that is missing.
TEST_F(SharedMemoryTest, EmptyKeyAndMissingNameAndBadSize) {
  QSXSharedMemory emptyOpen{QSXSharedKey("")};
  QSXSharedMemory emptyCreate(QSXSharedKey(""), 4096);
  EXPECT_EQ(emptyOpen.get_state(), QSX_SHMEM_EMPTY_KEY);
  EXPECT_EQ(emptyCreate.get_state(), QSX_SHMEM_EMPTY_KEY);
  EXPECT_EQ(emptyCreate.owner(), 1u);
  EXPECT_EQ(emptyCreate.pointer(), nullptr);

  QSXSharedMemory missing{QSXSharedKey(key().c_str(), 'B')};
  EXPECT_EQ(missing.get_state(), QSX_SHMEM_OPEN_FAILED);
  EXPECT_EQ(missing.owner(), 0u);
  EXPECT_EQ(missing.pointer(), nullptr);
  EXPECT_EQ(QSXSharedMemory::isAccessable(QSXSharedKey(key().c_str(), 'B')), 0);
  EXPECT_EQ(QSXSharedMemory::isAccessable(QSXSharedKey("")), 0);

  QSXSharedMemory zero(QSXSharedKey(key().c_str()), 0);
  EXPECT_EQ(zero.get_state(), QSX_SHMEM_CREATE_FAILED);
  EXPECT_EQ(zero.pointer(), nullptr);
}

TEST_F(SharedMemoryTest, CreateOpenShareBytesAndLastCloseRemoves) {
  QSXSharedKey k(key().c_str(), 'B');
  // Held by pointer so that the creator's object can be destroyed in mid-test, while the peer
  // still has the mapping open.
  auto owner = std::make_unique<QSXSharedMemory>(k, 10000);
  ASSERT_EQ(owner->get_state(), QSX_SHMEM_OK);
  EXPECT_EQ(owner->owner(), 1u);
  EXPECT_EQ(owner->get_size(), 10000u);
  EXPECT_STREQ(owner->get_key().get_key(), k.get_key());
  EXPECT_EQ(owner->get_key().get_ID(), 'B');
  unsigned char *p = static_cast<unsigned char *>(owner->pointer());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[9999], 0);

  // Created for owner and group only, whatever the umask.
  struct stat st;
  ASSERT_EQ(stat(qsxSystemObjectPath(k.mappingName()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // Commit inside the mapping gives the address; outside fails with state 1.
  EXPECT_EQ(owner->append(100, 9900), p + 9900);
  // The commit covered bytes 9900 to 9999. 9900 + 100 is exactly the size of 10000, the furthest
  // range that still lies inside.
  EXPECT_EQ(owner->get_state(), QSX_SHMEM_OK);
  p[9950] = 77;

  // A second create of a live mapping: state 1, owner 1, no view.
  QSXSharedMemory again(k, 10000);
  // The refused create must also leave the live mapping alone: the reader below still finds the 77
  // at offset 9950.
  EXPECT_EQ(again.get_state(), QSX_SHMEM_CREATE_FAILED);
  EXPECT_EQ(again.owner(), 1u);
  EXPECT_EQ(again.pointer(), nullptr);

  {
    // The inner block ends this view before the peer comes in. A reader still open at the end of
    // the test would keep the name alive and fail the last checks.
    QSXSharedMemory reader(k);
    ASSERT_EQ(reader.get_state(), QSX_SHMEM_OK);
    EXPECT_EQ(reader.owner(), 0u);
    EXPECT_EQ(static_cast<unsigned char *>(reader.pointer())[9950], 77);
    EXPECT_EQ(QSXSharedMemory::isAccessable(k), 1);
  }

  Peer peer;
  ASSERT_TRUE(peer.started());
  EXPECT_EQ(peer.cmd("mapopen " + key() + " B"), "0");
  EXPECT_EQ(peer.cmd("mapread 9950"), "77");
  EXPECT_EQ(peer.cmd("mapcreate " + key() + " B 100"), "1");  // live in another process
  // The refused create has replaced the peer's earlier mapping object, so the peer must open the
  // mapping again before it can write.
  EXPECT_EQ(peer.cmd("mapopen " + key() + " B"), "0");
  EXPECT_EQ(peer.cmd("mapwrite 5 9"), "0");
  EXPECT_EQ(p[5], 9);

  // The creator goes first: the peer still holds the mapping, so it stays.
  owner.reset();
  EXPECT_TRUE(exists(k.mappingName()));
  EXPECT_EQ(peer.cmd("mapread 5"), "9");
  EXPECT_EQ(peer.cmd("mapclose"), "0");
  EXPECT_FALSE(exists(k.mappingName()));
  EXPECT_EQ(QSXSharedMemory::isAccessable(k), 0);
}

TEST_F(SharedMemoryTest, AppendOutsideTheMappingFails) {
  QSXSharedMemory m(QSXSharedKey(key().c_str()), 4096);
  ASSERT_EQ(m.get_state(), QSX_SHMEM_OK);
  // The mapping has 4096 bytes. The cases start at its end, exceed it from offset 0, and straddle
  // the end (4095 + 2 = 4097). In the last two, size + offset wraps round to 0, so a check of the
  // plain sum against 4096 would let them through.
  struct Case {
    unsigned long size, offset;
  } bad[] = {{1, 4096}, {4097, 0}, {2, 4095}, {~0ul, 1}, {1, ~0ul}};
  for (const Case &c : bad) {
    SCOPED_TRACE(std::to_string(c.size) + "@" + std::to_string(c.offset));
    // Reset for each case, so that the failure state checked below comes from this append and not
    // from the one before.
    m.set_state(QSX_SHMEM_OK);
    EXPECT_EQ(m.append(c.size, c.offset), nullptr);
    EXPECT_EQ(m.get_state(), QSX_SHMEM_CREATE_FAILED);
  }
  // A failed commit must not keep the mapping alive: it is gone with the object (TearDown).
}

TEST_F(SharedMemoryTest, StaleMappingOfKilledCreator) {
  QSXSharedKey k(key().c_str(), 'A');
  {
    Peer creator;
    ASSERT_TRUE(creator.started());
    EXPECT_EQ(creator.cmd("mapcreate " + key() + " A 8192"), "0");
    EXPECT_EQ(creator.cmd("mapwrite 100 42"), "0");
    // SIGKILL lets no destructor or exit handler run, which is what leaves the name behind.
    creator.kill9();
  }
  // Left behind, but no live process holds it: opening treats it as missing and removes it.
  EXPECT_TRUE(exists(k.mappingName()));
  // This query changes what it looks at: it removes the stale object. The check that the name is
  // still there therefore has to come before it.
  EXPECT_EQ(QSXSharedMemory::isAccessable(k), 0);
  EXPECT_FALSE(exists(k.mappingName()));

  {
    // The query above removed the first stale object, so a second killed creator has to leave
    // another one.
    Peer creator;
    ASSERT_TRUE(creator.started());
    EXPECT_EQ(creator.cmd("mapcreate " + key() + " A 8192"), "0");
    EXPECT_EQ(creator.cmd("mapwrite 100 42"), "0");
    creator.kill9();
  }
  // Creating over a stale object succeeds and gives fresh, zeroed memory.
  QSXSharedMemory m(k, 4096);
  ASSERT_EQ(m.get_state(), QSX_SHMEM_OK);
  // Neither the old size of 8192 nor the 42 written at offset 100 carries over to the new object.
  EXPECT_EQ(m.get_size(), 4096u);
  EXPECT_EQ(static_cast<unsigned char *>(m.pointer())[100], 0);
}

TEST_F(SharedMemoryTest, LongKeyNamesTheSameObjectInEveryProcess) {
  // With 400 letters the name is past the 255 characters that are kept as they are, so it is
  // shortened by a digest. The peer gets only the full key and must work out the same short name
  // by itself.
  std::string longKey = key(std::string(400, 'n'));
  QSXSharedMemory m(QSXSharedKey(longKey.c_str(), 'C'), 4096);
  ASSERT_EQ(m.get_state(), QSX_SHMEM_OK);
  static_cast<unsigned char *>(m.pointer())[1] = 5;
  Peer peer;
  ASSERT_TRUE(peer.started());
  EXPECT_EQ(peer.cmd("mapopen " + longKey + " C"), "0");
  EXPECT_EQ(peer.cmd("mapread 1"), "5");
}

TEST_F(SharedMemoryTest, NoDescriptorLeftOpenAndNoneInherited) {
  // The count includes ".", ".." and the descriptor of the directory being read. These are the
  // same at each call, so only the difference between two counts means anything.
  auto countFds = [] {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
      while (readdir(d)) ++n;
      closedir(d);
    }
    return n;
  };
  Peer peer;  // started before counting: its pipes stay open
  ASSERT_TRUE(peer.started());
  int before = countFds();
  {
    QSXSharedMemory m1(QSXSharedKey(key().c_str(), 'A'), 4096);
    QSXSharedMemory m2(QSXSharedKey(key().c_str(), 'A'));
    // The refused create and the missing open are here because failing paths must close their
    // descriptors too.
    QSXSharedMemory m3(QSXSharedKey(key().c_str(), 'A'), 4096);  // refused
    QSXSharedMemory m4(QSXSharedKey(key().c_str(), 'Z'));        // missing
    ASSERT_EQ(m1.get_state(), QSX_SHMEM_OK);
    ASSERT_EQ(m2.get_state(), QSX_SHMEM_OK);
    EXPECT_EQ(QSXSharedMemory::isAccessable(QSXSharedKey(key().c_str(), 'A')), 1);
    // A process started now inherits none of the descriptors that hold the objects.
    Peer child;
    ASSERT_TRUE(child.started());
    // The peer counts only descriptors whose target lies under /dev/shm/, so its own pipes do not
    // disturb the result. m1 and m2 are still open in this process at this point.
    EXPECT_EQ(child.cmd("fds"), "0");
  }
  EXPECT_EQ(countFds(), before);
}

TEST_F(SharedMemoryTest, ProcessEndingWithObjectsOpenGivesThemBack) {
  QSXSharedKey k(key().c_str(), 'D');
  Peer peer;
  ASSERT_TRUE(peer.started());
  EXPECT_EQ(peer.cmd("mapcreate " + key() + " D 4096"), "0");
  EXPECT_EQ(peer.cmd("event create " + key() + " D"), "0");
  EXPECT_TRUE(exists(k.mappingName()));
  EXPECT_TRUE(exists(k.semaphoreName()));
  // quitnow leaves through std::exit, which does not destroy the local objects of main. The names
  // must therefore be given back at process exit without the help of those destructors.
  EXPECT_EQ(peer.cmd("quitnow"), "bye");
  // The peer writes "bye" before it calls exit, so the reply alone does not mean that the names
  // are gone.
  peer.reap();
  EXPECT_FALSE(exists(k.mappingName()));
  EXPECT_FALSE(exists(k.semaphoreName()));
}

TEST_F(SharedMemoryTest, FailedCreationStepsLeaveNothingBehind) {
  // Static, because the replacement calls are lambdas without captures and can reach the error
  // number only this way.
  static int failErrno = 0;
  struct Case {
    const char *name;
    void (*inject)(CoSysCalls &);
  } cases[] = {
      {"fchmod", [](CoSysCalls &t) {
         t.fchmod = [](int, unsigned) { errno = failErrno; return -1; };
       }},
      {"ftruncate", [](CoSysCalls &t) {
         t.ftruncate = [](int, int64_t) { errno = failErrno; return -1; };
       }},
  };
  // Both calls work on a descriptor, so the object has already been opened when either of them
  // fails, and creation has to undo that step.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    failErrno = ENOSPC;
    KovSysCallsGuard saved;
    c.inject(coSysCalls());
    QSXSharedMemory m(QSXSharedKey(key().c_str()), 4096);
    QSXOSMutexSem mutex;
    int mutexRc = mutex.create(QSXSharedKey(key().c_str()));
    // The real calls are put back before the checks and before the second round of creation.
    saved.restore();
    EXPECT_EQ(m.get_state(), QSX_SHMEM_CREATE_FAILED);
    EXPECT_EQ(m.pointer(), nullptr);
    EXPECT_EQ(mutexRc, ENOSPC);
    // m is still in scope, so its cleanup must have happened inside the failed constructor, not in
    // the destructor.
    EXPECT_EQ(leftovers(), "");
    // With the calls working again the same names are created normally.
    QSXSharedMemory again(QSXSharedKey(key().c_str()), 4096);
    EXPECT_EQ(again.get_state(), QSX_SHMEM_OK);
    // The same mutex object is used again: a failed create must leave it fit for another try.
    ASSERT_EQ(mutex.create(QSXSharedKey(key().c_str())), 0);
    EXPECT_EQ(mutex.close(), 0);
  }
}
