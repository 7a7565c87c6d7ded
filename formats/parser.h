// QSXParser, the base of the document-format parsers, and QSXErrorParser, the parser that only
// carries why a document cannot be parsed.
#pragma once
#include <cstdint>
#include <memory>

#include "services/records/string.h"

class QSXBuffer;
class QSXParserBuffer;
class QSXVarChar;

// Reason values of a parser that are not failures.
extern const char QSX_REASON_READY[6]; // "CD000": nothing parsed yet
extern const char QSX_REASON_DONE[6];  // "CD099": parsed to the end

// A parser carries the document's language, CCSID and format code and a five-character reason:
// "CD000" ready, "CD099" done, anything else the reason id of a failure. The reason is exactly
// five characters (a sixth byte keeps it terminated for traces). One thread.
class QSXParser {
public:
  // Reason "CD000".
  QSXParser(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format);
  QSXParser(const QSXParser &) = delete;
  QSXParser &operator=(const QSXParser &) = delete;
  virtual ~QSXParser();

  // Reads the input (from its position) into the output's paragraphs. Success sets "CD099";
  // failure leaves the reader's reason.
  virtual void parse(QSXBuffer &input, QSXParserBuffer &output) = 0;
  // The reason is "CD099".
  virtual bool isDone() const;
  // The reason is "CD000".
  virtual bool isUsable() const;
  // The five reason characters (callers take exactly five).
  virtual const char *get_reason() const;
  // Sets the three fields and the reason "CD000".
  virtual void reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format);

  // Copies exactly five characters (a shorter text is padded with blanks).
  void set_reason(const char *reason);
  // The reason field itself, for reader entries that write their reason into it.
  char *reasonField() { return reason_; }

  QSXEnumLanguage get_language() const { return static_cast<QSXEnumLanguage>(language_); }
  QSXEnumCCSID get_CCSID() const { return static_cast<QSXEnumCCSID>(ccsid_); }
  unsigned short get_format() const { return format_; }
  void set_CCSID(QSXEnumCCSID ccsid) { ccsid_ = ccsid; }

protected:
  char reason_[6];
  uint16_t language_;
  uint16_t ccsid_;
  uint16_t format_;
};

// The parser handed out when a format cannot be parsed at all: language 6011, CCSID 850,
// format 1, a reason, an optional diagnostic text and an additional return code.
class QSXErrorParser : public QSXParser {
public:
  explicit QSXErrorParser(const char *reason);
  ~QSXErrorParser() override;

  // Sets "CD099" only while the parser is usable (after a reinit); writes no text.
  void parse(QSXBuffer &input, QSXParserBuffer &output) override;
  // Traces "get_reason" with the text and "Additional RC: " and the code when either is set.
  const char *get_reason() const override;
  // As the base, then drops the text and clears the additional return code.
  void reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format) override;

  // Replaces the diagnostic text by a copy of `length` bytes.
  void set_diagnosticText(const char *text, unsigned long length);
  void set_additionalRC(int rc) { additionalRC_ = rc; }
  const QSXVarChar *get_diagnosticText() const { return text_.get(); }
  int get_additionalRC() const { return additionalRC_; }

private:
  std::unique_ptr<QSXVarChar> text_;
  int additionalRC_ = 0;
};
