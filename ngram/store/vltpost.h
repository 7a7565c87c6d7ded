// Posting lists of n-gram index parts: the writer side (posting buffers, records, entries, part
// finishing with the sparse index and skip tables) and the reader side (posting cursors).
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/base/coding.h"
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
// The next value of the current record through the checked path (window reloads, damage
// checks), added to the cursor's value and counted: 1 read, 0 at the record's end (recEnd set),
// -1 failure.
int vlt_PostCurStep(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, VLT_STATUS *gsp);
// Decodes every value of the current record from the cursor on, as vlt_PostCurDrainPos, handing
// each to the sink: sink.room(n) comes before at most n values, sink.put(value) takes one. The
// values that lie wholly in the window are decoded with the cursor's state in locals (the window's
// bytes could otherwise alias it and force a reload per value); a value holds
// 4 - (first byte >> 6) bytes and is read as the four bytes at its place while they lie in the
// record and the window's buffer, else byte by byte; a value cut by the window or the record goes
// through vlt_PostCurStep. A record of n bytes holds at most n values.
template <class Sink>
int vlt_PostCurDrain(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, Sink &sink, VLT_STATUS *gsp) {
  while (!c->recEnd) {
    if (c->at >= c->recStart) {
      const uint8_t *base = c->win.data() - c->winStart;
      const int64_t limit = std::min(c->winStart + c->winLen, c->recLimit);
      const int64_t wide = c->winStart + static_cast<int64_t>(c->win.size()) - 4;
      int64_t at = c->at, value = c->value;
      int count = c->count;
      if (at < limit) {
        sink.room(static_cast<size_t>(limit - at));
        const int64_t fast = std::min(limit - 4, wide);
        for (; at <= fast; ++count) {
          const uint32_t w = load_u32be(base + at);
          const uint32_t k = w >> 30;  // 4 less the value's bytes
          const uint32_t shift = 8 * k;
          value += (w >> shift) & (0x3FFFFFFFu >> shift);
          at += 4 - k;
          sink.put(value);
        }
        while (at < limit) {
          const uint8_t *q = base + at;
          const int bytes = 4 - (q[0] >> 6);
          if (at + bytes > limit) break;
          uint32_t d = q[0] & 0x3Fu;
          for (int i = 1; i < bytes; ++i) d = d << 8 | q[i];
          value += d;
          at += bytes;
          ++count;
          sink.put(value);
        }
      }
      c->at = at;
      c->value = value;
      c->count = count;
    }
    const int r = vlt_PostCurStep(f, c, gsp);
    if (r < 0) return gsp->retcode;
    if (r == 0) break;
    sink.room(1);
    sink.put(c->value);
  }
  return 0;
}
int vlt_PostCurNextPair(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int64_t t1, int64_t t2, VLT_STATUS *gsp);
// Reads the next value (or pair) of the current record; answers 1 with it in value (and second),
// 0 at the end of the record, or -1 on failure.
int vlt_PostCurReadOne(VLT_INDEXFILES *f, VLT_POSTCURSOR *c, bool pair, VLT_STATUS *gsp);
// The skip pairs of a list of record documents and next-record offsets (the threshold rule).
std::vector<std::pair<int32_t, uint32_t>> vlt_SkipPairs(const std::vector<std::pair<int32_t, uint32_t>> &records);

// Fuzz entry: the bytes as a key file (first half) and a posting file (second half) of a part,
// through header reading, lookups, cursors with skip tables and verification.
int vltStoreFuzzEntry(const uint8_t *data, size_t size);
