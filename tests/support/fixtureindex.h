// KovFixtureIndex: a builder of small native indexes for tests, written through the kernel's own
// table writers.
//
// Documents are given in code: an external id, words with section and position, typed attribute
// values. build() writes a consistent copy A of every table into the data directory of a
// master-table slot (the caller's directory resolver maps the slot):
//   DIC   every word in byte order; word value = its documents over all sections; one section
//         item per section {section, documents, DOX address of the word's list in that section};
//         the list values of its occurrences (6011, a language value, when none are given); a
//         word given `wide` is stored in the 16-bit form (ordered by its stored bytes)
//   DOX   per (word, section) one list of slice records {slice, COX address, bit map}; per
//         (attribute value, section) one list without values; the document-list chains
//   COX   per (word, section, slice) the positions of the slice's documents
//   DIX   number -> {id, companion word} (companion = the document's word count unless given)
//   DEX   id -> number (ids in byte order, separator 0)
//   ADX   per distinct attribute value one range record [v, v] keyed {v, v, 0}, one item per
//         section {section, DOX address, documents}
//   CAN, FIX  the candidate blocks of the words of two or more characters and the pair records
//         (pair codes byte & 0x3F, dimension 64, record length max(13, (blocks + 1) / 8 + 4))
//   DIL   (when list words were given, or writeDictionaryList is set) every list word with the
//         sections of the union of its texts' occurrences in the copy and its texts as entries;
//         a list word none of whose texts occurs in the copy is left out
// and the control values of DOX: 11 the copy stamp, 14 the highest document number, 17 the
// number of live documents, 20 the number of documents, 16 value16; chain starts 12 (deleted
// numbers), 13 (numbers without a document: 0, gaps, the tail of the last unit) and, in update
// copy 1, 15 (deleted update numbers); -1 for an empty chain.
//
// With update documents, an update copy 1 is written too (stamp one minute later by default):
// its documents are numbered from the first unit above the primary's highest number; its DOX
// chains are 12 (deleted primary numbers), 15 (deleted update numbers) and 13 (the unused tail
// of the update's last unit).
//
// Numbers: the first primary document is 1 (0 is never used); a document with number 0 takes the
// next number after the highest so far. Ids must be unique within a copy.
//
// Not thread-safe; build() runs a kernel session of its own and may be called again after more
// documents were added (the files are created anew).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// One word occurrence: text (1 to 254 bytes; with `wide` at most 127, stored as big-endian 16-bit
// units), section id (1 without a document model), paragraph, sentence and word within the
// sentence, and languages (the word's list values are those of all its occurrences in the copy,
// in order of first appearance; none given anywhere: the one value 6011).
struct KovFixtureWord {
  std::string text;
  uint16_t section = 1;
  uint16_t paragraph = 1;
  uint8_t sentence = 1;
  uint8_t word = 1;
  bool wide = false;
  std::vector<uint16_t> languages = {};
};

// One typed attribute value of a document in an attribute section.
struct KovFixtureAttribute {
  uint16_t section = 0;
  float value = 0;
};

struct KovFixtureDocument {
  std::string id;
  std::vector<KovFixtureWord> words;
  std::vector<KovFixtureAttribute> attributes;
  uint32_t number = 0;     // 0: the next number
  bool deleted = false;    // marked in the deleted chain (its occurrences stay, as after a delete)
  int64_t companion = -1;  // DIX companion word; -1: the number of its words
};

// Control values of one copy; -1 keeps the computed value.
struct KovFixtureValues {
  int64_t highest = -1;    // 14
  int64_t live = -1;       // 17
  int64_t counter = -1;    // 20
  uint16_t value16 = 0;    // 16
  std::string stamp;       // 11: 8 bytes; empty: the default of the copy
};

class KovFixtureIndex {
public:
  // Index identifier (up to 8 characters, blank-padded) and file family (0 "kov").
  std::string indexId = "IDX1";
  uint8_t family = 0;
  bool writeDictionaryList = false;
  KovFixtureValues primaryValues;
  KovFixtureValues updateValues;

  // Default stamps: primary "\x20\x26\x34\x70\x10\x20\x30\x00", update one minute later.
  static std::string defaultPrimaryStamp();
  static std::string defaultUpdateStamp();

  // Adds a document to the primary copy (update copy 1); answers its number.
  uint32_t add(KovFixtureDocument doc);
  uint32_t addUpdate(KovFixtureDocument doc);
  // A document of plain text: the words split at blanks, numbered 1, 2, ... in sentence 1 of
  // paragraph 1 (after word 127 the next sentence), all in `section`.
  uint32_t add(const std::string &id, const std::string &text, uint16_t section = 1);
  uint32_t addUpdate(const std::string &id, const std::string &text, uint16_t section = 1);
  // Marks a document of either copy deleted (by number); false when no such document.
  bool markDeleted(uint32_t number);
  // A word of the dictionary list of the primary (update) copy with its texts; turns the
  // dictionary list on.
  void addListWord(const std::string &word, const std::vector<std::string> &texts);
  void addUpdateListWord(const std::string &word, const std::vector<std::string> &texts);
  // Adds `count` cheap primary documents: document k (1-based, in order) has the id
  // "large/" + k as six digits and the words "every" (word 1), "even" or "odd" by k (word 2),
  // "r" + (k mod 10) (word 3) and "c" + (k mod 100) as two digits (word 4), in section 1.
  void addLarge(uint32_t count);

  // Writes the index for master-table slot `slot`. Answers "" or what failed (a kernel reason
  // id or a writer's return code). REQUIRES: a directory resolver maps the slot.
  [[nodiscard]] std::string build(uint32_t slot);

  // After add*: the highest numbers so far (0 when the copy has no documents).
  uint32_t primaryHighest() const { return highest_[0]; }
  uint32_t updateHighest() const { return highest_[1]; }
  bool hasUpdate() const { return !docs_[1].empty(); }
  // The documents of a copy (0 primary, 1 update), in the order added.
  const std::vector<KovFixtureDocument> &documents(int copy) const { return docs_[copy]; }

private:
  uint32_t addTo(int copy, KovFixtureDocument doc);
  std::vector<KovFixtureDocument> docs_[2];
  std::map<std::string, std::vector<std::string>> listWords_[2];
  uint32_t highest_[2] = {0, 0};
};
