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

// Pairs of a text and a lemma, several lemmas per text, in flat storage: the texts in one
// character pool, the pairs in one array, and an open-addressed slot table of the texts (linear
// probing, at most half full) whose slot names the text's newest pair; each pair names the pair
// of the same text added before it. Lookups allocate nothing, and once the arrays have grown
// neither do adds; clear keeps every array's room and empties only the slots in use.
class JuxLemmaTable {
public:
  JuxLemmaTable() = default;

  // Adds a pair; a text already held keeps its characters once.
  void add(const ZylClULString &text, const ZylClULString &lemma);
  // The newest pair of the text (its lemmas run newest first through next), or kNone.
  uint32_t find(const ZylClULString &text) const;
  uint32_t next(uint32_t pair) const { return pairs_[pair].next; }
  ZylClULString lemma(uint32_t pair) const {
    return {pool_.data() + pairs_[pair].lemma, pairs_[pair].lemmaLength};
  }
  size_t size() const { return pairs_.size(); }
  void clear();

  static constexpr uint32_t kNone = UINT32_MAX;

private:
  struct Pair {
    uint32_t lemma, lemmaLength;  // in the pool
    uint32_t next;                // the pair of the same text added before, or kNone
  };
  // A text's slot holds what a lookup compares, so that only a match reads the pool.
  struct Slot {
    uint32_t check;               // the hash's upper half
    uint32_t pair;                // the text's newest pair + 1; 0 for a free slot
    uint32_t text, textLength;    // in the pool
  };
  // The first slot to probe for a hash.
  size_t home(uint64_t hash) const;
  // The slot of the text: its own, or the free slot where it would go.
  size_t slotOf(const ZylClULString &text, uint64_t hash) const;
  uint32_t store(const ZylClULString &text);
  void grow();

  std::vector<ZylClUniChar> pool_;
  std::vector<Pair> pairs_;
  std::vector<Slot> slots_;     // a power of two in size, or empty
  unsigned shift_ = 64;         // 64 - log2 of the slot count
  std::vector<uint32_t> used_;  // the slots in use
};

class JuxLemmaCache {
public:
  static constexpr size_t kBuckets = 203;

  explicit JuxLemmaCache(uint32_t capacity);

  // Records one pair: a non-empty lemma goes to the instance map while it holds fewer pairs than
  // the capacity; everything else to the document map.
  void add(const ZylClULString &text, const ZylClULString &lemma);
  // Hands the hook every cached lemma of the text (the instance map first; the document map only
  // when the instance map has none), the lemmas of a text newest first, and answers the last
  // call's answer; false when the text is in neither map.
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
  static bool callHook(const JuxLemmaTable &map, const ZylClULString &text, ZylClTypeHook &hook,
                       uint32_t token, uint32_t sentence, uint32_t paragraph, bool &answer);

  uint32_t capacity_;
  JuxLemmaTable instance_;
  JuxLemmaTable document_;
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
