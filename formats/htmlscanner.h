// HtmlScanner and its two code-page forms AsciiHtmlScanner and EbcdicHtmlScanner: the readers of
// HTML documents (format 0x1042).
#pragma once
#include <cstdint>
#include <string>

#include "services/records/string.h"

class QSXBuffer;
class QSXDocumentModel;
class QSXParserBuffer;

// Splits the input into tokens (tags, character and entity references, line ends, comments,
// single bytes) and acts on them: text is written with a pending blank in front when a tag
// separated words, paragraphs are closed at paragraph tags and blank lines in preformatted text,
// and tags that the document model lists as sections move the text into their section.
//
// Bounds: a token holds at most 2,048 bytes (a longer tag ends there); a reference's digits
// and an entity's letters are looked at for at most 64 bytes; a numeric reference above 255, or
// one too long, is written as its text. A comment ends only at "-->" or at the end of the data.
// One thread; the scanner is reused across documents through reset.
class HtmlScanner {
public:
  virtual ~HtmlScanner();
  // Reads tokens until the input ends; returns 0.
  virtual int scan(QSXParserBuffer &output);
  // The construction values again, before a new document.
  virtual void reset(QSXEnumLanguage language, QSXEnumCCSID ccsid);

  void set_input(QSXBuffer *input) { input_ = input; }
  void set_model(QSXDocumentModel *model) { model_ = model; }
  // The paragraph CCSID (the Latin-9 CCSID once an entity was resolved).
  QSXEnumCCSID get_CCSID() const { return ccsid_; }

protected:
  HtmlScanner(QSXEnumLanguage language, QSXEnumCCSID ccsid, bool ebcdic);

private:
  struct Run;
  friend struct Run;

  QSXBuffer *input_ = nullptr;
  QSXDocumentModel *model_ = nullptr;
  QSXEnumLanguage language_;
  QSXEnumCCSID ccsid_;
  bool ebcdic_;
  unsigned short section_ = 1;
  bool pre_ = false;
  bool pendingBlank_ = false;
  bool comment_ = false;
};

// ASCII-based code pages: entities resolved for CCSID 819 and 923 (paragraphs then carry 923).
class AsciiHtmlScanner : public HtmlScanner {
public:
  AsciiHtmlScanner(QSXEnumLanguage language, QSXEnumCCSID ccsid)
      : HtmlScanner(language, ccsid, false) {}
};

// EBCDIC code pages: entities resolved for CCSID 500 and 924 (paragraphs then carry 924);
// numeric references write the Latin-1 character converted to the document's code page.
class EbcdicHtmlScanner : public HtmlScanner {
public:
  EbcdicHtmlScanner(QSXEnumLanguage language, QSXEnumCCSID ccsid)
      : HtmlScanner(language, ccsid, true) {}
};
