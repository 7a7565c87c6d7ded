// A helper process driven over pipes: one command line in, one reply line out. Multi-process
// tests use it to fix the interleaving and to wait with time-outs instead of sleeping.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

class KovPipePeer {
public:
  // Starts `program` with `args`; its standard input and output are the two pipes. A peer that
  // does not start leaves started() false. `replyMs` is the default wait for one reply line.
  explicit KovPipePeer(const std::string &program, const std::vector<std::string> &args = {},
                       int replyMs = 10000)
      : replyMs_(replyMs) {
    signal(SIGPIPE, SIG_IGN);  // a peer that died must not take the test with it
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
  }
  // Asks the peer to exit ("exit", answered "bye"); kills it when it does not, then reaps it.
  ~KovPipePeer() {
    if (pid_ > 0) {
      send("exit");
      if (reply(5000) != "bye") kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (toPeer_ >= 0) close(toPeer_);
    if (fromPeer_ >= 0) close(fromPeer_);
  }
  KovPipePeer(const KovPipePeer &) = delete;
  KovPipePeer &operator=(const KovPipePeer &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes one command line; false when it could not be written whole.
  bool send(const std::string &line) {
    const std::string l = line + "\n";
    return write(toPeer_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  // One reply line; "<timeout>" when none came within `ms` (the default wait when negative),
  // "<eof>" when the peer closed its output.
  std::string reply(int ms = -1) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? replyMs_ : ms);
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "<timeout>";
      pollfd p{fromPeer_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[512];
      const ssize_t n = read(fromPeer_, buf, sizeof buf);
      if (n <= 0) return "<eof>";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  std::string cmd(const std::string &line, int ms = -1) {
    if (!send(line)) return "<write>";
    return reply(ms);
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
  int replyMs_;
  pid_t pid_ = -1;
  int toPeer_ = -1;
  int fromPeer_ = -1;
  std::string buffer_;
};
