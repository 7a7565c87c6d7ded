// ZylClEngine: one text-analysis engine, configured from one application section; it loads the
// plug-ins of its PlugInSequence, holds one document's text, annotations and table entries, and
// runs the plug-ins over it. Also its log facility (ZylClLogFacility).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/textanalysis/annotation.h"
#include "platform/textanalysis/config.h"
#include "platform/textanalysis/docdata.h"
#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/filters.h"
#include "platform/textanalysis/types.h"

// The engine's log: the last 1000 entries of (type 0 information, 1 warning, 2 error; code;
// text).
class ZylClLogFacility {
public:
  struct Entry {
    uint32_t type;
    uint32_t code;
    std::string text;
  };
  enum : size_t { kMaxEntries = 1000 };
  void log(uint32_t type, uint32_t code, const char *text);
  // An error information as one entry of type 2 with its code and its text.
  void logError(const ZylClErrorInfo &info);
  const std::vector<Entry> &getEntries() const { return entries_; }
  void clear() { entries_.clear(); }

private:
  std::vector<Entry> entries_;
};

// The table entries that live as long as the engine (across documents).
class ZylClATInstData {
public:
  explicit ZylClATInstData(const ZylClATTypeData &types) : tables_(types) {}
  ZylClTableEntryContainer &getTableEntryContainer() { return tables_; }
  const ZylClTableEntryContainer &getTableEntryContainer() const { return tables_; }

private:
  ZylClTableEntryContainer tables_;
};

class ZylClPlugInSlot;

// One engine. Calling order: init, then per document resetDocData, addDoc on getDocData(),
// processDocData; reconfig between documents; deInit last (also done by the destructor). Every
// call answers 0 or a framework code; the code and a text stay in getErrorInfo(). One thread
// uses an engine.
class ZylClEngine {
public:
  ZylClEngine();
  virtual ~ZylClEngine();
  ZylClEngine(const ZylClEngine &) = delete;
  ZylClEngine &operator=(const ZylClEngine &) = delete;

  // Reads the file and the application section "ZYL_Application:<appKey>" into an own control.
  [[nodiscard]] uint32_t init(const char *configFile, const char *appKey);
  // Uses the caller's control (which must outlive the engine), so that values the caller
  // assigns there reach the plug-ins at reconfig().
  [[nodiscard]] uint32_t init(ZylClConfigCtrl &ctrl);
  // Ends every plug-in and unloads it; the engine can be initialised again.
  [[nodiscard]] uint32_t deInit();
  // Hands every loaded plug-in whose section, or the section of a type it generates, changed its
  // section (zylPlugInConfig) and re-reads the filters.
  [[nodiscard]] uint32_t reconfig();
  // Ends the document: text, annotations, document tables; tells the loaded plug-ins.
  [[nodiscard]] uint32_t resetDocData();
  // Runs the plug-ins over the document (see engine.cpp for which plug-in gets which types).
  [[nodiscard]] uint32_t processDocData();

  ZylClDocData &getDocData() { return docData_; }
  ZylClATDocData &getATDocData() { return *atDocData_; }
  ZylClATInstData &getATInstData() { return instData_; }
  ZylClATTypeData &getATTypeData() { return typeData_; }
  ZylClFilters &getFilters() { return filters_; }
  ZylClLogFacility &getLogFacility() { return log_; }
  ZylClConfigCtrl &getConfigCtrl() { return *ctrl_; }
  const ZylClErrorInfo &getErrorInfo() const { return error_; }
  bool isInitialized() const { return initialized_; }

  // Switches a type of either kind on or off as a target of the plug-ins (null: nothing).
  void enableTargetType(const ZylClTypeBase *type, bool enable);
  bool isTargetType(const ZylClTypeBase *type) const;

  static const char *getErrorIdAsCString(uint32_t code) { return zylGetErrorIdAsCString(code); }

  // The most indexes an enumeration of a plug-in is asked for.
  enum : uint32_t { kMaxEnumeration = 256 };

private:
  uint32_t setup();
  uint32_t fail(uint32_t code, const std::string &text);
  uint32_t loadPlugIn(ZylClPlugInSlot &slot);
  bool configChanged(const ZylClPlugInSlot &slot) const;

  ZylClConfigCtrl ownCtrl_;
  ZylClConfigCtrl *ctrl_ = &ownCtrl_;
  ZylClATTypeData typeData_;
  ZylClDocData docData_;
  std::unique_ptr<ZylClATDocData> atDocData_;
  ZylClATInstData instData_;
  ZylClFilters filters_;
  ZylClLogFacility log_;
  ZylClErrorInfo error_;
  ZylClTargetSetAT targetAT_;
  ZylClTargetSetTT targetTT_;
  // The sets processDocData hands each plug-in and those already taken: kept here so that their
  // storage serves every document (emptied, not freed).
  ZylClTargetSetAT slotAT_, takenAT_;
  ZylClTargetSetTT slotTT_, takenTT_;
  bool preventDuplicates_ = true;
  bool initialized_ = false;
  std::vector<std::unique_ptr<ZylClPlugInSlot>> plugIns_;
};

// libFuzzer-shaped entry of the document path: the first two bytes choose a code page of a
// fixed list and the language (en-US or de-DE), the rest is added as the document of an engine
// running the update sequence (the tokeniser and the linguistic plug-in with every type it
// makes) and processed. The linguistic plug-in finds its dictionaries under the resource
// manager's data location when one is set before the first call. Never crashes; returns 0.
extern "C" int zylDocumentFuzzEntry(const uint8_t *data, size_t size);
