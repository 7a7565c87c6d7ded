// Posting lists of n-gram index parts: the writer side (posting buffers, records, entries, part
// finishing with the sparse index and skip tables) and the reader side (posting cursors).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "ngram/store/vltcodes.h"
#include "ngram/store/vltheader.h"

enum : int32_t { VLT_POSTBUF_STEP = 65530, VLT_WORK_LIMIT = 0xA00000 };

// Writer: the values of one record.
struct VLT_POSTBUF {
  VltByteBuf data;
  int64_t prevSingle = 0;
  int64_t prevFirst = -1;
  int64_t prevSecond = -1;
};
void vlt_PostBufReset(VLT_POSTBUF *b);
bool vlt_PostBufHasData(const VLT_POSTBUF *b);
// Appends value - previous (single lists); 129/299 when the buffer would reach 0xA00000 bytes;
// 17/221 for a value below the previous one. Inline: run writing appends every position with it.
inline int vlt_PutPosition(VLT_POSTBUF *b, int64_t value, VLT_STATUS *gsp) {
  const int64_t v = value - b->prevSingle;
  if (v < 0 || v > 0x3FFFFFFF) return vlt_SetError(gsp, 17, 221);
  if (b->data.size() + 4 >= static_cast<size_t>(VLT_WORK_LIMIT)) return vlt_SetError(gsp, 129, 299);
  b->data.commit(static_cast<size_t>(vlt_EncodeValue(static_cast<uint32_t>(v), b->data.room(4))));
  b->prevSingle = value;
  return 0;
}
int vlt_PutPosting(VLT_POSTBUF *b, int64_t first, int64_t second, VLT_STATUS *gsp);
// Writes a record (header with the delta and the buffer's length, then the bytes) at the posting
// position; nothing for an empty buffer. 5/1 header, 5/2 data.
int vlt_PutPostingRecord(VLT_INDEXFILES *f, const VLT_POSTBUF *b, uint32_t delta, VLT_STATUS *gsp);
// Writes the first header image of a new part (so the directory starts at 968).
int vlt_StartPart(VLT_INDEXFILES *f, VltHeader *h, VLT_STATUS *gsp);
// The posting file must end at the posting position (16/515), which becomes offset 68; the key
// file must have its layout's length (16/517).
int vlt_CheckPartSizes(VLT_INDEXFILES *f, VltHeader *h, VLT_STATUS *gsp);
// Completes a written (and closed) part: sparse index and skip tables, header rewritten.
int vlt_FinishKeyFile(VLT_INDEXFILES *f, VLT_STATUS *gsp);

// Reader.
struct VLT_POSTCURSOR {
  uint8_t kind = 0;
  int32_t doc = -1;
  int64_t value = 0;
  int64_t second = -1;
  int64_t startValue = 0;
  bool end = false;     // past the last record
  bool recEnd = false;  // past the last value of the record
  int count = 0;
  int64_t sum = 0;
  // List and window (list-relative offsets).
  uint32_t listPos = 0;
  uint32_t listLen = 0;
  std::vector<uint8_t> win;
  int64_t winStart = 0;
  int64_t winLen = 0;
  int64_t at = 0;
  int64_t recStart = 0;
  int64_t recLimit = 0;
  int64_t nextRecord = 0;  // list offset of the record after the current one
  std::vector<std::pair<int32_t, uint32_t>> skip;
  size_t skipNext = 0;
};
// Starts a cursor on an entry's list (checked to lie inside the posting file: 16/218).
int vlt_PostCurOpen(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, const VltPattEntry &e, int64_t startValue,
                    VLT_STATUS *gsp);
int vlt_PostCurLoadSkip(VLT_INDEXFILES *f, const VltHeader &h, int number, int skipSlot, VLT_POSTCURSOR *c,
                        VLT_STATUS *gsp);
int vlt_PostCurSeekDoc(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int32_t target, VLT_STATUS *gsp);
int vlt_PostCurNextPos(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int64_t target, VLT_STATUS *gsp);
// Appends every value of the current record from the cursor on that reaches `from` (as positions)
// to *out and leaves the cursor at the record's end; the values below `from` are passed over. The
// checks of vlt_PostCurNextPos apply (the running sum of every second value is not kept: the
// cursor's record is done). std::bad_alloc from *out.
int vlt_PostCurDrainPos(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int64_t from, std::vector<int32_t> *out,
                        VLT_STATUS *gsp);
int vlt_PostCurNextPair(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int64_t t1, int64_t t2, VLT_STATUS *gsp);
// Reads the next value (or pair) of the current record; answers 1 with it in value (and second),
// 0 at the end of the record, or -1 on failure.
int vlt_PostCurReadOne(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, bool pair, VLT_STATUS *gsp);
// The skip pairs of a list of record documents and next-record offsets (the threshold rule).
std::vector<std::pair<int32_t, uint32_t>> vlt_SkipPairs(const std::vector<std::pair<int32_t, uint32_t>> &records);

// Fuzz entry: the bytes as a key file (first half) and a posting file (second half) of a part,
// through header reading, lookups, cursors with skip tables and verification.
int vltStoreFuzzEntry(const uint8_t *data, size_t size);
