// QSXVLTIntSearchTermArray and QSXVLTIntItemArray: the structured words and numeric items of one
// n-gram query, in the record forms the n-gram engine takes (VLT_STRUCTWORD, VLT_CONDITEM), each
// with the section names that restrict it.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/index/argument.h"
#include "engine/index/sectionnames.h"
#include "ngram/base/vltrecords.h"

// The words of a query. Word k of the search order is entry k-1. Tables start with room for 10
// entries and grow by 10; a record table's address changes when it grows. Every setter acts on
// the last word (REQUIRES: addWord was called). One thread.
class QSXVLTIntSearchTermArray {
public:
  QSXVLTIntSearchTermArray();
  QSXVLTIntSearchTermArray(const QSXVLTIntSearchTermArray &) = delete;
  QSXVLTIntSearchTermArray &operator=(const QSXVLTIntSearchTermArray &) = delete;
  // Frees the owned buffers, the links and every word's range table (allocated with new[]).
  ~QSXVLTIntSearchTermArray();

  // A new word: zero but for type 'W', casesens 'N', stemming 0, precision 100 and the 32-bit
  // value 1 in bytes 44-47.
  void addWord();
  // The word's text: `length` bytes at `text`, which must live as long as the array (an owned
  // buffer or a word information of the query).
  void setWord(const char *text, uint16_t length);
  // Takes ownership of a buffer allocated with new[]. The table grows as needed: it has no limit.
  void addOwnedBuffer(char *buffer);
  void setCodepage(uint16_t value);
  void setPrecision(int16_t percentage);
  void setStartOption(int flag);
  void setCaseSensitive(int flag);
  void setStemming(int flag);
  void setMultipleCharMask(char c);
  void setSingleCharMask(char c);
  // Nothing for null; otherwise the word keeps a counted link to the section names (the link
  // table is made, one null slot per allocated entry, when the first word gets one).
  void setSectionNames(QSXSectionNames *sections);
  // (k, hitcount of word k) for every word, k from 1.
  void collectHitCounts(std::vector<std::pair<uint16_t, int32_t>> &list) const;

  VLT_STRUCTWORD *get_words() { return words_.data(); }
  const VLT_STRUCTWORD *get_words() const { return words_.data(); }
  const uint16_t *get_codepages() const { return codepages_.data(); }
  uint16_t get_count() const { return static_cast<uint16_t>(words_.size()); }
  uint16_t get_capacity() const { return static_cast<uint16_t>(words_.capacity()); }
  uint16_t get_masksUsed() const { return masksUsed_; }
  // The link table (one slot per allocated entry), or null while no word has section names.
  const QSXSecNamesLink *get_sectionLinks() const { return links_.empty() ? nullptr : links_.data(); }
  size_t get_ownedBufferCount() const { return owned_.size(); }

private:
  VLT_STRUCTWORD &last() { return words_.back(); }

  std::vector<VLT_STRUCTWORD> words_;
  std::vector<QSXSecNamesLink> links_;  // empty, or sized to words_.capacity()
  std::vector<std::unique_ptr<char[]>> owned_;
  std::vector<uint16_t> codepages_;
  uint16_t masksUsed_ = 0;
};

// The numeric range items of a query. Item k of the item order is entry k-1. Tables start with
// room for 10 entries and grow by 10. One thread.
class QSXVLTIntItemArray {
public:
  QSXVLTIntItemArray();
  QSXVLTIntItemArray(const QSXVLTIntItemArray &) = delete;
  QSXVLTIntItemArray &operator=(const QSXVLTIntItemArray &) = delete;
  ~QSXVLTIntItemArray();

  // Appends a numeric range item with open bounds (the largest float, included), then: 1801
  // when `sections` is null; otherwise links the sections and sets the bounds from the
  // comparisons (0 both bounds; 1 max excluded; 2 min excluded; 3 max included; 4 min
  // included). With two values comparison 0 is 1800 before any bound is set, and a second
  // comparison that does not close the other side is 1800 after the first bound was set. A
  // first comparison above 4 leaves the bounds open. Failures leave the appended item behind.
  void addItem(QSXSectionNames *sections, char valueCount, float value1, QSXComparison comparison1,
               float value2 = 0, QSXComparison comparison2 = QSX_COMPARE_EQUAL);

  const VLT_CONDITEM *get_items() const { return items_.data(); }
  VLT_CONDITEM *get_items() { return items_.data(); }
  uint16_t get_count() const { return static_cast<uint16_t>(items_.size()); }
  uint16_t get_capacity() const { return static_cast<uint16_t>(items_.capacity()); }
  const QSXSecNamesLink *get_sectionLinks() const { return links_.data(); }

private:
  std::vector<VLT_CONDITEM> items_;
  std::vector<QSXSecNamesLink> links_;  // one slot per allocated entry
};
