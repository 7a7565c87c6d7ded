// Slice producers: lists with gaps, the combinations and the shared slice blocks.
#include <vector>

#include "engine/search/occurrences.h"
#include "tests/engine/search/searchtest.h"

namespace {

// Delivers the given slices (documents within each slice), then stops.
class FixedOccurrences : public QSXOccurrences {
public:
  explicit FixedOccurrences(std::vector<std::vector<int>> slices) : slices_(std::move(slices)) {}
  int getNextSpan(QSXBitString &span) override {
    if (next_ >= slices_.size()) {
      // Past the last slice the span is emptied before 0 is returned, so a caller that still looks
      // at it sees no documents from the slice before.
      span.newEmpty();
      return 0;
    }
    uint8_t bits[QSX_PAGE_BYTES] = {};
    // Document 0 is the highest bit of byte 0, so document 5 sets 0x04 in byte 0 and document 7
    // sets 0x01.
    for (int d : slices_[next_]) bits[d / 8] |= static_cast<uint8_t>(0x80 >> (d % 8));
    span.newFromWords(bits, static_cast<int32_t>(next_ * QSX_PAGE_DOCS));
    ++next_;
    return 1;
  }

private:
  std::vector<std::vector<int>> slices_;
  size_t next_ = 0;
};

std::vector<int> members(const QSXBitString &s) {
  std::vector<int> out;
  for (int d = 0; d < QSX_PAGE_DOCS; ++d)
    if (s.test(d)) out.push_back(d);
  return out;
}

using OccurrencesTest = SearchSession;

TEST_F(OccurrencesTest, ListWithOnlySliceThreeDeliversEmptySlicesFirst) {
  const int16_t list = static_cast<int16_t>(cb->sessionCb->lastQuery + 1);
  QSXPageListWriter w(list, "QURYOCCL", "IDX1    ");
  uint8_t map[QSX_PAGE_BYTES] = {};
  map[0] = 0x40; // document 1 of the slice
  map[255] = 0x01; // document 2047
  // Only page 3 is stored; the reader has to supply slices 0 to 2 itself, each with its own base,
  // or slices of two operands would no longer line up.
  ASSERT_TRUE(w.addPage(3, map));
  ASSERT_EQ(w.write(cb), 0);
  QSXListOccurrences occ(cb, list, "QURYOCCL");
  QSXBitString s;
  for (int slice = 0; slice < 3; ++slice) {
    ASSERT_EQ(occ.getNextSpan(s), 1);
    EXPECT_EQ(s.block().base, slice * 2048);
    EXPECT_TRUE(s.empty());
  }
  ASSERT_EQ(occ.getNextSpan(s), 1);
  EXPECT_EQ(s.block().base, 3 * 2048);
  EXPECT_EQ(members(s), (std::vector<int>{1, 2047}));
  EXPECT_EQ(occ.getNextSpan(s), 0);
  EXPECT_TRUE(s.empty());
}

TEST_F(OccurrencesTest, OperationsCombineSlicesAndEndWithTheLongerOperand) {
  struct Case {
    char op;
    // For 'X' the left operand is taken away from the right one: {1, 2, 3, 5} without {2, 5}
    // leaves {1, 3}, and {7, 8} without {7} leaves {8}.
    std::vector<std::vector<int>> expected;
  };
  // Left: deleted {2, 5} in slice 0, {7} in slice 1. Right: accessible {1, 2, 3, 5} and {7, 8}.
  const std::vector<Case> cases = {
      {'X', {{1, 3}, {8}}},              // and-not: accessible documents not deleted
      {'&', {{2, 5}, {7}}},
      {'|', {{1, 2, 3, 5}, {7, 8}, {9}}}, // the left operand's third slice still counts
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.op));
    QSXOperationOccurrences op(c.op, new FixedOccurrences({{2, 5}, {7}, {9}}),
                               new FixedOccurrences({{1, 2, 3, 5}, {7, 8}}));
    QSXBitString s;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      ASSERT_EQ(op.getNextSpan(s), 1);
      EXPECT_EQ(members(s), c.expected[i]);
    }
    // The right operand has ended after two slices, so {9} meets nothing; the call still answers
    // 1, because an empty slice is not the end of the list.
    if (c.op != '|') {
      EXPECT_EQ(op.getNextSpan(s), 1); // the left operand delivers its third slice
      EXPECT_TRUE(s.empty());
    }
    EXPECT_EQ(op.getNextSpan(s), 0);
  }
  // An unknown operation letter is accepted by the constructor and raises the exception at the
  // first slice.
  QSXOperationOccurrences bad('+', new FixedOccurrences({{1}, {2}}), new FixedOccurrences({{1}, {2}}));
  QSXBitString s;
  EXPECT_THROW((void)bad.getNextSpan(s), QSXException);
}

TEST_F(OccurrencesTest, ChangingASharedSliceLeavesTheOtherHandleAlone) {
  uint8_t bits[QSX_PAGE_BYTES] = {};
  bits[0] = 0x80;
  QSXBitString a;
  a.newFromWords(bits, 0);
  // The copy shares the block of a until mutableBlock gives b its own, so the write must not reach
  // a.
  QSXBitString b(a);
  b.mutableBlock().bits[0] = 0x01;
  EXPECT_EQ(members(a), std::vector<int>{0});
  EXPECT_EQ(members(b), std::vector<int>{7});
  QSXBitString c;
  c = a;
  c.newFromState('1', 2048);
  EXPECT_EQ(members(a), std::vector<int>{0});
  EXPECT_EQ(members(c).size(), 2048u);
}

} // namespace
