// The matchers of word terms with letter words, over small indexes built by the creation calls.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ngram/search/vltmix.h"
#include "ngram/text/vltchar.h"
#include "ngram/text/vltterm.h"
#include "tests/ngram/search/searchfix.h"

namespace {

// A word term prepared for the index of the fixture (code page 7, case folded, word rule 0).
struct PreparedTerm {
  VLT_TERM t;
  vlt_uchar *buf = nullptr;
  std::string text;
  ~PreparedTerm() {
    vlt_FreeTermWork(&t, 1);
    vlt_HangulFree(&t);
    std::free(buf);
  }
};

class VltMixTest : public VltSearchFixture {
protected:
  ~VltMixTest() override { vlt_CloseSearchIndex(&h_); }
  int open() {
    vlt_StatusClear(&st_);
    return vlt_OpenSearchIndex(&h_, "abc", dir().c_str(), vlt_TextLetters, &st_);
  }
  std::unique_ptr<PreparedTerm> term(const char *text, int precision = 100, int stem = 0, bool underscore = false) {
    std::unique_ptr<PreparedTerm> p(new PreparedTerm);
    p->text = text;
    std::memset(&p->t, 0, sizeof p->t);
    p->t.type = 'W';
    p->t.wordp = reinterpret_cast<vlt_uchar *>(&p->text[0]);
    p->t.wordlen = static_cast<int16_t>(p->text.size());
    p->t.precision = static_cast<int16_t>(precision);
    p->t.stemming = static_cast<uint8_t>(stem);
    p->t.mask[0] = '*';
    p->t.mask[1] = '?';
    p->t.optflags = underscore ? 1 : 0;
    const uint8_t opts[4] = {codepage_, 0, 1, 0};
    VLT_STATUS s;
    vlt_StatusClear(&s);
    EXPECT_EQ(vlt_PrepareTerm(&p->t, 1, vlt_MakeCpDesc(codepage_), opts, &p->buf, &s), 0)
        << s.retcode << "/" << s.errcode;
    return p;
  }
  // The search a test runs: the choice by the term, or one matcher.
  enum Matcher { kChoice, kExact, kAimai };
  // Runs a term on the primary part (with its X part) into a fresh memory set.
  std::string run(VLT_TERM *t, int32_t limit = 0, uint8_t *stop = nullptr, Matcher m = kChoice) {
    VLT_RESSET set;
    vlt_StatusClear(&st_);
    EXPECT_EQ(vlt_ResSetInit(&set, nullptr, limit, 0, nullptr, nullptr, nullptr, &st_), 0);
    VLT_OPENPART *p = &h_.part[VLT_PART_PRIM];
    VLT_OPENPART *x = h_.present[VLT_PART_PRIMX] ? &h_.part[VLT_PART_PRIMX] : nullptr;
    int rc = m == kExact   ? ExactMix(t, p, x, &set, &st_)
             : m == kAimai ? AimaiMix(t, p, x, &set, &st_)
                           : vlt_TermSearchMix(t, p, x, &set, &st_);
    std::string out = rc != 0 ? "error " + std::to_string(st_.retcode) + "/" + std::to_string(st_.errcode) : dump(&set);
    if (stop) *stop = set.stop;
    vlt_ResSetFree(&set);
    return out;
  }
  VLT_SEARCHHANDLE h_{};
  VLT_STATUS st_;
};

TEST_F(VltMixTest, ExactWordsPhrasesAndMasks) {
  build({{1, "hello world"},
         {2, "world hello, hello"},
         {3, "x 12345 words"},
         {4, "x 1234 wordy x 12355"},
         {5, "Wolrd helicopter"},
         {6, "HELLO 42 world"}});
  ASSERT_EQ(open(), 0) << st_.retcode << "/" << st_.errcode;
  ASSERT_TRUE(h_.present[VLT_PART_PRIMX]);
  struct Case {
    const char *name;
    const char *term;
    const char *hits;
  } cases[] = {
      {"one word, case folded", "Hello", "1:1/5 2:6/5 2:12/5 6:1/5 "},
      {"a word is not a prefix", "hell", ""},
      {"two words in order", "hello world", "1:1/10 "},
      {"the reverse order", "world hello", "2:1/10 "},
      {"words around a number", "hello 42 world", "6:1/12 "},
      {"a five-character run in bigrams (pieces at 0, 2 and 3)", "x 12345", "3:1/6 "},
      {"the run must be whole", "x 1234 wordy", "4:1/10 "},
      {"an any-length mask at the end", "wor*", "1:6/5 2:1/5 3:7/5 4:6/5 6:8/5 "},
      {"an any-length mask at the start", "*orld", "1:6/5 2:1/5 6:8/5 "},
      {"a one-character mask", "w?rld", "1:6/5 2:1/5 6:8/5 "},
      {"a mask inside", "h*r", "5:6/10 "},
      {"a masked word followed by a number", "x 1235*", ""},
      {"two masks in a word", "w*r*s", "3:7/5 "},
      {"a word that no document holds", "planet", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto t = term(c.term);
    EXPECT_EQ(run(&t->t), c.hits);
  }
}

TEST_F(VltMixTest, MaskAllowancesAndTheirLimits) {
  build({{1, "hello helicopter help"}, {2, "shell"}});
  ASSERT_EQ(open(), 0);
  auto t = term("hel");
  t->t.maskTrail = 3;
  // "hello" (2 more characters) and "help" (1) pass; "helicopter" has 7 more.
  EXPECT_EQ(run(&t->t), "1:1/3 1:16/3 ");
  auto l = term("ell");
  l->t.maskLead = 1;
  l->t.maskTrail = 1;
  EXPECT_EQ(run(&l->t), "1:2/3 ");  // "shell" has 2 characters before
  // A masked word where a mask allowance applies is an internal error.
  auto m = term("*ell");
  m->t.maskLead = 2;
  EXPECT_EQ(run(&m->t), "error 17/139");
}

TEST_F(VltMixTest, StemmedWordFindsItsForms) {
  build({{1, "he carries it"}, {2, "carried away"}, {3, "carrying on"}, {4, "a carrot"}, {5, "carry"}});
  ASSERT_EQ(open(), 0);
  auto t = term("carry", 100, 1);
  EXPECT_EQ(run(&t->t), "1:3/7 2:1/7 3:1/8 5:1/5 ");
}

TEST_F(VltMixTest, PartWithoutWordsFindsNothing) {
  build({{1, "12 34"}, {2, "56"}});
  ASSERT_EQ(open(), 0);
  EXPECT_FALSE(h_.present[VLT_PART_PRIMX]);
  auto t = term("12 ab");
  EXPECT_EQ(run(&t->t, 0, nullptr, kExact), "");
  // A term without letters still goes to the key search.
  auto d = term("12 34");
  EXPECT_EQ(run(&d->t), "1:1/5 ");
}

// A hit limit of 3 on a word occurring 10 times: 3 hits and the stop flag, in either matcher.
TEST_F(VltMixTest, HitLimitStopsTheMatcher) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "apple ";
  build({{1, text}, {2, "apple"}});
  ASSERT_EQ(open(), 0);
  struct Case {
    const char *name;
    Matcher matcher;
    int precision;
    int32_t limit;
    const char *hits;
    uint8_t stop;
  } cases[] = {
      {"exact, limited", kExact, 100, 3, "1:1/5 1:6/5 1:11/5 ", 'Y'},
      {"approximate, limited", kAimai, 90, 3, "1:1/5 1:6/5 1:11/5 ", 'Y'},
      {"exact, limit at the end of a document", kExact, 100, 10,
       "1:1/5 1:6/5 1:11/5 1:16/5 1:21/5 1:26/5 1:31/5 1:36/5 1:41/5 1:46/5 ", 'Y'},
      {"exact, no limit", kExact, 100, 0,
       "1:1/5 1:6/5 1:11/5 1:16/5 1:21/5 1:26/5 1:31/5 1:36/5 1:41/5 1:46/5 2:1/5 ", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto t = term("apple", c.precision);
    uint8_t stop = 0;
    EXPECT_EQ(run(&t->t, c.limit, &stop, c.matcher), c.hits);
    EXPECT_EQ(stop, c.stop);
  }
}

// A masked word matching two vocabulary words: the union of their postings, cut by a hit limit
// inside a document or at its end.
TEST_F(VltMixTest, MaskedWordUnionKeepsTheHitLimit) {
  build({{1, "apple apply apple apply apple apply"}, {2, "apply apple"}});
  ASSERT_EQ(open(), 0);
  const struct {
    int32_t limit;
    const char *hits;
    uint8_t stop;
  } cases[] = {
      {0, "1:1/5 1:6/5 1:11/5 1:16/5 1:21/5 1:26/5 2:1/5 2:6/5 ", 0},
      {3, "1:1/5 1:6/5 1:11/5 ", 'Y'},
      {6, "1:1/5 1:6/5 1:11/5 1:16/5 1:21/5 1:26/5 ", 'Y'},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    auto t = term("appl*");
    uint8_t stop = 0;
    EXPECT_EQ(run(&t->t, c.limit, &stop, kExact), c.hits);
    EXPECT_EQ(stop, c.stop);
  }
}

}  // namespace

namespace {

class VltAimaiTest : public VltMixTest {
protected:
  std::string aimai(VLT_TERM *t) { return run(t, 0, nullptr, kAimai); }
  // A row of a table: a term at a precision and the hits the approximate matcher finds for it.
  struct Case {
    const char *name;
    const char *term;
    int precision;
    const char *hits;
  };
  void expectHits(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      auto t = term(c.term, c.precision);
      EXPECT_EQ(aimai(&t->t), c.hits);
    }
  }
};

// Runs of other characters: the join's coverage, gap and scoring rules on n-gram pieces.
TEST_F(VltAimaiTest, NgramPiecesCoverageGapsAndScores) {
  build({{1, "1234567890"},
         {2, "12345678"},
         {3, "1234567"},
         {4, "1234...5678"},
         {5, "1234....5678"},
         {6, "91234567890"}});
  ASSERT_EQ(open(), 0);
  expectHits({
      // c = 10, P = 80: m = 2 characters may be missing, 800 coverage points needed.
      {"every piece in a run of c characters 100, two missing characters 80, three skipped", "1234567890", 80,
       "1:1/10 2:1/8w80 6:2/10 "},
      // c = 8, P = 40: a gap of 3 after an n-gram piece is charged 18 x 100 a character; a gap of 4
      // ends the chain (both halves then score on their own).
      {"gap of 3 charged, gap of 4 ends the chain", "12345678", 40,
       "1:1/8 2:1/8 3:1/7w87 4:1/11w87 5:1/4w50 5:9/4w50 6:2/8 "},
  });
}

TEST_F(VltAimaiTest, WordPiecesFuzzyFinds) {
  build({{1, "international"},
         {2, "internatoinal"},
         {3, "internationl"},
         {4, "note book"},
         {5, "alpha 123456789 beta"},
         {6, "alpha 1234567890 beta"},
         {7, "interstellar"},
         {8, "internationals"},
         {9, "notebook"}});
  ASSERT_EQ(open(), 0);
  expectHits({
      // A whole-term word scores its weight / c; 100 stays only for a word of exactly c characters.
      {"exact, transposed, missing letter, longer word", "international", 80,
       "1:1/13 2:1/13 3:1/12w84 8:1/14w99 "},
      {"one term word over two document words (head and tail)", "notebook", 80, "4:1/8 9:1/8 "},
      // A span of two words matches one vocabulary word; the term is not that single piece: 99.
      {"two term words over one document word", "note book", 80, "4:1/8 9:1/8w99 "},
      // c = 9: a gap of 9 between word pieces costs 6 x 100 a character; 10 ends the chain.
      {"gap of 9 between word pieces accepted, 10 not", "alpha beta", 50, "5:1/18w88 6:1/5w55 "},
  });
  // The choice of the matcher: precision below 100 without an underscored precision option goes to
  // the approximate matcher, 100 to the exact one.
  auto fuzzy = term("internationl", 80);
  EXPECT_EQ(run(&fuzzy->t), "1:1/13w91 2:1/13w83 3:1/12 8:1/14w91 ");
  auto exact = term("internationl", 100);
  EXPECT_EQ(run(&exact->t), "3:1/12 ");
}

// A long term of repeated words: every span of adjacent words is matched once per distinct span
// and the join finds each chain's next piece by term start, so a term of a hundred words runs in
// a moment and finds what a short one would.
TEST_F(VltAimaiTest, LongTermOfRepeatedWords) {
  std::string the, notes;
  for (int i = 0; i < 100; ++i) the += i ? " the" : "the";
  for (int i = 0; i < 40; ++i) notes += i ? " note book" : "note book";
  build({{1, the.c_str()}, {2, "the cat sat there"}, {3, "notebook notebook notebook"}, {4, notes.c_str()}});
  ASSERT_EQ(open(), 0);
  expectHits({
      {"the same text", the.c_str(), 90, "1:1/300 "},
      {"at the lowest precision", the.c_str(), 1, "1:1/300 2:1/14w1 "},
      {"two words that also match one", notes.c_str(), 5, "3:1/24w7 4:1/320w99 "},
  });
}

// A term of distinct adjacent words has a span for every pair of its words: 44 words (990 spans)
// are searched, 45 (1035 spans, past the expansion limit of 1000) end the term at once with the
// stop flag raised and no hits.
TEST_F(VltAimaiTest, DistinctWordSpansStopAtTheExpansionLimit) {
  auto words = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += {'w', static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)};
    }
    return s;
  };
  const std::string w44 = words(44), w45 = words(45);
  build({{1, w45.c_str()}, {2, "wab wac"}});
  ASSERT_EQ(open(), 0);
  uint8_t stop = 0;
  auto below = term(w44.c_str(), 90);
  EXPECT_EQ(run(&below->t, 0, &stop, kAimai), "1:1/132 ");
  EXPECT_NE(stop, 'Y');
  auto above = term(w45.c_str(), 90);
  EXPECT_EQ(run(&above->t, 0, &stop, kAimai), "");
  EXPECT_EQ(stop, 'Y');
}

// With the start option a match that begins with an n-gram piece must begin where a word begins
// (delimiter 39 on a Hangul code page marks those characters); word pieces need no mark.
TEST_F(VltAimaiTest, StartOptionNeedsAWordStartBeforeAnNgramPiece) {
  codepage_ = 3;
  bounds(1, {0, 6}, 39, 1);
  bounds(2, {0, 7}, 39, 1);
  bounds(3, {0}, 39, 1);
  build({{1, "12345 alpha"}, {2, "912345 alpha"}, {3, "alpha"}});
  ASSERT_EQ(open(), 0) << st_.retcode << "/" << st_.errcode;
  struct Case {
    const char *name;
    const char *term;
    uint8_t start;
    const char *hits;
  } cases[] = {
      {"without the option", "12345 alpha", 0, "1:1/10 2:2/10 "},
      {"with it: not inside a run", "12345 alpha", 'S', "1:1/10 "},
      {"a word piece needs no mark", "alpha", 'S', "1:6/5 2:7/5 3:1/5 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto t = term(c.term, 90);
    t->t.start_option = c.start;
    t->t.startCheck = nullptr;  // every character may be marked
    EXPECT_EQ(aimai(&t->t), c.hits);
  }
}

}  // namespace

namespace {

// A word without letters with alternative characters: one variant cursor per combination.
TEST_F(VltMixTest, AlternativesOfAWordWithoutLetters) {
  build({{1, "123"}, {2, "153"}, {3, "163"}, {4, "1523"}});
  ASSERT_EQ(open(), 0);
  std::vector<vlt_uchar> w;
  VLT_TERM t = word(&w, "123");
  t.charWidth = 2;
  VLT_ALTENTRY alts[3];
  std::memset(alts, 0, sizeof alts);
  alts[1].count = 1;
  alts[1].slot[0].ch[0] = '5';
  alts[1].slot[0].ch[1] = 6;
  alts[1].slot[0].weight = 80;
  EXPECT_EQ(run(&t), "1:1/3 ");
  t.alternatives = alts;
  t.altCount = 3;
  EXPECT_EQ(run(&t), "1:1/3 2:1/3 ");
}

// A masked word matching more vocabulary words than the expansion limit keeps the first 1000
// and raises the stop flag.
TEST_F(VltMixTest, MaskedWordStopsAtTheExpansionLimit) {
  std::string text;
  for (int i = 0; i < 1005; ++i) {
    text += 'q';
    for (int k = i, j = 0; j < 3; ++j, k /= 26) text += static_cast<char>('a' + k % 26);
    text += ' ';
  }
  build({{1, text}});
  ASSERT_EQ(open(), 0);
  auto t = term("q*");
  uint8_t stop = 0;
  std::string hits = run(&t->t, 0, &stop);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), ' '), 1000);
  EXPECT_EQ(stop, 'Y');
}

}  // namespace

namespace {

// The skip after a failed placement must allow for the longest vocabulary word of a piece, not
// only for those of the first document the piece was on.
TEST_F(VltMixTest, PhraseAfterAMaskedWordOfManyLengths) {
  build({{1, "ab zz"}, {2, "ab abcdefgh zz"}});
  ASSERT_EQ(open(), 0);
  auto t = term("a* zz");
  EXPECT_EQ(run(&t->t), "1:1/4 2:3/10 ");
}

// A vocabulary hit naming an entry that is not a word of the part is index damage.
TEST_F(VltMixTest, VocabularyEntryOutsideThePartIsDamage) {
  build({{1, "alpha"}});
  ASSERT_EQ(open(), 0);
  VLT_RESSET vocab;
  ASSERT_EQ(vlt_ResSetInit(&vocab, nullptr, 0, 0, nullptr, nullptr, nullptr, &st_), 0);
  VLT_OCC o{99999, 2, 5, 100, 0, 0};
  ASSERT_EQ(vlt_ResSetAdd(&vocab, &o, 1, &st_), 0);
  VLT_PIECE pc;
  EXPECT_EQ(vlt_OpenWordPiece(&pc, &vocab, &h_.part[VLT_PART_PRIM], 0, 0, false, &st_), 16);
  EXPECT_EQ(st_.errcode, 174);
  vlt_FreePiece(&pc);
  vlt_ResSetFree(&vocab);
}

}  // namespace

namespace {

// Records what the writer hands over: for every add, its hit count and whether it was marked plain.
struct PlainProbe : VLT_HITSINK {
  std::vector<std::pair<int32_t, bool>> adds;
  int take(const VLT_OCC *, int32_t count, bool, bool plain, VLT_STATUS *) override {
    adds.emplace_back(count, plain);
    return 0;
  }
};

}  // namespace

// A document is marked plain only when run/drain alone filled it with real, unrepeated hits of
// owner 0: a sink trusting the mark must never meet a repeat or zero-length hit.
TEST(VltMixWriterPlain, MarksOnlyHitsThatNeedNoCleaning) {
  const int32_t a[] = {3, 5}, b[] = {5, 7}, c[] = {8, 9};
  struct Case {
    const char *name;
    int32_t term, len;
    int steps;  // 1: run a; 2: run a then b (repeats 5); 3: run a then c; 4: hit then run c
    bool plain;
  } cases[] = {
      {"one run", 0, 2, 1, true},          {"second run repeats the last hit", 0, 2, 2, false},
      {"two runs, no repeat", 0, 2, 3, true}, {"single hit added", 0, 2, 4, false},
      {"zero length", 0, 0, 1, false},     {"owner other than 0", 1, 2, 1, false},
  };
  for (const Case &k : cases) {
    VLT_RESSET set;
    VLT_STATUS st;
    vlt_StatusClear(&st);
    ASSERT_EQ(vlt_ResSetInit(&set, nullptr, 0, 0, nullptr, nullptr, nullptr, &st), 0);
    PlainProbe probe;
    set.sink = &probe;
    {
      VltMixWriter w(&set, k.term);
      int rc = k.steps == 4 ? w.hit(4, 1, k.len, 100, &st) : w.run(4, a, 2, k.len, &st);
      if (k.steps == 2) rc = std::min(rc, w.run(4, b, 2, k.len, &st));
      if (k.steps >= 3) rc = std::min(rc, w.run(4, c, 2, k.len, &st));
      EXPECT_EQ(rc, 1) << k.name;
      EXPECT_EQ(w.finish(&st), 0);
      // A next document starts unmarked by the one before.
      EXPECT_EQ(w.run(6, c, 2, 2, &st), 1);
      EXPECT_EQ(w.finish(&st), 0);
    }
    ASSERT_EQ(probe.adds.size(), 2u) << k.name;
    EXPECT_EQ(probe.adds[0].second, k.plain) << k.name;
    EXPECT_EQ(probe.adds[1].second, k.term == 0) << k.name;
    EXPECT_FALSE(set.docPlain) << k.name;
    set.sink = nullptr;
    vlt_ResSetFree(&set);
  }
}

namespace {

// A script without word boundaries (Chinese, Japanese on the UTF-8 code page) keeps no
// vocabulary words: a leading or trailing any-length mask stands for the characters around a
// sequence, which the sequence alone already finds inside a longer run.
TEST_F(VltMixTest, MasksAroundAScriptWithoutWordBoundaries) {
  codepage_ = 34;
  build({{1, "東京都に住んでいます。"}, {2, "系统启动文件。"}, {3, "コマンダーの設定。"}, {4, "hello world"}});
  ASSERT_EQ(open(), 0) << st_.retcode << "/" << st_.errcode;
  struct Case {
    const char *term;
    const char *hits;
  } cases[] = {
      {"東京", "1:1/2 "},
      {"東京*", "1:1/2 "},
      {"*京都", "1:2/2 "},
      {"*住ん*", "1:5/2 "},
      {"启*", "2:3/1 "},
      {"*动", "2:4/1 "},
      {"*统启动*", "2:2/3 "},
      {"コマン*", "3:1/3 "},
      {"*コマンダー", "3:1/5 "},
      {"*マンダ*", "3:2/3 "},
      {"*京都x", ""},
      {"東?都", "1:1/3 "},
      {"*京?に*", "1:2/3 "},
      {"系??动", "2:1/4 "},
      {"系?动", ""},
      {"コ?ン?ー", "3:1/5 "},
      {"東*住", "1:1/5 "},
      {"東*京", "1:1/2 "},
      {"東?*住", "1:1/5 "},
      {"東??*京", ""},
      {"住*東", ""},
      {"コマ*ダー", "3:1/5 "},
      {"*系*动*", "2:1/4 "},
      {"系*设", ""},
      {"wor*", "4:6/5 "},
      {"*orld", "4:6/5 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.term);
    auto t = term(c.term);
    EXPECT_EQ(run(&t->t), c.hits);
  }
}

}  // namespace
