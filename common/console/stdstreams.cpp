// The process's standard streams without the iostream globals (see stdstreams.h).
#include "common/console/stdstreams.h"

#include <cstdio>
#include <ext/stdio_sync_filebuf.h>

namespace {
using SyncBuf = __gnu_cxx::stdio_sync_filebuf<char>;

// Built once, on first use; never destroyed (see the header).
struct StdStreams {
  SyncBuf inBuf{stdin};
  SyncBuf outBuf{stdout};
  SyncBuf errBuf{stderr};
  std::istream in{&inBuf};
  std::ostream out{&outBuf};
  std::ostream err{&errBuf};
  StdStreams() {
    in.tie(&out);
    err.setf(std::ios_base::unitbuf);
    err.tie(&out);
  }
};

StdStreams &streams() {
  static StdStreams *const s = new StdStreams;
  return *s;
}
}  // namespace

std::ostream &coStdout() { return streams().out; }
std::ostream &coStderr() { return streams().err; }
std::istream &coStdin() { return streams().in; }
