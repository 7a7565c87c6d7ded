// The admission of a service's connections.
//
// Design. One loop (run) waits on the listener, the hand-off channel, a wake pair and every
// connection that has not been admitted yet, and never waits on one peer alone: each connection
// gets one deadline, AdmitTimeOut after its accept, for its whole opening, and a slow or silent
// peer costs a descriptor and a place in the table, never a worker's time. The steps of a
// connection, by the family of its socket (never by what any table says: fail closed):
//   TCP/IP       Proof    the challenge goes out at the accept (qsxAuthChallenge); the proof is
//                         collected as it comes (handleProof) and judged (qsxAuthJudge): refused
//                         peers get the refusal and are closed, admitted ones go on to Request.
//   Unix domain  the kernel's record of the peer decides at the accept: the instance's user or
//                group go on to Request; any other peer goes to Refuse.
//   other        closed at once.
//   Request      the first transmission of the conversation must be whole in the socket (looked
//                at without taking it, handleRequest; qsxFirstTransmission): then the connection
//                is passed over the channel to the workers (flushReady), with every byte still
//                in it. A first request longer than kPeek is passed once kPeek bytes are there.
//   Refuse       the first transmission is taken and dropped, the refusal (216) answers it.
// The deadline ends every step: a proof not complete gets the refusal, the connection is closed.
// A peer that left or stayed silent without sending anything is closed without a record; other
// refusals go to the refusal log, which bounds its own rate.
//
// Invariants:
//   (1) At most maxUnproven connections wait for their proof: a client accepted past it takes the
//       place of the one whose deadline comes first. At most twice that many connections are
//       held in all; past it the listener is left alone until one ends.
//   (2) A connection is closed by this loop, or passed whole (no byte of the conversation taken)
//       and then closed here; never both, never neither (on stop every held one is closed).
//   (3) No wait in the loop is longer than the next deadline or recheck.
#include "programs/server/admission.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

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
const int kAcceptBatch = 64;
// After the process ran out of descriptors the listener rests this long.
const int kAcceptPauseMs = 100;

// One entry of the diagnostic log: `title` and `text`, into `folder`'s log when one is given.
void writeEvent(const char *title, const std::string &text, const std::string &folder = {}) {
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

int msUntil(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

std::string refusalFrame() {
  QSXFrameHeader h;
  h.code = G_INCORRECT_AUTHENTICATION;
  unsigned char raw[QSXFrameHeader::kSize];
  h.encode(raw);
  return std::string(reinterpret_cast<char *>(raw), sizeof raw);
}

// Best effort: a refused peer may be gone already.
void sendAll(int fd, const std::string &bytes) { (void)osSocketWriteNow(fd, bytes.data(), bytes.size()); }

}  // namespace

// ---- QSXRefusalLog ---------------------------------------------------------------------------

QSXRefusalLog::QSXRefusalLog(int burst, std::chrono::milliseconds window)
    : burst_(burst), window_(window) {}

void QSXRefusalLog::write(const std::string &text) { writeEvent("connection refused", text); }

void QSXRefusalLog::refused(const char *what) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = Clock::now();
  if (windowStart_ == Clock::time_point{} || now - windowStart_ >= window_) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= burst_) {
    ++pending_;
    ++suppressed_;
    return;
  }
  ++inWindow_;
  std::string text(what ? what : "");
  if (pending_) {
    text += " (" + std::to_string(pending_) + " refusals before this one were not logged)";
    pending_ = 0;
  }
  ++written_;
  write(text);
}

void QSXRefusalLog::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_) return;
  write(std::to_string(pending_) + " refusals were not logged");
  pending_ = 0;
  ++written_;
}

uint64_t QSXRefusalLog::written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

uint64_t QSXRefusalLog::suppressed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suppressed_;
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

// ---- QSXAdmission ----------------------------------------------------------------------------

struct QSXAdmission::Pending {
  enum Stage { Proof, Request, Refuse };
  int fd = -1;
  Stage stage = Proof;
  Clock::time_point deadline;
  Clock::time_point recheck;       // Request, Refuse: when to look again (seen > 0)
  unsigned char challenge[QSX_AUTH_CHALLENGE_SIZE] = {};
  std::string proof;               // Proof: header and payload so far
  size_t proofLength = 0;          // Proof: the payload the header announced
  size_t seen = 0;                 // Request, Refuse: bytes there at the last look
  bool spoke = false;              // the peer sent anything
  bool done = false;               // closed or passed on: leaves the table
};

QSXAdmission::QSXAdmission(int listener, int channel, const QSXAdmissionOptions &options)
    : listener_(listener), channel_(channel), options_(options) {
  if (options_.maxUnproven == 0) options_.maxUnproven = 1;
  if (options_.admitMs <= 0) options_.admitMs = 1000;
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
  std::vector<std::unique_ptr<Pending>> table;
  std::deque<int> ready;
  std::vector<unsigned char> look(kPeek);
  std::vector<OsSocketWatch> watches;
  Clock::time_point acceptRestsUntil{};
  const std::string refusal = refusalFrame();

  auto record = [&](const char *what) {
    ++refused_;
    if (options_.log) options_.log->refused(what);
  };
  auto close = [&](Pending &p) {
    if (p.fd >= 0) (void)osSocketClose(p.fd);
    p.fd = -1;
    qsxWipe(p.proof);
    p.done = true;
  };
  auto pass = [&](Pending &p) {
    ready.push_back(p.fd);
    p.fd = -1;
    p.done = true;
    ++admitted_;
  };

  // A new connection: its first step by the family of its socket.
  auto open = [&](int fd, Clock::time_point now) {
    std::unique_ptr<Pending> p(new Pending);
    p->fd = fd;
    p->deadline = now + std::chrono::milliseconds(options_.admitMs);
    switch (osSocketFamily(fd)) {
      case OS_SOCKET_INET: {
        std::string hello;
        if (!qsxAuthChallenge(p->challenge, hello) ||
            osSocketWriteNow(fd, hello.data(), hello.size()) != static_cast<long>(hello.size())) {
          close(*p);
          return;
        }
        p->stage = Pending::Proof;
        break;
      }
      case OS_SOCKET_UNIX:
        p->stage = osSocketPeerIsOwnUserOrGroup(fd) == 1 ? Pending::Request : Pending::Refuse;
        break;
      default:
        close(*p);
        return;
    }
    table.push_back(std::move(p));
  };

  // Proof: takes what came of the proof frame; judges it once whole.
  auto handleProof = [&](Pending &p) {
    char buffer[QSXFrameHeader::kSize + 128];
    while (!p.done) {
      const size_t want = p.proof.size() < QSXFrameHeader::kSize
                              ? QSXFrameHeader::kSize - p.proof.size()
                              : QSXFrameHeader::kSize + p.proofLength - p.proof.size();
      const long n = osSocketReadNow(p.fd, buffer, want, false);
      if (n < 0) {
        if (errno != EAGAIN) close(p);
        return;
      }
      if (n == 0) {
        // Left: recorded only when it had begun its proof.
        if (p.spoke) record("TCP/IP client left during its proof");
        close(p);
        return;
      }
      p.spoke = true;
      p.proof.append(buffer, static_cast<size_t>(n));
      qsxWipe(buffer, static_cast<size_t>(n));
      if (p.proof.size() == QSXFrameHeader::kSize) {
        p.proofLength = qsxAuthProofLength(reinterpret_cast<const unsigned char *>(p.proof.data()));
        if (p.proofLength == 0) {
          sendAll(p.fd, refusal);
          record("TCP/IP client sent no proof");
          close(p);
          return;
        }
      }
      if (p.proof.size() == QSXFrameHeader::kSize + p.proofLength) {
        std::string secret = options_.secret ? options_.secret() : std::string();
        std::string verdict;
        // A proof counts only for the address and port this connection came to.
        const int code = qsxAuthJudge(p.challenge, p.proof.substr(QSXFrameHeader::kSize), secret,
                                      osSocketEndpoint(p.fd, true), verdict);
        qsxWipe(secret);
        qsxWipe(p.proof);
        p.proof.clear();
        const long sent = osSocketWriteNow(p.fd, verdict.data(), verdict.size());
        if (code != 0) {
          record("TCP/IP client without a valid proof");
          close(p);
        } else if (sent != static_cast<long>(verdict.size())) {
          close(p);
        } else {
          p.stage = Pending::Request;
        }
        qsxWipe(verdict);
        return;
      }
    }
  };

  // Request, Refuse: looks at what came of the first transmission, without taking it.
  auto handleRequest = [&](Pending &p, bool hungUp, Clock::time_point now) {
    const long n = osSocketReadNow(p.fd, look.data(), look.size(), true);
    if (n < 0) {
      if (errno != EAGAIN) close(p);
      return;
    }
    if (n == 0) {
      // Left before the request was whole (a peer that sent nothing is not recorded).
      if (p.stage == Pending::Refuse && p.spoke) record("Unix-domain peer of another user and group");
      close(p);
      return;
    }
    p.spoke = true;
    const size_t take = qsxFirstTransmission(look.data(), static_cast<size_t>(n), look.size());
    if (take == 0) {
      if (hungUp && static_cast<size_t>(n) == p.seen) {
        // Closed in the middle of its first request: it can never be whole.
        if (p.stage == Pending::Refuse) record("Unix-domain peer of another user and group");
        close(p);
        return;
      }
      p.seen = static_cast<size_t>(n);
      p.recheck = now + std::chrono::milliseconds(kRecheckMs);
      return;
    }
    if (p.stage == Pending::Request) {
      pass(p);
      return;
    }
    // Refuse: the request is taken whole so that the peer reads the refusal that answers it.
    size_t dropped = 0;
    while (dropped < take) {
      const long r = osSocketReadNow(p.fd, look.data(), take - dropped, false);
      if (r <= 0) break;
      dropped += static_cast<size_t>(r);
    }
    sendAll(p.fd, refusal);
    record("Unix-domain peer of another user and group");
    close(p);
  };

  // The deadline came: every step ends.
  auto expire = [&](Pending &p) {
    if (p.stage == Pending::Proof) {
      sendAll(p.fd, refusal);
      if (p.spoke) record("TCP/IP client did not complete its proof in time");
      else ++refused_;
    } else if (p.stage == Pending::Refuse) {
      if (p.spoke) record("Unix-domain peer of another user and group");
      else ++refused_;
    } else if (p.spoke) {
      record("first request not complete within the admission time");
    }
    close(p);
  };

  auto flushReady = [&]() {
    while (!ready.empty()) {
      const int e = osSocketPassDescriptor(channel_, ready.front());
      if (e == EAGAIN) return;
      (void)osSocketClose(ready.front());  // passed (the worker holds its own), or lost
      ready.pop_front();
    }
  };

  auto acceptClients = [&](Clock::time_point now) {
    for (int i = 0; i < kAcceptBatch; ++i) {
      size_t unproven = 0;
      Pending *first = nullptr;  // the unproven connection whose deadline comes first
      for (auto &p : table) {
        if (p->done || p->stage != Pending::Proof) continue;
        ++unproven;
        if (!first || p->deadline < first->deadline) first = p.get();
      }
      const size_t held = table.size() + ready.size();
      // Invariant (1): past either bound the unproven connection that waited longest goes.
      const bool full = unproven >= options_.maxUnproven || held >= 2 * options_.maxUnproven;
      if (full && !first) return;
      const int fd = osSocketAcceptNow(listener_);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          acceptRestsUntil = now + std::chrono::milliseconds(kAcceptPauseMs);
        if (errno == ECONNABORTED || errno == EPROTO) continue;
        return;
      }
      if (full) {
        ++refused_;
        close(*first);
      }
      open(fd, now);
      table.erase(std::remove_if(table.begin(), table.end(),
                                 [](const std::unique_ptr<Pending> &p) { return p->done; }),
                  table.end());
    }
  };

  bool stopping = false;
  while (!stopping) {
    Clock::time_point now = Clock::now();
    watches.clear();
    OsSocketWatch w;
    w.fd = wake_[0];
    w.read = true;
    watches.push_back(w);
    size_t unproven = 0;
    for (auto &p : table) unproven += p->stage == Pending::Proof ? 1 : 0;
    const bool room = unproven > 0 || table.size() + ready.size() < 2 * options_.maxUnproven;
    w = OsSocketWatch();
    w.fd = listener_;
    w.read = now >= acceptRestsUntil && room;
    watches.push_back(w);
    w = OsSocketWatch();
    w.fd = channel_;
    w.write = !ready.empty();
    watches.push_back(w);
    int timeout = now < acceptRestsUntil ? msUntil(acceptRestsUntil, now) : -1;
    auto bound = [&](Clock::time_point t) {
      const int ms = msUntil(t, now);
      if (timeout < 0 || ms < timeout) timeout = ms;
    };
    for (auto &p : table) {
      w = OsSocketWatch();
      w.fd = p->fd;
      // A first request that arrived in part stays readable: it is looked at again on a clock.
      w.read = p->stage == Pending::Proof || p->seen == 0;
      watches.push_back(w);
      bound(p->deadline);
      if (!w.read) bound(p->recheck);
    }
    if (osSocketPoll(watches.data(), watches.size(), timeout) < 0) continue;
    if (watches[0].readable) {
      stopping = true;
      break;
    }
    now = Clock::now();
    for (size_t i = 0; i < table.size(); ++i) {
      Pending &p = *table[i];
      const OsSocketWatch &pw = watches[3 + i];
      if (p.stage == Pending::Proof) {
        if (pw.readable) handleProof(p);
      } else if (pw.read ? pw.readable : (pw.readable || now >= p.recheck)) {
        handleRequest(p, !pw.read && pw.readable, now);
      }
      if (!p.done && now >= p.deadline) expire(p);
    }
    table.erase(std::remove_if(table.begin(), table.end(),
                               [](const std::unique_ptr<Pending> &p) { return p->done; }),
                table.end());
    if (watches[1].readable) acceptClients(now);
    flushReady();
  }
  for (auto &p : table) close(*p);
  for (int fd : ready) (void)osSocketClose(fd);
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
      writeEvent("key file not used", keyPath + " " + fault,
                 keyPath.substr(0, keyPath.rfind('/') + 1));
    }
    return secret;
  };
}
