// qsxsr43e: positional matching.
//
// Purpose: for the documents that the bitmap stage left in a slice and section, decides whether
// the operands of the query's positional groups occur close enough to each other (within a
// number of words in order or in any order, in one sentence or paragraph, in certain sections),
// drops every document without a match from the query result bitmap, counts the matches and, in
// writing mode, hands every match to the result writer so that the query occurrence list keeps
// the positions of the hits.
//
// Design: documents are visited in ascending order; per document a target tuple walks forward.
// Each group whose result bitmap holds the document is matched at or after the target; its match
// is stored as the tuple of its result slot (a later group reads that slot as an intermediate
// operand), and the smallest next start of the groups, masked by the query result's compare mask
// and moved on by its step, becomes the next target. A result tuple in the document that differs
// from the previous written one is a match.
//
// Invariants:
//   (1) The target only moves forward: a step that would not advance it moves to the next
//       document, so every document's walk ends.
//   (2) Operands are read monotonically within a candidate; a failed candidate restarts one
//       position after the first operand's occurrence, so every combination of occurrences is
//       visited in ascending order. An in-order group whose second operand failed restarts
//       further on, where that operand's occurrence can still be reached: at its unit when it
//       lay in a later unit, else at its reach less the distance limit (every first-operand
//       occurrence before that finds the same second-operand occurrence first and fails too), so
//       the walk goes by the rarer operand's occurrences. An any-order group whose second
//       operand lay in a later unit restarts at that unit too (no unit between holds it).
//   (3) With unit code 2 the flag byte of every tuple read is cut to its low four bits; a group
//       of unit code above 2 leaves its result tuple with flag 0.
//   (4) 'T' and 'V' stop at the first match of a document; so does every group in filter mode,
//       where a document's first match already keeps its bit and nothing is written.
//   (5) A source answers the first tuple at or after the place asked, so the answer it gave for
//       a place stands for every later place up to that answer: such a request is served without
//       a read (an operand that another operand has overtaken is not read again).
//   (6) The tuples a source keeps in hand behind its last answer answer the later requests
//       that they reach without asking the source (the same answers, without a call); a request
//       beyond the last of them, or below the first, asks the source.
//   (7) A lone or-group (unit code 255, no group result among its operands) matches every place
//       at which any operand occurs, once, with flag 0 and the other fields of the first operand
//       there: its operands are merged place by place, which gives the walk's matches in the
//       walk's order without its per-place visit of every group and operand.
//   (8) Distances (unit code 2) are differences of unit values, and two places are in one
//       sentence when their stretches are one or joined where a long sentence was cut
//       (engine/kernel/wordplace.h); an occurrence without a place never satisfies a group that
//       asks for a word distance, a sentence or a paragraph.
#include "engine/search/posmatch.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/wordplace.h"

namespace {

QSXMatchTuple endTuple() {
  QSXMatchTuple t;
  t.document = QSX_TUPLE_END;
  return t;
}

QSXMatchTuple at(int16_t document, uint32_t unit) {
  QSXMatchTuple t;
  t.document = document;
  t.setUnit(unit);
  return t;
}

// The position one word after t (the next document when the unit value cannot grow).
QSXMatchTuple after(const QSXMatchTuple &t) {
  if (t.unit() == 0xFFFFFFFFu) return at(static_cast<int16_t>(t.document + 1), 0);
  return at(t.document, t.unit() + 1);
}

bool sameUnit(const QSXMatchTuple &a, const QSXMatchTuple &b, uint32_t mask) {
  return ((a.unit() ^ b.unit()) & mask) == 0;
}

// Invariant (8): two places of one document in one sentence.
bool oneSentence(const QSXMatchTuple &a, const QSXMatchTuple &b) {
  return b.before(a) ? qsx_places_joined(b.unit(), a.unit()) : qsx_places_joined(a.unit(), b.unit());
}

// The first place that can be in one sentence with t: the joinable end of the stretch before
// t's when t lies at the start of its own, else the start of t's stretch.
uint32_t sentenceReach(const QSXMatchTuple &t) {
  const uint32_t stretch = t.unit() >> 8;
  if (t.word < kQSXJoinSpan && stretch > 0) return (stretch - 1) << 8 | (256 - kQSXJoinSpan);
  return stretch << 8;
}

bool unplaced(const QSXMatchTuple &t) { return qsx_place_unplaced(t.paragraph); }

class Matcher {
public:
  Matcher(QSXMatchSource &source, const std::vector<QSXMatchGroup> &groups)
      : src_(source), groups_(groups) {
    int16_t top = 0;
    for (const QSXMatchGroup &g : groups)
      top = std::max<int16_t>(top, std::max<int16_t>(g.resultSlot, static_cast<int16_t>(g.firstSlot + g.count)));
    tuples_.assign(static_cast<size_t>(top) + 1, QSXMatchTuple());
    asked_.assign(tuples_.size(), QSXMatchTuple());
    known_.assign(tuples_.size(), 0);
    inter_.assign(tuples_.size(), 0);
    hand_.assign(tuples_.size(), Hand());
    for (size_t s = 0; s < tuples_.size(); ++s) inter_[s] = source.intermediate(static_cast<int16_t>(s)) ? 1 : 0;
  }

  int run(int lastByte, bool writing, int16_t *counter, bool filter);

private:
  // Writing mode's hand-over of one match; false when the write failed.
  bool emit(int16_t rs, const QSXMatchTuple &r, bool writing, QSXMatchTuple *written) {
    if (writing) {
      QSXMatchTuple base = *written;
      if (base.document < 0) base.document = 0;
      if (src_.write(rs, r, base) != 0) return false;
    }
    *written = r;
    return true;
  }
  // The matches of a lone or-group in the current document (invariant (6)); -1 after a failed
  // write.
  int32_t unionOf(const QSXMatchGroup &g, bool writing, QSXMatchTuple *written);

private:
  QSXMatchTuple &slot(int16_t s) { return tuples_[static_cast<size_t>(s)]; }
  // Sets the tuple of a group's result slot (never read from the source again).
  void setResult(int16_t s, const QSXMatchTuple &t) {
    slot(s) = t;
    known_[static_cast<size_t>(s)] = 0;
  }
  // The first tuple of slot s at or after `from` in the current document. Invariant (5): the
  // source is asked again only when `from` lies below the place asked last or beyond the answer.
  QSXMatchTuple get(int16_t s, const QSXMatchTuple &from, uint8_t unitCode) {
    if (s < 0 || static_cast<size_t>(s) >= tuples_.size()) return endTuple();
    const size_t i = static_cast<size_t>(s);
    if (inter_[i]) {
      const QSXMatchTuple t = tuples_[i];
      if (t.document == doc_ && !t.before(from)) return t;
      return endTuple();
    }
    if (known_[i] && !from.before(asked_[i]) && !tuples_[i].before(from)) return tuples_[i];
    Hand &h = hand_[i];
    QSXMatchTuple t;
    if (h.count > 0 && known_[i] && !from.before(asked_[i])) { // invariant (6)
      const uint64_t key = uint64_t(uint16_t(from.document) ^ 0x8000u) << 32 | from.unit();
      int32_t k = h.at;
      if (k < h.count && entryKey(h.entries + 8 * (h.count - 1)) < key) k = h.count; // all below
      while (k < h.count && entryKey(h.entries + 8 * k) < key) ++k;
      h.at = k;
      if (k < h.count) {
        t = entryTuple(h.entries + 8 * k);
        if (unitCode == 2) t.flag &= 0x0F; // invariant (3)
        tuples_[i] = t;
        asked_[i] = from;
        return t;
      }
    }
    t = src_.read(s, from);
    h.count = src_.inHand(s, &h.entries);
    h.at = 0;
    if (unitCode == 2) t.flag &= 0x0F; // invariant (3)
    tuples_[i] = t;
    asked_[i] = from;
    known_[i] = 1;
    return t;
  }
  // An in-hand entry's place as one number, ascending in tuple order (the document signed).
  static uint64_t entryKey(const uint8_t *p) {
    return uint64_t(uint16_t(p[0] | p[1] << 8) ^ 0x8000u) << 32 |
           (uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24);
  }
  static QSXMatchTuple entryTuple(const uint8_t *p) {
    QSXMatchTuple t;
    t.document = static_cast<int16_t>(p[0] | p[1] << 8);
    t.word = p[2];
    t.sentence = p[3];
    t.paragraph = static_cast<uint16_t>(p[4] | p[5] << 8);
    t.flag = p[6];
    t.spare = p[7];
    return t;
  }
  void matchGroup(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                  QSXMatchTuple *next);
  void matchDistance(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                     QSXMatchTuple *next);
  void matchTogether(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                     QSXMatchTuple *next);
  void matchAny(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                QSXMatchTuple *next);
  void matchExcept(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                   QSXMatchTuple *next);
  void matchSection(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                    QSXMatchTuple *next);

  QSXMatchSource &src_;
  const std::vector<QSXMatchGroup> &groups_;
  std::vector<QSXMatchTuple> tuples_;
  std::vector<QSXMatchTuple> asked_;  // the place each operand slot was last read at
  std::vector<uint8_t> known_;        // 1: tuples_ holds the source's answer for asked_
  std::vector<uint8_t> inter_;        // 1: the slot carries a group result
  struct Hand {                       // the source's tuples in hand behind its last answer
    const uint8_t *entries = nullptr;
    int32_t count = 0;
    int32_t at = 0;                   // the entry answered last
  };
  std::vector<Hand> hand_;
  std::vector<QSXMatchTuple> ops_;
  int16_t doc_ = 0;
};

// Distance groups 'A' (in order) and 'N' (any order).
void Matcher::matchDistance(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                            QSXMatchTuple *next) {
  const QSXUnitRule rule = qsx_unit_rule(g.unitCode);
  const int64_t limit = static_cast<int64_t>(g.parameter) + 1;
  auto reach = [&](const QSXMatchTuple &t) { return rule.measured ? static_cast<int64_t>(t.flag) : 0; };
  // Invariant (8): measured groups count words over unit values and sentences over stretches.
  auto place = [&](const QSXMatchTuple &t) { return rule.measured ? int64_t{t.unit()} : int64_t{t.word}; };
  auto together = [&](const QSXMatchTuple &a, const QSXMatchTuple &b) {
    return rule.measured ? oneSentence(a, b) : sameUnit(a, b, rule.equality);
  };
  auto unitStart = [&](const QSXMatchTuple &t) { return rule.measured ? sentenceReach(t) : t.unit() & rule.equality; };
  if (ops_.size() < static_cast<size_t>(g.count)) ops_.resize(static_cast<size_t>(g.count));
  QSXMatchTuple start = target;
  for (;;) {
    const QSXMatchTuple t0 = get(g.firstSlot, start, g.unitCode);
    if (t0.document != doc_ || unplaced(t0)) { // no placed occurrence follows an unplaced one
      *next = t0.document > doc_ ? t0 : endTuple();
      return;
    }
    ops_[0] = t0;
    bool failed = false;
    QSXMatchTuple jump = endTuple(); // where a failed candidate may restart (invariant 2)
    for (int16_t k = 1; k < g.count && !failed; ++k) {
      const QSXMatchTuple prev = ops_[static_cast<size_t>(k - 1)];
      QSXMatchTuple from = g.letter == 'A' ? prev : at(doc_, unitStart(prev));
      for (;;) {
        const QSXMatchTuple tk = get(static_cast<int16_t>(g.firstSlot + k), from, g.unitCode);
        if (tk.document != doc_ || unplaced(tk)) { // no further placed occurrence in the document
          *next = endTuple();
          return;
        }
        if (!together(tk, prev)) {
          failed = true;
          // The second operand's first occurrence from the first's unit on lies in a later unit:
          // no unit before that one holds it, in either order.
          if (k == 1) jump = at(doc_, unitStart(tk));
          break;
        }
        const int64_t forward = place(tk) - reach(tk) - place(prev);
        if (g.letter == 'A') {
          // In order means behind: an occurrence at the previous operand's place (the same word
          // read by two operands, "content content") or reaching back onto it is passed over.
          if (forward < 1) {
            from = after(tk);
            continue;
          }
          if (forward > limit) {
            failed = true;
            if (k == 1) {
              const int64_t first = place(tk) - reach(tk) - limit;
              jump = at(doc_, rule.measured ? static_cast<uint32_t>(std::max<int64_t>(first, 0))
                                            : (tk.unit() & ~0xFFu) | static_cast<uint32_t>(std::max<int64_t>(first, 0)));
            }
          } else {
            ops_[static_cast<size_t>(k)] = tk;
          }
          break;
        }
        const int64_t backward = place(prev) - reach(prev) - place(tk);
        int64_t distance = std::max(forward, backward);
        if ((backward < 0 && place(tk) < place(prev)) || (forward < 0 && place(prev) < place(tk))) distance = 1;
        if (distance <= limit && !(distance == 0 && reach(prev) + reach(tk) == 0)) {
          ops_[static_cast<size_t>(k)] = tk;
          break;
        }
        if (forward > limit) { // beyond the window behind the previous operand
          failed = true;
          break;
        }
        from = after(tk);
      }
    }
    if (failed) { // invariant (2)
      start = after(t0);
      if (jump.document == doc_ && start.before(jump)) start = jump;
      continue;
    }
    QSXMatchTuple hi = ops_[0], lo = ops_[0];
    for (int16_t k = 1; k < g.count; ++k) {
      const QSXMatchTuple &t = ops_[static_cast<size_t>(k)];
      if (hi.before(t)) hi = t;
      if (t.before(lo)) lo = t;
    }
    *match = hi;
    if (together(hi, lo)) {
      const int64_t span = place(hi) - place(lo) + int64_t{lo.flag};
      match->flag = static_cast<uint8_t>(span > 255 || span < 0 ? 0 : span);
    }
    *next = lo;
    return;
  }
}

// An or-group: every occurrence of any operand is an occurrence of the group, so the match is the
// first occurrence of any operand at or after the target.
void Matcher::matchAny(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                       QSXMatchTuple *next) {
  QSXMatchTuple lo = endTuple();
  for (int16_t k = 0; k < g.count; ++k) {
    const QSXMatchTuple tk = get(static_cast<int16_t>(g.firstSlot + k), target, g.unitCode);
    if (tk.document == doc_ && tk.before(lo)) lo = tk;
  }
  if (lo.document != doc_) return;
  *match = lo;
  *next = lo;
}

// Other operator groups: all operands in the document and, below unit code 8, in one unit.
void Matcher::matchTogether(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                            QSXMatchTuple *next) {
  const uint32_t eq = g.unitCode < 8 ? qsx_unit_rule(g.unitCode).equality : 0;
  QSXMatchTuple start = target;
  for (;;) {
    const QSXMatchTuple t0 = get(g.firstSlot, start, g.unitCode);
    if (t0.document != doc_ || (eq != 0 && unplaced(t0))) { // invariant (8)
      *next = t0.document > doc_ ? t0 : endTuple();
      return;
    }
    QSXMatchTuple lo = t0;
    bool restart = false;
    for (int16_t k = 1; k < g.count; ++k) {
      const QSXMatchTuple tk = get(static_cast<int16_t>(g.firstSlot + k), at(doc_, t0.unit() & eq), g.unitCode);
      if (tk.document != doc_ || (eq != 0 && unplaced(tk))) {
        *next = endTuple();
        return;
      }
      if (!sameUnit(tk, t0, eq)) { // every operand must reach the later unit
        start = at(doc_, tk.unit() & eq);
        restart = true;
        break;
      }
      if (tk.before(lo)) lo = tk;
    }
    if (restart) continue;
    *match = lo;
    *next = lo;
    return;
  }
}

// The positional and-not groups 'L', 'T', 'V': an occurrence of the first operand with no later
// operand in its unit.
void Matcher::matchExcept(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                          QSXMatchTuple *next) {
  const uint32_t eq = g.unitCode < 8 ? qsx_unit_rule(g.unitCode).equality : 0;
  QSXMatchTuple start = target;
  for (;;) {
    const QSXMatchTuple o = get(g.firstSlot, start, g.unitCode);
    if (o.document != doc_ || (eq != 0 && unplaced(o))) { // invariant (8)
      *next = o.document > doc_ ? o : endTuple();
      return;
    }
    bool cancelled = false;
    for (int16_t k = 1; k < g.count && !cancelled; ++k) {
      const QSXMatchTuple tk = get(static_cast<int16_t>(g.firstSlot + k), at(doc_, o.unit() & eq), g.unitCode);
      cancelled = tk.document == doc_ && sameUnit(tk, o, eq);
    }
    if (!cancelled) {
      *match = o;
      *next = o;
      return;
    }
    // The search resumes in the next unit; without a unit every occurrence is cancelled.
    const uint32_t last = o.unit() | ~eq;
    if (eq == 0 || last == 0xFFFFFFFFu) {
      *next = endTuple();
      return;
    }
    start = at(doc_, last + 1);
  }
}

// Section groups: 'P' matches inside a listed section, 'Q' outside all of them.
void Matcher::matchSection(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                           QSXMatchTuple *next) {
  *next = endTuple();
  uint32_t c1 = 0, c2 = 0;
  bool inside = false;
  if (src_.sectionInterval(src_.currentSection(), &c1, &c2)) {
    for (uint16_t id : g.sections) {
      uint32_t s1 = 0, s2 = 0;
      if (src_.sectionInterval(id, &s1, &s2) && s1 <= c1 && s2 >= c2) inside = true;
    }
  }
  if ((g.letter == 'P') != inside) return;
  if (g.count < 1) return;
  if (src_.intermediate(g.firstSlot)) {
    // The result of an earlier group (an or-group under the restriction): that group has just
    // been matched at the target, so its tuple is the operand's first occurrence there. One that
    // fails the flag test hands the walk on past it.
    const QSXMatchTuple o = get(g.firstSlot, target, g.unitCode);
    if (o.document != doc_) return;
    if ((o.flag & g.parameter) == g.parameter) *match = o;
    *next = o;
    return;
  }
  QSXMatchTuple from = target;
  for (;;) {
    const QSXMatchTuple o = get(g.firstSlot, from, g.unitCode);
    if (o.document != doc_) return;
    if ((o.flag & g.parameter) == g.parameter) {
      *match = o;
      *next = o;
      return;
    }
    from = after(o);
  }
}

void Matcher::matchGroup(const QSXMatchGroup &g, const QSXMatchTuple &target, QSXMatchTuple *match,
                         QSXMatchTuple *next) {
  *match = QSXMatchTuple();
  *next = endTuple();
  switch (g.letter) {
  case 'P':
  case 'Q': matchSection(g, target, match, next); break;
  case 'A':
  case 'N': matchDistance(g, target, match, next); break;
  case 'L':
  case 'T':
  case 'V': matchExcept(g, target, match, next); break;
  case '|': matchAny(g, target, match, next); break;
  default: matchTogether(g, target, match, next); break;
  }
  if (match->document == doc_ && g.unitCode > 2 && g.letter != 'A' && g.letter != 'N') match->flag = 0;
}

int32_t Matcher::unionOf(const QSXMatchGroup &g, bool writing, QSXMatchTuple *written) {
  QSXMatchTuple *cur = ops_.data();
  const QSXMatchTuple start = at(doc_, 0);
  for (int16_t k = 0; k < g.count; ++k) cur[k] = get(static_cast<int16_t>(g.firstSlot + k), start, g.unitCode);
  int32_t matches = 0;
  for (;;) {
    int16_t m = -1;
    for (int16_t k = 0; k < g.count; ++k)
      if (cur[k].document == doc_ && (m < 0 || cur[k].before(cur[m]))) m = k;
    if (m < 0) return matches;
    QSXMatchTuple r = cur[m];
    r.flag = 0;
    ++matches;
    if (!emit(g.resultSlot, r, writing, written)) return -1;
    const QSXMatchTuple from = after(r);
    for (int16_t k = 0; k < g.count; ++k)
      if (cur[k].document == doc_ && cur[k].samePlace(r))
        cur[k] = get(static_cast<int16_t>(g.firstSlot + k), from, g.unitCode);
  }
}

int Matcher::run(int lastByte, bool writing, int16_t *counter, bool filter) {
  if (groups_.empty()) return 4;
  const QSXMatchGroup &last = groups_.back();
  const int16_t rs = last.resultSlot;
  const QSXUnitRule rule = qsx_unit_rule(last.unitCode);
  const bool oneMatch = filter || last.letter == 'T' || last.letter == 'V'; // invariant (4)
  if (lastByte > 255) lastByte = 255;
  uint8_t copy[256] = {};
  uint8_t *result = src_.bitmap(rs);
  if (lastByte >= 0) std::memcpy(copy, result, static_cast<size_t>(lastByte) + 1);
  std::vector<const uint8_t *> maps(groups_.size());
  for (size_t i = 0; i < groups_.size(); ++i) maps[i] = src_.bitmap(groups_[i].resultSlot);
  QSXMatchTuple written; // the previous written tuple: document -1, all else 0
  int32_t total = 0;
  // Invariant (7): a lone or-group of read operands, every place its own match.
  bool lone = groups_.size() == 1 && last.letter == '|' && last.unitCode == 255 && last.count > 0;
  for (int16_t k = 0; lone && k < last.count; ++k) {
    const int16_t s = static_cast<int16_t>(last.firstSlot + k);
    lone = s >= 0 && static_cast<size_t>(s) < tuples_.size() && !inter_[static_cast<size_t>(s)];
  }
  if (lone) ops_.assign(static_cast<size_t>(last.count), QSXMatchTuple());
  for (int j = 0; j <= lastByte; ++j) {
    for (int k = 0; k < 8 && copy[j]; ++k) {
      if (!(copy[j] & (0x80 >> k))) continue;
      doc_ = static_cast<int16_t>(8 * j + k);
      setResult(rs, QSXMatchTuple());
      QSXMatchTuple target = at(doc_, 0);
      int32_t matches = 0;
      if (lone) {
        matches = unionOf(last, writing, &written);
        if (matches < 0) return 8;
        target = endTuple();
      }
      while (target.document == doc_) {
        QSXMatchTuple best = endTuple();
        for (size_t i = 0; i < groups_.size(); ++i) {
          const QSXMatchGroup &g = groups_[i];
          const uint8_t *bm = maps[i];
          if (!(bm[doc_ >> 3] & (0x80 >> (doc_ & 7)))) continue;
          setResult(g.resultSlot, QSXMatchTuple());
          QSXMatchTuple match, next;
          matchGroup(g, target, &match, &next);
          setResult(g.resultSlot, match);
          if (next.before(best)) best = next;
        }
        QSXMatchTuple moved = best;
        if (best.document == doc_) {
          const uint64_t u = (best.unit() & rule.compare) + uint64_t(rule.step);
          moved = rule.step == 0 || u > 0xFFFFFFFFu ? at(static_cast<int16_t>(doc_ + 1), 0)
                                                     : at(doc_, static_cast<uint32_t>(u));
        }
        if (!target.before(moved)) moved = at(static_cast<int16_t>(doc_ + 1), 0); // invariant (1)
        target = moved;
        const QSXMatchTuple r = slot(rs);
        if (r.document == doc_ &&
            !(written.document == r.document && written.unit() == (r.unit() & rule.compare))) {
          ++matches;
          if (!emit(rs, r, writing, &written)) return 8;
          written.setUnit(r.unit() & rule.compare);
          if (oneMatch) break;
        }
      }
      if (matches == 0) result[doc_ >> 3] &= static_cast<uint8_t>(~(0x80 >> (doc_ & 7)));
      total += matches;
    }
  }
  const int32_t sum = int32_t(*counter) + total;
  *counter = static_cast<int16_t>(std::min<int32_t>(sum, 0x7FFF));
  for (int j = 0; j < 256; ++j)
    if (result[j]) return 0;
  return 4;
}

} // namespace

QSXUnitRule qsx_unit_rule(uint8_t unitCode) {
  switch (unitCode) {
  case 2: return {0xFFFFFFFFu, 0xFFFFFF00u, 1, true};
  case 4: return {0xFFFFFF00u, 0xFFFFFF00u, 256, false};
  case 6: return {0xFFFF0000u, 0xFFFF0000u, 65536, false};
  case 255: return {0xFFFFFFFFu, 0, 1, false};
  default: return {0, 0, 0, false};
  }
}

int qsxsr43e_match(QSXMatchSource &source, const std::vector<QSXMatchGroup> &groups, int lastByte,
                   bool writing, int16_t *counter, bool filter) {
  Matcher m(source, groups);
  return m.run(lastByte, writing, counter, filter && !writing);
}
