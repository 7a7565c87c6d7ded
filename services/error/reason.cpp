// Reason-id lookups, the return-code table and the abend entry g_abend_func.
//
// The return-code table is matched in order by getRC4TXT (exception.cpp): a name matches as a
// whole word. Its 61 engine records keep their order (row 48 repeats row 30; 121 and 115 have
// two names each). G_SERVER_SHUTDOWN, G_INVALID_DATA and G_INSTALLATION_PROBLEM follow with codes
// of their own (122, 123 and 124), because message texts name them and they must not fall to
// G_SEVERE_LOGIC_ERROR; G_INCORRECT_INDEX_NAME (125) names a requested index name that is too
// long, which the client sees as its own incorrect-index-name code; no earlier name is a prefix of them followed by a blank, so the order does
// not hide them.
//
// g_abend_func is how procedural modules give up: it raises the QSXException of the reason id's
// message with the source file and the line as inserts; whatever the module holds is released by
// the class-based code that catches it.
#include "services/error/reason.h"

#include <cstdio>
#include <cstring>

#include "services/error/exception.h"

unsigned long reasexc::getExcID(const char *id) {
  if (!id) return QSX_MSG_EXC_ID_NOT_FOUND;
  for (unsigned long i = 0; i < _ulLenReasExc; ++i) {
    // Five bytes, but never past the caller's terminating zero.
    if (std::strncmp(id, _pReasExc[i].id, 5) == 0) return _pReasExc[i].number;
  }
  return QSX_MSG_EXC_ID_NOT_FOUND;
}

const char *reasexc::getReasonCode(unsigned long number) {
  for (unsigned long i = 0; i < _ulLenReasExc; ++i) {
    if (_pReasExc[i].number == number) return _pReasExc[i].id;
  }
  return "error";
}

const QSXReturnCodeName qsxReturnCodeTable[] = {
    {"G_IO_PROBLEM", 302},
    {"G_NOT_ENABLED", 121},
    {"G_EMPTY_INDEX", 102},
    {"G_TABLE_CHANGED", 108},
    {"G_NOTHING_TO_DO", 103},
    {"G_LIMIT_REACHED", 101},
    {"G_BUSY_TRY_LATER", 104},
    {"G_DOCUMENT_PROBLEM", 199},
    {"G_INDEX_SUSPENDED", 113},
    {"G_STORAGE_PROBLEM", 207},
    {"G_LOCATION_IN_USE", 209},
    {"G_MIXED_STB_FOUND", 215},
    {"G_NO_PATH_FOR_NLPS", 109},
    {"G_IO_WRITE_PROBLEM", 303},
    {"G_FUNCTION_STOPPED", 107},
    {"G_FUNCTION_DISABLED", 106},
    {"G_TERMINATION_ERROR", 8},
    {"G_QUERY_TOO_COMPLEX", 111},
    {"G_DEMON_NOT_RUNNING", 213},
    {"G_INDEX_NAME_UNKNOWN", 119},
    {"G_INVALID_INDEX_ATTR", 110},
    {"G_CURR_NO_EMPTY_SLOT", 117},
    {"G_INVALID_SET_STATUS", 206},
    {"G_INCORRECT_LOCATION", 210},
    {"G_SEVERE_LOGIC_ERROR", 301},
    {"G_QUERY_SYNTAX_ERROR", 219},
    {"G_INCONSIST_SITUATION", 105},
    {"G_QUERY_INPUT_MISSING", 112},
    {"G_INDEX_NOT_SUSPENDED", 114},
    {"G_CURR_NO_BACKGR_SLOT", 118},
    {"G_LIB_SERVICE_PROBLEM", 203},
    {"G_LING_SERVICE_FAILED", 205},
    {"G_STOP_SERVER_PROBLEM", 299},
    {"G_INDEX_LIMIT_REACHED", 212},
    {"G_REQUEST_IN_PROGRESS", 120},
    {"G_LIB_SERVICE_LOAD_ERR", 202},
    {"G_INDEX_ALREADY_EXISTS", 211},
    {"G_INDEX_NOT_ACCESSIBLE", 214},
    {"G_INVALID_SECTION_TYPE", 231},
    {"G_INVALID_ATTRIBUTE_VALUE", 230},
    {"G_XQUERY_NOT_SUCCESSFUL", 116},
    {"G_COMMUNICATION_PROBLEM", 204},
    {"G_FUNCTION_NOT_SUPPORTED", 115},
    {"G_CODEPAGE_NOT_SUPPORTED", 218},
    {"G_INVALID_MASKING_SYMBOL", 221},
    {"G_CONFLICT_WITH_INDEX_TYPE", 121},
    {"G_INCORRECT_AUTHENTICATION", 216},
    {"G_CURR_NO_BACKGR_SLOT", 118},
    {"G_DICTIONARY_NOT_FOUND", 198},
    {"G_DATASTREAM_SYNTAX_ERROR", 220},
    {"G_UNKNOWN_SECTION", 223},
    {"G_DOCMOD_READ_PROBLEM", 222},
    {"G_UNKNOWN_DOCUMENT_MODEL", 224},
    {"G_MISSING_DEFAULT_MODEL", 225},
    {"G_INSTALLATION_FEATURES", 130},
    {"G_FEATURE_NOT_SUPPORTED", 115},
    {"G_MODEL_ALREADY_EXISTS", 226},
    {"G_SECNAM_ALREADY_EXISTS", 227},
    {"G_SECTAG_ALREADY_EXISTS", 228},
    {"G_INVALID_IDENTIFIER", 229},
    {"G_THESAURUS_PROBLEM", 240},
    {"G_SERVER_SHUTDOWN", G_SERVER_SHUTDOWN},
    {"G_INVALID_DATA", G_INVALID_DATA},
    {"G_INSTALLATION_PROBLEM", G_INSTALLATION_PROBLEM},
    {"G_INCORRECT_INDEX_NAME", G_INCORRECT_INDEX_NAME},
};

const size_t qsxReturnCodeCount = sizeof qsxReturnCodeTable / sizeof qsxReturnCodeTable[0];
static_assert(sizeof qsxReturnCodeTable / sizeof qsxReturnCodeTable[0] == 65,
              "61 engine records and the four added names");

const char *qsxReturnCodeName(unsigned short code) {
  for (size_t i = 0; i < qsxReturnCodeCount; ++i)
    if (qsxReturnCodeTable[i].code == code) return qsxReturnCodeTable[i].name;
  return nullptr;
}

void g_abend_func(void *, const char *reasonId, const void *, const char *sourceFile, int line) {
  char lineText[16];
  std::snprintf(lineText, sizeof lineText, "%5d", line);
  QSXException exc(reasexc::getExcID(reasonId), sourceFile ? sourceFile : "", lineText);
  qsxRaise(exc, "qsxcif", "g_abend_func(void*,char*,void*,char*,int)", __LINE__);
}
