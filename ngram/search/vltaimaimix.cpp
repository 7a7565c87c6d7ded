// Approximate matcher of word terms with letter words (AimaiMix).
//
// Design, for a term of c characters (the characters of all its runs) and precision P:
//   1. Pieces: each letter word is cut into X n-grams of the X part's length q, one starting at
//      every character (one short piece for a word shorter than q); each full X n-gram is also
//      looked up with its last two characters swapped (an adjacent transposition). Runs of other
//      characters become n-gram pieces of the normal part, one starting at every character.
//   2. Candidates: for each letter word (its span of s characters) the vocabulary words of the X
//      part are chained from the word's X n-grams (credit 4 per matched character, a gap of at
//      most 2 characters charged 2 per character, an overlap in the term but not in the word
//      charged 1 per character). Required share R = (s x 100 + c x (P - 100)) / s, at least
//      min(P, 50); a match must begin within the first d = s - ceil(s x R / 100) characters and
//      end within the last d. Beginning at the span's start: full word (share >= R) or head
//      (below, words of several pieces only); beginning later: tail. Words shorter than q, and
//      the first and last q - 1 characters of longer words, are also looked up whole (partial
//      words). The vocabulary word's length comes from the X part's special slot 0.
//   3. Word pieces: candidates grouped by (term start, term end, kind); a full word covering the
//      whole term is the whole-term piece, whose hits score the candidate's weight / c. Heads
//      keep the tails of the same word that start at or after their end, and the reverse; a head
//      or tail without a partner is dropped.
//   4. Join: with t = c x P, m = c - ceil(t / 100) characters may be missing. A document is
//      looked at only when the pieces present cover at least t / 100 characters; its piece
//      occurrences are chained in position order under the fuzzy join constants A = 3, B = 9,
//      K = 54 (gap penalties 18 after an n-gram piece and 6 after a word piece, overlap penalty
//      9, at 100 per character); a chain whose weight reaches t scores
//      (sum x K - penalty) x 100 / (c x 5400).
// Spans read from the vocabulary are counted: more than the set's expansion limit (at least 1000)
// raise its stop flag and the term gives no hits, so the work stays bounded by the limit.
// Invariants: (1) hits go out in ascending (document, position) order; a hit that lies in the
// same document as the previous one, does not end after it and does not score higher is not
// written; (2) the hits written never pass the set's occurrence limit; (3) every piece, cursor
// and table is owned by this call and freed on every path.
// Errors: 11/165, 11/166, 11/168-172, 11/175-179, 11/184, 11/185 (memory), 17/167 (more than
// three pieces per term character), 16/174 (a vocabulary entry without its length record), and
// those of the pieces and the storage layer.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>

#include "ngram/search/vltmix.h"
#include "ngram/text/vltchar.h"

namespace {

enum { kA = 3, kB = 9, kK = 54, kCandStep = 1024 };

struct Word {
  int32_t off;    // first character in the term's character count
  int32_t chars;
  std::vector<VLT_XKEYCHAR> x;  // the word in X characters
};

struct NRun {
  int32_t off, chars;
  const vlt_uchar *text;
  int32_t termOff;  // offset in the term text (alternatives)
};

struct Cand {
  uint8_t dropped;
  uint8_t kind;  // 0 full word, 1 head, 2 tail
  int32_t entry;
  int32_t after;
  int32_t tStart, tEnd;
  int32_t weight;
  int32_t word;
};

struct XOcc {
  int32_t entry, pos, toff;
};

int32_t ceilDiv(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

// The lengths of the vocabulary words (X special slot 0: one position, length + 2, per entry).
int vocabLength(VLT_OPENPART *x, VLT_POSTCURSOR *c, int32_t entry, int32_t *len, VLT_STATUS *gsp) {
  if (c->doc > entry) {
    if (vlt_PostCurOpen(&x->files, c, x->hdr.special[0], 0, gsp) != 0) return gsp->retcode;
  }
  if (vlt_PostCurSeekDoc(&x->files, c, entry, gsp) != 0) return gsp->retcode;
  if (c->end || c->doc != entry) return vlt_SetError(gsp, 16, 174);
  if (c->count == 0) {
    int r = vlt_PostCurReadOne(&x->files, c, false, gsp);
    if (r < 0) return gsp->retcode;
    if (r == 0) return vlt_SetError(gsp, 16, 174);
  }
  *len = static_cast<int32_t>(c->value) - 2;
  if (*len < 0) return vlt_SetError(gsp, 16, 174);
  return 0;
}

// Reads every occurrence of an X key into `out` with the given term offset.
int readKey(VLT_OPENPART *x, const uint8_t *key, int32_t toff, std::vector<XOcc> *out, VLT_STATUS *gsp) {
  VltPattEntry e;
  int32_t number = -1;
  if (vlt_FindPattern(key, x, &e, &number, gsp) != 0) return gsp->retcode;
  if (number < 0 || e.kind == 0 || e.kind == 'C' || std::memcmp(e.key, key, static_cast<size_t>(x->keyLen)) != 0)
    return 0;
  VLT_POSTCURSOR c;
  if (vlt_PostCurOpen(&x->files, &c, e, 0, gsp) != 0) return gsp->retcode;
  for (;;) {
    if (vlt_PostCurSeekDoc(&x->files, &c, c.doc + 1, gsp) != 0) return gsp->retcode;
    if (c.end) return 0;
    int r;
    while ((r = vlt_PostCurReadOne(&x->files, &c, false, gsp)) == 1) {
      try {
        out->push_back({c.doc, static_cast<int32_t>(c.value), toff});
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp, 11, 172);
      }
    }
    if (r < 0) return gsp->retcode;
  }
}

struct POcc {
  int32_t pos;
  int32_t piece;
  int32_t cursor;
};

struct Hit {
  int32_t pos, len, score;
};

class Aimai {
public:
  Aimai(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set, VLT_STATUS *gsp)
      : t_(t), p_(p), x_(x), set_(set), gsp_(gsp), out_(set, t->termNumber) {}
  ~Aimai() {
    for (VLT_PIECE &pc : pieces_) vlt_FreePiece(&pc);
    for (VLT_PIECE &pc : startPieces_) vlt_FreePiece(&pc);
    vlt_FreePiece(&whole_);
  }
  int run();

private:
  int segment();
  int wordCandidates(size_t wi, size_t wj);
  int spanKey(const uint8_t *key, int32_t *index);
  int partialWord(size_t wi, int32_t from, int32_t count, uint8_t kind);
  int addCand(const Cand &c);
  int buildPieces();
  int join();
  int doc(int32_t d);
  int atWordStart(size_t piece, int32_t d, int32_t pos, bool *yes);

  VLT_TERM *t_;
  VLT_OPENPART *p_, *x_;
  VLT_RESSET *set_;
  VLT_STATUS *gsp_;
  VltMixWriter out_;
  int32_t c_ = 0, P_ = 0, q_ = 0;
  std::vector<Word> words_;
  std::vector<NRun> runs_;
  std::vector<Cand> cands_;
  std::vector<VLT_PIECE> pieces_;
  VLT_PIECE whole_;
  bool haveWhole_ = false;
  std::vector<bool> real_;  // per piece: a piece of the join (not a placeholder)
  std::vector<uint8_t> used_;       // per piece: taken by the chain being built
  std::vector<uint8_t> covered_;    // per term character: covered by a piece of the document
  std::vector<int32_t> usedList_;   // the pieces set in used_
  // Start option: per piece the index of its begin-marked first character in startPieces_, -1
  // when the piece need not begin where a word begins.
  std::vector<int32_t> startOf_;
  std::vector<VLT_PIECE> startPieces_;
  // Per word piece: the least and greatest term start of its partner pieces.
  std::vector<int32_t> partnerLo_, partnerHi_;
  VLT_POSTCURSOR lenCur_;
  bool lenOpen_ = false;
  // The X keys read for the spans of this term, each once: a repeated word or n-gram (the spans
  // of a long term share most of theirs) costs no second read of its occurrences.
  struct KeyOccs {
    std::vector<std::pair<int32_t, int32_t>> occ;  // (entry, position), in entry then position order
    std::vector<int32_t> starters;                 // entries whose first position is 2
    std::vector<int32_t> low;                      // entries whose first position is below 2
  };
  std::map<uint64_t, int32_t> keyIndex_;
  std::vector<KeyOccs> keys_;
  // Per document, kept across documents so a document costs no allocation: the pieces in
  // (term start, piece) order, the occurrences as read and in position order, the runs of
  // positions, the distribution counts and the hits.
  std::vector<int32_t> order_;
  // Per piece: the earlier piece (in `order_`) over the same lists, -1 none; and the document
  // whose positions it last put into `raw_`, with their place there.
  std::vector<int32_t> leaderOf_, rawDoc_;
  std::vector<size_t> rawFrom_, rawTo_;
  std::vector<POcc> raw_, occ_;
  std::vector<uint32_t> past_, nonTail_, slots_;
  std::vector<Hit> hits_;
};

int Aimai::segment() {
  const int w = p_->hdr.charWidth;
  VltScanFn scan = t_->scanner ? t_->scanner : (t_->wordRule == 1 ? vlt_ScanAlnum : vlt_ScanLetters);
  const vlt_uchar *pos = t_->wordp, *end = t_->wordp + (t_->wordlen / w) * w;
  try {
    while (pos < end) {
      const vlt_uchar *rs = nullptr, *re = nullptr, *nx = nullptr;
      int word = scan(pos, end, w, &rs, &re, &nx);
      if (rs && re > rs) {
        int32_t chars = static_cast<int32_t>((re - rs) / w);
        if (word == 1) {
          Word wd{c_, chars, {}};
          vlt_ToXChars(t_, rs, chars, &wd.x);
          words_.push_back(std::move(wd));
        } else {
          runs_.push_back({c_, chars, rs, static_cast<int32_t>((rs - t_->wordp) / w)});
        }
        c_ += chars;
      }
      if (!nx || nx <= pos) break;
      pos = nx;
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 165);
  }
  // At most three pieces per term character, and no more characters than the term has: X pieces
  // of every letter word (one per character where an X n-gram fits, one short piece for a word
  // shorter than q), the pieces bridging a word to the last X piece before it, and the n-gram
  // pieces of the other runs (one per character where an n-gram fits, one for a shorter run).
  int64_t pieces = 0;
  int32_t prevLast = 0;  // characters of the last X piece made, 0 before the first word
  for (const Word &wd : words_) {
    const int32_t q = std::max(1, q_);
    pieces += wd.chars >= q ? wd.chars - q + 1 : 1;
    if (prevLast > 0) {
      if (prevLast < q && prevLast + wd.chars >= q) ++pieces;
      if (wd.chars < q && prevLast + wd.chars > q) ++pieces;
    }
    prevLast = std::min(wd.chars, q);
  }
  for (const NRun &r : runs_) pieces += std::max(1, r.chars - p_->hdr.ngram + 1);
  if (pieces > 3 * static_cast<int64_t>(c_) || c_ > t_->wordlen / w) return vlt_SetError(gsp_, 17, 167);
  return 0;
}

int Aimai::addCand(const Cand &c) {
  try {
    if (cands_.size() == cands_.capacity()) cands_.reserve(std::max<size_t>(cands_.size() * 2, kCandStep));
    cands_.push_back(c);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 175);
  }
  return 0;
}

// Vocabulary words equal to `count` characters of word `wi` from character `from`.
int Aimai::partialWord(size_t wi, int32_t from, int32_t count, uint8_t kind) {
  const Word &wd = words_[wi];
  std::vector<VLT_XKEYCHAR> key;
  VLT_RESSET vocab;
  try {
    key.push_back({{x_->hdr.classes[0], 0}, 'L'});
    key.insert(key.end(), wd.x.begin() + from, wd.x.begin() + from + count);
    key.push_back({{x_->hdr.classes[1], 0}, 'L'});
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 166);
  }
  int rc = vlt_ResSetInit(&vocab, nullptr, 0, 0, nullptr, nullptr, nullptr, gsp_);
  if (rc == 0) rc = vlt_VocabExact(key, x_, &vocab, gsp_);
  int64_t last = -1;
  for (int32_t i = 0; rc == 0 && i < vocab.inMemory; ++i) {
    const VLT_OCC &o = vocab.mem[static_cast<size_t>(i)];
    if (static_cast<int64_t>(o.occ_doc) == last || o.occ_pos != 1) continue;
    last = o.occ_doc;
    rc = addCand({0, kind, static_cast<int32_t>(o.occ_doc), 0, wd.off + from, wd.off + from + count, 100 * count,
                  static_cast<int32_t>(wi)});
  }
  vlt_ResSetFree(&vocab);
  return rc;
}

// The index in keys_ of an X key, read the first time it is asked for.
int Aimai::spanKey(const uint8_t *key, int32_t *index) {
  uint64_t id = 0;
  for (int k = 0; k < 6; ++k) id = id << 8 | key[k];
  auto it = keyIndex_.find(id);
  if (it != keyIndex_.end()) {
    *index = it->second;
    return 0;
  }
  std::vector<XOcc> raw;
  if (readKey(x_, key, 0, &raw, gsp_) != 0) return gsp_->retcode;
  try {
    KeyOccs ko;
    ko.occ.reserve(raw.size());
    for (const XOcc &o : raw) ko.occ.push_back({o.entry, o.pos});
    if (!std::is_sorted(ko.occ.begin(), ko.occ.end())) std::sort(ko.occ.begin(), ko.occ.end());
    for (size_t i = 0; i < ko.occ.size(); ++i) {
      if (i > 0 && ko.occ[i - 1].first == ko.occ[i].first) continue;
      if (ko.occ[i].second == 2) ko.starters.push_back(ko.occ[i].first);
      else if (ko.occ[i].second < 2) ko.low.push_back(ko.occ[i].first);
    }
    keys_.push_back(std::move(ko));
    *index = static_cast<int32_t>(keys_.size()) - 1;
    keyIndex_.emplace(id, *index);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 172);
  }
  return 0;
}

// Candidates of one letter word (the span of one word, first pass).
int Aimai::wordCandidates(size_t wi, size_t wj) {
  const Word &wd = words_[wi];
  const bool firstPass = wi == wj;
  // The span: words wi..wj, adjacent in the term; its X characters joined.
  std::vector<VLT_XKEYCHAR> span;
  int32_t s = 0;
  try {
    for (size_t k = wi; k <= wj; ++k) {
      span.insert(span.end(), words_[k].x.begin(), words_[k].x.end());
      s += words_[k].chars;
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 168);
  }
  if (s < q_) {
    if (!firstPass) return 0;
    return partialWord(wi, 0, s, 0);
  }
  const bool lastWord = wd.off + s == c_;
  int32_t R = static_cast<int32_t>((static_cast<int64_t>(s) * 100 + static_cast<int64_t>(c_) * (P_ - 100)) / s);
  R = std::max(R, std::min(P_, 50));
  const int32_t d = s - ceilDiv(static_cast<int64_t>(s) * R, 100);
  // Occurrences of the span's X n-grams (those across a word boundary bridge the words) and of
  // their transposed variants, by entry, position and term offset. Only a vocabulary word whose
  // first occurrence lies at position 2 can give a candidate, so only such words' occurrences
  // are gathered, word by word, from the keys read once per term: the span's distinct keys,
  // each with the term offsets it stands at (ascending).
  std::vector<std::pair<int32_t, std::vector<int32_t>>> spanKeys;  // (key index, term offsets)
  try {
    std::map<int32_t, size_t> at;
    auto note = [&](const uint8_t *key, int32_t toff) -> int {
      int32_t k = -1;
      if (spanKey(key, &k) != 0) return gsp_->retcode;
      auto it = at.emplace(k, spanKeys.size()).first;
      if (it->second == spanKeys.size()) spanKeys.push_back({k, {}});
      spanKeys[it->second].second.push_back(toff);
      return 0;
    };
    for (int32_t i = 0; i + q_ <= s; ++i) {
      uint8_t key[6] = {0, 0, 0, 0, 0, 0};
      for (int k = 0; k < q_; ++k) std::memcpy(key + 2 * k, span[static_cast<size_t>(i + k)].b, 2);
      if (note(key, i) != 0) return gsp_->retcode;
      if (q_ >= 2) {
        std::swap(key[2 * (q_ - 1)], key[2 * (q_ - 2)]);
        std::swap(key[2 * (q_ - 1) + 1], key[2 * (q_ - 2) + 1]);
        if (std::memcmp(key + 2 * (q_ - 1), key + 2 * (q_ - 2), 2) != 0 && note(key, i) != 0) return gsp_->retcode;
      }
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 172);
  }
  // The words that can begin with the match: a first position of 2 under some key, none below.
  std::vector<int32_t> entries, low;
  try {
    for (const auto &sk : spanKeys) {
      const KeyOccs &ko = keys_[static_cast<size_t>(sk.first)];
      entries.insert(entries.end(), ko.starters.begin(), ko.starters.end());
      low.insert(low.end(), ko.low.begin(), ko.low.end());
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 172);
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::sort(low.begin(), low.end());
  std::vector<XOcc> occ;
  std::vector<std::pair<int32_t, size_t>> places;  // one word's (position, span key)
  const bool partialOk = firstPass && t_->partial != 'N' && s > q_;
  bool headCovered = false, tailCovered = false;
  for (const int32_t entry : entries) {
    if (std::binary_search(low.begin(), low.end(), entry)) continue;
    // The word's occurrences in (position, term offset) order: a position holds one key, whose
    // term offsets follow in order.
    occ.clear();
    places.clear();
    try {
      for (size_t k = 0; k < spanKeys.size(); ++k) {
        const std::vector<std::pair<int32_t, int32_t>> &ko = keys_[static_cast<size_t>(spanKeys[k].first)].occ;
        auto it = std::lower_bound(ko.begin(), ko.end(), std::make_pair(entry, INT32_MIN));
        for (; it != ko.end() && it->first == entry; ++it) places.push_back({it->second, k});
      }
      std::sort(places.begin(), places.end());
      for (size_t i = 0; i < places.size();) {
        size_t e = i + 1;
        while (e < places.size() && places[e].first == places[i].first) ++e;
        const size_t from = occ.size();
        for (size_t k = i; k < e; ++k)
          for (int32_t toff : spanKeys[places[k].second].second) occ.push_back({entry, places[i].first, toff});
        // A position held twice (not met in a sound X part) still gives its term offsets in order.
        if (e - i > 1)
          std::sort(occ.begin() + static_cast<std::ptrdiff_t>(from), occ.end(),
                    [](const XOcc &x, const XOcc &y) { return x.toff < y.toff; });
        i = e;
      }
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp_, 11, 172);
    }
    const size_t a = 0, b = occ.size();
    // The vocabulary word must begin with the match: its first occurrence at position 2.
    if (b > 0 && occ[a].pos == 2) {
      size_t cur = a;
      int32_t credit = 4 * q_, charge = 0;
      for (size_t j = a + 1; j < b; ++j) {
        if (occ[j].pos <= occ[cur].pos || occ[j].toff <= occ[cur].toff) continue;
        int32_t docOv = occ[cur].pos + q_ - occ[j].pos;
        if (docOv > 0) {
          credit += 4 * (q_ - docOv);
        } else {
          int32_t gap = -docOv;
          if (gap > 2) break;
          int32_t termOv = std::max(0, occ[cur].toff + q_ - occ[j].toff);
          charge += 2 * gap + termOv;
          credit += 4 * (q_ - termOv);
        }
        cur = j;
      }
      const int32_t tEnd = occ[cur].toff + q_;
      const int32_t share = static_cast<int32_t>(static_cast<int64_t>(credit - charge) * 100 / (4 * s));
      uint8_t kind = 255;
      const bool atStart = occ[a].toff == 0, atEnd = s - tEnd <= d;
      if (atStart && share >= R && atEnd) kind = 0;
      else if (atStart && partialOk) kind = 1;
      else if (!atStart && atEnd && partialOk) kind = 2;
      if (kind != 255) {
        int32_t len = 0;
        if (!lenOpen_) {
          if (vlt_PostCurOpen(&x_->files, &lenCur_, x_->hdr.special[0], 0, gsp_) != 0) return gsp_->retcode;
          lenOpen_ = true;
        }
        if (vocabLength(x_, &lenCur_, occ[a].entry, &len, gsp_) != 0) return gsp_->retcode;
        const int32_t after = len - (occ[cur].pos + q_ - 2);
        const int32_t most = kind == 1 ? 1 : (lastWord ? s : 4);
        if (after >= 0 && after <= most) {
          int32_t from = atStart ? 0 : occ[a].toff;
          if (addCand({0, kind, occ[a].entry, after, wd.off + from, wd.off + tEnd, (credit - charge) * 25,
                       static_cast<int32_t>(wi)}) != 0)
            return gsp_->retcode;
          headCovered = headCovered || atStart;
          tailCovered = tailCovered || tEnd == s;
        }
      }
    }
  }
  if (partialOk && s >= 2 * q_ - 2 && q_ >= 2) {
    if (!headCovered && partialWord(wi, 0, q_ - 1, 1) != 0) return gsp_->retcode;
    if (!tailCovered && partialWord(wi, s - (q_ - 1), q_ - 1, 2) != 0) return gsp_->retcode;
  }
  return 0;
}

int Aimai::buildPieces() {
  // Drop candidates inside another candidate of the same vocabulary word that scores as high.
  std::sort(cands_.begin(), cands_.end(), [](const Cand &a, const Cand &b) {
    if (a.entry != b.entry) return a.entry < b.entry;
    if (a.tStart != b.tStart) return a.tStart < b.tStart;
    return a.tEnd > b.tEnd;
  });
  // In this order every candidate that covers another of its word comes before it, except one of
  // the same span, which may come after. A candidate is dropped when one before it covers it and
  // scores as high, or one after it of the same span scores higher. Per word, the best score of
  // the candidates seen so far is kept by term end (a tree of maxima over term ends from the
  // highest), so each candidate costs a few steps instead of one per other candidate.
  std::vector<int32_t> best;
  try {
    best.assign(static_cast<size_t>(c_) + 2, INT32_MIN);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 184);
  }
  const int32_t top = c_ + 1;  // tree slots 1..top: slot c_ + 1 - term end
  auto slotOf = [&](int32_t tEnd) { return std::min(top, std::max(1, c_ + 1 - tEnd)); };
  for (size_t i = 0; i < cands_.size();) {
    size_t e = i;
    while (e < cands_.size() && cands_[e].entry == cands_[i].entry) ++e;
    for (size_t k = i; k < e;) {
      size_t r = k;  // the run of the same span
      while (r < e && cands_[r].tStart == cands_[k].tStart && cands_[r].tEnd == cands_[k].tEnd) ++r;
      int32_t later = INT32_MIN;
      for (size_t j = r; j-- > k;) {
        Cand &c = cands_[j];
        int32_t seen = INT32_MIN;
        for (int32_t x = slotOf(c.tEnd); x > 0; x -= x & -x) seen = std::max(seen, best[static_cast<size_t>(x)]);
        if (seen >= c.weight || later > c.weight) c.dropped = 'Y';
        later = std::max(later, c.weight);
      }
      // Earlier candidates of the same span count too, so the run is checked against itself.
      int32_t before = INT32_MIN;
      for (size_t j = k; j < r; ++j) {
        if (before >= cands_[j].weight) cands_[j].dropped = 'Y';
        before = std::max(before, cands_[j].weight);
      }
      for (size_t j = k; j < r; ++j)
        for (int32_t x = slotOf(cands_[j].tEnd); x <= top; x += x & -x)
          best[static_cast<size_t>(x)] = std::max(best[static_cast<size_t>(x)], cands_[j].weight);
      k = r;
    }
    for (size_t j = i; j < e; ++j)
      for (int32_t x = slotOf(cands_[j].tEnd); x <= top; x += x & -x) best[static_cast<size_t>(x)] = INT32_MIN;
    i = e;
  }
  cands_.erase(std::remove_if(cands_.begin(), cands_.end(), [](const Cand &c) { return c.dropped == 'Y'; }),
               cands_.end());
  std::stable_sort(cands_.begin(), cands_.end(), [](const Cand &a, const Cand &b) {
    if (a.tStart != b.tStart) return a.tStart < b.tStart;
    if (a.tEnd != b.tEnd) return a.tEnd < b.tEnd;
    return a.kind < b.kind;
  });
  // Groups of equal (term start, term end, kind).
  struct Group {
    size_t first, last;
    int32_t partnerFirst = -1, partnerLast = -1;
  };
  std::vector<Group> groups;
  try {
    for (size_t i = 0; i < cands_.size();) {
      size_t j = i;
      while (j < cands_.size() && cands_[j].tStart == cands_[i].tStart && cands_[j].tEnd == cands_[i].tEnd &&
             cands_[j].kind == cands_[i].kind)
        ++j;
      groups.push_back({i, j});
      i = j;
    }
    pieces_.reserve(groups.size() + runs_.size() * 8 + 8);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 184);
  }
  // Partners of heads and tails (indexes of groups; pieces keep the same order). Only groups of
  // the same word can be partners: each looks through its word's groups, in group order, so the
  // search grows with the groups per word rather than with the square of all groups.
  std::unordered_map<int32_t, std::vector<size_t>> groupsOfWord;
  try {
    for (size_t g = 0; g < groups.size(); ++g) groupsOfWord[cands_[groups[g].first].word].push_back(g);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 184);
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    const Cand &c = cands_[groups[g].first];
    if (c.kind == 0) continue;
    for (size_t h : groupsOfWord[c.word]) {
      const Cand &o = cands_[groups[h].first];
      if (h == g) continue;
      bool ok = c.kind == 1 ? (o.kind == 2 && o.tStart >= c.tEnd) : (o.kind != 2 && o.tEnd == c.tStart);
      if (!ok) continue;
      if (groups[g].partnerFirst < 0) groups[g].partnerFirst = static_cast<int32_t>(h);
      groups[g].partnerLast = static_cast<int32_t>(h);
    }
  }
  std::vector<uint8_t> key;
  for (size_t g = 0; g < groups.size(); ++g) {
    const Cand &c0 = cands_[groups[g].first];
    const bool wholeTerm = c0.kind == 0 && c0.tStart == 0 && c0.tEnd == c_;
    if (c0.kind != 0 && groups[g].partnerFirst < 0) {
      // A head or tail without a partner: an empty piece keeps the group numbering.
      pieces_.emplace_back();
      pieces_.back().docEnd = 'Y';
      pieces_.back().kind = 'Y';
      pieces_.back().wordKind = c0.kind;
      pieces_.back().group = -2;
      continue;
    }
    VLT_PIECE *pc = nullptr;
    if (wholeTerm) {
      pc = &whole_;
      haveWhole_ = true;
      try {
        pieces_.emplace_back();
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp_, 11, 185);
      }
      pieces_.back().docEnd = 'Y';
      pieces_.back().group = -2;
    } else {
      try {
        pieces_.emplace_back();
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp_, 11, 185);
      }
      pc = &pieces_.back();
    }
    pc->kind = 'Y';
    pc->wordKind = c0.kind;
    pc->termStart = c0.tStart;
    pc->termEnd = c0.tEnd;
    pc->group = static_cast<int32_t>(g);
    pc->partnerFirst = groups[g].partnerFirst;
    pc->partnerLast = groups[g].partnerLast;
    for (size_t i = groups[g].first; i < groups[g].last; ++i) {
      const Cand &c = cands_[i];
      VltPattEntry e;
      int64_t slot = static_cast<int64_t>(c.entry) + p_->hdr.fixedSlots;
      if (slot > INT32_MAX) return vlt_SetError(gsp_, 16, 174);
      if (vlt_VocabWord(p_, static_cast<int32_t>(slot), &key, &e, gsp_) != 0) return gsp_->retcode;
      try {
        pc->cursors.emplace_back();
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp_, 11, 184);
      }
      VLT_PIECECURSOR &cur = pc->cursors.back();
      if (vlt_PostCurOpen(&p_->files, &cur.cur, e, 0, gsp_) != 0) return gsp_->retcode;
      cur.patLen = static_cast<int32_t>(key.size() / 2);
      cur.after = std::min(c.after, cur.patLen);
      cur.weightSum = c.weight;
      cur.entry = c.entry;
      if (wholeTerm) {
        int32_t score = c.weight / std::max(1, c_);
        bool single = words_.size() == 1 && runs_.empty();
        if (score >= 100) score = single && cur.patLen == c_ ? 100 : 99;
        cur.score = score;
      }
    }
    if (vlt_PieceStart(pc, p_, gsp_) != 0) return gsp_->retcode;
  }
  // n-gram pieces of the runs of other characters, one starting at every character.
  const int n = p_->hdr.ngram, w = p_->hdr.charWidth;
  const int32_t m = c_ - ceilDiv(static_cast<int64_t>(c_) * P_, 100);
  for (const NRun &r : runs_) {
    int32_t count = r.chars < n ? 1 : r.chars - n + 1;
    for (int32_t i = 0; i < count; ++i) {
      int32_t chars = std::min<int32_t>(n, r.chars - i);
      try {
        pieces_.emplace_back();
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp_, 11, 185);
      }
      VLT_PIECE &pc = pieces_.back();
      pc.kind = 'N';
      pc.termStart = r.off + i;
      pc.termEnd = r.off + i + chars;
      const VLT_ALTENTRY *alts = nullptr;
      if (t_->alternatives && r.termOff + i + chars <= t_->altCount) alts = t_->alternatives + r.termOff + i;
      if (vlt_OpenPieceKeys(&pc, r.text + i * w, chars, w, alts, p_, 'A', gsp_) != 0) return gsp_->retcode;
      if (vlt_PieceStart(&pc, p_, gsp_) != 0) return gsp_->retcode;
      // Start option: a piece that may begin a match must also be found as a begin-marked first
      // character, unless the start check rejects that character.
      if (pc.termStart <= m && vlt_WordStartApplies(t_, p_, r.text + i * w)) {
        try {
          startOf_.resize(pieces_.size(), -1);
          startOf_.back() = static_cast<int32_t>(startPieces_.size());
          startPieces_.emplace_back();
        } catch (const std::bad_alloc &) {
          return vlt_SetError(gsp_, 11, 178);
        }
        VLT_PIECE &sp = startPieces_.back();
        if (vlt_OpenPieceKeys(&sp, r.text + i * w, 1, w, alts, p_, 'B', gsp_) != 0) return gsp_->retcode;
        if (vlt_PieceStart(&sp, p_, gsp_) != 0) return gsp_->retcode;
      }
    }
  }
  try {
    startOf_.resize(pieces_.size(), -1);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 178);
  }
  return 0;
}

// *yes: the begin-marked first character of n-gram piece `piece` lies at (d, pos). Positions of
// one document are asked in ascending order.
int Aimai::atWordStart(size_t piece, int32_t d, int32_t pos, bool *yes) {
  *yes = true;
  const int32_t k = startOf_[piece];
  if (k < 0) return 0;
  VLT_PIECE &sp = startPieces_[static_cast<size_t>(k)];
  *yes = false;
  if (vlt_PieceSeekDoc(&sp, d, p_, gsp_) != 0) return gsp_->retcode;
  if (sp.docEnd == 'Y' || sp.doc != d) return 0;
  if (sp.pos < 0 || sp.pos > pos) {
    if (vlt_PieceFirstPos(&sp, pos, p_, gsp_) != 0) return gsp_->retcode;
  } else if (vlt_PieceSeekPos(&sp, pos, p_, gsp_) != 0) {
    return gsp_->retcode;
  }
  *yes = sp.posEnd == 'N' && sp.pos == pos;
  return 0;
}

int Aimai::doc(int32_t d) {
  const int64_t t = static_cast<int64_t>(c_) * P_;
  const int32_t m = c_ - ceilDiv(t, 100);
  std::vector<Hit> &hits = hits_;
  hits.clear();
  // Whole-term piece.
  if (haveWhole_ && whole_.docEnd == 'N' && whole_.doc == d) {
    if (vlt_PieceFirstPos(&whole_, 1, p_, gsp_) != 0) return gsp_->retcode;
    while (whole_.posEnd == 'N') {
      const VLT_PIECECURSOR &c = vlt_PieceCur(whole_);
      try {
        if (c.score >= P_) hits.push_back({whole_.pos, c.patLen, c.score});
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp_, 11, 177);
      }
      if (vlt_PieceSeekPos(&whole_, whole_.pos + 1, p_, gsp_) != 0) return gsp_->retcode;
    }
  }
  const size_t wholeHits = hits.size();
  // Coverage of the term by the pieces present.
  try {
    covered_.assign(static_cast<size_t>(c_), 0);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 176);
  }
  std::vector<uint8_t> &covered = covered_;
  int64_t points = 0;
  for (const VLT_PIECE &pc : pieces_) {
    if (pc.docEnd == 'Y' || pc.doc != d) continue;
    for (int32_t k = std::max(0, pc.termStart); k < std::min(c_, pc.termEnd); ++k)
      if (!covered[static_cast<size_t>(k)]) covered[static_cast<size_t>(k)] = 1, points += 100;
  }
  if (points >= t) {
    // The occurrences by (position, term start, piece): each piece's positions come in ascending
    // order and the pieces are read in (term start, piece) order, so a stable distribution by
    // position gives the order without comparing occurrences (a long term has many pieces of
    // the same words, each with every occurrence of its word in the document).
    std::vector<POcc> &raw = raw_, &occ = occ_;
    raw.clear();
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int32_t i : order_) {
      VLT_PIECE &pc = pieces_[static_cast<size_t>(i)];
      if (pc.docEnd == 'Y' || pc.doc != d) continue;
      const size_t from = raw.size();
      const int32_t lead = leaderOf_[static_cast<size_t>(i)];
      if (lead >= 0 && rawDoc_[static_cast<size_t>(lead)] == d) {
        // The same positions and cursors as the piece it repeats, read already.
        try {
          for (size_t k = rawFrom_[static_cast<size_t>(lead)]; k < rawTo_[static_cast<size_t>(lead)]; ++k)
            raw.push_back({raw[k].pos, i, raw[k].cursor});
        } catch (const std::bad_alloc &) {
          return vlt_SetError(gsp_, 11, 176);
        }
      } else {
        if (vlt_PieceFirstPos(&pc, 1, p_, gsp_) != 0) return gsp_->retcode;
        while (pc.posEnd == 'N') {
          try {
            raw.push_back({pc.pos, i, pc.cur});
          } catch (const std::bad_alloc &) {
            return vlt_SetError(gsp_, 11, 176);
          }
          lo = std::min(lo, pc.pos), hi = std::max(hi, pc.pos);
          if (vlt_PieceSeekPos(&pc, pc.pos + 1, p_, gsp_) != 0) return gsp_->retcode;
        }
      }
      rawDoc_[static_cast<size_t>(i)] = d;
      rawFrom_[static_cast<size_t>(i)] = from;
      rawTo_[static_cast<size_t>(i)] = raw.size();
    }
    try {
      occ.resize(raw.size());
      const int64_t range = raw.empty() ? 0 : static_cast<int64_t>(hi) - lo + 1;
      if (range > 0 && range <= 4 * static_cast<int64_t>(raw.size()) + 1024) {
        slots_.assign(static_cast<size_t>(range) + 1, 0);
        for (const POcc &o : raw) ++slots_[static_cast<size_t>(o.pos - lo) + 1];
        for (size_t k = 1; k < slots_.size(); ++k) slots_[k] += slots_[k - 1];
        for (const POcc &o : raw) occ[slots_[static_cast<size_t>(o.pos - lo)]++] = o;
      } else {
        std::copy(raw.begin(), raw.end(), occ.begin());
        std::stable_sort(occ.begin(), occ.end(), [](const POcc &a, const POcc &b) { return a.pos < b.pos; });
      }
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp_, 11, 176);
    }
    auto pieceOf = [&](const POcc &o) -> const VLT_PIECE & { return pieces_[static_cast<size_t>(o.piece)]; };
    auto curOf = [&](const POcc &o) -> const VLT_PIECECURSOR & {
      return pieceOf(o).cursors[static_cast<size_t>(o.cursor)];
    };
    // Occurrences of one position form a run sorted by term start: past[i] is the end of the run
    // that holds i, nonTail[i] the first occurrence at or after i in its run that is not a tail.
    // A chain looks at each later position once and finds there the first occurrence that fits by
    // searching on term start, so repeated pieces of a long term are not walked one by one.
    std::vector<uint32_t> &past = past_, &nonTail = nonTail_;
    try {
      past.resize(occ.size());
      nonTail.resize(occ.size());
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp_, 11, 176);
    }
    for (size_t i = occ.size(); i-- > 0;) {
      const bool sameRun = i + 1 < occ.size() && occ[i + 1].pos == occ[i].pos;
      past[i] = sameRun ? past[i + 1] : static_cast<uint32_t>(i + 1);
      const VLT_PIECE &ip = pieceOf(occ[i]);
      nonTail[i] = !(ip.kind == 'Y' && ip.wordKind == 2) ? static_cast<uint32_t>(i)
                                                         : (sameRun ? nonTail[i + 1] : past[i]);
    }
    // First occurrence in [from, to) whose piece starts at or after term character `ts`.
    auto firstFrom = [&](size_t from, size_t to, int32_t ts) {
      return static_cast<size_t>(
          std::partition_point(occ.begin() + static_cast<std::ptrdiff_t>(from), occ.begin() + static_cast<std::ptrdiff_t>(to),
                               [&](const POcc &o) { return pieceOf(o).termStart < ts; }) -
          occ.begin());
    };
    int32_t minStart = 0;
    for (size_t s = 0; s < occ.size(); ++s) {
      const VLT_PIECE &sp = pieceOf(occ[s]);
      if (sp.termStart > m || occ[s].pos < minStart) continue;
      if (sp.kind == 'Y' && sp.wordKind == 2) continue;  // a tail cannot begin a chain
      bool start = true;
      if (atWordStart(static_cast<size_t>(occ[s].piece), d, occ[s].pos, &start) != 0) return gsp_->retcode;
      if (!start) continue;
      int64_t sum = curOf(occ[s]).weightSum, penalty = 0;
      size_t cur = s;
      int32_t lastWord = sp.kind == 'Y' ? static_cast<int32_t>(s) : -1;
      // Pieces taken by this chain (reset from the previous chain's list, no allocation).
      for (int32_t u : usedList_) used_[static_cast<size_t>(u)] = 0;
      usedList_.clear();
      auto take = [&](int32_t piece) {
        used_[static_cast<size_t>(piece)] = 1;
        usedList_.push_back(piece);
      };
      take(occ[s].piece);
      int32_t reachedAt = sum >= t ? occ[s].pos : -1;
      for (size_t j = past[s]; j < occ.size();) {
        const VLT_PIECE &cp = pieceOf(occ[cur]);
        const VLT_PIECECURSOR &cc = curOf(occ[cur]);
        // Occurrences come in position order and every gap is at least the distance from the
        // previous piece's end: past the largest gap allowed, nothing can extend the chain.
        if (occ[j].pos > occ[cur].pos + cc.patLen - cc.after + kB) break;
        // j begins the run of a position after the chain's last piece.
        const size_t runEnd = past[j];
        const VLT_PIECE &rule = lastWord >= 0 ? pieceOf(occ[static_cast<size_t>(lastWord)]) : cp;
        // Whether the occurrence at i may follow (not taken yet, and the piece fits).
        auto fitsAt = [&](size_t i) {
          if (used_[static_cast<size_t>(occ[i].piece)]) return false;
          const VLT_PIECE &np = pieceOf(occ[i]);
          bool fits;
          const bool nTail = np.kind == 'Y' && np.wordKind == 2;
          if (rule.kind == 'N') {
            fits = !nTail && np.termStart >= cp.termStart;
          } else if (rule.wordKind == 1) {
            const VLT_PIECECURSOR &rc = curOf(occ[static_cast<size_t>(lastWord)]);
            fits = nTail && np.group >= rule.partnerFirst && np.group <= rule.partnerLast &&
                   occ[i].pos <= occ[static_cast<size_t>(lastWord)].pos + rc.patLen - rc.after + 3;
          } else if (rule.wordKind == 2) {
            fits = !nTail && np.termStart >= rule.termEnd;
          } else {
            fits = (!nTail && np.termStart >= rule.termEnd) ||
                   (nTail && np.group >= rule.partnerFirst && np.group <= rule.partnerLast);
          }
          if (rule.kind == 'Y' && cp.kind == 'N' && !nTail) fits = fits && np.termStart >= cp.termStart;
          return fits;
        };
        // Every occurrence that fits is a piece that is no tail starting at or after `from`, or
        // a tail among the rule's partners: the first of each kind, and the earlier of the two.
        size_t found = runEnd;
        if (!(rule.kind == 'Y' && rule.wordKind == 1)) {
          int32_t from = rule.kind == 'N' ? cp.termStart : rule.termEnd;
          if (rule.kind == 'Y' && cp.kind == 'N') from = std::max(from, cp.termStart);
          const size_t k = firstFrom(j, runEnd, from);
          for (size_t i = k < runEnd ? nonTail[k] : runEnd; i < runEnd; i = nonTail[i + 1]) {
            if (fitsAt(i)) {
              found = i;
              break;
            }
            if (i + 1 >= runEnd) break;
          }
        }
        if (rule.kind == 'Y' && rule.wordKind != 2 && rule.partnerFirst >= 0) {
          const size_t rp = static_cast<size_t>(occ[static_cast<size_t>(lastWord)].piece);
          const int32_t tsLo = partnerLo_[rp], tsHi = partnerHi_[rp];
          for (size_t i = firstFrom(j, std::min(found, runEnd), tsLo);
               i < found && pieceOf(occ[i]).termStart <= tsHi; ++i) {
            if (fitsAt(i)) {
              found = i;
              break;
            }
          }
        }
        j = runEnd;
        if (found == runEnd) continue;
        const size_t f = found;
        const VLT_PIECE &np = pieceOf(occ[found]);
        const VLT_PIECECURSOR &nc = curOf(occ[found]);
        const int32_t prevEnd = occ[cur].pos + cc.patLen - cc.after;
        if (np.kind == 'Y') {
          int32_t gap = occ[f].pos + nc.before - prevEnd;
          if (gap > 0) {
            if (gap > (cp.kind == 'Y' ? kB : kA)) break;
            penalty += static_cast<int64_t>(gap) * (cp.kind == 'Y' ? kK / kB : kK / kA) * 100;
          }
          sum += nc.weightSum;
        } else {
          int32_t docOv = prevEnd - occ[f].pos;
          if (docOv > 0) {
            for (int32_t k = docOv; k < nc.patLen && k < 3; ++k) sum += nc.weight[k];
          } else {
            int32_t gap = -docOv;
            if (gap > kA) break;
            penalty += static_cast<int64_t>(gap) * (kK / kA) * 100;
            int32_t termOv = std::max(0, cp.termEnd - np.termStart);
            for (int32_t k = termOv; k < nc.patLen && k < 3; ++k) sum += nc.weight[k];
            penalty += static_cast<int64_t>(std::min(termOv, nc.patLen)) * (kK / kA / 2) * 100;
          }
        }
        take(occ[f].piece);
        cur = f;
        if (np.kind == 'Y') lastWord = static_cast<int32_t>(f);
        if (reachedAt < 0 && sum >= t) reachedAt = occ[f].pos;
      }
      if (sum < t) {
        // This start cannot collect t; later starts before the place that could are skipped.
        if (reachedAt >= 0) minStart = reachedAt - pieceOf(occ[cur]).termStart * (kB + 1);
        continue;
      }
      int64_t score = (sum * kK - penalty) * 100 / (static_cast<int64_t>(c_) * 5400);
      if (score < P_) continue;
      const VLT_PIECECURSOR &lc = curOf(occ[cur]);
      int32_t len = occ[cur].pos + lc.patLen - occ[s].pos;
      if (score >= 100) {
        bool all = true;
        for (size_t i = 0; i < pieces_.size(); ++i)
          if (real_[i]) all = all && used_[i] != 0;
        score = len == c_ && all ? 100 : 99;
      }
      try {
        hits.push_back({occ[s].pos, len, static_cast<int32_t>(score)});
      } catch (const std::bad_alloc &) {
        return vlt_SetError(gsp_, 11, 177);
      }
    }
  }
  // The whole-term hits and the chains' hits each come in position order: one stable merge.
  std::inplace_merge(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(wholeHits), hits.end(),
                     [](const Hit &a, const Hit &b) { return a.pos < b.pos; });
  bool have = false;
  Hit prev{0, 0, 0};
  for (const Hit &h : hits) {
    if (have && h.pos + h.len <= prev.pos + prev.len && h.score <= prev.score) continue;
    int r = out_.hit(d, h.pos, h.len, h.score, gsp_);
    if (r < 0) return gsp_->retcode;
    if (r == 0) return 1;
    prev = h;
    have = true;
  }
  return 0;
}

int Aimai::join() {
  const int64_t t = static_cast<int64_t>(c_) * P_;
  const int32_t m = c_ - ceilDiv(t, 100);
  int32_t target = 0;
  for (;;) {
    int32_t d = -1;
    auto consider = [&](const VLT_PIECE &pc) {
      if (pc.docEnd == 'N' && (d < 0 || pc.doc < d)) d = pc.doc;
    };
    if (haveWhole_) consider(whole_);
    for (const VLT_PIECE &pc : pieces_)
      if (pc.termStart <= m && !(pc.kind == 'Y' && pc.wordKind == 2)) consider(pc);
    if (d < 0) return 0;
    for (VLT_PIECE &pc : pieces_)
      if (vlt_PieceSeekDoc(&pc, d, p_, gsp_) != 0) return gsp_->retcode;
    int r = doc(d);
    if (r < 0 || vlt_Failed(gsp_)) return gsp_->retcode;
    if (r == 1) return 0;  // limit reached
    target = d + 1;
    if (haveWhole_ && vlt_PieceSeekDoc(&whole_, target, p_, gsp_) != 0) return gsp_->retcode;
    for (VLT_PIECE &pc : pieces_)
      if (vlt_PieceSeekDoc(&pc, target, p_, gsp_) != 0) return gsp_->retcode;
  }
}

int Aimai::run() {
  if (!t_->wordp || p_->hdr.charWidth < 1 || t_->wordlen < p_->hdr.charWidth) return 0;
  P_ = std::max<int32_t>(1, std::min<int32_t>(t_->precision, 100));
  q_ = x_ ? x_->hdr.ngram : 0;
  if (x_ && (q_ < 1 || q_ > 3)) return 0;
  if (segment() != 0) return gsp_->retcode;
  if (c_ == 0) return 0;
  // Letter words are found only through the X part's n-grams.
  if (x_ && x_->hdr.fixedEntries > 0 && p_->hdr.varPatterns > 0) {
    // Spans from each word to the end of its own word, then of the next adjacent word, and so on.
    // The candidates of a span depend only on its words' characters and on whether it ends the
    // term: a span whose words repeat those of a span met before takes that span's candidates,
    // moved to its own place, instead of reading the vocabulary again. Spans are numbered by a
    // tree of word sequences (a span is its shorter span and one more word), so a long term of
    // repeated words reads the vocabulary once per distinct span and costs one step per span.
    std::map<std::string, uint32_t> wordIds;
    std::vector<uint32_t> idOf;
    std::unordered_map<uint64_t, uint32_t> next;  // (span number, word number) -> longer span
    struct Done {
      size_t first = SIZE_MAX, last = 0;
      int32_t off = 0;
    };
    std::vector<Done> done[2];  // per span number: not ending, ending the term
    try {
      idOf.reserve(words_.size());
      std::string key;
      for (const Word &wd : words_) {
        key.assign(std::to_string(wd.chars));
        for (const VLT_XKEYCHAR &xc : wd.x)
          key.append({static_cast<char>(xc.b[0]), static_cast<char>(xc.b[1]), static_cast<char>(xc.kind)});
        idOf.push_back(wordIds.emplace(key, static_cast<uint32_t>(wordIds.size())).first->second);
      }
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp_, 11, 175);
    }
    // Each span read costs reads of all its X n-grams, and a term of many distinct adjacent words
    // has a span for every pair of them. The spans to read are numbered and counted first (the
    // numbering pass below meets them in the same order); more than the expansion limit end the
    // term at once like any search at that limit: no hits of it, the stop flag raised.
    try {
      std::vector<char> seen[2];
      int64_t distinct = 0;
      for (size_t wi = 0; wi < words_.size(); ++wi) {
        uint32_t span = 0;
        for (size_t wj = wi; wj < words_.size(); ++wj) {
          if (wj > wi && words_[wj].off != words_[wj - 1].off + words_[wj - 1].chars) break;
          const uint64_t edge = (static_cast<uint64_t>(span) << 32) | idOf[wj];
          span = next.emplace(edge, static_cast<uint32_t>(next.size() + 1)).first->second;
          const int ends = words_[wj].off + words_[wj].chars == c_ ? 1 : 0;
          if (seen[ends].size() <= span) seen[ends].resize(span + 1, 0);
          if (seen[ends][span]) continue;
          seen[ends][span] = 1;
          if (++distinct > set_->expLimit) {
            set_->stop = 'Y';
            return 0;
          }
        }
      }
    } catch (const std::bad_alloc &) {
      return vlt_SetError(gsp_, 11, 175);
    }
    for (size_t wi = 0; wi < words_.size(); ++wi) {
      const Word &wd = words_[wi];
      uint32_t span = 0;  // the empty span
      for (size_t wj = wi; wj < words_.size(); ++wj) {
        if (wj > wi && words_[wj].off != words_[wj - 1].off + words_[wj - 1].chars) break;
        Done *slot = nullptr;
        try {
          const uint64_t edge = (static_cast<uint64_t>(span) << 32) | idOf[wj];
          span = next.emplace(edge, static_cast<uint32_t>(next.size() + 1)).first->second;
          const int ends = words_[wj].off + words_[wj].chars == c_ ? 1 : 0;
          if (done[ends].size() <= span) done[ends].resize(span + 1);
          slot = &done[ends][span];
        } catch (const std::bad_alloc &) {
          return vlt_SetError(gsp_, 11, 175);
        }
        if (slot->first != SIZE_MAX) {
          for (size_t k = slot->first; k < slot->last; ++k) {
            Cand cd = cands_[k];
            cd.tStart += wd.off - slot->off, cd.tEnd += wd.off - slot->off, cd.word = static_cast<int32_t>(wi);
            if (addCand(cd) != 0) return gsp_->retcode;
          }
          continue;
        }
        const size_t before = cands_.size();
        if (wordCandidates(wi, wj) != 0) return gsp_->retcode;
        slot->first = before, slot->last = cands_.size(), slot->off = wd.off;
      }
    }
  }
  if (buildPieces() != 0) return gsp_->retcode;
  try {
    real_.assign(pieces_.size(), false);
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 178);
  }
  for (size_t i = 0; i < pieces_.size(); ++i) real_[i] = pieces_[i].group != -2;
  // Term starts of the tails by group, then per head or full word the range of its partners'.
  try {
    std::vector<int32_t> tailStart(pieces_.size(), -1);
    for (const VLT_PIECE &pc : pieces_)
      if (pc.kind == 'Y' && pc.wordKind == 2 && pc.group >= 0 && static_cast<size_t>(pc.group) < tailStart.size())
        tailStart[static_cast<size_t>(pc.group)] = pc.termStart;
    partnerLo_.assign(pieces_.size(), INT32_MAX);
    partnerHi_.assign(pieces_.size(), INT32_MIN);
    for (size_t i = 0; i < pieces_.size(); ++i) {
      const VLT_PIECE &pc = pieces_[i];
      if (pc.kind != 'Y' || pc.wordKind == 2 || pc.partnerFirst < 0) continue;
      for (int32_t g = pc.partnerFirst; g <= pc.partnerLast && static_cast<size_t>(g) < tailStart.size(); ++g) {
        const int32_t ts = tailStart[static_cast<size_t>(g)];
        if (ts < 0) continue;
        partnerLo_[i] = std::min(partnerLo_[i], ts);
        partnerHi_[i] = std::max(partnerHi_[i], ts);
      }
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 178);
  }
  try {
    used_.assign(pieces_.size(), 0);
    usedList_.reserve(pieces_.size());
    order_.resize(pieces_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int32_t>(i);
    std::stable_sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
      return pieces_[static_cast<size_t>(a)].termStart < pieces_[static_cast<size_t>(b)].termStart;
    });
    // Pieces over the same lists (a word or n-gram repeated in the term) find the same positions
    // in every document: each reads them from the first such piece in `order_`.
    leaderOf_.assign(pieces_.size(), -1);
    rawDoc_.assign(pieces_.size(), -1);
    rawFrom_.assign(pieces_.size(), 0);
    rawTo_.assign(pieces_.size(), 0);
    std::map<std::string, int32_t> firstOf;
    std::string sig;
    for (int32_t i : order_) {
      const VLT_PIECE &pc = pieces_[static_cast<size_t>(i)];
      if (pc.cursors.empty()) continue;
      sig.clear();
      for (const VLT_PIECECURSOR &c : pc.cursors) {
        const int64_t f[] = {c.cur.kind, c.cur.listPos, c.cur.listLen, c.cur.startValue, c.patLen, c.before,
                             c.after, c.weight[0], c.weight[1], c.weight[2], c.weightSum, c.score, c.entry};
        sig.append(reinterpret_cast<const char *>(f), sizeof f);
      }
      const auto it = firstOf.emplace(sig, i).first;
      if (it->second != i) leaderOf_[static_cast<size_t>(i)] = it->second;
    }
  } catch (const std::bad_alloc &) {
    return vlt_SetError(gsp_, 11, 178);
  }
  if (join() != 0) return gsp_->retcode;
  return out_.finish(gsp_);
}

}  // namespace

int AimaiMix(VLT_TERM *t, VLT_OPENPART *p, VLT_OPENPART *x, VLT_RESSET *set, VLT_STATUS *gsp) {
  Aimai a(t, p, x, set, gsp);
  return a.run();
}
