// Preparation of search terms.
//
// vlt_PrepareTerm turns the terms that parsing or condition conversion produced into what search
// execution works with: the internal word (normalised into one shared buffer when asked), case
// folding for an index or term that ignores case, mask characters in internal form (checked to be
// distinct and not letters or digits), and for word terms the Hangul alternatives, the scanner of
// the index's word rule, the start check and the stemmer. Ownership: the word buffer belongs to
// the caller; alternatives and stem work records belong to each term until vlt_HangulFreeAll and
// vlt_FreeTermWork.
#include "ngram/text/vltterm.h"

#include <cstdlib>
#include <cstring>

#include "ngram/text/vltnorm.h"
#include "ngram/text/vltstem.h"

void vlt_HangulFree(VLT_TERM *term) {
  if (!term) return;
  std::free(term->alternatives);
  term->alternatives = nullptr;
  term->altCount = 0;
}

void vlt_HangulFreeAll(VLT_TERM *terms, int count) {
  for (int i = 0; terms && i < count; ++i) vlt_HangulFree(&terms[i]);
}

int vlt_HangulPrepare(VLT_CPDESC desc, VLT_TERM *term, VLT_STATUS *gsp) {
  vlt_HangulFree(term);
  int cp = desc.b[1];
  if (!vlt_IsHangulCodePage(desc) || term->type != 'W' || !term->wordp || term->wordlen <= 0) return 0;
  int w = vlt_CharWidth(desc);
  int chars = term->wordlen / w;
  if (chars <= 0) return 0;
  int consider = term->precision >= 100 ? 1 : chars;
  bool any = false;
  for (int i = 0; i < consider; ++i) {
    const vlt_uchar *ch = term->wordp + i * w;
    any = any || vlt_IsPlainSyllable(cp, ch) || vlt_IsJoinedSyllable(cp, ch);
  }
  if (!any) return 0;
  VLT_ALTENTRY *list = static_cast<VLT_ALTENTRY *>(std::calloc(static_cast<size_t>(chars), sizeof(VLT_ALTENTRY)));
  if (!list) return vlt_SetError(gsp, 11, 1999);
  for (int i = 0; i < consider; ++i) {
    const vlt_uchar *ch = term->wordp + i * w;
    if (!vlt_IsPlainSyllable(cp, ch) && !vlt_IsJoinedSyllable(cp, ch)) continue;
    list[i].count = 1;
    vlt_OtherSyllableForm(cp, ch, list[i].slot[0].ch);
    list[i].slot[0].weight = static_cast<int16_t>(i == 0 ? 100 : 80);
  }
  term->alternatives = list;
  term->altCount = chars;
  return 0;
}

void vlt_FreeTermWork(VLT_TERM *terms, int count) {
  for (int i = 0; terms && i < count; ++i) {
    std::free(terms[i].stemWork);
    terms[i].stemWork = nullptr;
  }
}

int vlt_PrepareTerm(VLT_TERM *terms, int count, VLT_CPDESC desc, const uint8_t opts[4],
                    vlt_uchar **wordBuf, VLT_STATUS *gsp) {
  int w = vlt_CharWidth(desc);
  vlt_uchar *buf = nullptr;
  int64_t bufSize = 0, used = 0;
  if (wordBuf) {
    *wordBuf = nullptr;
    for (int i = 0; i < count; ++i)
      if ((terms[i].type == 'W' || terms[i].type == 'E') && terms[i].wordlen > 0)
        bufSize += static_cast<int64_t>(terms[i].wordlen) * w + w;
    if (bufSize > 0x7FFFFFF0) return vlt_SetError(gsp, 11, 1108);
    buf = static_cast<vlt_uchar *>(std::calloc(static_cast<size_t>(bufSize) + 16, 1));
    if (!buf) return vlt_SetError(gsp, 11, 1108);
    *wordBuf = buf;
  }
  bool foldIndex = (opts[2] & 1) != 0;
  for (int i = 0; i < count; ++i) {
    VLT_TERM &t = terms[i];
    t.keyBuilder = vlt_SetCharClass;
    t.classTest = vlt_IsCharClass;
    t.charWidth = static_cast<int16_t>(w);
    if (t.weight < 1) t.weight = 100;
    t.wordRule = opts[3];
    if ((t.type == 'W' || t.type == 'E') && t.wordp && t.wordlen > 0) {
      if (buf) {
        int cap = static_cast<int>(bufSize - used);
        int n = 0;
        if (vlt_NormalizeWord(desc, t.wordp, t.wordlen, buf + used, cap, &n, VLT_TEXT_FLAGS, gsp) != 0)
          return gsp->retcode;
        t.wordp = buf + used;
        t.wordlen = static_cast<int16_t>(n);
        used += n + w;
      }
      if (foldIndex || t.casesens == 'N') (void)vlt_IgnoreCase(t.wordp, t.wordlen, w);
    }
    if (t.mask[0] && t.mask[0] == t.mask[1]) return vlt_SetError(gsp, 111, 1109);
    for (int k = 0; k < 2; ++k) {
      if (!t.mask[k]) continue;
      static const vlt_uchar zero[6] = {0, 0, 0, 0, 0, 0};
      if (std::memcmp(t.maskInternal[k], zero, 6) == 0) (void)vlt_PutCpChar(desc, t.maskInternal[k], t.mask[k]);
      if (vlt_IsWordCharCp(desc, t.maskInternal[k])) return vlt_SetError(gsp, 111, 1110);
    }
    if (t.type == 'W') {
      if (!vlt_IsHangulCodePage(desc)) t.start_option = 0;
      if (vlt_HangulPrepare(desc, &t, gsp) != 0) return gsp->retcode;
      t.scanner = opts[3] == 1 ? vlt_ScanAlnum : vlt_ScanLetters;
      t.startCheck = vlt_HangulKindFunc(desc);
      if (t.stemming == 1) {
        t.stem = vlt_StemMatch;
        std::free(t.stemWork);
        t.stemWork = static_cast<VLT_STEMWORK *>(std::calloc(1, sizeof(VLT_STEMWORK)));
        if (!t.stemWork) return vlt_SetError(gsp, 11, 1108);
        int len = t.wordlen > static_cast<int>(VLT_STEM_MAX) ? static_cast<int>(VLT_STEM_MAX) : t.wordlen;
        if (t.wordp && len > 0) std::memcpy(t.stemWork->word, t.wordp, static_cast<size_t>(len));
        t.stemWork->wordLen = t.wordlen;
      }
    }
  }
  return 0;
}
