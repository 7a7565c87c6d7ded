// The diagnostic log: readable entries in "kovdiag.log" (alerts in "kovalert.log", binary dumps
// in a dump file named by the process id), and the system event log through syslog(3).
//
// Design. qsxDiagWrite composes one entry: header line (time, pid, tid), description of
// component and class, message, then optional string, data and dump sections. Entries are
// appended (O_APPEND), so processes writing at once never interleave inside one write; the
// entry text is built whole in memory first and written with one call (invariant (3)).
//
// Directory. The caller's directory, else KOVCONFIGSRV, else KOVCONFIGCL; a '/' is appended when
// missing. With none of them nothing is written (rather than a file in whatever directory the
// process happens to run in).
//
// Invariants. (1) No fixed buffer is filled from input: texts grow as needed, and scans of
// inserts stop at their given length. (2) A call made while another call on the same thread
// is writing does nothing (a per-thread busy flag), so tracing inside the
// writer cannot recurse, while other threads still write their entries. (3) Each entry reaches
// "kovdiag.log" with exactly one write of the whole entry.
//
// Files are created with mode 0660; links are never followed (openAppend). Nothing is reported to the caller; nothing throws.
#include "services/trace/diaglog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/base/syscalls.h"
#include "services/trace/tracebuffer.h"
#include "services/trace/tracenames.h"

namespace {

// Set while this thread writes an entry: a trace or log call made from inside the writer (on
// the same thread) does nothing. Other threads write their own entries meanwhile.
thread_local bool t_busy = false;
// Set while this thread serves a client's request (QsxDiagRequestScope).
thread_local bool t_request = false;

QsxDiagRateBound &requestBound() {
  static QsxDiagRateBound bound;
  return bound;
}

void syslogSink(int eventId, const char *source, const char *text) {
  ::syslog(LOG_USER | LOG_ERR, "%s: event %d: %s", source, eventId, text);
}

std::atomic<QsxDiagEventSink> g_sink{syslogSink};

// Opens a file for appending, created with mode 0660 when missing. -1 on failure. Only a regular
// file with one name is appended to: a link planted at the name is not followed (O_NOFOLLOW), a
// hard link to another file is refused, and a FIFO or device is neither waited on (O_NONBLOCK)
// nor written, so a process with more rights than the planter never writes where it points.
int openAppend(const std::string &path) {
  int fd = coSysOpen(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
  if (fd >= 0) {
    (void)coSysCalls().fchmod(fd, 0660);
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = coSysOpen(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (coSysCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    (void)coSysClose(fd);
    return -1;
  }
  return fd;
}

std::string decimal(long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", v);
  return buf;
}

std::string padded(const char *text, size_t width) {
  std::string s(text ? text : "");
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Writes the whole text; a short write skips the rest.
void writeText(int fd, const std::string &text) {
  if (fd >= 0 && !text.empty()) (void)coSysWriteAll(fd, text.data(), text.size());
}

struct BusyGuard {
  bool owned;
  BusyGuard() : owned(!t_busy) { t_busy = true; }
  ~BusyGuard() {
    if (owned) t_busy = false;
  }
};

}  // namespace

QsxDiagEventSink qsxDiagSetEventSink(QsxDiagEventSink sink) {
  return g_sink.exchange(sink ? sink : syslogSink);
}

std::string qsxDiagDescription(unsigned char product, unsigned short component,
                               unsigned short function, std::string *shortName) {
  std::string desc = "  " + decimal(component) + "  " + decimal(function);
  if (shortName) shortName->clear();
  if (product == 3 && component >= 1 && component < QSX_TRACE_COMPONENTS) {
    const QSXTraceComponent &tc = qsxTraceComponents[component - 1];
    desc = padded(tc.longName, 18);
    if (function >= 1 && function <= tc.classCount) {
      desc += "  " + padded(tc.classes[function - 1], 29);
    } else {
      desc += "<" + decimal(function) + ">";
    }
    if (shortName) *shortName = tc.shortName;
  }
  if (desc.size() > 49) desc.resize(49);
  return desc;
}

std::string qsxDiagHexDump(const void *data, size_t length) {
  std::string out;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (!p) return out;
  for (size_t line = 0; line < length; line += 16) {
    size_t n = length - line < 16 ? length - line : 16;
    char hex[8];
    for (size_t i = 0; i < 16; ++i) {
      if (i < n) {
        std::snprintf(hex, sizeof hex, "%02X", p[line + i]);
        out += hex;
      } else {
        out += "  ";
      }
      if (i % 2 == 1) out += ' ';
    }
    out += "   ";
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = p[line + i];
      out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    out += '\n';
  }
  out += '\n';
  return out;
}

int qsxDiagInserts(unsigned long messageCode, const char *text, size_t length, std::string *out) {
  if (out) out->clear();
  if (messageCode == 0 || !text) return 0;
  size_t limit = length ? length : std::strlen(text);
  int pieces = 0;
  size_t i = 0;
  bool inPiece = false;
  while (i < limit) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0) break;
    if (c == 0xFF) {
      if (i + 1 < limit && static_cast<unsigned char>(text[i + 1]) == 0xFF) break;
      inPiece = false;
      ++i;
      continue;
    }
    if (!inPiece) {
      ++pieces;
      inPiece = true;
    }
    if (out) out->push_back(static_cast<char>(c));
    ++i;
  }
  return pieces;
}

void qsxDiagWrite(const QsxDiagEntry &e) {
  BusyGuard busy;
  if (!busy.owned) return;
  unsigned long level = e.level;
  bool raw = (level & 0x4000) != 0;
  level &= ~0x4000ul;
  if (e.logDirectory && e.maxLevel < level) return;
  uint64_t leftOut = 0;
  if (t_request && !requestBound().admit(&leftOut)) return;

  std::string dir;
  if (e.logDirectory && *e.logDirectory) dir = e.logDirectory;
  else if (const char *srv = std::getenv("KOVCONFIGSRV"); srv && *srv) dir = srv;
  else if (const char *cl = std::getenv("KOVCONFIGCL"); cl && *cl) dir = cl;
  if (dir.empty()) return;
  if (dir.back() != '/') dir += '/';
  int log = openAppend(dir + "kovdiag.log");
  if (log < 0) return;

  std::time_t now = std::time(nullptr);
  struct tm tmNow;
  char asc[64] = "";
  if (::localtime_r(&now, &tmNow)) (void)::asctime_r(&tmNow, asc);
  const std::string timeText = std::string(asc) + "\n";
  const std::string node;          // the node name is empty
  const std::string nodeNumber = "000";
  const std::string processName = " ";
  const std::string pid = decimal(::getpid());
  const std::string tid = decimal(::syscall(SYS_gettid));
  const std::string desc = qsxDiagDescription(static_cast<unsigned char>(e.product), e.component,
                                              e.function);
  std::string message;
  if (e.messageCode != 0) {
    if (qsxDiagInserts(e.messageCode, e.inserts, e.insertsLength, &message) == 0) {
      message = "Message is unavailable.";
    }
  }

  std::string text = "\n" + timeText + node + " pid(" + pid + ") tid(" + tid + ") process (" +
                     processName + ")\n" + desc + " " + "\n" + message;
  if (leftOut) {
    text += "(" + decimal(static_cast<long>(leftOut)) +
            " entries of client requests before this one were not logged)\n";
  }
  if (level & 3) g_sink.load()(99, "kovdiag", text.c_str());
  // The whole entry is built first and appended with one write (invariant (3)).
  std::string entry = text;

  if (e.alert != 0) {
    entry += "ALERT :" + decimal(long(e.alert)) + "\n";
    int alert = openAppend(dir + "kovalert.log");
    if (alert >= 0) {
      writeText(alert, "Alert #: " + decimal(long(e.alert)) + "\n" + timeText + node + " pid(" +
                           pid + ") tid(" + tid + ") process(" + processName + ") " + desc +
                           " \n" + message + "\n");
      (void)coSysClose(alert);
    }
  }

  if (e.string) {
    entry += "\nString Title :" + std::string(e.stringTitle ? e.stringTitle : "") + " pid(" +
             pid + ") node(" + nodeNumber + ")\n" + e.string + "\n";
  }

  if (raw) {
    if (e.data && e.dataLength) {
      entry += "\n" + std::string(e.dataTitle ? e.dataTitle : "") +
               qsxDiagHexDump(e.data, e.dataLength);
    } else {
      entry += "\n";
    }
  } else if (e.data && e.dataLength) {
    entry += "\nData Title :" + std::string(e.dataTitle ? e.dataTitle : "Not available!") +
             " pid(" + pid + ") tid(" + tid + ")\n" + qsxDiagHexDump(e.data, e.dataLength);
  }

  if (e.dump && e.dumpLength) {
    std::string name = pid.substr(0, 8) + "." + nodeNumber;
    entry += "Dump File : " + name + " Data : " + std::string(e.dumpTitle ? e.dumpTitle : "") +
             "\n";
    int dump = openAppend(dir + name);
    if (dump >= 0) {
      char address[32];
      std::snprintf(address, sizeof address, "%p", e.dump);
      std::string title = e.dumpTitle ? e.dumpTitle : "";
      std::string items;
      for (const std::string &item : {timeText, std::string(address), title}) {
        items += decimal(long(item.size())) + "~" + item;
      }
      items += decimal(long(e.dumpLength)) + "~";
      items.append(static_cast<const char *>(e.dump), e.dumpLength);
      writeText(dump, items);
      (void)coSysClose(dump);
    }
  }
  writeText(log, entry);
  (void)coSysClose(log);
}

void qsxDiagSystemError(unsigned char product, unsigned short component, unsigned short function,
                        unsigned short id, size_t length, const char *lines) {
  uint32_t len32 = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(length);
  trcWrite1(product, trcPointCode(TRC_SYSTEM_ERROR, component, function, id & 0xFF), len32,
            lines);
  if (component == 0) return;
  const char *level = std::getenv("DIAGLEVEL");
  if (level && std::strcmp(level, "0") == 0) return;
  QsxDiagEntry entry;
  entry.product = product;
  entry.component = component;
  entry.function = function;
  entry.dataTitle = "DiagData\r\n";
  entry.level = 0x4001;
  if (length < 256) {
    entry.data = lines;
    entry.dataLength = length;
  }
  qsxDiagWrite(entry);
  if (length >= 256) {
    QsxDiagEntry dump;
    dump.product = product;
    dump.component = component;
    dump.function = function;
    dump.dumpTitle = "system_error(overflow)";
    dump.dump = lines;
    dump.dumpLength = length;
    dump.level = 1;
    qsxDiagWrite(dump);
  }
}

// ---- bounds ----------------------------------------------------------------------------------

QsxDiagRateBound::QsxDiagRateBound(int burst, std::chrono::milliseconds window)
    : burst_(burst), window_(window) {}

bool QsxDiagRateBound::admit(uint64_t *leftOut) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (windowStart_ == std::chrono::steady_clock::time_point{} || now - windowStart_ >= window_) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= burst_) {
    ++pending_;
    ++suppressed_;
    return false;
  }
  ++inWindow_;
  ++written_;
  *leftOut = pending_;
  pending_ = 0;
  return true;
}

uint64_t QsxDiagRateBound::takeLeftOut() {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t n = pending_;
  pending_ = 0;
  if (n) ++written_;
  return n;
}

uint64_t QsxDiagRateBound::written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

uint64_t QsxDiagRateBound::suppressed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suppressed_;
}

QsxDiagRequestScope::QsxDiagRequestScope() : outer_(!t_request) { t_request = true; }

QsxDiagRequestScope::~QsxDiagRequestScope() {
  if (outer_) t_request = false;
}

void qsxDiagRequestFlush() {
  const uint64_t n = requestBound().takeLeftOut();
  if (!n) return;
  QsxDiagEntry entry;
  entry.level = 1;
  entry.stringTitle = "client requests";
  const std::string text = decimal(static_cast<long>(n)) + " entries of client requests were not logged";
  entry.string = text.c_str();
  qsxDiagWrite(entry);
}
