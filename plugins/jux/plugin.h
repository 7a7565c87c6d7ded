// The object of the linguistic plug-in kovJUX (ZylClJuxPlugin): its configuration keys and the
// values read from them.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/textanalysis/values.h"
#include "plugins/common/readers.h"
#include "plugins/jux/caches.h"

class ZylClConfigPlugIn;
class ZylClEngine;

// The ten keys of the plug-in's section, in reading order of the table.
extern const PlugKeyDescriptor kJuxKeys[10];

class ZylClJuxPlugin {
public:
  enum : uint32_t {
    kDefaultTraceId = 151,
    kErrorUnsupportedPreload = 10018,
  };

  ZylClJuxPlugin() = default;
  ZylClJuxPlugin(const ZylClJuxPlugin &) = delete;
  ZylClJuxPlugin &operator=(const ZylClJuxPlugin &) = delete;

  // Rereads the keys (the body of config): 0, a reader's code, or 10018 for a preload language
  // the language map lacks. A failure keeps the values read before it. The preload list is
  // emptied first, so every call leaves the section's list once.
  uint32_t getConfigValues(ZylClEngine *engine, ZylClConfigPlugIn &configuration);
  uint32_t config(ZylClConfigPlugIn &configuration);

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
  JuxLemmaCache lemmaCache_{5120};
};
