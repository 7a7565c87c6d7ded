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

// The code page of the model names and of the search requests.
const uint16_t kCcsid = 850;
// The code page of documents that need a single-byte one (markup, text that is not UTF-8) unless
// the index reads another: ISO 8859-1, which text in Latin-1 (or in Windows' Western code page,
// but for its few signs in 0x80-0x9F) is written in on this system, so that "caf\xE9" reads
// "café".
const uint16_t kSingleByte = 819;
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
    "Paths are absolute; a folder's '/' at the end is added when missing. <service> is the\n"
    "client's service name (kovcrcl -s), <index> an index name of 1 to 8 characters.\n"
    "\n"
    "  help\n"
    "      this text\n"
    "  instance <server path> local|pipes|tcpip <application id> <tasks> <resource path>\n"
    "           [<most tasks>] [roots=<folder>[,<folder>...]]\n"
    "      writes the instance's kovsrv.dat and kovsrv.ini in <server path> (the application\n"
    "      id is the TCP port or the pipes name; most tasks: default <tasks>, at least 10).\n"
    "      An index folder must lie below <server path> or below one of the roots\n"
    "  model <service>\n"
    "      creates the document model \"news\" (XML: sections title and body, the integer\n"
    "      attribute section year) on the service\n"
    "  create <service> <index> LING|PREC|NORM|NGRAM|NGRAMCS <document folder>\n"
    "         <index folder> [ccsid=auto|<code page>] [model=<model name>]\n"
    "      creates an index over the document tree: LING linguistic, PREC precise, NORM\n"
    "      normalized, NGRAM n-gram, NGRAMCS case-sensitive n-gram. ccsid: the code page the\n"
    "      documents are read in; auto (default) takes 1208 (UTF-8) unless a text file of the\n"
    "      tree is not UTF-8, then 819 (ISO 8859-1; binary files do not count). model: the\n"
    "      index's default document model, a model of the service (default: news, which\n"
    "      create makes on the service when it is missing)\n"
    "  update <service> <index> <document folder> <seconds>\n"
    "      schedules every document of the tree (sub-folders too, hidden files and folders\n"
    "      left out; identifiers are the paths below the folder), the whole tree each time,\n"
    "      and waits at most <seconds> for the update. Binary files (images, executables,\n"
    "      PDF, archives), unreadable ones and files over 32,767,498 bytes are skipped and\n"
    "      counted. A document whose code page differs from the index's gets a rule in the\n"
    "      tree's kovdlfs.ctl (UTF-8 text 1208, markup 819; an HTML page is read in the code\n"
    "      page its declaration and bytes show). Documents that fail in this update are shown\n"
    "      with their message;\n"
    "      exit 1 then\n"
    "  remove <service> <index> <document folder> <seconds> [<id>...]\n"
    "      schedules the removal of the documents named, or without names of those given to\n"
    "      the index that are no longer in the tree, and waits at most <seconds>. A tree\n"
    "      without documents, or a name the index was never given, removes nothing\n"
    "  messages <service> <index> [clear]\n"
    "      lists the index's indexing messages (time, document, message number, reason and\n"
    "      text); with clear deletes them afterwards\n"
    "  thesaurus <definition file> <directory> <ccsid>\n"
    "      registers the n-gram thesaurus kovnthes from a definition file\n"
    "  search <service> <index> attr <section> >=|<=|>|<|= <value>\n"
    "  search <service> <index> thes <term> [<relation>]\n"
    "      attribute search (model news) and thesaurus search (kovnthes, n-gram indexes)\n"
    "  check <label> <expected ids> [ordered]\n"
    "      compares the ids of a search output on standard input with the expected ones\n"
    "\n"
    "update and remove take the folder the index was created over, and refuse another.\n"
    "Exit codes: 0 done, 1 a failure or disagreement, 2 bad arguments (refused, nothing done),\n"
    "else the return code of the failed request.\n";

[[noreturn]] void usage() {
  std::cerr << kHelp;
  std::exit(2);
}

void needArgs(const std::vector<std::string> &a, size_t n) {
  if (a.size() < n) usage();
}

// An argument refused: its reason on standard error, exit 2, nothing done.
[[noreturn]] void refuse(const std::string &text) {
  std::cerr << "kovdemo: " << text << "\n";
  std::exit(2);
}

// A folder argument: absolute, with the '/' at its end added when it is missing. A relative
// path is refused, and with `mustExist` one that names no folder.
std::string folderArgument(const std::string &path, const char *what, bool mustExist) {
  if (path.empty() || path[0] != '/')
    refuse(std::string("the ") + what + " \"" + path + "\" is not an absolute path");
  std::string folder = path;
  if (folder.back() != '/') folder += '/';
  if (mustExist && !OsClLocation(folder.c_str()).isExistent())
    refuse(std::string("the ") + what + " " + folder + " does not exist (or is no folder)");
  return folder;
}

// An index name as the service takes it: 1 to 8 characters.
const std::string &indexArgument(const std::string &name) {
  if (name.empty() || name.size() > QSXToolSession::kNameSize)
    refuse("the index name \"" + name + "\" has " + std::to_string(name.size()) +
           " characters: an index name has 1 to " + std::to_string(QSXToolSession::kNameSize));
  return name;
}

// The first bytes of a file (at most kHeadBytes) into `head`; false when it cannot be opened.
bool fileHead(const std::string &path, std::string &head, unsigned long long &size) {
  std::ifstream in(path, std::ios::binary);
  size = 0;
  if (!in) {
    head.clear();
    return false;
  }
  head.resize(kHeadBytes);
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  size = head.size();
  if (size == kHeadBytes) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end > 0) size = static_cast<unsigned long long>(end);
  }
  return true;
}

// The documents of a tree that an index is given, with their kinds, and the files passed over
// (binary, unreadable or too large), each with its reason.
struct DocumentTree {
  std::vector<std::string> ids;
  std::vector<DemoFileKind> kinds;
  std::vector<std::pair<std::string, const char *>> skipped;
};

DocumentTree scanTree(const std::string &root) {
  DocumentTree tree;
  std::string head;
  head.reserve(kHeadBytes);
  for (const std::string &id : documentTree(root)) {
    unsigned long long size = 0;
    const bool opened = fileHead(root + id, head, size);
    DemoFileKind kind = demoFileKind(id, head, head.size() < kHeadBytes);
    kind.unreadable = !opened;
    kind.tooLarge = size > kDemoMaxDocumentBytes;
    if (const char *reason = demoSkipReason(kind)) {
      tree.skipped.emplace_back(id, reason);
      continue;
    }
    tree.ids.push_back(id);
    tree.kinds.push_back(kind);
  }
  return tree;
}

// The files of a tree passed over, counted by reason, with the first few names of each.
void reportSkipped(const std::string &index, const DocumentTree &tree) {
  static const struct {
    const char *reason, *why;
  } kReasons[] = {{"binary", "binary data no reader takes (image, executable, PDF, archive)"},
                  {"unreadable", "cannot be read"},
                  {"too large", "larger than the 32,767,498 bytes an index reads of a document"}};
  const size_t kShown = 5;
  for (const auto &r : kReasons) {
    std::vector<std::string> names;
    for (const auto &s : tree.skipped)
      if (std::strcmp(s.second, r.reason) == 0) names.push_back(s.first);
    if (names.empty()) continue;
    std::cerr << "kovdemo: " << index << ": skipping " << names.size() << " file"
              << (names.size() == 1 ? "" : "s") << ", " << r.why << ":";
    for (size_t i = 0; i < names.size() && i < kShown; ++i) std::cerr << " " << names[i];
    if (names.size() > kShown) std::cerr << " ...";
    std::cerr << "\n";
  }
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
void writeCodePageRules(const std::string &root, const DocumentTree &tree, uint16_t indexPage) {
  const uint16_t singleByte = indexPage == kUtf8 ? kSingleByte : indexPage;
  std::vector<uint16_t> pages;
  pages.reserve(tree.ids.size());
  for (const DemoFileKind &k : tree.kinds)
    pages.push_back(documentCodePage(k, indexPage, singleByte));
  const std::string text = codePageRules(tree.ids, pages, indexPage);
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

// Opens an index of the service; an index the service does not know is said in plain words
// before the return code shows (a create that failed leaves none).
void openIndexOf(QSXToolSession &session, const std::vector<std::string> &a) {
  try {
    session.openIndex(indexArgument(a[2]).c_str());
  } catch (const QSXAdminException &e) {
    const int32_t kIndexUnknown = 60;
    if (e.rc == kIndexUnknown)
      std::cerr << "kovdemo: the service " << a[1] << " has no index " << a[2]
                << " (kovdemo create makes it)\n";
    throw;
  }
}

// The open index must read its documents from `root`: a folder of another tree would have its
// documents looked for in the index's own (and a remove compare the wrong tree with them).
void requireIndexFolder(QSXToolSession &session, const std::string &index,
                        const std::string &root) {
  const QSXToolIndexInfo info = session.getIndexInfo();
  if (info.serverLibrary != kLibrary || info.libraryId.empty()) return;
  std::string own = info.libraryId;
  if (own.back() != '/') own += '/';
  if (own != root)
    refuse("the index " + index + " reads its documents from " + own + ", not from " + root +
           ": nothing scheduled");
}

void instance(const std::vector<std::string> &a) {
  needArgs(a, 6);
  QSXCommType type;
  if (!demoCommType(a[2], type)) usage();
  const int tasks = std::atoi(a[4].c_str());
  int most = tasks > 10 ? tasks : 10;
  std::string roots;
  for (size_t i = 6; i < a.size(); ++i) {
    if (a[i].compare(0, 6, "roots=") == 0) {
      // Each root absolute and ending with '/', as the service compares index folders with it.
      const std::string list = a[i].substr(6);
      for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        roots += (roots.empty() ? "" : ",") +
                 folderArgument(list.substr(start, end - start), "index root", false);
        start = end + 1;
      }
    } else if (i == 6) {
      most = std::atoi(a[6].c_str());
      if (most < tasks) usage();
    } else {
      usage();
    }
  }
  if (tasks < 1) usage();
  writeServiceRecord(a[1], type, a[3], tasks, most);
  if (!writeDemoSettings(a[1], a[5], roots) || !ensureInstanceModels(a[1])) {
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
  args.indexName = indexArgument(a[2]);
  if (!demoIndexType(a[3], args.indexType, args.typeVariant)) usage();
  const std::string page = option(a, 6, "ccsid", "auto");
  const std::string model = option(a, 6, "model", kDemoModelName);
  const std::string root = folderArgument(a[4], "document folder", true);
  const std::string folder = folderArgument(a[5], "index folder", false);
  uint16_t ccsid = 0;
  if (page == "auto") {
    ccsid = indexCodePage(scanTree(root).kinds, kSingleByte);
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
  args.libraryId = root;
  args.dataPath = folder + "data/";
  args.workPath = folder + "work/";
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  if (model == kDemoModelName) createDemoModel(session);
  try {
    session.createIndex(args);
  } catch (const QSXAdminException &e) {
    const int32_t kIncorrectLocation = 57;
    if (e.rc == kIncorrectLocation)
      std::cerr << "kovdemo: the index folder " << folder
                << " lies neither below the instance's folder nor below one of its index roots"
                   " (kovdemo instance ... roots=<folder>)\n";
    throw;
  }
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
  std::cout << "kovdemo: index " << a[2] << " (" << a[3] << ") over " << root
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

// The indexing messages of a reply from the `skip`+1st on, one a line on `out`: the document,
// the message number with its reason code and text, with `when` the time first.
void showIndexingMessages(const QSXToolReply &reply, uint32_t skip, std::ostream &out,
                          bool when = false) {
  const uint16_t kEntry = 550, kNumber = 551, kTime = 552, kId = 106, kIdAd210 = 108;
  uint32_t seen = 0, number = 0;
  std::string time;
  walkReplyItems(reply.data, reply.length, [&](const QSXToolItem &item) {
    if (item.codepoint == kEntry && item.type == QSX_ITEM_START) {
      number = 0;
      time.clear();
    } else if (item.codepoint == kNumber && item.length == 4) {
      number = itemNumber32(item);
    } else if (item.codepoint == kTime && item.length == 8) {
      const unsigned char *t = reinterpret_cast<const unsigned char *>(item.data);
      char text[32];
      std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u ", (t[0] << 8) | t[1],
                    t[2], t[3], t[4], t[5], t[6]);
      time = text;
    } else if ((item.codepoint == kId || item.codepoint == kIdAd210) &&
               item.type == QSX_ITEM_ATOMIC && seen++ >= skip) {
      out << "  " << (when ? time : std::string()) << std::string(item.data, item.length) << ": ";
      if (item.codepoint == kIdAd210) {
        out << "AD210\n";
      } else {
        // The message's text with its blanks run together (inserts are not kept).
        const QSXException message(number);
        std::string text;
        for (const char *c = message.text(); c && *c; ++c)
          if (*c != ' ' || (!text.empty() && text.back() != ' ')) text += *c;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // The place in the source a procedural module's message names is not kept either.
        const std::string kNoPlace = " in file line";
        if (text.size() > kNoPlace.size() &&
            text.compare(text.size() - kNoPlace.size(), kNoPlace.size(), kNoPlace) == 0)
          text.resize(text.size() - kNoPlace.size());
        out << "message " << number << " (" << reasexc::getReasonCode(number) << "): " << text
            << "\n";
      }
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
    return text + "\n  (once its cause is mended, kovixctl -s " + session.getServiceName() +
           " -x " + session.getIndexName() + " -reset resets the functions)";
  }
  return std::string();
}

// Nothing is scheduled on an index whose schedule or update function stopped in error: the
// service would refuse it with 76 (FUNCTION_IN_ERROR). Exit 1 with the reason and the remedy.
void refuseStoppedFunctions(QSXToolSession &session, const std::string &index) {
  const std::string stopped = stoppedFunction(session);
  if (stopped.empty()) return;
  std::cerr << "kovdemo: " << index << ": " << stopped << "\n";
  std::exit(1);
}

// Waits at most `seconds` for the update of the open index `index` to end with `expected`
// documents in it and nothing scheduled, showing progress every few seconds. Ends the run on
// indexing messages beyond the `knownMessages` of earlier runs once the update has ended (each
// shown), on a function stopped in error or when the time is up (exit 1), and on SIGTERM or
// SIGINT (exit 130).
void waitForUpdate(QSXToolSession &session, const std::string &index, size_t expected,
                   int seconds, uint32_t knownMessages) {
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
    if (status.documentMessages > knownMessages && status.scheduledRequests == 0 &&
        running <= 0) {
      std::cerr << "kovdemo: " << index << ": " << status.documentMessages - knownMessages
                << " documents not indexed:\n";
      showIndexingMessages(session.getIndexingMsgs(), knownMessages, std::cerr);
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
  const std::string root = folderArgument(a[3], "document folder", true);
  const int seconds = std::atoi(a[4].c_str());
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  openIndexOf(session, a);
  requireIndexFolder(session, a[2], root);
  refuseStoppedFunctions(session, a[2]);
  const DocumentTree tree = scanTree(root);
  const std::vector<std::string> &names = tree.ids;
  reportSkipped(a[2], tree);
  if (names.empty()) {
    // No update is started: there is nothing to give the index.
    std::cerr << "kovdemo: " << a[2] << ": " << root << " holds no documents, nothing scheduled\n";
    session.closeIndex();
    session.endSession();
    return;
  }
  writeCodePageRules(root, tree, session.getIndexingRules().ccsid);
  // The documents the index was given before and now: what a later remove compares the tree with.
  const std::string listPath = idListPath(session);
  std::vector<std::string> listed = loadIdList(listPath), given;
  std::set_union(listed.begin(), listed.end(), names.begin(), names.end(),
                 std::back_inserter(given));
  replaceFile(listPath, writeIdList(given));
  std::cerr << "kovdemo: " << a[2] << ": scheduling " << names.size() << " documents\n";
  // Messages of earlier runs are not this run's failures (kovdemo messages shows them all).
  const uint32_t known = session.getIndexStatus().documentMessages;
  session.scheduleDocuments(names);
  session.updateIndex();
  waitForUpdate(session, a[2], names.size(), seconds, known);
  session.closeIndex();
  session.endSession();
}

void removeDocuments(const std::vector<std::string> &a) {
  needArgs(a, 5);
  const std::string root = folderArgument(a[3], "document folder", true);
  const int seconds = std::atoi(a[4].c_str());
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  openIndexOf(session, a);
  requireIndexFolder(session, a[2], root);
  refuseStoppedFunctions(session, a[2]);
  const std::string listPath = idListPath(session);
  const std::vector<std::string> listed = loadIdList(listPath);
  std::vector<std::string> gone(a.begin() + 5, a.end());
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  if (gone.empty()) {
    // An empty tree is a mistake far more often than a wish to empty the index.
    const DocumentTree tree = scanTree(root);
    if (tree.ids.empty())
      refuse(root + " holds no documents: nothing removed (to remove documents of an emptied "
                    "tree, name them)");
    gone = vanishedIds(listed, tree.ids);
  } else {
    std::vector<std::string> unknown;
    std::set_difference(gone.begin(), gone.end(), listed.begin(), listed.end(),
                        std::back_inserter(unknown));
    if (!unknown.empty()) {
      std::string names;
      for (const std::string &id : unknown) names += " " + id;
      refuse("the index " + a[2] + " was never given" + names + ": nothing removed");
    }
  }
  std::vector<std::string> kept;
  std::set_difference(listed.begin(), listed.end(), gone.begin(), gone.end(),
                      std::back_inserter(kept));
  std::cerr << "kovdemo: " << a[2] << ": scheduling the removal of " << gone.size()
            << " documents\n";
  session.scheduleDocuments(gone, true);
  replaceFile(listPath, writeIdList(kept));
  if (!gone.empty()) {
    const uint32_t known = session.getIndexStatus().documentMessages;
    session.updateIndex();
    waitForUpdate(session, a[2], 0, seconds, known);
  }
  session.closeIndex();
  session.endSession();
}

// Lists the indexing messages of an index, and with "clear" deletes them afterwards.
void messages(const std::vector<std::string> &a) {
  needArgs(a, 3);
  const bool clear = a.size() > 3 && a[3] == "clear";
  if (a.size() > 4 || (a.size() > 3 && !clear)) usage();
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  openIndexOf(session, a);
  const uint32_t count = session.getIndexStatus().documentMessages;
  std::cout << "kovdemo: " << a[2] << ": " << count << " indexing messages\n";
  if (count > 0) showIndexingMessages(session.getIndexingMsgs(), 0, std::cout, true);
  if (clear && count > 0) {
    session.delIndexingMsgs();
    std::cout << "kovdemo: " << a[2] << ": indexing messages deleted\n";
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
        else if (a[0] == "messages") messages(a);
        else if (a[0] == "search") search(ui, a);
        else usage();
      },
      false);
}
