/*
 * Decodes the dictionary's synonym, word and decomposition replies in place. A cursor checks the
 * bytes left before it reads, and the walks on top of it count down the entries still to come; a
 * cut-off entry ends its walk. Texts are handed out as pointers into the reply area, so they last
 * no longer than that area. For word replies, JuxParadigmWalk first measures a whole record, and
 * the lemma and form walks then move within the bounds it found.
 */
#include "plugins/jux/replies.h"

#include <cstring>

bool JuxReplyCursor::u8(uint8_t &value) {
  if (left() < 1) return false;
  value = *at_++;
  return true;
}

bool JuxReplyCursor::u16(uint16_t &value) {
  if (left() < 2) return false;
  // Fields follow strings of varying length, so the value may be unaligned; it is copied in host
  // byte order.
  std::memcpy(&value, at_, 2);
  at_ += 2;
  return true;
}

bool JuxReplyCursor::bytes(size_t count, const uint8_t *&data) {
  if (left() < count) return false;
  data = at_;
  at_ += count;
  return true;
}

bool JuxReplyCursor::text(size_t length, JuxReplyText &out) {
  const uint8_t *data;
  if (length > 0xFFFF || !bytes(length, data)) return false;
  out.data = data;
  out.length = static_cast<uint16_t>(length);
  return true;
}

// --- Synonym reply ---------------------------------------------------------------------------

JuxElementWalk::JuxElementWalk(const void *area, size_t size, uint32_t count)
    : cursor_(static_cast<const uint8_t *>(area),
              static_cast<const uint8_t *>(area) + (area ? size : 0)),
      left_(count) {}

// An element is a type byte, a 16-bit length and the data, so 4 data bytes take 7 in all. The
// cursor is a parameter so that next can advance its own and peek a copy.
bool JuxElementWalk::read(JuxReplyCursor &cursor, JuxReplyElement &element) const {
  uint16_t length = 0;
  return left_ > 0 && cursor.u8(element.type) && cursor.u16(length) &&
         cursor.text(length, element.data);
}

bool JuxElementWalk::next(JuxReplyElement &element) {
  if (!read(cursor_, element)) {
    left_ = 0;
    return false;
  }
  --left_;
  return true;
}

bool JuxElementWalk::peek(JuxReplyElement &element) const {
  JuxReplyCursor copy = cursor_;
  return read(copy, element);
}

JuxSynonymReader::JuxSynonymReader(const void *area, size_t size, uint32_t count)
    : walk_(area, size, count), total_(count) {}

namespace {

// The text of a context element: from byte 3.
JuxReplyText contextText(const JuxReplyText &data) {
  JuxReplyText text;
  text.data = data.data + 3;
  // Both callers have checked for at least 3 bytes; with 2, the difference would wrap to 65535.
  text.length = static_cast<uint16_t>(data.length - 3);
  return text;
}

bool isContextKind(uint8_t kind) { return kind == 'C' || kind == 'U'; }

}  // namespace

// Consumes elements up to the next synonym. Word, part of speech and sense carry over between
// calls, because they are sent once for the synonyms that follow them, while the two new... flags
// and wordText describe this step alone.
bool JuxSynonymReader::next() {
  if (walk_.left() == 0) return false;
  newSense = false;
  newPartOfSpeech = false;
  wordText = JuxReplyText();
  bool gotSynonym = false;
  JuxReplyElement element;
  while (!gotSynonym && walk_.next(element)) {
    const JuxReplyText &data = element.data;
    switch (element.type) {
    case JUX_ELT_WORD:
      word = data;
      break;
    case JUX_ELT_PART_OF_SPEECH:
      if (data.length < 1) break;
      newPartOfSpeech = data.data[0] != partOfSpeech;
      partOfSpeech = data.data[0];
      senseNumber = 0;
      break;
    case JUX_ELT_SENSE:
      senseText = JuxReplyText();
      synonym = JuxReplyText();
      ++senseNumber;
      newSense = true;
      break;
    case JUX_ELT_CONTEXT_SWITCH:
      contextSwitch = true;
      break;
    case JUX_ELT_CONTEXT:
      if (contextSwitch || data.length < 3) break;
      contextKind = data.data[1];
      if (isContextKind(contextKind) && data.data[0] == 1) {
        senseText = contextText(data);
        newSense = false;
      }
      break;
    case JUX_ELT_SYNONYM:
      synonym = data;
      gotSynonym = true;
      break;
    default:
      break;
    }
  }
  // A context behind the synonym belongs to it when its first byte is 2. Peeking leaves any other
  // element in place for the next call.
  if (gotSynonym && walk_.peek(element) && element.type == JUX_ELT_CONTEXT &&
      element.data.length >= 3) {
    contextKind = element.data.data[1];
    if (isContextKind(contextKind) && element.data.data[0] == 2) {
      wordText = contextText(element.data);
      walk_.next(element);
    }
  }
  // True exactly when a synonym was found: without one the loop runs until the walk is empty, so
  // left() is 0.
  return walk_.left() > 0 || gotSynonym;
}

// --- Word replies ----------------------------------------------------------------------------

JuxReplyText JuxParadigmView::word() const {
  JuxReplyCursor cursor(area_, area_ + size_);
  uint8_t length = 0;
  JuxReplyText text;
  if (cursor.u8(length)) cursor.text(length, text);
  return text;
}

// The result points just behind the count byte, which is why callers read the count at
// records[-1]. For a 5-byte word the length is at 0, the text at 1 to 5, the count at 6 and the
// records start at 7.
const uint8_t *JuxParadigmView::first(uint8_t &layout) const {
  layout = layout_;
  JuxReplyCursor cursor(area_, area_ + size_);
  uint8_t length = 0, count = 0;
  if (!cursor.u8(length) || !cursor.skip(length) || !cursor.u8(count)) return nullptr;
  return cursor.position();
}

uint8_t JuxParadigmView::paradigmCount() const {
  uint8_t layout;
  const uint8_t *records = first(layout);
  return records ? records[-1] : 0;
}

JuxParadigmWalk::JuxParadigmWalk(const JuxParadigmView &view) {
  const uint8_t *records = view.first(layout_);
  if (!records) return;
  cursor_ = JuxReplyCursor(records, view.areaEnd());
  left_ = records[-1];
}

namespace {

// Passes over `count` strings of (length byte, text).
bool skipStrings(JuxReplyCursor &cursor, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t length = 0;
    if (!cursor.u8(length) || !cursor.skip(length)) return false;
  }
  return true;
}

bool skipMasks(JuxReplyCursor &cursor) {
  uint8_t count = 0;
  return cursor.u8(count) && cursor.skip(4u * count);
}

}  // namespace

// Records carry no total length, so each entry is stepped over to find the end. A lemma record has
// its strings and then one mask list; a form entry has an id, its spellings and its own mask list.
// Parsing runs on a copy, so cursor_ moves over complete records only.
bool JuxParadigmWalk::next(JuxParadigm &record) {
  if (left_ == 0) return false;
  JuxReplyCursor cursor = cursor_;
  bool ok = cursor.bytes(7, record.pcode) && cursor.u8(record.partOfSpeech) &&
            cursor.u16(record.dbpc) && cursor.u16(record.number) && cursor.u8(record.entryCount);
  record.layout = layout_;
  record.body = cursor.position();
  for (uint32_t i = 0; ok && i < record.entryCount; ++i) {
    if (layout_ == JUX_LAYOUT_LEMMA) {
      ok = skipStrings(cursor, 1);
    } else {
      uint8_t spellings = 0;
      ok = cursor.skip(2) && cursor.u8(spellings) && skipStrings(cursor, spellings) &&
           skipMasks(cursor);
    }
  }
  if (ok && layout_ == JUX_LAYOUT_LEMMA) ok = skipMasks(cursor);
  if (!ok) {
    left_ = 0;
    return false;
  }
  record.end = cursor.position();
  cursor_ = cursor;
  --left_;
  return true;
}

JuxLemmaWalk::JuxLemmaWalk(const JuxParadigm &record)
    : cursor_(record.body, record.end),
      left_(record.layout == JUX_LAYOUT_LEMMA ? record.entryCount : 0) {}

bool JuxLemmaWalk::next(JuxReplyText &lemma) {
  uint8_t length = 0;
  if (left_ == 0 || !cursor_.u8(length) || !cursor_.text(length, lemma)) return false;
  --left_;
  return true;
}

// The masks stand behind the lemmas, so unread lemmas are passed over and next has nothing more to
// give. The masks are read through a copy, so a repeated call gives them again.
bool JuxLemmaWalk::masks(const uint8_t *&data, uint8_t &count) {
  if (left_ != 0 && !skipStrings(cursor_, left_)) return false;
  left_ = 0;
  JuxReplyCursor cursor = cursor_;
  return cursor.u8(count) && cursor.bytes(4u * count, data);
}

JuxFormWalk::JuxFormWalk(const JuxParadigm &record)
    : cursor_(record.body, record.end),
      formsLeft_(record.layout == JUX_LAYOUT_FORM ? record.entryCount : 0) {}

// Callers may leave a form half read: its remaining spellings, and its masks unless already read,
// are passed over first to reach the next form.
bool JuxFormWalk::nextForm(uint16_t &formId, uint8_t &spellingCount) {
  if (inForm_) {
    if (!skipStrings(cursor_, spellingsLeft_) || (!masksRead_ && !skipMasks(cursor_))) {
      formsLeft_ = 0;
      return false;
    }
  }
  inForm_ = false;
  if (formsLeft_ == 0 || !cursor_.u16(formId) || !cursor_.u8(spellingCount)) return false;
  --formsLeft_;
  inForm_ = true;
  spellingsLeft_ = spellingCount;
  masksRead_ = false;
  return true;
}

bool JuxFormWalk::nextSpelling(JuxReplyText &spelling) {
  uint8_t length = 0;
  if (!inForm_ || spellingsLeft_ == 0 || !cursor_.u8(length) || !cursor_.text(length, spelling))
    return false;
  --spellingsLeft_;
  return true;
}

// This moves the cursor itself, so it works once per form, and masksRead_ keeps nextForm from
// skipping the masks twice. With 1 of 3 spellings read, the other 2 are passed over and lost to
// nextSpelling.
bool JuxFormWalk::masks(const uint8_t *&data, uint8_t &count) {
  if (!inForm_ || masksRead_) return false;
  if (!skipStrings(cursor_, spellingsLeft_)) return false;
  spellingsLeft_ = 0;
  masksRead_ = true;
  return cursor_.u8(count) && cursor_.bytes(4u * count, data);
}

// --- Decomposition reply ---------------------------------------------------------------------

JuxDecompositionWalk::JuxDecompositionWalk(const void *area, size_t size)
    : cursor_(static_cast<const uint8_t *>(area),
              static_cast<const uint8_t *>(area) + (area ? size : 0)) {
  if (cursor_.u16(count_)) decompositionsLeft_ = count_;
}

// Unread components of the current decomposition are dropped to reach the next header. If one is
// cut off, nextComponent zeroes both counts and this call fails too.
bool JuxDecompositionWalk::nextDecomposition(uint16_t &language, uint8_t &componentCount) {
  JuxComponent skipped;
  while (componentsLeft_ > 0)
    if (!nextComponent(skipped)) break;
  if (decompositionsLeft_ == 0 || !cursor_.u16(language) || !cursor_.u8(componentCount)) {
    decompositionsLeft_ = 0;
    return false;
  }
  --decompositionsLeft_;
  componentsLeft_ = componentCount;
  return true;
}

bool JuxDecompositionWalk::nextComponent(JuxComponent &component) {
  if (componentsLeft_ == 0) return false;
  // Four single bytes and then the text, so 6 text bytes take 10; the length must be read before
  // the text it measures.
  if (!cursor_.u8(component.position) || !cursor_.u8(component.code) ||
      !cursor_.u8(component.elision) || !cursor_.u8(component.length) ||
      !cursor_.bytes(component.length, component.text)) {
    componentsLeft_ = 0;
    decompositionsLeft_ = 0;
    return false;
  }
  --componentsLeft_;
  return true;
}
