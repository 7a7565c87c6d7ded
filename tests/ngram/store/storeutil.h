// Test helper: writes small n-gram index parts through the storage layer's writer calls.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ngram/store/vltcodes.h"
#include "ngram/store/vltmaint.h"
#include "ngram/store/vltpost.h"

// One list: documents with their positions.
typedef std::map<int32_t, std::vector<int32_t>> VltList;

struct VltPartSpec {
  std::string name = "abc";
  std::string dir;
  int part = 0;
  int variant = 0;
  const char *letters = vlt_TextLetters;
  std::map<std::string, VltList> fixed;  // 4-byte keys (two characters) -> list
  std::map<int, VltList> numbers;        // number patterns
  std::map<int32_t, int32_t> lengths;    // documents -> length (special slot 38)
  // A blocked part: block -> (document, base) pairs; the lists of `fixed` are then keyed by block
  // and hold block offsets.
  int32_t blockLength = 0;
  std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> blocks;
  bool finish = true;
};

// Two internal characters of code page 1 for two ASCII letters, lower case.
inline std::string vltKey(const char *two) {
  std::string k;
  for (int i = 0; i < 2; ++i) {
    k.push_back(static_cast<char>(two[i] >= 'a' ? two[i] - 0x20 : two[i]));
    k.push_back(2);
  }
  return k;
}

inline int vltWriteList(VLT_INDEXFILES *f, const VltList &list, bool countOcc, VltPattEntry *e, int64_t *occ,
                        VLT_STATUS *s) {
  e->pos = static_cast<uint32_t>(f->postPos);
  int32_t prev = -1;
  for (const auto &d : list) {
    VLT_POSTBUF b;
    for (int32_t v : d.second) {
      if (vlt_PutPosition(&b, v, s) != 0) return s->retcode;
      if (countOcc) ++*occ;
    }
    if (vlt_PutPostingRecord(f, &b, static_cast<uint32_t>(d.first - prev), s) != 0) return s->retcode;
    prev = d.first;
  }
  e->len = static_cast<uint32_t>(f->postPos - e->pos);
  e->lastdoc = prev;
  return 0;
}

// Writes (and finishes) a part; answers the status retcode.
inline int vltWritePart(const VltPartSpec &p, VLT_STATUS *s) {
  vlt_StatusClear(s);
  VLT_INDEXFILES f;
  if (vlt_SetIndexName(&f, p.name.c_str(), p.dir.c_str(), 0, p.variant, p.letters, s) != 0) return s->retcode;
  f.part = static_cast<uint8_t>(p.part);
  if (vlt_OpenIndexFiles(&f, 'w', s) != 0) return s->retcode;
  VltHeader h;
  vlt_InitHeader(&h);
  h.ngram = 2;
  h.charWidth = 2;
  h.codepage = 1;
  h.purpose = p.letters == vlt_ItemLetters ? 3 : 0;
  h.classes[0] = 0x11;
  h.classes[1] = 0x12;
  h.classes[2] = 0x08;
  h.xgram = 3;
  h.blockLength = p.blockLength;
  if (vlt_StartPart(&f, &h, s) != 0) return s->retcode;
  int64_t occ = 0;
  std::map<int32_t, bool> docs;
  if (!p.blocks.empty()) {
    // The block map first, at posting offset 0.
    VltPattEntry e;
    std::memset(&e, 0, sizeof e);
    e.pos = static_cast<uint32_t>(f.postPos);
    int32_t prev = -1;
    for (const auto &b : p.blocks) {
      VLT_POSTBUF buf;
      for (const auto &d : b.second) {
        if (vlt_PutPosting(&buf, d.first, d.second, s) != 0) return s->retcode;
        docs[d.first] = true;
        h.lastDoc = std::max(h.lastDoc, d.first);
        h.blockOffset = d.second + 64;
      }
      if (vlt_PutPostingRecord(&f, &buf, static_cast<uint32_t>(b.first - prev), s) != 0) return s->retcode;
      prev = b.first;
    }
    e.len = static_cast<uint32_t>(f.postPos - e.pos);
    e.lastdoc = prev;
    e.kind = 'D';
    if (vlt_PutPattEntry(&f, &h, e, 40, s) != 0) return s->retcode;
    h.lastPostDoc = prev;
  }
  for (const auto &n : p.numbers) {
    VltPattEntry e;
    std::memset(&e, 0, sizeof e);
    e.kind = 'D';
    e.slots = 1;
    vlt_MakeNumberKey(n.first, e.key);
    if (vltWriteList(&f, n.second, true, &e, &occ, s) != 0) return s->retcode;
    if (vlt_PutPattEntry(&f, &h, e, 41, s) != 0) return s->retcode;
    for (const auto &d : n.second) docs[d.first] = true;
  }
  if (!p.lengths.empty()) {
    VltList l;
    int64_t sum = 0;
    for (const auto &d : p.lengths) {
      l[d.first] = {d.second};
      sum += d.second;
      docs[d.first] = true;
    }
    VltPattEntry e;
    std::memset(&e, 0, sizeof e);
    e.kind = 'D';
    int64_t none = 0;
    if (vltWriteList(&f, l, false, &e, &none, s) != 0) return s->retcode;
    if (vlt_PutPattEntry(&f, &h, e, 38, s) != 0) return s->retcode;
    h.totalLength = static_cast<int32_t>(sum);
  }
  for (const auto &x : p.fixed) {
    VltPattEntry e;
    std::memset(&e, 0, sizeof e);
    e.kind = 'F';
    e.slots = 1;
    std::memcpy(e.key, x.first.data(), std::min<size_t>(6, x.first.size()));
    if (vltWriteList(&f, x.second, true, &e, &occ, s) != 0) return s->retcode;
    if (vlt_PutPattEntry(&f, &h, e, 41, s) != 0) return s->retcode;
    if (p.blocks.empty())
      for (const auto &d : x.second) docs[d.first] = true;
  }
  h.documents = static_cast<int32_t>(docs.size());
  h.occurrences = static_cast<int32_t>(occ);
  if (vlt_CheckPartSizes(&f, &h, s) != 0) return s->retcode;
  if (vlt_WriteIndexHeader(&f, &h, s) != 0) return s->retcode;
  vlt_CloseIndexFiles(&f, s);
  if (s->retcode) return s->retcode;
  if (p.finish) {
    VLT_INDEXFILES g;
    vlt_SetIndexName(&g, p.name.c_str(), p.dir.c_str(), 0, p.variant, p.letters, s);
    g.part = static_cast<uint8_t>(p.part);
    vlt_FinishKeyFile(&g, s);
  }
  return s->retcode;
}

// A small text part: documents `docs`, each with the patterns AB (and CD for odd documents).
inline VltPartSpec vltSmallPart(const std::string &dir, std::vector<int32_t> docs, int part = 0) {
  VltPartSpec p;
  p.dir = dir;
  p.part = part;
  for (int32_t d : docs) {
    p.fixed[vltKey("ab")][d] = {1, 4};
    if (d % 2) p.fixed[vltKey("cd")][d] = {2};
    p.numbers[1][d] = {1};
    p.lengths[d] = 6;
  }
  return p;
}
