// The dictionary table DIC: writing, positioning, sections and lists across blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/base/syscalls.h"
#include "engine/kernel/dictionary.h"
#include "engine/kernel/dsframe.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"
#include "tests/support/syscallguard.h"

namespace {

class Dictionary : public ::testing::Test {
public:
  void SetUp() override {
    ASSERT_FALSE(dirs.dir.path().empty());
    std::memset(&cb, 0, sizeof cb);
    cb.area61 = 1;
    ASSERT_EQ(qsx_dbar_create(&cb, "IDX1    "), 0);
    cb.dbar->accessState = 'A';
    cb.dbar->firstDB = 'A';
    std::memcpy(cb.dbar->primaryStamp, "\x20\x25\x00\x10\x10\x20\x30\x00", 8);
  }
  void TearDown() override {
    uint8_t r;
    qsxdsa03_close_table(&cb, &r);
    g_free_all(&cb);
  }
  uint8_t open(char mode) {
    uint8_t r = 0xEE;
    qsxdsa01_open_table(&cb, "ADIC", &r, mode);
    return r;
  }
  uint8_t close() {
    uint8_t r = 0xEE;
    qsxdsa03_close_table(&cb, &r);
    return r;
  }
  int putWord(const std::string &w, uint32_t value, uint8_t flag = 1) {
    return qsxdsa04_put_word(&cb, "ADIC", {reinterpret_cast<const uint8_t *>(w.data()),
                                           static_cast<uint16_t>(w.size()), flag, value});
  }
  // Positions and answers the word found ("" when none) with result and end flag.
  std::string find(char mode, const std::string &key, int *result, int *endFlag,
                   std::vector<uint8_t> *area = nullptr, char sections = 'N') {
    std::vector<uint8_t> local(400, 0);
    std::vector<uint8_t> &a = area ? *area : local;
    store_u16le(a.data(), static_cast<uint16_t>(a.size()));
    *result = qsxdsa04_open_cursor(&cb, "ADIC", static_cast<int>(key.size()), 'N', mode,
                                   reinterpret_cast<const uint8_t *>(key.data()), sections, a.data(), endFlag);
    if (*result == 4 && *endFlag == 1) return "";
    return std::string(reinterpret_cast<char *>(a.data()) + 6, load_u16le(a.data() + 4));
  }
  static std::string wide(const std::string &s) {
    std::string w;
    for (char ch : s) {
      w.push_back('\0');
      w.push_back(ch);
    }
    return w;
  }
  TestIndexDirs dirs;
  Zebsyscb cb;
};

// Words "w000" ... with sections {1, 2, 3} and list values; "w100" has 3000 sections and
// "w200" 20000 list values, both spanning blocks; "z" + a two-byte word at the end.
void writeDictionary(Dictionary *t) {
  ASSERT_EQ(t->open('C'), 0);
  uint8_t r = 0;
  qsxdsa02_write_header(&t->cb, "ADIC", &r, 99, 0);
  ASSERT_EQ(r, 0);
  for (int i = 0; i < 300; ++i) {
    char w[8];
    std::snprintf(w, sizeof w, "w%03d", i);
    ASSERT_EQ(t->putWord(w, 1000 + i), 0);
    int sections = i == 100 ? 3000 : 3;
    for (int s = 1; s <= sections; ++s)
      ASSERT_EQ(qsxdsa04_put_section(&t->cb, "ADIC", static_cast<uint16_t>(s), static_cast<uint32_t>(s), static_cast<uint32_t>(i)), 0);
    int values = i == 200 ? 20000 : 2;
    std::vector<uint16_t> list(static_cast<size_t>(values));
    for (int v = 0; v < values; ++v) list[static_cast<size_t>(v)] = static_cast<uint16_t>(v + i);
    ASSERT_EQ(qsxdsa04_put_list(&t->cb, "ADIC", values, list.data()), values);
  }
  std::string twoByte("\x01\x02\x03\x04", 4); // not single-byte: stored as given
  ASSERT_EQ(t->putWord(twoByte, 7, 0), 0);
  ASSERT_EQ(qsxdsa04_put_section(&t->cb, "ADIC", 1, 1, 1), 0);
  uint16_t one = 1;
  ASSERT_EQ(qsxdsa04_put_list(&t->cb, "ADIC", 1, &one), 1);
  ASSERT_EQ(t->close(), 0);
}

TEST_F(Dictionary, WrittenAcrossBlocksAndReadBack) {
  writeDictionary(this);
  std::string data = readFileBytes(dirs.dir.file("kovdicp1.dat"));
  ASSERT_GT(data.size(), 4u * 16384);
  EXPECT_EQ(hexOf(data.substr(18, 2)), "EC 3F");
  EXPECT_EQ(hexOf(data.substr(52, 4)), "00 00 57 00");
  EXPECT_EQ(data.substr(32, 20), std::string("IDX1    V03R0101ADIC"));
  ASSERT_EQ(open('R'), 0);
  const uint8_t *stamp = nullptr, *id = nullptr;
  ASSERT_EQ(qsxdsa04_read_header(&cb, "ADIC", &stamp, &id), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(id), 8), "IDX1    ");
  int rc = 0, end = 0;
  // E finds a single-byte word by its two-byte form; the area holds it widened.
  EXPECT_EQ(find('E', wide("w150"), &rc, &end), wide("w150"));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(find('F', wide("w150"), &rc, &end), "w150"); // as stored
  // A second lookup inside the block in hand reads nothing.
  KovReadsOfSize blockReads(16384);
  EXPECT_EQ(find('E', wide("w152"), &rc, &end), wide("w152"));
  blockReads.restore();
  EXPECT_EQ(blockReads.count(), 0);
  EXPECT_EQ(find('N', "x", &rc, &end), wide("w153"));
  EXPECT_EQ(find('C', "x", &rc, &end), "w154");
  EXPECT_EQ(find('G', wide("w1505"), &rc, &end), wide("w151"));
  EXPECT_EQ(find('G', wide("a"), &rc, &end), wide("w000"));
  EXPECT_EQ(find('E', wide("w1505"), &rc, &end), "");
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(end, 1);
  // Every word is found from a fresh position, and every key between two words gives the
  // greater one (the scan steps word by word inside blocks and across their ends).
  for (int i = 0; i < 300; ++i) {
    char w[8], between[8];
    std::snprintf(w, sizeof w, "w%03d", i);
    std::snprintf(between, sizeof between, "w%03d", i - 1);
    SCOPED_TRACE(w);
    ASSERT_EQ(find('E', wide(w), &rc, &end), wide(w));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(find('G', wide(std::string(between) + "5"), &rc, &end), wide(w));
  }
  EXPECT_EQ(find('E', wide("zzzz"), &rc, &end), "");
  EXPECT_EQ(end, 1);
  EXPECT_EQ(find('G', "\x01", &rc, &end), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(find('G', "\x02", &rc, &end), "");
  EXPECT_EQ(find('E', std::string("\x01\x02\x03\x04", 4), &rc, &end), std::string("\x01\x02\x03\x04", 4));
  // Sections across blocks.
  std::vector<uint8_t> area(300 + 12 * 3000, 0);
  EXPECT_EQ(find('E', wide("w100"), &rc, &end, &area, 'Y'), wide("w100"));
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(load_u16le(area.data() + 265), 3000);
  for (int s = 0; s < 3000; s += 499) {
    const uint8_t *e = area.data() + 268 + 12 * s;
    EXPECT_EQ(load_u16le(e), s + 1);
    EXPECT_EQ(load_u32le(e + 4), static_cast<uint32_t>(s + 1));
    EXPECT_EQ(load_u32le(e + 8), 100u);
  }
  std::vector<uint8_t> small(300 + 12 * 10, 0);
  EXPECT_EQ(find('E', wide("w100"), &rc, &end, &small, 'Y'), wide("w100"));
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(end, 0);
  // Lists across blocks.
  EXPECT_EQ(find('E', wide("w200"), &rc, &end), wide("w200"));
  std::vector<uint16_t> list(25000);
  EXPECT_EQ(qsxdsa04_read_list(&cb, "ADIC", 25000, list.data()), 20000);
  EXPECT_EQ(list[19999], 20199);
  EXPECT_EQ(find('E', wide("w201"), &rc, &end), wide("w201"));
  EXPECT_EQ(qsxdsa04_read_list(&cb, "ADIC", 1, list.data()), 1);
  EXPECT_EQ(qsxdsa04_read_list(&cb, "ADIC", 5, list.data()), 1);
  EXPECT_EQ(qsxdsa04_read_list(&cb, "ADIC", 5, list.data()), 0);
  std::vector<uint8_t> tiny(311, 0);
  EXPECT_EQ(reasonOf([&] { (void)find('E', wide("w100"), &rc, &end, &tiny, 'Y'); }), "DS006");
}

// A reader keeps the blocks it read: lookups that alternate between blocks read each once.
TEST_F(Dictionary, RepeatedLookupsReadEachBlockOnce) {
  writeDictionary(this);
  ASSERT_EQ(open('R'), 0);
  KovReadsOfSize blockReads(16384);
  int rc = 0, end = 0;
  for (int round = 0; round < 5; ++round) {
    for (const char *w : {"w010", "w150", "w290", "w011"}) {
      SCOPED_TRACE(w);
      ASSERT_EQ(find('E', wide(w), &rc, &end), wide(w));
    }
  }
  EXPECT_LE(blockReads.count(), 3);
  EXPECT_GE(blockReads.count(), 2);
}

// Lookups in random order over every block, more blocks than the table keeps: each answer, its
// sections and its list are those of the word, whether its block was kept or read again.
TEST_F(Dictionary, RandomLookupsAnswerFromKeptAndReadBlocksAlike) {
  writeDictionary(this);
  ASSERT_EQ(open('R'), 0);
  std::mt19937 random(7);
  int rc = 0, end = 0;
  std::vector<uint8_t> area(300 + 12 * 3000, 0);
  std::vector<uint16_t> list(25000);
  for (int n = 0; n < 600; ++n) {
    const int i = static_cast<int>(random() % 300);
    char w[8];
    std::snprintf(w, sizeof w, "w%03d", i);
    SCOPED_TRACE(w);
    ASSERT_EQ(find('E', wide(w), &rc, &end, &area, 'Y'), wide(w));
    ASSERT_EQ(rc, 0);
    const int sections = i == 100 ? 3000 : 3;
    ASSERT_EQ(load_u16le(area.data() + 265), sections);
    const uint8_t *last = area.data() + 268 + 12 * (sections - 1);
    EXPECT_EQ(load_u16le(last), sections);
    EXPECT_EQ(load_u32le(last + 8), static_cast<uint32_t>(i));
    const int values = i == 200 ? 20000 : 2;
    ASSERT_EQ(qsxdsa04_read_list(&cb, "ADIC", 25000, list.data()), values);
    EXPECT_EQ(list[static_cast<size_t>(values - 1)], values - 1 + i);
  }
}

// A block whose words do not ascend (two words swapped on disk) is scanned word by word: a
// lookup answers as the scan from the block's first word does.
TEST_F(Dictionary, ABlockOutOfOrderIsScannedWordByWord) {
  writeDictionary(this);
  std::string bytes = readFileBytes(dirs.dir.file("kovdicp1.dat"));
  const size_t a = bytes.find("w150"), b = bytes.find("w151");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_EQ(a / 16384, b / 16384);
  bytes.replace(a, 4, "w151");
  bytes.replace(b, 4, "w150");
  ASSERT_TRUE(writeFileBytes(dirs.dir.file("kovdicp1.dat"), bytes));
  ASSERT_EQ(open('R'), 0);
  int rc = 0, end = 0;
  // The scan meets "w151" before "w150": it stops there, above the key.
  EXPECT_EQ(find('E', wide("w150"), &rc, &end), "");
  EXPECT_EQ(end, 1);
  EXPECT_EQ(find('G', wide("w150"), &rc, &end), wide("w151"));
  EXPECT_EQ(find('E', wide("w151"), &rc, &end), wide("w151"));
  EXPECT_EQ(find('E', wide("w152"), &rc, &end), wide("w152"));
  EXPECT_EQ(find('E', wide("w149"), &rc, &end), wide("w149"));
}

TEST_F(Dictionary, WriterRows) {
  EXPECT_EQ(reasonOf([&] { (void)open('W'); }), "DS001");
  EXPECT_EQ(reasonOf([&] { (void)open('U'); }), "DS001");
  ASSERT_EQ(open('C'), 0);
  uint8_t r = 0;
  qsxdsa02_write_header(&cb, "ADIC", &r, 99, 0);
  EXPECT_EQ(putWord("", 1), 8); // DS04A; the step stands at put word
  EXPECT_EQ(reasonOf([&] { uint16_t v = 1; (void)qsxdsa04_put_list(&cb, "ADIC", 1, &v); }), "DS013");
}

TEST_F(Dictionary, OrderAndSectionRows) {
  ASSERT_EQ(open('C'), 0);
  uint8_t r = 0;
  qsxdsa02_write_header(&cb, "ADIC", &r, 99, 0);
  uint16_t v = 1;
  EXPECT_EQ(putWord("b", 1), 0);
  EXPECT_EQ(qsxdsa04_put_section(&cb, "ADIC", 2, 0, 0), 0);
  EXPECT_EQ(qsxdsa04_put_section(&cb, "ADIC", 2, 0, 0), 8); // DS04F: not above
  EXPECT_EQ(qsxdsa04_put_list(&cb, "ADIC", 1, &v), 1);
  EXPECT_EQ(putWord("b", 2), 0); // the same word again
  EXPECT_EQ(qsxdsa04_put_section(&cb, "ADIC", 1, 0, 0), 0);
  EXPECT_EQ(qsxdsa04_put_list(&cb, "ADIC", 1, &v), 1);
  EXPECT_EQ(putWord("a", 3), 8); // DS04B: descending
  EXPECT_EQ(close(), 0);
  ASSERT_EQ(open('R'), 0);
  int rc = 0, end = 0;
  std::vector<uint8_t> area(400, 0);
  store_u16le(area.data(), 400);
  EXPECT_EQ(reasonOf([&] {
              (void)qsxdsa04_open_cursor(&cb, "ADIC", 1, 'N', 'N', reinterpret_cast<const uint8_t *>("b"), 'N',
                                         area.data(), &end);
            }),
            "DS001");
  (void)rc;
}

TEST_F(Dictionary, AWordBeyondTheContinuationLimitLeavesNoTable) {
  ASSERT_EQ(open('C'), 0);
  uint8_t r = 0;
  qsxdsa02_write_header(&cb, "ADIC", &r, 99, 0);
  std::vector<uint16_t> list(8160, 7);
  int result = 0;
  for (int i = 0; i < 300 && result == 0; ++i) {
    char w[16];
    std::snprintf(w, sizeof w, "samekey_%04d", i); // one block key: the first 8 characters
    result = putWord(w, 0);
    if (result) break;
    result = qsxdsa04_put_section(&cb, "ADIC", 1, 0, 0);
    if (result) break;
    if (qsxdsa04_put_list(&cb, "ADIC", 8160, list.data()) != 8160) result = 8;
  }
  EXPECT_EQ(result, 8);
  EXPECT_EQ(close(), 8);
  EXPECT_FALSE(fileExists(dirs.dir.file("kovdicp1.dat")));
  EXPECT_FALSE(fileExists(dirs.dir.file("kovdicp1.idx")));
}

} // namespace

namespace {

// Damaged dictionary blocks: positioning, sections and lists end in a result or a block-read
// failure, never in a crash or a read outside the block (run under the sanitizers).
TEST_F(Dictionary, DamagedBlocksFuzz) {
  writeDictionary(this);
  const std::string good = readFileBytes(dirs.dir.file("kovdicp1.dat"));
  cb.dbar->stampCheck = 'N';
  unsigned seed = fuzzSeed("Dictionary.DamagedBlocksFuzz");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (int round = 0; round < 200; ++round) {
    std::string bytes = good;
    int flips = 1 + gen() % 8;
    for (int i = 0; i < flips; ++i) {
      size_t block = gen() % (bytes.size() / 16384);
      size_t at = block * 16384 + (gen() % 2 ? 32 + gen() % 64 : gen() % 16384);
      bytes[at] = static_cast<char>(gen() % 3 ? gen() % 8 : gen());
    }
    ASSERT_TRUE(writeFileBytes(dirs.dir.file("kovdicp1.dat"), bytes));
    try {
      ASSERT_EQ(open('R'), 0);
      int rc = 0, end = 0;
      std::vector<uint8_t> area(300 + 12 * 100, 0);
      std::vector<uint16_t> list(100);
      for (const char *w : {"w000", "w100", "w150", "w200", "w299"}) {
        (void)find('G', wide(w), &rc, &end, &area, 'Y');
        if (rc == 8) break;
        (void)qsxdsa04_read_list(&cb, "ADIC", 100, list.data());
        (void)find('N', "x", &rc, &end);
      }
    } catch (const QSXException &) {
    }
    (void)close();
  }
}

} // namespace

namespace {

TEST_F(Dictionary, DictionaryListRows) {
  uint8_t r = 0xEE;
  qsxdsa01_open_table(&cb, "ADIL", &r, 'C');
  ASSERT_EQ(r, 0);
  ASSERT_EQ(qsxdsa06_write_header(&cb, "ADIL"), 0);
  // The callers give words and entries in two-byte units; single-byte ones are stored narrowed.
  auto word = [&](const std::string &w) {
    std::string t = wide(w);
    return qsxdsa06_put_word(&cb, "ADIL", {reinterpret_cast<const uint8_t *>(t.data()),
                                           static_cast<uint16_t>(t.size()), 0, 9});
  };
  auto sectionAndEntry = [&](const std::string &e) {
    std::string t = wide(e);
    EXPECT_EQ(qsxdsa06_put_section(&cb, "ADIL", 1, 2, 3), 0);
    EXPECT_EQ(qsxdsa06_put_entry(&cb, "ADIL", reinterpret_cast<const uint8_t *>(t.data()),
                                 static_cast<uint16_t>(t.size())), 0);
  };
  EXPECT_EQ(word("a"), 0);
  sectionAndEntry("x");
  EXPECT_EQ(word("ab"), 0); // extends the previous word
  sectionAndEntry("x");
  EXPECT_EQ(word("ab"), 0); // repeated
  EXPECT_EQ(qsxdsa06_put_section(&cb, "ADIL", 1, 2, 3), 0);
  std::string twoByte;
  for (int i = 0; i < 100; ++i) twoByte += std::string("\x30\x41", 2); // 200 bytes, not single-byte
  for (const std::string &e : {wide("abcd"), std::string(), twoByte})
    EXPECT_EQ(qsxdsa06_put_entry(&cb, "ADIL", reinterpret_cast<const uint8_t *>(e.data()),
                                 static_cast<uint16_t>(e.size())), 0);
  EXPECT_EQ(word("b"), 0);
  sectionAndEntry("z");
  EXPECT_EQ(close(), 0);

  qsxdsa01_open_table(&cb, "ADIL", &r, 'R');
  ASSERT_EQ(r, 0);
  std::vector<uint8_t> area(400, 0);
  store_u16le(area.data(), 400);
  int end = 0;
  std::string key = wide("ab");
  const uint8_t *k = reinterpret_cast<const uint8_t *>(key.data());
  EXPECT_EQ(reasonOf([&] { (void)qsxdsa06_open_cursor(&cb, "ADIL", 4, 'N', 'F', k, 'N', area.data(), &end); }),
            "DS001");
  ASSERT_EQ(qsxdsa06_open_cursor(&cb, "ADIL", 4, 'N', 'E', k, 'N', area.data(), &end), 0);
  ASSERT_EQ(qsxdsa06_open_cursor(&cb, "ADIL", 4, 'N', 'N', k, 'N', area.data(), &end), 0); // the repeat
  uint8_t buf[256];
  int32_t len = -1;
  std::vector<int32_t> lengths;
  while (qsxdsa06_read_entries(&cb, "ADIL", buf, &len) == 1) lengths.push_back(len);
  EXPECT_EQ(lengths, (std::vector<int32_t>{8, 0, 200})); // "abcd" comes back widened
  EXPECT_EQ(qsxdsa06_read_entries(&cb, "ADIL", buf, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 0), "");
  ASSERT_EQ(qsxdsa06_open_cursor(&cb, "ADIL", 4, 'N', 'N', k, 'N', area.data(), &end), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(area.data()) + 6, load_u16le(area.data() + 4)), wide("b"));
  EXPECT_EQ(close(), 0);
  // Words below the previous one as whole words are refused: "a" and "aa" after "ab".
  for (const char *below : {"a", "aa"}) {
    SCOPED_TRACE(below);
    qsxdsa01_open_table(&cb, "1DIL", &r, 'C');
    ASSERT_EQ(r, 0);
    ASSERT_EQ(qsxdsa06_write_header(&cb, "1DIL"), 0);
    auto put = [&](const char *w) {
      std::string t = wide(w);
      return qsxdsa06_put_word(&cb, "1DIL", {reinterpret_cast<const uint8_t *>(t.data()),
                                             static_cast<uint16_t>(t.size()), 0, 9});
    };
    EXPECT_EQ(put("ab"), 0);
    EXPECT_EQ(qsxdsa06_put_section(&cb, "1DIL", 1, 2, 3), 0);
    EXPECT_EQ(qsxdsa06_put_entry(&cb, "1DIL", reinterpret_cast<const uint8_t *>("y"), 1), 0);
    EXPECT_EQ(put(below), 8);
    EXPECT_EQ(close(), 0);
  }
}

} // namespace
