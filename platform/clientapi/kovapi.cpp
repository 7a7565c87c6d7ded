// KOVapi: sessions over the local, pipe and TCP/IP transports, requests through the shared
// request writer, replies joined and checked as peer input, result sets and views.
//
// Requests: the envelope with the command name, 2007 'S', the items, 2007 'E'. Over pipes and
// TCP a request is one transmission of frames of at most 32767 payload bytes; a reply is read
// transmission by transmission until one arrives with continuation 0, whose code word is the
// reply's return code. The local transport takes the request bytes whole and hands each reply
// piece back as a 20-byte header and its payload.
#include "platform/clientapi/kovapi.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fs/module.h"
#include "common/os/socket.h"
#include "platform/clientapi/reply.h"
#include "platform/transports/auth.h"
#include "platform/transports/comintf.h"
#include "platform/transports/frame.h"
#include "services/config/secret.h"
#include "services/error/exception.h"
#include "services/error/messagetext.h"
#include "services/records/config.h"

namespace {

enum : int32_t {
  RC_OK = 0,
  RC_MORE = 1,
  RC_EMPTY_LIST = 3,
  RC_UNKNOWN_SERVER = 16,
  RC_INCORRECT_AUTHENTICATION = 17,
  RC_HANDLE = 25,
  RC_UNKNOWN_COMM_TYPE = 29,
  RC_UNEXPECTED = 32,
  RC_NOT_AVAILABLE = 33,
  RC_CONNECTION_LOST = 48,
  RC_COMMUNICATION = 70,
  RC_INSTALLATION = 74,
  RC_RANKED = 81,
  RC_NO_RANK_DATA = 84,
};

// The local transport's answer to a request whose instance settings it could not read.
const int32_t kLocalSettingsUnreadable = 74;

const uint16_t kEnvelope = 2007;
const uint16_t kIndexName = 60;
const uint16_t kServiceName = 11;
// The two character items of a search request that the server reads and ignores, and the item
// of the suspend mode.
const uint16_t kIgnored = 2010;
const uint16_t kSuspendMode = 2010;
// The most bytes one reply may bring over all its transmissions.
const size_t kReplyLimit = size_t(1) << 30;

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The caller's request bytes (none for a negative length or a null buffer with a length).
bool callerBytes(int32_t length, const char *data, std::string &out) {
  if (length < 0 || (length > 0 && !data)) return false;
  out.assign(data ? data : "", static_cast<size_t>(length));
  return true;
}

// The data of the first atomic item `codepoint` of the caller's items; false when there is none
// or the items are damaged.
bool findItem(const std::string &items, uint16_t codepoint, std::string &data) {
  bool found = false;
  const int32_t rc = qsxApiWalk(
      items.data(), items.size(),
      [&](const QSXApiItem &item) {
        if (item.codepoint != codepoint || item.type == 0xE2 || item.type == 0xC5) return true;
        data.assign(item.data, item.length);
        found = true;
        return false;
      },
      true);
  return rc == 0 && found;
}

// One connection to a service over a loaded transport library.
class Connection {
public:
  ~Connection() { close(); }

  // Loads the transport of the record and opens the connection: 0, 29 or 33; over TCP/IP the
  // client then proves that it holds the service's key (its copy in `clientPath`), 17 when the
  // service refuses it.
  int32_t open(const QSXCfgEntry &record, const std::string &clientPath) {
    const QSXCommType type = record.get_commType();
    const char *library = type == QSX_COMM_LOCAL   ? "KOVcxloc"
                          : type == QSX_COMM_PIPES ? "kovcxpip"
                          : type == QSX_COMM_TCPIP ? "kovcxtcp"
                                                   : nullptr;
    if (!library) return RC_UNKNOWN_COMM_TYPE;
    local_ = type == QSX_COMM_LOCAL;
    loader_.reset(new QSXCommunicServiceLoader(OsClFilename(library)));
    if (!loader_->init(false)) return RC_NOT_AVAILABLE;
    cx_ = loader_->getEntryPoints();
    std::memset(parameters_.bytes, 0, sizeof parameters_.bytes);
    if (local_) {
      // The local transport takes the instance directory through its server path buffer.
      module_ = osDllProcLoaderOpen(library);
      auto serverPath =
          reinterpret_cast<char *(*)()>(osDllProcLoaderGetProcedure(module_, "getServerPath"));
      const char *path = record.get_instancePath();
      if (!serverPath || std::strlen(path) >= CXLOC_PATH_SIZE) return RC_NOT_AVAILABLE;
      std::strcpy(serverPath(), path);
    } else {
      std::strncpy(reinterpret_cast<char *>(parameters_.bytes + QSXCxParameters::offMachine),
                   record.get_physicalMachine(), 256);
      record.get_applicationID(
          reinterpret_cast<char *>(parameters_.bytes + QSXCxParameters::offApplication));
      parameters_.bytes[QSXCxParameters::offFlag] = 1;
      // A reply is waited for at most as long as the service lets a conversation run (its loop
      // time-out: a worker past it is ended) and a minute more, never without end.
      const int32_t loop = record.get_loopTimeout() > 0 ? record.get_loopTimeout() : 1200;
      const int32_t idle = loop > INT32_MAX - 60 ? INT32_MAX : loop + 60;
      std::memcpy(parameters_.bytes + QSXCxParameters::offIdleSeconds, &idle, 4);
      // A pipes client accepts, besides its own user, root and its group, the instance's owner.
      uint32_t owner = 0;
      if (type == QSX_COMM_PIPES && *record.get_instancePath() &&
          osSocketOwnerOf(record.get_instancePath(), &owner) == 0) {
        const uint32_t word = owner + 1;
        std::memcpy(parameters_.bytes + QSXCxParameters::offPeerUser, &word, 4);
        // The socket's last place is below the instance's directory.
        std::strncpy(reinterpret_cast<char *>(parameters_.bytes + QSXCxParameters::offInstanceDir),
                     record.get_instancePath(), QSXCxParameters::instanceDirSize - 1);
      }
    }
    int32_t status = 0;
    if (cx_->cxInit(&status, parameters_.bytes, &handle_) != 0) {
      handle_ = nullptr;
      return RC_NOT_AVAILABLE;
    }
    if (cx_->cxOpen(&status, parameters_.bytes, handle_) != 0) {
      (void)cx_->cxClose(&status, handle_);
      handle_ = nullptr;
      return RC_NOT_AVAILABLE;
    }
    if (type == QSX_COMM_TCPIP)
      return prove(clientPath + qsxClientKeyFileName(upper(record.get_serviceName())));
    return RC_OK;
  }

  // Sends the request and reads its reply into `joiner`: 0 with the reply's code in `code`, 18
  // for a damaged reply, 33 or 48 when the transport fails.
  int32_t exchange(const std::string &request, QSXApiReplyJoiner &joiner, uint32_t &code) {
    joiner.clear();
    if (!handle_) return RC_CONNECTION_LOST;
    if (const int32_t rc = send(request)) return rc;
    size_t total = 0;
    for (;;) {
      size_t used = 0;  // of part_, whose room (and bytes) stay from one part to the next
      QSXFrameHeader h;
      do {
        unsigned char raw[QSXFrameHeader::kSize];
        if (!read(reinterpret_cast<char *>(raw), sizeof raw)) return RC_CONNECTION_LOST;
        h = QSXFrameHeader::decode(raw);
        // Local pieces are not cut into frames and may pass the frame size.
        QSXFrameHeader check = h;
        if (local_ && check.length > QSXFrameHeader::kMaxPayload) check.length = 0;
        if (!check.isValid() || h.kind != QSXFrameHeader::kindData || (local_ && h.moreFrames))
          return fail(QSXAPI_SYNTAX);
        total += h.length;
        if (total > kReplyLimit) return fail(QSXAPI_SYNTAX);
        if (part_.size() < used + h.length) part_.resize(used + h.length);
        if (h.length && !read(&part_[used], h.length)) return RC_CONNECTION_LOST;
        used += h.length;
      } while (h.moreFrames);
      if (joiner.add(part_.data(), used) != 0) return fail(QSXAPI_SYNTAX);
      if (!h.continuation) {
        code = h.code;
        return joiner.finish(h.code) ? fail(QSXAPI_SYNTAX) : RC_OK;
      }
    }
  }

  // Sends the end of the conversation and closes: 0, or 48 when either fails.
  int32_t end() {
    if (!handle_) return RC_OK;
    QSXFrameHeader h;
    h.kind = QSXFrameHeader::kindEnd6;
    unsigned char raw[QSXFrameHeader::kSize];
    h.encode(raw);
    int32_t status = 0;
    int32_t rc = cx_->cxWrite(&status, handle_, reinterpret_cast<char *>(raw), sizeof raw) == 0
                     ? RC_OK
                     : RC_CONNECTION_LOST;
    if (cx_->cxClose(&status, handle_) != 0) rc = RC_CONNECTION_LOST;
    handle_ = nullptr;
    return rc;
  }

  void close() {
    if (handle_) {
      int32_t status = 0;
      (void)cx_->cxClose(&status, handle_);
      handle_ = nullptr;
    }
    if (module_) osDllProcLoaderClose(module_);
    module_ = nullptr;
  }

private:
  // The opening of a TCP/IP conversation with the key file at `keyPath` (a client without a
  // readable key answers without proof and is refused): 0, 17 or 33.
  int32_t prove(const std::string &keyPath) {
    std::string secret;
    const bool haveKey = qsxReadKeyFile(keyPath, secret) == 0;
    // The transport keeps the connection's descriptor in the first word of its block. The
    // challenge and the verdict are read from it directly, each within QSX_OPENING_WAIT_MS: the
    // service sends its challenge at the accept and its verdict as soon as the proof is whole,
    // so a peer that took the port and stays silent holds the client that long, not for the
    // reply bound.
    int32_t fd = -1;
    std::memcpy(&fd, handle_, 4);
    const QSXAuthRead in = [&](char *buffer, size_t n) {
      return osSocketReadExact(fd, buffer, n, QSX_OPENING_WAIT_MS, QSX_OPENING_WAIT_MS) == 0;
    };
    const QSXAuthWrite out = [&](const char *data, size_t n) {
      int32_t status = 0;
      return cx_->cxWrite(&status, handle_, data, static_cast<uint32_t>(n)) == 0;
    };
    // The proof is made for the address and port the connection reached.
    const int verdict =
        qsxAuthAnswer(in, out, haveKey ? &secret : nullptr, osSocketEndpoint(fd, false));
    qsxWipe(secret);
    if (verdict == 0) return RC_OK;
    fail(0);
    if (verdict < 0) return RC_NOT_AVAILABLE;
    // A refusal: a server code is told as its client code; any other code (a client code such
    // as 17 itself, or none known) means the opening failed: not admitted, 17.
    const int32_t rc = static_cast<int32_t>(map_rc(static_cast<unsigned long>(verdict)));
    return rc == RC_UNEXPECTED ? RC_INCORRECT_AUTHENTICATION : rc;
  }

  int32_t send(const std::string &request) {
    int32_t status = 0;
    if (local_) {
      // A local write of exactly 20 bytes would be taken as a frame header; a request always
      // holds more (the envelope alone is 24 bytes).
      if (request.size() == QSXFrameHeader::kSize) return RC_UNEXPECTED;
      const int32_t rc =
          cx_->cxWrite(&status, handle_, request.data(), static_cast<uint32_t>(request.size()));
      // The instance's settings could not be read: it may well run, so this is not "not
      // started" (the local transport answers its own code 74 then).
      if (rc == kLocalSettingsUnreadable) return RC_INSTALLATION;
      if (rc) return RC_NOT_AVAILABLE;
      return RC_OK;
    }
    size_t pos = 0;
    std::string frame;
    do {
      const size_t n = std::min<size_t>(request.size() - pos, QSXFrameHeader::kMaxPayload);
      QSXFrameHeader h;
      h.length = static_cast<uint32_t>(n);
      h.moreFrames = pos + n < request.size() ? 1 : 0;
      unsigned char raw[QSXFrameHeader::kSize];
      h.encode(raw);
      frame.assign(reinterpret_cast<char *>(raw), sizeof raw);
      frame.append(request, pos, n);
      if (cx_->cxWrite(&status, handle_, frame.data(), static_cast<uint32_t>(frame.size())))
        return fail(RC_CONNECTION_LOST);
      pos += n;
    } while (pos < request.size());
    return RC_OK;
  }

  bool read(char *buffer, uint32_t n) {
    int32_t status = 0;
    if (cx_->cxRead(&status, handle_, buffer, n) == 0) return true;
    fail(0);
    return false;
  }

  // After a damaged reply or a failed transfer the connection is of no further use: closed.
  int32_t fail(int32_t rc) {
    if (handle_) {
      int32_t status = 0;
      (void)cx_->cxClose(&status, handle_);
      handle_ = nullptr;
    }
    return rc;
  }

  static const unsigned CXLOC_PATH_SIZE = 304;
  std::unique_ptr<QSXCommunicServiceLoader> loader_;
  QSXCxEntryPoints *cx_ = nullptr;
  std::string part_;  // the reply part being received
  void *module_ = nullptr;
  void *handle_ = nullptr;
  bool local_ = false;
  QSXCxParameters parameters_{};
};

struct Session {
  Connection connection;
  QSXApiReplyJoiner joiner;
  std::string block;  // a list block handed out
  std::vector<char> view;  // a view block handed out (the longest one's room, made once)
  std::vector<std::string> listBlocks;
  size_t nextListBlock = 0;
};

struct Result {
  std::vector<QSXApiDocument> documents;
  std::string ids;  // the documents' ids, one after another
  bool ranked = false;
};

struct View {
  QSXHANDLE result;
  size_t next = 0;
};

enum class Kind : uint8_t { Free, Session, Index, Result, View };

// The per-process handle table: a handle is the slot number + 1 in its low 16 bits and the
// slot's generation in its high 16 bits, so a freed handle does not name the slot's next owner.
struct Slot {
  Kind kind = Kind::Free;
  uint16_t generation = 0;
  QSXHANDLE session = 0;
  std::unique_ptr<Session> sessionData;
  std::string indexName;
  std::unique_ptr<Result> result;
  std::unique_ptr<View> view;
};

// Never destroyed: a session still open when the process exits is left as a killed client's is.
// Closing it from a static destructor would, over the local transport, end the server
// environment in this process after the engine's static objects that the ending uses are gone
// (a crash at exit of a client that exits with a session open).
std::vector<Slot> &slots() {
  static std::vector<Slot> *table = new std::vector<Slot>();
  return *table;
}

QSXHANDLE allocate(Kind kind, QSXHANDLE session) {
  std::vector<Slot> &t = slots();
  size_t i = 0;
  while (i < t.size() && t[i].kind != Kind::Free) ++i;
  if (i == 0xFFFF) return 0;
  if (i == t.size()) t.emplace_back();
  Slot &s = t[i];
  s.kind = kind;
  s.session = session;
  s.generation = static_cast<uint16_t>(s.generation + 1 ? s.generation + 1 : 1);
  return (static_cast<QSXHANDLE>(s.generation) << 16) | static_cast<QSXHANDLE>(i + 1);
}

// The slot of a live handle of that kind and session (session 0: a session handle itself).
Slot *lookup(QSXHANDLE handle, Kind kind, QSXHANDLE session = 0) {
  std::vector<Slot> &t = slots();
  const size_t i = (handle & 0xFFFF);
  if (i == 0 || i > t.size()) return nullptr;
  Slot &s = t[i - 1];
  if (s.kind != kind || s.generation != (handle >> 16) || s.session != session) return nullptr;
  return &s;
}

void release(Slot &s) {
  s.kind = Kind::Free;
  s.session = 0;
  s.sessionData.reset();
  s.indexName.clear();
  s.result.reset();
  s.view.reset();
}

// Frees every handle of a session.
void releaseOwned(QSXHANDLE session) {
  for (Slot &s : slots())
    if (s.kind != Kind::Free && s.session == session) release(s);
}

Session *sessionOf(QSXHANDLE handle) {
  Slot *s = lookup(handle, Kind::Session);
  return s ? s->sessionData.get() : nullptr;
}

int32_t *diagOf(int32_t *diag) {
  static int32_t scratch;
  return diag ? diag : &scratch;
}

// The request: envelope, 2007 'S', the items, 2007 'E'.
std::string request(const char *command, const std::string &items) {
  return QSXRequestWriter(command).start(kEnvelope).raw(items).end(kEnvelope).bytes();
}

// Sends and reads the reply: the client code of the reply (map_rc of a non-zero server code),
// or the library's own code.
int32_t call(Session &s, const std::string &bytes, uint32_t *serverCode = nullptr) {
  uint32_t code = 0;
  if (const int32_t rc = s.connection.exchange(bytes, s.joiner, code)) return rc;
  if (serverCode) *serverCode = code;
  return code == 0 ? RC_OK : static_cast<int32_t>(map_rc(code));
}

void handOut(const std::string &bytes, int32_t *length, const char **data) {
  if (length) *length = static_cast<int32_t>(bytes.size());
  if (data) *data = bytes.data();
}

// Calls a command on the index of an open index handle, the caller's items behind the name; the
// reply goes to the caller when it asks for it.
int32_t indexCall(QSXHANDLE session, QSXHANDLE index, const char *command,
                  const std::string &items, int32_t *replyLength, const char **reply,
                  int32_t *diag, bool indexRequired = true) {
  *diagOf(diag) = 0;
  Session *s = sessionOf(session);
  if (!s) return RC_HANDLE;
  // Without an index (the instance's document models) the name item is sent empty: the
  // server reads an index name first in every such request.
  std::string name = QSXRequestWriter().item(kIndexName, "").bytes();
  if (index != 0 || indexRequired) {
    Slot *i = lookup(index, Kind::Index, session);
    if (!i) return RC_HANDLE;
    name = QSXRequestWriter().item(kIndexName, i->indexName).bytes();
  }
  const int32_t rc = call(*s, request(command, name + items));
  if (rc == RC_OK) handOut(s->joiner.bytes(), replyLength, reply);
  return rc;
}

// indexCall with the caller's items; no reply is handed out.
int32_t itemsCall(QSXHANDLE session, QSXHANDLE index, const char *command, int32_t length,
                  const char *data, int32_t *diag, bool indexRequired = true) {
  std::string items;
  if (!callerBytes(length, data, items)) return RC_UNEXPECTED;
  return indexCall(session, index, command, items, nullptr, nullptr, diag, indexRequired);
}

// Calls a command whose request the caller builds whole.
int32_t requestCall(QSXHANDLE session, const char *command, int32_t length, const char *data,
                    int32_t *diag, const std::string &tail = std::string()) {
  *diagOf(diag) = 0;
  Session *s = sessionOf(session);
  if (!s) return RC_HANDLE;
  std::string items;
  if (!callerBytes(length, data, items)) return RC_UNEXPECTED;
  return call(*s, request(command, items + tail));
}

}  // namespace

extern "C" {

QSXRC QSXSTARTSESSION(int32_t requestLength, const char *requestData, QSXHANDLE *session,
                      int32_t *diag) {
  *diagOf(diag) = 0;
  if (!session) return RC_UNEXPECTED;
  *session = 0;
  std::string items, name;
  if (!callerBytes(requestLength, requestData, items) || !findItem(items, kServiceName, name))
    return RC_UNKNOWN_SERVER;
  name = upper(name.substr(0, std::min<size_t>(name.find('\0'), 8)));
  QSXCfgEntry record;
  bool found = false;
  std::string clientPath;
  try {
    QSXConfigPath paths;
    if (!paths.buildClientPath()) return RC_UNKNOWN_SERVER;
    clientPath = paths.getClientPath().get_value();
    QSXCfgFile file(paths.getClientPath(), "kovcl.dat");
    file.openRO();
    file.skipHeader();
    while (!found && file.read(record))
      found = file.isValid() && upper(record.get_serviceName()) == name;
    file.close();
  } catch (const QSXException &) {
    return RC_UNKNOWN_SERVER;  // no readable client configuration
  }
  if (!found) return RC_UNKNOWN_SERVER;
  std::unique_ptr<Session> s(new Session);
  if (const int32_t rc = s->connection.open(record, clientPath)) return rc;
  const QSXHANDLE handle = allocate(Kind::Session, 0);
  if (!handle) return RC_UNEXPECTED;
  lookup(handle, Kind::Session)->sessionData = std::move(s);
  *session = handle;
  return RC_OK;
}

QSXRC QSXENDSESSION(QSXHANDLE session, int32_t *diag) {
  *diagOf(diag) = 0;
  Slot *slot = lookup(session, Kind::Session);
  if (!slot) return RC_HANDLE;
  const int32_t rc = slot->sessionData->connection.end();
  releaseOwned(session);
  release(*slot);
  return rc;
}

QSXRC QSXOPENINDEX(QSXHANDLE session, int32_t requestLength, const char *requestData,
                   QSXHANDLE *index, int32_t *diag) {
  *diagOf(diag) = 0;
  if (!index) return RC_UNEXPECTED;
  *index = 0;
  Session *s = sessionOf(session);
  if (!s) return RC_HANDLE;
  std::string items, name;
  if (!callerBytes(requestLength, requestData, items) || !findItem(items, kIndexName, name))
    return 24;  // UNKNOWN_INDEX_NAME
  name = upper(name.substr(0, 8));
  // The index must exist: its status is asked once.
  const int32_t rc =
      call(*s, request("QSXSRCHGIXE", QSXRequestWriter().item(kIndexName, name).bytes()));
  if (rc != RC_OK) return rc;
  const QSXHANDLE handle = allocate(Kind::Index, session);
  if (!handle) return RC_UNEXPECTED;
  lookup(handle, Kind::Index, session)->indexName = name;
  *index = handle;
  return RC_OK;
}

QSXRC QSXCLOSEINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  *diagOf(diag) = 0;
  Slot *slot = lookup(index, Kind::Index, session);
  if (!slot || !sessionOf(session)) return RC_HANDLE;
  release(*slot);
  return RC_OK;
}

QSXRC QSXGETINDEXINFO(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                      const char **reply, int32_t *diag) {
  return indexCall(session, index, "QSXGIXIF", "", replyLength, reply, diag);
}

QSXRC QSXGETINDEXSTATUS(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                        const char **reply, int32_t *diag) {
  return indexCall(session, index, "QSXSRCHGIXE", "", replyLength, reply, diag);
}

QSXRC QSXLISTDOCUMENTMODELS(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                            const char **reply, int32_t *diag) {
  return indexCall(session, index, "QSXLDOMO", "", replyLength, reply, diag, false);
}

QSXRC QSXGETDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                          const char *requestData, int32_t *replyLength, const char **reply,
                          int32_t *diag) {
  std::string items;
  if (!callerBytes(requestLength, requestData, items)) return RC_UNEXPECTED;
  return indexCall(session, index, "QSXGDOMO", items, replyLength, reply, diag, false);
}

QSXRC QSXSEARCH(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                const char *requestData, QSXHANDLE *result, int32_t *hits, int32_t *diag) {
  *diagOf(diag) = 0;
  if (result) *result = 0;
  if (hits) *hits = 0;
  Session *s = sessionOf(session);
  Slot *i = lookup(index, Kind::Index, session);
  if (!s || !i) return RC_HANDLE;
  std::string query;
  if (!callerBytes(requestLength, requestData, query)) return RC_UNEXPECTED;
  const std::string ignored(1, '\x40');
  const std::string items = QSXRequestWriter()
                                .item(kIgnored, ignored)
                                .item(kIndexName, i->indexName)
                                .item(kIgnored, ignored)
                                .raw(query)
                                .bytes();
  int32_t rc = call(*s, request("QSXSRCHSRCH", items));
  QSXApiSearchReply parsed;
  const std::string &reply = s->joiner.bytes();
  if (qsxApiParseSearchReply(reply.data(), reply.size(), parsed) != 0) return QSXAPI_SYNTAX;
  if (rc == RC_OK && parsed.indexCode != 0) rc = static_cast<int32_t>(map_rc(parsed.indexCode));
  if (rc != RC_OK) return rc;
  if (hits) *hits = static_cast<int32_t>(parsed.documents.size());
  if (parsed.documents.empty()) return RC_OK;  // nothing found: no result to delete
  const QSXHANDLE handle = allocate(Kind::Result, session);
  if (!handle) return RC_UNEXPECTED;
  Slot *slot = lookup(handle, Kind::Result, session);
  slot->result.reset(new Result);
  slot->result->documents = std::move(parsed.documents);
  slot->result->ids = std::move(parsed.ids);
  if (result) *result = handle;
  return RC_OK;
}

QSXRC QSXRANK(QSXHANDLE session, QSXHANDLE result, int32_t *diag) {
  *diagOf(diag) = 0;
  Slot *slot = lookup(result, Kind::Result, session);
  if (!slot || !sessionOf(session)) return RC_HANDLE;
  if (slot->result->ranked) return RC_RANKED;
  const int32_t rc = qsxApiRankDocuments(slot->result->documents);
  if (rc == RC_OK) slot->result->ranked = true;
  return rc == RC_OK ? RC_OK : RC_NO_RANK_DATA;
}

QSXRC QSXCREATERESULTVIEW(QSXHANDLE session, QSXHANDLE result, QSXHANDLE *view, int32_t *unused,
                          int32_t *diag) {
  *diagOf(diag) = 0;
  if (view) *view = 0;
  if (unused) *unused = 0;
  if (!view || !sessionOf(session) || !lookup(result, Kind::Result, session)) return RC_HANDLE;
  const QSXHANDLE handle = allocate(Kind::View, session);
  if (!handle) return RC_UNEXPECTED;
  lookup(handle, Kind::View, session)->view.reset(new View{result, 0});
  *view = handle;
  return RC_OK;
}

QSXRC QSXGETRESULTVIEW(QSXHANDLE session, QSXHANDLE view, int32_t *replyLength,
                       const char **reply, int32_t *diag) {
  *diagOf(diag) = 0;
  Session *s = sessionOf(session);
  Slot *v = lookup(view, Kind::View, session);
  if (!s || !v) return RC_HANDLE;
  Slot *r = lookup(v->view->result, Kind::Result, session);
  if (!r) return RC_HANDLE;  // the result was deleted under the view
  const std::vector<QSXApiDocument> &docs = r->result->documents;
  if (v->view->next < docs.size()) {
    if (s->view.empty()) s->view.resize(QSX_API_VIEW_BLOCK_MAX);
    const size_t length = qsxApiViewBlock(docs[v->view->next++], r->result->ids.data(), s->view.data());
    if (replyLength) *replyLength = static_cast<int32_t>(length);
    if (reply) *reply = s->view.data();
    return RC_MORE;
  }
  s->block.clear();
  handOut(s->block, replyLength, reply);
  return RC_OK;
}

QSXRC QSXDELETERESULTVIEW(QSXHANDLE session, QSXHANDLE view, int32_t *diag) {
  *diagOf(diag) = 0;
  Slot *slot = lookup(view, Kind::View, session);
  if (!slot || !sessionOf(session)) return RC_HANDLE;
  release(*slot);
  return RC_OK;
}

QSXRC QSXDELETERESULT(QSXHANDLE session, QSXHANDLE result, int32_t *diag) {
  *diagOf(diag) = 0;
  Slot *slot = lookup(result, Kind::Result, session);
  if (!slot || !sessionOf(session)) return RC_HANDLE;
  release(*slot);
  return RC_OK;
}

QSXRC QSXSETINDEXFUNCTIONSTATUS(QSXHANDLE session, QSXHANDLE index, int32_t function,
                                int32_t status, int32_t *diag) {
  const std::string items = QSXRequestWriter()
                                .ushort(2, static_cast<uint16_t>(function))
                                .ushort(3, static_cast<uint16_t>(status))
                                .bytes();
  return indexCall(session, index, "QSXSIDXS", items, nullptr, nullptr, diag);
}

QSXRC QSXGETINDEXFUNCTIONSTATUS(QSXHANDLE session, QSXHANDLE index, int32_t function,
                                int32_t *replyLength, const char **reply, int32_t *diag) {
  const std::string items = QSXRequestWriter().ushort(2, static_cast<uint16_t>(function)).bytes();
  return indexCall(session, index, "QSXGIDXS", items, replyLength, reply, diag);
}

QSXRC QSXRESUMEINDEX(QSXHANDLE session, int32_t requestLength, const char *requestData,
                     int32_t *diag) {
  return requestCall(session, "QSXSRCHRIDX", requestLength, requestData, diag);
}

QSXRC QSXDELETEINDEX(QSXHANDLE session, int32_t requestLength, const char *requestData,
                     int32_t *diag) {
  return requestCall(session, "QSXDLIDX", requestLength, requestData, diag);
}

QSXRC QSXSUSPENDINDEX(QSXHANDLE session, int32_t requestLength, const char *requestData,
                      int32_t mode, int32_t *diag) {
  const std::string tail =
      QSXRequestWriter().item(kSuspendMode, std::string(1, static_cast<char>(mode))).bytes();
  return requestCall(session, "QSXSRCHSIDX", requestLength, requestData, diag, tail);
}

QSXRC QSXLISTINDEXES(QSXHANDLE session, int32_t *replyLength, const char **reply,
                     int32_t *diag) {
  *diagOf(diag) = 0;
  Session *s = sessionOf(session);
  if (!s) return RC_HANDLE;
  // The first call asks the server; later calls hand out the blocks one by one.
  if (s->nextListBlock == 0) {
    const int32_t rc = call(*s, request("QSXSRCHGIXN", ""));
    if (rc != RC_OK) return rc;
    const std::string &bytes = s->joiner.bytes();
    if (qsxApiListBlocks(bytes.data(), bytes.size(), s->listBlocks) != 0) return QSXAPI_SYNTAX;
    if (s->listBlocks.empty()) {
      s->block.clear();
      handOut(s->block, replyLength, reply);
      return RC_EMPTY_LIST;
    }
  }
  if (s->nextListBlock < s->listBlocks.size()) {
    s->block = s->listBlocks[s->nextListBlock++];
    handOut(s->block, replyLength, reply);
    return RC_MORE;
  }
  s->nextListBlock = 0;
  s->listBlocks.clear();
  s->block.clear();
  handOut(s->block, replyLength, reply);
  return RC_OK;
}

QSXRC QSXCREATEINDEX(QSXHANDLE session, int32_t requestLength, const char *requestData,
                     int32_t *diag) {
  return requestCall(session, "QSXCRIDX", requestLength, requestData, diag);
}

QSXRC QSXREGISTERINDEX(QSXHANDLE session, int32_t requestLength, const char *requestData,
                       int32_t *diag) {
  return requestCall(session, "QSXREIDX", requestLength, requestData, diag);
}

QSXRC QSXDEREGISTERINDEX(QSXHANDLE session, int32_t requestLength, const char *requestData,
                         int32_t *diag) {
  return requestCall(session, "QSXDRIDX", requestLength, requestData, diag);
}

QSXRC QSXSCHEDULEDOCUMENT(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                          const char *requestData, int32_t *diag) {
  return itemsCall(session, index, "QSXSRCHIDOC", requestLength, requestData, diag);
}

QSXRC QSXUPDATEINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  return indexCall(session, index, "QSXUPDAT", "", nullptr, nullptr, diag);
}

QSXRC QSXCLEANUPINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  return indexCall(session, index, "QSXSACLE", "", nullptr, nullptr, diag);
}

QSXRC QSXREORGINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  return indexCall(session, index, "QSXREORG", "", nullptr, nullptr, diag);
}

QSXRC QSXCLEARINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  return indexCall(session, index, "QSXCLIDX", "", nullptr, nullptr, diag);
}

QSXRC QSXCLEARSCHEDULEDDOCUMENTS(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  return indexCall(session, index, "QSXCLRIQ", "", nullptr, nullptr, diag);
}

QSXRC QSXGETINDEXINGRULES(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                          const char **reply, int32_t *diag) {
  return indexCall(session, index, "QSXSRCGIDXR", "", replyLength, reply, diag);
}

QSXRC QSXSETINDEXINGRULES(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                          const char *requestData, int32_t *diag) {
  return itemsCall(session, index, "QSXSRCSIDXR", requestLength, requestData, diag);
}

QSXRC QSXGETDEFAULTDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                                 const char **reply, int32_t *diag) {
  return indexCall(session, index, "QSXGDFMO", "", replyLength, reply, diag, false);
}

QSXRC QSXSETDEFAULTMDOCUMENTODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                                 const char *requestData, int32_t *diag) {
  return itemsCall(session, index, "QSXSDFMO", requestLength, requestData, diag, false);
}

QSXRC QSXCREATEDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                             const char *requestData, int32_t *diag) {
  return itemsCall(session, index, "QSXCDOMO", requestLength, requestData, diag, false);
}

QSXRC QSXDELETEDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                             const char *requestData, int32_t *diag) {
  return itemsCall(session, index, "QSXDDOMO", requestLength, requestData, diag, false);
}

QSXRC QSXGETINDEXINGMSGS(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                         const char **reply, int32_t *diag) {
  return indexCall(session, index, "QSXSRCGIDXM", "", replyLength, reply, diag);
}

QSXRC QSXDELINDEXINGMSGS(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  return indexCall(session, index, "QSXSRCDIDXM", "", nullptr, nullptr, diag);
}

}  // extern "C"
