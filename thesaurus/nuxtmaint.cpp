// Maintenance of a dictionary: clear (files, word index, lock files), information, verification
// of every record and cross-reference followed by the engine's verification of the word index,
// and the dump of the dictionary (or the groups of one word) as a definition file.
#include "thesaurus/nuxtmaint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/fs/plainfile.h"
#include "ngram/store/vltmaint.h"
#include "ngram/text/vltnorm.h"
#include "thesaurus/nuxtinternal.h"
#include "thesaurus/nuxtregist.h"

namespace {

// True for n = 0 as well. vltNUXTdump uses it to insist that the reserved fields of its parameter
// structures are zero.
bool zeroBytes(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

// ---- Clear -------------------------------------------------------------------------------------

extern "C" void vltNUXTclear(const char *name, const char *directory, NUXT_STATUS *st) noexcept {
  // The order is lock, file set 0, word index, sets 1 and 2, replacement journal, unlock. A step
  // that fails doesn't stop the later ones, so a clear removes as much as it can and reports
  // through st.
  nuxt_StatusClear(st);
  if (!nuxt_CheckNames(name, directory)) {
    nuxt_SetError(st, NUXT_RC_NAMELEN, 118);
    return;
  }
  NuxtLockState lk;
  // A failed attempt may leave lock files open in lk. Unlocking with a null status only closes
  // them, so the reason for the failure stays in st.
  if (nuxt_Lock(nullptr, NUXT_LOCK_CLEAR, name, directory, &lk, st) != 0) {
    (void)nuxt_Unlock(nullptr, NUXT_LOCK_CLEAR, name, directory, &lk, nullptr);
    return;
  }
  std::string names[NUXT_FILES];
  nuxt_MakePaths(name, directory, 0, names);
  (void)nuxt_RemoveSet(names, st);
  // The word index goes with the dictionary (an engine transition left over is completed first
  // by the engine itself).
  VLT_STATUS vs;
  VLT_deleteIndex('A', name, directory, &vs);
  // The engine reports into its own status, which is copied only when st holds no failure yet. A
  // failed removal in set 0 is therefore not replaced by a later engine error.
  if (vs.retcode != 0 && !nuxt_Failed(st)) nuxt_CopyEngineStatus(st, &vs);
  for (int set = 1; set <= 2; ++set) {
    nuxt_MakePaths(name, directory, set, names);
    (void)nuxt_RemoveSet(names, st);
  }
  // A replacement journal left by a killed registration has nothing left to settle.
  const std::string jname = nuxt_MakeName(name, directory, "rpl");
  // A failed removal counts only if the file is still there afterwards, so the usual case of no
  // journal at all is not an error.
  if (CoPlainFile::remove(jname.c_str()) != 0 && CoPlainFile::exists(jname.c_str()))
    nuxt_SetError(st, NUXT_RC_DELETE, 361, jname.c_str());
  (void)nuxt_Unlock(nullptr, NUXT_LOCK_CLEAR, name, directory, &lk, st);
}

// ---- Information -------------------------------------------------------------------------------

extern "C" uint32_t vltNUXTgetInfo(const char *name, const char *directory, void *reserved1,
                                   NUXT_DICTINFO *info, void *reserved2, NUXT_STATUS *st) noexcept {
  // Works on a local status and hands it to st only on failure; otherwise st stays as cleared
  // here. The answer 0 is also correct for a dictionary without live words, so a caller must look
  // at st to tell that from an error.
  nuxt_StatusClear(st);
  // Clearing first means an early return leaves no stale data in info, and the reserved bytes are
  // zero on success.
  if (info) std::memset(info, 0, sizeof *info);
  if (!nuxt_CheckNames(name, directory)) {
    nuxt_SetError(st, NUXT_RC_NAMELEN, 273);
    return 0;
  }
  if (reserved1 || reserved2) {
    nuxt_SetError(st, NUXT_RC_RESERVED, 274);
    return 0;
  }
  NuxtLockState lk;
  NUXT_FILESET fs;
  NUXT_DICTHEADER h;
  bool locked = false;
  uint32_t result = 0;
  NUXT_STATUS local;
  nuxt_StatusClear(&local);
  if (nuxt_OpenForReading(nullptr, name, directory, 275, &lk, &fs, &h, &locked, &local) == 0) {
    // The header counts include removed records, because record numbers run over both. With words
    // = 10 and removedWords = 2 the answer is 8.
    result = h.words - h.removedWords;
    if (info) {
      std::memcpy(info->magic, "NUXT", 4);
      info->version = h.version;
      info->groups = h.groups - h.removedGroups;
      info->words = result;
      info->codepage = h.codepage;
    }
  } else if (local.retcode == NUXT_RC_INTEGRITY && local.errcode == 304) {
    // Some files of the set only: the dictionary is incomplete, which reads as absent.
    nuxt_StatusClear(&local);
    nuxt_SetError(&local, NUXT_RC_NODICT, 275);
  }
  // Called whether or not the open succeeded; locked carries what the open did about the lock.
  nuxt_CloseForReading(nullptr, name, directory, &lk, &fs, locked, &local);
  // Tested only after closing, so an error recorded while closing also wipes the info already
  // filled in and turns the answer into 0.
  if (nuxt_Failed(&local)) {
    std::memcpy(st, &local, sizeof local);
    if (info) std::memset(info, 0, sizeof *info);
    return 0;
  }
  return result;
}

// ---- Verification ------------------------------------------------------------------------------

namespace {

// Turns weighted steps into the progress figure. Each step is reported before its weight is added,
// so the first report is 0 and the end has to be reported separately.
struct Progress {
  const NUXT_OPTION *options;
  uint64_t done = 0;
  uint64_t total = 0;
  void step(uint32_t weight) {
    // The printed figure is done * 100 / total: both scaled into 32 bits together.
    uint64_t d = done, t = total;
    // The limit is 42949672, the largest total whose product with 100 fits 32 bits. A total of
    // 100000000 is halved twice to 25000000, and a done of 50000000 becomes 12500000, which is
    // still 50 percent.
    while (t > 0xFFFFFFFFull / 100) {
      d >>= 1;
      t >>= 1;
    }
    nuxt_Progress(options, static_cast<uint32_t>(d), static_cast<uint32_t>(t));
    done += weight;
  }
};

// Bit 0 is the highest bit of byte 0: n = 10 is mask 0x20 in byte 1. There is no range check, so
// callers compare n with the record count first.
bool bitOf(const std::vector<uint8_t> &set, uint32_t n) { return (set[n / 8] & (0x80 >> (n % 8))) != 0; }
void setBit(std::vector<uint8_t> &set, uint32_t n) { set[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8)); }

// Makes four passes. The first two read each group and word record and note the live ones in bit
// sets; the last two read the records again with their lists and check each reference against
// those sets. Both sets must be complete before the third pass, since groups refer to words and
// words to groups. The first defect ends the run with its own error code.
uint32_t verifyFiles(NUXT_FILESET *fs, const NUXT_DICTHEADER &h, const NUXT_OPTION *options,
                     NUXT_STATUS *st) {
  std::vector<uint8_t> words, groups;
  try {
    // One bit per record; the extra byte covers the remainder and keeps the vector non-empty for a
    // count of 0.
    words.assign(h.words / 8 + 1, 0);
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 254);
  }
  try {
    groups.assign(h.groups / 8 + 1, 0);
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 255);
  }
  Progress p{options};
  // The weights of the passes add up to this: 1 + 3 for a group and 2 + 3 for a word. The
  // arithmetic is 64-bit because five times a 32-bit count can exceed 32 bits.
  p.total = 5ull * h.words + 4ull * h.groups;
  uint32_t removed = 0;
  for (uint32_t g = 0; g < h.groups; ++g) {
    p.step(1);
    NuxtGroup grp;
    const int got = nuxt_ReadGroup(fs, g, 0, &grp, st);
    if (got < 0) return st->retcode;
    // nuxt_ReadGroup answers a negative value on failure, with st set, and 1 for a removed record.
    // Removed groups are counted to be compared with the header and get no bit, so a later
    // reference to one is an integrity error.
    if (got == 1) ++removed;
    else setBit(groups, g);
  }
  if (removed != h.removedGroups) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 256);
  removed = 0;
  for (uint32_t n = 0; n < h.words; ++n) {
    p.step(2);
    NuxtWord w;
    const int got = nuxt_ReadWord(fs, n, 0, &w, st);
    if (got < 0) return st->retcode;
    if (got == 1) ++removed;
    else setBit(words, n);
  }
  if (removed != h.removedWords) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 259);
  for (uint32_t g = 0; g < h.groups; ++g) {
    p.step(3);
    // The step comes before this test, so removed records also use up their weight and the total
    // is reached.
    if (!bitOf(groups, g)) continue;
    NuxtGroup grp;
    if (nuxt_ReadGroup(fs, g, NUXT_WANT_ENTRIES, &grp, st) < 0) return st->retcode;
    // The header's maxima are upper bounds: a group may stay below them but not exceed them.
    if (grp.rec.members > h.maxMembersOfGroup) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 260);
    if (grp.rec.relWords > h.maxRelWordsOfGroup) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 261);
    if (!nuxt_CodeWellFormed(grp.rec.code)) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 262);
    // Widened before adding, so the sum of two 32-bit counts cannot wrap.
    const uint64_t entries = uint64_t{grp.rec.members} + grp.rec.relWords;
    uint64_t members = 0;
    for (uint64_t i = 0; i < entries; ++i) {
      const NUXT_GROUPMEMBER &e = grp.entries[i];
      // The range test has to come first, because bitOf would index past the set for a number that
      // is too large.
      if (e.word >= h.words || !bitOf(words, e.word)) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 263);
      if (e.strength < 1 || e.strength > 100) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 264);
      if (!nuxt_CodeWellFormed(e.code)) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 265);
      // Class 255 marks a member, other classes a related word. With members = 3 and relWords = 2,
      // exactly three of the five entries must have class 255.
      if (e.code.cls == 255) ++members;
    }
    if (members != grp.rec.members) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 278);
  }
  for (uint32_t n = 0; n < h.words; ++n) {
    p.step(3);
    if (!bitOf(words, n)) continue;
    NuxtWord w;
    if (nuxt_ReadWord(fs, n, NUXT_WANT_GROUPS | NUXT_WANT_RELATIONS, &w, st) < 0) return st->retcode;
    if (w.rec.groups > h.maxGroupsOfWord) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 266);
    if (w.rec.relations > h.maxRelationsOfWord) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 267);
    // Checks the opposite direction of the third pass: the groups a word names must exist and be
    // live, and so must the words its relations point to.
    for (uint32_t i = 0; i < w.rec.groups; ++i)
      if (w.groups[i] >= h.groups || !bitOf(groups, w.groups[i]))
        return nuxt_SetError(st, NUXT_RC_INTEGRITY, 268);
    for (uint32_t i = 0; i < w.rec.relations; ++i) {
      const NUXT_WORDREL &r = w.relations[i];
      if (r.word >= h.words || !bitOf(words, r.word)) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 269);
      if (!nuxt_CodeWellFormed(r.code)) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 270);
      if (r.strength < 1 || r.strength > 100) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 271);
    }
  }
  // The steps report before adding, so the full figure is printed here; the newline then ends the
  // progress line.
  nuxt_Progress(options, 1, 1);
  if (nuxt_StdoutOn(options)) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

extern "C" void vltNUXTverify(const char *name, const char *directory, const NUXT_OPTION *options,
                              void *reserved1, void *reserved2, NUXT_STATUS *st) noexcept {
  nuxt_StatusClear(st);
  if (!nuxt_CheckNames(name, directory)) {
    nuxt_SetError(st, NUXT_RC_NAMELEN, 200);
    return;
  }
  // The options are checked without a status of their own, so this function sets the one error for
  // a bad option or a non-null reserved pointer.
  if (reserved2 || !nuxt_CheckOption(options, 201, nullptr) || reserved1) {
    nuxt_SetError(st, NUXT_RC_RESERVED, 201);
    return;
  }
  nuxt_Log(options, "Verify start...");
  NuxtLockState lk;
  NUXT_FILESET fs;
  NUXT_DICTHEADER h;
  bool locked = false;
  // The second call runs only if the open succeeded, because fs and h are not initialised before
  // that.
  if (nuxt_OpenForReading(options, name, directory, 253, &lk, &fs, &h, &locked, st) == 0 &&
      verifyFiles(&fs, h, options, st) == 0) {
    // The dictionary files are closed before the engine starts, while the lock state lk is left
    // alone until the end. The outcome of this close goes to scratch and is dropped.
    NUXT_STATUS scratch;
    nuxt_StatusClear(&scratch);
    (void)nuxt_CloseFiles(&fs, &scratch);
    VLT_STATUS vs;
    // The directory argument may name two directories; the index is verified in the first.
    const std::string first = nuxt_SplitDirectory(directory).first;
    VLTverifyIndex(name, first.c_str(), nullptr, nuxt_StdoutOn(options) ? 0 : 8, nullptr, &vs);
    nuxt_CopyEngineStatus(st, &vs);
    if (!nuxt_Failed(st)) nuxt_Log(options, "Verify end");
  } else if (nuxt_StdoutOn(options)) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  // Reached on success and failure alike. After a successful check the files in fs have already
  // been closed above.
  nuxt_CloseForReading(options, name, directory, &lk, &fs, locked, st);
}

// ---- Dump --------------------------------------------------------------------------------------

namespace {

// The keyword of a relation code: for a block head (the head table) or a relation line.
std::string keywordName(NUXT_RELCODE code, bool head) {
  struct Kw {
    const char *text;
    NUXT_RELCODE code;
    bool user;
  };
  static const Kw heads[] = {{":SYNONYM", {3, 1}, false}, {":RELATED", {3, 2}, true}};
  static const Kw lines[] = {{".SYNONYM_OF", {3, 1}, true},
                             {".RELATED_TO", {3, 2}, true},
                             {".LOWER_THAN", {2, 1}, true},
                             {".HIGHER_THAN", {1, 1}, true}};
  const Kw *table = head ? heads : lines;
  const size_t n = head ? 2 : 4;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (table[i].code.cls != code.cls) continue;
    if (table[i].code.sub == code.sub) return out + table[i].text;
    // The first row of the class that allows user numbers wins, so table order matters. A line
    // code {3, 130} becomes ".SYNONYM_OF(3)"; the parser gives ".RELATED_TO(3)" the same code, so
    // the meaning survives reading back.
    if (table[i].user && code.sub >= 128) {
      char num[16];
      std::snprintf(num, sizeof num, "(%d)", code.sub - 127);
      return out + table[i].text + num;
    }
  }
  return out;
}

// The output file with its write position: pos is the offset of the next line and advances only
// after a successful write.
struct DumpOut {
  CoPlainFile file;
  std::string name;
  int64_t pos = 0;
  std::string buf;
};

// An empty line writes nothing and counts as success. Otherwise pos grows by the line plus its
// newline, so ":WORDS" moves it by 7.
uint32_t writeLine(DumpOut *o, const std::string &line, NUXT_STATUS *st) {
  if (line.empty()) return 0;
  o->buf = line + "\n";
  if (!o->file.writeAt(o->buf.data(), o->buf.size(), o->pos))
    return nuxt_SetError(st, NUXT_RC_WRITE, 452, o->name.c_str());
  o->pos += static_cast<int64_t>(o->buf.size());
  return 0;
}

uint32_t formatWord(uint8_t codepage, const uint8_t *key, uint32_t len, uint8_t strength,
                    std::string *out, NUXT_STATUS *st) {
  char text[NUXT_MAX_KEY + 1];
  int n = 0;
  VLT_STATUS vs;
  VLTunnormalizeWord(codepage, reinterpret_cast<const char *>(key), static_cast<int>(len), text,
                     NUXT_MAX_KEY, &n, 3, &vs);
  // The length n is checked before it is used to copy from text.
  if (vs.retcode != 0 || n < 0 || n > static_cast<int>(NUXT_MAX_KEY))
    return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 311);
  out->assign(text, static_cast<size_t>(n));
  // Strength 100 is the parser's default and is left out. The blanks before the colon are needed,
  // since nuxt_ParseWord takes a colon inside a word as part of the word; strength 80 is written
  // as "  :80".
  if (strength != 100) {
    char s[16];
    std::snprintf(s, sizeof s, "  :%d", strength);
    *out += s;
  }
  return 0;
}

// Writes one group as a block the parser can read back. All words are read and formatted before
// the first line is written, so a group with an unreadable word leaves no partial block.
uint32_t dumpGroup(NUXT_FILESET *fs, const NUXT_DICTHEADER &h, uint32_t g, DumpOut *o,
                   NUXT_STATUS *st) {
  NuxtGroup grp;
  const int got = nuxt_ReadGroup(fs, g, NUXT_WANT_ENTRIES, &grp, st);
  if (got < 0) return st->retcode;
  if (got == 1) return 0;
  const uint32_t count = grp.rec.members + grp.rec.relWords;
  std::vector<NUXT_GROUPMEMBER> entries;
  std::vector<std::string> words;
  try {
    // Copied so that the loop below doesn't depend on what grp.entries points to once word records
    // are read through the same file set.
    entries.assign(grp.entries, grp.entries + count);
    words.resize(count);
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 225);
  }
  for (uint32_t i = 0; i < count; ++i) {
    NuxtWord w;
    const int r = nuxt_ReadWord(fs, entries[i].word, NUXT_WANT_KEY, &w, st);
    if (r < 0) return st->retcode;
    if (r == 1) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 226);
    if (formatWord(h.codepage, w.key, w.rec.keyLength, entries[i].strength, &words[i], st) != 0)
      return st->retcode;
  }
  // No blank is needed between ":WORDS" and the keyword: the parser compares six bytes and then
  // skips blanks, if there are any.
  if (writeLine(o, ":WORDS" + keywordName(grp.rec.code, true), st) != 0) return st->retcode;
  // Entries hold the members first, then the related words. With 3 members and 2 related words,
  // entries 3 and 4 are written as relation lines, then 0 to 2 as members.
  for (uint32_t i = grp.rec.members; i < count; ++i)
    if (writeLine(o, "  " + keywordName(entries[i].code, false) + "  " + words[i], st) != 0)
      return st->retcode;
  for (uint32_t i = 0; i < grp.rec.members; ++i)
    if (writeLine(o, "  " + words[i], st) != 0) return st->retcode;
  return 0;
}

// Looks the word up in the index, collects the groups of the word records found and dumps each
// group once. No hit gives 222; hits that lead to no group give 224.
uint32_t dumpWord(NuxtLookupCtx *ctx, const NUXT_WORD *word, DumpOut *o, NUXT_STATUS *st) {
  uint8_t norm[NUXT_MAX_KEY + 1];
  int normLen = 0;
  std::vector<VLT_OCC> hits;
  if (nuxt_FindWord(ctx, word, norm, &normLen, &hits, st) != 0) return st->retcode;
  if (hits.empty()) return nuxt_SetError(st, NUXT_RC_NOTFOUND, 222);
  std::vector<uint32_t> groups;
  for (const VLT_OCC &hit : hits) {
    // A hit's document number is used as a word record number, so it must lie within the header's
    // count before the record is read.
    if (hit.occ_doc >= ctx->header->words) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 379);
    NuxtWord w;
    const int r = nuxt_ReadWord(ctx->fs, hit.occ_doc, NUXT_WANT_GROUPS, &w, st);
    if (r < 0) return st->retcode;
    if (r == 1) continue;
    try {
      groups.insert(groups.end(), w.groups, w.groups + w.rec.groups);
    } catch (...) {
      return nuxt_SetError(st, NUXT_RC_MEMORY, 223);
    }
  }
  if (groups.empty()) return nuxt_SetError(st, NUXT_RC_NOTFOUND, 224);
  // Several hits can share a group. Sorting brings equal numbers together, as std::unique needs:
  // 7, 2, 7 becomes 2, 7. It also gives the ascending order of a full dump.
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  for (uint32_t g : groups)
    if (dumpGroup(ctx->fs, *ctx->header, g, o, st) != 0) return st->retcode;
  return 0;
}

}  // namespace

extern "C" void vltNUXTdump(const char *name, const char *directory, const NUXT_WORD *word,
                            const NUXT_FILEPARM *output, const NUXT_OPTION *options,
                            void *reserved, NUXT_STATUS *st) noexcept {
  // Parameters, the dictionary's existence and the output file are checked in turn before a lock
  // is taken or anything is written.
  nuxt_StatusClear(st);
  if (!nuxt_CheckNames(name, directory)) {
    nuxt_SetError(st, NUXT_RC_NAMELEN, 214);
    return;
  }
  if (!output) {
    nuxt_SetError(st, NUXT_RC_PARM, 215);
    return;
  }
  if (word && (word->length > 64 || word->precision != 100)) {
    nuxt_SetError(st, NUXT_RC_PARM, 216);
    return;
  }
  if (output->kind == 1) {
    nuxt_SetError(st, NUXT_RC_PARM, 218);
    return;
  }
  if (output->kind != NUXT_FILE_KIND) {
    nuxt_SetError(st, NUXT_RC_PARM, 220);
    return;
  }
  if (!output->fname || !*output->fname) {
    nuxt_SetError(st, NUXT_RC_PARM, 219);
    return;
  }
  if (output->format != NUXT_FORMAT_DEFAULT) {
    nuxt_SetError(st, NUXT_RC_PARM, 221);
    return;
  }
  // The null and empty names were refused above, so strlen is valid here. Names of up to 255 bytes
  // pass.
  if (std::strlen(output->fname) >= 256) {
    nuxt_SetError(st, NUXT_RC_PARM, 280);
    return;
  }
  if (reserved || !zeroBytes(output->reserved2, sizeof output->reserved2) ||
      !zeroBytes(output->reserved24, sizeof output->reserved24) ||
      !zeroBytes(output->reserved40, sizeof output->reserved40) ||
      (word && !zeroBytes(word->reserved, sizeof word->reserved)) ||
      !nuxt_CheckOption(options, 217, nullptr)) {
    nuxt_SetError(st, NUXT_RC_RESERVED, 217);
    return;
  }
  if (!nuxt_Exists(name, directory, nullptr)) {
    nuxt_SetError(st, NUXT_RC_NODICT, 272);
    return;
  }
  // Null options count as no permission to overwrite.
  if (!(options && (options->flags & NUXT_OPT_OVERWRITE)) && CoPlainFile::exists(output->fname)) {
    nuxt_SetError(st, NUXT_RC_OUTEXISTS, 279, output->fname);
    return;
  }
  nuxt_Log(options, "Dump start...");
  NuxtLockState lk;
  NUXT_FILESET fs;
  NUXT_DICTHEADER h;
  bool locked = false;
  DumpOut o;
  o.name = output->fname;
  bool opened = false;
  if (nuxt_OpenForReading(options, name, directory, 272, &lk, &fs, &h, &locked, st) == 0) {
    // Created only once the dictionary is open for reading, so a dictionary that can't be locked
    // or opened leaves an existing output file untouched.
    if (o.file.open(o.name.c_str(), CoPlainFile::kCreate, 0644) != 0) {
      nuxt_SetError(st, NUXT_RC_OPEN, 450, o.name.c_str());
    } else {
      opened = true;
      // A null word, a length of 0 or a text starting with a zero byte selects the whole
      // dictionary; otherwise only the groups of that word are written.
      if (!word || word->length == 0 || word->text[0] == 0) {
        // Goes over record numbers, removed ones included; dumpGroup writes nothing for those.
        for (uint32_t g = 0; g < h.groups && !nuxt_Failed(st); ++g) {
          if (dumpGroup(&fs, h, g, &o, st) != 0) break;
          nuxt_Progress(options, g, h.groups);
        }
        if (!nuxt_Failed(st)) {
          nuxt_Progress(options, 1, 1);
          if (nuxt_StdoutOn(options)) {
            std::fputs("\n", stdout);
            std::fflush(stdout);
          }
        }
      } else {
        NuxtLookupCtx ctx{&fs, &h, name, directory, nullptr};
        (void)dumpWord(&ctx, word, &o, st);
      }
      if (!nuxt_Failed(st)) nuxt_Log(options, "Dump end");
    }
  }
  // Closed only if it was opened, and the result is checked because a write error may surface only
  // at close.
  if (opened && o.file.close() != 0) nuxt_SetError(st, NUXT_RC_CLOSE, 401, o.name.c_str());
  nuxt_CloseForReading(options, name, directory, &lk, &fs, locked, st);
}
