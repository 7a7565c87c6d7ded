// The opening of a TCP/IP conversation (see auth.h for the wire form).
//
// No secret crosses the wire: the server sends 32 fresh random bytes, the client answers with
// their HMAC-SHA256 under the secret and 32 fresh bytes of its own, and the server, once it has
// compared the client's value with its own in constant time, answers with the HMAC of both
// challenges under a tag of its own. The tag keeps a proof of one direction from being replayed
// as one of the other; fresh challenges on both sides mean a recorded proof is worth nothing
// later, to either side. Both proofs also cover the address and port the client connected to
// (its peer's end as the client sees it, the connection's own end as the server sees it): a
// program that listens at another address and passes the messages on between a client and the
// service carries proofs the service refuses. Every frame read here is peer input: its header is checked (frame
// rules, kind 2, one frame, no continuation, the exact payload length of the message) before its
// payload is read. Secrets and values derived from them are wiped when no longer needed.
#include "platform/transports/auth.h"

#include <cstring>

#include "platform/transports/frame.h"
#include "services/config/secret.h"
#include "services/error/reason.h"

namespace {

const char kChallengeTag[] = "KOVAUTH1";
const char kProofTag[] = "KOVPROOF";
const char kServerTag[] = "KOVSERVR";
const size_t kTagSize = 8;
const size_t kChallengeSize = QSX_AUTH_CHALLENGE_SIZE;
const size_t kProofSize = kTagSize + QSX_MAC_SIZE + kChallengeSize;

std::string frame(const std::string &payload, uint32_t code) {
  QSXFrameHeader h;
  h.length = static_cast<uint32_t>(payload.size());
  h.code = code;
  unsigned char raw[QSXFrameHeader::kSize];
  h.encode(raw);
  return std::string(reinterpret_cast<char *>(raw), sizeof raw) + payload;
}

// A header of this exchange: a single data frame without continuation whose payload is one of
// the allowed lengths.
bool isExchangeHeader(const QSXFrameHeader &h, size_t lengthA, size_t lengthB) {
  return h.isValid() && h.kind == QSXFrameHeader::kindData && !h.continuation && !h.moreFrames &&
         (h.length == lengthA || h.length == lengthB);
}

// Reads one frame of this exchange. False when the transfer fails or the header is anything
// else.
bool readFrame(const QSXAuthRead &read, size_t lengthA, size_t lengthB, QSXFrameHeader &h,
               std::string &payload) {
  unsigned char raw[QSXFrameHeader::kSize];
  if (!read(reinterpret_cast<char *>(raw), sizeof raw)) return false;
  h = QSXFrameHeader::decode(raw);
  if (!isExchangeHeader(h, lengthA, lengthB)) return false;
  payload.assign(h.length, '\0');
  return h.length == 0 || read(&payload[0], h.length);
}

// The client's proof: HMAC(secret, server's challenge + the endpoint the client connected to).
bool clientProof(const std::string &secret, const void *serverChallenge,
                 const std::string &endpoint, unsigned char out[QSX_MAC_SIZE]) {
  std::string data(static_cast<const char *>(serverChallenge), kChallengeSize);
  data += endpoint;
  return secret.size() == QSX_SECRET_SIZE && qsxHmacSha256(secret, data.data(), data.size(), out);
}

// The server's proof: HMAC(secret, tag + client's challenge + server's challenge + endpoint).
bool serverProof(const std::string &secret, const void *clientChallenge,
                 const void *serverChallenge, const std::string &endpoint,
                 unsigned char out[QSX_MAC_SIZE]) {
  std::string data(kServerTag, kTagSize);
  data.append(static_cast<const char *>(clientChallenge), kChallengeSize);
  data.append(static_cast<const char *>(serverChallenge), kChallengeSize);
  data += endpoint;
  return secret.size() == QSX_SECRET_SIZE && qsxHmacSha256(secret, data.data(), data.size(), out);
}

}  // namespace

bool qsxAuthChallenge(unsigned char challenge[QSX_AUTH_CHALLENGE_SIZE], std::string &out) {
  if (!qsxRandomBytes(challenge, kChallengeSize)) return false;
  out = frame(std::string(kChallengeTag, kTagSize) +
                  std::string(reinterpret_cast<char *>(challenge), kChallengeSize),
              0);
  return true;
}

size_t qsxAuthProofLength(const unsigned char header[20]) {
  const QSXFrameHeader h = QSXFrameHeader::decode(header);
  return isExchangeHeader(h, kTagSize, kProofSize) ? h.length : 0;
}

int qsxAuthJudge(const unsigned char challenge[QSX_AUTH_CHALLENGE_SIZE], const std::string &proof,
                 const std::string &secret, const std::string &endpoint, std::string &verdict) {
  unsigned char expected[QSX_MAC_SIZE];
  unsigned char mine[QSX_MAC_SIZE];
  // The secret's length is checked before any HMAC is made with it.
  const bool accepted = secret.size() == QSX_SECRET_SIZE && proof.size() == kProofSize &&
                        std::memcmp(proof.data(), kProofTag, kTagSize) == 0 &&
                        clientProof(secret, challenge, endpoint, expected) &&
                        qsxSameBytes(expected, proof.data() + kTagSize, QSX_MAC_SIZE) &&
                        serverProof(secret, proof.data() + kTagSize + QSX_MAC_SIZE, challenge,
                                    endpoint, mine);
  if (accepted) {
    verdict = frame(std::string(kServerTag, kTagSize) +
                        std::string(reinterpret_cast<char *>(mine), QSX_MAC_SIZE),
                    0);
  } else {
    verdict = frame("", G_INCORRECT_AUTHENTICATION);
  }
  qsxWipe(expected, sizeof expected);
  qsxWipe(mine, sizeof mine);
  return accepted ? 0 : G_INCORRECT_AUTHENTICATION;
}

int qsxAuthServe(const QSXAuthRead &read, const QSXAuthWrite &write, const std::string &secret,
                 const std::string &endpoint) {
  unsigned char challenge[kChallengeSize];
  std::string hello;
  if (!qsxAuthChallenge(challenge, hello)) return -1;
  if (!write(hello.data(), hello.size())) return -1;
  QSXFrameHeader h;
  std::string proof, verdict;
  if (!readFrame(read, kTagSize, kProofSize, h, proof)) proof.clear();
  const int code = qsxAuthJudge(challenge, proof, secret, endpoint, verdict);
  // A refused peer may have closed already; the refusal stands either way.
  if (!write(verdict.data(), verdict.size()) && code == 0) return -1;
  return code;
}

int qsxAuthAnswer(const QSXAuthRead &read, const QSXAuthWrite &write, const std::string *secret,
                  const std::string &endpoint) {
  QSXFrameHeader h;
  std::string hello;
  if (!readFrame(read, kTagSize + kChallengeSize, kTagSize + kChallengeSize, h, hello) ||
      std::memcmp(hello.data(), kChallengeTag, kTagSize) != 0)
    return -1;
  const bool keyed = secret && secret->size() == QSX_SECRET_SIZE;
  std::string proof(kProofTag, kTagSize);
  unsigned char own[kChallengeSize];
  if (keyed) {
    unsigned char mac[QSX_MAC_SIZE];
    if (!clientProof(*secret, hello.data() + kTagSize, endpoint, mac) ||
        !qsxRandomBytes(own, sizeof own))
      return -1;
    proof.append(reinterpret_cast<char *>(mac), sizeof mac);
    proof.append(reinterpret_cast<char *>(own), sizeof own);
    qsxWipe(mac, sizeof mac);
  }
  std::string answer = frame(proof, 0);
  qsxWipe(proof);
  const bool sent = write(answer.data(), answer.size());
  qsxWipe(answer);
  if (!sent) return -1;
  std::string serverSays;
  if (!readFrame(read, 0, kTagSize + QSX_MAC_SIZE, h, serverSays)) return -1;
  const int code = static_cast<int>(h.code & 0xFFFF);
  if (code != 0) return serverSays.empty() ? code : -1;
  // Admitted: the server must prove that it holds the same secret before anything is sent.
  unsigned char expected[QSX_MAC_SIZE];
  const bool proved = keyed && serverSays.size() == kTagSize + QSX_MAC_SIZE &&
                      std::memcmp(serverSays.data(), kServerTag, kTagSize) == 0 &&
                      serverProof(*secret, own, hello.data() + kTagSize, endpoint, expected) &&
                      qsxSameBytes(expected, serverSays.data() + kTagSize, QSX_MAC_SIZE);
  qsxWipe(expected, sizeof expected);
  return proved ? 0 : G_INCORRECT_AUTHENTICATION;
}

namespace {
const char kIdentityTag[] = "KOVINST1";
const size_t kIdentityNameDigits = 2 * QSX_AUTH_CHALLENGE_SIZE;

// The identity's value: HMAC(secret, tag + the client's address).
bool identityValue(const std::string &secret, const std::string &peerName,
                   unsigned char out[QSX_MAC_SIZE]) {
  std::string data(kIdentityTag, kTagSize);
  data += peerName;
  return secret.size() == QSX_SECRET_SIZE && qsxHmacSha256(secret, data.data(), data.size(), out);
}
}  // namespace

std::string qsxIdentityName() {
  unsigned char raw[QSX_AUTH_CHALLENGE_SIZE];
  if (!qsxRandomBytes(raw, sizeof raw)) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string name(QSX_IDENTITY_NAME_PREFIX);
  for (unsigned char c : raw) {
    name += kDigits[c >> 4];
    name += kDigits[c & 15];
  }
  return name;
}

bool qsxIdentityAsked(const std::string &peerName) {
  const size_t prefix = sizeof QSX_IDENTITY_NAME_PREFIX - 1;
  if (peerName.size() != prefix + kIdentityNameDigits ||
      peerName.compare(0, prefix, QSX_IDENTITY_NAME_PREFIX) != 0)
    return false;
  for (size_t i = prefix; i < peerName.size(); ++i) {
    const char c = peerName[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

size_t qsxIdentityFrameSize() { return QSXFrameHeader::kSize + kTagSize + QSX_MAC_SIZE; }

bool qsxIdentityFrame(const std::string &secret, const std::string &peerName, std::string &out) {
  unsigned char value[QSX_MAC_SIZE];
  if (!identityValue(secret, peerName, value)) return false;
  out = frame(std::string(kIdentityTag, kTagSize) +
                  std::string(reinterpret_cast<char *>(value), QSX_MAC_SIZE),
              0);
  qsxWipe(value, sizeof value);
  return true;
}

int qsxIdentityCheck(const std::string &secret, const std::string &ownName,
                     const std::string &received) {
  if (received.size() != qsxIdentityFrameSize()) return G_INCORRECT_AUTHENTICATION;
  const QSXFrameHeader h =
      QSXFrameHeader::decode(reinterpret_cast<const unsigned char *>(received.data()));
  const char *payload = received.data() + QSXFrameHeader::kSize;
  unsigned char expected[QSX_MAC_SIZE];
  const bool same = isExchangeHeader(h, kTagSize + QSX_MAC_SIZE, kTagSize + QSX_MAC_SIZE) &&
                    h.code == 0 && std::memcmp(payload, kIdentityTag, kTagSize) == 0 &&
                    identityValue(secret, ownName, expected) &&
                    qsxSameBytes(expected, payload + kTagSize, QSX_MAC_SIZE);
  qsxWipe(expected, sizeof expected);
  return same ? 0 : G_INCORRECT_AUTHENTICATION;
}
