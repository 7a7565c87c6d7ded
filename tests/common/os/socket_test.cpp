// Stream sockets: Unix-domain and TCP connections with exact transfers both ways, a closed
// peer, the time bounds of a read, the peer's user id, and refused addresses.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/os/socket.h"
#include "tests/support/testutil.h"

namespace {

// A connected (server, client) pair over a Unix-domain socket in dir or over TCP on loopback.
struct Pair {
  int server = -1, client = -1;
  ~Pair() {
    if (server >= 0) (void)osSocketClose(server);
    if (client >= 0) (void)osSocketClose(client);
  }
};

void connectPair(bool tcp, const std::string &dir, Pair &p) {
  int listener;
  if (tcp) {
    listener = osSocketListenTcp("127.0.0.1", 0, 4);
    ASSERT_GE(listener, 0) << errno;
    uint16_t port = 0;
    ASSERT_EQ(osSocketLocalPort(listener, &port), 0);
    p.client = osSocketConnectTcp("127.0.0.1", port);
    ASSERT_EQ(osSocketSetNoDelay(p.client), 0);
  } else {
    std::string path = dir + "s";
    listener = osSocketListenUnix(path.c_str(), 4);
    ASSERT_GE(listener, 0) << errno;
    p.client = osSocketConnectUnix(path.c_str());
  }
  ASSERT_GE(p.client, 0) << errno;
  p.server = osSocketAccept(listener);
  ASSERT_GE(p.server, 0) << errno;
  (void)osSocketClose(listener);
}

TEST(Socket, ExactTransfersBothWaysAndAClosedPeer) {
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "unix");
    KovTempDir dir;
    Pair p;
    connectPair(tcp, dir.path(), p);
    std::string out(100 * 1024, '\0'), back(out.size(), '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7);
    int wrote = -1;
    std::thread writer([&] { wrote = osSocketWriteExact(p.client, out.data(), out.size(), 10000); });
    EXPECT_EQ(osSocketReadExact(p.server, &back[0], back.size(), 10000, 10000), 0);
    writer.join();
    EXPECT_EQ(wrote, 0);
    EXPECT_EQ(back, out);
    std::thread answer([&] { wrote = osSocketWriteExact(p.server, out.data(), out.size(), 10000); });
    std::string again(out.size(), '\0');
    EXPECT_EQ(osSocketReadExact(p.client, &again[0], again.size(), 10000, 10000), 0);
    answer.join();
    EXPECT_EQ(again, out);
    // The peer goes: a read ends with ECONNRESET, a write fails without a signal.
    (void)osSocketClose(p.client);
    p.client = -1;
    char c;
    EXPECT_EQ(osSocketReadExact(p.server, &c, 1, 10000, 10000), ECONNRESET);
    int e = 0;
    for (int i = 0; i < 100 && e == 0; ++i) e = osSocketWriteExact(p.server, out.data(), 4096, 10000);
    EXPECT_TRUE(e == EPIPE || e == ECONNRESET) << e;
  }
}

TEST(Socket, ReadsAreBoundedWhileIdleAndWhileStalled) {
  KovTempDir dir;
  Pair p;
  connectPair(false, dir.path(), p);
  char buf[20];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(osSocketReadExact(p.server, buf, sizeof buf, 200, 10000), ETIMEDOUT); // nothing came
  ASSERT_EQ(osSocketWriteExact(p.client, "0123456789", 10, 1000), 0);
  EXPECT_EQ(osSocketReadExact(p.server, buf, sizeof buf, 10000, 1000), ETIMEDOUT); // 10 of 20
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(Socket, PeerUserIdOnlyOverUnixSockets) {
  int fds[2];
  ASSERT_EQ(osSocketPair(fds), 0);
  uint32_t uid = 12345;
  EXPECT_EQ(osSocketPeerUid(fds[0], &uid), 0);
  EXPECT_EQ(uid, static_cast<uint32_t>(getuid()));
  (void)osSocketClose(fds[0]);
  (void)osSocketClose(fds[1]);
  KovTempDir dir;
  Pair p;
  connectPair(true, dir.path(), p);
  EXPECT_NE(osSocketPeerUid(p.server, &uid), 0);
}

// Which names are this machine: one rule for every name - it stands only for loopback addresses
// or addresses of this machine's interfaces. A name that merely begins like the host name, or
// one that resolves to nothing, is not; "localhost." is.
TEST(Socket, ThisMachineByTheAddressesANameStandsFor) {
  char host[256] = {0};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string shortHost(host);
  shortHost.resize(shortHost.find('.') == std::string::npos ? shortHost.size() : shortHost.find('.'));
  std::string upper = shortHost;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string name;
    int thisMachine;
  } cases[] = {
      {"", 1},
      {"localhost", 1},
      {"localhost.", 1},
      {"127.0.0.2", 1},
      {"::1", 1},
      {"192.0.2.7", 0},
      {upper + ".ATTACKER.EXAMPLE", 0},
      {"no-such-host.invalid", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(osSocketIsThisMachine(c.name.c_str()), c.thisMachine) << c.name;
  std::vector<std::string> addresses;
  ASSERT_EQ(osSocketResolve("127.0.0.1", &addresses), 0);
  EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(osSocketResolve("no-such-host.invalid", &addresses), EHOSTUNREACH);
  // The two ends of a TCP connection as the proof of a client binds them.
  const int listener = osSocketListenTcp("127.0.0.1", 0, 1);
  ASSERT_GE(listener, 0);
  uint16_t port = 0;
  ASSERT_EQ(osSocketLocalPort(listener, &port), 0);
  const int client = osSocketConnectTcp("127.0.0.1", port);
  ASSERT_GE(client, 0);
  const int server = osSocketAccept(listener);
  ASSERT_GE(server, 0);
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(osSocketEndpoint(client, false), endpoint);
  EXPECT_EQ(osSocketEndpoint(server, true), endpoint);
  int pair[2];
  ASSERT_EQ(osSocketPair(pair), 0);
  EXPECT_EQ(osSocketEndpoint(pair[0], true), "");
  for (int fd : {listener, client, server, pair[0], pair[1]}) (void)osSocketClose(fd);
}

TEST(Socket, RefusedAddresses) {
  std::string longPath(200, 'x');
  errno = 0;
  EXPECT_EQ(osSocketListenUnix(("/tmp/" + longPath).c_str(), 1), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(osSocketConnectTcp("localhost", 1), -1); // numeric addresses only
  EXPECT_EQ(errno, EINVAL);
  KovTempDir dir;
  std::string path = dir.path() + "s";
  int first = osSocketListenUnix(path.c_str(), 1);
  ASSERT_GE(first, 0);
  EXPECT_EQ(osSocketListenUnix(path.c_str(), 1), -1); // the path exists
  EXPECT_EQ(errno, EADDRINUSE);
  (void)osSocketClose(first);
}

// The descriptors this process holds.
size_t openDescriptors() {
  size_t n = 0;
  if (DIR *d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// A listener whose queue is full drops a new client's first packet, which the kernel sends again
// only after a second: the connect tries again beside it, gets in once the queue has room, keeps
// that connection (blocking, as a connect's socket is) and closes every other attempt. A refused
// connect fails at once and leaves no descriptor behind.
TEST(Socket, AConnectBesideAFullQueueTriesAgainAndKeepsOne) {
  const int listener = osSocketListenTcp("127.0.0.1", 0, 1);
  ASSERT_GE(listener, 0);
  uint16_t port = 0;
  ASSERT_EQ(osSocketLocalPort(listener, &port), 0);
  // A backlog of 1 queues two clients.
  const int filler[2] = {osSocketConnectTcp("127.0.0.1", port), osSocketConnectTcp("127.0.0.1", port)};
  ASSERT_GE(filler[0], 0);
  ASSERT_GE(filler[1], 0);
  const size_t before = openDescriptors();
  int client = -1;
  double took = 0;
  std::thread connecting([&] {
    const auto t0 = std::chrono::steady_clock::now();
    client = osSocketConnectTcp("127.0.0.1", port);
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int first = osSocketAccept(listener);  // room for one more
  connecting.join();
  ASSERT_GE(client, 0) << errno;
  // Connected once the queue had room (on an idle machine well before the first packet's second
  // sending, a second after the first); the bound only asks that it connected, as a loaded machine
  // may be slow.
  EXPECT_LT(took, 20.0);
  EXPECT_EQ(openDescriptors(), before + 2);  // the kept connection and the accepted one
  // The kept connection is the one that waits in the queue, and it blocks.
  const int second = osSocketAccept(listener);
  ASSERT_GE(second, 0);
  const int kept = osSocketAccept(listener);
  ASSERT_GE(kept, 0);
  ASSERT_EQ(osSocketWriteExact(kept, "x", 1, 10000), 0);
  char b = 0;
  EXPECT_EQ(::recv(client, &b, 1, 0), 1);
  EXPECT_EQ(b, 'x');
  EXPECT_EQ(::fcntl(client, F_GETFL) & O_NONBLOCK, 0);
  for (int fd : {client, first, second, kept, filler[0], filler[1]}) (void)osSocketClose(fd);
  // Nobody listens on the port now: refused at once.
  (void)osSocketClose(listener);
  const size_t left = openDescriptors();
  errno = 0;
  EXPECT_EQ(osSocketConnectTcp("127.0.0.1", port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(openDescriptors(), left);
}

TEST(Socket, AListenerReplacesOnlyASocketThatNobodyListensOn) {
  KovTempDir dir;
  const std::string path = dir.path() + "s";
  int live = osSocketListenUnix(path.c_str(), 8);
  ASSERT_GE(live, 0);
  // A second listener leaves a live one alone.
  errno = 0;
  EXPECT_EQ(osSocketListenUnixReplacing(path.c_str(), 1), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  int client = osSocketConnectUnix(path.c_str());
  EXPECT_GE(client, 0) << "the live listener lost its socket file";
  if (client >= 0) (void)osSocketClose(client);
  // Closed without removing its file, as a killed listener leaves it: replaced.
  (void)osSocketClose(live);
  int next = osSocketListenUnixReplacing(path.c_str(), 1);
  ASSERT_GE(next, 0) << errno;
  client = osSocketConnectUnix(path.c_str());
  EXPECT_GE(client, 0);
  if (client >= 0) (void)osSocketClose(client);
  (void)osSocketClose(next);
  // Only a socket is ever removed.
  const std::string plain = dir.path() + "f";
  ASSERT_TRUE(writeFileBytes(plain, "x"));
  errno = 0;
  EXPECT_EQ(osSocketListenUnixReplacing(plain.c_str(), 1), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::access(plain.c_str(), F_OK), 0);
}

} // namespace

namespace {

// The places a client takes: a real directory of the given owner, root or this user that nobody
// else may write, reached without a link.
TEST(Socket, APlaceIsARealDirectoryNobodyElseMayWrite) {
  KovTempDir dir;
  const std::string real = dir.path() + "real", link = dir.path() + "link";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((real + "/in").c_str(), 0750), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const bool root = geteuid() == 0;
  const uint32_t other = 65534;
  if (root) {
    ASSERT_EQ(mkdir((dir.path() + "theirs").c_str(), 0755), 0);
    ASSERT_EQ(chown((dir.path() + "theirs").c_str(), other, other), 0);
  }
  ASSERT_TRUE(writeFileBytes(dir.path() + "file", "x"));
  ASSERT_EQ(mkdir((dir.path() + "groupwrite").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir.path() + "groupwrite").c_str(), 0770), 0);
  const struct {
    const char *what;
    std::string path;
    uint32_t owner;
    int error;  // 0: taken
  } cases[] = {
      {"this user's directory", real, other, 0},
      {"below it", real + "/in", other, 0},
      {"a link to it", link, other, ENOTDIR},
      {"a link on the way", link + "/in", other, ENOTDIR},
      {"a directory the group may write", dir.path() + "groupwrite", other, EPERM},
      {"a file", dir.path() + "file", other, ENOTDIR},
      {"a relative path", "tmp", other, EINVAL},
      {"missing", dir.path() + "none", other, ENOENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    const int fd = osSocketOpenPlace(c.path.c_str(), c.owner);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << errno;
    } else {
      EXPECT_LT(fd, 0);
      EXPECT_TRUE(errno == c.error || (c.error == ENOTDIR && errno == ELOOP)) << errno;
    }
    if (fd >= 0) (void)osSocketClose(fd);
  }
  if (root) {
    SCOPED_TRACE("another user's directory: taken only when that user is the service's");
    const std::string theirs = dir.path() + "theirs";
    EXPECT_LT(osSocketOpenPlace(theirs.c_str(), 12345), 0);
    EXPECT_EQ(errno, EPERM);
    const int fd = osSocketOpenPlace(theirs.c_str(), other);
    EXPECT_GE(fd, 0);
    if (fd >= 0) (void)osSocketClose(fd);
  }
}

// A connect in a place does not wait on a listener whose queue stays full: it ends after the
// bound; an answering listener is reached, sees the abstract address the client bound, and a
// link in the place's stead is no socket.
TEST(Socket, AConnectInAPlaceIsBoundedAndNamesItsClient) {
  KovTempDir dir;
  const std::string path = dir.path() + "socket";
  const int listener = osSocketListenUnix(path.c_str(), 0);
  ASSERT_GE(listener, 0);
  const int place = osSocketOpenPlace(dir.path().c_str(), osSocketOwnUser());
  ASSERT_GE(place, 0);
  // The queue of a listener with backlog 0 fills with connects that are never accepted.
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      ::close(fd);
      break;
    }
    held.push_back(fd);
  }
  ASSERT_FALSE(held.empty());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_LT(osSocketConnectUnixAt(place, "socket", 300), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  for (int fd : held) (void)osSocketClose(fd);
  // Room again: the connect is taken, and the listener sees the client's abstract address.
  for (int left; (left = osSocketAcceptNow(listener)) >= 0;) (void)osSocketClose(left);
  const std::string name = "kovtest-" + std::to_string(getpid());
  const int client = osSocketConnectUnixAt(place, "socket", 10000, &name);
  ASSERT_GE(client, 0) << errno;
  ASSERT_EQ(osSocketWaitReadable(listener, 10000), 0);
  const int server = osSocketAcceptNow(listener);
  ASSERT_GE(server, 0);
  EXPECT_EQ(osSocketPeerAbstractName(server), name);
  EXPECT_EQ(osSocketPeerAbstractName(client), "");  // the listener is bound to a path
  ASSERT_EQ(symlink(path.c_str(), (dir.path() + "alias").c_str()), 0);
  EXPECT_LT(osSocketConnectUnixAt(place, "alias", 300), 0);
  EXPECT_EQ(errno, ENOTSOCK);
  for (int fd : {client, server, place, listener}) (void)osSocketClose(fd);
}

}  // namespace
