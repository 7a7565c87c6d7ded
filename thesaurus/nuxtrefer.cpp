// Lookup: the word is found through the dictionary's n-gram word index (one item document per
// word number), then the relation graph is walked breadth first from the words found. Expansion
// converts an n-gram condition into structured words and replaces each word by the group of
// itself and its related words.
//
// Ownership: a NUXT_SEARCHBUF lives in the caller's slot and keeps the engine's search handle
// across lookups (vltNUXTrefer_Release frees it); a NUXT_EXPANDHANDLE owns every array the new
// condition points into (vltNUXTexpandSearchCond_Release frees it). Expansion without a handle
// slot is refused (503/603): the arrays of the new condition would have no owner.
#include "thesaurus/nuxtrefer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ngram/query/vltcond.h"
#include "ngram/text/vltnorm.h"
#include "thesaurus/nuxtinternal.h"
#include "thesaurus/nuxtlock.h"
#include "thesaurus/nuxtregist.h"

// Everything a new condition points into lives here: words is its struct_word array, each wordp
// leads into texts or into entries, and order is its order string. The arrays are replaced by each
// expansion through the same slot, while search outlives them and goes only when the handle is
// released.
struct NUXT_EXPANDHANDLE {
  std::string order;
  bool hasOrder = false;
  std::vector<VLT_STRUCTWORD> words;
  std::vector<NUXT_WORDENTRY> entries;
  NUXT_EXPANDINFO *info = nullptr;
  std::vector<std::string> texts;             // copies of the converted words' texts
  std::vector<std::vector<VLT_RANGE>> ranges;  // copies of their ranges
  std::string convertedOrder;
  NUXT_SEARCHBUF *search = nullptr;
};

namespace {

bool zeroBytes(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Swapping with an empty vector gives the memory back, which clear() would not promise. search is
// left alone so that the next expansion can reuse the engine handle. Any condition or info
// delivered earlier from this handle dangles afterwards.
void freeArrays(NUXT_EXPANDHANDLE *h) {
  h->order.clear();
  h->hasOrder = false;
  std::vector<VLT_STRUCTWORD>().swap(h->words);
  std::vector<NUXT_WORDENTRY>().swap(h->entries);
  delete h->info;
  h->info = nullptr;
  std::vector<std::string>().swap(h->texts);
  std::vector<std::vector<VLT_RANGE>>().swap(h->ranges);
  h->convertedOrder.clear();
}

void releaseSearch(NUXT_SEARCHBUF **slot, NUXT_STATUS *st) {
  if (!slot || !*slot) return;
  // The engine handle is still null when the buffer was made but no search has set it.
  if ((*slot)->engine) {
    VLT_STATUS vs;
    VLTsearchIndex_Release(&(*slot)->engine, &vs);
    nuxt_CopyEngineStatus(st, &vs);
  }
  delete *slot;
  *slot = nullptr;
}

// Code-page text of a stored key: 501/311 when the engine cannot convert it.
uint32_t keyText(uint8_t codepage, const uint8_t *key, uint32_t len, char *out, int *outLen,
                 NUXT_STATUS *st) {
  VLT_STATUS vs;
  VLTunnormalizeWord(codepage, reinterpret_cast<const char *>(key), static_cast<int>(len), out,
                     NUXT_MAX_KEY, outLen, 3, &vs);
  // The length is checked as well as the return code, because callers use it as a byte count
  // without checking it again.
  if (vs.retcode != 0 || *outLen < 0 || *outLen > static_cast<int>(NUXT_MAX_KEY))
    return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 311);
  return 0;
}

}  // namespace

// Turns a stored (class, sub) code into the caller's kind and number. Sub codes from 128 up are
// user relations, numbered from 1: (1, 130) gives kind 6, number 3, and (3, 255) gives kind 5,
// number 128. A code that fits no case keeps kind 0 and number 0.
NUXT_RELITEM nuxt_RelItem(NUXT_RELCODE code) {
  NUXT_RELITEM r;
  std::memset(&r, 0, sizeof r);
  const bool user = code.sub >= 128;
  if (code.cls == 3) r.kind = user ? 5 : code.sub == 1 ? 1 : code.sub == 2 ? 2 : 0;
  else if (code.cls == 1) r.kind = user ? 6 : code.sub == 1 ? 3 : 0;
  else if (code.cls == 2) r.kind = user ? 7 : code.sub == 1 ? 4 : 0;
  if (user && r.kind) r.number = static_cast<uint8_t>(code.sub - 127);
  return r;
}

namespace {
// The mask holds three sets of 32 bytes, and bit k counts from 1 with the highest bit first. Set 1
// with k = 130 lands in byte 32 + 129 / 8 = 48, bit 0x80 >> 1 = 0x40. nuxt_Followed must use the
// same arithmetic.
void setBit(uint8_t mask[96], int set, int k) {
  mask[set * 32 + (k - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((k - 1) % 8));
}
}  // namespace

// Builds the filter that nuxt_Followed tests, so that the graph walk needs one bit test per
// relation instead of going through the path's flags and custom list again. Flags and custom
// relations add up; a custom relation already covered by a flag changes nothing.
uint32_t nuxt_RelationMask(const NUXT_PATH *path, uint8_t mask[96], NUXT_STATUS *st) {
  std::memset(mask, 0, 96);
  // Sets: 0 class 3, 1 class 1, 2 class 2.
  if (path->relations & NUXT_PATH_SYNONYM) setBit(mask, 0, 1);
  if (path->relations & NUXT_PATH_RELATED) setBit(mask, 0, 2);
  if (path->relations & NUXT_PATH_HIGHER) setBit(mask, 1, 1);
  if (path->relations & NUXT_PATH_LOWER) setBit(mask, 2, 1);
  // A user flag opens the whole user range 128-255 of its class; single user relations come from
  // the custom list below.
  for (int k = 128; k <= 255; ++k) {
    if (path->userRelations & NUXT_PATH_USER3) setBit(mask, 0, k);
    if (path->userRelations & NUXT_PATH_USER1) setBit(mask, 1, k);
    if (path->userRelations & NUXT_PATH_USER2) setBit(mask, 2, k);
  }
  for (int32_t i = 0; i < path->customCount; ++i) {
    const NUXT_CUSTOMREL &c = path->custom[i];
    // Numbers 1-128 map to bits 128-255. A 0 would fall on bit 127, outside the user range.
    if (c.number == 0 || c.number > 128) return nuxt_SetError(st, NUXT_RC_PARM, 309);
    if (c.kind < 5 || c.kind > 7) return nuxt_SetError(st, NUXT_RC_PARM, 310);
    // Kinds 5, 6 and 7 stand for classes 3, 1 and 2, the reverse of what nuxt_RelItem reports.
    setBit(mask, c.kind == 5 ? 0 : c.kind == 6 ? 1 : 2, c.number + 127);
  }
  return 0;
}

bool nuxt_Followed(const uint8_t mask[96], NUXT_RELCODE code) {
  // Sub code 0 has no bit: k - 1 would be -1 and the shift count below negative.
  if (code.sub == 0) return false;
  const int set = code.cls == 3 ? 0 : code.cls == 1 ? 1 : 2;
  const int k = code.sub;
  return (mask[set * 32 + (k - 1) / 8] & (0x80 >> ((k - 1) % 8))) != 0;
}

// Normalises the word and searches for it. norm and normLen stay with the caller, because
// nuxt_Lookup compares them with the stored keys to recognise the searched word itself. An empty
// hit list with return code 0 means that nothing matched; the caller decides whether that is an
// error.
uint32_t nuxt_FindWord(NuxtLookupCtx *ctx, const NUXT_WORD *word, uint8_t (&norm)[NUXT_MAX_KEY + 1],
                       int *normLen, std::vector<VLT_OCC> *hits, NUXT_STATUS *st) {
  hits->clear();
  *normLen = 0;
  VLT_STATUS vs;
  VLTnormalizeWord(ctx->header->codepage, word->text, word->length, reinterpret_cast<char *>(norm),
                   static_cast<int>(sizeof norm), normLen, 3, &vs);
  if (vs.retcode != 0) {
    nuxt_CopyEngineStatus(st, &vs);
    return st->retcode;
  }
  if (*normLen <= 0 || *normLen > static_cast<int>(NUXT_MAX_KEY))
    return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 312);
  return nuxt_SearchWord(ctx, norm, static_cast<uint32_t>(*normLen), word->precision, word->mask,
                         hits, st);
}

// Runs one search in the word index and delivers its hits sorted. The key is turned back into
// code-page text first, since the search item takes text. With a slot the engine handle is kept
// for the next call; without one, or when the slot's buffer cannot be allocated, a local buffer
// serves this call alone.
uint32_t nuxt_SearchWord(NuxtLookupCtx *ctx, const uint8_t *key, uint32_t keyLen,
                         uint16_t precision, const uint8_t masks[2], std::vector<VLT_OCC> *hits,
                         NUXT_STATUS *st) {
  hits->clear();
  char text[NUXT_MAX_KEY + 1];
  int len = 0;
  if (keyText(ctx->header->codepage, key, keyLen, text, &len, st) != 0) return st->retcode;
  NUXT_SEARCHBUF local;
  std::memset(&local, 0, sizeof local);
  NUXT_SEARCHBUF *buf = &local;
  if (ctx->slot) {
    if (!*ctx->slot) {
      NUXT_SEARCHBUF *made = new (std::nothrow) NUXT_SEARCHBUF;
      if (made) {
        std::memset(made, 0, sizeof *made);
        *ctx->slot = made;
      }
    }
    if (*ctx->slot) buf = *ctx->slot;
  }
  // The constant parts of the condition and result are set only while there is no engine handle; a
  // later search through the same buffer finds them in place.
  if (!buf->engine) {
    std::memset(&buf->cond, 0, sizeof buf->cond);
    buf->cond.cond_type = 4;
    buf->cond.item_num = 1;
    buf->cond.item = &buf->item;
    buf->cond.item_order = "1";
    std::memset(&buf->item, 0, sizeof buf->item);
    buf->item.item_number = 1;
    buf->item.item_type = 'C';
    buf->item.char_casesens = 'N';
    std::memset(&buf->result, 0, sizeof buf->result);
    buf->result.res_type = 2;
    buf->result.res_dataform = 1;
    buf->result.res_handle_memory = 4096;
  }
  // The buffer may have moved since the condition was set up: its pointers are renewed.
  buf->cond.item = &buf->item;
  // These fields belong to the single call and are set every time, because a kept buffer still
  // holds the values of the previous word.
  buf->cond.codepage = ctx->header->codepage;
  buf->item.char_ptr = text;
  buf->item.char_len = static_cast<int16_t>(len);
  buf->item.char_precision = static_cast<int16_t>(precision);
  buf->item.char_mask[0] = masks[0];
  buf->item.char_mask[1] = masks[1];
  // Cleared before the search so that a handle found afterwards can only come from this search,
  // not from an earlier one.
  buf->result.res_handle = nullptr;
  buf->result.result_docnum = 0;
  VLT_STATUS vs;
  VLTsearchIndex(&buf->engine, ctx->name, ctx->directory, nullptr, buf->cond, nullptr, nullptr,
                 nullptr, &buf->result, &vs);
  nuxt_CopyEngineStatus(st, &vs);
  void *rh = buf->result.res_handle;
  // No hits is not a failure here: the read is skipped and the list stays empty.
  if (!nuxt_Failed(st) && buf->result.result_docnum > 0 && rh) {
    try {
      hits->resize(static_cast<size_t>(buf->result.result_docnum));
    } catch (...) {
      nuxt_SetError(st, NUXT_RC_MEMORY, 308);
    }
    if (!nuxt_Failed(st)) {
      VLTsearchIndex_OpenResult(rh, nullptr, &vs);
      nuxt_CopyEngineStatus(st, &vs);
      if (!nuxt_Failed(st)) {
        const int32_t got = VLTsearchIndex_GetResult(rh, 0, buf->result.result_docnum,
                                                     hits->data(), nullptr, nullptr, &vs);
        // "End of result" (123) only says that the read reached the last hit.
        if (vs.retcode != 123) nuxt_CopyEngineStatus(st, &vs);
        // The offset after the read tells how many hits came.
        if (!nuxt_Failed(st) && got >= 0 && static_cast<size_t>(got) < hits->size())
          hits->resize(static_cast<size_t>(got));
        VLTsearchIndex_CloseResult(rh, nullptr, &vs);
        nuxt_CopyEngineStatus(st, &vs);
      }
    }
  }
  // Stands outside the success branch so that the result is released even when allocating the list
  // or reading the hits failed.
  if (rh) {
    VLTsearchIndex_ReleaseResult(rh, &vs);
    nuxt_CopyEngineStatus(st, &vs);
    buf->result.res_handle = nullptr;
  }
  // text is a local array, while the buffer may live on in the caller's slot; the pointer must not
  // outlast this call.
  buf->item.char_ptr = nullptr;
  // The local buffer has no owner after the return, so its engine handle is released here. One in
  // the slot stays open.
  if (buf == &local && local.engine) {
    VLTsearchIndex_Release(&local.engine, &vs);
    nuxt_CopyEngineStatus(st, &vs);
  }
  // A failure at any step, the releases included, empties the list, so the caller sees no partial
  // result.
  if (nuxt_Failed(st)) {
    hits->clear();
    return st->retcode;
  }
  // Lower weights come first, and equal weights go by word number. nuxt_Lookup queues the hits in
  // this order, so it also decides the order of the depth 0 entries, and which weight counts if a
  // word number occurs twice.
  std::sort(hits->begin(), hits->end(), [](const VLT_OCC &a, const VLT_OCC &b) {
    if (a.occ_weight != b.occ_weight) return a.occ_weight < b.occ_weight;
    return a.occ_doc < b.occ_doc;
  });
  return 0;
}

namespace {

// A word waiting to be visited. parentWord is the word number it was reached from, used to avoid
// stepping straight back; parentIndex is that word's place in the output. Both are -1 for a start
// word, and parentIndex is also -1 below the searched word, which has no entry.
struct QueueEntry {
  uint32_t word;
  int64_t parentWord;
  int32_t parentIndex;
  NUXT_RELCODE code;
  uint32_t depth;
  uint8_t strength;
};

}  // namespace

// Breadth-first walk from the words found. The caller sets *count to 0 and provides room for
// path->maxWords entries in out. Since the queue is first-in first-out, nearer words are written
// before more distant ones, so a full output drops the most distant.
uint32_t nuxt_Lookup(NuxtLookupCtx *ctx, const NUXT_WORD *word, const NUXT_PATH *path,
                     NUXT_WORDENTRY *out, uint32_t *count, NUXT_STATUS *st) {
  uint8_t mask[96];
  if (nuxt_RelationMask(path, mask, st) != 0) return st->retcode;
  const uint32_t words = ctx->header->words;
  std::vector<QueueEntry> queue;
  size_t head = 0;
  try {
    queue.reserve(128);
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 228);
  }
  auto push = [&](const QueueEntry &e) -> bool {
    try {
      // Example: with capacity 128, all of it used and head at 100, the erase leaves 28 entries
      // and room for 100 more without a new allocation. Only when nothing has been dequeued does
      // the capacity grow by 128.
      if (queue.size() == queue.capacity()) {
        // Drop what was dequeued before growing, keeping first-in first-out order.
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
        if (queue.size() == queue.capacity()) queue.reserve(queue.capacity() + 128);
      }
      queue.push_back(e);
      return true;
    } catch (...) {
      nuxt_SetError(st, NUXT_RC_MEMORY, 229);
      return false;
    }
  };
  uint8_t norm[NUXT_MAX_KEY + 1];
  int normLen = 0;
  std::vector<VLT_OCC> hits;
  if (nuxt_FindWord(ctx, word, norm, &normLen, &hits, st) != 0) return st->retcode;
  if (hits.empty()) return nuxt_SetError(st, NUXT_RC_NOTFOUND, 212);
  // One bit per word number. A word is marked when it is queued, not when it is visited, so it
  // enters the queue at most once and keeps the first, shortest way to it. This also ends the walk
  // on cyclic relations.
  std::vector<uint8_t> visited;
  try {
    visited.assign(words / 8 + 1, 0);
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 230);
  }
  auto seen = [&](uint32_t w) { return (visited[w / 8] & (0x80 >> (w % 8))) != 0; };
  auto mark = [&](uint32_t w) { visited[w / 8] |= static_cast<uint8_t>(0x80 >> (w % 8)); };
  for (const VLT_OCC &h : hits) {
    // The word index names word numbers: one outside the dictionary is damage.
    if (h.occ_doc >= words) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 379);
    if (seen(h.occ_doc)) continue;
    if (!push(QueueEntry{h.occ_doc, -1, -1, NUXT_RELCODE{}, 0, h.occ_weight})) return st->retcode;
    mark(h.occ_doc);
  }
  bool found = false;
  while (head < queue.size()) {
    // This must be a copy: push may erase or reallocate the queue while the entry is still in use
    // below.
    const QueueEntry e = queue[head++];
    NuxtWord w;
    const int got = nuxt_ReadWord(ctx->fs, e.word, NUXT_WANT_KEY | NUXT_WANT_RELATIONS, &w, st);
    if (got < 0) return st->retcode;
    // Such a word gives no entry and its relations are not followed. If this happens to every
    // start word, found stays false and the lookup ends with 213.
    if (got == 1) continue;
    if (e.depth == 0) found = true;
    uint32_t childDepth;
    int32_t childParent;
    // The searched word itself gets no entry, and its relations start at depth 1 with parent -1.
    // Other words found, as a masked search can bring, are listed at depth 0 and become parents of
    // their own relations.
    if (w.rec.keyLength != static_cast<uint32_t>(normLen) ||
        std::memcmp(w.key, norm, static_cast<size_t>(normLen)) != 0) {
      // Tested only when another entry is due, so a result of exactly maxWords entries is not
      // reported as truncated.
      if (*count >= path->maxWords) {
        st->truncated = 1;
        break;
      }
      NUXT_WORDENTRY &o = out[*count];
      std::memset(&o, 0, sizeof o);
      int len = 0;
      if (keyText(ctx->header->codepage, w.key, w.rec.keyLength, o.text, &len, st) != 0)
        return st->retcode;
      o.length = static_cast<uint16_t>(len);
      o.depth = e.depth;
      o.strength = e.strength;
      o.relation = e.depth == 0 ? NUXT_RELITEM{} : nuxt_RelItem(e.code);
      o.parent = e.parentIndex;
      childDepth = e.depth + 1;
      childParent = static_cast<int32_t>(*count);
      ++*count;
    } else {
      childDepth = 1;
      childParent = -1;
    }
    // childDepth is at least 1, so a maxDepth of 0 lists the words found and follows no relation.
    if (static_cast<int64_t>(childDepth) > path->maxDepth) continue;
    // Copy the relations: the next read reuses the set's list.
    const std::vector<NUXT_WORDREL> rels(w.relations, w.relations + w.rec.relations);
    for (const NUXT_WORDREL &r : rels) {
      // Skips a relation to the word itself, one the mask does not select, the way back to the
      // parent, and one weaker than minStrength.
      if (r.word == e.word || !nuxt_Followed(mask, r.code) ||
          static_cast<int64_t>(r.word) == e.parentWord || r.strength < path->minStrength)
        continue;
      // This must come before seen(), which would otherwise index past the end of the bitmap.
      if (r.word >= words) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 380);
      if (seen(r.word)) continue;
      if (!push(QueueEntry{r.word, e.word, childParent, r.code, childDepth, r.strength}))
        return st->retcode;
      mark(r.word);
    }
  }
  // A word that exists but has no related words is a success with no entries; only when no start
  // word could be read is it not found.
  if (!found && !nuxt_Failed(st)) return nuxt_SetError(st, NUXT_RC_NOTFOUND, 213);
  return st->retcode;
}

namespace {

// Scans all word numbers for words with nothing above them: no class 1 relation, and no class 3
// relation to a lower word number. The second test lets one word stand for a linked pair: if 4 and
// 9 are linked by class 3, 9 is left out because of 4.
uint32_t topWords(NuxtLookupCtx *ctx, const NUXT_PATH *path, NUXT_WORDINF *result,
                  NUXT_STATUS *st) {
  for (uint32_t n = 0; n < ctx->header->words; ++n) {
    NuxtWord w;
    const int got = nuxt_ReadWord(ctx->fs, n, NUXT_WANT_KEY | NUXT_WANT_RELATIONS, &w, st);
    if (got < 0) return st->retcode;
    if (got == 1) continue;
    bool top = true;
    for (uint32_t k = 0; k < w.rec.relations && top; ++k) {
      const NUXT_WORDREL &r = w.relations[k];
      if (r.code.cls == 1 || (r.code.cls == 3 && r.word < n)) top = false;
    }
    if (!top) continue;
    if (result->count >= path->maxWords) {
      // The scan goes on after the array is full, so truncated counts the words left out, whereas
      // nuxt_Lookup only sets it to 1.
      ++st->truncated;
      continue;
    }
    NUXT_WORDENTRY &o = result->entries[result->count++];
    std::memset(&o, 0, sizeof o);
    const uint32_t len = std::min<uint32_t>(w.rec.keyLength, sizeof o.text);
    std::memcpy(o.text, w.key, len);
    o.length = static_cast<uint16_t>(len);
    o.parent = -1;
  }
  return 0;
}

}  // namespace

// Opens the dictionary under a read lock and reads its header. nuxt_CloseForReading must follow
// whatever the result, with the same lk, fs and locked: a failure after the lock was taken returns
// with *locked true and leaves the undoing to it.
uint32_t nuxt_OpenForReading(const NUXT_OPTION *options, const char *name, const char *directory,
                             uint32_t absentEc, NuxtLockState *lk, NUXT_FILESET *fs,
                             NUXT_DICTHEADER *h, bool *locked, NUXT_STATUS *st) {
  *locked = false;
  // Settled before the existence test and the lock, so that both look at the outcome of a pending
  // replacement.
  if (nuxt_SettleReplacement(options, name, directory, st) != 0) return st->retcode;
  if (!nuxt_Exists(name, directory, st)) {
    // An error of the test itself is kept; only a clean answer of "absent" becomes the caller's
    // own code, 208 for lookup or 601 for expansion.
    if (!nuxt_Failed(st)) nuxt_SetError(st, NUXT_RC_NODICT, absentEc);
    return st->retcode;
  }
  if (nuxt_Lock(options, NUXT_LOCK_READ, name, directory, lk, st) != 0) return st->retcode;
  *locked = true;
  std::string names[NUXT_FILES];
  nuxt_MakePaths(name, directory, 0, names);
  if (nuxt_OpenFiles(fs, names, "rb", st) != 0) return st->retcode;
  return nuxt_ReadHeader(fs, h, st);
}

// Undoes nuxt_OpenForReading, also after a partial opening. The first error wins: a failure while
// closing or unlocking is reported only if st holds none yet. The files are closed before the lock
// is given up, so that none is still open without it.
void nuxt_CloseForReading(const NUXT_OPTION *options, const char *name, const char *directory,
                          NuxtLockState *lk, NUXT_FILESET *fs, bool locked, NUXT_STATUS *st) {
  NUXT_STATUS scratch;
  nuxt_StatusClear(&scratch);
  // Taken before closing, since closing may itself set an error in st.
  const bool failed = nuxt_Failed(st);
  (void)nuxt_CloseFiles(fs, failed ? &scratch : st);
  if (!locked) return;
  nuxt_StatusClear(&scratch);
  if (nuxt_Failed(st)) {
    (void)nuxt_Unlock(options, NUXT_LOCK_READ, name, directory, lk, &scratch);
  } else {
    (void)nuxt_Unlock(options, NUXT_LOCK_READ, name, directory, lk, &scratch);
    if (scratch.retcode) nuxt_SetError(st, scratch.retcode, scratch.errcode, scratch.fname1);
  }
}

// Without a word it lists the top words, otherwise the words related to the given one. The
// caller's entries array must have room for path->maxWords entries. After the opening attempt
// every path runs through nuxt_CloseForReading, so errors inside are only recorded and not
// returned at once.
extern "C" void vltNUXTrefer(NUXT_SEARCHBUF **slot, const char *name, const char *directory,
                             const NUXT_WORD *word, const NUXT_PATH *path, void *reserved,
                             NUXT_WORDINF *result, NUXT_STATUS *st) noexcept {
  nuxt_StatusClear(st);
  if (!nuxt_CheckNames(name, directory)) {
    nuxt_SetError(st, NUXT_RC_NAMELEN, 204);
    return;
  }
  if (!result || !path || !result->entries) {
    nuxt_SetError(st, NUXT_RC_PARM, 205);
    return;
  }
  result->count = 0;  // a refused call delivers no entries
  if (reserved || (word && !zeroBytes(word->reserved, sizeof word->reserved)) ||
      !zeroBytes(path->reserved2, sizeof path->reserved2) ||
      !zeroBytes(path->reserved41, sizeof path->reserved41)) {
    nuxt_SetError(st, NUXT_RC_RESERVED, 207);
    return;
  }
  if (path->customCount < 0 || (path->customCount > 0 && !path->custom)) {
    nuxt_SetError(st, NUXT_RC_PARM, 205);
    return;
  }
  // Declared before the opening because the closing call needs all of them even when the opening
  // failed.
  NuxtLockState lk;
  NUXT_FILESET fs;
  NUXT_DICTHEADER h;
  bool locked = false;
  if (nuxt_OpenForReading(nullptr, name, directory, 208, &lk, &fs, &h, &locked, st) == 0) {
    NuxtLookupCtx ctx{&fs, &h, name, directory, slot};
    if (!word) {
      // The top-word list follows no relations, so a path that asks for some, or for a depth, is
      // refused rather than ignored.
      if (path->relations || path->customCount || path->maxDepth)
        nuxt_SetError(st, NUXT_RC_PARM, 209);
      else
        (void)topWords(&ctx, path, result, st);
    } else if (word->length < 1 || word->length > 64 || word->precision != 100) {
      nuxt_SetError(st, NUXT_RC_PARM, 210);
    } else {
      (void)nuxt_Lookup(&ctx, word, path, result->entries, &result->count, st);
    }
  }
  nuxt_CloseForReading(nullptr, name, directory, &lk, &fs, locked, st);
}

extern "C" void vltNUXTrefer_Release(NUXT_SEARCHBUF **slot, NUXT_STATUS *st) noexcept {
  releaseSearch(slot, st);
}

// ---- Expansion ---------------------------------------------------------------------------------

namespace {

// Writes word i, counted from 0, as it should stand in the order string, where numbers count from
// 1. With i = 0 and related words at 3 and 4 (first 3, end 5) it gives "( 1 + 4 + 5 )"; with an
// empty range just "1".
void appendOrder(std::string *out, size_t i, size_t first, size_t end) {
  char num[32];
  if (first == end) {
    std::snprintf(num, sizeof num, "%zu", i + 1);
    *out += num;
    return;
  }
  std::snprintf(num, sizeof num, "( %zu ", i + 1);
  *out += num;
  for (size_t k = first; k < end; ++k) {
    std::snprintf(num, sizeof num, "+ %zu ", k + 1);
    *out += num;
  }
  *out += ")";
}

// Fills the handle from the converted condition. Entries and words share one numbering: 0 to n - 1
// are the condition's own words, followed by the related words of each in turn, with range[i]
// marking the part that belongs to word i.
uint32_t expand(NuxtLookupCtx *ctx, NUXT_EXPANDHANDLE *h, const VLT_COND &conv,
                const NUXT_PATH *path, NUXT_STATUS *st) {
  const size_t n = static_cast<size_t>(conv.struct_num);
  if (conv.struct_num <= 0) return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 613);
  std::vector<std::pair<size_t, size_t>> range;
  try {
    // Room for the worst case, n words with maxWords related ones each: 3 words and 64 give 195.
    // Each lookup can therefore write directly at next without a bounds check.
    h->entries.assign((path->maxWords + 1) * n, NUXT_WORDENTRY());
    range.resize(n);
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 614);
  }
  size_t next = n;
  bool truncated = false;
  for (size_t i = 0; i < n; ++i) {
    const VLT_STRUCTWORD &sw = conv.struct_word[i];
    NUXT_WORDENTRY &e = h->entries[i];
    std::memset(&e, 0, sizeof e);
    e.parent = -1;
    range[i].first = next;
    // Anything else keeps an empty range, so it stays in the condition unexpanded, and its entry
    // has length 0.
    if (sw.type == 'W' && sw.wordlen > 0 && sw.wordlen <= 64 && sw.wordp) {
      std::memcpy(e.text, sw.wordp, static_cast<size_t>(sw.wordlen));
      e.length = static_cast<uint16_t>(sw.wordlen);
      NUXT_WORD w;
      std::memset(&w, 0, sizeof w);
      std::memcpy(w.text, sw.wordp, static_cast<size_t>(sw.wordlen));
      w.length = static_cast<uint16_t>(sw.wordlen);
      w.precision = 100;
      st->truncated = 0;
      uint32_t got = 0;
      if (nuxt_Lookup(ctx, &w, path, h->entries.data() + next, &got, st) != 0) {
        // A word missing from the dictionary is normal here: it stays in the condition without
        // related words. Any other error ends the expansion.
        if (st->retcode != NUXT_RC_NOTFOUND) return st->retcode;
        nuxt_StatusClear(st);
        got = 0;
      }
      if (st->truncated) truncated = true;
      for (size_t k = next; k < next + got; ++k) {
        NUXT_WORDENTRY &x = h->entries[k];
        // Lookup counts parents from the start of its own output; here they become indexes into
        // entries. With i = 1 and next = 5, parent -1 becomes 1 and parent 0 becomes 5. This must
        // run before next moves on.
        x.parent = x.parent < 0 ? static_cast<int32_t>(i) : x.parent + static_cast<int32_t>(next);
      }
      next += got;
    }
    range[i].second = next;
  }
  h->entries.resize(next);
  try {
    // Shrinking may move the array, so it has to happen before the loop below stores pointers to
    // the entries' texts.
    h->entries.shrink_to_fit();
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 616);
  }
  try {
    h->words.assign(conv.struct_word, conv.struct_word + n);
    h->words.resize(next);
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 617);
  }
  for (size_t i = 0; i < n; ++i)
    for (size_t k = range[i].first; k < range[i].second; ++k) {
      VLT_STRUCTWORD &x = h->words[k];
      // A related word inherits everything from the word it belongs to; only text, length and
      // weight are then replaced.
      x = conv.struct_word[i];
      x.wordp = h->entries[k].text;
      x.wordlen = static_cast<int16_t>(h->entries[k].length);
      // The weight falls with the strength of the relation and is cut to a whole number: 50 at
      // strength 80 gives 40, and 33 at strength 50 gives 16.
      x.weight = static_cast<int16_t>(static_cast<double>(conv.struct_word[i].weight) *
                                      static_cast<double>(h->entries[k].strength) / 100.0);
    }
  // The order string: word numbers replaced by their groups.
  const char *s = conv.struct_order;
  bool replaced = false;
  std::string out;
  try {
    out.reserve(512);
    // Copies the string token by token. With two words, the first having related words at 2 and 3,
    // "1 * 2" becomes "( 1 + 3 + 4 ) * 2".
    for (size_t p = 0; s[p];) {
      const unsigned char c = static_cast<unsigned char>(s[p]);
      // Bytes 0x0E and 0x0F are not treated as blanks, so they begin a token that is copied
      // through unchanged.
      if (c <= 0x20 && c != 0x0E && c != 0x0F) {
        out += s[p++];
        continue;
      }
      const size_t start = p;
      while (s[p] && s[p] != ' ') ++p;
      if (c >= '0' && c <= '9') {
        // The loop stops as soon as m exceeds n, so a long run of digits cannot overflow; such a
        // number is then refused, as is 0.
        uint64_t m = 0;
        size_t q = start;
        while (q < p && s[q] >= '0' && s[q] <= '9' && m <= n) m = m * 10 + static_cast<uint64_t>(s[q++] - '0');
        if (m < 1 || m > n) return nuxt_SetError(st, NUXT_RC_PARM, 619);
        appendOrder(&out, static_cast<size_t>(m - 1), range[m - 1].first, range[m - 1].second);
        // Whatever follows the digits in the same token is kept: "2)" gives the group of word 2
        // and then ")".
        out.append(s + q, p - q);
        replaced = true;
      } else {
        out.append(s + start, p - start);
      }
    }
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 618);
  }
  h->hasOrder = replaced;
  if (replaced) h->order = out;
  st->truncated = truncated ? 1 : 0;
  return 0;
}

}  // namespace

extern "C" void vltNUXTexpandSearchCond(NUXT_EXPANDHANDLE **slot, const char *name,
                                        const char *directory, const VLT_COND *cond,
                                        const NUXT_PATH *path, const NUXT_EXPANDOPT *options,
                                        void *reserved, VLT_COND *newCond, NUXT_EXPANDINFO **info,
                                        NUXT_STATUS *st) noexcept {
  nuxt_StatusClear(st);
  if (!slot) {
    nuxt_SetError(st, NUXT_RC_PARM, 603);
    return;
  }
  NUXT_EXPANDHANDLE *h = *slot;
  if (h) {
    // This happens before the arguments are checked, so even a refused call invalidates the
    // condition delivered earlier through this slot.
    freeArrays(h);
  } else {
    h = new (std::nothrow) NUXT_EXPANDHANDLE();
    if (!h) {
      nuxt_SetError(st, NUXT_RC_MEMORY, 609);
      return;
    }
    *slot = h;
  }
  if (info) *info = nullptr;
  if (!name || !*name || std::strlen(name) > 8 || !directory || std::strlen(directory) >= 128 ||
      !nuxt_CheckNames(name, directory)) {
    nuxt_SetError(st, NUXT_RC_NAMELEN, 602);
    return;
  }
  if (!cond || !newCond || !path || !options) {
    nuxt_SetError(st, NUXT_RC_PARM, 603);
    return;
  }
  // newCond must not be the same object as cond, which is read only after this.
  std::memset(newCond, 0, sizeof *newCond);
  if (reserved || !zeroBytes(path->reserved2, sizeof path->reserved2) ||
      !zeroBytes(path->reserved41, sizeof path->reserved41) ||
      !zeroBytes(options->reserved, sizeof options->reserved)) {
    nuxt_SetError(st, NUXT_RC_RESERVED, 604);
    return;
  }
  // The limit also bounds the entries array, which is sized from maxWords before any lookup runs.
  if (path->maxWords < 1 || path->maxWords > 64) {
    nuxt_SetError(st, NUXT_RC_PARM, 605);
    return;
  }
  if (options->version != 1) {
    nuxt_SetError(st, NUXT_RC_PARM, 606);
    return;
  }
  if (path->customCount < 0 || (path->customCount > 0 && !path->custom)) {
    nuxt_SetError(st, NUXT_RC_PARM, 603);
    return;
  }
  NuxtLockState lk;
  NUXT_FILESET fs;
  NUXT_DICTHEADER hd;
  bool locked = false;
  VLT_CONDHANDLE *ch = nullptr;
  if (nuxt_OpenForReading(nullptr, name, directory, 601, &lk, &fs, &hd, &locked, st) == 0) {
    VLT_COND conv;
    std::memset(&conv, 0, sizeof conv);
    VLT_STATUS vs;
    VLTconvertSearchCond(&ch, *cond, &conv, &vs);
    nuxt_CopyEngineStatus(st, &vs);
    if (!nuxt_Failed(st)) {
      // Copies of what the converted condition points into, owned by the handle.
      if (!conv.struct_order) nuxt_SetError(st, NUXT_RC_PARM, 610);
      else if (conv.struct_num < 0 || (conv.struct_num > 0 && !conv.struct_word))
        nuxt_SetError(st, NUXT_RC_UNEXPECTED, 613);
      std::vector<VLT_STRUCTWORD> words;
      if (!nuxt_Failed(st)) {
        try {
          h->convertedOrder = conv.struct_order;
          words.assign(conv.struct_word, conv.struct_word + conv.struct_num);
          // Both outer vectors get their final size before any data() pointer is taken; growing
          // them later could move short strings and leave wordp dangling.
          h->texts.resize(words.size());
          h->ranges.resize(words.size());
          for (size_t i = 0; i < words.size(); ++i) {
            if (words[i].wordp && words[i].wordlen > 0)
              h->texts[i].assign(words[i].wordp, static_cast<size_t>(words[i].wordlen));
            words[i].wordp = h->texts[i].data();
            if (words[i].range && words[i].rangenum > 0)
              h->ranges[i].assign(words[i].range, words[i].range + words[i].rangenum);
            if (words[i].rangenum > 0) words[i].range = h->ranges[i].data();
            // A weight of 0 would make the weight of every related word 0 as well, so it counts as
            // 100.
            if (words[i].weight == 0) words[i].weight = 100;
          }
        } catch (...) {
          nuxt_SetError(st, NUXT_RC_MEMORY, 611);
        }
      }
      if (!nuxt_Failed(st)) {
        // expand reads this copy, whose pointers lead to the handle's data. The local words vector
        // only has to live through that call, since expand copies it into h->words.
        VLT_COND copy = conv;
        copy.struct_word = words.data();
        copy.struct_order = h->convertedOrder.c_str();
        NuxtLookupCtx ctx{&fs, &hd, name, directory, &h->search};
        if (expand(&ctx, h, copy, path, st) == 0) {
          *newCond = *cond;
          // Everything but the type and the structured part is taken over from the caller's
          // condition.
          newCond->cond_type = 3;
          newCond->struct_num = static_cast<int32_t>(h->words.size());
          newCond->struct_word = h->words.data();
          newCond->struct_order = h->hasOrder ? h->order.c_str() : nullptr;
          if (info) {
            // The info record belongs to the handle and points into h->entries, so the caller must
            // not free it, and it ends with the next expansion or the release.
            h->info = new (std::nothrow) NUXT_EXPANDINFO;
            if (!h->info) {
              nuxt_SetError(st, NUXT_RC_MEMORY, 607);
            } else {
              std::memset(h->info, 0, sizeof *h->info);
              h->info->entries = h->entries.data();
              h->info->count = static_cast<uint32_t>(h->entries.size());
              *info = h->info;
            }
          }
        }
      }
    }
  }
  if (nuxt_Failed(st)) {
    const uint32_t truncated = st->truncated;
    // The emptied handle stays in the slot with its search buffer, so the caller still has to
    // release it after a failure.
    freeArrays(h);
    std::memset(newCond, 0, sizeof *newCond);
    if (info) *info = nullptr;
    st->truncated = truncated;
  }
  // Only possible now: until the copies were made, the words, ranges and order string belonged to
  // this converted condition.
  VLTconvertSearchCond_Release(&ch);
  nuxt_CloseForReading(nullptr, name, directory, &lk, &fs, locked, st);
}

extern "C" void vltNUXTexpandSearchCond_Release(NUXT_EXPANDHANDLE **slot, NUXT_STATUS *st) noexcept {
  nuxt_StatusClear(st);
  if (!slot || !*slot) return;
  NUXT_EXPANDHANDLE *h = *slot;
  // Needed besides the delete: info is a plain pointer that the handle's destructor would not
  // free.
  freeArrays(h);
  releaseSearch(&h->search, st);
  delete h;
  *slot = nullptr;
}
