// What the administration commands share.
//
// Request items. A command reads its parameters item by item from the request buffer. Every
// read goes through the buffer's checked item readers, which make the whole item available
// first (receiving the parts the client still sends) and refuse, with QSXException 116 and the
// position unchanged, an item that runs past the end of the request or whose length is below
// its header. QSXRequestItems turns exactly that refusal into `false`, so that each command
// answers an early end as its own rules say (116 thrown by the document model commands, return
// code 220 by the others). Nothing is read past the request.
//
// Opened index. The commands open an index through the index factory (index object of the
// index's type for process type 0) and do their work through that object or its base.
#include "engine/dispatch/cmdsupport.h"

#include <exception>

#include "engine/server/indexfactory.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

// Runs one buffer read; false when the buffer refused the item as cut short or malformed.
template <class Read> bool checkedRead(Read read) {
  try {
    read();
    return true;
  } catch (const QSXException &e) {
    if (e.errorId() != 116) throw;
    return false;
  }
}

} // namespace

bool QSXRequestItems::header(QSXDsItemHdr &hdr) {
  return checkedRead([&] { in_.get(hdr); });
}

bool QSXRequestItems::peek(QSXDsItemHdr &hdr) {
  return checkedRead([&] { in_.peek(hdr); });
}

bool QSXRequestItems::charItem(QSXDsCharItem &item) {
  return checkedRead([&] { in_.get(item); });
}

bool QSXRequestItems::ushortItem(QSXDsUShortItem &item) {
  return checkedRead([&] { in_.get(item); });
}

bool QSXRequestItems::indexName(QSXIndexID &id, QSXTrace &trace) {
  QSXDsCharItem item;
  if (!charItem(item)) return false;
  const unsigned short n = item.dataLength();
  const std::string name(item.data ? item.data : "", item.data ? n : 0);
  trace << " indexName " << name.c_str();
  trace << "length = " << n;
  id = qsxRequestedIndexID(name.data(), n);
  return true;
}

QSXSwapGuard::QSXSwapGuard(QSXBuffer &out) : out_(out), uncaught_(std::uncaught_exceptions()) {
  out_.denySwapping();
}

QSXSwapGuard::~QSXSwapGuard() {
  if (open_ && std::uncaught_exceptions() == uncaught_) {
    try {
      out_.allowSwapping();
    } catch (...) {
      // A failed automatic send leaves the reply to the request's frame; a destructor never
      // throws.
    }
  }
}

void QSXSwapGuard::close() {
  if (!open_) return;
  open_ = false;
  out_.allowSwapping();
}

std::unique_ptr<QSXIndexInterface> qsxOpenCommandIndex(QSXSMEnvironment &env, const QSXIndexID &id) {
  return std::unique_ptr<QSXIndexInterface>(QSXIndexFactory::createIndex(env, id, QSX_FOREGROUND));
}

std::unique_ptr<QSXIndexInterface> qsxOpenRequestIndex(QSXSMEnvironment &env, QSXRequestItems &items,
                                                       QSXTrace &trace) {
  QSXIndexID id;
  if (!items.headerAndIndexName(id, trace)) return nullptr;
  return qsxOpenCommandIndex(env, id);
}

QSXDocumentModel &qsxIndexModels(QSXSrchIndex &index, const char *module, const char *function) {
  QSXDocumentModel *models = index.isIndexFlagSet(0) ? index.get_documentModel() : nullptr;
  if (!models) QSX_THROW(module, function, 449);
  return *models;
}

void qsxPutFlag(QSXBuffer &out, unsigned short cp) {
  (void)out.put(QSXDsItemHdr(cp, QSX_DS_ATOMIC));
}

void qsxPutChars(QSXBuffer &out, unsigned short cp, const char *bytes, unsigned long n) {
  (void)out.put(QSXDsCharItem(cp, QSX_DS_ATOMIC, n ? bytes : "", static_cast<unsigned short>(n), 1));
}

void qsxPutByte(QSXBuffer &out, unsigned short cp, unsigned char value) {
  const char byte = static_cast<char>(value);
  (void)out.put(QSXDsCharItem(cp, QSX_DS_ATOMIC, &byte, 1, 1));
}

void qsxPutUShort(QSXBuffer &out, unsigned short cp, unsigned short value) {
  (void)out.put(QSXDsUShortItem(cp, QSX_DS_ATOMIC, value));
}

void qsxPutULong(QSXBuffer &out, unsigned short cp, unsigned long value) {
  (void)out.put(QSXDsULongItem(cp, QSX_DS_ATOMIC, value));
}
