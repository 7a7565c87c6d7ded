// Annotation and table-entry types of the text-analysis framework.
//
// Design: an engine's type data starts with the predefined types at their numbers (annotation
// types 2 compound part, 3 token, 4 term, 5 sentence, 6 paragraph, 8 document; table-entry types
// 0 lemma, 1 synonym, 2 thesaurus entry, 3 soundex string, 4 inflected forms), each with the
// attributes that the engine's bridges and the dump read by name. Plug-ins add attributes to
// these types (prv_createDefinedAttribute) and types of their own behind the predefined numbers.
//
// Invariants: (1) a type's number is its index in its set, and numbers are never reused; (2) an
// attribute's index is its index in its domain; (3) the hierarchy ranks are document 0,
// paragraph 1, sentence 2, term 3, token 4, compound part 5 and plug-in types from 100 on, so
// isAbove is a strict order.
#include "platform/textanalysis/types.h"

#include <cstring>

#include "platform/textanalysis/errors.h"

namespace {
// One attribute column of the tables below. In a row that lists fewer than six attributes, the
// remaining elements are value-initialised, so their name is null; that null marks an unused slot.
struct PredefinedAttribute {
  const char *name;
  uint32_t valueKind;  // ZylEnValueKind of its atoms
  uint32_t count;      // 1 a single value, 0 a sequence
};

// A row of the tables below: what the constructor needs to build one predefined type. The row's
// number decides the slot, not its position: the first annotation row carries number 2. Six
// attribute slots are just enough for ZYL_Token, so a seventh attribute there needs a larger
// array.
struct PredefinedType {
  uint32_t number;
  const char *name;
  uint32_t rank;  // annotation types only
  PredefinedAttribute attributes[6];
};

// Attribute order within a row is significant, because it becomes the index in the type's domain:
// ZYL_TokenNumber gets 0 and ZYL_SoundexString gets 2. Inserting one in the middle shifts those
// after it.
constexpr PredefinedType kAnnotationTypes[] = {
    {ZYL_AT_COMPOUND_PART, "ZYL_CompoundPart", 5, {}},
    {ZYL_AT_TOKEN, "ZYL_Token", 4,
     {{"ZYL_TokenNumber", ZYL_VALUE_INTEGER, 1},
      {"ZYL_TokenInflectedForms", ZYL_VALUE_USTRING, 0},
      {"ZYL_SoundexString", ZYL_VALUE_USTRING, 1},
      {"ZYL_TokenLemmaCandidates", ZYL_VALUE_TABLE_ENTRY_REF, 0},
      {"ZYL_TokenSynonymCandidates", ZYL_VALUE_TABLE_ENTRY_REF, 0},
      {"ZYL_TokenRelatedTerms", ZYL_VALUE_TABLE_ENTRY_REF, 0}}},
    {ZYL_AT_TERM, "ZYL_Term", 3,
     {{"ZYL_TermType", ZYL_VALUE_INTEGER, 1},
      {"ZYL_TermRelatedTerms", ZYL_VALUE_TABLE_ENTRY_REF, 0}}},
    {ZYL_AT_SENTENCE, "ZYL_Sentence", 2, {{"ZYL_SentenceNumber", ZYL_VALUE_INTEGER, 1}}},
    {ZYL_AT_PARAGRAPH, "ZYL_Paragraph", 1, {{"ZYL_ParagraphNumber", ZYL_VALUE_INTEGER, 1}}},
    {ZYL_AT_DOCUMENT, "ZYL_Document", 0, {{"ZYL_DocumentLanguage", ZYL_VALUE_INTEGER, 1}}},
};

// The rank is 0 throughout and goes unread, since table-entry types have no hierarchy.
constexpr PredefinedType kTableEntryTypes[] = {
    {ZYL_TE_LEMMA, "ZYL_Lemma", 0,
     {{"ZYL_LemmaStrings", ZYL_VALUE_USTRING, 0},
      {"ZYL_LemmaPartOfSpeech", ZYL_VALUE_INTEGER, 1}}},
    {ZYL_TE_SYNONYM, "ZYL_Synonym", 0, {{"ZYL_SynonymString", ZYL_VALUE_USTRING, 1}}},
    {ZYL_TE_THESAURUS_ENTRY, "ZYL_ThesaurusEntry", 0,
     {{"ZYL_ThesaurusEntryString", ZYL_VALUE_USTRING, 1}}},
    {ZYL_TE_TOKEN_SOUNDEX_STRING, "ZYL_TokenSoundexString", 0, {}},
    {ZYL_TE_TOKEN_INFLECTED_FORMS, "ZYL_TokenInflectedForms", 0, {}},
};

// Added to a plug-in type's number to give its rank, which keeps it beyond the largest predefined
// rank, 5.
constexpr uint32_t kPlugInRank = 100;

// Searches by number instead of indexing, since rows and numbers don't coincide. It reads only the
// constant table, so names can be had without a type data object; the result is a string literal
// and needs no freeing.
template <size_t N>
const char *nameOf(const PredefinedType (&table)[N], uint32_t number) {
  for (const PredefinedType &t : table)
    if (t.number == number) return t.name;
  return nullptr;
}

// Defines the row's attributes in order on a freshly made type, skipping the unused slots.
// Predefined attributes have no plug-in behind them, hence the null description (stored as an
// empty string) and null information function.
void defineAll(ZylClTypeBase &type, const PredefinedType &row) {
  for (const PredefinedAttribute &a : row.attributes)
    if (a.name)
      type.getAttributeDomain().defineAttribute(ZylClUString(a.name), a.valueKind, a.count,
                                                nullptr, nullptr);
}
}  // namespace

// ---------------------------------------------------------------- attribute domains

const ZylClDefinedAttribute *ZylClAttributeDomain::findDefinedAttribute(
    const ZylClUString &name) const {
  for (const std::unique_ptr<ZylClDefinedAttribute> &a : attributes_)
    if (a->getName() == name) return a.get();
  return nullptr;
}

const ZylClDefinedAttribute *ZylClAttributeDomain::defineAttribute(
    const ZylClUString &name, uint32_t valueKind, uint32_t count, const char *description,
    ZylPlugInInfoFunction info) {
  // The first definition wins: a later call with the same name but another value kind, count or
  // information function changes nothing, so a caller may get back an attribute that differs from
  // its request.
  if (const ZylClDefinedAttribute *existing = findDefinedAttribute(name)) return existing;
  // The size is read before the element goes in, so the index equals the position it will take.
  // Each attribute is its own heap object, so pointers handed out earlier survive growth of the
  // vector.
  attributes_.push_back(std::unique_ptr<ZylClDefinedAttribute>(new ZylClDefinedAttribute(
      name, static_cast<uint32_t>(attributes_.size()), valueKind, count, description, info)));
  return attributes_.back().get();
}

// ---------------------------------------------------------------- type sets

template <class T>
T *ZylClTypeSet<T>::add(std::unique_ptr<T> type) {
  // Read the number while the pointer still owns the type; it is moved away below.
  const uint32_t n = type->getNumber();
  if (n < types_.size() && types_[n])
    throw ZylClException(ZYL_ERR_TYPE_ALREADY_DEFINED, "type number in use");
  // Growing may leave empty slots: adding number 2 to an empty set gives size 3 with slots 0 and 1
  // null. Loops over the set must therefore test for null.
  if (n >= types_.size()) types_.resize(n + 1);
  types_[n] = std::move(type);
  return types_[n].get();
}

// The body of add is in this source file, not in the header, so other sources link against these
// two instantiations. A set of another kind of type needs its own line here.
template class ZylClTypeSet<ZylClAnnotationType>;
template class ZylClTypeSet<ZylClTableEntryType>;

// ---------------------------------------------------------------- type data

ZylClATTypeData::ZylClATTypeData() {
  // After this loop the annotation set has size 9, with slots 0, 1 and 7 empty, so the first
  // plug-in type gets number 9.
  for (const PredefinedType &row : kAnnotationTypes) {
    ZylClAnnotationType *t = annotationTypes_.add(std::unique_ptr<ZylClAnnotationType>(
        new ZylClAnnotationType(ZylClUString(row.name), row.number, true, row.rank)));
    defineAll(*t, row);
  }
  for (const PredefinedType &row : kTableEntryTypes) {
    ZylClTableEntryType *t = tableEntryTypes_.add(std::unique_ptr<ZylClTableEntryType>(
        new ZylClTableEntryType(ZylClUString(row.name), row.number, true)));
    defineAll(*t, row);
  }
}

ZylClAnnotationType *ZylClATTypeData::prv_getPredefinedAnnotationType(uint32_t number) const {
  // Null comes back for a gap such as 7 and for a number past the end; a plug-in type, which does
  // exist in the set, is turned away by the predefined test.
  ZylClAnnotationType *t = annotationTypes_.getType(number);
  return t && t->isPredefined() ? t : nullptr;
}

ZylClTableEntryType *ZylClATTypeData::prv_getPredefinedTableEntryType(uint32_t number) const {
  ZylClTableEntryType *t = tableEntryTypes_.getType(number);
  return t && t->isPredefined() ? t : nullptr;
}

const char *ZylClATTypeData::getPredefinedAnnotationTypeName(uint32_t number) {
  return nameOf(kAnnotationTypes, number);
}

const char *ZylClATTypeData::getPredefinedTableEntryTypeName(uint32_t number) {
  return nameOf(kTableEntryTypes, number);
}

ZylClTypeBase *ZylClATTypeData::findType(const char *name) const {
  if (!name) return nullptr;
  ZylClUString u;
  // A name that fails to convert is treated like an unknown one.
  if (u.assign(name, std::strlen(name), ZylClCCSID(ZylClCCSID::UTF8)) != 0) return nullptr;
  if (ZylClAnnotationType *a = annotationTypes_.prv_findType(u)) return a;
  return tableEntryTypes_.prv_findType(u);
}

const ZylClDefinedAttribute *ZylClATTypeData::findDefinedAttribute(
    const ZylStTypeAttributeInfo_ &info) const {
  // findType accepts a null type name, so only the attribute name needs a check of its own. Unlike
  // prv_createDefinedAttribute, this lookup answers null instead of throwing.
  ZylClTypeBase *type = findType(info.typeName);
  if (!type || !info.attributeName) return nullptr;
  ZylClUString name;
  if (name.assign(info.attributeName, std::strlen(info.attributeName),
                  ZylClCCSID(ZylClCCSID::UTF8)) != 0)
    return nullptr;
  return type->getAttributeDomain().findDefinedAttribute(name);
}

const ZylClDefinedAttribute *ZylClATTypeData::prv_createDefinedAttribute(
    ZylPlugInInfoFunction info, const ZylStTypeAttributeInfo_ &record) {
  // Both names are checked before the domain is touched, so a rejected record leaves the type as
  // it was.
  ZylClTypeBase *type = findType(record.typeName);
  if (!type) throw ZylClException(ZYL_ERR_TYPE_UNKNOWN, record.typeName);
  if (!record.attributeName || !*record.attributeName)
    throw ZylClException(ZYL_ERR_ATTRIBUTE_UNKNOWN, "attribute without a name");
  return type->getAttributeDomain().defineAttribute(ZylClUString(record.attributeName),
                                                    record.valueKind, record.count,
                                                    record.description, info);
}

ZylClAnnotationType *ZylClATTypeData::addAnnotationType(const char *name) {
  // Names are shared between the two kinds: an existing annotation type is returned as it is, but
  // a table-entry type's name, such as "ZYL_Lemma", throws.
  if (ZylClTypeBase *existing = findType(name)) {
    if (auto *a = dynamic_cast<ZylClAnnotationType *>(existing)) return a;
    throw ZylClException(ZYL_ERR_TYPE_ALREADY_DEFINED, name);
  }
  // The size is one past the highest number, so the slot is free and add cannot find it taken. The
  // rank grows with the number: the first plug-in type has number 9 and rank 109, the next 10 and
  // 110, so an earlier one stands above a later one.
  const uint32_t number = annotationTypes_.size();
  return annotationTypes_.add(std::unique_ptr<ZylClAnnotationType>(new ZylClAnnotationType(
      ZylClUString(name), number, false, kPlugInRank + number)));
}
