// kovdemo: the demonstration driver of scripts/demo, and the driver that takes one's own
// documents into an index (README, "Your own documents"). It does, through the client API layer
// and the tool frame's client object, what no administration tool does: it writes an instance's
// service record and settings, creates a document model and indexes of every type, registers
// the n-gram thesaurus, schedules a directory tree's documents (and the removal of those gone),
// waits for the update, searches with attribute and thesaurus items, and compares found
// identifiers with the expected ones. `kovdemo help` lists the commands (kHelp below).
//
// Exit codes: 0 done (check: the identifiers agree), 1 a failure the driver reports itself or a
// disagreement, 2 bad arguments, else the return code of a failed client API call or exception.
// Error texts go to standard error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/fs/file.h"
#include "common/base/syscalls.h"
#include "common/fs/filename.h"
#include "common/os/signals.h"
#include "demo/demodriver.h"
#include "engine/server/vltcpgsupport.h"
#include "programs/tools/toolframe.h"
#include "programs/tools/toolsession.h"
#include "services/error/exception.h"
#include "thesaurus/nuxtregist.h"

namespace {

// The code page of the model names and of the search requests, and of documents that need a
// single-byte code page (markup, text that is not UTF-8) unless the index reads another.
const uint16_t kCcsid = 850;
const uint16_t kUtf8 = 1208;
// The bytes of a document read to tell its kind and whether it is UTF-8.
const size_t kHeadBytes = 1 << 20;
// The list of the documents an index was given, beside its data and work directories.
const char kIdListFile[] = "kovdemo.ids";
const char kRulesFile[] = "kovdlfs.ctl";
const uint16_t kLanguage = 6011;
const uint32_t kMaxFound = 1000;
const char kThesaurusName[] = "kovnthes";
const char kLibrary[] = "kovdlfs";

const char kHelp[] =
    "usage: kovdemo <command> <arguments>\n"
    "Paths are absolute; directory paths end with '/'. <service> is the client's service name\n"
    "(kovcrcl -s), <index> an index name of at most 8 characters.\n"
    "\n"
    "  help\n"
    "      this text\n"
    "  instance <server path> local|pipes|tcpip <application id> <tasks> <resource path>\n"
    "           [<most tasks>]\n"
    "      writes the instance's kovsrv.dat and kovsrv.ini in <server path> (the application\n"
    "      id is the TCP port or the pipes name; most tasks: default <tasks>, at least 10)\n"
    "  model <service>\n"
    "      creates the document model \"news\" (XML: sections title and body, the integer\n"
    "      attribute section year) on the service\n"
    "  create <service> <index> LING|PREC|NORM|NGRAM|NGRAMCS <document directory>\n"
    "         <index directory> [ccsid=auto|<code page>] [model=none|<model name>]\n"
    "      creates an index over the document tree: LING linguistic, PREC precise, NORM\n"
    "      normalized, NGRAM n-gram, NGRAMCS case-sensitive n-gram. ccsid: the code page the\n"
    "      documents are read in; auto (default) takes 1208 (UTF-8) unless a text file of the\n"
    "      tree is not UTF-8, then 850. model: the default document model (default: none)\n"
    "  update <service> <index> <document directory> <seconds>\n"
    "      schedules every document of the tree (sub-folders too, hidden files and folders\n"
    "      left out; identifiers are the paths below the directory) and waits at most\n"
    "      <seconds> for the update. A document whose code page differs from the index's gets\n"
    "      a rule in the tree's kovdlfs.ctl (UTF-8 text 1208, markup 850)\n"
    "  remove <service> <index> <document directory> <seconds> [<id>...]\n"
    "      schedules the removal of the documents named, or without names of those given to\n"
    "      the index that are no longer in the tree, and waits at most <seconds>\n"
    "  thesaurus <definition file> <directory> <ccsid>\n"
    "      registers the n-gram thesaurus kovnthes from a definition file\n"
    "  search <service> <index> attr <section> >=|<=|>|<|= <value>\n"
    "  search <service> <index> thes <term> [<relation>]\n"
    "      attribute search (model news) and thesaurus search (kovnthes, n-gram indexes)\n"
    "  check <label> <expected ids> [ordered]\n"
    "      compares the ids of a search output on standard input with the expected ones\n"
    "\n"
    "Exit codes: 0 done, 1 a failure or disagreement, 2 bad arguments, else the return code\n"
    "of the failed request.\n";

[[noreturn]] void usage() {
  std::cerr << kHelp;
  std::exit(2);
}

void needArgs(const std::vector<std::string> &a, size_t n) {
  if (a.size() < n) usage();
}

// The document identifiers of a directory tree (see documentTree); a directory path must end
// with '/'.
std::vector<std::string> documentNames(const std::string &directory) {
  if (directory.empty() || directory.back() != '/') usage();
  return documentTree(directory);
}

// The first bytes of a file (at most kHeadBytes) into `head`; empty when it cannot be read.
void fileHead(const std::string &path, std::string &head) {
  std::ifstream in(path, std::ios::binary);
  head.resize(kHeadBytes);
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
}

// The kinds of the documents of a tree, one buffer serving every file.
std::vector<DemoFileKind> fileKinds(const std::string &root, const std::vector<std::string> &ids) {
  std::vector<DemoFileKind> kinds;
  kinds.reserve(ids.size());
  std::string head;
  head.reserve(kHeadBytes);
  for (const std::string &id : ids) {
    fileHead(root + id, head);
    kinds.push_back(demoFileKind(id, head, head.size() < kHeadBytes));
  }
  return kinds;
}

std::string wholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void replaceFile(const std::string &path, const std::string &text) {
  if (!coReplaceFile(path, text.data(), text.size(), 0644).replaced) {
    std::cerr << "kovdemo: cannot write " << path << "\n";
    std::exit(1);
  }
}

// Gives the document library the code page of every document that is not read in the index's
// (`indexPage`): the rules file at the tree's root, replaced when kovdemo wrote it, never when it
// is the user's own (a warning then, and the documents are read in the index's code page).
void writeCodePageRules(const std::string &root, const std::vector<std::string> &ids,
                        uint16_t indexPage) {
  const uint16_t singleByte = indexPage == kUtf8 ? kCcsid : indexPage;
  std::vector<uint16_t> pages;
  pages.reserve(ids.size());
  for (const DemoFileKind &k : fileKinds(root, ids))
    pages.push_back(documentCodePage(k, indexPage, singleByte));
  const std::string text = codePageRules(ids, pages, indexPage);
  const std::string path = root + kRulesFile;
  const bool exists = OsClFilename(path.c_str()).isExistent() != 0;
  const std::string old = exists ? wholeFile(path) : std::string();
  const bool ours = !exists || old.compare(0, std::strlen(kDemoRulesMark), kDemoRulesMark) == 0;
  const bool rules = text.size() > std::strlen(kDemoRulesMark) + 1;
  if (!ours) {
    if (rules)
      std::cerr << "kovdemo: " << path << " is not kovdemo's: every document is read in code page "
                << indexPage << "\n";
    return;
  }
  if ((rules || exists) && text != old) replaceFile(path, text);
}

// The list of the documents given to an index: in its index directory (the parent of its data
// directory), one identifier a line.
std::string idListPath(QSXToolSession &session) {
  std::string data = session.getIndexInfo().dataDirectory;
  while (!data.empty() && data.back() == '/') data.pop_back();
  const size_t slash = data.rfind('/');
  return (slash == std::string::npos ? std::string() : data.substr(0, slash + 1)) + kIdListFile;
}

std::vector<std::string> loadIdList(const std::string &path) {
  std::vector<std::string> ids = readIdList(wholeFile(path));
  std::sort(ids.begin(), ids.end());
  return ids;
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

// Creates the model "news" on the service of the open session unless the service has it.
void createDemoModel(QSXToolSession &session) {
  uint16_t ccsid = 0;
  std::vector<std::string> names;
  try {
    names = session.listDocumentModels(true, 256, ccsid);
  } catch (const QSXAdminException &) {
    // No models yet (an empty list answers EMPTY_LIST).
  }
  if (std::find(names.begin(), names.end(), kDemoModelName) != names.end()) return;
  session.createDocumentModel(kCcsid, kDemoModelName, false, demoModelSections(), true);
}

void model(const std::vector<std::string> &a) {
  needArgs(a, 2);
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  createDemoModel(session);
  session.endSession();
}

// The value of an optional argument "<key>=<value>" from position `from` on; `fallback` when
// none is given. An argument that is no such option is a usage error.
std::string option(const std::vector<std::string> &a, size_t from, const std::string &key,
                   const std::string &fallback) {
  std::string value = fallback;
  for (size_t i = from; i < a.size(); ++i) {
    const size_t eq = a[i].find('=');
    if (eq == std::string::npos || eq == 0) usage();
    const std::string k = a[i].substr(0, eq);
    if (k != "ccsid" && k != "model") usage();
    if (k == key) value = a[i].substr(eq + 1);
  }
  return value;
}

void create(const std::vector<std::string> &a) {
  needArgs(a, 6);
  QSXToolCreateIndexArgs args;
  args.indexName = a[2];
  if (!demoIndexType(a[3], args.indexType, args.typeVariant)) usage();
  const std::string page = option(a, 6, "ccsid", "auto");
  const std::string model = option(a, 6, "model", kDemoModelName);
  uint16_t ccsid = 0;
  if (page == "auto") {
    const std::vector<std::string> ids = documentNames(a[4]);
    ccsid = indexCodePage(fileKinds(a[4], ids), kCcsid);
  } else {
    ccsid = static_cast<uint16_t>(std::atoi(page.c_str()));
    if (ccsid == 0) usage();
  }
  // The index recognises each document's format, which takes section support, and that takes
  // a default document model.
  args.structured = 1;
  args.modelCcsid = kCcsid;
  args.modelName = model;
  args.clientLibrary = kLibrary;
  args.serverLibrary = kLibrary;
  args.libraryId = a[4];
  args.dataPath = a[5] + "data/";
  args.workPath = a[5] + "work/";
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  if (model == kDemoModelName) createDemoModel(session);
  session.createIndex(args);
  session.openIndex(a[2].c_str());
  session.setDefaultDocumentModel(kCcsid, model);
  // The code page the documents are read in unless the document library names another (an
  // n-gram index would read them as UTF-8, a native index in the system's code page).
  QSXToolIndexingRules rules = session.getIndexingRules();
  if (rules.ccsid != ccsid) {
    rules.ccsid = ccsid;
    session.setIndexingRules(rules);
  }
  session.closeIndex();
  session.endSession();
  std::cout << "kovdemo: index " << a[2] << " (" << a[3] << ") over " << a[4]
            << ", documents read in code page " << ccsid << "\n";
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

// Waits at most `seconds` for the update of the open index `index` to end with `expected`
// documents in it and nothing scheduled, showing progress every few seconds. Ends the run on
// indexing messages, on a function stopped in error or when the time is up (exit 1), and on
// SIGTERM or SIGINT (exit 130).
void waitForUpdate(QSXToolSession &session, const std::string &index, size_t expected,
                   int seconds) {
  coInstallOneShotRoutine(coSignalTerminate(), onInterrupt);
  coInstallOneShotRoutine(coCaughtSignals[2], onInterrupt);  // SIGINT
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto nextProgress = start + std::chrono::seconds(3);
  auto nextAsk = start + std::chrono::seconds(2);
  const int32_t kUpdateFunction = 3;
  const int32_t kConflictingTaskRunning = 64;
  for (;;) {
    const QSXToolIndexStatus status = session.getIndexStatus();
    int running = 0;
    session.getIndexFunctionStatus(kUpdateFunction, &running);
    if (status.documentMessages > 0) {
      std::cerr << "kovdemo: " << index << ": " << status.documentMessages
                << " indexing messages\n";
      showIndexingMessages(session.getIndexingMsgs());
      std::exit(1);
    }
    const uint32_t indexed = status.primaryDocuments + status.secondaryDocuments;
    if (status.scheduledRequests == 0 && indexed >= expected && running <= 0) break;
    const std::string stopped = stoppedFunction(session);
    if (!stopped.empty()) {
      std::cerr << "kovdemo: " << index << ": " << stopped << " (" << indexed << " of "
                << expected << " documents indexed)\n";
      std::exit(1);
    }
    const auto now = std::chrono::steady_clock::now();
    if (status.scheduledRequests > 0 && running <= 0 && now >= nextAsk) {
      // Requests wait and no run takes them (a cut left them, or they came while the last run
      // worked, whose own request was refused): ask again rather than wait out the limit.
      try {
        session.updateIndex();
      } catch (const QSXAdminException &e) {
        if (e.rc != kConflictingTaskRunning) throw;
      }
      nextAsk = now + std::chrono::seconds(2);
    }
    const bool interrupted = g_interrupted.load();
    if (now > end || interrupted) {
      std::cerr << "kovdemo: " << index << ": " << (interrupted ? "interrupted" : "after ")
                << (interrupted ? std::string() : std::to_string(seconds) + " s") << ", "
                << indexed << " of " << expected << " documents indexed, "
                << status.scheduledRequests << " requests still scheduled"
                << (running > 0 ? ", the update still runs" : "") << "\n";
      std::exit(interrupted ? 130 : 1);
    }
    if (now >= nextProgress) {
      std::cerr << "kovdemo: " << index << ": " << indexed << " of " << expected
                << " documents indexed\n";
      nextProgress = now + std::chrono::seconds(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void update(const std::vector<std::string> &a) {
  needArgs(a, 5);
  const std::vector<std::string> names = documentNames(a[3]);
  const int seconds = std::atoi(a[4].c_str());
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  session.openIndex(a[2].c_str());
  writeCodePageRules(a[3], names, session.getIndexingRules().ccsid);
  // The documents the index was given before and now: what a later remove compares the tree with.
  const std::string listPath = idListPath(session);
  std::vector<std::string> listed = loadIdList(listPath), given;
  std::set_union(listed.begin(), listed.end(), names.begin(), names.end(),
                 std::back_inserter(given));
  replaceFile(listPath, writeIdList(given));
  std::cerr << "kovdemo: " << a[2] << ": scheduling " << names.size() << " documents\n";
  session.scheduleDocuments(names);
  session.updateIndex();
  waitForUpdate(session, a[2], names.size(), seconds);
  session.closeIndex();
  session.endSession();
}

void removeDocuments(const std::vector<std::string> &a) {
  needArgs(a, 5);
  const int seconds = std::atoi(a[4].c_str());
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  session.openIndex(a[2].c_str());
  const std::string listPath = idListPath(session);
  const std::vector<std::string> listed = loadIdList(listPath);
  std::vector<std::string> gone(a.begin() + 5, a.end());
  if (gone.empty()) gone = vanishedIds(listed, documentNames(a[3]));
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  std::vector<std::string> kept;
  std::set_difference(listed.begin(), listed.end(), gone.begin(), gone.end(),
                      std::back_inserter(kept));
  std::cerr << "kovdemo: " << a[2] << ": scheduling the removal of " << gone.size()
            << " documents\n";
  session.scheduleDocuments(gone, true);
  replaceFile(listPath, writeIdList(kept));
  if (!gone.empty()) {
    session.updateIndex();
    waitForUpdate(session, a[2], 0, seconds);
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
  if (a[0] == "help" || a[0] == "-h" || a[0] == "--help") {
    std::cout << kHelp;
    return 0;
  }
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
        else if (a[0] == "remove") removeDocuments(a);
        else if (a[0] == "search") search(ui, a);
        else usage();
      },
      false);
}
