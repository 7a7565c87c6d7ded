// The internal query token stream: records of the search term, the structure tokens and the
// token list, tested against hand-built bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/index/foundlist.h"
#include "services/error/exception.h"
#include "tests/engine/ling/tokenfixture.h"

namespace {

using namespace tokentest;
using ListType = QSXClZylQueryItemListType;

// The message number of what `f` throws, 0 when it throws nothing.
template <class F>
unsigned long thrown(F f) {
  // Catches QSXException alone; another exception type leaves the helper and fails the test. Since
  // 0 stands for no throw, a table row can hold 0 in its error field and be compared directly.
  try {
    f();
  } catch (const QSXException &e) {
    return e.errorId();
  }
  return 0;
}

const std::u16string kAb = u"ab";

// ---------------------------------------------------------------------------------------------
// One word of a term

TEST(SearchTermStream, WordRecordsByMaskAndProbeMode) {
  struct Case {
    const char *name;
    std::u16string text;
    // A mask code acts as a mask when its flag is set, and is text otherwise. Codes are compared
    // as whole characters, so 0x0101 and 0x0201 stay letters although their bytes equal the mask
    // codes.
    bool single, multiple;
    char mode;
    // Range records hold zero bytes, so their std::string gets an explicit length; without it the
    // literal would end at the first zero. The literals are split after an escape because a
    // following a or b would be read as another hex digit. For ab* the range runs from the 4 bytes
    // of "ab" to the same bytes plus 0xFF, length 5.
    std::string record;  // between the term's "((" and "))"
    // In this table a range goes with kind 3 and a masked word with kind 2.
    int listKind;        // -1: no probe forms list
  } cases[] = {
      {"plain word, mode N", kAb, false, false, 'N', wc(kAb), -1},
      {"plain word, mode A: number low byte first", kAb, false, false, 'A', wc(kAb, 1), -1},
      {"plain word, mode O: no number", kAb, false, false, 'O', wc(kAb), -1},
      {"mask code without mask flags is text", {u'a', kAny}, false, false, 'N', wc({u'a', kAny}), -1},
      {"masks set, none in the word", kAb, true, true, 'A', wc(kAb, 1), -1},
      {"final multiple mask: range", {u'a', u'b', kAny}, false, true, 'N',
       std::string("(R'\x04\x00" "a\x00" "b' '\x05\x00" "a\x00" "b\xFF')", 19), 3},
      {"range numbered in mode O", {u'a', u'b', kAny}, false, true, 'O',
       "(R" + num(1) + std::string("'\x04\x00" "a\x00" "b' '\x05\x00" "a\x00" "b\xFF')", 17), 3},
      {"single mask: masked word", {u'a', kOne}, true, false, 'N', "M" + field({u'a', kOne}), 2},
      {"masked word numbered in mode A", {u'a', kOne}, true, false, 'A', "M" + num(1) + field({u'a', kOne}), 2},
      {"multiple mask inside: masked word", {u'a', kAny, u'b'}, false, true, 'N',
       "M" + field({u'a', kAny, u'b'}), 2},
      {"* ? * collapses to *", {u'a', kAny, kOne, kAny, u'b'}, true, true, 'N',
       "M" + field({u'a', kAny, u'b'}), 2},
      {"? ? * collapses to *", {u'a', kOne, kOne, kAny, u'b'}, true, true, 'N',
       "M" + field({u'a', kAny, u'b'}), 2},
      {"? ? before a letter stays", {u'a', kOne, kOne, u'b'}, true, true, 'N',
       "M" + field({u'a', kOne, kOne, u'b'}), 2},
      {"? * at the end: masked word", {u'a', kOne, kAny}, true, true, 'N', "M" + field({u'a', kAny}), 2},
      {"U+0101 is a letter, not a mask", {0x0101, kAny}, true, true, 'N',
       std::string("(R'\x02\x01\x01' '\x03\x01\x01\xFF')", 15), 3},
      {"U+0201 before * stays", {u'a', 0x0201, kAny, u'b'}, true, true, 'N',
       "M" + field({u'a', 0x0201, kAny, u'b'}), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Term term(c.single, c.multiple);
    // The token takes over the item list, but the raw pointer stays usable while the token lives;
    // the checks below use it to reach the word.
    QSXClZylQueryOutputItemList *items = firstGroup({{c.text}});
    QSXIntZylSearchTerm token(items, term.term);
    unsigned short counter = 0;
    EXPECT_EQ("((" + c.record + "))", written(token, c.mode, &counter));
    // The counter moves for a word record even when the mode leaves the number out of the bytes,
    // so a probe forms list has token number 1 in mode N too.
    EXPECT_EQ(1, counter);
    // The write itself hangs the list on the word, so it can only be looked up after written().
    const QSXQueryProbeFormsList *forms = wordAt(*items, 0).get_probeFormsList();
    if (c.listKind < 0) {
      EXPECT_EQ(nullptr, forms);
    } else {
      ASSERT_NE(nullptr, forms);
      EXPECT_EQ(c.listKind, forms->get_kind());
      EXPECT_EQ(3, forms->get_probeByte());
      EXPECT_EQ(1, forms->get_tokenNumber());
    }
  }
}

TEST(SearchTermStream, RewritingReplacesTheProbeFormsList) {
  Term term(true, true);
  QSXClZylQueryOutputItemList *items = firstGroup({{{u'a', kOne}}});
  QSXIntZylSearchTerm token(items, term.term);
  // The counter holds the last number used, and the write adds one before using it: 40 gives the
  // word number 41.
  unsigned short counter = 40;
  written(token, 'A', &counter);
  ASSERT_NE(nullptr, wordAt(*items, 0).get_probeFormsList());
  EXPECT_EQ(41, wordAt(*items, 0).get_probeFormsList()->get_tokenNumber());
  // The text changes inside the list the token already holds. The second write works from the new
  // text and must remove the list of the first one, or a lookup would still find mask forms for a
  // word without masks.
  wordAt(*items, 0).set_text(U(kAb));
  written(token, 'A', &counter);
  EXPECT_EQ(nullptr, wordAt(*items, 0).get_probeFormsList());  // a plain word has none
}

// A number whose low byte is an apostrophe is never used: the counter steps over it.
TEST(SearchTermStream, NumbersWithAnApostropheLowByteAreSteppedOver) {
  Term term;
  QSXIntZylSearchTerm token(firstGroup({{u"a", 1}, {u"b", 2}}), term.term);
  // From 37 the first word gets 38; 39 is 0x27, the apostrophe, and is passed over, so the second
  // word gets 40.
  unsigned short counter = 37;
  EXPECT_EQ("((" + wc(u"a", 38) + ") | (" + wc(u"b", 40) + "))", written(token, 'A', &counter));
  EXPECT_EQ(40, counter);
  // Only the low byte decides: 0x127 is passed over as well, and the two words take 0x128 and
  // 0x129.
  counter = 0x126;
  written(token, 'A', &counter);
  EXPECT_EQ(0x129, counter);
}

// With masks in force a word needs at least one character that is not a mask, so mask-only and
// empty words end in 434. Numbers stop at 6655, with 425 beyond that.
TEST(SearchTermStream, RefusedWords) {
  struct Case {
    const char *name;
    std::u16string text;
    bool single, multiple;
    // Value before the write; the word needs the next number. Starting at 6654 it gets 6655, which
    // is accepted, while starting at 6655 it would need 6656.
    unsigned short counter;
    unsigned long error;
  } cases[] = {
      {"masks only", {kOne, kAny}, true, true, 0, 434},
      {"two multiple masks", {kAny, kAny}, false, true, 0, 434},
      {"empty word with masks", u"", true, true, 0, 434},
      {"a number above 6655 is needed", kAb, false, false, 6655, 425},
      {"the last readable number", kAb, false, false, 6654, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Term term(c.single, c.multiple);
    QSXIntZylSearchTerm token(firstGroup({{c.text}}), term.term);
    Area area;
    // write2DS changes the counter through a reference, so the constant table row is copied first.
    unsigned short counter = c.counter;
    EXPECT_EQ(c.error, thrown([&] { token.write2DS(*area.p, counter, 'A'); }));
  }
}

// A text field has a single length byte. 127 characters of two bytes make 254, which fits; 128
// would make 256, which does not. The cut applies to the word and to its expansion alike.
TEST(SearchTermStream, LongWordsAreCutTo127Characters) {
  Term term;
  const std::u16string longWord(200, u'x');
  QSXClZylQueryOutputItemList *items = firstGroup({{longWord}});
  addList(wordAt(*items, 0).get_expansions(), ListType::Lemma, {longWord});
  QSXIntZylSearchTerm token(items, term.term);
  const std::string cut = wc(std::u16string(127, u'x'));
  // Index 3 is the length byte, after "WC" and the opening apostrophe. The cast is needed because
  // 254 is negative in a signed char.
  ASSERT_EQ(254, static_cast<unsigned char>(cut[3]));
  EXPECT_EQ("((" + cut + " | " + cut + "))", written(token, 'N'));
}

// ---------------------------------------------------------------------------------------------
// Words, alternatives and operators

TEST(SearchTermStream, WordsAndExpansions) {
  // A word with a lemma, the example of the stream's description.
  {
    Term term;
    QSXClZylQueryOutputItemList *items = firstGroup({{u"word"}});
    addList(wordAt(*items, 0).get_expansions(), ListType::Lemma, {u"lemma"});
    QSXIntZylSearchTerm token(items, term.term);
    EXPECT_EQ("((" + wc(u"word") + " | " + wc(u"lemma") + "))", written(token, 'N'));
  }
  // A suppressed word writes only its expansions, the first without " | ".
  {
    Term term;
    QSXClZylQueryOutputItemList *items = firstGroup({{u"word"}});
    wordAt(*items, 0).set_suppressed(1);
    // The lists are written in the order they were added, and the groups in order within each
    // list: l1 and l2 of the first list, then s of the second.
    addList(wordAt(*items, 0).get_expansions(), ListType::Lemma, {u"l1", u"l2"});
    addList(wordAt(*items, 0).get_expansions(), ListType::Synonym, {u"s"});
    QSXIntZylSearchTerm token(items, term.term);
    EXPECT_EQ("((" + wc(u"l1") + " | " + wc(u"l2") + " | " + wc(u"s") + "))", written(token, 'N'));
  }
  // Expansion words are plain records with their own numbers even when the term has masks; a
  // sound-alike list follows the mask rules; a one-character word is skipped with masks; the
  // first group's container comes after the words; a caret group brackets everything.
  {
    Term term(true, true);
    term.term.get_qualifier().setNegated();
    // "x" has one character and the term has masks, so it writes no record and takes no number;
    // the stream starts with the range of the second word.
    QSXClZylQueryOutputItemList *items = firstGroup({{u"x"}, {{u'a', kAny}, 2}});
    QSXClZylQueryTerm &w = wordAt(*items, 1);
    addList(w.get_expansions(), ListType::Synonym, {{u'b', kAny}});
    addList(w.get_expansions(), ListType::Soundex, {{u'c', kAny}});
    addList(items->at(0).get_expansions(), ListType::ThesaurusTerm, {u"th"});
    QSXIntZylSearchTerm token(items, term.term);
    unsigned short counter = 0;
    // The number is 3 because the synonym before it took 2, although mode O writes no number into
    // a plain record.
    const std::string range = "(R" + num(3) + std::string("'\x02\x00" "c' '\x03\x00" "c\xFF')", 13);
    EXPECT_EQ("(^(((R" + num(1) + std::string("'\x02\x00" "a' '\x03\x00" "a\xFF')", 13) + " | " +
                  wc({u'b', kAny}) + " | " + range + ") | " + wc(u"th") + "))",
              written(token, 'O', &counter));
    // a* took 1, the synonym 2, the sound-alike range 3 and "th" 4.
    EXPECT_EQ(4, counter);
    // List 1 is the sound-alike list: its mask code acts as a mask, so its word has probe forms.
    // List 0 is the synonym, where the same code is plain text and leaves none.
    ASSERT_NE(nullptr, w.get_expansions().at(1).at(0).get_terms().front().get_probeFormsList());
    EXPECT_EQ(nullptr, w.get_expansions().at(0).at(0).get_terms().front().get_probeFormsList());
  }
}

// In mode A the operator's value is the second position minus the first minus one: 3 and 7 give
// A3, 1 and 257 give A255, and 1 and 258 would give 256, which is refused. Both words must be in
// one sentence at different positions. The other modes ignore positions, so 9 before 2 in another
// sentence passes.
TEST(SearchTermStream, OperatorsBetweenWordsBySeparatorMode) {
  struct Case {
    const char *name;
    char mode;
    uint32_t p1, s1, p2, s2;
    std::string op;
    unsigned long error;
  } cases[] = {
      {"A adjacent", 'A', 3, 1, 4, 1, " A0 ", 0},
      {"A three between", 'A', 3, 1, 7, 1, " A3 ", 0},
      {"A last distance", 'A', 1, 1, 257, 1, " A255 ", 0},
      {"A distance 256", 'A', 1, 1, 258, 1, "", 423},
      {"A another sentence", 'A', 3, 1, 4, 2, "", 430},
      {"A same position", 'A', 3, 1, 3, 1, "", 429},
      {"S", 'S', 9, 1, 2, 3, " U ", 0},
      {"F", 'F', 9, 1, 2, 3, " | ", 0},
      {"unset mode keeps | ", 'X', 9, 1, 2, 3, " | ", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Term term(false, false, c.mode);
    QSXIntZylSearchTerm token(firstGroup({{u"a", c.p1, c.s1}, {u"b", c.p2, c.s2}}), term.term);
    Area area;
    unsigned short counter = 0;
    EXPECT_EQ(c.error, thrown([&] { token.write2DS(*area.p, counter, 'N'); }));
    // The bytes are compared only for rows that expect no error.
    if (!c.error) {
      EXPECT_EQ("((" + wc(u"a") + ")" + c.op + "(" + wc(u"b") + "))", area.bytes());
    }
  }
  // The separator holds the last word afterwards; a new write starts it again.
  Term term(false, false, 'A');
  // The token works on the caller's search term, not on a copy, which is why the separator's state
  // can be read from `term` after the write.
  QSXIntZylSearchTerm token(firstGroup({{u"a", 3}, {u"b", 4}}), term.term);
  written(token, 'N');
  // This is the position of the last word, 4, and not the record counter. The next write must
  // forget it, or the first word at 3 would be measured against 4.
  EXPECT_EQ(4, term.term.get_qualifier().get_separator().get_lastTokenNumber());
  EXPECT_EQ("((" + wc(u"a") + ") A0 (" + wc(u"b") + "))", written(token, 'N'));
}

// In a several-word group the operator before a word comes from its position against the word
// before it: "bill" at 1 and "rights" at 3 ("of" counted between) are one token apart.
TEST(SearchTermStream, SeveralWordGroupOperators) {
  // The single mask flag matters here: it makes the one-character "x" drop out, while the position
  // it holds still counts in the distance, 3 - 1 - 1 = 1. The term's separator mode is 'F', yet
  // the group joins its words with A1.
  Term term(true, false);
  QSXClZylQueryOutputItemList *items = firstGroup({{u"bor"}});
  QSXClZylQueryOutputItemList &thes =
      *items->at(0).get_expansions().appendExpansionList(ListType::ThesaurusTerm, nullptr, 0);
  // Built by hand because addList makes groups of one word only.
  QSXClZylQueryOutputItem &group = thes.addItem(1);
  for (auto w : {Word{u"bill", 1}, Word{u"x", 2}, Word{u"rights", 3}}) {
    QSXClZylQueryTerm &t = group.get_terms().appendTerm();
    t.set_text(U(w.text));
    t.setNumbers(w.position, 1, 1);
  }
  QSXIntZylSearchTerm token(items, term.term);
  EXPECT_EQ("((" + wc(u"bor") + ") | ((" + wc(u"bill") + ") A1 (" + wc(u"rights") + ")))",
            written(token, 'N'));
}

// ---------------------------------------------------------------------------------------------
// Structure tokens

TEST(StructureTokens, OperatorRecordsAndValues) {
  // Types are given as raw numbers. Types 2 and 5 write the same record, 7 and 9 write nothing,
  // and type 10 puts its value into the record, up to 255.
  struct Case {
    uint8_t type;
    unsigned short value;
    std::string bytes;
  } cases[] = {{2, 0, " + "}, {3, 0, " S "}, {4, 0, " U "}, {5, 0, " + "}, {6, 0, " | "},
               {10, 0, " A0 "}, {10, 12, " A12 "}, {10, 255, " A255 "}, {7, 0, ""}, {9, 0, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.type));
    QSXIntOperatorToken op(static_cast<QSXTokenType>(c.type), c.value);
    EXPECT_EQ(c.bytes, written(op, 'N'));
  }
  EXPECT_EQ(423u, thrown([] { QSXIntOperatorToken(static_cast<QSXTokenType>(10), 256); }));
  QSXIntOperatorToken op(QSX_TOKEN_OR, 0);
  // A refused setValue must leave the token as it was, so the type is still OR afterwards.
  EXPECT_EQ(423u, thrown([&] { op.setValue(static_cast<QSXTokenType>(10), 256); }));
  EXPECT_EQ(QSX_TOKEN_OR, op.get_type());
  // Only the open and close types write a bracket; a subquery token of another type writes
  // nothing, so three tokens give two characters.
  QSXIntSubqueryToken open(QSX_TOKEN_OPEN), close(QSX_TOKEN_CLOSE), other(QSX_TOKEN_OR);
  EXPECT_EQ("()", written(open, 'N') + written(close, 'N') + written(other, 'N'));
}

TEST(StructureTokens, SearchArgumentBracketsAndJoinsItsTerms) {
  Term t1, t2, t3;
  // A single term is written with its own brackets only. From several terms the argument adds an
  // outer pair and joins them with " | ", and one counter runs through all of them.
  QSXIntSearchArgument one(QSX_TOKEN_OR);
  one.addTerm(new QSXIntZylSearchTerm(firstGroup({{u"a"}}), t1.term));
  EXPECT_EQ("((" + wc(u"a") + "))", written(one, 'N'));
  QSXIntSearchArgument three(QSX_TOKEN_OR);
  three.addTerm(new QSXIntZylSearchTerm(firstGroup({{u"a"}}), t1.term));
  three.addTerm(new QSXIntZylSearchTerm(firstGroup({{u"b"}}), t2.term));
  three.addTerm(new QSXIntZylSearchTerm(firstGroup({{u"c"}}), t3.term));
  unsigned short counter = 0;
  EXPECT_EQ("(((" + wc(u"a", 1) + ")) | ((" + wc(u"b", 2) + ")) | ((" + wc(u"c", 3) + ")))",
            written(three, 'A', &counter));
}

// The walk yields the lists of the first and the third term, passing over the middle one.
TEST(StructureTokens, SearchArgumentProbeFormsWalk) {
  Term t1(true, true), t2(true, true), t3(true, true);
  QSXIntSearchArgument arg(QSX_TOKEN_AND);
  arg.addTerm(new QSXIntZylSearchTerm(firstGroup({{{u'a', kOne}}}), t1.term));
  arg.addTerm(new QSXIntZylSearchTerm(firstGroup({{u"bc"}}), t2.term));
  QSXClZylQueryOutputItemList *third = firstGroup({{u"cd"}});
  // The numbers run on across terms: a? is 1, "bc" 2, "cd" 3, and the sound-alike forms c* and e?
  // are 4 and 5. The plain words 2 and 3 have no list, hence 1, 4, 5.
  addList(wordAt(*third, 0).get_expansions(), ListType::Soundex, {{u'c', kAny}, {u'e', kOne}});
  arg.addTerm(new QSXIntZylSearchTerm(third, t3.term));
  // The write creates the lists, so it has to come before the walk.
  written(arg, 'A');
  arg.resetProbeWalk();
  std::vector<unsigned> numbers;
  while (QSXQueryProbeFormsList *l = arg.nextProbeFormsList()) numbers.push_back(l->get_tokenNumber());
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ((std::vector<unsigned>{1, 4, 5}), numbers);
  // The walk above ran to its end; a reset must make it start again at the first list.
  arg.resetProbeWalk();
  ASSERT_NE(nullptr, arg.nextProbeFormsList());
}

TEST(StructureTokens, SectionRecords) {
  auto *names = new QSXSectionNames(819, "m", 1);
  // The second argument is the length of the name. In the record each name follows the "m" prefix
  // and a slash, with blanks between names.
  names->addSectionName("title", 5);
  names->addSectionName("body", 4);
  QSXIntSectionToken plain(names);
  EXPECT_EQ("PN(m/title m/body)", written(plain, 'N'));
  names->setNegated();
  QSXIntSectionToken caret(names);
  EXPECT_EQ("PN(m/title m/body)(^", written(caret, 'N'));
  QSXIntSectionToken empty(new QSXSectionNames(819));
  EXPECT_EQ("", written(empty, 'N'));
  Term term;
  // The names still carry the negated flag set above, so the caret appears here too.
  QSXIntFreeTextArgument free(new QSXIntZylSearchTerm(firstGroup({{u"a"}}), term.term), names);
  EXPECT_EQ("PN(m/title m/body)(^((" + wc(u"a") + "))", written(free, 'N'));
  QSXIntFreeTextArgument bare(new QSXIntZylSearchTerm(firstGroup({{u"a"}}), term.term), nullptr);
  EXPECT_EQ("((" + wc(u"a") + "))", written(bare, 'N'));
}

TEST(StructureTokens, NoRoomWritesNothingOfTheRecord) {
  Area area;
  // Moving the length forward makes the area look nearly full without writing any text.
  area.p->length = ReqParms::textSize - 3;
  Term term;
  QSXIntZylSearchTerm token(firstGroup({{u"a"}}), term.term);
  unsigned short counter = 0;
  EXPECT_EQ(778u, thrown([&] { token.write2DS(*area.p, counter, 'N'); }));
  EXPECT_EQ(ReqParms::textSize - 3, area.p->length);  // the term's first check is for 5 bytes
  // Now 8 bytes are free. The term's "((" fits and leaves 6, but the word record needs 7: W, C,
  // two apostrophes, the length byte and two bytes of text. It is refused as a whole and only the
  // "((" stays.
  area.p->length = ReqParms::textSize - 8;
  EXPECT_EQ(778u, thrown([&] { token.write2DS(*area.p, counter, 'N'); }));
  EXPECT_EQ(std::string("(("), std::string(area.p->text + ReqParms::textSize - 8, area.p->length - (ReqParms::textSize - 8)));
}

// ---------------------------------------------------------------------------------------------
// Token list

// A token of kind 8 (numeric or attribute delimiter) that writes a letter.
class KindEight : public QSXIntQueryToken {
public:
  // Leaves the counter alone, so this token does not add to the list's numbered count.
  void write2DS(ReqParms &area, unsigned short &, char) override { qsxReqWrite(area, "#", 1); }
  uint8_t kind() const override { return QSX_INT_NUMERIC; }
};

// Builds a list from letters, one token each, and turns the result back into letters. `term` is
// declared before `list` so that it is destroyed after the tokens that use it.
struct ListBuilder {
  Term term;
  QSXIntQueryTokenList4SM list;
  ListBuilder &add(char c) {
    switch (c) {
      case 'a': {
        auto *arg = new QSXIntSearchArgument(QSX_TOKEN_OR);
        arg->addTerm(new QSXIntZylSearchTerm(firstGroup({{u"a"}}), term.term));
        list.addToken(arg);
        break;
      }
      case 'f': list.addToken(new QSXIntFreeTextArgument(new QSXIntZylSearchTerm(firstGroup({{u"f"}}), term.term), nullptr)); break;
      case '+': list.addToken(new QSXIntOperatorToken(QSX_TOKEN_AND, 0)); break;
      case '(': list.addToken(new QSXIntSubqueryToken(QSX_TOKEN_OPEN)); break;
      case ')': list.addToken(new QSXIntSubqueryToken(QSX_TOKEN_CLOSE)); break;
      case '#': list.addToken(new KindEight); break;
      // A bare search term, outside an argument. The list does not keep it, as the row "at" shows.
      case 't': list.addToken(new QSXIntZylSearchTerm(firstGroup({{u"t"}}), term.term)); break;
      case 's': {
        auto *names = new QSXSectionNames(819, "m", 1);
        names->addSectionName("s", 1);
        list.addToken(new QSXIntSectionToken(names));
        break;
      }
    }
    return *this;
  }
  // The list's kinds as letters.
  std::string kinds() const {
    std::string s;
    for (size_t i = 0; i < list.size(); ++i) {
      const QSXIntTokenBase &t = list.at(i);
      switch (t.kind()) {
        case QSX_INT_SEARCH_ARGUMENT: s += 'a'; break;
        case QSX_INT_FREE_TEXT: s += 'f'; break;
        case QSX_INT_OPERATOR: s += '+'; break;
        case QSX_INT_SUBQUERY:
          // Open and close brackets share one kind, so the type has to tell them apart.
          s += static_cast<const QSXIntSubqueryToken &>(t).get_type() == QSX_TOKEN_OPEN ? '(' : ')';
          break;
        case QSX_INT_NUMERIC: s += '#'; break;
        case QSX_INT_SECTION: s += 's'; break;
        // Makes an unexpected token show up in the comparison instead of vanishing.
        default: s += '?';
      }
    }
    return s;
  }
};

TEST(TokenList, AddTokenKeepsTheSequenceWellFormed) {
  struct Case {
    // An operator is dropped at the start, after another operator, after an open bracket and after
    // a free-text argument; after a section it removes the section too. An empty bracket pair
    // disappears along with the one token before it: a+() loses the operator, while a+s() loses
    // the section and keeps the operator. Brackets are not matched up, so a)+a stays.
    const char *added;
    const char *kept;
  } cases[] = {
      {"+a", "a"},         {"a++a", "a+a"},     {"(+a)", "(a)"},  {"f+a", "fa"},
      {"a+()", "a"},       {"a+s()", "a+"},     {"s()", ""},      {"()", ""},
      {"ss", "s"},         {"s+", ""},          {"a)+a", "a)+a"}, {"#+#", "#+#"},
      {"a+(a)", "a+(a)"},  {"at", "a"},           {"(a+a)", "(a+a)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.added);
    ListBuilder b;
    for (const char *p = c.added; *p; ++p) b.add(*p);
    EXPECT_EQ(c.kept, b.kinds());
  }
}

TEST(TokenList, WriteCountsRecordsAndRefusesAnEmptyStream) {
  for (char mode : {'N', 'A', 'O'}) {
    SCOPED_TRACE(mode);
    ListBuilder b;
    b.list.set_probeMode(mode);
    b.add('a').add('+').add('f').add('#');
    Area area;
    b.list.write2DS(*area.p);
    // The two word records count in every mode, also where no number is written; the operator and
    // the '#' token do not count.
    EXPECT_EQ(2, b.list.get_numberedCount());
    const std::string a = mode == 'A' ? wc(u"a", 1) : wc(u"a");
    const std::string f = mode == 'A' ? wc(u"f", 2) : wc(u"f");
    EXPECT_EQ("((" + a + ")) + ((" + f + "))#", area.bytes());
  }
  QSXIntQueryTokenList4SM empty;
  Area area;
  // With text already in the area, the 420 below can only come from the list being empty.
  qsxReqWrite(*area.p, "IDX1 ", 5);
  EXPECT_EQ(420u, thrown([&] { empty.write2DS(*area.p); }));
  // A list whose tokens write nothing passes while the area already holds the index name.
  ListBuilder quiet;
  // A subquery token of type OR writes no bytes, so the list has a token but adds nothing to the
  // area.
  quiet.list.addToken(new QSXIntSubqueryToken(QSX_TOKEN_OR));
  EXPECT_EQ(0u, thrown([&] { quiet.list.write2DS(*area.p); }));
  // The same list fails when the area is blank: for a list with tokens, what counts is whether the
  // area holds anything after the write.
  Area blank;
  EXPECT_EQ(420u, thrown([&] { quiet.list.write2DS(*blank.p); }));
}

}  // namespace
