// Annotations of the text-analysis framework and the store of one document: the fixed vector
// of lemma ids (ZylClFixedVector), the annotation (ZylClAnnotation), the document's memory pool
// (ZylClMemPool), table entries with their container (ZylClTableEntry,
// ZylClTableEntryContainer), the annotation document data (ZylClATDocData) with its per-type
// lists, and the iterators over them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/textanalysis/docdata.h"
#include "platform/textanalysis/types.h"
#include "platform/textanalysis/values.h"

// Out-of-range access of a fixed vector: appending past its capacity and reading past its count.
// They derive from the standard out-of-range error, not from ZylClException.
class ZylClExcAnFixedVectorSizeExeeded : public std::out_of_range {
public:
  ZylClExcAnFixedVectorSizeExeeded()
      : std::out_of_range("ZylClFixedVector: Out of range: appending element") {}
};
class ZylClExcTeFixedVectorSizeExeeded : public std::out_of_range {
public:
  ZylClExcTeFixedVectorSizeExeeded()
      : std::out_of_range("ZylClFixedVector: Out of range: getting element") {}
};

// At most N elements in place, no heap.
template <class T, size_t N>
class ZylClFixedVector {
public:
  size_t count() const { return count_; }
  static constexpr size_t capacity() { return N; }
  // Throws ZylClExcAnFixedVectorSizeExeeded when full.
  void append(const T &value) {
    if (count_ >= N) throw ZylClExcAnFixedVectorSizeExeeded();
    items_[count_++] = value;
  }
  // Throws ZylClExcTeFixedVectorSizeExeeded for an index at or past the count.
  const T &at(size_t i) const {
    if (i >= count_) throw ZylClExcTeFixedVectorSizeExeeded();
    return items_[i];
  }
  void clear() { count_ = 0; }

private:
  T items_[N] = {};
  size_t count_ = 0;
};

// The next serial of annotations and table entries: starts at 1, never reused in the process.
// Any thread.
uint64_t zylNextSerial();

class ZylClTableEntry;

// Attribute values by definition: the value of a defined attribute sits at the definition's
// index. Values an attribute's type predefines live in the annotation's own fields; this holds
// those a plug-in defines.
class ZylClPropertyStructure {
public:
  // Stores the value at the definition's index (replacing one stored before).
  void set(const ZylClDefinedAttribute &definition, const ZylClValue &value);
  // The slots in index order; a slot may be empty (null definition).
  size_t count() const { return slots_.size(); }
  const ZylClDefinedAttribute *definitionAt(size_t i) const;
  bool hasValues() const;
  // The value of a definition: ZylClException 7007 when its index lies beyond the slots, 2101
  // when its slot holds another definition (or none).
  const ZylClValue &getValue(const ZylClDefinedAttribute &definition) const;

private:
  struct Slot {
    const ZylClDefinedAttribute *definition = nullptr;
    ZylClValue value;
  };
  std::vector<Slot> slots_;
};

// One annotation: its type, the stretch it covers, its serial, number and stop-word mark, its
// links and its result block (lemma ids, synonym ids, related-term ids, inflected forms, a
// string slot). The lists beyond the fixed lemma ids are made on first use.
class ZylClAnnotation {
public:
  ZylClAnnotation(const ZylClAnnotationType &type, const ZylClDocReference &reference);
  ZylClAnnotation(const ZylClAnnotation &) = delete;
  ZylClAnnotation &operator=(const ZylClAnnotation &) = delete;

  const ZylClAnnotationType &getType() const { return *type_; }
  const ZylClDocReference &getDocReference() const { return reference_; }
  uint32_t getBegin() const { return reference_.getBeginOffset(); }
  // The last character's offset (begin - 1 for an empty stretch).
  int64_t getEnd() const { return reference_.getEndOffset(); }
  uint64_t getSerial() const { return serial_; }

  uint32_t getNumber() const { return number_; }
  void setNumber(uint32_t n) { number_ = n; }
  // The stop-word (ignore) mark.
  bool isFiltered() const { return filtered_; }
  void setFiltered(bool f) { filtered_ = f; }

  ZylClAnnotation *getParent() const { return parent_; }
  const std::vector<ZylClAnnotation *> &getChildren() const { return children_; }
  const std::vector<ZylClAnnotation *> &getDiscontinuousElements() const { return discElems_; }
  void addDiscontinuousElement(ZylClAnnotation *a) { discElems_.push_back(a); }
  // Makes `child` a child of `parent` (and `parent` the child's parent).
  static void linkAsParentChild(ZylClAnnotation &parent, ZylClAnnotation &child);

  ZylClFixedVector<uint32_t, 8> &getLemmaIds() { return lemmaIds_; }
  const ZylClFixedVector<uint32_t, 8> &getLemmaIds() const { return lemmaIds_; }
  std::vector<uint32_t> &getSynonymIds() { return synonymIds_; }
  const std::vector<uint32_t> &getSynonymIds() const { return synonymIds_; }
  std::vector<uint32_t> &getRelatedTermIds() { return relatedIds_; }
  const std::vector<uint32_t> &getRelatedTermIds() const { return relatedIds_; }
  std::vector<ZylClUString> &getInflectedForms() { return forms_; }
  const std::vector<ZylClUString> &getInflectedForms() const { return forms_; }
  ZylClUString &getString() { return string_; }
  const ZylClUString &getString() const { return string_; }
  // The values of plug-in defined attributes, made on first use; null until then.
  ZylClPropertyStructure &getProperties();
  const ZylClPropertyStructure *findProperties() const { return properties_.get(); }
  // Copies the result block of `other` (lemma, synonym, related ids, forms, string), keeping
  // this annotation's own number.
  void copyResultsFrom(const ZylClAnnotation &other);

  // True when this annotation comes before `other` in the framework's order: earlier begin;
  // same begin and later end (the longer first); same stretch and a type above the other's.
  bool isBefore(const ZylClAnnotation &other) const;

private:
  const ZylClAnnotationType *type_;
  ZylClDocReference reference_;
  uint64_t serial_;
  uint32_t number_ = 0;
  bool filtered_ = false;
  ZylClAnnotation *parent_ = nullptr;
  std::vector<ZylClAnnotation *> children_;
  std::vector<ZylClAnnotation *> discElems_;
  ZylClFixedVector<uint32_t, 8> lemmaIds_;
  std::vector<uint32_t> synonymIds_;
  std::vector<uint32_t> relatedIds_;
  std::vector<ZylClUString> forms_;
  ZylClUString string_;
  std::unique_ptr<ZylClPropertyStructure> properties_;
};

// The memory of one document's annotations: blocks of a first size and then a growth size,
// handed out in order and all taken back at once by reset() (the blocks stay for the next
// document). allocate() answers null when no memory can be had.
class ZylClMemPool {
public:
  explicit ZylClMemPool(size_t initial = 128000, size_t grow = 128000)
      : initial_(initial ? initial : 4096), grow_(grow ? grow : 4096) {}
  ZylClMemPool(const ZylClMemPool &) = delete;
  ZylClMemPool &operator=(const ZylClMemPool &) = delete;

  // `size` bytes aligned for any object; `option` is accepted and unused.
  void *allocate(size_t size, int option = 1);
  void reset();
  size_t getBlockCount() const { return blocks_.size(); }

private:
  struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t current_ = 0;  // the block being filled
  size_t used_ = 0;     // bytes used in it
  size_t initial_, grow_;
};

// One table entry: its type, its id in its container, serial, stop-word mark and its data: the
// lemma strings (at most eight) with a part-of-speech number, or one string.
class ZylClTableEntry {
public:
  ZylClTableEntry(const ZylClTableEntryType &type, uint32_t id)
      : type_(&type), id_(id), serial_(zylNextSerial()) {}
  const ZylClTableEntryType &getType() const { return *type_; }
  uint32_t getId() const { return id_; }
  uint64_t getSerial() const { return serial_; }
  bool isFiltered() const { return filtered_; }
  void setFiltered(bool f) { filtered_ = f; }
  ZylClFixedVector<ZylClUString, 8> &getStrings() { return strings_; }
  const ZylClFixedVector<ZylClUString, 8> &getStrings() const { return strings_; }
  uint32_t getPartOfSpeech() const { return partOfSpeech_; }
  void setPartOfSpeech(uint32_t p) { partOfSpeech_ = p; }

private:
  const ZylClTableEntryType *type_;
  uint32_t id_;
  uint64_t serial_;
  bool filtered_ = false;
  ZylClFixedVector<ZylClUString, 8> strings_;
  uint32_t partOfSpeech_ = 0;
};

// The table entries of a document (or of an engine instance), by id, and per type in the order
// they were added.
class ZylClTableEntryContainer {
public:
  explicit ZylClTableEntryContainer(const ZylClATTypeData &types) : types_(&types) {}
  // A lemma entry of one string or of a list (at most eight; more throw
  // ZylClExcAnFixedVectorSizeExeeded) with a part of speech; answers its id.
  uint32_t addLemma(const ZylClUString &lemma, uint32_t partOfSpeech);
  uint32_t addLemma(const std::vector<ZylClUString> &lemmas, uint32_t partOfSpeech);
  // A synonym entry; answers its id.
  uint32_t addSynonym(const ZylClUString &synonym);
  // An entry of any type with one string; answers its id.
  uint32_t addEntry(const ZylClTableEntryType &type, const ZylClUString &text);
  // The entry of an id; null for an id the container has not given.
  ZylClTableEntry *getEntry(uint32_t id) const;
  size_t count() const { return entries_.size(); }
  // The entries of one type in the order they were added.
  std::vector<const ZylClTableEntry *> entriesOf(const ZylClTableEntryType &type) const;
  void clear() { entries_.clear(); }

private:
  ZylClTableEntry &make(const ZylClTableEntryType &type);
  const ZylClATTypeData *types_;
  std::vector<std::unique_ptr<ZylClTableEntry>> entries_;
};

// The annotation data of the current document: its language, its annotations in one list per
// annotation type (in the framework's order), their pool and the document's table entries.
class ZylClATDocData {
public:
  explicit ZylClATDocData(const ZylClATTypeData &types, size_t poolInitial = 128000,
                          size_t poolGrow = 128000)
      : types_(&types), pool_(poolInitial, poolGrow), tables_(types) {}
  ~ZylClATDocData();
  ZylClATDocData(const ZylClATDocData &) = delete;
  ZylClATDocData &operator=(const ZylClATDocData &) = delete;

  const ZylClLanguage &getLanguage() const { return language_; }
  void setLanguage(const ZylClLanguage &language) { language_ = language; }
  ZylClMemPool &getMemPool() { return pool_; }
  ZylClTableEntryContainer &getTableEntryContainer() { return tables_; }
  const ZylClTableEntryContainer &getTableEntryContainer() const { return tables_; }

  // Makes an annotation in the pool (the heap when the pool has no memory) and inserts it at
  // its place; answers it, or null when no memory can be had (nothing is inserted then).
  ZylClAnnotation *createAnnotation(const ZylClAnnotationType &type,
                                    const ZylClDocReference &reference);
  // Inserts an annotation that the caller made (it must outlive the document): appended when it
  // does not come before the list's last one, else before the first one it comes before.
  void insert(ZylClAnnotation &annotation);
  // The list of a type (empty for a type without annotations).
  const std::vector<ZylClAnnotation *> &getAnnotations(const ZylClAnnotationType &type) const;
  size_t getAnnotationCount() const;
  // Ends the document: destroys its annotations and entries, keeps the pool's blocks.
  void reset();

private:
  const ZylClATTypeData *types_;
  ZylClLanguage language_;
  ZylClMemPool pool_;
  ZylClTableEntryContainer tables_;
  std::vector<std::vector<ZylClAnnotation *>> lists_;  // by annotation type number
  std::vector<ZylClAnnotation *> made_;                // every annotation made here, to destroy
  std::vector<std::unique_ptr<ZylClAnnotation>> heap_; // those the pool could not hold
};

// The annotations of one type in list order.
class ZylClAnIteratorSpecificType {
public:
  ZylClAnIteratorSpecificType(const ZylClATDocData &doc, const ZylClAnnotationType &type)
      : list_(&doc.getAnnotations(type)) {}
  bool isValid() const { return pos_ < list_->size(); }
  ZylClAnnotation &current() const;  // throws ZylClException 7004 when not valid
  void next() { ++pos_; }

private:
  const std::vector<ZylClAnnotation *> *list_;
  size_t pos_ = 0;
};

// The annotations of a set of types merged in the framework's order.
class ZylClAnIteratorTypeSet {
public:
  ZylClAnIteratorTypeSet(const ZylClATDocData &doc, const ZylClATTypeData &types,
                         const ZylClTargetSetAT &set);
  bool isValid() const;
  ZylClAnnotation &current() const;  // throws ZylClException 7004 when not valid
  void next();

private:
  std::vector<const std::vector<ZylClAnnotation *> *> lists_;
  std::vector<size_t> pos_;
  size_t best_ = 0;
  void choose();
};
