// The child of the list-file crash test: compresses the "kovsrv.dat"-style file it is given.
// Usage: records_crash_child DIRECTORY NAME. Writes "ready" to standard output just before the
// compression starts, "done" after it; exits 0 on success, 2 when the compression threw.
#include <cstdio>

#include "services/error/exception.h"
#include "services/error/holders.h"
#include "services/records/config.h"

int main(int argc, char **argv) {
  if (argc != 3) return 1;
  try {
    QSXLocation dir(argv[1]);
    QSXCfgFile file(dir, argv[2]);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    file.compress();
    std::fputs("done\n", stdout);
    std::fflush(stdout);
  } catch (const QSXException &) {
    return 2;
  }
  return 0;
}
