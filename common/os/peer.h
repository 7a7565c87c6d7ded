// Who is at the other end of an accepted connection: the user that owns the peer's socket when
// the peer runs on this machine (the kernel keeps that record for both ends of a loopback
// connection), else the peer's address.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct OsSocketPeer {
  // True when the kernel named the owner of the peer's socket: `uid` is that user.
  bool local = false;
  uint32_t uid = 0;
  // The peer's address, an IPv4 address in its IPv4-mapped IPv6 form (all zero for a
  // Unix-domain peer).
  unsigned char address[16] = {};
};

// Looks peers up; holds one socket of the kernel's socket-information interface (sock_diag
// netlink) for all its lookups. Not thread-safe: one per thread.
class OsSocketPeerFinder {
public:
  OsSocketPeerFinder();
  ~OsSocketPeerFinder();
  OsSocketPeerFinder(const OsSocketPeerFinder &) = delete;
  OsSocketPeerFinder &operator=(const OsSocketPeerFinder &) = delete;

  // The most connections one call of find takes.
  static constexpr size_t kBatch = 64;

  // The peer of connection `fd`: a Unix-domain peer by the credentials the kernel recorded at
  // its connect (always local); a TCP peer by the owner of the socket at the other end when that
  // socket lives on this machine and still belongs to a process (a connection from another
  // machine, or whose peer has closed, gives only the address). 0, or an errno value (nothing
  // is known of the peer).
  int find(int fd, OsSocketPeer *peer);
  // The peers of connections fds[0..n) into peers[], each as find(fd) tells it, with its 0 or
  // errno value into results[]; the owners of up to kBatch TCP peers are asked for in one
  // message to the kernel.
  void find(const int *fds, size_t n, OsSocketPeer *peers, int *results);

private:
  // The room for one answer of the kernel: a socket's record with its attributes, or an error
  // with the query it answers.
  static constexpr size_t kAnswerSize = 1024;
  void findBatch(const int *fds, size_t n, OsSocketPeer *peers, int *results);

  int netlink_ = -1;
  uint32_t sequence_ = 0;
  std::vector<unsigned char> answers_;  // kBatch answers
};

// The most descriptors this process may hold at once (its soft limit, up to 2^20; 1024 when unknown).
size_t osSocketDescriptorLimit();
