// The object of the linguistic plug-in kovJUX (ZylClJuxPlugin): its configuration keys and the
// values read from them.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/textanalysis/values.h"
#include "plugins/common/readers.h"
#include "plugins/jux/caches.h"

class ZylClAnnotationType;
class ZylClATDocData;
class ZylClATTypeData;
class ZylClConfigPlugIn;
class ZylClDefinedAttribute;
class ZylClEngine;
class ZylClFilters;
class ZylClTableEntryType;
class JuxWrapper;

// The ten keys of the plug-in's section, in reading order of the table.
extern const PlugKeyDescriptor kJuxKeys[10];

class ZylClJuxPlugin {
public:
  enum : uint32_t {
    kDefaultTraceId = 151,
    kErrorConvertBuffer = 10000,
    kErrorConfiguration = 10013,
    kErrorUnsupportedPreload = 10018,
    kReplyAreaSize = 65535,
    kAttributeCount = 7,
  };

  // Starts the dictionary service with a reply area of 65535 bytes.
  ZylClJuxPlugin();
  ~ZylClJuxPlugin();
  ZylClJuxPlugin(const ZylClJuxPlugin &) = delete;
  ZylClJuxPlugin &operator=(const ZylClJuxPlugin &) = delete;

  // Rereads the keys (the body of config): 0, a reader's code, or 10018 for a preload language
  // the language map lacks. A failure keeps the values read before it. The preload list is
  // emptied first, so every call leaves the section's list once.
  uint32_t getConfigValues(ZylClEngine *engine, ZylClConfigPlugIn &configuration);
  uint32_t config(ZylClConfigPlugIn &configuration);
  // Binds the engine, reads the configuration (10013 when that fails), puts the resource
  // location before the dictionary search path, defines the plug-in's seven attributes and
  // allocates the convert buffer (10000 when it cannot be had).
  uint32_t init(ZylClEngine &engine, ZylClConfigPlugIn &configuration);
  // Closes the dictionaries and empties the lemma cache.
  uint32_t deInit(ZylClEngine &engine);
  uint32_t reset(ZylClEngine &engine);

  JuxWrapper &getWrapper() { return *wrapper_; }
  uint32_t getConvertBufferCapacity() const { return convertCapacity_; }
  const ZylClDefinedAttribute *getDefinedAttribute(size_t i) const { return attributes_[i]; }

  const std::vector<uint16_t> &getPreloadLanguages() const { return preloadLanguages_; }
  uint32_t getReplyBufferSize() const { return replyBufferSize_; }
  uint32_t getTraceCompId() const { return traceCompId_; }
  bool getScanInputForLines() const { return scanInputForLines_; }
  uint32_t getInitialConvertBufferSize() const { return initialConvertBufferSize_; }
  bool getTokenNumbersIncludeStopwords() const { return tokenNumbersIncludeStopwords_; }
  bool getOnlyKweRelevantAttributes() const { return onlyKweRelevantAttributes_; }
  bool getIgnorePunctuationTokens() const { return ignorePunctuationTokens_; }
  bool getCacheTokenAttributes() const { return cacheTokenAttributes_; }
  const JuxLemmaCache &getLemmaCache() const { return lemmaCache_; }

private:
  std::vector<uint16_t> preloadLanguages_;
  uint32_t replyBufferSize_ = 0;         // bytes
  uint32_t traceCompId_ = kDefaultTraceId;
  ZylClBoolValue scanInputForLines_{true};
  uint32_t initialConvertBufferSize_ = 0;  // 16-bit units
  ZylClBoolValue tokenNumbersIncludeStopwords_{true};
  ZylClBoolValue onlyKweRelevantAttributes_{false};
  ZylClBoolValue ignorePunctuationTokens_{false};
  ZylClBoolValue cacheTokenAttributes_{false};
  const ZylClDefinedAttribute *attributes_[kAttributeCount] = {};
  ZylClEngine *engine_ = nullptr;
  ZylClATTypeData *typeData_ = nullptr;
  ZylClATDocData *atDocData_ = nullptr;
  ZylClAnnotationType *tokenType_ = nullptr;
  ZylClAnnotationType *sentenceType_ = nullptr;
  ZylClAnnotationType *paragraphType_ = nullptr;
  ZylClAnnotationType *compoundPartType_ = nullptr;
  ZylClTableEntryType *lemmaType_ = nullptr;
  ZylClFilters *filters_ = nullptr;
  uint32_t tokenNumber_ = 1;
  uint32_t sentenceNumber_ = 1;
  uint32_t paragraphNumber_ = 1;
  std::unique_ptr<JuxWrapper> wrapper_;
  uint32_t convertCapacity_ = 0;  // 16-bit units
  std::unique_ptr<uint16_t[]> convertBuffer_;
  JuxTokenCache tokenCache_;
  JuxLemmaCache lemmaCache_{5120};
  JuxLoadedLanguages loadedLanguages_;
};
