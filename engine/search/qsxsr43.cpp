// qsxsr43: the operand evaluation of an execution list.
//
// Purpose: evaluate the execution list that the list builder assembled (engine/search/execlist.h)
// over the slices of the current pass: one operand slot per step, the groups (headers) combined
// in order, each group's result carried into a later group as an intermediate operand, the last
// group's result written as the query occurrence list ("QURYOCCL" for the query result,
// "IQRYOCCL" for an intermediate node), and the documents found counted.
//
// Design, per slice b:
//   - groups before the position limit (the first group whose result is no longer tied to a
//     section: unit code above 8) are combined section by section: the section cursor starts at
//     1 and takes the lowest next section in which any operand has data; each group's section
//     result is or-ed into its whole-document result;
//   - the groups from the position limit on are combined once for the whole document (cursor 0);
//   - when the last group is a section group, its section results are written as section items
//     (positional matching first, where positions are collected), then the whole-document item.
// The combination (qsx_slice_combine) works on the 256-byte bitmaps with the group's exec
// letter: 'K' and '+' and, '|' or, 'X' exclusive or, '^' and 'L' and not; 'P' keeps its operand
// only in the listed sections, 'Q' only outside them.
//
// Invariants:
//   (1) Every operand of every group is read and combined: no weighing leaves one out.
//   (2) At most 16 operand slots and six groups; an execution list that needs more abends
//       "SR430" and nothing is written past the slot table.
//   (3) An intermediate operand names the result of an earlier group: intermediate operands plus
//       one equal the groups, and the first group has none (else "SR430").
//   (4) A full slice counts 2048 documents.
//   (5) The slices of a word's list are read through one stream per word that moves forward over
//       the pass (engine/search/qsxsr43a.cpp), never from the list head per slice.
//   (6) Positions are read only where an operator needs them. A list whose groups compare no
//       positions (letters '+', '^', '|', 'X', 'K', 'L') and whose result no positional ancestor
//       reads (the open nodes of the driver's result stack above it, up to the first one that
//       combines whole documents: '+', '^', 'X') is evaluated from the document bitmaps alone:
//       no occurrence tuple is read (no COX list is opened), the positional matcher does not
//       run and the result list carries bitmaps only. A list whose groups compare positions
//       but whose result no ancestor reads that way runs the matcher in filter mode: a
//       document's first match keeps it, and the result list carries bitmaps only. Ancestors
//       that read positions: 'A', 'N', 'U', 'S', 'T', 'V' (word, sentence and paragraph
//       distances) and 'P', 'Q' (their flag masks test occurrences); 'K', 'L' and '|' pass their
//       operands' positions on. The documents found are the same either way; the second total
//       (matches written) is then the documents found. Such an OR node's words may come as one
//       word set (slot 'S'), their bitmaps or-ed by its reader (engine/search/qsxsr42.cpp).
#include <atomic>
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/search/driver.h"
#include "engine/search/oprtable.h"
#include "engine/search/operandreaders.h"
#include "engine/search/querylists.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsr43";

QSXSearchControl *searchControl(Zebsyscb *cb) {
  QSXSESCB *s = cb->sessionCb;
  return s ? s->searchControl : nullptr;
}

// Opens the session dataset that holds a list's records (function 1) or closes it (7).
int datasetControl(Zebsyscb *cb, int function, const char *name8) {
  uint8_t key[12];
  qsx_list_key(key, 0, name8, 0);
  int i = qsxsd_dataset_of_key(cb, key);
  QSXSESCB *s = cb->sessionCb;
  if (i < 0 || !s || !s->sdDirectory) return 0;
  char id[9] = {};
  std::memcpy(id, s->sdDirectory->entries[i].id, 8);
  return qsx_dataset_control(cb, function, id);
}

void fillSlot(Zebsyscb *cb, QSXOperandSlot &s, const QSXExecStep *step, int16_t *intermediates,
              int16_t group) {
  s.item = step;
  s.kind = 0;
  s.subKind = 0;
  s.unitCode = 0;
  s.listNumber = 0;
  s.group = 0;
  // The evaluation descriptor is read only for group results and the query result, whose slots
  // the slice loop clears before every slice (qsx_slice_reset_steps); readers fill `read`.
  qsx_slice_clear(&s.read);
  s.current = &s.read;
  s.tuple = QSXOccTuple{};
  s.nextSection = QSX_NO_SECTION;
  const uint8_t *e = step->entry;
  switch (step->kind) {
  case 'I':
    if (e[0] == 'Z') return; // no hits: an empty operand
    if (e[1] == 'R') {       // resolved by an earlier list: its occurrence list
      s.kind = 'I';
      s.subKind = 'L';
      s.listNumber = static_cast<int16_t>(load_u16le(e + QSXPendEntry::kListNumber));
      s.unitCode = e[QSXPendEntry::kLevel];
      if (s.listNumber <= 0) s.kind = 0;
      return;
    }
    // The result of an earlier group of this list (invariant 3).
    if (group == 1) qsx_eval_abend(cb, "SR430", "X04A3", "I1", 8, kModule, __LINE__);
    s.kind = 'I';
    s.subKind = 'I';
    s.unitCode = e[QSXPendEntry::kLevel];
    s.group = ++*intermediates;
    return;
  case 'X': // the partial result of the node this list continues
    s.kind = 'I';
    s.subKind = e[0] == 'R' ? 'R' : 'L';
    s.listNumber = static_cast<int16_t>(load_u16le(e + QSXPendEntry::kListNumber));
    s.unitCode = e[QSXPendEntry::kLevel];
    return;
  case 'A':
    if (e[0] == 'A' || e[0] == 'D') {
      s.kind = e[0];
      s.unitCode = 8;
      s.listNumber = cb->dbar ? cb->dbar->accessListNumber : 0;
      return;
    }
    if (e[QSXArgEntry::kFlag] == '1') {
      s.listNumber = static_cast<int16_t>(load_u16le(e + 18));
      if (s.listNumber > 0) {
        s.kind = 'W';
        s.subKind = 'S';
      }
    }
    return;
  case 'S': // a word set (its words: the list block's set)
    s.kind = 'S';
    s.subKind = 'S';
    return;
  case 'W':
    if (e[0] == 'W' && e[12] == '1') {
      s.listNumber = static_cast<int16_t>(load_u16le(e + 14));
      if (s.listNumber > 0) {
        s.kind = 'W';
        s.subKind = 'S';
      }
    }
    return;
  default:
    qsx_eval_abend(cb, "SR430", "X04A3", "K1", 8, kModule, __LINE__);
  }
}

// The slot's descriptor for the cursor's section, with '0' and '1' expanded into the bitmap.
const QSXSlice &bring(Zebsyscb *cb, QSXOperandCommon *oc, int16_t slot, int16_t section) {
  return qsxsr43_operand_slice(cb, oc, slot, section);
}

void finishResult(QSXSlice *r, int16_t section, bool positions) {
  bool any = qsx_slice_any(r->bits);
  r->d.section = section;
  r->d.kind = any ? 'X' : '0';
  r->d.lastByte = 255;
  if (section > 0 && any && positions) {
    r->d.posRecord = 1;
    r->d.posOffset = 1;
  } else {
    r->d.posRecord = r->d.posOffset = -1;
  }
}

// True when the current section lies inside one of the listed sections.
bool insideListed(Zebsyscb *cb, const QSXExecHeader &h, int16_t section) {
  uint32_t f = 0, l = 0;
  if (!qsx_section_interval(cb, section, &f, &l)) return false;
  for (int k = 0; k < h.count && k < QSX_EXEC_MAX_SECTIONS; ++k) {
    uint32_t lf = 0, ll = 0;
    if (!qsx_section_interval(cb, h.sections[k], &lf, &ll)) continue;
    if (lf <= f && ll >= l) return true;
  }
  return false;
}

bool gMatcherProbed = false;
bool gMatcherBuilt = false;
std::atomic<bool> gDocumentLevel{true};

// Letters whose groups compare occurrences: distances and units ('A', 'N', 'U', 'S', 'T', 'V') and
// the flag masks of the section groups ('P', 'Q').
bool comparesPositions(char letter) { return letter != 0 && std::strchr("ANUSTVPQ", letter) != nullptr; }

// The documents of a word argument step (its hit count); the largest count for any other step.
uint32_t wordHits(const QSXExecStep *step) {
  if (!step || step->kind != 'A' || step->entry[0] != 'W' || step->entry[QSXArgEntry::kFlag] != '1')
    return 0xFFFFFFFFu;
  return load_u32le(step->entry + QSXArgEntry::kHits);
}

// Invariant (6): true when one of the list's groups compares occurrences.
bool groupsNeedPositions(const QSXExecList &el) {
  if (!gDocumentLevel.load(std::memory_order_relaxed)) return true;
  for (int16_t g = 0; g < el.headerCount; ++g)
    if (comparesPositions(el.headers[g].letter)) return true;
  return false;
}

// Invariant (6): true when an ancestor of the list's node reads the positions of its result.
// The ancestors are the frames below the node's own (the frame of the list's target); when the
// list builder has popped that frame, every frame left. Without the driver's stack (a list
// evaluated on its own) every result keeps its positions.
bool resultNeedsPositions(Zebsyscb *cb, const QSXExecList &el) {
  if (!gDocumentLevel.load(std::memory_order_relaxed)) return true;
  QSXSearchControl *sc = searchControl(cb);
  const auto *area = sc ? static_cast<const QSXDriverArea *>(sc->resultStack) : nullptr;
  QSXResultStackBlock *stack = area ? area->stack : nullptr;
  if (!stack || stack->depth < 1) return true;
  int32_t top = stack->depth;
  for (int32_t d = stack->depth; d >= 2; --d) {
    const QSXResultFrame *f = qsxsr40_frame(stack, d);
    if (f && f->pending.record == el.targetPos.record && f->pending.offset == el.targetPos.offset) {
      top = d - 1;
      break;
    }
  }
  for (int32_t d = top; d >= 2; --d) {
    const QSXResultFrame *f = qsxsr40_frame(stack, d);
    if (!f) return true;
    if (comparesPositions(f->letter)) return true;
    if (f->letter == '+' || f->letter == '^' || f->letter == 'X') return false;
  }
  return false;
}

} // namespace

[[noreturn]] void qsx_eval_abend(Zebsyscb *cb, const char *reason, const char *traceId,
                                 const char *site, int rc, const char *module, int line) {
  uint8_t t[8] = {'S', 'R', '4', '3', '0', 0, 0, 0};
  if (site) std::memcpy(t + 5, site, 2);
  t[7] = static_cast<uint8_t>(rc);
  g_trace_write(cb, traceId, t, sizeof t, module, line, 137);
  g_abend_func(cb, reason, traceId, module, line);
}

void qsx_set_document_level(bool on) { gDocumentLevel.store(on, std::memory_order_relaxed); }
bool qsx_document_level() { return gDocumentLevel.load(std::memory_order_relaxed); }

void qsx_slice_reset_steps(Zebsyscb *, QSXOperandCommon *oc, bool keep) {
  for (int16_t i = 1; i <= oc->slotCount; ++i) {
    QSXOperandSlot &s = oc->slots[i];
    s.section = -1;
    s.tuple.document = -1;
    if (s.kind == 'I' && s.subKind == 'I') {
      qsx_slice_clear(&s.eval);
      qsx_slice_clear(&s.read);
    } else if (s.kind == 'R' || !keep) {
      qsx_slice_clear(&s.eval);
    }
  }
}

int16_t qsx_slice_combine(Zebsyscb *cb, QSXOperandCommon *oc, int16_t first, int16_t last) {
  const int16_t section = oc->cursor;
  int16_t next = QSX_NO_SECTION;
  QSXGroupTable &gt = oc->groups;
  for (int16_t g = first; g <= last && g <= gt.groupCount; ++g) {
    QSXGroupEntry &ge = gt.groups[g - 1];
    const QSXExecHeader &h = *ge.header;
    QSXOperandSlot &out = oc->slots[ge.resultSlot];
    QSXSlice &r = out.read;
    bool positions = false;
    const char letter = ge.operatorClass;
    if (letter == 'P' || letter == 'Q') {
      const QSXSlice &o = bring(cb, oc, ge.firstSlot, section);
      const int16_t n = oc->slots[ge.firstSlot].nextSection;
      if (n > section && n < next) next = n;
      bool keep = section == 0 || (insideListed(cb, h, section) == (letter == 'P'));
      if (&r != &o) r = o;
      if (!keep) std::memset(r.bits, 0, QSX_SLICE_BYTES);
      positions = o.d.hasPositions();
    } else {
      for (int16_t k = 0; k < ge.operandCount; ++k) {
        const int16_t slot = static_cast<int16_t>(ge.firstSlot + k);
        const QSXSlice &o = bring(cb, oc, slot, section);
        const int16_t n = oc->slots[slot].nextSection;
        if (n > section && n < next) next = n;
        if (o.d.hasPositions() && o.d.kind != '0') positions = true;
        if (k == 0) {
          std::memcpy(r.bits, o.bits, QSX_SLICE_BYTES);
          continue;
        }
        switch (letter) {
        case 'K':
        case '+': qsx_slice_and(r.bits, o.bits); break;
        case '|': qsx_slice_or(r.bits, o.bits); break;
        case 'X': qsx_slice_xor(r.bits, o.bits); break;
        case '^':
        case 'L':
          // and not: and-ed with the step's inverted bitmap.
          // Under 'T' and 'V' with positions the positional matcher decides instead.
          if (letter == 'L' && gMatcherBuilt && h.letter != 'L' && oc->wantPositions &&
              o.d.hasPositions())
            break;
          qsx_slice_andnot(r.bits, o.bits);
          break;
        default: qsx_slice_and(r.bits, o.bits); break;
        }
      }
    }
    finishResult(&r, section, positions);
    if (section == 0) {
      out.eval = r;
    } else {
      qsx_slice_or(out.eval.bits, r.bits);
      finishResult(&out.eval, 0, false);
    }
  }
  return next;
}

void qsxsr43_evaluate_operands(Zebsyscb *cb, QSXOperandCommon **common) {
  QSXSearchControl *sc = searchControl(cb);
  QSXExecList *el = sc ? static_cast<QSXExecList *>(sc->executionList) : nullptr;
  g_trace_write(cb, "X04A1", "ZEBSR43 ", 8, kModule, __LINE__, 0);
  if (!el || el->headerCount <= 0) return;
  if (el->headerCount > QSX_EXEC_MAX_HEADERS)
    qsx_eval_abend(cb, "SR430", "X04A3", "H1", 8, kModule, __LINE__);
  if (!*common) {
    void *p = nullptr;
    if (g_eye_get_stor(cb, &p, "OPDCOMMN", 0, sizeof(QSXOperandCommon)) != 0 || !p)
      qsx_eval_abend(cb, "SR430", "X04A3", "S1", 12, kModule, __LINE__);
    *common = new (p) QSXOperandCommon;
  }
  QSXOperandCommon *oc = *common;
  QSXGroupTable &gt = oc->groups;
  gt.rc = 0;
  if (!gMatcherProbed) {
    int16_t probe = 0;
    gMatcherBuilt = qsxsr43e_match_positions(cb, oc, 0, nullptr, &gt, &probe) != nullptr;
    gMatcherProbed = true;
  }
  // The result list.
  const bool final = el->target[QSXPendEntry::kState] == 'R';
  const char *resultName = final ? "QURYOCCL" : "IQRYOCCL";
  const int16_t resultList = static_cast<int16_t>(load_u16le(el->target + QSXPendEntry::kListNumber));
  const uint8_t resultUnit = el->target[QSXPendEntry::kLevel];
  if (!final) gt.rc = static_cast<uint8_t>(datasetControl(cb, 1, "IQRYOCCL"));

  // The slots (invariants 2, 3).
  const int16_t groups = el->headerCount;
  int16_t slot = 0, intermediates = 0;
  bool ownList = false;
  gt.groupCount = groups;
  gt.positionLimit = static_cast<int16_t>(groups + 1);
  for (int16_t g = 1; g <= groups; ++g) {
    const QSXExecHeader &h = el->headers[g - 1];
    QSXGroupEntry &ge = gt.groups[g - 1];
    ge = QSXGroupEntry{};
    ge.header = &h;
    const int16_t n = h.operandCount();
    if (n < 1 || n > QSX_EXEC_MAX_STEPS || slot + n + 1 > QSX_OPERAND_SLOTS)
      qsx_eval_abend(cb, "SR430", "X04A3", "H2", 8, kModule, __LINE__);
    ge.firstSlot = static_cast<int16_t>(slot + 1);
    ge.operandCount = n;
    const int row = qsx_operator_row_of(h.letter);
    const QSXOperatorRow *or_ = row ? qsx_operator_row(row) : nullptr;
    ge.operatorClass = or_ && or_->evalClass ? or_->evalClass : h.letter;
    ge.unitCode = or_ ? or_->unitLevel : 255;
    // An any-order distance group of two words reads the rarer word first: the matcher walks
    // the first operand's occurrences and asks the other only near them (the group's matches do
    // not depend on the order of its two operands).
    const bool rarerFirst = h.letter == 'N' && n == 2 && wordHits(h.steps[1]) < wordHits(h.steps[0]);
    for (int16_t k = 0; k < n; ++k) {
      const QSXExecStep *step = h.steps[rarerFirst ? 1 - k : k];
      if (!step) qsx_eval_abend(cb, "SR430", "X04A3", "H3", 8, kModule, __LINE__);
      QSXOperandSlot &s = oc->slots[++slot];
      fillSlot(cb, s, step, &intermediates, g);
      // A result above the section level (unit 255: an or-node without a unit of its own does
      // not count) ends the section-by-section groups.
      if (s.kind == 'I' && s.subKind == 'I' && s.unitCode > 8 && s.unitCode != 255 &&
          s.group < gt.positionLimit)
        gt.positionLimit = s.group;
      if (s.kind != 0 && s.listNumber == resultList && s.kind == 'I' &&
          ((s.subKind == 'R') == final))
        ownList = true;
    }
  }
  if (intermediates + 1 != groups) qsx_eval_abend(cb, "SR430", "X04A3", "G1", 8, kModule, __LINE__);
  // The query result slot, and which slot carries each group's result.
  // The slot's reader stays with it: a slot that read a word in an earlier list keeps its
  // reader for the next list that reads one there (dropped here, it was lost with its areas).
  QSXOperandSlot &res = oc->slots[++slot];
  void *const reader = res.reader;
  res = QSXOperandSlot{};
  res.reader = reader;
  res.kind = 'R';
  res.subKind = 'R';
  res.listNumber = resultList;
  res.unitCode = resultUnit;
  oc->slotCount = slot;
  oc->highestSlot = slot > oc->highestSlot ? slot : oc->highestSlot;
  gt.resultSlot = slot;
  for (int16_t g = 1; g <= groups; ++g) gt.groups[g - 1].resultSlot = slot;
  for (int16_t i = 1; i < slot; ++i)
    if (oc->slots[i].kind == 'I' && oc->slots[i].subKind == 'I')
      gt.groups[oc->slots[i].group - 1].resultSlot = i;
  if (resultUnit > 8 && resultUnit != 255 && groups < gt.positionLimit) gt.positionLimit = groups;
  // A section group ('P', 'Q') and the groups it reads are combined section by section.
  for (int16_t g = groups; g >= 1; --g)
    if (el->headers[g - 1].isSectionList()) {
      if (gt.positionLimit <= g) gt.positionLimit = static_cast<int16_t>(g + 1);
      break;
    }
  // Readers: words get read streams 1, 2, ... in slot order; a word set (the list's only reader
  // of words) spreads its words over the streams.
  int16_t stream = 0;
  for (int16_t i = 1; i < slot; ++i) {
    QSXOperandSlot &s = oc->slots[i];
    if (s.kind == 'A' || s.kind == 'D' || s.kind == 'W' || (s.kind == 'I' && s.subKind != 'I'))
      qsx_reader_open(cb, &s, s.kind == 'W' ? ++stream : 1);
    else if (s.kind == 'S')
      qsx_reader_open_set(cb, &s, el->wordSet, el->wordSetCount);
  }

  // The slice range of the pass.
  QSXDBAR *d = cb->dbar;
  const int32_t highest = d ? d->updateHighest : -1;
  const int32_t slices = highest < 0 ? 0 : (highest >> 11) + 1;
  const int32_t first = cb->sliceFirst > 0 ? cb->sliceFirst : 0;
  const int32_t end = cb->sliceEnd > 0 && cb->sliceEnd < slices ? cb->sliceEnd : slices;
  // Invariant (6): tuples are read where a group compares them or the result keeps them; the
  // matcher writes its matches only for a result that keeps them, else it only filters.
  const bool keepPositions = d && d->coxUsed == 'Y' && resultNeedsPositions(cb, *el);
  oc->wantPositions = keepPositions || (d && d->coxUsed == 'Y' && groupsNeedPositions(*el));
  qsx_writer_start(cb, oc, resultList, resultName, final ? 'F' : 'I', resultUnit, first, end,
                   ownList);

  int64_t found = 0, second = 0;
  const int16_t limit = gt.positionLimit;
  const bool sectionResult = limit > groups; // the last group is combined section by section
  for (int32_t b = first; b < end; ++b) {
    oc->slice = b;
    std::memset(gt.sliceBits, 0, QSX_SLICE_BYTES);
    std::memset(gt.maskBits, 0xFF, QSX_SLICE_BYTES);
    gt.lastByte = 255; // nothing known of the slice yet: the matcher may visit every byte
    qsx_slice_reset_steps(cb, oc, true);
    QSXSlice &result = oc->slots[gt.resultSlot].eval;
    qsx_slice_clear(&result);
    int64_t matches = 0;
    oc->collectPositions = keepPositions;
    if (limit > 1) {
      oc->cursor = 1;
      while (oc->cursor < QSX_NO_SECTION) {
        int16_t next = qsx_slice_combine(cb, oc, 1, static_cast<int16_t>(limit - 1));
        if (sectionResult) {
          QSXOperandSlot &rs = oc->slots[gt.resultSlot];
          qsx_slice_and(rs.read.bits, gt.maskBits);
          if (rs.read.d.hasPositions() && oc->wantPositions && gMatcherBuilt) {
            int16_t count = keepPositions ? 0 : -1; // -1: filter mode
            (void)qsxsr43e_match_positions(cb, oc, gt.groupCount, gt.groups, &gt, &count);
            if (keepPositions) matches += count;
          }
          finishResult(&rs.read, oc->cursor, rs.read.d.hasPositions());
          // Written when it has documents; an item the matcher wrote and then emptied is
          // withdrawn by the same call.
          uint8_t rc = 4;
          qsxsr43b_write_result_item(cb, &rc, oc, gt.resultSlot, nullptr);
          if (rc > 4) qsx_eval_abend(cb, "SR430", "X04A3", "W3", rc, kModule, __LINE__);
          qsx_slice_or(gt.sliceBits, rs.read.bits);
        }
        oc->cursor = next;
      }
    }
    if (sectionResult) {
      std::memcpy(result.bits, gt.sliceBits, QSX_SLICE_BYTES); // the union of the sections
    } else {
      oc->cursor = 0;
      (void)qsx_slice_combine(cb, oc, limit, groups);
    }
    std::memcpy(gt.sliceBits, result.bits, QSX_SLICE_BYTES);
    finishResult(&result, 0, false);
    gt.lastByte = static_cast<uint8_t>(qsx_slice_last_byte(result.bits) < 0 ? 255 : qsx_slice_last_byte(result.bits));
    if (result.d.kind != '0') {
      oc->cursor = 0;
      uint8_t rc = 0;
      qsxsr43b_write_result_item(cb, &rc, oc, gt.resultSlot, nullptr);
      if (rc > 4) qsx_eval_abend(cb, "SR430", "X04A3", "W2", rc, kModule, __LINE__);
      result.d.lastByte = gt.lastByte;
      found += qsx_slice_count(result); // invariant (4)
    }
    second += matches;
  }
  if (second == 0) second = found;
  // The totals: added to the computed node, copied to the query's result record.
  store_u32le(el->target + QSXPendEntry::kHits,
              load_u32le(el->target + QSXPendEntry::kHits) + static_cast<uint32_t>(found));
  store_u32le(el->target + QSXPendEntry::kHits2,
              load_u32le(el->target + QSXPendEntry::kHits2) + static_cast<uint32_t>(second));
  if (sc && sc->quresult) {
    store_u32le(sc->quresult + QSXQuResult::kFound, static_cast<uint32_t>(found));
    store_u32le(sc->quresult + QSXQuResult::kSecond, static_cast<uint32_t>(second));
  }
  oc->writerState = -1;
  uint8_t rc = 0;
  qsxsr43b_write_result_item(cb, &rc, oc, gt.resultSlot, nullptr);
  if (rc > 4) qsx_eval_abend(cb, "SR430", "X04A3", "W4", rc, kModule, __LINE__);
  // A '|' group's partial result is read for the last time when the pass covered every slice.
  if (end >= slices) {
    for (int16_t g = 0; g < groups; ++g) {
      const QSXExecHeader &h = el->headers[g];
      if (gt.groups[g].operatorClass != '|' || h.isSectionList()) continue;
      for (int16_t k = 0; k < h.count; ++k) {
        const QSXExecStep *step = h.steps[k];
        if (!step || step->kind != 'X') continue;
        int16_t list = static_cast<int16_t>(load_u16le(step->entry + QSXPendEntry::kListNumber));
        if (list == resultList) continue; // rewritten by this evaluation
        uint8_t key[12];
        qsx_list_key(key, list, "IQRYOCCL", 0);
        (void)qsxsd04_release_records(cb, key, 10);
      }
    }
  }
}

void qsxsr43_close_operand_lists(Zebsyscb *cb) {
  (void)datasetControl(cb, 7, "JQRYOCCL");
  (void)datasetControl(cb, 7, "IQRYOCCL");
}

void qsxsr43_release_operand_lists(Zebsyscb *cb, QSXOperandCommon **common) {
  qsxsr43_close_operand_lists(cb);
  QSXOperandCommon *oc = *common;
  if (!oc) return;
  for (int i = 0; i <= QSX_OPERAND_SLOTS; ++i) qsx_reader_free(cb, &oc->slots[i]);
  qsx_writer_free(cb, oc);
  oc->~QSXOperandCommon();
  (void)rel_stor(cb, oc);
  *common = nullptr;
}
