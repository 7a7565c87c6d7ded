// The scans of an index's indexed documents for clearing and cleaning it up: the document id
// index data files are read directly, block by block.
//
// Byte layout read here: the data file of a document id index copy ("<family>dexp1.dat",
// "...dexp2.dat" primary, "...dexu1.dat", "...dexu2.dat" update; family "kov", "zqn" or "zqk")
// is a sequence of 61440-byte blocks. Block 0 is the file header (skipped). Data block:
//   offset 144 uint32 entry count (little-endian); from 148 that many front-compressed ids
//   {uint16 entry length = 3 + new bytes, prefix length byte, new bytes}.
//
// Invariants:
//   (1) Nothing is read past a block: a count or entry that overruns its block is error 281.
//   (2) A short first block is read as error 281, like any other short block: a scan never
//       reports a damaged file as merely "update needed". An empty file (header only) is 0.
//   (3) The file is closed before any exception leaves the scan.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/docindex.h"
#include "engine/kernel/fileprim.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/server/catalog.h"
#include "engine/server/controllers.h"
#include "engine/update/docstatus.h"
#include "engine/update/ixengine.h"
#include "engine/update/library.h"
#include "engine/update/scheduledrequests.h"
#include "formats/varchar.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxcidxs";
constexpr int32_t kBlock = QSX_DOC_BLOCK;
constexpr uint32_t kCountAt = 144;
constexpr uint32_t kIdsAt = 148;

// Visits every id of a DEX data file. Returns 0 (the file ended cleanly). Throws 280 (open) and
// 281 (a short or unreadable block, an entry that overruns its block).
template <class Visit>
int scanFile(uint32_t slot, const char *fileName, const char *method, Visit visit) {
  QSXFileHandle h = -1;
  auto fail = [&](unsigned long number) {
    (void)qsx_file_close(&h); // invariant (3)
    QSX_THROW(kModule, method, number, fileName, kModule);
  };
  if (qsx_file_open_read(fileName, slot, &h) != 0 || h < 0) {
    h = -1;
    fail(280);
  }
  std::vector<uint8_t> block(kBlock);
  QSXDocumentID id;
  int32_t offset = 0;
  for (;;) {
    int32_t len = kBlock;
    int rc = qsx_file_read(offset, &len, block.data(), h);
    if (offset == 0) { // the header block must be whole
      if (rc != 0) fail(281);
      offset += kBlock;
      continue;
    }
    if (rc == QSX_FILE_EOF) break;
    if (rc != 0) fail(281); // invariant (2)
    uint32_t count = load_u32le(block.data() + kCountAt);
    unsigned char *cursor = block.data() + kIdsAt;
    const unsigned char *end = block.data() + kBlock;
    for (uint32_t i = 0; i < count; ++i) {
      if (!id.readFromDex(&cursor, end)) fail(281); // invariant (1)
      visit(id);
    }
    if (offset > INT32_MAX - kBlock) fail(281);
    offset += kBlock;
  }
  (void)qsx_file_close(&h);
  return 0;
}

// The DEX data file names of the active databases: primary then update.
void fileNames(uint8_t family, QSXActiveDB first, QSXActiveDB second, std::vector<std::string> *out) {
  const char *prefix = family == 1 ? "zqn" : family == 2 ? "zqk" : "kov";
  if (first == QSX_ACTIVE_DB_1 || first == QSX_ACTIVE_DB_2)
    out->push_back(std::string(prefix) + "dexp" + (first == QSX_ACTIVE_DB_1 ? "1" : "2") + ".dat");
  if (second == QSX_ACTIVE_DB_1 || second == QSX_ACTIVE_DB_2)
    out->push_back(std::string(prefix) + "dexu" + (second == QSX_ACTIVE_DB_1 ? "1" : "2") + ".dat");
}

void traceResult(Zebsyscb *cb, const char *what, int result, const char *fileName) {
  if (!qsx_tracing(cb)) return;
  std::string t = std::string(what) + (result ? " update: " : " no update: ") + fileName;
  g_trace_write(cb, "CI000", t.data(), t.size(), kModule, __LINE__, 128);
}

// The probe over the index's document library.
class LibraryProbe : public QSXDocumentProbe {
public:
  explicit LibraryProbe(const QSXLibrary &library) : library_(library) {}
  unsigned short accessDoc(QSXDocumentID &id, QSXVarChar &answer, void **handle) override {
    return library_.accessDoc(id, answer, handle, 0);
  }
  void closeDoc(void *handle) override { library_.closeDoc(handle); }

private:
  const QSXLibrary &library_;
};

// The scheduler over the index's request queue, under its queue controller.
class QueueScheduler : public QSXDeleteScheduler {
public:
  QueueScheduler(QSXQueueCtr &queue, uint32_t slot) : queue_(queue), slot_(slot) {}
  void schedule(const QSXLocation &location, const QSXDIDSequence &list) override {
    queue_.start();
    try {
      QSXScheduledRequests requests(location,
                                    QSXMtAccess::entryAt(static_cast<unsigned short>(slot_)).get_workPath());
      requests.init("koviq.dat", true);
      requests.schedule(list);
      requests.endSchedule();
      queue_.set_queueCount(static_cast<long>(requests.get_queueEntry()));
    } catch (...) {
      queue_.stop();
      throw;
    }
    queue_.stop();
  }

private:
  QSXQueueCtr &queue_;
  uint32_t slot_;
};

} // namespace

int QSXIndexEngineInterface::collectIndexedDocuments(const QSXLocation &, char *fileName,
                                                     QSXLibDocStatusHandler &handler) {
  QSXFunctionTrace trace(14, 2, "collectIndexedDocuments");
  const char *fn =
      "QSXIndexEngineInterface::collectIndexedDocuments(const QSXLocation&,char*,QSXLibDocStatusHandler&)";
  QSXDocStatEntry entry(nullptr, false, 1502);
  int result = scanFile(slot_, fileName, fn, [&](const QSXDocumentID &id) {
    entry.setDocumentID(id, false);
    handler.writeEntry(entry);
  });
  traceResult(syscb_, "coll:", result, fileName);
  return result;
}

int QSXIndexEngineInterface::scheduleDeleted(const QSXLocation &location, QSXDocumentProbe &probe,
                                             const char *fileName, QSXDeleteScheduler &out) {
  QSXFunctionTrace trace(14, 2, "scheduleDeleted");
  const char *fn =
      "QSXIndexEngineInterface::scheduleDeleted(const QSXLocation&,const QSXLibrary&,char*,QSXQueueCtr&)";
  QSXDIDSequence list;
  QSXVarChar answer(50);
  QSXDIDListEntry entry(QSXDocumentID(), QSX_SCHEDULE_DELETE);
  int result = scanFile(slot_, fileName, fn, [&](QSXDocumentID &id) {
    void *handle = nullptr;
    answer.set_length(50);
    unsigned short rc = probe.accessDoc(id, answer, &handle);
    if (rc == 1501) {
      probe.closeDoc(handle);
    } else if (rc == 1507) {
      entry.set_DID(id);
      list.add(entry);
    }
  });
  if (!list.isEmpty()) {
    out.schedule(location, list);
    result = 1;
  }
  traceResult(syscb_, "sched:", result, fileName);
  return result;
}

int QSXIndexEngineInterface::scheduleDeleted(const QSXLocation &location, const QSXLibrary &library,
                                             char *fileName, QSXQueueCtr &queue) {
  LibraryProbe probe(library);
  QueueScheduler out(queue, slot_);
  return scheduleDeleted(location, probe, fileName, out);
}

int QSXIndexEngineInterface::clearIndex(const QSXLocation &location,
                                        QSXLibDocStatusHandler &handler) {
  QSXFunctionTrace trace(14, 2, "clearIndex");
  std::vector<std::string> names;
  fileNames(syscb_ ? syscb_->indexFamily : 0, firstDB_, secondDB_, &names);
  int result = 0;
  for (std::string &n : names) result |= collectIndexedDocuments(location, &n[0], handler);
  return result;
}

int QSXIndexEngineInterface::cleanUp(const QSXLocation &location, QSXDocumentProbe &probe,
                                     QSXDeleteScheduler &out) {
  QSXFunctionTrace trace(14, 2, "cleanUp");
  std::vector<std::string> names;
  fileNames(syscb_ ? syscb_->indexFamily : 0, firstDB_, secondDB_, &names);
  int result = 0;
  for (std::string &n : names) result |= scheduleDeleted(location, probe, n.c_str(), out);
  return result;
}

int QSXIndexEngineInterface::cleanUp(const QSXLocation &location, const QSXLibrary &library,
                                     QSXQueueCtr &queue) {
  LibraryProbe probe(library);
  QueueScheduler out(queue, slot_);
  return cleanUp(location, probe, out);
}
