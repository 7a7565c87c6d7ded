// qsxdsa26/qsxdsa27: the attribute index (ADX).
//
// Purpose: for every attribute value (or value range) and section, the address of a document
// occurrence list of the documents that carry it; a search asks for the items of one section
// whose value lies in [low, high].
//
// Data file: the 256-byte header record, then variable-length records (little-endian):
//   value record  u16 L = 8 + 10 n · f32 value · u16 n · n items
//   range record  u16 L = 12 + 10 n · f32 low · f32 high · u16 n · n items
//   end of data   u16 0
//   item (10)     u16 section · u32 occurrence list address · u32 second word
// The two kinds are told apart by their length (8 + 10 n and 12 + 10 n never meet modulo 10).
// Index file: the B-tree with 12-byte keys {f32 low, f32 high, u32 key word} and the range
// comparison; a key's record offset is its record's address.
//
// Design: the record stream reads the data file through one buffer per copy (65,535 bytes, grown
// to a longer record's length): a record that runs past the buffered bytes is moved to the
// buffer's start and completed by the next read. The range lookup takes every index entry that
// meets the range and the nearest entry below it, reads the record at each and, from there, the
// following records while they do not lie above the range (keyless value records follow a keyed
// one); each record is looked at once.
//
// Invariants:
//   (1) A record is handed out only whole and checked: its length covers its fixed part and
//       matches its item count; otherwise the read fails (DS04G, 8, copy broken).
//   (2) The range comparison has no special case: [0, 0] is an ordinary interval, so a stored
//       value 0.0 is found.
//   (3) The stream never reads past the buffered bytes.
#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kWriter[] = "qsxdsa26";
const char kReader[] = "qsxdsa27";
constexpr size_t kBuffer = 65535;

struct AdxState {
  std::vector<uint8_t> buf;
  int32_t start = 256; // file offset of buf[0]
  int32_t bytes = 0;   // bytes in the buffer
  int32_t pos = 0;     // read position in the buffer
};

// The line named is the caller's, where the stop was found.
[[noreturn]] void fatal(Zebsyscb *cb, const char *id, const char *module, int line = __builtin_LINE()) {
  g_abend_func(cb, id, nullptr, module, line);
}

void trace(Zebsyscb *cb, const QSXAdxDescriptor *d, const char *id, const char *module) {
  g_trace_write(cb, id, d ? d->tag : nullptr, d ? 4 : 0, module, __LINE__, 137);
}

QSXTableControl *tableOf(Zebsyscb *cb, const QSXAdxDescriptor *d, const char *module) {
  if (!d || std::memcmp(d->tag + 1, "ADX", 3) != 0 || d->tag[0] == 0 || !std::strchr("AB12", d->tag[0]) ||
      !cb->dbar)
    fatal(cb, "DS001", module);
  int slot = qsxdsa01_slot_of_tag(cb, d->tag);
  if (slot < 0) fatal(cb, "DS001", module);
  return static_cast<QSXTableControl *>(cb->dbar->slots[slot].table);
}

AdxState *stateOf(Zebsyscb *cb, QSXTableControl *t) {
  if (!t->occurrence) {
    AdxState *s = new (std::nothrow) AdxState;
    if (!s) fatal(cb, "NEW01", kReader);
    t->occurrence = std::shared_ptr<void>(s, [](void *p) { delete static_cast<AdxState *>(p); });
    try {
      s->buf.assign(kBuffer, 0);
    } catch (const std::bad_alloc &) {
      fatal(cb, "NEW01", kReader);
    }
  }
  return static_cast<AdxState *>(t->occurrence.get());
}

float floatAt(const uint8_t *p) {
  float v;
  uint32_t w = load_u32le(p);
  std::memcpy(&v, &w, 4);
  return v;
}

// Appends to the buffered bytes from the file offset after them; false after DS04G.
bool refill(Zebsyscb *cb, QSXTableControl *t, AdxState *s, const QSXAdxDescriptor *d) {
  if (s->pos > 0) { // unread bytes move to the buffer's start
    std::memmove(s->buf.data(), s->buf.data() + s->pos, static_cast<size_t>(s->bytes - s->pos));
    s->start += s->pos;
    s->bytes -= s->pos;
    s->pos = 0;
  }
  int32_t room = static_cast<int32_t>(s->buf.size()) - s->bytes;
  if (room <= 0) return true;
  uint8_t key[4];
  store_u32le(key, static_cast<uint32_t>(s->start + s->bytes));
  t->rq->recordLength = room;
  int32_t rc = qsxdsa_request(cb, t, QSX_BT_READ_AT, key, nullptr, s->buf.data() + s->bytes);
  int32_t got = t->rq->recordLength;
  t->rq->recordLength = t->recordLength;
  if (rc != 0 || got < 0 || got > room) {
    t->status = 1;
    trace(cb, d, "DS04G", kReader);
    return false;
  }
  s->bytes += got;
  return true;
}

// The next record (null: end of data, *rc 0; failure, *rc 8) and its file address.
const uint8_t *nextRecord(Zebsyscb *cb, const QSXAdxDescriptor *d, int32_t *address, int *rc) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, d, kReader);
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return nullptr;
  }
  AdxState *s = stateOf(cb, t);
  auto damaged = [&]() -> const uint8_t * {
    t->status = 1;
    trace(cb, d, "DS04G", kReader);
    *rc = 8;
    return nullptr;
  };
  if (s->bytes - s->pos < 2) {
    if (!refill(cb, t, s, d)) {
      *rc = 8;
      return nullptr;
    }
    if (s->bytes - s->pos == 0) return nullptr; // nothing more in the file
    if (s->bytes - s->pos < 2) return damaged();
  }
  uint32_t length = load_u16le(s->buf.data() + s->pos);
  if (length == 0) { // the end mark
    s->pos += 2;
    return nullptr;
  }
  if (length < 8) return damaged();
  if (static_cast<int32_t>(length) > s->bytes - s->pos) {
    if (length > s->buf.size()) {
      std::memmove(s->buf.data(), s->buf.data() + s->pos, static_cast<size_t>(s->bytes - s->pos));
      s->start += s->pos;
      s->bytes -= s->pos;
      s->pos = 0;
      try {
        s->buf.resize(length);
      } catch (const std::bad_alloc &) {
        fatal(cb, "NEW01", kReader);
      }
    }
    if (!refill(cb, t, s, d)) {
      *rc = 8;
      return nullptr;
    }
    if (static_cast<int32_t>(length) > s->bytes - s->pos) return damaged(); // cut short
  }
  const uint8_t *r = s->buf.data() + s->pos;
  bool value = (length - 8) % 10 == 0;
  bool range = length >= 12 && (length - 12) % 10 == 0;
  uint32_t n = value ? load_u16le(r + 6) : range ? load_u16le(r + 10) : 0xFFFFFFFFu;
  if ((!value && !range) || length != (value ? 8 : 12) + 10 * n) return damaged(); // invariant (1)
  *address = s->start + s->pos;
  s->pos += static_cast<int32_t>(length);
  return r;
}

void position(Zebsyscb *cb, const QSXAdxDescriptor *d, int32_t address) {
  QSXTableControl *t = tableOf(cb, d, kReader);
  if (!t) return;
  AdxState *s = stateOf(cb, t);
  if (address >= s->start && address < s->start + s->bytes) {
    s->pos = address - s->start;
  } else {
    s->start = address;
    s->bytes = 0;
    s->pos = 0;
  }
}

bool isRange(const uint8_t *r) { return (load_u16le(r) - 12u) % 10 == 0 && load_u16le(r) >= 12; }

void write(Zebsyscb *cb, const uint8_t *record, const QSXAdxDescriptor *d, const uint8_t *key, int *rc) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, d, kWriter);
  if (!t || (t->mode != 'W' && t->mode != 'U')) fatal(cb, "DS004", kWriter);
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  uint16_t length = load_u16le(record);
  t->rq->recordLength = length ? length : 2;
  static const uint8_t kEnd[2] = {0, 0};
  int32_t r = qsxdsa_request(cb, t, QSX_BT_APPEND2, key, length ? record : kEnd, nullptr);
  t->rq->recordLength = t->recordLength;
  if (r != 0) {
    t->status = 1;
    trace(cb, d, "DS02A", kWriter);
    *rc = 8;
  }
}

} // namespace

void qsxdsa26_read_adx(Zebsyscb *cb, const uint8_t *record, const QSXAdxDescriptor *d,
                       uint32_t keyWord, int *rc) {
  uint8_t key[12];
  std::memcpy(key, record + 2, 8);
  store_u32le(key + 8, keyWord);
  write(cb, record, d, key, rc);
}

void qsxdsa26_access_adx(Zebsyscb *cb, const uint8_t *record, const QSXAdxDescriptor *d, int *rc) {
  write(cb, record, d, nullptr, rc);
}

void qsxdsa27_insert_adx(Zebsyscb *cb, const uint8_t key[12], int32_t address,
                         const QSXAdxDescriptor *d, int *rc) {
  *rc = 0;
  QSXTableControl *t = tableOf(cb, d, kWriter);
  if (!t || (t->mode != 'W' && t->mode != 'U')) fatal(cb, "DS004", kWriter);
  if (qsxdsa_check(cb, t) != 0) {
    *rc = 8;
    return;
  }
  qsxbtree_append_level(cb, t->rq, key, address);
}

void qsxdsa26_write_summary(Zebsyscb *cb, const uint8_t *record, const QSXAdxDescriptor *d,
                            int32_t position, int *rc) {
  write(cb, record, d, nullptr, rc);
  if (*rc != 0) return;
  uint8_t key[12];
  std::memcpy(key, record + 2, 8);
  store_u32le(key + 8, 0);
  qsxdsa27_insert_adx(cb, key, position, d, rc);
}

int qsxdsa27_next_index_entry(Zebsyscb *cb, const QSXAdxDescriptor *d, int32_t *page, float *first,
                              float *low, float *high, int32_t *position) {
  QSXTableControl *t = tableOf(cb, d, kWriter);
  if (!t || (t->mode != 'W' && t->mode != 'U')) fatal(cb, "DS004", kWriter);
  const uint8_t *head = nullptr, *last = nullptr;
  if (qsxbtree_next_level_page(cb, t->rq, page, &head, &last) != 0) return 1;
  if (!head) return qsxdsa27_next_index_entry(cb, d, page, first, low, high, position); // empty page
  *first = floatAt(head);
  *low = floatAt(last);
  *high = floatAt(last + 4);
  *position = static_cast<int32_t>(load_u32le(head + 12));
  return 0;
}

const uint8_t *qsxdsa27_first_adx(Zebsyscb *cb, const QSXAdxDescriptor *d, const uint8_t **view,
                                  int32_t *address, int *rc) {
  QSXTableControl *t = tableOf(cb, d, kReader);
  if (t) {
    AdxState *s = stateOf(cb, t);
    s->start = 256;
    s->bytes = 0;
    s->pos = 0;
  }
  int32_t at = 0;
  const uint8_t *r = nextRecord(cb, d, &at, rc);
  if (view) *view = r ? r + 8 : nullptr;
  if (address) *address = r ? at : 0;
  return r;
}

const uint8_t *qsxdsa27_next_adx_value(Zebsyscb *cb, const QSXAdxDescriptor *d,
                                       const uint8_t **view, int *rc) {
  int32_t at = 0;
  const uint8_t *r = nextRecord(cb, d, &at, rc);
  if (view) *view = r ? r + 8 : nullptr;
  return r;
}

const uint8_t *qsxdsa27_next_adx_key(Zebsyscb *cb, const QSXAdxDescriptor *d,
                                     const uint8_t **view, int *rc) {
  int32_t at = 0;
  const uint8_t *r = nextRecord(cb, d, &at, rc);
  if (view) *view = r ? r + 12 : nullptr;
  return r;
}

const uint8_t *qsxdsa27_next_adx_free(Zebsyscb *cb, const QSXAdxDescriptor *d,
                                      const uint8_t **view, int32_t *address, int *rc) {
  int32_t at = 0;
  const uint8_t *r = nextRecord(cb, d, &at, rc);
  if (view) *view = r ? r + 8 : nullptr;
  if (address) *address = r ? at : 0;
  return r;
}

const uint8_t *qsxdsa27_adx_key_at(Zebsyscb *cb, const QSXAdxDescriptor *d, int32_t address,
                                   const uint8_t **view, int *rc) {
  position(cb, d, address);
  return qsxdsa27_next_adx_key(cb, d, view, rc);
}

const uint8_t *qsxdsa27_adx_value_at(Zebsyscb *cb, const QSXAdxDescriptor *d, int32_t address,
                                     const uint8_t **view, int *rc) {
  position(cb, d, address);
  return qsxdsa27_next_adx_value(cb, d, view, rc);
}

void qsxdsa27_read_adx(Zebsyscb *cb, int *found, int *rc, float low, float high,
                       const QSXAdxDescriptor *d, uint16_t section, QSXKBlockHeader **list) {
  *found = 1;
  *rc = 0;
  QSXTableControl *t = tableOf(cb, d, kReader);
  if (!(low <= high)) fatal(cb, "DS001", kReader); // high below low (or not a number)
  if (!t || qsxdsa_check(cb, t) != 0) {
    if (!t) trace(cb, d, "DS00A", kReader);
    *rc = 8;
    return;
  }
  uint8_t query[8];
  uint32_t w;
  std::memcpy(&w, &low, 4);
  store_u32le(query, w);
  std::memcpy(&w, &high, 4);
  store_u32le(query + 4, w);
  std::vector<QSXBtRange> ranges;
  int32_t found100 = qsxbtree_find_ranges(cb, t->rq, query, &ranges);
  // The result list: room for the ranges found and 10 entries for each of two value scans.
  uint32_t room = static_cast<uint32_t>(ranges.size()) + 20;
  auto make = [&](uint32_t entries) {
    uint32_t size = QSX_BLOCK_DATA + QSX_ADX_LIST_HEAD + entries * QSX_ADX_ITEM;
    QSXKBlockHeader *old = *list;
    if (old && old->size >= size) return;
    QSXKBlockHeader *b = nullptr;
    if (qsx_get_block(cb, &b, size, "*ADX RESULTLIST*", 'n', 1, "ADXLIST") != 0 || !b)
      fatal(cb, "NEW01", kReader);
    if (old) {
      std::memcpy(reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA, reinterpret_cast<uint8_t *>(old) + QSX_BLOCK_DATA,
                  QSX_ADX_LIST_HEAD + load_u32le(reinterpret_cast<uint8_t *>(old) + QSX_BLOCK_DATA + 16) * QSX_ADX_ITEM);
      g_free(cb, old);
    }
    *list = b;
  };
  if (*list) store_u32le(reinterpret_cast<uint8_t *>(*list) + QSX_BLOCK_DATA + 16, 0);
  make(room);
  uint8_t *head = reinterpret_cast<uint8_t *>(*list) + QSX_BLOCK_DATA;
  std::memcpy(head, query, 8);
  store_u16le(head + 8, section);
  store_u16le(head + 10, 0);
  store_u32le(head + 12, 0);
  store_u32le(head + 16, 0);
  uint32_t count = 0, highest = 0;
  auto add = [&](const uint8_t *items, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t *it = items + 10 * i;
      if (load_u16le(it) != section) continue;
      if ((*list)->size < QSX_BLOCK_DATA + QSX_ADX_LIST_HEAD + (count + 1) * QSX_ADX_ITEM) {
        store_u32le(reinterpret_cast<uint8_t *>(*list) + QSX_BLOCK_DATA + 16, count);
        make(count * 2 + 16);
      }
      uint8_t *e = reinterpret_cast<uint8_t *>(*list) + QSX_BLOCK_DATA + QSX_ADX_LIST_HEAD + count * QSX_ADX_ITEM;
      store_u16le(e, section);
      store_u16le(e + 2, 0);
      uint32_t ref = load_u32le(it + 2);
      store_u32le(e + 4, ref);
      store_u32le(e + 8, load_u32le(it + 6));
      if (count == 0 || ref > highest) highest = ref;
      ++count;
    }
  };
  std::set<int32_t> seen; // records looked at once
  bool failed = false;
  if (found100 == 0) {
    std::sort(ranges.begin(), ranges.end(),
              [](const QSXBtRange &a, const QSXBtRange &b) { return a.offset < b.offset; });
    for (const QSXBtRange &k : ranges) {
      if (seen.count(k.offset)) continue;
      int r = 0;
      const uint8_t *view = nullptr;
      int32_t at = k.offset;
      const uint8_t *rec = qsxdsa27_adx_key_at(cb, d, at, &view, &r);
      if (r != 0) {
        failed = true;
        break;
      }
      if (!rec) fatal(cb, "DS158", kReader);
      if (k.code != -2 && isRange(rec) && (floatAt(rec + 2) != k.low || floatAt(rec + 6) != k.high))
        fatal(cb, "DS157", kReader);
      // From the keyed record on, the following records while they do not lie above the range.
      while (rec) {
        if (!seen.insert(at).second) break; // looked at from another start
        bool range = isRange(rec);
        float lo = floatAt(rec + 2), hi = range ? floatAt(rec + 6) : lo;
        if (lo > high) break;
        if (hi >= low) add(rec + (range ? 12 : 8), load_u16le(rec + (range ? 10 : 6)));
        const uint8_t *next = nullptr;
        int32_t nextAt = 0;
        next = qsxdsa27_next_adx_free(cb, d, &view, &nextAt, &r);
        if (r != 0) {
          failed = true;
          break;
        }
        rec = next;
        at = nextAt;
      }
      if (failed) break;
    }
  }
  head = reinterpret_cast<uint8_t *>(*list) + QSX_BLOCK_DATA;
  store_u32le(head + 12, highest);
  store_u32le(head + 16, count);
  (*list)->count = static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count);
  if (failed) {
    *rc = 8;
    return;
  }
  if (count == 0) {
    *rc = 4;
    return;
  }
  *found = 0;
}
