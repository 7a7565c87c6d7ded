// Dictionary files: naming, the header and the records of the four files, and their access.
//
// A dictionary is four files beside each other (set 0), written as set 1 by registration and
// renamed over set 0 when complete (set 2 names are only removed). Layouts, all integers u32
// big-endian:
//
//   word file (.wdf)   offset 0, 80 bytes: header
//                        0 "NUXT" | 4 version 256 (0 accepted) | 8 words | 12 groups
//                        16 removed words | 20 removed groups | 24 max groups of a word
//                        28 max relations of a word | 32 max members of a group
//                        36 max relation words of a group | 40 u8 code page | 41 39 zero bytes
//                      80 + 20n: word record n
//                        0 data offset | 4 key length | 8 relations | 12 groups | 16 u8 flags
//                        17 3 zero bytes
//   word data (.wdv)   at a word's offset: key padded to 4 | groups u32 each | relations 8 each
//                        (0 word | 4 class | 5 sub | 6 strength | 7 zero)
//   group file (.grf)  20g: group record g
//                        0 entries offset | 4 entry bytes | 8 members | 12 relation words
//                        16 class | 17 sub | 18 flags | 19 zero
//   group data (.grv)  at a group's offset: entries of 8 bytes (0 word | 4 strength | 5 zero |
//                        6 class (255 member) | 7 sub)
//
// Invariants the reads enforce before using a number from the files (a damaged dictionary is an
// error, never a read out of bounds):
//   (1) the word and group files hold the records the header counts;
//   (2) a record's counts lie within the header's maxima and its key length within 1-128;
//   (3) a record's data lies within its data file;
//   (4) every word and group number in the data names a word or group of the dictionary.
// Nothing here is shared between threads; a set belongs to one operation.
#include "thesaurus/nuxtdict.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "common/base/coding.h"

// Swaps classes 1 and 2 and leaves other classes and the sub code alone, so applying it twice
// gives the code back: {1, 5} becomes {2, 5} and then {1, 5} again.
NUXT_RELCODE nuxt_InverseCode(NUXT_RELCODE code) {
  if (code.cls == 1) code.cls = 2;
  else if (code.cls == 2) code.cls = 1;
  return code;
}

// Accepts classes 0 to 3 and 255 with sub codes 0 to 2 and 128 to 255. {3, 130} passes, {3, 3}
// does not.
bool nuxt_CodeWellFormed(NUXT_RELCODE code) {
  const bool cls = code.cls <= 3 || code.cls == 255;
  const bool sub = code.sub <= 2 || code.sub >= 128;
  return cls && sub;
}

// The buffer is cleared first, which supplies the 39 zero bytes after the code page.
void nuxt_EncodeHeader(const NUXT_DICTHEADER &h, uint8_t out[NUXT_HEADER_SIZE]) {
  std::memset(out, 0, NUXT_HEADER_SIZE);
  std::memcpy(out, "NUXT", 4);
  const uint32_t fields[] = {h.version,         h.words,           h.groups,
                             h.removedWords,    h.removedGroups,   h.maxGroupsOfWord,
                             h.maxRelationsOfWord, h.maxMembersOfGroup, h.maxRelWordsOfGroup};
  // The array order is the file order: the version lands at 4 and the last maximum at 4 + 4 * 8 =
  // 36. Moving an entry changes the file format.
  for (size_t i = 0; i < 9; ++i) store_u32be(out + 4 + 4 * i, fields[i]);
  out[40] = h.codepage;
}

// Checks just the magic and the version, and fills *h after both have passed. The counts are still
// unproved here; nuxt_ReadHeader holds them against the file sizes.
uint32_t nuxt_DecodeHeader(const uint8_t in[NUXT_HEADER_SIZE], NUXT_DICTHEADER *h,
                           NUXT_STATUS *st) {
  if (std::memcmp(in, "NUXT", 4) != 0) return nuxt_SetError(st, NUXT_RC_INTEGRITY, 313);
  NUXT_DICTHEADER d;
  d.version = load_u32be(in + 4);
  if (d.version != NUXT_VERSION && d.version != 0) return nuxt_SetError(st, NUXT_RC_VERSION, 314);
  // Must list the fields in the order nuxt_EncodeHeader writes them after the version, from words
  // at 8 to the last maximum at 36.
  uint32_t *fields[] = {&d.words,           &d.groups,          &d.removedWords,
                        &d.removedGroups,   &d.maxGroupsOfWord, &d.maxRelationsOfWord,
                        &d.maxMembersOfGroup, &d.maxRelWordsOfGroup};
  for (size_t i = 0; i < 8; ++i) *fields[i] = load_u32be(in + 8 + 4 * i);
  d.codepage = in[40];
  *h = d;
  return 0;
}

// The record has relations at 8 before groups at 12, although the word's data stores the groups
// first. Bytes 17 to 19 stay zero from the memset.
void nuxt_EncodeWordRec(const NUXT_WORDREC &r, uint8_t out[NUXT_WORDREC_SIZE]) {
  std::memset(out, 0, NUXT_WORDREC_SIZE);
  store_u32be(out, r.offset);
  store_u32be(out + 4, r.keyLength);
  store_u32be(out + 8, r.relations);
  store_u32be(out + 12, r.groups);
  out[16] = r.flags;
}

// Takes the bytes as they are; nuxt_ReadWord checks the counts and the offset before using them.
NUXT_WORDREC nuxt_DecodeWordRec(const uint8_t in[NUXT_WORDREC_SIZE]) {
  NUXT_WORDREC r;
  r.offset = load_u32be(in);
  r.keyLength = load_u32be(in + 4);
  r.relations = load_u32be(in + 8);
  r.groups = load_u32be(in + 12);
  r.flags = in[16];
  return r;
}

// Byte 19 is left zero by the memset. Offset and byte count must already be final, as
// nuxt_WriteGroup makes them.
void nuxt_EncodeGroupRec(const NUXT_GROUPREC &r, uint8_t out[NUXT_GROUPREC_SIZE]) {
  std::memset(out, 0, NUXT_GROUPREC_SIZE);
  store_u32be(out, r.offset);
  store_u32be(out + 4, r.bytes);
  store_u32be(out + 8, r.members);
  store_u32be(out + 12, r.relWords);
  out[16] = r.code.cls;
  out[17] = r.code.sub;
  out[18] = r.flags;
}

// Does no checking, so a caller must test the result as nuxt_ReadGroup does.
NUXT_GROUPREC nuxt_DecodeGroupRec(const uint8_t in[NUXT_GROUPREC_SIZE]) {
  NUXT_GROUPREC r;
  r.offset = load_u32be(in);
  r.bytes = load_u32be(in + 4);
  r.members = load_u32be(in + 8);
  r.relWords = load_u32be(in + 12);
  r.code.cls = in[16];
  r.code.sub = in[17];
  r.flags = in[18];
  return r;
}

// Works in 64 bits so that damaged 32-bit counts cannot wrap to a small size and pass the bounds
// check. A 5-byte key with 2 groups and 1 relation takes 8 + 8 + 8 = 24 bytes.
uint64_t nuxt_WordDataSize(uint32_t keyLength, uint32_t groups, uint32_t relations) {
  return ((static_cast<uint64_t>(keyLength) + 3) & ~uint64_t{3}) + 4ull * groups +
         8ull * relations;
}

// ---- Names ------------------------------------------------------------------------------------

NuxtDirs nuxt_SplitDirectory(const char *directory) {
  // A tab separates two directories. Without one, find gives npos, substr takes the whole text and
  // two keeps its default; a null directory is treated as empty.
  NuxtDirs d;
  const std::string all = directory ? directory : "";
  const size_t tab = all.find('\t');
  d.first = all.substr(0, tab);
  if (tab != std::string::npos) {
    d.two = true;
    d.second = all.substr(tab + 1);
  }
  // joinName puts a slash after the directory, so the root becomes empty to give "/name.wdf" and
  // not "//name.wdf".
  if (d.first == "/") d.first.clear();
  if (d.second == "/") d.second.clear();
  return d;
}

// Null and empty arguments are refused before their length is taken. With a tab, the limit holds
// for each directory by itself and not for the whole text.
bool nuxt_CheckNames(const char *name, const char *directory) {
  if (!name || !*name || std::strlen(name) > NUXT_MAX_NAME) return false;
  if (!directory || !*directory) return false;
  const std::string all = directory;
  const size_t tab = all.find('\t');
  if (tab == std::string::npos) return all.size() <= NUXT_MAX_DIRPART;
  // The tab's index is the length of the first part: in "/a<tab>/bc" it is 2, and 6 - 2 - 1 = 3 is
  // the length of the second.
  return tab <= NUXT_MAX_DIRPART && all.size() - tab - 1 <= NUXT_MAX_DIRPART;
}

namespace {

// Rows are the set numbers. Columns must keep the order of the indexes into NUXT_FILESET::f,
// because nuxt_MakePaths fills the names by position and nuxt_OpenFiles opens them by position.
const char *const kExtensions[3][NUXT_FILES] = {
    {"wdf", "wdv", "grf", "grv"}, {"w1f", "w1v", "g1f", "g1v"}, {"w2f", "w2v", "g2f", "g2v"}};

std::string joinName(const std::string &dir, const char *name, const char *ext) {
  return dir + "/" + name + "." + ext;
}

}  // namespace

// With two directories each file is looked up by itself: the second directory wins if the file is
// there, otherwise the path is in the first. One set can therefore be spread over both, and a file
// that does not exist yet gets a path in the first. The answer depends on the disk at the time of
// the call.
void nuxt_MakePaths(const char *name, const char *directory, int set,
                    std::string names[NUXT_FILES]) {
  const NuxtDirs d = nuxt_SplitDirectory(directory);
  // A set number outside 0 to 2 is treated as 0.
  const int s = set < 0 || set > 2 ? 0 : set;
  for (int i = 0; i < NUXT_FILES; ++i) {
    if (d.two) {
      names[i] = joinName(d.second, name ? name : "", kExtensions[s][i]);
      if (CoPlainFile::exists(names[i].c_str())) continue;
    }
    names[i] = joinName(d.first, name ? name : "", kExtensions[s][i]);
  }
}

// Uses the first directory without looking at the disk, unlike nuxt_MakePaths.
std::string nuxt_MakeName(const char *name, const char *directory, const char *ext) {
  return joinName(nuxt_SplitDirectory(directory).first, name ? name : "", ext);
}

// The count stops at the first missing file. No word file gives 0 without an error, while one to
// three leading files give 0 with an integrity error, so a caller must look at st to tell the two
// apart.
int nuxt_Exists(const char *name, const char *directory, NUXT_STATUS *st) {
  std::string names[NUXT_FILES];
  nuxt_MakePaths(name, directory, 0, names);
  int present = 0;
  while (present < NUXT_FILES && CoPlainFile::exists(names[present].c_str())) ++present;
  if (present == NUXT_FILES) return 1;
  if (present > 0) nuxt_SetError(st, NUXT_RC_INTEGRITY, 304);
  return 0;
}

// ---- Files ------------------------------------------------------------------------------------

uint32_t nuxt_OpenFiles(NUXT_FILESET *set, const std::string names[NUXT_FILES], const char *mode,
                        NUXT_STATUS *st) {
  // Any mode that does not begin with 'w', null included, opens for reading.
  const bool write = mode && mode[0] == 'w';
  // Forgets the header of an earlier use: nuxt_ReadWord and nuxt_ReadGroup refuse to work until
  // nuxt_ReadHeader has succeeded on the newly opened files.
  set->headerRead = false;
  set->wordData.clear();
  set->groupData.clear();
  for (int i = 0; i < NUXT_FILES; ++i) {
    NuxtFile &f = set->f[i];
    f.name = names[i];
    f.pos = 0;
    f.size = 0;
    f.lastOp = 0;
    // On a failure the files opened before this one stay open, and nuxt_CloseFiles is the way to
    // release them; it skips those that are not open.
    if (f.file.open(f.name.c_str(), write ? CoPlainFile::kCreate : CoPlainFile::kRead) != 0)
      return nuxt_SetError(st, NUXT_RC_OPEN, 357, f.name.c_str());
    const int64_t size = f.file.size();
    if (size < 0) return nuxt_SetError(st, NUXT_RC_OPEN, 357, f.name.c_str());
    // This stored size is what the bounds checks and the appending writes use later; nuxt_WriteAt
    // keeps it up to date.
    f.size = size;
  }
  return 0;
}

// Goes on after a failed close so that the remaining files are closed too. The result is the
// status block's code, so a failure from before the call is returned as well.
uint32_t nuxt_CloseFiles(NUXT_FILESET *set, NUXT_STATUS *st) {
  for (NuxtFile &f : set->f) {
    if (f.file.isOpen() && f.file.close() != 0)
      nuxt_SetError(st, NUXT_RC_CLOSE, 358, f.name.c_str());
  }
  // Swapping with an empty vector gives the memory back, which clear() need not do. A key pointer
  // from nuxt_ReadWord is invalid from here on.
  std::vector<uint8_t>().swap(set->wordData);
  std::vector<uint8_t>().swap(set->groupData);
  set->headerRead = false;
  return st ? st->retcode : 0;
}

// A negative offset continues where the last successful read or write ended. A short read is
// reported as end of file, apart from a failed read, and the position moves only when all bytes
// have arrived.
uint32_t nuxt_ReadAt(NuxtFile *file, int64_t offset, void *buffer, uint32_t length, uint32_t ec,
                     NUXT_STATUS *st) {
  const int64_t at = offset < 0 ? file->pos : offset;
  file->lastOp = 'r';
  const ptrdiff_t got = file->file.readAt(buffer, length, at);
  // Must come before the comparison below, whose cast would turn a negative result into a large
  // length.
  if (got < 0) return nuxt_SetError(st, NUXT_RC_READ, ec, file->name.c_str());
  if (static_cast<uint32_t>(got) != length)
    return nuxt_SetError(st, NUXT_RC_EOF, ec, file->name.c_str());
  file->pos = at + length;
  return 0;
}

// A negative offset continues at the stored position, which lets a writer place the first piece
// and add the rest with -1. A length of 0 writes nothing but still sets the position.
uint32_t nuxt_WriteAt(NuxtFile *file, int64_t offset, const void *buffer, uint32_t length,
                      uint32_t ec, NUXT_STATUS *st) {
  const int64_t at = offset < 0 ? file->pos : offset;
  file->lastOp = 'w';
  if (length && !file->file.writeAt(buffer, length, at))
    return nuxt_SetError(st, NUXT_RC_WRITE, ec, file->name.c_str());
  file->pos = at + length;
  // Writing inside the file leaves the size alone; writing past the end extends it, and the
  // writers below use it as their next free offset.
  if (file->pos > file->size) file->size = file->pos;
  return 0;
}

// Has to succeed before any word or group is read, because their checks rest on the header kept
// here. It is stored after the counts have been checked, so a bad header does not reach the set.
uint32_t nuxt_ReadHeader(NUXT_FILESET *set, NUXT_DICTHEADER *out, NUXT_STATUS *st) {
  uint8_t raw[NUXT_HEADER_SIZE];
  if (nuxt_ReadAt(&set->f[NUXT_WDF], 0, raw, sizeof raw, 365, st) != 0) return st->retcode;
  NUXT_DICTHEADER h;
  if (nuxt_DecodeHeader(raw, &h, st) != 0) return st->retcode;
  // Invariant (1): the counted records are there.
  const uint64_t wordBytes = NUXT_HEADER_SIZE + uint64_t{NUXT_WORDREC_SIZE} * h.words;
  // The group file has no header of its own: ten groups need 200 bytes where ten words need 80 +
  // 200 = 280. Longer files are accepted.
  const uint64_t groupBytes = uint64_t{NUXT_GROUPREC_SIZE} * h.groups;
  if (wordBytes > static_cast<uint64_t>(set->f[NUXT_WDF].size) ||
      groupBytes > static_cast<uint64_t>(set->f[NUXT_GRF].size) ||
      h.removedWords > h.words || h.removedGroups > h.groups)
    return nuxt_SetError(st, NUXT_RC_INTEGRITY, 366);
  set->header = h;
  set->headerRead = true;
  if (out) *out = h;
  return 0;
}

// Writes at offset 0 and does not disturb the records from 80 on, so it can come after them, when
// the counts are known.
uint32_t nuxt_WriteHeader(NUXT_FILESET *set, const NUXT_DICTHEADER &h, NUXT_STATUS *st) {
  uint8_t raw[NUXT_HEADER_SIZE];
  nuxt_EncodeHeader(h, raw);
  return nuxt_WriteAt(&set->f[NUXT_WDF], 0, raw, sizeof raw, 364, st);
}

namespace {

// Grows a record buffer to the next multiple of 4096 that holds `need` bytes.
bool growTo(std::vector<uint8_t> &buf, uint64_t need) {
  // The buffer is kept between reads and does not shrink, so it may be longer than the current
  // record; sizes must come from the record.
  if (buf.size() >= need) return true;
  try {
    // Rounds up, so 1 becomes 4096 and 4097 becomes 8192.
    buf.resize(static_cast<size_t>((need + 4095) / 4096 * 4096));
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Callers pass 32-bit offsets and sizes far below 64 bits, so the sum cannot wrap. Data that ends
// exactly at the end of the file is within it.
bool dataWithin(const NuxtFile &f, uint64_t offset, uint64_t bytes) {
  return offset + bytes <= static_cast<uint64_t>(f.size);
}

}  // namespace

// Returns 0 for a word, 1 for a removed one and -1 for an error, which leaves *out untouched. The
// pointers in *out lead into buffers of the set, so the next nuxt_ReadWord on the same set
// overwrites what they show; copy what must last.
int nuxt_ReadWord(NUXT_FILESET *set, uint32_t n, uint32_t wants, NuxtWord *out,
                  NUXT_STATUS *st) {
  const NUXT_DICTHEADER &h = set->header;
  if (!set->headerRead || n >= h.words) {
    nuxt_SetError(st, NUXT_RC_INTEGRITY, 379);
    return -1;
  }
  uint8_t raw[NUXT_WORDREC_SIZE];
  if (nuxt_ReadAt(&set->f[NUXT_WDF], NUXT_HEADER_SIZE + int64_t{NUXT_WORDREC_SIZE} * n, raw,
                  sizeof raw, 379, st) != 0)
    return -1;
  NuxtWord w;
  w.rec = nuxt_DecodeWordRec(raw);
  // Leaves before the checks below, so the counts and offset of a removed word are unproved and
  // must not be used to read data.
  if (w.rec.flags & NUXT_REMOVED) {
    *out = w;
    return 1;
  }
  // Invariants (2) and (3).
  const uint64_t size = nuxt_WordDataSize(w.rec.keyLength, w.rec.groups, w.rec.relations);
  // The maxima come from the header and bound the list sizes allocated below. A key length of 0 is
  // refused here too.
  if (w.rec.keyLength == 0 || w.rec.keyLength > NUXT_MAX_KEY ||
      w.rec.groups > h.maxGroupsOfWord || w.rec.relations > h.maxRelationsOfWord ||
      !dataWithin(set->f[NUXT_WDV], w.rec.offset, size)) {
    nuxt_SetError(st, NUXT_RC_INTEGRITY, 379);
    return -1;
  }
  const uint32_t keyBytes = (w.rec.keyLength + 3) & ~3u;
  // The data is read as one piece from its start, so each further part needs all those before it.
  // The tests run from the shortest to the longest for that reason: with a 5-byte key, 2 groups
  // and 1 relation they give 8, 16 and 24. With no part wanted nothing is read.
  uint64_t need = 0;
  if (wants & NUXT_WANT_KEY) need = keyBytes;
  if (wants & NUXT_WANT_GROUPS) need = keyBytes + 4ull * w.rec.groups;
  if (wants & NUXT_WANT_RELATIONS) need = size;
  if (need) {
    if (!growTo(set->wordData, need)) {
      nuxt_SetError(st, NUXT_RC_MEMORY, 306);
      return -1;
    }
    if (nuxt_ReadAt(&set->f[NUXT_WDV], w.rec.offset, set->wordData.data(),
                    static_cast<uint32_t>(need), 380, st) != 0)
      return -1;
  }
  const uint8_t *p = set->wordData.data();
  // The key is not terminated as a string; its length is in rec.keyLength, and padding may follow
  // it.
  if (wants & NUXT_WANT_KEY) w.key = p;
  try {
    if (wants & NUXT_WANT_GROUPS) {
      // resize can throw, which is why the decoding stands inside the try.
      set->groupList.resize(w.rec.groups);
      for (uint32_t i = 0; i < w.rec.groups; ++i) {
        set->groupList[i] = load_u32be(p + keyBytes + 4 * i);
        if (set->groupList[i] >= h.groups) {  // invariant (4)
          nuxt_SetError(st, NUXT_RC_INTEGRITY, 380);
          return -1;
        }
      }
      w.groups = set->groupList.data();
    }
    if (wants & NUXT_WANT_RELATIONS) {
      set->relList.resize(w.rec.relations);
      // Relations start after the padded key and all group numbers, even when the groups were not
      // asked for.
      const uint8_t *r = p + keyBytes + 4ull * w.rec.groups;
      for (uint32_t i = 0; i < w.rec.relations; ++i, r += NUXT_WORDREL_SIZE) {
        NUXT_WORDREL &rel = set->relList[i];
        rel.word = load_u32be(r);
        rel.code.cls = r[4];
        rel.code.sub = r[5];
        rel.strength = r[6];
        if (rel.word >= h.words) {  // invariant (4)
          nuxt_SetError(st, NUXT_RC_INTEGRITY, 380);
          return -1;
        }
      }
      w.relations = set->relList.data();
    }
  } catch (const std::bad_alloc &) {
    nuxt_SetError(st, NUXT_RC_MEMORY, 306);
    return -1;
  }
  *out = w;
  return 0;
}

// Works like nuxt_ReadWord, with the same results 0, 1 and -1 and the same short life of the
// returned pointer. Record g lies at 20 * g.
int nuxt_ReadGroup(NUXT_FILESET *set, uint32_t g, uint32_t wants, NuxtGroup *out,
                   NUXT_STATUS *st) {
  const NUXT_DICTHEADER &h = set->header;
  if (!set->headerRead || g >= h.groups) {
    nuxt_SetError(st, NUXT_RC_INTEGRITY, 362);
    return -1;
  }
  uint8_t raw[NUXT_GROUPREC_SIZE];
  if (nuxt_ReadAt(&set->f[NUXT_GRF], int64_t{NUXT_GROUPREC_SIZE} * g, raw, sizeof raw, 362,
                  st) != 0)
    return -1;
  NuxtGroup grp;
  grp.rec = nuxt_DecodeGroupRec(raw);
  if (grp.rec.flags & NUXT_REMOVED) {
    *out = grp;
    return 1;
  }
  // Added in 64 bits, since two large 32-bit counts could wrap to a small sum.
  const uint64_t entries = uint64_t{grp.rec.members} + grp.rec.relWords;
  // The stored byte count must agree with the counts: 3 members and 2 relation words make 5
  // entries, so exactly 40 bytes. The later reading of entries depends on this match.
  if (grp.rec.members > h.maxMembersOfGroup || grp.rec.relWords > h.maxRelWordsOfGroup ||
      uint64_t{grp.rec.bytes} != entries * NUXT_GROUPMEMBER_SIZE ||
      !dataWithin(set->f[NUXT_GRV], grp.rec.offset, grp.rec.bytes)) {
    nuxt_SetError(st, NUXT_RC_INTEGRITY, 362);
    return -1;
  }
  // A group without entries is valid and skips the read; its entries pointer is then not set, so
  // go by the counts.
  if ((wants & NUXT_WANT_ENTRIES) && entries) {
    if (!growTo(set->groupData, grp.rec.bytes)) {
      nuxt_SetError(st, NUXT_RC_MEMORY, 307);
      return -1;
    }
    if (nuxt_ReadAt(&set->f[NUXT_GRV], grp.rec.offset, set->groupData.data(), grp.rec.bytes, 363,
                    st) != 0)
      return -1;
    try {
      set->entryList.resize(static_cast<size_t>(entries));
    } catch (const std::bad_alloc &) {
      nuxt_SetError(st, NUXT_RC_MEMORY, 307);
      return -1;
    }
    const uint8_t *e = set->groupData.data();
    // Byte 5 is filler and is passed over; class and sub follow at 6 and 7.
    for (size_t i = 0; i < entries; ++i, e += NUXT_GROUPMEMBER_SIZE) {
      NUXT_GROUPMEMBER &m = set->entryList[i];
      m.word = load_u32be(e);
      m.strength = e[4];
      m.code.cls = e[6];
      m.code.sub = e[7];
      if (m.word >= h.words) {  // invariant (4)
        nuxt_SetError(st, NUXT_RC_INTEGRITY, 363);
        return -1;
      }
    }
    grp.entries = set->entryList.data();
  }
  *out = grp;
  return 0;
}

// Appends the word's data and then its record. A word's number is its record's position, so words
// must be written in number order, and the group and relation numbers are stored without being
// checked here.
uint32_t nuxt_WriteWord(NUXT_FILESET *set, const uint32_t *groups, uint32_t groupCount,
                        const NUXT_WORDREL *relations, uint32_t relationCount,
                        const uint8_t *key, uint32_t keyLength, uint8_t flags, NUXT_STATUS *st) {
  NuxtFile &data = set->f[NUXT_WDV];
  NuxtFile &words = set->f[NUXT_WDF];
  NUXT_WORDREC rec;
  // Taken before the first write, because data.size grows with each one.
  rec.offset = static_cast<uint32_t>(data.size);
  rec.keyLength = keyLength;
  rec.groups = groupCount;
  rec.relations = relationCount;
  rec.flags = flags;
  // The zeroed buffer supplies the padding: "abc" goes out as four bytes, the last one zero.
  uint8_t padded[NUXT_MAX_KEY + 4] = {};
  const uint32_t keyBytes = (keyLength + 3) & ~3u;
  // Has to stand before the memcpy, which would otherwise run past the buffer.
  if (keyLength > NUXT_MAX_KEY) return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 373);
  if (keyLength) std::memcpy(padded, key, keyLength);
  // The explicit offset also sets the position from which the writes with -1 below continue.
  if (nuxt_WriteAt(&data, data.size, padded, keyBytes, 373, st) != 0) return st->retcode;
  uint8_t four[4];
  for (uint32_t i = 0; i < groupCount; ++i) {
    store_u32be(four, groups[i]);
    if (nuxt_WriteAt(&data, -1, four, 4, 374, st) != 0) return st->retcode;
  }
  uint8_t eight[NUXT_WORDREL_SIZE];
  for (uint32_t i = 0; i < relationCount; ++i) {
    store_u32be(eight, relations[i].word);
    eight[4] = relations[i].code.cls;
    eight[5] = relations[i].code.sub;
    eight[6] = relations[i].strength;
    eight[7] = 0;
    if (nuxt_WriteAt(&data, -1, eight, sizeof eight, 375, st) != 0) return st->retcode;
  }
  uint8_t raw[NUXT_WORDREC_SIZE];
  nuxt_EncodeWordRec(rec, raw);
  // Leaves room for a header that has not been written yet: in an empty file the first record goes
  // to 80, the next to 100.
  const int64_t at = words.size < int64_t{NUXT_HEADER_SIZE} ? int64_t{NUXT_HEADER_SIZE} : words.size;
  return nuxt_WriteAt(&words, at, raw, sizeof raw, 376, st);
}

// The caller gives the counts, code and flags; offset and byte count are set here on the local
// copy. entries must hold members + relWords elements.
uint32_t nuxt_WriteGroup(NUXT_FILESET *set, NUXT_GROUPREC rec, const NUXT_GROUPMEMBER *entries,
                         NUXT_STATUS *st) {
  NuxtFile &data = set->f[NUXT_GRV];
  const uint32_t count = rec.members + rec.relWords;
  rec.offset = static_cast<uint32_t>(data.size);
  rec.bytes = count * NUXT_GROUPMEMBER_SIZE;
  uint8_t raw[NUXT_GROUPMEMBER_SIZE];
  int64_t at = data.size;
  for (uint32_t i = 0; i < count; ++i) {
    store_u32be(raw, entries[i].word);
    raw[4] = entries[i].strength;
    raw[5] = 0;
    raw[6] = entries[i].code.cls;
    raw[7] = entries[i].code.sub;
    if (nuxt_WriteAt(&data, at, raw, sizeof raw, 377, st) != 0) return st->retcode;
    // The first entry goes to the end of the file, the following ones directly behind it.
    at = -1;
  }
  uint8_t rr[NUXT_GROUPREC_SIZE];
  nuxt_EncodeGroupRec(rec, rr);
  // Appended after its entries, so the group's number is the count of records already in the file.
  return nuxt_WriteAt(&set->f[NUXT_GRF], set->f[NUXT_GRF].size, rr, sizeof rr, 378, st);
}

// Tries all four files even if one fails. A file that is not there counts as removed, and with a
// null st failures are passed over and the result is 0.
uint32_t nuxt_RemoveSet(const std::string names[NUXT_FILES], NUXT_STATUS *st) {
  for (int i = 0; i < NUXT_FILES; ++i) {
    const int rc = CoPlainFile::remove(names[i].c_str());
    if (rc != 0 && rc != ENOENT && st) nuxt_SetError(st, NUXT_RC_DELETE, 361, names[i].c_str());
  }
  return st ? st->retcode : 0;
}

// The two arrays are matched by position. A failure ends the loop, with the earlier files already
// under their new names and the others still under the old ones.
uint32_t nuxt_RenameSet(const std::string from[NUXT_FILES], const std::string to[NUXT_FILES],
                        NUXT_STATUS *st) {
  for (int i = 0; i < NUXT_FILES; ++i) {
    (void)CoPlainFile::remove(to[i].c_str());
    // The removal before this ignores its result, since a missing target is normal; a target that
    // blocks the rename is reported here with both names.
    if (CoPlainFile::rename(from[i].c_str(), to[i].c_str()) != 0)
      return nuxt_SetError(st, NUXT_RC_RENAME, 360, from[i].c_str(), to[i].c_str());
  }
  return 0;
}
