// The data-stream buffer of a request or a reply.
//
// Design. A reply buffer holds one segment; the command's item groups are bracketed by
// denySwapping/allowSwapping, and whenever the bracket count returns to 0 with the buffer half
// full (or a raw write would pass the end with the count at 0) the content goes out as a partial
// transmission (continuation 1, code 0). After every send the headers of the structures still
// open are written again, so that the next part starts inside the same structures.
//
// A request buffer is built over the first part of a request; further parts are received while
// the command reads: at most one ahead per Get when fewer than n + 100 bytes remain, and more
// whenever a read finds bytes missing (the item reads ask through loadMore). Segments the
// position has left are released as reading goes on.
//
// A conversation is one request after another, each read from a request buffer and answered in
// a reply buffer whose first segment has the default size. When such a buffer ends, its
// conversation keeps its first segment (two at most, QSXConversationBuffers), and the
// conversation's next buffer takes it instead of allocating and zero-filling one. A kept segment
// belongs to the conversation and goes with it, so it only ever holds bytes of the same
// conversation; and by (2) a request is never read behind the bytes received, and a reply is sent
// from its start to its position, behind the bytes the command wrote, so none of them is read or
// sent again. A buffer without a conversation keeps nothing.
//
// Invariants:
//   (1) The release record belongs to the buffer: liveSegment_ only grows, every segment below
//       it is released, and the position is never moved below it (resetPosition stops there;
//       the storage refuses reads of a released segment with 116).
//   (2) The end of a request buffer lies exactly behind the bytes received, so no read sees
//       bytes the client did not send.
//   (3) All parts of one request together stay within the request limit (csGetRequestLimit);
//       a part that would pass it is refused by the receive before anything is allocated.
//   (4) A failed receive clears the pending flag and is kept in receiveResult_; it is never
//       retried, and the reads that then find bytes missing raise 116.
#include "engine/dispatch/dsbuffer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/base/coding.h"
#include "services/buffer/bytestream.h"
#include "services/error/exception.h"

namespace {
const char *const kModule = "qsxdsbuf";

unsigned long requestSegmentSize(unsigned long n) {
  return n < QSXDsBuffer::defaultSegmentSize ? QSXDsBuffer::defaultSegmentSize : n;
}

// Gives an empty stream a segment the conversation kept as its first when it has one of the
// stream's segment size: true when it did.
bool addKept(QSXBytestream &s, QSXConversationBuffers *conversation) {
  const unsigned long size = s.getSegmentSize();
  if (!conversation || size != QSXDsBuffer::defaultSegmentSize || conversation->keptCount == 0)
    return false;
  s.addSegment(conversation->kept[--conversation->keptCount].release(), size);
  return true;
}

QSXConversationBuffers *conversationOf(ComABlockS *cb) { return cb ? cb->conversation : nullptr; }

QSXBytestream *replyStorage(unsigned long segmentSize, QSXConversationBuffers *conversation) {
  if (segmentSize == 0)
    QSX_THROW(kModule, "QSXDsBuffer::QSXDsBuffer(unsigned long,ComABlockS*)", 116, kModule);
  std::unique_ptr<QSXBytestream> s(new QSXBytestream(QSXBufferLength(0, segmentSize)));
  if (!addKept(*s, conversation)) s.reset(new QSXBytestream(segmentSize));
  return s.release();
}

QSXBytestream *requestStorage(unsigned long n) {
  if (n == 0)
    QSX_THROW(kModule, "QSXDsBuffer::QSXDsBuffer(ComABlockS*,char*,unsigned long,int)", 116,
              kModule);
  return new QSXBytestream(QSXBufferLength(0, requestSegmentSize(n)));
}
}  // namespace

QSXDsBuffer::QSXDsBuffer(unsigned long segmentSize, ComABlockS *cb)
    : QSXDsBuffer(segmentSize, cb, conversationOf(cb)) {}

QSXDsBuffer::QSXDsBuffer(unsigned long segmentSize, ComABlockS *cb,
                         QSXConversationBuffers *conversation)
    : QSXBuffer(replyStorage(segmentSize, conversation)),
      itemStart_(0, segmentSize),
      cb_(cb),
      conversation_(conversation) {}

QSXDsBuffer::QSXDsBuffer(ComABlockS *cb) : QSXDsBuffer(defaultSegmentSize, cb) {}

QSXDsBuffer::QSXDsBuffer(ComABlockS *cb, const char *data, unsigned long n, int continuation)
    : QSXDsBuffer(cb, data, n, continuation, conversationOf(cb)) {}

QSXDsBuffer::QSXDsBuffer(ComABlockS *cb, const char *data, unsigned long n, int continuation,
                         QSXConversationBuffers *conversation)
    : QSXBuffer(requestStorage(n)),
      itemStart_(0, requestSegmentSize(n)),
      cb_(cb),
      conversation_(conversation) {
  // The end stays at the start: the received bytes go into the kept segment.
  (void)addKept(*static_cast<QSXBytestream *>(storage.get()), conversation_);
  appendReceived(data, n);
  morePending_ = continuation != 0 ? 1 : 0;
}

QSXDsBuffer::~QSXDsBuffer() {
  // The first segment stays with the conversation when this buffer is the storage's only holder
  // and the extent has passed slot 0 (which then holds a whole segment of the stream's size).
  QSXConversationBuffers *c = conversation_;
  if (!c || c->keptCount == 2 || !storage || storage->getUseCount() != 1) return;
  QSXBytestream *s = dynamic_cast<QSXBytestream *>(storage.get());
  if (!s || s->getSegmentSize() != defaultSegmentSize || s->getExtent().segment < 1) return;
  if (std::unique_ptr<unsigned char[]> first = s->getByteArray().takeSegment(0))
    c->kept[c->keptCount++] = std::move(first);
}

// ---- Reply side ---------------------------------------------------------------------------

bool QSXDsBuffer::isHalfFull() const {
  return 2ull * position.offset >= position.segmentSize;
}

void QSXDsBuffer::resetPosition() {
  position = start;
  if (liveSegment_ > start.segment)
    position = QSXBufferLength(uint64_t(liveSegment_) * start.segmentSize, start.segmentSize);
}

void QSXDsBuffer::denySwapping() {
  if (swapDeny_ == 0 && isHalfFull()) send(1, 0);
  ++swapDeny_;
}

void QSXDsBuffer::allowSwapping() {
  --swapDeny_;
  if (swapDeny_ == 0 && isHalfFull()) send(1, 0);
}

int QSXDsBuffer::openItem(const QSXDsItemHdr &hdr) {
  denySwapping();
  itemStart_ = position;
  put(hdr);
  return 0;
}

void QSXDsBuffer::closeItem() {
  unsigned long n = position > itemStart_ ? storage->getLengthBetween(itemStart_, position) : 0;
  uint8_t bytes[2];
  store_u16be(bytes, static_cast<uint16_t>(n & 0xFFFF));
  if (n >= 2) {
    QSXBufferLength p = itemStart_;
    storage->put(bytes, 2, p);
  }
  allowSwapping();
}

void QSXDsBuffer::keepEnsured() { keepEnsured_ = 1; }

unsigned long QSXDsBuffer::Put(const char *src, unsigned long n) {
  if (n && swapDeny_ == 0 && position.getByteNumber() + n > end.getByteNumber()) send(1, 0);
  return QSXBuffer::Put(src, n);
}

void QSXDsBuffer::putUnits(const char *bytes, const size_t *ends, size_t count) {
  if (count == 0) return;
  if (swapDeny_ == 0xFFFF) {  // a wrapped counter: each bracket passes 0 inside, as written
    QSXBuffer::putUnits(bytes, ends, count);
    return;
  }
  if (swapDeny_ != 0) {  // an outer bracket holds: no unit's bracket returns to 0
    QSXBuffer::Put(bytes, static_cast<unsigned long>(ends[count - 1]));
    return;
  }
  size_t from = 0;
  for (size_t i = 0; i < count;) {
    if (isHalfFull()) send(1, 0);  // the denySwapping of unit i
    // The run: units i .. j, j the first after which the position stands half full. Within the
    // segment the offset after a unit is a plain sum (no call per unit); past its end, the
    // position's own carrying tells.
    size_t j = i;
    bool half = false;
    const uint64_t base = position.offset, size = position.segmentSize;
    for (; j < count; ++j) {
      const uint64_t sum = base + (ends[j] - from);
      const uint64_t offset =
          sum < size ? sum : (position + static_cast<unsigned long>(ends[j] - from)).offset;
      if (2 * offset >= size) {
        half = true;
        break;
      }
    }
    if (!half) j = count - 1;
    QSXBuffer::Put(bytes + from, static_cast<unsigned long>(ends[j] - from));
    from = ends[j];
    i = j + 1;
    if (half) send(1, 0);  // the allowSwapping of unit j
  }
}

void QSXDsBuffer::send(char continuation, unsigned short code) {
  static const char *const fn = "QSXDsBuffer::send(char,unsigned short)";
  QSXStorageHandler *h = handler(fn);
  const unsigned long length = getCurrentLength();
  char *copy = nullptr;
  const char *data = nullptr;
  if (position.segment >= 1) {
    // The reply spans segments: gather it into one block and keep the first segment only.
    copy = static_cast<char *>(std::malloc(length ? length : 1));
    if (!copy) QSX_OUT_OF_STORAGE(kModule, fn);
    QSXBufferLength len = position;
    h->copyAndReset(copy, length, len);
    end = h->getExtent();
    position = start;
    data = copy;
  } else {
    position = start;
    unsigned char *p = nullptr;
    if (length) getSegment(p);
    data = reinterpret_cast<const char *>(p);
  }
  dropJoin();
  const int rc = CsSendData(cb_, static_cast<int32_t>(length), data, continuation, code);
  std::free(copy);
  if (rc != 0) {
    clearOpenStructures();
    QSX_THROW(kModule, fn, 207);
  }
  reopenStructures();
}

void QSXDsBuffer::reopenStructures() {
  // Open the structures again, outermost first, so the next part starts inside them.
  const unsigned short depth = get_depth();
  QSXDsItemHdr open[QSX_DS_MAX_DEPTH];
  for (unsigned short i = 0; i < depth; ++i) open[i] = openStructureAt(i);
  clearOpenStructures();
  for (unsigned short i = 0; i < depth; ++i) put(open[i]);
}

// ---- Request side -------------------------------------------------------------------------

void QSXDsBuffer::appendReceived(const char *data, unsigned long n) {
  if (n == 0) return;
  QSXBufferLength p = end;
  handler("QSXDsBuffer::appendReceived(const char*,unsigned long)")
      ->put(reinterpret_cast<const unsigned char *>(data), n, p);
  end = p;
  received_ += n;
}

int QSXDsBuffer::receivePart(bool keep) {
  const uint32_t limit = csGetRequestLimit();
  const uint32_t left = received_ < limit ? static_cast<uint32_t>(limit - received_) : 0;
  int32_t size = 0, continuation = 0, kind = 0, code = 0;
  char *bytes = nullptr;
  int rc = csRecvDataLimited(cb_, &size, &bytes, &continuation, &kind, &code, left);
  // A conversation end inside a request is a broken request.
  if (rc == 0 && kind != 2) rc = CS_RECV_BAD_FRAME;
  int added = 0;
  if (rc == 0) {
    if (keep) appendReceived(bytes, static_cast<unsigned long>(size));
    else received_ += static_cast<uint32_t>(size);
    added = size > 0 ? 1 : 0;
    morePending_ = continuation != 0 ? 1 : 0;
  } else {
    morePending_ = 0;
    receiveResult_ = rc;
  }
  csReleaseBuffer(cb_, bytes);
  return rc == 0 ? added : -rc;
}

bool QSXDsBuffer::receiveNext() { return morePending_ && receivePart(true) > 0; }

void QSXDsBuffer::releaseUsedSegments() {
  if (position.segment <= liveSegment_) return;
  const unsigned long size = start.segmentSize;
  storage->freeSegments(QSXBufferLength(uint64_t(liveSegment_) * size, size),
                        QSXBufferLength(uint64_t(position.segment - liveSegment_) * size, size));
  liveSegment_ = position.segment;
}

void QSXDsBuffer::Get(char *dst, unsigned long n) {
  handler("QSXDsBuffer::Get(char*,unsigned long)");
  releaseUsedSegments();
  const unsigned long remaining = getRemainingLength();
  if (morePending_ && (remaining < n || remaining - n < 100)) (void)receiveNext();
  QSXBuffer::Get(dst, n);
}

int QSXDsBuffer::loadMore(unsigned long) {
  if (!morePending_) return 0;
  releaseUsedSegments();
  // Empty parts add nothing; the next one is asked for while more are pending.
  while (morePending_)
    if (receiveNext()) return 1;
  return 0;
}

int QSXDsBuffer::skipPending() {
  while (morePending_) {
    const int r = receivePart(false);
    if (r < 0) return -r;
  }
  return 0;
}
