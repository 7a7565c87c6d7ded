// The common library's exception object: construction and its one-line description.
//
// Purpose: CoClException carries an error record (id, class, severity, action), an optional
// cause and the place it was raised from the raiser to the console, which shows each field.
// Design: every text is copied into the object, so a thrown copy never points into the stack
// of the function that raised it.
#include "common/trace/coexception.h"

#include <cstdio>

CoClException::CoClException(uint32_t errorId, uint16_t errorClass, uint16_t severity,
                             uint16_t action, const char *module, const char *function, int line,
                             const char *cause)
    : m_hasCause(cause != nullptr), m_cause(cause ? cause : ""), m_module(module ? module : ""),
      m_function(function ? function : ""), m_line(line) {
  m_error.set(errorId, errorClass);
  m_error.severity = severity;
  m_error.action = action;
  char head[64];
  std::snprintf(head, sizeof head, "(%d): error %lu/%u", line,
                static_cast<unsigned long>(errorId), static_cast<unsigned>(errorClass));
  m_what = m_module + ": " + m_function + head;
  if (m_hasCause) m_what += ": " + m_cause;
}

CoClException::~CoClException() = default;
CoClExceptionFatal::~CoClExceptionFatal() = default;
