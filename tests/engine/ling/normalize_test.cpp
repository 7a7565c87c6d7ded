// Accent and umlaut normalisation: the word routine, the string routine and their siblings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ling/normalize.h"

namespace {

const ZylClLanguage kGerman(41, 89);
const ZylClLanguage kFrench(37, 81);

enum Routine { Word, String, Accents, Lower };

struct Case {
  const char *name;
  Routine routine;
  ZylClLanguage language;
  std::u16string text;
  unsigned capacity;  // word routine only; 0: the text's length + 10
  int toLower, skipAllUpper;
  std::u16string expect;
  unsigned result;  // word routine only
};

std::u16string run(const Case &c, unsigned &result) {
  std::vector<ZylClUniChar> buffer(c.text.begin(), c.text.end());
  unsigned length = static_cast<unsigned>(c.text.size());
  result = 0;
  switch (c.routine) {
    case Word: {
      const unsigned capacity = c.capacity ? c.capacity : length + 10;
      buffer.resize(capacity);
      result = qsxNormalizeAccentsUmlauts(c.language, buffer.data(), length, capacity, c.toLower,
                                          c.skipAllUpper);
      break;
    }
    case String: {
      ZylClUString s(buffer.data(), buffer.size());
      normalizeAccentsUmlautsInString(c.language, s, c.toLower, c.skipAllUpper);
      return std::u16string(s.data(), s.data() + s.length());
    }
    case Accents:
      normalizeAccents(buffer.data(), length, c.toLower, c.skipAllUpper);
      break;
    case Lower:
      lowerCaseText(buffer.data(), length, c.skipAllUpper);
      break;
  }
  return std::u16string(buffer.begin(), buffer.begin() + length);
}

TEST(Normalize, Table) {
  const Case cases[] = {
      {"German Äpfel lower", Word, kGerman, u"Äpfel", 0, 1, 0, u"aepfel", 0},
      {"umlauts off, Normalize on", Accents, kGerman, u"Äpfel", 0, 1, 0, u"äpfel", 0},
      {"French Élève lower", Word, kFrench, u"Élève", 0, 1, 0, u"eleve", 0},
      {"French Élève as is", Word, kFrench, u"Élève", 0, 0, 0, u"eleve", 0},
      {"Eleve without lower", Word, kFrench, u"Eleve", 0, 0, 0, u"Eleve", 0},
      {"Eleve with lower", Word, kFrench, u"Eleve", 0, 1, 0, u"eleve", 0},
      {"all upper skipped", Word, kGerman, u"STRASSE", 0, 1, 1, u"STRASSE", 0},
      {"all upper not skipped", Word, kGerman, u"STRASSE", 0, 1, 0, u"strasse", 0},
      {"German Straße", Word, kGerman, u"Straße", 0, 1, 0, u"strasse", 0},
      {"no umlaut fits", Word, kGerman, u"äöü", 3, 1, 0, u"äöü", 6},
      {"two of three fit", Word, kGerman, u"äöü", 5, 0, 0, u"aeoeü", 6},
      {"exact fit", Word, kGerman, u"äö", 4, 0, 0, u"aeoe", 0},
      {"French keeps umlauts", Word, kFrench, u"Äpfel", 0, 1, 0, u"äpfel", 0},
      {"umlaut row 008C", Word, kGerman, u"\u008C", 0, 0, 0, u"oe", 0},
      {"U+0490 without lower", Accents, kFrench, u"\u0490", 0, 0, 0, u"\u0491", 0},
      {"U+0490 by the lower rule", Lower, kFrench, u"\u0490", 0, 0, 0, u"\u0491", 0},
      {"U+1E00 stays", Accents, kFrench, u"\u1E00", 0, 1, 0, u"\u1E00", 0},
      {"Cyrillic Ё without lower", Accents, kFrench, u"Ё", 0, 0, 0, u"ё", 0},
      {"Greek lower range", Lower, kFrench, u"\u0391\u03AB", 0, 0, 0, u"\u03B1\u03CB", 0},
      {"sign × becomes ÷ (the index stores it so)", Lower, kFrench, u"×", 0, 0, 0, u"÷", 0},
      {"sign × becomes ÷ in accents", Accents, kFrench, u"a×", 0, 1, 0, u"a÷", 0},
      {"Ā by the framework", Lower, kFrench, u"Ā", 0, 0, 0, u"ā", 0},
      {"empty word skipped", Word, kGerman, u"", 0, 1, 1, u"", 0},
      {"empty text lower", Lower, kGerman, u"", 0, 0, 1, u"", 0},
      {"mixed word not skipped", Lower, kGerman, u"WoRT", 0, 0, 1, u"wort", 0},
      {"string grows", String, kGerman, u"Straße", 0, 1, 0, u"strasse", 0},
      {"string expands an all-upper word", String, kGerman, u"ÄPFEL", 0, 1, 1, u"aepfel", 0},
      {"string keeps an all-upper word", String, kGerman, u"STRASSE", 0, 1, 1, u"STRASSE", 0},
      {"string of a French word", String, kFrench, u"Élève", 0, 0, 0, u"eleve", 0},
      // Latin Extended-A and -B lose their accents as Latin-1 does, in both routines.
      {"Czech caron and ring", Word, kFrench, u"Žlutoučký Hrončok", 0, 1, 0,
       u"zlutoucky hroncok", 0},
      {"Polish stroke and ogonek", Word, kFrench, u"Łukasz Jędrzejewski", 0, 1, 0,
       u"lukasz jedrzejewski", 0},
      {"Hungarian double acute", Word, kFrench, u"Szőke Űr", 0, 1, 0, u"szoke ur", 0},
      {"Romanian comma below (Extended-B)", Word, kFrench, u"Ștefănescu Țară", 0, 1, 0,
       u"stefanescu tara", 0},
      {"Croatian Đ, Maltese Ħ, Sami Ŧ", Word, kFrench, u"ĐorđevićĦħŦŧ", 0, 1, 0,
       u"dordevichhtt", 0},
      {"pinyin caron and Vietnamese horn", Word, kFrench, u"ǍǎǑǒƠơƯư", 0, 0, 0, u"aaoooouu", 0},
      {"German: Extended umlaut written out", Word, kGerman, u"ǕǞȫ", 0, 1, 0, u"ueaeoe", 0},
      {"French: Extended umlaut keeps its umlaut", Word, kFrench, u"ǕǞȫ", 0, 1, 0, u"üäö", 0},
      {"ligatures and own letters stay", Accents, kFrench, u"ĳœŋĸſə", 0, 1, 0, u"ĳœŋĸſə", 0},
      {"Extended capitals skipped", Word, kFrench, u"ŁUKASZ", 0, 1, 1, u"ŁUKASZ", 0},
      {"query string of Extended-A", String, kFrench, u"Hrončok", 0, 1, 1, u"hroncok", 0},
      {"query string of Extended-A, German", String, kGerman, u"Jędrzejewski", 0, 1, 1,
       u"jedrzejewski", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned result = 0;
    EXPECT_TRUE(run(c, result) == c.expect);
    EXPECT_EQ(c.result, result);
  }
}

// Every row of both tables is found by the binary search and no other character changes: over
// the whole UCS-2 range the accent step changes the 335 accent rows and U+0490, and the umlaut
// step expands the 27 umlaut rows.
TEST(Normalize, TablesAreCompleteAndFound) {
  unsigned accents = 0, umlauts = 0;
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    ZylClUniChar text[2] = {ZylClUniChar(static_cast<char16_t>(v)), ZylClUniChar()};
    normalizeAccents(text, 1, 0, 0);
    if (text[0].getValue() != v) ++accents;
    text[0] = ZylClUniChar(static_cast<char16_t>(v));
    unsigned length = 1;
    EXPECT_EQ(0u, expandUmlauts(text, length, 2));
    if (length == 2) ++umlauts;
  }
  EXPECT_EQ(336u, accents);
  EXPECT_EQ(35u, umlauts);
}

// The table follows the Unicode decompositions: a letter under several marks loses them all, a
// letter that an umlaut language writes out is written out under a further mark too (Ǿ as Ø,
// Ǽ and Ǣ as Æ, Ǻ as Å), and outside those languages ä, ö, ü keep their umlaut.
TEST(Normalize, LettersFollowTheirDecompositions) {
  struct Case {
    char16_t c;
    const char16_t *accent, *umlaut;  // after normalizeAccents; after expandUmlauts
  } cases[] = {
      {0x00C9, u"e", u"\u00C9"},  {0x1EA4, u"\u1EA4", u"\u1EA4"},  // É; Ấ lies beyond Latin Extended-B
      {0x01FE, u"o", u"oe"}, {0x01FF, u"o", u"oe"}, {0x01FC, u"a", u"ae"}, {0x01E2, u"a", u"ae"},
      {0x01FA, u"a", u"aa"}, {0x00D8, u"o", u"oe"}, {0x00C5, u"a", u"aa"}, {0x00DF, u"\u00DF", u"ss"},
      {0x00E4, u"\u00E4", u"ae"}, {0x01D6, u"\u00FC", u"ue"}, {0x0142, u"l", u"\u0142"},
      {0x01C5, u"\u01C5", u"\u01C5"},  // Dž: a digraph, no letter with a mark
      {0x0401, u"\u0451", u"\u0401"},
  };
  for (const Case &c : cases) {
    ZylClUniChar text[2] = {ZylClUniChar(c.c), ZylClUniChar()};
    normalizeAccents(text, 1, 0, 0);
    EXPECT_EQ(std::u16string(1, text[0].getValue()), std::u16string(c.accent)) << std::hex << int(c.c);
    text[0] = ZylClUniChar(c.c);
    unsigned length = 1;
    EXPECT_EQ(0u, expandUmlauts(text, length, 2));
    std::u16string written;
    for (unsigned i = 0; i < length; ++i) written += text[i].getValue();
    EXPECT_EQ(written, std::u16string(c.umlaut)) << std::hex << int(c.c);
  }
}

TEST(Normalize, UmlautLanguages) {
  for (uint8_t b : {29, 41, 85, 115}) EXPECT_TRUE(qsxIsUmlautLanguage(ZylClLanguage(b, 1))) << int(b);
  for (uint8_t b : {0, 31, 37, 47}) EXPECT_FALSE(qsxIsUmlautLanguage(ZylClLanguage(b, 1))) << int(b);
}

}  // namespace
