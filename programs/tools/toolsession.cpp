// QSXToolSession: the index tools' client object over the client API.
//
// States: no session (session handle 0) -> session open (beginSession) -> index open
// (openIndex) -> back through closeIndex and endSession. The destructor takes whatever is open
// back down; it raises nothing (a destructor must not throw), so an end that fails there is
// not reported.
//
// Requests: each wrapper builds its items in a 65535-byte buffer of its own with putItem and
// frees it when the call returns (also when it throws). Replies belong to the library; the
// wrappers read them before their next call, item by item within the reply's length, and copy
// an item into a field of fixed size cut to that size.
#include "programs/tools/toolsession.h"

#include <cctype>
#include <cstring>

#include "programs/tools/codepoints.h"
#include "programs/tools/toolframe.h"

namespace {

// Cut size for the model name of item 557 in both getters below. The local fields have exactly
// this size, so a full name has no terminator and is always used together with its length.
const size_t kModelNameSize = 32;
const size_t kTimeSize = 8;
// Added to an id's size in scheduleDocuments to tell beforehand whether the item still fits the
// buffer.
const size_t kItemHeader = 5;  // length 2, codepoint 2, type 1

// Copies at most size characters and then the terminator, so dst needs size + 1 bytes, which is
// why the name members are kNameSize + 1 long. A null src gives an empty name. The cast to
// unsigned char is needed because toupper is undefined for negative char values.
void copyUpper(char *dst, const char *src, size_t size) {
  size_t n = 0;
  if (src)
    for (; n < size && src[n]; ++n)
      dst[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(src[n])));
  dst[n] = '\0';
}

}  // namespace

// ------------------------------------------------------------------- request buffer

QSXToolSession::Request::Request() : buffer(kRequestSize) {
  // pos points into this object's own vector, so a Request must not be copied nor its buffer
  // resized: the copy's pos would still point into the first buffer and length() would be
  // meaningless.
  pos = buffer.data();
  remaining = buffer.size();
}

// Only the position goes back; the old bytes stay in the buffer but are not sent, since length()
// counts from the start to pos.
void QSXToolSession::Request::clear() {
  pos = buffer.data();
  remaining = buffer.size();
}

// Every item ends up here or in put16. remaining and pos must move together, because length() is
// taken from pos and scheduleDocuments decides from remaining when to send.
void QSXToolSession::Request::put(uint16_t codepoint, uint8_t type, const void *data,
                                  size_t length) {
  putItem(codepoint, type, length, data, remaining, pos);
}

void QSXToolSession::Request::put(uint16_t codepoint, const std::string &text) {
  put(codepoint, QSX_ITEM_ATOMIC, text.data(), text.size());
}

void QSXToolSession::Request::put16(uint16_t codepoint, uint16_t value) {
  putItem16(codepoint, value, remaining, pos);
}

// A list start is an item without data. Each open needs a close with the same codepoint, and the
// items put between them form the list.
void QSXToolSession::Request::open(uint16_t codepoint) {
  put(codepoint, QSX_ITEM_START, nullptr, 0);
}

void QSXToolSession::Request::close(uint16_t codepoint) {
  put(codepoint, QSX_ITEM_END, nullptr, 0);
}

// ------------------------------------------------------------------- session and index

QSXToolSession::QSXToolSession(const char *serviceName) {
  copyUpper(serviceName_, serviceName, kNameSize);
  indexName_[0] = '\0';
}

QSXToolSession::~QSXToolSession() {
  int32_t diag = 0;
  // The index goes first because closing it still needs the session handle.
  if (index_ != 0) {
    (void)QSXCLOSEINDEX(session_, index_, &diag);
    index_ = 0;
  }
  if (session_ != 0) {
    (void)QSXENDSESSION(session_, &diag);
    session_ = 0;
  }
}

// Expects that no session is open, since the call writes the new handle straight into session_.
void QSXToolSession::beginSession() {
  int32_t rc = 0, diag = 0;
  {
    Request r;
    r.put(CP_SERVICE, QSX_ITEM_ATOMIC, serviceName_, std::strlen(serviceName_));
    // The code is kept in rc and raised after the block, so the request buffer is already freed by
    // then.
    rc = QSXSTARTSESSION(r.length(), r.buffer.data(), &session_, &diag);
  }
  apiReturnCodeName(rc);
}

// A null name empties the index name. This changes only the stored name, not the open index.
void QSXToolSession::setIndexName(const char *name) { copyUpper(indexName_, name, kNameSize); }

// callWithIndexName stores the name, builds the request and raises the code; the lambda only adds
// the session and receives the handle in index_. Close an open index first, as its handle is
// overwritten.
void QSXToolSession::openIndex(const char *name) {
  callWithIndexName(name, [&](int32_t length, const char *request) {
    int32_t diag = 0;
    return QSXOPENINDEX(session_, length, request, &index_, &diag);
  });
}

void QSXToolSession::closeIndex() {
  if (index_ == 0) return;
  int32_t diag = 0;
  (void)QSXCLOSEINDEX(session_, index_, &diag);
  // The handle is dropped whatever the call returned, so a second closeIndex or the destructor
  // does not close it again.
  index_ = 0;
}

// Leaves index_ untouched, so closeIndex has to come before it.
void QSXToolSession::endSession() {
  if (session_ == 0) return;
  int32_t diag = 0;
  const int32_t rc = QSXENDSESSION(session_, &diag);
  // Cleared before the code is raised: if that throws, the destructor finds no session and does
  // not try to end it a second time.
  session_ = 0;
  apiReturnCodeName(rc);
}

// Wrappers call this first, so without an index they throw before building or sending anything.
void QSXToolSession::requireIndex() const {
  if (index_ == 0) apiReturnCodeName(QSX_API_INDEX_NOT_OPEN);
}

// ------------------------------------------------------------------- session wrappers

void QSXToolSession::createIndex(const QSXToolCreateIndexArgs &a) {
  int32_t diag = 0;
  Request r;
  r.open(CP_INDEX_LIST);
  r.put(CP_INDEX_NAME, a.indexName);
  // One-byte values are passed by address with length 1; two-byte numbers go through put16
  // instead.
  if (a.indexType) r.put(CP_INDEX_TYPE, QSX_ITEM_ATOMIC, &a.indexType, 1);
  if (a.indexCcsid) r.put16(CP_INDEX_CCSID, a.indexCcsid);
  if (a.typeVariant) r.put(CP_TYPE_VARIANT, QSX_ITEM_ATOMIC, &a.typeVariant, 1);
  if (a.structured) r.put(CP_STRUCTURED, QSX_ITEM_ATOMIC, &a.structured, 1);
  if (!a.modelName.empty()) {
    // The model's code page stands before the model list, not inside it, and is sent only along
    // with a model name.
    if (a.modelCcsid) r.put16(CP_CCSID, a.modelCcsid);
    r.open(CP_MODEL_LIST);
    r.put(CP_MODEL_NAME, a.modelName);
    r.close(CP_MODEL_LIST);
  }
  if (!a.clientLibrary.empty()) r.put(CP_CLIENT_LIBRARY, a.clientLibrary);
  if (!a.serverLibrary.empty()) r.put(CP_SERVER_LIBRARY, a.serverLibrary);
  if (!a.libraryId.empty()) r.put(CP_LIBRARY_ID, a.libraryId);
  // Both paths, like the index name, are put without a test, so an empty one becomes an item
  // without data.
  r.put(CP_DATA_PATH, a.dataPath);
  r.put(CP_WORK_PATH, a.workPath);
  r.close(CP_INDEX_LIST);
  apiReturnCodeName(QSXCREATEINDEX(session_, r.length(), r.buffer.data(), &diag));
}

void QSXToolSession::registerIndex(const std::string &dataPath, const std::string &workPath) {
  int32_t diag = 0;
  Request r;
  r.open(CP_INDEX_LIST);
  r.put(CP_DATA_PATH, dataPath);
  r.put(CP_WORK_PATH, workPath);
  r.close(CP_INDEX_LIST);
  apiReturnCodeName(QSXREGISTERINDEX(session_, r.length(), r.buffer.data(), &diag));
}

void QSXToolSession::deregisterIndex(const std::string &indexName) {
  int32_t diag = 0;
  Request r;
  r.open(CP_INDEX_LIST);
  r.put(CP_INDEX_NAME, indexName);
  r.close(CP_INDEX_LIST);
  apiReturnCodeName(QSXDEREGISTERINDEX(session_, r.length(), r.buffer.data(), &diag));
}

// ------------------------------------------------------------------- index wrappers

void QSXToolSession::scheduleDocument(const std::string &documentId) {
  requireIndex();
  int32_t diag = 0;
  Request r;
  r.put(CP_SCHEDULE_INDEX, documentId);
  apiReturnCodeName(QSXSCHEDULEDOCUMENT(session_, index_, r.length(), r.buffer.data(), &diag));
}

// Uses the same API call as scheduleDocument; the item's codepoint alone makes it a removal.
void QSXToolSession::scheduleDocumentRemoval(const std::string &documentId) {
  requireIndex();
  int32_t diag = 0;
  Request r;
  r.put(CP_SCHEDULE_REMOVE, documentId);
  apiReturnCodeName(QSXSCHEDULEDOCUMENT(session_, index_, r.length(), r.buffer.data(), &diag));
}

size_t QSXToolSession::scheduleDocuments(const std::vector<std::string> &ids, bool removal) {
  requireIndex();
  const uint16_t codepoint = removal ? CP_SCHEDULE_REMOVE : CP_SCHEDULE_INDEX;
  // A pass of its own, so that an oversized id is refused before any request has gone out. The
  // longest id that passes has 65530 bytes.
  for (const std::string &id : ids)
    if (id.size() + kItemHeader > kRequestSize) apiReturnCodeName(QSX_API_UNEXPECTED_ERROR);
  size_t sent = 0;
  Request r;
  auto send = [&] {
    int32_t diag = 0;
    apiReturnCodeName(QSXSCHEDULEDOCUMENT(session_, index_, r.length(), r.buffer.data(), &diag));
    // Reached only when the call did not throw, so sent counts accepted requests.
    ++sent;
    r.clear();
  };
  for (const std::string &id : ids) {
    // Sends when the next item would not fit. Ids of 20 bytes take 25 each: 2621 of them fill
    // 65525 bytes, the 10 left are too few, and 5000 ids go out in two requests. An empty buffer
    // holds any id that passed the check above, so no empty request is sent here.
    if (r.remaining < id.size() + kItemHeader) send();
    r.put(codepoint, id);
  }
  // Sends the last, partly filled request; an empty list sends nothing and returns 0.
  if (r.length() > 0) send();
  return sent;
}

void QSXToolSession::updateIndex() {
  requireIndex();
  int32_t diag = 0;
  apiReturnCodeName(QSXUPDATEINDEX(session_, index_, &diag));
}

void QSXToolSession::cleanupIndex() {
  requireIndex();
  int32_t diag = 0;
  apiReturnCodeName(QSXCLEANUPINDEX(session_, index_, &diag));
}

void QSXToolSession::reorgIndex() {
  requireIndex();
  int32_t diag = 0;
  apiReturnCodeName(QSXREORGINDEX(session_, index_, &diag));
}

void QSXToolSession::clearIndex() {
  requireIndex();
  int32_t diag = 0;
  apiReturnCodeName(QSXCLEARINDEX(session_, index_, &diag));
}

void QSXToolSession::clearScheduledDocuments() {
  requireIndex();
  int32_t diag = 0;
  apiReturnCodeName(QSXCLEARSCHEDULEDDOCUMENTS(session_, index_, &diag));
}

QSXToolIndexingRules QSXToolSession::getIndexingRules() {
  requireIndex();
  int32_t diag = 0, length = 0;
  const char *reply = nullptr;
  apiReturnCodeName(QSXGETINDEXINGRULES(session_, index_, &length, &reply, &diag));
  QSXToolIndexingRules rules;
  // Makes the order of the CCSID items count, as both carry the same codepoint.
  bool ccsidSeen = false;
  walkReplyItems(reply, length, [&](const QSXToolItem &item) {
    switch (item.codepoint) {
      case CP_FORMAT: rules.format = itemNumber16(item); break;
      case CP_CCSID:
        // The first 115 is the rules' CCSID; a second one names the model name's code page.
        if (!ccsidSeen) rules.ccsid = itemNumber16(item);
        ccsidSeen = true;
        break;
      case CP_LANGUAGE: rules.language = itemNumber16(item); break;
      case CP_MODEL_NAME: {
        char name[kModelNameSize];
        // The length returned by copyItemField bounds the assign. The field is filled before
        // assign runs, as arguments are evaluated first.
        rules.defaultModel.assign(name, copyItemField(item, name, sizeof name));
        break;
      }
      default: break;
    }
    return true;
  });
  return rules;
}

// rules.defaultModel is not sent; setDefaultDocumentModel changes it. Numbers of 0 are sent as
// they are.
void QSXToolSession::setIndexingRules(const QSXToolIndexingRules &rules) {
  requireIndex();
  int32_t diag = 0;
  Request r;
  r.open(CP_RULES);
  r.put16(CP_FORMAT, rules.format);
  r.put16(CP_CCSID, rules.ccsid);
  r.put16(CP_LANGUAGE, rules.language);
  r.close(CP_RULES);
  apiReturnCodeName(QSXSETINDEXINGRULES(session_, index_, r.length(), r.buffer.data(), &diag));
}

std::string QSXToolSession::getDefaultDocumentModel() {
  requireIndex();
  int32_t diag = 0, length = 0;
  const char *reply = nullptr;
  apiReturnCodeName(QSXGETDEFAULTDOCUMENTMODEL(session_, index_, &length, &reply, &diag));
  std::string name;
  walkReplyItems(reply, length, [&](const QSXToolItem &item) {
    if (item.codepoint != CP_MODEL_NAME) return true;
    char field[kModelNameSize];
    name.assign(field, copyItemField(item, field, sizeof field));
    // Ends the walk at the first model name.
    return false;
  });
  return name;
}

void QSXToolSession::setDefaultDocumentModel(uint16_t ccsid, const std::string &name) {
  requireIndex();
  int32_t diag = 0;
  Request r;
  r.put16(CP_CCSID, ccsid);
  r.put(CP_MODEL_NAME, name);
  apiReturnCodeName(
      QSXSETDEFAULTMDOCUMENTODEL(session_, index_, r.length(), r.buffer.data(), &diag));
}

void QSXToolSession::createDocumentModel(uint16_t ccsid, const std::string &name, bool ci,
                                         const std::vector<QSXToolModelSection> &sections,
                                         bool global) {
  // A global model belongs to the service, so it needs only the session and passes index handle 0.
  if (!global) requireIndex();
  int32_t diag = 0;
  Request r;
  r.put16(CP_CCSID, ccsid);
  r.put(CP_MODEL_NAME, name);
  // An item without data: its presence is the flag.
  if (ci) r.put(CP_CI, QSX_ITEM_ATOMIC, nullptr, 0);
  r.open(CP_SECTIONS);
  // Sections have no brackets of their own; the order name, tag, type ties the items together.
  for (const QSXToolModelSection &s : sections) {
    r.put(CP_SECTION_NAME, s.name);
    r.put(CP_SECTION_TAG, s.tag);
    if (s.type) r.put(CP_SECTION_TYPE, QSX_ITEM_ATOMIC, &s.type, 1);
  }
  r.close(CP_SECTIONS);
  apiReturnCodeName(
      QSXCREATEDOCUMENTMODEL(session_, global ? 0 : index_, r.length(), r.buffer.data(), &diag));
}

void QSXToolSession::deleteDocumentModel(uint16_t ccsid, const std::string &name) {
  requireIndex();
  int32_t diag = 0;
  Request r;
  r.put16(CP_CCSID, ccsid);
  r.put(CP_MODEL_NAME, name);
  apiReturnCodeName(QSXDELETEDOCUMENTMODEL(session_, index_, r.length(), r.buffer.data(), &diag));
}

// The reply is returned unread and still points to library memory, so the caller must finish with
// it before making another call on this session.
QSXToolReply QSXToolSession::getIndexingMsgs() {
  requireIndex();
  int32_t diag = 0;
  QSXToolReply reply;
  apiReturnCodeName(QSXGETINDEXINGMSGS(session_, index_, &reply.length, &reply.data, &diag));
  return reply;
}

void QSXToolSession::delIndexingMsgs() {
  requireIndex();
  int32_t diag = 0;
  apiReturnCodeName(QSXDELINDEXINGMSGS(session_, index_, &diag));
}

void QSXToolSession::setIndexFunctionStatus(int32_t function, int32_t status) {
  requireIndex();
  int32_t diag = 0;
  apiReturnCodeName(QSXSETINDEXFUNCTIONSTATUS(session_, index_, function, status, &diag));
}

QSXToolReply QSXToolSession::getIndexFunctionStatus(int32_t function, int *timeOrder) {
  requireIndex();
  int32_t diag = 0;
  QSXToolReply reply;
  apiReturnCodeName(
      QSXGETINDEXFUNCTIONSTATUS(session_, index_, function, &reply.length, &reply.data, &diag));
  if (timeOrder) {
    // Times compare as their bytes: a big-endian year, then month, day, hour, minute, second
    // and a last part.
    unsigned char started[kTimeSize] = {0}, ended[kTimeSize] = {0};
    // Separate flags, because a missing time must give 0 and not compare as zero bytes. A time
    // sent as all zeros counts as present, so a start with such an end gives 1.
    bool haveStarted = false, haveEnded = false;
    walkReplyItems(reply.data, reply.length, [&](const QSXToolItem &item) {
      if (item.codepoint == CP_STARTED_LAST) haveStarted = copyItemField(item, started, kTimeSize) > 0;
      if (item.codepoint == CP_ENDED_LAST) haveEnded = copyItemField(item, ended, kTimeSize) > 0;
      return true;
    });
    // For example, a start in 2024 (07 E8) against an end in 2023 (07 E7) differs in the second
    // byte and gives 1, whatever the months are. Only the sign of memcmp is defined, hence the
    // mapping to -1, 0 and 1.
    const int c = haveStarted && haveEnded ? std::memcmp(started, ended, kTimeSize) : 0;
    *timeOrder = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return reply;
}

int32_t QSXToolSession::countHits(uint16_t limit, bool rank, uint16_t ccsid, uint16_t language,
                                  const std::string &term) {
  requireIndex();
  int32_t diag = 0, hits = 0;
  QSXHANDLE result = 0;
  int32_t rc = 0;
  {
    Request r;
    if (limit) r.put16(CP_RESULT_LIMIT, limit);
    // Ranking is asked for by an item without data, while a limit of 0 leaves its item out.
    if (rank) r.put(CP_RANK, QSX_ITEM_ATOMIC, nullptr, 0);
    r.put16(CP_CCSID, ccsid);
    r.put16(CP_LANGUAGE, language);
    r.open(CP_TERM);
    r.put(CP_FREE_TEXT, term);
    r.close(CP_TERM);
    rc = QSXSEARCH(session_, index_, r.length(), r.buffer.data(), &result, &hits, &diag);
  }
  apiReturnCodeName(rc);
  // Only the count is wanted, so the result is deleted at once. Handle 0 means there is none to
  // delete; if the deletion fails, its code is raised and no count is returned.
  if (result != 0) apiReturnCodeName(QSXDELETERESULT(session_, result, &diag));
  return hits;
}
