// QSXAdmission, the admission of a service's connections before any worker takes them, and
// QSXRefusalLog, the rate-bounded record of refused connections.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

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
  uint64_t written() const;
  uint64_t suppressed() const;

private:
  void write(const std::string &text);

  const int burst_;
  const std::chrono::milliseconds window_;
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point windowStart_{};
  int inWindow_ = 0;
  uint64_t pending_ = 0;  // left out and not yet reported
  uint64_t written_ = 0, suppressed_ = 0;
};

// What the admission is given.
struct QSXAdmissionOptions {
  // The whole opening of a conversation (proof and first request) must come within this time.
  int admitMs = 5000;
  // The most connections that have proved nothing yet; a new client past it takes the place of
  // the one that waited longest.
  size_t maxUnproven = 256;
  // The instance's secret (read at each proof; empty when there is no usable key).
  std::function<std::string()> secret;
  // The refusals' record (null: not recorded).
  QSXRefusalLog *log = nullptr;
};

// The reader of the instance's secret for QSXAdmissionOptions::secret: the key file `keyPath` is
// read only when it is a regular file of this process's user that others cannot write (never
// through a link, never waiting on a FIFO); an unusable key is written to the diagnostic log as
// the key file's fault, once for each fault.
std::function<std::string()> qsxInstanceSecretReader(const std::string &keyPath);

// The admission loop of one listener (see the source for the steps). It accepts every client at
// once, runs the opening of each conversation on its own clock without any worker, and passes
// each admitted connection over the hand-off channel, where the next free worker receives it.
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
  uint64_t refused() const { return refused_; }

private:
  struct Pending;
  int listener_, channel_;
  QSXAdmissionOptions options_;
  int wake_[2] = {-1, -1};
  std::atomic<uint64_t> admitted_{0}, refused_{0};
};

// The length of the first transmission of a connection's data, as far as `n` bytes of it are in
// hand: 0 while more is needed; else the bytes to hand over with it (a whole transmission, a
// header that is no frame of ours or ends the conversation, or `cap` when n reached it).
size_t qsxFirstTransmission(const unsigned char *data, size_t n, size_t cap);
