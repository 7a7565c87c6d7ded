// kovidxbench: the indexing benchmark. Builds a precise native index from a directory of text
// files through the native indexing engine (an update collection that creates the index), with
// the plain word splitter standing in for the linguistic processing, and prints documents/s,
// MB/s, index bytes, peak memory and the time of each phase.
//
// Usage: kovidxbench <directory> [--keep <index directory>] [--fold]
//                    [--queries <file> --direct [--runs <n>] [--oracle <directory>]]
//        kovidxbench <directory> --update [--copies <n>] [--threshold <n>] [--slice <n>]
//                    [--keep <directory>] [--queries <file> [--runs <n>] [--oracle <directory>]]
//   --update indexes the directory through the update run of a native index in a temporary
//   instance instead (bench/updatemode.h): the library module reads the files, the linguistic
//   services analyse them; --copies indexes n copies of the directory as one corpus,
//   --threshold and --slice set UpdateThreshold and UpdateSlice; --keep copies the index's data
//   directory there at the end; --queries runs the query file once on the new index.
//   Every regular file below the directory (in path order) is one document; its id is its path
//   relative to the directory. Words are those of the plain word splitter
//   (engine/update/wordsplitter.h), all in section 1, language 6011, code page 819.
//   The index is written into a fresh temporary directory that is removed at the end, unless
//   --keep names a directory to write it to (created when missing, kept).
//   --fold (with --direct for queries) writes the ASCII letters of the text (and of the query words) in lower case, so that
//   the index folds case as the FTS5 peer of ../shared/bench/peer does (the word rule is
//   otherwise the same).
//   --ling afterwards runs the files through the linguistic services into a fresh index under
//   "UPDATE:PREC" and under "UPDATE:LING" and prints their documents/s and MB/s (bench/lingmode.h).
//   --queries runs the queries of a query file on the new index afterwards, each n times
//   (default 20), and prints per query the documents found and the p50 and p95 times
//   (bench/querymode.h): on the index of the update mode (which --queries implies) through the
//   query input and the native internal query, as the server searches; with --direct on the
//   directly built index, the runtime's internal query text sent to a kernel session of its own.
//   --oracle compares each query's documents with the peer's lists <directory>/<id>.txt (paths
//   relative to the corpus directory, as the document ids are).
//
// Design: one collection of the engine: per file startDocument, the splitter's words into
// putWordEntry (the word work files), endDocument; then
// endCollection sorts the work files and merges them into the index tables. Working memory is
// the engine's buffers and the one reused file buffer, whatever the size of the corpus.
// Timing covers reading, splitting, the work files, the sorts and the merges, on one thread; the
// processor time of the process is printed too, since a shared machine stretches the
// wall-clock figures.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/lingmode.h"
#include "bench/querymode.h"
#include "bench/updatemode.h"
#include "common/base/fileops.h"
#include "common/base/syscalls.h"
#include "engine/kernel/fileprim.h"
#include "engine/update/indexingengine.h"
#include "engine/update/wordsplitter.h"
#include "services/error/exception.h"
#include "services/records/documentid.h"

namespace fs = std::filesystem;

namespace {

// A read buffer reused between files, grown only, with kSlack bytes beyond `size`: after a read
// the kSlack bytes past the text are zero, so that eight bytes can be read from any position of
// the text. Its memory is not cleared: pages are touched only as far as the largest file reaches.
struct ReadBuffer {
  static constexpr size_t kSlack = 8;
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

// Reads a whole file into `buffer`; false when it can't. Open, read, close: a read of a regular
// file answers fewer bytes than asked only at the end of the file, so a read that leaves room in
// the buffer is the last one (a full buffer grows and the reading goes on).
bool readFile(const char *f, ReadBuffer *buffer, size_t *size) {
  int err = 0;
  CoUniqueFd fd(coFileOpenLocked(f, CO_KOPEN_READ, &err));
  if (!fd.valid()) return false;
  if (buffer->size == 0) {
    buffer->data.reset(new char[(size_t{1} << 20) + ReadBuffer::kSlack]);
    buffer->size = size_t{1} << 20;
  }
  size_t have = 0;
  for (;;) {
    ptrdiff_t got;
    do got = coSysCalls().read(fd.get(), buffer->data.get() + have, buffer->size - have);
    while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    have += static_cast<size_t>(got);
    if (have < buffer->size) break;
    std::unique_ptr<char[]> larger(new char[2 * buffer->size + ReadBuffer::kSlack]);
    std::memcpy(larger.get(), buffer->data.get(), have);
    buffer->data = std::move(larger);
    buffer->size *= 2;
  }
  std::memset(buffer->data.get() + have, 0, ReadBuffer::kSlack);
  *size = have;
  return fd.close() == 0;
}

double cpuSince(std::clock_t t) { return static_cast<double>(std::clock() - t) / CLOCKS_PER_SEC; }

// The native engine with the time of each end-of-collection step.
class TimedEngine : public QSXIndexingEngine {
public:
  double sort = 0, words = 0, merge = 0, pairs = 0, lists = 0;
  void sortWORFiles(Wubseqrb *rb) override { timed(sort, [&] { QSXIndexingEngine::sortWORFiles(rb); }); }
  void updateWords(Wubseqrb *rb) override { timed(words, [&] { QSXIndexingEngine::updateWords(rb); }); }
  void updateUP44(Wubseqrb *rb, Wubseqrb *check) override {
    timed(merge, [&] { QSXIndexingEngine::updateUP44(rb, check); });
  }
  void updateControlRecords(Wubseqrb *rb) override {
    timed(pairs, [&] { QSXIndexingEngine::updateControlRecords(rb); });
  }
  void updateUP70(Wubseqrb *rb, Wubseqrb *check) override {
    timed(lists, [&] { QSXIndexingEngine::updateUP70(rb, check); });
  }

private:
  template <class F> static void timed(double &to, F f) {
    const auto t = std::chrono::steady_clock::now();
    f();
    to += secondsSince(t);
  }
};

} // namespace

int main(int argc, char **argv) {
  std::string keepDir, queryFile;
  KovQueryOptions queryOptions;
  KovUpdateOptions updateOptions;
  bool updateMode = false, direct = false;
  int &runs = queryOptions.runs;
  const bool asked = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "--help") == 0);
  bool usage = argc < 2 || asked;
  bool lingPasses = false;
  for (int k = 2; k < argc && !usage; ++k) {
    if (std::strcmp(argv[k], "--ling") == 0) {
      lingPasses = true;
      continue;
    }
    if (std::strcmp(argv[k], "--fold") == 0) {
      queryOptions.fold = true;
      continue;
    }
    if (std::strcmp(argv[k], "--update") == 0) {
      updateMode = true;
      continue;
    }
    if (std::strcmp(argv[k], "--direct") == 0) {
      direct = true;
      continue;
    }
    if (k + 1 >= argc) usage = true;
    else if (std::strcmp(argv[k], "--keep") == 0) keepDir = updateOptions.keepDir = argv[k + 1];
    else if (std::strcmp(argv[k], "--queries") == 0) queryFile = argv[k + 1];
    else if (std::strcmp(argv[k], "--runs") == 0) runs = std::atoi(argv[k + 1]);
    else if (std::strcmp(argv[k], "--oracle") == 0) queryOptions.oracleDir = argv[k + 1];
    else if (std::strcmp(argv[k], "--copies") == 0) updateOptions.copies = std::atoi(argv[k + 1]);
    else if (std::strcmp(argv[k], "--threshold") == 0) updateOptions.threshold = std::strtoul(argv[k + 1], nullptr, 10);
    else if (std::strcmp(argv[k], "--slice") == 0) updateOptions.slice = std::strtoul(argv[k + 1], nullptr, 10);
    else usage = true;
    ++k;
  }
  if (usage || runs < 1 || runs > 100000 || updateOptions.copies < 1 || updateOptions.copies > 64 ||
      (direct && (updateMode || queryFile.empty())) || (queryOptions.fold && !queryFile.empty() && !direct)) {
    std::fprintf(asked ? stdout : stderr, "usage: kovidxbench <directory> [--keep <index directory>] [--fold] [--queries <file> --direct "
                         "[--runs <n>] [--oracle <directory>]]\n"
                         "       kovidxbench <directory> --update [--copies <n>] [--threshold <n>] [--slice <n>] "
                         "[--queries <file> [--runs <n>] [--oracle <directory>]]\n");
    return asked ? 0 : 2;
  }
  if (!queryFile.empty() && !direct) {
    updateMode = true;
    updateOptions.afterUpdate = [&](QSXSMEnvironment &env, const std::string &index) {
      return kov_run_native_queries(env, index, queryFile, queryOptions);
    };
  }
  if (updateMode) return kov_run_update_mode(argv[1], updateOptions);
  std::error_code ec;
  const fs::path corpus = argv[1];
  fs::path out;
  const bool keep = !keepDir.empty();
  if (keep) {
    out = keepDir;
  } else {
    std::random_device rd;
    out = fs::temp_directory_path() / ("kovidxbench-" + std::to_string(rd()));
  }
  fs::create_directories(out / "work", ec);
  if (ec) {
    std::fprintf(stderr, "kovidxbench: cannot make %s\n", out.c_str());
    return 2;
  }
  std::string dir = out.string();
  if (dir.back() != '/') dir += '/';
  BenchResolver resolver(dir);
  qsx_set_directory_resolver(&resolver);

  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  uint64_t bytes = 0;
  uint32_t number = 0;
  uint64_t wordCount = 0;
  ReadBuffer text;
  std::vector<std::string> ids(1);
  std::vector<fs::path> lingFiles; // only for --ling: the paths, less lingPrefix bytes the ids
  size_t lingPrefix = 0;
  std::string failed;
  double readSeconds = 0, readCpu = 0;
  TimedEngine engine;
  try {
    engine.init(QSX_ACTIVE_DB_NONE, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("BENCH", 5), 1, nullptr, QSXACTIVE);
    engine.startCollection();
    QSXWordEntry entry;  // reused for every word
    entry.SecId = 1;
    entry.Lang = 6011;
    // The files as the walk finds them: the list of every path is never held.
    const bool walked = kov_walk_files(
        corpus,
        [&](const std::string &path, const std::string &id) {
          size_t size = 0;
          if (!readFile(path.c_str(), &text, &size)) return true;
          if (queryOptions.fold)
            for (size_t i = 0; i < size; ++i)
              if (text.data[i] >= 'A' && text.data[i] <= 'Z') text.data[i] = static_cast<char>(text.data[i] - 'A' + 'a');
          if (lingPasses) {
            lingFiles.push_back(path);
            lingPrefix = path.size() - id.size();
          }
          if (id.size() > 1024) return true;
          engine.startDocument(QSXDocumentID(id.data(), static_cast<unsigned short>(id.size())));
          entry.Doc = static_cast<uint32_t>(engine.get_documentNumber());
          QSXSplitCounters counters;
          const uint8_t *t = reinterpret_cast<const uint8_t *>(text.data.get());
          wordCount += qsx_split_words(size, QSXWordEntry::kMaxWord, counters, [&](size_t i) -> uint32_t { return t[i]; },
                                       [&](size_t first, uint32_t n, const QSXSplitCounters &c) {
                                         std::memcpy(entry.word, t + first, n);
                                         entry.WLen = static_cast<uint8_t>(n);
                                         entry.compacted = 1;
                                         entry.paragraphCounter = c.paragraph;
                                         entry.sentenceCounter = c.sentence;
                                         entry.wordCounter = c.word;
                                         (void)engine.putWordEntry(entry);
                                       });
          engine.endDocument();
          ++number;
          bytes += size;
          if (!queryOptions.oracleDir.empty()) ids.push_back(id);
          return true;
        },
        ec);
    if (!walked || number == 0) {
      qsx_set_directory_resolver(nullptr);
      if (!keep) fs::remove_all(out, ec);
      std::fprintf(stderr, "kovidxbench: no files in %s\n", argv[1]);
      return 2;
    }
    readSeconds = secondsSince(start);
    readCpu = cpuSince(cpuStart);
    long primary = 0, update = 0;
    engine.endCollection(&primary, &update);
  } catch (const QSXException &e) {
    failed = std::to_string(e.errorId()) + " " + (e.text() ? e.text() : "");
  }
  const double total = secondsSince(start);
  const double cpu = cpuSince(cpuStart);
  uint64_t indexBytes = 0;
  for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) indexBytes += it->file_size(ec);
  if (!failed.empty()) {
    qsx_set_directory_resolver(nullptr);
    if (!keep) fs::remove_all(out, ec);
    std::fprintf(stderr, "kovidxbench: indexing failed: %s\n", failed.c_str());
    return 1;
  }
  const double endSeconds = total - readSeconds;
  const double steps = engine.sort + engine.words + engine.merge + engine.pairs + engine.lists;
  std::printf("documents       %u\n", number);
  std::printf("input bytes     %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("word entries    %llu\n", static_cast<unsigned long long>(wordCount));
  std::printf("seconds         %.3f (read, split and work files %.3f, end of collection %.3f)\n", total, readSeconds,
              endSeconds);
  std::printf("  phases        sort %.3f, word update %.3f, key merge %.3f, pair tables %.3f, document lists %.3f, "
              "other %.3f\n",
              engine.sort, engine.words, engine.merge, engine.pairs, engine.lists, endSeconds - steps);
  std::printf("cpu seconds     %.3f (read, split and work files %.3f, end of collection %.3f)\n", cpu, readCpu,
              cpu - readCpu);
  std::printf("documents/s     %.0f (per cpu second %.0f)\n", total > 0 ? number / total : 0.0,
              cpu > 0 ? number / cpu : 0.0);
  std::printf("MB/s            %.2f (per cpu second %.2f)\n", total > 0 ? bytes / 1e6 / total : 0.0,
              cpu > 0 ? bytes / 1e6 / cpu : 0.0);
  std::printf("index bytes     %llu\n", static_cast<unsigned long long>(indexBytes));
  std::printf("peak memory KiB %llu\n", static_cast<unsigned long long>(peakMemoryKiB()));
  int status = 0;
  if (!queryFile.empty()) {
    std::fflush(stdout);
    if (!queryOptions.oracleDir.empty()) queryOptions.documentIds = &ids;
    status = kov_run_queries("BENCH", queryFile, queryOptions);
  }
  qsx_set_directory_resolver(nullptr);
  if (!keep) fs::remove_all(out, ec);
  if (lingPasses && status == 0) status = kov_run_ling_passes(lingFiles, lingPrefix);
  return status;
}
