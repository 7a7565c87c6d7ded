// The text-analysis engine and its plug-in host.
//
// Purpose: an engine is configured by one application section of "kovzyl.tcf": PlugInSequence
// (the plug-ins in the order they run), TargetTypesSet (the types asked for), FilterSet (the
// stop-word filters) and PreventDuplicateTargetTypes; the memory-pool keys are ignored. Per
// document it hands each plug-in the types it shall make.
//
// Design:
//   init → setup: read the section, resolve the target types (2105 for an unknown name), read
//     the filters, then one slot per plug-in: its section, its Filename, and either (DelayLoad
//     true) the types and languages its GeneratedTypesForDelayedLoad and
//     SupportedLanguagesForDelayedLoad keys name, or (otherwise) the library loaded at once and
//     asked for its types and languages through its enumerations.
//   processDocData: for each plug-in in sequence, the enabled target types it generates for the
//     document's language (a document without a language counts as in any language), less those an earlier plug-in took when PreventDuplicateTargetTypes
//     holds; a plug-in with none is passed over (a delayed one stays unloaded), the others are
//     loaded when first given types and called. A plug-in that generates no type at all (loaded
//     at init, its enumeration empty: an observer such as the dump plug-in) is called for every
//     document with empty type sets. The first non-zero code ends the document.
//   reconfig: every loaded plug-in whose section, or the section of a type it generates, changed
//     gets zylPlugInConfig; the marks are cleared.
//
// Safety: a "kovzyl.tcf" may come from an index directory, so (1) Filename must be a bare name
// (no '/', no "..", not empty) and is loaded as lib<name>.so by the common loader, which looks in
// the program's directory and its ../lib and never in the current directory; (2) a missing
// export, a null handle or a failed load is a code (2003-2006), and a null handle is never
// called; (3) enumerations stop at 256 indexes or at a repeated answer; (4) every call into a
// plug-in is fenced: a ZylClException gives its code (5002 for code 0), any other exception
// ZYL_ERR_INTERNAL, so nothing a plug-in throws leaves the engine.
#include "platform/textanalysis/engine.h"

#include <cstring>
#include <set>

#include "common/fs/module.h"
#include "platform/textanalysis/plugin.h"

// ---------------------------------------------------------------- log

void ZylClLogFacility::log(uint32_t type, uint32_t code, const char *text) {
  if (entries_.size() == kMaxEntries) entries_.erase(entries_.begin());
  entries_.push_back(Entry{type, code, text ? text : ""});
}

void ZylClLogFacility::logError(const ZylClErrorInfo &info) {
  log(2, info.getErrorCode() ? info.getErrorCode() : info.getReturnCode(), info.asString().c_str());
}

// ---------------------------------------------------------------- plug-in slots

// One plug-in of the sequence: its section, its library and handle, and what it generates.
class ZylClPlugInSlot {
public:
  ZylClPlugInSlot(ZylClConfigCtrl &ctrl, const std::string &name) : config(ctrl, name) {}
  ~ZylClPlugInSlot() = default;

  struct Generated {
    const ZylClTypeBase *type;
    bool anyLanguage;                  // no language list: every language
    std::vector<ZylClLanguage> languages;
  };

  ZylClConfigPlugIn config;
  std::string fileName;
  bool delayLoad = false;
  bool observer = false;  // generates nothing: called for every document
  std::vector<Generated> generated;
  std::unique_ptr<OsClDllFile> library;
  void *handle = nullptr;
#define ZYL_SLOT_MEMBER(name, type) type name = nullptr;
  ZYL_PLUGIN_EXPORTS(ZYL_SLOT_MEMBER)
#undef ZYL_SLOT_MEMBER

  // A document without a language counts as written in any language.
  bool generates(const ZylClTypeBase *type, const ZylClLanguage &language) const {
    for (const Generated &g : generated) {
      if (g.type != type) continue;
      if (g.anyLanguage || language.isEmpty()) return true;
      for (const ZylClLanguage &l : g.languages)
        if (l.matches(language)) return true;
    }
    return false;
  }
};

namespace {
// A stray exception out of a plug-in becomes a code (safety (4)).
template <class F>
uint32_t fenced(F call) {
  try {
    return call();
  } catch (const ZylClException &e) {
    return e.getErrorCode() ? e.getErrorCode() : ZYL_ERR_UNEXPECTED_EXCEPTION;
  } catch (...) {
    return ZYL_ERR_INTERNAL;
  }
}

bool bareName(const std::string &name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

// "ZYL_Token:ar:he" → type name and its languages.
void splitTypeLanguages(const std::string &entry, std::string &type,
                        std::vector<std::string> &languages) {
  languages.clear();
  size_t colon = entry.find(':');
  type = entry.substr(0, colon);
  while (colon != std::string::npos) {
    size_t next = entry.find(':', colon + 1);
    languages.push_back(entry.substr(colon + 1, next == std::string::npos ? std::string::npos
                                                                         : next - colon - 1));
    colon = next;
  }
}
}  // namespace

// ---------------------------------------------------------------- engine

ZylClEngine::ZylClEngine()
    : atDocData_(new ZylClATDocData(typeData_)), instData_(typeData_) {}

ZylClEngine::~ZylClEngine() { (void)deInit(); }

uint32_t ZylClEngine::fail(uint32_t code, const std::string &text) {
  error_ = ZylClErrorInfo(code, text.c_str());
  return code;
}

uint32_t ZylClEngine::init(const char *configFile, const char *appKey) {
  (void)deInit();
  ctrl_ = &ownCtrl_;
  uint32_t rc = ownCtrl_.init(configFile, appKey);
  if (rc) {
    error_ = ownCtrl_.getErrorInfo();
    return rc;
  }
  return setup();
}

uint32_t ZylClEngine::init(ZylClConfigCtrl &ctrl) {
  (void)deInit();
  ctrl_ = &ctrl;
  if (!ctrl.isLoaded()) return fail(ZYL_ERR_CONFIG_NOT_LOADED, "configuration not loaded");
  return setup();
}

uint32_t ZylClEngine::setup() {
  error_.clear();
  ZylClConfigAppl app(*ctrl_);
  uint32_t rc = app.init();
  if (rc) return fail(rc, "no application section " + app.getName());

  // Target types.
  targetAT_.clear();
  targetTT_.clear();
  const uint32_t targets = app.countValues("TargetTypesSet");
  for (uint32_t i = 0; i < targets; ++i) {
    std::string name;
    if (app.extractValue("TargetTypesSet", name, i) != 0) continue;
    ZylClTypeBase *type = typeData_.findType(name.c_str());
    if (!type) return fail(ZYL_ERR_CONFIG_UNKNOWN_TARGET_TYPE, "unknown target type " + name);
    enableTargetType(type, true);
  }
  bool prevent = true;
  (void)app.extractValueAsBool("PreventDuplicateTargetTypes", prevent);
  preventDuplicates_ = prevent;
  // The MemPool keys are not read: a configuration from an index directory must not choose
  // how much memory the engine takes; the pool grows in blocks of its own size.
  atDocData_->reset();

  rc = filters_.init(*ctrl_);
  if (rc) return fail(rc, "filters of " + app.getName());

  // Plug-ins.
  std::string sequence;
  if (app.extractValue("PlugInSequence", sequence) != 0)
    return fail(ZYL_ERR_CONFIG_NO_PLUGIN_SEQUENCE, "no PlugInSequence in " + app.getName());
  for (const std::string &name : ZylClConfigBase::splitValues(sequence)) {
    std::unique_ptr<ZylClPlugInSlot> slot(new ZylClPlugInSlot(*ctrl_, name));
    rc = slot->config.init();
    if (rc) return fail(rc, "no section for plug-in " + name);
    if (slot->config.extractValue("Filename", slot->fileName) != 0 || !bareName(slot->fileName))
      return fail(ZYL_ERR_PLUGIN_FILENAME_INVALID,
                  "plug-in " + name + ": Filename must be a bare library name");
    bool delay = false;
    (void)slot->config.extractValueAsBool("DelayLoad", delay);
    slot->delayLoad = delay;
    if (delay) {
      const uint32_t n = slot->config.countValues("GeneratedTypesForDelayedLoad");
      for (uint32_t i = 0; i < n; ++i) {
        std::string typeName;
        if (slot->config.extractValue("GeneratedTypesForDelayedLoad", typeName, i) != 0) continue;
        const ZylClTypeBase *type = typeData_.findType(typeName.c_str());
        if (!type)
          return fail(ZYL_ERR_CONFIG_PLUGIN_KEYS, "plug-in " + name + ": unknown type " + typeName);
        slot->generated.push_back(ZylClPlugInSlot::Generated{type, true, {}});
      }
      const uint32_t m = slot->config.countValues("SupportedLanguagesForDelayedLoad");
      for (uint32_t i = 0; i < m; ++i) {
        std::string entry, typeName;
        std::vector<std::string> languages;
        if (slot->config.extractValue("SupportedLanguagesForDelayedLoad", entry, i) != 0) continue;
        splitTypeLanguages(entry, typeName, languages);
        for (ZylClPlugInSlot::Generated &g : slot->generated) {
          if (g.type->getName() != ZylClUString(typeName.c_str())) continue;
          g.anyLanguage = false;
          for (const std::string &l : languages) {
            ZylClLanguage language(l.c_str());
            if (!language.isEmpty()) g.languages.push_back(language);
          }
        }
      }
    } else {
      rc = loadPlugIn(*slot);
      if (rc) return rc;
    }
    plugIns_.push_back(std::move(slot));
  }
  initialized_ = true;
  return 0;
}

uint32_t ZylClEngine::loadPlugIn(ZylClPlugInSlot &slot) {
  const std::string name = slot.config.getPlugInName();
  slot.library.reset(new OsClDllFile(OsClFilename(slot.fileName.c_str())));
  if (!slot.library->load())
    return fail(ZYL_ERR_PLUGIN_NOT_LOADED, "plug-in " + name + ": " +
                                               slot.library->getLoadErrorText());
#define ZYL_BIND(export, type)                                                              \
  slot.export = reinterpret_cast<type>(slot.library->getProcedure(#export));               \
  if (!slot.export)                                                                         \
    return fail(ZYL_ERR_PLUGIN_ENTRY_MISSING, "plug-in " + name + " lacks " #export);
  ZYL_PLUGIN_EXPORTS(ZYL_BIND)
#undef ZYL_BIND

  if (!slot.delayLoad) {
    // Its types and languages from its enumerations (safety (3)).
    std::set<std::string> seen;
    for (uint32_t i = 0; i < kMaxEnumeration; ++i) {
      const char *typeName = nullptr;
      uint32_t rc = fenced([&] {
        typeName = slot.zylPlugInEnumerateTypesGenerated(i);
        return 0u;
      });
      if (rc) return fail(rc, "plug-in " + name + ": type enumeration failed");
      if (!typeName || !seen.insert(typeName).second) break;
      const ZylClTypeBase *type = typeData_.findType(typeName);
      if (!type) return fail(ZYL_ERR_PLUGIN_UNKNOWN_TYPE, "plug-in " + name + ": type " + typeName);
      ZylClPlugInSlot::Generated g{type, false, {}};
      std::set<uint16_t> languages;
      for (uint32_t j = 0; j < kMaxEnumeration; ++j) {
        uint32_t answer = 0;
        rc = fenced([&] {
          answer = slot.zylPlugInEnumerateLangSupported(j, typeName);
          return 0u;
        });
        if (rc) return fail(rc, "plug-in " + name + ": language enumeration failed");
        ZylClLanguage l = ZylClLanguage::fromNumber(static_cast<uint16_t>(answer & 0xFFFF));
        if (l.isEmpty() || !languages.insert(l.asNumber()).second) break;
        g.languages.push_back(l);
      }
      slot.generated.push_back(g);
    }
    slot.observer = slot.generated.empty();
  }

  uint32_t rc = fenced([&] {
    slot.handle = slot.zylPlugInCreate();
    return 0u;
  });
  if (rc || !slot.handle)  // safety (2)
    return fail(rc ? rc : ZYL_ERR_PLUGIN_CREATE_FAILED, "plug-in " + name + " not created");
  rc = fenced([&] { return slot.zylPlugInInit(*this, slot.config, slot.handle); });
  if (rc) return fail(rc, "plug-in " + name + ": init failed");
  return 0;
}

uint32_t ZylClEngine::deInit() {
  uint32_t first = 0;
  for (auto it = plugIns_.rbegin(); it != plugIns_.rend(); ++it) {
    ZylClPlugInSlot &slot = **it;
    if (slot.handle && slot.zylPlugInDeInit) {
      uint32_t rc = fenced([&] { return slot.zylPlugInDeInit(*this, slot.handle); });
      if (rc && !first) first = rc;
    }
    slot.handle = nullptr;
  }
  // The plug-ins' annotations and entries go before their libraries do.
  docData_.reset();
  atDocData_->reset();
  instData_.getTableEntryContainer().clear();
  plugIns_.clear();
  initialized_ = false;
  return first;
}

// A plug-in's configuration: its own section and the sections of the types it generates
// ("ZYL_AnnotationType:<type name>", where the thesaurus settings live).
bool ZylClEngine::configChanged(const ZylClPlugInSlot &slot) const {
  const ZylClConfigCtrl::Section *s = ctrl_->findSection(slot.config.getName());
  if (s && s->changed) return true;
  for (const ZylClPlugInSlot::Generated &g : slot.generated) {
    s = ctrl_->findSection(ZylClConfigTypes::createSectionHeader(g.type->getName().asUTF8()));
    if (s && s->changed) return true;
  }
  return false;
}

uint32_t ZylClEngine::reconfig() {
  if (!initialized_) return fail(ZYL_ERR_ENGINE_NOT_INITIALIZED, "engine not initialised");
  for (std::unique_ptr<ZylClPlugInSlot> &slot : plugIns_) {
    if (!slot->handle || !configChanged(*slot)) continue;
    uint32_t rc = fenced([&] { return slot->zylPlugInConfig(slot->config, slot->handle); });
    if (rc) return fail(rc, "plug-in " + slot->config.getPlugInName() + ": config failed");
  }
  uint32_t rc = filters_.init(*ctrl_);
  if (rc) return fail(rc, "filters");
  ctrl_->clearChanged();
  return 0;
}

uint32_t ZylClEngine::resetDocData() {
  docData_.reset();
  atDocData_->reset();
  for (std::unique_ptr<ZylClPlugInSlot> &slot : plugIns_) {
    if (!slot->handle) continue;
    uint32_t rc = fenced([&] { return slot->zylPlugInResetDocData(*this, slot->handle); });
    if (rc) return fail(rc, "plug-in " + slot->config.getPlugInName() + ": reset failed");
  }
  return 0;
}

uint32_t ZylClEngine::processDocData() {
  if (!initialized_) return fail(ZYL_ERR_ENGINE_NOT_INITIALIZED, "engine not initialised");
  error_.clear();
  const ZylClLanguage language = docData_.getLanguage();
  atDocData_->setLanguage(language);
  ZylClTargetSetAT &takenAT = takenAT_, &at = slotAT_;
  ZylClTargetSetTT &takenTT = takenTT_, &tt = slotTT_;
  takenAT.clear();
  takenTT.clear();
  for (std::unique_ptr<ZylClPlugInSlot> &slot : plugIns_) {
    at.clear();
    tt.clear();
    bool any = false;
    for (const ZylClPlugInSlot::Generated &g : slot->generated) {
      if (!isTargetType(g.type) || !slot->generates(g.type, language)) continue;
      if (auto *a = g.type->asAnnotationType()) {
        if (preventDuplicates_ && takenAT.contains(a)) continue;
        at.add(a);
      } else {
        auto *t = static_cast<const ZylClTableEntryType *>(g.type);
        if (preventDuplicates_ && takenTT.contains(t)) continue;
        tt.add(t);
      }
      any = true;
    }
    if (!any && !slot->observer) continue;
    if (!slot->handle) {
      uint32_t rc = loadPlugIn(*slot);
      if (rc) return rc;
    }
    uint32_t rc =
        fenced([&] { return slot->zylPlugInProcessDocData(*this, at, tt, slot->handle); });
    if (rc) return fail(rc, "plug-in " + slot->config.getPlugInName() + " failed");
    for (const ZylClPlugInSlot::Generated &g : slot->generated) {
      if (auto *a = g.type->asAnnotationType()) {
        if (at.contains(a)) takenAT.add(a);
      } else if (tt.contains(static_cast<const ZylClTableEntryType *>(g.type))) {
        takenTT.add(static_cast<const ZylClTableEntryType *>(g.type));
      }
    }
  }
  return 0;
}

void ZylClEngine::enableTargetType(const ZylClTypeBase *type, bool enable) {
  if (!type) return;
  if (auto *a = type->asAnnotationType()) {
    if (enable) targetAT_.add(a);
    else targetAT_.remove(a);
  } else if (auto *t = type->asTableEntryType()) {
    if (enable) targetTT_.add(t);
    else targetTT_.remove(t);
  }
}

bool ZylClEngine::isTargetType(const ZylClTypeBase *type) const {
  if (!type) return false;
  if (auto *a = type->asAnnotationType()) return targetAT_.contains(a);
  if (auto *t = type->asTableEntryType()) return targetTT_.contains(t);
  return false;
}

// ---------------------------------------------------------------- fuzz entry

extern "C" int zylDocumentFuzzEntry(const uint8_t *data, size_t size) {
  static const uint16_t kCCSIDs[] = {819, 850, 500, 1252, 1208, 13488, 65500, 65501, 37, 932};
  // The update sequence: the tokeniser and the linguistic plug-in, whose dictionaries are found
  // under the resource manager's data location when the caller set one.
  static const char kConfig[] =
      "[ZYL_Application:FUZZ]\n"
      "PlugInSequence\t= zyl_tok, zyl_jux\n"
      "TargetTypesSet\t= ZYL_Token, ZYL_Sentence, ZYL_Paragraph, ZYL_Lemma, ZYL_Synonym, "
      "ZYL_CompoundPart, ZYL_TokenInflectedForms\n"
      "FilterSet\t= stw\n"
      "[ZYL_PlugIn:ZYL_TOK]\n"
      "Filename\t= kovtoknz\n"
      "[ZYL_PlugIn:ZYL_JUX]\n"
      "Filename\t= kovjux\n"
      "[ZYL_Filter:STW]\n"
      "FilterType\t= ZYL_FILTER_STW\nMinTokenLength\t= 3\nMinUpperCaseTokenLength\t= 3\n";
  // Never destroyed: at process exit the plug-ins' libraries may already have torn down their
  // own state, so the engine must not unload them then.
  static ZylClConfigCtrl &ctrl = *new ZylClConfigCtrl;
  static ZylClEngine &engine = *new ZylClEngine;
  static bool ready = ctrl.initFromText(kConfig, sizeof kConfig - 1, "FUZZ") == 0 &&
                      engine.init(ctrl) == 0;
  (void)ready;  // without the plug-ins the document is still added and processed
  if (size < 2) return 0;
  const uint32_t selector = data[0] | data[1] << 8;
  const uint16_t ccsid = kCCSIDs[selector % (sizeof kCCSIDs / sizeof kCCSIDs[0])];
  const ZylClLanguage language = (selector / 10) % 2 ? ZylClLanguage("de-DE") : ZylClLanguage(31, 231);
  (void)engine.resetDocData();
  if (engine.getDocData().addDoc(reinterpret_cast<const char *>(data + 2), size - 2, language,
                                 ZylClCCSID(ccsid), nullptr) == 0)
    (void)engine.processDocData();
  (void)engine.resetDocData();
  return 0;
}
