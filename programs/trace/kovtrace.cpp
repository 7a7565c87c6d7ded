// kovtrace: the trace control tool's program entry.
//
// main runs the command and turns the program's end into its exit code: 0 after a successful
// command, 1 after every failure the tool reports itself. An exception that escapes a command
// prints "Trace encountered a (0x%08X) exception!" and ends with exit code 1, so that a
// failure is never reported as success.
#include <cstdio>
#include <exception>

#include "programs/trace/trccmd.h"
#include "programs/trace/trcmsg.h"

namespace {
// The code a C++ exception carries as a structured exception.
constexpr unsigned kCppExceptionCode = 0xE06D7363u;
}  // namespace

int main(int argc, char **argv) {
  int code = 0;
  try {
    code = trcCommand(argc, argv);
  } catch (const TrcExit &e) {
    code = e.code;
  } catch (...) {
    std::fprintf(stderr, "Trace encountered a (0x%08X) exception!\n", kCppExceptionCode);
    code = 1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
