// Ranked result collections: the name table, the collection block, the weighted collection search
// (gu20) and the result records it fills.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/buffer/zebsyscb.h"

// A string-keyed hash table whose items carry a count, three values and owned data bytes.
//
// Items are kept in insertion order (their index never changes); each bucket heads a chain of
// items linked by index (-1 ends). The bucket of a key is hash mod (buckets - 1), never a mask.
// Items and the key pool grow by a factor 6/5; when an insert walks a chain longer than the chain
// limit, every chain is rebuilt over four times as many buckets. A table that failed creation or
// was destroyed has no validity mark: every operation on it does nothing and reports failure.
// Memory only; one thread.
class QSXNameTable {
public:
  static constexpr uint32_t kValid = 0xDEADBEEFu;

  struct Item {
    uint32_t keyOffset = 0;     // the key's first byte in the pool (zero-terminated)
    int32_t count = 0;
    int32_t value = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    std::vector<uint8_t> data;  // owned: an insert with data replaces (and frees) the old bytes
    int32_t next = -1;          // next item of the bucket chain, -1 at the end
    uint32_t hash = 0;
  };

  QSXNameTable() = default;
  QSXNameTable(const QSXNameTable &) = delete;
  QSXNameTable &operator=(const QSXNameTable &) = delete;

  // Creates the table: `buckets` must be a power of four from 4 to 67,108,864; the capacity is
  // raised to at least 100 and must not exceed 67,108,864; a chain limit outside 1 to 200 becomes
  // 200. False (no table) on a bad argument or when storage is short.
  [[nodiscard]] bool create(int32_t capacity, int32_t buckets, int32_t chainLimit);
  // Frees items, pool and buckets and clears the validity mark.
  void destroy();
  [[nodiscard]] bool valid() const { return mark_ == kValid; }

  // Finds or appends (count 0) the key, adds `amount` to its count, stores the three values and,
  // when `data` is given, replaces the item's data by it. The item's index, or -1 (no table, or
  // storage short).
  [[nodiscard]] int32_t insert(const char *key, int32_t amount, int32_t value, int32_t value2,
                               int32_t value3, std::vector<uint8_t> *data = nullptr);
  // The item of a key, or null.
  [[nodiscard]] Item *find(const char *key);
  [[nodiscard]] const Item *find(const char *key) const;
  // count -= amount, never below 0. False when the key is absent or there is no table.
  [[nodiscard]] bool decrease(const char *key, int32_t amount);
  // Iteration in item order over the items whose count is not 0.
  void restart() { position_ = 0; }
  [[nodiscard]] Item *next();
  [[nodiscard]] const char *keyOf(const Item &item) const { return pool_.data() + item.keyOffset; }

  [[nodiscard]] int32_t size() const { return static_cast<int32_t>(items_.size()); }
  [[nodiscard]] Item &at(int32_t index) { return items_[static_cast<size_t>(index)]; }
  [[nodiscard]] int32_t buckets() const { return static_cast<int32_t>(buckets_.size()); }
  [[nodiscard]] int32_t longestChain() const { return longest_; }
  [[nodiscard]] int32_t rehashes() const { return rehashes_; }
  [[nodiscard]] int32_t growths() const { return growths_; }

  // The hash of a key: h = (h << 4) + c, folding the top four bits back in and clearing them.
  [[nodiscard]] static uint32_t hash(const char *key);

private:
  [[nodiscard]] int32_t lookup(const char *key, uint32_t h, int32_t *chain) const;
  [[nodiscard]] bool rebuild(size_t newBuckets);

  uint32_t mark_ = 0;
  std::vector<Item> items_;
  size_t capacity_ = 0;
  std::vector<char> pool_;
  size_t poolFill_ = 0;
  std::vector<int32_t> buckets_;
  int32_t longest_ = 0;
  int32_t chainLimit_ = 200;
  int32_t position_ = 0;
  int32_t growths_ = 0;
  int32_t rehashes_ = 0;
};

// The key of a document ("D" and nine digits) and of a term ("T" and three digits); `out` holds
// at least 16 bytes. Numbers that need more digits are written in full.
void qsx_document_key(char *out, int32_t document);
void qsx_term_key(char *out, int32_t term);
// The document's length: the count of its item in a document table, 0 when absent.
[[nodiscard]] int32_t qsx_document_length(const QSXNameTable &documents, int32_t document);

// The collection of one ranked search.
//   documents: "D%09d" -> count = length, value = document number
//   terms:     "T%03d" -> count = occurrences gathered, value = argument record, value2 =
//              documents with the term, data = the sorted occurrence array
// An occurrence is 8 bytes, little-endian: int32 document number, uint32 position word (bits 0-15
// word and sentence, 16-23 paragraph low byte + 1, 24-31 paragraph high byte + 1).
struct QSXCollection {
  int64_t totalLength = 0;
  int32_t documentCount = 0;
  QSXNameTable terms;
  QSXNameTable documents;
};
constexpr size_t QSX_OCCURRENCE = 8;

// One result of the weighted search (memory only; the size is the record size callers reserve).
struct QSXCollectionResult {
  struct Contribution {
    char text[32];   // the term's name, or two names joined by '*'; zero-filled
    float value;
  };
  int32_t document;
  float score;
  int32_t contributing;         // terms and pairs of the document that occur in it
  Contribution top[64];         // the largest contributions, largest first
};
static_assert(sizeof(QSXCollectionResult) == 2316, "result record size");

// fastlog2 of a float: (biased exponent - 127) + table[top eight mantissa bits]. The table is
// rebuilt by gu20_search_collections at every call (and on first use here).
[[nodiscard]] float qsx_fastlog2(float x);
void qsx_fastlog2_build();

// Error codes of the weighted search.
enum : int {
  QSX_GU_OK = 0,
  QSX_GU_QUOTE_OPEN = 1,   // a word begins with a quote but does not end with one
  QSX_GU_QUOTE_CLOSE = 2,  // a word ends with a quote it does not begin with
  QSX_GU_STORAGE = 100,
  QSX_GU_BRACE_NO_WORD = 200,
  QSX_GU_NESTED_GROUP = 201,
  QSX_GU_OPEN_GROUP = 202,
  QSX_GU_CLOSE_NO_GROUP = 203,
  QSX_GU_LONE_PAREN = 204,
  QSX_GU_CALL = 205,
  QSX_GU_CLOSE_PAREN = 206,
};

// The parsed query text: each term with its alternatives (names, upper case in ASCII).
struct QSXGuTerm {
  std::string name;
  std::vector<std::string> alternatives;
};
// Parses a query text of term groups (see gu20_search_collections). The error code; the terms
// found so far are left in `terms` whatever the code.
[[nodiscard]] int gu20_parse_query(const char *text, size_t length, std::vector<QSXGuTerm> *terms);

// Ranks the documents of `collection` for the terms of `text` and writes at most n results, best
// first, into `results` (room for n records). p is the smoothing parameter (0.5). Out: the best
// document (-1 when none), the number of documents kept by the heap and the number written. The
// error code: 0, 1 or 2 (search done), 100 or 200-206 (no result, outputs 0). Everything it
// allocates is released before it returns; it keeps no state between calls.
[[nodiscard]] int gu20_search_collections(int32_t n, const char *text, size_t length, double p,
                                          QSXCollection *collection, int32_t *firstDocument,
                                          int32_t *kept, QSXCollectionResult *results,
                                          int32_t *written);

// The query text of a collection's terms, one group per term: " T001{T001" and, for each
// alternative, " T002"; a group closes with '}'. A term number skipped since the last term that
// opened a group becomes a placeholder group " a{}" (alternatives do not count). An alternative
// with no group open opens one of its own first, and so stands in it twice.
class QSXCollectionText {
public:
  void term(int32_t number, bool alternative);
  // Closes an open group.
  void close();
  [[nodiscard]] const std::string &text() const { return text_; }
  [[nodiscard]] bool empty() const { return text_.empty(); }

private:
  void open(int32_t number, const char *name);
  std::string text_;
  bool groupOpen_ = false;
  int32_t lastOpened_ = 0;
};

// The flag byte of a scored result: the low byte of the score rounded to the nearest integer
// (halves away from zero); 0 for a score that is not a finite number.
[[nodiscard]] uint8_t qsx_score_flag(float score);

// Builds the ranked result collection of a QUEF query (search control's step).
void qsxgu00_build_collection(Zebsyscb *cb);
