// Helper child of the trace tests. Modes (argv[1]):
//   throw  - attaches to the running trace and throws and catches one QSXException raised in
//            "QSXCmdSearch::Execute(...)"; exit code 0.
//   lock   - attaches, takes the trace mutex and ends without releasing it (exit code 7).
//   write  - attaches and writes one fnc_data record with the text argv[2]; exit code 0.
//   crash  - attaches and writes fnc_data records of subtype 1 until the crash mask ends it.
//   big N SIZE - attaches and writes N fnc_data records of SIZE bytes each; exit code 0.
//   loop   - attaches and writes records of varying sizes until it is killed.
// The trace's object names come from the environment the test set (inherited).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base/coding.h"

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
  if (std::strcmp(argv[1], "big") == 0 && argc > 3) {
    int n = std::atoi(argv[2]);
    std::vector<char> data(std::strtoul(argv[3], nullptr, 10), 'b');
    for (int i = 0; i < n; ++i)
      trcWrite1(3, trcPointCode(TRC_FNC_DATA, 6, 30, 2), uint32_t(data.size()), data.data());
    return 0;
  }
  if (std::strcmp(argv[1], "loop") == 0) {
    char data[3000];
    std::memset(data, 'L', sizeof data);
    for (uint32_t i = 0;; ++i) {
      store_u32le(reinterpret_cast<uint8_t *>(data), i);
      trcWrite1(3, trcPointCode(TRC_FNC_DATA, 6, 30, 3), 4 + (i * 7919u) % 2900u, data);
    }
  }
  if (std::strcmp(argv[1], "crash") == 0) {
    for (int i = 0; i < 3; ++i) trcWrite1(3, trcPointCode(TRC_FNC_DATA, 6, 30, 1), 1, "x");
    return 0;
  }
  return 2;
}
