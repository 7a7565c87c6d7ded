// The index tools' bodies: each reads its command line, opens at most one session and one
// index through QSXToolSession and prints what the replies hold.
//
// Errors the tools find themselves (conflicting switches, a -max below 1) are fatal with exit
// code 1 before any session exists; API errors leave as QSXAdminException, whose return code
// runToolBody makes the exit code, and the client object closes what is open on the way out.
// Steps done before an error stay done (a reset before a failed suspend, indexes deleted before
// a failed deletion).
#include "programs/tools/indextools.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/codepage/ccsid.h"
#include "common/codepage/converter.h"
#include "programs/tools/toolsession.h"
#include "services/config/docmodel.h"
#include "services/records/string.h"

namespace {

enum : unsigned long {
  MSG_INDEX = 2366,
  // options
  MSG_RESET = 2200,
  MSG_SUSPEND = 2201,
  MSG_RESUME = 2202,
  MSG_DOCMOD = 2208,
  MSG_CCSID = 2156,
  MSG_MAX = 2157,
  MSG_TERM = 2159,
  MSG_FTERM = 2160,
  MSG_RANK = 2161,
  MSG_NOSEQ = 2162,
  MSG_RLIM = 2210,
  MSG_ASCII = 2259,
  MSG_EBCDIC = 2260,
  MSG_SECTION = 2303,
  // kovixsta
  MSG_MODEL_NAME = 2300,
  MSG_SECTION_SUPPORT = 2302,
  MSG_INDEX_STATUS = 2375,
  MSG_STATUS_FLAG = 2376,
  MSG_INDEX_INFORMATION = 2377,
  MSG_SCHEDULED = 2378,
  MSG_PRIMARY = 2379,
  MSG_SECONDARY = 2380,
  MSG_MESSAGES = 2381,
  MSG_INDEX_TYPE = 2396,
  MSG_DATA_DIRECTORY = 2397,
  MSG_WORK_DIRECTORY = 2398,
  MSG_INDEX_FEATURE = 2478,
  MSG_PRECISE = 2479,
  MSG_LINGUISTIC = 2480,
  MSG_NGRAM = 2481,
  MSG_CASE_SENSITIVE = 2482,
  MSG_NGRAM_CCSID = 2483,
  MSG_CLIENT_LIBRARY = 2484,
  MSG_SERVER_LIBRARY = 2485,
  MSG_READ = 2495,
  MSG_WRITE = 2496,
  MSG_UNKNOWN = 2497,
  MSG_NORMALIZED = 2510,
  // kovdmget
  MSG_DEFINED_SECTIONS = 2315,
  MSG_CASE_INSENSITIVE = 2542,
  MSG_TYPE_FORMAT = 2543,
  MSG_TYPE_DATE = 2544,
  // kovsrch
  MSG_TRUNCATING = 2402,
  MSG_SEARCH_RESULT = 2403,
  MSG_SEARCH_TERM = 2404,
  MSG_DOCUMENTS_FOUND = 2405,
  MSG_DOCUMENT_FOUND = 2406,
  MSG_MAX_DISPLAYED = 2407,
  MSG_RESULT_LIMIT = 2408,
  MSG_NOSEQ_NGRAM = 2409,
  MSG_RANK_FORMAT = 2498,
  MSG_FREE_TEXT_TERM = 2504,
  MSG_ASCII_OR_EBCDIC = 2541,
  MSG_INVALID_VALUE = 2657,
  // kovixctl
  MSG_SUSPEND_AND_RESUME = 2505,
  MSG_RESET_INDEX = 2506,
  MSG_SUSPEND_INDEX = 2507,
  MSG_RESUME_INDEX = 2508,
  MSG_NO_OPERATION = 2516,
  // kovfnsta
  MSG_FUNCTION_STATUS = 2382,
  MSG_ENABLED = 2383,
  MSG_DISABLED = 2384,
  MSG_STOPPED = 2385,
  MSG_REASON = 2386,
  MSG_FIRST_FUNCTION_TITLE = 2387,
  MSG_STARTED_LAST = 2391,
  MSG_ENDED_LAST = 2392,
  MSG_STARTED_EXECUTION = 2393,
  MSG_CAUSE = 2394,
  // kovixdel
  MSG_INDEX_LIST = 2367,
  MSG_DELETE_ALL = 2512,
};

// The code page of a term when the locale names none the system knows.
const uint16_t kDefaultCcsid = 850;
const uint16_t kUtf8Ccsid = 1208;
const uint16_t kDefaultLanguage = 6011;
const long kDefaultMax = 50;
// The index type of the n-gram indexes in the index information (the case-sensitive kind too).
const uint8_t kNgramIndexType = 5;
const int32_t kConflictWithIndexType = 43;

// A text of a code page in a code page the system can show; a reply that named no code page
// (0) gives its texts in the system's own.
std::string showable(const std::string &text, uint16_t ccsid) {
  if (ccsid == 0) return text;
  QSXString s(text.data(), static_cast<QSXEnumCCSID>(ccsid),
              static_cast<unsigned long>(text.size()));
  s.convertToSystemCompatibleCodepage();
  return s.text();
}

std::string optionalString(QSXToolConsole &ui, unsigned long option) {
  const char *value = nullptr;
  return ui.hasArgString(option, value) && value ? std::string(value) : std::string();
}

long optionalNumber(QSXToolConsole &ui, unsigned long option, long defaultValue) {
  long value = defaultValue;
  return ui.hasArgNumval(option, value) ? value : defaultValue;
}

// A locale's character set names without case, '-' and '_' ("UTF-8", "utf8"), and the code
// pages of the sets whose names differ from the names of the code-page table.
struct CharacterSet {
  const char *name;
  uint16_t ccsid;
};
constexpr CharacterSet kCharacterSets[] = {
    {"utf8", 1208},     {"iso88591", 819}, {"iso88592", 912}, {"iso88595", 915},
    {"iso88597", 813},  {"iso88598", 916}, {"iso88599", 920}, {"iso885915", 923},
};

std::string foldedCharset(const std::string &name) {
  std::string folded;
  for (char c : name)
    if (c != '-' && c != '_') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

bool knownCcsid(uint16_t ccsid) {
  if (ccsid == 0) return false;
  return CoClCodePage2UnicodeConverter(CoClCCSID(static_cast<CoClCCSID::CoEnCCSID>(ccsid)))
      .isSupported();
}

// The characters of a UTF-8 text, each reported to `each` (false: stop); false when the text is
// not UTF-8.
template <class Each>
bool walkUtf8(const std::string &text, Each each) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    uint32_t code = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if (!each(code)) return true;
    i += n;
  }
  return true;
}

bool beyondAscii(const std::string &text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Kana and the unified ideographs: the scripts of Chinese and Japanese, which the word indexes
// do not split into words.
bool chineseOrJapanese(uint32_t code) {
  return (code >= 0x3040 && code <= 0x30FF) || (code >= 0x3400 && code <= 0x4DBF) ||
         (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0xF900 && code <= 0xFAFF);
}

// Why a term kept no word to search for (EMPTY_QUERY), read in code page `ccsid`.
std::string emptyQueryReason(const std::string &term, uint16_t ccsid) {
  const std::string page = std::to_string(ccsid);
  const bool utf8 = walkUtf8(term, [](uint32_t) { return true; });
  if (ccsid != kUtf8Ccsid && utf8 && beyondAscii(term))
    return "The query keeps no word to search for: its letters beyond ASCII are written in UTF-8 "
           "but were read in code page " + page + ", where they are other characters, which "
           "split its words. Give -ccsid 1208, or run kovsrch under the UTF-8 locale of the "
           "terminal (LANG=...UTF-8).";
  bool cjk = false;
  if (ccsid == kUtf8Ccsid)
    walkUtf8(term, [&](uint32_t code) { return !(cjk = chineseOrJapanese(code)); });
  if (cjk)
    return "The query keeps no word to search for: a linguistic, precise or normalized index "
           "does not split Chinese or Japanese text into words and holds none of it; search it "
           "in an n-gram index.";
  std::string reason =
      "The query keeps no word to search for: in a linguistic, precise or normalized index, "
      "words of one or two letters are stop words (left out of the index and of every query), "
      "and a mask needs at least two letters besides its mask characters.";
  if (ccsid == kUtf8Ccsid && !utf8)
    reason += " The term is not UTF-8, though it was read in code page 1208: -ccsid gives the "
              "terminal's code page.";
  else if (ccsid != kUtf8Ccsid && beyondAscii(term))
    reason += " The term was read in code page " + page +
              ": letters typed in another code page are other characters there (-ccsid gives "
              "the terminal's code page).";
  return reason;
}

const int32_t kUnknownIndexName = 24;
const int32_t kIndexDeleted = 60;

// Opens the index. An index the service does not know (the open answers an unknown name or a
// deleted index, and the service's index list lacks it) is reported as not registered and
// leaves as UNKNOWN_INDEX_NAME (24); any other failure leaves as it came.
void openRegisteredIndex(QSXToolConsole &ui, QSXToolSession &session, const char *index) {
  try {
    session.openIndex(index);
    return;
  } catch (const QSXAdminException &e) {
    if (e.rc != kUnknownIndexName && e.rc != kIndexDeleted) throw;
    std::vector<std::string> names;
    try {
      names = session.listIndexes();
    } catch (const QSXAdminException &) {
      // No list (an empty one answers EMPTY_LIST): nothing is registered.
    }
    std::string wanted = index;
    for (char &c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string name : names) {
      for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name == wanted) throw;
    }
  }
  const std::string text = std::string("Index ") + index +
                           " is not registered with the service " + session.getServiceName();
  ui.error(text.c_str());
  apiReturnCodeName(kUnknownIndexName);
}

}  // namespace

const QSXToolTexts kIndexStatusTexts = {2244, 2151, 2245, false};
const QSXToolTexts kDocumentModelTexts = {2312, 2314, 2313, false};
const QSXToolTexts kSearchTexts = {2250, 2251, 2252, true};
const QSXToolTexts kIndexControlTexts = {2242, 2299, 2243, false};
const QSXToolTexts kFunctionStatusTexts = {2248, 2151, 2249, false};
const QSXToolTexts kIndexDeleteTexts = {2230, 2231, 2232, true};

uint16_t localeTermCcsid(const char *lcAll, const char *lcCtype, const char *lang) {
  const char *locale = nullptr;
  for (const char *value : {lcAll, lcCtype, lang})
    if (value && *value) {
      locale = value;
      break;
    }
  if (!locale) return kDefaultCcsid;
  const char *dot = std::strchr(locale, '.');
  if (!dot) return kDefaultCcsid;
  const char *end = std::strchr(dot, '@');
  const std::string charset(dot + 1, end ? end : dot + std::strlen(dot));
  const std::string folded = foldedCharset(charset);
  for (const CharacterSet &set : kCharacterSets)
    if (folded == set.name) return set.ccsid;
  if (charset.empty() || std::isdigit(static_cast<unsigned char>(charset[0])))
    return kDefaultCcsid;
  const CoClCCSID named(charset.c_str());
  return named.isValid() && knownCcsid(named.getCCSID()) ? named.getCCSID() : kDefaultCcsid;
}

std::string fillMessageFormat(const std::string &text, const std::vector<std::string> &values) {
  std::string format;
  for (size_t i = 0; i < text.size(); ++i) {
    format += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  size_t next = 0;
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == 's') &&
        next < values.size()) {
      out += values[next++];
      ++i;
      continue;
    }
    out += format[i];
  }
  return out;
}

std::string formatTime(const unsigned char (&t)[8]) {
  static const unsigned char kZero[8] = {0};
  if (std::memcmp(t, kZero, sizeof kZero) == 0) return "unavailable";
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d  %02d:%02d:%02d:%d", (t[0] << 8) | t[1], t[2],
                t[3], t[4], t[5], t[6], t[7]);
  return text;
}

// ------------------------------------------------------------------- kovixsta

void runIndexStatus(QSXToolConsole &ui) {
  const char *service = ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH);
  const char *index = ui.requireString(QSX_TOOL_MSG_INDEX_SWITCH);
  QSXToolSession session(service);
  session.beginSession();
  openRegisteredIndex(ui, session, index);
  const QSXToolIndexInfo info = session.getIndexInfo();

  ui.formatHeader(MSG_INDEX_INFORMATION);
  ui.format(MSG_INDEX, index);
  switch (info.indexType) {
    case 3: ui.format(MSG_INDEX_TYPE, ui.text(MSG_PRECISE).c_str()); break;
    case 1: ui.format(MSG_INDEX_TYPE, ui.text(MSG_LINGUISTIC).c_str()); break;
    case 5:
      ui.format(MSG_INDEX_TYPE, ui.text(MSG_NGRAM).c_str());
      ui.format(MSG_NGRAM_CCSID, static_cast<unsigned long>(info.ccsid));
      break;
    default: break;
  }
  if (info.indexFeature == 3) ui.format(MSG_INDEX_FEATURE, ui.text(MSG_CASE_SENSITIVE).c_str());
  if (info.indexFeature == 4) ui.format(MSG_INDEX_FEATURE, ui.text(MSG_NORMALIZED).c_str());
  ui.format(MSG_CLIENT_LIBRARY, info.clientLibrary.c_str());
  ui.format(MSG_SERVER_LIBRARY, info.serverLibrary.c_str());
  ui.format(MSG_DATA_DIRECTORY, info.dataDirectory.c_str());
  ui.format(MSG_WORK_DIRECTORY, info.workDirectory.c_str());

  if (info.sections) {
    ui.formatHeader(MSG_SECTION_SUPPORT);
    uint16_t ccsid = 0;
    for (const std::string &name : session.listDocumentModels(false, 20, ccsid))
      ui.format(MSG_MODEL_NAME, showable(name, ccsid).c_str());
  }

  ui.setFormatWidth(56);
  const QSXToolIndexStatus status = session.getIndexStatus();
  ui.formatHeader(MSG_INDEX_STATUS);
  char flag[128];
  if (status.statusFlag == 2)
    std::snprintf(flag, sizeof flag, "%s/%s", ui.text(MSG_READ).c_str(), ui.text(MSG_WRITE).c_str());
  else if (status.statusFlag == 3)
    std::snprintf(flag, sizeof flag, "%s", ui.text(MSG_READ).c_str());
  else
    std::snprintf(flag, sizeof flag, "%s: %d", ui.text(MSG_UNKNOWN).c_str(), status.statusFlag);
  ui.format(MSG_STATUS_FLAG, flag);
  ui.format(MSG_SCHEDULED, static_cast<unsigned long>(status.scheduledRequests));
  ui.format(MSG_PRIMARY, static_cast<unsigned long>(status.primaryDocuments));
  ui.format(MSG_SECONDARY, static_cast<unsigned long>(status.secondaryDocuments));
  ui.format(MSG_MESSAGES, static_cast<unsigned long>(status.documentMessages));
  session.closeIndex();
  session.endSession();
}

// ------------------------------------------------------------------- kovdmget

void runDocumentModel(QSXToolConsole &ui) {
  const char *service = ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH);
  const std::string index = optionalString(ui, QSX_TOOL_MSG_INDEX_SWITCH);
  const char *model = ui.requireString(MSG_DOCMOD);
  const bool global = index.empty();

  QSXToolSession session(service);
  session.beginSession();
  if (!global) openRegisteredIndex(ui, session, index.c_str());
  QSXDocumentModelSectionArray sections;
  bool caseInsensitive = false;
  uint16_t ccsid = static_cast<uint16_t>(QSXString::getSystemCCSID());
  session.getDocumentModel(global, caseInsensitive, ccsid, model, sections);
  if (ccsid == 0) ccsid = static_cast<uint16_t>(QSXString::getSystemCCSID());

  ui.formatHeader(MSG_DEFINED_SECTIONS);
  for (unsigned short i = 0; i < sections.getNumSections(); ++i) {
    const std::string name = showable(sections.getSectionName(i), ccsid);
    const std::string tag = showable(sections.getSectionTag(i), ccsid);
    const unsigned char type = sections.getSectionType(i);
    if (type >= 1 && type <= 4) {
      const std::string typeText =
          fillMessageFormat(ui.text(MSG_TYPE_FORMAT), {ui.text(MSG_TYPE_DATE + type - 1)});
      ui.format(name.c_str(), (tag + " \t" + typeText).c_str());
    } else {
      ui.format(name.c_str(), tag.c_str());
    }
  }
  if (caseInsensitive) ui.info(ui.text(MSG_CASE_INSENSITIVE).c_str());
  if (!global) session.closeIndex();
  session.endSession();
}

// ------------------------------------------------------------------- kovsrch

void runSearch(QSXToolConsole &ui) {
  const char *service = ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH);
  const char *index = ui.requireString(QSX_TOOL_MSG_INDEX_SWITCH);
  QSXToolSearchArgs args;
  const char *term = nullptr;
  const bool haveTerm = ui.hasArgString(MSG_TERM, term) && term;
  if (haveTerm) {
    args.term = term;
    args.freeText = optionalString(ui, MSG_FTERM);
  } else {
    args.freeText = ui.requireString(MSG_FTERM);
  }
  const bool ascii = ui.hasArgSwitch(MSG_ASCII) != 0;
  const bool ebcdic = ui.hasArgSwitch(MSG_EBCDIC) != 0;
  if (ascii && ebcdic) ui.fatal(QSX_TOOL_EXIT_FATAL, MSG_ASCII_OR_EBCDIC);

  // Without -ccsid the term is read as the terminal wrote it: in the code page of the locale.
  long ccsid = 0;
  if (ui.hasArgNumval(MSG_CCSID, ccsid)) {
    if (ccsid <= 0 || ccsid > 0xFFFF || !knownCcsid(static_cast<uint16_t>(ccsid))) {
      const std::string text = "The code page " + std::to_string(ccsid) +
                               " given with -ccsid is not one the system knows (1208 is UTF-8, "
                               "819 ISO 8859-1, 850 the PC code page).";
      ui.fatal(QSX_TOOL_EXIT_FATAL, text.c_str());
    }
    args.ccsid = static_cast<uint16_t>(ccsid);
  } else {
    args.ccsid = localeTermCcsid(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  }
  unsigned short language = kDefaultLanguage;
  getLanguageArg(ui, language);
  args.language = language;
  args.rank = ui.hasArgSwitch(MSG_RANK) != 0;
  args.noseq = ui.hasArgSwitch(MSG_NOSEQ) != 0;
  args.section = optionalString(ui, MSG_SECTION);
  const long max = optionalNumber(ui, MSG_MAX, kDefaultMax);
  // The identifier arrays are sized from -max: a value below 1 leaves nothing to size them by.
  if (max < 1) ui.fatal(QSX_TOOL_EXIT_FATAL, ui.text(MSG_INVALID_VALUE).c_str(), "-max");
  const long limit = optionalNumber(ui, MSG_RLIM, 0);
  args.resultLimit = static_cast<uint16_t>(limit);

  ui.formatHeader(MSG_SEARCH_RESULT);
  ui.format(MSG_INDEX, index);
  if (!args.term.empty()) ui.format(MSG_SEARCH_TERM, args.term.c_str());
  if (!args.freeText.empty()) ui.format(MSG_FREE_TEXT_TERM, args.freeText.c_str());

  QSXToolSession session(service);
  session.beginSession();
  session.setEbcdicIdentifiers(ebcdic);
  openRegisteredIndex(ui, session, index);
  // The n-gram engines match a term's words only in their order and keep no sentences, so the
  // engine refuses the any-order option there (43); the tool says why before it asks.
  if (args.noseq && session.getIndexInfo().indexType == kNgramIndexType) {
    ui.error(ui.text(MSG_NOSEQ_NGRAM).c_str());
    apiReturnCodeName(kConflictWithIndexType);
  }
  QSXToolFound found;
  try {
    found = session.search(args, static_cast<uint32_t>(max));
  } catch (const QSXAdminException &e) {
    // EMPTY_QUERY: the service kept no word of the term to search for; say why before the code.
    const int32_t kEmptyQuery = 73;
    if (e.rc == kEmptyQuery)
      ui.info(emptyQueryReason(args.term + " " + args.freeText, args.ccsid).c_str());
    // DATASTREAM_SYNTAX_ERROR: the term breaks the grammar of a query; say where and how.
    const int32_t kSyntaxError = 18;
    const std::string fault = e.rc == kSyntaxError ? termSyntaxFault(args.term) : std::string();
    if (!fault.empty()) ui.info(fault.c_str());
    throw;
  }
  if (max != kDefaultMax) ui.format(MSG_MAX_DISPLAYED, max);
  if (limit != 0) ui.format(MSG_RESULT_LIMIT, limit);
  if (found.count > static_cast<unsigned long>(max)) ui.warning(MSG_TRUNCATING);
  ui.format(MSG_DOCUMENTS_FOUND, static_cast<unsigned long>(found.count));
  for (size_t i = 0; i < found.ids.size(); ++i) {
    if (args.rank)
      ui.format(MSG_DOCUMENT_FOUND, fillMessageFormat(ui.text(MSG_RANK_FORMAT),
                                                      {std::to_string(found.ranks[i]),
                                                       found.ids[i]})
                                        .c_str());
    else
      ui.format(MSG_DOCUMENT_FOUND, found.ids[i].c_str());
  }
  session.closeIndex();
  session.endSession();
}

// ------------------------------------------------------------------- kovixctl

void runIndexControl(QSXToolConsole &ui) {
  const char *service = ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH);
  const char *index = ui.requireString(QSX_TOOL_MSG_INDEX_SWITCH);
  const bool reset = ui.hasArgSwitch(MSG_RESET) != 0;
  const bool suspend = ui.hasArgSwitch(MSG_SUSPEND) != 0;
  const bool resume = ui.hasArgSwitch(MSG_RESUME) != 0;
  if (suspend && resume) ui.fatal(QSX_TOOL_EXIT_FATAL, MSG_SUSPEND_AND_RESUME);
  if (!reset && !suspend && !resume) ui.fatal(QSX_TOOL_EXIT_FATAL, MSG_NO_OPERATION);

  QSXToolSession session(service);
  session.beginSession();
  if (reset) {
    ui.info(ui.text(MSG_RESET_INDEX).c_str());
    openRegisteredIndex(ui, session, index);
    session.resetFunctionStatus();
    session.closeIndex();
  }
  if (resume) {
    ui.info(ui.text(MSG_RESUME_INDEX).c_str());
    session.resumeIndex(index);
  }
  if (suspend) {
    ui.info(ui.text(MSG_SUSPEND_INDEX).c_str());
    session.suspendIndex(index);
  }
  session.endSession();
}

// ------------------------------------------------------------------- kovfnsta

void runFunctionStatus(QSXToolConsole &ui) {
  const char *service = ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH);
  const char *index = ui.requireString(QSX_TOOL_MSG_INDEX_SWITCH);
  QSXToolSession session(service);
  session.beginSession();
  openRegisteredIndex(ui, session, index);

  ui.setFormatWidth(45);
  ui.formatHeader(MSG_FUNCTION_STATUS);
  ui.format(MSG_INDEX, index);
  for (int32_t function = 1; function <= 4; ++function) {
    const QSXToolFunctionStatus s = session.getFunctionStatus(function);
    const std::string title = ui.text(MSG_FIRST_FUNCTION_TITLE + function - 1);
    const bool flags[] = {s.enabled, s.disabled, s.stopped};
    for (int k = 0; k < 3; ++k)
      if (flags[k]) ui.format(title.c_str(), ui.text(MSG_ENABLED + k).c_str());
    if (s.reasonCode > 0) ui.format(MSG_REASON, static_cast<unsigned long>(s.reasonCode));
    // What the service kept of the failure that stopped the function (the file and the
    // system's reason, say): the reason code alone cannot name it.
    if (s.stopped && !s.cause.empty()) ui.format(ui.text(MSG_CAUSE).c_str(), s.cause);
    const unsigned char(*times[])[8] = {&s.startedLast, &s.endedLast, &s.startedExecution};
    static const unsigned char kZero[8] = {0};
    for (int k = 0; k < 3; ++k)
      if (std::memcmp(*times[k], kZero, sizeof kZero) != 0)
        ui.format(MSG_STARTED_LAST + k, formatTime(*times[k]).c_str());
  }
  session.closeIndex();
  session.endSession();
}

// ------------------------------------------------------------------- kovixdel

void runIndexDelete(QSXToolConsole &ui) {
  const char *service = ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH);
  const char *index = ui.requireString(QSX_TOOL_MSG_INDEX_SWITCH);
  QSXToolSession session(service);
  session.beginSession();
  if (std::strcmp(index, "*") == 0) {
    if (ui.promptYesNo(MSG_DELETE_ALL, 0)) {
      const std::vector<std::string> names = session.listIndexes();
      ui.formatHeader(MSG_INDEX);
      ui.format(MSG_INDEX_LIST, static_cast<unsigned long>(names.size()));
      for (const std::string &name : names) {
        ui.format(MSG_INDEX, name.c_str());
        session.deleteIndex(name.c_str());
      }
    }
  } else {
    session.deleteIndex(index);
  }
  session.endSession();
}
