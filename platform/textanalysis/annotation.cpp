// Annotations, table entries and the annotation store of one document.
//
// Design: annotations live in the document's memory pool (placement construction; the heap only
// when the pool cannot grow), so making a token costs no allocation of its own; the per-type
// lists and the list of everything made grow by doubling. reset() destroys every annotation
// (their lists beyond the fixed block may own memory) and rewinds the pool, whose blocks stay.
// Table entries are few and owned one by one.
//
// Invariants: (1) each per-type list is in the framework's order (ZylClAnnotation::isBefore:
// begin ascending, the longer first, the type above first), kept by insert(); (2) every
// annotation in a list is also in made_ or heap_ and is destroyed exactly once, by reset();
// (3) serials come from one process-wide counter and are never reused, so dumps number
// annotations by serial, not by address.
#include "platform/textanalysis/annotation.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/textanalysis/errors.h"

// Relaxed ordering is enough because callers need only distinct numbers and no other data is
// published through the counter. fetch_add returns the old value, so the first serial is 1.
uint64_t zylNextSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- property structures

void ZylClPropertyStructure::set(const ZylClDefinedAttribute &definition,
                                 const ZylClValue &value) {
  // Slots are addressed by the attribute's index, so setting index 3 in an empty structure makes
  // four slots, and 0 to 2 stay without a definition. The definition is kept by address and must
  // outlive this structure.
  if (definition.getIndex() >= slots_.size()) slots_.resize(definition.getIndex() + 1);
  slots_[definition.getIndex()].definition = &definition;
  slots_[definition.getIndex()].value = value;
}

// Null stands both for an index past the slots and for a gap that was never set.
const ZylClDefinedAttribute *ZylClPropertyStructure::definitionAt(size_t i) const {
  return i < slots_.size() ? slots_[i].definition : nullptr;
}

// The slot count cannot answer this, since growing for a high index leaves gaps below it.
bool ZylClPropertyStructure::hasValues() const {
  for (const Slot &s : slots_)
    if (s.definition) return true;
  return false;
}

const ZylClValue &ZylClPropertyStructure::getValue(const ZylClDefinedAttribute &definition) const {
  if (definition.getIndex() >= slots_.size())
    throw ZylClException(ZYL_ERR_PROPERTY_INDEX, "attribute index beyond the values");
  const Slot &s = slots_[definition.getIndex()];
  // Definitions are compared by address: another attribute with the same index, or a slot never
  // set, throws instead of handing out a value that belongs elsewhere.
  if (s.definition != &definition)
    throw ZylClException(ZYL_ERR_ATTRIBUTE_UNKNOWN, "the slot holds another attribute");
  return s.value;
}

// ---------------------------------------------------------------- annotations

ZylClAnnotation::ZylClAnnotation(const ZylClAnnotationType &type,
                                 const ZylClDocReference &reference)
    : type_(&type), reference_(reference), serial_(zylNextSerial()) {}

// Links both directions without taking ownership. The child is not removed from an earlier
// parent's list, so link a child only once.
void ZylClAnnotation::linkAsParentChild(ZylClAnnotation &parent, ZylClAnnotation &child) {
  child.parent_ = &parent;
  parent.children_.push_back(&child);
}

// Built on first use, so an annotation without properties carries no structure.
ZylClPropertyStructure &ZylClAnnotation::getProperties() {
  if (!properties_) properties_.reset(new ZylClPropertyStructure);
  return *properties_;
}

// Takes over the analysis results only; type, reference, serial, family links and properties
// remain this annotation's own.
void ZylClAnnotation::copyResultsFrom(const ZylClAnnotation &other) {
  lemmaIds_ = other.lemmaIds_;
  synonymIds_ = other.synonymIds_;
  relatedIds_ = other.relatedIds_;
  forms_ = other.forms_;
  string_ = other.string_;
}

// With equal begins, 0-9 comes before 0-4, so an enclosing annotation precedes what it contains.
// The type decides only between identical spans.
bool ZylClAnnotation::isBefore(const ZylClAnnotation &other) const {
  if (getBegin() != other.getBegin()) return getBegin() < other.getBegin();
  if (getEnd() != other.getEnd()) return getEnd() > other.getEnd();
  return type_->isAbove(*other.type_);
}

// ---------------------------------------------------------------- pool

void *ZylClMemPool::allocate(size_t size, int option) {
  (void)option;
  const size_t align = alignof(std::max_align_t);
  // Rounds up to a multiple of the strictest fundamental alignment, so used_ stays aligned for the
  // next object: with an alignment of 16, 40 becomes 48.
  size = (size + align - 1) / align * align;
  for (;;) {
    if (current_ < blocks_.size()) {
      Block &b = blocks_[current_];
      if (b.size - used_ >= size) {
        void *p = b.bytes.get() + used_;
        used_ += size;
        return p;
      }
      // Blocks kept by an earlier reset() are used again before new memory is requested. The
      // unused tail of the block left behind stays idle until the next reset().
      if (current_ + 1 < blocks_.size()) {
        ++current_;
        used_ = 0;
        continue;
      }
    }
    // An oversized request gets a block of its own size, so the next pass of the loop is sure to
    // succeed.
    size_t want = std::max(blocks_.empty() ? initial_ : grow_, size);
    unsigned char *bytes = new (std::nothrow) unsigned char[want];
    if (!bytes) return nullptr;
    blocks_.push_back(Block{std::unique_ptr<unsigned char[]>(bytes), want});
    current_ = blocks_.size() - 1;
    used_ = 0;
  }
}

// Runs no destructors: whoever placed objects here must destroy them first.
void ZylClMemPool::reset() {
  current_ = 0;
  used_ = 0;
}

// ---------------------------------------------------------------- table entries

ZylClTableEntry &ZylClTableEntryContainer::make(const ZylClTableEntryType &type) {
  // The id is the entry's position at creation, which lets getEntry() index directly. Entries are
  // held by pointer, so references to them survive growth of the vector.
  entries_.push_back(std::unique_ptr<ZylClTableEntry>(
      new ZylClTableEntry(type, static_cast<uint32_t>(entries_.size()))));
  return *entries_.back();
}

uint32_t ZylClTableEntryContainer::addLemma(const ZylClUString &lemma, uint32_t partOfSpeech) {
  return addLemma(std::vector<ZylClUString>{lemma}, partOfSpeech);
}

// All the lemmas go into one entry and share one id.
uint32_t ZylClTableEntryContainer::addLemma(const std::vector<ZylClUString> &lemmas,
                                            uint32_t partOfSpeech) {
  ZylClTableEntry &e = make(*types_->prv_getPredefinedTableEntryType(ZYL_TE_LEMMA));
  e.setPartOfSpeech(partOfSpeech);
  for (const ZylClUString &s : lemmas) e.getStrings().append(s);
  return e.getId();
}

uint32_t ZylClTableEntryContainer::addSynonym(const ZylClUString &synonym) {
  return addEntry(*types_->prv_getPredefinedTableEntryType(ZYL_TE_SYNONYM), synonym);
}

uint32_t ZylClTableEntryContainer::addEntry(const ZylClTableEntryType &type,
                                            const ZylClUString &text) {
  ZylClTableEntry &e = make(type);
  e.getStrings().append(text);
  return e.getId();
}

ZylClTableEntry *ZylClTableEntryContainer::getEntry(uint32_t id) const {
  return id < entries_.size() ? entries_[id].get() : nullptr;
}

std::vector<const ZylClTableEntry *> ZylClTableEntryContainer::entriesOf(
    const ZylClTableEntryType &type) const {
  std::vector<const ZylClTableEntry *> out;
  for (const std::unique_ptr<ZylClTableEntry> &e : entries_)
    if (&e->getType() == &type) out.push_back(e.get());
  return out;
}

// ---------------------------------------------------------------- document annotation data

ZylClATDocData::~ZylClATDocData() { reset(); }

// Returns null only when both pool and heap refuse. Pool objects go into made_ for an explicit
// destructor call, heap objects into heap_, which deletes them; listing one in both would destroy
// it twice.
ZylClAnnotation *ZylClATDocData::createAnnotation(const ZylClAnnotationType &type,
                                                  const ZylClDocReference &reference) {
  ZylClAnnotation *a = nullptr;
  if (void *p = pool_.allocate(sizeof(ZylClAnnotation))) {
    a = new (p) ZylClAnnotation(type, reference);
    made_.push_back(a);
  } else {
    a = new (std::nothrow) ZylClAnnotation(type, reference);
    if (!a) return nullptr;
    heap_.push_back(std::unique_ptr<ZylClAnnotation>(a));
  }
  insert(*a);
  return a;
}

// Annotations made in text order take the append path without a search. Inserting can shift
// positions and move the lists, so references from getAnnotations() and running iterators must not
// be used across it.
void ZylClATDocData::insert(ZylClAnnotation &annotation) {
  const uint32_t n = annotation.getType().getNumber();
  if (n >= lists_.size()) lists_.resize(n + 1);
  std::vector<ZylClAnnotation *> &list = lists_[n];
  if (list.empty() || !annotation.isBefore(*list.back())) {  // invariant (1)
    list.push_back(&annotation);
    return;
  }
  // Finds the first element that does not precede the new one: with 0-4 and 5-9 listed, 0-9 goes
  // to the front.
  auto at = std::lower_bound(list.begin(), list.end(), &annotation,
                             [](const ZylClAnnotation *a, const ZylClAnnotation *b) {
                               return a->isBefore(*b);
                             });
  list.insert(at, &annotation);
}

const std::vector<ZylClAnnotation *> &ZylClATDocData::getAnnotations(
    const ZylClAnnotationType &type) const {
  // Static, so the returned reference stays valid for a type that has no list yet.
  static const std::vector<ZylClAnnotation *> kNone;
  return type.getNumber() < lists_.size() ? lists_[type.getNumber()] : kNone;
}

size_t ZylClATDocData::getAnnotationCount() const {
  size_t n = 0;
  for (const auto &l : lists_) n += l.size();
  return n;
}

void ZylClATDocData::reset() {
  // Must run before the pool rewinds, as later allocations overwrite this memory. Every annotation
  // pointer handed out earlier is dead afterwards.
  for (ZylClAnnotation *a : made_) a->~ZylClAnnotation();  // invariant (2)
  made_.clear();
  heap_.clear();
  for (auto &l : lists_) l.clear();
  pool_.reset();
  tables_.clear();
}

// ---------------------------------------------------------------- iterators

ZylClAnnotation &ZylClAnIteratorSpecificType::current() const {
  if (!isValid()) throw ZylClException(ZYL_ERR_ITERATOR_END, "iterator at its end");
  return *(*list_)[pos_];
}

ZylClAnIteratorTypeSet::ZylClAnIteratorTypeSet(const ZylClATDocData &doc,
                                               const ZylClATTypeData &types,
                                               const ZylClTargetSetAT &set) {
  // One allocation each, not one per list found.
  lists_.reserve(types.getAnnotationTypes().size());
  pos_.reserve(types.getAnnotationTypes().size());
  // Collects the non-empty lists of the wanted types, each with its own position, to be merged
  // without copying. The lists still belong to the document.
  for (uint32_t n = 0; n < types.getAnnotationTypes().size(); ++n) {
    const ZylClAnnotationType *t = types.getAnnotationTypes().getType(n);
    if (t && set.contains(t) && !doc.getAnnotations(*t).empty()) {
      lists_.push_back(&doc.getAnnotations(*t));
      pos_.push_back(0);
    }
  }
  choose();
}

// One merge step: picks the earliest among the lists' current elements. With heads 5-9 and 0-4 the
// second wins. best_ equal to the list count means that all are exhausted; on a tie the lower type
// number stays chosen.
void ZylClAnIteratorTypeSet::choose() {
  best_ = lists_.size();
  for (size_t i = 0; i < lists_.size(); ++i) {
    if (pos_[i] >= lists_[i]->size()) continue;
    if (best_ == lists_.size() ||
        (*lists_[i])[pos_[i]]->isBefore(*(*lists_[best_])[pos_[best_]]))
      best_ = i;
  }
}

bool ZylClAnIteratorTypeSet::isValid() const { return best_ < lists_.size(); }

ZylClAnnotation &ZylClAnIteratorTypeSet::current() const {
  if (!isValid()) throw ZylClException(ZYL_ERR_ITERATOR_END, "iterator at its end");
  return *(*lists_[best_])[pos_[best_]];
}

// Only the chosen list advances; the other heads wait for the next comparison. At the end this
// does nothing, whereas current() throws.
void ZylClAnIteratorTypeSet::next() {
  if (!isValid()) return;
  ++pos_[best_];
  choose();
}
