// The peer of a connection through the kernel's records: SO_PEERCRED (osSocketPeerIds) for
// Unix-domain sockets, and for TCP an exact sock_diag query for the socket whose own address is
// the connection's peer address and whose peer is the connection's own address. Over loopback
// (any local address) that is the client's socket, and its owner is the user that made it,
// whatever the client sends.
// The queries of a batch go in one message and their answers come back in one recvmmsg; a dump
// of all sockets instead would walk the whole connection table, milliseconds where a batch of
// exact queries takes microseconds.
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

#include "common/os/socket.h"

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

OsSocketPeerFinder::OsSocketPeerFinder() : answers_(kBatch * kAnswerSize) {
  netlink_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

OsSocketPeerFinder::~OsSocketPeerFinder() {
  if (netlink_ >= 0) ::close(netlink_);
}

int OsSocketPeerFinder::find(int fd, OsSocketPeer *peer) {
  int result = 0;
  find(&fd, 1, peer, &result);
  return result;
}

void OsSocketPeerFinder::find(const int *fds, size_t n, OsSocketPeer *peers, int *results) {
  for (size_t from = 0; from < n; from += kBatch) {
    const size_t count = n - from < kBatch ? n - from : kBatch;
    findBatch(fds + from, count, peers + from, results + from);
  }
}

// One exact query for each TCP peer, all in one message; the kernel answers each query within
// the send, with the socket's record or an error (no such socket here).
void OsSocketPeerFinder::findBatch(const int *fds, size_t n, OsSocketPeer *peers, int *results) {
  struct Query {
    nlmsghdr header;
    inet_diag_req_v2 request;
  };
  Query queries[kBatch];
  size_t asked[kBatch];  // the connection of each query
  size_t queried = 0;
  const uint32_t first = sequence_ + 1;
  for (size_t i = 0; i < n; ++i) {
    OsSocketPeer *peer = &peers[i];
    *peer = OsSocketPeer();
    results[i] = 0;
    sockaddr_storage own{}, other{};
    socklen_t ownLength = sizeof own, otherLength = sizeof other;
    if (::getsockname(fds[i], reinterpret_cast<sockaddr *>(&own), &ownLength) != 0) {
      results[i] = errno;
      continue;
    }
    if (own.ss_family == AF_UNIX) {
      uint32_t gid = 0;
      results[i] = osSocketPeerIds(fds[i], &peer->uid, &gid);
      peer->local = results[i] == 0;
      continue;
    }
    if (::getpeername(fds[i], reinterpret_cast<sockaddr *>(&other), &otherLength) != 0) {
      results[i] = errno;
      continue;
    }
    unsigned char ownAddress[16];
    uint16_t ownPort = 0, otherPort = 0;
    if (!addressOf(own, ownAddress, &ownPort) || !addressOf(other, peer->address, &otherPort)) {
      results[i] = EAFNOSUPPORT;
      continue;
    }
    if (netlink_ < 0) continue;  // the address is all that is known

    // The peer's socket: its own side is our peer's address, its peer is our address.
    const bool v4 = isV4Mapped(peer->address) && isV4Mapped(ownAddress);
    Query &q = queries[queried];
    std::memset(&q, 0, sizeof q);
    q.header.nlmsg_len = sizeof q;
    q.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    q.header.nlmsg_flags = NLM_F_REQUEST;
    q.header.nlmsg_seq = first + static_cast<uint32_t>(queried);
    q.request.sdiag_family = v4 ? AF_INET : AF_INET6;
    q.request.sdiag_protocol = IPPROTO_TCP;
    q.request.idiag_states = ~0u;
    q.request.id.idiag_sport = otherPort;
    q.request.id.idiag_dport = ownPort;
    putAddress(peer->address, v4, q.request.id.idiag_src);
    putAddress(ownAddress, v4, q.request.id.idiag_dst);
    q.request.id.idiag_cookie[0] = q.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    asked[queried++] = i;
  }
  if (queried == 0) return;
  sequence_ += static_cast<uint32_t>(queried);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(netlink_, queries, queried * sizeof(Query), 0,
                    reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(queried * sizeof(Query))) return;
  // Every answer is there once the send returned. Answers of earlier queries that were left
  // behind are skipped by their sequence numbers; an answer the kernel could not queue (the
  // receive buffer full: ENOBUFS) leaves its peer with only its address.
  iovec parts[kBatch];
  mmsghdr messages[kBatch];
  size_t answered = 0;
  while (answered < queried) {
    for (size_t k = 0; k < queried; ++k) {
      parts[k].iov_base = answers_.data() + k * kAnswerSize;
      parts[k].iov_len = kAnswerSize;
      std::memset(&messages[k], 0, sizeof messages[k]);
      messages[k].msg_hdr.msg_iov = &parts[k];
      messages[k].msg_hdr.msg_iovlen = 1;
    }
    const int got = ::recvmmsg(netlink_, messages, static_cast<unsigned>(queried), MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR || errno == ENOBUFS) continue;
      return;
    }
    if (got == 0) return;
    for (int k = 0; k < got; ++k) {
      int left = static_cast<int>(messages[k].msg_len);
      for (auto *h = reinterpret_cast<nlmsghdr *>(parts[k].iov_base); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        const uint32_t q = h->nlmsg_seq - first;
        if (q >= queried) continue;
        ++answered;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          continue;  // an error (no such socket here) or an answer of another shape
        const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
        // A socket without a file (closed, waiting in TIME-WAIT) has no owner to tell.
        if (m->idiag_inode != 0) {
          peers[asked[q]].local = true;
          peers[asked[q]].uid = m->idiag_uid;
        }
      }
    }
  }
}

size_t osSocketDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  return r.rlim_cur == RLIM_INFINITY || r.rlim_cur > (1u << 20) ? (1u << 20)
                                                                 : static_cast<size_t>(r.rlim_cur);
}
