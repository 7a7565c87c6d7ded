// The document and its input buffer through the file-serving library module kovdlfs: attribute
// items, content sizes and blocks, skips, the size limit, and extraction through a factory.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/commlib.h"
#include "formats/document.h"
#include "formats/lsbuffer.h"
#include "formats/parser.h"
#include "formats/parserbuffer.h"
#include "formats/parserfactory.h"
#include "formats/textreaders.h"
#include "services/config/docinput.h"
#include "services/records/documentid.h"
#include "tests/support/qsxtest.h"
#include "tests/formats/filelibrary.h"
#include "tests/support/testutil.h"

namespace {

// Reads plain text; with `silent` it writes nothing at all.
class TextParser : public QSXParser {
public:
  explicit TextParser(bool silent)
      : QSXParser(static_cast<QSXEnumLanguage>(6011), static_cast<QSXEnumCCSID>(819), 14),
        silent_(silent) {}
  void parse(QSXBuffer &input, QSXParserBuffer &output) override {
    if (!silent_) {
      unsigned char *cursor = nullptr, *scratch = nullptr;
      if (readPlainText(input, output, &cursor, &scratch, ccsid_, language_, nullptr, 0,
                        reason_) != 0)
        return;
    }
    set_reason("CD099");
  }

private:
  bool silent_;
};

class TextFactory : public QSXParserFactory {
public:
  explicit TextFactory(bool silent) : parser_(silent) {}
  QSXParser *create(QSXLSBuffer &input) override {
    seenFormat = get_format();
    firstByte = -1;
    unsigned char c;
    if (input.getByte(c) == 0) firstByte = c, (void)input.stepBack(1);
    parser_.reinit(get_language(), get_CCSID(), get_format());
    return &parser_;
  }
  unsigned short seenFormat = 0;
  int firstByte = -2;

private:
  TextParser parser_;
};

std::string item(uint16_t cp, const std::string &data, int lengthDelta = 0) {
  std::string s;
  unsigned long n = data.size() + 5 + lengthDelta;
  s += char(n >> 8), s += char(n & 0xFF), s += char(cp >> 8), s += char(cp & 0xFF), s += '\xC1';
  return s + data;
}

class DocumentFixture : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = dir_.path() + "root/";
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    log_ = dir_.path() + "calls.log";
    setenv("KOVDLFS_LOG", log_.c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVDLFS_LOG"); }
  void open(QSXCommLibrary &lib, const std::string &rules = "") {
    openFileLibrary(lib, root_, rules, 850);
  }
  // The READ lines of the module's log for one document: "skip capacity rc delivered".
  std::vector<std::string> reads(const std::string &id) {
    std::vector<std::string> out;
    std::string all = readFileBytes(log_), line, prefix = "READ " + id + " ";
    for (char c : all) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
      line.clear();
    }
    return out;
  }
  void sized(const std::string &name, unsigned long n) {
    writeFileBytes(root_ + name, "");
    ASSERT_EQ(truncate((root_ + name).c_str(), static_cast<off_t>(n)), 0);
  }

  KovTempDir dir_;
  std::string root_, log_;
};

TEST_F(DocumentFixture, AccessTakesTheDefaultsThenTheAttributeItems) {
  writeFileBytes(root_ + "plain", "x");
  writeFileBytes(root_ + "attr", "x");
  QSXCommLibrary lib;
  open(lib, "attr ccsid 500\nattr language 2511\nattr format 0x1042\n");
  QSXDocument plain(lib, QSXDocumentID("plain"));
  EXPECT_EQ(plain.get_CCSID(), 819);
  EXPECT_STREQ(plain.get_documentError(), "CD200");
  ASSERT_EQ(plain.access(), 1501);
  EXPECT_EQ(plain.get_format(), 0x000E);
  EXPECT_EQ(plain.get_CCSID(), 850);
  EXPECT_EQ(plain.get_language(), 2511);
  QSXDocument attr(lib, QSXDocumentID("attr"));
  ASSERT_EQ(attr.access(), 1501);
  EXPECT_EQ(attr.get_format(), 0x1042);
  EXPECT_EQ(attr.get_CCSID(), 500);
  QSXDocument missing(lib, QSXDocumentID("nothere"));
  EXPECT_EQ(missing.access(), 1507);
  EXPECT_EQ(missing.get_handle(), nullptr);
}

TEST_F(DocumentFixture, AttributeWalkStopsAtBadLengthsAndChecksItemSizes) {
  QSXCommLibrary lib;
  const std::string longId(1025, 'L'), maxId(1024, 'M');
  struct Case {
    const char *name;
    std::string bytes;
    std::string id;
    uint16_t ccsid, language, format;
  } cases[] = {
      {"all kinds", item(0x0073, "\x01\xF4") + item(0x0074, "\x09\xCF") + item(0x0389, "\x10\x43") +
                        item(0x006A, "new"),
       "new", 500, 2511, 0x1043},
      {"unknown items skipped", item(0x0099, "zz") + item(0x01C2, "\x10\x42"), "orig", 819, 6011,
       0x1042},
      {"length below 5 ends the walk", item(0x0073, "", -1) + item(0x0074, "\x09\xCF"), "orig",
       819, 6011, 14},
      {"item past the bytes ends the walk", item(0x0073, "\x01\xF4") + item(0x0074, "\x09\xCF", 1),
       "orig", 500, 6011, 14},
      {"header cut short", item(0x0073, "\x01\xF4") + std::string("\x00\x07\x00", 3), "orig", 500,
       6011, 14},
      {"numeric items need 2 bytes", item(0x0073, std::string("\x01\xF4\x00", 3)) + item(0x0074, "\x09"), "orig",
       819, 6011, 14},
      {"identifier over 1024 refused", item(0x006A, longId) + item(0x0073, "\x01\xF4"), "orig", 500,
       6011, 14},
      {"identifier of 1024 taken", item(0x006A, maxId), maxId, 819, 6011, 14},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXDocument doc(lib, QSXDocumentID("orig"));
    doc.applyAttributes(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(std::string(doc.get_documentID().get_data(), doc.get_documentID().get_length()), c.id);
    EXPECT_EQ(doc.get_CCSID(), c.ccsid);
    EXPECT_EQ(doc.get_language(), c.language);
    EXPECT_EQ(doc.get_format(), c.format);
  }
}

TEST_F(DocumentFixture, ContentSizesAndBlocks) {
  sized("exact", 65535);
  sized("empty", 0);
  sized("nothing", 0);
  writeFileBytes(root_ + "text", "hello world\n");
  QSXCommLibrary lib;
  open(lib, "nothing read 0\n");
  TextFactory factory(false);

  // 65535 bytes: two blocks, the second only the closing zero byte.
  {
    QSXDocument doc(lib, QSXDocumentID("exact"));
    ASSERT_EQ(doc.access(), 1501);
    QSXLSBuffer in(lib, doc);
    EXPECT_EQ(in.getLength(), 65535u);
    EXPECT_EQ(in.makeAvailable(70000), 65536u);
    std::vector<unsigned char> all(65536);
    EXPECT_EQ(in.getBytes(all.data(), 70000), 65536u);
    EXPECT_EQ(all[65535], 0);
    EXPECT_EQ(reads("exact"), (std::vector<std::string>{"0 65535 4 65535"}));
  }
  // A first read ending with no bytes: the content is the zero byte alone; no warning 831 (but
  // the parser finds no text: 2028).
  {
    QSXDocument doc(lib, QSXDocumentID("empty"));
    ASSERT_EQ(doc.access(), 1501);
    EXPECT_EQ(errorIdOf([&] { doc.extractDocumentText(factory); }), 2028u);
    EXPECT_EQ(doc.get_contentSize(), 1u);
    EXPECT_EQ(factory.firstByte, 0);
  }
  // Result 0 with no bytes: no content at all, warning 831.
  {
    QSXDocument doc(lib, QSXDocumentID("nothing"));
    ASSERT_EQ(doc.access(), 1501);
    EXPECT_EQ(errorIdOf([&] { doc.extractDocumentText(factory); }), 831u);
    EXPECT_EQ(doc.get_contentSize(), 0u);
  }
  // Either is a document without words to an index, not a failure.
  for (const char *id : {"empty", "nothing"}) {
    QSXDocument doc(lib, QSXDocumentID(id));
    ASSERT_EQ(doc.access(), 1501);
    EXPECT_FALSE(doc.extractDocumentTextIfAny(factory)) << id;
    EXPECT_TRUE(doc.isAnalysisReady()) << id;
  }
  // A parser that reads to the end: state 1501, its reason, its paragraphs.
  {
    QSXDocument doc(lib, QSXDocumentID("text"));
    ASSERT_EQ(doc.access(), 1501);
    doc.extractDocumentText(factory);
    EXPECT_EQ(factory.seenFormat, 14);
    EXPECT_EQ(factory.firstByte, 'h');
    EXPECT_EQ(doc.get_documentState(), 1501);
    EXPECT_STREQ(std::string(doc.get_documentError(), 5).c_str(), "CD099");
    EXPECT_FALSE(doc.isAnalysisReady());
    unsigned char *text = nullptr;
    unsigned long len = 0;
    QSXEnumLanguage lang;
    QSXEnumCCSID ccsid;
    unsigned short section = 0;
    doc.getConsistentDocumentPart(text, &len, lang, ccsid, section);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(reinterpret_cast<char *>(text), len).find("hello world"),
              std::string::npos);
    EXPECT_EQ(ccsid, 850);
  }
}

TEST_F(DocumentFixture, ParserOutcomes) {
  writeFileBytes(root_ + "text", "some words\n");
  QSXCommLibrary lib;
  open(lib, "text format 0x3001\n");
  // No parser for the format: state 1502 with the factory's reason; nothing to read.
  {
    QSXParserFactory plain;
    QSXDocument doc(lib, QSXDocumentID("text"));
    ASSERT_EQ(doc.access(), 1501);
    doc.extractDocumentText(plain);
    EXPECT_EQ(doc.get_documentState(), 1502);
    EXPECT_EQ(std::string(doc.get_documentError(), 5), "CD200");
    EXPECT_TRUE(doc.isAnalysisReady());
    unsigned char *text = reinterpret_cast<unsigned char *>(1);
    unsigned long len = 7;
    QSXEnumLanguage lang;
    QSXEnumCCSID ccsid;
    unsigned short section;
    doc.getNextParagraph(text, &len, lang, ccsid, section);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(len, 0u);
  }
  // A parser that writes nothing: warning 2028.
  {
    TextFactory silent(true);
    QSXDocument doc(lib, QSXDocumentID("text"));
    ASSERT_EQ(doc.access(), 1501);
    EXPECT_EQ(errorIdOf([&] { doc.extractDocumentText(silent); }), 2028u);
  }
}

TEST_F(DocumentFixture, SkipsGoThroughTheLibraryInSteps) {
  std::string bytes(200000, 'a');
  for (unsigned long i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 26);
  writeFileBytes(root_ + "big", bytes);
  QSXCommLibrary lib;
  open(lib);
  QSXDocument doc(lib, QSXDocumentID("big"));
  ASSERT_EQ(doc.access(), 1501);
  QSXLSBuffer in(lib, doc);
  ASSERT_EQ(in.skipForward(180000), 0);
  unsigned char c = 0;
  ASSERT_EQ(in.getByte(c), 0);
  EXPECT_EQ(c, static_cast<unsigned char>('a' + 180000 % 26));
  // 114465 bytes past the loaded end: one read of capacity 0 skipping 65535, then the rest.
  std::vector<std::string> r = reads("big");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], "0 65535 0 65535");
  EXPECT_EQ(r[1], "65535 0 0 0");
  EXPECT_EQ(r[2].substr(0, 6), "48930 ");
  // Skipping past the end is a status, and the position stands at the end.
  EXPECT_EQ(in.skipForward(100000), 4);
  EXPECT_EQ(in.getByte(c), 4);
}

TEST_F(DocumentFixture, ContentStopsAt500Segments) {
  // With the zero byte: one byte short of 500 whole segments (the largest document), and one
  // byte past them.
  const unsigned long most = 500UL * 65535 - 2;
  ASSERT_EQ(QSXLSBuffer::kMaxDocumentBytes, most);
  sized("most", most);
  sized("over", most + 2);
  QSXCommLibrary lib;
  open(lib);
  {
    QSXDocument doc(lib, QSXDocumentID("most"));
    ASSERT_EQ(doc.access(), 1501);
    QSXLSBuffer in(lib, doc);
    EXPECT_EQ(in.makeAvailable(most + 10), most + 1);
    EXPECT_TRUE(in.isEndOfContent());
  }
  {
    QSXDocument doc(lib, QSXDocumentID("over"));
    ASSERT_EQ(doc.access(), 1501);
    QSXLSBuffer in(lib, doc);
    EXPECT_EQ(errorIdOf([&] { (void)in.makeAvailable(most + 10); }), 2042u);
  }
}

} // namespace

namespace {

// Writes fixed paragraphs: each {CCSID, bytes}; paragraphs of one CCSID in a row form one part.
class ParagraphParser : public QSXParser {
public:
  struct Para {
    unsigned short ccsid;
    std::string bytes; // the separator is added by the parser buffer
    unsigned short section;
  };
  ParagraphParser()
      : QSXParser(static_cast<QSXEnumLanguage>(6011), static_cast<QSXEnumCCSID>(819), 14) {}
  void parse(QSXBuffer &, QSXParserBuffer &output) override {
    for (const Para &p : paras) {
      output.Put(p.bytes.data(), p.bytes.size());
      output.endParagraph(static_cast<QSXEnumLanguage>(6011), static_cast<QSXEnumCCSID>(p.ccsid),
                          p.section);
    }
    set_reason("CD099");
  }
  std::vector<Para> paras;
};

class ParagraphFactory : public QSXParserFactory {
public:
  QSXParser *create(QSXLSBuffer &) override {
    parser.reinit(get_language(), get_CCSID(), get_format());
    return &parser;
  }
  ParagraphParser parser;
};

struct Utf8Part {
  std::string text;                // without the closing zero byte
  std::vector<std::string> paras;  // each paragraph, cut at its pointer
  unsigned short ccsid = 0;
  unsigned long warning = 0;
};

Utf8Part nextUtf8(QSXDocument &doc) {
  Utf8Part r;
  QSXArrayOfCharPointers ptrs;
  unsigned char *text = nullptr;
  unsigned long len = 0;
  QSXEnumLanguage lang;
  QSXEnumCCSID ccsid;
  unsigned short section;
  r.warning = errorIdOf(
      [&] { doc.getConsistentDocPartWithParagraphInfoInUTF8(ptrs, text, &len, lang, ccsid, section); });
  if (r.warning || !text) return r;
  r.ccsid = ccsid;
  bool closed = ccsid == 1208 && len > 0 && text[len - 1] == 0;
  r.text.assign(reinterpret_cast<char *>(text), closed ? len - 1 : len);
  const unsigned char *from = text;
  for (unsigned short i = 0; i < ptrs.get_count(); ++i) {
    r.paras.emplace_back(reinterpret_cast<const char *>(from), ptrs[i] + 1 - from);
    from = ptrs[i] + 1;
  }
  return r;
}

} // namespace

TEST_F(DocumentFixture, PartsInUtf8) {
  writeFileBytes(root_ + "doc", "x");
  QSXCommLibrary lib;
  open(lib);
  ParagraphFactory factory;
  const std::string ucs("h\0i\0", 4);
  const std::string badUcs("\x00\xD8" "a\0", 4); // a lone surrogate
  factory.parser.paras = {{850, "caf\x82", 1},  {850, "x", 1},    {1208, "\xC3\xA9t\xC3\xA9", 1},
                          {13488, ucs, 1},     {13488, ucs, 1}, {13488, badUcs, 2},
                          {4711, "zz", 1}};
  QSXDocument doc(lib, QSXDocumentID("doc"));
  ASSERT_EQ(doc.access(), 1501);
  doc.extractDocumentText(factory);

  // 850: converted, one pointer per paragraph at its last converted byte; the length counts a
  // closing zero byte.
  Utf8Part a = nextUtf8(doc);
  EXPECT_EQ(a.ccsid, 1208);
  EXPECT_EQ(a.text, "caf\xC3\xA9\n\nx\n\n");
  EXPECT_EQ(a.paras, (std::vector<std::string>{"caf\xC3\xA9\n\n", "x\n\n"}));
  // 1208: as it is.
  Utf8Part b = nextUtf8(doc);
  EXPECT_EQ(b.text, "\xC3\xA9t\xC3\xA9\n\n");
  EXPECT_EQ(b.paras, (std::vector<std::string>{"\xC3\xA9t\xC3\xA9\n\n"}));
  // 13488: pointers at the last two-byte unit become pointers at the last byte.
  Utf8Part c = nextUtf8(doc);
  EXPECT_EQ(c.text, "hi\n\nhi\n\n");
  EXPECT_EQ(c.paras, (std::vector<std::string>{"hi\n\n", "hi\n\n"}));
  // Text that does not convert: 1202; a code page without a conversion: 1201.
  EXPECT_EQ(nextUtf8(doc).warning, 1202u);
  EXPECT_EQ(nextUtf8(doc).warning, 1201u);
  EXPECT_TRUE(doc.isAnalysisReady());
}

TEST_F(DocumentFixture, AtMostThreeSegmentsStayInMemory) {
  std::string bytes(6 * 65535 + 100, 'a');
  for (unsigned long i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 26);
  writeFileBytes(root_ + "big", bytes);
  QSXCommLibrary lib;
  open(lib);
  QSXDocument doc(lib, QSXDocumentID("big"));
  ASSERT_EQ(doc.access(), 1501);
  QSXLSBuffer in(lib, doc);
  std::vector<unsigned char> chunk(1000);
  unsigned long total = 0, most = 0;
  for (;;) {
    unsigned long n = in.getBytes(chunk.data(), chunk.size());
    if (!n) break;
    for (unsigned long i = 0; i < n && total + i < bytes.size(); ++i) {
      ASSERT_EQ(chunk[i], static_cast<unsigned char>(bytes[total + i]));
    }
    total += n;
    if (in.heldSegments() > most) most = in.heldSegments();
    // A short step back over a segment boundary still reads the bytes before.
    if (total % 65535 < 1000 && total > 65535) {
      ASSERT_EQ(in.stepBack(1500), 0);
      unsigned char c = 0;
      ASSERT_EQ(in.getByte(c), 0);
      EXPECT_EQ(c, static_cast<unsigned char>(bytes[total - 1500]));
      in.skip(1499);
    }
  }
  EXPECT_EQ(total, bytes.size() + 1); // the closing zero byte
  EXPECT_LE(most, 3u);
}
