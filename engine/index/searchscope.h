// Search scopes: QSXSearchScope, a list of scope entries QSXScopeEntryBase, each a QSXDocScope
// (document ids) or a QSXDocGroupScope (document group ids) of one index.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/varchar.h"
#include "services/error/holders.h"

// Where one index is searched: the index, optionally restricted to the ids of the entry. The
// internal query builder marks whether the index could be opened and, if not, its status.
//
// Data-stream form of the ids (write2DS), one record per id in the order added:
//   offset 0, 1 byte: id length + 2;  offset 1, 1 byte: 0x51 document id, 0x50 group id;
//   offset 2: the id bytes.
// Invariant (1): every id is at most 253 bytes long (its record length fits the length byte);
// (2) dataLength is the sum of (id length + 4), so it bounds the records with room to spare.
class QSXScopeEntryBase {
public:
  enum : unsigned long { maxIdLength = 253 };

  virtual ~QSXScopeEntryBase();
  // Writes the records into `buffer` (REQUIRES: room for dataLength bytes) and returns their
  // byte count, 0 for an entry without ids.
  virtual unsigned long write2DS(char *buffer) const = 0;
  // A new entry of the same class with the same index, counts, flags and ids (owned by the
  // caller).
  virtual QSXScopeEntryBase *clone() const = 0;
  // 0 and `buffer` untouched when the entry has no ids; otherwise a new array of dataLength + 1
  // bytes (the caller frees it with delete[]) holding the records, and their byte count.
  virtual unsigned long getDataStream(char *&buffer) const;

  const QSXIndexID &get_indexID() const { return indexID_; }
  void set_indexID(const QSXIndexID &id) { indexID_ = id; }
  unsigned long get_dataLength() const { return dataLength_; }
  int isAccessible() const { return accessible_; }
  void set_accessible(int on) { accessible_ = on ? 1 : 0; }
  unsigned short get_returnCode() const { return returnCode_; }
  void set_returnCode(unsigned short rc) { returnCode_ = rc; }
  size_t numberOfIds() const { return ids_.size(); }
  const QSXVarChar &idAt(size_t i) const { return *ids_[i]; }

protected:
  explicit QSXScopeEntryBase(const QSXIndexID &id) : indexID_(id) {}
  QSXScopeEntryBase(const QSXScopeEntryBase &other);
  QSXScopeEntryBase &operator=(const QSXScopeEntryBase &) = delete;
  // Appends a copy of the id and adds its length + 4 to dataLength; an id longer than 253
  // bytes is refused with QSXException 116 and nothing changes.
  void addId(const QSXVarChar &id, const char *function);
  // The records of every id with the given kind byte.
  unsigned long writeIds(char *buffer, unsigned char kind) const;

private:
  QSXIndexID indexID_;
  uint32_t dataLength_ = 0;
  int32_t accessible_ = 0;
  uint16_t returnCode_ = 0;
  std::vector<std::unique_ptr<QSXVarChar>> ids_;
};

// An entry restricted to documents; without ids it stands for the whole index.
class QSXDocScope : public QSXScopeEntryBase {
public:
  explicit QSXDocScope(const QSXIndexID &id);
  QSXDocScope(const QSXDocScope &other) = default;
  ~QSXDocScope() override;
  void addDocID(const QSXVarChar &id);
  unsigned long write2DS(char *buffer) const override;
  QSXScopeEntryBase *clone() const override;
};

// An entry restricted to document groups.
class QSXDocGroupScope : public QSXScopeEntryBase {
public:
  explicit QSXDocGroupScope(const QSXIndexID &id);
  QSXDocGroupScope(const QSXDocGroupScope &other) = default;
  ~QSXDocGroupScope() override;
  void addDocGroupID(const QSXVarChar &id);
  unsigned long write2DS(char *buffer) const override;
  QSXScopeEntryBase *clone() const override;
};

// The entries of a query's scope in the order added (owned clones). Never refuses an entry, so
// the duplicate error 416 does not arise.
class QSXSearchScope {
public:
  QSXSearchScope();
  QSXSearchScope(const QSXSearchScope &) = delete;
  QSXSearchScope &operator=(const QSXSearchScope &) = delete;
  ~QSXSearchScope();

  // Appends a clone of the entry.
  void add(const QSXScopeEntryBase *entry);
  // add for every entry of `other` in order.
  void addAll(const QSXSearchScope &other);
  size_t numberOfEntries() const { return entries_.size(); }
  QSXScopeEntryBase &entryAt(size_t i) { return *entries_[i]; }
  const QSXScopeEntryBase &entryAt(size_t i) const { return *entries_[i]; }

private:
  std::vector<std::unique_ptr<QSXScopeEntryBase>> entries_;
};
