// The document text of the text-analysis framework: ZylClDocData (the text of the current
// document and how it came), ZylClDocBuffer (its UCS-2 characters in pieces), ZylClDocPosition
// (a character offset with its piece) and ZylClDocReference (a stretch of characters).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/textanalysis/ucs2conv.h"
#include "platform/textanalysis/values.h"

// The characters of one document in host-order UCS-2, kept in pieces. A piece is contiguous in
// memory; two pieces are not. Each added text starts a new piece; with a piece size set, a text
// is cut into pieces of at most that many characters. Pointers into a piece stay valid until
// the buffer is cleared. One thread uses an object.
class ZylClDocBuffer {
public:
  struct Piece {
    const ZylClUniChar *text;
    uint32_t length;  // characters, at least 1
    uint32_t offset;  // document offset of the piece's first character
  };

  // Characters in the document.
  uint32_t getSize() const { return size_; }
  bool isEmpty() const { return size_ == 0; }
  size_t getPieceCount() const { return pieces_.size(); }
  const Piece &getPiece(size_t i) const { return pieces_.at(i); }
  // The piece that holds `offset`. REQUIRES offset < getSize().
  size_t findPiece(uint32_t offset) const {
    return pieces_.size() <= 1 ? 0 : searchPiece(offset);
  }
  // True when the whole text lies in one piece (or the buffer is empty).
  bool isContinuous() const { return pieces_.size() <= 1; }
  // The text when it is one piece; null when it is empty or in several pieces.
  const ZylClUniChar *getWholeText() const { return pieces_.size() == 1 ? pieces_[0].text : nullptr; }
  // The character at `offset`; throws ZylClException 5012 for an offset behind the text.
  ZylClUniChar charAt(uint32_t offset) const;

  // 0: each added text is one piece (the default); n: pieces of at most n characters.
  void setPieceSize(uint32_t n) { pieceSize_ = n; }
  uint32_t getPieceSize() const { return pieceSize_; }

  // Appends `length` characters (in pieces). Used by ZylClDocData.
  void append(const ZylClUniChar *text, size_t length);
  // The same for the first `length` characters of `units`, which become one piece by taking
  // the vector's storage (the vector gets a free block's storage in exchange); copied as above
  // when the piece size asks for smaller pieces.
  void appendTaking(std::vector<ZylClUniChar> &units, size_t length);
  // Empties the buffer; the pieces' memory is kept for the next document.
  void clear();

private:
  size_t searchPiece(uint32_t offset) const;

  std::vector<std::vector<ZylClUniChar>> blocks_;  // storage; blocks_[0..used_) are in use
  size_t used_ = 0;
  std::vector<Piece> pieces_;
  uint32_t size_ = 0;
  uint32_t pieceSize_ = 0;
};

// A character offset in a document buffer together with the piece that holds it. A position at
// or behind the end of the text is not valid. Positions become invalid when the buffer is
// cleared or text is added.
class ZylClDocPosition {
public:
  ZylClDocPosition() = default;
  explicit ZylClDocPosition(const ZylClDocBuffer &buffer, uint32_t offset = 0) : buffer_(&buffer) {
    moveTo(offset);
  }
  // The position of `offset` in a buffer whose text is one piece. REQUIRES offset < getSize().
  static ZylClDocPosition inWholeText(const ZylClDocBuffer &buffer, uint32_t offset) {
    ZylClDocPosition p;
    p.buffer_ = &buffer;
    p.offset_ = offset;
    return p;
  }

  bool isValid() const { return buffer_ && offset_ < buffer_->getSize(); }
  uint32_t getOffset() const { return offset_; }
  size_t getPieceIndex() const { return piece_; }
  const ZylClDocBuffer *getBuffer() const { return buffer_; }

  // Moves to a document offset (behind the text: not valid).
  void moveTo(uint32_t offset) {
    offset_ = offset;
    piece_ = isValid() ? buffer_->findPiece(offset) : 0;
  }
  // Moves forward by n characters.
  ZylClDocPosition &operator+=(uint32_t n);
  // True when this position and `end` (not before it) lie in the same piece, so that the
  // characters from here to `end` are contiguous in memory.
  bool isContinuous(const ZylClDocPosition &end) const {
    return isValid() && end.isValid() && buffer_ == end.buffer_ && piece_ == end.piece_ &&
           offset_ <= end.offset_;
  }
  // The character's address in its piece and the characters left in the piece from here
  // (null and 0 when not valid).
  const ZylClUniChar *getTextAddress() const {
    if (!isValid()) return nullptr;
    const ZylClDocBuffer::Piece &p = buffer_->getPiece(piece_);
    return p.text + (offset_ - p.offset);
  }
  uint32_t getPieceRemaining() const;

  bool operator==(const ZylClDocPosition &o) const {
    return buffer_ == o.buffer_ && offset_ == o.offset_;
  }
  bool operator!=(const ZylClDocPosition &o) const { return !(*this == o); }

private:
  const ZylClDocBuffer *buffer_ = nullptr;
  uint32_t offset_ = 0;
  size_t piece_ = 0;
};

// Characters in place: address and count.
struct ZylClULString {
  const ZylClUniChar *text;
  uint32_t length;
};

// A stretch of a document: its first character and its last character (inclusive), so a
// reference of n characters from offset b ends at b + n - 1. A reference of length 0 is empty.
// Whether the stretch is contiguous in memory is worked out once and remembered.
class ZylClDocReference {
public:
  ZylClDocReference() = default;
  // n characters from `begin`.
  ZylClDocReference(const ZylClDocPosition &begin, uint32_t length)
      : begin_(begin), end_(begin), length_(length) {
    if (length > 0)
      end_.moveTo(static_cast<uint32_t>(std::min<uint64_t>(
          static_cast<uint64_t>(begin.getOffset()) + length - 1, UINT32_MAX)));
  }
  // n characters from `offset` of a buffer whose text is one piece, made without looking for
  // pieces. REQUIRES n > 0 and offset + n <= getSize().
  static ZylClDocReference inWholeText(const ZylClDocBuffer &buffer, uint32_t offset, uint32_t n) {
    ZylClDocReference r;
    r.begin_ = ZylClDocPosition::inWholeText(buffer, offset);
    r.end_ = ZylClDocPosition::inWholeText(buffer, offset + n - 1);
    r.length_ = n;
    return r;
  }
  // From `begin` to `end`, both included. REQUIRES end not before begin.
  ZylClDocReference(const ZylClDocPosition &begin, const ZylClDocPosition &end);

  const ZylClDocPosition &getBegin() const { return begin_; }
  // The last character's position (for an empty reference: the begin).
  const ZylClDocPosition &getEnd() const { return end_; }
  uint32_t getBeginOffset() const { return begin_.getOffset(); }
  // begin + length - 1; for an empty reference begin - 1 (as a signed number).
  int64_t getEndOffset() const { return static_cast<int64_t>(begin_.getOffset()) + length_ - 1; }
  uint32_t getLength() const { return length_; }
  // True when every character lies inside the buffer.
  bool isValid() const {
    const ZylClDocBuffer *b = begin_.getBuffer();
    if (!b) return length_ == 0;
    return static_cast<uint64_t>(begin_.getOffset()) + length_ <= b->getSize();
  }
  // True when the stretch lies in one piece (an empty reference is continuous).
  bool isContinuous() const {
    if (continuous_ < 0)
      continuous_ = length_ == 0 || (isValid() && begin_.isContinuous(end_)) ? 1 : 0;
    return continuous_ == 1;
  }
  // The text in place. Throws ZylClException 5013 when the reference is not valid or not
  // continuous (the caller asks isContinuous first). An empty reference gives length 0.
  ZylClULString getAsULString() const {
    if (length_ == 0) return ZylClULString{nullptr, 0};
    if (!isValid() || !isContinuous()) notInPlace();  // invariant (3) of the buffer
    return ZylClULString{begin_.getTextAddress(), length_};
  }
  // Copies the text, across pieces, into `out` (replacing its text). Throws ZylClException 5013
  // when the reference is not valid.
  void copyTextToUString(ZylClUString &out) const;

private:
  [[noreturn]] static void notInPlace();

  ZylClDocPosition begin_;
  ZylClDocPosition end_;
  uint32_t length_ = 0;
  mutable int8_t continuous_ = -1;  // -1 not yet known
};

// The current document: its characters, its language, code page and the caller's pointer.
class ZylClDocData {
public:
  // Converts `length` bytes of `text` in `ccsid` into host-order UCS-2 and appends them to the
  // buffer; the language, code page and user pointer become the document's. 0, or the
  // converter's code (9001, 9002, 9003, 9004, 1000); on failure nothing is added. A null text
  // with a non-zero length gives 9002.
  [[nodiscard]] uint32_t addDoc(const char *text, size_t length, const ZylClLanguage &language,
                                const ZylClCCSID &ccsid, void *userData);
  // Empties the document (the language stays until the next addDoc).
  void reset();

  ZylClDocBuffer &getDocBuffer() { return buffer_; }
  const ZylClDocBuffer &getDocBuffer() const { return buffer_; }
  // The first and the last character (not valid for an empty document).
  ZylClDocPosition getStartPosition() const { return ZylClDocPosition(buffer_, 0); }
  ZylClDocPosition getEndPosition() const {
    return ZylClDocPosition(buffer_, buffer_.isEmpty() ? 0 : buffer_.getSize() - 1);
  }
  const ZylClLanguage &getLanguage() const { return language_; }
  const ZylClCCSID &getCCSID() const { return ccsid_; }
  void *getUserData() const { return userData_; }
  void setPieceSize(uint32_t n) { buffer_.setPieceSize(n); }

private:
  ZylClDocBuffer buffer_;
  ZylClUCS2Converter converter_;
  std::vector<ZylClUniChar> spare_;  // storage passed between the converter and the buffer
  ZylClLanguage language_;
  ZylClCCSID ccsid_;
  void *userData_ = nullptr;
};
