// Frame transfer over a connection block.
//
// Design. A transmission is a run of frames whose 20-byte headers say whether another frame
// follows. The receive loop reads one header, checks it, then reads its payload behind the bytes
// received so far, growing the caller's buffer by exactly the payload when it does not fit.
// The send loop cuts the data into frames of at most 32767 bytes.
//
// Invariants:
//   (1) No payload byte is read, and nothing is allocated for it, before its header passed the
//       checks: flags 0 or 1, kind 2, 5 or 6, length at most 32767, and the bytes received so far
//       plus the length within the limit. The limit is at most 1 GiB, so every size fits a
//       32-bit signed word and no growth arithmetic can overflow.
//   (2) The buffer is the caller's on every path: grown with realloc (the old one stays valid
//       when that fails), never freed here.
//   (3) The client entry's buffer field names the buffer of the last successful receive; whoever
//       frees a receive buffer does it once, through csReleaseBuffer.
//   (4) A transmission of at most kJoinedTransmission payload bytes leaves in one transport write
//       (one system call): its frames, headers and payloads, are laid out one after another in
//       the conversation's send area (QSXConversationBuffers), kept from one send to the next
//       and only grown, so a reply allocates nothing once the area has its size. A longer
//       transmission goes a frame at a time, each frame's header and payload still in one write.
//   (5) A transmission that says another follows (continuation 1: the first parts of a long
//       reply) is held back in the conversation's area, behind the ones held before it, while
//       they fit in kJoinedTransmission bytes together; the transmission that ends the reply
//       leaves with them in one write, so a reply of that size wakes its client once. Held
//       transmissions leave first when the next one does not fit and before the connection
//       receives; a conversation that ends without its last transmission takes them with it.
//       The area belongs to the conversation, so nothing held for one conversation can leave on
//       another. The bytes on the connection are those of one write a transmission, in the same
//       order.
#include "engine/dispatch/frames.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/transports/frame.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const unsigned short kComponent = 7;
const uint32_t kJoinedTransmission = 256u * 1024;
// The most the send area is asked to hold: a whole transmission of kJoinedTransmission bytes
// with its frame headers (transmissions joined stay within kJoinedTransmission, a longer one
// goes a frame at a time).
const size_t kSendArea = kJoinedTransmission +
                         static_cast<size_t>((kJoinedTransmission + QSXFrameHeader::kMaxPayload - 1) /
                                             QSXFrameHeader::kMaxPayload) * QSXFrameHeader::kSize;
std::atomic<uint32_t> g_requestLimit{QSX_REQUEST_LIMIT_DEFAULT};

// The client entry of the block, or null when the block does not name one.
QSXShClientEntry *entryOf(ComABlockS *cb) {
  if (!cb->clientTable || !cb->cursor) return nullptr;
  try {
    return &cb->clientTable->elementAt(*cb->cursor);
  } catch (const QSXException &) {
    return nullptr;
  }
}

int csRecv(int32_t *status, int32_t *handle, int32_t *continuation, int32_t *kind,
           int32_t *code, int32_t *size, char **buffer, QSXCxRead cxRead, uint32_t limit) {
  QSXFunctionTrace trace(kComponent, 7, "CsRecv");
  uint32_t received = 0;
  uint32_t capacity = *size > 0 ? static_cast<uint32_t>(*size) : 0;
  if (!*buffer) capacity = 0;
  int rc = 0;
  bool more = true;
  while (more && rc == 0) {
    unsigned char raw[QSXFrameHeader::kSize];
    rc = cxRead(status, handle, reinterpret_cast<char *>(raw), QSXFrameHeader::kSize);
    if (rc != 0) break;
    const QSXFrameHeader h = QSXFrameHeader::decode(raw);
    if (!h.isValid()) {
      rc = CS_RECV_BAD_FRAME;
      break;
    }
    *continuation = static_cast<int32_t>(h.continuation);
    *kind = static_cast<int32_t>(h.kind);
    *code = static_cast<int32_t>(h.code);
    more = h.moreFrames == 1;
    if (h.length == 0) continue;
    if (h.length > limit || received > limit - h.length) {
      rc = CS_RECV_TOO_LARGE;
      break;
    }
    if (h.length > capacity - received) {
      // Grow by the payload length (invariant (1): capacity + length stays below 2 GiB).
      const uint32_t grown = capacity + h.length;
      char *p = static_cast<char *>(std::realloc(*buffer, grown));
      if (!p) {
        rc = CS_RECV_NO_MEMORY;
        break;
      }
      *buffer = p;
      capacity = grown;
    }
    rc = cxRead(status, handle, *buffer + received, h.length);
    if (rc == 0) received += h.length;
  }
  *size = static_cast<int32_t>(received);
  if (rc != 0) trace << "CsRecv returned : " << rc;
  return rc;
}

// Writes the conversation's held transmissions (invariant (5)). 0 or the transport's code.
int writeHeld(QSXConversationBuffers &a, int32_t *status, int32_t *handle, QSXCxWrite cxWrite) {
  if (a.held == 0) return 0;
  const size_t n = a.held;
  a.held = 0;
  return cxWrite(status, handle, a.send.data(), static_cast<uint32_t>(n));
}

int csSend(QSXConversationBuffers &a, int32_t *status, int32_t *handle, int32_t continuation,
           int32_t code, uint32_t length, const char *data, QSXCxWrite cxWrite) {
  QSXFunctionTrace trace(kComponent, 6, "CsSend");
  const uint32_t kFrame = QSXFrameHeader::kSize + QSXFrameHeader::kMaxPayload;
  const uint32_t frames = length == 0 ? 1 : (length + QSXFrameHeader::kMaxPayload - 1) / QSXFrameHeader::kMaxPayload;
  // Invariant (4): the whole transmission in one write when it is not long, else one frame a write.
  const bool whole = length <= kJoinedTransmission;
  const size_t area = whole ? static_cast<size_t>(frames) * QSXFrameHeader::kSize + length
                            : static_cast<size_t>(kFrame);
  int rc = 0;
  // Invariant (5): a transmission joins those held when they fit together; else they go first.
  if (a.held != 0 && (!whole || a.held + area > kJoinedTransmission)) {
    rc = writeHeld(a, status, handle, cxWrite);
    if (rc != 0) {
      trace << "CsSend returned : " << rc;
      return rc;
    }
  }
  if (a.send.size() < a.held + area) {
    // Reserved at its bound the first time: the area then grows in place, never copying what it
    // holds nor leaving the smaller areas it outgrew behind in the heap.
    if (a.send.capacity() < kSendArea) a.send.reserve(kSendArea);
    a.send.resize(a.held + area);
  }
  char *const base = a.send.data() + a.held;
  size_t used = 0;
  uint32_t offset = 0, remaining = length;
  for (uint32_t i = 0; i < frames && rc == 0; ++i) {
    QSXFrameHeader h;
    h.continuation = static_cast<uint32_t>(continuation);
    h.kind = QSXFrameHeader::kindData;
    h.code = static_cast<uint32_t>(code);
    h.length = remaining < QSXFrameHeader::kMaxPayload ? remaining : QSXFrameHeader::kMaxPayload;
    remaining -= h.length;
    h.moreFrames = remaining > 0 ? 1 : 0;
    h.encode(reinterpret_cast<unsigned char *>(base + used));
    if (h.length > 0) std::memcpy(base + used + QSXFrameHeader::kSize, data + offset, h.length);
    used += QSXFrameHeader::kSize + h.length;
    offset += h.length;
    if (!whole) {
      rc = cxWrite(status, handle, base, static_cast<uint32_t>(used));
      used = 0;
    }
  }
  if (whole) {
    if (continuation != 0) {
      // Another transmission of the reply follows: held back, it leaves with it.
      a.held += used;
      return 0;
    }
    const size_t n = a.held + used;
    a.held = 0;
    rc = cxWrite(status, handle, a.send.data(), static_cast<uint32_t>(n));
  }
  if (rc != 0) trace << "CsSend returned : " << rc;
  return rc;
}

}  // namespace

void csSetRequestLimit(uint32_t bytes) {
  const uint32_t low = 64u * 1024, high = 1024u * 1024 * 1024;
  g_requestLimit = bytes < low ? low : bytes > high ? high : bytes;
}

uint32_t csGetRequestLimit() { return g_requestLimit; }

int CsRecvData(ComABlockS *cb, int32_t *size, char **buffer, int32_t *continuation,
               int32_t *kind, int32_t *code) {
  return csRecvDataLimited(cb, size, buffer, continuation, kind, code, csGetRequestLimit());
}

int csRecvDataLimited(ComABlockS *cb, int32_t *size, char **buffer, int32_t *continuation,
                      int32_t *kind, int32_t *code, uint32_t limit) {
  if (!cb || !cb->entryPoints || !cb->entryPoints->cxRead) return CS_RECV_NO_BLOCK;
  QSXShClientEntry *entry = entryOf(cb);
  if (!entry) return CS_RECV_NO_BLOCK;
  int32_t handle = entry->get_handle();
  entry->set_timestamp();
  const uint32_t high = 1024u * 1024 * 1024;
  int32_t status = 0;
  // Invariant (5): what the client waits for leaves before anything more is read.
  QSXConversationBuffers *conversation = cb->conversation;
  if (conversation && conversation->held != 0) {
    if (!cb->entryPoints->cxWrite) {
      conversation->held = 0;
    } else if (const int sent =
                   writeHeld(*conversation, &status, &handle, cb->entryPoints->cxWrite)) {
      entry->set_status(QSX_COMM_BROKEN);
      return sent;
    }
  }
  int rc = csRecv(&status, &handle, continuation, kind, code, size, buffer,
                  cb->entryPoints->cxRead, limit > high ? high : limit);
  if (rc == 0) entry->set_buffer(*buffer);
  return rc;
}

int CsSendData(ComABlockS *cb, int32_t length, const char *data, int32_t continuation,
               int32_t code) {
  if (!cb || !cb->entryPoints || !cb->entryPoints->cxWrite || !cb->conversation)
    return CS_SEND_NO_BLOCK;
  QSXShClientEntry *entry = entryOf(cb);
  if (!entry) return CS_SEND_NO_BLOCK;
  entry->set_timestamp();
  int32_t handle = entry->get_handle();
  int32_t status = 0;
  const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
  int rc = csSend(*cb->conversation, &status, &handle, continuation, code, n, data,
                  cb->entryPoints->cxWrite);
  if (rc != 0) entry->set_status(QSX_COMM_BROKEN);
  return rc;
}

const char *csHeldBytes(const ComABlockS *cb, size_t *length) {
  const QSXConversationBuffers *c = cb ? cb->conversation : nullptr;
  *length = c ? c->held : 0;
  return c ? c->send.data() : nullptr;
}

void csReleaseBuffer(ComABlockS *cb, char *buffer) {
  if (!buffer) return;
  QSXShClientEntry *entry = cb ? entryOf(cb) : nullptr;
  if (entry && entry->get_buffer() == buffer)
    entry->freeBuffer();
  else
    std::free(buffer);
}
