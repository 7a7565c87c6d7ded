// HTML pages as they are found on disk, through the file-serving library module kovdlfs and the
// parser factory: what may come before the first tag, the encoding a page declares or the
// library names, character references, and identifiers that the rules file must quote. Each
// page's text is taken in UTF-8 as the indexer takes it and split into words.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "formats/commlib.h"
#include "formats/document.h"
#include "formats/parserfactory.h"
#include "services/records/documentid.h"
#include "tests/formats/filelibrary.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

// The words of UTF-8 text: runs of ASCII letters and digits and of the characters from U+00C0
// up other than the general punctuation block (dashes, typographic quotes), "×" and "÷".
std::set<std::string> wordsOf(const std::string &text) {
  std::set<std::string> words;
  std::string word;
  for (size_t i = 0; i <= text.size();) {
    unsigned c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned long cp = c < 0x80 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    bool letter = (cp < 0x80 && std::isalnum(static_cast<int>(cp))) ||
                  (cp >= 0xC0 && cp != 0xD7 && cp != 0xF7 && !(cp >= 0x2000 && cp <= 0x206F));
    if (letter) {
      word.append(text, i, len);
    } else if (!word.empty()) {
      words.insert(word);
      word.clear();
    }
    i += i < text.size() ? len : 1;
  }
  return words;
}

struct Page {
  const char *id;
  std::string rule; // the page's rules-file line, or empty
  std::string bytes;
  std::vector<std::string> found, absent;
};

class HtmlPages : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = dir_.path() + "root/";
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
  }
  // The page's text in UTF-8, paragraphs apart; the warning of a failed extraction in `warning`.
  std::string textOf(QSXParserFactory &factory, const std::string &id, unsigned long &warning) {
    return textOf(lib_, factory, id, warning);
  }
  std::string textOf(QSXCommLibrary &lib, QSXParserFactory &factory, const std::string &id,
                     unsigned long &warning) {
    QSXDocument doc(lib, QSXDocumentID(id.c_str()));
    EXPECT_EQ(doc.access(), 1501);
    std::string all;
    warning = errorIdOf([&] {
      doc.extractDocumentText(factory);
      while (!doc.isAnalysisReady()) {
        QSXArrayOfCharPointers ends;
        unsigned char *text = nullptr;
        unsigned long len = 0;
        QSXEnumLanguage lang;
        QSXEnumCCSID ccsid;
        unsigned short section;
        doc.getConsistentDocPartWithParagraphInfoInUTF8(ends, text, &len, lang, ccsid, section);
        if (!text) break;
        all.append(reinterpret_cast<char *>(text), len);
        all += ' ';
      }
    });
    return all;
  }

  // Opens a library over `root` with the pages' rules (850 for the others), writes the pages
  // and reads each as a page whose words are found and not found as it says, without a warning.
  void checkPages(QSXCommLibrary &lib, const std::string &root, const std::vector<Page> &pages) {
    std::string rules;
    for (const Page &p : pages)
      if (!p.rule.empty()) rules += p.rule + "\n";
    openFileLibrary(lib, root, rules, 850);
    QSXParserFactory factory;
    factory.init(nullptr, nullptr);
    for (const Page &p : pages) {
      SCOPED_TRACE(p.id);
      writeFileBytes(root + p.id, p.bytes);
      unsigned long warning = 0;
      const std::string text = textOf(lib, factory, p.id, warning);
      EXPECT_EQ(warning, 0u);
      EXPECT_EQ(factory.get_format(), 0x1042);
      const std::set<std::string> words = wordsOf(text);
      for (const std::string &w : p.found) EXPECT_EQ(words.count(w), 1u) << w << " in: " << text;
      for (const std::string &w : p.absent) EXPECT_EQ(words.count(w), 0u) << w << " in: " << text;
    }
  }

  KovTempDir dir_;
  std::string root_;
  QSXCommLibrary lib_;
};

// Documents are read in 850 unless their rule names another code page, as in an index of a
// single-byte code page, or as kovdemo gives markup in a UTF-8 index; "ccsid 1208" as a UTF-8
// index reads them.
TEST_F(HtmlPages, WordsFoundAndNotFound) {
  const std::string utf8Body = "<body>L\xC3\xB6wis \xE2\x80\x9Clambda\xE2\x80\x9D Ziad\xC3\xA9</body></html>";
  const std::vector<std::string> utf8Words = {"L\xC3\xB6wis", "lambda", "Ziad\xC3\xA9"};
  const Page pages[] = {
      {"newline", "",
       "\n<!DOCTYPE html>\n<html lang=\"en\"><head><title>Title</title></head>\n"
       "<body><div class=\"c\"><a href=\"y.html\">Link</a> text</div></body></html>\n",
       {"Title", "Link", "text"},
       {"div", "href", "class", "html", "DOCTYPE", "lang", "body", "head"}},
      {"bom", "", "\xEF\xBB\xBF<!doctype html>\n<html>" + utf8Body, utf8Words, {"body"}},
      {"comment", "comment ccsid 1208", "<!-- made by a generator -->\n\n<html>" + utf8Body.substr(0, 6) +
       "d\xC3\xA9jeuner " + utf8Body.substr(6), {"d\xC3\xA9jeuner", "lambda"}, {"made", "generator"}},
      {"charset", "",
       "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\" />\n<style>div.x { color: red }</style>"
       "<script>var href = 1;</script></head>" + utf8Body,
       utf8Words, {"utf", "charset", "meta", "div", "color", "var", "href"}},
      {"httpequiv", "",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
       "</head>" + utf8Body,
       utf8Words, {"Content", "Type", "text", "html", "UTF"}},
      {"xmldecl", "",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
       "Strict//EN\" \"x.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">" + utf8Body,
       utf8Words, {"xml", "version", "xmlns", "DTD", "W3C"}},
      {"latin1", "latin1 ccsid 1208",
       "<html><head><meta charset=iso-8859-1></head><body>Ziad\xE9 d\xE9jeuner</body></html>",
       {"Ziad\xC3\xA9", "d\xC3\xA9jeuner"}, {}},
      {"references", "",
       "<html><body>Ziad&eacute; d&#233;jeuner caf&#xE9; em&#8212;dash &ldquo;lambda&rdquo; "
       "one&mdash;two</body></html>",
       {"Ziad\xC3\xA9", "d\xC3\xA9jeuner", "caf\xC3\xA9", "em", "dash", "lambda", "one", "two"},
       {"8212", "eacute", "xE9", "ldquo", "mdash", "233"}},
      {"utf8references", "utf8references ccsid 1208",
       "<html><body>Ziad&eacute; d&#233;jeuner em&#8212;dash &ldquo;lambda&rdquo;</body></html>",
       {"Ziad\xC3\xA9", "d\xC3\xA9jeuner", "em", "dash", "lambda"}, {"8212", "eacute", "ldquo"}},
      {"undeclared", "undeclared ccsid 1208", "<html>" + utf8Body, utf8Words, {}},
      {"a b.html", "\"a b.html\" ccsid 1208", "<html>" + utf8Body, utf8Words, {}},
      {"c#\"d\\.html", "\"c#\\\"d\\\\.html\" ccsid 1208 # a name with a comment sign, quote, backslash",
       "<html>" + utf8Body, utf8Words, {}},
  };
  checkPages(lib_, root_, std::vector<Page>(std::begin(pages), std::end(pages)));
}

// A page is never lost for what it declares: bytes not valid in the declared (or given) encoding
// are read as what they are, valid UTF-8 as UTF-8, any other byte in the single-byte page; the
// words stand in the text in UTF-8 whether the library gives the page 819 or 1208.
TEST_F(HtmlPages, ReadAsWhatTheBytesAre) {
  struct Case {
    const char *id;
    std::string bytes;
    std::vector<std::string> found;
  } cases[] = {
      {"latin1-declared-utf8", "<html><head><meta charset=\"utf-8\"></head><body>Zqascii caf\xE9 "
       "na\xEFve</body></html>", {"Zqascii", "caf\xC3\xA9", "na\xC3\xAFve"}},
      {"utf8-declared-latin1", "<html><head><meta charset=\"iso-8859-1\"></head><body>Zqascii "
       "caf\xC3\xA9</body></html>", {"Zqascii", "caf\xC3\xA9"}},
      {"utf8-undeclared", "<html><body>caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D</body></html>",
       {"caf\xC3\xA9", "q"}},
      {"latin1-undeclared", "<html><body>caf\xE9</body></html>", {"caf\xC3\xA9"}},
      {"latin1-declared", "<html><head><meta charset=\"iso-8859-1\"></head><body>caf\xE9 "
       "na\xEFve</body></html>", {"caf\xC3\xA9", "na\xC3\xAFve"}},
      {"mixed-declared-utf8", "<html><head><meta charset=\"utf-8\"></head><body>caf\xC3\xA9 "
       "d\xE9j\xE0</body></html>", {"caf\xC3\xA9", "d\xC3\xA9j\xC3\xA0"}},
      // The first text past ASCII lies beyond the first 64 KiB: the bytes decide there.
      {"utf8-after-long-style", "<html><head><style>" + std::string(70000, ' ') +
       "</style></head><body>caf\xC3\xA9 na\xC3\xAFve</body></html>",
       {"caf\xC3\xA9", "na\xC3\xAFve"}},
      {"utf8-after-long-comment", "<html><!--" + std::string(70000, '-') + "--><body>d&eacute;j"
       "&agrave; caf\xC3\xA9</body></html>", {"d\xC3\xA9j\xC3\xA0", "caf\xC3\xA9"}},
      {"latin1-after-long-head", "<html><head><script>" + std::string(70000, ';') +
       "</script></head><body>caf\xE9</body></html>", {"caf\xC3\xA9"}},
  };
  for (const unsigned short given : {819, 1208}) {
    SCOPED_TRACE(given);
    std::vector<Page> pages;
    for (const Case &c : cases)
      pages.push_back({c.id, std::string(c.id) + " ccsid " + std::to_string(given), c.bytes, c.found, {}});
    const std::string root = root_ + std::to_string(given) + "/";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    QSXCommLibrary lib;
    checkPages(lib, root, pages);
  }
}

// What is not an HTML page stays what it was: text that merely mentions a tag, an XML document,
// and a page in UTF-16, which the markup scanners cannot read (1073, as before).
TEST_F(HtmlPages, WhatIsNotReadAsAPage) {
  openFileLibrary(lib_, root_, "utf16 format 0x1042\n", 850);
  QSXParserFactory factory;
  factory.init(nullptr, nullptr);
  struct Case {
    const char *id;
    std::string bytes;
    unsigned short format;
    unsigned long warning;
  } cases[] = {
      {"text", "\nWrite <html> at the top of a page.\n", 0x000E, 0},
      {"htmlish", "\n<htmlx>\n", 0x000E, 0},
      {"xml", "<?xml version=\"1.0\"?>\n<!-- c -->\n<root>x</root>", 0x1043, 0},
      {"utf16", std::string("\xFF\xFE<\0p\0>\0x\0", 8), 0x1042, 1073},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    writeFileBytes(root_ + c.id, c.bytes);
    unsigned long warning = 0;
    (void)textOf(factory, c.id, warning);
    EXPECT_EQ(factory.get_format(), c.format);
    EXPECT_EQ(warning, c.warning);
  }
}

} // namespace
