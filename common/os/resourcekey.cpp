// Resource keys: "prefix:name[:suffix]" texts naming shared resources.
//
// Invariant (1): key_ is always terminated and length_ == strlen(key_) <= kMaxKey; texts that do
// not fit are cut. Invariant (2): nameOffset_ <= length_, so getName() points into key_ (copies
// rebase it by keeping the offset, never the address).
#include "common/os/resourcekey.h"

#include <cstring>

OsClResourceKeyABase::OsClResourceKeyABase(const char *prefix, const char *name, const char *suffix) {
  append(prefix);
  append(":");
  nameOffset_ = length_;
  append(name);
  if (suffix) {
    append(":");
    append(suffix);
  }
}

OsClResourceKeyABase::OsClResourceKeyABase(const OsClResourceKeyABase &other)
    : length_(other.length_), nameOffset_(other.nameOffset_) {
  std::memcpy(key_, other.key_, sizeof key_);
}

OsClResourceKeyABase &OsClResourceKeyABase::operator=(const OsClResourceKeyABase &other) {
  if (this != &other) {
    length_ = other.length_;
    nameOffset_ = other.nameOffset_;
    std::memcpy(key_, other.key_, sizeof key_);
  }
  return *this;
}

void OsClResourceKeyABase::append(const char *text) {
  if (!text) return;
  while (*text && length_ < kMaxKey) key_[length_++] = *text++;
  key_[length_] = '\0';
}

void OsClResourceKeyABase::add(const char *text) {
  if (length_ > 0) append(":");
  append(text);
}

bool OsClResourceKeyABase::matches(const char *text) const {
  return text && std::strncmp(text, key_, length_) == 0;
}
