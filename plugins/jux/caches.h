// The linguistic plug-in's own small containers: the lemma cache (token text → lemmas, across
// documents up to a capacity and per document beyond it), the token cache of the current
// document, the list of loaded languages, the span search that places a stretch among sorted
// stretches, and the inflected-form list of an annotation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <unordered_map>
#include <vector>

#include "platform/textanalysis/annotation.h"
#include "platform/textanalysis/docdata.h"
#include "platform/textanalysis/types.h"
#include "platform/textanalysis/values.h"

class JuxWrapper;
class ZylClErrorInfo;

// The characters U+0001 and U+0002 as big-endian UCS-2 units read in host order; a token text
// holding one of them never gets the stop-word mark.
extern const uint16_t kJuxMarkOne;
extern const uint16_t kJuxMarkTwo;

// Hash of a UCS-2 text (FNV-1a over its units).
size_t juxTextHash(const ZylClUniChar *text, size_t length);

struct JuxUStringHash {
  size_t operator()(const ZylClUString &s) const { return juxTextHash(s.data(), s.length()); }
};

class JuxLemmaCache {
public:
  static constexpr size_t kBuckets = 203;

  explicit JuxLemmaCache(uint32_t capacity);

  // Records one pair: a non-empty lemma goes to the instance map while it holds fewer pairs than
  // the capacity; everything else to the document map.
  void add(const ZylClULString &text, const ZylClULString &lemma);
  // Hands the hook every cached lemma of the text (the instance map first; the document map only
  // when the instance map has none) and answers the last call's answer; false when the text is in
  // neither map.
  bool lookup(const ZylClULString &text, ZylClTypeHook &hook, uint32_t token, uint32_t sentence,
              uint32_t paragraph);
  void clearDocument() { document_.clear(); }
  void clearAll() {
    instance_.clear();
    document_.clear();
  }

  uint32_t getCapacity() const { return capacity_; }
  // A new capacity counts from the pairs already kept.
  void setCapacity(uint32_t capacity) { capacity_ = capacity; }
  size_t instanceSize() const { return instance_.size(); }
  size_t documentSize() const { return document_.size(); }

private:
  using Map = std::unordered_multimap<ZylClUString, ZylClUString, JuxUStringHash>;
  void setKey(const ZylClULString &text);
  static bool callHook(const Map &map, const ZylClUString &key, const ZylClULString &text,
                       ZylClTypeHook &hook, uint32_t token, uint32_t sentence,
                       uint32_t paragraph, bool &answer);

  uint32_t capacity_;
  Map instance_;
  Map document_;
  ZylClUString key_;  // the working key, reused by every call
};

// A text in place (the document's characters, alive as long as the document).
struct JuxTextKey {
  const ZylClUniChar *text;
  uint32_t length;
  bool operator==(const JuxTextKey &o) const;
};

struct JuxTextKeyHash {
  size_t operator()(const JuxTextKey &k) const { return juxTextHash(k.text, k.length); }
};

// The first token annotation of the current document for each token text.
class JuxTokenCache {
public:
  JuxTokenCache() : map_(JuxLemmaCache::kBuckets) {}
  // The entry of the text and whether it is new (then it holds `annotation`).
  std::pair<ZylClAnnotation *, bool> insert(const ZylClULString &text, ZylClAnnotation *annotation);
  void clear() { map_.clear(); }
  size_t size() const { return map_.size(); }

private:
  std::unordered_map<JuxTextKey, ZylClAnnotation *, JuxTextKeyHash> map_;
};

// One loaded language of the plug-in.
struct JuxLoadedLanguage {
  uint16_t number = 0;
  uint32_t useCount = 0;
  uint32_t reserved = 0;
};

class JuxLoadedLanguages {
public:
  bool isLanguageLoaded(uint16_t number) const;
  // True when the list has the number; its use count grows by one.
  bool useLanguage(uint16_t number);
  // Loads the language's dictionaries (abbreviations, no stop words, not verbose); on 73 appends
  // (number, 1, 0) and answers true.
  bool loadAndRegisterLanguage(JuxWrapper &wrapper, uint16_t number, ZylClErrorInfo &error,
                               std::ostream &log);
  // Loads and registers each number in order; false at the first failure.
  bool preloadLanguages(JuxWrapper &wrapper, const std::vector<uint16_t> &numbers,
                        ZylClErrorInfo &error, std::ostream &log);
  const std::vector<JuxLoadedLanguage> &entries() const { return entries_; }
  void clear() { entries_.clear(); }

private:
  std::vector<JuxLoadedLanguage> entries_;
};

// A stretch of a sorted list of stretches: start offset and length (end = start + length); the
// annotation that stands for it is not read by the search.
struct JuxSpan {
  uint32_t start = 0;
  uint32_t length = 0;
  ZylClAnnotation *annotation = nullptr;
  uint64_t end() const { return uint64_t{start} + length; }
};

// Records are sorted by start and do not overlap. findEndIndex steps up from the hint over the
// records that end before the span's end and answers whether the record it stops at ends exactly
// there; findStartIndex steps down over the records that start after the span's start and answers
// whether the record it stops at starts exactly there. `out` is the index stopped at.
bool findEndIndex(size_t hint, const JuxSpan &span, const std::vector<JuxSpan> &list, size_t &out);
bool findStartIndex(size_t hint, const JuxSpan &span, const std::vector<JuxSpan> &list,
                    size_t &out);
// The records where the span starts and ends, searched from the hint.
bool findSpan(size_t hint, const JuxSpan &span, const std::vector<JuxSpan> &list, size_t &start,
              size_t &end);

// Appends a copy of the text to the annotation's inflected forms.
void appendInflectedForm(ZylClAnnotation &annotation, const ZylClUString &form);
