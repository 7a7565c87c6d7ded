// Pair sorter: (document, value) pairs collected in any order and delivered in ascending order,
// duplicates included, spilling to temporary run files when a temporary directory is known.
//
// Design: pairs gather in an array that grows by 1024 pairs up to its memory limit (0x20000 pairs
// with a temporary directory, else 0xFFFFFFF). When the array is full it is sorted and merged with
// the current run file into a new run file (vlt_PairSortSwap), the old run file is deleted and the
// array starts empty. vlt_PairSortFinish sorts the array and opens the run file for reading;
// vlt_PairSortNext merges the two on the fly, reading the run file in blocks.
// States: collecting (Init .. Finish), delivering (Finish .. Free). Each run file is created
// exclusively in the temporary directory (vlt_MakeTempFile) and is owned by the sorter from that
// moment: vlt_PairSortFree (also called by the destructor) closes and deletes it on every path,
// failures included.
// Invariants: (1) at most one run file exists at a time outside vlt_PairSortSwap, and it holds
// `runPairs` pairs in ascending order; (2) the array never holds more than `limit` pairs.
// Run file layout: 8 bytes a pair, document then value, each int32 little-endian; no header.
// Errors: 11/370 memory; run file write 3/371 (create), 5/372 (write), 10/373 (close); read
// 3/374 (open), 4/375 (read), 17/376 (a read past the pairs it holds), 8/377 (delete).
#include <algorithm>
#include <new>

#include "common/base/coding.h"
#include "common/fs/plainfile.h"
#include "ngram/search/vltmix.h"

namespace {

enum : int64_t { kStep = 1024, kBlock = 4096 };

void encodePair(const VltPair &pr, uint8_t *out) {
  store_u32le(out, static_cast<uint32_t>(pr.first));
  store_u32le(out + 4, static_cast<uint32_t>(pr.second));
}

VltPair decodePair(const uint8_t *in) {
  return {static_cast<int32_t>(load_u32le(in)), static_cast<int32_t>(load_u32le(in + 4))};
}

// Reads the next pair of the open run file into ps->runCur (ps->haveRun false at its end).
int readRun(VLT_PAIRSORT *ps, VLT_STATUS *gsp) {
  if (ps->runAt >= ps->runPairs) {
    ps->haveRun = false;
    return 0;
  }
  if (ps->bufAt >= ps->bufLen) {
    const int64_t n = std::min<int64_t>(kBlock, ps->runPairs - ps->runAt);
    try {
      ps->buf.resize(static_cast<size_t>(8 * kBlock));
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 370);
    }
    int64_t size = vlt_WfRead(&ps->runFile, -100, nullptr, 0, 375, gsp);
    if (size < 0) return gsp->retcode;
    if (8 * (ps->runAt + n) > size) return vlt_SetError(gsp, 17, 376, ps->runName.c_str());
    if (vlt_WfRead(&ps->runFile, 8 * ps->runAt, ps->buf.data(), static_cast<size_t>(8 * n), 375, gsp) < 0)
      return gsp->retcode;
    ps->bufAt = 0;
    ps->bufLen = static_cast<size_t>(n);
  }
  ps->runCur = decodePair(ps->buf.data() + 8 * ps->bufAt);
  ++ps->bufAt;
  ++ps->runAt;
  ps->haveRun = true;
  return 0;
}

int openRun(VLT_PAIRSORT *ps, VLT_STATUS *gsp) {
  ps->runAt = 0;
  ps->bufAt = ps->bufLen = 0;
  ps->haveRun = false;
  if (ps->runName.empty()) return 0;
  if (vlt_WfOpen(&ps->runFile, ps->runName.c_str(), 'r', 374, gsp) != 0) return gsp->retcode;
  ps->runOpen = true;
  return readRun(ps, gsp);
}

int closeRun(VLT_PAIRSORT *ps, VLT_STATUS *gsp) {
  if (!ps->runOpen) return 0;
  ps->runOpen = false;
  return vlt_WfClose(&ps->runFile, 374, gsp);
}

bool pairLess(const VltPair &a, const VltPair &b) { return a < b; }

}  // namespace

void vlt_PairSortInit(VLT_PAIRSORT *ps, const char *tempDir, int32_t memoryPairs) {
  vlt_PairSortFree(ps);
  ps->dir = tempDir ? tempDir : "";
  if (memoryPairs > 0) ps->limit = memoryPairs;
  else ps->limit = ps->dir.empty() ? 0xFFFFFFF : 0x20000;
  ps->memAt = 0;
  ps->runPairs = 0;
}

int vlt_PairSortAdd(VLT_PAIRSORT *ps, int32_t doc, int32_t value, VLT_STATUS *gsp) {
  if (static_cast<int64_t>(ps->mem.size()) >= ps->limit) {
    if (ps->dir.empty()) return vlt_SetError(gsp, 11, 370);  // no room and nowhere to spill
    if (vlt_PairSortSwap(ps, gsp) != 0) return gsp->retcode;
  }
  try {
    if (ps->mem.size() == ps->mem.capacity())
      ps->mem.reserve(static_cast<size_t>(std::min<int64_t>(ps->limit, static_cast<int64_t>(ps->mem.size()) + kStep)));
    ps->mem.push_back({doc, value});
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 370);
  }
  return 0;
}

int vlt_PairSortSwap(VLT_PAIRSORT *ps, VLT_STATUS *gsp) {
  std::sort(ps->mem.begin(), ps->mem.end(), pairLess);
  std::string next;
  if (vlt_MakeTempFile(&next, ps->dir.c_str(), gsp) != 0) return gsp->retcode;
  VLT_WORKFILE out;
  // The new run file is the sorter's from here on (invariant 1 is restored below).
  const std::string old = ps->runName;
  ps->extraName = next;
  if (vlt_WfOpen(&out, next.c_str(), 'u', 371, gsp) != 0) return gsp->retcode;
  if (openRun(ps, gsp) != 0) return gsp->retcode;
  std::vector<uint8_t> wbuf;
  try {
    wbuf.reserve(static_cast<size_t>(8 * kBlock));
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 370);
  }
  auto flush = [&]() -> int {
    if (wbuf.empty()) return 0;
    int rc = vlt_WfWrite(&out, wbuf.data(), wbuf.size(), 372, gsp);
    wbuf.clear();
    return rc;
  };
  size_t i = 0;
  int64_t written = 0;
  while (i < ps->mem.size() || ps->haveRun) {
    VltPair pr;
    if (ps->haveRun && (i >= ps->mem.size() || !pairLess(ps->mem[i], ps->runCur))) {
      pr = ps->runCur;
      if (readRun(ps, gsp) != 0) return gsp->retcode;
    } else {
      pr = ps->mem[i++];
    }
    uint8_t b[8];
    encodePair(pr, b);
    wbuf.insert(wbuf.end(), b, b + 8);
    ++written;
    if (wbuf.size() >= static_cast<size_t>(8 * kBlock) && flush() != 0) return gsp->retcode;
  }
  if (flush() != 0) return gsp->retcode;
  if (vlt_WfClose(&out, 373, gsp) != 0) return gsp->retcode;
  if (closeRun(ps, gsp) != 0) return gsp->retcode;
  ps->runName = next;
  ps->extraName.clear();
  ps->runPairs = written;
  ps->mem.clear();
  if (!old.empty() && vlt_WfDelete(old.c_str(), 377, gsp) != 0) return gsp->retcode;
  return 0;
}

int vlt_PairSortFinish(VLT_PAIRSORT *ps, VLT_STATUS *gsp) {
  std::sort(ps->mem.begin(), ps->mem.end(), pairLess);
  ps->memAt = 0;
  return openRun(ps, gsp);
}

int vlt_PairSortNext(VLT_PAIRSORT *ps, VltPair *out, bool *have, VLT_STATUS *gsp) {
  const bool memLeft = ps->memAt < ps->mem.size();
  if (!memLeft && !ps->haveRun) {
    *have = false;
    return 0;
  }
  *have = true;
  if (ps->haveRun && (!memLeft || !pairLess(ps->mem[ps->memAt], ps->runCur))) {
    *out = ps->runCur;
    return readRun(ps, gsp);
  }
  *out = ps->mem[ps->memAt++];
  return 0;
}

void vlt_PairSortFree(VLT_PAIRSORT *ps) {
  VLT_STATUS ignored;
  vlt_StatusClear(&ignored);
  if (ps->runOpen) {
    ps->runOpen = false;
    (void)vlt_WfClose(&ps->runFile, 374, &ignored);
  }
  for (std::string *name : {&ps->runName, &ps->extraName}) {
    if (!name->empty()) (void)CoPlainFile::remove(name->c_str());
    name->clear();
  }
  std::vector<VltPair>().swap(ps->mem);
  std::vector<uint8_t>().swap(ps->buf);
  ps->runPairs = ps->runAt = 0;
  ps->memAt = ps->bufAt = ps->bufLen = 0;
  ps->haveRun = false;
}

VLT_PAIRSORT::~VLT_PAIRSORT() { vlt_PairSortFree(this); }
