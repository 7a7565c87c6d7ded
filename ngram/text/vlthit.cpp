// Hit offsets (VLTgetHitinfo and the mapping shared with VLTgetHitOffset).
//
// The document is walked with exactly the segmentation that indexing uses: leading blanks of the
// text skipped, pieces at line feeds, each piece trimmed, empty pieces passed over, and inside a
// piece the source word scanner of the index's word rule (runs of letters, or of letters and
// digits, at most 128 characters; stretches between words counted up to their last non-blank
// character). Segments that hold no open occurrence are counted in one step; the others are
// walked character by character with the code page's classifier (host shift bytes are bytes but
// not characters). Invariants: (1) nothing reads outside [text, text + length); (2) an occurrence
// of length 0 gets start = end at its character; (3) entries never reached keep (-1, -1).
#include "ngram/text/vlthit.h"

#include <cstdio>

#include "ngram/base/vlttrace.h"

namespace {

struct Walk {
  VLT_CPDESC desc;
  const vlt_uchar *textEnd;
  int shift;
};

int kindAt(Walk &w, const vlt_uchar *p, const vlt_uchar *end, const vlt_uchar **cursor, const vlt_uchar **next) {
  return vlt_CpCharKind(w.desc, p, end, cursor, w.textEnd, true, &w.shift, next);
}

bool isWordKind(int kind, int rule) { return kind == 'A' || (rule == 1 && kind == 'N'); }

// One step of the source word scanner. Answers 1 for a word; sets the segment [segStart, segEnd),
// the next step's start, the character count and the shift state at segStart.
int srcScan(Walk &w, int rule, const vlt_uchar *pos, const vlt_uchar *end, const vlt_uchar **cursor,
            const vlt_uchar **segStart, const vlt_uchar **segEnd, const vlt_uchar **next, int *count,
            int *shiftAtStart) {
  const vlt_uchar *nx;
  *count = 0;
  const vlt_uchar *p = pos;
  int saved = w.shift;
  int kind = kindAt(w, p, end, cursor, &nx);
  if (isWordKind(kind, rule)) {
    *segStart = p;
    *shiftAtStart = saved;
    int n = 0;
    while (p < end && n < VLT_MAX_WORD_CHARS) {
      int s = w.shift;
      kind = kindAt(w, p, end, cursor, &nx);
      if (!isWordKind(kind, rule)) {
        w.shift = s;
        break;
      }
      ++n;
      p = nx;
    }
    *segEnd = p;
    *count = n;
    while (p < end) {  // blanks and shift bytes after the word
      int s = w.shift;
      kind = kindAt(w, p, end, cursor, &nx);
      if (kind != 'B' && kind != 'S') {
        w.shift = s;
        break;
      }
      p = nx;
    }
    *next = p;
    return 1;
  }
  w.shift = saved;
  while (p < end) {  // leading blanks and shift bytes
    int s = w.shift;
    kind = kindAt(w, p, end, cursor, &nx);
    if (kind != 'B' && kind != 'S') {
      w.shift = s;
      break;
    }
    p = nx;
  }
  *segStart = p;
  *shiftAtStart = w.shift;
  int n = 0, upToLast = 0;
  const vlt_uchar *lastEnd = p;
  while (p < end) {
    int s = w.shift;
    kind = kindAt(w, p, end, cursor, &nx);
    if (isWordKind(kind, rule)) {
      w.shift = s;
      break;
    }
    if (kind != 'S') ++n;
    if (kind != 'B' && kind != 'S') {
      upToLast = n;
      lastEnd = nx;
    }
    p = nx;
  }
  *segEnd = lastEnd;
  *count = upToLast;
  *next = p;
  return 0;
}

}  // namespace

void vlt_MapHitOffsets(const vlt_uchar *text, int length, int codepage, int flags, int wordRule,
                       int32_t *startpos, int occnum, const VLT_OCC *occs, VLT_HITINFO *hitinfo) {
  VLT_CPDESC desc = vlt_MakeCpDesc(codepage);
  vlt_DefaultDelims(&desc);
  Walk w{desc, text + length, 0};
  int64_t p = static_cast<int64_t>(*startpos) + 1;
  int startCur = 0, endCur = 0;
  const vlt_uchar *end = text + length;
  const vlt_uchar *q = text;
  if (flags & VLT_TRIM_START) {
    const vlt_uchar *f, *l;
    int s = 0;
    vlt_TrimBlanks(text, end, desc, VLT_TRIM_START, &f, &l, &s);
    q = f ? f : end;
    w.shift = s;
  }
  auto advanceCursors = [&]() {
    while (startCur < occnum && hitinfo[startCur].start >= 0) ++startCur;
    while (endCur < occnum && hitinfo[endCur].end >= 0) ++endCur;
  };
  while (q < end && endCur < occnum) {
    const vlt_uchar *pieceEnd = q;
    while (pieceEnd < end && *pieceEnd != '\n') ++pieceEnd;
    const vlt_uchar *next = pieceEnd < end ? pieceEnd + 1 : end;
    if (next < end && (flags & VLT_TRIM_START)) {
      const vlt_uchar *f, *l;
      int s = 0;
      vlt_TrimBlanks(next, end, desc, VLT_TRIM_START, &f, &l, &s);
      next = f ? f : end;
    }
    const vlt_uchar *first, *last;
    int ts = w.shift;
    vlt_TrimBlanks(q, pieceEnd, desc, flags & ~VLT_TRIM_START, &first, &last, &ts);
    const vlt_uchar *cursor = next;
    if (first) {
      w.shift = ts;
      const vlt_uchar *pos = first;
      while (pos < last) {
        const vlt_uchar *segStart, *segEnd, *nx;
        int c = 0, shiftAtStart = 0;
        srcScan(w, wordRule, pos, last, &cursor, &segStart, &segEnd, &nx, &c, &shiftAtStart);
        bool skip = (startCur >= occnum || occs[startCur].occ_pos >= p + c) &&
                    (endCur >= occnum || occs[endCur].occ_pos >= p + c);
        if (skip) {
          p += c;
        } else {
          int saved = w.shift;
          w.shift = shiftAtStart;
          const vlt_uchar *r = segStart;
          const vlt_uchar *walkCursor = cursor;
          for (int k = 0; k < c && r < segEnd;) {
            const vlt_uchar *after;
            int kind = kindAt(w, r, segEnd, &walkCursor, &after);
            if (kind == 0 || after <= r) break;
            if (kind == 'S') {
              r = after;
              continue;
            }
            int32_t off = static_cast<int32_t>(r - text), offAfter = static_cast<int32_t>(after - text);
            for (int i = startCur; i < occnum && occs[i].occ_pos <= p; ++i)
              if (occs[i].occ_pos == p && hitinfo[i].start < 0) {
                hitinfo[i].start = off;
                if (occs[i].occ_len == 0) hitinfo[i].end = off;  // invariant 2
              }
            ++p;
            ++k;
            for (int i = endCur; i < occnum && occs[i].occ_pos <= p; ++i)
              if (occs[i].occ_len > 0 && hitinfo[i].end < 0 && occs[i].occ_pos + occs[i].occ_len == p)
                hitinfo[i].end = offAfter;
            advanceCursors();
            r = after;
          }
          w.shift = saved;
        }
        if (nx <= pos) break;
        pos = nx;
      }
    }
    q = cursor > next ? cursor : next;
  }
  for (int i = 0; i < occnum; ++i) {
    if (hitinfo[i].start >= 0 && hitinfo[i].end < 0) hitinfo[i].end = length;
    else if (hitinfo[i].end >= 0 && hitinfo[i].start < 0) hitinfo[i].start = 0;
  }
  *startpos = static_cast<int32_t>(p);
}

int vlt_GetHitinfo(const vlt_uchar *text, int length, int occnum, const VLT_OCC *occs, int32_t *startpos,
                   VLT_HITINFO *hitinfo, int codepage, VLT_STATUS *gsp) {
  int64_t first = static_cast<int64_t>(*startpos) + 1;
  if (first < 1 || first > 0x3FFFFFFF) return vlt_SetError(gsp, 34, 1120);
  if (!vlt_ValidCodePage(codepage)) return vlt_SetError(gsp, 108, 1121);
  for (int i = 1; i < occnum; ++i) {
    const VLT_OCC &a = occs[i - 1], &b = occs[i];
    bool ordered = a.occ_doc < b.occ_doc ||
                   (a.occ_doc == b.occ_doc && (a.occ_pos < b.occ_pos || (a.occ_pos == b.occ_pos && a.occ_len <= b.occ_len)));
    if (!ordered) return vlt_SetError(gsp, 110, 1122);
  }
  int rule = 0;
  for (int i = 0; i < occnum; ++i)
    if (occs[i].occ_len != 0) {
      rule = occs[i].occ_rule;
      break;
    }
  if (rule != 0 && rule != 1) return vlt_SetError(gsp, 22, 1511);
  for (int i = 0; i < occnum; ++i) hitinfo[i].start = hitinfo[i].end = -1;
  if (!text || length < 0) length = 0;
  vlt_MapHitOffsets(text, length, codepage, VLT_TEXT_FLAGS, rule, startpos, occnum, occs, hitinfo);
  return 0;
}

namespace {

void traceHitStart(const char *docmp, int doclen, int occnum, const VLT_OCC *occs, const void *startpos,
                   const VLT_HITINFO *hitinfo, unsigned char codepage, const VLT_STATUS *gsp) {
  if (!vlt_Tracing()) return;
  vlt_TraceBanner("VLTgetHitinfo", "start");
  vlt_Trace(nullptr, "docmp", &docmp, 4);
  vlt_Trace(nullptr, "doclen", &doclen, 4);
  vlt_Trace(nullptr, "occnum", &occnum, 4);
  for (int i = 0; occs && i < occnum && i < 4096; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "occs[%d]", i);
    vlt_Trace(nullptr, n, &occs[i], 16);
  }
  vlt_Trace(nullptr, "startpos", startpos, 4);
  vlt_Trace(nullptr, "hitinfo", &hitinfo, 4);
  vlt_Trace(nullptr, "codepage", &codepage, 1);
  vlt_Trace(nullptr, "gsp", &gsp, 4);
}

}  // namespace

extern "C" void VLTgetHitinfo(const char *docmp, int doclen, int occnum, const VLT_OCC *occs, int startpos,
                              VLT_HITINFO *hitinfo, unsigned char codepage, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  traceHitStart(docmp, doclen, occnum, occs, &startpos, hitinfo, codepage, gsp);
  vlt_StatusClear(gsp);
  if (occnum > 0) {
    if (!occs || !hitinfo) {
      vlt_SetError(gsp, 2, 1119);
    } else {
      int32_t sp = startpos;
      vlt_GetHitinfo(reinterpret_cast<const vlt_uchar *>(docmp), doclen, occnum, occs, &sp, hitinfo, codepage, gsp);
    }
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTgetHitinfo", "end");
    vlt_TraceStatus(gsp);
    for (int i = 0; hitinfo && i < occnum && i < 4096; ++i) {
      char n[32];
      std::snprintf(n, sizeof n, "hitinfo[%d]", i);
      vlt_Trace(nullptr, n, &hitinfo[i], 8);
    }
  }
}
