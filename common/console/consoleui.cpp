// Console user interface of the command-line programs.
//
// Purpose: one look for every program: title, built-in switches (-h/-H/-?, -quiet,
// -copyright), switch readers with fixed exit codes, labelled result lines with aligned
// columns, headed messages, prompts, a progress spinner and the process exit.
//
// Design: the console is the program's message catalogue; built-in message k of its block is
// message b - 1 + k. The parameters (CoClConsoleUIParams) hold the output settings: the output
// and error streams are standard output and standard error, or in quiet mode both one stream on
// the null device. Usage and help display and the argument check live in consoleui_usage.cpp.
//
// Exit codes: 201 usage, help or copyright display; 202 a required switch is missing and no
// usage is set; 203 a switch lacks its value; 204 a numeric switch has a non-numeric value;
// fatal() ends with the caller's code. Every exit other than 0 writes the bell (7) to the output
// stream first (processExit).
//
// Invariants: (1) params_ exists from construction on (init replaces it); (2) the answer
// buffer always holds at most 80 characters and its terminator; (3) every output goes through
// the streams (no fixed formatting buffers), so no text can overrun a buffer.
//
// Prompts read standard input with std::getline; at end of input every prompt takes its
// default, so a program never loops on a closed input. promptForKey uses the terminal's raw
// mode (termios: no canonical mode, no echo, one byte) when standard input is a terminal, and
// otherwise reads to the end of a line or of the input.
#include "common/console/consoleui.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/console/argv.h"
#include "common/console/stdstreams.h"
#include "common/fs/errormap.h"
#include "common/trace/coexception.h"
#include "common/util/strings.h"

const char *const gs_cpszLine =
    "--------------------------------------------------------------------------\n";
const char *const gs_cpszNoUsage = "";
// progressStep picks a character with its counter modulo 4, so this string must keep exactly four
// characters unless that divisor changes too.
const char *const gs_cpszProgress = "|/-\\";
const char *const gs_cpszProductCopyright =
    "KOV full-text indexing and search server. Copyright (C) The KOV developers. "
    "All rights reserved.";

namespace {
// The params constructor writes up to this many characters and then a terminator, so the
// processName array needs room for at least 26.
const unsigned int kProcessNameMax = 25;
// prompt() cuts the answer to this length and then adds the terminator, so the answer buffer needs
// at least 81 bytes.
const unsigned int kAnswerMax = 80;

// The count is unsigned: a negative number passed here would wrap to a huge length, so callers
// clamp first, as the centred style in writeLabel does.
std::string blanks(size_t n) { return std::string(n, ' '); }

// Restores the terminal settings it saved, whatever way the wait ends.
class CoRawTerminal {
public:
  // When the settings can't be read, active_ stays false and the destructor leaves the terminal
  // alone. The wait then still works, but in whatever mode the terminal already has.
  explicit CoRawTerminal(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    // Without ICANON a byte is delivered before Enter is pressed, and without ECHO the key does
    // not appear. The other flags keep their saved values, so signal keys such as Ctrl-C behave as
    // before.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // VMIN 1 with VTIME 0 makes read() block, with no timeout, until one byte has arrived.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Set only when the raw mode was accepted, because the destructor uses it to decide whether
    // there is anything to undo.
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~CoRawTerminal() {
    if (active_) (void)tcsetattr(fd_, TCSANOW, &saved_);
  }
  // A copy would restore the same descriptor a second time, possibly while the other object still
  // needs raw mode.
  CoRawTerminal(const CoRawTerminal &) = delete;
  CoRawTerminal &operator=(const CoRawTerminal &) = delete;

private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

void waitForKey() {
  if (isatty(STDIN_FILENO)) {
    CoRawTerminal raw(STDIN_FILENO);
    char c;
    ssize_t r;
    // A signal handler may interrupt read() with EINTR, which is not a key, so the read is
    // repeated. End of input (0) and other errors end the wait, so it can't spin on a closed
    // terminal.
    do {
      r = read(STDIN_FILENO, &c, 1);
    } while (r < 0 && errno == EINTR);
    return;
  }
  // Not a terminal: one line or the rest of the input.
  std::string line;
  // The result is ignored on purpose: end of input counts as the key press.
  std::getline(coStdin(), line);
}
}  // namespace

// ---------------------------------------------------------------- parameters

CoClConsoleUIParams::CoClConsoleUIParams(const char *argv0)
    : out_(&coStdout()), err_(&coStderr()) {
  const char *name = argv0 ? argv0 : "";
  // Each separator moves the name to the character after it, so the last one wins. With
  // "/usr/bin/tool.exe" the name ends up at "tool.exe", and the loop below stores "TOOL". A null
  // argv0 gives an empty name.
  for (const char *p = name; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  unsigned int n = 0;
  // Copying stops at the first dot, not the last: "a.b.c" becomes "A".
  while (n < kProcessNameMax && name[n] != '\0' && name[n] != '.') {
    // toupper is undefined for negative values other than EOF, so a char above 127 must pass
    // through unsigned char first.
    processName[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[n])));
    ++n;
  }
  processName[n] = '\0';
  processNameLength = n;
}

// The body runs before the members are destroyed, so the discarding stream held by nul_ is still
// alive for this flush. A stream handed in with setOutputStream or forceOutputStream is not owned
// and must live at least this long.
CoClConsoleUIParams::~CoClConsoleUIParams() {
  flushOutputStream();
}

// Also leaves quiet mode. Both pointers are moved to other streams before nul_ is released, since
// until then they may point into it.
void CoClConsoleUIParams::forceOutputStream(std::ostream &os) {
  quiet = false;
  out_ = &os;
  err_ = &coStderr();
  nul_.reset();
}

// Quiet mode wins: the call is ignored while it is on. Otherwise both output and errors go to the
// one given stream.
void CoClConsoleUIParams::setOutputStream(std::ostream &os) {
  if (quiet) return;
  out_ = err_ = &os;
}

void CoClConsoleUIParams::flushOutputStream() {
  out_->flush();
  err_->flush();
}

namespace {
// A stream buffer that takes every character and keeps none: quiet mode opens no file.
class DiscardingBuffer : public std::streambuf {
protected:
  // The return value must differ from EOF, or the stream would set its bad bit and report a
  // failure. not_eof guarantees that even when c itself is EOF.
  int overflow(int c) override { return traits_type::not_eof(c); }
  // Claiming all n characters as written keeps the stream in its good state.
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

class DiscardingStream : public std::ostream {
public:
  // The base class is constructed before buffer_, so it starts with no buffer. rdbuf() then
  // attaches the finished one and clears the bad bit that a null buffer sets.
  DiscardingStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

private:
  DiscardingBuffer buffer_;
};
}  // namespace

// The new stream is stored in nul_ last. On a second call the old stream is therefore destroyed
// only after out_ and err_ have left it.
void CoClConsoleUIParams::setQuietMode() {
  auto nul = std::make_unique<DiscardingStream>();
  quiet = true;
  out_ = err_ = nul.get();
  nul_ = std::move(nul);
}

// ---------------------------------------------------------------- construction

CoClConsoleUI::CoClConsoleUI(const OsClFilename &module, unsigned long base, int argc,
                             char **argv)
    : OsClMessageCatalog(module) {
  // The cast only adds const to the pointed-to texts; construct() copies the pointers and never
  // writes through them.
  construct(argc, const_cast<const char **>(argv), base);
}

CoClConsoleUI::CoClConsoleUI(const OsClFilename &module, unsigned long base, int argc,
                             const char **argv)
    : OsClMessageCatalog(module) {
  construct(argc, argv, base);
}

void CoClConsoleUI::construct(int argc, const char **argv, unsigned long base) {
  // Built-in numbers count from 1, so the base is kept one lower: with base 1001, getBuiltIn(1)
  // asks for message 1001 and getBuiltIn(3) for 1003.
  base_ = base - 1;
  // A null vector or a negative count is treated as no arguments, which keeps the allocation and
  // the loop below in range.
  argc_ = (argv && argc > 0) ? argc : 0;
  // A private copy of the vector of pointers: the texts are the process's own and outlive us.
  argvCopy_.reset(new const char *[argc_ + 1]);
  // Null entries become empty texts, so the switch readers can look at the first character of an
  // argument without a null test.
  for (int i = 0; i < argc_; ++i) argvCopy_[i] = argv[i] ? argv[i] : "";
  // The extra slot ends the copy with a null pointer, as in the vector main() receives.
  argvCopy_[argc_] = nullptr;
  argv_ = argvCopy_.get();
  params_ = std::make_unique<CoClConsoleUIParams>(argc_ > 0 ? argv_[0] : "");
}

// Releasing the parameters here makes their final flush happen before the other members and the
// catalogue base are destroyed.
CoClConsoleUI::~CoClConsoleUI() { params_.reset(); }

void CoClConsoleUI::init(const char *title, const char *copyright, const char *level,
                         const char *date) {
  params_ = std::make_unique<CoClConsoleUIParams>(argc_ > 0 ? argv_[0] : "");
  handleBuiltInSwitches(title, copyright, level, date);
}

// The flags tell a message that is loaded but empty from one that is absent: the former is passed
// on as an empty text, the latter as null. The strings t and c keep the texts alive for the call
// at the end.
void CoClConsoleUI::init(unsigned long title, unsigned long copyright, const char *level,
                         const char *date) {
  std::string t, c;
  bool hasTitle = false, hasCopyright = false;
  if (isValidMessageId(title)) {
    OsClMessage m(*this, title);
    if (m.isLoaded()) { t = m.getText(); hasTitle = true; }
  }
  if (isValidMessageId(copyright)) {
    OsClMessage m(*this, copyright);
    if (m.isLoaded()) { c = m.getText(); hasCopyright = true; }
  }
  init(hasTitle ? t.c_str() : nullptr, hasCopyright ? c.c_str() : nullptr, level, date);
}

void CoClConsoleUI::handleBuiltInSwitches(const char *title, const char *copyright,
                                          const char *level, const char *date) {
  bool showCopyright = false;
  // The names of the two switches are themselves catalogue messages, so when isUsable() is false
  // neither is looked for.
  if (isUsable()) {
    // Must come before displayTitle, so that the title is already written under the quiet setting.
    if (hasArgSwitch(("-" + getBuiltIn(CONUI_MSG_SW_QUIET)).c_str())) params_->setQuietMode();
    showCopyright = hasArgSwitch(("-" + getBuiltIn(CONUI_MSG_SW_COPYRIGHT)).c_str());
  }
  displayTitle(title, copyright);
  if (showCopyright) displayCopyright(level, date);
}

void CoClConsoleUI::displayCopyright(const char *level, const char *date) {
  params_->forceOutputStream(coStdout());
  formatHeader(getBuiltIn(CONUI_MSG_COPYRIGHT).c_str());
  getOutputStream() << "  " << gs_cpszProductCopyright << "\n";
  formatHeader(getBuiltIn(CONUI_MSG_LEVEL).c_str());
  std::string levelLabel = getBuiltIn(CONUI_MSG_BUILD_LEVEL);
  std::string dateLabel = getBuiltIn(CONUI_MSG_COMPILE_DATE);
  // The first pair of lines describes the library. The second pair describes the calling program
  // and appears only when it passed a level.
  format(levelLabel.c_str(), coLibraryGetLevel());
  format(dateLabel.c_str(), coLibraryGetTod());
  if (level) {
    formatHeader(getBuiltIn(CONUI_MSG_LEVEL).c_str());
    format(levelLabel.c_str(), level);
    format(dateLabel.c_str(), date ? date : "");
  }
  processExit(CO_CONUI_EXIT_USAGE);
}

std::string CoClConsoleUI::getBuiltIn(unsigned long k) const {
  return getMessage(base_ + k);
}

// The text is copied into the returned string because the message object ends with this function.
// Loading is not checked here; a caller that must know uses isLoaded(), as the numeric init does.
std::string CoClConsoleUI::getMessage(unsigned long number) const {
  OsClMessage m(*this, number);
  return m.getText();
}

// ---------------------------------------------------------------- switches

std::string CoClConsoleUI::switchText(const char *name) const {
  if (!name) return "-";
  // Only for showing the switch in messages: "in" and "-in" both become "-in".
  return name[0] == '-' ? std::string(name) : "-" + std::string(name);
}

// Each call searches with a fresh cursor from position 1, so the program name is never taken for a
// switch and no search depends on an earlier one.
int CoClConsoleUI::hasArgSwitch(const char *name) {
  CoClArgvCursor c(argc_, argv_);
  return c.positionTo(name);
}

int CoClConsoleUI::hasArgSwitch(char name) {
  // The dash may be left out, since the cursor compares with the text after it.
  const char text[2] = {name, '\0'};
  return hasArgSwitch(text);
}

int CoClConsoleUI::hasArgSwitch(unsigned long msg) {
  return hasArgSwitch(getMessage(msg).c_str());
}

// Finds the switch; returns the argument after it (null when there is none).
const char *CoClConsoleUI::findValueArg(const char *name, int &present) {
  CoClArgvCursor c(argc_, argv_);
  // The first occurrence decides: with "-n 1 -n 2" the value found is "1". The present flag lets
  // callers tell a missing switch from a switch at the end of the line, as both return null.
  present = c.positionTo(name);
  if (!present) return nullptr;
  return c.setToNext() ? c.getAsCString() : nullptr;
}

// Returns 0 and leaves value untouched when the switch is absent, so a caller can preset its
// default. A switch without a usable value does not return.
int CoClConsoleUI::readString(const char *name, const char *&value) {
  int present = 0;
  const char *next = findValueArg(name, present);
  if (!present) return 0;
  // A following argument that starts with a dash is taken as the next switch, not as a value: "-in
  // -out x" ends with code 203. An empty argument is accepted as an empty value.
  if (!next || next[0] == '-')
    fatal(CO_CONUI_EXIT_NO_VALUE, getBuiltIn(CONUI_MSG_NO_VALUE).c_str(),
          switchText(name).c_str());
  // Points at the argument text itself, not at a copy, so the caller must not free it.
  value = next;
  return 1;
}

int CoClConsoleUI::readNumval(const char *name, long &value) {
  int present = 0;
  const char *next = findValueArg(name, present);
  if (!present) return 0;
  // Only the end of the line counts as a missing value here. In "-n -3" the next argument exists
  // but fails both digit tests below, so it ends with code 204, not 203.
  if (!next)
    fatal(CO_CONUI_EXIT_NO_VALUE, getBuiltIn(CONUI_MSG_NO_NUMVAL).c_str(),
          switchText(name).c_str());
  if (std::isdigit(static_cast<unsigned char>(next[0]))) {
    value = std::strtol(next, nullptr, 10);
    return 1;
  }
  // A negative number is written with a leading apostrophe ('-3), so that it is no switch.
  if (next[0] == '\'' && next[1] == '-' && std::isdigit(static_cast<unsigned char>(next[2]))) {
    // Starting one character later drops the apostrophe: from '-3 strtol sees -3.
    value = std::strtol(next + 1, nullptr, 10);
    return 1;
  }
  // fatal() ends in std::exit, so control never runs off the end of this function without a
  // result.
  fatal(CO_CONUI_EXIT_NOT_NUMERIC, getBuiltIn(CONUI_MSG_NOT_NUMERIC).c_str(),
        switchText(name).c_str());
}

int CoClConsoleUI::hasArgString(const char *name, const char *&value) {
  return readString(name, value);
}
int CoClConsoleUI::hasArgString(char name, const char *&value) {
  const char text[2] = {name, '\0'};
  return readString(text, value);
}
int CoClConsoleUI::hasArgString(unsigned long msg, const char *&value) {
  // The name is held in a local string because readString uses the pointer both for the search and
  // for the error text.
  std::string name = getMessage(msg);
  return readString(name.c_str(), value);
}
int CoClConsoleUI::hasArgNumval(const char *name, long &value) {
  return readNumval(name, value);
}
int CoClConsoleUI::hasArgNumval(char name, long &value) {
  const char text[2] = {name, '\0'};
  return readNumval(text, value);
}
int CoClConsoleUI::hasArgNumval(unsigned long msg, long &value) {
  std::string name = getMessage(msg);
  return readNumval(name.c_str(), value);
}

// The reqArg functions return 1 or not at all: an absent switch ends the program through
// fatalMissingArg. For the string and number forms, a present switch with a bad value has already
// ended it in readString or readNumval.
int CoClConsoleUI::reqArgSwitch(const char *name) {
  if (!hasArgSwitch(name)) fatalMissingArg(name);
  return 1;
}
int CoClConsoleUI::reqArgSwitch(char name) {
  if (!hasArgSwitch(name)) fatalMissingArg(name);
  return 1;
}
int CoClConsoleUI::reqArgSwitch(unsigned long msg) {
  std::string name = getMessage(msg);
  return reqArgSwitch(name.c_str());
}
int CoClConsoleUI::reqArgString(const char *name, const char *&value) {
  if (!hasArgString(name, value)) fatalMissingArg(name);
  return 1;
}
int CoClConsoleUI::reqArgString(char name, const char *&value) {
  if (!hasArgString(name, value)) fatalMissingArg(name);
  return 1;
}
int CoClConsoleUI::reqArgString(unsigned long msg, const char *&value) {
  std::string name = getMessage(msg);
  return reqArgString(name.c_str(), value);
}
int CoClConsoleUI::reqArgNumval(const char *name, long &value) {
  if (!hasArgNumval(name, value)) fatalMissingArg(name);
  return 1;
}
int CoClConsoleUI::reqArgNumval(char name, long &value) {
  if (!hasArgNumval(name, value)) fatalMissingArg(name);
  return 1;
}
int CoClConsoleUI::reqArgNumval(unsigned long msg, long &value) {
  std::string name = getMessage(msg);
  return reqArgNumval(name.c_str(), value);
}

void CoClConsoleUI::fatalMissingArg(const char *name) {
  std::string sw = switchText(name);
  std::ostream &os = coStderr();  // standard error, also in quiet mode
  header(os, getBuiltIn(CONUI_MSG_FATAL).c_str(), 1);
  msg(os, getBuiltIn(CONUI_MSG_MISSING_SWITCH).c_str(), sw.c_str());
  if (params_->hasUsage) {
    // Blanks as wide as the process name put this second line directly under the first message
    // line.
    indent(os);
    msg(os, getBuiltIn(CONUI_MSG_SPECIFY_HELP).c_str());
    // Flushed before the usage is displayed, so the reason for the failure is not left in the
    // buffer behind it.
    os.flush();
    displayUsage(1);
  }
  processExit(CO_CONUI_EXIT_MISSING_ARG);
}

void CoClConsoleUI::fatalMissingArg(char name) {
  // Holds the dash, the letter and the terminator.
  const char text[3] = {'-', name, '\0'};
  fatalMissingArg(text);
}

// ---------------------------------------------------------------- output settings

void CoClConsoleUI::setOutputStream(std::ostream &os) { params_->setOutputStream(os); }
// Don't keep the reference: init, quiet mode and the stream setters can switch to another stream,
// and the discarding stream may be destroyed.
std::ostream &CoClConsoleUI::getOutputStream() const { return params_->out(); }
std::ostream &CoClConsoleUI::getErrorStream() const { return params_->err(); }
void CoClConsoleUI::setFormatWidth(unsigned int width) { params_->labelWidth = width; }
void CoClConsoleUI::setFormatStyle(int style) { params_->formatStyle = style; }
void CoClConsoleUI::setFormatFillChar(char c) { params_->fillChar = c; }
int CoClConsoleUI::mustBeQuiet() const { return params_->quiet; }
const char *CoClConsoleUI::getProcessName() const { return params_->processName; }
void CoClConsoleUI::hideTaggedLines(int on) { params_->hideTagged = on != 0; }
void CoClConsoleUI::disableTaggedLines(int on) { params_->disableTagged = on != 0; }
// The pointer leads into the parameter block and is stale once the usage text changes or init
// replaces the block.
const char *CoClConsoleUI::getUsage() const {
  return params_->hasUsage ? params_->usage.c_str() : nullptr;
}

// ---------------------------------------------------------------- formatted lines

void CoClConsoleUI::writeLabel(const char *label) {
  std::ostream &os = getOutputStream();
  const char *text = label ? label : "";
  size_t len = std::strlen(text);
  size_t width = params_->labelWidth;
  // Capping the count keeps width - counted from wrapping below zero. With width 20, a label of 25
  // characters gets no padding and is still written whole, so only its colon moves to the right.
  size_t counted = len > width ? width : len;  // a longer label counts as the width
  os << "  ";
  switch (params_->formatStyle) {
    // Right-aligned: with width 10, "Size" gets 6 blanks in front.
    case 1:
      os << blanks(width - counted) << text;
      break;
    case 2: {
      // Centred: with width 10 and a label of 5 characters, lead is 5 - 2 = 3 and trail is 3 - 1 -
      // 0 = 2, so the field is again 10 wide.
      long lead = static_cast<long>(width / 2) - static_cast<long>(counted / 2);
      long trail = lead - static_cast<long>(counted % 2) - static_cast<long>(width % 2);
      // trail can fall below zero: width 5 with a label of 5 gives lead 0 and trail -2. Unclamped,
      // that would become an enormous string length.
      os << blanks(lead > 0 ? lead : 0) << text << blanks(trail > 0 ? trail : 0);
      break;
    }
    default:
      // Left-aligned, and the only style that uses the fill character: width 10 and '.' turn
      // "Size" into "Size......".
      os << text << std::string(width - counted, params_->fillChar);
      break;
  }
  os << ": ";
}

void CoClConsoleUI::endLine() { getOutputStream() << "\n"; }

// Writes the label and its colon but leaves the line open; the caller adds the value and then
// calls endLine().
void CoClConsoleUI::format(const char *label) { writeLabel(label); }
void CoClConsoleUI::format(unsigned long label) { format(getMessage(label).c_str()); }

void CoClConsoleUI::format(const char *label, const char *value) {
  writeLabel(label);
  getOutputStream() << (value ? value : "");
  endLine();
}
void CoClConsoleUI::format(const char *label, char value) {
  writeLabel(label);
  getOutputStream() << value;
  endLine();
}
// An int is a yes/no flag, not a number: 5 prints the "yes" message. To print a number, pass a
// long, as the exception formatter does with the line number.
void CoClConsoleUI::format(const char *label, int value) {
  format(label, getBuiltIn(value ? CONUI_MSG_YES : CONUI_MSG_NO).c_str());
}
void CoClConsoleUI::format(const char *label, long value) {
  writeLabel(label);
  getOutputStream() << value;
  endLine();
}
void CoClConsoleUI::format(const char *label, unsigned long value) {
  writeLabel(label);
  getOutputStream() << value;
  endLine();
}
void CoClConsoleUI::format(const char *label, unsigned int value) {
  writeLabel(label);
  getOutputStream() << value;
  endLine();
}
void CoClConsoleUI::format(const char *label, double value) {
  writeLabel(label);
  getOutputStream() << value;
  endLine();
}
void CoClConsoleUI::format(const char *label, float value) {
  writeLabel(label);
  getOutputStream() << value;
  endLine();
}
void CoClConsoleUI::format(unsigned long label, const char *value) {
  format(getMessage(label).c_str(), value);
}
void CoClConsoleUI::format(unsigned long label, char value) {
  format(getMessage(label).c_str(), value);
}
// Keeps the yes/no meaning of the int overload, since it forwards the value as an int.
void CoClConsoleUI::format(unsigned long label, int value) {
  format(getMessage(label).c_str(), value);
}
void CoClConsoleUI::format(unsigned long label, long value) {
  format(getMessage(label).c_str(), value);
}
void CoClConsoleUI::format(unsigned long label, unsigned long value) {
  format(getMessage(label).c_str(), value);
}
void CoClConsoleUI::format(unsigned long label, unsigned int value) {
  format(getMessage(label).c_str(), value);
}
void CoClConsoleUI::format(unsigned long label, double value) {
  format(getMessage(label).c_str(), value);
}
void CoClConsoleUI::format(unsigned long label, float value) {
  format(getMessage(label).c_str(), value);
}

void CoClConsoleUI::formatHeader(const char *text) {
  std::ostream &os = getOutputStream();
  os << "\n  " << (text ? text : "") << "\n  " << std::string(72, '-') << "\n";
  os.flush();
}
void CoClConsoleUI::formatHeader(unsigned long msgId) {
  formatHeader(getMessage(msgId).c_str());
}

void CoClConsoleUI::header(const char *text, int colon) { header(getOutputStream(), text, colon); }
void CoClConsoleUI::header(unsigned long msgId, int colon) {
  header(getOutputStream(), getMessage(msgId).c_str(), colon);
}

// With colon set, the header ends on a line that already holds the indent, so a msg() must follow.
// For a process name of 6 characters, the 6 blanks plus the 2 from msg() put the text under the
// title, which starts after the name, a colon and a blank.
void CoClConsoleUI::header(std::ostream &os, const char *text, int colon) {
  os << "\n" << gs_cpszLine << params_->processName << ": " << (text ? text : "");
  if (colon) {
    os << ":\n";
    indent(os);
  } else {
    os << "\n";
  }
}

// gs_cpszLine already ends its line, so the extra newline leaves an empty line below the bar.
void CoClConsoleUI::horizontalBar() { getOutputStream() << gs_cpszLine << "\n"; }
void CoClConsoleUI::newline() { getOutputStream() << "\n"; }
void CoClConsoleUI::indent(std::ostream &os) { os << blanks(params_->processNameLength); }

void CoClConsoleUI::msg(std::ostream &os, const char *text, const char *p1, const char *p2,
                        const char *p3, const char *p4) {
  os << "  " << (text ? text : "");
  // Null parameters are skipped, not taken as the end of the list. The text "Cannot open" with p1
  // "a.txt" gives "Cannot open: a.txt".
  for (const char *p : {p1, p2, p3, p4})
    if (p) os << ": " << p;
  os << "\n";
}

// ---------------------------------------------------------------- messages

void CoClConsoleUI::info(const char *title, const char *text, const char *p1, const char *p2,
                         const char *p3) {
  std::ostream &os = getOutputStream();
  // Without a text the header closes its own line; with one it leaves the indent ready for msg().
  header(os, title, text != nullptr);
  if (text) msg(os, text, p1, p2, p3);
}
void CoClConsoleUI::info(unsigned long title, unsigned long text, const char *p1,
                         const char *p2, const char *p3) {
  std::string t = getMessage(title);
  // An invalid text number means a title alone: it is passed on as null, which also drops the
  // parameters.
  if (isValidMessageId(text)) {
    std::string x = getMessage(text);
    info(t.c_str(), x.c_str(), p1, p2, p3);
  } else {
    info(t.c_str(), nullptr, p1, p2, p3);
  }
}
void CoClConsoleUI::info(unsigned long title, const char *text, const char *p1, const char *p2,
                         const char *p3) {
  info(getMessage(title).c_str(), text, p1, p2, p3);
}

void CoClConsoleUI::warning(const char *text, const char *p1, const char *p2, const char *p3,
                            const char *p4) {
  // In quiet mode the error stream is the discarding one, so warnings vanish along with normal
  // output.
  std::ostream &os = getErrorStream();
  header(os, getBuiltIn(CONUI_MSG_WARNING).c_str(), 1);
  msg(os, text, p1, p2, p3, p4);
}
void CoClConsoleUI::warning(unsigned long text, const char *p1, const char *p2, const char *p3,
                            const char *p4) {
  warning(getMessage(text).c_str(), p1, p2, p3, p4);
}

void CoClConsoleUI::error(const char *text, const char *p1, const char *p2, const char *p3,
                          const char *p4) {
  std::ostream &os = getErrorStream();
  header(os, getBuiltIn(CONUI_MSG_ERROR).c_str(), 1);
  msg(os, text, p1, p2, p3, p4);
}
void CoClConsoleUI::error(unsigned long text, const char *p1, const char *p2, const char *p3,
                          const char *p4) {
  error(getMessage(text).c_str(), p1, p2, p3, p4);
}
// Takes the stream from the caller: the prompts pass standard output, so a rejected answer is
// explained next to the question even in quiet mode.
void CoClConsoleUI::error(std::ostream &os, const char *text, const char *p1, const char *p2) {
  header(os, getBuiltIn(CONUI_MSG_ERROR).c_str(), 1);
  msg(os, text, p1, p2);
}

// Never returns. In quiet mode the message is discarded, and the exit code is all that the calling
// process learns.
void CoClConsoleUI::fatal(unsigned long code, const char *text, const char *p1, const char *p2,
                          const char *p3, const char *p4) {
  std::ostream &os = getErrorStream();
  header(os, getBuiltIn(CONUI_MSG_FATAL).c_str(), 1);
  msg(os, text, p1, p2, p3, p4);
  processExit(code);
}
void CoClConsoleUI::fatal(unsigned long code, unsigned long text, const char *p1,
                          const char *p2, const char *p3, const char *p4) {
  fatal(code, getMessage(text).c_str(), p1, p2, p3, p4);
}

void CoClConsoleUI::exception(const CoClException &e, const char *text, const char *p1,
                              const char *p2, const char *p3) {
  std::ostream &os = getErrorStream();
  header(os, getBuiltIn(CONUI_MSG_EXCEPTION).c_str(), 1);
  msg(os, text ? text : "", p1, p2, p3);
  format(e, 1);
}

void CoClConsoleUI::formatErrId(unsigned long id, int number) {
  std::string label = getBuiltIn(CONUI_MSG_ERROR_ID);
  format(label.c_str(), getBuiltIn(coErrorGetIdAsMessageId(id)).c_str());
  // The numeric id follows on a second line under the same label.
  if (number) format(label.c_str(), id);
}

// With all set to 0, the id is always shown, but class, severity and action only when they are
// nonzero.
void CoClConsoleUI::format(const _VeDuUserError &e, int all) {
  formatErrId(e.errorId, all);
  if (all || e.errorClass)
    format(getBuiltIn(CONUI_MSG_ERROR_CLASS).c_str(),
           getBuiltIn(coErrorGetClassAsMessageId(e.errorClass)).c_str());
  if (all || e.severity)
    format(getBuiltIn(CONUI_MSG_ERROR_SEVERITY).c_str(),
           getBuiltIn(coErrorGetSeverityAsMessageId(e.severity)).c_str());
  if (all || e.action)
    format(getBuiltIn(CONUI_MSG_ERROR_ACTION).c_str(),
           getBuiltIn(coErrorGetActionAsMessageId(e.action)).c_str());
}

void CoClConsoleUI::format(const _VeDuError &e, int all) {
  // In the short form, an error id of 0 prints nothing at all.
  if (!all && e.errorId == 0) return;
  formatErrId(e.errorId, all);
  format(getBuiltIn(CONUI_MSG_ERROR_CLASS).c_str(),
         getBuiltIn(coErrorGetClassAsMessageId(e.errorClass)).c_str());
}

void CoClConsoleUI::format(const CoClException &e, int all) {
  format(e.getError(), all);
  if (!all) return;
  if (e.getCause()) format(getBuiltIn(CONUI_MSG_EXC_CAUSE).c_str(), e.getCause());
  format(getBuiltIn(CONUI_MSG_EXC_MODULE).c_str(), e.getModule());
  format(getBuiltIn(CONUI_MSG_EXC_FUNCTION).c_str(), e.getFunction());
  // The cast picks the overload that prints a number; an int would come out as yes or no.
  format(getBuiltIn(CONUI_MSG_EXC_LINE).c_str(), static_cast<long>(e.getLine()));
}

// ---------------------------------------------------------------- prompts

const char *CoClConsoleUI::prompt(const char *question, const char *hint,
                                  const char *defaultAnswer) {
  // Written straight to standard output, not to the console's stream, so questions stay visible in
  // quiet mode.
  std::ostream &os = coStdout();
  os << gs_cpszLine << " " << (question ? question : "");
  if (hint) os << " (" << hint << ")";
  os << ":\n";
  if (defaultAnswer)
    os << " (" << getBuiltIn(CONUI_MSG_DEFAULT) << ": " << defaultAnswer << "): ";
  else
    os << " ";
  // The prompt does not end in a newline, so it must be flushed to be seen before the read blocks.
  os.flush();
  std::string line;
  // Set only when nothing at all could be read. A last line without a newline still counts as an
  // answer, and the next prompt then finds the input ended.
  inputEnded_ = !std::getline(coStdin(), line);
  // Input with CR LF line ends leaves a carriage return, which would make an empty answer look
  // non-empty and hide the default.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kAnswerMax) line.resize(kAnswerMax);  // invariant (2)
  if (line.empty() && defaultAnswer) line.assign(defaultAnswer, std::strlen(defaultAnswer));
  // The default may itself be longer than the buffer allows, so the cut is repeated after it is
  // put in.
  if (line.size() > kAnswerMax) line.resize(kAnswerMax);
  std::memcpy(params_->answer, line.data(), line.size());
  params_->answer[line.size()] = '\0';
  // All prompts share this buffer: the next prompt overwrites the answer, so a caller that needs
  // it longer must copy it.
  return params_->answer;
}

const char *CoClConsoleUI::promptString(const char *question, const char *defaultAnswer) {
  return prompt(question, nullptr, defaultAnswer);
}
const char *CoClConsoleUI::promptString(unsigned long question, const char *defaultAnswer) {
  return promptString(getMessage(question).c_str(), defaultAnswer);
}

int CoClConsoleUI::promptYesNo(const char *question, int defaultYes) {
  std::string yes = getBuiltIn(CONUI_MSG_YES), no = getBuiltIn(CONUI_MSG_NO);
  std::string hint = getBuiltIn(CONUI_MSG_YESNO);
  // Only the first letter counts, in either case. If the message is "Yes", then "y" and "YES" are
  // both accepted. c_str() makes an empty message yield a null character instead of reading past
  // the text.
  char yesChar = static_cast<char>(std::toupper(static_cast<unsigned char>(yes.c_str()[0])));
  char noChar = static_cast<char>(std::toupper(static_cast<unsigned char>(no.c_str()[0])));
  const char def[2] = {defaultYes ? yes.c_str()[0] : no.c_str()[0], '\0'};
  for (;;) {
    const char *answer = prompt(question, hint.c_str(), def);
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
    // The null test stops an empty answer from matching when the message text is empty too.
    if (c == yesChar && c != '\0') return 1;
    if (c == noChar && c != '\0') return 0;
    // Needed when even the default letter did not match: with the input closed, asking again would
    // loop forever.
    if (inputEnded_) return defaultYes ? 1 : 0;
    error(coStdout(), getBuiltIn(CONUI_MSG_INVALID_VALUE).c_str(),
          getBuiltIn(CONUI_MSG_PLEASE_USE).c_str(), hint.c_str());
  }
}
int CoClConsoleUI::promptYesNo(unsigned long question, int defaultYes) {
  return promptYesNo(getMessage(question).c_str(), defaultYes);
}

long CoClConsoleUI::promptNumval(const char *question, long min, long max, long defaultValue) {
  std::string hint = getBuiltIn(CONUI_MSG_MIN) + ": " + std::to_string(min) + ", " +
                     getBuiltIn(CONUI_MSG_MAX) + ": " + std::to_string(max);
  std::string def = std::to_string(defaultValue);
  for (;;) {
    const char *answer = prompt(question, hint.c_str(), def.c_str());
    // Only the digit test skips the minus sign; strtol below gets the whole answer. With limits 1
    // to 10, "-5" passes the test, is read as -5 and is refused as out of range.
    const char *digits = answer[0] == '-' ? answer + 1 : answer;
    if (std::isdigit(static_cast<unsigned char>(digits[0]))) {
      long v = std::strtol(answer, nullptr, 10);
      if (v >= min && v <= max) return v;
      // With the input ended, the default is returned even if it lies outside the limits, because
      // no better answer can come.
      if (inputEnded_) return defaultValue;
      error(coStdout(), getBuiltIn(CONUI_MSG_INVALID_VALUE).c_str(),
            getBuiltIn(CONUI_MSG_ENTER_IN_LIMITS).c_str());
    } else {
      if (inputEnded_) return defaultValue;
      error(coStdout(), getBuiltIn(CONUI_MSG_INVALID_VALUE).c_str(),
            getBuiltIn(CONUI_MSG_ENTER_NUMERIC).c_str());
    }
  }
}
long CoClConsoleUI::promptNumval(unsigned long question, long min, long max,
                                 long defaultValue) {
  return promptNumval(getMessage(question).c_str(), min, max, defaultValue);
}

void CoClConsoleUI::promptForKey() {
  coStdout() << " " << getBuiltIn(CONUI_MSG_ANY_KEY) << "\n";
  coStdout().flush();
  // Pushes out pending program output before the wait, so the user sees everything up to this
  // point.
  params_->flushOutputStream();
  waitForKey();
}

// ---------------------------------------------------------------- progress

void CoClConsoleUI::progressStart() { params_->progressCounter = 0; }

void CoClConsoleUI::progressStep(const char *text) {
  std::ostream &os = getOutputStream();
  // The carriage return makes each step overwrite the one before. A counter of 5 picks index 1,
  // the slash.
  os << '\r' << ' ' << gs_cpszProgress[params_->progressCounter % 4] << ' ';
  if (text) os << text << ' ';
  os.flush();
  ++params_->progressCounter;
}

void CoClConsoleUI::progressStop() {
  // Blanks out 80 columns and returns to the start of the line, so the next output begins on a
  // cleared line.
  getOutputStream() << '\r' << blanks(80) << '\r';
  getOutputStream().flush();
}

// ---------------------------------------------------------------- ending

void CoClConsoleUI::processExit(unsigned long code) {
  // Goes to the console's own stream, so quiet mode also silences the bell.
  if (code != 0) getOutputStream() << '\a';
  params_->flushOutputStream();
  // The console may be writing elsewhere, while prompts and fatalMissingArg use the standard
  // streams directly, so these are flushed as well.
  coStdout().flush();
  coStderr().flush();
  // std::exit runs static destructors but does not unwind the stack: local objects of the callers,
  // possibly including this console, are not destroyed, hence the flushes above. A POSIX parent
  // normally sees only the low 8 bits, so a code of 256 would look like 0.
  std::exit(static_cast<int>(code));
}
