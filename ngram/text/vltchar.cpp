// The internal text form of the n-gram engine: code-page descriptors, class tests and setters,
// case folding, Hangul syllable kinds, blank trimming and the word scanner.
//
// Design. An internal character is 2 bytes (3 for code-page index 34) whose last byte is the
// class; the boundary marks of index building put a class into the first byte instead (kinds
// 'B', 'E', 'S' of vlt_SetCharClass). Everything here works on that form, except blank trimming,
// which works on code-page text before conversion. The converters are in vltconv.cpp.
//
// Invariants:
//   (1) routines that take a code-page index answer a neutral result for one outside 1-36;
//   (2) the word scanner never reads at or past `end` and steps by whole characters: a trailing
//       part of a character (a length that is not a multiple of the width) is not read;
//   (3) one scanner step returns at most VLT_MAX_WORD_CHARS characters of a word.
#include <cstring>

#include "ngram/text/vltchar.h"

// Gives the engine its character-level vocabulary. The class tests, setters and folding routines
// look at or rewrite one byte of a character in place, while the Hangul routines work on the lead
// byte, where plain and joined syllables occupy separate ranges. The scanner takes one of the
// class tests as a parameter and splits a text into word and gap runs, and the caller feeds each
// `next` back in as the new position. Nothing is kept between calls: results go out through
// pointers, and the host shift state lives in the caller's variable.
VLT_CPDESC vlt_MakeCpDesc(int cp) {
  VLT_CPDESC d;
  std::memset(&d, 0, sizeof d);
  d.b[0] = d.b[1] = static_cast<vlt_uchar>(cp);
  return d;
}

// Bytes 0 and 1 are left alone, so this can follow vlt_MakeCpDesc without losing the index.
void vlt_DefaultDelims(VLT_CPDESC *desc) {
  desc->b[2] = '?';
  desc->b[3] = '!';
  desc->b[4] = '.';
  desc->b[5] = ' ';
  desc->b[6] = '\n';
}

// Byte 1 decides here, while vlt_IsHangulCodePage reads byte 0, so a descriptor has to carry the
// same index in both, as vlt_MakeCpDesc stores it.
int vlt_CharWidth(VLT_CPDESC desc) { return desc.b[1] == 34 ? 3 : 2; }
int vlt_KeyCharWidth(VLT_CPDESC) { return 2; }

int vlt_IsLetterClass(const vlt_uchar *ch, int width) {
  vlt_uchar c = ch[width - 1];
  return c >= 1 && c <= 3;
}
// A page-34 character copied unchanged by the converter ends in a UTF-8 trail byte (0x80-0xBF)
// instead of a class, and a folded one ends in 0xC0-0xFF; both pass the 0x40 threshold.
int vlt_IsLetterClassU8(const vlt_uchar *ch, int width) { return ch[width - 1] >= 0x40; }
int vlt_IsWordClass(const vlt_uchar *ch, int width) {
  vlt_uchar c = ch[width - 1];
  return (c >= 1 && c <= 3) || c == 6;
}
// Digits (class 6) break an item word, unlike in vlt_IsWordClass.
int vlt_IsItemWordClass(const vlt_uchar *ch, int width) { return vlt_IsLetterClass(ch, width); }
// Both bytes must agree: class 5 on another base byte is not a blank, nor is base 0x20 with
// another class.
int vlt_IsBlankChar(const vlt_uchar *ch, int width) {
  return ch[width - 1] == VLT_CLS_BLANK && ch[0] == 0x20;
}
int vlt_IsWordCharCp(VLT_CPDESC desc, const vlt_uchar *ch) {
  return vlt_IsWordClass(ch, vlt_CharWidth(desc));
}
void vlt_SetCaselessClass(vlt_uchar *ch, int width) { ch[width - 1] = VLT_CLS_CASELESS; }
// The low six bits survive, so back-conversion can rebuild the trail byte: 0x85 becomes 0xC5, and
// 0x80 | (0xC5 & 0x3F) gives 0x85 again.
void vlt_SetCaselessClassU8(vlt_uchar *ch, int width) {
  ch[width - 1] = static_cast<vlt_uchar>(0xC0 | (ch[width - 1] & 0x3F));
}

namespace {
bool firstByteKind(int kind) { return kind == 'B' || kind == 'E' || kind == 'S'; }
}  // namespace

void vlt_SetCharClass(int kind, vlt_uchar *ch, int value, int width) {
  ch[firstByteKind(kind) ? 0 : width - 1] = static_cast<vlt_uchar>(value);
}
// Picks the byte by the same rule as vlt_SetCharClass and narrows `value` to a byte as it does, so
// a mark that was set tests true with the same arguments.
int vlt_IsCharClass(int kind, const vlt_uchar *ch, int value, int width) {
  return ch[firstByteKind(kind) ? 0 : width - 1] == static_cast<vlt_uchar>(value) ? 1 : 0;
}

int vlt_IgnoreCase(vlt_uchar *text, int length, int width) {
  // A width of 0 would never advance the loop below.
  if (width < 1) return 4;
  int changed = 0;
  for (int i = 0; i + width <= length; i += width) {
    vlt_uchar &c = text[i + width - 1];
    // Only the class byte changes. A full-width 'a' is held as 'A' with class 2 and a full-width
    // 'A' as 'A' with class 1, so giving both class 3 makes them equal. A letter that already has
    // class 3 also sets `changed`.
    if (c >= 1 && c <= 3) {
      c = VLT_CLS_CASELESS;
      changed = 1;
    }
  }
  return changed ? 0 : 4;
}

int vlt_IgnoreCaseU8(vlt_uchar *text, int length, int width) {
  if (width < 1) return 4;
  int changed = 0;
  for (int i = 0; i + width <= length; i += width) {
    vlt_uchar &c = text[i + width - 1];
    // Small class values, such as 1, 2 or 6 on ASCII characters, lie below 0x40 and are not
    // touched here.
    if (c >= 0x40) {
      c = static_cast<vlt_uchar>(0xC0 | (c & 0x3F));
      changed = 1;
    }
  }
  return changed ? 0 : 4;
}

VltIgnoreCaseFn vlt_IgnoreCaseFunc(int cp) { return cp == 34 ? vlt_IgnoreCaseU8 : vlt_IgnoreCase; }

// ---- Hangul ---------------------------------------------------------------------------------

int vlt_IsHangulCodePage(VLT_CPDESC desc) {
  return desc.b[0] == 3 || desc.b[0] == 13 || desc.b[0] == 34;
}

// Pages 3 and 13 also check the trail byte; page 34 decides by the lead, with 0xEE admitted only
// for second bytes below 0xA0.
bool vlt_IsPlainSyllable(int cp, const vlt_uchar *ch) {
  switch (cp) {
    case 3: return ch[0] >= 0xB0 && ch[0] <= 0xC9 && ch[1] > 0x40 && ch[1] != 0xFF;
    case 13: return ch[0] >= 0x84 && ch[0] <= 0xD3 && ch[1] >= 0x40 && ch[1] <= 0xFE;
    case 34: return (ch[0] >= 0xEA && ch[0] <= 0xED) || (ch[0] == 0xEE && ch[1] < 0xA0);
    default: return false;
  }
}

// These leads are the plain leads after the shift of vlt_OtherSyllableForm, so the two tables must
// change together. On page 13, 0x84-0xA2 goes to 0x21-0x3F, 0xA3-0xB3 to 0x73-0x83 and 0xB4-0xD3
// to 0xDE-0xFD.
bool vlt_IsJoinedSyllable(int cp, const vlt_uchar *ch) {
  switch (cp) {
    case 3: return ch[0] >= 0x50 && ch[0] <= 0x69 && ch[1] > 0x40 && ch[1] != 0xFF;
    case 13:
      return ((ch[0] >= 0x21 && ch[0] <= 0x3F) || (ch[0] >= 0x73 && ch[0] <= 0x83) ||
              (ch[0] >= 0xDE && ch[0] <= 0xFD)) &&
             ch[1] >= 0x40 && ch[1] <= 0xFE;
    case 34: return (ch[0] >= 0xFA && ch[0] <= 0xFD) || (ch[0] == 0xFE && ch[1] < 0xA0);
    default: return false;
  }
}

// Expects a syllable: anything that is not joined is shifted as if it were plain. `out` needs room
// for one whole character and must not overlap `ch`, because the bytes are copied with memcpy.
void vlt_OtherSyllableForm(int cp, const vlt_uchar *ch, vlt_uchar *out) {
  int w = cp == 34 ? 3 : 2;
  std::memcpy(out, ch, static_cast<size_t>(w));
  bool joined = vlt_IsJoinedSyllable(cp, ch);
  vlt_uchar b = ch[0];
  if (cp == 3) {
    out[0] = static_cast<vlt_uchar>(joined ? b + 0x60 : b - 0x60);
  } else if (cp == 34) {
    out[0] = static_cast<vlt_uchar>(joined ? b - 0x10 : b + 0x10);
  } else if (joined) {
    // The last of the three shifts relies on byte wrap-around: 0xDE + 214 is 436, which is stored
    // as 0xB4.
    if (b <= 0x3F) out[0] = static_cast<vlt_uchar>(b + 99);
    else if (b <= 0x83) out[0] = static_cast<vlt_uchar>(b + 48);
    else out[0] = static_cast<vlt_uchar>(b + 214);
  } else {
    if (b <= 0xA2) out[0] = static_cast<vlt_uchar>(b - 99);
    else if (b <= 0xB3) out[0] = static_cast<vlt_uchar>(b - 48);
    else out[0] = static_cast<vlt_uchar>(b - 214);
  }
}

int vlt_HangulCharKind(VLT_CPDESC desc, const vlt_uchar *start, const vlt_uchar *ch) {
  int cp = desc.b[1];
  int w = vlt_CharWidth(desc);
  bool plain = vlt_IsPlainSyllable(cp, ch), joined = vlt_IsJoinedSyllable(cp, ch);
  if (ch <= start) return plain || joined ? 'M' : 'N';
  // A joined syllable stands for a blank plus a syllable, so it begins a new run whatever comes
  // before it.
  if (joined) return 'M';
  if (!plain) return 'N';
  const vlt_uchar *prev = ch - w;
  // Fewer than one character's bytes before `ch` means there is no neighbour to read, so the
  // syllable starts a run.
  if (prev < start) return 'M';
  return vlt_IsPlainSyllable(cp, prev) || vlt_IsJoinedSyllable(cp, prev) ? 'O' : 'M';
}

VltHangulKindFn vlt_HangulKindFunc(VLT_CPDESC desc) {
  // Pages without Hangul get a null pointer, which the caller must test before calling through it.
  return vlt_IsHangulCodePage(desc) ? vlt_HangulCharKind : nullptr;
}

// ---- Scanning to a blank ------------------------------------------------------------------------

void vlt_SkipToBlank(VLT_CPDESC desc, const vlt_uchar *, const vlt_uchar **pos,
                     const vlt_uchar *end) {
  int cp = desc.b[1];
  const vlt_uchar *p = *pos;
  // For a bad index *pos stays where it was.
  if (!vlt_ValidCodePage(cp)) return;
  int w = vlt_CharWidth(desc);
  while (p + w <= end) {
    if (cp == 3 || cp == 13) {
      // A joined syllable carries the blank that preceded it, so it ends the scan just as a real
      // blank does. If *pos already stands on one, the scan does not move.
      if (vlt_IsBlankChar(p, 2) || vlt_IsJoinedSyllable(cp, p)) break;
    } else if (cp == 34) {
      if ((p[1] == 0x20 && p[2] == VLT_CLS_BLANK) || (p[0] >= 0xFA && p[0] <= 0xFE)) break;
    } else if (vlt_CompareCpChar(desc, p, ' ') == 0) {
      break;
    }
    p += w;
  }
  *pos = p;
}

// ---- Blank trimming ---------------------------------------------------------------------------

namespace {

bool hostPage(int cp) { return (cp >= 10 && cp <= 15) || (cp >= 25 && cp <= 33); }

// The ideographic blank of an ASCII-based page and its length (0: none).
int ideographicBlank(int cp, vlt_uchar *b) {
  // A length of 0 switches off the ideographic comparison in vlt_TrimBlanks.
  switch (cp) {
    case 1: b[0] = 0x81, b[1] = 0x40; return 2;
    case 2: b[0] = 0xA1, b[1] = 0x40; return 2;
    case 3: case 4: case 9: case 35: case 36: b[0] = 0xA1, b[1] = 0xA1; return 2;
    case 34: b[0] = 0xE3, b[1] = 0x80, b[2] = 0x80; return 3;
    default: return 0;
  }
}

}  // namespace

void vlt_TrimBlanks(const vlt_uchar *text, const vlt_uchar *end, VLT_CPDESC desc, int flags,
                    const vlt_uchar **first, const vlt_uchar **last, int *shift) {
  *first = nullptr;
  *last = nullptr;
  int cp = desc.b[1];
  // Both results are already null here and stay null for any text that trims away entirely, so
  // callers test *first for "nothing left".
  if (!text || !end || text >= end || !vlt_ValidCodePage(cp)) return;
  const vlt_uchar *p = text, *q = end;
  if (hostPage(cp)) {
    int st = shift ? *shift : 0;
    while (p < end) {
      vlt_uchar b = *p;
      // Shift bytes are recorded and stepped over, and other controls are dropped even without
      // VLT_TRIM_START. For 0E 40 40 44 81 0F with both trim flags, the front stops at 44 with
      // state 1 and the back stops after 81. The opening 0E is then outside the result, so the
      // caller needs *shift to read it.
      if (b == 0x0E) st = 1;
      else if (b == 0x0F) st = 0;
      else if (b < 0x40 || b == 0xFF) {
      } else if (!(flags & VLT_TRIM_START)) break;
      else if (!st && b == 0x40) {
      } else if (st && b == 0x40 && p + 1 < end && p[1] == 0x40) ++p;
      else break;
      ++p;
    }
    if (p >= end) {
      // The state is handed back even when nothing is left, so that the next piece of text can
      // continue in it.
      if (shift) *shift = st;
      return;
    }
    if (shift) *shift = st;
    if (flags & VLT_TRIM_END) {
      int bs = 0;  // state while scanning backwards: 1 between a 0x0F and its 0x0E
      while (q > p) {
        vlt_uchar b = q[-1];
        if (b == 0x0F) bs = 1;
        else if (b == 0x0E) bs = 0;
        else if (b < 0x40 || b == 0xFF) {
        } else if (!bs && b == 0x40) {
        } else if (bs && b == 0x40 && q - 1 > p && q[-2] == 0x40) --q;
        else break;
        --q;
      }
      if (q <= p) return;
    }
    *first = p;
    *last = q;
    return;
  }
  vlt_uchar ib[3];
  int il = ideographicBlank(cp, ib);
  while (p < end) {
    // Leading controls go regardless of the flags; blanks need VLT_TRIM_START. At the end, both
    // need VLT_TRIM_END.
    if (*p < 0x20) {
      ++p;
      continue;
    }
    if (!(flags & VLT_TRIM_START)) break;
    if (*p == 0x20) {
      ++p;
      continue;
    }
    if (il && end - p >= il && std::memcmp(p, ib, static_cast<size_t>(il)) == 0) {
      p += il;
      continue;
    }
    break;
  }
  if (p >= end) return;
  if (flags & VLT_TRIM_END) {
    while (q > p) {
      // Valid trail bytes on these pages are 0x40 or higher, so a byte up to 0x20 cannot be the
      // second half of a character.
      if (q[-1] <= 0x20) {
        --q;
        continue;
      }
      if (il && q - p >= il && std::memcmp(q - il, ib, static_cast<size_t>(il)) == 0) {
        q -= il;
        continue;
      }
      break;
    }
    if (q <= p) return;
  }
  *first = p;
  *last = q;
}

// ---- Word scanner -------------------------------------------------------------------------------

namespace {

typedef int (*ClassTest)(const vlt_uchar *ch, int width);

// Answers 1 for a word run and 0 for a gap or the end of the text. For "ab, cd" with blank
// skipping, the first step gives "ab" with `next` at the comma, and the second gives "," with
// `next` at 'c'.
int scanWord(const vlt_uchar *pos, const vlt_uchar *end, int width, ClassTest word, bool skipBlanks,
             const vlt_uchar **runStart, const vlt_uchar **runEnd, const vlt_uchar **next) {
  if (width <= 1) {
    *runStart = pos;
    *runEnd = end;
    *next = end;
    return 0;
  }
  // Only whole characters are read (invariant 2).
  const vlt_uchar *lim = pos <= end ? pos + ((end - pos) / width) * width : pos;
  // A leftover partial character is stepped over by setting `next` to `end`, so a caller looping
  // until `end` finishes.
  if (pos >= lim) {
    *runStart = *runEnd = *next = pos < end ? end : pos;
    return 0;
  }
  const vlt_uchar *p = pos;
  if (word(p, width)) {
    int n = 0;
    // A longer word comes out in pieces: 300 letters give runs of 128, 128 and 44.
    while (p < lim && n < VLT_MAX_WORD_CHARS && word(p, width)) {
      p += width;
      ++n;
    }
    *runStart = pos;
    *runEnd = p;
    if (skipBlanks)
      while (p < lim && vlt_IsBlankChar(p, width)) p += width;
    *next = p;
    return 1;
  }
  // If only blanks precede a word or the end, the gap run is empty, so callers must accept 0 with
  // runStart equal to runEnd.
  if (skipBlanks)
    while (p < lim && vlt_IsBlankChar(p, width)) p += width;
  *runStart = p;
  const vlt_uchar *q = p;
  while (q < lim && !word(q, width)) q += width;
  *next = q;
  const vlt_uchar *e = q;
  if (skipBlanks)
    while (e > p && vlt_IsBlankChar(e - width, width)) e -= width;
  *runEnd = e;
  return 0;
}

}  // namespace

int vlt_ScanLetters(const vlt_uchar *pos, const vlt_uchar *end, int width,
                    const vlt_uchar **runStart, const vlt_uchar **runEnd, const vlt_uchar **next) {
  return scanWord(pos, end, width, vlt_IsLetterClass, true, runStart, runEnd, next);
}
int vlt_ScanAlnum(const vlt_uchar *pos, const vlt_uchar *end, int width,
                  const vlt_uchar **runStart, const vlt_uchar **runEnd, const vlt_uchar **next) {
  return scanWord(pos, end, width, vlt_IsWordClass, true, runStart, runEnd, next);
}
int vlt_ScanItemWord(const vlt_uchar *pos, const vlt_uchar *end, int width,
                     const vlt_uchar **runStart, const vlt_uchar **runEnd, const vlt_uchar **next) {
  // Without blank skipping, blanks stay inside the gap runs and `runEnd` equals `next`, so
  // consecutive runs cover the text without holes.
  return scanWord(pos, end, width, vlt_IsItemWordClass, false, runStart, runEnd, next);
}
