// The n-gram engine's internal text form: the code-page descriptor, the character routines and
// the per-code-page converters (to internal form, back, classifiers) that every text passes
// through.
#pragma once
#include <cstddef>
#include <cstdint>

typedef unsigned char vlt_uchar;

// The 7-byte code-page descriptor: bytes 0 and 1 the code-page index (1-36), then '?', '!', '.',
// blank and line feed (bytes 2-6 zero for callers that only convert words).
struct VLT_CPDESC {
  vlt_uchar b[7];
};
static_assert(sizeof(VLT_CPDESC) == 7, "VLT_CPDESC is 7 bytes");

// A descriptor of code-page index `cp` with zero delimiters.
VLT_CPDESC vlt_MakeCpDesc(int cp);
// Fills bytes 2-6 with '?', '!', '.', blank and line feed.
void vlt_DefaultDelims(VLT_CPDESC *desc);
// True for the code-page indexes 1-36 (the only ones that may reach a table).
inline bool vlt_ValidCodePage(int cp) { return cp >= 1 && cp <= 36; }

// Normalisation flags.
enum : int {
  VLT_TRIM_START = 0x80,
  VLT_CTL_BLANK = 0x40,
  VLT_TRIM_END = 0x20,
  VLT_NO_POSITIONS = 0x10,
  VLT_TEXT_FLAGS = 0xE0,
  VLT_WORD_FLAGS = 0xF0
};

// Class bytes.
enum : vlt_uchar {
  VLT_CLS_UPPER = 1,
  VLT_CLS_LOWER = 2,
  VLT_CLS_CASELESS = 3,
  VLT_CLS_SIGN = 4,
  VLT_CLS_BLANK = 5,
  VLT_CLS_DIGIT = 6,
  VLT_CLS_SENTENCE_END = 9,
  VLT_CLS_ITEM_HEAD = 0x0A,
  VLT_CLS_ITEM_TAIL = 0x0B,
  VLT_CLS_NUMBER_KEY = 0x0E,
  VLT_CLS_NUM_ITEM_HEAD = 0x1F,
  VLT_CLS_NONE = 0xFF
};

// ---- Width and class tests (a character is `width` bytes, its class the last) ----------------
int vlt_CharWidth(VLT_CPDESC desc);     // 3 for code page 34, else 2
int vlt_KeyCharWidth(VLT_CPDESC desc);  // 2
int vlt_IsLetterClass(const vlt_uchar *ch, int width);
int vlt_IsLetterClassU8(const vlt_uchar *ch, int width);
int vlt_IsWordClass(const vlt_uchar *ch, int width);
int vlt_IsItemWordClass(const vlt_uchar *ch, int width);
int vlt_IsBlankChar(const vlt_uchar *ch, int width);
int vlt_IsWordCharCp(VLT_CPDESC desc, const vlt_uchar *ch);
void vlt_SetCaselessClass(vlt_uchar *ch, int width);
void vlt_SetCaselessClassU8(vlt_uchar *ch, int width);
// Kinds 'B', 'E' and 'S' use the first byte, every other kind the last.
void vlt_SetCharClass(int kind, vlt_uchar *ch, int value, int width);
int vlt_IsCharClass(int kind, const vlt_uchar *ch, int value, int width);
// Case folding: 0 when at least one character changed, 4 when none did.
int vlt_IgnoreCase(vlt_uchar *text, int length, int width);
int vlt_IgnoreCaseU8(vlt_uchar *text, int length, int width);
typedef int (*VltIgnoreCaseFn)(vlt_uchar *text, int length, int width);
VltIgnoreCaseFn vlt_IgnoreCaseFunc(int cp);

// ---- Converters -------------------------------------------------------------------------------

// An offset vector: `srcpos` (ascending places in the caller's text) and `outpos` (filled by a
// conversion with the output place reached when the source reached the entry's place).
struct VLT_OFFVEC {
  int32_t capacity;
  int32_t count;  // entries filled
  vlt_uchar **outpos;
  const vlt_uchar **srcpos;
};

// One conversion call. The cursor, when given, is the text that follows the source: a voiced
// sound mark found there belongs to the source's last katakana and is consumed by moving *cursor
// past it (never beyond cursorEnd).
struct VltConvArgs {
  const vlt_uchar *src = nullptr;  // in: source start; out: where conversion stopped
  const vlt_uchar *end = nullptr;
  const vlt_uchar **cursor = nullptr;
  const vlt_uchar *cursorEnd = nullptr;
  bool ctlBlank = false;  // controls become blanks
  vlt_uchar *out = nullptr;
  int cap = 0;  // output capacity in bytes
  int len = 0;  // in: output already there; out: bytes produced in all
  VLT_OFFVEC *vec1 = nullptr;
  VLT_OFFVEC *vec2 = nullptr;
  int shift = 0;  // host pages: 0 single-byte state, 1 double-byte state (in/out)
};

// Converts code-page text to internal form: 0 when the source was used up, 8 when the next whole
// character did not fit (nothing is written past cap), 108 for an index outside 1-36. The first
// form serves the offset vectors and joins Hangul words across blanks; NoMap does neither.
int vlt_CpToInternal(VLT_CPDESC desc, VltConvArgs &a);
int vlt_CpToInternalNoMap(VLT_CPDESC desc, VltConvArgs &a);
// Internal form back to code-page text: 0, or 8 when the output filled first (108 bad index).
// `flags` bit 0x10: do not restore the blank before a joined Hangul syllable. *shift carries the
// host shift state (the final state is left there; the caller appends the last shift-in).
int vlt_InternalToCp(VLT_CPDESC desc, const vlt_uchar *in, int inlen, int flags, vlt_uchar *out,
                     int cap, int *outlen, int *shift);
// The kind of the code-page character at p ('A' letter, 'N' digit, 'B' blank, 'S' shift byte,
// 'O' other; 0 at the end or for a bad index) and where the next one starts.
int vlt_CpCharKind(VLT_CPDESC desc, const vlt_uchar *p, const vlt_uchar *end,
                   const vlt_uchar **cursor, const vlt_uchar *cursorEnd, bool ctlBlank, int *shift,
                   const vlt_uchar **next);
// Converts one code-page byte (first table, no positions, controls kept) into `place` (at least
// 6 bytes); answers the produced length (0 when it produced nothing).
int vlt_PutCpChar(VLT_CPDESC desc, vlt_uchar *place, vlt_uchar byte);
// 0 when the internal form of `byte` equals `ch`, nonzero when it differs, 1 when it fails.
int vlt_CompareCpChar(VLT_CPDESC desc, const vlt_uchar *ch, vlt_uchar byte);
int vlt_ToSingleByte(VLT_CPDESC desc, const vlt_uchar *ch);
int vlt_IsFullStop(VLT_CPDESC desc, const vlt_uchar *ch);

// ---- Hangul ----------------------------------------------------------------------------------
int vlt_IsHangulCodePage(VLT_CPDESC desc);
// 'M' a syllable that starts a Hangul run (or a joined one), 'O' one after a syllable, 'N' else.
typedef int (*VltHangulKindFn)(VLT_CPDESC desc, const vlt_uchar *start, const vlt_uchar *ch);
VltHangulKindFn vlt_HangulKindFunc(VLT_CPDESC desc);
int vlt_HangulCharKind(VLT_CPDESC desc, const vlt_uchar *start, const vlt_uchar *ch);
// Hangul syllable tests on internal characters: plain, joined; and the other form of one.
bool vlt_IsPlainSyllable(int cp, const vlt_uchar *ch);
bool vlt_IsJoinedSyllable(int cp, const vlt_uchar *ch);
void vlt_OtherSyllableForm(int cp, const vlt_uchar *ch, vlt_uchar *out);

// ---- Blank handling and word scanning ------------------------------------------------------
void vlt_SkipToBlank(VLT_CPDESC desc, const vlt_uchar *text, const vlt_uchar **pos,
                     const vlt_uchar *end);
void vlt_TrimBlanks(const vlt_uchar *text, const vlt_uchar *end, VLT_CPDESC desc, int flags,
                    const vlt_uchar **first, const vlt_uchar **last, int *shift);

typedef int (*VltScanFn)(const vlt_uchar *pos, const vlt_uchar *end, int width,
                         const vlt_uchar **runStart, const vlt_uchar **runEnd,
                         const vlt_uchar **next);
int vlt_ScanLetters(const vlt_uchar *pos, const vlt_uchar *end, int width,
                    const vlt_uchar **runStart, const vlt_uchar **runEnd, const vlt_uchar **next);
int vlt_ScanAlnum(const vlt_uchar *pos, const vlt_uchar *end, int width,
                  const vlt_uchar **runStart, const vlt_uchar **runEnd, const vlt_uchar **next);
int vlt_ScanItemWord(const vlt_uchar *pos, const vlt_uchar *end, int width,
                     const vlt_uchar **runStart, const vlt_uchar **runEnd, const vlt_uchar **next);
enum { VLT_MAX_WORD_CHARS = 128 };

// Fuzz entry: runs the bytes through every page's converters, back-converters and classifier.
int vltTextFuzzEntry(const uint8_t *data, size_t size);
