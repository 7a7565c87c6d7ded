// The storage kernel's system control block Zebsyscb and stored bit-string record Quolbshd, as far
// as the engine common services use them (the kernel completes these records).
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

// One link of the storage manager's circular doubly linked lists; the pool's anchor is one too,
// so an empty pool's anchor points to itself. Real pointers: a memory-only record.
struct QSXStorLink {
  QSXStorLink *next;
  QSXStorLink *prev;
};

struct Zebsyscb;

// The kernel's system control block, the first argument of every kernel function. The fields are
// in the block's order; the numbers are the area ids of g_get_addr_of. Memory only (never stored
// or shared), so area 52 is a real pointer.
struct Zebsyscb {
  uint32_t area51;
  Zebsyscb *area52;      // the control block that owns the storage pool (null: this one)
  uint32_t area53;
  uint32_t area54;
  uint32_t area55;
  uint32_t area12;
  QSXStorLink storAnchor; // the storage pool: first block, last block
  uint32_t area60;
  uint32_t area61;        // one-based master-table slot of the session's index
  int16_t area62;         // client version, second part
  int16_t area63;         // client version, first part
  char area64;            // client version, third part
  // Query limits.
  int32_t limStartTime;   // seconds of the runtime clock at g_lim_start
  double limTime;         // time limit in seconds
  int32_t limSelection;   // selection limit
  char limFlag1;          // set by the kernel
  char limFlag2;          // set by the kernel
  int16_t sliceFlag;
  int32_t sliceValue;
  // The word that g_get_addr_of(env, 2) answers: holds the control block's address.
  Zebsyscb *selfWord;
};
static_assert(std::is_trivially_copyable<Zebsyscb>::value, "Zebsyscb is a plain record");

// The kernel's stored record of one bit-string block: a kind byte at byte 10 ('1' every number
// present, '0' none, else a partial map), a count byte at byte 11 (map bytes that follow, less
// one) and up to 256 map bytes from byte 12.
struct Quolbshd {
  uint8_t head[10];
  uint8_t kind;
  uint8_t count;
  uint8_t map[256];
};
static_assert(offsetof(Quolbshd, kind) == 10 && offsetof(Quolbshd, count) == 11 &&
                  offsetof(Quolbshd, map) == 12 && sizeof(Quolbshd) == 268,
              "Quolbshd layout");
