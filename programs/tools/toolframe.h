// The tool frame: what the administration tools share besides their client object (start-up of
// the console, required switches, the handlers and exit codes of a tool's body, the return-code
// names with QSXAdminException, the language table, the request-item writer and the reply walk).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/console/consoleui.h"

// Exit codes of the tools.
enum : int {
  QSX_TOOL_EXIT_OK = 0,
  QSX_TOOL_EXIT_FATAL = 1,      // a fatal error the tool reports itself
  QSX_TOOL_EXIT_USAGE = 201,    // usage shown because there was nothing to do
  QSX_TOOL_EXIT_MISSING = 202   // a required switch is missing
};

// Message numbers the frame shows.
enum : unsigned long {
  QSX_TOOL_MSG_SERVICE_SWITCH = 2152,   // "s"
  QSX_TOOL_MSG_INDEX_SWITCH = 2153,     // "x"
  QSX_TOOL_MSG_LANG_SWITCH = 2158,      // "lang"
  QSX_TOOL_MSG_CANNOT_OPEN = 2413,      // "Cannot open file"
  QSX_TOOL_MSG_SUCCESS = 2414,          // "Command terminated successfully"
  QSX_TOOL_MSG_NO_VARIABLE = 2415,      // "Environment variable not found"
  QSX_TOOL_MSG_UNKNOWN_LANGUAGE = 2539  // "Unknown language name"
};

// The return codes the frame itself raises.
enum : int32_t { QSX_API_UNEXPECTED_ERROR = 32, QSX_API_INDEX_NOT_OPEN = 83 };

// The tools' error for a failed client API call: thrown by value, no base class.
struct QSXAdminException {
  int32_t rc;
  const char *name;  // the return code's name (static text)
};

// The name of a return code: one of the 78 named codes, else "UNKNOWN_RETURNCODE".
const char *apiReturnCodeText(int32_t rc);
// Returns for 0 and 1; any other code throws QSXAdminException with the code and its name.
void apiReturnCodeName(int32_t rc);
// A bar, the name under "A fatal error occurred" and the code under "Error code".
void displayAdminException(CoClConsoleUI &console, const QSXAdminException &e);

// The option "lang": absent, 0 and the language unchanged. A value that begins with a letter is
// looked up in the language table without regard to case (no match: fatal 2539, exit 1);
// otherwise its leading decimal number is stored (16 bits). 1 when a language was stored.
int getLanguageArg(CoClConsoleUI &console, unsigned short &language);
// The language table's first name for a language number, or null.
const char *getLanguageName(unsigned short language);
// The language table's number for a name (compared without regard to case); 0 when none.
unsigned short findLanguageNumber(const char *name);

// Appends one data-stream item at `pos`: 2-byte big-endian length (data + 5), 2-byte big-endian
// code point, the type byte (0xC1 atomic, 0xE2 start, 0xC5 end) and the data; advances `pos`
// and lowers `remaining` by length + 5. An item that does not fit into `remaining` is not
// written: apiReturnCodeName(32) throws instead.
void putItem(uint16_t codepoint, uint8_t type, size_t length, const void *data,
             size_t &remaining, char *&pos);
enum : uint8_t { QSX_ITEM_ATOMIC = 0xC1, QSX_ITEM_START = 0xE2, QSX_ITEM_END = 0xC5 };
// putItem of a 2-byte big-endian number.
void putItem16(uint16_t codepoint, uint16_t value, size_t &remaining, char *&pos);

// One reply item as the walk sees it.
struct QSXToolItem {
  uint16_t codepoint;
  uint8_t type;
  const char *data;
  size_t length;  // data bytes
};
// Walks `length` bytes of a reply item by item, each step advancing by the item's 2-byte
// big-endian length; `visit` returning false stops the walk. A walk stops at an item whose
// length is below its header or runs past the reply: false then, true when the reply was
// walked to its end (or `visit` stopped it).
bool walkReplyItems(const char *reply, int32_t length,
                    const std::function<bool(const QSXToolItem &)> &visit);
// The same walk with the visit called inline, for a walk repeated over many blocks (a search's
// view blocks, one per document).
template <class Visit>
bool forEachReplyItem(const char *reply, int32_t length, const Visit &visit) {
  if (!reply || length <= 0) return length == 0 || !reply;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(reply);
  const size_t end = static_cast<size_t>(length);
  size_t at = 0;
  while (at < end) {
    if (end - at < 5) return false;
    const size_t itemLength = (static_cast<size_t>(p[at]) << 8) | p[at + 1];
    if (itemLength < 5 || itemLength > end - at) return false;
    QSXToolItem item;
    item.codepoint = static_cast<uint16_t>((p[at + 2] << 8) | p[at + 3]);
    item.type = p[at + 4];
    item.data = reply + at + 5;
    item.length = itemLength - 5;
    if (!visit(item)) return true;
    at += itemLength;
  }
  return true;
}
// Copies an item's data into a field of `size` bytes; longer data is cut to the field. Returns
// the bytes copied.
size_t copyItemField(const QSXToolItem &item, void *field, size_t size);
// The item's data as a big-endian number of its first 2 (or 4) bytes; 0 for shorter data.
uint16_t itemNumber16(const QSXToolItem &item);
uint32_t itemNumber32(const QSXToolItem &item);

// The console of a tool: built on the message module "kovwmsg.dll" (a test may name another),
// message base 2628 (built-in message k is message 2627 + k), with the tools' message table as
// the fall-back for every number the module lacks.
class QSXToolConsole : public CoClConsoleUI {
public:
  QSXToolConsole(int argc, char **argv, const char *module = "kovwmsg.dll");
  QSXToolConsole(int argc, const char **argv, const char *module = "kovwmsg.dll");

  // The common start: title block, then usage and help (help switches answered, the command
  // line checked against the usage text). hideTagged hides usage lines tagged with '!'.
  void start(unsigned long title, unsigned long usage, unsigned long help,
             bool hideTagged = false);

  // The value of a required switch: a missing switch shows the fatal header with "Missing
  // command line switch" and the switch, then ends the process with 202. The value rules are
  // those of hasArgString / hasArgNumval.
  const char *requireString(unsigned long option);
  long requireNumval(unsigned long option);
  [[noreturn]] void missingSwitch(unsigned long option);

  // The text of a message (the message number as text when it cannot be loaded).
  std::string text(unsigned long number) const { return getMessage(number); }
};

// Runs a tool's body: a QSXException is shown with qsxDisplayException and gives its client
// return code, a QSXAdminException is shown with displayAdminException and gives its return
// code. After success with `successLine` set, the information line 2414 is printed. Returns
// the exit code (0 after success).
int runToolBody(QSXToolConsole &console, const std::function<void()> &body,
                bool successLine);

// The texts a tool starts with.
struct QSXToolTexts {
  unsigned long title, usage, help;
  bool hideTagged;  // usage and help lines tagged with '!' stay hidden
};
// The whole run of a tool: its console on the command line, the common start with its texts,
// then its body through runToolBody. Returns the exit code for main.
int runTool(int argc, char **argv, const QSXToolTexts &texts, bool successLine,
            const std::function<void(QSXToolConsole &)> &body);
