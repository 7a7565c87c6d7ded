// QSXCommClient, the worker of a pipes or TCP/IP service: owns one slot of the shared client
// table, receives one admitted client at a time over the server's hand-off channel and runs each
// conversation through its frame; and QsxFrame, the frame that serves one conversation.
#pragma once
#include <cstdint>

#include "engine/dispatch/clienttable.h"
#include "engine/dispatch/frames.h"
#include "platform/transports/comintf.h"
#include "programs/server/commsettings.h"

class QSXComEntrySem;

// Results of QsxFrame besides 0 (the client ended the conversation) and the receive or send
// code that ended it.
const int QSX_FRAME_SHUTDOWN = 999;   // the shutdown request was accepted
// The kill byte the worker sets for the owner's shutdown request: the communication server then
// stops the whole instance (a stop by the service control program sets 1).
const int QSX_KILL_SHUTDOWN = 2;
const int QSX_FRAME_NO_ENVIRONMENT = 99;
const int QSX_FRAME_REFUSED = 216;    // the client was not admitted

// The shutdown request's codepoint (one item header of length 5).
const uint16_t QSX_SHUTDOWN_CODEPOINT = 0xE703;

// Serves one client conversation over the connection block (see the source for the steps).
int QsxFrame(ComABlockS *cb);

class QSXCommClient {
public:
  explicit QSXCommClient(const QSXLocation &location);
  // Closes and deletes the entry semaphore, deletes the endpoint and the shared table object.
  ~QSXCommClient();
  QSXCommClient(const QSXCommClient &) = delete;
  QSXCommClient &operator=(const QSXCommClient &) = delete;

  void set_frame(int (*frame)(ComABlockS *)) { frame_ = frame; }
  void set_context(void *context) { context_ = context; }
  // The frame's context: the signal wrapper, or null once a frame dropped it.
  void *get_context() const { return context_; }

  // Opens the shared table, takes slot `slot` (1-based), makes the endpoint over the server's
  // listener and holds the entry mutex; the entry goes to status 3. Throws QSXException.
  void init(int slot);
  // Takes the hand-off channel the server passed at OS_PASSED_DESCRIPTOR: it must be one (else
  // QSXException 206); nothing is taken from another process by number.
  void takeServerHandle();
  // The connection loop; returns on killByte, the shutdown request, retireMark 7 after a
  // conversation, or an exception.
  void run();
  // Task id 0 and status 5 on the entry (nothing without an entry).
  void markEnded();
  // Closes and deletes the entry semaphore, the endpoint and the table (the termination routine).
  void release();

  QSXShClientEntry *get_entry() const { return entry_; }
  QSXShGlobalEntryList *get_table() const { return table_; }

private:
  QSXLocation location_;
  QSXShGlobalEntryList *table_ = nullptr;
  QSXComInterface *endpoint_ = nullptr;
  QSXComEntrySem *entrySem_ = nullptr;
  QSXShClientEntry *entry_ = nullptr;
  int32_t slot_ = 0;
  void *context_ = nullptr;
  int (*frame_)(ComABlockS *) = nullptr;
  QSXShGlobalEntryList::Cursor *cursor_ = nullptr;
};
