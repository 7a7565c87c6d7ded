// The local transport library KOVcxloc.
//
// Design. The pool holds the conversation's environment and signal wrapper from its first write
// to its end header (or to a failure that ends its part in the environment). The environment is
// the process's one server environment, shared by every conversation of the process and deleted
// when the last one leaves it (see SharedEnvironment); the pipe holds the queued reply
// pieces, each a 20-byte frame header node and, when the payload is not empty, one payload node.
// A piece is never cut: its payload length may exceed 32767.
//
// The server path comes only from the process-wide buffer that getServerPath answers: the
// parameter block's word at offset 276 cannot hold an address here, so CxOpen accepts it only
// as 0, and refuses a buffer that holds no terminated path.
//
// Invariants:
//   (1) Every node and data block comes from the C heap; reading, flushing or closing frees
//       both; a node count never differs from the nodes linked.
//   (2) The signal wrapper's recovery point names TXMFRAME's frame only while TXMFRAME runs.
//   (3) A reply piece is queued whole or not at all (queuePiece allocates every node first), so
//       a header never stands in the pipe without its payload.
//   (4) No exception leaves TXMFRAME: one of another kind is answered with the generic code 301
//       and logged.
//   (5) The program's signal actions are lent to the library from the first request of a
//       conversation until the last conversation of the process ends (or no signals are caught
//       by the instance's settings), not saved and put back around each request: between
//       requests the library's stand-in hands every signal (SIGTERM and SIGINT included) to the
//       program's own action at once, a termination request recorded during a request reaches
//       that action when the request is answered, and once no conversation is left the program's
//       actions are in force again (CoLentActions).
//   (6) A conversation's environment field names the live shared environment or is null: an
//       environment is deleted only when no pool names it any more, and a request never runs
//       over the tables of a stopped instance (it answers 33).
#include "programs/server/cxloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/os/signals.h"
#include "engine/dispatch/reqctl.h"
#include "engine/dispatch/signals.h"
#include "engine/server/environment.h"
#include "engine/server/semhandler.h"
#include "platform/transports/frame.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/diaglog.h"
#include "services/trace/trace.h"

namespace {

const char *const kFrameModule = "qsxframe";
const char *const kBufferModule = "qsxkscbd";
const unsigned short kComponent = 9;  // GLUECOM

char g_serverPath[CXLOC_PATH_SIZE];

void encodeHeader(char *out, uint32_t continuation, uint32_t length, uint32_t code) {
  QSXFrameHeader h;
  h.continuation = continuation;
  h.length = length;
  h.code = code;
  h.encode(reinterpret_cast<unsigned char *>(out));
}

// The process's one environment of the local transport and the conversations that use it.
// Every conversation of this process works over the same environment (one attachment to the
// instance's tables): the first request of a conversation joins it (building it when there is
// none), the end of a conversation leaves it, and the last one to leave deletes it. A
// conversation never deletes the environment under another one.
//
// When the instance's daemon has ended (the instance was stopped) the environment's tables are
// left over from a run that is over: the environment is given up as a whole. Its conversations
// are cut off: each answers its next request with 33 and builds a new environment with the
// request after that, so that none of them reaches the tables of the stopped run again.
//
// While the environment has conversations, the named objects of the index elements its searches
// open stay open from one search to the next (qsxKeepElementSemaphores), as in a worker: a search
// then borrows them instead of opening and closing ten objects (and unmapping them, which flushes
// the TLB of every processor the process ran on). They are the objects of the run whose tables
// the environment attached: the daemon of that run holds every element's objects for its whole
// life, whatever indexes are removed or made meanwhile, and they are closed when the environment
// goes (its last conversation ended, or the run is over and it is given up), so a kept handle
// never outlives the run it belongs to.
//
// Only the thread that serves the conversations uses this record (as for the environment).
struct SharedEnvironment {
  QSXSMEnvironment *environment = nullptr;
  std::vector<InterComPool *> users;   // pools whose environment field names it
  std::vector<InterComPool *> cutOff;  // pools whose environment was given up under them
};
SharedEnvironment g_shared;

// The trace of a conversation, as a worker has it for each conversation it serves: looked for
// once when the conversation joins the environment (a trace started later is seen by the next
// conversation) and let go when it leaves, instead of twice a request.
void joinTrace(InterComPool *pool) {
  if (!pool->traced) pool->traced = QSXTrace::init() != 0;
}
void leaveTrace(InterComPool *pool) {
  if (pool->traced) QSXTrace::deinit();
  pool->traced = false;
}

bool removeFrom(std::vector<InterComPool *> &list, InterComPool *pool) {
  const auto it = std::find(list.begin(), list.end(), pool);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// Deletes the shared environment when it is this process's current one, after the element
// objects kept for its searches are closed; no conversation is left, so the program's signal
// actions are its own again (invariant (5)).
void deleteEnvironment() {
  CoLentActions::giveBack();
  qsxReleaseElementSemaphores();
  qsxKeepElementSemaphores(false);
  if (g_shared.environment && g_shared.environment == QSXSMEnvironment::current())
    QSXSMEnvironment::deleteInstance();
  g_shared.environment = nullptr;
}

// Gives up the shared environment: every conversation that uses it is cut off, then it is
// deleted (which detaches the tables, so that the instance can be started again).
void giveUpEnvironment() {
  for (InterComPool *user : g_shared.users) {
    if (user->wrapper) user->wrapper->dereg();
    leaveTrace(user);
    user->environment = nullptr;
    g_shared.cutOff.push_back(user);
  }
  g_shared.users.clear();
  deleteEnvironment();
}

// Joins the conversation to the process's environment; builds it when there is none. An
// environment that was deleted by someone else in the process is not used again.
QSXSMEnvironment &joinEnvironment(InterComPool *pool) {
  if (g_shared.environment && g_shared.environment != QSXSMEnvironment::current())
    giveUpEnvironment();
  if (!g_shared.environment) {
    g_shared.environment = &QSXSMEnvironment::instance(QSXLocation(getServerPath()));
    qsxKeepElementSemaphores(true);
  }
  pool->environment = g_shared.environment;
  g_shared.users.push_back(pool);
  joinTrace(pool);
  return *g_shared.environment;
}

// Ends the conversation's part in the environment: deregisters the wrapper, runs the exit
// handling when asked (it gives back what this thread still holds of the tables), and leaves
// the environment, which is deleted when no other conversation uses it. The wrapper itself stays
// (without a recovery point outside a request) until the handle is closed.
void endConversation(InterComPool *pool, bool exitHandling) {
  if (pool->wrapper) pool->wrapper->dereg();
  (void)removeFrom(g_shared.cutOff, pool);
  if (pool->environment) {
    if (exitHandling) pool->environment->doExitHandling();
    (void)removeFrom(g_shared.users, pool);
    if (g_shared.users.empty()) deleteEnvironment();
  }
  leaveTrace(pool);
  pool->environment = nullptr;
}

enum class WriteKind { Request, Announcement, End, UnknownHeader };

WriteKind classify(const char *data, unsigned long length) {
  if (length != QSXFrameHeader::kSize) return WriteKind::Request;
  const QSXFrameHeader h = QSXFrameHeader::decode(reinterpret_cast<const unsigned char *>(data));
  if (h.length == 0) return h.endsConversation() ? WriteKind::End : WriteKind::UnknownHeader;
  return h.kind == QSXFrameHeader::kindData ? WriteKind::Announcement : WriteKind::Request;
}

// Queues one reply piece: the 20-byte header and, when `length` is not 0, the payload `data`
// (from the C heap; the pipe owns it from here, on failure it is freed). Every allocation is made
// before anything is linked, so a header is never queued without its payload. 0, or -1 with the
// pipe's error set.
int32_t queuePiece(QSXPipe *pipe, uint32_t continuation, uint32_t code, char *data,
                   unsigned long length) {
  char *header = static_cast<char *>(std::malloc(QSXFrameHeader::kSize));
  QSXPipeNode *headerNode = static_cast<QSXPipeNode *>(std::malloc(sizeof(QSXPipeNode)));
  QSXPipeNode *dataNode =
      length ? static_cast<QSXPipeNode *>(std::malloc(sizeof(QSXPipeNode))) : nullptr;
  if (!pipe || length > 0x7FFFFFFFul || !header || !headerNode || (length && !dataNode)) {
    std::free(header);
    std::free(headerNode);
    std::free(dataNode);
    std::free(data);
    if (pipe) pipe->error = CXLOC_NO_MEMORY;
    return -1;
  }
  if (!length) std::free(data);
  encodeHeader(header, continuation, static_cast<uint32_t>(length), code);
  *headerNode = QSXPipeNode{};
  headerNode->length = QSXFrameHeader::kSize;
  headerNode->data = header;
  headerNode->next = dataNode;
  if (dataNode) {
    *dataNode = QSXPipeNode{};
    dataNode->length = static_cast<uint32_t>(length);
    dataNode->data = data;
    dataNode->next = nullptr;
  }
  if (pipe->tail) pipe->tail->next = headerNode;
  else pipe->head = headerNode;
  pipe->tail = dataNode ? dataNode : headerNode;
  pipe->count += dataNode ? 2 : 1;
  return 0;
}

// Answers a failed request with an empty reply carrying `code`; ends the conversation's
// environment when asked. 0, or CXLOC_READ_LENGTH when the reply could not be queued.
int32_t answerFailure(int32_t *status, InterComPool *pool, unsigned short code, bool end) {
  const bool queued = queuePiece(pool->pipe, 0, code, nullptr, 0) == 0;
  if (end) endConversation(pool, true);
  if (!queued) {
    *status = pool->pipe->error;
    return CXLOC_READ_LENGTH;
  }
  return 0;
}

// The signals around one request (invariant (5)). arm lends the program's actions to the
// library when they are not lent yet (the first request of the process's conversations, or the
// first after a signal was caught) and routes the caught signals of this thread to the
// conversation's wrapper, both without a system call once done; enter marks the request as
// running once its recovery point is set. On every way out the request is left first, then the
// recovery point is cleared (invariant (2)), so a signal finds either the library's routine with
// the point set or the program's own action, never a default in between. A signal caught during
// the request spent its one-shot action: the program's actions go back, and the next request
// lends them again. A termination request recorded during the request is then handed to the
// program's action: one that ends the process ends it after the conversation's exit handling, an
// ignored one is dropped, a routine of the program runs (and the conversation goes on).
class SignalScope {
public:
  explicit SignalScope(InterComPool *pool) : pool_(pool) {}
  SignalScope(const SignalScope &) = delete;
  SignalScope &operator=(const SignalScope &) = delete;
  ~SignalScope() {
    const bool caught = CoLentActions::leaveRequest();
    if (pool_->wrapper) pool_->wrapper->jumpBuffer.clear();
    if (caught) CoLentActions::giveBack();
    const int signal = QSXIntHandlerWrapper::takePendingSignal();
    if (signal == 0) return;
    switch (CoLentActions::kindOf(signal)) {
      case CoLentActions::Kind::Ignore:
        return;
      case CoLentActions::Kind::Default:
        endConversation(pool_, true);
        break;
      case CoLentActions::Kind::Routine:
        break;
    }
    coRaiseSignal(signal);
  }
  // Lends the actions and routes the signals to the wrapper (a stale record of an earlier
  // request of another library user is not this request's).
  void arm() {
    (void)QSXIntHandlerWrapper::takePendingSignal();
    CoLentActions::lend(&QSXSignalRegistry::dispatchSignal);
    pool_->wrapper->route();
  }
  // The request runs (its recovery point is set).
  void enter() { CoLentActions::enterRequest(); }
  // No signals are caught in this process (the settings say so): the program's actions go
  // back at once and the wrapper goes.
  void dropWrapper() {
    (void)CoLentActions::leaveRequest();
    CoLentActions::giveBack();
    delete pool_->wrapper;
    pool_->wrapper = nullptr;
  }

private:
  InterComPool *pool_;
};

}  // namespace

// ---- QSXSCBuffer ------------------------------------------------------------------------

QSXSCBuffer::QSXSCBuffer(InterComPool *pool)
    : QSXDsBuffer(0x7FFF, nullptr, pool ? pool->conversation : nullptr), pool_(pool) {}

QSXSCBuffer::QSXSCBuffer(unsigned short size, InterComPool *pool)
    : QSXDsBuffer(size, nullptr, pool ? pool->conversation : nullptr), pool_(pool) {}

char *QSXSCBuffer::takeContent(unsigned long &n) {
  n = curLength();
  char *copy = static_cast<char *>(std::malloc(n + 1));
  if (!copy) QSX_OUT_OF_STORAGE(kBufferModule, "QSXSCBuffer::takeContent(unsigned long&)");
  QSXBufferLength p = start;
  if (n) storage->get(reinterpret_cast<unsigned char *>(copy), n, p);
  position = start;
  return copy;
}

void QSXSCBuffer::send(char flag, unsigned short code) {
  static const char *const fn = "QSXSCBuffer::send(char,unsigned short)";
  unsigned long n = 0;
  char *copy = takeContent(n);
  QSXPipe *pipe = pool_ ? pool_->pipe : nullptr;
  if (!pipe) {
    std::free(copy);
    QSX_THROW(kBufferModule, fn, 207);
  }
  if (queuePiece(pipe, flag ? 1 : 0, code, copy, n) != 0) QSX_THROW(kBufferModule, fn, 207);
  reopenStructures();
}

// ---- Pipe functions -------------------------------------------------------------------------

extern "C" {

int32_t OpenPipe(QSXPipe **pipe) {
  QSXPipe *p = static_cast<QSXPipe *>(std::calloc(1, sizeof(QSXPipe)));
  if (!p) return CXLOC_NO_MEMORY;
  *pipe = p;
  return 0;
}

namespace {
int32_t append(QSXPipe *pipe, char *data, unsigned long length) {
  QSXPipeNode *node = static_cast<QSXPipeNode *>(std::malloc(sizeof(QSXPipeNode)));
  if (!node) {
    pipe->error = CXLOC_NO_MEMORY;
    return -1;
  }
  node->length = static_cast<uint32_t>(length);
  node->next = nullptr;
  node->data = data;
  if (pipe->tail) pipe->tail->next = node;
  else pipe->head = node;
  pipe->tail = node;
  ++pipe->count;
  return static_cast<int32_t>(length);
}
}  // namespace

int32_t WritePipe(QSXPipe *pipe, const char *data, unsigned long length) {
  QSXFunctionTrace trace(kComponent, "WritePipe", 0);
  if (!pipe || length > 0x7FFFFFFFul) return -1;
  char *copy = static_cast<char *>(std::malloc(length ? length : 1));
  if (!copy) {
    pipe->error = CXLOC_NO_MEMORY;
    return -1;
  }
  if (length) std::memcpy(copy, data, length);
  const int32_t rc = append(pipe, copy, length);
  if (rc < 0) std::free(copy);
  return rc;
}

int32_t SimWritePipe(QSXPipe *pipe, char *data, unsigned long length) {
  QSXFunctionTrace trace(kComponent, "SimWrtPipe", 0);
  if (!pipe || length > 0x7FFFFFFFul) return -1;
  return append(pipe, data, length);
}

int32_t ReadPipe(QSXPipe *pipe, char *buffer, unsigned long length) {
  QSXFunctionTrace trace(kComponent, "ReadPipe", 0);
  if (!pipe || !pipe->head) return 0;
  QSXPipeNode *node = pipe->head;
  pipe->head = node->next;
  if (!pipe->head) pipe->tail = nullptr;
  --pipe->count;
  const uint32_t n = node->length;
  if (buffer) std::memcpy(buffer, node->data, n < length ? n : length);
  std::free(node->data);
  std::free(node);
  return static_cast<int32_t>(n);
}

int32_t FlushPipe(QSXPipe *pipe) {
  if (!pipe) return 0;
  const int32_t had = pipe->head ? 1 : 0;
  while (QSXPipeNode *node = pipe->head) {
    pipe->head = node->next;
    std::free(node->data);
    std::free(node);
  }
  pipe->tail = nullptr;
  pipe->count = 0;
  return had;
}

int32_t ClosePipe(QSXPipe **pipe) {
  if (pipe && *pipe) {
    FlushPipe(*pipe);
    std::free(*pipe);
    *pipe = nullptr;
  }
  return 0;
}

char *getServerPath() { return g_serverPath; }

// ---- Entry points ---------------------------------------------------------------------------

int32_t CxInit(int32_t *status, void *, void **handle) {
  InterComPool *pool = new (std::nothrow) InterComPool{nullptr, nullptr, nullptr, nullptr, false};
  if (pool) pool->conversation = new (std::nothrow) QSXConversationBuffers;
  if (pool && !pool->conversation) {
    delete pool;
    pool = nullptr;
  }
  if (!pool) {
    *status = CXLOC_NO_MEMORY;
    return CXLOC_NO_BLOCK;
  }
  *handle = pool;
  return 0;
}

int32_t CxOpen(int32_t *status, void *parameters, void *handle) {
  QSXFunctionTrace trace(kComponent, "OpenPipe", 0);
  InterComPool *pool = static_cast<InterComPool *>(handle);
  if (!pool) {
    *status = 22;
    return CXLOC_NO_BLOCK;
  }
  // The word at 276 cannot carry an address: only 0 (the path stays as getServerPath holds it).
  uint32_t word = 0;
  if (parameters) std::memcpy(&word, static_cast<const char *>(parameters) + 276, 4);
  if (word != 0 || std::memchr(g_serverPath, 0, CXLOC_PATH_SIZE) == nullptr) {
    *status = 22;
    return CXLOC_NO_BLOCK;
  }
  if (!pool->pipe) {
    const int32_t rc = OpenPipe(&pool->pipe);
    if (rc != 0) {
      *status = rc;
      return CXLOC_NO_BLOCK;
    }
  }
  *status = 0;
  return 0;
}

int32_t CxCreate(int32_t *, void *, void *) { return 0; }

int32_t CxConn(int32_t *, void *, void *, int32_t *) { return CXLOC_NO_CONNECT; }

int32_t CxFlush(int32_t *status, void *handle) {
  QSXFunctionTrace trace(kComponent, "FlushPipe", 0);
  InterComPool *pool = static_cast<InterComPool *>(handle);
  *status = 0;
  return pool ? FlushPipe(pool->pipe) : 0;
}

int32_t CxPeek(int32_t *status, void *) {
  *status = -1;
  return 0;
}

int32_t CxWrite(int32_t *status, void *handle, const char *data, uint32_t length) {
  return TXMFRAME(status, handle, const_cast<char *>(data), length);
}

int32_t CxRead(int32_t *status, void *handle, char *buffer, uint32_t length) {
  InterComPool *pool = static_cast<InterComPool *>(handle);
  QSXPipe *pipe = pool ? pool->pipe : nullptr;
  const int32_t n = ReadPipe(pipe, buffer, length);
  if (!pipe || n < 0 || static_cast<uint32_t>(n) != length) {
    *status = pipe ? pipe->error : 0;
    return CXLOC_READ_LENGTH;
  }
  *status = 0;
  return 0;
}

int32_t CxCheck(int32_t *status) {
  *status = -1;
  return CXLOC_NO_CHECK;
}

int32_t CxClose(int32_t *, void *handle) {
  InterComPool *pool = static_cast<InterComPool *>(handle);
  if (!pool) return 0;
  ClosePipe(&pool->pipe);
  // A conversation closed without its end header ends its environment here.
  endConversation(pool, false);
  delete pool->wrapper;
  delete pool->conversation;
  delete pool;
  return 0;
}

int32_t CxDisConn(int32_t *status, int32_t *) {
  *status = -1;
  return CXLOC_NO_DISCONNECT;
}

// ---- The request frame ----------------------------------------------------------------------

int32_t TXMFRAME(int32_t *status, void *handle, char *data, unsigned long length) {
  static const char *const fn = "TXMFRAME(unsigned long*,void*,char*,unsigned long)";
  QSXFunctionTrace trace(kComponent, "TXMFRAME", 0);
  *status = 0;
  InterComPool *pool = static_cast<InterComPool *>(handle);
  if (!pool || !pool->pipe) return CXLOC_NO_BLOCK;
  // A conversation whose environment was given up under it (the instance was stopped) answers
  // its next request with 33; the request after that builds a new environment.
  if (std::find(g_shared.cutOff.begin(), g_shared.cutOff.end(), pool) != g_shared.cutOff.end()) {
    const WriteKind cutKind = classify(data, length);
    if (cutKind == WriteKind::Announcement) return 0;
    if (cutKind == WriteKind::UnknownHeader) return CXLOC_BAD_HEADER;
    (void)removeFrom(g_shared.cutOff, pool);
    return cutKind == WriteKind::End ? 0 : CXLOC_NO_TABLES;
  }
  // Both are read after a caught signal comes back through the recovery point (a longjmp), so
  // they live in memory, not in registers the jump would restore.
  const volatile WriteKind kind = classify(data, length);
  SignalScope signals(pool);
  volatile bool environmentReady = false;
  volatile bool joinedNow = false;
  try {
    if (!pool->environment && !pool->wrapper) pool->wrapper = new QSXSMIntHandlerWrapper;
    if (pool->wrapper) signals.arm();
    // The point keeps no mask (no system call a request): a caught signal that comes back here
    // puts the request's mask back itself.
    if (pool->wrapper && CO_SET_RECOVERY_POINT_KEEPING_MASK(pool->wrapper->jumpBuffer) != 0) {
      CoLentActions::restoreRequestMask();
      QSX_THROW(kFrameModule, fn, 2, kFrameModule, "213");
    }
    if (pool->wrapper) signals.enter();
    if (!pool->environment) {
      joinedNow = true;
      QSXSMEnvironment &env = joinEnvironment(pool);
      env.init();
      if (env.get_settings().CatchSignals == 0) {
        if (pool->wrapper) signals.dropWrapper();
      } else if (pool->wrapper) {
        pool->wrapper->reg(env);
      }
    }
    environmentReady = true;
    // The instance was stopped: its tables are not used again, by this conversation or another.
    // A conversation that joins the environment now learns it with its first write, whatever
    // it is (as when the tables cannot be attached); one that goes on, with its next request.
    if ((joinedNow || kind == WriteKind::Request) && !pool->environment->instanceRuns()) {
      giveUpEnvironment();
      (void)removeFrom(g_shared.cutOff, pool);
      return CXLOC_NO_TABLES;
    }
    switch (kind) {
      case WriteKind::UnknownHeader:
        return CXLOC_BAD_HEADER;
      case WriteKind::End:
        endConversation(pool, false);
        return 0;
      case WriteKind::Announcement:
        return 0;
      case WriteKind::Request:
        break;
    }
    QSXSCBuffer reply(pool);
    unsigned short rc = G_DATASTREAM_SYNTAX_ERROR;  // an empty request
    if (length > 0) {
      QSXDsBuffer in(nullptr, data, length, 0, pool->conversation);
      rc = QSXRequestControl(in, reply, *pool->environment, nullptr);
    }
    unsigned long n = 0;
    char *copy = reply.takeContent(n);
    if (queuePiece(pool->pipe, 0, rc, copy, n) != 0) {
      *status = pool->pipe->error;
      return CXLOC_PAYLOAD;
    }
    *status = rc;
    return 0;
  } catch (const QSXException &e) {
    if (e.errorId() == 1100) {
      endConversation(pool, false);
      return CXLOC_NO_TABLES;
    }
    if (e.errorId() == 1000 && !environmentReady) {
      endConversation(pool, false);
      return CXLOC_SETTINGS;
    }
    return answerFailure(status, pool, e.getServerRC(), !e.isRecoverable());
  } catch (...) {
    // Not one of ours: the request gets the generic code and the conversation's environment
    // ends; nothing passes into the client's code.
    QsxDiagEntry entry;
    entry.component = kComponent;
    entry.level = 1;
    entry.stringTitle = "request failed";
    entry.string = "exception of another kind";
    qsxDiagWrite(entry);
    return answerFailure(status, pool, G_SEVERE_LOGIC_ERROR, true);
  }
}

}  // extern "C"
