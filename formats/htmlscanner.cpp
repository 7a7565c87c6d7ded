// HtmlScanner: HTML into paragraphs and sections.
//
// Design. A hand-written tokeniser stands in for a generated automaton; it yields the tokens of
// the rules below (longest match first) and the token actions of the tag table. Both code-page
// forms run the same code over classified bytes: the EBCDIC form classifies each byte through
// the 500 -> 819 table (so its NL 0x15 and LF 0x25 are line ends, its letters and digits are
// recognised) and writes the document's own bytes.
//
// Rules at a byte (outside a comment):
//   CR LF CR LF, LF LF (NL NL, LF LF in EBCDIC)  line-end token: closes the paragraph in
//                                                preformatted text, else a pending blank
//   LF, CR LF (NL, LF)                           new line: the new-line character in
//                                                preformatted text, else a pending blank
//   CR                                           ignored
//   "<!--"                                       comment: nothing is written up to "-->"
//   "<?" ... ">"                                 processing instruction (an XML declaration):
//                                                a pending blank, like an unknown tag
//   "<>"                                         text
//   "<H" digit ">", "</H" digit ">"              heading start and end (section by "Hn")
//   "</" name ... ">", "<" name ... ">"          end and start tags (the token ends at ">" or
//                                                after 2,048 bytes); name up to a delimiter
//   "&#" digits ";", "&#x" hex digits ";"        numeric reference
//   "&" letters ";"                              entity
//   0x00                                         not written
//   anything else                                text
// The content of a "script" or "style" element (any case) is program text, not the page's: it
// is not written, up to its end tag. At the end of the data a comment or such content ends and
// the paragraph is closed.
//
// UTF-8 (CCSID 1208). Every byte the rules look at is ASCII, and no ASCII byte occurs inside a
// UTF-8 sequence, so the ASCII form scans UTF-8 as it stands: well-formed sequences go over
// unchanged, a byte-order mark at the start is not written, references and entities write the
// UTF-8 form of their character, and the paragraphs carry 1208. A byte that begins no
// well-formed sequence (Latin-1 text under a UTF-8 declaration) is the character of the
// fallback page and is written in its UTF-8 form, so the paragraphs are UTF-8 whatever the
// bytes: a page is never lost for its declaration.
//
// Tags. Inline elements (the table's inline tags) join the text around them; block elements
// close the paragraph at their start and end tags (a paragraph end is an empty line, which
// ends the sentence); META writes nothing (its names and contents are no text of the page);
// any other tag separates words. A tag name ends at a delimiter or at a "/" after its first
// character ("<br/>").
//
// A numeric reference never becomes a word of its own: one whose character the paragraph's
// code page cannot hold (above 255 in a single-byte page, such as "&#8212;"), or one too long,
// separates words like a blank; so does an entity that the table does not know (such as
// "&mdash;") where entities are resolved, except the soft hyphen "&shy;", which writes nothing.
//
// Invariants: (1) every look-ahead is bounded (2,048 bytes for a tag, 64 for a reference) and
// never reads past the data; (2) a pending blank is written before the next text only.
#include "formats/htmlscanner.h"

#include <cctype>
#include <string>

#include "common/codepage/utf8.h"
#include "formats/htmltables.h"
#include "formats/parserbuffer.h"
#include "formats/textinput.h"
#include "formats/textreaders.h"
#include "services/config/docmodel.h"
#include "services/records/config.h"
#include "services/records/cptables.h"

namespace {

const unsigned long kMaxToken = 2048;
const unsigned long kMaxReference = 64;
// The most digits a numeric reference may have.
const unsigned long kMaxDigits = 8;
// The highest code point and the surrogates, which no reference may name.
const unsigned long kMaxCodePoint = 0x10FFFF;

// The Unicode character of a Latin-9 byte (the ASCII entity table's values).
unsigned latin9ToUnicode(unsigned b) {
  switch (b) {
  case 0xA4: return 0x20AC;
  case 0xA6: return 0x160;
  case 0xA8: return 0x161;
  case 0xB4: return 0x17D;
  case 0xB8: return 0x17E;
  case 0xBC: return 0x152;
  case 0xBD: return 0x153;
  case 0xBE: return 0x178;
  default: return b;
  }
}

// The classification table of a code page: the 819 byte of each byte.
const uint8_t *classTable(bool ebcdic) {
  static uint8_t ascii[256], ebc[256];
  static bool built = false;
  if (!built) {
    std::string all(256, ' ');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i), ascii[i] = static_cast<uint8_t>(i);
    QSXString s(all.data(), QSX_CCSID_EBCDIC_INTERNATIONAL, 256);
    s.convertToCodepage819();
    for (int i = 0; i < 256; ++i) ebc[i] = static_cast<uint8_t>(s.text()[i]);
    built = true;
  }
  return ebcdic ? ebc : ascii;
}

bool isHexDigit(unsigned c) {
  return qsxIsAsciiDigit(static_cast<int>(c)) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hexValue(unsigned c) {
  return qsxIsAsciiDigit(static_cast<int>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
}

} // namespace

struct HtmlScanner::Run {
  HtmlScanner &s;
  QSXParserBuffer &out;
  QSXTextInput in;
  const uint8_t *cls;
  unsigned char blank, newline;
  bool utf8; // the ASCII form over UTF-8: paragraphs in 1208

  Run(HtmlScanner &scanner, QSXParserBuffer &output)
      : s(scanner), out(output), in(*scanner.input_), cls(classTable(scanner.ebcdic_)),
        blank(scanner.ebcdic_ ? 0x40 : 0x20), newline(scanner.ebcdic_ ? 0x15 : 0x0A),
        utf8(!scanner.ebcdic_ && scanner.ccsid_ == QSX_CCSID_UTF8) {}

  bool isLineEnd(int b) const { return s.ebcdic_ ? (b == 0x15 || b == 0x25) : b == 0x0A; }
  // 0x85 (NEL in Latin-1) is a delimiter in a single-byte page only: in UTF-8 it continues a
  // character.
  bool isDelimiter(unsigned c) const {
    return c == ' ' || c == '\t' || c == '>' || c == '\r' || c == '\n' || (c == 0x85 && !utf8);
  }
  // The 819 form of bytes in lower case (ASCII letters only).
  std::string lowered(const unsigned char *p, size_t n) const {
    std::string t;
    for (size_t i = 0; i < n; ++i) {
      unsigned c = cls[p[i]];
      t += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return t;
  }
  void text(unsigned char b) {
    if (s.pendingBlank_) {
      out.putChar(blank);
      s.pendingBlank_ = false;
    }
    out.putChar(b);
  }
  void textRun(const std::string &bytes) {
    for (char c : bytes) text(static_cast<unsigned char>(c));
  }
  // The UTF-8 form of a code point (no surrogate, at most U+10FFFF).
  void textCodePoint(uint32_t u) {
    unsigned char bytes[4];
    const unsigned n = coEncodeUtf8(u, bytes);
    for (unsigned i = 0; i < n; ++i) text(bytes[i]);
  }
  // In UTF-8, a byte above 127 at the input: a well-formed sequence is written as it stands;
  // any other byte is the character of the single-byte page it was written in.
  void utf8Text(unsigned char b) {
    unsigned long avail = 0;
    const unsigned char *p = in.lookAhead(4, &avail);
    const unsigned len = coUtf8SequenceLength(p, avail);
    if (len > 1) {
      for (unsigned i = 0; i < len; ++i) text(p[i]);
      in.skip(len);
      return;
    }
    in.skip(1);
    textCodePoint(s.fallback_ == 923 ? latin9ToUnicode(b) : b);
  }
  void closeParagraph() {
    out.endParagraph(s.language_, s.ccsid_, s.section_);
    s.pendingBlank_ = false;
  }
  // The first character past ASCII in the text of a page whose first bytes held none (a byte,
  // an entity or a reference), before anything past ASCII is written: the bytes from here on
  // decide whether the page is UTF-8, as the first bytes decide for other pages.
  void decideHere() {
    s.undecided_ = false;
    unsigned long avail = 0;
    const unsigned char *p = in.lookAhead(kDecisionBytes, &avail);
    if (qsxHtmlBytesShowUtf8(p, avail) <= 0) return;
    utf8 = true;
    s.ccsid_ = QSX_CCSID_UTF8;
  }
  void decideBefore(unsigned long character) {
    if (character >= 0x80 && s.undecided_ && !s.ebcdic_) decideHere();
  }
  unsigned short sectionOf(const std::string &name) const {
    if (!s.model_ || name.empty()) return 1;
    std::string system;
    for (char c : name) system += static_cast<char>(cls[static_cast<unsigned char>(c)]);
    return s.model_->getSectionIDTag(system.c_str(), 1);
  }

  void act(uint16_t token, unsigned short id) {
    bool sectionTag = id >= 2;
    switch (token) {
    case QSX_TOK_NOTHING_END:
    case QSX_TOK_NOTHING:
    case QSX_TOK_INLINE_START:
    case QSX_TOK_INLINE_END:
      return;
    case QSX_TOK_PARAGRAPH_END:
      closeParagraph();
      return;
    case QSX_TOK_PRE_ON: // preformatted text is a block of its own
      s.pre_ = true;
      closeParagraph();
      if (sectionTag) s.section_ = id;
      return;
    case QSX_TOK_PRE_OFF:
      s.pre_ = false;
      closeParagraph();
      if (sectionTag && id == s.section_) s.section_ = 1;
      return;
    case QSX_TOK_UNKNOWN_TAG:
      if (sectionTag) {
        closeParagraph();
        s.section_ = id;
      } else {
        s.pendingBlank_ = true;
      }
      return;
    case QSX_TOK_UNKNOWN_END:
      if (sectionTag && id == s.section_) {
        closeParagraph();
        s.section_ = 1;
      } else {
        s.pendingBlank_ = true;
      }
      return;
    case QSX_TOK_HEADING_START:
    case QSX_TOK_SECTION_START:
      closeParagraph();
      if (sectionTag) s.section_ = id;
      return;
    case QSX_TOK_HEADING_END:
    case QSX_TOK_SECTION_END:
      closeParagraph();
      if (sectionTag && id == s.section_) s.section_ = 1;
      return;
    default:
      s.pendingBlank_ = true;
    }
  }

  void lessThan() {
    unsigned long avail = 0;
    const unsigned char *p = in.lookAhead(kMaxToken, &avail);
    auto c = [&](size_t i) -> unsigned { return cls[p[i]]; };
    if (avail >= 4 && c(1) == '!' && c(2) == '-' && c(3) == '-') {
      in.skip(4);
      s.comment_ = true;
      return;
    }
    if (avail >= 2 && c(1) == '>') {
      text(p[0]);
      text(p[1]);
      in.skip(2);
      return;
    }
    if (avail >= 2 && c(1) == '?') { // a processing instruction, such as an XML declaration
      for (size_t j = 2; j < avail; ++j)
        if (c(j) == '>') {
          in.skip(j + 1);
          s.pendingBlank_ = true;
          return;
        }
    }
    bool endTag = avail >= 2 && c(1) == '/';
    size_t at = endTag ? 2 : 1;
    if (avail >= at + 3 && (c(at) == 'H' || c(at) == 'h') && qsxIsAsciiDigit(static_cast<int>(c(at + 1))) &&
        c(at + 2) == '>') {
      std::string name(reinterpret_cast<const char *>(p + at), 2);
      in.skip(at + 3);
      act(endTag ? QSX_TOK_HEADING_END : QSX_TOK_HEADING_START, sectionOf(name));
      return;
    }
    if (avail > at && (qsxIsAsciiLetter(static_cast<int>(c(at))) || (!s.ebcdic_ && c(at) == '!'))) {
      size_t len = 0;
      for (size_t j = at; j < avail; ++j)
        if (c(j) == '>') {
          len = j + 1;
          break;
        }
      if (!len && avail >= kMaxToken) len = kMaxToken; // a longer token ends here
      if (len) {
        size_t k = at;
        while (k < len && !isDelimiter(c(k)) && !(k > at && c(k) == '/')) ++k; // "<br/>"
        std::string name(reinterpret_cast<const char *>(p + at), k - at);
        if (!endTag && !(len >= 2 && c(len - 2) == '/' && c(len - 1) == '>')) {
          const std::string lower = lowered(p + at, k - at);
          if (lower == "script" || lower == "style") s.raw_ = lower;
        }
        in.skip(len);
        const QSXHtmlTag *tag = qsxFindHtmlTag(s.ebcdic_, name);
        uint16_t tok = endTag ? uint16_t(QSX_TOK_UNKNOWN_END) : uint16_t(QSX_TOK_UNKNOWN_TAG);
        if (tag) tok = endTag ? tag->end : tag->start;
        act(tok, sectionOf(name));
        return;
      }
    }
    text(p[0]);
    in.skip(1);
  }

  // Writes the Latin-1 character of a numeric reference (in UTF-8 any character); false when it
  // cannot be written.
  bool numeric(unsigned long value) {
    decideBefore(value);
    if (utf8) {
      if (value == 0 || value > kMaxCodePoint || (value >= 0xD800 && value <= 0xDFFF)) return false;
      textCodePoint(static_cast<uint32_t>(value));
      return true;
    }
    if (value > 255) return false;
    if (!s.ebcdic_) {
      const QSXDbcsCodePage *dbcs = isCodePageDbcs(s.ccsid_);
      if (!QSXString::isCodepageASCII(s.ccsid_) && s.ccsid_ != 923 && !(dbcs && dbcs->asciiMixed))
        return false;
      text(static_cast<unsigned char>(value));
      return true;
    }
    uint8_t b = 0;
    uint16_t target = s.ccsid_ == 924 ? QSX_CCSID_EBCDIC_INTERNATIONAL : s.ccsid_;
    if (value == 0 || !qsxcp::fromUnicode(target, static_cast<uint16_t>(value), b)) return false;
    text(b);
    return true;
  }

  void ampersand() {
    unsigned long avail = 0;
    const unsigned char *p = in.lookAhead(kMaxReference, &avail);
    auto c = [&](size_t i) -> unsigned { return cls[p[i]]; };
    if (avail >= 2 && c(1) == '#') {
      bool hex = avail >= 3 && (c(2) == 'x' || c(2) == 'X');
      size_t i = hex ? 3 : 2, first = i;
      unsigned long value = 0;
      for (; i < avail && (hex ? isHexDigit(c(i)) : qsxIsAsciiDigit(static_cast<int>(c(i)))); ++i)
        if (value <= kMaxCodePoint) value = value * (hex ? 16 : 10) + (hex ? hexValue(c(i)) : c(i) - '0');
      if (i > first && i < avail && c(i) == ';') {
        in.skip(i + 1);
        bool tooLong = i - first > kMaxDigits;
        // A character the paragraph cannot hold, or a reference too long: a word separator,
        // never its low byte nor its digits as a word.
        if (tooLong || !numeric(value)) s.pendingBlank_ = true;
        return;
      }
    } else if (avail >= 2 && qsxIsAsciiLetter(static_cast<int>(c(1)))) {
      size_t i = 1;
      while (i < avail && qsxIsAsciiLetter(static_cast<int>(c(i)))) ++i;
      if (i < avail && c(i) == ';') {
        std::string name(reinterpret_cast<const char *>(p), i + 1);
        in.skip(i + 1);
        entity(name);
        return;
      }
    }
    text(p[0]);
    in.skip(1);
  }

  void entity(const std::string &name) {
    bool table = utf8 || (s.ebcdic_ ? (s.ccsid_ == QSX_CCSID_EBCDIC_INTERNATIONAL || s.ccsid_ == 924)
                                    : (s.ccsid_ == QSX_CCSID_SYSTEM || s.ccsid_ == 923));
    if (!table) {
      textRun(name);
      return;
    }
    const QSXHtmlEntity *e = qsxFindHtmlEntity(s.ebcdic_, name);
    if (!e) { // an unknown entity (a dash, a quote, ...) separates words; a soft hyphen does not
      if (lowered(reinterpret_cast<const unsigned char *>(name.data()), name.size()) != "&shy;")
        s.pendingBlank_ = true;
      return;
    }
    if (!e->writes) return; // the entities without a character write nothing
    if (!s.ebcdic_) decideBefore(latin9ToUnicode(e->value));
    if (utf8) {
      textCodePoint(latin9ToUnicode(e->value));
      return;
    }
    text(e->value);
    s.ccsid_ = static_cast<QSXEnumCCSID>(s.ebcdic_ ? 924 : 923);
  }

  // Inside a script or style element: true when the input is at its end tag.
  bool atRawEnd() {
    unsigned long avail = 0;
    const size_t n = s.raw_.size() + 3;
    const unsigned char *p = in.lookAhead(n, &avail);
    if (avail < n - 1 || cls[p[1]] != '/' || lowered(p + 2, s.raw_.size()) != s.raw_) return false;
    return avail == n - 1 || isDelimiter(cls[p[n - 1]]) || cls[p[n - 1]] == '/';
  }

  int scan() {
    if (utf8 && s.atStart_) { // a byte-order mark is no text
      unsigned long avail = 0;
      const unsigned char *p = in.lookAhead(3, &avail);
      if (avail == 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) in.skip(3);
    }
    s.atStart_ = false;
    for (;;) {
      int b = in.peek();
      if (b < 0) break;
      unsigned c = cls[b];
      if (!s.raw_.empty()) { // script or style content ends only at its end tag
        if (c == '<' && atRawEnd()) s.raw_.clear();
        else in.skip(1);
        continue;
      }
      if (s.comment_) { // ends only at "-->"
        unsigned long avail = 0;
        const unsigned char *p = c == '-' ? in.lookAhead(3, &avail) : nullptr;
        if (avail == 3 && cls[p[1]] == '-' && cls[p[2]] == '>') {
          in.skip(3);
          s.comment_ = false;
        } else {
          in.skip(1);
        }
        continue;
      }
      if (b == 0x0D) {
        if (!s.ebcdic_) {
          unsigned long avail = 0;
          const unsigned char *p = in.lookAhead(4, &avail);
          if (avail == 4 && p[1] == 0x0A && p[2] == 0x0D && p[3] == 0x0A) {
            in.skip(4);
            lineEnds();
            continue;
          }
          if (avail >= 2 && p[1] == 0x0A) {
            in.skip(2);
            newLine();
            continue;
          }
        }
        in.skip(1);
        continue;
      }
      if (isLineEnd(b)) {
        unsigned long avail = 0;
        const unsigned char *p = in.lookAhead(2, &avail);
        if (avail == 2 && p[1] == b) {
          in.skip(2);
          lineEnds();
        } else {
          in.skip(1);
          newLine();
        }
        continue;
      }
      if (c == '<') {
        lessThan();
        continue;
      }
      if (c == '&') {
        ampersand();
        continue;
      }
      decideBefore(static_cast<unsigned>(b));
      if (utf8 && b >= 0x80) {
        utf8Text(static_cast<unsigned char>(b));
        continue;
      }
      in.skip(1);
      if (b != 0) text(static_cast<unsigned char>(b));
    }
    s.comment_ = false;
    s.raw_.clear();
    closeParagraph();
    return 0;
  }

  void lineEnds() {
    if (s.pre_) closeParagraph();
    else s.pendingBlank_ = true;
  }
  void newLine() {
    if (s.pre_) text(newline);
    else s.pendingBlank_ = true;
  }
};

namespace {

// The first n bytes in lower case (ASCII letters only).
std::string lowerAscii(const unsigned char *p, unsigned long n) {
  std::string t(reinterpret_cast<const char *>(p), n);
  for (char &c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Past white space from `at`.
size_t pastSpace(const std::string &t, size_t at) {
  while (at < t.size() && isSpace(t[at])) ++at;
  return at;
}

// The value of `name` = value at `at` (name already matched up to `at`), or empty.
std::string valueAfter(const std::string &t, size_t at) {
  at = pastSpace(t, at);
  if (at >= t.size() || t[at] != '=') return std::string();
  at = pastSpace(t, at + 1);
  if (at < t.size() && (t[at] == '"' || t[at] == '\'')) ++at;
  size_t end = at;
  while (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) || t[end] == '-' ||
                            t[end] == '_' || t[end] == '.' || t[end] == ':'))
    ++end;
  return t.substr(at, end - at);
}

unsigned short ccsidOfEncoding(const std::string &name) {
  static const struct {
    const char *name;
    unsigned short ccsid;
  } kNames[] = {
      {"utf-8", 1208},       {"utf8", 1208},        {"unicode-1-1-utf-8", 1208},
      {"iso-8859-1", 819},   {"iso8859-1", 819},    {"iso_8859-1", 819},
      {"latin1", 819},       {"l1", 819},           {"us-ascii", 819},
      {"ascii", 819},        {"windows-1252", 819}, {"cp1252", 819},
      {"x-cp1252", 819},     {"iso-8859-15", 923},  {"iso8859-15", 923},
      {"iso_8859-15", 923},  {"latin9", 923},       {"latin-9", 923},
      {"l9", 923},
  };
  for (const auto &k : kNames)
    if (name == k.name) return k.ccsid;
  return 0;
}

// Past a comment, an XML declaration or white space at `at`; `at` itself when none is there.
size_t pastPrologueItem(const std::string &t, size_t at) {
  size_t next = pastSpace(t, at);
  if (next != at) return next;
  if (t.compare(at, 4, "<!--") == 0) {
    size_t end = t.find("-->", at + 4);
    return end == std::string::npos ? at : end + 3;
  }
  if (t.compare(at, 5, "<?xml") == 0) {
    size_t end = t.find("?>", at + 5);
    return end == std::string::npos ? at : end + 2;
  }
  return at;
}

const unsigned long kPrescan = 1024;

// The first n bytes as text for reading an XML prologue: a UTF-16 document (a byte-order mark,
// or "<" as its first unit either way) one character a unit, after a UTF-8 byte-order mark the
// bytes that follow it. A character outside ASCII becomes 0x80, a name character.
std::string xmlHead(const unsigned char *p, unsigned long n) {
  const bool little = n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == '<' && p[1] == 0));
  const bool big = n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0 && p[1] == '<'));
  std::string t;
  if (little || big) {
    for (unsigned long i = p[0] == '<' || p[1] == '<' ? 0 : 2; i + 1 < n; i += 2) {
      const unsigned u = little ? p[i] | p[i + 1] << 8 : p[i] << 8 | p[i + 1];
      t.push_back(u < 0x80 ? static_cast<char>(u) : '\x80');
    }
    return t;
  }
  const unsigned long skip = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
  t.assign(reinterpret_cast<const char *>(p + skip), n - skip);
  return t;
}

bool isNameStart(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Past an XML name at `at`; `at` when none starts there.
size_t pastName(const std::string &t, size_t at) {
  if (at >= t.size() || !isNameStart(t[at])) return at;
  while (++at < t.size() && isNameChar(t[at])) {
  }
  return at;
}

// Past white space, a comment, a processing instruction or a document type declaration at `at`
// (the name it declares for the root into *root); `at` when none is there or the window cuts
// it. An XML declaration stands only at the very start, so one further on ends the prologue.
size_t pastXmlPrologueItem(const std::string &t, size_t at, std::string *root) {
  const size_t next = pastSpace(t, at);
  if (next != at) return next;
  if (t.compare(at, 4, "<!--") == 0) {
    const size_t end = t.find("-->", at + 4);
    return end == std::string::npos ? at : end + 3;
  }
  if (t.compare(at, 2, "<?") == 0) {
    const size_t target = pastName(t, at + 2);
    if (target == at + 2) return at;
    if (at != 0 && target - at == 5 && lowerAscii(reinterpret_cast<const unsigned char *>(
                                           t.data() + at + 2), 3) == "xml")
      return at;
    const size_t end = t.find("?>", target);
    return end == std::string::npos ? at : end + 2;
  }
  if (t.compare(at, 9, "<!DOCTYPE") != 0) return at;
  const size_t name = pastSpace(t, at + 9);
  const size_t nameEnd = pastName(t, name);
  if (name == at + 9 || nameEnd == name) return at;
  // The external identifier's quoted literals and the internal subset in brackets, to ">".
  char quote = 0;
  int depth = 0;
  for (size_t i = nameEnd; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      root->assign(t, name, nameEnd - name);
      return i + 1;
    }
  }
  return at;
}

} // namespace

unsigned short qsxHtmlDeclaredCcsid(const unsigned char *bytes, unsigned long n) {
  if (!bytes) return 0;
  if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return 1208;
  if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return 65500;
  if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return 65501;
  const std::string t = lowerAscii(bytes, n < kPrescan ? n : kPrescan);
  size_t at = pastSpace(t, 0);
  if (t.compare(at, 5, "<?xml") == 0) {
    size_t end = t.find("?>", at);
    size_t enc = t.find("encoding", at);
    if (enc != std::string::npos && enc < end) return ccsidOfEncoding(valueAfter(t, enc + 8));
  }
  for (size_t meta = t.find("<meta"); meta != std::string::npos; meta = t.find("<meta", meta + 5)) {
    if (meta + 5 >= t.size() || !(isSpace(t[meta + 5]) || t[meta + 5] == '/')) continue;
    size_t end = t.find('>', meta);
    if (end == std::string::npos) break;
    for (size_t cs = t.find("charset", meta); cs != std::string::npos && cs < end;
         cs = t.find("charset", cs + 7)) {
      const std::string value = valueAfter(t, cs + 7);
      if (!value.empty()) return ccsidOfEncoding(value);
    }
  }
  return 0;
}

unsigned short qsxHtmlReadingCcsid(const unsigned char *bytes, unsigned long n,
                                   unsigned short given, unsigned short *fallback,
                                   bool *undecided) {
  const unsigned short declared = qsxHtmlDeclaredCcsid(bytes, n);
  const unsigned short page = declared ? declared : given;
  const unsigned short single = page == 819 || page == 923 ? page : given;
  if (fallback) *fallback = single == 923 ? 923 : 819;
  if (undecided) *undecided = false;
  if (page == 1208 || page == 65500 || page == 65501 || !bytes) return page;
  const int utf8 = qsxHtmlBytesShowUtf8(bytes, n);
  if (undecided) *undecided = utf8 < 0;
  return utf8 > 0 ? 1208 : page;
}

int qsxHtmlBytesShowUtf8(const unsigned char *bytes, unsigned long n) {
  bool sequences = false;
  for (unsigned long i = 0; bytes && i < n;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    bool cut = false;
    const unsigned len = coUtf8SequenceLength(bytes + i, n - i, &cut);
    if (len == 0) {
      if (cut) break; // a sequence the window's end may cut: the bytes before it decide
      return 0;
    }
    sequences = true;
    i += len;
  }
  return sequences ? 1 : -1;
}

bool qsxHtmlAfterPrologue(const unsigned char *bytes, unsigned long n) {
  if (!bytes) return false;
  const std::string t = lowerAscii(bytes, n);
  size_t at = t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (size_t next; (next = pastPrologueItem(t, at)) != at;) at = next;
  if (t.compare(at, 14, "<!doctype html") == 0) return true;
  if (t.compare(at, 5, "<html") != 0) return false;
  return at + 5 < t.size() && (isSpace(t[at + 5]) || t[at + 5] == '/' || t[at + 5] == '>');
}

bool qsxXmlAfterPrologue(const unsigned char *bytes, unsigned long n) {
  if (!bytes) return false;
  const std::string t = xmlHead(bytes, n);
  if (t.compare(0, 5, "<?xml") == 0 && t.size() > 5 && (isSpace(t[5]) || t[5] == '?')) return true;
  std::string declared;
  size_t at = 0;
  for (size_t next; (next = pastXmlPrologueItem(t, at, &declared)) != at;) at = next;
  if (t.compare(at, 1, "<") != 0) return false;
  const size_t name = at + 1;
  const size_t nameEnd = pastName(t, name);
  if (nameEnd == name) return false;
  // The start tag's attributes, each after white space, its value quoted; a window that ends
  // inside the tag leaves the namespaces seen so far to decide.
  bool namespaces = false;
  for (at = nameEnd;;) {
    const size_t item = pastSpace(t, at);
    if (item == t.size()) return namespaces;
    if (t[item] == '>' || t.compare(item, 2, "/>") == 0)
      return namespaces || t.compare(name, nameEnd - name, declared) == 0;
    const size_t attribute = item;
    const size_t attributeEnd = pastName(t, attribute);
    if (attribute == at || attributeEnd == attribute) return false;
    namespaces = namespaces || t.compare(attribute, attributeEnd - attribute, "xmlns") == 0 ||
                 t.compare(attribute, 6, "xmlns:") == 0;
    at = pastSpace(t, attributeEnd);
    if (at == t.size()) return namespaces;
    if (t[at] != '=') return false;
    at = pastSpace(t, at + 1);
    if (at == t.size()) return namespaces;
    if (t[at] != '"' && t[at] != '\'') return false;
    const size_t close = t.find(t[at], at + 1);
    const size_t open = t.find('<', at + 1);
    if (open < close) return false;
    if (close == std::string::npos) return namespaces;
    at = close + 1;
  }
}

HtmlScanner::HtmlScanner(QSXEnumLanguage language, QSXEnumCCSID ccsid, bool ebcdic)
    : language_(language), ccsid_(ccsid), ebcdic_(ebcdic) {}

HtmlScanner::~HtmlScanner() = default;

void HtmlScanner::reset(QSXEnumLanguage language, QSXEnumCCSID ccsid) {
  language_ = language;
  ccsid_ = ccsid;
  fallback_ = 819;
  section_ = 1;
  pre_ = pendingBlank_ = comment_ = undecided_ = false;
  atStart_ = true;
  raw_.clear();
}

int HtmlScanner::scan(QSXParserBuffer &output) {
  if (!input_) return 0;
  Run run(*this, output);
  return run.scan();
}
