// qsxsc00: session control (SIGN and SOFF).
//
// Purpose: a kernel session lives from SIGN to SOFF of one engine. SIGN makes the session control
// block and opens the session's sign-on datasets; SOFF lets the later layers release their
// session state, closes the datasets, releases the session's registered blocks and frees the
// block.
//
// Invariants:
//   (1) sessionCb and currentSession are both set by a successful SIGN and both null after SOFF
//       or a failed SIGN (an abend while the datasets open included).
//   (2) Every block still registered in the session's handle table is released at SOFF.
//   (3) Each SOFF step runs even when an earlier one found nothing to release.
//
// Threads: the release hooks are process wide and atomic: installed once (the search runtime
// does so at its first request), read by every SOFF on any thread.
#include <atomic>
#include <cstring>

#include "engine/kernel/handles.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "QSXSC00";
const char kEye[] = "**SESS.CTL.BLK**";

std::atomic<QSXSessionHook> gSearchRelease{nullptr};
std::atomic<QSXSessionHook> gBrowseRelease{nullptr};

void dropSession(Zebsyscb *cb) {
  if (cb->sessionCb) (void)rel_stor(cb, cb->sessionCb);
  cb->sessionCb = nullptr; // invariant (1)
  cb->currentSession = nullptr;
}

void signOn(Zebsyscb *cb, const char *userNodeName) {
  QSXSESCB *s = nullptr;
  if (qsx_get_block(cb, &s, sizeof(QSXSESCB), kEye, 'n', 0, "QSXSESCB") != 0 || !s) return;
  s->header.size = 139;
  std::memcpy(s->sessnctl, "SESSNCTL", 8);
  std::memcpy(s->userNode, userNodeName, 8);
  std::memcpy(s->userName, userNodeName + 8, 8);
  std::memcpy(s->contCode, "    ", 4);
  s->length = 139;
  cb->sessionCb = s;
  cb->currentSession = s;
  int rc = 0;
  try {
    rc = qsx_dataset_control(cb, 0, nullptr);
  } catch (...) {
    qsxsd_free_all(cb);
    dropSession(cb);
    throw;
  }
  if (rc >= 8) {
    (void)qsx_issue_message(kModule, cb, nullptr, "SC001", 8, 'S', {qsxMsgC(userNodeName, 8)});
    (void)qsx_dataset_control(cb, 8, nullptr);
    qsxsd_free_all(cb);
    dropSession(cb);
    return;
  }
  if (rc > cb->requestBlock->rc()) cb->requestBlock->setRc(static_cast<int16_t>(rc));
}

void signOff(Zebsyscb *cb) {
  // (1) The index access has been given up by LEAV; its SOFF call only traces.
  g_trace_write(cb, "AC000", "SOFF", 4, kModule, __LINE__, 0);
  g_trace_write(cb, "AC099", "SOFF", 4, kModule, __LINE__, 255);
  // (2), (3) The search control's and the browse's releases.
  if (QSXSessionHook release = gSearchRelease.load(std::memory_order_acquire)) release(cb);
  if (QSXSessionHook release = gBrowseRelease.load(std::memory_order_acquire)) release(cb);
  // (4) Close every dataset and free the directory.
  try {
    (void)qsx_dataset_control(cb, 7, nullptr);
    (void)qsx_dataset_control(cb, 8, nullptr);
  } catch (...) {
    qsxsd_free_all(cb);
    qsx_release_all_blocks(cb);
    dropSession(cb);
    throw;
  }
  qsx_release_all_blocks(cb); // invariant (2)
  dropSession(cb);
}

} // namespace

void qsx_set_session_hooks(QSXSessionHook searchRelease, QSXSessionHook browseRelease) {
  gSearchRelease.store(searchRelease, std::memory_order_release);
  gBrowseRelease.store(browseRelease, std::memory_order_release);
}

int qsxsc00_session(Zebsyscb *cb, const char *userNodeName) {
  if (userNodeName) signOn(cb, userNodeName);
  else signOff(cb);
  return 0;
}
