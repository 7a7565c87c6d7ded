// The admission of a service's connections: the first transmission as it is judged whole, the
// owners of peers, the refusal log's bounded rate, the steps of one opening, and an admission
// beside another user's crowd (a service beside crowds: admission_service_test.cpp).
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/os/peer.h"
#include "common/os/socket.h"
#include "platform/transports/auth.h"
#include "platform/transports/frame.h"
#include "programs/server/admission.h"
#include "services/config/secret.h"
#include "tests/programs/server/strangers.h"
#include "tests/support/testutil.h"
#include "tests/support/wireframes.h"

namespace {

TEST(FirstTransmission, WholeOrAtTheCap) {
  const std::string one = transmission("abc");
  const std::string two = transmission(std::string(40000, 'x'));  // two frames
  const std::string cont = transmission("abc", 1) + transmission("def");
  const struct {
    const char *what;
    std::string bytes;
    size_t cap, expected;
  } cases[] = {
      {"nothing", "", 1000, 0},
      {"half a header", one.substr(0, 10), 1000, 0},
      {"a header without its payload", one.substr(0, 21), 1000, 0},
      {"one whole frame", one, 1000, one.size()},
      {"a whole frame and the start of the next request", one + "xyz", 1000, one.size()},
      {"the first of two frames", two.substr(0, 20 + 32767), 100000, 0},
      {"both frames", two, 100000, two.size()},
      {"at the cap", two.substr(0, 30000), 30000, 30000},
      {"a transmission that continues later: its first", cont, 1000, 23},
      {"an end of conversation", frameBytes(0, 0, 5, ""), 1000, 20},
      {"no header of ours", std::string(20, '\xff'), 1000, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qsxFirstTransmission(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                   c.bytes.size(), c.cap),
              c.expected);
  }
}


TEST(PeerFinder, TheOwnerOfALoopbackPeersSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const int listener = osSocketListenTcp("127.0.0.1", 0, 16);
  uint16_t port = 0;
  ASSERT_EQ(osSocketLocalPort(listener, &port), 0);
  OsSocketPeerFinder finder;
  OsSocketPeer peer;
  // Our own connection, then one of user 65534.
  const int own = osSocketConnectTcp("127.0.0.1", port);
  int accepted = osSocketAccept(listener);
  ASSERT_EQ(finder.find(accepted, &peer), 0);
  EXPECT_TRUE(peer.local);
  EXPECT_EQ(peer.uid, osSocketOwnUser());
  (void)osSocketClose(accepted);
  const std::vector<int> strange = strangerConnections(port, 1);
  ASSERT_EQ(strange.size(), 1u);
  accepted = osSocketAccept(listener);
  ASSERT_EQ(finder.find(accepted, &peer), 0);
  EXPECT_TRUE(peer.local);
  EXPECT_EQ(peer.uid, kStranger);
  const unsigned char v4loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(peer.address, v4loopback, 16), 0);
  // A peer that has closed its socket has no owner left to tell: only its address is known.
  (void)osSocketClose(strange[0]);
  char b;
  EXPECT_EQ(osSocketReadExact(accepted, &b, 1, 10000, 10000), ECONNRESET);
  ASSERT_EQ(finder.find(accepted, &peer), 0);
  EXPECT_FALSE(peer.local);
  EXPECT_EQ(std::memcmp(peer.address, v4loopback, 16), 0);
  // A Unix-domain peer: the kernel's record of its connect.
  int pair[2];
  ASSERT_EQ(osSocketPair(pair), 0);
  ASSERT_EQ(finder.find(pair[0], &peer), 0);
  EXPECT_TRUE(peer.local);
  EXPECT_EQ(peer.uid, osSocketOwnUser());
  for (int fd : {own, accepted, listener, pair[0], pair[1]}) (void)osSocketClose(fd);
}

// The peers of a batch larger than one message to the kernel, in a mixed order (the owner's and
// another user's connections, a Unix-domain peer, a descriptor that is no socket): each answer
// lands at its own connection.
TEST(PeerFinder, TheOwnersOfABatchOfPeers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const int count = static_cast<int>(OsSocketPeerFinder::kBatch) / 2 + 5;  // of each user
  const int listener = osSocketListenTcp("127.0.0.1", 0, OS_SOCKET_MAX_BACKLOG);
  uint16_t port = 0;
  ASSERT_EQ(osSocketLocalPort(listener, &port), 0);
  std::vector<int> own;
  for (int i = 0; i < count; ++i) own.push_back(osSocketConnectTcp("127.0.0.1", port));
  const std::vector<int> strange = strangerConnections(port, count);
  ASSERT_EQ(strange.size(), static_cast<size_t>(count));
  // The client's port of each accepted connection tells whose it is.
  std::vector<uint16_t> strangePorts;
  for (int fd : strange) {
    uint16_t p = 0;
    ASSERT_EQ(osSocketLocalPort(fd, &p), 0);
    strangePorts.push_back(p);
  }
  std::vector<int> accepted[2];  // the owner's, the stranger's
  for (int i = 0; i < 2 * count; ++i) {
    const int fd = osSocketAccept(listener);
    ASSERT_GE(fd, 0);
    sockaddr_in other{};
    socklen_t length = sizeof other;
    ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr *>(&other), &length), 0);
    const bool isStrange = std::find(strangePorts.begin(), strangePorts.end(), ntohs(other.sin_port)) != strangePorts.end();
    accepted[isStrange ? 1 : 0].push_back(fd);
  }
  ASSERT_EQ(accepted[1].size(), static_cast<size_t>(count));
  int pair[2];
  ASSERT_EQ(osSocketPair(pair), 0);
  // Alternating users, with the Unix-domain peer and a closed descriptor among them.
  std::vector<int> fds;
  std::vector<int> expected;  // the uid, or -1 for an error
  for (int i = 0; i < count; ++i) {
    fds.push_back(accepted[1][i]);
    expected.push_back(static_cast<int>(kStranger));
    fds.push_back(accepted[0][i]);
    expected.push_back(static_cast<int>(osSocketOwnUser()));
    if (i == 3) {
      fds.push_back(pair[0]);
      expected.push_back(static_cast<int>(osSocketOwnUser()));
      fds.push_back(-1);
      expected.push_back(-1);
    }
  }
  OsSocketPeerFinder finder;
  std::vector<OsSocketPeer> peers(fds.size());
  std::vector<int> results(fds.size(), 12345);
  finder.find(fds.data(), fds.size(), peers.data(), results.data());
  for (size_t i = 0; i < fds.size(); ++i) {
    SCOPED_TRACE(i);
    if (expected[i] < 0) {
      EXPECT_NE(results[i], 0);
      continue;
    }
    EXPECT_EQ(results[i], 0);
    EXPECT_TRUE(peers[i].local);
    EXPECT_EQ(peers[i].uid, static_cast<uint32_t>(expected[i]));
  }
  for (int fd : own) (void)osSocketClose(fd);
  for (int fd : strange) (void)osSocketClose(fd);
  for (const auto &group : accepted)
    for (int fd : group) (void)osSocketClose(fd);
  for (int fd : {listener, pair[0], pair[1]}) (void)osSocketClose(fd);
}

TEST(RefusalLog, AtMostABurstPerWindowAndTheRestCounted) {
  // A window far longer than the burst takes even on a loaded machine; the new window is waited
  // for from a time before the window began, so no sleep has to be long enough.
  const auto window = std::chrono::seconds(2);
  QSXRefusalLog log(3, window);
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) log.refused("test refusal");
  ASSERT_LT(std::chrono::steady_clock::now() - before, window) << "1000 refusals took a window";
  EXPECT_EQ(log.written(), 3u);
  EXPECT_EQ(log.suppressed(), 997u);
  std::this_thread::sleep_until(before + window + std::chrono::milliseconds(50));
  log.refused("test refusal");  // a new window: written, with the count of those left out
  EXPECT_EQ(log.written(), 4u);
  log.flush();  // nothing left out since
  EXPECT_EQ(log.written(), 4u);
  log.refused("test refusal");
  log.refused("test refusal");
  log.refused("test refusal");
  log.flush();
  EXPECT_EQ(log.written(), 7u);
  EXPECT_EQ(log.suppressed(), 998u);
}

// ---- the steps of one opening -----------------------------------------------------------------

const std::string kSecret(QSX_SECRET_SIZE, 's');

// A TCP connection over loopback: the client's end and the accepted one (non-blocking).
struct TcpPair {
  int client = -1, server = -1;
  TcpPair() {
    const int listener = osSocketListenTcp("127.0.0.1", 0, 4);
    uint16_t port = 0;
    if (listener < 0 || osSocketLocalPort(listener, &port) != 0) return;
    client = osSocketConnectTcp("127.0.0.1", port);
    if (osSocketWaitReadable(listener, 10000) == 0) server = osSocketAcceptNow(listener);
    (void)osSocketClose(listener);
  }
  ~TcpPair() {
    if (client >= 0) (void)osSocketClose(client);
  }
  // The bytes the client can read within 10 s, up to n ("" when none came, "EOF" appended when
  // the connection ended before n).
  std::string read(size_t n) const {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n && osSocketWaitReadable(client, 10000) == 0) {
      const long r = osSocketReadNow(client, &out[got], n - got, false);
      if (r <= 0) return out.substr(0, got) + "EOF";
      got += static_cast<size_t>(r);
    }
    return out.substr(0, got);
  }
  // Waits up to 10 s until n bytes wait in the accepted end.
  bool serverHolds(size_t n) const {
    std::vector<char> look(n);
    for (int i = 0; i < 1000; ++i) {
      if (osSocketReadNow(server, look.data(), n, true) == static_cast<long>(n)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void write(const std::string &bytes) const {
    ASSERT_EQ(osSocketWriteExact(client, bytes.data(), bytes.size(), 10000), 0);
  }
};

// The client's proof for the challenge frame `hello` under `secret`, made for `endpoint` (the
// address and port the client connected to).
std::string proofFor(const std::string &hello, const std::string &secret, const std::string &endpoint) {
  std::string proof;
  size_t at = 0;
  const QSXAuthRead in = [&](char *b, size_t n) {
    if (at + n > hello.size()) return false;
    std::memcpy(b, hello.data() + at, n);
    at += n;
    return true;
  };
  const QSXAuthWrite out = [&](const char *d, size_t n) {
    proof.append(d, n);
    return true;
  };
  (void)qsxAuthAnswer(in, out, &secret, endpoint);  // ends at the verdict it cannot read
  return proof;
}

std::string codeOf(const std::string &frame) {
  if (frame.size() < QSXFrameHeader::kSize) return "none: " + std::to_string(frame.size()) + " bytes";
  return std::to_string(QSXFrameHeader::decode(reinterpret_cast<const unsigned char *>(frame.data())).code);
}

// Each step of a TCP/IP opening as a client drives it: the challenge at once, a proof that comes
// in pieces, the verdict, the first request looked at until it is whole, and every way to be
// closed: a wrong or shapeless proof, the deadline, a newer connection, a peer that leaves in the
// middle of its first request. The clock is the test's own.
TEST(Opening, StepsOfATcpOpening) {
  using Step = QSXOpening::Step;
  const auto start = QSXOpening::Clock::now();
  const auto deadline = start + std::chrono::seconds(5), later = deadline + std::chrono::seconds(1);
  const std::string request = transmission("abc");
  enum Script { Admitted, WrongKey, NoProofShape, Late, LateSilent, Replaced, LeftInRequest };
  const struct {
    const char *what;
    Script script;
    Step step;
    const char *reply;  // the code the client reads after the challenge ("" none)
    uint64_t recorded;  // refusals written to the record
  } cases[] = {
      {"a proof in pieces, then the whole first request", Admitted, Step::Passed, "0", 0},
      {"a proof under another key", WrongKey, Step::Closed, "216", 1},
      {"a header that is no proof", NoProofShape, Step::Closed, "216", 1},
      {"half a proof at the deadline", Late, Step::Closed, "216", 1},
      {"silent until the deadline (not recorded)", LateSilent, Step::Closed, "216", 0},
      {"replaced before it proved", Replaced, Step::Closed, "216", 0},
      {"admitted, left in the middle of its first request", LeftInRequest, Step::Closed, "0", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QSXRefusalLog log;
    QSXOpeningShared shared;
    shared.secret = [] { return kSecret; };
    shared.log = &log;
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    QSXOpening opening(pair.server, deadline, shared);
    EXPECT_EQ(opening.step(), Step::Proof);
    EXPECT_TRUE(opening.unproven());
    const std::string hello = pair.read(60);
    ASSERT_EQ(hello.size(), 60u);
    const std::string proof = proofFor(hello, c.script == WrongKey ? std::string(QSX_SECRET_SIZE, 'x') : kSecret,
                                       osSocketEndpoint(pair.client, false));
    ASSERT_EQ(proof.size(), 92u);
    switch (c.script) {
      case Admitted:
      case LeftInRequest:
        for (size_t at = 0; at < proof.size(); at += 30) {
          pair.write(proof.substr(at, 30));
          ASSERT_EQ(osSocketWaitReadable(pair.server, 10000), 0);
          opening.advance(true, start);
        }
        EXPECT_EQ(opening.step(), Step::Request);
        EXPECT_FALSE(opening.unproven());
        EXPECT_EQ(codeOf(pair.read(60)), c.reply);
        pair.write(request.substr(0, 10));
        ASSERT_EQ(osSocketWaitReadable(pair.server, 10000), 0);
        opening.advance(true, start);
        EXPECT_EQ(opening.step(), Step::Request);  // not whole: looked at again on a clock
        EXPECT_FALSE(opening.waitsToRead());
        EXPECT_LT(opening.wakeTime(), deadline);
        if (c.script == LeftInRequest) {
          (void)::shutdown(pair.client, SHUT_WR);
          ASSERT_EQ(osSocketWaitReadable(pair.server, 10000), 0);
          opening.advance(true, start);
          opening.advance(true, start + std::chrono::milliseconds(20));
          break;
        }
        pair.write(request.substr(10));
        ASSERT_TRUE(pair.serverHolds(request.size()));
        opening.advance(false, start + std::chrono::milliseconds(20));
        EXPECT_EQ(opening.step(), Step::Passed);
        {
          const int fd = opening.take();
          ASSERT_GE(fd, 0);
          char whole[64];
          EXPECT_EQ(osSocketReadNow(fd, whole, sizeof whole, false), static_cast<long>(request.size()));
          (void)osSocketClose(fd);
        }
        break;
      case WrongKey:
      case NoProofShape:
        pair.write(c.script == WrongKey ? proof : std::string(20, '\x7f'));
        ASSERT_EQ(osSocketWaitReadable(pair.server, 10000), 0);
        opening.advance(true, start);
        EXPECT_EQ(codeOf(pair.read(20)), c.reply);
        break;
      case Late:
        pair.write(proof.substr(0, 30));
        ASSERT_EQ(osSocketWaitReadable(pair.server, 10000), 0);
        opening.advance(true, start);
        EXPECT_EQ(opening.step(), Step::Proof);
        EXPECT_EQ(opening.wakeTime(), deadline);
        opening.advance(false, later);
        EXPECT_EQ(codeOf(pair.read(20)), c.reply);
        break;
      case LateSilent:
        opening.advance(false, later);
        EXPECT_EQ(codeOf(pair.read(20)), c.reply);
        break;
      case Replaced:
        opening.replace();
        EXPECT_EQ(codeOf(pair.read(20)), c.reply);
        break;
    }
    EXPECT_EQ(opening.step(), c.step);
    EXPECT_EQ(opening.fd(), -1);
    if (c.step == Step::Closed) {
      EXPECT_EQ(pair.read(1), "EOF");
      EXPECT_EQ(shared.refused.load(), c.script == LeftInRequest ? 0u : 1u);
    }
    EXPECT_EQ(log.written(), c.recorded);
  }
}

// A Unix-domain peer of the instance's own user goes straight to its first request; its
// connection is passed whole once that request is there.
TEST(Opening, AUnixDomainPeerOfTheOwnUser) {
  QSXOpeningShared shared;
  int pair[2];
  ASSERT_EQ(osSocketPair(pair), 0);
  const auto start = QSXOpening::Clock::now();
  QSXOpening opening(pair[1], start + std::chrono::seconds(5), shared);
  EXPECT_EQ(opening.step(), QSXOpening::Step::Request);
  EXPECT_FALSE(opening.unproven());
  const std::string request = transmission("abc");
  ASSERT_EQ(osSocketWriteExact(pair[0], request.data(), request.size(), 10000), 0);
  opening.advance(true, start);
  EXPECT_EQ(opening.step(), QSXOpening::Step::Passed);
  const int fd = opening.take();
  EXPECT_EQ(fd, pair[1]);
  (void)osSocketClose(fd);
  (void)osSocketClose(pair[0]);
}

// A Unix-domain peer of the own user that asks for the instance's identity (bound to such an
// address) gets it at the accept, before anything else, and its request is passed on whole; one
// that does not ask gets nothing; without a usable key the one that asks is closed.
TEST(Opening, AUnixDomainPeerThatAsksGetsTheInstancesIdentityFirst) {
  KovTempDir dir;
  const int listener = osSocketListenUnix((dir.path() + "socket").c_str(), 4);
  ASSERT_GE(listener, 0);
  const int place = osSocketOpenPlace(dir.path().c_str(), osSocketOwnUser());
  ASSERT_GE(place, 0);
  const std::string secret(QSX_SECRET_SIZE, 's');
  const struct {
    const char *what;
    bool asks, keyed;
  } cases[] = {{"asks", true, true}, {"does not ask", false, true}, {"asks, no key", true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QSXOpeningShared shared;
    shared.secret = [&] { return c.keyed ? secret : std::string(); };
    const std::string name = qsxIdentityName();
    const int client = osSocketConnectUnixAt(place, "socket", 10000, c.asks ? &name : nullptr);
    ASSERT_GE(client, 0);
    const int accepted = osSocketAccept(listener);
    ASSERT_GE(accepted, 0);
    const auto start = QSXOpening::Clock::now();
    QSXOpening opening(accepted, start + std::chrono::seconds(5), shared);
    if (!c.keyed) {
      EXPECT_TRUE(opening.ended());
      char b;
      EXPECT_EQ(osSocketReadExact(client, &b, 1, 10000, 10000), ECONNRESET);
      (void)osSocketClose(client);
      continue;
    }
    if (c.asks) {
      std::string got(qsxIdentityFrameSize(), '\0');
      ASSERT_EQ(osSocketReadExact(client, &got[0], got.size(), 10000, 10000), 0);
      EXPECT_EQ(qsxIdentityCheck(secret, name, got), 0);
      EXPECT_NE(qsxIdentityCheck(std::string(QSX_SECRET_SIZE, 't'), name, got), 0);
    } else {
      EXPECT_EQ(osSocketWaitReadable(client, 200), ETIMEDOUT);
    }
    const std::string request = transmission("abc");
    ASSERT_EQ(osSocketWriteExact(client, request.data(), request.size(), 10000), 0);
    opening.advance(true, start);
    EXPECT_EQ(opening.step(), QSXOpening::Step::Passed);
    const int fd = opening.take();
    std::string passed(request.size(), '\0');
    EXPECT_EQ(osSocketReadExact(fd, &passed[0], passed.size(), 10000, 10000), 0);
    EXPECT_EQ(passed, request);
    (void)osSocketClose(fd);
    (void)osSocketClose(client);
  }
  (void)osSocketClose(place);
  (void)osSocketClose(listener);
}

// ---- crowds ------------------------------------------------------------------------------------

// An admission of its own on a loopback listener (admission time 30 s, 4 unproven connections
// per peer, 6 held in all) whose admitted connections come out of `channel_[1]`.
class AdmissionCrowdTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    listener_ = listen();
    ASSERT_GE(listener_, 0);
    ASSERT_EQ(osSocketHandOffPair(channel_), 0);
    QSXAdmissionOptions options;
    options.admitMs = 30000;
    options.maxOpenings = 4;
    options.maxHeld = 6;
    options.secret = [] { return kSecret; };
    admission_.reset(new QSXAdmission(listener_, channel_[0], options));
    thread_ = std::thread([this] { (void)admission_->run(); });
  }
  void TearDown() override {
    if (admission_) {
      admission_->stop();
      thread_.join();
    }
    for (int fd : {listener_, channel_[0], channel_[1]})
      if (fd >= 0) (void)osSocketClose(fd);
  }
  // The listener: on loopback TCP.
  virtual int listen() {
    const int fd = osSocketListenTcp("127.0.0.1", 0, OS_SOCKET_MAX_BACKLOG);
    EXPECT_EQ(osSocketLocalPort(fd, &port_), 0);
    return fd;
  }
  // The opening on `fd`: the proof (0 admitted) and, with `request`, the first request.
  int prove(int fd, bool request = true) {
    const QSXAuthRead in = [&](char *b, size_t n) { return osSocketReadExact(fd, b, n, 10000, 10000) == 0; };
    const QSXAuthWrite out = [&](const char *d, size_t n) { return osSocketWriteExact(fd, d, n, 10000) == 0; };
    const int code = qsxAuthAnswer(in, out, &kSecret, osSocketEndpoint(fd, false));
    const std::string first = transmission("abc");
    if (code == 0 && request) {
      EXPECT_EQ(osSocketWriteExact(fd, first.data(), first.size(), 10000), 0);
    }
    return code;
  }
  // Whether a connection that sent nothing got the refusal (216) that a replaced one gets.
  static bool refused(int fd) {
    unsigned char bytes[20];
    return osSocketReadExact(fd, bytes, sizeof bytes, 10000, 10000) == 0 &&
           QSXFrameHeader::decode(bytes).code == 216u;
  }
  // The next admitted connection handed over (-1 when none came within 10 s).
  int admitted() {
    if (osSocketWaitReadable(channel_[1], 10000) != 0) return -1;
    return osSocketReceiveDescriptor(channel_[1]);
  }

  int listener_ = -1, channel_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::unique_ptr<QSXAdmission> admission_;
  std::thread thread_;
};

// Another user's crowd replaces only its own connections, each with the refusal: the owner's
// connections, made before and amid it, keep their whole admission time and are admitted; past
// the bound of all held connections the crowd gives way again, never the owner.
TEST_F(AdmissionCrowdTest, AStrangersCrowdReplacesOnlyItsOwn) {
  const int first = osSocketConnectTcp("127.0.0.1", port_);
  ASSERT_GE(first, 0);
  ASSERT_EQ(osSocketWaitReadable(first, 10000), 0);  // accepted: the challenge came
  std::vector<int> crowd = strangerConnections(port_, 10);
  ASSERT_EQ(crowd.size(), 10u);
  // The crowd's six oldest were replaced by its newer ones: challenge, refusal, end.
  for (size_t i = 0; i < crowd.size(); ++i) {
    SCOPED_TRACE(i);
    char bytes[80];
    ASSERT_EQ(osSocketReadExact(crowd[i], bytes, 60, 10000, 10000), 0);
    if (i < 6) {
      ASSERT_EQ(osSocketReadExact(crowd[i], bytes + 60, 20, 10000, 10000), 0);
      EXPECT_EQ(QSXFrameHeader::decode(reinterpret_cast<unsigned char *>(bytes + 60)).code, 216u);
    }
  }
  // Held now: the owner's one and the crowd's four; two more of the owner's pass the bound of
  // six, and the crowd gives way for them.
  const int second = osSocketConnectTcp("127.0.0.1", port_);
  const int third = osSocketConnectTcp("127.0.0.1", port_);
  ASSERT_GE(second, 0);
  ASSERT_GE(third, 0);
  for (int fd : {first, second, third}) {
    EXPECT_EQ(prove(fd), 0);
    const int passed = admitted();
    EXPECT_GE(passed, 0);
    if (passed >= 0) (void)osSocketClose(passed);
  }
  char bytes[20];
  EXPECT_EQ(osSocketReadExact(crowd[6], bytes, 20, 10000, 10000), 0);
  EXPECT_EQ(QSXFrameHeader::decode(reinterpret_cast<unsigned char *>(bytes)).code, 216u);
  EXPECT_GE(admission_->refused(), 7u);
  for (int fd : crowd) (void)osSocketClose(fd);
  for (int fd : {first, second, third}) (void)osSocketClose(fd);
}

// Another user with the key who proves its connections and then stays silent is bounded as a
// crowd that proved nothing is: past four its oldest give way, and the owner's connection is
// admitted beside six of them, never waiting out their admission time.
TEST_F(AdmissionCrowdTest, ProvedSilentConnectionsOfAnotherUserAreBoundedToo) {
  std::vector<int> crowd;
  for (int round = 0; round < 3; ++round) {
    for (int fd : strangerConnections(port_, 2)) {
      crowd.push_back(fd);
      EXPECT_EQ(prove(fd, false), 0);
    }
  }
  ASSERT_EQ(crowd.size(), 6u);
  // The two oldest gave way when the fifth and the sixth had proved themselves.
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(refused(crowd[i])) << i;
  const int owner = osSocketConnectTcp("127.0.0.1", port_);
  ASSERT_GE(owner, 0);
  EXPECT_EQ(prove(owner), 0);
  const int passed = admitted();
  EXPECT_GE(passed, 0);
  if (passed >= 0) (void)osSocketClose(passed);
  for (int fd : crowd) (void)osSocketClose(fd);
  (void)osSocketClose(owner);
}

// The same admission on a Unix-domain socket in a folder of its own that this process's group may
// enter.
class AdmissionGroupTest : public AdmissionCrowdTest {
protected:
  int listen() override {
    char folder[] = "/tmp/kovgroupXXXXXX";
    if (!::mkdtemp(folder) || ::chmod(folder, 0750) != 0) return -1;
    folder_ = folder;
    path_ = folder_ + "/socket";
    return osSocketListenUnix(path_.c_str(), OS_SOCKET_MAX_BACKLOG);
  }
  void TearDown() override {
    AdmissionCrowdTest::TearDown();
    if (!path_.empty()) (void)::unlink(path_.c_str());
    if (!folder_.empty()) (void)::rmdir(folder_.c_str());
  }
  std::string folder_, path_;
};

// A member of the instance's group goes straight to its first request, yet its silent
// connections are bounded as a stranger's are: past four its oldest give way with the refusal,
// and past the bound of all held connections its crowd gives way to the owner's, who is
// admitted at once instead of waiting out the crowd's admission time.
TEST_F(AdmissionGroupTest, AGroupMembersSilentCrowdNeverShutsTheOwnerOut) {
  std::vector<int> crowd = groupMemberConnections(path_, 10);
  ASSERT_EQ(crowd.size(), 10u);
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(refused(crowd[i])) << i;
  // Three of the owner's wait with the crowd's four, past the bound of six: the crowd gives way.
  std::vector<int> owner;
  for (int i = 0; i < 3; ++i) {
    owner.push_back(osSocketConnectUnix(path_.c_str()));
    ASSERT_GE(owner.back(), 0);
  }
  const std::string request = transmission("abc");
  for (int fd : owner) {
    ASSERT_EQ(osSocketWriteExact(fd, request.data(), request.size(), 10000), 0);
    const int passed = admitted();
    EXPECT_GE(passed, 0);
    if (passed >= 0) (void)osSocketClose(passed);
  }
  EXPECT_TRUE(refused(crowd[6]));
  for (int fd : crowd) (void)osSocketClose(fd);
  for (int fd : owner) (void)osSocketClose(fd);
}

}  // namespace
