// QSXParserBuffer: paragraphs over document storage.
//
// Design. The storage is a QSXDocParts (part 0 is an empty part the storage starts with; part 1
// holds the first paragraph). Parts lie one after the other in a storage segment: closing a
// paragraph splits the last part at the write position (QSXDocParts::splitLastPart), so the next
// paragraph continues in the same segment. When a paragraph outgrows its segment, the storage
// either moves its bytes to a new segment or cuts it and continues in new parts; such pieces
// stay open, and the closing piece is closed.
//
// A closed part holds one or more whole paragraphs: a paragraph that lies in one piece right
// behind a closed part of its segment is added to that part instead of becoming a part of its
// own. Every closed paragraph has a record: where it ends (paraEnds_, an offset in its part's
// segment) and its language, CCSID and section (paraAttrs_, an index into attrs_): six bytes a
// paragraph, where a part of its own would cost a QSXDocPart and its share of the part table's
// growth. So a document of many short paragraphs stays near its text's size.
//
// Part fields used (QSXDocPart): extra = 0 for an open piece, else 1 + the index of the part's
// first paragraph record; the part's records follow in order up to the one that ends at the
// part's end. ccsid, language and flag (the section) of open pieces are set when their paragraph
// closes.
//
// Writing keeps a pointer into the write part's segment (wp_ up to wlimit_), so one byte costs a
// compare and a store; every storage call refreshes it (invariant (4) of the storage: a segment
// address is valid only until the next allocation or swap).
//
// Reading hands out paragraphs from (readPart_, readRecord_) on; open pieces followed by more
// pieces are joined into joined_ up to the end of the closing piece's first record. Before
// handing out a part, the segments of the parts before it that lie in another segment are
// released (text already handed out is not kept).
//
// Invariants (see the header): (1) empty paragraphs do not exist; (2) a closed paragraph ends
// with its separator; (3) a handed-out run never mixes language, CCSID or section.
#include "formats/parserbuffer.h"

#include <algorithm>
#include <cstring>

#include "services/buffer/docparts.h"
#include "services/error/exception.h"
#include "services/records/config.h"

namespace {
const char *const kModule = "qsxpbuf";
} // namespace

QSXParserBuffer::QSXParserBuffer(unsigned long segmentSize, unsigned long segmentCount,
                                 const QSXLocation *swapLocation)
    : QSXBuffer(segmentSize ? segmentSize : 1),
      parts_(new QSXDocParts(segmentSize ? segmentSize : 1, segmentCount, swapLocation)) {
  set_storage(parts_);
  QSXBufferLength p;
  p.segment = 0;
  p.offset = 0;
  p.segmentSize = static_cast<uint32_t>(parts_->getSegmentSize());
  parts_->splitLastPart(p); // part 0 stays empty; part 1 is the first paragraph
  writePos_ = p;
  start = p;
  position = p;
  end = p;
  recacheWritePointer();
}

QSXParserBuffer::~QSXParserBuffer() = default;

QSXDocPart &QSXParserBuffer::partAt(unsigned long i) const {
  QSXBufferLength p;
  p.segment = static_cast<uint32_t>(i);
  return parts_->getDocPart(p);
}

void QSXParserBuffer::recacheWritePointer() {
  unsigned long count = parts_->getPartCount();
  if (writePos_.segment >= count) { // behind the last part: the last part's end
    const QSXDocPart &last = partAt(count - 1);
    writePos_.segment = static_cast<uint32_t>(count - 1);
    writePos_.offset = last.end;
    writePos_.segmentSize = last.end;
  }
  QSXDocPart &part = partAt(writePos_.segment);
  wpart_ = &part;
  wprev_ = writePos_.segment > 0 ? &partAt(writePos_.segment - 1) : nullptr;
  wcount_ = count;
  unsigned char *mem = parts_->getByteArray().getSegmentAddress(part.segment);
  if (!mem) QSX_THROW(kModule, "QSXParserBuffer::recacheWritePointer()", 116, "QSXParserBuffer");
  uint32_t off = writePos_.offset;
  if (off < part.begin) off = part.begin;
  if (off > part.end) off = part.end;
  writePos_.offset = off;
  wbase_ = mem;
  wp_ = mem + off;
  wlimit_ = mem + part.end;
}

void QSXParserBuffer::putCharSlow(unsigned char c) {
  syncWritePosition();
  parts_->put(c, writePos_);
  recacheWritePointer();
}

unsigned long QSXParserBuffer::Put(const char *src, unsigned long n) {
  if (n == 0) return 0;
  syncWritePosition();
  if (n <= static_cast<unsigned long>(wlimit_ - wp_)) {
    std::memcpy(wp_, src, n);
    wp_ += n;
    return 0;
  }
  parts_->put(reinterpret_cast<const unsigned char *>(src), n, writePos_);
  recacheWritePointer();
  return 0;
}

unsigned QSXParserBuffer::separatorFor(unsigned short ccsid, unsigned char out[4]) {
  if (QSXString::isCodepageUnicodeBigEndian(ccsid)) {
    out[0] = 0x00, out[1] = 0x0A, out[2] = 0x00, out[3] = 0x0A;
    return 4;
  }
  if (QSXString::isCodepageUnicodeLittleEndian(ccsid)) { // 13488 and 65501: low byte first
    out[0] = 0x0A, out[1] = 0x00, out[2] = 0x0A, out[3] = 0x00;
    return 4;
  }
  if (QSXString::isCodepageASCII(ccsid) || ccsid == QSX_CCSID_UTF8) {
    out[0] = out[1] = 0x0A;
    return 2;
  }
  if (QSXString::isCodepageEBCDIC(ccsid)) {
    out[0] = out[1] = 0x25;
    return 2;
  }
  if (const QSXDbcsCodePage *dbcs = isCodePageDbcs(ccsid)) {
    if (dbcs->asciiMixed) {
      out[0] = out[1] = 0x0A;
      return 2;
    }
    if (dbcs->ebcdicMixed) {
      out[0] = out[1] = 0x25;
      return 2;
    }
  }
  return 0;
}

uint16_t QSXParserBuffer::newAttributeId(uint64_t key, QSXEnumLanguage language,
                                         QSXEnumCCSID ccsid, unsigned short section) {
  auto it = attrIds_.find(key);
  if (it == attrIds_.end()) {
    if (attrs_.size() > 0xFFFF) QSX_OUT_OF_STORAGE(kModule, "QSXParserBuffer::endParagraph");
    Attributes a{uint16_t(language), uint16_t(ccsid), section};
    attrs_.push_back(a);
    it = attrIds_.emplace(key, static_cast<uint16_t>(attrs_.size() - 1)).first;
  }
  lastKey_ = key;
  lastId_ = it->second;
  return lastId_;
}

void QSXParserBuffer::endParagraph(QSXEnumLanguage language, QSXEnumCCSID ccsid,
                                   unsigned short section) {
  syncWritePosition();
  unsigned long current = writePos_.segment;
  // The write part and the one before it come from the last refresh while no part was appended
  // since (the usual case: a paragraph that fits behind the one before it in its segment).
  if (current == paraFirst_) {
    const QSXDocPart &first = wcount_ == parts_->getPartCount() ? *wpart_ : partAt(paraFirst_);
    if (writePos_.offset == first.begin) return; // invariant (1)
  }
  if (sepCcsid_ != static_cast<long>(static_cast<unsigned short>(ccsid))) {
    sepLength_ = separatorFor(static_cast<unsigned short>(ccsid), sep_);
    sepCcsid_ = static_cast<unsigned short>(ccsid);
  }
  for (unsigned i = 0; i < sepLength_; ++i) putChar(sep_[i]);
  syncWritePosition();
  current = writePos_.segment;
  uint16_t attr = attributeId(language, ccsid, section);
  uint32_t at = writePos_.offset;
  if (current == paraFirst_ && current > 0) {
    const bool cached = wcount_ == parts_->getPartCount();
    QSXDocPart &prev = cached ? *wprev_ : partAt(current - 1);
    QSXDocPart &last = cached ? *wpart_ : partAt(current);
    if (prev.extra != 0 && prev.segment == last.segment && prev.end == last.begin) {
      // One piece right behind a closed part of its segment: it joins that part.
      prev.end = at;
      last.begin = at;
      paraEnds_.push_back(at);
      paraAttrs_.push_back(attr);
      end = writePos_;
      // The write part keeps its segment and its end and now begins at the write pointer: the
      // cached pointers stay as they are.
      return;
    }
  }
  for (unsigned long j = paraFirst_; j <= current; ++j) {
    QSXDocPart &part = partAt(j);
    part.ccsid = ccsid;
    part.language = language;
    part.flag = section;
    part.extra = j == current ? static_cast<uint32_t>(paraEnds_.size() + 1) : 0;
  }
  paraEnds_.push_back(at);
  paraAttrs_.push_back(attr);
  parts_->splitLastPart(writePos_);
  paraFirst_ = writePos_.segment;
  end = writePos_;
  recacheWritePointer();
}

unsigned long QSXParserBuffer::get_writtenLength() {
  syncWritePosition();
  return parts_->getLengthBetween(start, writePos_);
}

void QSXParserBuffer::setEndToPosition() {
  syncWritePosition();
  end = writePos_;
}

void QSXParserBuffer::resetPosition() {
  setReadPart(start.segment);
  released_ = start.segment;
}

void QSXParserBuffer::setReadPart(unsigned long part) {
  readPart_ = part;
  readRecord_ = 0;
  position.segment = static_cast<uint32_t>(part);
  if (part < parts_->getPartCount()) {
    const QSXDocPart &p = partAt(part);
    position.offset = p.begin;
    position.segmentSize = p.end;
    if (p.extra != 0) readRecord_ = p.extra - 1;
  } else {
    position.offset = 0;
  }
}

unsigned long QSXParserBuffer::partLength(unsigned long i) const {
  const QSXDocPart &p = partAt(i);
  // The open part at the end holds the bytes up to the buffer's end, not up to its segment end.
  if (p.extra == 0 && i == end.segment) return end.offset > p.begin ? std::min(end.offset, p.end) - p.begin : 0;
  return p.length();
}

unsigned long QSXParserBuffer::firstUnreadPart() const {
  unsigned long limit = parts_->getPartCount();
  if (end.segment + 1 < limit) limit = end.segment + 1;
  unsigned long i = readPart_;
  while (i < limit && partAt(i).extra == 0 && partLength(i) == 0) ++i; // empty open piece
  return i < limit ? i : limit;
}

int QSXParserBuffer::isAtEnd() {
  unsigned long limit = parts_->getPartCount();
  if (end.segment + 1 < limit) limit = end.segment + 1;
  return firstUnreadPart() >= limit ? 1 : 0;
}

void QSXParserBuffer::releaseBefore(unsigned long part) {
  uint32_t keep = partAt(part).segment;
  uint32_t last = keep;
  for (unsigned long j = released_; j < part; ++j) {
    uint32_t s = partAt(j).segment;
    if (s != keep && s != last) {
      parts_->getByteArray().freeSegment(s, 0);
      last = s;
    }
  }
  if (part > released_) released_ = part;
}

void QSXParserBuffer::nextPart(bool consistent, QSXArrayOfCharPointers *paragraphs,
                               unsigned char *&text, unsigned long &length,
                               QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                               unsigned short &section) {
  static const char *const fn = "QSXParserBuffer::nextPart";
  text = nullptr;
  length = 0;
  unsigned long limit = parts_->getPartCount();
  if (end.segment + 1 < limit) limit = end.segment + 1;
  unsigned long i = firstUnreadPart();
  if (i >= limit) {
    setReadPart(i);
    return;
  }
  releaseBefore(i);
  QSXAdvancedByteArray &array = parts_->getByteArray();
  const QSXDocPart first = partAt(i);
  if (first.extra == 0 && i + 1 < limit) {
    // A paragraph in pieces over several segments: join them, up to the end of the closing
    // piece's first paragraph.
    unsigned long m = i;
    uint64_t total = 0;
    for (;; ++m) {
      const QSXDocPart &p = partAt(m);
      if (p.extra != 0) {
        total += paraEnds_[p.extra - 1] - p.begin;
        break;
      }
      total += partLength(m);
      if (m + 1 >= limit) break;
    }
    if (total > 0xFFFFFFFFu) QSX_THROW(kModule, fn, 116, fn);
    if (joined_.size() < total) joined_.resize(total);
    unsigned long at = 0;
    for (unsigned long j = i; j <= m; ++j) {
      const QSXDocPart &piece = partAt(j);
      unsigned long n = piece.extra != 0 ? paraEnds_[piece.extra - 1] - piece.begin : partLength(j);
      if (!n) continue;
      unsigned char *mem = array.getSegmentAddress(piece.segment);
      if (!mem) QSX_THROW(kModule, fn, 116, fn);
      std::memcpy(joined_.data() + at, mem + piece.begin, n);
      at += n;
    }
    const QSXDocPart closing = partAt(m);
    text = joined_.data();
    length = at;
    if (closing.extra != 0) {
      const Attributes &a = attrs_[paraAttrs_[closing.extra - 1]];
      language = static_cast<QSXEnumLanguage>(a.language);
      ccsid = static_cast<QSXEnumCCSID>(a.ccsid);
      section = a.section;
    } else {
      language = static_cast<QSXEnumLanguage>(closing.language);
      ccsid = static_cast<QSXEnumCCSID>(closing.ccsid);
      section = closing.flag;
    }
    if (paragraphs && length)
      paragraphs->addCharPointer(text + length - (ccsid == QSX_CCSID_UCS2 && length >= 2 ? 2 : 1));
    if (closing.extra != 0 && paraEnds_[closing.extra - 1] != closing.end) {
      setReadPart(m); // more paragraphs follow in the closing piece's part
      readRecord_ = closing.extra;
      position.offset = paraEnds_[closing.extra - 1];
    } else {
      setReadPart(m + 1);
    }
    return;
  }
  unsigned char *mem = array.getSegmentAddress(first.segment);
  if (!mem) QSX_THROW(kModule, fn, 116, fn);
  if (first.extra == 0) { // the open part at the end
    text = mem + first.begin;
    length = partLength(i);
    language = static_cast<QSXEnumLanguage>(first.language);
    ccsid = static_cast<QSXEnumCCSID>(first.ccsid);
    section = first.flag;
    unsigned unit = ccsid == QSX_CCSID_UCS2 ? 2 : 1;
    if (paragraphs && length) paragraphs->addCharPointer(text + length - (length >= unit ? unit : 1));
    setReadPart(i + 1);
    return;
  }
  // A closed part: its paragraphs from the next record on; a run goes on over those with the
  // same attributes, in this part and in closed parts right behind it in the segment.
  unsigned long r = i == readPart_ ? readRecord_ : first.extra - 1;
  uint32_t from = r == first.extra - 1 ? first.begin : paraEnds_[r - 1];
  uint16_t attr = paraAttrs_[r];
  const Attributes &a = attrs_[attr];
  language = static_cast<QSXEnumLanguage>(a.language);
  ccsid = static_cast<QSXEnumCCSID>(a.ccsid);
  section = a.section;
  unsigned unit = ccsid == QSX_CCSID_UCS2 ? 2 : 1;
  text = mem + from;
  unsigned long j = i;
  uint32_t partEnd = first.end;
  uint32_t stop = from;
  for (;;) {
    stop = paraEnds_[r++];
    length = stop - from;
    if (paragraphs) paragraphs->addCharPointer(text + length - (length >= unit ? unit : 1));
    if (!consistent) break;
    if (stop == partEnd) { // this part is done: go on in the closed part right behind it
      if (j + 1 >= limit) break;
      const QSXDocPart &next = partAt(j + 1);
      if (next.extra == 0 || next.segment != first.segment || next.begin != stop ||
          paraAttrs_[next.extra - 1] != attr)
        break;
      ++j;
      r = next.extra - 1;
      partEnd = next.end;
    } else if (paraAttrs_[r] != attr) {
      break;
    }
  }
  if (stop == partEnd) {
    setReadPart(j + 1);
  } else {
    setReadPart(j);
    readRecord_ = r;
    position.offset = stop;
  }
}

void QSXParserBuffer::getNextParagraph(unsigned char *&text, unsigned long &length,
                                       QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                                       unsigned short &section) {
  nextPart(false, nullptr, text, length, language, ccsid, section);
}

void QSXParserBuffer::getConsistentDocumentPart(unsigned char *&text, unsigned long &length,
                                                QSXEnumLanguage &language, QSXEnumCCSID &ccsid,
                                                unsigned short &section) {
  nextPart(true, nullptr, text, length, language, ccsid, section);
}

void QSXParserBuffer::getConsistentDocumentPartWithParagraphInfo(
    QSXArrayOfCharPointers &paragraphs, unsigned char *&text, unsigned long &length,
    QSXEnumLanguage &language, QSXEnumCCSID &ccsid, unsigned short &section) {
  nextPart(true, &paragraphs, text, length, language, ccsid, section);
}
