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
#include <cctype>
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
#include "common/fs/environment.h"
#include "common/fs/filename.h"
#include "common/os/signals.h"
#include "demo/demodriver.h"
#include "engine/server/vltcpgsupport.h"
#include "programs/tools/toolframe.h"
#include "programs/tools/toolsession.h"
#include "services/records/config.h"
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
// The list of the documents an index was given, and the stamps of the files it took of its tree
// (what an update compares the tree with), beside its data and work directories.
const char kIdListFile[] = "kovdemo.ids";
const char kTreeStateFile[] = "kovdemo.tree";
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
    "      id is the TCP port, 1 to 9999, or the pipes name, 1 to 12 letters, digits, '.', '_'\n"
    "      or '-'; most tasks: default <tasks>, at least 10). The folder's name is the instance\n"
    "      name: 1 to 8 lower-case letters, digits or '-'.\n"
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
    "      schedules the documents of the tree (sub-folders too, hidden files and folders\n"
    "      left out; identifiers are the paths below the folder) that the index has not\n"
    "      taken as they are (new files, files whose size, modification time or identity\n"
    "      changed; a file changed within seconds of the update that took it is compared by\n"
    "      its bytes), and the removal of those no longer in the tree, and waits at most\n"
    "      <seconds> for the update; a run of the index already going is waited for.\n"
    "      Binary files (images, executables, PDF, archives), unreadable ones and files over\n"
    "      32,767,498 bytes are skipped and counted. A document whose code page differs from\n"
    "      the index's gets a rule in kovdlfs.ctl beside the index (UTF-8 text 1208, markup\n"
    "      819; an HTML page is read in the code page its declaration and bytes show).\n"
    "      Documents that fail in this update are shown with their message; exit 1 then. Once\n"
    "      the documents replaced or removed since the last reorganisation reach half of the\n"
    "      index, it is reorganised\n"
    "  remove <service> <index> <document folder> <seconds> [<id>...]\n"
    "      schedules the removal of the documents named, or without names of those given to\n"
    "      the index that are no longer in the tree, and waits at most <seconds>. A tree\n"
    "      without documents, or a name the index was never given, removes nothing\n"
    "  reorganise <service> <index> <seconds>\n"
    "      reorganises the index: the room that replaced and removed documents took is given\n"
    "      back; waits at most <seconds> (for a run already going first)\n"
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

// The tree below `root` against what the index was given (`listed`) and took (`state`): only the
// files the index has not seen as they are now are read (every file for an empty state).
DemoScan scanTree(const std::string &root, const DemoTreeState &state = DemoTreeState(),
                  const std::vector<std::string> &listed = std::vector<std::string>()) {
  return demoScanTree(root, state, listed, demoNowNs(),
                      [&root](const std::string &id, std::string *digest) {
                        return demoReadFile(root, id, digest);
                      });
}

// The files of a tree passed over, counted by reason, with the first few names of each.
void reportSkipped(const std::string &index, const DemoScan &tree) {
  static const struct {
    const char *reason, *why;
  } kReasons[] = {{"binary", "binary data no reader takes (image, executable, PDF, archive)"},
                  {"unreadable", "cannot be read"},
                  {"too large", "larger than the 32,767,498 bytes an index reads of a document"}};
  const size_t kShown = 5;
  for (const auto &r : kReasons) {
    std::vector<std::string> names;
    for (const DemoPassed &p : tree.passed)
      if (p.reason == r.reason) names.push_back(p.id);
    if (names.empty()) continue;
    std::cerr << "kovdemo: " << index << ": skipping " << names.size() << " file"
              << (names.size() == 1 ? "" : "s") << ", " << r.why << ":";
    for (size_t i = 0; i < names.size() && i < kShown; ++i) std::cerr << " " << quotedId(names[i]);
    if (names.size() > kShown) std::cerr << " ...";
    std::cerr << "\n";
  }
}

std::string wholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes a state file whole, or ends kovdemo naming the file and the system's reason
// ("ENOSPC No space left on device", in the words of the engine's file exceptions).
void replaceFile(const std::string &path, const std::string &text) {
  const CoReplaceResult written = coReplaceFile(path, text.data(), text.size(), 0644);
  if (!written.replaced) {
    const QSXException e = qsxFileException(1003, path.c_str(), written.error);
    std::cerr << "kovdemo: cannot write " << path;
    if (e.insert(2) && e.insert(3)) std::cerr << ": " << e.insert(2) << " " << e.insert(3);
    std::cerr << "\n";
    std::exit(1);
  }
}

// kovdemo's files of an index, in its index directory (the parent of its data directory): the
// documents given to it (one identifier a line), the stamps of the files it took, and the
// document library's rules (where the library looks for the index's own).
struct StateFiles {
  std::string idList, tree, rules;
  explicit StateFiles(const std::string &indexFolder)
      : idList(indexFolder + kIdListFile), tree(indexFolder + kTreeStateFile),
        rules(indexFolder + kRulesFile) {}
};

// Gives the document library the code page of every document that is not read in the index's
// (`indexPage`): the rules file beside the index, so that nothing is written into the tree (the
// library reads a rules file of the user's own in the tree after it). A document the scan did
// not read keeps the rule it had: in that file, or before it, in the rules file an older kovdemo
// wrote into the tree (left there, as the tree is the user's: the library reads it only while the
// index has no rules file of its own, which is therefore written once one is found).
void writeCodePageRules(const StateFiles &files, const std::string &root, const DemoScan &tree,
                        uint16_t indexPage) {
  const uint16_t singleByte = indexPage == kUtf8 ? kSingleByte : indexPage;
  const bool exists = OsClFilename(files.rules.c_str()).isExistent() != 0;
  const std::string old = exists ? wholeFile(files.rules) : std::string();
  const std::string inTree = root + kRulesFile;
  const std::string older = OsClFilename(inTree.c_str()).isExistent() ? wholeFile(inTree) : "";
  const bool olderOurs = older.compare(0, std::strlen(kDemoRulesMark), kDemoRulesMark) == 0;
  const std::string text =
      scannedCodePageRules(tree, exists ? old : olderOurs ? older : "", indexPage, singleByte);
  const bool rules = text.size() > std::strlen(kDemoRulesMark) + 1;
  if ((rules || exists || olderOurs) && text != old) replaceFile(files.rules, text);
}

StateFiles stateFiles(QSXToolSession &session) {
  std::string data = session.getIndexInfo().dataDirectory;
  while (!data.empty() && data.back() == '/') data.pop_back();
  const size_t slash = data.rfind('/');
  return StateFiles(slash == std::string::npos ? std::string() : data.substr(0, slash + 1));
}

std::vector<std::string> loadIdList(const StateFiles &files) {
  std::vector<std::string> ids = readIdList(wholeFile(files.idList));
  std::sort(ids.begin(), ids.end());
  return ids;
}

DemoTreeState loadTreeState(const StateFiles &files) {
  return readTreeState(wholeFile(files.tree));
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

// Refuses, with the rule, an instance folder or application id that another program would not
// take: kovsvctl and the client profiles look for the folder of the instance name in lower case,
// and no client profile names a port past 9999.
void refuseUnusableInstance(const std::string &serverPath, QSXCommType type,
                            const std::string &id) {
  std::string name = serverPath;
  while (!name.empty() && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') + 1);
  std::string fault = qsxInstanceNameFault(name);
  std::string lower = name;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (fault.empty() && lower != name)
    fault = "is no instance folder: kovsvctl -start " + name +
            " and a local client profile take the folder \"" + lower +
            "\" (an instance name in lower case)";
  if (!fault.empty()) refuse("the folder name \"" + name + "\" of " + serverPath + " " + fault);
  fault = qsxApplicationIdFault(type, id);
  if (!fault.empty()) refuse("the application id \"" + id + "\" " + fault);
}

void instance(const std::vector<std::string> &a) {
  needArgs(a, 6);
  QSXCommType type;
  if (!demoCommType(a[2], type)) usage();
  refuseUnusableInstance(a[1], type, a[3]);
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
  // A new index has taken nothing yet: what an earlier index of the folder left is dropped.
  const StateFiles files(folder);
  replaceFile(files.tree, writeTreeState(DemoTreeState()));
  replaceFile(files.idList, "");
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
// the message number with its reason code and text, with `when` the time first. With `ids`, the
// documents shown are added to it.
void showIndexingMessages(const QSXToolReply &reply, uint32_t skip, std::ostream &out,
                          bool when = false, std::vector<std::string> *ids = nullptr) {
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
      const std::string id(item.data, item.length);
      if (ids) ids->push_back(id);
      out << "  " << (when ? time : std::string()) << quotedId(id) << ": ";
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
// When this command began: causes the service kept before are not its own.
const auto g_commandBegan = std::chrono::steady_clock::now();
static_assert(std::atomic<bool>::is_always_lock_free, "the signal flag must be lock-free");
void onInterrupt(int) { g_interrupted.store(true); }

// The cause a function status carries when the service kept it since this command began (the
// file and the system's reason of a request or a start it refused), else empty. The service
// gives the cause's age, so neither clock is read against the other: a cause is this command's
// when it is no older than the command (its age was taken before the reply came).
std::string freshCause(const QSXToolFunctionStatus &status) {
  const auto since = std::chrono::steady_clock::now() - g_commandBegan;
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return status.causeAged && status.causeAge <= ms ? status.cause : std::string();
}

// A failure of a request the service refused, told already with its cause: it passes on to the
// tool's display of its return code without the wait that looks for a stop of the service.
struct ToldRefusal : QSXAdminException {};

// Runs a request that gives the open index work (scheduling its documents, asking for its run).
// When the service refuses it and kept the cause since this command began, the cause is shown
// ("<what>: <file> <reason>") and the failure passes on as a ToldRefusal; other failures pass
// on as they are.
template <class Request>
void tellingRefusal(QSXToolSession &session, const std::string &index, const char *what,
                    Request request) {
  try {
    request();
  } catch (const QSXAdminException &e) {
    std::string cause;
    try {
      cause = freshCause(session.getFunctionStatus(2));
    } catch (const QSXAdminException &) {
    } catch (const QSXException &) {
    }
    if (cause.empty()) throw;
    std::cerr << "kovdemo: " << index << ": " << what << ": " << cause << "\n";
    throw ToldRefusal{e};
  }
}

// A function that stopped in error: its name, reason code and the reason's message; else empty.
std::string stoppedFunction(QSXToolSession &session) {
  static const struct {
    int32_t number;
    const char *name;
  } kWatched[] = {{2, "schedule"}, {3, "update"}, {4, "reorganisation"}};
  for (const auto &f : kWatched) {
    const QSXToolFunctionStatus s = session.getFunctionStatus(f.number);
    if (!s.stopped) continue;
    std::string text = std::string("the ") + f.name + " function stopped in error, reason code " +
                       std::to_string(s.reasonCode);
    // The cause the service kept names what the reason code cannot (the file and the system's
    // reason); without it the reason's message text.
    if (!s.cause.empty())
      text += ": " + s.cause;
    else if (s.reasonCode > 0)
      text += ": " + std::string(QSXException(s.reasonCode).text());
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

const int32_t kUpdateFunction = 3;
const int32_t kReorgFunction = 4;
const int32_t kConflictingTaskRunning = 64;

// The instance of a service whose client runs its requests in its own process (a local profile
// names the instance's folder); empty for a service reached over a transport.
std::string localInstanceOf(const std::string &service) {
  const auto upper = [](std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  std::string instance;
  try {
    OsClEnvironmentVariable config("KOVCONFIGCL");
    const char *path = config.getValue();
    if (!path || !*path) return instance;
    QSXCfgFile file(QSXLocation(path), "kovcl.dat");
    file.openRO();
    file.skipHeader();
    QSXCfgEntry entry;
    while (file.read(entry)) {
      if (!file.isValid() || upper(entry.get_serviceName()) != upper(service)) continue;
      if (entry.get_commType() == QSX_COMM_LOCAL) {
        instance = entry.get_instancePath();
        while (!instance.empty() && instance.back() == '/') instance.pop_back();
        instance = instance.substr(instance.rfind('/') + 1);
      }
      break;
    }
    file.close();
  } catch (const QSXException &) {
    // No profile to read: the message names no instance.
  }
  return instance;
}

// Whether the service answers a new session: false when its instance is not running (33,
// SERVER_NOT_AVAILABLE) or the new session lost it at once (48, SERVER_CONNECTION_LOST, as a
// client running its requests in its own process answers once the instance stopped).
bool serviceAnswers(const std::string &service) {
  const int32_t kServerNotAvailable = 33, kConnectionLost = 48;
  try {
    QSXToolSession probe(service.c_str());
    probe.beginSession();
    probe.endSession();
  } catch (const QSXAdminException &e) {
    return e.rc != kServerNotAvailable && e.rc != kConnectionLost;
  } catch (const QSXException &) {
  }
  return true;
}

// After a request failed: whether the service is stopping or stopped, asked of new sessions
// (the failed one is not used again) for at most 15 s, as a stop ends the instance's processes
// one after another.
bool serviceStops(const std::string &service) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    if (!serviceAnswers(service)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

// Runs a request of a wait. When it fails and the service no longer answers new sessions (a
// stop, or the instance's daemon or communication server ended), the run ends with the reason,
// what was done (`done`) and the command that starts the service again, exit 33
// (SERVER_NOT_AVAILABLE); the failed session is not used again. Any other failure passes on.
template <class Request>
void duringWait(QSXToolSession &session, const std::string &index, const std::string &done,
                Request request) {
  const int32_t kServerNotAvailable = 33;
  try {
    request();
    return;
  } catch (const ToldRefusal &) {
    throw;  // the service answered with the cause: it does not stop
  } catch (const QSXAdminException &) {
    if (!serviceStops(session.getServiceName())) throw;
  } catch (const QSXException &) {
    if (!serviceStops(session.getServiceName())) throw;
  }
  const std::string instance = localInstanceOf(session.getServiceName());
  std::cerr << "kovdemo: " << index << ": the service " << session.getServiceName()
            << " stopped" << (done.empty() ? std::string() : ", " + done) << ".\n"
            << "  kovsvctl -start " << (instance.empty() ? "<instance>" : instance)
            << " starts it again; the next update indexes what is left\n";
  std::exit(kServerNotAvailable);
}

// Asks for an update run of the open index. A run of the index already going (64,
// CONFLICTING_TASK_RUNNING) is no failure: the wait that follows waits for it, and asks again
// once it has ended while requests are left.
void askForRun(QSXToolSession &session) {
  try {
    session.updateIndex();
  } catch (const QSXAdminException &e) {
    if (e.rc != kConflictingTaskRunning) throw;
  }
}

// Whether a run of the function is going on the open index: its status holds the start of the
// run in execution (a run that died stays going until the service notices and begins it again).
bool runs(QSXToolSession &session, int32_t function) {
  const QSXToolFunctionStatus status = session.getFunctionStatus(function);
  for (const unsigned char byte : status.startedExecution)
    if (byte != 0) return true;
  return false;
}

// Waits at most `seconds` for the update of the open index `index` to end with `expected`
// documents in it and nothing scheduled, showing progress every few seconds. A run already going
// (another update's, or one the start of the instance began again) is waited for, and the update
// asked for again while requests wait and no run takes them. Returns, once the update has ended,
// the documents that left indexing messages beyond the `knownMessages` of earlier runs (each
// shown), empty when every document is indexed. Ends the program on a function stopped in error
// or when the time is up (exit 1), on SIGTERM or SIGINT (exit 130), and when the service stops.
std::vector<std::string> waitForUpdate(QSXToolSession &session, const std::string &index,
                                       size_t expected, int seconds, uint32_t knownMessages,
                                       const DemoUpdateCount &count = DemoUpdateCount()) {
  coInstallOneShotRoutine(coSignalTerminate(), onInterrupt);
  coInstallOneShotRoutine(coCaughtSignals[2], onInterrupt);  // SIGINT
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto nextProgress = start + std::chrono::seconds(3);
  // The pause between two looks: 2 ms while the run is young, as the run of a small update ends
  // within a fraction of a second and a look at a going run costs two status requests; from a
  // quarter of a second on growing by half to 200 ms. The functions stopped in error (three
  // requests more) are looked at whenever no run goes, and while one goes every tenth of a
  // second.
  const auto young = start + std::chrono::milliseconds(250);
  std::chrono::milliseconds pause(2);
  auto nextAsk = start + std::chrono::seconds(2);
  auto nextStopLook = start;
  uint32_t indexed = 0;
  for (;;) {
    const std::string done = std::to_string(demoDocumentsIndexed(indexed, expected, count)) + " of " +
                             std::to_string(expected) + " documents indexed";
    QSXToolIndexStatus status;
    bool running = false;
    std::string stopped;
    duringWait(session, index, done, [&] {
      status = session.getIndexStatus();
      running = runs(session, kUpdateFunction);
    });
    indexed = status.primaryDocuments + status.secondaryDocuments;
    if (status.documentMessages > knownMessages && status.scheduledRequests == 0 && !running) {
      std::cerr << "kovdemo: " << index << ": " << status.documentMessages - knownMessages
                << " documents not indexed:\n";
      std::vector<std::string> failed;
      duringWait(session, index, done, [&] {
        showIndexingMessages(session.getIndexingMsgs(), knownMessages, std::cerr, false, &failed);
      });
      std::sort(failed.begin(), failed.end());
      return failed;
    }
    if (status.scheduledRequests == 0 && indexed >= expected && !running) break;
    auto now = std::chrono::steady_clock::now();
    if (!running || now >= nextStopLook) {
      duringWait(session, index, done, [&] { stopped = stoppedFunction(session); });
      nextStopLook = now + std::chrono::milliseconds(100);
      now = std::chrono::steady_clock::now();
    }
    if (!stopped.empty()) {
      std::cerr << "kovdemo: " << index << ": " << stopped << " (" << demoDocumentsIndexed(indexed, expected, count) << " of "
                << expected << " documents indexed)\n";
      std::exit(1);
    }
    if (status.scheduledRequests > 0 && !running) {
      // No run takes the requests: a run that could not start because the system refused one
      // of the index's files left its cause with the service since this command began.
      std::string cause;
      duringWait(session, index, done,
                 [&] { cause = freshCause(session.getFunctionStatus(kUpdateFunction)); });
      if (!cause.empty()) {
        std::cerr << "kovdemo: " << index << ": the update cannot start: " << cause << " ("
                  << demoDocumentsIndexed(indexed, expected, count) << " of " << expected << " documents indexed)\n";
        std::exit(1);
      }
    }
    if (status.scheduledRequests > 0 && !running && now >= nextAsk) {
      // Requests wait and no run takes them (a cut left them, or they came while the last run
      // worked): ask again rather than wait out the limit.
      duringWait(session, index, done, [&] { askForRun(session); });
      nextAsk = now + std::chrono::seconds(2);
    }
    const bool interrupted = g_interrupted.load();
    if (now > end || interrupted) {
      std::cerr << "kovdemo: " << index << ": " << (interrupted ? "interrupted" : "after ")
                << (interrupted ? std::string() : std::to_string(seconds) + " s") << ", "
                << demoDocumentsIndexed(indexed, expected, count) << " of " << expected << " documents indexed, "
                << status.scheduledRequests << " requests still scheduled"
                << (running ? ", the update still runs" : "") << "\n";
      std::exit(interrupted ? 130 : 1);
    }
    if (now >= nextProgress) {
      std::cerr << "kovdemo: " << index << ": " << demoDocumentsIndexed(indexed, expected, count)
                << " of " << expected
                << " documents indexed\n";
      nextProgress = now + std::chrono::seconds(3);
    }
    std::this_thread::sleep_for(pause);
    if (now >= young) pause = std::min(pause * 3 / 2, std::chrono::milliseconds(200));
  }
  return std::vector<std::string>();
}

// Reorganises the open index: what replaced and removed documents left behind is given back.
// A run already going is waited for first; then waits at most `seconds` for the reorganisation
// to end (exit 1 when the time is up, 130 on SIGTERM or SIGINT).
void reorganiseIndex(QSXToolSession &session, const std::string &index, int seconds) {
  coInstallOneShotRoutine(coSignalTerminate(), onInterrupt);
  coInstallOneShotRoutine(coCaughtSignals[2], onInterrupt);  // SIGINT
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool asked = false;
  for (;;) {
    bool updating = false, reorganising = false;
    std::string stopped;
    duringWait(session, index, asked ? "during its reorganisation" : "", [&] {
      updating = runs(session, kUpdateFunction);
      reorganising = runs(session, kReorgFunction);
      stopped = stoppedFunction(session);
    });
    if (!stopped.empty()) {
      std::cerr << "kovdemo: " << index << ": " << stopped << "\n";
      std::exit(1);
    }
    if (!updating && !reorganising) {
      if (asked) return;
      // The reorganisation's run is going once the request returns (64: another run came first,
      // and it is asked for again after that one).
      int32_t rc = 0;
      duringWait(session, index, "", [&] {
        try {
          session.reorgIndex();
        } catch (const QSXAdminException &e) {
          if (e.rc != kConflictingTaskRunning) throw;
          rc = e.rc;
        }
      });
      asked = rc == 0;
      if (asked) continue;
    }
    const bool interrupted = g_interrupted.load();
    if (std::chrono::steady_clock::now() > end || interrupted) {
      std::cerr << "kovdemo: " << index << ": "
                << (interrupted ? std::string("interrupted")
                                : "after " + std::to_string(seconds) + " s")
                << (asked ? ", the reorganisation still runs" : ", another run still goes")
                << "\n";
      std::exit(interrupted ? 130 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// After an update or removal: the state files of the index written (the stamps first, so that a
// cut between the two leaves documents scheduled once more, never taken for indexed), and a
// reorganisation when it pays.
void recordTree(QSXToolSession &session, const std::string &index, const StateFiles &files,
                DemoTreeState state, const std::vector<std::string> &listed, int seconds) {
  // Files that hold the text already are not written again (an update that found nothing
  // changed writes nothing).
  for (const auto &file : {std::make_pair(files.tree, writeTreeState(state)),
                           std::make_pair(files.idList, writeIdList(listed))})
    if (wholeFile(file.first) != file.second) replaceFile(file.first, file.second);
  if (!reorganisationPays(state.replaced, state.taken.size())) return;
  std::cerr << "kovdemo: " << index << ": " << state.replaced
            << " documents replaced or removed since the last reorganisation: reorganising\n";
  reorganiseIndex(session, index, seconds);
  state.replaced = 0;
  replaceFile(files.tree, writeTreeState(state));
}

// An update that has nothing to schedule still makes sure the index can be searched: a damaged
// index (a part whose record a search finds broken) answers every search with a code, and is
// said to be damaged rather than unchanged (exit 1), as an update with work to do says it.
void refuseDamagedIndex(QSXToolSession &session, const std::string &index) {
  const int32_t kEmptyQuery = 73;
  QSXToolSearchArgs probe;
  probe.term = "kovdemoprobe";
  probe.language = kLanguage;
  try {
    (void)session.search(probe, 1);
  } catch (const QSXAdminException &e) {
    if (e.rc == kEmptyQuery) return;
    std::cerr << "kovdemo: " << index << ": nothing changed in the tree, but a search of the index "
              << "answers " << e.rc << " (" << e.name << "): the index is damaged or cannot be "
              << "read. Delete it (kovixdel) and create and update it again from its documents\n";
    std::exit(1);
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
  const StateFiles files = stateFiles(session);
  const std::vector<std::string> listed = loadIdList(files);
  DemoTreeState state = loadTreeState(files);
  const QSXToolIndexStatus status = session.getIndexStatus();
  const bool running = runs(session, kUpdateFunction);
  if (!state.taken.empty() && status.primaryDocuments + status.secondaryDocuments == 0 &&
      status.scheduledRequests == 0 && !running) {
    // The index holds nothing although it took documents: it was cleared, or deleted and made
    // again, without kovdemo. Every document is given to it again.
    state = DemoTreeState();
  }
  const DemoScan tree = scanTree(root, state, listed);
  const std::vector<std::string> &names = tree.ids;
  const DemoChanges &changes = tree.changes;
  reportSkipped(a[2], tree);
  if (names.empty()) {
    // No update is started: there is nothing to give the index.
    std::cerr << "kovdemo: " << a[2] << ": " << root << " holds no documents, nothing scheduled\n";
    session.closeIndex();
    session.endSession();
    return;
  }
  if (!changes.changed.empty() || !changes.gone.empty())
    writeCodePageRules(files, root, tree, session.getIndexingRules().ccsid);
  // Messages of earlier runs are not this run's failures (kovdemo messages shows them all).
  const uint32_t known = status.documentMessages;
  std::vector<std::string> failed;
  if (changes.changed.empty() && changes.gone.empty()) {
    if (status.scheduledRequests == 0 && !running) {
      refuseDamagedIndex(session, a[2]);
      std::cerr << "kovdemo: " << a[2] << ": nothing changed since the last update ("
                << names.size() << " documents)\n";
    } else {
      // A run going, or requests left waiting: this update ends with them.
      std::cerr << "kovdemo: " << a[2] << ": nothing changed; waiting for the run of the index\n";
      failed = waitForUpdate(session, a[2], names.size(), seconds, known);
    }
  } else {
    // The documents the index was given before and now: what a later remove compares the tree
    // with, written before anything is scheduled.
    std::vector<std::string> given;
    std::set_union(listed.begin(), listed.end(), names.begin(), names.end(),
                   std::back_inserter(given));
    if (given != listed) replaceFile(files.idList, writeIdList(given));
    std::cerr << "kovdemo: " << a[2] << ": scheduling " << changes.changed.size()
              << " documents (" << names.size() - changes.changed.size() << " unchanged)";
    if (!changes.gone.empty())
      std::cerr << " and the removal of " << changes.gone.size() << " documents";
    std::cerr << "\n";
    duringWait(session, a[2], std::string(), [&] {
      tellingRefusal(session, a[2], "the documents cannot be scheduled", [&] {
        session.scheduleDocuments(changes.changed);
        session.scheduleDocuments(changes.gone, true);
      });
      tellingRefusal(session, a[2], "the update cannot start", [&] { askForRun(session); });
    });
    DemoUpdateCount count;
    count.scheduled = changes.changed.size();
    count.before = status.primaryDocuments + status.secondaryDocuments;
    failed = waitForUpdate(session, a[2], names.size(), seconds, known, count);
    state.replaced += changes.replacing + changes.gone.size();
  }
  recordTree(session, a[2], files,
             takenTree(names, tree.stamps, failed, state.replaced, tree.passed), names, seconds);
  session.closeIndex();
  session.endSession();
  if (!failed.empty()) std::exit(1);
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
  const StateFiles files = stateFiles(session);
  const std::vector<std::string> listed = loadIdList(files);
  DemoTreeState state = loadTreeState(files);
  std::vector<std::string> given = listed;
  for (const auto &t : state.taken) given.push_back(t.first);
  std::sort(given.begin(), given.end());
  given.erase(std::unique(given.begin(), given.end()), given.end());
  std::vector<std::string> gone(a.begin() + 5, a.end());
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  if (gone.empty()) {
    // An empty tree is a mistake far more often than a wish to empty the index.
    const DemoScan tree = scanTree(root, state, listed);
    if (tree.ids.empty())
      refuse(root + " holds no documents: nothing removed (to remove documents of an emptied "
                    "tree, name them)");
    gone = vanishedIds(given, tree.ids);
  } else {
    std::vector<std::string> unknown;
    std::set_difference(gone.begin(), gone.end(), given.begin(), given.end(),
                        std::back_inserter(unknown));
    if (!unknown.empty()) {
      std::string names;
      for (const std::string &id : unknown) names += " " + quotedId(id);
      refuse("the index " + a[2] + " was never given" + names + ": nothing removed");
    }
  }
  std::vector<std::string> kept;
  std::set_difference(given.begin(), given.end(), gone.begin(), gone.end(),
                      std::back_inserter(kept));
  std::cerr << "kovdemo: " << a[2] << ": scheduling the removal of " << gone.size()
            << " documents\n";
  if (!gone.empty()) {
    const uint32_t known = session.getIndexStatus().documentMessages;
    tellingRefusal(session, a[2], "the removals cannot be scheduled",
                   [&] { session.scheduleDocuments(gone, true); });
    // The removed ones are no longer the index's before they are waited for: a cut leaves
    // nothing that a later update would take for indexed.
    DemoTreeState left;
    left.replaced = state.replaced + gone.size();
    for (const auto &t : state.taken)
      if (!std::binary_search(gone.begin(), gone.end(), t.first)) left.taken.push_back(t);
    replaceFile(files.tree, writeTreeState(left));
    replaceFile(files.idList, writeIdList(kept));
    tellingRefusal(session, a[2], "the update cannot start", [&] { askForRun(session); });
    const std::vector<std::string> failed = waitForUpdate(session, a[2], 0, seconds, known);
    recordTree(session, a[2], files, left, kept, seconds);
    if (!failed.empty()) std::exit(1);
  }
  session.closeIndex();
  session.endSession();
}

// Reorganises an index on request, and waits at most the seconds given for its end.
void reorganise(const std::vector<std::string> &a) {
  needArgs(a, 4);
  const int seconds = std::atoi(a[3].c_str());
  QSXToolSession session(a[1].c_str());
  session.beginSession();
  openIndexOf(session, a);
  refuseStoppedFunctions(session, a[2]);
  reorganiseIndex(session, a[2], seconds);
  // Whatever replaced documents left behind is given back.
  const StateFiles files = stateFiles(session);
  DemoTreeState state = loadTreeState(files);
  if (state.replaced != 0) {
    state.replaced = 0;
    replaceFile(files.tree, writeTreeState(state));
  }
  std::cerr << "kovdemo: " << a[2] << ": reorganised\n";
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
        else if (a[0] == "reorganise") reorganise(a);
        else if (a[0] == "messages") messages(a);
        else if (a[0] == "search") search(ui, a);
        else usage();
      },
      false);
}
