// JuxInputText: the element list of a text-analysis request and its chunks.
//
// The line scan walks a text of N characters once: 8-bit characters, or big-endian UCS-2 units
// when the code page is 13488. Its line-end character is line feed (10) with carriage return (13)
// as companion; for 8-bit text in an EBCDIC code page they are new line (21) and the zero byte.
//  - At a line end: when the next character is a line end, or the next is the companion and the
//    one after it a line end, it is a paragraph end: every following line-end and companion
//    character is passed over and one paragraph-end element (no text) is made. Otherwise one
//    line-end element is made.
//  - Elsewhere the text run reaches up to the next line end or the end of the text and becomes a
//    text element; a run that ends at a line end, is longer than one character and ends in the
//    companion leaves the companion out.
// Element lengths are in bytes. A run longer than one element can describe (65535 bytes) is
// split into several text elements of whole characters, so no length wraps.
//
// Invariants: (1) every element lies inside the caller's text; (2) position is a multiple of the
// chunk size and below the element count, or 0 for an empty input; (3) current points to the
// inline element or to the array's data.
#include "plugins/jux/inputtext.h"

#include <cstring>

#include "platform/textanalysis/values.h"

namespace {

// The 8-bit EBCDIC code pages, in which new line (21) ends a line and the zero byte accompanies it.
bool isEbcdic(uint16_t codePage) {
  switch (codePage) {
  case 37: case 273: case 277: case 278: case 280: case 284: case 285: case 297: case 420:
  case 424: case 500: case 838: case 870: case 871: case 875: case 933: case 935: case 937:
  case 939: case 1025: case 1026:
    return true;
  default:
    return false;
  }
}

JuxInputElement makeElement(const void *text, uint32_t bytes, uint8_t kind) {
  JuxInputElement e;
  std::memset(&e, 0, sizeof e);
  e.text = text;
  e.length = static_cast<uint16_t>(bytes);
  e.kind = kind;
  return e;
}

}  // namespace

JuxInputText::JuxInputText() : inline_(makeElement(nullptr, 0, 0)), current_(&inline_) {}

void JuxInputText::setText(const void *text, uint32_t byteLength, uint16_t codePage,
                           uint16_t language, bool scan) {
  array_.clear();
  current_ = &inline_;
  inline_ = makeElement(nullptr, 0, 0);
  count_ = position_ = chunkNumber_ = 0;
  codePage_ = codePage;
  language_ = language;
  if (byteLength == 0 || !text) return;

  const uint32_t unit = codePage == LX_CODE_PAGE_UCS2 ? 2 : 1;
  const auto *bytes = static_cast<const uint8_t *>(text);
  const uint32_t chars = byteLength / unit;
  if (chars == 0) return;
  if (scan) {
    scanLines(bytes, chars, unit);
  } else if (chars * unit <= kMaxElementBytes) {
    inline_ = makeElement(bytes, chars * unit, LX_ELT_TEXT);
    count_ = 1;
    return;
  } else {
    addText(bytes, chars * unit, unit);
  }
  useArray();
}

void JuxInputText::setText(const char *text, uint16_t codePage, uint16_t language, bool scan) {
  setText(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0, codePage, language, scan);
}

void JuxInputText::setText(const char16_t *text, uint32_t units, uint16_t codePage,
                           uint16_t language, bool scan) {
  setText(static_cast<const void *>(text), units * 2, codePage, language, scan);
}

void JuxInputText::setText(const ZylClUString &text, uint16_t codePage, uint16_t language,
                           bool scan) {
  const bool fits = text.length() <= UINT32_MAX / 2;
  setText(static_cast<const void *>(text.data()), fits ? static_cast<uint32_t>(text.length() * 2) : 0,
          codePage, language, scan);
}

void JuxInputText::useArray() {
  count_ = static_cast<uint32_t>(array_.size());
  current_ = array_.data();
}

// Appends text elements for a run of `bytes` bytes, each of at most kMaxElementBytes rounded
// down to whole characters.
void JuxInputText::addText(const uint8_t *text, uint32_t bytes, uint32_t unit) {
  const uint32_t most = kMaxElementBytes / unit * unit;
  while (bytes > 0) {
    const uint32_t n = bytes < most ? bytes : most;
    array_.push_back(makeElement(text, n, LX_ELT_TEXT));
    text += n;
    bytes -= n;
  }
}

void JuxInputText::scanLines(const uint8_t *text, uint32_t chars, uint32_t unit) {
  const bool ebcdic = unit == 1 && isEbcdic(codePage_);
  const uint16_t lineEnd = ebcdic ? 21 : 10;
  const uint16_t companion = ebcdic ? 0 : 13;
  auto at = [text, unit](uint32_t i) -> uint16_t {
    return unit == 1 ? text[i] : static_cast<uint16_t>(text[2 * i] << 8 | text[2 * i + 1]);
  };

  uint32_t i = 0;
  while (i < chars) {
    if (at(i) == lineEnd) {
      const bool paragraph =
          (i + 1 < chars && at(i + 1) == lineEnd) ||
          (i + 2 < chars && at(i + 1) == companion && at(i + 2) == lineEnd);
      if (paragraph) {
        while (i < chars && (at(i) == lineEnd || at(i) == companion)) ++i;
        array_.push_back(makeElement(nullptr, 0, LX_ELT_PARAGRAPH_END));
      } else {
        array_.push_back(makeElement(nullptr, 0, LX_ELT_LINE_END));
        ++i;
      }
      continue;
    }
    uint32_t end = i + 1;
    while (end < chars && at(end) != lineEnd) ++end;
    uint32_t run = end - i;
    if (end < chars && run > 1 && at(end - 1) == companion) --run;
    addText(text + i * unit, run * unit, unit);
    i = end;
  }
}

bool JuxInputText::nextChunk() {
  if (!hasElementArray()) return false;
  if ((chunkNumber_ + 1) * static_cast<uint64_t>(kChunkSize) >= count_) return false;
  ++chunkNumber_;
  position_ = chunkNumber_ * kChunkSize;
  return true;
}

void JuxInputText::clear() {
  array_.clear();
  inline_ = makeElement(nullptr, 0, 0);
  current_ = &inline_;
  count_ = position_ = chunkNumber_ = 0;
  codePage_ = language_ = 0;
}
