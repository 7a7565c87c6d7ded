// The tool frame shared by the administration tools.
//
// Purpose. Every tool starts the same way (console over the message module "kovwmsg" with the
// tools' message table behind it), runs its body inside the same handlers and ends with the
// same exit codes: 0 done, 1 a fatal error the tool found itself, 201 usage because there was
// nothing to do, 202 a required switch missing, the return code of a failed API call
// (QSXAdminException) or the client return code of a QSXException.
//
// Return-code names. apiReturnCodeName knows 78 names; every other code, those the server's
// own mapping can give among them (66, 67, 88, 112), reads "UNKNOWN_RETURNCODE".
//
// Items. Requests are written with putItem into a buffer of fixed capacity; an item that does
// not fit is never written (the call throws 32 instead). Replies are peer input: the walk never
// reads past the reply's length and stops at an item whose length is below its 5-byte header
// (such an item would never advance the walk) or runs past the reply.
#include "programs/tools/toolframe.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "common/fs/filename.h"
#include "programs/toolmsg/toolmsg.h"
#include "services/error/display.h"
#include "services/error/exception.h"

namespace {

struct NamedCode {
  int32_t rc;
  const char *name;
};

constexpr NamedCode kReturnCodes[] = {
    {2, "END_OF_INFORMATION"}, {3, "EMPTY_LIST"}, {7, "INDEX_GROUP_SEARCH_ERROR"},
    {8, "INDEX_SPECIFIC_ERROR"}, {9, "DICTIONARY_NOT_FOUND"}, {10, "STOPWORD_IGNORED"},
    {12, "PROCESSING_LIMIT_EXCEEDED"}, {16, "UNKNOWN_SERVER_NAME"},
    {17, "INCORRECT_AUTHENTICATION"}, {18, "DATASTREAM_SYNTAX_ERROR"},
    {20, "QUERY_SCOPE_TOO_COMPLEX"}, {22, "QUERY_TOO_COMPLEX"}, {23, "MEMBER_OF_INDEX_GROUP"},
    {24, "UNKNOWN_INDEX_NAME"}, {25, "INCORRECT_HANDLE"}, {26, "INDEX_NOT_MEMBER_OF_GROUP"},
    {27, "UNKNOWN_SESSION_POINTER"}, {29, "UNKNOWN_COMMUNICATION_TYPE"},
    {30, "UNKNOWN_SERVER_INFORMATION"}, {31, "INVALID_MASKING_SYMBOL"},
    {32, "UNEXPECTED_ERROR"}, {33, "SERVER_NOT_AVAILABLE"}, {35, "INDEX_ALREADY_OPENED"},
    {36, "MAX_NUMBER_OF_OPEN_INDEXES"}, {37, "MAX_NUMBER_OF_RESULTS"},
    {41, "CCS_NOT_SUPPORTED"}, {42, "LANGUAGE_NOT_SUPPORTED"}, {43, "CONFLICT_WITH_INDEX_TYPE"},
    {47, "SERVER_BUSY"}, {48, "SERVER_CONNECTION_LOST"}, {49, "SERVER_IN_ERROR"},
    {50, "REQUEST_IN_PROGRESS"}, {51, "UNKNOWN_INDEX_TYPE"}, {52, "INCORRECT_INDEX_NAME"},
    {53, "INCORRECT_LS_EXECUTABLES"}, {54, "INCORRECT_LIBRARY_ID"},
    {55, "INDEX_ALREADY_EXISTS"}, {56, "MAX_NUMBER_OF_INDEXES"}, {57, "INCORRECT_LOCATION"},
    {58, "LOCATION_IN_USE"}, {59, "UNKNOWN_CONDITION"}, {60, "INDEX_DELETED"},
    {61, "INDEX_SUSPENDED"}, {62, "INDEX_NOT_ACCESSIBLE"}, {63, "MAX_NUMBER_OF_BUSY_INDEXES"},
    {64, "CONFLICTING_TASK_RUNNING"}, {65, "NOT_ENOUGH_MEMORY"}, {69, "BROWSER_TIME_OUT"},
    {70, "COMMUNICATION_PROBLEM"}, {71, "NO_ACTION_TAKEN"}, {72, "EMPTY_INDEX"},
    {73, "EMPTY_QUERY"}, {74, "INSTALLATION_PROBLEM"}, {75, "FUNCTION_DISABLED"},
    {76, "FUNCTION_IN_ERROR"}, {77, "IO_PROBLEM"}, {78, "WRITE_TO_DISK_ERROR"},
    {79, "SERVER_VERSION_NOT_CURRENT"}, {80, "FUNCTION_NOT_SUPPORTED"},
    {81, "RESULT_ALREADY_RANKED"}, {82, "RESULT_LIST_EXISTS"}, {83, "INDEX_NOT_OPEN"},
    {84, "NO_RANKING_DATA_AVAILABLE"}, {85, "LINGUISTIC_SERVICE_FAILED"},
    {89, "RC_DOCUMENT_MODEL_ALREADY_EXISTS"}, {90, "UNKNOWN_SECTION_NAME"},
    {91, "DOCMOD_READ_PROBLEM"}, {92, "UNKNOWN_DOCUMENT_MODEL_NAME"},
    {93, "MISSING_DEFAULT_MODEL"}, {94, "RC_SECTION_NAME_ALREADY_EXISTS"},
    {95, "RC_SECTION_TAG_ALREADY_EXISTS"}, {96, "MAX_NUMBER_OF_TASKS"},
    {97, "LS_NOT_EXECUTABLE"}, {98, "LS_FUNCTION_FAILED"}, {99, "CAPACITY_LIMIT_EXCEEDED"},
    {100, "DOCUMENT_NOT_ACCESSIBLE"}, {103, "DOCUMENT_NOT_FOUND"},
    {113, "RC_INVALID_SECTION_TYPE"},
};
static_assert(sizeof kReturnCodes / sizeof kReturnCodes[0] == 78, "78 named return codes");

struct Language {
  const char *name;
  unsigned short number;
};

constexpr Language kLanguages[] = {
    {"EN_US", 6011}, {"EN_GB", 5997}, {"EN_ZA", 6009}, {"EN_AU", 5991}, {"EN_BE", 5992},
    {"FR_FR", 7011}, {"FR_BE", 7012}, {"FR_CA", 7013}, {"FR_CH", 7029}, {"DE_DE", 4841},
    {"DE_CH", 4839}, {"IT_IT", 9771}, {"IT_CH", 9789}, {"PT_BR", 16072}, {"ES_ES", 6156},
    {"ZH_CN", 4029}, {"ZH_TW", 4030}, {"JA_JP", 10564}, {"KO_KR", 11438}, {"AR_AA", 2511},
    {"CS_CZ", 4365}, {"NL_NL", 14034}, {"NL_BE", 14032}, {"DA_DK", 4714}, {"FI_FI", 6754},
    {"EL_GR", 5942}, {"IW_IL", 8422}, {"HU_HU", 8914}, {"NO_NO", 14138}, {"PL_PL", 15840},
    {"PT_PT", 16077}, {"RU_RU", 17919}, {"SV_SE", 18835}, {"TR_TR", 19621}, {"SQ_AL", 18689},
    {"BE_BY", 3032}, {"BG_BG", 3098}, {"CA_ES", 3820}, {"HR_HR", 8832}, {"ET_EE", 6194},
    {"LV_LV", 12554}, {"LT_LT", 12494}, {"MK_MK", 13104}, {"RO_RO", 17733}, {"SR_SP", 18712},
    {"SH_SP", 18722}, {"SK_SK", 18525}, {"SL_SI", 18545}, {"TH_TH", 19311}, {"UK_UA", 20318},
    {"VI_VN", 21164}, {"HI_IN", 8554}, {"IS_IS", 9752}, {"NO_BOK", 14122}, {"NO_NYN", 14134},
    {"ARB", 2511}, {"CAT", 3820}, {"CHS", 4029}, {"CHT", 4030}, {"DAN", 4714},
    {"DEU", 4841}, {"DES", 4839}, {"ENG", 5997}, {"ENU", 6011}, {"ESP", 6156},
    {"FIN", 6754}, {"FRA", 7011}, {"FRC", 7013}, {"HBR", 8422}, {"ISL", 9752},
    {"ITA", 9771}, {"JAP", 10564}, {"KOR", 11438}, {"NLD", 14034}, {"NOB", 14122},
    {"NON", 14134}, {"NOR", 14138}, {"PTG", 16077}, {"PTB", 16072}, {"RUS", 17919},
    {"SVE", 18835},
};
static_assert(sizeof kLanguages / sizeof kLanguages[0] == 81, "81 language rows");

const int32_t kIncorrectAuthentication = 17;
const unsigned long kIncorrectAuthenticationText = 2412;
const int32_t kServerNotAvailable = 33;
const unsigned long kServerNotAvailableText = 2410;
const int32_t kInstallationProblem = 74;
const unsigned long kInstallationProblemText = 2411;

bool sameNoCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

}  // namespace

// ------------------------------------------------------------------- return codes

const char *apiReturnCodeText(int32_t rc) {
  for (const NamedCode &c : kReturnCodes)
    if (c.rc == rc) return c.name;
  return "UNKNOWN_RETURNCODE";
}

void apiReturnCodeName(int32_t rc) {
  if (rc == 0 || rc == 1) return;
  throw QSXAdminException{rc, apiReturnCodeText(rc)};
}

void displayAdminException(CoClConsoleUI &console, const QSXAdminException &e) {
  qsxDisplayRc(console, static_cast<unsigned long>(static_cast<uint32_t>(e.rc)), e.name);
  // A service that is not available has an instance that is not started, or one of whose
  // processes ended: the reader learns what to run.
  if (e.rc == kServerNotAvailable) console.info(console.getMessage(kServerNotAvailableText).c_str());
  // Refused at the opening: the reader learns what a proof needs, the endpoint rule among it.
  if (e.rc == kIncorrectAuthentication)
    console.info(console.getMessage(kIncorrectAuthenticationText).c_str());
  if (e.rc == kInstallationProblem)
    console.info(console.getMessage(kInstallationProblemText).c_str());
}

// ------------------------------------------------------------------- languages

unsigned short findLanguageNumber(const char *name) {
  if (!name) return 0;
  for (const Language &l : kLanguages)
    if (sameNoCase(l.name, name)) return l.number;
  return 0;
}

const char *getLanguageName(unsigned short language) {
  for (const Language &l : kLanguages)
    if (l.number == language) return l.name;
  return nullptr;
}

int getLanguageArg(CoClConsoleUI &console, unsigned short &language) {
  const char *value = nullptr;
  if (!console.hasArgString(static_cast<unsigned long>(QSX_TOOL_MSG_LANG_SWITCH), value) || !value)
    return 0;
  if (std::isalpha(static_cast<unsigned char>(value[0]))) {
    const unsigned short number = findLanguageNumber(value);
    if (number == 0) console.fatal(QSX_TOOL_EXIT_FATAL, QSX_TOOL_MSG_UNKNOWN_LANGUAGE);
    language = number;
    return 1;
  }
  // The leading decimal number, kept to 16 bits.
  unsigned long n = 0;
  for (const char *p = value; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    n = (n * 10 + static_cast<unsigned long>(*p - '0')) & 0xFFFFu;
  language = static_cast<unsigned short>(n);
  return 1;
}

// ------------------------------------------------------------------- items

void putItem(uint16_t codepoint, uint8_t type, size_t length, const void *data,
             size_t &remaining, char *&pos) {
  if (length > 0xFFFFu - 5 || remaining < length + 5) {
    apiReturnCodeName(QSX_API_UNEXPECTED_ERROR);
    return;
  }
  const size_t total = length + 5;
  pos[0] = static_cast<char>(total >> 8);
  pos[1] = static_cast<char>(total & 0xFF);
  pos[2] = static_cast<char>(codepoint >> 8);
  pos[3] = static_cast<char>(codepoint & 0xFF);
  pos[4] = static_cast<char>(type);
  if (length) std::memcpy(pos + 5, data, length);
  pos += total;
  remaining -= total;
}

void putItem16(uint16_t codepoint, uint16_t value, size_t &remaining, char *&pos) {
  const char bytes[2] = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
  putItem(codepoint, QSX_ITEM_ATOMIC, 2, bytes, remaining, pos);
}

bool walkReplyItems(const char *reply, int32_t length,
                    const std::function<bool(const QSXToolItem &)> &visit) {
  return forEachReplyItem(reply, length, visit);
}

size_t copyItemField(const QSXToolItem &item, void *field, size_t size) {
  const size_t n = item.length < size ? item.length : size;
  if (n) std::memcpy(field, item.data, n);
  return n;
}

uint16_t itemNumber16(const QSXToolItem &item) {
  if (item.length < 2) return 0;
  const unsigned char *d = reinterpret_cast<const unsigned char *>(item.data);
  return static_cast<uint16_t>((d[0] << 8) | d[1]);
}

uint32_t itemNumber32(const QSXToolItem &item) {
  if (item.length < 4) return 0;
  const unsigned char *d = reinterpret_cast<const unsigned char *>(item.data);
  return (static_cast<uint32_t>(d[0]) << 24) | (static_cast<uint32_t>(d[1]) << 16) |
         (static_cast<uint32_t>(d[2]) << 8) | d[3];
}

// ------------------------------------------------------------------- console

QSXToolConsole::QSXToolConsole(int argc, char **argv, const char *module)
    : CoClConsoleUI(OsClFilename(module), TOOL_CONSOLE_MESSAGE_BASE, argc, argv) {
  useStringTable(toolMessageTable, TOOL_MESSAGE_COUNT);
}

QSXToolConsole::QSXToolConsole(int argc, const char **argv, const char *module)
    : CoClConsoleUI(OsClFilename(module), TOOL_CONSOLE_MESSAGE_BASE, argc, argv) {
  useStringTable(toolMessageTable, TOOL_MESSAGE_COUNT);
}

void QSXToolConsole::start(unsigned long title, unsigned long usage, unsigned long help,
                           bool hideTagged) {
  init(title, 0, "KOV-1", __DATE__);
  // A tool asked for help, or called without arguments, shows its usage and help with every
  // switch (tagged ones too) on standard output: help asked for is an answer (exit 0), nothing
  // to do is a usage error (exit 201).
  bool asked = false;
  for (const char *c = "hH?"; *c; ++c) asked = asked || hasArgSwitch(*c) != 0;
  if (asked || getArgc() <= 1) {
    const std::string u = getMessage(usage);
    const std::string h = isValidMessageId(help) ? getMessage(help) : std::string();
    displayUsageHelp(u.c_str(), isValidMessageId(help) ? h.c_str() : nullptr, 0);
    std::cout.flush();
    processExit(asked ? QSX_TOOL_EXIT_OK : QSX_TOOL_EXIT_USAGE);
  }
  if (hideTagged) hideTaggedLines(1);
  handleUsageHelp(usage, help);
}

void QSXToolConsole::missingSwitch(unsigned long option) {
  const std::string sw = "-" + getMessage(option);
  std::ostream &os = std::cerr;
  header(os, getBuiltIn(CONUI_MSG_FATAL).c_str(), 1);
  msg(os, getBuiltIn(CONUI_MSG_MISSING_SWITCH).c_str(), sw.c_str());
  processExit(QSX_TOOL_EXIT_MISSING);
}

const char *QSXToolConsole::requireString(unsigned long option) {
  const char *value = nullptr;
  if (!hasArgString(option, value) || !value) missingSwitch(option);
  return value;
}

long QSXToolConsole::requireNumval(unsigned long option) {
  long value = 0;
  if (!hasArgNumval(option, value)) missingSwitch(option);
  return value;
}

// ------------------------------------------------------------------- body

int runToolBody(QSXToolConsole &console, const std::function<void()> &body, bool successLine) {
  try {
    body();
  } catch (const QSXAdminException &e) {
    displayAdminException(console, e);
    return static_cast<int>(e.rc);
  } catch (const QSXException &e) {
    qsxDisplayException(console, e);
    return e.getClientRC();
  }
  if (successLine) console.info(console.getMessage(QSX_TOOL_MSG_SUCCESS).c_str());
  return QSX_TOOL_EXIT_OK;
}

int runTool(int argc, char **argv, const QSXToolTexts &texts, bool successLine,
            const std::function<void(QSXToolConsole &)> &body) {
  QSXToolConsole console(argc, argv);
  console.start(texts.title, texts.usage, texts.help, texts.hideTagged);
  return runToolBody(console, [&] { body(console); }, successLine);
}
