// qsxqfond: the found-document list and the query probe forms.
//
// (1) Purpose: one index's found documents go from the engines' answer blocks into the reply,
//     one group of items per document, up to the result's limit.
// (2) Design: the native writers share one walk over the block (the entry tail differs by
//     result type); the n-gram writers walk a hit block whose entries index the search result's
//     hit table. Each document is written as one unit of QSXBuffer::putUnits, as if between
//     its own denySwapping/allowSwapping pair, so the buffer may send between documents but
//     never inside one. The documents' items are encoded straight into one byte area (kept by
//     the list and only grown, so no document allocates or clears it); a native block's
//     documents go into the reply by one putUnits call, which a buffer may write as one raw
//     write where that sends nothing differently.
// (3) Invariants: (a) no byte outside a block's stated total length is read, and an entry that
//     does not fit its block is refused (1509) before any item of it is written; (b) a ranked
//     entry's term records are reached only through a live handle of the session's table, never
//     by address; (c) `written` only grows and never passes `limit`.
// (4) Single thread.
#include "engine/index/foundlist.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/base/coding.h"
#include "engine/kernel/handles.h"
#include "services/buffer/buffer.h"
#include "services/buffer/dsitem.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxqfond";
const unsigned short kComponent = 16;
const unsigned short kClass = 4;
const unsigned short kVltComponent = 26;
const unsigned short kVltClass = 9;
const char kRankedFn[] = "QSXFoundDocumentList::writeRankedResult(QSXVLTSearchResult&,char*)";
const char kNativeFn[] = "QSXFoundDocumentList::readEngineOutput(char*&)";
const char kVltFn[] = "QSXFoundDocumentList::writeDocumentInfo(QSXVLTSearchResult&,char*&)";

uint16_t u16At(const char *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t u32At(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The length word L of the entry at `entry`, when the entry ({u16 L, L - 2 id bytes}, then `tail`
// bytes) lies within the `left` bytes of its block; 0 when it does not hold together.
uint16_t fittingEntry(const char *entry, unsigned left, unsigned tail) {
  if (left < 2) return 0;
  const uint16_t L = u16At(entry);
  return L >= 2 && static_cast<unsigned>(L) + tail <= left ? L : 0;
}

// An engine answer that does not hold together: the native engine's invalid-data message.
[[noreturn]] void badAnswer(const char *fn, const char *what) {
  ::qsxRaise(QSXException(1509, "0", what), kModule, fn, 0);
}

} // namespace

// The byte area and the document ends that the found lists of a thread write into: kept from
// one search to the next and only grown, so no document allocates or clears bytes (each byte is
// written before it is read). A list writes one block or document at a time and never inside
// another list's write, so one area per thread serves them all. An area grown past kKeptBytes by
// a large document is given back once written.
struct QSXFoundDocumentList::DocumentArea {
  static constexpr size_t kKeptBytes = size_t(1) << 20;
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  std::vector<size_t> ends;
  static DocumentArea &ofThread() {
    thread_local DocumentArea area;
    return area;
  }
};

// Documents' items, encoded one document after another into the thread's area, then written into
// the reply by one putUnits call: each document is one unit, written as if between its own
// denySwapping/allowSwapping pair. A document's items are atomic, or a structure that opens and
// closes inside the document, so the reply's open-structure stack is the same after each document
// as before it, and no send can come between its items.
class QSXFoundDocumentList::DocumentBytes {
public:
  DocumentBytes() : a_(DocumentArea::ofThread()) {
    a_.ends.clear();
    if (a_.ends.capacity() == 0) a_.ends.reserve(64); // a thread's first block: no growth step by step
  }
  template <class Item> void add(const Item &item) { item.write(room(item.length)); }
  // An atomic character item, its bytes copied straight from where they lie.
  void chars(uint16_t cp, const char *data, uint16_t n) {
    charsAt(room(charsLength(cp, data, n)), cp, data, n);
  }
  void id(const char *id, uint16_t n) { chars(106, id, n); }
  // A document's id item and one 32-bit number item after it, made room for at once.
  void idAndNumber(const char *id, uint16_t n, uint16_t cp, uint32_t value) {
    char *at = room(charsLength(106, id, n) + 9);
    charsAt(at, 106, id, n);
    QSXDsULongItem(cp, QSX_DS_ATOMIC, value).write(at + QSX_DS_HDR_SIZE + n);
  }
  // The current document is complete.
  void endDocument() { a_.ends.push_back(used_); }
  // Plain entries {u16 L, id of L - 2 bytes, u32 number} from `entries` (`length` bytes), each
  // as one document of its id item and a number item (cp), until `room` documents are written.
  // Answers what stopped the walk (kDone: the end or the room; kBadEntry: the entry at
  // *consumed does not hold together; kLongId: its id is longer than an item holds); the
  // documents before the stop are complete, *consumed and *count tell how many bytes and
  // documents they are.
  enum Stop { kDone, kBadEntry, kLongId };
  Stop plain(const char *entries, unsigned length, uint16_t cp, uint32_t room, unsigned *consumed,
             uint32_t *count) {
    // An entry of L + 4 bytes gives items of L + 12 bytes, and an entry has at least 6 bytes: the
    // room for the whole block is made at once, and the loop writes without further checks.
    const size_t most = static_cast<size_t>(length) + (length / 6 + 1) * 8;
    reserve(used_ + most);
    a_.ends.reserve(a_.ends.size() + std::min<size_t>(room, length / 6 + 1));
    char *const base = a_.bytes.get();
    size_t used = used_;
    unsigned at = 0;
    uint32_t n = 0;
    Stop stop = kDone;
    while (at < length && n < room) {
      const char *e = entries + at;
      const uint16_t L = fittingEntry(e, length - at, 4);
      if (L == 0) {
        stop = kBadEntry;
        break;
      }
      const uint16_t idLength = static_cast<uint16_t>(L - 2);
      if (idLength > QSX_DS_MAX_DATA) {
        stop = kLongId;
        break;
      }
      char *out = base + used;
      charsAt(out, 106, e + 2, idLength);
      QSXDsULongItem(cp, QSX_DS_ATOMIC, u32At(e + L)).write(out + QSX_DS_HDR_SIZE + idLength);
      used += static_cast<size_t>(idLength) + QSX_DS_HDR_SIZE + 9;
      a_.ends.push_back(used);
      at += static_cast<unsigned>(L) + 4;
      ++n;
    }
    used_ = used;
    *consumed = at;
    *count = n;
    return stop;
  }
  // Writes the complete documents and starts again with none; the items of a document not ended
  // are dropped.
  void writeTo(QSXBuffer &reply) {
    const size_t n = a_.ends.size();
    used_ = 0;
    if (n == 0) return;
    try {
      reply.putUnits(a_.bytes.get(), a_.ends.data(), n);
    } catch (...) {
      release();
      throw;
    }
    release();
  }

  // The length of a character item of n bytes (QSXException 116 for more than an item holds).
  static size_t charsLength(uint16_t cp, const char *data, uint16_t n) {
    if (n > QSX_DS_MAX_DATA) (void)QSXDsCharItem(cp, QSX_DS_ATOMIC, data, n, 1); // raises 116
    return static_cast<size_t>(n) + QSX_DS_HDR_SIZE;
  }

private:
  static void charsAt(char *at, uint16_t cp, const char *data, uint16_t n) {
    QSXDsItemHdr(static_cast<uint16_t>(n + QSX_DS_HDR_SIZE), cp, QSX_DS_ATOMIC).write(at);
    std::memcpy(at + QSX_DS_HDR_SIZE, data, n);
  }
  char *room(size_t n) {
    const size_t at = used_;
    reserve(at + n);
    used_ = at + n;
    return a_.bytes.get() + at;
  }
  // At least `need` bytes in the area, the bytes written so far kept.
  void reserve(size_t need) {
    if (a_.size >= need) return;
    const size_t size = std::max(need, 2 * a_.size);
    std::unique_ptr<char[]> grown(new char[size]);
    if (used_) std::memcpy(grown.get(), a_.bytes.get(), used_);
    a_.bytes = std::move(grown);
    a_.size = size;
  }
  void release() {
    a_.ends.clear();
    if (a_.size > DocumentArea::kKeptBytes) {
      a_.bytes.reset();
      a_.size = 0;
    }
  }
  DocumentArea &a_;
  size_t used_ = 0;
};

void QSXFoundDocumentList::openList() {
  if (listOpened_) return;
  reply_->put(QSXDsItemHdr(2055, QSX_DS_START));
  listOpened_ = 1;
}

void QSXFoundDocumentList::closeList() {
  if (listOpened_ != 1) return;
  reply_->put(QSXDsItemHdr(2055, QSX_DS_END));
  listOpened_ = 2;
}

void QSXFoundDocumentList::readEngineOutput(char *&cursor) {
  QSXFunctionTrace trace(kComponent, kClass, "readEngineOutput");
  const uint16_t total = u16At(cursor);
  if (total == 0) return;
  if (total < 2) badAnswer(kNativeFn, "answer block length");
  openList();
  char *entries = cursor + 2;
  const unsigned short length = static_cast<unsigned short>(total - 2);
  switch (resultType_) {
  case 'B': writePlainDocumentInfo(length, entries); break;
  case 'F': writeFreeTextDocumentInfo(length, entries); break;
  case 'R': writeRankedDocumentInfo(length, entries); break;
  default: return; // no documents from a block of an unknown result type
  }
  cursor = entries;
}

void QSXFoundDocumentList::writePlainDocumentInfo(unsigned short length, char *&cursor) {
  writeNative(length, cursor, 'B');
}
void QSXFoundDocumentList::writeFreeTextDocumentInfo(unsigned short length, char *&cursor) {
  writeNative(length, cursor, 'F');
}
void QSXFoundDocumentList::writeRankedDocumentInfo(unsigned short length, char *&cursor) {
  writeNative(length, cursor, 'R');
}

void QSXFoundDocumentList::writeNative(unsigned short length, char *&cursor, char type) {
  const unsigned tail = type == 'R' ? 8 : 4;
  unsigned consumed = 0;
  // The block's documents go into the reply together; the ones encoded before a fault are
  // written before it is raised, as when each went by itself.
  DocumentBytes docs;
  if (type == 'B') {
    uint32_t count = 0;
    const DocumentBytes::Stop stop =
        docs.plain(cursor, length, 2056, limit_ - std::min(written_, limit_), &consumed, &count);
    written_ += count;
    cursor += consumed;
    docs.writeTo(*reply_);
    if (stop == DocumentBytes::kBadEntry) badAnswer(kNativeFn, "entry length");
    if (stop == DocumentBytes::kLongId)
      (void)DocumentBytes::charsLength(106, cursor + 2, static_cast<uint16_t>(u16At(cursor) - 2));
    return;
  }
  try {
    while (consumed < length) {
      if (written_ == limit_) break;
      const char *entry = cursor;
      const uint16_t L = fittingEntry(entry, length - consumed, tail);
      if (L == 0) badAnswer(kNativeFn, "entry length");
      const char *id = entry + 2;
      const uint16_t idLength = static_cast<uint16_t>(L - 2);
      const char *after = entry + L;
      const QSXTermRecord *records = nullptr;
      size_t recordCount = 0;
      if (type == 'R') {
        const uint32_t handle = u32At(after + 4);
        if (handle != 0) {
          uint32_t blockLength = 0;
          void *block = qsx_block_of(session_, handle, QSX_BLOCK_RANKING, sizeof(QSXTermRecord), &blockLength);
          if (!block) badAnswer(kNativeFn, "term records");
          records = static_cast<const QSXTermRecord *>(block);
          recordCount = blockLength / sizeof(QSXTermRecord);
        }
      }
      if (type == 'F') {
        docs.id(id, idLength);
        docs.chars(2064, after, 1);
      } else {
        docs.idAndNumber(id, idLength, 2056, u32At(after));
        if (records) writeTermRecords(docs, records, recordCount);
      }
      docs.endDocument();
      ++written_;
      consumed += L + tail;
      cursor += L + tail;
    }
  } catch (...) {
    docs.writeTo(*reply_);
    throw;
  }
  docs.writeTo(*reply_);
}

void QSXFoundDocumentList::writeTermRecords(DocumentBytes &doc, const QSXTermRecord *records, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    QSXTermRecord r;
    std::memcpy(&r, records + i, sizeof r);
    if (r.marker == 0) return;
    if (r.count == 0) continue;
    doc.add(QSXDsUShortItem(2058, QSX_DS_ATOMIC, r.term));
    doc.add(QSXDsULongItem(2059, QSX_DS_ATOMIC, r.count));
  }
}

void QSXFoundDocumentList::writeDocumentInfo(QSXVLTSearchResult &result, char *&block) {
  QSXFunctionTrace trace(kComponent, kClass, "writeDocumentInfo");
  if (u16At(block) == 0) return;
  openList();
  if (resultType_ == 'R')
    writeRankedResult(result, block);
  else
    writeResult(result, block);
}

const QSXVLTHitInfo &QSXFoundDocumentList::hitOf(const QSXVLTSearchResult &result, const char *entry,
                                                 uint16_t L) {
  const uint32_t index = u32At(entry + L);
  if (index >= result.hits.size()) badAnswer(kVltFn, "hit information");
  const QSXVLTHitInfo &hit = result.hits[index];
  if (hit.firstOccurrence > result.occurrences.size() ||
      hit.count > result.occurrences.size() - hit.firstOccurrence)
    badAnswer(kVltFn, "occurrence records");
  return hit;
}

void QSXFoundDocumentList::writeHits(DocumentBytes &doc, const QSXVLTSearchResult &result,
                                     const QSXVLTHitInfo &hit) {
  doc.add(QSXDsItemHdr(3000, QSX_DS_START));
  doc.add(QSXDsULongItem(3001, QSX_DS_ATOMIC, hit.count));
  for (uint32_t i = 0; i < hit.count; ++i) {
    const std::array<unsigned char, 16> &occ = result.occurrences[hit.firstOccurrence + i];
    doc.chars(3002, reinterpret_cast<const char *>(occ.data()), 16);
  }
  doc.add(QSXDsItemHdr(3000, QSX_DS_END));
}

// The entries of an n-gram hit block, each checked against the block's total length; `each`
// writes one document from its entry's id and hit information.
template <class Each>
static void walkHitBlock(const char *block, uint32_t &written, uint32_t limit, Each each) {
  const unsigned total = u16At(block);
  if (total < 2) badAnswer(kVltFn, "hit block length");
  unsigned consumed = 2;
  while (written < limit && consumed < total) {
    const char *entry = block + consumed;
    const uint16_t L = fittingEntry(entry, total - consumed, 4);
    if (L == 0) badAnswer(kVltFn, "entry length");
    each(entry, L);
    ++written;
    consumed += L + 4;
  }
}

void QSXFoundDocumentList::writeResult(const QSXVLTSearchResult &result, char *block) {
  QSXFunctionTrace trace(kVltComponent, kVltClass, "writeResult");
  walkHitBlock(block, written_, limit_, [&](const char *entry, uint16_t L) {
    const QSXVLTHitInfo &hit = hitOf(result, entry, L);
    DocumentBytes doc;
    doc.id(entry + 2, static_cast<uint16_t>(L - 2));
    writeHits(doc, result, hit);
    doc.endDocument();
    doc.writeTo(*reply_);
  });
}

void QSXFoundDocumentList::writeRankedResult(QSXVLTSearchResult &result, char *block) {
  QSXFunctionTrace trace(kVltComponent, kVltClass, "writeRankedResult");
  if (u16At(block) == 0) return;
  QSXFstream stream;
  if (!stream.open(result.rankFile, 0x8004, QSX_SHARE_NONE))
    ::qsxRaise(QSXException(1000, result.rankFile.c_str()), kModule, kRankedFn, 433);
  std::vector<QSXTermRecord> records;
  walkHitBlock(block, written_, limit_, [&](const char *entry, uint16_t L) {
    const QSXVLTHitInfo &hit = hitOf(result, entry, L);
    uint32_t rank = 0;
    records.clear();
    if (result.readRankInfo(stream, hit.document, rank, records) != 0) badAnswer(kRankedFn, "rank file");
    DocumentBytes doc;
    doc.id(entry + 2, static_cast<uint16_t>(L - 2));
    doc.add(QSXDsULongItem(2056, QSX_DS_ATOMIC, rank));
    writeTermRecords(doc, records.data(), records.size());
    writeHits(doc, result, hit);
    doc.endDocument();
    doc.writeTo(*reply_);
  });
  if (stream.close() != 0)
    ::qsxRaise(QSXException(1009, result.rankFile.c_str()), kModule, kRankedFn, 564);
}

// ---------------------------------------------------------------------------------------------
// Query probe forms

QSXQueryProbeForm::QSXQueryProbeForm(const char *record)
    : value_(u16At(record)), byte_(static_cast<uint8_t>(record[2])), termLength_(u16At(record + 6)),
      word_(u32At(record + 8)),
      term_(record + 12, static_cast<QSXEnumCCSID>(100), termLength_) {}

QSXQueryProbeForm::QSXQueryProbeForm(uint16_t value, uint8_t byte, const QSXString &term, uint32_t word)
    : value_(value), byte_(byte), termLength_(static_cast<uint16_t>(term.length())), word_(word),
      term_(term) {}

void QSXQueryProbeForm::write(QSXBuffer &reply, uint16_t number, uint8_t byte) const {
  // The length byte keeps the low 8 bits; the text goes whole, as far as one item holds it.
  const unsigned long room = QSX_DS_MAX_DATA - 11;
  const unsigned long n = term_.length() > room ? room : term_.length();
  uint8_t head[11];
  head[0] = 'F';
  store_u16be(head + 1, value_);
  store_u16be(head + 3, number);
  store_u16be(head + 5, term_.get_CCSID());
  head[7] = 0; // reserved
  head[8] = static_cast<uint8_t>(term_.length());
  head[9] = byte;
  head[10] = 0x14;
  reply.openItem(QSXDsItemHdr(static_cast<unsigned short>(QSX_DS_HDR_SIZE + 11 + n), 2062, QSX_DS_ATOMIC));
  reply.Put(reinterpret_cast<const char *>(head), 11);
  reply.Put(term_.getData(), n);
  reply.closeItem();
}

void QSXQueryProbeFormsList::forEach(QSXBuffer &reply, uint16_t number, uint8_t byte) const {
  for (const QSXQueryProbeForm &f : forms_) f.write(reply, number, byte);
}
