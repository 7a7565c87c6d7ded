// Argument lookup, query word list and occurrence lists (module qsxsr12a).
//
// Purpose: look one query argument up for the walk of the word lookup: a plain word in the
// dictionary (or its aggregate in the dictionary list), a masked word through the pattern
// matcher, a dictionary-list word expanded into its list words, or a word range through the
// dictionary cursor. Every dictionary word an expansion finds gets a word entry in the query word
// list "QURWORDL", and every found word one occurrence list "SQRYOCCL" with its references.
//
// Design. The lookup area (one per session, kernel storage) holds the two word buffers (primary
// table P, update table U), the candidate block of the matcher, the stretch of the argument being
// expanded and the word list's current record with its text side buffer. An expansion collects
// its word entries in the stretch, kept sorted by text (byte order on the common length, then the
// shorter first); when the expansion ends, putStretch lays the argument entry and its word
// entries behind the list's current end, closing a record before it would pass 1,004 bytes.
// Records of the list are written once they are closed, and the current one by
// qsxsr12a_finish.
//
// Invariants:
// (1) Table U is read only when the index has an update part (qsx_has_update_part).
// (2) A word's occurrence list holds one entry per section kept, with both references; -1 for
//     a section in one dictionary only; the word's hits are the sum over both dictionaries.
// (3) An argument is looked up once: a second operand of the same argument takes its stored
//     count (word-list position or occurrence list set).
// (4) No occurrence list above QSX_MAX_LISTS is written: drawing it ends the argument with
//     status 6, and the lists written so far stay.
// (5) A word delivered twice within one argument (by both copies' tables) is built once.
// (6) An argument that reaches the list limit issues "SR240" (severity 6; inserts: the argument
//     number, the limit and the word text), so the query's return code 6 comes with its id.
// (7) A dictionary-list word ('L') is looked up only in an index whose dictionary list is open
//     (an index of the dual type); elsewhere it is a query error: "SR233" (severity 8; inserts:
//     'L' and the word text), as for any argument form the lookup cannot take, never a read of
//     a table that is not there.
//
// Layouts: wordlookup.h. Errors: dictionary cursor failures abend SR723 (DIC) and SR719 (DIL);
// list write-backs SR720 (occurrence lists) and SR718 (word list).
#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dictionary.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/utilities.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/search/wordlookup.h"
#include "engine/search/wordpattern.h"
#include "services/buffer/qsxsvst.h"
#include "services/config/docmodel.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr12a";
constexpr int kMaxStretch = QSX_MAX_LISTS + 1;
constexpr int kMaxText = 254;

// One word of the stretch being expanded.
struct StretchWord {
  int32_t hits;
  int16_t list;
  int16_t sequence;
  uint8_t length;
  uint8_t text[kMaxText];
};

} // namespace

// The per-session lookup area. Kernel storage: plain fields only.
struct QSXLookupArea {
  uint8_t *wordBuffer[2];         // P and U word-entry areas
  int32_t wordBufferSize;
  QSXPatternRequest *candidates;  // the candidate block
  // The stretch of the argument being expanded.
  StretchWord *stretch;
  int16_t *order;                 // stretch indexes sorted by text
  int32_t stretchCount;
  // The word list's current record and its text side buffer.
  uint8_t *wordRecord;
  int32_t wordRecordSize;
  uint8_t *texts;
  int32_t textUsed;
  int32_t entryCount;
  int16_t wordSequenceNo;         // record sequence number of the current record
  bool wordStarted;
  // Occurrence list record buffers (record 0 and a continuation record).
  uint8_t *occ0;
  uint8_t *occ1;
};

namespace {

template <class T> T *getStor(Zebsyscb *cb, const char *eye, size_t size) {
  void *p = nullptr;
  (void)g_eye_get_stor(cb, &p, eye, 0, static_cast<unsigned long>(size));
  return static_cast<T *>(p);
}
void release(Zebsyscb *cb, void *p) {
  if (p) (void)rel_stor(cb, p);
}

QSXLookupArea *areaOf(Zebsyscb *cb, QSXLookupArea **area) {
  if (!*area) *area = getStor<QSXLookupArea>(cb, "QSXLKARA", sizeof(QSXLookupArea));
  QSXLookupArea *a = *area;
  if (!a->wordBuffer[0]) {
    int32_t n = cb->sectionIds > 0 ? cb->sectionIds : 1;
    int32_t size = 12 * n + 300;
    if (size < 1024) size = 1024;
    if (size > 0xFFFF) size = 0xFFFF - 3;
    a->wordBufferSize = size;
    a->wordBuffer[0] = getStor<uint8_t>(cb, "* WORD BUFFER  *", static_cast<size_t>(size));
    a->wordBuffer[1] = getStor<uint8_t>(cb, "* WORD BUFFER  *", static_cast<size_t>(size));
  }
  return a;
}

// ---- Dictionary reads -------------------------------------------------------------------------

uint16_t itemCount(const uint8_t *buf) { return load_u16le(buf + 265); }
uint8_t *item(uint8_t *buf, int i) { return buf + QSX_DIC_AREA_HEAD + 12 * i; }
void clearBuffer(uint8_t *buf) {
  store_u16le(buf + 265, 0);
  store_u16le(buf + 4, 0);
}

// Positions the cursor of a table (kind DIC or DIL) and fills the word buffer. Answers the item
// count, -1 when the word is not there (the buffer is then empty).
int readEntry(Zebsyscb *cb, QSXLookupArea *a, int which, char copy, bool dil, char mode,
              const uint8_t *key, int32_t keyLength, const char *point) {
  uint8_t *buf = a->wordBuffer[which];
  store_u16le(buf, static_cast<uint16_t>(a->wordBufferSize));
  char tag[4] = {copy, 'D', 'I', dil ? 'L' : 'C'};
  int end = 0;
  int rc = dil ? qsxdsa06_open_cursor(cb, tag, keyLength, 'N', mode, key, 'Y', buf, &end)
               : qsxdsa04_open_cursor(cb, tag, keyLength, 'N', mode, key, 'Y', buf, &end);
  if (rc > 4) g_abend_func(cb, dil ? "SR719" : "SR723", point, kModule, __LINE__);
  if (rc == 4 && end == 1) {
    clearBuffer(buf);
    return -1;
  }
  return itemCount(buf);
}

// The interval of a section id: the model's, or (id, id) without a model.
bool interval(Zebsyscb *cb, uint16_t id, unsigned long *lo, unsigned long *hi) {
  if (!cb->docModel) {
    *lo = *hi = id;
    return true;
  }
  return cb->docModel->getSectionIntervall(id, *lo, *hi) != 0;
}

// Keeps the items whose section's interval lies within the interval of a section of the list.
void filterSections(Zebsyscb *cb, uint8_t *buf, const int16_t *sections, int32_t count) {
  int n = itemCount(buf), kept = 0;
  for (int i = 0; i < n; ++i) {
    uint16_t s = load_u16le(item(buf, i));
    unsigned long lo = 0, hi = 0;
    bool keep = false;
    if (interval(cb, s, &lo, &hi)) {
      for (int32_t k = 0; k < count && !keep; ++k) {
        unsigned long a = 0, b = 0;
        if (interval(cb, static_cast<uint16_t>(sections[k]), &a, &b)) keep = a <= lo && hi <= b;
      }
    }
    if (keep) {
      if (kept != i) std::memmove(item(buf, kept), item(buf, i), 12);
      ++kept;
    }
  }
  store_u16le(buf + 265, static_cast<uint16_t>(kept));
}

// ---- Occurrence lists -------------------------------------------------------------------------

// Opens the session dataset that holds a list record's key when it is not open yet (the word
// lists' datasets are not opened at sign-on).
void ensureDataset(Zebsyscb *cb, const uint8_t *record) {
  const int i = qsxsd_dataset_of_key(cb, record + 8);
  QSXSESCB *s = cb->sessionCb;
  if (i < 0 || !s || !s->sdDirectory || s->sdDirectory->open[i]) return;
  char id[9] = {};
  std::memcpy(id, s->sdDirectory->entries[i].id, 8);
  (void)qsx_dataset_control(cb, 1, id);
}

void putRecord(Zebsyscb *cb, uint8_t *record, const char *reason, const char *point) {
  ensureDataset(cb, record);
  if (qsxsd03_put_record(cb, record) > 4) g_abend_func(cb, reason, point, kModule, __LINE__);
}

// Writes the occurrence list of a word from the two filtered word buffers (invariant 2). Answers
// the hit count; *list gets the list number (0 when the word has no hits). Status 6 when the
// list number passes the limit (invariant 4).
int32_t buildOccurrences(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q, int16_t *list,
                         int *status) {
  uint8_t *p = a->wordBuffer[0], *u = a->wordBuffer[1];
  const int np = itemCount(p), nu = itemCount(u);
  *list = 0;
  int32_t hits = 0;
  for (int i = 0; i < np; ++i) hits += static_cast<int32_t>(load_u32le(item(p, i) + 4));
  for (int i = 0; i < nu; ++i) hits += static_cast<int32_t>(load_u32le(item(u, i) + 4));
  if (np + nu == 0) return 0;
  if (q->listCounter >= QSX_MAX_LISTS) {
    *status = 6;
    return 0;
  }
  const int16_t number = ++q->listCounter;
  // Merge by section: one entry per section with both references.
  int entries = 0;
  for (int i = 0, j = 0; i < np || j < nu; ++entries) {
    uint16_t sp = i < np ? load_u16le(item(p, i)) : 0xFFFF, su = j < nu ? load_u16le(item(u, j)) : 0xFFFF;
    if (i < np && (j >= nu || sp <= su)) ++i;
    if (j < nu && (i > np || su <= sp)) ++j;
  }
  if (!a->occ0) {
    a->occ0 = getStor<uint8_t>(cb, "SQRYOCCL", QSX_LIST_RECORD);
    a->occ1 = getStor<uint8_t>(cb, "SQRYOCCL", QSX_LIST_RECORD);
  }
  uint8_t *r0 = a->occ0, *rec = r0;
  std::memset(r0, 0, QSX_LIST_RECORD);
  qsx_list_header(r0, number, "SQRYOCCL", 0, 0);
  r0[32] = 'S';
  r0[33] = 0;
  std::memcpy(r0 + 36, q->queryId, 8);
  store_u16le(r0 + 46, 0);
  store_u16le(r0 + 48, QSX_OCCL_HEADER0);
  store_u16le(r0 + QSX_OCCL_HEADER0, static_cast<uint16_t>(entries));
  store_u16le(r0 + QSX_OCCL_HEADER0 + 2, 0);
  int32_t used = QSX_OCCL_HEADER0 + 4;
  int16_t seq = 0;
  for (int i = 0, j = 0; i < np || j < nu;) {
    uint16_t sp = i < np ? load_u16le(item(p, i)) : 0xFFFF, su = j < nu ? load_u16le(item(u, j)) : 0xFFFF;
    uint32_t refP = 0xFFFFFFFFu, refU = 0xFFFFFFFFu;
    uint16_t section = sp < su ? sp : su;
    if (i < np && sp == section) refP = load_u32le(item(p, i++) + 8);
    if (j < nu && su == section) refU = load_u32le(item(u, j++) + 8);
    if (used + QSX_OCCL_ENTRY > QSX_OCCL_FILL) {
      store_u16le(rec, static_cast<uint16_t>(used));
      if (rec != r0) putRecord(cb, rec, "SR720", "12.01");
      rec = a->occ1;
      std::memset(rec, 0, QSX_LIST_RECORD);
      qsx_list_header(rec, number, "SQRYOCCL", ++seq, 0);
      used = QSX_OCCL_HEADER;
    }
    store_u16le(rec + used, section);
    store_u16le(rec + used + 2, 0);
    store_u32le(rec + used + 4, refP);
    store_u32le(rec + used + 8, refU);
    used += QSX_OCCL_ENTRY;
  }
  store_u16le(rec, static_cast<uint16_t>(used));
  if (rec != r0) putRecord(cb, rec, "SR720", "12.01");
  store_u16le(r0 + 28, static_cast<uint16_t>(seq));
  putRecord(cb, r0, "SR720", "12.02");
  *list = number;
  return hits;
}

// Fills the update buffer for a word found in the primary dictionary (or empties it), filters
// both buffers and builds the word's occurrence list.
int32_t buildWord(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q, bool dil, bool primaryFound,
                  const uint8_t *text, int32_t length, const int16_t *sections,
                  int32_t sectionCount, int16_t *list, int *status) {
  if (primaryFound) {
    if (qsx_has_update_part(cb)) (void)readEntry(cb, a, 1, 'U', dil, 'E', text, length, "12.01");
    else clearBuffer(a->wordBuffer[1]);
  } else {
    clearBuffer(a->wordBuffer[0]);
  }
  filterSections(cb, a->wordBuffer[0], sections, sectionCount);
  filterSections(cb, a->wordBuffer[1], sections, sectionCount);
  return buildOccurrences(cb, a, q, list, status);
}

// ---- The query word list ----------------------------------------------------------------------

int compareText(const uint8_t *a, int32_t la, const uint8_t *b, int32_t lb) {
  return qsx_compare_bytes(a, la, b, lb);
}

// The stretch index of a text, or -(insertion point) - 1 in the sorted order.
int findStretch(QSXLookupArea *a, const uint8_t *text, int32_t length) {
  int lo = 0, hi = a->stretchCount;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    const StretchWord &w = a->stretch[a->order[mid]];
    int c = compareText(w.text, w.length, text, length);
    if (c == 0) return a->order[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return -lo - 1;
}

void startWordRecord(QSXLookupArea *a, QSXLookupQuery *q, int16_t sequence) {
  std::memset(a->wordRecord, 0, static_cast<size_t>(a->wordRecordSize));
  qsx_list_header(a->wordRecord, q->queryList, "QURWORDL", sequence, QSX_WORDL_HEADER);
  a->wordSequenceNo = sequence;
  a->textUsed = 0;
  a->entryCount = 0;
  a->wordStarted = true;
}

// Writes the current word-list record with its texts behind the entry area.
void writeWordRecord(Zebsyscb *cb, QSXLookupArea *a) {
  uint8_t *r = a->wordRecord;
  const int32_t entriesEnd = QSX_WORDL_HEADER + QSX_WORDL_ENTRY * a->entryCount;
  std::memcpy(r + entriesEnd, a->texts, static_cast<size_t>(a->textUsed));
  const int32_t used = entriesEnd + a->textUsed;
  store_u16le(r, static_cast<uint16_t>(used));
  store_u16le(r + 30, static_cast<uint16_t>(used));
  store_u16le(r + 32, static_cast<uint16_t>(entriesEnd));
  store_u16le(r + 34, static_cast<uint16_t>(a->entryCount ? entriesEnd - QSX_WORDL_ENTRY : 0));
  ensureDataset(cb, r);
  if (qsxsd03_put_record(cb, r) > 4) g_abend_func(cb, "SR718", nullptr, kModule, __LINE__);
}

// Room for an entry of `bytes` in the current record, closing it when it would pass 1,004.
void roomFor(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q, int32_t bytes) {
  const int32_t used = QSX_WORDL_HEADER + QSX_WORDL_ENTRY * a->entryCount + a->textUsed;
  if (used + bytes <= QSX_WORDL_FILL) return;
  writeWordRecord(cb, a);
  startWordRecord(a, q, static_cast<int16_t>(a->wordSequenceNo + 1));
}

void ensureWordList(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q) {
  if (!a->wordRecord) {
    a->wordRecordSize = QSX_WORDL_MIN_RECORD;
    a->wordRecord = getStor<uint8_t>(cb, "QURWORDL", static_cast<size_t>(a->wordRecordSize));
    a->texts = getStor<uint8_t>(cb, "QURWORDL", QSX_WORDL_FILL);
  }
  if (!a->wordStarted) startWordRecord(a, q, 0);
}

// Lays the argument entry and its stretch behind the word list's end; answers the argument
// entry's position.
void putStretch(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q, const uint8_t *arg,
                int16_t *record, int16_t *offset) {
  ensureWordList(cb, a, q);
  roomFor(cb, a, q, QSX_WORDL_ENTRY);
  uint8_t *r = a->wordRecord;
  const int16_t argRecord = a->wordSequenceNo;
  const int32_t argAt = QSX_WORDL_HEADER + QSX_WORDL_ENTRY * a->entryCount;
  uint8_t *e = r + argAt;
  std::memset(e, 0, QSX_WORDL_ENTRY);
  store_u16le(e + 4, static_cast<uint16_t>(a->stretchCount));
  std::memcpy(e + 6, arg + 4, 2);
  e[8] = arg[0];
  e[9] = '2';
  store_u16le(e + 10, static_cast<uint16_t>(argAt + QSX_WORDL_ENTRY));
  std::memcpy(e + 14, arg + 32, 2);
  ++a->entryCount;
  g_trace_write(cb, "X0438", e, QSX_WORDL_ENTRY, kModule, __LINE__, 128);
  uint8_t *argEntry = e;  // valid while the record is current
  bool argWritten = false;
  for (int k = 0; k < a->stretchCount; ++k) {
    const StretchWord &w = a->stretch[a->order[k]];
    const int32_t before = a->wordSequenceNo;
    roomFor(cb, a, q, QSX_WORDL_ENTRY + w.length);
    if (a->wordSequenceNo != before) argWritten = true;
    uint8_t *x = a->wordRecord + QSX_WORDL_HEADER + QSX_WORDL_ENTRY * a->entryCount;
    std::memset(x, 0, QSX_WORDL_ENTRY);
    x[0] = 'W';
    x[1] = w.length;
    store_u16le(x + 2, static_cast<uint16_t>(a->textUsed));
    store_u32le(x + 4, static_cast<uint32_t>(w.hits));
    store_u32le(x + 8, static_cast<uint32_t>(w.hits));
    x[12] = '1';
    store_u16le(x + 14, static_cast<uint16_t>(w.list));
    store_u16le(x + 16, static_cast<uint16_t>(w.sequence));
    std::memcpy(a->texts + a->textUsed, w.text, w.length);
    a->textUsed += w.length;
    ++a->entryCount;
  }
  // The end of the stretch: just behind its last entry.
  const int16_t endRecord = a->wordSequenceNo;
  const int16_t endOffset = static_cast<int16_t>(QSX_WORDL_HEADER + QSX_WORDL_ENTRY * a->entryCount);
  if (!argWritten) {
    store_u16le(argEntry, static_cast<uint16_t>(endRecord));
    store_u16le(argEntry + 2, static_cast<uint16_t>(endOffset));
  } else {
    // The argument entry's record is written already: read it back, set the end, write it.
    uint8_t key[12];
    qsx_list_key(key, q->queryList, "QURWORDL", argRecord);
    uint8_t *buf = getStor<uint8_t>(cb, "QURWORDL", static_cast<size_t>(a->wordRecordSize));
    if (qsxsd02_get_record(cb, key, &buf, static_cast<uint16_t>(a->wordRecordSize), 24) > 4)
      g_abend_func(cb, "SR722", "12.02", kModule, __LINE__);
    store_u16le(buf + argAt, static_cast<uint16_t>(endRecord));
    store_u16le(buf + argAt + 2, static_cast<uint16_t>(endOffset));
    if (qsxsd03_put_record(cb, buf) > 4) g_abend_func(cb, "SR718", nullptr, kModule, __LINE__);
    release(cb, buf);
  }
  *record = argRecord;
  *offset = static_cast<int16_t>(argAt);
}

void resetStretch(Zebsyscb *cb, QSXLookupArea *a) {
  if (!a->stretch) {
    a->stretch = getStor<StretchWord>(cb, "QSXSTRCH", sizeof(StretchWord) * kMaxStretch);
    a->order = getStor<int16_t>(cb, "QSXSTRCH", sizeof(int16_t) * kMaxStretch);
  }
  a->stretchCount = 0;
}

// Handles one candidate word of an expansion: reads its dictionary entry (P, then U when absent
// and the index has an update part), builds its occurrence list and enters it in the stretch.
// `primary` (a range pass over P) means the word buffer P holds the entry already; `updateOnly`
// (a range pass over U) that the buffer U holds it. Answers the word's hits.
int32_t candidate(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q, const uint8_t *text,
                  int32_t length, const int16_t *sections, int32_t sectionCount, int *status,
                  char held) {
  if (length <= 0 || length > kMaxText) return 0;
  int at = findStretch(a, text, length);
  if (at >= 0) return 0;  // built already (invariant 5)
  bool inP = false;
  if (held == 'P') {
    inP = true;
  } else if (held == 'U') {
    clearBuffer(a->wordBuffer[0]);
  } else {
    inP = readEntry(cb, a, 0, 'P', false, 'E', text, length, "12.01") >= 0;
    if (!inP) {
      if (!qsx_has_update_part(cb)) return 0;
      if (readEntry(cb, a, 1, 'U', false, 'E', text, length, "12.01") < 0) return 0;
    }
  }
  int16_t list = 0;
  int32_t hits;
  if (held == 'U' || (!inP && held == 0)) {
    clearBuffer(a->wordBuffer[0]);
    filterSections(cb, a->wordBuffer[1], sections, sectionCount);
    hits = buildOccurrences(cb, a, q, &list, status);
  } else {
    hits = buildWord(cb, a, q, false, true, text, length, sections, sectionCount, &list, status);
  }
  if (*status == 6 || hits <= 0) return 0;
  if (a->stretchCount >= kMaxStretch) {
    *status = 6;
    return 0;
  }
  int pos = -at - 1;
  StretchWord &w = a->stretch[a->stretchCount];
  w.hits = hits;
  w.list = list;
  w.sequence = static_cast<int16_t>(++q->wordSequence);
  w.length = static_cast<uint8_t>(length);
  std::memcpy(w.text, text, static_cast<size_t>(length));
  std::memmove(a->order + pos + 1, a->order + pos, sizeof(int16_t) * static_cast<size_t>(a->stretchCount - pos));
  a->order[pos] = static_cast<int16_t>(a->stretchCount);
  ++a->stretchCount;
  return hits;
}

// The literal head of a masked word that is a prefix (literal units and one trailing
// any-sequence unit, "virt*") into head (2-byte units); answers its length in bytes, 0 for any
// other pattern.
int32_t prefixHead(const uint8_t *text, int32_t length, uint8_t *head) {
  if (length < 4 || length > kMaxText) return 0;
  QSXPatternUnit units[kMaxText / 2 + 2];
  const int n = qsxpmr_compile(text, length, units);
  if (n < 3 || units[n - 1].kind != 3 || units[n - 2].kind != 2) return 0;
  for (int i = 0; i < n - 2; ++i) {
    if (units[i].kind != 0) return 0;
    head[2 * i] = units[i].b0;
    head[2 * i + 1] = units[i].b1;
  }
  return 2 * (n - 2);
}

// The words of a prefix: the dictionary words that begin with the head lie together in the
// dictionary's order, so one ascending pass over the dictionary of P and then of U, from the head
// on, finds exactly the words the pattern matcher would (its candidate table holds the
// dictionary's words), each with its entry in hand: no candidate block is read and no word is
// looked up again.
int32_t expandPrefix(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q, const uint8_t *head,
                     int32_t headLength, const int16_t *sections, int32_t count, int *status) {
  int32_t total = 0;
  for (char copy : {'P', 'U'}) {
    if (copy == 'U' && !qsx_has_update_part(cb)) break;
    const int which = copy == 'P' ? 0 : 1;
    const uint8_t *buf = a->wordBuffer[which];
    for (char mode = 'G';; mode = 'N') {
      if (readEntry(cb, a, which, copy, false, mode, head, headLength, "12.01") < 0) break;
      int32_t len = load_u16le(buf + 4);
      if (len > kMaxText) len = kMaxText;
      if (len < headLength || std::memcmp(buf + 6, head, static_cast<size_t>(headLength)) != 0) break;
      uint8_t word[kMaxText];
      std::memcpy(word, buf + 6, static_cast<size_t>(len));
      total += candidate(cb, a, q, word, len, sections, count, status, copy);
      if (*status == 6) return total;
    }
  }
  return total;
}

// The candidate words of a masked word: a prefix from the dictionary, any other pattern batch by
// batch from the pattern matcher.
int32_t expandMask(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q, const uint8_t *text,
                   int32_t length, const int16_t *sections, int32_t count, int *status) {
  uint8_t head[kMaxText];
  if (const int32_t headLength = prefixHead(text, length, head))
    return expandPrefix(cb, a, q, head, headLength, sections, count, status);
  if (!a->candidates) {
    a->candidates = getStor<QSXPatternRequest>(cb, "QSXCANDB", sizeof(QSXPatternRequest));
    a->candidates->size = 1024;
  }
  QSXPatternRequest *rq = a->candidates;
  rq->dbar = cb->dbar;
  rq->patternStart = text;
  rq->patternEnd = text + length;
  rq->request = 'I';
  int32_t total = 0;
  for (;;) {
    qsxpmr_match(cb, rq);
    int32_t at = 0;
    for (int i = 0; i < rq->wordCount && *status != 6; ++i) {
      int32_t len = rq->words[at];
      if (at + 1 + len > rq->used) break;
      total += candidate(cb, a, q, rq->words + at + 1, len, sections, count, status, 0);
      at += 1 + len;
    }
    if (*status == 6) {
      if (rq->status == 4) {
        rq->request = 'F';
        qsxpmr_match(cb, rq);
      }
      break;
    }
    if (rq->status != 4) break;
    rq->request = 'C';
  }
  return total;
}

// The list words of a dictionary-list word, over the list of P and then of U.
int32_t expandList(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q, const uint8_t *text,
                   int32_t length, const int16_t *sections, int32_t count, int *status) {
  int32_t total = 0;
  uint8_t word[256];
  for (char copy : {'P', 'U'}) {
    if (copy == 'U' && !qsx_has_update_part(cb)) break;
    if (readEntry(cb, a, copy == 'P' ? 0 : 1, copy, true, 'E', text, length, "12.02") < 0) continue;
    char tag[4] = {copy, 'D', 'I', 'L'};
    for (;;) {
      int32_t len = 0;
      int r = qsxdsa06_read_entries(cb, tag, word, &len);
      if (r < 0) g_abend_func(cb, "SR719", "12.03", kModule, __LINE__);
      if (r == 0) break;
      if (len <= 0 || len > kMaxText) continue;
      // The dictionary reads below use the DIC cursors; the list cursor keeps its place.
      total += candidate(cb, a, q, word, len, sections, count, status, 0);
      if (*status == 6) return total;
    }
  }
  return total;
}

// The range between the lower and the upper bound, over the dictionary of P and then of U.
int32_t expandRange(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q, const uint8_t *low,
                    int32_t lowLength, const uint8_t *high, int32_t highLength,
                    const int16_t *sections, int32_t count, int *status) {
  // Entries come widened (UCS-2); the bounds are UCS-2 already, as the query writes every word
  // (the upper one ends in a byte 0xFF), whatever their letters: they are compared as they are.
  uint8_t lowW[kMaxText], highW[kMaxText];
  auto take = [](const uint8_t *t, int32_t *l, uint8_t *out) {
    *l = std::min<int32_t>(std::max<int32_t>(*l, 0), kMaxText);
    std::memcpy(out, t, static_cast<size_t>(*l));
  };
  take(low, &lowLength, lowW);
  take(high, &highLength, highW);
  int32_t total = 0;
  for (char copy : {'P', 'U'}) {
    if (copy == 'U' && !qsx_has_update_part(cb)) break;
    const int which = copy == 'P' ? 0 : 1;
    uint8_t *buf = a->wordBuffer[which];
    char mode = 'G';
    for (;;) {
      if (readEntry(cb, a, which, copy, false, mode, lowW, lowLength > 0 ? lowLength : 1, "12.01") < 0) break;
      mode = 'N';
      int32_t len = load_u16le(buf + 4);
      if (len > kMaxText) len = kMaxText;
      uint8_t text[kMaxText];
      std::memcpy(text, buf + 6, static_cast<size_t>(len));
      if (compareText(text, len, highW, highLength) > 0) break;
      total += candidate(cb, a, q, text, len, sections, count, status, copy);
      if (*status == 6) return total;
    }
  }
  return total;
}

void message(Zebsyscb *cb, const char *id, int16_t severity, std::initializer_list<QSXMsgInsert> inserts) {
  (void)qsx_issue_message(kModule, cb, nullptr, id, severity, 'S', inserts);
}

} // namespace

bool qsx_has_update_part(const Zebsyscb *cb) {
  const QSXDBAR *d = cb->dbar;
  return d && (d->secondDB == '1' || d->secondDB == '2') && d->updateHighest > d->primaryHighest;
}

void qsx_lookup_area_free(Zebsyscb *cb, QSXLookupArea *area) {
  if (!area) return;
  if (area->candidates && area->candidates->work) {
    area->candidates->request = 'F';
    qsxpmr_match(cb, area->candidates);
  }
  for (void *p : {static_cast<void *>(area->wordBuffer[0]), static_cast<void *>(area->wordBuffer[1]),
                  static_cast<void *>(area->candidates), static_cast<void *>(area->stretch),
                  static_cast<void *>(area->order), static_cast<void *>(area->wordRecord),
                  static_cast<void *>(area->texts), static_cast<void *>(area->occ0),
                  static_cast<void *>(area->occ1)})
    release(cb, p);
  release(cb, area);
}

int32_t qsxsr12a_lookup_argument(Zebsyscb *cb, QSXLookupArea **areaOut, QSXLookupQuery *q,
                                 uint8_t *entry, int unitLevel, bool root, char *operandKind,
                                 int *status, const int16_t *sections, int32_t sectionCount) {
  QSXLookupArea *a = areaOf(cb, areaOut);
  g_trace_write(cb, "X0437", entry, 24, kModule, __LINE__, 128);
  *status = 0;
  char kind = static_cast<char>(entry[0]);
  // Invariant (3): an argument looked up before keeps its count.
  const bool expanded = load_u16le(entry + 20) != 0 || load_u16le(entry + 22) != 0;
  if (expanded || (kind == 'W' && entry[16] == '1' && load_u16le(entry + 18) != 0)) {
    if (expanded && operandKind) *operandKind = 'L';
    return static_cast<int32_t>(load_u32le(entry + 8));
  }
  // The text: query text + offset + start; the length end - start for a word, end otherwise.
  const int32_t offset = static_cast<int16_t>(load_u16le(entry + 24));
  const int32_t start = entry[28], end = entry[29];
  int32_t length = kind == 'W' ? end - start : end;
  const uint8_t *text = q->text + offset + start;
  if (offset < 0 || length < 0 || offset + start + length > q->textLength) length = 0;
  const bool listWord = kind == 'W' && entry[2] == 'L';
  if (listWord && !qsxdsa_table(cb, "PDIL")) {  // invariant (7)
    message(cb, "SR233", 8, {qsxMsgC(entry + 2, 1), qsxMsgC(text, static_cast<int16_t>(length))});
    store_u32le(entry + 8, 0);
    store_u32le(entry + 12, 0);
    return 0;
  }
  if (listWord && (unitLevel < 8 || q->expandListWords)) kind = 'X';
  int32_t hits = 0;
  bool lookedUp = true;
  switch (kind) {
  case 'A':
  case 'D':
    return static_cast<int32_t>(load_u32le(entry + 8));
  case 'W': {
    int16_t list = 0;
    if (length > 0 && length <= 255) {
      int found = readEntry(cb, a, 0, 'P', listWord, 'E', text, length, "12.01");
      bool inP = found >= 0;
      if (!inP && qsx_has_update_part(cb))
        found = readEntry(cb, a, 1, 'U', listWord, 'E', text, length, "12.01");
      if (found >= 0) {
        if (inP) {
          hits = buildWord(cb, a, q, listWord, true, text, length, sections, sectionCount, &list, status);
        } else {
          clearBuffer(a->wordBuffer[0]);
          filterSections(cb, a->wordBuffer[1], sections, sectionCount);
          hits = buildOccurrences(cb, a, q, &list, status);
        }
      }
    }
    store_u32le(entry + 8, static_cast<uint32_t>(hits));
    store_u32le(entry + 12, static_cast<uint32_t>(hits));
    store_u16le(entry + 18, static_cast<uint16_t>(list));
    store_u16le(entry + 22, 0);
    entry[16] = '1';
    if (root) q->rootHits = hits;
    break;
  }
  case 'M':
  case 'X':
  case 'R': {
    if (q->listCounter >= QSX_MAX_LISTS) {
      *status = 6;
      break;
    }
    store_u16le(entry + 32, static_cast<uint16_t>(++q->listCounter));
    resetStretch(cb, a);
    if (kind == 'M' && cb->dbar && cb->dbar->canFixOpen != 'Y') {
      message(cb, "SR241", 4, {qsxMsgC(cb->dbar->listKey + 2, 8)});
    } else if (kind == 'M') {
      hits = expandMask(cb, a, q, text, length, sections, sectionCount, status);
    } else if (kind == 'X') {
      hits = expandList(cb, a, q, text, length, sections, sectionCount, status);
    } else {
      int32_t hiStart = entry[30], hiEnd = entry[31];
      int32_t hiLength = hiEnd - hiStart;
      const uint8_t *high = q->text + offset + hiStart;
      if (offset + hiEnd > q->textLength || hiLength < 0) hiLength = 0;
      hits = expandRange(cb, a, q, text, length, high, hiLength, sections, sectionCount, status);
    }
    int16_t rec = 0, off = 0;
    putStretch(cb, a, q, entry, &rec, &off);
    message(cb, "SR239", 4, {qsxMsgN(entry + 4, 2), qsxMsgC(text, static_cast<int16_t>(length))});
    store_u16le(entry + 20, static_cast<uint16_t>(rec));
    store_u16le(entry + 22, static_cast<uint16_t>(off));
    store_u32le(entry + 8, static_cast<uint32_t>(hits));
    store_u32le(entry + 12, static_cast<uint32_t>(hits));
    entry[16] = '2';
    if (hits > 0 && operandKind) *operandKind = 'L';
    if (root) q->rootHits = hits;
    break;
  }
  default:
    message(cb, "SR233", 8, {qsxMsgC(entry, 1), qsxMsgC(text, static_cast<int16_t>(length))});
    lookedUp = false;
    break;
  }
  if (lookedUp) {
    message(cb, "SRL21", 0, {qsxMsgN(entry + 4, 2), qsxMsgN(entry + 8, 4)});
  }
  // Invariant (6): the list limit ends the query with its own message and return code 6.
  if (*status == 6) {
    const int16_t limit = QSX_MAX_LISTS;
    message(cb, "SR240", 6, {qsxMsgN(entry + 4, 2), qsxMsgN(&limit, 2), qsxMsgC(text, static_cast<int16_t>(length))});
    if (cb->requestBlock && cb->requestBlock->rc() < 6) cb->requestBlock->setRc(6);
  }
  return hits;
}

void qsxsr12a_finish(Zebsyscb *cb, QSXLookupArea *a, QSXLookupQuery *q) {
  if (!a) return;
  if (a->wordStarted && a->entryCount > 0) {
    writeWordRecord(cb, a);
    q->wordListWritten = true;
  }
  a->wordStarted = false;
  a->stretchCount = 0;
  if (a->candidates && a->candidates->work) {
    a->candidates->request = 'F';
    qsxpmr_match(cb, a->candidates);
  }
  // The stretch (room for the longest expansion, 270 KB) stays with the session's lookup area
  // for the next query: made and cleared anew for every query it cost more than a prefix's
  // whole expansion.
}
