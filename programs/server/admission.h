// QSXAdmission, the admission of a service's connections before any worker takes them, and
// QSXRefusalLog, the rate-bounded record of refused connections.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/transports/auth.h"
#include "services/trace/diaglog.h"

// Records refused connections in the diagnostic and event logs at a bounded rate: at most
// `burst` entries in each window of `window`; the refusals left out are counted and their number
// is written with the next entry that is written (or by flush). Thread-safe.
class QSXRefusalLog {
public:
  explicit QSXRefusalLog(int burst = 10, std::chrono::milliseconds window = std::chrono::seconds(60));
  // One refusal: `what` says which peer and why.
  void refused(const char *what);
  // Writes the count of refusals left out so far, if any.
  void flush();
  uint64_t written() const { return bound_.written(); }
  uint64_t suppressed() const { return bound_.suppressed(); }

private:
  QsxDiagRateBound bound_;
};

// What the admission is given.
struct QSXAdmissionOptions {
  // The whole opening of a conversation (proof and first request) must come within this time.
  int admitMs = 5000;
  // The most openings of one peer: its connections whose first request is not whole yet, proved
  // or not (a peer: the user that owns the client's socket when the client runs on this machine,
  // else the client's address); a new connection past it takes the place of that peer's opening
  // that waited longest.
  size_t maxOpenings = 256;
  // The most connections held in all (at least maxOpenings). A new client past it takes the
  // place of the longest-waiting opening of the peer with the most of them, never of one of this
  // process's own user; when there is none the listener waits until one ends.
  size_t maxHeld = 1024;
  // The instance's secret (read at each proof and each identity a pipes client asks for; empty
  // when there is no usable key).
  std::function<std::string()> secret;
  // The refusals' record (null: not recorded).
  QSXRefusalLog *log = nullptr;
  // The most a conversation that a worker gave back may stay silent before it is closed, in
  // milliseconds (negative: no bound); the loop time-out of the service.
  int idleMs = -1;
};

// The reader of the instance's secret for QSXAdmissionOptions::secret: the key file `keyPath` is
// read only when it is a regular file of this process's user that others cannot write (never
// through a link, never waiting on a FIFO); an unusable key is written to the diagnostic log as
// the key file's fault, once for each fault.
std::function<std::string()> qsxInstanceSecretReader(const std::string &keyPath);

// What the openings of one admission share: the instance's secret, the refusal record, the
// count of refusals and the buffer first requests are looked at in.
struct QSXOpeningShared {
  std::function<std::string()> secret;
  QSXRefusalLog *log = nullptr;
  std::atomic<uint64_t> refused{0};
  std::vector<unsigned char> look;
  QSXOpeningShared();
  // One refusal more; `what` (null: nothing) goes to the refusal record.
  void refuse(const char *what);
};

// One connection that has not been admitted yet: its deadline, what came of its proof so far,
// and its next step (see the source for the steps). The loop of QSXAdmission only waits and
// hands each opening what the wait found.
class QSXOpening {
public:
  using Clock = std::chrono::steady_clock;
  enum class Step { Proof, Request, Refuse, Passed, Closed };

  // Takes connection `fd` and runs its first step by its socket's family: the challenge goes
  // out (TCP/IP), the kernel's record of the peer decides (Unix domain), any other is closed.
  QSXOpening(int fd, Clock::time_point deadline, QSXOpeningShared &shared);
  // Closes the connection when it is still held.
  ~QSXOpening();
  QSXOpening(const QSXOpening &) = delete;
  QSXOpening &operator=(const QSXOpening &) = delete;

  Step step() const { return step_; }
  // Proved nothing yet (Proof, Refuse).
  bool unproven() const { return step_ == Step::Proof || step_ == Step::Refuse; }
  // Passed or closed: nothing more to do.
  bool ended() const { return step_ == Step::Passed || step_ == Step::Closed; }
  int fd() const { return fd_; }
  // Whether the wait asks for the socket's bytes; false while a first request that came in part
  // rests until it is looked at again.
  bool waitsToRead() const;
  // The latest time of the next turn: the deadline, or the next look at a first request.
  Clock::time_point wakeTime() const;
  // One turn: `readable` when the wait found bytes or a hang-up. Past the deadline every step
  // ends: a proof not complete gets the refusal, and the connection is closed.
  void advance(bool readable, Clock::time_point now);
  // Replaced by a newer connection: the refusal, closed.
  void replace();
  // The descriptor of a passed opening, handed over to the caller (-1 for any other).
  int take();

private:
  void sendIdentity();
  void readProof();
  void judge();
  void lookAtRequest(bool hungUp, Clock::time_point now);
  void expire();
  void close();

  int fd_;
  Step step_ = Step::Closed;
  QSXOpeningShared &shared_;
  Clock::time_point deadline_;
  Clock::time_point recheck_{};       // Request, Refuse: the next look (when seen_ > 0)
  unsigned char challenge_[QSX_AUTH_CHALLENGE_SIZE] = {};  // Proof
  std::string proof_;                 // Proof: header and payload so far
  size_t proofLength_ = 0;            // Proof: the payload the header announced
  size_t seen_ = 0;                   // Request, Refuse: bytes there at the last look
  bool spoke_ = false;                // the peer sent anything
};

// The admission loop of one listener (see the source). It accepts every client at once, runs
// the opening of each conversation on its own clock without any worker, and passes each admitted
// connection over the hand-off channel, where the next free worker receives it. A conversation a
// worker gives back over the channel is held until its next request comes and then passed again.
// run() on one thread; stop() from any.
class QSXAdmission {
public:
  QSXAdmission(int listener, int channel, const QSXAdmissionOptions &options);
  ~QSXAdmission();
  QSXAdmission(const QSXAdmission &) = delete;
  QSXAdmission &operator=(const QSXAdmission &) = delete;

  // Serves the listener until stop(); closes every connection it still holds on the way out.
  // False when the loop could not be set up.
  bool run();
  void stop();

  // Counters (read by tests and traces; written by the loop only).
  uint64_t admitted() const { return admitted_; }
  uint64_t refused() const { return shared_.refused; }
  uint64_t givenBack() const { return givenBack_; }

private:
  class Loop;
  int listener_, channel_;
  QSXAdmissionOptions options_;
  QSXOpeningShared shared_;
  int wake_[2] = {-1, -1};
  std::atomic<uint64_t> admitted_{0};
  std::atomic<uint64_t> givenBack_{0};
};

// One entry of the communication layer's diagnostic log (and the system event log): `title` and
// `text`, into the log of `folder` when one is given. The admission's refusals and the worker's
// refused connections and failed requests are written by it.
void qsxAdmissionEvent(const char *title, const std::string &text, const std::string &folder = {});

// The length of the first transmission of a connection's data, as far as `n` bytes of it are in
// hand: 0 while more is needed; else the bytes to hand over with it (a whole transmission, a
// header that is no frame of ours or ends the conversation, or `cap` when n reached it).
size_t qsxFirstTransmission(const unsigned char *data, size_t n, size_t cap);
