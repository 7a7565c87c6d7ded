// The parser factory and the parser classes, through the file-serving library module kovdlfs:
// settings, format recognition, the cache, CCSID rules and the readers each class runs.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/commlib.h"
#include "formats/document.h"
#include "formats/lsbuffer.h"
#include "formats/parser.h"
#include "formats/parserbuffer.h"
#include "formats/parserfactory.h"
#include "formats/parsers.h"
#include "formats/varchar.h"
#include "services/config/docinput.h"
#include "services/error/reason.h"
#include "services/records/documentid.h"
#include "tests/support/qsxtest.h"
#include "tests/formats/filelibrary.h"
#include "tests/support/testutil.h"

namespace {

// What one document left behind after run: warning is the id of the exception that extraction
// threw, or 0 if it threw none. The other fields are filled either way, and ccsid is that of the
// last paragraph read, so it stays 0 when no text came out.
struct Outcome {
  unsigned long warning = 0;
  unsigned short parserFormat = 0;
  unsigned short state = 0;
  std::string reason, diagnostic, text;
  unsigned short ccsid = 0;
};

// Gives each test its own directory tree: documents go under root_, the settings file beside it. A
// test calls open before run, because the documents are reached through lib_.
class FactoryFixture : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = dir_.path() + "root/";
    // A fatal failure here makes gtest skip the test body, so no test runs without its root
    // directory.
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
  }
  void open(const std::string &rules) {
    openFileLibrary(lib_, root_, rules);
  }
  // Runs one document through access and extraction.
  Outcome run(QSXParserFactory &factory, const std::string &id, const std::string &bytes) {
    // The id serves both as the file name under root_ and as the document id, so running the same
    // id again overwrites the earlier file.
    writeFileBytes(root_ + id, bytes);
    Outcome o;
    QSXDocument doc(lib_, QSXDocumentID(id.c_str()));
    EXPECT_EQ(doc.access(), 1501);
    // A thrown QSXException is recorded instead of ending the test, so the format, state and
    // reason can still be read below.
    try {
      doc.extractDocumentText(factory);
    } catch (const QSXException &e) {
      o.warning = e.errorId();
    }
    // The factory may be shared by several runs, so its format has to be read before the next
    // document changes it.
    o.parserFormat = factory.get_format();
    o.state = doc.get_documentState();
    // Copies exactly five characters, the length of codes such as CD099, and does not look for a
    // closing zero.
    o.reason.assign(doc.get_documentError(), 5);
    unsigned char *text = nullptr;
    unsigned long len = 0;
    QSXEnumLanguage lang;
    QSXEnumCCSID ccsid;
    unsigned short section;
    while (!doc.isAnalysisReady()) {
      doc.getNextParagraph(text, &len, lang, ccsid, section);
      if (!text) break;
      o.text.append(reinterpret_cast<char *>(text), len);
      o.ccsid = ccsid;
    }
    return o;
  }
  // Each call overwrites the same kov.ini, so a factory must have run init before the next body is
  // written.
  std::string ini(const std::string &body) {
    std::string name = dir_.path() + "kov.ini";
    writeFileBytes(name, body);
    return name;
  }

  // Declared first and therefore destroyed last, after the library object that works on files in
  // this directory.
  KovTempDir dir_;
  std::string root_;
  QSXCommLibrary lib_;
};

TEST_F(FactoryFixture, RecognitionPicksTheFormatFromTheFirstBytes) {
  // The rules are keyed by document id. Rows whose id has no rule, such as plain and short, show
  // what happens without a configured format.
  open("rtf format 0x1004\nhtml format 0x1042\nsig format 0x1004\nxhtml format 0x1042\n"
       "utf8html ccsid 1208\nutf8html format 0x1042\nunknown format 0x3001\n");
  QSXParserFactory factory;
  factory.init(nullptr, nullptr);
  struct Case {
    const char *id;
    std::string bytes;
    unsigned short format;
    const char *reason;
    unsigned long warning;
  } cases[] = {
      {"mixedcase", "<HtMl><body>Hi there</body></HtMl>", 0x1042, "CD099", 0},
      {"plain", "just words\n", 0x000E, "CD099", 0},
      {"rtf", "plain words, no signature", 0x1004, "CD192", 0},
      {"html", "words without a tag", 0x1042, "CD099", 0},
      {"sig", "{\\rtf1 Hello}", 0x1004, "CD099", 0},
      {"utf8html", "<p>x</p>", 0x1042, "CD099", 0},
      {"unknown", "data", 0x3001, "CD200", 0},
      {"short", "SWG", 0x000E, "CD099", 0}, // fewer bytes than the signature: no match
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    Outcome o = run(factory, c.id, c.bytes);
    EXPECT_EQ(o.parserFormat, c.format);
    EXPECT_EQ(o.warning, c.warning);
    if (!c.warning) {
      EXPECT_EQ(o.reason, c.reason);
    }
  }
  // The wrong signature's error parser: its text, and the message of its reason.
  writeFileBytes(root_ + "rtf", "plain words");
  QSXDocument doc(lib_, QSXDocumentID("rtf"));
  ASSERT_EQ(doc.access(), 1501);
  doc.extractDocumentText(factory);
  EXPECT_EQ(doc.get_documentState(), 1502);
  EXPECT_EQ(reasexc::getExcID("CD192"), 2007u);
  // The error parser is looked for under format 1, not the configured 0x1004. All slots are
  // searched because the earlier rows used the same factory and so decide which slot it gets.
  bool found = false;
  for (unsigned s = 0; s < QSXParserFactory::kCacheSlots; ++s) found |= factory.cachedFormat(s) == 1;
  EXPECT_TRUE(found);
}

// A 32-byte office-suite header: `name` zero-padded, "WP" at byte `at`, zeros to byte 31.
std::string wpHeader(const std::string &name, size_t at) {
  std::string h = name;
  // Pads a short name and would cut one longer than `at`. With at = 16, "OfficeText" (10
  // characters) gets 6 zeros, while "OfficeText LINUX" fills the 16 bytes exactly.
  h.resize(at, '\0');
  h += "WP";
  h.resize(32, '\0');
  return h + "text";
}

TEST_F(FactoryFixture, RecogniseNeedsTheWholeSignatureInTheHeldBytes) {
  // A matching signature beats the configured format: SWG2 under 0x1004 gives 0x1008 with no
  // error. Without a match the configured format stays, and `wrong` tells whether that format
  // insists on a signature: "hello" is wrong for 0x1006 but not for 0x1042.
  struct Case {
    std::string bytes;
    unsigned short configured, expected;
    bool wrong;
  } cases[] = {
      {"<?xm", 14, 14, false},
      {"<?xml version", 14, 0x1043, false},
      {"SWG2....", 0x1004, 0x1008, false},
      {std::string("\x31\xBE\x00", 3), 0x1002, 0x1002, true},
      {"<!DOCTYPE html>", 0x1004, 0x1042, false},
      {"hello", 0x1042, 0x1042, false},
      {"hello", 0x1006, 0x1006, true},
      {"", 14, 14, false},
      // The office-suite headers: name in bytes 0 to 15, "WP" in 16 and 17, zeros to byte 31.
      {wpHeader("OfficeText LINUX", 16), 14, 0x1007, false},
      {wpHeader("OfficeText UNIX", 16), 14, 0x1007, false},
      {wpHeader("OfficeText WIN", 16), 14, 0x1007, false},
      {wpHeader("OfficeText OS", 16), 14, 0x1007, false},
      {wpHeader("OfficeText", 16), 14, 0x1007, false},
      {wpHeader("SuiteWriter", 16), 0x1007, 0x1007, false},
      {wpHeader("OfficeText", 17), 0x1007, 0x1007, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    // Reset for each row, so a true value cannot carry over from the row before.
    bool wrong = false;
    EXPECT_EQ(QSXParserFactory::recognise(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                          c.bytes.size(), c.configured, &wrong),
              c.expected);
    EXPECT_EQ(wrong, c.wrong);
  }
}

// XML that does not declare itself: a root that declares a namespace or that its document type
// names is XML after whatever may come first; tags that merely look like XML stay as configured.
TEST_F(FactoryFixture, RecogniseXmlWithoutADeclaration) {
  // The same tag in both byte orders: '<' becomes 3C 00 after the mark in utf16, and 00 3C without
  // a mark in utf16be.
  std::string utf16 = "\xFF\xFE", utf16be;
  for (char c : std::string("<page xmlns='m'/>")) {
    utf16 += c, utf16 += '\0';
    utf16be += '\0', utf16be += c;
  }
  // The configured format is 14 throughout, so an expected 14 means not recognised as XML. In the
  // declared root row, the '>' inside the quoted entity value must not end the document type
  // early.
  struct Case {
    const char *name;
    std::string bytes;
    unsigned short expected;
  } cases[] = {
      {"mallard page", "<page xmlns=\"http://projectmallard.org/1.0/\"\n  type=\"topic\" id=\"a\">",
       0x1043},
      {"prefixed namespace", "<db:book xmlns:db='http://docbook.org/ns/docbook'>", 0x1043},
      {"after a mark, a comment and an instruction",
       "\xEF\xBB\xBF<!-- c -->\n<?xml-model href=\"m.rng\"?>\n<page xmlns=\"m\">", 0x1043},
      {"declared root", "<!DOCTYPE book PUBLIC \"-//x//EN\" \"b.dtd\" [<!ENTITY a \"b>\">]>\n<book>",
       0x1043},
      {"UTF-16 with its mark", utf16, 0x1043},
      {"UTF-16 by its first unit", utf16be, 0x1043},
      {"UTF-8 mark and a declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", 0x1043},
      {"start tag cut by the window after a namespace", "<page xmlns=\"m\" type=\"to", 0x1043},
      {"no namespace and no document type", "<doc><p>x</p></doc>", 14},
      {"a word in angle brackets", "<Enter> to go on\n", 14},
      {"an unquoted value", "<page xmlns=m>", 14},
      {"an attribute without a value", "<page xmlns=\"m\" hidden>", 14},
      {"another root than declared", "<!DOCTYPE book><chapter>", 14},
      {"a declaration not at the start", " <?xml version=\"1.0\"?><page xmlns=\"m\">", 14},
      {"a mail address", "<me@example.org> wrote:", 14},
      {"an unclosed comment", "<!-- <page xmlns=\"m\">", 14},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool wrong = false;
    EXPECT_EQ(QSXParserFactory::recognise(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                          c.bytes.size(), 14, &wrong),
              c.expected);
    // Format 14 demands no signature, so even the rows that match nothing leave this false.
    EXPECT_FALSE(wrong);
  }
}

TEST_F(FactoryFixture, Settings) {
  // An empty work column stands for dir_.path(), the directory holding kov.ini. An [INSTANCE]
  // section naming only one of the two directories gives 1116, yet the row without that section is
  // accepted.
  struct Case {
    const char *name;
    std::string body;
    int recognition;
    std::string userExit, work;
    unsigned long warning;
  } cases[] = {
      {"user exit alone turns recognition off",
       "[INSTANCE]\nKOVWORKSRV=/w/\nKOVNLPSSRV=/n/\n[DOCUMENTFORMAT]\nUSEREXIT=/bin/conv\n", 0,
       "/bin/conv", "/w/", 0},
      {"an explicit recognition wins",
       "[DOCUMENTFORMAT]\nUSEREXIT=/bin/conv\nFORMATRECOGNITION=1\n", 1, "/bin/conv", "", 0},
      {"client keys", "[INSTANCE]\nKOVWORKCL=/c/\nKOVNLPSCL=/n/\n", 1, "", "/c/", 0},
      {"no work directory", "[INSTANCE]\nKOVNLPSSRV=/n/\n", 1, "", "", 1116},
      {"no NLP directory", "[INSTANCE]\nKOVWORKSRV=/w/\n", 1, "", "", 1116},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new factory per row is needed because init takes its settings only once.
    QSXParserFactory f;
    std::string file = ini(c.body);
    unsigned long w = errorIdOf([&] { f.init(file.c_str(), nullptr); });
    EXPECT_EQ(w, c.warning);
    // After a failed init the settings are not examined.
    if (w) continue;
    EXPECT_EQ(f.get_formatRecognition(), c.recognition);
    EXPECT_EQ(f.get_userExit(), c.userExit);
    EXPECT_EQ(f.get_workDirectory(), c.work.empty() ? dir_.path() : c.work);
    EXPECT_EQ(f.get_format(), 14);
  }
  // A second init reads nothing.
  QSXParserFactory f;
  std::string first = ini("[DOCUMENTFORMAT]\nFORMATRECOGNITION=0\n");
  f.init(first.c_str(), nullptr);
  // This replaces the contents of the file the first init read, so a factory that read it again
  // would report 1 below.
  std::string second = ini("[DOCUMENTFORMAT]\nFORMATRECOGNITION=1\n");
  f.init(second.c_str(), nullptr);
  EXPECT_EQ(f.get_formatRecognition(), 0);
}

// Hands out error parsers that carry the current format, so any number of formats can be cached.
class CountingFactory : public QSXParserFactory {
protected:
  // Called by create when no cached parser fits, so `made` counts the cache misses.
  QSXParser *newParser() override {
    QSXErrorParser *p = new QSXErrorParser("CD200");
    // Stamps the requested format on the parser; the cache test reads it back through get_format.
    p->reinit(get_language(), get_CCSID(), get_format());
    ++made;
    return p;
  }

public:
  int made = 0;
};

TEST_F(FactoryFixture, TheCacheReusesParsersAndReplacesTheLastSlot) {
  open("");
  writeFileBytes(root_ + "doc", "x");
  QSXDocument doc(lib_, QSXDocumentID("doc"));
  ASSERT_EQ(doc.access(), 1501);
  QSXLSBuffer in(lib_, doc);
  CountingFactory f;
  // With recognition off, the format given to set_format decides the parser, not the document's
  // single byte.
  std::string off = ini("[DOCUMENTFORMAT]\nFORMATRECOGNITION=0\n");
  f.init(off.c_str(), nullptr);
  // Fills the 20 slots in order with 0x3001 to 0x3014, so slot k holds 0x3001 + k.
  for (unsigned short k = 0; k < 20; ++k) {
    f.set_format(static_cast<unsigned short>(0x3001 + k));
    (void)f.create(in);
  }
  EXPECT_EQ(f.made, 20);
  // 0x3005 was stored at k = 4, so create must find it and the count stays at 20.
  f.set_format(0x3005);
  QSXParser *again = f.create(in);
  EXPECT_EQ(f.made, 20);
  EXPECT_EQ(again->get_format(), 0x3005);
  f.set_format(0x3100); // the 21st format
  (void)f.create(in);
  // The new format takes slot 19, where 0x3014 was. Slots 18 and 0 keep 0x3013 and 0x3001, so
  // nothing was shifted.
  EXPECT_EQ(f.cachedFormat(19), 0x3100);
  EXPECT_EQ(f.cachedFormat(18), 0x3013);
  EXPECT_EQ(f.cachedFormat(0), 0x3001);
}

TEST_F(FactoryFixture, ParserClassesRunTheirReaders) {
  open("ucs ccsid 13488\nhtml850 ccsid 850\nhtml850 format 0x1042\nbwp format 0x1002\n"
       "model format 0x0010\n");
  QSXParserFactory factory;
  factory.init(nullptr, nullptr);
  // UCS-2 without a byte-order mark: big-endian, paragraphs in 65500.
  Outcome u = run(factory, "ucs", std::string("\0H\0i\0\n", 6));
  EXPECT_EQ(u.reason, "CD099");
  EXPECT_EQ(u.ccsid, 65500);
  // HTML in 850 is read as 819 by the ASCII scanner.
  Outcome h = run(factory, "html850", "<p>caf\xe9</p>");
  EXPECT_EQ(h.reason, "CD099");
  // Only the ASCII letters are looked for, so the check holds whatever byte E9 becomes.
  EXPECT_NE(h.text.find("caf"), std::string::npos);
  // A reader that fails keeps its own reason; the document reports 1502.
  Outcome b = run(factory, "bwp", std::string("\x31\xBE\x00\x00", 4));
  EXPECT_EQ(b.state, 1502);
  // The exact reason is left open; these checks only rule out CD000 and CD099, the reason the
  // successful runs here end with.
  EXPECT_NE(b.reason, "CD000");
  EXPECT_NE(b.reason, "CD099");
  // Model text without a model is plain text.
  Outcome m = run(factory, "model", "words\n");
  // 0x000E is 14, the format a factory holds after init, so the configured 0x0010 has been
  // replaced.
  EXPECT_EQ(m.parserFormat, 0x000E);
  EXPECT_EQ(m.reason, "CD099");

  // The result is both a yes or no and a common id: the three two-byte CCSIDs map to 13488, 1208
  // maps to itself, and others, including 0, give 0.
  struct {
    unsigned short in, out;
  } unicode[] = {{13488, 13488}, {65500, 13488}, {65501, 13488}, {1208, 1208}, {819, 0}, {0, 0}};
  for (auto c : unicode) EXPECT_EQ(isCodePageUnicode(c.in), c.out) << c.in;
}

} // namespace
