// System parameters and progress display of the n-gram engine.
//
// "VLTSYS" is outside input: it is read from the current directory with a size bound, split into
// lines of at most 255 characters (the rest of a longer line is dropped), and every number is
// parsed by vlt_ParseDecimal, which refuses anything but digits and any value above INT32_MAX, so
// no line or token can overflow a buffer or a number. Invariant: a value that is not accepted
// leaves the parameter as the defaults or the earlier source set it.
#include "ngram/base/vltsysparm.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/fs/plainfile.h"
#include "ngram/base/vlttrace.h"

namespace {

const size_t kMaxFile = 64 * 1024;
// The line buffer is one byte longer than this, for the terminator.
const size_t kLineMax = 255;
const char kDelims[] = " \r\n\t";
const char kBlockMarker[] = "<<<<<vvglength>>>>>";

// Both ends are inclusive.
bool inRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

// Splits text in place, writing a NUL over the delimiter behind each token. All state is in
// *cursor, so the first call passes the text and later ones null. "  120 pool" gives "120", then
// "pool", then null. The loops test *p before strchr, because strchr also finds the terminator and
// the skip would run past the end.
char *vlt_StrTok(char *text, const char *delims, char **cursor) {
  char *p = text ? text : *cursor;
  if (!p) return nullptr;
  while (*p && std::strchr(delims, *p)) ++p;
  if (!*p) {
    *cursor = p;
    return nullptr;
  }
  char *tok = p;
  while (*p && !std::strchr(delims, *p)) ++p;
  // Steps over the delimiter only if there is one, so the cursor never passes the terminator and
  // further calls keep answering null.
  if (*p) *p++ = '\0';
  *cursor = p;
  return tok;
}

// Signs, blanks and an empty token are refused, while leading zeros are accepted. *value is
// written only on success.
bool vlt_ParseDecimal(const char *token, int32_t *value) {
  if (!token || !*token) return false;
  int64_t v = 0;
  for (const char *p = token; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v at or below 2147483647 before the next multiplication, so
    // the 64-bit sum cannot overflow however long the token is. "2147483648" fails at its last
    // digit.
    if (v > INT32_MAX) return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

void vlt_ApplySysParmText(const char *text, size_t length, int mode, VLT_SYSPARM *result,
                          int32_t *resultBlock) {
  bool batch = mode == 'B';
  size_t pos = 0;
  for (int lineNo = 1; lineNo <= 5 && pos < length; ++lineNo) {
    size_t eol = pos;
    while (eol < length && text[eol] != '\n') ++eol;
    // Only the copy is cut; pos moves on from eol, so the dropped rest of a long line is not taken
    // for the next line.
    size_t n = eol - pos < kLineMax ? eol - pos : kLineMax;
    char line[kLineMax + 1];
    std::memcpy(line, text + pos, n);
    line[n] = '\0';
    // A NUL inside the line ends it there.
    pos = eol < length ? eol + 1 : length;
    char *cursor = nullptr;
    char *t1 = vlt_StrTok(line, kDelims, &cursor);
    char *t2 = t1 ? vlt_StrTok(nullptr, kDelims, &cursor) : nullptr;
    char *tok = batch ? t1 : t2;
    int32_t v = 0;
    switch (lineNo) {
      case 1:
        if (tok && vlt_ParseDecimal(tok, &v) && inRange(v, VLT_POOL_MIN, VLT_POOL_MAX)) result->poolsize = v;
        break;
      case 2:
        if (tok && vlt_ParseDecimal(tok, &v) && inRange(v, VLT_DELTA_MIN, VLT_DELTA_MAX))
          result->poolsizedelta = v;
        break;
      case 3:
        if (tok && vlt_ParseDecimal(tok, &v) && inRange(v, VLT_FILEMAX_MIN, VLT_FILEMAX_MAX))
          result->filemax = v;
        break;
      case 4:
        // Only the first character is looked at, so a longer word starting with D or N is accepted
        // too.
        if (tok && (tok[0] == 'D' || tok[0] == 'N')) result->displaylog = static_cast<uint8_t>(tok[0]);
        break;
      case 5:
        // This line reads the same in both modes: the exact marker, then the block length. A null
        // resultBlock means the caller does not want it.
        if (resultBlock && t1 && std::strcmp(t1, kBlockMarker) == 0 && t2 && vlt_ParseDecimal(t2, &v) &&
            inRange(v, 0, VLT_BLOCK_MAX))
          *resultBlock = v;
        break;
    }
  }
}

// Later sources win, field by field: defaults, then VLTSYS, then the caller's record. result is
// cleared first, so it must not be the same record as caller.
void vlt_ReadSysParm(int mode, const VLT_SYSPARM *caller, VLT_SYSPARM *result, int32_t callerBlock,
                     int32_t *resultBlock) {
  bool batch = mode == 'B';
  std::memset(result, 0, sizeof *result);
  result->poolsize = batch ? VLT_POOL_BATCH : VLT_POOL_ONLINE;
  result->poolsizedelta = VLT_DELTA_DEFAULT;
  result->filemax = batch ? VLT_FILEMAX_BATCH : VLT_FILEMAX_ONLINE;
  result->displaylog = 'D';
  if (resultBlock) *resultBlock = VLT_BLOCK_DEFAULT;
  std::string text;
  int rc = CoPlainFile::readWhole("VLTSYS", text, kMaxFile);
  // If the file cannot be read, the defaults simply stay and nothing is reported.
  if (rc == 0) vlt_ApplySysParmText(text.data(), text.size(), mode, result, resultBlock);
  if (caller) {
    if (inRange(caller->poolsize, VLT_POOL_MIN, VLT_POOL_MAX)) result->poolsize = caller->poolsize;
    if (inRange(caller->poolsizedelta, VLT_DELTA_MIN, VLT_DELTA_MAX))
      result->poolsizedelta = caller->poolsizedelta;
    if (inRange(caller->filemax, VLT_FILEMAX_MIN, VLT_FILEMAX_MAX)) result->filemax = caller->filemax;
    if (caller->displaylog == 'D' || caller->displaylog == 'N') result->displaylog = caller->displaylog;
  }
  // Zero is an accepted block length and replaces the file's value, so a caller with none to give
  // passes a negative number.
  if (resultBlock && inRange(callerBlock, 0, VLT_BLOCK_MAX)) *resultBlock = callerBlock;
}

// ---- Progress display ---------------------------------------------------------------------------

void vlt_PrintStep(const char *message, int display) {
  if (display != 'D') return;
  char now[32];
  vlt_TimeString(static_cast<long>(std::time(nullptr)), now);
  size_t n = std::strlen(now);
  // A newline at the end of the time text would push the message onto a line of its own.
  if (n && now[n - 1] == '\n') now[n - 1] = '\0';
  // The newline comes first and none follows, so later text can continue the same line; that is
  // why the output is flushed explicitly.
  std::printf("\n%s %s", now, message ? message : "");
  std::fflush(stdout);
}

// Charges the time since the previous call to the step that was running, then switches to the new
// one. Step 2 at second 100 and step 3 at 107 add 7 to seconds[1]. The timer must start zeroed,
// since start == 0 marks the first call. Without display 'D' nothing is measured either.
void vlt_StepTimer(VLT_STEPTIMER *timer, const char *message, int step, int timeFlag, int display) {
  if (display != 'D' || !timer) return;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (timer->start == 0) {
    timer->start = now;
    timer->last = now;
  }
  if (timer->step >= 1 && timer->step <= 5)
    timer->seconds[timer->step - 1] += static_cast<int32_t>(now - timer->last);
  timer->last = now;
  // A step outside 1 to 5 keeps the current one, so a call can print a message without ending the
  // step.
  if (step >= 1 && step <= 5) timer->step = static_cast<int16_t>(step);
  if (message) {
    if (timeFlag == 'T') {
      vlt_PrintStep(message, display);
    } else {
      std::printf("%s", message);
      std::fflush(stdout);
    }
  }
}

// Slot n - 1 holds step n, so step 1 is printed as "Other" and steps 2 to 4 as the lines above it.
// The total runs only to the last vlt_StepTimer call, so make one before printing to include the
// final step.
void vlt_PrintTimes(const VLT_STEPTIMER *timer, int display) {
  if (display != 'D' || !timer) return;
  std::printf("\n-----------------------------------------------------------------------\n");
  std::printf("Sort1                         %5ld (sec)\n", static_cast<long>(timer->seconds[1]));
  std::printf("Sort2                         %5ld (sec)\n", static_cast<long>(timer->seconds[2]));
  std::printf("Write                         %5ld (sec)\n", static_cast<long>(timer->seconds[3]));
  std::printf("Other(including caller's time)%5ld (sec)\n", static_cast<long>(timer->seconds[0]));
  if (timer->seconds[4])
    std::printf("Merge                         %5ld (sec)\n", static_cast<long>(timer->seconds[4]));
  std::printf("Total                         %5ld (sec)\n", static_cast<long>(timer->last - timer->start));
  std::fflush(stdout);
}

// Runs the same bytes through both token choices and traps if a checked parameter has left its
// range. The starting values must be in range themselves, as refused input leaves them in place.
int vltSysParmFuzzEntry(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  for (int mode : {'B', 'O'}) {
    VLT_SYSPARM r;
    std::memset(&r, 0, sizeof r);
    r.poolsize = VLT_POOL_BATCH;
    r.poolsizedelta = VLT_DELTA_DEFAULT;
    r.filemax = VLT_FILEMAX_BATCH;
    r.displaylog = 'D';
    int32_t block = VLT_BLOCK_DEFAULT;
    vlt_ApplySysParmText(text, size, mode, &r, &block);
    if (!inRange(r.poolsize, VLT_POOL_MIN, VLT_POOL_MAX) || !inRange(block, 0, VLT_BLOCK_MAX) ||
        !inRange(r.filemax, VLT_FILEMAX_MIN, VLT_FILEMAX_MAX))
      __builtin_trap();
  }
  return 0;
}
