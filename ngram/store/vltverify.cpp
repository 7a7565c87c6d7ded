// Index information and verification.
//
// VLTgetIndexInfo reads the creation parameters and document counts from the part headers. The
// process keeps the answer for an index in one directory with the identities of the files it
// was read from, and answers from it again while they are unchanged (basicInfoCurrent).
// VLTverifyIndex walks every posting list of every part of one index kind and checks the lists
// against each other and the header counters (codes 16/440-464, 997, 998), writes the document
// numbers it found to an optional report file (32-bit little-endian numbers, primary part first)
// and returns the document ranges. Everything read is checked before use: parts are opened
// through vlt_OpenPart (key-file length rule first), cursors stay inside their lists, and the
// document table never grows past the header's document count plus one before failing.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "ngram/base/vlttrace.h"
#include "ngram/store/vltmaint.h"
#include "ngram/store/vltcodes.h"
#include "ngram/store/vltpost.h"

namespace {

// A null string has length 0 here, so optional names and paths can be measured before anything
// else looks at them.
size_t slen(const char *s) { return s ? std::strlen(s) : 0; }

// Filled by checkPart near its end. The defaults (-1, -1, 0) therefore stand for a part that is
// absent, failed before that point or holds no documents, and VLTcheckDocno hands them out in that
// form.
struct Check {
  int32_t low = -1, high = -1, count = 0;
  int16_t ngram = 0, xgram = 0, width = 0;
  VltHeader hdr;
};

void show(int display, const char *text) {
  if (display == 'D') {
    // The flush matters because progress lines end in a carriage return, which does not push out a
    // line-buffered stdout.
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

// Walks one list: every record's values; calls back per record with its document and values.
template <typename F>
int walkList(VLT_INDEXFILES *f, const VltPattEntry &e, bool pairs, VLT_STATUS *gsp, F onRecord) {
  // onRecord has to set gsp before it answers non-zero: the walk then returns gsp->retcode, and a
  // status still at 0 would look like success.
  VLT_POSTCURSOR c;
  if (vlt_PostCurOpen(f, &c, e, 0, gsp) != 0) return gsp->retcode;
  int32_t last = -1;
  while (true) {
    // The cursor starts at document -1, so the first seek asks for document 0 and later ones for
    // the number after the record just read. Gaps in the numbering cost no extra rounds.
    if (vlt_PostCurSeekDoc(f, &c, c.doc + 1, gsp) != 0) return gsp->retcode;
    if (c.end) break;
    last = c.doc;
    std::vector<int64_t> values;
    for (;;) {
      int r = vlt_PostCurReadOne(f, &c, pairs, gsp);
      if (r < 0) return gsp->retcode;
      if (r == 0) break;
      values.push_back(c.value);
      // Pairs are flattened into one vector: (7, 100) and (9, 250) reach the callback as 7, 100,
      // 9, 250.
      if (pairs) values.push_back(c.second);
    }
    if (onRecord(c.doc, values) != 0) return gsp->retcode;
  }
  // The entry's own lastdoc must match the last record met. A list without records would leave
  // last at -1, which is why callers pass over entries of length 0 first.
  if (last != e.lastdoc) return vlt_SetError(gsp, 16, 445);
  return 0;
}

int checkSkipTables(VLT_OPENPART *p, const std::vector<VltPattEntry> &numberEntries, VLT_STATUS *gsp) {
  const VltHeader &h = p->hdr;
  // A part may do without skip tables unless its special list 0 is a non-empty 'D' list.
  if (h.skipEntries == 0) {
    if (h.special[0].kind == 'D' && h.special[0].len > 0) return vlt_SetError(gsp, 16, 998);
    return 0;
  }
  // There is one table slot per special list, followed by one per number entry, so the header's
  // count must be exactly that sum.
  if (h.skipEntries != h.numberEntries + VLT_SPECIALS) return vlt_SetError(gsp, 16, 997);
  // Walks one list record by record and compares the offsets it finds with the stored skip pairs.
  auto checkOne = [&](const VltPattEntry &e, int number, int slot) -> int {
    if (e.len == 0) return 0;
    VLT_POSTCURSOR c;
    if (vlt_PostCurOpen(&p->files, &c, e, 0, gsp) != 0) return gsp->retcode;
    if (vlt_PostCurLoadSkip(&p->files, h, number, slot, &c, gsp) != 0) return gsp->retcode;
    // The pairs are moved aside and the cursor's copy emptied, so that the seeks below have no
    // table to jump by. The offsets compared then come from the records themselves and not from
    // the table under test.
    std::vector<std::pair<int32_t, uint32_t>> pairs = c.skip;
    c.skip.clear();
    size_t k = 0;
    while (true) {
      if (vlt_PostCurSeekDoc(&p->files, &c, c.doc + 1, gsp) != 0) return gsp->retcode;
      if (c.end) break;
      while (k < pairs.size() && pairs[k].first < c.doc) ++k;
      // A pair names a document and the place of the record after it, counted from the same origin
      // as listPos. With listPos 1000 and nextRecord 240, the pair for the current document must
      // hold 1240.
      if (k < pairs.size() && pairs[k].first == c.doc && pairs[k].second != c.listPos + c.nextRecord)
        return vlt_SetError(gsp, 16, 462);
    }
    return 0;
  };
  // List 40 is left out because it holds pairs (document, base) and not single values. For a
  // special list the number and the table slot are the same.
  for (int s = 0; s < VLT_SPECIALS; ++s)
    if (s != 40 && h.special[s].kind == 'D' && checkOne(h.special[s], s, s) != 0) return gsp->retcode;
  // The i-th number entry owns table slot VLT_SPECIALS + i, so numberEntries has to arrive in
  // key-slot order, as both callers collect it.
  for (size_t i = 0; i < numberEntries.size(); ++i)
    if (checkOne(numberEntries[i], vlt_NumberFromKey(numberEntries[i].key), VLT_SPECIALS + static_cast<int>(i)) != 0)
      return gsp->retcode;
  return 0;
}

// Checks one normal part (see the head comment); `report` receives its documents.
int checkPart(VLT_OPENPART *p, CoPlainFile *report, int display, Check *out, VltClassTest test, VLT_STATUS *gsp) {
  const VltHeader &h = p->hdr;
  // Rejected before the conversion to size_t below, where a negative count would turn into a huge
  // limit and disable the growth checks.
  if (h.documents < 0) return vlt_SetError(gsp, 16, 450);
  std::vector<int32_t> table;
  bool blocked = h.blockLength > 0;
  const size_t limit = static_cast<size_t>(h.documents);
  std::map<int32_t, std::vector<int64_t>> blockBases;  // block -> ascending document bases
  // This has to run before any other list is walked: the position checks in walk look up
  // blockBases, and an empty map would fail every position with 444.
  if (blocked && h.special[40].len > 0) {
    // The block map: per block the pairs (document, base).
    int rc = walkList(&p->files, h.special[40], true, gsp, [&](int32_t block, const std::vector<int64_t> &values) {
      for (size_t i = 0; i + 1 < values.size(); i += 2) {
        // Tested before the push, so a damaged map cannot grow the table past the header's
        // document count. Too few pairs give 441 after the walk.
        if (table.size() >= limit) return vlt_SetError(gsp, 16, 440);
        table.push_back(static_cast<int32_t>(values[i]));
        blockBases[block].push_back(values[i + 1]);
      }
      return 0;
    });
    if (rc) return rc;
    if (table.size() < limit) return vlt_SetError(gsp, 16, 441);
    std::sort(table.begin(), table.end());
  }
  std::set<int32_t> seen;  // documents of an unblocked part
  int64_t occurrences = 0, lengthSum = 0, lastBlockHigh = -1;
  int32_t highPost = -1;
  int32_t fixed = 0, numbers = 0, vars = 0, classPass = 0;
  // Percent progress over the posting bytes (display 'D').
  int64_t handled = 0, shown = -1, step = h.postLength / 100;
  // Small parts would otherwise give a step of 0 and a division by zero in progress. A posting
  // length of 50 gives 50 / 100 = 0, raised to 1.
  if (step < 2) step = 1;
  auto progress = [&](uint32_t len) {
    handled += len;
    // shown starts at -1, so the first list prints even at 0 percent; after that a line appears
    // just when the quotient grows.
    if (display != 'D' || handled / step <= shown) return;
    shown = handled / step;
    // Rounding the step down can carry the quotient past 100: with 199 posting bytes the step is 1
    // and the last list reaches 199, hence the cap.
    std::printf("          %3ld%% \r", static_cast<long>(std::min<int64_t>(shown, 100)));
    std::fflush(stdout);
  };
  // Checks one list and adds its values to the totals that are compared with the header at the
  // end. slot has meaning for special lists alone; pattern entries pass -1. In a blocked part, doc
  // is a block number for lists of positions.
  auto walk = [&](const VltPattEntry &e, bool special, int slot) -> int {
    if (e.len == 0) return 0;
    progress(e.len);
    bool pairs = special && slot == 40;
    return walkList(&p->files, e, pairs, gsp, [&](int32_t doc, const std::vector<int64_t> &values) {
      if (e.kind != 'D' && doc > highPost) highPost = doc;
      if (!special) occurrences += static_cast<int64_t>(values.size());
      // The values of special list 38 add up to the header's totalLength, compared at the end
      // (452).
      if (special && slot == 38)
        for (int64_t v : values) lengthSum += v;
      if (blocked && e.kind != 'D' && !pairs) {
        auto it = blockBases.find(doc);
        for (int64_t v : values) {
          // The position lies after a document's base and not in the gap of 32 before the next.
          if (it == blockBases.end() || it->second.empty() || !(it->second.front() < v))
            return vlt_SetError(gsp, 16, 444);
          // lower_bound finds the first base at or above v, which relies on the bases being
          // ascending. With bases 0 and 1000, position 968 passes, 969 to 1000 fail, and 1001
          // belongs to the second document. Position 0 fails the test above, since it does not lie
          // after the first base.
          auto next = std::lower_bound(it->second.begin(), it->second.end(), v);
          if (next != it->second.end() && v > *next - 32) return vlt_SetError(gsp, 16, 444);
          // Highest position in the last posting block, needed for the blockOffset check after the
          // walks.
          if (doc == h.lastPostDoc) lastBlockHigh = std::max(lastBlockHigh, v);
        }
      }
      if (!blocked && !pairs && !seen.count(doc)) {
        // A new document beyond the header's count fails before it is inserted, so the set stays
        // within limit however damaged the lists are.
        if (seen.size() >= limit) return vlt_SetError(gsp, 16, 443);
        seen.insert(doc);
      }
      return 0;
    });
  };
  for (int s = 0; s < 40; ++s)
    if (walk(h.special[s], true, s) != 0) return gsp->retcode;
  // The map was already read for blockBases. This second pass adds its length to the progress and,
  // if its kind is not 'D', its block numbers to highPost.
  if (blocked && walk(h.special[40], true, 40) != 0) return gsp->retcode;
  std::vector<VltPattEntry> numberEntries;
  int32_t slot = 0, total = h.fixedSlots + h.varSlots;
  while (slot < total) {
    VltPattEntry e;
    if (vlt_ReadPattEntry(&p->files, &e, slot, h, gsp) != 0) {
      // Code 19 from the entry reader becomes damage of this index, 16/442; other failures keep
      // their own code.
      if (gsp->retcode == 19) gsp->retcode = 16, gsp->errcode = 442;
      return gsp->retcode;
    }
    if (e.kind == 'F' || e.kind == 'D') {
      ++fixed;
      if (e.kind == 'D') {
        // Number entries must occupy the first slots. As each takes one slot and their count must
        // equal h.numberEntries (458), they fill slots 0 to numberEntries - 1 without a gap, which
        // is what the skip table numbering needs.
        if (slot >= h.numberEntries) return vlt_SetError(gsp, 16, 464);
        ++numbers;
        numberEntries.push_back(e);
      }
      slot += 1;
    } else if (e.kind == 'V') {
      ++vars;
      // Counts the patterns whose key passes the class test. Without a test function or a class in
      // classes[3] the count stays 0, and the header's numItemPatterns must then be 0 too.
      if (h.classes[3] && test && test('X', e.key, h.classes[3], 2)) ++classPass;
      // An entry may span several slots: one at slot 10 with slots 3 is followed by slot 13. The
      // minimum of 1 keeps a stored 0 from looping forever.
      slot += e.slots > 1 ? e.slots : 1;
    } else {
      return vlt_SetError(gsp, 16, 442);
    }
    if (walk(e, false, -1) != 0) return gsp->retcode;
  }
  show(display, "          100%");
  if (!blocked) table.assign(seen.begin(), seen.end());
  // Leaves ascending, distinct numbers for the report and for low and high. A document listed
  // twice in the block map shrinks the table here and then fails the count check with 450.
  std::sort(table.begin(), table.end());
  table.erase(std::unique(table.begin(), table.end()), table.end());
  if (report && report->isOpen()) {
    std::string bytes;
    for (int32_t d : table) put_u32le(bytes, static_cast<uint32_t>(d));
    // Written at the current end of the file, so the secondary part's numbers follow the
    // primary's. This happens before the counters are compared, so the report keeps the documents
    // found even if a check below fails.
    int64_t at = report->size();
    if (at < 0 || (!bytes.empty() && !report->writeAt(bytes.data(), bytes.size(), at)))
      return vlt_SetError(gsp, 5, 446);
  }
  out->count = static_cast<int32_t>(table.size());
  out->low = table.empty() ? -1 : table.front();
  out->high = table.empty() ? -1 : table.back();
  out->ngram = h.ngram;
  out->xgram = h.xgram ? h.xgram : 3;
  out->width = h.charWidth;
  out->hdr = h;
  // An unblocked part stores document numbers in its lists, so both header maxima must match
  // exactly. In a part without documents both must be -1.
  if (!blocked && h.lastDoc != out->high) return vlt_SetError(gsp, 16, 447);
  if (!blocked && highPost != h.lastPostDoc) return vlt_SetError(gsp, 16, 448);
  // For a blocked part highPost is a block number, and the header value is an upper bound for it.
  if (blocked && highPost > h.lastPostDoc) return vlt_SetError(gsp, 16, 448);
  // The next free offset must leave the gap of 32 after the last position: with a highest position
  // of 968, blockOffset must be at least 1000.
  if (blocked && lastBlockHigh >= 0 && h.blockOffset < lastBlockHigh + 32) return vlt_SetError(gsp, 16, 449);
  if (out->count != h.documents) return vlt_SetError(gsp, 16, 450);
  if (occurrences != h.occurrences) return vlt_SetError(gsp, 16, 451);
  if (lengthSum != h.totalLength) return vlt_SetError(gsp, 16, 452);
  if (fixed != h.fixedEntries || vars != h.varPatterns || classPass != h.numItemPatterns || numbers != h.numberEntries)
    return vlt_SetError(gsp, 16, 458);
  // Comes last because it relies on the number entries having been counted and found in the
  // leading slots.
  return checkSkipTables(p, numberEntries, gsp);
}

// Checks an X part: unblocked, without 'V' patterns, and with one maximum over its lists that
// equals both lastDoc and lastPostDoc. The values of the records are decoded, which exercises the
// cursor's checks, but are not totalled.
int checkXPart(VLT_OPENPART *p, VLT_STATUS *gsp) {
  const VltHeader &h = p->hdr;
  if (h.blockLength > 0 || h.varPatterns != 0) return vlt_SetError(gsp, 16, 453);
  int32_t high = -1;
  std::vector<VltPattEntry> numberEntries;
  for (int s = 0; s < VLT_SPECIALS; ++s) {
    if (h.special[s].len == 0) continue;
    if (walkList(&p->files, h.special[s], s == 40, gsp, [&](int32_t doc, const std::vector<int64_t> &) {
          high = std::max(high, doc);
          return 0;
        }) != 0)
      return gsp->retcode;
  }
  // Steps by single slots, since a part with variable patterns was refused above.
  for (int32_t slot = 0; slot < h.fixedSlots + h.varSlots; ++slot) {
    VltPattEntry e;
    if (vlt_ReadPattEntry(&p->files, &e, slot, h, gsp) != 0) {
      if (gsp->retcode == 19) gsp->retcode = 16, gsp->errcode = 454;
      return gsp->retcode;
    }
    if (e.kind == 'D') numberEntries.push_back(e);
    if (e.len && walkList(&p->files, e, false, gsp, [&](int32_t doc, const std::vector<int64_t> &) {
          high = std::max(high, doc);
          return 0;
        }) != 0)
      return gsp->retcode;
  }
  if (high != h.lastDoc || high != h.lastPostDoc) return vlt_SetError(gsp, 16, 446);
  return checkSkipTables(p, numberEntries, gsp);
}

// Prepares the file names of one part; variant 1 selects the X part. The part number is stored
// after vlt_SetIndexName, so it replaces whatever that call left there.
int nameOf(VLT_OPENPART *p, const char *idx, const char *dir, int part, int variant, const char *letters, VLT_STATUS *gsp) {
  if (vlt_SetIndexName(&p->files, idx, dir, 0, variant, letters, gsp) != 0) return gsp->retcode;
  p->files.part = static_cast<uint8_t>(part);
  return 0;
}

bool partExists(VLT_OPENPART *p) { return vlt_IndexExists(&p->files) == 'E'; }

}  // namespace

namespace {

// What VLT_getIndexBasicInfo answers for one index, and the files it was read from.
struct BasicInfo {
  // These three strings together are the lookup key; the same index asked for with other letters
  // is a separate answer.
  std::string name, dir, letters;
  VLT_CPARM cparm;
  int32_t docnum[2] = {0, 0};
  // The highest document number over the primary and secondary parts; docnum holds their document
  // counts in that order.
  int32_t result = -1;
  VltKeptFiles files;
};

// Reads the header of a part that exists and notes its files.
int readPartHeader(VLT_OPENPART *p, VltHeader *h, VltKeptFiles *files, bool *identified, VLT_STATUS *gsp) {
  if (vlt_OpenIndexFiles(&p->files, 'r', gsp) != 0) return gsp->retcode;
  // The flag is lowered here and not raised again, so one failure in either part is enough to keep
  // the answer out of the store.
  if (!files->notePresent(p->files)) *identified = false;
  if (vlt_ReadIndexHeader(&p->files, h, nullptr, gsp) != 0) return gsp->retcode;
  vlt_CloseIndexFiles(&p->files, gsp);
  if (std::memcmp(h->version, "V2_4", 4) != 0) return vlt_SetError(gsp, 23, 449);
  // Returns the status and not 0, so that a failure while closing the files is reported as well.
  return gsp->retcode;
}

// Reads the headers. *identified false: an identity could not be taken (the answer is not kept).
int32_t readBasicInfo(BasicInfo *b, bool *identified, VLT_STATUS *gsp) {
  const char *idxname = b->name.c_str(), *idxdir = b->dir.c_str(), *letters = b->letters.c_str();
  std::memset(&b->cparm, 0, sizeof b->cparm);
  b->files.begin(idxdir, idxname);
  // Done before any part is looked for, so that the existence tests and headers below see the
  // files as the completed transition leaves them.
  if (vlt_CompleteTransition(idxdir, idxname, gsp) != 0) return -1;
  VLT_OPENPART pri;
  if (nameOf(&pri, idxname, idxdir, VLT_PART_PRIMARY, 0, letters, gsp) != 0) return -1;
  if (!partExists(&pri)) {
    // No index yet; a part with one of its files lost is damaged, and its open names the file.
    if (vlt_IndexPartLost(&pri.files)) (void)vlt_OpenIndexFiles(&pri.files, 'r', gsp);
    vlt_CloseIndexFiles(&pri.files, nullptr);
    return vlt_SetError(gsp, 20, 0), -1;
  }
  VltHeader h;
  if (readPartHeader(&pri, &h, &b->files, identified, gsp) != 0) return -1;
  int32_t result = h.lastDoc;
  b->cparm.index_type = static_cast<uint8_t>(h.ngram);
  b->cparm.codepage = h.codepage;
  b->cparm.index_purpose = h.purpose;
  b->cparm.disable = h.disable;
  b->cparm.vvglength = h.blockLength;
  b->cparm.word_rule = h.wordRule;
  // A stored length of 0 stands for 3, here as in the verification.
  b->cparm.xgram_length = static_cast<uint8_t>(h.xgram ? h.xgram : 3);
  int32_t priDocs = h.documents, secDocs = 0;
  VLT_OPENPART sec;
  if (nameOf(&sec, idxname, idxdir, VLT_PART_SECONDARY, 0, letters, gsp) != 0) return -1;
  if (!partExists(&sec) && vlt_IndexPartLost(&sec.files)) {
    (void)vlt_OpenIndexFiles(&sec.files, 'r', gsp);
    vlt_CloseIndexFiles(&sec.files, nullptr);
    return vlt_SetError(gsp, 3, 223, vlt_MakeFileName(&sec.files, 1).c_str()), -1;
  }
  if (partExists(&sec)) {
    VltHeader s;
    if (readPartHeader(&sec, &s, &b->files, identified, gsp) != 0) return -1;
    // Either part may hold the higher number, so the answer is the larger of the two: 120 and 150
    // give 150.
    result = std::max(result, s.lastDoc);
    secDocs = s.documents;
  } else {
    // Absence is recorded too, so that a secondary part created later can make the kept answer
    // count as changed.
    b->files.noteAbsent(sec.files);
  }
  b->docnum[0] = priDocs;
  b->docnum[1] = secDocs;
  return b->result = result;
}

// The answers kept in this process, the most recent last; guarded by basicMutex.
constexpr size_t kBasicKept = 16;
std::mutex basicMutex;
// Call with basicMutex held. The vector is allocated once and not freed, so no destructor empties
// it at process exit under a late caller.
std::vector<BasicInfo> &basicKept() {
  static std::vector<BasicInfo> *kept = new std::vector<BasicInfo>();
  return *kept;
}

}  // namespace

// Answers the highest document number, or -1. The mutex covers the lookup and the store but not
// the file reading between them, so two threads may read the same index at once; the later one
// replaces the earlier one's answer.
int32_t VLT_getIndexBasicInfo(const char *idxname, const char *idxdir, const char *letters, VLT_CPARM *cparm,
                              int32_t *docnum, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  if (cparm) std::memset(cparm, 0, sizeof *cparm);
  if (docnum) docnum[0] = docnum[1] = 0;
  if (slen(idxname) >= 9) return vlt_SetError(gsp, 29, 447), -1;
  const char *name = idxname ? idxname : "", *dir = idxdir ? idxdir : "", *kinds = letters ? letters : "";
  // An index in two directories is read every time (a file may appear in the second one).
  const bool keepable = std::strchr(dir, '\t') == nullptr;
  if (keepable) {
    // A kept answer whose files are unchanged is copied out as it stands.
    std::lock_guard<std::mutex> g(basicMutex);
    for (const BasicInfo &k : basicKept()) {
      if (k.name != name || k.dir != dir || k.letters != kinds) continue;
      // There is at most one answer per key, so a stale one ends the search and the headers are
      // read again.
      if (!k.files.unchanged()) break;
      if (cparm) *cparm = k.cparm;
      if (docnum) docnum[0] = k.docnum[0], docnum[1] = k.docnum[1];
      return k.result;
    }
  }
  BasicInfo b;
  b.name = name;
  b.dir = dir;
  b.letters = kinds;
  bool identified = true;
  if (readBasicInfo(&b, &identified, gsp) < 0 || gsp->retcode != 0) {
    if (cparm) std::memset(cparm, 0, sizeof *cparm);
    return -1;
  }
  if (keepable) {
    std::lock_guard<std::mutex> g(basicMutex);
    std::vector<BasicInfo> &kept = basicKept();
    // The old answer goes even when the new one cannot be kept, and removing it first keeps the
    // key unique.
    for (size_t i = 0; i < kept.size(); ++i)
      if (kept[i].name == b.name && kept[i].dir == b.dir && kept[i].letters == b.letters) {
        kept.erase(kept.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    if (identified) {
      // The front is the answer read longest ago, since a hit does not move its entry. With 16
      // kept, a seventeenth drops it.
      if (kept.size() >= kBasicKept) kept.erase(kept.begin());
      kept.push_back(b);
    }
  }
  if (cparm) *cparm = b.cparm;
  if (docnum) docnum[0] = b.docnum[0], docnum[1] = b.docnum[1];
  return b.result;
}

extern "C" int32_t VLTgetIndexInfo(const char *idxname, const char *idxdir, VLT_CPARM *hparmp, int32_t *docnum,
                                   const uint8_t *gip, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTgetIndexInfo", "start");
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxdir", idxdir);
  }
  vlt_StatusClear(gsp);
  if (hparmp) std::memset(hparmp, 0, sizeof *hparmp);
  if (docnum) docnum[0] = docnum[1] = 0;
  // A null gip means kind 0, the text letters; 3 selects the item letters and other values are
  // refused.
  int kind = gip ? *gip : 0;
  if (kind != 0 && kind != 3) {
    vlt_SetError(gsp, 2, 1625);
    return -1;
  }
  // The inner call reads its status back, so it works on a local one and the caller may pass a
  // null gsp.
  VLT_STATUS local;
  int32_t r = VLT_getIndexBasicInfo(idxname, idxdir, kind == 3 ? vlt_ItemLetters : vlt_TextLetters, hparmp, docnum, &local);
  if (gsp) *gsp = local;
  vlt_MarkProcessed(gsp, kind == 3 ? VLT_PROCESSED_ITEM : VLT_PROCESSED_TEXT);
  if (local.retcode != 0) {
    if (hparmp) std::memset(hparmp, 0, sizeof *hparmp);
    r = -1;
  }
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTgetIndexInfo", "end");
    if (hparmp) vlt_Trace(nullptr, "*hparmp", hparmp, 40);
    if (docnum) vlt_Trace(nullptr, "docnum[0]", &docnum[0], 4), vlt_Trace(nullptr, "docnum[1]", &docnum[1], 4);
    vlt_TraceStatus(gsp);
  }
  return r;
}

// Verifies the primary part, its X part, the secondary part and its X part, in that order, because
// later checks use the headers and ranges of earlier ones. The first failure leaves the do block,
// but files are still closed and info still filled with what was found.
int VLTcheckDocno(const char *idxname, const char *idxdir, const char *letters, const char *outfn, int logdisp,
                  VLT_DOCINFO *info, VltClassTest test, VLT_STATUS *gsp) {
  vlt_StatusClear(gsp);
  Check pri, sec;
  if (slen(idxname) >= 9) return vlt_SetError(gsp, 29, 426);
  if (slen(outfn) > 191) return vlt_SetError(gsp, 35, 428);
  if (logdisp != 'D' && logdisp != 'N') return vlt_SetError(gsp, 2, 429);
  if (vlt_CompleteTransition(idxdir, idxname, gsp) != 0) return gsp->retcode;
  VLT_OPENPART p, px, s, sx;
  if (nameOf(&p, idxname, idxdir, VLT_PART_PRIMARY, 0, letters, gsp) || nameOf(&px, idxname, idxdir, VLT_PART_PRIMARY, 1, letters, gsp) ||
      nameOf(&s, idxname, idxdir, VLT_PART_SECONDARY, 0, letters, gsp) || nameOf(&sx, idxname, idxdir, VLT_PART_SECONDARY, 1, letters, gsp))
    return gsp->retcode;
  if (!partExists(&p)) return vlt_SetError(gsp, 20, 0);
  CoPlainFile report;
  if (outfn && *outfn && report.open(outfn, CoPlainFile::kCreate, 0644) != 0) return vlt_SetError(gsp, 3, 438, outfn);
  int rc = 0;
  do {
    show(logdisp, "Verify primary index...\n");
    if (vlt_OpenPart(&p, gsp) != 0 || checkPart(&p, &report, logdisp, &pri, test, gsp) != 0) break;
    bool hasX = partExists(&px);
    if (!hasX) {
      // Variable patterns outside the item class need an X part. With 10 variable patterns of
      // which 8 are item patterns, a missing X part is an error; with 10 and 10 it is not.
      if (p.hdr.varPatterns != p.hdr.numItemPatterns) {
        vlt_SetError(gsp, 16, 430);
        break;
      }
    } else {
      if (vlt_OpenPart(&px, gsp) != 0) break;
      if (px.hdr.codepage != p.hdr.codepage || px.hdr.purpose != p.hdr.purpose || px.hdr.disable != p.hdr.disable ||
          px.hdr.wordRule != p.hdr.wordRule || std::memcmp(px.hdr.classes, p.hdr.classes, 4) != 0) {
        vlt_SetError(gsp, 16, 431);
        break;
      }
      show(logdisp, "Verify primary X-index...\n");
      if (checkXPart(&px, gsp) != 0) break;
      // The X part's document numbers must stay below the normal part's varSlots: with 500 slots
      // the highest allowed is 499.
      if (px.hdr.lastDoc >= p.hdr.varSlots) {
        vlt_SetError(gsp, 16, 432);
        break;
      }
    }
    if (partExists(&s)) {
      if (vlt_Tracing()) vlt_TraceItem("DELTA CHECK", nullptr, nullptr, 0, 0);
      show(logdisp, "Verify secondary index...\n");
      if (vlt_OpenPart(&s, gsp) != 0 || checkPart(&s, &report, logdisp, &sec, test, gsp) != 0) break;
      // 0 is read as 3 on both sides, so parts storing 0 and 3 are taken as equal.
      int xs = s.hdr.xgram ? s.hdr.xgram : 3, xp = p.hdr.xgram ? p.hdr.xgram : 3;
      if (s.hdr.ngram != p.hdr.ngram || xs != xp || s.hdr.charWidth != p.hdr.charWidth) {
        vlt_SetError(gsp, 18, 433);
        break;
      }
      // Secondary documents must lie wholly above the primary ones. The count is tested first
      // because an empty part has low -1, which would fail the comparison.
      if (sec.count > 0 && sec.low <= pri.high) {
        vlt_SetError(gsp, 16, 434);
        break;
      }
      if (!partExists(&sx)) {
        if (s.hdr.varPatterns != s.hdr.numItemPatterns) {
          vlt_SetError(gsp, 16, 435);
          break;
        }
      } else {
        if (vlt_OpenPart(&sx, gsp) != 0) break;
        if (sx.hdr.codepage != s.hdr.codepage || std::memcmp(sx.hdr.classes, s.hdr.classes, 4) != 0 ||
            sx.hdr.purpose != s.hdr.purpose || sx.hdr.disable != s.hdr.disable || sx.hdr.wordRule != s.hdr.wordRule) {
          vlt_SetError(gsp, 16, 436);
          break;
        }
        show(logdisp, "Verify secondary Xindex...\n");
        if (checkXPart(&sx, gsp) != 0) break;
        if (sx.hdr.lastDoc >= s.hdr.varSlots) {
          vlt_SetError(gsp, 16, 437);
          break;
        }
      }
    }
  } while (false);
  show(logdisp, "End\n");
  // Saved before the files are closed, so the return value is the verification's own error; a
  // closing error is returned just when there was none.
  rc = gsp->retcode;
  for (VLT_OPENPART *q : {&p, &px, &s, &sx}) vlt_CloseIndexFiles(&q->files, gsp);
  if (report.isOpen() && report.close() != 0) vlt_SetError(gsp, 10, 448, outfn);
  if (info) {
    std::memset(info, 0, sizeof *info);
    info->primaryLow = pri.low;
    info->primaryHigh = pri.high;
    info->primaryCount = pri.count;
    info->secondaryLow = sec.low;
    info->secondaryHigh = sec.high;
    info->secondaryCount = sec.count;
  }
  return rc ? rc : gsp->retcode;
}

extern "C" void VLTverifyIndex(const char *idxname, const char *idxdir, const char *outfn, int displaylog,
                               VLT_DOCINFO *docip, VLT_STATUS *gsp) noexcept {
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTverifyIndex", "start");
    vlt_TraceText("idxname", idxname);
    vlt_TraceText("idxdir", idxdir);
    vlt_TraceText("outfn", outfn);
    vlt_Trace(nullptr, "displaylog", &displaylog, 1);
  }
  vlt_StatusClear(gsp);
  if (docip) std::memset(docip, 0, sizeof *docip);
  // Bit 0x40 selects the text letters, otherwise the item letters; bit 0x08 silences the display.
  // So 0x48 verifies a text index without output, and 0 an item index with progress.
  bool text = (displaylog & 0x40) != 0;
  int disp = (displaylog & 0x08) ? 'N' : 'D';
  VLT_STATUS local;
  VLT_DOCINFO info;
  VLTcheckDocno(idxname, idxdir, text ? vlt_TextLetters : vlt_ItemLetters, outfn, disp, &info, vlt_IsCharClass, &local);
  if (gsp) *gsp = local;
  vlt_MarkProcessed(gsp, text ? VLT_PROCESSED_TEXT : VLT_PROCESSED_ITEM);
  if (docip) *docip = info;
  vlt_TraceProbe();
  if (vlt_Tracing()) {
    vlt_TraceBanner("VLTverifyIndex", "end");
    if (docip) vlt_Trace(nullptr, "*docip", docip, 56);
    vlt_TraceStatus(gsp);
  }
}
