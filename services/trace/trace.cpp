// The class trace: QSXTrace, QSXFunctionTrace and QSXExceptionTrace over the trace back end.
//
// Design. QSXTrace::_init is the process's activation count; every operation tests it first, so
// a disabled trace point costs one test (and, while tracing is on, one bit test of the quick
// mask before a record is built). A trace object gets a text stream only when tracing was on
// when it was built; the stream collects text from the output operators, which flush() sends as
// one fnc_data record of subtype 0x80 beginning with "@@!".
//
// Records written: entry text (kind 35, subtype 0, the method name) on construction of a
// function trace, exit text (kind 35, subtype 0xFF) on destruction while entered; fnc_entry
// (30), fnc_args (32), fnc_retcode (33) through the back end's value, range and return-code
// writers; exception lines as a non-fatal_err (4) record of subtype 9, or a SYSTEM_ERROR record
// through the diagnostic log's system-error path.
//
// Invariants. (1) Exception trace: used + 1 <= 1024 and every byte at or behind used is 0xFF.
// (2) A text stream never holds more than QSXTraceText::capacity bytes; more sets fail and bad.
// (3) Nothing here throws: allocations use nothrow new or are caught.
//
// Concurrency: _init and the quick mask are per process; one trace object belongs to one frame.
#include "services/trace/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "services/trace/diaglog.h"
#include "services/trace/tracebuffer.h"
#include "services/trace/tracenames.h"

// Collects the text and events of traced methods and the lines of exceptions, and hands them to
// the trace back end and the diagnostic log. Output operators meet in appendText, which fills the
// pending text; flush passes it to the virtual writeData, and only QSXFunctionTrace turns that
// call into a record. Entry and exit texts take the same writeData path. QSXExceptionTrace keeps
// its lines in a separate buffer, which write fills and flushException sends. The count below is
// raised by a successful init and lowered by deinit, so the two must be paired.
unsigned short QSXTrace::_init = 0;

namespace {

// Bits of trcQuickMask. The fnc_entry bit also gates the argument records, while the entry and
// exit texts go out as fnc_data and so depend on bit 13, not on bits 11 and 12.
constexpr uint32_t kBitNonFatal = 1u << 4;
constexpr uint32_t kBitFncEntry = 1u << 11;
constexpr uint32_t kBitFncExit = 1u << 12;
constexpr uint32_t kBitFncData = 1u << 13;

// Saturates instead of truncating where unsigned long has 64 bits: 0x100000005 becomes 0xFFFFFFFF,
// where a plain cast would give 5.
uint32_t clampLength(unsigned long n) {
  return n > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// Only the exact text "0" silences the log; an unset variable, an empty one or "00" does not. The
// environment is read on each call, so a later change takes effect.
bool diagSilenced() {
  const char *level = std::getenv("DIAGLEVEL");
  return level && std::strcmp(level, "0") == 0;
}

// The module name of a source path: surrounding white space stripped, then the part after the
// last '/', after the last '\', before the last '.'.
std::string moduleOf(const char *path) {
  // Directories go before the extension, so a dot in a directory name does no harm: "
  // a.b/io\file.v2.cpp " becomes "io\file.v2.cpp", then "file.v2.cpp", then "file.v2". The string
  // copies may throw, so the caller needs a try block.
  std::string s(path ? path : "");
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  size_t p = s.rfind('/');
  if (p != std::string::npos) s = s.substr(p + 1);
  p = s.rfind('\\');
  if (p != std::string::npos) s = s.substr(p + 1);
  p = s.rfind('.');
  if (p != std::string::npos) s = s.substr(0, p);
  return s;
}

// Null means either that tracing is off or that memory ran out; users of stream_ test for null, so
// both cases just leave the object silent.
QSXTraceText *newStream() {
  return QSXTrace::_init ? new (std::nothrow) QSXTraceText : nullptr;
}

}  // namespace

// Writes at put, overwriting what is there and growing the text only past its end. A short count
// tells the caller that bytes were lost: with put at 65530 and 10 bytes to store, room is 6, so 6
// are stored and returned. A failed resize stores nothing and leaves put unchanged.
size_t QSXTraceText::store(const char *bytes, size_t count) {
  if (put > text.size()) put = text.size();
  size_t room = capacity > put ? capacity - put : 0;
  size_t n = count < room ? count : room;
  if (n == 0) return 0;
  try {
    if (put + n > text.size()) text.resize(put + n);
  } catch (...) {
    return 0;
  }
  std::memcpy(&text[put], bytes, n);
  put += n;
  return n;
}

// ---- QSXTrace -----------------------------------------------------------------------------

void QSXTrace::activate(const char *method) {
  // A failed copy of the name costs only the name; the stream is still created. stream_ must be
  // null on entry, because the assignment below does not delete an earlier stream.
  try {
    method_ = method ? method : "";
  } catch (...) {
  }
  stream_ = newStream();
}

QSXTrace::QSXTrace(QSXProductID product, unsigned short component, unsigned short function)
    : product_(product), component_(component), function_(function) {
  stream_ = newStream();
}

QSXTrace::QSXTrace(const char *sourcePath) : product_(3), component_(29), function_(1) {
  // Leaves before any string work, so an object built while tracing is off keeps product 3 and ids
  // 29/1.
  if (!_init) return;
  stream_ = newStream();
  try {
    const QSXTraceTabEntry *e = qsxTraceFindModule(moduleOf(sourcePath).c_str());
    if (e) {
      component_ = e->component;
      function_ = e->id;
      method_ = e->module;
      while (!method_.empty() && method_.back() == ' ') method_.pop_back();
    }
  } catch (...) {
  }
}

QSXTrace::QSXTrace(const QSXTrace &other)
    : QSXMediaInterface(other), product_(other.product_), component_(other.component_),
      function_(other.function_), entered_(other.entered_) {
  try {
    method_ = other.method_;
  } catch (...) {
  }
  // The copy needs a stream of its own, since each destructor deletes its pointer. Whether it gets
  // one depends on _init now, not on whether the source has one.
  stream_ = newStream();
}

QSXTrace &QSXTrace::operator=(const QSXTrace &other) {
  if (this == &other) return *this;
  product_ = other.product_;
  component_ = other.component_;
  function_ = other.function_;
  entered_ = other.entered_;
  try {
    method_ = other.method_;
  } catch (...) {
  }
  // The target keeps its own stream, or its lack of one. Its old text is dropped so that it cannot
  // be sent under the ids just assigned.
  emptyStream();
  return *this;
}

// Returns the new count, or 0 with the count unchanged when no trace is active. A non-zero count
// alone is not enough: if the trace is no longer active, the process is initialised again before
// the second check.
int QSXTrace::init() {
  if (_init && trcCheckActive()) return ++_init;
  trcInitProcess();
  if (trcCheckActive()) return ++_init;
  return 0;
}

void QSXTrace::deinit() {
  if (!_init) return;
  if (--_init == 0) trcDetach();
}

std::string QSXTrace::get_text() const {
  if (!stream_) return std::string();
  try {
    return stream_->text;
  } catch (...) {
    return std::string();
  }
}

void QSXTrace::set_compid(unsigned short id) {
  // The exit must be written before the id changes, so that it carries the id under which the
  // method was entered. In a function trace this also clears entered_, so the destructor then
  // writes no exit text.
  if (entered_ && _init) writeFncExit(0);
  component_ = id;
}

void QSXTrace::set_funcid(unsigned short id) {
  if (entered_ && _init) writeFncExit(0);
  function_ = id;
}

void QSXTrace::closeStream() {
  // The test for empty text matters: calling flush directly with nothing pending would still send
  // a record holding only the marker.
  if (stream_ && !stream_->text.empty()) flush();
}

// The state bits are left as they are; a stream that overflowed stays failed after a flush until
// clear is called.
void QSXTrace::emptyStream() {
  if (!stream_) return;
  stream_->text.clear();
  stream_->put = 0;
}

void QSXTrace::writeEntry(const char *name) {
  const char *n = name ? name : "";
  writeData(0, std::strlen(n), const_cast<char *>(n));
  // Set even when the quick mask suppressed the record, so the matching exit is still attempted.
  entered_ = 1;
}

void QSXTrace::writeExit() {
  writeData(0xFF, method_.size(), const_cast<char *>(method_.data()));
  entered_ = 0;
}

QSXMediaInterface &QSXTrace::appendText(const char *bytes, size_t count) {
  if (!_init || !stream_ || !bytes) return *this;
  // Storing fewer bytes than asked marks the stream bad and failed, but the part that did fit
  // stays and will be sent.
  if (stream_->store(bytes, count) < count) stream_->state |= badbit | failbit;
  return *this;
}

// The format must consume exactly one long long. The longest decimal result,
// "-9223372036854775808", has 20 characters and fits the buffer.
QSXMediaInterface &QSXTrace::appendFormatted(const char *format, long long value) {
  if (!_init || !stream_) return *this;
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, format, value);
  if (n < 0) return *this;
  return appendText(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

QSXMediaInterface &QSXTrace::operator<<(int v) { return appendFormatted("%lld", v); }
QSXMediaInterface &QSXTrace::operator<<(long v) { return appendFormatted("%lld", v); }
QSXMediaInterface &QSXTrace::operator<<(short v) { return appendFormatted("%lld", v); }
QSXMediaInterface &QSXTrace::operator<<(unsigned int v) { return appendFormatted("%lld", v); }
// Has its own formatting because a 64-bit unsigned long above the long long range would print as
// negative through appendFormatted.
QSXMediaInterface &QSXTrace::operator<<(unsigned long v) {
  if (!_init || !stream_) return *this;
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%lu", v);
  return n > 0 ? appendText(buf, size_t(n)) : *this;
}
QSXMediaInterface &QSXTrace::operator<<(unsigned short v) {
  return appendFormatted("%lld", static_cast<int>(static_cast<uint16_t>(v)));
}
QSXMediaInterface &QSXTrace::operator<<(const signed char *s) {
  return operator<<(reinterpret_cast<const char *>(s));
}
QSXMediaInterface &QSXTrace::operator<<(char c) { return appendText(&c, 1); }
QSXMediaInterface &QSXTrace::operator<<(const unsigned char *s) {
  return operator<<(reinterpret_cast<const char *>(s));
}
QSXMediaInterface &QSXTrace::operator<<(const char *s) {
  if (!_init || !stream_) return *this;
  // A null string marks the stream bad, whereas a null buffer passed to the write overloads is
  // ignored and leaves the state alone.
  if (!s) {
    stream_->state |= badbit;
    return *this;
  }
  return appendText(s, std::strlen(s));
}
QSXMediaInterface &QSXTrace::operator<<(unsigned char c) {
  return appendText(reinterpret_cast<const char *>(&c), 1);
}
QSXMediaInterface &QSXTrace::operator<<(signed char c) {
  return appendText(reinterpret_cast<const char *>(&c), 1);
}

int QSXTrace::close() {
  closeStream();
  return 0;
}

QSXMediaInterface &QSXTrace::write(const unsigned char *buffer, int length) {
  return length > 0 ? appendText(reinterpret_cast<const char *>(buffer), size_t(length)) : *this;
}
QSXMediaInterface &QSXTrace::write(const signed char *buffer, int length) {
  return length > 0 ? appendText(reinterpret_cast<const char *>(buffer), size_t(length)) : *this;
}
QSXMediaInterface &QSXTrace::write(const char *buffer, int length) {
  return length > 0 ? appendText(buffer, size_t(length)) : *this;
}

int QSXTrace::rdstate() const { return _init && stream_ ? stream_->state : 0; }
// While tracing is off, good, bad and fail all return 0, so good is not the opposite of fail. With
// tracing on but no stream, rdstate is 0 and good returns 1.
int QSXTrace::good() const { return _init ? rdstate() == 0 : 0; }
int QSXTrace::bad() const { return rdstate() & badbit; }
int QSXTrace::fail() const { return rdstate() & (hardfail | badbit | failbit); }
int QSXTrace::eof() const { return rdstate() & eofbit; }
int QSXTrace::operator!() const { return rdstate() & (hardfail | badbit | failbit); }

void QSXTrace::clear(int state) {
  if (!_init || !stream_) return;
  // A hard failure survives: state 0x86 cleared with 0 becomes 0x80, and fail stays non-zero.
  stream_->state = (state & 0xFF) | (stream_->state & hardfail);
}

// Clamps the position to the pending text, so no gap can arise. With "abcdef" pending, seeking to
// 2 and writing "XY" gives "abXYef"; flush still sends all six bytes, not just those before put.
long QSXTrace::seekPosition(long position) {
  if (!_init || !stream_) return 0;
  size_t p = position < 0 ? 0 : size_t(position);
  if (p > stream_->text.size()) p = stream_->text.size();
  stream_->put = p;
  return long(p);
}

long QSXTrace::get_offset() {
  if (!_init) return 4;
  return stream_ ? long(stream_->put) : 0;
}

QSXMediaInterface &QSXTrace::flush() {
  if (!_init || !stream_) return *this;
  static const char marker[] = "@@!";
  // A virtual call: where writeData is not overridden, as in QSXExceptionTrace, or the quick mask
  // excludes fnc_data, the text is dropped by the next step without being sent.
  writeData(0x80, 3, const_cast<char *>(marker), stream_->text.size(), &stream_->text[0]);
  emptyStream();
  return *this;
}

QSXTrace::operator void *() {
  if (!_init || !stream_ || (stream_->state & (hardfail | badbit | failbit))) return nullptr;
  // The pointer serves as a truth value; the object still owns the stream.
  return stream_;
}

QSXTrace::operator const void *() const {
  if (!_init || !stream_ || (stream_->state & (hardfail | badbit | failbit))) return nullptr;
  return stream_;
}

// These empty bodies let the base's flush, writeEntry, writeExit and id setters call the
// operations on any trace object; derived classes supply the effect.
void QSXTrace::write(const char *) {}
void QSXTrace::writeFncExit(short) {}
void QSXTrace::writeArguments(void *, void *) {}
void QSXTrace::writeData(unsigned short, unsigned long, void *) {}
void QSXTrace::writeData(unsigned short, unsigned long, void *, unsigned long, void *) {}
void QSXTrace::writeData(unsigned short, unsigned long, void *, unsigned long, void *,
                         unsigned long, void *) {}

// ---- QSXFunctionTrace ---------------------------------------------------------------------

QSXFunctionTrace::QSXFunctionTrace(unsigned short component, const char *method,
                                   unsigned short flag)
    : QSXTrace(component, 0, method) {
  // With a non-zero flag entered_ stays 0, so the destructor writes no exit text either unless
  // writeFncEntry or writeEntry is called later.
  if (_init && flag == 0) writeEntry(method);
}

QSXFunctionTrace::QSXFunctionTrace(const char *sourcePath) : QSXTrace(sourcePath) {}

QSXFunctionTrace::QSXFunctionTrace(QSXProductID product, unsigned short component,
                                   unsigned short function)
    : QSXTrace(product, component, function) {}

// Pending text goes first so that it appears before the exit record. This has to run from this
// class's destructor: by the time the base destructor runs, writeData would resolve to the empty
// base version.
void QSXFunctionTrace::finish() {
  closeStream();
  if (entered_) writeExit();
}

void QSXFunctionTrace::writeFncEntry() {
  if (_init && (trcQuickMask & kBitFncEntry)) {
    // The caller information of an entry record: not used by this system, always 0.
    trcWriteValue(product_, trcPointCode(TRC_FNC_ENTRY, component_, function_, 0), 0);
  }
  // Set outside the mask test, so destruction writes the exit text unless writeFncExit has cleared
  // the flag first.
  entered_ = 1;
}

void QSXFunctionTrace::writeFncExit(short rc) {
  if (_init && (trcQuickMask & kBitFncExit)) {
    trcWriteRc(product_, trcPointCode(TRC_FNC_RETCODE, component_, function_, 0xFE), rc);
  }
  entered_ = 0;
}

void QSXFunctionTrace::writeArguments(void *a, void *b) {
  if (_init && (trcQuickMask & kBitFncEntry)) {
    trcWriteRange(product_, trcPointCode(TRC_FNC_ARGS, component_, function_, 0), a, b);
  }
}

void QSXFunctionTrace::writeData(unsigned short subtype, unsigned long length, void *data) {
  if (!_init || !(trcQuickMask & kBitFncData)) return;
  trcWrite1(product_, trcPointCode(TRC_FNC_DATA, component_, function_, subtype),
            clampLength(length), data);
}

void QSXFunctionTrace::writeData(unsigned short subtype, unsigned long length1, void *data1,
                                 unsigned long length2, void *data2) {
  if (!_init || !(trcQuickMask & kBitFncData)) return;
  trcWrite2(product_, trcPointCode(TRC_FNC_DATA, component_, function_, subtype),
            clampLength(length1), data1, clampLength(length2), data2);
}

void QSXFunctionTrace::writeData(unsigned short subtype, unsigned long length1, void *data1,
                                 unsigned long length2, void *data2, unsigned long length3,
                                 void *data3) {
  if (!_init || !(trcQuickMask & kBitFncData)) return;
  trcWrite3(product_, trcPointCode(TRC_FNC_DATA, component_, function_, subtype),
            clampLength(length1), data1, clampLength(length2), data2, clampLength(length3),
            data3);
}

// ---- QSXExceptionTrace --------------------------------------------------------------------

QSXExceptionTrace::QSXExceptionTrace(QSXProductID product, const IExceptionLocation *location)
    : QSXTrace(product, 0, 0), errorType_(QSX_ERRTYPE_ORDINARY) {
  reset();
  set_trcIds(location);
}

QSXExceptionTrace::QSXExceptionTrace(QSXProductID product, unsigned short component,
                                     unsigned short function, QSXErrorType type)
    : QSXTrace(product, component, function), errorType_(type) {
  reset();
}

QSXExceptionTrace::QSXExceptionTrace(const QSXExceptionTrace &other)
    : QSXTrace(other), used_(other.used_), errorType_(other.errorType_) {
  // The whole buffer is copied, not just the used part, because the 0xFF bytes behind the text
  // belong to the invariant.
  std::memcpy(buffer_, other.buffer_, sizeof buffer_);
}

QSXExceptionTrace &QSXExceptionTrace::operator=(const QSXExceptionTrace &other) {
  if (this == &other) return *this;
  QSXTrace::operator=(other);
  std::memcpy(buffer_, other.buffer_, sizeof buffer_);
  used_ = other.used_;
  errorType_ = other.errorType_;
  return *this;
}

QSXExceptionTrace::~QSXExceptionTrace() = default;

void QSXExceptionTrace::reset() {
  std::memset(buffer_, 0xFF, sizeof buffer_);
  used_ = 0;
}

void QSXExceptionTrace::set_trcIds(const IExceptionLocation *location) {
  // The defaults are stored before any test, so each early return below leaves 29/1 in place.
  entered_ = 0;
  component_ = 29;
  function_ = 1;
  if (product_ != 3 || !location) return;
  const char *fn = location->functionName();
  if (!fn || !*fn) return;
  char name[40];
  size_t n = 0;
  // Takes the class part of the name, at most 39 characters: "Queue::pop(int)" gives "Queue". A
  // name without ':' or '(' is used up to that limit.
  while (fn[n] && fn[n] != ':' && fn[n] != '(' && n < sizeof name - 1) {
    name[n] = fn[n];
    ++n;
  }
  name[n] = 0;
  (void)qsxTraceFindClass(name, &component_, &function_);
}

void QSXExceptionTrace::write(const char *line) {
  if (!line) return;
  size_t len = std::strlen(line);
  if (used_ + len + 2 >= bufferSize) flush();  // empties the text stream only
  // A line that does not fit is cut to the room left for text, newline and 0xFF (invariant 1).
  if (size_t(used_) + 2 > bufferSize) return;
  // With used_ at 1000 and a line of 50 bytes, room is 22: the text ends at 1021, the newline goes
  // to 1022, 0xFF to 1023, and used_ becomes 1023. Later lines are then dropped by the test above
  // until reset.
  size_t room = bufferSize - used_ - 2;
  if (len > room) len = room;
  std::memcpy(buffer_ + used_, line, len);
  buffer_[used_ + len] = '\n';
  buffer_[used_ + len + 1] = static_cast<char>(0xFF);
  used_ = static_cast<unsigned short>(used_ + len + 1);
}

void QSXExceptionTrace::flushException(unsigned short id) {
  if (_init) {
    // Only a severe exception with a non-zero id takes the system-error path; id 0 makes even a
    // severe one a non-fatal record.
    if (id == 0 || errorType_ != QSX_ERRTYPE_SEVERE) {
      if (trcQuickMask & kBitNonFatal) {
        trcWrite1(product_, trcPointCode(TRC_NONFATAL_ERR, component_, function_, 9), used_,
                  buffer_);
      }
    } else {
      qsxDiagSystemError(product_, component_, function_, id, used_, buffer_);
    }
  }
  // The byte at used_ is already 0xFF (invariant 1): the block ends with it.
  size_t length = size_t(used_) + 1;
  // Outside the _init test, so the lines reach the log even while tracing is off. The explicit
  // length bounds the scan, which matters when the buffer is full: then only one 0xFF follows the
  // text, and no NUL.
  logerr(9999, 9999, buffer_, length, 0);
  reset();
}

void QSXExceptionTrace::logstr(const char *title, const char *text) {
  if (diagSilenced()) return;
  QsxDiagEntry e;
  e.product = product_;
  e.component = 0;
  e.function = 0;
  // The error type doubles as the log level: 1 and 2 are bits 0 and 1, which also request the
  // event log.
  e.level = errorType_;
  e.stringTitle = title;
  // A null string would count as "not given" in the entry, so an empty one takes its place.
  e.string = text ? text : "";
  qsxDiagWrite(e);
}

void QSXExceptionTrace::logerr(unsigned short id, unsigned long code, const char *text,
                               unsigned short extra) {
  // Length 0 leaves the scan without a byte bound, so text must end with a NUL or with two 0xFF
  // bytes.
  logerr(id, code, text, 0, extra);
}

void QSXExceptionTrace::logerr(unsigned short id, unsigned long code, const char *text,
                               size_t textLength, unsigned short extra) {
  if (diagSilenced()) return;
  QsxDiagEntry e;
  e.product = product_;
  e.component = component_;
  e.function = function_;
  e.messageId = id;
  e.messageCode = code;
  e.inserts = text;
  e.insertsLength = textLength;
  e.alert = extra;
  e.level = errorType_;
  qsxDiagWrite(e);
}
