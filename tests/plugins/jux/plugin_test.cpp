// The linguistic plug-in object's configuration keys.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/textanalysis/config.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/resource.h"
#include "plugins/jux/wrapper.h"
#include "plugins/jux/plugin.h"

namespace {

// A plug-in section with the given key lines.
class JuxPluginConfig : public ::testing::Test {
protected:
  // Builds a fresh control and section from the key lines and returns what the plug-in's config
  // answers, so a test can check for an error code. The application name in the text and the one
  // given to initFromText must agree. EXPECT is used because gtest's ASSERT macros can't stand in
  // a function that returns a value.
  uint32_t configure(ZylClJuxPlugin &plugin, const std::string &keys) {
    text_ = "[ZYL_Application:UPDATE]\nPlugInSequence=ZYL_JUX\n[ZYL_PlugIn:ZYL_JUX]\n" + keys;
    ctrl_ = std::make_unique<ZylClConfigCtrl>();
    EXPECT_EQ(0u, ctrl_->initFromText(text_.data(), text_.size(), "UPDATE"));
    section_ = std::make_unique<ZylClConfigPlugIn>(*ctrl_, "ZYL_JUX");
    EXPECT_EQ(0u, section_->init());
    return plugin.config(*section_);
  }
  std::string text_;
  // The section is built on this control. Members are destroyed in reverse order of declaration,
  // so the section has to stay declared after it. Both are members, not locals, because tests pass
  // the section to the plug-in again after configure has returned.
  std::unique_ptr<ZylClConfigCtrl> ctrl_;
  std::unique_ptr<ZylClConfigPlugIn> section_;
};

TEST_F(JuxPluginConfig, DefaultsWithoutKeys) {
  ZylClJuxPlugin plugin;
  // The object starts with 151, and reading a section without the key replaces it with 0, so the
  // order of the two checks matters.
  EXPECT_EQ(151u, plugin.getTraceCompId());
  ASSERT_EQ(0u, configure(plugin, ""));
  EXPECT_EQ(65536u, plugin.getReplyBufferSize());
  EXPECT_EQ(250u * 1024u, plugin.getInitialConvertBufferSize());
  EXPECT_TRUE(plugin.getScanInputForLines());
  EXPECT_TRUE(plugin.getTokenNumbersIncludeStopwords());
  EXPECT_FALSE(plugin.getIgnorePunctuationTokens());
  EXPECT_TRUE(plugin.getCacheTokenAttributes());
  EXPECT_EQ(5120u, plugin.getLemmaCache().getCapacity());
  EXPECT_TRUE(plugin.getPreloadLanguages().empty());
  EXPECT_EQ(0u, plugin.getTraceCompId());  // the section names none
}

// Zero doesn't mean the same for both sizes: the reply buffer goes back to its default of 65536
// bytes, while the convert buffer gets 1 KB, not its default of 250 KB.
TEST_F(JuxPluginConfig, KeysZerosForcedPunctuationAndPreloadLanguages) {
  ZylClJuxPlugin plugin;
  ASSERT_EQ(0u, configure(plugin,
                          "TraceCompId=201\nReplyBufferSizeKB=0\nInitialConvertBufferSizeKB=0\n"
                          "ScanInputForLines=false\nIgnorePunctuationTokens=false\n"
                          "SetOnlyKWERelevantAttributes=true\nCacheTokenAttributes=no\n"
                          "InstanceCacheCapacity=7\nPreloadLanguages=en-US, de-DE\n"));
  EXPECT_EQ(201u, plugin.getTraceCompId());
  EXPECT_EQ(65536u, plugin.getReplyBufferSize());
  EXPECT_EQ(1024u, plugin.getInitialConvertBufferSize());
  EXPECT_FALSE(plugin.getScanInputForLines());
  // The section sets this key to false, but SetOnlyKWERelevantAttributes=true overrides it.
  EXPECT_TRUE(plugin.getIgnorePunctuationTokens());
  EXPECT_FALSE(plugin.getCacheTokenAttributes());
  EXPECT_EQ(7u, plugin.getLemmaCache().getCapacity());
  // The names are turned into language numbers in the order of the list, and the blank after the
  // comma is not part of the name.
  EXPECT_EQ((std::vector<uint16_t>{6011, 4841}), plugin.getPreloadLanguages());
  // A second reading of the same section leaves the list once.
  ASSERT_EQ(0u, plugin.config(*section_));
  EXPECT_EQ(2u, plugin.getPreloadLanguages().size());
}

TEST_F(JuxPluginConfig, ErrorsStopTheReading) {
  ZylClJuxPlugin plugin;
  // One unknown name makes the whole reading fail with 10018, even though en-US before it is
  // valid.
  EXPECT_EQ(10018u, configure(plugin, "PreloadLanguages=en-US, xx-QQ\nCacheTokenAttributes=no\n"));
  EXPECT_FALSE(plugin.getCacheTokenAttributes());  // not reached: the initial value
  ZylClJuxPlugin other;
  // Unlike an unknown language, a number that can't be read is no error: config still answers 0
  // and the defaults apply, for a negative capacity too.
  EXPECT_EQ(0u, configure(other, "ReplyBufferSizeKB=lots\nInstanceCacheCapacity=-1\n"));
  EXPECT_EQ(65536u, other.getReplyBufferSize());  // unreadable: the default
  EXPECT_EQ(5120u, other.getLemmaCache().getCapacity());
}

TEST_F(JuxPluginConfig, InitBindsTheEngineDefinesAttributesAndDeInitCloses) {
  // The empty plug-in sequence gives an engine without plug-ins of its own, so the test can call
  // init and deInit on its plug-in objects itself.
  const std::string app = "[ZYL_Application:T]\nPlugInSequence\t= \n";
  ZylClConfigCtrl engineCtrl;
  ASSERT_EQ(0u, engineCtrl.initFromText(app.data(), app.size(), "T"));
  ZylClEngine engine;
  ASSERT_EQ(0u, engine.init(engineCtrl)) << engine.getErrorInfo().asString();

  ZylClJuxPlugin plugin;
  ASSERT_EQ(0u, configure(plugin, "InitialConvertBufferSizeKB=2\n"));
  // Another test in the same process may have left a resource manager behind. Its location is then
  // pointed at a path that doesn't exist, so that init finds no dictionaries there and the
  // warnings checked below appear in either case.
  const bool hadManager = ZylClResourceManager::hasInstance();
  if (hadManager) ZylClResourceManager::getInstance().setNewLocationData(OsClLocation("/nonexistent/j86/"));
  ASSERT_EQ(0u, plugin.init(engine, *section_));
  EXPECT_EQ(2048u, plugin.getConvertBufferCapacity());
  for (size_t i = 0; i < ZylClJuxPlugin::kAttributeCount; ++i)
    EXPECT_NE(nullptr, plugin.getDefinedAttribute(i)) << i;
  // No resource location: the library's own search path stays, with a warning pair.
  const auto &entries = engine.getLogFacility().getEntries();
  // Must be an ASSERT: with fewer than two entries, size() - 2 below would wrap around.
  ASSERT_GE(entries.size(), 2u);
  // The text is compared letter for letter, so its spelling has to follow the plug-in's message.
  EXPECT_EQ("Inexistent JUX dicitionary search path ignored: ", entries[entries.size() - 2].text);
  EXPECT_EQ(1u, entries.back().type);

  // A second plug-in object finds the attributes the first defined.
  ZylClJuxPlugin second;
  ASSERT_EQ(0u, second.init(engine, *section_));
  // The same pointer shows that the second object looked the attribute up in the engine and didn't
  // define it again.
  EXPECT_EQ(plugin.getDefinedAttribute(6), second.getDefinedAttribute(6));

  ASSERT_TRUE(plugin.getWrapper().setSearchPath(KOV_FIXTURE_DIR "/dictionary/"));
  ZylClErrorInfo error;
  std::ostringstream log;
  // Loads a language so that deInit has open dictionaries to close; without it the size of 0 below
  // would prove nothing.
  ASSERT_EQ(LX_RC_OK, plugin.getWrapper().loadLanguage(6011, error, false, false, false, log));
  EXPECT_EQ(0u, plugin.deInit(engine));
  EXPECT_EQ(0u, plugin.getWrapper().getDictionaries().size());
  EXPECT_EQ(nullptr, plugin.getDefinedAttribute(0));

  // An unsupported preload language: init answers 10013 and logs the reader's code.
  ZylClJuxPlugin failing;
  // The answer is left unchecked because this call is expected to fail. It also replaces the
  // section that the init below receives.
  configure(failing, "PreloadLanguages=xx-QQ\n");
  // init answers with its own code, 10013; the cause, 10018, is found only in the log entry.
  EXPECT_EQ(10013u, failing.init(engine, *section_));
  EXPECT_EQ("Error accessing configuration.", engine.getLogFacility().getEntries().back().text);
  EXPECT_EQ(10018u, engine.getLogFacility().getEntries().back().code);
}

}  // namespace
