// kovdemo: the demonstration driver of scripts/demo. It does, through the client API layer and
// the tool frame's client object, what no administration tool does: it writes an instance's
// service record and settings, creates the demonstration's document model and its indexes,
// registers the n-gram thesaurus, schedules and indexes the documents, searches with attribute
// and thesaurus items, and compares found identifiers with the expected ones.
//
//   kovdemo instance <server path> local|pipes|tcpip <application id> <tasks> <resource path>
//                    [<most tasks>]   (default: tasks, at least 10)
//   kovdemo model <service>
//   kovdemo create <service> <index> LING|PREC|NGRAM <document directory> <index directory>
//   kovdemo thesaurus <definition file> <directory> <ccsid>
//   kovdemo update <service> <index> <document directory> <seconds>
//   kovdemo search <service> <index> attr <section> <comparison> <value>
//   kovdemo search <service> <index> thes <term> [<relation>]
//   kovdemo check <query text> <expected ids> [ordered]      (the search output on stdin)
//
// Paths are absolute; directory paths end with '/'. Exit codes: 0 done (check: the identifiers
// agree), 1 a failure the driver reports itself or a disagreement, 2 bad arguments, else the
// return code of a failed client API call or exception. Error texts go to standard error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/fs/file.h"
#include "common/fs/filename.h"
#include "common/os/signals.h"
#include "demo/demodriver.h"
#include "engine/ngram/cpgsupport.h"
#include "programs/tools/toolframe.h"
#include "programs/tools/toolsession.h"
#include "services/error/exception.h"
#include "thesaurus/nuxtregist.h"

namespace {

const uint16_t kCcsid = 850;
const uint16_t kLanguage = 6011;
const uint32_t kMaxFound = 1000;
const char kThesaurusName[] = "kovnthes";
const char kLibrary[] = "kovdlfs";

[[noreturn]] void usage() {
  std::cerr << "usage: kovdemo instance|model|create|thesaurus|update|search|check ...\n";
  std::exit(2);
}

void needArgs(const std::vector<std::string> &a, size_t n) {
  if (a.size() < n) usage();
}

// The names of the regular files of a directory, sorted (the documents' identifiers).
std::vector<std::string> documentNames(const std::string &directory) {
  std::vector<std::string> names;
  OsClDirectoryWalk walk{OsClLocation(directory.c_str())};
  // The walk starts on the first entry.
  for (bool more = walk.isValid(); more; more = walk.setToNext())
    if (walk.isRegularFile() && !walk.isHidden()) names.push_back(walk.getNameWithoutPath());
  std::sort(names.begin(), names.end());
  return names;
}

void instance(const std::vector<std::string> &a) {
  needArgs(a, 6);
  QSXCommType type;
  if (!demoCommType(a[2], type)) usage();
  const int tasks = std::atoi(a[4].c_str());
  int most = tasks > 10 ? tasks : 10;
  if (a.size() > 6) {
    most = std::atoi(a[6].c_str());
    if (most < tasks || tasks < 1) usage();
  }
  writeServiceRecord(a[1], type, a[3], tasks, most);
  if (!writeDemoSettings(a[1], a[5]) || !ensureInstanceModels(a[1])) {
    std::cerr << "kovdemo: cannot write the settings or models file of " << a[1] << "\n";
    std::exit(1);
  }
}

void model(const std::vector<std::string> &a) {
  needArgs(a, 2);
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  session.createDocumentModel(kCcsid, kDemoModelName, false, demoModelSections(), true);
  session.endSession();
}

void create(const std::vector<std::string> &a) {
  needArgs(a, 6);
  QSXToolCreateIndexArgs args;
  args.indexName = a[2];
  if (a[3] == "LING") args.indexType = 1;
  else if (a[3] == "PREC") args.indexType = 3;
  else if (a[3] == "NGRAM") args.indexType = 5;
  else usage();
  args.structured = 1;
  args.modelCcsid = kCcsid;
  args.modelName = kDemoModelName;
  args.clientLibrary = kLibrary;
  args.serverLibrary = kLibrary;
  args.libraryId = a[4];
  args.dataPath = a[5] + "data/";
  args.workPath = a[5] + "work/";
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  session.createIndex(args);
  session.openIndex(a[2].c_str());
  session.setDefaultDocumentModel(kCcsid, kDemoModelName);
  // An n-gram index keeps its text in UTF-8 and, unless told otherwise, reads its documents as
  // UTF-8 too; the HTML reader refuses that code page (it scans bytes of an ASCII or EBCDIC page).
  // The documents are in the demonstration's code page, and the index converts them from it.
  QSXToolIndexingRules rules = session.getIndexingRules();
  if (rules.ccsid != kCcsid) {
    rules.ccsid = kCcsid;
    session.setIndexingRules(rules);
  }
  session.closeIndex();
  session.endSession();
}

void thesaurus(const std::vector<std::string> &a) {
  needArgs(a, 4);
  NUXT_FILEPARM definition = {};
  definition.kind = NUXT_FILE_KIND;
  definition.fname = a[1].c_str();
  NUXT_CODEPAGE codepage = {};
  codepage.codepage = static_cast<uint8_t>(
      QSXVLTCpgSupport::mapVLTCodepage(static_cast<QSXCCSID>(std::atoi(a[3].c_str()))));
  NUXT_OPTION options = {};
  options.flags = NUXT_OPT_OVERWRITE | NUXT_OPT_STDERR;
  NUXT_STATUS status = {};
  vltNUXTregist(kThesaurusName, a[2].c_str(), &definition, &codepage, &options, nullptr, &status);
  if (status.retcode != 0) {
    char text[NUXT_MESSAGE_MAX];
    vltNUXTgetMessage(5, &status, text);
    std::cerr << "kovdemo: thesaurus " << kThesaurusName << " not registered: " << text << "\n";
    std::exit(1);
  }
}

// The printable texts of the indexing messages' items, one a line.
void showIndexingMessages(const QSXToolReply &reply) {
  walkReplyItems(reply.data, reply.length, [](const QSXToolItem &item) {
    if (item.type == QSX_ITEM_ATOMIC && item.length > 2) {
      std::string text(item.data, item.length);
      bool printable = true;
      for (char c : text) printable = printable && c >= 0x20 && c < 0x7F;
      if (printable) std::cerr << "  " << item.codepoint << ": " << text << "\n";
    }
    return true;
  });
}

// SIGTERM or SIGINT during the update's wait: the wait ends with a non-zero status.
// The routine only records the signal (a lock-free atomic store is async-signal-safe).
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal flag must be lock-free");
void onInterrupt(int) { g_interrupted.store(true); }

// A function that stopped in error: its name, reason code and the reason's message; else empty.
std::string stoppedFunction(QSXToolSession &session) {
  static const struct {
    int32_t number;
    const char *name;
  } kWatched[] = {{2, "schedule"}, {3, "update"}};
  for (const auto &f : kWatched) {
    const QSXToolFunctionStatus s = session.getFunctionStatus(f.number);
    if (!s.stopped) continue;
    std::string text = std::string("the ") + f.name + " function stopped in error, reason code " +
                       std::to_string(s.reasonCode);
    if (s.reasonCode > 0) text += ": " + std::string(QSXException(s.reasonCode).text());
    return text;
  }
  return std::string();
}

void update(const std::vector<std::string> &a) {
  needArgs(a, 5);
  const std::vector<std::string> names = documentNames(a[3]);
  const int seconds = std::atoi(a[4].c_str());
  coInstallOneShotRoutine(coSignalTerminate(), onInterrupt);
  coInstallOneShotRoutine(coCaughtSignals[2], onInterrupt);  // SIGINT
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  session.openIndex(a[2].c_str());
  for (const std::string &name : names) session.scheduleDocument(name);
  session.updateIndex();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto nextProgress = start + std::chrono::seconds(3);
  const int32_t kUpdateFunction = 3;
  for (;;) {
    const QSXToolIndexStatus status = session.getIndexStatus();
    int running = 0;
    session.getIndexFunctionStatus(kUpdateFunction, &running);
    if (status.documentMessages > 0) {
      std::cerr << "kovdemo: " << a[2] << ": " << status.documentMessages
                << " indexing messages\n";
      showIndexingMessages(session.getIndexingMsgs());
      std::exit(1);
    }
    const uint32_t indexed = status.primaryDocuments + status.secondaryDocuments;
    if (status.scheduledRequests == 0 && indexed >= names.size() && running <= 0) break;
    const std::string stopped = stoppedFunction(session);
    if (!stopped.empty()) {
      std::cerr << "kovdemo: " << a[2] << ": " << stopped << " (" << indexed << " of "
                << names.size() << " documents indexed)\n";
      std::exit(1);
    }
    const auto now = std::chrono::steady_clock::now();
    const bool interrupted = g_interrupted.load();
    if (now > end || interrupted) {
      std::cerr << "kovdemo: " << a[2] << ": " << (interrupted ? "interrupted" : "after ")
                << (interrupted ? std::string() : std::to_string(seconds) + " s") << ", "
                << indexed << " of " << names.size() << " documents indexed, "
                << status.scheduledRequests << " requests still scheduled"
                << (running > 0 ? ", the update still runs" : "") << "\n";
      std::exit(interrupted ? 130 : 1);
    }
    if (now >= nextProgress) {
      std::cerr << "kovdemo: " << a[2] << ": " << indexed << " of " << names.size()
                << " documents indexed\n";
      nextProgress = now + std::chrono::seconds(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  session.closeIndex();
  session.endSession();
}

void search(QSXToolConsole &ui, const std::vector<std::string> &a) {
  needArgs(a, 5);
  std::string request;
  if (a[3] == "attr" && a.size() >= 7)
    request = attributeRequest(kDemoModelName, a[4], a[5], a[6], kCcsid, kLanguage);
  else if (a[3] == "thes")
    request = thesaurusRequest(kThesaurusName, 1, a.size() > 5 ? a[5] : "", a[4], kCcsid,
                               kLanguage);
  if (request.empty()) usage();
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  session.openIndex(a[2].c_str());
  const QSXToolFound found = session.searchItems(request, false, kMaxFound);
  ui.format(2405, static_cast<unsigned long>(found.count));
  for (const std::string &id : found.ids) ui.format(2406, id.c_str());
  session.closeIndex();
  session.endSession();
}

int check(const std::vector<std::string> &a) {
  needArgs(a, 3);
  const std::string output((std::istreambuf_iterator<char>(std::cin)),
                           std::istreambuf_iterator<char>());
  const bool ordered = a.size() > 3 && a[3] == "ordered";
  const DemoVerdict v = compareIdentifiers(identifierList(a[2]), foundIdentifiers(output), ordered);
  std::cout << (v.agree ? "  agree     " : "  DISAGREE  ") << a[1] << "\n"
            << "            expected: " << v.expected << "\n"
            << "            found:    " << v.found << "\n";
  return v.agree ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) usage();
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a[0] == "check") return check(a);
  // The console serves the tools' messages and their exception display; no switches are read.
  const char *consoleArgs[] = {argv[0]};
  QSXToolConsole ui(1, consoleArgs);
  return runToolBody(
      ui,
      [&] {
        if (a[0] == "instance") instance(a);
        else if (a[0] == "model") model(a);
        else if (a[0] == "create") create(a);
        else if (a[0] == "thesaurus") thesaurus(a);
        else if (a[0] == "update") update(a);
        else if (a[0] == "search") search(ui, a);
        else usage();
      },
      false);
}
