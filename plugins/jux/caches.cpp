#include "plugins/jux/caches.h"

#include <algorithm>
#include <ostream>

#include "plugins/jux/wrapper.h"

const uint16_t kJuxMarkOne = 0x0100;
const uint16_t kJuxMarkTwo = 0x0200;

size_t juxTextHash(const ZylClUniChar *text, size_t length) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<uint16_t>(text[i].getValue());
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

// --- Lemma cache -----------------------------------------------------------------------------

JuxLemmaCache::JuxLemmaCache(uint32_t capacity)
    : capacity_(capacity), instance_(kBuckets), document_(kBuckets) {
  instance_.max_load_factor(0.75f);
  document_.max_load_factor(0.75f);
}

void JuxLemmaCache::setKey(const ZylClULString &text) {
  key_.clear();
  if (text.length) key_.append(text.text, text.length);
}

void JuxLemmaCache::add(const ZylClULString &text, const ZylClULString &lemma) {
  const ZylClUString lemmaText(lemma.text, lemma.length);
  setKey(text);
  if (lemma.length != 0 && instance_.size() < capacity_)
    instance_.emplace(key_, lemmaText);
  else
    document_.emplace(key_, lemmaText);
}

bool JuxLemmaCache::callHook(const Map &map, const ZylClUString &key, const ZylClULString &text,
                             ZylClTypeHook &hook, uint32_t token, uint32_t sentence,
                             uint32_t paragraph, bool &answer) {
  const auto range = map.equal_range(key);
  if (range.first == range.second) return false;
  for (auto it = range.first; it != range.second; ++it) {
    const ZylClULString lemma{it->second.data(), static_cast<uint32_t>(it->second.length())};
    answer = hook.lookup(text, lemma, token, sentence, paragraph);
  }
  return true;
}

bool JuxLemmaCache::lookup(const ZylClULString &text, ZylClTypeHook &hook, uint32_t token,
                           uint32_t sentence, uint32_t paragraph) {
  setKey(text);
  bool answer = false;
  if (callHook(instance_, key_, text, hook, token, sentence, paragraph, answer)) return answer;
  callHook(document_, key_, text, hook, token, sentence, paragraph, answer);
  return answer;
}

// --- Token cache -----------------------------------------------------------------------------

bool JuxTextKey::operator==(const JuxTextKey &o) const {
  return length == o.length && std::equal(text, text + length, o.text);
}

std::pair<ZylClAnnotation *, bool> JuxTokenCache::insert(const ZylClULString &text,
                                                         ZylClAnnotation *annotation) {
  const auto result = map_.emplace(JuxTextKey{text.text, text.length}, annotation);
  return {result.first->second, result.second};
}

// --- Loaded languages ------------------------------------------------------------------------

bool JuxLoadedLanguages::isLanguageLoaded(uint16_t number) const {
  return std::any_of(entries_.begin(), entries_.end(), [number](const JuxLoadedLanguage &e) {
    return e.number == number && e.useCount != 0;
  });
}

bool JuxLoadedLanguages::useLanguage(uint16_t number) {
  for (JuxLoadedLanguage &entry : entries_) {
    if (entry.number == number) {
      ++entry.useCount;
      return true;
    }
  }
  return false;
}

bool JuxLoadedLanguages::loadAndRegisterLanguage(JuxWrapper &wrapper, uint16_t number,
                                                 ZylClErrorInfo &error, std::ostream &log) {
  if (wrapper.loadLanguage(number, error, true, false, false, log) != LX_RC_OK) return false;
  entries_.push_back(JuxLoadedLanguage{number, 1, 0});
  return true;
}

bool JuxLoadedLanguages::preloadLanguages(JuxWrapper &wrapper,
                                          const std::vector<uint16_t> &numbers,
                                          ZylClErrorInfo &error, std::ostream &log) {
  for (uint16_t number : numbers)
    if (!loadAndRegisterLanguage(wrapper, number, error, log)) return false;
  return true;
}

// --- Span search -----------------------------------------------------------------------------

bool findEndIndex(size_t hint, const JuxSpan &span, const std::vector<JuxSpan> &list,
                  size_t &out) {
  const uint64_t end = span.end();
  const size_t n = list.size();
  size_t i = hint;
  // A record that ends before the span: step up towards the span's end.
  while (i < n && i + 1 < n && list[i].end() < end) ++i;
  out = i;
  return i < n && list[i].end() == end;
}

bool findStartIndex(size_t hint, const JuxSpan &span, const std::vector<JuxSpan> &list,
                    size_t &out) {
  const size_t n = list.size();
  size_t i = hint;
  // A record that starts behind the span: step down towards the span's start.
  if (i < n)
    while (i > 0 && list[i].start > span.start) --i;
  out = i;
  return i < n && list[i].start == span.start;
}

bool findSpan(size_t hint, const JuxSpan &span, const std::vector<JuxSpan> &list, size_t &start,
              size_t &end) {
  const size_t n = list.size();
  if (hint < n && list[hint].start == span.start) {
    start = hint;
    return findEndIndex(hint, span, list, end);
  }
  if (hint < n && list[hint].end() == span.end()) {
    end = hint;
    return findStartIndex(hint, span, list, start);
  }
  // The start lies at or below the record where the span ends.
  if (findEndIndex(hint, span, list, end)) return findStartIndex(end, span, list, start);
  return false;
}

void appendInflectedForm(ZylClAnnotation &annotation, const ZylClUString &form) {
  annotation.getInflectedForms().push_back(form);
}
