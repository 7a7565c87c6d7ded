// The opening of a TCP/IP conversation between the two sides in memory, every malformed message
// of either side, and the key files that hold the secret.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/os/socket.h"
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

// Exact transfers over one end of a socket pair.
QSXAuthRead socketReader(int fd) {
  return [fd](char *b, size_t n) { return osSocketReadExact(fd, b, n, 10000, 10000) == 0; };
}
QSXAuthWrite socketWriter(int fd) {
  return [fd](const char *d, size_t n) { return osSocketWriteExact(fd, d, n, 10000) == 0; };
}

// Runs `server` on one end of a socket pair and the client's side on the other; the client's
// result.
template <class Server>
int againstServer(Server server, const std::string *clientSecret, const std::string &endpoint = "") {
  int fds[2];
  if (osSocketPair(fds) != 0) return -99;
  std::thread side([&] {
    server(fds[0]);
    (void)osSocketClose(fds[0]);
  });
  const int result =
      qsxAuthAnswer(socketReader(fds[1]), socketWriter(fds[1]), clientSecret, endpoint);
  (void)osSocketClose(fds[1]);
  side.join();
  return result;
}

TEST(ConversationOpening, TheServerAdmitsOnlyTheProofOfItsChallenge) {
  // A first server run records the challenge; the client's answer to it is then replayed into a
  // second run, which must refuse it (every run draws a new challenge).
  Wire server;
  server.in = transmission("KOVPROOF");
  EXPECT_EQ(qsxAuthServe(server.reader(), server.writer(), kSecret, ""), 216);
  ASSERT_EQ(server.out.size(), 60u + 20u);
  Wire client;
  client.in = server.out.substr(0, 60) + transmission("", 0, 216);
  EXPECT_EQ(qsxAuthAnswer(client.reader(), client.writer(), &kSecret, ""), 216);
  ASSERT_EQ(client.out.size(), 20u + 72u);
  EXPECT_EQ(client.out.find(kSecret), std::string::npos);  // the secret never crosses the wire
  Wire replay;
  replay.in = client.out;
  EXPECT_EQ(qsxAuthServe(replay.reader(), replay.writer(), kSecret, ""), 216);
  EXPECT_EQ(QSXFrameHeader::decode(reinterpret_cast<const unsigned char *>(&replay.out[60])).code,
            216u);
}

// Both sides prove themselves: the client is admitted only by a server of the same key, and
// takes the admission only from a server that proved the same key. A server that merely took
// the address (without the key) is refused by the client whatever it answers.
TEST(ConversationOpening, BothSidesProveThemselvesAndRefuseEveryOtherProof) {
  const std::string other(32, '\x43');
  const std::string shortKey(31, '\x42');
  struct Case {
    const char *what;
    std::string serverSecret;
    const std::string *clientSecret;
    int server, client;
    // The address and port the client connected to, and the one the server is reached at.
    std::string clientEndpoint = "127.0.0.1:7311", serverEndpoint = "127.0.0.1:7311";
  };
  const Case cases[] = {{"same key", kSecret, &kSecret, 0, 0},
                        {"another key", kSecret, &other, 216, 216},
                        {"client without key", kSecret, nullptr, 216, 216},
                        {"client with a short key", kSecret, &shortKey, 216, 216},
                        {"service without key", "", &kSecret, 216, 216},
                        {"service with a short key", shortKey, &shortKey, 216, 216},
                        // A relay at another address passes the proof on: it is worth nothing.
                        {"proof made at another address", kSecret, &kSecret, 216, 216,
                         "[::1]:7311", "127.0.0.1:7311"},
                        {"proof made at another port", kSecret, &kSecret, 216, 216,
                         "127.0.0.1:7312", "127.0.0.1:7311"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int serverResult = -2;
    const int clientResult = againstServer(
        [&](int fd) {
          serverResult =
              qsxAuthServe(socketReader(fd), socketWriter(fd), c.serverSecret, c.serverEndpoint);
        },
        c.clientSecret, c.clientEndpoint);
    EXPECT_EQ(serverResult, c.server);
    EXPECT_EQ(clientResult, c.client);
  }
  // Impostors without the key: each sends a challenge, takes the proof and admits the client with
  // a verdict of its own making.
  const std::string mac(32, '\x01');
  const struct {
    const char *what;
    std::function<std::string(const std::string &proof)> verdict;
  } impostors[] = {
      {"admits without proof", [](const std::string &) { return transmission(""); }},
      {"admits with a made-up proof", [&](const std::string &) { return transmission("KOVSERVR" + mac); }},
      {"returns the client's own proof",
       [](const std::string &proof) { return transmission("KOVSERVR" + proof.substr(28, 32)); }},
      {"returns the client's challenge",
       [](const std::string &proof) { return transmission("KOVSERVR" + proof.substr(60, 32)); }},
      {"admits with a short proof", [&](const std::string &) { return transmission("KOVSERVR" + mac.substr(1)); }},
  };
  for (const auto &imp : impostors) {
    SCOPED_TRACE(imp.what);
    const int clientResult = againstServer(
        [&](int fd) {
          const std::string hello = transmission("KOVAUTH1" + std::string(32, '\x07'));
          ASSERT_EQ(osSocketWriteExact(fd, hello.data(), hello.size(), 10000), 0);
          std::string proof(20 + 72, '\0');
          ASSERT_EQ(osSocketReadExact(fd, &proof[0], proof.size(), 10000, 10000), 0);
          const std::string v = imp.verdict(proof);
          ASSERT_EQ(osSocketWriteExact(fd, v.data(), v.size(), 10000), 0);
        },
        &kSecret);
    EXPECT_NE(clientResult, 0);
  }
}

TEST(ConversationOpening, MalformedMessagesAreCleanErrors) {
  // The proof's HMAC and the client's challenge.
  const std::string mac(64, '\x01');
  // Proofs the server refuses (216): wrong shapes and truncations.
  const std::string proofs[] = {
      "",                                                          // nothing at all
      transmission("KOVPROOF" + mac).substr(0, 30),                // cut inside the payload
      transmission("KOVPROOF" + mac).substr(0, 10),                // cut inside the header
      transmission("KOVPROOX" + mac),                              // wrong tag
      transmission("KOVPROOF" + mac + "x"),                        // one byte too many
      transmission("KOVPROOF" + mac.substr(1)),                    // one byte too few
      transmission("KOVPROOF" + mac.substr(32)),                   // no challenge of the client's
      transmission("KOVPROOF" + mac, 0, 0, 5),                     // kind 5
      transmission("KOVPROOF" + mac, 1),                           // continuation
      std::string(20, '\xff'),                                     // no header of ours
  };
  for (const std::string &p : proofs) {
    Wire w;
    w.in = p;
    EXPECT_EQ(qsxAuthServe(w.reader(), w.writer(), kSecret, ""), 216) << p.size();
  }
  // Challenges and verdicts the client refuses (-1).
  const std::string challenge = transmission("KOVAUTH1" + std::string(32, '\x07'));
  const std::string answers[] = {
      "",
      challenge.substr(0, 50),
      transmission("KOVAUTH2" + std::string(32, '\x07')),
      transmission("KOVAUTH1" + std::string(31, '\x07')),
      challenge,                                // no verdict follows
      challenge + transmission("x"),            // a verdict with a payload of no known length
      challenge + transmission(std::string(40, 'x'), 0, 216),  // a refusal with payload
      challenge + transmission("", 0, 0, 6),    // the end of a conversation
  };
  for (const std::string &a : answers) {
    Wire w;
    w.in = a;
    EXPECT_EQ(qsxAuthAnswer(w.reader(), w.writer(), &kSecret, ""), -1) << a.size();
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
