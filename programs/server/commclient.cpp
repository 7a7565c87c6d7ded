// The worker of a pipes or TCP/IP service and its request frame.
//
// Design. The worker takes its slot of the shared client table, holds the slot's entry mutex
// for its whole life (the server reads liveness from it) and takes turns with the other workers
// to wait for a client under server mutex B. Each accepted client is served by QsxFrame: one
// request after the other, each received into a request buffer, dispatched and answered, until
// the client ends the conversation or the connection fails. A termination request ends the
// conversation too: every socket wait of the worker ends once one is recorded, the request in
// hand is answered when its answer needs no wait (else abandoned), and the worker ends.
//
// Admission happens before a worker sees a connection: the communication server's admission
// (programs/server/admission.h) runs the proof of a TCP/IP client or the check of a Unix-domain
// peer and waits for the whole first request, each connection within its admission time, and
// passes only admitted connections over the hand-off channel the worker receives from. The frame
// checks again by the socket's family (fail closed): a Unix-domain peer must run as the
// instance's user or in its group, a TCP/IP connection can only have come through the proof, and
// any other socket is refused. A worker waiting for a later request gives the conversation back to
// the admission over the channel when an admitted connection waits there and no other worker is
// free, so silent conversations cannot hold the pool; the admission holds the conversation until
// its next request comes and passes it on again, so the client never notices. A connection that
// proved nothing never counts.
//
// What a peer sends decides only its own conversation: frame-level garbage, a request past the
// size limit or a stalled transfer ends the conversation, and the worker serves the next client.
// What a conversation makes the engine log goes through the process's bound of entries on behalf
// of requests (QsxDiagRequestScope): 10 a minute, the rest counted.
// Any exception of a command is answered (a foreign one with the generic code 301, logged), and
// the conversation goes on unless the exception was one of ours that is not recoverable.
// The shutdown request stops the service only when the peer is the instance's own user on the
// Unix-domain socket; any other peer (every TCP peer) gets a non-zero code and nothing stops.
//
// Invariants:
//   (1) Server mutex B is held only from before connect until the connection is made, and is
//       released on every path, exceptions included.
//   (2) A request buffer is never built over 0 bytes; the parts of a request the command did not
//       read are received and dropped before it is answered, on every path (answerRequest), so
//       each reply pairs with its request.
//   (3) The receive buffer has one owner, the frame, and is given back once (csReleaseBuffer).
#include "programs/server/commclient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/base/coding.h"
#include "common/fs/environment.h"
#include "common/os/process.h"
#include "common/os/socket.h"
#include "common/os/system.h"
#include "engine/dispatch/comsem.h"
#include "engine/dispatch/dsbuffer.h"
#include "engine/dispatch/reqctl.h"
#include "engine/dispatch/signals.h"
#include "engine/server/environment.h"
#include "engine/server/semhandler.h"
#include "programs/server/admission.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/diaglog.h"
#include "services/trace/trace.h"

namespace {

const char *const kClientModule = "qsxcsclt";
const unsigned short kComponent = 8;  // COMMLAYER
const int32_t kReceiveSize = 32767;

// Ends the frame's environment: deregisters the wrapper, runs the exit handling, deletes the
// environment and gives the receive buffer back.
void endEnvironment(ComABlockS *cb, QSXSMEnvironment *env, char *&buffer) {
  if (auto *wrapper = static_cast<QSXSMIntHandlerWrapper *>(cb->frameContext)) wrapper->dereg();
  if (env) {
    env->doExitHandling();
    QSXSMEnvironment::deleteInstance();
  }
  csReleaseBuffer(cb, buffer);
  buffer = nullptr;
}

bool isShutdownRequest(const char *buffer, int32_t size) {
  if (size != 5) return false;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(buffer);
  return load_u16be(p) == 5 && load_u16be(p + 2) == QSX_SHUTDOWN_CODEPOINT;
}

// The client entry of the block.
QSXShClientEntry &entryOf(ComABlockS *cb) { return cb->clientTable->elementAt(*cb->cursor); }

// What the frame needs to admit a conversation and to wait for its requests, taken from the
// service record of the shared table and the instance's settings.
struct Admission {
  int admitMs = 5000;  // proof and first request
  int idleMs = -1;     // the most a conversation may stay silent (the loop time-out)
};

Admission admissionOf(ComABlockS *cb) {
  Admission a;
  QSXCommSettings settings;
  settings.readOfRecord(cb->clientTable->get_record());
  a.admitMs = settings.admitTimeOut * 1000;
  const int loop = cb->clientTable->get_loopTimeOut();
  if (loop > 0) a.idleMs = loop > INT32_MAX / 1000 ? INT32_MAX : loop * 1000;
  return a;
}

// Invariant of admission, checked by the socket's family and never by the table's
// communication type: true for a Unix-domain peer of the instance's user or group and for a
// TCP/IP connection (received only after its proof), false for anything else.
bool admittedByFamily(int fd) {
  switch (osSocketFamily(fd)) {
    case OS_SOCKET_UNIX:
      return osSocketPeerIsOwnUserOrGroup(fd) == 1;
    case OS_SOCKET_INET:
      return true;
    default:
      return false;
  }
}

// True when another worker of the pool is free or about to be (starting, waiting for a client,
// between conversations).
bool anotherWorkerFree(ComABlockS *cb) {
  QSXShGlobalEntryList &table = *cb->clientTable;
  const QSXShClientEntry *own = &entryOf(cb);
  QSXShGlobalEntryList::Cursor c(table);
  for (bool ok = table.setToFirst(c); ok; ok = table.setToNext(c)) {
    const QSXShClientEntry &e = table.elementAt(c);
    if (&e == own) continue;
    const QSXCommStatus st = e.get_status();
    if (st == QSX_COMM_STARTED || st == QSX_COMM_WAITING || st == QSX_COMM_IDLE) return true;
  }
  return false;
}

enum class Wait { Request, Silent, GiveBack, Failed };

// The step of the wait for a later request: a conversation silent this long while another client
// waits for the only worker free is given back. Giving back costs the conversation nothing but
// the way of its next request through the admission, so the step is short: the waiting client
// is served soon after the conversation before it paused.
const int kGiveBackStepMs = 50;

// Waits for the next request of the conversation. The first one must come within the
// admission time. A later one is awaited in short steps, up to the loop time-out; after each
// silent step the worker gives the conversation back when an admitted client waits on the
// hand-off channel and no other worker is free to take it, so silent conversations never keep
// clients out.
Wait awaitRequest(ComABlockS *cb, bool first, const Admission &a) {
  const int fd = entryOf(cb).get_handle();
  if (first) {
    const int e = osSocketWaitReadable(fd, a.admitMs);
    return e == 0 ? Wait::Request : e == ETIMEDOUT ? Wait::Silent : Wait::Failed;
  }
  const int channel = entryOf(cb).get_srvHandle();  // the hand-off channel
  const int step = std::max(1, std::min(a.admitMs, kGiveBackStepMs));
  int64_t waited = 0;
  for (;;) {
    const int e = osSocketWaitReadable(fd, step);
    if (e == 0) return Wait::Request;
    if (e != ETIMEDOUT) return Wait::Failed;
    waited += step;
    if (a.idleMs >= 0 && waited >= a.idleMs) return Wait::Silent;
    if (osSocketWaitReadable(channel, 0) == 0 && !anotherWorkerFree(cb)) return Wait::GiveBack;
  }
}

// Answers one request: first the parts of it that the command did not read are received and
// dropped (so the next receive starts at the next request), then `send` answers. The receive
// result when dropping failed (nothing is sent: the stream is unusable), else the send result.
template <class Send> int answerRequest(QSXDsBuffer &in, Send send) {
  if (in.get_receiveResult() != 0) return in.get_receiveResult();
  if (const int r = in.skipPending()) return r;
  if (in.get_receiveResult() != 0) return in.get_receiveResult();
  return send();
}

}  // namespace

int QsxFrame(ComABlockS *cb) {
  struct TraceSession {
    TraceSession() { QSXTrace::init(); }
    ~TraceSession() { QSXTrace::deinit(); }
  } session;
  QSXFunctionTrace trace(kComponent, "Qsxframe", 0);
  // The conversation's send area and kept segments: made here, gone with the conversation
  // (with the parts of a reply whose end was never sent), so nothing of one conversation
  // reaches another.
  QSXConversationBuffers conversation;
  struct Bind {
    ComABlockS *cb;
    ~Bind() { cb->conversation = nullptr; }
  } bind{cb};
  cb->conversation = &conversation;
  char *buffer = static_cast<char *>(std::malloc(kReceiveSize));
  int32_t capacity = buffer ? kReceiveSize : 0;
  const Admission admission = admissionOf(cb);
  if (!admittedByFamily(entryOf(cb).get_handle())) {
    qsxAdmissionEvent("connection refused", "a connection that was not admitted reached a worker");
    endEnvironment(cb, nullptr, buffer);
    return QSX_FRAME_REFUSED;
  }
  // What the conversation makes the engine log (exceptions of bad requests, say) is written at
  // a bounded rate: no client floods the log by what it sends.
  QsxDiagRequestScope clientRequests;
  QSXSMEnvironment *env = nullptr;
  {
    try {
      OsClEnvironmentVariable config("KOVCONFIGSRV");
      const char *location = config.getValue();
      env = &QSXSMEnvironment::instance(QSXLocation(location ? location : ""), "kovsrv.ini");
      env->init();
      csSetRequestLimit(static_cast<uint32_t>(
          env->get_settings().MaxRequestSize > 0xFFFFFFFFul ? 0xFFFFFFFFul
                                                             : env->get_settings().MaxRequestSize));
      auto *wrapper = static_cast<QSXSMIntHandlerWrapper *>(cb->frameContext);
      if (env->get_settings().CatchSignals == 0) {
        delete wrapper;
        cb->frameContext = nullptr;
      } else if (wrapper) {
        wrapper->reg(*env);
      }
      trace << "communication ini file name: " << "kovsrv.ini";
      trace << "instance location: " << (location ? location : "");
    } catch (const QSXException &) {
      // No engine to serve from (its daemon died, the instance is not started): the first
      // request is answered with "daemon not running" so that the client learns why.
      if (env) QSXSMEnvironment::deleteInstance();
      env = nullptr;
    }
  }
  unsigned short lastRc = 0;
  for (bool first = true;; first = false) {
    // A termination request recorded during the last request ends the conversation after its
    // answer; the worker then ends.
    if (QSXIntHandlerWrapper::pendingSignal() != 0) {
      endEnvironment(cb, env, buffer);
      return 0;
    }
    const Wait wait = awaitRequest(cb, first, admission);
    if (wait == Wait::GiveBack) {
      // The admission holds the conversation from here (the worker's copy is closed after the
      // frame); when it cannot take it, the conversation ends here.
      (void)osSocketPassDescriptor(entryOf(cb).get_srvHandle(), entryOf(cb).get_handle());
      trace << "conversation given back";
    }
    if (wait != Wait::Request) {
      trace << "conversation ended while waiting: " << static_cast<int>(wait);
      endEnvironment(cb, env, buffer);
      return wait == Wait::Failed ? CS_RECV_NO_BLOCK : 0;
    }
    int32_t size = capacity, continuation = 0, kind = 0, code = 0;
    const int received = CsRecvData(cb, &size, &buffer, &continuation, &kind, &code);
    if (received != 0) {
      endEnvironment(cb, env, buffer);
      return received;
    }
    if (size > capacity) capacity = size;
    if (kind == 5 || kind == 6) {
      endEnvironment(cb, env, buffer);
      return 0;
    }
    if (!env) {
      (void)CsSendData(cb, 0, nullptr, 0, G_DEMON_NOT_RUNNING);
      endEnvironment(cb, nullptr, buffer);
      return QSX_FRAME_NO_ENVIRONMENT;
    }
    // Invariant (2): an empty request is a syntax error, answered without a buffer.
    if (size == 0) {
      const int sent = CsSendData(cb, 0, nullptr, 0, G_DATASTREAM_SYNTAX_ERROR);
      if (sent != 0 || continuation != 0) {
        endEnvironment(cb, env, buffer);
        return sent != 0 ? sent : CS_RECV_BAD_FRAME;
      }
      continue;
    }
    if (isShutdownRequest(buffer, size) && continuation == 0) {
      if (osSocketPeerIsOwnUser(entryOf(cb).get_handle())) {
        (void)CsSendData(cb, 0, nullptr, 0, lastRc);
        endEnvironment(cb, env, buffer);
        return QSX_FRAME_SHUTDOWN;
      }
      // Any other peer may not stop the service.
      trace << "shutdown request refused";
      const int sent = CsSendData(cb, 0, nullptr, 0, G_FUNCTION_NOT_SUPPORTED);
      if (sent != 0) {
        endEnvironment(cb, env, buffer);
        return sent;
      }
      continue;
    }
    int ended = 0;
    {
      QSXDsBuffer in(cb, buffer, static_cast<unsigned long>(size), continuation);
      QSXDsBuffer reply(cb);
      auto answerCode = [&](unsigned short rc) {
        return answerRequest(in, [&] { return CsSendData(cb, 0, nullptr, 0, rc); });
      };
      try {
        const unsigned short rc = QSXRequestControl(in, reply, *env, cb);
        lastRc = rc;
        ended = answerRequest(in, [&] {
          reply.send(0, rc);
          return 0;
        });
      } catch (const QSXException &e) {
        const int sent = answerCode(e.getServerRC());
        if (!e.isRecoverable()) ended = -1;
        else if (sent != 0) ended = sent;
      } catch (const std::exception &e) {
        // Not one of ours (a failed allocation, say): logged and answered with the generic
        // code; the command's objects went with the unwinding, so the conversation goes on as
        // after a recoverable exception of ours.
        qsxAdmissionEvent("request failed", e.what());
        if (const int sent = answerCode(G_SEVERE_LOGIC_ERROR)) ended = sent;
      } catch (...) {
        qsxAdmissionEvent("request failed", "unknown exception");
        if (const int sent = answerCode(G_SEVERE_LOGIC_ERROR)) ended = sent;
      }
    }
    if (ended) {
      endEnvironment(cb, env, buffer);
      return ended < 0 ? 0 : ended;
    }
  }
}

// ---- QSXCommClient ---------------------------------------------------------------------------

QSXCommClient::QSXCommClient(const QSXLocation &location) : location_(location) {}

QSXCommClient::~QSXCommClient() { release(); }

void QSXCommClient::release() {
  if (entrySem_) {
    entrySem_->smartClose();
    delete entrySem_;
    entrySem_ = nullptr;
  }
  if (endpoint_ && endpoint_->get_handlePointer()) {
    try {
      endpoint_->close();  // the transport's block; the inherited channel stays open
    } catch (const QSXException &) {
    }
  }
  delete endpoint_;
  endpoint_ = nullptr;
  if (table_) {
    try {
      table_->handleSemaphore(1, 4);
    } catch (const QSXException &) {
    }
  }
  delete cursor_;
  cursor_ = nullptr;
  delete table_;
  table_ = nullptr;
  entry_ = nullptr;
}

void QSXCommClient::init(int slot) {
  slot_ = slot;
  table_ = new QSXShGlobalEntryList(QSXShGlobalEntryList::tableKey(location_), location_, 20);
  table_->init(QSX_PROXY_CLIENT);
  // The parameter block: machine name and application id of the service's record, and the
  // transfer bounds of the instance's settings.
  QSXCommSettings settings;
  settings.readOfRecord(table_->get_record());
  const QSXCxParameters parameters = qsxServiceParameters(table_->get_record(), settings);
  cursor_ = new QSXShGlobalEntryList::Cursor(*table_);
  cursor_->set_position(static_cast<uint32_t>(slot - 1));
  entry_ = &table_->elementAt(*cursor_);
  entry_->set_taskID(static_cast<int>(OsClProcessProperty().getId()));
  endpoint_ = new QSXComInterface(parameters);
  endpoint_->load(table_->get_commType());
  endpoint_->init(1);
  takeServerHandle();
  QSXSharedKey key(location_.get_value());
  QSXComEntrySem::generate_key(key, slot - 1);
  entrySem_ = new QSXComEntrySem(key, *entry_);
  entrySem_->init();
  entrySem_->open();
  entrySem_->lock();
  entry_->set_status(QSX_COMM_IDLE);
}

void QSXCommClient::takeServerHandle() {
  if (!osSocketIsHandOffChannel(OS_PASSED_DESCRIPTOR))
    QSX_THROW(kClientModule, "QSXCommClient::takeServerHandle()", 206, "no hand-off channel");
  endpoint_->close();
  endpoint_->init(0);
  endpoint_->set_handle(OS_PASSED_DESCRIPTOR);
  entry_->set_srvHandle(OS_PASSED_DESCRIPTOR);
}

void QSXCommClient::run() {
  QSXFunctionTrace trace(kComponent, "run", 0);
  // The worker serves one instance for its whole life: the named objects of the indexes it
  // searches stay open between requests (the instance's daemon holds them all the same).
  QSXKeepElementSemaphores keep;
  // A termination signal is only recorded by its routine; the worker ends here, after the
  // conversation, through the wrapper's ordinary exit.
  auto endIfSignalled = [this] {
    if (auto *wrapper = static_cast<QSXSMIntHandlerWrapper *>(context_)) wrapper->endIfSignalled();
  };
  // Every socket wait (for a client, for the next request, of a transfer) ends when a
  // termination request is recorded, so the frame ends its conversation within a fraction of a
  // second and the worker ends below instead of at its next client or request.
  osSocketSetWaitInterrupt([] { return QSXIntHandlerWrapper::pendingSignal() != 0; });
  // Start-up is done: what it touched of the libraries' code need not stay resident.
  (void)osReleaseStartupPages();
  bool firstConversation = true;
  for (;;) {
    endIfSignalled();
    bool holdsB = false;
    try {
      table_->handleSemaphore(1, 5);
      holdsB = true;
      if (table_->get_killByte()) {
        holdsB = false;
        table_->handleSemaphore(1, 6);
        return;
      }
      entry_->set_status(QSX_COMM_WAITING);
      endpoint_->connect();
      holdsB = false;
      table_->handleSemaphore(1, 6);
      if (table_->get_killByte()) return;
      entry_->set_timestamp();
      entry_->set_status(QSX_COMM_SERVING);
      entry_->set_handle(endpoint_->get_connection());
      ComABlockS cb{};
      std::memcpy(cb.name, "DUMMY", 6);
      cb.cursor = cursor_;
      cb.frameContext = context_;
      cb.clientTable = table_;
      cb.entryPoints = endpoint_->get_entryPoints();
      const int rc = frame_ ? frame_(&cb) : 0;
      context_ = cb.frameContext;  // the frame drops the wrapper when signals are not caught
      trace << "frame returned: " << rc;
      endIfSignalled();
      if (rc == QSX_FRAME_SHUTDOWN) {
        table_->set_killByte(QSX_KILL_SHUTDOWN);
        return;
      }
      if (entry_->get_retireMark() == 7) return;
      if (table_->get_commType() == QSX_COMM_PIPES) {
        endpoint_->close();
        endpoint_->init(1);
      } else {
        endpoint_->disconnect(entry_->get_handle());
      }
      entry_->set_status(QSX_COMM_IDLE);
      // What the conversation allocated is freed; its pages go back to the system, so an idle
      // worker does not keep its last conversation's buffers resident.
      osReleaseFreeMemory();
      // The first conversation also ran what a worker runs once (the first opening of the
      // instance's indexes and sessions): that code need not stay resident either. Later
      // conversations keep theirs, which the next one runs again.
      if (firstConversation) (void)osReleaseStartupPages();
      firstConversation = false;
    } catch (...) {
      // Any exception ends the worker cleanly (the server replaces it); mutex B is given back.
      if (holdsB) {
        try {
          table_->handleSemaphore(1, 6);
        } catch (...) {
        }
      }
      endIfSignalled();
      return;
    }
  }
}

void QSXCommClient::markEnded() {
  if (!entry_) return;
  entry_->set_taskID(0);
  entry_->set_status(QSX_COMM_ENDED);
}
