// Term search by kind: how one term finds its hits in one index part.
//
// Design: every search walks posting cursors of the storage layer in ascending document order and
// writes the hits of one document at a time into the term's set (vlt_ResSetAdd), so the set's
// document counts stay per document. Searches that collect out of order (short words, BACKREF
// files) sort before writing.
//   exact word   keys of n characters cut from the word (the last one moved back to end with the
//                word); a document matches where every key sits at its distance from the word's
//                end;
//   fuzzy word   a key at every character offset; chains of keys in position order with gaps of
//                at most 3 characters, scored 6 per covered character, less 2 per gap character
//                and 1 per character overlapping in the term but not in the text;
//   short word   every directory entry whose key starts with the word (or with one of its
//                combinations of alternative characters), (document, position) pairs collected
//                (only where a word begins when the word-start mark applies), sorted and written
//                once each;
//   whole doc    one hit (document, 1) per document of the document-length list (special slot
//                38) and, in a part with field boundaries, one more (document, field + 1) per
//                field number pattern holding the document; in a blocked part one per document of
//                the block map, at its block and base + 1;
//   BACKREF      16-byte hit records of an earlier search, checked one by one, sorted when needed;
//   numeric      ranges and sets of numeric item values (vltitems.cpp);
//   variants     words without letters with alternatives or the word-start mark go through the
//                variant cursors of the matchers (vltexactmix.cpp, vltfuzzy.cpp).
// Text items and words with letters need the part's X part: vlt_TermSearchMix takes them.
// Invariants: (1) hits of one term are written in ascending (document, position) order, each
// document once; (2) the hits written by a term never pass the set's occurrence limit; reaching it
// sets the stop flag and ends the search without error; (3) every record of a BACKREF file is
// checked before it is used; the file's size decides nothing but the record count.
// Errors: memory 11 (128 exact, 129-131 fuzzy, 157 BACKREF, 162-164 short); BACKREF file 107/188,
// 22/153, 3/186 open, 6/187 size, 4/190 and 4/191 reads; a kind this dispatch does not take
// ('E', unknown kinds) 17/300.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ngram/search/vltmix.h"
#include "ngram/search/vltsearch.h"

namespace {

using Pair = std::pair<int32_t, int32_t>;

// Writes the hits of one term per document, keeping the set's limit (invariant 2).
class HitWriter {
public:
  HitWriter(VLT_RESSET *set, const VLT_TERM *t) : set_(set), term_(t ? t->termNumber : 0) { buf_.reserve(256); }
  // False when the limit was reached (stop flag set).
  bool hit(int32_t doc, int32_t pos, int len, int weight, VLT_STATUS *gsp) {
    if (written_ >= set_->occLimit) {
      set_->stop = 'Y';
      return false;
    }
    if (!buf_.empty() && static_cast<int32_t>(buf_.back().occ_doc) != doc && flush(gsp) != 0) return false;
    VLT_OCC o{};
    o.occ_doc = static_cast<uint32_t>(doc);
    o.occ_pos = pos;
    o.occ_len = static_cast<uint16_t>(len);
    o.occ_weight = static_cast<uint8_t>(weight);
    o.occ_term = term_;
    buf_.push_back(o);
    ++written_;
    return true;
  }
  int flush(VLT_STATUS *gsp) {
    if (buf_.empty()) return 0;
    int rc = vlt_ResSetAdd(set_, buf_.data(), static_cast<int32_t>(buf_.size()), gsp);
    buf_.clear();
    return rc;
  }
  // Returns the search's result: the first failure or 0.
  int finish(VLT_STATUS *gsp) {
    if (vlt_Failed(gsp)) return gsp->retcode;
    return flush(gsp);
  }

private:
  VLT_RESSET *set_;
  int32_t term_;
  int32_t written_ = 0;
  std::vector<VLT_OCC> buf_;
};

// The directory entry of an n-gram key of the part; false when absent.
bool findKey(VLT_OPENPART *p, const uint8_t *key, VltPattEntry *e, VLT_STATUS *gsp) {
  if (p->keyLen <= 0 || p->keyLen > 6) return false;
  int32_t number = -1;
  if (vlt_FindPattern(key, p, e, &number, gsp) != 0 || number < 0) return false;
  return e->kind != 0 && e->kind != 'C' && std::memcmp(e->key, key, static_cast<size_t>(p->keyLen)) == 0;
}

// First directory entry (fixed entries after the number patterns) whose key is not below `key`
// compared over `len` bytes; fixedEntries when none.
int32_t lowerBound(VLT_OPENPART *p, const uint8_t *key, int len, VLT_STATUS *gsp) {
  int32_t lo = p->hdr.numberEntries, hi = p->hdr.fixedEntries;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    VltPattEntry e;
    if (vlt_ReadPattEntry(&p->files, &e, mid, p->hdr, gsp) != 0) return -1;
    if (std::memcmp(e.key, key, static_cast<size_t>(len)) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

struct KeyCursor {
  VLT_POSTCURSOR cur;
  int32_t dist;  // characters from the key's start to the word's end
};

// Moves every cursor to one common document at or after `target`; false at the end of any list.
bool alignDocs(VLT_OPENPART *p, std::vector<KeyCursor> &ks, int32_t target, VLT_STATUS *gsp) {
  for (;;) {
    int32_t top = target;
    for (auto &k : ks) {
      if (vlt_PostCurSeekDoc(&p->files, &k.cur, top, gsp) != 0 || k.cur.end) return false;
      top = std::max(top, k.cur.doc);
    }
    bool same = true;
    for (auto &k : ks) same = same && k.cur.doc == top;
    if (same) return true;
    target = top;
  }
}

}  // namespace

int vlt_TermExact(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  const int cw = p->hdr.charWidth, n = p->hdr.ngram;
  const int len = t->wordlen / cw;
  if (len < n) return vlt_TermShort(t, p, set, gsp);
  std::vector<KeyCursor> ks;
  try {
    ks.resize(static_cast<size_t>((len + n - 1) / n));
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 128);
  }
  for (size_t i = 0; i < ks.size(); ++i) {
    int off = std::min(static_cast<int>(i) * n, len - n);
    VltPattEntry e;
    if (!findKey(p, t->wordp + off * cw, &e, gsp)) return vlt_Failed(gsp) ? gsp->retcode : 0;
    if (vlt_PostCurOpen(&p->files, &ks[i].cur, e, 0, gsp) != 0) return gsp->retcode;
    ks[i].dist = len - off;
  }
  HitWriter w(set, t);
  int32_t doc = 0;
  while (alignDocs(p, ks, doc, gsp)) {
    doc = ks[0].cur.doc;
    // Positions: every key at value + dist == the same word end.
    bool more = true;
    for (auto &k : ks) more = more && vlt_PostCurNextPos(&p->files, &k.cur, 0, gsp) == 0 && !k.cur.recEnd;
    while (more) {
      int64_t end = 0;
      for (auto &k : ks) end = std::max(end, k.cur.value + k.dist);
      bool agree = true;
      for (auto &k : ks) {
        if (k.cur.value + k.dist < end) {
          if (vlt_PostCurNextPos(&p->files, &k.cur, end - k.dist, gsp) != 0 || k.cur.recEnd) {
            more = false;
            break;
          }
        }
        agree = agree && k.cur.value + k.dist == end;
      }
      if (!more || !agree) continue;
      if (!w.hit(doc, static_cast<int32_t>(end - len), len, 100, gsp)) return w.finish(gsp);
      if (vlt_PostCurNextPos(&p->files, &ks[0].cur, ks[0].cur.value + 1, gsp) != 0 || ks[0].cur.recEnd) more = false;
    }
    if (vlt_Failed(gsp)) break;
    ++doc;
  }
  return w.finish(gsp);
}

int vlt_TermShort(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  const int cw = p->hdr.charWidth;
  const int wlen = t->wordlen;
  if (cw < 1 || wlen <= 0 || wlen > p->keyLen || p->keyLen > 6) return 0;
  const int chars = wlen / cw;
  const VLT_ALTENTRY *alts = t->alternatives && t->altCount >= chars ? t->alternatives : nullptr;
  // Where words begin, when the word-start mark applies (the first character with its
  // alternatives, begin-marked).
  std::vector<Pair> starts;
  const bool startMark = vlt_WordStartApplies(t, p, t->wordp);
  if (startMark && vlt_WordStarts(t->wordp, alts, p, &starts, gsp) != 0) return gsp->retcode;
  const int64_t most = 2 * static_cast<int64_t>(set->occLimit);
  std::vector<Pair> pairs;
  int contributors = 0;
  VLT_POSTCURSOR c;
  // Every combination of the word's own and alternative characters, first position fastest.
  int counts[6] = {0, 0, 0, 0, 0, 0}, digit[6] = {0, 0, 0, 0, 0, 0};
  int64_t combos = 1;
  for (int i = 0; i < chars && alts; ++i) {
    counts[i] = std::max<int>(0, std::min<int>(alts[i].count, 16));
    combos *= counts[i] + 1;
  }
  uint8_t word[6];
  for (int64_t k = 0; k < combos && set->stop != 'Y'; ++k) {
    for (int i = 0; i < chars; ++i)
      std::memcpy(word + i * cw, digit[i] > 0 ? alts[i].slot[digit[i] - 1].ch : t->wordp + i * cw,
                  static_cast<size_t>(cw));
    for (int i = 0; i < chars; ++i) {
      if (++digit[i] <= counts[i]) break;
      digit[i] = 0;
    }
    int32_t from = lowerBound(p, word, wlen, gsp);
    if (from < 0) return gsp->retcode;
    for (int32_t i = from; i < p->hdr.fixedEntries && set->stop != 'Y'; ++i) {
      VltPattEntry e;
      if (vlt_ReadPattEntry(&p->files, &e, i, p->hdr, gsp) != 0) return gsp->retcode;
      if (std::memcmp(e.key, word, static_cast<size_t>(wlen)) != 0) break;
      ++contributors;
      if (vlt_PostCurOpen(&p->files, &c, e, 0, gsp) != 0) return gsp->retcode;
      for (;;) {
        if (vlt_PostCurSeekDoc(&p->files, &c, c.doc + 1, gsp) != 0) return gsp->retcode;
        if (c.end) break;
        int r;
        while ((r = vlt_PostCurReadOne(&p->files, &c, false, gsp)) == 1) {
          const Pair at{c.doc, static_cast<int32_t>(c.value)};
          if (startMark && !std::binary_search(starts.begin(), starts.end(), at)) continue;
          if (static_cast<int64_t>(pairs.size()) >= most) {
            set->stop = 'Y';
            break;
          }
          try {
            if (pairs.size() == pairs.capacity()) pairs.reserve(pairs.size() + 400000 / sizeof(Pair));
            pairs.push_back(at);
          } catch (const std::bad_alloc &) {
            return vlt_SetError(gsp, 11, 162);
          }
        }
        if (r < 0) return gsp->retcode;
        if (set->stop == 'Y') break;
      }
    }
  }
  if (contributors > 1) vlt_SortPairs(pairs.data(), static_cast<int64_t>(pairs.size()));
  HitWriter w(set, t);
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0 && pairs[i] == pairs[i - 1]) continue;
    if (!w.hit(pairs[i].first, pairs[i].second, chars, 100, gsp)) break;
  }
  return w.finish(gsp);
}

int vlt_TermWholeDoc(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  if (p->hdr.blockLength > 0) {
    // A blocked part: every document of the block map, at its block and base + 1.
    VLT_BLOCKMAP bm;
    if (vlt_BlockMapOpen(p, &bm, gsp) != 0) return gsp->retcode;
    HitWriter w(set, t);
    for (;;) {
      if (vlt_PostCurSeekDoc(&p->files, &bm.cur, bm.cur.doc + 1, gsp) != 0) return gsp->retcode;
      if (bm.cur.end) break;
      int r;
      while ((r = vlt_PostCurReadOne(&p->files, &bm.cur, true, gsp)) == 1) {
        if (bm.cur.second < 0 || bm.cur.second > 0x3FFFFFFE) return vlt_SetError(gsp, 16, 260);
        if (!w.hit(bm.cur.doc, static_cast<int32_t>(bm.cur.second) + 1, 0, 100, gsp)) return w.finish(gsp);
      }
      if (r < 0) return gsp->retcode;
    }
    return w.finish(gsp);
  }
  // Cursor 0 on the document-length list (field 0, the document as a whole); with field
  // boundaries one more per field number pattern, in ascending field number (directory order).
  std::vector<VLT_POSTCURSOR> cur;
  std::vector<int32_t> field;
  std::vector<VltPattEntry> numbers;
  try {
    if (p->hdr.numberEntries > 0 &&
        vlt_ReadPattEntries(&p->files, &numbers, 0, p->hdr.numberEntries, p->hdr, gsp) != 0)
      return gsp->retcode;
    cur.resize(numbers.size() + 1);
    field.push_back(0);
    for (const VltPattEntry &e : numbers) {
      if (e.kind != 'D') return vlt_SetError(gsp, 16, 260);
      field.push_back((e.key[0] << 8) | e.key[2]);
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 128);
  }
  for (size_t i = 0; i < cur.size(); ++i) {
    const VltPattEntry &e = i == 0 ? p->hdr.special[38] : numbers[i - 1];
    if (vlt_PostCurOpen(&p->files, &cur[i], e, 0, gsp) != 0) return gsp->retcode;
    if (vlt_PostCurSeekDoc(&p->files, &cur[i], 0, gsp) != 0) return gsp->retcode;
  }
  HitWriter w(set, t);
  for (;;) {
    int32_t doc = -1;
    for (const VLT_POSTCURSOR &c : cur)
      if (!c.end && (doc < 0 || c.doc < doc)) doc = c.doc;
    if (doc < 0) break;
    for (size_t i = 0; i < cur.size(); ++i) {
      if (cur[i].end || cur[i].doc != doc) continue;
      if (!w.hit(doc, field[i] + 1, 0, 100, gsp)) return w.finish(gsp);
      if (vlt_PostCurSeekDoc(&p->files, &cur[i], doc + 1, gsp) != 0) return gsp->retcode;
    }
  }
  return w.finish(gsp);
}

// ---- BACKREF files -----------------------------------------------------------------------------

int vlt_CheckBackrefOcc(const VLT_OCC &o, const VLT_OCC *prev) {
  if (o.occ_doc > 0xFFFFFFFu || o.occ_pos < 1 || o.occ_pos > 0x3FFFFFFF) return 153;
  if (prev) {
    if (o.occ_doc != prev->occ_doc) return o.occ_doc < prev->occ_doc ? 154 : 0;
    if (o.occ_pos != prev->occ_pos) return o.occ_pos < prev->occ_pos ? 154 : 0;
    if (o.occ_len < prev->occ_len) return 154;
  }
  return 0;
}

namespace {

bool occLess(const VLT_OCC &a, const VLT_OCC &b) {
  if (a.occ_doc != b.occ_doc) return a.occ_doc < b.occ_doc;
  if (a.occ_pos != b.occ_pos) return a.occ_pos < b.occ_pos;
  return a.occ_len < b.occ_len;
}

bool inWindow(const VLT_RESSET *set, const VLT_OCC &o) {
  return static_cast<int64_t>(o.occ_doc) >= set->docLow && static_cast<int64_t>(o.occ_doc) <= set->docHigh;
}

// Adds the in-window records, one document at a time, up to the set's limit.
int addSorted(VLT_RESSET *set, const VLT_OCC *occ, int32_t count, int32_t *written, VLT_STATUS *gsp) {
  int32_t i = 0;
  while (i < count) {
    int32_t j = i + 1;
    while (j < count && occ[j].occ_doc == occ[i].occ_doc) ++j;
    int32_t take = j - i;
    if (*written + static_cast<int64_t>(take) > set->occLimit) {
      take = set->occLimit - *written;
      set->stop = 'Y';
    }
    if (take > 0 && vlt_ResSetAdd(set, occ + i, take, gsp) != 0) return gsp->retcode;
    *written += take;
    if (set->stop == 'Y') return 0;
    i = j;
  }
  return 0;
}

}  // namespace

void vlt_SortBackrefOccs(VLT_OCC *occ, int32_t count) {
  if (count > 1) std::sort(occ, occ + count, occLess);
}

void vlt_SortPairs(Pair *pairs, int64_t count) {
  if (count > 1) std::sort(pairs, pairs + count);
}

int vlt_TermBackref(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  (void)p;
  if (!t->wordp || t->wordlen <= 0 || t->wordlen > 192) return vlt_SetError(gsp, 3, 186);
  char name[193];
  std::memcpy(name, t->wordp, static_cast<size_t>(t->wordlen));
  name[t->wordlen] = '\0';
  VLT_WORKFILE wf;
  if (vlt_WfOpen(&wf, name, 'r', 186, gsp) != 0) return gsp->retcode;
  int64_t size = vlt_WfRead(&wf, -100, nullptr, 0, 187, gsp);
  if (size < 0) return gsp->retcode;
  if (size % 16 != 0) return vlt_SetError(gsp, 107, 188, name);
  const int64_t records = size / 16;
  const VLT_RESSETMARK mark = vlt_ResSetMark(*set);
  // Pass 1: while the file is sorted, add its in-window records a document at a time.
  std::vector<VLT_OCC> doc;
  doc.reserve(256);
  VLT_OCC prev{}, o{};
  int32_t written = 0;
  bool sorted = true;
  uint8_t block[16 * 256];
  for (int64_t i = 0; i < records && sorted;) {
    int64_t n = std::min<int64_t>(records - i, 256);
    if (vlt_WfRead(&wf, i * 16, block, static_cast<size_t>(16 * n), 190, gsp) < 0) return gsp->retcode;
    for (int64_t k = 0; k < n; ++k, ++i) {
      vlt_DecodeOcc(block + 16 * k, &o);
      int bad = vlt_CheckBackrefOcc(o, i > 0 ? &prev : nullptr);
      if (bad == 153) return vlt_SetError(gsp, 22, 153, name);
      if (bad == 154) {
        sorted = false;
        break;
      }
      prev = o;
      if (!inWindow(set, o)) continue;
      if (!doc.empty() && doc.back().occ_doc != o.occ_doc) {
        if (addSorted(set, doc.data(), static_cast<int32_t>(doc.size()), &written, gsp) != 0) return gsp->retcode;
        doc.clear();
        if (set->stop == 'Y') return vlt_WfClose(&wf, 190, gsp);
      }
      doc.push_back(o);
    }
  }
  if (sorted) {
    if (addSorted(set, doc.data(), static_cast<int32_t>(doc.size()), &written, gsp) != 0) return gsp->retcode;
    return vlt_WfClose(&wf, 190, gsp);
  }
  // Out of order: read the whole file, check and keep the in-window records, sort, and add them
  // again from the state the set had before this term.
  std::vector<uint8_t> raw;
  std::vector<VLT_OCC> all;
  try {
    raw.resize(static_cast<size_t>(size));
    all.reserve(static_cast<size_t>(records));
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp, 11, 157);
  }
  if (size > 0 && vlt_WfRead(&wf, 0, raw.data(), raw.size(), 191, gsp) < 0) return gsp->retcode;
  for (int64_t i = 0; i < records; ++i) {
    vlt_DecodeOcc(raw.data() + 16 * i, &o);
    if (vlt_CheckBackrefOcc(o, nullptr) != 0) return vlt_SetError(gsp, 22, 153, name);
    if (inWindow(set, o)) all.push_back(o);
  }
  vlt_SortBackrefOccs(all.data(), static_cast<int32_t>(all.size()));
  if (vlt_ResSetRestore(set, mark, gsp) != 0) return gsp->retcode;
  set->stop = 0;
  written = 0;
  if (addSorted(set, all.data(), static_cast<int32_t>(all.size()), &written, gsp) != 0) return gsp->retcode;
  return vlt_WfClose(&wf, 191, gsp);
}

// ---- Dispatch ----------------------------------------------------------------------------------

int vlt_TermSearch(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp) {
  switch (t->type) {
    case 'D': return vlt_TermWholeDoc(t, p, set, gsp);
    case 'B': return vlt_TermBackref(t, p, set, gsp);
    case 'F': return vlt_TermNumRange(t, p, set, gsp);
    case 'S': return vlt_TermNumSet(t, p, set, gsp);
    case 'W': break;
    default: return vlt_SetError(gsp, 17, 300);
  }
  if (t->wordlen < p->keyLen) return vlt_TermShort(t, p, set, gsp);
  const bool exact = t->precision > 99 || t->wordlen <= p->keyLen;
  // Alternatives and the word-start mark: variant cursors.
  if (t->alternatives || t->start_option == 'S')
    return exact ? vlt_TermExactVar(t, p, set, gsp) : vlt_TermFuzzyVar(t, p, set, gsp);
  return exact ? vlt_TermExact(t, p, set, gsp) : vlt_TermFuzzy(t, p, set, gsp);
}

// ---- Fuzz entry --------------------------------------------------------------------------------

int vltBackrefFuzzEntry(const uint8_t *data, size_t size) {
  std::string file;
  const char *base = std::getenv("TMPDIR");
  VLT_STATUS s;
  vlt_StatusClear(&s);
  if (vlt_MakeTempFile(&file, base && *base ? base : "/tmp", &s) != 0) return 0;
  CoPlainFile out;
  bool written = out.open(file.c_str(), CoPlainFile::kUpdate) == 0 && (size == 0 || out.writeAt(data, size, 0));
  written = out.close() == 0 && written;
  if (written) {
    VLT_TERM t;
    std::memset(&t, 0, sizeof t);
    t.type = 'B';
    std::vector<vlt_uchar> name(file.begin(), file.end());
    t.wordp = name.data();
    t.wordlen = static_cast<int16_t>(name.size());
    for (int limit : {0, 3}) {
      VLT_RESSET set;
      vlt_StatusClear(&s);
      if (vlt_ResSetInit(&set, nullptr, limit, 0, nullptr, nullptr, nullptr, &s) != 0) break;
      set.docLow = 2;
      set.docHigh = 1000;
      (void)vlt_TermBackref(&t, nullptr, &set, &s);
      vlt_ResSetFree(&set);
    }
  }
  (void)CoPlainFile::remove(file.c_str());
  return 0;
}
