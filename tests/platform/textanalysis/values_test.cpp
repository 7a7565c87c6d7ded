// Framework values, error names and the resource manager.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/resource.h"
#include "platform/textanalysis/values.h"

namespace {

// Each row gives a text and the two bytes it must parse to. Case does not matter, '_' separates as
// well as '-', and a language alone gets sub-language 1, as "ar" gives 8, 1. One bad half spoils
// the whole: "en-XX" gives 0, 0 although "en" is known.
TEST(ZylLanguage, TextsAndBytes) {
  struct Case {
    const char *text;
    uint8_t language, sub;
  } cases[] = {
      {"en-US", 31, 231}, {"EN-us", 31, 231}, {"de_CH", 41, 212},   {"no-BOK", 85, 3},
      {"iw-IL", 47, 113}, {"ar", 8, 1},       {"HE", 47, 1},        {"ja", 59, 1},
      {"zh_traditional", 25, 5}, {"zh_simplified", 25, 4},          {"xx-US", 0, 0},
      {"en-XX", 0, 0},    {"en-", 0, 0},      {"", 0, 0},           {"en US", 0, 0},
      {"english", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ZylClLanguage l(c.text);
    EXPECT_EQ(c.language, l.getLanguage());
    EXPECT_EQ(c.sub, l.getSubLanguage());
  }
  // The cast gives the null its type, so the constructor that takes a text is the one tested.
  EXPECT_TRUE(ZylClLanguage(static_cast<const char *>(nullptr)).isEmpty());
}

TEST(ZylLanguage, ZeroByteEmptiesAndWildcardMatches) {
  // A zero in either byte empties the whole value, so 0, 89 equals a default-constructed language.
  EXPECT_TRUE(ZylClLanguage(41, 0).isEmpty());
  EXPECT_TRUE(ZylClLanguage(0, 89).isEmpty());
  EXPECT_EQ(ZylClLanguage(), ZylClLanguage(0, 89));
  // The language is the high byte and the sub-language the low one: 41 is 0x29 and 212 is 0xD4.
  EXPECT_EQ(0x29D4, ZylClLanguage(41, 212).asNumber());
  EXPECT_EQ(ZylClLanguage(41, 212), ZylClLanguage::fromNumber(0x29D4));

  // A 1 in either byte matches any non-zero byte, on either side of the call. The other byte must
  // still agree, so 41 against 37 fails, and an empty language matches only another empty one.
  EXPECT_TRUE(ZylClLanguage(41, 1).matches(ZylClLanguage(41, 89)));
  EXPECT_TRUE(ZylClLanguage(1, 212).matches(ZylClLanguage(37, 212)));
  EXPECT_TRUE(ZylClLanguage(41, 89).matches(ZylClLanguage(1, 1)));
  EXPECT_FALSE(ZylClLanguage(41, 1).matches(ZylClLanguage(37, 89)));
  EXPECT_FALSE(ZylClLanguage(1, 1).matches(ZylClLanguage()));
  EXPECT_TRUE(ZylClLanguage().matches(ZylClLanguage()));

  EXPECT_EQ("en-US", ZylClLanguage(31, 231).asString());
  // Sub-language 1 is left out of the text, so "ar" survives the round trip.
  EXPECT_EQ("ar", ZylClLanguage(8, 1).asString());
  EXPECT_EQ("", ZylClLanguage().asString());
}

TEST(ZylUniChar, CaseFromTheUnicodeLibrary) {
  EXPECT_TRUE(ZylClUniChar::isUpperCase(u'A'));
  EXPECT_TRUE(ZylClUniChar::isUpperCase(u'\u00C4'));
  EXPECT_FALSE(ZylClUniChar::isUpperCase(u'\u00E4'));
  EXPECT_FALSE(ZylClUniChar::isUpperCase(u'1'));
  // Half of a surrogate pair has no case, and toLowerCase must hand it back unchanged.
  EXPECT_FALSE(ZylClUniChar::isUpperCase(u'\xD800'));
  EXPECT_EQ(u'\u00E4', ZylClUniChar::toLowerCase(u'\u00C4').getValue());
  EXPECT_EQ(u'\u0431', ZylClUniChar::toLowerCase(u'\u0411').getValue());
  EXPECT_EQ(u'\xD800', ZylClUniChar::toLowerCase(u'\xD800').getValue());
}

TEST(ZylUString, ConvertsAndWritesUTF8) {
  // "Ä€" and one character beyond the 16-bit range (a surrogate pair).
  const char *text = "\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80";
  ZylClUString s(text);
  // The length counts 16-bit units, not characters or bytes: nine bytes become 1 + 1 + 2 units,
  // and s[2] is the high half of the pair.
  ASSERT_EQ(4u, s.length());
  EXPECT_EQ(u'\u00C4', s[0].getValue());
  EXPECT_EQ(0xD83D, s[2].getValue());
  EXPECT_EQ(text, s.asUTF8());
  std::ostringstream out;
  out << s << ZylClUniChar(u'x') << ZylClUniChar(u'\xDC00');
  EXPECT_EQ(std::string(text) + "x\xEF\xBF\xBD", out.str());

  // A lone surrogate in a string is written as the replacement character.
  ZylClUString lone;
  lone.append(ZylClUniChar(u'\xD83D'));
  lone.append(ZylClUniChar(u'a'));
  // The literal is split because "\xBDa" would read the 'a' as another hex digit.
  EXPECT_EQ("\xEF\xBF\xBD" "a", lone.asUTF8());

  // Bytes that cannot be converted leave the string as it was and give the framework's code.
  ZylClUString kept("abc");
  // 0xFF can begin no UTF-8 sequence, so it is invalid; 0xC3 begins a two-byte one whose second
  // byte is absent, so the input counts as cut.
  EXPECT_EQ(ZYL_ERR_DOC_INVALID_INPUT, kept.assign("\xFF", 1, ZylClCCSID(1208)));
  EXPECT_EQ(ZYL_ERR_DOC_INPUT_CUT, kept.assign("\xC3", 1, ZylClCCSID(1208)));
  EXPECT_EQ(ZylClUString("abc"), kept);
  try {
    // A constructor has no return code, so the same failure arrives as an exception.
    ZylClUString bad("\xE2\x82", 2, ZylClCCSID(1208));
    FAIL() << "no exception";
  } catch (const ZylClException &e) {
    EXPECT_EQ(ZYL_ERR_DOC_INPUT_CUT, e.getErrorCode());
  }
}

TEST(ZylValue, KindsAreChecked) {
  ZylClValue seq(ZYL_VALUE_INTEGER, ZYL_AGGREGATION_SEQUENCE);
  seq.add(ZylClAtomicValue(int32_t(7)));
  seq.add(ZylClAtomicValue(int32_t(-3)));
  EXPECT_EQ(2u, seq.count());
  EXPECT_EQ(-3, seq.at(1).getInteger());
  EXPECT_THROW(seq.add(ZylClAtomicValue(true)), ZylClException);
  // Two entries make 1 the last valid index.
  EXPECT_THROW(seq.at(2), ZylClException);
  EXPECT_THROW(seq.at(0).getReal(), ZylClException);

  ZylClValue single(ZYL_VALUE_VALUE);
  single.add(ZylClAtomicValue(seq));
  // A value built without an aggregation holds one entry at most.
  EXPECT_THROW(single.add(ZylClAtomicValue(seq)), ZylClException);
  // The nested value is a deep copy.
  ZylClValue copy = single;
  seq.clear();
  EXPECT_EQ(2u, copy.at(0).getValue().count());

  EXPECT_THROW(ZylClAtomicValue(ZYL_VALUE_INTEGER, nullptr), ZylClException);
  int target = 0;
  // Only the address is compared, so a plain int can stand in for an annotation.
  ZylClAtomicValue ref(ZYL_VALUE_ANNOTATION_REF, &target);
  EXPECT_EQ(static_cast<const void *>(&target), static_cast<const void *>(ref.getAnnotation()));
  EXPECT_THROW(ref.getTableEntry(), ZylClException);
}

TEST(ZylErrors, EveryCodeHasItsOwnName) {
  EXPECT_STREQ("ZYL_ERR_CONFIG_SECTION_NOT_FOUND", zylGetErrorIdAsCString(3005));
  EXPECT_STREQ("ZYL_OK", zylGetErrorIdAsCString(0));
  EXPECT_STREQ("ZYL_ERR_UNKNOWN", zylGetErrorIdAsCString(11000));
  // The set drops duplicates, so its size equals the count only when no two codes share a name.
  std::set<std::string> names;
  for (size_t i = 0; i < zylErrorIdCount(); ++i) {
    const char *name = zylGetErrorIdAsCString(zylErrorIdAt(i));
    EXPECT_STRNE("ZYL_ERR_UNKNOWN", name) << zylErrorIdAt(i);
    names.insert(name);
  }
  EXPECT_EQ(zylErrorIdCount(), names.size());
  // An index past the end yields 0, which is also the code of ZYL_OK; loops must therefore stop at
  // the count.
  EXPECT_EQ(0u, zylErrorIdAt(zylErrorIdCount()));
}

TEST(ZylErrors, ExceptionCarriesItsInformation) {
  ZylClErrorInfo info(ZYL_PLUGIN_ERR_PROCESSING, "segmentation");
  info.setMessage(ZylClErrorMessage(61));
  info.setReturnCode(12);
  info.setFlag(1);
  info.addContext(ZylClErrorContext(ZylClErrorMessage(64, "de.dic")));
  ZylClException e(info);
  EXPECT_EQ(ZYL_PLUGIN_ERR_PROCESSING, e.getErrorCode());
  EXPECT_EQ(1u, e.getErrorInfo().getContextCount());
  // The parts are joined in a fixed order: code name, detail, message, return code, context. The
  // flag does not appear.
  EXPECT_EQ("ZYL_PLUGIN_ERR_PROCESSING: segmentation: ZYL message 61: rc 12: ZYL message 64: de.dic",
            e.asString());
  EXPECT_STREQ(e.asString().c_str(), e.what());
  // An exception without a code still has a text.
  EXPECT_EQ("ZYL_OK", ZylClException(0).asString());
  EXPECT_EQ(0u, ZylClException(0).getErrorCode());
}

TEST(ZylResourceManager, OneInstancePerProcess) {
  // The instance belongs to the process, so one left by an earlier test would keep getInstance
  // from throwing.
  ZylClResourceManager::deleteInstance();
  try {
    ZylClResourceManager::getInstance();
    FAIL() << "no exception";
  } catch (const ZylClException &e) {
    EXPECT_EQ(ZYL_ERR_NO_RESOURCE_MANAGER, e.getErrorCode());
  }
  ZylClResourceManager &rm = ZylClResourceManager::createInstance("KWE", "kov");
  // A location without a final slash gets one; the next already has it and stays as it is.
  rm.setNewLocationData(OsClLocation("/srv/nlp"));
  rm.setNewLocationWork(OsClLocation("/srv/work/"));
  // A second create returns the existing instance and ignores its arguments, so the product
  // remains "KWE".
  EXPECT_EQ(&rm, &ZylClResourceManager::createInstance("other", "other"));
  EXPECT_EQ("KWE", ZylClResourceManager::getInstance().getProduct());
  EXPECT_STREQ("/srv/nlp/", ZylClResourceManager::getInstance().getLocationData().c_str());
  EXPECT_STREQ("/srv/work/", ZylClResourceManager::getInstance().getLocationWork().c_str());
  ZylClResourceManager::deleteInstance();
  EXPECT_FALSE(ZylClResourceManager::hasInstance());
  // Deleting when there is no instance must do no harm.
  ZylClResourceManager::deleteInstance();
}

}  // namespace
