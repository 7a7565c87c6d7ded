// Test harness of the shared-object tests: a helper peer process driven over pipes, and a fixture
// that gives each test unique object names and checks that nothing is left behind.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pipepeer.h"

#include "services/shm/namedobject.h"

extern char **environ;

// One helper peer: send() writes a command line, reply() reads one line (10 s at most).
class Peer : public KovPipePeer {
public:
  Peer() : KovPipePeer(SHM_PEER_PATH) {}
};

// Unique names per test; after each test no named object of the test may remain, in this process
// or in /dev/shm.
class ShmTest : public ::testing::Test {
protected:
  void SetUp() override {
    static int counter = 0;
    token_ = "kovt" + std::to_string(getpid()) + "x" + std::to_string(++counter);
  }
  void TearDown() override {
    EXPECT_EQ(qsxNamedOpenObjectCount(), 0u) << "objects left open in this process";
    EXPECT_EQ(leftovers(), "") << "objects left in /dev/shm";
  }
  // A key name unique to this test, shaped like an instance path.
  std::string key(const std::string &what = "kovmastr.dat") const {
    return "/tmp/" + token_ + "/" + what;
  }
  std::string leftovers() const {
    std::string found;
    if (DIR *d = opendir("/dev/shm")) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name).find(token_) != std::string::npos) found += e->d_name + std::string(" ");
      closedir(d);
    }
    return found;
  }
  bool exists(const std::string &objectName) const {
    return access(qsxSystemObjectPath(objectName).c_str(), F_OK) == 0;
  }
  std::string token_;
};
