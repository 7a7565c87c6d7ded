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
//   "<>"                                         text
//   "<H" digit ">", "</H" digit ">"              heading start and end (section by "Hn")
//   "</" name ... ">", "<" name ... ">"          end and start tags (the token ends at ">" or
//                                                after 2,048 bytes); name up to a delimiter
//   "&#" digits ";", "&#x" hex digits ";"        numeric reference
//   "&" letters ";"                              entity
//   0x00                                         not written
//   anything else                                text
// At the end of the data a comment ends and the paragraph is closed.
//
// Invariants: (1) every look-ahead is bounded (2,048 bytes for a tag, 64 for a reference) and
// never reads past the data; (2) a pending blank is written before the next text only.
#include "formats/htmlscanner.h"

#include <string>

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

  Run(HtmlScanner &scanner, QSXParserBuffer &output)
      : s(scanner), out(output), in(*scanner.input_), cls(classTable(scanner.ebcdic_)),
        blank(scanner.ebcdic_ ? 0x40 : 0x20), newline(scanner.ebcdic_ ? 0x15 : 0x0A) {}

  bool isLineEnd(int b) const { return s.ebcdic_ ? (b == 0x15 || b == 0x25) : b == 0x0A; }
  bool isDelimiter(unsigned c) const {
    return c == ' ' || c == '\t' || c == '>' || c == '\r' || c == '\n' || c == 0x85;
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
  void closeParagraph() {
    out.endParagraph(s.language_, s.ccsid_, s.section_);
    s.pendingBlank_ = false;
  }
  unsigned short sectionOf(const std::string &name) const {
    if (!s.model_ || name.empty()) return 1;
    std::string system;
    for (char c : name) system += static_cast<char>(cls[static_cast<unsigned char>(c)]);
    return s.model_->getSectionIDTag(system.c_str(), 1);
  }

  void act(uint16_t token, unsigned short id, const std::string &tokenText) {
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
    case QSX_TOK_PRE_ON:
      s.pre_ = true;
      if (sectionTag) {
        closeParagraph();
        s.section_ = id;
      }
      return;
    case QSX_TOK_PRE_OFF:
      s.pre_ = false;
      if (sectionTag && id == s.section_) {
        closeParagraph();
        s.section_ = 1;
      }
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
    case QSX_TOK_ATTRIBUTES:
      closeParagraph();
      if (sectionTag) s.section_ = id;
      for (size_t i = 0; i < tokenText.size(); ++i) {
        unsigned q = cls[static_cast<unsigned char>(tokenText[i])];
        if (q != '"' && q != '\'') continue;
        size_t j = i + 1;
        while (j < tokenText.size() && cls[static_cast<unsigned char>(tokenText[j])] != q) ++j;
        if (j >= tokenText.size()) break;
        textRun(tokenText.substr(i + 1, j - i - 1));
        text(blank);
        i = j;
      }
      closeParagraph();
      s.section_ = 1;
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
    bool endTag = avail >= 2 && c(1) == '/';
    size_t at = endTag ? 2 : 1;
    if (avail >= at + 3 && (c(at) == 'H' || c(at) == 'h') && qsxIsAsciiDigit(static_cast<int>(c(at + 1))) &&
        c(at + 2) == '>') {
      std::string name(reinterpret_cast<const char *>(p + at), 2);
      in.skip(at + 3);
      act(endTag ? QSX_TOK_HEADING_END : QSX_TOK_HEADING_START, sectionOf(name), std::string());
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
        while (k < len && !isDelimiter(c(k))) ++k;
        std::string name(reinterpret_cast<const char *>(p + at), k - at);
        std::string token(reinterpret_cast<const char *>(p), len);
        in.skip(len);
        const QSXHtmlTag *tag = qsxFindHtmlTag(s.ebcdic_, name);
        uint16_t tok = endTag ? uint16_t(QSX_TOK_UNKNOWN_END) : uint16_t(QSX_TOK_UNKNOWN_TAG);
        if (tag) tok = endTag ? tag->end : tag->start;
        act(tok, sectionOf(name), token);
        return;
      }
    }
    text(p[0]);
    in.skip(1);
  }

  // Writes the Latin-1 character of a numeric reference; false when it cannot be written.
  bool numeric(unsigned long value) {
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
        if (value <= 0xFFFF) value = value * (hex ? 16 : 10) + (hex ? hexValue(c(i)) : c(i) - '0');
      if (i > first && i < avail && c(i) == ';') {
        std::string ref(reinterpret_cast<const char *>(p), i + 1);
        in.skip(i + 1);
        bool tooLong = i - first > kMaxDigits;
        // Above 255 or too long: the reference as it stands, never its low byte.
        if (tooLong || !numeric(value)) textRun(ref);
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
    bool table = s.ebcdic_ ? (s.ccsid_ == QSX_CCSID_EBCDIC_INTERNATIONAL || s.ccsid_ == 924)
                           : (s.ccsid_ == QSX_CCSID_SYSTEM || s.ccsid_ == 923);
    if (!table) {
      textRun(name);
      return;
    }
    const QSXHtmlEntity *e = qsxFindHtmlEntity(s.ebcdic_, name);
    if (!e || !e->writes) return; // unknown entities and those without a character write nothing
    text(e->value);
    s.ccsid_ = static_cast<QSXEnumCCSID>(s.ebcdic_ ? 924 : 923);
  }

  int scan() {
    for (;;) {
      int b = in.peek();
      if (b < 0) break;
      unsigned c = cls[b];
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
      in.skip(1);
      if (b != 0) text(static_cast<unsigned char>(b));
    }
    s.comment_ = false;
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

HtmlScanner::HtmlScanner(QSXEnumLanguage language, QSXEnumCCSID ccsid, bool ebcdic)
    : language_(language), ccsid_(ccsid), ebcdic_(ebcdic) {}

HtmlScanner::~HtmlScanner() = default;

void HtmlScanner::reset(QSXEnumLanguage language, QSXEnumCCSID ccsid) {
  language_ = language;
  ccsid_ = ccsid;
  section_ = 1;
  pre_ = pendingBlank_ = comment_ = false;
}

int HtmlScanner::scan(QSXParserBuffer &output) {
  if (!input_) return 0;
  Run run(*this, output);
  return run.scan();
}
