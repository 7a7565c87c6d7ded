// Annotation and table-entry types: predefined numbers and names, hierarchy, attributes, hooks
// and target sets.
#include <gtest/gtest.h>

#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/types.h"

namespace {

// Each number must lead to the same type by every route: the lookup by number, the static name
// function and the search by name. The comparisons are of addresses, so a second object of equal
// content would fail.
TEST(ZylTypes, PredefinedTypesByNumber) {
  ZylClATTypeData data;
  struct Case {
    uint32_t number;
    const char *name;
  } annotations[] = {
      {2, "ZYL_CompoundPart"}, {3, "ZYL_Token"}, {4, "ZYL_Term"}, {5, "ZYL_Sentence"},
      {6, "ZYL_Paragraph"},    {8, "ZYL_Document"}, {0, nullptr}, {1, nullptr},
      {7, nullptr},            {9, nullptr},
  };
  for (const Case &c : annotations) {
    SCOPED_TRACE(c.number);
    const ZylClAnnotationType *t = data.prv_getPredefinedAnnotationType(c.number);
    // A null name marks a number with no type behind it. For 0, 1, 7 and 9 both lookups must
    // answer null.
    if (!c.name) {
      EXPECT_EQ(nullptr, t);
      EXPECT_EQ(nullptr, ZylClATTypeData::getPredefinedAnnotationTypeName(c.number));
      continue;
    }
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(ZylClUString(c.name), t->getName());
    EXPECT_EQ(c.number, t->getNumber());
    EXPECT_STREQ(c.name, ZylClATTypeData::getPredefinedAnnotationTypeName(c.number));
    EXPECT_EQ(t, data.getAnnotationTypes().prv_findType(ZylClUString(c.name)));
  }
  // Table-entry types count from 0, unlike the annotation types above, so 5 is the first number
  // past their end.
  Case entries[] = {{0, "ZYL_Lemma"},
                    {1, "ZYL_Synonym"},
                    {2, "ZYL_ThesaurusEntry"},
                    {3, "ZYL_TokenSoundexString"},
                    {4, "ZYL_TokenInflectedForms"},
                    {5, nullptr}};
  for (const Case &c : entries) {
    SCOPED_TRACE(c.number);
    const ZylClTableEntryType *t = data.prv_getPredefinedTableEntryType(c.number);
    // EXPECT_STREQ takes two null pointers as equal, so the nameless last row is checked here as
    // well.
    EXPECT_STREQ(c.name, ZylClATTypeData::getPredefinedTableEntryTypeName(c.number));
    if (c.name) EXPECT_EQ(t, data.findType(c.name));
    else EXPECT_EQ(nullptr, t);
  }
  EXPECT_EQ(nullptr, data.findType("ZYL_Nothing"));
}

TEST(ZylTypes, HierarchyIsAStrictOrder) {
  ZylClATTypeData data;
  // The order of this array is the expected ranking, widest first; the loops below compare
  // positions in it, not the types' numbers.
  const uint32_t topDown[] = {ZYL_AT_DOCUMENT, ZYL_AT_PARAGRAPH, ZYL_AT_SENTENCE, ZYL_AT_TERM,
                              ZYL_AT_TOKEN, ZYL_AT_COMPOUND_PART};
  ZylClAnnotationType *own = data.addAnnotationType("KOV_Own");
  // Adding a name again hands back the existing type and uses up no number, so the type still has
  // 9, the one after ZYL_Document's 8.
  EXPECT_EQ(own, data.addAnnotationType("KOV_Own"));
  EXPECT_EQ(9u, own->getNumber());
  EXPECT_FALSE(own->isPredefined());
  // The lookup covers predefined types only: 9 now belongs to a type, yet the answer stays null.
  EXPECT_EQ(nullptr, data.prv_getPredefinedAnnotationType(9));
  // ZYL_Lemma names a table-entry type, so an annotation type may not take it: the two kinds share
  // one set of names.
  EXPECT_THROW(data.addAnnotationType("ZYL_Lemma"), ZylClException);
  for (size_t i = 0; i < 6; ++i) {
    const ZylClAnnotationType &upper = *data.prv_getPredefinedAnnotationType(topDown[i]);
    EXPECT_FALSE(upper.isAbove(upper));
    // An added type ranks under all six predefined ones, even the compound part.
    EXPECT_TRUE(upper.isAbove(*own));
    // Starting at i + 1 visits each of the 15 pairs once, and the body checks it in both
    // directions.
    for (size_t j = i + 1; j < 6; ++j) {
      const ZylClAnnotationType &lower = *data.prv_getPredefinedAnnotationType(topDown[j]);
      EXPECT_TRUE(upper.isAbove(lower)) << i << " " << j;
      EXPECT_TRUE(lower.isBelow(upper));
      EXPECT_FALSE(lower.isAbove(upper));
    }
  }
}

// The attribute names the bridges and the dump read resolve on their types.
TEST(ZylTypes, DefinedAttributes) {
  ZylClATTypeData data;
  struct Case {
    const char *type, *attribute;
  } cases[] = {
      {"ZYL_Token", "ZYL_TokenLemmaCandidates"},  {"ZYL_Token", "ZYL_TokenSynonymCandidates"},
      {"ZYL_Token", "ZYL_TokenInflectedForms"},   {"ZYL_Token", "ZYL_SoundexString"},
      {"ZYL_Token", "ZYL_TokenNumber"},           {"ZYL_Token", "ZYL_TokenRelatedTerms"},
      {"ZYL_Term", "ZYL_TermRelatedTerms"},       {"ZYL_Term", "ZYL_TermType"},
      {"ZYL_Sentence", "ZYL_SentenceNumber"},     {"ZYL_Paragraph", "ZYL_ParagraphNumber"},
      {"ZYL_Document", "ZYL_DocumentLanguage"},   {"ZYL_Lemma", "ZYL_LemmaStrings"},
      {"ZYL_Lemma", "ZYL_LemmaPartOfSpeech"},     {"ZYL_Synonym", "ZYL_SynonymString"},
      {"ZYL_ThesaurusEntry", "ZYL_ThesaurusEntryString"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attribute);
    ZylClTypeBase *type = data.findType(c.type);
    ASSERT_NE(nullptr, type);
    const ZylClDefinedAttribute *a =
        type->getAttributeDomain().findDefinedAttribute(ZylClUString(c.attribute));
    ASSERT_NE(nullptr, a);
    // The index stored in an attribute must lead back to that same object in its type's domain.
    EXPECT_EQ(a, &type->getAttributeDomain().at(a->getIndex()));
  }
  // Attributes are resolved per type: ZYL_TermType is found on ZYL_Term above but must not show up
  // on ZYL_Token.
  EXPECT_EQ(nullptr, data.findType("ZYL_Token")->getAttributeDomain().findDefinedAttribute(
                         ZylClUString("ZYL_TermType")));

  // A plug-in's record: defined once, found afterwards, the same handle when asked again.
  static const char *(*info)(uint32_t) = [](uint32_t) -> const char * { return "plug-in"; };
  const ZylStTypeAttributeInfo_ record = {"ZYL_Lemma", 0, "JUX_PCODE", "PCODE", 0, 0x101, 4};
  // Searching must not create the attribute as a side effect.
  EXPECT_EQ(nullptr, data.findDefinedAttribute(record));
  const ZylClDefinedAttribute *made = data.prv_createDefinedAttribute(info, record);
  ASSERT_NE(nullptr, made);
  // The new attribute comes after the two lemma attributes looked up above, hence index 2.
  EXPECT_EQ(2u, made->getIndex());
  EXPECT_EQ(0x101u, made->getValueKind());
  EXPECT_STREQ("plug-in", made->getInfoFunction()(0));
  EXPECT_EQ(made, data.findDefinedAttribute(record));
  EXPECT_EQ(made, data.prv_createDefinedAttribute(info, record));
  const ZylStTypeAttributeInfo_ unknownType = {"ZYL_None", 0, "X", "", 0, 0, 0};
  EXPECT_THROW(data.prv_createDefinedAttribute(info, unknownType), ZylClException);
  // The type exists here, so only the null attribute name can cause the exception.
  const ZylStTypeAttributeInfo_ noName = {"ZYL_Lemma", 0, nullptr, "", 0, 0, 0};
  EXPECT_THROW(data.prv_createDefinedAttribute(info, noName), ZylClException);
}

TEST(ZylTypes, HookSlotsAndTargetSets) {
  // Declared ahead of the type data, whose token type is given its address: locals are destroyed
  // in reverse order, so the hook outlives the data.
  struct Refuse : ZylClTypeHook {
    bool test(const ZylClDocReference &, uint32_t, uint32_t, uint32_t) override { return true; }
  } refuse;
  ZylClATTypeData data;
  ZylClAnnotationType *token = data.prv_getPredefinedAnnotationType(ZYL_AT_TOKEN);
  ZylClAnnotationType *sentence = data.prv_getPredefinedAnnotationType(ZYL_AT_SENTENCE);
  EXPECT_EQ(nullptr, token->getHook());
  token->setHook(&refuse);
  EXPECT_TRUE(token->getHook()->test(ZylClDocReference(), 1, 1, 1));
  // The hook belongs to one type; setting it on the token type leaves the sentence type without
  // any.
  EXPECT_EQ(nullptr, sentence->getHook());
  // The base class can be used as it is and answers false to both questions, so a hook overrides
  // only what it needs.
  ZylClTypeHook plain;
  EXPECT_FALSE(plain.test(ZylClDocReference(), 1, 1, 1));
  EXPECT_FALSE(plain.lookup(ZylClULString{nullptr, 0}, ZylClULString{nullptr, 0}, 1, 1, 1));

  ZylClTargetSetAT at;
  EXPECT_TRUE(at.isEmpty());
  at.add(token);
  // Adding null is accepted but leaves no member: were it kept, the set would not be empty once
  // the token type is removed.
  at.add(nullptr);
  EXPECT_TRUE(at.contains(token));
  EXPECT_FALSE(at.contains(sentence));
  EXPECT_FALSE(at.contains(nullptr));
  at.remove(token);
  EXPECT_TRUE(at.isEmpty());
  ZylClTargetSetTT tt;
  tt.add(data.prv_getPredefinedTableEntryType(ZYL_TE_TOKEN_INFLECTED_FORMS));
  EXPECT_TRUE(tt.contains(data.prv_getPredefinedTableEntryType(ZYL_TE_TOKEN_INFLECTED_FORMS)));
  EXPECT_FALSE(tt.contains(data.prv_getPredefinedTableEntryType(ZYL_TE_LEMMA)));
}

}  // namespace
