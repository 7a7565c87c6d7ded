// The kernel's request parameter block ReqParms and the reentrant runtime helpers.
#pragma once
#include <cstdint>
#include <ctime>
#include <type_traits>

class QSXIndexID;

// 3-character access mode handed to init4DataBaseAccess by value.
struct QSXAccessMode {
  char mode[3];
};

// Active database: 0, 1 or 2.
enum QSXActiveDB { QSX_ACTIVE_DB_NONE = 0, QSX_ACTIVE_DB_1 = 1, QSX_ACTIVE_DB_2 = 2 };

// The text parameter block (32771 bytes, all zero when created) that the kernel reads its
// parameters from: a 16-bit text length, 32768 text bytes and one spare byte. Packed, so that the
// block is exactly 32771 bytes (the length stays at offset 0, aligned).
struct __attribute__((packed)) ReqParms {
  enum { textSize = 32768 };
  uint16_t length;
  char text[textSize];
  char spare;

  // A new zeroed block (owned by the caller, freed with Delete and only with it); null when
  // memory is short.
  static ReqParms *Create();
  static void Delete(ReqParms *block);

  // Writes the database-access text at the start of the text and sets the length to the text's
  // length up to its first zero byte. Returns 0.
  int init4DataBaseAccess(QSXAccessMode mode, const QSXIndexID &index, QSXActiveDB first,
                          QSXActiveDB second);

  // Throws QSXException 778 when length + n would exceed the text area; nothing is written.
  void ensure(unsigned long n) const;
};
static_assert(sizeof(ReqParms) == 32771, "layout of ReqParms");
static_assert(std::is_trivially_copyable<ReqParms>::value, "ReqParms is plain data");

// strtok: the next token of `string` (null: continue the previous string) separated by
// `delimiters`; the token is stored through `result` and returned (null when none is left).
char *QSX_REENTRANT_STRTOK(char *string, const char *delimiters, char **result);
// The asctime text (26 bytes, ending with a newline) of the local time of *t, into `buffer`
// (at least 26 bytes). Returns `buffer`.
char *QSX_REENTRANT_CTIME(const time_t *t, char *buffer);
// The broken-down local time of *t, copied into *result. Returns `result`.
struct tm *QSX_REENTRANT_LOCALTIME(const time_t *t, struct tm *result);
