// The status block VLT_STATUS that every n-gram engine call fills, and the one helper family that
// applies its filling rules.
#pragma once
#include <cstdint>

// 428 bytes, packed: callers in other deliverables read the fields at these offsets.
#pragma pack(push, 1)
struct VLT_STATUS {
  int32_t retcode;              // 0: success; else the failure class (key of the catalogue)
  int32_t errcode;              // the failing check, or the value the message names
  uint8_t retrieve_status;      // 1: a search stopped at a hit limit (retcode stays 0)
  char errfname1[192];          // file name of a file failure (rename source)
  char errfname2[192];          // rename target
  uint8_t processed_index;      // 0x80 text index processed, 0x40 item index processed
  uint8_t reserved[34];
};
#pragma pack(pop)
static_assert(sizeof(VLT_STATUS) == 428, "VLT_STATUS is 428 bytes");

// processed_index bits.
enum : uint8_t { VLT_PROCESSED_TEXT = 0x80, VLT_PROCESSED_ITEM = 0x40 };

// Filling rules, followed by every export:
//   (1) on entry the block is cleared (vlt_StatusClear) before any argument is checked;
//   (2) the first failure wins: vlt_SetError records a failure only while retcode is 0, so a
//       clean-up failure after the first one (a close, a release) is never the one reported;
//   (3) processed kinds are ORed into processed_index (vlt_MarkProcessed).

// Sets all 428 bytes to zero; a null block is ignored.
void vlt_StatusClear(VLT_STATUS *gsp);

// Records a failure when none is recorded yet: retcode, errcode and, for file failures, the file
// names (cut to 191 bytes and terminated). Answers the retcode now in the block, so a caller can
// write `return vlt_SetError(...)`. A null block is ignored (answers `rc`).
int vlt_SetError(VLT_STATUS *gsp, int rc, int ec, const char *fname1 = nullptr,
                 const char *fname2 = nullptr);

// ORs `bits` into processed_index.
void vlt_MarkProcessed(VLT_STATUS *gsp, uint8_t bits);

// True when the block holds a failure.
inline bool vlt_Failed(const VLT_STATUS *gsp) { return gsp && gsp->retcode != 0; }
