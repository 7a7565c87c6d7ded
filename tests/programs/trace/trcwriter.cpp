// Test helper: writes known records into the running trace through the function-trace classes.
// Exit code 0 after writing, 2 when tracing is not on. With an argument:
//   on-wait      turns a shared-memory trace on (as the on command does, without a daemon),
//                prints "on" and waits for its standard input to end (the test kills it).
//   hold-buffer  holds the trace buffer (only the mapping, not the mutex) open, prints "held"
//                and waits for its standard input to end.
#include <cstdio>
#include <cstring>

#include "services/shm/namedobject.h"
#include "services/trace/trace.h"
#include "services/trace/tracecontrol.h"

namespace {

void waitForEnd() {
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "on-wait") == 0) {
    uint8_t mask[128];
    std::memset(mask, 0xFF, sizeof mask);
    if (trcOn(mask, -1, -1, -1, 0, 1, 32768, TRC_FLAG_SHARED | TRC_FLAG_KEEPLAST | TRC_FLAG_NOCHECK,
              nullptr, nullptr, 524288) != 0)
      return 3;
    std::printf("on\n");
    std::fflush(stdout);
    waitForEnd();
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "hold-buffer") == 0) {
    QSXNamedMapping buffer;
    if (buffer.open(trcBufferName(), QSXOpenMode::open, 0) != 0) return 3;
    std::printf("held\n");
    std::fflush(stdout);
    waitForEnd();
    return 0;
  }
  if (!QSXTrace::init()) return 2;
  {
    QSXFunctionTrace outer(10, 23, "QSXCmdSearch::Execute");
    outer.writeFncEntry();
    {
      QSXFunctionTrace inner(6, 21, "QSXException::QSXException");
      inner << "index id: " << "IDX00001";
      inner.flush();
    }
    outer.writeFncExit(0);
  }
  QSXTrace::deinit();
  return 0;
}
