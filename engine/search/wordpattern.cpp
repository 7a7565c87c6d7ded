// The word-pattern matcher (module qsxpmr).
//
// Purpose: find the dictionary words that match a masked query word without scanning the
// dictionary. Every index keeps two pattern tables beside its dictionary: the candidate table CAN
// (the dictionary's words in numbered blocks) and the pair table FIX (for each pair of adjacent
// character codes a bit map of the CAN blocks holding a word with that pair). The matcher ANDs the
// bit maps of the pattern's literal pairs, reads only the blocks left and tests their words.
//
// Design and states. One masked word is served by a sequence of calls of qsxpmr_match: 'I'
// compiles the pattern, selects the primary tables and delivers the first batch; 'C' delivers the
// next batch from where the last stopped; 'F' releases the work block. The pass moves from 'P'
// (primary copy tables "PCAN"/"PFIX") to 'U' (update copy "1CAN"/"1FIX" or "2CAN"/"2FIX") once,
// in startUpdatePass, and only when the primary pass ended without filling the word area.
//
// Invariants:
// (1) A word that did not fit the word area is the first word delivered by the next 'C' call:
//     the scan position (block, word offset) is advanced only past words delivered or rejected.
// (2) Every word of the update tables is delivered after every word of the primary tables.
// (3) Matching never reads outside the CAN block's 16,370 data bytes: counts and lengths of a
//     damaged block end the block's scan.
// (4) Adjacent any-sequence units merge, and a wildcard that follows an any-sequence unit stays a
//     wildcard; the matcher backtracks only to the last any-sequence unit, so its cost is at most
//     word length × pattern length.
// (5) A pair record's bit map names only blocks of the candidate table: a bit for a block past
//     the table's end (a cut CAN file) is a table read failure (status 12, "PM002").
//
// Layout read (the update steps write it). CAN block data: int16 word count, then words
// {uint16 length in bytes, flag byte (0 two-byte units, else single-byte), text}. FIX record:
// 2-byte pair key, non-empty flag byte, bit map over the CAN blocks (bit 7 of byte k is block
// 8k + 1). All little-endian.
//
// Errors: a table read failure sets status 12 and abends "PM002"; no storage for the work block
// sets status 16 and abends "PM003"; tables not open for reading abend "PM001". The work block is
// kernel storage chained to the control block, so an abend leaves nothing that the session's end
// does not free.
#include "engine/search/wordpattern.h"

#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/utilities.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxpmr";
constexpr int32_t kCanData = 16370;
constexpr int kMaxPairs = 127;
constexpr int32_t kMaxUnits = 128;  // a word of at most 254 bytes
constexpr int kNarrowEnough = 20;

} // namespace

// The matcher's work block: one kernel storage block per masked word, this header followed by
// the compiled pattern, the block bit map, the CAN exchange area and the FIX exchange area.
struct QSXPatternWork {
  QSXPatternUnit *units;
  int32_t unitCount;
  int32_t headUnits;       // literal units before the first wildcard: every match starts with them
  int32_t pairCount;
  uint8_t pairs[kMaxPairs][2];
  char canTag[4];
  char fixTag[4];
  char pass;               // 'P' primary, 'U' update copy
  char updateCopy;         // '1', '2', or 0 when the index has none
  bool passEmpty;          // narrowing found that no block can match
  bool passDone;
  int32_t blocks;          // CAN blocks of the pass
  int32_t bitmapBytes;     // capacity of the bit map
  int32_t candidates;      // candidate blocks still to read
  int32_t nextBit;         // next block index (0-based) to look at
  int32_t heldBlock;       // CAN block in the exchange area (0: none)
  int32_t wordsLeft;       // words of the held block not yet tested
  int32_t wordOffset;      // offset of the next word in the held block's data
  uint8_t *bitmap;
  QSXKBlockHeader *can;
  QSXKBlockHeader *fix;
  int32_t fixRoom;
};

int qsxpmr_compile(const uint8_t *pattern, int32_t length, QSXPatternUnit *out) {
  int n = 0;
  for (int32_t i = 0; i + 1 < length; i += 2) {
    uint8_t a = pattern[i], b = pattern[i + 1];
    if (a == 0 && b == QSX_PMR_ANY) {
      if (n > 0 && out[n - 1].kind == 2) continue;  // "**" is "*"
      out[n++] = {0, 0, 2};
    } else if (a == 0 && b == QSX_PMR_ONE) {
      if (n > 0 && out[n - 1].kind == 1 && out[n - 1].b1 < 255) {
        ++out[n - 1].b1;
        continue;
      }
      out[n++] = {0, 1, 1};
    } else {
      out[n++] = {a, b, 0};
    }
  }
  out[n++] = {0, 0, 3};
  return n;
}

bool qsxpmr_matches(const QSXPatternUnit *pattern, const uint8_t *word, int32_t length) {
  const int32_t units = length / 2;
  int32_t p = 0, w = 0;
  int32_t starP = -1, starW = 0;
  for (;;) {
    const QSXPatternUnit &u = pattern[p];
    bool ok = false;
    switch (u.kind) {
    case 0:
      if (w < units && word[2 * w] == u.b0 && word[2 * w + 1] == u.b1) {
        ++w;
        ++p;
        ok = true;
      }
      break;
    case 1:
      if (units - w >= u.b1) {
        w += u.b1;
        ++p;
        ok = true;
      }
      break;
    case 2:
      if (pattern[p + 1].kind == 3) return true;  // a trailing any-sequence takes the rest
      starP = p;
      starW = w;
      ++p;
      ok = true;
      break;
    default:
      if (w == units) return true;
      break;
    }
    if (ok) continue;
    // Mismatch: let the last any-sequence unit take one more character.
    if (starP < 0 || starW >= units) return false;
    w = ++starW;
    p = starP + 1;
  }
}

namespace {

uint8_t *dataOf(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }

[[noreturn]] void fail(Zebsyscb *cb, QSXPatternRequest *rq, uint8_t status, const char *reason,
                       int line) {
  rq->status = status;
  if (rq->work) {
    (void)rel_stor(cb, rq->work);
    rq->work = nullptr;
  }
  g_abend_func(cb, reason, nullptr, kModule, line);
}

void releaseWork(Zebsyscb *cb, QSXPatternRequest *rq) {
  if (rq->work) {
    (void)rel_stor(cb, rq->work);
    rq->work = nullptr;
  }
}

// The control blocks of a copy's CAN and FIX tables, both open for reading, or abend PM001.
void tablesOf(Zebsyscb *cb, QSXPatternRequest *rq, const char canTag[4], const char fixTag[4],
              QSXTableControl **can, QSXTableControl **fix) {
  *can = qsxdsa_table(cb, canTag);
  *fix = *can ? qsxdsa_table(cb, fixTag) : nullptr;
  if (!*can || !*fix || (*can)->mode != 'R' || (*fix)->mode != 'R')
    fail(cb, rq, 12, "PM001", __LINE__);
}

// The FIX record length of an open copy: proving the copy reads its control record, which sets
// it. Status 12 and PM002 when that fails.
int32_t fixLength(Zebsyscb *cb, QSXPatternRequest *rq, const char fixTag[4]) {
  int rc = 0;
  qsxdsa19_get_values(cb, fixTag, &rc, {{99, nullptr}});
  if (rc != 0) fail(cb, rq, 12, "PM002", __LINE__);
  QSXTableControl *t = qsxdsa_table(cb, fixTag);
  return t ? t->fixRecordLength : 0;
}

int32_t bitCount(const uint8_t *map, int32_t bytes) {
  int32_t n = 0;
  for (int32_t i = 0; i < bytes; ++i) n += __builtin_popcount(map[i]);
  return n;
}

// True when the bit map of a pair record (`len` bytes, the map from byte 3) has a bit for a block
// above the last of the `blocks` candidate blocks.
bool namesMissingBlock(const uint8_t *rec, int32_t len, int32_t blocks) {
  for (int32_t k = blocks / 8; 3 + k < len; ++k) {
    uint8_t beyond = rec[3 + k];
    if (k == blocks / 8) beyond &= static_cast<uint8_t>(0xFFu >> (blocks % 8));
    if (beyond != 0) return true;
  }
  return false;
}

// Narrows the candidate blocks of the current pass through the pair records.
void narrow(Zebsyscb *cb, QSXPatternRequest *rq) {
  QSXPatternWork *w = rq->work;
  const int32_t bytes = w->blocks / 8 + 1;
  std::memset(w->bitmap, 0, static_cast<size_t>(w->bitmapBytes));
  std::memset(w->bitmap, 0xFF, static_cast<size_t>(bytes));
  // Bits past the last block stand for no block.
  for (int32_t b = w->blocks; b < bytes * 8; ++b) w->bitmap[b / 8] &= static_cast<uint8_t>(~(0x80u >> (b % 8)));
  w->passEmpty = w->blocks <= 0;
  const uint8_t n = cb->indexFamily == 1 ? 255 : 64;
  // Without any block the first pair record is read all the same: naming a block, it shows a
  // cut table (invariant (5)).
  for (int i = 0; i < w->pairCount && (!w->passEmpty || (i == 0 && w->blocks <= 0)); ++i) {
    int rc = 0;
    w->fix->fill = QSX_BLOCK_DATA;
    qsxdsa21_read(cb, w->fixTag, &rc, w->fix, n, w->pairs[i][0], w->pairs[i][1]);
    if (rc != 0) fail(cb, rq, 12, "PM002", __LINE__);
    const uint8_t *rec = dataOf(w->fix);
    const int32_t len = static_cast<int32_t>(w->fix->fill);
    if (len < 3 || rec[2] == 0) {
      w->passEmpty = true;
      break;
    }
    // A pair record that names a block the candidate table does not hold (a cut file) is a
    // damaged table, never "no match" (invariant (5)).
    if (namesMissingBlock(rec, len, w->blocks)) fail(cb, rq, 12, "PM002", __LINE__);
    // Blocks the record's map does not reach hold no word with the pair.
    for (int32_t k = 0; k < bytes; ++k) w->bitmap[k] &= 3 + k < len ? rec[3 + k] : 0;
    int32_t left = bitCount(w->bitmap, bytes);
    if (left == 0) w->passEmpty = true;
    if (left <= kNarrowEnough) break;
  }
  w->candidates = w->passEmpty ? 0 : bitCount(w->bitmap, bytes);
  w->nextBit = 0;
  w->heldBlock = 0;
  w->wordsLeft = 0;
  w->passDone = w->candidates == 0;
}

// A single-byte text in 2-byte units (a zero byte before each byte), at most 127 characters:
// what qsx_widen_text gives, written forward into a separate buffer. Answers the unit length.
int32_t widenInto(uint8_t *out, const uint8_t *text, int32_t n) {
  if (n < 0) n = 0;
  if (n > 127) n = 127;
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = 0;
    out[2 * i + 1] = text[i];
  }
  return 2 * n;
}

// False when a word cannot match because it does not start with the pattern's literal head
// (the units before its first wildcard); the full match gives the same answer for such a word,
// but this test needs neither the widened copy nor the matcher. `wide`: the text is in 2-byte
// units; otherwise single bytes, of which the match sees at most 127.
bool headMatches(const QSXPatternWork *w, const uint8_t *text, int32_t len, bool wide) {
  const int32_t head = w->headUnits;
  if (wide) {
    if (len / 2 < head) return false;
    for (int32_t i = 0; i < head; ++i)
      if (text[2 * i] != w->units[i].b0 || text[2 * i + 1] != w->units[i].b1) return false;
  } else {
    if ((len < 127 ? len : 127) < head) return false;
    for (int32_t i = 0; i < head; ++i)
      if (w->units[i].b0 != 0 || text[i] != w->units[i].b1) return false;
  }
  return true;
}

// Scans the candidate blocks of the pass into the word area. Answers false when the area filled
// (status 4), true when the pass ended.
bool scan(Zebsyscb *cb, QSXPatternRequest *rq) {
  QSXPatternWork *w = rq->work;
  uint8_t widened[2 * 127];
  while (!w->passDone) {
    if (w->wordsLeft == 0) {
      if (w->heldBlock != 0) {
        w->heldBlock = 0;
        if (--w->candidates <= 0) {
          w->passDone = true;
          break;
        }
      }
      // The next set bit: bit 7 of byte 0 is block 1.
      int32_t bit = w->nextBit;
      while (bit < w->blocks && !(w->bitmap[bit / 8] & (0x80u >> (bit % 8)))) ++bit;
      if (bit >= w->blocks) {
        w->passDone = true;
        break;
      }
      w->nextBit = bit + 1;
      int rc = 0;
      w->can->fill = QSX_BLOCK_DATA;
      qsxdsa24_read_can(cb, w->canTag, &rc, w->can, bit + 1);
      if (rc != 0) fail(cb, rq, 12, "PM002", __LINE__);
      w->heldBlock = bit + 1;
      const uint8_t *d = dataOf(w->can);
      int16_t count = static_cast<int16_t>(load_u16le(d));
      w->wordsLeft = count > 0 ? count : 0;
      w->wordOffset = 2;
      if (w->wordsLeft == 0) {
        w->wordsLeft = 0;
        continue;
      }
    }
    const uint8_t *d = dataOf(w->can);
    // One word: {uint16 length, flag, text}, inside the block's data (invariant 3).
    if (w->wordOffset + 3 > kCanData) {
      w->wordsLeft = 0;
      continue;
    }
    int32_t len = load_u16le(d + w->wordOffset);
    uint8_t flag = d[w->wordOffset + 2];
    const uint8_t *text = d + w->wordOffset + 3;
    if (len > kCanData - w->wordOffset - 3) {
      w->wordsLeft = 0;
      continue;
    }
    const bool single = flag != 0 || cb->indexFamily == 1;
    if (!headMatches(w, text, len, !single)) {
      w->wordOffset += 3 + len;
      --w->wordsLeft;
      continue;
    }
    const uint8_t *unitText = text;
    int32_t unitLen = len;
    if (single) {
      unitLen = widenInto(widened, text, len);
      unitText = widened;
    }
    if (unitLen <= 254 && qsxpmr_matches(w->units, unitText, unitLen)) {
      int32_t free = QSXPatternRequest::kWordArea - rq->used - 1;
      if (free < unitLen) {
        rq->status = 4;  // this word comes first in the next batch (invariant 1)
        return false;
      }
      rq->words[rq->used] = static_cast<uint8_t>(unitLen);
      std::memcpy(rq->words + rq->used + 1, unitText, static_cast<size_t>(unitLen));
      rq->used += 1 + unitLen;
      ++rq->wordCount;
      g_trace_write(cb, "pmrOu", unitText, static_cast<unsigned long>(unitLen), kModule, __LINE__, 128);
    }
    w->wordOffset += 3 + len;
    --w->wordsLeft;
  }
  return true;
}

// Selects the tables of a pass ('P' or 'U') and narrows its candidate blocks.
void startPass(Zebsyscb *cb, QSXPatternRequest *rq, char pass) {
  QSXPatternWork *w = rq->work;
  w->pass = pass;
  char letter = pass == 'P' ? 'P' : w->updateCopy;
  std::memcpy(w->canTag, "PCAN", 4);
  std::memcpy(w->fixTag, "PFIX", 4);
  w->canTag[0] = w->fixTag[0] = letter;
  QSXTableControl *can = nullptr, *fix = nullptr;
  tablesOf(cb, rq, w->canTag, w->fixTag, &can, &fix);
  if (fixLength(cb, rq, w->fixTag) > w->fixRoom) fail(cb, rq, 12, "PM002", __LINE__);
  w->blocks = can->recordCount - 1;
  if (w->blocks > w->bitmapBytes * 8 - 8) w->blocks = w->bitmapBytes * 8 - 8;
  if (w->blocks < 0) w->blocks = 0;
  narrow(cb, rq);
}

// Runs the passes from where the work block stands until the word area fills or every pass
// ended.
void deliver(Zebsyscb *cb, QSXPatternRequest *rq) {
  QSXPatternWork *w = rq->work;
  for (;;) {
    if (!scan(cb, rq)) return;
    if (w->pass == 'P' && w->updateCopy) {
      startPass(cb, rq, 'U');
      continue;
    }
    rq->status = 0;
    return;
  }
}

void start(Zebsyscb *cb, QSXPatternRequest *rq) {
  QSXDBAR *d = rq->dbar ? rq->dbar : cb->dbar;
  if (!d) g_abend_func(cb, "PM001", nullptr, kModule, __LINE__);
  releaseWork(cb, rq);
  int32_t length = static_cast<int32_t>(rq->patternEnd - rq->patternStart);
  if (length < 0) length = 0;
  if (length > 2 * kMaxUnits) length = 2 * kMaxUnits;
  g_trace_write(cb, "pmrIn", rq->patternStart, static_cast<unsigned long>(length), kModule, __LINE__, 128);
  // Sizes: the larger of the primary and the update copy, so one work block serves both passes.
  char update = (d->secondDB == '1' || d->secondDB == '2') ? d->secondDB : 0;
  QSXTableControl *can = nullptr, *fix = nullptr;
  tablesOf(cb, rq, "PCAN", "PFIX", &can, &fix);
  int32_t records = can->recordCount;
  int32_t fixLen = fixLength(cb, rq, "PFIX");
  if (update) {
    char ucan[4] = {update, 'C', 'A', 'N'}, ufix[4] = {update, 'F', 'I', 'X'};
    QSXTableControl *c2 = nullptr, *f2 = nullptr;
    tablesOf(cb, rq, ucan, ufix, &c2, &f2);
    if (c2->recordCount > records) records = c2->recordCount;
    int32_t l2 = fixLength(cb, rq, ufix);
    if (l2 > fixLen) fixLen = l2;
  }
  if (records < 1) records = 1;
  if (fixLen < 3) fixLen = 3;
  const int32_t bitmapBytes = records / 8 + 2;
  const size_t header = (sizeof(QSXPatternWork) + 15) & ~size_t(15);
  const size_t unitsBytes = ((kMaxUnits + 1) * sizeof(QSXPatternUnit) + 15) & ~size_t(15);
  const size_t mapBytes = (static_cast<size_t>(bitmapBytes) + 15) & ~size_t(15);
  const size_t canBytes = QSX_BLOCK_DATA + kCanData + 14;
  const size_t fixBytes = QSX_BLOCK_DATA + static_cast<size_t>(fixLen) + 16;
  void *p = nullptr;
  if (g_eye_get_stor(cb, &p, "QSXPMRWA", 1, header + unitsBytes + mapBytes + canBytes + fixBytes) != 0 || !p)
    fail(cb, rq, 16, "PM003", __LINE__);
  uint8_t *base = static_cast<uint8_t *>(p);
  QSXPatternWork *w = static_cast<QSXPatternWork *>(p);
  rq->work = w;
  w->units = reinterpret_cast<QSXPatternUnit *>(base + header);
  w->bitmap = base + header + unitsBytes;
  w->bitmapBytes = bitmapBytes;
  w->can = reinterpret_cast<QSXKBlockHeader *>(base + header + unitsBytes + mapBytes);
  w->can->size = static_cast<uint32_t>(canBytes);
  w->fix = reinterpret_cast<QSXKBlockHeader *>(base + header + unitsBytes + mapBytes + canBytes);
  w->fix->size = static_cast<uint32_t>(fixBytes);
  w->fixRoom = static_cast<int32_t>(fixBytes - QSX_BLOCK_DATA);
  w->updateCopy = update;
  // Compile; pairs are adjacent literal units with no wildcard between them.
  w->unitCount = qsxpmr_compile(rq->patternStart, length, w->units);
  w->headUnits = 0;
  while (w->units[w->headUnits].kind == 0) ++w->headUnits;
  const uint8_t mask = cb->indexFamily == 1 ? 0x23 : 0x3F;
  w->pairCount = 0;
  for (int32_t i = 0; i + 1 < w->unitCount && w->pairCount < kMaxPairs; ++i) {
    if (w->units[i].kind == 0 && w->units[i + 1].kind == 0) {
      w->pairs[w->pairCount][0] = static_cast<uint8_t>(w->units[i].b1 & mask);
      w->pairs[w->pairCount][1] = static_cast<uint8_t>(w->units[i + 1].b1 & mask);
      ++w->pairCount;
    }
  }
  startPass(cb, rq, 'P');
}

} // namespace

void qsxpmr_match(Zebsyscb *cb, QSXPatternRequest *rq) {
  if (rq->request == 'F') {
    releaseWork(cb, rq);
    rq->status = 0;
    rq->wordCount = 0;
    return;
  }
  rq->used = 0;
  rq->wordCount = 0;
  rq->status = 0;
  if (rq->request == 'I') start(cb, rq);
  else if (!rq->work) return;  // nothing left to continue: status 0, no words
  deliver(cb, rq);
  if (rq->status != 4) releaseWork(cb, rq);
}
