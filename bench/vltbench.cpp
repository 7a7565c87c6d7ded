// Benchmark of the n-gram engine: builds a text index (code page 34, bigrams, one document per
// file) from a directory of text files through the creation exports, then runs a query file
// through VLTsearchIndex and the result handles, and prints documents/s, MB/s, index bytes, peak
// memory and per-query p50/p95. A measuring program, not a product feature.
//
// Usage: kovvltbench [-q] [-h HITS_FILE] [-l] [-m BYTES] CORPUS_DIR QUERIES_FILE WORK_DIR [REPEATS [POOL_MB]]
// -m sets the bytes of hits a result keeps in memory before it spills (default 8,000,000, what the
// search program's own searches ask for); -q runs the queries on the index a previous run left in WORK_DIR; -h writes every query's hits
// (document, position, length) to HITS_FILE, for comparing two builds; -l then times the long
// query families (fuzzy phrase, AND chain, proximity chain of "the") at 256 bytes, 1 KB and 4 KB
// and prints the growth of their CPU time per doubling (a size is skipped once the one before took
// over 60 s). Per query the table gives the p50 and p95 of the wall clock and the p50 of the
// thread's CPU time.
// The query file holds lines "ID<tab>KIND<tab>QUERY" in a common boolean syntax (AND, OR, NOT,
// "phrases", prefix*, NEAR(a b, n)); each is translated into the condition language: AND '*',
// OR '+', NOT '-', phrases quoted, prefixes with the any-length mask '*', NEAR as same-sentence
// proximity "*0". Queries whose meaning changes in translation are listed; a line of KIND "raw"
// holds condition-language text, run as it is.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/queryfile.h"
#include "ngram/build/vltcreate.h"
#include "ngram/search/vltdriver.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU time of the calling thread in ms: less swayed than the wall clock by other work on a shared
// machine (waits for the processor are not counted).
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Translated {
  std::string text;
  std::string note;  // why the meaning differs, empty when it does not
};

// Splits the common syntax into tokens: quoted phrases, NEAR(...) groups, parentheses, words.
Translated translate(const std::string &q) {
  Translated out;
  size_t i = 0;
  auto emit = [&](const std::string &s) {
    if (!out.text.empty()) out.text += ' ';
    out.text += s;
  };
  while (i < q.size()) {
    char c = q[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '"') {
      size_t e = q.find('"', i + 1);
      if (e == std::string::npos) e = q.size();
      emit(q.substr(i, e + 1 - i));
      i = e + 1;
    } else if (q.compare(i, 5, "NEAR(") == 0) {
      size_t e = q.find(')', i);
      if (e == std::string::npos) e = q.size();
      std::string inner = q.substr(i + 5, e - i - 5);
      std::string words = inner.substr(0, inner.find(','));
      std::istringstream ws(words);
      std::string w, group;
      while (ws >> w) group += (group.empty() ? "" : " *0 ") + w;
      emit("( " + group + " )");
      out.note = "NEAR distance as same-sentence proximity";
      i = e + 1;
    } else if (c == '(' || c == ')') {
      emit(std::string(1, c));
      ++i;
    } else {
      size_t e = i;
      while (e < q.size() && q[e] != ' ' && q[e] != '\t' && q[e] != '(' && q[e] != ')') ++e;
      std::string w = q.substr(i, e - i);
      if (w == "AND") emit("*");
      else if (w == "OR") emit("+");
      else if (w == "NOT") emit("-");
      else emit(w);
      i = e;
    }
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

bool readFile(const fs::path &p, std::string *out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

}  // namespace

// Runs one condition-language query once; answers the documents found (-1 on failure) and its
// time, and appends its hits to `hits` when given.
int32_t gResultMemory = 8000000;  // -m

int32_t runQuery(VLT_SEARCHHANDLE **handle, const std::string &work, const std::string &text, double *ms,
                 std::string *hits, VLT_STATUS *st, double *cpuMs = nullptr) {
  VLT_COND cond;
  std::memset(&cond, 0, sizeof cond);
  cond.codepage = 34;
  cond.cond_type = 2;
  cond.query = text.c_str();
  VLT_RESULT res;
  std::memset(&res, 0, sizeof res);
  res.res_type = 2;
  res.res_dataform = 1;
  res.res_handle_memory = gResultMemory;
  const Clock::time_point a = Clock::now();
  const double cpu0 = threadCpuMs();
  VLTsearchIndex(handle, "bench", work.c_str(), work.c_str(), cond, nullptr, nullptr, nullptr, &res, st);
  const int rc = st->retcode;
  int32_t n = 0;
  if (st->retcode == 0 && res.res_handle) {
    VLTsearchIndex_OpenResult(res.res_handle, nullptr, st);
    for (;;) {
      VLT_OCC *occ = nullptr;
      int32_t k = 0;
      VLTsearchIndex_LookResult_Doc(res.res_handle, -1, &occ, &k, nullptr, nullptr, st);
      if (st->retcode != 0) break;
      ++n;
      for (int32_t i = 0; hits && i < k; ++i)
        *hits += std::to_string(occ[i].occ_doc) + " " + std::to_string(occ[i].occ_pos) + " " +
                 std::to_string(occ[i].occ_len) + "\n";
    }
    VLTsearchIndex_CloseResult(res.res_handle, nullptr, st);
    VLTsearchIndex_ReleaseResult(res.res_handle, st);
  }
  *ms = seconds(a, Clock::now()) * 1000.0;
  if (cpuMs) *cpuMs = threadCpuMs() - cpu0;
  st->retcode = rc;
  return rc == 0 ? n : -1;
}

// The long query families at 256 bytes, 1 KB and 4 KB: seconds and growth per doubling.
void longQueries(VLT_SEARCHHANDLE **handle, const std::string &work, VLT_STATUS *st) {
  struct Family {
    const char *name, *head, *sep, *tail;
  };
  const Family families[] = {{"fuzzy phrase", "\"the", " the", "\"%1"},
                             {"AND chain", "the", " * the", ""},
                             {"proximity chain", "the", " *0 the", ""}};
  std::printf("%-16s %7s %6s %10s %10s %8s  %s\n", "long family", "bytes", "docs", "seconds", "cpu s", "growth",
              "(of cpu s per doubling)");
  for (const Family &f : families) {
    double prevSec = -1, prevCpu = -1;
    size_t prevLen = 0;
    for (size_t target : {256u, 1024u, 4096u}) {
      std::string q = f.head;
      while (q.size() + std::strlen(f.sep) + std::strlen(f.tail) <= target) q += f.sep;
      q += f.tail;
      if (prevSec > 60) {
        std::printf("%-16s %7zu %6s %10s %10s %8s\n", f.name, q.size(), "-", "skipped", "-", "-");
        continue;
      }
      double ms = 0, cpuMs = 0;
      const int32_t n = runQuery(handle, work, q, &ms, nullptr, st, &cpuMs);
      const double sec = ms / 1000.0, cpu = cpuMs / 1000.0;
      char growth[32] = "-";
      if (prevCpu > 0 && n >= 0)
        std::snprintf(growth, sizeof growth, "%.2fx",
                      std::pow(cpu / prevCpu, 1.0 / std::log2(static_cast<double>(q.size()) / prevLen)));
      if (n < 0)
        std::printf("%-16s %7zu %6s %10.3f %10.3f %8s  failed %d/%d\n", f.name, q.size(), "-", sec, cpu, "-",
                    st->retcode, st->errcode);
      else
        std::printf("%-16s %7zu %6d %10.3f %10.3f %8s\n", f.name, q.size(), n, sec, cpu, growth);
      prevSec = sec;
      prevCpu = cpu;
      prevLen = q.size();
    }
  }
}

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show while a long run goes on
  bool queriesOnly = false, longFamilies = false;
  std::string hitsFile;
  // "-h" alone asks for the usage; "-h HITS_FILE" names the hits file.
  const bool asked = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "--help") == 0);
  for (;;) {
    if (argc > 1 && std::strcmp(argv[1], "-q") == 0) {
      queriesOnly = true;
      --argc, ++argv;
    } else if (argc > 1 && std::strcmp(argv[1], "-l") == 0) {
      longFamilies = true;
      --argc, ++argv;
    } else if (argc > 2 && std::strcmp(argv[1], "-m") == 0) {
      gResultMemory = std::max(0, std::atoi(argv[2]));
      argc -= 2, argv += 2;
    } else if (argc > 2 && std::strcmp(argv[1], "-h") == 0) {
      hitsFile = argv[2];
      argc -= 2, argv += 2;
    } else {
      break;
    }
  }
  if (argc < 4) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: %s [-q] [-h HITS_FILE] [-l] [-m BYTES] CORPUS_DIR QUERIES_FILE WORK_DIR [REPEATS [POOL_MB]]\n",
                 argv[0]);
    return asked ? 0 : 2;
  }
  const std::string corpus = argv[1], queries = argv[2], work = argv[3];
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  std::error_code ec;
  fs::create_directories(work, ec);
  VLT_STATUS st;
  if (!queriesOnly) {
  for (const auto &e : fs::directory_iterator(work, ec))
    if (e.path().filename().string().rfind("bench.", 0) == 0 || e.path().filename().string()[0] == '!')
      fs::remove(e.path(), ec);

  std::vector<fs::path> files;
  for (const auto &e : fs::recursive_directory_iterator(corpus, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  // ---- Creation ----
  VLT_CPARM cp;
  std::memset(&cp, 0, sizeof cp);
  cp.index_type = 2;
  cp.codepage = 34;
  cp.disable = 1;
  VLT_SYSPARM sp;
  std::memset(&sp, 0, sizeof sp);
  sp.displaylog = 'N';
  if (argc > 5) sp.poolsize = std::atoi(argv[5]) * 1024 * 1024;  // the creation pool in bytes
  void *cw = nullptr;
  int32_t cur = 0;
  const Clock::time_point t0 = Clock::now();
  VLTcreateIndexInit(&cw, "bench", work.c_str(), work.c_str(), 'N', 'B', &cp, &sp, &cur, &st);
  if (st.retcode != 0) {
    std::fprintf(stderr, "create init failed: %d/%d %s\n", st.retcode, st.errcode, st.errfname1);
    return 1;
  }
  int64_t bytes = 0;
  int32_t docs = 0, failed = 0;
  std::string text;
  for (const fs::path &p : files) {
    if (!readFile(p, &text)) continue;
    int32_t start = 0;
    VLTcreateIndexOneDoc(cw, text.data(), static_cast<int32_t>(text.size()), docs + 1, &start, nullptr, &st);
    if (st.retcode != 0) {
      ++failed;
      if (failed < 5) std::fprintf(stderr, "document %s: %d/%d\n", p.c_str(), st.retcode, st.errcode);
      continue;
    }
    ++docs;
    bytes += static_cast<int64_t>(text.size());
  }
  VLT_createIndexLast(cw, &st);
  if (st.retcode != 0) std::fprintf(stderr, "create last failed: %d/%d\n", st.retcode, st.errcode);
  VLT_createIndexTerm(cw, st.retcode == 0 ? 'G' : 'C', &st);
  const Clock::time_point t1 = Clock::now();
  if (st.retcode != 0) {
    std::fprintf(stderr, "create failed: %d/%d %s\n", st.retcode, st.errcode, st.errfname1);
    return 1;
  }
  int64_t indexBytes = 0;
  for (const auto &e : fs::directory_iterator(work, ec))
    if (e.path().filename().string().rfind("bench.", 0) == 0) indexBytes += static_cast<int64_t>(e.file_size(ec));
  const double ct = seconds(t0, t1);
  std::printf("creation: %d documents (%d refused), %.1f MB in %.2f s: %.0f documents/s, %.2f MB/s\n", docs, failed,
              static_cast<double>(bytes) / 1e6, ct, docs / ct, static_cast<double>(bytes) / 1e6 / ct);
  std::printf("index bytes: %lld\n", static_cast<long long>(indexBytes));
  std::printf("peak memory after creation: %ld KiB\n", peakKiB());
  }

  // ---- Queries ----
  std::ifstream qf(queries);
  VLT_SEARCHHANDLE *handle = nullptr;
  std::vector<double> medians, cpuMedians;
  std::vector<std::string> notes;
  std::string allHits;
  std::printf("%-4s %-8s %8s %9s %9s %9s  %s\n", "id", "kind", "docs", "p50 ms", "p95 ms", "cpu p50", "condition");
  std::string id, kind, query;
  while (kov_next_query(qf, id, kind, query)) {
    // KIND "raw": the query is condition-language text already.
    Translated tr = kind == "raw" ? Translated{query, ""} : translate(query);
    if (!tr.note.empty()) notes.push_back(id + " (" + query + "): " + tr.note);
    std::vector<double> times, cpuTimes;
    int32_t found = -1;
    int rc = 0, errc = 0;
    for (int r = 0; r < repeats; ++r) {
      double ms = 0, cpu = 0;
      std::string qhits;
      found = runQuery(&handle, work, tr.text, &ms, r == 0 && !hitsFile.empty() ? &qhits : nullptr, &st, &cpu);
      cpuTimes.push_back(cpu);
      rc = st.retcode;
      errc = st.errcode;
      times.push_back(ms);
      if (r == 0) allHits += id + "\n" + qhits;
    }
    double p50 = percentile(times, 0.5), p95 = percentile(times, 0.95);
    medians.push_back(p50);
    const double cpu50 = percentile(cpuTimes, 0.5);
    cpuMedians.push_back(cpu50);
    if (rc != 0) notes.push_back(id + " (" + query + "): search failed " + std::to_string(rc) + "/" + std::to_string(errc));
    std::printf("%-4s %-8s %8d %9.3f %9.3f %9.3f  %s\n", id.c_str(), kind.c_str(), found, p50, p95, cpu50,
                tr.text.c_str());
  }
  if (!hitsFile.empty()) {
    std::ofstream hf(hitsFile, std::ios::binary);
    hf << allHits;
  }
  if (longFamilies) longQueries(&handle, work, &st);
  VLTsearchIndex_Release(&handle, &st);
  std::printf("queries: %zu, median of per-query p50: %.3f ms, p95 of per-query p50: %.3f ms\n", medians.size(),
              percentile(medians, 0.5), percentile(medians, 0.95));
  std::printf("thread CPU: median of per-query p50: %.3f ms, p95 of per-query p50: %.3f ms\n",
              percentile(cpuMedians, 0.5), percentile(cpuMedians, 0.95));
  std::printf("peak memory: %ld KiB\n", peakKiB());
  for (const std::string &n : notes) std::printf("listed: %s\n", n.c_str());
  return 0;
}
