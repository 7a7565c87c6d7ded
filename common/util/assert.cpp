// Assertion reports.
//
// Purpose: co__assert/co__assert_msg report a broken internal invariant and end the process.
// Design: the report is built into one string and written to standard error with one write, so
// that reports of several threads do not interleave. No dialog is shown (a server has no screen):
// unless QLB_NO_ASSERT_POPUP is enabled, the caption such a dialog would carry follows as one more
// line. The process ends through abort() (SIGABRT; a core dump where the system allows one).
// Crash behaviour: this is the crash; nothing is cleaned up.
#include "common/util/assert.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fs/environment.h"

namespace {
void writeAll(const std::string &text) {
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nothing more can be done while the process ends
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

extern "C" void co__assert(const char *expression, const char *module, int line) {
  co__assert_msg(expression, module, line, nullptr, nullptr);
}

extern "C" void co__assert_msg(const char *expression, const char *module, int line,
                               const char *function, const char *message) {
  std::string text = "\n*** INTERNAL ERROR OCCURED ***\n";
  if (message) {
    text += "*** ";
    text += message;
    text += " ***\n";
    if (function) {
      text += "***         FUNCTION: ";
      text += function;
      text += "\n";
    }
  }
  text += "*** ASSERTION FAILED: ";
  text += expression ? expression : "";
  text += "\n***             LINE: ";
  text += std::to_string(line);
  text += "\n***           MODULE: ";
  text += module ? module : "";
  text += "\n***       PROCESS ID: ";
  text += std::to_string(static_cast<long>(::getpid()));
  text += "\n\n\n";
  std::fflush(stderr);
  writeAll(text);

  if (!OsClEnvironmentVariableQueryOnly("QLB_NO_ASSERT_POPUP").hasValueEnabled())
    writeAll("Internal error occured: Assertion failed!\n");
  std::abort();
}
