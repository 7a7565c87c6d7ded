// The peer of a connection through the kernel's records: SO_PEERCRED for Unix-domain sockets, and
// for TCP one exact sock_diag query for the socket whose own address is the connection's peer
// address and whose peer is the connection's own address. Over loopback (any local address) that
// is the client's socket, and its owner is the user that made it, whatever the client sends.
#include "common/os/peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// An address in its 16-byte form (IPv4 as IPv4-mapped IPv6); false for any other family.
bool addressOf(const sockaddr_storage &st, unsigned char out[16], uint16_t *port) {
  if (st.ss_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(&st);
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xFF;
    std::memcpy(out + 12, &v4->sin_addr, 4);
    *port = v4->sin_port;
    return true;
  }
  if (st.ss_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&st);
    std::memcpy(out, &v6->sin6_addr, 16);
    *port = v6->sin6_port;
    return true;
  }
  return false;
}

bool isV4Mapped(const unsigned char a[16]) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(a, prefix, sizeof prefix) == 0;
}

// The address into a diag id's field (four 32-bit words in network order).
void putAddress(const unsigned char a[16], bool v4, __be32 field[4]) {
  std::memset(field, 0, 16);
  if (v4)
    std::memcpy(field, a + 12, 4);
  else
    std::memcpy(field, a, 16);
}

}  // namespace

OsSocketPeerFinder::OsSocketPeerFinder() {
  netlink_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

OsSocketPeerFinder::~OsSocketPeerFinder() {
  if (netlink_ >= 0) ::close(netlink_);
}

int OsSocketPeerFinder::find(int fd, OsSocketPeer *peer) {
  *peer = OsSocketPeer();
  sockaddr_storage own{}, other{};
  socklen_t ownLength = sizeof own, otherLength = sizeof other;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ownLength) != 0) return errno;
  if (own.ss_family == AF_UNIX) {
    ucred c{};
    socklen_t n = sizeof c;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) != 0) return errno;
    peer->local = true;
    peer->uid = static_cast<uint32_t>(c.uid);
    return 0;
  }
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&other), &otherLength) != 0) return errno;
  unsigned char ownAddress[16];
  uint16_t ownPort = 0, otherPort = 0;
  if (!addressOf(own, ownAddress, &ownPort) || !addressOf(other, peer->address, &otherPort))
    return EAFNOSUPPORT;
  if (netlink_ < 0) return 0;  // the address is all that is known

  // The peer's socket: its own side is our peer's address, its peer is our address.
  const bool v4 = isV4Mapped(peer->address) && isV4Mapped(ownAddress);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message;
  std::memset(&message, 0, sizeof message);
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence_;
  message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = otherPort;
  message.request.id.idiag_dport = ownPort;
  putAddress(peer->address, v4, message.request.id.idiag_src);
  putAddress(ownAddress, v4, message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(netlink_, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof message)) return 0;
  // The kernel answers an exact query within the send; replies of earlier queries that were
  // left behind are skipped by their sequence number.
  alignas(nlmsghdr) unsigned char reply[1024];
  for (;;) {
    ssize_t n;
    do {
      n = ::recv(netlink_, reply, sizeof reply, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    int left = static_cast<int>(n);
    for (auto *h = reinterpret_cast<nlmsghdr *>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != sequence_) continue;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return 0;  // an error (no such socket here) or an answer of another shape
      const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
      // A socket without a file (closed, waiting in TIME-WAIT) has no owner to tell.
      if (m->idiag_inode != 0) {
        peer->local = true;
        peer->uid = m->idiag_uid;
      }
      return 0;
    }
  }
}

size_t osSocketDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  return r.rlim_cur == RLIM_INFINITY || r.rlim_cur > (1u << 20) ? (1u << 20)
                                                                 : static_cast<size_t>(r.rlim_cur);
}
