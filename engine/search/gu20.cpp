// gu20: the weighted collection search, the only place where documents are scored.
//
// Purpose: ranks the documents of a collection for the terms of a query text. Each term (a group
// of alternatives whose occurrence arrays come from the collection's term table) scores by how
// much more often it occurs in a document than in the collection; terms close in the query whose
// occurrences meet in one position window of a document add a pair score.
//
// Design: (1) parse the text into terms; (2) merge every alternative's sorted occurrence array
// into one stream ordered by document, then position; (3) per document count the terms and the
// pairs met in the position window, and on the document's end store its normalised frequencies;
// (4) score every stored document against the collection totals and keep the best in a bounded
// heap; (5) write the best n, best first, with their largest contributions, rescaled around the
// best score.
//
// Invariants:
//   (1) Pairs are only counted for terms whose indexes differ by 1 to 5; all other pairs of the
//       T x (T - 1) / 2 never occur, so they enter the prior and the scores as fastlog2(0) = -127
//       without being stored.
//   (2) The position window holds at most 256 occurrences; a full window drops its oldest one.
//       The window compares the position word's low 24 bits as they stand (word, sentence and the
//       paragraph's low byte), so a pair forms only between occurrences at one word position.
//   (3) A document length below 1 is taken as 1, so no frequency is divided by zero.
//   (4) The heap keeps at most (smallest power of two above n) - 1 documents; equal scores order
//       by ascending document number, so the result does not depend on the merge order.
//   (5) Storage shortage anywhere ends the search with error 100 and no result; nothing is kept
//       after return.
// No shared state except the logarithm table, built once (its values never change).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <queue>

#include "common/base/coding.h"
#include "engine/search/collection.h"

namespace {

struct Log2Table {
  float t[256];
  Log2Table() {
    for (int b = 1; b < 512; ++b) {
      const double l = std::log2(static_cast<double>(b));
      const int exponent = static_cast<int>(std::floor(l));
      uint32_t bits;
      const float fb = static_cast<float>(b);
      std::memcpy(&bits, &fb, 4);
      t[(bits >> 15) & 0xFF] = static_cast<float>(l - exponent);
    }
  }
};

const Log2Table &log2Table() {
  static const Log2Table table;
  return table;
}

bool isSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13) || c == 0; }
bool isPunct(unsigned char c) {
  return c == '(' || c == ')' || c == '/' || c == ',' || c == '{' || c == '}';
}

bool isIgnoredWord(const std::string &w) {
  static const char *const kWords[] = {"ADJ",    "AND",   "NEAR",  "OR",      "PRED",  "SAME",
                                       "SUCC",   "WITH",  "DEFSET", "EQUIV", "MORPH", "NOMORPH",
                                       "NOSYN",  "SYN",   "WEIGHT"};
  for (const char *k : kWords)
    if (w == k) return true;
  if (w.empty()) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  return true; // a number
}

// One alternative's occurrence array in the merge.
struct Stream {
  const uint8_t *p;
  size_t left;
  int32_t term;
};

uint32_t orderKey(uint32_t w) { return ((w & 0xFFFFu) << 16) | (((w >> 16) & 0xFF) << 8) | (w >> 24); }

struct Head {
  int32_t document;
  uint32_t key;
  uint32_t stream;
};
struct HeadAfter {
  bool operator()(const Head &a, const Head &b) const {
    if (a.document != b.document) return a.document > b.document;
    if (a.key != b.key) return a.key > b.key;
    return a.stream > b.stream;
  }
};

struct Entry {
  int32_t index; // term, or pair slot
  float frequency;
};
struct DocRecord {
  int32_t document;
  uint32_t termStart, termCount, pairStart, pairCount;
  double score;
};
struct Ranked {
  double score;
  int32_t document;
  uint32_t record;
};
// a ranks below b: lower score, or the same score and a higher document number.
bool below(const Ranked &a, const Ranked &b) {
  if (a.score != b.score) return a.score < b.score;
  return a.document > b.document;
}
struct HeapOrder {
  bool operator()(const Ranked &a, const Ranked &b) const { return below(b, a); } // min at top
};

struct WindowItem {
  uint32_t w;
  int32_t term;
};

class Search {
public:
  Search(const std::vector<QSXGuTerm> &terms, QSXCollection *c, double p)
      : terms_(terms), c_(c), p_(p), q_(1.0 - p), T_(static_cast<int32_t>(terms.size())) {}

  void run(int32_t n, int32_t *firstDocument, int32_t *kept, QSXCollectionResult *results,
           int32_t *written) {
    prepare();
    merge();
    score();
    output(n, firstDocument, kept, results, written);
  }

private:
  // Pair slot of terms i > j with i - j <= 5.
  static int32_t pairSlot(int32_t i, int32_t j) { return i * 5 + (i - j - 1); }

  void prepare() {
    cf_.assign(static_cast<size_t>(T_), 0.0);
    termCount_.assign(static_cast<size_t>(T_), 0);
    docsWith_.assign(static_cast<size_t>(T_), 0);
    docsMore_.assign(static_cast<size_t>(T_), 0);
    pairCf_.assign(static_cast<size_t>(T_) * 5, 0.0);
    pairCount_.assign(static_cast<size_t>(T_) * 5, 0);
    for (int32_t t = 0; t < T_; ++t) {
      for (const std::string &alt : terms_[static_cast<size_t>(t)].alternatives) {
        const QSXNameTable::Item *it = c_->terms.find(alt.c_str());
        if (!it) continue;
        cf_[static_cast<size_t>(t)] += it->count;
        const size_t items = it->data.size() / QSX_OCCURRENCE;
        if (items > 0) streams_.push_back({it->data.data(), items, t});
      }
    }
  }

  void closeDocument() {
    if (docTerms_.empty()) return;
    int32_t len = qsx_document_length(c_->documents, doc_);
    if (len < 1) len = 1; // invariant (3)
    const double x = 4.0 * len;
    DocRecord r{doc_, static_cast<uint32_t>(termEntries_.size()), 0,
                static_cast<uint32_t>(pairEntries_.size()), 0, 0.0};
    for (int32_t t : docTerms_) {
      int32_t &k = termCount_[static_cast<size_t>(t)];
      ++docsWith_[static_cast<size_t>(t)];
      if (k > 1) ++docsMore_[static_cast<size_t>(t)];
      termEntries_.push_back({t, static_cast<float>(k / x)});
      k = 0;
    }
    for (int32_t s : docPairs_) {
      int32_t &k = pairCount_[static_cast<size_t>(s)];
      pairCf_[static_cast<size_t>(s)] += k;
      pairEntries_.push_back({s, static_cast<float>(k / x)});
      k = 0;
    }
    r.termCount = static_cast<uint32_t>(docTerms_.size());
    r.pairCount = static_cast<uint32_t>(docPairs_.size());
    records_.push_back(r);
    docTerms_.clear();
    docPairs_.clear();
  }

  void occurrence(int32_t d, uint32_t w, int32_t t) {
    const bool sameDoc = started_ && d == doc_;
    if (!sameDoc) {
      if (started_) closeDocument();
      doc_ = d;
    }
    if (termCount_[static_cast<size_t>(t)]++ == 0) docTerms_.push_back(t);
    // Window (invariant 2).
    if (sameDoc && (w & 0xFFFFFFu) == (prevW_ & 0xFFFFFFu)) {
      const int top = static_cast<int>(w >> 24);
      for (int k = 0; k < windowSize_; ++k) {
        const WindowItem &e = window_[(windowStart_ + windowSize_ - 1 - k) & 255];
        if (top - static_cast<int>(e.w >> 24) >= 6) break;
        const int32_t diff = t > e.term ? t - e.term : e.term - t;
        if (diff == 0 || diff > 5) continue;
        const int32_t s = pairSlot(std::max(t, e.term), std::min(t, e.term));
        if (pairCount_[static_cast<size_t>(s)]++ == 0) docPairs_.push_back(s);
      }
      if (windowSize_ == 256) { // full: the oldest goes
        windowStart_ = (windowStart_ + 1) & 255;
        --windowSize_;
      }
      window_[(windowStart_ + windowSize_) & 255] = {w, t};
      ++windowSize_;
    } else {
      windowStart_ = 0;
      windowSize_ = 1;
      window_[0] = {w, t};
    }
    prevW_ = w;
    started_ = true;
  }

  void merge() {
    std::priority_queue<Head, std::vector<Head>, HeadAfter> heads;
    for (uint32_t i = 0; i < streams_.size(); ++i) {
      const uint8_t *p = streams_[i].p;
      heads.push({static_cast<int32_t>(load_u32le(p)), orderKey(load_u32le(p + 4)), i});
    }
    while (!heads.empty()) {
      const Head h = heads.top();
      heads.pop();
      Stream &s = streams_[h.stream];
      occurrence(h.document, load_u32le(s.p + 4), s.term);
      s.p += QSX_OCCURRENCE;
      if (--s.left > 0)
        heads.push({static_cast<int32_t>(load_u32le(s.p)), orderKey(load_u32le(s.p + 4)), h.stream});
    }
    if (started_) closeDocument();
  }

  double termValue(const Entry &e) const {
    double cf = cf_[static_cast<size_t>(e.index)];
    if (cf <= 0) cf = 1;
    return qsx_fastlog2(static_cast<float>(q_ + p_ * (C_ * e.frequency / cf)));
  }
  double pairValue(const Entry &e) const {
    double cf = pairCf_[static_cast<size_t>(e.index)];
    if (cf <= 0) cf = 1;
    return qsx_fastlog2(static_cast<float>(q_ + p_ * (3.0 * C_ * e.frequency / (3.0 * cf))));
  }

  void score() {
    C_ = c_->totalLength > 0 ? static_cast<double>(c_->totalLength) : 1.0;
    const double L = qsx_fastlog2(static_cast<float>(q_));
    const double P = static_cast<double>(T_) * (T_ - 1) / 2.0;
    const double zero = qsx_fastlog2(0.0f);
    // Prior (invariant 1).
    double prior = 0, pairPrior = 0, storedPairs = 0;
    for (int32_t t = 0; t < T_; ++t)
      prior += qsx_fastlog2(static_cast<float>(cf_[static_cast<size_t>(t)] / C_));
    for (int32_t i = 1; i < T_; ++i)
      for (int32_t j = std::max(0, i - 5); j < i; ++j) {
        pairPrior += qsx_fastlog2(static_cast<float>(pairCf_[static_cast<size_t>(pairSlot(i, j))] / (3.0 * C_)));
        ++storedPairs;
      }
    pairPrior += (P - storedPairs) * zero;
    prior += 0.1 * pairPrior;
    const double divisor = T_ + 0.2 * P;
    for (DocRecord &r : records_) {
      double sum = 0;
      for (uint32_t k = 0; k < r.termCount; ++k) sum += termValue(termEntries_[r.termStart + k]);
      for (uint32_t k = 0; k < r.pairCount; ++k) sum += 0.2 * pairValue(pairEntries_[r.pairStart + k]);
      sum += (T_ - static_cast<double>(r.termCount)) * L;
      sum += 0.2 * (P - r.pairCount) * L;
      sum += prior;
      r.score = sum / divisor + 100.0;
    }
  }

  void contributions(const DocRecord &r, QSXCollectionResult *out) {
    struct C {
      double v;
      uint32_t order;
      int32_t a, b; // terms; b -1 for a term
    };
    std::vector<C> all;
    all.reserve(r.termCount + r.pairCount);
    uint32_t order = 0;
    for (uint32_t k = 0; k < r.termCount; ++k) {
      const Entry &e = termEntries_[r.termStart + k];
      all.push_back({termValue(e), order++, e.index, -1});
    }
    for (uint32_t k = 0; k < r.pairCount; ++k) {
      const Entry &e = pairEntries_[r.pairStart + k];
      const int32_t i = e.index / 5, j = i - (e.index % 5) - 1;
      all.push_back({pairValue(e), order++, j, i});
    }
    const size_t keep = std::min<size_t>(all.size(), 64);
    std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(keep), all.end(),
                      [](const C &x, const C &y) { return x.v != y.v ? x.v > y.v : x.order < y.order; });
    std::memset(out->top, 0, sizeof out->top);
    for (size_t k = 0; k < keep; ++k) {
      std::string text = terms_[static_cast<size_t>(all[k].a)].name;
      if (all[k].b >= 0) text += "*" + terms_[static_cast<size_t>(all[k].b)].name;
      std::memcpy(out->top[k].text, text.data(), std::min<size_t>(text.size(), sizeof out->top[k].text));
      out->top[k].value = static_cast<float>(all[k].v);
    }
    out->contributing = static_cast<int32_t>(r.termCount + r.pairCount);
  }

  void output(int32_t n, int32_t *firstDocument, int32_t *kept, QSXCollectionResult *results,
              int32_t *written) {
    if (n <= 0 || records_.empty()) return;
    uint64_t capacity = 1;
    while (capacity <= static_cast<uint64_t>(n)) capacity <<= 1;
    const uint64_t room = std::min<uint64_t>(capacity - 1, records_.size()); // invariant (4)
    std::vector<Ranked> heap;
    heap.reserve(static_cast<size_t>(room));
    HeapOrder order;
    for (uint32_t i = 0; i < records_.size(); ++i) {
      const Ranked r{records_[i].score, records_[i].document, i};
      if (heap.size() < room) {
        heap.push_back(r);
        std::push_heap(heap.begin(), heap.end(), order);
      } else if (below(heap.front(), r)) {
        std::pop_heap(heap.begin(), heap.end(), order);
        heap.back() = r;
        std::push_heap(heap.begin(), heap.end(), order);
      }
    }
    std::sort(heap.begin(), heap.end(), [](const Ranked &a, const Ranked &b) { return below(b, a); });
    *kept = static_cast<int32_t>(heap.size());
    const size_t count = std::min<size_t>(heap.size(), static_cast<size_t>(n));
    const double best = heap.front().score;
    for (size_t k = 0; k < count; ++k) {
      QSXCollectionResult &out = results[k];
      const DocRecord &r = records_[heap[k].record];
      out.document = r.document;
      out.score = static_cast<float>(best + 10.0 * (r.score - best));
      contributions(r, &out);
    }
    *firstDocument = heap.front().document;
    *written = static_cast<int32_t>(count);
  }

  const std::vector<QSXGuTerm> &terms_;
  QSXCollection *c_;
  double p_, q_, C_ = 1;
  int32_t T_;
  std::vector<Stream> streams_;
  std::vector<double> cf_;
  std::vector<int32_t> termCount_, docsWith_, docsMore_;
  std::vector<double> pairCf_;
  std::vector<int32_t> pairCount_;
  std::vector<int32_t> docTerms_, docPairs_;
  std::vector<Entry> termEntries_, pairEntries_;
  std::vector<DocRecord> records_;
  WindowItem window_[256] = {};
  int windowStart_ = 0, windowSize_ = 0;
  int32_t doc_ = 0;
  uint32_t prevW_ = 0;
  bool started_ = false;
};

} // namespace

void qsx_fastlog2_build() { (void)log2Table(); }

float qsx_fastlog2(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  const int e = static_cast<int>((bits >> 23) & 0xFF);
  return static_cast<float>(e - 127) + log2Table().t[(bits >> 15) & 0xFF];
}

int gu20_parse_query(const char *text, size_t length, std::vector<QSXGuTerm> *terms) {
  int quoteError = 0;
  bool inGroup = false, hasPending = false;
  std::string pending;
  QSXGuTerm group;
  auto flush = [&]() {
    if (!hasPending) return;
    if (inGroup) group.alternatives.push_back(pending);
    else terms->push_back({pending, {pending}});
    hasPending = false;
  };
  size_t i = 0;
  while (i < length) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (isPunct(c)) {
      ++i;
      switch (c) {
      case '{':
        if (!hasPending) return QSX_GU_BRACE_NO_WORD;
        if (inGroup) return QSX_GU_NESTED_GROUP;
        group = QSXGuTerm{pending, {}};
        hasPending = false;
        inGroup = true;
        break;
      case '}':
        if (!inGroup) return QSX_GU_CLOSE_NO_GROUP;
        flush();
        terms->push_back(std::move(group));
        group = QSXGuTerm{};
        inGroup = false;
        break;
      case '(':
        return hasPending ? QSX_GU_CALL : QSX_GU_LONE_PAREN;
      case ')':
        return QSX_GU_CLOSE_PAREN;
      default: // ',' and '/'
        flush();
        break;
      }
      continue;
    }
    // A word: up to white space or punctuation, upper case in ASCII only.
    std::string w;
    while (i < length && !isSpace(static_cast<unsigned char>(text[i])) &&
           !isPunct(static_cast<unsigned char>(text[i]))) {
      char ch = text[i++];
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      w += ch;
    }
    flush();
    const bool opens = w.front() == '"';
    const bool closes = w.size() > 1 && w.back() == '"';
    if (opens || closes) {
      if (opens && !closes && quoteError == 0) quoteError = QSX_GU_QUOTE_OPEN;
      if (closes && !opens && quoteError == 0) quoteError = QSX_GU_QUOTE_CLOSE;
      if (closes) w.pop_back();
      if (opens) w.erase(0, 1);
      if (w.empty()) continue;
    } else if (isIgnoredWord(w)) {
      continue;
    }
    pending = std::move(w);
    hasPending = true;
  }
  flush();
  if (inGroup) return QSX_GU_OPEN_GROUP;
  return quoteError;
}

int gu20_search_collections(int32_t n, const char *text, size_t length, double p,
                            QSXCollection *collection, int32_t *firstDocument, int32_t *kept,
                            QSXCollectionResult *results, int32_t *written) {
  *firstDocument = -1;
  *kept = 0;
  *written = 0;
  qsx_fastlog2_build();
  try {
    std::vector<QSXGuTerm> terms;
    const int rc = gu20_parse_query(text, length, &terms);
    if (rc >= QSX_GU_STORAGE) return rc;
    if (terms.empty() || !collection) return rc;
    Search s(terms, collection, p);
    s.run(n, firstDocument, kept, results, written);
    return rc;
  } catch (const std::bad_alloc &) { // invariant (5)
    *firstDocument = -1;
    *kept = 0;
    *written = 0;
    return QSX_GU_STORAGE;
  }
}
