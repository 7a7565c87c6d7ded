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

#include "services/shm/namedobject.h"

extern char **environ;

// One helper peer: send() writes a command line, reply() reads one line (10 s at most).
class Peer {
public:
  Peer() {
    signal(SIGPIPE, SIG_IGN);  // a peer that died must not take the test with it
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char *argv[] = {const_cast<char *>(SHM_PEER_PATH), nullptr};
    if (posix_spawn(&pid_, SHM_PEER_PATH, &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
  }
  ~Peer() {
    if (pid_ > 0) {
      send("exit");
      std::string bye = reply(5000);
      if (bye != "bye") kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (toPeer_ >= 0) close(toPeer_);
    if (fromPeer_ >= 0) close(fromPeer_);
  }
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  bool started() const { return pid_ > 0; }

  void send(const std::string &line) {
    std::string l = line + "\n";
    ssize_t n = write(toPeer_, l.data(), l.size());
    (void)n;
  }
  // One reply line, or "<timeout>" when none came within `ms`.
  std::string reply(int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return "<timeout>";
      pollfd p{fromPeer_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[256];
      ssize_t n = read(fromPeer_, buf, sizeof buf);
      if (n <= 0) return "<eof>";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  std::string cmd(const std::string &line) {
    send(line);
    return reply();
  }
  // Reaps a peer that ends by itself.
  void reap() {
    if (pid_ <= 0) return;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Kills the peer with SIGKILL and reaps it.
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
