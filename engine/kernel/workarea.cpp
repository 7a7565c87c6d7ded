// The allocation table of an update or reorganisation run and the common work area (CWA).
//
// Purpose: a run records every kernel storage block it takes in its allocation table, so that a
// step can give back its buffers (type 'B') and the run its long-lived blocks (type 'A') without
// tracking each one. The CWA is the block through which the engine and the update and
// reorganisation kernels exchange the state of the run.
//
// Invariants:
//   (1) count <= capacity; entries [0, count) each name a live block of the owner's pool.
//   (2) A release by type frees exactly the entries of that type and keeps the order of the rest.
//   (3) A table that cannot grow is left as it was (the block is not recorded; the caller still
//       owns it).
//
// Errors: storage shortage of the table is the out-of-storage QSXException with the table's
// location; the CWA allocation answers through the return block.
#include "engine/kernel/workarea.h"

#include <cstring>
#include <new>

#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxalct";
}

void Wubalct::init(void *ownerBlock) {
  owner = static_cast<Zebsyscb *>(ownerBlock);
  count = 0;
  capacity = 0;
  entries = new (std::nothrow) WubalctEntry[kStep]();
  if (!entries) QSX_OUT_OF_STORAGE(kModule, "Wubalct::init(void*)");
  capacity = kStep;
}

void Wubalct::setValues(unsigned long size, QsxAllocationType type, void *block) {
  if (count == capacity) {
    WubalctEntry *grown = new (std::nothrow) WubalctEntry[capacity + kStep]();
    if (!grown) // invariant (3)
      QSX_OUT_OF_STORAGE(kModule, "Wubalct::setValues(unsigned long,QsxAllocationType,void*)");
    if (count) std::memcpy(grown, entries, count * sizeof(WubalctEntry));
    delete[] entries;
    entries = grown;
    capacity += kStep;
  }
  entries[count].size = static_cast<uint32_t>(size);
  entries[count].block = block;
  entries[count].type = static_cast<char>(type);
  ++count;
}

Wubalct *qsx_alct_create(Zebsyscb *owner) {
  Wubalct *t = new (std::nothrow) Wubalct();
  if (!t) return nullptr;
  try {
    t->init(owner);
  } catch (...) {
    delete t;
    return nullptr;
  }
  return t;
}

void qsx_alct_release(Wubalct *table, QsxAllocationType type) {
  if (!table || !table->entries) return;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < table->count; ++i) {
    WubalctEntry &e = table->entries[i];
    if (e.type == static_cast<char>(type)) {
      if (e.block) g_free(table->owner, e.block);
      continue;
    }
    table->entries[kept++] = e; // invariant (2)
  }
  for (uint32_t i = kept; i < table->count; ++i) table->entries[i] = WubalctEntry();
  table->count = kept;
}

void *qsx_alct_step_block(Wubalct *table, Zebsyscb *pool, uint32_t size) {
  void *p = g_eye_calloc(pool, 1, size, "");
  if (!p) return nullptr;
  try {
    table->setValues(size, QSX_ALLOC_STEP, p);
  } catch (...) {
    g_free(pool, p);
    return nullptr;
  }
  return p;
}

void qsx_alct_free(Wubalct *table) {
  if (!table) return;
  try {
    qsx_alct_release(table, QSX_ALLOC_RUN);
  } catch (...) {
    // A damaged block guard: the pool keeps the block; the table goes anyway.
  }
  delete[] table->entries;
  delete table;
}

void qsx_set_return(Wubseqrb *rb, int32_t rc, const char *reason5) {
  rb->rc = rc;
  std::memcpy(rb->reason, reason5, 5);
}

namespace {

int allocate(Zebsyscb *service, Zebsyscb *storage, QSXDBAR *dbar, QSXCWA **out, Wubalct *table,
             bool reorg) {
  *out = nullptr;
  void *p = g_eye_calloc(service, 1, sizeof(QSXCWA), "");
  if (!p) return 16;
  try {
    table->setValues(sizeof(QSXCWA), QSX_ALLOC_RUN, p);
  } catch (...) {
    g_free(service, p);
    return 16;
  }
  QSXCWA *cwa = static_cast<QSXCWA *>(p);
  storage->cwa = cwa;
  cwa->dbar = dbar;
  cwa->dbd = &cwa->dbdArea;
  cwa->cso = &cwa->csoArea;
  if (dbar) {
    dbar->length = 3732;
    dbar->stampCheck = 'N';
    if (reorg) {
      dbar->canFixOpen = 'Y';
      dbar->coxUsed = 'Y';
    }
  }
  std::memcpy(cwa->dbd->eye, "+ CWA DBD-Area +", 16);
  cwa->dbd->length = sizeof(QSXCwaDbd);
  cwa->dbd->flag878 = 'N';
  cwa->dbd->flag879 = 'N';
  if (reorg) cwa->dbd->reorgMark = ' ';
  std::memcpy(cwa->cso->eye, "+ CWA CSO-Area +", 16);
  cwa->cso->length = sizeof(QSXCwaCso); // the counters are zero from the allocation
  *out = cwa;
  return 0;
}

} // namespace

int qsx_cwa_allocate_update(Zebsyscb *service, Zebsyscb *storage, QSXDBAR *dbar, QSXCWA **cwa,
                            Wubalct *table, Wubseqrb *rb) {
  if (allocate(service, storage, dbar, cwa, table, false) == 0) return 0;
  qsx_set_return(rb, 8, "BIS01");
  return 16;
}

int qsx_cwa_allocate_reorg(Zebsyscb *service, Zebsyscb *storage, QSXDBAR *dbar, QSXCWA **cwa,
                           Wubalct *table, Wubseqrb *rb) {
  if (allocate(service, storage, dbar, cwa, table, true) == 0) return 0;
  std::memcpy(rb->reason, "RIS12", 5);
  return 16;
}
