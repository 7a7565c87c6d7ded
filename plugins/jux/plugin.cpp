/*
 * Sets the linguistic plug-in up and takes it down: its configuration keys, the attributes it
 * defines, the dictionary search path and the conversion buffer. init borrows the engine's
 * objects, reads the configuration, and then prepares the path, attributes, buffer and lemma cache
 * in that order. config reads the same keys again through getConfigValues without repeating the
 * rest of that work. deInit closes the dictionaries and drops what init cached, while the wrapper
 * itself lives as long as the plug-in object. Methods report errors as return codes, with 0 for
 * success.
 */
#include "plugins/jux/plugin.h"

#include <new>
#include <string>

#include "common/trace/traceenv.h"
#include "common/fs/filename.h"
#include "platform/textanalysis/config.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/resource.h"
#include "platform/textanalysis/types.h"
#include "plugins/jux/plugininfo.h"
#include "plugins/jux/wrapper.h"

// The defaults are written as text, whatever the kind of the key. getConfigValues picks the rows
// by position, so their order matters.
const PlugKeyDescriptor kJuxKeys[10] = {
    {"PreloadLanguages", PlugKeyDescriptor::kTextList, 1, 0, "en-US",
     "A list of all languages which should be pre-loaded at init-time in the form xx-YY "
     "(xx=lang, YY=sublang/country"},
    {"ReplyBufferSizeKB", PlugKeyDescriptor::kUnsigned, 0, 0, "64",
     "The size (in KB) of the reply buffer we use with our JUX wrapper class"},
    {"ScanInputForLines", PlugKeyDescriptor::kBoolean, 0, 0, "true",
     "If true the (expensive) line-search pre-processing of input is turned on"},
    {"InitialConvertBufferSizeKB", PlugKeyDescriptor::kUnsigned, 0, 0, "250",
     "Initial size (in KB) of the Unicode to code page conversion buffer"},
    {"TokenNumbersIncludeStopwords", PlugKeyDescriptor::kBoolean, 0, 0, "true",
     "If true token numbers are counted including stopwords"},
    {"IgnorePunctuationTokens", PlugKeyDescriptor::kBoolean, 0, 0, "false",
     "If true, punctuation tokens are ignored"},
    {"SetOnlyKWERelevantAttributes", PlugKeyDescriptor::kBoolean, 0, 0, "false",
     "If true, only attributes relevant for KWE processing are generated"},
    {"GenerateInflectedForms", PlugKeyDescriptor::kBoolean, 0, 0, "false",
     "If true, inflected forms of each token are generated"},
    {"CacheTokenAttributes", PlugKeyDescriptor::kBoolean, 0, 0, "true",
     "If true, attributes for token strings are cached"},
    {"InstanceCacheCapacity", PlugKeyDescriptor::kUnsigned, 0, 0, "5120",
     "Maximum number lemma entries cached across documents"},
};

namespace {

// Indexes into kJuxKeys: the enumerators must stand in the order of its rows, or a key would be
// read under another key's name and kind.
enum : size_t {
  kPreload, kReplyBuffer, kScanLines, kConvertBuffer, kNumbersWithStopwords, kIgnorePunctuation,
  kOnlyKwe, kInflectedForms, kCacheTokens, kCacheCapacity
};

// The entry and exit trace records of a method.
class JuxTraceScope {
public:
  // The component id is held by reference and read anew for each record. When config causes
  // getConfigValues to change it, the exit record of config carries the new id. The signature is
  // kept as a bare pointer, so it must outlive the scope; string literals do.
  JuxTraceScope(CoEnTraceDetail detail, const uint32_t &componentId, const char *signature)
      : detail_(detail), componentId_(componentId), signature_(signature) {
    write(CO_TRACE_TYPE_FUNCTION_ENTRY);
  }
  ~JuxTraceScope() { write(CO_TRACE_TYPE_FUNCTION_EXIT); }

private:
  void write(CoEnTraceDataType type) const {
    // Without a trace instance nothing is written. The instance is fetched for each record, so
    // entry and exit do not depend on each other.
    if (CoClTraceInstance *trace = CoClTraceInstance_getInstance())
      trace->dumpFunction(detail_, static_cast<uint8_t>(componentId_), type, signature_);
  }
  CoEnTraceDetail detail_;
  const uint32_t &componentId_;
  const char *signature_;
};

// The plug-in's own attributes: owning type, attribute, description, value kind, count.
const ZylStTypeAttributeInfo_ kAttributes[ZylClJuxPlugin::kAttributeCount] = {
    {"ZYL_Lemma", 0, "JUX_PCODE", "PCODE", 0, 0x101, 4},
    {"ZYL_Lemma", 0, "JUX_DBPC", "DBCS parse code. Zero for SBCS", 0, 0x100, 0},
    {"ZYL_Lemma", 0, "JUX_ParadigNum", "Number of the paradigm", 0, 0x100, 0},
    {"ZYL_Lemma", 0, "JUX_MorphBitMask", "Morphological bit mask", 0, 0x101, 4},
    {"ZYL_Synonym", 0, "JUX_HeadWord", "Head word for synonym", 0, 0x300, 0},
    {"ZYL_Synonym", 0, "JUX_SenseLevelQualifier", "Sense level qualifier", 0, 0x300, 0},
    {"ZYL_Synonym", 0, "JUX_WordLevelQualifier", "Word level qualifier", 0, 0x300, 0},
};

}  // namespace

ZylClJuxPlugin::ZylClJuxPlugin() : ZylClJuxPlugin(JuxLibrary::bound()) {}

ZylClJuxPlugin::ZylClJuxPlugin(const JuxLibrary &library)
    : wrapper_(std::make_unique<JuxWrapper>(kReplyAreaSize, library)) {}

// These objects belong to the engine, so the pointers are cleared and nothing is deleted; the
// wrapper is freed by its unique_ptr.
ZylClJuxPlugin::~ZylClJuxPlugin() {
  engine_ = nullptr;
  typeData_ = nullptr;
  atDocData_ = nullptr;
  filters_ = nullptr;
}

uint32_t ZylClJuxPlugin::init(ZylClEngine &engine, ZylClConfigPlugIn &configuration) {
  engine_ = &engine;
  typeData_ = &engine.getATTypeData();
  atDocData_ = &engine.getATDocData();
  tokenType_ = typeData_->prv_getPredefinedAnnotationType(3);
  sentenceType_ = typeData_->prv_getPredefinedAnnotationType(5);
  paragraphType_ = typeData_->prv_getPredefinedAnnotationType(6);
  compoundPartType_ = typeData_->prv_getPredefinedAnnotationType(2);
  lemmaType_ = typeData_->prv_getPredefinedTableEntryType(0);
  filters_ = &engine.getFilters();
  ZylClLogFacility &log = engine.getLogFacility();

  // Runs before the trace scope below, because it is what sets traceCompId_ for this
  // configuration.
  const uint32_t rc = getConfigValues(&engine, configuration);
  if (rc != 0) {
    log.log(1, rc, "Error accessing configuration.");
    return kErrorConfiguration;
  }
  JuxTraceScope trace(CO_TRACE_DETAIL_MED, traceCompId_,
                      "ZylClJuxPlugin::init(ZylClEngine&,ZylClConfigPlugIn&)");

  std::string path;
  const OsClLocation *location =
      ZylClResourceManager::hasInstance() ? &ZylClResourceManager::getInstance().getLocationData()
                                          : nullptr;
  // A missing resource manager, a location that does not exist and a path the wrapper refuses all
  // end in the else branch. That is logged but is no error: init goes on with the search path as
  // it stands.
  if (location && location->isExistent() && wrapper_->prependSearchPath(location->getAsCString())) {
    wrapper_->getSearchPath(path);
    log.log(0, 0, "Setting JUX dicitionary search path: ");
    log.log(0, 0, path.c_str());
  } else {
    wrapper_->getSearchPath(path);
    log.log(1, 0, "Inexistent JUX dicitionary search path ignored: ");
    log.log(1, 0, path.c_str());
  }

  for (size_t i = 0; i < kAttributeCount; ++i) {
    // Attributes already defined in the type data are reused, so a second init on the same engine
    // does not define them twice.
    const ZylClDefinedAttribute *known = typeData_->findDefinedAttribute(kAttributes[i]);
    attributes_[i] = known ? known : typeData_->prv_createDefinedAttribute(juxPluginInfo, kAttributes[i]);
  }

  // The old buffer is released before the new one is allocated, so the two never take memory
  // together. The capacity counts 16-bit units, not bytes: a setting of 250 gives 256000 units, or
  // 512000 bytes.
  convertBuffer_.reset();
  convertCapacity_ = initialConvertBufferSize_;
  convertBuffer_.reset(new (std::nothrow) uint16_t[convertCapacity_]());
  // The nothrow form gives null instead of an exception. The capacity is set to 0 so that it never
  // claims room that is not there.
  if (!convertBuffer_) {
    convertCapacity_ = 0;
    return kErrorConvertBuffer;
  }
  // Drops lemmas remembered before this init, which may stem from other dictionaries or settings.
  lemmaCache_.clearAll();
  return 0;
}

uint32_t ZylClJuxPlugin::deInit(ZylClEngine &) {
  JuxTraceScope trace(CO_TRACE_DETAIL_LOW, traceCompId_, "ZylClJuxPlugin::deInit(ZylClEngine&)");
  wrapper_->closeDictionaries();
  lemmaCache_.clearAll();
  // Forgets the pointers only; the definitions stay in the type data, where the next init finds
  // them again.
  for (const ZylClDefinedAttribute *&attribute : attributes_) attribute = nullptr;
  return 0;
}

// Keeps the lemma cache, whose entries are meant to serve across documents.
uint32_t ZylClJuxPlugin::reset(ZylClEngine &) {
  JuxTraceScope trace(CO_TRACE_DETAIL_MED, traceCompId_, "ZylClJuxPlugin::reset(ZylClEngine&)");
  return 0;
}

// Stops at the first key that fails and returns its code; members set before that keep their new
// values. The engine argument is not used, which is why config may pass null.
uint32_t ZylClJuxPlugin::getConfigValues(ZylClEngine *, ZylClConfigPlugIn &configuration) {
  traceCompId_ = configuration.getTraceCompId();
  JuxTraceScope trace(CO_TRACE_DETAIL_MED, traceCompId_,
                      "ZylClJuxPlugin::getConfigValues(ZylClEngine&,ZylClConfigPlugIn&)");
  uint32_t value = 0;
  uint32_t rc = readUnsigned(configuration, kJuxKeys[kReplyBuffer], value);
  if (rc != 0) return rc;
  // The setting is in KB, and 0 stands for the default: 0 becomes 64, thus 65536 bytes.
  replyBufferSize_ = (value == 0 ? 64 : value) * 1024u;
  if ((rc = readBoolean(configuration, kJuxKeys[kScanLines], scanInputForLines_)) != 0) return rc;
  if ((rc = readUnsigned(configuration, kJuxKeys[kConvertBuffer], value)) != 0) return rc;
  // At least 1 KB, so that init never asks for an empty buffer.
  initialConvertBufferSize_ = (value == 0 ? 1 : value) * 1024u;

  std::vector<std::string> languages;
  // Emptied first, because config may run this method again and the numbers would otherwise pile
  // up.
  preloadLanguages_.clear();
  if ((rc = readTextList(configuration, kJuxKeys[kPreload], languages)) != 0) return rc;
  for (const std::string &text : languages) {
    bool found = false;
    const uint16_t number = JuxWrapper::languageNumberOf(ZylClLanguage(text.c_str()), found);
    // One language without a dictionary number fails the whole configuration instead of being
    // passed over.
    if (!found || number == 0) return kErrorUnsupportedPreload;
    preloadLanguages_.push_back(number);
  }

  if ((rc = readBoolean(configuration, kJuxKeys[kNumbersWithStopwords],
                        tokenNumbersIncludeStopwords_)) != 0)
    return rc;
  if ((rc = readBoolean(configuration, kJuxKeys[kIgnorePunctuation], ignorePunctuationTokens_)) != 0)
    return rc;
  if ((rc = readBoolean(configuration, kJuxKeys[kOnlyKwe], onlyKweRelevantAttributes_)) != 0)
    return rc;
  // Must stay after the read of IgnorePunctuationTokens, which would otherwise overwrite the
  // forced value.
  if (onlyKweRelevantAttributes_) ignorePunctuationTokens_.setValue(true);
  if ((rc = readBoolean(configuration, kJuxKeys[kCacheTokens], cacheTokenAttributes_)) != 0)
    return rc;
  uint32_t capacity = 5120;
  if ((rc = readUnsigned(configuration, kJuxKeys[kCacheCapacity], capacity)) != 0) return rc;
  lemmaCache_.setCapacity(capacity);
  return 0;
}

// Does not resize the conversion buffer; a changed initial size is applied when init allocates it.
uint32_t ZylClJuxPlugin::config(ZylClConfigPlugIn &configuration) {
  JuxTraceScope trace(CO_TRACE_DETAIL_MED, traceCompId_,
                      "ZylClJuxPlugin::config(ZylClConfigPlugIn&)");
  return getConfigValues(nullptr, configuration);
}
