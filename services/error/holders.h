// The descriptor holders (QSXIndexID, QSXLibraryService, QSXReason, QSXLibID, QSXLocation,
// QSXIdxTitle, QSXIdxDescription) and the group QSXLibraryInfo.
#pragma once
#include <cstdint>
#include <type_traits>

#include "services/error/fixentry.h"

// Each holder wraps one QSXShFixEntry<N> (plain data, so the holders can sit in shared-memory
// tables and fixed records) and persists as the entry does: 4-byte little-endian used length,
// then all N bytes; title and description add their CCSID as 4 bytes little-endian. A value
// longer than N throws QSXException 1049 and leaves the old value.

// Name of an index: up to 8 characters, stored blank-padded to 8. Persistent form 12 bytes.
class QSXIndexID {
public:
  static constexpr unsigned long persistentSize = 12;
  QSXIndexID() = default;
  // Stores 8 blanks, then the value: the used length is `length`, the bytes behind stay blanks.
  QSXIndexID(const char *value, unsigned long length);
  void set_value(const char *value, unsigned long length);
  const char *get_value() const { return entry_.get_value(); }
  unsigned long get_length() const { return entry_.get_length(); }
  unsigned long size() const { return 8; }
  bool operator==(const QSXIndexID &o) const { return entry_ == o.entry_; }
  bool operator!=(const QSXIndexID &o) const { return entry_ != o.entry_; }
  bool operator<(const QSXIndexID &o) const { return entry_ < o.entry_; }
  bool operator<=(const QSXIndexID &o) const { return entry_ <= o.entry_; }
  bool operator>(const QSXIndexID &o) const { return entry_ > o.entry_; }
  bool operator>=(const QSXIndexID &o) const { return entry_ >= o.entry_; }
  void write(QSXMediaInterface &stream) const { entry_.write(stream); }
  void read(QSXMediaInterface &stream) { entry_.read(stream); }
  const QSXShFixEntry<8> &entry() const { return entry_; }

private:
  QSXShFixEntry<8> entry_;
};

// An index name taken from a request (outside input): a name longer than an index id holds raises
// QSXException 1104 (G_INCORRECT_INDEX_NAME) with the name as insert, never the holder's
// assertion.
QSXIndexID qsxRequestedIndexID(const char *name, unsigned long length);

// Name of a document-library service module, up to 8 characters. Persistent form 12 bytes.
class QSXLibraryService {
public:
  static constexpr unsigned long persistentSize = 12;
  QSXLibraryService() = default;
  QSXLibraryService(const char *value, unsigned long length) : entry_(value, length) {}
  void set_value(const char *value, unsigned long length) { entry_.set_value(value, length); }
  const char *get_value() const { return entry_.get_value(); }
  unsigned long get_length() const { return entry_.get_length(); }
  bool operator==(const QSXLibraryService &o) const { return entry_ == o.entry_; }
  bool operator!=(const QSXLibraryService &o) const { return entry_ != o.entry_; }
  void write(QSXMediaInterface &stream) const { entry_.write(stream); }
  void read(QSXMediaInterface &stream) { entry_.read(stream); }

private:
  QSXShFixEntry<8> entry_;
};

// A reason id of up to 5 characters. Persistent form 9 bytes.
class QSXReason {
public:
  static constexpr unsigned long persistentSize = 9;
  QSXReason() = default;
  QSXReason(const char *value, unsigned long length) : entry_(value, length) {}
  void set_value(const char *value, unsigned long length) { entry_.set_value(value, length); }
  const char *get_value() const { return entry_.get_value(); }
  unsigned long get_length() const { return entry_.get_length(); }
  bool operator==(const QSXReason &o) const { return entry_ == o.entry_; }
  bool operator!=(const QSXReason &o) const { return entry_ != o.entry_; }
  void write(QSXMediaInterface &stream) const { entry_.write(stream); }
  void read(QSXMediaInterface &stream) { entry_.read(stream); }

private:
  QSXShFixEntry<5> entry_;
};

// The id of a document library, up to 250 characters. Persistent form 254 bytes.
class QSXLibID {
public:
  static constexpr unsigned long persistentSize = 254;
  QSXLibID() = default;
  QSXLibID(const char *value, unsigned long length) : entry_(value, length) {}
  void set_value(const char *value, unsigned long length) { entry_.set_value(value, length); }
  const char *get_value() const { return entry_.get_value(); }
  unsigned long get_length() const { return entry_.get_length(); }
  bool operator==(const QSXLibID &o) const { return entry_ == o.entry_; }
  bool operator!=(const QSXLibID &o) const { return entry_ != o.entry_; }
  void write(QSXMediaInterface &stream) const { entry_.write(stream); }
  void read(QSXMediaInterface &stream) { entry_.read(stream); }

private:
  QSXShFixEntry<250> entry_;
};

// A directory path that ends with the separator '/', stored with its terminating NUL: up to 251
// characters of path. Persistent form 256 bytes.
class QSXLocation {
public:
  static constexpr unsigned long persistentSize = 256;
  static constexpr char separator = '/';
  // Empty location: length 0, empty value.
  QSXLocation();
  // Takes the first `length` bytes of `path`, appends '/' when length > 0 and the last byte is
  // not '/', and stores the text with its NUL. Throws 1049 when that does not fit in 252 bytes.
  QSXLocation(const char *path, unsigned long length);
  // The same from a NUL-terminated path (null: empty).
  explicit QSXLocation(const char *path);
  void set_value(const char *path, unsigned long length);
  // The NUL-terminated path text.
  const char *get_value() const { return entry_.get_value(); }
  // The text length without the NUL (0 for an empty location).
  unsigned long get_length() const;
  bool operator==(const QSXLocation &o) const { return entry_ == o.entry_; }
  bool operator!=(const QSXLocation &o) const { return entry_ != o.entry_; }
  // Reads the entry; a stored value that is not NUL-terminated within its length is a damaged
  // record: the location becomes empty and the stream gets its failed state.
  void read(QSXMediaInterface &stream);
  void write(QSXMediaInterface &stream) const { entry_.write(stream); }

private:
  QSXShFixEntry<252> entry_;
};

// An index title of up to 250 bytes and the CCSID of its text. Persistent form 258 bytes.
class QSXIdxTitle {
public:
  static constexpr unsigned long persistentSize = 258;
  QSXIdxTitle() = default;
  QSXIdxTitle(const char *text, unsigned long length, unsigned long ccsid)
      : entry_(text, length), ccsid_(static_cast<uint32_t>(ccsid)) {}
  void set_value(const char *text, unsigned long length, unsigned long ccsid);
  const char *get_value() const { return entry_.get_value(); }
  unsigned long get_length() const { return entry_.get_length(); }
  unsigned long get_ccsid() const { return ccsid_; }
  bool operator==(const QSXIdxTitle &o) const { return entry_ == o.entry_ && ccsid_ == o.ccsid_; }
  bool operator!=(const QSXIdxTitle &o) const { return !(*this == o); }
  void write(QSXMediaInterface &stream) const;
  void read(QSXMediaInterface &stream);

private:
  QSXShFixEntry<250> entry_;
  uint32_t ccsid_ = 0;
};

// An index description of up to 255 bytes and the CCSID of its text. Persistent form 263 bytes.
class QSXIdxDescription {
public:
  static constexpr unsigned long persistentSize = 263;
  QSXIdxDescription() = default;
  QSXIdxDescription(const char *text, unsigned long length, unsigned long ccsid)
      : entry_(text, length), ccsid_(static_cast<uint32_t>(ccsid)) {}
  void set_value(const char *text, unsigned long length, unsigned long ccsid);
  const char *get_value() const { return entry_.get_value(); }
  unsigned long get_length() const { return entry_.get_length(); }
  unsigned long get_ccsid() const { return ccsid_; }
  bool operator==(const QSXIdxDescription &o) const {
    return entry_ == o.entry_ && ccsid_ == o.ccsid_;
  }
  bool operator!=(const QSXIdxDescription &o) const { return !(*this == o); }
  void write(QSXMediaInterface &stream) const;
  void read(QSXMediaInterface &stream);

private:
  QSXShFixEntry<255> entry_;
  uint32_t ccsid_ = 0;
};

// The library description of an index: client-side service, server-side service, library id.
// Not persistent itself.
class QSXLibraryInfo {
public:
  QSXLibraryInfo() = default;
  void set_info(const QSXLibraryService &client, const QSXLibraryService &server,
                const QSXLibID &id);
  void get_info(QSXLibraryService &client, QSXLibraryService &server, QSXLibID &id) const;
  void set_clientLS(const QSXLibraryService &s) { clientLS = s; }
  void set_serverLS(const QSXLibraryService &s) { serverLS = s; }
  void set_id(const QSXLibID &i) { id = i; }
  const QSXLibraryService &get_clientLS() const { return clientLS; }
  const QSXLibraryService &get_serverLS() const { return serverLS; }
  const QSXLibID &get_id() const { return id; }
  // 1 when both service names are non-empty, else 0.
  int check() const;

  QSXLibraryService clientLS;
  QSXLibraryService serverLS;
  QSXLibID id;
};

static_assert(std::is_trivially_copyable<QSXIndexID>::value, "shared-memory record");
static_assert(std::is_trivially_copyable<QSXLocation>::value, "shared-memory record");
static_assert(std::is_trivially_copyable<QSXIdxTitle>::value, "shared-memory record");
static_assert(std::is_trivially_copyable<QSXIdxDescription>::value, "shared-memory record");
static_assert(std::is_trivially_copyable<QSXLibraryInfo>::value, "shared-memory record");
static_assert(sizeof(QSXIndexID) == 12 && sizeof(QSXReason) == 12, "holder layouts");
static_assert(sizeof(QSXLocation) == 256 && sizeof(QSXLibID) == 256, "holder layouts");
static_assert(sizeof(QSXIdxTitle) == 260 && sizeof(QSXIdxDescription) == 264, "holder layouts");
