// Frame transfer over a connection block: CsRecvData receives one transmission (a request or
// one part of it), CsSendData sends one (a reply or one part of it), each as a sequence of
// frames through the transport's CxRead and CxWrite.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dispatch/clienttable.h"
#include "platform/transports/comintf.h"

// What one conversation keeps from one request to the next, so that a request allocates
// nothing once they have their sizes. It belongs to the conversation (the worker's frame makes
// it for each conversation it serves, a local transport handle for its own) and goes with it:
// none of its bytes can reach another conversation.
struct QSXConversationBuffers {
  // The area transmissions are laid out in, only grown (frames.cpp, invariant (4)), and the
  // bytes of the transmissions held back at its start to leave with the reply's last one
  // (invariant (5)).
  std::vector<char> send;
  size_t held = 0;
  // The first segments of the conversation's ended request and reply buffers (QSXDsBuffer),
  // `keptCount` of them, for its next buffers.
  std::unique_ptr<unsigned char[]> kept[2];
  unsigned keptCount = 0;
};

// The connection block of one client connection, built by the worker per connection.
struct ComABlockS {
  char name[12];                          // NUL-terminated ("DUMMY" in the worker)
  QSXShGlobalEntryList::Cursor *cursor;   // this connection's client entry
  void *frameContext;                     // the worker frame's context (not used here)
  QSXShGlobalEntryList *clientTable;      // its element at the cursor is the client entry
  QSXCxEntryPoints *entryPoints;          // sends through cxWrite, receives through cxRead
  QSXConversationBuffers *conversation;   // the conversation's own buffers (set by its frame)
};

// Results of the frame functions besides 0 and the transport's own codes.
enum QSXFrameResult : int {
  CS_RECV_NO_BLOCK = 280,      // null connection block (or one without entry or transport)
  CS_SEND_NO_BLOCK = 270,      // the same, or a block without the conversation's buffers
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
// every frame, laid out in the conversation's send area. 0, 270 or the transport's code (the
// client entry's status is then 6). A transmission with the continuation flag may be held back
// in the conversation's area to leave with the next one, before the connection receives again.
int CsSendData(ComABlockS *cb, int32_t length, const char *data, int32_t continuation,
               int32_t code);

// The transmissions the conversation of `cb` holds back now: their bytes, `*length` of them
// (0: none).
const char *csHeldBytes(const ComABlockS *cb, size_t *length);

// Gives a receive buffer back: through the client entry when the entry holds it (which then
// forgets it), else to the C heap. Null does nothing.
void csReleaseBuffer(ComABlockS *cb, char *buffer);
