// The demonstration driver's own logic: the service record and settings it writes (read back by
// the programs' own readers), the document model as the XML reader finds its sections, the
// attribute and thesaurus requests, and the comparison of found with expected identifiers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <string>
#include <vector>

#include "demo/demodriver.h"
#include "engine/server/settings.h"
#include "programs/server/commsettings.h"
#include "common/console/inifile.h"
#include "services/config/docmodel.h"
#include "tests/support/testutil.h"

namespace {

// The code points and kinds of a request, one "cp" or "cpS"/"cpE" a blank apart; text items
// show their text behind "=".
std::string shape(const std::string &items) {
  std::string s;
  for (size_t at = 0; at + 5 <= items.size();) {
    const size_t length = (static_cast<uint8_t>(items[at]) << 8) | static_cast<uint8_t>(items[at + 1]);
    const unsigned cp = (static_cast<uint8_t>(items[at + 2]) << 8) | static_cast<uint8_t>(items[at + 3]);
    const uint8_t kind = static_cast<uint8_t>(items[at + 4]);
    s += (s.empty() ? "" : " ") + std::to_string(cp) +
         (kind == 0xE2 ? "S" : kind == 0xC5 ? "E" : "");
    const bool text = cp == 196 || cp == 211 || cp == 227 || (cp >= 242 && cp <= 246) || cp == 557;
    if (text && length > 5) s += "=" + items.substr(at + 5, length - 5);
    if (length < 5) break;
    at += length;
  }
  return s;
}

TEST(DemoDriver, ServiceRecordIsRewrittenInPlaceAndSettingsReachTheirReaders) {
  KovTempDir dir("kovdemo");
  const std::string server = dir.path();
  writeServiceRecord(server, QSX_COMM_TCPIP, "40123", 2, 10);
  // Switching the transport overwrites the one record.
  writeServiceRecord(server, QSX_COMM_PIPES, "demo-sock", 4, 10);
  QSXCfgFile file(QSXLocation(server.c_str()), "kovsrv.dat");
  file.openRO();
  QSXCfgEntry e;
  ASSERT_EQ(file.read(e), 1);
  EXPECT_EQ(e.get_commType(), QSX_COMM_PIPES);
  EXPECT_EQ(e.get_availTasks(), 4);
  char appId[15];
  e.get_applicationID(appId);
  EXPECT_STREQ(appId, "demo-sock");
  EXPECT_STREQ(e.get_instanceFN(), "kovsrv.ini");
  EXPECT_EQ(file.read(e), 0) << "a second record";
  file.close();

  ASSERT_TRUE(writeDemoSettings(server, server + "ling/"));
  QSXSettings settings(QSXLocation(server.c_str()), 1);
  settings.init();
  EXPECT_EQ(std::string(settings.get_workPath().get_value()), server + "work/");
  EXPECT_EQ(std::string(settings.get_lingPath().get_value()), server + "ling/");
  QSXCommSettings comm;
  comm.read(OsClFilename(server.c_str(), "kovsrv.ini"));
  EXPECT_EQ(comm.listenAddress, "127.0.0.1");
  EXPECT_EQ(comm.daemon.pollPause, 1);
  // Index roots, when given, are the service's IndexRoots.
  ASSERT_TRUE(writeDemoSettings(server, server + "ling/", "/data/idx/,/more/"));
  CoClIniFile ini{OsClFilename(server.c_str(), "kovsrv.ini")};
  const char *roots = nullptr;
  ASSERT_TRUE(ini.load() && ini.getSection("Instance") && ini.getOption("IndexRoots", roots));
  EXPECT_STREQ(roots, "/data/idx/,/more/");
}

// The XML reader takes the root element as the model name and looks each element up by its tag
// name under its parent section: title, body and year of a "news" document must be found.
TEST(DemoDriver, ModelSectionsAreFoundUnderTheRootElement) {
  KovTempDir dir("kovdemo");
  ASSERT_TRUE(ensureInstanceModels(dir.path()));
  QSXDocumentModel models(QSXLocation(dir.path().c_str()));
  QSXDocumentModelSectionArray sections;
  for (const QSXToolModelSection &s : demoModelSections())
    sections.addSection(s.name.c_str(), s.tag.c_str(), s.type);
  models.createDocumentModel(kDemoModelName, false, sections);
  ASSERT_TRUE(models.setDocumentModel("news"));
  const unsigned short root = models.getSectionIDTag("news", 1);
  for (const char *tag : {"title", "body", "year"})
    EXPECT_GT(models.getSectionIDTag(tag, root), 1) << tag;
  // An existing models file is kept as it is.
  ASSERT_TRUE(ensureInstanceModels(dir.path()));
  QSXDocumentModel again(QSXLocation(dir.path().c_str()));
  EXPECT_TRUE(again.setDocumentModel("news"));
  EXPECT_EQ(static_cast<int>(models.getAttributeType("news/year")), static_cast<int>(QSX_ATTR_INTEGER));
}

TEST(DemoDriver, AttributeAndThesaurusRequests) {
  const struct {
    const char *comparison;
    const char *valueItem;
  } cases[] = {{">=", "243"}, {"<=", "244"}, {">", "245"}, {"<", "246"}, {"=", "242"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.comparison);
    EXPECT_EQ(shape(attributeRequest("news", "year", c.comparison, "2020", 850, 6011)),
              "115 116 240S 557=news 195S 196=year 195E 241S " + std::string(c.valueItem) +
                  "=2020 241E 240E");
  }
  EXPECT_EQ(attributeRequest("news", "year", "=>", "2020", 850, 6011), "");
  EXPECT_EQ(shape(thesaurusRequest("kovnthes", 1, "", "automobile", 850, 6011)),
            "227=kovnthes 228 115 116 200S 224 211=automobile 200E");
}

TEST(DemoDriver, FoundIdentifiersCompareWithTheExpectedOnes) {
  const std::string output =
      "  Search result\n  Index..........: demoling\n  Documents found: 3\n"
      "  Document found.: car1.txt\n  Document found.: (87) bus.html\n"
      "  Document found.: rtf2.rtf\n  Command terminated successfully\n";
  const std::vector<std::string> found = foundIdentifiers(output);
  ASSERT_EQ(found, (std::vector<std::string>{"car1.txt", "bus.html", "rtf2.rtf"}));
  const struct {
    const char *name;
    const char *expected;
    bool ordered;
    bool agree;
  } cases[] = {
      {"same set in another order", "rtf2.rtf, car1.txt bus.html", false, true},
      {"order counts when ranked", "rtf2.rtf car1.txt bus.html", true, false},
      {"ranked in order", "car1.txt bus.html rtf2.rtf", true, true},
      {"one missing", "car1.txt bus.html", false, false},
      {"one too many", "car1.txt bus.html rtf2.rtf x.xml", false, false},
      {"duplicates count", "car1.txt car1.txt bus.html rtf2.rtf", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareIdentifiers(identifierList(c.expected), found, c.ordered).agree, c.agree);
  }
  const DemoVerdict none = compareIdentifiers(identifierList("-"), foundIdentifiers(""), false);
  EXPECT_TRUE(none.agree);
  EXPECT_EQ(none.found, "-");
  EXPECT_EQ(compareIdentifiers(identifierList("b a"), {"a", "b"}, false).expected, "a b");
}

}  // namespace

// ------------------------------------------------------------------- one's own documents

TEST(DemoDriver, DocumentTreeTakesSubFoldersAndLeavesHiddenOnesOut) {
  KovTempDir dir("kovtree");
  const std::string root = dir.path();
  ASSERT_EQ(mkdir((root + "b").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "b/c").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + ".git").c_str(), 0700), 0);
  for (const char *f : {"z.txt", "b/a.html", "b/c/d.txt", ".hidden", "b/.swap", ".git/config",
                        "kovdlfs.ctl", "b/kovdlfs.ctl"})
    ASSERT_TRUE(writeFileBytes(root + f, "x"));
  ASSERT_EQ(symlink((root + "z.txt").c_str(), (root + "link.txt").c_str()), 0);
  // The control file at the root is the library's, one in a folder is a document.
  const std::vector<std::string> expected = {"b/a.html", "b/c/d.txt", "b/kovdlfs.ctl", "z.txt"};
  EXPECT_EQ(documentTree(root), expected);
  EXPECT_TRUE(documentTree(root + "missing/").empty());
}

TEST(DemoDriver, CodePagesOfDocumentsAndTheirRules) {
  struct Case {
    const char *name, *head;
    bool markup, utf8, nonAscii;
    uint16_t inUtf8Index, in850Index;
  } cases[] = {
      {"a.txt", "plain words", false, true, false, 1208, 850},
      {"b.txt", "caf\xC3\xA9 na\xC3\xAFve", false, true, true, 1208, 1208},
      {"c.txt", "caf\xE9", false, false, true, 850, 850},         // Latin-1 byte
      {"d.txt", "\xC0\xAF", false, false, true, 850, 850},        // overlong form
      {"e.txt", "\xED\xA0\x80", false, false, true, 850, 850},    // surrogate
      {"f.txt", "ab\xE2\x82", false, false, true, 850, 850},    // cut by the file's end
      {"g.HTML", "text", true, true, false, 1208, 850},  // HTML is read like text
      {"h", "  <html><body>x</body></html>", true, true, false, 1208, 850},
      {"k.html", "<p>caf\xC3\xA9</p>", true, true, true, 1208, 1208},
      {"l.htm", "<p>caf\xE9</p>", true, false, true, 850, 850},
      // A page the HTML reader takes is given the index's code page: its reader decides.
      {"m.html", "<!DOCTYPE html><p>caf\xE9</p>", true, false, true, 1208, 850},
      {"n", "<html><p>caf\xC3\xA9</p>", true, true, true, 1208, 850},
      {"i", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", true, true, true, 850, 850},
      {"j.dat", "{\\rtf1 x}", true, true, false, 850, 850},
  };
  // A head that is not the whole file may stop inside a sequence.
  EXPECT_TRUE(demoFileKind("f.txt", "ab\xE2\x82", false).utf8);
  EXPECT_FALSE(demoFileKind("f.txt", "ab\xE2\x41", false).utf8);
  std::vector<DemoFileKind> kinds;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const DemoFileKind k = demoFileKind(c.name, c.head);
    EXPECT_EQ(k.markup, c.markup);
    EXPECT_EQ(k.utf8, c.utf8);
    EXPECT_EQ(k.nonAscii, c.nonAscii);
    EXPECT_EQ(documentCodePage(k, 1208, 850), c.inUtf8Index);
    EXPECT_EQ(documentCodePage(k, 850, 850), c.in850Index);
    kinds.push_back(k);
  }
  // An index reads UTF-8 unless a text file is not UTF-8; markup does not count.
  EXPECT_EQ(indexCodePage(kinds, 850), 850);
  EXPECT_EQ(indexCodePage({kinds[0], kinds[1], kinds[6]}, 850), 1208);
  EXPECT_EQ(indexCodePage({}, 850), 1208);

  // Binary files are given to no index and have no say in its code page (one PNG among UTF-8
  // text keeps the index UTF-8); a format with a reader of its own is no binary file.
  struct Binary {
    const char *name;
    std::string head;
    bool binary;
  } binaries[] = {
      {"p.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), true},
      {"prog", std::string("\x7F" "ELF\x02\x01\x01\0", 8), true},
      {"d.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", true},
      {"c.bin", "\x01\x02\x03\x04 abcdefgh", true},
      {"w.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10), false},
      {"t.txt", "tab\there\r\nform\f feed \x1B[0m colours", false},
      {"l.txt", "caf\xE9 cr\xE8me", false},
  };
  for (const Binary &b : binaries) {
    SCOPED_TRACE(b.name);
    const DemoFileKind k = demoFileKind(b.name, b.head);
    EXPECT_EQ(k.binary, b.binary);
    EXPECT_EQ(demoSkipReason(k) != nullptr, b.binary);
  }
  EXPECT_EQ(indexCodePage({kinds[1], demoFileKind("p.png", binaries[0].head)}, 850), 1208);
  DemoFileKind unreadable;
  unreadable.unreadable = true;
  unreadable.utf8 = false;
  EXPECT_STREQ(demoSkipReason(unreadable), "unreadable");
  DemoFileKind large; // a file an index would refuse for its size
  large.tooLarge = true;
  EXPECT_STREQ(demoSkipReason(large), "too large");
  EXPECT_EQ(kDemoMaxDocumentBytes, 32767498u);
  EXPECT_EQ(indexCodePage({kinds[1], unreadable}, 850), 1208);

  // Rules only for documents read otherwise than the index; a name with blanks or with
  // characters the rules file reads otherwise is quoted.
  EXPECT_EQ(codePageRules({"a.txt", "b/c.html", "d e.html", "f#.html", "g.txt", "h\"i\\.htm"},
                          {1208, 850, 850, 850, 1208, 850}, 1208),
            std::string(kDemoRulesMark) +
                "\nb/c.html ccsid 850\n\"d e.html\" ccsid 850\n\"f#.html\" ccsid 850\n"
                "\"h\\\"i\\\\.htm\" ccsid 850\n");
}

TEST(DemoDriver, IdListsIndexTypesAndVanishedDocuments) {
  // Every name reads back as it was written, one a line, whatever it holds.
  const std::vector<std::string> ids = {"a.txt",       "b/c.txt",  "d.html",    "line\nfeed.txt",
                                        "my notes.txt", "q\"uote",  "back\\slash", "t\tab\r.txt",
                                        "#hash",        "\"x\"",     "\n"};
  EXPECT_EQ(readIdList(writeIdList(ids)), ids);
  EXPECT_EQ(writeIdList({"line\nfeed.txt", "a b", "c\\d"}), "\"line\\nfeed.txt\"\n\"a b\"\nc\\d\n");
  EXPECT_TRUE(readIdList("").empty());
  // A list of an older kovdemo: one name a line as it stands, blanks and quotes too.
  EXPECT_EQ(readIdList("my notes.txt\n\"open.txt\n\"a\" b\n"),
            (std::vector<std::string>{"my notes.txt", "\"open.txt", "\"a\" b"}));
  const std::vector<std::string> listed = {"a.txt", "b/c.txt", "d.html"};
  EXPECT_EQ(vanishedIds(listed, {"a.txt", "d.html", "new.txt"}), std::vector<std::string>{"b/c.txt"});
  EXPECT_TRUE(vanishedIds(listed, listed).empty());

  struct Type {
    const char *name;
    bool known;
    uint8_t type, variant;
  } types[] = {{"LING", true, 1, 0},  {"PREC", true, 3, 0},    {"NORM", true, 3, 4},
               {"NGRAM", true, 5, 0}, {"NGRAMCS", true, 5, 3}, {"ngram", false, 0, 0},
               {"DUAL", false, 0, 0}};
  for (const Type &t : types) {
    SCOPED_TRACE(t.name);
    uint8_t type = 0, variant = 0;
    EXPECT_EQ(demoIndexType(t.name, type, variant), t.known);
    EXPECT_EQ(type, t.type);
    EXPECT_EQ(variant, t.variant);
  }
}

// A tree whose files were last changed at whole seconds (`modified`, ns since the epoch), and a
// reader that counts what an update reads.
class TreeScan : public ::testing::Test {
protected:
  // Writes a file and gives it the modification time `modifiedNs`.
  void put(const std::string &id, const std::string &bytes, int64_t modifiedNs) {
    ASSERT_TRUE(writeFileBytes(root_ + id, bytes));
    setTime(id, modifiedNs);
  }
  void setTime(const std::string &id, int64_t modifiedNs) {
    const timespec times[2] = {{modifiedNs / 1000000000, modifiedNs % 1000000000},
                               {modifiedNs / 1000000000, modifiedNs % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ + id).c_str(), times, 0), 0);
  }
  DemoScan scan(const DemoTreeState &state, const std::vector<std::string> &listed, int64_t now) {
    read_.clear();
    return demoScanTree(root_, state, listed, now, [this](const std::string &id, std::string *d) {
      read_.push_back(id);
      return demoReadFile(root_, id, d);
    });
  }
  // The state an update leaves after `s`.
  static DemoTreeState after(const DemoScan &s) {
    return readTreeState(writeTreeState(takenTree(s.ids, s.stamps, {}, 0, s.passed)));
  }

  KovTempDir dir_{"kovscan"};
  const std::string root_ = dir_.path();
  std::vector<std::string> read_;
  // A whole second long past, and the wall clock of the scans.
  const int64_t old_ = 1700000000LL * 1000000000LL;
  const int64_t now_ = demoNowNs();
};

TEST_F(TreeScan, AnUpdateReadsOnlyTheFilesItHasNotSeenAsTheyAre) {
  ASSERT_EQ(mkdir((root_ + "sub").c_str(), 0700), 0);
  put("a.txt", "alpha", old_);
  put("b c.txt", "bravo", old_);
  put("sub/d.txt", "delta", old_);
  put("pic.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), old_);
  DemoScan first = scan(DemoTreeState(), {}, now_);
  EXPECT_EQ(read_.size(), 4u);  // nothing taken yet: every file
  EXPECT_EQ(first.ids, (std::vector<std::string>{"a.txt", "b c.txt", "sub/d.txt"}));
  EXPECT_EQ(first.changes.changed, first.ids);
  ASSERT_EQ(first.passed.size(), 1u);
  EXPECT_EQ(first.passed[0].reason, "binary");
  DemoTreeState state = after(first);
  ASSERT_EQ(state.passed.size(), 1u);  // a binary file is remembered as passed over
  EXPECT_EQ(state.taken.size(), 3u);

  // Unchanged, binary file and all: nothing is read, nothing changed.
  DemoScan again = scan(state, first.ids, now_);
  EXPECT_TRUE(read_.empty());
  EXPECT_TRUE(again.changes.changed.empty());
  EXPECT_TRUE(again.changes.gone.empty());
  EXPECT_EQ(again.ids, first.ids);
  ASSERT_EQ(again.passed.size(), 1u);
  EXPECT_EQ(again.passed[0].id, "pic.png");

  // One changed, one added, one removed, the binary one replaced by text: only the changed and
  // new files are read.
  put("a.txt", "alpha again", old_);
  put("new.txt", "new", old_);
  put("pic.png", "now a text", old_ + 1000000000);
  ASSERT_EQ(unlink((root_ + "sub/d.txt").c_str()), 0);
  DemoScan third = scan(state, first.ids, now_);
  EXPECT_EQ(read_, (std::vector<std::string>{"a.txt", "new.txt", "pic.png"}));
  EXPECT_EQ(third.changes.changed, read_);
  EXPECT_EQ(third.changes.replacing, 1u);
  EXPECT_EQ(third.changes.gone, std::vector<std::string>{"sub/d.txt"});
  EXPECT_TRUE(third.passed.empty());
  // What was read carries its kind; the rest keeps the rule the index's rules gave it.
  put("new.txt", "caf\xC3\xA9", old_);
  third = scan(state, first.ids, now_);
  const std::string previous = std::string(kDemoRulesMark) +
                               "\n\"b c.txt\" ccsid 819\na.txt ccsid 819\nsub/d.txt ccsid 819\n";
  EXPECT_EQ(scannedCodePageRules(third, previous, 850, 819),
            std::string(kDemoRulesMark) + "\n\"b c.txt\" ccsid 819\nnew.txt ccsid 1208\n");

  // A document that failed is read again; one only listed and gone from the tree is removed.
  state = after(third);
  state.taken.erase(state.taken.begin());  // a.txt failed
  DemoScan fourth = scan(state, {"a.txt", "old"}, now_);
  EXPECT_EQ(read_, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(fourth.changes.changed, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(fourth.changes.gone, std::vector<std::string>{"old"});

  // Size, time and identity each tell a change.
  state = after(fourth);
  struct Case {
    const char *what;
    std::function<void()> change;
  } cases[] = {
      {"size", [&] { put("a.txt", "alpha, longer", old_); }},
      {"time", [&] { setTime("a.txt", old_ + 5000000000); }},
      {"identity", [&] {
         put("a.tmp", "alpha, longer", old_ + 5000000000);
         ASSERT_EQ(rename((root_ + "a.tmp").c_str(), (root_ + "a.txt").c_str()), 0);
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    k.change();
    const DemoScan changed = scan(state, {}, now_);
    EXPECT_EQ(changed.changes.changed, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(changed.changes.replacing, 1u);
    state = after(changed);
  }
}

// On a file system of whole seconds an edit within the second of the update that took the file
// keeps its stamp (size and time): the bytes tell it, until the stamp lies far enough back.
TEST_F(TreeScan, AnEditWithinTheSecondOfTheUpdateIsSeen) {
  const int64_t second = now_ / 1000000000 * 1000000000;
  put("a.txt", "old words", second);
  put("b.txt", "kept words", second);
  put("c.txt", "long past", old_);
  DemoTreeState state = after(scan(DemoTreeState(), {}, now_));
  ASSERT_EQ(state.taken.size(), 3u);
  EXPECT_EQ(state.taken[0].second.digest.size(), 32u);  // taken within its second: not trusted
  EXPECT_EQ(state.taken[1].second.digest.size(), 32u);
  EXPECT_TRUE(state.taken[2].second.digest.empty());

  put("a.txt", "new words", second);  // the same size, the same second
  DemoScan next = scan(state, {}, now_);
  EXPECT_EQ(read_, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(next.changes.changed, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(next.changes.replacing, 1u);

  // Once the update looks long enough after the last change, the stamp alone is trusted.
  state = after(next);
  const DemoScan later = scan(state, {}, second + kDemoRacyNs + 1);
  EXPECT_EQ(read_, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(later.changes.changed.empty());
  state = after(later);
  for (const auto &t : state.taken) EXPECT_TRUE(t.second.digest.empty()) << t.first;
  scan(state, {}, second + kDemoRacyNs + 1);
  EXPECT_TRUE(read_.empty());
}

TEST(DemoDriver, TreeStatesReadBackAndOlderOnesStillRead) {
  DemoStamp a{10, 1000, 1, 7}, b{20, 2000, 1, 8}, c{30, 3000, 1, 9};
  c.digest = "0123456789abcdef0123456789abcdef";
  DemoTreeState state = takenTree({"a.txt", "b c.txt", "line\nfeed"}, {a, b, c}, {"b c.txt"}, 4,
                                  {{"pic.png", "binary", b, true},
                                   {"huge.log", "too large", a, true},
                                   {"new.png", "binary", b, false},
                                   {"locked", "unreadable", a, true}});
  ASSERT_EQ(state.taken.size(), 2u);  // the failed document counts as not taken
  EXPECT_EQ(state.replaced, 4u);
  const DemoTreeState back = readTreeState(writeTreeState(state));
  EXPECT_EQ(back.replaced, 4u);
  ASSERT_EQ(back.taken.size(), 2u);
  EXPECT_EQ(back.taken[1].first, "line\nfeed");
  EXPECT_EQ(back.taken[1].second, c);
  EXPECT_EQ(back.taken[1].second.digest, c.digest);
  EXPECT_TRUE(back.taken[0].second.digest.empty());
  // Kept: the binary and the too large file with a trusted stamp; looked at again: the rest.
  ASSERT_EQ(back.passed.size(), 2u);
  EXPECT_EQ(back.passed[0].id, "huge.log");
  EXPECT_EQ(back.passed[0].reason, "too large");
  EXPECT_EQ(back.passed[1].id, "pic.png");
  EXPECT_EQ(back.passed[1].stamp, b);
  // No first line, or a line that cannot be read: nothing (or that document) taken; a digest
  // line that follows no document, or is no digest, is passed over. A state of before (no
  // digest, no files passed over) reads as it did.
  EXPECT_TRUE(readTreeState("10 1000 1 7 a.txt\n").taken.empty());
  const DemoTreeState older = readTreeState(
      "kovdemo tree 1 replaced 2\n10 x 1 7 a.txt\n= 0123456789abcdef0123456789abcdef\n"
      "20 2000 1 8 b.txt\n= xyz\n-1 5 1\n30 3000 1 9 c.txt\n");
  ASSERT_EQ(older.taken.size(), 2u);
  EXPECT_TRUE(older.taken[0].second.digest.empty());
  EXPECT_EQ(older.taken[1].second, DemoStamp(30, 3000, 1, 9));
  EXPECT_TRUE(older.passed.empty());
  // Reorganised once half of the index was replaced or removed.
  EXPECT_FALSE(reorganisationPays(0, 0));
  EXPECT_FALSE(reorganisationPays(49, 100));
  EXPECT_TRUE(reorganisationPays(50, 100));
  EXPECT_TRUE(reorganisationPays(1, 0));
}

// The tree's documents indexed as an update shows them: an index holding the old copies of
// replaced documents besides their new ones (1934 counted for a tree of 1927) never shows more
// than the tree, and shows the scheduled ones that are not through yet as not indexed.
TEST(DemoDriver, DocumentsIndexedDuringAnUpdate) {
  const struct {
    uint32_t sum;
    size_t expected, scheduled;
    uint32_t before;
    size_t shown;
  } cases[] = {
      {0, 600, 600, 0, 0},            // a first update, nothing through yet
      {250, 600, 600, 0, 250},        // a first update, half-way
      {1927, 1927, 7, 1927, 1920},    // 7 replaced, none through yet
      {1930, 1927, 7, 1927, 1923},    // 3 of them through
      {1934, 1927, 7, 1927, 1927},    // all through: the old copies stay counted
      {1950, 1927, 7, 1927, 1927},    // never more than the scheduled ones
      {1900, 1927, 7, 1927, 1920},    // counts that fell (removals): none through
      {1934, 1927, 0, 0, 1927},       // nothing scheduled: the sum, at most the tree
      {12, 1927, 0, 0, 12},
  };
  for (const auto &c : cases) {
    DemoUpdateCount count;
    count.scheduled = c.scheduled;
    count.before = c.before;
    EXPECT_EQ(demoDocumentsIndexed(c.sum, c.expected, count), c.shown)
        << c.sum << " " << c.expected << " " << c.scheduled << " " << c.before;
  }
}
