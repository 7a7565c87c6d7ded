// Attribute conditions "FS ... FE" and the slice producers over the index tables, on a test
// index with typed values in three slices of the primary copy and one of the update copy; the
// query-result access with hand-built query occurrence lists.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/search/browse.h"
#include "engine/search/occurrences.h"
#include "engine/search/tokparm.h"
#include "services/config/docmodel.h"
#include "tests/engine/search/attributetest.h"
#include "tests/engine/search/searchtest.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

// Checks attribute conditions from text to document numbers: a condition is parsed into an
// occurrence producer, drained slice by slice into a set, and compared with what the fixture index
// holds. SetUp fixes an order that the tests rely on: the model first, because it supplies the
// section ids the documents carry, then the index build, then the ACCS call. The later tests reuse
// this index, write query occurrence lists by hand, run the query-result access once per pass
// between opening and closing the result list, and read that list back. All of them share the
// session's control block, whose slice bounds and access record some tests change directly.
class AttributeIndex : public AttributeSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    ASSERT_NO_FATAL_FAILURE(loadModel({"title", "price", "pages", "weight"}));
    const uint16_t price = ids["m/price"];
    doc(1, price, 9.5f);
    doc(2, price, 10.0f);
    doc(3, price, 10.5f);
    doc(2047, price, 0.0f);
    doc(2049, ids["m/pages"], 10.0f);
    doc(4500, ids["m/weight"], 10.0f);
    doc(4501, ids["m/title"], 10.0f);
    doc(5000, price, 20.0f);
    KovFixtureDocument u;
    u.id = "u1";
    u.words = {{"x", 1}};
    u.attributes = {{price, 10.0f}};
    // The update document gets its number from the fixture, so expected sets name it through
    // `update` instead of a literal.
    update = fx.addUpdate(u);
    ASSERT_EQ(fx.build(1), "");
    qsx_dbar_free(cb);
    ASSERT_EQ(engine.call("ACCS", "S IDX1 A 1 -1 Y"), 0) << msgId();
    // The expected sets depend on this layout: primary documents fill slices 0 to 2 (5000 / 2048 =
    // 2), and the update document lies in slice 3, so its number is at least 6144.
    ASSERT_EQ(cb->dbar->updateHighest / 2048, 3);
    ASSERT_EQ(cb->dbar->primaryHighest / 2048, 2);
  }
  void doc(uint32_t number, uint16_t section, float value) { fx.add(attributeDocument(number, section, value)); }

  KovFixtureIndex fx;
  uint32_t update = 0;
};

TEST_F(AttributeIndex, ComparisonsSelectTheDocumentsInRange) {
  const std::string price = "m/price";
  const uint32_t u = update;
  // In the case with two names, m/p* covers price and pages, and m/weight adds the third id.
  // Documents 2, 2049, 4500 and the update document hold 10.0 in one of these sections; 4501 holds
  // it in title and stays out.
  struct Case {
    const char *name;
    // The two grouping cases use the same operands: {1, 2, 3, u}, {2, u} and {5000}. With + first,
    // the intersection {2, u} is joined with {5000}. With parentheses, {2, u, 5000} is intersected
    // with {1, 2, 3, u}, which drops 5000.
    std::string condition;
    Docs docs;
  } cases[] = {
      {"inclusive pair", cmp(price, "==", 9.5f, "==", 10.5f), {1, 2, 3, u}},
      {"<< as upper bound is strict", cmp(price, ">=", 9.0f, "<<", 10.0f), {1}},
      {">> as lower bound is strict", cmp(price, ">>", 10.0f, "<=", 11.0f), {3}},
      {"value 0.0 is found", cmp(price, "==", 0.0f, "==", 0.0f), {2047}},
      {"two names, three ids", cmp("m/p* m/weight", ">=", 10.0f, "<=", 10.0f), {2, 2049, 4500, u}},
      {"+ binds before |",
       cmp(price, ">=", 9.0f, "<=", 11.0f) + " + " + cmp(price, "==", 10.0f, "==", 10.0f) + " | " +
           cmp(price, "==", 20.0f, "==", 20.0f),
       {2, u, 5000}},
      {"parentheses group first",
       cmp(price, ">=", 9.0f, "<=", 11.0f) + " + (" + cmp(price, "==", 10.0f, "==", 10.0f) + " | " +
           cmp(price, "==", 20.0f, "==", 20.0f) + ")",
       {2, u}},
      {"a name without ids matches nothing", cmp("m/none", ">=", 0.0f, "<=", 100.0f), {}},
      {"... and leaves the other operand",
       cmp("m/none", ">=", 0.0f, "<=", 100.0f) + " | " + cmp(price, "==", 20.0f, "==", 20.0f), {5000}},
      {"strict bounds that cross", cmp(price, ">>", 10.0f, "<<", 10.0f), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(conditionDocs(c.condition), c.docs);
  }
}

// A bound token takes six bytes, two for the comparison and four for the value. A lone "=" before
// a blank and "<=\x01" at the end of the text both fall short of that, and the message must quote
// the token as it was found.
TEST_F(AttributeIndex, MalformedConditionsThrow1810NamingTheToken) {
  const std::string ok = cmp("m/price", ">=", 1.0f, "<=", 2.0f);
  struct Case {
    const char *name;
    std::string text;
    std::string token; // first insert: the token found
  } cases[] = {
      {"missing FE", "FS(" + ok + ") W'x'", "W"},
      {"missing FE at the end", "FS(" + ok + ")", "* END OF QUERY *"},
      {"PN expected", "FS(QN(m/price) " + bound(">=", 1) + " " + bound("<=", 2) + ")FE", "QN"},
      {"bound token of one byte", "FS(PN(m/price) = " + bound("<=", 2) + ")FE", "="},
      {"bound past the text end", "FS(PN(m/price) <=\x01", "<=\x01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXException e = exceptionOf([&] { (void)parse(c.text); });
    EXPECT_EQ(e.errorId(), 1810u);
    // insert(1) may be null, and a std::string must not be built from a null pointer, so null is
    // compared as an empty string.
    EXPECT_EQ(std::string(e.insert(1) ? e.insert(1) : ""), c.token);
    // A parse that throws must leave no condition in the control block, where a later access would
    // pick it up.
    EXPECT_EQ(cb->attributeCondition, nullptr);
  }
}

TEST_F(AttributeIndex, RangesDeliverEverySliceUpToTheHighestDocument) {
  QSXAttribRangeOccurrences range(cb, ids["m/price"]);
  range.setRange(10.0f, 10.0f);
  int slices = 0;
  EXPECT_EQ(drain(range, &slices), (Docs{2, update}));
  EXPECT_EQ(slices, 4); // three primary slices (one of them empty), one update slice
  // A restart at a slice delivers from there on.
  range.restartAt(1);
  QSXBitString s;
  // An empty slice still returns 1; otherwise drain would stop at the first gap. Slice 1 is empty
  // here because its only document, 2049, holds 10.0 in pages and not in price.
  ASSERT_EQ(range.getNextSpan(s), 1);
  EXPECT_TRUE(s.empty());
  // An index whose highest document number is below 2048 has slice 0 only.
  cb->dbar->primaryHighest = cb->dbar->updateHighest = 2000;
  QSXAttribRangeOccurrences small(cb, ids["m/price"]);
  // The limit works by whole slices: 2000 / 2048 = 0, so slice 0 is delivered in full and 2047
  // appears although it is above 2000. Document 5000 and the update document match the range too,
  // but lie in slices 2 and 3.
  small.setRange(0.0f, 100.0f);
  EXPECT_EQ(drain(small, &slices), (Docs{1, 2, 3, 2047}));
  EXPECT_EQ(slices, 1);
}

TEST_F(AttributeIndex, LongListsAreReadAheadAndRestartAnywhere) {
  // One value in twelve slices, another in every third: more slice records than one table read
  // brings, so the producers read on and, after a restart, read again from the slice asked for.
  ASSERT_EQ(engine.call("LEAV", "IDX1"), 0);
  KovFixtureIndex big;
  Docs sevens, eights;
  for (uint32_t k = 0; k < 12; ++k) {
    // Each slice gets one document near its start and one near its end, at offsets 5 and 2040, so
    // 24 documents in all.
    for (uint32_t d : {k * 2048 + 5, k * 2048 + 2040}) {
      KovFixtureDocument doc;
      doc.id = "b" + std::to_string(d);
      doc.number = d;
      doc.words = {{"x", 1}};
      // Only the document at offset 2040 in slices 0, 3, 6 and 9 gets 8.0. That leaves 20
      // documents with 7.0, at least one in each slice, so the list for 7.0 has no gap.
      const float value = (k % 3 == 0 && d % 2048 == 2040) ? 8.0f : 7.0f;
      doc.attributes = {{ids["m/price"], value}};
      (value == 7.0f ? sevens : eights).insert(d);
      big.add(doc);
    }
  }
  ASSERT_EQ(big.build(1), "");
  ASSERT_EQ(engine.call("ACCS", "S IDX1 A 0 -1 Y"), 0) << msgId();
  QSXAttribRangeOccurrences range(cb, ids["m/price"]);
  range.setRange(7.0f, 7.0f);
  int slices = 0;
  EXPECT_EQ(drain(range, &slices), sevens);
  EXPECT_EQ(slices, 12);
  // The order makes the drained producer go back to 9, further back to 2, and then ahead to 10, so
  // a restart cannot depend on where the previous one began.
  for (int32_t from : {9, 2, 10}) {
    SCOPED_TRACE(from);
    range.restartAt(from);
    Docs tail;
    // drain numbers documents from the first slice it receives, so the expected numbers are
    // shifted as well: after a restart at 9, document 18437 (9 * 2048 + 5) comes out as 5.
    for (uint32_t d : sevens)
      if (d >= static_cast<uint32_t>(from) * 2048) tail.insert(d - static_cast<uint32_t>(from) * 2048);
    EXPECT_EQ(drain(range, &slices), tail); // numbered from the restart slice
    EXPECT_EQ(slices, 12 - from);
  }
  QSXAttribRangeOccurrences both(cb, ids["m/price"]);
  both.setRange(7.0f, 8.0f);
  Docs all = sevens;
  all.insert(eights.begin(), eights.end());
  // The range spans two values, so the documents of both lists must be merged within a slice:
  // slice 0 holds 7.0 at offset 5 and 8.0 at offset 2040.
  EXPECT_EQ(drain(both), all);
}

TEST_F(AttributeIndex, AccessListAndNotDeletionListGiveTheLiveDocuments) {
  // Rebuilt with document 3 deleted.
  ASSERT_EQ(engine.call("LEAV", "IDX1"), 0);
  ASSERT_TRUE(fx.markDeleted(3));
  ASSERT_EQ(fx.build(1), "");
  ASSERT_EQ(engine.call("ACCS", "S IDX1 A 1 -1 Y"), 0) << msgId();
  // The deletion list is the first operand and the access list the second. The result is every
  // fixture document except 3.
  QSXOperationOccurrences live('X', new QSXDeletionListOccurrences(cb), new QSXAccessListOccurrences(cb));
  EXPECT_EQ(drain(live), (Docs{1, 2, 2047, 2049, 4500, 4501, 5000, update}));
  // The constructor itself must throw for this list; no slice is requested.
  EXPECT_EQ(errorIdOf([&] { QSXListOccurrences bad(cb, 0, "QURESULT"); }), reasexc::getExcID("CSA2A"));
}

TEST_F(AttributeIndex, VersionLettersResolveFromTheAccessRecord) {
  QSXDBAR *d = cb->dbar;
  // P gives B when firstDB is B, and A for both A and 0. U gives the letter in secondDB, but a
  // blank when both highest numbers are equal, as in the last case with 4095 and 4095.
  struct Case {
    char first, second;
    int32_t primary, update;
    char letter;
    char resolved;
  } cases[] = {
      {'A', '1', 4095, 6144, 'P', 'A'}, {'B', '1', 4095, 6144, 'P', 'B'}, {'0', '1', 4095, 6144, 'P', 'A'},
      {'A', '1', 4095, 6144, 'U', '1'}, {'A', '2', 4095, 6144, 'U', '2'}, {'A', '1', 4095, 4095, 'U', ' '},
  };
  for (const Case &c : cases) {
    // The cases write into the session's live access record, so each one sets all four fields and
    // takes nothing over from the case before.
    d->firstDB = c.first;
    d->secondDB = c.second;
    d->primaryHighest = c.primary;
    d->updateHighest = c.update;
    char tag[4] = {c.letter, 'D', 'O', 'X'};
    qsx_resolve_version(d, tag);
    EXPECT_EQ(tag[0], c.resolved) << c.first << c.second << c.letter << c.update;
    // Only the first character may change. The tag has no terminating zero, so the length 3 is
    // given explicitly.
    EXPECT_EQ(std::string(tag + 1, 3), "DOX");
  }
}

// The query-result access, pass by pass, with the execution's lists written by hand.
class QueryResultAccess : public AttributeIndex {
protected:
  // The lists of a query still in progress carry the number after the last finished one.
  int16_t list() const { return static_cast<int16_t>(cb->sessionCb->lastQuery + 1); }
  // The query occurrence list of a pass: the text documents within slices [first, end).
  void writeTextList(const Docs &docs, int32_t first, int32_t end) {
    QSXPageListWriter w(list(), "QURYOCCL", "IDX1    ");
    for (int32_t page = first; page < end; ++page) {
      uint8_t map[QSX_PAGE_BYTES] = {};
      bool any = false;
      for (uint32_t d : docs)
        if (static_cast<int32_t>(d / QSX_PAGE_DOCS) == page) {
          // Bits count from the high end of each byte: document 2049 is offset 1 of page 1, so it
          // sets 0x40 in byte 0. Taking d % 8 without the page offset works because a page holds a
          // multiple of eight documents.
          map[(d % QSX_PAGE_DOCS) / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
          any = true;
        }
      if (any) {
        ASSERT_TRUE(w.addPage(page, map));
      }
    }
    ASSERT_EQ(w.write(cb), 0);
  }
  // Runs the passes [0, w), [w, 2w) ... over the four slices; the documents added per pass.
  std::vector<uint32_t> run(int32_t width, const Docs &text) {
    std::vector<uint32_t> perPass;
    // Opening starts the result list afresh, so runs with different widths do not mix. It stays
    // open across the passes, which all append to the same list.
    EXPECT_EQ(qsxbr00_release_browse(cb, "CREL", 'O'), 0);
    for (int32_t first = 0; first < 4; first += width) {
      cb->sliceFirst = first;
      cb->sliceEnd = std::min(first + width, 4);
      // The occurrence list is rewritten before each pass and holds only that pass's slices, so
      // the access has to combine it with the same slices of the condition.
      writeTextList(text, first, cb->sliceEnd);
      EXPECT_EQ(qsxsr10_access_query_result(cb), 0);
      perPass.push_back(load_u32le(sc()->quresult + QSXQuResult::kFound));
      EXPECT_EQ(load_u32le(sc()->quresult + QSXQuResult::kSecond), perPass.back());
    }
    EXPECT_EQ(qsxbr00_release_browse(cb, "CREL", 'C'), 0);
    return perPass;
  }
  // The documents of QURYDOCL (each with flag 4) and the header's count.
  std::vector<uint32_t> resultList(uint32_t *count) { return resultList(list(), count); }
  // Record 0 is the header, with the last data record's number at byte 28 and the document count
  // at byte 48. Data records hold their entry count at byte 30 and, from byte 32, entries of 12
  // bytes: the document number first, the flag at offset 8.
  std::vector<uint32_t> resultList(int16_t number, uint32_t *count) {
    std::vector<uint32_t> out;
    uint8_t key[12];
    std::vector<uint8_t> rec(QSX_DOCL_RECORD);
    qsx_list_key(key, number, "QURYDOCL", 0);
    uint8_t *buf = rec.data();
    EXPECT_EQ(qsxsd02_get_record(cb, key, &buf, static_cast<uint16_t>(rec.size()), 24), 0);
    *count = load_u32le(rec.data() + 48);
    // Taken from the header before the loop, because the reads below overwrite the same buffer.
    const uint16_t last = load_u16le(rec.data() + 28);
    for (int16_t n = 1; n <= static_cast<int16_t>(last); ++n) {
      qsx_list_key(key, number, "QURYDOCL", n);
      buf = rec.data();
      EXPECT_EQ(qsxsd02_get_record(cb, key, &buf, static_cast<uint16_t>(rec.size()), 24), 0);
      for (uint16_t i = 0; i < load_u16le(rec.data() + 30); ++i) {
        out.push_back(load_u32le(rec.data() + 32 + 12 * i));
        EXPECT_EQ(rec[32 + 12 * i + 8], 4);
      }
    }
    return out;
  }
};

TEST_F(QueryResultAccess, PassesTogetherLeaveTheListOfOnePass) {
  (void)parse(part(cmp("m/price", ">=", 9.5f, "<=", 20.0f))); // {1, 2, 3, 5000, update}
  const Docs text = {1, 3, 2049, 4501, 5000, update};
  const std::vector<uint32_t> expected = {1, 3, 5000, update};
  // The four common documents fall into slices 0, 0, 2 and 3. One pass finds 4, two passes find 2
  // and 2, and four passes find 2, 0, 1 and 1; slice 1 has only 2049 in the text list, which has
  // no price.
  struct Case {
    int32_t width;
    std::vector<uint32_t> perPass;
  } cases[] = {{4, {4}}, {2, {2, 2}}, {1, {2, 0, 1, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(run(c.width, text), c.perPass);
    uint32_t count = 0;
    EXPECT_EQ(resultList(&count), expected);
    EXPECT_EQ(count, expected.size());
  }
}

TEST_F(QueryResultAccess, AMissingOccurrenceListIsAnErrorNotEveryDocument) {
  (void)parse(part(cmp("m/price", ">=", 0.0f, "<=", 100.0f)));
  // Cleared first, so that the 8 checked below comes from this access and not from an earlier
  // call.
  engine.rb()->setRc(0);
  EXPECT_EQ(qsxbr00_release_browse(cb, "CREL", 'O'), 0);
  cb->sliceFirst = 0;
  cb->sliceEnd = 4;
  // The call still returns 0; the failure shows only in the return code and message id set on the
  // side.
  EXPECT_EQ(qsxsr10_access_query_result(cb), 0);
  EXPECT_EQ(rc(), 8);
  EXPECT_EQ(msgId(), "SR109");
  EXPECT_EQ(load_u32le(sc()->quresult + QSXQuResult::kFound), 0u);
  EXPECT_EQ(qsxbr00_release_browse(cb, "CREL", 'C'), 0);
  // Starts at 1 so that the 0 expected below must have been read from the header.
  uint32_t count = 1;
  EXPECT_TRUE(resultList(&count).empty());
  EXPECT_EQ(count, 0u);
  // Without a condition the access does nothing.
  qsxsr10_release_attribute_part(cb);
  engine.rb()->setRc(0);
  // The occurrence list is still missing, so a return code of 0 shows that the access ended before
  // needing it.
  EXPECT_EQ(qsxsr10_access_query_result(cb), 0);
  EXPECT_EQ(rc(), 0);
}

// Hands the test's documents to writePassList, which receives only the control block. It must be
// set before the query runs, and it points to a local of the test, so it is cleared afterwards.
Docs *gText = nullptr;
// Reports one hit without looking up any word; the documents themselves come from writePassList.
void textHits(Zebsyscb *cb, QSXParseResult *) {
  store_u32le(cb->sessionCb->searchControl->quresult + QSXQuResult::kSecond, 1);
}
// The execution of a pass: the text documents of the pass's slices.
void writePassList(Zebsyscb *cb) {
  QSXPageListWriter w(static_cast<int16_t>(cb->sessionCb->lastQuery + 1), "QURYOCCL", "IDX1    ");
  // Uses the bounds of the current pass, so it works however the query divides the slices. Unlike
  // writeTextList, it also adds pages without documents, as empty maps.
  for (int32_t page = cb->sliceFirst; page < cb->sliceEnd; ++page) {
    uint8_t map[QSX_PAGE_BYTES] = {};
    for (uint32_t d : *gText)
      if (static_cast<int32_t>(d / QSX_PAGE_DOCS) == page)
        map[(d % QSX_PAGE_DOCS) / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
    (void)w.addPage(page, map);
  }
  (void)w.write(cb);
}

TEST_F(QueryResultAccess, QueryWithAConditionKeepsTheDocumentsOfBoth) {
  Docs text = {1, 2, 2049, update};
  gText = &text;
  qsx_search_steps().lookupWords = textHits;
  qsx_search_steps().execute = writePassList;
  // The condition selects {2, update} and the text list {1, 2, 2049, update}. Document 1 drops out
  // with price 9.5, and 2049 because its 10.0 belongs to pages.
  ASSERT_EQ(query(part(cmp("m/price", ">=", 10.0f, "<=", 10.0f)) + " " + W("x")), 0) << msgId();
  gText = nullptr;
  EXPECT_EQ(load_u32le(result() + QSXResultRecord::kFound), 2u);
  // The list of the finished query (now the session's last).
  uint32_t count = 0;
  EXPECT_EQ(resultList(cb->sessionCb->lastQuery, &count), (std::vector<uint32_t>{2, update}));
  EXPECT_EQ(count, 2u);
}

} // namespace
