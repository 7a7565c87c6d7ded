// Readers of the dictionary library's replies in a reply area: the synonym reply (elements), the
// word replies of the lemma and form requests (paradigm records in the lemma or the form layout)
// and the decomposition reply. Counts and lengths are in host order, texts big-endian UCS-2.
// Every reader stays inside the area it is given: an element, record, string or count that runs
// past the area ends the walk there, so a damaged reply reads as a shorter or an empty one.
#pragma once
#include <cstddef>
#include <cstdint>

// Bytes of a reply: address and length.
struct JuxReplyText {
  const uint8_t *data = nullptr;
  uint16_t length = 0;
  bool empty() const { return length == 0; }
};

// A bounded cursor over reply bytes.
class JuxReplyCursor {
public:
  JuxReplyCursor() = default;
  JuxReplyCursor(const uint8_t *begin, const uint8_t *end) : at_(begin), end_(end) {}
  size_t left() const { return static_cast<size_t>(end_ - at_); }
  const uint8_t *position() const { return at_; }
  // Each is false (and reads nothing) when the area has too few bytes left.
  bool u8(uint8_t &value);
  bool u16(uint16_t &value);
  bool bytes(size_t count, const uint8_t *&data);
  bool skip(size_t count) {
    const uint8_t *data;
    return bytes(count, data);
  }
  // A text of `length` bytes.
  bool text(size_t length, JuxReplyText &out);

private:
  const uint8_t *at_ = nullptr;
  const uint8_t *end_ = nullptr;
};

// Element types of the synonym reply.
enum : uint8_t {
  JUX_ELT_WORD = 1,
  JUX_ELT_PART_OF_SPEECH = 2,
  JUX_ELT_SENSE = 3,
  JUX_ELT_CONTEXT_SWITCH = 5,
  JUX_ELT_CONTEXT = 6,
  JUX_ELT_SYNONYM = 7,
};

// One element of the synonym reply: type, then a 2-byte data length, then the data.
struct JuxReplyElement {
  uint8_t type = 0;
  JuxReplyText data;
};

// Reads the element list of a synonym reply one element at a time (no interpretation): used by
// the reader below and the reply dump.
class JuxElementWalk {
public:
  JuxElementWalk(const void *area, size_t size, uint32_t count);
  uint32_t left() const { return left_; }
  // The next element; false when none is left or it runs past the area (the walk ends then).
  bool next(JuxReplyElement &element);
  // The next element without taking it.
  bool peek(JuxReplyElement &element) const;

private:
  bool read(JuxReplyCursor &cursor, JuxReplyElement &element) const;
  JuxReplyCursor cursor_;
  uint32_t left_;
};

// A walk through a synonym reply, one synonym per step. Starts with new sense and new part of
// speech set; `next` reads up to and including the next synonym.
class JuxSynonymReader {
public:
  // `count` is the element count the request left in LX_CB (offset 72).
  JuxSynonymReader(const void *area, size_t size, uint32_t count);

  // True while there is more to read (a synonym was read or elements are left).
  bool next();

  uint32_t elementTotal() const { return total_; }
  uint32_t elementsLeft() const { return walk_.left(); }
  bool newSense = true;
  bool newPartOfSpeech = true;
  bool contextSwitch = false;
  uint8_t partOfSpeech = 0;
  uint8_t contextKind = 0;   // 'C' or 'U' of the last context element seen
  uint32_t senseNumber = 0;
  JuxReplyText synonym;
  JuxReplyText word;
  JuxReplyText senseText;    // the sense-level context or usage
  JuxReplyText wordText;     // the step's word-level context or usage

private:
  JuxElementWalk walk_;
  uint32_t total_;
};

// Layouts of paradigm records.
enum : uint8_t { JUX_LAYOUT_LEMMA = 0, JUX_LAYOUT_FORM = 1 };

// One paradigm record of a word reply, checked whole against the area: its 13-byte header and
// its body up to `end`.
struct JuxParadigm {
  const uint8_t *pcode = nullptr;  // seven EBCDIC characters
  uint8_t partOfSpeech = 0;
  uint16_t dbpc = 0;
  uint16_t number = 0;
  uint8_t entryCount = 0;
  uint8_t layout = JUX_LAYOUT_LEMMA;
  const uint8_t *body = nullptr;
  const uint8_t *end = nullptr;
};

// A view bound to a word reply: where its paradigm records start and their layout.
class JuxParadigmView {
public:
  // The looked-up word (length byte, text).
  JuxReplyText word() const;
  // The number of paradigm records as the reply gives it (0 when it lies past the area).
  uint8_t paradigmCount() const;
  // The address of the first paradigm record (reply + L + 2) and the layout; null when the word
  // or the count runs past the area.
  const uint8_t *first(uint8_t &layout) const;
  const uint8_t *areaEnd() const { return area_ + size_; }

protected:
  JuxParadigmView(const void *area, size_t size, uint8_t layout)
      : area_(static_cast<const uint8_t *>(area)), size_(area ? size : 0), layout_(layout) {}

private:
  const uint8_t *area_;
  size_t size_;
  uint8_t layout_;
};

class JuxLemmaView : public JuxParadigmView {
public:
  JuxLemmaView(const void *area, size_t size) : JuxParadigmView(area, size, JUX_LAYOUT_LEMMA) {}
};

class JuxFormView : public JuxParadigmView {
public:
  JuxFormView(const void *area, size_t size) : JuxParadigmView(area, size, JUX_LAYOUT_FORM) {}
};

// The paradigm records of a view in order, each checked whole before it is answered.
class JuxParadigmWalk {
public:
  explicit JuxParadigmWalk(const JuxParadigmView &view);
  // The next record; false after the last one of the count, or at the first record that runs past
  // the area (the walk ends there).
  bool next(JuxParadigm &record);

private:
  JuxReplyCursor cursor_;
  uint32_t left_ = 0;
  uint8_t layout_ = JUX_LAYOUT_LEMMA;
};

// The lemma strings and the masks of a record in the lemma layout.
class JuxLemmaWalk {
public:
  explicit JuxLemmaWalk(const JuxParadigm &record);
  bool next(JuxReplyText &lemma);
  // After the last lemma: the masks (four bytes each).
  bool masks(const uint8_t *&data, uint8_t &count);

private:
  JuxReplyCursor cursor_;
  uint32_t left_;
};

// The form groups of a record in the form layout: per group its identifier, its spellings and
// its masks.
class JuxFormWalk {
public:
  explicit JuxFormWalk(const JuxParadigm &record);
  // Passes over what is left of the current group and starts the next one.
  bool nextForm(uint16_t &formId, uint8_t &spellingCount);
  bool nextSpelling(JuxReplyText &spelling);
  // After the last spelling of the group: its masks.
  bool masks(const uint8_t *&data, uint8_t &count);

private:
  JuxReplyCursor cursor_;
  uint32_t formsLeft_;
  uint32_t spellingsLeft_ = 0;
  bool inForm_ = false;
  bool masksRead_ = true;
};

// One component of a decomposition.
struct JuxComponent {
  uint8_t position = 0;
  uint8_t code = 0;
  uint8_t elision = 0;
  uint8_t length = 0;
  const uint8_t *text = nullptr;
};

// The decomposition reply: a 2-byte count, then per decomposition a 2-byte language, a 1-byte
// component count and the components.
class JuxDecompositionWalk {
public:
  JuxDecompositionWalk(const void *area, size_t size);
  // The number of decompositions as the reply gives it (0 when it lies past the area).
  uint16_t count() const { return count_; }
  // Passes over what is left of the current decomposition and starts the next one.
  bool nextDecomposition(uint16_t &language, uint8_t &componentCount);
  bool nextComponent(JuxComponent &component);

private:
  JuxReplyCursor cursor_;
  uint16_t count_ = 0;
  uint32_t decompositionsLeft_ = 0;
  uint32_t componentsLeft_ = 0;
};
