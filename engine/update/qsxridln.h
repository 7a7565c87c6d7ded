// The document-list phase of a reorganisation: the control records of genprime and genupdat,
// the two chain mergers, and the layout of the published unit records.
#pragma once
#include <cstdint>

#include "engine/kernel/utilities.h"
#include "engine/update/renumber.h"
#include "services/buffer/zebsyscb.h"
#include "services/config/indextype.h"

struct Sdmibuff;

// Document-list unit (DLU) as the DOX chains and the unit records carry it, little-endian:
//   0 u32 unit number; 4 u32 occurrence position (0xFFFFFFFF in every DLU of this phase);
//   8 256-byte bit map (a set bit marks a number without a live document).
constexpr uint32_t QSX_DLU = 264;
// Unit record of the session datasets, 284 bytes, little-endian:
//   0 u16 record length 284; 2 two zero bytes; 4 four bytes kept by the dataset services;
//   8 dataset name, "WUBPDLU " (primary unit) or "WUBUDLU " (update unit); 16 u32 record
//   number = the unit number; 20 the 264-byte DLU.
constexpr uint32_t QSX_DLU_RECORD = 284;
constexpr uint32_t QSX_DLU_RECORD_NAME = 8;
constexpr uint32_t QSX_DLU_RECORD_UNIT = 16;
constexpr uint32_t QSX_DLU_RECORD_DLU = 20;
static_assert(QSX_DLU_RECORD_DLU + QSX_DLU == QSX_DLU_RECORD, "unit record layout");

// End-of-chain flags of a merger: first chain ended, first chain on its last record, second
// chain ended, second chain on its last record; genupdat also reads `noMoreUnits`, set by the
// phase once the update's highest number lies below the next update number.
struct Eof_block {
  uint16_t end1 = 0;
  uint16_t last1 = 0;
  uint16_t end2 = 0;
  uint16_t last2 = 0;
  uint16_t noMoreUnits = 0;
};

// genprime's control record: chain 3 (deleted primary numbers; in the update DOX while an update
// copy exists) and chain 4 (unused primary numbers, in the old primary DOX). Chain buffers and
// the output are kernel storage blocks with room for one DLU; the positions are the chains'
// start addresses. Memory only.
struct Cntl_genprime {
  char primaryTag[4];        // the old primary DOX, "ADOX" or "BDOX"
  char updateTag[4];         // "UDOX"
  QSXKBlockHeader *chain3;
  QSXKBlockHeader *chain4;
  QSXKBlockHeader *out;
  int32_t pos3;
  int32_t pos4;
  uint8_t *record;           // the 284-byte unit record buffer
  Zebsyscb *cb;
  Sdmibuff *sdmi;
  bool update;               // an update copy exists: chain 3 is read from "UDOX"
};

// genupdat's control record: chains 1 (deleted update numbers) and 2 (unused update numbers) of
// "UDOX", and the unit number of the last update DLU produced. Memory only.
struct Cntl_genupdat {
  char updateTag[4];         // "UDOX"
  QSXKBlockHeader *chain1;
  QSXKBlockHeader *chain2;
  QSXKBlockHeader *out;
  int32_t pos1;
  int32_t pos2;
  uint8_t *record;
  Zebsyscb *cb;
  Sdmibuff *sdmi;
  uint32_t lastUnit;         // the next unit produced is lastUnit + 1
};

// Reads the first DLU of a chain ('N' at `position`) or the next one ('Y') into `buffer` through
// stream `stream` of the table. Sets *ended when the chain has no (further) DLU and *last when
// the DLU read is the chain's last. Returns the reader's result (above 4: failure).
[[nodiscard]] int qsx_reorg_read_chain(Zebsyscb *cb, const char tag[4], int32_t position, char cont,
                                       int32_t stream, QSXKBlockHeader *buffer, uint16_t *ended,
                                       uint16_t *last);

// Produces the next primary DLU into c->out: the chain with the smaller unit (both ORed when they
// stand at the same unit), occurrence position 0xFFFFFFFF, published as a "WUBPDLU " record (for
// n-gram types chain 3's DLU instead, while chain 3 lasts). Returns 1 when both chains have
// ended, else 0. Throws QSXException 561 / 562 (chain 3 / 4 read) or 563 (put), after closing
// every table of the session.
int genprime(Cntl_genprime *c, Eof_block *e, QSXIndexType type);
// Produces the next update DLU into c->out: unit lastUnit + 1, its map the OR of the chains'
// DLUs of that unit (clear when neither has one), published as a "WUBUDLU " record. Returns 1
// (nothing produced) when both chains have ended and e->noMoreUnits is set, else 0. Throws 559 /
// 560 (chain 1 / 2 read) or 563 (put), after closing every table.
int genupdat(Cntl_genupdat *c, Eof_block *e, QSXIndexType type);

// The map of `unit` from the published unit records of `name` ("WUBPDLU " or "WUBUDLU "),
// through the 284-byte `record` buffer: 0 with the map (clear when the unit has no record),
// *more (when given) false when no record lies at or above the unit; else the dataset service's
// result. The service's secondary result goes to sdmi (when given).
[[nodiscard]] int qsx_reorg_unit_map(Zebsyscb *cb, Sdmibuff *sdmi, const char *name, uint32_t unit,
                                     uint8_t *record, uint8_t *map, bool *more);

// The update units from unit `first` on, from the "WUBUDLU " records (a unit without a record
// has no free numbers; the source never ends). The record buffer is borrowed.
class QSXRecordUnitSource : public QSXUnitSource {
public:
  QSXRecordUnitSource(Zebsyscb *cb, Sdmibuff *sdmi, uint8_t *record, uint32_t first)
      : cb_(cb), sdmi_(sdmi), record_(record), next_(first) {}
  int nextUnit(uint32_t *unit, uint8_t *map) override;

private:
  Zebsyscb *cb_;
  Sdmibuff *sdmi_;
  uint8_t *record_;
  uint32_t next_;
};
