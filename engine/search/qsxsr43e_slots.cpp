// qsxsr43e: the positional matcher over the operand slots of the query evaluation.
//
// Purpose: the entry that the operand evaluation calls once per slice and section where a group
// needs word positions. It maps the group table and the operand slots onto the matcher's core
// (qsxsr43e.cpp): operands are read through the operand reader, the query result slot's read
// bitmap keeps the documents with a match, and in writing mode every match goes to the result
// writer.
//
// Invariants:
//   (1) Only the bitmap bytes up to the smaller of the result descriptor's and the group table's
//       last byte are visited.
//   (2) A write failure or an error reported by the reader ends in abend "SR43E" after trace
//       "X04E3" with the call-site code ("P3", "C1"); the abend does not return.
//   (3) A result bitmap left empty loses its position pair (-1, -1).
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/search/operandlists.h"
#include "engine/search/operandreaders.h"
#include "engine/search/posmatch.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr43e";

QSXOccTuple toSlot(const QSXMatchTuple &t) {
  QSXOccTuple o;
  o.document = t.document;
  o.word = t.word;
  o.sentence = t.sentence;
  o.paragraph = static_cast<int16_t>(t.paragraph);
  o.flag = t.flag;
  o.spare = t.spare;
  return o;
}

QSXMatchTuple fromSlot(const QSXOccTuple &o) {
  QSXMatchTuple t;
  t.document = o.document;
  t.word = o.word;
  t.sentence = o.sentence;
  t.paragraph = static_cast<uint16_t>(o.paragraph);
  t.flag = o.flag;
  t.spare = o.spare;
  return t;
}

[[noreturn]] void fail(Zebsyscb *cb, const char *site) {
  char t[6] = {'S', 'R', '4', '3', site[0], site[1]};
  g_trace_write(cb, "X04E3", t, sizeof t, kModule, __LINE__, 137);
  g_abend_func(cb, "SR43E", site, kModule, __LINE__);
}

class SlotSource : public QSXMatchSource {
public:
  SlotSource(Zebsyscb *cb, QSXOperandCommon *c) : cb_(cb), c_(c) {}
  bool intermediate(int16_t s) override {
    return valid(s) && c_->slots[s].kind == 'I' && c_->slots[s].subKind == 'I';
  }
  QSXMatchTuple read(int16_t s, const QSXMatchTuple &from) override {
    if (!valid(s)) return end();
    QSXOccTuple f = toSlot(from);
    QSXOperandSlot &slot = c_->slots[s];
    if (read_[s]) {
      // Brought to the slice and section by this call's first read: only the tuple is asked.
      qsx_reader_tuple(cb_, &slot, f);
    } else {
      qsxsr43_next_operand_data(cb_, c_, s, c_->cursor, c_->cursor, &f);
      read_[s] = slot.reader && (slot.kind == 'W' || slot.kind == 'I') && slot.subKind != 'I' &&
                 slot.section == c_->cursor && c_->cursor != 0 && slot.current == &slot.read;
    }
    if (c_->matcher.error) fail(cb_, "C1");
    return fromSlot(slot.tuple);
  }
  int32_t inHand(int16_t s, const uint8_t **entries) override {
    return valid(s) && read_[s] ? qsx_reader_in_hand(&c_->slots[s], entries) : 0;
  }
  uint8_t *bitmap(int16_t s) override { return valid(s) ? c_->slots[s].read.bits : empty_; }
  uint16_t currentSection() override { return static_cast<uint16_t>(c_->cursor); }
  bool sectionInterval(uint16_t id, uint32_t *first, uint32_t *second) override {
    return qsx_section_interval(cb_, static_cast<int16_t>(id), first, second);
  }
  int write(int16_t s, const QSXMatchTuple &match, const QSXMatchTuple &base) override {
    if (!valid(s)) return 8;
    c_->slots[s].tuple = toSlot(match);
    const QSXOccTuple previous = toSlot(base);
    uint8_t rc = 0;
    qsxsr43b_write_result_item(cb_, &rc, c_, s, &previous);
    return rc > 4 ? rc : 0;
  }

private:
  bool valid(int16_t s) const { return s >= 1 && s <= QSX_OPERAND_SLOTS; }
  static QSXMatchTuple end() {
    QSXMatchTuple t;
    t.document = QSX_TUPLE_END;
    return t;
  }
  Zebsyscb *cb_;
  QSXOperandCommon *c_;
  bool read_[QSX_OPERAND_SLOTS + 1] = {}; // the slot was read once in this slice and section
  uint8_t empty_[QSX_SLICE_BYTES] = {};
};

} // namespace

const QSXSlice *qsxsr43e_match_positions(Zebsyscb *cb, QSXOperandCommon *common, int16_t groupCount,
                                         QSXGroupEntry *entries, QSXGroupTable *table,
                                         int16_t *counter) {
  const int16_t n = std::min<int16_t>(groupCount, QSX_EXEC_MAX_HEADERS);
  if (!common) return nullptr;
  if (n <= 0 || !entries) return &common->spare; // a call without groups: the matcher is built
  g_trace_write(cb, "X04E1", "SR43E   ", 8, kModule, __LINE__, 0);
  std::vector<QSXMatchGroup> groups(static_cast<size_t>(n));
  for (int16_t i = 0; i < n; ++i) {
    const QSXGroupEntry &e = entries[i];
    QSXMatchGroup &g = groups[static_cast<size_t>(i)];
    g.letter = e.header ? e.header->letter : e.operatorClass;
    g.parameter = e.header ? static_cast<uint8_t>(e.header->state) : 0;
    g.unitCode = e.unitCode;
    g.firstSlot = e.firstSlot;
    g.count = e.operandCount;
    g.resultSlot = e.resultSlot;
    if (e.header && e.header->isSectionList()) {
      const int16_t k = std::min<int16_t>(e.header->count, QSX_EXEC_MAX_SECTIONS);
      for (int16_t j = 0; j < k; ++j) g.sections.push_back(static_cast<uint16_t>(e.header->sections[j]));
    }
  }
  const int16_t rs = groups.back().resultSlot;
  if (rs < 1 || rs > QSX_OPERAND_SLOTS) return nullptr;
  QSXSlice &result = common->slots[rs].read;
  common->matcher.unitCode = groups.back().unitCode;
  common->matcher.error = 0;
  // Invariant (1): the smaller of the two last-byte indexes.
  const int lastByte = std::min<int>(result.d.lastByte, table ? table->lastByte : 255);
  if (result.d.kind == '0') return &result;
  if (result.d.kind == '1') std::memset(result.bits, 0xFF, sizeof result.bits);
  result.d.kind = 'X';
  result.d.lastByte = static_cast<uint8_t>(lastByte);
  for (int j = lastByte + 1; j < QSX_SLICE_BYTES; ++j) result.bits[j] = 0;
  SlotSource source(cb, common);
  const bool writing = *counter != -1;
  int16_t matches = writing ? *counter : 0;
  // The matcher visits only the documents of the result bitmap: the operands' position lists are
  // decoded for those alone. In filter mode a document's first match is enough, so the reads that
  // begin a document are short.
  auto want = [&](const uint8_t *map) {
    for (const QSXMatchGroup &g : groups)
      for (int16_t k = 0; k < g.count; ++k) {
        const int16_t s = static_cast<int16_t>(g.firstSlot + k);
        if (s >= 1 && s <= common->slotCount) qsx_reader_want(&common->slots[s], map, !writing);
      }
  };
  want(result.bits);
  const int rc = qsxsr43e_match(source, groups, lastByte, writing, &matches, !writing);
  want(nullptr);
  if (rc == 8) fail(cb, "P3");
  if (writing) *counter = matches;
  if (rc == 4) { // invariant (3)
    result.d.posRecord = -1;
    result.d.posOffset = -1;
  }
  return &result;
}
