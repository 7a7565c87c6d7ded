// QSXParserFactory: reads the document-format settings once and chooses, per document, the parser
// for its format, recognising the real format from the first bytes when asked.
#pragma once
#include <cstdint>
#include <string>

#include "formats/parser.h"

class QSXDocumentModel;
class QSXLSBuffer;

// Format 0 until init (then 14), language 6011, CCSID 819, recognition on. Up to 20 parsers stay
// cached by format code and are reused from document to document; the parsers it hands out stay
// owned by the factory. One thread; one factory per index object.
class QSXParserFactory {
public:
  static const unsigned kCacheSlots = 20;
  // Longest setting value taken into a path field (260 bytes with the terminator); longer
  // values count as absent.
  static const unsigned long kMaxPath = 259;

  QSXParserFactory();
  QSXParserFactory(const QSXParserFactory &) = delete;
  QSXParserFactory &operator=(const QSXParserFactory &) = delete;
  virtual ~QSXParserFactory();

  // Only while the format is 0: reads the settings from `iniFile` (null: none), keeps the model
  // and sets the format to 14. A present "INSTANCE" section without a work or NLP directory key
  // raises QSXWarningException 1116. Later calls change nothing.
  void init(const char *iniFile, QSXDocumentModel *model);
  // The parser for the current document over `input` (owned by the factory; never null). The
  // input's position does not move.
  virtual QSXParser *create(QSXLSBuffer &input);

  void set_format(unsigned short f) { format_ = f; }
  void set_language(QSXEnumLanguage l) { language_ = l; }
  void set_CCSID(QSXEnumCCSID c) { ccsid_ = c; }
  unsigned short get_format() const { return format_; }
  QSXEnumLanguage get_language() const { return static_cast<QSXEnumLanguage>(language_); }
  QSXEnumCCSID get_CCSID() const { return static_cast<QSXEnumCCSID>(ccsid_); }
  int get_formatRecognition() const { return formatRecognition_; }
  int get_userExitForAllFormats() const { return userExitAll_; }
  const std::string &get_userExit() const { return userExit_; }
  const std::string &get_workDirectory() const { return workDir_; }
  const std::string &get_dtdDirectory() const { return dtdDir_; }
  const std::string &get_nlpDirectory() const { return nlpDir_; }
  // The longest wait for the user-exit converter, in milliseconds (10 minutes by default); a
  // converter still running then is killed and the document gets "CD701".
  void set_userExitTimeLimit(unsigned long ms) { userExitTimeLimit_ = ms; }
  // The format codes of the cache slots in order (0 for an empty slot).
  unsigned short cachedFormat(unsigned slot) const;

  // Recognition alone: the format the first bytes (`n` of them: the signatures look at 32, an
  // HTML page's prologue at up to 1,024) give for the configured format `format`;
  // `*wrongSignature` true when a format that has signatures matched none.
  static unsigned short recognise(const unsigned char *bytes, unsigned long n,
                                  unsigned short format, bool *wrongSignature);

protected:
  // A new parser for the current format (the format table; an error parser "CD200" for a format
  // without one). Owned by the caller until stored.
  virtual QSXParser *newParser();

private:
  QSXParser *selectParser(QSXLSBuffer &input);
  QSXParser *userExitParser(QSXLSBuffer &input);
  QSXParser *cachedParser();
  // Files a parser by its own format (see the cache rules) and returns it.
  QSXParser *store(QSXParser *parser);
  QSXParser *errorParser(const char *reason, const std::string &text, int rc);
  void applyModelRule();
  unsigned short adjustedCCSID() const;
  void readSettings(const char *iniFile);

  uint16_t format_ = 0;
  uint16_t language_ = 6011;
  uint16_t ccsid_ = 819;
  struct Slot {
    uint16_t format = 0;
    QSXParser *parser = nullptr;
  };
  Slot cache_[kCacheSlots];
  QSXDocumentModel *model_ = nullptr;
  int formatRecognition_ = 1;
  int userExitAll_ = 0;
  std::string userExit_;
  std::string workDir_;
  std::string dtdDir_;
  std::string nlpDir_;
  unsigned long userExitTimeLimit_ = 600000;
};
