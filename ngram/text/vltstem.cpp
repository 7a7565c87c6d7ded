// The suffix stemmer: marks every prefix of a word that is an English stem of it.
//
// Design: a table of suffixes (tried in order) each with a class; per class thirteen ending rules
// (ending that stands before the suffix, condition on the letters before the ending, and whether
// the stem is stripped again, '+'). vlt_StemMarks walks from the whole word downwards and only
// re-strips prefixes marked 'O'. Invariants: (1) no stem shorter than 3 letters is marked; (2) no
// index reaches outside the 768-letter arrays (words are refused above 768 bytes).
#include "ngram/text/vltstem.h"

#include <cstring>

namespace {

// cls selects the row of kRules that is applied once the suffix is removed.
struct Suffix {
  const char *text;
  int cls;
};
// The empty suffix matches every word, so class 0 also strips words without a suffix: MAKE loses
// its E and meets MAKING at MAK.
const Suffix kSuffixes[] = {{"S", 1},   {"ED", 2},  {"ING", 3}, {"ER", 4},    {"OR", 4},   {"ERS", 4}, {"ORS", 4},
                            {"ION", 5}, {"IVE", 6}, {"ABLE", 7}, {"ABLED", 7}, {"MENT", 8}, {"", 0}};

// Each value is also a column of kRules, so the order must match the table. The NONE entries have
// no case in condition() and hold for any stem.
enum Cond { NOT_SIB, SIB, NONE, CONS, CONS2, VOWEL, ENDS_C, DOUBLED, ENDS_T, ENDS_T_SS, NONE10, NONE11, NONE12 };

// An empty ending is a rule that removes nothing more; only {} leaves the pointer null and
// switches the rule off.
struct Rule {
  const char *ending;  // null: the rule does not exist
  bool plus;
};
// kRules[class][rule]; the condition of rule j is Cond(j).
const Rule kRules[9][13] = {
    {{"", 0}, {"", 0}, {"FE", 0}, {"Y", 0}, {"E", 0}, {"E", 0}, {"", 0}, {"", 0}, {"E", 0}, {"", 0}, {"E", 0}, {"", 0}, {"", 0}},
    {{"", 1}, {"E", 0}, {"VE", 0}, {"IE", 0}, {"E", 0}, {"E", 0}, {"", 0}, {"", 0}, {}, {}, {}, {}, {}},
    {{"", 0}, {"", 0}, {}, {"I", 0}, {"", 0}, {"", 0}, {"K", 0}, {"!", 0}, {}, {}, {}, {}, {}},
    {{"", 0}, {"", 0}, {}, {"Y", 0}, {"", 0}, {"E", 0}, {"K", 0}, {"!", 0}, {}, {}, {}, {}, {}},
    {{"", 1}, {"", 0}, {}, {"Y", 0}, {"", 0}, {"", 0}, {"K", 0}, {"!", 0}, {}, {}, {}, {}, {}},
    {{}, {}, {}, {}, {}, {}, {}, {}, {"", 0}, {"", 0}, {"AT", 0}, {"AT", 0}, {}},
    {{}, {}, {}, {}, {}, {}, {}, {}, {"", 0}, {"", 0}, {"AT", 0}, {"AT", 0}, {}},
    {{}, {}, {}, {}, {}, {}, {}, {}, {"", 0}, {"", 0}, {"", 1}, {"", 1}, {}},
    {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {"", 1}, {"", 1}, {}},
};

// Anything but the five capital vowels counts, Y included. An index before the word answers false,
// which callers that negate the result read as a vowel.
bool isConsonantAt(const uint8_t *s, int i) {
  if (i < 0) return false;
  uint8_t c = s[i];
  return !(c == 'A' || c == 'I' || c == 'U' || c == 'E' || c == 'O');
}

// An O after a consonant belongs here too: POTATOES gives POTATO through the E rule of class 1,
// while RADIOS just loses its S.
bool sibilant(const uint8_t *s, int n) {
  if (n >= 2 && s[n - 1] == 'H' && (s[n - 2] == 'S' || s[n - 2] == 'C')) return true;
  if (n >= 1 && (s[n - 1] == 'S' || s[n - 1] == 'X' || s[n - 1] == 'Z')) return true;
  return n >= 1 && s[n - 1] == 'O' && isConsonantAt(s, n - 2);
}

// n is the length of the stem left after suffix and ending are removed.
bool condition(int cond, int cls, const uint8_t *s, int n, uint8_t endingLetter) {
  switch (cond) {
    case NOT_SIB: return !sibilant(s, n);
    case SIB: return sibilant(s, n);
    case CONS: case CONS2: return n >= 1 && isConsonantAt(s, n - 1);
    case VOWEL: return n >= 1 && !isConsonantAt(s, n - 1);
    case ENDS_C: return n >= 1 && s[n - 1] == 'C';
    case ENDS_T: return n >= 1 && s[n - 1] == 'T';
    case ENDS_T_SS: return (n >= 1 && s[n - 1] == 'T') || (n >= 2 && s[n - 1] == 'S' && s[n - 2] == 'S');
    case DOUBLED:
      // Consonant, vowel, consonant at the end. In classes 2 to 4 the removed letter must repeat
      // the last one: STOPPED loses ED, then P, and leaves STOP. The test at n - 3 fails for stems
      // under three letters.
      if (!(n >= 1 && isConsonantAt(s, n - 1) && !isConsonantAt(s, n - 2) && isConsonantAt(s, n - 3))) return false;
      return !(cls == 2 || cls == 3 || cls == 4) || endingLetter == s[n - 1];
    default: return true;
  }
}

}  // namespace

// '!' in an ending matches any letter. A non-empty ending must leave at least one letter before
// it.
bool vlt_EndsWith(const uint8_t *letters, int count, const char *ending) {
  int e = static_cast<int>(std::strlen(ending));
  if (e == 0) return true;
  if (count <= e) return false;
  for (int i = 0; i < e; ++i)
    if (ending[i] != '!' && letters[count - e + i] != static_cast<uint8_t>(ending[i])) return false;
  return true;
}

// Every matching suffix and rule is tried, not just the first. WORKERS marks WORKER and WORK, both
// 'O', and so meets WORKING at WORK.
int vlt_StemMarks(const uint8_t *letters, int n, uint8_t *marks, const uint8_t *qLetters, int qCount,
                  const uint8_t *qMarks) {
  if (n <= 0) return 0;
  std::memset(marks, 0, static_cast<size_t>(n));
  marks[n - 1] = 'Y';
  // qMarks is null while the query itself is being marked; then nothing is shared and all stems
  // get marked.
  auto shared = [&](int len) {
    return qMarks && len <= qCount && qMarks[len - 1] && std::memcmp(letters, qLetters, static_cast<size_t>(len)) == 0;
  };
  if (shared(n)) return 1;
  int m = n;
  while (m > 0) {
    for (const Suffix &sx : kSuffixes) {
      if (!vlt_EndsWith(letters, m, sx.text)) continue;
      int before = m - static_cast<int>(std::strlen(sx.text));
      for (int j = 0; j < 13; ++j) {
        const Rule &r = kRules[sx.cls][j];
        if (!r.ending) continue;
        if (!vlt_EndsWith(letters, before, r.ending)) continue;
        int el = static_cast<int>(std::strlen(r.ending));
        int L = before - el;
        uint8_t endingLetter = el > 0 ? letters[before - 1] : 0;
        if (!condition(j, sx.cls, letters, L, endingLetter)) continue;
        if (L < 3) continue;  // invariant 1
        // An 'O' is never lowered to 'Y', or the prefix would miss its second stripping.
        if (marks[L - 1] != 'O') marks[L - 1] = r.plus ? 'O' : 'Y';
        if (shared(L)) return 1;
      }
    }
    // Stems are never longer than the prefix they come from and m always falls, so the walk ends.
    --m;
    while (m > 0 && marks[m - 1] != 'O') --m;
  }
  return 0;
}

// Takes one byte per character, the second at width 3, else the first; an incomplete last
// character is dropped.
int vlt_StemLetters(const vlt_uchar *word, int length, int width, uint8_t *letters) {
  int n = 0;
  for (int i = 0; i + width <= length && n < VLT_STEM_MAX; i += width)
    letters[n++] = width == 3 ? word[i + 1] : word[i];
  return n;
}

int vlt_StemLettersU8(const vlt_uchar *word, int length, uint8_t *letters) {
  int n = 0;
  for (int i = 0; i + 3 <= length && n < VLT_STEM_MAX; i += 3) {
    uint8_t b = word[i + 1];
    // Folds 0x40-0xFF onto 0x40-0x7F and leaves lower values alone: 0xC1 becomes 0x41.
    letters[n++] = static_cast<uint8_t>((b & 0x3F) + (b >= 0x40 ? 0x40 : 0));
  }
  return n;
}

// The call without docWord must come first: it fills the letters, count and marks that later calls
// compare against.
int vlt_StemMatch(VLT_STEMWORK *work, int width, int *shortest, const vlt_uchar *docWord, int docLen,
                  int utf8, VLT_STATUS *gsp) {
  if (!work || work->wordLen < 1 || work->wordLen > VLT_STEM_MAX || docLen > VLT_STEM_MAX || width < 1) {
    vlt_SetError(gsp, 17, 1308);
    return -1;
  }
  if (!docWord) {
    work->count = static_cast<int16_t>(vlt_StemLetters(work->word, work->wordLen, width, work->letters));
    vlt_StemMarks(work->letters, work->count, work->marks, nullptr, 0, nullptr);
    int i = 0;
    while (i < work->count && !work->marks[i]) ++i;
    // The first mark belongs to the shortest stem: MAKING at width 2 has it at index 2, so 3
    // characters and 6 bytes. The limit gives 0 when no letter was extracted.
    int chars = i + 1 < work->count ? i + 1 : work->count;
    if (shortest) *shortest = width * chars;
    return 0;
  }
  // Local arrays keep the query's record unchanged, so it serves any number of document words.
  uint8_t letters[VLT_STEM_MAX], marks[VLT_STEM_MAX];
  int n = utf8 ? vlt_StemLettersU8(docWord, docLen, letters) : vlt_StemLetters(docWord, docLen, width, letters);
  return vlt_StemMarks(letters, n, marks, work->letters, work->count, work->marks);
}
