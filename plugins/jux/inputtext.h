// The input text of the dictionary library's text-analysis requests (JuxInputText): the element
// list that describes a text, built by the line scan or as one element, and its cutting into
// chunks of at most 65533 elements.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/dictionary/zprnl27w.h"

class ZylClUString;

// One element of an element list, as the library reads it: text address, byte length and kind
// (1 text, 2 line end, 4 paragraph end; 0 for the single word of a word request).
using JuxInputElement = LX_ELEMENT;

// The input of a text-analysis request. The elements point into the caller's text, which must
// stay in place while the input is used. Not for use by several threads at once.
class JuxInputText {
public:
  // Elements per request: the library takes at most this many at once.
  static constexpr uint32_t kChunkSize = 65533;
  // The longest text one element describes (its length field is 16-bit).
  static constexpr uint32_t kMaxElementBytes = 65535;

  JuxInputText();
  JuxInputText(const JuxInputText &) = delete;
  JuxInputText &operator=(const JuxInputText &) = delete;

  // Sets the text (byteLength bytes at text, in codePage) and its language; position and chunk
  // number become 0. A length of 0 gives an empty input (no element). With scanLines the text is
  // cut into text, line-end and paragraph-end elements (see inputtext.cpp); otherwise one text
  // element describes it. A text run longer than one element can describe becomes several text
  // elements of whole characters. For code page 13488 the text is big-endian UCS-2 and the byte
  // length should be even (an odd last byte is left out).
  void setText(const void *text, uint32_t byteLength, uint16_t codePage, uint16_t language,
               bool scanLines);
  // The same for a zero-ended 8-bit text (its length counted) and for 16-bit text of `units`
  // characters (2 × units bytes).
  void setText(const char *text, uint16_t codePage, uint16_t language, bool scanLines);
  void setText(const char16_t *text, uint32_t units, uint16_t codePage, uint16_t language,
               bool scanLines);
  // And for a framework string: its characters as they stand in memory, 2 × length bytes. A
  // string longer than 32-bit byte lengths reach gives an empty input.
  void setText(const ZylClUString &text, uint16_t codePage, uint16_t language, bool scanLines);

  // Moves to the next chunk of the element list: true when one is left (its elements start at
  // chunk number × 65533), false when every element has been handed out.
  bool nextChunk();
  // Forgets text and elements: count, position, chunk number, code page and language 0.
  void clear();

  // The whole element list (the inline element or the array) and its size.
  const JuxInputElement *elements() const { return current_; }
  uint32_t getElementCount() const { return count_; }
  // The current chunk: its first element and its size (at most 65533).
  const JuxInputElement *chunk() const { return current_ + position_; }
  uint16_t chunkElementCount() const {
    uint32_t left = count_ - position_;
    return static_cast<uint16_t>(left < kChunkSize ? left : kChunkSize);
  }
  uint32_t getPosition() const { return position_; }
  uint32_t getChunkNumber() const { return chunkNumber_; }
  uint16_t getCodePage() const { return codePage_; }
  uint16_t getLanguage() const { return language_; }
  // True when the elements come from the element array (a scanned or split text).
  bool hasElementArray() const { return current_ != &inline_; }

private:
  void useArray();
  void addText(const uint8_t *text, uint32_t bytes, uint32_t unit);
  void scanLines(const uint8_t *text, uint32_t chars, uint32_t unit);

  JuxInputElement inline_;
  std::vector<JuxInputElement> array_;  // kept between texts so a new text reuses its room
  const JuxInputElement *current_;
  uint32_t count_ = 0;
  uint32_t position_ = 0;
  uint32_t chunkNumber_ = 0;
  uint16_t codePage_ = 0;
  uint16_t language_ = 0;
};
