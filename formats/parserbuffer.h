// QSXParserBuffer: the paragraphs a parser writes, each closed with language, CCSID and section,
// read back one paragraph or one run of like paragraphs at a time.
#pragma once
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "services/buffer/buffer.h"
#include "services/records/string.h"

class QSXDocParts;
class QSXDocPart;
class QSXLocation;

// A buffer over document storage (QSXDocParts) that holds paragraphs: part 1 holds the first.
// Writers append bytes at the write position and close paragraphs with endParagraph; once
// writing is over, setEndToPosition() fixes the end and the next-part operations hand the text
// out as pointers into the storage (a paragraph that runs over a storage segment is joined into
// one area first). Segments already handed out are released as reading moves on.
//
// Invariants:
//   (1) Empty paragraphs do not exist: endParagraph with nothing written since the last one does
//       nothing.
//   (2) A closed paragraph ends with the separator of its CCSID (separatorFor).
//   (3) One part handed out never mixes language, CCSID or section.
// One thread.
class QSXParserBuffer : public QSXBuffer {
public:
  // Storage of `segmentCount` segments of `segmentSize` bytes in memory; more are swapped to a
  // file in `swapLocation` (null: the storage grows in memory instead). Empty, at part 1.
  QSXParserBuffer(unsigned long segmentSize, unsigned long segmentCount,
                  const QSXLocation *swapLocation);
  QSXParserBuffer(const QSXParserBuffer &) = delete;
  ~QSXParserBuffer() override;

  // Appends one byte at the write position.
  void putChar(unsigned char c) {
    if (wp_ < wlimit_) *wp_++ = c;
    else putCharSlow(c);
  }
  // The room behind the write position in the write part's segment: up to `room` bytes may be
  // written from the address answered and are then appended with wrote (n not above the room).
  // Any other call that writes ends the area.
  unsigned char *writeArea(unsigned long &room) {
    room = static_cast<unsigned long>(wlimit_ - wp_);
    return wp_;
  }
  void wrote(unsigned long n) { wp_ += n; }
  // Appends n bytes at the write position. Returns 0.
  unsigned long Put(const char *src, unsigned long n) override;
  using QSXBuffer::Put;
  // Closes the paragraph written since the last close: appends the CCSID's separator and records
  // language, CCSID and section. Nothing happens when nothing was written.
  void endParagraph(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short section);
  // The separator of a CCSID into out (up to 4 bytes); returns its length (0: none).
  static unsigned separatorFor(unsigned short ccsid, unsigned char out[4]);

  // Sets the end at the write position (writing is over).
  void setEndToPosition() override;
  // Rewinds reading to the first paragraph.
  void resetPosition() override;
  // 1 when no paragraph is left to hand out.
  int isAtEnd() override;

  // The next paragraph: text (null and length 0 at the end), its length with the separator,
  // language, CCSID and section. The text stays valid until the next read.
  void getNextParagraph(unsigned char *&text, unsigned long &length, QSXEnumLanguage &language,
                        QSXEnumCCSID &ccsid, unsigned short &section);
  // The next run of paragraphs with equal language, CCSID and section that lie one after the
  // other in one storage segment.
  void getConsistentDocumentPart(unsigned char *&text, unsigned long &length,
                                 QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                                 unsigned short &section);
  // As getConsistentDocumentPart; adds one pointer per paragraph to `paragraphs`: to its last
  // byte, or for CCSID 13488 to its last two-byte unit.
  void getConsistentDocumentPartWithParagraphInfo(QSXArrayOfCharPointers &paragraphs,
                                                  unsigned char *&text, unsigned long &length,
                                                  QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                                                  unsigned short &section);

  // The number of bytes written so far (separators included).
  unsigned long get_writtenLength();

private:
  void putCharSlow(unsigned char c);
  // The write position's offset follows the write pointer.
  void syncWritePosition() {
    if (wbase_) writePos_.offset = static_cast<uint32_t>(wp_ - wbase_);
  }
  void recacheWritePointer();
  QSXDocPart &partAt(unsigned long i) const;
  void nextPart(bool consistent, QSXArrayOfCharPointers *paragraphs, unsigned char *&text,
                unsigned long &length, QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                unsigned short &section);
  unsigned long firstUnreadPart() const;
  // The bytes of part i that belong to the text.
  unsigned long partLength(unsigned long i) const;
  void releaseBefore(unsigned long part);
  // Reading goes on at the start of a part.
  void setReadPart(unsigned long part);

  // The id of a paragraph's language, CCSID and section in attrs_ (added when new).
  uint16_t attributeId(QSXEnumLanguage language, QSXEnumCCSID ccsid, unsigned short section) {
    const uint64_t key = (uint64_t(uint16_t(language)) << 32) | (uint64_t(uint16_t(ccsid)) << 16) | section;
    return key == lastKey_ ? lastId_ : newAttributeId(key, language, ccsid, section);
  }
  // attributeId for attributes other than the last paragraph's.
  uint16_t newAttributeId(uint64_t key, QSXEnumLanguage language, QSXEnumCCSID ccsid,
                          unsigned short section);

  struct Attributes {
    uint16_t language, ccsid, section;
  };

  QSXDocParts *parts_;               // the storage (owned through the buffer's link)
  std::vector<unsigned char> joined_; // the joined-paragraph area
  QSXBufferLength writePos_;
  unsigned char *wbase_ = nullptr; // the write part's segment memory
  unsigned char *wp_ = nullptr;    // the write pointer
  unsigned char *wlimit_ = nullptr; // the write part's end
  // The write part and the part before it (null for part 0), as the last refresh found them;
  // valid while the storage's part count is still wcount_ (parts are only ever appended, so the
  // part table has not moved since).
  QSXDocPart *wpart_ = nullptr;
  QSXDocPart *wprev_ = nullptr;
  unsigned long wcount_ = 0;
  unsigned long paraFirst_ = 1;   // the part where the open paragraph began
  unsigned long readPart_ = 1;    // the next part to hand out
  unsigned long readRecord_ = 0;  // in a closed readPart_: the next paragraph record to hand out
  unsigned long released_ = 1;    // parts before this one have had their segments released
  // The closed paragraphs in order: where each ends (an offset in the segment of the part that
  // holds its end) and its attributes (an index into attrs_). Six bytes a paragraph, in blocks.
  std::deque<uint32_t> paraEnds_;
  std::deque<uint16_t> paraAttrs_;
  std::vector<Attributes> attrs_;
  std::unordered_map<uint64_t, uint16_t> attrIds_;
  uint64_t lastKey_ = ~uint64_t(0);
  uint16_t lastId_ = 0;
  // The separator of the CCSID of the last closed paragraph (sepCcsid_ -1: none yet).
  long sepCcsid_ = -1;
  unsigned sepLength_ = 0;
  unsigned char sep_[4] = {};
};
