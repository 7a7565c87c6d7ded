// qsxjiqyd: the n-gram internal query: what the analysis fills (words, items, order strings,
// thesaurus word information). Word texts point into owned buffers of the term array or into the
// word information here, so they live exactly as long as the query.
#include "engine/ngram/intquery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/base/coding.h"
#include "engine/server/controllers.h"
#include "services/buffer/buffer.h"
#include "services/buffer/dsitem.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

// Holds an analysed n-gram query and runs it against its scope. A session goes through
// startSearchSession, doTheSearch, getExternalIDs and endSearchSession on the scope's first index,
// while search takes the engine through the same steps for one entry after another and writes the
// results into a buffer. Both ways share index_, engine_ and inSession_, and both first end a
// session left open. The words and the search order also feed the probe writers, which describe
// the query in a reply.
const char kModule[] = "qsxjiqyd";

// An empty order string. Only its length and the text up to it are ever read (orderText ends
// the text at its length), so the rest of the 32 KB block is not cleared for every query.
ReqParms *newBlock(const char *fn) {
  // Allocated with malloc because ReqParmsFree releases the block with std::free.
  ReqParms *p = static_cast<ReqParms *>(std::malloc(sizeof(ReqParms)));
  if (!p) QSX_THROW(kModule, fn, QSX_MSG_OUT_OF_STORAGE);
  p->length = 0;
  p->text[0] = 0;
  return p;
}

enum : unsigned short { kComponent = 26, kClass = 6 };

} // namespace

// If the second order block cannot be allocated, searchOrder_ already owns the first and frees it.
QSXVLTIntQuery::QSXVLTIntQuery(QSXSMEnvironment &env, QSXSearchScope *scope)
    : QSXIntQueryInterface(env, scope),
      searchOrder_(newBlock("QSXVLTIntQuery::QSXVLTIntQuery(QSXSMEnvironment&,QSXSearchScope*)")),
      env_(&env),
      itemOrder_(newBlock("QSXVLTIntQuery::QSXVLTIntQuery(QSXSMEnvironment&,QSXSearchScope*)")) {}

QSXVLTIntQuery::~QSXVLTIntQuery() { endQuietly(); }

const char *QSXVLTIntQuery::orderText(ReqParms &order) {
  // The text area is followed by a spare byte, so a full text is terminated too.
  reinterpret_cast<char *>(&order)[sizeof order.length + order.length] = 0;
  return order.text;
}

// An index without a search control counts as holding documents; otherwise the primary database
// alone decides.
bool QSXVLTIntQuery::holdsDocuments(QSXSrchIndex &index) {
  QSXSearchCtr *ctr = index.get_searchCtr();
  if (!ctr) return true;
  QSXActiveDB primary = QSX_ACTIVE_DB_NONE, secondary = QSX_ACTIVE_DB_NONE;
  ctr->get_currentDB(primary, secondary);
  return primary != QSX_ACTIVE_DB_NONE;
}

// The flag is cleared first, so a second call does nothing. The two steps have separate try blocks
// so that the search function is stopped even when the engine's sign-off throws a QSXException.
void QSXVLTIntQuery::endQuietly() {
  if (!inSession_) return;
  inSession_ = false;
  try {
    if (!index_.isNull()) engine_.endSearchSession(*index_.get());
  } catch (const QSXException &) {
    // Traced and logged by the exception; the session ends regardless.
  }
  try {
    if (!index_.isNull())
      if (QSXSearchCtr *ctr = index_->get_searchCtr()) ctr->stop();
  } catch (const QSXException &) {
  }
}

void QSXVLTIntQuery::startSearchSession(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
                                        QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "startSearchSession");
  endQuietly();
  setProcessingConditions(conditions);
  QSXScopeEntryBase &entry = scope_->entryAt(0);
  {
    OpenedDrop drop(*this);
    index_ = openForSearch(env, 0);
  }
  int status = 0;
  // A refusal returns with inSession_ still false, so a later doTheSearch leaves the wrapper
  // untouched and endSearchSession does nothing.
  if (!index_->get_queryCount(status)) {
    result.set_returnCode(static_cast<unsigned short>(status));
    return;
  }
  QSXSearchCtr *ctr = index_->get_searchCtr();
  if (!holdsDocuments(*index_.get())) {
    // Nothing was indexed yet: no search function to start, no session, no document.
    (void)prepareSearchFor(&entry, result);
    index_ = QSXRefCountLink<QSXSrchIndex>();
    return;
  }
  if (ctr) ctr->start();
  // Set before the entry is prepared, so that the catch below can stop the search function through
  // endQuietly if preparation or the engine's start throws.
  inSession_ = true;
  try {
    // On 0 the engine was not signed on, so the search function is stopped directly and the
    // engine's end call is left out.
    if (prepareSearchFor(&entry, result) == 0) {
      // Nothing of the index is searched: its search function is not kept.
      inSession_ = false;
      if (ctr) ctr->stop();
      return;
    }
    engine_.startSearchSession(env, result, *index_.get());
  } catch (const QSXException &) {
    endQuietly();
    throw;
  }
}

int QSXVLTIntQuery::doTheSearch(QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "doTheSearch");
  if (!inSession_ || index_.isNull()) return 0;
  engine_.doTheSearch(terms_, orderText(*searchOrder_), items_, orderText(*itemOrder_), result, *index_.get());
  return 0;
}

// Reads from index_, so the index that was searched must still be set; search therefore writes
// each wrapper before it clears the link.
void QSXVLTIntQuery::getExternalIDs(QSXSRLWrapper &result, unsigned long first, unsigned long last) {
  QSXFunctionTrace trace(kComponent, kClass, "getExternalIDs");
  engine_.fillFoundDocList(index_.get(), first, last, static_cast<int16_t>(result.get_counts().value), result);
}

// Unlike endQuietly, passes a failed sign-off on to the caller, but stops the search function
// first. inSession_ is cleared before either step, so the destructor does not end the session
// again.
void QSXVLTIntQuery::endSearchSession() {
  QSXFunctionTrace trace(kComponent, kClass, "endSearchSession");
  if (!inSession_) return;
  inSession_ = false;
  try {
    if (!index_.isNull()) engine_.endSearchSession(*index_.get());
  } catch (const QSXException &) {
    if (!index_.isNull())
      if (QSXSearchCtr *ctr = index_->get_searchCtr()) ctr->stop();
    throw;
  }
  if (!index_.isNull())
    if (QSXSearchCtr *ctr = index_->get_searchCtr()) ctr->stop();
}

void QSXVLTIntQuery::prepareSearch(QSXScopeEntryBase *entry, QSXSRLWrapper &result) {
  (void)prepareSearchFor(entry, result);
}

// The document limit and the ranking come from conditions_, so the processing conditions must be
// set first. A refused entry returns before the engine is touched and leaves its settings as they
// were.
int QSXVLTIntQuery::prepareSearchFor(QSXScopeEntryBase *entry, QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "prepareSearch");
  result.set_indexID(entry->get_indexID());
  if (!entry->isAccessible()) {
    result.set_returnCode(entry->get_returnCode());
    return 0;
  }
  // The counted link keeps this query alive while the wrapper holds it, since the wrapper fetches
  // its documents through the query.
  result.set_intQuery(QSXRefCountLink<QSXIntQueryInterface>(this));
  engine_.setScopeEntry(entry);
  engine_.setMaxDocuments(conditions_);
  engine_.setRanking(conditions_);
  return 1;
}

void QSXVLTIntQuery::search(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
                            QSXBuffer &reply) {
  QSXFunctionTrace trace(kComponent, kClass, "search");
  trace << "single search, input QSXBuffer ";
  endQuietly();
  setProcessingConditions(conditions);
  OpenedDrop drop(*this);
  reply.put(QSXDsItemHdr(50, QSX_DS_START));
  QSXListOfSRLs list;
  for (size_t i = 0; i < scope_->numberOfEntries(); ++i) {
    QSXScopeEntryBase &entry = scope_->entryAt(i);
    QSXSRLWrapper *wrapper = new QSXSRLWrapper();
    list.add(wrapper);
    // Preparation comes before opening here, so an inaccessible entry is reported through its
    // wrapper without its index being opened.
    if (prepareSearchFor(&entry, *wrapper) == 0) {
      wrapper->writeIndexRelatedData(reply);
      continue;
    }
    // The wrapper fetches its documents through this query while it is written: the local
    // index is the session's index for that time.
    index_ = openForSearch(env, i);
    if (!holdsDocuments(*index_.get())) {
      index_ = QSXRefCountLink<QSXSrchIndex>();
      wrapper->writeIndexRelatedData(reply);
      continue;
    }
    inSession_ = true;
    try {
      engine_.startSearchSession(env, *wrapper, *index_.get());
      engine_.doTheSearch(terms_, orderText(*searchOrder_), items_, orderText(*itemOrder_), *wrapper, *index_.get());
      wrapper->writeIndexRelatedData(reply);
      inSession_ = false;
      engine_.endSearchSession(*index_.get());
    } catch (const QSXException &) {
      // With the flag cleared, the destructor finds no session to end. A QSXException from the
      // sign-off is dropped so that the first failure is the one rethrown.
      inSession_ = false;
      try {
        engine_.endSearchSession(*index_.get());
      } catch (const QSXException &) {
      }
      index_ = QSXRefCountLink<QSXSrchIndex>();
      throw;
    }
    index_ = QSXRefCountLink<QSXSrchIndex>();
  }
  list.writeGlobalData(reply);
}

void QSXVLTIntQuery::writeQueryProbes(QSXBuffer &reply) {
  QSXFunctionTrace trace(kComponent, kClass, "writeQueryProbes");
  // Swapping stays denied while the items are filled; the catch-all allows it again before
  // rethrowing, so a failure does not leave the buffer in that state.
  reply.denySwapping();
  try {
    writeGlobalOperandProbes(reply);
    static const char kFixed[3] = {0x53, 0x07, 0x40};
    reply.openItem(QSXDsItemHdr(static_cast<unsigned short>(QSX_DS_HDR_SIZE + 3), 2062, QSX_DS_ATOMIC));
    reply.Put(kFixed, 3);
    reply.closeItem();
    const std::string translated = translateOrder(searchOrder_->text, searchOrder_->length);
    // kHead takes two bytes of the item's data, so a longer translation is cut at its end to fit.
    const unsigned long room = QSX_DS_MAX_DATA - 2;
    const unsigned long n = translated.size() > room ? room : translated.size();
    reply.openItem(QSXDsItemHdr(static_cast<unsigned short>(QSX_DS_HDR_SIZE + 2 + n), 2062, QSX_DS_ATOMIC));
    static const char kHead[2] = {0x51, 0x01};
    reply.Put(kHead, 2);
    reply.Put(translated.data(), n);
    reply.closeItem();
  } catch (...) {
    reply.allowSwapping();
    throw;
  }
  reply.allowSwapping();
}

void QSXVLTIntQuery::writeGlobalOperandProbes(QSXBuffer &reply) {
  QSXFunctionTrace trace(kComponent, kClass, "writeGlobalOperandProbes");
  const VLT_STRUCTWORD *words = terms_.get_words();
  const uint16_t *codepages = terms_.get_codepages();
  for (uint16_t i = 0; i < terms_.get_count(); ++i) {
    const VLT_STRUCTWORD &w = words[i];
    const unsigned long length = w.wordlen > 0 ? static_cast<unsigned long>(w.wordlen) : 0;
    // The head takes eight bytes of the item's data, and the word's text is cut to what remains.
    const unsigned long n = std::min<unsigned long>(length, QSX_DS_MAX_DATA - 8);
    uint8_t head[8];
    head[0] = 'O';
    // Stored high byte first and counted from 1, to match the numbers in the order string: entry 2
    // is word 3, bytes 00 03.
    store_u16be(head + 1, static_cast<uint16_t>(i + 1));
    store_u16be(head + 3, codepages[i]);
    head[5] = 0;
    head[6] = static_cast<uint8_t>(length & 0xFF);
    head[7] = 0;
    reply.openItem(QSXDsItemHdr(static_cast<unsigned short>(QSX_DS_HDR_SIZE + 8 + n), 2062, QSX_DS_ATOMIC));
    reply.Put(reinterpret_cast<const char *>(head), 8);
    if (n) reply.Put(w.wordp, n);
    reply.closeItem();
  }
}

void QSXVLTIntQuery::writeGlobalOperationProbes(QSXBuffer &reply) {
  const std::string translated = translateOrder(searchOrder_->text, searchOrder_->length);
  reply.Put(translated.data(), static_cast<unsigned long>(translated.size()));
}

// Goes through the order once and drops blanks, so " ( 12 *1 3 ) - 4" becomes "(O12SO3)+ ^O4".
std::string QSXVLTIntQuery::translateOrder(const char *order, size_t length) {
  std::string out;
  out.reserve(length + length / 2);
  for (size_t i = 0; i < length; ++i) {
    const char c = order[i];
    switch (c) {
    case '!': out += '^'; break;
    case '(': out += '('; break;
    case ')': out += ')'; break;
    case '+': out += '|'; break;
    case '-': out += "+ ^"; break;
    case '*':
      // The digit must follow the star directly: " *1 2" gives "SO2", while " * 1" gives "+O1",
      // because there the blank makes the 1 a word number.
      if (i + 1 < length && order[i + 1] == '0') {
        out += 'U';
        ++i;
      } else if (i + 1 < length && order[i + 1] == '1') {
        out += 'S';
        ++i;
      } else {
        out += '+';
      }
      break;
    default:
      if (c >= '0' && c <= '9') {
        out += 'O';
        while (i < length && order[i] >= '0' && order[i] <= '9') out += order[i++];
        // The inner loop stops on the character after the digits and the for loop advances once
        // more; without this step back, the bracket in "1)" would be skipped.
        --i;
      }
      break;
    }
  }
  return out;
}

QSXVLTNUXTWordInf *QSXVLTIntQuery::addWordInf(unsigned long value) {
  // Room grows in steps of ten. Growth moves the owning pointers but not the objects, so pointers
  // returned earlier, and word texts inside those objects, stay valid.
  if (wordInfs_.size() == wordInfs_.capacity()) wordInfs_.reserve(wordInfs_.capacity() + 10);
  wordInfs_.emplace_back(new QSXVLTNUXTWordInf(static_cast<uint32_t>(value)));
  return wordInfs_.back().get();
}
