// kovloadbench: one client of the load benchmark (bench/loadbench runs N of them at once against
// a demonstration instance). It opens one session and one index through the tools' client
// object, runs the same search M times and prints the time of each search in microseconds, one
// a line, after the line "searches <M> found <count of the last search> cpu <microseconds>
// begin <ns> end <ns>": the processor time (user and system) of the client from the session's
// start to its end, and the monotonic clock at both. The process's own start-up (loading its
// libraries) stays out of both, as it is no part of a search. When KOV_LOAD_START holds a
// monotonic clock time in nanoseconds, the session starts no earlier than then, so that clients
// started one after the other begin together.
//
//   kovloadbench <service> <index> <searches> <term text>
//
// Exit codes: 0 done, 2 bad arguments, else the return code of the failed client API call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "programs/tools/toolframe.h"
#include "programs/tools/toolsession.h"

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
  if (const char *start = std::getenv("KOV_LOAD_START")) {
    const long long ns = std::atoll(start);
    if (ns > 0)
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
  }
  const std::clock_t cpuBegin = std::clock();
  const auto begin = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point end;
  try {
    QSXToolSession session(argv[1]);
    session.beginSession();
    session.openIndex(argv[2]);
    for (long i = 0; i < searches; ++i) {
      const auto start = std::chrono::steady_clock::now();
      found = session.search(args, 100).count;
      micros.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()));
    }
    session.closeIndex();
    session.endSession();
    end = std::chrono::steady_clock::now();
  } catch (const QSXAdminException &e) {
    std::fprintf(stderr, "kovloadbench: %s (%d)\n", e.name, static_cast<int>(e.rc));
    return e.rc;
  }
  const long cpu =
      static_cast<long>(static_cast<double>(std::clock() - cpuBegin) * 1e6 / CLOCKS_PER_SEC);
  const auto ns = [](std::chrono::steady_clock::time_point t) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  std::printf("searches %ld found %u cpu %ld begin %lld end %lld\n", searches, found, cpu,
              ns(begin), ns(end));
  for (long us : micros) std::printf("%ld\n", us);
  return 0;
}
