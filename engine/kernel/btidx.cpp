// qsxbtidx: B-tree index files under the tables of the native index.
//
// Purpose: a table is a data file of fixed-length records and, for the kinds DIC, DIL, DIX, DEX
// and ADX, an index file of 2048-byte pages that maps a key to the byte offset of a record. The
// tree is built by appending keys in ascending order (no delete, no insert in the middle); one
// entry, qsxbtidx_request, carries out the 14 request types.
//
// Index file page (little-endian):
//   0  4 root page offset (authoritative in page 0 only)   4 2 capacity 2028 / (key + 8)
//   6  2 zero   8 4 leftmost child (-1 none)   12 4 parent (-1 none)   16 2 entry count
//   18 2 zero   20 entries {key, int32 record offset, int32 child (-1 none)}, then 0xFF filler
// Capacities: key 18 (DIC, DIL) 78, key 8 (DIX) 126, key 130 (DEX) 14, key 12 (ADX) 101.
// DIX keys are two little-endian 32-bit numbers stored with each 4-byte half reversed, so that
// byte order is numeric order.
//
// Append (keys ascending): a full page with no parent gets a new root above it; the key moves up
// to the parent level and a new empty page, child of the key's entry there, takes the following
// keys. The root offset reaches page 0 when a table that was written is closed.
//
// Invariants:
//   (1) Every page read is checked before use: its offset is a page of the file (a multiple of
//       2048 below the index size), the read is whole, its capacity field is the file's and its
//       entry count is at most the capacity; otherwise the request fails with the read failure of its step (BTRRE, BTRSR,
//       BTIRE). A child, parent or root offset from a page is such an offset too.
//   (2) A descent visits at most as many pages as the file holds, so a cycle of child offsets
//       ends in BTRRE instead of looping.
//   (3) The first key of a new index is accepted by the explicit "no key yet" state of the file
//       control block, never by comparing with a key of zeros.
//   (4) Offsets stay 32-bit: the file primitives refuse a write that would reach 2^31 bytes.
//   (5) The word, document-id and external-id indexes (DIC, DIL, DIX, DEX) are only written
//       while their copy is built, so a table of these kinds opened for reading reads each index
//       page once: the first read of a page checks it as (1) says and keeps it; later requests
//       take it from memory. The attribute index (updated in place) and an index file of more
//       than kPageCacheLimit bytes are not kept (only the page in hand is). Reads of a table
//       opened for reading are positioned reads that leave the file position alone.
//   (6) For the same reason a dictionary (DIC, DIL) opened for reading keeps the last
//       kKeptRecords records it read whole, by their offsets, and answers a read of one of them
//       from memory with the same bytes.
//   (8) A dictionary's reader may take a record by key in place, as the table keeps it
//       (qsxbtidx_read_kept): the slot keeps that record, unchanged, until the reader's next
//       such read or its release; other reads of the table choose other slots.
//   (7) A candidate table (CAN) opened for reading holds whole blocks only: its block count comes
//       from the file size, so a file that ends inside a block is refused at the open.
// Crash behaviour: pages are written right after each change; a crash while a table is written
// leaves a table the update run rebuilds (the copy is not switched to).
#include "engine/kernel/btidx.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/zeroedbytes.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

struct QSXBtFcb {
  int32_t root = 0;
  int32_t appendPage = -1;
  uint16_t capacity = 0;
  QSXFileHandle data = -1;
  QSXFileHandle index = -1;
  int32_t indexSize = 0;
  int32_t currentRecord = 0;
  int32_t levelChild = -1;
  bool hasLastKey = false; // invariant (3)
  bool written = false;    // opened for create, append or update
  std::vector<uint8_t> lastKey;
  // The records a dictionary opened for reading keeps (invariant (6)): slot i holds the record
  // at recordAt[i] (-1: none), last used at recordUse[i].
  static constexpr int kKeptRecords = 8;
  bool keepRecords = false;
  int32_t keptLength = 0; // the record length the kept records have
  QSXZeroedBytes records;
  int32_t recordAt[kKeptRecords] = {-1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t recordUse[kKeptRecords] = {};
  uint32_t useClock = 0;
  // The kept record lent to the reader in place (invariant (8)): its slot is not given to
  // another record while lent; -1 none.
  int lent = -1;
  bool lendNext = false; // the read in progress lends its record instead of copying it
};

struct QSXBtPageControl {
  int32_t held = -1;
  uint8_t buf[QSX_BT_PAGE];
  // A table opened for reading keeps the pages it has read (invariant (5)): `cache` holds the
  // index file's pages at their offsets, `cached[p]` says page p is there and checked.
  std::vector<uint8_t> cache;
  std::vector<uint8_t> cached;
};

namespace {

const char kModule[] = "qsxbtidx";

// Family tables: kinds in file-family order.
const char kKinds[9][4] = {"dic", "dil", "dix", "dex", "dox", "cox", "fix", "can", "adx"};
const char kKindTags[9][4] = {"DIC", "DIL", "DIX", "DEX", "DOX", "COX", "FIX", "CAN", "ADX"};
const bool kHasIndex[9] = {true, true, true, true, false, false, false, false, true};
const char *const kPrefixes[3] = {"kov", "zqn", "zqk"};
enum { K_DIC = 0, K_DIL, K_DIX, K_DEX, K_DOX, K_COX, K_FIX, K_CAN, K_ADX };

[[noreturn]] void fatal(Zebsyscb *cb, const QSXDSARQ *rq, const char *id, const char *text = nullptr,
                        long value = 0) {
  char t[64] = {};
  int n = text ? std::snprintf(t, sizeof t, text, value) : 0;
  g_trace_write(cb, id, t, n > 0 ? static_cast<unsigned long>(n) : 0, kModule, __LINE__, 137);
  static thread_local char tag[5];
  std::memcpy(tag, rq->tag, 4);
  tag[4] = 0;
  g_abend_func(cb, id, tag, kModule, __LINE__);
}

struct Ctx {
  Zebsyscb *cb;
  QSXDSARQ *rq;
  QSXBtFcb *f;
  QSXBtPageControl *pc;
  int kind;
  int32_t keyLength;
  bool lend = false; // a read by key that lends its record (invariant (8))
  int32_t entrySize() const { return keyLength + 8; }
  uint8_t *entry(uint8_t *page, int i) const { return page + 20 + i * entrySize(); }
};

// The largest index file whose pages a read-only table keeps in memory (invariant (5)).
constexpr int32_t kPageCacheLimit = 4 << 20;

bool isPage(const Ctx &c, int32_t off) { // invariant (1)
  return off >= 0 && off % QSX_BT_PAGE == 0 && off <= c.f->indexSize - QSX_BT_PAGE;
}

// Reads `n` bytes at `offset` of a table file: a positioned read for a read-only table
// (invariant (5)), else a seek and read.
int readAt(const Ctx &c, int32_t offset, int32_t *n, void *out, QSXFileHandle h) {
  return c.f->written ? qsx_file_read(offset, n, out, h) : qsx_file_read_at(offset, n, out, h);
}

// Loads a page into the buffer; the read failure of the caller's step on a bad offset, a short
// read, a capacity field other than the file's or a count above the capacity. A read-only table
// takes a page it has read before from memory (invariant (5)).
void loadPage(Ctx &c, int32_t off, const char *failure) {
  if (c.pc->held == off) return;
  if (!isPage(c, off)) fatal(c.cb, c.rq, failure, "B-TREE DOS ERROR=%ld", 0);
  const size_t page = static_cast<size_t>(off / QSX_BT_PAGE);
  const bool keep = !c.pc->cached.empty();
  if (keep && c.pc->cached[page]) {
    std::memcpy(c.pc->buf, &c.pc->cache[page * QSX_BT_PAGE], QSX_BT_PAGE);
    c.pc->held = off;
    return;
  }
  int32_t n = QSX_BT_PAGE;
  int rc = readAt(c, off, &n, c.pc->buf, c.f->index);
  if (rc != 0 || n != QSX_BT_PAGE) {
    c.pc->held = -1;
    fatal(c.cb, c.rq, failure, "B-TREE DOS ERROR=%ld", rc);
  }
  // Every page carries the file's capacity (a zeroed page does not); page 0 is read once with
  // the capacity not yet known (0xFFFF) and checked by the open.
  const uint16_t capacity = load_u16le(c.pc->buf + 4);
  if (load_u16le(c.pc->buf + 16) > c.f->capacity || (c.f->capacity != 0xFFFF && capacity != c.f->capacity)) {
    c.pc->held = -1;
    fatal(c.cb, c.rq, failure, "B-TREE DOS ERROR=%ld", 0);
  }
  c.pc->held = off;
  if (keep) {
    std::memcpy(&c.pc->cache[page * QSX_BT_PAGE], c.pc->buf, QSX_BT_PAGE);
    c.pc->cached[page] = 1;
  }
}

// Starts keeping the pages of a table opened for reading (invariant (5)); a file too large, or
// storage short, keeps none.
void keepPages(Ctx &c) {
  c.pc->cache.clear();
  c.pc->cached.clear();
  if (c.f->written || c.kind == K_ADX || c.f->indexSize <= 0 || c.f->indexSize > kPageCacheLimit) return;
  try {
    c.pc->cache.resize(static_cast<size_t>(c.f->indexSize));
    c.pc->cached.assign(static_cast<size_t>(c.f->indexSize / QSX_BT_PAGE), 0);
  } catch (const std::bad_alloc &) {
    std::vector<uint8_t>().swap(c.pc->cache);
    std::vector<uint8_t>().swap(c.pc->cached);
  }
}

void writePage(Ctx &c, int32_t off, const uint8_t *page, const char *failure) {
  int32_t at = off;
  int rc = qsx_file_write(&at, QSX_BT_PAGE, page, c.f->index);
  if (rc != 0) fatal(c.cb, c.rq, failure, "B-TREE DOS ERROR=%ld", rc);
}

void emptyPage(const Ctx &c, uint8_t *page, int32_t leftmost, int32_t parent) {
  std::memset(page, 0xFF, QSX_BT_PAGE);
  store_u32le(page, static_cast<uint32_t>(c.f->root));
  store_u16le(page + 4, c.f->capacity);
  store_u16le(page + 6, 0);
  store_u32le(page + 8, static_cast<uint32_t>(leftmost));
  store_u32le(page + 12, static_cast<uint32_t>(parent));
  store_u16le(page + 16, 0);
  store_u16le(page + 18, 0);
}

// Appends a new empty page to the index file and answers its offset.
int32_t newPage(Ctx &c, int32_t leftmost, int32_t parent, const char *failure) {
  uint8_t page[QSX_BT_PAGE];
  emptyPage(c, page, leftmost, parent);
  int32_t at = c.f->indexSize;
  writePage(c, at, page, failure);
  c.f->indexSize += QSX_BT_PAGE;
  return at;
}

// The key as the tree stores it (DIX: each half reversed).
void treeKey(const Ctx &c, const uint8_t *key, uint8_t *out) {
  if (c.kind == K_DIX) {
    for (int i = 0; i < 4; ++i) {
      out[i] = key[3 - i];
      out[4 + i] = key[7 - i];
    }
  } else {
    std::memcpy(out, key, static_cast<size_t>(c.keyLength));
  }
}

// Steps 3-8 of an append: puts {key, offset} into page p or, when it is full, moves it up.
void insertAt(Ctx &c, int32_t p, const uint8_t *key, int32_t recOff, int depth) {
  if (depth > 32) fatal(c.cb, c.rq, "BTINS", "B-TREE INSERT ERROR=%ld", depth);
  loadPage(c, p, "BTIRE");
  uint8_t *page = c.pc->buf;
  int count = load_u16le(page + 16);
  if (count < c.f->capacity) {
    uint8_t *e = c.entry(page, count);
    std::memcpy(e, key, static_cast<size_t>(c.keyLength));
    store_u32le(e + c.keyLength, static_cast<uint32_t>(recOff));
    store_u32le(e + c.keyLength + 4, 0xFFFFFFFFu);
    store_u16le(page + 16, static_cast<uint16_t>(count + 1));
    writePage(c, p, page, "BTIWR");
    c.f->appendPage = p;
    return;
  }
  int32_t parent = static_cast<int32_t>(load_u32le(page + 12));
  if (parent == -1) {
    int32_t root = newPage(c, p, -1, "BTCNR");
    c.f->root = root;
    loadPage(c, p, "BTIRE");
    store_u32le(c.pc->buf + 12, static_cast<uint32_t>(root));
    writePage(c, p, c.pc->buf, "BTIWR");
    parent = root;
  } else if (!isPage(c, parent)) {
    fatal(c.cb, c.rq, "BTIRE", "B-TREE DOS ERROR=%ld", 0);
  }
  insertAt(c, parent, key, recOff, depth + 1);
  int32_t pp = c.f->appendPage;
  int32_t child = newPage(c, -1, pp, "BTCNN");
  loadPage(c, pp, "BTIRE");
  uint8_t *pg = c.pc->buf;
  int pcount = load_u16le(pg + 16);
  if (pcount == 0) store_u32le(pg + 8, static_cast<uint32_t>(child));
  else store_u32le(c.entry(pg, pcount - 1) + c.keyLength + 4, static_cast<uint32_t>(child));
  writePage(c, pp, pg, "BTIWR");
  c.f->appendPage = child;
}

void append(Ctx &c, const uint8_t *rawKey, int32_t recOff) {
  uint8_t key[256];
  treeKey(c, rawKey, key);
  if (c.f->appendPage < 0) fatal(c.cb, c.rq, "BTIRE", "B-TREE DOS ERROR=%ld", 0);
  uint8_t *last = c.f->lastKey.data();
  if (c.f->hasLastKey) { // invariant (3)
    int cmp = c.rq->compare(last, key, c.keyLength);
    if (cmp == 0) {
      uint8_t lo = last[c.keyLength - 1], ln = key[c.keyLength - 1];
      if (lo > ln && ln != 0 && lo != 0xFF) fatal(c.cb, c.rq, "BTIKI");
      std::memcpy(last, key, static_cast<size_t>(c.keyLength));
      return;
    }
    if (cmp > 0) fatal(c.cb, c.rq, "BTIKI");
  }
  insertAt(c, c.f->appendPage, key, recOff, 0);
  std::memcpy(last, key, static_cast<size_t>(c.keyLength));
  c.f->hasLastKey = true;
}

// Search: the record offset of the key, else of the smallest greater key; -1 when none.
int32_t search(Ctx &c, const uint8_t *rawKey) {
  uint8_t key[256];
  treeKey(c, rawKey, key);
  int32_t p = c.f->root;
  int32_t successor = -1;
  int32_t budget = c.f->indexSize / QSX_BT_PAGE + 1; // invariant (2)
  while (p != -1) {
    if (--budget < 0) fatal(c.cb, c.rq, "BTRRE", "B-TREE DOS ERROR=%ld", 0);
    loadPage(c, p, "BTRRE");
    uint8_t *page = c.pc->buf;
    int count = load_u16le(page + 16);
    if (count == 0) {
      int32_t left = static_cast<int32_t>(load_u32le(page + 8));
      if (left == -1) break;
      p = left;
      continue;
    }
    int lo = 0, hi = count; // first entry not below the key
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (c.rq->compare(c.entry(page, mid), key, c.keyLength) < 0) lo = mid + 1;
      else hi = mid;
    }
    if (lo < count && c.rq->compare(c.entry(page, lo), key, c.keyLength) == 0)
      return static_cast<int32_t>(load_u32le(c.entry(page, lo) + c.keyLength));
    if (lo < count) successor = static_cast<int32_t>(load_u32le(c.entry(page, lo) + c.keyLength));
    p = lo == 0 ? static_cast<int32_t>(load_u32le(page + 8))
                : static_cast<int32_t>(load_u32le(c.entry(page, lo - 1) + c.keyLength + 4));
  }
  return successor;
}

// The kept records (invariants (6) and (8)): slot i holds the record at recordAt[i].
uint8_t *keptAt(QSXBtFcb *f, int i) {
  return &f->records[static_cast<size_t>(i) * static_cast<size_t>(f->keptLength)];
}

// The slot that holds the record at `offset`, marked used and made current; -1 when none does.
int keptSlot(QSXBtFcb *f, int32_t offset) {
  for (int i = 0; i < QSXBtFcb::kKeptRecords; ++i) {
    if (f->recordAt[i] != offset) continue;
    f->recordUse[i] = ++f->useClock;
    f->currentRecord = offset;
    return i;
  }
  return -1;
}

// The slot least recently used, the lent one passed over.
int victimSlot(const QSXBtFcb *f) {
  int victim = f->lent == 0 ? 1 : 0;
  for (int i = 0; i < QSXBtFcb::kKeptRecords; ++i)
    if (i != f->lent && f->recordUse[i] < f->recordUse[victim]) victim = i;
  return victim;
}

// The slots' storage, made on first use; false, and nothing kept from then on, when storage is
// short.
bool haveSlots(QSXBtFcb *f) {
  if (!f->records.empty()) return true;
  if (!f->records.assign(static_cast<size_t>(QSXBtFcb::kKeptRecords) * static_cast<size_t>(f->keptLength))) {
    f->keepRecords = false;
    return false;
  }
  return true;
}

void keepIn(QSXBtFcb *f, int slot, int32_t offset) {
  f->recordAt[slot] = offset;
  f->recordUse[slot] = ++f->useClock;
}

// A read by key that lends the record (invariant (8)): *out takes the address of the kept copy.
// QSX_BT_NOT_KEPT when the record cannot be lent (storage short, a short read). On any failure
// the record lent before stays lent, unchanged (the reader keeps the block it had).
int lendRecord(Ctx &c, int32_t offset, const uint8_t **out) {
  QSXBtFcb *f = c.f;
  if (!haveSlots(f)) return QSX_BT_NOT_KEPT;
  int slot = keptSlot(f, offset);
  if (slot < 0) {
    slot = victimSlot(f);
    f->recordAt[slot] = -1;
    int32_t n = f->keptLength;
    int rc = readAt(c, offset, &n, keptAt(f, slot), f->data);
    if (rc != 0) return rc;
    if (n != f->keptLength) return QSX_BT_NOT_KEPT;
    f->currentRecord = offset;
    keepIn(f, slot, offset);
  }
  f->lent = slot;
  *out = keptAt(f, slot);
  return 0;
}

int readRecord(Ctx &c, int32_t offset, void *out) {
  QSXBtFcb *f = c.f;
  const int32_t length = c.rq->recordLength;
  if (f->keepRecords && length != f->keptLength) { // records of another length: none kept
    std::fill(f->recordAt, f->recordAt + QSXBtFcb::kKeptRecords, -1);
    f->records.clear();
    f->keptLength = length;
    f->lent = -1;
  }
  const bool keeping = f->keepRecords && length > 0;
  if (c.lend) return keeping ? lendRecord(c, offset, static_cast<const uint8_t **>(out)) : QSX_BT_NOT_KEPT;
  if (keeping) { // invariant (6)
    const int slot = keptSlot(f, offset);
    if (slot >= 0) {
      std::memcpy(out, keptAt(f, slot), static_cast<size_t>(length));
      return 0;
    }
  }
  int32_t n = length;
  int rc = readAt(c, offset, &n, out, f->data);
  if (rc == 0) f->currentRecord = offset;
  if (rc == 0 && n == length && keeping && haveSlots(f)) {
    const int slot = victimSlot(f);
    std::memcpy(keptAt(f, slot), out, static_cast<size_t>(length));
    keepIn(f, slot, offset);
  }
  return rc;
}

int writeRoot(Ctx &c, const char *readFailure, const char *writeFailure) {
  if (c.pc->held != 0) {
    int32_t n = QSX_BT_PAGE;
    int rc = qsx_file_read(0, &n, c.pc->buf, c.f->index);
    if (rc != 0 || n != QSX_BT_PAGE) fatal(c.cb, c.rq, readFailure, "B-TREE DOS ERROR=%ld", rc);
    c.pc->held = 0;
  }
  if (static_cast<int32_t>(load_u32le(c.pc->buf)) == c.f->root) return 0;
  store_u32le(c.pc->buf, static_cast<uint32_t>(c.f->root));
  store_u16le(c.pc->buf + 4, c.f->capacity);
  int32_t at = 0;
  int rc = qsx_file_write(&at, QSX_BT_PAGE, c.pc->buf, c.f->index);
  if (rc != 0) fatal(c.cb, c.rq, writeFailure, "B-TREE DOS ERROR=%ld", rc);
  return 0;
}

int openFiles(Ctx &c, int type, const char *dataName, const char *indexName, void *output) {
  uint32_t slot = c.cb->area61;
  QSXBtFcb *f = c.f;
  int rc = 0;
  auto open = [&](const char *name, QSXFileHandle *h) {
    switch (type) {
    case QSX_BT_CREATE: return qsx_file_create(name, slot, h);
    case QSX_BT_OPEN_READ: return qsx_file_open_read(name, slot, h);
    case QSX_BT_OPEN_APPEND: return qsx_file_open_append(name, slot, h);
    default: return qsx_file_open_update(name, slot, h);
    }
  };
  rc = open(dataName, &f->data);
  if (rc != 0) {
    // A read open of a table whose data file is missing answers "not found", whatever errno.
    if (type == QSX_BT_OPEN_READ && (rc == ENOENT || rc == ENOTDIR)) return QSX_BT_NOT_FOUND;
    return rc;
  }
  f->written = type != QSX_BT_OPEN_READ;
  f->keepRecords = !f->written && (c.kind == K_DIC || c.kind == K_DIL); // invariant (6)
  if (kHasIndex[c.kind]) {
    rc = open(indexName, &f->index);
    if (rc != 0) {
      (void)qsx_file_close(&f->data);
      if (type == QSX_BT_OPEN_READ && (rc == ENOENT || rc == ENOTDIR)) return QSX_BT_NOT_FOUND;
      return rc;
    }
    f->capacity = static_cast<uint16_t>(QSX_BT_ENTRIES / c.entrySize());
    f->lastKey.assign(static_cast<size_t>(c.rq->keyAreaLength > c.keyLength ? c.rq->keyAreaLength : c.keyLength), 0);
    f->hasLastKey = false;
    if (type == QSX_BT_CREATE) {
      f->root = 0;
      f->indexSize = 0;
      uint8_t page[QSX_BT_PAGE];
      emptyPage(c, page, -1, -1);
      int32_t at = 0;
      rc = qsx_file_write(&at, QSX_BT_PAGE, page, f->index);
      if (rc != 0) fatal(c.cb, c.rq, "BTSWR", "B-TREE DOS ERROR=%ld", rc);
      std::memcpy(c.pc->buf, page, QSX_BT_PAGE);
      c.pc->held = 0;
      f->indexSize = QSX_BT_PAGE;
      f->appendPage = 0;
      f->currentRecord = -1;
      f->levelChild = -1;
    } else {
      int32_t size = 0;
      if (qsx_file_size(&size, f->index) != 0) fatal(c.cb, c.rq, "BTRSR", "B-TREE DOS ERROR=%ld", 0);
      f->indexSize = size - size % QSX_BT_PAGE;
      uint16_t capacity = f->capacity;
      f->capacity = 0xFFFF; // page 0 is checked against the capacity it names first
      c.pc->held = -1;
      keepPages(c);
      loadPage(c, 0, "BTRSR");
      f->capacity = capacity;
      if (load_u16le(c.pc->buf + 4) != capacity || load_u16le(c.pc->buf + 16) > capacity)
        fatal(c.cb, c.rq, "BTRSR", "B-TREE DOS ERROR=%ld", 0);
      f->root = static_cast<int32_t>(load_u32le(c.pc->buf));
      if (!isPage(c, f->root)) fatal(c.cb, c.rq, "BTRSR", "B-TREE DOS ERROR=%ld", 0);
      f->appendPage = -1;
      f->currentRecord = c.kind == K_DIC ? -1 : 0;
    }
  }
  if ((type == QSX_BT_OPEN_READ && c.kind == K_CAN) || (type == QSX_BT_OPEN_APPEND && c.kind == K_DOX)) {
    int32_t size = 0;
    if (qsx_file_size(&size, f->data) == 0 && output)
      *static_cast<int32_t *>(output) = size / c.rq->recordLength;
    // Candidate blocks are appended whole: a part block at the end is a cut file (invariant (7)).
    if (type == QSX_BT_OPEN_READ && size % c.rq->recordLength != 0) {
      (void)qsx_file_close(&f->data);
      return QSX_FILE_SHORT_READ;
    }
  }
  return 0;
}

int closeFiles(Ctx &c) {
  int rc = 0;
  QSXBtFcb *f = c.f;
  bool update = c.cb->dbar && c.cb->dbar->accessState == 'A';
  if (f->index >= 0 && (update || f->written)) rc = writeRoot(c, "BTWSR", "BTWSW");
  int r1 = qsx_file_close(&f->data);
  int r2 = qsx_file_close(&f->index);
  return rc ? rc : r1 ? r1 : r2;
}

int appendRecord(Ctx &c, const uint8_t *data, int32_t *offset) {
  *offset = -1;
  return qsx_file_write(offset, static_cast<uint16_t>(c.rq->recordLength), data, c.f->data);
}

int perform(Ctx &c, int type, const uint8_t *key, const uint8_t *data, void *output,
            const char *dataName, const char *indexName) {
  bool idx = kHasIndex[c.kind];
  switch (type) {
  case QSX_BT_CREATE:
  case QSX_BT_OPEN_READ:
  case QSX_BT_OPEN_APPEND:
  case QSX_BT_OPEN_UPDATE: return openFiles(c, type, dataName, indexName, output);
  case QSX_BT_CLOSE: return closeFiles(c);
  case QSX_BT_READ_KEY: {
    if (idx) {
      int32_t off = search(c, key);
      return off < 0 ? QSX_BT_NONE : readRecord(c, off, output);
    }
    int32_t n = static_cast<int32_t>(load_u32le(key));
    if (n < 1) return QSX_BT_NONE;
    int64_t off = static_cast<int64_t>(n - 1) * c.rq->recordLength;
    if (off > 0x7FFFFFFF) return QSX_BT_NONE;
    return readRecord(c, static_cast<int32_t>(off), output);
  }
  case QSX_BT_READ_NEXT: {
    int64_t off = static_cast<int64_t>(c.f->currentRecord) + c.rq->recordLength;
    if (c.f->currentRecord < 0) off = 0;
    if (off > 0x7FFFFFFF) return QSX_BT_NONE;
    int rc = readRecord(c, static_cast<int32_t>(off), output);
    return rc == QSX_FILE_EOF ? QSX_BT_NONE : rc;
  }
  case QSX_BT_READ_FIRST: return readRecord(c, 0, output);
  case QSX_BT_READ_AT: {
    int32_t off = static_cast<int32_t>(load_u32le(key));
    int32_t n = c.rq->recordLength;
    int rc = off < 0 ? EINVAL : readAt(c, off, &n, output, c.f->data);
    if (rc == QSX_FILE_EOF || rc == QSX_FILE_SHORT_READ) rc = 0;
    else if (rc != 0) return rc;
    c.rq->recordLength = rc == 0 ? n : 0;
    return 0;
  }
  case QSX_BT_WRITE_INDEX: {
    int32_t off;
    int rc = appendRecord(c, data, &off);
    if (rc == 0 && idx) append(c, data, off);
    return rc;
  }
  case QSX_BT_REWRITE: {
    int64_t off = (static_cast<int64_t>(static_cast<int32_t>(load_u32le(data))) - 1) * c.rq->recordLength;
    if (off < 0 || off > 0x7FFFFFFF) return EINVAL;
    int32_t at = static_cast<int32_t>(off);
    return qsx_file_write(&at, static_cast<uint16_t>(c.rq->recordLength), data, c.f->data);
  }
  case QSX_BT_APPEND:
  case QSX_BT_APPEND2: {
    int32_t off;
    int rc = appendRecord(c, data, &off);
    if (rc == 0 && idx && key) qsxbtree_append_level(c.cb, c.rq, key, off);
    return rc;
  }
  case QSX_BT_INDEX_CURRENT: {
    int32_t off = 0;
    int rc = qsx_file_tell(&off, c.f->data);
    if (rc == 0 && idx) append(c, data, off);
    return rc;
  }
  default: return 0;
  }
}

// The file kind of a tag's last three letters; -1 when none.
int kindOfTag(const char tag[4]) {
  for (int k = 0; k < 9; ++k)
    if (std::memcmp(tag + 1, kKindTags[k], 3) == 0) return k;
  return -1;
}

Ctx contextOf(Zebsyscb *cb, QSXDSARQ *rq, int *kind) {
  Ctx c{cb, rq, rq->fcb, rq->page, *kind, rq->keyLength};
  return c;
}

} // namespace

int32_t qsxbtidx_read_kept(Zebsyscb *cb, QSXDSARQ *rq, const uint8_t *key, const uint8_t **record) {
  *record = nullptr;
  if (!rq || !rq->fcb || !rq->fcb->keepRecords) return QSX_BT_NOT_KEPT;
  rq->type = QSX_BT_READ_KEY;
  rq->fcb->lendNext = true; // taken (and cleared) by the request before anything can fail
  int32_t rc = 0;
  (void)qsxbtidx_request(cb, rq, &rc, key, nullptr, record);
  if (rc != 0) *record = nullptr;
  return rc;
}

void qsxbtidx_release_kept(QSXDSARQ *rq) {
  if (rq && rq->fcb) rq->fcb->lent = -1;
}

int32_t qsxbtidx_current_record(const QSXDSARQ *rq) {
  return rq && rq->fcb ? rq->fcb->currentRecord : -1;
}

int64_t qsxbtidx_data_size(const QSXDSARQ *rq) {
  int32_t size = 0;
  if (!rq || !rq->fcb || rq->fcb->data < 0 || qsx_file_size(&size, rq->fcb->data) != 0) return -1;
  return size;
}

int qsx_key_compare_bytes(const uint8_t *a, const uint8_t *b, int32_t length) {
  return std::memcmp(a, b, static_cast<size_t>(length));
}

int qsx_key_compare_interval(const uint8_t *a, const uint8_t *b, int32_t) {
  float k1, k2, lo, hi;
  uint32_t w;
  w = load_u32le(a);
  std::memcpy(&k1, &w, 4);
  w = load_u32le(a + 4);
  std::memcpy(&k2, &w, 4);
  w = load_u32le(b);
  std::memcpy(&lo, &w, 4);
  w = load_u32le(b + 4);
  std::memcpy(&hi, &w, 4);
  if (k2 < lo) return -2;
  if (k1 > hi) return 2;
  if (k1 == lo && k2 == hi) return 0;
  if (lo <= k1 && k2 <= hi) return -3;
  if (k1 <= lo && k2 >= hi) return 3;
  return k2 < hi ? -1 : 1;
}

bool qsx_table_files(uint8_t family, const char tag[4], char dataName[16], char indexName[16],
                     int *fileKind) {
  if (family > 2 || !std::strchr("AB12", tag[0]) || tag[0] == 0) return false;
  const int k = kindOfTag(tag);
  if (k < 0) return false;
  const char *copy = tag[0] == 'A' ? "p1" : tag[0] == 'B' ? "p2" : tag[0] == '1' ? "u1" : "u2";
  std::snprintf(dataName, 16, "%s%s%s.dat", kPrefixes[family], kKinds[k], copy);
  if (kHasIndex[k]) std::snprintf(indexName, 16, "%s%s%s.idx", kPrefixes[family], kKinds[k], copy);
  else indexName[0] = 0;
  *fileKind = k;
  return true;
}

int qsxbtidx_request(Zebsyscb *cb, QSXDSARQ *rq, int32_t *rcOut, const uint8_t *key,
                     const uint8_t *data, void *output) {
  // The request's entry and exit are traced; their texts are formatted only while a trace runs.
  char text[64];
  int n = 0;
  if (QSXTrace::_init) {
    n = std::snprintf(text, sizeof text, "REQTYPE=%ld, REQTAB=%4.4s", static_cast<long>(rq->type), rq->tag);
    g_trace_write(cb, "BTI00", text, static_cast<unsigned long>(n), kModule, __LINE__, 0);
  }
  // A lending read's mark is taken at once, so that no later request can find it set.
  const bool lend = rq->fcb && rq->fcb->lendNext;
  if (lend) rq->fcb->lendNext = false;
  if (!std::strchr("AB12", rq->tag[0]) || rq->tag[0] == 0) fatal(cb, rq, "BT102");
  int type = rq->type;
  bool opening = type >= QSX_BT_CREATE && type <= QSX_BT_OPEN_UPDATE;
  // The file names are needed only to open; any other request needs the kind alone.
  char dataName[16] = {}, indexName[16] = {};
  int kind = kindOfTag(rq->tag);
  if (kind < 0 || cb->indexFamily > 2 ||
      (opening && !qsx_table_files(cb->indexFamily, rq->tag, dataName, indexName, &kind)))
    fatal(cb, rq, "BT101");
  if (type <= 0 || type > 14) fatal(cb, rq, "BT100");
  if (((type == QSX_BT_READ_NEXT || type == QSX_BT_READ_AT) && !kHasIndex[kind]) ||
      (type == QSX_BT_REWRITE && kind != K_DOX && kind != K_FIX) ||
      (type == QSX_BT_OPEN_APPEND && kind != K_DOX) ||
      (type == QSX_BT_OPEN_UPDATE && kind != K_DOX && kind != K_FIX && kind != K_ADX))
    fatal(cb, rq, "BT101");
  int32_t rc = 0;
  if (opening) {
    rq->fcb = new (std::nothrow) QSXBtFcb;
    if (rq->fcb && kHasIndex[kind]) {
      rq->page = new (std::nothrow) QSXBtPageControl;
      if (!rq->page) {
        delete rq->fcb;
        rq->fcb = nullptr;
      }
    }
    if (!rq->fcb) rc = QSX_BT_NO_STORAGE;
  } else if (!rq->fcb || (kHasIndex[kind] && !rq->page)) {
    fatal(cb, rq, "BT101"); // a request on a table that is not open
  }
  if (rc == 0) {
    Ctx c = contextOf(cb, rq, &kind);
    c.lend = lend && type == QSX_BT_READ_KEY;
    rc = perform(c, type, key, data, output, dataName, indexName);
    if (opening && rc != 0) { // nothing stays open after a failed open
      (void)qsx_file_close(&rq->fcb->data);
      (void)qsx_file_close(&rq->fcb->index);
    }
  }
  if (type == QSX_BT_CLOSE || (opening && rc != 0)) {
    delete rq->page;
    rq->page = nullptr;
    delete rq->fcb;
    rq->fcb = nullptr;
  }
  rq->rc = rc;
  if (rcOut) *rcOut = rc;
  if (QSXTrace::_init) {
    n = rc == QSX_BT_NO_STORAGE
            ? std::snprintf(text, sizeof text, "ALLOC failed in REQTYPE=%ld, REQTAB=%4.4s", static_cast<long>(type), rq->tag)
            : std::snprintf(text, sizeof text, "REQTYPE=%ld, REQTAB=%4.4s RC=%ld", static_cast<long>(type), rq->tag,
                            static_cast<long>(rc));
    g_trace_write(cb, "BTI99", text, static_cast<unsigned long>(n), kModule, __LINE__, 255);
  }
  return 0;
}

void qsxbtree_append_level(Zebsyscb *cb, QSXDSARQ *rq, const uint8_t *key, int32_t recordOffset) {
  int kind = K_ADX;
  Ctx c = contextOf(cb, rq, &kind);
  if (!c.f || !c.pc || c.f->appendPage < 0) fatal(cb, rq, "BTIRE", "B-TREE DOS ERROR=%ld", 0);
  loadPage(c, c.f->appendPage, "BTIRE");
  if (c.f->hasLastKey) { // invariant (3): the first key needs no predecessor
    int code = rq->compare(c.f->lastKey.data(), key, c.keyLength);
    if (!(code == -2 || (c.f->root != 0 && code == -3))) fatal(cb, rq, "BTIKI");
  }
  uint8_t *page = c.pc->buf;
  int count = load_u16le(page + 16);
  if (count >= c.f->capacity) {
    int32_t p = newPage(c, -1, -1, "BTCNR");
    c.f->appendPage = p;
    loadPage(c, p, "BTIRE");
    page = c.pc->buf;
    count = 0;
  }
  uint8_t *e = c.entry(page, count);
  std::memcpy(e, key, static_cast<size_t>(c.keyLength));
  store_u32le(e + c.keyLength, static_cast<uint32_t>(recordOffset));
  store_u32le(e + c.keyLength + 4, static_cast<uint32_t>(c.f->levelChild));
  store_u16le(page + 16, static_cast<uint16_t>(count + 1));
  writePage(c, c.f->appendPage, page, "BTIWR");
  std::memcpy(c.f->lastKey.data(), key, static_cast<size_t>(c.keyLength));
  c.f->hasLastKey = true;
}

int qsxbtree_next_level_page(Zebsyscb *cb, QSXDSARQ *rq, int32_t *n, const uint8_t **first,
                             const uint8_t **last) {
  int kind = K_ADX;
  Ctx c = contextOf(cb, rq, &kind);
  int64_t off = static_cast<int64_t>(*n) * QSX_BT_PAGE;
  // Every page but the file's last is walked. The walk meets the pages of the level being built
  // after those of the level below (they follow in the file) and so builds the next level over
  // them, starting with a new root, until one page, the last, holds the top level.
  int64_t end = c.f->indexSize - QSX_BT_PAGE;
  if (off >= end || off < 0) {
    *n = 0;
    return 1;
  }
  int32_t p = static_cast<int32_t>(off);
  loadPage(c, p, "BTIRE");
  if (p == c.f->root) {
    int32_t root = newPage(c, -1, -1, "BTCNR");
    loadPage(c, p, "BTIRE");
    store_u32le(c.pc->buf + 12, static_cast<uint32_t>(root));
    writePage(c, p, c.pc->buf, "BTIWR");
    c.f->root = root;
    c.f->appendPage = root;
    if (load_u16le(c.pc->buf + 16) > 0) {
      std::memcpy(c.f->lastKey.data(), c.entry(c.pc->buf, 0), static_cast<size_t>(c.keyLength));
      c.f->hasLastKey = true;
    }
  }
  c.f->levelChild = p;
  loadPage(c, p, "BTIRE");
  int count = load_u16le(c.pc->buf + 16);
  *first = count ? c.entry(c.pc->buf, 0) : nullptr;
  *last = count ? c.entry(c.pc->buf, count - 1) : nullptr;
  ++*n;
  return 0;
}

// The interval search walks every page that can hold a key meeting the query. Two tree shapes
// are met: pages built by appending (an entry's child holds the keys between it and the next
// entry) and pages built level by level (an entry's child holds keys inside the entry's own
// interval). A child is visited when its entry does not lie above the query and either the entry
// or the next one does not lie below it: a superset of what either shape needs, so nothing that
// meets the query is missed, and each answer is checked against the query itself.
int qsxbtree_find_ranges(Zebsyscb *cb, QSXDSARQ *rq, const uint8_t *query,
                         std::vector<QSXBtRange> *out) {
  int kind = K_ADX;
  Ctx c = contextOf(cb, rq, &kind);
  if (!c.f || !c.pc) fatal(cb, rq, "BTRRE", "B-TREE DOS ERROR=%ld", 0);
  size_t before = out->size();
  auto floatAt = [](const uint8_t *p) {
    float v;
    uint32_t w = load_u32le(p);
    std::memcpy(&v, &w, 4);
    return v;
  };
  QSXBtRange below{0, 0, -1, -2};
  bool haveBelow = false;
  std::vector<int32_t> pending;
  try {
    pending.push_back(c.f->root);
  } catch (const std::bad_alloc &) {
    g_abend_func(cb, "NEW01", nullptr, kModule, __LINE__);
  }
  int32_t budget = c.f->indexSize / QSX_BT_PAGE + 1; // invariant (2)
  while (!pending.empty()) {
    int32_t p = pending.back();
    pending.pop_back();
    if (--budget < 0) fatal(cb, rq, "BTRRE", "B-TREE DOS ERROR=%ld", 0);
    loadPage(c, p, "BTRRE");
    const uint8_t *page = c.pc->buf;
    int count = load_u16le(page + 16);
    int32_t children[128];
    int nChildren = 0;
    int32_t left = static_cast<int32_t>(load_u32le(page + 8));
    int firstCode = count ? rq->compare(c.entry(c.pc->buf, 0), query, 12) : 0;
    if (left != -1 && (count == 0 || firstCode != -2)) children[nChildren++] = left;
    for (int i = 0; i < count; ++i) {
      const uint8_t *e = c.entry(c.pc->buf, i);
      int code = rq->compare(e, query, 12);
      QSXBtRange r{floatAt(e), floatAt(e + 4), static_cast<int32_t>(load_u32le(e + 12)), code};
      if (code == -2) {
        if (!haveBelow || r.high > below.high || (r.high == below.high && r.low >= below.low)) {
          below = r;
          haveBelow = true;
        }
      } else if (code != 2) {
        try {
          out->push_back(r);
        } catch (const std::bad_alloc &) {
          g_abend_func(cb, "NEW01", nullptr, kModule, __LINE__);
        }
      }
      int32_t child = static_cast<int32_t>(load_u32le(e + 16));
      if (child == -1 || code == 2) continue;
      int nextCode = i + 1 < count ? rq->compare(c.entry(c.pc->buf, i + 1), query, 12) : 2;
      if (code != -2 || nextCode != -2) children[nChildren++] = child;
    }
    for (int i = nChildren - 1; i >= 0; --i) {
      if (children[i] != -1 && !isPage(c, children[i])) fatal(cb, rq, "BTRRE", "B-TREE DOS ERROR=%ld", 0);
      try {
        pending.push_back(children[i]);
      } catch (const std::bad_alloc &) {
        g_abend_func(cb, "NEW01", nullptr, kModule, __LINE__);
      }
    }
  }
  if (haveBelow) {
    try {
      out->push_back(below);
    } catch (const std::bad_alloc &) {
      g_abend_func(cb, "NEW01", nullptr, kModule, __LINE__);
    }
  }
  return out->size() == before ? QSX_BT_NONE : 0;
}
