// The parser classes: each runs the reader of its format over the input into the parser buffer.
//
// Invariant (1): after parse the reason is "CD099" exactly when the reader answered 0; a reader
// that failed without setting a reason gets its class's fallback reason.
#include "formats/parsers.h"

#include <string>

#include "formats/legacyreaders.h"
#include "formats/rdrsupport.h"
#include "formats/recorddoc.h"
#include "formats/textinput.h"
#include "formats/textreaders.h"
#include "formats/wpreaders.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/records/config.h"

namespace {
const char *const kModule = "qsxparsr";
// The reason of a failed parse whose reader set none.
const char kNotParsed[6] = "CD200";

void settle(QSXParser &parser, int rc, const char *fallback) {
  if (rc == 0) parser.set_reason(QSX_REASON_DONE);
  else if (parser.isUsable()) parser.set_reason(fallback ? fallback : kNotParsed);
}

QSXEnumLanguage lang(QSXEnumLanguage l) { return l; }
} // namespace

extern "C" unsigned short isCodePageUnicode(unsigned short ccsid) {
  if (ccsid == 13488 || ccsid == 65500 || ccsid == 65501) return 13488;
  if (ccsid == 1208) return 1208;
  return 0;
}

QSXReaderParser::QSXReaderParser(QSXEnumLanguage language, QSXEnumCCSID ccsid,
                                 unsigned short format, Entry entry, const char *fallbackReason)
    : QSXParser(language, ccsid, format), entry_(entry), fallback_(fallbackReason) {}

void QSXReaderParser::parse(QSXBuffer &input, QSXParserBuffer &output) {
  int rc = rdrRunReader(entry_, input, output, *this, fallback_);
  settle(*this, rc, fallback_);
}

#define QSX_READER_PARSER_DEF(Name, format, entry, fallback)                                       \
  Name::Name(QSXEnumLanguage language, QSXEnumCCSID ccsid)                                         \
      : QSXReaderParser(lang(language), ccsid, format, entry, fallback) {}
QSX_READER_PARSER_DEF(QSXFinalFormParser, 0x0002, readFinalFormDocument, nullptr)
QSX_READER_PARSER_DEF(QSXPrefixedWpParser, 0x1001, readPrefixedWpDocument, QSX_PREFIXED_WP_EARLY_END)
QSX_READER_PARSER_DEF(QSXBinaryWpParser, 0x1002, readBinaryWpDocument, QSX_BINARY_WP_EARLY_END)
QSX_READER_PARSER_DEF(QSXDotCommandParser, 0x1003, readDotCommandDocument, "CD463")
QSX_READER_PARSER_DEF(QSXRtfParser, 0x1004, readRtfDocument, nullptr)
QSX_READER_PARSER_DEF(QSXItemStreamParser, 0x1005, readItemStreamDocument, nullptr)
QSX_READER_PARSER_DEF(QSXSectionedWpParser, 0x1006, readSectionedWpDocument,
                      QSX_SECTIONED_WP_EARLY_END)
QSX_READER_PARSER_DEF(QSXSuiteWpParser, 0x1007, readSuiteWpDocument, QSX_SUITE_WP_EARLY_END)
QSX_READER_PARSER_DEF(QSXRecordDocumentParser, 0x1008, readRecordDocument, "CD803")
#undef QSX_READER_PARSER_DEF

QSXRevisableFormParser::QSXRevisableFormParser(QSXEnumLanguage language, QSXEnumCCSID ccsid)
    : QSXParser(language, ccsid, 0x000B) {}

void QSXRevisableFormParser::parse(QSXBuffer &input, QSXParserBuffer &output) {
  uint16_t ccsid = ccsid_;
  int rc = rdrRunBody(
      [&](unsigned char **cursor, unsigned char **scratch) {
        return readRevisableFormDocument(input, output, cursor, scratch, ccsid, language_,
                                         QSX_RDR_SECTION_NAME, 20, reason_);
      },
      input, *this, nullptr);
  ccsid_ = ccsid;
  settle(*this, rc, nullptr);
}

QSXTextParser::QSXTextParser(QSXEnumLanguage language, QSXEnumCCSID ccsid)
    : QSXParser(language, ccsid, 0x000E) {}

void QSXTextParser::parse(QSXBuffer &input, QSXParserBuffer &output) {
  int rc;
  if (isCodePageDbcs(ccsid_)) {
    rc = readDbcsText(*this, input, output);
  } else {
    switch (isCodePageUnicode(ccsid_)) {
    case 13488:
      ccsid_ = QSX_CCSID_UCS2_BIG_ENDIAN;
      rc = readUcs2Text(*this, input, output);
      break;
    case 1208:
      rc = readUtf8Text(*this, input, output);
      break;
    default:
      rc = rdrRunReader(readPlainText, input, output, *this, nullptr);
      break;
    }
  }
  settle(*this, rc, nullptr);
}

QSXModelTextParser::QSXModelTextParser(QSXEnumLanguage language, QSXEnumCCSID ccsid,
                                       QSXDocumentModel *model, bool markers)
    : QSXTextParser(language, ccsid), model_(model), markers_(markers) {}

void QSXModelTextParser::parse(QSXBuffer &input, QSXParserBuffer &output) {
  QSXDocumentModel none;
  QSXDocumentModel &model = model_ ? *model_ : none;
  int rc = markers_ ? readMarkerText(*this, input, output, model)
                    : readModelText(*this, input, output, model);
  settle(*this, rc, nullptr);
}

QSXHtmlParser::QSXHtmlParser(QSXEnumLanguage language, QSXEnumCCSID ccsid, QSXDocumentModel *model)
    : QSXParser(language, ccsid, 0x1042), ascii_(language, ccsid), ebcdic_(language, ccsid),
      model_(model) {
  chooseScanner();
}

void QSXHtmlParser::chooseScanner() {
  const QSXDbcsCodePage *dbcs = isCodePageDbcs(ccsid_);
  if (QSXString::isCodepageASCII(ccsid_) || (dbcs && dbcs->asciiMixed) || ccsid_ == QSX_CCSID_UTF8)
    scanner_ = &ascii_;
  else if (QSXString::isCodepageEBCDIC(ccsid_) || dbcs) scanner_ = &ebcdic_;
  else {
    scanner_ = nullptr;
    QSX_THROW_WARNING(kModule, "QSXHtmlParser::chooseScanner()", 1073,
                      std::to_string(ccsid_).c_str());
  }
}

void QSXHtmlParser::reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format) {
  QSXParser::reinit(language, ccsid, format);
  chooseScanner();
  scanner_->reset(language, ccsid);
}

void QSXHtmlParser::parse(QSXBuffer &input, QSXParserBuffer &output) {
  if (!scanner_) return;
  // A page in an ASCII-based code page or UTF-8 is read in the code page decided here, once:
  // the one it declares (a byte-order mark, an XML declaration, a META charset), which knows its
  // bytes better than a setting for a whole library or index, unless its first bytes show UTF-8
  // (qsxHtmlReadingCcsid); when they hold nothing past ASCII, the scanner decides at the first
  // character past ASCII in the text. Read as UTF-8, a byte that is not UTF-8 is a character of the
  // single-byte page. A page that declares UTF-16 raises 1073 here.
  if (scanner_ == &ascii_) {
    unsigned short page = 0, fallback = 819;
    bool undecided = false;
    {
      QSXTextInput head(input);
      unsigned long avail = 0;
      const unsigned char *p = head.lookAhead(HtmlScanner::kDecisionBytes, &avail);
      page = qsxHtmlReadingCcsid(p, avail, ccsid_, &fallback, &undecided);
    }
    if (page != ccsid_) {
      ccsid_ = page;
      chooseScanner();
      scanner_->reset(static_cast<QSXEnumLanguage>(language_), static_cast<QSXEnumCCSID>(ccsid_));
    }
    scanner_->set_fallback(fallback);
    scanner_->set_undecided(undecided);
  }
  scanner_->set_input(&input);
  scanner_->set_model(model_);
  settle(*this, scanner_->scan(output), nullptr);
}
