// The document-list phase of a reorganisation (qsxridln): QSXIndexEngineInterface::reorgDox with
// its chain mergers genprime and genupdat.
//
// Purpose: the new primary copy's document-number space. The deleted and unused numbers of the
// old primary copy (chains 3 and 4) and of the update copy (chains 1 and 2) are merged unit by
// unit; live update documents move into the primary's free numbers (holes); the remaining update
// units follow, moved down over the emptied and all-set units. The new copy's DLU chain, its
// control values and the document count come out, and every merged unit is published as a
// "WUBPDLU " or "WUBUDLU " record for the later phases, which renumber documents from them.
//
// Design: genprime and genupdat each keep two chain readers (one DLU buffer each, streams 3/4
// and 1/2 of the DOX readers) and produce one DLU per call. The renumbering itself is
// QSXRenumber (renumber.h) over a source that calls genupdat: the same rule the key-index, word
// and attribute phases apply. Steps of reorgDox:
//   open (old primary DOX, update DOX, new DOX) -> first DLUs -> primary units with hole filling
//   -> end of the primary units (held-back run) -> update tail -> control values of the new DOX.
//
// Invariants:
//   (1) Only the new copy (the other letter of the current primary) is written; the old
//       primary and the update copy are only read.
//   (2) Document number 0 is never a hole: the scan of unit 0 starts at its second bit.
//   (3) DLUs are written in ascending unit order: all-set units are held back as a run of
//       consecutive units and written before the next DLU with fewer set bits; a run that ends
//       at the last primary unit is dropped (unit 0 written all set when nothing is left).
//   (4) Every failure closes all tables of the session before it throws; the blocks are owned
//       by the phase and freed on every path.
//   (5) A chain DLU below the unit genupdat produces is passed over, so a damaged chain cannot
//       hold the merger at one unit.
//
// Byte layouts: the DLU and the unit record in qsxridln.h.
#include "engine/update/qsxridln.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/sdataset.h"
#include "engine/update/ixengine.h"
#include "engine/update/renumber.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxridln";
const char kReorgDox[] = "QSXIndexEngineInterface::reorgDox(long*,long*,long*,Sdmibuff*,char*)";
const char kGenprime[] = "genprime(Cntl_genprime*,Eof_block*,QSXIndexType)";
const char kGenupdat[] = "genupdat(Cntl_genupdat*,Eof_block*,QSXIndexType)";
constexpr uint32_t kBuffer = QSX_BLOCK_DATA + QSX_DLU; // one DLU in a kernel storage block
constexpr int kBuffers = 7;

// Closes every table of the session, then throws the phase's message (invariant (4)).
[[noreturn]] void fail(Zebsyscb *cb, unsigned long number, const char *method, int line) {
  uint8_t r = 0;
  qsxdsa03_close_table(cb, &r);
  char l[8];
  std::snprintf(l, sizeof l, "%5d", line);
  QSX_THROW(kModule, method, number, kModule, l);
}

inline uint8_t *dlu(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }
inline bool native(QSXIndexType t) { return t != QSX_VLT && t != QSX_VLTC; }

void publish(Zebsyscb *cb, Sdmibuff *sdmi, uint8_t *record, const char *name, const uint8_t *unit,
             const char *method) {
  std::memset(record, 0, QSX_DLU_RECORD_DLU);
  store_u16le(record, QSX_DLU_RECORD);
  std::memcpy(record + QSX_DLU_RECORD_NAME, name, 8);
  store_u32le(record + QSX_DLU_RECORD_UNIT, load_u32le(unit));
  std::memcpy(record + QSX_DLU_RECORD_DLU, unit, QSX_DLU);
  int rc = qsxsd03_put_record(cb, record);
  if (sdmi) sdmi->secondary = static_cast<uint8_t>(qsxsd_reason(cb));
  if (rc > 4) fail(cb, 563, method, __LINE__);
}

// Moves a chain on by one DLU: ended when it stood on its last.
void advance(Zebsyscb *cb, const char *tag, int32_t position, int32_t stream, QSXKBlockHeader *b,
             uint16_t *ended, uint16_t *last, unsigned long failure, const char *method) {
  if (*ended) return;
  if (*last) {
    *ended = 1;
    return;
  }
  if (qsx_reorg_read_chain(cb, tag, position, 'Y', stream, b, ended, last) > 4)
    fail(cb, failure, method, __LINE__);
}

inline uint32_t unitOf(QSXKBlockHeader *b) { return load_u32le(dlu(b)); }

void orMap(uint8_t *to, const uint8_t *from) {
  for (uint32_t i = 0; i < QSX_UNIT_MAP; ++i) to[i] |= from[i];
}

// Kernel storage owned by the phase.
struct Owned {
  Zebsyscb *cb;
  void *p = nullptr;
  explicit Owned(Zebsyscb *c, uint32_t size) : cb(c), p(g_eye_calloc(c, 1, size, "")) {}
  ~Owned() {
    if (p) g_free(cb, p);
  }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
};

} // namespace

int qsx_reorg_read_chain(Zebsyscb *cb, const char tag[4], int32_t position, char cont, int32_t stream,
                         QSXKBlockHeader *buffer, uint16_t *ended, uint16_t *last) {
  const QSXReadOption options[] = {{4, stream}, {99, 0}};
  int rc = 0;
  qsxdsa15_read_dox(cb, tag, &rc, position, cont, buffer, options);
  if (rc > 4) return rc;
  if (buffer->count == 0) {
    *ended = 1;
    return rc;
  }
  *last = rc == 0 ? 1 : 0;
  return rc;
}

int genprime(Cntl_genprime *c, Eof_block *e, QSXIndexType type) {
  QSXFunctionTrace trace(14, 2, "genprime");
  if (e->end1 && e->end2) return 1;
  const char *tag3 = c->update ? c->updateTag : c->primaryTag;
  uint8_t *out = dlu(c->out);
  bool take3 = !e->end1 && (e->end2 || unitOf(c->chain3) <= unitOf(c->chain4));
  bool take4 = !e->end2 && (e->end1 || unitOf(c->chain4) <= unitOf(c->chain3));
  if (take3) std::memcpy(out, dlu(c->chain3), QSX_DLU);
  else std::memcpy(out, dlu(c->chain4), QSX_DLU);
  if (take3 && take4) orMap(out + 8, dlu(c->chain4) + 8);
  store_u32le(out + 4, QSX_DOX_NO_VALUE);
  if (native(type)) {
    publish(c->cb, c->sdmi, c->record, "WUBPDLU ", out, kGenprime);
  } else if (take3) { // n-gram types publish the deleted numbers only
    store_u32le(dlu(c->chain3) + 4, QSX_DOX_NO_VALUE);
    publish(c->cb, c->sdmi, c->record, "WUBPDLU ", dlu(c->chain3), kGenprime);
  }
  if (take3) advance(c->cb, tag3, c->pos3, 3, c->chain3, &e->end1, &e->last1, 561, kGenprime);
  if (take4) advance(c->cb, c->primaryTag, c->pos4, 4, c->chain4, &e->end2, &e->last2, 562, kGenprime);
  return 0;
}

int genupdat(Cntl_genupdat *c, Eof_block *e, QSXIndexType) {
  QSXFunctionTrace trace(14, 2, "genupdat");
  const uint32_t unit = c->lastUnit + 1;
  // invariant (5): DLUs below the unit to produce are passed over
  while (!e->end1 && unitOf(c->chain1) < unit)
    advance(c->cb, c->updateTag, c->pos1, 1, c->chain1, &e->end1, &e->last1, 559, kGenupdat);
  while (!e->end2 && unitOf(c->chain2) < unit)
    advance(c->cb, c->updateTag, c->pos2, 2, c->chain2, &e->end2, &e->last2, 560, kGenupdat);
  if (e->end1 && e->end2 && e->noMoreUnits) return 1;
  uint8_t *out = dlu(c->out);
  std::memset(out, 0, QSX_DLU);
  store_u32le(out, unit);
  store_u32le(out + 4, QSX_DOX_NO_VALUE);
  if (!e->end1 && unitOf(c->chain1) == unit) {
    orMap(out + 8, dlu(c->chain1) + 8);
    advance(c->cb, c->updateTag, c->pos1, 1, c->chain1, &e->end1, &e->last1, 559, kGenupdat);
  }
  if (!e->end2 && unitOf(c->chain2) == unit) {
    orMap(out + 8, dlu(c->chain2) + 8);
    advance(c->cb, c->updateTag, c->pos2, 2, c->chain2, &e->end2, &e->last2, 560, kGenupdat);
  }
  publish(c->cb, c->sdmi, c->record, "WUBUDLU ", out, kGenupdat);
  c->lastUnit = unit;
  return 0;
}

namespace {

// The update units for the renumbering, produced by genupdat. The no-further-units flag is set
// once the update's highest number lies below the next unit to produce.
class GenupdatSource : public QSXUnitSource {
public:
  GenupdatSource(Cntl_genupdat &c, Eof_block &e, QSXIndexType type, uint32_t highest)
      : c_(c), e_(e), type_(type), highest_(highest) {}
  int nextUnit(uint32_t *unit, uint8_t *map) override {
    if (static_cast<uint64_t>(c_.lastUnit + 1) * QSX_UNIT_DOCS > highest_) e_.noMoreUnits = 1;
    if (genupdat(&c_, &e_, type_) != 0) return 1;
    *unit = unitOf(c_.out);
    std::memcpy(map, dlu(c_.out) + 8, QSX_UNIT_MAP);
    return 0;
  }

private:
  Cntl_genupdat &c_;
  Eof_block &e_;
  QSXIndexType type_;
  uint32_t highest_;
};

// The new DOX's DLU chain: ascending units, the first write starts the chain.
class ChainWriter {
public:
  ChainWriter(Zebsyscb *cb, const char *tag, QSXKBlockHeader *buffer) : cb_(cb), tag_(tag), b_(buffer) {}
  void write(uint32_t unit, const uint8_t *map) {
    uint8_t *d = dlu(b_);
    store_u32le(d, unit);
    store_u32le(d + 4, QSX_DOX_NO_VALUE);
    if (map != d + 8) std::memcpy(d + 8, map, QSX_UNIT_MAP);
    b_->fill = QSX_DLU;
    int rc = 0;
    int32_t address = 0;
    qsxdsa16_write_dox(cb_, tag_, &rc, first_ < 0 ? 'Y' : 'N', b_, &address);
    if (rc != 0) fail(cb_, 562, kReorgDox, __LINE__);
    if (first_ < 0) first_ = address;
  }
  void writeFull(uint32_t unit) {
    std::memset(dlu(b_) + 8, 0xFF, QSX_UNIT_MAP);
    write(unit, dlu(b_) + 8);
  }
  int32_t first() const { return first_; }

private:
  Zebsyscb *cb_;
  const char *tag_;
  QSXKBlockHeader *b_;
  int32_t first_ = -1;
};

} // namespace

int QSXIndexEngineInterface::reorgDox(long *emptiedOut, long *lastMovedOut, long *newCount, Sdmibuff *sdmi,
                                      char *) {
  QSXFunctionTrace trace(14, 2, "reorgDox");
  *emptiedOut = 0;
  *lastMovedOut = 0;
  Zebsyscb *cb = serviceCb_ ? serviceCb_ : syscb_;
  QSXDBAR *dbar = cb->cwa && cb->cwa->dbar ? cb->cwa->dbar : cb->dbar;
  if (!dbar) fail(cb, 553, kReorgDox, __LINE__);
  const QSXIndexType type = indexType_;
  const bool isNative = native(type);
  const bool update = dbar->secondDB == '1' || dbar->secondDB == '2';
  char oldTag[4] = {dbar->firstDB == 'B' ? 'B' : 'A', 'D', 'O', 'X'};
  char newTag[4] = {oldTag[0] == 'A' ? 'B' : 'A', 'D', 'O', 'X'};
  const char updTag[4] = {'U', 'D', 'O', 'X'};

  // Step 1: the DLU buffers and the record buffer (invariant (4)).
  Owned units(cb, kBuffers * kBuffer), record(cb, QSX_DLU_RECORD);
  if (!units.p || !record.p) QSX_OUT_OF_STORAGE(kModule, kReorgDox);
  QSXKBlockHeader *b[kBuffers];
  for (int i = 0; i < kBuffers; ++i) {
    b[i] = reinterpret_cast<QSXKBlockHeader *>(static_cast<uint8_t *>(units.p) + i * kBuffer);
    b[i]->size = kBuffer;
    b[i]->fill = QSX_BLOCK_DATA;
  }

  // Step 2: the tables (invariant (1)).
  uint8_t r = 0;
  int rc = 0;
  qsxdsa01_open_table(cb, oldTag, &r, 'R');
  if (r != 0) fail(cb, 553, kReorgDox, __LINE__);
  int32_t p12 = -1, p13 = -1, p14 = 0;
  uint16_t p16 = 0;
  qsxdsa19_get_values(cb, oldTag, &rc, {{12, &p12}, {13, &p13}, {16, &p16}, {14, &p14}, {99, nullptr}});
  if (rc != 0) fail(cb, 554, kReorgDox, __LINE__);
  dbar->primaryHighest = p14;
  int32_t u12 = -1, u15 = -1, u13 = -1, u14 = 0;
  if (update) {
    qsxdsa01_open_table(cb, updTag, &r, 'R');
    if (r != 0) fail(cb, 551, kReorgDox, __LINE__);
    qsxdsa19_get_values(cb, updTag, &rc, {{12, &u12}, {15, &u15}, {13, &u13}, {14, &u14}, {99, nullptr}});
    if (rc != 0) fail(cb, 552, kReorgDox, __LINE__);
  }
  qsxdsa01_open_table(cb, newTag, &r, 'C');
  if (r != 0) fail(cb, 555, kReorgDox, __LINE__);
  qsxdsa02_write_header(cb, newTag, &r, 99, 0);
  if (r != 0) fail(cb, 556, kReorgDox, __LINE__);

  // Steps 3 and 4: the first DLU of every chain.
  const uint32_t primaryHighest = static_cast<uint32_t>(p14 < 0 ? 0 : p14);
  const uint32_t updateHighest = update ? static_cast<uint32_t>(u14 < 0 ? 0 : u14) : 0;
  const uint32_t P = primaryHighest / QSX_UNIT_DOCS;
  Cntl_genprime cp{{oldTag[0], 'D', 'O', 'X'}, {'U', 'D', 'O', 'X'}, b[3], b[4], b[5], update ? u12 : p12, p13,
                   static_cast<uint8_t *>(record.p), cb, sdmi, update};
  Cntl_genupdat cu{{'U', 'D', 'O', 'X'}, b[0], b[1], b[2], u15, u13, static_cast<uint8_t *>(record.p), cb, sdmi, P};
  Eof_block ep, eu;
  eu.end1 = eu.end2 = 1;
  if (update) {
    eu.end1 = eu.end2 = 0;
    if (u15 == -1) eu.end1 = 1;
    else if (qsx_reorg_read_chain(cb, updTag, u15, 'N', 1, b[0], &eu.end1, &eu.last1) > 4)
      fail(cb, 559, kReorgDox, __LINE__);
    if (u13 == -1) eu.end2 = 1;
    else if (qsx_reorg_read_chain(cb, updTag, u13, 'N', 2, b[1], &eu.end2, &eu.last2) > 4)
      fail(cb, 560, kReorgDox, __LINE__);
  }
  if (cp.pos3 == -1) ep.end1 = 1;
  else if (qsx_reorg_read_chain(cb, update ? updTag : oldTag, cp.pos3, 'N', 3, b[3], &ep.end1, &ep.last1) > 4)
    fail(cb, 561, kReorgDox, __LINE__);
  if (p13 == -1) ep.end2 = 1;
  else if (qsx_reorg_read_chain(cb, oldTag, p13, 'N', 4, b[4], &ep.end2, &ep.last2) > 4)
    fail(cb, 562, kReorgDox, __LINE__);

  // Step 5: the first update and primary DLUs.
  GenupdatSource source(cu, eu, type, updateHighest);
  QSXRenumber renumber(source, isNative);
  (void)renumber.start(); // 1: no update unit; failures throw
  int more = genprime(&cp, &ep, type);

  // Steps 6 to 8: the primary units.
  ChainWriter out(cb, newTag, b[6]);
  int64_t count = 0, previous = -1;
  uint32_t lastMoved = 0, highestHole = 0;
  bool holding = false;
  uint32_t runFirst = 0, runLength = 0;
  auto writeRun = [&]() {
    for (uint32_t k = 0; k < runLength; ++k) out.writeFull(runFirst + k);
    holding = false;
  };
  // One DLU under the run rule (invariant (3)).
  auto emit = [&](uint32_t unit, const uint8_t *map, uint32_t set) {
    if (set == QSX_UNIT_DOCS) {
      if (holding && runFirst + runLength == unit) {
        ++runLength;
      } else {
        if (holding) writeRun();
        holding = true;
        runFirst = unit;
        runLength = 1;
      }
      return;
    }
    if (holding) writeRun();
    if (set > 0) out.write(unit, map);
  };
  while (more == 0) {
    uint8_t *d = dlu(b[5]);
    const uint32_t unit = load_u32le(d);
    uint8_t *map = d + 8;
    if (isNative) {
      uint32_t p = unit == 0 ? 1 : 0; // invariant (2)
      while (!renumber.ended()) {
        p = qsx_unit_next_set(map, p);
        if (p >= QSX_UNIT_DOCS) break;
        uint32_t n = 0;
        if (renumber.fillHole(UINT32_MAX, &n) != 0) break;
        qsx_unit_clear(map, p);
        lastMoved = n;
        highestHole = unit * QSX_UNIT_DOCS + p;
        ++p;
      }
    }
    const uint32_t set = qsx_unit_count(map);
    count += (static_cast<int64_t>(unit) - previous) * QSX_UNIT_DOCS - set;
    previous = unit;
    emit(unit, map, set);
    more = genprime(&cp, &ep, type);
  }

  // Step 9: the end of the primary units.
  int64_t lastPrimary = P;
  uint32_t newHighest = primaryHighest > highestHole ? primaryHighest : highestHole;
  if (holding) {
    if (runFirst + runLength - 1 == P) {
      lastPrimary = static_cast<int64_t>(runFirst) - 1;
      holding = false;
      if (lastPrimary < 0) out.writeFull(0);
      const uint32_t end = lastPrimary < 0 ? 0 : static_cast<uint32_t>(lastPrimary + 1) * QSX_UNIT_DOCS - 1;
      if (newHighest > end) newHighest = end;
    } else {
      writeRun();
    }
  }
  if (previous < static_cast<int64_t>(P)) count += (static_cast<int64_t>(P) - previous) * QSX_UNIT_DOCS;

  // Step 10 (step 11 for n-gram types: nothing moved, no shift): the update tail.
  uint32_t emptied = renumber.holesEmptied();
  if (!renumber.ended() && updateHighest > lastMoved) {
    if (renumber.currentEmptied()) ++emptied;
    renumber.beginTail(emptied);
    newHighest = updateHighest - renumber.holesEmptied() * QSX_UNIT_DOCS;
    for (;;) {
      const uint32_t set = qsx_unit_count(renumber.map());
      count += QSX_UNIT_DOCS - set;
      if (!isNative) emit(renumber.unit(), renumber.map(), set); // as they are
      else if (set == QSX_UNIT_DOCS) newHighest -= QSX_UNIT_DOCS; // moved down over
      else if (set > 0) out.write(renumber.newUnit(), renumber.map());
      if (renumber.nextTailUnit() != 0) break;
    }
    if (holding && !isNative) { // a trailing run of all-set update units is dropped
      holding = false;
      newHighest = std::min(newHighest, runFirst * QSX_UNIT_DOCS - 1);
    }
  }

  // Step 12: the new copy's control values.
  qsxdsa03_close_table(cb, &r);
  if (r != 0) fail(cb, 564, kReorgDox, __LINE__);
  qsxdsa01_open_table(cb, newTag, &r, 'U');
  if (r != 0) fail(cb, 555, kReorgDox, __LINE__);
  int32_t h14 = 0, h17 = 0;
  qsxdsa19_get_values(cb, newTag, &rc, {{14, &h14}, {17, &h17}, {99, nullptr}});
  if (rc != 0) fail(cb, 557, kReorgDox, __LINE__);
  int32_t none = -1, first = out.first(), highest = static_cast<int32_t>(newHighest),
          documents = static_cast<int32_t>(count);
  uint16_t carried = p16;
  qsxdsa20_set_values(cb, newTag, &rc,
                      {{12, &none}, {15, &none}, {13, &first}, {16, &carried}, {14, &highest}, {17, &documents},
                       {99, nullptr}});
  if (rc != 0) fail(cb, 558, kReorgDox, __LINE__);
  qsxdsa03_close_table(cb, &r);
  if (r != 0) fail(cb, 564, kReorgDox, __LINE__);
  *newCount = static_cast<long>(count);
  *emptiedOut = static_cast<long>(emptied);
  *lastMovedOut = static_cast<long>(lastMoved);
  return 0;
}

int qsx_reorg_unit_map(Zebsyscb *cb, Sdmibuff *sdmi, const char *name, uint32_t unit, uint8_t *record,
                       uint8_t *map, bool *more) {
  uint8_t key[12];
  std::memcpy(key, name, 8);
  store_u32le(key + 8, unit);
  uint8_t *to = record;
  int rc = qsxsd02_get_record(cb, key, &to, QSX_DLU_RECORD, 20);
  if (sdmi) sdmi->secondary = static_cast<uint8_t>(qsxsd_reason(cb));
  std::memset(map, 0, QSX_UNIT_MAP);
  if (more) *more = rc == 0;
  if (rc == 4) return 0;
  if (rc != 0) return rc;
  if (load_u16le(record) != QSX_DLU_RECORD || std::memcmp(record + QSX_DLU_RECORD_NAME, name, 8) != 0) {
    if (more) *more = false;
    return 0;
  }
  if (load_u32le(record + QSX_DLU_RECORD_UNIT) == unit) std::memcpy(map, record + QSX_DLU_RECORD_DLU + 8, QSX_UNIT_MAP);
  return 0;
}

int QSXRecordUnitSource::nextUnit(uint32_t *unit, uint8_t *map) {
  int rc = qsx_reorg_unit_map(cb_, sdmi_, "WUBUDLU ", next_, record_, map, nullptr);
  if (rc != 0) return rc == 1 ? 8 : rc;
  *unit = next_++;
  return 0;
}
