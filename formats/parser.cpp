// QSXParser and QSXErrorParser: the reason-carrying base of the format parsers.
//
// States of a parser (reason): "CD000" ready (after construction or reinit) -> parse -> "CD099"
// done, or a failure reason left by the reader; reinit makes it ready again. The error parser
// is constructed failed and becomes usable only through reinit.
#include "formats/parser.h"

#include <cstring>

#include "formats/varchar.h"
#include "services/trace/trace.h"

const char QSX_REASON_READY[6] = "CD000";
const char QSX_REASON_DONE[6] = "CD099";

namespace {
// Trace ids: component 18 (format library), class 3 (error parser).
const unsigned short kComponent = 18;
const unsigned short kErrorParserClass = 3;
} // namespace

QSXParser::QSXParser(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format)
    : language_(language), ccsid_(ccsid), format_(format) {
  set_reason(QSX_REASON_READY);
}

QSXParser::~QSXParser() = default;

bool QSXParser::isDone() const { return std::memcmp(reason_, QSX_REASON_DONE, 5) == 0; }
bool QSXParser::isUsable() const { return std::memcmp(reason_, QSX_REASON_READY, 5) == 0; }
const char *QSXParser::get_reason() const { return reason_; }

void QSXParser::reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format) {
  language_ = language;
  ccsid_ = ccsid;
  format_ = format;
  set_reason(QSX_REASON_READY);
}

void QSXParser::set_reason(const char *reason) {
  std::memset(reason_, ' ', 5);
  for (int i = 0; reason && i < 5 && reason[i]; ++i) reason_[i] = reason[i];
  reason_[5] = 0;
}

QSXErrorParser::QSXErrorParser(const char *reason)
    : QSXParser(static_cast<QSXEnumLanguage>(6011), QSX_CCSID_PC_LATIN1, 1) {
  set_reason(reason);
}

QSXErrorParser::~QSXErrorParser() = default;

void QSXErrorParser::parse(QSXBuffer &, QSXParserBuffer &) {
  if (QSXParser::isUsable()) set_reason(QSX_REASON_DONE);
}

const char *QSXErrorParser::get_reason() const {
  if (text_ || additionalRC_) {
    QSXFunctionTrace trace(kComponent, kErrorParserClass, "get_reason");
    if (text_) {
      std::string text(text_->get_data(), text_->get_length());
      trace << text.c_str();
    }
    trace << "Additional RC: " << additionalRC_;
  }
  return reason_;
}

void QSXErrorParser::reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format) {
  QSXParser::reinit(language, ccsid, format);
  text_.reset();
  additionalRC_ = 0;
}

void QSXErrorParser::set_diagnosticText(const char *text, unsigned long length) {
  text_.reset(new QSXVarChar(text, length));
}
