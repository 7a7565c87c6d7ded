// Test harness of the server-table tests: a temporary instance directory with its "kovsrv.ini",
// a helper peer process driven over pipes, and the check that a test leaves no named object.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pipepeer.h"

#include "engine/server/settings.h"
#include "services/shm/namedobject.h"
#include "tests/support/testutil.h"

extern char **environ;

// One helper process: send() writes a command line, reply() reads one line.
class ServerPeer : public KovPipePeer {
public:
  explicit ServerPeer(const std::string &program = SERVER_PEER_PATH,
                      const std::vector<std::string> &args = {})
      : KovPipePeer(program, args, 20000) {}
};

// Writes a "kovsrv.ini" for the instance directory `dir` (work and linguistic paths inside it).
inline bool writeInstanceIni(const std::string &dir, const std::string &daemonSection = "") {
  std::string ini = "[Instance]\nKOVWORKSRV=" + dir + "work/\nKOVNLPSSRV=" + dir + "ling/\n" +
                    daemonSection;
  return writeFileBytes(dir + "kovsrv.ini", ini);
}

// A fresh instance directory per test; afterwards no named object of it may remain, in this
// process or in /dev/shm.
class InstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(writeInstanceIni(dir_.path(), daemonSection()));
    std::string p = dir_.path();
    token_.clear();
    for (char c : p) token_ += c == '/' ? 'j' : c;
    openAtStart_ = qsxNamedOpenObjectCount();
  }
  void TearDown() override {
    EXPECT_EQ(qsxNamedOpenObjectCount(), openAtStart_) << "objects left open in this process";
    EXPECT_EQ(leftovers(), "") << "objects left in /dev/shm";
  }
  virtual std::string daemonSection() const { return ""; }
  std::string leftovers() const {
    std::string found;
    if (DIR *d = opendir("/dev/shm")) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name).find(token_) != std::string::npos)
          found += e->d_name + std::string(" ");
      closedir(d);
    }
    return found;
  }
  std::unique_ptr<QSXSettings> settings() const {
    std::unique_ptr<QSXSettings> s(new QSXSettings(QSXLocation(dir_.path().c_str()), 1));
    s->init();
    return s;
  }
  const std::string &dir() const { return dir_.path(); }

  KovTempDir dir_{"kovsrv"};
  std::string token_;
  size_t openAtStart_ = 0;
};
