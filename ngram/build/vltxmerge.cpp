// Merging the X parts of two normal parts.
//
// When two normal parts are merged, each word keeps its pattern but may move to another slot of
// the merged part's V region; the merge of the normal parts hands out one renumbering vector per
// input (vltmerge.cpp). The X parts, whose documents are those word slots, are then merged
// instead of rebuilt: special patterns class by class, the directories by key, and for each
// pattern the two posting lists record by record, each input's document turned into its new
// number. Position data is copied unchanged; only record headers are written anew.
// Invariants: (1) each input list is read whole and every record is checked against it (17/607)
// before its bytes are used; (2) a document outside its input's vector is 17/608, never a guess;
// (3) new numbers ascend within each input (a vector preserves order), so the output list is the
// ordered merge of the two, a document given by both written once (from the first input).
// A failure leaves a partial target that the caller deletes with its copies.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ngram/build/vltcreate.h"
#include "ngram/store/vltcodes.h"
#include "ngram/store/vltpost.h"

namespace {

struct XInput {
  VLT_OPENPART part;
  const VltRenumber *vec = nullptr;
  bool open = false;
  int32_t slot = 0;
  bool have = false;
  VltPattEntry cur;
  std::vector<uint8_t> list;  // the current pattern's posting list
};

int rankOf(const VltPattEntry &e) { return e.kind == 'D' ? 0 : e.kind == 'F' ? 1 : 2; }

int compareEntries(const VltPattEntry &a, const VltPattEntry &b) {
  int ra = rankOf(a), rb = rankOf(b);
  if (ra != rb) return ra - rb;
  return vlt_ComparePattEntry(a, b);
}

int advance(XInput &in, VLT_STATUS *gsp) {
  in.have = false;
  if (in.slot >= in.part.hdr.fixedSlots + in.part.hdr.varSlots) return 0;
  if (vlt_ReadPattEntry(&in.part.files, &in.cur, in.slot, in.part.hdr, gsp) != 0) return gsp->retcode;
  if (in.cur.kind != 'F' && in.cur.kind != 'D') return vlt_SetError(gsp, 17, 605);
  ++in.slot;
  in.have = true;
  return 0;
}

// Reads an entry's whole list (checked against the posting file: 17/607).
int readList(XInput &in, const VltPattEntry &e, VLT_STATUS *gsp) {
  in.list.clear();
  if (e.len == 0) return 0;
  int64_t size = in.part.files.post.size();
  if (size < 0) return vlt_SetError(gsp, 6, 610, vlt_MakeFileName(&in.part.files, 1).c_str());
  if (static_cast<int64_t>(e.pos) + e.len > size) return vlt_SetError(gsp, 17, 607);
  try {
    in.list.resize(e.len);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 606);
  }
  if (in.part.files.post.readAt(in.list.data(), e.len, e.pos) != static_cast<ptrdiff_t>(e.len))
    return vlt_SetError(gsp, 4, 611, vlt_MakeFileName(&in.part.files, 1).c_str());
  return 0;
}

// A walk over one input's list in new document numbers.
struct Walk {
  const uint8_t *p = nullptr;
  size_t len = 0, at = 0;
  int64_t oldDoc = -1;
  int32_t newDoc = -1;
  const uint8_t *data = nullptr;
  uint32_t dlen = 0;
  bool end = true;
  const VltRenumber *vec = nullptr;
  // Steps to the next record; false with the status set on a bad record.
  bool next(VLT_STATUS *gsp) {
    if (at >= len) {
      end = true;
      return true;
    }
    uint32_t delta, l;
    int n = vlt_DecodeRecordHeader(p + at, len - at, &delta, &l);
    if (n == 0 || delta == 0 || l > len - at - static_cast<size_t>(n)) return vlt_SetError(gsp, 17, 607), false;
    oldDoc += delta;
    if (oldDoc > 0xFFFFFFF) return vlt_SetError(gsp, 17, 607), false;
    data = p + at + n;
    dlen = l;
    at += static_cast<size_t>(n) + l;
    if (!vec || !vlt_RenumberLookup(*vec, static_cast<int32_t>(oldDoc), &newDoc) || newDoc < 0)
      return vlt_SetError(gsp, 17, 608), false;
    end = false;
    return true;
  }
};

// Counts the values of a record's position data (occurrences).
int64_t countValues(const uint8_t *d, uint32_t len) {
  int64_t n = 0;
  for (uint32_t i = 0; i < len;) {
    uint32_t v;
    int m = vlt_DecodeValue(d + i, len - i, &v);
    if (m == 0) break;
    i += static_cast<uint32_t>(m);
    ++n;
  }
  return n;
}

struct Output {
  VLT_INDEXFILES *f;
  std::vector<uint8_t> buf;  // one pattern's list
  std::vector<uint8_t> seen;  // documents written (one byte per new number)
  int64_t documents = 0, occurrences = 0;
  int32_t high = -1;
};

// Merges the lists of one pattern (either entry may be null) into the output; fills `e`.
int mergeLists(XInput *a, const VltPattEntry *ea, XInput *b, const VltPattEntry *eb, bool counts, Output *out,
               VltPattEntry *e, VLT_STATUS *gsp) {
  Walk w[2];
  XInput *ins[2] = {a, b};
  const VltPattEntry *es[2] = {ea, eb};
  for (int i = 0; i < 2; ++i) {
    if (!ins[i] || !es[i] || es[i]->len == 0) continue;
    if (readList(*ins[i], *es[i], gsp) != 0) return gsp->retcode;
    w[i].p = ins[i]->list.data();
    w[i].len = ins[i]->list.size();
    w[i].vec = ins[i]->vec;
    if (!w[i].next(gsp)) return gsp->retcode;
  }
  out->buf.clear();
  int64_t last = -1;
  for (;;) {
    int pick = -1;
    if (!w[0].end && (w[1].end || w[0].newDoc <= w[1].newDoc)) pick = 0;
    else if (!w[1].end) pick = 1;
    if (pick < 0) break;
    Walk &s = w[pick];
    if (s.newDoc <= last) return vlt_SetError(gsp, 17, 608);  // a vector that does not ascend
    uint8_t hdr[12];
    int hn = vlt_EncodeRecordHeader(static_cast<uint32_t>(s.newDoc - last), s.dlen, hdr);
    if (hn == 0) return vlt_SetError(gsp, 17, 607);
    try {
      out->buf.insert(out->buf.end(), hdr, hdr + hn);
      out->buf.insert(out->buf.end(), s.data, s.data + s.dlen);
      if (static_cast<size_t>(s.newDoc) >= out->seen.size()) out->seen.resize(static_cast<size_t>(s.newDoc) + 1024, 0);
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp, 11, 606);
    }
    if (!out->seen[static_cast<size_t>(s.newDoc)]) {
      out->seen[static_cast<size_t>(s.newDoc)] = 1;
      ++out->documents;
    }
    if (counts) out->occurrences += countValues(s.data, s.dlen);
    last = s.newDoc;
    if (!s.next(gsp)) return gsp->retcode;
    // The same new document from the second input is dropped.
    if (pick == 0 && !w[1].end && w[1].newDoc == last && !w[1].next(gsp)) return gsp->retcode;
  }
  e->pos = static_cast<uint32_t>(out->f->postPos);
  e->len = static_cast<uint32_t>(out->buf.size());
  e->lastdoc = static_cast<int32_t>(last);
  if (!out->buf.empty()) {
    if (!out->f->post.writeAt(out->buf.data(), out->buf.size(), out->f->postPos))
      return vlt_SetError(gsp, 5, 612, vlt_MakeFileName(out->f, 1).c_str());
    out->f->postPos += static_cast<int64_t>(out->buf.size());
  }
  out->high = std::max(out->high, static_cast<int32_t>(last));
  return 0;
}

void show(int display, const char *text) {
  if (display == 'D') {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

int xmerge(XInput *in[2], VLT_INDEXFILES *xtarget, int displaylog, VLT_STATUS *gsp) {
  show(displaylog, "Merge X_index...\n");
  XInput *first = nullptr;
  for (int i = 0; i < 2; ++i) {
    if (!in[i]) continue;
    if (vlt_OpenPart(&in[i]->part, gsp) != 0) return gsp->retcode;
    in[i]->open = true;
    if (in[i]->part.hdr.varPatterns != 0 || in[i]->part.hdr.blockLength != 0) return vlt_SetError(gsp, 17, 605);
    if (!first) first = in[i];
  }
  if (!first) return 0;
  VltHeader h = first->part.hdr;
  h.lastPostDoc = h.lastDoc = -1;
  h.fixedEntries = h.fixedSlots = h.varPatterns = h.varSlots = h.sparseEntries = 0;
  h.numItemPatterns = h.numberEntries = h.skipEntries = 0;
  h.documents = h.occurrences = h.totalLength = 0;
  h.postLength = 0;
  for (int i = 0; i < VLT_SPECIALS; ++i) {
    h.special[i].pos = h.special[i].len = 0;
    h.special[i].lastdoc = -1;
  }
  vlt_IndexExists(xtarget);
  if (vlt_OpenIndexFiles(xtarget, 'w', gsp) != 0) return gsp->retcode;
  if (vlt_StartPart(xtarget, &h, gsp) != 0) return gsp->retcode;
  Output out;
  out.f = xtarget;
  // Progress over the inputs' posting bytes.
  int64_t base = 0, done = 0, shown = -1;
  for (int i = 0; i < 2; ++i)
    if (in[i]) base += in[i]->part.hdr.postLength;
  base /= 100;
  if (base < 1) base = 1;
  auto progress = [&](const VltPattEntry *a, const VltPattEntry *b) {
    done += (a ? a->len : 0) + (b ? b->len : 0);
    if (displaylog != 'D' || done / base == shown) return;
    shown = done / base;
    std::printf("          %3ld%% \r", static_cast<long>(std::min<int64_t>(shown, 100)));
    std::fflush(stdout);
  };
  for (int s = 0; s < VLT_SPECIALS - 1; ++s) {
    const VltPattEntry *ea = in[0] && in[0]->part.hdr.special[s].len ? &in[0]->part.hdr.special[s] : nullptr;
    const VltPattEntry *eb = in[1] && in[1]->part.hdr.special[s].len ? &in[1]->part.hdr.special[s] : nullptr;
    if (!ea && !eb) continue;
    VltPattEntry e = ea ? *ea : *eb;
    if (mergeLists(in[0], ea, in[1], eb, false, &out, &e, gsp) != 0) return gsp->retcode;
    e.kind = first->part.hdr.special[s].kind;
    if (vlt_PutPattEntry(xtarget, &h, e, s, gsp) != 0) return gsp->retcode;
    progress(ea, eb);
  }
  for (int i = 0; i < 2; ++i)
    if (in[i] && advance(*in[i], gsp) != 0) return gsp->retcode;
  for (;;) {
    bool ha = in[0] && in[0]->have, hb = in[1] && in[1]->have;
    if (!ha && !hb) break;
    int c = ha && hb ? compareEntries(in[0]->cur, in[1]->cur) : ha ? -1 : 1;
    const VltPattEntry *ea = c <= 0 ? &in[0]->cur : nullptr;
    const VltPattEntry *eb = c >= 0 ? &in[1]->cur : nullptr;
    VltPattEntry e = ea ? *ea : *eb;
    if (mergeLists(in[0], ea, in[1], eb, true, &out, &e, gsp) != 0) return gsp->retcode;
    if (vlt_PutPattEntry(xtarget, &h, e, 41, gsp) != 0) return gsp->retcode;
    progress(ea, eb);
    if (ea && advance(*in[0], gsp) != 0) return gsp->retcode;
    if (eb && advance(*in[1], gsp) != 0) return gsp->retcode;
  }
  if (displaylog == 'D') std::printf("          100%s\n", "%");
  h.lastPostDoc = out.high;
  h.documents = static_cast<int32_t>(out.documents);
  h.occurrences = static_cast<int32_t>(out.occurrences);
  if (vlt_CheckPartSizes(xtarget, &h, gsp) != 0) return gsp->retcode;
  if (vlt_WriteIndexHeader(xtarget, &h, gsp) != 0) return gsp->retcode;
  vlt_CloseIndexFiles(xtarget, gsp);
  if (gsp->retcode) return gsp->retcode;
  VLT_INDEXFILES g;
  if (vlt_SetIndexName(&g, xtarget->name, xtarget->dir1, 0, xtarget->variant, xtarget->letters, gsp) != 0)
    return gsp->retcode;
  g.part = xtarget->part;
  return vlt_FinishKeyFile(&g, gsp);
}

int nameInput(XInput *in, VLT_INDEXFILES *f, const VltRenumber *v, VLT_STATUS *gsp) {
  if (vlt_SetIndexName(&in->part.files, f->name, f->dir1, 0, f->variant, f->letters, gsp) != 0) return gsp->retcode;
  in->part.files.part = f->part;
  in->vec = v;
  return 0;
}

}  // namespace

int vlt_XMerge(VLT_INDEXFILES *x1, VLT_INDEXFILES *x2, const VltRenumber *v1, const VltRenumber *v2,
               VLT_INDEXFILES *xtarget, int displaylog, VLT_STATUS *gsp) {
  XInput a, b;
  XInput *in[2] = {nullptr, nullptr};
  if (x1) {
    if (nameInput(&a, x1, v1, gsp) != 0) return gsp->retcode;
    in[0] = &a;
  }
  if (x2) {
    if (nameInput(&b, x2, v2, gsp) != 0) return gsp->retcode;
    in[1] = &b;
  }
  int rc = xmerge(in, xtarget, displaylog, gsp);
  for (XInput *x : {&a, &b})
    if (x->open) vlt_CloseIndexFiles(&x->part.files, gsp);
  vlt_CloseIndexFiles(xtarget, gsp);
  return rc ? rc : gsp->retcode;
}
