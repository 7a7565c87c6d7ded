// The request parameter block of the storage kernel and the reentrant runtime helpers.
//
// ReqParms layout (32771 bytes, plain data, host order): offset 0 length (16-bit), offset 2 the
// text (32768 bytes), offset 32770 one spare byte. Writers append at text[length]; ensure()
// refuses a write that would run past the text area.
//
// Database-access text: access mode characters 1-2, the index id's used characters, " ",
// first active database ('0'/'A'/'B'), " ", second ('0'/'1'/'2'), " -1 ", access mode character 3.
#include "services/error/reqparms.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/base/bulkmemory.h"
#include "services/error/exception.h"
#include "services/error/holders.h"

static_assert(offsetof(ReqParms, text) == 2 && offsetof(ReqParms, spare) == 32770,
              "layout of ReqParms");

// Taken as a zeroed area of its own (coZeroedAllocate): only the pages the text reaches hold
// memory, whatever heap area the block would otherwise reuse and clear.
ReqParms *ReqParms::Create() { return static_cast<ReqParms *>(coZeroedAllocate(sizeof(ReqParms))); }

void ReqParms::Delete(ReqParms *block) { coZeroedFree(block, sizeof(ReqParms)); }

int ReqParms::init4DataBaseAccess(QSXAccessMode mode, const QSXIndexID &index, QSXActiveDB first,
                                  QSXActiveDB second) {
  size_t n = 0;
  text[n++] = mode.mode[0];
  text[n++] = mode.mode[1];
  // The index id's used characters (an 8-character id fills all 8).
  std::memcpy(text + n, index.get_value(), index.get_length());
  n += index.get_length();
  text[n++] = ' ';
  text[n++] = first == QSX_ACTIVE_DB_1 ? 'A' : first == QSX_ACTIVE_DB_2 ? 'B' : '0';
  text[n++] = ' ';
  text[n++] = second == QSX_ACTIVE_DB_1 ? '1' : second == QSX_ACTIVE_DB_2 ? '2' : '0';
  std::memcpy(text + n, " -1 ", 4);
  n += 4;
  text[n++] = mode.mode[2];
  // The length counts up to the first zero byte of the text.
  length = static_cast<uint16_t>(strnlen(text, textSize));
  return 0;
}

void ReqParms::ensure(unsigned long n) const {
  if (static_cast<unsigned long>(length) + n > textSize)
    QSX_THROW("qsxcreqp", "ReqParms::ensure(unsigned long)", QSX_MSG_REQPARMS_OVERFLOW);
}

char *QSX_REENTRANT_STRTOK(char *string, const char *delimiters, char **result) {
  static thread_local char *position = nullptr;
  char *token = strtok_r(string, delimiters, &position);
  if (result) *result = token;
  return token;
}

char *QSX_REENTRANT_CTIME(const time_t *t, char *buffer) {
  struct tm lt;
  if (!t || !buffer || !localtime_r(t, &lt)) return nullptr;
  return asctime_r(&lt, buffer);
}

struct tm *QSX_REENTRANT_LOCALTIME(const time_t *t, struct tm *result) {
  if (!t || !result) return nullptr;
  return localtime_r(t, result);
}
