// The socket transports kovcxpip (Unix-domain stream sockets; built with CX_UNIX) and kovcxtcp
// (TCP): the eleven transport entry points over the common library's stream sockets.
//
// Design. A block (CxInit … CxClose) holds in word 0 the socket descriptor of the endpoint: the
// listener after CxCreate, the listener or a hand-off channel after the server handle was written
// into it, the connection after CxOpen. CxConn accepts one client on a listener, or receives the
// next admitted connection over a hand-off channel, and answers its descriptor as the connection
// word; CxRead
// and CxWrite take the descriptor from the first word of what they are given (a block or a
// connection word). Failures answer return code 1 and the errno value as status.
//
// Addresses: the TCP port is the application id (offset 257, 1-65535); the listener binds to
// the tail's address, 127.0.0.1 by default; a client connects to the tail's address, else to the
// machine name's addresses (numeric, or resolved: the first that answers), else - no name - to
// 127.0.0.1; a name that resolves to nothing is a failure, never this machine. The Unix socket is "<dir>/kovcx-<application id>/
// socket", dir from the tail ("/tmp" by default); the application id may hold only letters,
// digits, '.', '_' and '-'. The directory is made 0750 for this user (only the owner makes
// anything in it), the socket 0770 (owner and group may connect). A directory found there that is not ours (another user may have made it
// while the service was down) is neither used nor an obstacle: the listener goes to
// "<home>/.kovcx-<application id>/socket" in the user's home directory instead, where no other
// user can make anything (the home must be the user's own and closed to others' writes; for a
// user without such a home, "<dir>/kovcx-<application id>.<user id>/socket"; when that too is
// another user's, "<instance>kovcx-<application id>/socket" below the instance's directory that
// the parameter block names, which nobody else may write); clients look at the places in the
// same order, so the user's own clients find it. Only a socket inside our own
// directory is replaced, and only when no listener answers on it (one left by a listener that
// was killed): a live service keeps its socket, and the second listener fails with EADDRINUSE. The listener that made the socket removes it at close, and the
// directory with it when nothing else is left there.
//
// A Unix-socket client talks only to its own service. It takes a place only when the place is a
// directory of the instance's owner (the user the parameter block names, offset 388, user id
// plus 1), of root or of its own user that nobody else may write, reached without a link on the
// way (the socket is then connected to through the directory so opened); the connect does not
// wait on a full queue longer than QSX_PIPES_CONNECT_WAIT_MS (auth.h). Before CxOpen answers, the
// kernel's record of the listening peer must name the client's own user, root, the instance's
// owner or a process of the client's own group (a group member's service serves the group); and
// when the block names the instance's directory (offset 396), the service must prove that it is
// that instance: the client asks for its identity (auth.h) and checks it under the instance's key
// "kovsrv.key", so that another instance, even of the same owner, serves no client of this one.
// A place that fails any of these is left (the next place is tried) and nothing is sent to it.
//
// Bounds: a transfer that stalls after its first byte ends after the stall bound (30 s by
// default); a read that waits for its first byte ends after the idle bound (none by default).
// Both come from the block given to CxInit and hold for the process.
//
// Worker reuse: CxConn remembers the listener it accepted on; a block made by CxInit starts with
// it, so a worker that closes its block and makes a new one accepts on the same listener. CxClose
// closes the block's accepted connection and what the block opened or created, never an
// inherited listener.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "common/fs/file.h"
#include "common/os/socket.h"
#include "common/os/system.h"
#ifdef CX_UNIX
#include "platform/transports/auth.h"
#include "services/config/secret.h"
#endif

namespace {

const int32_t kFailed = 1;
const unsigned kOffApplication = 257, kApplicationSize = 15, kOffStall = 284, kOffIdle = 288,
               kOffAddress = 292, kAddressSize = 96, kOffPeerUser = 388, kOffInstanceDir = 396,
               kInstanceDirSize = 256;

struct Block {
  int32_t fd;       // word 0: the endpoint's descriptor (-1 none)
  int32_t accepted; // the connection CxConn accepted last (-1 none)
  int32_t owned;    // 1 when fd was made by this block (CxCreate, CxOpen)
  char path[128];   // the Unix socket this block created ("" none)
};

int g_stallMs = 30000;
int g_idleMs = -1;
int32_t g_listener = -1; // the listener accepted on last
int32_t g_accepted = -1; // the open connection accepted last

int32_t fail(int32_t *status, int e) {
  *status = e ? e : EIO;
  return kFailed;
}

int32_t wordOf(const void *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string textAt(const void *parameters, unsigned off, unsigned size) {
  const char *p = static_cast<const char *>(parameters) + off;
  return std::string(p, strnlen(p, size));
}

std::string applicationId(const void *parameters) {
  return textAt(parameters, kOffApplication, kApplicationSize);
}

#ifdef CX_UNIX
bool safeId(const std::string &id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return id != "." && id != "..";
}

// The places of the socket, tried in this order by listeners and clients alike.
const int kPlaces = 4;

// The socket's directory and path at place `place`: 0 the usual one, "<dir>/kovcx-<id>"; 1 the
// user's home directory, "<home>/.kovcx-<id>", where no other user can make anything; 2
// "<dir>/kovcx-<id>.<user id>", for a user without a usable home; 3 "<instance>kovcx-<id>" below
// the instance's directory (which the service starts from only when no other user may write it),
// whatever the home is and whatever others made in /tmp. 1 when the place is given, 0 when it
// does not exist for this user (no home, no instance directory given, or a path too long for a
// socket), -1 for an application id that names no safe path.
int socketPath(const void *parameters, int place, std::string *dir, std::string *path) {
  std::string id = applicationId(parameters);
  if (!safeId(id)) return -1;
  if (place == 1) {
    const std::string home = osHomeDirectory();
    if (home.empty()) return 0;
    *dir = home + ".kovcx-" + id;
  } else if (place == 3) {
    std::string instance = textAt(parameters, kOffInstanceDir, kInstanceDirSize);
    if (instance.empty() || instance[0] != '/') return 0;
    if (instance.back() != '/') instance += '/';
    *dir = instance + "kovcx-" + id;
  } else {
    std::string base = textAt(parameters, kOffAddress, kAddressSize);
    if (base.empty()) base = "/tmp";
    if (base.back() != '/') base += '/';
    *dir = base + "kovcx-" + id;
    if (place == 2) *dir += "." + std::to_string(osSocketOwnUser());
  }
  *path = *dir + "/socket";
  if (path->size() < 108) return 1;
  return place == 1 || place == 3 ? 0 : -1;
}

// The user (besides the own one and root) a client accepts as the listening peer.
uint32_t acceptedPeer(const void *parameters) {
  return static_cast<uint32_t>(wordOf(static_cast<const char *>(parameters) + kOffPeerUser));
}

// Reads the service's identity frame within the bound and checks it under the instance's key:
// 0, or the reason the place is passed by.
int checkIdentity(int fd, const std::string &instance, const std::string &ownName) {
  std::string secret;
  if (int e = qsxReadKeyFile(instance + QSX_INSTANCE_KEY_FILE, secret)) return e;
  std::string received(qsxIdentityFrameSize(), '\0');
  int e = osSocketReadExact(fd, &received[0], received.size(), QSX_IDENTITY_WAIT_MS,
                            QSX_IDENTITY_WAIT_MS);
  if (e == 0 && qsxIdentityCheck(secret, ownName, received) != 0) e = EACCES;
  qsxWipe(secret);
  return e;
}

// A client's connection at the place `dir`, or -1 with `*err` set. The place is taken only when
// it is a directory of the service's user, root or this user that nobody else may write, reached
// without a link; the connect waits for a full queue a short while only; the listening peer
// must be the client's own user, root, the instance's owner or of the client's own group; and a
// client whose parameter block names the instance's directory takes the connection only when
// the service proves that it is that instance (its identity under the instance's key).
int connectAt(const void *parameters, const std::string &dir, int *err) {
  const uint32_t other = acceptedPeer(parameters);
  const int place = osSocketOpenPlace(dir.c_str(), other != 0 ? other - 1 : osSocketOwnUser());
  if (place < 0) {
    *err = errno;
    return -1;
  }
  std::string instance = textAt(parameters, kOffInstanceDir, kInstanceDirSize);
  if (!instance.empty() && instance.back() != '/') instance += '/';
  const std::string ownName = instance.empty() ? std::string() : qsxIdentityName();
  const int fd = instance.empty() || !ownName.empty()
                     ? osSocketConnectUnixAt(place, "socket", QSX_PIPES_CONNECT_WAIT_MS,
                                             instance.empty() ? nullptr : &ownName)
                     : (errno = EIO, -1);
  *err = fd < 0 ? errno : 0;
  (void)osSocketClose(place);
  if (fd < 0) return -1;
  uint32_t peer = 0, group = 0;
  if (osSocketPeerIds(fd, &peer, &group) != 0 ||
      !(peer == osSocketOwnUser() || peer == 0 || (other != 0 && peer == other - 1) ||
        group == osSocketOwnGroup())) {
    *err = EACCES;  // not our service: nothing goes to it
  } else if (!instance.empty()) {
    *err = checkIdentity(fd, instance, ownName);
  }
  if (*err == 0) return fd;
  (void)osSocketClose(fd);
  return -1;
}
#else
bool tcpPort(const void *parameters, uint16_t *port) {
  std::string id = applicationId(parameters);
  char *end = nullptr;
  unsigned long v = std::strtoul(id.c_str(), &end, 10);
  if (id.empty() || *end || v == 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}
#endif

} // namespace

extern "C" {

int32_t CxInit(int32_t *status, void *parameters, void **handle) {
  *status = 0;
  Block *b = new (std::nothrow) Block{g_listener, -1, 0, {0}};
  if (!b) return fail(status, ENOMEM);
  int32_t stall = wordOf(static_cast<char *>(parameters) + kOffStall);
  int32_t idle = wordOf(static_cast<char *>(parameters) + kOffIdle);
  // Seconds past what a millisecond int holds mean "no practical bound", not an overflow.
  const int32_t maxSeconds = INT32_MAX / 1000;
  if (stall > 0) g_stallMs = (stall > maxSeconds ? maxSeconds : stall) * 1000;
  if (idle > 0) g_idleMs = (idle > maxSeconds ? maxSeconds : idle) * 1000;
  *handle = b;
  return 0;
}

} // extern "C"

namespace {

// CxCreate (listen) and CxOpen (connect): the block's descriptor, made by the block.
int32_t makeEndpoint(int32_t *status, void *parameters, void *handle, bool listen) {
  *status = 0;
  Block *b = static_cast<Block *>(handle);
  if (!b) return fail(status, EINVAL);
  int fd = -1;
#ifdef CX_UNIX
  std::string dir, path;
  int err = ENOENT;
  for (int place = 0; place < kPlaces && fd < 0; ++place) {
    const int given = socketPath(parameters, place, &dir, &path);
    if (given < 0) return fail(status, EINVAL);
    if (given == 0) continue;
    if (listen) {
      // Another user's directory at the usual place, or a home or instance directory that
      // cannot hold ours: the next place.
      err = osSocketPrivateDirectory(dir.c_str());
      if (err == EPERM || (err && (place == 1 || place == 3))) continue;
      if (err) return fail(status, err);
      fd = osSocketListenUnixReplacing(path.c_str(), 64);
      if (fd < 0) return fail(status, errno);
      std::memcpy(b->path, path.c_str(), path.size() + 1);
    } else {
      fd = connectAt(parameters, dir, &err);
    }
  }
  if (fd < 0) errno = err;
#else
  uint16_t port = 0;
  if (!tcpPort(parameters, &port)) return fail(status, EINVAL);
  std::string address = textAt(parameters, kOffAddress, kAddressSize);
  if (listen) {
    fd = osSocketListenTcp(address.empty() ? "127.0.0.1" : address.c_str(), port,
                           OS_SOCKET_MAX_BACKLOG);
  } else if (!address.empty()) {
    fd = osSocketConnectTcp(address.c_str(), port);
  } else {
    // The machine the name stands for (its addresses in the resolver's order); no name is this
    // machine's loopback address. A name that stands for nothing fails: never another machine.
    const std::string machine = textAt(parameters, 0, 257);
    std::vector<std::string> addresses;
    int err = machine.empty() ? (addresses.push_back("127.0.0.1"), 0)
                              : osSocketResolve(machine.c_str(), &addresses);
    for (const std::string &a : addresses) {
      fd = osSocketConnectTcp(a.c_str(), port);
      if (fd >= 0) break;
      err = errno;
    }
    if (fd < 0) errno = err ? err : ECONNREFUSED;
  }
  if (fd >= 0 && !listen) (void)osSocketSetNoDelay(fd);
#endif
  if (fd < 0) return fail(status, errno);
  b->fd = fd;
  b->owned = 1;
  return 0;
}

} // namespace

extern "C" {

int32_t CxCreate(int32_t *status, void *parameters, void *handle) {
  return makeEndpoint(status, parameters, handle, true);
}

int32_t CxOpen(int32_t *status, void *parameters, void *handle) {
  return makeEndpoint(status, parameters, handle, false);
}

int32_t CxConn(int32_t *status, void *, void *handle, int32_t *connection) {
  *status = 0;
  Block *b = static_cast<Block *>(handle);
  if (!b || b->fd < 0) return fail(status, EBADF);
  int fd = osSocketIsListening(b->fd) ? osSocketAccept(b->fd) : osSocketReceiveDescriptor(b->fd);
  if (fd < 0) return fail(status, errno);
#ifndef CX_UNIX
  (void)osSocketSetNoDelay(fd);
#endif
  g_listener = b->fd;
  g_accepted = fd;
  b->accepted = fd;
  *connection = fd;
  return 0;
}

int32_t CxFlush(int32_t *status, void *) {
  *status = 0;
  return 0;
}

int32_t CxPeek(int32_t *status, void *) {
  *status = 0;
  return 0;
}

int32_t CxWrite(int32_t *status, void *handle, const char *data, uint32_t length) {
  *status = 0;
  if (!handle) return fail(status, EBADF);
  int e = osSocketWriteExact(wordOf(handle), data, length, g_stallMs);
  return e ? fail(status, e) : 0;
}

int32_t CxRead(int32_t *status, void *handle, char *buffer, uint32_t length) {
  *status = 0;
  if (!handle) return fail(status, EBADF);
  int e = osSocketReadExact(wordOf(handle), buffer, length, g_idleMs, g_stallMs);
  return e ? fail(status, e) : 0;
}

int32_t CxCheck(int32_t *status) {
  *status = 0;
  return 0;
}

int32_t CxClose(int32_t *status, void *handle) {
  *status = 0;
  Block *b = static_cast<Block *>(handle);
  if (!b) return 0;
  if (b->accepted >= 0 && b->accepted == g_accepted) {
    (void)osSocketClose(b->accepted);
    g_accepted = -1;
  }
  int e = 0;
  if (b->owned && b->fd >= 0) {
    if (b->fd == g_listener) g_listener = -1;
    e = osSocketClose(b->fd);
#ifdef CX_UNIX
    if (b->path[0] && osSocketRemoveStale(b->path) == 0) {
      // The listener's directory goes with its socket (only while it is empty).
      std::string dir(b->path);
      dir.resize(dir.rfind('/') + 1);
      (void)OsClDirectory(dir.c_str()).remove();
    }
#endif
  }
  delete b;
  return e ? fail(status, e) : 0;
}

int32_t CxDisConn(int32_t *status, int32_t *connection) {
  *status = 0;
  if (!connection || *connection < 0) return fail(status, EBADF);
  int e = osSocketClose(*connection);
  if (*connection == g_accepted) g_accepted = -1;
  return e ? fail(status, e) : 0;
}

} // extern "C"
