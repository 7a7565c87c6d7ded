// QSXCommLibrary: the door to a document-library module.
//
// Design and states: created empty -> load (the library-service loader binds the entry points)
// -> init ("LIB_INIT" gave the anchor; isInit) -> documents, one open at a time per document
// object (accessDoc, getText until the end, closeDoc) -> destructor ("LIB_END" when an anchor
// exists, then the module is unloaded).
//
// Invariants:
//   (1) Every call passes a zeroed 16-byte diagnostic area; its bytes are shown as 16
//       characters (zero bytes as blanks), never read as a C string.
//   (2) A module's answer is checked before use: an attribute or content length above what was
//       offered is a module failure (507, 508), never a copy past the caller's area.
//   (3) Content always ends with one zero byte: added behind the last block when there is room,
//       else delivered alone by the next getText without calling the module (end pending).
//
// Parameter block of "LIB_INIT" (big-endian): {length n+5: 16; code point 60: 16; 0xC1; index
// name: n}, {length m+5: 16; code point 65: 16; 0xC1; library identifier: m}, extra bytes.
#include "formats/commlib.h"

#include <cstring>
#include <string>

#include "common/base/coding.h"
#include "formats/doclibapi.h"
#include "formats/parserbuffer.h"
#include "formats/varchar.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "services/records/documentid.h"
#include "services/records/libloader.h"
#include "services/trace/trace.h"

namespace {

const char *const kModule = "qsxcomml";
// Trace ids: component 18 (format library), class 7 (library access).
const unsigned short kComponent = 18;
const unsigned short kClass = 7;

std::string idText(const QSXDocumentID &id) { return std::string(id.get_data(), id.get_length()); }

// Appends one atomic data-stream item; false when it cannot be expressed in 16 bits.
bool putItem(std::string &dst, uint16_t codePoint, const char *data, unsigned long n) {
  if (n > 0xFFFFUL - 5) return false;
  put_u16be(dst, static_cast<uint16_t>(n + 5));
  put_u16be(dst, codePoint);
  put_u8(dst, 0xC1);
  if (n) dst.append(data, n);
  return true;
}

} // namespace

std::string QSXCommLibrary::diagnosticText(const char *diag) {
  std::string s(KOV_LIB_DIAG_SIZE, ' ');
  for (int i = 0; i < KOV_LIB_DIAG_SIZE; ++i)
    if (diag[i]) s[i] = diag[i];
  return s;
}

QSXCommLibrary::QSXCommLibrary() = default;

QSXCommLibrary::~QSXCommLibrary() {
  endPending_ = 0;
  if (loader_ && functions_[QSX_LIB_END]) {
    QSXFunctionTrace trace(kComponent, kClass, "~QSXCommLibrary");
    if (anchor_) {
      char diag[KOV_LIB_DIAG_SIZE] = {};
      int32_t rc = reinterpret_cast<KovLibEndFn>(functions_[QSX_LIB_END])(anchor_, diag);
      trace << "LIB_end: " << static_cast<int>(rc) << " diag:" << diagnosticText(diag).c_str();
    } else {
      trace << "LIB_end not called, LSAnchor is NULL";
    }
  }
}

void QSXCommLibrary::reportIndexStatus(QSXBuffer &, int) {}

void QSXCommLibrary::getDocumentTitle(const char *id, unsigned short idLength, char **title,
                                      unsigned short *titleLength) {
  QSXFunctionTrace trace(kComponent, kClass, "getDocumentTitle");
  // The attribute-values entry is never bound: the title is the identifier.
  trace << "LIB_get_doc_attr_values: no val.";
  delete[] *title;
  *title = new char[idLength + 1UL];
  if (idLength) std::memcpy(*title, id, idLength);
  (*title)[idLength] = 0;
  *titleLength = idLength;
}

QSXParserBuffer *QSXCommLibrary::createParserBuffer() { return new QSXParserBuffer(50000, 3, nullptr); }

void QSXCommLibrary::logDocumentError(const QSXDocumentID &, const char *, const char *) const {}

void QSXCommLibrary::load(const OsClFilename &module) {
  static const char *const fn = "QSXCommLibrary::load(const OsClFilename&)";
  const char *name = module.getAsCString();
  // Only a bare module name: outside input never picks a file by path.
  if (!name || !*name || std::strchr(name, '/') || std::strstr(name, ".."))
    QSX_THROW(kModule, fn, 500, name ? name : "");
  loader_.reset(new QSXLibraryServiceLoader(module));
  (void)loader_->init(true);
  for (int i = 0; i < QSX_LIB_ENTRY_COUNT; ++i) functions_[i] = loader_->getEntry(i);
}

void QSXCommLibrary::init(const OsClFilename &module, const char *indexName,
                          unsigned long nameLength, const char *libraryId, unsigned long idLength,
                          const char *extra, unsigned long extraLength, DIT_info &dit) {
  static const char *const fn =
      "QSXCommLibrary::init(const OsClFilename&,const char*,unsigned long,const char*,unsigned "
      "long,const char*,unsigned long,DIT_info&)";
  QSXFunctionTrace trace(kComponent, kClass, "init");
  trace << "module: " << module.getAsCString();
  std::string loaderName = loader_ ? loader_->getModuleName().getAsCString() : module.getAsCString();
  std::string blanks(KOV_LIB_DIAG_SIZE, ' ');
  if (!loader_ || !functions_[QSX_LIB_INIT]) QSX_THROW(kModule, fn, 501, loaderName.c_str(), blanks.c_str());

  std::string parms;
  if (!putItem(parms, KOV_LIB_CP_INDEX_NAME, indexName, nameLength) ||
      !putItem(parms, KOV_LIB_CP_LIBRARY_ID, libraryId, idLength) ||
      parms.size() + extraLength > 0xFFFFUL)
    QSX_THROW(kModule, fn, 501, loaderName.c_str(), blanks.c_str());
  if (extra && extraLength) parms.append(extra, extraLength);

  defaultEntry_.reset(new QSXDefaultDitEntry());
  const char *p = dit.data;
  unsigned long at = 0;
  while (p && at < dit.length) {
    QSXDitEntryHdr hdr;
    if (!hdr.read(p + at, dit.length - at) || hdr.get_length() < QSXDitEntryHdr::headerSize) break;
    if (hdr.isDefault()) {
      QSXDefaultDitEntry entry;
      if (entry.read(p + at, dit.length - at)) {
        *defaultEntry_ = entry;
        if (entry.isGeneralDefault()) break;
      }
    }
    at += hdr.get_length();
  }

  char diag[KOV_LIB_DIAG_SIZE] = {};
  void *anchor = nullptr;
  uint16_t reserved = 0;
  int32_t rc = reinterpret_cast<KovLibInitFn>(functions_[QSX_LIB_INIT])(
      static_cast<uint16_t>(parms.size()), parms.data(), &anchor, &reserved, nullptr, diag);
  if (rc != 0) QSX_THROW(kModule, fn, 501, loaderName.c_str(), diagnosticText(diag).c_str());
  trace << "LIB_init: " << static_cast<int>(rc) << " diag:" << diagnosticText(diag).c_str();
  anchor_ = anchor;
  initialised_ = 1;
}

unsigned short QSXCommLibrary::accessDoc(QSXDocumentID &id, QSXVarChar &attributes, void **handle,
                                         int logFlag) const {
  static const char *const fn =
      "QSXCommLibrary::accessDoc(QSXDocumentID&,QSXVarChar&,void**,int) const";
  QSXFunctionTrace trace(kComponent, kClass, "accessDoc");
  char diag[KOV_LIB_DIAG_SIZE] = {};
  unsigned long capacity = attributes.get_length();
  uint16_t attrLength = static_cast<uint16_t>(capacity > 0xFFFF ? 0xFFFF : capacity);
  uint16_t offered = attrLength;
  unsigned short state = QSX_DOC_ACCESSED;
  if (!functions_[QSX_LIB_ACCESS_DOC]) QSX_THROW(kModule, fn, 507, idText(id).c_str(), "", "0");
  *handle = nullptr;
  int32_t rc = reinterpret_cast<KovLibAccessDocFn>(functions_[QSX_LIB_ACCESS_DOC])(
      anchor_, id.get_length(), id.get_data(), &attrLength, attributes.get_data(), handle, diag);
  // The texts of the trace are built only while tracing is on.
  if (QSXTrace::_init) {
    trace << "LIB_access:" << idText(id).c_str();
    if (rc != 0) trace << " rc:" << static_cast<int>(rc) << " diag:" << diagnosticText(diag).c_str();
  }
  const char *reason = nullptr;
  switch (rc) {
  case KOV_LIB_OK:
    if (attrLength > offered) { // invariant (2): the document was opened, close it again
      if (*handle && functions_[QSX_LIB_CLOSE_DOC]) {
        char closeDiag[KOV_LIB_DIAG_SIZE] = {};
        (void)reinterpret_cast<KovLibCloseDocFn>(functions_[QSX_LIB_CLOSE_DOC])(anchor_, *handle, closeDiag);
      }
      *handle = nullptr;
      QSX_THROW(kModule, fn, 507, idText(id).c_str(), diagnosticText(diag).c_str(), std::to_string(rc).c_str());
    }
    if (attrLength) trace << " attributes: " << static_cast<unsigned>(attrLength);
    break;
  case KOV_LIB_DOC_IN_USE:
    state = QSX_DOC_IN_USE;
    reason = "RD220";
    break;
  case KOV_LIB_NOT_SUPPORTED:
    state = QSX_DOC_NOT_SUPPORTED;
    break;
  case KOV_LIB_NOT_AVAILABLE:
    state = QSX_DOC_NOT_AVAILABLE;
    reason = "RD212";
    break;
  case KOV_LIB_ACCESS_ERROR:
    state = QSX_DOC_ACCESS_ERROR;
    reason = "RD213";
    break;
  default:
    *handle = nullptr;
    QSX_THROW(kModule, fn, 507, idText(id).c_str(), diagnosticText(diag).c_str(), std::to_string(rc).c_str());
  }
  if (rc != KOV_LIB_OK) {
    *handle = nullptr;
    attrLength = 0;
    if (reason && logFlag == 1) logDocumentError(id, diag, reason);
  }
  attributes.set_length(attrLength);
  return state;
}

unsigned short QSXCommLibrary::getText(void *handle, const QSXDocumentID &id, char *buffer,
                                       unsigned short capacity, unsigned short skip, int logFlag) {
  static const char *const fn =
      "QSXCommLibrary::getText(void*,const QSXDocumentID&,char*,unsigned short,unsigned "
      "short,int)";
  QSXFunctionTrace trace(kComponent, kClass, "getText");
  char diag[KOV_LIB_DIAG_SIZE] = {};
  uint16_t delivered = 0;
  int32_t rc;
  if (endPending_) { // invariant (3): the zero byte that did not fit
    endPending_ = 0;
    rc = KOV_LIB_END_OF_DOC;
  } else {
    if (!functions_[QSX_LIB_READ_DOC_CONTENT]) QSX_THROW(kModule, fn, 508, idText(id).c_str(), "");
    rc = reinterpret_cast<KovLibReadFn>(functions_[QSX_LIB_READ_DOC_CONTENT])(
        anchor_, handle, skip, capacity, &delivered, buffer, diag);
    if (delivered > capacity) // invariant (2)
      QSX_THROW(kModule, fn, 508, idText(id).c_str(), diagnosticText(diag).c_str());
  }
  if (rc == KOV_LIB_END_OF_DOC) {
    if (capacity > delivered) {
      buffer[delivered] = 0;
      ++delivered;
    } else {
      rc = KOV_LIB_OK;
      endPending_ = 1;
    }
  }
  if (QSXTrace::_init)
    trace << "LIB_read_doc_content:" << static_cast<int>(rc) << " diag:" << diagnosticText(diag).c_str();
  switch (rc) {
  case KOV_LIB_OK:
  case KOV_LIB_END_OF_DOC:
    return delivered;
  case KOV_LIB_DOC_IN_USE:
  case KOV_LIB_ACCESS_ERROR:
    if (logFlag) logDocumentError(id, diag, rc == KOV_LIB_DOC_IN_USE ? "RD220" : "RD215");
    return delivered;
  default:
    QSX_THROW(kModule, fn, 508, idText(id).c_str(), diagnosticText(diag).c_str());
  }
}

void QSXCommLibrary::closeDoc(void *handle) const {
  QSXFunctionTrace trace(kComponent, kClass, "closeDoc");
  if (!functions_[QSX_LIB_CLOSE_DOC]) return;
  char diag[KOV_LIB_DIAG_SIZE] = {};
  int32_t rc = reinterpret_cast<KovLibCloseDocFn>(functions_[QSX_LIB_CLOSE_DOC])(anchor_, handle, diag);
  if (QSXTrace::_init)
    trace << "LIB_close_doc:" << static_cast<int>(rc) << " diag:" << diagnosticText(diag).c_str();
  if (rc == KOV_LIB_CLOSE_FAILED)
    QSX_THROW(kModule, "QSXCommLibrary::closeDoc(void*) const", 505, std::to_string(rc).c_str(),
              diagnosticText(diag).c_str());
}

void QSXCommLibrary::closeDoc(void *handle, const QSXDocumentID &id) const {
  QSXFunctionTrace trace(kComponent, kClass, "closeDoc");
  if (!functions_[QSX_LIB_CLOSE_DOC]) return;
  char diag[KOV_LIB_DIAG_SIZE] = {};
  int32_t rc = reinterpret_cast<KovLibCloseDocFn>(functions_[QSX_LIB_CLOSE_DOC])(anchor_, handle, diag);
  if (QSXTrace::_init)
    trace << "LIB_close_doc:" << static_cast<int>(rc) << " diag:" << diagnosticText(diag).c_str();
  if (rc == KOV_LIB_CLOSE_FAILED)
    QSX_THROW(kModule, "QSXCommLibrary::closeDoc(void*,const QSXDocumentID&) const", 509,
              idText(id).c_str(), diagnosticText(diag).c_str(), std::to_string(rc).c_str());
}
