// kovfmtdump's factory mode: one sample per format read through kovdlfs and the parser factory.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/formats/fmtdumprun.h"
#include "tests/support/testutil.h"

namespace {

// Runs kovfmtdump with its standard error in the file `*err`, then replaces `*err` with what
// the tool wrote there.
std::string runDump(const std::string &args, std::string *err, int &exitCode) {
  std::string out = runFmtDump(args, exitCode, *err);
  *err = readFileBytes(*err);
  return out;
}

TEST(FmtDumpFactory, OneSamplePerFormatThroughTheFactory) {
  KovTempDir dir;
  struct Case {
    const char *reader;
    const char *file;
    std::string bytes;
    const char *expectOut;
    const char *expectErr;
    int exitCode;
  } cases[] = {
      {"text", "a.txt", "plain words\n", "plain words", "format 14 reason CD099", 0},
      {"text", "b.txt", "<HtMl><body>tagged words</body>", "tagged words",
       "format 4162 reason CD099", 0},
      {"rtf", "c.rtf", "{\\rtf1 rich words}", "rich words", "format 4100 reason CD099", 0},
      {"rtf", "d.rtf", "no signature", "", "format 4100 reason CD192", 1},
      {"html", "e.htm", "words only", "words only", "format 4162 reason CD099", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir.path() + c.file;
    writeFileBytes(path, c.bytes);
    std::string err = dir.path() + "err.txt";
    int code = -1;
    std::string out = runDump(std::string("-F ") + c.reader + " '" + path + "'", &err, code);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_NE(out.find(c.expectOut), std::string::npos) << out;
    EXPECT_NE(err.find(c.expectErr), std::string::npos) << err;
  }
}

TEST(FmtDumpFactory, EveryGoldenFixtureReadsTheSameThroughTheFactory) {
  // Each fixture "<name>.<reader>[.<ccsid>]" with a golden print, as a document configured with
  // its reader's format (and the model "<name>.ini" when there is one): recognition must keep
  // the format, and the paragraphs must be those of the reader run directly.
  const std::string dir = std::string(KOV_FIXTURE_DIR) + "/formats/";
  KovTempDir tmp;
  std::set<unsigned> formats;
  for (const std::string &name : dirEntries(dir)) {
    size_t dot = name.find('.');
    if (dot == std::string::npos || !fileExists(dir + name + ".print")) continue;
    std::string rest = name.substr(dot + 1);
    std::string reader = rest.substr(0, rest.find('.'));
    if (reader == "lines") continue; // a test reader without a format of its own
    std::string options = rest.find('.') == std::string::npos ? "" : " -c " + rest.substr(rest.find('.') + 1);
    std::string model = dir + name.substr(0, dot) + ".ini";
    if (fileExists(model)) options += " -m " + model;
    SCOPED_TRACE(name);
    std::string err = tmp.path() + "err.txt";
    int code = -1;
    std::string out = runDump("-F" + options + " " + reader + " " + dir + name, &err, code);
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(out, readFileBytes(dir + name + ".print"));
    unsigned format = 0;
    if (std::sscanf(err.c_str(), "format %u", &format) == 1) formats.insert(format);
  }
  // One sample for every format that has a parser.
  EXPECT_EQ(formats, (std::set<unsigned>{0x0002, 0x000B, 0x000E, 0x0010, 0x0011, 0x1001, 0x1002,
                                         0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1042,
                                         0x1043}));
}

} // namespace
