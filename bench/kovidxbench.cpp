// kovidxbench: the indexing benchmark. Builds a precise native index from a directory of text
// files with a plain word splitter, through the same table writers as the index update, and
// prints documents/s, MB/s, index bytes and peak memory.
//
// Usage: kovidxbench <directory> [--keep <index directory>] [--queries <file> [--runs <n>]]
//   Every regular file below the directory (in path order) is one document; its id is its path
//   relative to the directory. Words are runs of ASCII letters and digits and of bytes of 0x80
//   and above (UTF-8 text stays whole), at most 254 bytes; a blank line starts a paragraph, '.',
//   '!' or '?' before white space ends a sentence. All words are in section 1.
//   The index is written into a fresh temporary directory that is removed at the end, unless
//   --keep names a directory to write it to (created when missing, kept).
//   --queries runs the queries of a query file on the new index afterwards, each n times
//   (default 20), and prints per query the documents found and the p50 and p95 times
//   (bench/querymode.h).
//
// Design: one pass over the files (each read whole into one reused buffer) interns every word
// in a term table (open addressing over an arena of the words' bytes), counts its occurrences
// and appends it to the occurrence stream (four bytes an occurrence). Then the terms are sorted
// by their bytes, each term gets a run of the posting store at its counted size (runs in term
// order), and the stream is placed into the runs, document by document; the runs are in
// ascending order by construction (documents in number order, positions in text order). The
// content is written with KovIndexWriter. No word and no list costs an allocation of its own
// (fresh memory is costly: its page faults were the largest single cost of the indexing).
// Timing covers reading, splitting, sorting and writing, on one thread; the processor time of
// the process is printed too, since a shared machine stretches the wall-clock figures.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/indexwriter.h"
#include "bench/querymode.h"
#include "engine/kernel/fileprim.h"
#include "engine/kernel/utilities.h"

namespace fs = std::filesystem;

namespace {

// The index directory behind slot 1.
class BenchResolver : public QSXDirectoryResolver {
public:
  explicit BenchResolver(const std::string &dir) : data_(dir), work_(dir + "work/") {}
  bool directories(uint32_t slot, std::string *dataDir, std::string *workDir) override {
    if (slot != 1) return false;
    *dataDir = data_;
    *workDir = work_;
    return true;
  }

private:
  std::string data_, work_;
};

// Words to term numbers: open addressing over an arena of word bytes. A slot holds the upper
// half of the word's hash beside its term number, so a probe reads the term only on a likely
// match; each term keeps its first eight bytes beside its length, so a word of up to eight bytes
// (most of them) is compared without touching the arena. A new word costs no allocation of its own.
class TermTable {
public:
  TermTable() : slots_(1u << 16, kEmpty) { arena_.reserve(1u << 20); }
  // The term number of a word, made when new.
  uint32_t intern(const char *w, uint32_t n) {
    uint64_t head = 0;
    std::memcpy(&head, w, n < 8 ? n : 8);
    const uint64_t h = hash(head, w, n);
    const uint64_t tag = h & 0xFFFFFFFF00000000ull;
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint64_t s = slots_[i];
      if (s == kEmpty) {
        uint32_t t = static_cast<uint32_t>(words_.size());
        words_.push_back({head, static_cast<uint32_t>(arena_.size()), n});
        arena_.insert(arena_.end(), w, w + n);
        slots_[i] = tag | t;
        if (words_.size() * 2 > slots_.size()) grow();
        return t;
      }
      if ((s & 0xFFFFFFFF00000000ull) == tag) {
        const Word &x = words_[static_cast<uint32_t>(s)];
        if (x.head == head && x.length == n &&
            (n <= 8 || std::memcmp(arena_.data() + x.offset + 8, w + 8, n - 8) == 0))
          return static_cast<uint32_t>(s);
      }
    }
  }
  size_t size() const { return words_.size(); }
  const char *bytes(uint32_t t) const { return arena_.data() + words_[t].offset; }
  uint32_t length(uint32_t t) const { return words_[t].length; }
  // The first eight bytes as a big-endian number, zero-padded: orders words by their start.
  uint64_t prefixKey(uint32_t t) const {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&words_[t].head);
    uint64_t key = 0;
    for (int k = 0; k < 8; ++k) key = (key << 8) | b[k];
    return key;
  }

private:
  struct Word {
    uint64_t head;   // the first eight bytes, zero-padded (in memory order)
    uint32_t offset; // of the bytes in the arena
    uint32_t length;
  };
  static constexpr uint64_t kEmpty = ~0ull;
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
    KovBulkVector<uint64_t> s(slots_.size() * 2, kEmpty);
    size_t mask = s.size() - 1;
    for (uint32_t t = 0; t < words_.size(); ++t) {
      const Word &x = words_[t];
      uint64_t h = hash(x.head, arena_.data() + x.offset, x.length);
      size_t i = h & mask;
      while (s[i] != kEmpty) i = (i + 1) & mask;
      s[i] = (h & 0xFFFFFFFF00000000ull) | t;
    }
    slots_.swap(s);
  }
  KovBulkVector<uint64_t> slots_;
  KovBulkVector<Word> words_;
  KovBulkVector<char> arena_;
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
    while (i < n && kWordBytes.is[p[i]]) ++i;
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

// Reads a whole file into `buffer` (reused between files, grown only); false when it can't.
bool readFile(const fs::path &f, std::vector<char> *buffer, size_t *size) {
  std::FILE *in = std::fopen(f.c_str(), "rb");
  if (!in) return false;
  bool ok = std::fseek(in, 0, SEEK_END) == 0;
  long end = ok ? std::ftell(in) : -1;
  ok = ok && end >= 0 && std::fseek(in, 0, SEEK_SET) == 0;
  if (ok) {
    size_t want = static_cast<size_t>(end);
    if (buffer->size() < want) buffer->resize(want);
    ok = std::fread(buffer->data(), 1, want, in) == want;
    *size = want;
  }
  ok = std::fclose(in) == 0 && ok;
  return ok;
}

// The occurrences of the indexing pass in text order, four bytes each: the term number shifted
// left by two and a step from the position before (in the document; the first follows
// paragraph 1, sentence 1, word 0): 0 the next word, 1 word 1 of the next sentence, 2 word 1 of
// the next paragraph, 3 the position given whole in the next four bytes (paragraph << 16 |
// sentence << 8 | word). Chunks of fixed size, so that the stream grows without copying; a
// document's entries begin at a stream position of their own.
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
    put(term << 2 | step);
    if (step == 3) put(at);
    last_ = at;
  }
  uint64_t size() const { return chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunk + fill_; }
  // Calls f(term, packed position) for the entries of one document, [from, to).
  template <class F>
  void each(uint64_t from, uint64_t to, F f) const {
    uint32_t last = kStart;
    bool whole = false;
    uint32_t term = 0;
    while (from < to) {
      const uint32_t *chunk = chunks_[from / kChunk].get();
      const uint64_t end = std::min<uint64_t>(to, (from / kChunk + 1) * kChunk);
      for (uint64_t i = from % kChunk, n = i + (end - from); i < n; ++i) {
        const uint32_t e = chunk[i];
        if (whole) {
          last = e;
          whole = false;
          f(term, last);
          continue;
        }
        term = e >> 2;
        switch (e & 3) {
        case 0: last += 1; break;
        case 1: last = (last & 0xFFFFFF00u) + 0x101; break;
        case 2: last = (last & 0xFFFF0000u) + 0x10101; break;
        default: whole = true; continue;
        }
        f(term, last);
      }
      from = end;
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
    fill_ = 0;
  }

private:
  static constexpr uint64_t kChunk = 1u << 20;
  struct Free {
    void operator()(uint32_t *p) const { coBulkFree(p, kChunk * sizeof(uint32_t)); }
  };
  void put(uint32_t v) {
    if (fill_ == kChunk || chunks_.empty()) {
      uint32_t *c = static_cast<uint32_t *>(coBulkAllocate(kChunk * sizeof(uint32_t)));
      if (!c) throw std::bad_alloc();
      chunks_.emplace_back(c);
      fill_ = 0;
    }
    chunks_.back()[fill_++] = v;
  }
  std::vector<std::unique_ptr<uint32_t[], Free>> chunks_;
  uint64_t fill_ = 0;
  uint32_t last_ = kStart;
};

uint64_t peakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The position of every word beyond the last paragraph.
constexpr uint32_t kClamped = 0xFFFFFFFFu;

double cpuSince(std::clock_t t) { return static_cast<double>(std::clock() - t) / CLOCKS_PER_SEC; }

} // namespace

int main(int argc, char **argv) {
  std::string keepDir, queryFile;
  int runs = 20;
  bool usage = argc < 2;
  for (int k = 2; k + 1 < argc + 1 && !usage; k += 2) {
    if (k + 1 >= argc) usage = true;
    else if (std::strcmp(argv[k], "--keep") == 0) keepDir = argv[k + 1];
    else if (std::strcmp(argv[k], "--queries") == 0) queryFile = argv[k + 1];
    else if (std::strcmp(argv[k], "--runs") == 0) runs = std::atoi(argv[k + 1]);
    else usage = true;
  }
  if (usage || runs < 1 || runs > 100000) {
    std::fprintf(stderr, "usage: kovidxbench <directory> [--keep <index directory>] [--queries <file> [--runs <n>]]\n");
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
  KovBulkVector<uint32_t> counts;
  OccurrenceStream stream;
  std::vector<uint64_t> documentEnds(1, 0); // document n: stream entries [ends[n - 1], ends[n])
  documentEnds.reserve(files.size() + 1);
  uint64_t bytes = 0;
  std::vector<char> text;
  uint32_t number = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    size_t size = 0;
    if (!readFile(files[k], &text, &size)) continue;
    // The id: the path below the corpus directory (the walk's paths all begin with it).
    std::string id = files[k].generic_string().substr(prefix);
    while (!id.empty() && id[0] == '/') id.erase(0, 1);
    if (id.empty() || id.size() > 1024) continue;
    ++number;
    bytes += size;
    stream.startDocument();
    bool full = false;
    uint32_t words = split(text.data(), size, number, [&](const char *w, uint32_t n, const KovPosting &post) {
      uint32_t t = terms.intern(w, n);
      if (t == counts.size()) counts.push_back(0);
      if (t >= OccurrenceStream::kTerms) {
        full = true;
        return;
      }
      ++counts[t];
      stream.push(t, post);
    });
    if (full) {
      std::fprintf(stderr, "kovidxbench: more distinct words than the stream holds\n");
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
  KovBulkVector<std::pair<uint64_t, uint32_t>> keyed(termCount);
  for (uint32_t t = 0; t < termCount; ++t) keyed[t] = {terms.prefixKey(t), t};
  std::sort(keyed.begin(), keyed.end(), [&](const std::pair<uint64_t, uint32_t> &a, const std::pair<uint64_t, uint32_t> &b) {
    if (a.first != b.first) return a.first < b.first;
    uint32_t la = terms.length(a.second), lb = terms.length(b.second);
    int c = std::memcmp(terms.bytes(a.second), terms.bytes(b.second), std::min(la, lb));
    return c != 0 ? c < 0 : la < lb;
  });
  // Each term's postings get a run of the store at its counted size, runs in byte order of the
  // terms (the writer then reads the store front to back); the stream is placed into them.
  KovPostingStore &store = content.store;
  KovBulkVector<uint32_t> next(termCount);
  {
    uint64_t at = 0;
    for (uint32_t r = 0; r < termCount; ++r) {
      next[keyed[r].second] = static_cast<uint32_t>(at);
      at += counts[keyed[r].second];
    }
    if (at > 0xFFFFFFFFull) {
      std::fprintf(stderr, "kovidxbench: more occurrences than the store holds\n");
      return 2;
    }
    store.postings.resize(at);
  }
  KovBulkVector<uint32_t> first(next);
  KovPosting *placed = store.postings.data();
  for (uint32_t d = 1; d <= number; ++d)
    stream.each(documentEnds[d - 1], documentEnds[d], [&](uint32_t t, uint32_t packed) {
      const KovPosting post = OccurrenceStream::posting(d, packed);
      uint32_t &at = next[t];
      // Positions rise within a document but for the clamped last one (the words beyond the
      // last paragraph), which repeats: a list keeps it once.
      if (packed == kClamped && at > first[t] && placed[at - 1] == post) return;
      placed[at++] = post;
    });
  stream.clear();
  store.runs.resize(termCount);
  content.terms.resize(termCount);
  for (uint32_t r = 0; r < termCount; ++r) {
    KovTerm &term = content.terms[r];
    const uint32_t t = keyed[r].second;
    term.word.assign(terms.bytes(t), terms.length(t));
    store.runs[r] = {1, first[t], next[t] - first[t]};
    term.sections = {r, 1};
  }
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
    status = kov_run_queries("BENCH", queryFile, runs);
  }
  qsx_set_directory_resolver(nullptr);
  if (!keep) fs::remove_all(out, ec);
  return status;
}
