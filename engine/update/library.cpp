// qsxilibr: the document-library access of one index.
//
// (1) Purpose: QSXCommLibrary binds the installation's library module; this class adds what
//     the index needs of it: initialisation with the index's identity and document input
//     table, parser buffers sized by the server settings, library errors recorded in the
//     index's document error table, and the delivery of the document status file. Behind the
//     two items of "LIB_INIT" it passes the index's data folder (code point 67), so that a
//     module may keep what it knows of the index with the index, not in the documents' tree.
// (2) The document input table is read through QSXDocumentInputTable, so its checks (magic,
//     size field, entry layout) hold here too. An open that fails because the process or the
//     system has too many open files is tried again after a pause.
// (3) Invariant: the bytes handed to "LIB_DOC_INDEX_STATUS" are exactly the buffer's bytes from
//     its start to its end, copied into one contiguous block.
#include "engine/update/library.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/base/coding.h"
#include "engine/server/environment.h"
#include "engine/server/srchindex.h"
#include "formats/docerrtable.h"
#include "formats/doclibapi.h"
#include "formats/parserbuffer.h"
#include "services/buffer/buffer.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "services/records/libloader.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxilibr";
const unsigned short kComponent = 14;
const unsigned short kClass = 18;
unsigned g_ditAttempts = 60;
unsigned g_ditPauseMs = 2000;

} // namespace

void QSXLibrary::setDITRetry(unsigned attempts, unsigned pauseMilliseconds) {
  g_ditAttempts = attempts ? attempts : 1;
  g_ditPauseMs = pauseMilliseconds;
}

void QSXLibrary::reportIndexStatus(QSXBuffer &data, int value) {
  static const char *const fn = "QSXLibrary::reportIndexStatus(QSXBuffer&,int)";
  QSXFunctionTrace trace(kComponent, kClass, "reportIndexStatus");
  void *entry = get_pFunctionPtrs()[QSX_LIB_DOC_INDEX_STATUS];
  std::string blanks(KOV_LIB_DIAG_SIZE, ' ');
  if (!entry) QSX_THROW(kModule, fn, 504, "LIB_DOC_INDEX_STATUS", blanks.c_str());
  std::string bytes(data.getLength(), '\0');
  data.resetPosition();
  unsigned long n = bytes.empty() ? 0 : data.getBytes(reinterpret_cast<unsigned char *>(&bytes[0]), bytes.size());
  char diag[KOV_LIB_DIAG_SIZE] = {};
  int32_t rc = reinterpret_cast<KovLibIndexStatusFn>(entry)(get_pLSAnchor(), static_cast<uint32_t>(n),
                                                           bytes.data(), value, diag);
  trace << "LIB_doc_index_status: " << static_cast<int>(rc);
  if (rc != 0) QSX_THROW(kModule, fn, 504, std::to_string(rc).c_str(), diagnosticText(diag).c_str());
}

QSXParserBuffer *QSXLibrary::createParserBuffer() {
  if (!environment_) return QSXCommLibrary::createParserBuffer();
  const QSXSettings &s = environment_->get_settings();
  return new QSXParserBuffer(s.BufferSegmentSize, s.BufferSegmentCount, &s.workPath);
}

void QSXLibrary::logDocumentError(const QSXDocumentID &id, const char *diagnosis,
                                  const char *reason) const {
  if (errorTable_) errorTable_->add(id, diagnosis, reason);
}

void QSXLibrary::init(QSXSMEnvironment &environment, const OsClFilename &module, QSXSrchIndex &index,
                      QSXDocumentErrorTable &errorTable) {
  QSXFunctionTrace trace(kComponent, kClass, "init");
  environment_ = &environment;
  errorTable_ = &errorTable;
  QSXLibraryInfo info;
  index.get_libraryInfo(info);
  DIT_info dit{nullptr, 0};
  getDIT(index.get_dataPath(), dit);
  std::unique_ptr<const char[]> block(dit.data);
  const QSXIndexID &id = index.get_indexID();
  const QSXLocation &data = index.get_dataPath();
  std::string extra;
  if (data.get_length() > 0 && data.get_length() <= 0xFFFFUL - 5) {
    put_u16be(extra, static_cast<uint16_t>(data.get_length() + 5));
    put_u16be(extra, KOV_LIB_CP_DATA_PATH);
    put_u8(extra, 0xC1);
    extra.append(data.get_value(), data.get_length());
  }
  QSXCommLibrary::init(module, id.get_value(), id.get_length(), info.get_id().get_value(),
                       info.get_id().get_length(), extra.data(), extra.size(), dit);
}

void QSXLibrary::getDIT(const QSXLocation &directory, DIT_info &dit) {
  static const char *const fn = "QSXLibrary::getDIT(const QSXLocation&,DIT_info&)";
  QSXFunctionTrace trace(kComponent, kClass, "getDIT");
  std::string dir(directory.get_value(), directory.get_length());
  if (dir.empty() || dir.back() != '/') dir += '/';
  trace << "DIT:" << (dir + "kovdocin.dat").c_str();
  QSXDocumentInputTable table{QSXLocation(dir.c_str())};
  std::string entries;
  for (unsigned attempt = 1;; ++attempt) {
    try {
      table.readEntries(entries);
      break;
    } catch (const QSXException &e) {
      int err = table.lastOpenErrno();
      if (e.errorId() != 1000 || (err != EMFILE && err != ENFILE) || attempt >= g_ditAttempts)
        QSX_PASS_ON(e, kModule, fn);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(g_ditPauseMs));
  }
  char *block = new char[entries.size() + 1];
  if (!entries.empty()) std::memcpy(block, entries.data(), entries.size());
  dit.data = block;
  dit.length = static_cast<unsigned long>(entries.size());
}
