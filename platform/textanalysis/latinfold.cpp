// The accent and umlaut table of the Latin letters, made from the Unicode decompositions.
#include "platform/textanalysis/latinfold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstring>

namespace {

// The base letter a character's name says it is written with: "LATIN SMALL LETTER L WITH
// STROKE" -> 'l'. 0 for any other name.
char16_t namedBase(UChar32 c) {
  char name[128];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = u_charName(c, U_UNICODE_CHAR_NAME, name, sizeof name, &err);
  if (U_FAILURE(err) || n <= 0) return 0;
  for (const char *head : {"LATIN CAPITAL LETTER ", "LATIN SMALL LETTER "}) {
    const size_t h = std::strlen(head);
    if (std::strncmp(name, head, h) != 0) continue;
    const char *letter = name + h;
    // A digraph ("D WITH SMALL LETTER Z WITH CARON") is no letter with a mark.
    if (letter[0] >= 'A' && letter[0] <= 'Z' && std::strncmp(letter + 1, " WITH ", 6) == 0 &&
        !std::strstr(letter, "LETTER"))
      return static_cast<char16_t>(letter[0] - 'A' + 'a');
  }
  return 0;
}

// The few letters with neither a decomposition nor a name of the form "X WITH ...".
char16_t exception(UChar32 c) {
  switch (c) {
  case 0x00C6: case 0x00E6: return u'a';  // æ
  case 0x00D0: case 0x00F0: return u'd';  // eth
  case 0x0131: return u'i';               // dotless i
  case 0x0237: return u'j';               // dotless j
  case 0x0189: return u'd';               // African D
  case 0x0244: return u'u';               // U bar
  case 0x024A: case 0x024B: return u'q';  // q with hook tail
  default: return 0;
  }
}

bool isUmlautBase(char16_t b) { return b == u'a' || b == u'o' || b == u'u'; }

ZylClLatinFold make() {
  ZylClLatinFold t{};
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(err);
  for (UChar32 c = ZylClLatinFold::kFirst; c <= ZylClLatinFold::kLast; ++c) {
    ZylClLatinFold::Row &row = t.rows[c - ZylClLatinFold::kFirst];
    // The decomposition: a first character and the marks after it.
    icu::UnicodeString d;
    if (nfd && U_SUCCESS(err)) {
      UErrorCode e = U_ZERO_ERROR;
      d = nfd->normalize(icu::UnicodeString(c), e);
      if (U_FAILURE(e)) d = icu::UnicodeString(c);
    } else {
      d = icu::UnicodeString(c);
    }
    UChar32 first = d.char32At(0);
    bool diaeresis = false, ring = false, marks = d.length() > 1;
    for (int32_t i = 1; i < d.length(); ++i) {
      const UChar32 m = d.char32At(i);
      if (u_charType(m) != U_NON_SPACING_MARK) marks = false;
      diaeresis = diaeresis || m == 0x0308;
      ring = ring || (m == 0x030A && i == 1);
    }
    if (!marks) first = c;  // no decomposition into a letter and marks
    // The letter the first character is: an ASCII letter, or one that its name or the
    // exceptions tell (ø of ǿ, æ of ǽ).
    char16_t base = 0;
    if (first < 0x80 && u_isalpha(first)) base = static_cast<char16_t>(u_tolower(first));
    else if (!(base = exception(first))) base = namedBase(first);
    if (!base) continue;
    const bool ae = first == 0x00C6 || first == 0x00E6, oe = first == 0x00D8 || first == 0x00F8;
    if (isUmlautBase(base) && diaeresis && marks) {
      // ä, ö, ü keep their umlaut outside the umlaut languages; a further mark goes.
      const bool plain = d.length() == 2;
      if (!plain) row.accent = static_cast<char16_t>(base == u'a' ? 0x00E4 : base == u'o' ? 0x00F6 : 0x00FC);
      row.umlaut[0] = base;
      row.umlaut[1] = u'e';
      continue;
    }
    if (c != base) row.accent = base;
    if (ae || oe) {
      row.umlaut[0] = ae ? u'a' : u'o';
      row.umlaut[1] = u'e';
    } else if (base == u'a' && ring) {
      row.umlaut[0] = u'a';
      row.umlaut[1] = u'a';
    }
  }
  // ß has no accent to lose; the umlaut languages write it as ss.
  ZylClLatinFold::Row &sharp = t.rows[0x00DF - ZylClLatinFold::kFirst];
  sharp.umlaut[0] = sharp.umlaut[1] = u's';
  return t;
}

}  // namespace

const ZylClLatinFold::Row *ZylClLatinFold::extra(char16_t c) {
  static const Row oe{0, {u'o', u'e'}};
  return c == 0x008C || c == 0x009C ? &oe : nullptr;
}

const ZylClLatinFold &zylLatinFold() {
  static const ZylClLatinFold table = make();
  return table;
}
