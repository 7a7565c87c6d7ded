// The engine exception QSXException, its warning type QSXWarningException and the raising helpers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "services/error/iexception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

// The error object of all class-based code. It carries the message number (error id), the message
// text of that number from the engine's message module "kovwmsg" with up to nine inserts (text
// line 0), the locations it passed through and an exception trace. The return code is not stored:
// getServerRC reads it from the head of text line 0. Thrown by value, caught by const reference.
//
// Severity: severe (isRecoverable() false) exactly when the return code is 8, 105, 207 or 301.
class QSXException : public IException {
public:
  // Builds the exception: message text of `errorId` with the inserts (the list ends at the first
  // null insert), severity from the text's return code, an empty exception trace.
  explicit QSXException(unsigned long errorId, const char *insert1 = nullptr,
                        const char *insert2 = nullptr, const char *insert3 = nullptr,
                        const char *insert4 = nullptr, const char *insert5 = nullptr,
                        const char *insert6 = nullptr, const char *insert7 = nullptr,
                        const char *insert8 = nullptr, const char *insert9 = nullptr);
  // Copies text lines, error id, severity, locations and inserts; the copy's trace starts empty,
  // with ids from the copy's first location and error type 2.
  QSXException(const QSXException &other);
  QSXException &operator=(const QSXException &other);
  ~QSXException() override;

  // The engine return code (getRC4TXT of text line 0) and the client return code (map_rc of it).
  unsigned short getServerRC() const;
  unsigned short getClientRC() const;
  // The engine return code named at the head of a message text "NAME<blanks>RCNAME rest";
  // 301 when no name of the return-code table follows the message name. A null text gives 301.
  static unsigned short getRC4TXT(const char *text);

  // Insert n (1..9) as given to the constructor; null when it was not given.
  const char *insert(int n) const;

  // Sets the trace's ids from location 0 and its error type (1 severe, 2 ordinary).
  void setTraceFunction();
  // Writes the description (location, error id, text lines) into the exception trace.
  IException &logExceptionData() override;
  // Hands the collected lines to the trace back end and the diagnostic log.
  void flushTrace();
  const char *name() const override;

  const QSXExceptionTrace &exceptionTrace() const { return trace_; }

  // The prepared out-of-storage exception (error id 1) and the operator-new failure handler.
  static QSXException *_pNewException;
  static void initNewException();
  static void deInitNewException();
  [[noreturn]] static void outOfStorage();
  [[noreturn]] static void outOfStorage(const IExceptionLocation &location);

private:
  QSXExceptionTrace trace_;
  std::string inserts_[9];
  unsigned char insertSet_ = 0; // bit n-1 set when insert n was given
};

// The same object under a second type, for conditions that callers catch separately.
class QSXWarningException : public QSXException {
public:
  explicit QSXWarningException(unsigned long errorId, const char *insert1 = nullptr,
                               const char *insert2 = nullptr, const char *insert3 = nullptr,
                               const char *insert4 = nullptr, const char *insert5 = nullptr,
                               const char *insert6 = nullptr, const char *insert7 = nullptr,
                               const char *insert8 = nullptr, const char *insert9 = nullptr);
  QSXWarningException(const QSXWarningException &) = default;
  QSXWarningException &operator=(const QSXWarningException &) = default;
  ~QSXWarningException() override;
  const char *name() const override;
};

// The exception of a file fault the system reported: message `message` (1000 open, 1003 write,
// 1007 create...) with the file, the error's name (EACCES, ENOSPC...) and the system's text as
// inserts, so that whoever reads it learns which file and why. `sys` 0 gives the file alone.
QSXException qsxFileException(unsigned long message, const char *path, int sys);

// A failure that came after the system refused a write of this process, or an open of a file to
// write (coLastWriteFailure newer than `serialBefore`), for want of room (ENOSPC, EDQUOT, EFBIG),
// for want of rights (EACCES, EPERM, EROFS: a read-only folder or file) or a broken device (EIO),
// failed because of it, whatever the step that met the refusal made of it (a logic error,
// often): answers that refusal as a file exception (1000 for the open, 1003 for the write) with
// the file and the system's reason, so that the operator learns what to mend. A file exception
// (1000, 1003, 1007) that names that very file without the reason is answered with the reason
// added. Null for other failures and for file exceptions that need nothing added.
std::unique_ptr<QSXException> qsxRefusedFileFailure(const QSXException &e, uint64_t serialBefore);

// The common throw sequence: adds the location (module, method signature, line), sets the trace
// function, logs the description, flushes the trace and throws a copy of `exc` by value (its
// static type decides what is thrown: QSXException or QSXWarningException).
template <class E>
[[noreturn]] void qsxRaise(E exc, const char *module, const char *function, unsigned long line) {
  exc.addLocation(IExceptionLocation(module, function, line));
  exc.setTraceFunction();
  exc.logExceptionData();
  exc.flushTrace();
  throw exc;
}

// For a handler that records its own passage: adds its location to a copy of the caught
// exception, logs and flushes again and throws the copy. Message number, text lines and earlier
// locations travel unchanged.
template <class E>
[[noreturn]] void qsxPassOn(const E &caught, const char *module, const char *function,
                            unsigned long line) {
  qsxRaise(E(caught), module, function, line);
}

// QSX_THROW("qsxefixd", "QSXShFixEntry<8>::set_value(const char*,unsigned long)", 1049, ins1, ...)
// raises QSXException(1049, ins1, ...) at the current line; QSX_THROW_WARNING the warning type.
#define QSX_THROW(module, function, ...) \
  ::qsxRaise(::QSXException(__VA_ARGS__), (module), (function), __LINE__)
#define QSX_THROW_WARNING(module, function, ...) \
  ::qsxRaise(::QSXWarningException(__VA_ARGS__), (module), (function), __LINE__)
// Inside a catch block: passes the caught exception `exc` on with this location added.
#define QSX_PASS_ON(exc, module, function) ::qsxPassOn((exc), (module), (function), __LINE__)
// Throws the prepared out-of-storage exception with the caller's location.
#define QSX_OUT_OF_STORAGE(module, function) \
  ::QSXException::outOfStorage(::IExceptionLocation((module), (function), __LINE__))
