// qsxac00: the index access verb ACCS / LEAV.
//
// Purpose: ACCS gives the kernel session access to one index: it sets up the dataset access
// record (cb->dbar) and, for a search access, opens the index tables, proves the copies against
// each other and builds the two document lists of the access, "ACCSOCCL" (numbers that exist)
// and "ACCSDELS" (numbers that are deleted). LEAV takes the access away again.
//
// Parameters of ACCS (request text, six tokens): access kind ('I' update, 'R' reorganisation,
// anything else search), index identifier (at most 8 characters), first active database ('A',
// 'B', '0'), second active database ('1', '2', '0'), document-id length (text, "-1"), access
// option ('G' n-gram: no dictionary tables, 'D' dictionary lists too, other standard).
//
// States: no access record; ACCS makes it ('Q' search access, 'A' update access); LEAV frees it.
// A failed ACCS leaves no access record and no open table.
//
// Search access, in this order (first failure: its message with severity 8, tables closed):
//   primary: PDIC (AC222, not with 'G'), PDOX (AC223), PDIX (AC224), PDEX (AC225); unless 'G':
//   PADX (AC230; "not found" 23 is no error), PCOX (AC230), PCAN (AC235), PFIX (AC236), with 'D'
//   PDIL (AC237); the PDOX control values 10-14, 16, 17, 20 (AC260). With an update copy the
//   same for U (AC226-AC229, AC230, AC232, AC274, AC276, AC277, values AC268 with 15 too), and
//   the update stamp must be above the primary's in byte order (AC270).
// Number ranges: without an update copy the update's highest number and stamp are the primary's;
// with one, m = the primary's highest number rounded down to a unit of 2,048 plus 2,047: an
// update highest number below m is AC240, equal to m it becomes the primary's highest number.
// Control value 17 not above 0: AC246 (severity 4), the access fails.
// Access lists (pages of 2,048 numbers, 0 to p2 - 1, p1 = primary highest / 2048 + 1,
// p2 = update highest / 2048 + 1), page-list records of the session's datasets under the
// access list number:
//   ACCSOCCL  each page all ones, exclusive-or the DOX maps of the "unused numbers" chain
//             (control value 13): pages below p1 from PDOX, from p1 on from UDOX;
//   ACCSDELS  each page all zeros, or the DOX maps of the deleted-numbers chains: without an
//             update copy PDOX at control value 12; with one UDOX at 12 below p1 and UDOX at 15
//             from p1 on. (The deleted numbers are kept as DOX chains; the id index cannot be
//             read by the DOX reader.)
// With option 'G' ACCSOCCL is not built and no list at all when the document counter is 0.
//
// Invariants:
//   (1) After a failed ACCS cb->dbar is null and no table of the session is open.
//   (2) A list page comes only from the chain of its copy's range: a chain entry outside the
//       pages it stands for is ignored.
//   (3) LEAV checks the index identifier before it closes anything, so a LEAV that names
//       another index (AC282) keeps the access usable.
//   (4) LEAV releases the lists of every query number of the session, whatever a release
//       answered for an earlier number.
//   (5) A highest document number (control value 14) is used only when the copy's tables can
//       account for every number up to it (numbersHeld); a damaged one larger than that is
//       refused with the control-value failure (AC260, AC268 for the update copy), so it never
//       sizes the access lists (256 bytes of memory per 2,048 numbers).
#include "engine/kernel/access.h"

#include <cstring>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/btidx.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/error/reqparms.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxac00";
constexpr int32_t kUnit = 2048;
constexpr uint32_t kReadEntries = 16; // slice records read per call while building a list

void message(Zebsyscb *cb, const char *id, int16_t severity) {
  (void)qsx_issue_message(kModule, cb, nullptr, id, severity, 'S', {});
}

QSXACWorkArea *workArea(Zebsyscb *cb) {
  if (!cb->acWork) {
    QSXACWorkArea *w = nullptr;
    if (qsx_get_block(cb, &w, sizeof(QSXACWorkArea), "*ACCESS WORKAREA", 'n', 0, "QSXACWA ") != 0 || !w)
      return nullptr;
    cb->acWork = w;
  }
  return cb->acWork;
}

// The request text as a scanner input.
struct Text {
  const char *p = "";
  int32_t n = 0;
};
Text textOf(Zebsyscb *cb) {
  Text t;
  if (ReqParms *d = cb->dataArea) {
    t.p = d->text;
    t.n = d->length;
    if (t.n > static_cast<int32_t>(sizeof d->text)) t.n = static_cast<int32_t>(sizeof d->text);
  }
  return t;
}

// The next blank-separated token (empty at the end).
std::string nextToken(const Text &t, int32_t *at) {
  while (*at < t.n && (t.p[*at] == ' ' || t.p[*at] == 0)) ++*at;
  int32_t start = *at;
  while (*at < t.n && t.p[*at] != ' ' && t.p[*at] != 0) ++*at;
  return std::string(t.p + start, static_cast<size_t>(*at - start));
}

void padded8(const std::string &s, char out[8]) {
  std::memset(out, ' ', 8);
  std::memcpy(out, s.data(), s.size() < 8 ? s.size() : 8);
}

void closeAll(Zebsyscb *cb) {
  uint8_t r = 0;
  qsxdsa03_close_table(cb, &r);
}

// Opens one table for reading; false after its message (23 taken as success when allowed).
bool openRead(Zebsyscb *cb, const char *tag, const char *failId, bool missingOk = false) {
  uint8_t r = 0;
  qsxdsa01_open_table(cb, tag, &r, 'R');
  if (r == 0 || (missingOk && r == 23)) return true;
  message(cb, failId, 8);
  return false;
}

// One page list under construction: every page of [0, pages) with its map.
struct PageMaps {
  std::vector<uint8_t> maps; // pages x 256
  explicit PageMaps(int32_t pages, uint8_t fill) : maps(static_cast<size_t>(pages) * 256, fill) {}
};

// Reads the chain at `address` of a DOX copy and combines the maps of pages [from, to) into
// `out` (xor: exclusive or, else taken unchanged). False after AC099 (severity 8).
bool readChain(Zebsyscb *cb, const char *tag, int32_t address, int32_t from, int32_t to, bool xorIn,
               PageMaps *out, QSXKBlockHeader *area) {
  if (address == -1 || from >= to) return true;
  QSXReadOption opts[] = {{2, 0}, {3, 0}, {4, 1}, {99, 0}};
  char cont = 'N';
  for (;;) {
    int rc = 0;
    qsxdsa15_read_dox(cb, tag, &rc, address, cont, area, opts);
    if (rc > 4) {
      message(cb, "AC099", 8);
      return false;
    }
    const uint8_t *e = reinterpret_cast<const uint8_t *>(area) + QSX_BLOCK_DATA;
    for (uint32_t i = 0; i < area->count; ++i, e += QSX_DOX_ENTRY) {
      uint32_t page = load_u32le(e);
      if (page < static_cast<uint32_t>(from) || page >= static_cast<uint32_t>(to)) continue; // invariant (2)
      uint8_t *m = out->maps.data() + static_cast<size_t>(page) * 256;
      if (xorIn) qsx_map_xor(m, e + 8);
      else std::memcpy(m, e + 8, 256);
    }
    if (rc == 0) return true;
    cont = 'Y';
  }
}

// Writes a page list; aborts with AC200 and `second` when a record put answers above 4.
void writeList(Zebsyscb *cb, const char *name, const PageMaps &pm, int32_t pages, const char *second) {
  QSXDBAR *d = cb->dbar;
  QSXPageListWriter w(d->accessListNumber, name, reinterpret_cast<const char *>(d->listKey + 2));
  for (int32_t p = 0; p < pages; ++p) (void)w.addPage(p, pm.maps.data() + static_cast<size_t>(p) * 256);
  int rc = w.write(cb);
  if (QSXACWorkArea *a = cb->acWork) {
    a->lastRc = static_cast<uint8_t>(rc);
    a->lastReason = static_cast<uint8_t>(qsxsd_reason(cb));
  }
  if (rc > 4) g_abend_func(cb, "AC200", second, kModule, __LINE__);
}

// The most document numbers the occurrence and number tables of a copy can account for
// (invariant (5)): every number up to the highest either has a document, with an entry in the
// number index (DIX, at least 10 bytes each), or is unused and has its bit in a map of the
// occurrence table (DOX, at most 8 numbers a byte). -1 when a size cannot be had.
int64_t numbersHeld(Zebsyscb *cb, const char *dox, const char *dix) {
  const QSXTableControl *o = qsxdsa_table(cb, dox), *x = qsxdsa_table(cb, dix);
  const int64_t doxBytes = o ? qsxbtidx_data_size(o->rq) : -1;
  const int64_t dixBytes = x ? qsxbtidx_data_size(x->rq) : -1;
  if (doxBytes < 0 || dixBytes < 0) return -1;
  return 8 * doxBytes + dixBytes / 10;
}

// The search access steps after the record set-up. 0 on success, else the failure is reported.
int searchAccess(Zebsyscb *cb, QSXACWorkArea *a) {
  QSXDBAR *d = cb->dbar;
  const bool g = a->option == 'G', dil = a->option == 'D';
  uint8_t work10[8];
  // Primary copy.
  if (!g && !openRead(cb, "PDIC", "AC222")) return 8;
  if (!openRead(cb, "PDOX", "AC223") || !openRead(cb, "PDIX", "AC224") || !openRead(cb, "PDEX", "AC225"))
    return 8;
  if (!g) {
    if (!openRead(cb, "PADX", "AC230", true)) return 8;
    if (d->coxUsed == 'Y' && !openRead(cb, "PCOX", "AC230")) return 8;
    d->canFixOpen = 'Y';
    if (!openRead(cb, "PCAN", "AC235") || !openRead(cb, "PFIX", "AC236")) return 8;
    if (dil && !openRead(cb, "PDIL", "AC237")) return 8;
  }
  int rc = 0;
  uint32_t highest = 0, v17 = 0, v20 = 0, v12 = 0, v13 = 0;
  uint16_t v16 = 0;
  qsxdsa19_get_values(cb, "PDOX", &rc,
                      {{10, work10}, {11, d->primaryStamp}, {12, &v12}, {13, &v13}, {14, &highest},
                       {16, &v16}, {17, &v17}, {20, &v20}, {99, nullptr}});
  if (rc != 0) {
    message(cb, "AC260", 8);
    return 8;
  }
  const int64_t primaryHeld = numbersHeld(cb, "PDOX", "PDIX");
  if (primaryHeld < 0 || static_cast<int64_t>(highest) + 1 > primaryHeld) { // invariant (5)
    message(cb, "AC260", 8);
    return 8;
  }
  d->primaryHighest = static_cast<int32_t>(highest);
  d->cv16 = static_cast<int16_t>(v16);
  d->cv17 = static_cast<int32_t>(v17);
  a->primary12 = static_cast<int32_t>(v12);
  a->primary13 = static_cast<int32_t>(v13);
  uint32_t counter = v20;
  // Update copy.
  if (d->secondDB != '0') {
    if (!g && !openRead(cb, "UDIC", "AC226")) return 8;
    if (!openRead(cb, "UDOX", "AC227") || !openRead(cb, "UDIX", "AC228") || !openRead(cb, "UDEX", "AC229"))
      return 8;
    if (!g) {
      if (!openRead(cb, "UADX", "AC230", true)) return 8;
      if (d->coxUsed == 'Y' && !openRead(cb, "UCOX", "AC232")) return 8;
      if (d->canFixOpen == 'Y' && (!openRead(cb, "UCAN", "AC274") || !openRead(cb, "UFIX", "AC276"))) return 8;
      if (dil && !openRead(cb, "UDIL", "AC277")) return 8;
    }
    uint32_t u14 = 0, u15 = 0;
    qsxdsa19_get_values(cb, "UDOX", &rc,
                        {{10, work10}, {11, d->updateStamp}, {12, &v12}, {13, &v13}, {14, &u14},
                         {15, &u15}, {16, &v16}, {17, &v17}, {20, &v20}, {99, nullptr}});
    if (rc != 0) {
      message(cb, "AC268", 8);
      return 8;
    }
    const int64_t updateHeld = numbersHeld(cb, "UDOX", "UDIX");
    if (updateHeld < 0 || static_cast<int64_t>(u14) + 1 > primaryHeld + updateHeld) { // invariant (5)
      message(cb, "AC268", 8);
      return 8;
    }
    d->updateHighest = static_cast<int32_t>(u14);
    d->cv16 = static_cast<int16_t>(v16);
    d->cv17 = static_cast<int32_t>(v17);
    a->update12 = static_cast<int32_t>(v12);
    a->update13 = static_cast<int32_t>(v13);
    a->update15 = static_cast<int32_t>(u15);
    counter = v20;
    // Copy stamps are UTC packed digits: byte order is time order.
    if (std::memcmp(d->updateStamp, d->primaryStamp, 8) <= 0) {
      message(cb, "AC270", 8);
      return 8;
    }
  }
  cb->documentCounter = static_cast<int32_t>(counter);
  if (g) cb->limSelection += static_cast<int32_t>(counter);
  // Number ranges.
  if (d->secondDB == '0') {
    d->updateHighest = d->primaryHighest;
    std::memcpy(d->updateStamp, d->primaryStamp, 8);
  } else {
    int32_t m = d->primaryHighest / kUnit * kUnit + (kUnit - 1);
    if (d->updateHighest < m) {
      message(cb, "AC240", 8);
      return 8;
    }
    if (d->updateHighest == m) d->updateHighest = d->primaryHighest;
  }
  if (d->cv17 <= 0) {
    message(cb, "AC246", 4);
    return 4;
  }
  // Access lists.
  if (g && counter == 0) return 0;
  if (d->primaryHighest < 0 || d->updateHighest < d->primaryHighest) {
    message(cb, "AC240", 8);
    return 8;
  }
  const int32_t p1 = d->primaryHighest / kUnit + 1, p2 = d->updateHighest / kUnit + 1;
  if (p2 > static_cast<int32_t>(QSX_DOX_MAX_SLICE) + 1) { // beyond every slice a list can name
    message(cb, "AC240", 8);
    return 8;
  }
  QSXKBlockHeader *area = nullptr;
  if (qsx_get_block(cb, &area, QSX_BLOCK_DATA + kReadEntries * QSX_DOX_ENTRY, "*ACCESS LISTREAD", 'n', 1,
                    "QSXAOCCL") != 0 || !area)
    g_abend_func(cb, "NEW01", nullptr, kModule, __LINE__);
  const bool update = d->secondDB != '0';
  bool ok = true;
  if (!g) {
    PageMaps occl(p2, 0xFF);
    ok = readChain(cb, "PDOX", a->primary13, 0, p1, true, &occl, area) &&
         (!update || readChain(cb, "UDOX", a->update13, p1, p2, true, &occl, area));
    if (ok) writeList(cb, "ACCSOCCL", occl, p2, "AC202");
  }
  if (ok) {
    PageMaps dels(p2, 0);
    ok = update ? readChain(cb, "UDOX", a->update12, 0, p1, false, &dels, area) &&
                      readChain(cb, "UDOX", a->update15, p1, p2, false, &dels, area)
                : readChain(cb, "PDOX", a->primary12, 0, p2, false, &dels, area);
    if (ok) writeList(cb, "ACCSDELS", dels, p2, "AC203");
  }
  g_free(cb, area);
  return ok ? 0 : 8;
}

// Releases a list (all its records) of the session's datasets; the result goes to the work area.
void releaseList(Zebsyscb *cb, QSXACWorkArea *a, int16_t listNumber, const char *name8) {
  uint8_t key[12];
  qsx_list_key(key, listNumber, name8, 0);
  int rc = qsxsd04_release_records(cb, key, 10);
  a->lastRc = static_cast<uint8_t>(rc);
  a->lastReason = static_cast<uint8_t>(qsxsd_reason(cb));
}

void access(Zebsyscb *cb) {
  QSXACWorkArea *a = workArea(cb);
  if (!a) g_abend_func(cb, "NEW01", nullptr, kModule, __LINE__);
  Text t = textOf(cb);
  int32_t at = 0;
  std::string kind = nextToken(t, &at), id = nextToken(t, &at), first = nextToken(t, &at),
              second = nextToken(t, &at), length = nextToken(t, &at), option = nextToken(t, &at);
  a->kind = kind.empty() ? 'S' : kind[0];
  padded8(id, a->indexId);
  // A database letter outside its set is read as '0' (no such copy).
  a->firstDB = first == "A" || first == "B" ? first[0] : '0';
  a->secondDB = second == "1" || second == "2" ? second[0] : '0';
  a->docIdLength = length.empty() ? -1 : (length[0] == '-' ? -qsx_parse_digits(length.c_str() + 1)
                                                         : qsx_parse_digits(length.c_str()));
  a->option = option.empty() ? 'Y' : option[0];
  a->primary12 = a->primary13 = a->update12 = a->update13 = a->update15 = -1;

  if (cb->dbar) { // an earlier access is given up
    closeAll(cb);
    qsx_dbar_free(cb);
  }
  if (qsx_dbar_create(cb, a->indexId) != 0) g_abend_func(cb, "NEW01", nullptr, kModule, __LINE__);
  QSXDBAR *d = cb->dbar;
  d->accessState = 'Q';
  d->firstDB = a->firstDB;
  d->secondDB = a->secondDB;
  d->docIdLength = static_cast<int16_t>(a->docIdLength);
  d->coxUsed = 'Y';
  d->canFixOpen = 0;
  if (a->kind == 'I' || a->kind == 'R') {
    d->accessState = 'A';
    return;
  }
  int rc = 0;
  try {
    rc = searchAccess(cb, a);
  } catch (...) {
    closeAll(cb); // invariant (1)
    qsx_dbar_free(cb);
    throw;
  }
  if (rc != 0 || cb->requestBlock->rc() != 0) {
    closeAll(cb);
    qsx_dbar_free(cb);
  }
}

void leave(Zebsyscb *cb) {
  QSXDBAR *d = cb->dbar;
  if (!d) return;
  QSXACWorkArea *a = workArea(cb);
  if (!a) g_abend_func(cb, "NEW01", nullptr, kModule, __LINE__);
  Text t = textOf(cb);
  int32_t at = 0;
  char id[8];
  padded8(nextToken(t, &at), id);
  if (std::memcmp(id, d->listKey + 2, 8) != 0) { // invariant (3)
    message(cb, "AC282", 8);
    return;
  }
  uint8_t r = 0;
  qsxdsa03_close_table(cb, &r);
  if (r != 0) message(cb, "AC286", 4);
  if (QSXSESCB *s = cb->sessionCb) {
    static const char *const kLists[] = {"QURESULT", "QURYTEXT", "QURYOCCL", "QURYDOCL", "QUARGUML", "QURWORDL"};
    for (int16_t q = 1; q <= s->lastQuery; ++q) // invariant (4)
      for (const char *name : kLists) releaseList(cb, a, q, name);
    s->lastQuery = 0;
  }
  releaseList(cb, a, d->accessListNumber, "ACCSOCCL");
  releaseList(cb, a, d->accessListNumber, "ACCSDELS");
  qsx_dbar_free(cb);
}

void traceCode(Zebsyscb *cb, const char *id) {
  const char *code = cb->requestBlock ? cb->requestBlock->code() : "    ";
  g_trace_write(cb, id, code, 4, kModule, __LINE__, id[4] == 'A' ? 0 : 255);
}

} // namespace

int qsxac00_access(Zebsyscb *cb) {
  const char *code = cb->requestBlock ? cb->requestBlock->code() : "    ";
  if (std::memcmp(code, "AC", 2) == 0) {
    traceCode(cb, "X032A");
    access(cb);
    traceCode(cb, "X032F");
  } else if (std::memcmp(code, "LE", 2) == 0) {
    traceCode(cb, "X033A");
    leave(cb);
    traceCode(cb, "X033F");
  } else if (std::memcmp(code, "SI", 2) == 0) {
    traceCode(cb, "X031A");
    traceCode(cb, "X031F");
  } else if (std::memcmp(code, "SO", 2) == 0) {
    traceCode(cb, "X034A");
    traceCode(cb, "X034F");
  } else {
    g_abend_func(cb, "AC250", nullptr, kModule, __LINE__);
  }
  return 0;
}
