// The execution driver and the restriction table on a built index: the execution lists built for
// a query (bottom-up, at most six steps, continued with the partial result), and the stop
// indicator between lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/wubsreqb.h"
#include "engine/search/driver.h"
#include "engine/search/execution.h"
#include "services/error/reqparms.h"
#include "tests/engine/search/executetest.h"

namespace {

// record() is a free function without access to the fixture, so what it needs and what it collects
// is kept in these variables. SetUp fills or clears them for each test.
Renderer *gRenderer = nullptr;
std::vector<std::string> gLists;
std::vector<std::string> gTargetStates;
// record() copies both stop values into the request block after every list, zeros included.
uint8_t gStopByte = 0;
uint32_t gStopWord = 0;
int gSetWords = 0;  // the words of the word set of the list being recorded

// The node letter of a pending entry.
std::string nodeLetter(QSXListPosition pending) {
  // The pending entry does not hold the letter itself: at offset 12 it has the number of the
  // operator record and at offset 14 the letter's place inside that record.
  std::vector<uint8_t> pr = gRenderer->record(-1, "QURYPNDL", pending.record);
  const uint8_t *pe = pr.data() + pending.offset;
  std::vector<uint8_t> orec = gRenderer->record(-1, "QUROPRTR", static_cast<int16_t>(load_u16le(pe + 12)));
  return std::string(1, static_cast<char>(orec[load_u16le(pe + 14)]));
}

std::string step(const QSXExecStep *s) {
  if (!s) return "null";
  // Operands that are neither a partial result, a word set nor a node are left to the renderer,
  // which takes them as six bytes: the kind, a zero byte, the record number and the offset.
  uint8_t e[6] = {static_cast<uint8_t>(s->kind), 0};
  store_u16le(e + 2, static_cast<uint16_t>(s->pos.record));
  store_u16le(e + 4, static_cast<uint16_t>(s->pos.offset));
  switch (s->kind) {
  case 'X': return "X";
  case 'S': return "S:" + std::to_string(gSetWords);
  case 'I': return "I:" + nodeLetter(s->pos);
  default: return gRenderer->operand(e);
  }
}

// Records the list the restriction table built, e.g. "+(pear,I:|)=>+"; the stop fields are set
// after the first list.
void record(Zebsyscb *cb) {
  const QSXExecList *l = qsxsr42_list(cb);
  ASSERT_NE(l, nullptr);
  // This must be set before the headers are rendered, because step() prints it for a word set:
  // three words read S:3.
  gSetWords = l->wordSetCount;
  std::string s;
  for (int h = 0; h < l->headerCount; ++h) {
    const QSXExecHeader &hd = l->headers[h];
    s += (h ? " " : "") + std::string(1, hd.letter);
    if (hd.isSectionList()) {
      s += "[";
      for (int k = 0; k < hd.count; ++k) s += (k ? "," : "") + std::to_string(hd.sections[k]);
      s += "]";
    }
    s += "(";
    for (int k = 0; k < hd.operandCount(); ++k) s += (k ? "," : "") + step(hd.steps[k]);
    s += ")";
  }
  s += "=>" + nodeLetter(l->targetPos);
  gLists.push_back(s);
  // The state byte follows the first byte of the target's pending entry. It is read here, during
  // the evaluation step, since this is the moment at which the target has to be marked.
  std::vector<uint8_t> pr = gRenderer->record(-1, "QURYPNDL", l->targetPos.record);
  gTargetStates.push_back(std::string(1, static_cast<char>(pr[l->targetPos.offset + 1])));
  // The stop values are written only after the list is recorded, so a stopped query still leaves
  // one list.
  cb->requestBlock->bytes[Wubsreqb::kFirstCall] = gStopByte;
  store_u32le(cb->requestBlock->bytes + Wubsreqb::kZero12, gStopWord);
}

class Driver : public ExecIndex {
protected:
  void SetUp() override {
    ExecIndex::SetUp();
    // The evaluation is replaced by the recorder, so the tests see how the lists are built and
    // ordered, not what they would find.
    qsx_execution_steps().evaluate = record;
    gRenderer = &renderer;
    gLists.clear();
    gTargetStates.clear();
    gStopByte = 0;
    gStopWord = 0;
  }
  void TearDown() override {
    // The real step is put back before the renderer is cleared, so record() cannot run without
    // one.
    qsx_execution_steps_reset();
    gRenderer = nullptr;
    ExecIndex::TearDown();
  }
  std::vector<std::string> lists(const std::string &expr) {
    // The expression must be set before the query, because record() renders its lists while the
    // query is running.
    renderer.expr = expr;
    gLists.clear();
    EXPECT_LE(query(expr), 4) << msgId();
    return gLists;
  }
};

TEST_F(Driver, NodesRunBottomUpInListsOfAtMostSixSteps) {
  // A list reads as its operator, its operands and the node that receives the result. ap* stands
  // for apex, apple and apply, hence S:3 or three w: steps. I:| takes the finished result of an |
  // node, so that node's list has to come earlier. With eight operands the first list takes six;
  // the second starts with X, the partial result, adds the last two and has the same target.
  struct Case {
    const char *name;
    std::string expr;
    std::vector<std::string> lists;
  } cases[] = {
      // No position of the expansion is read: its words come as one word set.
      {"expansion below '+'", mask("ap*") + " + " + word("pear"),
       {"|(S:3)=>|", "+(pear,I:|)=>+", "^(I:+,D)=>^"}},
      {"expansion below '|' and 'K'", "(" + mask("ap*") + " | " + word("plum") + ") K " + word("pear"),
       {"|(S:3)=>|", "|(I:|,plum)=>|", "K(pear,I:|)=>K", "L(I:K,D)=>L"}},
      // A distance or a section restriction reads the words' positions: one step a word.
      {"expansion below a distance", mask("ap*") + " N3 " + word("pear"),
       {"|(w:apex,w:apple,w:apply)=>|", "N(I:|,pear)=>N", "L(I:N,D)=>L"}},
      {"expansion below '|' below a distance",
       "(" + mask("ap*") + " | " + word("plum") + ") A0 " + word("pear"),
       {"|(w:apex,w:apple,w:apply)=>|", "|(I:|,plum)=>|", "A(I:|,pear)=>A", "L(I:A,D)=>L"}},
      {"nested nodes, innermost first",
       "(" + word("apex") + " | " + word("plum") + ") + (" + word("pear") + " | " + word("apply") + ")",
       {"|(apex,plum)=>|", "|(pear,apply)=>|", "+(I:|,I:|)=>+", "^(I:+,D)=>^"}},
      {"eight operands take two lists, the second starting with the partial result",
       word("apple") + " | " + word("pear") + " | " + word("apply") + " | " + word("apex") + " | " +
           word("plum") + " | " + word("zq1000") + " | " + word("zq1001") + " | " + word("zq1002"),
       {"|(apple,pear,apply,apex,plum,zq1000)=>|", "|(X,zq1001,zq1002)=>|", "L(I:|,D)=>L"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lists(c.expr), c.lists);
    // Every list's target is marked in progress before the evaluation runs.
    for (const std::string &st : gTargetStates) EXPECT_EQ(st, "I");
  }
}

TEST_F(Driver, TheStopIndicatorEndsTheCallBetweenLists) {
  // Byte 4 does not stop the call merely by being set, since the marker 'f' must let all three
  // lists run. The word at offset 12 stops it with byte 4 at zero.
  struct Case {
    const char *name;
    uint8_t byte4;
    uint32_t word12;
    bool stops;
  } cases[] = {
      {"nothing set", 0, 0, false},
      {"first-call marker kept by the dispatcher", 'f', 0, false},
      {"byte 4 set", 'S', 0, true},
      {"offset 12 set", 0, 1, true},
  };
  const std::string expr = mask("ap*") + " + " + word("pear");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gStopByte = c.byte4;
    gStopWord = c.word12;
    // lists() is not used here because it expects a return code of at most 4, and a stopped query
    // ends with 20.
    renderer.expr = expr;
    gLists.clear();
    (void)query(expr);
    if (c.stops) {
      EXPECT_EQ(rc(), 20);
      EXPECT_EQ(msgId(), "SR406");
      EXPECT_EQ(gLists.size(), 1u);
    } else {
      EXPECT_LE(rc(), 4);
      EXPECT_EQ(gLists.size(), 3u);
    }
  }
}

TEST_F(Driver, RequestDataOtherThanAQueryIsRefused) {
  // One query exists afterwards, which makes 9 a number past the session's queries. A single word
  // needs just one list.
  ASSERT_EQ(lists(word("apple")).size(), 1u);  // the session's first query
  struct Case {
    const char *name;
    std::string data;
    char phase;
    int rc;
    const char *id;
  } cases[] = {
      {"a word", "apple", 'Q', 20, "SR402"},
      {"query number 0", "0", 'Q', 8, "SR405"},
      {"a number past the session's queries", "9", 'Q', 8, "SR405"},
      {"no query set up", "", 'M', 16, "SR401"},
  };
  ReqParms *p = ReqParms::Create();
  ASSERT_NE(p, nullptr);
  ReqParms *saved = cb->dataArea;
  Wubsreqb *savedRb = cb->requestBlock;
  // The driver is called directly below, so the test supplies the data area and request block
  // itself. Both old pointers are put back before the parameters are deleted, so the control block
  // never points at freed memory.
  cb->dataArea = p;
  cb->requestBlock = engine.rb();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The text is not cleared between cases: after "apple" the request "0" leaves "0pple" in the
    // buffer with length 1, so the length alone must bound what is read.
    p->length = static_cast<uint16_t>(c.data.size());
    std::memcpy(p->text, c.data.data(), c.data.size());
    sc()->phase = c.phase;
    // The return code and message are wiped so that the refusal of one case cannot pass for that
    // of the next.
    engine.rb()->setRc(0);
    std::memset(engine.rb()->bytes + Wubsreqb::kMsgId, ' ', 5);
    gLists.clear();
    qsxsr40_execute(cb);
    EXPECT_EQ(rc(), c.rc);
    EXPECT_EQ(msgId(), c.id);
    // A refusal has to come before any list reaches the evaluation.
    EXPECT_TRUE(gLists.empty());
  }
  cb->dataArea = saved;
  cb->requestBlock = savedRb;
  ReqParms::Delete(p);
}

} // namespace
