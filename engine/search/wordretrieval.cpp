// Word retrieval GETW, GETX, GETY (module qsxsr20).
//
// Purpose: after a query was set up, tell the caller which index words each numbered query term
// matched and how often. GETW n copies the matched words of term n with their texts, GETX n their
// hit counts, GETY n does what GETW does for argument number n. The number is the value of the
// decimal digits of the data area ("a1b2" is 12); the data are outside input and are read only up
// to their length.
//
// Design and states. The retrieval block (one per session) keeps the number wanted and, while a
// copy is interrupted, the word-list position and the words still to deliver. A copy that fills
// the output area ends with return code 4, the continuation flag and the request's own code as
// the session continuation code ("GETW", "GETX" or "GETY"); the next call of the same request
// without text continues it (copyWords from the stored position). A call with text starts over.
//
// Invariants:
// (1) Nothing is read outside a list record's used length: word-list positions and entries are
//     checked against the record before use, and a text that does not lie inside its record ends
//     the copy as if the list ended.
// (2) The output never passes the request block's output capacity, nor what its 16-bit signed
//     length word and the items' 16-bit text offsets can state (32,767 bytes): a larger output
//     would be labelled shorter than it is, and whoever reads or clears it by its length would
//     miss the rest. Words past that bound come with the continuation.
//
// Layout of the output: wordretrieval.h. Lists read: "QUARGUML" (36-byte argument entries from
// offset 34; term number at 34, argument number at 4), "QURWORDL" (wordlookup.h).
#include "engine/search/wordretrieval.h"

#include <cstring>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/search/searchsteps.h"
#include "engine/search/wordlookup.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/error/reqparms.h"

namespace {

const char kModule[] = "qsxsr20";
constexpr int kArgEntry = 36;
constexpr int kArgFirst = 34;
// The most output the length word (int16, from the length word on) can state.
constexpr uint32_t kMaxOutput = 0x7FFF;

struct Request {
  Zebsyscb *cb;
  QSXWordRetrieval *b;
  Wubsreqb *rb;
  uint8_t *out;         // the output, from its length word
  int32_t capacity;     // bytes the output may take
  std::vector<uint8_t> arg;    // the argument list record in hand
  std::vector<uint8_t> word;   // the word list record in hand
  int16_t argSeq = -1;
  int16_t wordSeq = -1;
  char code;            // 'W', 'X', 'Y'
};

bool readRecord(Zebsyscb *cb, int16_t list, const char *name, int16_t seq, std::vector<uint8_t> &buf) {
  uint8_t key[12];
  qsx_list_key(key, list, name, seq);
  uint8_t *p = buf.data();
  int rc = qsxsd02_get_record(cb, key, &p, static_cast<uint16_t>(buf.size()), 24);
  if (rc > 4 || (rc == 4 && qsxsd_reason(cb) != 0)) return false;
  uint16_t used = load_u16le(buf.data());
  return used >= 20 && used <= buf.size();
}

void argRecord(Request &r, int16_t seq, const char *point) {
  if (r.argSeq == seq) return;
  if (!readRecord(r.cb, r.b->queryList, "QUARGUML", seq, r.arg))
    g_abend_func(r.cb, "SR731", point, kModule, __LINE__);
  r.argSeq = seq;
}
bool wordRecord(Request &r, int16_t seq) {
  if (r.wordSeq == seq) return true;
  if (!readRecord(r.cb, r.b->queryList, "QURWORDL", seq, r.word)) return false;
  r.wordSeq = seq;
  return true;
}

// Finds the argument entry whose term number (GETW, GETX) or argument number (GETY) is wanted;
// answers its offset in r.arg. SR732 when none carries it.
int findArgument(Request &r, int16_t records) {
  const int field = r.code == 'Y' ? 4 : 34;
  for (int16_t seq = 0; seq <= records; ++seq) {
    argRecord(r, seq, "20.06");
    const int used = load_u16le(r.arg.data());
    for (int at = kArgFirst; at + kArgEntry <= used; at += kArgEntry)
      if (static_cast<int16_t>(load_u16le(r.arg.data() + at + field)) == r.b->wanted) return at;
  }
  g_abend_func(r.cb, "SR732", nullptr, kModule, __LINE__);
}

void setHeader(Request &r, int32_t items, int32_t textBytes) {
  store_u16le(r.out, static_cast<uint16_t>(QSX_GETW_HEADER + QSX_GETW_ITEM * items + textBytes));
  store_u16le(r.out + 2, static_cast<uint16_t>(r.b->queryList));
  store_u32le(r.out + 4, static_cast<uint32_t>(items));
  r.out[8] = static_cast<uint8_t>(r.b->outLetter);
  r.out[9] = static_cast<uint8_t>(r.b->state);
  store_u16le(r.out + 10, static_cast<uint16_t>(r.b->words));
  store_u16le(r.out + 12, static_cast<uint16_t>(items));
  store_u16le(r.out + 14, static_cast<uint16_t>(r.b->remaining));
}

void interrupt(Request &r, int16_t record, int16_t offset) {
  r.rb->setRc(4);
  r.rb->bytes[Wubsreqb::kContinue] = Wubsreqb::kContinues;
  // Each request continues under its own code, since the dispatcher drops a continuation code
  // that another request code meets.
  QSXSESCB *s = r.cb->currentSession ? r.cb->currentSession : r.cb->sessionCb;
  if (s) std::memcpy(s->contCode, r.rb->code(), 4);
  r.b->continueRecord = record;
  r.b->continueOffset = offset;
  r.b->kind = r.code;
}

// Copies word entries from the stored position: with texts (GETW, GETY) or as hit counts (GETX).
void copyWords(Request &r) {
  const bool texts = r.code != 'X';
  int16_t rec = r.b->continueRecord, off = r.b->continueOffset;
  int32_t items = 0, textBytes = 0;
  const int32_t textRoom = texts ? r.capacity * 2 / 3 : 0;
  std::vector<uint8_t> textBuf(static_cast<size_t>(textRoom > 0 ? textRoom : 1));
  std::vector<int16_t> textOffsets;
  bool stopped = false;
  while (r.b->remaining > 0) {
    if (!wordRecord(r, rec)) break;
    const uint8_t *w = r.word.data();
    const int used = load_u16le(w);
    const int entriesEnd = load_u16le(w + 32);
    if (entriesEnd > used || entriesEnd < QSX_WORDL_HEADER) break;
    if (off + QSX_WORDL_ENTRY > entriesEnd) {
      // Past this record's entries: the next record starts its entries at 36.
      ++rec;
      off = QSX_WORDL_HEADER;
      continue;
    }
    const uint8_t *e = w + off;
    if (e[0] != 'W') {  // an argument entry of another argument: the stretch ended
      break;
    }
    const int len = e[1];
    const int textAt = entriesEnd + load_u16le(e + 2);
    if (texts && textAt + len > used) break;  // invariant (1)
    const int32_t need = QSX_GETW_HEADER + QSX_GETW_ITEM * (items + 1) + textBytes + (texts ? len : 0);
    if (need > r.capacity || (texts && textBytes + len > textRoom)) {
      interrupt(r, rec, off);
      stopped = true;
      break;
    }
    uint8_t *item = r.out + QSX_GETW_HEADER + QSX_GETW_ITEM * items;
    std::memset(item, 0, QSX_GETW_ITEM);
    store_u16le(item, load_u16le(e + 16));
    if (texts) {
      item[2] = e[12];
      store_u16le(item + 6, static_cast<uint16_t>(len));
      store_u32le(item + 8, load_u32le(e + 4));
      std::memcpy(textBuf.data() + textBytes, w + textAt, static_cast<size_t>(len));
      textOffsets.push_back(static_cast<int16_t>(textBytes));
      textBytes += len;
    } else {
      store_u32le(item + 8, load_u32le(e + 8));
    }
    ++items;
    --r.b->remaining;
    off = static_cast<int16_t>(off + QSX_WORDL_ENTRY);
  }
  if (!stopped) r.b->remaining = 0;
  // The texts follow the items; each item gets its text's offset from the output's start.
  const int32_t textStart = QSX_GETW_HEADER + QSX_GETW_ITEM * items;
  if (texts && textBytes > 0) {
    std::memcpy(r.out + textStart, textBuf.data(), static_cast<size_t>(textBytes));
    for (int32_t i = 0; i < items; ++i)
      store_u16le(r.out + QSX_GETW_HEADER + QSX_GETW_ITEM * i + 4,
                  static_cast<uint16_t>(textStart + textOffsets[static_cast<size_t>(i)]));
  }
  r.b->items = static_cast<int16_t>(items);
  setHeader(r, items, texts ? textBytes : 0);
}

void start(Request &r, int16_t records) {
  QSXWordRetrieval *b = r.b;
  int at = findArgument(r, records);
  const uint8_t *e = r.arg.data() + at;
  const char letter = static_cast<char>(e[2]);
  b->outLetter = r.code == 'W' ? (letter == 'C' || letter == 'L' ? letter : ' ') : ' ';
  b->letter[0] = letter;
  b->state = static_cast<char>(e[16]);
  const char kind = static_cast<char>(e[0]);
  if (r.code != 'W' && (kind == 'W' || kind == 'A') && letter != 'L') {
    b->outLetter = 'A';
    b->words = 1;
    b->remaining = 0;
    uint8_t *item = r.out + QSX_GETW_HEADER;
    std::memset(item, 0, QSX_GETW_ITEM);
    std::memcpy(item, e + 34, 2);
    std::memcpy(item + 8, e + 8, 4);
    b->items = 1;
    setHeader(r, 1, 0);
    return;
  }
  const int16_t rec = static_cast<int16_t>(load_u16le(e + 20)), off = static_cast<int16_t>(load_u16le(e + 22));
  if (rec == 0 && off == 0) {
    setHeader(r, 0, 0);
    return;
  }
  if (!wordRecord(r, rec)) g_abend_func(r.cb, "SR731", "20.05", kModule, __LINE__);
  const int used = load_u16le(r.word.data());
  if (off < QSX_WORDL_HEADER || off + QSX_WORDL_ENTRY > used) g_abend_func(r.cb, "SR731", "20.05", kModule, __LINE__);
  b->words = static_cast<int16_t>(load_u16le(r.word.data() + off + 4));
  if (b->words < 0) b->words = 0;
  b->remaining = b->words;
  b->continueRecord = rec;
  b->continueOffset = static_cast<int16_t>(off + QSX_WORDL_ENTRY);
  if (b->words == 0) {
    setHeader(r, 0, 0);
    return;
  }
  copyWords(r);
}

} // namespace

int32_t qsxsr20_digits(const char *text, int32_t length) {
  int64_t v = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') continue;
    v = v * 10 + (text[i] - '0');
    if (v > 0x7FFFFFFF) return -1;
  }
  return static_cast<int32_t>(v);
}

void qsxsr20_retrieve(Zebsyscb *cb, QSXWordRetrieval **block, int16_t queryList, bool queryReady) {
  Wubsreqb *rb = cb->requestBlock;
  if (!*block) {
    void *p = nullptr;
    if (g_eye_get_stor(cb, &p, "QSXSR20B", 1, sizeof(QSXWordRetrieval)) != 0 || !p)
      g_abend_func(cb, "SR730", "20.01", kModule, __LINE__);
    *block = static_cast<QSXWordRetrieval *>(p);
  }
  QSXWordRetrieval *b = *block;
  // A continuation is consumed by this call; an interrupted copy sets it again.
  QSXSESCB *session = cb->currentSession ? cb->currentSession : cb->sessionCb;
  const bool continuing = session && std::memcmp(session->contCode, rb->code(), 4) == 0;
  if (session) std::memset(session->contCode, ' ', 4);
  if (!queryReady) g_abend_func(cb, "SR730", "20.20", kModule, __LINE__);
  char code;
  if (rb->isCode("GETW")) code = 'W';
  else if (rb->isCode("GETX")) code = 'X';
  else if (rb->isCode("GETY")) code = 'Y';
  else g_abend_func(cb, "SR730", "20.21", kModule, __LINE__);
  Request r;
  r.cb = cb;
  r.b = b;
  r.rb = rb;
  r.code = code;
  r.out = rb->bytes + Wubsreqb::kOutLength;
  uint32_t cap = rb->capacity();
  if (cap > Wubsreqb::kSize - Wubsreqb::kOutLength) cap = Wubsreqb::kSize - Wubsreqb::kOutLength;
  if (cap > kMaxOutput) cap = kMaxOutput; // invariant (2)
  r.capacity = static_cast<int32_t>(cap);
  if (r.capacity < QSX_GETW_HEADER + QSX_GETW_ITEM) g_abend_func(cb, "SR730", "20.03", kModule, __LINE__);
  r.arg.assign(1024, 0);
  r.word.assign(QSX_WORDL_MIN_RECORD, 0);
  std::memset(r.out, 0, QSX_GETW_HEADER);
  rb->bytes[Wubsreqb::kContinue] = 0;
  const ReqParms *dp = cb->dataArea;
  const bool hasText = dp && dp->length > 0;
  b->queryList = queryList;
  // Record 0 of the argument list gives the number of its records.
  r.arg.assign(1024, 0);
  argRecord(r, 0, "20.04");
  const int16_t records = static_cast<int16_t>(load_u16le(r.arg.data() + 28));
  if (hasText) {
    const int32_t limit = static_cast<int32_t>(ReqParms::textSize);
    int32_t n = qsxsr20_digits(dp->text, dp->length > limit ? limit : static_cast<int32_t>(dp->length));
    b->wanted = static_cast<int16_t>(n < 0 || n > 0x7FFF ? -1 : n);
    b->remaining = 0;
    b->words = 0;
    b->items = 0;
    b->outLetter = ' ';
    b->state = ' ';
    b->letter[0] = b->letter[1] = ' ';
  } else if (!(continuing && b->remaining > 0 && b->kind == code) && code == 'Y') {
    b->wanted = static_cast<int16_t>(b->wanted + 1);
    b->remaining = 0;
  }
  if (!hasText && continuing && b->remaining > 0 && b->kind == code) {
    copyWords(r);
    return;
  }
  b->remaining = 0;
  start(r, records);
}

// GETW, GETX and GETY as search control dispatches them: the query is the one of QURESULT (or
// the session's last completed one); the number wanted, the letter and word count of the
// argument found and an interrupted copy's position are mirrored in the search control block.
int qsxsr20_get_words(Zebsyscb *cb) {
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  QSXSearchControl *sc = s ? s->searchControl : nullptr;
  if (!sc) g_abend_func(cb, "SR730", "20.20", kModule, __LINE__);
  const int16_t list = sc->quresult ? static_cast<int16_t>(load_u16le(sc->quresult + 8)) : s->lastQuery;
  const bool ready = sc->phase == 'Q' || (sc->phase == 'M' && s->lastQuery > 0);
  qsxsr20_retrieve(cb, &cb->wordRetrieval, list, ready);
  QSXWordRetrieval *b = cb->wordRetrieval;
  sc->field154 = b->wanted;
  sc->lastOperator[0] = b->letter[0];
  sc->wordsFound = b->words;
  sc->getwRecord = b->continueRecord;
  sc->getwOffset = b->continueOffset;
  return 0;
}
