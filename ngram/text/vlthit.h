// Hit offsets: byte offsets in the caller's document text of the occurrences a search reported.
#pragma once
#include <cstdint>

#include "ngram/base/vltrecords.h"

struct VLT_HITINFO {
  int32_t start;  // byte offset of the hit's first character, -1 when not found
  int32_t end;    // byte offset after its last character, -1 when not found
};
static_assert(sizeof(VLT_HITINFO) == 8, "VLT_HITINFO is 8 bytes");

// The common checks (34/1120, 108/1121, 110/1122, 22/1511), then the mapping; *startpos is the
// position count before the text (in) and the count after it (out).
int vlt_GetHitinfo(const vlt_uchar *text, int length, int occnum, const VLT_OCC *occs, int32_t *startpos,
                   VLT_HITINFO *hitinfo, int codepage, VLT_STATUS *gsp);
// Walks the text with the segmentation of document normalisation and notes where each occurrence
// starts and ends.
void vlt_MapHitOffsets(const vlt_uchar *text, int length, int codepage, int flags, int wordRule,
                       int32_t *startpos, int occnum, const VLT_OCC *occs, VLT_HITINFO *hitinfo);

extern "C" {
void VLTgetHitinfo(const char *docmp, int doclen, int occnum, const VLT_OCC *occs, int startpos,
                   VLT_HITINFO *hitinfo, unsigned char codepage, VLT_STATUS *gsp) noexcept;
// Exported by zprvlh32 only.
void VLTgetHitOffset(const char *docmp, int doclen, int occnum, const VLT_OCC *occs,
                     unsigned char codepage, int32_t *startpos, VLT_HITINFO *hitinfo, int *starthx,
                     int *endhx, VLT_STATUS *gsp) noexcept;
}
