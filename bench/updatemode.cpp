// The update mode of kovidxbench: a temporary instance (its daemon started from the programs
// beside this one), a precise native index (type 3) whose documents the file-serving library
// module kovdlfs reads from the corpus directory (document input table default: plain text in
// UTF-8), every file scheduled, and the index's forcedUpdate in this process: the whole
// background update run (documents fetched through the library, parsed, analysed by the
// linguistic services, the work files sorted and merged, the reorganisations the update values
// call for). Prints documents/s, MB/s, index bytes, peak memory and the time of every update run
// and reorganisation.
#include "bench/updatemode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "common/base/coding.h"
#include "engine/index/indexinterface.h"
#include "engine/ling/nativeindex.h"
#include "engine/server/daemon.h"
#include "engine/server/environment.h"
#include "engine/server/procsvc.h"
#include "engine/server/settings.h"
#include "services/config/docinput.h"
#include "services/config/zylconfig.h"
#include "services/error/exception.h"

namespace fs = std::filesystem;

namespace {

// The native index with the time of every update run and reorganisation.
class TimedIndex : public QSXIndex {
public:
  using QSXIndex::QSXIndex;
  // Seconds, one entry per finished run or reorganisation in the order they ended.
  std::vector<double> runs, reorgs;
  // The clock starts before the base class prepares, so the preparation counts towards the run.
  void prepareUpdate(QSXUpdateCtr &ctr) override {
    runStart_ = std::chrono::steady_clock::now();
    QSXIndex::prepareUpdate(ctr);
  }
  // The time is taken before the base class finishes, so its closing work is left out of the run's
  // figure; resetReorg does the reverse and includes it.
  void finishUpdate(unsigned long count) override {
    runs.push_back(secondsSince(runStart_));
    QSXIndex::finishUpdate(count);
  }
  void prepareReorg(QSXReorgCtr &ctr) override {
    reorgStart_ = std::chrono::steady_clock::now();
    QSXIndex::prepareReorg(ctr);
  }
  void resetReorg() override {
    QSXIndex::resetReorg();
    reorgs.push_back(secondsSince(reorgStart_));
  }

private:
  // One start per kind: a second prepare before the matching finish overwrites the first start.
  std::chrono::steady_clock::time_point runStart_, reorgStart_;
};

// Resolves the running program's own link, so the answer does not depend on the working directory;
// "." stands in when the link can't be read.
std::string programDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// Three decimals, joined by blanks: {1.5, 0.25} gives "1.500 0.250", an empty vector "-".
std::string list(const std::vector<double> &v) {
  std::string out;
  char b[32];
  for (double d : v) {
    std::snprintf(b, sizeof b, "%s%.3f", out.empty() ? "" : " ", d);
    out += b;
  }
  return out.empty() ? "-" : out;
}

} // namespace

// Works in three stages: files and settings are laid out under a temporary directory, the engine
// runs inside the try block, then cleanup follows whether or not it threw. An exception is kept as
// text in `failed`, so the daemon is still stopped and the directory removed before 1 is answered.
int kov_run_update_mode(const std::string &corpusArg, const KovUpdateOptions &options) {
  std::error_code ec;
  std::string corpus = fs::absolute(corpusArg, ec).lexically_normal().string();
  // The closing slash matters: document ids are cut from the paths by the root's length, and
  // without it they would begin with '/'.
  if (!corpus.empty() && corpus.back() != '/') corpus += '/';
  std::random_device rd;
  const std::string dir = (fs::temp_directory_path() / ("kovupd-" + std::to_string(rd()))).string() + "/";
  fs::create_directories(dir + "work", ec);
  fs::create_directories(dir + "ling", ec);
  if (ec) {
    std::fprintf(stderr, "kovidxbench: cannot make %s\n", dir.c_str());
    return 1;
  }
  // The documents: the corpus itself, or its copies under "c<k>/" (hard links where possible).
  std::string root = corpus;
  if (options.copies > 1) {
    root = dir + "docs/";
    fs::create_directories(root, ec);
    for (int k = 0; k < options.copies && !ec; ++k) {
      // Hard links avoid duplicating the data but can't cross file systems; when linking fails,
      // the copy is made again with real files.
      fs::copy(corpus, root + "c" + std::to_string(k), fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
      if (ec) {
        ec.clear();
        fs::copy(corpus, root + "c" + std::to_string(k), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
      }
    }
  }
  std::vector<std::string> ids;
  uint64_t bytes = 0;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) {
      // The id is the path below the root: with root "/data/docs/" (11 characters),
      // "/data/docs/a/b.txt" becomes "a/b.txt".
      std::string id = it->path().generic_string().substr(root.size());
      // Files skipped here count neither as documents nor as input bytes.
      if (id.empty() || id.size() > 250) continue;
      ids.push_back(id);
      bytes += it->file_size(ec);
    }
  // Directory iteration has no fixed order; sorting gives the same scheduling order on every run
  // over the same files.
  std::sort(ids.begin(), ids.end());
  if (ids.empty()) {
    std::fprintf(stderr, "kovidxbench: no files in %s\n", root.c_str());
    fs::remove_all(dir, ec);
    return 1;
  }
  std::string ini = "[Instance]\nKOVWORKSRV=" + dir + "work/\nKOVNLPSSRV=" + dir + "ling/\n";
  if (options.threshold || options.slice) {
    ini += "[LINGPREC]\n";
    if (options.threshold) ini += "UpdateThreshold=" + std::to_string(options.threshold) + "\n";
    if (options.slice) ini += "UpdateSlice=" + std::to_string(options.slice) + "\n";
  }
  if (FILE *f = std::fopen((dir + "kovsrv.ini").c_str(), "w")) {
    std::fputs(ini.c_str(), f);
    std::fclose(f);
  }

  int status = 0;
  std::string failed;
  // Declared outside the try block because stopping the daemon needs it after an exception; null
  // means the daemon was never reached.
  std::unique_ptr<QSXSettings> settings;
  double total = 0, cpu = 0;
  uint64_t peak = 0;
  std::vector<double> runs, reorgs;
  const QSXIndexID id("BENCH", 5);
  const std::string data = dir + "BENCH/data/";
  try {
    // Has to precede the daemon's start, whose programs lie in this directory.
    QSXProcessServices::addProgramDirectory(programDirectory().c_str());
    const QSXLocation instance(dir.c_str());
    (void)QSXZylConfigFile::createZylMasterConfigFileIfRequired(instance);
    settings.reset(new QSXSettings(instance, 1));
    settings->init();
    int already = 0;
    QSXDaemon(*settings).start(already);
    QSXSMEnvironment &env = QSXSMEnvironment::instance(instance);
    env.init();
    QSXIndexInfo info(id);
    info.set_dataPath(QSXLocation(data.c_str()));
    info.set_workPath(QSXLocation((dir + "BENCH/work/").c_str()));
    info.set_indexType(QSX_PREC);
    QSXLibraryInfo lib;
    lib.set_serverLS(QSXLibraryService("kovdlfs", 7));
    lib.set_id(QSXLibID(root.data(), static_cast<unsigned long>(root.size())));
    QSXIndexInterface::createPhysical(env, info, lib, 0, static_cast<QSXCCSID>(1208), nullptr);
    // The table file is the 8-character tag, the entry's length in two bytes, low byte first, then
    // the entry: a 20-byte entry is preceded by 14 00. It is written after createPhysical, since
    // nothing in this function makes the data directory itself.
    const std::string entry = QSXDefaultDitEntry("\xFF\xFF\xFF", 0x000E, 1208, 6011).encode();
    std::string dit = "KOVDOCIN";
    put_u16le(dit, static_cast<uint16_t>(entry.size()));
    if (FILE *f = std::fopen((data + "kovdocin.dat").c_str(), "wb")) {
      std::fwrite(dit.data(), 1, dit.size(), f);
      std::fwrite(entry.data(), 1, entry.size(), f);
      std::fclose(f);
    }
    TimedIndex index(env, id, QSX_FOREGROUND);
    QSXDIDList requests;
    // Queued before the clock starts, so scheduling is not part of the measured time.
    for (const std::string &d : ids) requests.add(QSXDIDListEntry(QSXDocumentID(d.c_str()), QSX_SCHEDULE_ADD));
    index.schedule(requests);

    const auto start = std::chrono::steady_clock::now();
    // std::clock covers the threads of this process but not the daemon's, so the CPU figure can
    // exceed the elapsed seconds when several threads work.
    const std::clock_t cpuStart = std::clock();
    index.forcedUpdate();
    total = secondsSince(start);
    cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    // Copied out because the index ends with the try block, while the table is printed after it.
    runs = index.runs;
    reorgs = index.reorgs;
    QSXDETDocEntryList messages;
    index.getIndexingMSGS(messages);
    // Messages are counted for the reader and leave the status unchanged.
    if (!messages.empty()) std::printf("indexing messages %zu\n", messages.size());
    if (options.afterUpdate) {
      // The memory figure is the update's; the run's table comes before the figures.
      peak = peakMemoryKiB();
      std::fflush(stdout);
      status = options.afterUpdate(env, "BENCH");
    }
  } catch (const QSXException &e) {
    failed = std::to_string(e.errorId()) + " " + (e.text() ? e.text() : "");
  }
  uint64_t indexBytes = 0;
  // Sums the files directly in the data directory, the document input table included; it must run
  // before the directory is removed.
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) indexBytes += it->file_size(ec);
  if (!options.afterUpdate) peak = peakMemoryKiB();
  // An index from a failed run is not kept, and a failed copy is reported without changing the
  // answer.
  if (!options.keepDir.empty() && failed.empty()) {
    fs::create_directories(options.keepDir, ec);
    fs::copy(data, options.keepDir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) std::fprintf(stderr, "kovidxbench: index not kept in %s\n", options.keepDir.c_str());
    ec.clear();
  }
  // Order matters: the environment goes first, then the daemon, and the directory holding their
  // files last.
  QSXSMEnvironment::deleteInstance();
  if (settings) (void)QSXDaemon(*settings).stop();
  fs::remove_all(dir, ec);
  if (!failed.empty()) {
    std::fprintf(stderr, "kovidxbench: update failed: %s\n", failed.c_str());
    return 1;
  }
  std::printf("mode            update (the update run of a native index, type 3, library kovdlfs)\n");
  std::printf("copies          %d\n", options.copies);
  std::printf("documents       %zu\n", ids.size());
  std::printf("input bytes     %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("seconds         %.3f (cpu %.3f)\n", total, cpu);
  std::printf("update runs     %zu: %s\n", runs.size(), list(runs).c_str());
  std::printf("reorganisations %zu: %s\n", reorgs.size(), list(reorgs).c_str());
  // With 5000 documents in 20 s and 40 CPU seconds this prints 250 (per cpu second 125); a zero
  // time prints 0 instead of dividing by it.
  std::printf("documents/s     %.0f (per cpu second %.0f)\n", total > 0 ? ids.size() / total : 0.0,
              cpu > 0 ? ids.size() / cpu : 0.0);
  // A megabyte is 1,000,000 bytes here: 50,000,000 bytes in 20 s print 2.50.
  std::printf("MB/s            %.2f\n", total > 0 ? bytes / 1e6 / total : 0.0);
  std::printf("index bytes     %llu\n", static_cast<unsigned long long>(indexBytes));
  std::printf("peak memory KiB %llu\n", static_cast<unsigned long long>(peak));
  // Still 0 unless afterUpdate answered otherwise.
  return status;
}
