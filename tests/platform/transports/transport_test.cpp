// The socket transports kovcxpip and kovcxtcp through the endpoint: a server and a forked
// client exchange 100 KB each way, a closed peer fails the read, a worker that closed and
// re-initialised its endpoint accepts the next client on the inherited listener; the TCP
// listener's address, a foreign socket directory and a stalled client.
#include <gtest/gtest.h>

#include <ftw.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/os/socket.h"
#include "platform/transports/auth.h"
#include "platform/transports/comintf.h"
#include "services/config/secret.h"
#include "services/error/exception.h"
#include "tests/support/testutil.h"

namespace {

const unsigned long kSize = 100 * 1024;

// A parameter block for a test service: the application id is a free TCP port, or a name of
// this process for the Unix sockets, whose directory lies in dir.
QSXCxParameters parameters(QSXCommType type, const std::string &dir, int stallSeconds = 0) {
  QSXCxParameters p{};
  std::string id;
  if (type == QSX_COMM_TCPIP) {
    int probe = osSocketListenTcp("127.0.0.1", 0, 1);
    uint16_t port = 0;
    EXPECT_EQ(osSocketLocalPort(probe, &port), 0);
    (void)osSocketClose(probe);
    id = std::to_string(port);
  } else {
    id = "t" + std::to_string(getpid());
    std::memcpy(p.bytes + QSXCxParameters::offAddress, dir.c_str(), dir.size());
  }
  std::memcpy(p.bytes + QSXCxParameters::offApplication, id.c_str(), id.size());
  int32_t stall = stallSeconds;
  std::memcpy(p.bytes + QSXCxParameters::offStallSeconds, &stall, 4);
  return p;
}

// Sets HOME for the time of a test (the user's home is a place of the Unix socket).
class HomeFor {
public:
  explicit HomeFor(const std::string &home) {
    if (const char *h = getenv("HOME")) saved_ = h;
    set(home);
  }
  ~HomeFor() {
    if (saved_.empty())
      unsetenv("HOME");
    else
      setenv("HOME", saved_.c_str(), 1);
  }
  void set(const std::string &home) { setenv("HOME", home.c_str(), 1); }

private:
  std::string saved_;
};

// A Unix-socket client of `p` opens and sends a greeting, which the listening `server` accepts and
// reads.
void expectClientReaches(QSXComInterface &server, const QSXCxParameters &p) {
  QSXComInterface client(p);
  client.load(QSX_COMM_PIPES);
  client.init(1);
  client.open();
  const std::string hello = "hello";
  client.write(hello.data(), hello.size());
  server.connect();
  char b[5];
  server.read(b, 5);
  EXPECT_EQ(std::string(b, 5), hello);
  client.close();
}

std::string pattern(char seed) {
  std::string s(kSize, '\0');
  for (unsigned long i = 0; i < kSize; ++i) s[i] = static_cast<char>(seed + i * 13);
  return s;
}

// A forked client: opens, writes the pattern of `seed`, reads back the pattern of seed + 1.
pid_t client(QSXCommType type, const QSXCxParameters &p, char seed) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int ok = 1;
  try {
    QSXComInterface c(p);
    c.load(type);
    c.init(1);
    c.open();
    std::string out = pattern(seed), in(kSize, '\0');
    c.write(out.data(), out.size());
    c.read(&in[0], in.size());
    ok = in == pattern(static_cast<char>(seed + 1)) ? 0 : 1;
    c.close();
  } catch (...) {
  }
  _exit(ok);
}

int exitOf(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The worker's side of one client: read the client's pattern, answer with the next.
void serve(QSXComInterface &worker, char seed) {
  worker.connect();
  EXPECT_NE(worker.get_connection(), 0);
  std::string in(kSize, '\0');
  worker.read(&in[0], in.size());
  EXPECT_EQ(in, pattern(seed));
  std::string out = pattern(static_cast<char>(seed + 1));
  worker.write(out.data(), out.size());
}

TEST(SocketTransport, ClientsOneAfterAnotherThroughAWorker) {
  for (QSXCommType type : {QSX_COMM_PIPES, QSX_COMM_TCPIP}) {
    SCOPED_TRACE(type);
    KovTempDir dir;
    QSXCxParameters p = parameters(type, dir.path());
    QSXComInterface server(p);
    ASSERT_EQ(server.load(type), 1);
    server.init(0);
    server.create();
    int32_t listener = 0;
    std::memcpy(&listener, server.get_handlePointer(), 4);
    // A worker takes the server's listener into its own block.
    QSXComInterface worker(p);
    worker.load(type);
    worker.init(0);
    worker.set_handle(listener);
    pid_t first = client(type, p, 'a');
    serve(worker, 'a');
    EXPECT_EQ(exitOf(first), 0);
    // The client is gone: a read fails with the transport's code.
    char c;
    try {
      worker.read(&c, 1);
      ADD_FAILURE() << "read after the peer left";
    } catch (const QSXException &e) {
      EXPECT_EQ(e.errorId(), 224u);
    }
    // Ready for the next client as a named-pipes worker is: close and init(1).
    worker.close();
    worker.init(1);
    pid_t second = client(type, p, 'k');
    serve(worker, 'k');
    EXPECT_EQ(exitOf(second), 0);
    worker.close();
    server.close();
  }
}

TEST(SocketTransport, TcpListensOnTheLoopbackAddressOnly) {
  KovTempDir dir;
  QSXCxParameters p = parameters(QSX_COMM_TCPIP, dir.path());
  QSXComInterface server(p);
  server.load(QSX_COMM_TCPIP);
  server.init(0);
  server.create();
  uint16_t port = static_cast<uint16_t>(std::stoi(reinterpret_cast<const char *>(p.bytes + 257)));
  int fd = osSocketConnectTcp("127.0.0.1", port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) (void)osSocketClose(fd);
  EXPECT_EQ(osSocketConnectTcp("127.0.0.2", port), -1); // another address of this machine
  server.close();
}

// The directories other users can make in the shared socket folder are never used, and do not
// keep the service from starting: a socket directory at the usual place that is not ours (open to
// everyone, or a link), even with the place beside it taken too, sends the listener to the
// user's home directory, where no one else can make anything; a home that is not closed to
// others is passed by for the place beside the usual one. Clients find the listener wherever it
// went; its socket is open to owner and group only and leaves with it.
TEST(SocketTransport, SocketDirectoriesThatAreNotOursAreNeitherUsedNorAnObstacle) {
  KovTempDir dir;
  QSXCxParameters p = parameters(QSX_COMM_PIPES, dir.path());
  const std::string id = "kovcx-t" + std::to_string(getpid());
  const std::string own = dir.path() + id;
  const std::string beside = own + "." + std::to_string(geteuid());
  const std::string closedHome = dir.path() + "home", openHome = dir.path() + "open";
  ASSERT_EQ(mkdir(closedHome.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(openHome.c_str(), 0700), 0);
  ASSERT_EQ(chmod(openHome.c_str(), 0777), 0);
  HomeFor home(closedHome);
  // Makes `path` as a directory open to everyone (another user's would be refused the same way:
  // it is not ours) or as a link.
  auto takeOpen = [](const std::string &path) {
    return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), 0777) == 0;
  };
  struct Case {
    const char *name;
    bool link, besideTaken;
    std::string home, expected;
  } cases[] = {
      {"open to everyone", false, false, closedHome, closedHome + "/." + id},
      {"a link", true, false, closedHome, closedHome + "/." + id},
      {"the place beside taken too", false, true, closedHome, closedHome + "/." + id},
      {"a home open to all", false, false, openHome, beside},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    home.set(c.home);
    if (c.link) {
      ASSERT_EQ(symlink(dir.path().c_str(), own.c_str()), 0);
    } else {
      ASSERT_TRUE(takeOpen(own));
    }
    if (c.besideTaken) {
      ASSERT_TRUE(takeOpen(beside));
    }
    {
      QSXComInterface server(p);
      server.load(QSX_COMM_PIPES);
      server.init(0);
      server.create();
      struct stat st;
      ASSERT_EQ(lstat((c.expected + "/socket").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0770u);
      EXPECT_NE(lstat((own + "/socket").c_str(), &st), 0);  // nothing made in the foreign ones
      if (c.besideTaken) {
        EXPECT_NE(lstat((beside + "/socket").c_str(), &st), 0);
      }
      expectClientReaches(server, p);
      server.close();
      EXPECT_NE(lstat(c.expected.c_str(), &st), 0);  // removed with its socket
    }
    ASSERT_EQ(c.link ? unlink(own.c_str()) : rmdir(own.c_str()), 0);
    if (c.besideTaken) {
      ASSERT_EQ(rmdir(beside.c_str()), 0);
    }
  }
}

// Another user (uid and gid 65534) listens at the usual place: a client refuses it at once and
// sends nothing (while the service is down), or passes it by for the service's own listener.
TEST(SocketTransport, AClientRefusesAListenerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  KovTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path() + "home").c_str(), 0700), 0);
  HomeFor home(dir.path() + "home");
  QSXCxParameters p = parameters(QSX_COMM_PIPES, dir.path());
  const std::string own = dir.path() + "kovcx-t" + std::to_string(getpid());
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t impostor = fork();
  ASSERT_GE(impostor, 0);
  if (impostor == 0) {
    // Listens as 65534 and counts what any client sends it within 3 s (exit 0: nothing).
    if (setegid(65534) != 0 || seteuid(65534) != 0) _exit(2);
    const int l = osSocketListenUnix((own + "/socket").c_str(), 8);
    if (l < 0) _exit(3);
    if (write(ready[1], "x", 1) != 1) _exit(4);
    int got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      if (osSocketWaitReadable(l, 100) != 0) continue;
      const int c = osSocketAccept(l);
      char b[64];
      if (c >= 0 && osSocketReadExact(c, b, 1, 500, 500) == 0) ++got;
      if (c >= 0) (void)osSocketClose(c);
    }
    _exit(got == 0 ? 0 : 5);
  }
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  {
    // The service is down: the open fails, nothing reaches the impostor.
    QSXComInterface client(p);
    client.load(QSX_COMM_PIPES);
    client.init(1);
    EXPECT_THROW(client.open(), QSXException);
    client.close();
  }
  {
    // The service starts in the owner's home, and its clients reach it.
    QSXComInterface server(p);
    server.load(QSX_COMM_PIPES);
    server.init(0);
    server.create();
    expectClientReaches(server, p);
    server.close();
  }
  int status = -1;
  ASSERT_EQ(waitpid(impostor, &status, 0), impostor);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  (void)unlink((own + "/socket").c_str());
  (void)rmdir(own.c_str());
  close(ready[0]);
  close(ready[1]);
}

// A block for the Unix socket `id` in `base` that names `instance` as the instance's directory
// (none when empty).
QSXCxParameters pipesParameters(const std::string &base, const std::string &id,
                                const std::string &instance = "") {
  QSXCxParameters p{};
  std::memcpy(p.bytes + QSXCxParameters::offAddress, base.c_str(), base.size());
  std::memcpy(p.bytes + QSXCxParameters::offApplication, id.c_str(), id.size());
  std::memcpy(p.bytes + QSXCxParameters::offInstanceDir, instance.c_str(), instance.size());
  return p;
}

// The listener's descriptor of a server endpoint.
int listenerOf(QSXComInterface &server) {
  int32_t fd = -1;
  std::memcpy(&fd, server.get_handlePointer(), 4);
  return fd;
}

// A client of `p` in a child process: opens and sends "hello" (exit 0), or exit 1 when the open
// fails.
pid_t helloClient(const QSXCxParameters &p) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int rc = 1;
  try {
    QSXComInterface c(p);
    c.load(QSX_COMM_PIPES);
    c.init(1);
    c.open();
    c.write("hello", 5);
    rc = 0;
    c.close();
  } catch (...) {
  }
  _exit(rc);
}

// The exit code of `pid` when it ends within `seconds`, else -1 (it is killed).
int exitWithin(pid_t pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      (void)waitpid(pid, &st, 0);
      return -1;
    }
    usleep(10000);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs `body` in a child process of user and group 65534; its exit code (-1 when it did not end
// within 20 s).
template <class Body> int asUser65534(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    _exit(body());
  }
  return exitWithin(pid, 20);
}

// A shared socket folder as /tmp is (everyone writes, only the owner of an entry removes it),
// made fresh below /tmp so that another user reaches it wherever the checkout and TMPDIR lie,
// and a home of the owner's own for the place in the home directory.
struct SharedFolder {
  std::string path;
  std::unique_ptr<HomeFor> home;
  SharedFolder() {
    char tmpl[] = "/tmp/kovshareXXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    path = std::string(tmpl) + "/";
    EXPECT_EQ(chmod(path.c_str(), 01777), 0);
    EXPECT_EQ(mkdir((path + "home").c_str(), 0700), 0);
    home.reset(new HomeFor(path + "home"));
  }
  ~SharedFolder() {
    home.reset();
    (void)nftw(
        path.c_str(), [](const char *p, const struct stat *, int, FTW *) { return ::remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
  }
  std::string base() const { return path; }
};

// While service A is down, another user links A's usual place to that of B, another service of
// the same owner: A's client takes no place through the link (it is served by nobody, as when A
// is down, and B sees nothing); A, started, listens in the owner's home and its client reaches it.
TEST(SocketTransport, AClientTakesNoPlaceThroughALink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SharedFolder shared;
  const std::string a = "ta" + std::to_string(getpid()), b = "tb" + std::to_string(getpid());
  const QSXCxParameters pa = pipesParameters(shared.base(), a);
  const QSXCxParameters pb = pipesParameters(shared.base(), b);
  QSXComInterface serverB(pb);
  serverB.load(QSX_COMM_PIPES);
  serverB.init(0);
  serverB.create();
  const std::string placeA = shared.base() + "kovcx-" + a, placeB = shared.base() + "kovcx-" + b;
  ASSERT_EQ(asUser65534([&] { return symlink(placeB.c_str(), placeA.c_str()) == 0 ? 0 : 3; }), 0);
  EXPECT_EQ(exitWithin(helloClient(pa), 30), 1);
  EXPECT_NE(osSocketWaitReadable(listenerOf(serverB), 500), 0);  // nobody reached B
  {
    QSXComInterface serverA(pa);
    serverA.load(QSX_COMM_PIPES);
    serverA.init(0);
    serverA.create();
    expectClientReaches(serverA, pa);
    serverA.close();
  }
  serverB.close();
  (void)unlink(placeA.c_str());
}

// While service A is down, another user makes A's usual place and listens there with a full
// queue (backlog 0, its own connects never accepted). A starts in the owner's home; A's client
// is not held by the stranger's socket and reaches A at once.
TEST(SocketTransport, AClientIsNotHeldByAStrangersFullQueue) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SharedFolder shared;
  const std::string a = "ta" + std::to_string(getpid());
  const QSXCxParameters pa = pipesParameters(shared.base(), a);
  const std::string placeA = shared.base() + "kovcx-" + a;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    if (mkdir(placeA.c_str(), 0755) != 0) _exit(3);
    const std::string path = placeA + "/socket";
    const int l = osSocketListenUnix(path.c_str(), 0);
    if (l < 0) _exit(4);
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.c_str(), path.size());
      if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) break;
      held.push_back(fd);
    }
    if (held.empty() || write(ready[1], "x", 1) != 1) _exit(5);
    pause();
    _exit(0);
  }
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  QSXComInterface serverA(pa);
  serverA.load(QSX_COMM_PIPES);
  serverA.init(0);
  serverA.create();
  const auto start = std::chrono::steady_clock::now();
  const pid_t client = helloClient(pa);
  EXPECT_EQ(osSocketWaitReadable(listenerOf(serverA), 30000), 0);
  EXPECT_EQ(exitWithin(client, 30), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  serverA.close();
  kill(squatter, SIGKILL);
  (void)waitpid(squatter, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  (void)unlink((placeA + "/socket").c_str());
  (void)rmdir(placeA.c_str());
}

// A client whose block names its instance takes a place only when what listens there proves
// that it is that instance: a listener that sends B's identity, or none, is passed by; one that
// sends A's identity for the client's own address serves it.
TEST(SocketTransport, APipesClientIsServedOnlyByTheInstanceItNames) {
  SharedFolder shared;
  const std::string instanceA = shared.base() + "a/", instanceB = shared.base() + "b/";
  ASSERT_EQ(mkdir(instanceA.c_str(), 0750), 0);
  ASSERT_EQ(mkdir(instanceB.c_str(), 0750), 0);
  ASSERT_EQ(qsxEnsureKeyFile(instanceA + QSX_INSTANCE_KEY_FILE, QSX_INSTANCE_KEY_MODE), 0);
  ASSERT_EQ(qsxEnsureKeyFile(instanceB + QSX_INSTANCE_KEY_FILE, QSX_INSTANCE_KEY_MODE), 0);
  std::string secretA, secretB;
  ASSERT_EQ(qsxReadKeyFile(instanceA + QSX_INSTANCE_KEY_FILE, secretA), 0);
  ASSERT_EQ(qsxReadKeyFile(instanceB + QSX_INSTANCE_KEY_FILE, secretB), 0);
  const std::string a = "ta" + std::to_string(getpid());
  const QSXCxParameters pa = pipesParameters(shared.base(), a, instanceA);
  const struct {
    const char *what;
    const std::string *secret;  // the identity sent (null: none)
    int exit;
  } cases[] = {
      {"another instance's identity", &secretB, 1},
      {"no identity", nullptr, 1},
      {"its own instance's identity", &secretA, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The listener at A's usual place: a plain one whose accepted connection gets the identity.
    QSXComInterface server(pipesParameters(shared.base(), a));
    server.load(QSX_COMM_PIPES);
    server.init(0);
    server.create();
    const pid_t client = helloClient(pa);
    ASSERT_EQ(osSocketWaitReadable(listenerOf(server), 30000), 0);
    const int fd = osSocketAccept(listenerOf(server));
    ASSERT_GE(fd, 0);
    const std::string name = osSocketPeerAbstractName(fd);
    EXPECT_TRUE(qsxIdentityAsked(name)) << name;
    std::string frame;
    if (c.secret) {
      ASSERT_TRUE(qsxIdentityFrame(*c.secret, name, frame));
      ASSERT_EQ(osSocketWriteExact(fd, frame.data(), frame.size(), 10000), 0);
    }
    EXPECT_EQ(exitWithin(client, 40), c.exit);
    char b[5] = {0};
    EXPECT_EQ(osSocketReadExact(fd, b, 5, 1000, 1000) == 0 && std::string(b, 5) == "hello",
              c.exit == 0);
    (void)osSocketClose(fd);
    server.close();
  }
}

TEST(SocketTransport, AStalledClientIsDroppedWithinTheBound) {
  KovTempDir dir;
  QSXCxParameters p = parameters(QSX_COMM_PIPES, dir.path(), 1);
  QSXComInterface server(p);
  server.load(QSX_COMM_PIPES);
  server.init(0);
  server.create();
  std::string path = dir.path() + "kovcx-t" + std::to_string(getpid()) + "/socket";
  int fd = osSocketConnectUnix(path.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(osSocketWriteExact(fd, "0123456789", 10, 1000), 0); // 10 bytes of a 20-byte header
  server.connect();
  char header[20];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(server.read(header, sizeof header), QSXException);
  EXPECT_EQ(server.get_status(), ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  (void)osSocketClose(fd);
  server.close();
}

} // namespace
