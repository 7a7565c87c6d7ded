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

#include "engine/server/settings.h"
#include "services/shm/namedobject.h"
#include "tests/support/testutil.h"

extern char **environ;

// One helper process: send() writes a command line, reply() reads one line.
class ServerPeer {
public:
  explicit ServerPeer(const std::string &program = SERVER_PEER_PATH,
                      const std::vector<std::string> &args = {}) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
  }
  ~ServerPeer() {
    if (pid_ > 0) {
      send("exit");
      if (reply(5000) != "bye") kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (toPeer_ >= 0) close(toPeer_);
    if (fromPeer_ >= 0) close(fromPeer_);
  }
  ServerPeer(const ServerPeer &) = delete;
  ServerPeer &operator=(const ServerPeer &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void send(const std::string &line) {
    std::string l = line + "\n";
    ssize_t n = write(toPeer_, l.data(), l.size());
    (void)n;
  }
  std::string reply(int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return "<timeout>";
      pollfd p{fromPeer_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[512];
      ssize_t n = read(fromPeer_, buf, sizeof buf);
      if (n <= 0) return "<eof>";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  std::string cmd(const std::string &line, int ms = 20000) {
    send(line);
    return reply(ms);
  }
  void kill9() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int toPeer_ = -1;
  int fromPeer_ = -1;
  std::string buffer_;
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
