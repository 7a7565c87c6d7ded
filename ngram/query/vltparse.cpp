// The condition query language: tokenizers and the operator-precedence parser.
//
// Purpose: a condition-language query (already in internal form) or an order string (single
// bytes) becomes a postfix program of VLT_POSTFIX elements: terms (kind 9) and operators (kinds
// 1-6) with their operand counts.
//
// Design. vlt_ParseQuery pulls one token at a time from its tokenizer and runs it through two
// tables: the sequence table (which token kind may follow which) and the precedence table (pop and
// output, pop and stop, or push). Terms pass through the operator stack too, so each term reaches
// the program as soon as the next token arrives. A query of one term gets an OR with one operand.
//
// Invariants:
//   (1) a tokenizer never reads at or past the end it is given: every step checks that a whole
//       character (the code page's width, or one byte for order strings) remains;
//   (2) the tokenizers write only into the text being parsed, which is the caller's own copy:
//       a quoted word is compacted within its own quotes (the text after the closing quote keeps
//       its place, so character positions stay those of the caller's query) and the exclamation
//       character is overwritten with '#';
//   (3) numbers are read with at most 15 significant digits into 64 bits and saturate, so no
//       reading overflows;
//   (4) every token either advances the position or is the whole-document operand, whose
//       rewritten '#' the next token consumes; the parser bounds the number of tokens anyway;
//   (5) a range list a token allocated belongs to the token until the token reaches the program,
//       and to the program after that; on every failure the parser frees what it still holds;
//   (6) a word longer than its 16-bit length field can say is refused (101/1124), never cut.
//
// Characters: the nine special characters, the quote and the exclamation character are bytes of
// the index's code page (vlt_QuerySpecialChar and friends; on the host pages the EBCDIC bytes of
// the characters) compared through vlt_CompareCpChar; the operator characters '*', '+', '-', '#'
// and the apostrophe are compared the same way, so the '#' written over an exclamation character
// always matches itself. Letters and digits inside option values and the ranking letters are read
// with vlt_ToSingleByte (vlt_QueryAscii), so full-width digits count.
//
// Order strings: '*' followed directly by digits is the proximity operator when an operand (a
// digit, '(' or '!') follows the digits; before the end, another operator or ')' it is an AND and
// the digits are its right operand, so "1*2" reads as 1 AND 2 while "1 *5 2" is a proximity.
#include <cstdlib>
#include <cstring>

#include "ngram/query/vltquery.h"

namespace {

// Sequence table: may a token of kind `cur` follow one of kind `prev`?
bool sequenceAllowed(int prev, int cur) {
  if (prev < 0 || prev > 10 || cur < 0 || cur > 10) return false;
  switch (prev) {
    case 0: return cur == 7 || cur == 9 || cur == 10;
    case 1: case 2: case 3: case 4: case 5: case 6: return cur == 7 || cur == 9;
    case 7: return cur == 7 || cur == 8 || cur == 9;
    case 8: case 9: return (cur >= 1 && cur <= 6) || cur == 8 || cur == 10;
    default: return false;
  }
}

// Precedence table: 1 pop and output, 0 pop without output and stop, -1 push; 2 marks the pairs
// that the sequence table excludes.
const signed char kPrecedence[10][11] = {
    //  -   1   2   3   4   5   6   7   8   9  10
    {2, -1, -1, -1, -1, -1, -1, -1, 2, -1, 0},   // 0
    {2, 1, -1, -1, -1, -1, -1, -1, 1, -1, 1},    // 1
    {2, 1, 1, 1, 1, 1, -1, -1, 1, -1, 1},        // 2
    {2, 1, 1, 1, 1, 1, -1, -1, 1, -1, 1},        // 3
    {2, 1, 1, 1, 1, 1, -1, -1, 1, -1, 1},        // 4
    {2, 1, 1, 1, 1, 1, -1, -1, 1, -1, 1},        // 5
    {2, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1},         // 6
    {2, -1, -1, -1, -1, -1, -1, -1, 0, -1, 1},   // 7
    {2, 1, 1, 1, 1, 1, 1, 2, 1, 2, 1},           // 8
    {2, 1, 1, 1, 1, 1, 1, 2, 1, 2, 1}};          // 9

bool outputKind(int kind) { return (kind >= 1 && kind <= 6) || kind == 9; }

void freeOwnedRanges(VLT_POSTFIX *el) {
  if (el->rangesOwned) std::free(el->winfoX.range);
  el->winfoX.range = nullptr;
  el->rangesOwned = 0;
}

void initWordTerm(VLT_POSTFIX *el, uint8_t type, int cp) {
  el->kind = VLT_PF_TERM;
  el->winfoX.type = type;
  el->winfoX.precision = 100;
  el->winfoX.casesens = 'N';
  el->winfoX.start_option = 0;
  el->winfoX.structWordNo = -1;
  if (type == 'W') {
    el->winfoX.mask[0] = vlt_QueryCharByte(cp, '*');
    el->winfoX.mask[1] = vlt_QueryCharByte(cp, '?');
  }
}

void setOperator(VLT_POSTFIX *el, int16_t kind, uint8_t op) {
  el->kind = kind;
  el->Operator.op = op;
}

// ---- Condition-language characters ----------------------------------------------------------

struct Chars {
  VLT_CPDESC desc;
  int cp;
  int w;
  bool hangul;
  bool is(const vlt_uchar *p, vlt_uchar byte) const { return vlt_CompareCpChar(desc, p, byte) == 0; }
  // The special character at position k; the start character counts only on Hangul pages.
  bool special(const vlt_uchar *p, int k) const {
    if (k == 5 && !hangul) return false;
    return is(p, vlt_QuerySpecialChar(cp, k));
  }
  bool anySpecial(const vlt_uchar *p, int from, int to) const {
    for (int k = from; k <= to; ++k)
      if (special(p, k)) return true;
    return false;
  }
  int single(const vlt_uchar *p) const { return vlt_QueryAscii(desc, p); }
  bool rankLetter(const vlt_uchar *p) const {
    int c = single(p);
    return c == 'S' || c == 'F';
  }
  int digit(const vlt_uchar *p) const {
    int c = single(p);
    return c >= '0' && c <= '9' ? c - '0' : -1;
  }
};

// Takes the name of a document-list file from the caller's query: the characters after the
// opening apostrophe (character `open`) up to the closing one (character `close`), counted over
// the caller's text trimmed as the query was. Answers 0 or 107/1138.
int takeSourceName(const Chars &c, const VltQuerySource *src, int open, int close, VLT_POSTFIX *el,
                   VLT_STATUS *gsp) {
  if (!src || !src->text || src->length <= 0) return vlt_SetError(gsp, 107, 1138);
  const vlt_uchar *first = nullptr, *last = nullptr;
  int shift = 0;
  vlt_TrimBlanks(src->text, src->text + src->length, c.desc, VLT_TEXT_FLAGS, &first, &last, &shift);
  if (!first || !last || last <= first) return vlt_SetError(gsp, 107, 1138);
  const vlt_uchar *q = first, *nameStart = nullptr, *nameEnd = nullptr;
  int index = 0;
  while (q < last) {
    if (index == open + 1 && !nameStart) nameStart = q;
    if (index == close) {
      nameEnd = q;
      break;
    }
    const vlt_uchar *nx = nullptr;
    int kind = vlt_CpCharKind(c.desc, q, last, nullptr, nullptr, true, &shift, &nx);
    if (kind == 0 || !nx || nx <= q || nx > last) break;
    if (kind != 'S') ++index;
    q = nx;
  }
  if (!nameStart || !nameEnd || nameEnd <= nameStart) return vlt_SetError(gsp, 107, 1138);
  long len = nameEnd - nameStart;
  if (len < 1 || len > 191) return vlt_SetError(gsp, 107, 1138);
  initWordTerm(el, 'B', c.cp);
  el->winfoX.wordp = const_cast<vlt_uchar *>(nameStart);
  el->winfoX.wordlen = static_cast<int16_t>(len);
  return 0;
}

// The option parsers in the order of their positions.
typedef int (*OptFn)(const vlt_uchar *, const vlt_uchar *, VLT_POSTFIX *, VLT_CPDESC, VLT_STATUS *);
const OptFn kOptions[6] = {vlt_OptPrecision, vlt_OptRange, vlt_OptCasesens,
                           vlt_OptMask,      vlt_OptWeight, vlt_OptStart};

// Options after a token that ends at `p`: for a word or file-name term each option in the order
// of positions 0-5; after any other token an option character is 102/1139.
int takeOptions(const Chars &c, vlt_uchar *p, vlt_uchar *end, VLT_POSTFIX *el, vlt_uchar **next,
                VLT_STATUS *gsp) {
  bool optionTerm = el->kind == VLT_PF_TERM && el->winfoX.type != 'D';
  for (int k = 0; k < 6; ++k) {
    if (end - p < c.w || !c.special(p, k)) continue;
    if (!optionTerm) return vlt_SetError(gsp, 102, 1139);
    vlt_uchar *v = p + c.w, *ve = v;
    while (end - ve >= c.w && !c.anySpecial(ve, k + 1, 8)) ve += c.w;
    if (kOptions[k](v, ve, el, c.desc, gsp) != 0) return gsp->retcode;
    p = ve;
  }
  *next = p;
  return 0;
}

}  // namespace

// ---- Condition-language tokenizer --------------------------------------------------------------

int vlt_QueryToken(vlt_uchar *pos, vlt_uchar *end, VLT_POSTFIX *el, vlt_uchar **next,
                   VLT_CPDESC desc, const VltQuerySource *src, VLT_STATUS *gsp) {
  std::memset(el, 0, sizeof *el);
  el->itemNo = -1;
  Chars c{desc, desc.b[1], vlt_CharWidth(desc), vlt_IsHangulCodePage(desc) != 0};
  const int w = c.w;
  while (end - pos >= w && c.special(pos, 6)) pos += w;
  *next = pos;
  if (end - pos < w) {
    el->kind = VLT_PF_END;
    return 0;
  }
  vlt_uchar *runEnd = nullptr;
  if (c.is(pos, vlt_QueryQuoteChar(c.cp))) {
    // Quoted word: a doubled quote stands for one; the word is compacted within its quotes.
    vlt_uchar *start = pos + w, *put = start, *p = start;
    for (;;) {
      if (end - p < w) return vlt_SetError(gsp, 105, 1135);
      if (c.is(p, vlt_QueryQuoteChar(c.cp))) {
        if (end - p >= 2 * w && c.is(p + w, vlt_QueryQuoteChar(c.cp))) {
          if (put != p) std::memmove(put, p, static_cast<size_t>(w));
          put += w;
          p += 2 * w;
          continue;
        }
        break;
      }
      if (put != p) std::memmove(put, p, static_cast<size_t>(w));
      put += w;
      p += w;
    }
    if (put == start) return vlt_SetError(gsp, 105, 1135);
    if (put - start > 0x7FFF) return vlt_SetError(gsp, 101, 1124);
    initWordTerm(el, 'W', c.cp);
    el->winfoX.wordp = start;
    el->winfoX.wordlen = static_cast<int16_t>(put - start);
    runEnd = p + w;
  } else if (c.is(pos, vlt_QueryCharByte(c.cp, '\''))) {
    vlt_uchar *p = pos + w;
    while (end - p >= w && !c.is(p, vlt_QueryCharByte(c.cp, '\''))) p += w;
    if (end - p < w || p == pos + w) return vlt_SetError(gsp, 107, 1136);
    if (!src || !src->internal) return vlt_SetError(gsp, 107, 1138);
    int open = static_cast<int>((pos - src->internal) / w);
    int close = static_cast<int>((p - src->internal) / w);
    if (takeSourceName(c, src, open, close, el, gsp) != 0) return gsp->retcode;
    runEnd = p + w;
  } else if (c.special(pos, 7) || c.special(pos, 8)) {
    el->kind = c.special(pos, 7) ? VLT_PF_OPEN : VLT_PF_CLOSE;
    return takeOptions(c, pos + w, end, el, next, gsp);
  } else {
    vlt_uchar *q = pos + w;
    while (end - q >= w && !c.anySpecial(q, 0, 8)) q += w;
    long n = (q - pos) / w;
    if (c.is(pos, vlt_QueryNotChar(c.cp)) && (n == 1 || (n == 2 && c.rankLetter(pos + w)))) {
      // Whole document; the '#' written over the exclamation character is read next as the
      // special NOT (with the ranking letter that follows it).
      vlt_uchar hash[6];
      if (vlt_PutCpChar(desc, hash, vlt_QueryOperatorChar(c.cp, '#')) != w) return vlt_SetError(gsp, 104, 1130);
      initWordTerm(el, 'D', c.cp);
      vlt_uchar *after = nullptr;
      if (takeOptions(c, q, end, el, &after, gsp) != 0) return gsp->retcode;
      std::memcpy(pos, hash, static_cast<size_t>(w));
      *next = pos;
      return 0;
    }
    static const char kOps[4] = {'*', '+', '-', '#'};
    static const int16_t kKinds[4] = {VLT_PF_AND, VLT_PF_OR, VLT_PF_NOT, VLT_PF_SPECNOT};
    static const uint8_t kOpLetters[4] = {'A', 'O', 'N', 'N'};
    int op = -1;
    for (int i = 0; i < 4 && op < 0; ++i)
      if (c.is(pos, vlt_QueryOperatorChar(c.cp, kOps[i]))) op = i;
    if (op >= 0) {
      if (n == 1 || (n == 2 && c.rankLetter(pos + w))) {
        setOperator(el, kKinds[op], kOpLetters[op]);
        if (n == 2) el->rankMode = static_cast<uint8_t>(c.single(pos + w));
        return takeOptions(c, q, end, el, next, gsp);
      }
      if (op == 0) {
        // '*' with 1 to 3 digits (0-32) and an optional ranking letter: proximity.
        long digits = 0;
        int value = 0;
        while (digits < n - 1 && digits < 4 && c.digit(pos + (1 + digits) * w) >= 0)
          value = value * 10 + c.digit(pos + (1 + digits) * w), ++digits;
        long rest = n - 1 - digits;
        if (digits >= 1 && digits <= 3 && value <= 32 &&
            (rest == 0 || (rest == 1 && c.rankLetter(q - w)))) {
          setOperator(el, VLT_PF_PROX, 'D');
          el->Operator.op_dlmno = static_cast<int16_t>(value);
          if (rest == 1) el->rankMode = static_cast<uint8_t>(c.single(q - w));
          return takeOptions(c, q, end, el, next, gsp);
        }
      }
    }
    if (q - pos > 0x7FFF) return vlt_SetError(gsp, 101, 1124);
    initWordTerm(el, 'W', c.cp);
    el->winfoX.wordp = pos;
    el->winfoX.wordlen = static_cast<int16_t>(q - pos);
    runEnd = q;
  }
  if (takeOptions(c, runEnd, end, el, next, gsp) != 0) {
    freeOwnedRanges(el);
    return gsp->retcode;
  }
  return 0;
}

// ---- Order-string tokenizer --------------------------------------------------------------------

namespace {

bool isDigitByte(vlt_uchar b) { return b >= '0' && b <= '9'; }

// Reads the digits at *p (at least one), saturating at 0x7FFFFFFF.
int64_t readDigits(vlt_uchar **p, vlt_uchar *end) {
  int64_t v = 0;
  while (*p < end && isDigitByte(**p)) {
    if (v < 0x7FFFFFFF) v = v * 10 + (**p - '0');
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    ++*p;
  }
  return v;
}

}  // namespace

int vlt_OrderToken(vlt_uchar *pos, vlt_uchar *end, VLT_POSTFIX *el, vlt_uchar **next, VLT_CPDESC,
                   const VltQuerySource *, VLT_STATUS *gsp) {
  std::memset(el, 0, sizeof *el);
  el->itemNo = -1;
  while (pos < end && *pos <= 0x20) ++pos;
  *next = pos;
  if (pos >= end) {
    el->kind = VLT_PF_END;
    return 0;
  }
  vlt_uchar b = *pos;
  if (b == '!') {
    el->kind = VLT_PF_TERM;
    el->whole_doc = 'Y';
    *pos = '#';
    return 0;
  }
  if (isDigitByte(b)) {
    vlt_uchar *p = pos;
    int64_t v = readDigits(&p, end);
    el->kind = VLT_PF_TERM;
    el->itemNo = static_cast<int32_t>(v - 1);
    *next = p;
    return 0;
  }
  vlt_uchar *p = pos + 1;
  switch (b) {
    case '*':
      setOperator(el, VLT_PF_AND, 'A');
      if (p < end && isDigitByte(*p)) {
        // '*' followed directly by digits is the proximity operator when an operand follows it;
        // before the end, an operator or ')' the digits are the operand of an AND ("1*2").
        vlt_uchar *d = p;
        int64_t v = readDigits(&d, end);
        vlt_uchar *look = d;
        if (look < end && (*look == 'S' || *look == 'F')) ++look;
        while (look < end && *look <= 0x20) ++look;
        if (look < end && (isDigitByte(*look) || *look == '(' || *look == '!')) {
          setOperator(el, VLT_PF_PROX, 'D');
          el->Operator.op_dlmno = static_cast<int16_t>(v > 0x7FFF ? 0x7FFF : v);
          p = d;
        } else {
          *next = p;
          return 0;
        }
      }
      break;
    case '+': setOperator(el, VLT_PF_OR, 'O'); break;
    case '-': setOperator(el, VLT_PF_NOT, 'N'); break;
    case '#': setOperator(el, VLT_PF_SPECNOT, 'N'); break;
    case '(': el->kind = VLT_PF_OPEN; break;
    case ')': el->kind = VLT_PF_CLOSE; break;
    default: return vlt_SetError(gsp, 102, 1165);
  }
  if (p < end && (*p == 'S' || *p == 'F')) el->rankMode = *p++;
  *next = p;
  return 0;
}

// ---- Parser ------------------------------------------------------------------------------------

namespace {

// A growable array of elements.
struct Elements {
  VLT_POSTFIX *a = nullptr;
  int n = 0;
  int cap = 0;
  bool push(const VLT_POSTFIX &el, int first, int step) {
    if (n == cap) {
      // Grows by `step` elements, or by half when that is more, so long programs are not
      // copied over and over.
      int64_t want = cap == 0 ? first : static_cast<int64_t>(cap) + (cap / 2 > step ? cap / 2 : step);
      if (want > 0x7FFFFFF) return false;
      void *g = std::realloc(a, static_cast<size_t>(want) * sizeof(VLT_POSTFIX));
      if (!g) return false;
      a = static_cast<VLT_POSTFIX *>(g);
      cap = static_cast<int>(want);
    }
    a[n++] = el;
    return true;
  }
};

}  // namespace

int vlt_ParseQuery(vlt_uchar *text, int length, VLT_POSTFIX **program, int *count, VLT_CPDESC desc,
                   const VltQuerySource *src, VltTokenizer tokenizer, VLT_STATUS *gsp) {
  *program = nullptr;
  *count = 0;
  if (length < 0) length = 0;
  Elements out, stack;
  VLT_POSTFIX bottom;
  std::memset(&bottom, 0, sizeof bottom);
  bottom.kind = VLT_PF_START;
  bottom.itemNo = -1;
  if (!stack.push(bottom, 100, 64)) return vlt_SetError(gsp, 11, 1128);
  vlt_uchar *end = text + length;
  vlt_uchar *pos = text;
  int prev = VLT_PF_START;
  int depth = 0;
  int rc = 0;
  // Invariant (4): a token advances or is followed by one that does.
  int64_t budget = 2 * static_cast<int64_t>(length) + 4;
  for (;;) {
    VLT_POSTFIX tok;
    vlt_uchar *next = pos;
    if (--budget < 0) {
      rc = vlt_SetError(gsp, 104, 1130);
      break;
    }
    if (tokenizer(pos, end, &tok, &next, desc, src, gsp) != 0) {
      rc = gsp->retcode;
      break;
    }
    if (tok.kind == VLT_PF_OPEN) ++depth;
    if (tok.kind == VLT_PF_CLOSE) --depth;
    if (depth < 0) {
      freeOwnedRanges(&tok);
      rc = vlt_SetError(gsp, 103, 1129);
      break;
    }
    if (!sequenceAllowed(prev, tok.kind)) {
      freeOwnedRanges(&tok);
      rc = vlt_SetError(gsp, 104, 1130);
      break;
    }
    int entry = -1;
    while (stack.n > 0) {
      int top = stack.a[stack.n - 1].kind;
      entry = top >= 0 && top <= 9 ? kPrecedence[top][tok.kind] : 2;
      if (entry == 2) break;
      if (entry < 0) break;
      VLT_POSTFIX popped = stack.a[--stack.n];
      if (entry == 0) break;
      if (outputKind(popped.kind)) {
        if (popped.kind != VLT_PF_TERM) popped.operands = 2;
        if (!out.push(popped, 64, 64)) {
          freeOwnedRanges(&popped);
          rc = vlt_SetError(gsp, 11, 1131);
          break;
        }
      }
    }
    if (rc != 0) {
      freeOwnedRanges(&tok);
      break;
    }
    if (entry == 2) {
      freeOwnedRanges(&tok);
      rc = vlt_SetError(gsp, 104, 1130);
      break;
    }
    if (entry != 0) {
      if (!stack.push(tok, 100, 64)) {
        freeOwnedRanges(&tok);
        rc = vlt_SetError(gsp, 11, 1132);
        break;
      }
    }
    if (tok.kind == VLT_PF_END) {
      if (depth > 0) {
        rc = vlt_SetError(gsp, 103, 1133);
      } else if (stack.n != 0) {
        rc = vlt_SetError(gsp, 104, 1134);
      } else if (out.n == 1) {
        VLT_POSTFIX orOne;
        std::memset(&orOne, 0, sizeof orOne);
        orOne.itemNo = -1;
        setOperator(&orOne, VLT_PF_OR, 'O');
        orOne.operands = 1;
        if (!out.push(orOne, 64, 64)) rc = vlt_SetError(gsp, 11, 1131);
      }
      break;
    }
    prev = tok.kind;
    pos = next;
  }
  for (int i = 0; i < stack.n; ++i) freeOwnedRanges(&stack.a[i]);
  std::free(stack.a);
  *program = out.a;
  *count = out.n;
  return rc;
}
