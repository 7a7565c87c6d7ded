// Stream sockets for the transport libraries: Unix-domain and TCP listeners and connections,
// exact transfers with time bounds, and the peer's user and group of a Unix-domain connection.
//
// Every descriptor is close-on-exec. Calls that make a descriptor answer it (0 or more) or -1
// with errno; the others answer 0 or an errno value. EINTR is retried everywhere but in the
// waits of a process that recorded a termination request (osSocketSetWaitInterrupt).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A listening Unix-domain stream socket bound at `path` (which must not exist yet); the socket
// file gets mode 0770 (owner and group may connect) whatever the umask.
[[nodiscard]] int osSocketListenUnix(const char *path, int backlog);
// The same, replacing a socket file that an earlier listener left behind (one that died without
// removing it): under an exclusive lock on the socket's directory, a socket file at `path` on
// which no listener answers is removed before the bind. EADDRINUSE when a listener still answers
// there, EEXIST when `path` is not a socket.
[[nodiscard]] int osSocketListenUnixReplacing(const char *path, int backlog);
// A listening TCP socket on the numeric IPv4 or IPv6 `address` and `port` (address reuse on).
[[nodiscard]] int osSocketListenTcp(const char *address, uint16_t port, int backlog);
// The backlog that asks for the longest queue of pending clients the system allows (it cuts
// every backlog to its own bound, net.core.somaxconn).
const int OS_SOCKET_MAX_BACKLOG = 65535;
// The next client of a listener (its wait ends as every wait below, see osSocketSetWaitInterrupt).
[[nodiscard]] int osSocketAccept(int listener);
// The interrupt test of every wait of these calls for the process (null: none, every
// interrupted wait goes on). A process whose signal routines only record a termination request
// sets a test that answers whether one was recorded: while a test is set, each wait (for a
// client, for readable bytes, and of the exact transfers) asks it before it begins, whenever a
// signal interrupts it and at least four times a second, and ends with EINTR (the accept: -1 and
// errno EINTR) once it answers true. A transfer that needs no wait is not interrupted.
void osSocketSetWaitInterrupt(bool (*test)());
// A connection to a Unix-domain socket, or to a numeric address and port over TCP.
[[nodiscard]] int osSocketConnectUnix(const char *path);
// The directory `dir` (an absolute path) as a place a client may connect in: opened one component
// after another without following a link (ELOOP or ENOTDIR for a link on the way), and taken only
// when it is a directory of `owner`, of root or of this process's user that nobody else may write
// (EPERM otherwise). Its descriptor (close-on-exec), or -1 with errno.
[[nodiscard]] int osSocketOpenPlace(const char *dir, uint32_t owner);
// A connection to the Unix-domain socket `name` in the directory `dirFd` opened (a socket file,
// not a link: else ENOTSOCK), made without waiting: a listener whose queue stays full for `ms`
// milliseconds is left (ETIMEDOUT). `ownName`, when given, is the abstract address the client's
// end is bound to before the connect (the listener sees it as its peer's address; EADDRINUSE
// when another socket holds it). The connection (blocking, close-on-exec), or -1 with errno.
[[nodiscard]] int osSocketConnectUnixAt(int dirFd, const char *name, int ms,
                                        const std::string *ownName = nullptr);
// The abstract address a Unix-domain connection's peer is bound to (without its leading NUL
// byte), "" when it is bound to none or to a path, or for any other socket.
std::string osSocketPeerAbstractName(int fd);
[[nodiscard]] int osSocketConnectTcp(const char *address, uint16_t port);
// A connected pair of Unix-domain stream sockets into fds.
int osSocketPair(int fds[2]);
// TCP_NODELAY on a TCP connection.
int osSocketSetNoDelay(int fd);
// Reads exactly n bytes. The wait for the first byte is bounded by idleMs, every later wait by
// stallMs (negative: no bound). ETIMEDOUT when a bound ran out, ECONNRESET when the peer closed
// before n bytes came.
int osSocketReadExact(int fd, void *buf, size_t n, int idleMs, int stallMs);
// Writes exactly n bytes, each wait bounded by stallMs (negative: no bound); never raises
// SIGPIPE (a closed peer is EPIPE).
int osSocketWriteExact(int fd, const void *buf, size_t n, int stallMs);
// The user id of the process at the other end of a Unix-domain connection; an error for any
// other socket.
int osSocketPeerUid(int fd, uint32_t *uid);
// This process's effective user and group ids.
uint32_t osSocketOwnUser();
uint32_t osSocketOwnGroup();
// The owner of the file or directory at `path` (links followed): 0 or an errno value.
int osSocketOwnerOf(const char *path, uint32_t *uid);
// 1 when the peer of a Unix-domain connection runs as this process's user; 0 for another user,
// any other kind of socket, or a descriptor that is no socket.
int osSocketPeerIsOwnUser(int fd);
// 1 when the peer of a Unix-domain connection runs as this process's user or in this process's
// group (the peer's user and group as the kernel recorded them at connect); 0 otherwise, also
// for any other kind of socket.
int osSocketPeerIsOwnUserOrGroup(int fd);
// Waits until `fd` has bytes to read, or a pending client for a listener, or its peer closed:
// 0 when so, ETIMEDOUT after ms milliseconds (negative: no bound), or an errno value.
int osSocketWaitReadable(int fd, int ms);
// 1 when fd is a stream socket in the listening state, else 0.
int osSocketIsListening(int fd);
// The port a TCP listener or connection is bound to (a listener on port 0 got one of the
// system's); 0 or an errno value.
int osSocketLocalPort(int fd, uint16_t *port);
// Makes `dir` a directory of this user for sockets (mode 0750: only the owner makes anything in
// it), or checks that the one found there is one, as a client takes it (osSocketOpenPlace: no link
// on the way, a directory owned by this user with no access for others; one that the group may
// write is made 0750). 0, EPERM for a path that is not ours, or an errno value.
int osSocketPrivateDirectory(const char *dir);
// Removes the socket file at `path` (only a socket; absent is fine): the listener that made it,
// when it closes.
int osSocketRemoveStale(const char *path);
// Closes a socket.
int osSocketClose(int fd);

// ---- Admission of connections before a worker takes them ------------------------------------
// A hand-off channel: a connected pair of Unix-domain packet sockets over which one process
// passes accepted connections to others (each message carries one descriptor and reaches one
// receiver). 0 or an errno value.
int osSocketHandOffPair(int fds[2]);
// 1 when fd is an end of such a channel (a Unix-domain packet socket), else 0.
int osSocketIsHandOffChannel(int fd);
// Passes `fd` over the channel without waiting: 0, EAGAIN when the channel is full, or an errno
// value. The sender's descriptor stays open (the caller closes it).
int osSocketPassDescriptor(int channel, int fd);
// Passes a message without a descriptor (wakes a receiver, which then fails with ENOMSG).
int osSocketPassNothing(int channel);
// The next descriptor passed over the channel (close-on-exec), waiting as osSocketAccept does
// (the accept interrupt applies): the descriptor, or -1 with errno (ENOMSG for a message without
// one, ECONNRESET when the sending end is closed, EINTR when interrupted).
[[nodiscard]] int osSocketReceiveDescriptor(int channel);

// The address family of a socket: OS_SOCKET_UNIX, OS_SOCKET_INET (IPv4 or IPv6) or
// OS_SOCKET_OTHER (also for a descriptor that is no socket).
enum OsSocketFamily { OS_SOCKET_OTHER = 0, OS_SOCKET_UNIX = 1, OS_SOCKET_INET = 2 };
OsSocketFamily osSocketFamily(int fd);
// The next pending client of a listener without waiting: the connection (close-on-exec,
// non-blocking), or -1 with errno (EAGAIN when none waits). The listener is made non-blocking:
// for a listener whose only acceptor is the caller.
[[nodiscard]] int osSocketAcceptNow(int listener);
// Transfers without waiting: the bytes moved (0 or more), or -1 with errno (EAGAIN when the
// socket is not ready). A read of 0 bytes for n > 0 means the peer closed. `peek` leaves the
// bytes in the socket.
long osSocketReadNow(int fd, void *buf, size_t n, bool peek);
long osSocketWriteNow(int fd, const void *buf, size_t n);
// The user and group the kernel recorded for the peer of a Unix-domain connection: 0 or an errno
// value. The one reader of that record: every other question about a Unix-domain peer asks it.
int osSocketPeerIds(int fd, uint32_t *uid, uint32_t *gid);

// The numeric addresses (IPv4 and IPv6 text, each once, in the resolver's order) that `name`
// stands for: a numeric address itself, else what the system's resolver answers for the name
// (the hosts file, DNS; "host." is looked up as "host"). 0, EINVAL for an empty name, EHOSTUNREACH when nothing is found.
int osSocketResolve(const char *name, std::vector<std::string> *addresses);
// 1 when `name` names this machine, by one rule for every name: empty, or a name every address
// of which (osSocketResolve) is a loopback address (127.0.0.0/8, ::1) or an address of one of
// this machine's interfaces; else 0 (also for a name that does not resolve).
int osSocketIsThisMachine(const char *name);
// The address and port of a TCP connection's own end (`local`) or of its peer, as text:
// "127.0.0.1:7311", "[::1]:7311" (an IPv4 address seen through a dual-stack socket is written
// as IPv4); "" for any other socket or when it cannot be asked.
std::string osSocketEndpoint(int fd, bool local);

// One descriptor of a poll: what is asked (read, write) and what came (ready to read or a hang-up,
// ready to write).
struct OsSocketWatch {
  int fd = -1;
  bool read = false, write = false;
  bool readable = false, writable = false;
};
// Waits up to ms milliseconds (negative: no bound) until one of the watches is ready: the number
// ready (0 on time-out), or -1 with errno. EINTR is retried.
int osSocketPoll(OsSocketWatch *watches, size_t count, int ms);
