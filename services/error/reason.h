// Reason ids and their message numbers (reasexc), the return-code table and the abend entry.
#pragma once
#include <cstddef>
#include <cstdint>

// One record of the reason table: a 4- or 5-character id, zero-padded to 8 bytes, and the message
// number of the engine's message module.
struct QSXReasonRecord {
  char id[8];
  uint32_t number;
};

// The reason table, constant data of the library: 751 records, ids unique, numbers unique and
// ascending in table order.
extern "C" const QSXReasonRecord aReasExc[];

class reasexc {
public:
  static const QSXReasonRecord *_pReasExc; // the first record of aReasExc
  static const unsigned long _ulLenReasExc; // the record count, 751

  // The message number of a reason id: compares exactly five bytes of `id` (a four-character id
  // matches through its terminating zero) with each record in order; 1079 when none matches or
  // `id` is null. `id` must hold five bytes or end with a zero before them.
  static unsigned long getExcID(const char *id);
  // The reason id (at most five characters, zero-terminated, pointing into the table) of the
  // first record with that number; "error" when no record has it.
  static const char *getReasonCode(unsigned long number);
};

// Message numbers that the services raise by name.
enum : unsigned long {
  QSX_MSG_OUT_OF_STORAGE = 1,        // G_STORAGE_PROBLEM
  QSX_MSG_ASSERTION_FAILED = 1049,   // G_ASSERTION_FAILED, G_SEVERE_LOGIC_ERROR
  QSX_MSG_EXC_ID_NOT_FOUND = 1079,   // G_INVALID_DATA: unknown reason id, "in file %1 line %2"
  QSX_MSG_REQPARMS_OVERFLOW = 778,   // request text would exceed 32768 bytes
  QSX_MSG_INDEX_NAME_TOO_LONG = 1104, // G_INCORRECT_INDEX_NAME: a requested index name, "%1"
};

// Engine return codes (unsigned 16-bit). G_SERVER_SHUTDOWN, G_INVALID_DATA and
// G_INSTALLATION_PROBLEM are names that message texts use but that had no code; they have their
// own codes so that such exceptions do not fall to G_SEVERE_LOGIC_ERROR. G_INCORRECT_INDEX_NAME
// is the code of a requested index name that no index can have (too long for the index id).
enum QSXReturnCode : unsigned short {
  G_OK = 0,
  G_TERMINATION_ERROR = 8,
  G_LIMIT_REACHED = 101,
  G_EMPTY_INDEX = 102,
  G_NOTHING_TO_DO = 103,
  G_BUSY_TRY_LATER = 104,
  G_INCONSIST_SITUATION = 105,
  G_FUNCTION_DISABLED = 106,
  G_FUNCTION_STOPPED = 107,
  G_TABLE_CHANGED = 108,
  G_NO_PATH_FOR_NLPS = 109,
  G_INVALID_INDEX_ATTR = 110,
  G_QUERY_TOO_COMPLEX = 111,
  G_QUERY_INPUT_MISSING = 112,
  G_INDEX_SUSPENDED = 113,
  G_INDEX_NOT_SUSPENDED = 114,
  G_FUNCTION_NOT_SUPPORTED = 115,
  G_FEATURE_NOT_SUPPORTED = 115,
  G_XQUERY_NOT_SUCCESSFUL = 116,
  G_CURR_NO_EMPTY_SLOT = 117,
  G_CURR_NO_BACKGR_SLOT = 118,
  G_INDEX_NAME_UNKNOWN = 119,
  G_REQUEST_IN_PROGRESS = 120,
  G_NOT_ENABLED = 121,
  G_CONFLICT_WITH_INDEX_TYPE = 121,
  G_SERVER_SHUTDOWN = 122,
  G_INVALID_DATA = 123,
  G_INSTALLATION_PROBLEM = 124,
  G_INCORRECT_INDEX_NAME = 125,
  G_INSTALLATION_FEATURES = 130,
  G_DICTIONARY_NOT_FOUND = 198,
  G_DOCUMENT_PROBLEM = 199,
  G_LIB_SERVICE_LOAD_ERR = 202,
  G_LIB_SERVICE_PROBLEM = 203,
  G_COMMUNICATION_PROBLEM = 204,
  G_LING_SERVICE_FAILED = 205,
  G_INVALID_SET_STATUS = 206,
  G_STORAGE_PROBLEM = 207,
  G_LOCATION_IN_USE = 209,
  G_INCORRECT_LOCATION = 210,
  G_INDEX_ALREADY_EXISTS = 211,
  G_INDEX_LIMIT_REACHED = 212,
  G_DEMON_NOT_RUNNING = 213,
  G_INDEX_NOT_ACCESSIBLE = 214,
  G_MIXED_STB_FOUND = 215,
  G_INCORRECT_AUTHENTICATION = 216,
  G_CODEPAGE_NOT_SUPPORTED = 218,
  G_QUERY_SYNTAX_ERROR = 219,
  G_DATASTREAM_SYNTAX_ERROR = 220,
  G_INVALID_MASKING_SYMBOL = 221,
  G_DOCMOD_READ_PROBLEM = 222,
  G_UNKNOWN_SECTION = 223,
  G_UNKNOWN_DOCUMENT_MODEL = 224,
  G_MISSING_DEFAULT_MODEL = 225,
  G_MODEL_ALREADY_EXISTS = 226,
  G_SECNAM_ALREADY_EXISTS = 227,
  G_SECTAG_ALREADY_EXISTS = 228,
  G_INVALID_IDENTIFIER = 229,
  G_INVALID_ATTRIBUTE_VALUE = 230,
  G_INVALID_SECTION_TYPE = 231,
  G_THESAURUS_PROBLEM = 240,
  G_STOP_SERVER_PROBLEM = 299,
  G_SEVERE_LOGIC_ERROR = 301,
  G_IO_PROBLEM = 302,
  G_IO_WRITE_PROBLEM = 303,
};

// One record of the return-code table: a name, matched as a whole word, and its code.
struct QSXReturnCodeName {
  const char *name;
  unsigned short code;
};

// The return-code table in its matching order (65 records: the 61 of the engine, then
// G_SERVER_SHUTDOWN, G_INVALID_DATA, G_INSTALLATION_PROBLEM and G_INCORRECT_INDEX_NAME), and its
// record count.
extern const QSXReturnCodeName qsxReturnCodeTable[];
extern const size_t qsxReturnCodeCount;

// The display name of a return code (the first table name with that code); null when none.
const char *qsxReturnCodeName(unsigned short code);

// The one entry through which procedural code gives up: throws QSXException of the reason id's
// message number (1079 when unknown) with insert 1 the source file and insert 2 the line as "%5d".
// The environment and the second reason id are accepted and not used. Never returns.
[[noreturn]] void g_abend_func(void *environment, const char *reasonId, const void *secondReasonId,
                               const char *sourceFile, int line);
