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
// single bytes) and acts on them: the text a reader sees is written, inline elements (b, i, em,
// span, a, code, cite, q, var, ...) joining the text around them and other tags separating words;
// block elements (p, div, li, td, th, tr, headings, br, hr, pre, blockquote, dl, dt, dd, section,
// article, nav, header, footer, figure, form, ...) and blank lines in preformatted text close the
// paragraph, so no sentence runs from one block into the next; META
// tags write nothing; tags that the document model lists as sections move the text into their
// section.
//
// Bounds: a token holds at most 2,048 bytes (a longer tag ends there); a reference's digits
// and an entity's letters are looked at for at most 64 bytes; a numeric reference whose
// character the paragraph's code page cannot hold, or one too long, separates words like a
// blank. A comment ends only at "-->" or at the end of the data, script and style content only
// at its end tag or the end of the data. The ASCII form also reads UTF-8 (CCSID 1208): a byte
// that begins no well-formed sequence is read as the character of the fallback page.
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
  // Reading UTF-8: the single-byte page (819 or 923) of the bytes that are not UTF-8; reset
  // makes it 819.
  void set_fallback(unsigned short ccsid) { fallback_ = ccsid; }
  // The first bytes of the page held nothing past ASCII (qsxHtmlReadingCcsid): the ASCII form
  // decides at the first character past ASCII in the text (a byte, an entity or a reference),
  // by the kDecisionBytes bytes from there, whether the rest of the page is UTF-8. reset
  // clears it.
  void set_undecided(bool undecided) { undecided_ = undecided; }

  // The bytes that decide whether a page is UTF-8 (one segment of the input).
  static const unsigned long kDecisionBytes = 65535;

protected:
  HtmlScanner(QSXEnumLanguage language, QSXEnumCCSID ccsid, bool ebcdic);

private:
  struct Run;
  friend struct Run;

  QSXBuffer *input_ = nullptr;
  QSXDocumentModel *model_ = nullptr;
  QSXEnumLanguage language_;
  QSXEnumCCSID ccsid_;
  unsigned short fallback_ = 819;
  bool ebcdic_;
  unsigned short section_ = 1;
  bool pre_ = false;
  bool pendingBlank_ = false;
  bool comment_ = false;
  bool undecided_ = false; // see set_undecided
  bool atStart_ = true;  // nothing of the document scanned yet
  std::string raw_;      // "script" or "style" while inside such an element, else empty
};

// The CCSID that the first bytes of a page declare: a byte-order mark (UTF-8 1208, UTF-16 65500
// or 65501), else the "encoding" of an XML declaration at the start or the "charset" of a META
// tag (its own attribute or the one in an http-equiv content) within the first 1,024 bytes:
// UTF-8 1208; Latin-1, ASCII and Windows-1252 819 (as the factory maps 1252); Latin-9 923.
// 0 when the page declares nothing or an encoding without one of these CCSIDs.
unsigned short qsxHtmlDeclaredCcsid(const unsigned char *bytes, unsigned long n);

// The code page a page is read in, decided here once for every ASCII-based page: the one it
// declares (qsxHtmlDeclaredCcsid), else `given`; a single-byte page whose first n bytes hold a
// well-formed UTF-8 sequence of two bytes or more and no byte that is not UTF-8 is UTF-8 (1208)
// whatever it declares. *fallback gets the single-byte page of the bytes that are not UTF-8
// when the page is read as UTF-8: Latin-9 (923) when the declared page, or else `given`, is
// Latin-9, else 819. A declared UTF-16 (65500, 65501) is answered as it stands. *undecided
// (when given) tells that the answer is a single-byte page only because the n bytes hold
// nothing past ASCII: the scanner then decides at the first such byte of the text
// (HtmlScanner::set_undecided).
unsigned short qsxHtmlReadingCcsid(const unsigned char *bytes, unsigned long n,
                                   unsigned short given, unsigned short *fallback,
                                   bool *undecided = nullptr);

// Whether n bytes show UTF-8: 1 when they hold a well-formed sequence of two bytes or more and
// no byte that is not UTF-8 (a sequence that the n bytes may cut at their end counts as not
// seen), 0 when they hold a byte that is not UTF-8, -1 when they hold nothing past ASCII.
int qsxHtmlBytesShowUtf8(const unsigned char *bytes, unsigned long n);

// Whether bytes begin an HTML page after what may come first: a UTF-8 byte-order mark, white
// space, comments and an XML declaration, then "<!doctype html" or "<html" ending at white
// space, "/" or ">" (any case). Only the first n bytes are looked at.
bool qsxHtmlAfterPrologue(const unsigned char *bytes, unsigned long n);

// Whether bytes begin an XML document that carries no XML declaration to say so: after a
// byte-order mark (UTF-8 or UTF-16), white space, comments, processing instructions and a
// document type declaration, a well-formed start tag whose element declares a namespace or is
// the root the document type declaration names. A UTF-16 document (by its mark or a first "<")
// that begins with an XML declaration is XML too. Only the first n bytes are looked at.
bool qsxXmlAfterPrologue(const unsigned char *bytes, unsigned long n);

// ASCII-based code pages: entities resolved for CCSID 819 and 923 (paragraphs then carry 923);
// UTF-8 (1208): entities and references written in UTF-8, paragraphs in 1208.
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
