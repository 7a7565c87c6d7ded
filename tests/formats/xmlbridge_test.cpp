// The XML bridge: the SAX parser base driven through its callbacks, and XML documents read
// through the file-serving library module kovdlfs, the parser factory and the module kovxml.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/codepage/converter.h"
#include "formats/commlib.h"
#include "formats/document.h"
#include "formats/parserbuffer.h"
#include "formats/parserfactory.h"
#include "formats/xmlbridge.h"
#include "services/config/docinput.h"
#include "services/config/docmodel.h"
#include "services/records/documentid.h"
#include "tests/support/qsxtest.h"
#include "tests/formats/filelibrary.h"
#include "tests/support/testutil.h"

namespace {

// The models of the tests: "book" (title, chapter, chapter/title, note, "caf\xE9" in 819), "deep" (a section "d"
// that nests in itself, 120 levels deep) and "flat" (no section at all).
std::string modelText() {
  // Key order matters: the expected texts number the sections by it. Section 1 is text outside a
  // section, then title is 2, chapter 3, chapter/title 4, note 5 and caf\xE9 6. A key put in the
  // middle shifts the numbers after it.
  std::string s = "[MODELS]\nmodelname = book, default\nmodelname = deep\nmodelname = flat\n\n"
                  "[book]\ntitle = title\nchapter = chapter\nctitle = chapter/title\n"
                  "note = note\nmenu = caf\xE9\n\n[deep]\n";
  std::string path = "d";
  // The path grows after it is used, so d1 is "d", d2 is "d/d" and d120 has 120 parts. That is
  // more than the 100 levels the nesting test expects the parser to keep.
  for (int i = 1; i <= 120; ++i) {
    s += "d" + std::to_string(i) + " = " + path + "\n";
    path += "/d";
  }
  return s + "\n[flat]\n";
}

// The paragraphs of a parser buffer as "section:text" lines; the UCS-2 text (13488) is shown by
// its low bytes, '?' for a unit above 0xFF, and without its separator. `units`, when given,
// gets every unit, separators included.
std::string paragraphs(QSXParserBuffer &out, std::u16string *units = nullptr) {
  std::string s;
  unsigned char *text = nullptr;
  unsigned long len = 0;
  QSXEnumLanguage lang;
  QSXEnumCCSID ccsid;
  unsigned short section = 0;
  for (;;) {
    out.getNextParagraph(text, len, lang, ccsid, section);
    // A null text pointer, not a zero length, ends the walk.
    if (!text) break;
    EXPECT_EQ(ccsid, 13488);
    EXPECT_EQ(len % 2, 0u);
    std::string line = std::to_string(section) + ":";
    for (unsigned long i = 0; i + 1 < len; i += 2) {
      // Units are stored low byte first: 41 00 gives 0x0041. A 0x0A unit turns into '|', which is
      // where the "||" at the end of the expected lines comes from.
      unsigned u = text[i] | (text[i + 1] << 8);
      line += u == 0x0A ? '|' : u > 0xFF ? '?' : static_cast<char>(u);
      if (units) *units += static_cast<char16_t>(u);
    }
    s += line + "\n";
  }
  return s;
}

// A SAX parser whose parse does nothing: the test drives the callbacks.
class DrivenParser : public QSXSAXParser {
public:
  // beginDocument is called in the body because `in` and `out` are members of this class and do
  // not exist yet while the base constructor runs.
  explicit DrivenParser(QSXDocumentModel *model)
      : QSXSAXParser(static_cast<QSXEnumLanguage>(6011), static_cast<QSXEnumCCSID>(819), model,
                     nullptr, 0x1043),
        out(200, 3, nullptr) {
    beginDocument(in, out);
  }
  void parse(QSXBuffer &, QSXParserBuffer &) override {}
  // Widens each character to two bytes, low byte first, and passes the length in bytes: "x" goes
  // in as 78 00 with length 2.
  void text(const char *ascii) {
    std::string u;
    for (const char *p = ascii; *p; ++p) u += *p, u += '\0';
    putCharacter(u.data(), u.size());
  }
  // Closes the document and reads back what the callbacks wrote. The end is set to the write
  // position before the position is rewound; the other way round the end would land at the start
  // and no text would be left to read.
  std::string finish() {
    endDocument();
    out.setEndToPosition();
    out.resetPosition();
    return paragraphs(out);
  }
  QSXNormalBuffer in;
  QSXParserBuffer out;
};

// Holds what a bridge test needs: the model file sits in the temporary directory, the documents in
// its subdirectory root/. SetUp leaves the library closed, so a test that reads documents calls
// open first, with its own rules. Members are destroyed in reverse order, so the library goes
// before the model and the directory goes last.
class XmlFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // The names are joined without a separator, so dir_.path() has to end in a slash.
    root_ = dir_.path() + "root/";
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    writeFileBytes(dir_.path() + "kovmodel.ini", modelText());
    model_.reset(new QSXDocumentModel(OsClFilename((dir_.path() + "kovmodel.ini").c_str())));
  }
  void open(const std::string &rules = "") {
    openFileLibrary(lib_, root_, rules);
  }
  // A warning of 0 means that extraction threw nothing. `text` shows units above 0xFF as '?', so a
  // test that cares about such characters has to look in `units`.
  struct Outcome {
    unsigned long warning = 0;
    std::string insert, reason, text;
    std::u16string units; // every paragraph's UCS-2 units, separators included
    unsigned short format = 0;
  };
  // One document through access, the factory and the paragraphs.
  Outcome run(QSXParserFactory &factory, const std::string &id, const std::string &bytes) {
    writeFileBytes(root_ + id, bytes);
    Outcome o;
    QSXDocument doc(lib_, QSXDocumentID(id.c_str()));
    EXPECT_EQ(doc.access(), 1501);
    try {
      doc.extractDocumentText(factory);
    } catch (const QSXException &e) {
      o.warning = e.errorId();
      // Building a std::string from a null pointer is undefined, hence the test for a missing
      // insert.
      o.insert = e.insert(1) ? e.insert(1) : "";
    }
    o.format = factory.get_format();
    o.reason.assign(doc.get_documentError(), 5);
    // The buffer may be absent, in which case `text` and `units` stay empty. Both are filled in
    // one pass, since reading the paragraphs moves the position.
    if (QSXParserBuffer *out = doc.get_parserBuffer()) o.text = paragraphs(*out, &o.units);
    return o;
  }

  KovTempDir dir_;
  std::string root_;
  std::unique_ptr<QSXDocumentModel> model_;
  QSXCommLibrary lib_;
};

// In the expected texts each tag leaves one blank in the paragraph open at that moment, and a new
// paragraph starts when characters arrive in another section. In the first case <book and <title
// put two blanks in section 1, T opens section 2, and >title, <chapter, <title add three blanks to
// it before C opens section 4. The chapter gets its own paragraph only at "body".
TEST_F(XmlFixture, CallbacksMapElementsToSections) {
  struct Case {
    const char *name;
    std::vector<std::string> steps; // "<x" start, ">x" end, "text" character data
    std::string paragraphs;
    unsigned long warning;
  } cases[] = {
      {"the root names the model; sections by parent",
       {"<book", "<title", "T", ">title", "<chapter", "<title", "C", ">title", "body", ">chapter",
        ">book"},
       "1:  ||\n2:T   ||\n4:C ||\n3:body  ||\n", 0},
      {"text after a section returns to the enclosing one",
       {"<book", "<note", "N", ">note", "tail", ">book"}, "1:  ||\n5:N ||\n1:tail ||\n", 0},
      {"an element without a section continues the paragraph",
       {"<book", "<note", "a", "<b", "b", ">b", "c", ">note", ">book"}, "1:  ||\n5:a b c  ||\n",
       0},
      {"a nested element of the same name closes only itself",
       {"<book", "<note", "<note", "x", ">note", "y", ">note", ">book"}, "1:   ||\n5:x y  ||\n",
       0},
      {"a model without sections", {"<flat", "<a", "t", ">a", ">flat"}, "1:  t  ||\n", 0},
      // A root that names no model: the text without sections, its markup not.
      {"a root that names no model", {"<doc", "<para", "Zq one", ">para", "<para", "two", ">para", ">doc"},
       "1:  Zq one  two  ||\n", 0},
      {"a name outside 819 names no model", {"<bo\x1Ak", "x", ">bo\x1Ak"}, "1: x ||\n", 0},
      {"a second root after one that names no model", {"<doc", ">doc", "<doc"}, "", 2100},
      {"a name outside 819 names no section",
       {"<book", "<tit\x1Ale", "x", ">tit\x1Ale", ">book"}, "1:  x  ||\n", 0},
      {"a second root", {"<book", ">book", "<book"}, "", 2100},
      {"an end with nothing open", {"<book", ">book", ">book"}, "", 2100},
  };
  // A new parser for each case keeps the open elements and the chosen model of one case out of the
  // next.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DrivenParser p(model_.get());
    // The first exception ends the lambda, so steps behind the failing one are not run. With no
    // exception the result is 0.
    unsigned long w = errorIdOf([&] {
      for (const std::string &s : c.steps) {
        // The first character picks the callback and is not passed on, so a text step must not
        // begin with '<' or '>'.
        if (s[0] == '<') p.startTag(s.c_str() + 1);
        else if (s[0] == '>') p.endTag(s.c_str() + 1);
        else p.text(s.c_str());
      }
    });
    EXPECT_EQ(w, c.warning);
    // Paragraphs are compared only for a run without a warning; after a failure the document is
    // left unfinished.
    if (!c.warning) {
      EXPECT_EQ(p.finish(), c.paragraphs);
    }
  }
}

// The depth is capped, but the levels beyond the cap must still be counted. Of 120 open "d"
// elements 20 lie past the cap; their end tags leave the depth at 100, and the next one gives 99.
// Without that count the first end tag would already drop it to 99, and "y" would land in another
// section than "x".
TEST_F(XmlFixture, NestingPast100StaysAtDepth100) {
  DrivenParser p(model_.get());
  p.startTag("deep");
  for (int i = 0; i < 120; ++i) p.startTag("d");
  EXPECT_EQ(p.get_depth(), 100);
  p.text("x");
  unsigned short at100 = p.get_currentSection();
  for (int i = 0; i < 20; ++i) p.endTag("d");
  EXPECT_EQ(p.get_depth(), 100);
  p.text("y");
  EXPECT_EQ(p.get_currentSection(), at100);
  p.endTag("d");
  EXPECT_EQ(p.get_depth(), 99);
  // Without a model: blanks 20 00 at every tag, everything in section 1.
  DrivenParser none(nullptr);
  none.startTag("a");
  none.text("hi");
  none.endTag("a");
  EXPECT_EQ(none.finish(), "1: hi ||\n");
}

TEST_F(XmlFixture, DocumentsThroughTheModule) {
  // Rules are keyed by document id. Each case run with recognition off has its format set here.
  // Both EBCDIC documents are given 500, although ebcdic37 declares another code page, so that
  // case passes only if the declaration wins over the rule.
  open("plain format 0x1043\nbad format 0x1043\nlatin format 0x1043\nutf16 format 0x1043\n"
       "utf16be format 0x1043\n"
       "ebcdic ccsid 500\nebcdic37 ccsid 500\n");
  // Recognition on (the documents begin with a declaration), and off (the configured format).
  QSXParserFactory recognising, configured;
  // Without an ini file recognition is on, so only the second factory needs one.
  recognising.init(nullptr, model_.get());
  writeFileBytes(dir_.path() + "off.ini", "[DOCUMENTFORMAT]\nFORMATRECOGNITION=0\n");
  configured.init((dir_.path() + "off.ini").c_str(), model_.get());
  const std::string decl = "<?xml version=\"1.0\"?>";
  // Both strings start with their byte order mark, and the loop appends the same characters in the
  // two byte orders.
  std::string utf16 = "\xFF\xFE", utf16be = "\xFE\xFF";
  for (char c : std::string("<book><title>wide</title></book>")) {
    utf16 += c, utf16 += '\0';
    utf16be += '\0', utf16be += c;
  }
  // A book in EBCDIC 500.
  CoClUnicode2CodePageConverter toEbcdic(CoClCCSID(CoClCCSID::CCSID_EBCDIC_INTERNATIONAL));
  std::string ucs;
  for (char c : decl + "\n<book><title>Ebc</title></book>") ucs += c, ucs += '\0';
  // Two bytes of room per character is more than the single-byte result needs; the resize then
  // cuts the string to the bytes written.
  std::string ebcdic(ucs.size(), '\0');
  ebcdic.resize(toEbcdic.convertBytes(&ebcdic[0], ebcdic.size(), ucs.data(), ucs.size()));
  ASSERT_FALSE(ebcdic.empty());
  EXPECT_EQ(static_cast<unsigned char>(ebcdic[0]), 0x4C);
  // A book in EBCDIC 037 that says so by a registered alias: '[' is 0xBA there, not in 500.
  CoClUnicode2CodePageConverter to037(CoClCCSID(static_cast<CoClCCSID::CoEnCCSID>(37)));
  // The loop appends, so the text of the first EBCDIC book has to go first.
  ucs.clear();
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"ebcdic-cp-us\"?><book><title>a[b"
                            "</title></book>"))
    ucs += c, ucs += '\0';
  std::string ebcdic37(ucs.size(), '\0');
  ebcdic37.resize(to037.convertBytes(&ebcdic37[0], ebcdic37.size(), ucs.data(), ucs.size()));
  // The case depends on this byte. If the bracket were encoded as in 500, the document would read
  // the same under both code pages and prove nothing.
  ASSERT_NE(ebcdic37.find('\xBA'), std::string::npos);
  // Tag names are matched against the model in 819. In the last case the UTF-8 bytes C3 A9 become
  // E9 and find the key caf\xE9, section 6. C5 81 has no character in 819, so that element has no
  // section and its "t" falls back to section 1.
  struct Case {
    const char *id;
    bool recognition;
    std::string bytes;
    unsigned long warning;
    std::string text;
  } cases[] = {
      {"book", true, decl + "\n<book><title>Hi &amp; bye</title><chapter>x<![CDATA[<y>]]>"
                            "</chapter></book>",
       0, "1:  ||\n2:Hi & bye  ||\n3:x<y>  ||\n"},
      {"plain", false, "<book>flat text</book>", 0, "1: flat text ||\n"},
      {"bad", true, decl + "<book><title>open</book>", 2100, ""},
      {"nomodel", true, decl + "<doc><para>Zq one</para><para>two</para></doc>", 0,
       "1:  Zq one  two  ||\n"},
      {"utf16", false, utf16, 0, "1:  ||\n2:wide  ||\n"},
      {"utf16be", false, utf16be, 0, "1:  ||\n2:wide  ||\n"},
      {"ebcdic", true, ebcdic, 0, "1:  ||\n2:Ebc  ||\n"},
      {"ebcdic37", true, ebcdic37, 0, "1:  ||\n2:a[b  ||\n"},
      {"latin", false, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><book>caf\xE9</book>", 0,
       "1: caf\xE9 ||\n"},
      {"pc", true, "<?xml version=\"1.0\" encoding=\"IBM850\"?><book>caf\x82</book>", 0,
       "1: caf\xE9 ||\n"},
      {"astral", true, decl + "<book>a\xF0\x9F\x98\x80z</book>", 0, "1: a?z ||\n"},
      {"latin819", true, decl + "<book><note>caf\xC3\xA9</note></book>", 0,
       "1:  ||\n5:caf\xE9  ||\n"},
      {"tag819", true, decl + "<book><caf\xC3\xA9>m</caf\xC3\xA9><title\xC5\x81>t</title\xC5\x81></book>",
       0, "1:  ||\n6:m  ||\n1:t  ||\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    // The two factories are shared by the cases, so those after "bad" also show that a failed
    // document does not spoil the factory for the next one.
    Outcome o = run(c.recognition ? recognising : configured, c.id, c.bytes);
    // Checked for failing documents too: the format is settled before the parse can go wrong.
    EXPECT_EQ(o.format, 0x1043);
    EXPECT_EQ(o.warning, c.warning) << o.insert;
    if (!c.warning) {
      EXPECT_EQ(o.reason, "CD099");
      EXPECT_EQ(o.text, c.text);
    } else {
      // The warning's reason id, never "ready".
      EXPECT_EQ(o.reason, "CD500");
    }
  }
  // The astral character is U+FFFD; 2100 says where.
  EXPECT_NE(run(recognising, "astral2", decl + "<book>\xF0\x9F\x98\x80</book>").text.find('?'),
            std::string::npos);
  // "<XML>" in EBCDIC (no declaration) is recognised and its root name read: no such model, so
  // no sections.
  Outcome x = run(recognising, "ebcdicroot", std::string("\x4C\xE7\xD4\xD3\x6E\x4C\x61\xE7\xD4\xD3\x6E", 11));
  // No rule names this id, so the format can come only from the document's own bytes.
  EXPECT_EQ(x.format, 0x1043);
  EXPECT_EQ(x.warning, 0u);
  EXPECT_NE(run(recognising, "bad", decl + "<book><a></book>").insert.find("line 1"),
            std::string::npos);
}

// A page with no declaration is read as XML by XML's rules: UTF-8 when it carries no mark, its
// text alone (no tag name, attribute value or comment).
TEST_F(XmlFixture, UndeclaredXmlIsReadAsXml) {
  open();
  QSXParserFactory factory;
  factory.init(nullptr, model_.get());
  // The title literal is split after \xA0 because the "ab" that follows are hex digits and would
  // be read as part of the escape.
  const std::string page = "<page xmlns=\"http://projectmallard.org/1.0/\" type=\"topic\">\n"
                           "<!-- zqcomment -->\n<info><title>\xC5\xA0"
                           "ablony</title></info>"
                           "<p>caf\xC3\xA9</p></page>\n";
  // The same page runs without and with the UTF-8 byte order mark, and both must give the same
  // result.
  for (const std::string &bytes : {page, "\xEF\xBB\xBF" + page}) {
    SCOPED_TRACE(bytes.size());
    Outcome o = run(factory, "page", bytes);
    EXPECT_EQ(o.format, 0x1043);
    EXPECT_EQ(o.warning, 0u) << o.insert;
    EXPECT_EQ(o.reason, "CD099");
    // Compared in units because U+0160 is above 0xFF and would appear in `text` only as '?'.
    EXPECT_NE(o.units.find(u"\u0160ablony"), std::u16string::npos) << o.text;
    EXPECT_NE(o.units.find(u"caf\u00E9"), std::u16string::npos) << o.text;
    // None of these words occurs in the visible text of the page, so a hit means that markup
    // leaked into it.
    for (const char *hidden : {"page", "xmlns", "topic", "projectmallard", "zqcomment"})
      EXPECT_EQ(o.text.find(hidden), std::string::npos) << hidden << " in " << o.text;
  }
}

// Each name is checked in two ways: against the same document declared in the code page's own
// form, and against a conversion made by number. The first alone would pass if both declarations
// were read wrongly in the same way.
TEST_F(XmlFixture, DeclaredEncodingNamesReadAsTheirCodePages) {
  open();
  QSXParserFactory factory;
  factory.init(nullptr, model_.get());
  // One accented text, declared by a registered name or alias and by the code page's own form.
  const std::string text = "caf\xE9 \xC7\xD1\xE0\xF5";
  auto doc = [&](const std::string &encoding) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><book>" + text + "</book>";
  };
  struct Case {
    const char *name;
    const char *codePageForm;
    uint16_t ccsid;
  } cases[] = {
      {"windows-1250", "CP1250", 1250},       {"Windows-1251", "CP1251", 1251},
      {"windows-1252", "CP1252", 1252},       {"windows-1255", "CP1255", 1255},
      {"windows-1258", "CP1258", 1258},       {"ISO-8859-2", "IBM912", 912},
      {"iso-8859-5", "IBM915", 915},          {"ISO_8859-5", "IBM915", 915},
      {"ISO-8859-7", "IBM813", 813},          {"ISO-8859-9", "IBM920", 920},
      {"ISO_8859-9", "IBM920", 920},          {"ISO-8859-13", "IBM921", 921},
      {"ISO-8859-15", "IBM923", 923},         {"TIS-620", "IBM874", 874},
      {"KOI8-R", "IBM878", 878},              {"latin1", "IBM819", 819},
      {"Latin2", "IBM912", 912},              {"l5", "IBM920", 920},
      {"latin5", "IBM920", 920},              {"cyrillic", "IBM915", 915},
      {"greek", "IBM813", 813},               {"csISOLatin2", "IBM912", 912},
      {"iso-ir-144", "IBM915", 915},          {"cp850", "IBM850", 850},
      {"IBM-852", "IBM852", 852},             {"IBM00858", "IBM858", 858},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // What the code page makes of the text, by its number.
    CoClCodePage2UnicodeConverter conv(CoClCCSID(static_cast<CoClCCSID::CoEnCCSID>(c.ccsid)));
    ASSERT_TRUE(conv.isSupported());
    // The code pages in the table are single-byte, so each byte becomes one unit: the nine
    // characters of the text need 18 bytes.
    std::string ucs(2 * text.size(), '\0');
    ucs.resize(conv.convertBytes(&ucs[0], ucs.size(), text.data(), text.size()));
    std::u16string expected;
    for (size_t i = 0; i + 1 < ucs.size(); i += 2)
      expected += char16_t(uint8_t(ucs[i]) | (uint8_t(ucs[i + 1]) << 8));
    ASSERT_EQ(expected.size(), text.size());
    // Every byte of the text must be assigned in the code page. A replacement character here would
    // mean that the sample, not the parser, does not fit.
    EXPECT_EQ(expected.find(u'\uFFFD'), std::u16string::npos);
    Outcome named = run(factory, "named", doc(c.name));
    Outcome form = run(factory, "form", doc(c.codePageForm));
    EXPECT_EQ(named.warning, 0u) << named.insert;
    EXPECT_EQ(named.reason, "CD099");
    EXPECT_EQ(named.units, form.units);
    EXPECT_NE(named.units.find(expected), std::u16string::npos);
  }
  // An encoding that names no code page held here, or none at all: warning 2100 naming it.
  for (const char *name : {"ISO-8859-3", "ISO-8859-16", "x-unknown", "ISO-8859-5x"}) {
    SCOPED_TRACE(name);
    Outcome o = run(factory, "unheld", doc(name));
    EXPECT_EQ(o.warning, 2100u);
    EXPECT_EQ(o.insert, std::string("encoding \"") + name + "\" is not supported");
  }
}

TEST_F(XmlFixture, ExternalEntitiesAndDtdsAreNeverRead) {
  // The word is placed outside the library root for the absolute names, and once more beside the
  // documents, where a relative name could find it.
  writeFileBytes(dir_.path() + "secret.txt", "SECRETWORD");
  writeFileBytes(dir_.path() + "secret.dtd", "<!ENTITY leak \"SECRETWORD\">");
  writeFileBytes(root_ + "secret.txt", "SECRETWORD");
  open();
  QSXParserFactory factory;
  factory.init(nullptr, nullptr);
  const std::string abs = dir_.path() + "secret.txt";
  const std::string dtd = dir_.path() + "secret.dtd";
  struct Case {
    const char *id;
    std::string bytes;
  } cases[] = {
      {"general", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + abs +
                      "\">]><r>a&e;b</r>"},
      {"relative", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"secret.txt\">]>"
                   "<r>a&e;b</r>"},
      {"parameter", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd +
                        "\"> %p;]><r>ab</r>"},
      {"external subset", "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"" + dtd + "\"><r>ab</r>"},
  };
  // An external reference is passed over without a warning and adds nothing, so "a&e;b" comes out
  // as "ab". Looking for "ab" matters as much as the absence of the word: an empty text would pass
  // the first check alone.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    Outcome o = run(factory, c.id, c.bytes);
    EXPECT_EQ(o.warning, 0u) << o.insert;
    EXPECT_EQ(o.text.find("SECRET"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("ab"), std::string::npos) << o.text;
  }
}

TEST_F(XmlFixture, TheModuleStaysLoadedUntilTheLastProxyGoes) {
  open();
  // The count is shared by the whole process, so this holds only if no factory from an earlier
  // test still keeps a proxy.
  EXPECT_EQ(QSXXMLParserProxy::moduleUsers(), 0u);
  // Held by pointer so that the test decides when each factory, and with it its cached proxy, is
  // destroyed.
  std::unique_ptr<QSXParserFactory> first(new QSXParserFactory);
  std::unique_ptr<QSXParserFactory> second(new QSXParserFactory);
  first->init(nullptr, nullptr);
  second->init(nullptr, nullptr);
  EXPECT_EQ(run(*first, "one", "<?xml version=\"1.0\"?><r>one</r>").reason, "CD099");
  EXPECT_EQ(run(*second, "two", "<?xml version=\"1.0\"?><r>two</r>").reason, "CD099");
  // Each factory has parsed one document and holds one proxy, which makes two users. Dropping the
  // first factory must not unload the module under the second.
  EXPECT_EQ(QSXXMLParserProxy::moduleUsers(), 2u);
  first.reset();
  EXPECT_EQ(QSXXMLParserProxy::moduleUsers(), 1u);
  // The cached proxy of the second factory still parses, again and again.
  for (int i = 0; i < 3; ++i) {
    Outcome o = run(*second, "again", "<?xml version=\"1.0\"?><r>again</r>");
    EXPECT_EQ(o.reason, "CD099");
    // An exact match on each round shows that nothing of the previous document stays behind in the
    // reused proxy.
    EXPECT_EQ(o.text, "1: again ||\n");
  }
  second.reset();
  EXPECT_EQ(QSXXMLParserProxy::moduleUsers(), 0u);
}

} // namespace
