// The registration work-file sorter.
//
// Registration visits every word occurrence twice: sorted by key (to find equal words) and in
// input order. Records are kept in a memory run of at most 65,536 headers and 1 MiB of keys; a
// full run is sorted and merged with the sorted run on disk (pair 0) into pair 1, and the two
// pairs exchange roles. Every record is also appended to pair 2 in input order.
//
// Work files, each pair a header file of 16-byte headers (layout in nuxtsort.h) and a key file
// of the keys back to back; a header's key offset is the key's place in its key file.
//
// States: W (adding: memory run plus pair 2 being written), then after nuxt_SortClose either S
// (sorted delivery: memory run merged on the fly with pair 0) or R (input order from pair 2).
// Invariants:
//   (1) after each flush pair 0 holds every record flushed so far, in sorted order;
//   (2) sorted order is by key bytes (shorter first on a common prefix), then occurrence number;
//       occurrence numbers are unique, so the order is total;
//   (3) a record read back has its key offset equal to the key bytes read so far and a key length
//       of 1-128 before its key is read (501/301), so a damaged work file never sizes a read.
// Crash: the work files are scratch; registration removes them (nuxt_SortRemove) and a crash
// leaves them for the next registration to overwrite.
#include "thesaurus/nuxtsort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/base/coding.h"

namespace {

constexpr size_t kIoBuffer = 65536;
constexpr uint32_t kInitialHeaders = 4096;
constexpr uint32_t kInitialKeyBytes = 65536;

int compareRecords(const uint8_t *ka, const NuxtSortHdr &a, const uint8_t *kb,
                   const NuxtSortHdr &b) {
  const int c = std::memcmp(ka, kb, std::min(a.keyLength, b.keyLength));
  if (c != 0) return c;
  if (a.keyLength != b.keyLength) return a.keyLength < b.keyLength ? -1 : 1;
  if (a.occurrence != b.occurrence) return a.occurrence < b.occurrence ? -1 : 1;
  return 0;
}

// ---- Sequential files -------------------------------------------------------------------------

int seqOpen(NuxtSeqFile &f, bool write) {
  f.bufPos = f.bufLen = 0;
  f.filePos = f.done = 0;
  f.writing = write;
  try {
    if (f.buf.size() != kIoBuffer) f.buf.assign(kIoBuffer, 0);
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  return f.file.open(f.name.c_str(), write ? CoPlainFile::kCreate : CoPlainFile::kRead);
}

bool seqFlush(NuxtSeqFile &f) {
  if (!f.writing || f.bufLen == 0) return true;
  if (!f.file.writeAt(f.buf.data(), f.bufLen, f.filePos)) return false;
  f.filePos += static_cast<int64_t>(f.bufLen);
  f.bufLen = 0;
  return true;
}

bool seqWrite(NuxtSeqFile &f, const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (n) {
    if (f.bufLen == f.buf.size() && !seqFlush(f)) return false;
    const size_t take = std::min(n, f.buf.size() - f.bufLen);
    std::memcpy(f.buf.data() + f.bufLen, p, take);
    f.bufLen += take;
    p += take;
    n -= take;
    f.done += static_cast<int64_t>(take);
  }
  return true;
}

// Reads n bytes: n, fewer at the end of the file, or -1 on a read failure.
ptrdiff_t seqRead(NuxtSeqFile &f, void *data, size_t n) {
  uint8_t *p = static_cast<uint8_t *>(data);
  size_t got = 0;
  while (got < n) {
    if (f.bufPos == f.bufLen) {
      const ptrdiff_t r = f.file.readAt(f.buf.data(), f.buf.size(), f.filePos);
      if (r < 0) return -1;
      if (r == 0) break;
      f.filePos += r;
      f.bufPos = 0;
      f.bufLen = static_cast<size_t>(r);
    }
    const size_t take = std::min(n - got, f.bufLen - f.bufPos);
    std::memcpy(p + got, f.buf.data() + f.bufPos, take);
    f.bufPos += take;
    got += take;
  }
  f.done += static_cast<int64_t>(got);
  return static_cast<ptrdiff_t>(got);
}

// ---- Pairs ------------------------------------------------------------------------------------

uint32_t pairOpen(NuxtSortPair &p, bool write, NUXT_STATUS *st) {
  p.end = false;
  if (!write && p.recordedHdrSize == 0) {
    p.end = true;
    return 0;
  }
  if (seqOpen(p.hdr, write) != 0) return nuxt_SetError(st, NUXT_RC_OPEN, 350, p.hdr.name.c_str());
  if (seqOpen(p.key, write) != 0) return nuxt_SetError(st, NUXT_RC_OPEN, 350, p.key.name.c_str());
  p.open = true;
  return 0;
}

uint32_t pairClose(NuxtSortPair &p, NUXT_STATUS *st) {
  if (!p.open) return 0;
  const bool wrote = p.hdr.writing;
  bool ok = seqFlush(p.hdr) && seqFlush(p.key);
  const char *failed = ok ? nullptr : p.hdr.name.c_str();
  if (p.hdr.file.isOpen() && p.hdr.file.close() != 0 && !failed) failed = p.hdr.name.c_str();
  if (p.key.file.isOpen() && p.key.file.close() != 0 && !failed) failed = p.key.name.c_str();
  if (wrote) p.recordedHdrSize = failed ? 0 : p.hdr.done;
  p.hdr.writing = p.key.writing = false;
  p.open = false;
  if (failed) return nuxt_SetError(st, NUXT_RC_CLOSE, 351, failed);
  return 0;
}

// Reads the pair's next record into its current record; sets `end` at the end of the pair.
uint32_t pairRead(NuxtSortPair &p, NUXT_STATUS *st) {
  if (p.end) return 0;
  uint8_t raw[NUXT_SORTHDR_SIZE];
  const ptrdiff_t got = seqRead(p.hdr, raw, sizeof raw);
  if (got == 0) {
    p.end = true;
    return 0;
  }
  if (got != static_cast<ptrdiff_t>(sizeof raw))
    return nuxt_SetError(st, NUXT_RC_READ, 354, p.hdr.name.c_str());
  const NuxtSortHdr h = nuxt_DecodeSortHdr(raw);
  // Invariant (3).
  if (static_cast<int64_t>(h.keyOffset) != p.key.done || h.keyLength == 0 ||
      h.keyLength > NUXT_MAX_KEY)
    return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 301);
  if (seqRead(p.key, p.curKey, h.keyLength) != static_cast<ptrdiff_t>(h.keyLength))
    return nuxt_SetError(st, NUXT_RC_READ, 355, p.key.name.c_str());
  p.cur = h;
  return 0;
}

uint32_t pairWrite(NuxtSortPair &p, NuxtSortHdr h, const uint8_t *key, NUXT_STATUS *st) {
  h.keyOffset = static_cast<uint32_t>(p.key.done);
  uint8_t raw[NUXT_SORTHDR_SIZE];
  nuxt_EncodeSortHdr(h, raw);
  if (!seqWrite(p.hdr, raw, sizeof raw))
    return nuxt_SetError(st, NUXT_RC_WRITE, 352, p.hdr.name.c_str());
  if (!seqWrite(p.key, key, h.keyLength))
    return nuxt_SetError(st, NUXT_RC_WRITE, 353, p.key.name.c_str());
  return 0;
}

void deliver(const NuxtSortHdr &h, const uint8_t *k, uint32_t *occurrence, uint8_t *key,
             uint32_t *length, uint8_t *strength, NUXT_RELCODE *code) {
  *occurrence = h.occurrence;
  std::memcpy(key, k, h.keyLength);
  *length = h.keyLength;
  *strength = h.strength;
  *code = h.code;
}

// Sorts the memory run and merges it with pair 0 into pair 1, which becomes pair 0.
uint32_t flush(NUXT_SORTER *s, NUXT_STATUS *st) {
  if (nuxt_SortRun(s, st) != 0) return st->retcode;
  s->pos = 0;
  if (pairOpen(s->pair[0], false, st) != 0 || pairRead(s->pair[0], st) != 0 ||
      pairOpen(s->pair[1], true, st) != 0)
    return st->retcode;
  uint32_t occurrence = 0;
  uint8_t key[NUXT_MAX_KEY];
  uint32_t length = 0;
  uint8_t strength = 0;
  NUXT_RELCODE code;
  for (;;) {
    if (nuxt_SortNext(s, &occurrence, key, &length, &strength, &code, st) != 0)
      return st->retcode;
    if (length == 0) break;
    NuxtSortHdr h;
    h.occurrence = occurrence;
    h.keyLength = length;
    h.strength = strength;
    h.code = code;
    if (pairWrite(s->pair[1], h, key, st) != 0) return st->retcode;
  }
  if (pairClose(s->pair[1], st) != 0 || pairClose(s->pair[0], st) != 0) return st->retcode;
  std::swap(s->pair[0], s->pair[1]);
  s->count = 0;
  s->keyUsed = 0;
  s->pos = 0;
  s->sorted = true;
  ++s->flushes;
  return 0;
}

template <typename V> void tryGrow(V &v, size_t size) {
  try {
    v.resize(size);
  } catch (const std::bad_alloc &) {
    // The old buffer stays; the caller flushes instead.
  }
}

}  // namespace

void nuxt_EncodeSortHdr(const NuxtSortHdr &h, uint8_t out[NUXT_SORTHDR_SIZE]) {
  store_u32le(out, h.occurrence);
  store_u32le(out + 4, h.keyOffset);
  store_u32le(out + 8, h.keyLength);
  out[12] = h.strength;
  out[13] = 0;
  out[14] = h.code.cls;
  out[15] = h.code.sub;
}

NuxtSortHdr nuxt_DecodeSortHdr(const uint8_t in[NUXT_SORTHDR_SIZE]) {
  NuxtSortHdr h;
  h.occurrence = load_u32le(in);
  h.keyOffset = load_u32le(in + 4);
  h.keyLength = load_u32le(in + 8);
  h.strength = in[12];
  h.code.cls = in[14];
  h.code.sub = in[15];
  return h;
}

void nuxt_SortSetNames(NUXT_SORTER *s, const std::string names[3][2]) {
  for (int p = 0; p < 3; ++p) {
    s->pair[p].hdr.name = names[p][0];
    s->pair[p].key.name = names[p][1];
  }
}

uint32_t nuxt_SortOpen(NUXT_SORTER *s, char mode, NUXT_STATUS *st) {
  switch (mode) {
    case 'W':
      try {
        s->hdrs.assign(std::min(kInitialHeaders, s->maxHeaders), NuxtSortHdr{});
        s->keys.assign(std::min(kInitialKeyBytes, s->maxKeyBytes), 0);
      } catch (const std::bad_alloc &) {
        return nuxt_SetError(st, NUXT_RC_MEMORY, 300);
      }
      s->count = 0;
      s->keyUsed = 0;
      s->pos = 0;
      s->sorted = true;
      s->flushes = 0;
      for (NuxtSortPair &p : s->pair) p.recordedHdrSize = 0;
      return pairOpen(s->pair[2], true, st);
    case 'R':
      if (pairOpen(s->pair[2], false, st) != 0) return st->retcode;
      return 0;
    case 'S':
      if (nuxt_SortRun(s, st) != 0) return st->retcode;
      s->pos = 0;
      if (pairOpen(s->pair[0], false, st) != 0) return st->retcode;
      return pairRead(s->pair[0], st);
    default:
      return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 308);
  }
}

uint32_t nuxt_SortAdd(NUXT_SORTER *s, uint32_t occurrence, const uint8_t *key, uint32_t length,
                      uint8_t strength, NUXT_RELCODE code, NUXT_STATUS *st) {
  if (length == 0 || length > NUXT_MAX_KEY) return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 309);
  if (s->count == s->hdrs.size() && s->hdrs.size() < s->maxHeaders)
    tryGrow(s->hdrs, std::min<size_t>(std::max<size_t>(s->hdrs.size() * 2, 1), s->maxHeaders));
  if (s->keyUsed + length > s->keys.size() && s->keys.size() < s->maxKeyBytes)
    tryGrow(s->keys, std::min<size_t>(std::max<size_t>(s->keys.size() * 2, NUXT_MAX_KEY),
                                      s->maxKeyBytes));
  if (s->count == s->hdrs.size() || s->keyUsed + length > s->keys.size()) {
    if (flush(s, st) != 0) return st->retcode;
  }
  if (s->count == s->hdrs.size() || s->keyUsed + length > s->keys.size())
    return nuxt_SetError(st, NUXT_RC_MEMORY, 300);  // limits below one record
  NuxtSortHdr h;
  h.occurrence = occurrence;
  h.keyOffset = static_cast<uint32_t>(s->keyUsed);
  h.keyLength = length;
  h.strength = strength;
  h.code = code;
  std::memcpy(s->keys.data() + s->keyUsed, key, length);
  s->hdrs[s->count++] = h;
  s->keyUsed += length;
  s->sorted = false;
  return pairWrite(s->pair[2], h, key, st);
}

uint32_t nuxt_SortRun(NUXT_SORTER *s, NUXT_STATUS *) {
  if (s->sorted) return 0;
  const uint8_t *keys = s->keys.data();
  std::sort(s->hdrs.begin(), s->hdrs.begin() + s->count,
            [keys](const NuxtSortHdr &a, const NuxtSortHdr &b) {
              return compareRecords(keys + a.keyOffset, a, keys + b.keyOffset, b) < 0;
            });
  s->sorted = true;
  return 0;
}

uint32_t nuxt_SortNext(NUXT_SORTER *s, uint32_t *occurrence, uint8_t *key, uint32_t *length,
                       uint8_t *strength, NUXT_RELCODE *code, NUXT_STATUS *st) {
  *length = 0;
  NuxtSortPair &disk = s->pair[0];
  const bool memory = s->pos < s->count;
  if (!memory && disk.end) return 0;
  bool fromMemory = memory;
  if (memory && !disk.end) {
    const NuxtSortHdr &m = s->hdrs[s->pos];
    fromMemory = compareRecords(s->keys.data() + m.keyOffset, m, disk.curKey, disk.cur) < 0;
  }
  if (fromMemory) {
    const NuxtSortHdr &m = s->hdrs[s->pos++];
    deliver(m, s->keys.data() + m.keyOffset, occurrence, key, length, strength, code);
    return 0;
  }
  deliver(disk.cur, disk.curKey, occurrence, key, length, strength, code);
  return pairRead(disk, st);
}

uint32_t nuxt_SortNextInput(NUXT_SORTER *s, uint32_t *occurrence, uint8_t *key, uint32_t *length,
                            uint8_t *strength, NUXT_RELCODE *code, NUXT_STATUS *st) {
  *length = 0;
  NuxtSortPair &input = s->pair[2];
  if (pairRead(input, st) != 0 || input.end) return st->retcode;
  deliver(input.cur, input.curKey, occurrence, key, length, strength, code);
  return 0;
}

uint32_t nuxt_SortClose(NUXT_SORTER *s, NUXT_STATUS *st) {
  for (NuxtSortPair &p : s->pair) (void)pairClose(p, st);
  return st ? st->retcode : 0;
}

uint32_t nuxt_SortRemove(NUXT_SORTER *s, NUXT_STATUS *st) {
  NUXT_STATUS scratch;
  nuxt_StatusClear(&scratch);
  for (NuxtSortPair &p : s->pair) {
    (void)pairClose(p, &scratch);
    for (NuxtSeqFile *f : {&p.hdr, &p.key}) {
      if (f->name.empty()) continue;
      const int rc = CoPlainFile::remove(f->name.c_str());
      if (rc != 0 && rc != ENOENT && st) nuxt_SetError(st, NUXT_RC_DELETE, 356, f->name.c_str());
      std::vector<uint8_t>().swap(f->buf);
    }
    p.recordedHdrSize = 0;
  }
  std::vector<NuxtSortHdr>().swap(s->hdrs);
  std::vector<uint8_t>().swap(s->keys);
  s->count = 0;
  s->keyUsed = 0;
  return st ? st->retcode : 0;
}
