// kovidxbench: the indexing benchmark. Builds a precise native index from a directory of text
// files with a plain word splitter, through the same table writers as the index update, and
// prints documents/s, MB/s, index bytes and peak memory.
//
// Usage: kovidxbench <directory> [--keep <index directory>]
//   Every regular file below the directory (in path order) is one document; its id is its path
//   relative to the directory. Words are runs of ASCII letters and digits and of bytes of 0x80
//   and above (UTF-8 text stays whole), at most 254 bytes; a blank line starts a paragraph, '.',
//   '!' or '?' before white space ends a sentence. All words are in section 1.
//   The index is written into a fresh temporary directory that is removed at the end, unless
//   --keep names a directory to write it to (created when missing, kept).
//
// Design: one pass over the files fills a term table (open addressing over the words' bytes)
// whose postings stay in ascending order by construction (documents in number order, positions
// in text order); then the terms are sorted by their bytes and written with KovIndexWriter.
// Timing covers reading, splitting, sorting and writing, on one thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/indexwriter.h"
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

// Words to term numbers: open addressing over an arena of word bytes.
class TermTable {
public:
  TermTable() : slots_(1u << 16, kEmpty) {}
  // The term number of a word, made when new.
  uint32_t intern(const char *w, uint32_t n) {
    uint64_t h = hash(w, n);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t t = slots_[i];
      if (t == kEmpty) {
        t = static_cast<uint32_t>(offsets_.size());
        offsets_.push_back(static_cast<uint32_t>(arena_.size()));
        lengths_.push_back(static_cast<uint16_t>(n));
        hashes_.push_back(h);
        arena_.append(w, n);
        postings.emplace_back();
        slots_[i] = t;
        if (offsets_.size() * 2 > slots_.size()) grow();
        return t;
      }
      if (hashes_[t] == h && lengths_[t] == n && std::memcmp(arena_.data() + offsets_[t], w, n) == 0) return t;
    }
  }
  size_t size() const { return offsets_.size(); }
  std::string word(uint32_t t) const { return arena_.substr(offsets_[t], lengths_[t]); }
  bool less(uint32_t a, uint32_t b) const {
    int c = std::memcmp(arena_.data() + offsets_[a], arena_.data() + offsets_[b], std::min(lengths_[a], lengths_[b]));
    return c != 0 ? c < 0 : lengths_[a] < lengths_[b];
  }
  std::vector<std::vector<KovPosting>> postings;

private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static uint64_t hash(const char *w, uint32_t n) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(w[i])) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  void grow() {
    std::vector<uint32_t> s(slots_.size() * 2, kEmpty);
    size_t mask = s.size() - 1;
    for (uint32_t t = 0; t < offsets_.size(); ++t) {
      size_t i = hashes_[t] & mask;
      while (s[i] != kEmpty) i = (i + 1) & mask;
      s[i] = t;
    }
    slots_.swap(s);
  }
  std::vector<uint32_t> slots_;
  std::vector<uint32_t> offsets_;
  std::vector<uint16_t> lengths_;
  std::vector<uint64_t> hashes_;
  std::string arena_;
};

inline bool wordByte(uint8_t c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits one document's text into postings; answers the number of words.
uint32_t split(const std::string &text, uint32_t doc, TermTable *terms) {
  uint32_t paragraph = 1, sentence = 1, word = 0, words = 0;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (!wordByte(p[i])) {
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
    while (i < n && wordByte(p[i])) ++i;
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
    uint32_t t = terms->intern(text.data() + start, static_cast<uint32_t>(len));
    std::vector<KovPosting> &ps = terms->postings[t];
    KovPosting post{doc, static_cast<uint16_t>(paragraph), static_cast<uint8_t>(sentence), static_cast<uint8_t>(word)};
    if (ps.empty() || ps.back() < post) ps.push_back(post);
    ++words;
  }
  return words;
}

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

} // namespace

int main(int argc, char **argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--keep") == 0)) {
    std::fprintf(stderr, "usage: kovidxbench <directory> [--keep <index directory>]\n");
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
  bool keep = argc == 4;
  if (keep) {
    out = argv[3];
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

  const auto start = std::chrono::steady_clock::now();
  TermTable terms;
  KovCopyContent content;
  content.documents.reserve(files.size());
  uint64_t bytes = 0;
  std::string text;
  uint32_t number = 0;
  for (const fs::path &f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) continue;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    text.resize(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0 && !in.read(&text[0], size)) continue;
    std::string id = fs::relative(f, corpus, ec).generic_string();
    if (ec || id.empty() || id.size() > 1024) continue;
    ++number;
    bytes += text.size();
    uint32_t words = split(text, number, &terms);
    content.documents.push_back({number, std::move(id), words});
  }
  const double readSeconds = secondsSince(start);
  // Terms in byte order.
  std::vector<uint32_t> order(terms.size());
  for (uint32_t t = 0; t < order.size(); ++t) order[t] = t;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return terms.less(a, b); });
  content.terms.reserve(order.size());
  for (uint32_t t : order) {
    KovTerm term;
    term.word = terms.word(t);
    term.sections.emplace_back(1, std::move(terms.postings[t]));
    content.terms.push_back(std::move(term));
  }
  // Number 0 and the tail of the last unit hold no document.
  for (uint32_t n = 0; n < (number / 2048 + 1) * 2048; n = n == 0 ? number + 1 : n + 1) kov_chain_set(content.unused, n);
  content.highest = number;
  content.live = content.counter = number;
  const double sortSeconds = secondsSince(start) - readSeconds;
  uint8_t stamp[8];
  qsx_make_timestamp(stamp);
  std::string failed;
  {
    KovIndexWriter w(1, "BENCH", 0, std::string(reinterpret_cast<char *>(stamp), 8), std::string(8, '\0'), false);
    failed = w.ready() ? w.write('A', content, false) : "no session";
  }
  const double total = secondsSince(start);
  qsx_set_directory_resolver(nullptr);
  uint64_t indexBytes = 0;
  for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) indexBytes += it->file_size(ec);
  if (!keep) fs::remove_all(out, ec);
  if (!failed.empty()) {
    std::fprintf(stderr, "kovidxbench: writing the index failed: %s\n", failed.c_str());
    return 1;
  }
  std::printf("documents       %u\n", number);
  std::printf("input bytes     %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("terms           %zu\n", content.terms.size());
  std::printf("seconds         %.3f (read and split %.3f, sort %.3f, write %.3f)\n", total, readSeconds,
              sortSeconds, total - readSeconds - sortSeconds);
  std::printf("documents/s     %.0f\n", total > 0 ? number / total : 0.0);
  std::printf("MB/s            %.2f\n", total > 0 ? bytes / 1e6 / total : 0.0);
  std::printf("index bytes     %llu\n", static_cast<unsigned long long>(indexBytes));
  std::printf("peak memory KiB %llu\n", static_cast<unsigned long long>(peakMemoryKiB()));
  return 0;
}
