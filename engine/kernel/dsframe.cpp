// qsxdsa01-qsxdsa03: the data-storage access frame.
//
// Purpose: the native index of one search index is a set of tables in four copies (A, B primary;
// 1, 2 update) of nine kinds. The frame maps tags to slots of the access record, opens tables
// through the index layer, writes their header records and closes them all at the end.
//
// Slots 0-35: ADIC 1DIC 2DIC BDIC, ADOX 1DOX 2DOX BDOX, ACOX ..., ACAN ..., AFIX ..., ADIX ...,
// ADEX ..., AADX ..., ADIL ... (slot / 4 the kind group, slot mod 4 the copy A 1 2 B).
//
// Header records (little-endian, the rest of the record zero):
//   ADX: 0 int32 1, 4 stamp, 12 index id, 20 "V03R0101", 28 tag; record 256
//   FIX: 0 int32 1, 4 uint16 record length - 6, 6 stamp, 14 id, 22 "V03R0101", 30 tag,
//        34 uint16 option value; record 16384.  CAN, COX: as FIX without the option
//   DOX: as CAN, then 34, 38, 42 three int32 zeros; record 2048
//   DIX: 0 8 zero key bytes, 8 uint16 61430, 10 stamp, 18 id, 26 "V03R0101", 34 tag
//   DEX: 0 130 zero key bytes, 130 uint16 61307, 132 stamp, 140 id, 148 "V03R0101", 156 tag,
//        160 separator byte; both the first entry of the first 61440-byte block
//   DIC, DIL: the header block: 0 flag 0, 1 zero key, 18 uint16 16364, 20 stamp, 28 0,
//        32 id, 40 "V03R0101", 48 tag, 52 end marker 0 and 'W' (uint16 each)
// The stamp is the access record's primary stamp for copies A and B, its update stamp for 1, 2.
//
// Invariants:
//   (1) A slot holds a control block exactly while its table is open or failed; a failed open
//       leaves the slot free.
//   (2) A failed table (status 1) answers DS00A and 8 to every request until it is closed.
//   (3) The close reports every failed pending write or close request as 8, for every kind.
#include "engine/kernel/dsframe.h"

#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/dictionary.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kGroups[9][4] = {"DIC", "DOX", "COX", "CAN", "FIX", "DIX", "DEX", "ADX", "DIL"};
const char kCopies[4] = {'A', '1', '2', 'B'};
// The three letters of a kind as one number; the kinds of kGroups so.
constexpr uint32_t kindKey(const char *k) {
  return static_cast<uint32_t>(static_cast<uint8_t>(k[0])) | static_cast<uint32_t>(static_cast<uint8_t>(k[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(k[2])) << 16;
}
constexpr uint32_t kKindKeys[9] = {kindKey("DIC"), kindKey("DOX"), kindKey("COX"), kindKey("CAN"), kindKey("FIX"),
                                   kindKey("DIX"), kindKey("DEX"), kindKey("ADX"), kindKey("DIL")};

struct Spec {
  int32_t keyLength, recordLength, keyArea;
  bool interval;
};
// By slot group.
const Spec kSpecs[9] = {
    {18, 16384, 18, false},  // DIC
    {4, 2048, 130, false},   // DOX
    {4, 16384, 130, false},  // COX
    {4, 16384, 130, false},  // CAN
    {4, 16384, 130, false},  // FIX
    {8, 61440, 130, false},  // DIX
    {130, 61440, 130, false},// DEX
    {12, 256, 12, true},     // ADX
    {18, 16384, 18, false},  // DIL
};

void trace(Zebsyscb *cb, const char *id, const char *name, const char *module) {
  g_trace_write(cb, id, name, name ? 8 : 0, module, __LINE__, 137);
}

// The line named is the caller's, where the stop was found.
[[noreturn]] void fatal(Zebsyscb *cb, const char *id, const char *module, int line = __builtin_LINE()) {
  g_abend_func(cb, id, nullptr, module, line);
}

QSXDBAR *dbarOf(Zebsyscb *cb, const char *module) {
  if (!cb->dbar) fatal(cb, "DS001", module);
  return cb->dbar;
}

void freeTable(QSXTableControl *t) {
  if (!t) return;
  qsx_dic_cursor_free(t->dic);
  delete t->rq;
  delete t;
}

int open(Zebsyscb *cb, QSXDBAR *d, int slot, const char tag[4], char mode, uint8_t *result) {
  QSXTableControl *t = new (std::nothrow) QSXTableControl;
  if (!t) {
    trace(cb, "DS01C", d->slots[slot].name, "qsxdsa01");
    *result = 8;
    return 0;
  }
  QSXDBARSlot &s = d->slots[slot];
  s.table = t;
  std::memcpy(t->name, s.name, 8);
  std::memcpy(s.openedName, s.name, 8);
  std::memcpy(t->tag, tag, 4);
  t->slot = slot;
  t->group = slot / 4;
  const Spec &sp = kSpecs[t->group];
  t->rq = new (std::nothrow) QSXDSARQ();
  if (!t->rq) {
    trace(cb, "DS01C", t->name, "qsxdsa01");
    *result = 8;
    return 1;
  }
  QSXDSARQ *rq = t->rq;
  std::memcpy(rq->tag, tag, 4);
  rq->flag = ' ';
  rq->keyLength = sp.keyLength;
  rq->recordLength = sp.recordLength;
  rq->keyAreaLength = sp.keyArea;
  rq->compare = sp.interval ? qsx_key_compare_interval : qsx_key_compare_bytes;
  rq->type = mode == 'C' ? QSX_BT_CREATE : mode == 'R' ? QSX_BT_OPEN_READ
             : mode == 'W' ? QSX_BT_OPEN_APPEND : QSX_BT_OPEN_UPDATE;
  int32_t count = 0, rc = 0;
  (void)qsxbtidx_request(cb, rq, &rc, nullptr, nullptr, &count);
  if (rc != 0) {
    delete t->rq;
    t->rq = nullptr;
    t->status = 1;
    trace(cb, "DS01A", t->name, "qsxdsa01");
    *result = static_cast<uint8_t>(rc & 0xFF);
    if (*result == 0) *result = 8;
    return 1;
  }
  t->mode = mode == 'C' ? 'W' : mode;
  t->recordLength = sp.recordLength;
  bool update = d->accessState == 'A';
  int32_t n = cb->sixTimesSectionIds > 0 ? cb->sixTimesSectionIds : 6;
  switch (t->group) {
  case QSX_KIND_COX: t->buffers = update ? 1 : n; break;
  case QSX_KIND_DOX: t->buffers = update ? (mode == 'R' ? 4 : 2) : n; break;
  default: t->buffers = 1; break;
  }
  if (t->group == QSX_KIND_ADX) t->recordLength = 256;
  size_t bytes = t->group == QSX_KIND_ADX ? 65535 : static_cast<size_t>(t->buffers) * sp.recordLength;
  if (!t->buffer.assign(bytes + 32)) {
    trace(cb, "DS01C", t->name, "qsxdsa01");
    *result = 8;
    return 2;
  }
  if ((t->group == QSX_KIND_CAN && mode == 'R') || (t->group == QSX_KIND_DOX && mode == 'W'))
    t->recordCount = count;
  if (t->group == QSX_KIND_DIC || t->group == QSX_KIND_DIL) {
    t->dic = qsx_dic_cursor_create(cb, t);
    if (!t->dic) {
      trace(cb, "DS01C", t->name, "qsxdsa01");
      *result = 8;
      return 2;
    }
  }
  *result = 0;
  return 0;
}

void header(Zebsyscb *cb, QSXTableControl *t, int optionCode, uint16_t optionValue, uint8_t *out) {
  QSXDBAR *d = cb->dbar;
  const uint8_t *stamp = (t->tag[0] == 'A' || t->tag[0] == 'B') ? d->primaryStamp : d->updateStamp;
  const uint8_t *id = d->listKey + 2;
  std::vector<uint8_t> rec(static_cast<size_t>(t->recordLength), 0);
  uint8_t *r = rec.data();
  auto tail = [&](size_t at) {
    std::memcpy(r + at, stamp, 8);
    std::memcpy(r + at + 8, id, 8);
    std::memcpy(r + at + 16, "V03R0101", 8);
    std::memcpy(r + at + 24, t->tag, 4);
  };
  switch (t->group) {
  case QSX_KIND_ADX:
    store_u32le(r, 1);
    tail(4);
    break;
  case QSX_KIND_FIX:
  case QSX_KIND_CAN:
  case QSX_KIND_COX:
  case QSX_KIND_DOX:
    store_u32le(r, 1);
    store_u16le(r + 4, static_cast<uint16_t>(t->recordLength - 6));
    tail(6);
    if (t->group == QSX_KIND_FIX) {
      store_u16le(r + 34, optionCode == 1 ? optionValue : 0);
      if (optionCode == 1) t->fixRecordLength = optionValue;
    }
    break;
  case QSX_KIND_DIX:
    store_u16le(r + 8, 61430);
    tail(10);
    break;
  case QSX_KIND_DEX:
    store_u16le(r + 130, 61307);
    tail(132);
    r[160] = static_cast<uint8_t>(cb->docIdSeparator); // control value 21: the index's separator
    break;
  default: // DIC, DIL: the header block {flag 0, key 0, 16364 at 18, stamp, first word 0}
    store_u16le(r + 18, 16364);
    std::memcpy(r + 20, stamp, 8);
    std::memcpy(r + 32, id, 8);
    std::memcpy(r + 40, "V03R0101", 8);
    std::memcpy(r + 48, t->tag, 4);
    store_u16le(r + 52, 0);
    store_u16le(r + 54, 'W');
    break;
  }
  // The dictionary kinds index their header block under the all-zero key; the others append it
  // without a key, so it is never found through the index.
  bool dictionary = t->group == QSX_KIND_DIC || t->group == QSX_KIND_DIL;
  int32_t rc = qsxdsa_request(cb, t, dictionary ? QSX_BT_WRITE_INDEX : QSX_BT_APPEND, nullptr, r, nullptr);
  if (rc != 0) {
    t->status = 1;
    trace(cb, "DS02A", t->name, "qsxdsa02");
    *out = 8;
    return;
  }
  ++t->recordCount;
  *out = 0;
}

// Closes one table; true when everything went well (invariant 3).
bool closeOne(Zebsyscb *cb, QSXTableControl *t) {
  bool ok = true;
  if (t->dic && !qsx_dic_cursor_close(cb, t)) ok = false;
  if (t->rq && t->status == 0 && (t->mode == 'W' || t->mode == 'U') && t->pending) {
    int32_t type = QSX_BT_WRITE_INDEX;
    uint8_t *b = t->block();
    if (t->group == QSX_KIND_FIX) type = QSX_BT_REWRITE;
    if (t->group == QSX_KIND_COX) b[t->fill] = 0xFB;
    if (t->group == QSX_KIND_DOX) b[t->fill] = 0xEC;
    if (t->group == QSX_KIND_COX || t->group == QSX_KIND_DOX || t->group == QSX_KIND_ADX ||
        t->group == QSX_KIND_DEX || t->group == QSX_KIND_DIX || t->group == QSX_KIND_FIX) {
      int32_t rc = 0;
      t->rq->type = type;
      (void)qsxbtidx_request(cb, t->rq, &rc, nullptr, b, nullptr);
      if (rc != 0) {
        trace(cb, "DS03A", t->name, "qsxdsa03");
        ok = false;
      }
    }
    t->pending = false;
  }
  if (t->rq && (t->rq->fcb)) {
    t->rq->type = QSX_BT_CLOSE;
    int32_t rc = 0;
    (void)qsxbtidx_request(cb, t->rq, &rc, nullptr, nullptr, nullptr);
    if (rc != 0) {
      trace(cb, "DS03B", t->name, "qsxdsa03");
      ok = false;
    }
  }
  if (qsx_dic_cursor_discard(t->dic) || (t->state && t->state->discard)) { // a refused word: no half-written table is left
    char dataName[16], indexName[16];
    int kind = 0;
    if (qsx_table_files(cb->indexFamily, t->tag, dataName, indexName, &kind)) {
      (void)qsx_file_remove(dataName, cb->area61);
      if (indexName[0]) (void)qsx_file_remove(indexName, cb->area61);
    }
    ok = false;
  }
  return ok;
}

} // namespace

int qsxdsa01_slot_of_tag(Zebsyscb *cb, const char tag[4]) {
  char letter = tag[0];
  if (letter == 'P' || letter == 'U') {
    QSXDBAR *d = cb->dbar;
    if (!d) return -1;
    letter = letter == 'P' ? (d->firstDB == '0' || d->firstDB == 0 ? 'A' : d->firstDB) : d->secondDB;
  }
  int copy = -1;
  for (int c = 0; c < 4; ++c)
    if (kCopies[c] == letter) copy = c;
  if (copy < 0) return -1;
  // The kind as one number against the kinds' numbers (every table access looks its tag up).
  const uint32_t kind = kindKey(tag + 1);
  for (int g = 0; g < 9; ++g)
    if (kKindKeys[g] == kind) return g * 4 + copy;
  return -1;
}

bool qsxdsa01_slot_tag(Zebsyscb *, int slot, char tag[4]) {
  if (slot < 0 || slot >= QSX_DBAR_SLOTS) return false;
  tag[0] = kCopies[slot % 4];
  std::memcpy(tag + 1, kGroups[slot / 4], 3);
  return true;
}

QSXTableControl *qsxdsa_table(Zebsyscb *cb, const char tag[4]) {
  int slot = qsxdsa01_slot_of_tag(cb, tag);
  if (slot < 0 || !cb->dbar) return nullptr;
  return static_cast<QSXTableControl *>(cb->dbar->slots[slot].table);
}

int qsxdsa_check(Zebsyscb *cb, QSXTableControl *t) {
  if (t && t->status == 0) return 0;
  trace(cb, "DS00A", t ? t->name : nullptr, "qsxdsa01"); // invariant (2)
  return 8;
}

int32_t qsxdsa_request(Zebsyscb *cb, QSXTableControl *t, int32_t type, const uint8_t *key,
                       const uint8_t *data, void *output) {
  if (qsxdsa_check(cb, t) != 0) return 8;
  t->rq->type = type;
  int32_t rc = 0;
  (void)qsxbtidx_request(cb, t->rq, &rc, key, data, output);
  return rc;
}

int32_t qsxdsa_read_kept(Zebsyscb *cb, QSXTableControl *t, const uint8_t *key, const uint8_t **record) {
  *record = nullptr;
  if (qsxdsa_check(cb, t) != 0) return 8;
  return qsxbtidx_read_kept(cb, t->rq, key, record);
}

void qsxdsa01_open_table(Zebsyscb *cb, const char tag[4], uint8_t *result, char mode) {
  *result = 0;
  if (!std::strchr("RCWU", mode) || mode == 0) fatal(cb, "DS001", "qsxdsa01");
  QSXDBAR *d = dbarOf(cb, "qsxdsa01");
  int slot = qsxdsa01_slot_of_tag(cb, tag);
  if (slot < 0) fatal(cb, "DS001", "qsxdsa01");
  if (d->slots[slot].table) fatal(cb, "DS010", "qsxdsa01");
  int group = slot / 4;
  if ((group == QSX_KIND_DIC || group == QSX_KIND_DIL) && mode != 'C' && mode != 'R')
    fatal(cb, "DS001", "qsxdsa01");
  char physical[4];
  (void)qsxdsa01_slot_tag(cb, slot, physical);
  int outcome = open(cb, d, slot, physical, mode, result);
  QSXTableControl *t = static_cast<QSXTableControl *>(d->slots[slot].table);
  if (outcome == 2 && t && t->rq) {
    t->rq->type = QSX_BT_CLOSE;
    t->rq->byte13 = 0;
    t->rq->word14 = 0;
    int32_t rc = 0;
    (void)qsxbtidx_request(cb, t->rq, &rc, nullptr, nullptr, nullptr);
    if (rc != 0) trace(cb, "DS01B", t->name, "qsxdsa01");
  }
  if (outcome == 1 || outcome == 2) { // invariant (1)
    freeTable(t);
    d->slots[slot].table = nullptr;
  }
}

void qsxdsa02_write_header(Zebsyscb *cb, const char tag[4], uint8_t *result, int optionCode,
                           uint16_t optionValue) {
  *result = 0;
  if (!std::strchr("AB12", tag[0]) || tag[0] == 0) fatal(cb, "DS001", "qsxdsa02");
  QSXDBAR *d = dbarOf(cb, "qsxdsa02");
  int slot = qsxdsa01_slot_of_tag(cb, tag);
  if (slot < 0) fatal(cb, "DS001", "qsxdsa02");
  QSXTableControl *t = static_cast<QSXTableControl *>(d->slots[slot].table);
  if (!t) fatal(cb, "DS004", "qsxdsa02");
  if (t->status == 1) {
    trace(cb, "DS00A", t->name, "qsxdsa02");
    *result = 8;
    return;
  }
  if (t->mode != 'W') fatal(cb, "DS004", "qsxdsa02");
  if (t->dic) { // the dictionary writes its header record into its first block
    *result = static_cast<uint8_t>(qsxdsa04_write_header(cb, tag));
    return;
  }
  if (t->group != QSX_KIND_ADX && t->group != QSX_KIND_DIC && t->group != QSX_KIND_DIL &&
      t->recordCount != 0)
    fatal(cb, "DS011", "qsxdsa02");
  header(cb, t, optionCode, optionValue, result);
}

void qsxdsa03_close_table(Zebsyscb *cb, uint8_t *result) {
  *result = 0;
  QSXDBAR *d = cb->dbar;
  if (!d) return;
  for (int slot = 0; slot < QSX_DBAR_SLOTS; ++slot) {
    QSXTableControl *t = static_cast<QSXTableControl *>(d->slots[slot].table);
    if (!t) continue;
    if (!closeOne(cb, t)) *result = 8;
    freeTable(t);
    d->slots[slot].table = nullptr;
  }
}
