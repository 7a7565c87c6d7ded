// qsxdsa19-qsxdsa25: table control values and the FIX and CAN tables.
//
// Control records (record 1 of a copy):
//   DOX, COX, CAN, FIX: 0 u32 record number, 4 u16 size - 6, 6 stamp, 14 id, 22 "V03R0101",
//     30 tag; DOX values 34 (12), 38 (15), 42 (13), 46 (14), 50 (17), 54 u16 (16), 58 (20);
//     FIX 34 u16 record length L, 36 count byte and 37-292 the table (19)
//   DIX, DEX: at 8 / 130 a u16, then +2 stamp, +10 id, +18 "V03R0101", +26 tag, DEX +30 separator
//   ADX: 4 stamp, 12 id, 20 "V03R0101", 28 tag
//   DIC, DIL (header block): 20 stamp, 32 id, 40 "V03R0101", 48 tag
// FIX and CAN blocks: 16,384 bytes {u32 record number, u16 16378, 8-byte stamp, data from 14}.
// FIX record k = y + x n + 1 lies in block k / p + 2 at slot k mod p - 1 (k mod p not 0), else in
// block k / p + 1 at slot p - 1; p = 16370 / L.
//
// Invariants:
//   (1) A value set is written from record 1 read in the same call: only the given values change,
//       never whatever the record buffer held before.
//   (2) FIX coordinates must be below the dimension: x = n or y = n is DS021.
//   (3) A failed copy answers DS00A and 8 until it is closed.
#include "engine/kernel/ctlvalues.h"

#include <cstring>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dsframe.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kVersion[] = "V03R0101";
constexpr int32_t kBlock = 16384;
constexpr int32_t kData = 16370;

void trace(Zebsyscb *cb, const char *id, const QSXTableControl *t, const char *module) {
  g_trace_write(cb, id, t ? t->name : nullptr, t ? 8 : 0, module, __LINE__, 137);
}
// The line named is the caller's, where the stop was found.
[[noreturn]] void fatal(Zebsyscb *cb, const char *id, const char *module, int line = __builtin_LINE()) {
  g_abend_func(cb, id, nullptr, module, line);
}

// The open table of a tag whose letter is in `letters` and whose kind is `kind` (null: any).
QSXTableControl *tableOf(Zebsyscb *cb, const char tag[4], const char *letters, const char *kind,
                         const char *module) {
  if (!tag[0] || !std::strchr(letters, tag[0])) fatal(cb, "DS001", module);
  if (kind && std::memcmp(tag + 1, kind, 3) != 0) fatal(cb, "DS001", module);
  int slot = qsxdsa01_slot_of_tag(cb, tag);
  if (slot < 0 || !cb->dbar) fatal(cb, "DS001", module);
  return static_cast<QSXTableControl *>(cb->dbar->slots[slot].table);
}

// Offsets of the control record's fields by kind group.
struct Layout {
  int stamp, id, version, tag;
};
Layout layoutOf(int group) {
  switch (group) {
  case QSX_KIND_DIX: return {10, 18, 26, 34};
  case QSX_KIND_DEX: return {132, 140, 148, 156};
  case QSX_KIND_ADX: return {4, 12, 20, 28};
  case QSX_KIND_DIC:
  case QSX_KIND_DIL: return {20, 32, 40, 48};
  default: return {6, 14, 22, 30};
  }
}

// The stored id matches the access record's; in families 1 and 2 trailing 0xFF count as blanks.
bool sameId(const uint8_t *stored, const uint8_t *wanted, uint8_t family) {
  for (int i = 0; i < 8; ++i) {
    if (stored[i] == wanted[i]) continue;
    if (family != 0 && stored[i] == 0xFF && wanted[i] == ' ') {
      bool tail = true;
      for (int j = i; j < 8; ++j) tail = tail && stored[j] == 0xFF && wanted[j] == ' ';
      if (tail) return true;
    }
    return false;
  }
  return true;
}

struct DoxValue {
  int code, offset, width;
};
const DoxValue kDox[] = {{12, 34, 4}, {15, 38, 4}, {13, 42, 4}, {14, 46, 4}, {17, 50, 4}, {16, 54, 2}, {20, 58, 4}};

// Reads record 1 of an open copy into `rec`; 0, or 8 after the trace.
int readControl(Zebsyscb *cb, QSXTableControl *t, std::vector<uint8_t> &rec, const char *module) {
  rec.assign(static_cast<size_t>(t->recordLength), 0);
  int32_t rc = qsxdsa_request(cb, t, QSX_BT_READ_FIRST, nullptr, nullptr, rec.data());
  if (rc != 0) {
    t->status = 1;
    trace(cb, "DS19B", t, module);
    return 8;
  }
  return 0;
}

// Checks a block's stamp against its copy's (DS00B greater copy stamp ... ). 0 or 8.
int checkStamp(Zebsyscb *cb, QSXTableControl *t, const uint8_t *block, const char *module) {
  QSXDBAR *d = cb->dbar;
  if (d->stampCheck == 'N') return 0;
  bool primary = t->tag[0] == 'A' || t->tag[0] == 'B';
  const uint8_t *copy = primary ? d->primaryStamp : d->updateStamp;
  int c = std::memcmp(copy, block + 6, 8);
  if (c == 0) return 0;
  trace(cb, c > 0 ? "DS00B" : primary ? "DS00C" : "DS00D", t, module);
  return 8;
}

} // namespace

void qsx_fix_place(int32_t k, int32_t p, int32_t *block, int32_t *slot) {
  if (k % p != 0) {
    *block = k / p + 2;
    *slot = k % p - 1;
  } else {
    *block = k / p + 1;
    *slot = p - 1;
  }
}

void qsxdsa19_get_values(Zebsyscb *cb, const char tag[4], int *rc,
                         std::initializer_list<QSXControlValue> values) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, tag, "PUAB12", nullptr, "qsxdsa19");
  if (!t) fatal(cb, "DS003", "qsxdsa19");
  if (t->mode != 'R' && t->mode != 'U' && t->mode != 'W') fatal(cb, "DS003", "qsxdsa19");
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  std::vector<uint8_t> rec;
  if (readControl(cb, t, rec, "qsxdsa19") != 0) {
    *rc = 8;
    return;
  }
  Layout l = layoutOf(t->group);
  const uint8_t *r = rec.data();
  if (!sameId(r + l.id, cb->dbar->listKey + 2, cb->indexFamily) ||
      std::memcmp(r + l.version, kVersion, 8) != 0 || std::memcmp(r + l.tag, t->tag, 4) != 0) {
    trace(cb, "DS19A", t, "qsxdsa19");
    *rc = 8;
    return;
  }
  if (t->group == QSX_KIND_FIX) t->fixRecordLength = load_u16le(r + 34);
  for (const QSXControlValue &v : values) {
    if (v.code == 99 || v.code == 0) break;
    if (!v.address) continue;
    uint8_t *out = static_cast<uint8_t *>(v.address);
    switch (v.code) {
    case 10: std::memcpy(out, r + l.id, 8); break;
    case 11: std::memcpy(out, r + l.stamp, 8); break;
    case 19:
      if (t->group == QSX_KIND_FIX) std::memcpy(out, r + 36, 257);
      break;
    case 21:
      if (t->group == QSX_KIND_DEX) *out = r[160];
      break;
    default:
      if (t->group != QSX_KIND_DOX) break;
      for (const DoxValue &dv : kDox)
        if (dv.code == v.code) std::memcpy(out, r + dv.offset, static_cast<size_t>(dv.width));
      break;
    }
  }
}

void qsxdsa20_set_values(Zebsyscb *cb, const char tag[4], int *rc,
                         std::initializer_list<QSXControlValue> values) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, tag, "AB12", nullptr, "qsxdsa20");
  if (!t) fatal(cb, "DS005", "qsxdsa20");
  if (t->group != QSX_KIND_DOX && t->group != QSX_KIND_FIX) fatal(cb, "DS001", "qsxdsa20");
  if (t->mode != 'U') fatal(cb, "DS005", "qsxdsa20");
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  std::vector<uint8_t> rec; // invariant (1)
  if (readControl(cb, t, rec, "qsxdsa20") != 0) {
    *rc = 8;
    return;
  }
  uint8_t *r = rec.data();
  store_u32le(r, 1);
  store_u16le(r + 4, static_cast<uint16_t>(t->recordLength - 6));
  for (const QSXControlValue &v : values) {
    if (v.code == 99 || v.code == 0) break;
    if (!v.address) continue;
    const uint8_t *in = static_cast<const uint8_t *>(v.address);
    if (v.code == 19 && t->group == QSX_KIND_FIX) std::memcpy(r + 36, in, 257);
    if (t->group == QSX_KIND_DOX)
      for (const DoxValue &dv : kDox)
        if (dv.code == v.code) std::memcpy(r + dv.offset, in, static_cast<size_t>(dv.width));
  }
  int32_t wrc = qsxdsa_request(cb, t, QSX_BT_REWRITE, nullptr, r, nullptr);
  if (wrc != 0) {
    t->status = 1;
    trace(cb, "DS20A", t, "qsxdsa20");
    *rc = 8;
  }
}

namespace {

// Brings FIX block `number` into the table's buffer, rewriting a modified held block first.
int holdFixBlock(Zebsyscb *cb, QSXTableControl *t, int32_t number, const char *readFailure,
                 const char *module) {
  if (t->heldRecord == number) return 0;
  if (t->pending) {
    int32_t rc = qsxdsa_request(cb, t, QSX_BT_REWRITE, nullptr, t->block(), nullptr);
    if (rc != 0) {
      t->status = 1;
      trace(cb, "DS23A", t, module);
      return 8;
    }
    t->pending = false;
  }
  uint8_t key[4];
  store_u32le(key, static_cast<uint32_t>(number));
  t->heldRecord = 0;
  int32_t rc = qsxdsa_request(cb, t, QSX_BT_READ_KEY, key, nullptr, t->block());
  if (rc != 0) {
    t->status = 1;
    trace(cb, readFailure, t, module);
    return 8;
  }
  if (checkStamp(cb, t, t->block(), module) != 0) return 8;
  t->heldRecord = number;
  return 0;
}

// The FIX record length L: kept from the control values or the header write, else read from
// record 1 now. 0 when it cannot be had.
int32_t fixLength(Zebsyscb *cb, QSXTableControl *t) {
  if (t->fixRecordLength <= 0 && t->status == 0) {
    std::vector<uint8_t> rec(static_cast<size_t>(t->recordLength), 0);
    if (qsxdsa_request(cb, t, QSX_BT_READ_FIRST, nullptr, nullptr, rec.data()) == 0)
      t->fixRecordLength = load_u16le(rec.data() + 34);
  }
  return t->fixRecordLength;
}

} // namespace

void qsxdsa21_read(Zebsyscb *cb, const char tag[4], int *rc, QSXKBlockHeader *area, int32_t n,
                   uint8_t x, uint8_t y) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, tag, "PUAB12", "FIX", "qsxdsa21");
  if (x >= n || y >= n) fatal(cb, "DS021", "qsxdsa21"); // invariant (2)
  if (!t || (t->mode != 'R' && t->mode != 'U')) fatal(cb, "DS003", "qsxdsa21");
  int32_t L = fixLength(cb, t);
  if (L <= 0 || L > kData || static_cast<int64_t>(area->size) - QSX_BLOCK_DATA < L) fatal(cb, "DS006", "qsxdsa21");
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  int32_t block, slot;
  qsx_fix_place(y + x * n + 1, kData / L, &block, &slot);
  if (holdFixBlock(cb, t, block, "DS21A", "qsxdsa21") != 0) {
    *rc = 8;
    return;
  }
  std::memcpy(reinterpret_cast<uint8_t *>(area) + QSX_BLOCK_DATA, t->block() + 14 + slot * L,
              static_cast<size_t>(L));
  area->fill = static_cast<uint32_t>(L);
}

void qsxdsa22_write(Zebsyscb *cb, const char tag[4], int *rc, int32_t n) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, tag, "AB12", "FIX", "qsxdsa22");
  if (!t || t->mode != 'W') fatal(cb, "DS004", "qsxdsa22");
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  int32_t L = fixLength(cb, t);
  if (L <= 0 || L > kData) fatal(cb, "DS006", "qsxdsa22");
  int32_t p = kData / L;
  int32_t blocks = (n * n + p - 1) / p;
  uint8_t *b = t->block();
  std::memset(b, 0, kBlock);
  store_u16le(b + 4, 16378);
  bool primary = t->tag[0] == 'A' || t->tag[0] == 'B';
  std::memcpy(b + 6, primary ? cb->dbar->primaryStamp : cb->dbar->updateStamp, 8);
  for (int32_t i = 0; i < blocks; ++i) {
    store_u32le(b, static_cast<uint32_t>(i + 2));
    if (qsxdsa_request(cb, t, QSX_BT_WRITE_INDEX, nullptr, b, nullptr) != 0) {
      t->status = 1;
      trace(cb, "DS22A", t, "qsxdsa22");
      *rc = 8;
      return;
    }
  }
}

void qsxdsa23_write(Zebsyscb *cb, const char tag[4], int *rc, QSXKBlockHeader *source, uint8_t x,
                    uint8_t y, int32_t recordLength, int32_t o, int32_t m, int32_t n) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, tag, "AB12", "FIX", "qsxdsa23");
  if (x >= n || y >= n) fatal(cb, "DS021", "qsxdsa23"); // invariant (2)
  if (!t || t->mode != 'U') fatal(cb, "DS005", "qsxdsa23");
  int32_t L = recordLength > 0 ? recordLength : fixLength(cb, t);
  if (L <= 0 || L > kData || source->fill < static_cast<uint32_t>(L) || o < 0 || m < 0 || o + 2 + m > L)
    fatal(cb, "DS006", "qsxdsa23");
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  int32_t block, slot;
  qsx_fix_place(y + x * n + 1, kData / L, &block, &slot);
  if (holdFixBlock(cb, t, block, "DS23B", "qsxdsa23") != 0) {
    *rc = 8;
    return;
  }
  const uint8_t *src = reinterpret_cast<const uint8_t *>(source) + QSX_BLOCK_DATA;
  uint8_t *rec = t->block() + 14 + slot * L;
  std::memcpy(rec, src, 3);
  if (m > 0) std::memcpy(rec + o + 2, src + o + 2, static_cast<size_t>(m));
  t->pending = true; // written when another block is needed or at close
  source->fill = static_cast<uint32_t>(L);
}

void qsxdsa24_read_can(Zebsyscb *cb, const char tag[4], int *rc, QSXKBlockHeader *area, int32_t b) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, tag, "PUAB12", "CAN", "qsxdsa24");
  if (!t || t->mode != 'R') fatal(cb, "DS002", "qsxdsa24");
  if (static_cast<int64_t>(area->size) - QSX_BLOCK_DATA < kData) fatal(cb, "DS006", "qsxdsa24");
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  uint8_t key[4];
  store_u32le(key, static_cast<uint32_t>(b + 1));
  if (b < 1 || qsxdsa_request(cb, t, QSX_BT_READ_KEY, key, nullptr, t->block()) != 0) {
    t->status = 1;
    trace(cb, "DS24A", t, "qsxdsa24");
    *rc = 8;
    return;
  }
  if (checkStamp(cb, t, t->block(), "qsxdsa24") != 0) {
    *rc = 8;
    return;
  }
  std::memcpy(reinterpret_cast<uint8_t *>(area) + QSX_BLOCK_DATA, t->block() + 14, kData);
  area->fill = kData;
}

void qsxdsa25_write_can(Zebsyscb *cb, const char tag[4], int *rc, QSXKBlockHeader *source) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, tag, "AB12", "CAN", "qsxdsa25");
  if (!t || t->mode != 'W') fatal(cb, "DS004", "qsxdsa25");
  if (source->fill < static_cast<uint32_t>(kData)) fatal(cb, "DS006", "qsxdsa25");
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  uint8_t *b = t->block();
  store_u32le(b, static_cast<uint32_t>(t->recordCount + 1));
  store_u16le(b + 4, 16378);
  bool primary = t->tag[0] == 'A' || t->tag[0] == 'B';
  std::memcpy(b + 6, primary ? cb->dbar->primaryStamp : cb->dbar->updateStamp, 8);
  std::memcpy(b + 14, reinterpret_cast<const uint8_t *>(source) + QSX_BLOCK_DATA, kData);
  if (qsxdsa_request(cb, t, QSX_BT_WRITE_INDEX, nullptr, b, nullptr) != 0) {
    t->status = 1;
    trace(cb, "DS25A", t, "qsxdsa25");
    *rc = 8;
    return;
  }
  ++t->recordCount;
}

int qsxdsa05_flush_dox(Zebsyscb *cb, const char tag[4]) {
  QSXTableControl *t = tableOf(cb, tag, "AB12", "DOX", "qsxdsa05");
  if (!t || !t->rq || t->mode != 'W') fatal(cb, "DS004", "qsxdsa05");
  if (!t->pending || t->status != 0) return 0;
  uint8_t *b = t->block();
  if (t->fill >= 0 && t->fill < t->recordLength) b[t->fill] = 0xEC;
  int32_t rc = 0;
  t->rq->type = QSX_BT_WRITE_INDEX;
  (void)qsxbtidx_request(cb, t->rq, &rc, nullptr, b, nullptr);
  if (rc != 0) {
    t->status = 1;
    g_trace_write(cb, "DS03A", t->tag, 4, "qsxdsa05", __LINE__, 137);
    return 8;
  }
  t->pending = false;
  t->currentBuffer = 0;
  ++t->recordCount;
  b = t->block();
  store_u32le(b, static_cast<uint32_t>(t->recordCount));
  t->fill = 14;
  return 0;
}
