// qsxgladn: document id retrieval GLAD.
//
// Purpose: turns a batch of result entries (internal document numbers, as GETL delivers them)
// into the documents' external ids with their companion words, optionally filtered by a list of
// id patterns, through the combined view of the document number index ("XDIX").
//
// Request: the parameter block is the last 40 bytes of the request text (see access.h); its
// entry list, pattern list and pattern state travel as handles of the session's handle table.
// Output: items from request block offset 50, packed, little-endian:
//   int16 L = 2 + id length · id · u32 word (the companion word; option 'F': its first byte is the
//   entry's flag byte; option 'G': the entry's second word) · option 'Y': u32 second word.
//
// Patterns: {length byte counting itself and the kind, kind, text}; the first pattern's kind
// decides for all ('P' prefix, 'Q' exact); a first pattern of length 2 or less means no filter.
// The prepared state (made on the first call of a series, kept under its handle) holds the
// patterns in fixed-width slots {length, kind, text ending with '/'} sorted by text. Pruning
// drops duplicates, and among prefix patterns a pattern that begins with the kept one before it.
// A 'P' pattern passes an id that contains '/' and begins with the pattern's text; a 'Q'
// pattern an id equal to its text without the final '/'. '/' is the separator of ids.
//
// Design: one work buffer (61,956 bytes, laid out as a kernel storage block) serves as the number
// index's entry area: the remaining numbers go into its number array, the index answers with
// front parts; numbers it could not answer in one read start the next chunk. The buffer belongs
// to the calling thread and serves its later requests too (workBuffer): every byte a request
// reads from it was written by that request, so it is neither cleared nor freed per request.
//
// Invariants:
//   (1) Every handle is resolved through the handle table for its own kind and a minimum length
//       before use; an unknown handle ends the request with GLA01, nothing is followed.
//   (2) The output never passes min(capacity - 50, 32767) bytes; a batch that would, or whose
//       numbers do not fit the work buffer with room for one answer, ends early with its message.
//   (3) After an early end (severity 8) the output length and both counts describe exactly the
//       items and entries delivered.
//   (4) The work buffer is the thread's own: no path, abort included, leaves storage behind,
//       and a request reads only the numbers it put in and the answers the index gave.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/access.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/error/reqparms.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxgladn";
constexpr uint32_t kWorkBuffer = 61956;
constexpr char kSeparator = '/';

// The pattern state: a kernel storage block {u32 slot width, u32 slot count, slots}.
struct PatternState {
  QSXKBlockHeader header;
  uint32_t width;
  uint32_t count;
  uint8_t *slots() { return reinterpret_cast<uint8_t *>(this + 1); }
};

// A slot's text (without its length byte and kind).
inline const uint8_t *slotText(const uint8_t *slot) { return slot + 2; }
inline uint32_t slotTextLength(const uint8_t *slot) { return slot[0] >= 2 ? slot[0] - 2u : 0; }

int compareText(const uint8_t *a, uint32_t la, const uint8_t *b, uint32_t lb) {
  return qsx_compare_bytes(a, static_cast<int32_t>(la), b, static_cast<int32_t>(lb));
}

struct Request {
  Zebsyscb *cb;
  Wubsreqb *rb;
  uint8_t *parms;          // the 40-byte parameter block
  QSXKBlockHeader *work = nullptr;
  const char *abortReason = nullptr;
  uint32_t items = 0, processed = 0, bytes = 0;
};

// The calling thread's work buffer with a fresh block header, made on first use and kept for
// the thread's later requests; null when storage is short.
QSXKBlockHeader *workBuffer() {
  thread_local std::unique_ptr<uint64_t[]> buffer;
  if (!buffer) buffer.reset(new (std::nothrow) uint64_t[(kWorkBuffer + 7) / 8]);
  if (!buffer) return nullptr;
  QSXKBlockHeader *b = new (buffer.get()) QSXKBlockHeader{};
  std::memcpy(b->eye, "*DSAGINEXBUFFER*", sizeof b->eye);
  b->size = kWorkBuffer;
  b->fill = QSX_BLOCK_DATA;
  return b;
}

// An entry the number index has no id for: traced (its bytes) and the request ends (GL002).
void missingId(Request &r, const uint8_t *entry) {
  uint8_t t[32] = {};
  std::memcpy(t, entry, QSX_GLAD_ENTRY);
  g_trace_write(r.cb, "GL002", t, sizeof t, kModule, __LINE__, 137);
  r.abortReason = "GL002";
}

void earlyEnd(Request &r, const char *id) {
  (void)qsx_issue_message(kModule, r.cb, nullptr, id, 8, 'S', {});
  // Invariant (3): what was delivered.
  r.rb->setOutLength(static_cast<int16_t>(r.bytes));
  store_u32le(r.parms + 20, r.items);
  store_u32le(r.parms + 24, r.processed);
}

// Prepares the pattern state from the pattern list; null after "GL003" (no storage) or "GL007"
// (a damaged list).
PatternState *prepare(Request &r, const uint8_t *list, uint32_t length, char kind, const char **fault) {
  std::vector<std::pair<const uint8_t *, uint32_t>> patterns; // text, text length
  uint32_t width = 0;
  for (uint32_t at = 0; at < length;) {
    uint32_t n = list[at];
    if (n < 2 || at + n > length) {
      *fault = "GL007";
      return nullptr;
    }
    const uint8_t *text = list + at + 2;
    uint32_t tl = n - 2;
    uint32_t need = n + ((tl > 0 && text[tl - 1] == kSeparator) ? 0 : 1);
    if (need > 255) {
      *fault = "GL007";
      return nullptr;
    }
    width = std::max(width, need);
    patterns.push_back({text, tl});
    at += n;
  }
  std::sort(patterns.begin(), patterns.end(), [](const auto &a, const auto &b) {
    // Slot order: the texts with their final '/' (a text without one gets it in its slot).
    std::vector<uint8_t> x(a.first, a.first + a.second), y(b.first, b.first + b.second);
    if (x.empty() || x.back() != kSeparator) x.push_back(kSeparator);
    if (y.empty() || y.back() != kSeparator) y.push_back(kSeparator);
    return compareText(x.data(), static_cast<uint32_t>(x.size()), y.data(), static_cast<uint32_t>(y.size())) < 0;
  });
  PatternState *st = nullptr;
  uint64_t size = sizeof(PatternState) + static_cast<uint64_t>(width) * patterns.size();
  if (size > 0x7FFFFFFF ||
      qsx_get_block(r.cb, &st, static_cast<uint32_t>(size), "*GLAD PATTERNS* ", 'n', 1, "GLADPATT") != 0 || !st) {
    g_trace_write(r.cb, "GL003", nullptr, 0, kModule, __LINE__, 137);
    *fault = "GL003";
    return nullptr;
  }
  st->width = width;
  st->count = 0;
  uint8_t *kept = nullptr;
  for (const auto &p : patterns) {
    uint8_t *slot = st->slots() + static_cast<size_t>(st->count) * width;
    std::memset(slot, 0, width);
    std::memcpy(slot + 2, p.first, p.second);
    uint32_t tl = p.second;
    if (tl == 0 || p.first[tl - 1] != kSeparator) slot[2 + tl++] = kSeparator;
    slot[0] = static_cast<uint8_t>(tl + 2);
    slot[1] = static_cast<uint8_t>(kind);
    if (kept) {
      uint32_t kl = slotTextLength(kept);
      bool same = kl == tl && std::memcmp(slotText(kept), slotText(slot), tl) == 0;
      // Only among prefix patterns does a kept pattern cover the ones it begins.
      bool covered = kind == 'P' && kl <= tl && std::memcmp(slotText(kept), slotText(slot), kl) == 0;
      if (same || covered) continue;
    }
    kept = slot;
    ++st->count;
  }
  return st;
}

// True when the id passes the prepared patterns.
bool passes(PatternState *st, char kind, const uint8_t *id, uint32_t n) {
  const uint8_t *base = st->slots();
  if (kind == 'P') {
    if (!std::memchr(id, kSeparator, n)) return false;
    // The last slot not above the id is the only one that can be its prefix (the kept prefix
    // patterns begin none of the others).
    uint32_t lo = 0, hi = st->count;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      const uint8_t *s = base + static_cast<size_t>(mid) * st->width;
      if (compareText(slotText(s), slotTextLength(s), id, n) <= 0) lo = mid + 1;
      else hi = mid;
    }
    if (lo == 0) return false;
    const uint8_t *s = base + static_cast<size_t>(lo - 1) * st->width;
    uint32_t sl = slotTextLength(s);
    return sl <= n && std::memcmp(slotText(s), id, sl) == 0;
  }
  // 'Q': the id followed by the separator equals a slot's text (slots are ordered by that text).
  uint8_t key[QSX_DOC_ID_MAX + 1];
  if (n > QSX_DOC_ID_MAX) return false;
  std::memcpy(key, id, n);
  key[n] = kSeparator;
  uint32_t lo = 0, hi = st->count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const uint8_t *s = base + static_cast<size_t>(mid) * st->width;
    int c = compareText(slotText(s), slotTextLength(s), key, n + 1);
    if (c == 0) return true;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return false;
}

void run(Request &r) {
  Zebsyscb *cb = r.cb;
  uint8_t *p = r.parms;
  const int32_t count = static_cast<int32_t>(load_u32le(p + 16));
  store_u32le(p + 20, 0);
  store_u32le(p + 24, 0);
  r.rb->setOutLength(0);
  // 1. The work buffer.
  r.work = workBuffer();
  if (!r.work) g_abend_func(cb, "NEW01", nullptr, kModule, __LINE__);
  // 2. No entries.
  if (count < 1) return;
  uint8_t *data = nullptr, *trailer = nullptr;
  qsx_block_bounds(r.work, &data, &trailer);
  const int64_t cap = (trailer + 4) - data;
  // Invariant (2): the numbers and at least one answer fit the work buffer.
  if (static_cast<int64_t>(count) * 4 + QSX_DOC_ID_MAX + 6 > cap || count > 0xFFFF) {
    earlyEnd(r, "GL005");
    return;
  }
  const uint8_t *entries = static_cast<const uint8_t *>(
      qsx_block_of(cb, load_u32le(p + 12), QSX_BLOCK_GLAD_ENTRIES, static_cast<uint32_t>(count) * QSX_GLAD_ENTRY));
  if (!entries) { // invariant (1)
    r.abortReason = "GLA01";
    return;
  }
  // The filter: none, or the pattern list with its prepared state.
  const uint8_t *list = nullptr;
  uint32_t listLength = 0;
  char kind = 0;
  if (uint32_t h = load_u32le(p + 28)) {
    int32_t given = static_cast<int32_t>(load_u32le(p + 36));
    uint32_t have = 0;
    list = static_cast<const uint8_t *>(qsx_block_of(cb, h, QSX_BLOCK_GLAD_PATTERNS, 0, &have));
    if (!list) {
      r.abortReason = "GLA01";
      return;
    }
    if (given < 0 || static_cast<uint32_t>(given) > have) {
      earlyEnd(r, "GL007");
      return;
    }
    listLength = static_cast<uint32_t>(given);
    if (listLength == 0 || list[0] <= 2) list = nullptr;
    else kind = static_cast<char>(list[1]);
  }
  PatternState *state = nullptr;
  if (list) {
    if (uint32_t h = load_u32le(p + 32)) {
      state = static_cast<PatternState *>(qsx_block_of(cb, h, QSX_BLOCK_GLAD_STATE, sizeof(PatternState)));
      if (!state || state->header.size < sizeof(PatternState) + static_cast<uint64_t>(state->width) * state->count) {
        r.abortReason = "GLA01";
        return;
      }
    }
  }
  char option = 0;
  if (cb->sessionCb && cb->sessionCb->searchControl) option = cb->sessionCb->searchControl->resultOption;
  const uint32_t extra = option == 'Y' ? 10 : 6;
  const uint32_t capacity = r.rb->capacity();
  const uint32_t room = std::min<uint32_t>(capacity > Wubsreqb::kOutput ? capacity - Wubsreqb::kOutput : 0, 32767);
  uint8_t *out = r.rb->bytes + Wubsreqb::kOutput;
  // 3. Chunks.
  int32_t position = 0;
  bool firstChunk = true;
  while (position < count) {
    int32_t remaining = count - position;
    // Each entry's number word goes to the trailer as it stands (both are little-endian).
    const uint8_t *from = entries + static_cast<size_t>(position) * QSX_GLAD_ENTRY;
    for (int32_t i = 0; i < remaining; ++i, from += QSX_GLAD_ENTRY)
      std::memcpy(trailer - 4 * static_cast<int64_t>(i), from, 4);
    r.work->count = static_cast<uint16_t>(remaining);
    r.work->fill = QSX_BLOCK_DATA;
    uint8_t rc = 0;
    qsxdsa33_read_dix(cb, "XDIX", &rc, nullptr, r.work);
    if (rc != 0) {
      g_trace_write(cb, "GL001", r.work, 24, kModule, __LINE__, 137);
      r.abortReason = "GL001";
      return;
    }
    int32_t n = r.work->count;
    if (n <= 0 || n > remaining) { // nothing answered: the chunk would never end
      earlyEnd(r, "GL005");
      return;
    }
    if (firstChunk && list && !state) {
      const char *fault = nullptr;
      state = prepare(r, list, listLength, kind, &fault);
      if (!state) {
        earlyEnd(r, fault);
        return;
      }
      uint32_t h = qsx_register_block(cb, state, QSX_BLOCK_GLAD_STATE, state->header.size);
      if (h == 0) {
        g_free(cb, state);
        g_trace_write(cb, "GL003", nullptr, 0, kModule, __LINE__, 137);
        earlyEnd(r, "GL003");
        return;
      }
      store_u32le(p + 32, h);
    }
    firstChunk = false;
    const uint8_t *front = data;
    // Without a filter and an option the items are the index's answers as they stand: the
    // chunk's answers are checked one by one and go to the output in one copy.
    if (!list && option != 'F' && option != 'G' && option != 'Y') {
      uint32_t bytes = 0;
      int32_t i = 0;
      for (; i < n; ++i) {
        uint16_t l = load_u16le(front + bytes);
        if (l <= 2) break;
        if (r.bytes + bytes + (l - 2u) + extra > room) break; // invariant (2)
        bytes += l + 4u;
      }
      std::memcpy(out + r.bytes, front, bytes);
      r.bytes += bytes;
      r.items += static_cast<uint32_t>(i);
      r.processed += static_cast<uint32_t>(i);
      if (i < n) {
        if (load_u16le(front + bytes) <= 2)
          missingId(r, entries + static_cast<size_t>(position + i) * QSX_GLAD_ENTRY);
        else
          earlyEnd(r, "GL006");
        return;
      }
      position += n;
      continue;
    }
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t *e = entries + static_cast<size_t>(position + i) * QSX_GLAD_ENTRY;
      uint16_t l = load_u16le(front);
      if (l <= 2) {
        missingId(r, e);
        return;
      }
      const uint8_t *id = front + 2;
      uint32_t idLength = l - 2u;
      uint32_t word = load_u32le(front + l);
      front += l + 4;
      if (list) {
        if (kind != 'P' && kind != 'Q') {
          g_trace_write(cb, "GL004", &kind, 1, kModule, __LINE__, 137);
          earlyEnd(r, "GL004");
          return;
        }
        if (!passes(state, kind, id, idLength)) {
          ++r.processed;
          continue;
        }
      }
      if (r.bytes + idLength + extra > room) { // invariant (2)
        earlyEnd(r, "GL006");
        return;
      }
      uint8_t *o = out + r.bytes;
      store_u16le(o, static_cast<uint16_t>(l));
      std::memcpy(o + 2, id, idLength);
      uint32_t second = load_u32le(e + 4);
      if (option == 'F') word = (word & 0xFFFFFF00u) | e[8];
      if (option == 'G') word = second;
      store_u32le(o + 2 + idLength, word);
      if (option == 'Y') store_u32le(o + 6 + idLength, second);
      r.bytes += idLength + extra;
      ++r.items;
      ++r.processed;
    }
    position += n;
  }
  // 4. All entries done.
  r.rb->setOutLength(static_cast<int16_t>(r.bytes));
  store_u32le(p + 20, r.items);
  store_u32le(p + 24, r.processed);
}

} // namespace

int qsxgladn_add_to_doclist(Zebsyscb *cb) {
  Wubsreqb *rb = cb->requestBlock;
  ReqParms *d = cb->dataArea;
  if (!d || d->length < QSX_GLAD_PARMS || d->length > sizeof d->text) {
    (void)qsx_issue_message(kModule, cb, nullptr, "GL007", 8, 'S', {});
    return 0;
  }
  Request r{cb, rb, reinterpret_cast<uint8_t *>(d->text) + d->length - QSX_GLAD_PARMS};
  run(r);
  if (r.abortReason) {
    const char *second = std::strcmp(r.abortReason, "GLA01") == 0 ? nullptr : r.abortReason;
    g_abend_func(cb, "GLA01", second, kModule, __LINE__);
  }
  return 0;
}
