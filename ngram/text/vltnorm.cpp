// Text and word normalisation.
//
// Document text (vlt_NormalizeText) is cut into pieces at the descriptor's line feed; each piece
// is trimmed, empty pieces are skipped, a blank separates two pieces when a single-width letter
// meets the boundary, a full stop that ends a piece without such a blank becomes the sentence-end
// class 9, and the piece is converted with the first converter table (offset vectors, shift state
// carried, the next piece as the cursor where a voiced mark may be found).
// Invariants:
//   (1) the output buffer's size is computed in 64 bits and refused (11/1123) when it would not
//       fit an int, so no size wraps;
//   (2) nothing is written past a caller's capacity: a word that does not fit is 101/1124, a
//       back-conversion 101/1125 (1632 in the export), the final shift-in included;
//   (3) a code-page index outside 1-36 never reaches a converter (108).
#include "ngram/text/vltnorm.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ngram/base/vlttrace.h"

namespace {

// Pages 10-14 are the double-byte host pages with a shift state, 15 and 25-33 the single-byte
// EBCDIC ones. Document text takes the trimmed shift state for both kinds, but only 10-14 hand it
// to the converter.
bool hostPage(int cp) { return (cp >= 10 && cp <= 15) || (cp >= 25 && cp <= 33); }
bool hostShiftPage(int cp) { return cp >= 10 && cp <= 14; }

// The first byte of a piece, classified alone, is a letter (code page 34: its first character,
// and not a full-width form).
bool letterAt(VLT_CPDESC d, const vlt_uchar *p, const vlt_uchar *end, int shift) {
  // A copy, so that this look ahead leaves the caller's shift state as it was.
  int s = shift;
  const vlt_uchar *next;
  if (d.b[1] == 34) {
    // EF BC and EF BD lead the UTF-8 sequences of U+FF00 to U+FF7F, so a full-width A (EF BC A1)
    // does not count as a letter here.
    if (end - p >= 2 && p[0] == 0xEF && (p[1] == 0xBC || p[1] == 0xBD)) return false;
    return vlt_CpCharKind(d, p, end, nullptr, nullptr, false, &s, &next) == 'A';
  }
  // The end is p + 1, so the lead byte of a double-byte character is judged without its trail
  // byte.
  return vlt_CpCharKind(d, p, p + 1, nullptr, nullptr, false, &s, &next) == 'A';
}

}  // namespace

// Pieces are appended one after another; len, shift and the prev values carry the state from one
// to the next. After a failure *outbuf still belongs to the caller. The offset vectors receive
// pointers into this buffer, so growing or freeing it later invalidates them.
int vlt_NormalizeText(const vlt_uchar *text, int length, VLT_CPDESC desc, int flags,
                      vlt_uchar **outbuf, int *outlen, VLT_OFFVEC *v1, VLT_OFFVEC *v2,
                      VLT_STATUS *gsp) {
  if (outlen) *outlen = 0;
  int cp = desc.b[1];
  if (!vlt_ValidCodePage(cp)) return vlt_SetError(gsp, 108, 1123), 0;
  int w = vlt_CharWidth(desc);
  if (length < 0) length = 0;
  // The cast comes before the multiplication: 1,000,000,000 bytes at width 3 give 3,000,000,016,
  // which the next line refuses, where an int would have overflowed.
  int64_t size = static_cast<int64_t>(length) * w + 16;  // invariant 1
  if (size > 0x7FFFFFF0) return vlt_SetError(gsp, 11, 1123), 0;
  // The result goes to nb first: when realloc fails, the old block is still valid and *outbuf
  // still points to it.
  void *nb = std::realloc(*outbuf, static_cast<size_t>(size));
  if (!nb) return vlt_SetError(gsp, 11, 1123), 0;
  *outbuf = static_cast<vlt_uchar *>(nb);
  vlt_uchar *out = *outbuf;
  int cap = static_cast<int>(size);
  int len = 0;
  const vlt_uchar *end = text + length;
  const vlt_uchar *p = text;
  int shift = 0;
  if (length > 0 && (flags & VLT_TRIM_START)) {
    const vlt_uchar *f, *l;
    int s = 0;
    vlt_TrimBlanks(text, end, desc, VLT_TRIM_START, &f, &l, &s);
    // A text without content puts p at the end, so the loop is skipped and the answer is 0.
    p = f ? f : end;
    shift = s;
  }
  vlt_uchar delim = desc.b[6];
  vlt_uchar prevLastByte = 0;
  vlt_uchar prevLastChar[3] = {0, 0, 0};
  bool havePrev = false;
  int prevShift = 0;
  while (p < end) {
    const vlt_uchar *pieceEnd = p;
    if (delim) {
      while (pieceEnd < end && *pieceEnd != delim) ++pieceEnd;
    } else {
      // Without a delimiter in the descriptor, the whole rest of the text is one piece.
      pieceEnd = end;
    }
    const vlt_uchar *next = pieceEnd < end ? pieceEnd + 1 : end;
    // The start of the next piece is trimmed here already, which is why the trim of a piece below
    // leaves out VLT_TRIM_START.
    if (next < end && (flags & VLT_TRIM_START)) {
      const vlt_uchar *f, *l;
      int s = 0;
      vlt_TrimBlanks(next, end, desc, VLT_TRIM_START, &f, &l, &s);
      next = f ? f : end;
    }
    const vlt_uchar *first, *last;
    int trimShift = shift;
    vlt_TrimBlanks(p, pieceEnd, desc, flags & ~VLT_TRIM_START, &first, &last, &trimShift);
    // An empty piece leaves shift, len and the prev values alone, so the boundary test compares
    // the nearest pieces that have content.
    if (!first) {
      p = next;
      continue;
    }
    if (hostPage(cp)) shift = trimShift;
    if (len > 0) {
      // A letter at the start of the new piece is enough for a blank; otherwise the end of the
      // previous piece decides.
      bool insert = letterAt(desc, first, last, shift);
      if (!insert && havePrev) {
        if (cp == 34) {
          // The class is read from the last internal character written; the raw bytes kept in
          // prevLastChar rule out the full-width forms, as letterAt does for the start.
          insert = vlt_IsLetterClass(out + len - w, w) &&
                   !(prevLastChar[0] == 0xEF && (prevLastChar[1] == 0xBC || prevLastChar[1] == 0xBD));
        } else {
          int s = prevShift;
          const vlt_uchar *nx;
          vlt_uchar ch[6];
          // The last byte may look like a letter and yet be the trail byte of a double-byte
          // character. Converting it alone and comparing it with the last character written tells
          // the two apart: 0x41 as a Shift-JIS trail byte would give A, but the output ends in a
          // different character.
          insert = vlt_CpCharKind(desc, &prevLastByte, &prevLastByte + 1, nullptr, nullptr, false, &s, &nx) == 'A' &&
                   vlt_PutCpChar(desc, ch, prevLastByte) == w && std::memcmp(ch, out + len - w, static_cast<size_t>(w)) == 0;
        }
      }
      // The blank uses the room of the dropped delimiter: pieces ab and cd at width 2 come from 5
      // input bytes, so the buffer has 26 bytes and the output needs 10.
      if (insert && len + w <= cap) {
        vlt_uchar ch[6];
        if (vlt_PutCpChar(desc, ch, desc.b[5]) == w) {
          std::memcpy(out + len, ch, static_cast<size_t>(w));
          len += w;
        }
      }
      // After an inserted blank the last character is that blank, so the full stop before it keeps
      // its class. This runs only when another piece with content follows; a full stop ending the
      // whole text is not changed here.
      if (vlt_CompareCpChar(desc, out + len - w, desc.b[4]) == 0)
        out[len - 1] = VLT_CLS_SENTENCE_END;
    }
    VltConvArgs a;
    a.src = first;
    a.end = last;
    const vlt_uchar *cursor = next;
    a.cursor = &cursor;
    a.cursorEnd = end;
    a.ctlBlank = (flags & VLT_CTL_BLANK) != 0;
    a.out = out;
    a.cap = cap;
    a.len = len;
    a.vec1 = v1;
    a.vec2 = v2;
    a.shift = hostShiftPage(cp) ? shift : 0;
    int rc = vlt_CpToInternal(desc, a);
    if (rc != 0) return vlt_SetError(gsp, 11, 1123), 0;
    len = a.len;
    shift = a.shift;
    prevShift = shift;
    prevLastByte = last[-1];
    // Reading w bytes back from last stays inside the piece only if it is that long; the zeros set
    // otherwise match no full-width form.
    if (last - first >= w) std::memcpy(prevLastChar, last - w, 2);
    else prevLastChar[0] = prevLastChar[1] = 0;
    havePrev = true;
    // If the converter took a mark from the next piece, the cursor lies beyond next; going on from
    // there keeps that mark from being converted twice.
    p = cursor > next ? cursor : next;
  }
  // count ends at capacity, so a reader can walk the whole vector without knowing how far the
  // conversion came.
  for (VLT_OFFVEC *v : {v1, v2})
    if (v && v->outpos)
      while (v->count < v->capacity) v->outpos[v->count++] = out + len;
  if (outlen) *outlen = len;
  return len;
}

// A null, empty or blank-only word is a success of length 0. Otherwise the trim supplies both the
// bounds and the starting shift state, and the flags choose the converter.
int vlt_NormalizeWord(VLT_CPDESC desc, const vlt_uchar *word, int length, vlt_uchar *out, int cap,
                      int *outlen, int flags, VLT_STATUS *gsp) {
  if (outlen) *outlen = 0;
  if (!vlt_ValidCodePage(desc.b[1])) return vlt_SetError(gsp, 108, 1124);
  const vlt_uchar *first = nullptr, *last = nullptr;
  int shift = 0;
  if (word && length > 0) vlt_TrimBlanks(word, word + length, desc, flags, &first, &last, &shift);
  if (!first) {
    if (out && cap > 0) out[0] = 0;
    return 0;
  }
  VltConvArgs a;
  a.src = first;
  a.end = last;
  a.ctlBlank = (flags & VLT_CTL_BLANK) != 0;
  a.out = out;
  // A null out gets capacity 0, whatever cap says.
  a.cap = out ? cap : 0;
  a.shift = hostShiftPage(desc.b[1]) ? shift : 0;
  int rc = (flags & VLT_NO_POSITIONS) ? vlt_CpToInternalNoMap(desc, a) : vlt_CpToInternal(desc, a);
  if (rc != 0) return vlt_SetError(gsp, 101, 1124);
  if (outlen) *outlen = a.len;
  return 0;
}

int vlt_UnnormalizeWord(VLT_CPDESC desc, const vlt_uchar *in, int length, vlt_uchar *out, int cap,
                        int *outlen, int flags, VLT_STATUS *gsp, int errcode) {
  if (outlen) *outlen = 0;
  int cp = desc.b[1];
  if (!vlt_ValidCodePage(cp)) return vlt_SetError(gsp, 108, errcode);
  int produced = 0, shift = 0;
  int rc = vlt_InternalToCp(desc, in, length > 0 ? length : 0, flags & VLT_NO_POSITIONS, out, cap,
                            &produced, &shift);
  if (rc != 0) return vlt_SetError(gsp, 101, errcode);
  // The closing shift-in is one byte more than the converter produced: with cap 5 and 5 bytes
  // produced, the call fails with 101 although the conversion itself fitted.
  if (shift && hostShiftPage(cp)) {
    if (produced >= cap) return vlt_SetError(gsp, 101, errcode);  // invariant 2
    out[produced++] = 0x0F;
  }
  if (outlen) *outlen = produced;
  return 0;
}

// ---- Item keys ---------------------------------------------------------------------------------

int vlt_PutItemHead(int itemNo, int width, vlt_uchar *out) {
  // Low byte of the number first, class byte last, with a zero between them at width 3: item 5
  // gives 05 00 and the class.
  out[0] = static_cast<vlt_uchar>(itemNo & 0xFF);
  if (width == 3) out[1] = 0;
  out[width - 1] = VLT_CLS_ITEM_HEAD;
  return width;
}

int vlt_PutItemTail(int itemNo, int width, vlt_uchar *out) {
  out[0] = static_cast<vlt_uchar>(itemNo & 0xFF);
  if (width == 3) out[1] = 0;
  out[width - 1] = VLT_CLS_ITEM_TAIL;
  return width;
}

// The top bit of the first byte tells the two lengths apart. Item 5 gives 05 and the class; item
// 300 (0x012C) gives 81, the class and 2C. At another width nothing is written.
int vlt_PutNumItemHead(int itemNo, int width, vlt_uchar *out) {
  if (width != 2) return 0;
  if (itemNo >= 0 && itemNo < 128) {
    out[0] = static_cast<vlt_uchar>(itemNo);
    out[1] = VLT_CLS_NUM_ITEM_HEAD;
    return 2;
  }
  out[0] = static_cast<vlt_uchar>(0x80 | ((itemNo >> 8) & 0x7F));
  out[1] = VLT_CLS_NUM_ITEM_HEAD;
  out[2] = static_cast<vlt_uchar>(itemNo & 0xFF);
  return 3;
}

// The key is head, normalised text, tail: three characters at width 2 give 2 + 6 + 2 = 10 bytes.
// *keylen stays 0 on failure.
int vlt_MakeCharItemKey(int itemNo, const vlt_uchar *text, int length, VLT_CPDESC desc,
                        vlt_uchar *buf, int bufsize, int *keylen, VLT_STATUS *gsp) {
  if (keylen) *keylen = 0;
  int w = vlt_CharWidth(desc);
  if (!buf || bufsize < 2 * w) return vlt_SetError(gsp, 101, 1124);
  std::memset(buf, 0, static_cast<size_t>(bufsize));
  vlt_PutItemHead(itemNo, w, buf);
  int n = 0;
  // Two widths are held back, one for the head and one for the tail, so the tail fits after the
  // longest accepted word. Empty text gives head and tail alone.
  int rc = vlt_NormalizeWord(desc, text, length, buf + w, bufsize - 2 * w, &n, VLT_WORD_FLAGS, gsp);
  if (rc != 0) return rc;
  vlt_PutItemTail(itemNo, w, buf + w + n);
  if (keylen) *keylen = w + n + w;
  return 0;
}

int vlt_MakeNumItemKey(const void *value, int itemNo, int width, vlt_uchar *buf) {
  int h = vlt_PutNumItemHead(itemNo, width, buf);
  if (h == 0) return 0;
  uint64_t bits;
  std::memcpy(&bits, value, 8);
  // Makes byte order follow numeric order: a negative value is inverted whole, another only gets
  // its top bit set. 1.0 (3FF0...) becomes BFF0..., -1.0 (BFF0...) becomes 400FFF... and -2.0
  // (C000...) becomes 3FFFFF..., the lowest of the three.
  if (bits >> 63) bits = ~bits;
  else bits |= uint64_t(1) << 63;
  vlt_uchar v[8];
  // Most significant byte first, whatever the byte order of the machine.
  for (int i = 0; i < 8; ++i) v[i] = static_cast<vlt_uchar>(bits >> (56 - 8 * i));
  // Trailing zero bytes are dropped, so 1.0 keeps only BF F0.
  int n = 8;
  while (n > 0 && v[n - 1] == 0) --n;
  std::memcpy(buf + h, v, static_cast<size_t>(n));
  int len = h + n;
  // The length is made even. The longest key, a 3-byte head and 8 value bytes, grows from 11 to
  // the 12 bytes the buffer must hold.
  if (len % 2) buf[len++] = 0;
  return len;
}

// ---- Exports --------------------------------------------------------------------------------

namespace {

// The -1 for other modes makes both exports report 2/1633.
int modeFlags(int mode) { return mode == 0 ? VLT_TEXT_FLAGS : mode == 3 ? VLT_WORD_FLAGS : -1; }

// Runs before the arguments are checked, so the word is dumped only if it is non-null and its
// length positive.
void traceWordCall(const char *name, unsigned char codepage, const char *word, int wordlen,
                   const char *outbuf, int outsize, int mode, const VLT_STATUS *gsp) {
  if (!vlt_Tracing()) return;
  vlt_TraceBanner(name, "start");
  vlt_Trace(nullptr, "codepage", &codepage, 1);
  if (word && wordlen > 0) vlt_Trace(nullptr, "word", word, wordlen);
  vlt_Trace(nullptr, "wordlen", &wordlen, 4);
  vlt_Trace(nullptr, "outbuf", &outbuf, 4);
  vlt_Trace(nullptr, "outsize", &outsize, 4);
  vlt_Trace(nullptr, "mode", &mode, 4);
  vlt_Trace(nullptr, "gsp", &gsp, 4);
}

void traceWordEnd(const char *name, const char *outbuf, const int *outlen, const VLT_STATUS *gsp) {
  if (!vlt_Tracing()) return;
  vlt_TraceBanner(name, "end");
  if (outlen) {
    vlt_Trace(nullptr, "*outlen", outlen, 4);
    if (outbuf && *outlen > 0) vlt_Trace(nullptr, "outbuf", outbuf, *outlen);
  }
  vlt_TraceStatus(gsp);
}

}  // namespace

// The mode is tested before the code page, so a call with both wrong reports 2/1633. The page is
// tested here to report 1630, where vlt_NormalizeWord would give 1124. *outlen is written on
// success only.
extern "C" void VLTnormalizeWord(unsigned char codepage, const char *word, int wordlen, char *outbuf,
                                 int outsize, int *outlen, int mode, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  traceWordCall("VLTnormalizeWord", codepage, word, wordlen, outbuf, outsize, mode, gsp);
  vlt_StatusClear(gsp);
  int flags = modeFlags(mode);
  if (flags < 0) {
    vlt_SetError(gsp, 2, 1633);
  } else if (!vlt_ValidCodePage(codepage)) {
    vlt_SetError(gsp, 108, 1630);
  } else {
    int n = 0;
    if (vlt_NormalizeWord(vlt_MakeCpDesc(codepage), reinterpret_cast<const vlt_uchar *>(word), wordlen,
                          reinterpret_cast<vlt_uchar *>(outbuf), outsize, &n, flags, gsp) == 0 &&
        outlen)
      *outlen = n;
  }
  traceWordEnd("VLTnormalizeWord", outbuf, outlen, gsp);
}

// Takes the same course as VLTnormalizeWord, with 1631 for a bad page; the 1632 handed down
// replaces the default 1125.
extern "C" void VLTunnormalizeWord(unsigned char codepage, const char *word, int wordlen, char *outbuf,
                                   int outsize, int *outlen, int mode, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  traceWordCall("VLTunnormalizeWord", codepage, word, wordlen, outbuf, outsize, mode, gsp);
  vlt_StatusClear(gsp);
  int flags = modeFlags(mode);
  if (flags < 0) {
    vlt_SetError(gsp, 2, 1633);
  } else if (!vlt_ValidCodePage(codepage)) {
    vlt_SetError(gsp, 108, 1631);
  } else {
    int n = 0;
    if (vlt_UnnormalizeWord(vlt_MakeCpDesc(codepage), reinterpret_cast<const vlt_uchar *>(word), wordlen,
                            reinterpret_cast<vlt_uchar *>(outbuf), outsize, &n, flags, gsp, 1632) == 0 &&
        outlen)
      *outlen = n;
  }
  traceWordEnd("VLTunnormalizeWord", outbuf, outlen, gsp);
}
