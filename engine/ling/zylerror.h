// The engine's one table from text-analysis framework return codes to engine messages
// (1502-1512) and the helper that turns a framework failure into a QSXException.
#pragma once
#include <cstddef>
#include <cstdint>

// One row: a framework return code and the engine message it becomes.
struct QSXZylErrorRow {
  uint32_t zylCode;
  uint32_t message;
};

// The 106 rows, searched from the first; every code appears once.
extern const QSXZylErrorRow (&ZylErrorMessageTable)[106];

// Messages of the framework family.
enum : uint32_t {
  QSX_MSG_ZYL_UPDATE_COULD_NOT_CREATE = 1500,
  QSX_MSG_ZYL_QUERY_COULD_NOT_CREATE = 1501,
  QSX_MSG_ZYL_UNEXPECTED_EXCEPTION = 1502
};

// The message of a framework code: 0 for the code 0 (without a search), else the message of the
// first row with that code, 0 when no row has it. Static; any thread.
uint32_t mapZylErrorToMessage(uint32_t zylCode);

// Throws the QSXException of a framework failure: message mapZylErrorToMessage(zylCode),
// inserts %1 the framework's name of the code, %2 `failureText`, %3 `furtherText` (null counts
// as empty), located at (module, function, line); traced, logged and flushed before the throw.
[[noreturn]] void qsxRaiseZylError(uint32_t zylCode, const char *failureText,
                                   const char *furtherText, const char *module,
                                   const char *function, unsigned long line);

class ZylClException;

// A framework exception caught in `function` of `module` at `line`: answers 5002 (unexpected
// exception) for one without a code; otherwise throws the QSXException of its code with the
// inserts the code's name, the exception's text and `engineText` (the engine's error text).
int qsxConvertZylException(const ZylClException &e, const char *engineText, const char *module,
                           const char *function, unsigned long line);

// QSX_THROW_ZYL("qsxzylquery", "QSXClZylQuery::deInit()", rc, text2, text3) at the current line.
#define QSX_THROW_ZYL(module, function, code, text2, text3) \
  ::qsxRaiseZylError((code), (text2), (text3), (module), (function), __LINE__)
