// The object of the linguistic plug-in kovJUX (ZylClJuxPlugin): its configuration keys and the
// values read from them.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/textanalysis/types.h"
#include "platform/textanalysis/values.h"
#include "plugins/common/readers.h"
#include "plugins/jux/caches.h"
#include "plugins/jux/inputtext.h"

class ZylClAnnotationType;
class ZylClATDocData;
class ZylClATTypeData;
class ZylClConfigPlugIn;
class ZylClDefinedAttribute;
class ZylClEngine;
class ZylClErrorInfo;
class ZylClFilters;
class ZylClTargetSetAT;
class ZylClTargetSetTT;
struct JuxLanguageEntry;
class ZylClTableEntryType;
class JuxWrapper;
struct JuxLibrary;

// The ten keys of the plug-in's section, in reading order of the table.
extern const PlugKeyDescriptor kJuxKeys[10];

class ZylClJuxPlugin {
public:
  enum : uint32_t {
    kDefaultTraceId = 151,
    kErrorConvertBuffer = 10000,
    kErrorLoadLanguage = 10001,
    kErrorConfiguration = 10013,
    kErrorProcessing = 10014,
    kUnsupportedLanguage = 2016,
    kErrorUnsupportedPreload = 10018,
    kReplyAreaSize = 65535,
    kAttributeCount = 7,
  };

  // Starts the dictionary service with a reply area of 65535 bytes, over the dictionary library's
  // entry points (a test hands a table of its own).
  ZylClJuxPlugin();
  explicit ZylClJuxPlugin(const JuxLibrary &library);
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

  // One document: the language switch, the dictionaries of its language, then segmentation and
  // the lookup pass as the target sets ask. A language without a language number is segmented
  // without dictionaries. 0 also for a language without a dictionary (with a lemma hook, every
  // token then goes to the hook as its own lemma); 10001 when its dictionaries cannot be loaded,
  // 10014 when a pass fails.
  uint32_t processDocData(ZylClEngine &engine, const ZylClTargetSetAT &annotationTargets,
                          const ZylClTargetSetTT &tableEntryTargets);
  // Token, sentence and paragraph annotations from the dictionary library's text analysis over
  // the document's text pieces (without language and dictionaries when the language has no
  // language number): 0, or 10014 with the error info filled in.
  uint32_t doSegmentation(ZylClEngine &engine, ZylClErrorInfo &errorInfo);
  // Lemmas, synonyms, inflected forms and compound parts for every token annotation. Without a
  // lemma dictionary (`withDictionary` false) nothing is looked up: the lemma hook, when there is
  // one, receives every token with an empty lemma, as for a word the dictionary lacks.
  uint32_t doTokenBasedLookups(ZylClEngine &engine, bool withDictionary = true);

  // The number of times dictionaries were loaded (for the language switch's tests).
  uint32_t getLanguageLoadCount() const { return languageLoads_; }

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
  // 0, or 2016 when the document's language has no language number.
  uint32_t switchLanguage(const ZylClLanguage &language);
  // Makes the convert buffer hold `units` 16-bit units (it only grows); false when it cannot.
  bool ensureConvertCapacity(uint32_t units);
  // Copies `units` host-order characters into the convert buffer as big-endian UCS-2 ended by a
  // zero unit; false when the buffer cannot hold them.
  bool convertText(const ZylClUniChar *text, uint32_t units);
  // The makers of the segmentation pass: a token of `length` characters; a sentence or a
  // paragraph of `length` characters from its start position, which then moves behind it.
  void makeToken(const ZylClDocPosition &position, uint32_t length, uint32_t beginType);
  void makeSentence(uint32_t length);
  void makeParagraph(uint32_t length);
  // The lemma lookup of one token: its text in host order and the converted text of `units`
  // characters in the convert buffer.
  void lookupLemmas(ZylClAnnotation &token, const ZylClULString &text, uint32_t units);
  // The synonym and the inflected-forms lookups of one token over the converted text.
  void lookupSynonyms(ZylClAnnotation &token, uint32_t units);
  void lookupForms(ZylClAnnotation &token, uint32_t units);
  // The compound-part lookup of one token: the parts of its decompositions as a tree of
  // compound-part annotations under a root over the whole token (see lookupCompoundParts).
  void lookupCompoundParts(const ZylClAnnotation &token, uint32_t units);
  // One compound part of `length` characters at `at`, offered to the type's hook, inserted and
  // linked under `parent` when there is one; null when no memory can be had.
  ZylClAnnotation *makeCompoundPart(const ZylClDocPosition &at, uint32_t length,
                                    ZylClAnnotation *parent);
  // Copies the parts under `from` (all levels) under `to`, at the same places.
  void copyCompoundParts(const ZylClAnnotation &from, ZylClAnnotation &to);
  // Creates and inserts one annotation with a number; null when no memory can be had.
  ZylClAnnotation *createAnnotation(const ZylClAnnotationType &type,
                                    const ZylClDocReference &reference, uint32_t number);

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
  ZylClDocPosition sentenceStart_;
  ZylClDocPosition paragraphStart_;
  JuxInputText input_;
  ZylClUString tokenText_;             // a token's text gathered from several pieces
  ZylClUString lemmaText_;             // one lemma in host order
  std::vector<ZylClUString> lemmaList_;
  std::vector<std::pair<const uint8_t *, uint16_t>> spellings_;  // reply texts of the forms
  // A compound part made for a token: the position and length the reply gave it, its annotation
  // and whether it has parts of its own.
  struct CompoundNode {
    uint32_t position;
    uint32_t length;
    ZylClAnnotation *annotation;
    bool hasParts;
  };
  std::vector<CompoundNode> compoundNodes_;
  std::vector<std::pair<uint32_t, uint32_t>> compoundItems_;  // (position, length) of one reply
  std::vector<std::pair<size_t, size_t>> compoundRuns_;       // (first, last item) of each run
  std::vector<size_t> compoundPlanned_;                       // the part each run divides
  uint32_t compoundMade_ = 0;                                 // parts made for the token
  ZylClLanguage currentLanguage_;
  ZylClLanguage previousLanguage_;
  uint16_t languageNumber_ = 0;
  const JuxLanguageEntry *languageEntry_ = nullptr;
  bool languageChanged_ = true;
  uint32_t languageLoads_ = 0;
  bool wantToken_ = false, wantSentence_ = false, wantParagraph_ = false, wantLemma_ = false,
       wantSynonym_ = false, wantForms_ = false, wantCompound_ = false;
  std::unique_ptr<JuxWrapper> wrapper_;
  uint32_t convertCapacity_ = 0;  // 16-bit units
  std::unique_ptr<uint16_t[]> convertBuffer_;
  JuxTokenCache tokenCache_;
  JuxLemmaCache lemmaCache_{5120};
  JuxLoadedLanguages loadedLanguages_;
};
