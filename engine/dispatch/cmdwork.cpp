// The document scheduling, request queue, index work and search commands.
//
// Invariants:
//   (1) "QSXSRCHIDOC" reads and checks every document item before the index is opened: an
//       item of another codepoint (424) or a request that ends inside the list (220) queues
//       nothing.
//   (2) The request queue is written and emptied only through the index object, under the
//       index's queue controller.
//   (3) The background program is started only through the index object, whose background
//       process objects check the function's controller, reserve a background slot and wait
//       for the hand-over.
//   (4) A scheduling request or a start that fails because the system refused one of the
//       index's files keeps that refusal (the file and the system's reason) as the index's cause
//       beside the instance before the failure passes on: the reply carries only the return
//       code, and the function status ("QSXGIDXS") then tells the client what to mend.
#include "engine/dispatch/cmdwork.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/base/syscalls.h"
#include "engine/dispatch/cmdsupport.h"
#include "engine/index/query.h"
#include "engine/index/queryinput.h"
#include "engine/index/srlwrapper.h"
#include "engine/server/bgprocess.h"
#include "engine/server/environment.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/error/funcfault.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

bool isListEnd(const QSXDsItemHdr &h) { return h.codepoint == 2007 && h.type == QSX_DS_END; }

// Runs `work` on the index `id`; a failure that a refused file of the index brought about is
// kept as the index's cause before it passes on (invariant (4)).
template <class Work>
void keepingFileFault(QSXSMEnvironment &env, const QSXIndexID &id, Work work) {
  const uint64_t refusalsBefore = coLastWriteFailure().serial;
  try {
    work();
  } catch (const QSXException &caught) {
    (void)qsxKeepFileFault(env.get_instancePath().get_value(), id.get_value(), id.get_length(),
                           caught, refusalsBefore);
    throw;
  }
}

// Opens the named index of the request, runs `check` on it and starts the function `start` of
// its index object.
template <class Check>
unsigned short startWork(QSXSMEnvironment &env, QSXDsBuffer &in, QSXTrace &trace,
                         void (QSXIndexInterface::*start)(), Check check) {
  QSXRequestItems items(in);
  QSXIndexID id;
  if (!items.headerAndIndexName(id, trace)) return G_DATASTREAM_SYNTAX_ERROR;
  keepingFileFault(env, id, [&] {
    std::unique_ptr<QSXIndexInterface> index = qsxOpenCommandIndex(env, id);
    check(*index);
    ((*index).*start)();
  });
  return 0;
}

void noCheck(QSXIndexInterface &) {}

} // namespace

unsigned short QSXCmdScheduleDocument::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 20, "Execute");
  QSXRequestItems items(in);
  QSXIndexID id;
  if (!items.headerAndIndexName(id, trace)) return G_DATASTREAM_SYNTAX_ERROR;
  QSXDIDList list;
  QSXDsItemHdr h;
  for (;;) {
    if (!items.peek(h)) return G_DATASTREAM_SYNTAX_ERROR;
    if (isListEnd(h)) break;
    QSXDsCharItem item;
    if (!items.charItem(item)) return G_DATASTREAM_SYNTAX_ERROR;
    int32_t kind = 0;
    if (item.codepoint == 510) kind = QSX_SCHEDULE_ADD;
    else if (item.codepoint == 520) kind = QSX_SCHEDULE_DELETE;
    else QSX_THROW("qsxdschd", "QSXCmdScheduleDocument::Execute(QSXDsBuffer&,QSXDsBuffer&)", 424);
    list.add(QSXDIDListEntry(QSXDocumentID(item.data ? item.data : "", item.dataLength()), kind));
  }
  if (list.isEmpty()) return 0;  // the index is not opened
  QSXSMEnvironment &env = environment();
  keepingFileFault(env, id, [&] { qsxOpenCommandIndex(env, id)->schedule(list); });
  return 0;
}

unsigned short QSXCmdClearScheduledDocuments::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 4, "Execute");
  QSXRequestItems items(in);
  std::unique_ptr<QSXIndexInterface> index = qsxOpenRequestIndex(environment(), items, trace);
  if (!index) return G_DATASTREAM_SYNTAX_ERROR;
  index->clearScheduledDocuments();
  return 0;
}

unsigned short QSXCmdUpdateIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 26, "Execute");
  // A dead update run that opening the index notices is restarted by this request's own start.
  QSXUpdateRequestScope updateRequest;
  return startWork(environment(), in, trace, &QSXIndexInterface::update, [](QSXIndexInterface &index) {
    // An index with document models needs a default model before it is updated.
    if (!index.isIndexFlagSet(0)) return;
    QSXDocumentModel *models = index.get_documentModel();
    const char *name = models ? models->getDefaultModelName() : nullptr;
    if (!name || !*name)
      QSX_THROW("qsxdupxd", "QSXCmdUpdateIndex::Execute(QSXDsBuffer&,QSXDsBuffer&)", 1033);
  });
}

unsigned short QSXCmdReorgIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 18, "Execute");
  return startWork(environment(), in, trace, &QSXIndexInterface::reorg, noCheck);
}

unsigned short QSXCmdCleanUpIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 28, "Execute");
  return startWork(environment(), in, trace, &QSXIndexInterface::cleanUp, noCheck);
}

unsigned short QSXCmdSearch::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  // A search that failed because the system refused to write one of its work files (a full
  // disk) names that file and the system's reason (77, IO_PROBLEM), not the step that met it.
  const uint64_t refusalsBefore = coLastWriteFailure().serial;
  try {
    return search(in, out);
  } catch (const QSXException &caught) {
    const std::unique_ptr<QSXException> refused = qsxRefusedFileFailure(caught, refusalsBefore);
    if (!refused) throw;
    qsxRaise(*refused, "qsxdsrch", "QSXCmdSearch::Execute(QSXDsBuffer&,QSXDsBuffer&)", __LINE__);
  }
}

unsigned short QSXCmdSearch::search(QSXDsBuffer &in, QSXDsBuffer &out) {
  static const char kAll[] = "$$MSTR$$";
  QSXFunctionTrace trace(10, 23, "Execute");
  // A search only reads the index and the document models: the changes made to them before the
  // request came are read once, however many of their directories it checks.
  CoDirChecksOnce checks;
  QSXQuery query(environment());
  QSXRequestItems items(in);
  QSXDsItemHdr h;
  QSXDsCharItem ignored, name;
  if (!items.header(h) || !items.charItem(ignored) || !items.charItem(name))
    return G_DATASTREAM_SYNTAX_ERROR;
  const unsigned short n = name.dataLength();
  const char *bytes = name.data ? name.data : "";
  trace << " indexName " << std::string(bytes, n).c_str();
  trace << "length = " << n;
  // A name that is a leading part of the reserved name (the empty one too) selects all indexes.
  const bool all = n <= 8 && std::memcmp(bytes, kAll, n) == 0;
  if (!all && !items.charItem(ignored)) return G_DATASTREAM_SYNTAX_ERROR;
  QSXQueryInputParser parser(environment(), query, in);
  parser.setIndexID(bytes, n);
  parser.setCommandFlag(flag_);
  (void)parser.parse();
  if (all) {
    query.search(out, 1);
    return 0;
  }
  QSXSRLWrapper result;
  query.startSearchSession(result);
  if (result.get_returnCode() == 0) (void)query.doTheSearch(result);
  result.write(out);
  const unsigned short rc = result.get_returnCode();
  if (rc == 0) query.endSearchSession();
  return rc;
}
