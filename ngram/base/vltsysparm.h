// System parameters of the n-gram engine (defaults, the "VLTSYS" file, the caller's record), the
// progress display with its step timer, and the token splitter shared with the "VLTAM" table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ngram/base/vltrecords.h"

// Ranges and defaults.
enum : int32_t {
  VLT_POOL_MIN = 8192,
  VLT_POOL_MAX = 0x8000000,
  VLT_POOL_BATCH = 0x800000,
  VLT_POOL_ONLINE = 0x100000,
  VLT_DELTA_MIN = 8192,
  VLT_DELTA_MAX = 0x200000,
  VLT_DELTA_DEFAULT = 0x100000,
  VLT_FILEMAX_MIN = 8,
  VLT_FILEMAX_MAX = 200,
  VLT_FILEMAX_BATCH = 200,
  VLT_FILEMAX_ONLINE = 8,
  VLT_BLOCK_DEFAULT = 0x80000,
  VLT_BLOCK_MAX = 0x800000
};

// Fills `result` (and `resultBlock` when given): the defaults of mode 'B' (batch) or any other
// mode (online), then the "VLTSYS" file of the current directory when it can be read, then every
// field of `caller` that lies in its range (displaylog only 'D' or 'N'), then `callerBlock` when
// in 0..VLT_BLOCK_MAX (-1 keeps the file's or the default value).
void vlt_ReadSysParm(int mode, const VLT_SYSPARM *caller, VLT_SYSPARM *result, int32_t callerBlock,
                     int32_t *resultBlock);
// The "VLTSYS" step alone, over a text already read: lines cut at 255 characters, numbers read
// without overflow; a bad value, a missing token or a wrong marker leaves the parameter as it is.
void vlt_ApplySysParmText(const char *text, size_t length, int mode, VLT_SYSPARM *result,
                          int32_t *resultBlock);

// Splits `text` at any character of `delims`; `*cursor` keeps the place (start with text, then
// pass null). Answers the next token (terminated in place) or null at the end.
char *vlt_StrTok(char *text, const char *delims, char **cursor);
// A decimal number of digits only: true with the value, false for anything else or above
// INT32_MAX.
bool vlt_ParseDecimal(const char *token, int32_t *value);

// Step timer (kept in the creation and merge work areas).
struct VLT_STEPTIMER {
  int64_t start;
  int32_t seconds[5];  // Other, Sort1, Sort2, Write, Merge
  int64_t last;
  int16_t step;        // 1-5
};
void vlt_StepTimer(VLT_STEPTIMER *timer, const char *message, int step, int timeFlag, int display);
void vlt_PrintTimes(const VLT_STEPTIMER *timer, int display);
void vlt_PrintStep(const char *message, int display);

// Fuzz entry: the bytes as a "VLTSYS" text for both modes and with the block length.
int vltSysParmFuzzEntry(const uint8_t *data, size_t size);
