// The text-analysis framework's annotation and table-entry types: the predefined types by
// number, their attribute domains with the defined attributes, the hierarchy of annotation types,
// the type sets an engine holds (ZylClATTypeData), the per-type hook slot and the target sets a
// plug-in is handed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/textanalysis/docdata.h"
#include "platform/textanalysis/values.h"

// Predefined annotation types by number. The numbers reach plug-ins and dumps: never renumber.
enum ZylEnPredefinedAnnotationTypes : uint32_t {
  ZYL_AT_COMPOUND_PART = 2,
  ZYL_AT_TOKEN = 3,
  ZYL_AT_TERM = 4,
  ZYL_AT_SENTENCE = 5,
  ZYL_AT_PARAGRAPH = 6,
  ZYL_AT_DOCUMENT = 8
};

// Predefined table-entry types by number. Never renumber.
enum ZylEnPredefinedTableEntryTypes : uint32_t {
  ZYL_TE_LEMMA = 0,
  ZYL_TE_SYNONYM = 1,
  ZYL_TE_THESAURUS_ENTRY = 2,
  ZYL_TE_TOKEN_SOUNDEX_STRING = 3,  // a target type; its code sits in the token's "ZYL_SoundexString"
  ZYL_TE_TOKEN_INFLECTED_FORMS = 4
};

// A plug-in's description of one attribute it defines, passed through unchanged.
struct ZylStTypeAttributeInfo_ {
  const char *typeName;       // the owning type's name (UTF-8)
  uint32_t reserved1;
  const char *attributeName;  // UTF-8
  const char *description;
  uint32_t reserved2;
  uint32_t valueKind;         // the plug-in's value-kind word
  uint32_t count;             // the plug-in's count word
};

// The information function of the plug-in that defined an attribute (zylPlugInEnumerateInfo).
typedef const char *(*ZylPlugInInfoFunction)(uint32_t kind);

// One attribute of a type: its name, its index in the type's domain and, for attributes that a
// plug-in defined, the plug-in's description and information function.
class ZylClDefinedAttribute {
public:
  ZylClDefinedAttribute(const ZylClUString &name, uint32_t index, uint32_t valueKind,
                        uint32_t count, const char *description, ZylPlugInInfoFunction info)
      : name_(name), index_(index), valueKind_(valueKind), count_(count),
        description_(description ? description : ""), info_(info) {}
  const ZylClUString &getName() const { return name_; }
  uint32_t getIndex() const { return index_; }
  uint32_t getValueKind() const { return valueKind_; }
  uint32_t getCount() const { return count_; }
  const std::string &getDescription() const { return description_; }
  ZylPlugInInfoFunction getInfoFunction() const { return info_; }

private:
  ZylClUString name_;
  uint32_t index_;
  uint32_t valueKind_;
  uint32_t count_;
  std::string description_;
  ZylPlugInInfoFunction info_;
};

// The attributes of one type, by index. Owns them; handles stay valid for the domain's life.
class ZylClAttributeDomain {
public:
  // The attribute of that name (compared unit by unit); null when the domain has none.
  const ZylClDefinedAttribute *findDefinedAttribute(const ZylClUString &name) const;
  // Adds an attribute at the next index and answers it; an existing name answers the existing
  // attribute unchanged.
  const ZylClDefinedAttribute *defineAttribute(const ZylClUString &name, uint32_t valueKind,
                                               uint32_t count, const char *description,
                                               ZylPlugInInfoFunction info);
  size_t count() const { return attributes_.size(); }
  const ZylClDefinedAttribute &at(size_t i) const { return *attributes_.at(i); }

private:
  std::vector<std::unique_ptr<ZylClDefinedAttribute>> attributes_;
};

// The hook slot of a type. The framework calls it while plug-ins make annotations or entries:
// for token, sentence and paragraph types before an annotation is made (true: make none, the
// numbers advance all the same); for compound parts as information (the part is made anyway);
// for the lemma type with the token's text and one lemma in place of an entry.
class ZylClTypeHook {
public:
  virtual ~ZylClTypeHook() = default;
  virtual bool test(const ZylClDocReference &reference, uint32_t token, uint32_t sentence,
                    uint32_t paragraph) {
    (void)reference, (void)token, (void)sentence, (void)paragraph;
    return false;
  }
  virtual bool lookup(const ZylClULString &text, const ZylClULString &lemma, uint32_t token,
                      uint32_t sentence, uint32_t paragraph) {
    (void)text, (void)lemma, (void)token, (void)sentence, (void)paragraph;
    return false;
  }
};

// What annotation and table-entry types share: name, number (the predefined number, or the index
// behind the predefined ones), attribute domain and hook slot.
class ZylClAnnotationType;
class ZylClTableEntryType;

class ZylClTypeBase {
public:
  ZylClTypeBase(const ZylClUString &name, uint32_t number, bool predefined)
      : name_(name), number_(number), predefined_(predefined) {}
  virtual ~ZylClTypeBase() = default;
  ZylClTypeBase(const ZylClTypeBase &) = delete;
  ZylClTypeBase &operator=(const ZylClTypeBase &) = delete;

  const ZylClUString &getName() const { return name_; }
  uint32_t getNumber() const { return number_; }
  bool isPredefined() const { return predefined_; }
  ZylClAttributeDomain &getAttributeDomain() { return domain_; }
  const ZylClAttributeDomain &getAttributeDomain() const { return domain_; }
  // The hook of the slot (not owned; null when none). Setting replaces the one before.
  void setHook(ZylClTypeHook *hook) { hook_ = hook; }
  ZylClTypeHook *getHook() const { return hook_; }
  // The type as its kind, or null: a virtual call instead of a run-time type search, since the
  // engine asks this for every type of every plug-in at every document.
  virtual const ZylClAnnotationType *asAnnotationType() const { return nullptr; }
  virtual const ZylClTableEntryType *asTableEntryType() const { return nullptr; }

private:
  ZylClUString name_;
  uint32_t number_;
  bool predefined_;
  ZylClAttributeDomain domain_;
  ZylClTypeHook *hook_ = nullptr;
};

// An annotation type with its rank in the hierarchy: document above paragraph above sentence
// above term above token above compound part; types a plug-in adds rank below all of them.
class ZylClAnnotationType : public ZylClTypeBase {
public:
  ZylClAnnotationType(const ZylClUString &name, uint32_t number, bool predefined, uint32_t rank)
      : ZylClTypeBase(name, number, predefined), rank_(rank) {}
  // True when this type stands above `other` (a lower rank number); a type is not above itself.
  bool isAbove(const ZylClAnnotationType &other) const { return rank_ < other.rank_; }
  bool isBelow(const ZylClAnnotationType &other) const { return rank_ > other.rank_; }
  uint32_t getRank() const { return rank_; }
  const ZylClAnnotationType *asAnnotationType() const override { return this; }

private:
  uint32_t rank_;
};

class ZylClTableEntryType : public ZylClTypeBase {
public:
  using ZylClTypeBase::ZylClTypeBase;
  const ZylClTableEntryType *asTableEntryType() const override { return this; }
};

// The types of one kind, by number; prv_findType finds a type by name (unit by unit).
template <class T>
class ZylClTypeSet {
public:
  T *prv_findType(const ZylClUString &name) const {
    for (const std::unique_ptr<T> &t : types_)
      if (t && t->getName() == name) return t.get();
    return nullptr;
  }
  // The type of that number; null when there is none.
  T *getType(uint32_t number) const {
    return number < types_.size() ? types_[number].get() : nullptr;
  }
  // One past the highest number in use.
  uint32_t size() const { return static_cast<uint32_t>(types_.size()); }
  // Puts a type at its number (the slot must be free; else ZylClException 2102).
  T *add(std::unique_ptr<T> type);

private:
  std::vector<std::unique_ptr<T>> types_;
};

class ZylClAnnotationTypeSet : public ZylClTypeSet<ZylClAnnotationType> {};
class ZylClTableEntryTypeSet : public ZylClTypeSet<ZylClTableEntryType> {};

// The type data of an engine: the predefined types with their attributes, and what plug-ins add.
class ZylClATTypeData {
public:
  ZylClATTypeData();

  ZylClAnnotationTypeSet &getAnnotationTypes() { return annotationTypes_; }
  const ZylClAnnotationTypeSet &getAnnotationTypes() const { return annotationTypes_; }
  ZylClTableEntryTypeSet &getTableEntryTypes() { return tableEntryTypes_; }
  const ZylClTableEntryTypeSet &getTableEntryTypes() const { return tableEntryTypes_; }

  // The predefined type of a number; null for a number that names none.
  ZylClAnnotationType *prv_getPredefinedAnnotationType(uint32_t number) const;
  ZylClTableEntryType *prv_getPredefinedTableEntryType(uint32_t number) const;
  // Their names ("ZYL_Token" for 3, "ZYL_Lemma" for table-entry type 0); null for none.
  static const char *getPredefinedAnnotationTypeName(uint32_t number);
  static const char *getPredefinedTableEntryTypeName(uint32_t number);

  // A type of either kind by its UTF-8 name (annotation types first); null when none.
  ZylClTypeBase *findType(const char *name) const;
  // The defined attribute of the record's type and name; null when either is unknown.
  const ZylClDefinedAttribute *findDefinedAttribute(const ZylStTypeAttributeInfo_ &info) const;
  // Defines the record's attribute on its type (the existing one when it is defined already).
  // Throws ZylClException 2100 when the record names no type, 2101 when it has no name.
  const ZylClDefinedAttribute *prv_createDefinedAttribute(ZylPlugInInfoFunction info,
                                                          const ZylStTypeAttributeInfo_ &record);
  // Adds an annotation type of a plug-in's own (ranked below the predefined ones) and answers
  // it; an existing name answers the existing type.
  ZylClAnnotationType *addAnnotationType(const char *name);

private:
  ZylClAnnotationTypeSet annotationTypes_;
  ZylClTableEntryTypeSet tableEntryTypes_;
};

// The types a plug-in is asked for in one document: a set of type numbers of one kind.
template <class T>
class ZylClTargetSet {
public:
  void add(const T *type) {
    if (!type) return;
    if (bits_.size() <= type->getNumber()) bits_.resize(type->getNumber() + 1, false);
    bits_[type->getNumber()] = true;
  }
  void remove(const T *type) {
    if (type && type->getNumber() < bits_.size()) bits_[type->getNumber()] = false;
  }
  bool contains(const T *type) const {
    return type && type->getNumber() < bits_.size() && bits_[type->getNumber()];
  }
  bool isEmpty() const {
    for (bool b : bits_)
      if (b) return false;
    return true;
  }
  void clear() { bits_.clear(); }

private:
  std::vector<bool> bits_;
};

class ZylClTargetSetAT : public ZylClTargetSet<ZylClAnnotationType> {};
class ZylClTargetSetTT : public ZylClTargetSet<ZylClTableEntryType> {};
