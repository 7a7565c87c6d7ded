// qsxcstrd: the engine string QSXString, the engine's code-page knowledge and the byte-table
// conversions of document text.
//
// Design. A QSXString is a byte string with a CCSID tag; the tag never converts by itself. The
// conversions bring text into the system code page 819 (convertToSystemCompatibleCodepage), into
// the code pages the linguistic plug-in accepts (convertToJuxCodepage), between 500 and 819, and
// from UCS-2 into single-byte pages (the convertUCS2To family, row by row of the Unicode high
// byte). The byte tables are built once from the common library's published code-page data
// (cptables.cpp).
//
// convertToSystemCompatibleCodepage: 1208 is only retagged; UCS-2 of either byte order keeps the
// low byte of every unit whose high byte is 0 and a blank otherwise, and ends at the first zero
// byte; ASCII pages (and ASCII-based double-byte pages) are retagged; EBCDIC pages (and
// EBCDIC-based double-byte pages) go through the 500-to-819 table; anything else throws 1073.
//
// convertToJuxCodepage: 858/4946 → 850, 923 → 819, 924 → 500 by relabelling; UTF-8 is decoded to
// UCS-2 (convertUTF8toUCS2, units high byte first) and, like UCS-2 13488, converted by language
// (17919 → 866, 2511 → 864, 8422 → 862, 19311 → 874, others 850; failure: warning 2000); the
// accepted pages stay; pages of the plug-in table are converted through its row; others 1072.
//
// Bounds: every conversion writes at most as many bytes as it reads (UCS-2 halves, UTF-8 decodes
// into a temporary of as many units as input bytes, then one byte per unit), so the caller's
// buffer of the input's length always suffices.
#include "services/records/string.h"

#include <cctype>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

#include "common/codepage/converter.h"
#include "common/fs/byteorder.h"
#include "services/error/exception.h"
#include "services/records/config.h"
#include "services/records/cptables.h"

namespace {

// Keeps text as raw bytes beside a code-page tag, and offers searching, editing and conversion on
// top of that pair. Searches and edits ignore the tag, while the conversions read it to choose a
// path and update it together with the bytes, so a wrong tag leads to a wrong conversion. The
// UCS-2 converters share one loop driven by small descriptors. The plain functions at the end work
// on untagged buffers, take their rows from g_conv_tab through a document table of their own, and
// report by return code and reason text instead of exceptions.
const char kModule[] = "qsxcstrd";

// Scans linearly and takes the length from the array type, so the tables need no sorting and a new
// entry can go anywhere in its list.
template <size_t N> bool inList(const unsigned short (&list)[N], unsigned short v) {
  for (unsigned short x : list)
    if (x == v) return true;
  return false;
}

// convertToSystemCompatibleCodepage tests the ASCII list before this one, so a number entered in
// both would be relabelled without its bytes being converted.
const unsigned short kEbcdic[] = {37,  256, 273, 277, 278,  280,  284,  285,  297,  420,  424,  500,
                                  838, 870, 871, 875, 935,  937,  1025, 1026, 1112, 1122, 1123, 1130};

const unsigned short kAscii[] = {437,  806,  813,  819,  850,  852,  855,  857,  858,  860,  861,
                                 862,  863,  864,  865,  866,  869,  874,  878,  912,  915,  916,
                                 920,  921,  922,  923,  924,  950,  1046, 1089, 1124, 1125, 1129,
                                 1131, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 1381};

// Feeds bLinguisticLanguageSupport alone. convertToJuxCodepage does not consult it: a language
// missing here still converts, to 850.
const unsigned short kLanguages[] = {2511,  3820,  4029,  4030,  4714,  4839,  4841,
                                     5997,  6011,  6156,  6754,  7011,  7013,  8422,
                                     9752,  9771,  10564, 11438, 14034, 14122, 14134,
                                     14138, 16072, 16077, 17919, 18835, 19311};

// Looked up after the relabelling and after the Unicode branch of convertToJuxCodepage, which is
// why 858, 1208 and 13488 need no entry. 819 and 500 are absent too, so text in those pages goes
// on to the plug-in table.
const unsigned short kJuxAccepted[] = {850, 852, 855, 857, 862, 864, 866, 869, 874, 921, 922,
                                       950, 1125, 1131, 1381, 932, 933, 942, 943, 948, 949, 970,
                                       1363, 1383, 1388, 5026, 5035, 5039};

// The cast matters because isspace is undefined for negative values, which bytes from 0x80 up give
// where char is signed. The test looks at the byte and not at the CCSID: an EBCDIC blank, 0x40, is
// '@' in ASCII and is not white space in the C locale, so stripping and word splitting suit
// ASCII-based text.
bool isWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and tests

QSXString::QSXString() = default;
QSXString::QSXString(const std::string &text) : text_(text) {}
QSXString::QSXString(const std::string &text, QSXEnumCCSID ccsid) : text_(text), ccsid_(ccsid) {}
QSXString::QSXString(const char *text) : text_(text ? text : "") {}
QSXString::QSXString(const char *text, QSXEnumCCSID ccsid)
    : text_(text ? text : ""), ccsid_(ccsid) {}
QSXString::QSXString(const char *bytes, unsigned long length)
    : text_(bytes ? std::string(bytes, length) : std::string(length, ' ')) {}
QSXString::QSXString(const char *bytes, QSXEnumCCSID ccsid, unsigned long length)
    : text_(bytes ? std::string(bytes, length) : std::string(length, ' ')), ccsid_(ccsid) {}
QSXString::~QSXString() = default;

bool QSXString::isCodepageEBCDIC(unsigned short ccsid) { return inList(kEbcdic, ccsid); }
bool QSXString::isCodepageASCII(unsigned short ccsid) { return inList(kAscii, ccsid); }
// Plain 13488 counts as low byte first here. Data that is high byte first must therefore carry
// 65500, as convertToJuxCodepage does for the output of its UTF-8 decoder.
bool QSXString::isCodepageUnicodeLittleEndian(unsigned short ccsid) {
  return ccsid == 13488 || ccsid == 65501;
}
bool QSXString::isCodepageUnicodeBigEndian(unsigned short ccsid) { return ccsid == 65500; }
bool QSXString::bLinguisticLanguageSupport(unsigned short language) {
  return inList(kLanguages, language);
}

bool isCodepageEBCDIC(unsigned short ccsid) { return QSXString::isCodepageEBCDIC(ccsid); }
bool isCodepageASCII(unsigned short ccsid) { return QSXString::isCodepageASCII(ccsid); }
bool bLinguisticLanguageSupport(unsigned short language) {
  return QSXString::bLinguisticLanguageSupport(language);
}

// ---------------------------------------------------------------------------------------------
// String operations (1-based positions, 0 for not found)

unsigned long QSXString::indexOf(const QSXString &s, unsigned long start) const {
  return indexOf(s.getData(), start);
}

// Turns the 1-based start into a std::string offset and back: in "abcabc", searching "bc" from 3
// looks from offset 2, finds offset 4 and answers 5. Start 0 means 1. A null or empty search
// string answers 0, so includes("") is false.
unsigned long QSXString::indexOf(const char *s, unsigned long start) const {
  if (!s || start == 0) start = 1;
  if (!s || !*s || start > text_.size()) return 0;
  size_t at = text_.find(s, start - 1);
  return at == std::string::npos ? 0 : static_cast<unsigned long>(at + 1);
}

unsigned long QSXString::indexOf(char c, unsigned long start) const {
  if (start == 0) start = 1;
  if (start > text_.size()) return 0;
  size_t at = text_.find(c, start - 1);
  return at == std::string::npos ? 0 : static_cast<unsigned long>(at + 1);
}

namespace {

// pos is a 0-based offset into the scanned text; callers add 1 before handing it out as a
// position.
struct Word {
  size_t pos, len;
};

// Splits at runs of white space without copying characters: " ab  c" gives {1, 2} and {5, 1}.
// Blank or empty text gives no words. The offsets hold only while the scanned string is unchanged.
std::vector<Word> wordsOf(const std::string &t) {
  std::vector<Word> w;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && isWhite(t[i])) ++i;
    if (i >= t.size()) break;
    size_t b = i;
    while (i < t.size() && !isWhite(t[i])) ++i;
    w.push_back(Word{b, i - b});
  }
  return w;
}

// Index (0-based) of the first word where the phrase's words match, or npos.
size_t phraseAt(const std::string &text, const std::string &phrase, unsigned long startWord,
                std::vector<Word> &tw) {
  // The text's words go back through tw, because indexOfPhrase needs the byte offset of the
  // matching word as well as its number.
  tw = wordsOf(text);
  std::vector<Word> pw = wordsOf(phrase);
  // A phrase without words is not found, rather than matching everywhere.
  if (pw.empty() || tw.size() < pw.size()) return std::string::npos;
  size_t first = startWord ? startWord - 1 : 0;
  // Words are compared byte for byte, so case counts but the width of the gaps does not. In "the
  // big  red car" the phrase "big red" matches at i = 1, which indexOfPhrase reports as position 5
  // and wordIndexOfPhrase as word 2.
  for (size_t i = first; i + pw.size() <= tw.size(); ++i) {
    bool all = true;
    for (size_t k = 0; k < pw.size() && all; ++k)
      all = text.compare(tw[i + k].pos, tw[i + k].len, phrase, pw[k].pos, pw[k].len) == 0;
    if (all) return i;
  }
  return std::string::npos;
}

} // namespace

unsigned long QSXString::indexOfPhrase(const QSXString &phrase, unsigned long startWord) const {
  std::vector<Word> tw;
  size_t i = phraseAt(text_, phrase.text_, startWord, tw);
  return i == std::string::npos ? 0 : static_cast<unsigned long>(tw[i].pos + 1);
}

unsigned long QSXString::wordIndexOfPhrase(const QSXString &phrase,
                                           unsigned long startWord) const {
  std::vector<Word> tw;
  size_t i = phraseAt(text_, phrase.text_, startWord, tw);
  return i == std::string::npos ? 0 : static_cast<unsigned long>(i + 1);
}

unsigned long QSXString::indexOfAnyOf(const char *chars, unsigned long start) const {
  if (start == 0) start = 1;
  if (!chars || start > text_.size()) return 0;
  size_t at = text_.find_first_of(chars, start - 1);
  return at == std::string::npos ? 0 : static_cast<unsigned long>(at + 1);
}

// A null set excludes nothing, so the character at start itself qualifies and start is returned.
// indexOfAnyOf treats a null set the opposite way and answers 0.
unsigned long QSXString::indexOfAnyBut(const char *chars, unsigned long start) const {
  if (start == 0) start = 1;
  if (start > text_.size()) return 0;
  size_t at = text_.find_first_not_of(chars ? chars : "", start - 1);
  return at == std::string::npos ? 0 : static_cast<unsigned long>(at + 1);
}

namespace {
// Gives the 0-based offset where a backward search begins. Start 0, or one past the end, means the
// last character. The callers return early on empty text, so the offset they use refers to a real
// character.
size_t backFrom(const std::string &t, unsigned long start) {
  if (start == 0 || start > t.size()) return t.empty() ? 0 : t.size() - 1;
  return start - 1;
}
} // namespace

// The start limits where a match may begin, not where it ends: in "abcabc" with start 5, "bc" is
// found at 5 although it reaches position 6.
unsigned long QSXString::lastIndexOf(const char *s, unsigned long start) const {
  if (!s || !*s || text_.empty()) return 0;
  size_t at = text_.rfind(s, backFrom(text_, start));
  return at == std::string::npos ? 0 : static_cast<unsigned long>(at + 1);
}

unsigned long QSXString::lastIndexOf(char c, unsigned long start) const {
  if (text_.empty()) return 0;
  size_t at = text_.rfind(c, backFrom(text_, start));
  return at == std::string::npos ? 0 : static_cast<unsigned long>(at + 1);
}

unsigned long QSXString::lastIndexOfAnyOf(const char *chars, unsigned long start) const {
  if (!chars || text_.empty()) return 0;
  size_t at = text_.find_last_of(chars, backFrom(text_, start));
  return at == std::string::npos ? 0 : static_cast<unsigned long>(at + 1);
}

unsigned long QSXString::lastIndexOfAnyBut(const char *chars, unsigned long start) const {
  if (text_.empty()) return 0;
  size_t at = text_.find_last_not_of(chars ? chars : "", backFrom(text_, start));
  return at == std::string::npos ? 0 : static_cast<unsigned long>(at + 1);
}

// The text's end is taken from its size, so NUL bytes inside the text count as characters, while
// the pattern ends at its first NUL. A null pattern matches just the empty text.
bool QSXString::isLike(const char *pattern, char zeroOrMore, char anyChar) const {
  if (!pattern) return text_.empty();
  // Iterative wildcard match with one back-track point.
  const char *t = text_.c_str(), *tEnd = t + text_.size(), *p = pattern;
  const char *star = nullptr, *mark = nullptr;
  while (t < tEnd) {
    // The wildcard is excluded here even when the text holds the same character. Otherwise a '*'
    // in the text would consume the pattern's '*' as an ordinary character and lose its meaning.
    if (*p && (*p == anyChar || *p == *t) && *p != zeroOrMore) {
      ++p;
      ++t;
    } else if (*p == zeroOrMore) {
      // The run starts out empty and its place is remembered. A later wildcard replaces this
      // back-track point, which is enough because whatever the earlier one matched can stay as it
      // is.
      star = p++;
      mark = t;
    } else if (star) {
      // On a mismatch the last wildcard takes one more character and the rest of the pattern is
      // tried again. For "aab" and "*ab", the first try fails at the second 'a', mark moves to 1,
      // and "ab" then matches to the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (*p == zeroOrMore) ++p;
  // With the text used up, just trailing wildcards may remain, since they can match nothing; other
  // leftover pattern characters mean no match.
  return *p == 0;
}

// The index counts the characters left in front of the insertion, so it is used directly as an
// offset. Inserting "X" at 4 into "ab" first pads to "ab  " and gives "ab  X".
QSXString &QSXString::insert(const char *s, unsigned long index, char pad) {
  if (!s) return *this;
  if (index > text_.size()) text_.append(index - text_.size(), pad);
  text_.insert(index, s);
  return *this;
}

// Here the index is the 1-based position of the first overwritten character, unlike in insert.
// Overlaying "XY" on "abc" at 3 gives "abXY", and at 6 gives "abc  XY". Text behind the overlaid
// part stays.
QSXString &QSXString::overlayWith(const char *s, unsigned long index, char pad) {
  if (!s) return *this;
  if (index == 0) index = 1;
  size_t at = index - 1, n = std::strlen(s);
  if (at > text_.size()) text_.append(at - text_.size(), pad);
  if (at + n > text_.size()) text_.resize(at + n, pad);
  text_.replace(at, n, s);
  return *this;
}

// A null replacement deletes the matches, and a null or empty pattern changes nothing. A start
// beyond the text finds nothing.
QSXString &QSXString::change(const char *pattern, const char *replacement, unsigned long start,
                             unsigned long count) {
  if (!pattern || !*pattern) return *this;
  std::string rep = replacement ? replacement : "";
  size_t n = std::strlen(pattern), at = start ? start - 1 : 0;
  unsigned long done = 0;
  while (at <= text_.size() && (count == 0 || done < count)) {
    at = text_.find(pattern, at);
    if (at == std::string::npos) break;
    text_.replace(at, n, rep);
    // Continuing behind the inserted text keeps replacements from being searched again, so
    // changing "a" to "aa" ends instead of growing forever.
    at += rep.size();
    ++done;
  }
  return *this;
}

QSXString &QSXString::stripLeading() {
  size_t i = 0;
  while (i < text_.size() && isWhite(text_[i])) ++i;
  text_.erase(0, i);
  return *this;
}

QSXString &QSXString::stripTrailing() {
  size_t n = text_.size();
  while (n > 0 && isWhite(text_[n - 1])) --n;
  text_.resize(n);
  return *this;
}

QSXString &QSXString::strip() { return stripLeading().stripTrailing(); }

// Appends the bytes of s as they are and keeps this string's tag. Operands in different code pages
// must be brought to one page first, or the result mixes encodings under a single tag. Both
// operator+ forms build on the += operators and so behave alike.
QSXString &QSXString::operator+=(const QSXString &s) {
  text_ += s.text_;
  return *this;
}

QSXString &QSXString::operator+=(const char *s) {
  if (s) text_ += s;
  return *this;
}

QSXString operator+(const QSXString &a, const QSXString &b) {
  QSXString r(a);
  r += b;
  return r;
}

QSXString operator+(const QSXString &a, const char *b) {
  QSXString r(a);
  r += b;
  return r;
}

// write with an explicit length is used so that NUL bytes inside the text do not cut the output
// short.
std::ostream &operator<<(std::ostream &os, const QSXString &s) {
  os << "Value of the String: ";
  os.write(s.getData(), static_cast<std::streamsize>(s.length()));
  os << " CCSID: " << static_cast<unsigned>(s.get_CCSID()) << "\n";
  return os;
}

// Expects the text on one line and the number after it, which is not the labelled layout
// operator<< writes. A line too long for the buffer sets failbit in getline, the later reads then
// do nothing, and s keeps its old value.
std::istream &operator>>(std::istream &is, QSXString &s) {
  char line[256];
  is.getline(line, sizeof line);
  unsigned long ccsid = 0;
  is >> ccsid;
  char end = 0;
  is.get(end);
  if (is.good() || (is.eof() && !is.fail())) {
    // The mask keeps the low 16 bits, so an input of 66355 is stored as 819.
    s = QSXString(std::string(line), static_cast<QSXEnumCCSID>(ccsid & 0xFFFF));
  } else {
    is.setstate(std::ios::failbit);
  }
  return is;
}

// ---------------------------------------------------------------------------------------------
// Conversions in place

void QSXString::convertToSystemCompatibleCodepage() {
  unsigned short c = ccsid_;
  if (c == QSX_CCSID_UTF8) {
    ccsid_ = QSX_CCSID_SYSTEM;
    return;
  }
  if (isCodepageUnicodeLittleEndian(c) || isCodepageUnicodeBigEndian(c)) {
    bool little = isCodepageUnicodeLittleEndian(c);
    std::string out;
    out.reserve(text_.size() / 2);
    // Stepping by whole units leaves out an odd last byte. Tagged 13488, the bytes 41 00 42 04 43
    // 00 become "A C": the middle unit is 0x0442, whose high byte is not 0.
    for (size_t i = 0; i + 1 < text_.size(); i += 2) {
      unsigned char lo = static_cast<unsigned char>(text_[little ? i : i + 1]);
      unsigned char hi = static_cast<unsigned char>(text_[little ? i + 1 : i]);
      char b = hi == 0 ? static_cast<char>(lo) : ' ';
      if (b == 0) break;
      out.push_back(b);
    }
    text_.swap(out);
    ccsid_ = QSX_CCSID_SYSTEM;
    return;
  }
  // A null pointer means the page is not a known double-byte page, so both tests below check it
  // before reading the flags.
  const QSXDbcsCodePage *dbcs = isCodePageDbcs(c);
  if (isCodepageASCII(c) || (dbcs && dbcs->asciiMixed)) {
    ccsid_ = QSX_CCSID_SYSTEM;
    return;
  }
  if (isCodepageEBCDIC(c) || (dbcs && dbcs->ebcdicMixed)) {
    const uint8_t *t = qsxcp::table500to819();
    // The index must be unsigned: EBCDIC letters lie above 0x80 and would index in front of the
    // table where char is signed.
    for (char &ch : text_) ch = static_cast<char>(t[static_cast<unsigned char>(ch)]);
    ccsid_ = QSX_CCSID_SYSTEM;
    return;
  }
  std::string ccsidText = std::to_string(c);
  // Reached before anything was modified, so text and tag are unchanged when the exception leaves.
  QSX_THROW(kModule, "QSXString::convertToSystemCompatibleCodepage()", 1073, ccsidText.c_str());
}

// Does nothing unless the tag is exactly 500; other EBCDIC pages such as 37 are left alone.
// Because the tag changes along with the bytes, a second call cannot convert twice.
// convertToCodepage500 works the same way in the other direction.
void QSXString::convertToCodepage819() {
  if (ccsid_ != QSX_CCSID_EBCDIC_INTERNATIONAL) return;
  const uint8_t *t = qsxcp::table500to819();
  for (char &ch : text_) ch = static_cast<char>(t[static_cast<unsigned char>(ch)]);
  ccsid_ = QSX_CCSID_SYSTEM;
}

void QSXString::convertToCodepage500() {
  if (ccsid_ != QSX_CCSID_SYSTEM) return;
  const uint8_t *t = qsxcp::table819to500();
  for (char &ch : text_) ch = static_cast<char>(t[static_cast<unsigned char>(ch)]);
  ccsid_ = QSX_CCSID_EBCDIC_INTERNATIONAL;
}

// Stops at the first NUL, so text behind one keeps its case. tolower follows the C locale and sees
// single bytes, whatever the CCSID says.
void QSXString::lowerCase() {
  for (char &ch : text_) {
    if (ch == 0) break;
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
}

// Works on copies of the text, length and tag and stores them at the end, so a warning thrown by
// the buffer form leaves this string as it was. The buffer form can shorten the text, hence the
// resize before the swap.
void QSXString::convertToJuxCodepage(QSXLanguage language) {
  unsigned long length = static_cast<unsigned long>(text_.size());
  QSXEnumCCSID ccsid = ccsid_;
  std::string buffer(text_);
  convertToJuxCodepage(buffer.empty() ? nullptr : &buffer[0], length, ccsid, language);
  if (length < buffer.size()) buffer.resize(length);
  text_.swap(buffer);
  ccsid_ = ccsid;
}

void QSXString::convertToJuxCodepage(char *buffer, unsigned long &length, QSXEnumCCSID &ccsid,
                                     QSXLanguage language) {
  static const char kFn[] =
      "QSXString::convertToJuxCodepage(char*,unsigned long&,QSXEnumCCSID&,QSXLanguage)";
  unsigned short c = ccsid;
  // 1. Relabelling.
  if (c == 858 || c == 4946) c = 850;
  else if (c == 923) c = 819;
  else if (c == 924) c = 500;
  // Written back before the page is looked up, so a caller of the buffer form sees the relabelled
  // number even if warning 1072 follows.
  ccsid = static_cast<QSXEnumCCSID>(c);

  // 2. UTF-8 and UCS-2 by language.
  if (c == QSX_CCSID_UTF8 || c == QSX_CCSID_UCS2) {
    // Declared outside the UTF-8 branch because src points into it until the converter has run.
    std::vector<unsigned short> units;
    const char *src = buffer;
    unsigned long bytes = length;
    QSXEnumCCSID order = QSX_CCSID_UCS2;
    if (c == QSX_CCSID_UTF8) {
      units.resize(length ? length : 1);
      // On entry end marks the room available, and afterwards the end of the decoded units. The
      // UTF-8 bytes C3 A9 give one unit, 0x00E9, so bytes becomes 2 and the final length 1.
      unsigned short *end = units.data() + units.size();
      (void)convertUTF8toUCS2(buffer, length, units.data(), &end);
      src = reinterpret_cast<const char *>(units.data());
      bytes = static_cast<unsigned long>(end - units.data()) * 2;
      order = QSX_CCSID_UCS2_BIG_ENDIAN; // the decoder stores high byte first
    }
    typedef bool (*Conv)(const char *, unsigned long, QSXEnumCCSID, char *, unsigned long *);
    Conv conv = &QSXString::convertUCS2To850;
    unsigned short target = 850;
    // The language matters in this branch alone; for other source pages the target depends on the
    // page.
    switch (static_cast<unsigned short>(language)) {
    case 17919: conv = &QSXString::convertUCS2To866; target = 866; break;
    case 2511: conv = &QSXString::convertUCS2To864; target = 864; break;
    case 8422: conv = &QSXString::convertUCS2To862; target = 862; break;
    case 19311: conv = &QSXString::convertUCS2To874; target = 874; break;
    default: break;
    }
    // An odd byte count is not UCS-2: the converter fails, and so does this (warning 2000).
    std::vector<char> out(bytes / 2 + 1);
    unsigned long count = 0;
    if (!conv(src, bytes, order, out.data(), &count))
      QSX_THROW_WARNING(kModule, kFn, 2000, std::to_string(c).c_str());
    // The member form passes a null buffer for empty text, so memcpy is skipped when there is
    // nothing to copy.
    if (count) std::memcpy(buffer, out.data(), count);
    length = count;
    ccsid = static_cast<QSXEnumCCSID>(target);
    return;
  }

  // 3. Accepted as they are.
  if (inList(kJuxAccepted, c)) return;

  // 4. The plug-in conversion table.
  int row = qsxcp::juxRowOf(c);
  // The throw must end the function here, because a negative row has no valid target page for the
  // lines below.
  if (row < 0) QSX_THROW_WARNING(kModule, kFn, 1072, std::to_string(c).c_str());
  convertStringCodepage(reinterpret_cast<const unsigned char *>(buffer),
                        reinterpret_cast<unsigned char *>(buffer), length, row);
  ccsid = static_cast<QSXEnumCCSID>(qsxcp::juxTarget(row));
}

// Source and target may be the same buffer, as in convertToJuxCodepage, since each byte is read
// before its place is written.
void QSXString::convertStringCodepage(const unsigned char *source, unsigned char *target,
                                      unsigned long count, int row) {
  const uint8_t *t = qsxcp::juxRow(row);
  for (unsigned long i = 0; i < count; ++i) {
    unsigned char b = source[i];
    target[i] = (t && t[b]) ? t[b] : b;
  }
}

// ---------------------------------------------------------------------------------------------
// UCS-2 → single-byte converters

namespace {

// How a Unicode row (high byte) is treated by one target.
enum RowRule : uint8_t { kFail = 0, kConvert = 1, kFixed = 2, kViaRow0 = 3 };

// Describes one target page. ucs2Convert tries the rules in a fixed order: the special case for
// 850, row 0xFF through row 0, the converted rows, the fixed rows, and then either failure or the
// otherRows byte. A row listed as both converted and fixed would therefore be converted.
struct Ucs2Target {
  uint16_t ccsid;
  uint8_t otherRows;     // byte for rows that are neither converted nor fixed (kFail: failure)
  bool otherRowsFail;
  const uint8_t *convertedRows; // zero-terminated list is awkward for row 0: count given
  uint8_t convertedCount;
  const uint8_t *fixedRows;
  uint8_t fixedCount;
  uint8_t fixedByte;
  bool rowFFViaRow0;
};

bool inRows(const uint8_t *rows, uint8_t n, uint8_t row) {
  for (uint8_t i = 0; i < n; ++i)
    if (rows[i] == row) return true;
  return false;
}

bool ucs2Convert(const Ucs2Target &t, const char *src, unsigned long bytes,
                 QSXEnumCCSID sourceCCSID, char *target, unsigned long *count) {
  if (bytes & 1) return false;
  // Set before the characters are looked at, so a count does not prove success. When a row is
  // refused later, target already holds the characters in front of it; callers must go by the
  // return value.
  if (count) *count = bytes / 2;
  bool little = QSXString::isCodepageUnicodeLittleEndian(sourceCCSID);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
  for (unsigned long i = 0; i < bytes / 2; ++i) {
    unsigned char b0 = s[2 * i], b1 = s[2 * i + 1];
    // The byte order is settled here once, and the rest works on the number: 31 01 read low byte
    // first and 01 31 read high byte first both give 0x0131, row 0x01.
    uint16_t u = little ? static_cast<uint16_t>(b1 << 8 | b0) : static_cast<uint16_t>(b0 << 8 | b1);
    uint8_t row = static_cast<uint8_t>(u >> 8);
    uint8_t out;
    // Row 0x01 is not among the converted rows of 850, so without this case U+0131 would come out
    // as the default byte 0x20.
    if (t.ccsid == 850 && u == 0x0131) {
      out = 0xD5;
    } else if (t.rowFFViaRow0 && row == 0xFF) {
      (void)qsxcp::fromUnicode(t.ccsid, static_cast<uint16_t>(u & 0xFF), out);
    } else if (inRows(t.convertedRows, t.convertedCount, row)) {
      (void)qsxcp::fromUnicode(t.ccsid, u, out);
    } else if (inRows(t.fixedRows, t.fixedCount, row)) {
      out = t.fixedByte;
    } else if (t.otherRowsFail) {
      // With 862, a character such as U+0416 in row 0x04 ends the conversion here, which
      // convertToJuxCodepage turns into warning 2000. With 866 the same row is converted.
      return false;
    } else {
      out = t.otherRows;
    }
    target[i] = static_cast<char>(out);
  }
  return true;
}

const uint8_t kRows500[] = {0x00, 0x20, 0xFF};
const uint8_t kRows838[] = {0x00, 0x0E, 0xFF};
const uint8_t kRows424[] = {0x00, 0x05, 0x20, 0xFF};
const uint8_t kRows420[] = {0x00, 0x06, 0x20, 0xFE, 0xFF};
const uint8_t kRows1025[] = {0x00, 0x04, 0x21, 0xFF};
const uint8_t kRows850[] = {0x00};
const uint8_t kRows874[] = {0x00, 0x0E, 0xFF};
const uint8_t kRows862[] = {0x00, 0x01, 0x03, 0x05, 0x20, 0x22, 0x23, 0x25};
const uint8_t kFixed862[] = {0xFF};
const uint8_t kRows864[] = {0x00, 0x03, 0x06, 0x22, 0x25, 0xFE, 0xFF};
const uint8_t kFixed864[] = {0x20, 0x21, 0x23, 0x26};
const uint8_t kRows866[] = {0x00, 0x04, 0x21, 0x22, 0x25};
const uint8_t kFixed866[] = {0x20, 0x23, 0x26};

// Expands to two initializers, the row pointer and its count. sizeof equals the number of rows
// because the elements are single bytes, and it needs the array itself, not a pointer to it.
#define ROWS(a) a, static_cast<uint8_t>(sizeof a)
const Ucs2Target k500 = {500, 0x40, false, ROWS(kRows500), nullptr, 0, 0, false};
const Ucs2Target k838 = {838, 0x40, false, ROWS(kRows838), nullptr, 0, 0, false};
const Ucs2Target k424 = {424, 0x40, false, ROWS(kRows424), nullptr, 0, 0, false};
const Ucs2Target k420 = {420, 0x40, false, ROWS(kRows420), nullptr, 0, 0, false};
const Ucs2Target k1025 = {1025, 0x40, false, ROWS(kRows1025), nullptr, 0, 0, false};
// The pages from 500 to 874 replace characters of unlisted rows with their default byte and so
// fail for an odd byte count alone; 862, 864 and 866 refuse unlisted rows.
const Ucs2Target k850 = {850, 0x20, false, ROWS(kRows850), nullptr, 0, 0, false};
const Ucs2Target k874 = {874, 0x7F, false, ROWS(kRows874), nullptr, 0, 0, false};
const Ucs2Target k862 = {862, 0, true, ROWS(kRows862), ROWS(kFixed862), 0x7F, false};
const Ucs2Target k864 = {864, 0, true, ROWS(kRows864), ROWS(kFixed864), 0x7F, false};
const Ucs2Target k866 = {866, 0, true, ROWS(kRows866), ROWS(kFixed866), 0x7F, true};
#undef ROWS

} // namespace

// The number is pasted into both the method name and the descriptor name, so a new converter needs
// a matching k constant above and a declaration in the class.
#define QSX_UCS2_CONVERTER(N)                                                                  \
  bool QSXString::convertUCS2To##N(const char *src, unsigned long bytes,                      \
                                   QSXEnumCCSID sourceCCSID, char *target,                    \
                                   unsigned long *count) {                                    \
    return ucs2Convert(k##N, src, bytes, sourceCCSID, target, count);                         \
  }
QSX_UCS2_CONVERTER(500)
QSX_UCS2_CONVERTER(838)
QSX_UCS2_CONVERTER(424)
QSX_UCS2_CONVERTER(420)
QSX_UCS2_CONVERTER(1025)
QSX_UCS2_CONVERTER(850)
QSX_UCS2_CONVERTER(874)
QSX_UCS2_CONVERTER(862)
QSX_UCS2_CONVERTER(864)
QSX_UCS2_CONVERTER(866)
#undef QSX_UCS2_CONVERTER

// ---------------------------------------------------------------------------------------------
// QSXArrayOfCharPointers

QSXArrayOfCharPointers::~QSXArrayOfCharPointers() { delete[] array_; }

// Growth goes 20, 40, 80 and so on up to 40960; the next doubling would be 81920 and is cut to
// 65535, the largest value the 16-bit capacity can hold.
void QSXArrayOfCharPointers::addCharPointer(unsigned char *p) {
  if (!array_) {
    array_ = new (std::nothrow) unsigned char *[20]();
    if (!array_) QSX_OUT_OF_STORAGE(kModule, "QSXArrayOfCharPointers::addCharPointer(unsigned char*)");
    capacity_ = 20;
    count_ = 0;
  } else if (count_ == capacity_) {
    // The 16-bit capacity refuses to wrap.
    if (capacity_ == 0xFFFF)
      QSX_OUT_OF_STORAGE(kModule, "QSXArrayOfCharPointers::addCharPointer(unsigned char*)");
    // An array taken over empty by init() has capacity 0: it starts with 20 slots as on first use.
    unsigned grown = capacity_ ? capacity_ * 2u : 20u;
    if (grown > 0xFFFF) grown = 0xFFFF;
    // The new array is allocated and filled before the old one is released, so running out of
    // storage leaves the existing pointers in place.
    unsigned char **n = new (std::nothrow) unsigned char *[grown]();
    if (!n) QSX_OUT_OF_STORAGE(kModule, "QSXArrayOfCharPointers::addCharPointer(unsigned char*)");
    std::memcpy(n, array_, count_ * sizeof(unsigned char *));
    delete[] array_;
    array_ = n;
    capacity_ = static_cast<unsigned short>(grown);
  }
  array_[count_++] = p;
}

void QSXArrayOfCharPointers::init(const unsigned char **pointers, unsigned short count) {
  // At least one slot is allocated even for count 0, while the capacity is still recorded as 0.
  // The old array is released after the copy, so a failed allocation changes nothing.
  unsigned char **n = new (std::nothrow) unsigned char *[count ? count : 1]();
  if (!n) QSX_OUT_OF_STORAGE(kModule, "QSXArrayOfCharPointers::init(const unsigned char**,unsigned short)");
  for (unsigned short i = 0; i < count; ++i) n[i] = const_cast<unsigned char *>(pointers[i]);
  delete[] array_;
  array_ = n;
  count_ = capacity_ = count;
}

// Clears the whole capacity and not just the used slots, so get_array shows no old pointers. The
// array is kept for reuse, and the characters pointed to are not freed.
void QSXArrayOfCharPointers::reset() {
  for (unsigned short i = 0; i < capacity_; ++i) array_[i] = nullptr;
  count_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Plain functions for document text

namespace {

// Maps a document's code page to the page its text is kept in and the g_conv_tab row that leads
// there. For example, 437 goes to 500 through row 1, while 943 goes to 942 with its bytes copied.
struct DocCodePage {
  unsigned short codePage;
  unsigned short internal;
  short row; // -1: copy
};

// The explicit size has to match the entries: with fewer initializers the rest would be zero, and
// code page 0 would then be found with row 0. The search takes the first match, so a repeated
// number has no effect.
const DocCodePage kDocTable[68] = {
    {500, 500, -1},  {37, 500, 3},     {256, 500, -1},   {259, 500, 19},  {260, 500, 26},
    {273, 500, 2},   {274, 500, 4},    {275, 500, 5},    {276, 500, 24},  {277, 500, 6},
    {278, 500, 7},   {280, 500, 8},    {281, 500, 9},    {282, 500, 10},  {283, 500, 25},
    {284, 500, 11},  {285, 500, 12},   {297, 500, 13},   {871, 500, 14},  {437, 500, 1},
    {819, 500, 18},  {860, 500, 15},   {861, 500, 30},   {863, 500, 16},  {865, 500, 17},
    {850, 850, -1},  {999, 1026, 29},  {905, 1026, 22},  {1026, 1026, -1}, {998, 875, 28},
    {423, 875, 23},  {851, 875, 27},   {875, 875, -1},   {301, 932, -1},  {897, 932, -1},
    {932, 932, -1},  {1041, 942, -1},  {942, 942, -1},   {943, 942, -1},  {5039, 942, -1},
    {927, 948, -1},  {948, 948, -1},   {1043, 948, -1},  {950, 950, -1},  {1380, 1381, -1},
    {1381, 1381, -1}, {1383, 1381, -1}, {1115, 1381, -1}, {935, 935, -1},  {949, 949, -1},
    {970, 970, -1},  {1363, 970, -1},  {866, 866, -1},   {915, 866, 31},  {878, 866, 32},
    {1025, 866, 33}, {864, 864, -1},   {1089, 864, 34},  {1046, 864, 35}, {1251, 1251, -1},
    {1252, 1252, -1}, {1256, 1256, -1}, {420, 420, -1},  {1255, 1255, -1}, {862, 862, -1},
    {424, 424, -1},  {424, 424, -1},   {916, 916, -1},
};

// Copies exactly five characters and a NUL, so ids must be five long and the caller's buffer six
// bytes. A null reason is allowed and skipped.
void setReason(char *reason, const char *id) {
  if (reason) {
    std::memcpy(reason, id, 5);
    reason[5] = 0;
  }
}

} // namespace

int g_convert_string(const unsigned char *source, unsigned char *target, unsigned long length,
                     int row, unsigned char minimum) {
  // Row -1 from the document table ends up here as a plain copy. The minimum is still applied to
  // copied bytes.
  bool copy = row < 0 || row >= QSX_CONV_TAB_ROWS;
  for (unsigned long i = 0; i < length; ++i) {
    unsigned char b = source[i];
    if (!copy) {
      unsigned short e = g_conv_tab[row][b];
      // The full 16-bit entry is tested before it is cut to a byte, so an entry of 0x0100 means
      // "convert to 0", unlike 0, which keeps the byte. That 0 is then raised to the minimum.
      if (e) b = static_cast<unsigned char>(e & 0xFF);
    }
    target[i] = b < minimum ? minimum : b;
  }
  return 0;
}

// With length 0 the source must be NUL-terminated, as its length is measured. Exactly the
// converted bytes are written, with no NUL behind them.
int g_transfrom500(const unsigned char *source, unsigned char *target, unsigned long length) {
  if (!source || !target) return 4;
  if (length == 0) length = static_cast<unsigned long>(std::strlen(reinterpret_cast<const char *>(source)));
  if (length == 0) return 4;
  return g_convert_string(source, target, length, 20, 0x20);
}

// Header bytes 01 F4 select page 500, whose row is -1: the bytes are copied and those below 0x40
// become 0x40. The internal code page and the reason are dropped here; a caller that needs them
// must call g_search_codepage.
int g_transfto500(const unsigned char *source, unsigned char *target,
                  const unsigned char *header, unsigned long length) {
  if (!source || !target || !header || length == 0) return 4;
  unsigned short codePage = static_cast<unsigned short>(header[2] << 8 | header[3]);
  short row;
  unsigned short internal;
  char reason[6];
  if (g_search_codepage(codePage, &row, &internal, reason) != 0) return 4;
  return g_convert_string(source, target, length, row, 0x40);
}

// On success reason is left untouched, and on failure row and internalCodePage are, so look at the
// return code before reading them. Null output pointers are skipped.
int g_search_codepage(unsigned short codePage, short *row, unsigned short *internalCodePage,
                      char *reason) {
  for (const DocCodePage &e : kDocTable) {
    if (e.codePage == codePage) {
      if (row) *row = e.row;
      if (internalCodePage) *internalCodePage = e.internal;
      return 0;
    }
  }
  setReason(reason, "CD250");
  return 6;
}

int g_convert_to_int_cpg(const char *source, char *target, unsigned long targetSize,
                         unsigned long &length, unsigned short sourceCCSID, char *reason) {
  CoClCodePage2UnicodeConverter conv(CoClCCSID(static_cast<CoClCCSID::CoEnCCSID>(sourceCCSID)));
  if (!conv.isSupported()) {
    setReason(reason, "AD022");
    return 8;
  }
  unsigned long n = conv.convertBytes(target, targetSize, source, length);
  // Drops an odd last byte so that the scan and the byte swap below see whole units.
  n &= ~1ul;
  bool unmapped = conv.getError().isError();
  // Units without a mapping come out as U+FFFD.
  for (unsigned long i = 0; i + 1 < n && !unmapped; i += 2)
    if (static_cast<unsigned char>(target[i]) == 0xFD &&
        static_cast<unsigned char>(target[i + 1]) == 0xFF)
      unmapped = true;
  // Has to follow the scan, which looks for U+FFFD as FD FF, low byte first; after the swap the
  // bytes would be FF FD and go unnoticed.
  osEndianConvertW16HostToBig(target, static_cast<unsigned>(n));
  length = n;
  // Unmapped characters still return 0, so a caller that cares must compare the reason text.
  setReason(reason, unmapped ? "AD021" : "AD020");
  return 0;
}
