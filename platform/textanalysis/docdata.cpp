// Document text of the text-analysis framework.
//
// Design: ZylClDocData::addDoc converts the bytes of a text whole (ZylClUCS2Converter) and only
// then appends the characters to the buffer, so a text that cannot be converted leaves the
// document as it was. The buffer keeps its characters in pieces: storage blocks that stay
// allocated across documents (clear() only marks them free) and a piece table of (address,
// length, document offset) searched by binary search. Positions carry their piece index, so
// moving within a piece and the continuity test cost no search.
//
// Invariants: (1) the pieces cover offsets 0 .. size-1 in order without gaps, each at least one
// character long; (2) a piece's address stays valid until clear(): a storage block is never
// written again while it is in use; (3) every text read through a reference is inside the
// buffer: references are checked against the size before any character is read.
#include "platform/textanalysis/docdata.h"

#include <algorithm>

#include "platform/textanalysis/errors.h"

// ---------------------------------------------------------------- buffer

size_t ZylClDocBuffer::searchPiece(uint32_t offset) const {
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                             [](uint32_t o, const Piece &p) { return o < p.offset; });
  return it == pieces_.begin() ? 0 : static_cast<size_t>(it - pieces_.begin()) - 1;
}

ZylClUniChar ZylClDocBuffer::charAt(uint32_t offset) const {
  if (offset >= size_) throw ZylClException(ZYL_ERR_INVALID_POSITION, "offset behind the text");
  const Piece &p = pieces_[findPiece(offset)];
  return p.text[offset - p.offset];
}

void ZylClDocBuffer::append(const ZylClUniChar *text, size_t length) {
  while (length > 0) {
    size_t n = pieceSize_ ? std::min<size_t>(length, pieceSize_) : length;
    if (used_ == blocks_.size()) blocks_.emplace_back();
    std::vector<ZylClUniChar> &block = blocks_[used_++];
    block.assign(text, text + n);  // invariant (2): the block was free
    pieces_.push_back(Piece{block.data(), static_cast<uint32_t>(n), size_});
    size_ += static_cast<uint32_t>(n);
    text += n;
    length -= n;
  }
}

void ZylClDocBuffer::appendTaking(std::vector<ZylClUniChar> &units, size_t length) {
  if (length == 0) return;
  if ((pieceSize_ && length > pieceSize_) || length > units.size()) {
    append(units.data(), std::min(length, units.size()));
    return;
  }
  if (used_ == blocks_.size()) blocks_.emplace_back();
  std::vector<ZylClUniChar> &block = blocks_[used_++];
  block.swap(units);  // invariant (2): the block was free, its storage leaves the buffer
  pieces_.push_back(Piece{block.data(), static_cast<uint32_t>(length), size_});
  size_ += static_cast<uint32_t>(length);
}

void ZylClDocBuffer::clear() {
  pieces_.clear();
  used_ = 0;
  size_ = 0;
}

// ---------------------------------------------------------------- positions

ZylClDocPosition &ZylClDocPosition::operator+=(uint32_t n) {
  uint64_t target = static_cast<uint64_t>(offset_) + n;
  if (!buffer_ || target >= buffer_->getSize()) {
    offset_ = buffer_ ? buffer_->getSize() : 0;  // behind the text: not valid
    piece_ = 0;
    return *this;
  }
  uint32_t t = static_cast<uint32_t>(target);
  const ZylClDocBuffer::Piece &p = buffer_->getPiece(piece_);
  if (isValid() && t < p.offset + p.length) offset_ = t;
  else moveTo(t);
  return *this;
}

uint32_t ZylClDocPosition::getPieceRemaining() const {
  if (!isValid()) return 0;
  const ZylClDocBuffer::Piece &p = buffer_->getPiece(piece_);
  return p.offset + p.length - offset_;
}

// ---------------------------------------------------------------- references

ZylClDocReference::ZylClDocReference(const ZylClDocPosition &begin, const ZylClDocPosition &end)
    : begin_(begin), end_(end),
      length_(end.getOffset() >= begin.getOffset() ? end.getOffset() - begin.getOffset() + 1 : 0) {
  if (length_ == 0) end_ = begin_;
}

void ZylClDocReference::notInPlace() {
  throw ZylClException(ZYL_ERR_INVALID_REFERENCE, "reference not continuous in the buffer");
}

void ZylClDocReference::copyTextToUString(ZylClUString &out) const {
  if (!isValid())  // invariant (3)
    throw ZylClException(ZYL_ERR_INVALID_REFERENCE, "reference behind the text");
  out.clear();
  if (length_ == 0) return;
  out.reserve(length_);
  ZylClDocPosition p = begin_;
  uint32_t left = length_;
  while (left > 0) {
    uint32_t n = std::min(left, p.getPieceRemaining());
    out.append(p.getTextAddress(), n);
    left -= n;
    p += n;
  }
}

// ---------------------------------------------------------------- document data

uint32_t ZylClDocData::addDoc(const char *text, size_t length, const ZylClLanguage &language,
                              const ZylClCCSID &ccsid, void *userData) {
  if (!text && length > 0) return ZYL_ERR_DOC_INVALID_INPUT;
  uint32_t rc = converter_.convert(text, length, ccsid);
  if (rc) return rc;
  if (static_cast<uint64_t>(buffer_.getSize()) + converter_.unitCount() >
      ZylClUCS2Converter::kMaxUnits)
    return ZYL_ERR_DOC_BUFFER_LIMIT;
  const size_t count = converter_.unitCount();
  converter_.exchangeUnits(spare_);
  buffer_.appendTaking(spare_, count);  // spare_ gets a free block's storage back
  language_ = language;
  ccsid_ = ccsid;
  userData_ = userData;
  return 0;
}

void ZylClDocData::reset() {
  buffer_.clear();
  userData_ = nullptr;
}
