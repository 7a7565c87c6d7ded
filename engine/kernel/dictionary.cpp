// qsxdsa04: the dictionary table DIC.
//
// Purpose: every word of a native index in ascending order, each with a 32-bit value, its
// sections (ascending numbers with two 32-bit values) and 16-bit list values; written once word
// by word, read by cursors positioned by key.
//
// Block (16,384 bytes, little-endian): 0 flag (0 header block, 1 data block), 1 key (16 bytes:
// the start of the last word that starts in the block), 17 counter low byte, 18 u16 counter high
// part (16364 in the header block), 20 copy stamp, 28 u32 offset of the first word group (0: none);
// groups from 32: W {u16 text length n; flag, u32 value, n text bytes}, S {u16 count; 10-byte items
// u16 number, two u32}, L {u16 count; u16 values}; a u16 0 ends the contents and the u16 after it
// holds the letter of the group continuing in the next block ('W', 'S', 'L', blank at the end).
// The groups of a word come as W, S, L; a block holds at most 16,348 bytes of groups. The first 18
// bytes are the block's B-tree key.
//
// Invariants:
//   (1) Group types are known from the order W, S, L and from the end marker of the block before:
//       every word has at least one section (steps) and its list values follow them.
//   (2) The reader checks every group header, item and text length against the block's 16,384
//       bytes and texts against 256 bytes: a damaged block is the block-read failure (code 12,
//       DS04G), never a read past the block.
//   (3) A word whose groups would need a 256th continuation block (the counter's low byte, part of
//       the B-tree key, would wrap) is refused with code 8 (DS04D) before the index layer sees a
//       repeated key; the copy fails and its close removes its files.
//   (4) Words are accepted only in ascending order (equal words too).
//   (5) A cursor of a table opened for reading keeps, for the last kIndexedBlocks data blocks it
//       read by key, the positions of the words that start in the block (by the block's offset;
//       the table does not change while it is open for reading). A positioning by key takes the
//       first word not below the key by a binary search there and scans on from it, which ends
//       where the word-by-word scan from the block's first word ends: a block is indexed only
//       when every one of its words can be stepped to inside the block in ascending order, so
//       every word before the one found lies below the key. Any other block is scanned word by
//       word.
//   (6) Only "no such key" from the index is "word not found": a block that the index names
//       but the data file ends before (a cut file) is the block-read failure (code 12, DS04G).
#include "engine/kernel/dictionary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/btidx.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/utilities.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {
const char kModule[] = "qsxdsa04";
constexpr int32_t kBlock = 16384;
constexpr int32_t kContent = 16380; // groups and end marker stay below
constexpr int kMaxText = 256;
}

struct QSXDicCursor {
  QSXTableControl *table = nullptr;
  bool dil = false;  // dictionary list: I groups of text entries in place of L groups
  int step = 9;
  bool failed = false;
  bool discard = false;
  char mode = 'R';
  // Writer.
  int32_t pos = 32;
  int32_t freeBytes = 20;
  char lastType = 0;
  int32_t groupPos = 0;
  uint32_t highestSection = 0;
  bool hasSection = false;
  uint32_t firstWord = 0;
  std::vector<uint8_t> prevText;
  uint8_t prevFlag = 1;
  bool hasPrev = false;
  std::vector<uint8_t> keyText;
  uint8_t keyFlag = 1;
  uint8_t prevHeader[18] = {};
  bool headerBlock = true;
  // Reader.
  char expect = 0;       // type of the group at pos
  int32_t remaining = 0; // items left in the current group
  char curType = 0;
  bool positioned = false;
  uint8_t word[kMaxText];
  uint16_t wordLength = 0;
  uint8_t wordFlag = 0;
  uint32_t wordValue = 0;
  uint8_t stamp[8] = {}, ident[8] = {};
  bool byKey = false;        // the block in hand was read by key
  uint8_t lastSearch[16] = {}; // the 16 key bytes of that read
  int32_t heldOffset = -1;     // the file offset of the block in hand (-1: not known)
  // The block in hand where the table keeps it, when a read by key took it in place (it is only
  // read); null: the block is in the table's buffer.
  const uint8_t *lent = nullptr;
  // The word positions of blocks read by key (invariant (5)).
  struct WordAt {
    uint16_t pos;    // the W item (behind its group header)
    uint16_t length; // its text length
  };
  struct BlockWords {
    int32_t offset = -1;  // the block's file offset; -1: the entry is free
    uint32_t use = 0;
    bool usable = false;  // false: the block is scanned word by word
    std::vector<WordAt> words;
  };
  static constexpr int kIndexedBlocks = 8;
  BlockWords indexed[kIndexedBlocks];
  uint32_t useClock = 0;
};

namespace {

// The table's buffer, which the writer fills.
uint8_t *blockOf(QSXDicCursor *c) { return c->table->block(); }
// The block in hand, as the reader reads it.
const uint8_t *viewOf(const QSXDicCursor *c) { return c->lent ? c->lent : c->table->block(); }

// Reports an internal code (trace, cursor failed where the table says) and answers the result.
int report(Zebsyscb *cb, QSXDicCursor *c, int code) {
  struct Row {
    const char *id;
    int result;
    bool fail;
  };
  static const Row kRows[19] = {
      {nullptr, 0, false}, {"DS01A", 8, true},  {"DS01C", 8, false}, {"DS03A", 8, true},
      {"DS03B", 8, true},  {"DS04A", 8, false}, {"DS04B", 8, false}, {"DS04C", 8, true},
      {"DS04D", 8, true},  {"DS04H", 8, true},  {"DS04F", 8, false}, {"     ", 4, false},
      {"DS04G", 8, true},  {"DS00B", 8, true},  {"DS00C", 8, true},  {"DS00D", 8, true},
      {"     ", 4, false}, {"DS19B", 8, true},  {"DS19A", 8, true}};
  if (code < 1 || code > 18) g_abend_func(cb, "DS014", nullptr, kModule, __LINE__);
  const Row &r = kRows[code];
  if (code == 8) {
    static const char kText[] = "more than 255 continuation blocks for one word";
    g_trace_write(cb, r.id, kText, sizeof kText - 1, kModule, __LINE__, 137);
    c->discard = true;
  } else {
    g_trace_write(cb, r.id, r.fail ? c->table->name : nullptr, r.fail ? 8 : 0, kModule, __LINE__, 137);
  }
  if (r.fail) {
    c->failed = true;
    c->table->status = 1;
  }
  return r.result;
}

QSXDicCursor *cursorOf(Zebsyscb *cb, const char tag[4], int step) {
  if (!tag[0] || !qsx_one_of(tag[0], "PUAB12") ||
      (std::memcmp(tag + 1, "DIC", 3) != 0 && std::memcmp(tag + 1, "DIL", 3) != 0))
    g_abend_func(cb, "DS001", nullptr, kModule, __LINE__);
  QSXTableControl *t = qsxdsa_table(cb, tag);
  if (!t || !t->dic) g_abend_func(cb, "DS004", nullptr, kModule, __LINE__);
  QSXDicCursor *c = t->dic;
  static const char *const kAllowed[10] = {"16", "2", "3", "34", "24", "67", "7", "78", "78", ""};
  if (step != 0 && step != 5 && step != 9 && !qsx_one_of(static_cast<char>('0' + step), kAllowed[c->step])) {
    static thread_local char text[32];
    std::snprintf(text, sizeof text, "%d%4.4s%d.1234567", c->step, t->tag, step);
    g_abend_func(cb, "DS013", text, kModule, __LINE__);
  }
  if (c->failed && step != 9) g_abend_func(cb, "DS012", nullptr, kModule, __LINE__);
  c->step = step;
  return c;
}

// The 16-byte block key of a word.
void keyOfWord(Zebsyscb *cb, const uint8_t *text, size_t n, uint8_t flag, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (flag == 1 && cb->indexFamily != 1) {
    int32_t len = static_cast<int32_t>(n < 8 ? n : 8);
    uint8_t w = 1;
    qsx_widen_text(out, text, &len, &w);
  } else {
    std::memcpy(out, text, n < 16 ? n : 16);
  }
}

// Writes the block in hand; `letter` is the type of the group continuing in the next block.
// 0, or a code.
int writeBlock(Zebsyscb *cb, QSXDicCursor *c, char letter) {
  uint8_t *b = blockOf(c);
  if (!c->headerBlock && c->pos == 32) return 0; // nothing behind the header
  if (c->headerBlock) {
    b[0] = 0;
    std::memset(b + 1, 0, 17);
    store_u16le(b + 18, 16364);
  } else {
    b[0] = 1;
    if (c->firstWord != 0) keyOfWord(cb, c->keyText.data(), c->keyText.size(), c->keyFlag, b + 1);
    if (std::memcmp(b, c->prevHeader, 17) == 0) {
      if (b[17] == 0xFF) return 8; // invariant (3)
      ++b[17];
    } else {
      b[17] = 0;
      store_u16le(b + 18, 0);
    }
  }
  store_u16le(b + c->pos, 0);
  store_u16le(b + c->pos + 2, static_cast<uint16_t>(letter));
  store_u32le(b + 28, c->firstWord);
  bool primary = c->table->tag[0] == 'A' || c->table->tag[0] == 'B';
  std::memcpy(b + 20, primary ? cb->dbar->primaryStamp : cb->dbar->updateStamp, 8);
  if (qsxdsa_request(cb, c->table, QSX_BT_WRITE_INDEX, nullptr, b, nullptr) != 0) return 7;
  std::memcpy(c->prevHeader, b, 18);
  c->headerBlock = false;
  std::memset(b + 32, 0, kBlock - 32);
  c->pos = 32;
  c->freeBytes = kContent - 32;
  c->firstWord = 0;
  c->lastType = 0;
  return 0;
}

// Appends an item of type `type` (a new group for every W and at every change of type).
int appendItem(Zebsyscb *cb, QSXDicCursor *c, char type, const uint8_t *item, int32_t size,
               uint16_t textLength) {
  bool header = type == 'W' || c->lastType != type;
  if (c->freeBytes < size + (header ? 2 : 0)) {
    if (int code = writeBlock(cb, c, type)) return code;
    header = true;
  }
  uint8_t *b = blockOf(c);
  if (header) {
    c->groupPos = c->pos;
    store_u16le(b + c->pos, type == 'W' ? textLength : 0);
    c->pos += 2;
    c->freeBytes -= 2;
    c->lastType = type;
  }
  std::memcpy(b + c->pos, item, static_cast<size_t>(size));
  c->pos += size;
  c->freeBytes -= size;
  if (type == 'W') {
    if (c->firstWord == 0) c->firstWord = static_cast<uint32_t>(c->groupPos);
  } else {
    store_u16le(b + c->groupPos, static_cast<uint16_t>(load_u16le(b + c->groupPos) + 1));
  }
  return 0;
}

// Compares two words as the writer orders them (byte order, shorter first), widening the
// single-byte one when the flags differ.
int compareWords(Zebsyscb *cb, const uint8_t *a, size_t na, uint8_t fa, const uint8_t *b, size_t nb,
                 uint8_t fb, bool widenA) {
  uint8_t wa[2 * kMaxText], wb[2 * kMaxText];
  int32_t la = static_cast<int32_t>(na), lb = static_cast<int32_t>(nb);
  if (fa != fb || widenA) {
    if (fa == 1 || widenA) {
      uint8_t w = 1;
      std::memcpy(wa, a, na);
      qsx_widen_text(wa, wa, &la, &w);
      a = wa;
    }
    if (fb == 1 && fa != fb && !widenA) {
      uint8_t w = 1;
      std::memcpy(wb, b, nb);
      qsx_widen_text(wb, wb, &lb, &w);
      b = wb;
    }
  }
  (void)cb;
  return qsx_compare_bytes(a, la, b, lb);
}

// ---- reading ----

int checkStamp(Zebsyscb *cb, QSXDicCursor *c) {
  if (cb->dbar->stampCheck == 'N') return 0;
  bool primary = c->table->tag[0] == 'A' || c->table->tag[0] == 'B';
  const uint8_t *copy = primary ? cb->dbar->primaryStamp : cb->dbar->updateStamp;
  int d = std::memcmp(copy, viewOf(c) + 20, 8);
  if (d == 0) return 0;
  return d > 0 ? 13 : primary ? 14 : 15;
}

// Reads a block by key (18 bytes) or the next one. 0 or a code. A block read by key is taken
// where the table keeps it, without a copy, unless its key bytes are rewritten (family 1); a failed
// read leaves the cursor with the block it had, as a failed copy leaves the buffer.
int readBlock(Zebsyscb *cb, QSXDicCursor *c, const uint8_t *key) {
  c->heldOffset = -1;
  int32_t rc = QSX_BT_NOT_KEPT;
  if (key && cb->indexFamily != 1) {
    const uint8_t *view = nullptr;
    rc = qsxdsa_read_kept(cb, c->table, key, &view);
    if (rc == 0) c->lent = view;
  }
  if (rc == QSX_BT_NOT_KEPT) {
    rc = qsxdsa_request(cb, c->table, key ? QSX_BT_READ_KEY : QSX_BT_READ_NEXT, key, nullptr,
                        blockOf(c));
    if (rc == 0) {
      c->lent = nullptr;
      qsxbtidx_release_kept(c->table->rq);
    }
  }
  // No block at or above the key (or after the last one) is the end; a block that the index or
  // the chain names but the file does not hold whole is damage (invariant (6)).
  if (rc == QSX_BT_NONE) return 11;
  if (rc != 0) return 12;
  c->heldOffset = qsxbtidx_current_record(c->table->rq);
  c->byKey = false;
  if (int code = checkStamp(cb, c)) return code;
  uint8_t *b = blockOf(c);
  if (key) {
    c->byKey = true;
    std::memcpy(c->lastSearch, key + 1, 16);
  }
  if (cb->indexFamily == 1) { // the key's first 8 bytes as 2-byte units
    uint8_t k[16] = {};
    for (int i = 0; i < 8; ++i) k[2 * i + 1] = b[1 + i];
    std::memcpy(b + 1, k, 16);
  }
  c->pos = 32;
  c->remaining = 0;
  return 0;
}

int sectionSize(Zebsyscb *cb) { return cb->indexFamily == 1 ? 12 : 10; }

char listType(const QSXDicCursor *c) { return c->dil ? 'I' : 'L'; }
char following(const QSXDicCursor *c, char type) {
  return type == 'W' ? 'S' : type == 'S' ? listType(c) : 'W';
}

// The length of the I item at `at` (3 to the content end), or 0 when it is damaged.
int32_t entryLength(const QSXDicCursor *c, int32_t at) {
  if (at + 3 > kContent) return 0;
  int32_t n = load_u16le(viewOf(c) + at);
  return n >= 3 && at + n <= kContent && n - 3 <= kMaxText ? n : 0;
}



// Makes the group at the cursor position current (reading further blocks at an end marker).
// 0 with curType/remaining set, or a code; 11 at the end of the table.
int enterGroup(Zebsyscb *cb, QSXDicCursor *c) {
  for (int hops = 0; hops < 1 << 20; ++hops) {
    const uint8_t *b = viewOf(c);
    if (c->pos < 32 || c->pos + 4 > kBlock) return 12; // invariant (2)
    uint16_t h = load_u16le(b + c->pos);
    if (h == 0) {
      char letter = static_cast<char>(load_u16le(b + c->pos + 2));
      if (letter == ' ') return 11;
      if (letter != 'W' && letter != 'S' && letter != listType(c)) return 12;
      c->expect = letter;
      if (int code = readBlock(cb, c, nullptr)) return code == 11 ? 9 : code;
      continue;
    }
    c->curType = c->expect;
    c->pos += 2;
    if (c->curType == 'W') {
      if (h > kMaxText || c->pos + 5 + h > kContent) return 12;
    } else if (c->curType == 'I') {
      int32_t at = c->pos;
      for (uint16_t i = 0; i < h; ++i) {
        int32_t n = entryLength(c, at);
        if (n == 0) return 12;
        at += n;
      }
    } else {
      int item = c->curType == 'S' ? sectionSize(cb) : 2;
      if (c->pos + static_cast<int32_t>(h) * item > kContent) return 12;
    }
    c->remaining = h;
    return 0;
  }
  return 12;
}

// Reads the W item at the position (group already entered) into the cursor's word.
void takeWord(Zebsyscb *cb, QSXDicCursor *c) {
  const uint8_t *b = viewOf(c);
  uint16_t n = static_cast<uint16_t>(c->remaining);
  c->wordFlag = cb->indexFamily == 1 && !c->dil ? 1 : b[c->pos];
  c->wordValue = load_u32le(b + c->pos + 1);
  std::memcpy(c->word, b + c->pos + 5, n);
  c->wordLength = n;
  c->pos += 5 + n;
  c->remaining = 0;
  c->expect = 'S';
}

// Skips what is left of the current group; the position then stands on the next group header.
void skipGroup(Zebsyscb *cb, QSXDicCursor *c) {
  if (c->remaining > 0 && c->curType == 'W') {
    c->pos += 5 + c->remaining; // the W item: flag, value, text
  } else if (c->remaining > 0 && c->curType == 'I') {
    while (c->remaining > 0) { // item by item by their lengths (checked when entered)
      c->pos += entryLength(c, c->pos);
      --c->remaining;
    }
  } else if (c->remaining > 0) {
    int item = c->curType == 'S' ? sectionSize(cb) : 2;
    c->pos += c->remaining * item;
  }
  c->remaining = 0;
  c->expect = following(c, c->curType);
}

// True when the group just used up continues in the next block.
bool continues(QSXDicCursor *c, char type) {
  const uint8_t *b = viewOf(c);
  return c->pos + 4 <= kBlock && load_u16le(b + c->pos) == 0 && load_u16le(b + c->pos + 2) == type;
}

// The W item of the word after the one whose W item (text length `length`) is at `pos`, when
// that word's S and L groups and the next W group lie in block `b` and pass the checks of
// enterGroup: the item's position, its text length in *next. -1 otherwise.
int32_t nextWordAt(Zebsyscb *cb, const uint8_t *b, int32_t pos, int32_t length, int32_t *next) {
  int32_t at = pos + 5 + length; // past the W item: the S group header
  if (at < 32 || at + 4 > kBlock) return -1;
  const int32_t sections = load_u16le(b + at);
  if (sections == 0) return -1;
  at += 2 + sections * sectionSize(cb); // the L group header
  if (at > kContent || at + 4 > kBlock) return -1;
  const int32_t values = load_u16le(b + at);
  if (values == 0) return -1;
  at += 2 + values * 2; // the next W group header
  if (at > kContent || at + 4 > kBlock) return -1;
  const int32_t text = load_u16le(b + at);
  if (text == 0 || text > kMaxText || at + 2 + 5 + text > kContent) return -1;
  *next = text;
  return at + 2;
}

// The step from an entered W group to the next word's W group when the word's S and L groups
// and the next W group all lie in the block in hand: the same checks and the same cursor state
// as skipGroup and enterGroup taking the three groups one by one. False, with the cursor
// untouched, whenever a group ends the block or a check fails (the caller then takes the groups
// one by one, which reads on or reports the damage).
bool nextWordInBlock(Zebsyscb *cb, QSXDicCursor *c) {
  if (c->dil || c->curType != 'W' || c->remaining <= 0) return false;
  int32_t text = 0;
  const int32_t at = nextWordAt(cb, viewOf(c), c->pos, c->remaining, &text);
  if (at < 0) return false;
  c->pos = at;
  c->remaining = text;
  c->curType = 'W';
  c->expect = 'W';
  return true;
}

// The word positions of the block in hand, whose first word the cursor has entered (invariant
// (5)); null when the block is to be scanned word by word.
const QSXDicCursor::BlockWords *blockWords(Zebsyscb *cb, QSXDicCursor *c) {
  if (c->dil || c->mode != 'R' || cb->indexFamily == 1 || c->heldOffset < 0 || c->curType != 'W' ||
      c->remaining <= 0)
    return nullptr;
  QSXDicCursor::BlockWords *victim = &c->indexed[0];
  for (QSXDicCursor::BlockWords &e : c->indexed) {
    if (e.offset == c->heldOffset) {
      e.use = ++c->useClock;
      return e.usable && !e.words.empty() && e.words[0].pos == c->pos ? &e : nullptr;
    }
    if (e.use < victim->use) victim = &e;
  }
  QSXDicCursor::BlockWords &e = *victim;
  e.offset = c->heldOffset;
  e.use = ++c->useClock;
  e.usable = false;
  e.words.clear();
  const uint8_t *b = viewOf(c);
  int32_t pos = c->pos, length = c->remaining;
  try {
    e.words.reserve(512);
    for (;;) {
      e.words.push_back({static_cast<uint16_t>(pos), static_cast<uint16_t>(length)});
      int32_t nextLength = 0;
      const int32_t next = nextWordAt(cb, b, pos, length, &nextLength);
      if (next < 0) break;
      // Words ascend (as the writer orders them): else the block is scanned word by word.
      if (compareWords(cb, b + pos + 5, static_cast<size_t>(length), b[pos], b + next + 5,
                       static_cast<size_t>(nextLength), b[next], false) > 0)
        return nullptr;
      pos = next;
      length = nextLength;
    }
  } catch (const std::bad_alloc &) {
    e.words.clear();
    return nullptr;
  }
  e.usable = true;
  return &e;
}

// Moves to the next word's W group, entered. 0, 11 at the end of the table, or a code.
int toNextWord(Zebsyscb *cb, QSXDicCursor *c) {
  if (nextWordInBlock(cb, c)) return 0;
  for (int guard = 0; guard < 1 << 24; ++guard) {
    skipGroup(cb, c);
    int code = enterGroup(cb, c);
    if (code == 9) return 11;
    if (code) return code;
    if (c->curType == 'W') return 0;
  }
  return 12;
}

}  // namespace

QSXDicCursor *qsx_dic_cursor_create(Zebsyscb *, QSXTableControl *t) {
  QSXDicCursor *c = new (std::nothrow) QSXDicCursor;
  if (!c) return nullptr;
  c->table = t;
  c->dil = t->group == QSX_KIND_DIL;
  c->mode = t->mode;
  c->step = t->mode == 'W' ? 0 : 5;
  std::memset(t->block(), 0, kBlock);
  c->pos = 32;
  c->freeBytes = 20;
  return c;
}

bool qsx_dic_cursor_close(Zebsyscb *cb, QSXTableControl *t) {
  QSXDicCursor *c = t->dic;
  if (!c || c->mode != 'W' || c->failed) return !(c && c->failed);
  int code = writeBlock(cb, c, ' ');
  if (code != 0) {
    (void)report(cb, c, code == 8 ? 8 : 3);
    return false;
  }
  return true;
}

void qsx_dic_cursor_free(QSXDicCursor *c) { delete c; }

bool qsx_dic_cursor_discard(const QSXDicCursor *c) { return c && c->discard; }

int qsxdsa04_write_header(Zebsyscb *cb, const char tag[4]) {
  QSXDicCursor *c = cursorOf(cb, tag, 1);
  uint8_t *b = blockOf(c);
  std::memcpy(b + 32, cb->dbar->listKey + 2, 8);
  std::memcpy(b + 40, "V03R0101", 8);
  std::memcpy(b + 48, c->table->tag, 4);
  c->pos = 52;
  c->freeBytes = 0;
  c->lastType = 'H';
  return 0;
}

int qsxdsa04_put_word(Zebsyscb *cb, const char tag[4], const QSXDicWord &w) {
  QSXDicCursor *c = cursorOf(cb, tag, 2);
  if (w.length == 0 || w.length > kMaxText) return report(cb, c, 5);
  uint8_t text[kMaxText];
  int32_t n = w.length;
  uint8_t flag = 1;
  if (w.flag == 1) {
    std::memcpy(text, w.text, static_cast<size_t>(n));
  } else if (qsx_text_is_wide(w.text, n) && n % 2 == 0) {
    uint8_t f = 2;
    qsx_narrow_text(text, w.text, &n, &f);
  } else {
    std::memcpy(text, w.text, static_cast<size_t>(n));
    flag = 0;
  }
  if (c->hasPrev && compareWords(cb, c->prevText.data(), c->prevText.size(), c->prevFlag, text,
                                 static_cast<size_t>(n), flag, cb->indexFamily == 1 && flag == 0) > 0)
    return report(cb, c, 6); // invariant (4)
  uint8_t item[5 + kMaxText];
  item[0] = flag;
  store_u32le(item + 1, w.value);
  std::memcpy(item + 5, text, static_cast<size_t>(n));
  if (int code = appendItem(cb, c, 'W', item, 5 + n, static_cast<uint16_t>(n))) return report(cb, c, code);
  c->prevText.assign(text, text + n);
  c->prevFlag = flag;
  c->hasPrev = true;
  c->keyText = c->prevText;
  c->keyFlag = flag;
  c->highestSection = 0;
  c->hasSection = false;
  return 0;
}

int qsxdsa04_put_section(Zebsyscb *cb, const char tag[4], uint16_t number, uint32_t v1, uint32_t v2) {
  QSXDicCursor *c = cursorOf(cb, tag, 3);
  if (number <= c->highestSection) return report(cb, c, 10); // nothing written
  uint8_t item[10];
  store_u16le(item, number);
  store_u32le(item + 2, v1);
  store_u32le(item + 6, v2);
  if (int code = appendItem(cb, c, 'S', item, 10, 0)) return report(cb, c, code);
  c->highestSection = number;
  c->hasSection = true;
  return 0;
}

int qsxdsa04_put_list(Zebsyscb *cb, const char tag[4], int n, const uint16_t *values) {
  QSXDicCursor *c = cursorOf(cb, tag, 4);
  for (int i = 0; i < n; ++i) {
    uint8_t item[2];
    store_u16le(item, values[i]);
    if (int code = appendItem(cb, c, 'L', item, 2, 0)) {
      (void)report(cb, c, code);
      return i;
    }
  }
  return n;
}

int qsxdsa04_read_header(Zebsyscb *cb, const char tag[4], const uint8_t **stamp, const uint8_t **identifier) {
  QSXDicCursor *c = cursorOf(cb, tag, 6);
  uint8_t key[18] = {};
  if (readBlock(cb, c, key) != 0) return report(cb, c, 17);
  const uint8_t *b = viewOf(c);
  if (b[0] != 0 || std::memcmp(b + 32, cb->dbar->listKey + 2, 8) != 0 ||
      std::memcmp(b + 40, "V03R0101", 8) != 0 || std::memcmp(b + 48, c->table->tag, 4) != 0)
    return report(cb, c, 18);
  std::memcpy(c->stamp, b + 20, 8);
  std::memcpy(c->ident, b + 32, 8);
  *stamp = c->stamp;
  *identifier = c->ident;
  c->pos = 52;
  c->expect = 'W';
  c->curType = 'L';
  c->remaining = 0;
  c->positioned = true;
  return 0;
}

int qsxdsa04_open_cursor(Zebsyscb *cb, const char tag[4], int keyLength, char reuse, char mode,
                         const uint8_t *key, char sections, uint8_t *area, int *endFlag) {
  QSXDicCursor *c = cursorOf(cb, tag, 7);
  *endFlag = 0;
  if (c->dil && (mode == 'C' || mode == 'F')) g_abend_func(cb, "DS001", nullptr, kModule, __LINE__);
  if (keyLength < 1 || keyLength > 255 || !mode || !std::strchr("EGNCF", mode) || !reuse ||
      !std::strchr("YN", reuse))
    g_abend_func(cb, "DS001", nullptr, kModule, __LINE__);
  if ((mode == 'N' || mode == 'C') && !c->positioned) g_abend_func(cb, "DS001", nullptr, kModule, __LINE__);
  bool asStored = mode == 'C' || mode == 'F';
  char m = mode == 'C' ? 'N' : mode == 'F' ? 'G' : mode;
  uint16_t areaSize = load_u16le(area);
  if (areaSize < QSX_DIC_AREA_MIN) g_abend_func(cb, "DS006", nullptr, kModule, __LINE__);
  if (reuse != 'Y' || !c->positioned) {
    // The key narrowed as the writer stores words.
    uint8_t nk[kMaxText];
    int32_t nkLen = keyLength > kMaxText ? kMaxText : keyLength;
    uint8_t nkFlag = 0xFF;
    qsx_narrow_text(nk, key, &nkLen, &nkFlag);
    nkFlag = nkFlag == 1 ? 1 : 0;
    int code = 0;
    bool found = false;
    if (m == 'N') {
      code = toNextWord(cb, c);
      found = code == 0;
    } else {
      uint8_t sk[18] = {1};
      std::memcpy(sk + 1, key, static_cast<size_t>(keyLength < 16 ? keyLength : 16));
      // A data block read by key answers again when the key lies between that read's key and
      // the block key: the scan starts at its first word without reading.
      const uint8_t *held = viewOf(c);
      bool reuseBlock = c->byKey && cb->indexFamily != 1 && held[0] == 1 &&
                        load_u32le(held + 28) != 0 && std::memcmp(c->lastSearch, sk + 1, 16) <= 0 &&
                        std::memcmp(sk + 1, held + 1, 16) <= 0;
      code = reuseBlock ? 0 : readBlock(cb, c, sk);
      // A block that only continues a word: the words at or above the key start later.
      for (int guard = 0; code == 0 && load_u32le(viewOf(c) + 28) == 0 && guard < 1 << 20; ++guard)
        code = readBlock(cb, c, nullptr);
      // The word at `pos` (text length n) against the key.
      auto compareAt = [&](int32_t pos, uint16_t n) {
        const uint8_t *b = viewOf(c);
        const uint8_t *text = b + pos + 5;
        uint8_t flag = cb->indexFamily == 1 && !c->dil ? 1 : b[pos];
        return flag == nkFlag ? qsx_compare_bytes(text, n, nk, nkLen)
                              : compareWords(cb, text, n, flag, key, static_cast<size_t>(keyLength), 0, false);
      };
      if (code == 0) {
        c->pos = static_cast<int32_t>(load_u32le(viewOf(c) + 28));
        c->expect = 'W';
        code = enterGroup(cb, c);
        if (code == 0 && c->curType != 'W') code = 12;
      }
      // Invariant (5): the scan starts at the first word of the block not below the key (at its
      // last word when all lie below).
      if (code == 0) {
        if (const QSXDicCursor::BlockWords *words = blockWords(cb, c)) {
          auto first = std::partition_point(words->words.begin(), words->words.end(),
                                            [&](const QSXDicCursor::WordAt &w) { return compareAt(w.pos, w.length) < 0; });
          if (first == words->words.end()) --first;
          c->pos = first->pos;
          c->remaining = first->length;
          c->curType = 'W';
          c->expect = 'W';
        }
      }
      while (code == 0) {
        const uint8_t *b = viewOf(c);
        uint8_t flag = cb->indexFamily == 1 && !c->dil ? 1 : b[c->pos];
        int cmp = compareAt(c->pos, static_cast<uint16_t>(c->remaining));
        if ((m == 'E' && cmp == 0 && flag == nkFlag) || (m == 'G' && cmp >= 0)) {
          found = true;
          break;
        }
        if (m == 'E' && cmp > 0) break; // words ascend: the word does not exist
        code = toNextWord(cb, c);
      }
    }
    if (!found) {
      c->positioned = false;
      *endFlag = 1;
      if (code == 11 || code == 0) return 4;
      return report(cb, c, code);
    }
    takeWord(cb, c);
    c->curType = 'W';
    c->positioned = true;
    if (c->wordFlag == 1 && !asStored) {
      int32_t n = c->wordLength > kMaxText / 2 ? kMaxText / 2 : c->wordLength;
      uint8_t w = 1;
      qsx_widen_text(c->word, c->word, &n, &w);
      c->wordLength = static_cast<uint16_t>(n);
    }
  }
  // The word-entry area.
  uint16_t len = c->wordLength > 254 ? 254 : c->wordLength;
  store_u16le(area + 4, len);
  std::memcpy(area + 6, c->word, len);
  area[260] = c->wordFlag;
  store_u32le(area + 261, c->wordValue);
  store_u16le(area + 265, 0);
  store_u16le(area + 2, QSX_DIC_AREA_HEAD);
  if (sections != 'Y') return 0;
  int room = (areaSize - QSX_DIC_AREA_MIN) / 12;
  if (room <= 0) g_abend_func(cb, "DS006", nullptr, kModule, __LINE__);
  int got = 0;
  bool more = false;
  if (c->curType == 'W') { // the sections follow the word
    c->expect = 'S';
    int code = enterGroup(cb, c);
    if (code) return report(cb, c, code == 11 ? 9 : code);
    if (c->curType != 'S') return report(cb, c, 12);
  }
  while (c->curType == 'S') {
    while (c->remaining > 0 && got < room) {
      const uint8_t *b = viewOf(c);
      uint8_t *e = area + QSX_DIC_AREA_HEAD + 12 * got;
      int extra = sectionSize(cb) - 10;
      store_u16le(e, load_u16le(b + c->pos));
      store_u16le(e + 2, 0);
      std::memcpy(e + 4, b + c->pos + 2 + extra, 8);
      c->pos += sectionSize(cb);
      --c->remaining;
      ++got;
    }
    if (c->remaining > 0) {
      more = true;
      break;
    }
    if (!continues(c, 'S')) break;
    if (got == room) {
      more = true;
      break;
    }
    c->expect = 'S';
    int code = enterGroup(cb, c);
    if (code) return report(cb, c, code == 11 ? 9 : code);
  }
  if (got == 0) g_abend_func(cb, "DS001", nullptr, kModule, __LINE__);
  store_u16le(area + 265, static_cast<uint16_t>(got));
  store_u16le(area + 2, static_cast<uint16_t>(QSX_DIC_AREA_HEAD + 12 * got));
  return more ? 4 : 0;
}

int qsxdsa04_read_list(Zebsyscb *cb, const char tag[4], int n, uint16_t *values) {
  QSXDicCursor *c = cursorOf(cb, tag, 8);
  auto enter = [&](char type) {
    c->expect = type;
    int code = enterGroup(cb, c);
    if (code) {
      (void)report(cb, c, code == 11 ? 9 : code);
      return false;
    }
    return true;
  };
  // Skip the sections that are left (across blocks) and enter the list.
  if (c->curType == 'W' && !enter('S')) return -1;
  while (c->curType == 'S') {
    skipGroup(cb, c);
    if (continues(c, 'S')) {
      if (!enter('S')) return -1;
      continue;
    }
    if (!enter('L')) return -1;
    if (c->curType != 'L') {
      (void)report(cb, c, 12);
      return -1;
    }
  }
  int got = 0;
  while (got < n && c->curType == 'L') {
    if (c->remaining == 0) {
      if (!continues(c, 'L')) break;
      if (!enter('L')) return -1;
      continue;
    }
    values[got++] = load_u16le(viewOf(c) + c->pos);
    c->pos += 2;
    --c->remaining;
  }
  return got;
}

int qsxdsa06_write_header(Zebsyscb *cb, const char tag[4]) { return qsxdsa04_write_header(cb, tag); }

int qsxdsa06_put_word(Zebsyscb *cb, const char tag[4], const QSXDicWord &w) {
  QSXDicCursor *c = cursorOf(cb, tag, 2);
  if (w.length == 0 || w.length > kMaxText) return report(cb, c, 5);
  // Whole words in byte order, the shorter first: a word below the previous one is refused
  // (a word that extends the previous one, or equals it, is accepted).
  if (c->hasPrev && qsx_compare_bytes(c->prevText.data(), static_cast<int32_t>(c->prevText.size()), w.text,
                                      w.length) > 0)
    return report(cb, c, 6);
  uint8_t text[kMaxText];
  int32_t n = w.length;
  uint8_t flag = 0xFF;
  qsx_narrow_text(text, w.text, &n, &flag);
  flag = flag == 1 ? 1 : 0;
  uint8_t item[5 + kMaxText];
  item[0] = flag;
  store_u32le(item + 1, w.value);
  std::memcpy(item + 5, text, static_cast<size_t>(n));
  if (int code = appendItem(cb, c, 'W', item, 5 + n, static_cast<uint16_t>(n))) return report(cb, c, code);
  c->prevText.assign(w.text, w.text + w.length);
  c->hasPrev = true;
  c->keyText.assign(text, text + n);
  c->keyFlag = flag;
  c->highestSection = 0;
  return 0;
}

int qsxdsa06_put_section(Zebsyscb *cb, const char tag[4], uint16_t number, uint32_t v1, uint32_t v2) {
  return qsxdsa04_put_section(cb, tag, number, v1, v2);
}

int qsxdsa06_put_entry(Zebsyscb *cb, const char tag[4], const uint8_t *text, uint16_t length) {
  QSXDicCursor *c = cursorOf(cb, tag, 4);
  if (length > kMaxText) return report(cb, c, 5);
  uint8_t item[3 + kMaxText];
  int32_t n = length;
  uint8_t flag = 0xFF;
  if (n > 0) qsx_narrow_text(item + 3, text, &n, &flag);
  flag = flag == 1 ? 1 : 0;
  store_u16le(item, static_cast<uint16_t>(n + 3));
  item[2] = flag;
  if (int code = appendItem(cb, c, 'I', item, n + 3, 0)) return report(cb, c, code);
  return 0;
}

int qsxdsa06_read_header(Zebsyscb *cb, const char tag[4], const uint8_t **stamp, const uint8_t **identifier) {
  return qsxdsa04_read_header(cb, tag, stamp, identifier);
}

int qsxdsa06_open_cursor(Zebsyscb *cb, const char tag[4], int keyLength, char reuse, char mode,
                         const uint8_t *key, char sections, uint8_t *area, int *endFlag) {
  return qsxdsa04_open_cursor(cb, tag, keyLength, reuse, mode, key, sections, area, endFlag);
}

int qsxdsa06_read_entries(Zebsyscb *cb, const char tag[4], uint8_t *buffer, int32_t *length) {
  QSXDicCursor *c = cursorOf(cb, tag, 8);
  *length = 0;
  auto enter = [&](char type) {
    c->expect = type;
    int code = enterGroup(cb, c);
    if (code) {
      (void)report(cb, c, code == 11 ? 9 : code);
      return false;
    }
    return true;
  };
  if (c->curType == 'W' && !enter('S')) return -1;
  while (c->curType == 'S') {
    skipGroup(cb, c);
    if (continues(c, 'S')) {
      if (!enter('S')) return -1;
      continue;
    }
    if (!enter('I')) return -1;
    if (c->curType != 'I') { // the word has no entries: stay before the next word
      c->pos -= 2;
      c->remaining = 0;
      c->expect = 'W';
      c->curType = 'I';
      return 0;
    }
  }
  if (c->curType != 'I') return 0;
  if (c->remaining == 0) {
    if (!continues(c, 'I')) return 0;
    if (!enter('I')) return -1;
    if (c->remaining == 0) return 0;
  }
  int32_t n = entryLength(c, c->pos);
  if (n == 0) {
    (void)report(cb, c, 12);
    return -1;
  }
  const uint8_t *b = viewOf(c);
  int32_t len = n - 3;
  uint8_t flag = b[c->pos + 2];
  std::memcpy(buffer, b + c->pos + 3, static_cast<size_t>(len));
  if (flag == 1) {
    uint8_t w = 1;
    qsx_widen_text(buffer, buffer, &len, &w);
  }
  *length = len;
  c->pos += n;
  --c->remaining;
  return 1;
}
