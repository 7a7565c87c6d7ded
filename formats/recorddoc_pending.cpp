// Stand-in for the record-structured reader until it is linked in: every document is refused as
// a damaged record structure.
#include "formats/recorddoc.h"

#include <cstring>

__attribute__((weak)) int readRecordDocument(QSXBuffer &, QSXParserBuffer &, unsigned char **,
                                             unsigned char **, uint16_t, uint16_t, const char *,
                                             int, char *reason) {
  if (reason) std::memcpy(reason, "CD803", 5);
  return 8;
}
