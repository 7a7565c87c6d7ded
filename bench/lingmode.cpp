// The linguistic passes of the indexing benchmark.
//
// Design: per pass a temporary directory holds the master configuration "kovzyl.tcf" (written
// as the service control program writes it) and the index; the linguistic services take their
// dictionaries from there and from the built-in dictionary directory. Every file is one document
// of one text part (section 1, language 6011, code page 819, as the plain splitter's run) that
// goes through updateDocStart, updateDocProcessAndGenerateWordEntries and updateDocEnd straight
// into the engine's word writer; the end of the collection builds the index. The timing covers
// reading, the analysis, the work files and the end of the collection, as in the main run.
#include "bench/lingmode.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "bench/benchutil.h"
#include "engine/ling/lingservices.h"
#include "engine/update/indexingengine.h"
#include "services/config/zylconfig.h"
#include "services/error/exception.h"
#include "services/records/documentid.h"

namespace fs = std::filesystem;

namespace {

int runPass(const std::vector<fs::path> &files, size_t prefix, QSXIndexType type, const char *key) {
  std::error_code ec;
  std::random_device rd;
  const fs::path out = fs::temp_directory_path() / ("kovidxbench-ling-" + std::to_string(rd()));
  fs::create_directories(out / "work", ec);
  if (ec) {
    std::fprintf(stderr, "kovidxbench: cannot make %s\n", out.c_str());
    return 1;
  }
  const std::string dir = out.string() + "/";
  BenchResolver resolver(dir);
  qsx_set_directory_resolver(&resolver);
  uint32_t documents = 0, failed = 0;
  uint64_t bytes = 0, words = 0;
  std::string text, error;
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  try {
    if (QSXZylConfigFile::createZylMasterConfigFile(OsClFilename((dir + "kovzyl.tcf").c_str())) != 1)
      throw QSXException(1508, (dir + "kovzyl.tcf").c_str());
    const QSXLocation master(dir.c_str());
    QSXLingServices ling(master, master, master);
    ling.updateInit(QSXLocation((dir + "index/").c_str()), type);
    QSXIndexingEngine engine;
    engine.init(QSX_ACTIVE_DB_NONE, QSX_ACTIVE_DB_NONE, type, QSXIndexID("BENCH", 5), 1, nullptr, QSXACTIVE);
    engine.startCollection();
    for (const fs::path &file : files) {
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::string id = file.generic_string().substr(prefix);
      while (!id.empty() && id[0] == '/') id.erase(0, 1);
      if (id.empty() || id.size() > 1024) continue;
      engine.startDocument(QSXDocumentID(id.data(), static_cast<unsigned short>(id.size())));
      ling.updateDocStart();
      try {
        words += ling.updateDocProcessAndGenerateWordEntries(text.data(), text.size(), QSXEnumLanguage(6011),
                                                             QSXEnumCCSID(819), 1, engine.get_documentNumber(),
                                                             engine);
      } catch (const QSXException &) {
        ++failed;  // the document's words so far stay written, as in an update run
      }
      ling.updateDocEnd();
      engine.endDocument();
      ++documents;
      bytes += text.size();
    }
    long primary = 0, update = 0;
    engine.endCollection(&primary, &update);
  } catch (const QSXException &e) {
    error = std::to_string(e.errorId()) + " " + (e.text() ? e.text() : "");
  }
  const double seconds = secondsSince(start);
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  qsx_set_directory_resolver(nullptr);
  fs::remove_all(out, ec);
  if (!error.empty()) {
    std::fprintf(stderr, "kovidxbench: %s pass failed: %s\n", key, error.c_str());
    return 1;
  }
  std::printf("%-15s documents/s %.0f (per cpu second %.0f), MB/s %.2f (per cpu second %.2f); %u documents, "
              "%llu word entries, %u failed, %.3f s, cpu %.3f s\n",
              key, seconds > 0 ? documents / seconds : 0.0, cpu > 0 ? documents / cpu : 0.0,
              seconds > 0 ? bytes / 1e6 / seconds : 0.0, cpu > 0 ? bytes / 1e6 / cpu : 0.0, documents,
              static_cast<unsigned long long>(words), failed, seconds, cpu);
  return 0;
}

}  // namespace

int kov_run_ling_passes(const std::vector<fs::path> &files, size_t prefix) {
  std::fflush(stdout);
  int status = runPass(files, prefix, QSX_PREC, "UPDATE:PREC");
  status |= runPass(files, prefix, QSX_LING, "UPDATE:LING");
  return status;
}
