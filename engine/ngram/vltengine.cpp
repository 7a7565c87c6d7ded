// qsxjengd: QSXVLTEngine, the index engine of the n-gram index types 5 (n-gram) and 6
// (case-sensitive n-gram).
//
// Purpose: the storage kernel (the base class) keeps the index's document list and its lists of
// deleted documents; this engine feeds the text of every document into the n-gram text index and
// the values of typed attribute sections into the n-gram item index, and merges, cleans and
// cancels those indexes at the fixed points of the base's runs. Both sides number documents with
// the base's document counter, so they always agree on the numbers.
//
// Design and states: each of the two work areas (text, item) is idle (0) or holds one open
// operation of the n-gram engine, remembered with its kind:
//   idle -> creation   initUpdate (text), initItemIndex (item)
//   creation -> idle   finishUpdate ('G'), cancelUpdate ('C')
//   idle -> merge -> idle     inside mergeMainAndSupplementaryIndex
//   idle -> removal -> idle   inside deleteDocumentsFromIndex
// A run that fails between these points leaves its area open; resetUpdate of the index object,
// resetReorg and the destructor end it with 'C' (endOpenWorkAreas).
//
// Invariants:
//   (1) Every engine call gets a fresh status block; a non-zero return code raises at once
//       through QSXVLTStatus, except that a finishing call always releases its area, so the
//       area is 0 before its status is looked at.
//   (2) No work area outlives the engine object, and none outlives a failed update run: the
//       'C' of the n-gram engine discards the new copies, so nothing half-built stays on disk.
//   (3) The pending items all belong to the item document; they reach the engine in one call
//       per document, when the next document's items come or when the run finishes.
//   (4) A part's paragraph positions are checked (inside the part, not falling) before any byte
//       of the part reaches the engine.
//   (5) The databases are reserved (the update or reorganisation controller) before the last
//       call that puts new n-gram files in place.
//   (6) A creation starts only while neither n-gram index holds a document above the number
//       the run starts from (the kernel's highest in the copies in use): the n-gram files are
//       put in place before the kernel's new copy becomes active, so a run stopped or killed
//       between the two leaves such documents, while their requests stay queued. The creation
//       start removes them first (a removal, or the whole n-gram index when no copy holds a
//       document), so the run numbers them again in ascending order; searches leave them out
//       meanwhile. The removal takes no reservation: no copy in use names those numbers.
//
// Crash: the n-gram engine puts new files in place in one crash-safe transition; a process killed
// with an open creation leaves only copies that the next creation start removes.
#include "engine/ngram/vltengine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/index/indexinterface.h"
#include "engine/server/controllers.h"
#include "engine/server/vltcpgsupport.h"
#include "formats/document.h"
#include "ngram/build/vltcreate.h"
#include "ngram/build/vltmergeif.h"
#include "ngram/store/vltmaint.h"
#include "services/config/docinput.h"
#include "services/config/docmodel.h"
#include "services/config/indextype.h"
#include "services/error/exception.h"
#include "services/records/attribute.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjengd";
const unsigned short kComponent = 27;
const unsigned short kClass = 1;
const char kAddDocument[] = "QSXVLTEngine::addDocument(QSXDocument*,QSXIndexInterface*)";
// The most numbers a creation start removes one by one (see dropDocumentsAbove).
constexpr int64_t kDropLimit = 1 << 22;

const QSXVLTCalls kExports = {VLTgetIndexInfo,  VLTcreateIndexInit, VLTcreateIndexOneDoc,
                              VLTcreateItemIndexOneDoc, VLT_createIndexLast, VLT_createIndexTerm,
                              VLT_mergeIndex,   VLT_mergeIndexFinish, VLT_deleteDoc,
                              VLT_deleteDocFinish, VLT_deleteIndex};
QSXVLTCalls gCalls = kExports;

// Raises the status block's exception when the call failed (invariant (1)).
void check(const QSXVLTStatus &status) {
  if (status.failed()) status.throwQSXException();
}

// "index id: " and the id, the line every traced operation of the engine starts with.
void traceIndex(QSXFunctionTrace &trace, const QSXIndexID &id) {
  trace << "index id: ";
  trace.write(id.get_value(), static_cast<int>(id.get_length()));
}

// The failing call's return and error codes, before the exception leaves initUpdate or
// initItemIndex.
void traceFailure(QSXFunctionTrace &trace, const char *after, const QSXVLTStatus &status) {
  trace << after << static_cast<long>(status.get()->retcode) << " ErrorCode:"
        << static_cast<long>(status.get()->errcode);
}

// The engine's own failure for documents that are not above the index's last one (return code
// 15): what a creation start raises for documents above the run's first number that it cannot
// remove.
[[noreturn]] void raiseNotAscending() {
  QSXVLTStatus status;
  status.get()->retcode = 15;
  status.get()->errcode = 15;
  status.throwQSXException();
}

} // namespace

const QSXVLTCalls &qsxVLTCalls() { return gCalls; }
const QSXVLTCalls &qsxVLTExports() { return kExports; }
void qsxSetVLTCalls(const QSXVLTCalls *calls) { gCalls = calls ? *calls : kExports; }

// ---------------------------------------------------------------------------------------------
// Construction

QSXVLTEngine::QSXVLTEngine() = default;

QSXVLTEngine::QSXVLTEngine(const QSXLocation &data, const QSXLocation &work,
                           const QSXLocation &instance, const char *settingsFile,
                           QSXCCSID indexCcsid) {
  setUp(data, work, instance, settingsFile, indexCcsid);
}

QSXVLTEngine::~QSXVLTEngine() {
  try {
    endOpenWorkAreas(); // invariant (2)
  } catch (...) {
    // A destructor never throws; the n-gram engine's own start removes what is left.
  }
}

void QSXVLTEngine::setUp(const QSXLocation &data, const QSXLocation &work,
                         const QSXLocation &instance, const char *settingsFile,
                         QSXCCSID indexCcsid) {
  data_ = data;
  work_ = work;
  indexCcsid_ = indexCcsid;
  updateThreshold_ = 0;
  mergeThreshold_ = 0;
  readDocumentCcsid(data);
  getSettings(instance, settingsFile);
}

void QSXVLTEngine::readDocumentCcsid(const QSXLocation &data) {
  QSXDocumentInputTable table(data);
  QSXDefaultDitEntry general(QSXDefaultDitEntry::generalExtension, 14, 850, 6011);
  (void)table.getIndexingRules(general);
  defaultCcsid_ = static_cast<QSXCCSID>(general.get_ccsid());
}

void QSXVLTEngine::getSettings(const QSXLocation &instance, const char *settingsFile) {
  QSXFunctionTrace trace(kComponent, kClass, "getSettings");
  traceIndex(trace, get_indexID());
  QSXDBCSSettings settings(instance, settingsFile ? settingsFile : "kovsrv.ini");
  settings.readUpdateValues();
  settings.transferTo(updateThreshold_, mergeThreshold_, sysParam_, textParam_, itemParam_);
}

const char *QSXVLTEngine::name() {
  const QSXIndexID &id = get_indexID();
  size_t n = std::min<size_t>(id.get_length(), sizeof name_ - 1);
  std::memcpy(name_, id.get_value(), n);
  name_[n] = 0;
  return name_;
}

// ---------------------------------------------------------------------------------------------
// Code pages and thresholds

bool QSXVLTEngine::isCompatibleCodepage(QSXCCSID ccsid) {
  if (textParam_.get_codepage() == 34) return true; // a UTF-8 index takes every text
  QSXCCSID given = ccsid;
  if (indexCcsid_ == 819 && given == 923) given = static_cast<QSXCCSID>(819);
  if (indexCcsid_ == 500 && given == 924) given = static_cast<QSXCCSID>(500);
  return QSXVLTCpgSupport::mapVLTCodepage(given) == QSXVLTCpgSupport::mapVLTCodepage(indexCcsid_);
}

bool QSXVLTEngine::needsMerge(uint32_t documents) const {
  return static_cast<int64_t>(documents) >= static_cast<int64_t>(mergeThreshold_);
}

// ---------------------------------------------------------------------------------------------
// Update runs

void QSXVLTEngine::initUpdate() {
  QSXFunctionTrace trace(kComponent, kClass, "initUpdate");
  traceIndex(trace, get_indexID());
  const char type = static_cast<char>(get_dataBaseFlag());
  if (get_documentNumber() == 0) {
    textParam_.fill(indexCcsid_, type);
  } else {
    // An existing index keeps the parameters it was created with.
    int32_t counts[2] = {0, 0};
    uint8_t gip[80] = {};
    QSXVLTStatus status;
    gCalls.getIndexInfo(name(), data_.get_value(), textParam_.get(), counts, gip, status.get());
    if (status.failed()) {
      traceFailure(trace, "After VLTgetIndexInfo RC: ", status);
      status.throwQSXException();
    }
  }
  runHighest_ = get_documentNumber(); // invariant (6)
  openCreation(trace, textArea_, textKind_, textParam_);
}

void QSXVLTEngine::openCreation(QSXFunctionTrace &trace, void *&area, Kind &kind,
                                QSXVLTCreateParam &param) {
  for (int attempt = 0;; ++attempt) {
    int32_t currmax = 0;
    QSXVLTStatus status;
    gCalls.createIndexInit(&area, name(), data_.get_value(), work_.get_value(), 'A', 'B',
                           param.get(), sysParam_.get(), &currmax, status.get());
    if (status.failed()) {
      area = nullptr; // the engine stores no handle on failure
      traceFailure(trace, "After VLTcreateIndexInit RC: ", status);
      status.throwQSXException();
    }
    kind = CREATION;
    if (currmax <= runHighest_) return;
    // Invariant (6): documents above the run's first number are left by a run that put its
    // n-gram files in place and ended before its copy became active; they go before this run
    // numbers its documents again. A second finding means the removal could not take them.
    trace << "documents above " << static_cast<long>(runHighest_) << " up to "
          << static_cast<long>(currmax) << " removed";
    QSXVLTStatus ignored;
    finishArea(area, kind, 'C', ignored.get());
    if (attempt > 0) raiseNotAscending();
    dropDocumentsAbove(runHighest_, currmax);
  }
}

void QSXVLTEngine::dropDocumentsAbove(int32_t highest, int32_t last) {
  QSXVLTStatus status;
  if (highest <= 0) {
    // No copy holds a document: nothing of the n-gram indexes belongs to one.
    gCalls.deleteIndex('A', name(), data_.get_value(), status.get());
    check(status);
    return;
  }
  // A span no run leaves (a damaged header) is not removed number by number.
  if (static_cast<int64_t>(last) - highest > kDropLimit) raiseNotAscending();
  std::vector<int32_t> numbers;
  numbers.reserve(static_cast<size_t>(last - highest));
  for (int64_t n = int64_t{highest} + 1; n <= last; ++n) numbers.push_back(static_cast<int32_t>(n));
  void *area = nullptr;
  gCalls.deleteDoc(&area, name(), data_.get_value(), work_.get_value(), numbers.data(),
                   static_cast<int32_t>(numbers.size()), sysParam_.get(), status.get());
  if (status.failed()) {
    if (status.get()->retcode == 20) return; // neither index holds one of them
    status.throwQSXException();
  }
  QSXVLTStatus finish;
  gCalls.deleteDocFinish(area, 'G', finish.get());
  check(finish);
}

void QSXVLTEngine::initItemIndex() {
  QSXFunctionTrace trace(kComponent, kClass, "initItemIndex");
  traceIndex(trace, get_indexID());
  if (itemArea_) return;
  itemParam_.fill(indexCcsid_, static_cast<char>(get_dataBaseFlag()));
  itemParam_.set_indexPurpose(3);
  openCreation(trace, itemArea_, itemKind_, itemParam_);
}

void QSXVLTEngine::addDocument(QSXDocument *document, QSXIndexInterface *index) {
  QSXFunctionTrace trace(kComponent, kClass, "addDocument");
  trace << "document id: ";
  trace.write(document->get_documentID().get_data(),
              static_cast<int>(document->get_documentID().get_length()));
  QSXArrayOfCharPointers paragraphs;
  QSXDocumentModel *model = index ? index->get_documentModel() : nullptr;
  int32_t startpos = 0;
  while (!document->isAnalysisReady()) {
    paragraphs.reset();
    unsigned char *text = nullptr;
    unsigned long length = 0;
    QSXEnumLanguage language;
    QSXEnumCCSID ccsid = static_cast<QSXEnumCCSID>(defaultCcsid_);
    unsigned short section = 1;
    if (indexCcsid_ == 1208)
      document->getConsistentDocPartWithParagraphInfoInUTF8(paragraphs, text, &length, language, ccsid,
                                                            section);
    else
      document->getConsistentDocumentPartWithParagraphInfo(paragraphs, text, &length, language, ccsid,
                                                           section);
    if (!text) break; // no parser buffer: nothing more to deliver
    addPart(paragraphs, text, length, static_cast<QSXCCSID>(ccsid), section, model, startpos);
  }
}

void QSXVLTEngine::addPart(const QSXArrayOfCharPointers &paragraphs, const unsigned char *text,
                           unsigned long length, QSXCCSID ccsid, unsigned short section,
                           QSXDocumentModel *model, int32_t &startpos) {
  if (ccsid != 1208 && !isCompatibleCodepage(ccsid)) QSX_THROW_WARNING(kModule, kAddDocument, 441);
  // Invariant (4): the positions are the parser's, checked before they size a call.
  const unsigned short n = paragraphs.get_count();
  const unsigned char *last = text;
  for (unsigned short i = 0; i < n; ++i) {
    const unsigned char *p = paragraphs[i];
    if (!p || length == 0 || p < text || p >= text + length || (i > 0 && p < last))
      QSX_THROW_WARNING(kModule, kAddDocument, 1079);
    last = p;
  }
  if (length > 0x7FFFFFFFul) QSX_THROW_WARNING(kModule, kAddDocument, 1079);

  if (section != 1) {
    const unsigned char type = model ? model->getAttributeType(section) : 0;
    if (type != 0 && !itemArea_) initItemIndex();
    const char *t = reinterpret_cast<const char *>(text);
    const unsigned short l = static_cast<unsigned short>(std::min<unsigned long>(length, 0xFFFF));
    const QSXEnumCCSID c = static_cast<QSXEnumCCSID>(ccsid);
    switch (type) {
    case QSX_ATTR_DATE: addAttributeItems(QSXAttributeDate(t, l, c), section); break;
    case QSX_ATTR_TIME: addAttributeItems(QSXAttributeTime(t, l, c), section); break;
    case QSX_ATTR_INTEGER: addAttributeItems(QSXAttributeInteger(t, l, c), section); break;
    case QSX_ATTR_FLOAT: addAttributeItems(QSXAttributeFloat(t, l, c), section); break;
    default: break;
    }
  }

  const char *base = reinterpret_cast<const char *>(text);
  for (unsigned short i = 0; i < n; ++i) {
    const char *end = reinterpret_cast<const char *>(paragraphs[i]);
    const char *start = base;
    int32_t len = 0;
    if (i > 0) {
      const char *previous = reinterpret_cast<const char *>(paragraphs[static_cast<unsigned short>(i - 1)]);
      start = end == previous ? previous : previous + 1; // an equal position: an empty paragraph
      len = end == previous ? 0 : static_cast<int32_t>(end - previous);
    } else {
      len = static_cast<int32_t>(end - start + 1);
    }
    // The paragraph ends there, and so does its sentence (delimiter 0, as a full stop ends one).
    const char *boundaries[2] = {end, end};
    const int16_t delimiters[2] = {1, 0};
    VLT_FLDBOUNDARY field;
    std::memset(&field, 0, sizeof field);
    VLT_BOUNDARY boundary;
    std::memset(&boundary, 0, sizeof boundary);
    boundary.count = 2;
    boundary.delimiter_NO = delimiters;
    boundary.boundary_ptr = boundaries;
    if (section != 1) {
      field.fld_number = section;
      field.fld_start_ptr = start;
      field.fld_end_ptr = start + len;
      boundary.fld_count = 1;
      boundary.fld_boundary = &field;
    }
    // One position left free after the paragraph before: its last word and this paragraph's
    // first never stand side by side, so no phrase runs from one paragraph into the next.
    if (startpos > 0 && startpos < 0x3FFFFFFF) ++startpos;
    QSXVLTStatus status;
    gCalls.createIndexOneDoc(textArea_, start, len, get_documentNumber(), &startpos, &boundary,
                             status.get());
    check(status);
  }
  set_documentWords(get_documentWords() + static_cast<int32_t>(length));
}

void QSXVLTEngine::addAttributeItems(const QSXAttribute &attribute, unsigned short section) {
  if (!itemArea_) return;
  const uint32_t document = static_cast<uint32_t>(get_documentNumber());
  if (itemDocument_ != document) { // invariant (3)
    flushItems();
    itemDocument_ = document;
  }
  for (unsigned short i = 0; i < attribute.get_count(); ++i) {
    if (itemCount_ + 1 > itemCapacity_) {
      const uint32_t grown = itemCapacity_ + 20;
      std::unique_ptr<VLT_ITEM[]> bigger(new (std::nothrow) VLT_ITEM[grown]);
      if (!bigger) QSX_OUT_OF_STORAGE(kModule, "QSXVLTEngine::addAttributeItems(QSXAttribute&,unsigned short)");
      if (itemCount_) std::memcpy(bigger.get(), items_.get(), itemCount_ * sizeof(VLT_ITEM));
      items_ = std::move(bigger);
      itemCapacity_ = grown;
    }
    VLT_ITEM &item = items_[itemCount_++];
    std::memset(&item, 0, sizeof item);
    item.item_number = static_cast<int16_t>(section);
    item.item_type = 'N';
    item.num_value = static_cast<double>(attribute.get_value(i));
  }
}

void QSXVLTEngine::flushItems() {
  if (!itemArea_ || itemCount_ == 0) return;
  const int32_t count = static_cast<int32_t>(itemCount_);
  itemCount_ = 0; // before the status: the items are handed over either way
  QSXVLTStatus status;
  gCalls.createItemIndexOneDoc(itemArea_, static_cast<int32_t>(itemDocument_), count, items_.get(),
                               status.get());
  check(status);
}

void QSXVLTEngine::reserveForUpdate() {
  if (updateCtr_) updateCtr_->reserveDB();
}

void QSXVLTEngine::reserveForReorg() {
  if (reorgCtr_) reorgCtr_->reserveDB();
}

void QSXVLTEngine::finishArea(void *&area, Kind &kind, int proc, VLT_STATUS *status) {
  void *a = area;
  const Kind k = kind;
  area = nullptr; // invariant (1): the finishing call releases the area whatever it answers
  kind = NONE;
  switch (k) {
  case MERGE: gCalls.mergeIndexFinish(a, proc, status); break;
  case REMOVAL: gCalls.deleteDocFinish(a, proc, status); break;
  default: gCalls.createIndexTerm(a, proc, status); break;
  }
}

void QSXVLTEngine::closeCreation(void *&area, Kind &kind, int proc) {
  QSXVLTStatus last;
  gCalls.createIndexLast(area, last.get());
  check(last);
  reserveForUpdate(); // invariant (5)
  QSXVLTStatus term;
  finishArea(area, kind, proc, term.get());
  check(term);
}

void QSXVLTEngine::finishUpdate() {
  QSXFunctionTrace trace(kComponent, kClass, "finishUpdate");
  traceIndex(trace, get_indexID());
  if (textArea_) closeCreation(textArea_, textKind_, 'G');
  if (itemArea_) {
    flushItems();
    closeCreation(itemArea_, itemKind_, 'G');
  }
}

void QSXVLTEngine::cancelUpdate() {
  QSXFunctionTrace trace(kComponent, kClass, "cancelUpdate");
  traceIndex(trace, get_indexID());
  itemCount_ = 0;
  if (textArea_) closeCreation(textArea_, textKind_, 'C');
  if (itemArea_) closeCreation(itemArea_, itemKind_, 'C');
}

void QSXVLTEngine::endOpenWorkAreas() {
  itemCount_ = 0;
  for (auto area : {std::make_pair(&textArea_, &textKind_), std::make_pair(&itemArea_, &itemKind_)}) {
    if (!*area.first) continue;
    QSXVLTStatus ignored; // the run already failed; its exception is the one to report
    finishArea(*area.first, *area.second, 'C', ignored.get());
  }
}

// ---------------------------------------------------------------------------------------------
// Reorganisation

void QSXVLTEngine::runOnIndexes(Kind kind, const std::function<void(void **, VLT_STATUS *)> &start) {
  {
    QSXVLTStatus status;
    start(&textArea_, status.get());
    if (status.failed()) textArea_ = nullptr; // no handle on failure
    check(status);
    textKind_ = kind;
  }
  // The item index takes part only while an item work area is open.
  if (itemArea_) {
    QSXVLTStatus status;
    start(&itemArea_, status.get());
    if (status.failed()) itemArea_ = nullptr;
    check(status);
    itemKind_ = kind;
  }
  reserveForReorg(); // invariant (5)
  QSXVLTStatus text;
  finishArea(textArea_, textKind_, 'G', text.get());
  check(text);
  if (itemArea_) {
    QSXVLTStatus item;
    finishArea(itemArea_, itemKind_, 'G', item.get());
    check(item);
  }
}

void QSXVLTEngine::mergeMainAndSupplementaryIndex() {
  QSXFunctionTrace trace(kComponent, kClass, "mergeMainAndSupplementaryIndex");
  traceIndex(trace, get_indexID());
  runOnIndexes(MERGE, [this](void **area, VLT_STATUS *status) {
    gCalls.mergeIndex(area, name(), data_.get_value(), work_.get_value(), sysParam_.get(), status);
  });
}

int QSXVLTEngine::deleteDocumentsFromIndex(const uint32_t *numbers, uint32_t count) {
  QSXFunctionTrace trace(kComponent, kClass, "deleteDocumentsFromIndex");
  traceIndex(trace, get_indexID());
  if (count == 0) return 0;
  const int32_t *docs = reinterpret_cast<const int32_t *>(numbers);
  const int32_t n = static_cast<int32_t>(std::min<uint32_t>(count, 0x7FFFFFFF));
  runOnIndexes(REMOVAL, [&](void **area, VLT_STATUS *status) {
    gCalls.deleteDoc(area, name(), data_.get_value(), work_.get_value(), docs, n, sysParam_.get(), status);
  });
  return 0;
}
