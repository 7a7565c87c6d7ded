// The transport loader and the communication endpoint.
//
// Design: the loader binds the eleven entry points of a transport library through the common
// library's module loader, in table order, stopping at the first missing one. The endpoint
// keeps the transport's block (the handle pointer), the connection word and a copy of the
// parameter block, calls each entry point through the loader's table and turns every non-zero
// return code into its exception, with the location texts and lines the messages are known by.
//
// Invariants:
//   (1) Every transport call starts with return code and status 0 and leaves the entry point's
//       answer in them, thrown or not.
//   (2) No entry point is called through a null address: an endpoint without a bound transport
//       raises 206 instead.
//   (3) close clears the handle pointer even when CxClose fails.
#include "platform/transports/comintf.h"

#include <cstring>
#include <string>

#include "common/fs/module.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char *const kLoaderModule = "qsxcxld";
const char *const kModule = "qsxcintf";
const unsigned short kComponent = 8; // COMMLAYER
const unsigned short kLoaderClass = 6; // QSXCommunicServiceLoader

const char *const kEntryNames[11] = {"CxInit",  "CxOpen",  "CxCreate", "CxConn",
                                     "CxFlush", "CxPeek",  "CxWrite",  "CxRead",
                                     "CxCheck", "CxClose", "CxDisConn"};

[[noreturn]] void raise(const QSXException &e, const char *module, const char *function,
                        unsigned long line) {
  qsxRaise(e, module, function, line);
}

} // namespace

QSXCommunicServiceLoader::QSXCommunicServiceLoader(const OsClFilename &libraryName)
    : name_(libraryName) {}

QSXCommunicServiceLoader::~QSXCommunicServiceLoader() = default;

int QSXCommunicServiceLoader::loadFunctions() {
  void **slots = reinterpret_cast<void **>(&entries_);
  for (int i = 0; i < 11; ++i) {
    void *p = library_->getProcedure(kEntryNames[i]);
    if (!p) return 0;
    slots[i] = p;
  }
  return 1;
}

int QSXCommunicServiceLoader::init(bool throwOnError) {
  static const char *const fn = "QSXCommunicServiceLoader::init(bool)";
  QSXFunctionTrace trace(kComponent, kLoaderClass, "init");
  const char *name = name_.getAsCString();
  trace << "library name: <" << name << ">";
  library_.reset(new OsClDllFile(name_));
  if (!library_->isLoaded()) {
    trace << "library <" << name << "> could not be loaded!\n";
    if (throwOnError) raise(QSXException(206, name), kLoaderModule, fn, 264);
    return 0;
  }
  if (!loadFunctions()) {
    trace << "load of functions failed for library <" << name << ">\n";
    if (throwOnError) raise(QSXException(206, name), kLoaderModule, fn, 275);
    return 0;
  }
  return 1;
}

QSXComInterface::QSXComInterface() {
  uint32_t one = 1;
  std::memcpy(parameters_.bytes + QSXCxParameters::offFlag, &one, 4);
}

QSXComInterface::QSXComInterface(const QSXCxParameters &parameters) : parameters_(parameters) {}

QSXComInterface::~QSXComInterface() = default;

int QSXComInterface::load(QSXCommType type) {
  rc_ = 0;
  status_ = 0;
  const char *name = type == QSX_COMM_PIPES ? "kovcxpip" : type == QSX_COMM_TCPIP ? "kovcxtcp" : nullptr;
  if (!name) raise(QSXException(205), kModule, "QSXComInterface::load(QSXCommType)", 293);
  return loadLibrary(OsClFilename(name));
}

int QSXComInterface::loadLibrary(const OsClFilename &libraryName) {
  loader_.reset(new QSXCommunicServiceLoader(libraryName));
  return loader_->init(true);
}

QSXCxEntryPoints &QSXComInterface::entries(const char *function, unsigned long line) {
  if (!loader_) raise(QSXException(206, ""), kModule, function, line);
  return *loader_->getEntryPoints();
}

void QSXComInterface::check(int32_t rc, unsigned long id, const char *function, unsigned long line) {
  rc_ = rc;
  if (rc == 0) return;
  std::string r = std::to_string(rc), s = std::to_string(status_);
  raise(QSXException(id, r.c_str(), s.c_str()), kModule, function, line);
}

namespace {
// The entry point, or 206 naming the library when it was never bound (invariant (2)).
template <class F> F bound(F f, QSXCommunicServiceLoader *loader, const char *function,
                           unsigned long line) {
  if (!f) raise(QSXException(206, loader ? loader->getLibraryName().getAsCString() : ""),
                "qsxcintf", function, line);
  return f;
}
} // namespace

#define QSX_CX_CALL(member, id, function, line, ...)                                              \
  do {                                                                                             \
    rc_ = 0;                                                                                       \
    status_ = 0;                                                                                   \
    auto f = bound(entries(function, line).member, loader_.get(), function, line);                 \
    check(f(&status_, __VA_ARGS__), id, function, line);                                           \
  } while (0)

void QSXComInterface::init(int flag) {
  if (flag) {
    uint32_t one = 1;
    std::memcpy(parameters_.bytes + QSXCxParameters::offFlag, &one, 4);
  }
  QSX_CX_CALL(cxInit, 215, "QSXComInterface::init(int)", 88, parameters_.bytes, &handle_);
}

void QSXComInterface::create() {
  QSX_CX_CALL(cxCreate, 216, "QSXComInterface::create()", 105, parameters_.bytes, handle_);
}

void QSXComInterface::open() {
  QSX_CX_CALL(cxOpen, 217, "QSXComInterface::open()", 123, parameters_.bytes, handle_);
}

void QSXComInterface::connect() {
  QSX_CX_CALL(cxConn, 218, "QSXComInterface::connect()", 146, parameters_.bytes, handle_,
              &connection_);
}

void QSXComInterface::disconnect(int connection) {
  int32_t c = connection;
  QSX_CX_CALL(cxDisConn, 219, "QSXComInterface::disconnect(int)", 162, &c);
}

void QSXComInterface::flush() {
  QSX_CX_CALL(cxFlush, 220, "QSXComInterface::flush()", 183, handle_);
}

void QSXComInterface::close() {
  void *h = handle_;
  handle_ = nullptr; // invariant (3)
  QSX_CX_CALL(cxClose, 221, "QSXComInterface::close()", 200, h);
}

void QSXComInterface::peek() {
  QSX_CX_CALL(cxPeek, 222, "QSXComInterface::peek()", 217, handle_);
}

void *QSXComInterface::target() { return connection_ ? static_cast<void *>(&connection_) : handle_; }

void QSXComInterface::write(const char *data, unsigned long length) {
  QSX_CX_CALL(cxWrite, 223, "QSXComInterface::write(const char*,unsigned long)", 237, target(),
              data, static_cast<uint32_t>(length));
}

void QSXComInterface::read(char *buffer, unsigned long length) {
  QSX_CX_CALL(cxRead, 224, "QSXComInterface::read(char*,unsigned long)", 257, target(), buffer,
              static_cast<uint32_t>(length));
}

void QSXComInterface::set_handle(int value) {
  if (!handle_) return;
  int32_t v = value;
  std::memcpy(handle_, &v, 4);
}

QSXCxEntryPoints *QSXComInterface::get_entryPoints() {
  return loader_ ? loader_->getEntryPoints() : nullptr;
}
