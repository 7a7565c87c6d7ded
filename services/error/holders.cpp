// The descriptor holders: index id, library service, reason, library id, location, title and
// description, and the library-info group.
//
// Each holder is plain data around one QSXShFixEntry<N> and persists as it does:
//   QSXIndexID, QSXLibraryService   4 + 8   = 12 bytes
//   QSXReason                       4 + 5   = 9
//   QSXLibID                        4 + 250 = 254
//   QSXLocation                     4 + 252 = 256 (text with its NUL; ends with '/')
//   QSXIdxTitle                     254 + 4 = 258 (CCSID, 4 bytes little-endian)
//   QSXIdxDescription               259 + 4 = 263
// Invariant (1): a QSXLocation with length > 0 holds a NUL-terminated text ending with '/'.
#include "services/error/holders.h"

#include <cstring>
#include <string>

#include "services/error/exception.h"
#include "services/error/reason.h"

QSXIndexID::QSXIndexID(const char *value, unsigned long length) : entry_("        ", 8) {
  entry_.set_value(value, length);
}

void QSXIndexID::set_value(const char *value, unsigned long length) {
  // Checked first, so that a value that is too long leaves the old one.
  QSXShFixEntry<8> blanks("        ", 8);
  blanks.set_value(value, length);
  entry_ = blanks;
}

QSXIndexID qsxRequestedIndexID(const char *name, unsigned long length) {
  QSXIndexID id;
  if (length > id.size()) {
    const std::string text(name ? name : "", name ? length : 0);
    QSX_THROW("qsxhold", "qsxRequestedIndexID(const char*,unsigned long)",
              QSX_MSG_INDEX_NAME_TOO_LONG, text.c_str());
  }
  id.set_value(name ? name : "", length);
  return id;
}

QSXLocation::QSXLocation() = default;

QSXLocation::QSXLocation(const char *path, unsigned long length) { set_value(path, length); }

QSXLocation::QSXLocation(const char *path) {
  set_value(path, path ? std::strlen(path) : 0);
}

void QSXLocation::set_value(const char *path, unsigned long length) {
  if (length == 0 || !path) {
    entry_.set_value("", 0);
    return;
  }
  char text[QSXShFixEntry<252>::capacity + 2];
  bool addSeparator = path[length - 1] != separator;
  unsigned long total = length + (addSeparator ? 1 : 0) + 1;
  if (total > QSXShFixEntry<252>::capacity) {
    // Too long: the entry raises 1049 and keeps its old value.
    entry_.set_value(path, total);
  }
  std::memcpy(text, path, length);
  if (addSeparator) text[length++] = separator;
  text[length++] = '\0';
  entry_.set_value(text, length);
}

unsigned long QSXLocation::get_length() const {
  unsigned long n = entry_.get_length();
  return n ? n - 1 : 0;
}

void QSXLocation::read(QSXMediaInterface &stream) {
  entry_.read(stream);
  unsigned long n = entry_.get_length();
  if (n > 0 && std::memchr(entry_.get_value(), '\0', n) != entry_.get_value() + n - 1) {
    // A stored text without its NUL at the end is a damaged record.
    entry_ = QSXShFixEntry<252>();
    stream.clear(stream.rdstate() | QSXMediaInterface::failbit);
  }
}

void QSXIdxTitle::set_value(const char *text, unsigned long length, unsigned long ccsid) {
  entry_.set_value(text, length);
  ccsid_ = static_cast<uint32_t>(ccsid);
}

void QSXIdxTitle::write(QSXMediaInterface &stream) const {
  entry_.write(stream);
  stream << static_cast<unsigned long>(ccsid_);
}

void QSXIdxTitle::read(QSXMediaInterface &stream) {
  entry_.read(stream);
  unsigned long ccsid = 0;
  stream >> ccsid;
  ccsid_ = static_cast<uint32_t>(ccsid);
}

void QSXIdxDescription::set_value(const char *text, unsigned long length, unsigned long ccsid) {
  entry_.set_value(text, length);
  ccsid_ = static_cast<uint32_t>(ccsid);
}

void QSXIdxDescription::write(QSXMediaInterface &stream) const {
  entry_.write(stream);
  stream << static_cast<unsigned long>(ccsid_);
}

void QSXIdxDescription::read(QSXMediaInterface &stream) {
  entry_.read(stream);
  unsigned long ccsid = 0;
  stream >> ccsid;
  ccsid_ = static_cast<uint32_t>(ccsid);
}

void QSXLibraryInfo::set_info(const QSXLibraryService &client, const QSXLibraryService &server,
                              const QSXLibID &libId) {
  clientLS = client;
  serverLS = server;
  id = libId;
}

void QSXLibraryInfo::get_info(QSXLibraryService &client, QSXLibraryService &server,
                              QSXLibID &libId) const {
  client = clientLS;
  server = serverLS;
  libId = id;
}

int QSXLibraryInfo::check() const {
  return clientLS.get_length() != 0 && serverLS.get_length() != 0 ? 1 : 0;
}
