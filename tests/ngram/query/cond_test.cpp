// Search-condition conversion of the four condition shapes and the export VLTconvertSearchCond.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/ngram/query/querytest.h"
#include "tests/support/testutil.h"

using namespace vltq;

namespace {

// Converts search conditions of four shapes (simple, query, structured and items) and compares the
// results with compact expected strings. The builders zero a structure and fill in a valid base,
// which a test then changes where it needs to. The helper converted sends a condition through
// VLTconvertSearchCond and feeds the resulting words and order string back into
// vlt_ConvStructCond, so the output must itself be valid input. Other tests call a shape's own
// converter and flatten its postfix program. A refusal shows as return code and error code, such
// as "25/1069". A converted condition lives in its handle, so it is read before the release.
VLT_COND queryCond(const char *query, int cp = 5) {
  VLT_COND c;
  // The zeroing is required, as one nonzero reserved byte is enough for the export to answer
  // 128/1700.
  std::memset(&c, 0, sizeof c);
  c.codepage = static_cast<uint8_t>(cp);
  c.cond_type = 2;
  c.query = query;
  // The two counts differ so that BlockHoldsWordsRangesTextsAndOrder can see both carried into the
  // converted condition without being swapped.
  c.discon_count = 11;
  c.aux_count = 12;
  return c;
}

// Operator 'A' comes out as '*' in the order string. Both mask bytes stay 0, which converts,
// although two equal masks of '*' are refused with 111/1074.
VLT_COND simpleCond(const char *query, uint8_t op = 'A') {
  VLT_COND c;
  std::memset(&c, 0, sizeof c);
  c.codepage = 5;
  c.cond_type = 1;
  c.simple_query = query;
  c.simple_option.Operator.op = op;
  c.simple_option.casesens = 'N';
  c.simple_option.precision = 100;
  return c;
}

// Runs VLTconvertSearchCond on a fresh handle; answers the structured words' texts and the order
// string as "text|text|...#order", or "rc/ec".
// Words come back as the code page's base bytes (upper case for letters).
std::string converted(const VLT_COND &cond, bool reconverts = true) {
  VLT_CONDHANDLE *h = nullptr;
  VLT_COND made;
  VLT_STATUS s = cleared();
  VLTconvertSearchCond(&h, cond, &made, &s);
  std::string r;
  if (s.retcode != 0) {
    r = status(s);
  } else {
    // EXPECT is used because a GoogleTest ASSERT needs a function returning void, and this one
    // returns a string.
    EXPECT_EQ(made.cond_type, 3);
    for (int i = 0; i < made.struct_num; ++i)
      r += std::string(made.struct_word[i].wordp, static_cast<size_t>(made.struct_word[i].wordlen)) + "|";
    // Words are read by their explicit length, the order as a terminated string. The '#' separates
    // the two, so "a b" with operator 'O' gives "A|B|#1  + 2 ".
    r += "#" + std::string(made.struct_order);
    // The structured condition converts again into a program.
    VLT_CONVOUT again;
    if (!reconverts) {
      VLTconvertSearchCond_Release(&h);
      return r;
    }
    VLT_STATUS s2 = cleared();
    // The words and the order lie in the handle's block, so this second conversion has to run
    // before the release.
    EXPECT_EQ(vlt_ConvStructCond(vlt_MakeCpDesc(cond.codepage), made.struct_num, made.struct_word,
                                 made.struct_order, &again, &s2),
              0)
        << status(s2);
    vlt_FreeConverted(&again);
  }
  VLTconvertSearchCond_Release(&h);
  EXPECT_EQ(h, nullptr);
  return r;
}

// A blank separates words unless it stands inside quotes, and a doubled quote inside quotes is one
// quote character, so the input holds three words, the middle one being c d"e.
TEST(VltConvertSimple, WordsQuotesAndTheOperator) {
  VLT_STATUS s = cleared();
  VLT_CONVOUT out;
  VLT_COND c = simpleCond("ab \"c d\"\"e\" fg");
  ASSERT_EQ(vlt_ConvSimpleCond(vlt_MakeCpDesc(5), c.simple_query, &c.simple_option, &out, &s), 0);
  EXPECT_EQ(dump(5, out.program, out.count), "ab c d\"e fg AND(3)");
  vlt_FreeConverted(&out);

  // The single AND with three operands turns into two '*' in the order string. A simple condition
  // leaves two blanks before each operator, while a converted query leaves one.
  EXPECT_EQ(converted(c), "AB|C D\"E|FG|#1  * 2  * 3 ");
  EXPECT_EQ(converted(simpleCond("word")), "WORD|#1 ");
  EXPECT_EQ(converted(simpleCond("a b", 'O')), "A|B|#1  + 2 ");
  EXPECT_EQ(converted(simpleCond("a b", 'N')), "A|B|#1  - 2 ");
  // An operator the order syntax has no symbol for is written as '?', which no order parses.
  EXPECT_EQ(converted(simpleCond("a b", 'X'), false), "A|B|#1  ? 2 ");
  VLT_COND d = simpleCond("a b", 'D');
  // Operator 'D' takes its distance from op_dlmno, so 4 is written as "*4".
  d.simple_option.Operator.op_dlmno = 4;
  EXPECT_EQ(converted(d), "A|B|#1  *4 2 ");
}

TEST(VltConvertSimple, Errors) {
  VLT_RANGE r{1, 2};
  struct Case {
    const char *name;
    const char *query;
    uint8_t casesens;
    uint8_t m0, m1;
    // Count and pointer have to agree: 2 with a null list gives 27/1647, while 1 with the address
    // of r converts.
    int32_t rangenum;
    VLT_RANGE *range;
    const char *expected;
  } cases[] = {
      {"no query", nullptr, 'N', 0, 0, 0, nullptr, "25/1069"},
      {"empty query", "", 'N', 0, 0, 0, nullptr, "25/1069"},
      {"blanks only", "   ", 'N', 0, 0, 0, nullptr, "25/1076"},
      {"case rule", "a", 'X', 0, 0, 0, nullptr, "106/1073"},
      {"equal masks", "a", 'C', '*', '*', 0, nullptr, "111/1074"},
      {"unclosed quote", "a \"bc", 'N', 0, 0, 0, nullptr, "105/1077"},
      {"empty quote", "a \"\" b", 'N', 0, 0, 0, nullptr, "105/1078"},
      {"ranges without a list", "a", 'N', 0, 0, 2, nullptr, "27/1647"},
      {"ranges", "a", 'N', '*', '?', 1, &r, "0/0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VLT_COND cond = simpleCond(c.query);
    cond.simple_option.casesens = c.casesens;
    cond.simple_option.mask[0] = c.m0;
    cond.simple_option.mask[1] = c.m1;
    cond.simple_option.rangenum = c.rangenum;
    cond.simple_option.range = c.range;
    VLT_STATUS s = cleared();
    VLT_CONVOUT out;
    (void)vlt_ConvSimpleCond(vlt_MakeCpDesc(5), cond.simple_query, &cond.simple_option, &out, &s);
    // Comparing the status instead of the return value lets the row that converts share the loop
    // with the refused ones, as "0/0".
    EXPECT_EQ(status(s), c.expected);
    // The free also follows a refused conversion, so the converter must leave out in a state that
    // can be freed whatever it answers.
    vlt_FreeConverted(&out);
  }
}

// Words are numbered from 1 as they appear. A run of '+' stays flat, but "a - b - c" becomes "( 1
// - 2 ) - 3", and "a + b * c" gets parentheses that spell out the precedence. Term options such as
// %80 do not appear in the order string. An empty query and a blank one are refused with different
// codes, 25/1058 and 25/1063.
TEST(VltConvertQuery, OrderStringsOfConditionLanguageQueries) {
  struct Case {
    const char *query;
    const char *expected;
  } cases[] = {
      {"a", "A|#1 "},
      {"a + b + c", "A|B|C|#1 + 2 + 3 "},
      {"a - b - c", "A|B|C|#( 1 - 2 ) - 3 "},
      {"(a + b) * c", "A|B|C|#( 1 + 2 ) * 3 "},
      {"a + b * c", "A|B|C|#1 + ( 2 * 3 ) "},
      {"a *5S b", "A|B|#1 *5S 2 "},
      {"! a", "A|#! 1  "},
      {"a * !F (b + c)", "A|B|C|#1 * !F ( 2 + 3 )  "},
      {"\"x y\"%80 + 'f.dat'", "X Y|f.dat|#1 + 2 "},
      {"a # b", "102/1127"},
      {"", "25/1058"},
      {"  ", "25/1063"},
      {"(a", "103/1133"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(converted(queryCond(c.query)), c.expected);
  }
  // UTF-8: a word of an unconvertible byte has no text in the code page.
  EXPECT_EQ(converted(queryCond("\xFF + a", 34)), "17/1641");
}

TEST(VltConvertQuery, BlockHoldsWordsRangesTextsAndOrder) {
  VLT_CONDHANDLE *h = nullptr;
  VLT_COND made;
  VLT_STATUS s = cleared();
  // One term carries several options at once: %_60 gives precision 60, @3_1-2,7 gives distance 3
  // with the ranges 1-2 and 7-7, and $9 gives weight 9. The quoted name becomes a word of type 'B'
  // and keeps its lower case.
  VLT_COND cond = queryCond("Ab%_60@3_1-2,7$9 + 'x.dat'");
  VLTconvertSearchCond(&h, cond, &made, &s);
  ASSERT_EQ(status(s), "0/0");
  ASSERT_NE(h, nullptr);
  // The handle's block spans size bytes from lo up to, but not including, hi. The pointer checks
  // below use these bounds.
  const char *lo = static_cast<const char *>(h->block);
  const char *hi = lo + h->size;
  EXPECT_EQ(made.discon_count, 11);
  EXPECT_EQ(made.aux_count, 12);
  EXPECT_EQ(made.codepage, 5);
  ASSERT_EQ(made.struct_num, 2);
  // These references point into the block, so they must not be used once the next conversion on h
  // has replaced it.
  const VLT_STRUCTWORD &w0 = made.struct_word[0];
  const VLT_STRUCTWORD &w1 = made.struct_word[1];
  EXPECT_EQ(w0.type, 'W');
  EXPECT_EQ(std::string(w0.wordp, static_cast<size_t>(w0.wordlen)), "AB");
  EXPECT_EQ(w0.precision, 60);
  EXPECT_EQ(w0.weight, 9);
  EXPECT_EQ(w0.range_dlmno, 3);
  // ASSERT stops the test here if the count is wrong, because the next lines index two ranges.
  ASSERT_EQ(w0.rangenum, 2);
  EXPECT_EQ(w0.range[0].start, 1);
  EXPECT_EQ(w0.range[0].end, 2);
  EXPECT_EQ(w0.range[1].start, 7);
  EXPECT_EQ(w0.range[1].end, 7);
  EXPECT_EQ(w1.type, 'B');
  EXPECT_EQ(std::string(w1.wordp, static_cast<size_t>(w1.wordlen)), "x.dat");
  // The word array, its ranges, the texts and the order string share one allocation, so they all
  // become invalid together when the handle is released or reused.
  for (const char *p : {reinterpret_cast<const char *>(made.struct_word), reinterpret_cast<const char *>(w0.range),
                        w0.wordp, w1.wordp, made.struct_order})
    EXPECT_TRUE(p >= lo && p < hi);
  EXPECT_STREQ(made.struct_order, "1 + 2 ");

  // A second call on the same handle replaces the block (the first condition is dead now).
  VLT_COND second;
  VLTconvertSearchCond(&h, queryCond("q"), &second, &s);
  ASSERT_EQ(status(s), "0/0");
  EXPECT_STREQ(second.struct_order, "1 ");
  // A failing call keeps the handle, without a block.
  VLTconvertSearchCond(&h, queryCond("(q"), &second, &s);
  EXPECT_EQ(status(s), "103/1133");
  ASSERT_NE(h, nullptr);
  // A caller that reuses a handle must not expect the previous condition to survive a refused
  // call: the block for "q" is gone as well.
  EXPECT_EQ(h->block, nullptr);
  VLTconvertSearchCond_Release(&h);
  EXPECT_EQ(h, nullptr);
  // Releasing a handle that is already null, or passing no handle address at all, has to return
  // quietly. Nothing is asserted, since a crash would fail the test.
  VLTconvertSearchCond_Release(&h);
  VLTconvertSearchCond_Release(nullptr);
}

// A structured condition needs no conversion, so the export hands it back as it is. Query and
// simple conditions, in contrast, get a block of their own.
TEST(VltConvertExport, ArgumentsAndStructuredConditions) {
  VLT_STRUCTWORD words[2];
  std::memset(words, 0, sizeof words);
  words[0].type = 'W';
  words[0].wordp = "abc";
  words[0].wordlen = 3;
  words[1] = words[0];
  VLT_COND st;
  // The zeroing also covers padding bytes, which the memcmp below compares along with the fields.
  std::memset(&st, 0, sizeof st);
  st.codepage = 5;
  st.cond_type = 3;
  st.struct_num = 2;
  st.struct_word = words;
  st.struct_order = "1 * 2";

  VLT_CONDHANDLE *h = nullptr;
  VLT_COND made;
  VLT_STATUS s = cleared();
  VLTconvertSearchCond(&h, st, &made, &s);
  ASSERT_EQ(status(s), "0/0");
  // Equality of the whole structure includes its pointers: made still refers to the caller's words
  // and order string, which therefore must outlive it. That is why the handle has no block.
  EXPECT_EQ(std::memcmp(&made, &st, sizeof st), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->block, nullptr);

  struct Case {
    const char *name;
    VLT_COND cond;
    const char *expected;
  };
  VLT_COND bad = queryCond("a");
  std::vector<Case> cases;
  bad.codepage = 0;
  cases.push_back({"code page 0", bad, "108/1620"});
  bad.codepage = 37;
  cases.push_back({"code page 37", bad, "108/1620"});
  // Starting again from a valid query keeps the wrong code page of the previous rows out of the
  // next ones, so that each row has one reason to be refused.
  bad = queryCond("a");
  // The export refuses the item shape with the same code as an unknown type. Items are converted
  // through vlt_ConvItemCond, which the item tests call directly.
  bad.cond_type = 4;
  cases.push_back({"items", bad, "2/1621"});
  bad.cond_type = 9;
  cases.push_back({"unknown type", bad, "2/1621"});
  bad = queryCond("a");
  bad.reserved176[59] = 1;
  cases.push_back({"reserved byte", bad, "128/1700"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Handle and status are reused without clearing, so the step from 108/1620 to 2/1621 shows
    // that a call overwrites the codes of the call before.
    VLTconvertSearchCond(&h, c.cond, &made, &s);
    EXPECT_EQ(status(s), c.expected);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->block, nullptr);
  }
  VLTconvertSearchCond(nullptr, queryCond("a"), &made, &s);
  EXPECT_EQ(status(s), "1/1618");
  VLTconvertSearchCond(&h, queryCond("a"), nullptr, &s);
  EXPECT_EQ(status(s), "2/1634");
  VLTconvertSearchCond_Release(&h);
}

TEST(VltConvertStruct, BindingAndErrors) {
  // A num of -1 stands for the vector's own size. The "no words" row passes 0 instead, to claim an
  // empty list while still handing over a word.
  auto run = [](std::vector<VLT_STRUCTWORD> words, const char *order, int32_t num = -1) {
    VLT_STATUS s = cleared();
    VLT_CONVOUT out;
    std::string r;
    if (vlt_ConvStructCond(vlt_MakeCpDesc(5), num < 0 ? static_cast<int32_t>(words.size()) : num, words.data(),
                           order, &out, &s) == 0) {
      for (int i = 0; i < out.count; ++i) {
        const VLT_POSTFIX &e = out.program[i];
        if (i) r += ' ';
        // A term prints as its type and structWordNo, which counts from 0, so word 1 of the order
        // string becomes W0. The 'D' term put to the left of a '!' has the number -1.
        if (e.kind == VLT_PF_TERM)
          r += std::string(1, static_cast<char>(e.winfoX.type)) + std::to_string(e.winfoX.structWordNo) +
               (e.winfoX.type == 'W' ? "=" + word(5, e.winfoX.wordp, e.winfoX.wordlen) : "");
        else
          r += opName(e);
      }
    } else {
      r = status(s);
    }
    vlt_FreeConverted(&out);
    return r;
  };
  VLT_STRUCTWORD w;
  std::memset(&w, 0, sizeof w);
  w.type = 'W';
  // The blanks around the text are dropped in conversion: five bytes go in and the term holds
  // "Xy".
  w.wordp = "  Xy ";
  w.wordlen = 5;
  VLT_STRUCTWORD b = w;
  b.type = 'B';
  b.wordp = "list.dat";
  b.wordlen = 8;
  // Order "1 - ! 2" gives W0, then D-1 and B1 joined by SNOT as the right side of NOT, so '!' is a
  // two-operand operator with a filled-in left operand.
  EXPECT_EQ(run({w, b}, "1 - ! 2"), "W0=Xy D-1 B1 SNOT(2) NOT(2)");
  EXPECT_EQ(run({w, b}, "! 1 + 2"), "D-1 W0=Xy SNOT(2) B1 OR(2)");
  // Terms follow the order string, not the word array, and a word named twice yields two terms.
  EXPECT_EQ(run({w, b}, "2 * 1 * 1"), "B1 W0=Xy AND(2) W0=Xy AND(2)");

  VLT_STRUCTWORD reserved = w;
  // The row with this word uses the order "1", which does not name it, and is still refused:
  // reserved bytes are checked in words the order leaves out.
  reserved.reserved48[3] = 1;
  VLT_STRUCTWORD other = w;
  other.type = 'X';
  VLT_STRUCTWORD noText = w;
  noText.wordp = nullptr;
  VLT_STRUCTWORD zeroLen = w;
  zeroLen.wordlen = 0;
  VLT_STRUCTWORD noRanges = w;
  noRanges.rangenum = 3;
  struct Case {
    const char *name;
    std::vector<VLT_STRUCTWORD> words;
    const char *order;
    int32_t num;
    const char *expected;
  } cases[] = {
      {"no words", {w}, "1", 0, "25/1087"},
      {"no order", {w}, nullptr, -1, "25/1087"},
      {"empty order", {w}, "", -1, "25/1087"},
      {"blank order", {w}, "   ", -1, "102/1093"},
      {"bad character", {w}, "1 & 2", -1, "102/1165"},
      {"word number too high", {w, w}, "1 * 3", -1, "102/1094"},
      {"word number 0", {w, w}, "0 * 1", -1, "102/1094"},
      {"reserved bytes", {w, reserved}, "1", -1, "128/1709"},
      {"type neither W nor B", {w, other}, "1 + 2", -1, "2/1645"},
      {"no text", {noText}, "1", -1, "2/1645"},
      {"empty text", {zeroLen}, "1", -1, "2/1645"},
      {"range count without ranges", {noRanges}, "1", -1, "27/1647"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.words, c.order, c.num), c.expected);
  }
}

VLT_CONDITEM charItem(int16_t number, const char *text) {
  VLT_CONDITEM it;
  std::memset(&it, 0, sizeof it);
  it.item_number = number;
  it.item_type = 'C';
  it.char_ptr = text;
  it.char_len = static_cast<int16_t>(std::strlen(text));
  it.char_precision = 100;
  it.char_casesens = 'N';
  return it;
}

// Minimum 'I' and maximum 'X' are printed as "IX" after the two keys of a numeric term.
VLT_CONDITEM numItem(int16_t number, double lo, double hi) {
  VLT_CONDITEM it;
  std::memset(&it, 0, sizeof it);
  it.item_number = number;
  it.item_type = 'N';
  it.num_min_value = lo;
  it.num_max_value = hi;
  it.num_min_equal = 'I';
  it.num_max_equal = 'X';
  return it;
}

std::string hexKey(const vlt_uchar *p, int n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  // The leading std::string makes each '+' append a character; two plain chars would be added as
  // integers. Bytes 0x81 0x1F give "81 1F".
  for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + d[p[i] >> 4] + d[p[i] & 15];
  return s;
}

std::string items(std::vector<VLT_CONDITEM> list, const char *order) {
  VLT_STATUS s = cleared();
  VLT_CONVOUT out;
  std::string r;
  if (vlt_ConvItemCond(vlt_MakeCpDesc(5), static_cast<int32_t>(list.size()), list.data(), order, &out, &s) == 0) {
    for (int i = 0; i < out.count; ++i) {
      const VLT_POSTFIX &e = out.program[i];
      const VLT_TERM &t = e.winfoX;
      if (i) r += ' ';
      if (e.kind != VLT_PF_TERM) {
        r += opName(e);
        continue;
      }
      r += static_cast<char>(t.type);
      switch (t.type) {
        case 'E':
          r += std::to_string(t.itemNo) + "=" + word(5, t.wordp, t.wordlen) + " head " + hexKey(t.itemHead, 2) +
               " tail " + hexKey(t.itemTail, 2) + " slots " + std::to_string(t.slotWidth) + "/" +
               std::to_string(t.slotCount);
          break;
        case 'F':
          // The two keys have separate lengths and can differ in size, so each is printed with its
          // own keyLen.
          r += std::to_string(t.itemNo) + "[" + hexKey(t.keys[0], t.keyLen[0]) + "|" + hexKey(t.keys[1], t.keyLen[1]) +
               "]" + static_cast<char>(t.inclusion[0]) + static_cast<char>(t.inclusion[1]);
          break;
        case 'S':
          r += std::to_string(t.itemNo) + "{";
          for (int k = 0; k < t.keyCount; ++k) r += (k ? "|" : "") + hexKey(t.keyList[k], t.keyLenList[k]);
          r += "}";
          break;
        case 'B': r += "=" + std::string(reinterpret_cast<const char *>(t.wordp), static_cast<size_t>(t.wordlen)); break;
        // A 'D' term carries nothing to print, so its letter stands alone.
        default: break;
      }
    }
  } else {
    r = status(s);
  }
  vlt_FreeConverted(&out);
  return r;
}

TEST(VltConvertItems, TermsOfEveryItemType) {
  static const double values[2] = {0.0, -1.0};
  VLT_CONDITEM set;
  std::memset(&set, 0, sizeof set);
  set.item_number = 7;
  set.item_type = 'S';
  set.set_num = 2;
  set.set_value = values;
  VLT_CONDITEM list;
  std::memset(&list, 0, sizeof list);
  list.item_type = 'B';
  list.backref_fname = "hits.occ";
  list.backref_fnlen = 8;
  // The '-' binds tighter than the '+': items 3 and 4 are joined by NOT before the OR. In the
  // keys, 1.0 (3F F0 as an IEEE double) appears as BF F0 with the sign bit set, and -1.0 (BF F0
  // 00...) appears complemented as 40 0F FF..., which makes byte order follow numeric order.
  EXPECT_EQ(items({charItem(3, " ab "), numItem(300, 1.0, 2.0), set, list}, "(1 * 2) + 3 - 4"),
            "E3=ab head 03 0A tail 03 0B slots 130/254 F300[81 1F 2C BF F0 00|81 1F 2C C0]IX AND(2) "
            "S7{07 1F 80 00|07 1F 40 0F FF FF FF FF FF FF} B=hits.occ NOT(2) OR(2)");
  // Number 255 is valid for a numeric item, though a text item with that number is refused with
  // 114/1.
  EXPECT_EQ(items({numItem(255, 1.0, 2.0)}, "1"), "F255[80 1F FF BF F0 00|80 1F FF C0]IX OR(1)");
  EXPECT_EQ(items({charItem(1, "a")}, "! 1"), "D E1=a head 01 0A tail 01 0B slots 130/254 SNOT(2)");
}

// The error code is mostly the index of the refused item, counted from 0: a bad second item gives
// "114/1" and a bad first one "114/0". Order string errors and reserved bytes use fixed codes such
// as 1222 and 1710.
TEST(VltConvertItems, Errors) {
  VLT_CONDITEM good = numItem(1, 0, 1);
  VLT_CONDITEM c255 = charItem(255, "a");
  VLT_CONDITEM c0 = charItem(0, "a");
  VLT_CONDITEM cCase = charItem(1, "a");
  cCase.char_casesens = 'Z';
  VLT_CONDITEM cPrec = charItem(1, "a");
  cPrec.char_precision = 101;
  VLT_CONDITEM cNull = charItem(1, "a");
  cNull.char_ptr = nullptr;
  VLT_CONDITEM n0 = numItem(0, 0, 1);
  VLT_CONDITEM nEq = numItem(1, 0, 1);
  nEq.num_max_equal = 'Q';
  VLT_CONDITEM sEmpty = numItem(1, 0, 1);
  // Changing the type alone leaves set_num and set_value at zero, which makes this an empty set.
  sEmpty.item_type = 'S';
  VLT_CONDITEM bLong = good;
  bLong.item_type = 'B';
  bLong.backref_fname = "x";
  bLong.backref_fnlen = 193;
  VLT_CONDITEM bNone = bLong;
  // The name pointer stays valid, so the row tests the zero length by itself.
  bNone.backref_fnlen = 0;
  VLT_CONDITEM other = good;
  other.item_type = 'Q';
  VLT_CONDITEM reserved = good;
  reserved.reserved82[9] = 1;
  struct Case {
    const char *name;
    std::vector<VLT_CONDITEM> list;
    const char *order;
    const char *expected;
  } cases[] = {
      {"proximity between items", {good, good}, "1 *2 2", "102/1221"},
      {"item number out of range", {good, good}, "1 + 3", "102/1222"},
      {"no order", {good}, "", "25/1211"},
      {"blank order", {good}, " ", "102/1220"},
      {"text item 255", {good, c255}, "1 + 2", "114/1"},
      {"text item 0", {c0}, "1", "114/0"},
      {"text case rule", {cCase}, "1", "106/0"},
      {"text precision", {cPrec}, "1", "26/0"},
      {"text without its text", {cNull}, "1", "116/0"},
      {"numeric item 0", {n0}, "1", "114/0"},
      {"numeric inclusion", {good, nEq}, "1 + 2", "116/1"},
      {"empty set", {sEmpty}, "1", "116/0"},
      {"list name too long", {bLong}, "1", "107/0"},
      {"list name empty", {bNone}, "1", "107/0"},
      {"unknown item type", {other}, "1", "117/0"},
      {"reserved bytes", {reserved}, "1", "128/1710"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(items(c.list, c.order), c.expected);
  }
}

// A file named VLTtrc in the working directory switches on tracing to stderr, even when it is
// empty. The test therefore moves into a temporary directory, where it can create and delete that
// file without touching the real one.
TEST(VltConvertExport, TracesWhenVLTtrcExists) {
  KovTempDir dir("vltquery");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  writeFileBytes(dir.file("VLTtrc"), "");
  VLT_CONDHANDLE *h = nullptr;
  VLT_COND made;
  VLT_STATUS s = cleared();
  testing::internal::CaptureStderr();
  VLTconvertSearchCond(&h, queryCond("a * b + c"), &made, &s);
  // The refused precision adds the error lines to the trace; the query before it supplies the '*'
  // and '+' operator lines.
  VLTconvertSearchCond(&h, queryCond("a%0"), &made, &s);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status(s), "26/1143");
  for (const char *line : {"=== VLTconvertSearchCond start", "(char *)cond.query", "<< Optimized query >>",
                           "Operator (", "* (2)", "+ (2)", "postfix[px].winfoX.wi.wordp", "Precision error!",
                           "startp (", "=== VLTconvertSearchCond end", "(gsp)->errcode"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  VLTconvertSearchCond_Release(&h);
  // The relative name works because the process is still in the temporary directory. The silent
  // call that follows shows that the file is looked for again, not once per process.
  ASSERT_EQ(unlink("VLTtrc"), 0);
  testing::internal::CaptureStderr();
  VLTconvertSearchCond(&h, queryCond("a"), &made, &s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  VLTconvertSearchCond_Release(&h);
  // The working directory belongs to the whole process, so it is put back for the tests that run
  // afterwards.
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
