// The kernel session control block QSXSESCB and the session control entry.
#pragma once
#include <cstdint>

#include "engine/kernel/utilities.h"
#include "services/buffer/zebsyscb.h"

struct QSXSearchControl;

// The session control block made by SIGN: a kernel storage block (storage name "QSXSESCB"),
// pointed to by the system control block's sessionCb (offset 36) and, during a request, by
// currentSession (48). Memory only; the comments give the fields' byte offsets.
struct QSXSESCB {
  QSXKBlockHeader header;  // 0: eye-catcher "**SESS.CTL.BLK**", links, size 139, fill
  char sessnctl[8];        // 42: "SESSNCTL"
  char userNode[8];        // 60
  char userName[8];        // 68
  int16_t lastQuery;       // 96: number of the session's last completed query
  char contCode[4];        // 104: code of a request whose output continues, blanks when none
  QSXSearchControl *searchControl; // 116: search control block
  void *lastDataset;       // 124: most recently opened dataset, head of the open chain
  QSXSDDirectory *sdDirectory; // 128: dataset directory of the session
  int16_t length;          // 132: 139
};

// The session's releases at SOFF that later layers fill in (the search control, the browse);
// until one is installed it does nothing. Process wide; any thread may install or run them
// (the search runtime installs its pair once, at its first request).
typedef void (*QSXSessionHook)(Zebsyscb *cb);
void qsx_set_session_hooks(QSXSessionHook searchRelease, QSXSessionHook browseRelease);

// Session control: SIGN when userNodeName (16 characters: node, name) is given, SOFF when it is
// null. Called only by the dispatcher. SIGN makes the session block and opens the sign-on
// datasets (a result of 8 or more: "SC001", the datasets closed, no session left); SOFF runs the
// releases, closes every dataset, frees the directory and the block. Returns 0.
int qsxsc00_session(Zebsyscb *cb, const char *userNodeName);
