// Test support: connections and processes of another user (65534), a stranger or a member of this
// process's group, against a loopback or Unix-domain listener.
// Needs root (the processes give up their user for good).
#pragma once
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/os/socket.h"

const uint32_t kStranger = 65534;

// A child process that runs as user and group 65534 for good (only system calls: this process
// has threads). Its pid, or -1.
template <class Body> pid_t asUser(uint32_t uid, uint32_t gid, Body body) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(uid, uid, uid) != 0)
    ::_exit(2);
  body();
  ::_exit(0);
}
template <class Body> pid_t asStranger(Body body) { return asUser(kStranger, kStranger, body); }
// A child process of user 65534 whose group is this process's group: a member of the owner's
// group.
template <class Body> pid_t asGroupMember(Body body) { return asUser(kStranger, ::getgid(), body); }

inline void endChild(pid_t child) {
  if (child <= 0) return;
  (void)::kill(child, SIGKILL);
  int status;
  (void)::waitpid(child, &status, 0);
}

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// `count` connections that `connectOne` (-1 when it failed) makes in a child process of user
// `uid` and group `gid`, handed to this process (their sockets stay that user's). Empty when
// they could not be made.
template <class Connect>
std::vector<int> connectionsAs(uint32_t uid, uint32_t gid, int count, Connect connectOne) {
  std::vector<int> fds;
  int channel[2];
  if (osSocketHandOffPair(channel) != 0) return fds;
  const pid_t child = asUser(uid, gid, [&] {
    for (int i = 0; i < count; ++i) {
      const int fd = connectOne();
      if (fd < 0) ::_exit(3);
      while (osSocketPassDescriptor(channel[1], fd) == EAGAIN) ::usleep(1000);
      ::close(fd);
    }
  });
  for (int i = 0; child > 0 && i < count; ++i) {
    if (osSocketWaitReadable(channel[0], 10000) != 0) break;
    const int fd = osSocketReceiveDescriptor(channel[0]);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  endChild(child);
  (void)osSocketClose(channel[0]);
  (void)osSocketClose(channel[1]);
  if (fds.size() != static_cast<size_t>(count)) {
    for (int fd : fds) (void)osSocketClose(fd);
    fds.clear();
  }
  return fds;
}

// `count` connections to 127.0.0.1:`port` made by user 65534.
inline std::vector<int> strangerConnections(uint16_t port, int count) {
  const sockaddr_in to = loopback(port);
  return connectionsAs(kStranger, kStranger, count, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr *address = reinterpret_cast<const sockaddr *>(&to);
    return fd >= 0 && ::connect(fd, address, sizeof to) == 0 ? fd : -1;
  });
}

// A process of user 65534 that opens connections to 127.0.0.1:`port` as fast as it can, holds
// the last 800 and closes the oldest for each new one: each connect waits for its handshake, or
// (`waits` false) none does. Its pid.
inline pid_t flooder(uint16_t port, bool waits) {
  const sockaddr_in to = loopback(port);
  return asStranger([&] {
    int held[800];
    for (int &fd : held) fd = -1;
    for (unsigned i = 0;; i = (i + 1) % 800) {
      if (held[i] >= 0) ::close(held[i]);
      held[i] = ::socket(AF_INET, SOCK_STREAM | (waits ? 0 : SOCK_NONBLOCK), 0);
      if (held[i] >= 0) (void)::connect(held[i], reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
  });
}

// `count` connections to the Unix-domain socket at `path` made by a member of this process's
// group (user 65534).
inline std::vector<int> groupMemberConnections(const std::string &path, int count) {
  return connectionsAs(kStranger, ::getgid(), count,
                       [&] { return osSocketConnectUnix(path.c_str()); });
}

// A process of a member of this process's group that holds `count` silent connections to the
// Unix-domain socket at `path`, opening each again (10 times a second at most) once the service
// closed it. Its pid.
inline pid_t silentGroupMember(const std::string &path, int count) {
  return asGroupMember([&] {
    std::vector<int> held(static_cast<size_t>(count), -1);
    for (;;) {
      for (int &fd : held) {
        if (fd >= 0) {
          char b[64];
          const long n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(fd);
            fd = -1;
          }
        }
        if (fd < 0) fd = osSocketConnectUnix(path.c_str());
      }
      ::usleep(100000);
    }
  });
}
