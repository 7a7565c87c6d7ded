// The trace control tool's messages and exits.
//
// Purpose: every text the tool prints comes from its own table below (the tool reads no message
// module); usage errors, fatal errors and the report of the last reason of the trace back end
// end the program with exit code 1.
//
// Design: the functions that end the program throw TrcExit, which main turns into its exit
// code; nothing else of the tool exits, so every function can be called by tests in-process.
// Formatting is bounded: every formatted text is cut at 1023 characters.
//
// Positional conversions ("%<d>$"): the arguments are taken from the caller's list in the order
// of their positions with the type each conversion names, and each conversion is then formatted
// on its own with its typed value. A format whose arguments cannot be typed that way is written
// unformatted rather than read arguments of an unknown type.
#include "programs/trace/trcmsg.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/trace/tracebuffer.h"

namespace {

// One row of the table that trcMessageText searches. The text may itself be a printf format, such
// as 302 with its %ld, so a caller either passes it as the format with arguments of the matching
// types or prints it through "%s".
struct TrcMessage {
  int number;
  const char *text;
};

// The tool's message table, sorted by number. Texts are exact, spaces and escapes included.
const TrcMessage kMessages[] = {
    {0, "Usage: kovtrace (chg|clr|dmp|flw|fmt|inf|off|on) options\n\n\tchg|change\n\t\tchange the trace mask, maxSysErrors or maxRecordSize\n\tclr|clear\n\t\tclear the trace\n\tdmp|dump\n\t\tdump the trace to a binary trace file\n\tflw|flow\n\t\tshow control flow of the trace\n\tfmt|format\n\t\tformat the trace\n\tinf|info|information\n\t\tget information on the trace\n\toff\n\t\tturn the trace off\n\ton\n\t\tturn the trace on\n\n\tFor more information type kovtrace (chg|clr|dmp|flw|fmt|inf|off|on) -u"},
    {1, "Usage: kovtrace chg|change\n\t[-m <mask>]\n\t\t<mask> = <products>.<event_types>.<components>.<functions>\n\t[-p <pid>[.<tid>]]\n\t\t(trace only this process/thread)\n\t[-c <cpid>]\n\t\t(trace only this companion process)\n\t[-rc <returnCode>]\n\t\t(treat this returnCode as a SysError)\n\t[-e <maxSysErrors>]\n\t\t(stop trace after maxSysErrors)\n\t[-r <maxRecordSize>]\n\t\t(truncate trace records to maxRecordSize bytes)"},
    {2, "Usage: kovtrace clr|clear"},
    {3, "Usage: kovtrace dmp|dump\n\t<destFile>\n\t\t(name of the file where you want to dump the trace)"},
    {4, "Usage: kovtrace flw|flow\n\t[-m <mask>]\n\t\t<mask> = <products>.<event_types>.<components>.<functions>\n\t[-p <processId>[.<threadId>]]\n\t\t(only show control flow for this process/thread)\n\t[-r]\n\t\t(output trace in reverse chronological order)\n\t[-x <onlyRecord>]\n\t\t(only show <onlyRecord>)\n\t[-x [<firstRecord>]-[<lastRecord>]]\n\t\t(only show control flow of records between <firstRecord>\n\t\t and <lastRecord>)\n\t[<sourceFile> [<destFile>]]\n\t\t(binary trace file to format and destination file)"},
    {5, "Usage: kovtrace fmt|format\n\t[-m <mask>]\n\t\t<mask> = <products>.<event_types>.<components>.<functions>\n\t[-p <processId>[.<threadId>]]\n\t\t(only format trace records that belong to this process/thread)\n\t[-r]\n\t\t(output trace in reverse chronological order)\n\t[-x <onlyRecord>]\n\t\t(only format <onlyRecord>)\n\t[-x [<firstRecord>]-[<lastRecord>]]\n\t\t(only format records between <firstRecord>) and <lastRecord>)\n\t[<sourceFile> [<destFile>]]\n\t\t(binary trace file to format and destination file)"},
    {6, "Usage: kovtrace inf|info|information\n\t[<sourceFile> [<destFile>]]\n\t\t(binary trace file, or trace buffer if file is '-'\n\t\t and destination file)"},
    {7, "Usage: kovtrace off"},
    {8, "Usage: kovtrace on\n\t[-m <mask>]\n\t\t<mask> = <prods>.<events>.<comps>.<fncs>\n\t[-p <pid>[.<tid>]]\n\t\t(trace only this proc/thread)\n\t[-c <cpid>]\n\t\t(trace only this companion proc)\n\t[-rc <rc>]\n\t\t(treat rc as a SysError)\n\t[-e <maxSysErrors>]\n\t\t(stop trace after maxSysErrors)\n\t[-r <maxRecordSize>]\n\t\t(truncate records to maxRecordSize bytes)\n\t[-s | -n | -f <fileName>]\n\t\t(send to shared mem, native trace or file)\n\t[-l [<bufferSize>] | -i [<bufferSize>]]\n\t\t(retain the last or the initial records)\n\t[-d]\n\t\t(check data pointer validity)"},
    {100, "Too many arguments."},
    {101, "Unexpected end of argument list."},
    {102, "Incorrect option."},
    {103, "Incorrect mask."},
    {104, "Incorrect maxSysErrors."},
    {105, "Incorrect maxRecordSize."},
    {106, "Incorrect bufferSize."},
    {107, "Incorrect tid."},
    {108, "Incorrect pid."},
    {109, "Incorrect cpid."},
    {110, "Incorrect returnCode."},
    {111, "Incorrect onlyRecord."},
    {112, "Incorrect firstRecord."},
    {113, "Incorrect lastRecord."},
    {114, "fileName is too long."},
    {115, "The -i option cannot be used with the -n and -mmio options."},
    {116, "The <bufferSize> option cannot be used with the -n and -mmio options."},
    {117, "The crash mask must be 5 numbers, which are \n<products>.<event_types>.<components>.<functions>.<trace_points>\n"},
    {200, "Trace is already off; no action was taken."},
    {201, "Can not clear trace when it is off."},
    {202, "Trace is off."},
    {203, "Can not dump trace when it is off."},
    {204, "Can not change params when trace is off."},
    {205, "Trace is already on; no action was taken."},
    {206, "Can not clear native trace facility."},
    {207, "Can not format native trace."},
    {208, "Can not dump trace unless it is in shared memory."},
    {300, "Trace truncated         : "},
    {301, "Trace wrapped           : "},
    {302, "Size of trace           : %ld bytes"},
    {303, "Records in trace        : "},
    {304, "Records formatted       : "},
    {305, "Records formatted       : %-6ld (pid: %d)"},
    {306, "Records formatted       : %-6ld (pid: %d; tid: %d)"},
    {307, "Trace Version           : "},
    {308, "Op. System              : "},
    {309, "Op. Sys. Version        : "},
    {310, "H/W Platform            : "},
    {311, "Version prod %3d        : "},
    {312, "Mask                    : "},
    {313, "pid.tid to trace        : "},
    {314, "cpid    to trace        : "},
    {315, "Treat this rc as sys err: "},
    {316, "Max system errors       : "},
    {317, "Max record size         : %d bytes"},
    {318, "Trace destination       : "},
    {319, "File name               : "},
    {320, "Records to keep         : "},
    {321, "Trace buffer size       : %ld bytes"},
    {322, "RDXTRCD pid             : "},
    {323, "YES"},
    {324, "NO"},
    {325, "none"},
    {326, "all"},
    {327, "infinite"},
    {328, "SHARED MEMORY"},
    {329, "NATIVE TRACE"},
    {330, "FILE"},
    {331, "UNKNOWN!!"},
    {332, "LAST"},
    {333, "INITIAL"},
    {334, "TRACE IS FULL"},
    {335, "TRACE IS OFF!"},
    {336, "Trace is turned on\n"},
    {337, "Trace is turned off\n"},
    {338, "New trace buffer size = %d\n"},
    {339, "Trace data pointer check: %s\n"},
    {400, "Could not open %s in read mode."},
    {401, "Could not create %s."},
    {402, "Could not read from %s."},
    {403, "Could not write to %s."},
    {404, "Could not close %s."},
    {405, "%s is an invalid binary trace file."},
    {406, "Use the trace formatter of version %s to format this trace file."},
    {407, "Could not read the translation info."},
    {408, "RDXTRCD.EXE timed out."},
    {409, "Not enough memory to hold the ascii records."},
    {410, "Not enough memory to hold the trace header."},
    {411, "Not enough memory to hold the trace records."},
    {412, "Not enough memory to hold the trace index."},
    {413, "Not enough memory to hold the trace."},
    {414, "Not enough resources to run trace."},
    {415, "C library function error number = %d."},
    {416, "Operating System error number = %d."},
    {417, "Unexpected System Error."},
    {419, "The -mmio option is not compatible with the following options: \n\t-s, -n, -f, -i"},
    {420, "The target disk is full. Cleanup the disk to get some disk space \n"},
    {421, "Dump file contains corrupt trace records (ignored).\nTrace information might be invalid, retry to capture trace information.\n"},
    {430, "Trace reason = %d."},
    {431, "Not enough resources (memory or shared-memory space)."},
    {432, "The trace is already on."},
    {433, "The trace is off, or a shared object or file is missing."},
    {434, "Not possible for this trace destination or buffer size."},
    {435, "The trace daemon did not answer in time."},
    {436, "Nothing was written: the target disk is full."},
    {437, "Unknown trace reason."},
    {423, "Records formatted       : %-6ld (pid: %d; tid: %d; node: %d)"},
    {424, "Incorrect pause attribute"},
};

std::string g_programName = "???";

// Counts the terminating zero, so a formatted text holds at most 1023 characters. The local
// buffers and cut() both depend on this value and have to stay in step.
constexpr size_t kFormatLimit = 1024;

// Brings texts that were assembled in a std::string to the same limit that the fixed buffers
// impose: 1023 characters stay as they are, 1024 lose the last one.
void cut(std::string &text) {
  if (text.size() > kFormatLimit - 1) text.resize(kFormatLimit - 1);
}

// One piece of a parsed positional format: a literal text or one conversion.
enum class ArgType { none, intType, longType, doubleType, longDoubleType, stringType, pointerType };

// A literal piece keeps position -1 and type none, and trcVsprintf tells the two kinds apart by
// the position alone. A conversion leaves `literal` empty.
struct Piece {
  std::string literal;    // for a literal piece
  // Holds a complete single-argument printf format once formatOne has put a number in place of the
  // '*'.
  std::string spec;       // the conversion without its position ("%-*ld" style, '*' kept)
  ArgType type = ArgType::none;
  int position = -1;      // argument position of the value; -1 for a literal piece
  int widthPosition = -1; // argument position of a '*' width
};

// Carries no tag of its own. The type recorded for the same argument position says which member
// was stored, and only that member may be read back.
union ArgValue {
  int i;
  long l;
  double d;
  long double ld;
  const char *s;
  const void *p;
};

// Compares plain character codes, so it ignores the locale and accepts negative char values, for
// which std::isdigit is undefined.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses `format`. Returns 1 when it holds positional conversions that can all be typed, 0 when
// it holds none (format it as it is), -1 when it cannot be formatted safely.
int parsePositional(const char *format, std::vector<Piece> &pieces) {
  // These two flags decide the result at the end: `positional` alone gives 1, neither or `plain`
  // alone gives 0, and both together give -1.
  bool positional = false;
  bool plain = false;
  std::string literal;
  // The loop header has no step, so every branch has to move p forward itself.
  for (const char *p = format; *p;) {
    if (*p != '%') {
      literal += *p++;
      continue;
    }
    // Turned into a single percent sign here because literal pieces are appended without further
    // formatting. When the result is 0 the pieces are dropped, and vsnprintf handles the doubled
    // sign itself.
    if (p[1] == '%') {
      literal += '%';
      p += 2;
      continue;
    }
    // A position is exactly one digit, 0 to 9, which is what lets trcVsprintf use arrays of ten.
    // "%10$d" does not match, since '0' follows the '1', and counts as a plain conversion. At the
    // end of the text p[1] is the terminator, so p[2] is not read.
    if (!(isDigit(p[1]) && p[2] == '$')) {
      plain = true;
      // Skip this conversion; the result is only used when the format holds no position.
      ++p;
      continue;
    }
    positional = true;
    Piece conv;
    conv.position = p[1] - '0';
    conv.spec = "%";
    // Steps over the percent sign, the digit and the dollar sign. None of the position reaches
    // `spec`, because snprintf later sees just one value.
    p += 3;
    while (*p && std::strchr("-+ #0", *p)) conv.spec += *p++;
    // The width's argument position is a bare digit right after the star. For example "%1$-*0ld"
    // gives position 1, widthPosition 0 and spec "%-*ld".
    if (*p == '*') {
      if (!isDigit(p[1])) return -1;
      conv.widthPosition = p[1] - '0';
      conv.spec += '*';
      p += 2;
    } else {
      while (isDigit(*p)) conv.spec += *p++;
    }
    // Only a precision written as digits is taken. For a '*' here the scan stops at the star,
    // which then fails the conversion letter test below and yields -1.
    if (*p == '.') {
      conv.spec += *p++;
      while (isDigit(*p)) conv.spec += *p++;
    }
    bool longMod = false, longDouble = false;
    // An 'h' is left out of the spec: a short arrives as an int in a variable argument list and is
    // printed as that int. The 'l' and 'L' are kept, since they change how snprintf reads the
    // value.
    while (*p == 'l' || *p == 'L' || *p == 'h') {
      if (*p == 'l') longMod = true;
      if (*p == 'L') longDouble = true;
      if (*p != 'h') conv.spec += *p;
      ++p;
    }
    char c = *p;
    // The test for zero has to come first, because strchr also finds the terminator of its search
    // string and would accept a format that ends inside a conversion.
    if (c == 0 || !std::strchr("diouxXcspfeEgG", c)) return -1;  // 'n' is never honoured
    conv.spec += c;
    ++p;
    if (std::strchr("diouxX", c)) conv.type = longMod ? ArgType::longType : ArgType::intType;
    else if (c == 'c') conv.type = ArgType::intType;
    else if (c == 's') conv.type = ArgType::stringType;
    else if (c == 'p') conv.type = ArgType::pointerType;
    else conv.type = longDouble ? ArgType::longDoubleType : ArgType::doubleType;
    // 'L' is accepted only with the floating-point letters. With an integer, character, string or
    // pointer letter the type of the argument would be unclear.
    if (longDouble && conv.type != ArgType::longDoubleType) return -1;
    // The text collected so far goes in ahead of the conversion, which keeps the pieces in output
    // order.
    if (!literal.empty()) {
      Piece lit;
      lit.literal = literal;
      pieces.push_back(lit);
      literal.clear();
    }
    pieces.push_back(conv);
  }
  // Text after the last conversion has no following conversion to flush it.
  if (!literal.empty()) {
    Piece lit;
    lit.literal = literal;
    pieces.push_back(lit);
  }
  if (!positional) return 0;
  // A conversion without a position does not say which argument it takes once others are numbered,
  // so a mixed format is refused as a whole.
  return plain ? -1 : 1;
}

// Formats one conversion with its typed value.
std::string formatOne(const Piece &conv, const ArgValue &value, int width, bool hasWidth) {
  std::string spec = conv.spec;
  // Writing the width into the spec leaves exactly one variable argument for each snprintf call
  // below. Spec "%0*d" with width 5 becomes "%05d" and prints 42 as 00042. A negative width
  // inserts its minus sign, which left-justifies just as a negative '*' argument does.
  if (hasWidth) {
    // The star is certain to be found: parsePositional adds it to the spec in the same branch that
    // sets widthPosition.
    size_t star = spec.find('*');
    spec.replace(star, 1, std::to_string(width));
  }
  char buffer[kFormatLimit];
  int n = 0;
  switch (conv.type) {
    case ArgType::intType: n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value.i); break;
    case ArgType::longType: n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value.l); break;
    case ArgType::doubleType: n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value.d); break;
    case ArgType::longDoubleType:
      n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value.ld);
      break;
    case ArgType::stringType:
      // Passing a null pointer to %s is undefined in C, so a fixed text stands in for it.
      n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value.s ? value.s : "(null)");
      break;
    case ArgType::pointerType: n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value.p); break;
    case ArgType::none: break;
  }
  if (n < 0) return std::string();
  return std::string(buffer);
}

}  // namespace

// Scans the whole table row by row, so the order of the rows does not matter; 423 and 424 are
// found although they follow 437. The result points to static text and must not be freed. An
// unknown number is reported on stderr and gives an empty string, never null: 418 prints
// "TRC00418" within the error line.
const char *trcMessageText(int number) {
  for (const TrcMessage &m : kMessages) {
    if (m.number == number) return m.text;
  }
  trcPrintError("Could not find default message for TRC%0*d", 5, number);
  return "";
}

// Keeps what follows the last slash or backslash, so "/usr/bin/kovtrace" becomes "kovtrace". A
// null argument leaves the current name, and a path ending in a separator gives an empty one.
void trcSetProgramName(const char *argv0) {
  if (!argv0) return;
  const char *name = argv0;
  for (const char *p = argv0; *p; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  g_programName = name;
}

// Unlisted reasons fall back to message 437, so the result is never null.
const char *trcReasonText(int reason) {
  switch (reason) {
    case TRC_REASON_RESOURCES: return trcMessageText(431);
    case TRC_REASON_EXISTS: return trcMessageText(432);
    case TRC_REASON_NOTFOUND: return trcMessageText(433);
    case TRC_REASON_NOTPOSSIBLE: return trcMessageText(434);
    case TRC_REASON_TIMEOUT: return trcMessageText(435);
    case TRC_REASON_NOTHING: return trcMessageText(436);
    default: return trcMessageText(437);
  }
}

// The pointer belongs to g_programName and is valid only until the next trcSetProgramName changes
// that string.
const char *trcProgramName() { return g_programName.c_str(); }

// Chooses between three routes: a format without positions goes straight to vsnprintf, a
// positional one is put together piece by piece, and one that cannot be typed is copied out raw.
// Arguments are read from a va_copy, so the caller's list is not advanced and still needs its own
// va_end.
int trcVsprintf(std::string &out, const char *format, va_list args) {
  // Cleared before the format and the arguments are read, so none of them may point into `out`.
  out.clear();
  if (!format) return 0;
  std::vector<Piece> pieces;
  int kind = parsePositional(format, pieces);
  if (kind == 0) {
    char buffer[kFormatLimit];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    // An encoding error (negative n) leaves `out` empty, and the function then returns 0, not a
    // negative value.
    if (n > 0) out.assign(buffer);
    return static_cast<int>(out.size());
  }
  if (kind < 0) {
    out = format;
    cut(out);
    return static_cast<int>(out.size());
  }
  // Every position 0 .. max must be used with one type.
  ArgType types[10] = {};
  int maxPosition = -1;
  // Records the type of one argument. A position may be used repeatedly with the same type, but
  // "%0$d %0$s" fails, because a single va_arg call cannot fetch the argument as both.
  auto note = [&](int position, ArgType type) {
    if (types[position] != ArgType::none && types[position] != type) return false;
    types[position] = type;
    if (position > maxPosition) maxPosition = position;
    return true;
  };
  for (const Piece &p : pieces) {
    if (p.position < 0) continue;
    if (!note(p.position, p.type)) kind = -1;
    // A width taken from an argument is an int by the rules of printf, so it claims its position
    // just as a value does.
    if (p.widthPosition >= 0 && !note(p.widthPosition, ArgType::intType)) kind = -1;
  }
  // va_arg cannot step over an argument whose type is unknown. "%0$d %2$d" leaves position 1
  // without a type, so the whole format is written raw. Positions count from 0, and a format that
  // starts at 1 fails here for the same reason.
  for (int i = 0; i <= maxPosition && kind > 0; ++i) {
    if (types[i] == ArgType::none) kind = -1;
  }
  if (kind < 0) {
    out = format;
    cut(out);
    return static_cast<int>(out.size());
  }
  ArgValue values[10];
  va_list copy;
  va_copy(copy, args);
  // Fetches in order of position, not of appearance. "%1$s: %0$d" called with 7 and "abc" takes
  // the int first, then the string, and prints "abc: 7".
  for (int i = 0; i <= maxPosition; ++i) {
    switch (types[i]) {
      case ArgType::intType: values[i].i = va_arg(copy, int); break;
      case ArgType::longType: values[i].l = va_arg(copy, long); break;
      case ArgType::doubleType: values[i].d = va_arg(copy, double); break;
      case ArgType::longDoubleType: values[i].ld = va_arg(copy, long double); break;
      case ArgType::stringType: values[i].s = va_arg(copy, const char *); break;
      case ArgType::pointerType: values[i].p = va_arg(copy, const void *); break;
      case ArgType::none: break;
    }
  }
  va_end(copy);
  for (const Piece &p : pieces) {
    if (p.position < 0) {
      out += p.literal;
    } else {
      bool hasWidth = p.widthPosition >= 0;
      out += formatOne(p, values[p.position], hasWidth ? values[p.widthPosition].i : 0, hasWidth);
    }
    // Anything added beyond this point would be cut off anyway.
    if (out.size() >= kFormatLimit) break;
  }
  cut(out);
  return static_cast<int>(out.size());
}

int trcSprintf(std::string &out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = trcVsprintf(out, format, args);
  va_end(args);
  return n;
}

// The finished text goes out through fputs, so percent signs in it are not interpreted again.
// Returns the length after the cut, or -1 when fputs fails; on a buffered stream a write error may
// only show at a later flush or close.
int trcVfprintf(FILE *stream, const char *format, va_list args) {
  std::string text;
  trcVsprintf(text, format, args);
  if (std::fputs(text.c_str(), stream) < 0) return -1;
  return static_cast<int>(text.size());
}

int trcFprintf(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = trcVfprintf(stream, format, args);
  va_end(args);
  return n;
}

int trcPrintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = trcVfprintf(stdout, format, args);
  va_end(args);
  return n;
}

// Returns to its caller, unlike trcUsage and the fatal functions. It adds the closing period and
// newline itself, so the format should carry neither.
void trcPrintError(const char *format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  trcVsprintf(text, format, args);
  va_end(args);
  std::fprintf(stderr, "%s: %s.\n", trcProgramName(), text.c_str());
}

// A `message` of -1 prints the usage text alone. With usage 1 and message 103 the output is
// "Incorrect mask.", an empty line and the usage of chg. Both texts pass through "%s", so
// conversions inside them would appear literally.
void trcUsage(int usage, int message) {
  if (message != -1) std::fprintf(stderr, "%s\n\n", trcMessageText(message));
  std::fprintf(stderr, "%s\n", trcMessageText(usage));
  std::fflush(stderr);
  throw TrcExit{1};
}

// Ends the program by exception, so destructors run on the way up to the handler; trcReadTraceFile
// relies on this to close its descriptor through ReadGuard. A catch-all handler in between would
// swallow the exit.
void trcFatal(const char *format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  trcVsprintf(text, format, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  throw TrcExit{1};
}

void trcFatalSys(const char *format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  trcVsprintf(text, format, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", text.c_str());
  // The reason is not passed in but looked up here, so nothing that could replace it should run
  // between the failure and this call.
  int reason = trcLastReason();
  if (reason > 0) {
    // A positive reason is the trace's own code, not a C library error number: it is printed
    // with its own meaning.
    std::fprintf(stderr, trcMessageText(TRC_MSG_REASON), reason);
    // The reason line has no newline of its own, hence the leading one. The newline printed after
    // the branches ends the last line in either case, and leaves an empty line when the reason is
    // 0.
    std::fprintf(stderr, "\n%s", trcReasonText(reason));
  } else if (reason < 0) {
    // Operating system errors are stored negated, so a reason of -13 is shown as 13.
    std::fprintf(stderr, trcMessageText(TRC_MSG_OS_ERROR), -reason);
  }
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  throw TrcExit{1};
}

// Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16. Without any digits
// the result is 0 and *end equals `text`, which is how callers tell a missing number from a zero.
// The text must not be null.
long trcReadNumber(const char *text, const char **end) {
  // strtol with base 0 over 32-bit longs: a value beyond the range stays at its limit.
  char *stop = nullptr;
  errno = 0;
  // Parsed in at least 64 bits, so values beyond the 32-bit range can be recognised whatever the
  // width of long.
  long long v = std::strtoll(text, &stop, 0);
  *end = stop ? stop : text;
  // "3000000000" becomes 2147483647. No error is signalled, and *end still points past all the
  // digits.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<long>(v);
}

// Demands that the number fill the whole text: "12k" stops at the 'k' and gives -2, as does null.
// An empty text counts as 0. Since -2 is the error value, the text "-2" gives the same result as a
// malformed one.
long trcParseInt(const char *text) {
  if (!text) return -2;
  if (*text == 0) return 0;
  const char *end = text;
  long v = trcReadNumber(text, &end);
  if (end == text || *end != 0) return -2;
  return v;
}

// Folds each failure and each negative number into -1, so callers need a single test. "4096" gives
// 4096, while "-5" and "12k" give -1. An empty text passes as 0, as in trcParseInt.
long trcParseSize(const char *text) {
  long v = trcParseInt(text);
  if (v == -2 || v < 0) return -1;
  return v;
}
