// The session's table of registered blocks: 32-bit handles in place of pointers that travel in
// request data, dataset records and replies.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

// Kinds of registered blocks. Numbers chosen here; a handle is only ever resolved for the kind
// it was registered with.
enum QSXBlockKind : uint16_t {
  QSX_BLOCK_ANY = 0,            // matches nothing on lookup; never registered
  QSX_BLOCK_RANKING = 1,        // ranking data of a result entry
  QSX_BLOCK_GLAD_ENTRIES = 2,   // caller's GLAD entry list
  QSX_BLOCK_GLAD_PATTERNS = 3,  // caller's GLAD pattern list
  QSX_BLOCK_GLAD_STATE = 4,     // GLAD pattern-state block
  QSX_BLOCK_GDOC_PARMS = 5,     // GDOC parameter block
  QSX_BLOCK_CALLER = 6          // any other caller block
};

// Registers a caller's block of `length` bytes under `kind` with the session of cb and answers
// its handle: index + 1 into the table, never 0. The block stays the caller's; the table only
// names it. Answers 0 when the block is null, the kind is QSX_BLOCK_ANY or storage is short.
// Handles are not reused until the table is emptied (SOFF), so a stale handle finds no block.
[[nodiscard]] uint32_t qsx_register_block(Zebsyscb *cb, void *block, uint16_t kind,
                                          uint32_t length);
// Takes the block of a handle out of the table. 0, or 8 when the handle names no live block.
[[nodiscard]] int qsx_release_block(Zebsyscb *cb, uint32_t handle);
// The block of a handle when it is live, of `kind`, and at least `minLength` bytes long;
// otherwise null (the caller refuses the request, never follows the handle). *length, when
// given, receives the registered length.
[[nodiscard]] void *qsx_block_of(Zebsyscb *cb, uint32_t handle, uint16_t kind,
                                 uint32_t minLength = 0, uint32_t *length = nullptr);
// Releases every registered block (SOFF); handles start from 1 again. GLAD pattern-state
// blocks (kernel storage of the session) are freed with their handles.
void qsx_release_all_blocks(Zebsyscb *cb);
// Frees the table itself (engine destruction).
void qsx_free_handle_table(Zebsyscb *cb);
