// The diagnostic log "kovdiag.log" (with "kovalert.log" and dump files) and the system event
// log: qsxDiagWrite and its helpers.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// The inputs of one diagnostic entry. Null texts and zero lengths mean "not given".
struct QsxDiagEntry {
  unsigned char product = 3;
  unsigned short component = 0;
  unsigned short function = 0;
  unsigned long messageId = 0;
  unsigned long messageCode = 0;    // 0: no message
  const char *inserts = nullptr;    // pieces separated by 0xFF; 0xFF 0xFF ends
  size_t insertsLength = 0;         // bound of the inserts scan (0: up to the first NUL)
  const char *dataTitle = nullptr;
  const void *data = nullptr;
  size_t dataLength = 0;
  const char *dumpTitle = nullptr;
  const void *dump = nullptr;
  size_t dumpLength = 0;
  unsigned long alert = 0;          // 0: no alert
  unsigned long level = 0;          // bit 0x4000: raw-data form; bits 0, 1: also the event log
  const char *logDirectory = nullptr;  // null: KOVCONFIGSRV, else KOVCONFIGCL
  unsigned long maxLevel = 0;       // with a log directory: nothing above this level
  const char *stringTitle = nullptr;
  const char *string = nullptr;
};

// Writes one entry (see the design comment of diaglog.cpp). Never throws, reports nothing; a
// call made while another call of the same process is writing does nothing. Without any
// directory (none given, neither variable set) nothing is written.
void qsxDiagWrite(const QsxDiagEntry &entry);

// The description of (product, component, function), at most 49 characters, and the component's
// short name (empty when unknown).
std::string qsxDiagDescription(unsigned char product, unsigned short component,
                               unsigned short function, std::string *shortName = nullptr);
// The hexadecimal form of `data`: lines of 16 bytes, then one more newline.
std::string qsxDiagHexDump(const void *data, size_t length);
// Concatenates the pieces of `text` (separated by 0xFF, ended by 0xFF 0xFF, by a NUL or by
// `length` bytes); returns their number (0 without a message code or text).
int qsxDiagInserts(unsigned long messageCode, const char *text, size_t length, std::string *out);
// The system-error path of an exception trace: a SYSTEM_ERROR record (subtype = low byte of id)
// with the lines, then (component non-zero) the log entry "DiagData\r\n" (level 0x4001) for
// lines shorter than 256 bytes, else the dump entry "system_error(overflow)" (level 1).
void qsxDiagSystemError(unsigned char product, unsigned short component, unsigned short function,
                        unsigned short id, size_t length, const char *lines);

// The event-log sink: by default syslog(3). Tests may install their own; returns the old one.
typedef void (*QsxDiagEventSink)(int eventId, const char *source, const char *text);
QsxDiagEventSink qsxDiagSetEventSink(QsxDiagEventSink sink);

// A bound on the rate of log entries: at most `burst` in each window of `window`; the entries
// left out are counted until the next one is written. Thread-safe.
class QsxDiagRateBound {
public:
  explicit QsxDiagRateBound(int burst = 10,
                            std::chrono::milliseconds window = std::chrono::seconds(60));
  // One entry more: true when it may be written now, and then `leftOut` gets the number of
  // entries left out since the last one written; false when it is left out (and counted).
  bool admit(uint64_t *leftOut);
  // The entries left out and not reported yet, which now count as reported.
  uint64_t takeLeftOut();
  uint64_t written() const;
  uint64_t suppressed() const;

private:
  const int burst_;
  const std::chrono::milliseconds window_;
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point windowStart_{};
  int inWindow_ = 0;
  uint64_t pending_ = 0;  // left out and not yet reported
  uint64_t written_ = 0, suppressed_ = 0;
};

// While one lives on a thread, the entries that thread writes (the records of exceptions, say)
// are written on behalf of a client's request: they share the process's bound of 10 entries a
// minute, and the number left out is added to the next entry written (or written by
// qsxDiagRequestFlush). A worker serves each request inside one, so no client can flood the log
// by what it sends.
class QsxDiagRequestScope {
public:
  QsxDiagRequestScope();
  ~QsxDiagRequestScope();
  QsxDiagRequestScope(const QsxDiagRequestScope &) = delete;
  QsxDiagRequestScope &operator=(const QsxDiagRequestScope &) = delete;

private:
  bool outer_;
};
// Writes the number of request entries left out so far, if any (a worker that ends).
void qsxDiagRequestFlush();
