// The walk of the word lookup: pruning per operator letter, QUEF, negations and the one-word query.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/search/wordlookup.h"
#include "engine/search/wordretrieval.h"
#include "services/error/reason.h"
#include "tests/support/qsxtest.h"
#include "tests/engine/search/wordfixture.h"

namespace {

// A query's operator, pending and argument lists written by hand, all in their record 0.
// Arguments: 'W' words (present "apple" 3 hits, "pear" 5 hits, missing "zzz") and the
// all-documents argument 'A'. Nodes: a letter and operands "a<n>" (argument n) or "n<k>" (node k);
// node 0 is the top node.
struct Node {
  char letter;
  std::vector<std::string> operands;
};

// write() lays out the three lists in the buffers and stores them, run() walks them, and the
// readers below fetch the stored records again, so a check sees what the walk wrote back. Call
// write() before run(), as run() takes the buffers and the query text from it.
class Walk : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(se.signedOn);
    ix.build(words());
  }
  // Virtual so that a derived fixture can supply another index. SetUp() calls it, not the
  // constructor, so the override is already in effect. The second number of an occurrence is its
  // hit count: "apple" has 3.
  virtual std::vector<FxWord> words() const {
    return {{"apple", {{1, 3, 11}}, {}}, {"pear", {{1, 5, 12}}, {}}, {"apply", {{1, 2, 13}}, {}},
            {"apt", {{1, 1, 14}}, {}}};
  }
  void TearDown() override { qsx_lookup_area_free(se.cb, area); }

  // Argument entries are 36 bytes from offset 34, so a0 to a3 lie at 34, 70, 106 and 142. Pending
  // entries are 20 bytes from offset 30, so n0 to n2 lie at 30, 50 and 70. The expected operand
  // strings in the tests are these offsets. Everything must fit the 1,024-byte buffers, as nothing
  // here checks it.
  void write(const std::vector<std::string> &args, const std::vector<Node> &nodes, bool topIsArgument = false) {
    std::memset(argRec, 0, sizeof argRec);
    std::memset(opRec, 0, sizeof opRec);
    std::memset(pendRec, 0, sizeof pendRec);
    query.clear();
    qsx_list_header(argRec, 1, "QUARGUML", 0, static_cast<uint16_t>(34 + 36 * args.size()));
    store_u16le(argRec + 30, static_cast<uint16_t>(args.size()));
    store_u16le(argRec + 32, static_cast<uint16_t>(args.size()));
    for (size_t i = 0; i < args.size(); ++i) {
      uint8_t *e = argRec + 34 + 36 * i;
      // This entry gets its count of 100 here instead of from a lookup, and the query records
      // where it lies. It has no text, so the rest of the loop body is skipped, but it still uses
      // up a number: the argument after it is numbered i + 1 as usual.
      if (args[i] == "*") {  // the all-documents argument of a negation
        e[0] = 'A';
        store_u32le(e + 8, 100);
        store_u32le(e + 12, 100);
        q.allDocsRecord = 0;
        q.allDocsOffset = static_cast<int16_t>(34 + 36 * i);
        continue;
      }
      const bool mask = args[i].compare(0, 2, "M:") == 0;
      std::string w = WordIndex::units(mask ? args[i].substr(2) : args[i], mask);
      e[0] = mask ? 'M' : 'W';
      // Terms are numbered from 11 and arguments from 1, so a test can tell which of the two
      // numbers a request goes by.
      store_u16le(e + 34, static_cast<uint16_t>(11 + i));  // term number
      e[1] = 'A';
      e[2] = 'C';
      store_u16le(e + 4, static_cast<uint16_t>(i + 1));
      // The offset is the length of the query text so far and must be taken before the word is
      // appended below.
      store_u16le(e + 24, static_cast<uint16_t>(query.size()));
      e[29] = static_cast<uint8_t>(w.size());
      e[16] = '1';
      query += w;
    }
    qsx_list_header(pendRec, -1, "QURYPNDL", 0, static_cast<uint16_t>(30 + 20 * nodes.size()));
    // The top operand entry sits at 40 and is 6 bytes long, so the first node starts at 46. Node
    // offsets are worked out before anything is written because sizes vary: a node with two
    // operands takes 22 bytes, which puts the next ones at 68 and 90.
    int at = 46;
    std::vector<int> nodeAt;
    for (const Node &n : nodes) {
      nodeAt.push_back(at);
      at += 10 + 6 * static_cast<int>(n.operands.size());
    }
    qsx_list_header(opRec, -1, "QUROPRTR", 0, static_cast<uint16_t>(at));
    for (size_t k = 0; k < nodes.size(); ++k) {
      uint8_t *pe = pendRec + 30 + 20 * k;
      pe[0] = 'I';
      pe[1] = 'I';
      // The two lists point at each other: the pending entry holds its node's offset, and the node
      // holds its pending entry's offset at +4. Both have to change together if the layout moves.
      store_u16le(pe + 14, static_cast<uint16_t>(nodeAt[k]));
      uint8_t *op = opRec + nodeAt[k];
      op[0] = static_cast<uint8_t>(nodes[k].letter);
      store_u16le(op + 4, static_cast<uint16_t>(30 + 20 * k));
      store_u16le(op + 8, static_cast<uint16_t>(nodes[k].operands.size()));
      for (size_t i = 0; i < nodes[k].operands.size(); ++i) entry(op + 10 + 6 * i, nodes[k].operands[i]);
    }
    entry(opRec + 40, topIsArgument ? "a0" : "n0");
    // A fatal assertion returns from this function alone, so the calling test would go on with the
    // offsets of an earlier write().
    for (uint8_t *r : {argRec, opRec, pendRec}) ASSERT_LE(qsxsd03_put_record(se.cb, r), 4);
    nodeAt_ = nodeAt;
  }
  // Turns a reference into a 6-byte operand entry: "a1" becomes 'A' with offset 70, "n1" becomes
  // 'I' with offset 50.
  void entry(uint8_t *e, const std::string &ref) {
    int n = std::stoi(ref.substr(1));
    e[0] = ref[0] == 'a' ? 'A' : 'I';
    store_u16le(e + 4, static_cast<uint16_t>(ref[0] == 'a' ? 34 + 36 * n : 30 + 20 * n));
  }
  void run(bool quef = false) {
    q.queryList = 1;
    q.listCounter = 1;
    q.quef = quef;
    std::memcpy(q.queryId, "IDX1    ", 8);
    // Set here and not in write(), because appending words there can move the string's buffer.
    q.text = reinterpret_cast<const uint8_t *>(query.data());
    q.textLength = static_cast<int32_t>(query.size());
    se.rb()->setRc(0);
    qsxsr12_walk(se.cb, &area, &q, opRec, argRec, pendRec);
  }
  // After the walk, from the lists as written back.
  std::vector<uint8_t> rec(const char *name, int16_t list) {
    // Arguments are stored under list 1, operators and pending entries under list -1; another
    // number would miss the record.
    uint8_t key[12];
    qsx_list_key(key, list, name, 0);
    std::vector<uint8_t> buf(1024, 0);
    uint8_t *p = buf.data();
    EXPECT_EQ(qsxsd02_get_record(se.cb, key, &p, 1024, 24), 0) << name;
    return buf;
  }
  // Goes by a nonzero hit count, so it can tell for "apple" but not for "zzz", whose count is 0
  // after a lookup too.
  bool lookedUp(int arg) { return load_u32le(rec("QUARGUML", 1).data() + 34 + 36 * arg + 8) != 0; }
  char state(int node) { return static_cast<char>(rec("QURYPNDL", -1)[30 + 20 * node + 1]); }
  int32_t hits(int node) { return static_cast<int32_t>(load_u32le(rec("QURYPNDL", -1).data() + 30 + 20 * node + 4)); }
  // The node's operand entries as "A34" / "I0" ... (kind and offset).
  std::string operands(int node) {
    std::vector<uint8_t> r = rec("QUROPRTR", -1);
    const uint8_t *op = r.data() + nodeAt_[static_cast<size_t>(node)];
    std::string out;
    // The count is the one after the walk, so operands the walk dropped from the node do not show
    // up. "I0" is an entry of kind 'I' whose offset is 0.
    for (int i = 0; i < static_cast<int16_t>(load_u16le(op + 8)); ++i) {
      const uint8_t *e = op + 10 + 6 * i;
      out += (out.empty() ? "" : " ") + std::string(1, e[0] ? static_cast<char>(e[0]) : '0') +
             std::to_string(static_cast<int16_t>(load_u16le(e + 4)));
    }
    return out;
  }

  SignedOnEngine se;
  WordIndex ix{se.cb};
  QSXLookupArea *area = nullptr;
  QSXLookupQuery q;
  std::string query;
  uint8_t argRec[1024], opRec[1024], pendRec[1024];
  std::vector<int> nodeAt_;
};

// With "zzz" first, most letters end the node at once: state 'Z', no hits, and "apple" is never
// looked up. '|' and 'X' drop the missing operand and go on with "apple" and its 3 hits. '^' and
// 'L' do the same when the missing word comes second. Under QUEF both operands stay, and even '+'
// reports 3 hits.
TEST_F(Walk, PruningPerLetter) {
  struct Case {
    char letter;
    bool missingFirst;
    bool quef;
    bool otherLookedUp;
    char state;
    int32_t hits;
    const char *operands;  // after the walk
  } cases[] = {
      {'+', true, false, false, 'Z', 0, "I0 A70"},
      {'K', true, false, false, 'Z', 0, "I0 A70"},
      {'S', true, false, false, 'Z', 0, "I0 A70"},
      {'U', true, false, false, 'Z', 0, "I0 A70"},
      {'N', true, false, false, 'Z', 0, "I0 A70"},
      {'A', true, false, false, 'Z', 0, "I0 A70"},
      {'|', true, false, true, 'I', 3, "A70"},
      {'X', true, false, true, 'I', 3, "A70"},
      {'^', true, false, false, 'Z', 0, "A34 A70"},
      {'L', true, false, false, 'Z', 0, "A34 A70"},
      {'T', true, false, false, 'Z', 0, "A34 A70"},
      {'V', true, false, false, 'Z', 0, "A34 A70"},
      {'^', false, false, true, 'I', 3, "A34"},
      {'L', false, false, true, 'I', 3, "A34"},
      {'+', true, true, true, 'I', 3, "A34 A70"},
      {'^', true, true, true, 'I', 3, "A34 A70"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + (c.missingFirst ? " missing first" : " missing second") +
                 (c.quef ? " QUEF" : ""));
    // "apple" is argument 1 at offset 70 when the missing word comes first, otherwise argument 0
    // at offset 34. That is why the surviving operand reads "A70" in some rows and "A34" in
    // others.
    if (c.missingFirst) write({"zzz", "apple"}, {{c.letter, {"a0", "a1"}}});
    else write({"apple", "zzz"}, {{c.letter, {"a0", "a1"}}});
    run(c.quef);
    EXPECT_EQ(se.rb()->rc(), 0);
    EXPECT_EQ(lookedUp(c.missingFirst ? 1 : 0), c.otherLookedUp);
    EXPECT_EQ(state(0), c.state);
    EXPECT_EQ(hits(0), c.hits);
    EXPECT_EQ(operands(0), c.operands);
    // The only node is the top node, so the query's own count must equal the node's.
    EXPECT_EQ(q.rootHits, c.hits);
  }
}

TEST_F(Walk, NegationWithoutHitsLeavesTheAllDocumentsArgument) {
  // ( pear | ( apple + ( * L zzz ) ) ): the negation loses "zzz", keeps the all-documents
  // argument alone and is replaced by it in '+', which drops it as a later operand.
  write({"pear", "apple", "*", "zzz"},
        {{'|', {"a0", "n1"}}, {'+', {"a1", "n2"}}, {'L', {"a2", "a3"}}});
  run();
  EXPECT_EQ(operands(2), "A106");
  // The letter is rewritten in the stored record as well: the node went in as 'L' and comes back
  // as '^'.
  EXPECT_EQ(static_cast<char>(rec("QUROPRTR", -1)[static_cast<size_t>(nodeAt_[2])]), '^');
  EXPECT_EQ(hits(2), 100);
  EXPECT_EQ(operands(1), "A70");
  // The count is the 100 of the all-documents argument, not the 3 of "apple". The '|' above then
  // adds the 5 of "pear", which gives 105 for the query.
  EXPECT_EQ(hits(1), 100);
  EXPECT_EQ(operands(0), "A34 I50");
  EXPECT_EQ(q.rootHits, 105);
}

TEST_F(Walk, AOneWordQueryGetsItsOccurrenceListAsTheQueryList) {
  // With no nodes, the top operand entry names argument 0 directly, so the walk has no operator to
  // work on.
  write({"apple"}, {}, true);
  run();
  EXPECT_EQ(q.rootHits, 3);
  EXPECT_EQ(q.rootOperand[0], 'A');
  std::vector<uint8_t> arg = rec("QUARGUML", 1);
  EXPECT_EQ(load_u16le(arg.data() + 34 + 18), 1);  // the query's own list number
  std::vector<uint8_t> occ = rec("QURYOCCL", 1);
  // The list is stored as QURYOCCL under the query's number. Its header states one entry at offset
  // 50, entries begin at 54, and the number for the primary dictionary follows at +4, hence 58; it
  // is the 11 given with "apple" in words().
  EXPECT_EQ(occ[32], 'S');
  EXPECT_EQ(load_u16le(occ.data() + 50), 1);
  EXPECT_EQ(load_u32le(occ.data() + 58), 11u);
}

// Word retrieval over the lists the walk wrote: term 11 "pear", term 12 the mask "ap*".
class Retrieval : public Walk {
protected:
  // The index must exist before the walk, so the base SetUp() runs first. Both arguments have hits
  // and stay in the '|' node. The mask brings in "apple", "apply" and "apt".
  void SetUp() override {
    Walk::SetUp();
    write({"pear", "M:ap*"}, {{'|', {"a0", "a1"}}});
    run();
  }
  // Sends a request; answers the output from its length word.
  std::string call(const char *code, const std::string &data, uint32_t capacity = 4096) {
    Wubsreqb *rb = se.rb();
    rb->setCode(code);
    rb->setCapacity(capacity);
    rb->setRc(0);
    ReqParms *dp = se.engine.get_dataArea();
    dp->length = static_cast<uint16_t>(data.size());
    std::memcpy(dp->text, data.data(), data.size());
    se.cb->dataArea = dp;
    se.cb->requestBlock = rb;
    // The retrieval block is kept in the fixture between calls, which lets a later request with
    // empty data go on where the last one stopped. The final argument says that there is a query;
    // passing false leads to SR730.
    qsxsr20_retrieve(se.cb, &block, 1, true);
    // The output is copied out, so a later call cannot change a result already taken. Text offsets
    // in the items count from this length word, not from the start of the block.
    return std::string(reinterpret_cast<char *>(rb->bytes) + 48, load_u16le(rb->bytes + 48));
  }
  // Items as "number/text/hits" (text "" for GETX).
  static std::vector<std::string> items(const std::string &out) {
    // The header takes 16 bytes and holds the item count at 12. Items of 12 bytes follow, with
    // number, text offset, text length and hits at 0, 4, 6 and 8. A text length of 0 is read as no
    // text, and the offset is then ignored.
    std::vector<std::string> v;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(out.data());
    for (int i = 0; i < load_u16le(b + 12); ++i) {
      const uint8_t *it = b + 16 + 12 * i;
      std::string text = load_u16le(it + 6) ? WordIndex::narrow(out.substr(load_u16le(it + 4), load_u16le(it + 6))) : "";
      v.push_back(std::to_string(load_u16le(it)) + "/" + text + "/" + std::to_string(load_u32le(it + 8)));
    }
    return v;
  }
  QSXWordRetrieval *block = nullptr;
};

// "a1b2" must act like "12", so the letters between digits are skipped. GETY goes by argument
// number: "2" is the mask that GETW knows as term 12. Term 11 is a plain word, so GETW has no
// items for it while GETX answers one with the term's own number.
TEST_F(Retrieval, RequestsAndTheirOutput) {
  struct Case {
    const char *code, *data;
    std::vector<std::string> items;
    char letter;
    int words;
  } cases[] = {
      {"GETW", "12", {"1/apple/3", "2/apply/2", "3/apt/1"}, 'C', 3},
      {"GETW", "a1b2", {"1/apple/3", "2/apply/2", "3/apt/1"}, 'C', 3},
      {"GETX", "12", {"1//3", "2//2", "3//1"}, ' ', 3},
      {"GETX", "11", {"11//5"}, 'A', 1},
      {"GETW", "11", {}, 'C', 0},
      {"GETY", "2", {"1/apple/3", "2/apply/2", "3/apt/1"}, ' ', 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.data);
    std::string out = call(c.code, c.data);
    EXPECT_EQ(se.rb()->rc(), 0);
    EXPECT_EQ(items(out), c.items);
    ASSERT_GE(out.size(), 16u);
    EXPECT_EQ(out[8], c.letter);
    EXPECT_EQ(load_u16le(reinterpret_cast<const uint8_t *>(out.data()) + 10), c.words);
    EXPECT_EQ(load_u32le(reinterpret_cast<const uint8_t *>(out.data()) + 4), c.items.size());
    EXPECT_EQ(load_u16le(reinterpret_cast<const uint8_t *>(out.data()) + 2), 1);
  }
}

TEST_F(Retrieval, AFullOutputContinuesWithAnEmptyDataArea) {
  for (const char *code : {"GETW", "GETY"}) {
    SCOPED_TRACE(code);
    // The capacity is 72 bytes. Two items with their 10-byte texts need 60; the third needs 12
    // more and 6 for "apt", which makes 78.
    const std::string number = std::string(code) == "GETW" ? "12" : "2";
    // Room for the header, two items and their texts, not three.
    std::string out = call(code, number, 16 + 3 * 12 + 2 * 10);
    EXPECT_EQ(se.rb()->rc(), 4);
    EXPECT_EQ(se.rb()->bytes[5], 0x80);
    EXPECT_EQ(std::string(se.cb->sessionCb->contCode, 4), code);
    EXPECT_EQ(items(out), (std::vector<std::string>{"1/apple/3", "2/apply/2"}));
    EXPECT_EQ(load_u16le(reinterpret_cast<const uint8_t *>(out.data()) + 14), 1);
    // Empty data asks for the rest. Numbering goes on from the first portion, so "apt" is item 3,
    // and the blank continuation code shows that nothing is pending before the loop turns to GETY.
    out = call(code, "", 4096);
    EXPECT_EQ(se.rb()->rc(), 0);
    EXPECT_EQ(items(out), (std::vector<std::string>{"3/apt/1"}));
    EXPECT_EQ(std::string(se.cb->sessionCb->contCode, 4), "    ");
  }
}

// "99" is a number no term has and "x" contains no digit; both end with SR732. The last request
// bypasses call(), which always states that there is a query.
TEST_F(Retrieval, UnknownNumbersAndMissingQueriesAbend) {
  EXPECT_EQ(reasexc::getReasonCode(errorIdOf([&] { (void)call("GETW", "99"); })), std::string("SR732"));
  EXPECT_EQ(reasexc::getReasonCode(errorIdOf([&] { (void)call("GETY", "x"); })), std::string("SR732"));
  EXPECT_EQ(reasexc::getReasonCode(errorIdOf([&] {
              se.rb()->setCode("GETW");
              qsxsr20_retrieve(se.cb, &block, 1, false);
            })),
            std::string("SR730"));
}

// A mask that matches 988 words of 63 characters: their items and texts (about 136 KB) pass what
// the 16-bit output length can state. Each portion stays within it and says how long it is, and
// the continuations deliver every word once, in order.
class LongRetrieval : public Retrieval {
protected:
  std::vector<FxWord> words() const override {
    // The inherited SetUp() still writes "pear" as the first argument, so the word stays in the
    // index.
    std::vector<FxWord> w = {{"pear", {{1, 5, 12}}, {}}};
    for (int i = 0; i < kForms; ++i) w.push_back({form(i), {{1, static_cast<uint32_t>(i + 1), 100u + i}}, {}});
    return w;
  }
  // The number is padded to three digits so that text order equals creation order; from 1,000
  // forms on that would no longer hold. A form has 2 + 3 + 58 = 63 characters, or 126 bytes, and
  // takes 138 with its item.
  static std::string form(int i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    return "ap" + std::string(number) + std::string(58, 'x');
  }
  static constexpr int kForms = 988;
};

TEST_F(LongRetrieval, AnOutputPastTheLengthWordComesInPortionsThatStateTheirLength) {
  std::vector<std::string> got;
  int portions = 0;
  for (std::string data = "12";; data.clear()) {
    // Bounds the loop, so a continuation that never finishes fails instead of hanging.
    ASSERT_LT(++portions, 20);
    std::string out = call("GETW", data, Wubsreqb::kOutputArea);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(out.data());
    // The length is read as a signed 16-bit number, so one beyond 32,767 would turn negative and
    // fail the next check. At 138 bytes a word, at most 237 words fit a portion, and 988 words
    // need at least five.
    const int16_t length = se.rb()->outLength();
    ASSERT_GT(length, 16);
    const int count = load_u16le(b + 12);
    uint32_t texts = 0;
    for (int i = 0; i < count; ++i) {
      const uint8_t *it = b + 16 + 12 * i;
      ASSERT_LE(load_u16le(it + 4) + load_u16le(it + 6), length);
      texts += load_u16le(it + 6);
    }
    // The length must be exactly header, items and texts, with no gap between them and no byte
    // left uncounted.
    EXPECT_EQ(length, static_cast<int32_t>(16 + 12 * count + texts));
    for (const std::string &item : items(out)) got.push_back(item);
    if (se.rb()->rc() == 0) break;
    ASSERT_EQ(se.rb()->rc(), 4);
    EXPECT_EQ(se.rb()->bytes[5], 0x80);
  }
  EXPECT_GT(portions, 2);
  ASSERT_EQ(got.size(), static_cast<size_t>(kForms));
  // Number and hits both run from 1 to 988 across the portions, so a word that is lost, repeated
  // or out of place shows up at its index.
  for (int i = 0; i < kForms; ++i)
    EXPECT_EQ(got[static_cast<size_t>(i)], std::to_string(i + 1) + "/" + form(i) + "/" + std::to_string(i + 1));
}

} // namespace
