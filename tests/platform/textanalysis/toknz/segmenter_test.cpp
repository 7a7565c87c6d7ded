// The ASCII scanner of the tokeniser's segmenter against the Unicode library's break iterators:
// tokens (offset, length, kind), sentence ends and paragraph ends must be the same.
#include "platform/textanalysis/toknz/segmenter.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using kovtoknz::Segmenter;

std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

std::string describe(const Segmenter &s) {
  std::ostringstream out;
  for (const auto &t : s.tokens()) out << t.offset << '+' << t.length << ':' << t.begin << ' ';
  out << "| s";
  for (uint32_t e : s.sentenceEnds()) out << ' ' << e;
  out << " | p";
  for (uint32_t e : s.paragraphEnds()) out << ' ' << e;
  return out.str();
}

// Both ways over the text; returns whether the scanner served.
bool expectSame(Segmenter &seg, const std::u16string &text, const std::string &shown) {
  EXPECT_TRUE(seg.segment(text.data(), static_cast<uint32_t>(text.size()), false));
  const std::string library = describe(seg);
  EXPECT_TRUE(seg.segment(text.data(), static_cast<uint32_t>(text.size()), true));
  EXPECT_EQ(describe(seg), library) << "text: \"" << shown << '"';
  return seg.usedFast();
}

const char *const kTricky[] = {
    "", " ", "a", "_", "__", "a_", "_a", "_1", "1_", "a1", "1a", "a1.5", "1.5a", "a.1", "1.a",
    "don't", "don''t", "'tis", "rock'n'roll", "e.g.", "U.S.A. Today", "3.14", "1,000,000.50",
    "1;2", "a;b", "a,b", "a:b", "1:2", "a.b.c", "a..b", "1..2", "1'2", "x_y_z", "foo_bar1.2",
    "a\r\nb", "a\rb", "a\n\rb", "a\r\n\r\nb", "a\n\nb", "a\n \t\nb", "a\v\fb", "  a  b  ",
    "a\tb", "Hello world. This is it.", "He said \"Stop.\" Then left.", "Mr. Smith went.",
    "etc., and more", "Is it? Yes! No.", "Wait... what?!", "(See p. 5.) Next", "end.)  next",
    "e.g. the cat", "A. B. C.", "a.B", "A.b", "x. 5 y", "x. 5 Y", "v1.2.3-rc1", "3.\n4.",
    "#include <stdio.h>", "int main(void) { return 0; }", "foo@bar.com", "http://x.org/a_b?c=1",
    "a - b -- c", "x = y + z; // comment", "'quoted' \"double\"", "end.\r\nNext", "end.\rNext",
    "a.\n\nB", "Item 1.\tItem 2.", "CR\r", "\r\n", "\n", ". a", "?", "..", "a?,b", "a.:b",
    "ends with.", "e.g.,", "x.'y", "U.S. army", "i.e.; more", "2.a)", "z.Z", "9.Z", "$1,5.",
};

TEST(Segmenter, ScannerMatchesLibraryOnTrickyTexts) {
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  for (const char *t : kTricky) expectSame(seg, widen(t), t);
  EXPECT_TRUE(expectSame(seg, widen("Any text."), "Any text."));
  // Beyond ASCII (or a control character) the library serves.
  EXPECT_FALSE(expectSame(seg, u"caf\u00e9 ol\u00e9. Next", "non-ASCII"));
  EXPECT_FALSE(expectSame(seg, widen(std::string("a\0b", 3)), "NUL"));
}

TEST(Segmenter, ScannerMatchesLibraryOnRandomTexts) {
  const std::string alphabet =
      "aaaabbeeZZQ0011__....''',,;;::!!??\"\"()[]{}--    \t\r\n\n\v\f#$%&*+/<=>@\\^`|~";
  std::mt19937 rng(20261215);
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  for (int n = 0; n < 4000; ++n) {
    std::string s(rng() % 40, ' ');
    for (char &c : s) c = alphabet[rng() % alphabet.size()];
    EXPECT_TRUE(expectSame(seg, widen(s), s));
    if (HasFailure()) break;
  }
}

// Every language of the plug-in: the scanner serves only where it matches that locale.
TEST(Segmenter, EveryLanguageMatchesLibrary) {
  for (const char *lang : {"sq", "bg", "be", "ca", "hr", "cs", "da", "nl", "en", "et", "fi",
                           "fr", "de", "el", "hi", "hu", "is", "it", "lv", "lt", "mk", "no",
                           "pl", "pt", "ro", "ru", "sr", "sh", "sk", "sl", "es", "sv", "tr",
                           "uk", "vi"}) {
    Segmenter seg;
    ASSERT_TRUE(seg.prepare(lang)) << lang;
    for (const char *t : kTricky) expectSame(seg, widen(t), std::string(lang) + ": " + t);
  }
}

// Every file of the directory in KOV_TOKNZ_CORPUS (UTF-8 text); skipped without it.
TEST(Segmenter, ScannerMatchesLibraryOnCorpus) {
  const char *dir = std::getenv("KOV_TOKNZ_CORPUS");
  if (!dir) GTEST_SKIP() << "KOV_TOKNZ_CORPUS not set";
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  size_t files = 0, fast = 0, tokens = 0;
  std::u16string text;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    text.resize(bytes.size() + 1);
    u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << entry.path();
    text.resize(static_cast<size_t>(length));
    ++files;
    if (expectSame(seg, text, entry.path().string())) ++fast;
    tokens += seg.tokens().size();
    if (HasFailure()) break;
  }
  std::printf("%zu files, %zu through the scanner, %zu tokens\n", files, fast, tokens);
}

}  // namespace
