// kovxml: the XML parser module of the format library, over expat. Its parser objects derive
// from QSXSAXParser and report elements and text through its callbacks.
//
// Design. parse feeds the input buffer to expat segment by segment and turns expat's events
// into the base's callbacks: element names converted to code page 819, character data to UCS-2
// of 13488 (low byte first). The input's encoding:
//   - a byte-order mark (UTF-16 either way, UTF-8), "<" in ASCII or UTF-16, or an encoding
//     declaration: expat's own detection; declared single-byte code pages that expat does not
//     know are mapped through the code-page tables (onUnknownEncoding), their names read by
//     kovXmlEncodingCcsid (registered names and aliases, vendor forms, the table's names);
//   - "<" in EBCDIC (0x4C) as the first non-blank byte, or an EBCDIC document CCSID: the bytes are
//     converted to UTF-8 before expat sees them, with the code page the declaration names when
//     it is an EBCDIC one, else the document's CCSID when that is EBCDIC, else 500; NEL (0x15)
//     counts as a line end.
//   - anything else: UTF-8, as XML has it without a mark or declaration.
// In library mode the content ends with the library's zero byte, which is not part of the XML
// and is held back.
//
// Invariants:
//   (1) no exception unwinds through expat: a callback catches everything, keeps it, stops the
//       parser, and parse raises it again once expat has returned;
//   (2) nothing outside the input is ever read: external entities and the external DTD subset
//       are never loaded (parameter entities off, external entity references skipped), and the
//       DTD directory is not consulted;
//   (3) a document that expat refuses raises QSXWarningException 2100 with expat's reason and
//       place, or with the name of a declared encoding that is not held; never a quiet end;
//   (4) characters beyond U+FFFF become U+FFFD; a name character beyond U+00FF becomes the base's
//       no-section byte, so such a name names no section.
#include <expat.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/codepage/ccsid.h"
#include "common/codepage/converter.h"
#include "formats/lsbuffer.h"
#include "formats/parserbuffer.h"
#include "formats/xmlbridge.h"
#include "platform/xml/encodings.h"
#include "services/error/exception.h"
#include "services/records/string.h"

namespace {

const char *const kModule = "kovxml";
// The first bytes looked at for the encoding (a declaration fits).
const unsigned long kHeadBytes = 256;

struct ExpatFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ExpatHandle = std::unique_ptr<XML_ParserStruct, ExpatFree>;

// One code point from UTF-8 at s[*i] (len bytes), advancing *i; invalid sequences give U+FFFD.
uint32_t nextCodePoint(const unsigned char *s, size_t len, size_t *i) {
  unsigned char c = s[*i];
  auto cont = [&](size_t k) { return *i + k < len && (s[*i + k] & 0xC0) == 0x80; };
  if (c < 0x80) {
    *i += 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && cont(1)) {
    uint32_t cp = (uint32_t(c & 0x1F) << 6) | (s[*i + 1] & 0x3F);
    *i += 2;
    return cp >= 0x80 ? cp : 0xFFFD;
  }
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    uint32_t cp = (uint32_t(c & 0x0F) << 12) | (uint32_t(s[*i + 1] & 0x3F) << 6) | (s[*i + 2] & 0x3F);
    *i += 3;
    return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? cp : 0xFFFD;
  }
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    *i += 4;
    return 0xFFFD; // beyond U+FFFF: invariant (4)
  }
  *i += 1;
  return 0xFFFD;
}

bool isEbcdic(unsigned short ccsid) { return ccsid && QSXString::isCodepageEBCDIC(ccsid); }

// Expat asks for an encoding it does not know: a single-byte code page that the converters
// hold, named as kovXmlEncodingCcsid reads encoding names. The name of one that is not held is
// kept for the warning (invariant (3)).
int XMLCALL onUnknownEncoding(void *data, const XML_Char *name, XML_Encoding *info) {
  std::string *unknown = static_cast<std::string *>(data);
  try {
    *unknown = name;
    uint16_t id = kovXmlEncodingCcsid(name);
    if (!id) return XML_STATUS_ERROR;
    CoClCCSID ccsid(static_cast<CoClCCSID::CoEnCCSID>(id));
    if (ccsid.isDBCS() || ccsid.isUnicode() || ccsid.isEBCDIC()) return XML_STATUS_ERROR;
    CoClCodePage2UnicodeConverter conv(ccsid);
    if (!conv.isSupported()) return XML_STATUS_ERROR;
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      unsigned char out[4] = {};
      unsigned long n = conv.convertBytes(reinterpret_cast<char *>(out), sizeof out, &in, 1);
      info->map[b] = n == 2 && !conv.getError().isError() ? int(out[0] | (out[1] << 8)) : -1;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    unknown->clear();
    return XML_STATUS_OK;
  } catch (...) {
    return XML_STATUS_ERROR;
  }
}

// External entities are never loaded: the reference is passed over (invariant (2)).
int XMLCALL onExternalEntity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                             const XML_Char *) {
  return XML_STATUS_OK;
}

class KovXmlParser : public QSXSAXParser {
public:
  KovXmlParser(unsigned short language, unsigned short ccsid, QSXDocumentModel *model,
               const char *dtdDirectory)
      : QSXSAXParser(static_cast<QSXEnumLanguage>(language), static_cast<QSXEnumCCSID>(ccsid),
                     model, dtdDirectory, 0x1043) {}

  void parse(QSXBuffer &input, QSXParserBuffer &output) override;

private:
  static void XMLCALL onStart(void *self, const XML_Char *name, const XML_Char **);
  static void XMLCALL onEnd(void *self, const XML_Char *name);
  static void XMLCALL onText(void *self, const XML_Char *s, int len);

  // Keeps the exception in flight and stops expat (invariant (1)).
  void stop();
  // The name in 819 into name_.
  void toName(const XML_Char *name);
  // The EBCDIC code page to read with, from the first bytes and the document's CCSID.
  unsigned short ebcdicCodePage(const unsigned char *p, unsigned long len) const;
  // Hands n bytes to expat (converted first in EBCDIC mode); raises 2100 or the kept exception.
  void feed(const unsigned char *p, unsigned long n, bool last);
  [[noreturn]] void fail();

  XML_Parser xp_ = nullptr;
  std::exception_ptr pending_;
  std::string name_;
  std::vector<unsigned char> ucs_;
  std::unique_ptr<CoClCodePage2UTF8Converter> ebcdic_;
  std::vector<char> in_, utf8_;
  std::string unknownEncoding_; // a declared encoding that is not held
};

void KovXmlParser::stop() {
  pending_ = std::current_exception();
  XML_StopParser(xp_, XML_FALSE);
}

void KovXmlParser::toName(const XML_Char *name) {
  name_.clear();
  const unsigned char *s = reinterpret_cast<const unsigned char *>(name);
  size_t len = std::strlen(name);
  for (size_t i = 0; i < len;) {
    uint32_t cp = nextCodePoint(s, len, &i);
    name_ += cp <= 0xFF && cp != 0 ? static_cast<char>(cp) : kNoSectionByte; // invariant (4)
  }
}

void XMLCALL KovXmlParser::onStart(void *self, const XML_Char *name, const XML_Char **) {
  KovXmlParser *p = static_cast<KovXmlParser *>(self);
  if (p->pending_) return;
  try {
    p->toName(name);
    p->startTag(p->name_.c_str());
  } catch (...) {
    p->stop();
  }
}

void XMLCALL KovXmlParser::onEnd(void *self, const XML_Char *name) {
  KovXmlParser *p = static_cast<KovXmlParser *>(self);
  if (p->pending_) return;
  try {
    p->toName(name);
    p->endTag(p->name_.c_str());
  } catch (...) {
    p->stop();
  }
}

void XMLCALL KovXmlParser::onText(void *self, const XML_Char *s, int len) {
  KovXmlParser *p = static_cast<KovXmlParser *>(self);
  if (p->pending_ || len <= 0) return;
  try {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    size_t n = static_cast<size_t>(len);
    p->ucs_.resize(2 * n);
    size_t out = 0;
    for (size_t i = 0; i < n;) {
      uint32_t cp = nextCodePoint(u, n, &i);
      p->ucs_[out++] = static_cast<unsigned char>(cp & 0xFF);
      p->ucs_[out++] = static_cast<unsigned char>(cp >> 8);
    }
    p->putCharacter(reinterpret_cast<const char *>(p->ucs_.data()), out);
  } catch (...) {
    p->stop();
  }
}

unsigned short KovXmlParser::ebcdicCodePage(const unsigned char *p, unsigned long len) const {
  unsigned short own = get_documentCCSID();
  unsigned short fallback = isEbcdic(own) ? own : 500;
  // The declaration in the invariant EBCDIC characters: read it through 500.
  CoClCodePage2UTF8Converter conv(CoClCCSID(CoClCCSID::CCSID_EBCDIC_INTERNATIONAL));
  unsigned long n = len < kHeadBytes ? len : kHeadBytes;
  char text[1025] = {};
  unsigned long w = conv.convertBytes(text, sizeof text - 1, reinterpret_cast<const char *>(p), n);
  std::string head(text, w < sizeof text ? w : 0);
  std::string::size_type end = head.find("?>");
  if (head.compare(0, 5, "<?xml") != 0 || end == std::string::npos) return fallback;
  head.resize(end);
  std::string::size_type at = head.find("encoding");
  if (at == std::string::npos) return fallback;
  at = head.find_first_of("\"'", at);
  if (at == std::string::npos) return fallback;
  std::string::size_type close = head.find(head[at], at + 1);
  if (close == std::string::npos) return fallback;
  uint16_t declared = kovXmlEncodingCcsid(head.substr(at + 1, close - at - 1).c_str());
  return isEbcdic(declared) ? declared : fallback;
}

void KovXmlParser::fail() {
  if (pending_) {
    std::exception_ptr e = pending_;
    pending_ = nullptr;
    std::rethrow_exception(e);
  }
  if (XML_GetErrorCode(xp_) == XML_ERROR_UNKNOWN_ENCODING && !unknownEncoding_.empty())
    QSX_THROW_WARNING(kModule, "KovXmlParser::parse(QSXBuffer&,QSXParserBuffer&)", 2100,
                      ("encoding \"" + unknownEncoding_ + "\" is not supported").c_str());
  std::string where = std::string(XML_ErrorString(XML_GetErrorCode(xp_))) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(xp_)) + " column " +
                      std::to_string(XML_GetCurrentColumnNumber(xp_));
  QSX_THROW_WARNING(kModule, "KovXmlParser::parse(QSXBuffer&,QSXParserBuffer&)", 2100,
                    where.c_str()); // invariant (3)
}

void KovXmlParser::feed(const unsigned char *p, unsigned long n, bool last) {
  const char *data = reinterpret_cast<const char *>(p);
  if (ebcdic_ && n) {
    in_.assign(data, data + n);
    for (char &c : in_)
      if (c == '\x15') c = '\x25'; // NEL reads as a line end
    utf8_.resize(ebcdic_->getMaximumSizeForLength(n) + 1);
    unsigned long w = ebcdic_->convertBytes(utf8_.data(), utf8_.size(), in_.data(), n);
    if (ebcdic_->getError().isError())
      QSX_THROW_WARNING(kModule, "KovXmlParser::parse(QSXBuffer&,QSXParserBuffer&)", 2100,
                        "EBCDIC text does not convert");
    data = utf8_.data();
    n = w;
  }
  if (XML_Parse(xp_, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
    fail();
  if (pending_) fail();
}

void KovXmlParser::parse(QSXBuffer &input, QSXParserBuffer &output) {
  static const char *const fn = "KovXmlParser::parse(QSXBuffer&,QSXParserBuffer&)";
  beginDocument(input, output);
  struct Abandon {
    KovXmlParser *p;
    bool armed = true;
    ~Abandon() {
      if (armed) p->abandonDocument();
      p->xp_ = nullptr;
    }
  } abandon{this};
  pending_ = nullptr;
  ebcdic_.reset();

  // The encoding, from the first bytes (joined when segments are short) without moving the
  // position.
  unsigned long wanted = input.makeAvailable(kHeadBytes);
  if (wanted) (void)input.joinSegments(wanted);
  unsigned char *first = nullptr;
  unsigned long firstLen = 0;
  input.getSegmentAtPosition(first, firstLen);
  unsigned long k = 0;
  while (k < firstLen && std::strchr("\x40\x05\x15\x25\x0D\x20\x09\x0A", first[k]) && first[k]) ++k;
  bool marked = firstLen >= 2 && ((first[0] == 0xFF && first[1] == 0xFE) ||
                                  (first[0] == 0xFE && first[1] == 0xFF));
  bool ebcdic = !marked && ((k < firstLen && first[k] == 0x4C) ||
                            (isEbcdic(get_documentCCSID()) && !(k < firstLen && first[k] == 0x3C)));
  if (ebcdic) {
    unsigned short cp = ebcdicCodePage(first + k, firstLen - k);
    ebcdic_.reset(new CoClCodePage2UTF8Converter(
        CoClCCSID(static_cast<CoClCCSID::CoEnCCSID>(cp))));
    if (!ebcdic_->isSupported())
      QSX_THROW_WARNING(kModule, fn, 2100, ("code page " + std::to_string(cp)).c_str());
  }

  ExpatHandle handle(XML_ParserCreate(ebcdic ? "UTF-8" : nullptr));
  if (!handle) QSX_OUT_OF_STORAGE(kModule, fn);
  xp_ = handle.get();
  XML_SetUserData(xp_, this);
  XML_SetElementHandler(xp_, onStart, onEnd);
  XML_SetCharacterDataHandler(xp_, onText);
  XML_SetParamEntityParsing(xp_, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(xp_, onExternalEntity);
  unknownEncoding_.clear();
  XML_SetUnknownEncodingHandler(xp_, onUnknownEncoding, &unknownEncoding_);

  // The library's closing zero byte is held back; a converted file has none.
  QSXLSBuffer *ls = dynamic_cast<QSXLSBuffer *>(&input);
  bool closingZero = !(ls && ls->isFileMode());
  bool held = false;
  unsigned char last = 0;
  for (;;) {
    unsigned char *p = nullptr;
    unsigned long len = 0;
    input.getCurrentSegment(p, len);
    if (!p || len == 0) break;
    if (held) feed(&last, 1, false);
    if (len > 1) feed(p, len - 1, false);
    last = p[len - 1];
    held = true;
  }
  if (held && !(closingZero && last == 0)) feed(&last, 1, false);
  feed(nullptr, 0, true);
  abandon.armed = false;
  endDocument();
}

} // namespace

extern "C" QSXSAXParser *createParser(unsigned short language, unsigned short ccsid,
                                      QSXDocumentModel *model, const char *dtdDirectory,
                                      const char *) noexcept {
  try {
    return new KovXmlParser(language, ccsid, model, dtdDirectory);
  } catch (...) {
    return nullptr;
  }
}

extern "C" void deleteParser(QSXSAXParser *parser) noexcept { delete parser; }

extern "C" void freeResources() noexcept {}
