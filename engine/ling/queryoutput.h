// The analysed form of a query term: QSXClUString, the output item lists with their items and
// terms, and the expansion list containers (lemmas, thesaurus terms, synonyms, soundex strings,
// inflected forms), with their printed form.
//
// Ownership: a container owns its lists, a list its items, an item its terms and expansions, a
// term its text, expansions and probe forms list. Every copy is deep. A list's owner pointer
// never owns: it names the term (owner is compound 0) or the term sequence of the compound item
// (owner is compound 1) that the list expands, and a copied list keeps the source's owner
// pointer as it is. Nothing reads an owner pointer after a copy, nor after a later append to
// the sequence that holds the owner; it is an identity for traces only.
//
// Pointers and references returned by appendExpansionList, addItem and appendTerm stay valid
// only until the next append to the same container, list or item.
//
// How the token writers read these types (they speak of groups and output items):
// - a "group" of an output item list is a QSXClZylQueryOutputItem here; its "group kind" is the
//   compound flag (0 one word, otherwise several words that belong together); its "vector of
//   output items" is the item's terms; its expansion container is the item's expansions;
// - an "output item" (one word) is a QSXClZylQueryTerm: its position is the token number, its
//   sentence the sentence number (16 bits of each are used), its text the term text, its probe
//   forms list and expansions the term's;
// - the "suppressed" flag is a term field that the analysis never sets (0): a word and its
//   lemmas are both written.
//
// One thread at a time per object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class QSXQueryProbeFormsList;
class QSXClZylQueryOutputItemList;

// A UCS-2 text stored big-endian (high byte first) whatever the host order; every constructor
// converts once. Lengths count code units.
class QSXClUString {
public:
  QSXClUString() = default;
  // One unit per byte of the zero-terminated text (null: empty), zero-extended.
  explicit QSXClUString(const char *text);
  // One unit per byte of exactly `count` bytes.
  QSXClUString(const unsigned char *bytes, size_t count);
  // Exactly `count` host-order units.
  QSXClUString(const unsigned short *units, size_t count);
  QSXClUString(const char16_t *units, size_t count);
  // Host-order units up to the terminating zero (null: empty).
  explicit QSXClUString(const unsigned short *units);

  size_t length() const { return bytes_.size() / 2; }
  bool empty() const { return bytes_.empty(); }
  // The unit at `i` (< length()) in host order.
  unsigned short unitAt(size_t i) const {
    return static_cast<unsigned short>(static_cast<unsigned char>(bytes_[2 * i]) << 8 |
                                       static_cast<unsigned char>(bytes_[2 * i + 1]));
  }
  // The stored big-endian bytes, 2 × length() of them; valid until the string changes.
  const unsigned char *bigEndianBytes() const {
    return reinterpret_cast<const unsigned char *>(bytes_.data());
  }
  size_t byteLength() const { return bytes_.size(); }

  bool operator==(const QSXClUString &o) const { return bytes_ == o.bytes_; }
  bool operator!=(const QSXClUString &o) const { return !(*this == o); }

private:
  void appendUnit(unsigned short u) {
    bytes_.push_back(static_cast<char>(u >> 8));
    bytes_.push_back(static_cast<char>(u & 0xFF));
  }
  std::string bytes_;
};

// The printed text: each unit as its low byte, a low byte 0xFF as a blank.
std::ostream &operator<<(std::ostream &os, const QSXClUString &text);

// The kinds of an output item list. Values printed by name; never renumbered.
class QSXClZylQueryItemListType {
public:
  enum EnType : uint8_t {
    Token = 0,          // the analysed query itself (top-level list)
    Lemma = 1,          // lemmas of a token
    ThesaurusTerm = 2,  // thesaurus terms related to a term
    Synonym = 3,        // synonyms of a token
    Soundex = 4,        // the soundex string of a token
    Inflection = 5      // inflected forms of a token
  };
  // "Token", "Lemma", "Thesaurus Term", "Synonym", "Soundex", "Inflection"; null above 5.
  static const char *name(EnType type);
};

// The expansion lists of one term or compound. Copies are deep; self-assignment changes
// nothing.
class QSXClZylQueryExpansionListContainer {
public:
  QSXClZylQueryExpansionListContainer();
  QSXClZylQueryExpansionListContainer(const QSXClZylQueryExpansionListContainer &other);
  QSXClZylQueryExpansionListContainer(QSXClZylQueryExpansionListContainer &&other) noexcept;
  QSXClZylQueryExpansionListContainer &operator=(const QSXClZylQueryExpansionListContainer &other);
  QSXClZylQueryExpansionListContainer &operator=(QSXClZylQueryExpansionListContainer &&other) noexcept;
  ~QSXClZylQueryExpansionListContainer();

  // Appends {kind, owner, ownerIsCompound, no items}; returns the stored list, valid until the
  // next append to this container.
  QSXClZylQueryOutputItemList *appendExpansionList(uint8_t kind, void *owner, int ownerIsCompound);
  // The first list of that kind and its position, or null (position unchanged).
  QSXClZylQueryOutputItemList *findExpansionList(uint8_t kind, size_t &position);
  const QSXClZylQueryOutputItemList *findExpansionList(uint8_t kind, size_t &position) const;
  // Removes the list at `position` (< size()); later lists move up by one.
  void removeExpansionList(size_t position);

  size_t size() const;
  bool empty() const { return size() == 0; }
  // REQUIRES: position < size().
  QSXClZylQueryOutputItemList &at(size_t position);
  const QSXClZylQueryOutputItemList &at(size_t position) const;

private:
  std::vector<QSXClZylQueryOutputItemList> lists_;
};

// One analysed word or expansion string. After construction: numbers 1, 1, 1, empty text, not
// masked, no probe forms list, no lemma list, not suppressed, no expansions.
class QSXClZylQueryTerm {
public:
  QSXClZylQueryTerm();
  QSXClZylQueryTerm(const QSXClZylQueryTerm &other);
  QSXClZylQueryTerm(QSXClZylQueryTerm &&other) noexcept;
  QSXClZylQueryTerm &operator=(const QSXClZylQueryTerm &other);
  QSXClZylQueryTerm &operator=(QSXClZylQueryTerm &&other) noexcept;
  ~QSXClZylQueryTerm();

  uint32_t get_tokenNumber() const { return tokenNumber_; }
  void set_tokenNumber(uint32_t n) { tokenNumber_ = n; }
  uint32_t get_sentenceNumber() const { return sentenceNumber_; }
  void set_sentenceNumber(uint32_t n) { sentenceNumber_ = n; }
  uint32_t get_paragraphNumber() const { return paragraphNumber_; }
  void set_paragraphNumber(uint32_t n) { paragraphNumber_ = n; }
  void setNumbers(uint32_t token, uint32_t sentence, uint32_t paragraph) {
    tokenNumber_ = token;
    sentenceNumber_ = sentence;
    paragraphNumber_ = paragraph;
  }
  const QSXClUString &get_text() const { return text_; }
  void set_text(const QSXClUString &text) { text_ = text; }
  // 1 when the word holds a masking unit (1 or 2).
  uint32_t isMasked() const { return masked_; }
  void set_masked(uint32_t on) { masked_ = on ? 1 : 0; }
  uint32_t hasLemmaList() const { return hasLemmaList_; }
  void set_hasLemmaList(uint32_t on) { hasLemmaList_ = on ? 1 : 0; }
  // Set by nothing in the analysis; a token writer writes only the expansions of such a word.
  uint32_t isSuppressed() const { return suppressed_; }
  void set_suppressed(uint32_t on) { suppressed_ = on ? 1 : 0; }

  // The word forms the kernel matched for this word, or null. Owned by the term.
  QSXQueryProbeFormsList *get_probeFormsList() const { return probeForms_.get(); }
  // Deletes the previous list and takes `list` (may be null) over.
  void set_probeFormsList(QSXQueryProbeFormsList *list);

  QSXClZylQueryExpansionListContainer &get_expansions() { return expansions_; }
  const QSXClZylQueryExpansionListContainer &get_expansions() const { return expansions_; }

private:
  uint32_t tokenNumber_ = 1;
  uint32_t sentenceNumber_ = 1;
  uint32_t paragraphNumber_ = 1;
  QSXClUString text_;
  uint32_t masked_ = 0;
  std::unique_ptr<QSXQueryProbeFormsList> probeForms_;
  uint32_t hasLemmaList_ = 0;
  uint32_t suppressed_ = 0;
  QSXClZylQueryExpansionListContainer expansions_;
};

// The terms of one output item, in text order.
class QSXClZylQueryTermList {
public:
  // Appends a default term and returns it (valid until the next append).
  QSXClZylQueryTerm &appendTerm() {
    terms_.emplace_back();
    return terms_.back();
  }
  size_t size() const { return terms_.size(); }
  bool empty() const { return terms_.empty(); }
  QSXClZylQueryTerm &at(size_t i) { return terms_[i]; }
  const QSXClZylQueryTerm &at(size_t i) const { return terms_[i]; }
  QSXClZylQueryTerm &front() { return terms_.front(); }
  const QSXClZylQueryTerm &front() const { return terms_.front(); }

private:
  std::vector<QSXClZylQueryTerm> terms_;
};

// One entry of an output item list: a single term (compound 0, built with one default term) or
// a compound of several terms (built with none). A single-term item keeps its expansions in its
// term and leaves its own empty.
class QSXClZylQueryOutputItem {
public:
  explicit QSXClZylQueryOutputItem(int compound);

  uint32_t isCompound() const { return compound_; }
  void set_compound(uint32_t compound) { compound_ = compound; }
  QSXClZylQueryTermList &get_terms() { return terms_; }
  const QSXClZylQueryTermList &get_terms() const { return terms_; }
  QSXClZylQueryExpansionListContainer &get_expansions() { return expansions_; }
  const QSXClZylQueryExpansionListContainer &get_expansions() const { return expansions_; }

private:
  uint32_t compound_;
  QSXClZylQueryTermList terms_;
  QSXClZylQueryExpansionListContainer expansions_;
};

// A list of output items of one kind. Default: type Token, no owner, owner is compound 0, no
// items. A copy keeps type, owner and flag as they are and copies the items deeply.
class QSXClZylQueryOutputItemList {
public:
  QSXClZylQueryOutputItemList() = default;
  QSXClZylQueryOutputItemList(uint8_t type, void *owner, int ownerIsCompound)
      : type_(type), owner_(owner), ownerIsCompound_(ownerIsCompound ? 1 : 0) {}

  uint8_t get_type() const { return type_; }
  void set_type(uint8_t type) { type_ = type; }
  void *get_owner() const { return owner_; }
  uint32_t isOwnerCompound() const { return ownerIsCompound_; }

  // Appends an item built with that compound flag; returns it (valid until the next add).
  QSXClZylQueryOutputItem &addItem(int compound) {
    items_.emplace_back(compound);
    return items_.back();
  }
  // The first item with compound flag 0 whose term has `text`, or null.
  const QSXClZylQueryOutputItem *findSingleTerm(const QSXClUString &text) const;
  // Removes every item; type, owner and flag stay.
  void clearItems() { items_.clear(); }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  QSXClZylQueryOutputItem &at(size_t i) { return items_[i]; }
  const QSXClZylQueryOutputItem &at(size_t i) const { return items_[i]; }

private:
  uint8_t type_ = QSXClZylQueryItemListType::Token;
  void *owner_ = nullptr;
  uint32_t ownerIsCompound_ = 0;
  std::vector<QSXClZylQueryOutputItem> items_;
};

// The printed form for traces and diagnostics (see the module comment of queryoutput.cpp).
// Returns `os`.
std::ostream &operator<<(std::ostream &os, const QSXClZylQueryOutputItemList &list);
