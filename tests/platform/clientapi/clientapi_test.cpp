// The client API against a scripted TCP service in this process: the request bytes it sends,
// and canned replies (parts, codes, damage, views and lists); handles; the reply joiner and the
// fuzz corpus of the reply walks.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/os/socket.h"
#include "platform/clientapi/kovapi.h"
#include "platform/clientapi/reply.h"
#include "platform/transports/frame.h"
#include "tests/platform/clientapi/apiservice.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"
#include "tests/support/wireframes.h"

namespace {

// A TCP service on 127.0.0.1 that serves one connection: it records each request (its frames'
// payloads joined) and answers it with the next scripted reply bytes; past the script it closes.
class ScriptedService {
public:
  explicit ScriptedService(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = osSocketListenTcp("127.0.0.1", 0, 4);
    EXPECT_GE(listener_, 0);
    EXPECT_EQ(osSocketLocalPort(listener_, &port_), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedService() { finish(); }
  // Waits for the connection to end; afterwards requests() and ended() may be read.
  void finish() {
    if (thread_.joinable()) {
      // Wakes an accept that no client reached.
      if (!accepted_) (void)osSocketClose(osSocketConnectTcp("127.0.0.1", port_));
      thread_.join();
    }
    if (listener_ >= 0) (void)osSocketClose(listener_);
    listener_ = -1;
  }
  std::string port() const { return std::to_string(port_); }
  const std::vector<std::string> &requests() const { return requests_; }
  bool ended() const { return ended_; }
  // The verdict of the conversation's opening (0 admitted, 216 refused, -1 failed).
  int verdict() const { return verdict_; }

private:
  void serve() {
    const int fd = osSocketAccept(listener_);
    accepted_ = true;
    if (fd < 0) return;
    // The client proves that it holds the service's key first.
    verdict_ = qsxAuthServe(
        [&](char *b, size_t n) { return osSocketReadExact(fd, b, n, 10000, 10000) == 0; },
        [&](const char *d, size_t n) { return osSocketWriteExact(fd, d, n, 10000) == 0; },
        apiTestSecret(), osSocketEndpoint(fd, true));
    if (verdict_ != 0) goto done;
    for (size_t next = 0;; ++next) {
      std::string request;
      QSXFrameHeader h;
      do {
        unsigned char raw[20];
        if (osSocketReadExact(fd, raw, 20, 10000, 10000) != 0) goto done;
        h = QSXFrameHeader::decode(raw);
        if (h.endsConversation()) {
          ended_ = true;
          goto done;
        }
        std::string payload(h.length, '\0');
        if (h.length && osSocketReadExact(fd, &payload[0], h.length, 10000, 10000) != 0) goto done;
        request += payload;
      } while (h.moreFrames);
      requests_.push_back(request);
      if (next >= replies_.size()) break;
      if (osSocketWriteExact(fd, replies_[next].data(), replies_[next].size(), 10000) != 0) break;
    }
  done:
    (void)osSocketClose(fd);
  }

  std::vector<std::string> replies_;
  std::vector<std::string> requests_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> accepted_{false};
  bool ended_ = false;
  int verdict_ = -2;
  std::thread thread_;
};

// A session with a scripted service named "SCRIPT" (type 2).
class ScriptedTest : public ::testing::Test {
protected:
  void start(std::vector<std::string> replies) {
    service_.reset(new ScriptedService(std::move(replies)));
    config_.reset(
        new ApiClientConfig({{"Script", QSX_COMM_TCPIP, service_->port(), "", apiTestSecret()}}));
    ASSERT_EQ(apiStart("script", session_), 0);
    ASSERT_NE(session_, 0u);
  }
  // Opens index "IX" (its status request answered by the first scripted reply).
  QSXHANDLE openIndex() {
    const std::string r = QSXRequestWriter().item(60, "ix").bytes();
    QSXHANDLE index = 0;
    int32_t diag;
    EXPECT_EQ(QSXOPENINDEX(session_, static_cast<int32_t>(r.size()), r.data(), &index, &diag), 0);
    return index;
  }
  void end() {
    int32_t diag;
    EXPECT_EQ(QSXENDSESSION(session_, &diag), 0);
    service_->finish();
    EXPECT_TRUE(service_->ended());
  }
  void TearDown() override {
    if (service_) service_->finish();
  }

  std::unique_ptr<ScriptedService> service_;
  std::unique_ptr<ApiClientConfig> config_;
  QSXHANDLE session_ = 0;
};

// A service that answers the client's proof with a refusal of its own code: a server code is
// told as its client code, and any other (the client code 17 itself, a code nobody knows) as 17,
// INCORRECT_AUTHENTICATION, never as an unexpected error.
TEST(ApiAuthentication, ARefusalOfTheOpeningIsToldAsItsCode) {
  const struct {
    uint32_t refusal;
    int32_t rc;
  } cases[] = {{216, 17}, {17, 17}, {4711, 17}, {213, 33}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.refusal);
    const int listener = osSocketListenTcp("127.0.0.1", 0, 4);
    uint16_t port = 0;
    ASSERT_EQ(osSocketLocalPort(listener, &port), 0);
    std::thread service([&] {
      const int fd = osSocketAccept(listener);
      if (fd < 0) return;
      unsigned char challenge[QSX_AUTH_CHALLENGE_SIZE];
      std::string hello;
      char proof[92];
      if (qsxAuthChallenge(challenge, hello) &&
          osSocketWriteExact(fd, hello.data(), hello.size(), 10000) == 0 &&
          osSocketReadExact(fd, proof, sizeof proof, 10000, 10000) == 0) {
        const std::string refusal = frameBytes(0, 0, 2, "", c.refusal);
        (void)osSocketWriteExact(fd, refusal.data(), refusal.size(), 10000);
      }
      (void)osSocketClose(fd);
    });
    ApiClientConfig config({{"Refuse", QSX_COMM_TCPIP, std::to_string(port), "", apiTestSecret()}});
    QSXHANDLE session = 0;
    EXPECT_EQ(apiStart("refuse", session), c.rc);
    EXPECT_EQ(session, 0u);
    service.join();
    (void)osSocketClose(listener);
  }
}

// While a TCP/IP service is down, a program of another user takes its port, accepts and stays
// silent, or sends a challenge and never a verdict: the owner's client is held a few seconds,
// not for the reply bound (the loop time-out and a minute), and answers 33 as when the port is
// closed.
TEST(ApiAuthentication, ASilentProgramOnTheServicesPortHoldsTheClientAFewSecondsOnly) {
  const struct {
    const char *what;
    bool challenge;
  } cases[] = {{"never speaks", false}, {"sends a challenge, no verdict", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int listener = osSocketListenTcp("127.0.0.1", 0, 4);
    uint16_t port = 0;
    ASSERT_EQ(osSocketLocalPort(listener, &port), 0);
    const pid_t silent = fork();
    ASSERT_GE(silent, 0);
    if (silent == 0) {
      if (geteuid() == 0 &&
          (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
        _exit(2);
      const int fd = osSocketAccept(listener);
      unsigned char challenge[QSX_AUTH_CHALLENGE_SIZE];
      std::string hello;
      if (fd >= 0 && c.challenge && qsxAuthChallenge(challenge, hello))
        (void)osSocketWriteExact(fd, hello.data(), hello.size(), 10000);
      pause();
      _exit(0);
    }
    (void)osSocketClose(listener);
    ApiClientConfig config({{"Silent", QSX_COMM_TCPIP, std::to_string(port), "", apiTestSecret()}});
    // The client runs in a process of its own, so that a client held for good does not hold the
    // test: its exit code is its start's return code.
    const auto start = std::chrono::steady_clock::now();
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
      QSXHANDLE session = 0;
      _exit(static_cast<int>(apiStart("silent", session)));
    }
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(client, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(90))
      usleep(20000);
    if (reaped != client) {
      kill(client, SIGKILL);
      (void)waitpid(client, &status, 0);
    }
    EXPECT_EQ(reaped, client);
    EXPECT_TRUE(reaped == client && WIFEXITED(status) && WEXITSTATUS(status) == 33);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    kill(silent, SIGKILL);
    (void)waitpid(silent, nullptr, 0);
  }
}

// The README names the bounds of a client's opening as the code has them.
TEST(ApiAuthentication, TheReadmeNamesTheOpeningsBounds) {
  std::string readme = readFileBytes(std::string(KOV_FIXTURE_DIR) + "/../../README.md");
  ASSERT_FALSE(readme.empty());
  std::string text;  // every run of blanks and line ends as one space
  for (char c : readme) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank || (text.size() && text.back() != ' ')) text += blank ? ' ' : c;
  }
  const std::string seconds = std::to_string(QSX_OPENING_WAIT_MS / 1000);
  EXPECT_NE(text.find("stays silent holds the client at most " + seconds +
                      " s for the challenge and " + seconds + " s for the verdict"),
            std::string::npos);
  EXPECT_NE(text.find("does not take its connect within " +
                      std::to_string(QSX_PIPES_CONNECT_WAIT_MS / 1000) + " s"),
            std::string::npos);
}

// Envelope of a command, as bytes on the wire (EBCDIC name), and the 2007 brackets.
std::string envelopeHex(const std::string &ebcdicNameHex, unsigned nameLength) {
  char length[8];
  std::snprintf(length, sizeof length, "%02X", nameLength + 5);
  return "00 05 07 D1 E2 00 " + std::string(length) + " 07 D8 C1 " + ebcdicNameHex +
         " 00 05 07 D1 C5 00 05 07 D7 E2";
}
const char *const kClose2007 = "00 05 07 D7 C5";

// A TCP/IP session starts only when the client proves that it holds the service's key; the
// service refuses a client without key file or with another key (17), and the secret itself
// never crosses the wire.
TEST(ApiAuthentication, OnlyAClientHoldingTheKeyIsAdmitted) {
  const struct {
    const char *what;
    std::string secret;
    int32_t rc;
    int verdict;
  } cases[] = {{"no key file", "", 17, 216},
               {"another key", std::string(32, '\x11'), 17, 216},
               {"the service's key", apiTestSecret(), 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedService service({});
    ApiClientConfig config({{"Auth", QSX_COMM_TCPIP, service.port(), "", c.secret}});
    QSXHANDLE session = 0;
    EXPECT_EQ(apiStart("auth", session), c.rc);
    int32_t diag = 0;
    if (session) {
      EXPECT_EQ(QSXENDSESSION(session, &diag), 0);
    }
    service.finish();
    EXPECT_EQ(service.verdict(), c.verdict);
  }
}

TEST_F(ScriptedTest, GoldenRequestBytes) {
  start({transmission(""), transmission(""), transmission(""), transmission("")});
  const QSXHANDLE index = openIndex();
  int32_t diag;
  // A LING index with its data and work path.
  const std::string create = QSXRequestWriter()
                                 .start(50)
                                 .item(60, "LIX")
                                 .ushort(62, 1)
                                 .item(67, "/d/")
                                 .item(68, "/w/")
                                 .end(50)
                                 .bytes();
  EXPECT_EQ(QSXCREATEINDEX(session_, static_cast<int32_t>(create.size()), create.data(), &diag), 0);
  const std::string name = QSXRequestWriter().item(60, "IX").bytes();
  EXPECT_EQ(QSXSUSPENDINDEX(session_, static_cast<int32_t>(name.size()), name.data(), 0, &diag), 0);
  QSXHANDLE result = 7;
  int32_t hits = 9;
  const std::string query = QSXRequestWriter().item(300, "q").bytes();
  EXPECT_EQ(QSXSEARCH(session_, index, static_cast<int32_t>(query.size()), query.data(), &result,
                      &hits, &diag),
            0);
  EXPECT_EQ(result, 0u);  // nothing found: no result
  EXPECT_EQ(hits, 0);
  end();
  const std::vector<std::string> &r = service_->requests();
  ASSERT_EQ(r.size(), 4u);
  // "QSXSRCHGIXE" with the upper-cased index name.
  EXPECT_EQ(hexOf(r[0]), envelopeHex("D8 E2 E7 E2 D9 C3 C8 C7 C9 E7 C5", 11) +
                             " 00 07 00 3C C1 49 58 " + kClose2007);
  EXPECT_EQ(hexOf(r[1]), envelopeHex("D8 E2 E7 C3 D9 C9 C4 E7", 8) +
                             " 00 05 00 32 E2 00 08 00 3C C1 4C 49 58 00 07 00 3E C1 00 01"
                             " 00 08 00 43 C1 2F 64 2F 00 08 00 44 C1 2F 77 2F 00 05 00 32 C5 " +
                             kClose2007);
  // The mode item's first byte is the mode.
  EXPECT_EQ(hexOf(r[2]), envelopeHex("D8 E2 E7 E2 D9 C3 C8 E2 C9 C4 E7", 11) +
                             " 00 07 00 3C C1 49 58 00 06 07 DA C1 00 " + kClose2007);
  // Two ignored character items around the index name, then the query.
  EXPECT_EQ(hexOf(r[3]), envelopeHex("D8 E2 E7 E2 D9 C3 C8 E2 D9 C3 C8", 11) +
                             " 00 06 07 DA C1 40 00 07 00 3C C1 49 58 00 06 07 DA C1 40"
                             " 00 06 01 2C C1 71 " + kClose2007);
}

// The instance's document models (index handle 0): the server reads an index name first, so
// the request carries it empty.
TEST_F(ScriptedTest, InstanceModelRequestsCarryAnEmptyIndexName) {
  start({transmission(""), transmission("")});
  int32_t diag, length = 0;
  const char *reply = nullptr;
  EXPECT_EQ(QSXLISTDOCUMENTMODELS(session_, 0, &length, &reply, &diag), 0);
  const std::string model = QSXRequestWriter().ushort(115, 850).item(557, "m").bytes();
  EXPECT_EQ(QSXCREATEDOCUMENTMODEL(session_, 0, static_cast<int32_t>(model.size()), model.data(),
                                   &diag),
            0);
  end();
  const std::vector<std::string> &r = service_->requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(hexOf(r[0]), envelopeHex("D8 E2 E7 D3 C4 D6 D4 D6", 8) + " 00 05 00 3C C1 " + kClose2007);
  EXPECT_EQ(hexOf(r[1]), envelopeHex("D8 E2 E7 C3 C4 D6 D4 D6", 8) +
                             " 00 05 00 3C C1 00 07 00 73 C1 03 52 00 06 02 2D C1 6D " +
                             kClose2007);
}

TEST_F(ScriptedTest, ALongRequestGoesInFramesOfOneTransmission) {
  start({transmission("")});
  const std::string rules = QSXRequestWriter().item(555, std::string(60000, 'r')).bytes();
  int32_t diag;
  EXPECT_EQ(QSXCREATEINDEX(session_, static_cast<int32_t>(rules.size()), rules.data(), &diag), 0);
  end();
  ASSERT_EQ(service_->requests().size(), 1u);
  EXPECT_EQ(service_->requests()[0].size(), 23u + 5 + 60005 + 5);
}

// A search reply in two transmissions; the second opens 50, 2053 and 2055 again.
std::string searchPart1() {
  return QSXRequestWriter()
      .start(50)
      .start(2053)
      .item(60, "IX")
      .ushort(2063, 0)
      .ulong(2054, 2)
      .ulong(2051, 10)
      .start(2055)
      .item(106, "doc-1")
      .ulong(2056, 5)
      .bytes();
}
std::string searchPart2() {
  return QSXRequestWriter()
      .start(50)
      .start(2053)
      .start(2055)
      .item(106, "doc-2")
      .ulong(2056, 300)
      .end(2055)
      .ulong(2051, 2)
      .end(2053)
      .end(50)
      .start(2061)
      .ulong(2052, 2)
      .end(2061)
      .bytes();
}

TEST_F(ScriptedTest, SearchInTwoTransmissionsRankAndView) {
  start({transmission(""), transmission(searchPart1(), 1) + transmission(searchPart2())});
  const QSXHANDLE index = openIndex();
  int32_t diag, hits = 0;
  QSXHANDLE result = 0;
  ASSERT_EQ(QSXSEARCH(session_, index, 0, nullptr, &result, &hits, &diag), 0);
  EXPECT_EQ(hits, 2);
  ASSERT_NE(result, 0u);
  EXPECT_EQ(QSXRANK(session_, result, &diag), 0);
  EXPECT_EQ(QSXRANK(session_, result, &diag), 81);
  QSXHANDLE view = 0;
  int32_t unused;
  ASSERT_EQ(QSXCREATERESULTVIEW(session_, result, &view, &unused, &diag), 0);
  std::vector<std::string> blocks;
  int32_t rc, length;
  const char *block;
  while ((rc = QSXGETRESULTVIEW(session_, view, &length, &block, &diag)) == 1)
    blocks.push_back(hexOf(block, static_cast<size_t>(length)));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(length, 0);
  ASSERT_EQ(blocks.size(), 2u);
  // Highest rank first; the rank byte is capped at 255.
  EXPECT_EQ(blocks[0], "00 05 01 9A E2 00 0A 00 6A C1 64 6F 63 2D 32 00 06 02 18 C1 FF 00 05 01 9A C5");
  EXPECT_EQ(blocks[1], "00 05 01 9A E2 00 0A 00 6A C1 64 6F 63 2D 31 00 06 02 18 C1 05 00 05 01 9A C5");
  EXPECT_EQ(QSXDELETERESULTVIEW(session_, view, &diag), 0);
  EXPECT_EQ(QSXDELETERESULTVIEW(session_, view, &diag), 25);  // stale
  EXPECT_EQ(QSXDELETERESULT(session_, result, &diag), 0);
  EXPECT_EQ(QSXRANK(session_, result, &diag), 25);
  end();
}

TEST_F(ScriptedTest, ReplyCodesAndDamagedReplies) {
  const std::string unranked = QSXRequestWriter()
                                   .start(50)
                                   .start(2053)
                                   .ushort(2063, 0)
                                   .start(2055)
                                   .item(106, "d")
                                   .end(2055)
                                   .end(2053)
                                   .end(50)
                                   .bytes();
  const std::string failedIndex =
      QSXRequestWriter().start(50).start(2053).ushort(2063, 211).end(2053).end(50).bytes();
  start({transmission(""),
         transmission("", 0, 211),                                    // create: 211 -> 55
         transmission(searchPart1(), 1) + transmission("", 0, 206),  // partial items dropped
         transmission(unranked),                                      // RANK without data: 84
         transmission(failedIndex),                                   // item 2063 211 -> 55
         transmission(std::string("\x00\x20\x00\x3C\xC1\x41", 6))});  // truncated item: 18
  const QSXHANDLE index = openIndex();
  int32_t diag, hits, length = 0;
  QSXHANDLE result = 0;
  EXPECT_EQ(QSXCREATEINDEX(session_, 0, nullptr, &diag), 55);
  EXPECT_EQ(QSXSEARCH(session_, index, 0, nullptr, &result, &hits, &diag), 67);
  EXPECT_EQ(result, 0u);
  ASSERT_EQ(QSXSEARCH(session_, index, 0, nullptr, &result, &hits, &diag), 0);
  EXPECT_EQ(QSXRANK(session_, result, &diag), 84);
  EXPECT_EQ(QSXSEARCH(session_, index, 0, nullptr, &result, &hits, &diag), 55);
  const char *reply = nullptr;
  EXPECT_EQ(QSXGETINDEXINFO(session_, index, &length, &reply, &diag), 18);
  // A damaged reply leaves the connection of no use: later calls report it lost.
  EXPECT_EQ(QSXGETINDEXINFO(session_, index, &length, &reply, &diag), 48);
  EXPECT_EQ(QSXENDSESSION(session_, &diag), 0);
}

TEST_F(ScriptedTest, ListIndexesBlocksAndEmptyList) {
  const std::string list = QSXRequestWriter()
                               .start(50)
                               .item(60, "A")
                               .item(65, "L1")
                               .end(50)
                               .start(50)
                               .item(60, "B")
                               .end(50)
                               .bytes();
  start({transmission(list), transmission("")});
  int32_t diag, length = 0;
  const char *block = nullptr;
  std::vector<std::string> got;
  int32_t rc;
  while ((rc = QSXLISTINDEXES(session_, &length, &block, &diag)) == 1)
    got.push_back(hexOf(block, static_cast<size_t>(length)));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(length, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "00 05 00 32 E2 00 06 00 3C C1 41 00 07 00 41 C1 4C 31 00 05 00 32 C5");
  EXPECT_EQ(got[1], "00 05 00 32 E2 00 06 00 3C C1 42 00 05 00 32 C5");
  EXPECT_EQ(QSXLISTINDEXES(session_, &length, &block, &diag), 3);
  end();
}

TEST_F(ScriptedTest, HandlesOfAnotherSessionOrKindAreRefused) {
  start({transmission("")});
  const QSXHANDLE index = openIndex();
  int32_t diag, length;
  const char *reply;
  struct {
    QSXHANDLE session, index;
  } cases[] = {{session_, 0}, {session_, session_}, {index, index}, {0, index},
               {session_, index ^ 0x10000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(QSXGETINDEXSTATUS(c.session, c.index, &length, &reply, &diag), 25);
  }
  EXPECT_EQ(QSXCLOSEINDEX(session_, index, &diag), 0);
  EXPECT_EQ(QSXUPDATEINDEX(session_, index, &diag), 25);  // closed
  end();
  EXPECT_EQ(QSXENDSESSION(session_, &diag), 25);  // ended
}

TEST_F(ScriptedTest, AServiceThatDropsTheConnectionGives48) {
  start({});
  int32_t diag;
  const std::string r = QSXRequestWriter().item(60, "IX").bytes();
  QSXHANDLE index = 0;
  EXPECT_EQ(QSXOPENINDEX(session_, static_cast<int32_t>(r.size()), r.data(), &index, &diag), 48);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(QSXENDSESSION(session_, &diag), 0);
}

TEST(ClientApiStart, UnknownServiceTypeAndUnreachableService) {
  ApiClientConfig config({{"ODD", static_cast<QSXCommType>(7), "1", ""},
                          {"GONE", QSX_COMM_TCPIP, "1", ""}});
  QSXHANDLE session = 5;
  EXPECT_EQ(apiStart("nothere", session), 16);
  EXPECT_EQ(session, 0u);
  EXPECT_EQ(apiStart("odd", session), 29);
  EXPECT_EQ(apiStart("gone", session), 33);  // nothing listens on port 1
  int32_t diag;
  EXPECT_EQ(QSXSTARTSESSION(0, nullptr, &session, &diag), 16);  // no item 11
}

TEST(ReplyJoiner, PartsAndFinalCodes) {
  auto w = [] { return QSXRequestWriter(); };
  struct {
    const char *what;
    std::vector<std::string> parts;
    uint32_t code;
    int32_t rc;
    std::string joined;
  } cases[] = {
      {"one part", {w().start(1).item(2, "a").end(1).bytes()}, 0, 0,
       w().start(1).item(2, "a").end(1).bytes()},
      {"re-opened structure",
       {w().start(1).item(2, "a").bytes(), w().start(1).item(2, "b").end(1).bytes()}, 0, 0,
       w().start(1).item(2, "a").item(2, "b").end(1).bytes()},
      {"not re-opened", {w().start(1).bytes(), w().item(2, "b").end(1).bytes()}, 0, 18, ""},
      {"left open at code 0", {w().start(1).item(2, "a").bytes()}, 0, 18, ""},
      {"open dropped at code 5", {w().item(3, "x").start(1).item(2, "a").bytes()}, 5, 0,
       w().item(3, "x").bytes()},
      {"wrong end", {w().start(1).end(2).bytes()}, 0, 18, ""},
      {"length below 5", {std::string("\x00\x04\x00\x01\xC1", 5)}, 0, 18, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QSXApiReplyJoiner j;
    int32_t rc = 0;
    for (const std::string &p : c.parts) {
      if (rc == 0) rc = j.add(p.data(), p.size());
    }
    if (rc == 0) rc = j.finish(c.code);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(hexOf(j.bytes()), hexOf(c.joined));
    }
  }
}

TEST(ReplyFuzz, ReplaysTheCorpusWholeAndCut) {
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/clientapi/",
                            qsxApiReplyFuzzEntry, KovReplayCuts::Every),
            3u);
}

}  // namespace
