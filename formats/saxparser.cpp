// QSXSAXParser: the callbacks through which the XML module's parser objects write a document.
//
// Design. The module's parse reads the XML and calls startTag, endTag and putCharacter in
// document order between beginDocument and endDocument. With a document model, the root
// element's name activates the model of that name; every later element is looked up under the
// section on top of the section stack; a root that names no model leaves every element in
// section 1 (the text is indexed, the markup not). An element that names a section of its own
// (not 1) is pushed while the stack holds fewer than kMaxDepth entries; text is written in the
// section on top of the stack, or section 1 when the stack is empty. A change of section closes the
// paragraph written so far, so one paragraph never mixes sections.
//
// Invariants:
//   (1) open_ holds one entry per open element; an entry is true exactly when that element's
//       start pushed a section, so depth_ equals the number of true entries up to kMaxDepth and
//       an end tag pops only the section its own start pushed (same-named nested elements and
//       elements past kMaxDepth cannot pop another element's section).
//   (2) Once the root was seen, a start tag with no element open is a second root: 2100. The
//       test counts elements, not sections, so a root without a section of its own is valid.
//   (3) Every byte written is UCS-2 of 13488: tag boundaries write 0x20 0x00 (low byte first).
//   (4) The parser's CCSID is 13488 after construction and every reinit; the document's own
//       CCSID is kept apart for the module.
#include "formats/xmlbridge.h"

#include <cstring>

#include "formats/parserbuffer.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"

namespace {
const char *const kModule = "qsxsaxpr";
const unsigned short kUcs2 = 13488;
} // namespace

QSXSAXParser::QSXSAXParser(QSXEnumLanguage language, QSXEnumCCSID ccsid, QSXDocumentModel *model,
                           const char *dtdDirectory, unsigned short format)
    : QSXParser(language, static_cast<QSXEnumCCSID>(kUcs2), format), model_(model),
      dtdDirectory_(dtdDirectory ? dtdDirectory : ""), documentCCSID_(ccsid) {
  std::memset(stack_, 0, sizeof stack_);
}

QSXSAXParser::~QSXSAXParser() = default;

void QSXSAXParser::reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short format) {
  QSXParser::reinit(language, static_cast<QSXEnumCCSID>(kUcs2), format); // invariant (4)
  documentCCSID_ = ccsid;
  depth_ = 0;
  rootSeen_ = 0;
  sections_ = true;
  current_ = 1;
  open_.clear();
}

void QSXSAXParser::beginDocument(QSXBuffer &input, QSXParserBuffer &output) {
  input_ = &input;
  output_ = &output;
  depth_ = 0;
  rootSeen_ = 0;
  sections_ = true;
  current_ = 1;
  open_.clear();
}

void QSXSAXParser::endDocument() {
  if (output_)
    output_->endParagraph(static_cast<QSXEnumLanguage>(language_),
                          static_cast<QSXEnumCCSID>(kUcs2), current_);
  abandonDocument();
}

void QSXSAXParser::abandonDocument() {
  input_ = nullptr;
  output_ = nullptr;
}

void QSXSAXParser::writeBlank() {
  if (!output_) return;
  output_->putChar(0x20); // invariant (3)
  output_->putChar(0x00);
}

unsigned short QSXSAXParser::sectionOf(const char *name, unsigned short parent) {
  if (!name || std::strchr(name, kNoSectionByte)) return 1;
  return model_->getSectionIDTag(name, parent);
}

void QSXSAXParser::startTag(const char *name) {
  static const char *const fn = "QSXSAXParser::startTag(const char*)";
  writeBlank();
  if (!model_) return;
  unsigned short section;
  if (!rootSeen_) {
    rootSeen_ = 1;
    // A root that names no model: the document's text without sections.
    sections_ = name && !std::strchr(name, kNoSectionByte) && model_->setDocumentModel(name);
    section = sections_ ? sectionOf(name, 1) : 1;
  } else {
    if (open_.empty()) QSX_THROW_WARNING(kModule, fn, 2100, name ? name : ""); // invariant (2)
    section = sections_ ? sectionOf(name, depth_ ? stack_[depth_] : 1) : 1;
  }
  bool push = section != 1 && depth_ < kMaxDepth;
  open_.push_back(push);
  if (push) stack_[++depth_] = section;
}

void QSXSAXParser::endTag(const char *name) {
  static const char *const fn = "QSXSAXParser::endTag(const char*)";
  writeBlank();
  if (!model_) return;
  if (open_.empty()) QSX_THROW_WARNING(kModule, fn, 2100, name ? name : "");
  bool pushed = open_.back();
  open_.pop_back();
  if (pushed && depth_ > 0) --depth_; // invariant (1)
}

void QSXSAXParser::putCharacter(const char *data, unsigned long length) {
  if (!output_) return;
  unsigned short section = depth_ ? stack_[depth_] : 1;
  if (section != current_) {
    output_->endParagraph(static_cast<QSXEnumLanguage>(language_),
                          static_cast<QSXEnumCCSID>(kUcs2), current_);
    current_ = section;
  }
  while (length > 0) {
    unsigned long n = length < kPieceSize ? length : kPieceSize;
    output_->Put(data, n);
    data += n;
    length -= n;
  }
}
