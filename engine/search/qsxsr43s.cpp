// Slice bitmaps, occurrence tuples and the section services of the query evaluation.
//
// Purpose: the primitive operations that the combination of the step bitmaps, the operand readers,
// the result writer and the positional matcher share: the 256-byte slice bitmaps worked as 32
// 64-bit words, the order and the compressed form of occurrence tuples, and the sections of the
// index's document model.
//
// Invariants:
//   (1) Bitmap operations touch exactly 256 bytes; the bit order within a byte (0x80 >> k is
//       document 8j + k) is never changed by them, as and, or and xor act bit by bit.
//   (2) A full slice ('1') counts 2048 documents, like an explicit bitmap with every bit set.
//   (3) The tuple decoder (inline in operandlists.h, with the coder) never reads at or beyond its
//       end bound.
//
// Layout owned here (coded and decoded inline in operandlists.h): the compressed tuple (1 to 8
// bytes), coded against the tuple before it:
//   first byte: flags 0x80 document delta (0-7 in the low three bits), 0x40 paragraph repeats,
//     0x20 sentence repeats, 0x10 flag repeats, 0x08 spare repeats;
//   without 0x80 the document is two bytes big-endian (below 2048: the five flag bits stay free);
//   then word (1), sentence (1 unless repeated), paragraph (2, little-endian, unless repeated),
//   flag (1 unless repeated), spare (1 unless repeated).
#include <cstring>

#include "engine/search/operandlists.h"
#include "services/config/docmodel.h"

namespace {

inline uint64_t word(const uint8_t *p, int i) {
  uint64_t w;
  std::memcpy(&w, p + 8 * i, 8);
  return w;
}
inline void setWord(uint8_t *p, int i, uint64_t w) { std::memcpy(p + 8 * i, &w, 8); }

constexpr int kWords = QSX_SLICE_BYTES / 8;

struct Ones {
  alignas(8) uint8_t bits[QSX_SLICE_BYTES];
  Ones() { std::memset(bits, 0xFF, sizeof bits); }
};
const Ones kOnes;

// Set bits of a word, computed inline: the build targets every x86-64, where the builtin becomes
// a library call per word.
inline int bitsSet(uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((w * 0x0101010101010101ull) >> 56);
}

} // namespace

void qsx_slice_clear(QSXSlice *s) {
  s->d = QSXSliceDesc{};
  std::memset(s->bits, 0, sizeof s->bits);
}

void qsx_slice_xor(uint8_t *t, const uint8_t *o) {
  for (int i = 0; i < kWords; ++i) setWord(t, i, word(t, i) ^ word(o, i));
}
void qsx_slice_or(uint8_t *t, const uint8_t *o) {
  for (int i = 0; i < kWords; ++i) setWord(t, i, word(t, i) | word(o, i));
}
void qsx_slice_and(uint8_t *t, const uint8_t *o) {
  for (int i = 0; i < kWords; ++i) setWord(t, i, word(t, i) & word(o, i));
}
void qsx_slice_andnot(uint8_t *t, const uint8_t *o) {
  for (int i = 0; i < kWords; ++i) setWord(t, i, word(t, i) & ~word(o, i));
}
void qsx_slice_and_masked(uint8_t *t, const uint8_t *a, const uint8_t *b, const uint8_t *c) {
  for (int i = 0; i < kWords; ++i) setWord(t, i, word(t, i) & (word(a, i) ^ word(b, i) ^ word(c, i)));
}
bool qsx_slice_any(const uint8_t *bits) {
  for (int i = 0; i < kWords; ++i)
    if (word(bits, i)) return true;
  return false;
}
int qsx_slice_last_byte(const uint8_t *bits) {
  int i = kWords - 1;
  while (i >= 0 && word(bits, i) == 0) --i;
  if (i < 0) return -1;
  int b = 8 * i + 7;
  while (bits[b] == 0) --b;
  return b;
}
int32_t qsx_slice_count(const QSXSlice &s) {
  if (s.d.kind == '0') return 0;
  if (s.d.kind == '1') return QSX_SLICE_DOCS; // invariant (2)
  int full = (s.d.lastByte + 1) / 8, n = 0;
  for (int i = 0; i < full; ++i) n += bitsSet(word(s.bits, i));
  for (int b = 8 * full; b <= s.d.lastByte; ++b) n += bitsSet(s.bits[b]);
  return n;
}
const uint8_t *qsx_slice_ones() { return kOnes.bits; }

int16_t qsx_section_count(Zebsyscb *cb) {
  if (!cb->docModel) return 1;
  return static_cast<int16_t>(cb->docModel->getNumSections());
}

int16_t qsx_section_ids(Zebsyscb *cb, int16_t *ids, int16_t maximum) {
  if (maximum <= 0) return 0;
  if (!cb->docModel) {
    ids[0] = 1;
    return 1;
  }
  int16_t n = 0;
  unsigned short all = cb->docModel->getNumSections();
  for (unsigned short id = 1; id <= all && n < maximum; ++id) ids[n++] = static_cast<int16_t>(id);
  return n;
}

bool qsx_section_interval(Zebsyscb *cb, int16_t id, uint32_t *first, uint32_t *last) {
  if (!cb->docModel) {
    *first = *last = static_cast<uint32_t>(static_cast<uint16_t>(id));
    return true;
  }
  unsigned long s = 0, e = 0;
  if (!cb->docModel->getSectionIntervall(static_cast<unsigned short>(id), s, e)) return false;
  *first = static_cast<uint32_t>(s);
  *last = static_cast<uint32_t>(e);
  return true;
}

char qsx_exec_letter(char letter) {
  switch (letter) {
  case 'A': case 'N': case 'U': case 'S': case 'K': return 'K';
  case 'V': case 'T': case 'L': return 'L';
  case '+': case '^': case 'P': case 'Q': case '|': case 'X': return letter;
  default: return 0;
  }
}
