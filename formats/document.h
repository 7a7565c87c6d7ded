// QSXDocument: one document on its way into an index, from opening it in its library to handing
// its text out in paragraphs.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "services/records/documentid.h"
#include "services/records/string.h"

class CoClCodePage2UTF8Converter;
class QSXCommLibrary;
class QSXParser;
class QSXParserBuffer;
class QSXParserFactory;

// Calling order: access, then (when it answered 1501) extractDocumentText, then the paragraph
// getters until isAnalysisReady; the destructor closes the document. One thread.
class QSXDocument {
public:
  // Largest document identifier an attribute item may carry.
  static const unsigned long kMaxIdLength = 1024;

  // CCSID 819, language 6011, format 14; not open.
  QSXDocument(QSXCommLibrary &library, const QSXDocumentID &id);
  QSXDocument(const QSXDocument &) = delete;
  QSXDocument &operator=(const QSXDocument &) = delete;
  // Closes the document when it is open (a close failure is traced, never thrown).
  ~QSXDocument();

  // Takes the library's default format, CCSID and language, opens the document and applies the
  // attribute items that came back. Returns the document state (1501 opened).
  unsigned short access();
  // Parses the document into a parser buffer. Raises QSXWarningException 831 (no content at
  // all), 2028 (the parser wrote no text) or 2042 (content too large); parser failures are read
  // through get_documentState and get_documentError.
  void extractDocumentText(QSXParserFactory &factory);
  // As extractDocumentText, but a document that holds no text (warnings 831 and 2028) is no
  // failure: false then, and the document is one without words (no paragraphs to read).
  bool extractDocumentTextIfAny(QSXParserFactory &factory);
  // 1501 when the parser parsed to the end, else 1502.
  unsigned short get_documentState() const;
  // The parser's five-character reason, or "CD200" without a parser.
  const char *get_documentError() const;
  // True when the parser buffer has been read to its end (or there is none).
  bool isAnalysisReady() const;

  // The parser buffer's getters; without a parser buffer: null text and length 0.
  void getNextParagraph(unsigned char *&text, unsigned long *length, QSXEnumLanguage &language,
                        QSXEnumCCSID &ccsid, unsigned short &section);
  void getConsistentDocumentPart(unsigned char *&text, unsigned long *length,
                                 QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                                 unsigned short &section);
  void getConsistentDocumentPartWithParagraphInfo(QSXArrayOfCharPointers &paragraphs,
                                                  unsigned char *&text, unsigned long *length,
                                                  QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                                                  unsigned short &section);

  // As getConsistentDocumentPartWithParagraphInfo, in UTF-8: a part in 1208 comes back as it is;
  // any other part is converted into the document's UTF-8 area (valid until the next call or the
  // document's end), the length counts one closing zero byte, the CCSID becomes 1208 and
  // `paragraphs` gets one pointer per paragraph to its last converted byte. Raises
  // QSXWarningException 1201 (insert: the CCSID) when the code page has no conversion to UTF-8
  // and 1202 when the text does not convert.
  void getConsistentDocPartWithParagraphInfoInUTF8(QSXArrayOfCharPointers &paragraphs,
                                                   unsigned char *&text, unsigned long *length,
                                                   QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                                                   unsigned short &section);

  const QSXDocumentID &get_documentID() const { return id_; }
  void *get_handle() const { return handle_; }
  QSXEnumCCSID get_CCSID() const { return static_cast<QSXEnumCCSID>(ccsid_); }
  QSXEnumLanguage get_language() const { return static_cast<QSXEnumLanguage>(language_); }
  unsigned short get_format() const { return format_; }
  unsigned long get_contentSize() const { return contentSize_; }
  // The extracted text (null before a successful extraction); owned by the document.
  QSXParserBuffer *get_parserBuffer() const { return parserBuffer_.get(); }

  // Applies attribute items (16-bit big-endian length with the 5-byte header, 16-bit big-endian
  // code point, type byte, data) from `bytes`. A length below 5 or past `length` ends the walk;
  // CCSID, language and format items count only with exactly 2 data bytes; an identifier item
  // over kMaxIdLength bytes is refused (the identifier stays) and traced.
  void applyAttributes(const unsigned char *bytes, unsigned long length);

private:
  QSXCommLibrary &library_;
  std::unique_ptr<QSXParserBuffer> parserBuffer_;
  QSXParser *parser_ = nullptr;
  uint16_t ccsid_ = 819;
  uint16_t language_ = 6011;
  void *handle_ = nullptr;
  QSXDocumentID id_;
  uint32_t contentSize_ = 0;
  uint16_t format_ = 14;
  // The last text converted to UTF-8 (zeroed, one byte longer than the converted text) and the
  // converter of the CCSID it came from, kept for the next part.
  std::vector<unsigned char> utf8_;
  std::unique_ptr<CoClCodePage2UTF8Converter> converter_;
  uint16_t converterCCSID_ = 0;
};
