// The configuration reader over the master "kovzyl.tcf", damaged files and the value parsers.
#include <gtest/gtest.h>

#include <string>

#include "platform/textanalysis/config.h"
#include "services/config/zylconfig.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"

namespace {

// A temporary directory holding the master configuration as the landed writer makes it.
class ZylMasterConfig : public ::testing::Test {
protected:
  // A fatal ASSERT in SetUp keeps gtest from running the test body, so the tests can take a
  // written configuration for granted. The writer reports success with 1, whereas the reader's
  // init() reports it with 0. The file name is appended without a separator, so path() has to end
  // in one for the file to land inside the directory.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    file_ = dir_.path() + "kovzyl.tcf";
    ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(OsClFilename(file_.c_str())));
  }
  // gtest builds a new fixture object for each test, so a test gets its own directory and its own
  // copy of the configuration and can't see what another did to them.
  KovTempDir dir_{"zylcfg"};
  std::string file_;
};

TEST_F(ZylMasterConfig, ReadsWhatTheWriterWrites) {
  ZylClConfigCtrl ctrl;
  ASSERT_EQ(0u, ctrl.init(file_.c_str(), "QUERY:LING")) << ctrl.getErrorInfo().asString();
  EXPECT_EQ("QUERY:LING", ctrl.getApplicationKey());

  ZylClConfigAppl app(ctrl);
  // A view such as ZylClConfigAppl has to be opened with init() after the control is loaded. It
  // finds its section by putting "ZYL_Application:" before the application key given to the
  // control.
  ASSERT_EQ(0u, app.init());
  EXPECT_EQ("ZYL_Application:QUERY:LING", app.getName());
  EXPECT_EQ(4u, app.countValues("PlugInSequence"));
  // The key is spelt in lower case here and as "TargetTypesSet" further down, and both must reach
  // the same entry, since keys are compared without regard to case.
  EXPECT_EQ(8u, app.countValues("targettypesset"));
  std::string text;
  // The index of a value counts from 0. PlugInSequence has 4 values, so index 3 reads the last one
  // and index 4 is the first to give ZYL_ERR_CONFIG_TOO_FEW_VALUES.
  ASSERT_EQ(0u, app.extractValue("PlugInSequence", text, 3));
  EXPECT_EQ("zyl_soundex", text);
  EXPECT_EQ(ZYL_ERR_CONFIG_TOO_FEW_VALUES, app.extractValue("PlugInSequence", text, 4));
  ASSERT_EQ(0u, app.extractValue("TargetTypesSet", text, 7));
  EXPECT_EQ("ZYL_TokenSoundexString", text);
  bool flag = false;
  ASSERT_EQ(0u, app.extractValueAsBool("PreventDuplicateTargetTypes", flag));
  EXPECT_TRUE(flag);
  uint32_t pool = 0;
  ASSERT_EQ(0u, app.extractValue("MemPoolDocBufferInitial", pool));
  EXPECT_EQ(8000u, pool);
  ASSERT_EQ(0u, app.extractValue("MemPoolInstGrow", pool));  // its key is padded with blanks
  EXPECT_EQ(64000u, pool);

  // "zyl_tok" names "ZYL_PlugIn:ZYL_TOK"; the JUX section's padded keys read by their names.
  ZylClConfigPlugIn tok(ctrl, "zyl_tok");
  ASSERT_EQ(0u, tok.init());
  EXPECT_EQ("ZYL_PlugIn:ZYL_TOK", tok.getName());
  ASSERT_EQ(0u, tok.extractValue("Filename", text));
  EXPECT_EQ("kovtoknz", text);
  ZylClConfigPlugIn jux(ctrl, "ZYL_JUX");
  ASSERT_EQ(0u, jux.init());
  EXPECT_EQ(201u, jux.getTraceCompId());
  // The value starts as false, so a true afterwards can only have come from the section.
  ZylClBoolValue delay(false);
  ASSERT_EQ(0u, jux.extractValue("DelayLoad", delay));
  EXPECT_TRUE(delay.getValue());
  EXPECT_EQ(0u, jux.countValues("RequiredTypesForDelayedLoad"));
  EXPECT_EQ(3u, jux.countValues("SupportedLanguagesForDelayedLoad"));
  // This temporary view is asked without a call to init(), and its trace component id is then 0.
  EXPECT_EQ(0u, ZylClConfigPlugIn(ctrl, "zyl_tok").getTraceCompId());

  ZylClConfigFilter filter(ctrl, "StwIgnAllUpCs");
  ASSERT_EQ(0u, filter.init());
  // The variable still holds 64000 from the read before, so the 1 proves that the filter section
  // was read.
  ASSERT_EQ(0u, filter.extractValue("MinUpperCaseTokenLength", pool));
  EXPECT_EQ(1u, pool);
}

TEST_F(ZylMasterConfig, ThesaurusSectionAndAssignValue) {
  // The bytes are kept to show at the end of the test that assigning values wrote nothing back to
  // disk.
  const std::string before = readFileBytes(file_);
  ZylClConfigCtrl ctrl;
  ASSERT_EQ(0u, ctrl.init(file_.c_str(), "QUERY:LING"));
  // createSectionHeader is static and needs no control: it puts the prefix before the type name
  // and leaves the case of the name as given.
  EXPECT_EQ("ZYL_AnnotationType:ZYL_ThesaurusEntry",
            ZylClConfigTypes::createSectionHeader("ZYL_ThesaurusEntry"));
  ZylClConfigTypes thes(ctrl, "ZYL_ThesaurusEntry");
  ASSERT_EQ(0u, thes.init());
  std::string text = "unchanged";
  ASSERT_EQ(0u, thes.extractValue("ThesBaseName", text));
  EXPECT_EQ("kovthes", text);
  int32_t depth = 0;
  ASSERT_EQ(0u, thes.extractValue("Depth", depth));
  EXPECT_EQ(1, depth);
  // A failed extraction must leave the output argument as it was, so callers can preset a default.
  // The text is set back to a marker value first, and the number 77 below checks the same for the
  // integer overload.
  text = "unchanged";
  EXPECT_EQ(ZYL_ERR_CONFIG_KEY_NOT_FOUND, thes.extractValue("ThesPath", text));  // commented out
  EXPECT_EQ(ZYL_ERR_CONFIG_KEY_NOT_FOUND, thes.extractValue("RelationName", text));
  EXPECT_EQ("unchanged", text);
  uint32_t number = 77;
  EXPECT_EQ(ZYL_ERR_CONFIG_KEY_NOT_FOUND, thes.extractValue("RelationName", number));
  EXPECT_EQ(77u, number);

  // assignValue changes the copy in memory, seen by every view of the control; the file stays.
  ASSERT_EQ(0u, thes.assignValue("RelationName", "broader"));
  // The two assignments cover both situations: RelationName was not found before and is added,
  // while "depth" finds the existing Depth in spite of its case and turns 1 into 3.
  ASSERT_EQ(0u, thes.assignValue("depth", "3"));
  // The second view is opened separately and with a lower-case name. It sees the new values
  // because both views work on the section held by the control.
  ZylClConfigTypes again(ctrl, "zyl_thesaurusentry");
  ASSERT_EQ(0u, again.init());
  ASSERT_EQ(0u, again.extractValue("RelationName", text));
  EXPECT_EQ("broader", text);
  ASSERT_EQ(0u, again.extractValue("Depth", depth));
  EXPECT_EQ(3, depth);
  // The changed mark is kept for each section, so the assignment marks the thesaurus section and
  // leaves the one of ZYL_JUX alone. findSection gives a pointer, and here both names are known to
  // exist.
  EXPECT_TRUE(ctrl.findSection("ZYL_AnnotationType:ZYL_ThesaurusEntry")->changed);
  EXPECT_FALSE(ctrl.findSection("ZYL_PlugIn:ZYL_JUX")->changed);
  ctrl.clearChanged();
  EXPECT_FALSE(ctrl.findSection("ZYL_AnnotationType:ZYL_ThesaurusEntry")->changed);
  EXPECT_EQ(before, readFileBytes(file_));

  // A second control of the same file sees the file's values.
  ZylClConfigCtrl other;
  ASSERT_EQ(0u, other.init(file_.c_str(), "QUERY:LING"));
  ZylClConfigTypes fresh(other, "ZYL_ThesaurusEntry");
  ASSERT_EQ(0u, fresh.init());
  EXPECT_EQ(ZYL_ERR_CONFIG_KEY_NOT_FOUND, fresh.extractValue("RelationName", text));
}

TEST_F(ZylMasterConfig, MissingPartsGiveTheirCodes) {
  ZylClConfigCtrl ctrl;
  // The view may be constructed over a control that isn't loaded yet. It then answers both init()
  // and extractValue() with ZYL_ERR_CONFIG_NOT_LOADED.
  ZylClConfigPlugIn early(ctrl, "zyl_jux");
  EXPECT_EQ(ZYL_ERR_CONFIG_NOT_LOADED, early.init());
  std::string text;
  EXPECT_EQ(ZYL_ERR_CONFIG_NOT_LOADED, early.extractValue("Filename", text));

  // The file itself is sound, but it has no section for this application key. That counts as a
  // failed load, so the control must not stay half usable.
  EXPECT_EQ(ZYL_ERR_CONFIG_SECTION_NOT_FOUND, ctrl.init(file_.c_str(), "QUERY:NGRAM"));
  EXPECT_FALSE(ctrl.isLoaded());
  EXPECT_EQ(ZYL_ERR_CONFIG_NO_APPLICATION_KEY, ctrl.init(file_.c_str(), ""));
  EXPECT_EQ(ZYL_ERR_CONFIG_FILE_NOT_FOUND, ctrl.init((dir_.path() + "none.tcf").c_str(), "UPDATE:LING"));
  // A null file name is answered with the same code as a file that doesn't exist.
  EXPECT_EQ(ZYL_ERR_CONFIG_FILE_NOT_FOUND, ctrl.init(nullptr, "UPDATE:LING"));
  // The directory exists but can't be read as a file, so the code is the one for reading and not
  // the one for a missing file.
  EXPECT_EQ(ZYL_ERR_CONFIG_FILE_READ, ctrl.init(dir_.path().c_str(), "UPDATE:LING"));

  // The same control is used again after the failed calls, so a failure must not block a later
  // init().
  ASSERT_EQ(0u, ctrl.init(file_.c_str(), "UPDATE:PREC"));
  ZylClConfigPlugIn missing(ctrl, "zyl_none");
  EXPECT_EQ(ZYL_ERR_CONFIG_SECTION_NOT_FOUND, missing.init());
  // After a failed init() the view is not open, and reading and assigning both say so. countValues
  // has no way to return a code and gives 0 instead.
  EXPECT_EQ(ZYL_ERR_CONFIG_SECTION_NOT_OPEN, missing.extractValue("Filename", text));
  EXPECT_EQ(ZYL_ERR_CONFIG_SECTION_NOT_OPEN, missing.assignValue("Filename", "x"));
  EXPECT_EQ(0u, missing.countValues("Filename"));
  ZylClConfigAppl app(ctrl);
  // A loaded control is not enough: the view refuses to read until its own init() has found the
  // section.
  EXPECT_EQ(ZYL_ERR_CONFIG_SECTION_NOT_OPEN, app.extractValue("Normalize", text));  // before init
  ASSERT_EQ(0u, app.init());
  // The flag starts as true so that the false read from the file is visible as a change.
  bool flag = true;
  ASSERT_EQ(0u, app.extractValueAsBool("Normalize", flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(ZYL_ERR_CONFIG_KEY_NOT_FOUND, app.extractValueAsBool("NormalizeUmlauts", flag));
  uint32_t number = 5;
  // FilterSet does exist but its text is no number. That is told apart from a missing key, and the
  // preset 5 stays.
  EXPECT_EQ(ZYL_ERR_CONFIG_INVALID_VALUE, app.extractValue("FilterSet", number));
  EXPECT_EQ(5u, number);
}

// Files from an index directory: each damage gives its code, never a crash, and nothing stays
// loaded.
TEST(ZylConfigFile, DamagedFilesGiveTheirCodes) {
  const std::string app = "[ZYL_Application:UPDATE]\n";
  const std::string ok = app + "PlugInSequence\t= zyl_tok\n";
  struct Case {
    const char *name;
    std::string text;
    uint32_t code;
    // The line that the error text has to name, or 0 where no line is checked, as with a sound
    // file or an error of the whole file.
    unsigned line;
  } cases[] = {
      {"well formed", ok, 0, 0},
      {"CRLF lines", "[ZYL_Application:UPDATE]\r\nA\t= 1\r\n", 0, 0},
      {"comments only besides", "; note\n" + ok + "; key\t= 1\n", 0, 0},
      {"long line", ok + "Key\t= " + std::string(260, 'x') + "\n", ZYL_ERR_CONFIG_LINE_TOO_LONG, 3},
      {"missing bracket", ok + "[ZYL_PlugIn:ZYL_TOK\n", ZYL_ERR_CONFIG_SECTION_BRACKET, 3},
      {"NUL byte", app + "Key\t= a" + std::string(1, '\0') + "b\n", ZYL_ERR_CONFIG_NUL_BYTE, 2},
      {"cut file", ok + "Filename\t= kovt", ZYL_ERR_CONFIG_FILE_CUT, 3},
      {"cut in a section line", ok + "[ZYL_Plu", ZYL_ERR_CONFIG_FILE_CUT, 3},
      {"line without '='", ok + "Filename kovtoknz\n", ZYL_ERR_CONFIG_INVALID_LINE, 3},
      {"option before a section", "Key\t= 1\n" + ok, ZYL_ERR_CONFIG_MISPLACED_LINE, 1},
      {"leading white space", ok + "  Key\t= 1\n", ZYL_ERR_CONFIG_MISPLACED_LINE, 3},
      {"empty section name", ok + "[]\n", ZYL_ERR_CONFIG_INVALID_NAME, 3},
      {"long section name", ok + "[" + std::string(81, 's') + "]\n", ZYL_ERR_CONFIG_INVALID_NAME, 3},
      {"no application", "[ZYL]\n", ZYL_ERR_CONFIG_SECTION_NOT_FOUND, 0},
      {"empty file", "", ZYL_ERR_CONFIG_SECTION_NOT_FOUND, 0},
      {"too large", ok + std::string(ZylClConfigCtrl::kMaxFileSize, '\n'),
       ZYL_ERR_CONFIG_FILE_TOO_LARGE, 0},
  };
  KovTempDir dir("zylbad");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.path() + "kovzyl.tcf";
    // The same file name is written again in each round, while the control is new, so no state of
    // an earlier case can hide a wrong result.
    writeFileBytes(file, c.text);
    ZylClConfigCtrl ctrl;
    EXPECT_EQ(c.code, ctrl.init(file.c_str(), "UPDATE"));
    EXPECT_EQ(c.code == 0, ctrl.isLoaded());
    EXPECT_EQ(c.code, ctrl.getErrorInfo().getErrorCode());
    if (c.line) {
      EXPECT_NE(std::string::npos,
                ctrl.getErrorInfo().getText().find("line " + std::to_string(c.line)))
          << ctrl.getErrorInfo().getText();
    }
  }
}

TEST(ZylConfigValues, Parsers) {
  // 3008 is the code the parsers give for text they refuse, and v then still has to be 0, its
  // value before the call. The range ends at 4294967295: one more is refused and doesn't wrap
  // round to 0. A leading blank is accepted, a sign or trailing letters are not.
  struct UnsignedCase {
    const char *text;
    uint32_t code, value;
  } unsignedCases[] = {
      {" 64000", 0, 64000}, {"4294967295", 0, 4294967295u}, {"4294967296", 3008, 0},
      {"-1", 3008, 0},      {"", 3008, 0},                  {"12a", 3008, 0},
      {"99999999999999999999", 3008, 0},
  };
  for (const UnsignedCase &c : unsignedCases) {
    SCOPED_TRACE(c.text);
    uint32_t v = 0;
    EXPECT_EQ(c.code, ZylClConfigBase::parseUnsigned(c.text, v));
    EXPECT_EQ(c.value, v);
  }
  // One sign is allowed, plus or minus, and a digit has to follow it. INT32_MIN is accepted
  // although its positive counterpart 2147483648 is out of range.
  struct SignedCase {
    const char *text;
    uint32_t code;
    int32_t value;
  } signedCases[] = {
      {"-1", 0, -1},          {"+7", 0, 7},       {"-2147483648", 0, INT32_MIN},
      {"2147483648", 3008, 0}, {"-", 3008, 0},    {"--1", 3008, 0}, {"8", 0, 8},
  };
  for (const SignedCase &c : signedCases) {
    SCOPED_TRACE(c.text);
    int32_t v = 0;
    EXPECT_EQ(c.code, ZylClConfigBase::parseSigned(c.text, v));
    EXPECT_EQ(c.value, v);
  }
  // The words are compared without regard to case and in full, so "tru" is refused, and of the
  // numbers 2 is refused while 0 and 1 are read.
  struct BoolCase {
    const char *text;
    uint32_t code;
    bool value;
  } boolCases[] = {
      {"yes", 0, true}, {"TRUE", 0, true}, {"On", 0, true},   {"1", 0, true},
      {"no", 0, false}, {"false", 0, false}, {"0", 0, false}, {"tru", 3008, false},
      {"", 3008, false}, {"2", 3008, false},
  };
  for (const BoolCase &c : boolCases) {
    SCOPED_TRACE(c.text);
    bool v = false;
    EXPECT_EQ(c.code, ZylClConfigBase::parseBool(c.text, v));
    EXPECT_EQ(c.value, v);
  }
  // The text is split at the commas and each part is trimmed at its ends: " a" gives "a", the
  // blank middle part stays as an empty value, and "b c " keeps its inner blank. A text of blanks
  // alone gives no value at all, not one empty value.
  EXPECT_EQ((std::vector<std::string>{"a", "", "b c"}), ZylClConfigBase::splitValues(" a, ,b c "));
  EXPECT_TRUE(ZylClConfigBase::splitValues("  ").empty());
}

TEST(ZylConfigFuzz, ReplayCorpus) {
  const std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/zylconfig/";
  // The result has to be at least 3, so a fixture directory that yields nothing to replay makes
  // the test fail.
  EXPECT_GE(kovReplayCorpus(dir, zylConfigFuzzEntry, KovReplayCuts::Every), 3u);
}

}  // namespace
