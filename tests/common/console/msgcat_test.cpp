// Message catalogues: insert substitution, the string-table fall-back, the message module and
// the plain-function interface.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/console/msgcat.h"
#include "programs/toolmsg/toolmsg.h"
#include "tests/support/testutil.h"

namespace {
std::string replace(const char *tmpl, std::initializer_list<const char *> ins,
                    unsigned long size = 2048) {
  const char *arr[10] = {};
  size_t i = 0;
  for (const char *s : ins) arr[i++] = s;
  std::string dst(size + 1, 'Z');
  unsigned long n = OsClMessage::replaceVars(&dst[0], size, tmpl, arr, 10);
  EXPECT_EQ(dst[n], '\0');
  return std::string(dst.c_str());
}

// A small table: 0 signature, 1..5 texts, 6 closing.
const char *const kTable[] = {
    "[QLB_MSGTAB_SINGATURE] 6",
    "first",
    "%% and %1 and %2",
    "ten=%10 one=%1",
    "",
    nullptr,
    "[QLB_MSGTAB_SINGATURE]",
};
}  // namespace

TEST(ReplaceVars, InsertRules) {
  struct Case {
    const char *name;
    const char *tmpl;
    std::initializer_list<const char *> ins;
    const char *expected;
  } cases[] = {
      {"percent", "100%% sure", {}, "100% sure"},
      {"two inserts", "%% and %1 and %2", {"a", "b"}, "% and a and b"},
      {"missing insert", "%1-%2", {"a"}, "a-???"},
      {"tenth", "%10|%1", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten|1"},
      {"above count", "%11", {"a"}, "???"},
      {"zero", "%0x", {"a"}, "???x"},
      {"sign", "%+1 %-1", {"a"}, "a ???"},
      {"white space", "% 1", {"a"}, "a"},
      {"no number", "50% off", {}, "50??? off"},
      {"trailing percent", "end%", {}, "end???"},
      {"digits skipped", "%1234", {"a"}, "???"},
      {"empty", "", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace(c.tmpl, c.ins), c.expected);
  }
}

TEST(ReplaceVars, NeverWritesPastTheSize) {
  std::string big(5000, 'x');
  EXPECT_EQ(replace("%1%1", {big.c_str()}, 10), std::string(10, 'x'));
  EXPECT_EQ(replace("abcdefghijkl", {}, 5), "abcde");
  EXPECT_EQ(replace("ab%1", {"123456"}, 5), "ab123");
  EXPECT_EQ(replace("ab%%", {}, 2), "ab");
  EXPECT_EQ(replace("anything", {}, 0), "");
}

TEST(MessageCatalog, StringTableFallBack) {
  OsClMessageCatalog cat(OsClFilename("nosuchcatalog"));
  EXPECT_FALSE(cat.hasModule());
  EXPECT_EQ(cat.getLanguage(), 0);
  EXPECT_STREQ(cat.getName(), "nosuchcatalog.DLL");

  OsClMessage none(cat, 1);
  EXPECT_FALSE(none.isLoaded());
  EXPECT_STREQ(none.getText(), "UNABLE TO LOAD MESSAGE CATALOG: nosuchcatalog.DLL");

  cat.useStringTable(kTable, 6);
  EXPECT_STREQ(OsClMessage(cat, 1).getText(), "first");
  EXPECT_STREQ(OsClMessage(cat, 2, "x", "y").getText(), "% and x and y");
  EXPECT_STREQ(OsClMessage(cat, 2, "x").getText(), "% and x and ???");
  const char *arr[10] = {"a", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, "J"};
  EXPECT_STREQ(OsClMessage(cat, 3, arr).getText(), "ten=J one=a");
  OsClMessage empty(cat, 4);
  EXPECT_TRUE(empty.isLoaded());
  EXPECT_STREQ(empty.getText(), "");
  OsClMessage nullEntry(cat, 5);  // a null entry does not load
  EXPECT_FALSE(nullEntry.isLoaded());
  OsClMessage beyond(cat, 6);     // at the count: the catalogue failure text
  EXPECT_FALSE(beyond.isLoaded());
  EXPECT_STREQ(beyond.getText(), "UNABLE TO LOAD MESSAGE CATALOG: nosuchcatalog.DLL");

  // An extension given is replaced by .DLL.
  OsClMessageCatalog named(OsClFilename("kovwmsg.dll"));
  EXPECT_STREQ(named.getName(), "kovwmsg.DLL");
}

TEST(MessageCatalog, InnerBufferAndHeapText) {
  OsClMessageCatalog cat(OsClFilename("nosuchcatalog"));
  const char *table[] = {"sig", "%1", "[QLB_MSGTAB_SINGATURE]"};
  cat.useStringTable(table, 2);
  std::string t80(80, 'a'), t81(81, 'b');
  OsClMessage m(cat, 1, t80.c_str());
  EXPECT_TRUE(m.isInInnerBuffer());
  EXPECT_EQ(m.getText(), t80);
  m.setNewMessageId(1, t81.c_str());
  EXPECT_FALSE(m.isInInnerBuffer());
  EXPECT_EQ(m.getText(), t81);

  OsClMessage copy(cat, 1, "short");
  copy = m;
  EXPECT_EQ(copy.getText(), t81);
  EXPECT_FALSE(copy.isInInnerBuffer());
  OsClMessage small(cat, 1, "tiny");
  copy = small;
  EXPECT_TRUE(copy.isInInnerBuffer());
  EXPECT_STREQ(copy.getText(), "tiny");
  EXPECT_TRUE(copy.isLoaded());

  // A text beyond the work buffer is cut at 2048 characters.
  std::string huge(3000, 'h');
  m.setNewMessageId(1, huge.c_str());
  EXPECT_EQ(std::strlen(m.getText()), 2048u);
}

TEST(MessageCatalog, ModuleHoldsTheConsoleBlockOfTheToolsTable) {
  OsClMessageCatalog cat;  // the default catalogue, zprmsg25
  ASSERT_TRUE(cat.hasModule()) << "libzprmsg25.so not found beside the tests or in ../lib";
  EXPECT_EQ(cat.getLanguage(), 1033);
  OsClMessageCatalog table(OsClFilename("nosuchcatalog"));
  table.useStringTable(toolMessageTable, TOOL_MESSAGE_COUNT);
  for (unsigned long n = TOOL_CONSOLE_MESSAGE_BASE; n <= 2865; ++n) {
    SCOPED_TRACE(n);
    OsClMessage m(cat, n, "a", "b");
    EXPECT_TRUE(m.isLoaded());
    EXPECT_STREQ(m.getText(), OsClMessage(table, n, "a", "b").getText());
  }
  // The module formats with the same insert rules.
  EXPECT_STREQ(OsClMessage(cat, TOOL_CONSOLE_MESSAGE_BASE + 1, "a", "b").getText(),
               "Percent:% Arg1:a Arg2:b Arg3:??? Arg4:??? Arg5:??? Arg6:??? Arg7:??? "
               "Arg8:??? Arg9:??? Arg10:???");
  OsClMessage missing(cat, 7);
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_STREQ(missing.getText(), "UNABLE TO LOAD MESSAGE #7 FROM CATALOG: zprmsg25.DLL");
  // Beside a loaded module the string table serves only the numbers the module lacks.
  cat.useStringTable(kTable, 6);
  EXPECT_TRUE(OsClMessage(cat, 1).isLoaded());
  EXPECT_STREQ(OsClMessage(cat, 1).getText(), "first");
  cat.useStringTable(toolMessageTable, TOOL_MESSAGE_COUNT);
  EXPECT_STREQ(OsClMessage(cat, TOOL_CONSOLE_MESSAGE_BASE + 1, "a", "b").getText(),
               "Percent:% Arg1:a Arg2:b Arg3:??? Arg4:??? Arg5:??? Arg6:??? Arg7:??? "
               "Arg8:??? Arg9:??? Arg10:???");
}

TEST(ToolMessageTable, Layout) {
  EXPECT_STREQ(toolMessageTable[0], "[QLB_MSGTAB_SINGATURE] 2866");
  EXPECT_STREQ(toolMessageTable[TOOL_MESSAGE_COUNT], "[QLB_MSGTAB_SINGATURE]");
  EXPECT_STREQ(toolMessageTable[TOOL_MSG_ERROR_CODE], "Error code");
  EXPECT_STREQ(toolMessageTable[TOOL_MSG_FATAL_ERROR], "A fatal error occurred");
  EXPECT_STREQ(toolMessageTable[2628], "[QLB-LIBRARY]");
  EXPECT_STREQ(toolMessageTable[2865], "[QLB-LIBRARY]");
  EXPECT_STREQ(toolMessageTable[2627 + 59], "INIFILE_INVAL_SECTION");
  EXPECT_STREQ(toolMessageTable[2627 + 114], "HARDWARE_NOT_SUPPORTED");
  EXPECT_STREQ(toolMessageTable[2627 + 131], "PANIC");
  EXPECT_STREQ(toolMessageTable[2627 + 40], "?");
  // The engine block comes from the engine's message texts; numbers without a message read "?".
  EXPECT_EQ(std::string(toolMessageTable[1]).rfind("G_OUT_OF_STORAGE ", 0), 0u);
  EXPECT_STREQ(toolMessageTable[2150], "?");
}

TEST(MessageCatalogFunctions, OpenAttachGetClose) {
  EXPECT_EQ(osMsgCatOpen("nosuchcatalog"), nullptr);

  OsMsgCatHandle t = osMsgCatOpenOrUseStringTable("nosuchcatalog", kTable, 6);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(osMsgCatGet(t, 1), "first");
  EXPECT_STREQ(osMsgCatGetVar(t, 2, "x", "y"), "% and x and y");
  // The list ends at the first null: "z" is not taken as %2.
  EXPECT_STREQ(osMsgCatGetVar(t, 2, "x", nullptr, "z"), "% and x and ???");
  EXPECT_TRUE(osMsgCatIsValid(t, 1));
  EXPECT_FALSE(osMsgCatIsValid(t, 6));
  EXPECT_EQ(osMsgCatGetLanguage(t), 0);
  osMsgCatClose(t);
  osMsgCatClose(nullptr);

  OsMsgCatHandle m = osMsgCatOpen("zprmsg25");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(osMsgCatGet(m, 2630), "YES");
  EXPECT_EQ(osMsgCatGetLanguage(m), 1033);
  osMsgCatClose(m);

  OsClMessageCatalog own;
  OsMsgCatHandle a = osMsgCatOpenAttach(own);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(osMsgCatGet(a, 2631), "NO");
  osMsgCatClose(a);  // the catalogue stays
  EXPECT_TRUE(own.hasModule());
  OsClMessageCatalog missing(OsClFilename("nosuchcatalog"));
  EXPECT_EQ(osMsgCatOpenAttach(missing), nullptr);
}

namespace {
// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

private:
  std::string name_, old_;
  bool had_ = false;
};
}  // namespace

// Opening a catalogue under a locale with a decimal comma leaves numbers in the C locale: "1.5"
// still reads as one and a half and prints as "1.5". The German locale is compiled into a
// private folder (LOCPATH), so the test needs no installed locale.
TEST(MessageCatalog, OpeningKeepsNumbersInTheCLocale) {
  KovTempDir dir("kovlocale");
  const std::string compile = "localedef -i de_DE -f ISO-8859-1 " + dir.path() +
                              "de_DE.ISO-8859-1 >/dev/null 2>&1";
  if (std::system(compile.c_str()) != 0 || !fileExists(dir.path() + "de_DE.ISO-8859-1"))
    GTEST_SKIP() << "localedef could not build a German locale here";
  {
    ScopedEnv path("LOCPATH", dir.path().c_str());
    ScopedEnv all("LC_ALL", "de_DE.ISO-8859-1");
    OsClMessageCatalog catalog;
    // The text categories follow the environment; the numeric one does not.
    const char *ctype = std::setlocale(LC_CTYPE, nullptr);
    EXPECT_STREQ(ctype, "de_DE.ISO-8859-1");
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    EXPECT_STREQ(printed, "1.5");
  }
  std::setlocale(LC_ALL, "C");
}
