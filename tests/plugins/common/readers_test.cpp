// The plug-ins' configuration readers over a loaded configuration, the value texts and the
// search of an annotation list in the framework's order.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/textanalysis/annotation.h"
#include "platform/textanalysis/docdata.h"
#include "plugins/common/readers.h"

namespace {

// Gives the tests a configuration section that holds good, empty and malformed values. Members are
// constructed in declaration order, so ctrl_ has to stay ahead of section_, which is built from
// it.
class PlugReaders : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string text =
        "[ZYL_Application:UPDATE]\nPlugInSequence=kovjux\n"
        "[ZYL_PlugIn:kovjux]\n"
        "Languages=de-DE, en-US\n"
        "One=fr-FR\n"
        "Empty=\n"
        "Flag=yes\n"
        "BadFlag=perhaps\n"
        "Size=77\n"
        "BadSize=-3\n";
    // The text has to be loaded before the section is initialised. If either step fails, the
    // ASSERT keeps the test body from running on an empty configuration.
    ASSERT_EQ(0u, ctrl_.initFromText(text.data(), text.size(), "UPDATE"));
    ASSERT_EQ(0u, section_.init());
  }
  ZylClConfigCtrl ctrl_;
  ZylClConfigPlugIn section_{ctrl_, "kovjux"};
};

// Builds a descriptor from the four fields that the tests vary; the others stay fixed because no
// expectation here depends on them.
PlugKeyDescriptor key(const char *name, uint32_t type, uint32_t minimum, const char *def) {
  return PlugKeyDescriptor{name, type, 1, minimum, def, "help"};
}

TEST_F(PlugReaders, TextListsTakeValuesDefaultsAndMinimumCounts) {
  struct Case {
    const char *name;
    uint32_t minimum;
    const char *def;
    uint32_t result;
    std::vector<std::string> list;  // after "old"
  };
  // The default replaces a value that exists but cannot be read. A missing or empty key simply
  // counts as zero values, which succeeds when the minimum is 0.
  const Case cases[] = {
      {"Languages", 0, "xx", 0, {"old", "de-DE", "en-US"}},
      {"One", 2, nullptr, kPlugTooFewValues, {"old", "fr-FR"}},  // the value is kept
      {"Empty", 0, "en-US", 0, {"old"}},                         // no values: default unused
      {"Missing", 0, "en-US", 0, {"old"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding the list shows that the reader appends: an implementation that cleared it first
    // would lose "old".
    std::vector<std::string> list{"old"};
    EXPECT_EQ(c.result, readTextList(section_, key(c.name, PlugKeyDescriptor::kTextList, c.minimum, c.def), list));
    EXPECT_EQ(c.list, list);
  }
}

// A configuration whose list values cannot be read past the first `readable` of `count`.
struct FailingConfig {
  uint32_t count;
  uint32_t readable;
  uint32_t countValues(const char *) const { return count; }
  uint32_t extractValue(const char *, std::string &text, unsigned index) const {
    // A failing read leaves text untouched. With {2, 1}, index 0 gives "v0" and index 1 gives
    // 3008.
    if (index >= readable) return 3008;
    text = "v" + std::to_string(index);
    return 0;
  }
};

TEST(PlugTextList, AnUnreadableValueFallsBackToTheDefaultAndSucceeds) {
  std::vector<std::string> list;
  // "v0" is read, index 1 fails, and the default is appended behind what was already collected.
  EXPECT_EQ(0u, readTextListFrom(FailingConfig{2, 1}, key("L", 2, 0, "en-US"), list));
  EXPECT_EQ((std::vector<std::string>{"v0", "en-US"}), list);
  list.clear();
  // The default goes through the same kind of splitting as a list: pieces are trimmed and the
  // blank one between the commas is dropped.
  EXPECT_EQ(0u, readTextListFrom(FailingConfig{1, 0}, key("L", 2, 0, " de-DE , ,fr-FR"), list));
  EXPECT_EQ((std::vector<std::string>{"de-DE", "fr-FR"}), list);
  // Without a default, or with a minimum count, the failing code comes back.
  list.clear();
  EXPECT_EQ(3008u, readTextListFrom(FailingConfig{1, 0}, key("L", 2, 0, nullptr), list));
  // A minimum of 1 rules the default out even though one value was read. The earlier call added
  // nothing, so the list checked below shows both calls.
  EXPECT_EQ(3008u, readTextListFrom(FailingConfig{3, 1}, key("L", 2, 1, "en-US"), list));
  EXPECT_EQ((std::vector<std::string>{"v0"}), list);
}

TEST_F(PlugReaders, BooleansAndNumbersUseTheirDefaultsOnlyWhenReadingFails) {
  ZylClBoolValue flag(false);
  EXPECT_EQ(0u, readBoolean(section_, key("Flag", 3, 0, "false"), flag));
  EXPECT_TRUE(flag.getValue());
  EXPECT_EQ(0u, readBoolean(section_, key("Missing", 3, 0, "on"), flag));
  EXPECT_TRUE(flag.getValue());
  // Set to true first, so that the change to false can only come from the default "no" replacing
  // the unreadable "perhaps".
  flag.setValue(true);
  EXPECT_EQ(0u, readBoolean(section_, key("BadFlag", 3, 0, "no"), flag));
  EXPECT_FALSE(flag.getValue());
  EXPECT_NE(0u, readBoolean(section_, key("Missing", 3, 0, nullptr), flag));
  // A minimum of 1 makes the key mandatory, so its default "yes" does not rescue the read.
  EXPECT_NE(0u, readBoolean(section_, key("Missing", 3, 1, "yes"), flag));

  uint32_t size = 1;
  EXPECT_EQ(0u, readUnsigned(section_, key("Size", 0, 0, "5"), size));
  EXPECT_EQ(77u, size);
  EXPECT_EQ(0u, readUnsigned(section_, key("Missing", 0, 0, "5120"), size));
  EXPECT_EQ(5120u, size);
  // "-3" is rejected as an unsigned value. The default is then parsed leniently: the leading blank
  // is skipped and parsing stops at "k", giving 12.
  EXPECT_EQ(0u, readUnsigned(section_, key("BadSize", 0, 0, " 12kB"), size));
  EXPECT_EQ(12u, size);
  // A fresh value shows that a failed read without a default leaves the caller's variable alone.
  size = 9;
  EXPECT_EQ(3006u, readUnsigned(section_, key("Missing", 0, 0, nullptr), size));
  EXPECT_EQ(9u, size);
}

TEST(PlugTexts, ParseBoolean) {
  // Whole words match regardless of case.
  for (const char *yes : {"1", "+", "TRUE", "true", "Yes", "on", "ON", "t", "Y"})
    EXPECT_TRUE(parseBoolean(yes)) << yes;
  // Nothing is trimmed and no prefix or longer word is accepted, so " true", "tru" and "yess" are
  // all false, as is a number other than 1.
  for (const char *no : {"2", "tru", "", " true", "true ", "0", "no", "yess", "-"})
    EXPECT_FALSE(parseBoolean(no)) << no;
}

TEST(PlugTexts, NumbersAndTheirTexts) {
  EXPECT_EQ(42, parseSigned("  42abc"));
  EXPECT_EQ(-17, parseSigned("\t-17"));
  EXPECT_EQ(8, parseSigned("+8"));
  // Text without digits yields 0, so callers cannot tell it from a real "0".
  EXPECT_EQ(0, parseSigned("x1"));
  EXPECT_EQ(0, parseSigned("-"));
  // Values out of range stop at the limit instead of wrapping round.
  EXPECT_EQ(INT32_MAX, parseSigned("99999999999999999999"));
  EXPECT_EQ(INT32_MIN, parseSigned("-2147483648"));
  EXPECT_DOUBLE_EQ(2.5, parseReal("2.5"));
  EXPECT_EQ("true", std::string(booleanText(true)));
  EXPECT_EQ("-3", integerText(-3));
  EXPECT_EQ("0.25", realText(0.25));
}

TEST(PlugTexts, PadTrimAndSplit) {
  EXPECT_EQ("Token" + std::string(15, ' '), padText("Token", 20));
  // Text longer than the width is returned whole; padding does not cut.
  EXPECT_EQ("LongerThanWidth", padText("LongerThanWidth", 4));
  EXPECT_EQ("ab--", padText("ab", 4, '-'));
  EXPECT_EQ("a b", trimText(" \t\r\n\v\fa b \n"));
  EXPECT_EQ("", trimText(" \t "));

  using V = std::vector<std::string>;
  // The first flag trims the pieces, the second keeps empty ones. Untrimmed, the pieces are " a ",
  // " b", "", "c " and a last "" after the final comma.
  EXPECT_EQ((V{"a", "b", "c"}), splitText(" a , b,,c ,", ",", true, false));
  EXPECT_EQ((V{" a ", " b", "", "c ", ""}), splitText(" a , b,,c ,", ",", false, true));
  // Trimming comes before the test for emptiness: " " becomes "" and stays because empty pieces
  // are kept.
  EXPECT_EQ((V{"a", "", "b"}), splitText("a; ;b", ";", true, true));
  // Each character of the second argument is a separator by itself, not the string as a whole.
  EXPECT_EQ((V{"x", "y", "z"}), splitText("x;y,z", ",;", false, false));
  EXPECT_TRUE(splitText("", ",", true, true).empty());
}

TEST(PlugTexts, WriteBytesAndTextLists) {
  std::ostringstream out;
  // The explicit length carries the zero byte through; a C string would end after "a".
  writeBytes(out, "a\0b", 3);
  EXPECT_EQ(std::string("a\0b", 3), out.str());
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  writeBytes(broken, "x", 1);
  EXPECT_TRUE(broken.bad() && broken.fail());

  std::ostringstream list;
  writeTextList(list, std::vector<ZylClUString>{ZylClUString("mouse"), ZylClUString("run")});
  EXPECT_EQ("mouse, run", list.str());
  ZylClFixedVector<ZylClUString, 4> fixed;
  fixed.append(ZylClUString("a"));
  std::ostringstream one;
  writeTextList(one, fixed);
  EXPECT_EQ("a", one.str());
}

TEST(PlugAnnotationOrder, FindsTheFirstPositionNotBeforeTheAnnotation) {
  ZylClDocData doc;
  ASSERT_EQ(0u, doc.addDoc("The quick brown foxes.", 22, ZylClLanguage("en-US"), ZylClCCSID(819), nullptr));
  ZylClATTypeData types;
  ZylClATDocData store(types, 256, 256);
  auto ref = [&doc](uint32_t begin, uint32_t length) {
    return ZylClDocReference(ZylClDocPosition(doc.getDocBuffer(), begin), length);
  };
  const ZylClAnnotationType &token = *types.prv_getPredefinedAnnotationType(ZYL_AT_TOKEN);
  const ZylClAnnotationType &sentence = *types.prv_getPredefinedAnnotationType(ZYL_AT_SENTENCE);
  // List: (0,3) (4,5) (4,5) (10,5)
  std::vector<ZylClAnnotation *> list;
  // The list must already be in framework order for the search to work. The repeated (4,5) reveals
  // which of two equal entries is found.
  for (auto s : {std::pair<uint32_t, uint32_t>{0, 3}, {4, 5}, {4, 5}, {10, 5}})
    list.push_back(store.createAnnotation(token, ref(s.first, s.second)));

  struct Case {
    const ZylClAnnotationType *type;
    uint32_t begin, length;
    size_t position;
  };
  // Order is by begin, then longer before shorter, then higher type before lower. Token (4,2)
  // therefore passes both (4,5) entries and stops before (10,5), at position 3.
  const Case cases[] = {
      {&token, 0, 1, 1},     // same start, shorter: after the longer one
      {&token, 0, 4, 0},     // same start, longer: first
      {&token, 4, 5, 1},     // equal ones: the first of them
      {&sentence, 4, 5, 1},  // same stretch, a type above: before them
      {&token, 4, 2, 3},
      {&token, 20, 1, 4},    // after all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.begin);
    ZylClAnnotation probe(*c.type, ref(c.begin, c.length));
    EXPECT_EQ(c.position, findAnnotationPosition(list, probe));
  }
  EXPECT_EQ(0u, findAnnotationPosition({}, *list[0]));
}

}  // namespace
