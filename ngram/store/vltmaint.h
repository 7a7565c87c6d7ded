// Whole-index maintenance (delete, move, copy, rename) and index information and verification.
#pragma once
#include <cstdint>

#include "ngram/base/vltrecords.h"

// The caller's verification record.
struct VLT_DOCINFO {
  int32_t primaryLow, primaryHigh, primaryCount;
  int32_t secondaryLow, secondaryHigh, secondaryCount;
  uint8_t reserved24[32];
};
// The record crosses the C interface, so its size must not change: six 4-byte fields and 32
// reserved bytes make 56, with no padding.
static_assert(sizeof(VLT_DOCINFO) == 56, "VLT_DOCINFO is 56 bytes");

typedef int (*VltClassTest)(int kind, const vlt_uchar *ch, int value, int width);

extern "C" {
// 'T' deletes the text index, 'I' the item index, 'A' both; 'D' keeps the primary parts of both.
void VLT_deleteIndex(int function, const char *idxname, const char *idxdir, VLT_STATUS *gsp) noexcept;
// targetname is a directory for 'M' (move) and 'C' (copy), but the new index name for 'R'
// (rename).
void VLT_moveIndex(int function, const char *idxname, const char *idxdir, const char *targetname,
                   VLT_STATUS *gsp) noexcept;
int32_t VLTgetIndexInfo(const char *idxname, const char *idxdir, VLT_CPARM *hparmp, int32_t *docnum,
                        const uint8_t *gip, VLT_STATUS *gsp) noexcept;
void VLTverifyIndex(const char *idxname, const char *idxdir, const char *outfn, int displaylog, VLT_DOCINFO *docip,
                    VLT_STATUS *gsp) noexcept;
}

// Works on the one kind that letters selects. gsp is not cleared first, so it must come in
// cleared, or an old code could be returned as this call's result.
int vlt_DeleteIndexBody(int func, const char *idxname, const char *idxdir, const char *letters, VLT_STATUS *gsp);
int vlt_MoveIndexBody(int func, const char *idxname, const char *idxdir, const char *letters, const char *targetdir,
                      VLT_STATUS *gsp);
int VLT_renameIndex(const char *idxname, const char *idxdir, const char *letters, const char *newname,
                    VLT_STATUS *gsp);
int32_t VLT_getIndexBasicInfo(const char *idxname, const char *idxdir, const char *letters, VLT_CPARM *cparm,
                              int32_t *docnum, VLT_STATUS *gsp);
int VLTcheckDocno(const char *idxname, const char *idxdir, const char *letters, const char *outfn, int logdisp,
                  VLT_DOCINFO *info, VltClassTest test, VLT_STATUS *gsp);
