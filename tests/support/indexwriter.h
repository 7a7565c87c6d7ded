// KovIndexWriter: writes the tables of one native index copy from postings held in memory,
// through the kernel's own table writers (the writer behind the test index builder KovFixtureIndex).
//
// A copy holds, written in this order:
//   DOX   per (word, section) one list of slice records {slice, COX address, bit map}; per
//         (attribute value, section) one list without values; the chains 12 (deleted numbers),
//         13 (numbers without a document) and, for update copies, 15 (deleted update numbers)
//   COX   per (word, section, slice) the positions of the slice's documents
//   DIC   every word in byte order: word value = its documents over all sections; one section
//         item {section, documents, DOX address} per section; one list value (a language value)
//   DIL   (optional) every list word with the sections of its postings and its texts as entries
//   ADX   per attribute value one range record [v, v] keyed {v, v, 0}, one item per section
//         {section, DOX address, documents}, then the end-of-data mark
//   DIX   number -> {id, companion word};  DEX   id -> number (separator 0)
//   CAN, FIX  the candidate blocks of the words of two or more characters and the pair records
//         (codes byte & 0x3F, dimension 64, record length max(13, (blocks + 1) / 8 + 4)),
//         control value 19 = {64, 256 zero bytes}
// and the DOX control values 12, 13, 15 (chain starts, -1 empty), 14, 16, 17, 20.
//
// Not thread-safe: one kernel session of its own (update access), used by one thread.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/bulkmemory.h"

// One occurrence: document number, paragraph, sentence, word within the sentence.
struct KovPosting {
  uint32_t doc;
  uint16_t paragraph;
  uint8_t sentence;
  uint8_t word;
  bool operator<(const KovPosting &o) const {
    if (doc != o.doc) return doc < o.doc;
    if (paragraph != o.paragraph) return paragraph < o.paragraph;
    if (sentence != o.sentence) return sentence < o.sentence;
    return word < o.word;
  }
  bool operator==(const KovPosting &o) const {
    return doc == o.doc && paragraph == o.paragraph && sentence == o.sentence && word == o.word;
  }
};

// The postings of one copy in one shared store: each (word, section) and (attribute value,
// section) owns a run of consecutive postings of `postings` (ascending and unique), and each word
// or value owns a range of consecutive runs of `runs` (sections ascending). Builders count first
// and then place, so that no list is a memory block of its own.
struct KovRun {
  uint16_t section;
  uint32_t first;  // index of the first posting in `postings`
  uint32_t count;
};

// Large arrays live in bulk memory (their first touch is the larger part of their cost).
template <class T>
using KovBulkVector = std::vector<T, CoBulkAllocator<T>>;

struct KovPostingStore {
  KovBulkVector<KovPosting> postings;
  KovBulkVector<KovRun> runs;
};

// Runs [firstRun, firstRun + runCount) of the store.
struct KovRunRange {
  uint32_t firstRun = 0;
  uint32_t runCount = 0;
};

struct KovTerm {
  std::string word;                 // single-byte text, 1 to 254 bytes
  KovRunRange sections;
  std::vector<std::string> texts;   // list words only: the entries
  bool wide = false;                // `word` holds big-endian 16-bit units (width flag 2)
  std::vector<uint16_t> languages = {}; // the word's list values; empty: the one value 6011
};

struct KovAttributeValue {
  float value;
  KovRunRange sections;             // documents only (position fields unused)
};

struct KovDocumentEntry {
  uint32_t number;
  std::string id;
  uint32_t companion;
};

// Document-list chain: unit -> 256-byte map (bit 0x80 >> (n % 8) of byte (n % 2048) / 8).
using KovChain = std::map<uint32_t, std::array<uint8_t, 256>>;
void kov_chain_set(KovChain &chain, uint32_t number);

// The words of a copy handed to the writer one at a time, in place of KovCopyContent::terms, for
// a builder that holds its postings in a form of its own. The writer asks for the words in
// ascending order of r, first for all their bytes and then once more with their postings.
class KovTermSource {
public:
  virtual ~KovTermSource() = default;
  // The number of words.
  virtual uint32_t count() const = 0;
  // The bytes of word r (r < count()); words ascend in byte order and are unique. Valid until
  // the source changes.
  virtual std::string_view word(uint32_t r) const = 0;
  // Word r's width and list values, when the source has them (null: single-byte, value 6011).
  virtual const KovTerm *term(uint32_t) const { return nullptr; }
  // The postings of word r: a store and the range of its runs there (sections ascending). The
  // store may be the source's own scratch store, valid until the next call.
  virtual const KovPostingStore &postings(uint32_t r, KovRunRange *range) = 0;
};

struct KovCopyContent {
  KovPostingStore store;             // the postings of terms, list terms and attributes
  KovBulkVector<KovTerm> terms;      // ascending byte order, unique
  KovTermSource *termSource = nullptr; // when set, the words come from it and `terms` stays empty
  std::vector<KovTerm> listTerms;    // ascending; a list word without postings or texts is skipped
  std::vector<KovAttributeValue> attributes; // ascending values
  std::vector<KovDocumentEntry> documents;
  KovChain deleted, unused, updateDeleted;
  uint32_t highest = 0, live = 0, counter = 0;
  uint16_t value16 = 0;
};

class KovIndexWriter {
public:
  // A session for the index of master-table slot `slot` (the process's directory resolver maps
  // it): identifier (8 bytes, blank-padded), file family, the two copy stamps (8 bytes each) and
  // whether the index has update copy 1. Check ready() before use.
  KovIndexWriter(uint32_t slot, const std::string &indexId8, uint8_t family,
                 const std::string &primaryStamp, const std::string &updateStamp, bool update);
  ~KovIndexWriter();
  KovIndexWriter(const KovIndexWriter &) = delete;
  KovIndexWriter &operator=(const KovIndexWriter &) = delete;

  [[nodiscard]] bool ready() const;
  // Writes copy `copy` ('A' primary, '1' update). Answers "" or what failed: a writer's step, or
  // "abend " and the kernel reason id. The files of a failed copy are incomplete.
  [[nodiscard]] std::string write(char copy, const KovCopyContent &content, bool dictionaryList);

private:
  struct Session;
  std::unique_ptr<Session> s_;
};
