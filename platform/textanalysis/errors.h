// The text-analysis framework's error ids and their names, its exception ZylClException and the
// error information that a document's processing collects (ZylClErrorInfo, ZylClErrorMessage,
// ZylClErrorContext).
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// Framework return codes. 0 is success. Every code that the framework or its plug-ins return is
// named by zylGetErrorIdAsCString, and the engine maps every one to a message. The numbers reach
// logs and messages: never renumber them.
enum ZylEnErrorId : uint32_t {
  ZYL_OK = 0,
  ZYL_ERR_OUT_OF_MEMORY = 1000,
  ZYL_ERR_NOT_IMPLEMENTED = 1001,
  ZYL_ERR_NOT_SUPPORTED_ON_PLATFORM = 1002,
  ZYL_ERR_INIT_FAILED = 2000,
  ZYL_ERR_NO_RESOURCE_MANAGER = 2001,
  ZYL_ERR_ENGINE_NOT_INITIALIZED = 2002,
  ZYL_ERR_PLUGIN_NOT_LOADED = 2003,
  ZYL_ERR_PLUGIN_FILENAME_INVALID = 2004,
  ZYL_ERR_PLUGIN_ENTRY_MISSING = 2005,
  ZYL_ERR_PLUGIN_CREATE_FAILED = 2006,
  ZYL_ERR_PLUGIN_INIT_FAILED = 2007,
  ZYL_ERR_PLUGIN_CONFIG_FAILED = 2008,
  ZYL_ERR_PLUGIN_PROCESS_FAILED = 2009,
  ZYL_ERR_PLUGIN_RESET_FAILED = 2010,
  ZYL_ERR_PLUGIN_DEINIT_FAILED = 2011,
  ZYL_ERR_PLUGIN_UNKNOWN_TYPE = 2012,
  ZYL_ERR_PLUGIN_ENUMERATION_TOO_LONG = 2013,
  ZYL_ERR_PLUGIN_DUPLICATE = 2014,
  ZYL_ERR_PLUGIN_NOT_CREATED = 2015,
  ZYL_ERR_LANGUAGE_NOT_SUPPORTED = 2016,
  ZYL_ERR_TYPE_UNKNOWN = 2100,
  ZYL_ERR_ATTRIBUTE_UNKNOWN = 2101,
  ZYL_ERR_TYPE_ALREADY_DEFINED = 2102,
  ZYL_ERR_TYPE_NOT_SUPPORTED = 2103,
  ZYL_ERR_CONFIG_NO_PLUGIN_SEQUENCE = 2104,
  ZYL_ERR_CONFIG_UNKNOWN_TARGET_TYPE = 2105,
  ZYL_ERR_CONFIG_UNKNOWN_FILTER = 2106,
  ZYL_ERR_CONFIG_PLUGIN_KEYS = 2107,
  ZYL_ERR_CONFIG_FILE_NOT_FOUND = 3000,
  ZYL_ERR_CONFIG_FILE_READ = 3001,
  ZYL_ERR_CONFIG_LINE_TOO_LONG = 3002,
  ZYL_ERR_CONFIG_SECTION_BRACKET = 3003,
  ZYL_ERR_CONFIG_NUL_BYTE = 3004,
  ZYL_ERR_CONFIG_SECTION_NOT_FOUND = 3005,
  ZYL_ERR_CONFIG_KEY_NOT_FOUND = 3006,
  ZYL_ERR_CONFIG_TOO_FEW_VALUES = 3007,
  ZYL_ERR_CONFIG_INVALID_VALUE = 3008,
  ZYL_ERR_CONFIG_INVALID_LINE = 3009,
  ZYL_ERR_CONFIG_FILE_CUT = 3010,
  ZYL_ERR_CONFIG_MISPLACED_LINE = 3011,
  ZYL_ERR_CONFIG_VALUE_TOO_LONG = 3012,
  ZYL_ERR_CONFIG_FILE_TOO_LARGE = 3013,
  ZYL_ERR_CONFIG_NO_APPLICATION_KEY = 3014,
  ZYL_ERR_CONFIG_INVALID_NAME = 3015,
  ZYL_ERR_CONFIG_NOT_LOADED = 3016,
  ZYL_ERR_CONFIG_SECTION_NOT_OPEN = 3017,
  ZYL_ERR_POOL_EXHAUSTED = 4000,
  ZYL_ERR_POOL_ALLOCATION = 4001,
  ZYL_ERR_POOL_SIZE_INVALID = 4003,
  ZYL_ERR_STORE_ALLOCATION = 5000,
  ZYL_ERR_INTERNAL = 5001,
  ZYL_ERR_UNEXPECTED_EXCEPTION = 5002,
  ZYL_ERR_ANNOTATION_ALLOCATION = 5003,
  ZYL_ERR_TABLE_ENTRY_ALLOCATION = 5004,
  ZYL_ERR_VALUE_ALLOCATION = 5005,
  ZYL_ERR_STRING_ALLOCATION = 5006,
  ZYL_ERR_INVALID_ANNOTATION = 5007,
  ZYL_ERR_INVALID_TABLE_ENTRY = 5008,
  ZYL_ERR_INVALID_TYPE = 5009,
  ZYL_ERR_INVALID_ATTRIBUTE = 5010,
  ZYL_ERR_INVALID_VALUE_KIND = 5011,
  ZYL_ERR_INVALID_POSITION = 5012,
  ZYL_ERR_INVALID_REFERENCE = 5013,
  ZYL_ERR_INVALID_ITERATOR = 5014,
  ZYL_ERR_INVALID_LINK = 5015,
  ZYL_ERR_INVALID_TARGET_SET = 5016,
  ZYL_ERR_INVALID_FILTER = 5017,
  ZYL_ERR_INVALID_HOOK = 5018,
  ZYL_ERR_FIXED_VECTOR_SIZE = 5019,
  ZYL_ERR_SERIAL_EXHAUSTED = 5020,
  ZYL_ERR_LOG_FACILITY = 6000,
  ZYL_ERR_FILTER_INVALID = 7000,
  ZYL_ERR_FILTER_TYPE_UNKNOWN = 7001,
  ZYL_ERR_FILTER_NOT_FOUND = 7002,
  ZYL_ERR_ITERATOR_INVALID = 7003,
  ZYL_ERR_ITERATOR_END = 7004,
  ZYL_ERR_TARGET_SET_INVALID = 7005,
  ZYL_ERR_PROPERTY_INVALID = 7006,
  ZYL_ERR_PROPERTY_INDEX = 7007,
  ZYL_ERR_RESOURCE_INTERNAL = 8000,
  ZYL_ERR_RESOURCE_LOCATION_INVALID = 8002,
  ZYL_ERR_RESOURCE_ALREADY_EXISTS = 8003,
  ZYL_ERR_DOC_INTERNAL = 9000,
  ZYL_ERR_DOC_UNSUPPORTED_CCSID = 9001,
  ZYL_ERR_DOC_INVALID_INPUT = 9002,
  ZYL_ERR_DOC_INPUT_CUT = 9003,
  ZYL_ERR_DOC_BUFFER_LIMIT = 9004,
  ZYL_PLUGIN_ERR_OUT_OF_MEMORY = 10000,
  ZYL_PLUGIN_ERR_RESOURCE_NOT_FOUND = 10001,
  ZYL_PLUGIN_ERR_DICTIONARY_NOT_FOUND = 10002,
  ZYL_PLUGIN_ERR_LANGUAGE_RESOURCE = 10003,
  ZYL_PLUGIN_ERR_INTERNAL = 10004,
  ZYL_PLUGIN_ERR_FILE_OPEN = 10005,
  ZYL_PLUGIN_ERR_OUTPUT_FILE_OPEN = 10006,
  ZYL_PLUGIN_ERR_FILE_READ = 10007,
  ZYL_PLUGIN_ERR_FILE_WRITE = 10008,
  ZYL_PLUGIN_ERR_FILE_CLOSE = 10009,
  ZYL_PLUGIN_ERR_FILE_SEEK = 10010,
  ZYL_PLUGIN_ERR_FILE_FORMAT = 10011,
  ZYL_PLUGIN_ERR_FILE_LOCKED = 10012,
  ZYL_PLUGIN_ERR_CONFIG_ACCESS = 10013,
  ZYL_PLUGIN_ERR_PROCESSING = 10014,
  ZYL_PLUGIN_ERR_INVALID_DOCUMENT = 10015,
  ZYL_PLUGIN_ERR_INVALID_LANGUAGE = 10016,
  ZYL_PLUGIN_ERR_INVALID_STATE = 10017,
  ZYL_PLUGIN_ERR_CONFIGURATION = 10018
};

// The name of a framework code ("ZYL_ERR_CONFIG_SECTION_NOT_FOUND" for 3005, "ZYL_OK" for 0);
// "ZYL_ERR_UNKNOWN" for a code the framework does not know. Static text; any thread.
const char *zylGetErrorIdAsCString(uint32_t code);
// The known codes in ascending order (0 excluded), for the tables that must cover them all.
size_t zylErrorIdCount();
uint32_t zylErrorIdAt(size_t index);

// A framework message: its number and up to one insert text. The framework knows no message
// texts of its own: asString() gives "ZYL message <number>" and ": <insert>" when there is one.
class ZylClErrorMessage {
public:
  explicit ZylClErrorMessage(uint32_t number = 0, const char *insert = nullptr)
      : number_(number), insert_(insert ? insert : "") {}
  uint32_t getNumber() const { return number_; }
  const std::string &getInsert() const { return insert_; }
  std::string asString() const;

private:
  uint32_t number_;
  std::string insert_;
};

// One context line of an error: a message and where it arose (file, function, line; any may be
// empty or 0).
class ZylClErrorContext {
public:
  explicit ZylClErrorContext(const ZylClErrorMessage &message, const char *file = nullptr,
                             const char *function = nullptr, uint32_t line = 0)
      : message_(message), file_(file ? file : ""), function_(function ? function : ""),
        line_(line) {}
  const ZylClErrorMessage &getMessage() const { return message_; }
  const std::string &getFile() const { return file_; }
  const std::string &getFunction() const { return function_; }
  uint32_t getLine() const { return line_; }

private:
  ZylClErrorMessage message_;
  std::string file_;
  std::string function_;
  uint32_t line_;
};

// What went wrong with one call or document: the framework code, a return code of a lower
// library (the dictionary library's), a flag byte, a message, context lines and a free text.
class ZylClErrorInfo {
public:
  ZylClErrorInfo() = default;
  explicit ZylClErrorInfo(uint32_t errorCode, const char *text = nullptr)
      : errorCode_(errorCode), text_(text ? text : "") {}

  uint32_t getErrorCode() const { return errorCode_; }
  void setErrorCode(uint32_t code) { errorCode_ = code; }
  uint32_t getReturnCode() const { return returnCode_; }
  void setReturnCode(uint32_t code) { returnCode_ = code; }
  uint8_t getFlag() const { return flag_; }
  void setFlag(uint8_t flag) { flag_ = flag; }
  const ZylClErrorMessage &getMessage() const { return message_; }
  void setMessage(const ZylClErrorMessage &message) { message_ = message; }
  void addContext(const ZylClErrorContext &context) { contexts_.push_back(context); }
  size_t getContextCount() const { return contexts_.size(); }
  const ZylClErrorContext &getContext(size_t i) const { return contexts_.at(i); }
  const std::string &getText() const { return text_; }
  void setText(const char *text) { text_ = text ? text : ""; }

  // Empty when nothing is recorded; else the code's name, the text, the message and the
  // contexts on one line ("ZYL_ERR_CONFIG_KEY_NOT_FOUND: key 'Depth' (rc 0) ...").
  std::string asString() const;
  void clear() { *this = ZylClErrorInfo(); }

private:
  uint32_t errorCode_ = 0;
  uint32_t returnCode_ = 0;
  uint8_t flag_ = 0;
  ZylClErrorMessage message_;
  std::vector<ZylClErrorContext> contexts_;
  std::string text_;
};

// The framework's exception: an error information whose code may be 0 (an error without a
// code, which the engine reports as unexpected). Thrown by value, caught by reference.
class ZylClException : public std::exception {
public:
  explicit ZylClException(uint32_t errorCode, const char *text = nullptr)
      : info_(errorCode, text) { build(); }
  explicit ZylClException(const ZylClErrorInfo &info) : info_(info) { build(); }

  uint32_t getErrorCode() const { return info_.getErrorCode(); }
  const ZylClErrorInfo &getErrorInfo() const { return info_; }
  // The error's text: the name of the code and the failure text.
  const std::string &asString() const { return text_; }
  const char *what() const noexcept override { return text_.c_str(); }

private:
  void build();
  ZylClErrorInfo info_;
  std::string text_;
};
