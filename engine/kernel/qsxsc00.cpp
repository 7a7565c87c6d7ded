// qsxsc00: session control (SIGN and SOFF).
//
// Purpose: a kernel session lives from SIGN to SOFF of one engine. SIGN makes the session control
// block; SOFF releases the session's registered blocks and frees the block.
//
// Invariants:
//   (1) sessionCb and currentSession are both set by a successful SIGN and both null after SOFF.
//   (2) Every block still registered in the session's handle table is released at SOFF.
#include <cstring>

#include "engine/kernel/handles.h"
#include "engine/kernel/sescb.h"
#include "services/buffer/qsxsvst.h"

namespace {

const char kEye[] = "**SESS.CTL.BLK**";

int signOn(Zebsyscb *cb, const char *userNodeName) {
  QSXSESCB *s = nullptr;
  int rc = qsx_get_block(cb, &s, sizeof(QSXSESCB), kEye, 'n', 0, "QSXSESCB");
  if (rc != 0 || !s) return rc ? rc : 12;
  std::memcpy(s->sessnctl, "SESSNCTL", 8);
  std::memcpy(s->userNode, userNodeName, 8);
  std::memcpy(s->userName, userNodeName + 8, 8);
  std::memcpy(s->contCode, "    ", 4);
  s->length = 139;
  cb->sessionCb = s; // invariant (1)
  cb->currentSession = s;
  return 0;
}

int signOff(Zebsyscb *cb) {
  qsx_release_all_blocks(cb); // invariant (2)
  if (cb->sessionCb) (void)rel_stor(cb, cb->sessionCb);
  cb->sessionCb = nullptr; // invariant (1)
  cb->currentSession = nullptr;
  return 0;
}

} // namespace

int qsxsc00_session(Zebsyscb *cb, const char *userNodeName) {
  return userNodeName ? signOn(cb, userNodeName) : signOff(cb);
}
