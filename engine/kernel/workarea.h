// The allocation table Wubalct, the update context Wubactx, the kernel return block Wubseqrb and
// the common work area (CWA) with its DBD and CSO areas, shared by an update or reorganisation
// run and the index engine interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/kernel/dbar.h"
#include "services/buffer/zebsyscb.h"

// Kind of a block recorded in the allocation table. The letters are the block kinds every caller
// names; never renumbered.
enum QsxAllocationType : char {
  QSX_ALLOC_RUN = 'A',  // lives for the whole run (the CWA)
  QSX_ALLOC_STEP = 'B'  // a buffer of one step, released when the step ends
};

// One entry of the allocation table (byte layout: 12 bytes, size, block, type, 3 bytes padding).
struct WubalctEntry {
  uint32_t size;
  void *block;
  char type;
};

// The allocation table of one run: every kernel storage block the run allocates, so that the
// run can give them back by kind. Memory only (byte layout 16 bytes: owner, count, capacity,
// entries). One thread.
struct Wubalct {
  static constexpr uint32_t kStep = 30;
  Zebsyscb *owner;        // control block whose pool the blocks come from
  uint32_t count;         // entries in use
  uint32_t capacity;      // entries allocated
  WubalctEntry *entries;  // `capacity` entries

  // Makes the table empty with room for 30 entries, owned by `owner` (a Zebsyscb). Throws the
  // out-of-storage QSXException when the entries cannot be allocated.
  void init(void *owner);
  // Appends an entry; a full table grows by 30 entries first (out-of-storage QSXException when it
  // cannot grow; the table is unchanged then).
  void setValues(unsigned long size, QsxAllocationType type, void *block);
};

// Creates an empty table for `owner` (null when storage is short). Freed with qsx_alct_free.
[[nodiscard]] Wubalct *qsx_alct_create(Zebsyscb *owner);
// Frees every entry's block of `type` with g_free on the owner's pool and removes those entries;
// the others stay in their order. Null does nothing.
void qsx_alct_release(Wubalct *table, QsxAllocationType type);
// A zeroed block of `size` bytes from `pool`, entered in the table as a step block (`B`); null
// when storage is short or the table cannot grow (nothing is kept then).
[[nodiscard]] void *qsx_alct_step_block(Wubalct *table, Zebsyscb *pool, uint32_t size);
// Releases the `A` blocks, then frees the entry array and the table. Null does nothing.
void qsx_alct_free(Wubalct *table);

// The update context handed to the update kernels (byte layout 16 bytes).
struct Wubactx {
  Zebsyscb *storage;    // the engine's storage control block
  Zebsyscb *service;    // the service control block (kernel storage, file opens, traces)
  Wubalct *alct;        // the run's allocation table
  int32_t reserved;     // 0
};

// The kernel's return block of the update steps: return code (0 success, 8 failure of the
// step), reason id (5 characters, no terminator) from offset 4. 12 bytes.
struct Wubseqrb {
  int32_t rc;
  char reason[5];
};
static_assert(sizeof(Wubseqrb) == 12 && offsetof(Wubseqrb, reason) == 4, "Wubseqrb layout");
// rb := (rc, reason).
void qsx_set_return(Wubseqrb *rb, int32_t rc, const char *reason5);

// DBD area of the CWA: 2,884 bytes; the record is the layout (offsets checked below).
struct QSXCwaDbd {
  char eye[16];              // 0: "+ CWA DBD-Area +"
  uint8_t r16[8];
  uint16_t length;           // 24: 2884
  uint8_t r26[6];
  char mode;                 // 32: 'C' create, 'U' update
  char target;               // 33: target copy 'A', '1', '2'
  uint8_t r34;
  char reorgMark;            // 35: a blank in a reorganisation run
  int32_t highest;           // 36: highest document number of the run
  uint8_t r40[581];
  uint8_t family;            // 621: 0xDE for index family 1, else 0x40
  uint8_t familyTable[256];  // 622: control value 19's table after the family byte (zero)
  char flag878;              // 878: 'N'
  char flag879;              // 879: 'N'
  uint8_t r880[2004];
};
static_assert(sizeof(QSXCwaDbd) == 2884 && offsetof(QSXCwaDbd, length) == 24 &&
                  offsetof(QSXCwaDbd, mode) == 32 && offsetof(QSXCwaDbd, target) == 33 &&
                  offsetof(QSXCwaDbd, reorgMark) == 35 && offsetof(QSXCwaDbd, highest) == 36 &&
                  offsetof(QSXCwaDbd, family) == 621 && offsetof(QSXCwaDbd, flag878) == 878 &&
                  std::is_trivially_copyable<QSXCwaDbd>::value,
              "DBD area layout");

// CSO area of the CWA: 348 bytes of counters of the update and reorganisation kernels.
struct QSXCwaCso {
  char eye[16];              // 0: "+ CWA CSO-Area +"
  uint8_t r16[8];
  uint16_t length;           // 24: 348
  uint8_t r26[184];
  uint16_t u210;             // 210
  uint8_t r212[10];
  uint16_t u222;             // 222
  uint8_t r224[8];
  int32_t wordRecords;       // 232: records of the word list "kovunw" (the word update kernels)
  int32_t candidateRecords;  // 236: candidate records the word list needs (starts at 1)
  int32_t i240, i244, i248;  // 240-248
  uint8_t r252[64];
  uint16_t u316, u318;       // 316, 318
  int32_t i320;              // 320
  uint8_t r324[4];
  // Free-number counters of the document-list step (set bits of the document-list units it
  // writes or reads); the document counts of a run subtract them from the highest number.
  int32_t docCount1;         // 328: primary range (units up to the primary's last unit)
  int32_t docCount2;         // 332: first tail (create: the tail units written; update: the
                             //      primary copy's tail chain, read and counted)
  int32_t docCount4;         // 336: second tail (update: the tail unit written)
  int32_t docCount3;         // 340: update range (units above the primary's last unit)
  uint8_t r344[4];
};
static_assert(sizeof(QSXCwaCso) == 348 && offsetof(QSXCwaCso, u210) == 210 &&
                  offsetof(QSXCwaCso, u222) == 222 && offsetof(QSXCwaCso, wordRecords) == 232 &&
                  offsetof(QSXCwaCso, candidateRecords) == 236 &&
                  offsetof(QSXCwaCso, u316) == 316 && offsetof(QSXCwaCso, i320) == 320 &&
                  offsetof(QSXCwaCso, docCount1) == 328 && offsetof(QSXCwaCso, docCount2) == 332 &&
                  offsetof(QSXCwaCso, docCount4) == 336 && offsetof(QSXCwaCso, docCount3) == 340,
              "CSO area layout");

// The common work area: a kernel storage block of the service pool. Memory only, so its three
// pointers are real pointers and the areas follow them (byte layout: header 0, QSXDBAR pointer
// 32, DBD pointer 36, CSO pointer 40, DBD area 44, CSO area 2928; 3,276 bytes).
struct QSXCWA {
  uint8_t header[32];  // 0: left zero
  QSXDBAR *dbar;       // 32: the index's dataset access record
  QSXCwaDbd *dbd;      // 36: &dbdArea
  QSXCwaCso *cso;      // 40: &csoArea
  QSXCwaDbd dbdArea;   // 44
  QSXCwaCso csoArea;   // 2928
};

// CWA allocation, update form: a zeroed CWA from the service pool, entered in the table as type
// `A`, made the storage control block's current work area (cwa), its pointers, QSXDBAR's length
// 3732 and stamp-check switch 'N', the DBD and CSO eye-catchers and lengths, DBD bytes 878 and
// 879 'N'. Returns 0; 16 with rb (8, "BIS01") when storage is short.
[[nodiscard]] int qsx_cwa_allocate_update(Zebsyscb *service, Zebsyscb *storage, QSXDBAR *dbar,
                                          QSXCWA **cwa, Wubalct *table, Wubseqrb *rb);
// Reorganisation form: as the update form, also QSXDBAR bytes 112 and 113 'Y' and DBD byte 35 a
// blank. Returns 0; non-zero with the reason "RIS12" (return code untouched) when storage is
// short.
[[nodiscard]] int qsx_cwa_allocate_reorg(Zebsyscb *service, Zebsyscb *storage, QSXDBAR *dbar,
                                         QSXCWA **cwa, Wubalct *table, Wubseqrb *rb);
