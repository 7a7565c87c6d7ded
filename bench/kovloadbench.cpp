// kovloadbench: one client of the load benchmarks (bench/loadbench and bench/xapianbench run N of
// them at once against a demonstration instance). It opens one session and one index through the
// tools' client object, searches once (the conversation and the index are then ready, as a
// peer's client is once it has connected and searched once), runs the same search M times and
// prints the time of each search in microseconds, one a line, after the line "searches <M> found
// <count of the last search> cpu <microseconds> begin <ns> end <ns>": the processor time (user
// and system) of the client over the M searches, and the monotonic clock at their start and end.
// With KOV_LOAD_SYNC naming a directory, the clients begin together and the server's processor
// time can be read over their searches alone: once ready, a client makes "ready.<pid>" there and
// waits for the file "go", which holds the monotonic time in nanoseconds at which the searches
// begin; after them it prints its lines, makes "done.<pid>" and waits for the file "end" before it
// closes the index and ends the session. Each wait gives up after a minute.
//
//   kovloadbench <service> <index> <searches> <term text>
//
// Exit codes: 0 done, 2 bad arguments, 3 a wait given up, else the return code of the failed
// client API call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/os/process.h"
#include "programs/tools/toolframe.h"
#include "programs/tools/toolsession.h"

namespace {

// Makes the empty file `name` in the directory `dir` (the benchmark's own, mode 0700).
bool mark(const std::string &dir, const std::string &name) {
  std::ofstream file(dir + "/" + name, std::ios::trunc);
  return static_cast<bool>(file);
}

// Waits up to a minute for the file `name` of the directory `dir`; its first number, or -1 when
// it does not come (0 when it holds none).
long long awaitFile(const std::string &dir, const char *name) {
  const std::string path = dir + "/" + name;
  for (int i = 0; i < 60000; ++i) {
    if (std::FILE *f = std::fopen(path.c_str(), "r")) {
      long long value = 0;
      if (std::fscanf(f, "%lld", &value) != 1) value = 0;
      std::fclose(f);
      return value;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    const bool asked = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "--help") == 0);
    std::fprintf(asked ? stdout : stderr, "usage: kovloadbench <service> <index> <searches> <term text>\n");
    return asked ? 0 : 2;
  }
  const long searches = std::atol(argv[3]);
  if (searches < 1) return 2;
  QSXToolSearchArgs args;
  args.term = argv[4];
  std::vector<long> micros;
  micros.reserve(static_cast<size_t>(searches));
  uint32_t found = 0;
  const char *syncDir = std::getenv("KOV_LOAD_SYNC");
  const std::string sync = syncDir ? syncDir : "";
  const std::string self = std::to_string(osCurrentProcessId());
  std::clock_t cpuBegin = 0, cpuEnd = 0;
  std::chrono::steady_clock::time_point begin, end;
  try {
    QSXToolSession session(argv[1]);
    session.beginSession();
    session.openIndex(argv[2]);
    found = session.search(args, 100).count;
    if (!sync.empty()) {
      if (!mark(sync, "ready." + self)) return 3;
      const long long ns = awaitFile(sync, "go");
      if (ns < 0) return 3;
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
    }
    cpuBegin = std::clock();
    begin = std::chrono::steady_clock::now();
    for (long i = 0; i < searches; ++i) {
      const auto start = std::chrono::steady_clock::now();
      found = session.search(args, 100).count;
      micros.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()));
    }
    end = std::chrono::steady_clock::now();
    cpuEnd = std::clock();
    const long cpu =
        static_cast<long>(static_cast<double>(cpuEnd - cpuBegin) * 1e6 / CLOCKS_PER_SEC);
    const auto ns = [](std::chrono::steady_clock::time_point t) {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    std::printf("searches %ld found %u cpu %ld begin %lld end %lld\n", searches, found, cpu,
                ns(begin), ns(end));
    for (long us : micros) std::printf("%ld\n", us);
    std::fflush(stdout);
    if (!sync.empty()) {
      if (!mark(sync, "done." + self) || awaitFile(sync, "end") < 0) return 3;
    }
    session.closeIndex();
    session.endSession();
  } catch (const QSXAdminException &e) {
    std::fprintf(stderr, "kovloadbench: %s (%d)\n", e.name, static_cast<int>(e.rc));
    return e.rc;
  }
  return 0;
}
