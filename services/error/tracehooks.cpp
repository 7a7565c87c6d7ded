// Silent trace objects: the interface of the function and exception traces without a trace
// buffer behind it.
//
// Tracing stays off (_init 0, init() answers 0): function traces write nothing. The exception
// trace still collects its lines in its 1024-byte buffer, so that an exception's description can
// be inspected, and flushException empties it. The trace back end replaces this file.
//
// Invariant (1): used_ + 1 <= bufferSize; every byte at or behind used_ is 0xFF.
#include "services/error/tracehooks.h"

#include <cstring>

unsigned short QSXTrace::_init = 0;

QSXTrace::QSXTrace(unsigned short component, unsigned short function, const char *)
    : product_(3), component_(component), function_(function) {}

QSXTrace::QSXTrace(QSXProductID product, unsigned short component, unsigned short function)
    : product_(product), component_(component), function_(function) {}

QSXTrace::QSXTrace(const char *) : product_(3), component_(29), function_(1) {}

int QSXTrace::init() { return 0; }

void QSXTrace::deinit() {
  if (_init) --_init;
}

QSXExceptionTrace::QSXExceptionTrace(QSXProductID product, const IExceptionLocation *location)
    : QSXTrace(product, 0, 0) {
  reset();
  set_trcIds(location);
}

QSXExceptionTrace::QSXExceptionTrace(QSXProductID product, unsigned short component,
                                     unsigned short function, QSXErrorType type)
    : QSXTrace(product, component, function), errorType_(type) {
  reset();
}

void QSXExceptionTrace::reset() {
  std::memset(buffer_, 0xFF, sizeof buffer_);
  used_ = 0;
}

void QSXExceptionTrace::set_trcIds(const IExceptionLocation *) {
  // Without the trace's class tables every exception takes the fall-back ids.
  component_ = 29;
  function_ = 1;
}

void QSXExceptionTrace::write(const char *line) {
  if (!line) return;
  size_t len = std::strlen(line);
  // A line that does not fit behind the collected ones is cut to the room left (text, newline
  // and the closing 0xFF byte must fit); invariant (1).
  size_t room = bufferSize - used_;
  if (room < 3) return;
  if (len > room - 2) len = room - 2;
  std::memcpy(buffer_ + used_, line, len);
  buffer_[used_ + len] = '\n';
  buffer_[used_ + len + 1] = static_cast<char>(0xFF);
  used_ = static_cast<unsigned short>(used_ + len + 1);
}

void QSXExceptionTrace::flushException(unsigned short) { reset(); }
