// Ini-file reader and writer.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/syscalls.h"
#include "common/console/inifile.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {
class TempDir : public KovTempDir {
public:
  TempDir() : KovTempDir("kov_ini_") {}
};

// Gathers what the reader reports, as pairs of error id and line number, for comparison after the
// load. The answer field is what logError hands back to the reader: 1 lets it go on with the next
// line, 0 makes it stop.
struct ErrorLog {
  std::vector<std::pair<uint32_t, unsigned>> errors;
  int answer = 1;
};
// The user pointer is cast without a check, so the handler must be registered together with the
// address of an ErrorLog that outlives the load.
int logError(const _VeDuError &e, unsigned int line, void *user) {
  auto *log = static_cast<ErrorLog *>(user);
  EXPECT_EQ(e.errorClass, CO_INIFILE_ERROR_CLASS);
  log->errors.emplace_back(e.errorId, line);
  return log->answer;
}

// Loads `text` and answers the value and comment of section/key, or "<none>".
std::string lookup(const char *text, const char *section, const char *key,
                   std::string *comment = nullptr) {
  // The path only gives the reader a name. The text comes from loadFromText, so no file has to
  // exist.
  CoClIniFile ini(OsClFilename("/nonexistent/x.ini"));
  (void)ini.loadFromText(text, std::strlen(text));
  // getSection also makes the section current, and getOption searches the current one, so this
  // call has to come first.
  if (!ini.getSection(section)) return "<no section>";
  const char *v = nullptr, *c = nullptr;
  // Both pointers are turned into std::string copies before ini goes out of scope, so the caller
  // never holds a pointer into a destroyed reader.
  if (!ini.getOption(key, v, c)) return "<none>";
  if (comment) *comment = c;
  return v;
}
}  // namespace

TEST(IniFileReader, ValuesCommentsAndVariables) {
  setenv("KOV_INI_TEST_DIR", "/tmp/kt", 1);
  // Removed explicitly so that a value inherited from the environment cannot change the "ab"
  // expected below.
  unsetenv("KOV_INI_TEST_UNSET");
  std::string longValue(300, 'v');
  std::string longText = "[s]\nk=" + longValue + "\n";
  // The "k=" takes 2 of the 254 characters, which leaves 252 of the 300 for the value.
  std::string cutValue(252, 'v');  // a line holds 254 characters
  struct Case {
    const char *name;
    const char *text;
    const char *section;
    const char *key;
    const char *value;
    const char *comment;
  } cases[] = {
      {"variable and comment", "[Instance]\nPath = $(KOV_INI_TEST_DIR)\\x ; work dir\n",
       "Instance", "Path", "/tmp/kt\\x", "work dir"},
      {"unset variable", "[s]\nk = a$(KOV_INI_TEST_UNSET)b\n", "s", "k", "ab", ""},
      {"unclosed variable", "[s]\nk = a$(b\n", "s", "k", "a$(b", ""},
      {"quoted keeps ';'", "[s]\nk = \"a;b \" trailing ; note\n", "s", "k", "a;b ", "note"},
      {"quoted escapes", "[s]\nk = \"q\\\"\\\\\\t\\x41\\101\"\n", "s", "k", "q\"\\\tAA", ""},
      {"unterminated quote", "[s]\nk = \"abc ; no comment\n", "s", "k", "abc ; no comment", ""},
      {"single quote", "[s]\nk = 'x' ; c\n", "s", "k", "x", "c"},
      {"single quote escape", "[s]\nk = '\\t'\n", "s", "k", "\t", ""},
      {"no escapes unquoted", "[s]\nk = a\\tb\n", "s", "k", "a\\tb", ""},
      {"blanks in key vanish", "[s]\nBuffer Size = 5\n", "s", "BufferSize", "5", ""},
      {"lookup key with blanks", "[s]\nBufferSize = 5\n", "s", "Buffer Size", "5", ""},
      {"section without case", "[INSTANCE]\nk=v\n", "instance", "k", "v", ""},
      {"key without case", "[s]\nMyKey=v\n", "s", "MYKEY", "v", ""},
      {"section name with blanks", "[ a b ] tail\nk=v\n", " a b ", "k", "v", ""},
      {"comment lines skipped", "; top\n[s]\n  ; indented comment\n\n   \nk=v\n", "s", "k", "v",
       ""},
      {"empty value", "[s]\nk=\n", "s", "k", "", ""},
      {"first of equal sections", "[s]\nk=1\n[s]\nk=2\n", "s", "k", "1", ""},
      {"crlf line ends", "[s]\r\nk = v ; c\r\n", "s", "k", "v", "c"},
      {"missing key", "[s]\nk=v\n", "s", "other", "<none>", ""},
      {"missing section", "[s]\nk=v\n", "t", "k", "<no section>", ""},
      {"value cut to the line", longText.c_str(), "s", "k", cutValue.c_str(), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string comment;
    EXPECT_EQ(lookup(c.text, c.section, c.key, &comment), c.value);
    // For these two results lookup returns before it fills the comment, so there is nothing to
    // compare.
    if (std::strcmp(c.value, "<none>") != 0 && std::strcmp(c.value, "<no section>") != 0) {
      EXPECT_EQ(comment, c.comment);
    }
  }
}

TEST(IniFileReader, LongExpansionsStayWithinTheBuffer) {
  // Two references of 400 characters each expand to 800, far more than the 256 a value may have.
  std::string big(400, 'e');
  setenv("KOV_INI_TEST_BIG", big.c_str(), 1);
  const char *text = "[s]\nkey = $(KOV_INI_TEST_BIG)$(KOV_INI_TEST_BIG) ; comment text\n";
  CoClIniFile ini(OsClFilename("/nonexistent/x.ini"));
  ASSERT_EQ(1, ini.loadFromText(text, std::strlen(text)));
  ASSERT_TRUE(ini.getSection("s"));
  const char *v = nullptr, *c = nullptr;
  ASSERT_TRUE(ini.getOption("key", v, c));
  EXPECT_LE(std::strlen(v), 256u);
  // The lower bound makes sure that an expansion that is too long is cut and not dropped
  // altogether.
  EXPECT_GT(std::strlen(v), 200u);
  EXPECT_EQ(std::string(v), std::string(std::strlen(v), 'e'));
  // Key, value and comment share one limit of 260 characters, and the 3 adds a terminating null
  // for each of them. A long value therefore leaves less room for the comment.
  EXPECT_LE(std::strlen("key") + std::strlen(v) + std::strlen(c) + 3, 260u);
}

TEST(IniFileReader, TypedValues) {
  const char *text =
      "[t]\non=On\nyes=yes\none=1\nok=OK\ntrue=TRUE\nempty=\nno=no\nn=n\nru=RU\nfrag=|ON|\n"
      "off=OFF\nchar=xyz\nqchar='\\t'\nnum= 42abc\nneg=-17\nbig=99999999999999999999999\n";
  CoClIniFile ini(OsClFilename("/nonexistent/x.ini"));
  ASSERT_EQ(1, ini.loadFromText(text, std::strlen(text)));
  ASSERT_TRUE(ini.getSection("T"));
  // Only a whole token counts as true. "RU" is a part of TRUE, and "|ON|" brings its own bars and
  // would be found by a plain search in the token list, yet both must give 0. A key with an empty
  // value counts as true.
  struct B {
    const char *key;
    int expected;
  } bools[] = {{"on", 1},  {"yes", 1}, {"one", 1},  {"ok", 1},   {"true", 1}, {"empty", 1},
               {"no", 0},  {"n", 0},   {"ru", 0},   {"frag", 0}, {"off", 0}};
  for (const B &b : bools) {
    SCOPED_TRACE(b.key);
    // Starts at -1, which is neither answer, so a call that reports success without setting the
    // value is noticed.
    int v = -1;
    ASSERT_TRUE(ini.getOption(b.key, v));
    EXPECT_EQ(v, b.expected);
  }
  char ch = 0;
  ASSERT_TRUE(ini.getOption("char", ch));
  EXPECT_EQ(ch, 'x');
  // The escape is resolved before the first character is taken, so this gives a tab and not a
  // backslash.
  ASSERT_TRUE(ini.getOption("qchar", ch));
  EXPECT_EQ(ch, '\t');
  unsigned long u = 0;
  // Leading blanks are passed over and reading stops at the first character that is no digit, so "
  // 42abc" gives 42.
  ASSERT_TRUE(ini.getOption("num", u));
  EXPECT_EQ(u, 42u);
  ASSERT_TRUE(ini.getOption("big", u));
  // A number too large for the type gives the largest value and does not wrap around.
  EXPECT_EQ(u, ULONG_MAX);
  long l = 0;
  ASSERT_TRUE(ini.getOption("neg", l));
  EXPECT_EQ(l, -17);
  // A missing key leaves the output alone.
  l = 5;
  EXPECT_FALSE(ini.getOption("nothing", l));
  EXPECT_EQ(l, 5);
  EXPECT_STREQ(CoClIniFile::getStringAllTrueTokens(), "|ON|TRUE|YES|1|OK|");
}

TEST(IniFileReader, ParseErrorsReachTheHandler) {
  const char *text =
      "k=before section\n[s]\na=1\n bad=indented\nnoequals\n[broken\nb=2\n";
  ErrorLog log;
  CoClIniFile ini(OsClFilename("/nonexistent/x.ini"));
  ini.setErrorHandler(logError, &log);
  // The load still answers 1 after four errors, because the handler accepted each of them.
  EXPECT_EQ(ini.loadFromText(text, std::strlen(text)), 1);
  // Lines are counted from 1, section headers included. An option ahead of the first section is
  // reported with the same id as an indented one.
  EXPECT_EQ(log.errors, (std::vector<std::pair<uint32_t, unsigned>>{
                            {CO_INIFILE_INVAL_WHITESPACE, 1},
                            {CO_INIFILE_INVAL_WHITESPACE, 4},
                            {CO_INIFILE_INVAL_OPTION, 5},
                            {CO_INIFILE_INVAL_SECTION, 6}}));
  // Loading leaves no section current, so getSection must be called before options are looked up.
  EXPECT_EQ(ini.getCurrentSection(), nullptr);
  ASSERT_TRUE(ini.getSection("s"));
  const char *v = nullptr;
  EXPECT_TRUE(ini.getOption("b", v));  // accepted bad lines are skipped

  // A handler that answers 0 stops at the first error; what was read stays.
  ErrorLog stop;
  stop.answer = 0;
  CoClIniFile ini2(OsClFilename("/nonexistent/x.ini"));
  ini2.setErrorHandler(logError, &stop);
  const char *text2 = "[s]\na=1\nnoequals\nb=2\n";
  EXPECT_EQ(ini2.loadFromText(text2, std::strlen(text2)), 0);
  ASSERT_EQ(stop.errors.size(), 1u);
  EXPECT_EQ(stop.errors[0].second, 3u);
  ASSERT_TRUE(ini2.getSection("s"));
  EXPECT_TRUE(ini2.getOption("a", v));
  EXPECT_FALSE(ini2.getOption("b", v));
}

TEST(IniFileReader, CursorsAndFiles) {
  TempDir dir;
  std::string path = dir.file("cfg.ini");
  writeFileBytes(path, "[one]\na=1 ; c1\nb=yes\n[two]\nc=3\n");
  CoClIniFile ini(OsClFilename(path.c_str()));
  EXPECT_EQ(ini.load(), 1);
  // Headers count as lines too: two sections and three options make 5.
  EXPECT_EQ(ini.getLineCount(), 5u);
  std::vector<std::string> seen;
  for (CoClIniFileSectionCursor s(ini); s.isValid(); s.setToNext()) {
    for (CoClIniFileOptionCursor o(s); o.isValid(); o.setToNext())
      seen.push_back(std::string(s.getSection()) + "." + o.getOption() + "=" + o.getValue() +
                     ";" + o.getComment());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one.a=1;c1", "one.b=yes;", "two.c=3;"}));
  ASSERT_TRUE(ini.getSection("one"));
  // Built from the reader instead of a section cursor, it walks the current section, here "one".
  // It starts on a, so one step leads to b.
  CoClIniFileOptionCursor o(ini);
  ASSERT_TRUE(o.setToNext());
  int b = 0;
  // This overload returns the text and also stores its truth value in the argument, so "yes" sets
  // b to 1.
  EXPECT_STREQ(o.getValue(b), "yes");
  EXPECT_EQ(b, 1);
  EXPECT_TRUE(o.matches("B"));

  // A name without extension gets ".INI"; a missing file loads nothing.
  CoClIniFile noext(OsClFilename(dir.file("settings").c_str()));
  EXPECT_EQ(std::string(noext.getName()), dir.file("settings.INI"));
  EXPECT_EQ(noext.load(), 0);
  EXPECT_EQ(noext.getFirstSection(), nullptr);
}

TEST(IniFileWriter, RoundTrip) {
  TempDir dir;
  std::string path = dir.file("out.ini");
  {
    CoClIniFileSave w(OsClFilename(path.c_str()));
    EXPECT_TRUE(w.saveSection("Main", "the main part"));
    EXPECT_TRUE(w.saveOption("plain", "value", "a comment"));
    EXPECT_TRUE(w.saveOption("semi", "a;b"));
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the 'a' would become part of it.
    EXPECT_TRUE(w.saveOption("ctrl", "tab\there\x01" "a\x7f"));
    EXPECT_TRUE(w.saveOption("quote", "say \"hi\" \\ back"));
    EXPECT_TRUE(w.saveOption("lead", "  padded  "));
    EXPECT_TRUE(w.saveOption("dollar", "$(KOV_INI_TEST_HOME)/x"));
    EXPECT_TRUE(w.saveOption("startquote", "\"x"));
    EXPECT_TRUE(w.saveOption("empty", ""));
    EXPECT_TRUE(w.saveOption("chtab", '\t'));
    EXPECT_TRUE(w.saveOption("chquote", '\''));
    // An int is saved as a switch, so 7 is written as ON and reads back as 1. The L and UL
    // suffixes below select the overloads that write numbers.
    EXPECT_TRUE(w.saveOption("flag", 7));
    EXPECT_TRUE(w.saveOption("off", 0));
    EXPECT_TRUE(w.saveOption("neg", -5L));
    EXPECT_TRUE(w.saveOption("big", 4000000000UL));
    EXPECT_TRUE(w.saveOption("trailing   ", "t"));
    EXPECT_TRUE(w.saveSection("Second"));
    // The line break in the comment is written as a blank. Otherwise the rest of the comment would
    // start a new line and be read as a section header.
    EXPECT_TRUE(w.saveOption("evil", "x", "line\n[Injected]"));
    EXPECT_TRUE(w.close());
  }
  std::string text = readFileBytes(path);
  // The writer puts an empty line before a section. The slice holds 24 characters up to the end of
  // the header line and 21 of the first option.
  EXPECT_EQ(text.substr(0, 45), "\n[Main]\t; the main part\nplain\t= value\t; a com");
  // Without the quotes the reader would take everything from the semicolon on as a comment.
  EXPECT_NE(text.find("semi\t= \"a;b\"\n"), std::string::npos);
  EXPECT_NE(text.find("chtab\t= '\\t'\n"), std::string::npos);
  EXPECT_NE(text.find("flag\t= ON\n"), std::string::npos);
  // A variable reference is written as it stands and expanded when read.
  EXPECT_NE(text.find("dollar\t= $(KOV_INI_TEST_HOME)/x\n"), std::string::npos);
  // Saving an empty value answers true but writes no line, so the key is missing when the file is
  // read back.
  EXPECT_EQ(text.find("empty"), std::string::npos);
  EXPECT_EQ(text.find("\n[Injected]"), std::string::npos);

  // Set only after the file is written, so the expanded value found below can only come from
  // reading.
  setenv("KOV_INI_TEST_HOME", "/home/kov", 1);
  CoClIniFile r(OsClFilename(path.c_str()));
  ASSERT_EQ(r.load(), 1);
  ASSERT_TRUE(r.getSection("main"));
  struct Case {
    const char *key;
    const char *value;
  } cases[] = {{"plain", "value"},        {"semi", "a;b"},
               {"ctrl", "tab\there\x01" "a\x7f"}, {"quote", "say \"hi\" \\ back"},
               {"lead", "  padded  "},    {"dollar", "/home/kov/x"},
               {"startquote", "\"x"},     {"chquote", "'"},
               {"flag", "ON"},            {"off", "OFF"},
               {"neg", "-5"},             {"big", "4000000000"},
               {"trailing", "t"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    const char *v = nullptr;
    ASSERT_TRUE(r.getOption(c.key, v));
    EXPECT_STREQ(v, c.value);
  }
  char ch = 0;
  ASSERT_TRUE(r.getOption("chtab", ch));
  EXPECT_EQ(ch, '\t');
  int flag = 0;
  ASSERT_TRUE(r.getOption("flag", flag));
  EXPECT_EQ(flag, 1);
  ASSERT_TRUE(r.getOption("off", flag));
  EXPECT_EQ(flag, 0);
  const char *v = nullptr, *c = nullptr;
  ASSERT_TRUE(r.getOption("plain", v, c));
  EXPECT_STREQ(c, "a comment");
  EXPECT_FALSE(r.getOption("empty", v));
  ASSERT_TRUE(r.getSection("Second"));
  ASSERT_TRUE(r.getOption("evil", v, c));
  EXPECT_STREQ(c, "line [Injected]");
}

// A rewrite that fails part-way keeps the old file whole and reports the failure.
TEST(IniFileWriter, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.file("keep.ini");
  writeFileBytes(path, "[old]\nk=v\n");
  KovSysCallsGuard guard;
  for (int failAt = 1; failAt <= 3; ++failAt) {
    SCOPED_TRACE(failAt);
    // The replacement below captures nothing, so it can reach these counters only because they are
    // static. They keep their values between rounds and are therefore reset each time.
    static int calls;
    static int target;
    calls = 0;
    target = failAt;
    {
      CoClIniFileSave w(OsClFilename(path.c_str()));
      ASSERT_EQ(1, w.saveSection("new"));
      // At 100 bytes a write this value needs at least 50 writes, so a failure at call 1, 2 or 3
      // always comes before the whole text is out.
      ASSERT_EQ(1, w.saveOption("k", std::string(5000, 'n').c_str()));
      coSysCalls().write = [](int fd, const void *buf, size_t n) -> ptrdiff_t {
        if (++calls == target) {
          errno = ENOSPC;
          return -1;
        }
        // Takes at most 100 bytes and returns that count, so the writer must carry on with the
        // remainder and not treat the first return as the end.
        return coRealSysCalls().write(fd, buf, n > 100 ? 100 : n);  // short writes
      };
      coSysCalls().fdatasync = [](int) -> int {
        errno = EIO;
        return -1;
      };
      EXPECT_EQ(w.close(), 0);
      EXPECT_NE(w.getWriteError(), 0);
      // After a failed close the writer accepts no more options.
      EXPECT_EQ(w.saveOption("more", "x"), 0);
      // The real calls must be back before w is destroyed and before the file is read for the
      // comparison.
      guard.restore();
    }
    EXPECT_EQ(readFileBytes(path), "[old]\nk=v\n");
  }
  guard.restore();
  // No temporary is left beside the file.
  CoClIniFileSave w(OsClFilename(path.c_str()));
  ASSERT_EQ(1, w.saveSection("new"));
  EXPECT_EQ(w.close(), 1);
  EXPECT_EQ(readFileBytes(path), "\n[new]\n");
  // grep exits with 0 only when some line matches, so a result other than 0 means that no file
  // name contains kovtmp.
  std::string ls = "ls -a '" + dir.file("") + "' | grep -c kovtmp > /dev/null";
  EXPECT_NE(std::system(ls.c_str()), 0);

  // The new file is in place but its directory cannot be synced: the file counts as written.
  {
    CoClIniFileSave w2(OsClFilename(path.c_str()));
    ASSERT_EQ(1, w2.saveSection("synced"));
    // Only fsync fails here. The calls replaced in the loop were restored, so writing the file and
    // its fdatasync succeed.
    coSysCalls().fsync = [](int) -> int {
      errno = EIO;
      return -1;
    };
    EXPECT_EQ(w2.close(), 1);
    EXPECT_EQ(w2.getWriteError(), 0);
    guard.restore();
  }
  EXPECT_EQ(readFileBytes(path), "\n[synced]\n");
}

// Random lines full of the syntax's special characters never crash the reader or break the
// option buffer's bound (run under the sanitizers).
TEST(IniFileReader, RandomInputStaysInBounds) {
  setenv("KOV_INI_TEST_BIG", std::string(400, 'e').c_str(), 1);
  const char alphabet[] = "[]=;\"'\\$()xX0719 \t\r\nabKOV_INI_TEST_BIG";
  unsigned seed = 12345;
  // A small generator with a fixed seed, so a failing round can be repeated exactly. Each call
  // steps the seed and returns 15 of its bits, a number from 0 to 32767.
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 2000; ++round) {
    std::string text = "[s]\n";
    size_t len = next() % 700;
    for (size_t i = 0; i < len; ++i) text += alphabet[next() % (sizeof alphabet - 1)];
    // Every third round lengthens the last line with 800 expanded characters and a comment, then
    // repeats the whole text. The right side is built first, so the copy is of the text before
    // this addition.
    if (round % 3 == 0) text += "k=$(KOV_INI_TEST_BIG)$(KOV_INI_TEST_BIG);" + text;
    CoClIniFile ini(OsClFilename("/nonexistent/x.ini"));
    (void)ini.loadFromText(text.data(), text.size());
    for (CoClIniFileSectionCursor s(ini); s.isValid(); s.setToNext()) {
      // Section names have a limit of their own, 80 characters, apart from the 260 shared by an
      // option's three strings.
      ASSERT_LE(std::strlen(s.getSection()), 80u);
      for (CoClIniFileOptionCursor o(s); o.isValid(); o.setToNext()) {
        size_t total = std::strlen(o.getOption()) + std::strlen(o.getValue()) +
                       std::strlen(o.getComment()) + 3;
        ASSERT_LE(total, 260u) << "seed round " << round;
        ASSERT_LE(std::strlen(o.getValue()), 256u);
      }
    }
  }
}

// Replays every file of the ini reader's fuzz corpus through its fuzz entry, whole and cut at
// every length (run under the sanitizers to catch out-of-bounds reads and overflows).
TEST(IniFileFuzz, ReplayCorpus) {
  // The minimum of 4 keeps the test from passing when the corpus folder is empty and nothing was
  // replayed.
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/inifile/", coIniFileFuzzEntry,
                            KovReplayCuts::Every),
            4u);
}
