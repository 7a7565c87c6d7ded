// Query output items, terms, lists and expansion containers: UCS-2 storage, deep copies and the
// printed form.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "engine/index/foundlist.h"
#include "engine/ling/queryoutput.h"

namespace {

using ListType = QSXClZylQueryItemListType;

// The tests build query output by hand and check its text storage, printed form, copies and
// lookups. A list holds items, an item holds terms, and both terms and compound items can carry
// expansion containers that hold further lists, so printing and copying have to recurse. A list
// also remembers its owner by address, without owning it. Stored text is compared as raw bytes,
// high byte first, which keeps the result independent of the host.
std::string bytesOf(const QSXClUString &s) {
  return std::string(reinterpret_cast<const char *>(s.bigEndianBytes()), s.byteLength());
}

std::string printed(const QSXClZylQueryOutputItemList &list) {
  std::ostringstream os;
  os << list;
  return os.str();
}

TEST(QueryOutputUString, StoresBigEndianWhateverTheSource) {
  const unsigned char bytes[] = {0x41, 0xE9};
  QSXClUString s(bytes, 2);
  ASSERT_EQ(2u, s.length());
  EXPECT_EQ(0x0041, s.unitAt(0));
  EXPECT_EQ(0x00E9, s.unitAt(1));
  // The explicit length keeps the zero high bytes, at which a plain literal would end.
  EXPECT_EQ(std::string("\x00\x41\x00\xE9", 4), bytesOf(s));
  std::ostringstream os;
  os << s;
  EXPECT_EQ("\x41\xE9", os.str());

  // The final 0 ends the array for the constructor without a length; with length 3 it is left out,
  // so both forms give equal strings.
  const unsigned short units[] = {0x1234, 0x00FF, 0x0161, 0};
  EXPECT_EQ(std::string("\x12\x34\x00\xFF\x01\x61", 6), bytesOf(QSXClUString(units, 3)));
  EXPECT_EQ(QSXClUString(units, 3), QSXClUString(units));
  // Printing loses the high byte: 0x1234 comes out as 0x34 and 0x0161 as 0x61.
  std::ostringstream low;
  low << QSXClUString(units);  // low bytes; 0xFF as a blank
  EXPECT_EQ("\x34 \x61", low.str());
  EXPECT_EQ(QSXClUString("A\xE9"), s);
  EXPECT_NE(QSXClUString("A"), s);
  EXPECT_TRUE(QSXClUString(static_cast<const char *>(nullptr)).empty());
}

// A term "mice" (1,1,1) with a lemma list of "mouse", as the query analysis builds it.
void addMice(QSXClZylQueryTerm &term) {
  term.set_text(QSXClUString("mice"));
  term.set_hasLemmaList(1);
  // The list records the term as its owner, and 0 says that this owner is not a compound.
  QSXClZylQueryOutputItemList *lemmas =
      term.get_expansions().appendExpansionList(ListType::Lemma, &term, 0);
  lemmas->addItem(0).get_terms().front().set_text(QSXClUString("mouse"));
}

TEST(QueryOutputPrint, CompoundWithLemmaListMatchesGolden) {
  QSXClZylQueryOutputItemList top;
  QSXClZylQueryOutputItem &compound = top.addItem(1);
  // A compound item, made with 1, starts without terms, so they must be appended; an item made
  // with 0 already has one, which is why front() works on it at once.
  EXPECT_TRUE(compound.get_terms().empty());
  addMice(compound.get_terms().appendTerm());
  EXPECT_EQ("Type: Token List \n"
            "1: [<\"mice\" (1,1,1)L>\n"
            "   Expansion List: 1: Type: Lemma List \n"
            "   1: <\"mouse\" (1,1,1)>\n"
            "]",
            printed(top));
}

TEST(QueryOutputPrint, MarksSeparatorsAndUnnamedTypes) {
  QSXClZylQueryOutputItemList top;
  QSXClZylQueryTerm &single = top.addItem(0).get_terms().front();
  single.set_text(QSXClUString("a\x02"));
  single.setNumbers(3, 2, 1);
  single.set_masked(1);
  QSXClZylQueryOutputItem &compound = top.addItem(1);
  compound.get_terms().appendTerm().set_text(QSXClUString("x"));
  compound.get_terms().appendTerm().set_text(QSXClUString("y"));
  // This list belongs to the compound itself, so its owner is the term list and it prints after
  // the closing bracket; a list on a single term prints inside the brackets. Type 7 has no name
  // and shows as its number.
  compound.get_expansions()
      .appendExpansionList(7, &compound.get_terms(), 1)
      ->addItem(0)
      .get_terms()
      .front()
      .setNumbers(0, 0, 0);
  // An item without expansions ends without a line break, so item 2 follows item 1 on the same
  // line.
  EXPECT_EQ("Type: Token List \n"
            "1: <\"a\x02\" (3,2,1)*>"
            "2: [<\"x\" (1,1,1)> + <\"y\" (1,1,1)>]\n"
            "   Expansion List: 1: Type: 7 List \n"
            "   1: <\"\" (0,0,0)>\n",
            printed(top));
}

TEST(QueryOutputContainer, CopySurvivesTheSourceAndKeepsOwners) {
  QSXClZylQueryTerm owner;
  auto source = std::make_unique<QSXClZylQueryExpansionListContainer>();
  QSXClZylQueryOutputItemList *synonyms = source->appendExpansionList(ListType::Synonym, &owner, 0);
  QSXClZylQueryTerm &word = synonyms->addItem(0).get_terms().front();
  word.set_text(QSXClUString("rodent"));
  word.set_probeFormsList(new QSXQueryProbeFormsList);
  // Kept for its address alone: the list is gone once the source is reset, and the pointer is
  // compared but not followed.
  const QSXQueryProbeFormsList *sourceForms = word.get_probeFormsList();
  addMice(word);
  QSXClZylQueryOutputItem &group = source->appendExpansionList(ListType::ThesaurusTerm, &owner, 1)->addItem(1);
  group.get_terms().appendTerm().set_text(QSXClUString("house"));
  const std::string before = printed(source->at(0)) + printed(source->at(1));

  QSXClZylQueryExpansionListContainer copy(*source);
  QSXClZylQueryExpansionListContainer assigned;
  // The target already holds a list, so the later size of 2 shows that assignment replaces the
  // contents and does not append.
  assigned.appendExpansionList(ListType::Soundex, nullptr, 0);
  assigned = *source;
  // The source is destroyed before the copies are read, so a copy that still shared any part of it
  // would reach freed memory.
  source.reset();

  for (const QSXClZylQueryExpansionListContainer *c : {&copy, &assigned}) {
    ASSERT_EQ(2u, c->size());
    EXPECT_EQ(before, printed(c->at(0)) + printed(c->at(1)));
    EXPECT_EQ(&owner, c->at(0).get_owner());
    EXPECT_EQ(0u, c->at(0).isOwnerCompound());
    EXPECT_EQ(1u, c->at(1).isOwnerCompound());
    const QSXClZylQueryTerm &t = c->at(0).at(0).get_terms().front();
    ASSERT_NE(nullptr, t.get_probeFormsList());
    EXPECT_NE(sourceForms, t.get_probeFormsList());
  }
  EXPECT_NE(copy.at(0).at(0).get_terms().front().get_probeFormsList(),
            assigned.at(0).at(0).get_terms().front().get_probeFormsList());
}

TEST(QueryOutputContainer, SelfAssignmentFindAndRemove) {
  QSXClZylQueryExpansionListContainer c;
  c.appendExpansionList(ListType::Lemma, nullptr, 0)->addItem(0);
  c.appendExpansionList(ListType::Synonym, nullptr, 0);
  c.appendExpansionList(ListType::Lemma, nullptr, 0);
  // Assigning through this reference makes source and target the same object; the lists and the
  // item in the first one must survive it.
  const QSXClZylQueryExpansionListContainer &same = c;
  c = same;
  ASSERT_EQ(3u, c.size());
  EXPECT_EQ(1u, c.at(0).size());

  // 99 is no valid index here, so a hit visibly sets the position, while the failed search further
  // down leaves the earlier 1 in place.
  size_t position = 99;
  EXPECT_EQ(&c.at(1), c.findExpansionList(ListType::Synonym, position));
  EXPECT_EQ(1u, position);
  EXPECT_EQ(nullptr, c.findExpansionList(ListType::Soundex, position));
  EXPECT_EQ(1u, position);
  c.removeExpansionList(0);
  ASSERT_EQ(2u, c.size());
  // Removal moves the later lists down by one: the second lemma list goes from index 2 to 1, and
  // its size of 0 tells it from the removed one, which had an item.
  EXPECT_EQ(&c.at(1), c.findExpansionList(ListType::Lemma, position));
  EXPECT_EQ(1u, position);
  EXPECT_EQ(0u, c.at(1).size());
}

TEST(QueryOutputList, FindSingleTermPassesOverCompounds) {
  QSXClZylQueryOutputItemList list(ListType::Synonym, nullptr, 0);
  list.addItem(1).get_terms().appendTerm().set_text(QSXClUString("car"));
  EXPECT_EQ(nullptr, list.findSingleTerm(QSXClUString("car")));
  list.addItem(0).get_terms().front().set_text(QSXClUString("auto"));
  list.addItem(0).get_terms().front().set_text(QSXClUString("car"));
  // The compound with the same text is passed over but still counts as an index, so the match is
  // item 2. The whole text must agree, so "ca" finds nothing.
  EXPECT_EQ(&list.at(2), list.findSingleTerm(QSXClUString("car")));
  EXPECT_EQ(nullptr, list.findSingleTerm(QSXClUString("ca")));
}

TEST(QueryOutputTerm, AssignmentReplacesTheProbeFormsList) {
  QSXClZylQueryTerm a, b;
  a.set_probeFormsList(new QSXQueryProbeFormsList);
  b = a;
  ASSERT_NE(nullptr, b.get_probeFormsList());
  EXPECT_NE(a.get_probeFormsList(), b.get_probeFormsList());
  // Assigning a fresh term must also drop the list that b already holds, not just skip copying
  // one.
  b = QSXClZylQueryTerm();
  EXPECT_EQ(nullptr, b.get_probeFormsList());
  EXPECT_EQ(1u, b.get_tokenNumber());
  EXPECT_EQ(0u, b.isSuppressed());
}

}  // namespace
