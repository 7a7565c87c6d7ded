// The server query command.
#include "engine/dispatch/cmdqueryserver.h"

#include "engine/dispatch/dsbuffer.h"
#include "engine/server/environment.h"
#include "services/trace/trace.h"

// Ignores the request's parameters and opens no index, so trailing or absent items cannot make it
// fail.
unsigned short QSXCmdQueryServer::Execute(QSXDsBuffer &, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 24, "Execute");
  unsigned short version = 0, release = 0;
  // Fills both values before the first put, so an exception here leaves no half-written answer.
  environment().get_versionRelease(version, release);
  out.put(QSXDsUShortItem(2002, QSX_DS_ATOMIC, version));
  out.put(QSXDsUShortItem(2003, QSX_DS_ATOMIC, release));
  return 0;
}
