// Stream sockets: thin wrappers over the socket calls with EINTR retried, close-on-exec
// descriptors, poll-bounded exact transfers and MSG_NOSIGNAL writes. Every wait of the calls
// here goes through waitFor, the one place that asks the process's interrupt test.
#include "common/os/socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

// A Unix-domain address for path; false (ENAMETOOLONG) when it does not fit.
bool unixAddress(const char *path, sockaddr_un *a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  size_t n = path ? std::strlen(path) : 0;
  if (n == 0 || n >= sizeof a->sun_path) {
    errno = n ? ENAMETOOLONG : EINVAL;
    return false;
  }
  std::memcpy(a->sun_path, path, n);
  return true;
}

// A numeric IPv4 or IPv6 address with port into st; false (EINVAL) for anything else.
bool inetAddress(const char *address, uint16_t port, sockaddr_storage *st, socklen_t *len) {
  std::memset(st, 0, sizeof *st);
  sockaddr_in *v4 = reinterpret_cast<sockaddr_in *>(st);
  sockaddr_in6 *v6 = reinterpret_cast<sockaddr_in6 *>(st);
  if (address && inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *len = sizeof *v4;
    return true;
  }
  if (address && inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    *len = sizeof *v6;
    return true;
  }
  errno = EINVAL;
  return false;
}

int closeKeepingErrno(int fd) {
  int e = errno;
  ::close(fd);
  errno = e;
  return -1;
}

int connectRetried(int fd, const sockaddr *a, socklen_t len) {
  if (::connect(fd, a, len) == 0) return 0;
  if (errno != EINTR) return -1;
  // An interrupted connect goes on in the background: wait until it is done.
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return -1;
  int err = 0;
  socklen_t l = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) return -1;
  errno = err;
  return err ? -1 : 0;
}

std::atomic<bool (*)()> g_waitInterrupt{nullptr};

// The longest poll of a wait while an interrupt test is set: a request recorded just before the
// poll began (the signal then interrupted nothing, or it went to another thread) is still seen
// within this time.
const int kInterruptSliceMs = 250;

// Waits until fd is ready for `events` within ms (negative: no bound): 0, ETIMEDOUT or errno;
// EINTR once the process's interrupt test answers true (asked before every poll).
int waitFor(int fd, short events, int ms) {
  bool (*const test)() = g_waitInterrupt.load();
  pollfd p{fd, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    if (test && test()) return EINTR;
    int slice = ms < 0 ? -1 : ms;
    if (test) {
      if (ms >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        slice = left <= 0 ? 0 : static_cast<int>(left);
      }
      if (slice < 0 || slice > kInterruptSliceMs) slice = kInterruptSliceMs;
    }
    p.revents = 0;
    int r = ::poll(&p, 1, slice);
    if (r > 0) return 0;
    if (r == 0) {
      if (!test || (ms >= 0 && std::chrono::steady_clock::now() >= deadline)) return ETIMEDOUT;
      continue;
    }
    if (errno != EINTR) return errno;
  }
}

} // namespace

int osSocketListenUnix(const char *path, int backlog) {
  sockaddr_un a;
  if (!unixAddress(path, &a)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return closeKeepingErrno(fd);
  // Before listen: no client can connect before the mode is the one intended.
  if (::chmod(path, 0770) != 0 || ::listen(fd, backlog) != 0) {
    const int e = errno;
    ::unlink(path);
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int osSocketListenUnixReplacing(const char *path, int backlog) {
  sockaddr_un a;
  if (!unixAddress(path, &a)) return -1;
  // The directory lock keeps two listeners from judging the same file stale at once.
  const char *slash = std::strrchr(path, '/');
  std::string dir = slash == nullptr ? std::string(".") : std::string(path, slash == path ? 1 : slash - path);
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  while (::flock(dirFd, LOCK_EX) != 0)
    if (errno != EINTR) return closeKeepingErrno(dirFd);
  int result = -1, err = 0;
  struct stat st;
  if (::lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      err = EEXIST;
    } else {
      // A probe that does not wait: refused means nobody listens; connected or a full backlog
      // means a listener holds the socket.
      int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (probe < 0) {
        err = errno;
      } else {
        int rc = ::connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
        int e = rc == 0 ? 0 : errno;
        ::close(probe);
        if (rc == 0 || e == EAGAIN || e == EINPROGRESS || e == EINTR) err = EADDRINUSE;
        else if (e != ECONNREFUSED && e != ENOENT) err = e;
        else if (::unlink(path) != 0 && errno != ENOENT) err = errno;
      }
    }
  } else if (errno != ENOENT) {
    err = errno;
  }
  if (err == 0) {
    result = osSocketListenUnix(path, backlog);
    if (result < 0) err = errno;
  }
  (void)::flock(dirFd, LOCK_UN);
  ::close(dirFd);
  errno = err;
  return result;
}

int osSocketListenTcp(const char *address, uint16_t port, int backlog) {
  sockaddr_storage st;
  socklen_t len = 0;
  if (!inetAddress(address, port, &st, &len)) return -1;
  int fd = ::socket(st.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr *>(&st), len) != 0 || ::listen(fd, backlog) != 0)
    return closeKeepingErrno(fd);
  return fd;
}

void osSocketSetWaitInterrupt(bool (*test)()) { g_waitInterrupt.store(test); }

int osSocketAccept(int listener) {
  for (;;) {
    // With an interrupt test the accept waits through waitFor, which asks the test.
    if (g_waitInterrupt.load()) {
      const int e = waitFor(listener, POLLIN, -1);
      if (e != 0) {
        errno = e;
        return -1;
      }
    }
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int osSocketConnectUnix(const char *path) {
  sockaddr_un a;
  if (!unixAddress(path, &a)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connectRetried(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return closeKeepingErrno(fd);
  return fd;
}

int osSocketOpenPlace(const char *dir, uint32_t owner) {
  if (!dir || dir[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const char *p = dir;
  while (*p) {
    while (*p == '/') ++p;
    const char *end = p;
    while (*end && *end != '/') ++end;
    if (end == p) break;
    const std::string part(p, end);
    if (part == "..") {
      ::close(fd);
      errno = EPERM;
      return -1;
    }
    // O_NOFOLLOW with O_DIRECTORY: a link fails (ENOTDIR or ELOOP), whatever it points to.
    const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return closeKeepingErrno(fd);
    ::close(fd);
    fd = next;
    p = end;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return closeKeepingErrno(fd);
  const uint32_t uid = static_cast<uint32_t>(st.st_uid);
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 0022) != 0 ||
      !(uid == owner || uid == 0 || uid == static_cast<uint32_t>(::geteuid()))) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int osSocketConnectUnixAt(int dirFd, const char *name, int ms, const std::string *ownName) {
  struct stat st;
  if (!name || !*name || std::strchr(name, '/')) {
    errno = EINVAL;
    return -1;
  }
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISSOCK(st.st_mode)) {
    errno = ENOTSOCK;
    return -1;
  }
  // The socket is reached through the directory already opened (its descriptor's name under
  // /proc), so it is the socket of the directory that was checked, whatever the path names now.
  const std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
  sockaddr_un a;
  if (!unixAddress(path.c_str(), &a)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (ownName) {
    sockaddr_un own;
    std::memset(&own, 0, sizeof own);
    own.sun_family = AF_UNIX;
    if (ownName->empty() || ownName->size() >= sizeof own.sun_path) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    std::memcpy(own.sun_path + 1, ownName->data(), ownName->size());
    const socklen_t len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + ownName->size());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&own), len) != 0) return closeKeepingErrno(fd);
  }
  // A Unix-domain connect that does not wait either completes or fails at once: EAGAIN while the
  // listener's queue is full. It is tried again until the bound.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return closeKeepingErrno(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      errno = ETIMEDOUT;
      return -1;
    }
    ::usleep(5000);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return closeKeepingErrno(fd);
  return fd;
}

std::string osSocketPeerAbstractName(int fd) {
  sockaddr_un a;
  socklen_t len = sizeof a;
  std::memset(&a, 0, sizeof a);
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sun_family != AF_UNIX)
    return std::string();
  const size_t head = offsetof(sockaddr_un, sun_path);
  if (len <= head + 1 || a.sun_path[0] != '\0') return std::string();
  return std::string(a.sun_path + 1, len - head - 1);
}

namespace {
// A TCP connect whose handshake has not completed after kConnectHedgeMs gets another attempt
// beside it, up to kConnectAttempts in all. A listener whose queue of clients is full drops a
// new client's first packet, and the kernel sends it again only after 1 s (then 3 s, 7 s, ...);
// a fresh attempt gets in as soon as the queue has room again. A handshake over this machine or
// a near network completes or fails well within kConnectHedgeMs, so it makes a single attempt;
// over a link slower than that the extra attempts are closed as soon as one completes.
const int kConnectHedgeMs = 100;
const size_t kConnectAttempts = 8;

// Starts a non-blocking connect: 0 (under way or done, added to `attempts`), or an errno value.
int startConnect(const sockaddr_storage &st, socklen_t len, pollfd *attempts, size_t *n) {
  const int fd = ::socket(st.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&st), len) != 0 && errno != EINPROGRESS) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  attempts[(*n)++] = pollfd{fd, POLLOUT, 0};
  return 0;
}
}  // namespace

// The attempts are polled together; the first whose handshake completes is kept (blocking
// again, as a connect's socket is), every other one is closed. A failed attempt is dropped; when
// none is left under way the connect fails with the last one's error, as a single connect would.
int osSocketConnectTcp(const char *address, uint16_t port) {
  sockaddr_storage st;
  socklen_t len = 0;
  if (!inetAddress(address, port, &st, &len)) return -1;
  pollfd attempts[kConnectAttempts];
  size_t n = 0, started = 0;
  int error = startConnect(st, len, attempts, &n);
  ++started;
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectHedgeMs);
  int kept = -1;
  while (n > 0 && kept < 0) {
    int ms = -1;
    if (started < kConnectAttempts) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          next - std::chrono::steady_clock::now()).count();
      ms = left > 0 ? static_cast<int>(left) : 0;
    }
    const int ready = ::poll(attempts, n, ms);
    if (ready < 0 && errno != EINTR) {
      error = errno;
      break;
    }
    for (size_t i = 0; ready > 0 && i < n && kept < 0;) {
      if (attempts[i].revents == 0) {
        ++i;
        continue;
      }
      int e = 0;
      socklen_t l = sizeof e;
      if (::getsockopt(attempts[i].fd, SOL_SOCKET, SO_ERROR, &e, &l) != 0) e = errno;
      if (e == 0) {
        kept = attempts[i].fd;
        attempts[i] = attempts[--n];
        break;
      }
      error = e;
      ::close(attempts[i].fd);
      attempts[i] = attempts[--n];
    }
    if (kept < 0 && n > 0 && started < kConnectAttempts && std::chrono::steady_clock::now() >= next) {
      if (const int e = startConnect(st, len, attempts, &n)) error = e;
      ++started;
      next += std::chrono::milliseconds(kConnectHedgeMs);
    }
  }
  for (size_t i = 0; i < n; ++i) ::close(attempts[i].fd);
  if (kept < 0) {
    errno = error;
    return -1;
  }
  const int flags = ::fcntl(kept, F_GETFL);
  if (flags < 0 || ::fcntl(kept, F_SETFL, flags & ~O_NONBLOCK) != 0) return closeKeepingErrno(kept);
  return kept;
}

int osSocketPair(int fds[2]) {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0 ? 0 : errno;
}

int osSocketSetNoDelay(int fd) {
  int one = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : errno;
}

// Both take what the socket can do at once without a wait; the wait, with its time limit, comes
// only when the socket is not ready, so a request or reply already there costs no poll.
int osSocketReadExact(int fd, void *buf, size_t n, int idleMs, int stallMs) {
  char *p = static_cast<char *>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::recv(fd, p + done, n - done, MSG_DONTWAIT);
    if (r > 0) {
      done += static_cast<size_t>(r);
    } else if (r == 0) {
      return ECONNRESET;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (int e = waitFor(fd, POLLIN, done == 0 ? idleMs : stallMs)) return e;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int osSocketWriteExact(int fd, const void *buf, size_t n, int stallMs) {
  const char *p = static_cast<const char *>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w >= 0) {
      done += static_cast<size_t>(w);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (int e = waitFor(fd, POLLOUT, stallMs)) return e;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

namespace {
// The kernel's record of a Unix-domain peer (SO_PEERCRED): 0 or an errno value.
int peerCredentials(int fd, ucred *c) {
  sockaddr_storage st;
  socklen_t len = sizeof st;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&st), &len) != 0) return errno;
  if (st.ss_family != AF_UNIX) return EAFNOSUPPORT;
  socklen_t l = sizeof *c;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, c, &l) != 0) return errno;
  return 0;
}
}  // namespace

int osSocketPeerUid(int fd, uint32_t *uid) {
  ucred c;
  if (int e = peerCredentials(fd, &c)) return e;
  *uid = static_cast<uint32_t>(c.uid);
  return 0;
}

int osSocketPeerIsOwnUserOrGroup(int fd) {
  ucred c;
  if (peerCredentials(fd, &c) != 0) return 0;
  return c.uid == ::getuid() || c.gid == ::getgid() ? 1 : 0;
}

int osSocketWaitReadable(int fd, int ms) { return waitFor(fd, POLLIN, ms); }

int osSocketPeerIsOwnUser(int fd) {
  uint32_t uid = 0;
  return osSocketPeerUid(fd, &uid) == 0 && uid == static_cast<uint32_t>(::getuid()) ? 1 : 0;
}

int osSocketIsListening(int fd) {
  int type = 0, listening = 0;
  socklen_t l = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l) != 0 || type != SOCK_STREAM) return 0;
  l = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &l) != 0) return 0;
  return listening ? 1 : 0;
}

int osSocketLocalPort(int fd, uint16_t *port) {
  sockaddr_storage st;
  socklen_t len = sizeof st;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&st), &len) != 0) return errno;
  if (st.ss_family == AF_INET) *port = ntohs(reinterpret_cast<sockaddr_in *>(&st)->sin_port);
  else if (st.ss_family == AF_INET6) *port = ntohs(reinterpret_cast<sockaddr_in6 *>(&st)->sin6_port);
  else return EAFNOSUPPORT;
  return 0;
}

int osSocketPrivateDirectory(const char *dir) {
  if (!dir || !*dir) return EINVAL;
  if (::mkdir(dir, 0750) != 0 && errno != EEXIST) return errno;
  // The place is taken as a client takes it: no link on the way, this user's directory.
  struct stat st;
  if (::lstat(dir, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0007) != 0) return EPERM;
  if ((st.st_mode & 07777) != 0750 && ::chmod(dir, 0750) != 0) return errno;
  const int fd = osSocketOpenPlace(dir, osSocketOwnUser());
  if (fd < 0) return errno == ENOENT ? ENOENT : EPERM;
  ::close(fd);
  return 0;
}

int osSocketRemoveStale(const char *path) {
  struct stat st;
  if (::lstat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISSOCK(st.st_mode)) return EEXIST;
  return ::unlink(path) == 0 ? 0 : errno;
}

int osSocketClose(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int osSocketHandOffPair(int fds[2]) {
  return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0 ? 0 : errno;
}

int osSocketIsHandOffChannel(int fd) {
  int type = 0;
  socklen_t l = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l) != 0 || type != SOCK_SEQPACKET) return 0;
  return osSocketFamily(fd) == OS_SOCKET_UNIX ? 1 : 0;
}

namespace {
int sendPacket(int channel, int fd) {
  char tag = fd >= 0 ? 'C' : 'W';
  iovec iov{&tag, 1};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    std::memset(control, 0, sizeof control);
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  for (;;) {
    if (::sendmsg(channel, &m, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) return 0;
    if (errno == EWOULDBLOCK) return EAGAIN;
    if (errno != EINTR) return errno;
  }
}
}  // namespace

int osSocketPassDescriptor(int channel, int fd) { return fd < 0 ? EBADF : sendPacket(channel, fd); }

int osSocketPassNothing(int channel) { return sendPacket(channel, -1); }

int osSocketReceiveDescriptor(int channel) {
  bool (*const test)() = g_waitInterrupt.load();
  for (;;) {
    if (test) {
      if (test()) {
        errno = EINTR;
        return -1;
      }
      pollfd p{channel, POLLIN, 0};
      const int r = ::poll(&p, 1, 1000);
      if (r == 0 || (r < 0 && errno == EINTR)) continue;
      if (r < 0) return -1;
    }
    char tag = 0;
    iovec iov{&tag, 1};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t r = ::recvmsg(channel, &m, MSG_CMSG_CLOEXEC);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      errno = ECONNRESET;
      return -1;
    }
    // Every descriptor that came is taken; one (the first) is answered, any other closed.
    int fd = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int got;
        std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
        if (fd < 0) fd = got;
        else ::close(got);
      }
    }
    if (fd < 0 || (m.msg_flags & MSG_CTRUNC) != 0) {
      if (fd >= 0) ::close(fd);
      errno = ENOMSG;
      return -1;
    }
    return fd;
  }
}

OsSocketFamily osSocketFamily(int fd) {
  sockaddr_storage st;
  socklen_t len = sizeof st;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&st), &len) != 0) return OS_SOCKET_OTHER;
  if (st.ss_family == AF_UNIX) return OS_SOCKET_UNIX;
  if (st.ss_family == AF_INET || st.ss_family == AF_INET6) return OS_SOCKET_INET;
  return OS_SOCKET_OTHER;
}

int osSocketAcceptNow(int listener) {
  // The listener itself must not wait either (its one acceptor is the caller).
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

long osSocketReadNow(int fd, void *buf, size_t n, bool peek) {
  for (;;) {
    const ssize_t r = ::recv(fd, buf, n, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    if (r >= 0) return static_cast<long>(r);
    if (errno == EWOULDBLOCK) errno = EAGAIN;
    if (errno != EINTR) return -1;
  }
}

long osSocketWriteNow(int fd, const void *buf, size_t n) {
  for (;;) {
    const ssize_t w = ::send(fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0) return static_cast<long>(w);
    if (errno == EWOULDBLOCK) errno = EAGAIN;
    if (errno != EINTR) return -1;
  }
}

int osSocketPeerIds(int fd, uint32_t *uid, uint32_t *gid) {
  ucred c;
  if (int e = peerCredentials(fd, &c)) return e;
  *uid = static_cast<uint32_t>(c.uid);
  *gid = static_cast<uint32_t>(c.gid);
  return 0;
}

int osSocketPoll(OsSocketWatch *watches, size_t count, int ms) {
  std::vector<pollfd> p(count);
  for (size_t i = 0; i < count; ++i) {
    p[i].fd = watches[i].fd;
    p[i].events = static_cast<short>((watches[i].read ? POLLIN : 0) | (watches[i].write ? POLLOUT : 0));
    p[i].revents = 0;
  }
  int r;
  for (;;) {
    r = ::poll(p.data(), p.size(), ms < 0 ? -1 : ms);
    if (r >= 0 || errno != EINTR) break;
  }
  if (r < 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    const short e = p[i].revents;
    watches[i].readable = (e & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    watches[i].writable = (e & (POLLOUT | POLLERR | POLLHUP)) != 0;
  }
  return r;
}

int osSocketResolve(const char *name, std::vector<std::string> *addresses) {
  addresses->clear();
  if (!name || !*name) return EINVAL;
  // "host." is the fully qualified form of "host": the hosts file knows names without the dot.
  std::string lookup(name);
  if (lookup.size() > 1 && lookup.back() == '.') lookup.pop_back();
  name = lookup.c_str();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return EHOSTUNREACH;
  for (addrinfo *a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void *raw = a->ai_family == AF_INET
                          ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr)
                          : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr);
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        !inet_ntop(a->ai_family, raw, text, sizeof text))
      continue;
    if (std::find(addresses->begin(), addresses->end(), text) == addresses->end())
      addresses->push_back(text);
  }
  ::freeaddrinfo(found);
  return addresses->empty() ? EHOSTUNREACH : 0;
}

namespace {
// True when the numeric `address` is a loopback address or one of this machine's interfaces.
bool isOwnAddress(const std::string &address, const ifaddrs *interfaces) {
  in_addr v4;
  in6_addr v6;
  const bool isV4 = inet_pton(AF_INET, address.c_str(), &v4) == 1;
  if (!isV4 && inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  if (!isV4 && IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  for (const ifaddrs *i = interfaces; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (isV4 && i->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr)
      return true;
    if (!isV4 && i->ifa_addr->sa_family == AF_INET6 &&
        std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr, &v6,
                    sizeof v6) == 0)
      return true;
  }
  return false;
}
}  // namespace

int osSocketIsThisMachine(const char *name) {
  if (!name || !*name) return 1;
  std::vector<std::string> addresses;
  if (osSocketResolve(name, &addresses) != 0) return 0;
  ifaddrs *interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) interfaces = nullptr;
  bool own = true;
  for (const std::string &a : addresses) own = own && isOwnAddress(a, interfaces);
  if (interfaces) ::freeifaddrs(interfaces);
  return own ? 1 : 0;
}

std::string osSocketEndpoint(int fd, bool local) {
  sockaddr_storage st{};
  socklen_t len = sizeof st;
  const int rc = local ? ::getsockname(fd, reinterpret_cast<sockaddr *>(&st), &len)
                       : ::getpeername(fd, reinterpret_cast<sockaddr *>(&st), &len);
  if (rc != 0) return std::string();
  char text[INET6_ADDRSTRLEN] = {0};
  if (st.ss_family == AF_INET) {
    const auto *a = reinterpret_cast<const sockaddr_in *>(&st);
    if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) return std::string();
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (st.ss_family == AF_INET6) {
    const auto *a = reinterpret_cast<const sockaddr_in6 *>(&st);
    const std::string port = std::to_string(ntohs(a->sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      // An IPv4 client of a dual-stack listener: the address it connected to is the IPv4 one.
      in_addr v4;
      std::memcpy(&v4, a->sin6_addr.s6_addr + 12, 4);
      if (!inet_ntop(AF_INET, &v4, text, sizeof text)) return std::string();
      return std::string(text) + ":" + port;
    }
    if (!inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) return std::string();
    return "[" + std::string(text) + "]:" + port;
  }
  return std::string();
}

uint32_t osSocketOwnUser() { return static_cast<uint32_t>(::geteuid()); }
uint32_t osSocketOwnGroup() { return static_cast<uint32_t>(::getegid()); }

int osSocketOwnerOf(const char *path, uint32_t *uid) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0) return path ? errno : EINVAL;
  *uid = static_cast<uint32_t>(st.st_uid);
  return 0;
}
