// The word and item arrays of an n-gram query: growth, late section links and item bounds.
#include <gtest/gtest.h>

#include <cfloat>

#include "engine/ngram/intarrays.h"
#include "tests/support/qsxtest.h"

// Exercises the word and item arrays directly, without a builder or index files. A word is
// appended first and then filled by setters that act on the newest record, while an item is passed
// whole in one call. Both tables grow by ten, and growth must keep the existing records and
// section links.
TEST(NgramArrays, WordsGrowByTenAndKeepTheirRecords) {
  QSXVLTIntSearchTermArray a;
  static const char kText[] = "0123456789A";
  for (int i = 0; i < 10; ++i) {
    a.addWord();
    a.setWord(kText + i, 1);
    a.setCodepage(static_cast<uint16_t>(850 + i));
  }
  EXPECT_EQ(10, a.get_capacity());
  EXPECT_EQ(nullptr, a.get_sectionLinks());
  // The eleventh word grows the tables to 20 and is the first with section names.
  QSXSecNamesLink s(new QSXSectionNames(819));
  a.addWord();
  a.setWord(kText + 10, 1);
  a.setSectionNames(s.get());
  a.setSectionNames(nullptr);  // nothing for null
  EXPECT_EQ(11, a.get_count());
  EXPECT_EQ(20, a.get_capacity());
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(kText[i], a.get_words()[i].wordp[0]);
    // The link table appears only with the first section names, so the ten earlier words get null
    // links. Word 11 keeps its link despite the later null call.
    EXPECT_EQ(i < 10 ? nullptr : s.get(), a.get_sectionLinks()[i].get()) << i;
  }
  EXPECT_EQ(859, a.get_codepages()[9]);
  EXPECT_EQ(2, s->get_refCount());  // ours and the array's
  for (int i = 0; i < 10; ++i) a.addWord();
  EXPECT_EQ(30, a.get_capacity());
  EXPECT_EQ(s.get(), a.get_sectionLinks()[10].get());
  EXPECT_EQ(nullptr, a.get_sectionLinks()[29].get());
  std::vector<std::pair<uint16_t, int32_t>> hits;
  a.get_words()[1].hitcount = 7;
  a.collectHitCounts(hits);
  ASSERT_EQ(21u, hits.size());
  // Hit counts are paired with one-based word numbers: record 1 is reported as word 2.
  EXPECT_EQ(std::make_pair(uint16_t(2), int32_t(7)), hits[1]);
}

TEST(NgramArrays, ItemBounds) {
  const double kOpen = 3.4028234663852886e38;
  // With a count of 1 the second value is ignored, so ">= 5" keeps an open maximum despite the 9.
  struct Case {
    const char *name;
    char count;
    float v1;
    QSXComparison c1;
    float v2;
    QSXComparison c2;
    unsigned long error;
    double min;
    char minEqual;
    double max;
    char maxEqual;
  } cases[] = {
      {"equal", 1, 4, QSX_COMPARE_EQUAL, 0, QSX_COMPARE_EQUAL, 0, 4, 'I', 4, 'I'},
      {">= 5", 1, 5, QSX_COMPARE_GREATER_EQUAL, 9, QSX_COMPARE_LESS, 0, 5, 'I', kOpen, 'I'},
      {"> 1 and <= 9", 2, 1, QSX_COMPARE_GREATER, 9, QSX_COMPARE_LESS_EQUAL, 0, 1, 'X', 9, 'I'},
      {"< 10 and >= 2", 2, 10, QSX_COMPARE_LESS, 2, QSX_COMPARE_GREATER_EQUAL, 0, 2, 'I', 10, 'X'},
      {"<= 10 and > 2", 2, 10, QSX_COMPARE_LESS_EQUAL, 2, QSX_COMPARE_GREATER, 0, 2, 'X', 10, 'I'},
      {"< 10 and <= 2", 2, 10, QSX_COMPARE_LESS, 2, QSX_COMPARE_LESS_EQUAL, 1800, -kOpen, 'I', 10, 'X'},
      {"two values with equal", 2, 10, QSX_COMPARE_EQUAL, 2, QSX_COMPARE_LESS, 1800, -kOpen, 'I',
       kOpen, 'I'},
      {"comparison above 4", 2, 10, static_cast<QSXComparison>(5), 2, QSX_COMPARE_LESS, 0, -kOpen,
       'I', kOpen, 'I'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXVLTIntItemArray a;
    QSXSecNamesLink s(new QSXSectionNames(819));
    EXPECT_EQ(c.error, errorIdOf([&] { a.addItem(s.get(), c.count, c.v1, c.c1, c.v2, c.c2); }));
    // The item is appended even when an error is raised. For "< 10 and <= 2" the first maximum, 10
    // excluded, stays in it.
    ASSERT_EQ(1, a.get_count());
    const VLT_CONDITEM &it = a.get_items()[0];
    EXPECT_EQ('N', it.item_type);
    EXPECT_EQ(c.min, it.num_min_value);
    EXPECT_EQ(c.minEqual, it.num_min_equal);
    EXPECT_EQ(c.max, it.num_max_value);
    EXPECT_EQ(c.maxEqual, it.num_max_equal);
    EXPECT_EQ(s.get(), a.get_sectionLinks()[0].get());
  }
  // No section names: 1801 after the item was appended.
  QSXVLTIntItemArray a;
  EXPECT_EQ(1801u, errorIdOf([&] { a.addItem(nullptr, 1, 1, QSX_COMPARE_EQUAL); }));
  EXPECT_EQ(1, a.get_count());
  // Eleven items grow the table to 20 and keep the first ten.
  QSXSecNamesLink s(new QSXSectionNames(819));
  // The failed item above still occupies index 0, so value i lands at index i and the tenth call
  // adds the eleventh item.
  for (int i = 1; i <= 10; ++i) a.addItem(s.get(), 1, static_cast<float>(i), QSX_COMPARE_EQUAL);
  EXPECT_EQ(20, a.get_capacity());
  EXPECT_EQ(10.0, a.get_items()[10].num_min_value);
  EXPECT_EQ(1.0, a.get_items()[1].num_max_value);
  EXPECT_EQ(s.get(), a.get_sectionLinks()[10].get());
}
