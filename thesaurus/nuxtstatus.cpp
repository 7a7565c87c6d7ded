// The thesaurus status block, its message catalogue and the console output conventions.
//
// Every export of the thesaurus library takes a caller-owned NUXT_STATUS last. Rules:
//   (1) exports clear the block on entry (the release of a lookup handle and the message call
//       excepted);
//   (2) the first failure is the one reported: nuxt_SetError writes only while retcode is 0, and
//       clean-up after a failure reports into a scratch block that is dropped;
//   (3) n-gram engine failures arrive as their VLT_STATUS and are copied with 10000 added to the
//       return and the error code (nuxt_CopyEngineStatus), again only while retcode is 0.
// Console output: progress and log lines on standard output, warnings on standard error, each
// switched by the NUXT_OPTION flags (null options: both on). The library keeps no global state.
#include "thesaurus/nuxtstatus.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ngram/base/vltmessage.h"

namespace {

// A null `src` counts as an empty name, and a name of `size` bytes or more is cut to `size - 1`,
// so `dst` always ends in a terminator. `size` must be at least 1, because `size - 1` would wrap
// at 0.
void copyName(char *dst, size_t size, const char *src) {
  size_t n = src ? std::strlen(src) : 0;
  if (n >= size) n = size - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// `args` says which values `text` takes and in which order. nuxt_FormatMessage passes exactly
// those, so the two must agree: a `%s` under kErr would make the formatter read a number as a
// pointer.
struct CatalogueEntry {
  uint32_t code;
  const char *text;
  enum Args { kNone, kErr, kName, kNameErr, kTwoNamesErr } args;
};

// Searched by return code from end to end, so the order of entries doesn't matter. Return code 567
// has no entry here because its text comes from kReasons.
const CatalogueEntry kCatalogue[] = {
    {501, "Unexpected error.  errcode = %lu", CatalogueEntry::kErr},
    {502, "The length of filename or directory name is out of range.", CatalogueEntry::kNone},
    {503, "Parameter error.  errcode = %lu", CatalogueEntry::kErr},
    {504, "Reserved parameters and reserved fields must be specified as described.  errcode=%lu",
     CatalogueEntry::kErr},
    {510, "%s Open error.  errcode = %lu", CatalogueEntry::kNameErr},
    {511, "%s Read error.  errcode = %lu", CatalogueEntry::kNameErr},
    {512, "%s Write error.  errcode = %lu", CatalogueEntry::kNameErr},
    {513, "%s Seek errorr.  errcode = %lu", CatalogueEntry::kNameErr},
    {514, "%s ftell error.  errcode = %lu", CatalogueEntry::kNameErr},
    {515, "%s Delete error.  errcode = %lu", CatalogueEntry::kNameErr},
    {516, "Rename error.  From: %s  To: %s  errcode = %lu", CatalogueEntry::kTwoNamesErr},
    {517, "%s Close error.  errcode = %lu", CatalogueEntry::kNameErr},
    {519, "Unexpected end of file.", CatalogueEntry::kNone},
    {520, "Memory allocation error.  errcode = %lu", CatalogueEntry::kErr},
    {530, "Locking error.  errcode = %lu", CatalogueEntry::kErr},
    {531, "Locked.  Try again.  errcode = %lu", CatalogueEntry::kErr},
    {540, "Output file %s exists.", CatalogueEntry::kName},
    {541, "Dictionary file integrity has been lost.  errcode = %lu", CatalogueEntry::kErr},
    {542, "Dictionary version error.", CatalogueEntry::kNone},
    {543, "Dictionary does not exist.", CatalogueEntry::kNone},
    {544, "Dictionary exists.", CatalogueEntry::kNone},
    {550, "Character normalization error.", CatalogueEntry::kNone},
    {551, "Specified base word is not valid.", CatalogueEntry::kNone},
    {552, "The word was not found.", CatalogueEntry::kNone},
};

// Reasons of return code 567, by error code 1-10; 2-10 take the line number.
const char *const kReasons[] = {
    "Empty definition.",
    "line %lu: Syntax of the block head.",
    "line %lu: Syntax of the relation.",
    "line %lu: Syntax at the start of the user definition.",
    "line %lu: Syntax at the end of the user definition.",
    "line %lu: User definition number is out of range.",
    "line %lu: Invalid empty word.",
    "line %lu: Too long word.",
    "line %lu: Syntax of the strength.",
    "line %lu: Strength is out of range.",
};

// The names of a caller's block may lack their terminator: copy them bounded.
void boundedName(char *dst, size_t size, const char *src, size_t srcSize) {
  // Stops at the first terminator, at the end of the source field or one byte short of `size`,
  // whichever comes first. The byte held back is for the terminator written below.
  size_t n = 0;
  while (n < srcSize && n + 1 < size && src[n]) ++n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// Zeroing sets retcode to 0, the state in which nuxt_SetError and nuxt_CopyEngineStatus accept a
// failure.
void nuxt_StatusClear(NUXT_STATUS *st) {
  if (st) std::memset(st, 0, sizeof *st);
}

// The result is the code now in force, not necessarily `rc`: if the block already holds 510/350, a
// call with 517/351 changes nothing and returns 510. With a null block `rc` itself comes back, so
// a caller can still return this call's value as its failure.
uint32_t nuxt_SetError(NUXT_STATUS *st, uint32_t rc, uint32_t ec, const char *fname1,
                       const char *fname2) {
  if (!st) return rc;
  if (st->retcode != 0) return st->retcode;
  st->retcode = rc;
  st->errcode = ec;
  // One given name is enough to rewrite both fields; the one not given becomes empty.
  if (fname1 || fname2) {
    copyName(st->fname1, sizeof st->fname1, fname1);
    copyName(st->fname2, sizeof st->fname2, fname2);
  }
  return rc;
}

uint32_t nuxt_SetInputError(NUXT_STATUS *st, uint32_t reason, const char *fname,
                            uint32_t line) {
  // Tested here as well as in nuxt_SetError, since otherwise a second failure would leave the
  // first one's codes but overwrite its line number.
  if (!st || st->retcode != 0) return st ? st->retcode : NUXT_RC_INPUT;
  nuxt_SetError(st, NUXT_RC_INPUT, reason, fname);
  st->line = line;
  return NUXT_RC_INPUT;
}

void nuxt_CopyEngineStatus(NUXT_STATUS *st, const VLT_STATUS *engine) {
  if (!st || !engine || st->retcode != 0 || engine->retcode == 0) return;
  // Engine return code 12 becomes 10012. The error code is shifted too, even when it is 0, and
  // nuxt_FormatMessage subtracts the same amount from both.
  st->retcode = static_cast<uint32_t>(engine->retcode) + NUXT_RC_ENGINE;
  st->errcode = static_cast<uint32_t>(engine->errcode) + NUXT_RC_ENGINE;
  // One byte longer than the engine's field, so a name that fills the field without a terminator
  // is still taken whole before copyName fits it to the status block.
  char name[sizeof engine->errfname1 + 1];
  boundedName(name, sizeof name, engine->errfname1, sizeof engine->errfname1);
  copyName(st->fname1, sizeof st->fname1, name);
  boundedName(name, sizeof name, engine->errfname2, sizeof engine->errfname2);
  copyName(st->fname2, sizeof st->fname2, name);
}

// Null options pass. An unknown flag bit or a nonzero reserved byte gives false, even if `st` is
// null or already holds an earlier failure; `ec` lets the caller choose the error code.
bool nuxt_CheckOption(const NUXT_OPTION *options, uint32_t ec, NUXT_STATUS *st) {
  if (!options) return true;
  bool ok = (options->flags & ~NUXT_OPT_KNOWN) == 0;
  for (uint8_t b : options->reserved) ok = ok && b == 0;
  if (!ok) nuxt_SetError(st, NUXT_RC_RESERVED, ec);
  return ok;
}

bool nuxt_StdoutOn(const NUXT_OPTION *options) {
  return !options || (options->flags & NUXT_OPT_STDOUT) != 0;
}

bool nuxt_StderrOn(const NUXT_OPTION *options) {
  return !options || (options->flags & NUXT_OPT_STDERR) != 0;
}

void nuxt_Log(const NUXT_OPTION *options, const char *text) {
  if (!nuxt_StdoutOn(options)) return;
  // Starts empty so that the line is still printed, without a time, when the local time can't be
  // obtained.
  char stamp[80] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  if (localtime_r(&now, &local)) (void)std::strftime(stamp, sizeof stamp, "%a %b %d %X %Y: ", &local);
  std::fprintf(stdout, "%s%s\n", stamp, text ? text : "");
  std::fflush(stdout);
}

// No line end is added, so `format` must bring its own.
void nuxt_Message(const NUXT_OPTION *options, const char *fname, const char *format, ...) {
  if (!nuxt_StderrOn(options)) return;
  if (fname && *fname) std::fprintf(stderr, "%s: ", fname);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

void nuxt_Progress(const NUXT_OPTION *options, uint32_t done, uint32_t total) {
  if (!nuxt_StdoutOn(options) || total == 0) return;
  // Widened to 64 bits because `done * 100` passes 32 bits above 42,949,672. With 50,000,000 of
  // 100,000,000 the product is 5,000,000,000 and gives 50; in 32 bits it would wrap and give 7.
  const unsigned long percent =
      static_cast<unsigned long>(static_cast<uint64_t>(done) * 100 / total);
  // The carriage return without a line feed lets the next percentage overwrite this one.
  std::fprintf(stdout, "          %lu%%\r", percent);
  std::fflush(stdout);
}

void nuxt_FormatMessage(int codepage, const NUXT_STATUS *st, char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  // Only the low byte counts: 257 is taken as 1, while -1 becomes 255 and is refused.
  const unsigned cp = static_cast<unsigned>(codepage) & 0xFF;
  if (cp == 0 || cp > 36) {
    std::snprintf(buffer, size, "%s", "Codepage parameter cannot be interpreted.");
    return;
  }
  // Success leaves the empty string stored above. The code page is checked first, so a bad one is
  // reported even then.
  if (!st || st->retcode == 0) return;
  char name1[sizeof st->fname1 + 1];
  char name2[sizeof st->fname2 + 1];
  boundedName(name1, sizeof name1, st->fname1, sizeof st->fname1);
  boundedName(name2, sizeof name2, st->fname2, sizeof st->fname2);
  const unsigned long rc = st->retcode;
  const unsigned long ec = st->errcode;
  if (st->retcode >= NUXT_RC_ENGINE) {
    VLT_STATUS engine;
    vlt_StatusClear(&engine);
    // Undoes the shift of nuxt_CopyEngineStatus, 10012 back to 12, so the engine's own formatter
    // sees its own codes.
    engine.retcode = static_cast<int32_t>(st->retcode - NUXT_RC_ENGINE);
    engine.errcode = static_cast<int32_t>(st->errcode - NUXT_RC_ENGINE);
    boundedName(engine.errfname1, sizeof engine.errfname1, name1, sizeof name1);
    boundedName(engine.errfname2, sizeof engine.errfname2, name2, sizeof name2);
    vlt_FormatMessage(static_cast<unsigned char>(cp), &engine, buffer, size);
    return;
  }
  const CatalogueEntry *entry = nullptr;
  for (const CatalogueEntry &e : kCatalogue)
    if (e.code == st->retcode) entry = &e;
  // Keeps the index `errcode - 1` within the ten entries of kReasons; 567 with error code 0 or 11
  // gets the general text below.
  const bool knownReason = st->errcode >= 1 && st->errcode <= 10;
  // Past this test either `entry` is set or the failure is 567 with a known reason, which the code
  // below relies on when it uses them unchecked.
  if (!entry && !(st->retcode == NUXT_RC_INPUT && knownReason)) {
    std::snprintf(buffer, size, "Error has occurred. (retcode, errcode) = (%lu, %lu)", rc, ec);
    return;
  }
  int used = std::snprintf(buffer, size, "vltC%03luE: Error: ", rc);
  // snprintf returns the length it wanted to write, so a value of `size` or more means the text
  // was cut. Going on would make `left` wrap to a huge size.
  if (used < 0 || static_cast<size_t>(used) >= size) return;
  char *out = buffer + used;
  const size_t left = size - static_cast<size_t>(used);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (st->retcode == NUXT_RC_INPUT) {
    const int n = std::snprintf(out, left, "%s", "Input file error.  REASON: ");
    if (n < 0 || static_cast<size_t>(n) >= left) return;
    // The first reason has no placeholder; printf functions ignore a surplus argument, so one call
    // serves all ten.
    std::snprintf(out + n, left - static_cast<size_t>(n), kReasons[st->errcode - 1],
                  static_cast<unsigned long>(st->line));
    return;
  }
  switch (entry->args) {
    case CatalogueEntry::kNone: std::snprintf(out, left, "%s", entry->text); break;
    case CatalogueEntry::kErr: std::snprintf(out, left, entry->text, ec); break;
    case CatalogueEntry::kName: std::snprintf(out, left, entry->text, name1); break;
    case CatalogueEntry::kNameErr: std::snprintf(out, left, entry->text, name1, ec); break;
    case CatalogueEntry::kTwoNamesErr:
      std::snprintf(out, left, entry->text, name1, name2, ec);
      break;
  }
#pragma GCC diagnostic pop
}

// The size isn't passed in, so the caller's buffer must hold NUXT_MESSAGE_MAX bytes. The block is
// only read, which keeps the failure available for another call.
extern "C" void vltNUXTgetMessage(int codepage, NUXT_STATUS *st, char *buffer) noexcept {
  nuxt_FormatMessage(codepage, st, buffer, NUXT_MESSAGE_MAX);
}
