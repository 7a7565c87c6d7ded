// The transport interface and the two classes through which a program drives a transport:
// QSXCommunicServiceLoader binds a transport library's eleven entry points, QSXComInterface is
// one communication endpoint over them.
#pragma once
#include <cstdint>
#include <memory>

#include "common/fs/filename.h"
#include "services/records/config.h"

class OsClDllFile;

// The entry points of a transport library, in table (and binding) order. Every one takes the
// address of a 32-bit status word first and answers a 32-bit return code, 0 for success.
extern "C" {
typedef int32_t (*QSXCxInit)(int32_t *status, void *parameters, void **handle);
typedef int32_t (*QSXCxOpen)(int32_t *status, void *parameters, void *handle);
typedef int32_t (*QSXCxCreate)(int32_t *status, void *parameters, void *handle);
typedef int32_t (*QSXCxConn)(int32_t *status, void *parameters, void *handle, int32_t *connection);
typedef int32_t (*QSXCxFlush)(int32_t *status, void *handle);
typedef int32_t (*QSXCxPeek)(int32_t *status, void *handle);
typedef int32_t (*QSXCxWrite)(int32_t *status, void *handle, const char *data, uint32_t length);
typedef int32_t (*QSXCxRead)(int32_t *status, void *handle, char *buffer, uint32_t length);
typedef int32_t (*QSXCxCheck)(int32_t *status);
typedef int32_t (*QSXCxClose)(int32_t *status, void *handle);
typedef int32_t (*QSXCxDisConn)(int32_t *status, int32_t *connection);
}

// The entry-point table (eleven addresses in this order; the frame code sends through entry 7
// and receives through entry 8).
struct QSXCxEntryPoints {
  QSXCxInit cxInit;
  QSXCxOpen cxOpen;
  QSXCxCreate cxCreate;
  QSXCxConn cxConn;
  QSXCxFlush cxFlush;
  QSXCxPeek cxPeek;
  QSXCxWrite cxWrite;
  QSXCxRead cxRead;
  QSXCxCheck cxCheck;
  QSXCxClose cxClose;
  QSXCxDisConn cxDisConn;
};
static_assert(sizeof(QSXCxEntryPoints) == 11 * sizeof(void *), "eleven entry points");

// The 652-byte parameter block of CxInit, CxOpen, CxCreate and CxConn (little-endian).
struct QSXCxParameters {
  static const unsigned kSize = 652;
  static const unsigned offMachine = 0;     // 257 bytes, NUL-terminated
  static const unsigned offApplication = 257; // 15 bytes, NUL-terminated
  static const unsigned offPath = 276;      // 32-bit address word of the server path (0 here)
  static const unsigned offFlag = 280;      // 32-bit flag word
  // The tail from 284 carries the settings of our socket transports (zero: the default):
  static const unsigned offStallSeconds = 284; // 32-bit: a stalled transfer's bound (30 s)
  static const unsigned offIdleSeconds = 288;  // 32-bit: an idle connection's bound (none)
  // NUL-terminated: the TCP listener's and clients' address (127.0.0.1), or the directory in
  // which the Unix-socket transport makes its own ("/tmp").
  static const unsigned offAddress = 292;
  static const unsigned addressSize = 96;
  // 32-bit: for a Unix-socket client, the user (plus 1; 0: none) besides its own and root whom
  // it accepts as the listening peer - the instance's owner.
  static const unsigned offPeerUser = 388;
  // NUL-terminated (392 .. 395 stay zero): for the Unix-socket transport, the instance's
  // directory, below which the socket has a place no other user can take or block
  // ("<dir>kovcx-<id>/socket"), tried after the others.
  static const unsigned offInstanceDir = 396;
  static const unsigned instanceDirSize = 256;
  unsigned char bytes[kSize];
};
static_assert(sizeof(QSXCxParameters) == 652, "parameter block layout");

// Loads one transport library by file name and binds its entry points.
class QSXCommunicServiceLoader {
public:
  explicit QSXCommunicServiceLoader(const OsClFilename &libraryName);
  QSXCommunicServiceLoader(const QSXCommunicServiceLoader &) = delete;
  QSXCommunicServiceLoader &operator=(const QSXCommunicServiceLoader &) = delete;
  virtual ~QSXCommunicServiceLoader();

  // Loads the library and binds the eleven entry points in table order. 1 on success; on
  // failure exception 206 (insert: the file name) when `throwOnError`, else 0. A failed init
  // keeps the library object; entries after the first missing one stay null.
  int init(bool throwOnError);

  const OsClFilename &getLibraryName() const { return name_; }
  QSXCxEntryPoints *getEntryPoints() { return &entries_; }

private:
  // Binds the entry points; 1 when all were found, 0 at the first missing one.
  int loadFunctions();

  OsClFilename name_;
  std::unique_ptr<OsClDllFile> library_;
  QSXCxEntryPoints entries_{};
};

// One communication endpoint: a loader, the transport's block (handle pointer), the connection
// word of an accepted client and a copy of the parameter block. Every transport call that does
// not answer 0 raises its exception (215-224, inserts: return code and status as decimal text);
// the return code and status of the last call stay readable. One thread.
class QSXComInterface {
public:
  // All words zero, parameter block zero with flag word 1.
  QSXComInterface();
  // All words zero, the parameter block copied.
  explicit QSXComInterface(const QSXCxParameters &parameters);
  QSXComInterface(const QSXComInterface &) = delete;
  QSXComInterface &operator=(const QSXComInterface &) = delete;
  ~QSXComInterface();

  // Loads "kovcxpip" (type 1) or "kovcxtcp" (type 2) and binds it (206 on failure); any other
  // type raises 205.
  int load(QSXCommType type);
  // Loads and binds the transport library of that file name (206 on failure); load's second
  // half.
  int loadLibrary(const OsClFilename &libraryName);
  // Sets the flag word to 1 when `flag` is non-zero (never clears it), then CxInit.
  void init(int flag);
  void create();
  void open();
  void connect();
  void disconnect(int connection);
  void flush();
  // CxClose; the handle pointer is null afterwards, even when the call fails.
  void close();
  void peek();
  // CxWrite / CxRead through the connection word's address when it is non-zero, else through
  // the handle pointer.
  void write(const char *data, unsigned long length);
  void read(char *buffer, unsigned long length);
  // Writes `value` into the first 32-bit word of the transport's block.
  void set_handle(int value);
  QSXCxEntryPoints *get_entryPoints();

  int32_t get_returnCode() const { return rc_; }
  int32_t get_status() const { return status_; }
  void *get_handlePointer() const { return handle_; }
  int32_t get_connection() const { return connection_; }
  const QSXCxParameters &get_parameters() const { return parameters_; }

private:
  // The bound entry points; raises 206 when no transport is loaded.
  QSXCxEntryPoints &entries(const char *function, unsigned long line);
  // Stores the result and raises `id` when it is not 0.
  void check(int32_t rc, unsigned long id, const char *function, unsigned long line);
  // What CxWrite and CxRead get.
  void *target();

  int32_t rc_ = 0;
  int32_t status_ = 0;
  void *handle_ = nullptr;
  int32_t connection_ = 0;
  std::unique_ptr<QSXCommunicServiceLoader> loader_;
  QSXCxParameters parameters_{};
};
