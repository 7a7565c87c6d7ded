// Shared keys: key names without path separators, and the object names built from them.
#include "services/shm/sharedkey.h"

#include "services/shm/namedobject.h"

QSXSharedKey::QSXSharedKey() : id_('A') {}

QSXSharedKey::QSXSharedKey(const char *name) : id_('A') { set_key(name); }

QSXSharedKey::QSXSharedKey(const char *name, char id) : id_(id) { set_key(name); }

void QSXSharedKey::set_key(const char *name) {
  name_ = name ? name : "";
  // The key's directory decides the secret part of its objects' system names.
  qsxNoteObjectKeyPath(name);
  // A key is usually a path; separators cannot be part of an object name.
  for (char &c : name_)
    if (c == '\\' || c == '/') c = 'j';
}

std::string QSXSharedKey::mappingName() const { return QSX_SHMEM_PREFIX + name_ + id_; }

std::string QSXSharedKey::semaphoreName() const { return QSX_SEM_PREFIX + name_ + id_; }
