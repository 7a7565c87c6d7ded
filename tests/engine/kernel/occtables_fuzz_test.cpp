// Damaged occurrence lists and attribute records: every read ends in a result, in the table's
// read failure or in an abend, never in a crash or a read outside a block or buffer (run under
// the sanitizers with -DSANITIZE=ON). An input's first byte picks the decoder (0 document
// occurrence list, 1 position list, 2 attribute records); the rest are the list bytes from the
// first data block's offset 14 on (running on at offset 14 of the following blocks), or the
// attribute records behind the header record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/testutil.h"

namespace {

struct FuzzState {
  TestIndexDirs dirs;
  Zebsyscb cb;
  QSXKBlockHeader *area = nullptr;
  FuzzState() {
    std::memset(&cb, 0, sizeof cb);
    cb.area61 = 1;
    cb.sectionIds = 1;
    if (qsx_dbar_create(&cb, "IDX1    ") != 0) return;
    cb.dbar->accessState = 'Q';
    cb.dbar->firstDB = 'A';
    cb.dbar->secondDB = '1';
    cb.dbar->stampCheck = 'N';
    uint8_t r = 0;
    qsxdsa01_open_table(&cb, "1ADX", &r, 'C'); // the index file the attribute reads open
    if (r == 0) qsxdsa02_write_header(&cb, "1ADX", &r, 99, 0);
    qsxdsa03_close_table(&cb, &r);
    (void)qsx_get_block(&cb, &area, QSX_BLOCK_DATA + 3 * QSX_DOX_ENTRY, nullptr, 'n', 0, "FUZZ");
    if (area) area->zero = static_cast<uint16_t>(3 * QSX_DOX_ENTRY / 8);
  }
  ~FuzzState() { g_free_all(&cb); }
};

// The data file of a block table: the header record, then the list bytes in blocks.
std::string blocks(const uint8_t *data, size_t size, size_t block) {
  std::string f(block, '\0');
  size_t room = block - 14;
  for (size_t at = 0, r = 2; at < size || r == 2; at += room, ++r) {
    std::string b(block, '\0');
    store_u32le(reinterpret_cast<uint8_t *>(&b[0]), static_cast<uint32_t>(r));
    size_t n = size - at < room ? size - at : room;
    if (at < size) std::memcpy(&b[14], data + at, n);
    f += b;
    if (at >= size) break;
  }
  return f;
}

// Outcome of one input: "" when every read ended normally (0, 4 or 8), else the abend's reason.
std::string occFuzzEntry(FuzzState &s, const uint8_t *data, size_t size) {
  if (size == 0 || !s.area) return "";
  std::string reason;
  uint8_t kind = data[0] % 3;
  const char *tag = kind == 0 ? "ADOX" : kind == 1 ? "ACOX" : "1ADX";
  const char *file = kind == 0 ? "kovdoxp1.dat" : kind == 1 ? "kovcoxp1.dat" : "kovadxu1.dat";
  std::string bytes = kind == 2 ? std::string(256, '\0') + std::string(reinterpret_cast<const char *>(data + 1), size - 1)
                                : blocks(data + 1, size - 1, kind == 0 ? 2048 : 16384);
  writeFileBytes(s.dirs.dir.file(file), bytes);
  try {
    uint8_t r = 0;
    qsxdsa01_open_table(&s.cb, tag, &r, 'R');
    if (r == 0 && kind == 0) {
      for (int32_t lowest : {0, 3, 0x80, 0x1FFFFF}) {
        QSXReadOption opts[] = {{2, lowest}, {99, 0}};
        char cont = 'N';
        for (int i = 0, rc = 4; rc == 4 && i < 2000; ++i, cont = 'Y')
          qsxdsa15_read_dox(&s.cb, tag, &rc, 2048 + 14, cont, s.area, opts);
      }
    } else if (r == 0 && kind == 1) {
      uint8_t map[256];
      std::memset(map, 0xFF, sizeof map);
      for (char raw : {'N', 'Y'}) {
        QSXReadOption opts[] = {{6, raw}, {7, 0, map}, {2, raw == 'N' ? 5 : 0}, {99, 0}};
        char cont = 'N';
        for (int i = 0, rc = 4; rc == 4 && i < 20000; ++i, cont = 'Y')
          qsxdsa18_read_cox(&s.cb, tag, &rc, 16384 + 14, cont, s.area, opts);
      }
    } else if (r == 0) {
      QSXAdxDescriptor d{{'1', 'A', 'D', 'X'}, '1'};
      const uint8_t *view = nullptr;
      int32_t address = 0;
      int rc = 0;
      const uint8_t *rec = qsxdsa27_first_adx(&s.cb, &d, &view, &address, &rc);
      for (int i = 0; rec && i < 100000; ++i) {
        uint32_t length = load_u16le(rec);
        EXPECT_GE(length, 8u);
        volatile uint8_t last = rec[length - 1]; // the whole record is there
        (void)last;
        rec = qsxdsa27_next_adx_value(&s.cb, &d, &view, &rc);
      }
    }
  } catch (const QSXException &e) {
    reason = reasexc::getReasonCode(e.errorId());
  }
  uint8_t r = 0;
  qsxdsa03_close_table(&s.cb, &r);
  return reason;
}

TEST(OccFuzz, ReplaysTheCorpus) {
  FuzzState s;
  ASSERT_NE(s.area, nullptr);
  std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/occlists/";
  std::vector<std::string> files = corpusFiles(dir);
  ASSERT_GE(files.size(), 11u);
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    std::string bytes = readFileBytes(f);
    size_t step = bytes.size() < 400 ? 1 : 53;
    for (size_t cut = 1; cut <= bytes.size(); cut += step) {
      std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
      std::string reason = occFuzzEntry(s, copy.data(), copy.size());
      EXPECT_TRUE(reason.empty()) << reason << " at length " << cut;
    }
  }
}

TEST(OccFuzz, MutatedLists) {
  FuzzState s;
  ASSERT_NE(s.area, nullptr);
  unsigned seed = fuzzSeed("OccFuzz.MutatedLists");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/occlists/";
  std::vector<std::string> bases;
  for (const char *n : {"dox_values_fullmap", "cox_widths", "adx_records", "dox_two", "cox_groups"})
    bases.push_back(readFileBytes(dir + n));
  for (int round = 0; round < 400; ++round) {
    std::string bytes = bases[static_cast<size_t>(round) % bases.size()];
    int flips = 1 + static_cast<int>(gen() % 4);
    for (int i = 0; i < flips; ++i) bytes[1 + gen() % (bytes.size() - 1)] = static_cast<char>(gen());
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    std::string reason = occFuzzEntry(s, copy.data(), copy.size());
    EXPECT_TRUE(reason.empty()) << reason;
  }
}

} // namespace
