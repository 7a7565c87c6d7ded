// QSXXMLParserProxy: the parser of format 0x1043, a front for a parser object of the XML module.
//
// Design. The module "kovxml" is loaded once per process and shared by every proxy: the first
// proxy loads it and resolves "createParser", "deleteParser" and "freeResources" in this order;
// each proxy counts itself as a user; the last one to go calls "freeResources" and unloads it.
// States: not loaded (users 0) → loaded (users ≥ 1) → not loaded.
//
// Invariants:
//   (1) the module is loaded exactly while users > 0, and its three entry points are then set;
//   (2) a proxy whose constructor throws holds no user and no parser object;
//   (3) the parser object is created and deleted by the module's own entry points only;
//   (4) after a parse the reason is "CD099", or the reason id of the warning that ended it.
// One thread: the process-wide state has no lock.
#include "formats/xmlbridge.h"

#include <cstring>
#include <memory>

#include "common/fs/filename.h"
#include "common/fs/module.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {
const char *const kModule = "qsxxmlpx";
const char *const kXmlModule = "kovxml";
// Trace ids: component 18 (format library), class 10 (XML bridge).
const unsigned short kComponent = 18;
const unsigned short kClass = 10;

struct XmlModule {
  std::unique_ptr<OsClDllFile> file;
  QSXXmlCreateParser create = nullptr;
  QSXXmlDeleteParser destroy = nullptr;
  QSXXmlFreeResources freeResources = nullptr;
  unsigned long users = 0;

  void clear() {
    create = nullptr;
    destroy = nullptr;
    freeResources = nullptr;
    file.reset();
  }
};

XmlModule &module() {
  static XmlModule m;
  return m;
}

// Adds a user, loading the module for the first one. Raises 470 or 471 (nothing held then).
void acquireModule() {
  static const char *const fn = "QSXXMLParserProxy::QSXXMLParserProxy(...)";
  XmlModule &m = module();
  if (m.users == 0) {
    std::unique_ptr<OsClDllFile> file(new OsClDllFile(OsClFilename(kXmlModule)));
    if (!file->isLoaded()) {
      QSXFunctionTrace trace(kComponent, kClass, "loadModule");
      trace << "could not load " << kXmlModule << ": " << file->getLoadErrorText();
      QSX_THROW(kModule, fn, 470, kXmlModule);
    }
    static const char *const names[3] = {"createParser", "deleteParser", "freeResources"};
    void *entries[3] = {};
    for (int i = 0; i < 3; ++i) {
      entries[i] = file->getProcedure(names[i]);
      if (!entries[i]) QSX_THROW(kModule, fn, 471, names[i]);
    }
    m.create = reinterpret_cast<QSXXmlCreateParser>(entries[0]);
    m.destroy = reinterpret_cast<QSXXmlDeleteParser>(entries[1]);
    m.freeResources = reinterpret_cast<QSXXmlFreeResources>(entries[2]);
    m.file = std::move(file);
  }
  ++m.users; // invariant (1)
}

// Removes a user; the last one frees the module's resources and unloads it.
void releaseModule() {
  XmlModule &m = module();
  if (m.users == 0) return;
  if (--m.users > 0) return;
  if (m.freeResources) m.freeResources();
  m.clear();
}
} // namespace

QSXXMLParserProxy::QSXXMLParserProxy(QSXEnumLanguage language, QSXEnumCCSID ccsid,
                                     QSXDocumentModel *model, const char *dtdDirectory,
                                     const char *nlpDirectory)
    : QSXParser(language, ccsid, 0x1043) {
  acquireModule();
  sax_ = module().create(language, ccsid, model, dtdDirectory ? dtdDirectory : "",
                         nlpDirectory ? nlpDirectory : "");
  if (!sax_) {
    releaseModule(); // invariant (2)
    QSX_THROW(kModule, "QSXXMLParserProxy::QSXXMLParserProxy(...)", 471, "createParser");
  }
}

QSXXMLParserProxy::~QSXXMLParserProxy() {
  if (sax_ && module().destroy) module().destroy(sax_);
  sax_ = nullptr;
  releaseModule();
}

void QSXXMLParserProxy::parse(QSXBuffer &input, QSXParserBuffer &output) {
  try {
    sax_->parse(input, output);
  } catch (const QSXException &e) {
    // The warning ends the document; the reason says why, so a failed parse never reads as
    // ready (2100 is "CD500").
    const char *reason = reasexc::getReasonCode(e.errorId());
    bool known = reason && std::strlen(reason) == 5 && std::strcmp(reason, "error") != 0;
    set_reason(known ? reason : "CD500");
    throw;
  }
  set_reason(QSX_REASON_DONE);
}

void QSXXMLParserProxy::reinit(QSXEnumLanguage language, QSXEnumCCSID ccsid,
                               unsigned short format) {
  QSXParser::reinit(language, ccsid, format);
  sax_->reinit(language, ccsid, format);
}

unsigned long QSXXMLParserProxy::moduleUsers() { return module().users; }
