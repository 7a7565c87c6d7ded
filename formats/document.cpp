// QSXDocument: one document of an update run, from opening it to handing out its paragraphs.
//
// Design and states: created (not open) → access (handle set when the library answered 1501)
// → extractDocumentText (input buffer built and dropped within the call; parser chosen by the
// factory; parser buffer filled and rewound) → paragraphs read until isAnalysisReady → the
// destructor closes the document.
//
// Invariants: (1) the handle is set only while the library holds the document open; (2) the
// parser is borrowed from the factory's cache and never deleted here; (3) the parser buffer exists
// only when a usable parser parsed into it; (4) the identifier replaced by an attribute item is at
// most kMaxIdLength bytes.
//
// Attribute items (big-endian, as the library writes them):
//   offset 0 size 2 item length with the header; offset 2 size 2 code point; offset 4 size 1 type;
//   offset 5 data. 0x006A identifier, 0x0073 CCSID, 0x0074 language, 0x01C2 and 0x0389 format.
#include "formats/document.h"

#include <string>

#include "common/base/coding.h"
#include "common/codepage/converter.h"
#include "formats/commlib.h"
#include "formats/lsbuffer.h"
#include "formats/parser.h"
#include "formats/parserbuffer.h"
#include "formats/parserfactory.h"
#include "formats/varchar.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {
const char *const kModule = "qsxdocum";
// Trace ids: component 18 (format library), class 8 (document).
const unsigned short kComponent = 18;
const unsigned short kClass = 8;
const unsigned long kAttributeArea = 1074;
} // namespace

QSXDocument::QSXDocument(QSXCommLibrary &library, const QSXDocumentID &id)
    : library_(library), id_(id) {}

QSXDocument::~QSXDocument() {
  if (handle_) {
    try {
      library_.closeDoc(handle_, id_);
    } catch (const QSXException &) {
      // The library traced and logged the failed close; a destructor does not throw.
    }
    handle_ = nullptr;
  }
}

unsigned short QSXDocument::access() {
  QSXFunctionTrace trace(kComponent, kClass, "access");
  if (const QSXDefaultDitEntry *def = library_.get_defaultEntry()) {
    format_ = def->get_format();
    ccsid_ = def->get_ccsid();
    language_ = def->get_language();
  }
  QSXVarChar attributes(kAttributeArea);
  unsigned short state = library_.accessDoc(id_, attributes, &handle_, 1);
  if (state == 1501 && attributes.get_length())
    applyAttributes(reinterpret_cast<const unsigned char *>(attributes.get_data()),
                    attributes.get_length());
  return state;
}

void QSXDocument::applyAttributes(const unsigned char *bytes, unsigned long length) {
  unsigned long off = 0;
  while (off < length) {
    if (length - off < 5) break;
    unsigned long len = load_u16be(bytes + off);
    if (len < 5 || len > length - off) break;
    uint16_t cp = load_u16be(bytes + off + 2);
    const unsigned char *data = bytes + off + 5;
    unsigned long n = len - 5;
    switch (cp) {
    case 0x006A:
      if (n > kMaxIdLength) {
        QSXFunctionTrace trace(kComponent, kClass, "access");
        trace << "identifier item refused, length:" << static_cast<unsigned>(n);
      } else {
        id_ = QSXDocumentID(reinterpret_cast<const char *>(data), static_cast<unsigned short>(n));
      }
      break;
    case 0x0073:
      if (n == 2) ccsid_ = load_u16be(data);
      break;
    case 0x0074:
      if (n == 2) language_ = load_u16be(data);
      break;
    case 0x01C2:
    case 0x0389:
      if (n == 2) format_ = load_u16be(data);
      break;
    default:
      break;
    }
    off += len;
  }
}

void QSXDocument::extractDocumentText(QSXParserFactory &factory) {
  static const char *const fn = "QSXDocument::extractDocumentText(QSXParserFactory&)";
  QSXFunctionTrace trace(kComponent, kClass, "extractDocumentText");
  QSXLSBuffer input(library_, *this);
  contentSize_ = static_cast<uint32_t>(input.getLength());
  if (contentSize_ == 0) QSX_THROW_WARNING(kModule, fn, 831, "");
  factory.set_format(format_);
  factory.set_language(static_cast<QSXEnumLanguage>(language_));
  factory.set_CCSID(static_cast<QSXEnumCCSID>(ccsid_));
  parser_ = factory.create(input);
  if (!parser_ || !parser_->isUsable()) return;
  parserBuffer_.reset(library_.createParserBuffer());
  parser_->parse(input, *parserBuffer_);
  parserBuffer_->setEndToPosition();
  parserBuffer_->resetPosition();
  if (parserBuffer_->getRemainingLength() == 0) QSX_THROW_WARNING(kModule, fn, 2028, "");
}

bool QSXDocument::extractDocumentTextIfAny(QSXParserFactory &factory) {
  try {
    extractDocumentText(factory);
  } catch (const QSXWarningException &e) {
    if (e.errorId() != 831 && e.errorId() != 2028) throw;
    parserBuffer_.reset();
    return false;
  }
  return true;
}

unsigned short QSXDocument::get_documentState() const {
  return parser_ && parser_->isDone() ? 1501 : 1502;
}

const char *QSXDocument::get_documentError() const {
  return parser_ ? parser_->get_reason() : "CD200";
}

bool QSXDocument::isAnalysisReady() const {
  return !parserBuffer_ || parserBuffer_->getRemainingLength() == 0;
}

void QSXDocument::getNextParagraph(unsigned char *&text, unsigned long *length,
                                   QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                                   unsigned short &section) {
  unsigned long n = 0;
  text = nullptr;
  if (parserBuffer_) parserBuffer_->getNextParagraph(text, n, language, ccsid, section);
  if (length) *length = n;
}

void QSXDocument::getConsistentDocumentPart(unsigned char *&text, unsigned long *length,
                                            QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                                            unsigned short &section) {
  unsigned long n = 0;
  text = nullptr;
  if (parserBuffer_) parserBuffer_->getConsistentDocumentPart(text, n, language, ccsid, section);
  if (length) *length = n;
}

void QSXDocument::getConsistentDocumentPartWithParagraphInfo(
    QSXArrayOfCharPointers &paragraphs, unsigned char *&text, unsigned long *length,
    QSXEnumLanguage &language, QSXEnumCCSID &ccsid, unsigned short &section) {
  unsigned long n = 0;
  text = nullptr;
  if (parserBuffer_)
    parserBuffer_->getConsistentDocumentPartWithParagraphInfo(paragraphs, text, n, language, ccsid,
                                                              section);
  if (length) *length = n;
}

void QSXDocument::getConsistentDocPartWithParagraphInfoInUTF8(
    QSXArrayOfCharPointers &paragraphs, unsigned char *&text, unsigned long *length,
    QSXEnumLanguage &language, QSXEnumCCSID &ccsid, unsigned short &section) {
  static const char *const fn =
      "QSXDocument::getConsistentDocPartWithParagraphInfoInUTF8(QSXArrayOfCharPointers&,...)";
  QSXArrayOfCharPointers ends;
  unsigned long n = 0;
  text = nullptr;
  if (parserBuffer_)
    parserBuffer_->getConsistentDocumentPartWithParagraphInfo(ends, text, n, language, ccsid,
                                                              section);
  if (length) *length = n;
  if (!text || n == 0) return;
  if (ccsid == 1208) {
    for (unsigned short i = 0; i < ends.get_count(); ++i) paragraphs.addCharPointer(ends[i]);
    return;
  }
  if (!converter_ || converterCCSID_ != ccsid) {
    converter_.reset(new CoClCodePage2UTF8Converter(
        CoClCCSID(static_cast<CoClCCSID::CoEnCCSID>(static_cast<uint16_t>(ccsid)))));
    converterCCSID_ = ccsid;
  }
  if (!converter_->isSupported())
    QSX_THROW_WARNING(kModule, fn, 1201, std::to_string(static_cast<unsigned>(ccsid)).c_str());
  const unsigned long room = converter_->getMaximumSizeForLength(n);
  utf8_.assign(room + 1, 0);
  // A paragraph pointer addresses its last byte, or for 13488 its last two-byte unit: each
  // paragraph runs from the end of the one before up to and including that unit.
  const unsigned long unit = ccsid == 13488 ? 2 : 1;
  const unsigned char *from = text;
  const unsigned char *const textEnd = text + n;
  unsigned long out = 0;
  std::vector<unsigned long> converted;
  converted.reserve(ends.get_count() + 1);
  for (unsigned short i = 0; i <= ends.get_count(); ++i) {
    const unsigned char *to = textEnd; // the bytes behind the last pointer, if any
    if (i < ends.get_count()) {
      const unsigned char *p = ends[i];
      if (!p || p < from || p >= textEnd) QSX_THROW_WARNING(kModule, fn, 1202, "");
      to = p + unit <= textEnd ? p + unit : textEnd;
    }
    if (to == from) continue;
    unsigned long w = converter_->convertBytes(reinterpret_cast<char *>(utf8_.data()) + out,
                                               room - out, reinterpret_cast<const char *>(from),
                                               static_cast<unsigned long>(to - from));
    if (converter_->getError().isError() || w > room - out)
      QSX_THROW_WARNING(kModule, fn, 1202, std::to_string(static_cast<unsigned>(ccsid)).c_str());
    out += w;
    if (i < ends.get_count()) converted.push_back(out);
    else if (!converted.empty()) converted.back() = out; // trailing bytes join the last paragraph
    from = to;
  }
  for (unsigned long e : converted) paragraphs.addCharPointer(utf8_.data() + (e ? e - 1 : 0));
  text = utf8_.data();
  if (length) *length = out + 1;
  ccsid = static_cast<QSXEnumCCSID>(1208);
}
