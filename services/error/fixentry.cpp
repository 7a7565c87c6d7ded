// The exception of the fixed-length entries: a value longer than the entry's capacity.
//
// QSXShFixEntry<N> (fixentry.h) is a header template; only its failure path lives here, so that
// every capacity raises 1049 with the same module name and method text.
#include "services/error/fixentry.h"

#include <string>

void qsxFixEntryTooLong(unsigned long capacity, const char *method, unsigned long line) {
  std::string function = "QSXShFixEntry<" + std::to_string(capacity) + ">::" + method +
                         "(const char*,unsigned long)";
  qsxRaise(QSXException(QSX_MSG_ASSERTION_FAILED), "qsxefixd", function.c_str(), line);
}
