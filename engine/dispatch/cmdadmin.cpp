// The function status, suspend and resume commands.
//
// Invariants:
//   (1) Every request item is read and checked before the administration view is built; a
//       request that ends early, a number item that is not exactly 7 bytes and a function code
//       outside 1 to 5 answer 220 and change nothing.
//   (2) "QSXSIDXS" merges only the state it changed into the shared entry (the administration
//       view's set), so a concurrent change of another state survives.
//   (3) "QSXGIDXS" writes the kept cause of the index (553, 106) after every other item, so
//       the items before it keep their order and form; the cause is read on this side, where
//       the instance's directory is known, so every transport carries the same text.
#include "engine/dispatch/cmdadmin.h"

#include <string>

#include "engine/dispatch/cmdsupport.h"
#include "engine/server/administration.h"
#include "engine/server/catalog.h"
#include "engine/server/environment.h"
#include "services/error/funcfault.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

// Reads the item header, the index name and `count` unsigned 16-bit items (invariant (1)).
bool readRequest(QSXDsBuffer &in, QSXIndexID &id, QSXTrace &trace, unsigned short *values,
                 int count) {
  QSXRequestItems items(in);
  if (!items.headerAndIndexName(id, trace)) return false;
  for (int i = 0; i < count; ++i) {
    QSXDsUShortItem item;
    if (!items.ushortItem(item)) return false;
    values[i] = item.value;
  }
  return true;
}

bool isFunctionCode(unsigned short code) { return code >= QSX_FCT_SEARCH && code <= QSX_FCT_CLEANUP; }

void putTime(QSXBuffer &out, unsigned short cp, const QSXTime &t) {
  qsxPutChars(out, cp, t.get_timeString(), 8);
}

// The kept cause of a failure of the index's work (invariant (3)): its age in milliseconds
// (553; an age beyond 32 bits, some 49 days, is sent as the largest value), then its text (106).
// Nothing when none is kept.
void putKeptCause(QSXBuffer &out, const QSXLocation &instance, const QSXIndexID &id) {
  int64_t age = 0;
  const std::string cause =
      qsxFunctionFault(instance.get_value(), id.get_value(), id.get_length(), &age);
  if (cause.empty()) return;
  qsxPutULong(out, 553, static_cast<unsigned long>(age < 0xFFFFFFFFLL ? age : 0xFFFFFFFFLL));
  qsxPutChars(out, 106, cause.data(), cause.size());
}

} // namespace

unsigned short QSXCmdGetIndexFunctionStatus::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 7, "Execute");
  QSXIndexID id;
  unsigned short code = 0;
  if (!readRequest(in, id, trace, &code, 1) || !isFunctionCode(code))
    return G_DATASTREAM_SYNTAX_ERROR;
  QSXAdministration admin(environment(), id);
  admin.init();
  admin.refresh();
  const QSXFunctionStatus &fs = *admin.get_functionStatus(static_cast<QSXEnumFctCode>(code));
  QSXSwapGuard group(out);
  qsxPutFlag(out, fs.isEnabled() ? 81 : 82);
  if (fs.isInError()) {
    qsxPutFlag(out, 83);
    char reason[6] = {};
    const QSXReason &r = fs.get_error();
    for (unsigned long i = 0; i < 5 && i < r.get_length(); ++i) reason[i] = r.get_value()[i];
    qsxPutULong(out, 551, reasexc::getExcID(reason));
  }
  if (!fs.get_lastStartTime().isReseted()) putTime(out, 84, fs.get_lastStartTime());
  if (!fs.get_lastStopTime().isReseted()) putTime(out, 85, fs.get_lastStopTime());
  if (fs.isInProcess()) putTime(out, 86, fs.get_startTime());
  putKeptCause(out, environment().get_instancePath(), id);
  group.close();
  return 0;
}

unsigned short QSXCmdSetIndexFunctionStatus::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 8, "Execute");
  QSXIndexID id;
  unsigned short values[2] = {};
  if (!readRequest(in, id, trace, values, 2) || !isFunctionCode(values[0]))
    return G_DATASTREAM_SYNTAX_ERROR;
  QSXAdministration admin(environment(), id);
  admin.init();
  admin.refresh();
  QSXFunctionStatus &fs = *admin.get_functionStatus(static_cast<QSXEnumFctCode>(values[0]));
  switch (values[1]) {
  case 1: fs.enable(); break;
  case 2: fs.disable(); break;
  case 3:
    // The reset is what the user runs once a function's cause is mended: a work directory that
    // was lost is made again here, or the next update stops at once for the same reason.
    restoreIndexWorkDirectory(admin.get_indexInfo().get_workPath());
    fs.resetError();
    break;
  default: break;
  }
  admin.set();
  return 0;
}

unsigned short QSXCmdSuspendIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 25, "Execute");
  QSXRequestItems items(in);
  QSXIndexID id;
  QSXDsCharItem mode;
  if (!items.headerAndIndexName(id, trace) || !items.charItem(mode)) return G_DATASTREAM_SYNTAX_ERROR;
  if (mode.dataLength() == 0) return 0;  // no mode byte: nothing changes
  QSXAdministration admin(environment(), id);
  switch (mode.data[0]) {
  case 0: admin.suspend(); break;
  case 1: admin.suspendReadOnly(); break;
  default: break;
  }
  return 0;
}

unsigned short QSXCmdResumeIndex::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 19, "Execute");
  QSXRequestItems items(in);
  QSXIndexID id;
  if (!items.headerAndIndexName(id, trace)) return G_DATASTREAM_SYNTAX_ERROR;
  QSXAdministration admin(environment(), id);
  admin.resume();
  return 0;
}
