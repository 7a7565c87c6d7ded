// kovfmtdump against golden prints: every fixture "<name>.<reader>[.<ccsid>]" in
// tests/fixtures/formats/ (with the document model "<name>.ini" when there is one) is run
// through the tool, in one segment and in 3-byte segments loaded in 5-byte blocks, and compared
// with "<fixture>.print"; the item-stream output of the tool carries the same paragraphs.
#include <gtest/gtest.h>

#include <string>

#include "tests/formats/fmtdumprun.h"
#include "tests/support/testutil.h"

namespace {

bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string kDir = std::string(KOV_FIXTURE_DIR) + "/formats/";

TEST(FmtDump, FixturesMatchTheirGoldenPrints) {
  int checked = 0;
  for (const std::string &name : dirEntries(kDir)) {
    size_t dot = name.find('.');
    if (dot == std::string::npos || endsWith(name, ".print") || endsWith(name, ".ini")) continue;
    std::string rest = name.substr(dot + 1);
    std::string reader = rest.substr(0, rest.find('.'));
    std::string options = rest.find('.') == std::string::npos ? "" : " -c " + rest.substr(rest.find('.') + 1);
    std::string golden = kDir + name + ".print";
    if (!fileExists(golden)) continue;
    std::string model = kDir + name.substr(0, dot) + ".ini";
    if (fileExists(model)) options += " -m " + model;
    SCOPED_TRACE(name);
    for (const char *segment : {"", " -s 3 -k 5"}) {
      int rc = -1;
      std::string out = runFmtDump(options + segment + " " + reader + " " + kDir + name, rc);
      EXPECT_EQ(out, readFileBytes(golden));
      EXPECT_EQ(rc, 0);
    }
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

TEST(FmtDump, ItemStreamOutputAndUsage) {
  int rc = -1;
  std::string items = runFmtDump("-b lines " + kDir + "hand.lines", rc);
  EXPECT_EQ(rc, 0);
  ASSERT_GE(items.size(), 20u);
  EXPECT_EQ(hexOf(items.substr(0, 10)), "00 05 01 9A E2 00 05 01 A4 E2");
  EXPECT_EQ(hexOf(items.substr(items.size() - 10)), "00 05 01 A4 C5 00 05 01 9A C5");
  runFmtDump("nosuchreader " + kDir + "hand.lines", rc);
  EXPECT_EQ(rc, 2);
  runFmtDump("lines", rc);
  EXPECT_EQ(rc, 2);
}

} // namespace
