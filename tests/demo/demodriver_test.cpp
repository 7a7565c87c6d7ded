// The demonstration driver's own logic: the service record and settings it writes (read back by
// the programs' own readers), the document model as the XML reader finds its sections, the
// attribute and thesaurus requests, and the comparison of found with expected identifiers.
#include <gtest/gtest.h>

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

TEST(DemoDriver, UpdatesScheduleWhatChangedSinceTheIndexTookTheTree) {
  const DemoStamp a{10, 1000, 1, 7}, b{20, 2000, 1, 8}, c{30, 3000, 1, 9};
  DemoTreeState state = takenTree({"a.txt", "b c.txt", "line\nfeed"}, {a, b, c}, {"b c.txt"}, 4);
  ASSERT_EQ(state.taken.size(), 2u);  // the failed document counts as not taken
  EXPECT_EQ(state.replaced, 4u);
  const DemoTreeState back = readTreeState(writeTreeState(state));
  EXPECT_EQ(back.replaced, 4u);
  ASSERT_EQ(back.taken.size(), 2u);
  EXPECT_EQ(back.taken[1].first, "line\nfeed");
  EXPECT_EQ(back.taken[1].second, c);
  // No first line, or a line that cannot be read: nothing (or that document) taken.
  EXPECT_TRUE(readTreeState("10 1000 1 7 a.txt\n").taken.empty());
  EXPECT_EQ(readTreeState("kovdemo tree 1 replaced 2\n10 x 1 7 a.txt\n20 2000 1 8 b.txt\n-1 5 1\n")
                .taken.size(),
            1u);

  const std::vector<std::string> listed = {"a.txt", "line\nfeed"};
  struct Case {
    const char *what;
    std::vector<std::string> ids;
    std::vector<DemoStamp> stamps;
    std::vector<std::string> changed, gone;
    size_t replacing;
  } cases[] = {
      {"unchanged", listed, {a, c}, {}, {}, 0},
      {"size", listed, {{11, 1000, 1, 7}, c}, {"a.txt"}, {}, 1},
      {"time", listed, {a, {30, 3001, 1, 9}}, {"line\nfeed"}, {}, 1},
      {"inode", listed, {{10, 1000, 1, 70}, c}, {"a.txt"}, {}, 1},
      {"device", listed, {{10, 1000, 2, 7}, c}, {"a.txt"}, {}, 1},
      {"added, removed", {"a.txt", "new"}, {a, b}, {"new"}, {"line\nfeed"}, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const DemoChanges d = treeChanges(back, listed, k.ids, k.stamps);
    EXPECT_EQ(d.changed, k.changed);
    EXPECT_EQ(d.gone, k.gone);
    EXPECT_EQ(d.replacing, k.replacing);
  }
  // A document that failed is scheduled again; one only listed (given, never taken) and gone
  // from the tree is removed.
  const DemoChanges d = treeChanges(back, {"a.txt", "b c.txt", "old"}, {"a.txt", "b c.txt"}, {a, b});
  EXPECT_EQ(d.changed, std::vector<std::string>{"b c.txt"});
  EXPECT_EQ(d.gone, (std::vector<std::string>{"line\nfeed", "old"}));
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
