// The document model commands.
//
// Collections. An index's models are the QSXDocumentModel of the opened index (over
// "kovmodel.ini" in the index's data path; only for an index created with document models,
// else 449). The instance's models are a QSXDocumentModel over "kovmodel.ini" in the directory
// of the server settings, built for the one command.
//
// Invariants:
//   (1) Every request item is read and checked before an index or a models file is opened: a
//       refused request leaves every file as it was.
//   (2) Nothing is read past the request: an early end, also inside the section list of
//       "QSXCDOMO", is error 116.
//   (3) A name reaches the models file only as the whole text the client sent, converted to the
//       system code page: a model name holding a NUL byte is refused (116) and a section name or
//       tag holding one is not an identifier (458), so no text is cut short into another name.
//   (4) Section types travel as the type byte of the section array (0 plain, 1 date, 2 time,
//       3 integer, 4 float), never as an attribute type.
#include "engine/dispatch/cmdmodel.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/dispatch/cmdsupport.h"
#include "engine/server/environment.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/records/string.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxdsmod";
const unsigned short kCpCcsid = 115;
const unsigned short kCpModelName = 557;
const unsigned short kCpModelList = 558;
const unsigned short kCpSections = 559;
const unsigned short kCpCaseFlag = 562;
const unsigned short kCpSectionName = 196;
const unsigned short kCpSectionTag = 561;
const unsigned short kCpSectionType = 197;
const unsigned short kMaxModelName = 32;

// The request reader of one command: every failure is 116 at the command's location.
class ModelRequest {
public:
  ModelRequest(QSXDsBuffer &in, const char *function) : items_(in), function_(function) {}

  void indexName(QSXIndexID &id, QSXTrace &trace) {
    if (!items_.indexName(id, trace)) fail();
  }
  QSXEnumCCSID ccsid() {
    QSXDsUShortItem item;
    if (!items_.ushortItem(item) || item.codepoint != kCpCcsid) fail();
    return static_cast<QSXEnumCCSID>(item.value);
  }
  // The model name in the system code page; invariant (3).
  std::string modelName(QSXEnumCCSID ccsid) {
    QSXDsCharItem item;
    if (!items_.charItem(item) || item.codepoint != kCpModelName ||
        item.dataLength() > kMaxModelName)
      fail();
    std::string name = converted(item, ccsid);
    if (name.find('\0') != std::string::npos) fail();
    return name;
  }
  // A section name or tag of codepoint `cp` in the system code page, checked as identifier.
  std::string identifier(unsigned short cp, QSXEnumCCSID ccsid) {
    QSXDsCharItem item;
    if (!items_.charItem(item) || item.codepoint != cp) fail();
    std::string text = converted(item, ccsid);
    if (text.find('\0') != std::string::npos || !QSXDocumentModel::isValidIdentifier(text.c_str()))
      QSX_THROW(kModule, function_, 458, text.c_str());
    return text;
  }
  QSXDsItemHdr peek() {
    QSXDsItemHdr hdr;
    if (!items_.peek(hdr)) fail();
    return hdr;
  }
  QSXDsItemHdr header() {
    QSXDsItemHdr hdr;
    if (!items_.header(hdr)) fail();
    return hdr;
  }
  // Reads the whole next item (any codepoint and kind).
  void item(QSXDsCharItem &item) {
    if (!items_.charItem(item)) fail();
  }
  // The structure header that opens every request (read and ignored).
  void start() { (void)header(); }
  // The head of the commands that name a model: structure header, index name, CCSID item and
  // model name.
  void namedModel(QSXIndexID &id, QSXTrace &trace, QSXEnumCCSID &ccsid, std::string &name) {
    start();
    indexName(id, trace);
    ccsid = this->ccsid();
    name = modelName(ccsid);
  }

  [[noreturn]] void fail() { QSX_THROW(kModule, function_, 116); }
  const char *function() const { return function_; }

private:
  static std::string converted(const QSXDsCharItem &item, QSXEnumCCSID ccsid) {
    QSXString s(item.data, ccsid, item.dataLength());
    s.convertToSystemCompatibleCodepage();
    return s.text();
  }

  QSXRequestItems items_;
  const char *function_;
};

// The instance's models: "kovmodel.ini" in the directory of the server settings.
std::unique_ptr<QSXDocumentModel> instanceModels(QSXSMEnvironment &env) {
  return std::unique_ptr<QSXDocumentModel>(
      new QSXDocumentModel(env.get_settings().get_instancePath()));
}

void putName(QSXBuffer &out, unsigned short cp, const char *name) {
  qsxPutChars(out, cp, name, name ? std::strlen(name) : 0);
}

// The opened index, or none for an empty index name, and the collection the command works on.
struct Collection {
  std::unique_ptr<QSXSrchIndex> index;
  std::unique_ptr<QSXDocumentModel> instance;
  QSXDocumentModel *models = nullptr;
};

Collection openCollection(QSXSMEnvironment &env, const QSXIndexID &id, bool indexAlways,
                          const char *function) {
  Collection c;
  if (indexAlways || id.get_length() != 0) {
    c.index = qsxOpenCommandIndex(env, id);
    c.models = &qsxIndexModels(*c.index, kModule, function);
  } else {
    c.instance = instanceModels(env);
    c.models = c.instance.get();
  }
  return c;
}

} // namespace

unsigned short QSXCmdSetDefaultDocumentModel::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  static const char fn[] = "QSXCmdSetDefaultDocumentModel::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  QSXFunctionTrace trace(10, 32, "Execute");
  ModelRequest request(in, fn);
  QSXIndexID id;
  QSXEnumCCSID ccsid;
  std::string name;
  request.namedModel(id, trace, ccsid, name);
  Collection c = openCollection(environment(), id, true, fn);
  if (!c.models->setDefaultModelName(name.c_str())) QSX_THROW(kModule, fn, 448, name.c_str());
  c.models->commitDefaultModelName();
  return 0;
}

unsigned short QSXCmdGetDefaultDocumentModel::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  static const char fn[] = "QSXCmdGetDefaultDocumentModel::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  QSXFunctionTrace trace(10, 31, "Execute");
  ModelRequest request(in, fn);
  request.start();
  QSXIndexID id;
  request.indexName(id, trace);
  Collection c = openCollection(environment(), id, true, fn);
  const char *name = c.models->getDefaultModelName();
  if (name) {
    QSXSwapGuard group(out);
    qsxPutUShort(out, kCpCcsid, QSXString::getSystemCCSID());
    putName(out, kCpModelName, name);
    group.close();
  }
  return 0;
}

unsigned short QSXCmdListDocumentModels::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  static const char fn[] = "QSXCmdListDocumentModels::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  QSXFunctionTrace trace(10, 33, "Execute");
  ModelRequest request(in, fn);
  request.start();
  QSXIndexID id;
  request.indexName(id, trace);
  Collection c = openCollection(environment(), id, false, fn);
  QSXSwapGuard group(out);
  qsxPutUShort(out, kCpCcsid, QSXString::getSystemCCSID());
  (void)out.put(QSXDsItemHdr(kCpModelList, QSX_DS_START));
  for (unsigned short n = 0; n < c.models->getNumDocumentModels(); ++n)
    putName(out, kCpModelName, c.models->getDocumentModelName(n));
  (void)out.put(QSXDsItemHdr(kCpModelList, QSX_DS_END));
  group.close();
  return 0;
}

unsigned short QSXCmdGetDocumentModel::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  static const char fn[] = "QSXCmdGetDocumentModel::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  QSXFunctionTrace trace(10, 34, "Execute");
  ModelRequest request(in, fn);
  QSXIndexID id;
  QSXEnumCCSID ccsid;
  std::string name;
  request.namedModel(id, trace, ccsid, name);
  Collection c = openCollection(environment(), id, false, fn);
  int ci = 0;
  QSXDocumentModelSectionArray sections;
  c.models->getDocumentModel(name.c_str(), ci, sections);
  QSXSwapGuard group(out);
  qsxPutUShort(out, kCpCcsid, QSXString::getSystemCCSID());
  if (ci) qsxPutFlag(out, kCpCaseFlag);
  (void)out.put(QSXDsItemHdr(kCpSections, QSX_DS_START));
  for (unsigned short n = 0; n < sections.getNumSections(); ++n) {
    putName(out, kCpSectionName, sections.getSectionName(n));
    putName(out, kCpSectionTag, sections.getSectionTag(n));
    const unsigned char type = sections.getSectionType(n);
    if (type != 0) qsxPutByte(out, kCpSectionType, type);
  }
  (void)out.put(QSXDsItemHdr(kCpSections, QSX_DS_END));
  group.close();
  return 0;
}

unsigned short QSXCmdCreateDocumentModel::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  static const char fn[] = "QSXCmdCreateDocumentModel::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  QSXFunctionTrace trace(10, 35, "Execute");
  ModelRequest request(in, fn);
  QSXIndexID id;
  QSXEnumCCSID ccsid;
  std::string name;
  request.namedModel(id, trace, ccsid, name);

  int ci = 0;
  QSXDsItemHdr next = request.peek();
  if (next.codepoint == kCpCaseFlag && next.type == QSX_DS_ATOMIC) {
    (void)request.header();  // a flag item: its data, if any, are not read
    ci = 1;
  }
  next = request.header();
  if (next.codepoint != kCpSections || next.type != QSX_DS_START) request.fail();

  // Invariant (2): each peek and read refuses an early end with 116.
  QSXDocumentModelSectionArray sections;
  for (;;) {
    next = request.peek();
    if (next.codepoint == kCpSections && next.type == QSX_DS_END) {
      (void)request.header();
      break;
    }
    const std::string section = request.identifier(kCpSectionName, ccsid);
    const std::string tag = request.identifier(kCpSectionTag, ccsid);
    unsigned char type = 0;
    next = request.peek();
    if (next.codepoint == kCpSectionType && next.type == QSX_DS_ATOMIC) {
      QSXDsCharItem item;
      request.item(item);
      type = item.dataLength() ? static_cast<unsigned char>(item.data[0]) : 0;
    }
    sections.addSection(section.c_str(), tag.c_str(), type);
  }

  // Invariant (1): only now is a file touched.
  Collection c = openCollection(environment(), id, false, fn);
  c.models->createDocumentModel(name.c_str(), ci, sections);
  return 0;
}

unsigned short QSXCmdDeleteDocumentModel::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  static const char fn[] = "QSXCmdDeleteDocumentModel::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  QSXFunctionTrace trace(10, 36, "Execute");
  ModelRequest request(in, fn);
  request.start();
  const QSXEnumCCSID ccsid = request.ccsid();
  const std::string name = request.modelName(ccsid);
  std::unique_ptr<QSXDocumentModel> models = instanceModels(environment());
  models->deleteDocumentModel(name.c_str());
  return 0;
}
