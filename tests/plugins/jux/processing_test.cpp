// The exports of libkovjux.so and the document processing of the linguistic plug-in against the
// dictionaries of the fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/textanalysis/config.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/errors.h"
#include "plugins/jux/plugin.h"
#include "platform/dictionary/zprnl27w.h"
#include "plugins/jux/wrapper.h"

extern "C" {
void *zylPlugInCreate();
uint32_t zylPlugInInit(ZylClEngine &, ZylClConfigPlugIn &, void *);
uint32_t zylPlugInProcessDocData(ZylClEngine &, const ZylClTargetSetAT &, const ZylClTargetSetTT &,
                                 void *);
uint32_t zylPlugInResetDocData(ZylClEngine &, void *);
uint32_t zylPlugInDeInit(ZylClEngine &, void *);
const char *zylPlugInEnumerateInfo(uint32_t);
uint32_t zylPlugInEnumerateLangSupported(uint32_t, const char *);
const char *zylPlugInEnumerateTypesGenerated(uint32_t);
const char *zylPlugInEnumerateTypesRecommended(uint32_t);
const char *zylPlugInEnumerateTypesRequired(uint32_t);
}

namespace {

TEST(JuxExports, EnumerationsAnswerFromStaticData) {
  EXPECT_STREQ("1.0", zylPlugInEnumerateInfo(2));
  EXPECT_EQ(nullptr, zylPlugInEnumerateInfo(5));
  EXPECT_STREQ(zylPlugInEnumerateInfo(0), zylPlugInEnumerateInfo(256));
  EXPECT_EQ(nullptr, zylPlugInEnumerateTypesGenerated(7));
  EXPECT_STREQ("ZYL_Token", zylPlugInEnumerateTypesGenerated(1));
  EXPECT_EQ(nullptr, zylPlugInEnumerateTypesRecommended(0));
  EXPECT_EQ(nullptr, zylPlugInEnumerateTypesRequired(0));
  EXPECT_EQ(JuxWrapper::languageOfRow(0).asNumber(), zylPlugInEnumerateLangSupported(0, "ZYL_Token"));
  EXPECT_NE(0u, zylPlugInEnumerateLangSupported(0, "ZYL_Token"));
  EXPECT_EQ(0u, zylPlugInEnumerateLangSupported(27, "ZYL_Token"));
  EXPECT_EQ(0u, zylPlugInEnumerateLangSupported(0, "ZYL_ThesaurusEntry"));
}

// One engine without plug-ins, one plug-in object with the fixtures' dictionaries, and a way to
// run a document through the object with chosen target types.
class JuxProcessing : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string app = "[ZYL_Application:T]\nPlugInSequence\t= \n[ZYL_PlugIn:ZYL_JUX]\n" + keys();
    ASSERT_EQ(0u, ctrl_.initFromText(app.data(), app.size(), "T"));
    ASSERT_EQ(0u, engine_.init(ctrl_)) << engine_.getErrorInfo().asString();
    section_ = std::make_unique<ZylClConfigPlugIn>(ctrl_, "ZYL_JUX");
    ASSERT_EQ(0u, section_->init());
    handle_ = zylPlugInCreate();
    ASSERT_NE(nullptr, handle_);
    ASSERT_EQ(0u, zylPlugInInit(engine_, *section_, handle_));
    ASSERT_TRUE(plugin().getWrapper().setSearchPath(KOV_FIXTURE_DIR "/dictionary/"));
  }
  void TearDown() override {
    if (handle_) {
      EXPECT_EQ(0u, zylPlugInDeInit(engine_, handle_));
    }
  }
  virtual std::string keys() { return ""; }
  ZylClJuxPlugin &plugin() { return *static_cast<ZylClJuxPlugin *>(handle_); }

  const ZylClAnnotationType *at(uint32_t n) {
    return engine_.getATTypeData().prv_getPredefinedAnnotationType(n);
  }
  const ZylClTableEntryType *tt(uint32_t n) {
    return engine_.getATTypeData().prv_getPredefinedTableEntryType(n);
  }
  uint32_t run(const char *text, const char *language, std::vector<uint32_t> annotations,
               std::vector<uint32_t> entries = {}) {
    EXPECT_EQ(0u, engine_.resetDocData());
    EXPECT_EQ(0u, engine_.getDocData().addDoc(text, std::strlen(text), ZylClLanguage(language),
                                              ZylClCCSID(1208), nullptr));
    engine_.getATDocData().setLanguage(ZylClLanguage(language));
    ZylClTargetSetAT ats;
    ZylClTargetSetTT tts;
    for (uint32_t n : annotations) ats.add(at(n));
    for (uint32_t n : entries) tts.add(tt(n));
    return zylPlugInProcessDocData(engine_, ats, tts, handle_);
  }
  // "offset-end #number" per annotation of the type.
  std::vector<std::string> listed(uint32_t type) {
    std::vector<std::string> out;
    for (const ZylClAnnotation *a : engine_.getATDocData().getAnnotations(*at(type)))
      out.push_back(std::to_string(a->getBegin()) + "-" + std::to_string(a->getEnd()) + " #" +
                    std::to_string(a->getNumber()));
    return out;
  }
  const ZylClLogFacility::Entry *lastLog() {
    const auto &e = engine_.getLogFacility().getEntries();
    return e.empty() ? nullptr : &e.back();
  }

  ZylClConfigCtrl ctrl_;
  ZylClEngine engine_;
  std::unique_ptr<ZylClConfigPlugIn> section_;
  void *handle_ = nullptr;
};

TEST_F(JuxProcessing, LanguageSwitchLoadsOncePerChangeAndSegmentsUnsupportedLanguages) {
  EXPECT_EQ(0u, run("one", "en-US", {3}));
  EXPECT_EQ(0u, run("two", "en-US", {3}));
  EXPECT_EQ(1u, plugin().getLanguageLoadCount());
  EXPECT_EQ(0u, run("drei", "de-DE", {3}));
  EXPECT_EQ(0u, run("four", "en-US", {3}));
  EXPECT_EQ(3u, plugin().getLanguageLoadCount());
  // A language the map lacks (Korean and Japanese among them): segmented without loading
  // dictionaries, also the next document of it; the next supported language loads again.
  EXPECT_EQ(0u, run("xx yy", "xx-QQ", {3}));
  EXPECT_EQ((std::vector<std::string>{"0-1 #1", "3-4 #2"}), listed(3));
  EXPECT_EQ(0u, run("\xED\x95\x9C\xEA\xB5\xAD \xEB\xA7\x90", "ko-KR", {3, 5, 6}));
  EXPECT_EQ((std::vector<std::string>{"0-1 #1", "3-3 #2"}), listed(3));
  EXPECT_EQ((std::vector<std::string>{"0-3 #1"}), listed(5));
  EXPECT_EQ((std::vector<std::string>{"0-3 #1"}), listed(6));
  EXPECT_EQ(3u, plugin().getLanguageLoadCount());
  EXPECT_EQ(0u, run("five", "en-US", {3}));
  EXPECT_EQ(4u, plugin().getLanguageLoadCount());
  EXPECT_EQ(1u, listed(3).size());
  EXPECT_EQ(0u, zylPlugInResetDocData(engine_, handle_));
}

TEST_F(JuxProcessing, MissingDictionariesGive10001) {
  ASSERT_TRUE(plugin().getWrapper().setSearchPath("/nonexistent/j87"));
  EXPECT_EQ(10001u, run("one", "en-US", {3}));
  EXPECT_EQ(2u, lastLog()->type);
}

TEST_F(JuxProcessing, TwoSentencesOfTwoWordsNumberTokensSentencesAndParagraph) {
  ASSERT_EQ(0u, run("Big dogs. Small cats.", "en-US", {3, 5, 6}));
  EXPECT_EQ((std::vector<std::string>{"0-2 #1", "4-7 #2", "8-8 #3", "10-14 #1", "16-19 #2",
                                      "20-20 #3"}),
            listed(3));
  EXPECT_EQ((std::vector<std::string>{"0-9 #1", "10-20 #2"}), listed(5));
  EXPECT_EQ((std::vector<std::string>{"0-20 #1"}), listed(6));
}

TEST_F(JuxProcessing, SentencesWithoutTokensWarnAndStillSegment) {
  ASSERT_EQ(0u, run("Big dogs. Small cats.", "en-US", {5}));
  EXPECT_TRUE(listed(3).empty());
  EXPECT_EQ(2u, listed(5).size());
  bool warned = false;
  for (const auto &e : engine_.getLogFacility().getEntries())
    warned = warned || (e.type == 1 && e.code == 10018 &&
                        e.text == "Using Sentence/Paragraph identification without tokenization!");
  EXPECT_TRUE(warned);
}

std::string utf8(const ZylClULString &s) { return ZylClUString(s.text, s.length).asUTF8(); }

// Records what the lemma type's hook receives.
struct LemmaRecorder : ZylClTypeHook {
  bool lookup(const ZylClULString &text, const ZylClULString &lemma, uint32_t token,
              uint32_t sentence, uint32_t paragraph) override {
    calls.push_back(utf8(text) + ">" + utf8(lemma) + " " + std::to_string(token) + "." +
                    std::to_string(sentence) + "." + std::to_string(paragraph));
    return true;
  }
  std::vector<std::string> calls;
};

TEST_F(JuxProcessing, LemmaEntriesAndTheTokenCache) {
  ASSERT_EQ(0u, run("Mice were running. Mice", "en-US", {3, 5}, {0}));
  const auto &tokens = engine_.getATDocData().getAnnotations(*at(3));
  ASSERT_EQ(5u, tokens.size());  // Mice were running . Mice
  const ZylClTableEntryContainer &entries = engine_.getATDocData().getTableEntryContainer();
  ASSERT_EQ(1u, tokens[0]->getLemmaIds().count());
  const ZylClTableEntry *mouse = entries.getEntry(tokens[0]->getLemmaIds().at(0));
  ASSERT_NE(nullptr, mouse);
  EXPECT_EQ("mouse", mouse->getStrings().at(0).asUTF8());
  EXPECT_EQ(1u, tokens[1]->getLemmaIds().count());
  EXPECT_EQ(1u, tokens[2]->getLemmaIds().count());
  EXPECT_EQ(0u, tokens[3]->getLemmaIds().count());  // not in the dictionary: no mark either
  EXPECT_FALSE(tokens[3]->isFiltered());
  // The repeated word: the cached lemma ids without a second entry, its own number.
  ASSERT_EQ(1u, tokens[4]->getLemmaIds().count());
  EXPECT_EQ(tokens[0]->getLemmaIds().at(0), tokens[4]->getLemmaIds().at(0));
  EXPECT_EQ(1u, tokens[4]->getNumber());
  EXPECT_EQ(3u, entries.entriesOf(*tt(0)).size());
}

TEST_F(JuxProcessing, ARecordOfTwoLemmaStringsMakesOneEntry) {
  ASSERT_EQ(0u, run("saw", "en-US", {3}, {0}));
  const ZylClAnnotation &token = *engine_.getATDocData().getAnnotations(*at(3)).front();
  ASSERT_EQ(1u, token.getLemmaIds().count());
  const ZylClTableEntry *entry =
      engine_.getATDocData().getTableEntryContainer().getEntry(token.getLemmaIds().at(0));
  ASSERT_NE(nullptr, entry);
  ASSERT_EQ(2u, entry->getStrings().count());
  EXPECT_EQ("see", entry->getStrings().at(0).asUTF8());
  EXPECT_EQ("saw", entry->getStrings().at(1).asUTF8());
  EXPECT_EQ(1u, entry->getPartOfSpeech());
}

TEST_F(JuxProcessing, LemmaHookGetsLemmasOnceFromTheDictionaryThenFromTheCache) {
  LemmaRecorder hook;
  const_cast<ZylClTableEntryType *>(tt(0))->setHook(&hook);
  ASSERT_EQ(0u, run("Mice were running. Mice", "en-US", {3, 5}, {0}));
  const_cast<ZylClTableEntryType *>(tt(0))->setHook(nullptr);
  EXPECT_EQ((std::vector<std::string>{"Mice>mouse 1.1.1", "were>be 2.1.1", "running>run 3.1.1", ".> 4.1.1",
                                      "Mice>mouse 1.2.1"}),
            hook.calls);
  EXPECT_EQ(0u, engine_.getATDocData().getTableEntryContainer().count());
}

TEST_F(JuxProcessing, OnlyInflectedFormsMakeNoLookups) {
  ASSERT_EQ(0u, run("Mice", "en-US", {3}, {4}));
  EXPECT_EQ(0u, engine_.getATDocData().getAnnotations(*at(3)).front()->getLemmaIds().count());
}

TEST_F(JuxProcessing, SynonymEntriesAndDistinctInflectedForms) {
  ASSERT_EQ(0u, run("big running", "en-US", {3}, {1, 4}));
  const auto &tokens = engine_.getATDocData().getAnnotations(*at(3));
  ASSERT_EQ(2u, tokens.size());
  const ZylClTableEntryContainer &entries = engine_.getATDocData().getTableEntryContainer();
  std::vector<std::string> synonyms;
  for (uint32_t id : tokens[0]->getSynonymIds())
    synonyms.push_back(entries.getEntry(id)->getStrings().at(0).asUTF8());
  EXPECT_NE(synonyms.end(), std::find(synonyms.begin(), synonyms.end(), "large"));
  EXPECT_NE(synonyms.end(), std::find(synonyms.begin(), synonyms.end(), "loudly"));
  std::vector<std::string> forms;
  for (const ZylClUString &f : tokens[1]->getInflectedForms()) forms.push_back(f.asUTF8());
  EXPECT_EQ((std::vector<std::string>{"ran", "run", "running"}), forms);
}

// The compound parts of the document as trees: each root "begin-end" with its parts in brackets,
// in list order (a later root of the same stretch comes first).
std::string compoundTrees(const std::vector<ZylClAnnotation *> &parts) {
  std::function<std::string(const ZylClAnnotation &)> tree = [&](const ZylClAnnotation &a) {
    std::string out = std::to_string(a.getBegin()) + "-" + std::to_string(a.getEnd());
    if (a.getChildren().empty()) return out;
    out += "[";
    for (const ZylClAnnotation *c : a.getChildren())
      out += (out.back() == '[' ? "" : " ") + tree(*c);
    return out + "]";
  };
  std::string out;
  for (const ZylClAnnotation *a : parts)
    if (!a->getParent()) out += (out.empty() ? "" : " ") + tree(*a);
  return out;
}

// Counts what the compound-part type's hook is told.
struct PartCounter : ZylClTypeHook {
  bool test(const ZylClDocReference &, uint32_t, uint32_t, uint32_t) override {
    ++count;
    return true;  // the parts are made whatever the hook answers
  }
  int count = 0;
};

TEST_F(JuxProcessing, CompoundPartTrees) {
  struct Case {
    const char *text, *language, *trees;
    int hookCalls;
  } cases[] = {
      // One decomposition: a root and two parts covering it end to end.
      {"Haustür", "de-DE", "0-6[0-3 4-6]", 2},
      // A second decomposition that crosses the parts becomes an alternative root.
      {"Haustürschlüssel", "de-DE", "0-15[0-6 7-15] 0-15[0-3 4-6 7-15]", 5},
      // The second crosses the parts (an alternative whose "ef" copies the first one's); the
      // third divides "ef", and its copy under the other root receives copies of the parts.
      {"abcdef", "en-US", "0-5[0-2 3-3 4-5[4-4 5-5]] 0-5[0-1 2-3 4-5[4-4 5-5]]", 10},
      {"mice", "en-US", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    PartCounter hook;
    const_cast<ZylClAnnotationType *>(at(2))->setHook(&hook);
    ASSERT_EQ(0u, run(c.text, c.language, {2, 3}));
    const_cast<ZylClAnnotationType *>(at(2))->setHook(nullptr);
    EXPECT_EQ(c.trees, compoundTrees(engine_.getATDocData().getAnnotations(*at(2))));
    EXPECT_EQ(c.hookCalls, hook.count);
  }
}

// A token hook that throws the framework's exception.
struct ThrowingHook : ZylClTypeHook {
  bool test(const ZylClDocReference &, uint32_t, uint32_t, uint32_t) override {
    throw ZylClException(7004, "hook failed");
  }
};

TEST_F(JuxProcessing, AnExceptionGivesItsNumberAndLeavesTheObjectUsable) {
  ThrowingHook hook;
  const_cast<ZylClAnnotationType *>(at(3))->setHook(&hook);
  EXPECT_EQ(7004u, run("Big dogs. Small cats.", "en-US", {3, 5, 6}, {0}));
  const_cast<ZylClAnnotationType *>(at(3))->setHook(nullptr);
  ASSERT_EQ(0u, run("Big dogs. Small cats.", "en-US", {3, 5, 6}, {0}));
  EXPECT_EQ((std::vector<std::string>{"0-2 #1", "4-7 #2", "8-8 #3", "10-14 #1", "16-19 #2",
                                      "20-20 #3"}),
            listed(3));
  EXPECT_EQ(1u, listed(6).size());
  EXPECT_EQ(1u, plugin().getLanguageLoadCount());
}

// Decomposition replies that break the library's rules: each answered in place of the library's
// own by a library table whose request entry forwards every other request.
std::vector<uint8_t> gDecompositionReply;

uint16_t decomposeFromTest(LX_CB *cb) {
  if (cb->func_code != LX_FUNC_DECOMPOSE) return JuxLibrary::bound().request(cb);
  std::memset(cb->replyArea, 0, cb->replySize);
  std::memcpy(cb->replyArea, gDecompositionReply.data(),
              std::min<size_t>(gDecompositionReply.size(), cb->replySize));
  cb->returnCode = LX_RC_OK;
  return LX_RC_OK;
}

TEST_F(JuxProcessing, DamagedDecompositionRepliesStayInsideTheToken) {
  JuxLibrary library = JuxLibrary::bound();
  library.request = decomposeFromTest;
  ZylClJuxPlugin own(library);
  ASSERT_EQ(0u, own.init(engine_, *section_));
  ASSERT_TRUE(own.getWrapper().setSearchPath(KOV_FIXTURE_DIR "/dictionary/"));
  // Count, then per decomposition: language (2), component count, components of position, code,
  // elision flag, length and text.
  auto reply = [](std::vector<std::vector<std::pair<uint8_t, uint8_t>>> decompositions,
                  uint16_t count) {
    std::vector<uint8_t> r(2);
    std::memcpy(r.data(), &count, 2);
    for (const auto &d : decompositions) {
      r.insert(r.end(), {0, 0, static_cast<uint8_t>(d.size())});
      for (const auto &c : d) {
        r.insert(r.end(), {c.first, 0, 0, c.second});
        r.insert(r.end(), c.second, 'x');
      }
    }
    return r;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    const char *trees;
  } cases[] = {
      // Parts past the token's end are dropped; a part without characters is passed over.
      {reply({{{0, 3}, {3, 0}, {3, 9}}}, 1), "0-5[0-2]"},
      // A count beyond the decompositions given; an alternative whose parts, placed one after
      // the other, would run past the token keeps those that fit.
      {reply({{{0, 3}, {3, 3}}, {{0, 2}, {1, 2}, {3, 3}}}, 9), "0-5[0-1 2-3] 0-5[0-2 3-5]"},
      // 255 components announced, none with characters.
      {std::vector<uint8_t>{1, 0, 0, 0, 255}, "0-5"},
  };
  ZylClTargetSetAT ats;
  ats.add(at(2));
  ats.add(at(3));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trees);
    gDecompositionReply = c.bytes;
    ASSERT_EQ(0u, engine_.resetDocData());
    ASSERT_EQ(0u, engine_.getDocData().addDoc("abcdef", 6, ZylClLanguage("en-US"),
                                              ZylClCCSID(1208), nullptr));
    engine_.getATDocData().setLanguage(ZylClLanguage("en-US"));
    ASSERT_EQ(0u, own.processDocData(engine_, ats, ZylClTargetSetTT()));
    EXPECT_EQ(c.trees, compoundTrees(engine_.getATDocData().getAnnotations(*at(2))));
  }
  EXPECT_EQ(0u, own.deInit(engine_));
}

class JuxProcessingPunctuation : public JuxProcessing {
  std::string keys() override { return "IgnorePunctuationTokens=true\n"; }
};

TEST_F(JuxProcessingPunctuation, IgnoredPunctuationLeavesTheNextNumber) {
  ASSERT_EQ(0u, run("Big, dogs", "en-US", {3}));
  EXPECT_EQ((std::vector<std::string>{"0-2 #1", "5-8 #2"}), listed(3));
}

}  // namespace
