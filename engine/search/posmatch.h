// The positional matcher's core: occurrence tuples, unit codes, the groups it matches and the
// operand access it needs, independent of how the operand slots are stored.
#pragma once
#include <cstdint>
#include <vector>

// An occurrence tuple. Order: document, then paragraph, sentence, word (flag and spare take no
// part). The unit value is word + 256 x sentence + 65536 x paragraph.
struct QSXMatchTuple {
  int16_t document = -1;
  uint8_t word = 0;
  uint8_t sentence = 0;
  uint16_t paragraph = 0;
  uint8_t flag = 0;
  uint8_t spare = 0;

  uint32_t unit() const { return word | uint32_t(sentence) << 8 | uint32_t(paragraph) << 16; }
  void setUnit(uint32_t u) {
    word = static_cast<uint8_t>(u);
    sentence = static_cast<uint8_t>(u >> 8);
    paragraph = static_cast<uint16_t>(u >> 16);
  }
  // Position order (document, unit value).
  bool before(const QSXMatchTuple &o) const {
    return document != o.document ? document < o.document : unit() < o.unit();
  }
  bool samePlace(const QSXMatchTuple &o) const { return document == o.document && unit() == o.unit(); }
};
constexpr int16_t QSX_TUPLE_END = 0x7FFF; // document of an exhausted operand

// The masks and step of a unit code.
struct QSXUnitRule {
  uint32_t compare;
  uint32_t equality;
  uint32_t step;      // 0: the search moves to the next document
  bool measured;      // distances are measured (unit code 2)
};
[[nodiscard]] QSXUnitRule qsx_unit_rule(uint8_t unitCode);

// One group of the restriction table as the matcher reads it.
struct QSXMatchGroup {
  char letter = 0;                 // group letter ('A', 'N', 'L', 'T', 'V', 'P', 'Q', ...)
  uint8_t parameter = 0;           // distance limit less one, or the flag mask of section groups
  uint8_t unitCode = 0;            // from the operator table by the group's operator class
  int16_t firstSlot = 0;           // operand slots firstSlot .. firstSlot + count - 1
  int16_t count = 0;
  int16_t resultSlot = 0;          // the slot that carries the group's result
  std::vector<uint16_t> sections;  // section groups: the listed section ids
};

// What the matcher needs of the operand slots of one slice and section.
class QSXMatchSource {
public:
  virtual ~QSXMatchSource() = default;
  // True for a slot that holds an intermediate result (a group's result slot read as operand).
  virtual bool intermediate(int16_t slot) = 0;
  // The first tuple of a (not intermediate) slot at or after `from`, within the current slice
  // and section; document QSX_TUPLE_END when none is left.
  virtual QSXMatchTuple read(int16_t slot, const QSXMatchTuple &from) = 0;
  // The tuples in hand from the one `read` answered last for a slot on: *entries gets their
  // 8-byte entries {document, word, sentence, paragraph, flag, spare; document and paragraph two
  // bytes little-endian}, the first being that answer, the others the slot's next tuples in
  // order with none of the slot's tuples between them (as far as `read` would answer them).
  // Answers their number, 0 when the source keeps none; valid until the slot is read again.
  virtual int32_t inHand(int16_t slot, const uint8_t **entries) {
    (void)slot;
    (void)entries;
    return 0;
  }
  // The 256-byte read bitmap of a slot (a group's result slot); the matcher clears the bits of
  // the documents without a match in the query result slot's bitmap.
  virtual uint8_t *bitmap(int16_t slot) = 0;
  // The current section and the interval of a section id (false: no such section).
  virtual uint16_t currentSection() = 0;
  virtual bool sectionInterval(uint16_t id, uint32_t *first, uint32_t *second) = 0;
  // Writing mode: hands a match of the result slot to the result writer with the previous
  // written tuple as the base of its compression; non-zero is a failed write.
  virtual int write(int16_t slot, const QSXMatchTuple &match, const QSXMatchTuple &base) = 0;
};

// Matches the groups for the documents of the last group's result bitmap up to byte `lastByte`
// (the last group's result slot is the query result). Documents without a match lose their bit;
// the number of matches is added to *counter. Writing mode hands every new match to
// source.write. `filter`: only the documents matter (filter mode), so a document's first match
// ends its examination. Returns 0, 8 when a write failed (the caller abends), or 4 when the
// result bitmap became empty.
[[nodiscard]] int qsxsr43e_match(QSXMatchSource &source, const std::vector<QSXMatchGroup> &groups,
                                 int lastByte, bool writing, int16_t *counter, bool filter = false);
