// The code-page converters of the n-gram engine: code-page text to internal form and back, the
// character classifier, and the full-stop and single-byte tests, for the 36 code-page indexes.
//
// Design. Each code-page family has one "one character" routine that reads the character at a
// place of the source and produces its internal form (or nothing, for a host shift byte); a
// single driver loop (convert) serves the offset vectors, stops when the next whole character
// would pass the output capacity (result 8), and joins Hangul words across blanks for the
// converters with source positions. The per-index choice is the family table kFamily; every
// public routine checks the index first (invariant 1).
//
// Invariants:
//   (1) an index outside 1-36 never reaches a table: the public routines answer 108 or 0;
//   (2) nothing is written at or past the output capacity; a conversion that stops early
//       answers 8 with the length of the characters that fitted;
//   (3) a lead byte without a valid trail (or at the end) gives 0xFF 0xFF and consumes only the
//       lead byte;
//   (4) a voiced sound mark is looked for only inside the source and, at its end, at the cursor
//       given, never past either end;
//   (5) when Hangul joining drops blanks, the offset-vector entries filled at those blanks are
//       moved back to the join point, so no entry points past the output.
#include <cstring>

#include "ngram/text/vltchar.h"
#include "ngram/text/vlttables.h"

namespace {

// Converts between code-page bytes and internal characters, one character at a time. The public
// entries reach convert, which sets up an In, lets one() pick the family routine, and copies the
// resulting Char to the output while keeping offsets and Hangul joins right. Each family routine
// answers how many source bytes it used, and that count alone moves the source forward; a
// combining mark taken from the cursor moves the caller's cursor instead. The classifier drives
// the same one() without writing output. Going back, backOne undoes the byte shifts made on the
// way in, so the two directions must be changed together.
enum Family {
  F_NONE,
  F_SJIS,
  F_DBCS,     // Big5, Korean, GB 2312, GBK
  F_CP5,
  F_RANGE,    // single-byte range tables
  F_HOST,     // host double-byte 10-14
  F_EBCDIC,   // EBCDIC single-byte 15, 25-33
  F_UTF8,
  F_EUCJP,
  F_EUCTW
};

// Index 15 belongs with the single-byte pages 25-33, not with its neighbours 10-14. F_NONE covers
// whatever lies outside 1-36.
Family family(int cp) {
  switch (cp) {
    case 1: return F_SJIS;
    case 2: case 3: case 4: case 9: return F_DBCS;
    case 5: return F_CP5;
    case 6: case 7: case 8: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
    case 23: case 24: return F_RANGE;
    case 10: case 11: case 12: case 13: case 14: return F_HOST;
    case 15: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 32: case 33:
      return F_EBCDIC;
    case 34: return F_UTF8;
    case 35: return F_EUCJP;
    case 36: return F_EUCTW;
    default: return F_NONE;
  }
}

bool isHost(int cp) { return family(cp) == F_HOST || family(cp) == F_EBCDIC; }

// Slot of a page in vltAsciiHalf. Of the pages that reach this function, only 36 takes the
// default.
int asciiHalfIndex(int cp) {
  switch (cp) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 9: return 4;
    case 35: return 5;
    default: return 6;
  }
}

// One produced character.
struct Char {
  // Only the first `n` bytes are meaningful; the routines do not clear the rest.
  vlt_uchar b[3];
  int n;          // bytes produced (0: a shift byte)
  bool hangul;    // a plain Hangul syllable (joining candidate)
  // Derived in set2 and set3 from the finished bytes, so an ideographic blank and an ASCII blank
  // look the same to the joining logic.
  bool blank;
};

// The second byte is either a small class value or a trail byte of 0x40 and up; back-conversion
// tells the two apart by that gap.
void set2(Char &c, int hi, int lo) {
  c.b[0] = static_cast<vlt_uchar>(hi);
  c.b[1] = static_cast<vlt_uchar>(lo);
  c.n = 2;
  c.blank = hi == 0x20 && lo == VLT_CLS_BLANK;
}
void set3(Char &c, int b0, int b1, int b2) {
  c.b[0] = static_cast<vlt_uchar>(b0);
  c.b[1] = static_cast<vlt_uchar>(b1);
  c.b[2] = static_cast<vlt_uchar>(b2);
  c.n = 3;
  c.blank = b0 == 0x20 && b1 == 0x20 && b2 == VLT_CLS_BLANK;
}

// The reading context of one character.
struct In {
  int cp;
  // The driver renews this for each character; the other members stay fixed for a whole
  // conversion.
  const vlt_uchar *p;
  const vlt_uchar *end;
  const vlt_uchar **cursor;
  const vlt_uchar *cursorEnd;
  bool ctlBlank;
  // Points at a local copy in the caller, which decides when to publish a changed state.
  int *shift;
};

// With ctlBlank a control becomes an ordinary blank, so it can also take part in Hangul joining;
// without it the byte is kept and given class 0xFF.
void control(const In &in, Char &c, vlt_uchar b) {
  if (in.cp == 34) {
    if (in.ctlBlank) set3(c, 0x20, 0x20, VLT_CLS_BLANK);
    else set3(c, b, 0x21, VLT_CLS_NONE);
  } else if (in.ctlBlank) {
    set2(c, 0x20, VLT_CLS_BLANK);
  } else {
    set2(c, b, VLT_CLS_NONE);
  }
}

// The byte(s) that follow the character ending at `after`: inside the source, or at the cursor
// when the source ends there (invariant 4). Answers the number of bytes available (up to n)
// into `out`; *fromCursor tells where they came from.
int peekAfter(const In &in, const vlt_uchar *after, vlt_uchar *out, int n, bool *fromCursor) {
  *fromCursor = false;
  // While even one source byte remains, the cursor is not consulted. A multi-byte mark split
  // between the source and the cursor text therefore comes back short, and the callers treat it as
  // no mark.
  if (after < in.end) {
    int k = 0;
    while (k < n && after + k < in.end) {
      out[k] = after[k];
      ++k;
    }
    return k;
  }
  // A caller with no following text leaves these null, and then a character at the end of the
  // source simply has no mark.
  if (!in.cursor || !*in.cursor || !in.cursorEnd) return 0;
  const vlt_uchar *q = *in.cursor;
  int k = 0;
  while (k < n && q + k < in.cursorEnd) {
    out[k] = q[k];
    ++k;
  }
  *fromCursor = true;
  return k;
}

// Consumes `n` mark bytes after the character: answers the source bytes consumed (0 when the
// mark was at the cursor, which is moved past it instead).
int consumeMark(const In &in, bool fromCursor, int n) {
  // Mark bytes at the cursor are not part of the source. Counting them would push the source
  // pointer beyond its end, so the cursor moves and 0 is added.
  if (!fromCursor) return n;
  *in.cursor += n;
  return 0;
}

// Half-width katakana (by its Shift-JIS byte) that take the voiced / semi-voiced mark.
bool takesVoiced(int sb) { return sb == 0xB3 || (sb >= 0xB6 && sb <= 0xC4) || (sb >= 0xCA && sb <= 0xCE); }
// A subset of the voiced set, which is why the callers test it only inside the takesVoiced branch.
bool takesSemiVoiced(int sb) { return sb >= 0xCA && sb <= 0xCE; }

// ---- Double-byte full-width letters -----------------------------------------------------------

// The ASCII-based internal form of a full-width letter or digit pair, or false.
bool fullWidthLetter(int cp, int lead, int trail, Char &c) {
  if (cp == 1) {
    if (lead != 0x82) return false;
    if (trail >= 0x60 && trail <= 0x79) return set2(c, 'A' + trail - 0x60, 1), true;
    // Lower case keeps the upper-case base letter and differs only in class: 82 81 becomes 'A'
    // with class 2, so folding need not touch the base byte.
    if (trail >= 0x81 && trail <= 0x9A) return set2(c, 'A' + trail - 0x81, 2), true;
    if (trail >= 0x4F && trail <= 0x58) return set2(c, '0' + trail - 0x4F, 6), true;
    return false;
  }
  if (cp == 2) {
    if (lead == 0xA2) {
      if (trail >= 0xCF && trail <= 0xE8) return set2(c, 'A' + trail - 0xCF, 1), true;
      if (trail >= 0xE9 && trail <= 0xFE) return set2(c, 'A' + trail - 0xE9, 2), true;
      if (trail >= 0xAF && trail <= 0xB8) return set2(c, '0' + trail - 0xAF, 6), true;
    }
    // The lower-case letters span two rows on this page: A2 E9-FE holds a to v, and A3 40-43 holds
    // w to z.
    if (lead == 0xA3 && trail >= 0x40 && trail <= 0x43) return set2(c, 'W' + trail - 0x40, 2), true;
    return false;
  }
  int row = cp == 36 ? 0xA4 : 0xA3;
  if (lead != row) return false;
  if (cp == 36) {
    // Here lower case follows directly on upper case (0xC1 + 26 is 0xDB), unlike the other pages
    // with such a row, where it starts at 0xE1.
    if (trail >= 0xC1 && trail <= 0xDA) return set2(c, 'A' + trail - 0xC1, 1), true;
    if (trail >= 0xDB && trail <= 0xF4) return set2(c, 'A' + trail - 0xDB, 2), true;
    if (trail >= 0xA1 && trail <= 0xAA) return set2(c, '0' + trail - 0xA1, 6), true;
    return false;
  }
  if (trail >= 0xC1 && trail <= 0xDA) return set2(c, 'A' + trail - 0xC1, 1), true;
  if (trail >= 0xE1 && trail <= 0xFA) return set2(c, 'A' + trail - 0xE1, 2), true;
  if (trail >= 0xB0 && trail <= 0xB9) return set2(c, '0' + trail - 0xB0, 6), true;
  return false;
}

void asciiHalf(int cp, vlt_uchar b, Char &c) {
  // Each slot holds 96 two-byte entries for 0x20-0x7F, so `b` must lie in that range. For page 3
  // and 'A' the offset is 2 * 192 + 0x21 * 2 = 450.
  const vlt_uchar *e = vltAsciiHalf + asciiHalfIndex(cp) * 192 + (b - 0x20) * 2;
  set2(c, e[0], e[1]);
}

// A double-byte pair of an ASCII-based page (lead and trail valid): blank, letter or as it is.
void dbcsPair(int cp, int lead, int trail, Char &c) {
  int blank = cp == 1 ? 0x8140 : cp == 2 ? 0xA140 : 0xA1A1;
  // Blank and letter forms are settled before the verbatim copy; otherwise full-width text would
  // not match its ASCII equivalent.
  if ((lead << 8 | trail) == blank) return set2(c, 0x20, VLT_CLS_BLANK);
  if (fullWidthLetter(cp, lead, trail, c)) return;
  set2(c, lead, trail);
  // Only page 3 has syllables among these pages; the lead range is the one vlt_IsPlainSyllable
  // uses.
  if (cp == 3 && lead >= 0xB0 && lead <= 0xC9) c.hangul = true;
}

// ---- One character per family ------------------------------------------------------------------

int oneSjis(const In &in, Char &c) {
  vlt_uchar b = *in.p;
  if (b < 0x20) return control(in, c, b), 1;
  if (b < 0x80) return asciiHalf(1, b, c), 1;
  // Half-width katakana are widened through the table, and a following voiced or semi-voiced mark
  // is merged into the same character.
  if (b >= 0xA0 && b <= 0xDF) {
    const vlt_uchar *e = vltKanaSjis + (b - 0xA0) * 2;
    set2(c, e[0], e[1]);
    if (takesVoiced(b)) {
      vlt_uchar m[1];
      bool fromCursor;
      if (peekAfter(in, in.p + 1, m, 1, &fromCursor) == 1) {
        if (m[0] == 0xDE) {
          // In the full-width row the voiced form directly follows the plain one and the
          // semi-voiced form comes after that: 83 6E, 83 6F, 83 70. 0xB3 has no such neighbour, so
          // its voiced form 83 94 is given outright.
          if (b == 0xB3) set2(c, 0x83, 0x94);
          else set2(c, e[0], e[1] + 1);
          return 1 + consumeMark(in, fromCursor, 1);
        }
        if (m[0] == 0xDF && takesSemiVoiced(b)) {
          set2(c, e[0], e[1] + 2);
          return 1 + consumeMark(in, fromCursor, 1);
        }
      }
    }
    return 1;
  }
  if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
    if (in.p + 1 < in.end && in.p[1] >= 0x40 && in.p[1] <= 0xFE) return dbcsPair(1, b, in.p[1], c), 2;
    // Only the lead is used up, so the next byte is read afresh: 82 20 gives FF FF and then a
    // blank.
    return set2(c, 0xFF, 0xFF), 1;  // invariant 3
  }
  return set2(c, b, VLT_CLS_NONE), 1;
}

bool dbcsLead(int cp, int b) {
  switch (cp) {
    // On page 4 the bytes 0x80-0x8B are not leads and become single characters of class 0xFF.
    case 4: return b >= 0x8C && b <= 0xFE;
    default: return b >= 0x81 && b <= 0xFE;
  }
}
bool dbcsTrail(int cp, int t) {
  switch (cp) {
    case 2: return t >= 0x40 && t <= 0xFE;
    // Starting at 0x41 agrees with the trail test for page 3 in vlt_IsPlainSyllable.
    case 3: return t >= 0x41 && t <= 0xFE;
    case 4: return t >= 0xA1 && t <= 0xFE;
    default: return t >= 0x40 && t <= 0xFE && t != 0x7F;  // 9
  }
}

int oneDbcs(const In &in, Char &c) {
  vlt_uchar b = *in.p;
  if (b < 0x20) return control(in, c, b), 1;
  if (b < 0x80) return asciiHalf(in.cp, b, c), 1;
  if (dbcsLead(in.cp, b)) {
    if (in.p + 1 < in.end && dbcsTrail(in.cp, in.p[1])) return dbcsPair(in.cp, b, in.p[1], c), 2;
    return set2(c, 0xFF, 0xFF), 1;
  }
  return set2(c, b, VLT_CLS_NONE), 1;
}

int oneEucJp(const In &in, Char &c) {
  vlt_uchar b = *in.p;
  if (b < 0x20) return control(in, c, b), 1;
  if (b < 0x80) return asciiHalf(35, b, c), 1;
  if (b == 0x8E) {
    if (in.p + 1 < in.end && in.p[1] >= 0xA1 && in.p[1] <= 0xDF) {
      // After the 0x8E prefix the second byte equals the Shift-JIS katakana byte, so the
      // takesVoiced tests can be shared.
      int k = in.p[1];
      const vlt_uchar *e = vltKanaEucJp + (k - 0xA0) * 2;
      set2(c, e[0], e[1]);
      if (takesVoiced(k)) {
        vlt_uchar m[2];
        bool fromCursor;
        // The mark carries its own 0x8E prefix, so both bytes must be present before it counts.
        if (peekAfter(in, in.p + 2, m, 2, &fromCursor) == 2 && m[0] == 0x8E) {
          if (m[1] == 0xDE) {
            if (k == 0xB3) set2(c, 0xA5, 0xF4);
            else set2(c, e[0], e[1] + 1);
            return 2 + consumeMark(in, fromCursor, 2);
          }
          if (m[1] == 0xDF && takesSemiVoiced(k)) {
            set2(c, e[0], e[1] + 2);
            return 2 + consumeMark(in, fromCursor, 2);
          }
        }
      }
      return 2;
    }
    return set2(c, 0xFF, 0xFF), 1;
  }
  if (b == 0x8F) {
    // Lowering the lead by 0x60 puts these three-byte characters at 0x41-0x9E, apart from the
    // two-byte leads of 0xA1 and up. 8F B0 A1 becomes 50 A1, which backOne recognises and expands
    // again.
    if (in.p + 2 < in.end && in.p[1] >= 0xA1 && in.p[1] <= 0xFE && in.p[2] >= 0xA1 && in.p[2] <= 0xFE)
      return set2(c, in.p[1] - 0x60, in.p[2]), 3;
    return set2(c, 0xFF, 0xFF), 1;
  }
  if (b >= 0xA1 && b <= 0xFE) {
    if (in.p + 1 < in.end && in.p[1] >= 0xA1 && in.p[1] <= 0xFE) return dbcsPair(35, b, in.p[1], c), 2;
    return set2(c, 0xFF, 0xFF), 1;
  }
  return set2(c, b, VLT_CLS_NONE), 1;
}

int oneEucTw(const In &in, Char &c) {
  vlt_uchar b = *in.p;
  if (b < 0x20) return control(in, c, b), 1;
  if (b < 0x80) return asciiHalf(36, b, c), 1;
  if (b == 0x8E) {
    if (in.p + 3 < in.end && in.p[1] >= 0xA2 && in.p[1] <= 0xB0 && in.p[2] >= 0xA1 &&
        in.p[2] <= 0xFE && in.p[3] >= 0xA1 && in.p[3] <= 0xFE) {
      int plane = in.p[1];
      // Plane byte 0xA2 lowers just the lead, leaving the trail above 0xA0 as its sign.
      if (plane == 0xA2) return set2(c, in.p[2] - 0x60, in.p[3]), 4;
      // For the other planes the trail is lowered, and the lead too when the distance from 0xA2 is
      // odd: 8E AD B0 A1 gives 50 41, while 8E AC B0 A1 gives B0 41. Two bytes keep only this
      // parity, so backOne writes AD or AC for the whole group.
      int hi = (plane - 0xA2) % 2 ? in.p[2] - 0x60 : in.p[2];
      return set2(c, hi, in.p[3] - 0x60), 4;
    }
    return set2(c, 0xFF, 0xFF), 1;
  }
  if (b >= 0xA1 && b <= 0xFE) {
    if (in.p + 1 < in.end && in.p[1] >= 0xA1 && in.p[1] <= 0xFE) return dbcsPair(36, b, in.p[1], c), 2;
    return set2(c, 0xFF, 0xFF), 1;
  }
  return set2(c, b, VLT_CLS_NONE), 1;
}

int oneCp5(const In &in, Char &c) {
  vlt_uchar b = *in.p;
  if (b < 0x20) return control(in, c, b), 1;
  if (b < 0x80) {
    const vlt_uchar *e = vltCp5Low + (b - 0x20) * 2;
    return set2(c, e[0], e[1]), 1;
  }
  // The source byte stays in second place and the table supplies the first; backOne returns the
  // second byte when the first is below 0x20.
  return set2(c, vltCp5High[b - 0x80], b), 1;
}

int oneRange(const In &in, Char &c) {
  vlt_uchar b = *in.p;
  if (b < 0x20) return control(in, c, b), 1;
  // The list ends at an entry with a null base and must be sorted by `first`, since the search
  // gives up at the first range that starts above the byte.
  for (const VltByteRange *r = vltRangeTables[in.cp]; r && r->base; ++r) {
    if (b < r->first) break;
    if (b <= r->last) {
      int base = r->base[b - r->first];
      // A zero in the base table means the byte stands for itself.
      return set2(c, base ? base : b, r->cls[b - r->first]), 1;
    }
  }
  return set2(c, b, VLT_CLS_NONE), 1;
}

int oneEbcdic(const In &in, Char &c) {
  vlt_uchar b = *in.p;
  if (b < 0x40 || b == 0xFF) return control(in, c, b), 1;
  // Index 15 uses table page 0, and 25-33 use pages 1-9. A page is 384 bytes: 192 codes from 0x40,
  // two bytes each. For index 25 and byte 0xC1 the offset is 384 + 0x81 * 2 = 642.
  int page = in.cp == 15 ? 0 : in.cp - 24;
  const vlt_uchar *e = vltEbcdic + page * 384 + (b - 0x40) * 2;
  return set2(c, e[0], e[1]), 1;
}

// Host katakana with a following voiced (0xBE) or semi-voiced (0xBF) mark: the trail byte of the
// combined double-byte katakana in row 0x43, or 0.
int hostVoiced(int cp, int b, int mark) {
  // The two pages place katakana at different codes but arrive at the same trail bytes: 0x9B + 52
  // here and 0x9D + 50 on page 10 both give 0xCF. A mark other than 0xBE is taken as semi-voiced,
  // so the caller must admit only 0xBE and 0xBF.
  if (cp == 11) {
    if (mark == 0xBE) {
      if (b == 0x63) return 0xD4;
      if (b >= 0x66 && b <= 0x69) return b + 90;
      if (b >= 0x70 && b <= 0x78) return b + 84;
      if (b >= 0x8A && b <= 0x8B) return b + 67;
      if (b >= 0x9B && b <= 0x9F) return b + 52;
    } else if (b >= 0x9B && b <= 0x9F) {
      return b + 58;
    }
    return 0;
  }
  if (cp == 10) {
    if (mark == 0xBE) {
      if (b == 0x83) return 0xD4;
      if (b >= 0x86 && b <= 0x95) return b + 58;
      if (b >= 0x9D && b <= 0x9F) return b + 50;
      if (b >= 0xA2 && b <= 0xA3) return b + 48;
    } else {
      if (b >= 0x9D && b <= 0x9F) return b + 56;
      if (b >= 0xA2 && b <= 0xA3) return b + 54;
    }
  }
  return 0;
}

bool hostHangulLead(int b) { return b >= 0x84 && b <= 0xD3; }

int oneHost(const In &in, Char &c) {
  vlt_uchar b = *in.p;
  if (b == 0x0E || b == 0x0F) {
    *in.shift = b == 0x0E ? 1 : 0;
    // Producing nothing makes the driver move on without output and without disturbing a pending
    // Hangul join.
    c.n = 0;
    return 1;
  }
  // This comes before the shift test, so controls are single bytes even in the double-byte state.
  if (b < 0x40 || b == 0xFF) return control(in, c, b), 1;
  if (*in.shift) {
    if (in.p + 1 < in.end && in.p[1] >= 0x40 && in.p[1] <= 0xFE) {
      int t = in.p[1];
      if (b == 0x40 && t == 0x40) return set2(c, 0x20, VLT_CLS_BLANK), 2;
      // In this row the trail byte is itself the single-byte EBCDIC code, so it becomes the base.
      // Lower case is raised by 0x40 to share the upper-case base: 42 81 becomes C1 with class 2.
      if (b == 0x42) {
        if ((t >= 0xC1 && t <= 0xC9) || (t >= 0xD1 && t <= 0xD9) || (t >= 0xE2 && t <= 0xE9))
          return set2(c, t, 1), 2;
        if ((t >= 0x81 && t <= 0x89) || (t >= 0x91 && t <= 0x99) || (t >= 0xA2 && t <= 0xA9))
          return set2(c, t + 0x40, 2), 2;
        if (t >= 0xF0 && t <= 0xF9) return set2(c, t, 6), 2;
      }
      set2(c, b, t);
      if (in.cp == 13 && hostHangulLead(b)) c.hangul = true;
      return 2;
    }
    return set2(c, 0xFF, 0xFF), 1;
  }
  if (in.cp == 10 || in.cp == 11) {
    vlt_uchar m[1];
    bool fromCursor;
    // Only single-byte katakana combine; hostVoiced answers 0 for other bytes, which then fall
    // through to the table with the mark left unread.
    if (peekAfter(in, in.p + 1, m, 1, &fromCursor) == 1 && (m[0] == 0xBE || m[0] == 0xBF)) {
      int t = hostVoiced(in.cp, b, m[0]);
      if (t) return set2(c, 0x43, t), 1 + consumeMark(in, fromCursor, 1);
    }
  }
  const vlt_uchar *e = vltHostHalf + (in.cp - 10) * 384 + (b - 0x40) * 2;
  return set2(c, e[0], e[1]), 1;
}

bool cont(vlt_uchar b) { return (b & 0xC0) == 0x80; }

int oneUtf8(const In &in, Char &c) {
  vlt_uchar b = *in.p;
  if (b < 0x20 || b == 0x7F) return control(in, c, b), 1;
  if (b == 0x20) return set3(c, 0x20, 0x20, VLT_CLS_BLANK), 1;
  if (b < 0x80) {
    int cls = b >= 'a' && b <= 'z' ? 2 : b >= 'A' && b <= 'Z' ? 1 : b >= '0' && b <= '9' ? 6 : 4;
    // ASCII is marked by 0x21 in front, and lower case is stored on the upper-case letter: 'a'
    // becomes 21 41 02.
    return set3(c, 0x21, cls == 2 ? b - 0x20 : b, cls), 1;
  }
  const vlt_uchar *p = in.p;
  size_t left = static_cast<size_t>(in.end - p);
  // Leads 0xC0 and 0xC1 could only start overlong forms, so they go to the fallback at the end.
  // The table has 64 entries of two bytes per lead: C3 A9 is at (64 + 41) * 2 = 210.
  if (b >= 0xC2 && b <= 0xDF && left >= 2 && cont(p[1])) {
    const vlt_uchar *e = vltU8Two + ((b - 0xC2) * 64 + (p[1] - 0x80)) * 2;
    return set3(c, b, e[0], e[1]), 2;
  }
  // The last condition rejects overlong forms, whose second byte after 0xE0 is below 0xA0.
  if (b >= 0xE0 && b <= 0xEF && left >= 3 && cont(p[1]) && cont(p[2]) && !(b == 0xE0 && p[1] < 0xA0)) {
    int s = p[1], t = p[2];
    // To make room for a class in three bytes, the lead is folded into the second byte. After 0xE0
    // that byte is 0xA0-0xBF, so 0x60-0x7F is enough for backOne to restore the lead.
    if (b == 0xE0) return set3(c, s - 0x40, t, 3), 3;
    if (b == 0xE1 && (s <= 0x87 || s >= 0xB8)) {
      // The table has 24 rows of 64 three-byte entries: rows 0-7 for E1 80-87, 8-15 for E1 B8-BF
      // and 16-23 for EF B8-BF.
      const vlt_uchar *e = vltU8Three + ((s <= 0x87 ? s - 0x80 : 8 + s - 0xB8) * 64 + (t - 0x80)) * 3;
      return set3(c, e[0], e[1], e[2]), 3;
    }
    if (b == 0xE1) return set3(c, s, t, 3), 3;
    if (b == 0xE3 && s == 0x80 && t == 0x80) return set3(c, 0x20, 0x20, VLT_CLS_BLANK), 3;
    // These second bytes land in 0x2C-0x37, another range that backOne maps back to lead 0xEF.
    if (b == 0xEF && s >= 0xAC && s <= 0xB7) return set3(c, s - 0x80, t, 3), 3;
    if (b == 0xEF && s >= 0xB8) {
      const vlt_uchar *e = vltU8Three + ((16 + s - 0xB8) * 64 + (t - 0x80)) * 3;
      set3(c, e[0], e[1], e[2]);
      uint32_t u = 0xF000u | static_cast<uint32_t>((s & 0x3F) << 6 | (t & 0x3F));
      if (u >= 0xFF61 && u <= 0xFF9F) {
        // Maps half-width katakana to the Shift-JIS byte the mark tests expect: U+FF76 gives 0xB6.
        int sb = static_cast<int>(u - 0xFF61 + 0xA1);
        if (takesVoiced(sb)) {
          vlt_uchar m[3];
          bool fromCursor;
          if (peekAfter(in, in.p + 3, m, 3, &fromCursor) == 3 && m[0] == 0xEF && m[1] == 0xBE &&
              (m[2] == 0x9E || (m[2] == 0x9F && takesSemiVoiced(sb)))) {
            // Decodes the table's full-width form to a code point, adds 1 or 2 for the mark and
            // encodes it again: U+30AB plus a voiced mark is U+30AC, stored as E3 82 AC. 0xB3 goes
            // straight to U+30F4.
            uint32_t f = static_cast<uint32_t>((e[0] & 0x0F) << 12 | (e[1] & 0x3F) << 6 | (e[2] & 0x3F));
            f = sb == 0xB3 && m[2] == 0x9E ? 0x30F4 : f + (m[2] == 0x9E ? 1 : 2);
            set3(c, 0xE0 | (f >> 12), 0x80 | ((f >> 6) & 0x3F), 0x80 | (f & 0x3F));
            return 3 + consumeMark(in, fromCursor, 3);
          }
        }
      }
      return 3;
    }
    set3(c, b, s, t);
    if ((b >= 0xEA && b <= 0xED) || (b == 0xEE && s < 0xA0)) c.hangul = true;
    return 3;
  }
  // Malformed sequences and four-byte leads end here. Unlike on the double-byte pages, the
  // offending byte is kept in front of the two 0xFF bytes, and only that byte is used up.
  return set3(c, b, 0xFF, 0xFF), 1;
}

int one(const In &in, Char &c) {
  // The caller's Char is uninitialised and most routines set neither flag, so they are cleared
  // here. Every path answers at least 1, which keeps the driver loop moving.
  c.n = 0;
  c.hangul = false;
  c.blank = false;
  switch (family(in.cp)) {
    case F_SJIS: return oneSjis(in, c);
    case F_DBCS: return oneDbcs(in, c);
    case F_CP5: return oneCp5(in, c);
    case F_RANGE: return oneRange(in, c);
    case F_HOST: return oneHost(in, c);
    case F_EBCDIC: return oneEbcdic(in, c);
    case F_UTF8: return oneUtf8(in, c);
    case F_EUCJP: return oneEucJp(in, c);
    case F_EUCTW: return oneEucTw(in, c);
    default: return 1;
  }
}

// The joined form of a plain syllable (in place).
void joinSyllable(int cp, vlt_uchar *ch) {
  // Must match the plain-to-joined direction of vlt_OtherSyllableForm, page by page. The caller
  // has already checked that the character is a plain syllable.
  if (cp == 3) ch[0] = static_cast<vlt_uchar>(ch[0] - 0x60);
  else if (cp == 34) ch[0] = static_cast<vlt_uchar>(ch[0] + 0x10);
  else if (ch[0] <= 0xA2) ch[0] = static_cast<vlt_uchar>(ch[0] - 99);
  else if (ch[0] <= 0xB3) ch[0] = static_cast<vlt_uchar>(ch[0] - 48);
  else ch[0] = static_cast<vlt_uchar>(ch[0] - 214);
}

void serve(VLT_OFFVEC *v, const vlt_uchar *p, vlt_uchar *outPos) {
  // An entry is filled when a character start at or after its place is reached. If a two-byte
  // character comes first, places 1 and 2 both get the output position following it. Later places
  // stay unfilled, and `count` tells how many are valid.
  if (!v || !v->outpos || !v->srcpos) return;
  while (v->count < v->capacity && v->srcpos[v->count] <= p) v->outpos[v->count++] = outPos;
}

// The driver loop (see the head comment).
int convert(VLT_CPDESC desc, VltConvArgs &a, bool positions) {
  int cp = desc.b[1];
  if (!vlt_ValidCodePage(cp)) return 108;  // invariant 1
  int w = cp == 34 ? 3 : 2;
  // Joining shortens the output, so the NoMap form, which passes positions as false, keeps every
  // blank.
  bool join = positions && (cp == 3 || cp == 13 || cp == 34);
  VLT_OFFVEC *v1 = positions ? a.vec1 : nullptr, *v2 = positions ? a.vec2 : nullptr;
  int shift = a.shift;
  In in{cp, a.src, a.end, a.cursor, a.cursorEnd, a.ctlBlank, &shift};
  // Starts empty on each call, so a syllable already in the output from an earlier call is not
  // joined to.
  int afterHangul = -1;  // output length after the last syllable, while only blanks followed
  int saved1 = 0, saved2 = 0;
  bool blanksSince = false;
  const vlt_uchar *p = a.src;
  int rc = 0;
  while (p < a.end) {
    // Runs before the capacity check, so the entry for the place where conversion stops is filled
    // too.
    serve(v1, p, a.out + a.len);
    serve(v2, p, a.out + a.len);
    // Tested before the character is read, so anything left over, even a lone shift byte, answers
    // 8 once the output is full. Blanks that may later be dropped count as well.
    if (a.len + w > a.cap) {  // invariant 2
      rc = 8;
      break;
    }
    Char c;
    in.p = p;
    int used = one(in, c);
    p += used;
    if (c.n == 0) continue;
    if (join) {
      // On page 3, B0 A1 20 B3 AA first writes B0 A1 20 05. The second syllable then cuts the
      // length back from 4 to 2 and goes in as 53 AA, so the blank survives only in the joined
      // lead.
      if (c.hangul && afterHangul >= 0 && blanksSince) {
        a.len = afterHangul;  // invariant 5: drop the blanks, move their entries back
        // Entries from saved1 on were filled after the previous syllable, at the blanks or at this
        // syllable, and all of them now belong at the join point.
        if (v1) for (int i = saved1; i < v1->count; ++i) v1->outpos[i] = a.out + a.len;
        if (v2) for (int i = saved2; i < v2->count; ++i) v2->outpos[i] = a.out + a.len;
        joinSyllable(cp, c.b);
      }
      if (c.hangul) {
        std::memcpy(a.out + a.len, c.b, static_cast<size_t>(c.n));
        a.len += c.n;
        afterHangul = a.len;
        saved1 = v1 ? v1->count : 0;
        saved2 = v2 ? v2->count : 0;
        blanksSince = false;
        continue;
      }
      // Any other character ends the chance to join. blanksSince may stay set then, since the join
      // test also needs afterHangul to be non-negative.
      if (c.blank && afterHangul >= 0) blanksSince = true;
      else if (!c.blank) afterHangul = -1;
    }
    for (int i = 0; i < c.n; ++i) a.out[a.len + i] = c.b[i];  // 1 to 3 bytes: no library call
    a.len += c.n;
  }
  // After an 8 this is the first character not converted, so a caller can resume there with new
  // output space and the saved shift state.
  a.src = p;
  a.shift = shift;
  return rc;
}

}  // namespace

int vlt_CpToInternal(VLT_CPDESC desc, VltConvArgs &a) { return convert(desc, a, true); }
int vlt_CpToInternalNoMap(VLT_CPDESC desc, VltConvArgs &a) { return convert(desc, a, false); }

int vlt_PutCpChar(VLT_CPDESC desc, vlt_uchar *place, vlt_uchar byte) {
  VltConvArgs a;
  a.src = &byte;
  a.end = &byte + 1;
  a.out = place;
  // Room for a character of either width, so the conversion cannot stop for lack of space.
  a.cap = 6;
  if (convert(desc, a, false) != 0) return 0;
  return a.len;
}

int vlt_CompareCpChar(VLT_CPDESC desc, const vlt_uchar *ch, vlt_uchar byte) {
  vlt_uchar scratch[6];
  int n = vlt_PutCpChar(desc, scratch, byte);
  // A byte without an internal form never counts as equal.
  if (n <= 0) return 1;
  return std::memcmp(scratch, ch, static_cast<size_t>(n)) != 0 ? 2 : 0;
}

int vlt_CpCharKind(VLT_CPDESC desc, const vlt_uchar *p, const vlt_uchar *end,
                   const vlt_uchar **cursor, const vlt_uchar *cursorEnd, bool ctlBlank, int *shift,
                   const vlt_uchar **next) {
  int cp = desc.b[1];
  // Set first, so that a bad index or an empty source still leaves the caller's scan at the end.
  if (next) *next = end;
  if (!vlt_ValidCodePage(cp) || !p || p >= end) return 0;
  int localShift = shift ? *shift : 0;
  In in{cp, p, end, cursor, cursorEnd, ctlBlank, &localShift};
  Char c;
  int used = one(in, c);
  const vlt_uchar *after = p + used;
  int kind;
  if (c.n == 0) {
    kind = 'S';
  } else if (c.blank) {
    kind = 'B';
  } else {
    int cls = c.b[c.n - 1];
    // Class 3 counts as 'O' here, so 'A' means only characters marked as upper or lower case.
    kind = cls == 1 || cls == 2 ? 'A' : cls == 6 ? 'N' : 'O';
    // The Korean classifiers: after a syllable, blanks followed by another syllable belong to it.
    if (c.hangul) {
      const vlt_uchar *q = after;
      int s2 = localShift;
      while (q < end) {
        // The look-ahead gets no cursor and its own shift variable, because it must not consume
        // anything or change state if no syllable follows.
        In in2{cp, q, end, nullptr, nullptr, ctlBlank, &s2};
        Char d;
        int u = one(in2, d);
        if (d.n == 0 || d.blank) {
          q += u;
          continue;
        }
        // Skipped shift bytes need no correction to localShift: on page 13 a syllable is
        // recognised only in the double-byte state, so both syllables see state 1.
        if (d.hangul && q != after) after = q;
        break;
      }
    }
  }
  if (shift) *shift = localShift;
  if (next) *next = after;
  return kind;
}

// ---- Back-conversion ------------------------------------------------------------------------

namespace {

struct Out {
  vlt_uchar *out;
  int cap;
  int len;
  bool put(const vlt_uchar *b, int n) {
    // All or nothing, so a character is never cut in the middle when the output fills up.
    if (len + n > cap) return false;
    std::memcpy(out + len, b, static_cast<size_t>(n));
    len += n;
    return true;
  }
};

// Bytes of one internal character in code-page text (into b, answers the count); host pages also
// switch the shift state, writing the shift byte first.
int backOne(int cp, const vlt_uchar *ch, int flags, int *shift, vlt_uchar *b) {
  // The longest result is five bytes, 0E 40 40 and a syllable, for a joined syllable on page 13 in
  // the single-byte state; `b` must hold at least that.
  int n = 0;
  Family f = family(cp);
  vlt_uchar c0 = ch[0], c1 = ch[1];
  if (f == F_UTF8) {
    vlt_uchar c2 = ch[2];
    vlt_uchar c2r = static_cast<vlt_uchar>(0x80 | (c2 & 0x3F));  // undo a folding mark
    // The lead range tells which shift oneUtf8 applied: 2C 80 03 becomes EF AC 80, and 64 85 03
    // becomes E0 A4 85. The class is not written.
    if (c0 == 0x20) b[n++] = 0x20;
    else if (c0 == 0x21) b[n++] = c1;
    else if (c0 >= 0x2C && c0 <= 0x3F) b[n++] = 0xEF, b[n++] = static_cast<vlt_uchar>(c0 + 0x80), b[n++] = c1;
    else if (c0 >= 0x60 && c0 <= 0x7F) b[n++] = 0xE0, b[n++] = static_cast<vlt_uchar>(c0 + 0x40), b[n++] = c1;
    else if (c0 >= 0x80 && c0 <= 0xBF) b[n++] = 0xE1, b[n++] = c0, b[n++] = c1;
    else if (c0 >= 0xC2 && c0 <= 0xDF) b[n++] = c0, b[n++] = c1;
    else if (c0 >= 0xE2 && c0 <= 0xEF) b[n++] = c0, b[n++] = c1, b[n++] = c2r;
    else if (c0 >= 0xFA && c0 <= 0xFE) {
      // The blank swallowed by the join is given back unless the flag forbids it.
      if (!(flags & VLT_NO_POSITIONS)) b[n++] = 0x20;
      b[n++] = static_cast<vlt_uchar>(c0 - 0x10), b[n++] = c1, b[n++] = c2r;
    }
    return n;
  }
  if (f == F_CP5) {
    b[n++] = c0 < 0x20 ? c1 : c0;
    return n;
  }
  if (f == F_HOST || f == F_EBCDIC) {
    bool blank = c0 == 0x20 && c1 == VLT_CLS_BLANK;
    bool joined = cp == 13 && c1 >= 0x40 && c1 <= 0xFE && vlt_IsJoinedSyllable(13, ch);
    // Class values lie below 0x40, so a larger second byte other than 0xFF marks a double-byte
    // character.
    bool dbcs = !blank && c1 >= 0x40 && c1 != 0xFF;
    if (blank) {
      // A blank exists in both states, so it is written in the current one without spending a
      // shift byte.
      if (*shift) b[n++] = 0x40, b[n++] = 0x40;
      else b[n++] = 0x40;
      return n;
    }
    if (dbcs) {
      if (!*shift) b[n++] = 0x0E, *shift = 1;
      if (joined) {
        vlt_uchar plain[2];
        vlt_OtherSyllableForm(13, ch, plain);
        if (!(flags & VLT_NO_POSITIONS)) b[n++] = 0x40, b[n++] = 0x40;
        b[n++] = plain[0], b[n++] = plain[1];
        return n;
      }
      b[n++] = c0, b[n++] = c1;
      return n;
    }
    if (*shift) b[n++] = 0x0F, *shift = 0;
    b[n++] = c0;
    return n;
  }
  if (cp == 3 && vlt_IsJoinedSyllable(3, ch)) {
    if (!(flags & VLT_NO_POSITIONS)) b[n++] = 0x20;
    b[n++] = static_cast<vlt_uchar>(c0 + 0x60), b[n++] = c1;
    return n;
  }
  // Letters such as 'A' (0x41) fall in this lead range as well; their second byte is a class, so
  // the check on c1 keeps them out.
  if (f == F_EUCJP && c0 >= 0x41 && c0 <= 0x9E && c1 > 0xA0) {
    b[n++] = 0x8F, b[n++] = static_cast<vlt_uchar>(c0 + 0x60), b[n++] = c1;
    return n;
  }
  if (f == F_EUCTW) {
    // The two lowered halves encode the plane: lead only is A2, trail only is AC, both is AD.
    // Class bytes are below 0x41 and never look like a lowered trail.
    bool lowLead = c0 >= 0x41 && c0 <= 0x9E, lowTrail = c1 >= 0x41 && c1 <= 0x9E;
    if (lowLead && c1 > 0xA0) {
      b[n++] = 0x8E, b[n++] = 0xA2, b[n++] = static_cast<vlt_uchar>(c0 + 0x60), b[n++] = c1;
      return n;
    }
    if (c0 > 0xA0 && lowTrail) {
      b[n++] = 0x8E, b[n++] = 0xAC, b[n++] = c0, b[n++] = static_cast<vlt_uchar>(c1 + 0x60);
      return n;
    }
    if (lowLead && lowTrail) {
      b[n++] = 0x8E, b[n++] = 0xAD, b[n++] = static_cast<vlt_uchar>(c0 + 0x60),
      b[n++] = static_cast<vlt_uchar>(c1 + 0x60);
      return n;
    }
  }
  b[n++] = c0;  // generic
  // A class below 0x20 or 0xFF is dropped, so 41 01 gives one byte while a double-byte pair is
  // written whole.
  if (c1 >= 0x20 && c1 != 0xFF) b[n++] = c1;
  return n;
}

}  // namespace

int vlt_InternalToCp(VLT_CPDESC desc, const vlt_uchar *in, int inlen, int flags, vlt_uchar *out,
                     int cap, int *outlen, int *shift) {
  int cp = desc.b[1];
  if (outlen) *outlen = 0;
  if (!vlt_ValidCodePage(cp)) return 108;
  int w = cp == 34 ? 3 : 2;
  int localShift = shift ? *shift : 0;
  Out o{out, cap, 0};
  int rc = 0;
  for (int i = 0; i + w <= inlen; i += w) {
    vlt_uchar b[12];
    // Worked on as a copy and kept only once the bytes fit; after an 8, *shift still matches the
    // output actually written.
    int s = localShift;
    int n = backOne(cp, in + i, flags, &s, b);
    if (!o.put(b, n)) {
      rc = 8;
      break;
    }
    localShift = s;
  }
  if (outlen) *outlen = o.len;
  if (shift) *shift = localShift;
  return rc;
}

// ---- Full stop and single-byte equivalents -----------------------------------------------------

int vlt_IsFullStop(VLT_CPDESC desc, const vlt_uchar *ch) {
  int cp = desc.b[1];
  if (!ch || !vlt_ValidCodePage(cp)) return 0;
  // Only the full-width stop is recognised: an ASCII '.' holds its class in the low byte and
  // matches none of these codes. Pages 3 and 13 have no entry and answer 0.
  int code = ch[0] << 8 | ch[1];
  switch (cp) {
    case 1: return code == 0x8142;
    case 2: return code == 0xA143;
    case 4: case 9: case 35: return code == 0xA1A3;
    case 36: return code == 0xA1A4;
    case 10: case 11: case 12: case 14: return code == 0x4341;
    case 34: return ch[0] == 0xE3 && ch[1] == 0x80 && ch[2] == 0x82;
    default: return 0;
  }
}

int vlt_ToSingleByte(VLT_CPDESC desc, const vlt_uchar *ch) {
  int cp = desc.b[1];
  if (!ch || !vlt_ValidCodePage(cp)) return 0;
  switch (family(cp)) {
    case F_RANGE: case F_EBCDIC: return ch[0];
    case F_CP5: return ch[0] >= 0x20 ? ch[0] : ch[1];
    case F_UTF8: return ch[1];
    case F_HOST: {
      const vlt_uchar *t = vltHostHalf + (cp - 10) * 384;
      // Reverse lookup by linear search; if two codes share an internal form, the lower one is
      // answered. 0 means the character has no single-byte equivalent.
      for (int i = 0; i < 192; ++i)
        if (t[2 * i] == ch[0] && t[2 * i + 1] == ch[1]) return 0x40 + i;
      return 0;
    }
    default: {
      const vlt_uchar *t = vltAsciiHalf + asciiHalfIndex(cp) * 192;
      for (int i = 0; i < 96; ++i)
        if (t[2 * i] == ch[0] && t[2 * i + 1] == ch[1]) return 0x20 + i;
      // Page 1 also has single-byte katakana, so its second table is searched for 0xA0-0xDF.
      if (cp == 1)
        for (int i = 0; i < 64; ++i)
          if (vltKanaSjis[2 * i] == ch[0] && vltKanaSjis[2 * i + 1] == ch[1]) return 0xA0 + i;
      return 0;
    }
  }
}

// Gives other files access to isHost, which is local to this one; true for 10-15 and 25-33.
bool vlt_HostPage(int cp) { return isHost(cp); }
