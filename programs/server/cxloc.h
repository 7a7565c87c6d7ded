// KOVcxloc, the local transport: the request runs inside the calling process. CxWrite hands the
// client's bytes to the request frame TXMFRAME, which dispatches the request against a server
// environment of this process and queues the reply in an in-memory pipe; CxRead hands the
// queued reply back piece by piece.
#pragma once
#include <cstdint>

#include "engine/dispatch/dsbuffer.h"

class QSXSMEnvironment;
class QSXSMIntHandlerWrapper;

// One queued block: its length, the next node (null at the tail) and the data, which the node
// owns (C heap).
struct QSXPipeNode {
  uint32_t length;
  QSXPipeNode *next;
  char *data;
};

// The in-memory pipe: node count, head, tail and the error word (10000 after an allocation
// failure, else 0).
struct QSXPipe {
  int32_t count;
  QSXPipeNode *head;
  QSXPipeNode *tail;
  int32_t error;
};

// The local transport's handle block: environment and signal wrapper of the conversation (null
// between conversations; owned), the pipe (set by CxOpen), the buffers the conversation keeps
// from one request to the next (owned; made by CxInit) and whether the conversation holds the
// process's trace.
struct InterComPool {
  QSXSMEnvironment *environment;
  QSXPipe *pipe;
  QSXSMIntHandlerWrapper *wrapper;
  QSXConversationBuffers *conversation;
  bool traced;
};

// Codes of the local transport.
enum QSXLocalResult : int32_t {
  CXLOC_NO_MEMORY = 10000,   // status: out of memory
  CXLOC_NO_BLOCK = 1240,     // CxInit, CxOpen: no block or pipe; a server path not usable
  CXLOC_READ_LENGTH = 1220,  // CxRead: the head node had another length; a reply header not queued
  CXLOC_PAYLOAD = 1211,      // a reply payload not queued
  CXLOC_BAD_HEADER = 1200,   // a 20-byte header without payload of an unknown kind
  CXLOC_NO_CONNECT = 180,
  CXLOC_NO_DISCONNECT = 1296,
  CXLOC_NO_CHECK = 120,
  CXLOC_SETTINGS = 74,       // exception 1000 while the environment was set up
  CXLOC_NO_TABLES = 33       // exception 1100: the shared tables cannot be attached
};

// The size of the process-wide server path buffer (a path has at most 303 characters).
const unsigned CXLOC_PATH_SIZE = 304;

// The reply buffer of the local transport: queues each part as a reply piece in the pool's pipe.
class QSXSCBuffer : public QSXDsBuffer {
public:
  explicit QSXSCBuffer(InterComPool *pool);
  QSXSCBuffer(unsigned short size, InterComPool *pool);
  // Queues the content as one piece {flag, 0, 2, n, code} (header node, then a payload node
  // when n is not 0), empties the buffer and opens the open structures again. A piece that
  // cannot be queued raises QSXException 207.
  void send(char flag, unsigned short code) override;
  // The content from the start to the position in a new block of n + 1 bytes (C heap, the
  // caller frees it); the buffer is rewound.
  char *takeContent(unsigned long &n);

private:
  InterComPool *pool_;
};

extern "C" {
int32_t OpenPipe(QSXPipe **pipe);
int32_t WritePipe(QSXPipe *pipe, const char *data, unsigned long length);
int32_t SimWritePipe(QSXPipe *pipe, char *data, unsigned long length);
int32_t ReadPipe(QSXPipe *pipe, char *buffer, unsigned long length);
int32_t FlushPipe(QSXPipe *pipe);
int32_t ClosePipe(QSXPipe **pipe);
// The process-wide server path buffer (CXLOC_PATH_SIZE bytes): a caller writes the instance's
// configuration path here before CxOpen.
char *getServerPath();
int32_t TXMFRAME(int32_t *status, void *pool, char *data, unsigned long length);
}
