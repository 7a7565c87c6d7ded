// The create, register, deregister and delete index commands.
//
// Design. Create, register and deregister read their items in a loop up to the closing header
// 2007 'E', which they look at and leave unread; every item is checked against the bytes the
// request still holds before it is read (QSXRequestItems), so a request that ends early stops
// there with 220 and makes nothing. The physical operations (create, register, deregister,
// delete) go to the index catalog, with the index file service of the index's type from the
// index factory; the factory's own answer for a type (a file service, 1106, or "not built")
// is passed on unchanged.
//
// Invariants:
//   (1) Nothing is created, registered or removed before every item of the request was read
//       and accepted: a request answered 65535 or 220 changes nothing.
//   (2) A data or work path reaches the catalog only when it lies strictly below the
//       instance directory or an index root of the settings (qsxIsUnderIndexRoot); the
//       catalog deletes only in the paths of its records, so no request removes a file
//       outside those directories.
//   (3) The model list holds at most kMaxModelNames names; its counts are size_t.
#include "engine/dispatch/cmdindex.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/console/inifile.h"
#include "engine/dispatch/cmdsupport.h"
#include "engine/index/indexinterface.h"
#include "engine/server/catalog.h"
#include "engine/server/environment.h"
#include "engine/server/indexfactory.h"
#include "engine/server/settings.h"
#include "engine/server/vltcpgsupport.h"
#include "engine/update/ixengine.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxdcrix";
const unsigned short kRejected = 65535;
const size_t kMaxModelNames = 1024;
const char kCheckInsert[] = "check() on Index object failed: possibly incorrect index location";

bool isClosing(const QSXDsItemHdr &h) { return h.codepoint == 2007 && h.type == QSX_DS_END; }

// The trace of an item the loop commands do not take.
unsigned short unknownItem(QSXTrace &trace, unsigned short cp) {
  trace << "Unknown identifier in datastream  " << cp;
  return kRejected;
}

// Whether `path` (absolute, normalised, ending in '/') lies strictly below `root` (the same).
bool isBelow(const std::string &path, const std::string &root) {
  return root.size() > 1 && path.size() > root.size() && path.compare(0, root.size(), root) == 0;
}

// A data or work path item as a location: 1021 naming the text for a path that is not
// absolute, not usable as a location, not normalised or not below an index root.
QSXLocation pathOf(QSXSMEnvironment &env, const QSXDsCharItem &item, const char *fn) {
  const std::string text(item.data ? item.data : "", item.dataLength());
  if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos)
    QSX_THROW(kModule, fn, 1021, text.c_str());
  QSXLocation location;
  try {
    location = QSXLocation(text.data(), text.size());
  } catch (const QSXException &e) {
    // A path too long for a location (301) is no usable location.
    if (e.getServerRC() != G_SEVERE_LOGIC_ERROR) throw;
    QSX_THROW(kModule, fn, 1021, text.c_str());
  }
  if (!qsxIsNormalisedPath(location.get_value()) || !qsxIsUnderIndexRoot(env, location.get_value()))
    QSX_THROW(kModule, fn, 1021, text.c_str());
  return location;
}

// The 1021 of a description without both paths.
void requirePaths(const QSXIndexInfo &info, QSXTrace &trace, const char *fn) {
  if (info.hasPaths()) return;
  trace << kCheckInsert;
  QSX_THROW(kModule, fn, 1021, kCheckInsert);
}

// The first data byte of a one-byte item, or -1 for an item without data.
int firstByte(const QSXDsCharItem &item) {
  return item.dataLength() ? static_cast<unsigned char>(item.data[0]) : -1;
}

// The working state of "QSXCRIDX".
struct CreateRequest {
  QSXIndexInfo info;
  QSXLibraryInfo library;
  unsigned short textCcsid = 100;
  unsigned short modelCcsid = 100;
  std::vector<std::string> models;
  bool listOpen = false;
  int remembered = 0;  // the last accepted base type or variant result; 0 unset
};

const char kCreateFn[] = "QSXCmdCreateIndex::Execute(QSXDsBuffer&,QSXDsBuffer&)";

// Handles one item of "QSXCRIDX" whose header is `h`: 0 taken, 65535 rejected, 220 cut short.
unsigned short createItem(QSXSMEnvironment &env, QSXRequestItems &items, const QSXDsItemHdr &h,
                          CreateRequest &r, QSXTrace &trace) {
  const unsigned short cp = h.codepoint;
  if (cp == 72 || cp == 115) {
    if (h.length != 7) return kRejected;
    QSXDsUShortItem number;
    if (!items.ushortItem(number)) return G_DATASTREAM_SYNTAX_ERROR;
    if (cp == 72) r.info.set_ccsid(number.value);
    r.textCcsid = number.value;
    return 0;
  }
  if (cp == 558) {
    // Read whole: data sent with the list header must not be taken for items.
    QSXDsCharItem list;
    if (!items.charItem(list)) return G_DATASTREAM_SYNTAX_ERROR;
    if (!r.listOpen) {
      if (list.type != QSX_DS_START || !r.models.empty()) return kRejected;
      r.listOpen = true;
      return 0;
    }
    if (list.type != QSX_DS_END) return kRejected;
    r.modelCcsid = r.textCcsid;
    r.listOpen = false;
    r.textCcsid = 100;
    return 0;
  }
  const bool known = cp == 50 || (cp >= 60 && cp <= 70) || cp == 557;
  if (!known) return unknownItem(trace, cp);
  QSXDsCharItem item;
  if (!items.charItem(item)) return G_DATASTREAM_SYNTAX_ERROR;
  const char *data = item.data ? item.data : "";
  const unsigned short n = item.dataLength();
  // A title, description, library service or library id longer than its field is a malformed
  // item, answered as one rather than by the holder's assertion.
  static const struct {
    unsigned short cp, max;
  } kFieldSizes[] = {{61, 250}, {63, 8}, {64, 8}, {65, 250}, {66, 255}};
  for (const auto &f : kFieldSizes)
    if (f.cp == cp && n > f.max) return G_DATASTREAM_SYNTAX_ERROR;
  switch (cp) {
  case 50: break;
  case 60: r.info.set_indexID(qsxRequestedIndexID(data, n)); break;
  case 61: r.info.set_title(QSXIdxTitle(data, n, r.textCcsid)); break;
  case 62: {
    const int type = firstByte(item);
    if (type != 1 && type != 3 && type != 5) return kRejected;
    r.info.set_indexType(static_cast<QSXIndexType>(type));
    r.remembered = type;
    break;
  }
  case 63: r.library.set_clientLS(QSXLibraryService(data, n)); break;
  case 64: r.library.set_serverLS(QSXLibraryService(data, n)); break;
  case 65: r.library.set_id(QSXLibID(data, n)); break;
  case 66: r.info.set_description(QSXIdxDescription(data, n, r.textCcsid)); break;
  case 67: r.info.set_dataPath(pathOf(env, item, kCreateFn)); break;
  case 68: r.info.set_workPath(pathOf(env, item, kCreateFn)); break;
  case 69: {
    const int variant = firstByte(item);
    int type = 0;
    if (variant == 3 && r.remembered == 5) type = 6;
    if (variant == 4 && r.remembered == 3) type = 7;
    if (type == 0) return kRejected;
    r.info.set_indexType(static_cast<QSXIndexType>(type));
    r.remembered = type;
    break;
  }
  case 70:
    if (firstByte(item) != 1) return kRejected;
    r.info.set_indexFlags(static_cast<unsigned short>(r.info.get_indexFlags() | 1));
    break;
  case 557:
    // Invariant (3).
    if (!r.listOpen || item.type != QSX_DS_ATOMIC || r.models.size() >= kMaxModelNames)
      return kRejected;
    r.models.emplace_back(data, n);
    break;
  }
  return 0;
}

// Reads the items of a loop command up to the closing header with `handle` per item: 0 when
// the closing header came, else the first non-zero answer (65535 or 220).
template <class Handle> unsigned short readItems(QSXRequestItems &items, Handle handle) {
  QSXDsItemHdr h;
  if (!items.header(h)) return G_DATASTREAM_SYNTAX_ERROR;
  for (;;) {
    if (!items.peek(h)) return G_DATASTREAM_SYNTAX_ERROR;
    if (isClosing(h)) return 0;
    const unsigned short rc = handle(h);
    if (rc != 0) return rc;
  }
}

} // namespace

bool qsxIsUnderIndexRoot(QSXSMEnvironment &env, const char *path) {
  const QSXSettings &settings = env.get_settings();
  const std::string p(path ? path : "");
  if (isBelow(p, settings.get_instancePath().get_value())) return true;
  CoClIniFile ini(settings.get_iniFile());
  const char *roots = nullptr;
  if (!ini.load() || !ini.getSection("Instance") || !ini.getOption("IndexRoots", roots) || !roots)
    return false;
  const std::string list(roots);
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string root = list.substr(start, end - start);
    while (!root.empty() && (root.front() == ' ' || root.front() == '\t')) root.erase(0, 1);
    while (!root.empty() && (root.back() == ' ' || root.back() == '\t')) root.pop_back();
    if (!root.empty() && root.back() != '/') root += '/';
    if (qsxIsNormalisedPath(root.c_str()) && isBelow(p, root)) return true;
    start = end + 1;
  }
  return false;
}

unsigned short QSXCmdCreateIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 3, "Execute");
  QSXRequestItems items(in);
  CreateRequest r;
  const unsigned short rc = readItems(items, [&](const QSXDsItemHdr &h) {
    return createItem(environment(), items, h, r, trace);
  });
  if (rc != 0) return rc;  // invariant (1)
  const QSXIndexType type = r.info.get_indexType();
  if (type == QSX_VLT || type == QSX_VLTC) {
    if (r.info.get_ccsid() == 100) r.info.set_ccsid(1208);
    (void)QSXVLTCpgSupport::mapVLTCodepage(static_cast<QSXCCSID>(r.info.get_ccsid()));
  }
  requirePaths(r.info, trace, kCreateFn);
  std::vector<const char *> names;
  for (const std::string &m : r.models) names.push_back(m.c_str());
  QSXIndexInterface::createPhysical(environment(), r.info, r.library,
                                    static_cast<unsigned short>(names.size()),
                                    static_cast<QSXCCSID>(r.modelCcsid),
                                    names.empty() ? nullptr : names.data());
  return 0;
}

unsigned short QSXCmdRegisterIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  static const char fn[] = "QSXCmdRegisterIndex::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  QSXFunctionTrace trace(10, 37, "Execute");
  QSXRequestItems items(in);
  QSXIndexInfo info;
  QSXLibraryInfo library;
  const unsigned short rc = readItems(items, [&](const QSXDsItemHdr &h) -> unsigned short {
    if (h.codepoint != 50 && h.codepoint != 67 && h.codepoint != 68)
      return unknownItem(trace, h.codepoint);
    QSXDsCharItem item;
    if (!items.charItem(item)) return G_DATASTREAM_SYNTAX_ERROR;
    if (h.codepoint == 67) info.set_dataPath(pathOf(environment(), item, fn));
    if (h.codepoint == 68) info.set_workPath(pathOf(environment(), item, fn));
    return 0;
  });
  if (rc != 0) return rc;
  requirePaths(info, trace, fn);
  QSXIndexInterface::registerPhysical(environment(), info, library);
  QSXSwapGuard group(out);
  qsxPutChars(out, 60, info.get_indexID().get_value(), info.get_indexID().get_length());
  group.close();
  return 0;
}

unsigned short QSXCmdDeregisterIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 38, "Execute");
  QSXRequestItems items(in);
  QSXIndexID id;
  const unsigned short rc = readItems(items, [&](const QSXDsItemHdr &h) -> unsigned short {
    if (h.codepoint == 60) return items.indexName(id, trace) ? 0 : G_DATASTREAM_SYNTAX_ERROR;
    if (h.codepoint != 50) return unknownItem(trace, h.codepoint);
    QSXDsCharItem item;
    return items.charItem(item) ? 0 : G_DATASTREAM_SYNTAX_ERROR;
  });
  if (rc != 0) return rc;
  QSXIndexInterface::deregisterPhysical(environment(), id);
  return 0;
}

unsigned short QSXCmdDeleteIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 6, "Execute");
  QSXRequestItems items(in);
  QSXIndexID id;
  if (!items.headerAndIndexName(id, trace)) return G_DATASTREAM_SYNTAX_ERROR;
  QSXIndexInterface::deletePhysical(environment(), id);
  return 0;
}

unsigned short QSXCmdClearIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 2, "Execute");
  QSXRequestItems items(in);
  QSXDsItemHdr hdr;
  QSXDsCharItem item;
  if (!items.header(hdr) || !items.charItem(item)) return G_DATASTREAM_SYNTAX_ERROR;
  const unsigned short n = item.dataLength();
  const QSXIndexID id = qsxRequestedIndexID(item.data, n);
  std::unique_ptr<QSXIndexInterface> index = qsxOpenCommandIndex(environment(), id);
  trace << "indexName = " << std::string(item.data ? item.data : "", n).c_str();
  index->clear();
  return 0;
}
