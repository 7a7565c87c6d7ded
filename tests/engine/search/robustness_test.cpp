// Robustness of the search runtime and the storage kernel under what a long run meets: masks and
// ranges that expand to more words than one OR record holds, queries that abend, list numbers
// at their limit, odd files in place of index tables, cut and damaged table files, and abends
// whose reasons must reach the caller. One table row per fault; every request ends in a result
// that a scan of the fixture confirms, or in a clear error, never in a hang or "nothing found".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/search/execution.h"
#include "tests/engine/search/searchtest.h"
#include "tests/engine/search/wordfixture.h"
#include "tests/support/fixtureindex.h"

namespace {

using Docs = std::set<uint32_t>;

// Index: 161 documents "wNNN common" (NNN = 000 ... 160, numbers 1 ... 161) and "x1" with
// "other common" (number 162). "w*" expands to 161 words: one more than an OR record holds.
class Robustness : public SearchSession {
protected:
  static constexpr int kWords = 161;
  void SetUp() override {
    SearchSession::SetUp();
    qsx_search_steps_reset();
    populate();
    ASSERT_EQ(ix.build(1), "");
    qsx_dbar_free(cb);  // the access comes from ACCS
  }
  void TearDown() override {
    qsx_execution_steps_reset();
    (void)engine.call("LEAV", "IDX1");
    SearchSession::TearDown();
  }
  virtual void populate() {
    for (int k = 0; k < kWords; ++k) ix.add(name(k), name(k) + " common");
    ix.add("x1", "other common");
  }
  static std::string name(int k) {
    char id[8];
    std::snprintf(id, sizeof id, "w%03d", k);
    return id;
  }
  static std::string word(const std::string &t) { return W(WordIndex::units(t, false)); }
  static std::string mask(const std::string &t) { return std::string("M") + quoted(WordIndex::units(t)); }
  static std::string range(const std::string &low, const std::string &high) {
    return "(R" + quoted(WordIndex::units(low, false)) + " " + quoted(WordIndex::units(high, false)) + ")";
  }
  // The documents of the words w000 ... w160 from `first` to `last`.
  static Docs wDocs(int first = 0, int last = kWords - 1) {
    Docs d;
    for (int k = first; k <= last; ++k) d.insert(static_cast<uint32_t>(k + 1));
    return d;
  }
  std::string path(const std::string &file) const { return engine.dirs.dir.path() + file; }
  int access() { return engine.call("ACCS", "S IDX1 A 0 -1 Y"); }

  // The documents GETL lists for the query; an abend or an error fails the test.
  Docs found(const std::string &expr) {
    int rc = 0;
    try {
      rc = query(expr);
    } catch (const QSXException &e) {
      ADD_FAILURE() << "abend " << e.errorId();
      return {};
    }
    EXPECT_LE(rc, 4) << msgId() << " " << msgText();
    Docs out;
    for (int r = engine.call("GETL", "*");; r = engine.call("GETL", "")) {
      const uint8_t *o = result();
      const int32_t n = static_cast<int32_t>(load_u32le(o + 48));
      for (int32_t i = 0; i < n; ++i) out.insert(load_u32le(o + 52 + 12 * i));
      if (r != 4 || (engine.rb()->bytes[Wubsreqb::kContinue] & Wubsreqb::kContinues) == 0) break;
    }
    return out;
  }
  // How a request ends: "abend N" (its message number), else "rc R ID" with the message id.
  std::string outcome(const char *code, const std::string &parms) {
    try {
      int rc = engine.call(code, parms);
      return "rc " + std::to_string(rc) + " " + msgId();
    } catch (const QSXException &e) {
      return "abend " + std::to_string(e.errorId());
    }
  }
  // ACCS and then the query: "refused" when ACCS fails, else how the query ends and, for a query
  // that answers, "found N" with its documents found.
  std::string accessAndQuery(const char *code, const std::string &expr) {
    std::string a = outcome("ACCS", "S IDX1 A 0 -1 Y");
    if (a.compare(0, 4, "rc 0") != 0) return "refused";
    std::string q = outcome(code, "IDX1 " + expr);
    if (q.compare(0, 3, "rc ") == 0 && rb()->rc() <= 4)
      q += " found " + std::to_string(load_u32le(result() + QSXResultRecord::kFound));
    return q;
  }
  Wubsreqb *rb() const { return engine.rb(); }
  // accessAndQuery over the index with `file` damaged by `damage`; the file is put back after.
  std::string withDamage(const char *file, const std::function<void(std::string &)> &damage,
                         const char *code, const std::string &expr) {
    const std::string p = path(file), intact = readFileBytes(p);
    std::string bytes = intact;
    damage(bytes);
    if (!writeFileBytes(p, bytes)) return "not written";
    const std::string o = accessAndQuery(code, expr);
    (void)engine.call("LEAV", "IDX1");
    qsx_dbar_free(cb);
    return writeFileBytes(p, intact) ? o : "not put back";
  }

  KovFixtureIndex ix;
};

TEST_F(Robustness, MasksAndRangesOfAnySizeEqualAScan) {
  ASSERT_EQ(access(), 0) << msgId();
  const Docs all = wDocs();
  Docs withoutW005 = all;
  withoutW005.erase(6);
  struct Case {
    const char *name;
    std::string expr;
    Docs expected;
  } cases[] = {
      {"mask alone", mask("w*"), all},
      {"mask under and", mask("w*") + " + " + word("common"), all},
      {"mask under and, second", word("common") + " + " + mask("w*"), all},
      {"mask as the first operand of not", mask("w*") + " ^ " + word("w005"), withoutW005},
      {"range alone", range("w000", "w160"), all},
      {"range under and", range("w000", "w160") + " + " + word("common"), all},
      {"160 words still fit one record", range("w001", "w160"), wDocs(1, 160)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.expr), c.expected);
  }
}

void abendingEvaluation(Zebsyscb *cb) { g_abend_func(cb, "SR430", "X04A3", "test", __LINE__); }

TEST_F(Robustness, EveryWayOutOfAQueryReleasesItsLists) {
  ASSERT_EQ(access(), 0) << msgId();
  // Abends in the evaluation leave no list numbers behind: the next query numbers its lists
  // from the session's last query, and a mask of 161 words is evaluated in full.
  qsx_execution_steps().evaluate = abendingEvaluation;
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("abend " + std::to_string(k));
    EXPECT_THROW(query(mask("w*")), QSXException);
    EXPECT_EQ(sc()->highestList, cb->sessionCb->lastQuery);
    EXPECT_EQ(sc()->argumentList, nullptr);
  }
  qsx_execution_steps_reset();
  EXPECT_EQ(found(mask("w*")), wDocs());
  EXPECT_EQ(found(mask("w*")), wDocs());

  // The list numbers reach their limit after about 1,023 queries kept: the query that passes it
  // ends with the limit's own message, and purging the queries lets the numbering start again.
  int rc = 0;
  for (int k = 0; k < 1100 && rc <= 4; ++k) rc = query(word("other"));
  EXPECT_EQ(rc, 6);
  EXPECT_EQ(msgId(), "SR240");
  EXPECT_GE(cb->sessionCb->lastQuery, 1022);
  EXPECT_EQ(outcome("PURQ", "1-32767"), "rc 4 RA031");
  EXPECT_EQ(cb->sessionCb->lastQuery, 0);
  EXPECT_EQ(found(word("other")), Docs({162}));
  EXPECT_EQ(found(mask("w*")), wDocs());
}

// The table files of copy A, as the fixture writes them.
const char *const kTableFiles[] = {"kovdicp1.dat", "kovdicp1.idx", "kovdoxp1.dat", "kovcoxp1.dat",
                                   "kovdixp1.dat", "kovdixp1.idx", "kovdexp1.dat", "kovdexp1.idx",
                                   "kovadxp1.dat", "kovadxp1.idx", "kovcanp1.dat", "kovfixp1.dat"};

TEST_F(Robustness, OddFilesInPlaceOfTablesAreRefusedAtOnce) {
  struct Odd {
    const char *name;
    std::function<bool(const std::string &)> make;
  } odds[] = {
      {"directory", [](const std::string &p) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"FIFO", [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"link loop", [](const std::string &p) { return ::symlink(p.c_str(), p.c_str()) == 0; }},
      {"device", [](const std::string &p) { return ::symlink("/dev/null", p.c_str()) == 0; }},
  };
  for (const char *file : kTableFiles) {
    const std::string p = path(file), saved = path("saved");
    ASSERT_EQ(::rename(p.c_str(), saved.c_str()), 0) << file;
    for (const Odd &o : odds) {
      SCOPED_TRACE(std::string(file) + " as " + o.name);
      ASSERT_TRUE(o.make(p));
      // A FIFO held the open for ever: the access must end, refused.
      EXPECT_EQ(access(), 8);
      EXPECT_EQ(cb->dbar, nullptr);
      (void)::rmdir(p.c_str());
      (void)::unlink(p.c_str());
    }
    ASSERT_EQ(::rename(saved.c_str(), p.c_str()), 0) << file;
  }
  EXPECT_EQ(access(), 0);
}

// A damaged table file: ACCS refuses it, or the request that reads the damage ends with an
// error; never an answer that finds less than the index holds.
bool failed(const std::string &outcome) {
  return outcome == "refused" || outcome.compare(0, 5, "abend") == 0 ||
         (outcome.compare(0, 3, "rc ") == 0 && std::stoi(outcome.substr(3)) >= 8);
}

TEST_F(Robustness, CutAndDamagedFilesAreErrorsNotEmptyAnswers) {
  auto cutTo = [](size_t keep) { return [keep](std::string &b) { b.resize(std::min(keep, b.size())); }; };
  auto half = [](std::string &b) { b.resize(b.size() / 2); };
  auto put32 = [](size_t at, uint32_t v) { return [at, v](std::string &b) { store_u32le(reinterpret_cast<uint8_t *>(&b[at]), v); }; };
  struct Case {
    const char *name;
    const char *file;
    std::function<void(std::string &)> damage;
    const char *code;
    std::string expr;
  } cases[] = {
      {"dictionary data cut to half", "kovdicp1.dat", half, "QUER", word("common")},
      {"dictionary data cut to nothing", "kovdicp1.dat", cutTo(0), "QUER", word("common")},
      {"dictionary data cut, mask", "kovdicp1.dat", half, "QUER", mask("w1*")},
      // A prefix ("w1*") is expanded from the dictionary; other masks read the candidate blocks.
      {"candidate blocks cut to the header", "kovcanp1.dat", half, "QUER", mask("w1?*")},
      {"candidate blocks cut inside a block", "kovcanp1.dat", cutTo(20000), "QUER", mask("w1?*")},
      {"number index data cut", "kovdixp1.dat", cutTo(61440), "QUEF", word("common")},
      {"highest document number 2^31 - 1", "kovdoxp1.dat", put32(46, 0x7FFFFFFF), "QUER", word("common")},
      {"highest document number beyond the tables", "kovdoxp1.dat", put32(46, 1000000), "QUER", word("common")},
  };
  // The intact index answers every query of the table.
  ASSERT_EQ(accessAndQuery("QUER", word("common")), "rc 0 " + std::string(5, ' ') + " found 162");
  ASSERT_EQ(accessAndQuery("QUER", mask("w1*")), "rc 4 SR239 found 61");
  ASSERT_EQ(accessAndQuery("QUER", mask("w1?*")).compare(0, 10, "rc 4 SR239"), 0);
  ASSERT_EQ(accessAndQuery("QUEF", word("common")).compare(0, 4, "rc 0"), 0);
  (void)engine.call("LEAV", "IDX1");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string o = withDamage(c.file, c.damage, c.code, c.expr);
    EXPECT_TRUE(failed(o)) << o;
  }
}

// 5,000 documents, each with a word of 245 characters ("00000aaa...", "00001bbb...", ...) and
// "common": a dictionary of 83 blocks, whose index has a root page (2048) over two leaves (0 and
// 4096; "common" lies in the second).
class LongWords : public Robustness {
protected:
  void populate() override {
    for (int k = 0; k < 5000; ++k) {
      char head[8];
      std::snprintf(head, sizeof head, "%05d", k);
      ix.add("d" + std::to_string(k), std::string(head) + std::string(240, static_cast<char>('a' + k % 26)) + " common");
    }
  }
};

TEST_F(LongWords, ZeroedIndexPagesAreDamage) {
  ASSERT_EQ(readFileBytes(path("kovdicp1.idx")).size(), 3u * 2048);
  ASSERT_EQ(accessAndQuery("QUER", word("common")), "rc 0 " + std::string(5, ' ') + " found 5000");
  (void)engine.call("LEAV", "IDX1");
  for (size_t page : {2048u, 4096u}) {
    SCOPED_TRACE("page " + std::to_string(page));
    auto zero = [page](std::string &b) { std::fill(b.begin() + static_cast<long>(page), b.begin() + static_cast<long>(page) + 2048, '\0'); };
    const std::string o = withDamage("kovdicp1.idx", zero, "QUER", word("common"));
    EXPECT_TRUE(failed(o)) << o;
  }
}

// Flipped bytes at the start of each occurrence-table block, on an index whose lists run over
// many blocks: every query ends, with an answer or an error.
class DamagedBlocks : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    qsx_search_steps_reset();
    ix.addLarge(5000);
    ASSERT_EQ(ix.build(1), "");
    qsx_dbar_free(cb);
  }
  void TearDown() override {
    (void)engine.call("LEAV", "IDX1");
    SearchSession::TearDown();
  }
  KovFixtureIndex ix;
};

TEST_F(DamagedBlocks, EveryQueryEndsOverFlippedBlockStarts) {
  const std::string p = engine.dirs.dir.path() + "kovdoxp1.dat", intact = readFileBytes(p);
  ASSERT_GT(intact.size(), 4u * 2048);
  auto w = [](const char *t) { return W(WordIndex::units(t, false)); };
  const std::string queries[] = {w("every"), w("even") + " + " + w("r4"), w("odd") + " A0 " + w("r3"),
                                 w("c07") + " | " + w("r5")};
  for (size_t block = 2048; block < intact.size(); block += 2048) {
    for (size_t at : {block, block + 3, block + 14, block + 15, block + 16}) {
      for (uint8_t x : {0xFF, 0x80, 0x01}) {
        std::string bytes = intact;
        bytes[at] = static_cast<char>(bytes[at] ^ x);
        ASSERT_TRUE(writeFileBytes(p, bytes));
        try {
          if (engine.call("ACCS", "S IDX1 A 0 -1 Y") == 0)
            for (const std::string &q : queries) {
              try {
                (void)engine.call("QUER", "IDX1 " + q);
              } catch (const QSXException &) {
                // A damaged list ends the query with an abend; the session goes on.
              }
            }
        } catch (const QSXException &) {
        }
        (void)engine.call("LEAV", "IDX1");
        qsx_dbar_free(cb);
      }
    }
  }
  ASSERT_TRUE(writeFileBytes(p, intact));
}

TEST_F(Robustness, AbendsReachTheCallerWithTheirOwnReason) {
  ASSERT_EQ(access(), 0) << msgId();
  // A masked word is no term of a ranked collection: QUEF abends with the collection build's
  // own reason, not as an unknown one.
  try {
    (void)query(mask("w0*"), "QUEF");
    ADD_FAILURE() << "no abend";
  } catch (const QSXException &e) {
    EXPECT_EQ(e.errorId(), reasexc::getExcID("GU00"));
    EXPECT_NE(e.errorId(), static_cast<unsigned long>(QSX_MSG_EXC_ID_NOT_FOUND));
  }
  // The runtime's other abend ids are known too.
  for (const char *id : {"GU00", "BR090", "BR190", "SR621", "SR622", "SR623", "SR624", "SR625", "SR626"}) {
    SCOPED_TRACE(id);
    EXPECT_NE(reasexc::getExcID(id), static_cast<unsigned long>(QSX_MSG_EXC_ID_NOT_FOUND));
  }
}

} // namespace
