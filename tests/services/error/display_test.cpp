// The return-code display on a console whose messages come from a program table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/console/consoleui.h"
#include "services/error/display.h"
#include "services/error/exception.h"

namespace {

TEST(QsxDisplay, ExceptionShowsTextAndErrorCode) {
  std::vector<const char *> table(2867, "?");
  table[0] = "[QLB_MSGTAB_SINGATURE] 2866";
  table[2866] = "[QLB_MSGTAB_SINGATURE]";
  table[2640] = "A fatal error occurred";
  table[2372] = "Error code";
  const char *argv[] = {"prog", nullptr};
  std::ostringstream out;  // outlives the console, which flushes its stream when it ends
  CoClConsoleUI ui(OsClFilename("kov_no_such_module"), 2628, 1, argv);
  ui.useStringTable(table.data(), 2866);
  ui.init();
  ui.setOutputStream(out);
  QSXException e(1000, "kovmastr.dat");
  qsxDisplayException(ui, e);
  std::string s = out.str();
  size_t label = s.find("A fatal error occurred");
  size_t code = s.find("Error code");
  ASSERT_NE(std::string::npos, label) << s;
  ASSERT_NE(std::string::npos, code) << s;
  EXPECT_LT(label, code);
  EXPECT_NE(std::string::npos, s.find("G_FILE_OPEN_ERROR", label)) << s;
  EXPECT_NE(std::string::npos, s.find("1000", code)) << s;
}

} // namespace
