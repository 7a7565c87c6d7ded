// Framework error ids: their names, the exception and the error information.
//
// Design: one table of the known codes in ascending order with their names (the enumerator
// spelled as text), searched by binary search. The engine keeps its own table that maps every
// one of these codes to a message; its test walks zylErrorIdAt so that no code is left out.
#include "platform/textanalysis/errors.h"

#include <algorithm>

namespace {
// One row pairs a code with a string literal, so the name pointers stay valid for the whole run
// and can be handed out without copying.
struct ZylErrorName {
  uint32_t code;
  const char *name;
};

// The # operator takes the enumerator as spelled, not its value, so ZYL_ROW(ZYL_ERR_INTERNAL)
// becomes { 5001, "ZYL_ERR_INTERNAL" } and a name cannot drift from its code.
#define ZYL_ROW(id) \
  { id, #id }
// A new enumerator needs a row here, placed by its numeric value; without one, the lookup answers
// "ZYL_ERR_UNKNOWN" for it. Being constexpr lets the assertions below check the table while
// compiling.
constexpr ZylErrorName kNames[] = {
    ZYL_ROW(ZYL_ERR_OUT_OF_MEMORY),
    ZYL_ROW(ZYL_ERR_NOT_IMPLEMENTED),
    ZYL_ROW(ZYL_ERR_NOT_SUPPORTED_ON_PLATFORM),
    ZYL_ROW(ZYL_ERR_INIT_FAILED),
    ZYL_ROW(ZYL_ERR_NO_RESOURCE_MANAGER),
    ZYL_ROW(ZYL_ERR_ENGINE_NOT_INITIALIZED),
    ZYL_ROW(ZYL_ERR_PLUGIN_NOT_LOADED),
    ZYL_ROW(ZYL_ERR_PLUGIN_FILENAME_INVALID),
    ZYL_ROW(ZYL_ERR_PLUGIN_ENTRY_MISSING),
    ZYL_ROW(ZYL_ERR_PLUGIN_CREATE_FAILED),
    ZYL_ROW(ZYL_ERR_PLUGIN_INIT_FAILED),
    ZYL_ROW(ZYL_ERR_PLUGIN_CONFIG_FAILED),
    ZYL_ROW(ZYL_ERR_PLUGIN_PROCESS_FAILED),
    ZYL_ROW(ZYL_ERR_PLUGIN_RESET_FAILED),
    ZYL_ROW(ZYL_ERR_PLUGIN_DEINIT_FAILED),
    ZYL_ROW(ZYL_ERR_PLUGIN_UNKNOWN_TYPE),
    ZYL_ROW(ZYL_ERR_PLUGIN_ENUMERATION_TOO_LONG),
    ZYL_ROW(ZYL_ERR_PLUGIN_DUPLICATE),
    ZYL_ROW(ZYL_ERR_PLUGIN_NOT_CREATED),
    ZYL_ROW(ZYL_ERR_LANGUAGE_NOT_SUPPORTED),
    ZYL_ROW(ZYL_ERR_TYPE_UNKNOWN),
    ZYL_ROW(ZYL_ERR_ATTRIBUTE_UNKNOWN),
    ZYL_ROW(ZYL_ERR_TYPE_ALREADY_DEFINED),
    ZYL_ROW(ZYL_ERR_TYPE_NOT_SUPPORTED),
    ZYL_ROW(ZYL_ERR_CONFIG_NO_PLUGIN_SEQUENCE),
    ZYL_ROW(ZYL_ERR_CONFIG_UNKNOWN_TARGET_TYPE),
    ZYL_ROW(ZYL_ERR_CONFIG_UNKNOWN_FILTER),
    ZYL_ROW(ZYL_ERR_CONFIG_PLUGIN_KEYS),
    ZYL_ROW(ZYL_ERR_CONFIG_FILE_NOT_FOUND),
    ZYL_ROW(ZYL_ERR_CONFIG_FILE_READ),
    ZYL_ROW(ZYL_ERR_CONFIG_LINE_TOO_LONG),
    ZYL_ROW(ZYL_ERR_CONFIG_SECTION_BRACKET),
    ZYL_ROW(ZYL_ERR_CONFIG_NUL_BYTE),
    ZYL_ROW(ZYL_ERR_CONFIG_SECTION_NOT_FOUND),
    ZYL_ROW(ZYL_ERR_CONFIG_KEY_NOT_FOUND),
    ZYL_ROW(ZYL_ERR_CONFIG_TOO_FEW_VALUES),
    ZYL_ROW(ZYL_ERR_CONFIG_INVALID_VALUE),
    ZYL_ROW(ZYL_ERR_CONFIG_INVALID_LINE),
    ZYL_ROW(ZYL_ERR_CONFIG_FILE_CUT),
    ZYL_ROW(ZYL_ERR_CONFIG_MISPLACED_LINE),
    ZYL_ROW(ZYL_ERR_CONFIG_VALUE_TOO_LONG),
    ZYL_ROW(ZYL_ERR_CONFIG_FILE_TOO_LARGE),
    ZYL_ROW(ZYL_ERR_CONFIG_NO_APPLICATION_KEY),
    ZYL_ROW(ZYL_ERR_CONFIG_INVALID_NAME),
    ZYL_ROW(ZYL_ERR_CONFIG_NOT_LOADED),
    ZYL_ROW(ZYL_ERR_CONFIG_SECTION_NOT_OPEN),
    ZYL_ROW(ZYL_ERR_POOL_EXHAUSTED),
    ZYL_ROW(ZYL_ERR_POOL_ALLOCATION),
    ZYL_ROW(ZYL_ERR_POOL_SIZE_INVALID),
    ZYL_ROW(ZYL_ERR_STORE_ALLOCATION),
    ZYL_ROW(ZYL_ERR_INTERNAL),
    ZYL_ROW(ZYL_ERR_UNEXPECTED_EXCEPTION),
    ZYL_ROW(ZYL_ERR_ANNOTATION_ALLOCATION),
    ZYL_ROW(ZYL_ERR_TABLE_ENTRY_ALLOCATION),
    ZYL_ROW(ZYL_ERR_VALUE_ALLOCATION),
    ZYL_ROW(ZYL_ERR_STRING_ALLOCATION),
    ZYL_ROW(ZYL_ERR_INVALID_ANNOTATION),
    ZYL_ROW(ZYL_ERR_INVALID_TABLE_ENTRY),
    ZYL_ROW(ZYL_ERR_INVALID_TYPE),
    ZYL_ROW(ZYL_ERR_INVALID_ATTRIBUTE),
    ZYL_ROW(ZYL_ERR_INVALID_VALUE_KIND),
    ZYL_ROW(ZYL_ERR_INVALID_POSITION),
    ZYL_ROW(ZYL_ERR_INVALID_REFERENCE),
    ZYL_ROW(ZYL_ERR_INVALID_ITERATOR),
    ZYL_ROW(ZYL_ERR_INVALID_LINK),
    ZYL_ROW(ZYL_ERR_INVALID_TARGET_SET),
    ZYL_ROW(ZYL_ERR_INVALID_FILTER),
    ZYL_ROW(ZYL_ERR_INVALID_HOOK),
    ZYL_ROW(ZYL_ERR_FIXED_VECTOR_SIZE),
    ZYL_ROW(ZYL_ERR_SERIAL_EXHAUSTED),
    ZYL_ROW(ZYL_ERR_LOG_FACILITY),
    ZYL_ROW(ZYL_ERR_FILTER_INVALID),
    ZYL_ROW(ZYL_ERR_FILTER_TYPE_UNKNOWN),
    ZYL_ROW(ZYL_ERR_FILTER_NOT_FOUND),
    ZYL_ROW(ZYL_ERR_ITERATOR_INVALID),
    ZYL_ROW(ZYL_ERR_ITERATOR_END),
    ZYL_ROW(ZYL_ERR_TARGET_SET_INVALID),
    ZYL_ROW(ZYL_ERR_PROPERTY_INVALID),
    ZYL_ROW(ZYL_ERR_PROPERTY_INDEX),
    ZYL_ROW(ZYL_ERR_RESOURCE_INTERNAL),
    ZYL_ROW(ZYL_ERR_RESOURCE_LOCATION_INVALID),
    ZYL_ROW(ZYL_ERR_RESOURCE_ALREADY_EXISTS),
    ZYL_ROW(ZYL_ERR_DOC_INTERNAL),
    ZYL_ROW(ZYL_ERR_DOC_UNSUPPORTED_CCSID),
    ZYL_ROW(ZYL_ERR_DOC_INVALID_INPUT),
    ZYL_ROW(ZYL_ERR_DOC_INPUT_CUT),
    ZYL_ROW(ZYL_ERR_DOC_BUFFER_LIMIT),
    ZYL_ROW(ZYL_PLUGIN_ERR_OUT_OF_MEMORY),
    ZYL_ROW(ZYL_PLUGIN_ERR_RESOURCE_NOT_FOUND),
    ZYL_ROW(ZYL_PLUGIN_ERR_DICTIONARY_NOT_FOUND),
    ZYL_ROW(ZYL_PLUGIN_ERR_LANGUAGE_RESOURCE),
    ZYL_ROW(ZYL_PLUGIN_ERR_INTERNAL),
    ZYL_ROW(ZYL_PLUGIN_ERR_FILE_OPEN),
    ZYL_ROW(ZYL_PLUGIN_ERR_OUTPUT_FILE_OPEN),
    ZYL_ROW(ZYL_PLUGIN_ERR_FILE_READ),
    ZYL_ROW(ZYL_PLUGIN_ERR_FILE_WRITE),
    ZYL_ROW(ZYL_PLUGIN_ERR_FILE_CLOSE),
    ZYL_ROW(ZYL_PLUGIN_ERR_FILE_SEEK),
    ZYL_ROW(ZYL_PLUGIN_ERR_FILE_FORMAT),
    ZYL_ROW(ZYL_PLUGIN_ERR_FILE_LOCKED),
    ZYL_ROW(ZYL_PLUGIN_ERR_CONFIG_ACCESS),
    ZYL_ROW(ZYL_PLUGIN_ERR_PROCESSING),
    ZYL_ROW(ZYL_PLUGIN_ERR_INVALID_DOCUMENT),
    ZYL_ROW(ZYL_PLUGIN_ERR_INVALID_LANGUAGE),
    ZYL_ROW(ZYL_PLUGIN_ERR_INVALID_STATE),
    ZYL_ROW(ZYL_PLUGIN_ERR_CONFIGURATION),
};
#undef ZYL_ROW

constexpr bool ascending() {
  // Starts at 1 because each row is compared with the one before it. Using >= also rejects equal
  // codes, while gaps such as 4001 to 4003 pass.
  for (size_t i = 1; i < sizeof kNames / sizeof kNames[0]; ++i)
    if (kNames[i - 1].code >= kNames[i].code) return false;
  return true;
}
// The binary search needs this order: a misplaced row could make it miss codes that are in the
// table.
static_assert(ascending(), "the names are sorted by code, each code once");
// The count is a literal, so adding or removing a row must change it too.
static_assert(sizeof kNames / sizeof kNames[0] == 106, "106 framework codes");
}  // namespace

const char *zylGetErrorIdAsCString(uint32_t code) {
  // 0 has no row in the table, so success is answered before the search.
  if (code == ZYL_OK) return "ZYL_OK";
  const ZylErrorName *end = kNames + sizeof kNames / sizeof kNames[0];
  // lower_bound gives the first row whose code is not below the one sought, which need not be a
  // match: 4002 has no row and lands on 4003.
  const ZylErrorName *it = std::lower_bound(
      kNames, end, code, [](const ZylErrorName &row, uint32_t c) { return row.code < c; });
  // The end test must come first, since a code above 10018 leaves no row to read. The equality
  // test then turns a near hit such as 4002 into "ZYL_ERR_UNKNOWN".
  return it != end && it->code == code ? it->name : "ZYL_ERR_UNKNOWN";
}

size_t zylErrorIdCount() { return sizeof kNames / sizeof kNames[0]; }

// Index 0 gives 1000 and index 105 gives 10018; from 106 on the answer is 0, which no row holds,
// so it cannot be mistaken for a listed code.
uint32_t zylErrorIdAt(size_t index) {
  return index < zylErrorIdCount() ? kNames[index].code : 0;
}

std::string ZylClErrorMessage::asString() const {
  std::string s = "ZYL message " + std::to_string(number_);
  if (!insert_.empty()) s += ": " + insert_;
  return s;
}

// Joins the recorded parts with ": ". Code 3006, text "key 'Depth'" and return code 4 give
// "ZYL_ERR_CONFIG_KEY_NOT_FOUND: key 'Depth': rc 4". The flag and a context's file, function and
// line do not appear.
std::string ZylClErrorInfo::asString() const {
  std::string s;
  // Code 0 is skipped because its name, "ZYL_OK", would keep an information with nothing recorded
  // from giving an empty string.
  if (errorCode_ != 0) s = zylGetErrorIdAsCString(errorCode_);
  // Skips empty parts and puts the separator only between parts, so the result neither starts nor
  // ends with one added here.
  auto add = [&s](const std::string &part) {
    if (part.empty()) return;
    if (!s.empty()) s += ": ";
    s += part;
  };
  add(text_);
  // Number 0 means no message is set; an insert stored with number 0 is left out as well.
  if (message_.getNumber() != 0) add(message_.asString());
  if (returnCode_ != 0) add("rc " + std::to_string(returnCode_));
  // Contexts follow in the order they were added, without a test of the number, so one whose
  // message has number 0 still shows as "ZYL message 0".
  for (const ZylClErrorContext &c : contexts_) add(c.getMessage().asString());
  return s;
}

// Both constructors call this once info_ is set. The text is stored because what() is noexcept and
// returns a pointer into it, which stays valid as long as the exception object is unchanged.
void ZylClException::build() {
  text_ = info_.asString();
  // The text is empty only when the code is 0 and nothing else that asString prints is recorded;
  // the lookup then supplies "ZYL_OK", so what() never returns an empty string.
  if (text_.empty()) text_ = zylGetErrorIdAsCString(info_.getErrorCode());
}
