// The linguistic plug-in's enumerations and the export skeleton's barrier.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/textanalysis/config.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/skeleton.h"
#include "platform/textanalysis/types.h"
#include "plugins/jux/plugininfo.h"

namespace {

// Checks the plug-in's enumeration answers directly, then drives the plug templates with an object
// that throws on request. The enumerations are asked by index and answer null or 0 past their end.
// In the barrier test one handle goes from plugCreate through the other calls to plugDeInit, its
// mode switched in between, and a static count of live objects shows when it is freed.
TEST(JuxPluginInfo, InformationTypesAndLanguages) {
  EXPECT_STREQ("JUX Linguistic Analysis Plugin", juxPluginInfo(0));
  EXPECT_STREQ("1.0", juxPluginInfo(2));
  EXPECT_EQ(nullptr, juxPluginInfo(5));
  EXPECT_STREQ("JUX Linguistic Analysis Plugin", juxPluginInfo(256));
  for (uint32_t kind : {3u, 4u}) {
    // The string is built straight from the pointer, so a null answer would be undefined behaviour
    // here, not a failed expectation.
    const std::string text = juxPluginInfo(kind);
    EXPECT_FALSE(text.empty());
  }

  const char *expected[] = {"ZYL_CompoundPart", "ZYL_Token", "ZYL_Sentence", "ZYL_Paragraph",
                            "ZYL_Lemma", "ZYL_Synonym", "ZYL_TokenInflectedForms"};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_STREQ(expected[i], juxTypeGenerated(i)) << i;
  EXPECT_EQ(nullptr, juxTypeGenerated(7));

  EXPECT_EQ(ZylClLanguage(31, 231).asNumber(), juxLanguageSupported(0, "ZYL_Token"));
  // Row 26 is the last language and row 27 answers 0, so the valid rows run from 0 to 26.
  EXPECT_NE(0u, juxLanguageSupported(26, "ZYL_Lemma"));
  EXPECT_EQ(0u, juxLanguageSupported(27, "ZYL_Token"));
  // A valid row still gives 0 when the type is not among the seven generated ones.
  EXPECT_EQ(0u, juxLanguageSupported(0, "ZYL_ThesaurusEntry"));
  EXPECT_EQ(0u, juxLanguageSupported(0, nullptr));
}

// A plug-in object whose calls throw what they are told to.
struct Thrower {
  // Static, so the count can still be read once the object is gone.
  static int alive;
  int mode = 0;  // 0 answer 5, 1 ZylClException 7007, 2 another exception
  Thrower() { ++alive; }
  ~Thrower() { --alive; }
  uint32_t answer() {
    if (mode == 1) throw ZylClException(7007);
    if (mode == 2) throw std::runtime_error("other");
    return 5;
  }
  uint32_t init(ZylClEngine &, ZylClConfigPlugIn &) { return answer(); }
  uint32_t config(ZylClConfigPlugIn &) { return answer(); }
  uint32_t processDocData(ZylClEngine &, const ZylClTargetSetAT &, const ZylClTargetSetTT &) {
    return answer();
  }
  uint32_t deInit(ZylClEngine &) { return answer(); }
};
int Thrower::alive = 0;

TEST(PlugSkeleton, TheBarrierTurnsFrameworkExceptionsIntoCodes) {
  void *handle = plugCreate<Thrower>();
  ASSERT_NE(nullptr, handle);
  // Refers to the object behind the handle, so it must not be used after plugDeInit.
  auto &object = *static_cast<Thrower *>(handle);
  ZylClEngine engineObject;
  ZylClConfigCtrl ctrl;
  ZylClConfigPlugIn configObject(ctrl, "test");
  ZylClEngine *engine = &engineObject;
  ZylClConfigPlugIn *config = &configObject;
  ZylClTargetSetAT at;
  ZylClTargetSetTT tt;
  EXPECT_EQ(5u, plugConfig<Thrower>(*config, handle));
  object.mode = 1;
  EXPECT_EQ(7007u, plugProcessDocData<Thrower>(*engine, at, tt, handle));
  EXPECT_EQ(7007u, plugInit<Thrower>(*engine, *config, handle));
  object.mode = 2;
  // Only ZylClException becomes a return code; other exceptions pass through to the caller.
  EXPECT_THROW(plugConfig<Thrower>(*config, handle), std::runtime_error);
  object.mode = 0;
  EXPECT_EQ(5u, plugProcessDocData<Thrower>(*engine, at, tt, handle));  // still usable
  object.mode = 1;
  EXPECT_EQ(7007u, plugDeInit<Thrower>(*engine, handle));
  EXPECT_EQ(0, Thrower::alive);  // freed after the exception
  EXPECT_EQ(0u, plugDeInit<Thrower>(*engine, nullptr));
}

}  // namespace
