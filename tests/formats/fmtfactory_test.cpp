// kovfmtdump's factory mode: one sample per format read through kovdlfs and the parser factory.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/testutil.h"

namespace {

std::string runDump(const std::string &args, std::string *err, int &exitCode) {
  std::string errFile = *err;
  std::string cmd = std::string(KOVFMTDUMP) + " " + args + " 2>" + errFile;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  *err = readFileBytes(errFile);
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

} // namespace
