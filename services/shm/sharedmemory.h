// QSXSharedMemory and its operating-system half QSXOSSharedMemory: a named file mapping of a
// shared key ("SHMEM32" + key + id), created by the owner of a shared table and opened by others.
#pragma once
#include <cstdint>
#include <memory>

#include "services/shm/namedobject.h"
#include "services/shm/sharedkey.h"

class QSXOSSharedMemory;

// States of a QSXSharedMemory.
enum : unsigned char {
  QSX_SHMEM_OK = 0,           // usable
  QSX_SHMEM_CREATE_FAILED = 1,  // creation failed, the object already existed, no implementation
                                // object, or committing pages failed
  QSX_SHMEM_EMPTY_KEY = 2,    // the key name is empty
  QSX_SHMEM_OPEN_FAILED = 3,  // opening or mapping failed (also: no live process holds the object)
};

// A named mapping seen by one process. The constructor with a size creates the mapping (state 1
// when a live process already holds one of that name: nothing is left open then); the one without
// opens an existing mapping. The object never throws; callers read get_state(). Not copyable.
// Deleting it unmaps the view; the last process to close a mapping removes it.
class QSXSharedMemory {
public:
  // Opens the mapping of `key` and maps all of it.
  explicit QSXSharedMemory(const QSXSharedKey &key);
  // Creates the mapping of `key` with `size` bytes (zero-filled) and maps it. size <= 0: state 1.
  QSXSharedMemory(const QSXSharedKey &key, long size);
  virtual ~QSXSharedMemory();
  QSXSharedMemory(const QSXSharedMemory &) = delete;
  QSXSharedMemory &operator=(const QSXSharedMemory &) = delete;

  // Base address of the view; null when not usable. Borrowed: valid while this object lives.
  void *pointer() const;
  // 1 for an object built to create the mapping, 0 for one built to open it.
  unsigned long owner() const;
  // The key the object was built with.
  const QSXSharedKey &get_key() const;
  // Size of the view in bytes (0 when not usable).
  unsigned long get_size() const;
  // Commits `size` bytes at `offset` from the base; returns their address, or null with state 1
  // when the range lies outside the mapping or cannot be backed.
  void *append(unsigned long size, unsigned long offset);
  // 1 when a mapping of `key` exists (held by a live process) and can be opened, else 0.
  static int isAccessable(const QSXSharedKey &key);

  unsigned char get_state() const { return state_; }
  void set_state(unsigned char state) { state_ = state; }

private:
  std::unique_ptr<QSXOSSharedMemory> implementation_;
  unsigned char state_ = QSX_SHMEM_OK;
  QSXSharedKey key_;  // answered by get_key() when there is no implementation
};

// The operating-system half: one named mapping handle and its view. Sets the facade's state.
class QSXOSSharedMemory {
public:
  // Owner 0: an empty key name sets state 2, else openBlock().
  QSXOSSharedMemory(QSXSharedMemory *facade, const QSXSharedKey &key);
  // Owner 1: an empty key name sets state 2, else createBlock(size).
  QSXOSSharedMemory(QSXSharedMemory *facade, const QSXSharedKey &key, unsigned long size);
  virtual ~QSXOSSharedMemory();
  QSXOSSharedMemory(const QSXOSSharedMemory &) = delete;
  QSXOSSharedMemory &operator=(const QSXOSSharedMemory &) = delete;

  // Opens the mapping by name and maps all of it: state 0, or 3 on failure.
  void openBlock();
  // Creates the mapping of `size` bytes and maps it: state 0, or 1 on failure (also when a live
  // process already holds the name; nothing is left open then).
  void createBlock(long size);
  // Commits [base + offset, base + offset + size); returns its address, or null and state 1.
  void *append(unsigned long size, unsigned long offset);
  // Unmaps the view and closes the handle, when one is held.
  void closeBlock();

  // 1 when the mapping of `key` can be opened (it is opened and closed again), else 0.
  static int accessable(const QSXSharedKey &key);
  // 0 for an empty key name, else accessable(key).
  static int isAccessable(const QSXSharedKey &key);

  unsigned long owner() const { return owner_; }
  void *pointer() const { return pointer_; }
  const QSXSharedKey &get_key() const { return key_; }
  unsigned long size() const { return static_cast<unsigned long>(size_); }
  // The last errno value of a failed open, create or commit (0 when none).
  int lastError() const { return lastError_; }

private:
  QSXSharedMemory *facade_;
  QSXObjHandle handle_ = 0;
  QSXSharedKey key_;
  uint32_t owner_;
  void *pointer_ = nullptr;
  uint64_t size_ = 0;
  int lastError_ = 0;
};
