// The parser classes: one per document format code, each running the reader of its format.
#pragma once
#include <cstdint>

#include "formats/htmlscanner.h"
#include "formats/parser.h"

class QSXDocumentModel;

// Maps 13488, 65500 and 65501 to 13488, 1208 to 1208 and every other CCSID to 0.
extern "C" unsigned short isCodePageUnicode(unsigned short ccsid);

// A parser whose parse runs one reader entry of the reader contract. Result 0 sets "CD099"; any
// other result leaves the reader's reason, and a reader that set none gets `fallbackReason`, so a
// failed parse never looks ready.
class QSXReaderParser : public QSXParser {
public:
  typedef int (*Entry)(QSXBuffer &, QSXParserBuffer &, unsigned char **, unsigned char **, uint16_t,
                       uint16_t, const char *, int, char *);
  QSXReaderParser(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format, Entry entry,
                  const char *fallbackReason);
  void parse(QSXBuffer &input, QSXParserBuffer &output) override;

private:
  Entry entry_;
  const char *fallback_;
};

#define QSX_READER_PARSER(Name)                                                                    \
  class Name : public QSXReaderParser {                                                            \
  public:                                                                                          \
    Name(QSXEnumLanguage language, QSXEnumCCSID ccsid);                                            \
  }
QSX_READER_PARSER(QSXFinalFormParser);      // 0x0002
QSX_READER_PARSER(QSXPrefixedWpParser);     // 0x1001
QSX_READER_PARSER(QSXBinaryWpParser);       // 0x1002
QSX_READER_PARSER(QSXDotCommandParser);     // 0x1003
QSX_READER_PARSER(QSXRtfParser);            // 0x1004
QSX_READER_PARSER(QSXItemStreamParser);     // 0x1005
QSX_READER_PARSER(QSXSectionedWpParser);    // 0x1006
QSX_READER_PARSER(QSXSuiteWpParser);        // 0x1007
QSX_READER_PARSER(QSXRecordDocumentParser); // 0x1008
#undef QSX_READER_PARSER

// EBCDIC document content, revisable form (0x000B); the reader may change the CCSID.
class QSXRevisableFormParser : public QSXParser {
public:
  QSXRevisableFormParser(QSXEnumLanguage language, QSXEnumCCSID ccsid);
  void parse(QSXBuffer &input, QSXParserBuffer &output) override;
};

// Plain text (0x000E) by CCSID: double-byte, UCS-2 (13488 read as 65500 unless a byte-order mark
// says otherwise), UTF-8, or single-byte plain text.
class QSXTextParser : public QSXParser {
public:
  QSXTextParser(QSXEnumLanguage language, QSXEnumCCSID ccsid);
  void parse(QSXBuffer &input, QSXParserBuffer &output) override;
};

// Text with section tags (format 0x0010) or section markers (0x0011) of the document model; filed
// under 0x000E like the text parser. Without a model an empty model is used.
class QSXModelTextParser : public QSXTextParser {
public:
  QSXModelTextParser(QSXEnumLanguage language, QSXEnumCCSID ccsid, QSXDocumentModel *model,
                     bool markers);
  void parse(QSXBuffer &input, QSXParserBuffer &output) override;

private:
  QSXDocumentModel *model_;
  bool markers_;
};
class QSXMarkerTextParser : public QSXModelTextParser {
public:
  QSXMarkerTextParser(QSXEnumLanguage language, QSXEnumCCSID ccsid, QSXDocumentModel *model)
      : QSXModelTextParser(language, ccsid, model, true) {}
};

// HTML (0x1042): the ASCII scanner for ASCII-based CCSIDs and UTF-8, the EBCDIC scanner for
// EBCDIC ones; any other CCSID (UCS-2) raises QSXWarningException 1073 from the constructor and
// reinit. A page in an ASCII-based CCSID or UTF-8 is read in the code page parse decides
// (qsxHtmlReadingCcsid: the declared one unless the bytes show UTF-8; a declared UTF-16 raises
// 1073 there).
class QSXHtmlParser : public QSXParser {
public:
  QSXHtmlParser(QSXEnumLanguage language, QSXEnumCCSID ccsid, QSXDocumentModel *model);
  void parse(QSXBuffer &input, QSXParserBuffer &output) override;
  void reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format) override;

private:
  void chooseScanner();
  AsciiHtmlScanner ascii_;
  EbcdicHtmlScanner ebcdic_;
  HtmlScanner *scanner_ = nullptr;
  QSXDocumentModel *model_;
};
