// Frame transfer over a connection block: CsRecvData receives one transmission (a request or
// one part of it), CsSendData sends one (a reply or one part of it), each as a sequence of
// frames through the transport's CxRead and CxWrite.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/dispatch/clienttable.h"
#include "platform/transports/comintf.h"

// The connection block of one client connection, built by the worker per connection.
struct ComABlockS {
  char name[12];                          // NUL-terminated ("DUMMY" in the worker)
  QSXShGlobalEntryList::Cursor *cursor;   // this connection's client entry
  void *frameContext;                     // the worker frame's context (not used here)
  QSXShGlobalEntryList *clientTable;      // its element at the cursor is the client entry
  QSXCxEntryPoints *entryPoints;          // sends through cxWrite, receives through cxRead
};

// Results of the frame functions besides 0 and the transport's own codes.
enum QSXFrameResult : int {
  CS_RECV_NO_BLOCK = 280,      // null connection block (or one without entry or transport)
  CS_SEND_NO_BLOCK = 270,
  CS_RECV_NO_MEMORY = 1520,    // the receive buffer could not grow
  CS_RECV_BAD_FRAME = 1521,    // a frame header no sender of ours writes (see QSXFrameHeader)
  CS_RECV_TOO_LARGE = 1522     // the request passes its size limit
};

// The most bytes one request may bring over all its transmissions: 16 MiB unless set.
// Values are kept between 64 KiB and 1 GiB.
const uint32_t QSX_REQUEST_LIMIT_DEFAULT = 16u * 1024 * 1024;
void csSetRequestLimit(uint32_t bytes);
uint32_t csGetRequestLimit();

// Receives one transmission. `size`: on entry the capacity of *buffer, on return the bytes
// received. *buffer: a buffer from the C allocator or null; it may be grown and moved and
// stays the caller's (free it with csReleaseBuffer). `continuation`, `kind` and `code` receive
// words 0, 2 and 4 of the last frame. Every header is checked before its payload is touched:
// a bad header ends the receive with 1521, a transmission beyond the request limit with 1522,
// neither allocating anything for it. 0, 280, 1520, 1521, 1522 or the transport's code.
int CsRecvData(ComABlockS *cb, int32_t *size, char **buffer, int32_t *continuation,
               int32_t *kind, int32_t *code);
// The same with the limit given: at most `limit` bytes may arrive.
int csRecvDataLimited(ComABlockS *cb, int32_t *size, char **buffer, int32_t *continuation,
                      int32_t *kind, int32_t *code, uint32_t limit);
// Sends `length` bytes as one transmission of kind 2 with the continuation flag and code in
// every frame. 0, 270 or the transport's code (the client entry's status is then 6). A
// transmission with the continuation flag may be held back to leave with the next one, before
// the connection receives again.
int CsSendData(ComABlockS *cb, int32_t length, const char *data, int32_t continuation,
               int32_t code);

// Drops the transmissions of a reply held back to leave with its last one: its conversation
// ended without it.
void csDropHeld();
// The transmissions held back now on this thread: their bytes, `*length` of them (0: none).
const char *csHeldBytes(size_t *length);

// Gives a receive buffer back: through the client entry when the entry holds it (which then
// forgets it), else to the C heap. Null does nothing.
void csReleaseBuffer(ComABlockS *cb, char *buffer);
