// The demonstration driver's own logic (see demodriver.h): records and settings of the
// instance, the document model, the search requests the search tool cannot send, and the
// comparison of found and expected document identifiers.
//
// The service record is the first record of "kovsrv.dat"; switching a service to another
// transport overwrites that record in place, so the file never holds two services. The settings
// file goes through the crash-safe whole-file rewrite, so a stopped demonstration leaves the old
// or the new settings, never half of them.
#include "demo/demodriver.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <type_traits>

#include "common/base/fileops.h"
#include "common/base/syscalls.h"
#include "common/codepage/utf8.h"
#include "common/util/md5.h"
#include "common/fs/file.h"
#include "common/fs/filename.h"
#include "formats/lsbuffer.h"
#include "formats/parserfactory.h"
#include "platform/doclib/ruleid.h"
#include "platform/transports/auth.h"
#include "programs/tools/codepoints.h"
#include "programs/tools/toolframe.h"
#include "services/config/secret.h"
#include "services/error/exception.h"

namespace {

// Supports an instance demonstration from set-up to incremental updates: it writes configuration,
// encodes requests, judges search results, and decides which files of a directory tree to index
// and in which code page. An update loads the last state with readTreeState, and demoScanTree
// compares it with the files on disk, calling a reader such as demoReadFile where stamps do not
// settle the matter. scannedCodePageRules then turns the scan into rules, and takenTree and
// writeTreeState store what the next update starts from. Identifier lists are kept in byte order,
// because the scan, the rule lookup and the set differences walk them in step.
const char kModule[] = "kovdemo";
const char kRecordFile[] = "kovsrv.dat";
const char kSettingsFile[] = "kovsrv.ini";
const char kModelsFile[] = "kovmodel.ini";
const uint8_t kIntegerSection = 3;

// The request items of a search, built with the tool frame's item writer.
class Items {
public:
  // pos_ and left_ are initialised from buffer_, so buffer_ must stay declared first. pos_ points
  // into the vector's storage: the buffer must not be resized, and a copied Items would still
  // write into the buffer of the original.
  Items() : buffer_(QSXToolSession::kRequestSize), pos_(buffer_.data()), left_(buffer_.size()) {}
  Items &atom(uint16_t cp, const std::string &data) {
    putItem(cp, QSX_ITEM_ATOMIC, data.size(), data.data(), left_, pos_);
    return *this;
  }
  Items &number(uint16_t cp, uint16_t value) {
    putItem16(cp, value, left_, pos_);
    return *this;
  }
  Items &open(uint16_t cp) {
    putItem(cp, QSX_ITEM_START, 0, nullptr, left_, pos_);
    return *this;
  }
  Items &close(uint16_t cp) {
    putItem(cp, QSX_ITEM_END, 0, nullptr, left_, pos_);
    return *this;
  }
  // The write position marks the end of the data, so the unused rest of the fixed-size buffer is
  // left out.
  std::string bytes() const { return std::string(buffer_.data(), static_cast<size_t>(pos_ - buffer_.data())); }

private:
  std::vector<char> buffer_;
  char *pos_;
  size_t left_;
};

// Separates the identifiers with blanks and shows an empty list as "-", which identifierList drops
// again when it reads such text.
std::string joined(const std::vector<std::string> &ids) {
  std::string s;
  for (const std::string &id : ids) s += (s.empty() ? "" : " ") + id;
  return s.empty() ? "-" : s;
}

}  // namespace

const char kDemoModelName[] = "news";

std::vector<QSXToolModelSection> demoModelSections() {
  // The root element names the model and is no section: the sections hang directly below it.
  return {{"title", "title", 0}, {"body", "body", 0}, {"year", "year", kIntegerSection}};
}

// Matches the lower-case words exactly; for any other word `type` is left as it was.
bool demoCommType(const std::string &word, QSXCommType &type) {
  if (word == "local") type = QSX_COMM_LOCAL;
  else if (word == "pipes") type = QSX_COMM_PIPES;
  else if (word == "tcpip") type = QSX_COMM_TCPIP;
  else return false;
  return true;
}

// Writes the record first and the key file second, so a throw on the key leaves the record already
// written. The file is closed before the count is checked, which means the failure path does not
// leave it open.
void writeServiceRecord(const std::string &serverPath, QSXCommType type, const std::string &appId,
                        int tasks, int maxTasks) {
  QSXCfgEntry entry;
  entry.set_commType(type);
  entry.set_availTasks(tasks);
  entry.set_maxTasks(maxTasks);
  entry.set_applicationID(appId.c_str());
  entry.set_instancePath(serverPath.c_str());
  entry.set_instanceFN(kSettingsFile);
  const QSXLocation location(serverPath.c_str());
  QSXCfgFile file(location, kRecordFile);
  const bool exists = OsClFilename(serverPath.c_str(), kRecordFile).isExistent() != 0;
  if (exists)
    file.openRW();
  else
    file.create();
  // An existing file gets the entry at index 0, over the old record; a new file has no record to
  // replace. Either way exactly one record must be reported as written.
  const int written = exists ? file.write(entry, 0) : file.write(entry);
  file.close();
  if (written != 1)
    QSX_THROW(kModule, "writeServiceRecord", 1003, (serverPath + kRecordFile).c_str());
  // The instance's secret, which TCP/IP clients prove they hold (kept when it exists).
  const OsClFilename key(serverPath.c_str(), QSX_INSTANCE_KEY_FILE);
  if (qsxEnsureKeyFile(key.c_str(), QSX_INSTANCE_KEY_MODE) != 0)
    QSX_THROW(kModule, "writeServiceRecord", 1003, key.c_str());
}

// serverPath must end with a slash, because "work/" is appended directly: "/srv/" gives
// KOVWORKSRV=/srv/work/. With empty indexRoots the whole IndexRoots line is omitted rather than
// written without a value.
std::string demoSettingsText(const std::string &serverPath, const std::string &nlpsPath,
                             const std::string &indexRoots) {
  return "[Instance]\nKOVWORKSRV=" + serverPath + "work/\nKOVNLPSSRV=" + nlpsPath + "\n" +
         (indexRoots.empty() ? std::string() : "IndexRoots=" + indexRoots + "\n") +
         "[Communication]\nListenAddress=127.0.0.1\nEventWait=1\nPassPause=0\nKillPause=0\n"
         "PollPause=1\n";
}

bool writeDemoSettings(const std::string &serverPath, const std::string &nlpsPath,
                       const std::string &indexRoots) {
  const std::string text = demoSettingsText(serverPath, nlpsPath, indexRoots);
  // Mode 0600 limits the settings to the owner. A failed replacement is reported through the
  // result, not by an exception as in writeServiceRecord.
  const CoReplaceResult r =
      coReplaceFile(serverPath + kSettingsFile, text.data(), text.size(), 0600);
  return r.replaced;
}

// Leaves an existing models file untouched, so models already defined survive a restart; otherwise
// it creates an empty one. False means that the file could not be created.
bool ensureInstanceModels(const std::string &serverPath) {
  if (OsClFilename(serverPath.c_str(), kModelsFile).isExistent()) return true;
  return coReplaceFile(serverPath + kModelsFile, "", 0, 0600).replaced;
}

// Code page and language come first, then one criterion holding the model name, the section
// qualifier and the condition. Every open() needs its close() in reverse order, as the nesting is
// expressed by these start and end items alone. An unknown comparison yields an empty string,
// which callers must check for.
std::string attributeRequest(const std::string &model, const std::string &section,
                             const std::string &comparison, const std::string &value,
                             uint16_t ccsid, uint16_t language) {
  static const struct {
    const char *text;
    uint16_t codepoint;
  } kComparisons[] = {{">=", CP_ATTRIBUTE_AT_LEAST}, {"<=", CP_ATTRIBUTE_AT_MOST},
                      {">", CP_ATTRIBUTE_ABOVE},     {"<", CP_ATTRIBUTE_BELOW},
                      {"=", CP_ATTRIBUTE_EQUAL}};
  uint16_t cp = 0;
  // The comparison is of whole strings, so ">=" cannot be taken for ">" and the order of the table
  // does not matter. A code point of 0 stands for "no match".
  for (const auto &c : kComparisons)
    if (comparison == c.text) cp = c.codepoint;
  if (cp == 0) return std::string();
  Items items;
  items.number(CP_CCSID, ccsid).number(CP_LANGUAGE, language);
  items.open(CP_ATTRIBUTE_CRITERION).atom(CP_MODEL_NAME, model);
  items.open(CP_SECTION_QUALIFIER).atom(CP_SECTION_NAME, section).close(CP_SECTION_QUALIFIER);
  items.open(CP_ATTRIBUTE_CONDITION).atom(cp, value).close(CP_ATTRIBUTE_CONDITION);
  items.close(CP_ATTRIBUTE_CRITERION);
  return items.bytes();
}

// The thesaurus name and depth apply to the whole request and stand outside the word term; the
// relation and the term text are nested in it.
std::string thesaurusRequest(const std::string &thesaurus, uint16_t depth,
                             const std::string &relation, const std::string &term,
                             uint16_t ccsid, uint16_t language) {
  Items items;
  items.atom(CP_THESAURUS_NAME, thesaurus).number(CP_THESAURUS_DEPTH, depth);
  items.number(CP_CCSID, ccsid).number(CP_LANGUAGE, language);
  items.open(CP_WORD_TERM).atom(CP_THESAURUS_TERM, relation).atom(CP_TERM_TEXT, term);
  items.close(CP_WORD_TERM);
  return items.bytes();
}

// Picks the identifiers out of the printed result in output order, so a ranked result can be
// compared with ordered = true. For example, "Document found: (2) a/b.txt" gives "a/b.txt"; lines
// without the label or without ": " after it are ignored.
std::vector<std::string> foundIdentifiers(const std::string &output) {
  static const char kLabel[] = "Document found";
  std::vector<std::string> ids;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t label = line.find(kLabel);
    if (label == std::string::npos) continue;
    // The search starts behind the label (sizeof counts the terminator, hence the -1), so a ": "
    // earlier in the line is not mistaken for the separator.
    const size_t colon = line.find(": ", label + sizeof kLabel - 1);
    if (colon == std::string::npos) continue;
    std::string id = line.substr(colon + 2);
    // A ranked line reads "(rank) identifier".
    if (!id.empty() && id[0] == '(') {
      const size_t close = id.find(") ");
      if (close != std::string::npos) id = id.substr(close + 2);
    }
    ids.push_back(id);
  }
  return ids;
}

// Splits at blanks, commas, tabs and newlines; runs of separators give no empty entries, so "a, b"
// yields two identifiers. A lone "-" stands for an empty list and is dropped.
std::vector<std::string> identifierList(const std::string &text) {
  std::vector<std::string> ids;
  std::string id;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The loop runs one step past the end and sees a blank there, which flushes the last
    // identifier without a second copy of the code.
    const char c = i < text.size() ? text[i] : ' ';
    if (c == ' ' || c == ',' || c == '\t' || c == '\n') {
      if (!id.empty() && id != "-") ids.push_back(id);
      id.clear();
    } else {
      id += c;
    }
  }
  return ids;
}

// Without `ordered`, sorted copies are compared, so order is ignored but duplicates still count:
// "a a" does not agree with "a". The verdict's texts come from the same copies and therefore show
// the sorted order.
DemoVerdict compareIdentifiers(const std::vector<std::string> &expected,
                               const std::vector<std::string> &found, bool ordered) {
  std::vector<std::string> e = expected, f = found;
  if (!ordered) {
    std::sort(e.begin(), e.end());
    std::sort(f.begin(), f.end());
  }
  DemoVerdict v;
  v.agree = e == f;
  v.expected = joined(e);
  v.found = joined(f);
  return v;
}

// ------------------------------------------------------------------- the user's documents

const char *const kDemoRulesMark = kKovRulesDemoMark;
const unsigned long long kDemoMaxDocumentBytes = QSXLSBuffer::kMaxDocumentBytes;

namespace {

// `root` must end with a slash, since prefix and name are appended directly; identifiers are
// relative to it, as in "sub/a.txt". A hidden folder is skipped with everything below it. Files of
// this folder are added before those of its subfolders, so the result is not sorted; documentTree
// does that.
void walkTree(const std::string &root, const std::string &prefix, std::vector<std::string> &ids) {
  const std::string directory = root + prefix;
  OsClDirectoryWalk walk{OsClLocation(directory.c_str())};
  std::vector<std::string> folders;
  // The walk starts on the first entry.
  for (bool more = walk.isValid(); more; more = walk.setToNext()) {
    if (walk.isHidden()) continue;
    const std::string name = walk.getNameWithoutPath();
    // The control file is excluded at the top level only: there the prefix is empty, and a file of
    // the same name in a subfolder counts as a document.
    if (walk.isSubDirectory()) folders.push_back(prefix + name + "/");
    else if (walk.isRegularFile() && !(prefix.empty() && name == "kovdlfs.ctl"))
      ids.push_back(prefix + name);
  }
  for (const std::string &folder : folders) walkTree(root, folder, ids);
}

// Only the name is folded, so `suffix` must be given in lower case.
bool endsWithNoCase(const std::string &name, const char *suffix) {
  const size_t n = std::strlen(suffix);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i])
      return false;
  return true;
}

// Binary data no reader takes (see demoFileKind).
bool looksBinary(const std::string &head) {
  // Judges at most the first 8192 bytes, whatever the size of the head.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(head.data());
  const size_t n = std::min<size_t>(head.size(), 8192);
  // A format with a signature has a reader of its own (the word processors' binary formats).
  const unsigned short kPlainText = 0x000E;
  // This test must come before the others: a recognised word processor file may well contain zero
  // bytes and would otherwise be rejected below.
  if (QSXParserFactory::recognise(p, std::min<size_t>(n, 32), kPlainText, nullptr) != kPlainText)
    return false;
  // A PDF can start with plenty of printable text, so it is told by its signature and not by
  // counting control characters.
  if (head.compare(0, 5, "%PDF-") == 0) return true;
  size_t control = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == 0) return true;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' &&
         c != 0x1B) || c == 0x7F)
      ++control;
  }
  // Binary when more than a tenth of the sample are control characters: 10 in 100 bytes still
  // pass, 11 do not. An empty file gives 0 > 0 and is not binary.
  return control * 10 > n;
}

}  // namespace

std::vector<std::string> documentTree(const std::string &root) {
  std::vector<std::string> ids;
  walkTree(root, "", ids);
  // Plain byte order, the same as operator< on the identifiers. demoScanTree and vanishedIds rely
  // on it to walk two lists in step.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Combines the name with the first bytes. `head` may be only the beginning of the file, and
// `whole` says whether it is all of it, which matters when a multi-byte character is cut at the
// end.
DemoFileKind demoFileKind(const std::string &name, const std::string &head, bool whole) {
  DemoFileKind kind;
  size_t at = 0;
  // A byte order mark and leading white space are skipped so that the markup tests see the first
  // real character. `at` never exceeds head.size(), which keeps compare() and substr() from
  // throwing on an empty or blank file.
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' ||
                              head[at] == '\n'))
    ++at;
  kind.markup = head.compare(at, 1, "<") == 0 || head.compare(at, 5, "{\\rtf") == 0;
  for (const char *ext : {".htm", ".html", ".xml", ".rtf"})
    kind.markup = kind.markup || endsWithNoCase(name, ext);
  // 14 characters are exactly the length of "<!doctype html", the longest opening tested; folding
  // this copy makes the test independent of case.
  std::string start = head.substr(at, 14);
  for (char &c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  kind.html = endsWithNoCase(name, ".htm") || endsWithNoCase(name, ".html") ||
              start.compare(0, 5, "<html") == 0 || start.compare(0, 14, "<!doctype html") == 0;
  // Markup is settled first: a file with a markup extension or opening is not put through the
  // binary test at all.
  kind.binary = !kind.markup && looksBinary(head);
  // UTF-8: every byte above 127 belongs to a well-formed sequence of 2 to 4 bytes (no overlong
  // form, no surrogate, nothing above U+10FFFF). A sequence cut by the end of a head that is not
  // the whole file counts as well-formed: the head may stop inside it.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(head.data());
  const size_t n = head.size();
  const unsigned short kPlainText = 0x000E, kHtml = 0x1042;
  // Separate from `html`: this is the parser factory's own verdict on the first 1024 bytes, while
  // `html` also accepts a file for its extension alone. documentCodePage treats the two
  // differently.
  kind.htmlPage = QSXParserFactory::recognise(p, std::min<size_t>(n, 1024), kPlainText, nullptr) == kHtml;
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    kind.nonAscii = true;
    bool cut = false;
    const unsigned len = coUtf8SequenceLength(p + i, n - i, &cut);
    if (len == 0) {
      // Reached only at a sequence that is malformed or cut short; a text that gets through the
      // loop keeps the default of `utf8`. One such sequence decides, so the scan stops here.
      kind.utf8 = cut && !whole;
      break;
    }
    i += len;
  }
  return kind;
}

// The order of the tests matters. Recognised HTML pages take the index page, and other markup does
// too unless the index is UTF-8 (1208), where it gets the single-byte page. Pure ASCII text needs
// no page of its own. Of the rest, well-formed UTF-8 gets 1208 and everything else the single-byte
// page.
uint16_t documentCodePage(const DemoFileKind &kind, uint16_t indexPage, uint16_t singleByte) {
  if (kind.htmlPage) return indexPage;
  if (kind.markup && !kind.html) return indexPage == 1208 ? singleByte : indexPage;
  if (!kind.nonAscii) return indexPage;
  return kind.utf8 ? 1208 : singleByte;
}

// Null means that the file is to be indexed. "unreadable" is tested first because takenTree does
// not remember that reason, so such a file is tried again even when its name or size suggests
// another one.
const char *demoSkipReason(const DemoFileKind &kind) {
  if (kind.unreadable) return "unreadable";
  if (kind.binary) return "binary";
  if (kind.tooLarge) return "too large";
  return nullptr;
}

// A single plain text that is not UTF-8 makes the whole index single-byte. Markup and skipped
// files have no say, and an empty list gives 1208.
uint16_t indexCodePage(const std::vector<DemoFileKind> &kinds, uint16_t singleByte) {
  for (const DemoFileKind &k : kinds)
    if (!k.markup && !k.utf8 && !demoSkipReason(k)) return singleByte;
  return 1208;
}

std::string quotedId(const std::string &id) { return kovRuleIdQuoted(id); }

bool unquotedId(const std::string &field, std::string &id) {
  // A quoted field reads as the library reads it when its quotes close at its end; any other
  // field (a name of an older list, blanks and quotes too) stands as it is.
  std::string rest = field;
  // kovRuleIdTake removes the identifier from the string it is given, so it works on a copy. Text
  // left behind the closing quote means the field was not a quoted one, and it is then taken
  // literally. An empty field gives false.
  if (!field.empty() && field[0] == '"' && kovRuleIdTake(rest, id) && rest.empty()) return true;
  id = field;
  return !id.empty();
}

// `ids` and `pages` run in parallel. Only deviations from the index page get a line: in an index
// of 1208, a document of page 850 gets "ccsid 850" and one of page 1208 gets nothing.
// scannedCodePageRules therefore reads a missing rule as the index page.
std::string codePageRules(const std::vector<std::string> &ids, const std::vector<uint16_t> &pages,
                          uint16_t indexPage) {
  std::string text = std::string(kDemoRulesMark) + "\n";
  for (size_t i = 0; i < ids.size() && i < pages.size(); ++i)
    if (pages[i] != indexPage)
      text += quotedId(ids[i]) + " ccsid " + std::to_string(pages[i]) + "\n";
  return text;
}

std::vector<std::pair<std::string, uint16_t>> codePagesOfRules(const std::string &rules) {
  std::vector<std::pair<std::string, uint16_t>> pages;
  std::istringstream in(rules);
  std::string line, id, key;
  while (std::getline(in, line)) {
    // On success the identifier is gone from `line`, and what remains is parsed below as key and
    // number.
    if (!kovRuleIdTake(line, id)) continue;
    std::istringstream words(line);
    unsigned long page = 0;
    // Zero and values above 65535 are dropped, because the cast to 16 bits would turn them into a
    // different page.
    if (words >> key >> page && key == "ccsid" && page > 0 && page <= 0xFFFF)
      pages.emplace_back(id, static_cast<uint16_t>(page));
  }
  // Sorted for the step-by-step lookup in scannedCodePageRules. The stable sort keeps the first of
  // several rules for one identifier in front, and that is the one the lookup uses.
  std::stable_sort(pages.begin(), pages.end(),
                   [](const std::pair<std::string, uint16_t> &x,
                      const std::pair<std::string, uint16_t> &y) { return x.first < y.first; });
  return pages;
}

std::vector<std::string> readIdList(const std::string &text) {
  std::vector<std::string> ids;
  std::istringstream in(text);
  std::string line, id;
  while (std::getline(in, line))
    if (unquotedId(line, id)) ids.push_back(id);
  return ids;
}

std::string writeIdList(const std::vector<std::string> &ids) {
  std::string text;
  for (const std::string &id : ids) text += quotedId(id) + "\n";
  return text;
}

// Both lists must be sorted, as set_difference requires. It also counts duplicates: an identifier
// listed twice but present once would be reported as gone, so callers remove duplicates first.
std::vector<std::string> vanishedIds(const std::vector<std::string> &listed,
                                     const std::vector<std::string> &present) {
  std::vector<std::string> gone;
  std::set_difference(listed.begin(), listed.end(), present.begin(), present.end(),
                      std::back_inserter(gone));
  return gone;
}

// ------------------------------------------------------------------- what an index took

namespace {

// Opens the state file and carries its format number; the count of replaced documents follows
// directly. readTreeState treats a text without this exact opening as no state at all.
const char kTreeStateMark[] = "kovdemo tree 1 replaced ";

bool byId(const std::pair<std::string, DemoStamp> &a, const std::pair<std::string, DemoStamp> &b) {
  return a.first < b.first;
}

// A decimal number of the line from `at` on, followed by a blank; false otherwise.
template <class Number>
bool numberField(const std::string &line, size_t &at, Number &value) {
  // On success `at` moves behind the blank, so calls can be chained: "12 34 " from 0 gives 12 and
  // leaves `at` at 3. On failure `at` stays, but `value` may already have been overwritten.
  const size_t end = line.find(' ', at);
  if (end == std::string::npos || end == at) return false;
  // strtoll and strtoull set errno on overflow but do not clear it, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char *stop = nullptr;
  const std::string field = line.substr(at, end - at);
  const bool negative = field[0] == '-';
  // strtoull accepts a minus sign and wraps the value round, so negative input for an unsigned
  // field has to be refused beforehand.
  if (std::is_unsigned<Number>::value && negative) return false;
  if (negative) value = static_cast<Number>(std::strtoll(field.c_str(), &stop, 10));
  else value = static_cast<Number>(std::strtoull(field.c_str(), &stop, 10));
  if (errno != 0 || !stop || *stop != '\0' || !std::isdigit(static_cast<unsigned char>(field.back())))
    return false;
  at = end + 1;
  return true;
}


// The word of a state line of a file passed over for good, by its reason; null for a reason the
// state does not keep (an unreadable file is tried again).
const char *passedWord(const std::string &reason) {
  // The words must match the table in passedReason, or a state written here is not read back. They
  // contain no blank, since a blank ends the word in the line.
  if (reason == "binary") return "binary";
  if (reason == "too large") return "large";
  return nullptr;
}

// The reason of a state line that opens with such a word (`at` moved behind it); null for any
// other line.
const char *passedReason(const std::string &line, size_t &at) {
  static const struct {
    const char *word, *reason;
  } kWords[] = {{"binary ", "binary"}, {"large ", "too large"}};
  for (const auto &w : kWords)
    if (line.compare(0, std::strlen(w.word), w.word) == 0) {
      // Leaves `at` on the first number of the stamp, 7 for "binary ". Document lines open
      // directly with a number, so they match neither word and `at` keeps its value.
      at = std::strlen(w.word);
      return w.reason;
    }
  return nullptr;
}

// 32 hexadecimal digits are the 16 bytes of an MD5 sum as demoReadFile writes them.
bool isDigest(const std::string &text) {
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

DemoFileKind unreadableKind() {
  DemoFileKind kind;
  kind.unreadable = true;
  return kind;
}

}  // namespace

bool demoStampOf(const std::string &path, DemoStamp &stamp) {
  CoFileIdentity id;
  // On failure `stamp` is left unchanged. On success the digest is cleared, so a stamp from here
  // carries file metadata alone until the scan adds a digest.
  if (!coFileIdentityOf(path.c_str(), &id)) return false;
  stamp.size = id.size;
  stamp.modifiedNs = id.modifiedNs;
  stamp.device = id.device;
  stamp.inode = id.inode;
  stamp.digest.clear();
  return true;
}

// Three seconds in nanoseconds, the margin used by demoStampTrusted.
const int64_t kDemoRacyNs = 3000000000LL;

// A file changed shortly before the scan could change again without its size or recorded time
// showing it, so its stamp alone proves nothing. With a scan at second 10, a file modified at
// second 7 is trusted and one modified at 7.5 is not; the scan then compares digests.
bool demoStampTrusted(const DemoStamp &stamp, int64_t takenNs) {
  return stamp.modifiedNs <= takenNs - kDemoRacyNs;
}

int64_t demoNowNs() {
  // The system clock is used because the result is compared with file modification times, which
  // are wall-clock times too.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A document's line holds four numbers and then the identifier, which stands last because it may
// contain blanks. An optional "= digest" line follows directly and belongs to it. Passed files
// start with their word, and those with a reason that is not kept get no line.
std::string writeTreeState(const DemoTreeState &state) {
  const auto stampText = [](const DemoStamp &s) {
    return std::to_string(s.size) + ' ' + std::to_string(s.modifiedNs) + ' ' +
           std::to_string(s.device) + ' ' + std::to_string(s.inode) + ' ';
  };
  std::string text = kTreeStateMark + std::to_string(state.replaced) + "\n";
  for (const auto &t : state.taken) {
    text += stampText(t.second) + quotedId(t.first) + '\n';
    if (!t.second.digest.empty()) text += "= " + t.second.digest + '\n';
  }
  for (const DemoPassed &p : state.passed) {
    const char *word = passedWord(p.reason);
    if (word) text += std::string(word) + ' ' + stampText(p.stamp) + quotedId(p.id) + '\n';
  }
  return text;
}

DemoTreeState readTreeState(const std::string &text) {
  DemoTreeState state;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line.compare(0, sizeof kTreeStateMark - 1, kTreeStateMark) != 0)
    return state;
  size_t at = sizeof kTreeStateMark - 1;
  // numberField wants a blank behind the number, and the first line ends right after it. A damaged
  // count becomes 0 without discarding the entries below.
  line += ' ';
  if (!numberField(line, at, state.replaced)) state.replaced = 0;
  // Whether the line before was a document's: a digest line belongs to it.
  bool document = false;
  while (std::getline(in, line)) {
    if (line.compare(0, 2, "= ") == 0) {
      const std::string digest = line.substr(2);
      // `document` is true only straight after an entry was added to `taken`, so back() exists and
      // is the right one. A digest after a passed file, a damaged line or another digest is
      // ignored.
      if (document && isDigest(digest)) state.taken.back().second.digest = digest;
      document = false;
      continue;
    }
    document = false;
    std::pair<std::string, DemoStamp> t;
    at = 0;
    const char *reason = passedReason(line, at);
    if (numberField(line, at, t.second.size) && numberField(line, at, t.second.modifiedNs) &&
        numberField(line, at, t.second.device) && numberField(line, at, t.second.inode) &&
        unquotedId(line.substr(at), t.first)) {
      if (reason) {
        // Marked as trusted because takenTree keeps only trusted entries; without the mark, the
        // next takenTree would drop an entry the scan copied unchanged.
        state.passed.push_back(DemoPassed{t.first, reason, t.second, true});
      } else {
        state.taken.push_back(t);
        document = true;
      }
    }
  }
  // demoScanTree advances through both lists once, so they must be in order even if the text was
  // not.
  std::stable_sort(state.taken.begin(), state.taken.end(), byId);
  std::stable_sort(state.passed.begin(), state.passed.end(),
                   [](const DemoPassed &x, const DemoPassed &y) { return x.id < y.id; });
  return state;
}

// 1 MiB is enough to classify a file; the rest is read only when a digest is wanted.
const size_t kDemoHeadBytes = 1 << 20;

// Passing a null `digest` saves reading beyond the head. When the file is unreadable or above the
// size limit, the digest stays empty.
DemoFileKind demoReadFile(const std::string &root, const std::string &id, std::string *digest) {
  if (digest) digest->clear();
  // Cleared for every file and grown only by the bytes a file holds: the capacity stays.
  static thread_local std::string head;
  head.clear();
  DemoFileKind kind;
  int64_t fileSize = 0;
  const CoUniqueFd fd(coSysOpenRegular((root + id).c_str(), &fileSize));
  if (fd.get() < 0) {
    // Nothing could be read, so the kind rests on the name alone; `unreadable` then decides in
    // demoSkipReason.
    kind = demoFileKind(id, head, true);
    kind.unreadable = true;
    return kind;
  }
  const unsigned long long size = static_cast<unsigned long long>(fileSize);
  head.resize(static_cast<size_t>(std::min<unsigned long long>(size, kDemoHeadBytes)));
  // An empty file skips the read. Fewer bytes than the recorded size may arrive if the file
  // shrinks meanwhile, hence the later resize to `got`.
  const ptrdiff_t got = head.empty() ? 0 : coSysReadAll(fd.get(), &head[0], head.size());
  if (got < 0) {
    head.clear();
    kind = demoFileKind(id, head, true);
    kind.unreadable = true;
    return kind;
  }
  head.resize(static_cast<size_t>(got));
  // A file too large to be a document is passed over whatever its bytes.
  if (digest && size <= kDemoMaxDocumentBytes) {
    // The digest of every byte: the head, then the rest in blocks.
    CoMD5Context context;
    coMD5Init(&context);
    coMD5Update(&context, reinterpret_cast<const unsigned char *>(head.data()), head.size());
    // A shorter head means the end of the file was already reached. A full one may be followed by
    // more, which is read until a read returns 0.
    if (head.size() == kDemoHeadBytes) {
      unsigned char block[65536];
      for (;;) {
        const ptrdiff_t n = coSysReadAll(fd.get(), block, sizeof block);
        if (n < 0) {
          // Only finishes the context: the sum goes into the scratch block and is dropped, so the
          // caller sees an empty digest and not one of half a file.
          coMD5Final(block, &context);
          kind = demoFileKind(id, head, false);
          kind.unreadable = true;
          return kind;
        }
        if (n == 0) break;
        coMD5Update(&context, block, static_cast<size_t>(n));
      }
    }
    unsigned char sum[16];
    coMD5Final(sum, &context);
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char c : sum) {
      // High half of the byte first, so 0x3F becomes "3f"; lower case matters because the scan
      // compares digests as text.
      digest->push_back(kHex[c >> 4]);
      digest->push_back(kHex[c & 15]);
    }
  }
  // The head counts as the whole file only if its length equals the recorded size, so a short read
  // is still treated as possibly cut.
  kind = demoFileKind(id, head, size <= kDemoHeadBytes && head.size() == size);
  kind.tooLarge = size > kDemoMaxDocumentBytes;
  return kind;
}

// Walks the sorted tree alongside the sorted `taken` and `passed` lists. Each file ends up either
// in scan.passed or in the four parallel vectors ids, stamps, kinds and read, which must always
// grow together. read = 0 marks an unchanged document whose kind is only a placeholder. `reader`
// is called only where the stamp cannot decide.
DemoScan demoScanTree(const std::string &root, const DemoTreeState &state,
                      const std::vector<std::string> &listed, int64_t takenNs,
                      const DemoFileReader &reader) {
  DemoScan scan;
  auto taken = state.taken.begin();
  auto passed = state.passed.begin();
  std::string digest;
  for (const std::string &id : documentTree(root)) {
    // The stamp first: a change while the file is read shows at the next update.
    DemoStamp stamp;
    if (!demoStampOf(root + id, stamp)) {
      scan.passed.push_back(DemoPassed{id, demoSkipReason(unreadableKind()), stamp, false});
      continue;
    }
    const bool trusted = demoStampTrusted(stamp, takenNs);
    while (taken != state.taken.end() && taken->first < id) ++taken;
    while (passed != state.passed.end() && passed->id < id) ++passed;
    const bool known = taken != state.taken.end() && taken->first == id;
    // Same file, same stamp: the earlier verdict still holds, and the file is passed over again
    // without being opened.
    if (passed != state.passed.end() && passed->id == id && passed->stamp == stamp) {
      scan.passed.push_back(*passed);
      continue;
    }
    DemoFileKind kind;
    bool read = false;
    if (known && taken->second == stamp) {
      // An empty digest means the stamp was trusted when it was stored, so an equal stamp proves
      // the file unchanged without reading it.
      if (taken->second.digest.empty()) {
        scan.ids.push_back(id);
        scan.stamps.push_back(taken->second);
        scan.kinds.emplace_back();
        scan.read.push_back(0);
        continue;
      }
      // A stamp not trusted alone: the bytes tell.
      kind = reader(id, &digest);
      read = true;
      ++scan.reads;
      // Same bytes, so nothing is indexed again. Once the stamp has become old enough the digest
      // is dropped, and the next update can skip the read; until then it is kept.
      if (!demoSkipReason(kind) && digest == taken->second.digest) {
        stamp.digest = trusted ? std::string() : digest;
        scan.ids.push_back(id);
        scan.stamps.push_back(stamp);
        scan.kinds.emplace_back();
        scan.read.push_back(0);
        continue;
      }
    }
    if (!read) {
      // The digest is computed only for a stamp that is too recent, as that is the only case in
      // which the next scan will need it.
      kind = reader(id, trusted ? nullptr : &digest);
      ++scan.reads;
    }
    if (const char *reason = demoSkipReason(kind)) {
      scan.passed.push_back(DemoPassed{id, reason, stamp, trusted});
      continue;
    }
    if (!trusted) stamp.digest = digest;
    scan.ids.push_back(id);
    scan.stamps.push_back(stamp);
    scan.kinds.push_back(kind);
    scan.read.push_back(1);
    scan.changes.changed.push_back(id);
    // Counts documents the index already holds in an older form, as opposed to new ones.
    if (known) ++scan.changes.replacing;
  }
  std::vector<std::string> given = listed;
  for (const auto &t : state.taken) given.push_back(t.first);
  std::sort(given.begin(), given.end());
  // Most identifiers may stand in both `listed` and the state; without this step vanishedIds would
  // report the second copy as gone.
  given.erase(std::unique(given.begin(), given.end()), given.end());
  // Measured against the documents accepted now, not the files on disk: a document that has become
  // binary, too large or unreadable also counts as gone.
  scan.changes.gone = vanishedIds(given, scan.ids);
  return scan;
}

std::string scannedCodePageRules(const DemoScan &scan, const std::string &previous,
                                 uint16_t indexPage, uint16_t singleByte) {
  const std::vector<std::pair<std::string, uint16_t>> before = codePagesOfRules(previous);
  auto rule = before.begin();
  std::vector<uint16_t> pages;
  pages.reserve(scan.ids.size());
  for (size_t i = 0; i < scan.ids.size(); ++i) {
    while (rule != before.end() && rule->first < scan.ids[i]) ++rule;
    if (scan.read[i]) pages.push_back(documentCodePage(scan.kinds[i], indexPage, singleByte));
    else if (rule != before.end() && rule->first == scan.ids[i]) pages.push_back(rule->second);
    else pages.push_back(indexPage);
  }
  return codePageRules(scan.ids, pages, indexPage);
}

// `failed` must be sorted for the binary search. Documents that failed are left out of the state,
// so the next scan finds them unknown and offers them again.
DemoTreeState takenTree(const std::vector<std::string> &ids, const std::vector<DemoStamp> &stamps,
                        const std::vector<std::string> &failed, uint64_t replaced,
                        const std::vector<DemoPassed> &passed) {
  DemoTreeState state;
  state.replaced = replaced;
  for (size_t i = 0; i < ids.size() && i < stamps.size(); ++i)
    if (!std::binary_search(failed.begin(), failed.end(), ids[i]))
      state.taken.emplace_back(ids[i], stamps[i]);
  // A file passed over for a reason that its bytes may lose (unreadable), or whose stamp is not
  // trusted alone, is looked at again by the next update.
  for (const DemoPassed &p : passed)
    if (passedWord(p.reason) && p.trusted) state.passed.push_back(p);
  return state;
}

// Estimates how many of the `expected` documents are indexed while an update runs. With expected
// 50, scheduled 10, before 100 and sum 105, 5 have arrived: 50 - 10 + 5 = 45.
size_t demoDocumentsIndexed(uint32_t sum, size_t expected, const DemoUpdateCount &count) {
  // Without a usable schedule the sum itself is the answer, capped at `expected`. This also keeps
  // the unsigned subtraction below from wrapping round.
  if (count.scheduled == 0 || count.scheduled > expected) return std::min<size_t>(sum, expected);
  const size_t grown =
      sum > count.before ? std::min<size_t>(sum - count.before, count.scheduled) : 0;
  return expected - count.scheduled + grown;
}

// True once replaced documents reach half of the total: 5 of 10 pay, 4 of 10 do not. With nothing
// replaced it is false, even for an empty index.
bool reorganisationPays(uint64_t replaced, size_t documents) {
  return replaced > 0 && replaced * 2 >= documents;
}

// Names are matched exactly, in upper case. NORM and NGRAMCS share the type of PREC and NGRAM and
// differ by variant, so both outputs are needed to tell them apart; an unknown name leaves both
// unchanged.
bool demoIndexType(const std::string &name, uint8_t &type, uint8_t &variant) {
  static const struct {
    const char *name;
    uint8_t type, variant;
  } kTypes[] = {{"LING", 1, 0}, {"PREC", 3, 0}, {"NORM", 3, 4}, {"NGRAM", 5, 0}, {"NGRAMCS", 5, 3}};
  for (const auto &t : kTypes) {
    if (name != t.name) continue;
    type = t.type;
    variant = t.variant;
    return true;
  }
  return false;
}
