// The opening of a TCP/IP conversation between the two sides in memory, every malformed message
// of either side, and the key files that hold the secret.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/transports/auth.h"
#include "platform/transports/frame.h"
#include "services/config/secret.h"
#include "tests/support/testutil.h"
#include "tests/support/wireframes.h"

namespace {

// One side's view of the wire: what the peer sent (read from the front), what this side wrote.
struct Wire {
  std::string in;
  std::string out;
  size_t at = 0;
  QSXAuthRead reader() {
    return [this](char *b, size_t n) {
      if (in.size() - at < n) return false;
      std::memcpy(b, in.data() + at, n);
      at += n;
      return true;
    };
  }
  QSXAuthWrite writer() {
    return [this](const char *d, size_t n) {
      out.append(d, n);
      return true;
    };
  }
};

const std::string kSecret(32, '\x42');

TEST(ConversationOpening, TheServerAdmitsOnlyTheProofOfItsChallenge) {
  // The client's side answers a challenge the server sent (run in two steps over memory).
  Wire server;
  Wire client;
  // A first server run records the challenge; the proof computed from it is then replayed into
  // a second run, which must refuse it (every run draws a new challenge).
  server.in = transmission("KOVPROOF");
  EXPECT_EQ(qsxAuthServe(server.reader(), server.writer(), kSecret), 216);
  ASSERT_EQ(server.out.size(), 60u + 20u);
  client.in = server.out.substr(0, 60) + transmission("");
  EXPECT_EQ(qsxAuthAnswer(client.reader(), client.writer(), &kSecret), 0);
  ASSERT_EQ(client.out.size(), 60u);
  EXPECT_EQ(client.out.find(kSecret), std::string::npos);  // the secret never crosses the wire
  Wire replay;
  replay.in = client.out;
  EXPECT_EQ(qsxAuthServe(replay.reader(), replay.writer(), kSecret), 216);
  EXPECT_EQ(QSXFrameHeader::decode(reinterpret_cast<const unsigned char *>(&replay.out[60])).code,
            216u);
}

TEST(ConversationOpening, BothSidesAgreeAndRefuseEveryOtherProof) {
  // A service that answers the client's own proof: run the server over a channel that hands the
  // client's answer over as soon as the client has written it.
  struct Case {
    const char *what;
    std::string serverSecret;
    const std::string *clientSecret;
    int verdict;
  };
  const std::string other(32, '\x43');
  const Case cases[] = {{"same key", kSecret, &kSecret, 0},
                        {"another key", kSecret, &other, 216},
                        {"client without key", kSecret, nullptr, 216},
                        {"service without key", "", &kSecret, 216}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string toClient, toServer;
    size_t clientAt = 0, serverAt = 0;
    // The server writes its challenge first; the client's reads are served from what the server
    // wrote, and the server's reads run the client one step on demand.
    int clientResult = -2;
    bool clientRan = false;
    QSXAuthRead clientRead = [&](char *b, size_t n) {
      if (toClient.size() - clientAt < n) return false;
      std::memcpy(b, toClient.data() + clientAt, n);
      clientAt += n;
      return true;
    };
    QSXAuthWrite clientWrite = [&](const char *d, size_t n) {
      toServer.append(d, n);
      return true;
    };
    QSXAuthRead serverRead = [&](char *b, size_t n) {
      if (!clientRan) {
        // The client reads the challenge, writes its proof and then waits for the verdict,
        // which is not there yet: run it up to its proof by giving it the challenge only.
        Wire w;
        w.in = toClient;
        (void)qsxAuthAnswer(w.reader(), w.writer(), c.clientSecret);
        toServer = w.out;
        clientRan = true;
      }
      if (toServer.size() - serverAt < n) return false;
      std::memcpy(b, toServer.data() + serverAt, n);
      serverAt += n;
      return true;
    };
    QSXAuthWrite serverWrite = [&](const char *d, size_t n) {
      toClient.append(d, n);
      return true;
    };
    EXPECT_EQ(qsxAuthServe(serverRead, serverWrite, c.serverSecret), c.verdict);
    // The client, run again over the whole exchange, reads the verdict.
    toServer.clear();
    clientResult = qsxAuthAnswer(clientRead, clientWrite, c.clientSecret);
    EXPECT_EQ(clientResult, c.verdict);
  }
}

TEST(ConversationOpening, MalformedMessagesAreCleanErrors) {
  const std::string mac(32, '\x01');
  // Proofs the server refuses (216): wrong shapes and truncations.
  const std::string proofs[] = {
      "",                                                          // nothing at all
      transmission("KOVPROOF" + mac).substr(0, 30),                // cut inside the payload
      transmission("KOVPROOF" + mac).substr(0, 10),                // cut inside the header
      transmission("KOVPROOX" + mac),                              // wrong tag
      transmission("KOVPROOF" + mac + "x"),                        // one byte too many
      transmission("KOVPROOF" + mac.substr(1)),                    // one byte too few
      transmission("KOVPROOF" + mac, 0, 0, 5),                     // kind 5
      transmission("KOVPROOF" + mac, 1),                           // continuation
      std::string(20, '\xff'),                                     // no header of ours
  };
  for (const std::string &p : proofs) {
    Wire w;
    w.in = p;
    EXPECT_EQ(qsxAuthServe(w.reader(), w.writer(), kSecret), 216) << p.size();
  }
  // Challenges and verdicts the client refuses (-1).
  const std::string challenge = transmission("KOVAUTH1" + std::string(32, '\x07'));
  const std::string answers[] = {
      "",
      challenge.substr(0, 50),
      transmission("KOVAUTH2" + std::string(32, '\x07')),
      transmission("KOVAUTH1" + std::string(31, '\x07')),
      challenge,                                // no verdict follows
      challenge + transmission("x"),            // a verdict with payload
      challenge + transmission("", 0, 0, 6),    // the end of a conversation
  };
  for (const std::string &a : answers) {
    Wire w;
    w.in = a;
    EXPECT_EQ(qsxAuthAnswer(w.reader(), w.writer(), &kSecret), -1) << a.size();
  }
}

TEST(KeyFiles, WrittenKeptReadBackAndRefusedWhenDamaged) {
  KovTempDir dir("kovkey");
  const std::string path = dir.path() + "kovsrv.key";
  ASSERT_EQ(qsxEnsureKeyFile(path, 0640), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::string first;
  ASSERT_EQ(qsxReadKeyFile(path, first), 0);
  EXPECT_EQ(first.size(), 32u);
  ASSERT_EQ(qsxEnsureKeyFile(path, 0640), 0);  // kept, not renewed
  std::string again;
  ASSERT_EQ(qsxReadKeyFile(path, again), 0);
  EXPECT_EQ(again, first);
  const std::string copy = dir.path() + "SVC.key";
  ASSERT_EQ(qsxWriteKeyFile(copy, first, 0600), 0);
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(qsxReadKeyFile(copy, again), 0);
  EXPECT_EQ(again, first);
  std::string none;
  EXPECT_EQ(qsxReadKeyFile(dir.path() + "missing.key", none), ENOENT);
  const std::string hex(64, 'a');
  const struct {
    std::string text;
    int rc;
  } cases[] = {{hex + "\n", 0}, {hex, 0}, {std::string(64, 'A'), 0}, {hex.substr(1), EINVAL},
               {hex + "a", EINVAL}, {hex + "\n\n", EINVAL}, {std::string(63, 'a') + "g", EINVAL},
               {"", EINVAL}};
  for (const auto &c : cases) {
    ASSERT_TRUE(writeFileBytes(path, c.text));
    std::string s;
    EXPECT_EQ(qsxReadKeyFile(path, s), c.rc) << c.text;
  }
}

}  // namespace
