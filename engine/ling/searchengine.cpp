// QSXSearchEngine: the kernel requests of one native search session.
//
// Design: every step clears the request text, writes its own text and sends one request through
// the engine's single entry; only the request block's return code is judged. Replies are read
// from the output-length word on (offset 0) and never beyond the output the kernel reports.
//
// Invariants:
//   (1) The entry buffer and the restriction list are named to the kernel only through handles
//       of the session's block table; a handle is taken out of the table before its buffer is
//       freed. The kernel's own handle (+32) is 0 whenever the restriction list changes or the
//       session ends (the kernel frees its prepared list at SOFF).
//   (2) Every count, offset and length of a reply is checked against the reported output before
//       a byte it names is read (QSXException 1509 otherwise).
//   (3) The request layer frees nothing of the search runtime: its ranking storage goes with
//       SOFF.
#include "engine/ling/searchengine.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/base/coding.h"
#include "engine/index/searchscope.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/utilities.h"
#include "engine/ling/inttokenlist.h"
#include "engine/ling/zylqueryanalysis.h"
#include "engine/server/controllers.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxlsengd";
enum : unsigned short { kComponent = 22, kClass = 23 };

constexpr uint32_t kOut = Wubsreqb::kOutLength;
// The bytes from the output-length word to the end of the request block.
constexpr uint32_t kOutArea = Wubsreqb::kSize - Wubsreqb::kOutLength;
constexpr uint32_t kEntry = 12;

// Writes the decimal text of v at p (room for 20 characters) and answers the end: the request
// texts of every search, without the cost of a formatted print.
char *putDecimal(char *p, long v) { return std::to_chars(p, p + 20, v).ptr; }

// The operand that matches every document (a word or its negation): T " | (^" T ")", where T is
// the bracketed word "((WC'" 18 <nine UCS-2 units, big-endian> "'))".
std::string matchAllOperand() {
  static const char kWord[] = "kovalldoc";
  std::string t = "((WC'";
  t += static_cast<char>(18);
  for (int i = 0; i < 9; ++i) {
    t += '\0';
    t += kWord[i];
  }
  t += "'))";
  return t + " | (^" + t + ")";
}

uint16_t u16(const uint8_t *p) { return load_u16le(p); }
uint32_t u32(const uint8_t *p) { return load_u32le(p); }

} // namespace

QSXSearchEngine::QSXSearchEngine() = default;

QSXSearchEngine::~QSXSearchEngine() {
  if (!index_.isNull()) {
    try {
      endSearchSession();
    } catch (const QSXException &) {
      // Already traced and logged; a destructor does not throw.
    }
  }
  dropEntries();
  dropPatterns();
  delete request_;
}

void QSXSearchEngine::markFailed(unsigned long error) {
  // A session a request failed in is not kept for another search.
  forgetAccessFiles();
  if (index_.isNull()) return;
  QSXSearchCtr *ctr = index_->get_searchCtr();
  if (!ctr) return;
  const char *id = reasexc::getReasonCode(error);
  try {
    ctr->stop(QSXReason(id, std::strlen(id)));
  } catch (const QSXException &) {
    // The original failure is the one that goes on.
  }
}

void QSXSearchEngine::startSearchSession(QSXRefCountLink<QSXSrchIndex> &index) {
  index_ = index;
  enableIndexAccess();
}

void QSXSearchEngine::startSearchSession(QSXSrchIndex *index) {
  QSXRefCountLink<QSXSrchIndex> link(index);
  startSearchSession(link);
}

void QSXSearchEngine::enableIndexAccess() {
  QSXFunctionTrace trace(kComponent, kClass, "enableIndexAccess");
  try {
    QSXActiveDB primary = QSX_ACTIVE_DB_NONE, secondary = QSX_ACTIVE_DB_NONE;
    if (QSXSearchCtr *ctr = index_->get_searchCtr()) ctr->get_currentDB(primary, secondary);
    const QSXIndexType type = index_->get_indexType();
    init(primary, secondary, type, index_->get_indexID(),
         static_cast<unsigned short>(index_->get_slot()), index_->get_documentModel(),
         static_cast<QSXMtIndexStatus>(index_->get_indexStatus()));
    QSXAccessMode mode = {{'S', ' ', type == QSX_DUAL ? 'D' : 'Y'}};
    // A session this process kept from an earlier search of the index, while the index files
    // are unchanged; else a new one.
    if (!resumeKeptSession(mode)) {
      QSXSearchCtr *ctr = index_->get_searchCtr();
      signOnAndAccess(mode, [ctr](QSXActiveDB &first, QSXActiveDB &second) {
        return ctr && ctr->followSwitch(first, second);
      });
      (void)noteAccessFiles();
    }
  } catch (const QSXException &e) {
    markFailed(e.errorId());
    throw;
  }
}

void QSXSearchEngine::setScope(QSXScopeEntryBase *entry) {
  entry_ = entry;
  if (!request_) {
    request_ = new QSXDocListRequest();
    std::memset(request_->bytes, 0, QSXDocListRequest::kSize);
    std::memcpy(request_->bytes + QSXDocListRequest::kName, "DUMMYDUM", 9);
  }
  dropPatterns();
  char *list = nullptr;
  const unsigned long length = entry ? entry->getDataStream(list) : 0;
  if (length != 0 && list) {
    patterns_ = list;
    store_u32le(request_->bytes + QSXDocListRequest::kPatterns,
                qsx_register_block(syscb_, patterns_, QSX_BLOCK_GLAD_PATTERNS,
                                   static_cast<uint32_t>(length)));
  }
  patternLength_ = static_cast<uint32_t>(patterns_ ? length : 0);
  store_u32le(request_->bytes + QSXDocListRequest::kPatternLength, patternLength_);
}

void QSXSearchEngine::setSearchLimits(const QSXProcessingConditions &conditions) {
  if (conditions.conditionsGiven == 0) return;
  if (conditions.timeLimit > 0.0) {
    // g_lim_start clears the document limit too; it is kept unless the conditions give one.
    const int32_t selection = syscb_->limSelection;
    g_lim_start(syscb_);
    g_lim_settime(syscb_, conditions.timeLimit);
    syscb_->limSelection = selection;
  }
  if (static_cast<int32_t>(conditions.maxDocuments) > 0)
    g_lim_setsel(syscb_, static_cast<int32_t>(conditions.maxDocuments));
  syscb_->sliceFlag = static_cast<int16_t>(conditions.commandFlag);
}

void QSXSearchEngine::append(const void *data, uint32_t length) {
  dataArea_->ensure(length);
  std::memcpy(dataArea_->text + dataArea_->length, data, length);
  dataArea_->length = static_cast<uint16_t>(dataArea_->length + length);
}

void QSXSearchEngine::clearOutput() {
  uint32_t n = static_cast<uint16_t>(requestBlock_->outLength());
  n = std::min(n, kOutArea);
  std::memset(requestBlock_->bytes + kOut, 0, n);
  requestBlock_->setOutLength(0);
}

uint32_t QSXSearchEngine::replyLength() const {
  return std::min<uint32_t>(static_cast<uint16_t>(requestBlock_->outLength()), kOutArea);
}

void QSXSearchEngine::checkReply(uint32_t offset, uint32_t length, const char *method) const {
  if (static_cast<uint64_t>(offset) + length > replyLength())
    QSX_THROW(kModule, method, 1509);
}

void QSXSearchEngine::performQuery(QSXIntQueryTokenList4SM &list,
                                   const QSXProcessingConditions &conditions, QSXEngQuery kind) {
  static const char kMethod[] =
      "QSXSearchEngine::performQuery(QSXIntQueryTokenList4SM&,const QSXProcessingConditions&,QSXEngQuery)";
  QSXFunctionTrace trace(kComponent, kClass, "performQuery");
  const char *code = kind == QSX_ENG_FREE_TEXT ? "QUEF" : "QUER";
  clearDataArea();
  append(indexId_.get_value(), static_cast<uint32_t>(indexId_.size()));
  append(" ", 1);
  if (conditions.conditionsGiven != 0 && conditions.ranking == 1) append("(XR) ", 5);
  list.write2DS(*dataArea_);
  if (QSXTrace::_init) {
    const std::string text = "engine query: " + std::string(dataArea_->text, dataArea_->length);
    trace << text.c_str();
  }
  const uint16_t n = dataArea_->length;
  if (n >= 4 && std::memcmp(dataArea_->text + n - 3, "FE ", 3) == 0) {
    const std::string all = matchAllOperand();
    append(all.data(), static_cast<uint32_t>(all.size()));
  }
  const int rc = request(code);
  if (rc == 4 && syscb_->limFlag1) QSX_THROW(kModule, kMethod, 401);
  // A query that needs more occurrence lists than the kernel keeps ends with its list-limit
  // message: the query is too complex (425), not an unexpected failure of the engine.
  if (rc == 6 && std::memcmp(requestBlock_->msgId(), "SR240", 5) == 0)
    QSX_THROW(kModule, kMethod, 425);
  if (rc > 4) QSX_THROW(kModule, kMethod, 402);
  checkReply(0, 28, kMethod);
}

void QSXSearchEngine::performQuery(QSXIntQueryTokenList4SM &list,
                                   const QSXProcessingConditions &conditions, QSXEngQuery kind,
                                   QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "performQuery");
  performQuery(list, conditions, kind);
  const uint8_t *out = requestBlock_->bytes + kOut;
  QSXSRLCounts &counts = result.get_counts();
  counts.value = u16(out + 2);
  counts.maxFound = u32(out + 24);
  result.get_foundList().set_engineCount(u32(out + 20));
  if (kind == QSX_ENG_FREE_TEXT) result.get_foundList().set_resultType('F');
  trace << "found docs: " << counts.maxFound;
}

uint32_t QSXSearchEngine::doTheSearch(QSXIntQueryTokenList4SM &list,
                                      QSXProcessingConditions &conditions, QSXEngQuery kind,
                                      QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "doTheSearch");
  try {
    if (!index_.isNull() && index_->get_documentModel()) {
      list.resetResolvedTokens(*index_->get_documentModel());
      list.qualifyTokens(*index_->get_documentModel());
    }
    if (kind == QSX_ENG_FREE_TEXT) return doTheHybridSearch(list, list, conditions, result);
    performQuery(list, conditions, kind, result);
    booleanQuery_ = result.get_counts().value;
    const uint32_t n = result.get_counts().maxFound;
    result.get_foundList().set_limit(n);
    if (conditions.conditionsGiven != 0 && n != 0) getQueryProbes(conditions, result);
    return n;
  } catch (const QSXException &e) {
    markFailed(e.errorId());
    throw;
  }
}

uint32_t QSXSearchEngine::doTheHybridSearch(QSXIntQueryTokenList4SM &booleanList,
                                            QSXIntQueryTokenList4SM &freeTextList,
                                            QSXProcessingConditions &conditions,
                                            QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "doTheHybridSearch");
  const int32_t limit = syscb_->limSelection;
  try {
    syscb_->limSelection = 0;
    conditions.conditionsGiven = 1;
    conditions.ranking = 0;
    booleanList.set_probeMode('O');
    performQuery(booleanList, conditions, QSX_ENG_BOOLEAN);
    const uint8_t *out = requestBlock_->bytes + kOut;
    booleanQuery_ = u16(out + 2);
    const uint32_t n = u32(out + 24);
    if (n == 0) {
      syscb_->limSelection = limit;
      result.get_counts().maxFound = 0;
      return 0;
    }
    clearOutput();
    getQueryProbes(booleanList, 'O');
    conditions.conditionsGiven = 1;
    conditions.ranking = 1;
    conditions.probes = 1;
    freeTextList.set_probeMode('A');
    syscb_->limSelection = limit;
    performQuery(freeTextList, conditions, QSX_ENG_FREE_TEXT, result);
    freeTextQuery_ = result.get_counts().value;
    result.get_foundList().set_limit(result.get_counts().maxFound);
    return result.get_counts().maxFound;
  } catch (const QSXException &e) {
    syscb_->limSelection = limit;
    markFailed(e.errorId());
    throw;
  }
}

void QSXSearchEngine::getQueryProbes(const QSXProcessingConditions &conditions,
                                     QSXSRLWrapper &result) {
  if (conditions.probes == 0) return;
  // The token list is the one of the internal query that the wrapper holds.
  QSXIntQueryTokens *query = dynamic_cast<QSXIntQueryTokens *>(result.get_intQuery().get());
  if (!query) return;
  QSXIntQueryTokenList4SM &list = query->tokenList();
  if (conditions.ranking != 0) {
    getTermFrequencies(list, &result.get_docList());
    getQueryProbes(list, 'A');
  } else {
    getQueryProbes(list, 'O');
  }
}

uint32_t QSXSearchEngine::askTokenNumber(const char code[4], unsigned number,
                                         unsigned long error, const char *method) {
  clearOutput();
  clearDataArea();
  char text[24];
  const char *end = putDecimal(text, static_cast<int>(number));
  append(text, static_cast<uint32_t>(end - text));
  if (request(code) > 4) QSX_THROW(kModule, method, error);
  checkReply(12, 2, method);
  const uint32_t count = u16(requestBlock_->bytes + kOut + 12);
  checkReply(16, count * kEntry, method);
  return count;
}

void QSXSearchEngine::getQueryProbes(QSXIntQueryTokenList4SM &list, char probeMode) {
  static const char kMethod[] = "QSXSearchEngine::getQueryProbes(QSXIntQueryTokenList4SM&,char)";
  QSXFunctionTrace trace(kComponent, kClass, "getQueryProbes");
  trace << "GETW " << probeMode;
  list.resetProbeWalk();
  while (QSXQueryProbeFormsList *forms = list.nextProbeFormsList()) {
    const uint32_t count = askTokenNumber("GETW", forms->get_tokenNumber(), 412, kMethod);
    const uint8_t *out = requestBlock_->bytes + kOut;
    forms->reserveMore(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t *e = out + 16 + i * kEntry;
      const uint16_t offset = u16(e + 4), length = u16(e + 6);
      checkReply(offset, length, kMethod);
      QSXString term(reinterpret_cast<const char *>(out + offset), length);
      forms->add(QSXQueryProbeForm(u16(e), e[2], term, u32(e + 8)));
    }
  }
}

void QSXSearchEngine::getTermFrequencies(QSXIntQueryTokenList4SM &list,
                                         QSXDocFrequencyList *frequencies) {
  static const char kMethod[] =
      "QSXSearchEngine::getTermFrequencies(QSXIntQueryTokenList4SM&,QSXDocFrequencyList*)";
  QSXFunctionTrace trace(kComponent, kClass, "getTermFrequencies");
  trace << "GETX ";
  clearDataArea();
  list.resetProbeWalk();
  const unsigned last = list.get_numberedCount();
  for (unsigned number = 1; number <= last; ++number) {
    const uint32_t count = askTokenNumber("GETX", number, 413, kMethod);
    const uint8_t *out = requestBlock_->bytes + kOut;
    for (uint32_t i = 0; i < count && frequencies; ++i) {
      const uint8_t *e = out + 16 + i * kEntry;
      frequencies->emplace_back(u16(e), u32(e + 8));
    }
  }
}

void QSXSearchEngine::addExtDIDs(unsigned long first, unsigned long last, uint16_t queryNumber,
                                 QSXSRLWrapper &result, const QSXProcessingConditions &conditions) {
  QSXFunctionTrace trace(kComponent, kClass, "addExtDIDs");
  try {
    produceIntDocList(first, last, queryNumber);
    // A list that begins at the first document restarts the kernel's dictionary-index reading.
    if (first == 1) requestBlock_->bytes[Wubsreqb::kFirstCall] = 'f';
    addToDocList(result, conditions);
  } catch (const QSXException &e) {
    markFailed(e.errorId());
    throw;
  }
}

void QSXSearchEngine::produceIntDocList(unsigned long first, unsigned long last,
                                        uint16_t queryNumber) {
  static const char kMethod[] = "QSXSearchEngine::produceIntDocList(ULong,ULong,UShort)";
  QSXFunctionTrace trace(kComponent, kClass, "produceIntDocList");
  clearDataArea();
  char text[64];
  char *end = putDecimal(text, static_cast<long>(queryNumber));
  *end++ = ' ';
  end = putDecimal(end, static_cast<long>(first));
  *end++ = '-';
  end = putDecimal(end, static_cast<long>(last));
  append(text, static_cast<uint32_t>(end - text));
  if (request("GETL") > 4) QSX_THROW(kModule, kMethod, 410);
  checkReply(48, 4, kMethod);
  const uint8_t *out = requestBlock_->bytes + kOut;
  const uint32_t count = u32(out + 48);
  checkReply(52, count, kMethod); // count bytes at least; the entries themselves next
  checkReply(52, count * kEntry, kMethod);
  if (!request_) setScope(entry_);
  dropEntries();
  if (count != 0) {
    entries_ = new (std::nothrow) uint8_t[static_cast<size_t>(count) * kEntry];
    if (!entries_) QSX_OUT_OF_STORAGE(kModule, kMethod);
    std::memcpy(entries_, out + 52, static_cast<size_t>(count) * kEntry);
    const uint32_t handle =
        qsx_register_block(syscb_, entries_, QSX_BLOCK_GLAD_ENTRIES, count * kEntry);
    if (handle == 0) {
      delete[] entries_;
      entries_ = nullptr;
      QSX_OUT_OF_STORAGE(kModule, kMethod);
    }
    store_u32le(request_->bytes + QSXDocListRequest::kEntries, handle);
  }
  store_u32le(request_->bytes + QSXDocListRequest::kEntryCount, count);
  store_u32le(request_->bytes + QSXDocListRequest::kItems, 0);
  clearOutput();
}

void QSXSearchEngine::addToDocList(QSXSRLWrapper &result,
                                   const QSXProcessingConditions &conditions) {
  static const char kMethod[] =
      "QSXSearchEngine::addToDocList(QSXSRLWrapper&,const QSXProcessingConditions&)";
  QSXFunctionTrace trace(kComponent, kClass, "addToDocList");
  QSXFoundDocumentList &found = result.get_foundList();
  uint32_t count = result.get_counts().maxFound;
  if (conditions.conditionsGiven != 0) {
    // The maximum bounds the count; it never raises it beyond what was found.
    if (static_cast<int32_t>(conditions.maxDocuments) > 0)
      count = std::min(count, conditions.maxDocuments);
    if (conditions.ranking != 0 && found.get_resultType() != 'F') found.set_resultType('R');
  }
  found.set_limit(count);
  if (!request_) setScope(entry_);
  // A restriction list whose handle went with an earlier session is named again.
  if (patterns_ && u32(request_->bytes + QSXDocListRequest::kPatterns) == 0)
    store_u32le(request_->bytes + QSXDocListRequest::kPatterns,
                qsx_register_block(syscb_, patterns_, QSX_BLOCK_GLAD_PATTERNS, patternLength_));
  clearDataArea();
  const uintptr_t address = reinterpret_cast<uintptr_t>(dataArea_->text);
  const uint32_t pad = address % 4 == 0 ? 0 : 4 - static_cast<uint32_t>(address % 4);
  std::memcpy(dataArea_->text + pad, request_->bytes, QSXDocListRequest::kSize);
  dataArea_->length = static_cast<uint16_t>(pad + QSXDocListRequest::kSize);
  const int rc = request("GLAD");
  // The kernel writes its counts and its pattern-state handle into the record in the text.
  std::memcpy(request_->bytes, dataArea_->text + pad, QSXDocListRequest::kSize);
  if (rc > 4) QSX_THROW(kModule, kMethod, 411);
  const uint32_t length = replyLength();
  trace << "GLADN outLen: " << length;
  if (length != 0) {
    // GLAD's output length counts the bytes of its items; the found-document list reads a block
    // whose total length counts its own length word as well.
    if (length + 2 > kOutArea) QSX_THROW(kModule, kMethod, 1509);
    store_u16le(requestBlock_->bytes + kOut, static_cast<uint16_t>(length + 2));
    char *cursor = reinterpret_cast<char *>(requestBlock_->bytes + kOut);
    found.set_session(syscb_);
    found.readEngineOutput(cursor);
  }
  dropEntries();
  std::memset(request_->bytes + QSXDocListRequest::kEntries, 0, 16);
}

void QSXSearchEngine::dropEntries() {
  if (request_) {
    if (uint32_t h = u32(request_->bytes + QSXDocListRequest::kEntries))
      (void)qsx_release_block(syscb_, h);
    store_u32le(request_->bytes + QSXDocListRequest::kEntries, 0);
  }
  delete[] entries_;
  entries_ = nullptr;
}

void QSXSearchEngine::dropPatterns() {
  if (request_) {
    if (uint32_t h = u32(request_->bytes + QSXDocListRequest::kPatterns))
      (void)qsx_release_block(syscb_, h);
    store_u32le(request_->bytes + QSXDocListRequest::kPatterns, 0);
    store_u32le(request_->bytes + QSXDocListRequest::kPatternLength, 0);
    // The kernel's prepared list belongs to the old list.
    store_u32le(request_->bytes + QSXDocListRequest::kPatternState, 0);
  }
  delete[] patterns_;
  patterns_ = nullptr;
  patternLength_ = 0;
}

void QSXSearchEngine::freeSearchResources(uint16_t queryNumber) {
  static const char kMethod[] = "QSXSearchEngine::freeSearchResources(UShort)";
  QSXFunctionTrace trace(kComponent, kClass, "freeSearchResources");
  if (request_) {
    const uint32_t state = u32(request_->bytes + QSXDocListRequest::kPatternState);
    dropEntries();
    dropPatterns();
    // The name and the kernel's handle stay: the next GLAD of the session finds both.
    std::memset(request_->bytes + QSXDocListRequest::kEntries, 0,
                QSXDocListRequest::kSize - QSXDocListRequest::kEntries);
    store_u32le(request_->bytes + QSXDocListRequest::kPatternState, state);
  }
  clearDataArea();
  char text[24];
  char *end = putDecimal(text, static_cast<long>(queryNumber));
  *end++ = ' ';
  append(text, static_cast<uint32_t>(end - text));
  if (request("PURQ") > 4) QSX_THROW(kModule, kMethod, 419);
}

void QSXSearchEngine::endSearchSession() {
  QSXFunctionTrace trace(kComponent, kClass, "endSearchSession");
  try {
    if (booleanQuery_ != 0) {
      const uint16_t q = booleanQuery_;
      booleanQuery_ = 0;
      freeSearchResources(q);
    }
    if (freeTextQuery_ != 0) {
      const uint16_t q = freeTextQuery_;
      freeTextQuery_ = 0;
      freeSearchResources(q);
    }
    // SOFF empties the session's block table and frees the kernel's prepared list.
    struct Release {
      QSXSearchEngine *self;
      ~Release() {
        if (self->request_) {
          store_u32le(self->request_->bytes + QSXDocListRequest::kPatterns, 0);
          store_u32le(self->request_->bytes + QSXDocListRequest::kPatternState, 0);
          store_u32le(self->request_->bytes + QSXDocListRequest::kEntries, 0);
        }
      }
    } release{this};
    // Every query of the session is released: the session stays signed on for the next search
    // of the index when it can, else it signs off.
    QSXAccessMode mode = {{'S', ' ', indexType_ == QSX_DUAL ? 'D' : 'Y'}};
    if (!keepSession(mode)) signOffAndLeave();
  } catch (const QSXException &e) {
    markFailed(e.errorId());
    index_ = QSXRefCountLink<QSXSrchIndex>();
    throw;
  }
  index_ = QSXRefCountLink<QSXSrchIndex>();
}

void QSXSearchEngine::rewindDictionaryIndex() {
  static const char kMethod[] = "QSXSearchEngine::rewindDictionaryIndex()";
  QSXFunctionTrace trace(kComponent, kClass, "rewindDictionaryIndex");
  QSXKBlockHeader *block = nullptr;
  if (qsx_get_block(syscb_, &block, 0, "*DSAGINEXBUFFER*", 'n', 1, "QSXREWND") != 0 || !block)
    QSX_OUT_OF_STORAGE(kModule, kMethod);
  // Fill word 1 asks the reader to rewind instead of reading; the size word stays the block's
  // real size.
  block->fill = 1;
  block->zero = 0;
  block->count = 1;
  uint8_t rc = 0;
  qsxdsa33_read_dix(syscb_, "XDIX", &rc, nullptr, block);
  g_free(syscb_, block);
}
