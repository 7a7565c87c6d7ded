// The XML bridge: QSXSAXParser, the exported base of the parser objects of the XML parser module
// "kovxml", with the callbacks that turn elements into sections and text into UCS-2 paragraphs;
// QSXXMLParserProxy, the parser class of format 0x1043, which loads the module and forwards to
// its parser object; and the types of the module's three entry points.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/parser.h"

class QSXDocumentModel;

// Base of the parser objects that the XML module creates. A derived parse reads the XML document
// from the input, calls beginDocument first, then startTag, endTag and putCharacter in document
// order, and endDocument last.
//
// Text goes out as UCS-2 of CCSID 13488 (low byte first): putCharacter takes such bytes, and
// every tag boundary writes the blank 0x20 0x00. With a document model the root element's name
// chooses the model and elements map to its sections; without one everything is section 1.
// Names are given in code page 819; a name that holds kNoSectionByte (a character the module
// cannot write in 819) names no model and no section.
//
// A root that names no model (an XML document of a kind the models do not describe) is no
// failure: its text is indexed without sections (all section 1), its markup not.
// Failures raised by the callbacks: QSXWarningException 2100 for a tag while no element is open
// after the root. A module must not
// let them unwind through a parser of its own that cannot carry exceptions: it stops that parser
// and raises them again once it has returned. One thread.
class QSXSAXParser : public QSXParser {
public:
  // The deepest section nesting that is tracked; deeper sections keep the section of this depth.
  static const unsigned short kMaxDepth = 100;
  // putCharacter writes into the output in pieces of at most this many bytes.
  static const unsigned long kPieceSize = 31500;
  static const char kNoSectionByte = '\x1A';

  // `ccsid` is the document's (kept for the module, see get_documentCCSID); the parser's own
  // CCSID is 13488. `model` is borrowed (null: no sections). `dtdDirectory` may be null.
  QSXSAXParser(QSXEnumLanguage language, QSXEnumCCSID ccsid, QSXDocumentModel *model,
               const char *dtdDirectory, unsigned short format);
  ~QSXSAXParser() override;

  // The base reinit with CCSID 13488 (the document's CCSID is kept), then no element open, root
  // not seen, section 1.
  void reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format) override;

  // An element starts: the blank, then (with a model) its section (see the design comment of
  // saxparser.cpp). Raises 2100 as above.
  void startTag(const char *name);
  // An element ends: the blank, then (with a model) the section its start opened is closed.
  // Raises 2100 when no element is open.
  void endTag(const char *name);
  // `length` bytes of UCS-2 text (13488): closes the paragraph first when the section changed.
  void putCharacter(const char *data, unsigned long length);

  // The CCSID the document came with (given at construction or to the last reinit).
  QSXEnumCCSID get_documentCCSID() const { return static_cast<QSXEnumCCSID>(documentCCSID_); }
  QSXDocumentModel *get_documentModel() const { return model_; }
  const std::string &get_dtdDirectory() const { return dtdDirectory_; }
  // The number of sections open (0 to kMaxDepth) and the section text is written in.
  unsigned short get_depth() const { return depth_; }
  unsigned short get_currentSection() const { return current_; }

protected:
  // Starts a document: text goes to `output` from now on.
  void beginDocument(QSXBuffer &input, QSXParserBuffer &output);
  // Ends a document: closes the open paragraph and lets go of input and output.
  void endDocument();
  // Lets go of input and output without closing anything (a parse that failed).
  void abandonDocument();

private:
  void writeBlank();
  // The section of `name` under `parent`; 1 for a name that names none.
  unsigned short sectionOf(const char *name, unsigned short parent);

  QSXDocumentModel *model_;
  uint16_t stack_[kMaxDepth + 1]; // entries 1 to kMaxDepth
  uint16_t depth_ = 0;
  uint16_t current_ = 1;
  int rootSeen_ = 0;
  // False while a document's root names no model: its text is all section 1.
  bool sections_ = true;
  QSXBuffer *input_ = nullptr;
  QSXParserBuffer *output_ = nullptr;
  std::string dtdDirectory_;
  uint16_t documentCCSID_;
  // One entry per open element: whether its start pushed a section.
  std::vector<bool> open_;
};

// The entry points of the XML module (C names "createParser", "deleteParser", "freeResources").
// createParser answers a new parser object, or null when it cannot make one; none of them throws.
extern "C" {
typedef QSXSAXParser *(*QSXXmlCreateParser)(unsigned short language, unsigned short ccsid,
                                            QSXDocumentModel *model, const char *dtdDirectory,
                                            const char *nlpDirectory);
typedef void (*QSXXmlDeleteParser)(QSXSAXParser *parser);
typedef void (*QSXXmlFreeResources)();
}

// The parser of format 0x1043. The first proxy of the process loads the module "kovxml"; the
// module stays loaded until the last proxy is destroyed. One thread.
class QSXXMLParserProxy : public QSXParser {
public:
  // Loads the module when no proxy holds it, then creates the parser object. Raises QSXException
  // 470 (insert: the module name) when the module cannot be loaded and 471 (insert: the entry
  // point) when an entry point is missing or createParser makes no parser object.
  QSXXMLParserProxy(QSXEnumLanguage language, QSXEnumCCSID ccsid, QSXDocumentModel *model,
                    const char *dtdDirectory, const char *nlpDirectory);
  // "deleteParser" for its parser object; the last proxy also calls "freeResources" and
  // unloads the module.
  ~QSXXMLParserProxy() override;

  // The parser object's parse, then "CD099". The module's warnings (448, 2100 for malformed
  // XML) pass through; the reason becomes their reason id ("CD500" for 2100).
  void parse(QSXBuffer &input, QSXParserBuffer &output) override;
  // The base reinit, then the parser object's reinit with the same values.
  void reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format) override;

  QSXSAXParser *get_saxParser() const { return sax_; }
  // The number of proxies that hold the module (0: not loaded).
  static unsigned long moduleUsers();

private:
  QSXSAXParser *sax_ = nullptr;
};
