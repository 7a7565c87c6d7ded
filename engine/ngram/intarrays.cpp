// qsxjiard: the word and item arrays of an n-gram query.
//
// (1) Purpose: collect the records the n-gram engine takes as `struct_word` and `item` while the
//     query analysis walks a query, each with the section names the search engine later turns
//     into field and item numbers.
// (2) Design: the record tables are vectors whose room grows in steps of 10 (10, 20, ...), so a
//     table handed to the engine is one contiguous array; the section-link tables follow the room
//     of their record table.
// (3) Invariants: (1) links_ of the word array is empty or exactly as long as the record room;
//     (2) links_ of the item array is as long as its record room; (3) every converted text a word
//     points at is owned here (owned_ has no fixed limit) or by the query's word information.
#include "engine/ngram/intarrays.h"

#include <cfloat>
#include <cstring>

#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxjiard";
const size_t kStep = 10;

// Room for one more entry, in steps of kStep; `links` (when used) follows the room.
template <class T> void makeRoom(std::vector<T> &table, std::vector<QSXSecNamesLink> *links) {
  if (table.size() == table.capacity()) table.reserve(table.capacity() + kStep);
  if (links && links->size() < table.capacity()) links->resize(table.capacity());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXVLTIntSearchTermArray

QSXVLTIntSearchTermArray::QSXVLTIntSearchTermArray() {
  words_.reserve(kStep);
  codepages_.reserve(kStep);
}

QSXVLTIntSearchTermArray::~QSXVLTIntSearchTermArray() {
  for (VLT_STRUCTWORD &w : words_) delete[] w.range;
}

void QSXVLTIntSearchTermArray::addWord() {
  makeRoom(words_, links_.empty() ? nullptr : &links_);
  if (codepages_.capacity() < words_.capacity()) codepages_.reserve(words_.capacity());
  VLT_STRUCTWORD w;
  std::memset(&w, 0, sizeof w);
  w.type = 'W';
  w.casesens = 'N';
  w.stemming = 0;
  w.precision = 100;
  w.carried[0] = 1;  // the 32-bit value 1, little-endian
  words_.push_back(w);
  codepages_.push_back(0);
}

void QSXVLTIntSearchTermArray::setWord(const char *text, uint16_t length) {
  last().wordp = text;
  last().wordlen = static_cast<int16_t>(length);
}

void QSXVLTIntSearchTermArray::addOwnedBuffer(char *buffer) { owned_.emplace_back(buffer); }

void QSXVLTIntSearchTermArray::setCodepage(uint16_t value) { codepages_.back() = value; }

void QSXVLTIntSearchTermArray::setPrecision(int16_t percentage) { last().precision = percentage; }

void QSXVLTIntSearchTermArray::setStartOption(int flag) { last().start_option = flag ? 'S' : 0; }

void QSXVLTIntSearchTermArray::setCaseSensitive(int flag) { last().casesens = flag ? 'C' : 'N'; }

void QSXVLTIntSearchTermArray::setStemming(int flag) { last().stemming = flag ? 1 : 0; }

void QSXVLTIntSearchTermArray::setMultipleCharMask(char c) {
  last().mask[0] = static_cast<uint8_t>(c);
  masksUsed_ = 1;
}

void QSXVLTIntSearchTermArray::setSingleCharMask(char c) {
  last().mask[1] = static_cast<uint8_t>(c);
  masksUsed_ = 1;
}

void QSXVLTIntSearchTermArray::setSectionNames(QSXSectionNames *sections) {
  if (!sections) return;
  if (links_.empty()) links_.resize(words_.capacity());
  links_[words_.size() - 1] = QSXSecNamesLink(sections);
}

void QSXVLTIntSearchTermArray::collectHitCounts(std::vector<std::pair<uint16_t, int32_t>> &list) const {
  for (size_t k = 0; k < words_.size(); ++k)
    list.emplace_back(static_cast<uint16_t>(k + 1), words_[k].hitcount);
}

// ---------------------------------------------------------------------------------------------
// QSXVLTIntItemArray

QSXVLTIntItemArray::QSXVLTIntItemArray() {
  items_.reserve(kStep);
  links_.resize(kStep);
}

QSXVLTIntItemArray::~QSXVLTIntItemArray() = default;

void QSXVLTIntItemArray::addItem(QSXSectionNames *sections, char valueCount, float value1,
                                 QSXComparison comparison1, float value2,
                                 QSXComparison comparison2) {
  const char *fn =
      "QSXVLTIntItemArray::addItem(QSXSectionNames*,char,float,QSXComparison,float,QSXComparison)";
  makeRoom(items_, &links_);
  VLT_CONDITEM item;
  std::memset(&item, 0, sizeof item);
  item.item_type = 'N';
  item.num_min_value = -static_cast<double>(FLT_MAX);
  item.num_max_value = static_cast<double>(FLT_MAX);
  item.num_min_equal = 'I';
  item.num_max_equal = 'I';
  items_.push_back(item);
  if (!sections) QSX_THROW(kModule, fn, 1801);
  VLT_CONDITEM &it = items_.back();
  links_[items_.size() - 1] = QSXSecNamesLink(sections);

  const double v1 = value1, v2 = value2;
  const bool two = valueCount == 2;
  // Which side the first comparison bounds: 'M' max, 'm' min.
  char side = 0;
  switch (comparison1) {
  case QSX_COMPARE_EQUAL:
    if (two) QSX_THROW(kModule, fn, 1800);
    it.num_min_value = it.num_max_value = v1;
    return;
  case QSX_COMPARE_LESS:
    it.num_max_value = v1;
    it.num_max_equal = 'X';
    side = 'M';
    break;
  case QSX_COMPARE_GREATER:
    it.num_min_value = v1;
    it.num_min_equal = 'X';
    side = 'm';
    break;
  case QSX_COMPARE_LESS_EQUAL:
    it.num_max_value = v1;
    side = 'M';
    break;
  case QSX_COMPARE_GREATER_EQUAL:
    it.num_min_value = v1;
    side = 'm';
    break;
  default:
    return;  // bounds stay open
  }
  if (!two) return;
  if (side == 'M' && (comparison2 == QSX_COMPARE_GREATER || comparison2 == QSX_COMPARE_GREATER_EQUAL)) {
    it.num_min_value = v2;
    it.num_min_equal = comparison2 == QSX_COMPARE_GREATER ? 'X' : 'I';
  } else if (side == 'm' && (comparison2 == QSX_COMPARE_LESS || comparison2 == QSX_COMPARE_LESS_EQUAL)) {
    it.num_max_value = v2;
    it.num_max_equal = comparison2 == QSX_COMPARE_LESS ? 'X' : 'I';
  } else {
    QSX_THROW(kModule, fn, 1800);
  }
}
