// The instance's secrets against another user of the machine. The key file a TCP/IP worker reads
// at each opening: a FIFO, a link, a file of another user or one that others may write stands in
// the key's place, and the worker neither waits on it nor takes it. The name secret: another user
// who takes the names an instance's objects would have without it keeps nothing from starting.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/shm/namedobject.h"
#include "tests/programs/server/workerservice.h"
#include "tests/support/testutil.h"

namespace {

class WorkerKeyTest : public WorkerServiceTest {
protected:
  // The verdict for a client that holds `secret` (-1: the opening failed).
  int verdictFor(const std::string &secret) {
    QSXComInterface c(params_);
    c.load(type_);
    c.init(1);
    c.open();
    const int verdict = proveOver(c, &secret);
    c.close();
    return verdict;
  }
};

TEST_F(WorkerKeyTest, AnUnusableKeyIsRefusedWithoutWaitingAndLogged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  startService(QSX_COMM_TCPIP);
  const std::string key = dir() + QSX_INSTANCE_KEY_FILE;
  const std::string secret = instanceSecretOf(dir());
  ASSERT_EQ(secret.size(), 32u);
  ASSERT_EQ(verdictFor(secret), 0);
  const std::string saved = dir() + "saved.key";
  ASSERT_EQ(::rename(key.c_str(), saved.c_str()), 0);
  const std::string copy = readFileBytes(saved);

  const struct {
    const char *what;
    const char *fault;
  } cases[] = {{"fifo", "is not a regular file"},
               {"link", "is a symbolic link"},
               {"foreign", "is owned by user 65534"},
               {"open", "is writable by other users"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kind = c.what;
    (void)::unlink(key.c_str());
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(key.c_str(), 0640), 0);
    } else if (kind == "link") {
      ASSERT_EQ(::symlink(saved.c_str(), key.c_str()), 0);
    } else {
      ASSERT_TRUE(writeFileBytes(key, copy));
      ASSERT_EQ(::chmod(key.c_str(), kind == "open" ? 0642 : 0640), 0);
      if (kind == "foreign") {
        ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
      }
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(verdictFor(secret), 216);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    const std::string log = readFileBytes(dir() + "kovdiag.log");
    EXPECT_NE(log.find(key + " " + c.fault), std::string::npos) << log;
  }
  (void)::unlink(key.c_str());
  ASSERT_EQ(::rename(saved.c_str(), key.c_str()), 0);
  EXPECT_EQ(verdictFor(secret), 0);
}

// Another user (nobody) creates empty files at the names that the instance's master table, its
// client table and its first worker slots would have without the name secret, before the
// instance starts. The instance starts and serves: its objects' names carry the secret part,
// which nobody without read access to the instance's files can compute.
TEST_F(WorkerKeyTest, NamesTakenBeforeTheStartDoNotKeepTheInstanceFromServing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::vector<std::string> squatted = {"SHMEM32" + token_ + "kovmastr.datE",
                                       "SHMEM32" + token_ + "kovmastr.datA",
                                       "SHMEM32" + token_ + "kovsrv.datA",
                                       "SEM32" + token_ + "COMSRVA"};
  for (int slot = 0; slot < 4; ++slot)
    squatted.push_back("SEM32" + token_ + "SEM_CL_EMTRY" + std::to_string(slot) + "A");
  std::vector<std::string> squattedPaths;
  for (const std::string &name : squatted) squattedPaths.push_back("/dev/shm/" + name);
  ASSERT_TRUE(createFilesAsUser(65534, squattedPaths));

  startService(QSX_COMM_TCPIP);
  EXPECT_EQ(verdictFor(instanceSecretOf(dir())), 0);
  struct stat st;
  ASSERT_EQ(::stat((dir() + QSX_NAME_KEY_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);  // only owner and group read the name secret
  for (const std::string &name : squatted) {
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, 65534u) << name;  // left alone, not used
    (void)::unlink(("/dev/shm/" + name).c_str());
  }
}

}  // namespace
