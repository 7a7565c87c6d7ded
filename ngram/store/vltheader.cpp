// Key-file header, pattern directory and lookup of n-gram index parts.
//
// Byte layout of a key file (big-endian numbers):
//   0      968            header (offsets in vltheader.h; special pattern entries 0-40 at 148)
//   968    20 x (H52+H60) pattern directory
//   then   16 x H64       sparse directory index (prefix 4, first entry, total length, rank)
//   then   12 x H92       skip directory (source, 0, number 16-bit, position, length)
// Invariants: (1) a part is used only when its key file has exactly the length its header
// implies (checked in vlt_OpenPart before any directory read), so every count below sizes reads
// inside the file; (2) no buffer is sized from a count before that check; (3) continuation slots
// are copied as they stand, never converted.
#include "ngram/store/vltheader.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/base/coding.h"
#include "ngram/text/vltchar.h"

namespace {

// Four bytes without a terminating zero, so they are copied and compared by length.
// vlt_WriteIndexHeader stamps them and vlt_TakeIndexHeader demands an exact match: changing them
// makes existing parts unreadable (23/232).
const char kVersion[4] = {'V', '2', '_', '4'};
// Counted in directory slots: findIn reads a range below this in one piece, at most 3275 x 20 =
// 65500 bytes.
const size_t kWholeRange = 3276;

}  // namespace

// -1 stands for "no document yet": vlt_PutPattEntry raises lastPostDoc only for a greater number,
// so document 0 still registers.
void vlt_InitHeader(VltHeader *h) {
  std::memset(h, 0, sizeof *h);
  std::memcpy(h->version, kVersion, 4);
  h->lastDoc = -1;
  h->lastPostDoc = -1;
  h->keyCharWidth = 2;
  for (int i = 0; i < VLT_SPECIALS; ++i) {
    // vlt_PutPattEntry keeps the kind found in a special slot, so a caller that wants another kind
    // sets it here before entries arrive.
    h->special[i].kind = 'D';
    h->special[i].lastdoc = -1;
  }
}

// Writes the first slot only; continuation slots of a 'V' entry are written separately by
// vlt_PutPattEntry. A lastdoc of -1 is stored as FFFFFFFF, and the cast in vlt_DecodeEntry turns
// it back.
void vlt_EncodeEntry(const VltPattEntry &e, uint8_t out[VLT_ENTRY_SIZE]) {
  out[0] = e.kind;
  out[1] = e.slots;
  std::memcpy(out + 2, e.key, 6);
  store_u32be(out + 8, e.pos);
  store_u32be(out + 12, e.len);
  store_u32be(out + 16, static_cast<uint32_t>(e.lastdoc));
}

// Leaves e->cont as it was: vlt_ReadPattEntry fills it afterwards, and vlt_DecodeSlot clears the
// entry beforehand.
void vlt_DecodeEntry(const uint8_t in[VLT_ENTRY_SIZE], VltPattEntry *e) {
  e->kind = in[0];
  e->slots = in[1];
  std::memcpy(e->key, in + 2, 6);
  e->pos = load_u32be(in + 8);
  e->len = load_u32be(in + 12);
  e->lastdoc = static_cast<int32_t>(load_u32be(in + 16));
}

// keyCharWidth has no place in the file; vlt_DecodeHeader sets it to 2 again.
void vlt_EncodeHeader(const VltHeader &h, uint8_t out[VLT_HEADER_SIZE]) {
  // Bytes 12-15, 20-29 and 100-147 are assigned by no line below, so this clearing is what gives
  // them a defined value.
  std::memset(out, 0, VLT_HEADER_SIZE);
  std::memcpy(out, h.version, 4);
  store_u16be(out + 4, static_cast<uint16_t>(h.ngram));
  store_u16be(out + 6, static_cast<uint16_t>(h.charWidth));
  out[8] = h.codepage;
  out[9] = h.purpose;
  out[10] = h.disable;
  out[11] = h.wordRule;
  std::memcpy(out + 16, h.classes, 4);
  store_u16be(out + 30, static_cast<uint16_t>(h.xgram));
  // The position in this list is the file offset: number i lies at 32 + 4 * i, so fixedSlots (5)
  // is at 52 and sparseEntries (8) at 64. The list in vlt_DecodeHeader must keep the same order.
  const int32_t nums[] = {h.lastPostDoc, h.lastDoc,  h.blockOffset, h.blockLength,   h.fixedEntries,
                          h.fixedSlots,  h.varPatterns, h.varSlots, h.sparseEntries, h.postLength,
                          h.documents,   h.occurrences, h.totalLength, h.numItemPatterns, h.numberEntries,
                          h.skipEntries, h.writeTime};
  for (size_t i = 0; i < sizeof nums / sizeof *nums; ++i) store_u32be(out + 32 + 4 * i, static_cast<uint32_t>(nums[i]));
  for (int i = 0; i < VLT_SPECIALS; ++i) vlt_EncodeEntry(h.special[i], out + 148 + 20 * i);
}

// Converts without judging: the version is tested by vlt_TakeIndexHeader and the ranges by
// vlt_CheckPartHeader. The signed casts let damaged numbers show up there as negative values.
void vlt_DecodeHeader(const uint8_t in[VLT_HEADER_SIZE], VltHeader *h) {
  std::memset(h, 0, sizeof *h);
  std::memcpy(h->version, in, 4);
  h->ngram = static_cast<int16_t>(load_u16be(in + 4));
  h->charWidth = static_cast<int16_t>(load_u16be(in + 6));
  h->codepage = in[8];
  h->purpose = in[9];
  h->disable = in[10];
  h->wordRule = in[11];
  std::memcpy(h->classes, in + 16, 4);
  h->xgram = static_cast<int16_t>(load_u16be(in + 30));
  int32_t *nums[] = {&h->lastPostDoc, &h->lastDoc,  &h->blockOffset, &h->blockLength,   &h->fixedEntries,
                     &h->fixedSlots,  &h->varPatterns, &h->varSlots, &h->sparseEntries, &h->postLength,
                     &h->documents,   &h->occurrences, &h->totalLength, &h->numItemPatterns, &h->numberEntries,
                     &h->skipEntries, &h->writeTime};
  for (size_t i = 0; i < sizeof nums / sizeof *nums; ++i) *nums[i] = static_cast<int32_t>(load_u32be(in + 32 + 4 * i));
  h->keyCharWidth = 2;
  for (int i = 0; i < VLT_SPECIALS; ++i) vlt_DecodeEntry(in + 148 + 20 * i, &h->special[i]);
}

// The sums are widened to 64 bits before adding, so large counts cannot wrap to a plausible
// length. For 100 fixed and 20 variable slots, 2 sparse and 3 skip entries: 968 + 2400 + 32 + 36 =
// 3436. A negative count gives -1, which vlt_CheckPartHeader takes as damage.
int64_t vlt_KeyFileLength(const VltHeader &h) {
  if (h.fixedSlots < 0 || h.varSlots < 0 || h.sparseEntries < 0 || h.skipEntries < 0) return -1;
  return VLT_HEADER_SIZE + 20 * (static_cast<int64_t>(h.fixedSlots) + h.varSlots) + 16 * static_cast<int64_t>(h.sparseEntries) +
         12 * static_cast<int64_t>(h.skipEntries);
}

namespace {

// The sparse index starts right after the last pattern slot, the very place where vlt_PutPattEntry
// appends. It can therefore be written only once all pattern entries are in.
int64_t sparseOffset(const VltHeader &h) { return VLT_HEADER_SIZE + 20 * (static_cast<int64_t>(h.fixedSlots) + h.varSlots); }

}  // namespace

// With `sparse` null only the header is decoded. Asking for the sparse index needs a header
// already checked against the file length, as its count sizes a buffer here. The flush comes first
// because readAt goes to the file and would miss buffered bytes.
int vlt_ReadIndexHeader(VLT_INDEXFILES *f, VltHeader *h, std::vector<VltSparseEntry> *sparse, VLT_STATUS *gsp) {
  if (vlt_FlushIndexFiles(f, gsp) != 0) return gsp->retcode;
  uint8_t buf[VLT_HEADER_SIZE];
  ptrdiff_t r = f->key.readAt(buf, sizeof buf, 0);
  if (r != static_cast<ptrdiff_t>(sizeof buf)) return vlt_SetError(gsp, 4, 202, vlt_MakeFileName(f, 0).c_str());
  vlt_DecodeHeader(buf, h);
  if (sparse) {
    sparse->clear();
    if (h->sparseEntries > 0) {
      // Each sparse entry names a different fixed entry, so there can be no more of them than
      // fixed entries.
      if (h->sparseEntries > h->fixedEntries || h->fixedEntries > h->fixedSlots)
        return vlt_SetError(gsp, 16, 205);
      std::vector<uint8_t> raw(static_cast<size_t>(h->sparseEntries) * 16);
      if (f->key.readAt(raw.data(), raw.size(), sparseOffset(*h)) != static_cast<ptrdiff_t>(raw.size()))
        return vlt_SetError(gsp, 4, 205, vlt_MakeFileName(f, 0).c_str());
      sparse->resize(static_cast<size_t>(h->sparseEntries));
      for (size_t i = 0; i < sparse->size(); ++i) {
        const uint8_t *p = raw.data() + 16 * i;
        VltSparseEntry &s = (*sparse)[i];
        std::memcpy(s.prefix, p, 4);
        s.first = static_cast<int32_t>(load_u32be(p + 4));
        s.total = static_cast<int32_t>(load_u32be(p + 8));
        s.rank = static_cast<int32_t>(load_u32be(p + 12));
        // Group starts must rise strictly and lie behind the number entries. vlt_FindPattern uses
        // neighbouring starts as a search range, so this keeps each range non-empty and inside the
        // directory: with 10 number entries of 50, starts 10 and 30 pass, 30 and 30 do not.
        if (s.first < h->numberEntries || s.first >= h->fixedEntries || (i > 0 && s.first <= (*sparse)[i - 1].first))
          return vlt_SetError(gsp, 16, 205);
      }
    }
  }
  return 0;
}

int vlt_TakeIndexHeader(VLT_OPENPART *p, const VltHeader &h, VLT_STATUS *gsp) {
  if (std::memcmp(h.version, kVersion, 4) != 0) return vlt_SetError(gsp, 23, 232);
  p->hdr = h;
  // Three characters of 2 bytes give 6. The product is not bounded here; vlt_CheckPartHeader
  // limits both factors to 1-3, and findIn cuts the length to the six key bytes of a slot.
  p->keyLen = h.ngram * h.charWidth;
  return 0;
}

// Compares the settings of two parts, not their counts or positions, and reports the first
// difference. Only the version of `b` is tested, so `a` should have passed vlt_TakeIndexHeader.
int vlt_CompareIndexHeader(const VltHeader &a, const VltHeader &b, VLT_STATUS *gsp) {
  if (std::memcmp(b.version, kVersion, 4) != 0) return vlt_SetError(gsp, 23, 233);
  // An xgram of 0 counts as 3, so headers holding 0 and 3 agree.
  int xa = a.xgram ? a.xgram : 3, xb = b.xgram ? b.xgram : 3;
  if (a.ngram != b.ngram || xa != xb || a.charWidth != b.charWidth) return vlt_SetError(gsp, 18, 234);
  if (a.blockLength != b.blockLength) return vlt_SetError(gsp, 18, 235);
  if (a.codepage != b.codepage || a.purpose != b.purpose || a.disable != b.disable || a.wordRule != b.wordRule)
    return vlt_SetError(gsp, 18, 236);
  if (std::memcmp(a.classes, b.classes, 4) != 0) return vlt_SetError(gsp, 18, 237);
  for (int i = 0; i < VLT_SPECIALS; ++i)
    if (a.special[i].kind != b.special[i].kind) return vlt_SetError(gsp, 18, 238);
  return 0;
}

// Version, lastDoc, blockOffset and writeTime are changed in the caller's header too; the later
// adjustments go into a copy. The write bypasses the key buffer, which does not clash with
// buffered entries, since those start at offset 968, behind the header.
int vlt_WriteIndexHeader(VLT_INDEXFILES *f, VltHeader *h, VLT_STATUS *gsp) {
  std::memcpy(h->version, kVersion, 4);
  if (h->blockLength <= 0) {
    h->lastDoc = h->lastPostDoc;
    h->blockOffset = 0;
  }
  h->writeTime = static_cast<int32_t>(std::time(nullptr));
  VltHeader out = *h;
  // An X part records zero totals, while the caller's header keeps the real ones.
  if (f->variant == 1) out.documents = out.occurrences = out.totalLength = 0;
  for (int i = 0; i < VLT_SPECIALS; ++i) {
    VltPattEntry &s = out.special[i];
    std::memset(s.key, 0, 6);
    s.key[0] = static_cast<uint8_t>(i);  // byte 2 of the slot: its number
    s.slots = 0;
    // An empty slot gets position 0, so it passes the bounds test in vlt_CheckPartHeader even when
    // the posting file is empty.
    if (s.len == 0) {
      s.pos = 0;
      s.lastdoc = -1;
    }
  }
  uint8_t buf[VLT_HEADER_SIZE];
  vlt_EncodeHeader(out, buf);
  // Byte 1 of a special slot is its slot count byte, bytes 3-7 zero: kept as encoded.
  if (!f->key.writeAt(buf, sizeof buf, 0)) return vlt_SetError(gsp, 5, 506, vlt_MakeFileName(f, 0).c_str());
  return 0;
}

// On failure the files are not closed here: the caller closes them in either case, as
// vlt_CheckIndexParts does.
int vlt_OpenPart(VLT_OPENPART *p, VLT_STATUS *gsp) {
  p->blockCache.clear();
  if (vlt_OpenIndexFiles(&p->files, 'r', gsp) != 0) return gsp->retcode;
  VltHeader h;
  if (vlt_ReadIndexHeader(&p->files, &h, nullptr, gsp) != 0) return gsp->retcode;
  if (vlt_TakeIndexHeader(p, h, gsp) != 0) return gsp->retcode;
  if (vlt_CheckPartHeader(p, gsp) != 0) return gsp->retcode;
  // The header is read a second time on purpose: the first pass leaves the sparse index out, and
  // only after vlt_CheckPartHeader has matched the counts with the file length may one of them
  // size a buffer.
  if (vlt_ReadIndexHeader(&p->files, &h, &p->sparse, gsp) != 0) return gsp->retcode;
  return 0;
}

// Opens each part in turn, primary before secondary, and closes it again. An absent normal part
// ends the check with success, but an X part is required once the normal part's header calls for
// it, and its absence is 3/223.
int vlt_CheckIndexParts(const char *name, const char *dirs, const char *letters, VLT_STATUS *gsp) {
  for (int base = VLT_PART_PRIMARY; base <= VLT_PART_SECONDARY; ++base) {
    for (int variant = 0; variant < 2; ++variant) {
      VLT_OPENPART p;
      if (vlt_SetIndexName(&p.files, name, dirs, base, variant, letters, gsp) != 0) return gsp->retcode;
      if (vlt_IndexExists(&p.files) == 'N') {
        if (variant == 1) return vlt_SetError(gsp, 3, 223, vlt_MakeFileName(&p.files, 0).c_str());
        // Neither file: a new index (primary) or one without secondary part.
        if (!vlt_IndexPartLost(&p.files)) return 0;
      }
      const int rc = vlt_OpenPart(&p, gsp);
      // Variable patterns beyond the item patterns call for an X part: 5 against 3 leads on to
      // variant 1, 5 against 5 to the next base part.
      const bool withX = p.hdr.varPatterns > p.hdr.numItemPatterns;
      // Closing without the status block leaves in `gsp` what vlt_OpenPart recorded there.
      vlt_CloseIndexFiles(&p.files, nullptr);
      if (rc != 0) return rc;
      if (!withX) break;
    }
  }
  return 0;
}

// Needs both files open and p->hdr filled. The later directory reads and searches rely on the
// ranges established here.
int vlt_CheckPartHeader(VLT_OPENPART *p, VLT_STATUS *gsp) {
  const VltHeader &h = p->hdr;
  int64_t want = vlt_KeyFileLength(h);  // invariant 1
  // Number entries are part of the fixed entries, and these cannot outnumber the fixed slots; the
  // searches use both counts as range ends.
  if (want < 0 || p->files.key.size() != want || h.fixedEntries < 0 || h.fixedEntries > h.fixedSlots ||
      h.numberEntries < 0 || h.numberEntries > h.fixedEntries || h.varPatterns < 0 || h.varPatterns > h.varSlots ||
      h.charWidth < 1 || h.charWidth > 3 || h.ngram < 1 || h.ngram > 3)
    return vlt_SetError(gsp, 16, 517, vlt_MakeFileName(&p->files, 0).c_str());
  // Fields of fixed meaning: a value no creation writes is damage (it would change what a
  // search matches without any other sign).
  if (h.codepage < 1 || h.codepage > 36 || (h.purpose != 0 && h.purpose != 3) || h.disable > 3 ||
      h.wordRule > 1 || (h.purpose == 3 && h.wordRule != 0) || h.lastDoc < -1 || h.lastPostDoc < -1 ||
      h.blockLength < 0 || h.blockOffset < 0)
    return vlt_SetError(gsp, 16, 518, vlt_MakeFileName(&p->files, 0).c_str());
  // The posting file must have exactly the recorded length, so a cut or overlong file is caught
  // before any list is read.
  int64_t postLen = p->files.post.size();
  if (postLen < 0 || h.postLength < 0 || postLen != h.postLength)
    return vlt_SetError(gsp, 16, 515, vlt_MakeFileName(&p->files, 1).c_str());
  // The end is computed in 64 bits: position 4294967000 with length 1000 would wrap to 704 in 32
  // bits and pass.
  for (const VltPattEntry &e : h.special)
    if (static_cast<int64_t>(e.pos) + e.len > postLen || e.lastdoc < -1)
      return vlt_SetError(gsp, 16, 518, vlt_MakeFileName(&p->files, 0).c_str());
  return 0;
}

// ---- Directory --------------------------------------------------------------------------------

namespace {

// Counts slots, not patterns: a 'V' pattern takes one slot plus its continuations.
int32_t slotCount(const VltHeader &h) { return h.fixedSlots + h.varSlots; }

}  // namespace

// A negative `number` continues at keyPos: 1028 means slot (1028 - 968) / 20 = 3. As keyPos ends
// up behind the entry and its continuations, repeated calls with -1 walk the directory pattern by
// pattern.
int vlt_ReadPattEntry(VLT_INDEXFILES *f, VltPattEntry *e, int32_t number, const VltHeader &h, VLT_STATUS *gsp) {
  int32_t n = number < 0 ? static_cast<int32_t>((f->keyPos - VLT_HEADER_SIZE) / 20) : number;
  if (n < 0 || n >= slotCount(h)) return vlt_SetError(gsp, 19, 207);
  if (vlt_FlushIndexFiles(f, gsp) != 0) return gsp->retcode;
  uint8_t buf[VLT_ENTRY_SIZE];
  if (vlt_KeyRead(f, buf, sizeof buf, VLT_HEADER_SIZE + 20 * static_cast<int64_t>(n)) != VLT_ENTRY_SIZE)
    return vlt_SetError(gsp, 4, 208, vlt_MakeFileName(f, 0).c_str());
  vlt_DecodeEntry(buf, e);
  int slots = 1;
  if (e->kind == 'V' && e->slots > 1) {
    slots = e->slots;
    // Checked before the loop, since the count comes from the file: it must fit the cont array and
    // stay within the directory.
    if (slots > VLT_MAX_SLOTS || n + slots > slotCount(h)) return vlt_SetError(gsp, 16, 209);
    int64_t off = VLT_HEADER_SIZE + 20 * (static_cast<int64_t>(n) + 1);
    for (int i = 0; i < slots - 1; ++i) {
      if (vlt_KeyRead(f, e->cont[i], VLT_ENTRY_SIZE, off + 20 * i) != VLT_ENTRY_SIZE)
        return vlt_SetError(gsp, 4, 209, vlt_MakeFileName(f, 0).c_str());
      // A slot not marked 'C' belongs to another pattern, so the count in the first slot is wrong.
      if (e->cont[i][0] != 'C') return vlt_SetError(gsp, 16, 209);
    }
  }
  // Reached only on success, so a failed read leaves the position where it was.
  f->keyPos = VLT_HEADER_SIZE + 20 * (static_cast<int64_t>(n) + slots);
  return 0;
}

// Reads `count` slots as stored, continuations included. A count of 0 is valid: it reads nothing
// but still sets keyPos. After a failed read `raw` has its full size, but its contents must not be
// used.
int vlt_ReadRawEntries(VLT_INDEXFILES *f, std::vector<uint8_t> *raw, int32_t first, int32_t count, const VltHeader &h,
                       VLT_STATUS *gsp) {
  raw->clear();
  int32_t n = first < 0 ? static_cast<int32_t>((f->keyPos - VLT_HEADER_SIZE) / 20) : first;
  if (count < 0 || n < 0 || static_cast<int64_t>(n) + count > slotCount(h)) return vlt_SetError(gsp, 19, 215);
  if (vlt_FlushIndexFiles(f, gsp) != 0) return gsp->retcode;
  raw->resize(static_cast<size_t>(count) * VLT_ENTRY_SIZE);
  if (count && vlt_KeyRead(f, raw->data(), raw->size(), VLT_HEADER_SIZE + 20 * static_cast<int64_t>(n)) !=
                   static_cast<ptrdiff_t>(raw->size()))
    return vlt_SetError(gsp, 4, 216, vlt_MakeFileName(f, 0).c_str());
  f->keyPos = VLT_HEADER_SIZE + 20 * (static_cast<int64_t>(n) + count);
  return 0;
}

// A continuation slot has no position or length fields, so its 20 bytes go untouched into cont[0].
void vlt_DecodeSlot(const uint8_t in[VLT_ENTRY_SIZE], VltPattEntry *e) {
  std::memset(e, 0, sizeof *e);
  if (in[0] == 'C') {
    std::memcpy(e->cont[0], in, VLT_ENTRY_SIZE);
    e->kind = 'C';
  } else {
    vlt_DecodeEntry(in, e);
  }
}

// Gives one element per slot: a 'V' pattern of 3 slots becomes one 'V' and two 'C' elements, where
// vlt_ReadPattEntry would join them into one.
int vlt_ReadPattEntries(VLT_INDEXFILES *f, std::vector<VltPattEntry> *out, int32_t first, int32_t count,
                        const VltHeader &h, VLT_STATUS *gsp) {
  out->clear();
  std::vector<uint8_t> raw;
  if (vlt_ReadRawEntries(f, &raw, first, count, h, gsp) != 0) return gsp->retcode;
  out->resize(static_cast<size_t>(count));
  for (size_t i = 0; i < out->size(); ++i) vlt_DecodeSlot(&raw[VLT_ENTRY_SIZE * i], &(*out)[i]);
  return 0;
}

// Orders by the six key bytes, then by the last 14 bytes of each continuation both have. If all of
// these agree, the pattern with fewer slots comes first: 2 against 3 slots gives -1.
int vlt_ComparePattEntry(const VltPattEntry &a, const VltPattEntry &b) {
  int c = std::memcmp(a.key, b.key, 6);
  if (c) return c;
  int sa = a.kind == 'V' ? a.slots : 1, sb = b.kind == 'V' ? b.slots : 1;
  int common = std::min(sa, sb) - 1;
  for (int i = 0; i < common; ++i) {
    c = std::memcmp(a.cont[i] + 6, b.cont[i] + 6, 14);
    if (c) return c;
  }
  return sa - sb;
}

// Finds the first group whose prefix is not below the key; the return value tells whether it is
// equal. With prefixes A, C and F, key D sets `found` to 2 and returns 0. A key past F also gets
// 2, the last group, so that `found` stays a usable index.
int vlt_SearchDirIndex(const uint8_t *key, const VLT_OPENPART *p, int *found) {
  // A prefix holds four bytes, so no more may be compared.
  int w = p->hdr.charWidth > 4 ? 4 : p->hdr.charWidth;
  int lo = 0, hi = static_cast<int>(p->sparse.size());
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = std::memcmp(p->sparse[static_cast<size_t>(mid)].prefix, key, static_cast<size_t>(w));
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  bool hit = lo < static_cast<int>(p->sparse.size()) &&
             std::memcmp(p->sparse[static_cast<size_t>(lo)].prefix, key, static_cast<size_t>(w)) == 0;
  int n = static_cast<int>(p->sparse.size());
  *found = n == 0 ? 0 : std::min(lo, n - 1);
  return hit ? 1 : 0;
}

namespace {

// Stands for "no entry": length 0 and a key of FF bytes.
void sentinel(VltPattEntry *e) {
  std::memset(e, 0, sizeof *e);
  std::memset(e->key, 0xFF, 6);
}

// Looks in [lo, hi) for the first entry whose key is not below `key`. Returning 0 does not mean a
// match: the entry may hold a larger key, so the caller must compare. Needs lo <= hi, because a
// negative difference would become a huge size_t in the loop test.
int findIn(const uint8_t *key, int keyLen, VLT_OPENPART *p, int32_t lo, int32_t hi, VltPattEntry *e, int32_t *number,
           VLT_STATUS *gsp) {
  size_t kl = static_cast<size_t>(std::min(std::max(keyLen, 1), 6));
  // Halve large ranges by single reads.
  while (static_cast<size_t>(hi - lo) >= kWholeRange) {
    // With 10000 entries two single reads bring the range down to about 2500, which is then read
    // at once. Setting hi to mid + 1 keeps `mid` in the range, as it may be the entry wanted.
    int32_t mid = lo + (hi - lo) / 2;
    VltPattEntry m;
    if (vlt_ReadPattEntry(&p->files, &m, mid, p->hdr, gsp) != 0) return gsp->retcode;
    if (std::memcmp(m.key, key, kl) < 0) lo = mid + 1;
    else hi = mid + 1;
  }
  // The range's directory bytes are searched as they stand (the key at byte 2 of a slot); only the
  // entry found is decoded.
  std::vector<uint8_t> &raw = p->dirBuf;
  // The bytes land in the part's own buffer, which the next search on the same part overwrites.
  if (vlt_ReadRawEntries(&p->files, &raw, lo, hi - lo, p->hdr, gsp) != 0) return gsp->retcode;
  const size_t count = raw.size() / VLT_ENTRY_SIZE;
  size_t a = 0, b = count;
  while (a < b) {
    size_t mid = (a + b) / 2;
    if (std::memcmp(&raw[VLT_ENTRY_SIZE * mid + 2], key, kl) < 0) a = mid + 1;
    else b = mid;
  }
  int32_t at = lo + static_cast<int32_t>(a);
  if (a < count) {
    vlt_DecodeSlot(&raw[VLT_ENTRY_SIZE * a], e);
    *number = at;
  } else if (at < p->hdr.fixedEntries) {
    // Every key in the range was smaller, so the answer is the entry right behind it. For a number
    // search this can be an entry that is not a number.
    if (vlt_ReadPattEntry(&p->files, e, at, p->hdr, gsp) != 0) return gsp->retcode;
    *number = at;
  } else {
    sentinel(e);
    *number = at;
  }
  return 0;
}

}  // namespace

// Success with *number = -1 means the part has no fixed entries. Otherwise the caller compares the
// key of the answered entry to learn whether the pattern exists.
int vlt_FindPattern(const uint8_t *key, VLT_OPENPART *p, VltPattEntry *e, int32_t *number, VLT_STATUS *gsp) {
  const VltHeader &h = p->hdr;
  if (h.fixedEntries <= 0) {
    sentinel(e);
    *number = -1;
    return 0;
  }
  // Number entries fill the front of the directory and have their own search, so patterns are
  // looked up behind them.
  int32_t lo = h.numberEntries, hi = h.fixedEntries;
  if (!p->sparse.empty()) {
    int g = 0;
    int hit = vlt_SearchDirIndex(key, p, &g);
    lo = p->sparse[static_cast<size_t>(g)].first;
    // A group ends where the next one starts, the last one at the end of the fixed entries.
    hi = static_cast<size_t>(g) + 1 < p->sparse.size() ? p->sparse[static_cast<size_t>(g) + 1].first : h.fixedEntries;
    if (!hit) {
      // No group has this prefix, so the pattern is absent and a group's first entry is answered
      // instead. For a key beyond the last prefix that entry is smaller than the key, not larger.
      if (vlt_ReadPattEntry(&p->files, e, lo, h, gsp) != 0) return gsp->retcode;
      *number = lo;
      return 0;
    }
  }
  return findIn(key, p->keyLen, p, lo, hi, e, number, gsp);
}

// The high byte goes first, so byte order equals numeric order: 0x1234 becomes 12 0E 34 0E, and
// just these four bytes are compared. Higher bits are dropped, so `number` must lie in 0-65535.
int vlt_FindNumberPattern(int number, VLT_OPENPART *p, VltPattEntry *e, int32_t *entryNo, VLT_STATUS *gsp) {
  uint8_t key[6];
  key[0] = static_cast<uint8_t>((number >> 8) & 0xFF);
  key[1] = 0x0E;
  key[2] = static_cast<uint8_t>(number & 0xFF);
  key[3] = 0x0E;
  key[4] = key[5] = 0;
  if (p->hdr.fixedEntries <= 0 || p->hdr.numberEntries <= 0) {
    sentinel(e);
    *entryNo = -1;
    return 0;
  }
  return findIn(key, 4, p, 0, p->hdr.numberEntries, e, entryNo, gsp);
}

// The skip directory follows the sparse index. With 120 pattern slots and 2 sparse entries, slot 2
// lies at 968 + 2400 + 32 + 24 = 3424.
int vlt_ReadSkipDirEntry(VLT_INDEXFILES *f, const VltHeader &h, int slot, VltSkipDirEntry *e, VLT_STATUS *gsp) {
  if (slot < 0 || slot >= h.skipEntries) return vlt_SetError(gsp, 17, 243);
  if (vlt_FlushIndexFiles(f, gsp) != 0) return gsp->retcode;
  int64_t off = sparseOffset(h) + 16 * static_cast<int64_t>(h.sparseEntries) + 12 * static_cast<int64_t>(slot);
  uint8_t b[12];
  if (vlt_KeyRead(f, b, 12, off) != 12) return vlt_SetError(gsp, 4, 242, vlt_MakeFileName(f, 0).c_str());
  e->source = b[0];
  e->number = load_u16be(b + 2);
  e->pos = load_u32be(b + 4);
  e->len = load_u32be(b + 8);
  return 0;
}

// A special pattern goes only into the header and reaches the file with vlt_WriteIndexHeader;
// others are appended to the directory. The counts in `h` determine the append position, so it
// must be the header of this very file.
int vlt_PutPattEntry(VLT_INDEXFILES *f, VltHeader *h, const VltPattEntry &e, int cls, VLT_STATUS *gsp) {
  if (cls >= 0 && cls < VLT_SPECIALS) {
    uint8_t kind = h->special[cls].kind;
    h->special[cls] = e;
    h->special[cls].kind = kind ? kind : 'D';
    return 0;
  }
  // A pattern without postings takes no slot and is not an error.
  if (e.len == 0) return 0;
  if (e.kind != 'F' && e.kind != 'D' && e.kind != 'V') return vlt_SetError(gsp, 17, 501);
  // Lookups expect number entries first, then other fixed entries, then variable ones. Nothing
  // here sorts, so callers must put them in that order.
  int64_t off = VLT_HEADER_SIZE + 20 * (static_cast<int64_t>(h->fixedSlots) + h->varSlots);
  uint8_t buf[VLT_ENTRY_SIZE];
  vlt_EncodeEntry(e, buf);
  // Entries are appended one after another: they go through the key file's buffer, and a failed
  // block write surfaces as the failure of the entry write that caused it.
  if (!vlt_KeyWrite(f, buf, sizeof buf, off)) return vlt_SetError(gsp, 5, 502, vlt_MakeFileName(f, 0).c_str());
  if (e.kind == 'V') {
    // Three slots mean two continuations: varSlots grows by 3 and keyPos moves on by 60 bytes.
    int conts = e.slots > 1 ? e.slots - 1 : 0;
    if (conts >= VLT_MAX_SLOTS) return vlt_SetError(gsp, 17, 503);
    for (int i = 0; i < conts; ++i) {
      if (e.cont[i][0] != 'C') return vlt_SetError(gsp, 17, 503);
      if (!vlt_KeyWrite(f, e.cont[i], VLT_ENTRY_SIZE, off + 20 * (i + 1)))
        return vlt_SetError(gsp, 5, 504, vlt_MakeFileName(f, 0).c_str());
    }
    // Counts change only after the pattern's writes were accepted, so a failed put does not count.
    h->varPatterns += 1;
    h->varSlots += 1 + conts;
    // vlt_CheckIndexParts compares this count with varPatterns to decide whether an X part must
    // exist.
    if (h->classes[3] && vlt_IsCharClass('X', e.key, h->classes[3], 2)) h->numItemPatterns += 1;
  } else {
    h->fixedEntries += 1;
    h->fixedSlots += 1;
    // A 'D' entry counts as a fixed entry and as a number entry, but does not raise lastPostDoc
    // below.
    if (e.kind == 'D') h->numberEntries += 1;
  }
  if (e.kind != 'D' && e.lastdoc > h->lastPostDoc) h->lastPostDoc = e.lastdoc;
  f->keyPos = off + 20 * (e.kind == 'V' && e.slots > 1 ? e.slots : 1);
  return 0;
}
