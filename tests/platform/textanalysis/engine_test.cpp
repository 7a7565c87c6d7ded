// The engine with its plug-in host and the tokeniser plug-in kovtoknz.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/resource.h"
#include "services/config/zylconfig.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"

namespace {

// One line per annotation in the framework's order: "Type begin-end #number 'text'".
std::vector<std::string> annotations(ZylClEngine &engine) {
  // The target set is filled with the annotation types the engine knows, so the iterator leaves
  // out no type, and the lists below also show annotations that a test didn't expect.
  ZylClATTypeData &types = engine.getATTypeData();
  ZylClTargetSetAT all;
  for (uint32_t n = 0; n < types.getAnnotationTypes().size(); ++n)
    all.add(types.getAnnotationTypes().getType(n));
  std::vector<std::string> out;
  for (ZylClAnIteratorTypeSet it(engine.getATDocData(), types, all); it.isValid(); it.next()) {
    const ZylClAnnotation &a = it.current();
    ZylClUString text;
    a.getDocReference().copyTextToUString(text);
    // The first four characters of the name are dropped, so "ZYL_Token" is printed as "Token".
    // Begin and end are both inclusive offsets.
    out.push_back(a.getType().getName().asUTF8().substr(4) + " " + std::to_string(a.getBegin()) +
                  "-" + std::to_string(a.getEnd()) + " #" + std::to_string(a.getNumber()) + " '" +
                  text.asUTF8() + "'");
  }
  return out;
}

// Holds a freshly written master configuration for each test and a helper that takes one text
// through the engine. As the file is new each time, the expected tokens depend on what the writer
// puts into it.
class ZylEngineMaster : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    file_ = dir_.path() + "kovzyl.tcf";
    ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(OsClFilename(file_.c_str())));
  }
  // Initialises the engine on first use, replaces its document by the given UTF-8 text and
  // processes it. The first code other than 0 ends the sequence and is returned. Once the engine
  // is initialised, "app" has no effect, so another application needs another engine.
  uint32_t run(ZylClEngine &engine, const char *app, const char *text, const char *language = "en-US") {
    uint32_t rc = engine.isInitialized() ? 0 : engine.init(file_.c_str(), app);
    if (rc) return rc;
    // addDoc puts a text behind the one already there, so without the reset a second run would
    // work on both texts together.
    rc = engine.resetDocData();
    if (rc == 0)
      rc = engine.getDocData().addDoc(text, std::strlen(text), ZylClLanguage(language),
                                      ZylClCCSID(1208), nullptr);
    return rc ? rc : engine.processDocData();
  }
  KovTempDir dir_{"zyleng"};
  std::string file_;
};

TEST_F(ZylEngineMaster, TokensSentencesAndParagraph) {
  ZylClEngine engine;
  ASSERT_EQ(0u, run(engine, "UPDATE:PREC", "The quick brown foxes. Run!"))
      << engine.getErrorInfo().asString();
  // A containing annotation comes before what it contains. The first sentence reaches to offset 22
  // because it takes the blank after its full stop. Token numbers start again in each sentence, so
  // "Run" is #1, and the punctuation marks don't appear as tokens.
  const std::vector<std::string> expect = {
      "Paragraph 0-26 #1 'The quick brown foxes. Run!'",
      "Sentence 0-22 #1 'The quick brown foxes. '",
      "Token 0-2 #1 'The'",
      "Token 4-8 #2 'quick'",
      "Token 10-14 #3 'brown'",
      "Token 16-20 #4 'foxes'",
      "Sentence 23-26 #2 'Run!'",
      "Token 23-25 #1 'Run'",
  };
  EXPECT_EQ(expect, annotations(engine));

  // The same through the helper program.
  const std::string out = dir_.path() + "zylrun.out";
  // The single quotes make the shell pass the sentence on as one argument with its blanks and its
  // exclamation mark unchanged.
  const std::string cmd = std::string(ZYLRUN_PATH) + " " + file_ +
                          " UPDATE:PREC en-US 'The quick brown foxes. Run!' > " + out;
  ASSERT_EQ(0, std::system(cmd.c_str()));
  // The program prints the full type name, whereas the helper above cuts off "ZYL_".
  EXPECT_NE(std::string::npos, readFileBytes(out).find("ZYL_Token 16-20 #4 'foxes'"));
}

TEST_F(ZylEngineMaster, StopWordsAndParagraphs) {
  struct Case {
    const char *app, *text;
    // Stop words are left out of the result but still use up a number, so "cat" is #4 behind "It",
    // "is" and "a". In the second case "IT" in capitals is kept while "is" is dropped.
    std::vector<std::string> tokens;
  } cases[] = {
      {"UPDATE:PREC", "It is a cat.", {"Token 8-10 #4 'cat'"}},
      {"UPDATE:NORM", "IT is", {"Token 0-1 #1 'IT'"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Each case has its own engine, because the two name different applications and run()
    // initialises an engine just once.
    ZylClEngine engine;
    ASSERT_EQ(0u, run(engine, c.app, c.text));
    std::vector<std::string> tokens;
    for (const std::string &line : annotations(engine))
      if (line.compare(0, 5, "Token") == 0) tokens.push_back(line);
    EXPECT_EQ(c.tokens, tokens);
  }
  ZylClEngine engine;
  // The empty line ends the paragraph and belongs to it: 8 characters of text and 2 line ends give
  // offsets 0 to 9. The next paragraph starts at 10, and its sentence is numbered from 1 again.
  ASSERT_EQ(0u, run(engine, "UPDATE:PREC", "One two.\n\nThree four five."));
  const std::vector<std::string> expect = {
      "Paragraph 0-9 #1 'One two.\n\n'", "Sentence 0-9 #1 'One two.\n\n'",
      "Token 0-2 #1 'One'",             "Token 4-6 #2 'two'",
      "Paragraph 10-25 #2 'Three four five.'", "Sentence 10-25 #1 'Three four five.'",
      "Token 10-14 #1 'Three'",         "Token 16-19 #2 'four'",
      "Token 21-24 #3 'five'",
  };
  EXPECT_EQ(expect, annotations(engine));
}

TEST_F(ZylEngineMaster, TokenHookAndPieces) {
  // The hook is asked about a token before it is stored, and an answer of true drops it. This one
  // drops the token that begins at offset 4, "quick", and notes the number of each token it is
  // asked about.
  struct SkipQuick : ZylClTypeHook {
    bool test(const ZylClDocReference &ref, uint32_t token, uint32_t, uint32_t) override {
      numbers.push_back(token);
      return ref.getBeginOffset() == 4;
    }
    std::vector<uint32_t> numbers;
  } hook;
  // The engine is declared after the hook and is therefore destroyed first, so the address given
  // to setHook stays valid for as long as the engine lives.
  ZylClEngine engine;
  // The engine is initialised here and not left to run(), because the token type has to be at hand
  // to receive the hook before the text is processed.
  ASSERT_EQ(0u, engine.init(file_.c_str(), "UPDATE:PREC"));
  engine.getATTypeData().prv_getPredefinedAnnotationType(ZYL_AT_TOKEN)->setHook(&hook);
  engine.getDocData().setPieceSize(3);  // tokens across pieces are copied, not read in place
  ASSERT_EQ(0u, run(engine, "UPDATE:PREC", "The quick brown foxes."));
  // The hook sees the four tokens in order. The dropped one keeps its number, so "brown" is still
  // #3 in the list that follows.
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), hook.numbers);
  std::vector<std::string> tokens;
  for (const std::string &line : annotations(engine))
    if (line.compare(0, 5, "Token") == 0) tokens.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"Token 0-2 #1 'The'", "Token 10-14 #3 'brown'",
                                      "Token 16-20 #4 'foxes'"}),
            tokens);
}

// A value assigned in the engine's control reaches the plug-in at reconfig: once punctuation is
// kept, "," counts as a (stop-word) token and "fox" becomes token 3.
TEST_F(ZylEngineMaster, ReconfigHandsChangedSections) {
  auto tokens = [](ZylClEngine &engine) {
    std::vector<std::string> out;
    for (const std::string &line : annotations(engine))
      if (line.compare(0, 5, "Token") == 0) out.push_back(line);
    return out;
  };
  ZylClConfigCtrl ctrl;
  ASSERT_EQ(0u, ctrl.init(file_.c_str(), "UPDATE:PREC"));
  ZylClEngine engine;
  // The engine is given the test's own control instead of a file name, so a value assigned through
  // that control later is visible to the engine.
  ASSERT_EQ(0u, engine.init(ctrl));
  ASSERT_EQ(0u, run(engine, "UPDATE:PREC", "Run, fox!"));
  // "Run" covers offsets 0 to 2, the comma is at 3, the blank at 4 and "fox" at 5 to 7. While
  // punctuation is ignored the comma takes no number, and "fox" is #2.
  EXPECT_EQ((std::vector<std::string>{"Token 0-2 #1 'Run'", "Token 5-7 #2 'fox'"}), tokens(engine));
  ZylClConfigPlugIn tok(ctrl, "zyl_tok");
  ASSERT_EQ(0u, tok.init());
  // The assignment marks the section as changed, and reconfig() goes by such marks. It clears them
  // when it is done, which the check of the flag below shows.
  ASSERT_EQ(0u, tok.assignValue("IgnorePunctuationTokens", "false"));
  ASSERT_EQ(0u, engine.reconfig());
  EXPECT_FALSE(ctrl.findSection("ZYL_PlugIn:ZYL_TOK")->changed);
  // run() finds the engine initialised and doesn't load the configuration again, so the new number
  // of "fox" is due to reconfig().
  ASSERT_EQ(0u, run(engine, "UPDATE:PREC", "Run, fox!"));
  EXPECT_EQ((std::vector<std::string>{"Token 0-2 #1 'Run'", "Token 5-7 #3 'fox'"}), tokens(engine));
}

// The tokeniser keeps the masking units of a query inside their word, and a text in several
// pieces gives the tokens of the same text in one piece.
TEST_F(ZylEngineMaster, MaskedWordsAndTextsInPieces) {
  auto tokens = [](ZylClEngine &engine) {
    std::vector<std::string> out;
    // The line is cut before the quoted text, because that text holds control characters here.
    // Type, offsets and number are enough for the comparison.
    for (const std::string &line : annotations(engine))
      if (line.compare(0, 5, "Token") == 0) out.push_back(line.substr(0, line.find('\'')));
    return out;
  };
  ZylClEngine engine;
  // The literals are split after \x02 because the "e" that follows would be read as another hex
  // digit. The text has 13 units: the words lie at 0 to 3, 5 to 7 and 9 to 12, each including its
  // masking unit.
  ASSERT_EQ(0u, run(engine, "UPDATE:PREC", "mi\x02" "e c\x01r \x02" "end"));
  EXPECT_EQ((std::vector<std::string>{"Token 0-3 #1 ", "Token 5-7 #2 ", "Token 9-12 #3 "}),
            tokens(engine));
  ASSERT_EQ(0u, run(engine, "UPDATE:PREC", "The quick brown foxes jumped."));
  const std::vector<std::string> whole = annotations(engine);
  // The size is set before run() resets the document, so it has to outlast that reset. The piece
  // count below proves that it did; otherwise the comparison would set one undivided text against
  // another.
  engine.getDocData().setPieceSize(4);
  ASSERT_EQ(0u, run(engine, "UPDATE:PREC", "The quick brown foxes jumped."));
  EXPECT_GT(engine.getDocData().getDocBuffer().getPieceCount(), 1u);
  EXPECT_EQ(whole, annotations(engine));
}

TEST_F(ZylEngineMaster, DelayedPlugInIsLoadedWhenFirstGivenTypes) {
  // UPDATE:PREC never hands the linguistic plug-in a type; UPDATE:LING asks it for lemmas, and
  // its library libkovjux.so is loaded then.
  ZylClEngine prec;
  // The two applications use separate engines, so the plug-in that UPDATE:LING loads can't already
  // be there from the run with UPDATE:PREC.
  EXPECT_EQ(0u, run(prec, "UPDATE:PREC", "Words only."));
  ZylClEngine ling;
  EXPECT_EQ(0u, run(ling, "UPDATE:LING", "Words only.")) << ling.getErrorInfo().asString();
  // A document without a language is tokenised.
  ZylClEngine none;
  ASSERT_EQ(0u, run(none, "UPDATE:PREC", "Words only.", ""));
  // The two tokens are "Words" and "only"; an empty language tag must not keep the tokeniser from
  // taking the document.
  EXPECT_EQ(2u, none.getATDocData().getAnnotations(
                    *none.getATTypeData().prv_getPredefinedAnnotationType(ZYL_AT_TOKEN)).size());
  // Arabic text goes to the linguistic plug-in for tokens too.
  ZylClEngine arabic;
  EXPECT_EQ(0u, run(arabic, "UPDATE:PREC", "x", "ar")) << arabic.getErrorInfo().asString();
}

TEST(ZylEngine, HostRefusesAndFences) {
  // Builds the smallest configuration with one plug-in, where only the file name varies. The
  // sequence says "p" and the section is named P, so the name is matched without regard to case.
  auto config = [](const std::string &filename, const std::string &extra = "") {
    return "[ZYL_Application:T]\nPlugInSequence\t= p\nTargetTypesSet\t= ZYL_Term\n"
           "[ZYL_PlugIn:P]\nFilename\t= " + filename + "\n" + extra;
  };
  struct Case {
    const char *name;
    std::string text;
    // The code for processing counts only where initialisation is expected to succeed; the rows
    // that fail in init() carry a 0 there that is never compared.
    uint32_t initCode, processCode;
  } cases[] = {
      {"path in Filename", config("../x"), ZYL_ERR_PLUGIN_FILENAME_INVALID, 0},
      {"absolute Filename", config("/tmp/x"), ZYL_ERR_PLUGIN_FILENAME_INVALID, 0},
      {"empty Filename", config(""), ZYL_ERR_PLUGIN_FILENAME_INVALID, 0},
      {"missing library", config("zylnosuchplugin"), ZYL_ERR_PLUGIN_NOT_LOADED, 0},
      {"endless enumeration", config("zyltestendless"), 0, 0},
      {"plug-in throws", config("zyltestthrow"), 0, ZYL_ERR_INTERNAL},
      {"unknown target type",
       "[ZYL_Application:T]\nPlugInSequence\t= \nTargetTypesSet\t= ZYL_Nothing\n",
       ZYL_ERR_CONFIG_UNKNOWN_TARGET_TYPE, 0},
      {"no sequence", "[ZYL_Application:T]\nTargetTypesSet\t= ZYL_Term\n",
       ZYL_ERR_CONFIG_NO_PLUGIN_SEQUENCE, 0},
      {"no plug-in section", "[ZYL_Application:T]\nPlugInSequence\t= q\n",
       ZYL_ERR_CONFIG_SECTION_NOT_FOUND, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZylClConfigCtrl ctrl;
    // The control reads the configuration from memory, so these cases need no file. The
    // application key "T" matches the section at the top of each text.
    ASSERT_EQ(0u, ctrl.initFromText(c.text.data(), c.text.size(), "T"));
    ZylClEngine engine;
    EXPECT_EQ(c.initCode, engine.init(ctrl)) << engine.getErrorInfo().asString();
    if (c.initCode) {
      // An engine whose init() failed must refuse to process instead of running with part of its
      // plug-ins.
      EXPECT_EQ(ZYL_ERR_ENGINE_NOT_INITIALIZED, engine.processDocData());
      continue;
    }
    ASSERT_EQ(0u, engine.getDocData().addDoc("abc", 3, ZylClLanguage("en-US"), ZylClCCSID(819),
                                             nullptr));
    // The exception thrown in the plug-in must not leave processDocData(): the caller gets
    // ZYL_ERR_INTERNAL as an ordinary code.
    EXPECT_EQ(c.processCode, engine.processDocData());
  }
}

TEST(ZylEngine, EnumerationsAreBounded) {
  const std::string text =
      "[ZYL_Application:T]\nPlugInSequence\t= p\nTargetTypesSet\t= ZYL_Term\n"
      "[ZYL_PlugIn:P]\nFilename\t= zyltestendless\n";
  ZylClConfigCtrl ctrl;
  ASSERT_EQ(0u, ctrl.initFromText(text.data(), text.size(), "T"));
  ZylClEngine engine;
  // The plug-in never ends its list of languages by itself, so init() returning at all already
  // shows that the host stops asking.
  ASSERT_EQ(0u, engine.init(ctrl));
  // (31, 2) .. (31, 251) and (32, 2) .. (32, 7) are within the first 256 answers; (33, 2) is not.
  const struct {
    uint8_t language, sub;
    // The expected number of terms: 1 where the host learned that the plug-in handles the
    // language, 0 where it stopped asking before. Sub-languages 2 to 251 make 250 answers and 2 to
    // 7 of the next language 6 more, which is 256, so (32, 8) is the first one left out.
    size_t terms;
  } cases[] = {{31, 231, 1}, {32, 7, 1}, {32, 8, 0}, {33, 2, 0}};
  for (const auto &c : cases) {
    // The reset removes the text and the annotations of the round before; otherwise the counts
    // would add up over the rounds.
    ASSERT_EQ(0u, engine.resetDocData());
    ASSERT_EQ(0u, engine.getDocData().addDoc("abc", 3, ZylClLanguage(c.language, c.sub),
                                             ZylClCCSID(819), nullptr));
    ASSERT_EQ(0u, engine.processDocData());
    EXPECT_EQ(c.terms, engine.getATDocData().getAnnotations(
                           *engine.getATTypeData().prv_getPredefinedAnnotationType(ZYL_AT_TERM))
                           .size());
  }
  // Switched off, the type goes to nobody.
  engine.enableTargetType(engine.getATTypeData().prv_getPredefinedAnnotationType(ZYL_AT_TERM), false);
  ASSERT_EQ(0u, engine.resetDocData());
  // This is the language that gave one term in the loop, so the count of 0 must come from
  // switching the type off.
  ASSERT_EQ(0u, engine.getDocData().addDoc("abc", 3, ZylClLanguage(31, 231), ZylClCCSID(819), nullptr));
  ASSERT_EQ(0u, engine.processDocData());
  EXPECT_EQ(0u, engine.getATDocData().getAnnotationCount());
}

// Two plug-ins that make the same type: the second gets it only when duplicates are allowed.
TEST(ZylEngine, DuplicateTargetTypes) {
  for (const char *prevent : {"yes", "no"}) {
    SCOPED_TRACE(prevent);
    // Both sections name the same library, so p and q offer the same type for the same languages.
    // With "yes" the type goes to the first in the sequence alone and one annotation results; with
    // "no" both make theirs.
    const std::string text =
        std::string("[ZYL_Application:T]\nPlugInSequence\t= p, q\nTargetTypesSet\t= ZYL_Term\n") +
        "PreventDuplicateTargetTypes\t= " + prevent + "\n" +
        "[ZYL_PlugIn:P]\nFilename\t= zyltestendless\n[ZYL_PlugIn:Q]\nFilename\t= zyltestendless\n";
    ZylClConfigCtrl ctrl;
    ASSERT_EQ(0u, ctrl.initFromText(text.data(), text.size(), "T"));
    ZylClEngine engine;
    ASSERT_EQ(0u, engine.init(ctrl));
    ASSERT_EQ(0u, engine.getDocData().addDoc("abc", 3, ZylClLanguage(31, 231), ZylClCCSID(819),
                                             nullptr));
    ASSERT_EQ(0u, engine.processDocData());
    EXPECT_EQ(std::string(prevent) == "yes" ? 1u : 2u, engine.getATDocData().getAnnotationCount());
  }
}

TEST(ZylEngine, LogFacilityKeepsTheLastEntries) {
  ZylClLogFacility log;
  // Logs five entries more than the log can hold, each with its running number as code. The
  // entries with codes 0 to 4 are pushed out, so the oldest one left has code 5.
  for (uint32_t i = 0; i < ZylClLogFacility::kMaxEntries + 5; ++i) log.log(0, i, "line");
  ASSERT_EQ(size_t(ZylClLogFacility::kMaxEntries), log.getEntries().size());
  EXPECT_EQ(5u, log.getEntries().front().code);
  ZylClErrorInfo info(ZYL_PLUGIN_ERR_PROCESSING, "segmentation");
  info.setMessage(ZylClErrorMessage(61));
  // The log is full at this point, so the error also has to push out an old entry to be stored at
  // the end.
  log.logError(info);
  EXPECT_EQ(2u, log.getEntries().back().type);
  EXPECT_EQ(uint32_t(ZYL_PLUGIN_ERR_PROCESSING), log.getEntries().back().code);
  // The text of the entry is put together from the name of the code, the context given to the
  // error info and the message, with a colon and a blank between them.
  EXPECT_EQ("ZYL_PLUGIN_ERR_PROCESSING: segmentation: ZYL message 61", log.getEntries().back().text);
}

TEST(ZylEngineFuzz, ReplayCorpus) {
  // The linguistic plug-in of the sequence finds the fixtures' dictionaries.
  ZylClResourceManager::createInstance("KWE", "kov").setNewLocationData(
      OsClLocation(KOV_FIXTURE_DIR "/dictionary/"));
  const std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/zyldoc/";
  // The result has to be at least 2, so the test can't pass on a corpus directory that yields
  // nothing.
  EXPECT_GE(kovReplayCorpus(dir, zylDocumentFuzzEntry, KovReplayCuts::Every), 2u);
}

}  // namespace
