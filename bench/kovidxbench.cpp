// kovidxbench: the indexing benchmark. Builds a precise native index from a directory of text
// files with a plain word splitter, through the same table writers as the index update, and
// prints documents/s, MB/s, index bytes and peak memory.
//
// Usage: kovidxbench <directory> [--keep <index directory>] [--fold]
//                    [--queries <file> [--runs <n>] [--oracle <directory>]]
//   Every regular file below the directory (in path order) is one document; its id is its path
//   relative to the directory. Words are runs of ASCII letters and digits and of bytes of 0x80
//   and above (UTF-8 text stays whole), at most 254 bytes; a blank line starts a paragraph, '.',
//   '!' or '?' before white space ends a sentence. All words are in section 1.
//   The index is written into a fresh temporary directory that is removed at the end, unless
//   --keep names a directory to write it to (created when missing, kept).
//   --fold writes the ASCII letters of the text (and of the query words) in lower case, so that
//   the index folds case as the FTS5 peer of ../shared/bench/peer does (the word rule is
//   otherwise the same).
//   --queries runs the queries of a query file on the new index afterwards, each n times
//   (default 20), and prints per query the documents found and the p50 and p95 times
//   (bench/querymode.h); --oracle compares each query's documents with the peer's lists
//   <directory>/<id>.txt (paths relative to the corpus directory, as the document ids are).
//
// Design: one pass over the files (each read whole into one reused buffer) counts every word in
// a term table (open addressing over an arena of the words' bytes, the slot holding the word's
// first eight bytes and its count) and appends it to the occurrence stream (term number and a
// position step in one to five bytes, four more for a whole position); words reach the table in
// small batches whose slots are fetched together. Then the terms are sorted by their bytes, each
// term gets a run of four-byte entries at its counted size (a document before the term's first
// occurrence in it, then its positions; runs in term order), and the stream is placed into the
// runs, document by document; the runs are in ascending order by construction (documents in
// number order, positions in text order). The writer (KovIndexWriter) takes the words in order
// through a term source that decodes each run into one reused posting store. No word and no
// list costs an allocation of its own, and working memory is kept small: fresh memory is costly
// (its page faults were the largest single cost of the indexing).
// Timing covers reading, splitting, sorting and writing, on one thread; the processor time of
// the process is printed too, since a shared machine stretches the wall-clock figures.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "bench/indexwriter.h"
#include "bench/querymode.h"
#include "common/base/coding.h"
#include "common/base/fileops.h"
#include "common/base/syscalls.h"
#include "engine/kernel/fileprim.h"
#include "engine/kernel/utilities.h"

namespace fs = std::filesystem;

namespace {

// Words to term numbers, with each term's count of occurrences: open addressing over an arena
// of word bytes. A slot holds a word's first eight bytes (zero-padded; words hold no zero byte),
// its term number and length, and its count, so that a word of up to eight bytes (most of them)
// is found and counted by reading its slot alone; a longer one compares its rest in the arena.
// Slot memory is zero-filled and zero means empty, so its pages are touched only as they fill.
// A new word costs no allocation of its own.
class TermTable {
public:
  static constexpr uint32_t kTerms = 1u << 24; // term numbers a slot holds
  // Room reserved for a large corpus: untouched bulk memory costs nothing.
  TermTable() : slots_(new Slots(1u << 18)) {
    words_.reserve(1u << 20);
    bytes_.reserve(1u << 24);
  }
  // A word's first eight bytes (zero-padded) and hash, as add() takes them.
  // REQUIRES: eight bytes are readable from w on (the bytes past the word are masked off).
  static void key(const char *w, uint32_t n, uint64_t *head, uint64_t *h) {
    uint64_t v;
    std::memcpy(&v, w, 8); // one load, masked: a store of n bytes and a load of eight would stall
    *head = n >= 8 ? v : v & ((uint64_t{1} << (8 * n)) - 1);
    *h = hash(*head, w, n);
  }
  // Asks the processor to fetch the slot a word's lookup starts at (the lookups of a batch of
  // words then wait for their slots together rather than one after another).
  void prefetch(uint64_t h) const { __builtin_prefetch(slots_->at + (h & (slots_->size - 1))); }
  // Counts one occurrence of a word of 1 to 254 bytes with its key; answers its term number,
  // made when new, or kTerms when the table holds kTerms terms already.
  uint32_t add(const char *w, uint32_t n, uint64_t head, uint64_t h) {
    const size_t mask = slots_->size - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot &s = slots_->at[i];
      if (s.head == head) {
        const uint32_t length = s.termLength & 0xFF;
        if (length == n &&
            (n <= 8 || sameBytes(bytes_.data() + words_[s.termLength >> 8].offset + 8, w + 8, n - 8))) {
          ++s.count;
          return s.termLength >> 8;
        }
      } else if (s.termLength == 0) {
        const uint32_t t = static_cast<uint32_t>(words_.size());
        if (t == kTerms) return kTerms;
        words_.push_back({static_cast<uint32_t>(bytes_.size()), n});
        bytes_.insert(bytes_.end(), w, w + n);
        s.head = head;
        s.termLength = t << 8 | n;
        s.count = 1;
        if (words_.size() * 5 > slots_->size * 3) grow(); // at most 60 % full
        return t;
      }
    }
  }
  size_t size() const { return words_.size(); }
  const char *bytes(uint32_t t) const { return bytes_.data() + words_[t].offset; }
  uint32_t length(uint32_t t) const { return words_[t].length; }
  // The first eight bytes as a big-endian number, zero-padded: orders words by their start.
  uint64_t prefixKey(uint32_t t) const {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(bytes(t));
    const uint32_t n = length(t) < 8 ? length(t) : 8;
    uint64_t key = 0;
    for (uint32_t k = 0; k < 8; ++k) key = (key << 8) | (k < n ? b[k] : 0);
    return key;
  }
  // Calls f(term number, occurrence count) for every term.
  template <class F>
  void counts(F f) const {
    for (size_t i = 0; i < slots_->size; ++i)
      if (slots_->at[i].termLength != 0) f(slots_->at[i].termLength >> 8, slots_->at[i].count);
  }

private:
  struct Slot {
    uint64_t head;       // the first eight bytes, zero-padded (in memory order)
    uint32_t termLength; // term number << 8 | length; 0: empty
    uint32_t count;      // occurrences
  };
  struct Word {
    uint32_t offset; // of the bytes in the arena
    uint32_t length;
  };
  // A slot array in bulk memory: zero-filled, pages touched only as used.
  struct Slots {
    explicit Slots(size_t n) : size(n), at(static_cast<Slot *>(coBulkAllocate(n * sizeof(Slot)))) {
      if (!at) throw std::bad_alloc();
    }
    ~Slots() { coBulkFree(at, size * sizeof(Slot)); }
    Slots(const Slots &) = delete;
    Slots &operator=(const Slots &) = delete;
    size_t size;
    Slot *at;
  };
  // Whether n bytes are equal; inline, since the rests of words are short.
  static bool sameBytes(const char *a, const char *b, uint32_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8) {
      uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return false;
    }
    for (; n > 0; --n)
      if (*a++ != *b++) return false;
    return true;
  }
  // Eight bytes at a time (the tail zero-padded), one multiply-xorshift round each.
  static uint64_t hash(uint64_t head, const char *w, uint32_t n) {
    uint64_t h = (0x9E3779B97F4A7C15ull ^ n ^ head) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
    for (uint32_t i = 8; i < n; i += 8) {
      uint64_t v = 0;
      std::memcpy(&v, w + i, n - i < 8 ? n - i : 8);
      h = (h ^ v) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
  }
  void grow() {
    std::unique_ptr<Slots> s(new Slots(slots_->size * 2));
    const size_t mask = s->size - 1;
    for (size_t k = 0; k < slots_->size; ++k) {
      const Slot &x = slots_->at[k];
      if (x.termLength == 0) continue;
      const Word &word = words_[x.termLength >> 8];
      size_t i = hash(x.head, bytes_.data() + word.offset, word.length) & mask;
      while (s->at[i].termLength != 0) i = (i + 1) & mask;
      s->at[i] = x;
    }
    slots_ = std::move(s);
  }
  std::unique_ptr<Slots> slots_;
  KovBulkVector<Word> words_;
  KovBulkVector<char> bytes_;
};

// Bytes that belong to a word: ASCII letters and digits, and every byte of 0x80 and above.
struct WordBytes {
  bool is[256];
  constexpr WordBytes() : is() {
    for (int c = 0; c < 256; ++c)
      is[c] = c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
};
constexpr WordBytes kWordBytes;

// Splits one document's text into words with their positions; calls sink(word bytes, length,
// posting) for each. Answers the number of words.
// REQUIRES: text[n] is a byte that belongs to no word (it ends the last word).
template <class Sink>
uint32_t split(const char *text, size_t n, uint32_t doc, Sink sink) {
  uint32_t paragraph = 1, sentence = 1, word = 0, words = 0;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
  size_t i = 0;
  while (i < n) {
    if (!kWordBytes.is[p[i]]) {
      uint8_t c = p[i];
      if (c == '\n' && i + 1 < n && (p[i + 1] == '\n' || (p[i + 1] == '\r' && i + 2 < n && p[i + 2] == '\n'))) {
        if (word > 0 || sentence > 1) {
          ++paragraph;
          sentence = 1;
          word = 0;
        }
      } else if ((c == '.' || c == '!' || c == '?') && i + 1 < n && (p[i + 1] == ' ' || p[i + 1] == '\n')) {
        if (word > 0) {
          ++sentence;
          word = 0;
        }
      }
      ++i;
      continue;
    }
    size_t start = i;
    while (kWordBytes.is[p[i]]) ++i; // text[n] ends the last word
    size_t len = i - start;
    if (len > 254) continue;
    if (++word > 255) { // positions stay ascending: overflow moves to the next sentence
      word = 1;
      ++sentence;
    }
    if (sentence > 255) {
      sentence = 1;
      ++paragraph;
    }
    if (paragraph > 0xFFFF) paragraph = 0xFFFF, sentence = 255, word = 255;
    sink(text + start, static_cast<uint32_t>(len),
         KovPosting{doc, static_cast<uint16_t>(paragraph), static_cast<uint8_t>(sentence), static_cast<uint8_t>(word)});
    ++words;
  }
  return words;
}

// A read buffer reused between files, grown only, with kSlack bytes beyond `size`: after a read
// the kSlack bytes past the text are zero, so that eight bytes can be read from any position of
// the text. Its memory is not cleared: pages are touched only as far as the largest file reaches.
struct ReadBuffer {
  static constexpr size_t kSlack = 8;
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

// Reads a whole file into `buffer`; false when it can't. Open, read, close: a read of a regular
// file answers fewer bytes than asked only at the end of the file, so a read that leaves room in
// the buffer is the last one (a full buffer grows and the reading goes on).
bool readFile(const fs::path &f, ReadBuffer *buffer, size_t *size) {
  int err = 0;
  CoUniqueFd fd(coFileOpenLocked(f.c_str(), CO_KOPEN_READ, &err));
  if (!fd.valid()) return false;
  if (buffer->size == 0) {
    buffer->data.reset(new char[(size_t{1} << 20) + ReadBuffer::kSlack]);
    buffer->size = size_t{1} << 20;
  }
  size_t have = 0;
  for (;;) {
    ptrdiff_t got;
    do got = coSysCalls().read(fd.get(), buffer->data.get() + have, buffer->size - have);
    while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    have += static_cast<size_t>(got);
    if (have < buffer->size) break;
    std::unique_ptr<char[]> larger(new char[2 * buffer->size + ReadBuffer::kSlack]);
    std::memcpy(larger.get(), buffer->data.get(), have);
    buffer->data = std::move(larger);
    buffer->size *= 2;
  }
  std::memset(buffer->data.get() + have, 0, ReadBuffer::kSlack);
  *size = have;
  return fd.close() == 0;
}

// A block of bulk memory of `count` zero-filled entries, none touched before use.
template <class T>
class BulkBlock {
public:
  explicit BulkBlock(size_t count) : count_(count), p_(static_cast<T *>(allocate(count))) {}
  ~BulkBlock() { coBulkFree(p_, bytes(count_)); }
  BulkBlock(const BulkBlock &) = delete;
  BulkBlock &operator=(const BulkBlock &) = delete;
  T *data() { return p_; }
  const T *data() const { return p_; }

private:
  static size_t bytes(size_t count) { return count ? count * sizeof(T) : 1; }
  static void *allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void *p = coBulkAllocate(bytes(count));
    if (!p) throw std::bad_alloc();
    return p;
  }
  size_t count_;
  T *p_;
};

// The occurrences of all terms after the pass, four bytes each: the terms' runs one after
// another in byte order of the terms; in a run, a document (number << 8, low byte 0) before the
// term's first occurrence in it, then the positions there (paragraph << 16 | sentence << 8 |
// word; word >= 1, so the low byte is never 0).
constexpr uint32_t kDocuments = 1u << 24; // documents an entry can name

// Per term number, what the pass and the placing keep of its run: the last document it occurred
// in (during the pass; the last one placed, during the placing), the number of its documents
// and its next entry (after the placing, the end of its run). One record, so that the placing
// reads one place a term.
struct TermRun {
  uint32_t lastDoc, documents, next;
};

// A term in the byte order of the terms: its sort key (the first eight bytes as a big-endian
// number), its term number and the first entry of its run.
struct SortedTerm {
  uint64_t key;
  uint32_t term;
  uint32_t first;
};

// The words of the index in byte order for the writer, each with its postings decoded from its
// run of entries into one reused store (section 1). The words are copied once into one buffer
// in their order, so that the writer reads them front to back.
class SortedTerms : public KovTermSource {
public:
  // REQUIRES: the run of word order[r] is entries [order[r].first, runs[order[r].term].next);
  // order, entries and runs outlive the source.
  SortedTerms(const TermTable &table, const KovBulkVector<SortedTerm> &order, const uint32_t *entries,
              const KovBulkVector<TermRun> &runs)
      : order_(order), entries_(entries), runs_(runs) {
    starts_.resize(order.size() + 1);
    size_t total = 0;
    for (const SortedTerm &o : order) total += table.length(o.term);
    bytes_.resize(total);
    size_t at = 0;
    uint32_t longest = 0;
    for (size_t r = 0; r < order.size(); ++r) {
      starts_[r] = static_cast<uint32_t>(at);
      const uint32_t t = order[r].term;
      std::memcpy(bytes_.data() + at, table.bytes(t), table.length(t));
      at += table.length(t);
      longest = std::max(longest, runs_[t].next - order[r].first);
    }
    starts_[order.size()] = static_cast<uint32_t>(at);
    scratch_.postings.resize(longest);
    scratch_.runs.resize(1);
  }
  uint32_t count() const override { return static_cast<uint32_t>(starts_.size() - 1); }
  std::string_view word(uint32_t r) const override {
    return std::string_view(bytes_.data() + starts_[r], starts_[r + 1] - starts_[r]);
  }
  const KovPostingStore &postings(uint32_t r, KovRunRange *range) override {
    KovPosting *out = scratch_.postings.data();
    uint32_t n = 0, doc = 0;
    for (uint32_t i = order_[r].first, end = runs_[order_[r].term].next; i < end; ++i) {
      // Without branches (documents and positions alternate unpredictably): every entry is
      // stored, and only a position moves on (the store has room for every entry of the run).
      const uint32_t e = entries_[i];
      const bool position = (e & 0xFF) != 0;
      doc = position ? doc : e >> 8;
      out[n] = KovPosting{doc, static_cast<uint16_t>(e >> 16), static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e)};
      n += position;
    }
    scratch_.runs[0] = {1, 0, n};
    *range = {0, 1};
    return scratch_;
  }

private:
  const KovBulkVector<SortedTerm> &order_;
  const uint32_t *entries_;
  const KovBulkVector<TermRun> &runs_;
  KovBulkVector<char> bytes_;
  KovBulkVector<uint32_t> starts_;
  KovPostingStore scratch_;
};

// The occurrences of the indexing pass in text order: per occurrence the number (term number << 2
// | step) in 7-bit groups, low group first, the top bit of a byte set when another byte follows;
// the step is from the position before (in the document; the first follows paragraph 1,
// sentence 1, word 0): 0 the next word, 1 word 1 of the next sentence, 2 word 1 of the next
// paragraph, 3 the position given whole in the next four bytes (little-endian paragraph << 16 |
// sentence << 8 | word). Terms are numbered as they first appear, so the frequent ones mostly
// take one or two bytes. Chunks of fixed size, so that the stream grows without copying; an
// entry never crosses a chunk (a chunk's used length is kept), and a document's entries begin
// at a stream position of their own.
class OccurrenceStream {
public:
  static constexpr uint32_t kTerms = 1u << 30;
  static constexpr uint32_t kStart = 1u << 16 | 1u << 8;
  void startDocument() { last_ = kStart; }
  // REQUIRES: term < kTerms.
  void push(uint32_t term, const KovPosting &p) {
    const uint32_t at = pack(p);
    uint32_t step = 3;
    if (at == last_ + 1 && (last_ & 0xFF) != 0xFF) step = 0;
    else if (at == ((last_ & 0xFFFFFF00u) + 0x101) && (last_ & 0xFF00) != 0xFF00) step = 1;
    else if (at == ((last_ & 0xFFFF0000u) + 0x10101) && last_ < 0xFFFF0000u) step = 2;
    if (chunks_.empty() || fill_ + kLongest > kChunk) newChunk();
    uint8_t *b = chunks_.back().get() + fill_;
    uint32_t v = term << 2 | step;
    while (v >= 0x80) {
      *b++ = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    *b++ = static_cast<uint8_t>(v);
    if (step == 3) {
      store_u32le(b, at);
      b += 4;
    }
    fill_ = static_cast<uint64_t>(b - chunks_.back().get());
    last_ = at;
  }
  uint64_t size() const { return chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunk + fill_; }
  // Calls f(term, packed position) for the entries of one document, [from, to).
  template <class F>
  void each(uint64_t from, uint64_t to, F f) const {
    uint32_t last = kStart;
    while (from < to) {
      const size_t c = static_cast<size_t>(from / kChunk);
      const uint8_t *chunk = chunks_[c].get();
      const uint64_t base = c * kChunk;
      const uint64_t used = c + 1 == chunks_.size() ? fill_ : used_[c];
      const uint8_t *b = chunk + (from - base), *end = chunk + (std::min(to, base + kChunk) - base);
      if (end > chunk + used) end = chunk + used;
      while (b < end) {
        uint32_t v = *b++;
        if (v & 0x80) {
          v &= 0x7F;
          for (int shift = 7;; shift += 7) {
            const uint32_t x = *b++;
            v |= (x & 0x7F) << shift;
            if (!(x & 0x80)) break;
          }
        }
        switch (v & 3) {
        case 0: last += 1; break;
        case 1: last = (last & 0xFFFFFF00u) + 0x101; break;
        case 2: last = (last & 0xFFFF0000u) + 0x10101; break;
        default:
          last = load_u32le(b);
          b += 4;
          break;
        }
        f(v >> 2, last);
      }
      from = base + kChunk; // the rest of the chunk holds no entry
    }
  }
  static uint32_t pack(const KovPosting &p) {
    return static_cast<uint32_t>(p.paragraph) << 16 | static_cast<uint32_t>(p.sentence) << 8 | p.word;
  }
  static KovPosting posting(uint32_t doc, uint32_t packed) {
    return KovPosting{doc, static_cast<uint16_t>(packed >> 16), static_cast<uint8_t>(packed >> 8),
                      static_cast<uint8_t>(packed)};
  }
  void clear() {
    chunks_.clear();
    used_.clear();
    fill_ = 0;
  }

private:
  static constexpr uint64_t kChunk = 1u << 22;
  static constexpr uint64_t kLongest = 5 + 4; // bytes of one entry at most
  struct Free {
    void operator()(uint8_t *p) const { coBulkFree(p, kChunk); }
  };
  void newChunk() {
    uint8_t *c = static_cast<uint8_t *>(coBulkAllocate(kChunk));
    if (!c) throw std::bad_alloc();
    if (!chunks_.empty()) used_.push_back(fill_);
    chunks_.emplace_back(c);
    fill_ = 0;
  }
  std::vector<std::unique_ptr<uint8_t[], Free>> chunks_;
  std::vector<uint64_t> used_; // the used length of every chunk but the last
  uint64_t fill_ = 0;
  uint32_t last_ = kStart;
};


// The position of every word beyond the last paragraph.
constexpr uint32_t kClamped = 0xFFFFFFFFu;

double cpuSince(std::clock_t t) { return static_cast<double>(std::clock() - t) / CLOCKS_PER_SEC; }

} // namespace

int main(int argc, char **argv) {
  std::string keepDir, queryFile;
  KovQueryOptions queryOptions;
  int &runs = queryOptions.runs;
  bool usage = argc < 2;
  for (int k = 2; k < argc && !usage; ++k) {
    if (std::strcmp(argv[k], "--fold") == 0) {
      queryOptions.fold = true;
      continue;
    }
    if (k + 1 >= argc) usage = true;
    else if (std::strcmp(argv[k], "--keep") == 0) keepDir = argv[k + 1];
    else if (std::strcmp(argv[k], "--queries") == 0) queryFile = argv[k + 1];
    else if (std::strcmp(argv[k], "--runs") == 0) runs = std::atoi(argv[k + 1]);
    else if (std::strcmp(argv[k], "--oracle") == 0) queryOptions.oracleDir = argv[k + 1];
    else usage = true;
    ++k;
  }
  if (usage || runs < 1 || runs > 100000) {
    std::fprintf(stderr, "usage: kovidxbench <directory> [--keep <index directory>] [--fold] [--queries <file> [--runs <n>] "
                         "[--oracle <directory>]]\n");
    return 2;
  }
  std::error_code ec;
  const fs::path corpus = argv[1];
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  if (ec || files.empty()) {
    std::fprintf(stderr, "kovidxbench: no files in %s\n", argv[1]);
    return 2;
  }
  std::sort(files.begin(), files.end());
  fs::path out;
  const bool keep = !keepDir.empty();
  if (keep) {
    out = keepDir;
  } else {
    std::random_device rd;
    out = fs::temp_directory_path() / ("kovidxbench-" + std::to_string(rd()));
  }
  fs::create_directories(out / "work", ec);
  if (ec) {
    std::fprintf(stderr, "kovidxbench: cannot make %s\n", out.c_str());
    return 2;
  }
  std::string dir = out.string();
  if (dir.back() != '/') dir += '/';
  BenchResolver resolver(dir);
  qsx_set_directory_resolver(&resolver);

  const size_t prefix = corpus.generic_string().size();
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  TermTable terms;
  KovCopyContent content;
  content.documents.reserve(files.size());
  // One pass over the files: every occurrence goes to the occurrence stream as its term number
  // and packed position, the stream ends of each document are kept, and each term's
  // occurrences are counted.
  OccurrenceStream stream;
  std::vector<uint64_t> documentEnds(1, 0); // document n: stream entries [ends[n - 1], ends[n])
  documentEnds.reserve(files.size() + 1);
  uint64_t bytes = 0;
  ReadBuffer text;
  KovBulkVector<TermRun> termRuns;
  termRuns.reserve(1u << 20);
  struct Pending {
    const char *word;
    uint32_t length;
    KovPosting post;
    uint64_t head, hash;
  };
  constexpr uint32_t kBatch = 32;
  Pending batch[kBatch];
  uint32_t pending = 0;
  uint32_t number = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    size_t size = 0;
    if (!readFile(files[k], &text, &size)) continue;
    if (queryOptions.fold)
      for (size_t i = 0; i < size; ++i)
        if (text.data[i] >= 'A' && text.data[i] <= 'Z') text.data[i] = static_cast<char>(text.data[i] - 'A' + 'a');
    // The id: the path below the corpus directory (the walk's paths all begin with it).
    std::string id = files[k].generic_string().substr(prefix);
    while (!id.empty() && id[0] == '/') id.erase(0, 1);
    if (id.empty() || id.size() > 1024) continue;
    if (number + 1 >= kDocuments) {
      std::fprintf(stderr, "kovidxbench: more documents than the entries can name\n");
      return 2;
    }
    ++number;
    bytes += size;
    stream.startDocument();
    bool full = false;
    // Words go to the term table in batches: the slots of a batch are fetched together first.
    auto flush = [&] {
      for (uint32_t k = 0; k < pending; ++k) terms.prefetch(batch[k].hash);
      for (uint32_t k = 0; k < pending; ++k) {
        const Pending &p = batch[k];
        const uint32_t t = terms.add(p.word, p.length, p.head, p.hash);
        if (t == TermTable::kTerms) {
          full = true;
          continue;
        }
        if (t == termRuns.size()) termRuns.push_back({0, 0, 0});
        TermRun &run = termRuns[t];
        if (run.lastDoc != number) {
          run.lastDoc = number;
          ++run.documents;
        }
        stream.push(t, p.post);
      }
      pending = 0;
    };
    uint32_t words = split(text.data.get(), size, number, [&](const char *w, uint32_t n, const KovPosting &post) {
      Pending &p = batch[pending];
      p.word = w;
      p.length = n;
      p.post = post;
      TermTable::key(w, n, &p.head, &p.hash);
      if (++pending == kBatch) flush();
    });
    flush();
    if (full) {
      std::fprintf(stderr, "kovidxbench: more distinct words than the term table holds\n");
      return 2;
    }
    documentEnds.push_back(stream.size());
    content.documents.push_back({number, std::move(id), words});
  }
  const double readSeconds = secondsSince(start);
  const double readCpu = cpuSince(cpuStart);
  const uint32_t termCount = static_cast<uint32_t>(terms.size());
  // Terms in byte order: by the first eight bytes as a big-endian key (words hold no zero byte,
  // so zero padding sorts a prefix first), then by the whole words.
  KovBulkVector<SortedTerm> keyed(termCount);
  for (uint32_t t = 0; t < termCount; ++t) keyed[t] = {terms.prefixKey(t), t, 0};
  std::sort(keyed.begin(), keyed.end(), [&](const SortedTerm &a, const SortedTerm &b) {
    if (a.key != b.key) return a.key < b.key;
    uint32_t la = terms.length(a.term), lb = terms.length(b.term);
    int c = std::memcmp(terms.bytes(a.term), terms.bytes(b.term), std::min(la, lb));
    return c != 0 ? c < 0 : la < lb;
  });
  // Each term gets a run of entries at its counted size (occurrences and documents), runs in
  // byte order of the terms (the writer then reads them front to back); the stream is placed
  // into them.
  uint64_t entryCount = 0;
  {
    terms.counts([&](uint32_t t, uint32_t occurrences) { termRuns[t].next = occurrences; });
    for (uint32_t r = 0; r < termCount; ++r) {
      TermRun &run = termRuns[keyed[r].term];
      const uint64_t entries = uint64_t{run.next} + run.documents;
      run.next = keyed[r].first = static_cast<uint32_t>(entryCount);
      entryCount += entries;
      run.lastDoc = 0;
    }
    if (entryCount > 0xFFFFFFFFull) {
      std::fprintf(stderr, "kovidxbench: more occurrences than the store holds\n");
      return 2;
    }
  }
  BulkBlock<uint32_t> entries(entryCount);
  uint32_t *placed = entries.data();
  for (uint32_t d = 1; d <= number; ++d)
    stream.each(documentEnds[d - 1], documentEnds[d], [&](uint32_t t, uint32_t packed) {
      // A local cursor: entries and runs are all of uint32_t, so the compiler would reload a
      // reference.
      TermRun &run = termRuns[t];
      uint32_t at = run.next;
      if (run.lastDoc != d) {
        run.lastDoc = d;
        placed[at++] = d << 8;
      } else if (packed == kClamped && placed[at - 1] == kClamped) {
        // Positions rise within a document but for the clamped last one (the words beyond the
        // last paragraph), which repeats: a list keeps it once.
        return;
      }
      placed[at++] = packed;
      run.next = at;
    });
  stream.clear();
  SortedTerms sorted(terms, keyed, entries.data(), termRuns);
  content.termSource = &sorted;
  // Number 0 and the tail of the last unit hold no document.
  for (uint32_t n = 0; n < (number / 2048 + 1) * 2048; n = n == 0 ? number + 1 : n + 1) kov_chain_set(content.unused, n);
  content.highest = number;
  content.live = content.counter = number;
  const double sortSeconds = secondsSince(start) - readSeconds;
  const double sortCpu = cpuSince(cpuStart) - readCpu;
  uint8_t stamp[8];
  qsx_make_timestamp(stamp);
  std::string failed;
  {
    KovIndexWriter w(1, "BENCH", 0, std::string(reinterpret_cast<char *>(stamp), 8), std::string(8, '\0'), false);
    failed = w.ready() ? w.write('A', content, false) : "no session";
  }
  const double total = secondsSince(start);
  const double cpu = cpuSince(cpuStart);
  // The ids by document number, for the oracle comparison.
  std::vector<std::string> ids;
  if (!queryOptions.oracleDir.empty()) {
    ids.resize(number + 1);
    for (auto &d : content.documents)
      if (d.number <= number) ids[d.number] = std::move(d.id);
  }
  content = KovCopyContent();
  uint64_t indexBytes = 0;
  for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) indexBytes += it->file_size(ec);
  if (!failed.empty()) {
    qsx_set_directory_resolver(nullptr);
    if (!keep) fs::remove_all(out, ec);
    std::fprintf(stderr, "kovidxbench: writing the index failed: %s\n", failed.c_str());
    return 1;
  }
  std::printf("documents       %u\n", number);
  std::printf("input bytes     %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("terms           %u\n", termCount);
  std::printf("seconds         %.3f (read and split %.3f, sort and place %.3f, write %.3f)\n", total, readSeconds,
              sortSeconds, total - readSeconds - sortSeconds);
  std::printf("cpu seconds     %.3f (read and split %.3f, sort and place %.3f, write %.3f)\n", cpu, readCpu, sortCpu,
              cpu - readCpu - sortCpu);
  std::printf("documents/s     %.0f (per cpu second %.0f)\n", total > 0 ? number / total : 0.0,
              cpu > 0 ? number / cpu : 0.0);
  std::printf("MB/s            %.2f (per cpu second %.2f)\n", total > 0 ? bytes / 1e6 / total : 0.0,
              cpu > 0 ? bytes / 1e6 / cpu : 0.0);
  std::printf("index bytes     %llu\n", static_cast<unsigned long long>(indexBytes));
  std::printf("peak memory KiB %llu\n", static_cast<unsigned long long>(peakMemoryKiB()));
  int status = 0;
  if (!queryFile.empty()) {
    std::fflush(stdout);
    queryOptions.documentIds = &ids;
    status = kov_run_queries("BENCH", queryFile, queryOptions);
  }
  qsx_set_directory_resolver(nullptr);
  if (!keep) fs::remove_all(out, ec);
  return status;
}
