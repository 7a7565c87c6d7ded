// The session's handle table.
//
// Design: a handle is index + 1 into a vector of {block, length, kind, live}; 0 means none.
// Invariants:
//   (1) A slot is never reused while the table lives, so an old handle can only find its own
//       block or nothing.
//   (2) Lookup checks range, liveness, kind and length before it answers a block.
// The table belongs to one control block of one thread; nothing locks.
#include "engine/kernel/handles.h"

#include <new>
#include <vector>

#include "services/buffer/qsxsvst.h"

struct QSXHandleTable {
  struct Entry {
    void *block;
    uint32_t length;
    uint16_t kind;
    bool live;
  };
  std::vector<Entry> entries;
};

namespace {

// Handles stay below 2^31 so that they survive any signed 32-bit field.
constexpr size_t kMaxEntries = 0x7FFFFFFE;

QSXHandleTable::Entry *entryOf(Zebsyscb *cb, uint32_t handle) {
  if (!cb || !cb->handles || handle == 0 || handle > cb->handles->entries.size()) return nullptr;
  QSXHandleTable::Entry &e = cb->handles->entries[handle - 1];
  return e.live ? &e : nullptr;
}

} // namespace

uint32_t qsx_register_block(Zebsyscb *cb, void *block, uint16_t kind, uint32_t length) {
  if (!cb || !block || kind == QSX_BLOCK_ANY) return 0;
  if (!cb->handles) {
    cb->handles = new (std::nothrow) QSXHandleTable;
    if (!cb->handles) return 0;
  }
  std::vector<QSXHandleTable::Entry> &v = cb->handles->entries;
  if (v.size() >= kMaxEntries) return 0;
  try {
    v.push_back({block, length, kind, true}); // invariant (1)
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return static_cast<uint32_t>(v.size());
}

int qsx_release_block(Zebsyscb *cb, uint32_t handle) {
  QSXHandleTable::Entry *e = entryOf(cb, handle);
  if (!e) return 8;
  e->live = false;
  e->block = nullptr;
  return 0;
}

void *qsx_block_of(Zebsyscb *cb, uint32_t handle, uint16_t kind, uint32_t minLength,
                   uint32_t *length) {
  QSXHandleTable::Entry *e = entryOf(cb, handle); // invariant (2)
  if (!e || e->kind != kind || kind == QSX_BLOCK_ANY || e->length < minLength) return nullptr;
  if (length) *length = e->length;
  return e->block;
}

void qsx_release_all_blocks(Zebsyscb *cb) {
  if (!cb || !cb->handles) return;
  // GLAD's pattern states are kernel blocks of the session: they go with their handles.
  for (QSXHandleTable::Entry &e : cb->handles->entries)
    if (e.live && e.kind == QSX_BLOCK_GLAD_STATE && e.block) g_free(cb, e.block);
  cb->handles->entries.clear();
}

void qsx_free_handle_table(Zebsyscb *cb) {
  if (!cb) return;
  delete cb->handles;
  cb->handles = nullptr;
}
