// Helper child of the trace tests. Modes (argv[1]):
//   throw  - attaches to the running trace and throws and catches one QSXException raised in
//            "QSXCmdSearch::Execute(...)"; exit code 0.
//   lock   - attaches, takes the trace mutex and ends without releasing it (exit code 7).
//   write  - attaches and writes one fnc_data record with the text argv[2]; exit code 0.
//   crash  - attaches and writes fnc_data records of subtype 1 until the crash mask ends it.
// The trace's object names come from the environment the test set (inherited).
#include <unistd.h>

#include <cstring>

#include "services/error/exception.h"
#include "services/trace/trace.h"
#include "services/trace/tracebuffer.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  if (QSXTrace::init() == 0) return 3;
  if (std::strcmp(argv[1], "throw") == 0) {
    try {
      QSX_THROW("qsxcmdsr", "QSXCmdSearch::Execute(QSXDsBuffer&,QSXDsBuffer&)", 1000, "child");
    } catch (const QSXException &) {
    }
    QSXTrace::deinit();
    return 0;
  }
  if (std::strcmp(argv[1], "lock") == 0) {
    if (trcLock() != 0) return 4;
    ::_exit(7);
  }
  if (std::strcmp(argv[1], "write") == 0 && argc > 2) {
    trcWrite1(3, trcPointCode(TRC_FNC_DATA, 6, 30, 0x80), uint32_t(std::strlen(argv[2])), argv[2]);
    QSXTrace::deinit();
    return 0;
  }
  if (std::strcmp(argv[1], "crash") == 0) {
    for (int i = 0; i < 3; ++i) trcWrite1(3, trcPointCode(TRC_FNC_DATA, 6, 30, 1), 1, "x");
    return 0;
  }
  return 2;
}
