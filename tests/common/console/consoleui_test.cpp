// Console user interface: aligned lines and messages in process, and the command-line
// behaviour (exit codes, messages, usage display, quiet mode, prompts) through a small child
// program.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/console/argv.h"
#include "common/console/consoleui.h"
#include "programs/toolmsg/toolmsg.h"
#include "tests/support/testutil.h"

namespace {
// A console over the tools' table, writing into a string stream.
class ConsoleFixture : public ::testing::Test {
protected:
  // The catalogue name is one that does not exist, so message texts come from the string table.
  // The stream is set last, and what the tests print from then on can be read back through take().
  void SetUp() override {
    ui_.reset(new CoClConsoleUI(OsClFilename("nosuchcatalog"), TOOL_CONSOLE_MESSAGE_BASE, 2,
                                argv_));
    ui_->useStringTable(toolMessageTable, TOOL_MESSAGE_COUNT);
    ui_->setOutputStream(out_);
  }
  // Reading also empties the stream, so each check sees just what was printed since the last call.
  // A check that leaves it out passes its output on to the next one.
  std::string take() {
    std::string s = out_.str();
    out_.str("");
    return s;
  }
  const char *argv_[3] = {"/opt/kov/bin/kovsrch.exe", "-v", nullptr};
  // Has to stay above ui_: members are destroyed in reverse order, so the console goes before the
  // stream it writes to.
  std::ostringstream out_;
  std::unique_ptr<CoClConsoleUI> ui_;
};

struct RunResult {
  // Stays -1 when there is no temporary directory, when system() fails or when the shell does not
  // exit normally, so it cannot be taken for an exit code.
  int code = -1;
  std::string out, err;
};

// Declared here because runChild uses it ahead of its definition.
std::string shellWord(const std::string &text);

// Runs the child program with the arguments, the mode and action and the given standard input.
RunResult runChild(const std::vector<std::string> &args, const char *mode = "table",
                   const char *action = "run", const std::string &input = "") {
  KovTempDir dir("kov_console_");
  RunResult r;
  if (dir.path().empty()) return r;
  // The file is written even for an empty input, so the child then meets the end of its input at
  // once and does not wait for the terminal of the test run.
  writeFileBytes(dir.file("in"), input);
  std::string cmd = "KOV_CONSOLE_CHILD_MODE=" + std::string(mode) +
                    " KOV_CONSOLE_CHILD_ACTION=" + action + " '" KOV_CONSOLE_CHILD "'";
  // Quoting keeps the shell from treating an argument such as -? as a file pattern, so it reaches
  // the child unchanged.
  for (const std::string &a : args) cmd += " " + shellWord(a);
  cmd += " <'" + dir.file("in") + "' >'" + dir.file("out") + "' 2>'" + dir.file("err") + "'";
  int status = std::system(cmd.c_str());
  // WEXITSTATUS has a meaning only after a normal exit, which WIFEXITED checks first.
  if (status != -1 && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = readFileBytes(dir.file("out"));
  r.err = readFileBytes(dir.file("err"));
  return r;
}

// The text as one single-quoted shell word.
std::string shellWord(const std::string &text) {
  std::string w = "'";
  // A single quote cannot stand inside a single-quoted word, so the word is closed, an escaped
  // quote added and the word opened again: a'b becomes 'a'\''b'.
  for (char c : text) w += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return w + "'";
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}
}  // namespace

// The process name is the last part of argv[0] without its extension, in capitals and cut after 25
// characters; both kinds of slash end a directory. The format settings stay in force from one call
// to the next, so the order of the blocks matters: the width of 8 set in the second one still
// applies at the end.
TEST_F(ConsoleFixture, ProcessNameAndLabelledLines) {
  EXPECT_STREQ(ui_->getProcessName(), "KOVSRCH");
  const char *longArgv[] = {"C:\\dir\\averyveryverylongprogramname.exe", nullptr};
  CoClConsoleUI longName(OsClFilename("nosuchcatalog"), TOOL_CONSOLE_MESSAGE_BASE, 1, longArgv);
  EXPECT_STREQ(longName.getProcessName(), "AVERYVERYVERYLONGPROGRAMN");
  // The cursor starts behind the program name, so the first argument it finds is -v.
  CoClArgvCursor args(*ui_);
  ASSERT_TRUE(args.setToFirst());
  EXPECT_STREQ(args.getAsCString(), "-v");
  ui_->format("Error code", 302L);
  // By default the label is filled up to 36 columns: 10 for "Error code" and 26 dots.
  EXPECT_EQ(take(), "  Error code" + std::string(26, '.') + ": 302\n");

  // Style 1 puts the label at the right of its field: 8 - 3 = 5 blanks plus the indent of 2 make
  // the seven before "abc".
  ui_->setFormatStyle(1);
  ui_->setFormatWidth(8);
  ui_->format("abc", "v");
  EXPECT_EQ(take(), "       abc: v\n");
  ui_->setFormatStyle(2);
  ui_->format("abc", 'c');
  // width/2 - len/2 = 3 blanks before, 3 - 1 - 0 = 2 after.
  EXPECT_EQ(take(), "     abc  : c\n");
  ui_->setFormatStyle(0);
  ui_->setFormatFillChar('_');
  // A label longer than the width is printed in full and without fill. The type of the value picks
  // its form: an int comes out as YES or NO, whereas the long 302L above stays a number.
  ui_->format("a label longer than eight", 1);
  EXPECT_EQ(take(), "  a label longer than eight: YES\n");
  ui_->format("flag", 0);
  EXPECT_EQ(take(), "  flag____: NO\n");
  // An unsigned long in place of the label is a message number, whose text becomes the label. At
  // ten characters it exceeds the width of 8 and so gets no fill.
  ui_->format(static_cast<unsigned long>(TOOL_MSG_ERROR_CODE), 7UL);
  EXPECT_EQ(take(), "  Error code: 7\n");
}

TEST_F(ConsoleFixture, HeadersMessagesAndProgress) {
  ui_->formatHeader("Title");
  EXPECT_EQ(take(), "\n  Title\n  " + std::string(72, '-') + "\n");
  // The colon after the title appears only when a detail follows. The detail then starts below the
  // title, behind as many blanks as the process name has letters, seven for KOVSRCH, and two more.
  ui_->info("Note", "text", "p1");
  EXPECT_EQ(take(), "\n" + std::string(74, '-') + "\nKOVSRCH: Note:\n       " + "  text: p1\n");
  ui_->info("Only a title");
  EXPECT_EQ(take(), "\n" + std::string(74, '-') + "\nKOVSRCH: Only a title\n");
  // The message-number forms the tools use: a catalogue message as header or title.
  const unsigned long errorCode = TOOL_MSG_ERROR_CODE;
  ui_->header(errorCode, 0);
  EXPECT_EQ(take(), "\n" + std::string(74, '-') + "\nKOVSRCH: Error code\n");
  // The second argument says that a detail will follow: 1 adds the colon and the indent for the
  // next line, 0 ends the line after the title.
  ui_->header(errorCode, 1);
  EXPECT_EQ(take(), "\n" + std::string(74, '-') + "\nKOVSRCH: Error code:\n       ");
  ui_->info(errorCode, "kovcl.ini", "p1");
  EXPECT_EQ(take(), "\n" + std::string(74, '-') + "\nKOVSRCH: Error code:\n       " +
                        "  kovcl.ini: p1\n");
  ui_->info(errorCode);
  EXPECT_EQ(take(), "\n" + std::string(74, '-') + "\nKOVSRCH: Error code\n");
  // A null part is left out together with its separator, so "a", null and "c" join as "a: c" and
  // the parts after the gap are kept.
  ui_->error("bad thing", "a", nullptr, "c");
  EXPECT_EQ(take(), "\n" + std::string(74, '-') + "\nKOVSRCH: An error occurred:\n       " +
                        "  bad thing: a: c\n");
  ui_->progressStart();
  // Each step returns to the start of the line and shows the next of four signs, so the fifth step
  // is back at the first. A step without a text prints just the sign.
  ui_->progressStep("one");
  ui_->progressStep();
  ui_->progressStep();
  ui_->progressStep();
  ui_->progressStep("five");
  EXPECT_EQ(take(), "\r | one \r / \r - \r \\ \r | five ");
  ui_->progressStop();
  // Stopping covers the line with 80 blanks and returns to its start, so the next output does not
  // mix with the last step.
  EXPECT_EQ(take(), "\r" + std::string(80, ' ') + "\r");

  _VeDuError e;
  // The two numbers come out as names: 1000002 as INIFILE_INVAL_OPTION and 101 as USER_DATA_ERROR.
  e.set(1000002, 101);
  ui_->format(e, 0);
  std::string s = take();
  EXPECT_TRUE(has(s, "Error ID" + std::string(28, '.') + ": INIFILE_INVAL_OPTION\n")) << s;
  EXPECT_TRUE(has(s, ": USER_DATA_ERROR\n")) << s;
  _VeDuError none;
  ui_->format(none, 0);
  // A record in which no error was set prints nothing at all, so callers need not check it first.
  EXPECT_EQ(take(), "");
}

// Quiet mode discards the output without opening a descriptor a spawned program could inherit.
TEST_F(ConsoleFixture, QuietModeOpensNoInheritableDescriptor) {
  // Taken before quiet mode starts, so descriptors that the test run already had open are not
  // counted.
  const std::set<int> before = openDescriptors();
  ui_->getParams().setQuietMode();
  EXPECT_TRUE(newInheritableDescriptors(before).empty());
  ui_->getParams().out() << "dropped";
  // The text was written through the console's own stream, so the empty string shows that this
  // stream no longer leads to out_.
  EXPECT_EQ(take(), "");
}

TEST_F(ConsoleFixture, DisplayHidesTaggedLines) {
  // With 1 as the last argument, the group parentheses, the leading ! and the double quotes are
  // markup and are dropped. The indent of 2 goes behind each line break and not before the first
  // line, which lets a caller print a prefix there.
  ui_->display(out_, "(-a <x>)\n![-b]\n\"q\"end", 2, 1);
  EXPECT_EQ(take(), "-a <x>\n  [-b]\n  qend\n");
  ui_->hideTaggedLines();
  ui_->display(out_, "(-a <x>)\n![-b]\nlast\n", 2, 1);
  // The hidden line goes with its line break and leaves no gap. As the text ends in a line break,
  // the indent follows it and no further break is added.
  EXPECT_EQ(take(), "-a <x>\n  last\n  ");
  // With 0 as the last argument the parentheses are plain text and stay.
  ui_->display(out_, "help (kept)", 0, 0);
  EXPECT_EQ(take(), "help (kept)\n");
}

// The exit code depends on what the console can show: a missing switch ends with 201 when there is
// a usage text and with 202 when there is none. A missing value gives 203 and a non-numeric one
// 204, even though a usage text exists in those runs.
TEST(ConsoleProgram, CommandLineErrorsAndExitCodes) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *mode;
    const char *action;
    int code;
    // A null in this field or the next means that the stream is not checked.
    const char *inErr;
    const char *inOut;
  } cases[] = {
      {"unknown switch", {"-source", "f", "-x"}, "table", "run", 201,
       "Unknown command line argument: -x", "Usage: CONSOLE_CHILD [-h|-H|-?|-copyright] [-quiet]"},
      {"missing value", {"-source"}, "table", "run", 203,
       "No value specified for command line switch: -source", nullptr},
      {"value is a switch", {"-source", "-count", "1"}, "table", "run", 203,
       "No value specified for command line switch: -source", nullptr},
      {"non-numeric", {"-source", "f", "-count", "abc"}, "table", "run", 204,
       "Non-numeric value specified for numeric command line switch: -count", nullptr},
      {"numeric without value", {"-source", "f", "-count"}, "table", "run", 203,
       "No numeric value specified for command line switch: -count", nullptr},
      {"help", {"-h"}, "table", "run", 201, nullptr, "Help: Copies a file."},
      {"help despite errors", {"-bad", "-?"}, "table", "run", 201, nullptr, "Help: "},
      {"missing switch with usage", {}, "table", "run", 201,
       "Missing command line switch: -source", "-source <file>"},
      {"missing switch without usage", {}, "table", "nousage", 202,
       "Missing command line switch: -source", nullptr},
      {"repeated switch", {"-source", "a", "-source", "b"}, "table", "run", 201,
       "Illegal repetition of command line argument: -source", nullptr},
      {"tagged switch disabled", {"-source", "a", "-noprompt"}, "table", "disable", 201,
       "Command line argument not allowed: -noprompt", nullptr},
      {"fatal", {}, "table", "fatal", 77, "A fatal error occurred:", nullptr},
      {"from the module", {"-source", "f", "-x"}, "module", "run", 201,
       "Unknown command line argument: -x", "Usage: CONSOLE_CHILD"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = runChild(c.args, c.mode, c.action);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    if (c.inErr) {
      EXPECT_TRUE(has(r.err, c.inErr)) << r.err;
    }
    if (c.inOut) {
      EXPECT_TRUE(has(r.out, c.inOut)) << r.out;
    }
    EXPECT_TRUE(has(r.out, "\a")) << "the bell before a non-zero exit";
  }
  // The specific shape of the missing-switch report.
  RunResult r = runChild({}, "table", "run");
  // The detail is indented by the 13 characters of CONSOLE_CHILD and two more, and the hint below
  // it by another two... the full text is compared so that a change in any of these blanks is
  // noticed.
  EXPECT_TRUE(has(r.err, "CONSOLE_CHILD: A fatal error occurred:\n             "
                         "  Missing command line switch: -source\n"
                         "               (Specify '-h' for help)\n"))
      << r.err;
  // The usage lines up behind "Usage: CONSOLE_CHILD " and drops the group parentheses.
  EXPECT_TRUE(has(r.out, "\n" + std::string(21, ' ') + "-source <file>\n" +
                             std::string(21, ' ') + "[-count <n>]\n" + std::string(21, ' ') +
                             "[-noprompt]\n"))
      << r.out;
}

TEST(ConsoleProgram, SuccessfulRun) {
  // The quote in '-3 is part of the argument, since shellWord protects it from the shell. The
  // console removes it and reads -3, which lets a value begin with a dash; a value such as -count
  // is otherwise taken for a switch.
  RunResult r = runChild({"-source", "in.txt", "-count", "'-3", "-noprompt"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\nCONSOLE_CHILD - Console test program\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  Error code" + std::string(26, '.') + ": 302\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  Source" + std::string(30, '.') + ": in.txt\n")) << r.out;
  EXPECT_TRUE(has(r.out, ": -3\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  No prompt" + std::string(27, '.') + ": YES\n")) << r.out;
  // The bell belongs to a non-zero exit, so a successful run must not ring it.
  EXPECT_FALSE(has(r.out, "\a"));
  EXPECT_EQ(r.err, "");

  RunResult n = runChild({"-source", "in.txt", "-count", "12"});
  EXPECT_EQ(n.code, 0);
  EXPECT_TRUE(has(n.out, ": 12\n")) << n.out;
}

TEST(ConsoleProgram, QuietAndCopyright) {
  RunResult q = runChild({"-source", "x", "-quiet"});
  EXPECT_EQ(q.code, 0) << q.err;
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.err, "");

  // Quiet hides info, but a missing switch still reaches standard error.
  RunResult qi = runChild({"-quiet"}, "table", "info");
  EXPECT_EQ(qi.code, 0);
  // Both streams are joined to show that the warning, which otherwise goes to standard error, is
  // silenced as well.
  EXPECT_EQ(qi.out + qi.err, "");
  RunResult qm = runChild({"-quiet"}, "table", "run");
  EXPECT_EQ(qm.code, 201);
  EXPECT_TRUE(has(qm.err, "Missing command line switch: -source")) << qm.err;

  // The same output is required whether the messages come from the built-in table or from the
  // message module. It appears although -quiet comes first, and the run still ends with 201.
  for (const char *mode : {"table", "module"}) {
    SCOPED_TRACE(mode);
    RunResult c = runChild({"-quiet", "-copyright"}, mode, "run");
    EXPECT_EQ(c.code, 201);
    EXPECT_TRUE(has(c.out, "\n  Copyright\n")) << c.out;
    EXPECT_TRUE(has(c.out, std::string("  ") + gs_cpszProductCopyright + "\n")) << c.out;
    EXPECT_TRUE(has(c.out, "  Build level" + std::string(25, '.') + ": QLBLibR3-30\n")) << c.out;
    // There are two build levels: the one above belongs to the library, and this one is the text
    // the child passed to init().
    EXPECT_TRUE(has(c.out, "  Build level" + std::string(25, '.') + ": TEST-1\n")) << c.out;
    EXPECT_TRUE(has(c.out, "  Compile date" + std::string(24, '.') + ": Jan  1 2024\n")) << c.out;
    EXPECT_TRUE(has(c.out, "\a"));
  }
  // Without a catalogue the built-in switches do not exist: -copyright is just unknown.
  RunResult b = runChild({"-source", "x", "-copyright"}, "bare", "run");
  EXPECT_EQ(b.code, 201);
  EXPECT_FALSE(has(b.out, "QLBLibR3-30"));
}

TEST(ConsoleProgram, InfoWarningAndException) {
  RunResult r = runChild({}, "table", "info");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(has(r.out, "CONSOLE_CHILD: Informational message:\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  All done: part\n")) << r.out;
  EXPECT_TRUE(has(r.err, "CONSOLE_CHILD: Warning:\n")) << r.err;
  EXPECT_TRUE(has(r.err, "  Careful: part\n")) << r.err;

  // The child passes numbers for the error, its class, the severity and the action, and the report
  // must show their names: 1000042, for example, appears both as FILE_COULD_NOT_REMOVE and as the
  // number itself.
  RunResult e = runChild({}, "table", "exception");
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(has(e.err, "CONSOLE_CHILD: An exception occurred:\n")) << e.err;
  for (const char *part : {": FILE_COULD_NOT_REMOVE\n", ": 1000042\n", ": IO_NOT_EXISTENT\n",
                           ": FATAL\n", ": TERMINATE\n", ": no such file\n", ": console_child\n",
                           ": main\n", ": 42\n"})
    EXPECT_TRUE(has(e.out + e.err, part)) << part << "\n" << e.out << e.err;
}

// The child asks in a fixed order: yes or no with default 0, a number from 1 to 10 with default 5,
// a name with default "anon", then a key. An empty line takes the default and a bad answer repeats
// the question. At the end of the input the default is used as well, so a prompt cannot loop for
// ever.
TEST(ConsoleProgram, PromptsReadStandardInput) {
  struct Case {
    const char *name;
    const char *input;
    const char *result;
  } cases[] = {
      {"answers", "y\n7\nbob\n\n", "RESULT yes=1 n=7 s=bob"},
      {"capital yes", "Y\n\n\n", "RESULT yes=1 n=5 s=anon"},
      {"defaults", "\n\n\n", "RESULT yes=0 n=5 s=anon"},
      {"retries", "maybe\nn\nabc\n99\n3\nzed\n", "RESULT yes=0 n=3 s=zed"},
      {"end of input", "", "RESULT yes=0 n=5 s=anon"},
      {"bad then end of input", "maybe\nx", "RESULT yes=0 n=5 s=anon"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = runChild({}, "table", "prompt", c.input);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, c.result)) << r.out;
    // The line is printed after the key prompt, so it proves that this prompt also returns when
    // the input has run out.
    EXPECT_TRUE(has(r.out, "KEY DONE")) << r.out;
  }
  // Repeats the "retries" input because it meets all three refusals: "maybe" is neither Y nor N,
  // "abc" is no number and 99 is above the maximum of 10.
  RunResult r = runChild({}, "table", "prompt", "maybe\nn\nabc\n99\n3\nzed\n");
  EXPECT_TRUE(has(r.out, " Continue (Y/N):\n (default: N): ")) << r.out;
  EXPECT_TRUE(has(r.out, " How many (min.: 1, max.: 10):\n (default: 5): ")) << r.out;
  EXPECT_TRUE(has(r.out, "  Invalid value specified: Please use: Y/N\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  Invalid value specified: Please enter a numeric value\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  Invalid value specified: Please enter a value within limits\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, " === Press any key to continue ===\n")) << r.out;
}
