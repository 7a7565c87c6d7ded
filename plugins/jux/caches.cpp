/*
 * Keeps results of language analysis for reuse and finds spans in ordered lists. The lemma table
 * is a hash table with open addressing: slots refer to chained text and lemma pairs, whose
 * characters lie in one pool. The lemma cache puts two such tables behind one lookup, which
 * replays the stored pairs to a hook. The token cache maps a text to its first annotation, and the
 * language list counts the uses of languages loaded through the wrapper. The span functions start
 * from a hint and walk to the records where a span begins and ends.
 */
#include "plugins/jux/caches.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "plugins/jux/wrapper.h"

const uint16_t kJuxMarkOne = 0x0100;
const uint16_t kJuxMarkTwo = 0x0200;

// FNV-1a with its 64-bit constants, but fed with 16-bit units instead of bytes. An empty text
// gives the start value.
size_t juxTextHash(const ZylClUniChar *text, size_t length) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<uint16_t>(text[i].getValue());
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

// --- Lemma cache -----------------------------------------------------------------------------

namespace {

// Length 0 is settled first because the pointers may then be null, which memcmp does not allow.
bool sameText(const ZylClUniChar *a, const ZylClUniChar *b, uint32_t length) {
  return length == 0 || std::memcmp(a, b, size_t{length} * sizeof(ZylClUniChar)) == 0;
}

}  // namespace

// The upper bits of the hash times a constant pick the slot (the hash's lower bits mix less).
size_t JuxLemmaTable::home(uint64_t hash) const {
  // shift_ is 64 minus the binary logarithm of the slot count: 512 slots give 55, leaving 9 bits
  // for an index from 0 to 511.
  return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
}

// Gives the slot that holds the text, or else the free slot where it belongs. The table must not
// be empty, and its size must be a power of two for the mask to work. The loop ends because add
// keeps at least half of the slots free.
size_t JuxLemmaTable::slotOf(const ZylClULString &text, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t check = static_cast<uint32_t>(hash >> 32);
  for (size_t i = home(hash);; i = (i + 1) & mask) {
    const Slot &slot = slots_[i];
    if (slot.pair == 0) return i;
    // The upper hash half and the length sort out most mismatches before the pool is read; the
    // characters decide.
    if (slot.check == check && slot.textLength == text.length &&
        sameText(pool_.data() + slot.text, text.text, text.length))
      return i;
  }
}

// Gives the number of the pair added last for this text, from which the chain leads to the older
// ones.
uint32_t JuxLemmaTable::find(const ZylClULString &text) const {
  if (slots_.empty()) return kNone;
  const Slot &slot = slots_[slotOf(text, juxTextHash(text.text, text.length))];
  // Slots store the pair number plus one, so that 0 can mean free.
  return slot.pair == 0 ? kNone : slot.pair - 1;
}

// Returns an offset, not a pointer, because the pool may move when it grows. For the same reason
// the text must not itself lie in the pool.
uint32_t JuxLemmaTable::store(const ZylClULString &text) {
  const uint32_t at = static_cast<uint32_t>(pool_.size());
  pool_.insert(pool_.end(), text.text, text.text + text.length);
  return at;
}

// Only the slots are laid out anew; pairs and pool stay, as slots refer to them by number and
// offset.
void JuxLemmaTable::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 512 : old.size() * 2, Slot{0, 0, 0, 0});
  shift_ = 64;
  // One step per halving: 512 takes nine, so shift_ goes from 64 to 55. It has to be set before
  // home is called below.
  for (size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
  used_.clear();
  const size_t mask = slots_.size() - 1;
  for (const Slot &slot : old) {
    if (slot.pair == 0) continue;
    const ZylClULString text{pool_.data() + slot.text, slot.textLength};
    // The slot keeps just the upper half of the hash, so the full one is computed again from the
    // text. The texts in the old table are all different, so a free slot is enough and no
    // comparison is needed.
    size_t i = home(juxTextHash(text.text, text.length));
    while (slots_[i].pair != 0) i = (i + 1) & mask;
    slots_[i] = slot;
    used_.push_back(static_cast<uint32_t>(i));
  }
}

void JuxLemmaTable::add(const ZylClULString &text, const ZylClULString &lemma) {
  // Offsets and numbers are 32-bit: a pair beyond them is not kept (the dictionary is asked again).
  if (pool_.size() + text.length + lemma.length >= kNone || pairs_.size() + 1 >= kNone) return;
  // Must come before the slot is looked up, since growing replaces the slots. With 512 slots, 256
  // texts fit and the next call doubles the table.
  if ((used_.size() + 1) * 2 > slots_.size()) grow();
  const uint64_t hash = juxTextHash(text.text, text.length);
  Slot &slot = slots_[slotOf(text, hash)];
  Pair pair{0, lemma.length, kNone};
  // A known text gets the new pair at the head of its chain: after lemmas A and B, the slot refers
  // to B and B's next to A. Equal pairs are not merged.
  if (slot.pair != 0) {
    pair.next = slot.pair - 1;
  } else {
    used_.push_back(static_cast<uint32_t>(&slot - slots_.data()));
    slot.check = static_cast<uint32_t>(hash >> 32);
    slot.textLength = text.length;
    slot.text = store(text);
  }
  pair.lemma = store(lemma);
  pairs_.push_back(pair);
  // The size after the push is the new pair's number plus one, the form that slots store.
  slot.pair = static_cast<uint32_t>(pairs_.size());
}

// Resets just the occupied slots, so the cost follows the number of texts and not the table size.
// The slot array and shift_ remain for the next filling.
void JuxLemmaTable::clear() {
  for (uint32_t i : used_) slots_[i] = Slot{0, 0, 0, 0};
  used_.clear();
  pairs_.clear();
  pool_.clear();
}

JuxLemmaCache::JuxLemmaCache(uint32_t capacity) : capacity_(capacity) {}

// Pairs with a non-empty lemma go to instance_ until it reaches the capacity; later ones, and
// those with an empty lemma, go to document_. Capacity 0 sends everything to document_.
void JuxLemmaCache::add(const ZylClULString &text, const ZylClULString &lemma) {
  if (lemma.length != 0 && instance_.size() < capacity_)
    instance_.add(text, lemma);
  else
    document_.add(text, lemma);
}

bool JuxLemmaCache::callHook(const JuxLemmaTable &map, const ZylClULString &text,
                             ZylClTypeHook &hook, uint32_t token, uint32_t sentence,
                             uint32_t paragraph, bool &answer) {
  // The return value says whether the text was found, and `answer` is what the hook replied. The
  // hook sees each pair and every call overwrites `answer`, so the last pair of the chain decides.
  uint32_t pair = map.find(text);
  if (pair == JuxLemmaTable::kNone) return false;
  for (; pair != JuxLemmaTable::kNone; pair = map.next(pair))
    answer = hook.lookup(text, map.lemma(pair), token, sentence, paragraph);
  return true;
}

// document_ is asked only if instance_ has no pair for the text. False can mean either an unknown
// text or a hook that answered false.
bool JuxLemmaCache::lookup(const ZylClULString &text, ZylClTypeHook &hook, uint32_t token,
                           uint32_t sentence, uint32_t paragraph) {
  bool answer = false;
  if (callHook(instance_, text, hook, token, sentence, paragraph, answer)) return answer;
  callHook(document_, text, hook, token, sentence, paragraph, answer);
  return answer;
}

// --- Token cache -----------------------------------------------------------------------------

bool JuxTextKey::operator==(const JuxTextKey &o) const {
  // Comparing the lengths first keeps std::equal from reading past the shorter text.
  return length == o.length && std::equal(text, text + length, o.text);
}

// The first annotation for a text stays: a repeated text returns that one with false. The key
// refers to the caller's characters, which must outlive the map entry.
std::pair<ZylClAnnotation *, bool> JuxTokenCache::insert(const ZylClULString &text,
                                                         ZylClAnnotation *annotation) {
  const auto result = map_.emplace(JuxTextKey{text.text, text.length}, annotation);
  return {result.first->second, result.second};
}

// --- Loaded languages ------------------------------------------------------------------------

bool JuxLoadedLanguages::isLanguageLoaded(uint16_t number) const {
  // An entry whose use count is 0 is still listed but does not count as loaded.
  return std::any_of(entries_.begin(), entries_.end(), [number](const JuxLoadedLanguage &e) {
    return e.number == number && e.useCount != 0;
  });
}

// False means the language has no entry yet and must be loaded first; an entry with count 0 is
// simply taken up again.
bool JuxLoadedLanguages::useLanguage(uint16_t number) {
  for (JuxLoadedLanguage &entry : entries_) {
    if (entry.number == number) {
      ++entry.useCount;
      return true;
    }
  }
  return false;
}

// Registers the language only after a successful load, with a use count of 1. It does not look for
// an existing entry, so useLanguage is the call for a language already registered.
bool JuxLoadedLanguages::loadAndRegisterLanguage(JuxWrapper &wrapper, uint16_t number,
                                                 ZylClErrorInfo &error, std::ostream &log) {
  if (wrapper.loadLanguage(number, error, true, false, false, log) != LX_RC_OK) return false;
  entries_.push_back(JuxLoadedLanguage{number, 1, 0});
  return true;
}

// Stops at the first failure; languages loaded before it stay registered.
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
  // Expects ascending ends and walks only upwards. With ends 3, 7 and 12 and hint 0, end 7 gives
  // index 1 and true; end 9 stops at index 2 with false. `out` is set in both cases.
  const uint64_t end = span.end();
  const size_t n = list.size();
  size_t i = hint;
  // A record that ends before the span: step up towards the span's end.
  while (i < n && i + 1 < n && list[i].end() < end) ++i;
  out = i;
  return i < n && list[i].end() == end;
}

// The mirror image, walking only downwards over ascending starts. With starts 0, 4 and 8 and hint
// 2, start 4 gives index 1 and true; start 5 also stops at 1, but with false.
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

// True needs both ends to match a record exactly. With starts 0, 4, 8, ends 3, 7, 12 and hint 0, a
// span from 4 to 12 first finds end 2 and from there start 1. After false, `start` and `end` are
// not to be used: they may be unset or only near the span.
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
