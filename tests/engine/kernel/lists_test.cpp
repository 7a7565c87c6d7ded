// Kernel lists: result retrieval GETL/PURQ, positioning and the page-list codec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/resultlist.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

// Writes query results and page lists straight into the session datasets, then reads or releases
// them through the GETL and PURQ requests, qsxpoint_locate and the page-list reader. Since no
// search runs, the result-list tests call writeQuery first and then set lastQuery by hand, the
// number the requests check a query against. An entry's values are computed from its index, so one
// taken from the wrong place shows. putRecord stores the record's own size as its used length and
// demands return code 0, the code for a new key, so a query's records must be released before it
// is written again.
void putRecord(Zebsyscb *cb, std::vector<uint8_t> r) {
  store_u16le(r.data(), static_cast<uint16_t>(r.size()));
  ASSERT_EQ(qsxsd03_put_record(cb, r.data()), 0);
}

// QURESULT of query q and a QURYDOCL of `entries` entries {number base + i, reference i, flag}.
void writeQuery(Zebsyscb *cb, int16_t q, int32_t entries, uint32_t base = 1000) {
  // The counts differ by record: entries + 5 here, entries + 2 and entries in record 0 of the
  // list. A GETL output with 42 and 40 for 40 entries therefore took both from record 0.
  std::vector<uint8_t> qr(56, 0);
  qsx_list_header(qr.data(), q, "QURESULT", 0, 56);
  std::memcpy(qr.data() + 35, "MYQUERY ", 8);
  store_u32le(qr.data() + 52, static_cast<uint32_t>(entries + 5));
  putRecord(cb, qr);
  std::vector<uint8_t> r0(60, 0);
  qsx_list_header(r0.data(), q, "QURYDOCL", 0, 60);
  store_u32le(r0.data() + 48, static_cast<uint32_t>(entries + 2));
  store_u32le(r0.data() + 52, static_cast<uint32_t>(entries));
  putRecord(cb, r0);
  // A record holds 250 entries in 32 + 250 x 12 = 3,032 bytes. For 600 entries the loop writes
  // records 1 to 3 with entries 1-250, 251-500 and 501-600; for 0 entries it writes none.
  for (int32_t rec = 1; (rec - 1) * 250 < entries; ++rec) {
    std::vector<uint8_t> r(QSX_DOCL_RECORD, 0xEE);
    qsx_list_header(r.data(), q, "QURYDOCL", static_cast<int16_t>(rec), QSX_DOCL_RECORD);
    for (int32_t i = (rec - 1) * 250 + 1; i <= entries && i <= rec * 250; ++i) {
      uint8_t *e = r.data() + qsx_docl_position(i).offset;
      store_u32le(e, base + static_cast<uint32_t>(i));
      store_u32le(e + 4, static_cast<uint32_t>(i));
      e[8] = static_cast<uint8_t>('A' + i % 26);
    }
    putRecord(cb, r);
  }
}

class ResultLists : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(s.signedOn);
    cb = s.cb;
  }
  // The entries of the last GETL output as "number/reference/flag".
  std::vector<uint32_t> numbers() {
    // The output area begins 48 bytes into the request block; in it the entry count is at 48 and
    // the 12-byte entries start at 52. References and flags are checked here and the numbers
    // returned. The check adds 1000, so it suits lists written with the default base.
    const uint8_t *out = s.rb()->bytes + 48;
    std::vector<uint32_t> v;
    uint32_t n = load_u32le(out + 48);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t *e = out + 52 + 12 * i;
      EXPECT_EQ(load_u32le(e + 4) + 1000, load_u32le(e));
      EXPECT_EQ(e[8], 'A' + load_u32le(e + 4) % 26);
      v.push_back(load_u32le(e));
    }
    return v;
  }
  SignedOnEngine s;
  Zebsyscb *cb = nullptr;
};

// An area of 256 bytes leaves 256 - 52 = 204 for entries of 12 bytes, 17 a call, so 40 entries
// come as 17, 17 and 6. A GETL without parameters asks for the next portion; return code 4 and
// 0x80 in byte 5 say that there is one.
TEST_F(ResultLists, GetlReturnsPortionsThroughContinuations) {
  writeQuery(cb, 1, 40);
  cb->sessionCb->lastQuery = 1;
  EXPECT_EQ(s.call("GETL", "1", 256), 4);
  EXPECT_EQ(s.rb()->bytes[5], 0x80);
  EXPECT_EQ(s.rb()->outLength(), 256);
  const uint8_t *out = s.rb()->bytes + 48;
  EXPECT_EQ(load_u16le(out + 30), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(out + 32), 8), "MYQUERY ");
  EXPECT_EQ(load_u32le(out + 40), 42u);
  EXPECT_EQ(load_u32le(out + 44), 40u);
  std::vector<uint32_t> all = numbers();
  EXPECT_EQ(all.size(), 17u);
  EXPECT_EQ(s.call("GETL", "", 256), 4);
  EXPECT_EQ(s.rb()->bytes[5], 0x80);
  std::vector<uint32_t> second = numbers();
  EXPECT_EQ(second.size(), 17u);
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(s.call("GETL", "", 256), 0);
  EXPECT_EQ(s.rb()->bytes[5], 0);
  EXPECT_EQ(s.rb()->outLength(), 52 + 6 * 12);
  std::vector<uint32_t> third = numbers();
  all.insert(all.end(), third.begin(), third.end());
  ASSERT_EQ(all.size(), 40u);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(all[i], 1001 + i);
  EXPECT_EQ(std::string(cb->sessionCb->contCode, 4), "    ");

  // A GETL with parameters during a continuation starts anew; a range is cut to the list.
  EXPECT_EQ(s.call("GETL", "1", 256), 4);
  // From 3 to the list's end at 40 makes 40 - 3 + 1 = 38 entries, which fit the default area in
  // one call.
  EXPECT_EQ(s.call("GETL", "1 C 3-99"), 0);
  std::vector<uint32_t> cut = numbers();
  ASSERT_EQ(cut.size(), 38u);
  EXPECT_EQ(cut.front(), 1003u);
  EXPECT_EQ(s.call("GETL", "* 40"), 0);
  EXPECT_EQ(numbers(), std::vector<uint32_t>{1040});
}

// The slices of one list share what was read for the first; they still see every change of
// the session's records and never take another query's records.
TEST_F(ResultLists, SlicesSeeTheirOwnListAsItIsNow) {
  // Returns the list's total from offset 44 beside the numbers, so that a stale total shows too.
  // numbers() does not serve here, as it expects the base 1000.
  auto slice = [&](const char *parms) {
    EXPECT_EQ(s.call("GETL", parms), 0);
    const uint8_t *out = s.rb()->bytes + 48;
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < load_u32le(out + 48); ++i) v.push_back(load_u32le(out + 52 + 12 * i));
    return std::make_pair(load_u32le(out + 44), v);
  };
  auto drop = [&](int16_t q) { // as a purge of the query does
    for (const char *name : {"QURESULT", "QURYDOCL"}) {
      uint8_t key[12];
      // A length of 10 covers the query number and the name but not the sequence number at the end
      // of the 12-byte key, so one call releases the list's records whatever their sequence.
      qsx_list_key(key, q, name, 0);
      ASSERT_EQ(qsxsd04_release_records(cb, key, 10), 0);
    }
  };
  auto run = [](uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t n = from; n <= to; ++n) v.push_back(n);
    return v;
  };
  writeQuery(cb, 1, 600);
  writeQuery(cb, 2, 300, 3000);
  cb->sessionCb->lastQuery = 2;
  // Two lists read in turns.
  EXPECT_EQ(slice("1 1-60"), std::make_pair(600u, run(1001, 1060)));
  EXPECT_EQ(slice("2 1-60"), std::make_pair(300u, run(3001, 3060)));
  EXPECT_EQ(slice("1 61-120"), std::make_pair(600u, run(1061, 1120)));
  EXPECT_EQ(slice("2 241-300"), std::make_pair(300u, run(3241, 3300)));
  EXPECT_EQ(slice("2 61-120"), std::make_pair(300u, run(3061, 3120)));
  // The list rewritten between two slices: the next slice reads the new one.
  drop(1);
  writeQuery(cb, 1, 100, 5000);
  EXPECT_EQ(slice("1 61-120"), std::make_pair(100u, run(5061, 5100)));
  // Rewritten during a continuation: the rest comes from the new records.
  EXPECT_EQ(s.call("GETL", "1 1-40", 256), 4);
  drop(1);
  writeQuery(cb, 1, 100, 7000);
  // The first portion took 17 of the 40 entries. This one takes 17 of the 23 left, hence 4 again,
  // and begins with entry 18 of the new list, 7018.
  EXPECT_EQ(s.call("GETL", "", 256), 4);
  const uint8_t *out = s.rb()->bytes + 48;
  ASSERT_GE(load_u32le(out + 48), 1u);
  EXPECT_EQ(load_u32le(out + 52), 7018u);
}

// The range takes 2 entries from record 1, all 250 of record 2 and 2 of record 3, 254 together; a
// slip at a record border breaks the run of numbers.
TEST_F(ResultLists, EntriesAcrossRecords) {
  writeQuery(cb, 1, 600);
  cb->sessionCb->lastQuery = 1;
  EXPECT_EQ(s.call("GETL", "1 249-502"), 0);
  std::vector<uint32_t> v = numbers();
  ASSERT_EQ(v.size(), 254u);
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], 1249 + i);
}

// An output area larger than the 16-bit output length can describe: each output stays within
// that length and the continuations deliver every entry.
TEST_F(ResultLists, LongListsFitTheOutputLength) {
  // 5,000 entries need 52 + 60,000 bytes, while a signed 16-bit length ends at 32,767. At most
  // (32,767 - 52) / 12 = 2,726 entries fit one output, so at least two calls are needed.
  writeQuery(cb, 1, 5000);
  cb->sessionCb->lastQuery = 1;
  std::vector<uint32_t> all;
  int rc = s.call("GETL", "1");
  for (int calls = 0; calls < 10; ++calls) {
    ASSERT_LE(rc, 4);
    ASSERT_GE(s.rb()->outLength(), 52);
    std::vector<uint32_t> part = numbers();
    EXPECT_EQ(s.rb()->outLength(), static_cast<int16_t>(52 + 12 * part.size()));
    all.insert(all.end(), part.begin(), part.end());
    if (rc == 0) break;
    rc = s.call("GETL", "");
  }
  ASSERT_EQ(all.size(), 5000u);
  for (uint32_t i = 0; i < 5000; ++i) EXPECT_EQ(all[i], 1001 + i);
}

// A record that holds fewer entries than the list's count claims: the entries it holds are
// copied, the first one past its used length ends the request (PT001).
TEST_F(ResultLists, AnEntryPastTheRecordsUsedLengthEndsTheRequest) {
  writeQuery(cb, 1, 40);
  // Ten entries end at 32 + 12 x 10 = 152, the used length, while record 0 still counts 40. Entry
  // 11 would start at 152 and is the first one refused.
  std::vector<uint8_t> r(32 + 12 * 10, 0);
  qsx_list_header(r.data(), 1, "QURYDOCL", 1, static_cast<uint16_t>(r.size()));
  for (int32_t i = 1; i <= 10; ++i) store_u32le(r.data() + qsx_docl_position(i).offset, static_cast<uint32_t>(1000 + i));
  ASSERT_EQ(qsxsd03_put_record(cb, r.data()), 4); // replaces the full record
  cb->sessionCb->lastQuery = 1;
  EXPECT_EQ(errorIdOf([&] { (void)s.call("GETL", "1"); }), reasexc::getExcID("PT001"));
  const uint8_t *out = s.rb()->bytes + 48;
  EXPECT_EQ(load_u32le(out + 52 + 12 * 9), 1010u);
}

TEST_F(ResultLists, GetlRefusals) {
  writeQuery(cb, 1, 5);
  struct Case {
    std::string parms;
    int16_t lastQuery;
    const char *id;
    const char *text;
  } cases[] = {
      {"", 1, "RA002", ""},          {"0", 1, "RA004", "0"},        {"2", 1, "RA004", "2"},
      {"X", 1, "RA003", "X"},        {"*", 0, "RA001", ""},         {"1 0", 1, "RA025", "0"},
      {"1 5-0", 1, "RA026", "5-0"},  {"1 9-3", 1, "RA027", ""},     {"1 abc", 1, "RA025", "abc"},
      {"2", 2, "RA024", "0,2"},
  };
  // The number is checked against lastQuery before the records matter: "2" gives RA004 while
  // lastQuery is 1, but RA024 once it is 2, as query 2 has no records.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.parms);
    cb->sessionCb->lastQuery = c.lastQuery;
    EXPECT_EQ(s.call("GETL", c.parms), 8);
    EXPECT_EQ(s.msgId(), c.id);
    std::string text = c.text;
    EXPECT_EQ(s.msgText(), text + std::string(16 - text.size(), ' '));
  }
}

// Query 6 lies above lastQuery 5, so the range 1-9 is cut to 1-5 with a warning that names both
// numbers, and query 6 keeps its records. With queries 1 to 5 released the count falls to 0.
TEST_F(ResultLists, PurqReleasesQueriesAndLowersTheCount) {
  for (int16_t q = 1; q <= 6; ++q) writeQuery(cb, q, 3);
  cb->sessionCb->lastQuery = 5;
  EXPECT_EQ(s.call("PURQ", "1-9"), 4);
  EXPECT_EQ(s.msgId(), "RA031");
  EXPECT_EQ(s.msgText(), "9,5             ");
  EXPECT_EQ(cb->sessionCb->lastQuery, 0);
  uint8_t key[12], buf[64];
  uint8_t *p = buf;
  for (int16_t q = 1; q <= 6; ++q) {
    SCOPED_TRACE(q);
    qsx_list_key(key, q, "QURESULT", 0);
    EXPECT_EQ(qsxsd02_get_record(cb, key, &p, sizeof buf, 24), q == 6 ? 0 : 4);
    qsx_list_key(key, q, "QURYDOCL", 1);
    EXPECT_EQ(qsxsd02_get_record(cb, key, &p, sizeof buf, 24), q == 6 ? 4 : 4); // 3,032 bytes: rc 4
  }
  // The newest query alone; then refusals.
  cb->sessionCb->lastQuery = 6;
  // The star takes query 6, whose records outlived the first purge. The count drops by one to 5,
  // although queries 1 to 5 are gone already.
  EXPECT_EQ(s.call("PURQ", "*"), 0);
  EXPECT_EQ(cb->sessionCb->lastQuery, 5);
  EXPECT_EQ(s.call("PURQ", "2 abc"), 8);
  EXPECT_EQ(s.msgId(), "RA032");
  EXPECT_EQ(s.call("PURQ", "4-2"), 20);
  EXPECT_EQ(s.msgId(), "RA033");
  EXPECT_EQ(std::string(cb->sessionCb->searchControl->lastCode, 4), "PURQ");
  EXPECT_EQ(cb->sessionCb->searchControl->lastRc, 20);
}

TEST_F(ResultLists, LocateChecksTheOffset) {
  writeQuery(cb, 1, 3);
  std::vector<uint8_t> hand(QSX_DOCL_RECORD, 0);
  // Sequence number -1 matches no record, so the first locate has to read record 1 and reports
  // reason 1.
  qsx_list_header(hand.data(), 1, "QURYDOCL", -1, 0);
  int rc = 0, reason = 0;
  uint8_t *e = qsxpoint_locate(cb, hand.data(), {1, 32}, QSX_DOCL_RECORD, &rc, &reason);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(reason, 1);
  EXPECT_EQ(load_u32le(e), 1001u);
  e = qsxpoint_locate(cb, hand.data(), {1, 44}, QSX_DOCL_RECORD, &rc, &reason);
  EXPECT_EQ(reason, 0); // the record in hand
  EXPECT_EQ(load_u32le(e), 1002u);
  // A missing record is an ordinary result, a null pointer with return code 4, whereas an offset
  // at the record's end, 3032, ends the request.
  EXPECT_EQ(qsxpoint_locate(cb, hand.data(), {5, 32}, QSX_DOCL_RECORD, &rc, &reason), nullptr);
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(errorIdOf([&] { (void)qsxpoint_locate(cb, hand.data(), {1, 3032}, 3032, &rc, &reason); }),
            reasexc::getExcID("PT001"));
}

TEST(PageLists, FirstByteOnlyPageIsGolden) {
  uint8_t map[256] = {};
  map[0] = 0x80;
  QSXPageListWriter w(0, "ACCSOCCL", "IDX1    ");
  ASSERT_TRUE(w.addPage(3, map));
  std::vector<std::vector<uint8_t>> recs = w.encode();
  ASSERT_EQ(recs.size(), 1u);
  // The directory block at 50 has 8 bytes of head and one item of 12, which puts the entry at 70.
  // The entry has 10 bytes before its state, then state, count and one stored byte, 13 in all,
  // which gives 83.
  std::string expect(83, '\0');
  expect[0] = 83;                    // used length; list number 0, sequence 0
  expect.replace(10, 8, "ACCSOCCL");
  expect[32] = 'F';
  expect.replace(36, 8, "IDX1    ");
  expect[48] = 50;                   // first directory block at (0, 50)
  expect[50] = 1;                    // one item, no next block
  expect[59] = 0x18;                 // first document 3 x 2048 = 0x1800
  expect[64] = 70;                   // its entry at (0, 70)
  expect[80] = 'X';                  // entry: state, count byte 0, one byte
  expect[82] = static_cast<char>(0x80);
  EXPECT_EQ(hexOf(recs[0].data(), recs[0].size()), hexOf(expect));
  ASSERT_FALSE(w.addPage(3, map)); // not ascending
  ASSERT_FALSE(w.addState(4, 'X'));
}

TEST(PageLists, RoundTripThroughTheSessionDatasets) {
  SignedOnEngine s;
  ASSERT_TRUE(s.signedOn);
  QSXPageListWriter w(0, "ACCSDELS", "IDX1    ");
  std::vector<QSXPageEntry> expect;
  std::vector<std::vector<uint8_t>> maps;
  for (int32_t p = 0; p < 100; ++p) { // 100 pages: four directory blocks, many records
    std::vector<uint8_t> map(256, 0);
    // Three kinds of page by p % 3: all bytes 0xFF, read back as state 1; one non-zero byte at
    // index p, state X; and all zero, state 0.
    if (p % 3 == 0) map.assign(256, 0xFF);
    else if (p % 3 == 1) map[static_cast<size_t>(p)] = static_cast<uint8_t>(p | 1);
    maps.push_back(map);
    ASSERT_TRUE(w.addPage(p * 2, map.data()));
  }
  std::vector<std::vector<uint8_t>> recs = w.encode();
  EXPECT_GT(recs.size(), 4u);
  // 33 pages and more chain further directory blocks, each at 30 of a new record.
  EXPECT_EQ(load_u16le(recs[0].data() + 50), 32);
  uint16_t nextSeq = load_u16le(recs[0].data() + 52), nextOff = load_u16le(recs[0].data() + 54);
  EXPECT_EQ(nextOff, 30);
  EXPECT_EQ(load_u16le(recs[nextSeq].data() + 30), 32);
  EXPECT_EQ(load_u16le(recs[0].data() + 28), recs.size() - 1);
  for (const auto &r : recs) EXPECT_LE(r.size(), 1024u);
  ASSERT_EQ(w.write(s.cb), 0);
  QSXPageListReader rd(s.cb, 0, "ACCSDELS");
  QSXPageEntry e;
  for (int32_t p = 0; p < 100; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(rd.next(&e), 0);
    EXPECT_EQ(e.page, p * 2);
    char state = p % 3 == 0 ? '1' : p % 3 == 1 ? 'X' : '0';
    EXPECT_EQ(e.state, state);
    if (state == 'X') {
      // Zero bytes behind the last non-zero one are not stored, and the count is one less than the
      // bytes kept: for p = 4 the count is 4 and 5 bytes come back.
      EXPECT_EQ(e.count, p);
      EXPECT_EQ(std::vector<uint8_t>(e.bytes, e.bytes + e.count + 1),
                std::vector<uint8_t>(maps[static_cast<size_t>(p)].begin(),
                                     maps[static_cast<size_t>(p)].begin() + p + 1));
    }
  }
  EXPECT_EQ(rd.next(&e), 1);
  EXPECT_EQ(rd.format(), 'F');
  // An empty list.
  QSXPageListWriter empty(0, "ACCSOCCL", "IDX1    ");
  ASSERT_EQ(empty.write(s.cb), 0);
  QSXPageListReader rd2(s.cb, 0, "ACCSOCCL");
  EXPECT_EQ(rd2.next(&e), 1);
}

TEST(PageLists, DamagedRecordsAreTheReadersFailure) {
  uint8_t map[256] = {};
  map[10] = 1;
  QSXPageListWriter w(0, "ACCSOCCL", "IDX1    ");
  for (int32_t p = 0; p < 3; ++p) ASSERT_TRUE(w.addPage(p, map));
  const std::vector<uint8_t> good = w.encode()[0];
  struct Case {
    const char *name;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"item count above 32", 50, 33},
      {"items past the used length", 50, 30},
      {"entry offset past the record", 58 + 6, 250},
      {"entry offset into the header", 58 + 6, 4},
      {"unknown state", 0, 0}, // patched below: state of the first entry
      {"stored bytes past the record", 1, 0},
      {"pages not ascending", 58 + 12 + 1, 0},
      {"directory at the header", 48, 2},
  };
  // The first item starts at 58, behind the 8-byte head of the directory block, and has its
  // entry's offset at 6. In the entry the state is at 10 and the count at 11, as in the golden
  // page.
  uint16_t entry0 = load_u16le(good.data() + 58 + 6);
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine per case starts with empty datasets, so the put returns 0 and nothing of the
    // case before is carried along.
    SignedOnEngine s;
    ASSERT_TRUE(s.signedOn);
    std::vector<uint8_t> bad = good;
    if (std::string(c.name) == "unknown state") {
      bad[entry0 + 10] = 'Z';
    } else if (std::string(c.name) == "stored bytes past the record") {
      bad[entry0 + 11] = 200;
    } else if (std::string(c.name) == "pages not ascending") {
      // The second item now starts at document 0 like the first, and equal does not count as
      // ascending.
      store_u32le(bad.data() + 58 + 12, 0);
    } else {
      bad[c.at] = c.value;
    }
    std::vector<uint8_t> put = bad;
    store_u16le(put.data(), static_cast<uint16_t>(put.size()));
    ASSERT_EQ(qsxsd03_put_record(s.cb, put.data()), 0);
    QSXPageListReader rd(s.cb, 0, "ACCSOCCL");
    EXPECT_EQ(errorIdOf([&] {
                QSXPageEntry e;
                // Pages before the damage may still be delivered, so the loop reads on until the
                // reader fails; reaching the end without an abend fails the test.
                while (rd.next(&e) == 0) {
                }
              }),
              reasexc::getExcID("PT001"));
  }
}

} // namespace
