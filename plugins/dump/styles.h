// The output styles of the annotation dump plug-in kovDUMP: every piece of output goes through
// one of the operations of a style object, which writes it as HTML or as plain text.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/textanalysis/annotation.h"
#include "platform/textanalysis/types.h"
#include "platform/textanalysis/values.h"

class ZylClDumpOutputStyle {
public:
  explicit ZylClDumpOutputStyle(std::ostream &out) : out_(out) {}
  virtual ~ZylClDumpOutputStyle() = default;
  ZylClDumpOutputStyle(const ZylClDumpOutputStyle &) = delete;
  ZylClDumpOutputStyle &operator=(const ZylClDumpOutputStyle &) = delete;

  virtual void beginDocument(const std::string &sectionName) = 0;
  virtual void writeOverviewHeader(const std::vector<const ZylClAnnotationType *> &types) = 0;
  // "Type: " and the type's name ended, then the covered text character by character.
  virtual void writeCoveredText(const ZylClAnnotation &annotation);
  // The value, then the style's end of entry when `end` is set.
  virtual void writeUText(const ZylClUString &text, bool end);
  virtual void writeText(const char *text, bool end);
  virtual void writeInteger(int32_t value, bool end);
  virtual void writeFloat(double value, bool end);
  virtual void writeAnnotationMark(const ZylClAnnotation &annotation, bool definition) = 0;
  virtual void writeEntryMark(const ZylClTableEntry &entry, bool definition) = 0;
  virtual void writeHeading(const ZylClUString &text) = 0;
  virtual void endOverview() = 0;
  virtual void endDocument() = 0;
  virtual void beginList() = 0;
  virtual void beginListItem() = 0;
  virtual void endList() = 0;
  virtual void endListItem() = 0;
  virtual void beginRow() = 0;
  virtual void endRow() = 0;
  virtual void beginCell() = 0;
  virtual void endCell() = 0;
  virtual void writeContinuedCell() = 0;
  virtual void writeEmptyCell() = 0;
  virtual void writePropertiesMark() = 0;
  virtual void writeLabel(const ZylClUString &label) = 0;
  virtual void writeMark(const char *number, const char *kind, bool definition) = 0;

protected:
  // The end of an entry: HTML "<br>" and a line end, plain text a line end.
  virtual void endEntry(bool end) = 0;
  // The stream's line end, then a flush.
  void lineEnd() { out_ << '\n' << std::flush; }
  std::ostream &out_;
};

// HTML: one complete page per document; a record's number is its serial, the anchor of its full
// form and the target of every reference to it.
class ZylClDumpHtmlStyle : public ZylClDumpOutputStyle {
public:
  using ZylClDumpOutputStyle::ZylClDumpOutputStyle;
  void beginDocument(const std::string &sectionName) override;
  void writeOverviewHeader(const std::vector<const ZylClAnnotationType *> &types) override;
  void writeAnnotationMark(const ZylClAnnotation &annotation, bool definition) override;
  void writeEntryMark(const ZylClTableEntry &entry, bool definition) override;
  void writeHeading(const ZylClUString &text) override;
  void endOverview() override;
  void endDocument() override;
  void beginList() override;
  void beginListItem() override;
  void endList() override;
  void endListItem() override;
  void beginRow() override;
  void endRow() override;
  void beginCell() override;
  void endCell() override;
  void writeContinuedCell() override;
  void writeEmptyCell() override;
  void writePropertiesMark() override;
  void writeLabel(const ZylClUString &label) override;
  void writeMark(const char *number, const char *kind, bool definition) override;

private:
  void endEntry(bool end) override;
};

// Plain text: lists, rows and cells write nothing; a record's number comes from the process-wide
// numbering (textRecordNumber).
class ZylClDumpTextStyle : public ZylClDumpOutputStyle {
public:
  using ZylClDumpOutputStyle::ZylClDumpOutputStyle;
  void beginDocument(const std::string &sectionName) override;
  void writeOverviewHeader(const std::vector<const ZylClAnnotationType *> &) override {}
  void writeAnnotationMark(const ZylClAnnotation &annotation, bool definition) override;
  void writeEntryMark(const ZylClTableEntry &entry, bool definition) override;
  void writeHeading(const ZylClUString &text) override;
  void endOverview() override {}
  void endDocument() override {}
  void beginList() override {}
  void beginListItem() override {}
  void endList() override {}
  void endListItem() override {}
  void beginRow() override {}
  void endRow() override {}
  void beginCell() override {}
  void endCell() override {}
  void writeContinuedCell() override {}
  void writeEmptyCell() override {}
  void writePropertiesMark() override;
  void writeLabel(const ZylClUString &label) override;
  void writeMark(const char *number, const char *kind, bool definition) override;

private:
  void endEntry(bool end) override {
    if (end) lineEnd();
  }
};

// The plain-text number of a record (annotation or table entry) by its serial: the number given
// to it before, or the next one of the process (the first is 1). Shared by every plug-in object
// of the process, never reset.
uint32_t textRecordNumber(uint64_t serial);
