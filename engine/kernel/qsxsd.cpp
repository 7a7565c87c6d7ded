// qsxsd01-qsxsd07: session datasets, the keyed record stores of a session's lists.
//
// Purpose: the kernel keeps its working lists (access lists, query lists, update lists) as keyed
// records in twelve session datasets. A dataset is a work file of variable-length records with an
// in-memory index (records in key order) and a data pool that caches record copies.
//
// Design: the index is an ordered map of 12-byte keys to slots {memory copy, file offset, file
// area length, changed}; the pool is accounted by the definition's size (each copy costs its
// length rounded up to 4 plus 12 bytes, the pool 44 bytes of header). When a copy does not fit,
// every changed record is written to the file and all copies are dropped. Records reach the file
// when the pool must make room and at a keeping close; a fresh dataset's work file is created
// then, so a dataset that lives in its pool and is closed without keeping never touches the disk.
//
// Work file layout (binary):
//   records one after the other: {int16 big-endian length counting itself, bytes 2-7 zero,
//   12-byte key at 8, data}; the first record is the 80-byte header:
//     0   2  length 80 (big-endian)
//     8  12  reserved key (zeros)
//     20 20  "*SESS.DATA-AUX.CNTL*"
//     40  8  logical file name, blank-padded
//     64  1  state: 0x80 while open, '@' (0x40) after a proper close
//     66  2  largest record length (little-endian)
//   a released area of 20 bytes or more starts {length high, length low, 0xFE}; a shorter one is
//   all 0xFE (skipped byte by byte); 0xFF 0xFF follows the last record.
//
// Invariants:
//   (1) Every record in the index has a memory copy, a file area, or both; a record with a file
//       area and no changed copy reads back byte for byte as it was put.
//   (2) The end mark is rewritten after every append; no released area and no record lies
//       behind it.
//   (3) When the released areas reach the definition's compaction threshold (and at a keeping
//       close when any was released), the file is rewritten without them and cut after its end
//       mark: a compacted file holds no 0xFE area.
//   (4) Reading an existing file checks every length against the file: a bad header discards the
//       file; a record shorter than 21 bytes, longer than the definition allows or running past
//       the data is SD005; nothing is read past the data.
// Crash behaviour: the header says 0x80 until a proper close, so a file left by a crash is
// discarded at the next open instead of being trusted.
// One session of one thread owns its datasets; nothing locks.
#include "engine/kernel/sdataset.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/fileprim.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/tempfiles.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsd01";
const char kHeaderEye[] = "*SESS.DATA-AUX.CNTL*";
constexpr int32_t kHeaderLength = 80;
constexpr uint32_t kPoolHeader = 44;

// The definitions. Logical names of the session datasets are the registry's "kovsd?01". The
// pools of the query-list datasets (Q01, S01, I01) hold 8 MiB, so that the lists of a large query
// stay in memory instead of going to the work file record by record and being read back. The
// span pool U01 has the default's sizes (a 10,240-byte pool) with a row of its own, so that its
// records go to its registered work file when the pool overflows (the default's "kovsdmy" names
// no registered file).
const QSXSDDefinition kDefinitions[] = {
    {"XXXSDMY*", 64, 64, 32, 32, 10240, 2048, "kovsdmy"},
    {"XXXSDD01", 256, 64, 64, 32, 262144, 8192, "kovsdd01"},
    {"XXXSDQ01", 256, 64, 64, 32, 8388608, 8192, "kovsdq01"},
    {"XXXSDR01", 256, 64, 64, 32, 131072, 8192, "kovsdr01"},
    {"XXXSDW01", 512, 128, 64, 32, 262144, 8192, "kovsdw01"},
    {"XXXSDS01", 256, 64, 64, 32, 8388608, 8292, "kovsds01"},
    {"XXXSDI01", 512, 128, 64, 32, 8388608, 8292, "kovsdi01"},
    {"XXXSDJ01", 64, 32, 16, 9, 65536, 8192, "kovsdj01"},
    {"XXXSDM01", 256, 64, 64, 32, 131072, 8292, "kovsdm01"},
    {"XXXSDX01", 32, 16, 4, 25, 131072, 8192, "kovsdx01"},
    {"XXXSDY01", 32, 16, 4, 25, 131072, 8192, "kovsdy01"},
    {"XXXSDZ01", 16, 8, 4, 25, 2048, 1024, "kovsdz01"},
    {"XXXSDU01", 64, 64, 32, 32, 10240, 2048, "kovsdu01"},
    {"XXXSDCR", 128, 4, 4, 25, 131072, 8192, "kovsdcr"},
    {"XXXSDUP", 128, 8, 4, 25, 131072, 8192, "kovsdup"},
    {"XXXSDREO", 128, 4, 4, 50, 131072, 1024, "kovsdreo"},
};

// The session directory at creation: id, open flag, open mode, close mode, open at sign-on.
const QSXSDDirEntry kDirectory[QSXSDDirectory::kDatasets] = {
    {{'Q', 'S', 'X', 'S', 'D', 'D', '0', '1'}, 'N', 'N', 'N', 'Y'},
    {{'Q', 'S', 'X', 'S', 'D', 'Q', '0', '1'}, 'N', 'N', 'N', 'Y'},
    {{'Q', 'S', 'X', 'S', 'D', 'R', '0', '1'}, 'N', 'N', 'N', 'Y'},
    {{'Q', 'S', 'X', 'S', 'D', 'W', '0', '1'}, 'N', 'N', 'N', 'Y'},
    {{'Q', 'S', 'X', 'S', 'D', 'S', '0', '1'}, 'N', 'N', 'N', 'N'},
    {{'Q', 'S', 'X', 'S', 'D', 'I', '0', '1'}, 'N', 'N', 'N', 'N'},
    {{'Q', 'S', 'X', 'S', 'D', 'J', '0', '1'}, 'N', 'N', 'N', 'N'},
    {{'Q', 'S', 'X', 'S', 'D', 'X', '0', '1'}, 'N', 'N', 'N', 'N'},
    {{'Q', 'S', 'X', 'S', 'D', 'Y', '0', '1'}, 'N', 'N', 'N', 'N'},
    {{'Q', 'S', 'X', 'S', 'D', 'Z', '0', '1'}, 'N', 'N', 'N', 'N'},
    {{'Q', 'S', 'X', 'S', 'D', 'U', '0', '1'}, 'N', 'N', 'N', 'N'},
    {{'Q', 'S', 'X', 'S', 'D', 'M', '0', '1'}, 'N', 'N', 'N', 'N'},
};

// The list-to-dataset mapping: number codes (matched by the key's list number), then list names.
struct MapRow {
  char code[3];
  char name[9];
  int8_t dataset;
};
const MapRow kMapping[25] = {
    {"DC", "        ", 0}, {"SN", "        ", 0}, {"AC", "        ", 0}, {"SA", "        ", 0},
    {"  ", "ACCSOCCL", 0}, {"  ", "ACCSDELS", 0}, {"  ", "CANDDELS", 0}, {"  ", "NEWSDELS", 0},
    {"  ", "QURYTEXT", 1}, {"  ", "QUARGUML", 1}, {"  ", "QURYOCCL", 1}, {"  ", "QURESULT", 1},
    {"  ", "QURYDOCL", 1}, {"  ", "QUROPRTR", 2}, {"  ", "QURYPNDL", 2}, {"  ", "QURYFDLT", 2},
    {"  ", "QURWORDL", 3}, {"  ", "SQRYOCCL", 4}, {"  ", "IQRYOCCL", 5}, {"  ", "JQRYOCCL", 6},
    {"  ", "WUBPDLU ", 7}, {"  ", "WUBUDLU ", 8}, {"  ", "WUBSECR ", 9}, {"  ", "WUBSPAN ", 10},
    {"  ", "RANKOCCL", 11},
};

typedef std::array<uint8_t, 12> Key;

// Keys in byte order, compared as a big-endian 8-byte word and a 4-byte word (the order of
// memcmp without calling it: every record operation walks the index).
struct KeyLess {
  static uint64_t high(const Key &k) { return uint64_t{load_u32be(k.data())} << 32 | load_u32be(k.data() + 4); }
  static uint32_t low(const Key &k) { return load_u32be(k.data() + 8); }
  bool operator()(const Key &a, const Key &b) const {
    const uint64_t ha = high(a), hb = high(b);
    return ha != hb ? ha < hb : low(a) < low(b);
  }
};

Key keyOf(const uint8_t *k) {
  Key out;
  std::memcpy(out.data(), k, 12);
  return out;
}
bool isReserved(const uint8_t *k) {
  static const uint8_t zero[12] = {};
  return std::memcmp(k, zero, 12) == 0;
}
bool isWubKey(const uint8_t *k) { return std::memcmp(k, "WUB", 3) == 0; }
uint32_t poolCost(size_t n) { return static_cast<uint32_t>(((n + 3) & ~size_t(3)) + 12); }

QSXSDDirectory *directoryOf(Zebsyscb *cb) {
  QSXSESCB *s = cb->sessionCb;
  return s ? s->sdDirectory : nullptr;
}

int directoryIndex(const char *datasetId) {
  if (std::memcmp(datasetId, "QSXSD", 5) != 0) return -1;
  for (int i = 0; i < QSXSDDirectory::kDatasets; ++i)
    if (kDirectory[i].id[5] == datasetId[5]) return i;
  return -1;
}

} // namespace

struct QSXSDataset {
  struct Slot {
    std::vector<uint8_t> mem; // memory copy (used length little-endian at 0); empty: none
    int32_t fileOffset = -1;  // -1: not on file
    uint16_t fileLength = 0;  // length of its file area
    bool changed = false;
  };
  char id[8] = {};
  int dirIndex = -1;
  const QSXSDDefinition *def = nullptr;
  QSXFileHandle file = -1;
  std::map<Key, Slot, KeyLess> index;
  uint32_t poolUsed = 0;
  int32_t end = kHeaderLength; // offset of the end mark
  int released = 0;            // released areas since the last compaction
  bool anyReleased = false;
  uint16_t largest = 0;
  uint32_t counters[6] = {};   // gets, puts, releases, pool resets, compactions, areas released

  ~QSXSDataset() {
    if (file >= 0) (void)qsx_file_close(&file);
  }
};

namespace {

void writeHeader(QSXSDBlock *b, QSXSDataset *d, uint8_t state);
void writeEnd(QSXSDBlock *b, QSXSDataset *d);

// A fresh dataset's work file is created when the first byte must reach it: most datasets of a
// query live and die in the pool, and creating, writing and removing a file for each of them
// would cost more than the query. The file starts as an open one would: header marked open and
// the end mark after it.
void ensureFile(QSXSDBlock *b, QSXSDataset *d) {
  if (d->file >= 0) return;
  int err = 0;
  d->file = qsx_temp_file_open(d->def->logicalName, CO_KOPEN_CREATE, b->cb, &err);
  if (d->file < 0) qsxsd40_abend(b, "OPEN");
  writeHeader(b, d, 0x80);
  writeEnd(b, d);
}

void writeAt(QSXSDBlock *b, QSXSDataset *d, int32_t offset, const uint8_t *data, size_t n,
             const char *failure) {
  ensureFile(b, d);
  int32_t at = offset;
  if (n > 0xFFFF || qsx_file_write(&at, static_cast<uint16_t>(n), data, d->file) != 0)
    qsxsd40_abend(b, failure);
}

void readAt(QSXSDBlock *b, QSXSDataset *d, int32_t offset, uint8_t *data, int32_t n) {
  int32_t len = n;
  if (qsx_file_read(offset, &len, data, d->file) != 0 || len != n) qsxsd40_abend(b, "READ");
}

void writeEnd(QSXSDBlock *b, QSXSDataset *d) { // invariant (2)
  static const uint8_t mark[2] = {0xFF, 0xFF};
  writeAt(b, d, d->end, mark, 2, "WRITE EODAD");
}

void writeHeader(QSXSDBlock *b, QSXSDataset *d, uint8_t state) {
  uint8_t h[kHeaderLength] = {};
  store_u16be(h, kHeaderLength);
  std::memcpy(h + 20, kHeaderEye, 20);
  std::memset(h + 40, ' ', 8);
  std::memcpy(h + 40, d->def->logicalName, strnlen(d->def->logicalName, 8));
  h[64] = state;
  store_u16le(h + 66, d->largest);
  writeAt(b, d, 0, h, sizeof h, state == 0x80 ? "OPEN" : "REWRITE");
}

void releaseArea(QSXSDBlock *b, QSXSDataset *d, int32_t offset, uint32_t n) {
  if (n == 0) return;
  uint8_t area[19];
  if (n >= 20) {
    area[0] = static_cast<uint8_t>(n >> 8);
    area[1] = static_cast<uint8_t>(n & 0xFF);
    area[2] = 0xFE;
    writeAt(b, d, offset, area, 3, "REWRITE");
  } else {
    std::memset(area, 0xFE, n);
    writeAt(b, d, offset, area, n, "REWRITE");
  }
  ++d->released;
  ++d->counters[5];
  d->anyReleased = true;
}

// The file image of a memory copy: the length big-endian.
void writeImage(QSXSDBlock *b, QSXSDataset *d, int32_t offset, const std::vector<uint8_t> &mem,
                const char *failure) {
  std::vector<uint8_t> image(mem);
  store_u16be(image.data(), static_cast<uint16_t>(image.size()));
  writeAt(b, d, offset, image.data(), image.size(), failure);
}

void writeSlot(QSXSDBlock *b, QSXSDataset *d, QSXSDataset::Slot &s) {
  if (!s.changed || s.mem.empty()) return;
  uint16_t n = static_cast<uint16_t>(s.mem.size());
  if (s.fileOffset >= 0 && n <= s.fileLength) {
    writeImage(b, d, s.fileOffset, s.mem, "REWRITE");
    if (n < s.fileLength) releaseArea(b, d, s.fileOffset + n, s.fileLength - n);
    s.fileLength = n;
  } else {
    if (s.fileOffset >= 0) releaseArea(b, d, s.fileOffset, s.fileLength);
    writeImage(b, d, d->end, s.mem, "WRITE APPEND");
    s.fileOffset = d->end;
    s.fileLength = n;
    d->end += n;
    writeEnd(b, d);
  }
  s.changed = false;
}

// Writes every changed record and drops all memory copies.
void resetPool(QSXSDBlock *b, QSXSDataset *d) {
  for (auto &e : d->index) writeSlot(b, d, e.second);
  for (auto &e : d->index) std::vector<uint8_t>().swap(e.second.mem);
  d->poolUsed = 0;
  ++d->counters[3];
}

void chargePool(QSXSDBlock *b, QSXSDataset *d, uint32_t cost) {
  uint32_t room = static_cast<uint32_t>(d->def->poolSize) - kPoolHeader;
  if (d->poolUsed + cost > room) resetPool(b, d);
  d->poolUsed += cost;
}

// Rewrites the file without released areas and cuts it after the end mark (invariant 3).
void compact(QSXSDBlock *b, QSXSDataset *d) {
  std::vector<QSXSDataset::Slot *> onFile;
  for (auto &e : d->index)
    if (e.second.fileOffset >= 0) onFile.push_back(&e.second);
  std::sort(onFile.begin(), onFile.end(),
            [](const QSXSDataset::Slot *x, const QSXSDataset::Slot *y) { return x->fileOffset < y->fileOffset; });
  std::vector<uint8_t> buf(0x10000);
  int32_t at = kHeaderLength;
  for (QSXSDataset::Slot *s : onFile) {
    if (s->fileOffset != at) {
      readAt(b, d, s->fileOffset, buf.data(), s->fileLength);
      writeAt(b, d, at, buf.data(), s->fileLength, "REWRITE");
      s->fileOffset = at;
    }
    at += s->fileLength;
  }
  d->end = at;
  writeEnd(b, d);
  if (qsx_file_truncate(at + 2, d->file) != 0) qsxsd40_abend(b, "REWRITE");
  d->released = 0;
  d->anyReleased = false;
  ++d->counters[4];
}

void compactIfDue(QSXSDBlock *b, QSXSDataset *d) {
  if (d->released >= d->def->compactionThreshold) compact(b, d);
}

// Brings a record's copy into memory from its file area.
void loadSlot(QSXSDBlock *b, QSXSDataset *d, QSXSDataset::Slot &s) {
  std::vector<uint8_t> mem(s.fileLength);
  readAt(b, d, s.fileOffset, mem.data(), s.fileLength);
  if (load_u16be(mem.data()) != s.fileLength || mem[2] == 0xFE)
    (void)qsxsd_post(b, 5, d->id); // a damaged area: abort
  store_u16le(mem.data(), s.fileLength);
  chargePool(b, d, poolCost(mem.size()));
  s.mem.swap(mem);
}

// The source of change stamps, shared by all sessions so that no stamp is ever given twice.
std::atomic<uint64_t> lastStamp{0};

QSXSDBlock *beginOp(Zebsyscb *cb, int16_t operation, const uint8_t *key) {
  if (operation != 2) { // all but a get may change records
    if (QSXSDDirectory *dir = directoryOf(cb))
      dir->changeStamp = lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  if (!cb->sdBlock) {
    cb->sdBlock = new (std::nothrow) QSXSDBlock();
    if (!cb->sdBlock) g_abend_func(cb, "SV004", nullptr, kModule, __LINE__);
  }
  QSXSDBlock *b = cb->sdBlock;
  b->cb = cb;
  b->rc = 0;
  b->reason = 0;
  b->operation = operation;
  b->session = cb->sessionCb;
  b->prefixLength = 12;
  b->pending[0] = b->pending[1] = 0;
  if (key) std::memcpy(b->key, key, 12);
  else std::memset(b->key, 0, 12);
  g_trace_write(cb, "X0101", &operation, sizeof operation, kModule, __LINE__, 0);
  return b;
}

int endOp(QSXSDBlock *b) {
  uint8_t t[24] = {};
  store_u32le(t, 2);
  store_u16le(t + 4, static_cast<uint16_t>(b->operation));
  t[6] = b->rc;
  t[7] = b->reason;
  std::memcpy(t + 8, b->key, 12);
  g_trace_write(b->cb, "X0102", t, sizeof t, kModule, __LINE__, 255);
  return b->rc;
}

QSXSDataset *openDatasetOf(Zebsyscb *cb, const uint8_t *key) {
  int i = qsxsd_dataset_of_key(cb, key);
  QSXSDDirectory *dir = directoryOf(cb);
  return (i < 0 || !dir) ? nullptr : dir->open[i];
}

// Reads an existing work file into the index. False when its header is not a properly closed
// header of this dataset (the caller discards the file).
bool readExisting(QSXSDBlock *b, QSXSDataset *d) {
  int32_t size = 0;
  if (qsx_file_size(&size, d->file) != 0) qsxsd40_abend(b, "READ");
  if (size < kHeaderLength) return false;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  readAt(b, d, 0, data.data(), size);
  const uint8_t *h = data.data();
  char name[8];
  std::memset(name, ' ', 8);
  std::memcpy(name, d->def->logicalName, strnlen(d->def->logicalName, 8));
  if (load_u16be(h) != kHeaderLength || !isReserved(h + 8) ||
      std::memcmp(h + 20, kHeaderEye, 20) != 0 || std::memcmp(h + 40, name, 8) != 0 ||
      h[64] != '@')
    return false;
  uint16_t largest = load_u16le(h + 66);
  if (largest > d->def->maxRecordLength) (void)qsxsd_post(b, 32, d->id, &largest);
  d->largest = largest;
  int32_t at = kHeaderLength;
  for (;;) { // invariant (4)
    if (at >= size) break;                          // no end mark: the data ends here
    if (data[static_cast<size_t>(at)] == 0xFE) {    // a short released area
      ++at;
      continue;
    }
    if (size - at < 2) (void)qsxsd_post(b, 5, d->id);
    uint16_t n = load_u16be(&data[static_cast<size_t>(at)]);
    if (n == 0xFFFF) break;
    if (n < 3 || n > size - at) (void)qsxsd_post(b, 5, d->id);
    if (data[static_cast<size_t>(at) + 2] == 0xFE) { // a released area
      at += n;
      ++d->released;
      d->anyReleased = true;
      continue;
    }
    if (n < 21 || n > d->def->maxRecordLength) (void)qsxsd_post(b, 5, d->id);
    const uint8_t *key = &data[static_cast<size_t>(at) + 8];
    QSXSDataset::Slot s;
    s.fileOffset = at;
    s.fileLength = n;
    if (!d->index.emplace(keyOf(key), std::move(s)).second) (void)qsxsd_post(b, 27, d->id, key);
    if (n > d->largest) d->largest = n;
    at += n;
  }
  d->end = at;
  return true;
}

void deleteFile(Zebsyscb *cb, QSXSDataset *d) {
  if (d->file < 0) return; // never created
  (void)qsx_file_close(&d->file);
  qsx_temp_file_remove(d->def->logicalName, cb);
}

} // namespace

const QSXSDDefinition *qsxsd_definition(const char *datasetId) {
  size_t n = strnlen(datasetId, 8);
  if (n > 3) {
    for (const QSXSDDefinition &d : kDefinitions) {
      size_t dn = std::strlen(d.name);
      if (dn == n && std::memcmp(d.name + 3, datasetId + 3, n - 3) == 0) return &d;
    }
  }
  return &kDefinitions[0];
}

namespace {

uint64_t word8(const void *p) { return load_u64le(static_cast<const uint8_t *>(p)); }

// The list names of the mapping by a hash of their 8 bytes: a multiplier is chosen once so that
// no two names share a bucket, and a lookup compares one name.
struct NameBuckets {
  static constexpr int kShift = 58; // 64 buckets
  uint64_t multiplier = 0;
  int8_t row[64];
  NameBuckets() {
    for (uint64_t m = 0x9E3779B97F4A7C15ull;; m += 2) {
      std::fill(std::begin(row), std::end(row), static_cast<int8_t>(-1));
      bool clash = false;
      for (int i = 0; i < 25 && !clash; ++i) {
        if (kMapping[i].name[0] == ' ') continue;
        int8_t &b = row[(word8(kMapping[i].name) * m) >> kShift];
        clash = b >= 0;
        b = static_cast<int8_t>(i);
      }
      if (!clash) {
        multiplier = m;
        return;
      }
    }
  }
  int find(uint64_t name) const {
    const int i = row[(name * multiplier) >> kShift];
    return i >= 0 && word8(kMapping[i].name) == name ? i : -1;
  }
};

} // namespace

int qsxsd_dataset_of_key(Zebsyscb *, const uint8_t key[12]) {
  // Number codes are matched by the key's first two bytes and come first in the mapping; list
  // names by the 8 bytes after them, or by the first 8 for the "WUB" lists (no number code can
  // match those). Every put, get and release asks.
  static const NameBuckets names;
  const bool wub = key[0] == 'W' && key[1] == 'U' && key[2] == 'B';
  if (!wub)
    for (int i = 0; kMapping[i].name[0] == ' '; ++i)
      if (key[0] == kMapping[i].code[0] && key[1] == kMapping[i].code[1]) return kMapping[i].dataset;
  const int i = names.find(word8(wub ? key : key + 2));
  return i < 0 ? -1 : kMapping[i].dataset;
}

int qsxsd_reason(Zebsyscb *cb) { return cb->sdBlock ? cb->sdBlock->reason : 0; }

uint64_t qsxsd_change_stamp(Zebsyscb *cb) {
  const QSXSDDirectory *dir = directoryOf(cb);
  return dir ? dir->changeStamp : 0;
}

namespace {

// Opens a dataset; `makeFile` creates a fresh dataset's work file at once (sign-on does, so a
// work directory that cannot take files is found there and not in the middle of a query).
int openDataset(Zebsyscb *cb, const char *datasetId, int idLength, char openMode, bool makeFile) {
  QSXSDBlock *b = beginOp(cb, 1, nullptr);
  std::memset(b->datasetId, ' ', 8);
  std::memcpy(b->datasetId, datasetId, static_cast<size_t>(std::min(std::max(idLength, 0), 8)));
  QSXSDDirectory *dir = directoryOf(cb);
  int i = directoryIndex(b->datasetId);
  if (!dir || i < 0) {
    (void)qsxsd_post(b, 6, b->datasetId, b->key);
    return endOp(b);
  }
  if (dir->open[i]) {
    (void)qsxsd_post(b, 2, b->datasetId);
    return endOp(b);
  }
  std::unique_ptr<QSXSDataset> d(new (std::nothrow) QSXSDataset);
  if (!d) (void)qsxsd_post(b, 3, b->datasetId);
  std::memcpy(d->id, b->datasetId, 8);
  d->dirIndex = i;
  d->def = qsxsd_definition(b->datasetId);
  bool existing = false;
  if (openMode != 'N') {
    char path[264];
    if (qsx_temp_file_path(path, d->def->logicalName, cb) == 0 &&
        qsx_file_open_path(path, CO_KOPEN_UPDATE, &d->file) == 0) {
      (void)qsx_temp_file_activate(d->def->logicalName, cb);
      existing = readExisting(b, d.get());
      if (!existing) { // not properly closed or not ours: discarded
        d->index.clear();
        d->largest = 0;
        d->released = 0;
        d->anyReleased = false;
        deleteFile(cb, d.get());
      }
    }
  }
  if (!existing) {
    d->end = kHeaderLength; // the work file is made when a record must reach it
    if (makeFile) ensureFile(b, d.get());
  } else {
    writeHeader(b, d.get(), 0x80);
  }
  dir->open[i] = d.release();
  dir->entries[i].open = 'Y';
  return endOp(b);
}

} // namespace

int qsxsd01_open_dataset(Zebsyscb *cb, const char *datasetId, int idLength, char openMode) {
  return openDataset(cb, datasetId, idLength, openMode, false);
}

int qsxsd02_get_record(Zebsyscb *cb, const uint8_t key[12], uint8_t **record,
                       uint16_t bufferLength, int getMode) {
  QSXSDBlock *b = beginOp(cb, 2, key);
  uint8_t k[12];
  std::memcpy(k, key, 12);
  if (isWubKey(k)) store_u32be(k + 8, load_u32le(key + 8));
  QSXSDataset *d = openDatasetOf(cb, key);
  if (!d) {
    (void)qsxsd_post(b, 6, b->datasetId, key);
    return endOp(b);
  }
  auto it = isReserved(k) ? d->index.end() : d->index.find(keyOf(k));
  if (getMode == 20 && it == d->index.end() && !isReserved(k)) {
    // The first record at or above the key among those of the same list name (8 key bytes).
    it = d->index.lower_bound(keyOf(k));
    if (it != d->index.end() && std::memcmp(it->first.data(), k, 8) != 0) it = d->index.end();
  }
  if (it == d->index.end()) {
    (void)qsxsd_post(b, 7, d->id, key);
    return endOp(b);
  }
  QSXSDataset::Slot &s = it->second;
  if (s.mem.empty()) loadSlot(b, d, s);
  if (getMode == 24 && std::memcmp(s.mem.data() + 8, k, 12) != 0) (void)qsxsd_post(b, 30, d->id, key);
  uint16_t n = static_cast<uint16_t>(s.mem.size());
  uint16_t copy = n;
  if (*record) {
    if (bufferLength == 0) {
      (void)qsxsd_post(b, 11, d->id);
      return endOp(b);
    }
    if (bufferLength < n) {
      copy = bufferLength;
      (void)qsxsd_post(b, 9, d->id, &n);
    }
  } else {
    void *p = nullptr;
    if (g_eye_get_stor(cb, &p, "SDRECORD", 1, n) != 0 || !p) (void)qsxsd_post(b, 10, d->id);
    *record = static_cast<uint8_t *>(p);
  }
  std::memcpy(*record, s.mem.data(), copy);
  if (isWubKey(k) && copy >= 20) store_u32le(*record + 16, load_u32be(s.mem.data() + 16));
  b->record = *record;
  b->recordLength = copy;
  ++d->counters[0];
  compactIfDue(b, d); // making room in the pool may have released areas
  return endOp(b);
}

int qsxsd03_put_record(Zebsyscb *cb, const uint8_t *record) {
  QSXSDBlock *b = beginOp(cb, 3, record && load_u16le(record) >= 20 ? record + 8 : nullptr);
  if (!record) {
    (void)qsxsd_post(b, 16, b->datasetId);
    return endOp(b);
  }
  uint16_t n = load_u16le(record);
  QSXSDataset *d = n >= 20 ? openDatasetOf(cb, record + 8) : nullptr;
  if (n >= 20 && !d) {
    (void)qsxsd_post(b, 15, b->datasetId, record + 8);
    return endOp(b);
  }
  uint16_t maxLength = d ? d->def->maxRecordLength : kDefinitions[0].maxRecordLength;
  if (n < 21 || n > maxLength) {
    (void)qsxsd_post(b, 23, d ? d->id : b->datasetId, &n);
    return endOp(b);
  }
  if (isReserved(record + 8)) {
    (void)qsxsd_post(b, 24, d->id);
    return endOp(b);
  }
  std::vector<uint8_t> mem(record, record + n);
  std::memset(mem.data() + 2, 0, 6);
  if (isWubKey(record + 8)) store_u32be(mem.data() + 16, load_u32le(record + 16));
  Key key = keyOf(mem.data() + 8);
  auto it = d->index.find(key);
  if (it != d->index.end()) {
    QSXSDataset::Slot &s = it->second;
    if (!s.mem.empty()) d->poolUsed -= std::min(d->poolUsed, poolCost(s.mem.size()));
    std::vector<uint8_t>().swap(s.mem);
    chargePool(b, d, poolCost(n));
    s.mem.swap(mem);
    s.changed = true;
    (void)qsxsd_post(b, 12, d->id, record + 8);
  } else {
    chargePool(b, d, poolCost(n));
    QSXSDataset::Slot &s = d->index[key];
    s.mem.swap(mem);
    s.changed = true;
  }
  if (n > d->largest) d->largest = n;
  ++d->counters[1];
  compactIfDue(b, d);
  return endOp(b);
}

int qsxsd04_release_records(Zebsyscb *cb, const uint8_t key[12], int prefixLength) {
  QSXSDBlock *b = beginOp(cb, 4, key);
  int16_t prefix = static_cast<int16_t>(prefixLength);
  if (prefixLength < 1 || prefixLength > 12) {
    (void)qsxsd_post(b, 17, b->datasetId, &prefix);
    return endOp(b);
  }
  b->prefixLength = prefix;
  QSXSDataset *d = openDatasetOf(cb, key);
  if (!d) {
    (void)qsxsd_post(b, 18, b->datasetId, key);
    return endOp(b);
  }
  Key k{};
  std::memcpy(k.data(), key, static_cast<size_t>(prefixLength));
  if (isWubKey(key) && prefixLength > 8) {
    uint8_t full[12];
    std::memcpy(full, key, 12);
    store_u32be(full + 8, load_u32le(key + 8));
    std::memcpy(k.data() + 8, full + 8, static_cast<size_t>(prefixLength - 8));
  }
  auto it = d->index.lower_bound(k);
  int count = 0;
  while (it != d->index.end() &&
         std::memcmp(it->first.data(), k.data(), static_cast<size_t>(prefixLength)) == 0) {
    QSXSDataset::Slot &s = it->second;
    if (s.fileOffset >= 0) releaseArea(b, d, s.fileOffset, s.fileLength);
    if (!s.mem.empty()) d->poolUsed -= std::min(d->poolUsed, poolCost(s.mem.size()));
    it = d->index.erase(it);
    ++d->counters[2];
    ++count;
  }
  if (count == 0) (void)qsxsd_post(b, 19, d->id, key);
  compactIfDue(b, d);
  return endOp(b);
}

int qsxsd07_close_dataset(Zebsyscb *cb, const char *datasetId, int idLength, char closeMode) {
  QSXSDBlock *b = beginOp(cb, 7, nullptr);
  std::memset(b->datasetId, ' ', 8);
  std::memcpy(b->datasetId, datasetId, static_cast<size_t>(std::min(std::max(idLength, 0), 8)));
  QSXSDDirectory *dir = directoryOf(cb);
  int i = directoryIndex(b->datasetId);
  if (!dir || i < 0 || !dir->open[i]) {
    (void)qsxsd_post(b, 22, b->datasetId);
    return endOp(b);
  }
  std::unique_ptr<QSXSDataset> d(dir->open[i]);
  dir->open[i] = nullptr;
  dir->entries[i].open = 'N';
  if (closeMode == 'N') {
    deleteFile(cb, d.get());
  } else {
    for (auto &e : d->index) writeSlot(b, d.get(), e.second);
    if (d->anyReleased) compact(b, d.get());
    writeHeader(b, d.get(), '@');
    if (qsx_file_close(&d->file) != 0) qsxsd40_abend(b, "UNDEF");
  }
  // The counters are posted, not issued (severity and reason 0).
  static const char kNames[24] = {'G', 'E', 'T', 'C', 'P', 'U', 'T', 'C', 'R', 'E', 'L', 'C',
                                  'C', 'H', 'P', 'C', 'C', 'O', 'M', 'C', 'D', 'R', 'L', 'C'};
  uint8_t values[12];
  for (int k = 0; k < 6; ++k) store_u16be(values + 2 * k, static_cast<uint16_t>(d->counters[k]));
  b->pending[0] = 28;
  b->pending[1] = 0;
  for (int k = 0; k < 6; ++k) b->slots[k] = kNames + 4 * k;
  (void)qsxsd99_issue(b);
  b->pending[0] = 29;
  for (int k = 0; k < 6; ++k) b->slots[k] = values + 2 * k;
  (void)qsxsd99_issue(b);
  return endOp(b);
}

int qsx_dataset_control(Zebsyscb *cb, int function, const char *datasetId) {
  QSXSESCB *s = cb->sessionCb;
  if (!s) return 8;
  const bool signOn = function == 0;
  if (function == 0) {
    if (!s->sdDirectory) {
      QSXSDDirectory *dir = new (std::nothrow) QSXSDDirectory();
      if (!dir) return 8;
      std::memcpy(dir->entries, kDirectory, sizeof kDirectory);
      s->sdDirectory = dir;
      cb->sdDirectory = dir;
    }
    function = 1;
    datasetId = nullptr;
  }
  QSXSDDirectory *dir = s->sdDirectory;
  if (!dir) return 8;
  if (function != 1 && function != 7 && function != 8) return 8;
  int named = -1;
  if (datasetId) {
    char id[8];
    std::memset(id, ' ', 8);
    std::memcpy(id, datasetId, strnlen(datasetId, 8));
    named = directoryIndex(id);
    if (named < 0) return 4;
  }
  int result = 0;
  for (int i = 0; i < QSXSDDirectory::kDatasets; ++i) {
    if (named >= 0 && i != named) continue;
    const QSXSDDirEntry &e = dir->entries[i];
    int rc = 0;
    if (function == 1) {
      if (named < 0 && (e.atSignOn != 'Y' || dir->open[i])) continue;
      rc = openDataset(cb, e.id, 8, e.openMode, signOn);
    } else {
      if (!dir->open[i]) continue;
      rc = qsxsd07_close_dataset(cb, e.id, 8, e.closeMode);
    }
    if (rc > result) result = rc;
  }
  if (function == 8) {
    delete dir;
    s->sdDirectory = nullptr;
    cb->sdDirectory = nullptr;
  }
  return result;
}

void qsxsd_free_all(Zebsyscb *cb) {
  QSXSESCB *s = cb->sessionCb;
  if (s && s->sdDirectory) {
    QSXSDDirectory *dir = s->sdDirectory;
    for (int i = 0; i < QSXSDDirectory::kDatasets; ++i) {
      if (!dir->open[i]) continue;
      deleteFile(cb, dir->open[i]);
      delete dir->open[i];
      dir->open[i] = nullptr;
    }
    delete dir;
    s->sdDirectory = nullptr;
  }
  cb->sdDirectory = nullptr;
  delete cb->sdBlock;
  cb->sdBlock = nullptr;
}
