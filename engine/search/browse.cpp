// The result document list "QURYDOCL": one 12-byte entry per result document, 250 entries a
// data record of 3,032 bytes, and a 60-byte header record written when the list is closed.
// "CREL" opens ('O'), fills from the query occurrence list ('P') and closes ('C') the list of
// the query being evaluated; "SOFF" frees the session's work area.
#include "engine/search/browse.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "common/base/coding.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/resultlist.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/search/ranking.h"
#include "engine/search/searchsteps.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {
const char *const kModule = "engine/search/browse.cpp";
constexpr int kHeaderSize = 60;
constexpr int kEntrySize = 12;
constexpr int kDataHeader = 32;

// The browse work area of one session.
struct BrowseArea {
  uint8_t header[kHeaderSize] = {};     // "QURYDOCL" record 0
  uint8_t data[QSX_DOCL_RECORD] = {};   // the data record being filled
  int16_t listNumber = 0;
  int16_t recordNumber = 1;             // number of the data record being filled
  int entries = 0;                      // entries in it
  bool open = false;
  char mode = ' ';
};

// Work areas by session; a session's area lives from its first "CREL" until "SOFF". Sessions
// may run on different threads.
std::mutex gMutex;
std::map<const void *, std::unique_ptr<BrowseArea>> gAreas;

const void *sessionKey(Zebsyscb *cb) {
  if (cb->currentSession) return cb->currentSession;
  if (cb->sessionCb) return cb->sessionCb;
  return cb;
}

BrowseArea *findArea(Zebsyscb *cb) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gAreas.find(sessionKey(cb));
  return it == gAreas.end() ? nullptr : it->second.get();
}

int16_t currentQuery(Zebsyscb *cb) {
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  return static_cast<int16_t>((s ? s->lastQuery : 0) + 1);
}

void startRecord(BrowseArea &a) {
  std::memset(a.data, 0, sizeof a.data);
  a.entries = 0;
}

// Writes the data record in hand (when it holds entries) and starts the next one.
void writeData(Zebsyscb *cb, BrowseArea &a) {
  qsx_list_header(a.data, a.listNumber, "QURYDOCL", a.recordNumber,
                  static_cast<uint16_t>(kDataHeader + kEntrySize * a.entries));
  store_u16le(a.data + 30, static_cast<uint16_t>(a.entries));
  if (qsxsd03_put_record(cb, a.data) > 4) g_abend_func(cb, "BR190", "10.05", kModule, __LINE__);
  store_u32le(a.header + 52, load_u32le(a.header + 52) + static_cast<uint32_t>(a.entries));
  ++a.recordNumber;
  startRecord(a);
}

// Appends one entry; `ranked` false when no document can have ranking items (the ranking data
// word is then 0 without asking).
void append(Zebsyscb *cb, BrowseArea &a, uint32_t document, uint8_t flag, bool ranked = true) {
  if (document == 0 || a.entries == QSX_DOCL_PER_RECORD) {
    if (a.entries > 0) writeData(cb, a);
    if (document == 0) return;
  }
  uint8_t *e = a.data + kDataHeader + kEntrySize * a.entries;
  store_u32le(e, document);
  // The ranking data word: the handle of the document's ranking items (0 = none).
  uint32_t ranking = 0;
  if (ranked && qsxsr_get_rank_items(cb, document, &ranking) != 0)
    g_abend_func(cb, "SV004", "10.07", kModule, __LINE__);
  store_u32le(e + 4, ranking);
  e[8] = flag;
  e[9] = e[10] = e[11] = 0;
  ++a.entries;
}

void openList(Zebsyscb *cb, BrowseArea &a) {
  uint8_t key[12];
  qsx_list_key(key, a.listNumber, "QURYDOCL", 0);
  int rc = qsxsd04_release_records(cb, key, 10);
  if (rc != 0 && rc != 4) g_abend_func(cb, "BR190", "10.03", kModule, __LINE__);
  std::memset(a.header, 0, sizeof a.header);
  qsx_list_header(a.header, a.listNumber, "QURYDOCL", 0, kHeaderSize);
  store_u32le(a.header + 56, QSX_DOCL_PER_RECORD);
  a.recordNumber = 1;
  a.open = true;
  startRecord(a);
}

void closeList(Zebsyscb *cb, BrowseArea &a) {
  if (a.entries > 0) writeData(cb, a);
  store_u16le(a.header + 28, static_cast<uint16_t>(a.recordNumber - 1));
  std::memcpy(a.header + 48, a.header + 52, 4);
  store_u16le(a.header, kHeaderSize);
  if (qsxsd03_put_record(cb, a.header) > 4) g_abend_func(cb, "BR190", "10.04", kModule, __LINE__);
  a.open = false;
}

// Appends the documents of the query occurrence list of the area's list number.
void fillList(Zebsyscb *cb, BrowseArea &a) {
  uint8_t key[12];
  qsx_list_key(key, a.listNumber, "QURYOCCL", 0);
  uint8_t r0[QSX_LIST_RECORD];
  uint8_t *buf = r0;
  int rc = qsxsd02_get_record(cb, key, &buf, sizeof r0, 24);
  store_u16le(a.header, kHeaderSize);
  // A pass whose execution wrote no occurrence list found no document.
  if (rc == 4 && qsxsd_reason(cb) == 0) return;
  if (rc != 0) g_abend_func(cb, "BR190", "10.06", kModule, __LINE__);
  // A list without slices (no directory position) holds no document.
  if (load_u16le(r0) < QSX_LIST_DATA0 || r0[32] == 'S' || load_u16le(r0 + 48) == 0) return;
  QSXPageListReader reader(cb, a.listNumber, "QURYOCCL");
  QSXPageEntry page;
  const bool ranked = qsxsr_rank_items_wanted(cb);
  while (reader.next(&page) == 0) {
    const uint32_t first = static_cast<uint32_t>(page.page) * QSX_PAGE_DOCS;
    if (page.state == '1') {
      for (uint32_t d = 0; d < QSX_PAGE_DOCS; ++d) append(cb, a, first + d, 255, ranked);
    } else if (page.state == 'X') {
      const int n = std::min(page.count + 1, QSX_PAGE_BYTES);
      // Eight bytes at a time, read as one big-endian word: its highest set bit is the lowest
      // document among them. Words without a document are passed over at once.
      for (int j = 0; j < n; j += 8) {
        uint8_t eight[8] = {};
        std::memcpy(eight, page.bytes + j, static_cast<size_t>(std::min(8, n - j)));
        uint64_t word = load_u64be(eight);
        const uint32_t base = first + 8u * static_cast<uint32_t>(j);
        while (word != 0) {
          const int lead = __builtin_clzll(word);
          word &= ~(uint64_t{1} << (63 - lead));
          append(cb, a, base + static_cast<uint32_t>(lead), 255, ranked);
        }
      }
    }
  }
}
} // namespace

int qsxbr10_append(Zebsyscb *cb, uint32_t document, uint8_t flag) {
  BrowseArea *a = findArea(cb);
  if (!a || !a->open) return 8;
  append(cb, *a, document, flag);
  return 0;
}

int qsxbr00_release_browse(Zebsyscb *cb, const char *code4, char mode) {
  g_trace_write(cb, "BR000", code4, 4, kModule, __LINE__, 0);
  if (std::memcmp(code4, "SOFF", 4) == 0) {
    std::lock_guard<std::mutex> lock(gMutex);
    gAreas.erase(sessionKey(cb));
    qsxsr_release_ranking(cb);
    g_trace_write(cb, "BR099", code4, 4, kModule, __LINE__, 0);
    return 0;
  }
  if (std::memcmp(code4, "CREL", 4) != 0) g_abend_func(cb, "BR090", nullptr, kModule, __LINE__);
  BrowseArea *a = findArea(cb);
  if (!a) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto &slot = gAreas[sessionKey(cb)];
    slot.reset(new BrowseArea());
    a = slot.get();
  }
  const int16_t list = currentQuery(cb);
  if (a->open && a->listNumber != list) a->open = false; // a list left open by a failed query
  a->listNumber = list;
  a->mode = mode;
  g_trace_write(cb, "BR100", &a->listNumber, 2, kModule, __LINE__, 0);
  if (mode == 'O') {
    openList(cb, *a);
  } else if (mode == 'C') {
    if (a->open) closeList(cb, *a);
  } else if (a->open) {
    fillList(cb, *a);
  }
  g_trace_write(cb, "BR199", &a->listNumber, 2, kModule, __LINE__, 0);
  uint8_t t[10];
  std::memcpy(t, a->header + 28, 2);
  std::memcpy(t + 2, a->header + 48, 8);
  g_trace_write(cb, "BR099", t, sizeof t, kModule, __LINE__, 0);
  return 0;
}
