// The n-gram matchers of word terms with letter words (exact and approximate), and the pieces and
// variant cursors they are built from.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ngram/search/vltsearch.h"

// ---- Matchers ------------------------------------------------------------------------------------
// Both append the term's hits in one index part to `set`, document by document and in position
// order within a document, as {document, position, length in characters, weight, 0, term}. `p` is
// the normal part, `x` its X part (null when the part has none: letter words then find nothing).
// When the hits written by the call reach the set's occurrence limit the set's stop flag is raised
// and the matcher ends without error. Every piece, cursor and working set is freed on return,
// also after a failure; hits already added stay in the set.

// Exact occurrences (precision 100, or a letter word touching a mask character).
// Errors: 11/137, 11/138, 11/253, 11/256, 11/257, 11/274, 11/146, 11/147, 11/140-148 (memory),
// 17/139 (a masked word where a mask allowance applies), 17/255, and the storage layer's.
[[nodiscard]] int ExactMix(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set, VLT_STATUS *gsp);
// Approximate occurrences whose similarity reaches the term's precision (1 to 99).
// Errors: 11/165-185 (memory), 17/167 (too many pieces), 16/174 (a vocabulary entry without its
// length record), and the storage layer's.
[[nodiscard]] int AimaiMix(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set, VLT_STATUS *gsp);

// Writes a matcher's hits document by document, keeping the set's occurrence limit.
class VltMixWriter {
public:
  VltMixWriter(VLT_RESSET *set, int32_t term) : set_(set), term_(term) {}
  // 1 added; 0 the limit was reached (stop flag raised, nothing added); -1 failure.
  // Inline for the common case (below the limit, same document, room in the buffer); the rest
  // goes through hitSlow.
  int hit(int32_t doc, int32_t pos, int32_t len, int weight, VLT_STATUS *gsp) {
    if (written_ >= set_->occLimit || (size_ != 0 && doc_ != static_cast<uint32_t>(doc)) || size_ == cap_)
      return hitSlow(doc, pos, len, weight, gsp);
    doc_ = static_cast<uint32_t>(doc);
    plain_ = false;
    put(pos, len, weight);
    return 1;
  }
  // The hits at the `n` positions `pos` of document `doc`, each `len` characters long, as hit()
  // would add them one by one, except that a position equal to the one before it is left out
  // (so is a first position 0). Answers as hit() for the last one written.
  int run(int32_t doc, const int32_t *pos, size_t n, int32_t len, VLT_STATUS *gsp);
  // The same for the positions from 1 on of the current record of cursor `c` (document `doc`),
  // decoded straight into the buffer; the cursor is left at the record's end.
  int drain(int32_t doc, VLT_INDEXFILES *f, VLT_POSTCURSOR *c, int32_t len, VLT_STATUS *gsp);
  // Room for up to `most` hits of document `doc` written by the caller in place (then counted by
  // commit): null when that many could pass the limit (the caller then goes hit by hit) or on
  // failure (vlt_Failed). The hits are the caller's to fill as hit() would (weight and length in
  // range, rule 0, the writer's term).
  VLT_OCC *open(int32_t doc, size_t most, VLT_STATUS *gsp);
  void commit(size_t n) {
    size_ += n;
    written_ += static_cast<int32_t>(n);
  }
  int32_t term() const { return term_; }
  // Writes what is buffered; the first failure or 0.
  [[nodiscard]] int finish(VLT_STATUS *gsp);

private:
  int hitSlow(int32_t doc, int32_t pos, int32_t len, int weight, VLT_STATUS *gsp);
  // Room for `more` hits after those buffered; false on failure (11/138 set).
  bool reserve(size_t more, VLT_STATUS *gsp);
  // Keeps plain_ true only when the run of hits just appended from index `from` on (by run or
  // drain, which leave out repeated positions) has a length and does not start with a repeat of
  // the hit before it.
  void notePlainRun(size_t from, int32_t len) {
    if (len < 1 || (from > 0 && from < size_ && buf_[from - 1].occ_pos == buf_[from].occ_pos &&
                    buf_[from - 1].occ_len == buf_[from].occ_len && buf_[from - 1].occ_weight == buf_[from].occ_weight))
      plain_ = false;
  }
  // Appends a hit of document doc_ (room already there or made by the caller).
  void put(int32_t pos, int32_t len, int weight) {
    // Filled field by field in place: a record built apart and copied as a whole would be read
    // back over its part-written fields, a stall for every hit.
    VLT_OCC &o = buf_[size_++];
    o.occ_doc = doc_;
    o.occ_pos = pos;
    o.occ_len = static_cast<uint16_t>(std::max(0, std::min(len, 0xFFFF)));
    o.occ_weight = static_cast<uint8_t>(std::max(0, std::min(weight, 100)));
    o.occ_rule = 0;
    o.occ_term = term_;
    ++written_;
  }

  VLT_RESSET *set_;
  int32_t term_;
  int32_t written_ = 0;
  uint32_t doc_ = 0;  // the document of the buffered hits
  // The buffered hits: filled past what a vector would allow to be written, so held apart.
  std::unique_ptr<VLT_OCC[]> buf_;
  size_t size_ = 0, cap_ = 0;
  // The buffered hits are known to be in the set's plain form (see VLT_RESSET::docPlain): true
  // while only run and drain filled them, each run with a length and not repeating the hit
  // before it.
  bool plain_ = true;
};

// ---- Pieces: variant cursors ---------------------------------------------------------------------

// One posting cursor of a piece: a key (an n-gram with alternatives, or a vocabulary word).
struct VLT_PIECECURSOR {
  VLT_POSTCURSOR cur;
  int32_t patLen = 0;    // characters of the pattern in the document
  int32_t before = 0;    // characters of the vocabulary word before the match
  int32_t after = 0;     // characters of the vocabulary word after the match
  int16_t weight[3] = {100, 100, 100};  // per character of an n-gram key
  int32_t weightSum = 0;
  int32_t score = 0;     // whole-term word pieces: the word's score
  int32_t entry = -1;    // vocabulary entry of a word cursor
};

// One position of a term and everything that can match there: behaves like the union of its
// cursors' posting lists. Owned object: its vectors hold every cursor and window.
struct VLT_PIECE {
  uint8_t kind = 'N';             // 'Y' letter word, 'N' n-gram piece
  const vlt_uchar *start = nullptr;
  int32_t length = 0;             // bytes in the term; -1 the one-character start piece
  int32_t doc = -1;               // current document
  int32_t pos = -1;               // current position
  uint8_t docEnd = 'N', posEnd = 'N';
  uint8_t chain = 0;
  int32_t cur = -1;               // cursor holding the current position
  int32_t onDoc = 0;              // cursors on the current document (the first of `order`)
  std::vector<VLT_PIECECURSOR> cursors;
  std::vector<int32_t> order;     // the cursors on the current document, by cursor number
  std::vector<int32_t> posOrder;  // cursors of the current document that have a position, by it
  std::vector<int32_t> scratch;
  std::vector<uint64_t> later;    // live cursors past the current document: heap of doc << 32 | cursor
  int32_t longestWeight = 0, longestPattern = 0;
  int32_t termStart = 0, termEnd = 0;  // characters of the term the piece covers
  int32_t overlap = 0;            // characters shared with the piece before it in the term
  uint8_t masked = 'N';
  // AimaiMix.
  uint8_t wordKind = 0;           // word pieces: 0 full word, 1 head, 2 tail
  bool wordStart = false, wordEnd = false;
  bool isX = false;               // a piece of the X part (not opened on the normal part)
  int32_t partnerFirst = -1, partnerLast = -1;  // head/tail partner groups
  int32_t group = -1;
};

// Opens an n-gram piece of `chars` characters at character offset `off` of the term (mode 'A'),
// or the begin-marked single character there (mode 'B'), with every combination of the term's
// alternatives as a key; keys present in the part get a cursor. Then starts the piece.
// Errors: 11/253, 17/255, the storage layer's.
[[nodiscard]] int vlt_OpenPiece(VLT_TERM *t, VLT_PIECE *pc, int off, int chars, VLT_OPENPART *p, int mode,
                                VLT_STATUS *gsp);
// The same for explicit key characters of width `w` (the X part's pieces); `alts` may be null.
[[nodiscard]] int vlt_OpenPieceKeys(VLT_PIECE *pc, const vlt_uchar *chars, int count, int w,
                                   const VLT_ALTENTRY *alts, VLT_OPENPART *p, int mode, VLT_STATUS *gsp);
// Word piece from vocabulary hits {entry, offset, length} of an X-part search: one cursor per
// vocabulary word of the normal part `p` within the allowed characters before and after (no
// limit when `masked`). Then starts the piece. Errors: 11/256, 11/257, 16/174, storage layer's.
[[nodiscard]] int vlt_OpenWordPiece(VLT_PIECE *pc, VLT_RESSET *vocab, VLT_OPENPART *p, int allowBefore,
                                    int allowAfter, bool masked, VLT_STATUS *gsp);
// Stem piece: the vocabulary words of the hits that the term's stemmer accepts as forms of its
// stem (cursor windows at most 8192 bytes). Errors: 11/146, 11/147, storage layer's.
[[nodiscard]] int vlt_OpenStemPiece(VLT_PIECE *pc, VLT_RESSET *vocab, VLT_OPENPART *p, int width, VltStemFn stem,
                                    VLT_STEMWORK *work, VLT_STATUS *gsp);
void vlt_FreePiece(VLT_PIECE *pc);

// Movement: each sets the piece's end flags when nothing is left.
[[nodiscard]] int vlt_PieceStart(VLT_PIECE *pc, VLT_OPENPART *p, VLT_STATUS *gsp);
[[nodiscard]] int vlt_PieceSeekDoc(VLT_PIECE *pc, int32_t doc, VLT_OPENPART *p, VLT_STATUS *gsp);
[[nodiscard]] int vlt_PieceFirstPos(VLT_PIECE *pc, int32_t pos, VLT_OPENPART *p, VLT_STATUS *gsp);
[[nodiscard]] int vlt_PieceSeekPos(VLT_PIECE *pc, int32_t pos, VLT_OPENPART *p, VLT_STATUS *gsp);
// The current cursor (valid while posEnd is 'N').
inline const VLT_PIECECURSOR &vlt_PieceCur(const VLT_PIECE &pc) { return pc.cursors[static_cast<size_t>(pc.cur)]; }

// ---- Vocabulary searches on the X part ------------------------------------------------------------

// One element of a vocabulary key: a literal 2-byte X character, or a mask.
struct VLT_XKEYCHAR {
  uint8_t b[2];
  uint8_t kind;  // 'L' literal, 'O' one-character mask, 'A' any-length mask
};
// Converts term characters of width `w` into X-part characters (width 3 packed into 2 bytes);
// the term's masks become mask elements.
void vlt_ToXChars(const VLT_TERM *t, const vlt_uchar *chars, int count, std::vector<VLT_XKEYCHAR> *out);
// Finds the vocabulary words of the X part that match a key with mask characters; writes
// {entry, offset of the match, length} hits into `out` (at most `limit` entries; more raise its
// stop flag). Errors: 11/140-148, storage layer's.
[[nodiscard]] int vlt_MaskWordSearch(const std::vector<VLT_XKEYCHAR> &key, VLT_OPENPART *x, VLT_RESSET *out,
                                     int32_t limit, VLT_STATUS *gsp);
// True when the term character at `c` is one of the term's mask characters.
bool vlt_IsMaskChar(const VLT_TERM *t, const vlt_uchar *c);
// Exact vocabulary search of literal X characters (the exact or short word search on the X part).
[[nodiscard]] int vlt_VocabExact(const std::vector<VLT_XKEYCHAR> &key, VLT_OPENPART *x, VLT_RESSET *out,
                                 VLT_STATUS *gsp);
// The characters of a vocabulary word (its key, 2-byte characters, markers excluded) at slot
// `slot` of the normal part's directory. Index damage 16/174.
// The key of a 'V' entry with its continuation slots (trailing zero characters of a one-slot key
// dropped, an odd byte dropped).
void vlt_PattKey(const VltPattEntry &e, std::vector<uint8_t> *key);
[[nodiscard]] int vlt_VocabWord(VLT_OPENPART *p, int32_t slot, std::vector<uint8_t> *key, VltPattEntry *e,
                                VLT_STATUS *gsp);

// True when the word-start mark applies to a word of the term beginning at `first`: start option
// 'S', unless the term's Hangul classifier answers 'N' (not Hangul) for that character.
bool vlt_WordStartApplies(const VLT_TERM *t, const VLT_OPENPART *p, const vlt_uchar *first);
// Every (document, position) of the begin-marked character `ch` (with the alternatives `alts` of
// that character, may be null) in the part, sorted; the places where a word starts with it.
[[nodiscard]] int vlt_WordStarts(const vlt_uchar *ch, const VLT_ALTENTRY *alts, VLT_OPENPART *p,
                                 std::vector<std::pair<int32_t, int32_t>> *out, VLT_STATUS *gsp);
// A word without letters with alternative characters or the word-start mark, searched
// approximately like vlt_TermFuzzy over variant cursors; each character scores by the weight of
// the alternative matched, and a chain must start where a word begins when the mark applies.
// Errors: 11/132 to 11/136 (memory) and the pieces'.
[[nodiscard]] int vlt_TermFuzzyVar(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);
// A word without letters with alternative characters or the word-start mark, searched exactly
// through variant cursors (one per combination of alternatives) and, with the start mark, the
// begin-marked first character at the word's first position.
[[nodiscard]] int vlt_TermExactVar(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);

// ---- Choice of the search of a word term ---------------------------------------------------------

// True when the term's word scanner finds a letter word in its text.
bool vlt_TermHasLetters(const VLT_TERM *t);
// Searches one term in one part with its X part (`x` may be null): a word term with a letter word
// goes to ExactMix or AimaiMix (exact for precision 100 or a letter word touching a mask
// character, unless the precision option was not underscored or the term has no masks), every
// other term to vlt_TermSearch.
[[nodiscard]] int vlt_TermSearchMix(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set,
                                    VLT_STATUS *gsp);

// ---- Numeric items ---------------------------------------------------------------------------------

// Documents whose numeric item value lies in the term's range (keys[0] to keys[1], bounds
// included unless their inclusion byte is 'X'), one hit {document, 1, 0} each.
[[nodiscard]] int vlt_TermNumRange(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);
// Documents holding one of the term's values (keyList), one hit each.
[[nodiscard]] int vlt_TermNumSet(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);

// ---- Pair sorter -----------------------------------------------------------------------------------

using VltPair = std::pair<int32_t, int32_t>;

// (document, value) pairs collected in any order, delivered in ascending order with duplicates.
// Owned object: the destructor frees it like vlt_PairSortFree (its run file deleted).
struct VLT_PAIRSORT {
  std::vector<VltPair> mem;
  int64_t limit = 0xFFFFFFF;  // pairs kept in memory before a spill
  std::string dir;            // temporary directory; empty: no spill
  std::string runName;        // the current run file (sorted pairs), empty when none
  std::string extraName;      // a run file being written by a spill
  VLT_WORKFILE runFile;
  bool runOpen = false;
  int64_t runPairs = 0, runAt = 0;
  std::vector<uint8_t> buf;   // read block of the run file
  size_t bufAt = 0, bufLen = 0;
  size_t memAt = 0;
  bool haveRun = false;
  VltPair runCur{0, 0};
  VLT_PAIRSORT() = default;
  VLT_PAIRSORT(const VLT_PAIRSORT &) = delete;
  VLT_PAIRSORT &operator=(const VLT_PAIRSORT &) = delete;
  ~VLT_PAIRSORT();
};
// Starts an empty sorter. With `tempDir` it keeps at most 0x20000 pairs in memory (or
// `memoryPairs` when above 0) and spills to run files "!xxxxxxx.vlt" created exclusively there;
// without, up to 0xFFFFFFF pairs stay in memory.
void vlt_PairSortInit(VLT_PAIRSORT *ps, const char *tempDir, int32_t memoryPairs = 0);
// Errors: 11/370 memory (also a full sorter without a temporary directory), those of the spill.
[[nodiscard]] int vlt_PairSortAdd(VLT_PAIRSORT *ps, int32_t doc, int32_t value, VLT_STATUS *gsp);
// Sorts the array and merges it with the run file into a new run file; the old one is deleted.
// Errors: 3/371, 5/372, 10/373 writing, 3/374, 4/375, 17/376 reading, 8/377 deleting.
[[nodiscard]] int vlt_PairSortSwap(VLT_PAIRSORT *ps, VLT_STATUS *gsp);
// Ends collecting; the pairs can then be read with vlt_PairSortNext.
[[nodiscard]] int vlt_PairSortFinish(VLT_PAIRSORT *ps, VLT_STATUS *gsp);
// The next pair in ascending order; *have false after the last.
[[nodiscard]] int vlt_PairSortNext(VLT_PAIRSORT *ps, VltPair *out, bool *have, VLT_STATUS *gsp);
// Closes and deletes the sorter's run files and frees its memory. Safe on any state.
void vlt_PairSortFree(VLT_PAIRSORT *ps);

// The first word slot of the part at or after slot `from` whose key is not below `key` (the end of
// the word region when none): binary search on single entries down to a window of at most 3276
// entries, read in one piece. Errors 17/363, 17/367, 4/366 and the storage layer's.
[[nodiscard]] int vlt_DirLocate(VLT_OPENPART *p, const uint8_t *key, size_t len, int32_t from, int32_t *out,
                                VLT_STATUS *gsp);
// Adds the pairs of every document of entry `e` to the sorter: (document, 1), or in a blocked part
// (block, offset) of each value.
[[nodiscard]] int vlt_PairSortCollect(VLT_OPENPART *p, const VltPattEntry &e, VLT_PAIRSORT *ps, VLT_STATUS *gsp);
// Finishes the sorter and writes one hit per distinct pair {first, second, 0, 100} within the
// set's occurrence limit.
[[nodiscard]] int vlt_PairSortEmit(VLT_TERM *t, VLT_PAIRSORT *ps, VLT_RESSET *set, VLT_STATUS *gsp);

// ---- Text items ------------------------------------------------------------------------------------

// Values of a character item that match the term's text with its masks (any-length mask 0, one
// character mask 1), inside one value of the item; one hit per match {document, position, length}.
// `x` is the part's X part (null when it has none: letter words then find nothing).
// Errors: 17/301 (a term without slot width and count), 11/302-307, and the searches'.
[[nodiscard]] int vlt_TermTextItem(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set,
                                   VLT_STATUS *gsp);

// A literal piece of a term cut at its mask characters: its first character and length in the
// term's text, and the distance from the end of the piece before (at least, at most).
struct VltTermSeg {
  int32_t first, chars;
  int32_t gapMin, gapMax;
};
// Searches every piece as an exact word term (masks dropped; a letter word cut at a piece's edge
// may go on past it) and writes a hit where the pieces of one document stand in order at their
// distances: from the first piece's position plus `head` to the last piece's end less `tail`.
// Errors: 11/302-307 and the searches'.
[[nodiscard]] int vlt_JoinTermSegments(VLT_TERM *t, const std::vector<vlt_uchar> &text,
                                       const std::vector<VltTermSeg> &segs, int32_t head, int32_t tail,
                                       VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set, VLT_STATUS *gsp);

// Joins sorted lists on a shared key: moves the cursors `at` to the next key that every list holds,
// sets `range[k]` to that key's entries in list k and moves the cursors past them. Returns false
// when a list runs out first. `keyOf` gives an entry's key; every list is sorted by it.
template <class Entry, class KeyOf>
bool vlt_NextCommonGroup(const std::vector<std::vector<Entry>> &lists, std::vector<size_t> &at,
                         std::vector<std::pair<size_t, size_t>> &range, KeyOf keyOf) {
  for (;;) {
    int32_t key = -1;
    bool same = true;
    for (size_t k = 0; k < lists.size(); ++k) {
      if (at[k] >= lists[k].size()) return false;
      int32_t v = keyOf(lists[k][at[k]]);
      if (key >= 0 && v != key) same = false;
      key = std::max(key, v);
    }
    if (same) break;
    for (size_t k = 0; k < lists.size(); ++k)
      while (at[k] < lists[k].size() && keyOf(lists[k][at[k]]) < key) ++at[k];
  }
  for (size_t k = 0; k < lists.size(); ++k) {
    size_t e = at[k];
    int32_t key = keyOf(lists[k][at[k]]);
    while (e < lists[k].size() && keyOf(lists[k][e]) == key) ++e;
    range[k] = {at[k], e};
    at[k] = e;
  }
  return true;
}
