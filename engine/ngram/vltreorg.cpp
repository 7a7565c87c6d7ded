// QSXIRDDD: the deleted-document collection of an n-gram index's reorganisation
// (QSXVLTEngine::reorgDeleteDocument) and its number list QSXVLTdelDocNums.
//
// Purpose: the storage kernel only marks a deleted or replaced document in its deleted-document
// lists; the n-gram indexes still hold it. During a reorganisation the document-list phase
// publishes the main list ("WUBPDLU ") and the update list ("WUBUDLU ") as unit records of the
// session datasets; this step reads both, collects every marked number and removes those
// documents from the n-gram indexes in one call.
//
// Byte layout read (the unit record of the document-list phase, 284 bytes, little-endian):
//   0 u16 record length 284; 8 list name (8 bytes); 16 u32 block number b; 20 u32 the DLU's own
//   unit number (= b); 24 u32 (not used here); 28 256-byte bit map: byte i, mask 0x80 down to
//   0x01, stands for document b x 2048 + 8 i + k (k 0 for 0x80 up to 7 for 0x01).
//
// Invariants:
//   (1) A record is used only when its length is 284, its name is the list's, its block number is
//       at or above the one asked for (the read takes the first record at or above the key) and
//       below 2^21 (so every number fits 32 bits), and its DLU carries the same unit. Any other
//       record ends its list.
//   (2) The bit of document 0 is never looked at; the update list's records are scanned whole.
//   (3) The engine gets every number once, in ascending order, in one call; with no number it is
//       not called.
//   (4) The work buffer is freed on every path.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/sdataset.h"
#include "engine/ngram/vltengine.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "QSXIRDDD";
constexpr uint32_t kRecord = 284;
constexpr uint32_t kName = 8;
constexpr uint32_t kBlock = 16;
constexpr uint32_t kUnit = 20;
constexpr uint32_t kMap = 28;
constexpr uint32_t kMapBytes = 256;
constexpr uint32_t kDocsPerBlock = 2048;
constexpr uint32_t kBlockLimit = 1u << 21; // b x 2048 + 2047 within 32 bits
static_assert(kMap + kMapBytes <= kRecord, "the map lies inside the record");

void tracePoint(Zebsyscb *cb, const char *id, int line) { g_trace_write(cb, id, nullptr, 0, kModule, line, 0); }

// One list read block by block: the current record and the block number asked for next.
struct ListReader {
  QSXVLTReorgRequest &request;
  const char *name;
  uint8_t *area;
  uint32_t block = 0;

  // Reads block `block` into the area: 1 a usable record, 0 the list ended, -1 a failure (its
  // return code in `rc`).
  int next(int &rc) {
    uint8_t key[12];
    std::memcpy(key, name, 8);
    store_u32le(key + 8, block);
    rc = request.read(key, area);
    if (request.workRecord) request.workRecord[1] = static_cast<uint8_t>(request.cb ? qsxsd_reason(request.cb) : 0);
    if (rc > 4) return -1;
    if (rc == 4) return 0;
    // Invariant (1).
    const uint32_t b = load_u32le(area + kBlock);
    if (load_u16le(area) != kRecord || std::memcmp(area + kName, name, 8) != 0 || b < block ||
        b >= kBlockLimit || load_u32le(area + kUnit) != b)
      return 0;
    block = b;
    return 1;
  }

  // Adds the number of every set bit of the current record, from document `first` of the block.
  void collect(QSXVLTdelDocNums &numbers, uint32_t first) const {
    const uint8_t *map = area + kMap;
    for (uint32_t d = first; d < kDocsPerBlock; ++d)
      if (map[d >> 3] & (0x80u >> (d & 7))) numbers.add(block * kDocsPerBlock + d);
  }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXVLTdelDocNums

QSXVLTdelDocNums::QSXVLTdelDocNums() {
  numbers_ = new (std::nothrow) uint32_t[50];
  if (!numbers_) QSX_OUT_OF_STORAGE(kModule, "QSXVLTdelDocNums::QSXVLTdelDocNums()");
  next_ = numbers_;
  free_ = 50;
}

QSXVLTdelDocNums::~QSXVLTdelDocNums() { delete[] numbers_; }

void QSXVLTdelDocNums::add(uint32_t number) {
  if (free_ == 0) {
    uint32_t *bigger = new (std::nothrow) uint32_t[count_ + 50];
    if (!bigger) QSX_OUT_OF_STORAGE(kModule, "QSXVLTdelDocNums::add(uint32_t)");
    if (count_) std::memcpy(bigger, numbers_, count_ * sizeof(uint32_t));
    delete[] numbers_;
    numbers_ = bigger;
    next_ = numbers_ + count_;
    free_ = 50;
  }
  *next_++ = number;
  ++count_;
  --free_;
}

void QSXVLTdelDocNums::makeUnique() {
  std::sort(numbers_, numbers_ + count_);
  uint32_t *end = std::unique(numbers_, numbers_ + count_);
  const uint32_t kept = static_cast<uint32_t>(end - numbers_);
  free_ += count_ - kept;
  count_ = kept;
  next_ = numbers_ + count_;
}

// ---------------------------------------------------------------------------------------------
// The collection

int QSXVLTEngine::reorgDeleteDocument() {
  QSXVLTReorgRequest request;
  request.cb = serviceCb_ ? serviceCb_ : get_syscb();
  Zebsyscb *cb = request.cb;
  request.read = [cb](const uint8_t key[12], uint8_t *record) {
    uint8_t *to = record;
    return qsxsd02_get_record(cb, key, &to, static_cast<uint16_t>(kRecord), 20);
  };
  char reason[6] = {' ', ' ', ' ', ' ', ' ', 0};
  const int rc = reorgDeleteDocument(request, reason);
  if (rc != 0) {
    char l[8];
    std::snprintf(l, sizeof l, "%5d", __LINE__);
    QSX_THROW(kModule, "QSXVLTEngine::reorgDeleteDocument()", reasexc::getExcID(reason), kModule, l);
  }
  return 0;
}

int QSXVLTEngine::reorgDeleteDocument(QSXVLTReorgRequest &request, char reason[5]) {
  QSXFunctionTrace trace(27, 1, "reorgDeleteDocument");
  tracePoint(request.cb, "RI600", __LINE__);
  QSXVLTdelDocNums numbers;
  int result = 0;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[2 * kRecord]()); // invariant (4)
  if (!buffer) {
    std::memcpy(reason, "RI601", 5);
    result = 16;
  }
  if (result == 0) {
    ListReader main{request, "WUBPDLU ", buffer.get()};
    ListReader update{request, "WUBUDLU ", buffer.get() + kRecord};
    int rc = 0;
    int mainState = main.next(rc);
    if (mainState < 0) {
      std::memcpy(reason, "RI608", 5);
      result = rc;
    }
    int updateState = result == 0 ? update.next(rc) : 0;
    if (result == 0 && updateState < 0) {
      std::memcpy(reason, "RI609", 5);
      result = rc;
    }
    while (result == 0 && mainState == 1) {
      main.collect(numbers, main.block == 0 ? 1 : 0); // invariant (2)
      ++main.block;
      mainState = main.next(rc);
      if (mainState < 0) {
        std::memcpy(reason, "RI609", 5);
        result = rc;
      }
    }
    while (result == 0 && updateState == 1) {
      update.collect(numbers, 0);
      ++update.block;
      updateState = update.next(rc);
      if (updateState < 0) {
        std::memcpy(reason, "RI609", 5);
        result = rc;
      }
    }
  }
  if (result == 0) {
    numbers.makeUnique(); // invariant (3)
    trace << "deleted documents: " << static_cast<unsigned long>(numbers.get_count());
    if (numbers.get_count() != 0) (void)deleteDocumentsFromIndex(numbers.get_numbers(), numbers.get_count());
  } else {
    char id[6] = {};
    std::memcpy(id, reason, 5);
    tracePoint(request.cb, id, __LINE__);
  }
  buffer.reset();
  tracePoint(request.cb, "RI699", __LINE__);
  return result;
}
