// Named file mappings of a shared key.
//
// QSXSharedMemory is the facade that callers keep; QSXOSSharedMemory holds the handle of the named
// object (services/shm/namedobject.h) and the view. The facade's state tells the outcome:
// 0 usable, 1 create failed (also: a live process already holds the name; nothing is then left
// open), 2 empty key name, 3 open or map failed (also: no live process holds the name).
// "Reserved but not committed" cannot be kept safely: a sparse shared-memory object faults
// (SIGBUS) when a page is first touched on a full /dev/shm. Every page of a new mapping is
// therefore backed at creation (a full /dev/shm is state 1 there); append() still checks its
// range and backs it again, which costs nothing for pages already backed.
// The handle is closed by closeBlock() whatever the state became after a successful open or
// create, so a failed append cannot leak the view or keep the object alive.
#include "services/shm/sharedmemory.h"

#include <cerrno>
#include <new>

QSXSharedMemory::QSXSharedMemory(const QSXSharedKey &key) : key_(key) {
  implementation_.reset(new (std::nothrow) QSXOSSharedMemory(this, key));
  if (!implementation_) state_ = QSX_SHMEM_CREATE_FAILED;
}

QSXSharedMemory::QSXSharedMemory(const QSXSharedKey &key, long size) : key_(key) {
  // A size <= 0 reaches createBlock, which refuses it with state 1.
  implementation_.reset(new (std::nothrow)
                            QSXOSSharedMemory(this, key, static_cast<unsigned long>(size)));
  if (!implementation_) state_ = QSX_SHMEM_CREATE_FAILED;
}

QSXSharedMemory::~QSXSharedMemory() = default;

void *QSXSharedMemory::pointer() const {
  return implementation_ ? implementation_->pointer() : nullptr;
}

unsigned long QSXSharedMemory::owner() const {
  return implementation_ ? implementation_->owner() : 0;
}

const QSXSharedKey &QSXSharedMemory::get_key() const {
  return implementation_ ? implementation_->get_key() : key_;
}

unsigned long QSXSharedMemory::get_size() const {
  return implementation_ ? implementation_->size() : 0;
}

void *QSXSharedMemory::append(unsigned long size, unsigned long offset) {
  if (!implementation_) return nullptr;
  return implementation_->append(size, offset);
}

int QSXSharedMemory::isAccessable(const QSXSharedKey &key) {
  return QSXOSSharedMemory::isAccessable(key);
}

QSXOSSharedMemory::QSXOSSharedMemory(QSXSharedMemory *facade, const QSXSharedKey &key)
    : facade_(facade), key_(key), owner_(0) {
  if (key_.get_key()[0] == '\0')
    facade_->set_state(QSX_SHMEM_EMPTY_KEY);
  else
    openBlock();
}

QSXOSSharedMemory::QSXOSSharedMemory(QSXSharedMemory *facade, const QSXSharedKey &key,
                                     unsigned long size)
    : facade_(facade), key_(key), owner_(1) {
  if (key_.get_key()[0] == '\0')
    facade_->set_state(QSX_SHMEM_EMPTY_KEY);
  else
    createBlock(static_cast<long>(size));
}

QSXOSSharedMemory::~QSXOSSharedMemory() { closeBlock(); }

void QSXOSSharedMemory::openBlock() {
  closeBlock();
  QSXObjHandle h = 0;
  int rc = qsxNamedOpen(QSXNamedKind::mapping, key_.mappingName(), QSXOpenMode::open, 0, &h);
  if (rc != 0) {
    lastError_ = rc;
    facade_->set_state(QSX_SHMEM_OPEN_FAILED);
    return;
  }
  handle_ = h;
  pointer_ = qsxNamedMappingBase(h, &size_);
  facade_->set_state(QSX_SHMEM_OK);
}

void QSXOSSharedMemory::createBlock(long size) {
  closeBlock();
  if (size <= 0) {  // a mapping needs at least one byte
    lastError_ = EINVAL;
    facade_->set_state(QSX_SHMEM_CREATE_FAILED);
    return;
  }
  QSXObjHandle h = 0;
  int rc = qsxNamedOpen(QSXNamedKind::mapping, key_.mappingName(), QSXOpenMode::create,
                        static_cast<uint64_t>(size), &h);
  if (rc != 0) {
    lastError_ = rc;
    facade_->set_state(QSX_SHMEM_CREATE_FAILED);
    return;
  }
  handle_ = h;
  pointer_ = qsxNamedMappingBase(h, &size_);
  facade_->set_state(QSX_SHMEM_OK);
}

void *QSXOSSharedMemory::append(unsigned long size, unsigned long offset) {
  int rc = handle_ ? qsxNamedCommit(handle_, offset, size) : EBADF;
  if (rc != 0) {
    lastError_ = rc;
    facade_->set_state(QSX_SHMEM_CREATE_FAILED);
    return nullptr;
  }
  return static_cast<char *>(pointer_) + offset;
}

void QSXOSSharedMemory::closeBlock() {
  if (handle_ == 0) return;
  (void)qsxNamedClose(handle_);
  handle_ = 0;
  pointer_ = nullptr;
  size_ = 0;
}

int QSXOSSharedMemory::accessable(const QSXSharedKey &key) {
  QSXObjHandle h = 0;
  if (qsxNamedOpen(QSXNamedKind::mapping, key.mappingName(), QSXOpenMode::open, 0, &h) != 0)
    return 0;
  (void)qsxNamedClose(h);
  return 1;
}

int QSXOSSharedMemory::isAccessable(const QSXSharedKey &key) {
  if (key.get_key()[0] == '\0') return 0;
  return accessable(key);
}
