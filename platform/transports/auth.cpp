// The opening of a TCP/IP conversation (see auth.h for the wire form).
//
// The secret never crosses the wire: the server sends 32 fresh random bytes, the client answers
// with their HMAC-SHA256 under the secret, and the server compares that with its own value in
// constant time. A new challenge per conversation means a recorded proof is worth nothing later.
// Every frame read here is peer input: its header is checked (frame rules, kind 2, one frame, no
// continuation, the exact payload length of the message) before its payload is read.
#include "platform/transports/auth.h"

#include <cstring>

#include "platform/transports/frame.h"
#include "services/config/secret.h"
#include "services/error/reason.h"

namespace {

const char kChallengeTag[] = "KOVAUTH1";
const char kProofTag[] = "KOVPROOF";
const size_t kTagSize = 8;
const size_t kChallengeSize = 32;

std::string frame(const std::string &payload, uint32_t code) {
  QSXFrameHeader h;
  h.length = static_cast<uint32_t>(payload.size());
  h.code = code;
  unsigned char raw[QSXFrameHeader::kSize];
  h.encode(raw);
  return std::string(reinterpret_cast<char *>(raw), sizeof raw) + payload;
}

// Reads one frame of this exchange: a single data frame without continuation whose payload is
// one of the allowed lengths. False when the transfer fails or the header is anything else.
bool readFrame(const QSXAuthRead &read, size_t lengthA, size_t lengthB, QSXFrameHeader &h,
               std::string &payload) {
  unsigned char raw[QSXFrameHeader::kSize];
  if (!read(reinterpret_cast<char *>(raw), sizeof raw)) return false;
  h = QSXFrameHeader::decode(raw);
  if (!h.isValid() || h.kind != QSXFrameHeader::kindData || h.continuation || h.moreFrames ||
      (h.length != lengthA && h.length != lengthB))
    return false;
  payload.assign(h.length, '\0');
  return h.length == 0 || read(&payload[0], h.length);
}

}  // namespace

int qsxAuthServe(const QSXAuthRead &read, const QSXAuthWrite &write, const std::string &secret) {
  unsigned char challenge[kChallengeSize];
  if (!qsxRandomBytes(challenge, sizeof challenge)) return -1;
  const std::string hello =
      frame(std::string(kChallengeTag, kTagSize) +
                std::string(reinterpret_cast<char *>(challenge), sizeof challenge),
            0);
  if (!write(hello.data(), hello.size())) return -1;
  QSXFrameHeader h;
  std::string proof;
  bool accepted = false;
  if (readFrame(read, kTagSize, kTagSize + QSX_MAC_SIZE, h, proof)) {
    unsigned char expected[QSX_MAC_SIZE];
    accepted = secret.size() == QSX_SECRET_SIZE && proof.size() == kTagSize + QSX_MAC_SIZE &&
               std::memcmp(proof.data(), kProofTag, kTagSize) == 0 &&
               qsxHmacSha256(secret, challenge, sizeof challenge, expected) &&
               qsxSameBytes(expected, proof.data() + kTagSize, QSX_MAC_SIZE);
  }
  const uint32_t code = accepted ? 0 : G_INCORRECT_AUTHENTICATION;
  const std::string verdict = frame("", code);
  // A refused peer may have closed already; the refusal stands either way.
  if (!write(verdict.data(), verdict.size()) && accepted) return -1;
  return static_cast<int>(code);
}

int qsxAuthAnswer(const QSXAuthRead &read, const QSXAuthWrite &write, const std::string *secret) {
  QSXFrameHeader h;
  std::string hello;
  if (!readFrame(read, kTagSize + kChallengeSize, kTagSize + kChallengeSize, h, hello) ||
      std::memcmp(hello.data(), kChallengeTag, kTagSize) != 0)
    return -1;
  std::string proof(kProofTag, kTagSize);
  if (secret && secret->size() == QSX_SECRET_SIZE) {
    unsigned char mac[QSX_MAC_SIZE];
    if (!qsxHmacSha256(*secret, hello.data() + kTagSize, kChallengeSize, mac)) return -1;
    proof.append(reinterpret_cast<char *>(mac), sizeof mac);
  }
  const std::string answer = frame(proof, 0);
  if (!write(answer.data(), answer.size())) return -1;
  std::string none;
  if (!readFrame(read, 0, 0, h, none)) return -1;
  return static_cast<int>(h.code & 0xFFFF);
}
