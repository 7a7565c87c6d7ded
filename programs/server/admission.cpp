// The admission of a service's connections.
//
// Design. One loop (QSXAdmission::run) waits on the listener, the hand-off channel, a wake pair
// and every connection that has not been admitted yet, and hands each what the wait found; it
// never waits on one peer alone. Each connection is a QSXOpening with one deadline, AdmitTimeOut
// after its accept, for its whole opening: a slow or silent peer costs a descriptor and a place,
// never a worker's time. The steps of an opening, by the family of its socket (never by what any
// table says: fail closed):
//   TCP/IP       Proof    the challenge goes out at the accept (qsxAuthChallenge); the proof is
//                         collected as it comes (readProof) and judged (qsxAuthJudge): refused
//                         peers get the refusal and are closed, admitted ones go on to Request.
//   Unix domain  the kernel's record of the peer decides at the accept: the instance's user or
//                group go on to Request (a client that asks for the instance's identity gets it
//                first, sendIdentity); any other peer goes to Refuse.
//   other        closed at once.
//   Request      the first transmission of the conversation must be whole in the socket (looked
//                at without taking it, lookAtRequest; qsxFirstTransmission): then the connection
//                is Passed, and the loop hands it over the channel to the workers with every
//                byte still in it. A first request longer than kPeek is passed once kPeek bytes
//                are there.
//   Refuse       the first transmission is taken and dropped, the refusal (216) answers it.
// The deadline ends every step: a proof not complete gets the refusal, the connection is closed.
// A peer that left or stayed silent without sending anything is closed without a record; other
// refusals go to the refusal log, which bounds its own rate.
//
// Given back. A worker whose conversation stays silent while another admitted client waits and no
// other worker is free gives the conversation back over the channel. The loop holds it (counted
// among the held connections) until its next request begins to arrive, then passes it again like
// an admitted one, so the next free worker serves that request; a conversation that left is
// closed, and one silent past the service's loop time-out (idleMs) too.
//
// Crowds. The connections are kept by peer: the user that owns the client's socket when the
// client runs on this machine (the kernel's record, OsSocketPeerFinder), else the client's
// address. Each peer has at most maxOpenings openings, proved or not (a Unix-domain peer of the
// instance's group, or a TCP/IP client with the key, that sends no request is bounded as a
// stranger is): past it, its own opening that waited longest is replaced (refused, closed). So a
// user that opens connections as fast as it can churns only its own, and every other peer's
// opening keeps its whole admission time. Past maxHeld connections in all, the peer with the most
// openings loses its longest-waiting one; this process's own user never loses one to another
// peer.
// The listener's queue is taken in batches (acceptClients): the peers of a batch are looked up in
// one message to the kernel, and a client that left while it waited in the queue is closed at its
// accept without a word. Under a flood most of the queue is such clients, so the queue empties
// faster the longer it grows: when it is full, the kernel drops every new client's first packet
// and that client waits for its retransmission (a second).
//
// Invariants:
//   (1) No peer has more than maxOpenings openings, and at most maxHeld connections
//       are held in all (openings and admitted ones waiting for the channel); past it the
//       listener is left alone until one ends or can be replaced.
//   (2) A connection is closed by its opening, or passed whole (no byte of the conversation
//       taken) and then closed here; never both, never neither (on stop every held one is
//       closed). A conversation given back is held whole in the same way: nothing of it is read
//       here but a look at its first byte.
//   (3) No wait in the loop is longer than the next deadline or recheck.
#include "programs/server/admission.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/os/peer.h"
#include "common/os/socket.h"
#include "platform/transports/auth.h"
#include "platform/transports/frame.h"
#include "services/config/secret.h"
#include "services/error/reason.h"
#include "services/trace/diaglog.h"

namespace {

using Clock = std::chrono::steady_clock;
const unsigned short kComponent = 8;  // COMMLAYER
// The most bytes of a first request looked at before it is passed on (at least one whole frame).
const size_t kPeek = 65536;
// A first request that arrived in part is looked at again after this.
const int kRecheckMs = 10;
// The most accepts of one turn, counting the clients that had left already (each closed at once).
const size_t kAcceptTries = 4 * OsSocketPeerFinder::kBatch;
// After the process ran out of descriptors the listener rests this long.
const int kAcceptPauseMs = 100;

int msUntil(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

// Best effort: a refused peer may be gone already.
void sendRefusal(int fd) {
  QSXFrameHeader h;
  h.code = G_INCORRECT_AUTHENTICATION;
  unsigned char raw[QSXFrameHeader::kSize];
  h.encode(raw);
  (void)osSocketWriteNow(fd, raw, sizeof raw);
}

}  // namespace

void qsxAdmissionEvent(const char *title, const std::string &text, const std::string &folder) {
  QsxDiagEntry entry;
  entry.component = kComponent;
  entry.level = 1;
  entry.stringTitle = title;
  entry.string = text.c_str();
  if (!folder.empty()) {
    entry.logDirectory = folder.c_str();
    entry.maxLevel = entry.level;
  }
  qsxDiagWrite(entry);
}

// ---- QSXRefusalLog ---------------------------------------------------------------------------

QSXRefusalLog::QSXRefusalLog(int burst, std::chrono::milliseconds window) : bound_(burst, window) {}

void QSXRefusalLog::refused(const char *what) {
  uint64_t leftOut = 0;
  if (!bound_.admit(&leftOut)) return;
  std::string text(what ? what : "");
  if (leftOut) text += " (" + std::to_string(leftOut) + " refusals before this one were not logged)";
  qsxAdmissionEvent("connection refused", text);
}

void QSXRefusalLog::flush() {
  if (const uint64_t leftOut = bound_.takeLeftOut())
    qsxAdmissionEvent("connection refused", std::to_string(leftOut) + " refusals were not logged");
}

// ---- the first transmission ------------------------------------------------------------------

size_t qsxFirstTransmission(const unsigned char *data, size_t n, size_t cap) {
  size_t off = 0;
  while (off + QSXFrameHeader::kSize <= n) {
    const QSXFrameHeader h = QSXFrameHeader::decode(data + off);
    // A header that is no data frame of ours is the worker's to answer.
    if (!h.isValid() || h.kind != QSXFrameHeader::kindData) return off + QSXFrameHeader::kSize;
    const size_t end = off + QSXFrameHeader::kSize + h.length;
    if (end > n) break;
    if (!h.moreFrames) return end;
    off = end;
  }
  return n >= cap ? n : 0;
}

// ---- QSXOpening ------------------------------------------------------------------------------

QSXOpeningShared::QSXOpeningShared() : look(kPeek) {}

void QSXOpeningShared::refuse(const char *what) {
  ++refused;
  if (what && log) log->refused(what);
}

QSXOpening::QSXOpening(int fd, Clock::time_point deadline, QSXOpeningShared &shared)
    : fd_(fd), shared_(shared), deadline_(deadline) {
  switch (osSocketFamily(fd)) {
    case OS_SOCKET_INET: {
      std::string hello;
      step_ = Step::Proof;
      if (!qsxAuthChallenge(challenge_, hello) ||
          osSocketWriteNow(fd, hello.data(), hello.size()) != static_cast<long>(hello.size()))
        close();
      break;
    }
    case OS_SOCKET_UNIX:
      step_ = osSocketPeerIsOwnUserOrGroup(fd) == 1 ? Step::Request : Step::Refuse;
      if (step_ == Step::Request) sendIdentity();
      break;
    default:
      close();
  }
}

QSXOpening::~QSXOpening() { close(); }

// A pipes client that asks for the instance's identity (bound to such an address) gets it at
// once; one that cannot be given it (no key) is closed, and takes no other instance for this one.
void QSXOpening::sendIdentity() {
  const std::string peerName = osSocketPeerAbstractName(fd_);
  if (!qsxIdentityAsked(peerName)) return;
  std::string secret = shared_.secret ? shared_.secret() : std::string();
  std::string frame;
  const bool made = qsxIdentityFrame(secret, peerName, frame);
  qsxWipe(secret);
  if (!made || osSocketWriteNow(fd_, frame.data(), frame.size()) != static_cast<long>(frame.size()))
    close();
}

void QSXOpening::close() {
  if (fd_ >= 0) (void)osSocketClose(fd_);
  fd_ = -1;
  qsxWipe(proof_);
  proof_.clear();
  if (step_ != Step::Passed) step_ = Step::Closed;
}

int QSXOpening::take() {
  if (step_ != Step::Passed) return -1;
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool QSXOpening::waitsToRead() const {
  // A first request that arrived in part stays readable: it is looked at again on a clock.
  return step_ == Step::Proof || ((step_ == Step::Request || step_ == Step::Refuse) && seen_ == 0);
}

QSXOpening::Clock::time_point QSXOpening::wakeTime() const {
  return waitsToRead() || recheck_ > deadline_ ? deadline_ : recheck_;
}

void QSXOpening::advance(bool readable, Clock::time_point now) {
  if (step_ == Step::Proof) {
    if (readable) readProof();
  } else if (step_ == Step::Request || step_ == Step::Refuse) {
    if (readable || (!waitsToRead() && now >= recheck_)) lookAtRequest(!waitsToRead() && readable, now);
  }
  if (!ended() && now >= deadline_) expire();
}

void QSXOpening::replace() {
  if (ended()) return;
  sendRefusal(fd_);
  shared_.refuse(spoke_ ? "connection replaced by a newer one of the same peer" : nullptr);
  close();
}

// Proof: takes what came of the proof frame; judges it once whole.
void QSXOpening::readProof() {
  char buffer[QSXFrameHeader::kSize + 128];
  while (step_ == Step::Proof) {
    const size_t want = proof_.size() < QSXFrameHeader::kSize
                            ? QSXFrameHeader::kSize - proof_.size()
                            : QSXFrameHeader::kSize + proofLength_ - proof_.size();
    const long n = osSocketReadNow(fd_, buffer, want, false);
    if (n < 0) {
      if (errno != EAGAIN) close();
      return;
    }
    if (n == 0) {
      // Left: recorded only when it had begun its proof.
      if (spoke_) shared_.refuse("TCP/IP client left during its proof");
      close();
      return;
    }
    spoke_ = true;
    proof_.append(buffer, static_cast<size_t>(n));
    qsxWipe(buffer, static_cast<size_t>(n));
    if (proof_.size() == QSXFrameHeader::kSize) {
      proofLength_ = qsxAuthProofLength(reinterpret_cast<const unsigned char *>(proof_.data()));
      if (proofLength_ == 0) {
        sendRefusal(fd_);
        shared_.refuse("TCP/IP client sent no proof");
        close();
        return;
      }
    }
    if (proof_.size() == QSXFrameHeader::kSize + proofLength_) judge();
  }
}

void QSXOpening::judge() {
  std::string secret = shared_.secret ? shared_.secret() : std::string();
  std::string verdict;
  // A proof counts only for the address and port this connection came to.
  const int code = qsxAuthJudge(challenge_, proof_.substr(QSXFrameHeader::kSize), secret,
                                osSocketEndpoint(fd_, true), verdict);
  qsxWipe(secret);
  qsxWipe(proof_);
  proof_.clear();
  const long sent = osSocketWriteNow(fd_, verdict.data(), verdict.size());
  qsxWipe(verdict);
  if (code != 0) {
    shared_.refuse("TCP/IP client without a valid proof");
    close();
  } else if (sent != static_cast<long>(verdict.size())) {
    close();
  } else {
    step_ = Step::Request;
  }
}

// Request, Refuse: looks at what came of the first transmission, without taking it.
void QSXOpening::lookAtRequest(bool hungUp, Clock::time_point now) {
  const char *refusal = "Unix-domain peer of another user and group";
  std::vector<unsigned char> &look = shared_.look;
  const long n = osSocketReadNow(fd_, look.data(), look.size(), true);
  if (n < 0) {
    if (errno != EAGAIN) close();
    return;
  }
  if (n == 0) {
    // Left before the request was whole (a peer that sent nothing is not recorded).
    if (step_ == Step::Refuse && spoke_) shared_.refuse(refusal);
    close();
    return;
  }
  spoke_ = true;
  const size_t take = qsxFirstTransmission(look.data(), static_cast<size_t>(n), look.size());
  if (take == 0) {
    if (hungUp && static_cast<size_t>(n) == seen_) {
      // Closed in the middle of its first request: it can never be whole.
      if (step_ == Step::Refuse) shared_.refuse(refusal);
      close();
      return;
    }
    seen_ = static_cast<size_t>(n);
    recheck_ = now + std::chrono::milliseconds(kRecheckMs);
    return;
  }
  if (step_ == Step::Request) {
    step_ = Step::Passed;
    return;
  }
  // Refuse: the request is taken whole so that the peer reads the refusal that answers it.
  size_t dropped = 0;
  while (dropped < take) {
    const long r = osSocketReadNow(fd_, look.data(), take - dropped, false);
    if (r <= 0) break;
    dropped += static_cast<size_t>(r);
  }
  sendRefusal(fd_);
  shared_.refuse(refusal);
  close();
}

// The deadline came: every step ends.
void QSXOpening::expire() {
  if (step_ == Step::Proof) {
    sendRefusal(fd_);
    shared_.refuse(spoke_ ? "TCP/IP client did not complete its proof in time" : nullptr);
  } else if (step_ == Step::Refuse) {
    shared_.refuse(spoke_ ? "Unix-domain peer of another user and group" : nullptr);
  } else if (spoke_) {
    shared_.refuse("first request not complete within the admission time");
  }
  close();
}

// ---- QSXAdmission ----------------------------------------------------------------------------

// The state of one run: the openings by peer, the admitted connections waiting for the channel,
// and the wait's table.
class QSXAdmission::Loop {
public:
  explicit Loop(QSXAdmission &admission) : a_(admission), own_(osSocketOwnUser()) {}
  ~Loop() {
    for (int fd : ready_) (void)osSocketClose(fd);
    for (const Returned &r : returned_) (void)osSocketClose(r.fd);
  }

  // The wait: true when it ended for stop().
  bool wait();
  // Each opening's turn, then the listener's and the channel's.
  void dispatch();

private:
  struct Peer {
    bool own = false;        // this process's user
    size_t waiting = 0;      // openings not ended
    std::list<QSXOpening> openings;  // in the order of their accepts (and deadlines)
  };

  // A conversation given back by a worker, held until its next request comes.
  struct Returned {
    int fd;
    Clock::time_point deadline;  // max(): no bound
  };

  void acceptClients(Clock::time_point now);
  // The conversations the workers gave back since the last turn.
  void takeReturned(Clock::time_point now);
  // Each watched conversation given back: passed on when its next request came, closed when its
  // peer left or its time ran out.
  void lookAtReturned(Clock::time_point now);
  Peer &peerOf(const OsSocketPeer &who, int found);
  Peer *largestCrowd();
  void replaceOldest(Peer &peer);
  size_t room() const;
  void flushReady();

  QSXAdmission &a_;
  const uint32_t own_;
  OsSocketPeerFinder finder_;
  std::unordered_map<std::string, Peer> peers_;
  std::deque<int> ready_;
  std::vector<Returned> returned_;
  size_t returnedWatched_ = 0;  // the first ones of returned_, watched behind the openings
  bool channelOpen_ = true;     // the workers' end is there to give conversations back
  size_t held_ = 0;  // openings, ready connections and conversations given back
  // One turn's new connections and their peers.
  int accepted_[OsSocketPeerFinder::kBatch];
  OsSocketPeer who_[OsSocketPeerFinder::kBatch];
  int found_[OsSocketPeerFinder::kBatch];
  std::string key_;
  Clock::time_point acceptRestsUntil_{};
  std::vector<OsSocketWatch> watches_;
  std::vector<QSXOpening *> watched_;  // the opening of each watch past the first three
};

bool QSXAdmission::Loop::wait() {
  const Clock::time_point now = Clock::now();
  watches_.clear();
  watched_.clear();
  OsSocketWatch w;
  w.fd = a_.wake_[0];
  w.read = true;
  watches_.push_back(w);
  w = OsSocketWatch();
  w.fd = a_.listener_;
  w.read = now >= acceptRestsUntil_ && room() > 0;
  watches_.push_back(w);
  w = OsSocketWatch();
  w.fd = a_.channel_;
  w.read = channelOpen_;
  w.write = !ready_.empty();
  watches_.push_back(w);
  Clock::time_point until = now < acceptRestsUntil_ ? acceptRestsUntil_ : Clock::time_point::max();
  for (auto &entry : peers_) {
    for (QSXOpening &o : entry.second.openings) {
      if (o.ended()) continue;  // replaced at the last accept
      w = OsSocketWatch();
      w.fd = o.fd();
      w.read = o.waitsToRead();
      watches_.push_back(w);
      watched_.push_back(&o);
      until = std::min(until, o.wakeTime());
    }
  }
  returnedWatched_ = returned_.size();
  for (const Returned &r : returned_) {
    w = OsSocketWatch();
    w.fd = r.fd;
    w.read = true;
    watches_.push_back(w);
    until = std::min(until, r.deadline);
  }
  const int timeout = until == Clock::time_point::max() ? -1 : msUntil(until, now);
  if (osSocketPoll(watches_.data(), watches_.size(), timeout) < 0) {
    for (OsSocketWatch &x : watches_) x.readable = x.writable = false;
  }
  return watches_[0].readable;
}

void QSXAdmission::Loop::dispatch() {
  const Clock::time_point now = Clock::now();
  for (size_t i = 0; i < watched_.size(); ++i) watched_[i]->advance(watches_[3 + i].readable, now);
  // The counts anew: passed openings go to ready_, ended ones leave.
  held_ = 0;
  for (auto it = peers_.begin(); it != peers_.end();) {
    Peer &peer = it->second;
    peer.waiting = 0;
    for (auto o = peer.openings.begin(); o != peer.openings.end();) {
      if (o->step() == QSXOpening::Step::Passed) {
        ready_.push_back(o->take());
        ++a_.admitted_;
      }
      if (o->ended()) {
        o = peer.openings.erase(o);
        continue;
      }
      ++peer.waiting;
      ++held_;
      ++o;
    }
    it = peer.openings.empty() ? peers_.erase(it) : std::next(it);
  }
  lookAtReturned(now);
  if (watches_[2].readable) takeReturned(now);
  held_ += ready_.size() + returned_.size();
  if (watches_[1].readable) acceptClients(now);
  flushReady();
}

void QSXAdmission::Loop::lookAtReturned(Clock::time_point now) {
  const size_t first = 3 + watched_.size();
  size_t kept = 0;
  for (size_t i = 0; i < returned_.size(); ++i) {
    const Returned r = returned_[i];
    bool keep = true;
    if (i < returnedWatched_ && watches_[first + i].readable) {
      char byte;
      const long n = osSocketReadNow(r.fd, &byte, 1, true);
      if (n > 0) {
        ready_.push_back(r.fd);  // its next request: the next free worker serves it
        continue;
      }
      keep = n < 0 && errno == EAGAIN;  // else the peer left or the connection failed
    }
    if (keep && now >= r.deadline) keep = false;
    if (!keep) {
      (void)osSocketClose(r.fd);
      continue;
    }
    returned_[kept++] = r;
  }
  returned_.resize(kept);
}

void QSXAdmission::Loop::takeReturned(Clock::time_point now) {
  const int idleMs = a_.options_.idleMs;
  const Clock::time_point deadline =
      idleMs < 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(idleMs);
  // A bounded number a turn: the listener and the openings get their turn between.
  for (int i = 0; i < 64 && osSocketWaitReadable(a_.channel_, 0) == 0; ++i) {
    const int fd = osSocketReceiveDescriptor(a_.channel_);
    if (fd >= 0) {
      returned_.push_back(Returned{fd, deadline});
      ++a_.givenBack_;
    } else if (errno != ENOMSG && errno != EINTR) {
      channelOpen_ = false;  // the workers' end is gone: nothing more comes back
      return;
    }
  }
}

// How many new connections fit (invariant (1)): the free places, and one for each opening of a
// peer other than this process's user, which a new one may replace.
size_t QSXAdmission::Loop::room() const {
  size_t free = held_ < a_.options_.maxHeld ? a_.options_.maxHeld - held_ : 0;
  for (const auto &entry : peers_)
    if (!entry.second.own) free += entry.second.waiting;
  return free;
}

QSXAdmission::Loop::Peer *QSXAdmission::Loop::largestCrowd() {
  Peer *largest = nullptr;
  for (auto &entry : peers_) {
    Peer &peer = entry.second;
    if (!peer.own && peer.waiting > 0 && (!largest || peer.waiting > largest->waiting))
      largest = &peer;
  }
  return largest;
}

void QSXAdmission::Loop::replaceOldest(Peer &peer) {
  for (QSXOpening &o : peer.openings) {
    if (o.ended()) continue;
    o.replace();
    --peer.waiting;
    --held_;
    return;
  }
}

// The peer of a new connection (`found`: 0 when its lookup worked): its user when the kernel knows
// the owner of the client's socket, else its address.
QSXAdmission::Loop::Peer &QSXAdmission::Loop::peerOf(const OsSocketPeer &who, int found) {
  if (found != 0) {
    key_.assign(1, '?');
  } else if (who.local) {
    key_.assign(1, 'u');
    key_.append(std::to_string(who.uid));
  } else {
    key_.assign(1, 'a');
    key_.append(reinterpret_cast<const char *>(who.address), sizeof who.address);
  }
  Peer &peer = peers_[key_];
  peer.own = found == 0 && who.local && who.uid == own_;
  return peer;
}

// The clients waiting in the listener's queue, as many as there is room for (up to a batch); their
// peers are looked up together. A client that left before it was accepted (a crowd's connection
// closed while it waited in the queue) is closed at once without a word, as its opening would
// be: it can never prove anything, and a flood leaves many such in the queue.
void QSXAdmission::Loop::acceptClients(Clock::time_point now) {
  const QSXAdmissionOptions &options = a_.options_;
  const size_t fits = std::min(room(), OsSocketPeerFinder::kBatch);
  size_t n = 0;
  for (size_t tries = 0; tries < kAcceptTries && n < fits; ++tries) {
    const int fd = osSocketAcceptNow(a_.listener_);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        acceptRestsUntil_ = now + std::chrono::milliseconds(kAcceptPauseMs);
      if (errno == ECONNABORTED || errno == EPROTO) continue;
      break;
    }
    char first;
    if (osSocketReadNow(fd, &first, 1, true) == 0) {
      (void)osSocketClose(fd);
      continue;
    }
    accepted_[n++] = fd;
  }
  finder_.find(accepted_, n, who_, found_);
  for (size_t i = 0; i < n; ++i) {
    Peer &peer = peerOf(who_[i], found_[i]);
    // Invariant (1): a peer's own crowd makes room for it first.
    if (peer.waiting >= options.maxOpenings) {
      replaceOldest(peer);
    } else if (held_ >= options.maxHeld) {
      if (Peer *largest = largestCrowd()) replaceOldest(*largest);
    }
    peer.openings.emplace_back(accepted_[i], now + std::chrono::milliseconds(options.admitMs), a_.shared_);
    ++held_;
    if (!peer.openings.back().ended()) ++peer.waiting;
  }
}

void QSXAdmission::Loop::flushReady() {
  while (!ready_.empty()) {
    const int e = osSocketPassDescriptor(a_.channel_, ready_.front());
    if (e == EAGAIN) return;
    (void)osSocketClose(ready_.front());  // passed (the worker holds its own), or lost
    ready_.pop_front();
    --held_;
  }
}

QSXAdmission::QSXAdmission(int listener, int channel, const QSXAdmissionOptions &options)
    : listener_(listener), channel_(channel), options_(options) {
  if (options_.maxOpenings == 0) options_.maxOpenings = 1;
  // Half the process's descriptors at most: running out of them would stop every accept.
  options_.maxHeld = std::min(options_.maxHeld, osSocketDescriptorLimit() / 2);
  if (options_.maxHeld < options_.maxOpenings) options_.maxHeld = options_.maxOpenings;
  if (options_.admitMs <= 0) options_.admitMs = 1000;
  shared_.secret = options_.secret;
  shared_.log = options_.log;
  if (osSocketPair(wake_) != 0) wake_[0] = wake_[1] = -1;
}

QSXAdmission::~QSXAdmission() {
  if (wake_[0] >= 0) (void)osSocketClose(wake_[0]);
  if (wake_[1] >= 0) (void)osSocketClose(wake_[1]);
}

void QSXAdmission::stop() {
  if (wake_[1] >= 0) (void)osSocketWriteNow(wake_[1], "x", 1);
}

bool QSXAdmission::run() {
  if (wake_[0] < 0 || listener_ < 0 || channel_ < 0) return false;
  {
    Loop loop(*this);
    while (!loop.wait()) loop.dispatch();
  }  // every connection still held is closed here
  if (options_.log) options_.log->flush();
  // The wake byte is taken, so that a later run waits again.
  char drain[16];
  while (osSocketReadNow(wake_[0], drain, sizeof drain, false) > 0) {
  }
  return true;
}

std::function<std::string()> qsxInstanceSecretReader(const std::string &keyPath) {
  return [keyPath, logged = std::string()]() mutable {
    std::string secret, fault;
    if (qsxReadKeyFile(keyPath, secret, QSX_KEY_OWNER_SELF, &fault) == 0) return secret;
    qsxWipe(secret);
    secret.clear();
    if (fault != logged) {
      logged = fault;
      // Into the log of the instance whose key it is (its folder holds both).
      qsxAdmissionEvent("key file not used", keyPath + " " + fault,
                 keyPath.substr(0, keyPath.rfind('/') + 1));
    }
    return secret;
  };
}
