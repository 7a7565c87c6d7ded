// QSXSharedKey: the key name and one-letter id from which named shared objects are named.
#pragma once
#include <string>

// The name prefixes of the two kinds of named objects.
constexpr const char *QSX_SHMEM_PREFIX = "SHMEM32";  // file mappings
constexpr const char *QSX_SEM_PREFIX = "SEM32";      // events and mutexes

// A key name plus one id character. Objects that belong together share the key name and differ in
// the id letter. Every '\' and '/' in a key name becomes 'j', so a path becomes one object name
// without separators ("/srv/inst/kovmastr.dat" -> "jsrvjinstjkovmastr.dat"). Plain value; not
// shared between threads without outside locking.
class QSXSharedKey {
public:
  // Empty name, id 'A'.
  QSXSharedKey();
  // The given name (translated; null means empty), id 'A'.
  QSXSharedKey(const char *name);
  // The given name (translated) and id.
  QSXSharedKey(const char *name, char id);
  QSXSharedKey(const QSXSharedKey &) = default;
  QSXSharedKey &operator=(const QSXSharedKey &) = default;

  // Stores the name, translating every '\' and '/' to 'j'. Null stores the empty name.
  void set_key(const char *name);
  // The stored (translated) name, zero-terminated; valid until the key changes.
  const char *get_key() const { return name_.c_str(); }
  void set_ID(char id) { id_ = id; }
  char get_ID() const { return id_; }

  // "SHMEM32" + name + id: the name of the key's file mapping.
  std::string mappingName() const;
  // "SEM32" + name + id: the name of the key's event or mutex.
  std::string semaphoreName() const;

private:
  std::string name_;
  char id_;
};
