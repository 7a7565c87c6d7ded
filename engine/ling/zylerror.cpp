// Framework return codes to engine messages.
//
// The table is written as the ranges of codes that share a message and expanded into its 106
// rows at compile time; the compiler checks the count and that no code appears twice. The rows
// keep the order of the ranges, which is the order of the messages.
#include "engine/ling/zylerror.h"

#include "platform/textanalysis/errors.h"
#include "services/error/exception.h"

namespace {
struct Range {
  uint32_t first, last, message;
};

constexpr Range kRanges[] = {
    {5002, 5002, 1502},
    {2000, 2002, 1503},
    {1000, 1000, 1504}, {4000, 4001, 1504}, {5000, 5000, 1504}, {5003, 5006, 1504},
    {5020, 5020, 1504}, {10000, 10000, 1504},
    {1001, 1002, 1505}, {2016, 2016, 1505}, {2103, 2103, 1505},
    {2100, 2102, 1506}, {5001, 5001, 1506}, {5007, 5019, 1506}, {6000, 6000, 1506},
    {7000, 7007, 1506}, {8000, 8000, 1506}, {8002, 8003, 1506}, {9000, 9000, 1506},
    {9004, 9004, 1506}, {10004, 10004, 1506},
    {2003, 2015, 1507},
    {2104, 2107, 1508}, {3000, 3017, 1508}, {4003, 4003, 1508},
    {9001, 9003, 1509},
    {10001, 10003, 1510},
    {10005, 10012, 1511},
    {10013, 10018, 1512},
};

constexpr size_t kRangeCount = sizeof kRanges / sizeof kRanges[0];

constexpr size_t rowCount() {
  size_t n = 0;
  for (size_t i = 0; i < kRangeCount; ++i) n += kRanges[i].last - kRanges[i].first + 1;
  return n;
}
static_assert(rowCount() == 106, "the table has 106 rows");

struct Table {
  QSXZylErrorRow rows[106];
};

constexpr Table expand() {
  Table t{};
  size_t n = 0;
  for (size_t i = 0; i < kRangeCount; ++i)
    for (uint32_t c = kRanges[i].first; c <= kRanges[i].last; ++c)
      t.rows[n++] = QSXZylErrorRow{c, kRanges[i].message};
  return t;
}

constexpr Table kTable = expand();

constexpr bool codesDistinct() {
  for (size_t i = 0; i < 106; ++i)
    for (size_t j = i + 1; j < 106; ++j)
      if (kTable.rows[i].zylCode == kTable.rows[j].zylCode) return false;
  return true;
}
static_assert(codesDistinct(), "each framework code has one row");
}  // namespace

const QSXZylErrorRow (&ZylErrorMessageTable)[106] = kTable.rows;

uint32_t mapZylErrorToMessage(uint32_t zylCode) {
  if (zylCode == 0) return 0;
  for (const QSXZylErrorRow &row : ZylErrorMessageTable)
    if (row.zylCode == zylCode) return row.message;
  return 0;
}

void qsxRaiseZylError(uint32_t zylCode, const char *failureText, const char *furtherText,
                      const char *module, const char *function, unsigned long line) {
  QSXException exc(mapZylErrorToMessage(zylCode), zylGetErrorIdAsCString(zylCode),
                   failureText ? failureText : "", furtherText ? furtherText : "");
  qsxRaise(exc, module, function, line);
}

int qsxConvertZylException(const ZylClException &e, const char *engineText, const char *module,
                           const char *function, unsigned long line) {
  if (e.getErrorCode() == 0) return ZYL_ERR_UNEXPECTED_EXCEPTION;
  qsxRaiseZylError(e.getErrorCode(), e.asString().c_str(), engineText, module, function, line);
}
