// A small native index for the word lookup tests: dictionary, dictionary list, candidate and pair
// tables of the primary copy (A) and, when asked, of update copy 1, written through the kernel's
// table writers into a temporary directory and opened for reading.
#pragma once
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dictionary.h"
#include "engine/kernel/dsframe.h"
#include "tests/engine/kernel/kerneltest.h"

// One dictionary word: its text (single-byte) and its sections {section, hits, reference}.
struct FxSection {
  uint16_t section;
  uint32_t hits;
  uint32_t reference;
};
struct FxWord {
  std::string text;
  std::vector<FxSection> sections;
  std::vector<std::string> listWords;  // dictionary-list entries of the word
};

// The copy's words in dictionary order.
inline std::vector<FxWord> fxSorted(std::vector<FxWord> w) {
  std::sort(w.begin(), w.end(), [](const FxWord &a, const FxWord &b) { return a.text < b.text; });
  return w;
}

// Counts 16 KB reads per file kind ("can", "fix", "dic", "dil") through the system-call table.
struct FxReadCounter {
  static std::map<std::string, int> &counts() {
    static std::map<std::string, int> c;
    return c;
  }
  static ptrdiff_t read(int fd, void *buf, size_t n) {
    count(fd, n);
    return coRealSysCalls().read(fd, buf, n);
  }
  static ptrdiff_t pread(int fd, void *buf, size_t n, int64_t off) {
    count(fd, n);
    return coRealSysCalls().pread(fd, buf, n, off);
  }
  // Counts plain and positioned reads alike.
  static void install() {
    coSysCalls().read = read;
    coSysCalls().pread = pread;
  }
  // Finds the file name behind the descriptor through /proc/self/fd. It counts requests of exactly
  // 16384 bytes before they run, so a short or failed read is counted too.
  static void count(int fd, size_t n) {
    char link[64], target[512];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t l = ::readlink(link, target, sizeof target - 1);
    if (l > 0 && n == 16384) {
      target[l] = 0;
      std::string t(target);
      size_t slash = t.rfind('/');
      std::string name = t.substr(slash == std::string::npos ? 0 : slash + 1);
      // "kovdicp1.dat" counts as "dicp", "kovcanu1.dat" as "canu".
      if (name.size() >= 7 && name.compare(0, 3, "kov") == 0) ++counts()[name.substr(3, 4)];
    }
  }
};

// Works on its own bare control block, or on an engine's control block (slot 1, whose directories
// the engine's test session provides).
class WordIndex {
public:
  // cb refers either to the engine's block or to own_. For own_ the memset clears the whole
  // structure, since sizeof applied to a reference gives the size of what it refers to. An index
  // access record that the engine already has is left as it is.
  explicit WordIndex(Zebsyscb *engine = nullptr) : cb(engine ? *engine : own_) {
    if (!engine) {
      dirs_.reset(new TestIndexDirs);
      std::memset(&cb, 0, sizeof cb);
      cb.area61 = 1;
      cb.sectionIds = 1;
    }
    if (!cb.dbar && qsx_dbar_create(&cb, "IDX1    ") == 0) {
      cb.dbar->accessState = 'A';
      cb.dbar->firstDB = 'A';
      cb.dbar->secondDB = '0';
      std::memcpy(cb.dbar->primaryStamp, "\x20\x25\x00\x10\x10\x20\x30\x00", 8);
      std::memcpy(cb.dbar->updateStamp, "\x20\x26\x00\x10\x10\x20\x30\x00", 8);
    }
  }
  ~WordIndex() {
    uint8_t r;
    qsxdsa03_close_table(&cb, &r);
    // dirs_ is set just when the object runs on its own block, so the memory of an engine's block
    // is left alone here.
    if (dirs_) g_free_all(&cb);
  }
  // A copied object would have its reference still bound to the block of the first one.
  WordIndex(const WordIndex &) = delete;
  WordIndex &operator=(const WordIndex &) = delete;

  // Writes every table of copy 'A' (and '1' when `update` is given) and opens them for reading.
  // CAN blocks hold `perBlock` words each.
  void build(const std::vector<FxWord> &primary, const std::vector<FxWord> *update = nullptr,
             int perBlock = 4) {
    cb.dbar->accessState = 'A';
    if (update) cb.dbar->secondDB = '1';
    std::vector<std::pair<char, std::vector<FxWord>>> copies = {{'A', fxSorted(primary)}};
    if (update) copies.push_back({'1', fxSorted(*update)});
    // For each copy, maps a character pair to the numbers of the CAN blocks that contain it.
    // Writing the candidates fills it and the FIX records are made from it, so the CAN tables have
    // to come first.
    std::map<char, std::map<std::pair<uint8_t, uint8_t>, std::set<int>>> pairs;
    std::map<char, int> blocksOf;
    for (auto &c : copies) {
      writeDictionary(c.first, c.second);
      writeList(c.first, c.second);
      blocksOf[c.first] = writeCandidates(c.first, c.second, perBlock, &pairs[c.first]);
      // Three leading bytes and then one bit for each CAN block: 9 blocks give 3 + 9 / 8 + 1 = 5
      // bytes. The largest copy decides, because the FIX tables of both copies are created with
      // this one length; so all candidates are written before the loop below.
      fixLength_ = std::max(fixLength_, 3 + (blocksOf[c.first] / 8 + 1));
    }
    for (auto &c : copies) create(tag(c.first, "FIX"), static_cast<uint16_t>(fixLength_));
    for (auto &c : copies) {
      int rc = 0;
      qsxdsa22_write(&cb, tag(c.first, "FIX").c_str(), &rc, 64);
      ASSERT_EQ(rc, 0);
    }
    closeAll();
    for (auto &c : copies) open(tag(c.first, "FIX"), 'U');
    QSXKBlockHeader *src = nullptr;
    ASSERT_EQ(qsx_get_block(&cb, &src, QSX_BLOCK_DATA + 512, nullptr, 'n', 0, "FXFIX"), 0);
    for (auto &c : copies) {
      int rc = 0;
      // Asks for no value; the call is made because the FIX record length comes with the control
      // values.
      qsxdsa19_get_values(&cb, tag(c.first, "FIX").c_str(), &rc, {{99, nullptr}});
      ASSERT_EQ(rc, 0);
      for (auto &p : pairs[c.first]) {
        // A pair named through emptyPair gets no record here, so it has to be named before build
        // runs.
        if (emptyPairs_.count(p.first)) continue;
        uint8_t *d = reinterpret_cast<uint8_t *>(src) + QSX_BLOCK_DATA;
        std::memset(d, 0, 512);
        d[0] = p.first.first;
        d[1] = p.first.second;
        d[2] = 1;
        // Block numbers start at 1 and the highest bit comes first: block 1 sets 0x80 in d[3],
        // block 10 sets 0x80 >> 1 = 0x40 in d[4].
        for (int b : p.second) d[3 + (b - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((b - 1) % 8));
        src->fill = QSX_BLOCK_DATA + static_cast<uint32_t>(fixLength_);
        qsxdsa23_write(&cb, tag(c.first, "FIX").c_str(), &rc, src, p.first.first, p.first.second,
                       fixLength_, 1, fixLength_ - 3, 64);
        ASSERT_EQ(rc, 0);
      }
    }
    closeAll();
    cb.dbar->accessState = 'Q';
    cb.dbar->canFixOpen = 'Y';
    cb.dbar->primaryHighest = 100;
    cb.dbar->updateHighest = update ? 200 : 0;
    for (auto &c : copies)
      for (const char *kind : {"DIC", "DIL", "CAN", "FIX"}) open(tag(c.first, kind), 'R');
  }

  // Pairs whose FIX record stays empty (non-empty flag 0) although words hold them.
  void emptyPair(uint8_t x, uint8_t y) { emptyPairs_.insert({x, y}); }

  // The 2-byte unit form of a single-byte text; '*' and '?' become the mask units.
  static std::string units(const std::string &s, bool masks = true) {
    // Each character becomes a zero byte and the character, so "a*" turns into 00 61 00 02; with
    // masks off the last byte stays 2A.
    std::string w;
    for (char ch : s) {
      w.push_back('\0');
      w.push_back(masks && ch == '*' ? '\x02' : masks && ch == '?' ? '\x01' : ch);
    }
    return w;
  }
  // Keeps the second byte of each unit. Mask units come back as the bytes 01 and 02, not as '?'
  // and '*'.
  static std::string narrow(const std::string &w) {
    std::string s;
    for (size_t i = 1; i < w.size(); i += 2) s.push_back(w[i]);
    return s;
  }

private:
  Zebsyscb own_;
  std::unique_ptr<TestIndexDirs> dirs_;

public:
  Zebsyscb &cb;

private:
  static std::string tag(char copy, const char *kind) { return std::string(1, copy) + kind; }
  void create(const std::string &t, uint16_t option = 0) {
    uint8_t r = 0;
    qsxdsa01_open_table(&cb, t.c_str(), &r, 'C');
    ASSERT_EQ(r, 0) << t;
    qsxdsa02_write_header(&cb, t.c_str(), &r, option ? 1 : 99, option);
    ASSERT_EQ(r, 0) << t;
  }
  void open(const std::string &t, char mode) {
    uint8_t r = 0;
    qsxdsa01_open_table(&cb, t.c_str(), &r, mode);
    ASSERT_EQ(r, 0) << t;
  }
  void closeAll() {
    uint8_t r = 0;
    qsxdsa03_close_table(&cb, &r);
    ASSERT_EQ(r, 0);
  }
  // The result points into w, so the string has to live until the writer call returns.
  static QSXDicWord dicWord(const std::string &w) {
    return {reinterpret_cast<const uint8_t *>(w.data()), static_cast<uint16_t>(w.size()), 1, 0};
  }
  // Expects the words in dictionary order, as build passes them. The sections and the list that
  // follow a word belong to it, so the three calls keep this order.
  void writeDictionary(char copy, const std::vector<FxWord> &words) {
    std::string t = tag(copy, "DIC");
    uint8_t r = 0;
    qsxdsa01_open_table(&cb, t.c_str(), &r, 'C');
    ASSERT_EQ(r, 0);
    ASSERT_EQ(qsxdsa04_write_header(&cb, t.c_str()), 0);
    for (const FxWord &w : words) {
      ASSERT_EQ(qsxdsa04_put_word(&cb, t.c_str(), dicWord(w.text)), 0);
      for (const FxSection &s : w.sections)
        ASSERT_EQ(qsxdsa04_put_section(&cb, t.c_str(), s.section, s.hits, s.reference), 0);
      uint16_t one = 1;
      // The expected answer is 1 here, not 0 as from the other writers.
      ASSERT_EQ(qsxdsa04_put_list(&cb, t.c_str(), 1, &one), 1);
    }
    closeAll();
  }
  void writeList(char copy, const std::vector<FxWord> &words) {
    std::string t = tag(copy, "DIL");
    uint8_t r = 0;
    qsxdsa01_open_table(&cb, t.c_str(), &r, 'C');
    ASSERT_EQ(r, 0);
    ASSERT_EQ(qsxdsa06_write_header(&cb, t.c_str()), 0);
    for (const FxWord &w : words) {
      if (w.listWords.empty()) continue;
      std::string wide = units(w.text, false);  // list words are given in 2-byte units
      ASSERT_EQ(qsxdsa06_put_word(&cb, t.c_str(), {reinterpret_cast<const uint8_t *>(wide.data()),
                                                   static_cast<uint16_t>(wide.size()), 0, 0}), 0);
      for (const FxSection &s : w.sections)
        ASSERT_EQ(qsxdsa06_put_section(&cb, t.c_str(), s.section, s.hits, s.reference), 0);
      for (const std::string &e : w.listWords) {
        std::string wide = units(e, false);  // list entries are given in 2-byte units
        ASSERT_EQ(qsxdsa06_put_entry(&cb, t.c_str(), reinterpret_cast<const uint8_t *>(wide.data()),
                                     static_cast<uint16_t>(wide.size())), 0);
      }
    }
    closeAll();
  }
  // Packs up to perBlock words into each block, records the pairs of each block and returns the
  // number of blocks. perBlock has to be above zero, since the loop advances by it, and its words
  // have to fit into 16370 bytes. The checks are EXPECT because ASSERT needs a function returning
  // void.
  int writeCandidates(char copy, const std::vector<FxWord> &words, int perBlock,
                      std::map<std::pair<uint8_t, uint8_t>, std::set<int>> *pairs) {
    std::string t = tag(copy, "CAN");
    create(t);
    QSXKBlockHeader *src = nullptr;
    EXPECT_EQ(qsx_get_block(&cb, &src, QSX_BLOCK_DATA + 16370, nullptr, 'n', 0, "FXCAN"), 0);
    int block = 0;
    for (size_t i = 0; i < words.size(); i += static_cast<size_t>(perBlock)) {
      ++block;
      uint8_t *d = reinterpret_cast<uint8_t *>(src) + QSX_BLOCK_DATA;
      std::memset(d, 0, 16370);
      size_t end = std::min(words.size(), i + static_cast<size_t>(perBlock));
      // A block starts with its word count in two bytes; then each word has a two-byte length, a
      // byte 1 and its text. For "abc" and "de" the words start at 2 and 8.
      store_u16le(d, static_cast<uint16_t>(end - i));
      size_t at = 2;
      for (size_t k = i; k < end; ++k) {
        const std::string &w = words[k].text;
        store_u16le(d + at, static_cast<uint16_t>(w.size()));
        d[at + 2] = 1;
        std::memcpy(d + at + 3, w.data(), w.size());
        at += 3 + w.size();
        // Neighbouring characters form a pair from their low six bits: "abc" gives (21,22) and
        // (22,23) in hex. A word of fewer than two characters adds none, and the set keeps a block
        // once however often the pair occurs.
        for (size_t c = 0; c + 1 < w.size(); ++c)
          (*pairs)[{static_cast<uint8_t>(w[c] & 0x3F), static_cast<uint8_t>(w[c + 1] & 0x3F)}]
              .insert(block);
      }
      // The whole block is written, zero padding included, whatever room the words took.
      src->fill = QSX_BLOCK_DATA + 16370;
      int rc = 0;
      qsxdsa25_write_can(&cb, t.c_str(), &rc, src);
      EXPECT_EQ(rc, 0);
    }
    closeAll();
    return block;
  }

  // The smallest record: three leading bytes and one byte of block bits.
  int fixLength_ = 4;
  std::set<std::pair<uint8_t, uint8_t>> emptyPairs_;
};
