// The linguistic plug-in loaded by the framework from the master configuration: zylrun with the
// linguistic update section over the fixtures' dictionaries, a lemma hook printing its calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "services/config/zylconfig.h"
#include "tests/support/testutil.h"

namespace {

TEST(JuxZylrun, UpdateLingHandsTheLemmaHookItsLemmasShortOnesToo) {
  KovTempDir dir("juxrun");
  ASSERT_FALSE(dir.path().empty());
  const std::string config = dir.file("kovzyl.tcf");
  ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(OsClFilename(config.c_str())));
  const std::string out = dir.file("out.txt");
  const std::string cmd = std::string(ZYLRUN_PATH) + " -d " KOV_FIXTURE_DIR "/dictionary/ -l " +
                          config + " UPDATE:LING en-US 'Mice were running.' > " + out;
  ASSERT_EQ(0, std::system(cmd.c_str())) << readFileBytes(out);
  const std::string text = readFileBytes(out);
  // "were" has the one lemma "be", shorter than the filter's minimum: the stop-word rule takes
  // the word as written, so the hook gets the short lemma and the token is no stop word.
  EXPECT_NE(std::string::npos, text.find("lemma 'Mice' 'mouse' 1.1.1\n")) << text;
  EXPECT_NE(std::string::npos, text.find("lemma 'running' 'run' 3.1.1\n")) << text;
  EXPECT_NE(std::string::npos, text.find("lemma 'were' 'be' 2.1.1\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("stop 'were'")) << text;
  EXPECT_NE(std::string::npos, text.find("ZYL_Token 0-3 #1 'Mice'")) << text;
  EXPECT_EQ(std::string::npos, text.find("ZYL_Lemma id")) << text;
}

}  // namespace
