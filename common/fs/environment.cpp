// Environment variables of the process: OsClEnvironmentVariableABase and its two kinds.
//
// Purpose: read, test and set variables by name; the library's switches (QLB_NEWPROCESS_USEPATH,
// the trace settings, TMP and TEMP) are read through these classes.
//
// Linux calls: getenv, setenv, unsetenv. setenv copies the text, so the environment never refers
// to an object's buffer and objects may die after setting a variable.
//
// Bounds: the name buffer holds 40 characters, the assignment buffer "name=value" 302; a longer
// name is refused (the object reads as unset and cannot set), a longer assignment is refused by
// the setter (false). Nothing is cut, so a variable is never set under a cut name or to a cut
// value.
//
// Threads: the process environment is shared state without a lock; set variables only while no
// other thread reads the environment (the system's processes are single-threaded).
#include "common/fs/environment.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

OsClEnvironmentVariableABase::OsClEnvironmentVariableABase(const char *name) {
  assignment_[0] = 0;
  initName(name);
}

void OsClEnvironmentVariableABase::initName(const char *name) {
  name_[0] = 0;
  nameValid_ = false;
  if (!name) return;
  const void *zero = std::memchr(name, 0, MAX_NAME + 1);
  if (!zero) return;  // longer than MAX_NAME
  size_t n = static_cast<size_t>(static_cast<const char *>(zero) - name);
  if (n == 0 || std::memchr(name, '=', n)) return;
  std::memcpy(name_, name, n + 1);
  nameValid_ = true;
}

const char *OsClEnvironmentVariableABase::getValue() const {
  if (!nameValid_) return nullptr;
  return std::getenv(name_);
}

bool OsClEnvironmentVariableABase::hasValueEnabled() const {
  const char *v = getValue();
  if (!v) return false;
  return ::strcasecmp(v, "ON") == 0 || ::strcasecmp(v, "YES") == 0 || ::strcasecmp(v, "TRUE") == 0 ||
         std::strcmp(v, "1") == 0;
}

bool OsClEnvironmentVariableABase::setNewValue(const char *value) {
  if (!nameValid_) return false;
  size_t nameLength = std::strlen(name_);
  size_t total = nameLength;
  if (value) {
    const void *zero = std::memchr(value, 0, sizeof assignment_);
    if (!zero) return false;
    total += 1 + static_cast<size_t>(static_cast<const char *>(zero) - value);
  }
  // The buffer holds name, '=', value and the terminator: name and value within 301 characters.
  if (total > sizeof assignment_ - 1) return false;
  std::memcpy(assignment_, name_, nameLength);
  if (value) {
    assignment_[nameLength] = '=';
    std::memcpy(assignment_ + nameLength + 1, value, total - nameLength - 1);
  }
  assignment_[total] = 0;
  int rc = value ? ::setenv(name_, value, 1) : ::unsetenv(name_);
  return rc == 0;
}

bool OsClEnvironmentVariableABase::appendValue(const char *text) {
  const char *current = getValue();
  // Copy first: setting the variable frees the old value text.
  std::string joined = current ? current : "";
  joined += text ? text : "";
  if (joined.size() > 303) return false;
  return setNewValue(joined.c_str());
}

OsClEnvironmentVariable::OsClEnvironmentVariable(const char *name, const char *value)
    : OsClEnvironmentVariableABase(name) {
  (void)setNewValue(value);
}
