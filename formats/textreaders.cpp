// The UTF-8, UCS-2 and double-byte text readers.
//
// Common line rule: a line feed right after a line feed closes the paragraph (parser's language
// and CCSID, section 1) and is then written as the first byte of the next one; carriage returns
// are dropped; other control characters become blanks. Every reader closes the last paragraph at
// the end of the data. Reads never pass the data's end: a UTF-8 lead byte at the end is written
// alone, an odd UCS-2 byte at the end is dropped, and a byte-order mark counts only at offset 0.
#include "formats/textreaders.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/base/coding.h"
#include "formats/parser.h"
#include "formats/parserbuffer.h"
#include "formats/textinput.h"
#include "services/records/config.h"
#include "services/records/string.h"

namespace {

const unsigned long kUcs2Chunk = 10000;
// The staging area of the UTF-8 reader for runs that do not fit the output's room.
const unsigned long kStaging = 4096;

// Bytes the UTF-8 reader takes over as they are: 0x20 to 0xBF.
inline bool plainByte(unsigned b) { return b - 0x20 < 0xA0; }

// Whether byte b (`before` the byte ahead of it, `after` the one behind it, -1 when unknown)
// goes over in a run, one byte for one: a plain byte; a line feed that does not follow another;
// a lead byte (0xC0 up) whose next byte is plain (the lead byte takes it along unexamined, and
// it would pass unchanged anyway); a control byte other than zero, line feed and carriage
// return (it becomes a blank). Everything else is left to the byte-by-byte rules.
inline bool passesInRun(unsigned b, int before, int after) {
  if (plainByte(b)) return true;
  if (b == 0x0A) return before != 0x0A;
  if (b >= 0xC0) return after >= 0 && plainByte(static_cast<unsigned>(after));
  return b != 0 && b != 0x0D;
}

// The byte a byte of a run becomes: control bytes become blanks.
inline unsigned char runByte(unsigned b) { return static_cast<unsigned char>(b < 0x20 && b != 0x0A ? 0x20 : b); }

// Copies the run of bytes from p[0] (of n) that go over one for one (passesInRun; `previous` is
// the byte handled before p[0]) to `to`, control bytes as blanks, and returns its length. With
// SSE2 sixteen bytes are classified at once against the bytes before and behind them, so that
// single line ends, tabs and whole UTF-8 characters do not end the run.
unsigned long passingCopy(const unsigned char *p, unsigned long n, int previous, unsigned char *to) {
  if (n == 0) return 0;
  const unsigned b0 = p[0];
  if (!passesInRun(b0, previous, n > 1 ? p[1] : -1)) return 0;
  to[0] = runByte(b0);
  unsigned long k = 1;
#if defined(__SSE2__)
  // Unsigned order as signed order: bytes biased by 0x80.
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i belowPlain = _mm_set1_epi8(static_cast<char>((0x20 ^ 0x80) - 1));
  const __m128i fromLead = _mm_set1_epi8(static_cast<char>(0xC0 ^ 0x80));
  const __m128i lf = _mm_set1_epi8(0x0A);
  const __m128i cr = _mm_set1_epi8(0x0D);
  const __m128i zero = _mm_setzero_si128();
  const __m128i blank = _mm_set1_epi8(0x20);
  const __m128i firstPlain = _mm_set1_epi8(0x20);
  while (n - k >= 17) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
    // The common case first: sixteen bytes of 0x20 to 0x7F and single line feeds go over
    // unchanged (as signed bytes, 0x80 up and the control bytes are below 0x20).
    const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, firstPlain)));
    const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
    if (low == lfs && (lfs & (lfs << 1 | (p[k - 1] == 0x0A ? 1u : 0u))) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), x);
      k += 16;
      continue;
    }
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k - 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k + 1));
    const __m128i sx = _mm_xor_si128(x, bias);
    const __m128i sa = _mm_xor_si128(after, bias);
    const __m128i lead = _mm_cmpgt_epi8(sx, _mm_sub_epi8(fromLead, _mm_set1_epi8(1)));
    const __m128i control = _mm_cmplt_epi8(sx, _mm_add_epi8(belowPlain, _mm_set1_epi8(1)));
    const __m128i plain = _mm_andnot_si128(_mm_or_si128(lead, control), _mm_set1_epi8(-1));
    const __m128i plainAfter = _mm_and_si128(_mm_cmpgt_epi8(sa, belowPlain), _mm_cmplt_epi8(sa, fromLead));
    const __m128i isLf = _mm_cmpeq_epi8(x, lf);
    const __m128i single = _mm_andnot_si128(_mm_cmpeq_epi8(before, lf), isLf);
    const __m128i special = _mm_or_si128(_mm_or_si128(isLf, _mm_cmpeq_epi8(x, cr)), _mm_cmpeq_epi8(x, zero));
    const __m128i blanked = _mm_andnot_si128(special, control);
    const __m128i pass = _mm_or_si128(_mm_or_si128(plain, single), _mm_or_si128(_mm_and_si128(lead, plainAfter), blanked));
    const __m128i out = _mm_or_si128(_mm_andnot_si128(blanked, x), _mm_and_si128(blanked, blank));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), out);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(pass));
    if (mask != 0xFFFF) return k + static_cast<unsigned long>(__builtin_ctz(~mask));
    k += 16;
  }
#endif
  for (; k < n; ++k) {
    const unsigned b = p[k];
    if (!passesInRun(b, p[k - 1], k + 1 < n ? p[k + 1] : -1)) break;
    to[k] = runByte(b);
  }
  return k;
}

void close(QSXParser &parser, QSXParserBuffer &output) {
  output.endParagraph(parser.get_language(), parser.get_CCSID(), 1);
}

} // namespace

int readUtf8Text(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output) {
  QSXTextInput in(input);
  int previous = 0;
  unsigned char staging[kStaging];
  for (;;) {
    // Runs of bytes that go over one for one (passesInRun) are copied straight into the output's
    // room, or through a staging area when the room is short.
    const unsigned char *p = nullptr;
    const unsigned long n = in.contiguous(p);
    if (n) {
      unsigned long room = 0;
      unsigned char *to = output.writeArea(room);
      unsigned long k;
      if (room >= n || room >= kStaging) {
        k = passingCopy(p, n < room ? n : room, previous, to);
        output.wrote(k);
      } else {
        k = passingCopy(p, n < kStaging ? n : kStaging, previous, staging);
        (void)output.Put(reinterpret_cast<const char *>(staging), k);
      }
      if (k) {
        previous = p[k - 1];
        in.skip(k);
        continue;
      }
    }
    int c = in.get();
    if (c < 0) break;
    if (c >= 0xC0) { // a lead byte takes the next byte along, unexamined
      output.putChar(static_cast<unsigned char>(c));
      int next = in.get();
      if (next >= 0) output.putChar(static_cast<unsigned char>(next));
      previous = c;
      continue;
    }
    if (c >= 0x80) {
      output.putChar(static_cast<unsigned char>(c));
      previous = c;
      continue;
    }
    if (c == 0x0D) continue;
    if (c == 0x0A && previous == 0x0A) close(parser, output);
    else if (c != 0x0A && (c < 0x20 || c == 0x1A)) c = 0x20;
    output.putChar(static_cast<unsigned char>(c));
    previous = c;
  }
  close(parser, output);
  return 0;
}

int readUcs2Text(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output) {
  unsigned char chunk[kUcs2Chunk + 1];
  bool first = true, little = false;
  unsigned previous = 0;
  unsigned long carry = 0; // an odd byte kept for the next chunk
  for (;;) {
    unsigned long got = input.getBytes(chunk + carry, kUcs2Chunk - carry);
    unsigned long n = carry + got;
    if (n < 2) break; // an odd byte at the end is dropped
    unsigned long at = 0;
    if (first) {
      first = false;
      if (chunk[0] == 0xFE && chunk[1] == 0xFF) {
        parser.set_CCSID(QSX_CCSID_UCS2_BIG_ENDIAN);
        at = 2;
      } else if (chunk[0] == 0xFF && chunk[1] == 0xFE) {
        parser.set_CCSID(QSX_CCSID_UCS2_LITTLE_ENDIAN);
        little = true;
        at = 2;
      } else {
        parser.set_CCSID(QSX_CCSID_UCS2_BIG_ENDIAN);
      }
    }
    for (; at + 1 < n; at += 2) {
      unsigned u = little ? (chunk[at] | chunk[at + 1] << 8) : (chunk[at] << 8 | chunk[at + 1]);
      if (u == 0x0D) continue;
      if (u == 0x0A && previous == 0x0A) close(parser, output);
      else if (u != 0x0A && (u < 0x20 || u == 0x1A)) u = 0x20;
      output.putChar(static_cast<unsigned char>(little ? u & 0xFF : u >> 8));
      output.putChar(static_cast<unsigned char>(little ? u >> 8 : u & 0xFF));
      previous = u;
    }
    carry = n - at;
    if (carry) chunk[0] = chunk[at];
    if (got == 0) break;
  }
  close(parser, output);
  return 0;
}

int readDbcsText(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output) {
  const QSXDbcsCodePage *dbcs = isCodePageDbcs(parser.get_CCSID());
  if (!dbcs) { // a failed read never keeps the ready reason: the code page is unknown here
    parser.set_reason("CD250");
    return 1;
  }
  bool ebcdic = dbcs->ebcdicMixed != 0;
  const int lineEnd = ebcdic ? 0x15 : 0x0A;
  QSXTextInput in(input);
  int previous = ebcdic ? 0x40 : 0x20;
  bool doubleByte = false;
  for (int c; (c = in.get()) >= 0;) {
    if (ebcdic && c == 0x0E) doubleByte = true;
    else if (ebcdic && c == 0x0F) doubleByte = false;
    if (doubleByte || (ebcdic && c == 0x0F)) {
      output.putChar(static_cast<unsigned char>(c));
      continue;
    }
    if (c == 0x0D) {
      output.putChar(static_cast<unsigned char>(c));
      continue;
    }
    if (c == lineEnd && previous == lineEnd) {
      close(parser, output);
      previous = ebcdic ? 0x40 : 0x20;
      continue;
    }
    output.putChar(static_cast<unsigned char>(c));
    previous = c;
  }
  close(parser, output);
  return 0;
}
