// Queries end to end on a built index with an update copy and a deleted document: QUER parses,
// looks up, rewrites and executes the query, and GETL returns exactly the documents that the
// fixture's word-to-document map gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/fs/filename.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/handles.h"
#include "engine/search/operandlists.h"
#include "services/config/docmodel.h"
#include "tests/engine/search/searchtest.h"
#include "tests/engine/search/wordfixture.h"
#include "tests/support/fixtureindex.h"

namespace {

using Docs = std::set<uint32_t>;

class Query : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    qsx_search_steps_reset();  // the runtime's own steps
    populate();
    ASSERT_EQ(ix.build(1), "");
    // The search access opens the tables and builds the access and deletion lists.
    qsx_dbar_free(cb);
    ASSERT_EQ(engine.call("ACCS", ix.hasUpdate() ? "S IDX1 A 1 -1 Y" : "S IDX1 A 0 -1 Y"), 0) << msgId();
  }
  virtual void populate() {
    add(false, "d1", "apple pear");
    add(false, "d2", "apple apply plum lime");
    add(false, "d3", "pear plum fig");
    deleted_ = add(false, "d4", "apex apple pear");
    add(false, "d5", "kiwi apple pear plum");
    add(false, "d6", "apple pear apply plum apex kiwi fig lime");
    add(true, "u1", "apple kiwi date");
    add(true, "u2", "pear apex plum");
    ASSERT_TRUE(ix.markDeleted(deleted_));
  }
  void TearDown() override {
    (void)engine.call("LEAV", "IDX1");
    SearchSession::TearDown();
  }

  uint32_t add(bool update, const std::string &id, const std::string &text) {
    uint32_t n = update ? ix.addUpdate(id, text) : ix.add(id, text);
    std::istringstream in(text);
    for (std::string w; in >> w;) map_[w].insert(n);
    docs_.insert(n);
    return n;
  }
  // A primary document whose words lie in the sections given: {word, section}.
  uint32_t addSectioned(const std::string &id, const std::vector<std::pair<std::string, uint16_t>> &words) {
    KovFixtureDocument d;
    d.id = id;
    uint8_t k = 0;
    for (const auto &w : words) {
      KovFixtureWord fw;
      fw.text = w.first;
      fw.section = w.second;
      fw.word = ++k;
      d.words.push_back(fw);
    }
    uint32_t n = ix.add(d);
    for (const auto &w : words) {
      map_[w.first].insert(n);
      map_[w.first + "@" + std::to_string(w.second)].insert(n);
    }
    docs_.insert(n);
    return n;
  }
  // The live documents holding a word.
  Docs has(const std::string &w) const {
    Docs out;
    auto it = map_.find(w);
    if (it != map_.end())
      for (uint32_t n : it->second)
        if (n != deleted_) out.insert(n);
    return out;
  }
  Docs all() const {
    Docs out = docs_;
    out.erase(deleted_);
    return out;
  }
  static Docs both(const Docs &a, const Docs &b) {
    Docs o;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(o, o.end()));
    return o;
  }
  static Docs either(const Docs &a, const Docs &b) {
    Docs o;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(o, o.end()));
    return o;
  }
  static Docs without(const Docs &a, const Docs &b) {
    Docs o;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(o, o.end()));
    return o;
  }
  static std::string word(const std::string &t) { return W(WordIndex::units(t, false)); }
  static std::string mask(const std::string &t) { return std::string("M") + quoted(WordIndex::units(t)); }

  // The eight words joined by an operator, and their union and intersection.
  const std::vector<std::string> kEight = {"apple", "pear", "apply", "plum", "apex", "kiwi", "fig", "lime"};
  std::string eight(const std::string &op) const {
    std::string e;
    for (const std::string &w : kEight) e += (e.empty() ? "" : op) + word(w);
    return e;
  }
  Docs anyOf8() const {
    Docs d;
    for (const std::string &w : kEight) d = either(d, has(w));
    return d;
  }
  Docs allOf8() const {
    Docs d = all();
    for (const std::string &w : kEight) d = both(d, has(w));
    return d;
  }

  // The documents GETL returns for the query.
  Docs found(const std::string &expr) {
    EXPECT_LE(query(expr), 4) << msgId() << " " << msgText();
    Docs out;
    // Long lists come in several outputs, each continued by a GETL without parameters.
    size_t listed = 0;
    for (int rc = engine.call("GETL", "*");; rc = engine.call("GETL", "")) {
      EXPECT_LE(rc, 4) << msgId();
      const uint8_t *o = result();
      const int32_t n = static_cast<int32_t>(load_u32le(o + 48));
      for (int32_t i = 0; i < n; ++i) out.insert(load_u32le(o + 52 + 12 * i));
      listed += static_cast<size_t>(n);
      if (rc != 4 || (engine.rb()->bytes[Wubsreqb::kContinue] & Wubsreqb::kContinues) == 0) break;
    }
    EXPECT_EQ(out.size(), listed) << "a document listed twice";
    return out;
  }
  // A row of a query table: an expression and the documents it finds.
  struct Case {
    const char *name;
    std::string expr;
    Docs expected;
  };
  void expectFound(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(found(c.expr), c.expected);
    }
  }

  // What a query gives its caller: the documents found of the result record and every GETL
  // entry (document number and ranking data) as it comes.
  struct Listing {
    uint32_t found = 0;
    std::vector<std::string> entries;
    bool operator==(const Listing &o) const { return found == o.found && entries == o.entries; }
  };
  // A ranked query ("(XR)") shows each entry's ranking items as their occurrence counts in term
  // order.
  Listing listing(const std::string &expr, bool ranked = false) {
    Listing l;
    EXPECT_LE(query(expr, "QUER", ranked), 4) << msgId() << " " << msgText();
    l.found = load_u32le(result() + 24);
    if (l.found == 0) return l;
    for (int rc = engine.call("GETL", "*");; rc = engine.call("GETL", "")) {
      EXPECT_LE(rc, 4) << msgId();
      const uint8_t *o = result();
      const int32_t n = static_cast<int32_t>(load_u32le(o + 48));
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t *e = o + 52 + 12 * i;
        if (!ranked) {
          l.entries.emplace_back(reinterpret_cast<const char *>(e), 12);
          continue;
        }
        std::string r = std::to_string(load_u32le(e)) + ":";
        uint32_t length = 0;
        const uint32_t h = load_u32le(e + 4);
        const uint8_t *b = h ? static_cast<const uint8_t *>(qsx_block_of(cb, h, QSX_BLOCK_RANKING, 8, &length)) : nullptr;
        for (uint32_t k = 0; b && 8 * (k + 1) <= length && load_u32le(b + 8 * k + 4) != 0; ++k)
          r += std::to_string(load_u32le(b + 8 * k + 4)) + ",";
        l.entries.push_back(r);
      }
      if (rc != 4 || (engine.rb()->bytes[Wubsreqb::kContinue] & Wubsreqb::kContinues) == 0) break;
    }
    return l;
  }
  // Every query gives the same listing whether lists that no operator reads by position are
  // evaluated from the document bitmaps or with their positions; and every query finds
  // something, so that the comparison compares documents.
  void expectSameBothWays(const std::vector<std::string> &exprs, bool ranked = false) {
    for (const std::string &e : exprs) {
      SCOPED_TRACE(e);
      qsx_set_document_level(false);
      const Listing withPositions = listing(e, ranked);
      qsx_set_document_level(true);
      const Listing documentLevel = listing(e, ranked);
      EXPECT_TRUE(withPositions == documentLevel)
          << withPositions.found << " documents with positions, " << documentLevel.found << " without";
      EXPECT_GT(withPositions.found, 0u);
    }
  }

  KovFixtureIndex ix;
  std::map<std::string, Docs> map_;
  Docs docs_;
  uint32_t deleted_ = 0;
};

TEST_F(Query, EachQueryReturnsExactlyItsDocuments) {
  const std::vector<Case> cases = {
      {"one word", word("apple"), has("apple")},
      {"and", word("apple") + " + " + word("pear"), both(has("apple"), has("pear"))},
      {"or", word("kiwi") + " | " + word("apply"), either(has("kiwi"), has("apply"))},
      {"not", word("plum") + " + ^ " + word("pear"), without(has("plum"), has("pear"))},
      {"same section", word("apple") + " K " + word("plum"), both(has("apple"), has("plum"))},
      {"without in section", word("pear") + " L " + word("apple"), without(has("pear"), has("apple"))},
      {"nested", "(" + word("kiwi") + " | " + word("apply") + ") + " + word("plum"),
       both(either(has("kiwi"), has("apply")), has("plum"))},
      {"expanded mask", mask("ap*") + " + " + word("plum"),
       both(either(either(has("apple"), has("apply")), has("apex")), has("plum"))},
      {"prefix over both copies", mask("ap*"), either(either(has("apple"), has("apply")), has("apex"))},
      {"prefix that is a whole word", mask("apple*"), has("apple")},
      {"prefix of no word", mask("zz*") + " | " + word("fig"), has("fig")},
      {"mask that is no prefix", mask("a?p*"), either(has("apple"), has("apply"))},
      {"update copy and deleted document", word("apex"), has("apex")},
      {"exclusive or", word("apple") + " X " + word("pear"),
       without(either(has("apple"), has("pear")), both(has("apple"), has("pear")))},
      {"eight operands of '|' in two lists", eight(" | "), anyOf8()},
      {"eight operands of '+' in two lists", eight(" + "), allOf8()},
  };
  expectFound(cases);
}

TEST_F(Query, DocumentLevelAndPositionalEvaluationAgree) {
  expectSameBothWays({
      word("apple"),
      word("apex"),
      word("apple") + " | " + word("kiwi"),
      word("apple") + " + " + word("pear"),
      word("plum") + " + ^ " + word("pear"),
      word("apple") + " K " + word("plum"),
      word("pear") + " L " + word("apple"),
      word("apple") + " X " + word("pear"),
      "(" + word("kiwi") + " | " + word("apply") + ") + " + word("plum"),
      mask("ap*"),
      mask("ap*") + " | " + word("fig"),
      mask("ap*") + " + " + word("plum") + " + ^ " + word("lime"),
      eight(" | "),
      word("pear") + " A0 " + word("plum"),
      word("apple") + " N0 " + word("kiwi"),
      "(" + word("apple") + " | " + word("kiwi") + ") A1 " + word("pear"),
      "(" + word("pear") + " A0 " + word("plum") + ") | " + word("date"),
      "(" + word("apple") + " N3 " + word("pear") + ") + ^ " + word("fig"),
      word("apple") + " U " + word("plum"),
  });
}

} // namespace

namespace {

// Documents with a title and a body section of a document model.
class SectionQuery : public Query {
protected:
  void SetUp() override {
    ASSERT_EQ(loadTitleBodyModel(engine.dirs.dir.file("kovmodel.ini"), &model, &title, &body), "");
    Query::SetUp();
    cb->docModel = model.get();
  }
  void TearDown() override {
    Query::TearDown();
    cb->docModel = nullptr;
  }
  void populate() override {
    addSectioned("s1", {{"apple", title}, {"pear", body}});
    addSectioned("s2", {{"pear", title}, {"apple", body}});
    addSectioned("s3", {{"apple", title}, {"apple", body}, {"plum", body}});
    addSectioned("s4", {{"plum", title}, {"pear", title}});
  }
  static std::string in(const std::string &name, const std::string &expr) {
    return "PN(m/" + name + ") (" + expr + ")";
  }
  Docs at(const std::string &w, uint16_t section) const { return has(w + "@" + std::to_string(section)); }

  std::unique_ptr<QSXDocumentModel> model;
  unsigned short title = 0, body = 0;
};

TEST_F(SectionQuery, RestrictedNodesReturnTheDocumentsOfTheirSections) {
  const std::vector<Case> cases = {
      {"word in the title", in("title", word("apple")), at("apple", title)},
      {"restricted word beside another", in("body", word("apple")) + " + " + word("plum"),
       both(at("apple", body), has("plum"))},
      {"restricted node", in("title", word("plum") + " + " + word("pear")),
       both(at("plum", title), at("pear", title))},
      {"restricted or-group", in("body", word("apple") + " | " + word("pear")),
       either(at("apple", body), at("pear", body))},
      {"restricted or-group in titles", in("title", word("apple") + " | " + word("plum")),
       either(at("apple", title), at("plum", title))},
      // s3 alone has a body "apple" right before its "plum".
      {"restricted or-group in a phrase", in("body", word("apple") + " | " + word("pear")) + " A0 " + word("plum"),
       at("plum", body)},
  };
  expectFound(cases);
}

TEST_F(SectionQuery, DocumentLevelAndPositionalEvaluationAgree) {
  expectSameBothWays({
      word("apple"),
      in("title", word("apple")),
      in("body", word("apple")) + " + " + word("plum"),
      in("title", word("plum") + " + " + word("pear")),
      in("body", word("apple") + " + " + word("plum")),
      in("body", word("apple") + " | " + word("pear")),
      in("body", word("apple") + " | " + word("pear")) + " A0 " + word("plum"),
      word("apple") + " K " + word("plum"),
      word("pear") + " L " + word("apple"),
      word("apple") + " | " + word("plum"),
      "(" + word("apple") + " | " + word("plum") + ") K " + word("pear"),
      "(" + word("apple") + " | " + word("plum") + ") A0 " + word("pear"),
  });
}

// Words that occur in one section only: an or-group's result in the other section holds none of
// their positions, so a phrase over it finds nothing there. "kiwi" is only in titles, "fig" only
// in bodies; either document has the or-group's word of one section right before "plum" in the
// other.
class OneSectionWords : public SectionQuery {
protected:
  void populate() override {
    addSectioned("t1", {{"kiwi", title}, {"plum", body}, {"fig", body}});
    addSectioned("t2", {{"fig", body}, {"plum", title}, {"kiwi", title}});
  }
};

TEST_F(OneSectionWords, OrGroupKeepsEachSectionsPositions) {
  EXPECT_EQ(found(word("kiwi") + " | " + word("fig")), all());
  EXPECT_EQ(found("(" + word("kiwi") + " | " + word("fig") + ") A0 " + word("plum")), Docs());
  EXPECT_EQ(found(word("fig") + " A0 " + word("plum")), Docs());
}

} // namespace

namespace {

// Distance groups over word positions: plain-text documents number their words from 1 in one
// sentence, so "red big apple" puts apple two words behind red.
class DistanceQuery : public Query {
protected:
  void populate() override {
    add(false, "p1", "red apple pie");
    add(false, "p2", "apple red pie");
    add(false, "p3", "red big apple");
    add(false, "p4", "red pie");
  }
};

TEST_F(DistanceQuery, TheOperatorArgumentIsTheDistanceLimitLessOne) {
  const Docs p1{1}, p2{2}, p3{3};
  struct Case {
    const char *op;
    Docs expected;
  } cases[] = {
      {" A0 ", p1},                  // adjacent and in order
      {" A1 ", either(p1, p3)},      // one word between is within the limit
      {" N0 ", either(p1, p2)},      // adjacent in either order
      {" N1 ", either(either(p1, p2), p3)},
      {" + ", either(either(p1, p2), p3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(found(word("red") + c.op + word("apple")), c.expected);
  }
}

} // namespace

namespace {

int gPasses = 0;
void countedExecute(Zebsyscb *cb) {
  ++gPasses;
  qsxsr40_execute(cb);
}

// 5,000 documents over three slices: document k holds "every", "even" or "odd", "r" + k mod 10
// and "c" + k mod 100 (two digits).
class LargeQuery : public Query {
protected:
  void populate() override { ix.addLarge(5000); }
  static Docs where(bool (*keep)(uint32_t)) {
    Docs d;
    for (uint32_t k = 1; k <= 5000; ++k)
      if (keep(k)) d.insert(k);
    return d;
  }
};

// A word that occurs many times in thousands of documents makes a result list whose position
// data spans many records; every document still reaches the result document list.
class ManyPositionsQuery : public Query {
protected:
  void populate() override {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "the kernel ";
    for (int k = 1; k <= 3000; ++k) add(false, "m" + std::to_string(k), k % 3 ? text : "kernel only");
  }
};

TEST_F(ManyPositionsQuery, EveryDocumentReachesTheList) {
  EXPECT_EQ(found(word("the")), has("the"));
  EXPECT_EQ(found(word("the") + " | " + word("kernel")), all());
  EXPECT_EQ(found(word("the") + " A0 " + word("kernel")), has("the"));
  EXPECT_EQ(found(word("kernel") + " A0 " + word("the")), has("the"));
}

TEST_F(LargeQuery, QueriesOverSeveralPassesCollectEveryPass) {
  const std::vector<Case> cases = {
      {"and then or", "(" + word("even") + " + " + word("r4") + ") | " + word("c07"),
       where([](uint32_t k) { return k % 10 == 4 || k % 100 == 7; })},
      {"and not", word("r5") + " + ^ " + word("c15"),
       where([](uint32_t k) { return k % 10 == 5 && k % 100 != 15; })},
      {"one word in every other document", word("even"), where([](uint32_t k) { return k % 2 == 0; })},
      {"or over every document", word("even") + " | " + word("odd"), where([](uint32_t) { return true; })},
  };
  for (bool onePassPerSlice : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (onePassPerSlice ? ", one slice a pass" : ", one pass"));
      // Under a result limit, a session with many query lists takes one slice a pass.
      cb->limSelection = onePassPerSlice ? 1000000 : 0;
      qsx_search_control(cb)->highestList = onePassPerSlice ? 1000 : 0;
      gPasses = 0;
      qsx_search_steps().execute = countedExecute;
      EXPECT_EQ(found(c.expr), c.expected);
      EXPECT_EQ(gPasses, onePassPerSlice ? 3 : 1);
      EXPECT_EQ(load_u32le(engine.rb()->bytes + Wubsreqb::kOutLength + 40), c.expected.size());
    }
  }
}

} // namespace

namespace {

// A frequent word whose position lists run over many blocks and two slices, beside rarer words
// at scattered places: phrase and distance groups answer what the texts give, whichever operand
// the matcher reads first and however far into a document it seeks.
class FrequentWordQuery : public Query {
protected:
  void populate() override {
    std::mt19937 random(120);
    for (int k = 1; k <= 2200; ++k) {
      const int length = 40 + static_cast<int>(random() % 400);
      std::vector<std::string> words;
      for (int j = 0; j < length; ++j) {
        const uint32_t r = random() % 1000;
        words.push_back(r < 300 ? "the" : r < 380 ? "of" : r < 392 ? "kernel" : "w" + std::to_string(r % 40));
      }
      std::string text;
      for (const std::string &w : words) text += w + " ";
      texts_.push_back(words);
      ids_.push_back(add(false, "f" + std::to_string(k), text));
    }
  }
  // The documents where `a` and `b` stand in one sentence (127 words each, as the fixture numbers
  // them) at most `limit` words apart, `b` behind `a` unless either order counts.
  Docs near(const std::string &a, const std::string &b, int limit, bool anyOrder) const {
    Docs d;
    for (size_t k = 0; k < texts_.size(); ++k) {
      const std::vector<std::string> &w = texts_[k];
      bool hit = false;
      for (size_t i = 0; i < w.size() && !hit; ++i) {
        if (w[i] != a) continue;
        for (int step = 1; step <= limit && !hit; ++step) {
          const size_t after = i + static_cast<size_t>(step);
          if (after < w.size() && after / 127 == i / 127 && w[after] == b) hit = true;
          if (anyOrder && i >= static_cast<size_t>(step) && (i - step) / 127 == i / 127 && w[i - step] == b) hit = true;
        }
      }
      if (hit) d.insert(ids_[k]);
    }
    return d;
  }
  std::vector<std::vector<std::string>> texts_;
  std::vector<uint32_t> ids_;
};

TEST_F(FrequentWordQuery, PhrasesAndDistancesOverAFrequentWord) {
  const std::vector<Case> cases = {
      {"frequent word behind a rare one", word("kernel") + " A0 " + word("the"), near("kernel", "the", 1, false)},
      {"frequent word before a rare one", word("the") + " A0 " + word("kernel"), near("the", "kernel", 1, false)},
      {"two frequent words", word("of") + " A0 " + word("the"), near("of", "the", 1, false)},
      {"adjacent in either order", word("the") + " N0 " + word("kernel"), near("the", "kernel", 1, true)},
      {"within four words in either order", word("kernel") + " N3 " + word("the"), near("kernel", "the", 4, true)},
      {"within three words in order", word("kernel") + " A2 " + word("of"), near("kernel", "of", 3, false)},
  };
  for (const Case &c : cases) ASSERT_FALSE(c.expected.empty()) << c.name;
  expectFound(cases);
  expectSameBothWays({word("of") + " A0 " + word("the"), word("the") + " N0 " + word("kernel")});
}

} // namespace

namespace {

// Twelve words of one prefix over three slices (two of the primary copy, one of the update
// copy), one of them only in the first slice and one only in the second: an expansion that no
// operator reads by position is read as one word set, which shares the read streams among more
// words than there are streams and asks every word for every slice. It answers as its words
// read one by one do, and as the positional evaluation does.
class PrefixQuery : public Query {
protected:
  void populate() override {
    for (int k = 0; k < 2200; ++k) {
      std::string text = "ap" + std::string(1, static_cast<char>('a' + k % 10));
      if (k % 7 == 0) text += " ap" + std::string(1, static_cast<char>('a' + (k / 7) % 10));
      if (k % 3 == 0) text += " pear";
      if (k % 5 == 0) text += " plum";
      if (k < 9) text += " apm";
      if (k >= 2100 && k % 2 == 0) text += " apk";
      const uint32_t n = add(false, "p" + std::to_string(k), text);
      if (k == 1000) deleted_ = n;
    }
    add(true, "u1", "apc pear");
    add(true, "u2", "plum apj");
    add(true, "u3", "pear plum");
    ASSERT_TRUE(ix.markDeleted(deleted_));
  }
  // The live documents holding a word of the prefix.
  Docs prefixed(const std::string &prefix) const {
    Docs d;
    for (const auto &w : map_)
      if (w.first.compare(0, prefix.size(), prefix) == 0) d = either(d, has(w.first));
    return d;
  }
};

TEST_F(PrefixQuery, AnExpansionReadAsOneWordSetAnswersAsItsWords) {
  const Docs ap = prefixed("ap");
  ASSERT_EQ(prefixed("apk").size(), 50u);
  const std::vector<Case> cases = {
      {"prefix", mask("ap*"), ap},
      {"and", mask("ap*") + " + " + word("pear"), both(ap, has("pear"))},
      {"or", mask("ap*") + " | " + word("plum"), either(ap, has("plum"))},
      {"and not the prefix", word("plum") + " + ^ " + mask("ap*"), without(has("plum"), ap)},
      {"and not a word", mask("ap*") + " + ^ " + word("plum"), without(ap, has("plum"))},
      {"exclusive or", mask("ap*") + " X " + word("pear"), without(either(ap, has("pear")), both(ap, has("pear")))},
      {"same section", mask("ap*") + " K " + word("pear"), both(ap, has("pear"))},
      {"nested below and", "(" + mask("ap*") + " | " + word("pear") + ") + " + word("plum"),
       both(either(ap, has("pear")), has("plum"))},
  };
  expectFound(cases);
  expectSameBothWays({
      mask("ap*"),
      mask("ap*") + " + " + word("pear"),
      word("plum") + " + ^ " + mask("ap*"),
      mask("ap*") + " K " + word("pear"),
      word("plum") + " L " + mask("ap*"),
      // Below a distance the words keep their positions (no word set).
      mask("ap*") + " N1 " + word("pear"),
      "(" + mask("ap*") + " | " + word("plum") + ") A0 " + word("pear"),
  });
  // The ranking data of a ranked query are collected from its words whichever way it ran.
  const std::string pear = W(WordIndex::units("pear", false), 1), plum = W(WordIndex::units("plum", false), 2);
  const Listing ranked = listing(mask("ap*") + " + " + pear, true);
  ASSERT_FALSE(ranked.entries.empty());
  EXPECT_NE(ranked.entries[0].find(','), std::string::npos) << ranked.entries[0];
  expectSameBothWays({mask("ap*") + " + " + pear, mask("ap*") + " | " + plum}, true);
}

// The words of a prefix in two sections: a word set answers a section with the union of its
// words in that section.
class PrefixSections : public SectionQuery {
protected:
  void populate() override {
    addSectioned("s1", {{"apple", title}, {"apply", body}, {"plum", body}});
    addSectioned("s2", {{"apply", title}, {"pear", body}});
    addSectioned("s3", {{"plum", title}, {"apex", body}});
    addSectioned("s4", {{"apex", title}, {"apple", title}, {"pear", body}, {"plum", body}});
    addSectioned("s5", {{"pear", title}, {"plum", body}});
  }
  Docs prefixIn(uint16_t section) const {
    return either(either(at("apple", section), at("apply", section)), at("apex", section));
  }
};

TEST_F(PrefixSections, AWordSetAnswersEachSectionWithItsWordsThere) {
  const Docs s1{1}, s4{4};
  const std::vector<Case> cases = {
      {"prefix beside a word of its section", mask("ap*") + " K " + word("plum"),
       either(both(prefixIn(title), at("plum", title)), both(prefixIn(body), at("plum", body)))},
      {"prefix in the bodies", in("body", mask("ap*")), prefixIn(body)},
      {"or-group of a prefix beside a word of its section", "(" + mask("ap*") + " | " + word("pear") + ") K " + word("plum"),
       either(s1, s4)},
  };
  ASSERT_EQ(found(cases[0].expr), s1);
  expectFound(cases);
  expectSameBothWays({
      mask("ap*"),
      mask("ap*") + " K " + word("plum"),
      word("plum") + " L " + mask("ap*"),
      "(" + mask("ap*") + " | " + word("pear") + ") K " + word("plum"),
      in("body", mask("ap*")),
      in("title", mask("ap*")) + " + " + word("plum"),
      mask("ap*") + " A0 " + word("plum"),
  });
}

} // namespace
