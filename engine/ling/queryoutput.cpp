// Query output items and expansion lists.
//
// Purpose: the value types in which the query-side text analysis hands an analysed query term
// to the query analysis, the token writers, the query model and the n-gram adapter.
//
// Design: plain values in standard sequences. A container holds its lists, a list its items, an
// item its terms and its own expansions, a term its expansions and its probe forms list. Copies
// are deep; moves hand the sequences over.
//
// Invariants:
// (1) A container copied from another shares nothing with it: destroying the source leaves the
//     copy's lists, items and terms intact.
// (2) A term's probe forms list belongs to that term alone; a copy gets its own copy of it.
// (3) Owner pointers are copied as they are and never followed.
//
// Printed form ("endl" the stream's end of line, numbers unsigned decimal, indentation three
// blanks, not nested):
// 1. List: "Type: ", the type's name (its number above 5), " List ", endl; then for each item,
//    numbered from 1: [indentation when the list has an owner] number ": " item [endl when the
//    list has an owner]. The top-level list (no owner) writes its items one after another.
// 2. Item: a single term writes its term; a compound writes "[", its terms separated by " + ",
//    "]", then the item's expansions.
// 3. Term: '<' '"' text '"' ' ' '(' token ',' sentence ',' paragraph ')' ['*' when masked]
//    ['L' when it has a lemma list] '>', then the term's expansions.
// 4. Text: each unit as its low byte; a low byte 0xFF as a blank.
// 5. Expansions: nothing when empty; otherwise endl, then for each list, numbered from 1: the
//    indentation, "Expansion List: ", the number, ": ", and the list by step 1.
#include "engine/ling/queryoutput.h"

#include <ostream>

#include "engine/index/foundlist.h"

// ---------------------------------------------------------------------------------------------
// QSXClUString

QSXClUString::QSXClUString(const char *text) {
  if (!text) return;
  for (const char *p = text; *p; ++p) appendUnit(static_cast<unsigned char>(*p));
}

QSXClUString::QSXClUString(const unsigned char *bytes, size_t count) {
  bytes_.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) appendUnit(bytes[i]);
}

QSXClUString::QSXClUString(const unsigned short *units, size_t count) {
  bytes_.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) appendUnit(units[i]);
}

QSXClUString::QSXClUString(const char16_t *units, size_t count) {
  bytes_.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) appendUnit(static_cast<unsigned short>(units[i]));
}

QSXClUString::QSXClUString(const unsigned short *units) {
  if (!units) return;
  for (const unsigned short *p = units; *p; ++p) appendUnit(*p);
}

std::ostream &operator<<(std::ostream &os, const QSXClUString &text) {
  const unsigned char *b = text.bigEndianBytes();
  for (size_t i = 0; i < text.length(); ++i) {
    const unsigned char low = b[2 * i + 1];
    os.put(low == 0xFF ? ' ' : static_cast<char>(low));
  }
  return os;
}

const char *QSXClZylQueryItemListType::name(EnType type) {
  static const char *const names[] = {"Token",   "Lemma",   "Thesaurus Term",
                                      "Synonym", "Soundex", "Inflection"};
  return type <= Inflection ? names[type] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// QSXClZylQueryExpansionListContainer

QSXClZylQueryExpansionListContainer::QSXClZylQueryExpansionListContainer() = default;
QSXClZylQueryExpansionListContainer::QSXClZylQueryExpansionListContainer(
    const QSXClZylQueryExpansionListContainer &other) = default;
QSXClZylQueryExpansionListContainer::QSXClZylQueryExpansionListContainer(
    QSXClZylQueryExpansionListContainer &&other) noexcept = default;
QSXClZylQueryExpansionListContainer::~QSXClZylQueryExpansionListContainer() = default;

QSXClZylQueryExpansionListContainer &QSXClZylQueryExpansionListContainer::operator=(
    const QSXClZylQueryExpansionListContainer &other) {
  if (this != &other) {
    // Copy first, so a failing copy leaves this container as it was.
    std::vector<QSXClZylQueryOutputItemList> copy(other.lists_);
    lists_.swap(copy);
  }
  return *this;
}

QSXClZylQueryExpansionListContainer &QSXClZylQueryExpansionListContainer::operator=(
    QSXClZylQueryExpansionListContainer &&other) noexcept = default;

QSXClZylQueryOutputItemList *QSXClZylQueryExpansionListContainer::appendExpansionList(
    uint8_t kind, void *owner, int ownerIsCompound) {
  lists_.emplace_back(kind, owner, ownerIsCompound);
  return &lists_.back();
}

QSXClZylQueryOutputItemList *QSXClZylQueryExpansionListContainer::findExpansionList(
    uint8_t kind, size_t &position) {
  for (size_t i = 0; i < lists_.size(); ++i)
    if (lists_[i].get_type() == kind) {
      position = i;
      return &lists_[i];
    }
  return nullptr;
}

const QSXClZylQueryOutputItemList *QSXClZylQueryExpansionListContainer::findExpansionList(
    uint8_t kind, size_t &position) const {
  return const_cast<QSXClZylQueryExpansionListContainer *>(this)->findExpansionList(kind, position);
}

void QSXClZylQueryExpansionListContainer::removeExpansionList(size_t position) {
  if (position < lists_.size()) lists_.erase(lists_.begin() + static_cast<ptrdiff_t>(position));
}

size_t QSXClZylQueryExpansionListContainer::size() const { return lists_.size(); }

QSXClZylQueryOutputItemList &QSXClZylQueryExpansionListContainer::at(size_t position) {
  return lists_[position];
}

const QSXClZylQueryOutputItemList &QSXClZylQueryExpansionListContainer::at(size_t position) const {
  return lists_[position];
}

// ---------------------------------------------------------------------------------------------
// QSXClZylQueryTerm

QSXClZylQueryTerm::QSXClZylQueryTerm() = default;

QSXClZylQueryTerm::QSXClZylQueryTerm(const QSXClZylQueryTerm &other)
    : tokenNumber_(other.tokenNumber_), sentenceNumber_(other.sentenceNumber_),
      paragraphNumber_(other.paragraphNumber_), text_(other.text_), masked_(other.masked_),
      probeForms_(other.probeForms_ ? new QSXQueryProbeFormsList(*other.probeForms_) : nullptr),
      hasLemmaList_(other.hasLemmaList_), suppressed_(other.suppressed_),
      expansions_(other.expansions_) {}

QSXClZylQueryTerm::QSXClZylQueryTerm(QSXClZylQueryTerm &&other) noexcept = default;
QSXClZylQueryTerm &QSXClZylQueryTerm::operator=(QSXClZylQueryTerm &&other) noexcept = default;
QSXClZylQueryTerm::~QSXClZylQueryTerm() = default;

QSXClZylQueryTerm &QSXClZylQueryTerm::operator=(const QSXClZylQueryTerm &other) {
  if (this != &other) {
    QSXClZylQueryTerm copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void QSXClZylQueryTerm::set_probeFormsList(QSXQueryProbeFormsList *list) { probeForms_.reset(list); }

// ---------------------------------------------------------------------------------------------
// Items and lists

QSXClZylQueryOutputItem::QSXClZylQueryOutputItem(int compound)
    : compound_(compound ? 1u : 0u) {
  if (!compound) terms_.appendTerm();
}

const QSXClZylQueryOutputItem *QSXClZylQueryOutputItemList::findSingleTerm(
    const QSXClUString &text) const {
  for (const QSXClZylQueryOutputItem &item : items_)
    if (!item.isCompound() && !item.get_terms().empty() && item.get_terms().front().get_text() == text)
      return &item;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Printed form

namespace {

const char kIndent[] = "   ";

void printList(std::ostream &os, const QSXClZylQueryOutputItemList &list);

void printExpansions(std::ostream &os, const QSXClZylQueryExpansionListContainer &expansions) {
  if (expansions.empty()) return;
  os << std::endl;
  for (size_t i = 0; i < expansions.size(); ++i) {
    os << kIndent << "Expansion List: " << (i + 1) << ": ";
    printList(os, expansions.at(i));
  }
}

void printTerm(std::ostream &os, const QSXClZylQueryTerm &term) {
  os << "<\"" << term.get_text() << "\" (" << term.get_tokenNumber() << ','
     << term.get_sentenceNumber() << ',' << term.get_paragraphNumber() << ')';
  if (term.isMasked()) os << '*';
  if (term.hasLemmaList()) os << 'L';
  os << '>';
  printExpansions(os, term.get_expansions());
}

void printItem(std::ostream &os, const QSXClZylQueryOutputItem &item) {
  const QSXClZylQueryTermList &terms = item.get_terms();
  if (!item.isCompound()) {
    if (!terms.empty()) printTerm(os, terms.front());
    return;
  }
  os << '[';
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) os << " + ";
    printTerm(os, terms.at(i));
  }
  os << ']';
  printExpansions(os, item.get_expansions());
}

void printList(std::ostream &os, const QSXClZylQueryOutputItemList &list) {
  const auto type = static_cast<QSXClZylQueryItemListType::EnType>(list.get_type());
  os << "Type: ";
  if (const char *name = QSXClZylQueryItemListType::name(type))
    os << name;
  else
    os << static_cast<unsigned>(list.get_type());
  os << " List " << std::endl;
  const bool owned = list.get_owner() != nullptr;
  for (size_t i = 0; i < list.size(); ++i) {
    if (owned) os << kIndent;
    os << (i + 1) << ": ";
    printItem(os, list.at(i));
    if (owned) os << std::endl;
  }
}

}  // namespace

std::ostream &operator<<(std::ostream &os, const QSXClZylQueryOutputItemList &list) {
  printList(os, list);
  return os;
}
