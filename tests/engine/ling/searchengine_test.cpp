// The request sequences of the native search engine layer against a scripted kernel: the query
// text, return codes, the hybrid search, document lists (GETL/GLAD), probes, limits and the end
// of a session.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/index/srlwrapper.h"
#include "engine/kernel/handles.h"
#include "engine/ling/intattribute.h"
#include "engine/ling/searchengine.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "tests/engine/ling/scriptedkernel.h"
#include "tests/engine/ling/tokenfixture.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testdsbuffer.h"

namespace {

using namespace tokentest;
using scripted::Kernel;
using scripted::Reply;

const QSXIndexID kIndex("IDXA", 4);

struct Engine {
  Engine() { engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_LING, kIndex, 1, nullptr, QSXACTIVE); }
  Kernel kernel;
  QSXSearchEngine engine;
};

// A token list of one search argument over `words` (a masked word gives a probe forms list).
struct Words {
  explicit Words(const std::vector<std::u16string> &words) {
    auto *arg = new QSXIntSearchArgument(QSX_TOKEN_OR);
    for (const std::u16string &w : words) {
      const bool masked = w.find(kAny) != std::u16string::npos;
      terms.push_back(std::make_unique<Term>(masked, masked));
      arg->addTerm(new QSXIntZylSearchTerm(firstGroup({{w}}), terms.back()->term));
    }
    list.addToken(arg);
  }
  // Appends an attribute criterion: AND FS( section value )FE.
  void attribute() {
    names = QSXSecNamesLink(new QSXSectionNames(819));
    names->addSectionName("year", 4);
    list.addToken(new QSXIntOperatorToken(QSX_TOKEN_AND, 0));
    list.addToken(new QSXIntAttributeDelimiter(QSXIntAttributeDelimiter::START));
    list.addToken(new QSXIntSectionToken(names.get()));
    list.addToken(new QSXIntNumericToken(1.0f, QSX_COMPARE_EQUAL));
    list.addToken(new QSXIntAttributeDelimiter(QSXIntAttributeDelimiter::END));
  }
  std::vector<std::unique_ptr<Term>> terms;
  QSXSecNamesLink names;
  QSXIntQueryTokenList4SM list;
};

QSXProcessingConditions given(int ranking = 0, int probes = 0, uint32_t max = 0) {
  QSXProcessingConditions c;
  c.conditionsGiven = 1;
  c.ranking = ranking;
  c.probes = probes;
  c.maxDocuments = max;
  return c;
}

const char kMatchAllLength = 60;

// The query text: index id, blank, "(XR) " only for ranking exactly 1 with conditions given,
// the stream, and the match-all operand only when the stream ends with an attribute group.
TEST(SearchEngineRequests, QueryText) {
  struct Case {
    int given, ranking;
    bool attributeLast, ranked;
  } cases[] = {{1, 1, false, true}, {0, 1, false, false}, {1, 2, false, false},
               {1, 0, false, false}, {1, 0, true, false}};
  for (const Case &c : cases) {
    Engine e;
    Words w({u"word"});
    if (c.attributeLast) w.attribute();
    QSXProcessingConditions cond = given(c.ranking);
    cond.conditionsGiven = c.given;
    e.kernel.script("QUER", scripted::query(3, 0));
    e.engine.performQuery(w.list, cond, QSX_ENG_BOOLEAN);
    const std::string text = e.kernel.last("QUER")->text;
    EXPECT_EQ("IDXA     ", text.substr(0, 9));
    EXPECT_EQ(c.ranked, text.compare(9, 5, "(XR) ") == 0) << c.given << c.ranking;
    const size_t fe = text.rfind(")FE ");
    ASSERT_EQ(c.attributeLast, fe != std::string::npos);
    if (c.attributeLast) {
      EXPECT_EQ(fe + 4 + kMatchAllLength, text.size());
      EXPECT_EQ(" | (^", text.substr(fe + 4 + 27, 5));
      EXPECT_EQ(text.substr(fe + 4, 27), text.substr(fe + 4 + 32, 27));
    }
  }
  // An attribute group followed by a word: "FE " only inside the stream, no operand.
  Engine e;
  Words w({u"word"});
  w.attribute();
  Words tail({u"more"});
  w.list.addToken(new QSXIntOperatorToken(QSX_TOKEN_AND, 0));
  auto *arg = new QSXIntSearchArgument(QSX_TOKEN_OR);
  arg->addTerm(new QSXIntZylSearchTerm(firstGroup({{u"more"}}), tail.terms[0]->term));
  w.list.addToken(arg);
  e.kernel.script("QUER", scripted::query(3, 0));
  e.engine.performQuery(w.list, given(), QSX_ENG_BOOLEAN);
  const std::string text = e.kernel.last("QUER")->text;
  EXPECT_NE(std::string::npos, text.find(")FE "));
  EXPECT_EQ(std::string::npos, text.find(" | (^"));
}

// Return codes of every request: 4 is accepted except as a time-out of QUER/QUEF.
TEST(SearchEngineRequests, ReturnCodes) {
  struct Case {
    const char *code;
    int rc;
    bool timeOut;
    unsigned long error;
  } cases[] = {{"QUER", 4, true, 401}, {"QUER", 4, false, 0}, {"QUER", 8, false, 402},
               {"QUEF", 4, true, 401}, {"QUEF", 12, false, 402}, {"GETL", 8, false, 410},
               {"GETL", 4, false, 0},  {"GLAD", 8, false, 411}, {"GETW", 8, false, 412},
               {"GETX", 8, false, 413}, {"PURQ", 8, false, 419}};
  for (const Case &c : cases) {
    Engine e;
    Words w({u"ab\x02"});
    Reply r = std::string(c.code).substr(0, 3) == "QUE" ? scripted::query(1, 0) : Reply();
    if (std::string(c.code) == "GETL") scripted::put32(r.output, 48, 0);
    r.rc = c.rc;
    r.timeOut = c.timeOut;
    e.kernel.script(c.code, r);
    QSXSRLWrapper result;
    const std::string code = c.code;
    const unsigned long got = errorIdOf([&] {
      if (code == "QUER") e.engine.performQuery(w.list, given(), QSX_ENG_BOOLEAN);
      else if (code == "QUEF") e.engine.performQuery(w.list, given(), QSX_ENG_FREE_TEXT);
      else if (code == "GETL") e.engine.produceIntDocList(1, 60, 1);
      else if (code == "GLAD") e.engine.addToDocList(result, given());
      else if (code == "GETW") {
        w.list.write2DS(*e.engine.get_dataArea());
        e.engine.getQueryProbes(w.list, 'O');
      } else if (code == "GETX") {
        w.list.write2DS(*e.engine.get_dataArea());
        e.engine.getTermFrequencies(w.list, &result.get_docList());
      } else e.engine.freeSearchResources(5);
    });
    EXPECT_EQ(c.error, got) << c.code << " " << c.rc;
    EXPECT_EQ(1u, e.kernel.count(c.code)) << c.code;
  }
}

// A hybrid search whose Boolean pass finds nothing: one QUER without "(XR) ", no QUEF, count 0,
// the document limit as before.
TEST(SearchEngineRequests, HybridWithNothingFound) {
  Engine e;
  Words w({u"word"});
  e.engine.get_syscb()->limSelection = 25;
  e.kernel.script("QUER", scripted::query(4, 0));
  QSXSRLWrapper result;
  result.get_counts().maxFound = 99;
  QSXProcessingConditions cond = given(1, 1);
  EXPECT_EQ(0u, e.engine.doTheHybridSearch(w.list, w.list, cond, result));
  EXPECT_EQ(std::vector<std::string>{"QUER"}, e.kernel.codes());
  EXPECT_EQ(std::string::npos, e.kernel.last("QUER")->text.find("(XR)"));
  EXPECT_EQ(0u, result.get_counts().maxFound);
  EXPECT_EQ(25, e.engine.get_syscb()->limSelection);
  EXPECT_EQ(4, e.engine.get_booleanQuery());
  EXPECT_EQ(0, e.engine.get_freeTextQuery());
}

// A hybrid search that finds documents: QUER without limit and "(XR) ", a GETW per probe forms
// list of the Boolean list, then QUEF with "(XR) " under the restored limit; the free-text list
// is in mode "A", the counts come from the QUEF reply.
TEST(SearchEngineRequests, HybridWithDocuments) {
  Engine e;
  Words boolean({u"ab\x02", u"plain"});
  Words freeText({u"word"});
  e.engine.get_syscb()->limSelection = 25;
  int32_t limitAtQuer = -1, limitAtQuef = -1;
  static int32_t *atQuer, *atQuef;
  atQuer = &limitAtQuer;
  atQuef = &limitAtQuef;
  e.kernel.inspect = [](Zebsyscb *cb, Wubsreqb *rb, ReqParms *) {
    if (rb->isCode("QUER")) *atQuer = cb->limSelection;
    if (rb->isCode("QUEF")) *atQuef = cb->limSelection;
  };
  e.kernel.script("QUER", scripted::query(4, 10));
  e.kernel.script("GETW", Reply{0, std::string(16, '\0')});
  e.kernel.script("QUEF", scripted::query(5, 7, 3));
  QSXSRLWrapper result;
  QSXProcessingConditions cond;
  EXPECT_EQ(7u, e.engine.doTheHybridSearch(boolean.list, freeText.list, cond, result));
  EXPECT_EQ((std::vector<std::string>{"QUER", "GETW", "QUEF"}), e.kernel.codes());
  EXPECT_EQ("1", e.kernel.last("GETW")->text);
  EXPECT_EQ(std::string::npos, e.kernel.calls[0].text.find("(XR)"));
  EXPECT_EQ("(XR) ", e.kernel.last("QUEF")->text.substr(9, 5));
  EXPECT_EQ(0, limitAtQuer);
  EXPECT_EQ(25, limitAtQuef);
  EXPECT_EQ('O', boolean.list.get_probeMode());
  EXPECT_EQ('A', freeText.list.get_probeMode());
  EXPECT_EQ(5, result.get_counts().value);
  EXPECT_EQ(3u, result.get_foundList().get_engineCount());
  EXPECT_EQ(7u, result.get_foundList().get_limit());
  EXPECT_EQ('F', result.get_foundList().get_resultType());
  EXPECT_EQ(4, e.engine.get_booleanQuery());
  EXPECT_EQ(5, e.engine.get_freeTextQuery());
  EXPECT_EQ(1, cond.conditionsGiven);
  EXPECT_EQ(1, cond.probes);
}

// A Boolean search that finds nothing asks for no probes.
TEST(SearchEngineRequests, NothingFoundSendsNoGetw) {
  Engine e;
  Words w({u"ab\x02"});
  e.kernel.script("QUER", scripted::query(2, 0));
  QSXSRLWrapper result;
  QSXProcessingConditions cond = given(0, 1);
  EXPECT_EQ(0u, e.engine.doTheSearch(w.list, cond, QSX_ENG_BOOLEAN, result));
  EXPECT_EQ(std::vector<std::string>{"QUER"}, e.kernel.codes());
  EXPECT_EQ(2, e.engine.get_booleanQuery());
}

// GETL's entries reach GLAD under a registered handle, in a 40-byte record at the end of an
// aligned text; "f" only for a list from the first document; the handle is gone afterwards.
TEST(SearchEngineRequests, DocumentListThroughGetlAndGlad) {
  for (unsigned long first : {1ul, 61ul}) {
    Engine e;
    Reply getl;
    getl.output.assign(52, '\0');
    scripted::put32(getl.output, 48, 2);
    getl.output += std::string("\x01\0\0\0\x02\0\0\0\0\0\0\0\x02\0\0\0\x03\0\0\0\0\0\0\0", 24);
    e.kernel.script("GETL", getl);
    Reply glad;  // one document "doc1" with its 32-bit value; the length counts the item only
    glad.output.assign(2, '\0');
    scripted::put16(glad.output, 2, 6);
    glad.output += "doc1";
    scripted::put32(glad.output, 8, 77);
    glad.length = 10;
    e.kernel.script("GLAD", glad);
    static bool entriesSeen;
    entriesSeen = false;
    e.kernel.inspect = [](Zebsyscb *cb, Wubsreqb *rb, ReqParms *dp) {
      if (!rb->isCode("GLAD")) return;
      const uint8_t *p = reinterpret_cast<const uint8_t *>(dp->text) + dp->length - 40;
      const void *b = qsx_block_of(cb, load_u32le(p + 12), QSX_BLOCK_GLAD_ENTRIES, 24);
      entriesSeen = b && load_u32le(static_cast<const uint8_t *>(b) + 12) == 2 && load_u32le(p + 16) == 2;
      store_u32le(const_cast<uint8_t *>(p) + 20, 1);
    };
    QSXSRLWrapper result;
    result.get_counts().maxFound = 2;
    TestDsBuffer reply;
    result.get_foundList().set_reply(&reply);
    e.engine.addExtDIDs(first, first + 59, 9, result, QSXProcessingConditions());
    ASSERT_EQ((std::vector<std::string>{"GETL", "GLAD"}), e.kernel.codes());
    EXPECT_EQ("9 " + std::to_string(first) + "-" + std::to_string(first + 59), e.kernel.calls[0].text);
    const scripted::Call &g = e.kernel.calls[1];
    EXPECT_EQ(first == 1 ? 'f' : '\0', g.flag) << first;
    EXPECT_GE(g.text.size(), 40u);
    EXPECT_LE(g.text.size(), 43u);
    EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(e.engine.get_dataArea()->text) + g.text.size() - 40) % 4);
    EXPECT_EQ(std::string("DUMMYDUM\0", 9), g.text.substr(g.text.size() - 38, 9));
    EXPECT_TRUE(entriesSeen);
    EXPECT_EQ(1u, result.get_foundList().get_written());
    const uint8_t *after = e.engine.get_docListRequest()->bytes;
    EXPECT_EQ(0u, load_u32le(after + 12));
    EXPECT_EQ(0u, load_u32le(after + 16));
    EXPECT_EQ(0u, load_u32le(after + 20));
  }
}

// The result's count: the hit count, bounded by a positive maximum (never raised by it).
TEST(SearchEngineRequests, DocumentCountAndKind) {
  struct Case {
    int given;
    uint32_t max;
    int ranking;
    char kindBefore;
    uint32_t count;
    char kind;
  } cases[] = {{1, 0, 0, 'B', 10, 'B'}, {1, 4, 0, 'B', 4, 'B'}, {1, 50, 0, 'B', 10, 'B'},
               {0, 4, 1, 'B', 10, 'B'}, {1, 0, 1, 'B', 10, 'R'}, {1, 0, 1, 'F', 10, 'F'}};
  for (const Case &c : cases) {
    Engine e;
    QSXSRLWrapper result;
    result.get_counts().maxFound = 10;
    result.get_foundList().set_resultType(c.kindBefore);
    QSXProcessingConditions cond = given(c.ranking, 0, c.max);
    cond.conditionsGiven = c.given;
    e.engine.addToDocList(result, cond);
    EXPECT_EQ(c.count, result.get_foundList().get_limit()) << c.max;
    EXPECT_EQ(c.kind, result.get_foundList().get_resultType());
  }
}

// Replies whose counts or offsets pass the reported output are refused.
TEST(SearchEngineRequests, RepliesReadWithinTheirOutput) {
  {
    Engine e;
    Reply getl;
    getl.output.assign(52, '\0');
    scripted::put32(getl.output, 48, 3);  // three entries announced, none there
    e.kernel.script("GETL", getl);
    EXPECT_EQ(1509u, errorIdOf([&] { e.engine.produceIntDocList(1, 60, 1); }));
  }
  Engine e;
  Words w({u"ab\x02"});
  w.list.write2DS(*e.engine.get_dataArea());
  Reply getw;
  getw.output.assign(16, '\0');
  scripted::put16(getw.output, 12, 1);
  scripted::put16(getw.output, 16, 7);      // number
  scripted::put16(getw.output, 16 + 4, 28); // text offset
  scripted::put16(getw.output, 16 + 6, 3);  // text length
  scripted::put32(getw.output, 16 + 8, 9);  // count
  getw.output += "abc";
  e.kernel.script("GETW", getw);
  Reply bad = getw;
  scripted::put16(bad.output, 16 + 6, 4);   // one byte past the output
  e.kernel.script("GETW", bad);
  e.engine.getQueryProbes(w.list, 'O');
  w.list.resetProbeWalk();
  EXPECT_EQ(1u, w.list.nextProbeFormsList()->numberOfElements());
  EXPECT_EQ(1509u, errorIdOf([&] { e.engine.getQueryProbes(w.list, 'O'); }));
}

// GETX asks for every token number from 1 to the stream's numbered count.
TEST(SearchEngineRequests, TermFrequencies) {
  Engine e;
  Words w({u"one", u"two"});
  w.list.write2DS(*e.engine.get_dataArea());
  Reply getx;
  getx.output.assign(16, '\0');
  scripted::put16(getx.output, 12, 1);
  scripted::put16(getx.output, 16, 1);
  scripted::put32(getx.output, 16 + 8, 42);
  e.kernel.script("GETX", getx);
  scripted::put16(getx.output, 12, 0);
  e.kernel.script("GETX", getx);
  QSXDocFrequencyList frequencies;
  e.engine.getTermFrequencies(w.list, &frequencies);
  EXPECT_EQ((std::vector<std::string>{"GETX", "GETX"}), e.kernel.codes());
  EXPECT_EQ("2", e.kernel.last("GETX")->text);
  ASSERT_EQ(1u, frequencies.size());
  EXPECT_EQ(42u, frequencies[0].second);
}

// The end of a session: PURQ for each query number that is set, then LEAV and SOFF; PURQ keeps
// the record's name and the kernel's handle.
TEST(SearchEngineRequests, EndOfSession) {
  {
    Engine e;
    e.engine.endSearchSession();
    EXPECT_EQ((std::vector<std::string>{"LEAV", "SOFF"}), e.kernel.codes());
  }
  Engine e;
  Words w({u"word"});
  e.kernel.script("QUER", scripted::query(4, 10));
  e.kernel.script("QUEF", scripted::query(6, 10));
  QSXSRLWrapper result;
  QSXProcessingConditions cond;
  e.engine.setScope(nullptr);
  e.engine.doTheHybridSearch(w.list, w.list, cond, result);
  uint8_t *record = const_cast<uint8_t *>(e.engine.get_docListRequest()->bytes);
  store_u32le(record + 32, 17);
  e.engine.freeSearchResources(4);
  EXPECT_EQ(std::string("DUMMYDUM\0", 9), std::string(reinterpret_cast<char *>(record) + 2, 9));
  EXPECT_EQ(17u, load_u32le(record + 32));
  e.kernel.calls.clear();
  e.engine.endSearchSession();
  EXPECT_EQ((std::vector<std::string>{"PURQ", "PURQ", "LEAV", "SOFF"}), e.kernel.codes());
  EXPECT_EQ("4 ", e.kernel.calls[0].text);
  EXPECT_EQ("6 ", e.kernel.calls[1].text);
  EXPECT_EQ(0u, load_u32le(record + 32));
  EXPECT_EQ(0, e.engine.get_booleanQuery());
}

// Limits: nothing without conditions; the start in the runtime's clock with a time limit.
TEST(SearchEngineRequests, SearchLimits) {
  Engine e;
  Zebsyscb *cb = e.engine.get_syscb();
  cb->limSelection = 8;
  QSXProcessingConditions none;
  none.timeLimit = 5;
  none.maxDocuments = 3;
  e.engine.setSearchLimits(none);
  EXPECT_EQ(0.0, cb->limTime);
  EXPECT_EQ(8, cb->limSelection);
  QSXProcessingConditions c = given();
  c.timeLimit = 2.5;
  c.commandFlag = 0x10003;
  cb->limStartTime = -1000;
  const int32_t before = g_lim_now();
  e.engine.setSearchLimits(c);
  EXPECT_GE(cb->limStartTime, before);
  EXPECT_LE(cb->limStartTime, g_lim_now());
  EXPECT_EQ(2.5, cb->limTime);
  EXPECT_EQ(8, cb->limSelection);
  EXPECT_EQ(3, cb->sliceFlag);
  c.maxDocuments = 30;
  e.engine.setSearchLimits(c);
  EXPECT_EQ(30, cb->limSelection);
}

}  // namespace
