// The worker of a pipes or TCP/IP service and its request frame.
//
// Design. The worker takes its slot of the shared client table, holds the slot's entry mutex
// for its whole life (the server reads liveness from it) and takes turns with the other workers
// to wait for a client under server mutex B. Each accepted client is served by QsxFrame: one
// request after the other, each received into a request buffer, dispatched and answered, until
// the client ends the conversation or the connection fails.
//
// Admission: a TCP/IP conversation is served only after the client proved that it holds the
// instance's secret (challenge and HMAC, platform/transports/auth.h); a Unix-domain peer must run
// as the instance's user or in its group (the kernel's record of the peer). A refused client gets
// 216 and the conversation ends; the refusal goes to the event log. The proof and the first
// request must come within the admission time; a worker waiting for a later request gives the
// conversation up when a new client waits and no other worker is free, so silent connections
// cannot hold the pool.
//
// What a peer sends decides only its own conversation: frame-level garbage, a request past the
// size limit or a stalled transfer ends the conversation, and the worker serves the next client.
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
#include "engine/dispatch/comsem.h"
#include "engine/dispatch/dsbuffer.h"
#include "engine/dispatch/reqctl.h"
#include "engine/dispatch/signals.h"
#include "engine/server/environment.h"
#include "engine/server/semhandler.h"
#include "platform/transports/auth.h"
#include "services/config/secret.h"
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

// A refused conversation or a failed request goes to the diagnostic log and the system event
// log.
void logEvent(const char *title, const char *what) {
  QsxDiagEntry entry;
  entry.component = kComponent;
  entry.level = 1;
  entry.stringTitle = title;
  entry.string = what;
  qsxDiagWrite(entry);
}

// What the frame needs to admit a conversation and to wait for its requests, taken from the
// service record of the shared table and the instance's settings.
struct Admission {
  int admitMs = 5000;  // proof and first request; the step of the wait for a later request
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

// The instance's secret (empty when its key file cannot be used: then no proof can succeed).
// Only a regular file of the instance's own user that others cannot write is read; an unusable
// key is logged as the key file's fault, once for each fault in this worker's life.
std::string instanceSecret() {
  OsClEnvironmentVariable config("KOVCONFIGSRV");
  const char *location = config.getValue();
  std::string secret;
  if (!location) return secret;
  const OsClFilename key(QSXLocation(location).get_value(), QSX_INSTANCE_KEY_FILE);
  std::string fault;
  if (qsxReadKeyFile(key.c_str(), secret, QSX_KEY_OWNER_SELF, &fault) != 0) {
    secret.clear();
    static std::string logged;
    if (fault != logged) {
      logged = fault;
      logEvent("key file not used", (std::string(key.c_str()) + " " + fault).c_str());
    }
  }
  return secret;
}

// The opening of a TCP/IP conversation: the challenge, the client's proof and the verdict, each
// transfer bounded by what is left of the admission time. 0 admitted, else the conversation
// ends (216 refused, -1 the peer went away or took too long).
int proveClient(int fd, int admitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(admitMs);
  auto left = [&]() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  };
  const QSXAuthRead read = [&](char *buffer, size_t n) {
    const int ms = left();
    return ms > 0 && osSocketReadExact(fd, buffer, n, ms, ms) == 0;
  };
  const QSXAuthWrite write = [&](const char *data, size_t n) {
    return osSocketWriteExact(fd, data, n, admitMs) == 0;
  };
  std::string secret = instanceSecret();
  const int rc = qsxAuthServe(read, write, secret);
  std::fill(secret.begin(), secret.end(), '\0');
  return rc;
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

// Waits for the next request of the conversation. The first one must come within the
// admission time. A later one is awaited in steps of it, up to the loop time-out; after each
// silent step the worker gives the conversation up when a new client waits on the listener and
// no other worker is free to take it, so silent conversations never keep clients out.
Wait awaitRequest(ComABlockS *cb, bool first, const Admission &a) {
  const int fd = entryOf(cb).get_handle();
  if (first) {
    const int e = osSocketWaitReadable(fd, a.admitMs);
    return e == 0 ? Wait::Request : e == ETIMEDOUT ? Wait::Silent : Wait::Failed;
  }
  const int listener = entryOf(cb).get_srvHandle();
  int64_t waited = 0;
  for (;;) {
    const int e = osSocketWaitReadable(fd, a.admitMs);
    if (e == 0) return Wait::Request;
    if (e != ETIMEDOUT) return Wait::Failed;
    waited += a.admitMs;
    if (a.idleMs >= 0 && waited >= a.idleMs) return Wait::Silent;
    if (osSocketWaitReadable(listener, 0) == 0 && !anotherWorkerFree(cb)) return Wait::GiveBack;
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
  char *buffer = static_cast<char *>(std::malloc(kReceiveSize));
  int32_t capacity = buffer ? kReceiveSize : 0;
  // Admission: a TCP/IP client proves that it holds the instance's secret before anything else;
  // a Unix-domain peer must run as the instance's user or in its group.
  const Admission admission = admissionOf(cb);
  const QSXCommType type = cb->clientTable->get_commType();
  bool peerAllowed = true;
  if (type == QSX_COMM_TCPIP) {
    const int proof = proveClient(entryOf(cb).get_handle(), admission.admitMs);
    if (proof != 0) {
      if (proof == G_INCORRECT_AUTHENTICATION) logEvent("connection refused", "TCP/IP client without a valid proof");
      trace << "client not admitted: " << proof;
      endEnvironment(cb, nullptr, buffer);
      return QSX_FRAME_REFUSED;
    }
  } else if (type == QSX_COMM_PIPES) {
    peerAllowed = osSocketPeerIsOwnUserOrGroup(entryOf(cb).get_handle()) == 1;
  }
  QSXSMEnvironment *env = nullptr;
  if (peerAllowed) {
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
      if (env) QSXSMEnvironment::deleteInstance();
      env = nullptr;
      endEnvironment(cb, nullptr, buffer);
      return QSX_FRAME_NO_ENVIRONMENT;
    }
  }
  unsigned short lastRc = 0;
  for (bool first = true;; first = false) {
    const Wait wait = awaitRequest(cb, first, admission);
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
    if (!peerAllowed) {
      // The refusal answers the first request, which has been read whole, so the peer reads it.
      logEvent("connection refused", "Unix-domain peer of another user and group");
      (void)CsSendData(cb, 0, nullptr, 0, G_INCORRECT_AUTHENTICATION);
      endEnvironment(cb, env, buffer);
      return QSX_FRAME_REFUSED;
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
        logEvent("request failed", e.what());
        if (const int sent = answerCode(G_SEVERE_LOGIC_ERROR)) ended = sent;
      } catch (...) {
        logEvent("request failed", "unknown exception");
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
      endpoint_->close();  // the transport's block; an inherited listener stays open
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
  if (!osSocketIsListening(OS_PASSED_DESCRIPTOR))
    QSX_THROW(kClientModule, "QSXCommClient::takeServerHandle()", 206, "no listener");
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
  // A termination signal is only recorded by its routine; the worker ends here, between
  // conversations, through the wrapper's ordinary exit.
  auto endIfSignalled = [this] {
    if (auto *wrapper = static_cast<QSXSMIntHandlerWrapper *>(context_)) wrapper->endIfSignalled();
  };
  // The wait for a client ends when a termination request is recorded (the routine interrupts
  // it); the worker then ends below instead of at its next client.
  osSocketSetAcceptInterrupt([] { return QSXIntHandlerWrapper::pendingSignal() != 0; });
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
