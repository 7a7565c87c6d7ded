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

// The bounds of a client's opening (the README names them): the wait for each message of the
// TCP/IP opening (the challenge, the verdict), past which the client answers as when the port is
// closed; the wait of a pipes connect on a listener whose queue stays full, and for the identity
// of a pipes service, past which the place is passed by.
const int QSX_OPENING_WAIT_MS = 10000;
const int QSX_PIPES_CONNECT_WAIT_MS = 2000;
const int QSX_IDENTITY_WAIT_MS = 10000;

// Exact transfers of one side of the conversation: true when all n bytes went or came.
using QSXAuthRead = std::function<bool(char *buffer, size_t n)>;
using QSXAuthWrite = std::function<bool(const char *data, size_t n)>;

// Both sides prove that they hold the service's secret without sending it; neither says
// anything of the conversation before the other side has proved itself to it.
// Wire (every message one frame: 20-byte header of five 32-bit little-endian words, kind 2, no
// continuation, no further frame):
//   challenge  server -> client  payload "KOVAUTH1" + 32 random bytes                    (40)
//   proof      client -> server  payload "KOVPROOF" + HMAC-SHA256(secret, the server's 32
//                                bytes + endpoint) + 32 random bytes of the client's own
//                                challenge (72), or "KOVPROOF" alone when the client holds
//                                no key (8)
//   verdict    server -> client  admitted: code 0, payload "KOVSERVR" + HMAC-SHA256(secret,
//                                "KOVSERVR" + the client's 32 bytes + the server's 32 bytes +
//                                endpoint) (40); refused: the refusal's return code, no payload
// The endpoint is the address and port the client connected to, as osSocketEndpoint writes it
// ("127.0.0.1:7311", "[::1]:7311"; "" over a socket without one): the client takes its peer's,
// the server its own end of the connection, so a proof is worth nothing at another address.
// A secret is used only when it has QSX_SECRET_SIZE bytes.
const size_t QSX_AUTH_CHALLENGE_SIZE = 32;

// The server's side in steps, for a server that admits many connections at once:
// a fresh challenge and the frame that carries it; false when the random source fails.
bool qsxAuthChallenge(unsigned char challenge[QSX_AUTH_CHALLENGE_SIZE], std::string &frame);
// The payload length a proof frame's 20-byte header announces (8 or 72), or 0 when the header is
// of no proof (any other shape, kind or length).
size_t qsxAuthProofLength(const unsigned char header[20]);
// The verdict on a proof's payload: 0 when it holds the HMAC of `challenge` under `secret`
// (compared in constant time), else G_INCORRECT_AUTHENTICATION (216) - also for an empty or
// short secret. `verdict` gets the frame to send (with the server's own proof when admitted).
int qsxAuthJudge(const unsigned char challenge[QSX_AUTH_CHALLENGE_SIZE], const std::string &proof,
                 const std::string &secret, const std::string &endpoint, std::string &verdict);

// The server's side in one run over exact transfers: the challenge, the proof and the verdict.
// 0 admitted, 216 refused (also for a proof frame of any other shape), -1 when a transfer failed
// (nothing more can be said to the peer).
int qsxAuthServe(const QSXAuthRead &read, const QSXAuthWrite &write, const std::string &secret,
                 const std::string &endpoint);

// The client's side, run right after the connection is made: reads the challenge, answers with
// the proof under `secret` (nullptr: the client holds no key) and its own challenge, and reads
// the verdict. 0 only when the server admitted the client and proved that it holds the same
// secret; the server's refusal code (216); 216 as well when the server admitted but did not prove
// itself (a server without the key, or one that only took the service's address); -1 when a
// transfer failed or the server sent anything but a challenge and a verdict.
int qsxAuthAnswer(const QSXAuthRead &read, const QSXAuthWrite &write, const std::string *secret,
                  const std::string &endpoint);

// The identity of a service over a Unix-domain socket, by which a pipes client knows that the
// instance its profile names answers, and no other (not another instance of the same owner
// whose socket it reached). The client asks for it by binding its end of the connection, before
// the connect, to a fresh abstract address: QSX_IDENTITY_NAME_PREFIX + 64 hex digits of 32
// random bytes. The server, at the accept of a peer it admits, sees that address as its peer's
// and answers at once, before anything else, with one frame (20-byte header, kind 2, code 0, no
// continuation, no further frame) whose payload is "KOVINST1" + HMAC-SHA256(instance secret,
// "KOVINST1" + the address) (40). A client bound to no such address gets no frame: the
// conversation goes on as it always did. The address is fresh for every connection and held by
// the client while it is connected, so an identity is worth nothing for another connection.
inline const char QSX_IDENTITY_NAME_PREFIX[] = "kovcx-who-";
// A fresh address for a client that asks for the identity; "" when the random source fails.
std::string qsxIdentityName();
// True when a peer's abstract address asks for the identity (the prefix and 64 hex digits).
bool qsxIdentityAsked(const std::string &peerName);
// The identity frame for the peer bound to `peerName` under `secret`; false for a secret of
// another size or a failed HMAC.
bool qsxIdentityFrame(const std::string &secret, const std::string &peerName, std::string &frame);
// The client's check of what the server sent for its address `ownName`, `received` being the
// frame whole (header and payload): 0 when it is the identity under `secret`, else
// G_INCORRECT_AUTHENTICATION (216) - also for an empty or short secret.
int qsxIdentityCheck(const std::string &secret, const std::string &ownName,
                     const std::string &received);
// The length of the identity frame (header and payload).
size_t qsxIdentityFrameSize();
