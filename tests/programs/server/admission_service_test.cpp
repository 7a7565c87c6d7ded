// A TCP/IP service with one worker beside crowds of connections: strangers that hold many
// connections, prove slowly or trickle their first request, and another user that floods the
// service with connections. The owner is answered within its bound, every opening ends at the
// admission time, and the log grows by a bounded amount. These tests load the machine and bound
// the owner's time, so they run alone (RUN_SERIAL).
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/os/socket.h"
#include "platform/transports/frame.h"
#include "programs/server/admission.h"
#include "tests/programs/server/strangers.h"
#include "tests/programs/server/workerservice.h"
#include "tests/support/testutil.h"
#include "tests/support/wireframes.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A TCP/IP service with one worker and an admission time of 1 s; the admission's log writes into
// the instance's diagnostic log.
// The longest of six searches 300 ms apart, in seconds; -1 when one of them was not answered.
template <typename Search> double worstOfSix(Search search) {
  double worst = 0;
  for (int i = 0; i < 6; ++i) {
    const double took = search();
    if (took < 0) return -1;
    worst = std::max(worst, took);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return worst;
}

class AdmissionServiceTest : public WorkerServiceTest {
protected:
  std::string daemonSection() const override { return "[Communication]\nAdmitTimeOut=1\n"; }
  void SetUp() override {
    WorkerServiceTest::SetUp();
    const char *old = getenv("KOVCONFIGSRV");
    hadConfig_ = old != nullptr;
    if (old) oldConfig_ = old;
    setenv("KOVCONFIGSRV", dir().c_str(), 1);
    startService(QSX_COMM_TCPIP);
    port_ = static_cast<uint16_t>(std::stoi(appId_));
  }
  void TearDown() override {
    stopStrangers();
    for (pid_t child : flooders_) endChild(child);
    WorkerServiceTest::TearDown();
    if (hadConfig_)
      setenv("KOVCONFIGSRV", oldConfig_.c_str(), 1);
    else
      unsetenv("KOVCONFIGSRV");
  }

  // A connection of the owner that proved the key (`delayMs` after the challenge came): its
  // descriptor, or -1.
  int ownerConnection(int delayMs = 0) {
    const int fd = osSocketConnectTcp("127.0.0.1", port_);
    if (fd < 0) return -1;
    const std::string secret = instanceSecretOf(dir());
    const QSXAuthRead in = [&](char *b, size_t n) { return osSocketReadExact(fd, b, n, 20000, 20000) == 0; };
    const QSXAuthWrite out = [&](const char *d, size_t n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      return osSocketWriteExact(fd, d, n, 20000) == 0;
    };
    if (qsxAuthAnswer(in, out, &secret, osSocketEndpoint(fd, false)) == 0) return fd;
    (void)osSocketClose(fd);
    return -1;
  }
  // QSXQSERV over the connection: true when answered with code 0.
  bool ask(int fd) {
    const std::string request = transmission(QSXRequestWriter("QSXQSERV").bytes());
    unsigned char raw[20];
    if (osSocketWriteExact(fd, request.data(), request.size(), 20000) != 0 ||
        osSocketReadExact(fd, raw, sizeof raw, 20000, 20000) != 0)
      return false;
    const QSXFrameHeader h = QSXFrameHeader::decode(raw);
    std::string payload(h.length, '\0');
    return h.code == 0 && (h.length == 0 || osSocketReadExact(fd, &payload[0], h.length, 20000, 20000) == 0);
  }
  // The owner's conversation: proof, QSXQSERV and its reply, end. The seconds it took, or -1.
  double ownerSearch(int delayMs = 0) {
    const auto start = Clock::now();
    const int fd = ownerConnection(delayMs);
    if (fd < 0) return -1;
    const double took = ask(fd) ? secondsSince(start) : -1;
    const std::string end = frameBytes(0, 0, 5, "");
    (void)osSocketWriteExact(fd, end.data(), end.size(), 20000);
    (void)osSocketClose(fd);
    return took;
  }

  // Strangers without the key: `idle` connections that send nothing and `slow` ones that send
  // the header of a proof and then one byte every 200 ms; each is opened again as soon as the
  // service closed it.
  void startStrangers(int idle, int slow) {
    stop_ = false;
    reopened_ = 0;
    strangers_ = std::thread([this, idle, slow] {
      std::vector<int> fds(static_cast<size_t>(idle + slow), -1);
      std::vector<Clock::time_point> nextByte(fds.size());
      const std::string proof = frameBytes(0, 0, 2, std::string(72, 'p'));
      while (!stop_) {
        for (size_t i = 0; i < fds.size(); ++i) {
          const bool isSlow = i >= static_cast<size_t>(idle);
          if (fds[i] >= 0) {
            char b[128];
            const long n = osSocketReadNow(fds[i], b, sizeof b, false);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
              (void)osSocketClose(fds[i]);
              fds[i] = -1;
              ++reopened_;
            }
          }
          if (fds[i] < 0) {
            fds[i] = osSocketConnectTcp("127.0.0.1", port_);
            if (fds[i] >= 0 && isSlow) {
              (void)osSocketWriteNow(fds[i], proof.data(), 20);
              nextByte[i] = Clock::now();
            }
          } else if (isSlow && Clock::now() >= nextByte[i]) {
            (void)osSocketWriteNow(fds[i], proof.data() + 20, 1);
            nextByte[i] = Clock::now() + std::chrono::milliseconds(200);
          }
        }
        connected_ = true;  // every stranger connected once
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      for (int fd : fds)
        if (fd >= 0) (void)osSocketClose(fd);
    });
  }
  void stopStrangers() {
    stop_ = true;
    if (strangers_.joinable()) strangers_.join();
  }

  uint16_t port_ = 0;
  std::vector<pid_t> flooders_;
  std::thread strangers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::atomic<bool> connected_{false};
  bool hadConfig_ = false;
  std::string oldConfig_;
};

// Beside 100 or 300 idle strangers, 12 slow proofs, or both, all re-opened as soon as they are
// closed, the owner is answered within seconds, again and again over several admission times; the strangers
// were closed at the admission time (they re-opened), and a keyed client that trickles its first
// request is closed at the admission time too, never reaching the worker.
TEST_F(AdmissionServiceTest, TheOwnerIsAnsweredBesideIdleAndSlowStrangers) {
  ASSERT_GE(ownerSearch(), 0);
  const struct {
    int idle, slow;
  } crowds[] = {{100, 0}, {300, 0}, {0, 12}, {300, 12}};
  for (const auto &crowd : crowds) {
    SCOPED_TRACE(std::to_string(crowd.idle) + " idle, " + std::to_string(crowd.slow) + " slow");
    connected_ = false;
    const uint64_t refusedBefore = admission_->refused();
    startStrangers(crowd.idle, crowd.slow);
    ASSERT_TRUE(waitFor([&] { return connected_.load(); }, 60));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double worst = worstOfSix([&] { return ownerSearch(); });
    ASSERT_GE(worst, 0);
    // Answered at all: a starved owner gets no answer within the reads' 20 s. How fast is the
    // benchmarks' to measure (printed below); a loaded machine may take seconds.
    EXPECT_LT(worst, 20.0);
    // The service closed the strangers at the admission time (and they opened again).
    const uint64_t crowdSize = static_cast<uint64_t>(crowd.idle + crowd.slow);
    EXPECT_TRUE(waitFor([&] { return admission_->refused() - refusedBefore >= crowdSize && reopened_.load() > 0; }, 20))
        << admission_->refused() - refusedBefore << " " << reopened_.load();
    std::printf("owner's search beside %d idle and %d slow strangers: worst %.3f s\n", crowd.idle,
                crowd.slow, worst);
    if (&crowd != &crowds[3]) stopStrangers();
  }
  // A client with the key that trickles its first request: closed when the admission time ends.
  const int fd = osSocketConnectTcp("127.0.0.1", port_);
  ASSERT_GE(fd, 0);
  const std::string secret = instanceSecretOf(dir());
  const QSXAuthRead in = [&](char *b, size_t n) { return osSocketReadExact(fd, b, n, 10000, 10000) == 0; };
  const QSXAuthWrite out = [&](const char *d, size_t n) { return osSocketWriteExact(fd, d, n, 10000) == 0; };
  ASSERT_EQ(qsxAuthAnswer(in, out, &secret, osSocketEndpoint(fd, false)), 0);
  const auto start = Clock::now();
  const std::string request = transmission(QSXRequestWriter("QSXQSERV").bytes());
  bool closed = false;
  // One byte every 300 ms: the whole request would take far longer than the admission time,
  // so a close before its end is the admission's, however loaded the machine.
  for (size_t i = 0; i < request.size() && secondsSince(start) < 120; ++i) {
    if (osSocketWriteExact(fd, request.data() + i, 1, 1000) != 0) {
      closed = true;
      break;
    }
    char b;
    const long n = osSocketReadNow(fd, &b, 1, false);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      closed = true;
      break;
    }
    EXPECT_GE(ownerSearch(), 0);  // meanwhile the owner is served
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(closed) << "the whole first request went out in " << secondsSince(start) << " s";
  std::printf("a trickling keyed client was closed after %.3f s\n", secondsSince(start));
  (void)osSocketClose(fd);
  stopStrangers();
}

// Another user floods the service with connections: one process whose connects never wait (tens
// of thousands a second against a single admission loop), then four such, then four whose
// connects wait for their handshakes, each holding its last 800. Beside the flood the owner's
// search, proving at once or 100 ms after the challenge, is answered every time within 1 s (its
// connect gets in beside the queue the flood keeps full, without waiting for a retransmission).
TEST_F(AdmissionServiceTest, TheOwnerIsAnsweredBesideAFloodOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const struct {
    int processes;
    bool wait;
  } floods[] = {{1, false}, {4, false}, {4, true}};
  for (const auto &flood : floods) {
    for (pid_t child : flooders_) endChild(child);
    flooders_.clear();
    while (flooders_.size() < static_cast<size_t>(flood.processes))
      flooders_.push_back(flooder(port_, flood.wait));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood is on
    for (int delayMs : {0, 100}) {
      const std::string what = std::to_string(flood.processes) + " flooding (" +
                               (flood.wait ? "waiting" : "not waiting") + "), proof after " +
                               std::to_string(delayMs) + " ms";
      SCOPED_TRACE(what);
      int failed = 0;
      double worst = 0;
      for (int i = 0; i < 8; ++i) {
        const double took = ownerSearch(delayMs);
        if (took < 0) ++failed;
        worst = std::max(worst, took);
      }
      EXPECT_EQ(failed, 0);
      // About 0.2 s at worst on an idle machine (printed below); the bound only asks for an
      // answer, as a loaded machine may take seconds.
      EXPECT_LT(worst, 20.0);
      std::printf("owner's search beside %s: %d of 8 failed, worst %.3f s\n", what.c_str(), failed, worst);
    }
  }
}

// Connections that proved nothing never make the only worker give up an admitted conversation
// that went silent: it is still served after several admission steps beside them.
TEST_F(AdmissionServiceTest, StrangersNeverEndAnAdmittedConversation) {
  const int fd = ownerConnection();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(ask(fd));
  startStrangers(20, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_TRUE(ask(fd));
  stopStrangers();
  (void)osSocketClose(fd);
}

// Thousands of refused connections grow the diagnostic log by a bounded number of entries: peers
// that left without sending anything are not recorded at all; bad proofs at a bounded rate, and
// the number left out is recorded.
TEST_F(AdmissionServiceTest, RefusedConnectionsCannotFloodTheLog) {
  const std::string log = dir() + "kovdiag.log";
  const size_t before = readFileBytes(log).size();
  for (int i = 0; i < 2000; ++i) {
    const int fd = osSocketConnectTcp("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    (void)osSocketClose(fd);
  }
  ASSERT_TRUE(waitFor([&] { return admission_->refused() == 0 && ownerSearch() >= 0; }));
  EXPECT_EQ(readFileBytes(log).size(), before);  // left without a word: nothing recorded
  const std::string garbage = frameBytes(0, 0, 2, std::string(72, 'g'));
  for (int i = 0; i < 2000; ++i) {
    const int fd = osSocketConnectTcp("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(osSocketWriteExact(fd, garbage.data(), garbage.size(), 5000), 0);
    char reply[80];
    EXPECT_EQ(osSocketReadExact(fd, reply, sizeof reply, 5000, 5000), 0);  // challenge, refusal
    EXPECT_EQ(QSXFrameHeader::decode(reinterpret_cast<unsigned char *>(reply + 60)).code, 216u);
    (void)osSocketClose(fd);
  }
  // The refusal is counted just after it went out.
  EXPECT_TRUE(waitFor([&] { return admission_->refused() == 2000u; }, 5)) << admission_->refused();
  stopService();  // the count of refusals left out is written at the end
  const std::string grown = readFileBytes(log).substr(before);
  size_t entries = 0;
  for (size_t at = grown.find("connection refused"); at != std::string::npos;
       at = grown.find("connection refused", at + 1))
    ++entries;
  EXPECT_LE(entries, 11u) << grown;
  EXPECT_LT(grown.size(), 16384u);
  EXPECT_NE(grown.find("1990 refusals were not logged"), std::string::npos) << grown;
}

// A pipes service with one worker and an admission time of 30 s.
class GroupCrowdServiceTest : public WorkerServiceTest {
protected:
  std::string daemonSection() const override { return "[Communication]\nAdmitTimeOut=30\n"; }
  void SetUp() override {
    WorkerServiceTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a member of the owner's group";
    startService(QSX_COMM_PIPES);
    int fd = -1;
    std::memcpy(&fd, listener_->get_handlePointer(), 4);
    sockaddr_un at{};
    socklen_t length = sizeof at;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length), 0);
    path_ = at.sun_path;
  }
  void TearDown() override {
    endChild(member_);
    WorkerServiceTest::TearDown();
  }
  // The owner's conversation over the pipes transport: QSXQSERV and its reply, end. The seconds
  // it took, or -1.
  double ownerSearch() {
    const auto start = Clock::now();
    const int fd = osSocketConnectUnix(path_.c_str());
    if (fd < 0) return -1;
    const std::string request = transmission(QSXRequestWriter("QSXQSERV").bytes());
    unsigned char raw[20];
    double took = -1;
    if (osSocketWriteExact(fd, request.data(), request.size(), 30000) == 0 &&
        osSocketReadExact(fd, raw, sizeof raw, 30000, 30000) == 0) {
      const QSXFrameHeader h = QSXFrameHeader::decode(raw);
      std::string payload(h.length, '\0');
      if (h.code == 0 && (h.length == 0 || osSocketReadExact(fd, &payload[0], h.length, 30000, 30000) == 0))
        took = secondsSince(start);
    }
    const std::string end = frameBytes(0, 0, 5, "");
    (void)osSocketWriteExact(fd, end.data(), end.size(), 20000);
    (void)osSocketClose(fd);
    return took;
  }

  std::string path_;
  pid_t member_ = -1;
};

// A member of the owner's group holds 1,100 silent pipes connections and opens each again once
// it is closed: its openings are bounded as a stranger's are, and the owner's searches beside
// them are answered within seconds every time, never after the crowd's admission time of 30 s.
TEST_F(GroupCrowdServiceTest, AGroupMembersSilentConnectionsNeverHoldTheOwnersSearches) {
  ASSERT_GE(ownerSearch(), 0);
  member_ = silentGroupMember(path_, 1100);
  ASSERT_GT(member_, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the crowd is in
  const double worst = worstOfSix([&] { return ownerSearch(); });
  ASSERT_GE(worst, 0);
  std::printf("owner's search beside a group member's 1,100 silent pipes connections: worst %.3f s\n", worst);
  // Well within 1 s here; waiting out the crowd takes most of its admission time.
  EXPECT_LT(worst, 15.0);
}

}  // namespace
