// CoClException and CoClExceptionFatal: the exception object of the common library.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "common/base/error.h"

// Severities and actions that the common library raises with (the low byte is what the console
// shows). These numbers are shown to users and stored in logs: never renumber them.
enum : uint16_t {
  CO_SEVERITY_NONE = 0, CO_SEVERITY_INFO = 1, CO_SEVERITY_WARNING = 2, CO_SEVERITY_NORMAL = 5,
  CO_SEVERITY_FATAL = 6, CO_SEVERITY_INTERNAL = 7, CO_SEVERITY_CRITICAL = 8, CO_SEVERITY_PANIC = 10
};
enum : uint16_t {
  CO_ACTION_IGNORE = 0, CO_ACTION_INFORM = 1, CO_ACTION_WARN = 2, CO_ACTION_RETRY = 3,
  CO_ACTION_RETRYDELAY = 4, CO_ACTION_USER = 5, CO_ACTION_TERMINATE = 6, CO_ACTION_ABORT = 8,
  CO_ACTION_PANIC = 10
};

// The error of an operation of the common library that cannot answer with a code: error id and
// class, severity and action (a _VeDuUserError), an optional cause text, and the module (source
// name), function and line where it was raised. Thrown by value, caught by const reference; a
// copy owns its texts. Never throws itself.
class CoClException : public std::exception {
public:
  // REQUIRES: module and function are non-null texts (copied); cause may be null (no cause).
  CoClException(uint32_t errorId, uint16_t errorClass, uint16_t severity, uint16_t action,
                const char *module, const char *function, int line, const char *cause = nullptr);
  ~CoClException() override;

  const _VeDuUserError &getError() const { return m_error; }
  uint32_t getErrorId() const { return m_error.errorId; }
  uint16_t getErrorClass() const { return m_error.errorClass; }
  uint16_t getSeverity() const { return m_error.severity; }
  uint16_t getAction() const { return m_error.action; }
  // The cause text, or null when none was given.
  const char *getCause() const { return m_hasCause ? m_cause.c_str() : nullptr; }
  const char *getModule() const { return m_module.c_str(); }
  const char *getFunction() const { return m_function.c_str(); }
  int getLine() const { return m_line; }

  // "module: function(line): error id/class" and the cause when there is one.
  const char *what() const noexcept override { return m_what.c_str(); }

private:
  _VeDuUserError m_error;
  bool m_hasCause;
  std::string m_cause;
  std::string m_module;
  std::string m_function;
  int m_line;
  std::string m_what;
};

// An error after which the operation cannot go on (for instance a corrupted trace file).
class CoClExceptionFatal : public CoClException {
public:
  using CoClException::CoClException;
  ~CoClExceptionFatal() override;
};
