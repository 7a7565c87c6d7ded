// Kernel messages: the message record, its issuer and formatter, and the file-open service on
// registered work file names.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "services/buffer/zebsyscb.h"

// One insert of a message: the value, its length and its kind letter ('C' text, 'H' bytes in
// hexadecimal, 'N' a number: length 1 unsigned byte, 2 signed 16-bit, else signed 32-bit; upper
// or lower case; any other letter adds only the separator).
//   byte layout (offset 12 + 8 i of the record): value pointer, int16 length, kind, 1 byte.
struct QSXMsgInsert {
  const void *value;
  int16_t length;
  char kind;
};
inline QSXMsgInsert qsxMsgC(const void *v, int16_t n) { return {v, n, 'C'}; }
inline QSXMsgInsert qsxMsgH(const void *v, int16_t n) { return {v, n, 'H'}; }
inline QSXMsgInsert qsxMsgN(const void *v, int16_t n) { return {v, n, 'N'}; }

// The message record. Memory only.
//   byte offsets: 0 reason id (5), 5 action ('S' issue now, 0 build only), 8 severity,
//   10 insert count, 12 + 8 i inserts.
struct QSXMsgRecord {
  static constexpr int kMaxInserts = 16;
  char id[5];
  char action;
  int16_t severity;       // 0, 4 warning, 8 error, 12, 16, 20
  int16_t count;
  QSXMsgInsert inserts[kMaxInserts];
};

// The insert text limit: no insert is appended once the text holds more than this many
// characters.
constexpr int QSX_MSG_TEXT_LIMIT = 1024;

// Fills the record (`record` or a local one) when `id` is given, and when `action` is not 0
// passes it to qsxsvmsg_format. More than kMaxInserts inserts end the request with "MSG10".
// Returns 0.
int qsx_issue_message(const char *module, Zebsyscb *cb, QSXMsgRecord *record, const char *id,
                      int16_t severity, char action, std::initializer_list<QSXMsgInsert> inserts);
// Formats the inserts (separated by ',', limit QSX_MSG_TEXT_LIMIT tested before each insert;
// inserts left over end the request with "MSG10"); when the severity is strictly higher than
// the return code of the request block in progress, sets the return code, the message id and
// the 16 message characters; traces the message (type 137 from severity 8, else 128).
// Returns 0.
int qsxsvmsg_format(const char *module, Zebsyscb *cb, const QSXMsgRecord *record);
// The insert text of a record as qsxsvmsg_format builds it (for traces and tests).
[[nodiscard]] bool qsxsvmsg_text(const QSXMsgRecord *record, char *out, int32_t capacity,
                                 int32_t *length);

// Opens a registered work file by its logical name with a stream mode ("rb", "w+b", "ab" ...)
// and marks the entry active. Returns the kernel file handle, or -1 when the name is not
// registered (trace "SVFO3") or the open fails (trace "SVFO2"). Success traces "SVFO1".
[[nodiscard]] int16_t QSXSVFO(const char *logicalName, const char *mode, Zebsyscb *cb);

// True when tracing is on for the session of cb (storage area 53).
[[nodiscard]] inline bool qsx_tracing(const Zebsyscb *cb) { return cb && cb->area53 != 0; }
