// kovroadbench: the whole road of a corpus through the client API layer (bench/roadbench runs it
// against a demonstration instance, beside the FTS5 peer's indexing). It schedules every regular
// file below the document directory (its path below the directory is the document id) on an
// existing index, starts the update and waits until every document is indexed or reported,
// and prints the time of the scheduling (documents/s and requests sent), of the update and of
// the whole road.
//
//   kovroadbench <service> <index> <document directory> <seconds> [single]
//
// "single" schedules one document a request, the way that costs one request per id; its mean
// time per request over the first and the last tenth of the requests shows whether a request's
// cost grows with the queue. Exit codes: 0 done, 1 not done within the seconds, 2 bad
// arguments, else the return code of the failed client API call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "programs/tools/toolframe.h"
#include "programs/tools/toolsession.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The ids of the regular files below `root` (at most 250 bytes each), sorted.
std::vector<std::string> documentIds(const std::string &root) {
  namespace fs = std::filesystem;
  std::vector<std::string> ids;
  std::error_code ec;
  const std::string base = fs::path(root).lexically_normal().generic_string();
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string id = it->path().lexically_normal().generic_string();
    if (id.compare(0, base.size(), base) != 0) continue;
    id.erase(0, base.size());
    if (!id.empty() && id[0] == '/') id.erase(0, 1);
    if (!id.empty() && id.size() <= 250) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

double meanMs(const std::vector<double> &v, size_t from, size_t to) {
  if (to <= from) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += v[i];
  return sum * 1000 / static_cast<double>(to - from);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5 || argc > 6 || (argc == 6 && std::strcmp(argv[5], "single") != 0)) {
    const bool asked = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "--help") == 0);
    std::fprintf(asked ? stdout : stderr,
                 "usage: kovroadbench <service> <index> <document directory> <seconds> [single]\n");
    return asked ? 0 : 2;
  }
  const bool single = argc == 6;
  const int seconds = std::atoi(argv[4]);
  const std::vector<std::string> ids = documentIds(argv[3]);
  if (ids.empty() || seconds < 1) {
    std::fprintf(stderr, "kovroadbench: no documents in %s\n", argv[3]);
    return 2;
  }
  const int32_t kUpdateFunction = 3;
  try {
    QSXToolSession session(argv[1]);
    session.beginSession();
    session.openIndex(argv[2]);
    const Clock::time_point start = Clock::now();
    size_t requests = 0;
    std::vector<double> perRequest;
    if (single) {
      perRequest.reserve(ids.size());
      for (const std::string &id : ids) {
        const Clock::time_point at = Clock::now();
        session.scheduleDocument(id);
        perRequest.push_back(secondsSince(at));
      }
      requests = ids.size();
    } else {
      requests = session.scheduleDocuments(ids);
    }
    const double scheduling = secondsSince(start);
    std::printf("documents     %zu\n", ids.size());
    std::printf("scheduling    %.3f s  %.0f documents/s  %zu requests  %.2f ms per request\n",
                scheduling, static_cast<double>(ids.size()) / scheduling, requests,
                scheduling * 1000 / static_cast<double>(requests));
    if (single) {
      const size_t tenth = std::max<size_t>(1, perRequest.size() / 10);
      std::printf("per request   first tenth %.2f ms, last tenth %.2f ms\n", meanMs(perRequest, 0, tenth),
                  meanMs(perRequest, perRequest.size() - tenth, perRequest.size()));
    }
    std::fflush(stdout);
    const Clock::time_point updateStart = Clock::now();
    session.updateIndex();
    const Clock::time_point end = updateStart + std::chrono::seconds(seconds);
    QSXToolIndexStatus status;
    for (;;) {
      status = session.getIndexStatus();
      int running = 0;
      session.getIndexFunctionStatus(kUpdateFunction, &running);
      const uint32_t done = status.primaryDocuments + status.secondaryDocuments + status.documentMessages;
      if (status.scheduledRequests == 0 && running <= 0 && done >= ids.size()) break;
      if (Clock::now() > end) {
        std::fprintf(stderr,
                     "kovroadbench: after %d s %u of %zu documents done, %u requests scheduled, "
                     "update %s\n",
                     seconds, done, ids.size(), status.scheduledRequests,
                     running > 0 ? "running" : "not running");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double update = secondsSince(updateStart);
    const double road = secondsSince(start);
    session.closeIndex();
    session.endSession();
    std::printf("update        %.3f s  (indexed %u, messages %u)\n", update,
                status.primaryDocuments + status.secondaryDocuments, status.documentMessages);
    std::printf("whole road    %.3f s\n", road);
  } catch (const QSXAdminException &e) {
    std::fprintf(stderr, "kovroadbench: %s (%d)\n", e.name, static_cast<int>(e.rc));
    return e.rc;
  }
  return 0;
}
