// The thesaurus status block NUXT_STATUS, the options record NUXT_OPTION, the first-failure
// rule, the console output of the long-running operations and vltNUXTgetMessage.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ngram/base/vltstatus.h"

// 544 bytes, little-endian integers (native on this platform), no pointers: the layout is the
// interface.
struct NUXT_STATUS {
  uint32_t retcode;     // 0, 501-567 our own codes, 10000 + an n-gram engine return code
  uint32_t errcode;     // the place of the failure (engine error code + 10000 for the engine)
  uint32_t line;        // line of the definition file (return code 567 only)
  char fname1[256];     // file of a file failure; rename source
  char fname2[260];     // rename target
  uint32_t truncated;   // set when the caller's word limit cut a lookup result
  uint8_t reserved[12];
};
static_assert(sizeof(NUXT_STATUS) == 544 && offsetof(NUXT_STATUS, line) == 8 &&
                  offsetof(NUXT_STATUS, fname1) == 12 && offsetof(NUXT_STATUS, fname2) == 268 &&
                  offsetof(NUXT_STATUS, truncated) == 528 &&
                  offsetof(NUXT_STATUS, reserved) == 532,
              "NUXT_STATUS layout");

// 16 bytes.
struct NUXT_OPTION {
  uint16_t flags;  // NUXT_OPT_* bits; all others zero
  uint8_t reserved[14];
};
static_assert(sizeof(NUXT_OPTION) == 16, "NUXT_OPTION layout");

enum : uint16_t {
  NUXT_OPT_OVERWRITE = 0x0001,
  NUXT_OPT_STDOUT = 0x0002,  // progress and log lines
  NUXT_OPT_STDERR = 0x0004,  // warnings
  NUXT_OPT_KNOWN = 0x0007,
};

// The library's return codes. They reach callers' logs and programs: never renumber.
enum : uint32_t {
  NUXT_RC_UNEXPECTED = 501,
  NUXT_RC_NAMELEN = 502,
  NUXT_RC_PARM = 503,
  NUXT_RC_RESERVED = 504,
  NUXT_RC_OPEN = 510,
  NUXT_RC_READ = 511,
  NUXT_RC_WRITE = 512,
  NUXT_RC_SEEK = 513,
  NUXT_RC_FTELL = 514,
  NUXT_RC_DELETE = 515,
  NUXT_RC_RENAME = 516,
  NUXT_RC_CLOSE = 517,
  NUXT_RC_EOF = 519,
  NUXT_RC_MEMORY = 520,
  NUXT_RC_LOCKERR = 530,
  NUXT_RC_LOCKED = 531,
  NUXT_RC_OUTEXISTS = 540,
  NUXT_RC_INTEGRITY = 541,
  NUXT_RC_VERSION = 542,
  NUXT_RC_NODICT = 543,
  NUXT_RC_DICTEXISTS = 544,
  NUXT_RC_NORMALIZE = 550,
  NUXT_RC_BASEWORD = 551,
  NUXT_RC_NOTFOUND = 552,
  NUXT_RC_INPUT = 567,
  NUXT_RC_ENGINE = 10000,
};

// The longest message of vltNUXTgetMessage with its terminator (516 with two full names).
enum { NUXT_MESSAGE_MAX = 581 };

// Sets the whole block to zero; a null block is ignored.
void nuxt_StatusClear(NUXT_STATUS *st);
// Records a failure when none is recorded yet (the first failure is the one reported): return
// code, error code, the first name (cut to 255 bytes) and the second name (cut to 259 bytes,
// empty when null). Answers the return code now in the block. A null block is ignored.
uint32_t nuxt_SetError(NUXT_STATUS *st, uint32_t rc, uint32_t ec, const char *fname1 = nullptr,
                       const char *fname2 = nullptr);
// Records a definition-file failure: 567 with the reason, the file's name and the line.
uint32_t nuxt_SetInputError(NUXT_STATUS *st, uint32_t reason, const char *fname, uint32_t line);
// Copies an n-gram engine failure (return and error code + 10000, both names) when `st` holds
// no failure yet and the engine reported one.
void nuxt_CopyEngineStatus(NUXT_STATUS *st, const VLT_STATUS *engine);
inline bool nuxt_Failed(const NUXT_STATUS *st) { return st && st->retcode != 0; }

// Checks the options record: null is valid; unknown flag bits or non-zero reserved bytes are
// 504 with `ec`. Answers true when valid.
bool nuxt_CheckOption(const NUXT_OPTION *options, uint32_t ec, NUXT_STATUS *st);
// True when progress and log lines go to standard output (null options included).
bool nuxt_StdoutOn(const NUXT_OPTION *options);
// True when warnings go to standard error (null options included).
bool nuxt_StderrOn(const NUXT_OPTION *options);

// Writes the local time as "%a %b %d %X %Y: ", the text and a newline to standard output and
// flushes it, when standard output is enabled.
void nuxt_Log(const NUXT_OPTION *options, const char *text);
// Writes "<fname>: " (when fname is given and not empty) and the formatted text (which carries
// its own newline) to standard error and flushes it, when standard error is enabled.
void nuxt_Message(const NUXT_OPTION *options, const char *fname, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Writes "          N%\r" with done * 100 / total to standard output when it is enabled and
// total is not 0.
void nuxt_Progress(const NUXT_OPTION *options, uint32_t done, uint32_t total);

// Formats the message of `st` for code-page index `codepage` into `buffer` of `size` bytes,
// always terminated and never past `size`.
void nuxt_FormatMessage(int codepage, const NUXT_STATUS *st, char *buffer, size_t size);

extern "C" {
// Writes the message of the status block into `buffer`, which must hold NUXT_MESSAGE_MAX bytes.
// Only the low byte of `codepage` is examined. Any thread may call it.
void vltNUXTgetMessage(int codepage, NUXT_STATUS *st, char *buffer) noexcept;
}
