// Search scopes: the indexes a query searches and the document or document-group ids that
// restrict each one.
//
// (1) Purpose: the parser builds one entry per index, the query keeps clones in its scope, the
//     internal query builder marks each entry's index as accessible or records its status, and
//     the internal queries put an entry's ids into the engine request in the compact form below.
// (2) Design: an entry's ids are owned byte strings; dataLength grows by id length + 4 per id
//     and sizes the buffer of getDataStream, while write2DS needs only id length + 2 per id (see
//     the layout in searchscope.h); the returned count tells the valid bytes.
// (3) Invariants: (a) every id is at most 253 bytes (refused with 116 when added, never
//     wrapped into the length byte); (b) write2DS writes at most dataLength bytes.
// (4) Single thread; entries live as long as their query.
#include "engine/index/searchscope.h"

#include <cstring>

#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxqscpd";
const unsigned short kComponent = 16;
const unsigned short kClassEntry = 27;
const unsigned short kClassDocScope = 28;
const unsigned short kClassGroupScope = 29;
const unsigned short kClassScope = 30;
const unsigned char kDocIdKind = 0x51;
const unsigned char kGroupIdKind = 0x50;

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXScopeEntryBase

QSXScopeEntryBase::QSXScopeEntryBase(const QSXScopeEntryBase &other)
    : indexID_(other.indexID_), dataLength_(other.dataLength_), accessible_(other.accessible_) {
  ids_.reserve(other.ids_.size());
  for (const auto &id : other.ids_) ids_.push_back(std::make_unique<QSXVarChar>(*id));
}

QSXScopeEntryBase::~QSXScopeEntryBase() = default;

void QSXScopeEntryBase::addId(const QSXVarChar &id, const char *function) {
  if (id.get_length() > maxIdLength) QSX_THROW(kModule, function, 116);
  ids_.push_back(std::make_unique<QSXVarChar>(id));
  dataLength_ += static_cast<uint32_t>(id.get_length() + 4);
}

unsigned long QSXScopeEntryBase::writeIds(char *buffer, unsigned char kind) const {
  unsigned long at = 0;
  for (const auto &id : ids_) {
    const unsigned long n = id->get_length();
    buffer[at] = static_cast<char>(n + 2);
    buffer[at + 1] = static_cast<char>(kind);
    if (n) std::memcpy(buffer + at + 2, id->get_data(), n);
    at += n + 2;
  }
  return at;
}

unsigned long QSXScopeEntryBase::getDataStream(char *&buffer) const {
  QSXFunctionTrace trace(kComponent, kClassEntry, "getDataStream");
  if (dataLength_ == 0) return 0;
  char *area = new char[static_cast<size_t>(dataLength_) + 1];
  std::unique_ptr<char[]> guard(area);
  const unsigned long written = write2DS(area);
  buffer = guard.release();
  return written;
}

// ---------------------------------------------------------------------------------------------
// QSXDocScope, QSXDocGroupScope

QSXDocScope::QSXDocScope(const QSXIndexID &id) : QSXScopeEntryBase(id) {}
QSXDocScope::~QSXDocScope() = default;

void QSXDocScope::addDocID(const QSXVarChar &id) {
  QSXFunctionTrace trace(kComponent, kClassDocScope, "addDocID");
  trace << id.get_length() << " ";
  trace.write(id.get_data(), static_cast<int>(id.get_length()));
  addId(id, "QSXDocScope::addDocID(const QSXVarChar&)");
}

unsigned long QSXDocScope::write2DS(char *buffer) const { return writeIds(buffer, kDocIdKind); }

QSXScopeEntryBase *QSXDocScope::clone() const {
  QSXFunctionTrace trace(kComponent, kClassDocScope, "clone");
  return new QSXDocScope(*this);
}

QSXDocGroupScope::QSXDocGroupScope(const QSXIndexID &id) : QSXScopeEntryBase(id) {}
QSXDocGroupScope::~QSXDocGroupScope() = default;

void QSXDocGroupScope::addDocGroupID(const QSXVarChar &id) {
  QSXFunctionTrace trace(kComponent, kClassGroupScope, "addDocGroupID");
  trace << " ";
  trace.write(id.get_data(), static_cast<int>(id.get_length()));
  addId(id, "QSXDocGroupScope::addDocGroupID(const QSXVarChar&)");
}

unsigned long QSXDocGroupScope::write2DS(char *buffer) const {
  return writeIds(buffer, kGroupIdKind);
}

QSXScopeEntryBase *QSXDocGroupScope::clone() const { return new QSXDocGroupScope(*this); }

// ---------------------------------------------------------------------------------------------
// QSXSearchScope

QSXSearchScope::QSXSearchScope() { entries_.reserve(100); }
QSXSearchScope::~QSXSearchScope() = default;

void QSXSearchScope::add(const QSXScopeEntryBase *entry) {
  QSXFunctionTrace trace(kComponent, kClassScope, "add");
  if (!entry) return;
  std::unique_ptr<QSXScopeEntryBase> copy(entry->clone());
  entries_.push_back(std::move(copy));
}

void QSXSearchScope::addAll(const QSXSearchScope &other) {
  // By count and index, so that adding a scope to itself copies each entry once.
  const size_t n = other.entries_.size();
  for (size_t i = 0; i < n; ++i) add(other.entries_[i].get());
}
