// The text-analysis master configuration: the master's text, the type copies, the keys.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/console/inifile.h"
#include "services/config/zylconfig.h"
#include "test_util.h"

namespace {
// Creates the master configuration in temporary directories, copies it for single index types, and
// checks the results both as raw text and as read back through the ini reader. The raw text shows
// comments, padding and line counts, which the reader drops or hides; the reader shows what a user
// of the file gets. A copy needs a master made beforehand, and it turns that type's application
// sections into sections without a type in their names. The remaining tests cover types that have
// no configuration, types that raise an error, and creating or deleting the file when one is
// already there or gone.
size_t countOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  // The search goes on one character after the last match, not behind it, so overlapping matches
  // count too: "aa" is found twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> sectionsOf(CoClIniFile &ini) {
  std::vector<std::string> names;
  // Names are collected in file order, so comparing the list with an expected one checks the order
  // of the sections as well as their presence.
  for (CoClIniFileSectionCursor c(ini); c.isValid(); c.setToNext()) names.push_back(c.getSection());
  return names;
}
}  // namespace

TEST(ZylConfig, MasterFileHasTheTemplateText) {
  TempDir dir;
  ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(dir.location()));
  std::string text = readFile(dir.file("kovzyl.tcf"));

  // 16 sections (an empty line and the name each) and 119 option lines: 137 entries less the
  // two options with an empty value.
  EXPECT_EQ(16u * 2 + 119u, countOf(text, "\n"));
  // Position 0 means the file itself starts with the empty line that precedes each section name.
  // The first section has no options, so the next one follows directly.
  EXPECT_EQ(0u, text.find("\n[ZYL]\n\n[ZYL_Application:UPDATE:PREC]\n"
                          "PlugInSequence\t= zyl_tok, zyl_jux\n"
                          "TargetTypesSet\t= ZYL_Token, ZYL_Sentence, ZYL_Paragraph\n"));
  // These pieces are compared byte for byte, with the tabs and blanks used as padding, so
  // realigning the template breaks them even if the options read the same. Some span several lines
  // to fix the order of neighbouring options or the end of a section.
  const char *lines[] = {
      "; NormalizeUmlauts\t= no\t; not needed as normalization is disabled\n",
      "; ConvertAllUpperCaseToLowerCase\t= yes\t; not needed as case conversion is disabled\n",
      "MemPoolInstGrow   \t=  64000\t; (bytes)\n",
      "MemPoolDocBufferInitial\t=   8000\t; (bytes)\n",
      "MemPoolDocBufferGrow\t= 128000\t; (bytes)\n",
      "[ZYL_Application:QUERY:LING]\nPlugInSequence\t= zyl_tok, zyl_jux, zyl_thes, zyl_soundex\n"
      "TargetTypesSet\t= ZYL_Token, ZYL_Sentence, ZYL_Paragraph, ZYL_Lemma, ZYL_Synonym, "
      "ZYL_TokenInflectedForms, ZYL_ThesaurusEntry, ZYL_TokenSoundexString\n",
      "TraceCompId                 \t= 201\t; The trace component id for this plugin "
      "(200 < TraceCompId < 255)\n",
      "GeneratedTypesForDelayedLoad\t= ZYL_Token, ZYL_Sentence, ZYL_Paragraph, ZYL_Lemma, "
      "ZYL_Synonym, ZYL_CompoundPart, ZYL_TokenInflectedForms\n"
      "SupportedLanguagesForDelayedLoad\t= ZYL_Token:ar:he:iw:ja:th:ko:zh_traditional:"
      "zh_simplified, ZYL_Sentence:",
      "[ZYL_PlugIn:ZYL_THES]\nFilename\t= kovthes\nDelayLoad                   \t= true\n"
      "GeneratedTypesForDelayedLoad\t= ZYL_ThesaurusEntry\n"
      "RequiredTypesForDelayedLoad \t= ZYL_Token\n",
      "MinUpperCaseTokenLength\t= 1\t; all uppercase tokens with length >=1 are exceptions\n",
      "[ZYL_AnnotationType:ZYL_ThesaurusEntry]\n; ThesPath\t= $(DICTPATH)\n"
      "ThesBaseName\t= kovthes\nDepth       \t= 1\n",
      "GenerateSoundex       \t= false\t; must be disabled initially\n\n[EndOfFile]\n",
  };
  for (const char *l : lines) {
    SCOPED_TRACE(l);
    EXPECT_NE(std::string::npos, text.find(l));
  }
  EXPECT_EQ(2u, countOf(text, "RequiredTypesForDelayedLoad"));  // not in the JUX section
  EXPECT_EQ(0u, countOf(text, "RelationName"));
  // The last match must start 13 characters before the end, the length of the searched text, so
  // nothing may follow the closing section.
  EXPECT_EQ(text.size() - std::strlen("\n[EndOfFile]\n"), text.rfind("\n[EndOfFile]\n"));

  // Read back, the commented-out options are gone and the padding of keys and values too.
  CoClIniFile ini(OsClFilename(dir.file("kovzyl.tcf").c_str()));
  ASSERT_EQ(1, ini.load());
  // Selects the section that the getOption calls below look in.
  ASSERT_EQ(1, ini.getSection("ZYL_Application:UPDATE:PREC"));
  const char *v = nullptr;
  EXPECT_EQ(0, ini.getOption("NormalizeUmlauts", v));
  ASSERT_EQ(1, ini.getOption("MemPoolInstGrow", v));
  EXPECT_STREQ("64000", v);
}

TEST(ZylConfig, TypeCopyHoldsItsApplicationSections) {
  TempDir master, index;
  ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(master.location()));
  // The destination comes first and the source second; swapping them would look for the master in
  // the empty index directory.
  ASSERT_EQ(1, QSXZylConfigFile::copyZylMasterConfigFile(index.location(), master.location(),
                                                         QSX_LING));
  CoClIniFile ini(OsClFilename(index.file("kovzyl.tcf").c_str()));
  ASSERT_EQ(1, ini.load());
  // The master's 16 sections become 12: the ten that belong to no type stay, and of the six
  // application sections only the two for LING remain, with ":LING" cut from their names.
  std::vector<std::string> expected = {
      "ZYL", "ZYL_Application:UPDATE", "ZYL_Application:QUERY", "ZYL_PlugIn:ZYL_TOK",
      "ZYL_PlugIn:ZYL_JUX", "ZYL_PlugIn:ZYL_THES", "ZYL_PlugIn:ZYL_SOUNDEX",
      "ZYL_Filter:STWUSEALLUPCS", "ZYL_Filter:STWIGNALLUPCS",
      "ZYL_AnnotationType:ZYL_ThesaurusEntry", "ZYL_AnnotationType:ZYL_Token", "EndOfFile"};
  EXPECT_EQ(expected, sectionsOf(ini));

  const char *v = nullptr;
  ASSERT_EQ(1, ini.getSection("ZYL_Application:UPDATE"));
  ASSERT_EQ(1, ini.getOption("TargetTypesSet", v));
  EXPECT_STREQ("ZYL_Token, ZYL_Sentence, ZYL_Paragraph, ZYL_Lemma, ZYL_CompoundPart", v);
  ASSERT_EQ(1, ini.getOption("MemPoolDocBufferInitial", v));
  EXPECT_STREQ("96000", v);
  ASSERT_EQ(1, ini.getSection("ZYL_Application:QUERY"));
  ASSERT_EQ(1, ini.getOption("TargetTypesSet", v));
  EXPECT_STREQ("ZYL_Token, ZYL_Sentence, ZYL_Paragraph, ZYL_Lemma, ZYL_Synonym, "
               "ZYL_TokenInflectedForms, ZYL_ThesaurusEntry, ZYL_TokenSoundexString", v);
  ASSERT_EQ(1, ini.getSection("ZYL_PlugIn:ZYL_JUX"));
  const char *comment = nullptr;
  // This form also hands back the comment behind the value, which shows that comments survive the
  // copy; the text comes without its semicolon.
  ASSERT_EQ(1, ini.getOption("ReplyBufferSizeKB", v, comment));
  EXPECT_STREQ("64", v);
  EXPECT_STREQ("The size (in KB) of the JUX reply buffer", comment);

  // The NORM copy takes the NORM sections.
  TempDir norm;
  ASSERT_EQ(1, QSXZylConfigFile::copyZylMasterConfigFile(norm.location(), master.location(),
                                                         QSX_NORM));
  CoClIniFile n(OsClFilename(norm.file("kovzyl.tcf").c_str()));
  ASSERT_EQ(1, n.load());
  ASSERT_EQ(1, n.getSection("ZYL_Application:UPDATE"));
  ASSERT_EQ(1, n.getOption("FilterSet", v));
  // The section is called the same in every copy, so only an option's value can show which type's
  // master section it was taken from.
  EXPECT_STREQ("StwIgnAllUpCs", v);
}

TEST(ZylConfig, TypesWithoutConfigurationAndErrors) {
  TempDir master, index;
  ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(master.location()));
  // A type that needs no configuration counts as success, yet no file is written. The index
  // directory must still be unused here, or the check for the missing file would mean nothing.
  EXPECT_EQ(1, QSXZylConfigFile::copyZylMasterConfigFile(index.location(), master.location(),
                                                         QSX_VLT));
  EXPECT_FALSE(fileExists(index.file("kovzyl.tcf")));
  EXPECT_EQ(118u, errorIdOf([&] {
              QSXZylConfigFile::copyZylMasterConfigFile(index.location(), master.location(),
                                                        QSX_DUAL);
            }));
  // A missing master gives 0.
  TempDir empty;
  EXPECT_EQ(0, QSXZylConfigFile::copyZylMasterConfigFile(index.location(), empty.location(),
                                                         QSX_PREC));

  // Three outcomes by type number: 1, 3 and 7 have keys, 0, 5, 6 and 9 give a null pointer without
  // an error, and 2 and 4 raise error 118.
  struct Case {
    unsigned type;
    const char *update;
    const char *query;
    unsigned long error;
  } cases[] = {{1, "UPDATE:LING", "QUERY:LING", 0}, {3, "UPDATE:PREC", "QUERY:PREC", 0},
               {7, "UPDATE:NORM", "QUERY:NORM", 0}, {0, nullptr, nullptr, 0},
               {5, nullptr, nullptr, 0},            {6, nullptr, nullptr, 0},
               {9, nullptr, nullptr, 0},            {2, nullptr, nullptr, 118},
               {4, nullptr, nullptr, 118}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    QSXIndexType t = static_cast<QSXIndexType>(c.type);
    if (c.error) {
      EXPECT_EQ(c.error, errorIdOf([&] { QSXZylConfigFile::getZylConfigAppKeyForMasterUpdate(t); }));
      EXPECT_EQ(c.error, errorIdOf([&] { QSXZylConfigFile::getZylConfigAppKeyForMasterQuery(t); }));
      // The calls below run outside errorIdOf, so a type that raises an error must not reach them.
      continue;
    }
    const char *u = QSXZylConfigFile::getZylConfigAppKeyForMasterUpdate(t);
    const char *q = QSXZylConfigFile::getZylConfigAppKeyForMasterQuery(t);
    // EXPECT_STREQ takes two null pointers as equal but null and "" as different, so the types
    // without a key must return null, not an empty text.
    EXPECT_STREQ(c.update, u);
    EXPECT_STREQ(c.query, q);
  }
  EXPECT_STREQ("kovzyl.tcf", QSXZylConfigFile::getZylConfigFileName());
  // These take no type, since a copy holds one type only; they match the shortened section names,
  // such as "ZYL_Application:UPDATE".
  EXPECT_STREQ("UPDATE", QSXZylConfigFile::getZylConfigAppKeyForIndexUpdate());
  EXPECT_STREQ("QUERY", QSXZylConfigFile::getZylConfigAppKeyForIndexQuery());
}

TEST(ZylConfig, IfRequiredLeavesAnExistingFileAndDeleteRemovesIt) {
  TempDir dir;
  writeFile(dir.file("kovzyl.tcf"), "[mine]\n");
  // Here 0 means that a file was found and left alone, and 1 below that one was created.
  EXPECT_EQ(0, QSXZylConfigFile::createZylMasterConfigFileIfRequired(dir.location()));
  EXPECT_EQ("[mine]\n", readFile(dir.file("kovzyl.tcf")));
  // Deleting reports the other way round from creating: 0 is success, and the second call gives
  // another value because the file is gone. The creation that follows depends on that removal.
  EXPECT_EQ(0, QSXZylConfigFile::deleteZylConfigFile(dir.location()));
  EXPECT_NE(0, QSXZylConfigFile::deleteZylConfigFile(dir.location()));
  EXPECT_EQ(1, QSXZylConfigFile::createZylMasterConfigFileIfRequired(dir.location()));
  EXPECT_NE(std::string::npos, readFile(dir.file("kovzyl.tcf")).find("[EndOfFile]"));
}
