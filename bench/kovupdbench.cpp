// kovupdbench: the word side of an update collection. Writes a synthetic word stream through the
// word work files (QSXWordHandler::putWord), sorts them (sortWords) and merges them into a new
// update copy with the word update kernel (qsxup42); then a second collection of new documents
// is merged with the copy the first one wrote. Prints entries/s and MB/s of each phase, the
// bytes of the work files and of the tables, and the peak memory.
//
// Usage: kovupdbench [entries per collection, default 4000000] [--keep <directory>]
//   The stream: documents of 400 word occurrences, words drawn from a vocabulary of 60,000 words
//   of 2 to 12 letters with a skewed (Zipf-like) frequency, in section 1, language 6011.
//   The index is written into a fresh temporary directory, removed at the end unless --keep names
//   one to write it to.
// Timing is wall clock on one thread; the processor time of the process is printed too.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/fileprim.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/workarea.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/update/qsxup42.h"
#include "engine/update/wordhandler.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"

namespace fs = std::filesystem;

namespace {

uint64_t sizeOf(const std::string &dir, const char *prefix) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0) n += e.file_size();
  return n;
}

// One collection: `entries` occurrences of documents numbered from `firstDoc`, merged into copy
// `target` over the update copy `digit`.
bool collection(Zebsyscb *cb, const std::vector<std::string> &vocabulary, uint64_t entries,
                uint32_t firstDoc, char digit, char target, const std::string &dir, uint32_t seed) {
  cb->dbar->secondDB = digit;
  Wubalct *table = qsx_alct_create(cb);
  QSXCWA *cwa = nullptr;
  Wubseqrb rb{};
  if (!table || qsx_cwa_allocate_update(cb, cb, cb->dbar, &cwa, table, &rb) != 0) return false;
  cwa->dbd->mode = 'U';
  cwa->dbd->target = target;
  Wubactx ctx{cb, cb, table, 0};
  QSXWordHandler words;
  std::mt19937 random(seed);
  // Zipf-like ranks: rank = floor(V ^ u) - 1 for u uniform in [0, 1).
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const double logV = std::log(static_cast<double>(vocabulary.size()));
  QSXWordEntry e;
  e.compacted = 1;
  e.SecId = 1;
  e.Lang = 6011;
  uint64_t bytes = 0;
  auto t0 = std::chrono::steady_clock::now();
  words.openAndInitWordFiles(cb);
  for (uint64_t i = 0; i < entries; ++i) {
    const size_t rank = static_cast<size_t>(std::exp(uniform(random) * logV)) - 1;
    const std::string &w = vocabulary[rank < vocabulary.size() ? rank : vocabulary.size() - 1];
    std::memset(e.word + w.size(), 0, e.WLen > w.size() ? e.WLen - w.size() : 0);
    e.WLen = static_cast<uint8_t>(w.size());
    std::memcpy(e.word, w.data(), w.size());
    e.Doc = firstDoc + static_cast<uint32_t>(i / 400);
    const uint32_t k = static_cast<uint32_t>(i % 400);
    e.Par = static_cast<uint16_t>(1 + k / 100);
    e.Sen = static_cast<uint8_t>(1 + (k % 100) / 20);
    e.WorNo = static_cast<uint8_t>(1 + k % 20);
    words.putWord(e);
    bytes += w.size();
  }
  const double put = secondsSince(t0);
  t0 = std::chrono::steady_clock::now();
  words.sortWords(cb);
  const double sort = secondsSince(t0);
  const uint64_t sorted = sizeOf(dir + "work/", "kovswo");
  t0 = std::chrono::steady_clock::now();
  QSXUp42Counts counts;
  const int rc = qsxup42_update_words(&ctx, &words, &rb, &counts);
  const double merge = secondsSince(t0);
  qsx_alct_free(table);
  if (rc != 0) {
    std::fprintf(stderr, "qsxup42: %d %.5s\n", rc, rb.reason);
    return false;
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("collection into copy %c (update copy %c): %llu entries, %.1f MB of words, "
              "%.1f MB sorted work files\n",
              target, digit, static_cast<unsigned long long>(entries), mb, static_cast<double>(sorted) / 1e6);
  std::printf("  putWord   %7.3f s  %10.0f entries/s  %7.1f MB/s\n", put, entries / put, mb / put);
  std::printf("  sortWords %7.3f s  %10.0f entries/s\n", sort, entries / sort);
  std::printf("  qsxup42   %7.3f s  %10.0f entries/s  words %u, DOX units %u, COX writes %u\n", merge,
              entries / merge, counts.words, counts.doxUnits, counts.coxWrites);
  char dic[16], dox[16], cox[16];
  std::snprintf(dic, sizeof dic, "kovdic");
  std::snprintf(dox, sizeof dox, "kovdox");
  std::snprintf(cox, sizeof cox, "kovcox");
  std::printf("  tables: DIC %.1f MB, DOX %.1f MB, COX %.1f MB (all copies)\n",
              static_cast<double>(sizeOf(dir, dic)) / 1e6, static_cast<double>(sizeOf(dir, dox)) / 1e6,
              static_cast<double>(sizeOf(dir, cox)) / 1e6);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf("usage: kovupdbench [<entries>] [--keep <directory>]\n");
    return 0;
  }
  uint64_t entries = 4000000;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
    else entries = std::strtoull(argv[i], nullptr, 10);
  }
  std::string dir = keep;
  if (dir.empty()) {
    char pattern[] = "/tmp/kovupdbenchXXXXXX";
    if (!mkdtemp(pattern)) return 2;
    dir = pattern;
  }
  if (dir.back() != '/') dir += '/';
  fs::create_directories(dir + "work");
  BenchResolver resolver(dir);
  qsx_set_directory_resolver(&resolver);

  // The vocabulary: 60,000 distinct words of 2 to 12 letters.
  std::vector<std::string> vocabulary;
  std::mt19937 random(17);
  std::uniform_int_distribution<int> length(2, 12), letter('a', 'z');
  for (size_t i = 0; vocabulary.size() < 60000; ++i) {
    std::string w(static_cast<size_t>(length(random)), 'a');
    for (char &ch : w) ch = static_cast<char>(letter(random));
    w += static_cast<char>('a' + i % 26); // nearly always distinct; duplicates only cost a rank
    vocabulary.push_back(w);
  }

  Zebsyscb cb;
  std::memset(&cb, 0, sizeof cb);
  Wubsreqb *rb = qsx_new_request_block();
  cb.requestBlock = rb;
  cb.area61 = 1;
  cb.sectionIds = 1;
  int status = 0;
  try {
    if (qsx_temp_files_init(&cb, 1) != 0 || qsx_dbar_create(&cb, "BENCH   ") != 0) return 2;
    QSXDBAR *d = cb.dbar;
    d->accessState = 'A';
    d->firstDB = 'A';
    d->docIdLength = -1;
    d->coxUsed = 'Y';
    d->stampCheck = 'N';
    const auto start = std::chrono::steady_clock::now();
    if (!collection(&cb, vocabulary, entries, 1, '0', '1', dir, 1) ||
        !collection(&cb, vocabulary, entries, static_cast<uint32_t>(entries / 400 + 4096), '1', '2', dir, 2))
      status = 1;
    const double total = secondsSince(start);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("total %.3f s wall, %.3f s processor; peak memory %.1f MB; load average %.2f\n", total,
                static_cast<double>(std::clock()) / CLOCKS_PER_SEC,
                static_cast<double>(peakMemoryKiB()) / 1024.0, load[0]);
  } catch (const QSXException &e) {
    std::fprintf(stderr, "exception %lu\n", e.errorId());
    status = 1;
  }
  qsx_temp_files_cleanup(&cb, 1);
  g_free_all(&cb);
  qsx_free_pointer(&rb);
  qsx_set_directory_resolver(nullptr);
  if (keep.empty()) fs::remove_all(dir);
  return status;
}
