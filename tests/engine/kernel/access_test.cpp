// Index access ACCS / LEAV and document id retrieval GLAD on indexes of the test index builder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/access.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sescb.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/qsxtest.h"

namespace {

// Pages of a page list as "page:state[count]" ("0:X0 1:1").
std::string pagesOf(Zebsyscb *cb, const char *name) {
  QSXPageListReader r(cb, 0, name);
  QSXPageEntry e;
  std::string out;
  while (r.next(&e) == 0) {
    out += (out.empty() ? "" : " ") + std::to_string(e.page) + ":" + e.state;
    if (e.state == 'X') out += std::to_string(e.count) + "=" + hexOf(e.bytes, 1);
  }
  return out;
}

class Access : public ::testing::Test {
protected:
  // Builds the fixture into the engine's directory.
  void build(KovFixtureIndex &fx) { ASSERT_EQ(fx.build(1), ""); }
  int accs(const std::string &text) { return s.call("ACCS", text); }
  SignedOnEngine s;
};

TEST_F(Access, SearchAccessBuildsTheDocumentLists) {
  ASSERT_TRUE(s.signedOn);
  KovFixtureIndex fx;
  fx.addLarge(4095);  // page 0 all used but number 0, page 1 full
  fx.markDeleted(3);  // deleted: only the first byte of page 0
  build(fx);
  ASSERT_EQ(accs("S IDX1 A 0 -1 Y"), 0) << s.msgId();
  QSXDBAR *d = s.cb->dbar;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->accessState, 'Q');
  EXPECT_EQ(d->primaryHighest, 4095);
  EXPECT_EQ(d->updateHighest, 4095);
  EXPECT_EQ(std::memcmp(d->updateStamp, d->primaryStamp, 8), 0);
  EXPECT_EQ(d->cv17, 4094);
  EXPECT_EQ(s.cb->documentCounter, 4095);
  EXPECT_EQ(d->canFixOpen, 'Y');
  EXPECT_EQ(pagesOf(s.cb, "ACCSOCCL"), "0:X255=7F 1:1");
  EXPECT_EQ(pagesOf(s.cb, "ACCSDELS"), "0:X0=10 1:0");
  // LEAV naming another index keeps the access; the right one gives it up.
  EXPECT_EQ(s.call("LEAV", "IDX2"), 8);
  EXPECT_EQ(s.msgId(), "AC282");
  ASSERT_NE(s.cb->dbar, nullptr);
  EXPECT_NE(qsxdsa_table(s.cb, "PDOX"), nullptr);
  EXPECT_EQ(s.call("LEAV", "IDX1"), 0);
  EXPECT_EQ(s.cb->dbar, nullptr);
  // The access lists are gone with it.
  EXPECT_EQ(reasonOf([&] { (void)pagesOf(s.cb, "ACCSOCCL"); }), "RA099");
}

TEST_F(Access, UpdateCopyRangesStampsAndCounts) {
  ASSERT_TRUE(s.signedOn);
  struct Case {
    const char *name;
    int64_t primaryHighest, updateHighest;
    bool sameStamp;
    int64_t live;
    int rc;
    const char *msg;
    int32_t readHighest;
  } cases[] = {
      {"update highest at the end of the primary unit", 2100, 4095, false, -1, 0, "     ", 2100},
      {"update highest below it", 2100, 4094, false, -1, 8, "AC240", 0},
      {"update above the primary unit", 2100, 4096, false, -1, 0, "     ", 4096},
      {"update copy not newer", 2100, 4096, true, -1, 8, "AC270", 0},
      {"no documents", 2100, 4096, false, 0, 4, "AC246", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KovFixtureIndex fx;
    fx.addLarge(2100);
    fx.addUpdate("u/1", "alpha");
    fx.primaryValues.highest = c.primaryHighest;
    fx.updateValues.highest = c.updateHighest;
    fx.updateValues.live = c.live;
    if (c.sameStamp) fx.updateValues.stamp = KovFixtureIndex::defaultPrimaryStamp();
    build(fx);
    EXPECT_EQ(accs("S IDX1 A 1 -1 Y"), c.rc);
    EXPECT_EQ(s.msgId(), c.msg);
    if (c.rc != 0) {
      EXPECT_EQ(s.cb->dbar, nullptr);           // a failed access leaves no record
      EXPECT_EQ(qsxdsa_table(s.cb, "PDOX"), nullptr);
      continue;
    }
    ASSERT_NE(s.cb->dbar, nullptr);
    EXPECT_EQ(s.cb->dbar->updateHighest, c.readHighest);
    EXPECT_EQ(s.call("LEAV", "IDX1"), 0);
  }
}

TEST_F(Access, UpdateCopyListsComeFromTheUpdateChains) {
  ASSERT_TRUE(s.signedOn);
  KovFixtureIndex fx;
  fx.add("p/1", "alpha");
  fx.add("p/2", "beta");
  fx.markDeleted(2);
  fx.addUpdate("u/1", "gamma");       // 2048
  fx.addUpdate("u/2", "delta");       // 2049
  fx.markDeleted(2049);
  build(fx);
  ASSERT_EQ(accs("S IDX1 A 1 -1 Y"), 0) << s.msgId();
  EXPECT_EQ(s.cb->dbar->updateHighest, 2049);
  EXPECT_EQ(pagesOf(s.cb, "ACCSOCCL"), "0:X0=60 1:X0=C0");
  EXPECT_EQ(pagesOf(s.cb, "ACCSDELS"), "0:X0=20 1:X0=40");
  EXPECT_NE(qsxdsa_table(s.cb, "UDIC"), nullptr);
  EXPECT_NE(qsxdsa_table(s.cb, "UCOX"), nullptr);
  EXPECT_EQ(s.call("LEAV", "IDX1"), 0);
}

TEST_F(Access, OpeningOrderOptionsAndMissingTables) {
  ASSERT_TRUE(s.signedOn);
  KovFixtureIndex fx;
  fx.add("a", "alpha beta");
  build(fx);
  std::string dir = s.dirs.dir.path();
  // No attribute index: no error. Option 'D' needs the dictionary list (none written).
  ASSERT_EQ(std::remove((dir + "kovadxp1.dat").c_str()), 0);
  (void)std::remove((dir + "kovadxp1.idx").c_str());
  EXPECT_EQ(accs("S IDX1 A 0 -1 Y"), 0) << s.msgId();
  EXPECT_EQ(qsxdsa_table(s.cb, "PADX"), nullptr);
  EXPECT_EQ(s.call("LEAV", "IDX1"), 0);
  EXPECT_EQ(accs("S IDX1 A 0 -1 D"), 8);
  EXPECT_EQ(s.msgId(), "AC237");
  // The n-gram option opens no dictionary tables and builds no existing-numbers list.
  ASSERT_EQ(std::remove((dir + "kovdicp1.dat").c_str()), 0);
  EXPECT_EQ(accs("S IDX1 A 0 -1 Y"), 8);
  EXPECT_EQ(s.msgId(), "AC222");
  int32_t before = s.cb->limSelection;
  EXPECT_EQ(accs("S IDX1 A 0 -1 G"), 0) << s.msgId();
  EXPECT_EQ(s.cb->limSelection, before + 1);
  EXPECT_EQ(pagesOf(s.cb, "ACCSDELS"), "0:0");
  EXPECT_EQ(reasonOf([&] { (void)pagesOf(s.cb, "ACCSOCCL"); }), "RA099");
  EXPECT_EQ(s.call("LEAV", "IDX1"), 0);
  // An update access opens nothing.
  EXPECT_EQ(accs("I IDX1 A 0 -1 Y"), 0);
  ASSERT_NE(s.cb->dbar, nullptr);
  EXPECT_EQ(s.cb->dbar->accessState, 'A');
  EXPECT_EQ(qsxdsa_table(s.cb, "PDOX"), nullptr);
  EXPECT_EQ(s.call("LEAV", "IDX1"), 0);
  // A missing document number index (the n-gram option passes the missing dictionary).
  ASSERT_EQ(std::remove((dir + "kovdixp1.dat").c_str()), 0);
  EXPECT_EQ(accs("S IDX1 A 0 -1 G"), 8);
  EXPECT_EQ(s.msgId(), "AC224");
  EXPECT_EQ(s.cb->dbar, nullptr);
}

TEST(AccessEngine, SignOnThrowsOnAFailedAccess) {
  TestIndexDirs dirs;
  KovFixtureIndex fx;
  fx.addLarge(2100);
  fx.addUpdate("u/1", "alpha");
  fx.updateValues.highest = 4094;
  ASSERT_EQ(fx.build(1), "");
  QSXEngine e;
  e.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_1, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr, QSXACTIVE);
  QSXAccessMode mode{{'S', ' ', 'Y'}};
  EXPECT_EQ(errorIdOf([&] { e.signOnAndAccess(mode); }), 994u);
  EXPECT_EQ(std::string(e.get_requestBlock()->msgId(), 5), "AC240");
}

// GLAD: a signed-on session with a search access to a small index.
class Glad : public Access {
protected:
  void SetUp() override {
    ASSERT_TRUE(s.signedOn);
    KovFixtureIndex fx;
    for (const char *id : {"docs/a.txt", "docs.txt", "adocs/b", "abc", "abcd", "abc/def", "abc/x/y"})
      numbers.push_back(fx.add(id, "alpha beta"));
    build(fx);
    ASSERT_EQ(accs("S IDX1 A 0 -1 Y"), 0) << s.msgId();
  }
  // Registers the entries {number, second word = 100 + number, flag 'f'} of the numbers.
  uint32_t entries(const std::vector<uint32_t> &ns) {
    entryBytes.assign(ns.size() * QSX_GLAD_ENTRY + 1, 0);
    for (size_t i = 0; i < ns.size(); ++i) {
      store_u32le(entryBytes.data() + i * QSX_GLAD_ENTRY, ns[i]);
      store_u32le(entryBytes.data() + i * QSX_GLAD_ENTRY + 4, 100 + ns[i]);
      entryBytes[i * QSX_GLAD_ENTRY + 8] = 'f';
    }
    return qsx_register_block(s.cb, entryBytes.data(), QSX_BLOCK_GLAD_ENTRIES,
                              static_cast<uint32_t>(entryBytes.size()));
  }
  uint32_t patterns(char kind, const std::vector<std::string> &ps) {
    patternBytes.clear();
    for (const std::string &p : ps) {
      patternBytes.push_back(static_cast<char>(p.size() + 2));
      patternBytes.push_back(kind);
      patternBytes += p;
    }
    if (patternBytes.empty()) patternBytes.assign(1, '\0');
    return qsx_register_block(s.cb, &patternBytes[0], QSX_BLOCK_GLAD_PATTERNS,
                              static_cast<uint32_t>(patternBytes.size()));
  }
  // Sends GLAD with a parameter block behind a short text prefix; answers the return code.
  int glad(uint32_t entriesHandle, int32_t count, uint32_t patternHandle = 0, uint32_t capacity = 4096) {
    parms.assign(QSX_GLAD_PARMS, 0);
    store_u32le(parms.data() + 12, entriesHandle);
    store_u32le(parms.data() + 16, static_cast<uint32_t>(count));
    store_u32le(parms.data() + 20, 0xEEEE);
    store_u32le(parms.data() + 24, 0xEEEE);
    store_u32le(parms.data() + 28, patternHandle);
    store_u32le(parms.data() + 32, state);
    store_u32le(parms.data() + 36, static_cast<uint32_t>(patternBytes.size()));
    std::string text = "GLADTEXT" + std::string(reinterpret_cast<char *>(parms.data()), parms.size());
    s.rb()->bytes[Wubsreqb::kFirstCall] = 'f';
    int rc = s.call("GLAD", text, capacity);
    const uint8_t *back = reinterpret_cast<const uint8_t *>(s.engine.get_dataArea()->text) + 8;
    items = load_u32le(back + 20);
    processed = load_u32le(back + 24);
    state = load_u32le(back + 32);
    return rc;
  }
  // The output items as "id/word" (and "+second" with option 'Y').
  std::string output(bool withSecond = false) {
    std::string out;
    const uint8_t *o = s.rb()->bytes + Wubsreqb::kOutput;
    int32_t n = s.rb()->outLength(), at = 0;
    while (at + 2 <= n) {
      uint16_t l = load_u16le(o + at);
      std::string id(reinterpret_cast<const char *>(o + at + 2), l - 2u);
      out += (out.empty() ? "" : " ") + id + "/" + std::to_string(load_u32le(o + at + l));
      at += l + 4;
      if (withSecond) {
        out += "+" + std::to_string(load_u32le(o + at));
        at += 4;
      }
    }
    return out;
  }
  std::vector<uint32_t> numbers;
  std::vector<uint8_t> entryBytes, parms;
  std::string patternBytes;
  uint32_t state = 0, items = 0, processed = 0;
};

TEST_F(Glad, EntriesBecomeIdsWithTheirWords) {
  EXPECT_EQ(glad(entries({1, 4, 2}), 3), 0);
  EXPECT_EQ(output(), "docs/a.txt/2 abc/2 docs.txt/2");
  EXPECT_EQ(items, 3u);
  EXPECT_EQ(processed, 3u);
  // Result-list options: 'Y' adds the second word, 'G' gives it as the word, 'F' puts the flag
  // byte into the word's first byte.
  QSXSearchControl *sc = qsx_search_control(s.cb);
  ASSERT_NE(sc, nullptr);
  sc->resultOption = 'Y';
  EXPECT_EQ(glad(entries({1}), 1), 0);
  EXPECT_EQ(output(true), "docs/a.txt/2+101");
  sc->resultOption = 'G';
  EXPECT_EQ(glad(entries({4}), 1), 0);
  EXPECT_EQ(output(), "abc/104");
  sc->resultOption = 'F';
  EXPECT_EQ(glad(entries({4}), 1), 0);
  EXPECT_EQ(output(), "abc/" + std::to_string('f'));
  sc->resultOption = 0;
  // No entries: empty output and both counts 0.
  EXPECT_EQ(glad(entries({}), 0), 0);
  EXPECT_EQ(s.rb()->outLength(), 0);
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(processed, 0u);
}

// The id files cut to their header block under an open access: the number index names blocks
// the file no longer holds, and so does the id index. Both are damage (rc 8 or an abend), never
// ids that are silently missing from the output.
TEST_F(Glad, CutIdFilesAreDamageNotMissingIds) {
  struct Case {
    const char *file;
    char kind;  // 0: entries by number; 'P': a prefix pattern over the id index
  } cases[] = {{"kovdixp1.dat", 0}, {"kovdexp1.dat", 'P'}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string p = s.dirs.dir.path() + c.file, intact = readFileBytes(p);
    ASSERT_GT(intact.size(), 61440u);
    ASSERT_TRUE(writeFileBytes(p, intact.substr(0, 61440)));
    std::vector<uint32_t> all(numbers.begin(), numbers.end());
    const uint32_t e = entries(all);
    int rc = -1;  // -1: the request abended
    try {
      rc = c.kind ? glad(e, static_cast<int32_t>(all.size()), patterns(c.kind, {"abc/"}))
                  : glad(e, static_cast<int32_t>(all.size()));
    } catch (const QSXException &) {
    }
    EXPECT_TRUE(rc == 8 || rc == -1) << rc << " " << s.msgId() << " " << output();
    ASSERT_TRUE(writeFileBytes(p, intact));
  }
}

TEST_F(Glad, PatternFilters) {
  std::vector<uint32_t> all(numbers.begin(), numbers.end());
  struct Case {
    const char *name;
    char kind;
    std::vector<std::string> patterns;
    const char *ids;
    uint32_t slots;
  } cases[] = {
      {"prefix", 'P', {"docs/"}, "docs/a.txt", 1},
      {"prefix without its separator", 'P', {"docs"}, "docs/a.txt", 1},
      {"exact", 'Q', {"abc"}, "abc", 1},
      {"prefixes prune to the shorter", 'P', {"abc/def/", "abc/"}, "abc/def abc/x/y", 1},
      {"duplicates go", 'P', {"abc/", "abc/"}, "abc/def abc/x/y", 1},
      {"exact patterns keep both", 'Q', {"abc", "abc/def"}, "abc abc/def", 2},
      {"exact with a separator last", 'Q', {"abc/"}, "abc", 1},
      {"a first pattern of length 2 is no filter", 'P', {""}, "docs/a.txt docs.txt adocs/b abc abcd abc/def abc/x/y", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    state = 0;
    EXPECT_EQ(glad(entries(all), static_cast<int32_t>(all.size()), patterns(c.kind, c.patterns)), 0) << s.msgId();
    std::string got;
    std::string out = output();
    // Keep the ids only.
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find(' ', at);
      if (end == std::string::npos) end = out.size();
      std::string item = out.substr(at, end - at);
      got += (got.empty() ? "" : " ") + item.substr(0, item.rfind('/'));
      at = end + 1;
    }
    EXPECT_EQ(got, c.ids);
    EXPECT_EQ(processed, all.size());
    if (c.slots) {
      const uint8_t *st = static_cast<const uint8_t *>(qsx_block_of(s.cb, state, QSX_BLOCK_GLAD_STATE));
      ASSERT_NE(st, nullptr);
      EXPECT_EQ(load_u32le(st + QSX_BLOCK_DATA + 4), c.slots);
    }
  }
  // The state is kept for the series: a second call reuses it.
  state = 0;
  ASSERT_EQ(glad(entries({1}), 1, patterns('P', {"docs/"})), 0);
  uint32_t first = state;
  ASSERT_EQ(glad(entries({2, 1}), 2, patterns('P', {"docs/"})), 0);
  EXPECT_EQ(state, first);
  EXPECT_EQ(output(), "docs/a.txt/2");
}

TEST_F(Glad, EarlyEndsAndRefusals) {
  // A kind other than 'P' and 'Q': severity 8, nothing delivered.
  EXPECT_EQ(glad(entries({1, 2}), 2, patterns('R', {"docs/"})), 8);
  EXPECT_EQ(s.msgId(), "GL004");
  EXPECT_EQ(s.rb()->outLength(), 0);
  EXPECT_EQ(items, 0u);
  // Items beyond the output area (206 bytes of 256): what fits is delivered and counted. One
  // round of the seven ids takes 88 bytes.
  state = 0;
  patternBytes.clear();
  std::vector<uint32_t> rounds;
  for (int k = 0; k < 3; ++k) rounds.insert(rounds.end(), numbers.begin(), numbers.end());
  EXPECT_EQ(glad(entries(rounds), static_cast<int32_t>(rounds.size()), 0, 256), 8);
  EXPECT_EQ(s.msgId(), "GL006");
  EXPECT_EQ(s.rb()->outLength(), 206);
  EXPECT_EQ(items, 16u);
  EXPECT_EQ(processed, 16u);
  // Numbers beyond the work buffer.
  std::vector<uint32_t> many(20000, 1);
  EXPECT_EQ(glad(entries(many), 20000), 8);
  EXPECT_EQ(s.msgId(), "GL005");
  // Stale or foreign handles, a number without document: GLA01.
  uint32_t h = entries({1});
  ASSERT_EQ(qsx_release_block(s.cb, h), 0);
  EXPECT_EQ(reasonOf([&] { (void)glad(h, 1); }), "GLA01");
  uint32_t p = patterns('P', {"docs/"});
  EXPECT_EQ(reasonOf([&] { (void)glad(p, 1); }), "GLA01");
  EXPECT_EQ(reasonOf([&] { (void)glad(entries({1, 2}), 3); }), "GLA01"); // block too short
  state = 77;
  EXPECT_EQ(reasonOf([&] { (void)glad(entries({1}), 1, patterns('P', {"docs/"})); }), "GLA01");
  state = 0;
  EXPECT_EQ(reasonOf([&] { (void)glad(entries({999}), 1); }), "GLA01");
  // A parameter block cut short.
  EXPECT_EQ(s.call("GLAD", "short"), 8);
  EXPECT_EQ(s.msgId(), "GL007");
}

TEST_F(Glad, PatternStatesGoAtSignOff) {
  ASSERT_EQ(glad(entries({1}), 1, patterns('P', {"docs/"})), 0);
  ASSERT_NE(qsx_block_of(s.cb, state, QSX_BLOCK_GLAD_STATE), nullptr);
  EXPECT_EQ(s.call("LEAV", "IDX1"), 0);
  EXPECT_EQ(s.call("SOFF"), 0);
  EXPECT_EQ(qsx_block_of(s.cb, state, QSX_BLOCK_GLAD_STATE), nullptr);
}

} // namespace
