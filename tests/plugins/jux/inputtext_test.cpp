// The input text of the text-analysis requests: the line scan over 8-bit and big-endian UCS-2
// text, long runs, and the chunks.
#include <gtest/gtest.h>

#include <string>

#include "platform/textanalysis/values.h"
#include "plugins/jux/inputtext.h"

namespace {

// The elements as one line: T'text' for text, L for a line end, P for a paragraph end; text of
// 16-bit input is shown by its low bytes.
std::string describe(const JuxInputText &input, bool wide) {
  // Walks the element array and writes one mark per element, so a test case can state the scan's
  // whole result as one short string. An empty input gives an empty string.
  std::string out;
  for (uint32_t i = 0; i < input.getElementCount(); ++i) {
    const JuxInputElement &e = input.elements()[i];
    if (!out.empty()) out += ' ';
    if (e.kind == LX_ELT_LINE_END || e.kind == LX_ELT_PARAGRAPH_END) {
      out += e.kind == LX_ELT_LINE_END ? "L" : "P";
      // A line or paragraph end must carry neither text nor length. One that does gets an extra
      // "!", which no expected string contains, so the comparison fails.
      if (e.text || e.length) out += "!";
      continue;
    }
    // An element of an unexpected kind shows as ?'...' instead of passing for text.
    out += e.kind == LX_ELT_TEXT ? "T'" : "?'";
    const auto *p = static_cast<const char *>(e.text);
    // Wide text is big-endian, so the low byte of each unit is its second one: j runs over 1, 3, 5
    // and so on, and 8-bit text over every byte. The length counts bytes in both forms.
    for (uint32_t j = wide ? 1 : 0; j < e.length; j += wide ? 2 : 1) {
      const char c = p[j];
      out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : c == 0 ? std::string("\\0") : std::string(1, c);
    }
    out += "'";
  }
  return out;
}

// Big-endian UCS-2 of an ASCII text.
std::string wide(const std::string &text) {
  // The zero byte is built with a count because a plain "\0" literal would become an empty
  // std::string. "ab" becomes the four bytes 00 61 00 62.
  std::string out;
  for (char c : text) out += std::string(1, '\0') + c;
  return out;
}

}  // namespace

// Each row is scanned in its own code page, since the same bytes end a line in one page and are
// text in another: "a\r\nb" gives three elements in 850 and a single one in 500. Rows that hold a
// zero byte are built with an explicit length, or the string would stop at it.
TEST(JuxInputText, LineScan) {
  struct Case {
    std::string text;
    uint16_t codePage;
    std::string elements;
  } cases[] = {
      {"a\n\nb", 850, "T'a' P T'b'"},
      {"a\r\nb", 850, "T'a' L T'b'"},
      {"a\r\n\r\nb", 850, "T'a' P T'b'"},
      {"a\n\r\n\r\n\n\rb", 850, "T'a' P T'b'"},  // the whole stretch is one paragraph end
      {"ab\n", 850, "T'ab' L"},
      {"ab\n\n", 850, "T'ab' P"},
      {"\nab", 850, "L T'ab'"},
      {"\r\nab", 850, "T'\\r' L T'ab'"},            // a lone companion is text
      {"a\rb\n", 850, "T'a\\rb' L"},
      {"ab\r", 850, "T'ab\\r'"},                    // kept at the end of the text
      {"a\n\rb", 850, "T'a' L T'\\rb'"},
      {"a\r\n\rb", 850, "T'a' L T'\\rb'"},
      // EBCDIC: 21 ends a line and the zero byte accompanies it; 13 and 10 are text.
      {"a\r\nb", 500, "T'a\\r\\nb'"},
      {std::string("a\x15\x15", 3) + "b", 500, "T'a' P T'b'"},
      {std::string("a\x15\0\x15", 4) + "b", 500, "T'a' P T'b'"},
      {std::string("a\0\x15", 3) + "b", 500, "T'a' L T'b'"},
      {std::string("a\x15", 2) + "b", 37, "T'a' L T'b'"},
      {std::string("a\x15", 2) + "b", 1252, std::string("T'a\x15") + "b'"},
  };
  // One object serves all rows, so a setText that kept elements of the row before would fail the
  // next comparison.
  JuxInputText input;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.codePage << " " << testing::PrintToString(c.text));
    input.setText(c.text.data(), static_cast<uint32_t>(c.text.size()), c.codePage, 6011, true);
    EXPECT_EQ(describe(input, false), c.elements);
    EXPECT_TRUE(input.hasElementArray());
    // Text elements point into the caller's text.
    for (uint32_t i = 0; i < input.getElementCount(); ++i) {
      const JuxInputElement &e = input.elements()[i];
      if (e.kind != LX_ELT_TEXT) continue;
      // The end pointer may equal the end of the text, as it does for the last element of a text
      // that doesn't close with a line end.
      const char *p = static_cast<const char *>(e.text);
      EXPECT_TRUE(p >= c.text.data() && p + e.length <= c.text.data() + c.text.size());
    }
  }
}

// The scan has to step in whole two-byte units. In the last row the units are 0A00, 0D0A and 0062;
// a scan by bytes would find line ends there, while the right result is one text element with the
// low bytes 00, 0A and 62.
TEST(JuxInputText, LineScanOfBigEndianUcs2) {
  struct Case {
    std::string text;
    std::string elements;
  } cases[] = {
      {wide("a\n\nb"), "T'a' P T'b'"},
      {wide("ab\r\ncd"), "T'ab' L T'cd'"},
      {wide("a\r\n\r\nb\n"), "T'a' P T'b' L"},
      {wide(std::string("a\x15\0\x15", 4) + "b"), std::string("T'a\x15\\0\x15") + "b'"},
      // 0x0A00 and 0x0D0A are no line ends: only the whole unit counts.
      {std::string("\x0A\0\x0D\x0A\0b", 6), "T'\\0\\nb'"},
  };
  JuxInputText input;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    input.setText(c.text.data(), static_cast<uint32_t>(c.text.size()), 13488, 6011, true);
    EXPECT_EQ(describe(input, true), c.elements);
  }
  // The 16-bit form counts characters.
  std::string bytes = wide("a\n");
  // The four bytes 00 61 00 0A are passed with a count of 2. Taken as a byte count, that would
  // cover just the "a" and the line end would be missing.
  input.setText(reinterpret_cast<const char16_t *>(bytes.data()), 2, 13488, 6011, true);
  EXPECT_EQ(describe(input, true), "T'a' L");
}

TEST(JuxInputText, WithoutScanOneElementAndEmptyText) {
  JuxInputText input;
  const std::string text = "a\nb";
  // This form gets no length and finds it from the terminating zero. With the scan off the line
  // feed stays inside the one element, hence a length of 3.
  input.setText(text.c_str(), 850, 4841, false);
  EXPECT_FALSE(input.hasElementArray());
  ASSERT_EQ(input.getElementCount(), 1u);
  EXPECT_EQ(input.elements()[0].kind, LX_ELT_TEXT);
  EXPECT_EQ(input.elements()[0].length, 3);
  EXPECT_EQ(input.getLanguage(), 4841);
  EXPECT_FALSE(input.nextChunk());

  // A length of zero gives no elements although the pointer is valid, with the scan on or off, and
  // there is no chunk to move on to.
  for (bool scan : {false, true}) {
    input.setText(text.data(), 0, 850, 6011, scan);
    EXPECT_EQ(input.getElementCount(), 0u);
    EXPECT_FALSE(input.hasElementArray());
    EXPECT_EQ(input.chunkElementCount(), 0);
    EXPECT_FALSE(input.nextChunk());
  }
  // A framework string gives its characters, two bytes each.
  const ZylClUniChar units[] = {'a', 'b', 'c'};
  const ZylClUString ustring(units, 3);
  input.setText(ustring, 13488, 6011, false);
  ASSERT_EQ(input.getElementCount(), 1u);
  // The element refers to the string's own buffer, so the string must outlive the use of the
  // input.
  EXPECT_EQ(input.elements()[0].text, static_cast<const void *>(ustring.data()));
  EXPECT_EQ(input.elements()[0].length, 6);

  input.clear();
  EXPECT_EQ(input.getCodePage(), 0);
  EXPECT_EQ(input.getLanguage(), 0);
}

// An element's length has 16 bits, so a longer run is split. In a two-byte code page the limit is
// 65534, the largest even length, so that no character is cut in half: 32768 characters are 65536
// bytes and give 65534 and 2.
TEST(JuxInputText, LongRunsBecomeSeveralElementsOfWholeCharacters) {
  struct Case {
    uint32_t chars;
    uint16_t codePage;
    bool scan;
    std::vector<uint16_t> lengths;
  } cases[] = {
      {65535, 850, true, {65535}},
      {65536, 850, true, {65535, 1}},
      {65535, 850, false, {65535}},
      {140000, 850, false, {65535, 65535, 8930}},
      {32767, 13488, true, {65534}},
      {32768, 13488, false, {65534, 2}},
  };
  JuxInputText input;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.chars << " " << c.codePage << " " << c.scan);
    const uint32_t unit = c.codePage == 13488 ? 2 : 1;
    // For 13488 each pair of bytes is the unit 0x7878, which is no line end, so the scan sees one
    // unbroken run too.
    std::string text(c.chars * unit, 'x');
    input.setText(text.data(), static_cast<uint32_t>(text.size()), c.codePage, 6011, c.scan);
    std::vector<uint16_t> lengths;
    const char *expected = text.data();
    for (uint32_t i = 0; i < input.getElementCount(); ++i) {
      EXPECT_EQ(input.elements()[i].kind, LX_ELT_TEXT);
      EXPECT_EQ(input.elements()[i].text, expected);
      // Moving on by each length shows that the pieces join without gap or overlap.
      expected += input.elements()[i].length;
      lengths.push_back(input.elements()[i].length);
    }
    EXPECT_EQ(lengths, c.lengths);
  }
}

// The counts lie on both sides of the chunk limit. 131066 is exactly twice 65533 and must not
// leave an empty third chunk; one element more opens a third chunk of 1.
TEST(JuxInputText, ChunksOf65533Elements) {
  struct Case {
    uint32_t elements;
    std::vector<uint32_t> chunks;
  } cases[] = {
      {1, {1}},
      {65533, {65533}},
      {65534, {65533, 1}},
      {131066, {65533, 65533}},
      {131067, {65533, 65533, 1}},
  };
  JuxInputText input;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.elements);
    // Alternating text and line ends: one element per character.
    std::string text(c.elements, 'a');
    // Line feeds stand at the odd places only, so no two are neighbours and none merge into a
    // paragraph end. That keeps the element count equal to the character count.
    for (size_t i = 1; i < text.size(); i += 2) text[i] = '\n';
    input.setText(text.data(), c.elements, 850, 6011, true);
    ASSERT_EQ(input.getElementCount(), c.elements);
    // The first chunk is current right after setText; nextChunk is called only for the later ones.
    std::vector<uint32_t> chunks{input.chunkElementCount()};
    EXPECT_EQ(input.chunk(), input.elements());
    while (input.nextChunk()) {
      // Chunk numbers count from 0, so the first successful nextChunk gives number 1 and starts at
      // element 65533.
      EXPECT_EQ(input.chunk(), input.elements() + input.getChunkNumber() * 65533);
      EXPECT_EQ(input.getPosition(), input.getChunkNumber() * 65533);
      chunks.push_back(input.chunkElementCount());
    }
    EXPECT_EQ(chunks, c.chunks);
  }
}
