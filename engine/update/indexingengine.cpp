// QSXIndexingEngine: the native index engine's steps.
//
// Purpose: during an update collection the linguistic processing hands every word of a document
// to putWordEntry, which writes it to the word work files; at the end of the collection the
// engine base's sequencer calls the steps below, which run the update kernels over the sorted
// work files; a reorganisation calls the word and attribute phases.
//
// Word entry forms given to putWordEntry: the word as 16-bit units in the machine's byte order
// (WLen counts bytes). With the single-byte flag set the low byte of each unit is kept; otherwise
// a word whose units are all at most 255 is kept as single bytes too; any other word is turned
// into big-endian units in place. Either way the entry is written as the word files take it
// (compacted flag 1 for single bytes) and cleared afterwards for the next word.
//
// Invariants:
//   (1) putWordEntry works in the entry itself and appends one record into the word file's
//       buffer: no allocation and no system call per word but the buffer's flushes.
//   (2) Every kernel step's 'B' blocks are released before its result is checked, so a failed
//       step leaves none behind.
#include "engine/update/indexingengine.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/kernel/dbar.h"
#include "engine/kernel/qsxri44b.h"
#include "engine/kernel/workarea.h"
#include "engine/update/attributeprocessor.h"
#include "engine/update/qsxri42.h"
#include "engine/update/qsxup42.h"
#include "engine/update/qsxup50.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxidxen";

} // namespace

QSXIndexingEngine::QSXIndexingEngine() : QSXIndexEngineInterface() {}

QSXIndexingEngine::~QSXIndexingEngine() = default;

void QSXIndexingEngine::init(QSXActiveDB first, QSXActiveDB second, QSXIndexType type,
                             const QSXIndexID &index, unsigned short slot, QSXDocumentModel *model,
                             const QSXMtIndexStatus &status) {
  QSXFunctionTrace trace(20, 2, "init");
  QSXIndexEngineInterface::init(first, second, type, index, slot, model, status);
}

void QSXIndexingEngine::closeWORFiles() { QSXFunctionTrace trace(20, 2, "closeWORFiles"); }

void QSXIndexingEngine::openWORFiles() {
  QSXFunctionTrace trace(20, 2, "openWORFiles");
  Zebsyscb *anchor = serviceCb_ ? serviceCb_ : syscb_;
  if (!wordHandler_) wordHandler_.reset(new QSXWordHandler());
  wordHandler_->openAndInitWordFiles(anchor);
  if (!attributeHandler_) attributeHandler_.reset(new QSXAttributeHandler());
  attributeHandler_->openAndInitAttributeFiles(anchor);
}

void QSXIndexingEngine::sortWORFiles(Wubseqrb *) {
  QSXFunctionTrace trace(20, 2, "sortWORFiles");
  Zebsyscb *anchor = serviceCb_ ? serviceCb_ : syscb_;
  if (!wordHandler_ || !attributeHandler_)
    raise(996, "QSXIndexingEngine::sortWORFiles(Wubseqrb*)", __LINE__);
  wordHandler_->sortWords(anchor);
  attributeHandler_->sortAttributes(anchor);
}

Wubactx *QSXIndexingEngine::runContext(const char *method) {
  if (!context_ || !context_->alct || !syscb_ || !syscb_->cwa) raise(996, method, __LINE__);
  return context_;
}

void QSXIndexingEngine::releaseAndCheck(Wubseqrb *rb, unsigned short line) {
  qsx_alct_release(context_->alct, QSX_ALLOC_STEP); // invariant (2)
  checkGCallRc(rb, kModule, line);
}

void QSXIndexingEngine::updateWords(Wubseqrb *rb) {
  QSXFunctionTrace trace(20, 2, "updateWords");
  const char *fn = "QSXIndexingEngine::updateWords(Wubseqrb*,Wubseqrb*)";
  Wubactx *ctx = runContext(fn);
  if (!wordHandler_ || !attributeHandler_) raise(996, fn, __LINE__);
  (void)qsxup42_update_words(ctx, wordHandler_.get(), rb);
  releaseAndCheck(rb, __LINE__);
  Zebsyscb *cb = serviceCb_ ? serviceCb_ : syscb_;
  cb->docListUnits = static_cast<uint32_t>(docNumber_ < 0 ? 0 : docNumber_) / 2048 + 1;
  QSXAttributeProcessor processor(cb, attributeHandler_.get(), QSXAttributeHandler::kKind);
  processor.updateAttributes();
}

void QSXIndexingEngine::updateControlRecords(Wubseqrb *rb) {
  QSXFunctionTrace trace(20, 2, "updateControlRecords");
  Wubactx *ctx = runContext("QSXIndexingEngine::updateControlRecords(Wubseqrb*,Wubseqrb*)");
  QSXDBAR *dbar = syscb_->dbar;
  if (!dbar || dbar->canFixOpen != 'Y') return;
  (void)g_bi_up50(ctx, rb);
  releaseAndCheck(rb, __LINE__);
}

void QSXIndexingEngine::updateDocumentControl(Wubrcpo *, char *, Wubalct *) {
  QSXFunctionTrace trace(20, 2, "updateDocumentControl");
  Wubactx *ctx = runContext("QSXIndexingEngine::updateDocumentControl(Wubseqrb*,Wubseqrb*)");
  Wubseqrb rb = {0, {' ', ' ', ' ', ' ', ' '}};
  (void)g_bi_up50(ctx, &rb);
  releaseAndCheck(&rb, __LINE__);
}

void QSXIndexingEngine::reorgWords(Wubrcpo *ctl, char *reason, Wubalct *table) {
  QSXFunctionTrace trace(20, 2, "reorgWords");
  const char *fn = "QSXIndexingEngine::reorgWords(Wubrcpo*,char*,Wubalct*)";
  if (qsxri42(ctl, reason) != 0) {
    char id[6] = {};
    std::memcpy(id, reason, 5);
    raise(reasexc::getExcID(id), fn, __LINE__);
  }
  qsx_alct_release(table, QSX_ALLOC_STEP);
  reorgEngineAttributes(serviceCb_ ? serviceCb_ : syscb_, attributeHandler_.get(), ctl);
}

namespace {

// Whether every 16-bit unit of the `units` units at w is at most 255: four units at a time (a
// unit's high byte sits in the same bits of its 16-bit lane whatever the byte order).
bool narrowUnits(const uint8_t *w, uint32_t units) {
  uint32_t i = 0;
  for (; i + 4 <= units; i += 4) {
    uint64_t v;
    std::memcpy(&v, w + 2 * i, 8);
    if (v & 0xFF00FF00FF00FF00ull) return false;
  }
  for (; i < units; ++i) {
    uint16_t u;
    std::memcpy(&u, w + 2 * i, 2);
    if (u > 0xFF) return false;
  }
  return true;
}

// The low byte of each of the `units` units at w to w[0..units), in place, front to back (a unit
// is read before the byte it lands on is written).
void keepLowBytes(uint8_t *w, uint32_t units) {
  uint32_t i = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 4 <= units; i += 4) { // the low bytes are the even bytes: gathered four at a time
    uint64_t v;
    std::memcpy(&v, w + 2 * i, 8);
    v &= 0x00FF00FF00FF00FFull;
    v = (v | v >> 8) & 0x0000FFFF0000FFFFull;
    const uint32_t four = static_cast<uint32_t>(v | v >> 16);
    std::memcpy(w + i, &four, 4);
  }
#endif
  for (; i < units; ++i) {
    uint16_t u;
    std::memcpy(&u, w + 2 * i, 2);
    w[i] = static_cast<uint8_t>(u);
  }
}

// The `units` units at w in the machine's byte order to big-endian, in place.
void unitsBigEndian(uint8_t *w, uint32_t units) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t i = 0;
  for (; i + 4 <= units; i += 4) {
    uint64_t v;
    std::memcpy(&v, w + 2 * i, 8);
    v = (v & 0x00FF00FF00FF00FFull) << 8 | (v >> 8 & 0x00FF00FF00FF00FFull);
    std::memcpy(w + 2 * i, &v, 8);
  }
  for (; i < units; ++i) {
    const uint8_t low = w[2 * i];
    w[2 * i] = w[2 * i + 1];
    w[2 * i + 1] = low;
  }
#else
  (void)w;
  (void)units;
#endif
}

} // namespace

int QSXIndexingEngine::putWordEntry(QSXWordEntry &e) {
  if (!wordHandler_) raise(996, "QSXIndexingEngine::putWordEntry(QSXWordEntry&)", __LINE__);
  const uint32_t units = e.WLen / 2u;
  uint8_t *w = e.word;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // A word of up to 16 units (most words) in two 16-byte registers: tested, narrowed and cleared
  // at once. The bytes past its units are masked off, so they count for nothing.
  if (e.compacted != 1 && e.WLen <= 32) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(2 * units)); // an odd last byte is no unit
    const __m128i first = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i second = _mm_add_epi8(first, _mm_set1_epi8(16));
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)), _mm_cmpgt_epi8(limit, first));
    const __m128i b =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 16)), _mm_cmpgt_epi8(limit, second));
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i high = _mm_andnot_si128(lowBytes, _mm_or_si128(a, b));
    if (e.singleByte != 0 || _mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 16), _mm_setzero_si128());
      e.WLen = static_cast<uint8_t>(units);
      e.compacted = 1;
      e.widened = 0;
      e.setPosition();
      wordHandler_->putWord(e);
      ++words_;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_setzero_si128());
      e.compacted = 0;
      return 0;
    }
  }
#endif
  if (e.compacted != 1) {
    if (e.singleByte != 0 || narrowUnits(w, units)) { // invariant (1): in place, front to back
      keepLowBytes(w, units);
      std::memset(w + units, 0, e.WLen - units);
      e.WLen = static_cast<uint8_t>(units);
      e.compacted = 1;
    } else {
      unitsBigEndian(w, units);
      e.compacted = 0;
    }
  }
  e.widened = 0;
  e.setPosition();
  wordHandler_->putWord(e);
  ++words_;
  if (e.WLen <= 16) std::memset(e.word, 0, 16); // one store for a short word
  else std::memset(e.word, 0, e.WLen);
  e.compacted = 0;
  return 0;
}

int QSXIndexingEngine::writeAttribute(const QSXAttribute &attribute, unsigned short sectionId) {
  if (!attributeHandler_)
    raise(996, "QSXIndexingEngine::writeAttribute(const QSXAttribute&,unsigned short)", __LINE__);
  return attributeHandler_->writeAttribute(attribute, sectionId,
                                           static_cast<unsigned long>(docNumber_));
}
