// Ranking list access: the ranking items of a result document, read back from the "RANKOCCL"
// lists that the ranking data collection wrote, and the session's ranking area.
//
// Design: the area keeps one record in hand (its slice, sequence, next entry and end); the
// browse asks documents in ascending order, so a walk continues where the previous one stopped
// and every record is read once. Items go out as blocks of the session's storage registered in
// the handle table; the area keeps their handles and frees the blocks with itself.
//
// Invariants:
//   (1) An entry is used only when its header and all its items lie within the record's used
//       length; a damaged entry ends the record's walk (the document has no items).
//   (2) A handle given out names its block until the area is released, then nothing.
#include "engine/search/ranking.h"

#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "services/buffer/qsxsvst.h"

namespace {
const char kRank[8] = {'R', 'A', 'N', 'K', 'O', 'C', 'C', 'L'};
} // namespace

QSXRankArea *qsxsr_rank_area(Zebsyscb *cb) {
  if (!cb->rankingCache) cb->rankingCache = new (std::nothrow) QSXRankArea();
  return static_cast<QSXRankArea *>(cb->rankingCache);
}

void qsxsr_release_ranking(Zebsyscb *cb) {
  QSXRankArea *a = static_cast<QSXRankArea *>(cb->rankingCache);
  cb->rankingData = nullptr;
  if (!a) return;
  for (uint32_t h : a->handles) {
    void *block = qsx_block_of(cb, h, QSX_BLOCK_RANKING);
    if (block) {
      (void)qsx_release_block(cb, h); // the handle is live: its release cannot fail
      rel_stor(cb, block);
    }
  }
  delete[] a->frequencies;
  delete a;
  cb->rankingCache = nullptr;
}

uint32_t qsxsr_read_rank_record(Zebsyscb *cb, QSXRankArea *a, int32_t slice, uint16_t sequence) {
  if (sequence & 0x8000u) sequence = static_cast<uint16_t>(a->sequence + 1);
  a->slice = slice;
  a->sequence = static_cast<int16_t>(sequence);
  a->next = a->end = 0;
  uint8_t key[12];
  qsx_list_key(key, static_cast<int16_t>(slice), kRank, static_cast<int16_t>(sequence));
  uint8_t *buf = a->record;
  if (qsxsd02_get_record(cb, key, &buf, QSX_RANK_RECORD, 24) != 0) return 0;
  const uint16_t used = load_u16le(a->record);
  if (used <= QSX_RANK_HEADER || used > QSX_RANK_RECORD) return 0;
  a->end = used;
  a->next = QSX_RANK_HEADER;
  return QSX_RANK_HEADER;
}

bool qsxsr_rank_items_wanted(Zebsyscb *cb) {
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  const QSXSearchControl *sc = s ? s->searchControl : nullptr;
  return sc && sc->resultOption == 'Y' && cb->rankingData;
}

int qsxsr_get_rank_items(Zebsyscb *cb, uint32_t d, uint32_t *handle) {
  *handle = 0;
  if (!qsxsr_rank_items_wanted(cb)) return 0;
  QSXRankArea *a = qsxsr_rank_area(cb);
  if (!a) return 0;
  const int32_t slice = static_cast<int32_t>(d / QSX_PAGE_DOCS);
  if (slice != a->slice || d < a->lastDocument) (void)qsxsr_read_rank_record(cb, a, slice, 0);
  a->lastDocument = d;
  for (;;) {
    if (a->next == 0) return 0; // the slice's entries are exhausted
    if (a->next + 8 > a->end) {
      if (a->next != a->end) { // invariant (1): a damaged tail ends the walk
        a->next = 0;
        return 0;
      }
      (void)qsxsr_read_rank_record(cb, a, slice, 0x8000u);
      continue;
    }
    const uint8_t *e = a->record + a->next;
    const uint32_t doc = load_u32le(e);
    const uint32_t n = load_u32le(e + 4);
    if (n > (a->end - a->next - 8) / QSX_RANK_ITEM) {
      a->next = 0;
      return 0;
    }
    if (doc > d) return 0;
    const uint32_t size = 8 + n * QSX_RANK_ITEM;
    a->next += size;
    if (doc < d) continue;
    if (n == 0) return 0;
    void *block = nullptr;
    const uint32_t length = (n + 1) * QSX_RANK_ITEM;
    if (g_eye_get_stor(cb, &block, "RANKITEM", 1, length) != 0 || !block) return 12;
    std::memcpy(block, e + 8, n * QSX_RANK_ITEM); // the zero item ends the block
    const uint32_t h = qsx_register_block(cb, block, QSX_BLOCK_RANKING, length);
    if (h == 0) {
      rel_stor(cb, block);
      return 12;
    }
    try {
      a->handles.push_back(h);
    } catch (const std::bad_alloc &) {
      (void)qsx_release_block(cb, h);
      rel_stor(cb, block);
      return 12;
    }
    *handle = h;
    return 0;
  }
}
