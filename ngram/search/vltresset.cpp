// Result sets: the containers every term search and combination step appends hits to, and the
// result body a memory result hands to its caller.
//
// Kinds and transitions:
//   'M' memory (vlt_ResSetInit without limit): the block starts at 4096 hits, doubles while its
//       capacity is between 1 and 32767 hits, then grows by 256;
//   'F' file: a result file (res_type 1) or a spilled 'N' set;
//   'N' memory up to a ceiling, then spilling: vlt_ResSetAdd creates "<workdir>/!xxxxxxx.vlt"
//       exclusively, writes the new hits there and turns the set into 'F' (once, never back);
//   '0' counts only (res_type 0xFF).
// Byte layout of result and temporary files: a plain sequence of 16-byte hit records
//   0 document u32, 4 position i32, 8 length u16, 10 weight u8, 11 word rule u8, 12 term i32,
// little-endian, no header. A result file holds all hits; a temporary file the hits after those
// in memory.
// Writes to a set's file go through a buffer of VLT_SET_WRITEBUF bytes (`pending`), written when
// it fills, before a hit of the file is read back and by vlt_ResSetCloseFile; a mark counts the
// buffered records as part of the file. A spilled 'N' set hands its full buffers to a background
// writer (VltBlockWriter: its buffer and at most two more in flight) and goes on with the search;
// whatever reads, cuts or closes the file waits for the writes first, and a failed write is
// reported (5/272) by the next add, read, cut or close of the set.
// Deletion: the kernel frees a file's pages at its last close. A set or body deleting its
// temporary file holds a further descriptor of it (opened by name before), deletes the file by
// name and leaves that descriptor to the background closer (vlt_CloseLater), so the freeing is not
// paid for by the search or the release.
// Memory blocks of hits are taken from and given back to a small per-thread pool
// (vlt_HitBlockTake, vlt_HitBlockGive): a search that follows another reuses pages the earlier one
// touched instead of mapping and faulting in fresh ones for every set and result body.
// Invariants: (1) hits == inMemory + records in the set's file, in flight to it and in its write
// buffer; (2) fileName names a file only while the set owns it: vlt_ResSetFree deletes it, so a
// failed search leaves no partial result or temporary file; vlt_ResSetFinish hands it over and
// clears the name; (3) mem.size() == inMemory <= capacity <= mem.capacity(); (4) the writer exists
// only while the stream is open, and nothing reads, cuts or closes the stream while it has blocks
// in flight.
// Errors: allocation 11 (270 'M', 271 'N', 284 document index, 282/283 finishing), files 3/277
// result file, the temporary file's creation (vlt_MakeTempFile, which opens it for the writes
// too), 5/269 and 5/272 writes, 10/278 close, 17/281 finishing a file result that is not a pure
// file set.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "common/base/fileops.h"
#include "ngram/search/vltsearch.h"

namespace {

// Writes the buffered records to the stream. `errcode` names the write for its error.
int flushPending(VLT_RESSET *s, int errcode, VLT_STATUS *gsp) {
  if (s->pending.empty()) return 0;
  if (s->writer) {
    const int64_t at = s->stream.offset;
    s->stream.offset += static_cast<int64_t>(s->pending.size());
    s->stream.aheadLen = 0;
    if (s->writer->put(&s->pending, at) != 0) return vlt_SetError(gsp, 5, errcode, s->stream.name.c_str());
    return 0;
  }
  int rc = vlt_WfWrite(&s->stream, s->pending.data(), s->pending.size(), errcode, gsp);
  s->pending.clear();  // after a failure the set is unusable: the search ends with the error
  return rc != 0 ? gsp->retcode : 0;
}

// Waits until the background writes of the set's file are done; a failed one is 5/errcode.
int settle(VLT_RESSET *s, int errcode, VLT_STATUS *gsp) {
  if (s->writer && s->writer->wait() != 0) return vlt_SetError(gsp, 5, errcode, s->stream.name.c_str());
  return 0;
}

// A descriptor of the file `name` that keeps its pages until it is closed (-1 when it cannot be
// opened: the deletion then frees them itself).
int pinFile(const std::string &name) {
  int err = 0;
  return name.empty() ? -1 : coFileOpenLocked(name.c_str(), CO_KOPEN_READ, &err);
}

// Appends hits to the stream through the write buffer, so that a file set costs one write per
// VLT_SET_WRITEBUF bytes rather than one per document.
int writeHits(VLT_RESSET *s, const VLT_OCC *hits, int32_t count, int errcode, VLT_STATUS *gsp) {
  if (s->writer && s->writer->failed() != 0) return vlt_SetError(gsp, 5, errcode, s->stream.name.c_str());
  if (s->pending.capacity() < static_cast<size_t>(VLT_SET_WRITEBUF)) {
    try {
      s->pending.reserve(VLT_SET_WRITEBUF);
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, errcode);
    }
  }
  for (int32_t i = 0; i < count;) {
    size_t used = s->pending.size();
    if (used + 16 > static_cast<size_t>(VLT_SET_WRITEBUF)) {
      if (flushPending(s, errcode, gsp) != 0) return gsp->retcode;
      used = 0;
    }
    const int32_t room = static_cast<int32_t>((static_cast<size_t>(VLT_SET_WRITEBUF) - used) / 16);
    const int32_t n = std::min(count - i, room);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The records are the hits' own image: appended in one copy (within the reserved room).
    const uint8_t *from = reinterpret_cast<const uint8_t *>(hits + i);
    s->pending.insert(s->pending.end(), from, from + 16 * static_cast<size_t>(n));
#else
    s->pending.resize(used + 16 * static_cast<size_t>(n));
    uint8_t *out = s->pending.data() + used;
    for (int32_t k = 0; k < n; ++k) vlt_EncodeOcc(hits[i + k], out + 16 * k);
#endif
    i += n;
  }
  return 0;
}

// The pool: at most kPoolBlocks blocks of at most kPoolLargest hits each, per thread, and one
// larger block: the last one given back. A block is never larger than the result memory that the
// set it was made for was configured with, so the pool keeps at most kPoolBlocks x 8 MB plus one
// configured result memory per thread; a search with more than 8 MB of result memory then reuses
// its pages as a smaller one does.
constexpr size_t kPoolBlocks = 6;
constexpr size_t kPoolLargest = size_t{1} << 19;  // 8 MB of hits
thread_local std::vector<VLT_OCC> tPool[kPoolBlocks + 1];  // the last: the larger block

int setCapacity(VLT_RESSET *s, int64_t cap, int errcode, VLT_STATUS *gsp) {
  if (cap > 0x7FFFFFF) return vlt_SetError(gsp, 11, errcode);
  if (s->mem.capacity() == 0) vlt_HitBlockTake(&s->mem, static_cast<size_t>(std::max<int64_t>(cap, s->ceiling)));
  // Room without filling it: the hits are appended as they come (invariant 3). The block grows
  // at least twofold, so that the small steps of a large 'M' set do not copy it every time, but
  // never past the ceiling of an 'N' set.
  if (static_cast<size_t>(cap) > s->mem.capacity()) {
    size_t room = std::max(static_cast<size_t>(cap), 2 * s->mem.capacity());
    if (s->ceiling > 0) room = std::min(room, static_cast<size_t>(std::max<int64_t>(cap, s->ceiling)));
    try {
      s->mem.reserve(room);
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, errcode);
    }
  }
  s->capacity = static_cast<int32_t>(cap);
  return 0;
}

void append(VLT_RESSET *s, const VLT_OCC *hits, int32_t count) {
  s->mem.insert(s->mem.end(), hits, hits + count);  // within the room set aside: no allocation
  s->inMemory += count;
}

}  // namespace

void vlt_HitBlockTake(std::vector<VLT_OCC> *v, size_t want) {
  // The smallest pooled block that holds `want` hits, else the largest one.
  constexpr size_t kNone = kPoolBlocks + 1;
  size_t pick = kNone;
  for (size_t i = 0; i <= kPoolBlocks; ++i) {
    const size_t c = tPool[i].capacity();
    if (c == 0) continue;
    if (pick == kNone) {
      pick = i;
      continue;
    }
    const size_t p = tPool[pick].capacity();
    if ((c >= want && (p < want || c < p)) || (p < want && c > p)) pick = i;
  }
  if (pick == kNone || tPool[pick].capacity() <= v->capacity()) return;
  v->swap(tPool[pick]);
  v->clear();
  tPool[pick].clear();
  tPool[pick].shrink_to_fit();
}

void vlt_HitBlockGive(std::vector<VLT_OCC> *v) {
  std::vector<VLT_OCC> block;
  block.swap(*v);
  const size_t c = block.capacity();
  if (c == 0) return;
  if (c > kPoolLargest) {
    // The larger block replaces the one kept before (freed with `block`).
    block.clear();
    tPool[kPoolBlocks].swap(block);
    return;
  }
  // Replaces an empty slot, else the smallest block when this one is larger.
  size_t slot = 0;
  for (size_t i = 1; i < kPoolBlocks; ++i)
    if (tPool[i].capacity() < tPool[slot].capacity()) slot = i;
  if (tPool[slot].capacity() >= c) return;
  block.clear();
  tPool[slot].swap(block);
}

int vlt_ResSetInit(VLT_RESSET *s, const char *workDir, int32_t discon, int32_t expLimit, VLT_RESULT *res,
                   const VLT_RANKINFO *rank, const char *freqName, VLT_STATUS *gsp) {
  vlt_ResSetFree(s);
  *s = VLT_RESSET();
  s->workDir = workDir ? workDir : "";
  s->occLimit = discon > 0 ? discon : VLT_OCC_LIMIT;
  s->docLimit = discon < 0 ? -discon : VLT_DOC_LIMIT;
  s->expLimit = expLimit >= 1000 ? expLimit : 1000;
  bool haveDir = !s->workDir.empty();
  s->ranked = rank != nullptr;
  if (!res) {
    s->kind = haveDir ? 'N' : 'M';
    if (haveDir) s->ceiling = VLT_SET_NCEILING, s->firstCap = VLT_SET_FIRSTCAP;
  } else {
    s->resultType = res->res_type;
    if (rank) {
      s->kind = 'M';
    } else if (res->res_type == 1) {
      s->kind = 'F';
      char name[193];
      std::memcpy(name, res->res_fname, 192);
      name[192] = '\0';
      if (vlt_WfOpen(&s->stream, name, 'w', 277, gsp) != 0) return gsp->retcode;
      s->streamOpen = true;
      s->fileName = name;
    } else if (res->res_type == 2 && haveDir) {
      s->kind = 'N';
      int64_t bytes = std::max<int64_t>(res->res_handle_memory, 4096);
      s->ceiling = static_cast<int32_t>(bytes / 16);
      s->firstCap = std::min<int32_t>(s->ceiling, VLT_SET_FIRSTCAP);
    } else if (res->res_type == 0xFF) {
      s->kind = '0';
    } else {
      s->kind = 'M';
    }
    if (freqName && *freqName) {
      if (vlt_WfOpen(&s->freq, freqName, 'w', 122, gsp) != 0) return gsp->retcode;
      s->freqOpen = true;
    }
  }
  return 0;
}

int vlt_ResSetAdd(VLT_RESSET *s, const VLT_OCC *hits, int32_t count, VLT_STATUS *gsp) {
  if (count < 0) return vlt_SetError(gsp, 17, 269);
  if (s->sink) {
    if (s->sink->take(hits, count, s->docEnds, s->docPlain, gsp) != 0) return gsp->retcode;
    s->hits += count;
    s->largestDoc = std::max(s->largestDoc, count);
    ++s->documents;
    return 0;
  }
  int32_t firstHit = s->hits;
  switch (s->kind) {
    case 'F':
      if (writeHits(s, hits, count, 269, gsp) != 0) return gsp->retcode;
      break;
    case 'M':
      if (s->inMemory + static_cast<int64_t>(count) >= s->capacity) {
        int64_t cap = s->capacity == 0 ? static_cast<int64_t>(VLT_SET_FIRSTCAP)
                      : s->capacity <= 32767 ? 2 * static_cast<int64_t>(s->capacity)
                                             : static_cast<int64_t>(s->capacity) + 256;
        cap = std::max<int64_t>(cap, s->inMemory + static_cast<int64_t>(count));
        if (setCapacity(s, cap, 270, gsp) != 0) return gsp->retcode;
      }
      append(s, hits, count);
      break;
    case 'N':
      if (s->inMemory + static_cast<int64_t>(count) <= s->capacity) {
        append(s, hits, count);
      } else if (static_cast<int64_t>(s->capacity) + count > s->ceiling) {
        // The file is written through the handle that created it: no second open.
        std::string tmp;
        if (vlt_MakeTempFile(&tmp, s->workDir.c_str(), gsp, &s->stream.file) != 0) return gsp->retcode;
        s->fileName = tmp;  // owned from here on (invariant 2)
        s->stream.name = tmp;
        s->stream.offset = 0;
        s->stream.aheadAt = s->stream.aheadLen = 0;
        s->streamOpen = true;
        s->kind = 'F';
        s->writer.reset(new (std::nothrow) VltBlockWriter(&s->stream.file));  // null: written in place
        if (writeHits(s, hits, count, 272, gsp) != 0) return gsp->retcode;
      } else {
        int64_t cap = s->capacity == 0 ? s->firstCap : 2 * static_cast<int64_t>(s->capacity);
        cap = std::min<int64_t>(cap, s->ceiling);
        cap = std::max<int64_t>(cap, s->inMemory + static_cast<int64_t>(count));
        if (setCapacity(s, cap, 271, gsp) != 0) return gsp->retcode;
        append(s, hits, count);
      }
      break;
    default:
      break;
  }
  s->hits += count;
  s->largestDoc = std::max(s->largestDoc, count);
  if (s->resultType == 2 && !s->ranked && s->kind != '0') {
    if (s->documents % 16 == 0) {
      try {
        if (s->docIndex.size() == s->docIndex.capacity()) s->docIndex.reserve(s->docIndex.size() + 4096);
        s->docIndex.push_back(firstHit);
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 284);
      }
    }
  }
  ++s->documents;
  return 0;
}

int vlt_ResSetCloseFile(VLT_RESSET *s, VLT_STATUS *gsp) {
  if (s->streamOpen) {
    const int errcode = s->resultType == 1 ? 269 : 272;
    const int rc = flushPending(s, errcode, gsp) != 0 ? gsp->retcode : settle(s, errcode, gsp);
    s->writer.reset();
    if (rc != 0) {
      s->streamOpen = false;
      (void)s->stream.file.close();  // the write failure is the error reported
      return gsp->retcode;
    }
    s->streamOpen = false;
    if (vlt_WfClose(&s->stream, 278, gsp) != 0) return gsp->retcode;
  }
  if (s->freqOpen) {
    s->freqOpen = false;
    if (vlt_WfClose(&s->freq, 124, gsp) != 0) return gsp->retcode;
  }
  return 0;
}

int vlt_ResSetFinish(VLT_RESSET *s, VLT_RESULT *res, VLT_STATUS *gsp) {
  if (s->resultType == 1) {
    if (s->kind != 'F' || s->inMemory != 0) return vlt_SetError(gsp, 17, 281);
    res->result_occnum = s->hits;
    res->result_docnum = s->documents;
    s->fileName.clear();
    return 0;
  }
  if (s->resultType == 2 && s->hits > 0) {
    VLT_RESULTHANDLE *b = new (std::nothrow) VLT_RESULTHANDLE;
    if (!b) return vlt_SetError(gsp, 11, 283);
    try {
      s->mem.resize(static_cast<size_t>(s->inMemory));
      // A block at most twice its hits (four times for a large result, whose copy would cost more
      // than the room it gives back) is handed over as it is: shrinking would copy it. A larger one
      // keeps its pages for the next set; the body gets a copy of just its hits, in a pooled block
      // when one holds them (pages already touched, no fresh mapping to fault in).
      const size_t slack = s->mem.size() >= static_cast<size_t>(VLT_SET_NCEILING) ? 4 : 2;
      if (s->mem.capacity() > slack * s->mem.size() + VLT_SET_FIRSTCAP) {
        vlt_HitBlockTake(&b->mem, s->mem.size());
        b->mem.assign(s->mem.begin(), s->mem.end());
        vlt_HitBlockGive(&s->mem);
      } else {
        b->mem.swap(s->mem);
      }
      s->capacity = 0;
      if (s->hits != s->documents) b->docIndex.swap(s->docIndex);
    } catch (const std::bad_alloc &) {
      delete b;
      return vlt_SetError(gsp, 11, 282);
    }
    b->inMemory = s->inMemory;
    b->total = s->hits;
    b->documents = s->documents;
    b->largestDoc = s->largestDoc;
    b->tempFile = s->fileName;
    b->tempPin = pinFile(s->fileName);
    s->inMemory = 0;
    res->res_handle = b;
    res->result_occnum = s->hits;
    res->result_docnum = s->documents;
  }
  s->fileName.clear();
  return 0;
}

void vlt_ResSetFree(VLT_RESSET *s) {
  s->writer.reset();  // waits for its writes: the stream is closed next
  const int pin = pinFile(s->fileName);
  if (s->streamOpen) (void)s->stream.file.close();
  if (s->freqOpen) (void)s->freq.file.close();
  s->streamOpen = s->freqOpen = false;
  std::vector<uint8_t>().swap(s->pending);
  if (!s->fileName.empty()) {
    VLT_STATUS ignored;
    vlt_StatusClear(&ignored);
    (void)vlt_WfDelete(s->fileName.c_str(), 0, &ignored);  // a failed delete is not reported here
    s->fileName.clear();
  }
  vlt_CloseLater(pin);
  vlt_HitBlockGive(&s->mem);
  std::vector<int32_t>().swap(s->docIndex);
  s->capacity = s->inMemory = 0;
}

VLT_RESSETMARK vlt_ResSetMark(const VLT_RESSET &s) {
  return {s.hits, s.inMemory, s.documents, s.largestDoc, static_cast<int32_t>(s.docIndex.size()),
          s.streamOpen ? s.stream.offset + static_cast<int64_t>(s.pending.size()) : 0, s.kind};
}

int vlt_ResSetRestore(VLT_RESSET *s, const VLT_RESSETMARK &m, VLT_STATUS *gsp) {
  if (s->streamOpen) {
    if (m.fileOffset >= s->stream.offset) {
      // The mark lies in the write buffer: drop the records after it.
      s->pending.resize(std::min(s->pending.size(), static_cast<size_t>(m.fileOffset - s->stream.offset)));
    } else {
      s->pending.clear();
      if (settle(s, 272, gsp) != 0) return gsp->retcode;
      if (s->stream.file.truncate(m.fileOffset) != 0) return vlt_SetError(gsp, 6, 192, s->stream.name.c_str());
      s->stream.offset = m.fileOffset;
    }
  }
  s->hits = m.hits;
  s->inMemory = m.inMemory;
  if (s->mem.size() > static_cast<size_t>(m.inMemory)) s->mem.resize(static_cast<size_t>(m.inMemory));
  s->documents = m.documents;
  s->largestDoc = m.largestDoc;
  s->docIndex.resize(static_cast<size_t>(m.docIndexSize));
  return 0;
}

int vlt_ResSetGet(VLT_RESSET *s, int32_t i, VLT_OCC *out, VLT_STATUS *gsp) {
  if (i < 0 || i >= s->hits) return vlt_SetError(gsp, 17, 263);
  if (i < s->inMemory) {
    *out = s->mem[static_cast<size_t>(i)];
    return 0;
  }
  if (!s->streamOpen) return vlt_SetError(gsp, 17, 263);
  if (flushPending(s, s->resultType == 1 ? 269 : 272, gsp) != 0) return gsp->retcode;
  if (settle(s, 272, gsp) != 0) return gsp->retcode;
  int64_t at = static_cast<int64_t>(i - (s->kind == 'F' && s->resultType == 1 ? 0 : s->inMemory)) * 16;
  uint8_t b[16];
  if (s->stream.file.readAt(b, 16, at) != 16) return vlt_SetError(gsp, 4, 264, s->stream.name.c_str());
  vlt_DecodeOcc(b, out);
  return 0;
}

void vlt_ResultBodyFree(VLT_RESULTHANDLE *b) {
  if (!b) return;
  if (!b->tempFile.empty()) {
    VLT_STATUS ignored;
    vlt_StatusClear(&ignored);
    (void)vlt_WfDelete(b->tempFile.c_str(), 0, &ignored);
  }
  vlt_CloseLater(b->tempPin);  // after the deletion: the last close frees the pages
  b->tempPin = -1;
  vlt_HitBlockGive(&b->mem);
  delete b;
}
