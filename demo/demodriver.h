// The pieces of the demonstration driver kovdemo that no administration tool has: the instance's
// service record and settings, the demonstration's document model, the search requests with
// attribute and thesaurus items, and the comparison of found identifiers with expected ones.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "programs/tools/toolsession.h"
#include "services/records/config.h"

// The document model of the demonstration: XML documents whose root element is "news", with the
// text sections title and body and the integer attribute section year.
extern const char kDemoModelName[];
std::vector<QSXToolModelSection> demoModelSections();

// The communication type of a word ("local", "pipes", "tcpip"); false for any other word.
bool demoCommType(const std::string &word, QSXCommType &type);

// Writes "kovsrv.dat" in `serverPath` (a directory path ending with '/') holding the one record
// of the service: the type, `tasks` workers started and at most `maxTasks`, the application id
// (port or socket name) and the server path itself as the instance path with its settings file
// "kovsrv.ini". A file that exists is replaced. Throws QSXException when it cannot be written.
void writeServiceRecord(const std::string &serverPath, QSXCommType type, const std::string &appId,
                        int tasks, int maxTasks);

// The text of the instance's settings file: the work directory inside the server path, the
// linguistic resource directory `nlpsPath` (where the n-gram thesaurus lives too), the index
// roots `indexRoots` (folders separated by ',', below which indexes may lie besides the server
// path; none when empty) and, for the communication server, the TCP listener on the loopback
// address and short supervision pauses, so that a service starts and stops within seconds.
std::string demoSettingsText(const std::string &serverPath, const std::string &nlpsPath,
                             const std::string &indexRoots = std::string());
// Writes that text as "kovsrv.ini" of the server path (crash-safe rewrite); false on failure.
bool writeDemoSettings(const std::string &serverPath, const std::string &nlpsPath,
                       const std::string &indexRoots = std::string());

// Creates the instance's document models file "kovmodel.ini" in the server path, empty, unless
// it exists; the server adds the instance's models to it but never creates it. False on failure.
bool ensureInstanceModels(const std::string &serverPath);

// The items of a search for documents whose attribute section `section` of the model compares
// with `value`: 115, 116, 240 'S', 557, 195 'S', 196, 195 'E', 241 'S', the value item of the
// comparison (">=" 243, "<=" 244, ">" 245, "<" 246, "=" 242), 241 'E', 240 'E'. An unknown
// comparison gives an empty text.
std::string attributeRequest(const std::string &model, const std::string &section,
                             const std::string &comparison, const std::string &value,
                             uint16_t ccsid, uint16_t language);
// The items of a search for a thesaurus term: 227 with the thesaurus name, 228 with the depth,
// 115, 116, 200 'S', 224 (the relation name; no data for all relations), 211 with the term,
// 200 'E'.
std::string thesaurusRequest(const std::string &thesaurus, uint16_t depth,
                             const std::string &relation, const std::string &term,
                             uint16_t ccsid, uint16_t language);

// The identifiers of the "Document found" lines of a search's output, in their order (a rank
// "(n) " in front of an identifier is dropped).
std::vector<std::string> foundIdentifiers(const std::string &output);
// The identifiers of a blank- or comma-separated list ("-" alone: none).
std::vector<std::string> identifierList(const std::string &text);

// How found identifiers compare with the expected ones: equal as sets (duplicates count as a
// fault), or with `ordered` equal in order.
struct DemoVerdict {
  bool agree = false;
  std::string expected;  // the expected identifiers, sorted unless ordered, blank-separated
  std::string found;     // the found identifiers, the same way
};
DemoVerdict compareIdentifiers(const std::vector<std::string> &expected,
                               const std::vector<std::string> &found, bool ordered);

// ---- The user's own documents ----

// The document identifiers of a directory tree (`root` ends with '/'): the paths of its regular
// files relative to the root, '/' between folders, sorted. Hidden files and folders (names
// starting with '.') are passed over, and so is the document library's control file
// "kovdlfs.ctl" at the root; symbolic links are not followed. A folder that cannot be read adds
// nothing.
std::vector<std::string> documentTree(const std::string &root);

// How a document's bytes are read: markup (HTML, XML, RTF: the readers of these formats scan
// the bytes of a single-byte code page) or text, and whether the bytes are UTF-8.
struct DemoFileKind {
  bool markup = false;
  // An HTML page (.htm, .html, or "<html"/"<!doctype html" at its start): its reader takes UTF-8
  // as it stands, so it is read like text, in UTF-8 when it is UTF-8.
  bool html = false;
  bool utf8 = true;      // valid UTF-8 (a file of ASCII bytes only is)
  bool nonAscii = false; // holds bytes above 127
  // Binary data that no reader of the format library takes (an image, an executable, a PDF, an
  // archive): not given to an index, and without a say in the index's code page.
  bool binary = false;
  bool unreadable = false;  // the file could not be opened (set by the caller)
  // More bytes than an index reads of one document (kDemoMaxDocumentBytes; set by the caller).
  bool tooLarge = false;
  // A page the format library reads as HTML (its HTML reader decides the page's code page).
  bool htmlPage = false;
};
// The most bytes of a document an index reads: a larger file is skipped ("too large").
extern const unsigned long long kDemoMaxDocumentBytes;
// The kind of a document from its name and its first bytes (a BOM, "<" or "{\rtf" after blanks
// mark markup; the extensions .htm, .html, .xml, .rtf do too). `whole`: the bytes are the whole
// file; else a UTF-8 sequence cut by their end counts as well-formed. Binary: no signature of a
// format the format library reads, and "%PDF-" at the start, a NUL byte among the first 8 KiB
// or more than one byte in ten of them a control character other than the blanks of text
// (tab, line and page ends, escape).
DemoFileKind demoFileKind(const std::string &name, const std::string &head, bool whole = true);

// Why a document of a tree is not given to an index ("binary", "unreadable", "too large"), or
// null when it is.
const char *demoSkipReason(const DemoFileKind &kind);

// The code page a document is given, in an index whose documents are read in `indexPage`
// unless told otherwise: an HTML page, whose reader decides its code page from its declaration
// and its bytes, and a file of ASCII bytes in that page (a markup file in `singleByte` when the
// index reads UTF-8); else a text file that is UTF-8 in 1208, any other file in `singleByte`.
uint16_t documentCodePage(const DemoFileKind &kind, uint16_t indexPage, uint16_t singleByte);

// The code page of an index over documents of these kinds: 1208 when its text files are UTF-8
// (or there are no text files), else `singleByte`. Skipped files (demoSkipReason) do not count.
uint16_t indexCodePage(const std::vector<DemoFileKind> &kinds, uint16_t singleByte);

// A document identifier as kovdemo writes it into every file it keeps (the list of an index's
// documents, the stamps of its tree, the document library's rules): as it stands unless it holds a
// blank, a tab, a line end, '#' or '"', else in double quotes, with "\\" for a backslash, '\"' for
// a quote and "\t", "\r", "\n" for a tab, a carriage return and a line feed (what the document
// library reads).
std::string quotedId(const std::string &id);
// The identifier of a field written by quotedId: its text up to the line's end, unquoted when it
// opens with '"' and its quotes close at the end; a field whose quotes do not close is taken as
// it stands (a name of an older list). False for an empty field.
bool unquotedId(const std::string &field, std::string &id);

// The control file of the file-serving document library: one "<id> ccsid <n>" rule per document
// whose code page differs from the index's, the id written by quotedId. The first line marks the
// file as written by kovdemo.
std::string codePageRules(const std::vector<std::string> &ids, const std::vector<uint16_t> &pages,
                          uint16_t indexPage);
// The first line of that file, so that a control file of the user's own is never replaced.
extern const char *const kDemoRulesMark;
// The code page the rules text `rules` gives each document it names (its "ccsid" lines).
std::vector<std::pair<std::string, uint16_t>> codePagesOfRules(const std::string &rules);

// The identifiers of a list text (one a line, written by quotedId) and the text of a list.
std::vector<std::string> readIdList(const std::string &text);
std::string writeIdList(const std::vector<std::string> &ids);
// The identifiers of `listed` that are not among `present` (both sorted), in order.
std::vector<std::string> vanishedIds(const std::vector<std::string> &listed,
                                     const std::vector<std::string> &present);

// ---- What an index took of its tree ----

// What tells one state of a document's file from another without reading it: its size, the time
// of its last change in nanoseconds and its identity (device and inode; a file replaced by a
// rename gets another). A stamp taken less than kDemoRacyNs after the file's last change cannot
// tell an edit that follows within the file system's granularity (whole seconds, FAT's two, a
// clock tick): `digest` then holds the digest of the bytes read with it (32 hexadecimal digits),
// and the file counts as unchanged only while its bytes give that digest. Empty: trusted.
struct DemoStamp {
  int64_t size = 0;
  int64_t modifiedNs = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string digest;
  DemoStamp() = default;
  DemoStamp(int64_t s, int64_t m, uint64_t d, uint64_t i)
      : size(s), modifiedNs(m), device(d), inode(i) {}
  // The stamps only; the digest is not compared.
  bool operator==(const DemoStamp &o) const {
    return size == o.size && modifiedNs == o.modifiedNs && device == o.device && inode == o.inode;
  }
  bool operator!=(const DemoStamp &o) const { return !(*this == o); }
};
// How long after a file's last change its stamp is not trusted alone: FAT's two seconds, and one
// more for the coarse clock the file systems take their times from and a rounding up.
extern const int64_t kDemoRacyNs;
// The stamp of a file; false when it cannot be looked at.
bool demoStampOf(const std::string &path, DemoStamp &stamp);
// Whether a stamp taken at `takenNs` (the wall clock, taken before the stamp) is trusted alone:
// the file's last change lies at least kDemoRacyNs before.
bool demoStampTrusted(const DemoStamp &stamp, int64_t takenNs);

// A file of a tree that is no document of its index, with the reason (demoSkipReason's text) and
// its stamp.
struct DemoPassed {
  std::string id;
  std::string reason;
  DemoStamp stamp;
  bool trusted = true;  // the stamp was taken kDemoRacyNs or more after the file's last change
};

// The documents an index took, each with the stamp its file had when it was scheduled, the files
// passed over for good as they are now (binary, too large: not read again while their stamp holds)
// and the documents replaced or removed in it since its last reorganisation (what they left
// behind takes room until one runs).
struct DemoTreeState {
  std::vector<std::pair<std::string, DemoStamp>> taken;  // sorted by identifier
  std::vector<DemoPassed> passed;                        // sorted by identifier
  uint64_t replaced = 0;
};
// The text of the state file: a first line "kovdemo tree 1 replaced <n>", then one line a document:
// size, modification time, device, inode and the identifier (quotedId), blank-separated, followed
// by "= <digest>" when its stamp is not trusted alone; one line "binary|large <size> <time>
// <device> <inode> <id>" a file passed over. Reading passes over lines it cannot read (their
// documents count as not taken, their files as not seen); a text without the first line is an
// empty state.
std::string writeTreeState(const DemoTreeState &state);
DemoTreeState readTreeState(const std::string &text);

// What an update schedules: the documents of the tree that the index has not taken as they are
// now (new, or changed in size, time, identity or, for a stamp not trusted, content), and the
// documents it was given or took that are no longer documents of the tree.
struct DemoChanges {
  std::vector<std::string> changed;
  std::vector<std::string> gone;
  size_t replacing = 0;  // how many changed ones replace a document the index took
};

// Reads what an update needs of a file it has not seen as it is now: its kind (demoFileKind of
// its name and first bytes, unreadable and tooLarge set) and, with `digest`, the digest of all
// its bytes (32 hexadecimal digits; empty when they cannot be read).
using DemoFileReader = std::function<DemoFileKind(const std::string &id, std::string *digest)>;
// The reader of the files below `root`: at most kDemoHeadBytes of a file are kept, in a buffer
// sized by the file (no more bytes are allocated or cleared than it holds).
DemoFileKind demoReadFile(const std::string &root, const std::string &id, std::string *digest);
// The bytes of a file read to tell its kind and whether it is UTF-8.
extern const size_t kDemoHeadBytes;

// A tree as an update sees it: its documents (sorted), with their stamps and, where this scan
// read them, their kinds; the files passed over; what changed against the index's state. One
// rule decides for every file: one whose stamp is that of a document the index took (and whose
// bytes give the digest of a stamp not trusted) is that document, unchanged; one whose stamp is
// that of a file passed over is passed over again; only every other file is read.
struct DemoScan {
  std::vector<std::string> ids;
  std::vector<DemoStamp> stamps;
  std::vector<DemoFileKind> kinds;  // beside ids: the kind of a document read, else a default
  std::vector<char> read;           // beside ids: 1 for a document this scan read
  std::vector<DemoPassed> passed;   // sorted by identifier
  DemoChanges changes;
  size_t reads = 0;                 // the files read
};
// The rules text after a scan: a document the scan read gets the code page of its kind, one it
// did not read the page the rules before (`previous`) gave it, else `indexPage`.
std::string scannedCodePageRules(const DemoScan &scan, const std::string &previous,
                                 uint16_t indexPage, uint16_t singleByte);
// Scans the tree below `root` against what the index was given (`listed`, sorted) and took
// (`state`); `takenNs` is the wall clock before the scan began.
DemoScan demoScanTree(const std::string &root, const DemoTreeState &state,
                      const std::vector<std::string> &listed, int64_t takenNs,
                      const DemoFileReader &reader);
// The wall clock in nanoseconds.
int64_t demoNowNs();

// The state after an update: the documents of `ids` (with `stamps`) taken, except the `failed`
// ones (sorted), which count as not taken; the files `passed` over for good (binary, too large,
// with a trusted stamp) kept; `replaced` is the new count of documents replaced or removed since
// the last reorganisation.
DemoTreeState takenTree(const std::vector<std::string> &ids, const std::vector<DemoStamp> &stamps,
                        const std::vector<std::string> &failed, uint64_t replaced,
                        const std::vector<DemoPassed> &passed = {});

// A reorganisation pays once the documents replaced or removed since the last one reach half of
// the `documents` of the index: what they left behind then takes about a third of its room.
bool reorganisationPays(uint64_t replaced, size_t documents);

// What an update gave the index, for the count of the tree's documents indexed that its lines
// show: how many of the tree's documents it scheduled, and the sum of the index's document
// counts (primary and secondary) before. Each document indexed adds one to the sum, while the
// old copy of a replaced document stays counted until a reorganisation, so the sum itself may
// pass the tree's count.
struct DemoUpdateCount {
  size_t scheduled = 0;  // 0: nothing scheduled by this command
  uint32_t before = 0;
};

// The documents of a tree of `expected` documents indexed when the index's counts add up to
// `sum`: those not scheduled and what the sum grew by, at most the scheduled ones; with nothing
// scheduled (or a count that does not fit) the sum, at most `expected`.
size_t demoDocumentsIndexed(uint32_t sum, size_t expected, const DemoUpdateCount &count);

// An index type's name as the tools give it (LING, PREC, NORM, NGRAM, NGRAMCS) as the create
// request sends it: base type (item 62) and variant (item 69, 0: not sent). False for any
// other name.
bool demoIndexType(const std::string &name, uint8_t &type, uint8_t &variant);
