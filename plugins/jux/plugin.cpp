#include "plugins/jux/plugin.h"

#include <string>

#include "common/trace/traceenv.h"
#include "platform/textanalysis/config.h"
#include "plugins/jux/wrapper.h"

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

enum : size_t {
  kPreload, kReplyBuffer, kScanLines, kConvertBuffer, kNumbersWithStopwords, kIgnorePunctuation,
  kOnlyKwe, kInflectedForms, kCacheTokens, kCacheCapacity
};

// The entry and exit trace records of a method.
class JuxTraceScope {
public:
  JuxTraceScope(CoEnTraceDetail detail, const uint32_t &componentId, const char *signature)
      : detail_(detail), componentId_(componentId), signature_(signature) {
    write(CO_TRACE_TYPE_FUNCTION_ENTRY);
  }
  ~JuxTraceScope() { write(CO_TRACE_TYPE_FUNCTION_EXIT); }

private:
  void write(CoEnTraceDataType type) const {
    if (CoClTraceInstance *trace = CoClTraceInstance_getInstance())
      trace->dumpFunction(detail_, static_cast<uint8_t>(componentId_), type, signature_);
  }
  CoEnTraceDetail detail_;
  const uint32_t &componentId_;
  const char *signature_;
};

}  // namespace

uint32_t ZylClJuxPlugin::getConfigValues(ZylClEngine *, ZylClConfigPlugIn &configuration) {
  traceCompId_ = configuration.getTraceCompId();
  JuxTraceScope trace(CO_TRACE_DETAIL_MED, traceCompId_,
                      "ZylClJuxPlugin::getConfigValues(ZylClEngine&,ZylClConfigPlugIn&)");
  uint32_t value = 0;
  uint32_t rc = readUnsigned(configuration, kJuxKeys[kReplyBuffer], value);
  if (rc != 0) return rc;
  replyBufferSize_ = (value == 0 ? 64 : value) * 1024u;
  if ((rc = readBoolean(configuration, kJuxKeys[kScanLines], scanInputForLines_)) != 0) return rc;
  if ((rc = readUnsigned(configuration, kJuxKeys[kConvertBuffer], value)) != 0) return rc;
  initialConvertBufferSize_ = (value == 0 ? 1 : value) * 1024u;

  std::vector<std::string> languages;
  preloadLanguages_.clear();
  if ((rc = readTextList(configuration, kJuxKeys[kPreload], languages)) != 0) return rc;
  for (const std::string &text : languages) {
    bool found = false;
    const uint16_t number = JuxWrapper::languageNumberOf(ZylClLanguage(text.c_str()), found);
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
  if (onlyKweRelevantAttributes_) ignorePunctuationTokens_.setValue(true);
  if ((rc = readBoolean(configuration, kJuxKeys[kCacheTokens], cacheTokenAttributes_)) != 0)
    return rc;
  uint32_t capacity = 5120;
  if ((rc = readUnsigned(configuration, kJuxKeys[kCacheCapacity], capacity)) != 0) return rc;
  lemmaCache_.setCapacity(capacity);
  return 0;
}

uint32_t ZylClJuxPlugin::config(ZylClConfigPlugIn &configuration) {
  JuxTraceScope trace(CO_TRACE_DETAIL_MED, traceCompId_,
                      "ZylClJuxPlugin::config(ZylClConfigPlugIn&)");
  return getConfigValues(nullptr, configuration);
}
