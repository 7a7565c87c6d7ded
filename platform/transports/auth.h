// The opening of a TCP/IP conversation, in which the client proves that it holds the service's
// secret without sending it: the server's challenge, the client's proof and the server's verdict,
// and the names of the key files that hold the secret.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The instance's key file, beside its "kovsrv.dat" (owner and group only, 0640).
inline const char QSX_INSTANCE_KEY_FILE[] = "kovsrv.key";
const unsigned QSX_INSTANCE_KEY_MODE = 0640;
// A client's copy of a service's key, in the client configuration directory (owner only).
const unsigned QSX_CLIENT_KEY_MODE = 0600;
// The copy's file name for a service: the service name and ".key" ("DEMOTCP.key").
inline std::string qsxClientKeyFileName(const std::string &serviceName) {
  return serviceName + ".key";
}

// Exact transfers of one side of the conversation: true when all n bytes went or came.
using QSXAuthRead = std::function<bool(char *buffer, size_t n)>;
using QSXAuthWrite = std::function<bool(const char *data, size_t n)>;

// The server's side, run before the first request is read. Sends a fresh random challenge,
// reads the proof and sends the verdict: 0 when the proof is the HMAC-SHA256 of the challenge
// under `secret` (compared in constant time), else G_INCORRECT_AUTHENTICATION (216) - also for
// an empty secret (the service has no readable key), a client without key and a proof frame of
// any other shape. -1 when a transfer failed (nothing more can be said to the peer).
// Wire (every message one frame: 20-byte header of five 32-bit little-endian words, kind 2, no
// continuation, no further frame):
//   challenge  server -> client  payload "KOVAUTH1" + 32 random bytes         (40 bytes)
//   proof      client -> server  payload "KOVPROOF" + HMAC-SHA256(secret, the 32 bytes) (40),
//                                or "KOVPROOF" alone when the client holds no key (8)
//   verdict    server -> client  no payload; the code word is 0 or the refusal's return code
int qsxAuthServe(const QSXAuthRead &read, const QSXAuthWrite &write, const std::string &secret);

// The client's side, run right after the connection is made: reads the challenge, answers with
// the proof under `secret` (nullptr: the client holds no key) and reads the verdict. Returns the
// verdict's code (0 accepted), or -1 when a transfer failed or the server sent anything but a
// challenge and a verdict.
int qsxAuthAnswer(const QSXAuthRead &read, const QSXAuthWrite &write, const std::string *secret);
