// What the administration commands share: the checked reader of their request items, the
// scoped swap guard of a reply group, the opened index of a command and the writers of the
// small reply items.
#pragma once
#include <memory>
#include <string>

#include "engine/dispatch/dsbuffer.h"
#include "engine/index/indexinterface.h"
#include "engine/server/srchindex.h"
#include "services/buffer/dsitem.h"
#include "services/error/holders.h"

class QSXSMEnvironment;
class QSXTrace;

// Reads the parameter items of a request and never past its end: each read first makes the
// item's bytes available (receiving pending parts), and a request that ends before the item
// ends, or an item whose length is below its header, answers false with the position where it
// was. Other failures (a failed receive throws as the buffer does) pass on.
class QSXRequestItems {
public:
  explicit QSXRequestItems(QSXDsBuffer &in) : in_(in) {}

  // Reads one item header (5 bytes).
  bool header(QSXDsItemHdr &hdr);
  // The next item header without consuming it; false when no whole item follows.
  bool peek(QSXDsItemHdr &hdr);
  // Reads one whole item as character item (any codepoint and kind).
  bool charItem(QSXDsCharItem &item);
  // Reads one unsigned 16-bit item: exactly 7 bytes, any codepoint and kind; an item of another
  // length answers false.
  bool ushortItem(QSXDsUShortItem &item);
  // Reads the index name item (a character item of any codepoint) into `id` and writes the
  // trace texts " indexName " with the name and "length = " with its data length. A name of more
  // than 8 bytes raises QSXException 1104 (G_INCORRECT_INDEX_NAME).
  bool indexName(QSXIndexID &id, QSXTrace &trace);
  // The head of most requests: one item header (ignored), then the index name.
  bool headerAndIndexName(QSXIndexID &id, QSXTrace &trace) {
    QSXDsItemHdr hdr;
    return header(hdr) && indexName(id, trace);
  }
  // Bytes of the request not read yet (pending parts not counted).
  unsigned long remaining() { return in_.getRemainingLength(); }

  QSXDsBuffer &buffer() { return in_; }

private:
  QSXDsBuffer &in_;
};

// Holds a reply group between denySwapping and allowSwapping. The allowSwapping of the normal
// path is done by close() or by the destructor; while an exception leaves the scope the group
// stays open (the reply is answered with the exception's code and dropped) so that the
// destructor never starts a send that could throw.
class QSXSwapGuard {
public:
  explicit QSXSwapGuard(QSXBuffer &out);
  QSXSwapGuard(const QSXSwapGuard &) = delete;
  QSXSwapGuard &operator=(const QSXSwapGuard &) = delete;
  ~QSXSwapGuard();
  void close();

private:
  QSXBuffer &out_;
  int uncaught_;
  bool open_ = true;
};

// The index object of an index for a command, made by the index factory for process type 0
// (owned by the caller): 1015, 1017 or 1018 for an index the catalog does not give, 1040 while
// it is suspended, 1106 for a type without an index class, 446 for a family not built. Its base
// gives data path, type, flags, library info and the document models of an index with
// structured document support; the object itself queues, clears and starts the index's work.
std::unique_ptr<QSXIndexInterface> qsxOpenCommandIndex(QSXSMEnvironment &env, const QSXIndexID &id);

// Reads the head of a request (item header and index name) and opens the index: null when the
// request ends before the index name (the command answers 220 then); opening fails as above.
std::unique_ptr<QSXIndexInterface> qsxOpenRequestIndex(QSXSMEnvironment &env, QSXRequestItems &items,
                                                       QSXTrace &trace);

// The document models of an opened index: 449 (with the command's location) when the index was
// not created with document models (flag bit 0 clear).
class QSXDocumentModel;
QSXDocumentModel &qsxIndexModels(QSXSrchIndex &index, const char *module, const char *function);

// Reply item writers: a header-only item, a character item of n bytes, a 1-byte item.
void qsxPutFlag(QSXBuffer &out, unsigned short cp);
void qsxPutChars(QSXBuffer &out, unsigned short cp, const char *bytes, unsigned long n);
void qsxPutByte(QSXBuffer &out, unsigned short cp, unsigned char value);
void qsxPutUShort(QSXBuffer &out, unsigned short cp, unsigned short value);
void qsxPutULong(QSXBuffer &out, unsigned short cp, unsigned long value);
