// The index information commands and the administration table query.
//
// Two wire forms of the index type. "QSXGIXIF" answers the type as the create request gives
// it: a base type (62: 1, 3 or 5) and, for types 6 and 7, a variant (69: 3 or 4); n-gram types
// add the index CCSID (72). "QSXQADMT" answers one code (62: 1, 3, 6 for type 7, 5 for types 5
// and 6). Both leave the type out for type 2 and any other type.
//
// Invariants:
//   (1) The request items are read before anything is looked up; a request that ends before
//       them answers 220 and writes nothing.
//   (2) Each reply is written as one group between denySwapping and allowSwapping; a failure of
//       a lookup happens before the group opens.
//   (3) "QSXGIXMF" reads the models file one line at a time into a 512-byte buffer: memory does
//       not grow with the file or a line.
#include "engine/dispatch/cmdindexinfo.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/dispatch/cmdsupport.h"
#include "engine/server/administration.h"
#include "engine/server/adminfile.h"
#include "engine/server/environment.h"
#include "engine/server/indexlist.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxdsinf";

void putLocation(QSXBuffer &out, unsigned short cp, const QSXLocation &l) {
  qsxPutChars(out, cp, l.get_value(), l.get_length());
}

// The committed administration info of a suspended index, read from its administration file:
// false when the index is not suspended. 1015, 1017, 1018 as the administration view; 1026 with
// the file name when the file cannot be read.
bool suspendedInfo(QSXSMEnvironment &env, const QSXIndexID &id, QSXAtIndexInfo &info) {
  static const char fn[] = "QSXCmdGetIndexStatus::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  long rc = 0;
  std::unique_ptr<QSXIndexCatalogEntryProxy> proxy(env.get_catalog().get_entry(id, rc, QSX_FOREGROUND));
  if (!proxy) QSX_THROW(kModule, fn, rc == 1 ? 1015 : rc == 2 ? 1017 : 1018);
  if (!proxy->isSuspended()) return false;
  QSXAtFile file(proxy->get_dataPath(), "kovadmtb.dat");
  QSXShAtEntry entry;
  if (!file.init() || !file.read(entry)) QSX_THROW(kModule, fn, 1026, file.get_fileName().c_str());
  info = entry.get_atIndexInfo();
  return true;
}

// Reads the next line of the models file without its line feed into `line`: true when a whole
// line was read. A line that does not fit the buffer fails the read with 511 characters taken:
// the rest of the line is passed over and the line counts cut to 511. False at the end of the
// file, also for a last line without line feed, and after a read failure.
bool readLine(QSXFstream &file, char (&line)[512]) {
  file.getline(line, sizeof line, '\n');
  char rest[512];
  while (file.fail() && !file.eof() && !file.bad()) {
    file.clear();
    if (file.fail()) break;  // a hard failure stays: the listing ends
    file.getline(rest, sizeof rest, '\n');
  }
  return !file.eof() && !file.fail();
}

} // namespace

unsigned short QSXCmdGetIndexInfo::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 13, "Execute");
  QSXIndexID id;
  if (!QSXRequestItems(in).headerAndIndexName(id, trace)) return G_DATASTREAM_SYNTAX_ERROR;
  QSXAdministration admin(environment(), id);
  admin.init();
  admin.refresh();
  const QSXIndexInfo &info = admin.get_indexInfo();
  const QSXLibraryInfo &lib = admin.get_libraryInfo();

  QSXSwapGuard group(out);
  switch (info.get_indexType()) {
  case 7:
    qsxPutByte(out, 62, 3);
    qsxPutByte(out, 69, 4);
    break;
  case 1:
  case 3:
    qsxPutByte(out, 62, info.get_indexType());
    break;
  case 5:
    qsxPutByte(out, 62, 5);
    qsxPutUShort(out, 72, info.get_ccsid());
    break;
  case 6:
    qsxPutByte(out, 62, 5);
    qsxPutUShort(out, 72, info.get_ccsid());
    qsxPutByte(out, 69, 3);
    break;
  default:
    break;
  }
  if (info.get_indexFlags() & 1) qsxPutByte(out, 70, 1);
  qsxPutChars(out, 63, lib.get_clientLS().get_value(), lib.get_clientLS().get_length());
  qsxPutChars(out, 64, lib.get_serverLS().get_value(), lib.get_serverLS().get_length());
  putLocation(out, 67, info.get_dataPath());
  putLocation(out, 68, info.get_workPath());
  if (lib.get_id().get_length() != 0)
    qsxPutChars(out, 65, lib.get_id().get_value(), lib.get_id().get_length());
  const QSXIdxTitle &title = info.get_title();
  if (title.get_length() != 0) {
    qsxPutUShort(out, 115, static_cast<unsigned short>(title.get_ccsid()));
    qsxPutChars(out, 61, title.get_value(), title.get_length());
  }
  const QSXIdxDescription &description = info.get_description();
  if (description.get_length() != 0) {
    qsxPutUShort(out, 115, static_cast<unsigned short>(description.get_ccsid()));
    qsxPutChars(out, 66, description.get_value(), description.get_length());
  }
  group.close();
  return 0;
}

unsigned short QSXCmdGetIndexStatus::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 29, "Execute");
  QSXIndexID id;
  if (!QSXRequestItems(in).headerAndIndexName(id, trace)) return G_DATASTREAM_SYNTAX_ERROR;
  QSXAdministration admin(environment(), id);
  admin.init();
  unsigned long queue, primary, secondary, errors;
  int status;
  QSXAtIndexInfo fileInfo;
  try {
    admin.refresh();
    status = admin.status();
    queue = admin.get_qsize();
    admin.get_documentCounts(primary, secondary);
    errors = admin.get_docErrorCount();
  } catch (const QSXException &e) {
    // A suspended index refuses its administration element (1040): its counts come from its
    // administration file instead.
    if (e.errorId() != 1040 || !suspendedInfo(environment(), id, fileInfo)) throw;
    status = 1;
    queue = static_cast<unsigned long>(fileInfo._queue._qsize);
    primary = fileInfo.get_primaryDocCount();
    secondary = fileInfo.get_secondaryDocCount();
    errors = fileInfo.get_docErrorCount();
  }
  QSXSwapGuard group(out);
  qsxPutUShort(out, 73, status == 0 ? 2 : status == 2 ? 3 : 0);
  qsxPutULong(out, 74, queue);
  qsxPutULong(out, 75, primary);
  qsxPutULong(out, 76, secondary);
  qsxPutULong(out, 77, errors);
  group.close();
  return 0;
}

unsigned short QSXCmdListIndexes::Execute(QSXDsBuffer &, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 14, "Execute");
  QSXIndexList list;
  environment().get_catalog().listIndexes(list);
  list.put(out);
  return 0;
}

unsigned short QSXCmdGetModelFile::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 30, "Execute");
  QSXRequestItems items(in);
  std::unique_ptr<QSXSrchIndex> index = qsxOpenRequestIndex(environment(), items, trace);
  if (!index) return G_DATASTREAM_SYNTAX_ERROR;
  // Only an index with structured document support has a models file; the others answer as
  // for a missing file.
  std::string fileName;
  if (index->get_documentModel())
    fileName = std::string(index->get_dataPath().get_value()) + "kovmodel.ini";

  QSXSwapGuard group(out);
  (void)out.put(QSXDsItemHdr(2075, QSX_DS_START));
  qsxPutUShort(out, 115, 850);
  QSXFstream file;
  if (!fileName.empty() && file.open(fileName, QSX_FSTREAM_READ, QSX_SHARE_DENY_WRITE)) {
    char line[512];
    while (readLine(file, line)) qsxPutChars(out, 2076, line, std::strlen(line));
    (void)file.close();
  }
  (void)out.put(QSXDsItemHdr(2075, QSX_DS_END));
  group.close();
  return 0;
}

unsigned short QSXCmdQueryAT::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 15, "Execute");
  QSXRequestItems items(in);
  std::unique_ptr<QSXSrchIndex> index = qsxOpenRequestIndex(environment(), items, trace);
  if (!index) return G_DATASTREAM_SYNTAX_ERROR;
  QSXGetIndexInfo writer(index.get());
  QSXSwapGuard group(out);
  writer.write(out);
  group.close();
  return 0;
}

void QSXGetIndexInfo::write(QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 10, "write");
  const QSXIndexType type = index_->get_indexType();
  QSXLibraryInfo lib;
  index_->get_libraryInfo(lib);
  const QSXIndexID &id = index_->get_indexID();
  qsxPutChars(out, 60, id.get_value(), id.get_length());
  switch (type) {
  case 1:
  case 3:
    qsxPutByte(out, 62, type);
    break;
  case 7:
    qsxPutByte(out, 62, 6);
    break;
  case 5:
  case 6:
    qsxPutByte(out, 62, 5);
    break;
  default:
    break;
  }
  if (index_->isIndexFlagSet(0)) qsxPutByte(out, 70, 1);
  qsxPutChars(out, 64, lib.get_serverLS().get_value(), lib.get_serverLS().get_length());
  qsxPutChars(out, 63, lib.get_clientLS().get_value(), lib.get_clientLS().get_length());
  qsxPutChars(out, 65, lib.get_id().get_value(), lib.get_id().get_length());
}
