// The query probe records of the internal token list: operand records with their origins and
// ranks, the status record, the operation text, the form records, and the probe forms list walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/index/foundlist.h"
#include "engine/ling/intattribute.h"
#include "tests/engine/ling/tokenfixture.h"
#include "tests/support/testdsbuffer.h"

namespace {

using namespace tokentest;
using ListType = QSXClZylQueryItemListType;

// The items of the probe buffer, each checked for code point 2062 and kind 'A', as their data.
std::vector<std::string> itemsOf(TestDsBuffer &b) {
  const unsigned long n = b.curLength();
  std::string bytes(n, '\0');
  b.resetPosition();
  b.Get(&bytes[0], n);
  std::vector<std::string> items;
  for (size_t at = 0; at + 5 <= bytes.size();) {
    const size_t length = static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]);
    EXPECT_EQ("\x08\x0e\xc1", bytes.substr(at + 2, 3));
    if (length < 5 || at + length > bytes.size()) {
      ADD_FAILURE() << "item length " << length;
      break;
    }
    items.push_back(bytes.substr(at + 5, length - 5));
    at += length;
  }
  return items;
}

std::string ucs(const std::u16string &s) { return field(s).substr(2, 2 * s.size()); }
std::string be(unsigned n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; }
std::string operand(unsigned number, uint8_t origin, const std::u16string &text) {
  return "O" + be(number) + "\x34\xB0" + std::string(1, static_cast<char>(origin)) +
         std::string(1, static_cast<char>(2 * text.size())) + std::string(1, '\0') + ucs(text);
}
std::string operandForm(unsigned rank, unsigned number, uint8_t origin, const std::u16string &text) {
  return "F" + be(rank) + be(number) + "\x34\xB0" + std::string(1, '\0') +
         std::string(1, static_cast<char>(2 * text.size())) + std::string(1, '\0') +
         std::string(1, static_cast<char>(origin)) + ucs(text);
}
std::string wordForm(unsigned rank, unsigned number, uint8_t option, const std::u16string &text) {
  return "F" + be(rank) + be(number) + "\x34\xB0" + std::string(1, '\0') +
         std::string(1, static_cast<char>(2 * text.size())) + std::string(1, static_cast<char>(option)) +
         std::string(1, '\0') + ucs(text);
}

// A list of one search argument over one term built from `items`.
struct OneTerm {
  OneTerm(QSXClZylQueryOutputItemList *items, char mode = 'F') : query(false, false, mode) {
    auto *arg = new QSXIntSearchArgument(QSX_TOKEN_OR);
    arg->addTerm(new QSXIntZylSearchTerm(items, query.term));
    list.addToken(arg);
  }
  std::vector<std::string> probes(char mode = 'N', char option = 0) {
    TestDsBuffer b;
    list.set_probeMode(mode);
    list.writeQueryProbes(b, option);
    return itemsOf(b);
  }
  Term query;
  QSXIntQueryTokenList4SM list;
};

TEST(QueryProbes, OnePlainWordAndTheStatusRecord) {
  OneTerm t(firstGroup({{u"word"}}));
  EXPECT_EQ((std::vector<std::string>{operand(1, 0, u"word"), "S", "Q\x01((O1))"}), t.probes());
  struct Case {
    char mode, option;
    std::string status;
  } cases[] = {{'N', 1, "S"}, {'O', 0, "S\x0F"}, {'O', 1, "S\x0F\x40"}, {'A', 4, "S\x07\x40"},
               {'A', 3, "S\x07\x80"}};
  for (const Case &c : cases) EXPECT_EQ(c.status, t.probes(c.mode, c.option).at(1)) << c.mode << int(c.option);
}

// A lemma list gives operand-form records ranked from 1 with origin 0x12, the word itself origin
// 1; a thesaurus list after the term's words gives operand records.
TEST(QueryProbes, ExpansionListsRankAndOrigin) {
  QSXClZylQueryOutputItemList *items = firstGroup({{u"mice"}});
  addList(wordAt(*items, 0).get_expansions(), ListType::Lemma, {u"mouse", u"mous"});
  addList(items->at(0).get_expansions(), ListType::ThesaurusTerm, {u"rodent"});
  OneTerm t(items);
  EXPECT_EQ((std::vector<std::string>{operand(1, 1, u"mice"), operandForm(1, 2, 0x12, u"mouse"),
                                      operandForm(2, 3, 0x12, u"mous"), operand(4, 1, u"rodent"), "S",
                                      "Q\x01((O1)|O3)"}),
            t.probes());
}

// A suppressed word: its lemma list's first group becomes the operand, the rest rank from 1.
TEST(QueryProbes, SuppressedWordLeadsWithItsFirstExpansion) {
  QSXClZylQueryOutputItemList *items = firstGroup({{u"mice"}});
  wordAt(*items, 0).set_suppressed(1);
  addList(wordAt(*items, 0).get_expansions(), ListType::Synonym, {u"mouse", u"rat"});
  OneTerm t(items);
  const std::vector<std::string> p = t.probes();
  ASSERT_EQ(4u, p.size());
  EXPECT_EQ(operand(1, 4, u"mouse"), p[0]);
  EXPECT_EQ(operandForm(1, 2, 0x11, u"rat"), p[1]);
}

// The operators of the operation text follow the words' positions in mode 'A'; in a several-word
// group each from the word's position against the previous word's (mended).
TEST(QueryProbes, OperationTextOperators) {
  QSXClZylQueryOutputItemList *items = firstGroup({{u"bill", 1}, {u"rights", 3}});
  QSXClZylQueryOutputItemList &thesaurus =
      *items->at(0).get_expansions().appendExpansionList(ListType::ThesaurusTerm, nullptr, 0);
  QSXClZylQueryOutputItem &group = thesaurus.addItem(1);
  for (uint32_t position : {2u, 5u}) {
    QSXClZylQueryTerm &w = group.get_terms().appendTerm();
    w.set_text(U(u"charter"));
    w.setNumbers(position, 1, 1);
  }
  OneTerm t(items, 'A');
  EXPECT_EQ("Q\x01((O1)A1(O2)|(O3A2O4))", t.probes().back());
  Term negated;
  negated.term.get_qualifier().setNegated();
  QSXIntQueryTokenList4SM caret;
  auto *arg = new QSXIntSearchArgument(QSX_TOKEN_OR);
  arg->addTerm(new QSXIntZylSearchTerm(firstGroup({{u"bill"}}), negated.term));
  caret.addToken(arg);
  TestDsBuffer b;
  caret.writeQueryProbes(b, 0);
  EXPECT_EQ("Q\x01(^((O1)))", itemsOf(b).back());
}

// Attribute criteria write nothing; the operators around them do.
TEST(QueryProbes, AttributeGroupsAddNothing) {
  OneTerm t(firstGroup({{u"word"}}));
  QSXSecNamesLink names(new QSXSectionNames(819));
  names->addSectionName("year", 4);
  t.list.addToken(new QSXIntOperatorToken(QSX_TOKEN_AND, 0));
  t.list.addToken(new QSXIntAttributeDelimiter(QSXIntAttributeDelimiter::START));
  t.list.addToken(new QSXIntSectionToken(names.get()));
  t.list.addToken(new QSXIntNumericToken(1.0f, QSX_COMPARE_EQUAL));
  t.list.addToken(new QSXIntAttributeDelimiter(QSXIntAttributeDelimiter::END));
  EXPECT_EQ((std::vector<std::string>{operand(1, 0, u"word"), "S", "Q\x01((O1))+"}), t.probes());
}

TEST(QueryProbes, FormRecords) {
  QSXClZylQueryOutputItemList *items = firstGroup({{u"mice"}});
  addList(wordAt(*items, 0).get_expansions(), ListType::Lemma, {u"mouse"});
  OneTerm t(items);
  for (char option : {char(0), char(3)}) {
    TestDsBuffer b;
    t.list.writeForms(b, option);
    const uint8_t byte = option == 3 ? 1 : 0;
    EXPECT_EQ((std::vector<std::string>{wordForm(0, 1, byte, u"mice"), wordForm(1, 2, byte, u"mouse")}), itemsOf(b));
  }
}

// The walk over the lists that a stream write made: the first and third term of an argument
// have masked words, the middle one none.
TEST(QueryProbes, ProbeFormsListWalk) {
  std::vector<std::unique_ptr<Term>> terms;
  auto *arg = new QSXIntSearchArgument(QSX_TOKEN_OR);
  for (const std::u16string &text : {std::u16string{u'a', u'b', kAny}, std::u16string(u"plain"),
                                     std::u16string{u'c', kOne, u'd'}}) {
    terms.push_back(std::make_unique<Term>(true, true));
    arg->addTerm(new QSXIntZylSearchTerm(firstGroup({{text}}), terms.back()->term));
  }
  QSXIntQueryTokenList4SM list;
  list.addToken(arg);
  Area area;
  list.set_probeMode('O');
  list.write2DS(*area.p);
  for (int round = 0; round < 2; ++round) {
    list.resetProbeWalk();
    QSXQueryProbeFormsList *first = list.nextProbeFormsList();
    QSXQueryProbeFormsList *second = list.nextProbeFormsList();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(3, first->get_kind());   // a range
    EXPECT_EQ(2, second->get_kind());  // a masked word
    EXPECT_EQ(1, first->get_tokenNumber());
    EXPECT_EQ(3, second->get_tokenNumber());
    EXPECT_EQ(nullptr, list.nextProbeFormsList());
  }
  // The forms the engine reports for a list follow the word's own form record.
  list.resetProbeWalk();
  list.nextProbeFormsList()->add(QSXQueryProbeForm(7, 0, QSXString("abc")));
  TestDsBuffer b;
  list.writeForms(b, 0);
  const std::vector<std::string> forms = itemsOf(b);
  ASSERT_EQ(4u, forms.size());
  EXPECT_EQ('F', forms[1][0]);
  EXPECT_EQ("abc", forms[1].substr(forms[1].size() - 3));
}

}  // namespace
