// The ASCII scanner of the tokeniser's segmenter against the Unicode library's break iterators:
// tokens (offset, length, kind), sentence ends and paragraph ends must be the same.
#include "platform/textanalysis/toknz/segmenter.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Both ways over the text; returns how many characters the scanner took.
uint32_t expectSame(Segmenter &seg, const std::u16string &text, const std::string &shown) {
  EXPECT_TRUE(seg.segment(text.data(), static_cast<uint32_t>(text.size()), false));
  EXPECT_EQ(seg.scanned(), 0u);
  const std::string library = describe(seg);
  EXPECT_TRUE(seg.segment(text.data(), static_cast<uint32_t>(text.size()), true));
  EXPECT_EQ(describe(seg), library) << "text: \"" << shown << '"';
  return seg.scanned();
}

bool whole(uint32_t scanned, const std::u16string &text) { return scanned == text.size(); }

std::string narrow(const std::u16string &s) {
  std::string out;
  icu::UnicodeString(false, s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
  return out;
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

// Beyond ASCII: letters with and without case, the other mid-word, mid-number and connector
// marks, other spaces and line ends, terminators and closing marks of other scripts.
const char16_t *const kScanned[] = {
    u"caf\u00e9 ol\u00e9. Next", u"na\u00efve fa\u00e7ade", u"Stra\u00dfe. \u00fcber", u"Z\u00fcrich. \u00fcber",
    u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac. \u039d\u03ad\u03b1; \u03bd\u03ad\u03b1\u037e x",
    u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u041a\u0430\u043a?", u"l\u00b7l a\u00b7",
    u"don\u2019t \u2018q\u2019 \u201cHi.\u201d She", u"1\u202f000 a\u202f", u"a\u00a0b. \u00a0C",
    u"x\u2003\u2003y \u2003", u"a\u0085b. \u0085C", u"a\u2028b\u2028\u2028C", u"para.\u2029Next\u2029\u2029x",
    u"\u00bfQu\u00e9? \u00a1S\u00ed! no", u"\u00ab Bonjour. \u00bb Oui", u"5 \u20ac, \u00a9 2020 \u00ae",
    u"a\u2026b. c\u2026 D", u"\u0661\u0662.\u0663 4\u066b5", u"\u0540\u0561\u0575\u0589 \u0531",
    u"a\u2024b 1\u20242 x\uff0ey 3\uff0c4", u"e.g.\u00a0the cat", u"a\u0001b\u0002c \u0003x",
    u"\u02bcx a\u02bbb", u"\u0130stanbul. \u0131d", u"x:\uff1ay \ufe55", u"\uff21\uff22. \uff43",
    u"\u3002 \u3000 a\u3001b", u"\u2116 5. \u00aa\u00ba", u"1.\u0662 \u0661.2", u"end\u00a0.\u00a0\u00a0Next",
};

// Lines the scanner does not know (combining marks, ideographs, kana, Hangul, Thai, Hebrew,
// format characters, characters beyond the basic plane) go to the library; the others do not.
const char16_t *const kMixed[] = {
    u"English line.\n\u4e2d\u6587\u884c\u3002\nAnother line. ok\n",
    u"a.\n\n\u65e5\u672c\u8a9e text\nb \u30ab\u30bf\u30ab\u30ca\n\nEnd. x",
    u"e\u0301t\u00e9\nplain\r\nmore\r\n",
    u"one\n\ud55c\uad6d\uc5b4\n\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\ntwo. three\n",
    u"x\n\u05e9\u05dc\u05d5\u05dd\"\u05d0 \u05d1'\ny\n",
    u"soft\u00adhyphen\nzero\u200bwidth\u200djoin\n",
    u"emoji \U0001F600\U0001F600\n\U0001F1EB\U0001F1F7 flag\nEnd.",
    u"Mr.\n\u4e2d. lower\n",
    u"\u4e2d",
    u"\n\n\u4e2d\n\n",
    u"a\rb\u4e2d\r\nc",
    u"\ufeffBOM first.\nNext",
    // Stretches for the word iterator start and end after spaces; the sentences stay with the
    // scanner unless a mark or a format character is in the line.
    u"ab \u0301cd ef\n",
    u"x  \u4e2d\u6587  y'z 3.5 \u4e2d. next \u4e2d\n",
    u"\u4e2d\u6587\u3002 \u201cQ.\u201d lower \u4e2d? Yes.\nend",
    u"\u05d0\"\u05d1 a.b \u4e2d\u200d x\n \u4e2d \u4e2d \n",
    u"Mr. \u4e2d Smith. e\u0301. X\n",
};

TEST(Segmenter, ScannerMatchesLibraryOnTrickyTexts) {
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  for (const char *t : kTricky) EXPECT_TRUE(whole(expectSame(seg, widen(t), t), widen(t))) << t;
  for (const char16_t *t : kScanned) EXPECT_TRUE(whole(expectSame(seg, t, narrow(t)), t)) << narrow(t);
  for (const char16_t *t : kMixed) {
    const std::u16string text(t);
    EXPECT_LT(expectSame(seg, text, narrow(text)), text.size()) << narrow(text);
  }
  // Only the lines without unknown characters are scanned.
  EXPECT_EQ(expectSame(seg, kMixed[0], "mixed"), 14u + 17u);
  EXPECT_EQ(expectSame(seg, u"\u4e2d\nab", "ideograph first"), 2u);
  EXPECT_EQ(expectSame(seg, u"ab\n\u4e2d", "ideograph last"), 3u);
  EXPECT_EQ(expectSame(seg, u"ab\n\u4e2d\n\u4e2d\ncd", "lines of ideographs"), 5u);
}

// A line end alone ends no sentence (hard-wrapped text keeps its phrases); a terminator before
// it does, and an empty line is a paragraph end. The scanner and the break iterators agree.
TEST(Segmenter, WrappedLinesStayInTheirSentence) {
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  struct Case {
    const char16_t *text;
    const char *sentencesAndParagraphs;
  } cases[] = {
      {u"See the device\ntree here.", "s | p"},
      {u"See the device\r\n  tree here. Next", "s 29 | p"},
      {u"One.\nTwo", "s 5 | p"},
      {u"He said \"Stop.\"  \nThen", "s 18 | p"},
      {u"Why?\n\nBecause", "s 5 6 | p 6"},
      {u"a heading\n\nbody text\nwrapped", "s | p 11"},
      {u"\u4e2d line\nwrapped \u4e2d\u3002\nnext", "s 18 | p"},
  };
  for (const Case &c : cases) {
    const std::u16string text(c.text);
    expectSame(seg, text, narrow(text));
    const std::string d = describe(seg);
    EXPECT_EQ(d.substr(d.find("| s")  + 2), c.sentencesAndParagraphs) << narrow(text);
  }
}

TEST(Segmenter, ScannerMatchesLibraryOnRandomTexts) {
  const std::u16string ascii =
      u"aaaabbeeZZQ0011__....''',,;;::!!??\"\"()[]{}--    \t\r\n\n\v\f#$%&*+/<=>@\\^`|~";
  // Beyond ASCII: letters with and without case and without any, digits, mid marks, spaces,
  // line ends, terminators, closing marks, connectors; then characters left to the library.
  const std::u16string wide =
      u"\u00e9\u00c9\u00df\u03bb\u0416\u0627\u0661\u00b7\u2019\u2018\u037e\u00a0\u2003\u0085"
      u"\u2028\u2029\u3002\u00bb\u201d\u2026\u203f\u202f\uff0e\uff0c\u2024\u00bf\u02bc\u0130";
  const std::u16string unknown = u"\u0301\u4e2d\u30ab\u3042\uac00\u0e20\u00ad\u200d\u05d0";
  std::mt19937 rng(20261215);
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  for (int n = 0; n < 12000; ++n) {
    // A third ASCII only, a third with further characters, a third with unknown ones too.
    std::u16string alphabet = ascii;
    if (n % 3 > 0) alphabet += wide + wide;
    if (n % 3 > 1) alphabet += unknown;
    std::u16string s(rng() % 40, u' ');
    for (char16_t &c : s) c = alphabet[rng() % alphabet.size()];
    const uint32_t scanned = expectSame(seg, s, narrow(s));
    if (n % 3 < 2) {
      EXPECT_TRUE(whole(scanned, s)) << narrow(s);
    }
    if (HasFailure()) break;
  }
}

// Texts of a few hundred characters, whose words, runs of spaces and sentences cross the
// stretches of 64 units the scanner reads at once: mostly ASCII (long runs of letters, of
// spaces, of blanks), with a few characters beyond it.
TEST(Segmenter, ScannerMatchesLibraryAcrossBlocks) {
  // ASCII pieces first, then characters beyond ASCII the scanner knows, then two it does not.
  const std::u16string pieces[] = {u"word",   u"a",      u"  ",     u"        ", u" \t ",
                                   u"\n",     u"\r\n",   u".",      u". ",       u"3.5",
                                   u"don't",  u"e.g.",   u"_",      u"x_1",      u"?! ",
                                   u"\u00e9", u"\u2003", u"\u00a0", u"\u3000",   u"Ab\u00df",
                                   u"(\u00bb", u"\u2029", u"1,0\u2024", u"\u4e2d\u6587", u"\u0301"};
  std::mt19937 rng(20261217);
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  for (int n = 0; n < 3000; ++n) {
    // ASCII only, the known characters, all of them.
    const size_t kinds = n % 3 == 0 ? 15 : n % 3 == 1 ? 23 : 25;
    std::u16string s;
    const size_t length = 60 + rng() % 400;
    while (s.size() < length) {
      const std::u16string &p = pieces[rng() % kinds];
      // Now and then a long run of one piece.
      for (uint32_t r = rng() % 8 == 0 ? 1 + rng() % 40 : 1; r > 0; --r) s += p;
    }
    const uint32_t scanned = expectSame(seg, s, narrow(s));
    if (n % 3 < 2) {
      EXPECT_TRUE(whole(scanned, s)) << narrow(s);
    }
    if (HasFailure()) break;
  }
}

// The segmenter tells whether a text holds a masking unit (U+0001 or U+0002), wherever it stands:
// among the first 64 units, further on, in the last units, or not at all.
TEST(Segmenter, TellsMaskingUnits) {
  const std::u16string filler(150, u'x');
  const struct {
    std::u16string text;
    bool masking;
  } kCases[] = {
      {u"a\u0001b", true},           {u"a\u0002", true},
      {u"a\u0003b \u00e9", false},   {filler, false},
      {u"\u0001" + filler, true},    {filler.substr(0, 70) + u"\u0002" + filler, true},
      {filler + u"\u0001", true},    {filler + u"\u0003\u0100\u0201", false},
  };
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  for (const auto &c : kCases) {
    ASSERT_TRUE(seg.segment(c.text.data(), static_cast<uint32_t>(c.text.size())));
    EXPECT_EQ(seg.masking(), c.masking) << narrow(c.text);
  }
}

// A text of many thousand segments (the segment list grows while the scanner and the library
// fill it), with lines the library takes between the scanned ones.
TEST(Segmenter, LongTextMatchesLibrary) {
  std::u16string text;
  for (int n = 0; n < 600; ++n) {
    text += u"Mr. Smith's cat (aged 3.5) sat on foo_bar@x.org, didn't it? Yes!\n";
    if (n % 50 == 7) text += u"\u4e2d\u6587 e\u0301t\u00e9 \u30ab\u30ca.\n\n";
  }
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  expectSame(seg, text, "long text");
  EXPECT_GT(seg.tokens().size(), 10000u);
  int cats = 0;
  for (const auto &t : seg.tokens()) cats += text.compare(t.offset, t.length, u"cat") == 0;
  EXPECT_EQ(cats, 600);
  EXPECT_LT(seg.scanned(), text.size());
}

// Runs of ideographs (words of the library's dictionary, characters it lacks, runs longer than
// its longest word) between the characters the scanner knows or beside those it does not (kana,
// marks, compatibility ideographs), where the dictionary's division of a run must be the
// library's.
TEST(Segmenter, IdeographRunsMatchLibrary) {
  const std::u16string ideographs =
      u"\u4e2d\u6587\u5206\u8bcd\u6d4b\u8bd5\u6570\u636e\u6211\u4eec\u4f7f\u7528\u5b57\u5178\u8fdb"
      u"\u884c\u5207\u5185\u6838\u6587\u6863\u7684\u662f\u4e86\u4e00\u4e0d\u4eba\u5927\u5b66\u751f"
      u"\u9ebb\u70e6\u4ed6\u5979\u7cfb\u7edf\u8c03\u7528\u5bc4\u5b58\u5668\u4e32\u7ebf\u3400\u3007";
  const std::u16string others = u"aZ1_.,' \n\r\u00e9\u3002\uff0c\u00a0\u201c";
  const std::u16string unknown = u"\u30ab\u3042\u0301\uf900\u200d";
  std::mt19937 rng(20261216);
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  for (int n = 0; n < 6000; ++n) {
    std::u16string s(rng() % 60, u' ');
    for (char16_t &c : s) {
      const uint32_t r = rng() % 16;
      c = r < 11 ? ideographs[rng() % ideographs.size()]
                 : r < 15 || n % 2 ? others[rng() % others.size()] : unknown[rng() % unknown.size()];
    }
    expectSame(seg, s, narrow(s));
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
    for (const char16_t *t : kScanned) expectSame(seg, t, std::string(lang) + ": " + narrow(t));
    for (const char16_t *t : kMixed) expectSame(seg, t, std::string(lang) + ": " + narrow(t));
  }
}

// Whether the module that holds the library's code is mapped in this process.
bool libraryModuleMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/libkovtoknzicu.so") != std::string::npos) return true;
  return false;
}

// Ends the process (a death test's child, started afresh so that the module is not yet loaded)
// with 0 when `fault` is empty, else with 1 and the fault on the error output.
[[noreturn]] void endChild(const std::string &fault) {
  if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
  std::fflush(stderr);
  _exit(fault.empty() ? 0 : 1);
}

// Texts the scanner takes whole, in locales of the default rules, load no module of the
// library; the first text that needs its rules loads it.
TEST(SegmenterLibrary, LoadedOnlyWhenATextNeedsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    if (libraryModuleMapped()) return std::string("mapped at the start");
    for (const char *lang : {"en", "de"}) {
      Segmenter seg;
      if (!seg.prepare(lang)) return std::string("prepare ") + lang;
      for (const char *t : kTricky)
        if (!seg.segment(widen(t).data(), static_cast<uint32_t>(std::strlen(t)))) return std::string(t);
      for (const char16_t *t : kScanned) {
        const std::u16string text(t);
        if (!seg.segment(text.data(), static_cast<uint32_t>(text.size())) || !whole(seg.scanned(), text))
          return narrow(text);
      }
    }
    if (libraryModuleMapped()) return std::string("mapped for texts the scanner takes whole");
    Segmenter seg;
    const std::u16string kana = u"\u30ab\u30ca";
    if (!seg.prepare("en") || !seg.segment(kana.data(), static_cast<uint32_t>(kana.size())))
      return std::string("kana not segmented");
    if (!libraryModuleMapped()) return std::string("not mapped after kana");
    return std::string();
  };
  EXPECT_EXIT(endChild(child()), ::testing::ExitedWithCode(0), "");
}

// Without the module the texts the scanner takes whole still segment; a text or a locale that
// needs the library's rules fails as when the library cannot give them.
TEST(SegmenterLibrary, MissingModuleFailsOnlyTextsThatNeedIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    Segmenter::useLibraryModule("/nonexistent/libkovtoknzicu.so");
    Segmenter seg;
    if (!seg.prepare("en")) return std::string("prepare en");
    const std::u16string plain = u"Plain text, caf\u00e9. Next";
    if (!seg.segment(plain.data(), static_cast<uint32_t>(plain.size())) || seg.tokens().size() != 6)
      return std::string("plain text");
    if (seg.segment(plain.data(), static_cast<uint32_t>(plain.size()), false))
      return std::string("plain text through the iterators");
    // Kana, a run of ideographs (the dictionary), a combining mark, a surrogate pair.
    for (const std::u16string &text : {std::u16string(u"a \u30ab\u30ca"), std::u16string(u"\u4e2d\u6587 x"),
                                       std::u16string(u"e\u0301"), std::u16string(u"\U0001F600")})
      if (seg.segment(text.data(), static_cast<uint32_t>(text.size()))) return narrow(text);
    if (seg.prepare("fi")) return std::string("prepare fi");
    return std::string();
  };
  EXPECT_EXIT(endChild(child()), ::testing::ExitedWithCode(0), "");
}

// Every file of the directory in KOV_TOKNZ_CORPUS (UTF-8 text); skipped without it.
TEST(Segmenter, ScannerMatchesLibraryOnCorpus) {
  const char *dir = std::getenv("KOV_TOKNZ_CORPUS");
  if (!dir) GTEST_SKIP() << "KOV_TOKNZ_CORPUS not set";
  Segmenter seg;
  ASSERT_TRUE(seg.prepare("en"));
  size_t files = 0, fast = 0, tokens = 0, characters = 0, scanned = 0;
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
    const uint32_t n = expectSame(seg, text, entry.path().string());
    if (whole(n, text)) ++fast;
    scanned += n;
    characters += text.size();
    tokens += seg.tokens().size();
    if (HasFailure()) break;
  }
  std::printf("%zu files, %zu wholly through the scanner, %zu tokens, %zu of %zu characters scanned\n",
              files, fast, tokens, scanned, characters);
}

}  // namespace
