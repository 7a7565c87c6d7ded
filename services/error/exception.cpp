// QSXException: the engine's exception object, its warning type and the out-of-storage path.
//
// Design: the exception's text is the message of its error id in the engine's message module
// ("kovwmsg") with the inserts filled in; the engine return code is read back from the head of
// that text (getRC4TXT), and the severity follows from it: severe exactly for the codes 8, 105,
// 207 and 301. Throw sites use the common sequence of qsxRaise (exception.h): location,
// setTraceFunction, logExceptionData, flushTrace, throw a copy. A copy starts with an empty trace.
//
// Invariants: (1) an exception has at least one text line (line 0, the message text);
// (2) isRecoverable() == false exactly when getServerRC() is 8, 105, 207 or 301.
//
// Out of storage: initNewException prepares one exception (error id 1, G_STORAGE_PROBLEM) and
// installs outOfStorage() as the operator-new failure handler. While the handler copies that
// exception for the throw, the failure handler is suspended, so an allocation that fails inside
// it ends in std::bad_alloc instead of calling the handler again without end.
//
// Processes are single-threaded: _pNewException is process-global without a lock.
#include "services/error/exception.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "services/error/newhandler.h"

#include "services/error/messagetext.h"
#include "common/base/syscalls.h"
#include "common/os/system.h"

namespace {

bool isSevereRc(unsigned short rc) {
  return rc == G_TERMINATION_ERROR || rc == G_INCONSIST_SITUATION || rc == G_STORAGE_PROBLEM ||
         rc == G_SEVERE_LOGIC_ERROR;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

void handleNewFailure() { QSXException::outOfStorage(); }

} // namespace

QSXException *QSXException::_pNewException = nullptr;

QSXException::QSXException(unsigned long errorId, const char *insert1, const char *insert2,
                           const char *insert3, const char *insert4, const char *insert5,
                           const char *insert6, const char *insert7, const char *insert8,
                           const char *insert9)
    : IException(IMessageText(errorId, QSX_MESSAGE_MODULE, insert1, insert2, insert3, insert4,
                              insert5, insert6, insert7, insert8, insert9)
                     .text(),
                 errorId, IException::unrecoverable),
      trace_(3, nullptr) {
  const char *inserts[9] = {insert1, insert2, insert3, insert4, insert5,
                            insert6, insert7, insert8, insert9};
  for (int i = 0; i < 9 && inserts[i]; ++i) {
    inserts_[i] = inserts[i];
    insertSet_ = static_cast<unsigned char>(insertSet_ | (1u << i));
  }
  trace_.set_errorType(QSX_ERRTYPE_ORDINARY);
  if (!isSevereRc(getRC4TXT(text(0)))) setSeverity(IException::recoverable);
}

QSXException::QSXException(const QSXException &other)
    : IException(other), trace_(3, other.locationAtIndex(0)), insertSet_(other.insertSet_) {
  for (int i = 0; i < 9; ++i) inserts_[i] = other.inserts_[i];
  trace_.set_errorType(QSX_ERRTYPE_ORDINARY);
}

QSXException &QSXException::operator=(const QSXException &other) {
  if (this != &other) {
    IException::operator=(other);
    trace_ = QSXExceptionTrace(3, other.locationAtIndex(0));
    trace_.set_errorType(QSX_ERRTYPE_ORDINARY);
    for (int i = 0; i < 9; ++i) inserts_[i] = other.inserts_[i];
    insertSet_ = other.insertSet_;
  }
  return *this;
}

QSXException::~QSXException() = default;

unsigned short QSXException::getServerRC() const { return getRC4TXT(text(0)); }

unsigned short QSXException::getClientRC() const {
  return static_cast<unsigned short>(map_rc(getServerRC()));
}

unsigned short QSXException::getRC4TXT(const char *text) {
  if (!text) return G_SEVERE_LOGIC_ERROR;
  const char *p = text;
  while (*p && isBlank(*p)) ++p;
  if (!*p) return G_SEVERE_LOGIC_ERROR;
  if (isNameChar(*p)) {
    while (*p && isNameChar(*p)) ++p;
  }
  while (*p && isBlank(*p)) ++p;
  for (size_t i = 0; i < qsxReturnCodeCount; ++i) {
    const char *name = qsxReturnCodeTable[i].name;
    size_t len = std::strlen(name);
    if (std::strncmp(p, name, len) != 0) continue;
    char after = p[len];
    if (after == '\0' || after == ' ' || after == ':') return qsxReturnCodeTable[i].code;
  }
  return G_SEVERE_LOGIC_ERROR;
}

const char *QSXException::insert(int n) const {
  if (n < 1 || n > 9 || !(insertSet_ & (1u << (n - 1)))) return nullptr;
  return inserts_[n - 1].c_str();
}

void QSXException::setTraceFunction() {
  trace_.set_trcIds(locationAtIndex(0));
  trace_.set_errorType(isRecoverable() ? QSX_ERRTYPE_ORDINARY : QSX_ERRTYPE_SEVERE);
}

IException &QSXException::logExceptionData() {
  char line[512];
  size_t count = locationCount();
  if (count > 0) {
    const IExceptionLocation *loc = locationAtIndex(count - 1);
    std::snprintf(line, sizeof line, "%s exception thrown.\n   function: %s\n   file: %s\n   line: %lu.",
                  name(), loc->functionName(), loc->fileName(), loc->lineNumber());
  } else {
    std::snprintf(line, sizeof line, "\n%s exception thrown.\n   Location information is unavailable.",
                  name());
  }
  trace_.write(line);
  if (errorId() != 0)
    std::snprintf(line, sizeof line, "   Error ID is %lu", errorId());
  else
    std::snprintf(line, sizeof line, "   Error ID is unavailable.");
  trace_.write(line);
  if (textCount() > 0) {
    trace_.write("   Exception text is:");
    for (size_t i = textCount(); i-- > 0;) {
      std::snprintf(line, sizeof line, "      %s", text(i));
      trace_.write(line);
    }
  } else {
    trace_.write("   Exception text is unavailable.");
  }
  return *this;
}

void QSXException::flushTrace() { trace_.flushException(0); }

const char *QSXException::name() const { return "QSXException"; }

void QSXException::initNewException() {
  if (!_pNewException) {
    _pNewException = new QSXException(QSX_MSG_OUT_OF_STORAGE);
    _pNewException->setTraceFunction();
  }
  std::set_new_handler(handleNewFailure);
}

void QSXException::deInitNewException() {
  delete _pNewException;
  _pNewException = nullptr;
}

void QSXException::outOfStorage() {
  outOfStorage(IExceptionLocation("qsxcexcd", "QSXException::outOfStorage()", __LINE__));
}

void QSXException::outOfStorage(const IExceptionLocation &location) {
  QSXNewHandlerSuspension suspended;
  if (!_pNewException) throw std::bad_alloc();
  try {
    _pNewException->addLocation(location);
  } catch (const std::bad_alloc &) {
    // The location cannot be recorded; the prepared exception is thrown without it.
  }
  _pNewException->logExceptionData();
  _pNewException->flushTrace();
  throw QSXException(*_pNewException);
}

QSXWarningException::QSXWarningException(unsigned long errorId, const char *insert1,
                                         const char *insert2, const char *insert3,
                                         const char *insert4, const char *insert5,
                                         const char *insert6, const char *insert7,
                                         const char *insert8, const char *insert9)
    : QSXException(errorId, insert1, insert2, insert3, insert4, insert5, insert6, insert7,
                   insert8, insert9) {}

QSXWarningException::~QSXWarningException() = default;

const char *QSXWarningException::name() const { return "QSXWarningException"; }

QSXException qsxFileException(unsigned long message, const char *path, int sys) {
  if (sys <= 0) return QSXException(message, path);
  char number[16];
  const char *errorName = oswGetErrorAsString(static_cast<uint32_t>(sys));
  if (!errorName) {
    std::snprintf(number, sizeof number, "%d", sys);
    errorName = number;
  }
  return QSXException(message, path, errorName, std::strerror(sys));
}

std::unique_ptr<QSXException> qsxRefusedFileFailure(const QSXException &e, uint64_t serialBefore) {
  const CoWriteFailure w = coLastWriteFailure();
  if (w.serial == serialBefore) return nullptr;
  switch (w.error) {
  case ENOSPC: case EDQUOT: case EIO: case EFBIG: case EROFS: case EACCES: case EPERM: break;
  default: return nullptr;
  }
  switch (e.errorId()) {
  case 1000: case 1003: case 1007: {
    // A file exception names its file; one without the system's reason gets it when the
    // refusal was of that very file (or of the temporary that a whole-file rewrite of it makes
    // beside it).
    const char *file = e.insert(1);
    const char *reason = e.insert(2);
    if ((reason && *reason) || !file || !*file) return nullptr;
    // Compared with repeated '/' taken as one: the system gives the path of a refused write
    // from the descriptor, normalised.
    const auto folded = [](const char *path) {
      std::string f;
      for (const char *p = path; *p; ++p)
        if (*p != '/' || f.empty() || f.back() != '/') f += *p;
      return f;
    };
    const std::string named = folded(file), refused = folded(w.path);
    const std::string temporary = coReplaceTempPrefix(named);
    if (refused != named && refused.compare(0, temporary.size(), temporary) != 0) return nullptr;
    return std::unique_ptr<QSXException>(new QSXException(qsxFileException(e.errorId(), file, w.error)));
  }
  default:
    return std::unique_ptr<QSXException>(new QSXException(
        qsxFileException(w.opening ? 1000 : 1003, w.path[0] ? w.path : "?", w.error)));
  }
}
