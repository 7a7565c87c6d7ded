// QSXDsBuffer: the data-stream buffer of a request or a reply, bound to a connection block. A
// reply sends itself in parts while a command writes it; a request receives the parts a client
// sent while a command reads it.
#pragma once
#include <cstdint>

#include "engine/dispatch/frames.h"
#include "services/buffer/buffer.h"

class QSXDsBuffer : public QSXBuffer {
public:
  // The reply segment size of a worker.
  static const unsigned long defaultSegmentSize = 32767;

  // An empty buffer of one allocated segment of `segmentSize` bytes (end: one segment), or of a
  // segment the conversation of `cb` kept. A size of 0 raises QSXException 116.
  QSXDsBuffer(unsigned long segmentSize, ComABlockS *cb);
  // The same for the conversation `conversation` (null: one that keeps nothing), which need
  // not be that of `cb` (the local transport has no connection block).
  QSXDsBuffer(unsigned long segmentSize, ComABlockS *cb, QSXConversationBuffers *conversation);
  // The same with 32767-byte segments.
  explicit QSXDsBuffer(ComABlockS *cb);
  // A buffer over n received bytes (copied; the caller keeps its bytes), position at the start,
  // end exactly behind them. More parts are pending when `continuation` is not 0. Segments are
  // n bytes long, but at least 32767, so a small first part cannot make later parts fall into
  // tiny segments. A buffer is never built over 0 bytes: n 0 raises QSXException 116 (an empty
  // request is a data-stream syntax error).
  QSXDsBuffer(ComABlockS *cb, const char *data, unsigned long n, int continuation);
  // The same for the conversation `conversation` (see above).
  QSXDsBuffer(ComABlockS *cb, const char *data, unsigned long n, int continuation,
              QSXConversationBuffers *conversation);
  // The first segment goes back to the conversation for its next buffer (two at most).
  ~QSXDsBuffer() override;

  // position := start, or the first byte not yet released when the start was released.
  void resetPosition() override;
  // Sends automatically (send(1, 0)) when the counter is 0 and the buffer half full, then
  // counter += 1.
  void denySwapping() override;
  // counter -= 1 (16 bits: 0 wraps to 65535); at 0 a half-full buffer sends automatically.
  void allowSwapping() override;
  // As denySwapping; remembers the position as the item start and writes the header (an 'S'
  // header is pushed on the open-structure stack). Returns 0.
  int openItem(const QSXDsItemHdr &hdr) override;
  // Writes the bytes from the item start to the position (modulo 65536) into the item's length
  // field, then as allowSwapping.
  void closeItem() override;
  // Sets the keep-ensured flag; nothing depends on it here.
  void keepEnsured() override;
  // Sends automatically first when the bytes would pass the end and the counter is 0.
  unsigned long Put(const char *src, unsigned long n) override;
  using QSXBuffer::Put;
  // Writes the units in runs: each run ends at the first unit after which the buffer is half
  // full, and is sent then, as the unit-by-unit brackets would send it (inside an outer bracket
  // nothing is sent, so all units go in one write).
  void putUnits(const char *bytes, const size_t *ends, size_t count) override;
  // Releases the request segments the position has left, receives the next part when more are
  // pending and fewer than n + 100 bytes remain, then reads as QSXBuffer::Get (which asks for
  // further parts while bytes are missing; a read past the last part raises 116).
  void Get(char *dst, unsigned long n) override;
  // Sends the bytes from the start to the position as one transmission with the continuation
  // flag and code, empties the buffer and writes the headers of the open structures again. A
  // failed transmission raises QSXException 207 (the content is gone).
  virtual void send(char continuation, unsigned short code);
  // The bytes from the start to the position.
  unsigned long curLength() { return getCurrentLength(); }

  // Appends received bytes behind the end without moving the position.
  void appendReceived(const char *data, unsigned long n);
  // Receives and drops the parts of the request still pending (a command that did not read
  // its whole request), within the request limit. 0 or the receive's code.
  int skipPending();

  int get_morePending() const { return morePending_; }
  // The code of the receive that ended the request early (0 when none failed).
  int get_receiveResult() const { return receiveResult_; }
  unsigned short get_swapDenyCount() const { return swapDeny_; }
  int get_keepEnsured() const { return keepEnsured_; }
  ComABlockS *get_connection() const { return cb_; }
  // Bytes received for the request so far (all parts).
  uint64_t get_received() const { return received_; }

protected:
  // Writes the saved headers of the open structures again into the (emptied) buffer, outermost
  // first, and leaves the stack holding them again.
  void reopenStructures();
  // Receives the next part while one is pending: 1 when bytes were added.
  int loadMore(unsigned long wanted) override;
  // 2 x offset of the position in its segment >= segment size.
  bool isHalfFull() const;

private:
  // Receives the next part, appended (keep) or dropped: 1 bytes came, 0 an empty part, or the
  // negated code of a failed receive (which clears the pending flag).
  int receivePart(bool keep);
  bool receiveNext();
  void releaseUsedSegments();

  QSXBufferLength itemStart_;
  uint16_t swapDeny_ = 0;
  int32_t keepEnsured_ = 0;
  ComABlockS *cb_;
  QSXConversationBuffers *conversation_;  // the kept segments' owner (null: none are kept)
  uint8_t morePending_ = 0;
  // The first segment not released by reading (segments below it are gone).
  uint32_t liveSegment_ = 0;
  uint64_t received_ = 0;
  int receiveResult_ = 0;
};
