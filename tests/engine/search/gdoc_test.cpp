// GDOC: the candidate list of the named documents and the rebuild of the session's deletion list,
// on test indexes reached through the index access.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/search/gdoc.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/qsxtest.h"

namespace {

// Pages of a page list as "page:state" with the stored bytes of 'X' pages in hex.
std::string pagesOf(Zebsyscb *cb, const char *name) {
  QSXPageListReader r(cb, 0, name);
  QSXPageEntry e;
  std::string out;
  while (r.next(&e) == 0) {
    out += (out.empty() ? "" : " ") + std::to_string(e.page) + ":" + e.state;
    if (e.state == 'X') out += "=" + hexOf(e.bytes, static_cast<size_t>(e.count) + 1);
  }
  return out;
}

bool listExists(Zebsyscb *cb, const char *name) {
  uint8_t key[12];
  qsx_list_key(key, 0, name, 0);
  std::vector<uint8_t> r(1104);
  uint8_t *buf = r.data();
  return qsxsd02_get_record(cb, key, &buf, 1104, 24) == 0;
}

std::vector<uint8_t> candRecord(Zebsyscb *cb, int16_t seq) {
  uint8_t key[12];
  qsx_list_key(key, 0, "CANDDELS", seq);
  std::vector<uint8_t> r(1104);
  uint8_t *buf = r.data();
  EXPECT_EQ(qsxsd02_get_record(cb, key, &buf, 1104, 24), 0) << seq;
  return r;
}

std::string id(uint32_t k) {
  char b[16];
  std::snprintf(b, sizeof b, "large/%06u", k);
  return b;
}

int gFailAt = 0; // the put (counted from 1) that fails; 0: none
int gPuts = 0;
const char *gFailName = "";
int failingPut(Zebsyscb *cb, const uint8_t *record) {
  if (std::memcmp(record + 10, gFailName, 8) == 0 && ++gPuts == gFailAt) return 8;
  return qsxsd03_put_record(cb, record);
}

class Gdoc : public ::testing::Test {
protected:
  void open(KovFixtureIndex &fx) {
    ASSERT_TRUE(s.signedOn);
    ASSERT_EQ(fx.build(1), "");
    ASSERT_EQ(s.call("ACCS", "S IDX1 A 0 -1 Y"), 0) << s.msgId();
  }
  void TearDown() override { qsxgdocn_set_record_writer(nullptr); }
  // One GDOC call naming `ids`; answers the abend's reason ("" when none).
  std::string gdoc(const std::vector<std::string> &ids, bool first, bool last, uint32_t handle = 0) {
    data.clear();
    for (const std::string &i : ids) {
      uint8_t l[2];
      store_u16le(l, static_cast<uint16_t>(i.size() + 2));
      data.insert(data.end(), l, l + 2);
      data.insert(data.end(), i.begin(), i.end());
    }
    parms.identifiers = data.data();
    parms.length = static_cast<uint32_t>(data.size());
    parms.count = static_cast<int32_t>(ids.size());
    parms.value1 = 7;
    parms.value2 = 9;
    parms.firstCall = first ? 'Y' : 'N';
    parms.lastCall = last ? 'Y' : 'N';
    if (!handle) handle = qsx_register_block(s.cb, &parms, QSX_BLOCK_GDOC_PARMS, sizeof parms);
    // The handle stands at L - 4 from the length field: text bytes L - 6 .. L - 3.
    std::string text(8, ' ');
    store_u32le(reinterpret_cast<uint8_t *>(&text[2]), handle);
    std::string reason = reasonOf([&] { (void)s.call("GDOC", text); });
    (void)qsx_release_block(s.cb, handle);
    return reason;
  }
  SignedOnEngine s;
  QSXGdocParms parms;
  std::vector<uint8_t> data;
};

TEST_F(Gdoc, CandidateListHoldsOneEntryPerSliceAndClearsNamedBits) {
  KovFixtureIndex fx;
  fx.addLarge(5000);
  open(fx);
  ASSERT_EQ(gdoc({id(2049), "large/none"}, true, false), "");
  std::vector<uint8_t> r0 = candRecord(s.cb, 0);
  EXPECT_EQ(r0[32], 'F');
  EXPECT_EQ(load_u32le(r0.data() + 36), 7u);
  EXPECT_EQ(load_u32le(r0.data() + 40), 9u);
  EXPECT_EQ(load_u16le(r0.data() + 50), 3); // slices 0, 1, 2 in one directory record
  EXPECT_EQ(load_u32le(r0.data() + 58 + 24), 4096u);
  EXPECT_EQ(load_u16le(r0.data() + 58 + 6), 0);           // slice 0: no bitmap
  ASSERT_EQ(load_u16le(r0.data() + 58 + 12 + 4), 1);      // slice 1: in the record after
  ASSERT_EQ(load_u16le(r0.data() + 58 + 12 + 6), 50);
  std::vector<uint8_t> r1 = candRecord(s.cb, 1);
  EXPECT_EQ(r1[50 + 12], 0xBF);                           // document 2049: bit 6 of byte 0
  EXPECT_EQ(r1[50 + 13], 0xFF);
  // The next batch continues the list; an unknown id alone changes nothing.
  ASSERT_EQ(gdoc({id(2050)}, false, false), "");
  EXPECT_EQ(candRecord(s.cb, 1)[50 + 12], 0x9F);
  // A call without identifiers abends and drops the list.
  EXPECT_EQ(gdoc({}, false, true), "GDA60");
  EXPECT_FALSE(listExists(s.cb, "CANDDELS"));
  // So does a handle that names no parameter block; it is never followed.
  EXPECT_EQ(gdoc({id(1)}, true, true, 999), "GDA60");
  EXPECT_EQ(pagesOf(s.cb, "ACCSDELS"), "0:0 1:0 2:0");
}

TEST_F(Gdoc, RebuildKeepsOnlyTheNamedAccessibleDocuments) {
  KovFixtureIndex fx;
  fx.addLarge(8200);            // slices 0-4; document 0 unused, slice 4 holds 8192-8200
  for (uint32_t d = 2048; d < 4096; ++d) ASSERT_TRUE(fx.markDeleted(d)); // slice 1 deleted
  ASSERT_TRUE(fx.markDeleted(3));
  open(fx);
  ASSERT_EQ(pagesOf(s.cb, "ACCSDELS"), "0:X=10 1:1 2:0 3:0 4:0");
  // Two batches: a document of slice 3 (twice), one of the deleted slice 1, a number out of
  // nothing (unknown id).
  ASSERT_EQ(gdoc({id(6145), id(2050)}, true, false), "");
  ASSERT_EQ(gdoc({"large/none", id(6145)}, false, true), "");
  auto map = [](uint8_t first) {
    std::vector<uint8_t> m(256, 0xFF);
    m[0] = first;
    return hexOf(m.data(), m.size());
  };
  // Slice 0: every accessible document (not 0); slice 1 stays '1'; slice 2 whole; slice 3 all
  // but 6145; slice 4 the accessible documents 8192-8200.
  EXPECT_EQ(pagesOf(s.cb, "ACCSDELS"),
            "0:X=" + map(0x7F) + " 1:1 2:1 3:X=" + map(0xBF) + " 4:X=FF 80");
  EXPECT_FALSE(listExists(s.cb, "CANDDELS"));
  EXPECT_FALSE(listExists(s.cb, "NEWSDELS"));
}

TEST_F(Gdoc, ErrorsOfTheBatch) {
  KovFixtureIndex fx;
  fx.addLarge(300);
  open(fx);
  struct Case {
    const char *name;
    std::vector<std::string> ids;
    uint32_t cutLength; // bytes taken off the stated data length
    const char *reason;
  } cases[] = {
      {"an identifier record running past the data", {id(1)}, 1, "GDA50"},
      {"an identifier longer than the batch buffer", {std::string(9000, 'x')}, 0, "GDA50"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    data.clear();
    std::string reason;
    // Encode by hand so that the stated length can be cut.
    for (const std::string &i : c.ids) {
      uint8_t l[2];
      store_u16le(l, static_cast<uint16_t>(i.size() + 2));
      data.insert(data.end(), l, l + 2);
      data.insert(data.end(), i.begin(), i.end());
    }
    parms = QSXGdocParms();
    parms.identifiers = data.data();
    parms.length = static_cast<uint32_t>(data.size()) - c.cutLength;
    parms.count = static_cast<int32_t>(c.ids.size());
    parms.firstCall = parms.lastCall = 'Y';
    uint32_t h = qsx_register_block(s.cb, &parms, QSX_BLOCK_GDOC_PARMS, sizeof parms);
    std::string text(8, ' ');
    store_u32le(reinterpret_cast<uint8_t *>(&text[2]), h);
    EXPECT_EQ(reasonOf([&] { (void)s.call("GDOC", text); }), c.reason);
    EXPECT_FALSE(listExists(s.cb, "CANDDELS"));
  }
  EXPECT_EQ(pagesOf(s.cb, "ACCSDELS"), "0:0");
}

TEST_F(Gdoc, FailedCopyLeavesTheOldDeletionList) {
  KovFixtureIndex fx;
  fx.addLarge(70000); // 35 slices: the lists span several records
  ASSERT_TRUE(fx.markDeleted(5));
  open(fx);
  const std::string before = pagesOf(s.cb, "ACCSDELS");
  std::vector<std::string> ids;
  for (uint32_t d = 7; d < 70000; d += 2048) ids.push_back(id(d));
  qsxgdocn_set_record_writer(failingPut);
  gFailName = "ACCSDELS";
  for (gFailAt = 1; gFailAt <= 3; ++gFailAt) {
    SCOPED_TRACE(gFailAt);
    gPuts = 0;
    EXPECT_EQ(gdoc(ids, true, true), "GDA30");
    EXPECT_EQ(pagesOf(s.cb, "ACCSDELS"), before);
  }
  qsxgdocn_set_record_writer(nullptr);
  ASSERT_EQ(gdoc(ids, true, true), "");
  EXPECT_NE(pagesOf(s.cb, "ACCSDELS"), before);
}

TEST(GdocEncode, SecondDirectoryBlockStartsAFullRecordAt50) {
  // Two '1' slices and 30 slices of 231 stored bytes fill records 0 to 7 to the last bytes; the
  // directory block of the 33rd slice no longer fits and begins record 8 at 50.
  std::vector<QSXGdocPage> pages;
  for (int32_t p = 0; p < 33; ++p) {
    QSXGdocPage g;
    g.page = p;
    g.state = p < 2 ? '1' : 'X';
    if (g.state == 'X') g.bytes.assign(231, static_cast<uint8_t>(p));
    pages.push_back(g);
  }
  std::vector<std::vector<uint8_t>> recs = qsxgdocn_encode_deletions(0, "IDX1    ", pages);
  ASSERT_EQ(recs.size(), 9u);
  EXPECT_EQ(load_u16le(recs[0].data() + 28), 8);
  EXPECT_EQ(load_u16le(recs[0].data() + 50), 32);
  EXPECT_EQ(load_u16le(recs[0].data() + 52), 8);  // next block: record 8 at 50
  EXPECT_EQ(load_u16le(recs[0].data() + 54), 50);
  EXPECT_EQ(load_u16le(recs[8].data() + 50), 1);
  for (size_t r = 1; r < 8; ++r) EXPECT_EQ(recs[r].size(), 1022u) << r;
}

TEST(GdocSort, SortsLikeTheLibrary) {
  std::mt19937 rng(42);
  for (int n : {0, 1, 2, 3, 17, 1000, 2000}) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<int32_t> v(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = shape == 0 ? static_cast<int32_t>(rng() % 5000)
                                    : shape == 1 ? i
                                    : shape == 2 ? n - i
                                                 : 7;
      std::vector<int32_t> want = v;
      std::sort(want.begin(), want.end());
      qsxgdocn_sort_numbers(v.data(), n);
      EXPECT_EQ(v, want) << n << " " << shape;
    }
  }
}

} // namespace
