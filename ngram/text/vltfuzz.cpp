// Fuzz entry of the code-page layer: random bytes through every page's converters (both tables,
// with a cursor and offset vectors, into a full and into a short output), the back-converter, the
// classifier and blank trimming. Answers 0; a fault shows as a crash or a sanitizer report.
#include <vector>

#include "ngram/text/vltchar.h"

// Each of the 38 page numbers gets four conversion passes, two tables by two output sizes, and the
// output of each pass feeds the back-converter and the scanners. The raw input then goes through
// the classifier and trimming once per page. Results are bound-checked, but return codes are
// ignored because random bytes may well be rejected.
int vltTextFuzzEntry(const uint8_t *data, size_t size) {
  if (size > 4096) size = 4096;
  const vlt_uchar *text = data;
  size_t half = size / 2;
  for (int cp = 0; cp <= 37; ++cp) {
    VLT_CPDESC desc = vlt_MakeCpDesc(cp);
    std::vector<vlt_uchar> out(size * 3 + 16);
    std::vector<vlt_uchar *> outpos(4);
    // Ascending positions; for size 90 they are 0, 30, 45 and 90, so the last lies past a.end but
    // still within cursorEnd.
    std::vector<const vlt_uchar *> srcpos = {text, text + size / 3, text + half, text + size};
    for (int table = 0; table < 2; ++table)
      for (int shortOut = 0; shortOut < 2; ++shortOut) {
        VLT_OFFVEC v{4, 0, outpos.data(), srcpos.data()};
        const vlt_uchar *cursor = text + half;
        VltConvArgs a;
        a.src = text;
        a.end = text + half;
        a.cursor = &cursor;
        a.cursorEnd = text + size;
        a.ctlBlank = table == 0;
        a.out = out.data();
        a.cap = shortOut ? static_cast<int>(half) : static_cast<int>(out.size());
        a.vec1 = &v;
        int rc = table == 0 ? vlt_CpToInternal(desc, a) : vlt_CpToInternalNoMap(desc, a);
        (void)rc;
        if (a.len < 0 || a.len > a.cap || cursor < text + half || cursor > text + size) __builtin_trap();
        // A position equal to the end of the output is allowed, and an entry still null also
        // passes.
        for (int i = 0; i < v.count; ++i)
          if (outpos[static_cast<size_t>(i)] > out.data() + a.len) __builtin_trap();
        std::vector<vlt_uchar> back(static_cast<size_t>(a.len) * 3 + 8);
        int blen = 0, shift = 0;
        // With a.len 100 the buffer holds 308 bytes, and the short pass offers 154 of them.
        int brc = vlt_InternalToCp(desc, out.data(), a.len, table ? 0x10 : 0, back.data(),
                                   static_cast<int>(back.size()) / (shortOut + 1), &blen, &shift);
        (void)brc;
        int w = cp == 34 ? 3 : 2;
        // The bound drops an incomplete last character, so the helpers get w readable bytes.
        for (int i = 0; i + w <= a.len; i += w) {
          vlt_ToSingleByte(desc, out.data() + i);
          vlt_IsFullStop(desc, out.data() + i);
          if (vlt_IsHangulCodePage(desc)) vlt_HangulCharKind(desc, out.data(), out.data() + i);
        }
        const vlt_uchar *pos = out.data(), *e = out.data() + a.len;
        while (pos < e) {
          const vlt_uchar *rs, *re, *nx;
          vlt_ScanAlnum(pos, e, w, &rs, &re, &nx);
          // Without progress the loop would never end.
          if (nx <= pos) break;
          pos = nx;
        }
        pos = out.data();
        vlt_SkipToBlank(desc, out.data(), &pos, e);
      }
    int shift = 0;
    const vlt_uchar *p = text, *end = text + size;
    while (p < end) {
      // Preset to end, so a call that leaves next unset finishes the walk.
      const vlt_uchar *next = end;
      int kind = vlt_CpCharKind(desc, p, end, nullptr, nullptr, true, &shift, &next);
      if (kind == 0 || next <= p || next > end) break;
      p = next;
    }
    const vlt_uchar *first, *last;
    // The classifier walk may have left a shifted state.
    shift = 0;
    vlt_TrimBlanks(text, text + size, desc, VLT_TEXT_FLAGS, &first, &last, &shift);
  }
  return 0;
}
