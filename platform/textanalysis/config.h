// The text-analysis framework's configuration: the loaded "kovzyl.tcf" (ZylClConfigCtrl) and
// the views of one of its sections (ZylClConfigBase and its kinds ZylClConfigAppl,
// ZylClConfigPlugIn, ZylClConfigTypes, ZylClConfigFilter).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/values.h"

// One configuration file in memory: its sections and options in file order, and the chosen
// application key. The engine reads and changes this copy only; the file is never written.
// Section names and keys compare without regard to case. One thread uses an object.
class ZylClConfigCtrl {
public:
  enum : size_t {
    kMaxFileSize = 1u << 20,  // larger files are refused (3013)
    kMaxLine = 254,           // longer lines are refused (3002)
    kMaxSectionName = 80      // longer section names are refused (3015)
  };

  struct Option {
    std::string key;    // without white space
    std::string value;  // as the ini syntax decodes it
  };
  struct Section {
    std::string name;  // as written between the brackets
    std::vector<Option> options;
    bool changed = false;  // set by assignValue, cleared by clearChanged
  };

  ZylClConfigCtrl() = default;
  ZylClConfigCtrl(const ZylClConfigCtrl &) = delete;
  ZylClConfigCtrl &operator=(const ZylClConfigCtrl &) = delete;

  // Reads the file and selects the application section "ZYL_Application:<applicationKey>".
  // 0, or: 3000 the file is missing, 3001 it cannot be read, 3013 it is larger than 1 MiB,
  // 3004 it holds a NUL byte, 3002 a line is longer than 254 characters, 3010 its last line has
  // no line end (a cut file), 3003 a section line lacks its ']', 3015 a section name is empty or
  // longer than 80 characters, 3009 a line is neither section, option nor comment, 3011 an
  // option stands before the first section or a line starts with white space, 3014 the key is
  // null or empty, 3005 the application section is missing. On failure nothing stays loaded and
  // getErrorInfo() names the line.
  [[nodiscard]] uint32_t init(const char *fileName, const char *applicationKey);
  // The same for the bytes of a file already in memory; `name` only names it in error texts.
  [[nodiscard]] uint32_t initFromText(const char *text, size_t size, const char *applicationKey,
                                      const char *name = "");

  bool isLoaded() const { return loaded_; }
  const std::string &getFileName() const { return fileName_; }
  const std::string &getApplicationKey() const { return applicationKey_; }
  // The first section of that name (compared without case); null when there is none.
  const Section *findSection(const std::string &name) const;
  Section *findSection(const std::string &name);
  size_t getSectionCount() const { return sections_.size(); }
  const Section &getSection(size_t i) const { return sections_.at(i); }
  // Clears the changed marks of every section.
  void clearChanged();
  // The last failure of init (code 0 after success).
  const ZylClErrorInfo &getErrorInfo() const { return error_; }

  // Compares two names without regard to ASCII case.
  static bool sameName(const std::string &a, const std::string &b);

private:
  uint32_t fail(uint32_t code, unsigned line, const char *what);
  uint32_t load(const char *text, size_t size);

  bool loaded_ = false;
  std::string fileName_;
  std::string applicationKey_;
  std::vector<Section> sections_;
  ZylClErrorInfo error_;
};

// A view of one section of a configuration control. init() finds the section; the extract
// calls read its options. The control must outlive the view. Every call answers 0 or a
// framework code: 3016 the control holds no file, 3017 init() has not found the section, 3006
// the key is missing (the output is left unchanged), 3007 fewer values than the index asks for,
// 3008 the value is not of the asked form.
class ZylClConfigBase {
public:
  ZylClConfigBase(ZylClConfigCtrl &ctrl, const std::string &sectionName)
      : ctrl_(&ctrl), name_(sectionName) {}
  virtual ~ZylClConfigBase() = default;

  // Finds the section: 0, 3016 or 3005. After success getName() is the name as the file
  // writes it.
  [[nodiscard]] uint32_t init();
  const std::string &getName() const { return name_; }
  ZylClConfigCtrl &getConfigCtrl() const { return *ctrl_; }

  // The whole value text.
  [[nodiscard]] uint32_t extractValue(const char *key, std::string &value) const;
  // Value `index` of a list: the pieces between ',' with their blanks trimmed.
  [[nodiscard]] uint32_t extractValue(const char *key, std::string &value, unsigned index) const;
  // A decimal number without sign, up to 4294967295 (blanks around it are allowed).
  [[nodiscard]] uint32_t extractValue(const char *key, uint32_t &value) const;
  // A decimal number with an optional sign, in the 32-bit range.
  [[nodiscard]] uint32_t extractValue(const char *key, int32_t &value) const;
  // A boolean: "true", "yes", "on", "1", "t", "y" or "false", "no", "off", "0", "f", "n",
  // compared without case.
  [[nodiscard]] uint32_t extractValue(const char *key, ZylClBoolValue &value) const;
  [[nodiscard]] uint32_t extractValueAsBool(const char *key, bool &value) const;
  // The number of list values of the key: 0 when it is missing or its value is empty.
  uint32_t countValues(const char *key) const;
  // Sets the key's value in the control's copy (appended when the section lacks the key) and
  // marks the section changed: 0, 3016 or 3017. The file stays as it is.
  [[nodiscard]] uint32_t assignValue(const char *key, const char *value);

  // Parsers shared with the engine's own readers: 0 or 3008.
  static uint32_t parseUnsigned(const std::string &text, uint32_t &value);
  static uint32_t parseSigned(const std::string &text, int32_t &value);
  static uint32_t parseBool(const std::string &text, bool &value);
  // The list pieces of a value (none for an empty value).
  static std::vector<std::string> splitValues(const std::string &value);

protected:
  uint32_t findValue(const char *key, const std::string *&value) const;

  ZylClConfigCtrl *ctrl_;
  std::string name_;
  bool open_ = false;
};

// The control's application section "ZYL_Application:<key>".
class ZylClConfigAppl : public ZylClConfigBase {
public:
  explicit ZylClConfigAppl(ZylClConfigCtrl &ctrl)
      : ZylClConfigBase(ctrl, createSectionHeader(ctrl.getApplicationKey())) {}
  static std::string createSectionHeader(const std::string &applicationKey) {
    return "ZYL_Application:" + applicationKey;
  }
};

// A plug-in's section "ZYL_PlugIn:<name>" (the name as PlugInSequence lists it, any case).
class ZylClConfigPlugIn : public ZylClConfigBase {
public:
  ZylClConfigPlugIn(ZylClConfigCtrl &ctrl, const std::string &plugInName)
      : ZylClConfigBase(ctrl, createSectionHeader(plugInName)), plugInName_(plugInName) {}
  static std::string createSectionHeader(const std::string &plugInName) {
    return "ZYL_PlugIn:" + plugInName;
  }
  const std::string &getPlugInName() const { return plugInName_; }
  // The key TraceCompId as a number; 0 when it is missing or not a number.
  uint32_t getTraceCompId() const;

private:
  std::string plugInName_;
};

// The section of an annotation or table-entry type, "ZYL_AnnotationType:<type name>".
class ZylClConfigTypes : public ZylClConfigBase {
public:
  ZylClConfigTypes(ZylClConfigCtrl &ctrl, const std::string &typeName)
      : ZylClConfigBase(ctrl, createSectionHeader(typeName)) {}
  static std::string createSectionHeader(const std::string &typeName) {
    return "ZYL_AnnotationType:" + typeName;
  }
};

// A filter's section "ZYL_Filter:<name>" (the name as FilterSet lists it, any case).
class ZylClConfigFilter : public ZylClConfigBase {
public:
  ZylClConfigFilter(ZylClConfigCtrl &ctrl, const std::string &filterName)
      : ZylClConfigBase(ctrl, createSectionHeader(filterName)) {}
  static std::string createSectionHeader(const std::string &filterName) {
    return "ZYL_Filter:" + filterName;
  }
};

// libFuzzer-shaped entry of the configuration reader: loads the bytes as a configuration with
// the application key "UPDATE" and, whatever the outcome, walks every section's keys through
// countValues and the extract calls. Never crashes; returns 0.
extern "C" int zylConfigFuzzEntry(const uint8_t *data, size_t size);
