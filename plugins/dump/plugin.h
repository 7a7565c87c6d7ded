// The object of the annotation dump plug-in kovDUMP (ZylClDumpPlugin): it writes the annotations
// of a range of annotation types, the selected tables and, on request, the document buffer of
// every document into files, as HTML or plain text.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/fs/filename.h"
#include "platform/textanalysis/annotation.h"
#include "platform/textanalysis/types.h"
#include "platform/textanalysis/values.h"
#include "plugins/dump/fdstream.h"
#include "plugins/dump/styles.h"

class ZylClConfigPlugIn;
class ZylClEngine;
class ZylClTableEntryContainer;
class ZylClTargetSetAT;
class ZylClTargetSetTT;

class ZylClDumpPlugin {
public:
  enum : uint32_t { kErrorOpenOutput = 10006, kErrorConfiguration = 10018 };

  ZylClDumpPlugin() = default;
  ~ZylClDumpPlugin() = default;
  ZylClDumpPlugin(const ZylClDumpPlugin &) = delete;
  ZylClDumpPlugin &operator=(const ZylClDumpPlugin &) = delete;

  // Reads the keys, opens the output file below the framework's work location and makes the
  // style: 0, 10006 (the output file cannot be opened) or 10018 (a configuration error). A failed
  // init leaves the output file closed.
  uint32_t init(ZylClEngine &engine, ZylClConfigPlugIn &configuration);
  // Later configuration calls change nothing.
  uint32_t config(ZylClConfigPlugIn &) { return 0; }
  // Dumps one document (the requested type sets are not used). Framework exceptions raised while
  // writing pass to the caller.
  uint32_t processDocData(ZylClEngine &engine, const ZylClTargetSetAT &, const ZylClTargetSetTT &);
  uint32_t deInit(ZylClEngine &);

  const std::vector<const ZylClAnnotationType *> &getSelectedTypes() const {
    return selectedTypes_;
  }
  std::vector<const ZylClTableEntryType *> getTableTypes() const {
    return {tableTypes_.begin(), tableTypes_.end()};
  }
  bool isHtml() const { return outputStyle_ == 1; }
  bool getDumpDocBuffer() const { return dumpDocBuffer_; }
  bool getSaveDocBuffer() const { return saveDocBuffer_; }

  // The writers (through the style).
  void writeAnnotationList(ZylClEngine &engine);
  void writeAnnotationTable(ZylClEngine &engine);
  void writeAnnotation(const ZylClAnnotation &annotation, bool full);
  void writeTableEntry(const ZylClTableEntry &entry, bool full);
  void writeValue(const ZylClValue &value);
  void writeAtom(ZylEnValueKind kind, const ZylClAtomicValue &atom);
  void writePropertyStructure(const ZylClPropertyStructure &properties);
  void writeTables(ZylClEngine &engine);

private:
  struct TypeOrder {
    bool operator()(const ZylClTableEntryType *a, const ZylClTableEntryType *b) const {
      return a->getNumber() < b->getNumber();
    }
  };
  // 0, or 10018 after logging.
  uint32_t openOutput(ZylClConfigPlugIn &configuration);
  uint32_t readTableTypes(ZylClConfigPlugIn &configuration);
  void selectTypes(const ZylClAnnotationType &bottom, const ZylClAnnotationType &top);
  void writeTableRow(std::deque<const ZylClAnnotation *> &row, std::vector<int64_t> &coverEnd,
                     uint32_t rowBegin);
  void writeAnnotationProperties(const ZylClAnnotation &annotation);
  void writeEntryProperties(const ZylClTableEntry &entry);
  void writeLabelled(const char *label, const ZylClValue &value);
  void writeEntryList(const char *label, const std::vector<uint32_t> &ids);
  void writeTable(const ZylClTableEntryContainer &container, const ZylClTableEntryType &type);
  void addReferencedTableType(const ZylClTableEntry &entry);
  // A list of the records, each an item written by `write`.
  template <class List, class Write>
  void writeItems(const List &records, Write write) {
    style_->beginList();
    for (const auto *record : records) {
      style_->beginListItem();
      write(*record);
      style_->endListItem();
    }
    style_->endList();
  }
  void writeBufferFiles(ZylClEngine &engine);
  // Opens a companion file of the output file with another extension; -1 when it cannot be.
  int openCompanion(const char *extension, bool append);

  ZylClEngine *engine_ = nullptr;
  std::string outputRoot_;         // the directory the output names are resolved under
  OsClFilename outputFile_;        // the relative output name
  std::string outputValue_;        // the OutputFile value as configured
  bool dumpDocBuffer_ = false;
  bool saveDocBuffer_ = false;
  DumpFdStream output_;
  bool appendFile_ = false;
  std::vector<const ZylClAnnotationType *> selectedTypes_;
  std::set<const ZylClTableEntryType *, TypeOrder> tableTypes_;
  bool addTableTypes_ = true;
  uint8_t outputStyle_ = 1;
  std::unique_ptr<ZylClDumpOutputStyle> style_;
  const ZylClAnnotationType *bottomType_ = nullptr;
  const ZylClAnnotationType *topType_ = nullptr;
  std::string sectionName_;
  ZylClValue references_{ZYL_VALUE_TABLE_ENTRY_REF, ZYL_AGGREGATION_SEQUENCE};
};
