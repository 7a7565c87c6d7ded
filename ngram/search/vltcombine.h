// The combination step of a search: the term states, the rank list and the per-part combination
// that the search driver runs after every term was evaluated into the intermediate set.
#pragma once
#include <cstdint>
#include <vector>

#include "ngram/search/vltdriver.h"

// The best N documents of a ranked search, sorted in batches; entries {document, score, first
// hit in the output set's memory block, hits}.
struct VltRankList {
  std::vector<VLT_RANKENTRY> e;
  int64_t cap = 0;   // entries before the next batch sort
  int32_t n = 0;     // documents to keep
  bool sorted = false;
};
// Offers a document: false when it cannot enter the best N (it is then not stored). 11/124.
[[nodiscard]] int vlt_RankAdd(VltRankList *r, const VLT_RANKENTRY &entry, bool *taken, VLT_STATUS *gsp);
// Sorts by score descending, then document ascending.
void vlt_RankSort(VltRankList *r);
// Sorts unless sorted and keeps the best N.
void vlt_RankFinish(VltRankList *r);

// The state of one term (or operator result) of the search.
struct VLT_TERMSTATE {
  const VLT_TERM *term = nullptr;  // null for an operator result
  uint8_t kind = 0;
  int32_t first[2] = {0, 0};  // the term's hits in the intermediate set, per part
  int32_t end[2] = {0, 0};
  int32_t hitsBoth = 0;       // collection frequency
  int32_t docsInPart = 0;     // documents of the current part with hits
  float idf = 1.0f;
  float weight = 1.0f;        // weight factor
  float sumWeights = 0.0f;    // operators: sum of the operands' weight factors
  int32_t largest = 0;        // 'D' operators: most operands met in one unit
  // Per document.
  int32_t inDoc = 0;
  float value = 0.0f;
  float score = 0.0f;
  int32_t longest = 0;
  bool allZeroLength = true;
  VLT_HITREADER reader;  // over the term's hits in the intermediate set
  // Range restriction bounds.
  int32_t rangeLo = 0x7FFFFFFE;
  int32_t rangeHi = 1;
};

// What the combination of one part needs.
struct VLT_COMBINE {
  VLT_OPENPART *part = nullptr;
  int partNo = 0;
  VLT_RESSET *inter = nullptr;
  VLT_RESSET *out = nullptr;
  VLT_RESULT *res = nullptr;
  std::vector<VLT_TERMSTATE> *states = nullptr;  // terms, then operator results
  int termCount = 0;
  VLT_OPNODE *ops = nullptr;
  int opCount = 0;
  const VLT_RANKSET *rank = nullptr;
  VltRankList *ranks = nullptr;
  VLT_SCOPEREADER *scope = nullptr;
  double textLength = 1.0;
  int64_t docCount = 0;  // documents stored (or ranked) so far
  int64_t occCount = 0;
};

// Combines the terms of one part into the output set (counting documents and hits); raises the
// output set's stop flag at its limits. Errors: 17/154, 11/140, 11/701, 17/703, 17/705, 5/705,
// 16/260 (a block the block map lacks), and those of the readers.
[[nodiscard]] int vlt_EvalWeights(VLT_COMBINE *c, VLT_STATUS *gsp);

// The combination of a search of one word term without ranking, frequency file, scope, limits,
// ranges, fields or blocks, done while the term is evaluated: set as the intermediate set's sink,
// it takes the matcher's hits document by document and appends each document's hits to the
// output set as vlt_EvalWeights would (word rule of the part, owners cleared, zero-length hits
// beside real ones and repeats dropped), so the intermediate set neither holds nor spills them.
class VltOneTermSink : public VLT_HITSINK {
public:
  explicit VltOneTermSink(VLT_RESSET *out) : out_(out) {}
  int take(const VLT_OCC *hits, int32_t count, bool docEnds, bool plain, VLT_STATUS *gsp) override;
  // Appends the document held back (the last one taken); call at the end of each part.
  [[nodiscard]] int flush(VLT_STATUS *gsp);
  uint8_t rule = 0;          // the word rule of the part being searched
  int32_t docsInPart = 0;    // documents met in the part
  int64_t docCount = 0;      // documents stored
  int64_t occCount = 0;      // hits stored

private:
  // Appends one document's hits to the output set (or stops at the limits), as flush does.
  int store(const VLT_OCC *hits, int32_t count, VLT_STATUS *gsp);
  VLT_RESSET *out_;
  std::vector<VLT_OCC> doc_;  // the current document's hits (word rule set, owner cleared)
  bool clean_ = true;         // doc_ holds no zero-length hit and no repeat
};
