// CoClConsoleUI and CoClConsoleUIParams: the console front end of every command-line program
// (title, usage and help, built-in switches, aligned result lines, messages, prompts, progress,
// exit codes).
#pragma once
#include <ostream>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/base/error.h"
#include "common/console/msgcat.h"

class CoClException;

// Exit codes of the console itself.
enum {
  CO_CONUI_EXIT_USAGE = 201,          // after the usage, help or copyright display
  CO_CONUI_EXIT_MISSING_ARG = 202,    // a required switch is missing and no usage text is set
  CO_CONUI_EXIT_NO_VALUE = 203,       // a switch lacks its value
  CO_CONUI_EXIT_NOT_NUMERIC = 204     // a numeric switch has a non-numeric value
};

// Built-in message k of the console block is message b - 1 + k of the program's catalogue.
enum CoEnConUIMsg {
  CONUI_MSG_BLOCK = 1, CONUI_MSG_TEST = 2, CONUI_MSG_YES = 3, CONUI_MSG_NO = 4,
  CONUI_MSG_YESNO = 5, CONUI_MSG_MIN = 6, CONUI_MSG_MAX = 7, CONUI_MSG_HELP_CHARS = 8,
  CONUI_MSG_SW_COPYRIGHT = 9, CONUI_MSG_SW_QUIET = 10, CONUI_MSG_DEFAULT = 11,
  CONUI_MSG_EXCEPTION = 12, CONUI_MSG_FATAL = 13, CONUI_MSG_ERROR = 14, CONUI_MSG_WARNING = 15,
  CONUI_MSG_INFO = 16, CONUI_MSG_USAGE = 17, CONUI_MSG_HELP = 18, CONUI_MSG_ANY_KEY = 19,
  CONUI_MSG_ENTER = 20, CONUI_MSG_SPECIFY_HELP = 21, CONUI_MSG_NO_HELP = 22,
  CONUI_MSG_UNKNOWN_ARG = 23, CONUI_MSG_ARG_NOT_ALLOWED = 24, CONUI_MSG_ARG_REPEATED = 25,
  CONUI_MSG_MISSING_SWITCH = 26, CONUI_MSG_NO_VALUE = 27, CONUI_MSG_NO_NUMVAL = 28,
  CONUI_MSG_NOT_NUMERIC = 29, CONUI_MSG_INVALID_VALUE = 30, CONUI_MSG_ENTER_NUMERIC = 31,
  CONUI_MSG_ENTER_IN_LIMITS = 32, CONUI_MSG_PLEASE_USE = 33, CONUI_MSG_COPYRIGHT = 34,
  CONUI_MSG_LEVEL = 35, CONUI_MSG_BUILD_LEVEL = 36, CONUI_MSG_BUILD_DATE = 37,
  CONUI_MSG_COMPILE_DATE = 38, CONUI_MSG_ERROR_ID = 42, CONUI_MSG_ERROR_CLASS = 43,
  CONUI_MSG_ERROR_SEVERITY = 44, CONUI_MSG_ERROR_ACTION = 45, CONUI_MSG_EXC_CAUSE = 46,
  CONUI_MSG_EXC_MODULE = 47, CONUI_MSG_EXC_FUNCTION = 48, CONUI_MSG_EXC_LINE = 49,
  CONUI_MSG_LAST = 238
};

// The shared texts: 74 '-' and a newline; the "no usage" text; the progress characters.
extern const char *const gs_cpszLine;
extern const char *const gs_cpszNoUsage;
extern const char *const gs_cpszProgress;
// The product's copyright notice shown by -copyright.
extern const char *const gs_cpszProductCopyright;

// Output settings and working state of one console.
class CoClConsoleUIParams {
public:
  // argv0: the program's argument 0 (may be null).
  explicit CoClConsoleUIParams(const char *argv0);
  CoClConsoleUIParams(const CoClConsoleUIParams &) = delete;
  CoClConsoleUIParams &operator=(const CoClConsoleUIParams &) = delete;
  ~CoClConsoleUIParams();

  // Quiet mode off; output to `os`, errors to standard error.
  void forceOutputStream(std::ostream &os);
  // Both streams to `os`; no effect in quiet mode.
  void setOutputStream(std::ostream &os);
  void flushOutputStream();
  // Both streams go to one stream opened for writing on the null device.
  void setQuietMode();

  std::ostream &out() const { return *out_; }
  std::ostream &err() const { return *err_; }

  std::string usage;            // empty with hasUsage false: no usage set
  bool hasUsage = false;
  std::string help;
  bool hasHelp = false;
  char answer[81] = {0};        // receives prompt answers (80 characters and the terminator)
  char processName[26] = {0};   // argument 0 without directory and extension, in capitals
  unsigned int processNameLength = 0;
  unsigned long progressCounter = 0;
  bool quiet = false;
  bool hideTagged = false;
  bool disableTagged = false;
  unsigned int labelWidth = 36;
  int formatStyle = 0;          // 0 left, 1 right, 2 centred
  char fillChar = '.';

private:
  std::ostream *out_;
  std::ostream *err_;
  std::unique_ptr<std::ostream> nul_;
};

// The console front end; itself the program's message catalogue.
// One thread uses a console; nothing is locked. Functions that end the process (fatal,
// processExit, the displays with a non-zero flag, the switch readers on a bad command line)
// flush the streams and call exit().
class CoClConsoleUI : public OsClMessageCatalog {
public:
  // module: the message module's file name; base: the number b of built-in message 1.
  CoClConsoleUI(const OsClFilename &module, unsigned long base, int argc, char **argv);
  CoClConsoleUI(const OsClFilename &module, unsigned long base, int argc, const char **argv);
  ~CoClConsoleUI() override;

  // Title, copyright text, build level and date (each may be null): creates the parameters,
  // then handles the built-in switches.
  void init(const char *title = nullptr, const char *copyright = nullptr,
            const char *level = nullptr, const char *date = nullptr);
  // Title and copyright as message numbers (0 or a message that does not load: no text).
  void init(unsigned long title, unsigned long copyright, const char *level,
            const char *date);
  void handleBuiltInSwitches(const char *title, const char *copyright, const char *level,
                             const char *date);
  // Shows the copyright and level lines on standard output and ends with 201.
  [[noreturn]] void displayCopyright(const char *level, const char *date);

  int getArgc() const { return argc_; }
  const char **getArgv() const { return argv_; }
  unsigned long getMessageBase() const { return base_ + 1; }
  // The text of built-in message k (message b - 1 + k).
  std::string getBuiltIn(unsigned long k) const;
  // The text of message `number` (absolute number).
  std::string getMessage(unsigned long number) const;
  // The catalogue has a module or a string table.
  int isUsable() const { return hasModule() || hasStringTable(); }

  // ---- switches (an argument that is a switch equal to the name, with or without '-') ----
  int hasArgSwitch(const char *name);
  int hasArgSwitch(char name);
  int hasArgSwitch(unsigned long msg);
  // Absent: 0. Present: the next argument must exist and not begin with '-' (else exit 203).
  int hasArgString(const char *name, const char *&value);
  int hasArgString(char name, const char *&value);
  int hasArgString(unsigned long msg, const char *&value);
  // Absent: 0. Present: a decimal value, or '-N written with a leading apostrophe for a
  // negative one; no next argument exits 203, anything else 204.
  int hasArgNumval(const char *name, long &value);
  int hasArgNumval(char name, long &value);
  int hasArgNumval(unsigned long msg, long &value);
  int reqArgSwitch(const char *name);
  int reqArgSwitch(char name);
  int reqArgSwitch(unsigned long msg);
  int reqArgString(const char *name, const char *&value);
  int reqArgString(char name, const char *&value);
  int reqArgString(unsigned long msg, const char *&value);
  int reqArgNumval(const char *name, long &value);
  int reqArgNumval(char name, long &value);
  int reqArgNumval(unsigned long msg, long &value);
  // A required switch is missing: usage display and 201 with a usage text, else 202.
  [[noreturn]] void fatalMissingArg(const char *name);
  [[noreturn]] void fatalMissingArg(char name);

  // ---- output settings ----
  void setOutputStream(std::ostream &os);
  std::ostream &getOutputStream() const;
  std::ostream &getErrorStream() const;
  void setFormatWidth(unsigned int width);
  void setFormatStyle(int style);
  void setFormatFillChar(char c);
  int mustBeQuiet() const;
  const char *getProcessName() const;
  void hideTaggedLines(int on = 1);
  void disableTaggedLines(int on = 1);
  // The usage text, or null when none is set.
  const char *getUsage() const;
  CoClConsoleUIParams &getParams() const { return *params_; }

  // ---- formatted lines (on the output stream) ----
  void format(const char *label);
  void format(unsigned long label);
  void format(const char *label, const char *value);
  void format(const char *label, const std::string &value) { format(label, value.c_str()); }
  void format(const char *label, char value);
  void format(const char *label, int value);          // message 3 (yes) or 4 (no)
  void format(const char *label, long value);
  void format(const char *label, unsigned long value);
  void format(const char *label, unsigned int value);
  void format(const char *label, double value);
  void format(const char *label, float value);
  void format(unsigned long label, const char *value);
  void format(unsigned long label, char value);
  void format(unsigned long label, int value);
  void format(unsigned long label, long value);
  void format(unsigned long label, unsigned long value);
  void format(unsigned long label, unsigned int value);
  void format(unsigned long label, double value);
  void format(unsigned long label, float value);
  void formatHeader(const char *text);
  void formatHeader(unsigned long msg);
  void header(const char *text, int colon);
  void header(unsigned long msg, int colon);
  void header(std::ostream &os, const char *text, int colon);
  void horizontalBar();
  void newline();
  void indent(std::ostream &os);
  void msg(std::ostream &os, const char *text, const char *p1 = nullptr,
           const char *p2 = nullptr, const char *p3 = nullptr, const char *p4 = nullptr);

  // ---- messages ----
  void info(const char *title, const char *text = nullptr, const char *p1 = nullptr,
            const char *p2 = nullptr, const char *p3 = nullptr);
  void info(unsigned long title, unsigned long text = 0, const char *p1 = nullptr,
            const char *p2 = nullptr, const char *p3 = nullptr);
  // The title as a message number, the text and parts as given (null text: no message line).
  void info(unsigned long title, const char *text, const char *p1 = nullptr,
            const char *p2 = nullptr, const char *p3 = nullptr);
  void warning(const char *text, const char *p1 = nullptr, const char *p2 = nullptr,
               const char *p3 = nullptr, const char *p4 = nullptr);
  void warning(unsigned long text, const char *p1 = nullptr, const char *p2 = nullptr,
               const char *p3 = nullptr, const char *p4 = nullptr);
  void error(const char *text, const char *p1 = nullptr, const char *p2 = nullptr,
             const char *p3 = nullptr, const char *p4 = nullptr);
  void error(unsigned long text, const char *p1 = nullptr, const char *p2 = nullptr,
             const char *p3 = nullptr, const char *p4 = nullptr);
  void error(std::ostream &os, const char *text, const char *p1 = nullptr,
             const char *p2 = nullptr);
  [[noreturn]] void fatal(unsigned long code, const char *text, const char *p1 = nullptr,
                          const char *p2 = nullptr, const char *p3 = nullptr,
                          const char *p4 = nullptr);
  [[noreturn]] void fatal(unsigned long code, unsigned long text, const char *p1 = nullptr,
                          const char *p2 = nullptr, const char *p3 = nullptr,
                          const char *p4 = nullptr);
  void exception(const CoClException &e, const char *text = nullptr,
                 const char *p1 = nullptr, const char *p2 = nullptr, const char *p3 = nullptr);
  void format(const CoClException &e, int all);
  void format(const _VeDuUserError &e, int all);
  void format(const _VeDuError &e, int all);
  void formatErrId(unsigned long id, int number);

  // ---- prompts (standard output; answers from standard input) ----
  // At end of input every prompt takes its default, so a program never loops on a closed input.
  const char *prompt(const char *question, const char *hint, const char *defaultAnswer);
  const char *promptString(const char *question, const char *defaultAnswer = nullptr);
  const char *promptString(unsigned long question, const char *defaultAnswer = nullptr);
  int promptYesNo(const char *question, int defaultYes);
  int promptYesNo(unsigned long question, int defaultYes);
  long promptNumval(const char *question, long min, long max, long defaultValue);
  long promptNumval(unsigned long question, long min, long max, long defaultValue);
  // Waits for one key press without echo (raw terminal mode); when standard input is not a
  // terminal, reads to the end of a line or of the input.
  void promptForKey();

  // ---- progress (on the output stream) ----
  void progressStart();
  void progressStep(const char *text = nullptr);
  void progressStop();

  // ---- usage and help ----
  void setUsage(const char *usage, const char *help);
  void handleUsageHelp(const char *usage, const char *help);
  void handleUsageHelp(unsigned long usage, unsigned long help);
  void handleHelp();
  void displayTitle(const char *title, const char *copyright);
  void displayUsage(int exitAfter);
  void displayHelp(int exitAfter);
  void displayUsageHelp(const char *usage, const char *help, int exitAfter);
  // Shows a usage or help text: '!' lines hidden or unmarked, quotes and parentheses dropped in
  // usage mode, `indentation` blanks after every newline, a final newline added.
  void display(std::ostream &os, const char *text, unsigned int indentation, int usageMode);

  // ---- ending ----
  // The bell on the output stream unless the code is 0, then the process ends with the code.
  [[noreturn]] void processExit(unsigned long code);

private:
  void construct(int argc, const char **argv, unsigned long base);
  void writeLabel(const char *label);
  void endLine();
  std::string switchText(const char *name) const;
  const char *findValueArg(const char *name, int &present);
  int readNumval(const char *name, long &value);
  int readString(const char *name, const char *&value);

  unsigned long base_ = 0;   // message base minus one
  bool inputEnded_ = false;  // the last prompt met the end of standard input
  int argc_ = 0;
  const char **argv_ = nullptr;
  std::unique_ptr<const char *[]> argvCopy_;
  std::unique_ptr<CoClConsoleUIParams> params_;
};
