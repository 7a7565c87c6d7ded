// The search driver through VLTsearchIndex: operators, ranking, scopes, limits, frequency files,
// the search handle, over small fixture indexes with and without a secondary part. Words are runs
// of digits: they are found through the part's n-gram keys.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "common/fs/plainfile.h"
#include "ngram/search/vltcombine.h"
#include "tests/ngram/search/searchfix.h"

namespace {

std::string hex8(const std::string &bytes) {
  static const char *d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string(1, d[c >> 4]) + d[c & 15];
  return out;
}

class VltDriverTest : public VltSearchFixture {
protected:
  ~VltDriverTest() override {
    VLT_STATUS s;
    for (void *h : keep_) VLTsearchIndex_ReleaseResult(h, &s);
    VLTsearchIndex_Release(&handle_, &st_);
  }

  struct Query {
    std::vector<std::string> words;
    std::string order;
    int resType = 2;
    int32_t discon = 0;
    VLT_RANKINFO *rank = nullptr;
    VLT_RESULT *scope = nullptr;
    const char *freq = nullptr;
    bool workDir = false;
    int32_t memory = 0;
    const char *fileName = "out.res";
    std::vector<char> types;  // per word: 'W' (default) or 'B'
    int32_t rangenum = 0;     // range restriction of the first word
    std::vector<VLT_RANGE> ranges;
    int16_t dlmno = 0;
  };

  static Query Q(std::vector<std::string> words, std::string order, int resType = 2, int32_t discon = 0,
                 VLT_RANKINFO *rank = nullptr, VLT_RESULT *scope = nullptr) {
    Query q;
    q.words = std::move(words);
    q.order = std::move(order);
    q.resType = resType;
    q.discon = discon;
    q.rank = rank;
    q.scope = scope;
    return q;
  }

  // Runs a structured search into `res` (kept for release at the end of the test).
  void search(const Query &q, VLT_RESULT *res, std::vector<VLT_STRUCTWORD> *words = nullptr) {
    std::vector<VLT_STRUCTWORD> local;
    std::vector<VLT_STRUCTWORD> &w = words ? *words : local;
    w.assign(q.words.size(), VLT_STRUCTWORD{});
    for (size_t i = 0; i < q.words.size(); ++i) {
      std::memset(&w[i], 0, sizeof w[i]);
      w[i].type = static_cast<uint8_t>(i < q.types.size() ? q.types[i] : 'W');
      w[i].casesens = 'N';
      w[i].precision = 100;
      w[i].wordp = q.words[i].c_str();
      w[i].wordlen = static_cast<int16_t>(q.words[i].size());
    }
    if (!w.empty()) {
      w[0].rangenum = q.rangenum;
      w[0].range = const_cast<VLT_RANGE *>(q.ranges.data());
      w[0].range_dlmno = q.dlmno;
    }
    VLT_COND cond;
    std::memset(&cond, 0, sizeof cond);
    cond.scope = q.scope;
    cond.discon_count = q.discon;
    cond.codepage = 7;
    cond.cond_type = 3;
    cond.struct_num = static_cast<int32_t>(w.size());
    cond.struct_word = w.data();
    cond.struct_order = q.order.c_str();
    cond.frqfn = q.freq;
    std::memset(res, 0, sizeof *res);
    res->res_type = static_cast<uint8_t>(q.resType);
    res->res_dataform = 1;
    res->res_handle_memory = q.memory;
    std::string file = dir() + "/" + q.fileName;
    if (q.resType == 1) std::strncpy(res->res_fname, file.c_str(), sizeof res->res_fname - 1);
    std::string wd = dir();
    VLTsearchIndex(&handle_, "abc", dir().c_str(), q.workDir ? wd.c_str() : nullptr, cond, q.rank, nullptr, nullptr,
                   res, &st_);
    if (res->res_type == 2 && res->res_handle) keep_.push_back(res->res_handle);
  }

  std::string rc() const { return std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode); }

  // The documents of a memory result, walked with LookResult_Doc(-1), as "d d d".
  static std::string docs(VLT_RESULT *r) {
    if (!r->res_handle) return "";
    VLT_STATUS s;
    VLTsearchIndex_OpenResult(r->res_handle, nullptr, &s);
    if (s.retcode != 0) return "open " + std::to_string(s.retcode);
    std::string out;
    for (;;) {
      VLT_OCC *o = nullptr;
      int32_t n = 0;
      float score = 0;
      int32_t d = VLTsearchIndex_LookResult_Doc(r->res_handle, -1, &o, &n, &score, nullptr, &s);
      if (s.retcode == 123) break;
      if (s.retcode != 0 || d < 0 || n <= 0) return out + "error " + std::to_string(s.retcode);
      out += (out.empty() ? "" : " ") + std::to_string(o[0].occ_doc);
    }
    VLTsearchIndex_CloseResult(r->res_handle, nullptr, &s);
    return out;
  }

  // All hits of a memory result as "doc:pos/len".
  static std::string hits(VLT_RESULT *r) {
    if (!r->res_handle) return "";
    VLT_STATUS s;
    VLTsearchIndex_OpenResult(r->res_handle, nullptr, &s);
    std::vector<VLT_OCC> all(static_cast<size_t>(r->result_occnum) + 1);
    int32_t got = VLTsearchIndex_GetResult(r->res_handle, 0, r->result_occnum, all.data(), nullptr, nullptr, &s);
    VLTsearchIndex_CloseResult(r->res_handle, nullptr, &s);
    std::string out;
    for (int32_t i = 0; i < got; ++i)
      out += std::to_string(all[static_cast<size_t>(i)].occ_doc) + ":" + std::to_string(all[static_cast<size_t>(i)].occ_pos) + "/" +
             std::to_string(all[static_cast<size_t>(i)].occ_len) + " ";
    return out;
  }

  // Documents 1-4: 1111 and 2222 together in one sentence (1), 1111 alone (2), both in different
  // sentences (3), neither (4). With `split` documents 3 and 4 go to a secondary part.
  void operatorIndex(bool split) {
    std::vector<std::pair<int32_t, std::string>> a = {{1, "1111 2222 3333"}, {2, "1111 4444"}};
    std::vector<std::pair<int32_t, std::string>> b = {{3, "2222 5555. 1111"}, {4, "6666"}};
    if (!split) a.insert(a.end(), b.begin(), b.end());
    build(a);
    if (split) build(b, 'A');
  }

  // Builds the index with block length `block` (0: none) and checks that it is blocked or not.
  void buildBlocked(const std::vector<std::pair<int32_t, std::string>> &docs, int32_t block) {
    block_ = block;
    build(docs);
    VLT_STATUS s;
    VLT_SEARCHINFO info;
    VLT_SEARCHHANDLE *h = nullptr;
    ASSERT_EQ(vlt_OpenSearch(&h, "abc", dir().c_str(), vlt_TextLetters, nullptr, &info, &s), 0);
    EXPECT_EQ(h->part[VLT_PART_PRIM].hdr.blockLength > 0, block != 0);
    vlt_ReleaseSearch(&h, &s);
  }

  // Each case's hits, searched as it is and with a range on its first word (which has every hit
  // checked one at a time in the combination): both ways give the same hits.
  struct HitCase {
    std::vector<std::string> words;
    const char *order;
    const char *hits;
  };
  void expectHits(const std::vector<HitCase> &cases) {
    for (bool range : {false, true}) {
      for (const HitCase &c : cases) {
        SCOPED_TRACE(std::string(c.order) + (range ? " range" : ""));
        Query q = Q(c.words, c.order);
        if (range) q.rangenum = 1, q.ranges = {{1, 5}};  // units of boundary 0: the whole document
        VLT_RESULT r;
        search(q, &r);
        EXPECT_EQ(rc(), "0/0");
        EXPECT_EQ(hits(&r), c.hits);
      }
    }
  }

  VLT_SEARCHHANDLE *handle_ = nullptr;
  VLT_STATUS st_{};
  std::vector<void *> keep_;  // result handles released at the end
};

TEST_F(VltDriverTest, OperatorsOverOneAndTwoParts) {
  struct Case {
    const char *order;
    const char *docs;
    const char *rc;
  };
  const Case cases[] = {
      {"1 * 2", "1 3", "0/0"},   {"1 + 2", "1 2 3", "0/0"}, {"1 - 2", "2", "0/0"},
      {"2 - 1", "", "0/0"},      {"1 *0 2", "1", "0/0"},    {"1 *32 2", "1 3", "0/0"},
      {"1 *33 2", "", "28/108"}, {"(1 + 2) - 3", "2 3", "0/0"},
  };
  for (bool split : {false, true}) {
    operatorIndex(split);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.order) + (split ? " split" : ""));
      VLT_RESULT r;
      search(Q({"1111", "2222", "3333"}, c.order), &r);
      EXPECT_EQ(rc(), c.rc);
      EXPECT_EQ(docs(&r), c.docs);
      EXPECT_EQ(st_.processed_index, 0x80);
      if (std::string(c.rc) == "0/0") {
        EXPECT_EQ(r.flags15 & 0x80, 0x80);
      }
    }
  }
}

// A term's value in the last document of the primary part must not carry into the secondary
// part: each part's Boolean combination equals that of one merged part.
TEST_F(VltDriverTest, BooleanOperatorsCombineWithinEachPart) {
  const std::vector<std::pair<int32_t, std::string>> first = {{1, "alpha beta"}, {2, "alpha"}};
  const std::vector<std::pair<int32_t, std::string>> second = {{4, "alpha"}, {5, "beta"}, {6, "gamma"}};
  struct Case {
    const char *order;
    const char *docs;
  };
  const Case cases[] = {{"1 * 2", "1"}, {"3 * 2", ""}, {"1 - 2", "2 4"}, {"(1 + 3) - 2", "2 4 6"},
                        {"1 *0 2", "1"}, {"3 + 2", "1 5 6"}};
  for (bool split : {false, true}) {
    std::vector<std::pair<int32_t, std::string>> a = first;
    if (!split) a.insert(a.end(), second.begin(), second.end());
    build(a);
    if (split) build(second, 'A');
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.order) + (split ? " split" : ""));
      VLT_RESULT r;
      search(Q({"alpha", "beta", "gamma"}, c.order), &r);
      EXPECT_EQ(rc(), "0/0");
      EXPECT_EQ(docs(&r), c.docs);
    }
  }
}

// A hit on the last position of a document in a blocked part belongs to that document (the
// search once spun on it); one-character terms at the end of documents give the unblocked hits.
TEST_F(VltDriverTest, BlockedHitsOnTheLastPositionOfADocument) {
  const std::vector<std::pair<int32_t, std::string>> docs = {
      {1, "hello x"}, {2, "y z"}, {3, "x"}, {4, "z y x"}, {5, "0 z"}, {7, "a 0"}};
  const char *words[] = {"x", "z", "0", "y", "hello"};
  std::vector<std::string> results[2];
  for (int blocked = 0; blocked < 2; ++blocked) {
    buildBlocked(docs, blocked ? -1 : 0);  // -1: the default block length
    if (HasFatalFailure()) return;
    for (const char *w : words) {
      VLT_RESULT r;
      search(Q({w}, "1"), &r);
      EXPECT_EQ(rc(), "0/0") << w;
      results[blocked].push_back(std::string(w) + ": " + hits(&r));
    }
  }
  for (size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[1][i], results[0][i]);
  EXPECT_EQ(results[0][0], "x: 1:6/1 3:1/1 4:3/1 ");
}

// Proximity with more operands than a fixed table would hold: every operand counts.
TEST_F(VltDriverTest, ProximityWithManyOperands) {
  build({{1, "1111 2222"}, {2, "1111"}, {3, "2222. 1111"}});
  for (int n : {64, 65, 100}) {
    SCOPED_TRACE(n);
    std::vector<std::string> words;
    std::string order;
    for (int i = 0; i < n; ++i) {
      words.push_back(i == n - 1 ? "2222" : "1111");
      order += (i ? " *0 " : "") + std::to_string(i + 1);
    }
    VLT_RESULT r;
    search(Q(words, order), &r);
    EXPECT_EQ(rc(), "0/0");
    EXPECT_EQ(docs(&r), "1");
    // The same through the query language.
    std::string query;
    for (const std::string &w : words) query += (query.empty() ? "" : " *0 ") + w;
    int32_t found = 0, occs = 0;
    VLTsearchQuery(query.c_str(), "abc", dir().c_str(), "many.res", dir().c_str(), 7, nullptr, 0, &found, &occs, &st_);
    EXPECT_EQ(rc(), "0/0");
    EXPECT_EQ(resultFileDocs(dir() + "/many.res"), "1");
  }
}

TEST_F(VltDriverTest, WordsWithLettersGoToTheMatchers) {
  build({{1, "alpha beta. gamma"}, {2, "beta gamma"}, {3, "Gamma 1234"}});
  struct Case {
    const char *order;
    const char *docs;
  };
  const Case cases[] = {{"1", "1 2"}, {"1 * 2", "1 2"}, {"1 *0 2", "2"}, {"2 - 1", "3"}, {"2 + 3", "1 2 3"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.order);
    VLT_RESULT r;
    search(Q({"beta", "gamma", "1234"}, c.order), &r);
    EXPECT_EQ(rc(), "0/0");
    EXPECT_EQ(docs(&r), c.docs);
  }
}

// The hits of a document come out by position, then length, then term, however the terms'
// hits interleave, and repeats are dropped.
TEST_F(VltDriverTest, HitsOfSeveralTermsInterleaveByPositionAndLength) {
  build({{1, "1111 11 111"}, {2, "11"}, {3, "111 1111"}});
  expectHits({
      {{"11", "1111"}, "1 + 2", "1:1/2 1:1/4 1:2/2 1:3/2 1:6/2 1:9/2 1:10/2 2:1/2 3:1/2 3:2/2 3:5/2 3:5/4 3:6/2 3:7/2 "},
      {{"1111", "11"}, "1 + 2", "1:1/2 1:1/4 1:2/2 1:3/2 1:6/2 1:9/2 1:10/2 2:1/2 3:1/2 3:2/2 3:5/2 3:5/4 3:6/2 3:7/2 "},
      {{"111", "11", "111"}, "1 * 2 * 3", "1:1/2 1:1/3 1:2/2 1:2/3 1:3/2 1:6/2 1:9/2 1:9/3 1:10/2 3:1/2 3:1/3 3:2/2 3:5/2 3:5/3 3:6/2 3:6/3 3:7/2 "},
      {{"1111", "111"}, "1 - 2", ""},
      {{"11", "1111"}, "1 - 2", "2:1/2 "},
  });
}

// A search of one term is combined while the term is evaluated (unless a range asks for the
// combination step): both ways give the same hits, for a word whose case forms are separate
// vocabulary words, a phrase of words and a run of digits.
TEST_F(VltDriverTest, OneTermGivesTheHitsOfTheCombination) {
  build({{1, "Gamma beta gamma GAMMA beta. gamma"}, {2, "beta"}, {3, "GAMMA Beta 11 1111"}});
  expectHits({
      {{"gamma"}, "1", "1:1/5 1:10/5 1:15/5 1:25/5 3:1/5 "},
      {{"gamma beta"}, "1", "1:1/9 1:15/9 3:1/9 "},
      {{"11"}, "1", "3:10/2 3:13/2 3:14/2 3:15/2 "},
  });
}

// A word repeated in a query is searched once and its hits serve every copy; the result is that
// of separate copies.
TEST_F(VltDriverTest, RepeatedWordsShareTheirHits) {
  build({{1, "1111 2222 1111"}, {2, "1111"}, {3, "2222. 1111 3333 2222"}});
  expectHits({
      {{"1111", "2222", "1111"}, "1 * 2 * 3", "1:1/4 1:6/4 1:11/4 3:1/4 3:7/4 3:17/4 "},
      {{"1111", "2222", "1111", "2222"}, "1 *0 2 *0 3 *0 4", "1:1/4 1:6/4 1:11/4 3:7/4 3:17/4 "},
      {{"2222", "1111", "2222"}, "(1 + 2) - 3", "2:1/4 "},
      {{"1111", "3333", "1111", "1111"}, "(1 * 2) + (3 * 4)", "1:1/4 1:11/4 2:1/4 3:7/4 3:12/4 "},
  });
}

// The words after the first of a NOT tell only whether a document holds them: the documents
// and hits found are the same whether or not their hits are counted for the caller, and the
// counters, when asked for, hold every hit of every word.
TEST_F(VltDriverTest, NotOperandsFindTheSameDocumentsAndCountEveryHit) {
  build({{1, "1111 2222 2222 2222"}, {2, "1111 3333"}, {3, "2222 1111 2222 3333 2222"}, {4, "1111"}});
  struct Case {
    const char *order;
    const char *hits;
    const char *counts;  // hits of words 1, 2 and 3
  };
  const Case cases[] = {{"1 - 2", "2:1/4 4:1/4 ", "4 6 -1"},  // word 3 is no term
                        {"1 - (2 + 3)", "4:1/4 ", "4 6 2"},
                        {"1 - (2 * 3)", "1:1/4 2:1/4 4:1/4 ", "4 6 2"},
                        {"(1 - 2) + 3", "2:1/4 2:6/4 3:16/4 4:1/4 ", "4 6 2"},
                        {"1 - (2 *0 3)", "1:1/4 2:1/4 4:1/4 ", "4 6 2"}};
  for (bool counted : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.order) + (counted ? " counted" : ""));
      int32_t counts[3] = {-1, -1, -1};
      std::vector<VLT_STRUCTWORD> w;
      VLT_RESULT r;
      Query q = Q({"1111", "2222", "3333"}, c.order);
      if (counted) {
        // The counters go with the result record: set them after search() cleared it.
        std::vector<std::string> words = q.words;
        std::vector<VLT_STRUCTWORD> sw(3);
        for (size_t i = 0; i < 3; ++i) {
          std::memset(&sw[i], 0, sizeof sw[i]);
          sw[i].type = 'W';
          sw[i].casesens = 'N';
          sw[i].precision = 100;
          sw[i].wordp = words[i].c_str();
          sw[i].wordlen = 4;
        }
        VLT_COND cond;
        std::memset(&cond, 0, sizeof cond);
        cond.codepage = 7;
        cond.cond_type = 3;
        cond.struct_num = 3;
        cond.struct_word = sw.data();
        cond.struct_order = c.order;
        std::memset(&r, 0, sizeof r);
        r.res_type = 2;
        r.res_dataform = 1;
        r.term_count_max = 3;
        r.term_count = counts;
        VLTsearchIndex(&handle_, "abc", dir().c_str(), nullptr, cond, nullptr, nullptr, nullptr, &r, &st_);
        if (r.res_handle) keep_.push_back(r.res_handle);
        EXPECT_EQ(std::to_string(counts[0]) + " " + std::to_string(counts[1]) + " " + std::to_string(counts[2]),
                  c.counts);
      } else {
        search(q, &r, &w);
      }
      EXPECT_EQ(rc(), "0/0");
      EXPECT_EQ(hits(&r), c.hits);
    }
  }
}

TEST_F(VltDriverTest, RangesRestrictHitsToUnits) {
  // Boundaries of number 1 before "2222" and "3333": units [1,6), [6,16), [16,...).
  bounds(1, {5, 15}, 1);
  build({{1, "1111 2222 1111 3333 1111"}, {2, "1111"}});
  struct Case {
    const char *name;
    int32_t rangenum;
    std::vector<VLT_RANGE> ranges;
    const char *hits;
  };
  const Case cases[] = {
      {"none", 0, {}, "1:1/4 1:11/4 1:21/4 2:1/4 "},
      {"even units", -1, {}, "1:11/4 "},
      {"units 2-3", 1, {{2, 3}}, "1:11/4 1:21/4 "},
      {"unit 3 and a reversed range", 2, {{3, 3}, {9, 4}}, "1:21/4 "},
      {"unit 1: a document without boundaries is unit 1", 1, {{1, 1}}, "1:1/4 2:1/4 "},
      {"past every unit", 1, {{5, 9}}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Query q = Q({"1111"}, "1");
    q.rangenum = c.rangenum;
    q.ranges = c.ranges;
    q.dlmno = 1;
    VLT_RESULT r;
    search(q, &r);
    EXPECT_EQ(rc(), "0/0");
    EXPECT_EQ(hits(&r), c.hits);
  }
  // Proximity in units of boundary number 1.
  VLT_RESULT p;
  search(Q({"2222", "1111", "3333"}, "(1 *1 2) * (2 *1 3)"), &p);
  EXPECT_EQ(docs(&p), "1");
  VLT_RESULT none;
  search(Q({"2222", "3333"}, "1 *1 2"), &none);
  EXPECT_EQ(none.result_docnum, 0);
}

// A blocked part stores (block, offset) hits; the results name documents and positions exactly as
// an unblocked part does.
TEST_F(VltDriverTest, BlockedPartsGiveTheSameResults) {
  std::vector<std::pair<int32_t, std::string>> docs;
  for (int32_t d = 1; d <= 9; ++d)
    docs.push_back({d, d % 3 == 0 ? "delta 1111. alpha" : d % 2 ? "alpha beta 1111 gamma" : "beta delta"});
  const char *orders[] = {"1", "1 * 2", "1 - 2", "2 *0 3", "(1 + 3) - 2", "4"};
  std::vector<std::string> results[2];
  for (int blocked = 0; blocked < 2; ++blocked) {
    bounds(5, {6}, 1);
    buildBlocked(docs, blocked ? 40 : 0);
    if (HasFatalFailure()) return;
    for (const char *order : orders) {
      VLT_RESULT r;
      search(Q({"alpha", "beta", "1111", "delta"}, order), &r);
      EXPECT_EQ(rc(), "0/0") << order;
      results[blocked].push_back(std::string(order) + ": " + hits(&r));
    }
    // A range in units of boundary number 1 (document 5 has a boundary before "beta").
    Query q = Q({"beta"}, "1");
    q.rangenum = 1;
    q.ranges = {{2, 2}};
    q.dlmno = 1;
    VLT_RESULT r;
    search(q, &r);
    results[blocked].push_back("range: " + hits(&r));
    // A file result fed back as a BACKREF term.
    VLT_RESULT f, b;
    search(Q({"gamma"}, "1", 1), &f);
    Query back = Q({dir() + "/out.res", "alpha"}, "1 * 2");
    back.types = {'B', 'W'};
    search(back, &b);
    EXPECT_EQ(rc(), "0/0");
    results[blocked].push_back("backref: " + hits(&b));
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[1][i], results[0][i]);
  EXPECT_EQ(results[0][0], "1: 1:1/5 3:11/5 5:1/5 6:11/5 7:1/5 9:11/5 ");
  EXPECT_EQ(results[0][6], "range: 5:6/4 ");
}

TEST_F(VltDriverTest, ProgramShapesTheConversionCannotMakeAreRefused) {
  operatorIndex(false);
  VLT_SEARCHINFO info;
  ASSERT_EQ(vlt_OpenSearch(&handle_, "abc", dir().c_str(), vlt_TextLetters, nullptr, &info, &st_), 0);
  EXPECT_EQ(info.codepage, 7);
  std::vector<vlt_uchar> w;
  VLT_TERM t = word(&w, "1111");
  t.charWidth = 2;
  int32_t one[1] = {0}, two[1] = {1};
  VLT_OPNODE ops[2];
  std::memset(ops, 0, sizeof ops);
  ops[0].Operator.op = 'O';
  ops[0].count = 1;
  ops[0].operandNo = one;
  ops[0].number = 1;
  ops[1] = ops[0];
  ops[1].operandNo = two;
  ops[1].number = 2;
  VLT_RESULT r;
  std::memset(&r, 0, sizeof r);
  r.res_type = 2;
  r.res_dataform = 1;
  EXPECT_EQ(VLT_Search(handle_, &r, 1, &t, 2, ops, nullptr, nullptr, 0, 0, 0, nullptr, &st_), 28);
  EXPECT_EQ(st_.errcode, 134);
  struct Bad {
    const char *name;
    void (*edit)(VLT_TERM &, VLT_OPNODE &, VLT_RESULT &);
    const char *rc;
  };
  const Bad bad[] = {
      {"op", [](VLT_TERM &, VLT_OPNODE &o, VLT_RESULT &) { o.Operator.op = 'X'; }, "28/107"},
      {"kind", [](VLT_TERM &t, VLT_OPNODE &, VLT_RESULT &) { t.type = 'Q'; }, "2/109"},
      {"flags", [](VLT_TERM &t, VLT_OPNODE &, VLT_RESULT &) { t.optflags = 2; }, "2/159"},
      {"precision", [](VLT_TERM &t, VLT_OPNODE &, VLT_RESULT &) { t.precision = 101; }, "26/111"},
      {"range", [](VLT_TERM &t, VLT_OPNODE &, VLT_RESULT &) { t.rangenum = -2; }, "27/112"},
      {"start", [](VLT_TERM &t, VLT_OPNODE &, VLT_RESULT &) { t.start_option = 'X'; }, "32/113"},
      {"field+range", [](VLT_TERM &t, VLT_OPNODE &, VLT_RESULT &) { t.fld_number = 2, t.rangenum = -1, t.range_dlmno = 1; }, "120/0"},
      {"res type", [](VLT_TERM &, VLT_OPNODE &, VLT_RESULT &r) { r.res_type = 3; }, "2/132"},
      {"dataform", [](VLT_TERM &, VLT_OPNODE &, VLT_RESULT &r) { r.res_dataform = 0; }, "2/133"},
      {"file name", [](VLT_TERM &, VLT_OPNODE &, VLT_RESULT &r) { r.res_type = 1; }, "35/103"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    VLT_TERM t2 = t;
    VLT_OPNODE o = ops[0];
    VLT_RESULT r2 = r;
    b.edit(t2, o, r2);
    (void)VLT_Search(handle_, &r2, 1, &t2, 1, &o, nullptr, nullptr, 0, 0, 0, nullptr, &st_);
    EXPECT_EQ(rc(), b.rc);
  }
}

TEST_F(VltDriverTest, RankingOrdersByScoreThenDocumentAndCannotServeAsScope) {
  build({{1, "1111 4444"}, {2, "1111 2222 2222"}, {3, "2222 1111"}, {4, "1111"}, {5, "3333"}});
  uint8_t rankdoc[16 * 10] = {};
  VLT_RANKINFO ri;
  std::memset(&ri, 0, sizeof ri);
  ri.rankcount = 10;
  ri.rankdoc = rankdoc;
  ri.weight_option = 0x10;
  ri.howto_operate = 'F';
  VLT_RESULT r;
  search(Q({"1111", "2222"}, "1 + 2", 2, 0, &ri), &r);
  ASSERT_EQ(rc(), "0/0");
  EXPECT_EQ(r.result_docnum, 4);
  // Both terms first (document 2 has more of 2222), then the one-term documents by number.
  EXPECT_EQ(docs(&r), "2 3 1 4");
  for (int k = 0; k < 4; ++k) {
    int32_t doc = static_cast<int32_t>(load_u32le(rankdoc + 16 * k));
    EXPECT_EQ(doc, std::vector<int>({2, 3, 1, 4})[static_cast<size_t>(k)]);
    float score;
    uint32_t bits = load_u32le(rankdoc + 16 * k + 4);
    std::memcpy(&score, &bits, 4);
    EXPECT_GT(score, 0.0f);
    if (k > 0) {
      float prev;
      bits = load_u32le(rankdoc + 16 * (k - 1) + 4);
      std::memcpy(&prev, &bits, 4);
      EXPECT_GE(prev, score);
    }
  }
  EXPECT_EQ(r.flags15 & 0x80, 0);
  // A ranked result as scope.
  VLT_RESULT s;
  search(Q({"1111"}, "1", 2, 0, nullptr, &r), &s);
  EXPECT_EQ(rc(), "127/139");
  // The best 2 only.
  ri.rankcount = 2;
  VLT_RESULT b;
  search(Q({"1111", "2222"}, "1 + 2", 2, 0, &ri), &b);
  EXPECT_EQ(docs(&b), "2 3");
}

TEST_F(VltDriverTest, ScopesRestrictTheSearch) {
  operatorIndex(true);
  VLT_RESULT scope;
  search(Q({"2222"}, "1"), &scope);
  ASSERT_EQ(docs(&scope), "1 3");
  VLT_RESULT r;
  search(Q({"1111"}, "1", 2, 0, nullptr, &scope), &r);
  EXPECT_EQ(rc(), "0/0");
  EXPECT_EQ(docs(&r), "1 3");
  // The caller's own reading of the scope is not disturbed.
  EXPECT_EQ(docs(&scope), "1 3");
  // A memory scope without documents: an empty result.
  VLT_RESULT none, e;
  search(Q({"9999"}, "1"), &none);
  ASSERT_EQ(none.result_docnum, 0);
  search(Q({"1111"}, "1", 2, 0, nullptr, &none), &e);
  EXPECT_EQ(rc(), "0/0");
  EXPECT_EQ(e.result_docnum, 0);
  // A file scope without documents.
  VLT_RESULT fileScope, f;
  std::memset(&fileScope, 0, sizeof fileScope);
  fileScope.res_type = 1;
  fileScope.flags15 = 0x80;
  search(Q({"1111"}, "1", 2, 0, nullptr, &fileScope), &f);
  EXPECT_EQ(rc(), "127/135");
}

TEST_F(VltDriverTest, LimitsStopAtWholeDocuments) {
  std::vector<std::pair<int32_t, std::string>> d;
  for (int32_t i = 1; i <= 12; ++i) d.push_back({i, "1111 1111 1111 2222"});
  build(d);
  struct Case {
    int32_t discon;
    const char *order;
    int32_t docs, hits;
    int retrieve;
  };
  const Case cases[] = {
      {10, "1 + 2", 3, 12, 1},  // documents added whole until 10 hits, then the next stops it
      {-10, "1 + 2", 10, 40, 1},
      {0, "1 + 2", 12, 48, 0},
      {10, "1", 4, 10, 1},      // one term: its own search stops after 10 hits
      {48, "1 + 2", 12, 48, 0}, // the limit is reached by the last document: nothing follows
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.discon) + " " + c.order);
    VLT_RESULT r;
    search(Q({"1111", "2222"}, c.order, 2, c.discon), &r);
    EXPECT_EQ(rc(), "0/0");
    EXPECT_EQ(r.result_docnum, c.docs);
    EXPECT_EQ(r.result_occnum, c.hits);
    EXPECT_EQ(st_.retrieve_status, c.retrieve);
  }
}

TEST_F(VltDriverTest, MissingIndexLeavesAnEmptyResult) {
  VLT_RESULT r;
  search(Q({"1111"}, "1", 1), &r);
  EXPECT_EQ(st_.retcode, 20);
  std::string raw;
  ASSERT_EQ(CoPlainFile::readWhole((dir() + "/out.res").c_str(), raw, 100), 0);
  EXPECT_EQ(raw.size(), 0u);
  VLT_RESULT m;
  search(Q({"1111"}, "1", 2), &m);
  EXPECT_EQ(st_.retcode, 20);
  EXPECT_EQ(m.res_handle, nullptr);
  EXPECT_NE(handle_, nullptr);  // the handle made for the call is kept
}

TEST_F(VltDriverTest, FileResultFedBackAsBackrefFindsTheSameDocuments) {
  operatorIndex(true);
  VLT_RESULT f;
  search(Q({"1111", "2222"}, "1 * 2", 1), &f);
  ASSERT_EQ(rc(), "0/0");
  std::string path = dir() + "/out.res";
  EXPECT_EQ(resultFileDocs(path), "1 3");
  std::string raw;
  ASSERT_EQ(CoPlainFile::readWhole(path.c_str(), raw, 1 << 20), 0);
  EXPECT_EQ(raw.size(), 16u * static_cast<size_t>(f.result_occnum));
  Query q = Q({path}, "1");
  q.types = {'B'};
  VLT_RESULT b;
  search(q, &b);
  EXPECT_EQ(rc(), "0/0");
  EXPECT_EQ(docs(&b), "1 3");
  // A failing search leaves no partial result file.
  VLT_RESULT bad;
  Query broken = Q({dir() + "/missing.res", "1111"}, "1 + 2", 1);
  broken.types = {'B', 'W'};
  broken.fileName = "partial.res";
  search(broken, &bad);
  EXPECT_NE(st_.retcode, 0);
  EXPECT_FALSE(CoPlainFile::exists((dir() + "/partial.res").c_str()));
}

TEST_F(VltDriverTest, FrequencyFileRecordsEveryEvaluatedDocument) {
  operatorIndex(false);
  std::string freq = dir() + "/f.jrd";
  VLT_RESULT r;
  std::vector<VLT_STRUCTWORD> w;
  Query q = Q({"1111", "2222"}, "1 * 2", 1);
  q.freq = freq.c_str();
  search(q, &r, &w);
  ASSERT_EQ(rc(), "0/0");
  EXPECT_EQ(resultFileDocs(dir() + "/out.res"), "1 3");
  std::string raw;
  ASSERT_EQ(CoPlainFile::readWhole(freq.c_str(), raw, 1 << 20), 0);
  // Document 2 does not match but is evaluated; term counts in structured word order.
  EXPECT_EQ(hex8(raw),
            "01000000" "00000000" "00000000" "00000000" "02000000" "00000000" "0000803f" "01000000" "0000803f"
            "02000000" "00000000" "00000000" "00000000" "01000000" "00000000" "0000803f"
            "03000000" "00000000" "00000000" "00000000" "02000000" "00000000" "0000803f" "01000000" "0000803f");
  EXPECT_EQ(w[0].hitcount, 3);
  EXPECT_EQ(w[1].hitcount, 2);
  // Ranking together with a frequency file is refused.
  VLT_RANKINFO ri;
  std::memset(&ri, 0, sizeof ri);
  ri.howto_operate = 'S';
  VLT_RESULT x;
  q.rank = &ri;
  search(q, &x, &w);
  EXPECT_EQ(rc(), "2/116");
}

TEST_F(VltDriverTest, HandleIsReusedAndNeverLost) {
  operatorIndex(false);
  VLT_RESULT a, b;
  search(Q({"1111"}, "1"), &a);
  VLT_SEARCHHANDLE *first = handle_;
  ASSERT_NE(first, nullptr);
  search(Q({"2222"}, "1"), &b);
  EXPECT_EQ(handle_, first);
  // A failure before the open keeps the caller's pointer as it was.
  VLT_COND cond;
  std::memset(&cond, 0, sizeof cond);
  cond.codepage = 99;
  cond.cond_type = 3;
  VLT_RESULT c;
  std::memset(&c, 0, sizeof c);
  c.res_type = 2;
  c.res_dataform = 1;
  VLTsearchIndex(&handle_, "abc", dir().c_str(), nullptr, cond, nullptr, nullptr, nullptr, &c, &st_);
  EXPECT_EQ(rc(), "108/1603");
  EXPECT_EQ(st_.processed_index, 0x80);
  EXPECT_EQ(handle_, first);
  VLTsearchIndex(&handle_, "abc", dir().c_str(), nullptr, cond, nullptr, nullptr, nullptr, nullptr, &st_);
  EXPECT_EQ(rc(), "2/1600");
  EXPECT_EQ(st_.processed_index, 0);
  // Release: a null pointer leaves the block alone; a pointer to null clears it.
  st_.retcode = 77;
  VLTsearchIndex_Release(nullptr, &st_);
  EXPECT_EQ(st_.retcode, 77);
  VLTsearchIndex_Release(&handle_, &st_);
  EXPECT_EQ(handle_, nullptr);
  EXPECT_EQ(st_.retcode, 0);
  st_.retcode = 77;
  VLTsearchIndex_Release(&handle_, &st_);
  EXPECT_EQ(st_.retcode, 0);
}

TEST_F(VltDriverTest, ItemFilesUnderTextNamesAreAnItemIndex) {
  // An item index whose files carry the text letters: the open succeeds, the kind check refuses.
  VLT_ITEM item;
  std::memset(&item, 0, sizeof item);
  item.item_number = 1;
  item.item_type = 'N';
  item.num_value = 5;
  ASSERT_NO_FATAL_FAILURE(buildItemIndex("abc", {{1, {item}}}));
  const char from[] = "MRNS", to[] = "KPLQ";
  int renamed = 0;
  for (int v = 0; v < 2; ++v) {
    VLT_INDEXFILES f, g;
    VLT_STATUS x;
    ASSERT_EQ(vlt_SetIndexName(&f, "abc", dir().c_str(), 0, v, from, &x), 0);
    ASSERT_EQ(vlt_SetIndexName(&g, "abc", dir().c_str(), 0, v, to, &x), 0);
    for (int file = 0; file < 2; ++file) {
      std::string a = vlt_MakeFileName(&f, file), b = vlt_MakeFileName(&g, file);
      if (CoPlainFile::exists(a.c_str()) && CoPlainFile::rename(a.c_str(), b.c_str()) == 0) ++renamed;
    }
  }
  ASSERT_GE(renamed, 2);
  VLT_RESULT r;
  search(Q({"1111"}, "1"), &r);
  EXPECT_EQ(rc(), "108/1607");
}

}  // namespace

namespace {

class VltResultHandleTest : public VltDriverTest {
protected:
  static std::string fmt(const VLT_OCC &o) {
    return std::to_string(o.occ_doc) + ":" + std::to_string(o.occ_pos) + "/" + std::to_string(o.occ_len);
  }
  static std::string status(const VLT_STATUS &s) { return std::to_string(s.retcode) + "/" + std::to_string(s.errcode); }
  int spillFiles() {
    int n = 0;
    DIR *d = opendir(dir().c_str());
    if (!d) return -1;
    while (dirent *e = readdir(d))
      if (e->d_name[0] == '!') ++n;
    closedir(d);
    return n;
  }
};

TEST_F(VltResultHandleTest, OffsetsCursorsAndStates) {
  build({{1, "1111 1111"}, {2, "1111"}, {3, "1111 1111 1111"}});
  VLT_RESULT r;
  search(Q({"1111"}, "1"), &r);
  ASSERT_EQ(rc(), "0/0");
  ASSERT_EQ(r.result_occnum, 6);
  void *h = r.res_handle;
  VLT_STATUS s;
  VLT_OCC buf[8];
  VLT_OCC *occ = nullptr;
  int32_t n = 0;
  // Before open.
  EXPECT_EQ(VLTsearchIndex_GetResult(h, 0, 1, buf, nullptr, nullptr, &s), -1);
  EXPECT_EQ(status(s), "126/148");
  EXPECT_EQ(VLTsearchIndex_LookResult_Doc(h, 0, &occ, &n, nullptr, nullptr, &s), -1);
  EXPECT_EQ(status(s), "126/151");
  VLTsearchIndex_OpenResult(h, &s, &s);
  EXPECT_EQ(status(s), "115/1639");
  VLTsearchIndex_OpenResult(h, nullptr, &s);
  ASSERT_EQ(status(s), "0/0");
  VLTsearchIndex_OpenResult(h, nullptr, &s);
  EXPECT_EQ(status(s), "125/142");
  VLTsearchIndex_OpenResult(nullptr, nullptr, &s);
  EXPECT_EQ(status(s), "1/141");
  struct Get {
    int32_t offset, count, returns;
    const char *rc;
    const char *hits;
  };
  const Get gets[] = {
      {6, 0, 6, "0/0", ""},         {6, 1, 6, "123/0", ""},        {7, 1, 6, "123/0", ""},
      {-2, 1, -1, "2/155", ""},     {0, 4, 4, "0/0", "1:1/4 1:6/4 2:1/4 3:1/4 "},
      {-1, 4, 6, "123/0", "3:6/4 3:11/4 "}, {-1, 1, 6, "123/0", ""},
  };
  for (const Get &g : gets) {
    SCOPED_TRACE(std::to_string(g.offset) + "," + std::to_string(g.count));
    int32_t at = VLTsearchIndex_GetResult(h, -1, 0, buf, nullptr, nullptr, &s);
    int32_t ret = VLTsearchIndex_GetResult(h, g.offset, g.count, buf, nullptr, nullptr, &s);
    EXPECT_EQ(ret, g.returns);
    EXPECT_EQ(status(s), g.rc);
    std::string got;
    int32_t start = g.offset >= 0 ? g.offset : at;
    for (int32_t i = 0; ret > start && i < ret - start; ++i) got += fmt(buf[i]) + " ";
    EXPECT_EQ(got, g.hits);
  }
  EXPECT_EQ(VLTsearchIndex_GetResult(h, 0, 1, buf, &s, nullptr, &s), -1);
  EXPECT_EQ(status(s), "115/1640");
  // Documents by -1 after a reposition to 0.
  EXPECT_EQ(VLTsearchIndex_GetResult(h, 0, 0, buf, nullptr, nullptr, &s), 0);
  std::string walk;
  for (int k = 0; k < 4; ++k) {
    float score = 0;
    int32_t d = VLTsearchIndex_LookResult_Doc(h, -1, &occ, &n, &score, nullptr, &s);
    walk += std::to_string(d) + "(" + std::to_string(n) + "," + status(s) + ") ";
    if (s.retcode == 0) {
      EXPECT_EQ(score, 1.0f);
    }
  }
  EXPECT_EQ(walk, "1(2,0/0) 2(1,0/0) 3(3,0/0) 3(0,123/0) ");
  EXPECT_EQ(VLTsearchIndex_LookResult_Doc(h, 2, &occ, &n, nullptr, nullptr, &s), 3);
  EXPECT_EQ(fmt(occ[2]), "3:11/4");
  EXPECT_EQ(VLTsearchIndex_LookResult_Doc(h, 3, &occ, &n, nullptr, nullptr, &s), 3);
  EXPECT_EQ(status(s), "123/0");
  EXPECT_EQ(VLTsearchIndex_LookResult_Doc(h, -2, &occ, &n, nullptr, nullptr, &s), -1);
  EXPECT_EQ(status(s), "2/157");
  EXPECT_EQ(VLTsearchIndex_LookResult_Doc(h, 0, nullptr, &n, nullptr, nullptr, &s), -1);
  EXPECT_EQ(status(s), "2/156");
  VLTsearchIndex_CloseResult(h, nullptr, &s);
  EXPECT_EQ(status(s), "0/0");
  VLTsearchIndex_OpenResult(h, nullptr, &s);  // a closed handle opens again
  EXPECT_EQ(status(s), "0/0");
}

TEST_F(VltResultHandleTest, SpilledHitsReadLikeMemoryHitsAndTheSpillFileGoes) {
  std::vector<std::pair<int32_t, std::string>> d;
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "1111 ";
  for (int32_t k = 1; k <= 40; ++k) d.push_back({k, ten});
  d.push_back({41, "1111"});
  build(d);
  VLT_RESULT file, mem;
  search(Q({"1111"}, "1", 1), &file);
  ASSERT_EQ(rc(), "0/0");
  Query q = Q({"1111"}, "1");
  q.workDir = true;
  q.memory = 0;  // 4096 bytes: 256 hits stay in memory
  search(q, &mem);
  ASSERT_EQ(rc(), "0/0");
  ASSERT_EQ(mem.result_occnum, 401);
  EXPECT_EQ(spillFiles(), 1);
  VLT_RESULTHANDLE *b = static_cast<VLT_RESULTHANDLE *>(mem.res_handle);
  EXPECT_EQ(b->inMemory, 250);  // whole documents: the 26th would pass 256 hits
  std::string raw;
  ASSERT_EQ(CoPlainFile::readWhole((dir() + "/out.res").c_str(), raw, 1 << 20), 0);
  ASSERT_EQ(raw.size(), 401u * 16);
  VLT_STATUS s;
  VLTsearchIndex_OpenResult(b, nullptr, &s);
  ASSERT_EQ(status(s), "0/0");
  // Blocks of 7 walk the whole result, then 123.
  std::vector<VLT_OCC> all;
  for (;;) {
    VLT_OCC blk[7];
    int32_t from = VLTsearchIndex_GetResult(b, -1, 0, blk, nullptr, nullptr, &s);
    int32_t to = VLTsearchIndex_GetResult(b, -1, 7, blk, nullptr, nullptr, &s);
    ASSERT_GE(to, from);
    all.insert(all.end(), blk, blk + (to - from));
    if (s.retcode == 123) break;
    ASSERT_EQ(s.retcode, 0);
  }
  ASSERT_EQ(all.size(), 401u);
  for (size_t i = 0; i < all.size(); ++i) {
    VLT_OCC o;
    vlt_DecodeOcc(reinterpret_cast<const uint8_t *>(raw.data() + 16 * i), &o);
    ASSERT_EQ(fmt(all[i]), fmt(o)) << i;
  }
  // Documents by offset, across the memory/spill border and block ends, forwards and backwards
  // inside a block, then the next one with -1.
  for (int32_t k : {0, 15, 16, 25, 26, 39, 40, 1, 3, 2, 17, 18}) {
    VLT_OCC *occ = nullptr;
    int32_t n = 0;
    EXPECT_EQ(VLTsearchIndex_LookResult_Doc(b, k, &occ, &n, nullptr, nullptr, &s), k + 1);
    EXPECT_EQ(n, k == 40 ? 1 : 10);
    EXPECT_EQ(occ[0].occ_doc, static_cast<uint32_t>(k + 1));
  }
  VLT_OCC *next = nullptr;
  int32_t nextCount = 0;
  EXPECT_EQ(VLTsearchIndex_LookResult_Doc(b, -1, &next, &nextCount, nullptr, nullptr, &s), 20);
  ASSERT_EQ(nextCount, 10);
  EXPECT_EQ(next[0].occ_doc, 20u);
  VLTsearchIndex_ReleaseResult(b, &s);
  keep_.erase(std::remove(keep_.begin(), keep_.end(), static_cast<void *>(b)), keep_.end());
  EXPECT_EQ(status(s), "0/0");
  EXPECT_EQ(spillFiles(), 0);
}

// Spilled results of different sizes read one after another on one thread: each reads its own
// file, whatever the reading of the one before left in the thread's buffers.
TEST_F(VltResultHandleTest, SpilledResultsReadInTurnGiveEachItsOwnHits) {
  std::vector<std::pair<int32_t, std::string>> d;
  for (int32_t k = 1; k <= 60; ++k) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "1111 ";
    for (int i = 0; i < 5 + k % 4; ++i) text += "2222 ";
    d.push_back({k, text});
  }
  build(d);
  for (const char *word : {"1111", "2222", "1111", "2222"}) {
    SCOPED_TRACE(word);
    VLT_RESULT file, mem;
    search(Q({word}, "1", 1), &file);
    ASSERT_EQ(rc(), "0/0");
    std::string raw;
    ASSERT_EQ(CoPlainFile::readWhole((dir() + "/out.res").c_str(), raw, 1 << 20), 0);
    Query q = Q({word}, "1");
    q.workDir = true;
    q.memory = 0;  // 256 hits stay in memory, the rest spills
    search(q, &mem);
    ASSERT_EQ(rc(), "0/0");
    ASSERT_EQ(spillFiles(), 1);
    ASSERT_EQ(raw.size(), static_cast<size_t>(mem.result_occnum) * 16);
    VLT_STATUS s;
    VLTsearchIndex_OpenResult(mem.res_handle, nullptr, &s);
    ASSERT_EQ(status(s), "0/0");
    size_t at = 0;
    for (;;) {
      VLT_OCC *occ = nullptr;
      int32_t n = 0;
      VLTsearchIndex_LookResult_Doc(mem.res_handle, -1, &occ, &n, nullptr, nullptr, &s);
      if (s.retcode == 123) break;
      ASSERT_EQ(status(s), "0/0");
      for (int32_t i = 0; i < n; ++i, ++at) {
        ASSERT_LT(at * 16, raw.size());
        VLT_OCC o;
        vlt_DecodeOcc(reinterpret_cast<const uint8_t *>(raw.data() + 16 * at), &o);
        ASSERT_EQ(fmt(occ[i]), fmt(o)) << at;
      }
    }
    EXPECT_EQ(at * 16, raw.size());
    VLTsearchIndex_CloseResult(mem.res_handle, nullptr, &s);
    VLTsearchIndex_ReleaseResult(mem.res_handle, &s);
    keep_.erase(std::remove(keep_.begin(), keep_.end(), mem.res_handle), keep_.end());
    EXPECT_EQ(spillFiles(), 0);
  }
}

TEST_F(VltResultHandleTest, OneHitPerDocumentNeedsNoDocumentIndex) {
  build({{3, "1111"}, {5, "2222 1111"}, {9, "1111 3333"}});
  VLT_RESULT r;
  search(Q({"1111"}, "1"), &r);
  VLT_RESULTHANDLE *b = static_cast<VLT_RESULTHANDLE *>(r.res_handle);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->docIndex.empty());
  VLT_STATUS s;
  VLTsearchIndex_OpenResult(b, nullptr, &s);
  VLT_OCC *occ = nullptr;
  int32_t n = 0;
  EXPECT_EQ(VLTsearchIndex_LookResult_Doc(b, 1, &occ, &n, nullptr, nullptr, &s), 2);
  EXPECT_EQ(fmt(occ[0]), "5:6/4");
  EXPECT_EQ(VLTsearchIndex_LookResult_Doc(b, -1, &occ, &n, nullptr, nullptr, &s), 3);
  EXPECT_EQ(fmt(occ[0]), "9:1/4");
  VLTsearchIndex_CloseResult(b, nullptr, &s);
  EXPECT_EQ(docs(&r), "3 5 9");
}

}  // namespace
