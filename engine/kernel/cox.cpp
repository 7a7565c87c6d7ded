// qsxdsa17/qsxdsa18: occurrence position lists (COX).
//
// Purpose: for one term and one slice, the positions (document within the slice, paragraph,
// sentence, word, flag) of its occurrences, grouped by document. The documents themselves are not
// stored: the k-th group that begins a document belongs to the k-th set bit of the slice's map
// in the document occurrence list.
//
// Block (16,384 bytes, record r at (r - 1) x 16384, record 1 the header record):
//   0 u32 record number   4 u16 16378   6 copy stamp (8)   14 list bytes
// Group: header 0fnnnnnn (f: begins the next document; 10nnnnnn read as f too), n = 1..63 bytes of
// positions; a group never spans two blocks. Markers 111110eb: 0xF8 | e (list ends) | b (block
// data end, the list goes on at offset 14 of the next record).
// Position (most significant bit first):
//   2 bytes  s < 0x80, t < 8, u < 16     0sssssss gtttuuuu
//   3 bytes  s < 0x800, t < 16, u < 64   10uuuuuu gttttsss ssssssss
//   4 bytes  s < 0x2000, u < 128         110sssss ssssssss tttttttt guuuuuuu
//   5 bytes  otherwise                   1110000g shigh slow tttttttt uuuuuuuu
//
// Invariants:
//   (1) The writer keeps one byte of a block for a marker; a group that does not fit moves whole
//       to the next block (0xFA ends the old one).
//   (2) The reader never reads past a block or a group: a group running past the block, a
//       position running past its group, a header byte 0xC0-0xF7 or a document beyond the map
//       is a damaged list (DS18A, 8, copy broken).
//   (3) Stream buffers are made once per copy; a read call allocates nothing.
//   (4) A positions-form read delivers the documents from its lowest document on; a
//       continuation may raise the lowest document (never lower it), and the documents it passes
//       are skipped by their group headers, as those below the lowest document of the first
//       read are.
//   (5) A read given a place in its lowest document (option 11) delivers none of that
//       document's positions below the place: a group is passed over undecoded when the next
//       group of the document begins at or below it (positions ascend within a document), the
//       rest are decoded and dropped. A continuation seeking within the document the stream
//       stands in stops with 4 at the end of the group it delivered from: a caller that seeks
//       place by place through a document where its word is frequent (the positional matcher's
//       operands) decodes little beyond the places it asks for.
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/occinternal.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

constexpr int32_t kBlock = 16384;
const char kWriter[] = "qsxdsa17";
const char kReader[] = "qsxdsa18";

// The line named is the caller's, where the stop was found.
[[noreturn]] void fatal(Zebsyscb *cb, const char *id, const char *module, int line = __builtin_LINE()) {
  g_abend_func(cb, id, nullptr, module, line);
}

QSXTableControl *tableOf(Zebsyscb *cb, const char tag[4], const char *versions, const char *module) {
  if (!tag || tag[0] == 0 || !qsx_one_of(tag[0], versions) || std::memcmp(tag + 1, "COX", 3) != 0)
    fatal(cb, "DS001", module);
  if (!cb->dbar) fatal(cb, "DS001", module);
  int slot = qsxdsa01_slot_of_tag(cb, tag);
  if (slot < 0) fatal(cb, "DS001", module);
  return static_cast<QSXTableControl *>(cb->dbar->slots[slot].table);
}

// Moves the group begun at `group` (to the fill) to a new block after ending the old one with
// 0xFA. The new group offset, or -1 after "DS17C".
int32_t moveGroup(Zebsyscb *cb, QSXTableControl *t, int32_t group) {
  uint8_t held[64];
  int32_t len = group >= 0 ? t->fill - group : 0;
  uint8_t *b = t->block();
  if (len > 0) std::memcpy(held, b + group, static_cast<size_t>(len));
  b[group >= 0 ? group : t->fill] = 0xFA;
  if (qsx_occ_write_block(cb, t, "DS17C", kWriter) != 0) return -2;
  qsx_occ_new_block(cb, t);
  b = t->block();
  if (len > 0) std::memcpy(b + 14, held, static_cast<size_t>(len));
  t->fill = 14 + len;
  t->pending = true;
  return group >= 0 ? 14 : -1;
}

} // namespace

namespace {

// The bytes a position's code takes: the shortest form its values fit.
int coxWidth(uint32_t s, uint32_t t, uint32_t u) {
  if (s < 0x80 && t < 8 && u < 16) return 2;
  if (s < 0x800 && t < 16 && u < 64) return 3;
  if (s < 0x2000 && u < 128) return 4;
  return 5;
}

} // namespace

namespace {

// A position's code in the form of `width` bytes (its coxWidth), flag g (0 or 1).
inline void encodeAs(int width, uint32_t s, uint32_t t, uint32_t u, uint32_t g, uint8_t *out) {
  switch (width) {
  case 2:
    out[0] = static_cast<uint8_t>(s);
    out[1] = static_cast<uint8_t>(g << 7 | t << 4 | u);
    return;
  case 3:
    out[0] = static_cast<uint8_t>(0x80 | u);
    out[1] = static_cast<uint8_t>(g << 7 | t << 3 | s >> 8);
    out[2] = static_cast<uint8_t>(s);
    return;
  case 4:
    out[0] = static_cast<uint8_t>(0xC0 | s >> 8);
    out[1] = static_cast<uint8_t>(s);
    out[2] = static_cast<uint8_t>(t);
    out[3] = static_cast<uint8_t>(g << 7 | u);
    return;
  default:
    out[0] = static_cast<uint8_t>(0xE0 | g);
    out[1] = static_cast<uint8_t>(s >> 8);
    out[2] = static_cast<uint8_t>(s);
    out[3] = static_cast<uint8_t>(t);
    out[4] = static_cast<uint8_t>(u);
    return;
  }
}

} // namespace

int qsx_cox_encode(uint32_t s, uint32_t t, uint32_t u, uint32_t g, uint8_t out[5]) {
  const int width = coxWidth(s, t, u);
  encodeAs(width, s, t, u, g & 1, out);
  return width;
}

void qsxdsa17_write_cox(Zebsyscb *cb, const char tag[4], int *rc, char newList, char raw,
                        QSXKBlockHeader *input, int32_t *address) {
  *rc = 0;
  if (address) *address = 0;
  QSXTableControl *t = tableOf(cb, tag, "AB12", kWriter);
  if ((newList != 'Y' && newList != 'N') || (raw != 'Y' && raw != 'N') || !input ||
      input->size < QSX_BLOCK_DATA || input->fill > input->size - QSX_BLOCK_DATA)
    fatal(cb, "DS001", kWriter);
  if (raw == 'N' && (input->fill < 8 || static_cast<uint32_t>(input->count) * 8 > input->size - QSX_BLOCK_DATA))
    fatal(cb, "DS001", kWriter);
  if (!t || t->mode != 'W') fatal(cb, "DS004", kWriter);
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  QSXOccState *s = qsx_occ_state(t);
  if (!s) fatal(cb, "NEW01", kWriter);
  if (!s->started && newList != 'Y') fatal(cb, "DS001", kWriter);
  const uint8_t *in = reinterpret_cast<const uint8_t *>(input) + QSX_BLOCK_DATA;
  if (!t->pending && !s->started) qsx_occ_new_block(cb, t);
  if (newList == 'Y') {
    if (s->started) {
      t->block()[t->fill++] = 0xF9;
      if (kBlock - t->fill < 65) { // a new list needs room for a group header and 64 bytes
        t->block()[t->fill - 1] = 0xFB;
        if (qsx_occ_write_block(cb, t, "DS17C", kWriter) != 0) {
          *rc = 8;
          return;
        }
        qsx_occ_new_block(cb, t);
      }
    }
    s->started = true;
    s->hasLast = false;
    s->group = -1;
    if (address) *address = (t->currentRecord - 1) * kBlock + t->fill;
  }
  t->pending = true;
  if (raw == 'Y') { // whole groups, split only between groups
    int32_t n = static_cast<int32_t>(input->fill), i = 0;
    while (i < n) {
      int32_t len = in[i] >= 0xF8 ? 1 : 1 + (in[i] & 0x3F);
      if (i + len > n) fatal(cb, "DS001", kWriter);
      if (t->fill + len > kBlock - 1) {
        if (moveGroup(cb, t, -1) == -2) {
          *rc = 8;
          return;
        }
      }
      std::memcpy(t->block() + t->fill, in + i, static_cast<size_t>(len));
      t->fill += len;
      i += len;
    }
    s->group = -1;
    s->lastRaw = true;
    return;
  }
  if (s->lastRaw) s->group = -1;
  s->lastRaw = false;
  // The loop keeps the block, its fill, the open group (its offset and header byte), the count
  // and the last position in locals; they go back to the table and its state before anything
  // else looks at them (a block change, a failure, the end).
  uint8_t *b = t->block();
  int32_t fill = t->fill, group = s->group;
  uint32_t head = group >= 0 ? b[group] : 0;
  bool hasLast = s->hasLast;
  uint64_t last = static_cast<uint64_t>(s->lastDoc) << 32 | s->lastPara << 16 | s->lastSent << 8 | s->lastWord;
  auto keep = [&] {
    t->fill = fill;
    s->group = group;
    s->hasLast = hasLast;
    s->lastDoc = static_cast<uint32_t>(last >> 32);
    s->lastPara = static_cast<uint32_t>(last >> 16) & 0xFFFF;
    s->lastSent = static_cast<uint32_t>(last >> 8) & 0xFF;
    s->lastWord = static_cast<uint32_t>(last) & 0xFF;
  };
  const uint8_t *const end = in + 8u * input->count;
  for (const uint8_t *e = in; e != end; e += 8) {
    const uint32_t doc = load_u16le(e), para = load_u16le(e + 2), sent = e[4], word = e[5];
    if (doc >= 0x800) {
      keep();
      qsx_occ_trace(cb, t, "DS17A", kWriter);
      *rc = 8;
      return;
    }
    const uint64_t now = static_cast<uint64_t>(doc) << 32 | para << 16 | sent << 8 | word;
    if (hasLast) {
      if (now == last) continue;
      if (now < last) {
        keep();
        qsx_occ_trace(cb, t, "DS17B", kWriter);
        *rc = 8;
        return;
      }
    }
    // The code is written in place once the room for it is known.
    const int width = coxWidth(para, sent, word);
    const bool newDoc = !hasLast || doc != static_cast<uint32_t>(last >> 32);
    const bool begin = group < 0 || newDoc || (head & 0x3F) + static_cast<uint32_t>(width) > 63;
    if (fill + (begin ? 1 : 0) + width > kBlock - 1) { // invariant (1)
      keep();
      int32_t g = moveGroup(cb, t, begin ? -1 : group);
      if (g == -2) {
        *rc = 8;
        return;
      }
      if (!begin) group = g;
      b = t->block();
      fill = t->fill;
    }
    if (begin) {
      group = fill++;
      head = newDoc ? 0x40 : 0x00;
    }
    encodeAs(width, para, sent, word, 0, b + fill);
    fill += width;
    head += static_cast<uint32_t>(width);
    b[group] = static_cast<uint8_t>(head);
    hasLast = true;
    last = now;
  }
  keep();
}

// ---- reader ----------------------------------------------------------------------------------

namespace {

// The map's 64-bit word w (documents 64w to 64w + 63, the lowest in the most significant bit).
uint64_t mapWord(const uint8_t *map, int32_t w) {
  uint64_t v;
  std::memcpy(&v, map + 8 * w, 8);
  return __builtin_bswap64(v);
}

// Next set bit of the map after `doc`; -1 when none.
int32_t nextBit(const uint8_t *map, int32_t doc) {
  const int32_t k = doc + 1;
  if (k >= 2048) return -1;
  int32_t w = k >> 6;
  uint64_t v = mapWord(map, w) & (~uint64_t{0} >> (k & 63));
  while (v == 0) {
    if (++w == 32) return -1;
    v = mapWord(map, w);
  }
  return 64 * w + __builtin_clzll(v);
}

// The documents of the map below `doc`, from the counts before each map word.
int32_t docsBelow(const QSXOccStream &st, int32_t doc) {
  if (doc <= 0) return 0;
  if (doc >= 2048) return st.below[31] + __builtin_popcountll(mapWord(st.map, 31));
  const int32_t w = doc >> 6, r = doc & 63;
  return st.below[w] + (r ? __builtin_popcountll(mapWord(st.map, w) >> (64 - r)) : 0);
}

// The fields of a text position (first byte c below 0xC0, then b1 and, in the three-byte form,
// b2) and its width. The two forms mix without pattern: both are taken apart and the fields
// chosen without a branch.
inline int32_t textPosition(uint32_t c, uint32_t b1, uint32_t b2, uint32_t &para, uint32_t &sent,
                            uint32_t &word, uint32_t &flag) {
  const uint32_t three = c >> 7;
  flag = b1 >> 7;
  para = three ? (b1 & 7u) << 8 | b2 : c;
  sent = three ? (b1 >> 3) & 15u : (b1 >> 4) & 7u;
  word = three ? c & 0x3Fu : b1 & 15u;
  return 2 + static_cast<int32_t>(three);
}

// The position coded at p, within the `left` bytes of its group still unread: its width (0: a
// damaged code) and values. Nothing beyond the `left` bytes is read.
inline int32_t decodePosition(const uint8_t *p, int32_t left, uint32_t &para, uint32_t &sent, uint32_t &word,
                              uint32_t &flag) {
  if (left < 2) return 0;
  const uint32_t c = p[0], b1 = p[1];
  flag = b1 >> 7;
  if (c < 0xC0) {
    const int32_t width = textPosition(c, b1, left > 2 ? p[2] : 0, para, sent, word, flag);
    return width > left ? 0 : width;
  }
  const int32_t width = c < 0xE0 ? 4 : c < 0xE2 ? 5 : 0;
  if (width == 0 || width > left) return 0;
  if (width == 4) {
    para = (c & 0x1Fu) << 8 | b1;
    sent = p[2];
    word = p[3] & 0x7Fu;
    flag = p[3] >> 7;
  } else {
    para = b1 << 8 | p[2];
    sent = p[3];
    word = p[4];
    flag = c & 1;
  }
  return width;
}

// Decodes the positions of a group from p (its `left` bytes still unread) into the 8-byte
// entries {u16 document, u8 word, u8 sentence, u16 paragraph, u8 flag, u8 0} of `data`, from
// entry `used` on up to entry `capacity`; positions below `below` (word + 256 x sentence +
// 65536 x paragraph) are passed over. Answers the bytes taken (all of them unless the entries
// ran out), -1 for a damaged code; `used` is moved on. Kept out of line: the reader's loop around
// it holds many values, this one few, and each keeps its own in registers.
[[gnu::noinline]] int32_t decodeGroup(const uint8_t *p, int32_t left, uint32_t below, uint32_t doc,
                                      uint8_t *data, uint32_t capacity, uint32_t &used) {
  const uint8_t *q = p;
  const uint8_t *const end = p + left;
  uint8_t *e = data + 8 * used;
  uint8_t *const full = data + 8 * capacity;
  while (q < end) {
    uint32_t para, sent, word, flag;
    int32_t width;
    const uint32_t c = q[0];
    if (c < 0xC0 && end - q >= 3) { // a text position whose bytes all lie in the group
      width = textPosition(c, q[1], q[2], para, sent, word, flag);
    } else {
      width = decodePosition(q, static_cast<int32_t>(end - q), para, sent, word, flag);
      if (width == 0) {
        used = static_cast<uint32_t>((e - data) / 8);
        return -1;
      }
    }
    if ((para << 16 | sent << 8 | word) >= below) {
      if (e >= full) break;
      store_u64le(e, doc | word << 16 | sent << 24 | uint64_t(para | flag << 16) << 32);
      e += 8;
    }
    q += width;
  }
  used = static_cast<uint32_t>((e - data) / 8);
  return static_cast<int32_t>(q - p);
}

// Whether the group at `at` continues the current document and its first position lies at or
// below `unit` (word + 256 x sentence + 65536 x paragraph): then every position of the group
// before it lies below `unit`.
bool nextGroupAtOrBelow(const uint8_t *b, int32_t at, uint32_t unit) {
  if (at + 1 >= kBlock - 1) return false;
  const uint8_t h = b[at];
  const int32_t len = h & 0x3F;
  if (h >= 0x40 || len == 0 || at + 1 + len > kBlock - 1) return false; // a marker or next document
  uint32_t para, sent, word, flag;
  if (decodePosition(b + at + 1, len, para, sent, word, flag) == 0) return false;
  return (para << 16 | sent << 8 | word) <= unit;
}

} // namespace

bool qsxdsa18_cox_suspended_at(Zebsyscb *cb, const char tag[4], int32_t group, int32_t number,
                               int32_t address) {
  QSXTableControl *t = tableOf(cb, tag, "PUAB12", kReader);
  QSXOccState *s = t ? qsx_occ_state(t) : nullptr;
  if (!s || group < 0 || number < 1 || number > 6) return false;
  const size_t index = static_cast<size_t>(number + group * 6 - 1);
  if (index >= s->streams.size()) return false;
  const QSXOccStream &st = s->streams[index];
  return st.suspended && st.address == address && !st.raw;
}

void qsxdsa18_read_cox(Zebsyscb *cb, const char tag[4], int *rc, int32_t address, char cont,
                       QSXKBlockHeader *out, const QSXReadOption *options) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, tag, "PUAB12", kReader);
  if (cont != 'Y' && cont != 'N') fatal(cb, "DS001", kReader);
  int32_t lowest = 0, group = 0, number = 1, skip = 0, deliver = 4096;
  char raw = 'N';
  const uint8_t *map = nullptr, *wanted = nullptr;
  bool seek = false;
  uint32_t seekUnit = 0;
  for (const QSXReadOption *o = options; o && o->code != 99 && o->code != 0; ++o) {
    switch (o->code) {
    case 10: wanted = o->map; break;
    case 11: seek = true; seekUnit = static_cast<uint32_t>(o->value); break;
    case 2: lowest = o->value; break;
    case 3: group = o->value; break;
    case 4: number = o->value; break;
    case 6: raw = static_cast<char>(o->value); break;
    case 7: map = o->map; break;
    case 8: skip = o->value; break;
    case 9: deliver = o->value; break;
    default: break;
    }
  }
  if (raw != 'Y' && raw != 'N') fatal(cb, "DS001", kReader);
  if (!out || out->size < QSX_BLOCK_DATA) fatal(cb, "DS006", kReader);
  if (raw == 'N') {
    if (lowest < 0 || lowest > 0x7FF) fatal(cb, "DS018", kReader);
    if (out->size < QSX_BLOCK_DATA + 8) fatal(cb, "DS006", kReader);
    if (!map && cont == 'N' && address != -1) fatal(cb, "DS001", kReader); // documents need the map
  }
  if (skip < 0 || deliver < 0) fatal(cb, "DS001", kReader);
  if (!t) {
    qsx_occ_trace(cb, t, "DS00A", kReader);
    *rc = 8;
    return;
  }
  QSXOccStream *st = qsx_occ_stream(cb, t, group, number, 6, kReader);
  if (!st) {
    *rc = 8;
    return;
  }
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  QSXOccState *s = qsx_occ_state(t);
  uint8_t *data = reinterpret_cast<uint8_t *>(out) + QSX_BLOCK_DATA;
  uint32_t room = out->size - QSX_BLOCK_DATA;
  uint32_t capacity = raw == 'Y' ? room : out->zero;
  if (raw == 'N' && capacity > room / 8) capacity = room / 8; // never past the block
  out->count = 0;
  out->fill = 0;
  if (cont == 'Y') {
    if (!st->suspended || st->address != address || (raw == 'Y') != st->raw) fatal(cb, "DS015", kReader);
    st->suspended = false;
    // A continuation with a higher lowest document passes the documents below it over, group
    // header by group header, without decoding them (invariant 4). A lowest document at or
    // below the current one passes nothing over (and needs no count of the map's bits).
    if (raw == 'N' && lowest > 0 && lowest > st->doc) {
      const int32_t skip = docsBelow(*st, lowest);
      if (skip > st->skip) {
        st->deliver -= skip - st->skip;
        st->skip = skip;
      }
      if (st->groupLeft > 0 && st->doc < lowest) { // the rest of a group below it
        st->cursor += st->groupLeft;
        st->groupLeft = 0;
      }
    }
  } else {
    st->suspended = false;
    if (address == -1) return;
    int32_t r = address / kBlock + 1;
    if (address < 0 || r < 2 || address % kBlock < 14) {
      qsx_occ_trace(cb, t, "DS18B", kReader);
      *rc = 8;
      return;
    }
    if (qsx_occ_load(cb, t, s, st, r, "DS18A", kReader) != 0) {
      *rc = 8;
      return;
    }
    st->cursor = address % kBlock;
    st->address = address;
    st->raw = raw == 'Y';
    st->doc = -1;
    st->seen = 0;
    st->delivered = 0;
    st->groupLeft = 0;
    st->sieve = st->passing = false;
    if (raw == 'N') {
      std::memcpy(st->map, map, 256);
      for (int32_t w = 0, n = 0; w < 32; ++w) {
        st->below[w] = n;
        n += __builtin_popcountll(mapWord(st->map, w));
      }
      st->skip = docsBelow(*st, lowest);
      st->deliver = docsBelow(*st, 2048) - st->skip;
      if (wanted) {
        // Only the documents wanted are decoded; the read ends behind the last of them.
        std::memcpy(st->wanted, wanted, 256);
        st->sieve = true;
        int32_t last = -1;
        for (int32_t w = 31; w >= 0 && last < 0; --w) {
          const uint64_t v = mapWord(st->map, w) & mapWord(st->wanted, w);
          if (v) last = 64 * w + 63 - __builtin_ctzll(v);
        }
        st->deliver = last < lowest ? 0 : docsBelow(*st, last + 1) - st->skip;
      }
    } else {
      st->skip = skip;
      st->deliver = deliver;
    }
  }
  // The place sought holds for this call only. Seeking further within the document the stream
  // stands in (a word frequent there), the read stops behind the group it delivered from;
  // seeking in a later document it fills the area as any read does.
  st->seekDoc = seek && raw == 'N' ? lowest : -1;
  st->stopAtGroup = st->seekDoc >= 0 && cont == 'Y' && lowest == st->doc;
  st->seekUnit = seekUnit;
  uint32_t used = 0;
  bool damaged = false;
  for (;;) {
    const uint8_t *b = st->block.data();
    if (st->groupLeft > 0) { // inside a group being decoded (positions form)
      const bool seeking = st->seekDoc == st->doc;
      if (seeking && nextGroupAtOrBelow(b, st->cursor + st->groupLeft, st->seekUnit)) {
        st->cursor += st->groupLeft; // the whole rest lies below the place sought
        st->groupLeft = 0;
        continue;
      }
      int32_t at = st->cursor, left = st->groupLeft;
      uint32_t u = used;
      const int32_t taken = decodeGroup(b + at, left, seeking ? st->seekUnit : 0,
                                        static_cast<uint16_t>(st->doc), data, capacity, u);
      if (taken < 0) {
        damaged = true;
        left = 0;
      } else {
        at += taken;
        left -= taken;
      }
      if (seeking && u > used) st->seekDoc = -1; // the rest of the document lies behind it
      st->cursor = at;
      st->groupLeft = left;
      used = u;
      if (damaged) break;
      if (left > 0) { // the area is full
        st->suspended = true;
        *rc = 4;
        break;
      }
      continue;
    }
    if (st->cursor >= kBlock) {
      damaged = true;
      break;
    }
    uint8_t h = b[st->cursor];
    if (h >= 0xF8) { // marker
      if (h & 1) break; // the list ends
      if (!(h & 2)) {
        damaged = true;
        break;
      }
      if (qsx_occ_load(cb, t, s, st, st->record + 1, "DS18A", kReader) != 0) {
        *rc = 8;
        st->suspended = false;
        out->count = static_cast<uint16_t>(raw == 'N' ? used : 0);
        out->fill = raw == 'Y' ? used : used * 8;
        return;
      }
      st->cursor = 14;
      if (st->block[14] >= 0xF8 && !(st->block[14] & 1)) { // an empty continuation block
        damaged = true;
        break;
      }
      continue;
    }
    if (h >= 0xC0 || (h & 0x3F) == 0) {
      damaged = true;
      break;
    }
    int32_t len = h & 0x3F;
    if (st->cursor + 1 + len > kBlock - 1) {
      damaged = true;
      break;
    }
    bool first = (h & 0xC0) != 0;
    if (first && st->seen >= st->skip + st->deliver) break; // every wanted document delivered
    if (st->stopAtGroup && used > 0) {
      st->suspended = true; // the group sought is delivered: the next one waits for a call
      *rc = 4;
      break;
    }
    if (first) {
      ++st->seen;
    } else if (st->seen == 0) {
      damaged = true; // a list's first group begins a document
      break;
    }
    bool wanted = st->seen > st->skip;
    if (!wanted) {
      if (first && raw == 'N') st->doc = nextBit(st->map, st->doc);
      st->cursor += 1 + len;
      continue;
    }
    if (raw == 'Y') {
      if (used == 0 && 1 + static_cast<uint32_t>(len) > capacity) fatal(cb, "DS006", kReader);
      if (used + 1 + static_cast<uint32_t>(len) > capacity) {
        if (first) --st->seen;
        st->suspended = true;
        *rc = 4;
        break;
      }
      std::memcpy(data + used, b + st->cursor, static_cast<size_t>(1 + len));
      used += 1 + static_cast<uint32_t>(len);
      if (first) ++st->delivered;
      st->cursor += 1 + len;
      continue;
    }
    if (first) {
      st->doc = nextBit(st->map, st->doc);
      if (st->doc < 0) {
        damaged = true; // more documents than the map holds
        break;
      }
      ++st->delivered;
      st->passing = st->sieve && !(st->wanted[st->doc >> 3] & (0x80 >> (st->doc & 7)));
    }
    if (st->passing) { // a document not wanted: its groups are passed over undecoded
      st->cursor += 1 + len;
      continue;
    }
    st->cursor += 1;
    st->groupLeft = len;
  }
  if (damaged) {
    t->status = 1;
    qsx_occ_trace(cb, t, "DS18A", kReader);
    st->suspended = false;
    *rc = 8;
  } else if (*rc == 0) {
    int32_t expected = st->deliver;
    if (st->delivered < expected && expected < 2048 && st->seen < st->skip + st->deliver) {
      qsx_occ_trace(cb, t, "DS18C", kReader);
      *rc = 8;
    }
  }
  if (raw == 'Y') {
    out->fill = used;
  } else {
    out->count = static_cast<uint16_t>(used);
    out->fill = used * 8;
  }
}
